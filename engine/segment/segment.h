// The engine's input side: streams, character classes and tokens, sentence segmentation, word
// lookup and the sentence lexicon.
//
// The segmenter's state is a SegmentState of the run's, handed to every call that reads or writes it.
// States of the segmenter: closed -> seg_init (target or "src.out" open, first token primed) ->
// seg_get_sentence once per sentence (window carried over between sentences) -> 0xFFFF at the
// end of the input -> seg_release at the end of the run (closed again).
//
// Positions and lengths inside the sentence buffer are 32-bit, and every span a character program
// scans and every token is bounded (kMaxSpanBytes, kMaxTokenBytes), so long input is cut into
// pieces rather than wrapping a 16-bit field or growing without end.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/base/stats.h"
#include "engine/store/dict.h"

// ---- streams ---------------------------------------------------------------------------------

// The target stream: a file written in text mode (LF becomes CR LF) or, for a name beginning
// with '@', an existing file or pipe opened by name whose bytes are written unchanged.
struct STREAMREC {
    enum Kind : uint8_t { File, Handle } kind = File;
    FILE* file = nullptr;
    int fd = -1;
    std::string name; // as given, for messages
};

// Where mode V keeps "src.out": beside the word-status file, so a run's files stay in the caller's
// folder and never in the working folder (the system's) unless the word-status file is there.
std::string source_output_name();

struct SegmentState;

// Opens the target (only while none is open). False when it cannot be opened.
bool seg_open_target(SegmentState& ss, const char* name);
// Writes len bytes to the target: a file target through its buffer (written out when full and at
// seg_release), a handle target one write per line (double-byte characters kept together). A
// failed write or close ends the run ("File I/O - NAME: the disk is full").
void target_write(SegmentState& ss, const char* bytes, int len);
// Closes a handle-kind target (main does this before the end-of-run clean-up).
void seg_close_handle_streams(SegmentState& ss);
// End of run: segmenter state, remembered texts, "src.out" and a file-kind target.
void seg_release(SegmentState& ss);

// One byte of the input stream in text mode: CR LF gives LF, byte 26 or the end gives 26 from then
// on. A read error ends the run ("\nRead error on input file \"NAME\": cause").
int seg_input_byte(SegmentState& ss);

// ---- characters and tokens -------------------------------------------------------------------

constexpr int kMaxSpanBytes = 4096;  // a markup span, comment or control span is cut here
constexpr int kMaxTokenBytes = 4096; // a longer run of letters, digits or blanks goes on as a new token

// Language code of the first-byte tables: e 0, c/j 1, k 2, a 3, p 4, u 5, t 6, others 0.
int seg_language_code(char letter);

struct SegChar {
    int16_t cls = 0, sub = 0;
    std::vector<uint8_t> text; // the bytes of the character (after any replacement)
};

struct Token {
    int8_t cls = 0, sub = 0;
    uint8_t caseclass = 0; // letters: 1 upper, 2 lower, 3 capitalised, 4 mixed (one letter: its subclass)
    Token* next = nullptr;
    Token* prev = nullptr;
    int32_t offset = 0; // in the sentence buffer
    int32_t length = 0;
};

// The character reader over the input stream: language, push-back buffer and current character.
// Exposed for tests and the fuzz target; the segmenter keeps one.
void chars_reset(int language_code);
void chars_pushback(const uint8_t* bytes, int n);
int chars_read_byte(SegmentState& ss);
// Reads the next character (dropped bytes skipped) into c.
void chars_next(SegmentState& ss, SegChar& c);

// ---- sentence lexicon ------------------------------------------------------------------------

struct SEGWORD {
    dictyp type = 0;
    char* surface = nullptr;
    char* key = nullptr;
    DICTREC* rec = nullptr;
    SEGWORD* other_reading = nullptr; // the word read another way, offered to the parser beside it
};

struct SEGLEX {
    DICTREC* rec = nullptr;
    uint16_t first = 0, last = 0;
    char* text = nullptr;
};
struct DagStoreState;
namespace segi
{
struct State;
}
// The segmenter's state of the run: its output streams, the sentence being read and the sentence
// lexicon. The engine run owns one; layer tests and tools make their own.
struct SegmentState {
    SegmentState();
    ~SegmentState();
    SegmentState(const SegmentState&) = delete;
    SegmentState& operator=(const SegmentState&) = delete;

    STREAMREC* target_stream = nullptr; // null in vocabulary-search mode
    FILE* src_out = nullptr;            // "src.out", mode V only
    std::vector<SEGLEX> seg_lexicon;    // entry i at index i - 1
    uint16_t seg_lexicon_count = 0;
    // The current sentence, its token window and the input's end: set afresh by seg_init. Never
    // null; the segmenter's inner functions take it as an argument.
    std::unique_ptr<segi::State> sentence;
    DagStoreState* dag = nullptr; // the run's store, where the word tables' DAGs are expanded
};
// Frees the entries' texts and empties the table (the parse driver, after seeding the chart). The
// texts belong to the table: they are never freed one by one.
void seg_lexicon_release(SegmentState& ss);
// The text of the one-position entry at word position p of the SegmentState `ss` points to, or
// null (the sentence's word list takes it so).
const char* seg_position_text(const void* ss, int p);

// ---- the segmenter ---------------------------------------------------------------------------

// Starts reading sentences whose words are looked up in `dict` (open for the run).
uint16_t seg_init(SegmentState& ss, uint16_t tens, InputStream* in, uint16_t dictyp, Dictionary& dict);
// Reads the next sentence and builds seg_lexicon; its number of word positions, or 0xFFFF.
uint16_t seg_get_sentence(SegmentState& ss);
// True when the sentence just read holds markup (PASS) words and sentence marks only; text is then
// the sentence as read, to be written unchanged: markup must survive translation byte for byte.
bool seg_sentence_passthrough(std::string& text);
// The current sentence from its first word to its end (vocabulary search).
const std::string& seg_sentence_text(const SegmentState& ss);
// The same with the Urdu marks as the input wrote them (what a vocabulary list shows).
const std::string& seg_sentence_as_written(const SegmentState& ss);
// The input offset of the current sentence's buffered text.
uint64_t seg_sentence_offset(const SegmentState& ss);

// Fatal stops of the segmenter go through the wiring's seg_fatal (the fuzz target and tests put
// a throwing stop there).
[[noreturn]] void seg_fatal(const char* text);

// A word not found is looked up again through the wiring's map_lower (the grammar's case
// alphabets; a grammar without them, the "C" locale's ASCII letters).
// The "C" locale's fold of the ASCII capitals (the map without alphabets).
int seg_ascii_map_lower(const char* text, std::string& out);
