/*
 * Checks that DumpRecord, which writes into a caller's fixed buffer, and PrintRecord, which writes
 * to a FILE, render a lexicon record exactly as golden text. The first test builds a lexicon from
 * source text through the fixture's Build, opens it and compares the word record, the info record
 * under kInfoKey and the stem record from StemKey. It also covers buffers that are too small and
 * words that are missing. The second test writes a record straight into the underlying database so
 * that field types no source line produces reach the dumper.
 */
#include <db_cxx.h>

#include <cstdio>
#include <cstring>

#include "lexicon/lexdump.h"
#include "lexicon_fixture.h"

using namespace lex;

namespace
{

// Source text: the header directives come back in the info record, and each line "word | FIELD |
// ..." adds one field to the word's record.
const char* kSource = R"(!language 1
!tlanguage 0x0C01
!version 2.3
!domains MED;LAW
bank | ATTRIB | Noun+Verb+StartsIdiom
bank | D-MEANING | Noun | 0x3 | bank
bank | MEANING | Noun | 0 | shore
bank | MEANING | Verb | 0x80003000 | deposit
bank | MEANING | Other | 0x80 | ledger
bank | USE | Noun | BODYPART+COLOR+GROUP
bank | STEM | Any | bank
bank | INFLECT | Noun | banks
bank | POS_ATTR | Noun | 0x0D
bank | MORPHINFO | Adverb | 0x1F
bank | ALT_FORM | Adjective | bnk
bank | INFLPARA | 7 | 12
bank | INHERIT_ATTR | Noun | Adverb
bank | ADVPOS_ATTR | 5
)";

// Each field name is padded to a common column, and attribute-like fields print their value as
// eight hex digits, with a continuation line naming the bits set.
const char* kGolden = "bank >\n"
                      "\tATTRIB       : (0x00004006)\n\t                Noun  Verb  Starts Idiom\n"
                      "\tD-MEANING    : Noun - bank Domain(Aviation, Business)\n"
                      "\tMEANING      : Noun - shore\n"
                      "\tMEANING      : Verb - deposit Domain(Other: 0,1)\n"
                      "\tMEANING      : Other - ledger Domain()\n"
                      "\tUSE          : Noun - (0x00400005)\n\t                BODYPART, COLOR, GROUP\n"
                      "\tSTEM         : Any - bank\n"
                      "\tPOS_ATTR     : Noun - (0x0000000d)\n\t                Hewman Female HE\n"
                      "\tMORPHINFO    : Adverb - 0x1F\n"
                      "\tALT_FORM     : Adjective - bnk\n"
                      "\tINFLPARA     : Invalid 12\n"
                      "\tINHERIT_ATTR :  (0x00000010)\n\t                Adverb\n"
                      "\tADVPOS_ATTR  :  0x00000005\n";

const char* kInfoGolden = "$lexinfo$ >\n"
                          "\tLanguage : Arabic\n"
                          "\tVersion  : 2.3\n"
                          "\tTLanguage: Arabic - Egypt\n"
                          "\tDomians:   MED;LAW\n";

// Routes PrintRecord into a growing memory buffer so its output can be compared as a string;
// returns "" and sets ok false when nothing was printed.
std::string Print(CLexicon& lex, const std::string& word, bool* ok)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    *ok = PrintRecord(lex, f, word);
    // The buffer and size filled in by open_memstream are only final after the stream is closed,
    // so the string is built after fclose.
    std::fclose(f);
    std::string out(text, size);
    // The memstream buffer belongs to the caller and is released with free.
    free(text);
    return out;
}

} // namespace

TEST_F(LexiconTest, DumpMatchesGolden)
{
    CLexicon lex;
    ASSERT_TRUE(lex.Open(Build("dump.lex", kSource), 1, false));
    char buf[4096];
    // The C++ DumpRecord reports success as true, whereas the exported wrapper tested elsewhere
    // returns 0.
    ASSERT_TRUE(DumpRecord(lex, buf, sizeof buf, "bank"));
    EXPECT_EQ(std::string(buf), kGolden);
    bool ok = false;
    EXPECT_EQ(Print(lex, "bank", &ok), kGolden);
    EXPECT_TRUE(ok);
    ASSERT_TRUE(DumpRecord(lex, buf, sizeof buf, kInfoKey));
    EXPECT_EQ(std::string(buf), kInfoGolden);

    // The stem key: two header forms.
    const std::string stem = StemKey("bank");
    ASSERT_TRUE(DumpRecord(lex, buf, sizeof buf, stem));
    EXPECT_EQ(std::string(buf), "bank(Stem) >\n\tINFLECT  : Noun - banks\n");
    EXPECT_EQ(Print(lex, stem, &ok), "bank (Stem) >\n\tINFLECT  : Noun - banks\n");

    // Too small: false, with what fitted left in the buffer.
    const size_t full = std::strlen(kGolden);
    // strlen(kGolden) leaves no byte for the terminating NUL, so a buffer of exactly that size
    // fails while one byte more succeeds.
    EXPECT_FALSE(DumpRecord(lex, buf, static_cast<int>(full), "bank"));
    EXPECT_TRUE(DumpRecord(lex, buf, static_cast<int>(full + 1), "bank"));
    // With 20 bytes only the 7-byte header "bank >\n" fits; the 29-character ATTRIB line does not,
    // so the buffer keeps just the header.
    EXPECT_FALSE(DumpRecord(lex, buf, 20, "bank"));
    EXPECT_STREQ(buf, "bank >\n");

    // A sentinel byte shows that a lookup which fails leaves the buffer untouched.
    buf[0] = 'x';
    EXPECT_FALSE(DumpRecord(lex, buf, sizeof buf, "missing"));
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(Print(lex, "missing", &ok), "");
    EXPECT_FALSE(ok);
}

TEST_F(LexiconTest, DumpMarksUnknownFieldTypes)
{
    // The source holds only a header, so the "odd" record exists only as the raw write below.
    const std::string path = Build("raw.lex", "!language 254\n");
    {
        CLexicon lex;
        ASSERT_TRUE(lex.Open(path, 254, true));
        // Field types 0 and 17 are ones the dumper does not know; each becomes an "INVALID!" line
        // without a tab, while the ATTRIB field after them still renders normally.
        std::vector<Field> fields = {{0, 0, "zero"}, {17, 0, "high"}, {kAttrib, 0, Int32Bytes(0x20)}};
        std::string value = SerializeRecord("odd", fields);
        // The key is the three bytes of "odd" with no terminator, and the later DumpRecord lookup
        // of "odd" finds it under that key.
        Dbt key(const_cast<char*>("odd"), 3), data(value.data(), static_cast<u_int32_t>(value.size()));
        ASSERT_EQ(lex.Database()->put(nullptr, &key, &data, 0), 0);
    }
    CLexicon lex;
    ASSERT_TRUE(lex.Open(path, 254, false));
    char buf[512];
    ASSERT_TRUE(DumpRecord(lex, buf, sizeof buf, "odd"));
    EXPECT_EQ(std::string(buf),
              "odd >\nINVALID!\nINVALID!\n\tATTRIB       : (0x00000020)\n\t                Other\n");
}
