// Sentence segmentation: a window of five chunks over the token chain decides where a sentence
// ends; the text between sentences goes to the target unchanged.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include "engine/base/failure.h"
#include "engine/base/release_hooks.h"
#include "engine/base/wiring.h"
#include "engine/segment/seg_internal.h"

namespace segi
{
int word_limit = -1;
} // namespace segi

namespace
{

using namespace segi;

void src_write(FILE* out, const char* p, size_t n)
{
    if (!out || n == 0)
        return;
    // Buffered: a short write shows here or when the file is closed (also on a fatal exit).
    if (std::fwrite(p, 1, n, out) != n)
        seg_fatal("\n\nERROR writing to SRC.OUT\n\n");
}

// Text mode for "src.out": each LF reaches the file as CR LF.
void src_write_text(FILE* out, const char* p, size_t n)
{
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '\n') {
            src_write(out, p + start, i - start);
            src_write(out, "\r\n", 2);
            start = i + 1;
        }
    }
    src_write(out, p + start, n - start);
}

int sign(int v)
{
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// Fills the window up to slot K (exclusive); a constant, so that the sentence loop's filling stays
// as lean as it was.
template <int K> void fill_window(State& st)
{
    while (st.fill < K) {
        Slot& s = st.slot[st.fill];
        s = Slot{};
        Token* first = st.lookahead;
        if (first) {
            s.first = first;
            s.n = 1;
            for (;;) {
                Token* t = build_token(st);
                if (t && sign(t->cls) == sign(first->cls) && t->cls != -4 && first->cls != -4) {
                    ++s.n;
                    continue;
                }
                st.lookahead = t;
                break;
            }
        }
        ++st.fill;
    }
}

void release_slot(State& st, Slot& s)
{
    Token* t = s.first;
    for (int i = 0; i < s.n && t; ++i) {
        Token* n = t->next;
        token_release(st, t);
        t = n;
    }
    s = Slot{};
}

bool slot_has_sub(const Slot& s, int sub)
{
    Token* t = s.first;
    for (int i = 0; i < s.n && t; ++i, t = t->next)
        if (t->sub == sub)
            return true;
    return false;
}

int32_t slot1_or_lookahead_offset(const State& st)
{
    if (st.slot[1].first)
        return st.slot[1].first->offset;
    if (st.lookahead)
        return st.lookahead->offset;
    return static_cast<int32_t>(st.buf.size());
}

void read_word_limit()
{
    word_limit = 40;
    if (const char* v = std::getenv("MORVEL_MAXWCNT")) {
        int n;
        if (std::sscanf(v, "%d", &n) == 1)
            word_limit = n;
    }
    if (word_limit < 0)
        word_limit = 0;
}

bool passthrough_ok = false;
std::string passthrough_text;

// A word the dictionary does not know, written in ASCII: in a text of another script, a word of a
// sentence written in English or the like.
bool ascii_class_word(const char* key, const char* s, bool& letters)
{
    if (!has_prefix(key, "KWAN"))
        return false;
    for (; *s; ++s) {
        const auto c = static_cast<unsigned char>(*s);
        if (c < 0x20 || c > 0x7E)
            return false;
        letters = letters || std::isalpha(c);
    }
    return true;
}

// A sentence of markup words and sentence marks only (a markup line) is copied, not translated;
// the end word has no surface and adds nothing. So is a sentence of a text in another script that
// is written wholly in ASCII words the dictionary lacks (an English sentence in Urdu text): the
// fragments would put its words in the target's order, and it reads right as it stands.
bool passthrough_of_words(State& st, std::string& text)
{
    text.clear();
    // A sentence without a letter or digit (a line of stars, dashes or marks) has nothing to
    // translate either: the parse kept one of its marks at most.
    auto letter_or_digit = [](const char* s) {
        for (; *s; ++s)
            if (std::isalnum(static_cast<unsigned char>(*s)) || static_cast<unsigned char>(*s) >= 0x80)
                return true;
        return false;
    };
    bool any_pass = false, wordless = true, symbols = false;
    const bool other_script = st.lang != LANG_E && st.lang != LANG_T;
    int ascii_words = 0;
    for (int i = 2; i <= st.word_count; ++i) {
        SEGWORD* w = st.words[static_cast<size_t>(i)];
        const char* key = w && w->key ? w->key : "";
        const char* s = w && w->surface ? w->surface : "";
        if (!s[0])
            continue;
        bool letters = false;
        if (has_prefix(key, "PASS-")) {
            any_pass = true;
            wordless = false;
        } else if (other_script && ascii_class_word(key, s, letters)) {
            ascii_words += letters;
            wordless = false;
        } else if (!one_of(s[0], ".!?,;:")) {
            if (letter_or_digit(s))
                return false;
            symbols = true;
        }
        if (!text.empty() && !one_of(s[0], ")]>.!?,;:"))
            text += ' ';
        text += s;
    }
    if (wordless || (!any_pass && !symbols && other_script && ascii_words >= 2)) {
        // As written, with its own spacing and apostrophes.
        text = st.sentence_text;
        while (!text.empty() && std::strchr(" \t\r\n\x1a", text.back()))
            text.pop_back();
        return !text.empty();
    }
    return any_pass && !symbols;
}

void show_sentence(State& st)
{
    static std::string line; // kept for its capacity
    line.clear();
    for (int i = 2; i <= st.word_count; ++i) {
        SEGWORD* w = st.words[static_cast<size_t>(i)];
        const char* s = w && w->surface ? w->surface : "";
        if (i > 2 && !one_of(s[0] ? s[0] : 'x', ")]>.!?,;:"))
            line += ' ';
        line += s;
    }
    write_output_line(line.c_str());
    if (run_settings().debug_level > 0 && st.run->target_stream) {
        std::string keys = "\n";
        for (int i = 2; i <= st.word_count; ++i) {
            SEGWORD* w = st.words[static_cast<size_t>(i)];
            keys += w && w->key ? w->key : "";
            keys += " | ";
        }
        keys += "\n";
        target_write(*st.run, keys.data(), static_cast<int>(keys.size()));
    }
}

// buf[from, to) with the Urdu marks as the input wrote them.
std::string as_written(const State& st, int32_t from, int32_t to)
{
    std::string text(st.buf.data() + from, static_cast<size_t>(to - from));
    const uint64_t first = st.buf_base + static_cast<uint64_t>(from);
    for (const auto& [at, byte] : st.marks_as_written)
        if (at >= first && at < first + text.size())
            text[static_cast<size_t>(at - first)] = byte;
    return text;
}

void compact_buffer(State& st)
{
    int32_t keep = st.slot[0].first ? st.slot[0].first->offset : slot1_or_lookahead_offset(st);
    if (keep <= 0)
        return;
    st.buf.erase(st.buf.begin(), st.buf.begin() + keep);
    st.buf_base += static_cast<uint64_t>(keep);
    for (Token* t = st.chain_head; t; t = t->next)
        t->offset -= keep;
    st.sentence_start = slot1_or_lookahead_offset(st);
}

uint16_t end_of_input(State& st)
{
    st.end_of_input = true;
    size_t end = st.buf.size();
    while (end > static_cast<size_t>(st.sentence_start) && st.buf[end - 1] == 26)
        --end; // the end-of-text token is no text
    if (st.run->src_out && static_cast<size_t>(st.sentence_start) < end) {
        const std::string source = as_written(st, st.sentence_start, static_cast<int32_t>(end));
        src_write_text(st.run->src_out, source.data(), source.size());
    }
    return 0xFFFF;
}

void copy_token_to_target(const State& st, const Token* t)
{
    if (run_settings().quiet_level == 1 && tok_byte0(st, t) == '`')
        return;
    target_write(*st.run, tok_bytes(st, t), t->length);
}

} // namespace

[[noreturn]] void seg_fatal(const char* text)
{
    wiring().seg_fatal(text);
    fatal_exit(text); // a stop that returned
}

const std::string& seg_sentence_text(const SegmentState& ss)
{
    return ss.sentence->sentence_text;
}

const std::string& seg_sentence_as_written(const SegmentState& ss)
{
    const State& st = *ss.sentence;
    return st.sentence_as_written.empty() ? st.sentence_text : st.sentence_as_written;
}

uint64_t seg_sentence_offset(const SegmentState& ss)
{
    const State& st = *ss.sentence;
    return st.buf_base + static_cast<uint64_t>(st.sentence_start);
}

uint16_t seg_init(SegmentState& ss, uint16_t tens, InputStream* /*in: the process's input_stream*/,
                  uint16_t type, Dictionary& dict)
{
    State& st = *ss.sentence;
    st = State{};
    st.run = &ss;
    st.dict = &dict;
    st.debug = tens;
    if (dtype_file(type, 2) == 0) {
        dbg_printf("seg_init> invalid dictyp %Xx\n", type);
        seg_fatal("invalid type, exiting");
    }
    st.word_type = type;
    st.letter = dictyp_lang(type);
    st.lang = seg_language_code(st.letter);
    chars_reset(st.lang);
    release_hook_register(
        ReleaseStep::EndSegRelease, [](void* s) { seg_release(*static_cast<SegmentState*>(s)); }, &ss);
    release_hook_register(
        ReleaseStep::FrehpsCacheClear,
        [](void* s) { free_owned_records(*static_cast<SegmentState*>(s)->sentence); }, &ss);
    if (run_settings().run_mode == 'V') {
        FILE*& src_out = ss.src_out;
        src_out = std::fopen(source_output_name().c_str(), "wb");
        if (src_out)
            std::setvbuf(src_out, nullptr, _IOFBF, size_t(1) << 16);
        if (!src_out)
            seg_fatal(("seg_init> error opening source output file " + source_output_name() + " (" +
                       std::strerror(errno) + ")\n")
                          .c_str());
    } else if (!seg_open_target(ss, run_settings().target_output_name.c_str())) {
        std::string why = "seg_init> error opening target output file " + run_settings().target_output_name +
                          " (" + std::strerror(errno) + ")\n";
        seg_fatal(why.c_str());
    }
    st.buf.reserve(2048);
    st.sentence_text.reserve(2048);
    st.open = true;

    next_char(st, st.cur);
    Token* t = build_token(st);
    st.lookahead = t;
    if (t->cls > 0) {
        st.fill = 2;
    } else {
        // Blanks and line ends before the first word make up slot 1, which the first sentence
        // writes out whole: a text of line ends alone keeps them all.
        st.fill = 1;
        if (t->cls != -4)
            fill_window<2>(st);
    }
    return 1;
}

namespace segi
{

Token* chunk_token_walk(const State& st, int slot, int i)
{
    const Slot& s = st.slot[slot];
    if (s.n == 0)
        return nullptr;
    if (i < 1)
        i += s.n;
    if (i < 1 || i > s.n)
        return nullptr;
    Token* t = s.first;
    for (int k = 1; k < i && t; ++k)
        t = t->next;
    return t;
}

std::string span_text(const State& st, int slot, int first, int last)
{
    Token* a = chunk_token(st, slot, first);
    int n = span_length(st, slot, first, last);
    if (!a || n <= 0)
        return std::string();
    return std::string(st.buf.data() + a->offset, static_cast<size_t>(n));
}

int separator_strength(State& st, int& blanks)
{
    blanks = 0;
    int nl = 0, low = 0;
    const Slot& s = st.slot[3];
    Token* t = s.first;
    for (int i = 0; i < s.n && t; ++i, t = t->next) {
        if (t->sub == -2)
            blanks += t->length;
        else if (t->sub == -3 || t->sub == -11)
            nl += t->length;
        if (i == 0 || t->sub < low)
            low = t->sub;
    }
    if (s.n == 0)
        return 1;
    if (low < -3 || nl > 0 || blanks >= 3)
        return 3;
    return 1;
}

void sentence_end_after_mark(State& st)
{
    int next_case = 0;
    int slot4_markup = 0;
    bool next_urdu = false;
    const Slot& s4 = st.slot[4];
    Token* t = s4.first;
    for (int i = 0; i < s4.n && t; ++i, t = t->next) {
        if (t->cls == 1) {
            next_case = t->caseclass;
            next_urdu = st.lang == LANG_Y && tok_byte0(st, t) >= 0x80;
            break;
        }
    }
    // Urdu letters have no case to show a new sentence: after a mark, an Urdu word begins one
    // (a Latin sentence before an Urdu one on the same line).
    if (next_urdu) {
        st.end_flag = true;
        return;
    }
    if (s4.first && s4.first->sub == 6)
        slot4_markup = 1;
    int blanks;
    int strength = separator_strength(st, blanks);
    if (strength == 3 ||
        (blanks == 2 &&
         (st.lang == LANG_A || st.lang == LANG_P || next_case == 1 || next_case == 3 || slot4_markup)) ||
        (blanks == 1 && slot4_markup))
        st.end_flag = true;
}

} // namespace segi

uint16_t seg_get_sentence(SegmentState& ss)
{
    State& st = *ss.sentence;
    if (!st.open)
        return 0xFFFF;
    if (word_limit < 0)
        read_word_limit();
    st.word_count = 1;
    st.end_flag = false;
    st.sentence_text.clear();
    st.sentence_as_written.clear();
    passthrough_ok = false;
    if (ss.src_out) {
        // "%09lu  " without the formatter, which cost more than the rest of the line
        char off[32];
        char* e = off + sizeof off;
        char* p = e;
        *--p = ' ';
        *--p = ' ';
        uint64_t v = seg_sentence_offset(ss);
        do {
            *--p = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (e - p < 2 + 9)
            *--p = '0';
        src_write(ss.src_out, p, static_cast<size_t>(e - p));
    }
    {
        Token* t = st.slot[1].first;
        for (int i = 0; i < st.slot[1].n && t; ++i, t = t->next)
            copy_token_to_target(st, t);
    }
    if ((st.slot[1].n == 0 && st.end_of_input) || (st.slot[1].first && st.slot[1].first->sub == -101) ||
        (st.slot[2].first && st.slot[2].first->sub == -101))
        return end_of_input(st);

    sentence_words_release(st);
    st.word_count = 1;
    st.words.assign(kWordSlots + 1, nullptr); // the end word may take the position after the last slot
    st.alts.clear();
    st.held_back = 0;
    st.placement = Placement::Normal;
    st.kwan_table_read = false;
    st.kwan_table = nullptr;
    bool first_chunk = true;
    while (!st.end_flag) {
        if (st.slot[2].n == 0) {
            fill_window<5>(st);
            if (st.slot[2].n == 0) {
                st.end_flag = true;
                st.end_of_input = true;
                break;
            }
        }
        if (first_chunk) {
            st.first_word = st.slot[2].first->offset - st.sentence_start;
            first_chunk = false;
        }
        if (st.slot[2].first->cls == -4) { // only the end of the text is left: no word
            st.end_flag = true;
            st.end_of_input = true;
            break;
        }
        st.hits.clear(); // hits name tokens of the chunk being split, never of an earlier one
        st.chunk.clear();
        for (Token* t = st.slot[2].first; t && static_cast<int>(st.chunk.size()) < st.slot[2].n; t = t->next)
            st.chunk.push_back(t);
        if (st.slot[2].n == 1 && st.slot[2].first->cls == 1)
            seg_one_word(st);
        else
            seg_split_chunk(st);
        if (!st.end_flag) {
            int blanks;
            if ((word_limit > 0 && st.word_count >= word_limit) || separator_strength(st, blanks) == 3 ||
                st.word_count > kMaxWordCount)
                st.end_flag = true;
        }
        st.chunk.clear();
        release_slot(st, st.slot[0]);
        if (st.slot[1].n)
            release_slot(st, st.slot[1]);
        st.slot[0] = st.slot[2];
        st.slot[1] = st.slot[3];
        st.slot[2] = st.slot[4];
        st.slot[3] = Slot{};
        st.slot[4] = Slot{};
        st.fill = 3;
        fill_window<5>(st);
        for (int k = 1; k <= 2; ++k) {
            if (slot_has_sub(st.slot[k], -101)) {
                st.end_of_input = true;
                st.end_flag = true;
            }
            if (slot_has_sub(st.slot[k], -102))
                st.end_flag = true;
        }
    }
    if (st.word_count == 1 && st.end_of_input) {
        sentence_words_release(st);
        return end_of_input(st);
    }
    int32_t end = slot1_or_lookahead_offset(st);
    int32_t len = end - st.sentence_start;
    if (st.debug > 2) {
        std::printf("file pos = %ld. bosoff=%d. numchr=%d.\n'%.*s'\n",
                    static_cast<long>(st.buf_base + st.buf.size()), st.sentence_start, len,
                    static_cast<int>(st.buf.size()), st.buf.data());
        std::printf("0123456789t123456789d123456789t123456789f1234567890\n");
    }
    {
        int32_t from = st.sentence_start + st.first_word;
        int32_t to = end;
        while (to > from && st.buf[static_cast<size_t>(to - 1)] == 26)
            --to;
        if (to > from) {
            st.sentence_text.assign(st.buf.data() + from, static_cast<size_t>(to - from));
            if (!st.marks_as_written.empty())
                st.sentence_as_written = as_written(st, from, to);
        }
        if (ss.src_out && len > 0) {
            const std::string source = as_written(st, st.sentence_start, end);
            src_write_text(ss.src_out, source.data(), source.size());
        }
        // Marks before the next sentence are done with.
        const uint64_t next = st.buf_base + static_cast<uint64_t>(end);
        auto& marks = st.marks_as_written;
        marks.erase(marks.begin(), std::find_if(marks.begin(), marks.end(),
                                                [next](const auto& m) { return m.first >= next; }));
    }
    show_sentence(st);
    compact_buffer(st);
    load(st);
    passthrough_ok = passthrough_of_words(st, passthrough_text);
    if (st.lang != LANG_CJ && st.lang != LANG_K)
        seg_lower_first(st);
    const uint16_t positions = static_cast<uint16_t>(st.word_count);
    seg_load_alternatives(st);
    return positions;
}

bool seg_sentence_passthrough(std::string& text)
{
    text = passthrough_ok ? passthrough_text : std::string();
    return passthrough_ok;
}
