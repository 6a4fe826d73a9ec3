// Character classes: per-language first-byte tables choose a small character program that may
// read further bytes, replace the character or look ahead; the token builder groups characters.
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/segment/seg_internal.h"

namespace
{

using segi::State;

// Operand layouts, as run reads them: ACCEPT class, sub; RANGE low, high, target program; SEQUENCE
// n, n bytes, target; SCAN n, n bytes; GOTO target; REPLACE n, n bytes; PEEK class, sub (0 any),
// yes target, no target. A program is a flat run of these, tried in order until one jumps or
// accepts.
enum Op : int16_t {
    OP_END = 0,
    ACCEPT = 1,
    RANGE = 2,
    SEQUENCE = 3,
    SCAN = 4,
    GOTO = 5,
    REPLACE = 6,
    PEEK = 7
};

// Indexes into programs, and the values the first-byte rows hold as uint8_t, so the count must
// stay within 256. NONE is the only program left empty.
enum Prog : int16_t {
    NONE = 0,
    L1,
    L2,
    D,
    OPEN,
    CLOSE,
    QUOTE,
    COMMA,
    SYM,
    P15,
    P16,
    BLANK,
    NL,
    TAB,
    CTRL,
    FF,
    CR,
    FORCE,
    EOFP,
    END,
    END11,
    HYPH,
    H17,
    H18,
    MK,
    MKSPAN,
    CTL01,
    COMMENT,
    DB,
    DB4,
    KAF,
    YEH,
    YEH_YES,
    SJ81,
    SJ82,
    K81,
    UR_QUESTION,
    UR_COMMA,
    UR_SEMICOLON,
    UR_HYPH,
    UR_DQUOTE,
    UR_SQUOTE,
    UR_ELLIPSIS,
    PROG_COUNT
};

using Program = std::vector<int16_t>;

std::array<Program, PROG_COUNT> make_programs()
{
    std::array<Program, PROG_COUNT> p;
    // The four-entry form ACCEPT, class, sub, OP_END is the shape make_quick recognises as taking
    // no further bytes.
    auto acc = [](int c, int s) { return Program{ACCEPT, int16_t(c), int16_t(s), OP_END}; };
    p[L1] = acc(1, 1);
    p[L2] = acc(1, 2);
    p[D] = acc(2, 2);
    p[OPEN] = acc(3, 9);
    p[CLOSE] = acc(3, 10);
    p[QUOTE] = acc(3, 12);
    p[COMMA] = acc(3, 13);
    p[SYM] = acc(3, 14);
    p[P15] = acc(3, 15);
    p[P16] = acc(3, 16);
    p[BLANK] = acc(-2, -2);
    p[NL] = acc(-2, -3);
    p[TAB] = acc(-2, -4);
    p[CTRL] = acc(-2, -7);
    p[FF] = acc(-3, -10);
    p[CR] = acc(-3, -11);
    p[FORCE] = acc(-3, -102);
    p[EOFP] = acc(-4, -101);
    p[END11] = acc(3, 11);
    // Every branch ends with class 3 sub 11; only the number of bytes taken differs. For "..." the
    // first '.' comes from the table, SEQUENCE 2 reads the next two and the character's text
    // becomes "...". For ".x" the pair fails, both bytes go back, SEQUENCE 1 rereads '.' and the
    // text is "..".
    p[END] = {SEQUENCE, 2, '.', '.', END11, SEQUENCE, 1, '.', END11, ACCEPT, 3, 11, OP_END};
    p[H17] = acc(3, 17);
    p[H18] = acc(3, 18);
    // A hyphen followed by a newline becomes one character of sub 17 holding both bytes, "--" one
    // of sub 18, and a lone hyphen sub 13 with the next byte pushed back.
    p[HYPH] = {SEQUENCE, 1, '\n', H17, SEQUENCE, 1, '-', H18, ACCEPT, 3, 13, OP_END};
    // Reads on until the last two bytes taken are "$$", and the whole span becomes one class 1 sub
    // 6 character; build_token lets a sub 6 character form a token by itself.
    p[MKSPAN] = {SCAN, 2, '$', '$', ACCEPT, 1, 6, OP_END};
    // After the first '$', each SEQUENCE tries an opening form; a match appends its bytes and
    // hands over to MKSPAN. If none matches, the '$' alone is class 3 sub 14.
    p[MK] = {SEQUENCE, 1,   '$', MKSPAN, SEQUENCE, 2, 'P', '$',   MKSPAN, SEQUENCE,
             2,        'D', '$', MKSPAN, SEQUENCE, 2, 'N', '$',   MKSPAN, SEQUENCE,
             2,        'p', '$', MKSPAN, SEQUENCE, 2, 'd', '$',   MKSPAN, SEQUENCE,
             2,        'n', '$', MKSPAN, ACCEPT,   3, 14,  OP_END};
    // Both programs swallow everything up to their closing byte into one character of class -2 sub
    // -5, so the skipped text reaches the token builder as a single character.
    p[CTL01] = {SCAN, 1, 0x02, ACCEPT, -2, -5, OP_END};
    p[COMMENT] = {SCAN, 1, '\n', ACCEPT, -2, -5, OP_END};
    p[DB4] = acc(1, 4);
    // A lead byte followed by a byte in 0x40..0xFE makes a two-byte character of class 1 sub 4 via
    // DB4; otherwise the second byte is pushed back and the lead alone is class 3 sub 16.
    p[DB] = {RANGE, 0x40, 0xFE, DB4, ACCEPT, 3, 16, OP_END};
    // REPLACE throws away the byte read and puts the listed byte in its place, so the token text
    // carries the replacement while the class comes from the ACCEPT that follows.
    p[KAF] = {REPLACE, 1, 0x98, ACCEPT, 1, 2, OP_END};
    p[YEH_YES] = {REPLACE, 1, 0xED, ACCEPT, 1, 2, OP_END};
    // Looks at the next character without taking it: if its class is 1 (any sub, since the sub
    // operand is 0), the byte is replaced through YEH_YES; otherwise L2 keeps it. Either way the
    // result is class 1 sub 2.
    p[YEH] = {PEEK, 1, 0, YEH_YES, L2, OP_END};
    // The Urdu marks of code page 1256 become the ASCII marks the dictionary and grammar know.
    p[UR_QUESTION] = {REPLACE, 1, '?', ACCEPT, 3, 11, OP_END};
    p[UR_COMMA] = {REPLACE, 1, ',', ACCEPT, 3, 13, OP_END};
    p[UR_SEMICOLON] = {REPLACE, 1, ';', ACCEPT, 3, 13, OP_END};
    // Urdu is not hyphenated across lines: a hyphen at a line end keeps the line end.
    p[UR_HYPH] = {SEQUENCE, 1, '-', H18, ACCEPT, 3, 13, OP_END};
    p[UR_DQUOTE] = {REPLACE, 1, '"', ACCEPT, 3, 12, OP_END};
    p[UR_SQUOTE] = {REPLACE, 1, '\'', ACCEPT, 3, 12, OP_END};
    // The ellipsis character reads as the three full stops it stands for, wherever it stands.
    p[UR_ELLIPSIS] = {REPLACE, 3, '.', '.', '.', ACCEPT, 3, 11, OP_END};
    // Builds a program for a two-byte lead: one RANGE test on the second byte per row, tried in
    // order. A failed test pushes the byte back, so the next test rereads it, and when none fits,
    // GOTO DB applies the generic pair rule. Example: 0x82 then 0x50 matches 0x4F..0x58, the text
    // becomes both bytes and D accepts class 2 sub 2.
    auto second = [](std::initializer_list<std::pair<std::pair<int, int>, int>> rows) {
        Program q;
        for (auto& r : rows) {
            q.push_back(RANGE);
            q.push_back(int16_t(r.first.first));
            q.push_back(int16_t(r.first.second));
            q.push_back(int16_t(r.second));
        }
        q.push_back(GOTO);
        q.push_back(DB);
        q.push_back(OP_END);
        return q;
    };
    p[SJ81] = second({{{0x40, 0x40}, BLANK}, {{0x42, 0x43}, END}});
    p[SJ82] = second({{{0x40, 0x40}, END},
                      {{0x5E, 0x5E}, END},
                      {{0x4B, 0x4B}, COMMA},
                      {{0x4F, 0x58}, D},
                      {{0x60, 0x79}, L1},
                      {{0x81, 0x9A}, L2}});
    p[K81] =
        second({{{0x40, 0x40}, BLANK}, {{0x42, 0x43}, END},   {{0x9F, 0x9F}, END},   {{0xAC, 0xAC}, END},
                {{0xBD, 0xBD}, END},   {{0x48, 0x49}, COMMA}, {{0xAA, 0xAB}, COMMA}, {{0xB8, 0xB9}, COMMA},
                {{0x4B, 0x4C}, SYM},   {{0x8D, 0x8D}, SYM},   {{0xA1, 0xA4}, SYM},   {{0xA8, 0xA9}, SYM},
                {{0xAD, 0xAD}, SYM},   {{0xBB, 0xBB}, SYM},   {{0xBE, 0xBE}, SYM},   {{0xDC, 0xDC}, SYM},
                {{0x4D, 0x50}, QUOTE}, {{0xA0, 0xA0}, QUOTE}, {{0xA5, 0xA5}, QUOTE}, {{0x53, 0x53}, OPEN},
                {{0xA6, 0xA6}, OPEN},  {{0xD9, 0xD9}, OPEN},  {{0xF9, 0xF9}, OPEN},  {{0x54, 0x54}, CLOSE},
                {{0xA7, 0xA7}, CLOSE}, {{0xDB, 0xDB}, CLOSE}, {{0xFB, 0xFB}, CLOSE}, {{0xAE, 0xB7}, D},
                {{0xBF, 0xD8}, L1},    {{0xDF, 0xF8}, L2}});
    return p;
}

// Built during static initialisation; first_byte and quick below read it, and within this file
// initialisation follows definition order, so it must stay defined first.
const std::array<Program, PROG_COUNT> programs = make_programs();

using Row = std::array<uint8_t, 256>;

// Later calls overwrite earlier ones; the language rows rely on this to set a broad range first
// and then single bytes within it.
void set(Row& r, std::initializer_list<int> bytes, Prog p)
{
    for (int b : bytes)
        r[static_cast<size_t>(b)] = static_cast<uint8_t>(p);
}
void set_range(Row& r, int lo, int hi, Prog p)
{
    for (int b = lo; b <= hi; ++b)
        r[static_cast<size_t>(b)] = static_cast<uint8_t>(p);
}
// "0x80-0x81, 0x83" style lists: pairs (lo, hi).
void set_ranges(Row& r, std::initializer_list<std::pair<int, int>> ranges, Prog p)
{
    for (auto& x : ranges)
        set_range(r, x.first, x.second, p);
}

// The row each language starts from. Bytes it never sets stay 0, NONE, which classify leaves at
// class 0 and next_char then drops from the stream. Only the Thai row changes 0x03 and 0x0D here,
// and only CJ and K treat '-' as COMMA instead of HYPH.
Row ascii_row(int lang)
{
    Row r{};
    set(r, {0x00, 0x02, 0x7F}, CTRL);
    set_range(r, 0x04, 0x08, CTRL);
    set(r, {0x0B}, CTRL);
    set_range(r, 0x0E, 0x19, CTRL);
    set(r, {0x01}, CTL01);
    set(r, {0x03}, lang == segi::LANG_T ? CTRL : FORCE);
    set(r, {0x09}, TAB);
    set(r, {0x0A, 0x1B}, NL);
    set(r, {0x0C}, FF);
    set(r, {0x0D}, lang == segi::LANG_T ? NL : CR);
    set(r, {0x1A}, EOFP);
    set_range(r, 0x1C, 0x1F, P16);
    set(r, {0x20}, BLANK);
    set(r, {'!', '.', '?'}, END);
    set(r, {'"', '\''}, QUOTE);
    set(r, {'(', '<', '[', '{'}, OPEN);
    set(r, {')', '>', ']', '}'}, CLOSE);
    set(r, {',', ':', ';'}, COMMA);
    set(r, {'-'}, (lang == segi::LANG_CJ || lang == segi::LANG_K) ? COMMA : HYPH);
    set(r, {'$'}, MK);
    set(r, {'#', '%', '&', '*', '+', '/', '=', '@', '\\', '^', '_', '~', '|'}, SYM);
    set_range(r, '0', '9', D);
    set_range(r, 'A', 'Z', L1);
    set_range(r, 'a', 'z', L2);
    set(r, {'`'}, COMMENT);
    return r;
}

// Every row first gets the ASCII part for its own language; the rows below then replace the bytes
// above 0x7F, broad ranges before the exceptions inside them.
std::array<Row, segi::kLanguageRows> make_tables()
{
    std::array<Row, segi::kLanguageRows> t;
    for (int l = 0; l < segi::kLanguageRows; ++l)
        t[static_cast<size_t>(l)] = ascii_row(l);
    Row& e = t[segi::LANG_E];
    set_range(e, 0x80, 0xFF, L2);
    set(e, {0x80, 0x92, 0xA5, 0xD8}, L1);
    set_ranges(e, {{0x8E, 0x90}, {0x99, 0x9A}, {0xC5, 0xC6}}, L1);

    // Bytes above 0x7F begin a two-byte character by default; 0x81 and 0x82 instead run their own
    // second-byte tables.
    Row& c = t[segi::LANG_CJ];
    set_range(c, 0x80, 0xFF, DB);
    set(c, {0x81}, SJ81);
    set(c, {0x82}, SJ82);
    set(c, {0xFF}, CTRL);

    Row& k = t[segi::LANG_K];
    set_range(k, 0x80, 0xFF, DB);
    set(k, {0x81}, K81);
    set(k, {0xFF}, CTRL);

    // Every byte from 0x80 to 0xFF is listed here; 0x9E is set to NONE, so it is dropped from the
    // input.
    Row& a = t[segi::LANG_A];
    set(a, {0x80}, BLANK);
    set_ranges(a, {{0x81, 0x81}, {0x8E, 0x8E}, {0x9A, 0x9B}}, COMMA);
    set(a, {0x82}, QUOTE);
    set_ranges(
        a, {{0x83, 0x85}, {0x87, 0x87}, {0x8A, 0x8D}, {0x9D, 0x9D}, {0xA4, 0xA4}, {0xFA, 0xFB}, {0xFD, 0xFF}},
        SYM);
    set(a, {0x86}, P16);
    set(a, {0x88, 0x9C, 0xA0, 0xA2}, OPEN);
    set(a, {0x89, 0xA1, 0xA3}, CLOSE);
    set(a, {0x8F, 0x9F, 0xA5, 0xF9}, END);
    set_range(a, 0x90, 0x99, D);
    set(a, {0x9E}, NONE);
    set_range(a, 0xA6, 0xF7, L2);
    set(a, {0xF8}, CTRL);
    set(a, {0xFC}, P15);

    // This row starts from the ASCII row alone, so any byte above 0x7F that none of these calls
    // names stays NONE and is dropped; 0xDC is set to NONE explicitly.
    Row& p = t[segi::LANG_P];
    set_ranges(p, {{0x80, 0x80}, {0x97, 0x97}, {0x9D, 0x9E}, {0xFD, 0xFE}}, BLANK);
    set_ranges(p,
               {{0x81, 0x81},
                {0x83, 0x83},
                {0x88, 0x88},
                {0x8C, 0x8E},
                {0x90, 0x90},
                {0x98, 0x98},
                {0x9C, 0x9C},
                {0xB4, 0xB4},
                {0xB8, 0xB9},
                {0xC1, 0xD6},
                {0xD8, 0xDB},
                {0xDD, 0xDE},
                {0xE0, 0xF6},
                {0xF8, 0xFC}},
               L2);
    set(p, {0x82, 0x84, 0xA1, 0xBA, 0xBF}, COMMA);
    set_ranges(p,
               {{0x85, 0x87},
                {0x89, 0x8A},
                {0x8F, 0x8F},
                {0x95, 0x95},
                {0x99, 0x9A},
                {0x9F, 0xA0},
                {0xA2, 0xAA},
                {0xAC, 0xAC},
                {0xAE, 0xB3},
                {0xB5, 0xB7},
                {0xBC, 0xBE},
                {0xC0, 0xC0},
                {0xD7, 0xD7},
                {0xF7, 0xF7},
                {0xFF, 0xFF}},
               SYM);
    set(p, {0x8B, 0xAB}, CLOSE);
    set_range(p, 0x91, 0x94, QUOTE);
    set(p, {0x96, 0xAD}, HYPH);
    set(p, {0x9B, 0xBB}, OPEN);
    set(p, {0xDC}, NONE);
    set(p, {0xDF}, KAF);

    // Built like the row above, except that 0xEC runs the look-ahead program YEH.
    Row& u = t[segi::LANG_U];
    set_ranges(u,
               {{0x80, 0x81},
                {0x83, 0x83},
                {0x86, 0x8A},
                {0x8C, 0x90},
                {0x98, 0x98},
                {0x9A, 0x9A},
                {0x9C, 0x9C},
                {0x9F, 0x9F},
                {0xA7, 0xA7},
                {0xAA, 0xAA},
                {0xB4, 0xB5},
                {0xB8, 0xB9},
                {0xC0, 0xD6},
                {0xD8, 0xDE},
                {0xE0, 0xEB},
                {0xED, 0xF6},
                {0xF8, 0xFC}},
               L2);
    set(u, {0x82, 0x84, 0xA1, 0xBA, 0xBF}, COMMA);
    set_ranges(u,
               {{0x85, 0x85},
                {0x95, 0x95},
                {0x99, 0x99},
                {0xA0, 0xA0},
                {0xA2, 0xA6},
                {0xA8, 0xA9},
                {0xAC, 0xAC},
                {0xAE, 0xB3},
                {0xB6, 0xB7},
                {0xBC, 0xBE},
                {0xD7, 0xD7},
                {0xF7, 0xF7},
                {0xFF, 0xFF}},
               SYM);
    set(u, {0x8B, 0xAB}, CLOSE);
    set_range(u, 0x91, 0x94, QUOTE);
    set(u, {0x96, 0xAD}, HYPH);
    set_ranges(u, {{0x97, 0x97}, {0x9D, 0x9E}, {0xFD, 0xFE}}, BLANK);
    set(u, {0x9B, 0xBB}, OPEN);
    set(u, {0xDF}, KAF);
    set(u, {0xEC}, YEH);

    Row& th = t[segi::LANG_T];
    set_ranges(th,
               {{0x80, 0x80},
                {0x86, 0x87},
                {0x89, 0x89},
                {0x98, 0x99},
                {0xA2, 0xA5},
                {0xA7, 0xA7},
                {0xA9, 0xA9},
                {0xAC, 0xAC},
                {0xAE, 0xB1},
                {0xB5, 0xB6},
                {0xB8, 0xB8},
                {0xD7, 0xD7},
                {0xF7, 0xF7}},
               SYM);
    set_ranges(th,
               {{0x81, 0x81},
                {0x83, 0x83},
                {0x88, 0x88},
                {0x8D, 0x90},
                {0x9A, 0x9A},
                {0x9C, 0x9E},
                {0xA0, 0xA0},
                {0xA8, 0xA8},
                {0xAA, 0xAA},
                {0xB4, 0xB4},
                {0xBA, 0xBA},
                {0xDF, 0xF6},
                {0xF8, 0xFF}},
               L2);
    set(th, {0x82, 0x84, 0xAB, 0xBB}, QUOTE);
    set_range(th, 0x91, 0x94, QUOTE);
    set(th, {0x85, 0xA1, 0xB7, 0xBF}, END);
    set_ranges(th, {{0x8A, 0x8A}, {0x8C, 0x8C}, {0x9F, 0x9F}, {0xC0, 0xD6}, {0xD8, 0xDE}}, L1);
    set(th, {0x8B}, OPEN);
    set_ranges(th, {{0x95, 0x97}, {0xA6, 0xA6}, {0xAD, 0xAD}}, COMMA);
    set(th, {0x9B}, CLOSE);
    set_ranges(th, {{0xB2, 0xB3}, {0xB9, 0xB9}, {0xBC, 0xBE}}, D);

    // Urdu letters have no case: every byte above ASCII is a letter but the question mark, comma,
    // semicolon, the quotation marks (the ASCII ones for the grammar) and the dashes.
    Row& y = t[segi::LANG_Y];
    // Only '-' among the ASCII bytes changes for this language; every other byte below 0x80 keeps
    // its ascii_row program.
    set_range(y, 0x80, 0xFF, L2);
    set(y, {0xBF}, UR_QUESTION);
    set(y, {0xA1}, UR_COMMA);
    set(y, {0xBA}, UR_SEMICOLON);
    set(y, {'-'}, UR_HYPH);
    set(y, {0x93, 0x94, 0xAB, 0xBB}, UR_DQUOTE); // “ ” « »
    set(y, {0x91, 0x92}, UR_SQUOTE);             // ‘ ’
    set(y, {0x96, 0x97}, H18);                   // – —
    set(y, {0x85}, UR_ELLIPSIS);                 // …
    return t;
}

// One row per language, indexed by a character's first byte, giving the program that classifies
// it.
const std::array<Row, segi::kLanguageRows> first_byte = make_tables();

// Most first bytes run a program that is one ACCEPT (or none at all); their class is kept here so
// that the common character needs no program run.
struct Quick {
    // direct means the first byte alone settles the class and no program need run; direct with cls
    // 0 is a NONE byte, which is skipped.
    int16_t cls = 0, sub = 0;
    bool direct = false;
};
using QuickRow = std::array<Quick, 256>;

// Example: in the ASCII part 'A' runs L1, the four-entry {ACCEPT, 1, 1, OP_END}, so it becomes
// direct with class 1 sub 1; '.' runs END, which reads on, so it stays non-direct and goes through
// classify.
std::array<QuickRow, segi::kLanguageRows> make_quick()
{
    std::array<QuickRow, segi::kLanguageRows> q{};
    for (size_t l = 0; l < segi::kLanguageRows; ++l) {
        for (size_t b = 0; b < 256; ++b) {
            const Program& p = programs[first_byte[l][b]];
            Quick& x = q[l][b];
            if (p.empty()) {
                x.direct = true;
            } else if (p.size() == 4 && p[0] == ACCEPT && p[3] == OP_END) {
                x.cls = p[1];
                x.sub = p[2];
                x.direct = true;
            }
        }
    }
    return q;
}

// Reads programs and first_byte, so it must be defined after both.
const std::array<QuickRow, segi::kLanguageRows> quick = make_quick();

// File-wide reader state shared by every caller; chars_reset sets it for each new input.
int language = 0;
bool peeking = false;          // a PEEK's look-ahead is running
// chars_pushback stores bytes reversed, so the bytes come back in their original order: pushing
// "ab" stores 'b' then 'a', and 'a' is read first.
std::vector<uint8_t> pushback; // stored reversed: back() is the next byte

// Runs a program as a small machine: bytes it takes are appended to c.text, branches restart at
// position 0 of another program, and ACCEPT sets c's class and sub and returns. Bytes a failed
// test read are pushed back so that the next operation sees them again.
void run(State& st, SegChar& c, int prog)
{
    size_t pc = 0;
    const Program* p = &programs[static_cast<size_t>(prog)];
    for (;;) {
        if (pc >= p->size())
            return; // every program ends in ACCEPT; a table fault leaves class 0
        int16_t op = (*p)[pc];
        switch (op) {
        case ACCEPT:
            c.cls = (*p)[pc + 1];
            c.sub = (*p)[pc + 2];
            return;
        // A byte in range is kept and control jumps; one out of range goes back to pushback and
        // the four entries of this test are skipped.
        case RANGE: {
            int b = segi::read_byte(st);
            if (b >= (*p)[pc + 1] && b <= (*p)[pc + 2]) {
                c.text.push_back(static_cast<uint8_t>(b));
                p = &programs[static_cast<size_t>((*p)[pc + 3])];
                pc = 0;
            } else {
                uint8_t x = static_cast<uint8_t>(b);
                chars_pushback(&x, 1);
                pc += 4;
            }
            break;
        }
        // Stops at the first mismatch. i then counts every byte read, the mismatching one
        // included, so all of them go back in order. Example: expecting "..", input ".x" reads
        // '.', then 'x', so i is 2 and ".x" is pushed back; the skip is 3 + n entries.
        case SEQUENCE: {
            int n = (*p)[pc + 1];
            uint8_t got[8];
            int i = 0;
            bool match = true;
            for (; i < n; ++i) {
                int b = segi::read_byte(st);
                got[i] = static_cast<uint8_t>(b);
                if (b != (*p)[pc + 2 + static_cast<size_t>(i)]) {
                    match = false;
                    ++i;
                    break;
                }
            }
            if (match) {
                c.text.insert(c.text.end(), got, got + n);
                p = &programs[static_cast<size_t>((*p)[pc + 2 + static_cast<size_t>(n)])];
                pc = 0;
            } else {
                chars_pushback(got, i);
                pc += 3 + static_cast<size_t>(n);
            }
            break;
        }
        // Compares the pattern with the tail of c.text, which already holds the bytes that led
        // here. The taken + 1 >= n test keeps those opening bytes from closing the span: after
        // "$$", a third '$' gives the tail "$$" with taken 0, which is not yet a match. Byte 26
        // stops the scan and is pushed back, so it is still read as its own character.
        case SCAN: {
            int n = (*p)[pc + 1];
            // A span without its closing bytes is cut at kMaxSpanBytes rather than read to the end.
            for (int taken = 0; taken < kMaxSpanBytes; ++taken) {
                int b = segi::read_byte(st);
                if (b == 26) {
                    uint8_t x = 26;
                    chars_pushback(&x, 1);
                    break;
                }
                c.text.push_back(static_cast<uint8_t>(b));
                if (c.text.size() >= static_cast<size_t>(n)) {
                    bool eq = true;
                    for (int j = 0; j < n && eq; ++j)
                        eq = c.text[c.text.size() - static_cast<size_t>(n) + static_cast<size_t>(j)] ==
                             static_cast<uint8_t>((*p)[pc + 2 + static_cast<size_t>(j)]);
                    if (eq && taken + 1 >= n)
                        break;
                }
            }
            pc += 2 + static_cast<size_t>(n);
            break;
        }
        case GOTO:
            p = &programs[static_cast<size_t>((*p)[pc + 1])];
            pc = 0;
            break;
        // Bytes already read stay consumed; only the text changes, so the token buffer holds the
        // replacement rather than the input bytes.
        case REPLACE: {
            int n = (*p)[pc + 1];
            c.text.clear();
            for (int j = 0; j < n; ++j)
                c.text.push_back(static_cast<uint8_t>((*p)[pc + 2 + static_cast<size_t>(j)]));
            pc += 2 + static_cast<size_t>(n);
            break;
        }
        // The look-ahead reads a whole character into scratch and then pushes its text back, so
        // the character is still there for the next read.
        case PEEK: {
            // A look-ahead only needs the next character's class. Inside a look-ahead, a further
            // PEEK takes its no-branch without reading on: the tables' PEEK programs give the same
            // class and take the same bytes either way, and the byte pushed back is classified
            // again in full. So a long run of such bytes costs neither deep recursion nor
            // quadratic time.
            if (peeking) {
                p = &programs[static_cast<size_t>((*p)[pc + 4])];
                pc = 0;
                break;
            }
            SegChar scratch;
            peeking = true;
            segi::next_char(st, scratch);
            peeking = false;
            // A sub operand of 0 accepts any sub of the wanted class.
            bool yes = scratch.cls == (*p)[pc + 1] && ((*p)[pc + 2] == 0 || scratch.sub == (*p)[pc + 2]);
            chars_pushback(scratch.text.data(), static_cast<int>(scratch.text.size()));
            p = &programs[static_cast<size_t>(yes ? (*p)[pc + 3] : (*p)[pc + 4])];
            pc = 0;
            break;
        }
        // An opcode outside Op prints a message and ends the process through engine_exit(1).
        default: {
            char msg[64];
            std::snprintf(msg, sizeof msg, "seg>seg_get_char> INVALID OPCODE =%d\n", op);
            std::fputs(msg, stdout);
            engine_exit(1);
        }
        }
    }
}

// Runs the program of the character's first byte (already in c.text[0]).
void classify(State& st, SegChar& c)
{
    // Clears class and sub first, so a NONE byte or a program that stops without ACCEPT leaves
    // class 0 and next_char reads on.
    uint8_t b = c.text[0];
    int prog = first_byte[static_cast<size_t>(language)][b];
    c.cls = 0;
    c.sub = 0;
    if (prog == NONE)
        return;
    // Only the first byte is kept, so any bytes a program appends follow it directly.
    if (c.text.size() != 1)
        c.text.resize(1);
    run(st, c, prog);
}

} // namespace

// 'c' and 'j' share one row; any other letter, 'e' included, selects the LANG_E row.
int seg_language_code(char letter)
{
    switch (letter) {
    case 'c':
    case 'j':
        return segi::LANG_CJ;
    case 'k':
        return segi::LANG_K;
    case 'a':
        return segi::LANG_A;
    case 'p':
        return segi::LANG_P;
    case 'u':
        return segi::LANG_U;
    case 't':
        return segi::LANG_T;
    case 'y':
        return segi::LANG_Y;
    default:
        return segi::LANG_E;
    }
}

// An out-of-range code falls back to row 0. Clearing pushback keeps bytes read ahead in earlier
// input from being read again.
void chars_reset(int language_code)
{
    language = language_code >= 0 && language_code < segi::kLanguageRows ? language_code : 0;
    peeking = false;
    pushback.clear();
}

// Pushed last byte first, so the next read_byte returns bytes[0].
void chars_pushback(const uint8_t* bytes, int n)
{
    for (int i = n - 1; i >= 0; --i)
        pushback.push_back(bytes[i]);
}

int chars_read_byte(SegmentState& ss)
{
    return segi::read_byte(*ss.sentence);
}

void chars_next(SegmentState& ss, SegChar& c)
{
    segi::next_char(*ss.sentence, c);
}

namespace segi
{

// Bytes pushed back are always read before new input.
int read_byte(State& st)
{
    if (!pushback.empty()) {
        int b = pushback.back();
        pushback.pop_back();
        return b;
    }
    return input_byte(st);
}

// Repeats until a character with a nonzero class is found, so NONE bytes never reach callers.
// Direct bytes take their class from quick; the rest run their program through classify.
void next_char(State& st, SegChar& c)
{
    const QuickRow& row = quick[static_cast<size_t>(language)];
    do {
        c.text.clear();
        uint8_t b = static_cast<uint8_t>(read_byte(st));
        c.text.push_back(b);
        const Quick& q = row[b];
        if (q.direct) {
            c.cls = q.cls;
            c.sub = q.sub;
        } else {
            classify(st, c);
        }
    } while (c.cls == 0);
}

// Reuses a released token, reset to its defaults, before allocating a new one; either way the
// token is appended at the chain's tail.
Token* token_new(State& st)
{
    Token* t = st.free_list;
    if (t) {
        st.free_list = t->next;
        *t = Token{};
    } else {
        t = new Token;
    }
    t->prev = st.chain_tail;
    if (st.chain_tail)
        st.chain_tail->next = t;
    else
        st.chain_head = t;
    st.chain_tail = t;
    return t;
}

// Unlinks the token and chains it onto free_list through next; its memory is kept for token_new to
// reuse.
void token_release(State& st, Token* t)
{
    if (t->prev)
        t->prev->next = t->next;
    else
        st.chain_head = t->next;
    if (t->next)
        t->next->prev = t->prev;
    else
        st.chain_tail = t->prev;
    t->prev = nullptr;
    t->next = st.free_list;
    st.free_list = t;
}

namespace
{
// Urdu writers often leave out the blank after a full stop or question mark: a mark between an
// Urdu word and a letter, or between a Latin word and an Urdu letter, ends the sentence as if the
// blank were there.
void urdu_mark_ends_sentence(State& st, bool after_urdu)
{
    // Reads the byte after the mark. When it is a letter, a blank is pushed back ahead of it, so
    // the reader next sees the blank and then that byte; otherwise the byte alone goes back. A
    // byte of 0x80 or above counts when the Urdu row gives it class 1, and a byte below 0x80
    // counts only when the word before the mark was Urdu.
    const int next = read_byte(st);
    const uint8_t back[2] = {' ', static_cast<uint8_t>(next)};
    const bool urdu = next >= 0x80 && quick[LANG_Y][static_cast<uint8_t>(next)].cls == 1;
    const bool letter = urdu || (after_urdu && next < 0x80 && std::isalpha(next));
    chars_pushback(letter ? back : back + 1, letter ? 2 : 1);
}
} // namespace

// Starts a token from st.cur, the character already read, and keeps reading while the characters
// continue the token; the character that ends it stays in st.cur as the start of the next call.
// After the end-of-input token has been made it returns null.
Token* build_token(State& st)
{
    if (st.eof_token_made)
        return nullptr;
    SegChar& cur = st.cur;
    Token* t = token_new(st);
    // The token is located by its offset in st.buf; its length is set once the last character is
    // known.
    t->offset = static_cast<int32_t>(st.buf.size());
    if (cur.text.size() == 1)
        st.buf.push_back(static_cast<char>(cur.text[0]));
    else
        st.buf.insert(st.buf.end(), cur.text.begin(), cur.text.end());
    t->cls = static_cast<int8_t>(cur.cls);
    t->sub = static_cast<int8_t>(cur.sub);
    int first_sub = cur.sub;
    int u = 0;
    t->caseclass = static_cast<uint8_t>(t->cls == 1 ? first_sub : 0);
    // -101 is the sub that EOFP accepts; that token holds only this character and no further bytes
    // are read.
    if (cur.sub == -101) {
        st.eof_token_made = true;
        t->length = static_cast<int32_t>(st.buf.size()) - t->offset;
        return t;
    }
    const QuickRow& row = quick[static_cast<size_t>(language)];
    // The input file is looked up once per token, not once per byte (read_byte does the same).
    const InputStream& in = run_settings().input_stream;
    FILE* file = in.kind == InputStream::File ? in.file : nullptr;
    for (;;) {
        // A character of one byte whose class the table gives is taken here without touching
        // cur.text, which gets the byte only when the token ends on it; any other goes through
        // the full reader.
        int byte;
        // With nothing pushed back, bytes come straight from the file; negative results, '\r' and
        // 26 are left to file_byte_after.
        if (file && pushback.empty() && !st.input_ended) {
            byte = getc_unlocked(file);
            if (byte < 0 || byte == '\r' || byte == 26)
                byte = file_byte_after(st, byte);
        } else {
            byte = read_byte(st);
        }
        const Quick& q = row[static_cast<uint8_t>(byte)];
        // A direct byte with class 0 is a NONE byte, so it goes through next_char, which skips it.
        bool single = q.direct && q.cls != 0;
        // Where this character's bytes begin in st.buf, so that they can be cut off if the
        // character ends the token.
        size_t before = st.buf.size();
        if (single) {
            cur.cls = q.cls;
            cur.sub = q.sub;
            st.buf.push_back(static_cast<char>(byte));
        } else {
            // The byte goes back so that next_char reads it again as the first byte of a full
            // character.
            uint8_t x = static_cast<uint8_t>(byte);
            chars_pushback(&x, 1);
            next_char(st, cur);
            // Records where a byte above 0x7F was written as one ASCII byte of sub 11 or 13,
            // together with that original byte. Example: 0xBF, run through UR_QUESTION, becomes
            // '?' with sub 11, and the entry pairs its place with 0xBF.
            if (st.lang == LANG_Y && x >= 0x80 && cur.text.size() == 1 && cur.text[0] < 0x80 &&
                (cur.sub == 11 || cur.sub == 13))
                st.marks_as_written.emplace_back(st.buf_base + before, static_cast<char>(x));
            if (cur.text.size() == 1)
                st.buf.push_back(static_cast<char>(cur.text[0]));
            else
                st.buf.insert(st.buf.end(), cur.text.begin(), cur.text.end());
            // Sentence marks are never taken by the table alone: only this path sees them.
            if (cur.sub == 11) {
                // The pushed-back blank becomes the next character read, so a full stop is always
                // followed by one.
                if (st.lang == LANG_CJ || st.lang == LANG_K) {
                    uint8_t blank = ' ';
                    chars_pushback(&blank, 1);
                } else if (st.lang == LANG_Y && t->cls == 1) {
                    urdu_mark_ends_sentence(st, static_cast<uint8_t>(st.buf[size_t(t->offset)]) >= 0x80);
                }
            }
        }
        // While the token is class 1, the subs of every class 1 character read after the first are
        // ORed together, except sub 5.
        if (t->cls == 1 && cur.cls == 1 && cur.sub != 5)
            u |= cur.sub;
        // On the table path cur.text was never set, so the raw byte is checked instead.
        bool at_eof = single ? byte == 26 : cur.text.size() == 1 && cur.text[0] == 26;
        // The token ends when: its first character has sub 6; a class 1 token meets a sub 6 or sub
        // 4 character or began with sub 4; its class is other than 1, 2 or -2, so it holds one
        // character; a class -2 run meets a different sub; the class changes; the input ends; or
        // the token has reached kMaxTokenBytes. Example: "ab," keeps 'b' and ends at ',', class 3.
        bool end = first_sub == 6 || (t->cls == 1 && (cur.sub == 6 || cur.sub == 4 || first_sub == 4)) ||
                   (t->cls != 1 && t->cls != 2 && t->cls != -2) || (t->cls == -2 && cur.sub != first_sub) ||
                   cur.cls != t->cls || at_eof || static_cast<int>(before) - t->offset >= kMaxTokenBytes;
        if (end) {
            // The ending character's bytes come off st.buf. On the table path cur.text gets the
            // byte here so the next call starts from it.
            st.buf.resize(before);
            if (single) {
                cur.text.clear();
                cur.text.push_back(static_cast<uint8_t>(byte));
            }
            break;
        }
    }
    // Examples with the ASCII rows: "Ab" starts with sub 1 and u is 2, so caseclass is 3; "AB"
    // gives u 1 and so 1; "ab" starts with sub 2 and u 2, so 2; any mix gives 4. A one-character
    // token keeps its first sub.
    if (t->cls == 1 && u != 0) {
        if (first_sub == 1)
            t->caseclass = static_cast<uint8_t>(u == 1 ? 1 : u == 2 ? 3 : 4);
        else
            t->caseclass = static_cast<uint8_t>(u == 2 ? 2 : 4);
    }
    t->length = static_cast<int32_t>(st.buf.size()) - t->offset;
    return t;
}

} // namespace segi
