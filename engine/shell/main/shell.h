// The engine process shell: run settings, failure handling, message output and trace, and the
// sentence loop's interface to the parts that read and parse sentences.
//
// morvel is single-threaded and keeps its state process-wide. Routines return a 16-bit status
// (1 success, 0 failure). Two ways out of trouble:
//  - fatal_exit: the text after "\nEXITING: ", the end-of-run clean-up, exit code 1;
//  - sentence_abort: the sentence's clean-up, then a SentenceAborted exception that the sentence
//    loop catches before going on with the next sentence. Code between an abort source and the
//    loop must not hold state that only its own frame could release.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

// ---- run settings (set once by main from the command line) ----------------------------------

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

// switch_mask from the three switch digits of argument 10 (a shorter text is padded in front
// with '0', a longer one cut to three characters).
uint16_t parse_switch_digits(const char* text);

// Input stream of the run: a text file (FILE*, text mode is emulated by the reader) or, for a
// name beginning with '@', a handle (fd) over an existing file or pipe.
struct InputStream {
    enum Kind : uint8_t { None, File, Handle } kind = None;
    FILE* file = nullptr;
    int fd = -1;
};
extern InputStream input_stream;

// ---- failure and recovery -------------------------------------------------------------------

struct SentenceAborted {
}; // thrown by sentence_abort, caught by the sentence loop only

// Shows "\nEXITING: " and text (cut to fit the 128-byte message), releases everything, exit 1.
[[noreturn]] void fatal_exit(const char* text);
// Releases the sentence (sentence_cleanup 1, 0, 0) and unwinds to the sentence loop. The
// arguments name the failed request for a debugger and are not used.
[[noreturn]] void sentence_abort(const char* file = nullptr, int line = 0, long size = 0);
// The chart arrays' overflow stop: clears the console, prints message directly on standard
// output (not through write_output_line), end-of-run clean-up, exit 1.
[[noreturn]] void overflow_exit(const char* message);
// Per-sentence clean-up (0, 0, 0), abort clean-up (1, 0, 0), end of run (0, 1, 1). The steps of
// other subsystems are release hooks (engine/shell/memory/release_hooks.h). Returns 1. A step that
// calls sentence_abort ends only itself: the other steps (the arena's release among them) still
// run, and then SentenceAborted is thrown.
uint16_t sentence_cleanup(uint16_t report, uint16_t freeit, uint16_t end_of_run);
// The end-of-run clean-up (0, 1, 1) on the way out of the process. False when one of its steps
// abandoned it through sentence_abort: the unwind stops here, since no sentence loop is left to
// catch it, and the rest of the clean-up is skipped.
bool end_of_run_cleanup();
// Ends the process with code after flushing standard output (the one exit of the engine).
[[noreturn]] void engine_exit(int code);

// ---- messages and trace ---------------------------------------------------------------------

uint16_t msgring_init();
// One message or translated text: to standard output (and the trace file), or in quiet mode into
// the message ring shown on rows 3 to 22 and the sentence counter at row 23, column 24.
uint16_t write_output_line(const char* text);
// printf-style write_output_line; the text is cut at 1,023 bytes.
uint16_t write_output_fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The ring's 20 slots from the oldest on (tests); empty slots give "".
std::string msgring_slot(int i);

// A level-gated trace line; types holds one letter per value (c d l r s u x; others skip a value).
void trace_values(int level, int stop_offset, const char* types, intptr_t v0 = 0, intptr_t v1 = 0,
                  intptr_t v2 = 0, intptr_t v3 = 0, intptr_t v4 = 0, intptr_t v5 = 0, intptr_t v6 = 0,
                  intptr_t v7 = 0, intptr_t v8 = 0, intptr_t v9 = 0);
// Printable name of a symbol id for the 'r' letter; set by the chart set-up once symbols exist.
using SymbolNamer = const char* (*)(uint32_t id);
void trace_symbol_namer_set(SymbolNamer fn);

// Silent debug hook and stop hook: kept so that a debugger can halt there; they do nothing.
void dbg_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void debug_stop();

// ---- statistics, word list and string copies ------------------------------------------------

extern char** sentence_words; // copies of the texts of word positions 2 .. n-1, then null
extern uint16_t sentence_word_count;
// Rebuilds the word list from the sentence's n word positions (1 = start, n = end); text_at gives
// a position's text or null. With SW_STATS, "stats.prn" is written anew.
using WordTextFn = const char* (*)(int position);
uint16_t stats_collect(int n, WordTextFn text_at);
void stats_free();
// A new text (malloc) of n + 1 zeroed bytes with at most the first n characters of text;
// n < 0 copies the whole text.
char* text_ncopy(const char* text, int n);

// ---- the sentence loop's interface ----------------------------------------------------------

constexpr uint16_t kEndOfInput = 0xFFFF;
constexpr uint16_t kSentenceAbandoned = 7;

// Reads and parses the next sentence (analysis) or gives the target structure's elements their
// readings (generation_mode 1). Returns kEndOfInput at the end of the input, kSentenceAbandoned
// when its sentence was abandoned, else a status. A failure inside may call sentence_abort.
using ParseSentenceFn = uint16_t (*)(uint16_t units, uint16_t tens);
void parse_sentence_install(ParseSentenceFn fn);
uint16_t parse_sentence(uint16_t units, uint16_t tens);

// Steps of the sentence loop and of start-up that later parts supply; a null step is skipped
// (choose_parse null counts as "no parse"). Installed before engine_run.
struct EngineSteps {
    // start-up
    void (*korean_init)() = nullptr;
    void (*choice_memo_create)() = nullptr; // option_word 0x40
    void (*init_label_ids)() = nullptr;     // also sets start_symbol to the source PRED
    void (*string_patterns_clear)() = nullptr;
    void (*string_patterns_free)() = nullptr;
    uint16_t (*load_stored_dag)() = nullptr; // mode S: Sarpdag and its elements; 1 ok
    void (*topdown_reset)() = nullptr;
    void (*vocab_open)() = nullptr;
    void (*rules_down_load)() = nullptr;
    uint16_t (*seg_init)(uint16_t tens, InputStream* in, uint16_t dictyp) = nullptr;
    uint32_t (*pred_symbol)(int target) = nullptr; // the source (0) or target (1) PRED
    // per sentence
    int (*choose_parse)() = nullptr;
    void (*guide_word_uses)(int edge) = nullptr;
    uint16_t (*build_sarpdag)(int edge) = nullptr;
    void (*copy_sarpdag)(int edge) = nullptr; // Sarpdag := the edge's DAG, copied out of the arena
    int (*order_sarpdag)() = nullptr;         // element count, or -1 for a cycle
    void (*emit_translation)() = nullptr;
    void (*free_sarpdag_elements)() = nullptr;
    // values for the progress lines of mode P
    int (*complete_parse_count)() = nullptr;
    void (*complete_parse_count_reset)() = nullptr;
    int (*word_readings)() = nullptr;
    // end of run
    void (*close_handle_streams)() = nullptr;
};
extern EngineSteps engine_steps;

// Opens the dictionary: dinit(name, mode, letters) of the dictionary interface. Installed by main
// once the dictionary interface exists; returns 1 on success (and prints its own message on failure).
using DictOpenFn = uint16_t (*)(const char* name, const char* mode, uint16_t letters);
extern DictOpenFn dict_open;

// main's work: reads the command line (prompting for missing leading arguments), starts up, runs
// the loop and ends the process with its exit code.
[[noreturn]] void engine_main(int argc, char** argv);
