/*
 * Tests the string programs that make word forms, from compiling text to running bytes. Program
 * text is compiled by `compile_text` into bytes, and `string_program_run` applies those bytes to
 * form 0 of a `TestHost`. The host keeps the forms it is given and makes in a vector and its
 * classes in maps, so each test can set the language letter, the level and the class values
 * directly. Each fixture test starts from a cleared `mstr_table` with the classes from `SetUp` and
 * frees the table in `TearDown`. The cases cover operations, pattern captures, level blocks, the
 * word-length limit, early refusal against traced runs, the class slot table, code-page text,
 * Korean letter parts, damaged programs and the text listing.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/morph/strprog.h"
#include "engine/morph/strprog_text.h"
#include "engine/segment/korean.h"
#include "platform/codepage.h"

using namespace strprog;

namespace
{

// Forms in a vector, classes from a map: the interpreter's view of the chart and dictionary.
class TestHost : public Host
{
  public:
    // Returned as the language letter; tests switch it to 'f', 'y' (Urdu text in code page 1256)
    // and 'k' (Korean).
    char letter = 'e';
    // Returned as `level()`; in `BlocksByLevel`, level 1 runs only the `@1` block, level 2 only
    // the `@2` block, and level 3 runs neither.
    int lvl = 1;
    // Parallel to `formRids`: index 0 holds the input word set by `run`, and each form the
    // interpreter adds is appended with its rid at the same index.
    std::vector<std::string> forms;
    std::vector<uint32_t> formRids;
    std::map<std::string, symbol_id> symbols;
    std::map<symbol_id, ClassValue> values;
    // Counts calls to `expand_record`; the tests shown never read it.
    int expandCalls = 0;

    // Ids are 1000 plus the number of names already defined, so the first class gets 1000; the
    // listing test shows this as `$#1000`.
    symbol_id define(const std::string& name, const ClassValue& v)
    {
        symbol_id id = 1000 + symbol_id(symbols.size());
        symbols[name] = id;
        values[id] = v;
        return id;
    }
    // A set class: its members are the letters of one string.
    symbol_id set(const std::string& name, const std::string& members)
    {
        return define(name, {false, members, {}});
    }
    // A list class: its members are whole strings, tried as separate endings such as "ing", "ed"
    // and "s".
    symbol_id list(const std::string& name, std::vector<std::string> s)
    {
        return define(name, {true, "", s});
    }

    char language_letter() override { return letter; }
    int level() override { return lvl; }
    // Any index outside the vector yields null rather than text.
    const char* form_text(int f) override
    {
        return f >= 0 && size_t(f) < forms.size() ? forms[f].c_str() : nullptr;
    }
    int form_add(const std::string& text, uint32_t rid) override
    {
        forms.push_back(text);
        formRids.push_back(rid);
        return int(forms.size()) - 1;
    }
    // Only rid 77 expands, to one static node shared by every call; every other rid gives null.
    DHNODE* expand_record(uint32_t rid, const std::string&) override
    {
        ++expandCalls;
        static DHNODE fake;
        return rid == 77 ? &fake : nullptr;
    }
    // Ignores the node and uses the text and the record's rid, so a form made from a record shows
    // rid 77 in `formRids`.
    int form_from_dag(DHNODE*, int, const std::string& text, uint32_t rid) override
    {
        return form_add(text, rid);
    }
    // An unknown name gives 0, which `class_code` passes on for "MISSING".
    symbol_id class_symbol(const std::string& name) override
    {
        auto it = symbols.find(name);
        return it == symbols.end() ? 0 : it->second;
    }
    // Fails for a symbol never defined, leaving `out` untouched.
    bool phoneme_value(symbol_id s, ClassValue& out) override
    {
        auto it = values.find(s);
        if (it == values.end())
            return false;
        out = it->second;
        return true;
    }
};

// Class labels resolve through the host; among records, only `eW:walk` resolves (to 77) and all
// others give 0. A failed compile is reported through `EXPECT_TRUE`, but the output is still
// returned.
std::string compile(TestHost& host, const std::string& text)
{
    TextNames names;
    names.class_label = [&](const std::string& n) { return host.class_symbol(n); };
    names.record = [](const std::string& type, const std::string& key) -> uint32_t {
        return type == "eW" && key == "walk" ? 77 : 0;
    };
    std::string out, err;
    EXPECT_TRUE(compile_text(text, names, out, err)) << text << ": " << err;
    return out;
}

// The texts of the forms a program makes from `word`.
std::vector<std::string> run(TestHost& host, const std::string& program, const std::string& word)
{
    // Resetting to the single word makes it form 0, the start form passed as the last argument
    // below.
    std::string bytes = compile(host, program);
    host.forms = {word};
    host.formRids = {0};
    // The result holds indices into `host.forms`, which are mapped back to their texts.
    std::vector<int> made =
        string_program_run(host, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
    std::vector<std::string> texts;
    for (int f : made)
        texts.push_back(host.forms[size_t(f)]);
    return texts;
}

class StrProg : public ::testing::Test
{
  protected:
    // The table is cleared before the classes are defined, so no slot from an earlier test
    // survives.
    void SetUp() override
    {
        mstr_table_clear();
        host.set("VOWEL", "aeiou");
        host.list("ENDING", {"ing", "ed", "s"});
        host.set("MSTRINGV", "aeiou");
        host.set("MSTRINGC", "bcdfghjklmnpqrstvwxyz");
        // `FRONT` and `BACK` split the vowels; `PAIRA` and `PAIRB` serve the `pair` cases, where a
        // set class stands for its whole text.
        host.set("FRONT", "ei");
        host.set("BACK", "aou");
        host.set("PAIRA", "ng");
        host.set("PAIRB", "i");
    }
    void TearDown() override { mstr_table_free(); }
    TestHost host;
};

struct Case {
    const char* program;
    const char* word;
    std::vector<std::string> forms;
};

// Each case runs one program on one word and lists the forms made, in order; an empty list means
// the program made nothing.
TEST_F(StrProg, OperationsTable)
{
    const Case cases[] = {
        {"@1 cut \"ed\"", "walked", {"walk"}},
        {"@1 cut \"{e}d\" add \"$1\"", "walked", {"walke"}}, // a captured part of the ending comes back
        {"@1 cut \"{(E)}(D)\" add \"<$1|$2|$0>\"", "WALKed", {"WALK<e||>"}},
        {"@1 cut \"$VOWEL s\"", "toes", {"to"}},
        {"@1 cut \"$ENDING\"", "walking", {"walk"}},
        {"@1 cut \"[sz]\"", "buzz", {"buz"}},
        {"@1 cut \"[sz]\"", "bus", {"bu"}},
        {"@1 cut \"[sz]\"", "bug", {}},
        {"@1 cut $ENDING", "walked", {"walk"}}, // a class label operand: the first member that fits
        {"@1 precut \"un\"", "undo", {"do"}},
        {"@1 prepend \"re\"", "do", {"redo"}},
        {"@1 starts \"(W)a\" ends \"{k}\"", "walk", {"walk"}},
        {"@1 ends \"x\"", "walk", {}},
        {"@1 double add \"ing\"", "run", {"running"}},
        {"@1 undouble", "runn", {"run"}},
        {"@1 undouble", "run", {}},
        {"@1 longer 3 shorter 5 length 4", "walk", {"walk"}},
        {"@1 longer 4", "walk", {}},
        {"@1 pair $PAIRA $PAIRB", "sing", {"sing"}}, // a set class stands for its whole text
        {"@1 pair $PAIRA $PAIRB", "sang", {}},
        {"@1 strip \"CV\" add \"-\" restore", "tabu", {"ta-bu"}},
        {"@1 strip \"C+\"", "abcd", {"a"}},
        {"@1 strip \"V*\"", "abc", {"abc"}}, // nothing taken, every letter starred
        {"@1 strip \"V\"", "abc", {}},
        {"@1 strip \"CV\"", "a", {""}}, // letters left when W is used up are passed over
        {"@1 prestrip \"C+V\" prerestore prerestore", "stop", {"stostop"}},
        {"@1 unmask \"..en\"", "taken", {"tak"}},
        {"@1 unmask \"x.en\"", "taken", {}},
        {"@1 mask \"..en\"", "tak", {"taken"}},
        {"@1 premask \"u.\"", "ndo", {"undo"}},
        {"@1 preunmask \"u.\"", "undo", {"ndo"}},
        {"@1 cut \"ed\" | cut \"d\"", "walked", {"walk", "walke"}}, // two alternatives, two forms
        {"@1 cut \"x\" | add \"s\"", "walk", {"walks"}},
        {"@1 form @eW:walk", "walked", {"walked"}},
        // The form table grows while the word's own form is still being read.
        {"@1 add \"1\" | add \"2\" | add \"3\" | add \"4\" | add \"5\"",
         "a-word-longer-than-any-inline-string",
         {"a-word-longer-than-any-inline-string1", "a-word-longer-than-any-inline-string2",
          "a-word-longer-than-any-inline-string3", "a-word-longer-than-any-inline-string4",
          "a-word-longer-than-any-inline-string5"}},
    };
    for (const auto& c : cases) {
        // Clearing the table before each case keeps one case's class slots from affecting the
        // next.
        mstr_table_clear();
        EXPECT_EQ(run(host, c.program, c.word), c.forms) << c.program << " on " << c.word;
    }
}

TEST_F(StrProg, PatternsMatchAndCaptureAlikeWhateverTheirShapeAndLength)
{
    // Both are longer than the 50-byte operand the interpreter refuses, so these cases reach the
    // matchers only directly.
    const std::string as(70, 'a'), zs(80, 'z');
    const struct {
        bool fromEnd;
        // Captures are joined with byte 0x01; for example, "{e}{d}" on "walked" adds "e", 0x01,
        // "d".
        std::string word, pattern, before; // `before`: what the captures held
        bool ok;
        size_t matched;
        std::string captures;
    } cases[] = {
        {true, "walked", "ed", "", true, 2, ""},
        {true, "walked", "xed", "", false, 0, ""},
        {true, "ed", "walked", "", false, 0, ""}, // longer than the word
        {true, "walk", "", "", true, 0, ""},
        {false, "undo", "un", "", true, 2, ""},
        {false, "undo", "do", "", false, 0, ""},
        {true, "WALKED", "(ed)", "", true, 2, ""},
        {false, "Abc", "[(a)]b", "", true, 2, ""},
        {true, "toes", "$VOWEL s", "", true, 2, ""},
        {true, "walking", "{$ENDING}", "", true, 3, "ing"},
        {true, "walked", "{e}{d}", "", true, 2, std::string("e\x01") + "d"},
        // An empty capture before any text is dropped; after text it stays.
        {true, "walked", "{}{e}d", "x", true, 2, std::string("x\x01") + "e"},
        {true, "walked", "{e}{}d", "", true, 2, "e\x01"},
        {true, "walked", "{}d", "x", true, 1, "x"},
        {true, "walked", "{e}x", "p", false, 0, "p"}, // a failed match adds nothing
        {false, "walked", "{w{a}}lked", "", true, 6, std::string("a\x01") + "wa"},
        {true, "walked", "{w{a}}lked", "", true, 6, std::string("wa\x01") + "a"},
        {true, "ab", "[ab", "", false, 0, ""}, // an unclosed set
        // Patterns longer than any program's operand.
        {false, as + "xb", as + "{[xy]}b", "", true, 72, "x"},
        {true, "q" + as + "yb", as + "{[xy]}b", "", true, 72, "y"},
        {true, "q" + zs, zs, "", true, 80, ""},
    };
    for (const auto& c : cases) {
        size_t matched = 0;
        std::string captures = c.before;
        // `fromEnd` chooses between matching an ending and matching a beginning; `matched` counts
        // the letters of the word used, e.g. 2 for "ed" on "walked".
        const bool ok = c.fromEnd ? suffix_match(host, c.word, c.pattern, matched, captures)
                                  : prefix_match(host, c.word, c.pattern, matched, captures);
        EXPECT_EQ(ok, c.ok) << c.pattern << " on " << c.word;
        // `matched` is compared only for successful matches, but captures are compared in every
        // case, so a failed match must leave `before` unchanged.
        if (ok) {
            EXPECT_EQ(matched, c.matched) << c.pattern << " on " << c.word;
        }
        EXPECT_EQ(captures, c.captures) << c.pattern << " on " << c.word;
    }
}

TEST_F(StrProg, BlocksByLevel)
{
    // `;` separates blocks, and each block's `@n` gives the level at which it runs.
    const std::string p = "@1 add \"1\" ; @2 add \"2\"";
    host.lvl = 1;
    EXPECT_EQ(run(host, p, "x"), std::vector<std::string>{"x1"});
    host.lvl = 2;
    EXPECT_EQ(run(host, p, "x"), std::vector<std::string>{"x2"});
    host.lvl = 3;
    EXPECT_TRUE(run(host, p, "x").empty());
}

TEST_F(StrProg, FormOperationReplacesTheDefaultForm)
{
    // The `form` operation replaces the cut result: the text stays "walk", and the rid comes from
    // the record found for `eW:walk`.
    EXPECT_EQ(run(host, "@1 cut \"ed\" form @eW:walk", "walked"), std::vector<std::string>{"walk"});
    EXPECT_EQ(host.formRids.back(), 77u);
    // Once a form came from a record, later alternatives make no plain forms.
    EXPECT_EQ(run(host, "@1 form @eW:walk | add \"s\"", "a"), std::vector<std::string>{"a"});
}

TEST_F(StrProg, WordLimit)
{
    // A 159-letter word may grow to 160 letters, but a 160-letter input makes nothing through
    // `add`, `double` or `mask`.
    EXPECT_EQ(run(host, "@1 add \"b\"", std::string(159, 'a')).size(), 1u);
    EXPECT_TRUE(run(host, "@1 add \"b\"", std::string(160, 'a')).empty());
    EXPECT_TRUE(run(host, "@1 double", std::string(160, 'a')).empty());
    EXPECT_TRUE(run(host, "@1 mask \"..x\"", std::string(160, 'a')).empty());
    // A cut longer than the saved piece can hold leaves it empty.
    EXPECT_EQ(run(host, "@1 strip \"C+\" restore", "a" + std::string(99, 'b')),
              std::vector<std::string>{"a"});
    EXPECT_EQ(run(host, "@1 strip \"C+\" restore", "a" + std::string(98, 'b')),
              std::vector<std::string>{"a" + std::string(98, 'b')});
}

// A word that no alternative's first test lets in is turned away before the run starts; a traced
// run goes through every operation. Both must make the same forms.
TEST_F(StrProg, WordsTurnedAwayEarlyGetWhatTheFullRunGives)
{
    // The longest word that still runs according to `WordLimit`.
    const std::string as(159, 'a');
    const struct {
        const char* program;
        std::string word;
        std::vector<std::string> forms;
    } cases[] = {
        {"@1 cut \"ed\" | ends \"s\" add \"x\"", "walk", {}},
        {"@1 cut \"ed\" | ends \"s\" add \"x\"", "walks", {"walksx"}},
        {"@1 cut \"ed\" | ends \"s\" add \"x\"", "walked", {"walk"}},
        {"@1 precut \"un\" | starts \"re\"", "undo", {"do"}},
        {"@1 precut \"un\" | starts \"re\"", "redo", {"redo"}},
        {"@1 precut \"un\" | starts \"re\"", "do", {}},
        {"@1 ends \"walked\"", "ked", {}}, // longer than the word
        {"@1 ends \"walked\"", "walked", {"walked"}},
        {"@1 ends \"\" add \"s\"", "a", {"as"}}, // an empty ending fits every word
        {"@1 ends \"x\" | add \"s\"", "a", {"as"}},
        {"@1 ends \"x\" | cut \"$VOWEL s\"", "toes", {"to"}}, // a class: the run decides
        {"@1 ends \"x\" | cut \"[sz]\"", "bus", {"bu"}},
        {"@1 ends \"(S)\"", "bus", {"bus"}}, // any case: not a plain ending
        {"@1 ends \"b\" ; @2 add \"2\"", "a", {}},
        {"@1 ends \"x\" | add \"b\"", as, {as + "b"}},
        {"@1 ends \"a\"", as, {as}},
    };
    // Each case runs twice on a cleared table, first untraced and then traced, and both runs must
    // make the same forms.
    for (const auto& c : cases) {
        mstr_table_clear();
        EXPECT_EQ(run(host, c.program, c.word), c.forms) << c.program << " on " << c.word;
        std::vector<TraceStep> trace;
        set_trace(&trace);
        mstr_table_clear();
        EXPECT_EQ(run(host, c.program, c.word), c.forms) << c.program << " on " << c.word << " (traced)";
        set_trace(nullptr);
        // Only a run that went through operations records steps, so an empty trace would mean the
        // traced run was skipped as well.
        EXPECT_FALSE(trace.empty()) << c.program << " on " << c.word;
    }
}

TEST_F(StrProg, ClassTableReusesTheLeastUsedSlot)
{
    // 17 classes are defined for a table whose lookups hand out codes 1 to 16, so the 17th class
    // must take over a slot.
    for (int i = 0; i < 17; ++i)
        host.set("K" + std::to_string(i), "x");
    // The first 16 lookups fill the slots in order, each used once.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(class_code(host, "K" + std::to_string(i)), i + 1);
    EXPECT_EQ(class_code(host, "K0"), 1);  // K0 now used twice
    EXPECT_EQ(class_code(host, "K16"), 2); // the first least-used slot: K1's
    EXPECT_EQ(class_code(host, "K1"), 2);  // K1 comes back where it was: still the first least-used
    EXPECT_EQ(class_code(host, "MISSING"), 0);
}

TEST_F(StrProg, ClassesKeepTheirMembersAcrossLanguages)
{
    // No `mstr_table_clear` runs between the two runs, so the second run still finds FRONT as
    // first read, even though the letter and the value change.
    EXPECT_EQ(run(host, "@1 cut \"$FRONT\"", "pie"), std::vector<std::string>{"pi"});
    host.letter = 'f';
    host.values[host.symbols["FRONT"]] = ClassValue{false, "xyz", {}};
    EXPECT_EQ(run(host, "@1 cut \"$FRONT\"", "pie"), std::vector<std::string>{"pi"});
}

TEST_F(StrProg, UrduNounAndVerbForms)
{
    host.letter = 'y';
    // Programs and words are both converted from UTF-8 into code page 1256, so the interpreter
    // sees single-byte text.
    auto u = [](const char* utf8) { return plat::from_utf16(1256, plat::utf8_to_utf16(utf8)); };
    const struct {
        const char* program;
        const char* word;
        const char* form;
    } cases[] = {
        {"@1 cut \"ا\" add \"ے\"", "لڑکا", "لڑکے"},   // plural
        {"@1 cut \"ا\" add \"وں\"", "لڑکا", "لڑکوں"}, // oblique plural
        {"@1 add \"یں\"", "کتاب", "کتابیں"},          // feminine plural
        {"@1 cut \"{[تن]}ا\"", "کرتا", "کر"},         // a verb's stem from its participle
        {"@1 cut \"[تن]ی\"", "جاتی", "جا"},           {"@1 cut \"گا\"", "کرےگا", "کرے"},
    };
    for (const auto& c : cases) {
        // The program text is converted as well, so its operands are in the same code page as the
        // word.
        std::string program = u(c.program);
        EXPECT_EQ(run(host, program, u(c.word)), std::vector<std::string>{u(c.form)}) << c.program;
    }
}

TEST_F(StrProg, KoreanWorksOnLetterParts)
{
    // The Korean tables must load before any 'k' run, and `korean_release` frees them at the end.
    ASSERT_NE(korean_init(), 0);
    host.letter = 'k';
    // Two Hangul syllables in code page 949, which the interpreter works on as letter parts.
    const std::string hanguk = plat::from_utf16(949, u"\uD55C\uAD6D");
    EXPECT_EQ(run(host, "@1 length 2 | ends \"\"", hanguk), std::vector<std::string>{hanguk});
    // The last two letter parts of the word differ.
    EXPECT_TRUE(run(host, "@1 undouble", hanguk).empty());
    // A word that does not go back into syllables (a whole syllable among the letter parts)
    // gives no form at all, not even those of earlier alternatives.
    const std::string syllable = plat::from_utf16(949, u"\uAC00");
    // The whole-syllable operand empties the result both when the last alternative adds plain text
    // and when it makes a form from a record.
    for (const char* made_by : {"", " form @eW:walk"})
        EXPECT_TRUE(run(host, "@1 ends \"\" | add \"" + syllable + "\"" + made_by, hanguk).empty())
            << made_by;
    korean_release();
}

TEST(StrProgDamage, TruncatedAndCorruptProgramsAreRefused)
{
    TestHost host;
    host.set("VOWEL", "aeiou");
    std::string good = compile(host, "@1 cut \"ed\" add \"$1\" strip \"V*\" | mask \"..x\" ; @2 length 3");
    // Each prefix of the compiled program is run, and each byte in turn is replaced by 0, 37, ...
    // 222, 259 mod 256 being skipped; the results are discarded, so the loop only requires that
    // these runs return.
    for (size_t n = 0; n < good.size(); ++n) {
        std::string cut = good.substr(0, n);
        host.forms = {"walked"};
        (void)string_program_run(host, reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), 0);
        for (int b = 0; b < 256; b += 37) { // one byte changed at a time
            std::string bad = good;
            bad[n] = char(b);
            host.forms = {"walked"};
            (void)string_program_run(host, reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), 0);
        }
    }
    // An operand of 50 bytes is refused by the interpreter.
    std::string op50 =
        std::string("\x01\x00\x00\x01\x00\x00\x00\x01\x00\x00\x02\x03\x32\x00", 14) + std::string(50, 'a');
    // After the 50-byte operand and a closing 0, the size is 65, so the alternative offset at
    // bytes 8–9 becomes 55, written low byte first.
    op50 += '\0';
    const uint16_t alt = uint16_t(op50.size() - 10);
    op50[8] = char(alt & 0xFF);
    op50[9] = char(alt >> 8);
    // The block length at bytes 1–2 becomes 62; the final 0 then brings the program to 66 bytes.
    const uint16_t block = uint16_t(op50.size() - 3);
    op50[1] = char(block & 0xFF);
    op50[2] = char(block >> 8);
    op50 += '\0';
    host.forms = {"w"};
    EXPECT_TRUE(
        string_program_run(host, reinterpret_cast<const uint8_t*>(op50.data()), op50.size(), 0).empty());
    std::string out, err;
    // The compiler also refuses an operand of 50 bytes written as text.
    EXPECT_FALSE(compile_text("@1 add \"" + std::string(50, 'a') + "\"", {}, out, err));
}

TEST(StrProgText, CompileErrorsAndListing)
{
    TestHost host;
    host.set("VOWEL", "aeiou");
    TextNames names;
    names.class_label = [&](const std::string& n) { return host.class_symbol(n); };
    // In order: empty text, no `@` level, level 0, missing operand, unterminated string, unknown
    // operation, non-numeric count, unknown class, unknown record and unknown escape.
    const char* bad[] = {"",        "cut \"a\"",   "@0 cut \"a\"", "@1 cut",           "@1 cut \"a",
                         "@1 frob", "@1 longer x", "@1 cut $NOPE", "@1 form @eW:none", "@1 add \"\\q\""};
    for (const char* b : bad) {
        std::string out, err;
        EXPECT_FALSE(compile_text(b, names, out, err)) << b;
        EXPECT_FALSE(err.empty()) << b;
    }
    std::string out, err;
    ASSERT_TRUE(
        compile_text("@1 cut \"ed\" add \"$1\" | double ; @2 longer 3 pair $VOWEL $VOWEL", names, out, err));
    // The listing puts each block on its own line and writes a class by its symbol id, here 1000
    // for VOWEL, the only class defined in this host.
    EXPECT_EQ(program_text(reinterpret_cast<const uint8_t*>(out.data()), out.size()),
              "@1 cut \"ed\" add \"$1\" | double\n@2 longer 3 pair $#1000 $#1000");
}

} // namespace
