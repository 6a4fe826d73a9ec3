// Idioms: the records dictasm writes, the checks on damaged records, and matching in the chart
// (span edges, case variants, alternatives, stem forms, dictionary levels).
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/chart/idiom.h"
#include "engine/segment/segment.h"
#include "engine/segment/vocab.h"
#include "engine/tests/chart_testutil.h"
#include "engine/notation/notation_text.h"
#include "engine/tests/wiring_env.h"
#include "platform/utf8.h"

namespace
{

// A byte string from a literal that may hold NUL bytes.
template <size_t N> std::string bytes(const char (&s)[N])
{
    return std::string(s, N - 1);
}

// The record bytes "idiom:" writes for key `key`, entries standing for rids 0x101, 0x102, ...
bool encode(const std::string& key, const std::string& payload, std::string& out, std::string& err)
{
    NotationContext ctx;
    ctx.type = make_dictyp('e', 'I');
    ctx.key = key;
    ctx.level = LEVEL_CORE;
    std::vector<std::string> entries;
    ctx.find = [&](dictyp t, const std::string& k, int16_t) -> uint32_t {
        if (t != make_dictyp('e', 'W') || k.find("missing") != std::string::npos)
            return 0;
        auto it = std::find(entries.begin(), entries.end(), k);
        if (it == entries.end())
            it = entries.insert(entries.end(), k);
        return uint32_t(0x101 + (it - entries.begin()));
    };
    return find_notation("idiom")(payload, ctx, out, err);
}

} // namespace

TEST(IdiomNotation, WritesOnePathPerIdiomWithSortedAlternatives)
{
    struct Case {
        const char* key;
        const char* payload;
        const char* bytes;
    } const cases[] = {
        // d = 0: the words after the key; the end token carries the entry's rid.
        {"by", "by and large", "00 00 00 03 61 6e 64 45 6c 61 72 67 65 01 01 00 00 00"},
        // d = 1: the word before the key first; "can" < "habit" whatever order they are written in,
        // the shared "kick" once, each alternative offset pointing at the next sibling.
        {"the", "kick the habit; kick the can",
         "01 00 00 04 6b 69 63 6b c3 63 61 6e 13 00 02 01 00 00 00 45 68 61 62 69 74 01 01 00 00 00"},
        // An idiom that is the beginning of a longer one: its end token goes on to the next word.
        {"a", "a b; a b c", "00 00 00 41 62 01 01 00 00 41 63 02 01 00 00 00"},
        // The bracketed word is the key where it occurs twice; "= KEY" names the entry.
        {"x", "x y [x] = \"an entry\"", "02 00 00 01 79 41 78 01 01 00 00 00"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        ASSERT_TRUE(encode(c.key, c.payload, out, err)) << c.payload << ": " << err;
        EXPECT_EQ(plat::utf8::hex_bytes(out), c.bytes) << c.payload;
        EXPECT_TRUE(idiom_record_check(reinterpret_cast<const uint8_t*>(out.data()), out.size()))
            << c.payload;
    }
}

TEST(IdiomNotation, RefusesWhatNoRecordCanHold)
{
    struct Case {
        const char* key;
        const char* payload;
        const char* message;
    } const cases[] = {
        {"by", "by", "at least two words"},
        {"by", "go by; by and large", "words before the key word"},
        {"by", "and large", "does not contain the key word"},
        {"by", "by and large; by and large", "written twice"},
        {"by", "by and missing", "not in the dictionary"},
        {"by", "by and;", "is empty"},
        {"by", "by = x", "at least two words"},
        {"by", "by and =", "'=' without an entry"},
        {"by", "by [and]", "bracketed word is not the key"},
        {"by", "by \"and", "unterminated"},
        {"by", "by aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "longer than 63"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_FALSE(encode(c.key, c.payload, out, err)) << c.payload;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.payload << ": " << err;
    }
}

TEST(IdiomRecord, DamagedRecordsAreRefused)
{
    // d = 0, "and", then "large" ending the idiom with rid 0x101.
    const std::string good = bytes("\x00\x00\x00\x03"
                                   "and"
                                   "\x45"
                                   "large"
                                   "\x01\x01\x00\x00\x00");
    auto check = [](const std::string& r) {
        return idiom_record_check(reinterpret_cast<const uint8_t*>(r.data()), r.size());
    };
    ASSERT_TRUE(check(good));
    struct Case {
        const char* what;
        std::string bytes;
    } const cases[] = {
        {"no end byte", good.substr(0, good.size() - 1)},
        {"rid cut short", good.substr(0, good.size() - 3)},
        {"text past the end", bytes("\x00\x00\x00\x3f"
                                    "abc")},
        {"header alternative", bytes("\x00\x03\x00") + good.substr(3)},
        {"negative d", "\xff" + good.substr(1)},
        {"alternative to itself", bytes("\x00\x00\x00\x81"
                                        "a"
                                        "\x03\x00\x00")},
        {"alternative backwards", bytes("\x00\x00\x00\x01"
                                        "a"
                                        "\x81"
                                        "b"
                                        "\x03\x00\x00")},
        {"alternative past the end", bytes("\x00\x00\x00\x81"
                                           "a"
                                           "\x40\x00\x00")},
        {"alternative to a cut token", bytes("\x00\x00\x00\x81"
                                             "a"
                                             "\x08\x00\x00\x02"
                                             "b")},
        {"header only", bytes("\x00\x00\x00")},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(check(c.bytes)) << c.what;
}

namespace
{

// Idioms keyed by a word inside them ("the", one word before it) and by their first word ("by"),
// a plural taken apart by a word rule, and idioms reached through that stem.
const char* kIdioms = "eR core PLN chartrule:(rule (order) (gen 0 5) (el N (mode 1)) (el PL (mode NUM)) "
                      "(states (- - 1) (- 2 -) (0 - -)) (body (call build_edge (v N))))\n"
                      "eX core FUNCTION-WORDS ruledag:[PL: <\"-s\">]\n"
                      "eB core -s strprog:@1 cut \"s\"\n"
                      "eX core -s ruledag:[CAT: PL, FS: [NUM: PLURAL]]\n"
                      "eW core UNKNOWN ruledag:[CAT: UNK, MRULES: [^1: [UNK: {$PLN}]]]\n"
                      "eW core ^ ruledag:[CAT: BOS]\n"
                      "eW core kick ruledag:[CAT: V]\n"
                      "eW core the ruledag:[CAT: DET]\n"
                      "eW core bucket ruledag:[CAT: N]\n"
                      "eW core dog ruledag:[CAT: N, FS: [LEX: dog]]\n"
                      "eW core hot ruledag:[CAT: ADJ]\n"
                      "eW core top ruledag:[CAT: ADJ]\n"
                      "eW core \"kick the bucket\" ruledag:[CAT: DIE]\n"
                      "eW core \"kick the can\" ruledag:[CAT: DELAY]\n"
                      "eW core \"give up\" ruledag:[CAT: QUIT]\n"
                      "eW core \"by and large\" ruledag:[CAT: MOSTLY]\n"
                      "eW core \"hot dog\" ruledag:[CAT: N, FS: [PIVOT: \"dog\", LEX: sausage]]\n"
                      "eW core \"top dog\" ruledag:[CAT: N, FS: [PIVOT: \"dog\", LEX: leader]]\n"
                      "eI core the idiom:kick the can; kick the bucket; kick the habit = \"give up\"\n"
                      "eI core by idiom:by and large\n"
                      "eI core hot idiom:hot dog\n"
                      "eI core dog idiom:top dog\n";

class IdiomTest : public ChartTest
{
  protected:
    SegmentState no_words_; // the words are seeded here, not read
    void next_sentence()
    {
        FREHPS(test_chart().dag->arena, 0, 1);
        Chartinit(test_chart());
    }
    // Seeds the words (an unknown word through its word rule) and recognises idioms.
    void seed(const std::vector<std::string>& words)
    {
        int n = int(words.size());
        chart_begin_words(test_chart(), n);
        vocab_init(no_words_, n);
        std::vector<std::string> texts(1);
        for (int p = 1; p <= n; ++p) {
            const std::string& w = words[size_t(p - 1)];
            DICTREC* rec = HREADKEY(run_settings().word_dictyp, w.c_str(), 0);
            if (!rec)
                rec = HREADKEY(run_settings().word_dictyp, "UNKNOWN", 0);
            ASSERT_NE(rec, nullptr);
            lexical_seed(test_chart(), rec, p, p, w.c_str());
            texts.push_back(w);
        }
        recognize_idioms(test_chart(), texts);
    }
    // The edges over more than one word, "CAT first-last", with "rule" for those a rule made.
    std::vector<std::string> spans()
    {
        std::vector<std::string> out;
        for (uint16_t e = 1; e < complete_edge_count(test_chart()); ++e) {
            const complete_edge* c = cedge(test_chart(), e);
            if (c->last > c->first)
                out.push_back(std::string(symbol_name(dictionary(), c->category)) + " " +
                              std::to_string(c->first) + "-" + std::to_string(c->last) +
                              (c->derivation ? " rule" : ""));
        }
        return out;
    }
    static std::vector<std::string> words(const std::string& text)
    {
        std::vector<std::string> out{"^"};
        size_t i = 0;
        while (i < text.size()) {
            size_t j = text.find(' ', i);
            if (j == std::string::npos)
                j = text.size();
            out.push_back(text.substr(i, j - i));
            i = j + 1;
        }
        return out;
    }
};

} // namespace

TEST_F(IdiomTest, IdiomsBecomeEdgesOverTheirSpan)
{
    struct Case {
        const char* sentence;
        std::vector<std::string> spans;
    } const cases[] = {
        {"kick the bucket", {"DIE 2-4"}},
        {"kick the can", {"DELAY 2-4"}},
        {"kick the habit", {"QUIT 2-4"}},
        {"kick the ball", {}},
        {"kick a bucket", {}},
        {"the bucket", {}}, // the word before the key would be the sentence's start mark
        {"we will kick the bucket now", {"DIE 4-6"}},
        {"by and large", {"MOSTLY 2-4"}},
        {"by and", {}},
        {"kick the can by and large", {"DELAY 2-4", "MOSTLY 5-7"}},
        {"kick the can kick the bucket", {"DELAY 2-4", "DIE 5-7"}},
    };
    open(kIdioms);
    for (const Case& c : cases) {
        next_sentence();
        seed(words(c.sentence));
        EXPECT_EQ(spans(), c.spans) << c.sentence << "\n" << chart_text(test_chart(), true);
    }
}

TEST_F(IdiomTest, AnIdiomSpanIsMarkedForVocabularySearch)
{
    open(kIdioms);
    seed(words("kick the bucket"));
    for (int p = 2; p <= 4; ++p)
        EXPECT_TRUE(vocab_flags(p) >= 0 && (vocab_flags(p) & VOCAB_COVERED)) << p;
    EXPECT_FALSE(vocab_flags(1) > 0 && (vocab_flags(1) & VOCAB_COVERED));
}

TEST_F(IdiomTest, CaseVariantsOfTheKeyWord)
{
    struct Case {
        const char* sentence;
        std::vector<std::string> spans;
    } const cases[] = {
        {"KICK THE BUCKET", {"DIE 2-4"}}, // all capitals: the key lower-cased, matched case-blind
        {"BY AND LARGE", {"MOSTLY 2-4"}},
        {"By and large", {"MOSTLY 2-4"}}, // a capital at the sentence's start
        {"we By and large", {}},          // ... only there
        {"By AND large", {}},             // the other words exactly
    };
    open(kIdioms);
    for (const Case& c : cases) {
        next_sentence();
        case_alphabets_set(test_chart(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz");
        seed(words(c.sentence));
        EXPECT_EQ(spans(), c.spans) << c.sentence << "\n" << chart_text(test_chart(), true);
    }
}

TEST_F(IdiomTest, AnInflectedMemberMatchesThroughItsStem)
{
    // "dogs" is taken apart by the word rule; its stem "dog" completes "hot dog", whose sense with
    // PIVOT "dog" takes the stem's place in the word rule: the plural over both words.
    open(kIdioms);
    for (const char* sentence : {"hot dogs", "top dogs"}) {
        next_sentence();
        seed(words(sentence));
        EXPECT_EQ(spans(), (std::vector<std::string>{"N 2-3", "N 2-3 rule"}))
            << sentence << "\n"
            << chart_text(test_chart(), true);
        uint16_t plural = 0;
        for (uint16_t e = 1; e < complete_edge_count(test_chart()); ++e)
            if (cedge(test_chart(), e)->last == 3 && cedge(test_chart(), e)->first == 2 &&
                cedge(test_chart(), e)->derivation)
                plural = e;
        ASSERT_NE(plural, 0);
        VALNODE* lex =
            dag_path_value(*test_chart().dag, cedge(test_chart(), plural)->dag, {sym_FS(), sym("LEX")});
        ASSERT_TRUE(lex && lex->type == VT_ATOM);
        EXPECT_STREQ(symbol_name(dictionary(), val_atom(lex)),
                     std::string(sentence) == "hot dogs" ? "sausage" : "leader");
        VALNODE* num = dag_path_value(*test_chart().dag, cedge(test_chart(), plural)->dag,
                                      {sym_FS(), sym("NUM"), sym("NUM")});
        ASSERT_TRUE(num && num->type == VT_ATOM);
        EXPECT_EQ(val_atom(num), sym("PLURAL"));
    }
}

TEST_F(IdiomTest, OnlyTheFirstIdiomOfOneLengthMakesEdges)
{
    // The user level's record is read first; the core's idiom of the same length is ignored, its
    // longer one is not.
    open("eW core ^ ruledag:[CAT: BOS]\n"
         "eW core by ruledag:[CAT: P]\n"
         "eW core and ruledag:[CAT: C]\n"
         "eW core large ruledag:[CAT: A]\n"
         "eW core again ruledag:[CAT: A]\n"
         "eW core \"by and large\" ruledag:[CAT: MOSTLY]\n"
         "eW user \"by and large!\" ruledag:[CAT: USERS]\n"
         "eW core \"by and large again\" ruledag:[CAT: AGAIN]\n"
         "eI core by idiom:by and large; by and large again\n"
         "eI user by idiom:by and large = \"by and large!\"\n");
    seed(words("by and large again"));
    EXPECT_EQ(spans(), (std::vector<std::string>{"USERS 2-4", "AGAIN 2-5"}))
        << chart_text(test_chart(), true);
}

TEST_F(IdiomTest, ADamagedRecordMakesNoEdge)
{
    const char* words_source = "eW core ^ ruledag:[CAT: BOS]\n"
                               "eW core by ruledag:[CAT: P]\n"
                               "eW core and ruledag:[CAT: C]\n"
                               "eW core large ruledag:[CAT: A]\n";
    // A header alternative that would start the walk again at itself, and a token whose
    // alternative points back at it.
    int n = 0;
    for (const char* rec : {"hex:00 0300 03 616e64 45 6c61726765 01000000 00",
                            "hex:00 0000 83 616e64 0300 45 6c61726765 01000000 00"}) {
        if (dict_is_open())
            dclose();
        dir_ += "/" + std::to_string(++n);
        open(std::string(words_source) + "eW core \"by and large\" ruledag:[CAT: MOSTLY]\neI core by " + rec +
             "\n");
        seed(words("by and large"));
        EXPECT_TRUE(spans().empty()) << rec << "\n" << chart_text(test_chart(), true);
    }
}

// A sibling at the second word is tried against that word, not from the idiom's first word
// again: "x dogs" must not pass for "x dog dogs" because its first word is written "dogs".
TEST(IdiomWalk, AnAlternativeIsTriedAtTheWordOfItsBranch)
{
    std::string rec, err;
    ASSERT_TRUE(encode("x", "x dog bark = A; x dog dogs = B", rec, err)) << err;
    IdiomSentence s;
    s.words = {"", "^", "x", "dogs", "bark"};
    s.stems.resize(s.words.size());
    s.stems[3].push_back({1, 7, "dog"});
    std::vector<std::string> found;
    idiom_walk(s, 2, reinterpret_cast<const uint8_t*>(rec.data()), rec.size(), nullptr, false,
               [&](uint32_t rid, int first, int last, const StemForm* stem) {
                   found.push_back(std::to_string(rid) + " " + std::to_string(first) + "-" +
                                   std::to_string(last) + (stem ? " " + stem->text : ""));
               });
    EXPECT_EQ(found, std::vector<std::string>{"257 2-4 dog"});
}
