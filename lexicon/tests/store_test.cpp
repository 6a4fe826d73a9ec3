/*
 * Tests CLexicon and the record helpers it stores words with: record parsing that keeps only whole
 * fields, the byte scrambling, edits that persist across close and reopen, one writer at a time
 * across processes, scrambled and plain files, the language check on open, the capacity-header
 * protocol of list buffers, domain and use names, field and key cursors, and attribute folding.
 * Most tests build a lexicon file from source text with the fixture's Build and open it with
 * Open(path, language, writable[, scramble hint]). Edits succeed through a writable opening and
 * are refused through a read-only one.
 */
#include <db_cxx.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "lexicon/kvlexicon.h"
#include "lexicon/lexstore.h"
#include "lexicon_fixture.h"

using namespace lex;

namespace
{

// Builds a meaning field value as the tests use it: the four bytes Int32Bytes gives for the domain
// mask, then the text and a terminating zero; Meaning(3, "shore") is 4 + 5 + 1 = 10 bytes, the
// payload counted in f2 below.
std::string Meaning(int32_t mask, const std::string& text)
{
    return Int32Bytes(mask) + text + std::string(1, '\0');
}

// A list buffer with the capacity header.
std::string ListBuffer(uint16_t capacity)
{
    // At least three bytes, so the header always fits; byte 0 is 1 and bytes 1 and 2 hold the
    // capacity low byte first, e.g. 7 gives 0x07, 0x00.
    std::string b(capacity < 3 ? 3 : capacity, '\0');
    b[0] = 1;
    b[1] = static_cast<char>(capacity & 0xff);
    b[2] = static_cast<char>(capacity >> 8);
    return b;
}
// Reads the 16-bit size, low byte first, from bytes 1 and 2, where a failed listing writes the
// size it needed.
uint16_t Needed(const std::string& b)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(b[1]) | static_cast<unsigned char>(b[2]) << 8);
}

// Source of the English test lexicon: directive lines for the language and the declared domains,
// then one field per line as word, field type, part of speech and value. "bank" has two Noun
// stems, a Verb stem with the same text as one of them, a default meaning with mask 0x3 and two
// more meanings; the list and cursor tests count on these.
const char* kEnglishSource = R"(!language 254
!domains MED;LAW
bank | ATTRIB | Noun
bank | D-MEANING | Noun | 0x3 | bank
bank | MEANING | Noun | 0 | shore
bank | MEANING | Noun | 0x80001000 | deposit
bank | STEM | Noun | bank
bank | STEM | Verb | bank
bank | STEM | Noun | banc
bank | INFLECT | Noun | banks
bank | USE | Noun | LOCATION+MONEY
run | ATTRIB | Verb
run | ALT_FORM | Verb | ran
fast | ATTRIB | Adjective+Adverb
)";

} // namespace

// SerializeRecord then ParseRecord round-trips three fields; then the record is cut at several
// lengths: a cut inside the length field fails, and every other cut yields only the fields that
// end at or before it, so a partly present field is dropped, not returned.
TEST(LexRecord, ParseKeepsOnlyWholeFields)
{
    std::vector<Field> in = {
        {kAttrib, 0, Int32Bytes(2)}, {kMeaning, 1, Meaning(3, "shore")}, {kDomains, 0, "A;B"}};
    const std::string value = SerializeRecord("bank", in);
    std::vector<Field> out;
    ASSERT_TRUE(ParseRecord(value, out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].pos, 1);
    EXPECT_EQ(out[1].bytes, Meaning(3, "shore"));

    // value cut at: length field, header end, inside field 2, inside field 3
    struct Cut {
        size_t keep;
        bool ok;
        size_t fields;
    };
    // Byte counts of the record header and of the first two serialized fields; f2 is three 4-byte
    // parts plus the 10-byte meaning.
    const size_t header = 4 + 5 + 4, f1 = 8, f2 = 4 + 4 + 4 + 10;
    // Each cut gives bytes kept, whether parsing succeeds and the fields returned; e.g. header +
    // f1 + f2 - 1 ends one byte short of field 2, so only field 1 comes back, and value.size() - 1
    // still gives two because field 3 is cut.
    const Cut cuts[] = {{3, false, 0},
                        {header, true, 0},
                        {header + f1, true, 1},
                        {header + f1 + f2 - 1, true, 1},
                        {header + f1 + f2, true, 2},
                        {value.size() - 1, true, 2}};
    for (const Cut& c : cuts) {
        EXPECT_EQ(ParseRecord(std::string_view(value).substr(0, c.keep), out), c.ok) << c.keep;
        // out is checked after a failed parse too, so the 3-byte cut must leave it empty.
        EXPECT_EQ(out.size(), c.fields) << c.keep;
    }
}

// Scramble applied twice restores every one of the 256 byte values, and exactly four values map to
// themselves.
TEST(LexRecord, ScrambleIsAnInvolutionKeepingFourBytes)
{
    int kept = 0;
    for (int b = 0; b < 256; ++b) {
        std::string s(1, static_cast<char>(b));
        Scramble(s);
        if (s[0] == static_cast<char>(b))
            ++kept;
        Scramble(s);
        EXPECT_EQ(s[0], static_cast<char>(b));
    }
    EXPECT_EQ(kept, 4);
}

// Edits made through a writable opening are read back after closing and reopening read-only; the
// read-only lexicon then rejects every kind of edit and keeps the word.
TEST_F(LexiconTest, EditsSurviveCloseAndReopen)
{
    const std::string path = Build("edit.lex", "!language 254\nseed | ATTRIB | Noun\n");
    {
        CLexicon lex;
        ASSERT_TRUE(lex.Open(path, 254, true));
        std::string attrib = Int32Bytes(kAttrVerb), use = Int32Bytes(0x40), m = Meaning(1, "fly");
        EXPECT_TRUE(lex.SetField("walk", 0, kAttrib, attrib.data(), 4));
        EXPECT_TRUE(lex.SetField("walk", kVerb, kMeaning, m.data(), static_cast<int>(m.size())));
        EXPECT_TRUE(
            lex.SetField("walk", kVerb, kMeaning, m.data(), static_cast<int>(m.size()))); // stored once
        EXPECT_TRUE(lex.SetField("walk", kVerb, kUse, use.data(), 4));
        EXPECT_TRUE(lex.SetField("seed", kNoun, kStem, "seed", 5)); // switching words writes "walk" back
        EXPECT_TRUE(lex.RemoveField("seed", 0, kAttrib, nullptr, 0));
        EXPECT_FALSE(lex.SetField("walk", 0, 17, attrib.data(), 4)); // type outside 1..16
        EXPECT_EQ(lex.DeleteWord("nothing"), DB_NOTFOUND);
    }
    CLexicon lex;
    ASSERT_TRUE(lex.Open(path, 254, false));
    struct Row {
        const char* word;
        int32_t type;
        int32_t pos;
        bool found;
        int32_t value;
    };
    // kPosAny finds a field of any part of speech, a given part only its own: walk's USE was set
    // for Verb, so the Noun row finds nothing. For the meaning the value is its first four bytes,
    // the mask 1.
    const Row rows[] = {
        {"walk", kAttrib, kPosAny, true, kAttrVerb},
        {"walk", kUse, kVerb, true, 0x40},
        {"walk", kUse, kNoun, false, 0},
        {"walk", kMeaning, kPosAny, true, 1},
        {"seed", kAttrib, kPosAny, false, 0},
        {"gone", kAttrib, kPosAny, false, 0},
    };
    for (const Row& r : rows) {
        // -1 shows whether the call wrote; rows that find nothing expect 0, so a miss must set the
        // output to 0.
        int32_t v = -1;
        EXPECT_EQ(lex.GetExAttributes(r.word, r.type, &v, r.pos), r.found) << r.word << " " << r.type;
        EXPECT_EQ(v, r.value) << r.word << " " << r.type;
    }
    // Counts meaning fields of the reloaded word: the second identical SetField must not have
    // added one.
    size_t meanings = 0;
    ASSERT_TRUE(lex.Load("walk"));
    for (const Field& f : lex.CurrentFields())
        meanings += f.type == kMeaning;
    EXPECT_EQ(meanings, 1u);
    // "seed" lost its only ATTRIB field above yet still exists, through the stem added to it.
    EXPECT_TRUE(lex.Exists("seed"));

    // A read-only lexicon refuses edits instead of losing them.
    std::string attrib = Int32Bytes(kAttrNoun);
    EXPECT_FALSE(lex.SetField("walk", 0, kAttrib, attrib.data(), 4));
    EXPECT_FALSE(lex.RemoveField("walk", kVerb, kUse, nullptr, 0));
    // DeleteWord returns a database code; through a read-only opening it is nonzero and the word
    // stays.
    EXPECT_NE(lex.DeleteWord("walk"), 0);
    EXPECT_TRUE(lex.Exists("walk"));
}

// Two processes adding words to one lexicon: while one has it open for writing, another
// writable opening fails and changes nothing; once the first closes, the second gets in, and
// every word of both is kept.
TEST_F(LexiconTest, OneWriterAtATimeKeepsEveryWord)
{
    const std::string path = Build("shared.lex", "!language 254\nseed | ATTRIB | Noun\n");
    const int kWords = 2000;
    auto add = [&](CLexicon& lex, const std::string& prefix) {
        std::string attrib = Int32Bytes(kAttrNoun);
        for (int i = 0; i < kWords; ++i)
            if (!lex.SetField(prefix + std::to_string(i), 0, kAttrib, attrib.data(), 4))
                return false;
        return true;
    };
    // The child writes its result to ready once it holds the lexicon open with all its words
    // added; it then waits on gate, so the parent's openings below happen while the child's writer
    // is still open.
    int ready[2], gate[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(gate), 0);
    pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        ::close(ready[0]);
        ::close(gate[1]);
        bool ok;
        {
            CLexicon lex;
            ok = lex.Open(path, 254, true) && add(lex, "first");
            // '1' only when both the open and all kWords additions succeeded.
            char c = ok ? '1' : '0';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(gate[0], &c, 1); // held open until the test lets go
        }
        ::_exit(ok ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(gate[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(c, '1');
    {
        CLexicon second;
        EXPECT_FALSE(second.Open(path, 254, true)) << "a second writer while the first is open";
        CLexicon reader;
        EXPECT_TRUE(reader.Open(path, 254, false)) << "readers are not kept out";
    }
    ::close(gate[1]);
    int status = -1;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    {
        // With the first writer closed, a writable opening now succeeds and adds its own 2000
        // words.
        CLexicon second;
        ASSERT_TRUE(second.Open(path, 254, true));
        EXPECT_TRUE(add(second, "second"));
    }
    CLexicon lex;
    ASSERT_TRUE(lex.Open(path, 254, false));
    int missing = 0;
    // All 4000 words and the seed word must be present: neither writer lost the other's words.
    for (const char* prefix : {"first", "second"})
        for (int i = 0; i < kWords; ++i)
            missing += !lex.Exists(prefix + std::to_string(i));
    EXPECT_EQ(missing, 0);
    EXPECT_TRUE(lex.Exists("seed"));
}

// The same source built plain and with the !scrambled directive opens under either scramble hint
// and reports its scrambling and its language 254; language 255 is passed and opens both, as it
// opens the language-1 file in the next test.
TEST_F(LexiconTest, ScrambledAndPlainFilesOpenAlike)
{
    const std::string body = "ali | ATTRIB | Noun\nali | STEM | Noun | al\n";
    struct Case {
        const char* name;
        std::string source;
        bool scrambled;
    };
    const Case cases[] = {{"plain.lex", "!language 254\n" + body, false},
                          {"scrambled.lex", "!language 254\n!scrambled\n" + body, true}};
    for (const Case& c : cases) {
        const std::string path = Build(c.name, c.source);
        for (bool hint : {false, true}) { // the wrong hint is retried inverted
            CLexicon lex;
            ASSERT_TRUE(lex.Open(path, 255, false, hint)) << c.name;
            EXPECT_EQ(lex.IsScrambled(), c.scrambled) << c.name;
            EXPECT_EQ(lex.GetLanguage(), 254);
            EXPECT_TRUE(lex.Exists("ali")) << c.name;
            // The raw key is findable only in the plain file.
            Dbt key(const_cast<char*>("ali"), 3), data;
            // DB_DBT_MALLOC makes Berkeley DB allocate the returned data, which the caller frees
            // when the get succeeds.
            data.set_flags(DB_DBT_MALLOC);
            int rc = lex.Database()->get(nullptr, &key, &data, 0);
            if (rc == 0)
                free(data.get_data());
            EXPECT_EQ(rc == 0, !c.scrambled) << c.name;
        }
    }
}

// 255 and the file's own language 1 open it, 41 does not. After the Language field is removed, 41
// opens and GetLanguage reports -1. A missing file fails to open and leaves the object closed.
TEST_F(LexiconTest, OpenChecksTheLanguage)
{
    const std::string path = Build("arabic.lex", "!language 1\n");
    struct Case {
        int language;
        bool opens;
    };
    for (Case c : {Case{255, true}, Case{1, true}, Case{41, false}}) {
        CLexicon lex;
        EXPECT_EQ(lex.Open(path, c.language, false), c.opens) << c.language;
    }
    { // without a Language field any language is accepted
        CLexicon lex;
        ASSERT_TRUE(lex.Open(path, 1, true));
        // kInfoKey is the key that holds the lexicon's own fields, such as its Language.
        ASSERT_TRUE(lex.RemoveField(kInfoKey, kPosAny, kLanguage, nullptr, 0));
    }
    CLexicon lex;
    EXPECT_TRUE(lex.Open(path, 41, false));
    EXPECT_EQ(lex.GetLanguage(), -1);
    EXPECT_FALSE(lex.Open(dir_ + "/missing.lex", 255, false));
    EXPECT_FALSE(lex.IsOpen());
}

// When the text does not fit, List and GetMeanings return false, leave byte 0 at 1 and write the
// needed size into bytes 1 and 2, so a second call with that capacity succeeds.
TEST_F(LexiconTest, ListBufferCapacityProtocol)
{
    CLexicon lex;
    ASSERT_TRUE(lex.Open(Build("en.lex", kEnglishSource), 254, false));

    // "bank" twice (Noun and Verb) is listed once.
    std::string b = ListBuffer(64);
    ASSERT_TRUE(lex.List("bank", kPosAny, kStem, b.data(), ';', false));
    EXPECT_STREQ(b.c_str(), "bank;banc");

    b = ListBuffer(7); // "bank" fits, "banc" does not: 4 + 1 + 4 + 1 > 7
    EXPECT_FALSE(lex.List("bank", kPosAny, kStem, b.data(), ';', false));
    EXPECT_EQ(b[0], 1);
    const uint16_t needed = Needed(b);
    // 10 is "bank;banc" with its terminating zero.
    EXPECT_EQ(needed, 10);
    b = ListBuffer(needed);
    EXPECT_TRUE(lex.List("bank", kPosAny, kStem, b.data(), ';', false));
    EXPECT_STREQ(b.c_str(), "bank;banc");

    struct Case {
        const char* what;
        int32_t pos;
        bool defaultOnly;
        bool masks;
        bool ok;
        const char* text;
    };
    // The default meaning is the D-MEANING "bank"; kNoun lists it first, then the other meanings
    // in source order; masks follow each text in hex; verbs have no default meaning, so that call
    // fails.
    const Case cases[] = {
        {"default only", kPosAny, true, false, true, "bank"},
        {"all", kNoun, false, false, true, "bank,shore,deposit"},
        {"with masks", kPosAny, false, true, true, "bank,0x3,shore,0x0,deposit,0x80001000"},
        {"no default meaning for verbs", kVerb, false, false, false, ""},
    };
    for (const Case& c : cases) {
        b = ListBuffer(200);
        EXPECT_EQ(lex.GetMeanings("bank", c.pos, b.data(), ',', c.defaultOnly, c.masks), c.ok) << c.what;
        if (c.ok) {
            EXPECT_STREQ(b.c_str(), c.text) << c.what;
        }
    }
    b = ListBuffer(64);
    // 0x2 selects only "bank", whose mask 0x3 includes that bit.
    EXPECT_TRUE(lex.GetMeanings4Domain("bank", kPosAny, b.data(), ';', 0x2));
    EXPECT_STREQ(b.c_str(), "bank");
    b = ListBuffer(64);
    // 0x80001000 selects only "deposit", whose mask equals it; shore's mask 0 matches neither
    // domain.
    EXPECT_TRUE(lex.GetMeanings4Domain("bank", kPosAny, b.data(), ';', static_cast<int32_t>(0x80001000)));
    EXPECT_STREQ(b.c_str(), "deposit");

    b = ListBuffer(64);
    EXPECT_TRUE(lex.List("bank", kPosAny, kInflect, b.data(), ';', false));
    EXPECT_STREQ(b.c_str(), "banks");
    b = ListBuffer(64);
    EXPECT_TRUE(lex.List("run", kVerb, kAltForm, b.data(), ';', false));
    EXPECT_STREQ(b.c_str(), "ran");

    // Without the header the buffer is taken to hold 1,024 bytes, never more.
    std::string big(2000, 'x');
    std::string plain(1100, '\x7f');
    {
        CLexicon w;
        ASSERT_TRUE(w.Open(dir_ + "/en.lex", 254, true));
        // Two 600-byte stems with their zeros make a list of 1,202 bytes, more than 1,024.
        std::string a = big.substr(0, 600) + '\0', c = std::string(600, 'y') + '\0';
        w.SetField("long", kNoun, kStem, a.data(), static_cast<int>(a.size()));
        w.SetField("long", kNoun, kStem, c.data(), static_cast<int>(c.size()));
    }
    ASSERT_TRUE(lex.Open(dir_ + "/en.lex", 254, false));
    // plain starts with 0x7f, not 1, so it has no header; the call fails, writes the header with
    // the needed 1,202, and leaves every byte from 1,024 on untouched, as the 0x7f tail shows.
    EXPECT_FALSE(lex.List("long", kPosAny, kStem, plain.data(), ';', false));
    EXPECT_EQ(plain[0], 1);
    EXPECT_EQ(Needed(plain), 600 + 1 + 600 + 1);
    EXPECT_EQ(plain.substr(1024), std::string(1100 - 1024, '\x7f'));

    int32_t domains = 0;
    EXPECT_TRUE(lex.GetDomains("bank", kNoun, &domains));
    // 0x80001003 is the OR of bank's meaning masks 0x3, 0 and 0x80001000.
    EXPECT_EQ(static_cast<uint32_t>(domains), 0x80001003u);
    int32_t uses = 0;
    EXPECT_TRUE(lex.GetUses("bank", kNoun, &uses));
    // The USE value LOCATION+MONEY is stored as the OR of both names' masks.
    EXPECT_EQ(uses, CLexicon::CheckUse("LOCATION") | CLexicon::CheckUse("MONEY"));
}

// Built-in domain names map to fixed ids, and the source-declared MED and LAW to 0x80001000 and
// 0x80002000. Lookups are case-sensitive and unknown names give -1. GetDomainName fails for ids
// not in use. CheckUse maps several names to one mask and gives 0 for unknown or lower-case names.
TEST_F(LexiconTest, DomainsAndCategories)
{
    CLexicon lex;
    ASSERT_TRUE(lex.Open(Build("en.lex", kEnglishSource), 254, false));
    struct IdCase {
        const char* name;
        int id;
    };
    for (IdCase c :
         {IdCase{"GENERAL", 0}, IdCase{"AVA", 1}, IdCase{"CHEM", 10}, IdCase{"MED", int(0x80001000)},
          IdCase{"LAW", int(0x80002000)}, IdCase{"BU", -1}, IdCase{"med", -1}})
        EXPECT_EQ(lex.GetDomainId(c.name), c.id) << c.name;
    struct NameCase {
        int id;
        const char* name;
    };
    for (NameCase c : {NameCase{2, "BUS"}, NameCase{int(0x80002000), "LAW"}, NameCase{11, nullptr},
                       NameCase{int(0x80003000), nullptr}, NameCase{int(0x80000000), nullptr}}) {
        std::string name;
        EXPECT_EQ(lex.GetDomainName(c.id, name), c.name != nullptr) << c.id;
        if (c.name) {
            EXPECT_EQ(name, c.name);
        }
    }
    struct UseCase {
        const char* name;
        int32_t mask;
    };
    for (UseCase c :
         {UseCase{"BODYPART", 0x1}, UseCase{"GROUP", 0x400000}, UseCase{"DATE_TIME", 0x200000},
          UseCase{"CITY", 0x100000}, UseCase{"CHINESEGREEKLANG", 0x80000}, UseCase{"TODAY", 0x200000},
          UseCase{"POLICE", 0x400000}, UseCase{"color", 0}, UseCase{"NOPE", 0}})
        EXPECT_EQ(CLexicon::CheckUse(c.name), c.mask) << c.name;
}

TEST_F(LexiconTest, FieldAndKeyCursors)
{
    CLexicon lex;
    const std::string path = Build("en.lex", kEnglishSource);
    ASSERT_TRUE(lex.Open(path, 254, true));

    char buf[64];
    int len = sizeof buf;
    // FirstField copies the first matching field into buf and sets len to its size; a meaning is 4
    // mask bytes, the text and a zero, so the text is len - 5 bytes from offset 4.
    LexFieldCursor* c = lex.FirstField("bank", kNoun, kMeaning, buf, &len);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(buf + 4, static_cast<size_t>(len) - 5), "shore");
    len = 2; // too small: nothing copied, the length is told
    EXPECT_TRUE(lex.NextField(&c, buf, &len));
    // 4 + 8 is the mask and "deposit" with its zero.
    EXPECT_EQ(len, 4 + 8);
    EXPECT_FALSE(lex.NextField(&c, buf, &len));
    // After the last field NextField returns false and sets the cursor to null.
    EXPECT_EQ(c, nullptr);

    // Removing the field a cursor stands on moves it back; changing word drops it.
    len = sizeof buf;
    c = lex.FirstField("bank", kPosAny, kStem, buf, &len);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(lex.RemoveField("bank", kNoun, kStem, "bank", 5));
    len = sizeof buf;
    ASSERT_TRUE(lex.NextField(&c, buf, &len));
    EXPECT_STREQ(buf, "bank"); // the Verb stem, next after the removed one
    EXPECT_TRUE(lex.Exists("run"));
    EXPECT_FALSE(lex.NextField(&c, buf, &len));
    EXPECT_EQ(c, nullptr);

    // Keys in btree order; each becomes the current word.
    std::vector<std::string> keys;
    char word[KVLX_WORD_SIZE];
    // DB_FIRST then DB_NEXT walk every key, the info key and the "S\x13" stem key of "bank" among
    // the words, ordered by bytes: '$' before 'S' before lower case.
    for (char* w = lex.WordAt(DB_FIRST, word); w; w = lex.WordAt(DB_NEXT, word))
        keys.push_back(w);
    const std::vector<std::string> expected = {"$lexinfo$", std::string("S\x13") + "bank", "bank", "fast",
                                               "run"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(lex.WordAt(DB_SET, word), nullptr); // operations that need a key are refused

    // FindWord returns the first key at or after the given text; past the last key it returns
    // null.
    EXPECT_STREQ(lex.FindWord("c", word), "fast");
    EXPECT_EQ(lex.FindWord("zzz", word), nullptr);

    // Deleting a word deletes its stem key too.
    EXPECT_EQ(lex.DeleteWord("bank"), 0);
    EXPECT_FALSE(lex.Exists("bank"));
    EXPECT_FALSE(lex.Exists(std::string("S\x13") + "bank"));
    // A second delete finds no key and returns DB_NOTFOUND.
    EXPECT_EQ(lex.DeleteWord("bank"), DB_NOTFOUND);
}

// A word whose attribute bits come only from INHERIT_ATTR still reports them; words without
// attributes return false and set 0.
TEST_F(LexiconTest, AttributesFoldInheritedBits)
{
    CLexicon lex;
    ASSERT_TRUE(lex.Open(Build("ar.lex", kArabicSource), 1, false));
    struct Case {
        std::string word;
        bool found;
        int32_t value;
    };
    const Case cases[] = {{A("كتاب"), true, kAttrNoun},
                          {A("جميل"), true, kAttrAdjective},
                          {A("بيت"), true, kAttrNoun} /* INHERIT_ATTR only */,
                          {A("كلمة"), false, 0},
                          {A("غير"), false, 0}};
    for (const Case& c : cases) {
        int32_t v = -1;
        EXPECT_EQ(lex.GetAttributes(c.word, &v), c.found);
        EXPECT_EQ(v, c.value);
    }
    EXPECT_EQ(lex.GetVersion(), 1 << 16);
    EXPECT_EQ(lex.GetTLanguage(), 9);
}
