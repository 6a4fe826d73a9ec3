/*
 * Tests the text-table builder. A malformed table fails with an error that names its line, domain
 * names are stored in the table's code page, the demo tables build and give the expected attribute
 * bits, and a table dumped from a built lexicon builds again into the same records. Each test
 * builds through the fixture's Build into its private folder and then opens the result with
 * CLexicon.
 */
#include <fstream>
#include <sstream>

#include "lexicon/kvlexicon.h"
#include "lexicon/lexstore.h"
#include "lexicon_fixture.h"

using namespace lex;

TEST_F(LexiconTest, TextTableFaultsNameTheLine)
{
    struct Case {
        const char* source;
        const char* error;
    };
    const Case cases[] = {
        {"kitab | ATTRIB | Noun\n", "line 1: !language must come first"},
        {"!language 1\n!colour red\n", "line 2: unknown setting 'colour'"},
        {"!language 1\n\nw | COLOUR | 1\n", "line 3: unknown field 'COLOUR'"},
        {"!language 1\nw | MEANING | Thing | 0 | x\n", "line 2: bad part of speech 'Thing'"},
        {"!language 1\nw | ATTRIB | Nown\n", "line 2: expected attribute bits"},
        {"!language 1\nw | MEANING | Noun | x\n", "line 2: expected domain mask | text"},
        {"!language 1\nی | ATTRIB | Noun\n", "line 2: bad word"}, // Farsi yeh: not in code page 1256
        {"!language 1\nw | ATTRIB | Noun\n!version 1.0\n", "line 3: settings come before the words"},
        {"!language 1\n!version 1\n", "line 2: version is major.minor"},
        {"!language 254\n!codepage 9\n!domains LAW\nw | ATTRIB | Noun\n", "line 2: unknown code page 9"},
        {"!language 254\n!codepage 1252\n!domains قانون\nw | ATTRIB | Noun\n",
         "line 3: the domain names cannot be written in code page 1252"},
        {"!language 254\n!domains LAW\\x00MED\nw | ATTRIB | Noun\n",
         "line 2: a domain name cannot hold a NUL byte"},
        {"!language 254\n!domains قانون\n", "line 2: the domain names cannot be written in code page 1252"},
    };
    // Every case writes to the same bad.lex, so a failing build must return false whatever is left
    // at that path, and must set the error text.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(BuildLexiconFromText(c.source, dir_ + "/bad.lex", &error)) << c.source;
        EXPECT_EQ(error, c.error) << c.source;
    }
}

// The name is read back through GetDomainName under one fixed domain mask. It is then turned into
// UTF-8 from the code page the test expects for that language, so a name stored in the wrong code
// page fails the comparison.
TEST_F(LexiconTest, DomainNamesAreStoredInTheTablesCodePage)
{
    struct Case {
        const char* settings;
        const char* domain;
        const char* name; // UTF-8
    };
    const Case cases[] = {
        {"!language 254\n!codepage 1252\n", "LAW", "LAW"},
        {"!language 254\n", "MÉD", "MÉD"},
        {"!language 32\n", "قانون", "قانون"},
        {"!language 32\n!codepage 1256\n", "LAW", "LAW"},
    };
    for (const Case& c : cases) {
        const std::string path =
            Build("d.lex", std::string(c.settings) + "!domains " + c.domain + "\nw | ATTRIB | Noun\n");
        CLexicon lex;
        ASSERT_TRUE(lex.Open(path, 255, false)) << c.settings;
        std::string name;
        EXPECT_TRUE(lex.GetDomainName(int(0x80001000), name)) << c.settings;
        // The code page comes from the language, not from !codepage. The second case has no
        // !codepage line, yet its name is decoded as 1252, so language 254 is expected to default
        // to 1252. "!language 32" with or without "!codepage 1256" is decoded as 1256.
        const unsigned cp = std::string(c.settings).find("254") != std::string::npos ? 1252 : 1256;
        EXPECT_EQ(plat::utf16_to_utf8(plat::to_utf16(cp, name)), c.name) << c.settings;
    }
}

TEST_F(LexiconTest, DemoDataBuilds)
{
    struct Case {
        const char* file;
        int language;
        const char* word;
        int32_t attrib;
    };
    // کي is both the genitive postposition and a perfective of کرنا: one key, both bits.
    const Case cases[] = {{"urdu-english.txt", 32, "لڑکا", kAttrNoun},
                          {"urdu-english.txt", 32, "کھانا", kAttrNoun | kAttrVerb},
                          {"urdu-english.txt", 32, "کي", kAttrVerb | kAttrOther},
                          {"urdu-english.txt", 32, "لڑکوں", kAttrNoun},
                          {"arabic-english.txt", 1, "مستشفى", kAttrNoun},
                          {"arabic-english.txt", 1, "سريعا", kAttrAdverb}};
    for (const Case& c : cases) {
        std::ifstream in(std::string(KV_DATA_DIR) + "/lexicon/" + c.file);
        ASSERT_TRUE(in) << c.file;
        std::stringstream text;
        text << in.rdbuf();
        CLexicon lex;
        ASSERT_TRUE(lex.Open(Build(c.file + std::string(".lex"), text.str()), c.language, false));
        int32_t v = 0;
        // A() converts the UTF-8 word to code page 1256, for the Urdu cases as well as the Arabic
        // ones.
        EXPECT_TRUE(lex.GetAttributes(A(c.word), &v)) << c.word;
        EXPECT_EQ(v, c.attrib) << c.word;
    }
}

TEST_F(LexiconTest, TableDumpBuildsTheSameRecords)
{
    // This second source tests the escapes: an escaped bar inside the word, a hex byte and an
    // escaped backslash in the value, plus the !scrambled setting, which is checked to survive the
    // round trip.
    const std::string odd = "!language 254\n!scrambled\nbar\\|x | ALT_FORM | 9 | a\\x81b\\\\c\n";
    for (const std::string& source : {std::string(kArabicSource), odd}) {
        CLexicon first, second;
        ASSERT_TRUE(first.Open(Build("first.lex", source), 255, false));
        const std::string table = LexiconAsText(first);
        ASSERT_TRUE(second.Open(Build("second.lex", table), 255, false)) << table;
        EXPECT_EQ(LexiconAsText(second), table);
        EXPECT_EQ(second.IsScrambled(), first.IsScrambled());
        char a[KVLX_WORD_SIZE], b[KVLX_WORD_SIZE];
        // Both lexicons are walked in step with the same cursor calls. The loop stops as soon as
        // either walk returns null, and each record's fields are compared in serialized form.
        char* ka = first.WordAt(7, a);
        char* kb = second.WordAt(7, b);
        for (; ka && kb; ka = first.WordAt(16, a), kb = second.WordAt(16, b)) {
            ASSERT_STREQ(ka, kb);
            EXPECT_EQ(SerializeRecord("", first.CurrentFields()), SerializeRecord("", second.CurrentFields()))
                << ka;
        }
        // Only when both pointers are null here did the two walks end after the same number of
        // words.
        EXPECT_EQ(ka, kb);
    }
}
