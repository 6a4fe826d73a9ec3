// State shared by the segmenter's files (not for other parts of the engine).
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/segment/segment.h"

namespace segi
{

// Language codes.
// LANG_Y is Urdu in code page 1256 (the letter y): the e row with the Urdu marks as punctuation.
enum Lang : int {
    LANG_E = 0,
    LANG_CJ = 1,
    LANG_K = 2,
    LANG_A = 3,
    LANG_P = 4,
    LANG_U = 5,
    LANG_T = 6,
    LANG_Y = 7
};
constexpr int kLanguageRows = 8;

struct Slot {
    Token* first = nullptr;
    int n = 0;
};

struct Hit {
    int slot, first, last;
    SEGWORD* word;
};

struct Alternative {
    SEGWORD* word;
    uint16_t first, last;
};

enum class Placement { Normal, HeldBack, Alternative };

// The texts of a sentence's words, copied into blocks that are kept from sentence to sentence and
// dropped all together, so that a word costs no allocation of its own.
class TextArena
{
  public:
    char* dup(const char* s, size_t n) // n bytes and a NUL
    {
        if (block_ < blocks_.size() && blocks_[block_].size - used_ >= n + 1) {
            char* d = blocks_[block_].bytes.get() + used_;
            used_ += n + 1;
            return copy(d, s, n);
        }
        return dup_slow(s, n);
    }
    void reset()
    {
        block_ = 0;
        used_ = 0;
    }

  private:
    static char* copy(char* d, const char* s, size_t n)
    {
        std::memcpy(d, s, n);
        d[n] = 0;
        return d;
    }
    char* dup_slow(const char* s, size_t n);
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
    };
    std::vector<Block> blocks_;
    size_t block_ = 0, used_ = 0;
};

constexpr int kWordSlots = 256;
constexpr int kAlternatives = 64;
constexpr int kMaxWordCount = 236;

struct State {
    bool open = false;
    int debug = 0;
    dictyp word_type = 0;
    char letter = 'e';
    int lang = 0;
    // sentence buffer
    std::vector<char> buf; // text; buf.size() is the write position
    int32_t sentence_start = 0;
    int32_t first_word = 0; // relative to sentence_start
    uint64_t buf_base = 0;  // input offset (as read, in text mode) of buf[0]
    // tokens
    Token* chain_head = nullptr;
    Token* chain_tail = nullptr;
    Token* free_list = nullptr;
    Token* lookahead = nullptr;
    bool eof_token_made = false;
    SegChar cur; // read, not yet placed in a token
    Slot slot[5];
    std::vector<Token*> chunk; // the tokens of slot 2, for direct access while it is split
    int fill = 0;
    bool end_flag = false, end_of_input = false;
    std::string sentence_text;
    // Urdu marks the reader gives the grammar in ASCII (، as ','), by input offset with the byte
    // written, so that a vocabulary list shows its sentences as written; the sentence so, when it
    // had any.
    std::vector<std::pair<uint64_t, char>> marks_as_written;
    std::string sentence_as_written;
    // words of the sentence
    std::vector<SEGWORD*> words; // kWordSlots entries; [1] is the sentence start
    int word_count = 0;
    int held_back = 0;
    std::vector<Alternative> alts;
    std::vector<Hit> hits;
    Placement placement = Placement::Normal;
    bool kwan_table_read = false;
    void* kwan_table = nullptr; // expanded DAG of "KWAN-TABLE" for this sentence
    std::deque<SEGWORD> pool;   // every SEGWORD of the sentence; the first pool_used are in use
    size_t pool_used = 0;
    TextArena texts;                  // the surfaces and keys of those words
    std::vector<DICTREC*> owned_recs; // records read outside the caches, freed per sentence
    Dictionary* dict = nullptr;       // the one seg_init was given: every word is looked up there
    bool input_ended = false;         // the input gave its end: 26 from then on
    SegmentState* run = nullptr;      // the state this sentence belongs to: its streams and lexicon
};
// Per-word tests against fixed texts, kept inline: the library calls cost more than the test.
template <size_t N> inline bool has_prefix(const char* s, const char (&prefix)[N])
{
    for (size_t i = 0; i + 1 < N; ++i)
        if (s[i] != prefix[i])
            return false;
    return true;
}
// strchr(set, c) for a byte c that is not NUL.
template <size_t N> inline bool one_of(char c, const char (&set)[N])
{
    for (size_t i = 0; i + 1 < N; ++i)
        if (c == set[i])
            return true;
    return false;
}

// A setting read once from the environment: MORVEL_MAXWCNT; 0 = none; -1 not yet read.
extern int word_limit;

// The input byte reader (seg_input_byte) with the plain byte of a file read in place: the input
// stream belongs to this thread alone, so its unlocked reads are safe.
int file_byte_after(State& st, int c); // the rest of the reader for a byte c just read from the file
int input_byte_other(State& st);       // any other stream, or after the end
inline int input_byte(State& st)
{
    const InputStream& in = run_settings().input_stream;
    if (!st.input_ended && in.kind == InputStream::File && in.file) {
        int c = getc_unlocked(in.file);
        if (c >= 0 && c != '\r' && c != 26)
            return c;
        return file_byte_after(st, c);
    }
    return input_byte_other(st);
}
// The character reader over the sentence's input (chars_read_byte, chars_next).
int read_byte(State& st);
void next_char(State& st, SegChar& c);

// Token chain.
Token* token_new(State& st);
void token_release(State& st, Token* t);
Token* build_token(State& st); // null once the end-of-text token has been made

// Chunk access: token i of a slot (i from 1; i < 1 counts from the end).
Token* chunk_token_walk(const State& st, int slot, int i);
inline Token* chunk_token(const State& st, int slot, int i)
{
    // the chunk being split is read from its table of tokens
    const Slot& s = st.slot[slot];
    if (slot == 2 && static_cast<int>(st.chunk.size()) == s.n && s.n > 0) {
        if (i < 1)
            i += s.n;
        return i >= 1 && i <= s.n ? st.chunk[static_cast<size_t>(i - 1)] : nullptr;
    }
    return chunk_token_walk(st, slot, i);
}
std::string span_text(const State& st, int slot, int first, int last);
inline int span_length(const State& st, int slot, int first, int last)
{
    Token* a = chunk_token(st, slot, first);
    Token* b = chunk_token(st, slot, last);
    if (!a || !b || last < first)
        return 0;
    int32_t end = b->next ? b->next->offset : b->offset + b->length;
    return end - a->offset;
}
inline const char* tok_bytes(const State& st, const Token* t)
{
    return st.buf.data() + t->offset;
}
inline uint8_t tok_byte0(const State& st, const Token* t)
{
    return static_cast<uint8_t>(st.buf[t->offset]);
}

// Separator strength of slot 3: 3 strong, else 1 with the number of blanks.
int separator_strength(State& st, int& blanks);
// Applies the sentence-end rule after a final mark.
void sentence_end_after_mark(State& st);

// Words (lookup and classes).
SEGWORD* segword_new(State& st);
SEGWORD* class_word(State& st, int slot, int first, int last, const char* cls, const char* surface);
void place_word(State& st, SEGWORD* w, int slot, int first, int last, Placement mode);
char* dupstr(const char* s);
char* dupbytes(const char* s, size_t n);
// Copies for a SEGWORD's surface or key: they last until the sentence's words are released.
char* word_text(State& st, const char* s, size_t n);
char* word_str(State& st, const char* s);
int seg_lookup_span(State& st, int slot, int first, int last);
void seg_GroupLoadWord(State& st, int slot, int first, int last, const char* cls);
void seg_pass_word(State& st, int slot, int i);
// The class of a span no dictionary holds; the text lasts as the sentence's words do.
const char* seg_suffix_class(State& st, int slot, int first, int last);
std::string seg_punct_name(const uint8_t* mark, int len, int sub);
void remembered_texts_release();
void sentence_words_release(State& st);

// Chunk splitting and the sentence lexicon.
void seg_one_word(State& st);
void seg_split_chunk(State& st);
void load(State& st);
void seg_lower_first(State& st);
void seg_load_alternatives(State& st);

DICTREC* read_key(State& st, dictyp t, const char* key, int16_t level);
void free_owned_records(State& st);

} // namespace segi
