// Run settings: what main reads from the command line once, and the values the sentence loop
// switches between analysis and generation. morvel is single-threaded and keeps them process-wide.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

extern std::string dictionary_name; // argument 1, at most kMaxDictionaryName characters
extern uint16_t run_mode;           // 'P', 'S', 'T' or 'V'
extern uint16_t guide_flag;         // 1 when the command letter was 'G' (run_mode is then 'P')
extern char source_letter;          // lower-case language letters
extern char target_letter;
extern uint16_t word_dictyp;     // current language letter | 'W' << 8
extern uint16_t generation_mode; // 1 while the chart runs over the target structure
extern uint16_t vocab_flag;      // 1 in mode V
extern std::string input_name;   // argument 3 (mode S: key of the stored DAG)
extern int16_t debug_number;     // argument 4 as given
extern uint16_t tables_enabled;  // 1 when the debug number is below 10000
extern uint16_t pedantic_level;  // thousands digit
extern uint16_t quiet_level;     // hundreds digit; non-zero = quiet mode
extern uint16_t debug_tens;      // tens digit (0..9)
extern uint16_t debug_units;     // units digit (0..9)
extern uint16_t debug_level;     // current level; the parse driver switches it between units and tens
extern uint16_t trace_flag;      // units digit 9: output lines copied to trace_file
extern FILE* trace_file;
extern std::string trace_file_name;
extern uint16_t direction;             // 1 left-to-right, 0 right-to-left
extern uint16_t option_word;           // argument 6
extern std::string subject_categories; // argument 7, upper-cased, default "A"
extern std::string target_output_name; // argument 8, default "tar.out"
extern std::string word_status_name;   // argument 8, default "unfwrds.log"
extern uint16_t output_flag;           // argument 9
extern uint16_t switch_mask;           // argument 10 through parse_switch_digits
extern uint32_t start_symbol;          // symbol id of the source or target PRED
extern void* Sarpdag;                  // target structure of the sentence (a DHNODE*)
extern uint16_t sentence_counter;      // starts at 1; the parse driver adds 1 per sentence read
extern std::string dag_listing_name;   // "dag.prn"

constexpr size_t kMaxDictionaryName = 63;
constexpr size_t kMaxInputName = 4095; // a typed name holds at most 99 characters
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
extern InputStream input_stream;
