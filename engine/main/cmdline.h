// Pieces of the command line that main takes apart: the command word, the debug number, the
// trace file's name and the switch digits.
#pragma once
#include <cstdint>
#include <string>

struct CommandWord {
    uint16_t mode = 0;  // 'P', 'S', 'T', 'V'
    uint16_t guide = 0; // 'G' given on the command line
    char source = 0;
    char target = 0;
};
// False for a mode letter other than P, S, T, V (and G when not typed at the prompt).
bool parse_command_word(const char* text, bool typed, CommandWord& out);

struct DebugDigits {
    uint16_t tables = 1; // dictionary-held parser tables on
    uint16_t pedantic = 0;
    uint16_t quiet = 0;
    uint16_t tens = 0;
    uint16_t units = 0;
    uint16_t trace = 0; // units digit 9
};
DebugDigits split_debug_number(int16_t d);

// "story.urd" for the input "C:\texts\story.txt" and the dictionary "urdu".
std::string trace_file_name_for(const std::string& input, const std::string& dictionary);

// The chart set-up keeps at most kMaxSubjectCategories names of at most kMaxSubjectCategoryName
// characters from the comma-separated list; false for a list it could not hold whole.
constexpr size_t kMaxSubjectCategories = 32;
constexpr size_t kMaxSubjectCategoryName = 19;
bool subject_categories_fit(const std::string& list);

// A signed 16-bit decimal as the C library reads one; text that does not begin with a number is 0.
int16_t parse_number16(const char* text);

// Base name of argument 0 (after the last '/' or '\').
std::string program_base_name(const char* argv0);

// switch_mask from the three switch digits of argument 10 (a shorter text is padded in front
// with '0', a longer one cut to three characters).
uint16_t parse_switch_digits(const char* text);
