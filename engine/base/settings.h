// Run settings: what main reads from the command line once, and the values the sentence loop
// switches between analysis and generation.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

constexpr size_t kMaxDictionaryName = 4095; // the longest path the system takes (PATH_MAX - 1)
constexpr size_t kMaxInputName = 4095;      // a typed name holds at most 99 characters
constexpr size_t kMaxTypedInputName = 99;

// Bits of option_word.
constexpr uint16_t OPT_STRUCT_MENU = 0x04;
constexpr uint16_t OPT_HBIAS_MODE = 0x08;
constexpr uint16_t OPT_CHOICE_MEMO = 0x40;
constexpr uint16_t OPT_POP_TABLES = 0x80;
constexpr uint16_t OPT_HBIAS_MODEL = 0x100;
// Bits of switch_mask.
constexpr uint16_t SW_STATS = 0x01;
constexpr uint16_t SW_WORD_TRACE = 0x40;

// Input stream of the run: a text file (FILE*, text mode is emulated by the reader) or, for a
// name beginning with '@', a handle (fd) over an existing file or pipe.
struct InputStream {
    enum Kind : uint8_t { None, File, Handle } kind = None;
    FILE* file = nullptr;
    int fd = -1;
};

// What main reads from the command line once, and the values the sentence loop switches between
// analysis and generation.
struct RunSettings {
    std::string dictionary_name; // argument 1, at most kMaxDictionaryName characters
    uint16_t run_mode = 0;       // 'P', 'S', 'T' or 'V'
    uint16_t guide_flag = 0;     // 1 when the command letter was 'G' (run_mode is then 'P')
    char source_letter = 0;      // lower-case language letters
    char target_letter = 0;
    uint16_t word_dictyp = 0;     // current language letter | 'W' << 8
    uint16_t generation_mode = 0; // 1 while the chart runs over the target structure
    uint16_t vocab_flag = 0;      // 1 in mode V
    std::string input_name;       // argument 3 (mode S: key of the stored DAG)
    int16_t debug_number = 0;     // argument 4 as given
    uint16_t tables_enabled = 0;  // 1 when the debug number is below 10000
    uint16_t pedantic_level = 0;  // thousands digit
    uint16_t quiet_level = 0;     // hundreds digit; non-zero = quiet mode
    uint16_t debug_tens = 0;      // tens digit (0..9)
    uint16_t debug_units = 0;     // units digit (0..9)
    uint16_t debug_level = 0;     // current level; the parse driver switches it between units and tens
    uint16_t trace_flag = 0;      // units digit 9: output lines copied to trace_file
    FILE* trace_file = nullptr;
    std::string trace_file_name;
    uint16_t direction = 0;                       // 1 left-to-right, 0 right-to-left
    uint16_t option_word = 0;                     // argument 6
    std::string subject_categories = "A";         // argument 7, upper-cased, default "A"
    std::string target_output_name = "tar.out";   // argument 8, default "tar.out"
    std::string word_status_name = "unfwrds.log"; // argument 8, default "unfwrds.log"
    uint16_t output_flag = 0;                     // argument 9
    uint16_t switch_mask = 0;                     // argument 10 through parse_switch_digits
    uint32_t start_symbol = 0;                    // symbol id of the source or target PRED
    uint16_t sentence_counter = 1;                // starts at 1; the parse driver adds 1 per sentence read
    std::string dag_listing_name = "dag.prn";     // "dag.prn"
    InputStream input_stream;
};

// The settings of the run under way: the engine run binds its own for its lifetime; before one
// does (layer tests, tools), a set of their own with the values above.
RunSettings& run_settings();
// settings becomes the run's; nullptr gives back the set of their own.
void run_settings_bind(RunSettings* settings);
