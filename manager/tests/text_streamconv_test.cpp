#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>

#include <string>

#include "lexicon/kvlexicon.h"
#include "lexicon/lexsource.h"
#include "manager/romanize/romanize.h"
#include "manager/text/streamconv.h"
#include "text_fixture.h"

using namespace kvtext;

namespace
{

constexpr uint32_t Pair(unsigned source, unsigned target)
{
    return (source << 16) | target;
}

// Writes input through the converter in blocks of `block` bytes, offering again what a call did
// not consume, then makes the final call.
std::string WriteThrough(CTStreamConverter& c, const std::string& input, size_t block)
{
    char* mem = nullptr;
    size_t memSize = 0;
    FILE* f = open_memstream(&mem, &memSize);
    c.file = f;
    std::string pending;
    size_t at = 0;
    while (at < input.size() || !pending.empty()) {
        std::string b = pending + input.substr(at, block);
        at = std::min(input.size(), at + block);
        long done = -1;
        EXPECT_EQ(c.Convert(b.data(), long(b.size()), &done), 0);
        pending = b.substr(size_t(done));
        if (at >= input.size() && done == 0)
            break;
    }
    long done = 0;
    c.Convert(nullptr, 0, &done);
    std::fclose(f);
    std::string out(mem, memSize);
    free(mem);
    return out;
}

std::string ReadThrough(CTStreamConverter& c, const std::string& input, long capacity)
{
    FILE* f = fmemopen(const_cast<char*>(input.data()), input.size(), "rb");
    c.file = f;
    std::string out;
    std::string buf(size_t(capacity), '\0');
    for (int guard = 0; guard < 100000; ++guard) {
        long done = -1;
        c.Convert(buf.data(), capacity, &done);
        EXPECT_LE(done, capacity);
        if (done <= 0)
            break;
        out.append(buf.data(), size_t(done));
    }
    c.Convert(nullptr, 0, nullptr);
    std::fclose(f);
    return out;
}

// The lexicon library loaded by path, opened on one fixture file.
class SoLexicon : public TextLexicon
{
  public:
    SoLexicon(void* so, std::string path) : path_(std::move(path))
    {
        create_ = reinterpret_cast<decltype(create_)>(dlsym(so, "kvlx_CreateInstance"));
        release_ = reinterpret_cast<decltype(release_)>(dlsym(so, "kvlx_ReleaseInstance"));
        open_ = reinterpret_cast<decltype(open_)>(dlsym(so, "kvlx_Open"));
        init_ = reinterpret_cast<decltype(init_)>(dlsym(so, "kvps_Initialize"));
        normalize_ = reinterpret_cast<decltype(normalize_)>(dlsym(so, "kvps_Normalize"));
    }
    bool Open(int language) override
    {
        h_ = create_();
        return open_(h_, path_.c_str(), language, 0) == 0 && init_(h_, language, nullptr, 1) == 0;
    }
    int Normalize(char* word) override
    {
        int r = normalize_(h_, word);
        ++calls;
        return r == 2 ? 2 : 0;
    }
    void Close() override
    {
        if (h_ > 0)
            release_(h_);
        h_ = 0;
    }
    ~SoLexicon() override { Close(); }
    static inline int calls = 0;

  private:
    std::string path_;
    LexHandle h_ = 0;
    LexHandle (*create_)();
    int (*release_)(LexHandle);
    int (*open_)(LexHandle, const char*, int, int);
    int (*init_)(LexHandle, int, const char*, int);
    int (*normalize_)(LexHandle, char*);
};

// Romanises every Arabic-script word as "r" plus its length in units; leaves others alone.
class FakeRomanizer : public TextRomanizer
{
  public:
    explicit FakeRomanizer(size_t extra = 0) : extra_(extra) {}
    bool IsLoaded() const override { return true; }
    bool RomanizeA(int, const char* text, char* out, size_t cap) override
    {
        std::string s = text;
        bool arabic = !s.empty() && static_cast<unsigned char>(s[0]) >= 0xC1;
        std::string r = arabic ? "r" + std::to_string(s.size()) + std::string(extra_, 'z') : s;
        std::snprintf(out, cap, "%s", r.c_str());
        return true;
    }
    bool RomanizeW(int, const char16_t* text, char16_t* out, size_t cap) override
    {
        std::u16string s = text;
        bool arabic = !s.empty() && s[0] >= 0x0600 && s[0] <= 0x06FF;
        std::u16string r = arabic ? u"r" + plat::utf8_to_utf16(std::to_string(s.size())) : s;
        size_t n = std::min(r.size(), cap - 1);
        std::copy(r.begin(), r.begin() + long(n), out);
        out[n] = 0;
        return true;
    }

  private:
    size_t extra_;
};

} // namespace

class StreamConverterTest : public TextTest
{
};

TEST_F(StreamConverterTest, ArabicInputForTheEngine)
{
    // Diacritics and tatweel go, a period gets two spaces, a "$$" span passes as it is.
    std::string input = "\xEF\xBB\xBF"
                        "كَتَبَ الوَلَـدُ. ذهب $$<tm 1>$$ إلى 3.5 البيت";
    std::string want = Cp1256("كتب الولد.  ذهب $$<tm 1>$$ إلى 3.5 البيت");
    for (size_t block : {size_t(1), size_t(7), size_t(4096)}) {
        CTStreamConverter c;
        c.flags = CTStreamConverter::ConvWrite | CTStreamConverter::ConvSentences;
        c.pairId = Pair(1, 9);
        ASSERT_TRUE(c.Open("windows-1256", "utf-8"));
        EXPECT_EQ(Hex(WriteThrough(c, input, block)), Hex(want)) << block;
    }
}

// Urdu text, as UTF-8 and as UTF-16, reaches the engine's page as `want` whatever the block
// boundaries; the full stop ends a sentence and gets no second space.
void ExpectUrduReachesTheEngineAs(const std::string& want, const std::string& utf8,
                                  const std::u16string& wide)
{
    const std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    struct Case {
        const char* source;
        const std::string& input;
    } cases[] = {{"utf-8", utf8}, {"utf-16le", utf16}};
    for (const Case& k : cases)
        for (size_t block : {size_t(1), size_t(3), size_t(4096)}) {
            CTStreamConverter c;
            c.flags = CTStreamConverter::ConvWrite | CTStreamConverter::ConvSentences;
            c.pairId = Pair(32, 9);
            ASSERT_TRUE(c.Open("WINDOWS-1256", k.source));
            EXPECT_EQ(Hex(WriteThrough(c, k.input, block)), Hex(want)) << k.source << " " << block;
        }
}

// Urdu letters windows-1256 lacks reach the engine as the dictionaries have them (ی as ي, ۔ as
// a period), whatever the block boundaries and even as the text's last character.
TEST_F(StreamConverterTest, UrduLettersThePageLacksAreFitted)
{
    const std::string want = Cp1256("\u064Aہ کتاب ہے. وہ ي\u06C1.");
    const std::string utf8 = "یہ کتاب ہے۔ وہ یۂ۔";
    ExpectUrduReachesTheEngineAs(want, utf8, u"\uFEFFیہ کتاب ہے۔ وہ یۂ۔");
    // A page without stand-ins writes the character as '?': its bytes would be other letters there.
    CTStreamConverter c;
    c.flags = CTStreamConverter::ConvWrite;
    ASSERT_TRUE(c.Open("windows-1252", "utf-8"));
    EXPECT_EQ(Hex(WriteThrough(c, "\u06CC bcdef", 4096)), Hex("? bcdef"));
    EXPECT_EQ(c.Replaced().lacking, 1u);
}

// Urdu spelt another way than the dictionary's reaches the engine in the dictionary's spelling,
// whatever the source's charset and the block boundaries, the last line without its line end too;
// a line of Arabic keeps its own letters.
TEST_F(StreamConverterTest, UrduSpellingVariantsReachTheEngineAsTheDictionarySpellsThem)
{
    const std::string want =
        Cp1256("\u0648ہ گھر گئے.\nهذا كتاب\nمجھے پان\u064A چاہ\u064Aے. وہ بچوں کے ل\u064Aے.");
    const std::string utf8 = "وه گھر گۓ۔\nهذا كتاب\nمجھے پانى چاہیئے۔ وہ بچوں کیلئے۔";
    ExpectUrduReachesTheEngineAs(want, utf8, u"وه گھر گۓ۔\nهذا كتاب\nمجھے پانى چاہیئے۔ وہ بچوں کیلئے۔");
}

TEST_F(StreamConverterTest, FirstBlockCountsTheMarkAsConsumed)
{
    CTStreamConverter c;
    c.flags = CTStreamConverter::ConvWrite;
    ASSERT_TRUE(c.Open("windows-1252", "utf-8"));
    c.file = std::tmpfile();
    std::string block = "\xEF\xBB\xBFok \xC3";
    long done = 0;
    c.Convert(block.data(), long(block.size()), &done);
    EXPECT_EQ(done, long(block.size()) - 1); // the cut sequence waits for the next block
    std::fclose(c.file);
}

TEST_F(StreamConverterTest, DecimalPointBecomesDollarInNarrowTextOnly)
{
    CTStreamConverter narrow;
    narrow.flags = CTStreamConverter::ConvWrite | CTStreamConverter::ConvDecimalDollar;
    narrow.pairId = Pair(9, 1);
    ASSERT_TRUE(narrow.Open("windows-1252", "utf-8"));
    EXPECT_EQ(WriteThrough(narrow, "pi is 3.14. End.", 4096), "pi is 3$14. End.");
    CTStreamConverter wide;
    wide.flags = CTStreamConverter::ConvWrite | CTStreamConverter::ConvDecimalDollar;
    ASSERT_TRUE(wide.Open("unicode", "utf-8"));
    EXPECT_TRUE(wide.IsWide());
    EXPECT_EQ(WriteThrough(wide, "3.14", 4096), Utf16Le("3.14"));
}

TEST_F(StreamConverterTest, WideningConversionIsNotTakenForBadBytes)
{
    // A small first block leaves a small buffer; the next block triples in size on the way.
    CTStreamConverter c;
    c.flags = CTStreamConverter::ConvWrite;
    ASSERT_TRUE(c.Open("utf-8", "windows-1256"));
    char* mem = nullptr;
    size_t size = 0;
    c.file = open_memstream(&mem, &size);
    long done = 0;
    c.Convert(const_cast<char*>("ab"), 2, &done);
    std::string dots(12, '\x85');
    c.Convert(dots.data(), long(dots.size()), &done);
    EXPECT_EQ(done, 12);
    c.Convert(nullptr, 0, &done);
    std::fclose(c.file);
    std::string want = "ab";
    for (int i = 0; i < 12; ++i)
        want += "…";
    EXPECT_EQ(std::string(mem, size), want);
    free(mem);
}

TEST_F(StreamConverterTest, UnfinishedSentenceIsWrittenAfterTheFinalCall)
{
    CTStreamConverter c;
    c.flags = CTStreamConverter::ConvWrite | CTStreamConverter::ConvSentences;
    ASSERT_TRUE(c.Open("utf-8", "utf-8"));
    EXPECT_EQ(WriteThrough(c, "First one. and then no end", 5), "First one.  and then no end");
}

TEST_F(StreamConverterTest, FarsiWordsTakeTheLexiconsNormalForm)
{
    std::string lexPath = Path("fa.lex");
    std::string error;
    ASSERT_TRUE(lex::BuildLexiconFromText("!language 41\n!tlanguage 9\n!version 1.0\n"
                                          "كتاب | ATTRIB | Noun\n",
                                          lexPath, &error))
        << error;
    void* so = dlopen(KV_LEXICON_SO, RTLD_NOW);
    ASSERT_NE(so, nullptr) << dlerror();
    TextServices services;
    services.makeLexicon = [&] { return std::make_unique<SoLexicon>(so, lexPath); };

    // keheh (98) becomes kaf (DF) outside the "$$" spans, also when a span is cut by a block.
    std::string checkpoint = "\n$$<!ent n=0 d=0 nu=6>$$.  \r\n";
    std::string input = Cp1256("کتاب خوب است. ") + checkpoint + Cp1256("$$<tm کتاب>$$ يک کتاب\r\n");
    std::string want = Cp1256("كتاب خوب است. ") + checkpoint + Cp1256("$$<tm کتاب>$$ يك كتاب\r\n");
    for (size_t block : {size_t(1), size_t(3), size_t(4096)}) {
        CTStreamConverter c;
        c.services = &services;
        c.flags = CTStreamConverter::ConvWrite | CTStreamConverter::ConvSentences |
                  CTStreamConverter::ConvNormalize;
        c.pairId = Pair(41, 9);
        ASSERT_TRUE(c.Open("windows-1256", "windows-1256"));
        EXPECT_EQ(Hex(WriteThrough(c, input, block)), Hex(want)) << block;
    }
    // Languages other than Arabic and Farsi never reach the lexicon.
    SoLexicon::calls = 0;
    CTStreamConverter en;
    en.services = &services;
    en.flags = CTStreamConverter::ConvWrite | CTStreamConverter::ConvNormalize;
    en.pairId = Pair(9, 1);
    ASSERT_TRUE(en.Open("windows-1256", "windows-1256"));
    EXPECT_EQ(WriteThrough(en, input, 4096), input);
    EXPECT_EQ(SoLexicon::calls, 0);
    dlclose(so);
}

TEST_F(StreamConverterTest, ReadBackRomanisesWordsOutsideMarks)
{
    TextServices services;
    services.makeRomanizer = [](int) { return std::make_unique<FakeRomanizer>(); };
    std::string engine = Cp1256("The كتاب is here, $$<x كتاب>$$ and ok.\r\n");
    for (long capacity : {64L, 4096L}) {
        CTStreamConverter c;
        c.services = &services;
        c.flags = CTStreamConverter::ConvRead | CTStreamConverter::ConvRomanize;
        c.pairId = Pair(1, 9);
        ASSERT_TRUE(c.Open("utf-8", "windows-1256"));
        EXPECT_EQ(ReadThrough(c, engine, capacity), "The (r4) is here, $$<x كتاب>$$ and ok.\r\n") << capacity;
    }
    // Into UTF-16 with the romaniser off: the plain conversion.
    CTStreamConverter plain;
    plain.flags = CTStreamConverter::ConvRead;
    ASSERT_TRUE(plain.Open("unicode", "windows-1256"));
    EXPECT_EQ(ReadThrough(plain, engine, 33), Utf16Le("The كتاب is here, $$<x كتاب>$$ and ok.\r\n"));
}

TEST_F(StreamConverterTest, InPlaceTheRomaniserIsMadeOnlyForAWordThatNeedsIt)
{
    // Building a romaniser's table is most of what a short read-back costs: English with no word
    // of Arabic script left in it needs none. A language without a table keeps its words.
    struct Row {
        std::string engine, want;
        bool loaded;
        int made;
    };
    const Row rows[] = {
        {"The book is here.\r\n", "The book is here.\r\n", true, 0},
        {Cp1256("The كتاب is here.\r\n"), "The R4 is here.\r\n", true, 1},
        {Cp1256("The كتاب is here.\r\n"), "The كتاب is here.\r\n", false, 1},
    };
    for (const Row& row : rows) {
        int made = 0;
        TextServices services;
        services.makeRomanizer = [&made, &row](int) -> std::unique_ptr<TextRomanizer> {
            ++made;
            struct Unloaded : FakeRomanizer {
                bool IsLoaded() const override { return false; }
            };
            if (row.loaded)
                return std::make_unique<FakeRomanizer>();
            return std::make_unique<Unloaded>();
        };
        CTStreamConverter c;
        c.services = &services;
        c.flags = CTStreamConverter::ConvRead | CTStreamConverter::ConvRomanizeInPlace;
        c.pairId = Pair(32, 9);
        ASSERT_TRUE(c.Open("utf-8", "windows-1256"));
        EXPECT_EQ(ReadThrough(c, row.engine, 4096), row.want) << row.want;
        EXPECT_EQ(made, row.made) << row.want;
    }
}

TEST_F(StreamConverterTest, ReadBackOfWideTextWithAnOddLastByteEnds)
{
    TextServices services;
    services.makeRomanizer = [](int) { return std::make_unique<FakeRomanizer>(); };
    for (long capacity : {64L, 4096L}) {
        CTStreamConverter c;
        c.services = &services;
        c.flags = CTStreamConverter::ConvRead | CTStreamConverter::ConvRomanize;
        c.pairId = Pair(1, 9);
        ASSERT_TRUE(c.Open("unicode", "unicode"));
        EXPECT_EQ(ReadThrough(c, Utf16Le("ok") + "x", capacity), Utf16Le("ok") + "x") << capacity;
    }
}

TEST_F(StreamConverterTest, LongRomanisationsNeverOverflowTheCallersBuffer)
{
    TextServices services;
    services.makeRomanizer = [](int) { return std::make_unique<FakeRomanizer>(900); };
    std::string engine;
    for (int i = 0; i < 40; ++i)
        engine += Cp1256("ب ");
    CTStreamConverter c;
    c.services = &services;
    c.flags = CTStreamConverter::ConvRead | CTStreamConverter::ConvRomanize;
    c.pairId = Pair(1, 9);
    ASSERT_TRUE(c.Open("unicode", "windows-1256"));
    std::string got = ReadThrough(c, engine, 256);
    std::string one = "(r1" + std::string(900, 'z') + ") ";
    std::string want;
    for (int i = 0; i < 40; ++i)
        want += one;
    EXPECT_EQ(got, Utf16Le(want));
}

TEST_F(StreamConverterTest, AWordAcrossAReadBoundaryIsRomanisedWhole)
{
    // Lines of growing length move every word across the boundaries of the reads: a word cut there
    // came out in two pieces ("R2R3"), or kept its script when its line's Latin letters were read
    // apart from it.
    std::string engine, whole, inPlace;
    for (int i = 0; i < 60; ++i) {
        std::string pad(size_t(i % 17), 'a');
        engine += Cp1256("The " + pad + " عشرے is here.\r\nعشرے " + pad + "b.\r\n");
        whole += "The " + pad + " (r4) is here.\r\n(r4) " + pad + "b.\r\n";
        inPlace += "The " + pad + " R4 is here.\r\nR4 " + pad + "b.\r\n";
    }
    struct Row {
        unsigned flags, pair;
        const char* out;
        const std::string* want;
    };
    const Row rows[] = {
        {CTStreamConverter::ConvRomanize, 1, "utf-8", &whole},
        {CTStreamConverter::ConvRomanizeInPlace, 32, "utf-8", &inPlace},
        {CTStreamConverter::ConvRomanize, 1, "unicode", &whole},
    };
    for (const Row& row : rows)
        for (long capacity : {24L, 64L, 100L, 256L, 4096L}) {
            TextServices services;
            services.makeRomanizer = [](int) { return std::make_unique<FakeRomanizer>(); };
            CTStreamConverter c;
            c.services = &services;
            c.flags = CTStreamConverter::ConvRead | row.flags;
            c.pairId = Pair(row.pair, 9);
            ASSERT_TRUE(c.Open(row.out, "windows-1256"));
            std::string want = std::string(row.out) == "unicode" ? Utf16Le(*row.want) : *row.want;
            EXPECT_EQ(ReadThrough(c, engine, capacity), want)
                << row.out << " " << capacity << " " << row.pair;
        }
}

TEST_F(StreamConverterTest, EditStreamCallbackOpensOnFirstUse)
{
    // A rich-edit window hands UTF-16 text; the system's engine charset comes from the services.
    TextServices services;
    uint32_t askedPair = 0;
    services.systemEncoding = [&](uint32_t pair, bool alternate) {
        askedPair = pair;
        return std::string(alternate ? "utf-8" : "windows-1256");
    };
    CTStreamConverter c;
    c.services = &services;
    c.pairId = Pair(1, 9);
    c.flags = CTStreamConverter::ConvWrite | CTStreamConverter::ConvLazyOpen;
    char* mem = nullptr;
    size_t size = 0;
    c.file = open_memstream(&mem, &size);
    std::string text = Utf16Le("كتاب 3.5");
    long done = 0;
    EXPECT_EQ(CTStreamConverter::EditStreamCallback(reinterpret_cast<uintptr_t>(&c),
                                                    reinterpret_cast<unsigned char*>(text.data()),
                                                    long(text.size()), &done),
              0);
    EXPECT_EQ(done, long(text.size()));
    EXPECT_EQ(askedPair, Pair(1, 9));
    EXPECT_FALSE(c.flags & CTStreamConverter::ConvLazyOpen);
    EXPECT_STREQ(c.CharsetName(), "windows-1256");
    c.Convert(nullptr, 0, &done);
    std::fclose(c.file);
    EXPECT_EQ(std::string(mem, size), Cp1256("كتاب 3.5"));
    free(mem);
}

namespace
{
class RealRomanizer : public TextRomanizer
{
  public:
    explicit RealRomanizer(int language) : r_(language, 0, nullptr) {}
    bool IsLoaded() const override { return r_.IsLoaded(); }
    bool RomanizeA(int language, const char* text, char* out, size_t cap) override
    {
        return r_.RomanizeA(language, text, out, cap, 0);
    }
    bool RomanizeW(int language, const char16_t* text, char16_t* out, size_t cap) override
    {
        return r_.RomanizeW(language, text, out, cap, 0);
    }

  private:
    CTRomanizer r_;
};

// A reading converter of the test pair that romanises through the real romaniser.
void ReadRomanizing(CTStreamConverter& c, TextServices& services)
{
    services.makeRomanizer = [](int language) { return std::make_unique<RealRomanizer>(language); };
    c.services = &services;
    c.flags = CTStreamConverter::ConvRead | CTStreamConverter::ConvRomanize;
    c.pairId = Pair(1, 9);
}
} // namespace

TEST_F(StreamConverterTest, ReadBackThroughTheRealRomaniser)
{
    TextServices services;
    CTStreamConverter c;
    ReadRomanizing(c, services);
    ASSERT_TRUE(c.Open("utf-8", "windows-1256"));
    EXPECT_EQ(ReadThrough(c, Cp1256("The كتاب is here.\r\n"), 4096), "The (ktab) is here.\r\n");
}

// A word longer than the romaniser takes in one call comes out whole, in either width (it was cut
// to its first 256 letters).
TEST_F(StreamConverterTest, AWordLongerThanOneRomaniserCallIsWrittenWhole)
{
    std::string word;
    for (int i = 0; i < 1000; ++i)
        word += "ب";
    for (const char* out : {"utf-8", "unicode"}) {
        TextServices services;
        CTStreamConverter c;
        ReadRomanizing(c, services);
        ASSERT_TRUE(c.Open(out, "windows-1256"));
        std::string want = "The (" + std::string(1000, 'b') + ") is here.\r\n";
        EXPECT_EQ(ReadThrough(c, Cp1256("The " + word + " is here.\r\n"), 4096),
                  std::string(out) == "unicode" ? Utf16Le(want) : want)
            << out;
    }
}
