// Character classes and tokens per language, sentence splits and the sentence lexicon.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/dag/dagstore.h"
#include "engine/memory/memprims.h"
#include "engine/tests/segment_testutil.h"

using segtest::SegStop;
using segtest::SegTest;

namespace
{

class Tokens : public SegTest
{
  protected:
    // "class/subclass/case/length" per token up to the end-of-text token (not shown).
    std::string tokens(const std::string& text, char letter)
    {
        set_input(text);
        segi::State& st = *seg_.sentence;
        st = segi::State{};
        st.run = &seg_;
        st.lang = seg_language_code(letter);
        chars_reset(st.lang);
        chars_next(seg_, st.cur);
        std::string out;
        while (Token* t = segi::build_token(st)) {
            if (t->cls == -4)
                break;
            if (!out.empty())
                out += ' ';
            out += std::to_string(t->cls) + "/" + std::to_string(t->sub) + "/" +
                   std::to_string(t->caseclass) + "/" + std::to_string(t->length);
        }
        return out;
    }
    std::string buffer() const { return std::string(seg_.sentence->buf.begin(), seg_.sentence->buf.end()); }
};

TEST_F(Tokens, ClassesSubclassesAndCasePerLanguage)
{
    struct Case {
        char lang;
        std::string in;
        std::string want;
    };
    const std::vector<Case> cases = {
        {'e', "Hello HELLO hello hELLO A",
         "1/1/3/5 -2/-2/0/1 1/1/1/5 -2/-2/0/1 1/2/2/5 -2/-2/0/1 1/2/4/5 -2/-2/0/1 1/1/1/1"},
        {'e', "...", "3/11/0/3"},
        {'e', "....", "3/11/0/3 3/11/0/1"},
        {'e', "a--b", "1/2/2/1 3/18/0/2 1/2/2/1"},
        {'e', "ex-\nple", "1/2/2/2 3/17/0/2 1/2/2/3"},
        {'e', "a-b", "1/2/2/1 3/13/0/1 1/2/2/1"},
        {'e', "$P$John Smith$$ x", "1/6/6/15 -2/-2/0/1 1/2/2/1"},
        {'e', "$X$", "3/14/0/1 1/1/1/1 3/14/0/1"},
        {'e', "a `note\nb", "1/2/2/1 -2/-2/0/1 -2/-5/0/6 1/2/2/1"},
        {'e',
         "\x01"
         "ab\x02"
         "c",
         "-2/-5/0/4 1/2/2/1"},
        {'e', "12 x\r\ny", "2/2/0/2 -2/-2/0/1 1/2/2/1 -2/-3/0/1 1/2/2/1"},
        {'e', "a\rb", "1/2/2/1 -3/-11/0/1 1/2/2/1"},
        {'t', "a\rb", "1/2/2/1 -2/-3/0/1 1/2/2/1"},
        {'e',
         "a\x03"
         "b",
         "1/2/2/1 -3/-102/0/1 1/2/2/1"},
        {'t',
         "a\x03"
         "b",
         "1/2/2/1 -2/-7/0/1 1/2/2/1"},
        {'e', "\xC5\xE9t\xE9", "1/1/3/4"},
        {'c', "\x82\x60\x82\x81", "1/1/3/4"},
        {'c', "\x88\x9F\x88\x9F", "1/4/4/2 1/4/4/2"},
        {'c', "\x81\x40", "-2/-2/0/2"},
        {'c', "a.b", "1/2/2/1 3/11/0/1 -2/-2/0/1 1/2/2/1"},
        {'k', "\x81\xAE\x81\xBF", "2/2/0/2 1/1/1/2"},
        {'k', "a-b", "1/2/2/1 3/13/0/1 1/2/2/1"},
        {'a', "\xC7\x9E\xC8", "1/2/2/2"},
        {'a', "\x90\x91 \xFC", "2/2/0/2 -2/-2/0/1 3/15/0/1"},
        {'p', "\xDF\xE0", "1/2/2/2"},
        {'u', "\xEC\xE0 \xEC", "1/2/2/2 -2/-2/0/1 1/2/2/1"},
        // Urdu in 1256: letters without case, the question mark ends, comma and semicolon
        {'y', "\x8E\xC6\xBF\xA1\xBA", "1/2/2/2 3/11/0/1 3/13/0/1 3/13/0/1"},
        {'e', "\x1C", "3/16/0/1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tokens(c.in, c.lang), c.want) << "language " << c.lang << " input '" << c.in << "'";
        seg_release(seg_);
        std::fclose(run_settings().input_stream.file);
        run_settings().input_stream = InputStream{};
    }
}

TEST_F(Tokens, ReplacedAndDroppedBytes)
{
    struct Case {
        char lang;
        std::string in, want;
    };
    const std::vector<Case> cases = {
        {'p', "\xDF\xE0", "\x98\xE0\x1A"},           // KAF is always replaced
        {'u', "\xEC\xE0 \xEC", "\xED\xE0 \xEC\x1A"}, // YEH only before a letter
        {'a', "\xC7\x9E\xC8", "\xC7\xC8\x1A"},       // dropped byte
        {'e', "a\r\nb", "a\nb\x1A"},                 // text mode; the end of text is a token
        {'y', "\xC8\xBF \xC8\xA1\xBA\xC0\xFF", "\xC8? \xC8,;\xC0\xFF\x1A"}, // the Urdu marks of 1256
    };
    for (const Case& c : cases) {
        tokens(c.in, c.lang);
        EXPECT_EQ(buffer(), c.want) << "language " << c.lang;
        seg_release(seg_);
        std::fclose(run_settings().input_stream.file);
        run_settings().input_stream = InputStream{};
    }
}

TEST_F(Tokens, UnclosedSpanAndLongTokenAreBounded)
{
    std::string in = "$$" + std::string(70000, 'a');
    std::string t = tokens(in, 'e');
    // the span stops at its bound and the rest goes on in bounded letter tokens
    EXPECT_EQ(t.substr(0, 4), "1/6/");
    const segi::State& st = *seg_.sentence;
    EXPECT_EQ(st.chain_head->length, kMaxSpanBytes + 2);
    for (const Token* k = st.chain_head; k; k = k->next)
        EXPECT_LE(k->length, kMaxSpanBytes + 2);
    EXPECT_EQ(static_cast<size_t>(st.buf.size()), in.size() + 1);
}

TEST_F(Tokens, LongRunOfLookAheadBytesIsLinear)
{
    // each 0xEC looks at the next character; a run of them once recursed as deep as the run
    const size_t n = 300000;
    tokens(std::string(n, '\xEC') + " ", 'u');
    EXPECT_EQ(buffer(), std::string(n - 1, '\xED') + "\xEC \x1A");
}

class Sentences : public SegTest
{
  protected:
    void SetUp() override
    {
        SegTest::SetUp();
        open_dict(segtest::english_words());
    }
};

TEST_F(Sentences, SplitsAndLexiconEntries)
{
    struct Case {
        std::string in;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"One.  Two.", {"BOS One=one .=PEOS-PERIOD PEOS-FORCED", "BOS Two=two .=PEOS-PERIOD PEOS-FORCED"}},
        // a word before a period that does not end the sentence may be an abbreviation
        {"One. Two.", {"BOS One=one .=PEOS-PERIOD Two=two .=PEOS-PERIOD PEOS-FORCED [2-3]One.=KWAN-ABBREV"}},
        {"one. two.", {"BOS one .=PEOS-PERIOD two .=PEOS-PERIOD PEOS-FORCED [2-3]one.=KWAN-ABBREV"}},
        {"One.\nTwo", {"BOS One=one .=PEOS-PERIOD PEOS-FORCED", "BOS Two=two PEOS-FORCED"}},
        {"one\x03two", {"BOS one PEOS-FORCED", "BOS two PEOS-FORCED"}},
        {"Hello, dog.", {"BOS Hello=hello ,=STDPUNC-COMMA dog .=PEOS-PERIOD PEOS-FORCED"}},
        {"(U.S.A.)", {"BOS (=BOB-( U.S.A. )=EOB-) PEOS-FORCED"}},
        {"(U.K.)", {"BOS (=BOB-( U=KWAN .=PEOS-PERIOD K=KWAN )=EOB-) .=PEOS-PERIOD PEOS-FORCED"}},
        {"(U.K.) dog",
         {"BOS (=BOB-( U=KWAN .=PEOS-PERIOD K=KWAN .=PEOS-PERIOD )=EOB-) dog PEOS-FORCED "
          "[3-5]U.K=KWAN-ABBREV"}},
        {"U.K. dog", {"BOS U=KWAN .=PEOS-PERIOD K=KWAN .=PEOS-PERIOD dog PEOS-FORCED [2-5]U.K.=KWAN-ABBREV"}},
        {"well-known", {"BOS well -=STDPUNC-HYPHEN known PEOS-FORCED [2-4]well-known=KWAN-HYPHENATED"}},
        {"Well-known dog",
         {"BOS Well=well -=STDPUNC-HYPHEN known dog PEOS-FORCED [2-4]Well-known=KWAN-HYPHENATED"}},
        {"dog and/or", {"BOS dog and/or PEOS-FORCED"}},
        {"(and/or)", {"BOS (=BOB-( and /=SPCPUNC-/ or )=EOB-) PEOS-FORCED [3-5]and/or"}},
        {"21st 11th 4th 0th 21th 1th",
         {"BOS 21=KWAN-ORD 11=KWAN-ORD 4=KWAN-ORD 0=KWAN-ORD 21th=KWAN 1th=KWAN PEOS-FORCED"}},
        {"3.14 dog", {"BOS 3=KWAN-NUM .=PEOS-PERIOD 14=KWAN-NUM dog PEOS-FORCED"}},
        {"1,000 dog", {"BOS 1,000=KWAN-NUM dog PEOS-FORCED"}},
        {"Why?", {"BOS Why=why ?=PEOS-QUES PEOS-FORCED-Q"}},
        {"Wait... go.", {"BOS Wait=wait ...=SPCPUNC-ELL go .=PEOS-PERIOD PEOS-FORCED"}},
        {"Wait...", {"BOS Wait=wait ...=PEOS-PERIOD PEOS-FORCED"}},
        {"\"Stop.\"", {"BOS \"=QUOTE-DOUBLE Stop=stop \"=QUOTE-DOUBLE .=PEOS-PERIOD PEOS-FORCED"}},
        {"it's dog", {"BOS it's dog PEOS-FORCED"}},
        {"dog's", {"BOS dog's=KWAN PEOS-FORCED"}},
        {"$P$John Smith$$ runs", {"BOS $P$John Smith$$=PASS-PROPN runs PEOS-FORCED"}},
        {"$D$twelve$$ dog", {"BOS $D$twelve$$=PASS-NUM dog PEOS-FORCED"}},
        {"dog -- dog * \\", {"BOS dog --=STDPUNC-DASH dog *=SPCPUNC \\=SPCPUNC-YEN PEOS-FORCED"}},
        {"John runs", {"BOS John runs PEOS-FORCED [2-2]john"}},
        {std::string(600, 'a') + " dog", {"BOS " + std::string(600, 'a') + "=KWAN dog PEOS-FORCED"}},
        {"", {}},
        {"  \n\n", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sentences(c.in), c.want) << "input '" << c.in << "'";
        seg_release(seg_);
        std::fclose(run_settings().input_stream.file);
        run_settings().input_stream = InputStream{};
    }
}

TEST_F(SegTest, WordsAreLookedUpInTheDictionaryTheSegmenterIsStartedOn)
{
    open_dict(""); // the bound dictionary: sentence tables, no words
    std::string folder = dir_ + "/words";
    DictasmResult built =
        dictasm_build(segtest::sentence_tables('e') + segtest::english_words(), folder, "fix");
    ASSERT_TRUE(built.ok) << built.error;
    std::string path = dictasm_dict_path(folder, "fix");
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    Dictionary words;
    ASSERT_NE(words.open(name.data(), "r", 1), 0);
    set_input("Hello, dog.");
    seg_init(seg_, 0, &run_settings().input_stream, make_dictyp('e', 'W'), words);
    EXPECT_EQ(lexicon_line(seg_get_sentence(seg_)),
              "BOS Hello=hello ,=STDPUNC-COMMA dog .=PEOS-PERIOD PEOS-FORCED");
    seg_lexicon_release(seg_);
    words.cache_clear();
    segi::free_owned_records(*seg_.sentence);
}

TEST_F(SegTest, SentencesOfOtherLanguageCodes)
{
    struct Case {
        char letter;
        std::string words, in;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        // a full stop ends the sentence at once (a blank always follows it) and loads nothing after it
        {'c', "", "ab.cd", {"BOS ab=KWAN .=PEOS-PERIOD PEOS-FORCED", "BOS cd=KWAN PEOS-FORCED"}},
        {'c', "", "12 ab", {"BOS 12=KWAN-NUM ab=KWAN PEOS-FORCED"}},
        // letters, a number and letters in one chunk
        {'k',
         "",
         "\xB0\xA1"
         "2024\xB3\xE2",
         {"BOS \xB0\xA1=KWAN-KOREAN 2024=KWAN-ARABIC \xB3\xE2=KWAN PEOS-FORCED"}},
        // two blanks after a final mark end the sentence before a lower-case word only in some languages
        {'a',
         "",
         "ab.  cd.",
         {"BOS ab=KWAN .=PEOS-PERIOD PEOS-FORCED", "BOS cd=KWAN .=PEOS-PERIOD PEOS-FORCED"}},
        {'e',
         "",
         "ab.  cd.",
         {"BOS ab=KWAN .=PEOS-PERIOD cd=KWAN .=PEOS-PERIOD PEOS-FORCED [2-3]ab.=KWAN-ABBREV"}},
        // the Urdu full stop (1256 '.') after an Urdu word ends the sentence whatever follows;
        // Latin text keeps its abbreviation rules
        {'y',
         "",
         "\xC7\xC8. \xCA\xC0\xFF\xBF \xCB\xA1 \xC7. Dr. Smith",
         {"BOS \xC7\xC8=KWAN .=PEOS-PERIOD PEOS-FORCED", "BOS \xCA\xC0\xFF=KWAN ?=PEOS-QUES PEOS-FORCED-Q",
          "BOS \xCB=KWAN ,=STDPUNC-COMMA \xC7=KWAN .=PEOS-PERIOD PEOS-FORCED",
          "BOS Dr=KWAN .=PEOS-PERIOD Smith=KWAN PEOS-FORCED [2-3]Dr.=KWAN-ABBREV"}},
        // Urdu has no capitals: a Latin sentence before an Urdu one on the same line ends at its mark
        {'y',
         "",
         "This is a pen. \xED\xC0 \xDE\xE1\xE3 \xC0\xFF.",
         {"BOS This=KWAN is=KWAN a=KWAN pen=KWAN .=PEOS-PERIOD PEOS-FORCED",
          "BOS \xED\xC0=KWAN \xDE\xE1\xE3=KWAN \xC0\xFF=KWAN .=PEOS-PERIOD PEOS-FORCED"}},
        // nor does a mark written without the blank between two Urdu sentences; a hyphen at an Urdu
        // line end keeps the line end (Urdu is not hyphenated), and curly quotes, guillemets and
        // dashes are marks, not letters
        {'y',
         "",
         "\xC7\xC8.\xCA\xC0\xFF?\xCB -\n\xC7 \x93\xCA\x94 \xAB\xCB\xBB \x91\xC7\x92 \xC8 \x96 \xCA",
         {"BOS \xC7\xC8=KWAN .=PEOS-PERIOD PEOS-FORCED", "BOS \xCA\xC0\xFF=KWAN ?=PEOS-QUES PEOS-FORCED-Q",
          "BOS \xCB=KWAN -=STDPUNC-HYPHEN PEOS-FORCED",
          "BOS \xC7=KWAN \"=QUOTE-DOUBLE \xCA=KWAN \"=QUOTE-DOUBLE \"=QUOTE-DOUBLE \xCB=KWAN \"=QUOTE-DOUBLE "
          "'=QUOTE-SINGLE \xC7=KWAN '=QUOTE-SINGLE \xC8=KWAN \x96=STDPUNC-DASH \xCA=KWAN PEOS-FORCED"}},
        // nor between an Urdu and a Latin sentence; a decimal and an address keep their points
        {'y',
         "",
         "\xC7.Go home.\xCA 3.5 www.site.pk",
         {"BOS \xC7=KWAN .=PEOS-PERIOD PEOS-FORCED", "BOS Go=KWAN home=KWAN .=PEOS-PERIOD PEOS-FORCED",
          "BOS \xCA=KWAN 3.5=KWAN-NUM www.site.pk=KWAN PEOS-FORCED"}},
        // a telephone number, a date and a time in Urdu text are one number each
        {'y',
         "",
         "0300-1234567 15/08/2024 10:30 12-ab",
         {"BOS 0300-1234567=KWAN-NUM 15/08/2024=KWAN-NUM 10:30=KWAN-NUM 12=KWAN-NUM -=STDPUNC-HYPHEN ab=KWAN "
          "PEOS-FORCED"}},
        // a decimal, a percentage and addresses are one word each: no full stop inside them
        {'y',
         "",
         "3.5 12.5% 50%. www.site.pk a.b@mail.com/x?id=1",
         {"BOS 3.5=KWAN-NUM 12.5%=KWAN-NUM 50%=KWAN-NUM .=PEOS-PERIOD www.site.pk=KWAN "
          "a.b@mail.com/x?id=1=KWAN "
          "PEOS-FORCED"}},
        // the ellipsis character of 1256 is the three full stops, not a letter of the word before it;
        // a dictionary with an ellipsis end word keeps a final one as such, and one inside a
        // sentence stays an ellipsis
        {'y',
         "",
         "\xC7\xC8\x85 \xCA, \x85 \xC8...",
         {"BOS \xC7\xC8=KWAN ...=PEOS-PERIOD PEOS-FORCED",
          "BOS \xCA=KWAN ,=STDPUNC-COMMA ...=PEOS-PERIOD PEOS-FORCED",
          "BOS \xC8=KWAN ...=PEOS-PERIOD PEOS-FORCED"}},
        {'y',
         "yX core PEOS-ELLIPSIS\n",
         "\xC7\xC8\x85\n\xCA... \xC8.\n\xCA...",
         {"BOS \xC7\xC8=KWAN ...=PEOS-ELLIPSIS PEOS-FORCED", "BOS \xCA=KWAN ...=PEOS-ELLIPSIS PEOS-FORCED",
          "BOS \xC8=KWAN .=PEOS-PERIOD PEOS-FORCED", "BOS \xCA=KWAN ...=PEOS-ELLIPSIS PEOS-FORCED"}},
        {'e',
         "eX core PEOS-ELLIPSIS\n",
         "Wait... go. Wait...",
         {"BOS Wait=KWAN ...=SPCPUNC-ELL go=KWAN .=PEOS-PERIOD Wait=KWAN ...=PEOS-ELLIPSIS PEOS-FORCED "
          "[4-5]go.=KWAN-ABBREV"}},
        // an elided article is split off at its apostrophe in language f only
        {'f', "fW core \"l'\"\n", "l'homme", {"BOS l' homme=KWAN PEOS-FORCED"}},
        {'e', "eW core \"l'\"\n", "l'homme", {"BOS l'homme=KWAN PEOS-FORCED"}},
    };
    for (const Case& c : cases) {
        open_dict(c.words, c.letter);
        EXPECT_EQ(sentences(c.in, c.letter), c.want) << "language " << c.letter << " input '" << c.in << "'";
        finish();
    }
}

TEST_F(Sentences, LineEndHyphenGivesTheJoinedWordAsAlternative)
{
    std::vector<std::string> s = sentences("the exam-\nple dog");
    ASSERT_EQ(s.size(), 1u);
    // the rest of the span after the line-end hyphen is rebuilt the same way ('ple')
    EXPECT_EQ(s[0],
              "BOS the exam=KWAN -\n=STDPUNC-HYPHEN ple=KWAN dog PEOS-FORCED [3-5]example [4-5]ple=KWAN");
}

TEST_F(Sentences, WordLimitCutsLongSentences)
{
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "dog ";
    auto count_words = [](const std::string& line) { return std::count(line.begin(), line.end(), ' ') - 1; };

    unsetenv("MORVEL_MAXWCNT");
    segi::word_limit = -1;
    std::vector<std::string> s = sentences(text);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(count_words(s[0]), 39); // the count includes the start position
    EXPECT_EQ(count_words(s[1]), 21);
    finish();

    open_dict("");
    setenv("MORVEL_MAXWCNT", "0", 1);
    segi::word_limit = -1;
    text.clear();
    for (int i = 0; i < 300; ++i)
        text += "x ";
    s = sentences(text);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(count_words(s[0]), 236);
    unsetenv("MORVEL_MAXWCNT");
    segi::word_limit = -1;
}

TEST_F(Sentences, SeparatorsReachTheTargetBetweenSentences)
{
    sentences("one.\n\n`note\n two.\n");
    finish();
    EXPECT_EQ(read("t.out"), "\r\n\r\n`note\r\n \r\n");

    open_dict("");
    msgring_init();
    run_settings().quiet_level = 1;
    sentences("one.\n\n`note\n two.\n");
    finish();
    EXPECT_EQ(read("t.out"), "\r\n\r\n \r\n");
    run_settings().quiet_level = 0;
}

// Blanks and line ends before the first word reach the target whole, also when no word follows
// (a text of blank lines kept none of them, and only the first of several separators came through).
TEST_F(Sentences, SeparatorsBeforeTheFirstWordReachTheTargetWhole)
{
    const struct {
        const char* in;
        const char* target;
    } cases[] = {
        {"\n\n\n", "\r\n\r\n\r\n"},
        {" \n", " \r\n"},
        {"\t\n", "\t\r\n"},
        {"\n \none.\n", "\r\n \r\n\r\n"},
        {"\n\none.\n", "\r\n\r\n\r\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        open_dict("");
        sentences(c.in);
        finish();
        EXPECT_EQ(read("t.out"), c.target) << "input '" << c.in << "'";
    }
}

// A sentence without a letter or digit (stars, dashes, marks alone) is written as it stands: the
// parse kept one mark of "...!!!" and made "--***" of two lines.
TEST_F(Sentences, SentencesWithoutLettersOrDigitsPassThroughAsWritten)
{
    const struct {
        char letter;
        std::vector<std::string> want;
    } cases[] = {
        // English joins a line that ends in a hyphen to the next: one sentence, its line end kept
        {'e', {"...!!!???", "---\n***", "( )", "(translated)", "(translated)"}},
        {'y', {"...!!!???", "---", "***", "( )", "(translated)", "(translated)"}},
    };
    for (const auto& c : cases) {
        open_dict("", c.letter);
        set_input("...!!!???\n---\n***\n( )\n\xC7.\n12.\n");
        seg_init(seg_, 0, &run_settings().input_stream, make_dictyp(c.letter, 'W'), dictionary());
        std::vector<std::string> passed;
        for (uint16_t n; (n = seg_get_sentence(seg_)) != 0xFFFF;) {
            std::string text;
            passed.push_back(seg_sentence_passthrough(text) ? text : "(translated)");
            seg_lexicon_release(seg_);
            dcache_clear();
            segi::free_owned_records(*seg_.sentence);
        }
        EXPECT_EQ(passed, c.want) << c.letter;
        finish();
    }
}

TEST_F(Sentences, WordEndingsFromTheSuffixTable)
{
    finish();
    open_dict(std::string(segtest::english_words()) +
              "eX core KWAN-TABLE dag:[ADV: <KWAN-ADV \"ly\">, NOUN: <KWAN-NOUNISH \"tion\" \"ness\">]\n"
              "eX core KWAN-ADV\neX core KWAN-NOUNISH\n");
    EXPECT_EQ(sentences("Quickly the nation and its goodness zzz."),
              std::vector<std::string>{"BOS Quickly=KWAN-ADV the nation=KWAN-NOUNISH and its=KWAN "
                                       "goodness=KWAN-NOUNISH zzz=KWAN .=PEOS-PERIOD PEOS-FORCED"});
    FREHPS(seg_.dag->arena, 0, 1);
    finish();
    // a catch-all atom gives its class to every all-letter word no dictionary holds
    open_dict("eX core KWAN-TABLE dag:[ALL: KWAN-NAME]\neX core KWAN-NAME\n");
    EXPECT_EQ(
        sentences("Zork met 42 Quux"),
        std::vector<std::string>{"BOS Zork=KWAN-NAME met=KWAN-NAME 42=KWAN-NUM Quux=KWAN-NAME PEOS-FORCED"});
    FREHPS(seg_.dag->arena, 0, 1);
}

TEST_F(Sentences, MissingClassRecordStopsTheRun)
{
    finish();
    DictasmResult r = dictasm_build("eX core BOS\neX core PEOS-FORCED\n", dir_ + "/bare", "bare");
    ASSERT_TRUE(r.ok) << r.error;
    std::string p = dictasm_dict_path(dir_ + "/bare", "bare");
    std::vector<char> name(p.begin(), p.end());
    name.push_back(0);
    ASSERT_NE(dinit(name.data(), "r", 1), 0);
    try {
        sentences("zebra");
        FAIL() << "no stop";
    } catch (const SegStop& s) {
        EXPECT_EQ(s.text, "seg_GroupLoadWord>bad dict, wrd=zebra eX_'KWAN'");
    }
}

// Found by the fuzz target: a chunk that takes the last word slot leaves the end word no room.
TEST_F(Sentences, ChunkFillingTheWordTableStillGetsItsEndWord)
{
    std::vector<std::string> s = sentences(std::string(254, '*'));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(std::count(s[0].begin(), s[0].end(), ' '), 255);
    EXPECT_EQ(s[0].substr(s[0].size() - 12), " PEOS-FORCED");
}

TEST_F(Sentences, ChunkWiderThanTheWordTableStopsTheRun)
{
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "a-";
    try {
        sentences(text);
        FAIL() << "no stop";
    } catch (const SegStop& s) {
        EXPECT_EQ(s.text, "seg_GroupLoadWord> sentence word table too small");
    }
}

} // namespace
