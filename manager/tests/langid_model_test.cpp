// Loading models (the file's layout, its damage, the shared context) and detection over them.
#include "manager/tests/langid_fixture.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numeric>
#include <thread>

using namespace langid;
using namespace langid_test;

namespace
{

// result stays -1 if Detect is never reached. The arrays hold the 38 language slots and 23 charset
// slots that GetLanguages and GetCharsets fill.
struct Outcome {
    int result = -1;
    LangIdStatus st;
    LangIdCandidate langs[38];
    LangIdCandidate cs[23];
};

// A family or charset of 0 means not given. The length is narrowed to 16 bits, so texts must stay
// under 65536 bytes. The slots are read after every Detect, failed ones too, so a failure shows
// whatever the slots still hold.
Outcome DetectWith(LangIdDetector& d, const std::string& bytes, uint8_t family = 0, uint8_t charset = 0,
                   uint8_t identify = 1)
{
    Outcome run;
    LangIdRequest r;
    r.text = reinterpret_cast<const uint8_t*>(bytes.data());
    r.length = uint16_t(bytes.size());
    r.family = family;
    r.charset = charset;
    r.identifyLanguage = identify;
    r.status = &run.st;
    run.result = d.Detect(r);
    d.GetLanguages(run.langs, nullptr);
    d.GetCharsets(run.cs, nullptr);
    return run;
}

// Members are destroyed in reverse order (detector, provider, then the directory), so the file
// outlives both. load holds LoadModel's result, or -1 if it never ran.
struct Loaded {
    TempDir dir;
    std::unique_ptr<Provider> provider;
    std::unique_ptr<LangIdDetector> det;
    int load = -1;
    LangIdStatus st;
    Loaded(const std::vector<uint8_t>& file, const std::vector<uint8_t>& codes = AllCodes())
    {
        provider = std::make_unique<Provider>(dir.Write("qolt.dat", file));
        det = std::make_unique<LangIdDetector>(provider->f, codes.data(), nullptr);
        load = det->LoadModel(&st);
    }
    ~Loaded()
    {
        det->Unload();
        det.reset();
    }
};

// Written once and shared by all tests. Tests that damage it copy it first.
const std::vector<uint8_t>& SampleFile()
{
    static const std::vector<uint8_t> f = WriteQoltModel(SampleModel());
    return f;
}

std::string Text(uint8_t code)
{
    for (const Sample& s : Samples())
        if (s.code == code)
            return s.text;
    return {};
}

// Bytes 872–873 hold the row count 5 as a big-endian 16-bit number. Swapping them gives 0x0500 =
// 1280 rows, and the loader fails with 8 and the same class and detail that truncation gives.
TEST(LangIdLoad, RowCountIsBigEndian)
{
    std::vector<uint8_t> f = SampleFile();
    ASSERT_EQ(f[872], 0);
    ASSERT_EQ(f[873], 5);
    EXPECT_EQ(Loaded(f).load, 0);
    f[872] = 5;
    f[873] = 0; // 1280 rows: far more than the file holds
    Loaded bad(f);
    EXPECT_EQ(bad.load, 8);
    EXPECT_EQ(bad.st.errorClass, 101u);
    EXPECT_EQ(bad.st.errorDetail, 202);
}

TEST(LangIdLoad, TruncatedOrDamagedFilesAreErrors)
{
    const std::vector<uint8_t>& good = SampleFile();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t cls;
        uint16_t detail;
    };
    // cut keeps the first n bytes. patched writes v as a little-endian 16-bit value at offset at.
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + long(n)); };
    auto patched = [&](size_t at, uint16_t v) {
        std::vector<uint8_t> b = good;
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
        return b;
    };
    // Row 1 (language models) points at its 7-byte records; row 2 at the charset model rows.
    auto le32 = [&](size_t at) {
        return uint32_t(good[at] | good[at + 1] << 8 | good[at + 2] << 16 | good[at + 3] << 24);
    };
    // The directory starts at 1024 with 18-byte rows: row 1 at 1042, row 2 at 1060. Each row's
    // bytes 10–13 hold a little-endian offset.
    const size_t langRecords = le32(1024 + 18 + 10);
    const size_t charsetRows = le32(1024 + 36 + 10);
    std::vector<uint8_t> fewRows = good;
    fewRows[873] = 4;
    // cut(1000) stops inside the 1024-byte header. 1024 + 40 stops inside the 90-byte directory of
    // five rows.
    const Case cases[] = {
        {"header cut", cut(1000), 101, 202},
        {"directory cut", cut(1024 + 40), 101, 202},
        {"four directory rows", fewRows, 101, 202},
        {"last table cut", cut(good.size() - 3), 101, 202},
        {"a language table of 449 slots", patched(langRecords + 5, 449), 101, 202},
        {"a charset model of 255 entries", patched(charsetRows + 3, 255), 101, 202},
    };
    for (const Case& c : cases) {
        Loaded l(c.bytes);
        EXPECT_EQ(l.load, 8) << c.name;
        EXPECT_EQ(l.st.errorClass, c.cls) << c.name;
        EXPECT_EQ(l.st.errorDetail, c.detail) << c.name;
    }
}

TEST(LangIdLoad, ProbabilitiesAndChainFlagsReadBack)
{
    QoltModel m;
    m.scripts.push_back(MakeScript(*FindScriptPages(16)));
    // All 256 probabilities are zero except the one for 'e'.
    QoltCharsetModel cm{13, 16, 5, std::vector<double>(256, 0.0)};
    cm.prob['e'] = 0.25;
    m.charsetModels[0].push_back(cm);
    QoltLanguageModel lm{5, std::vector<QoltSlot>(450)};
    // The slot is placed at index 7 directly, with its chain flag set.
    lm.slots[7] = QoltSlot{(7u << 16) | 1, 0.001, true};
    m.languageModels[0].push_back(lm);
    Loaded l(WriteQoltModel(m), Codes({5}));
    ASSERT_EQ(l.load, 0);
    // Inside the engine: the floors are the smallest probabilities written.
    TempDir dir;
    // A second load goes through LangIdEngine directly, whose tables can be read, to see the
    // values stored as floats.
    Provider p(dir.Write("q.dat", WriteQoltModel(m)));
    LangIdEngine e;
    e.provider = p.f;
    e.allowed = {5};
    LangIdStatus st;
    ASSERT_EQ(e.Load(st), 0);
    EXPECT_FLOAT_EQ(e.charsetModels[0][0].prob['e'], 0.25f);
    EXPECT_FLOAT_EQ(e.languageModels[0][0].table[7].prob, 0.001f);
    EXPECT_EQ(e.languageModels[0][0].table[7].chain, 1);
    EXPECT_FLOAT_EQ(e.languageFloor, 0.001f);
    // The charset floor is 0.25 even though 255 probabilities are 0, so zero entries do not set
    // the floor.
    EXPECT_FLOAT_EQ(e.charsetFloor, 0.25f);
}

TEST(LangIdContext, BlocksAreSharedLoadedOnceAndGivenBack)
{
    TempDir dir;
    const std::string path = dir.Write("qolt.dat", SampleFile());
    // Two providers on one file. Engines loaded through either share one context and its
    // conversion blocks, which are reference counted.
    Provider p1(path), p2(path);
    {
        LangIdEngine eastAsian;
        eastAsian.provider = p1.f;
        eastAsian.allowed = {29, 30, 31};
        LangIdStatus st;
        ASSERT_EQ(eastAsian.Load(st), 0);
        EXPECT_EQ(eastAsian.context->loadedMask, 0); // their primary charset is none
    }
    auto first = std::make_unique<LangIdEngine>();
    first->provider = p1.f;
    first->allowed = {5, 6};
    LangIdStatus st;
    ASSERT_EQ(first->Load(st), 0);
    EXPECT_EQ(first->context->loadedMask, 1u << 0); // one block for both Western languages
    // BlockFor gives the loaded block for a code, or null.
    const ConversionBlock* western = first->BlockFor(5);
    ASSERT_NE(western, nullptr);

    LangIdEngine second;
    second.provider = p2.f;
    second.allowed = {2};
    ASSERT_EQ(second.Load(st), 0);
    // The second engine, through the other provider, gets the same context and sees the Western
    // block without loading it again.
    EXPECT_EQ(second.context, first->context);
    EXPECT_EQ(second.context->refCount, 2);
    EXPECT_EQ(second.BlockFor(16), western);
    // Dropping the first engine lowers refCount to 1, but the block stays while the second holds
    // the context.
    first.reset();
    EXPECT_EQ(second.context->refCount, 1);
    EXPECT_EQ(second.BlockFor(16), western);
    EXPECT_NE(second.BlockFor(2), nullptr);
}

TEST(LangIdContext, FailedBlockLoadIsTriedAgain)
{
    // The Cyrillic block's header points past the end of a cut file.
    const std::vector<uint8_t>& good = SampleFile();
    // The script entries follow the directory at 1024 + 5·18 = 1114. There are three 9-byte
    // entries, each a script id followed by a 24-bit little-endian offset to that script's block.
    const size_t rows = 1024 + 5 * 18;
    uint32_t cyrillicBlock = 0;
    for (int i = 0; i < 3; ++i)
        if (good[rows + i * 9] == 20)
            cyrillicBlock =
                uint32_t(good[rows + i * 9 + 1] | good[rows + i * 9 + 2] << 8 | good[rows + i * 9 + 3] << 16);
    ASSERT_NE(cyrillicBlock, 0u);
    std::vector<uint8_t> damaged = good;
    // Bytes 1 and 3 of the block's first big-endian word make it at least 0x7F00FF, far past the
    // file's end.
    damaged[cyrillicBlock + 3] = 0xFF; // first pair's offset, low byte of a big-endian word
    damaged[cyrillicBlock + 1] = 0x7F;
    {
        Loaded bad(damaged, Codes({2}));
        EXPECT_EQ(bad.load, 8);
        EXPECT_EQ(bad.st.errorClass, 103u);
        EXPECT_EQ(bad.st.errorDetail, 205);
        // While the failed detector still holds the context, a good file loads the block.
        Loaded fine(good, Codes({2}));
        ASSERT_EQ(fine.load, 0);
        const Outcome r = DetectWith(*fine.det, Encode("ISO-8859-5", Text(2)));
        EXPECT_EQ(r.langs[0].code, 2);
        EXPECT_EQ(r.cs[0].charset, 20);
    }
}

TEST(LangIdContext, DetectorsOnThreadsShareOneContext)
{
    TempDir dir;
    const std::string path = dir.Write("qolt.dat", SampleFile());
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    // Four threads each open their own provider and detector on one file. Odd threads detect cp866
    // Russian and even ones cp1252 French, and the atomic counts the right answers.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            Provider p(path);
            LangIdDetector d(p.f, Codes({2, 5, 6, 16}).data(), nullptr);
            // LoadModel takes a null status here.
            if (d.LoadModel(nullptr) == 0) {
                const Outcome r = DetectWith(d, Encode(t % 2 ? "CP866" : "CP1252", Text(t % 2 ? 2 : 5)));
                right += r.langs[0].code == (t % 2 ? 2 : 5);
            }
            d.Unload();
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(right.load(), 4);
}

// page nullptr means UTF-16LE text, given with charset 3. A family or charset of 0 means not
// given.
struct DetectCase {
    const char* name;
    uint8_t code;
    const char* page; // nullptr: UTF-16LE
    uint8_t family, charset;
    uint8_t wantLanguage;
    uint8_t wantFamily, wantCharset;
};

TEST(LangIdDetect, LanguagesAndCharsetsOfTheSamples)
{
    Loaded l(SampleFile());
    ASSERT_EQ(l.load, 0);
    // The case names show family 13 as Windows, 14 as ISO and 11 as DOS. Western cp1252 text
    // without a byte in 0x80–0x9F comes back as ISO, and UCS-2 as family 0, charset 3.
    const DetectCase cases[] = {
        {"French, Windows, known family and charset", 5, "CP1252", 13, 16, 5, 13, 16},
        {"German, cp1252 with no 0x80-0x9F byte reads as ISO", 6, "CP1252", 0, 0, 6, 14, 16},
        {"Russian cp1251", 2, "CP1251", 0, 0, 2, 13, 20},
        {"Russian cp866", 2, "CP866", 0, 0, 2, 11, 20},
        {"Russian ISO-8859-5", 2, "ISO-8859-5", 0, 0, 2, 14, 20},
        {"Russian ISO-8859-5 with its family given", 2, "ISO-8859-5", 14, 0, 2, 14, 20},
        {"Arabic cp1256", 20, "CP1256", 0, 0, 20, 13, 21},
        {"Farsi cp1256", 40, "CP1256", 0, 0, 40, 13, 21},
        {"Urdu cp1256", 41, "CP1256", 0, 0, 41, 13, 21},
        {"Urdu UCS-2", 41, nullptr, 0, 3, 41, 0, 3},
        {"Russian UCS-2", 2, nullptr, 0, 3, 2, 0, 3},
        {"English cp1252 (first form says CJK units)", 16, "CP1252", 0, 0, 16, 14, 16},
    };
    for (const DetectCase& c : cases) {
        const std::string bytes = c.page ? Encode(c.page, Text(c.code)) : Utf16le(Text(c.code));
        const Outcome r = DetectWith(*l.det, bytes, c.family, c.charset);
        EXPECT_EQ(r.result, 0) << c.name;
        EXPECT_EQ(r.langs[0].code, c.wantLanguage) << c.name;
        EXPECT_EQ(r.cs[0].code, c.wantFamily) << c.name;
        EXPECT_EQ(r.cs[0].charset, c.wantCharset) << c.name;
    }
}

// A detector keeps what it chose for the last few kinds of text; more kinds than it keeps, in
// several orders, still get what a detector fresh for each would answer, to the bit.
TEST(LangIdDetect, AnswersDoNotDependOnEarlierDetections)
{
    struct Request {
        std::string bytes;
        uint8_t family, charset;
    };
    std::vector<Request> requests;
    for (const Sample& s : Samples()) {
        // Seven samples in four forms each, plus one English line, make 29 requests. The forms are
        // UTF-16LE, the page with nothing given, the page with family 13, and a 24-byte cut.
        requests.push_back({Utf16le(s.text), 0, 3});
        const char* page = s.script == 16 ? "CP1252" : s.script == 20 ? "CP1251" : "CP1256";
        requests.push_back({Encode(page, s.text), 0, 0});
        requests.push_back({Encode(page, s.text), 13, 0});
        requests.push_back({Encode(page, s.text).substr(0, 24), 0, 0});
    }
    requests.push_back({"The house is big and the garden is green.", 0, 0});
    // memcmp compares the scores bit for bit, with no tolerance.
    auto same = [](const LangIdCandidate& a, const LangIdCandidate& b) {
        return a.code == b.code && a.charset == b.charset &&
               std::memcmp(&a.score, &b.score, sizeof a.score) == 0;
    };
    std::vector<Outcome> fresh;
    for (const Request& q : requests) {
        Loaded one(SampleFile());
        fresh.push_back(DetectWith(*one.det, q.bytes, q.family, q.charset));
    }
    Loaded l(SampleFile());
    ASSERT_EQ(l.load, 0);
    const size_t count = requests.size();
    // Since gcd(29, 7) = 1, step 7 visits 0, 7, 14, 21, 28, 6, 13, … before returning to 0. Step
    // 28 walks backwards.
    ASSERT_EQ(std::gcd(count, size_t(7)), 1u); // a step of 7 visits each once
    for (size_t step : {size_t(1), count - 1, size_t(7)})
        for (size_t n = 0; n < count; ++n) {
            const size_t i = (n * step) % count;
            const Outcome r = DetectWith(*l.det, requests[i].bytes, requests[i].family, requests[i].charset);
            EXPECT_EQ(r.result, fresh[i].result) << "request " << i;
            for (int k = 0; k < 38; ++k)
                EXPECT_TRUE(same(r.langs[k], fresh[i].langs[k])) << "request " << i << " language slot " << k;
            for (int k = 0; k < 23; ++k)
                EXPECT_TRUE(same(r.cs[k], fresh[i].cs[k])) << "request " << i << " charset slot " << k;
        }
}

// The charset slots a detection did not need are filled when they are asked for: whatever came
// between, they are what they would have been.
TEST(LangIdDetect, CharsetSlotsAskedForLaterAreTheSame)
{
    struct Request {
        std::string bytes;
        uint8_t family, charset;
    };
    // The first slot changes after the ranking: with no language found it names no charset.
    std::vector<Request> requests = {{"The house is big and the garden is green.", 0, 0},
                                     {"a 1 b 2 c 3 d 4 e 5 f", 0, 0}};
    for (const Sample& s : Samples()) {
        const char* page = s.script == 16 ? "CP1252" : s.script == 20 ? "CP1251" : "CP1256";
        requests.push_back({Encode(page, s.text), 0, 0});
        requests.push_back({Encode(page, s.text).substr(0, 20), 0, 0});
        requests.push_back({Encode(page, s.text), 14, 0});
        requests.push_back({Utf16le(s.text), 0, 3});
    }
    enum Between { kNothing, kLanguagesTwice, kRefusedRequest, kUnload };
    auto same = [](const LangIdCandidate& a, const LangIdCandidate& b) {
        return a.code == b.code && a.charset == b.charset &&
               std::memcmp(&a.score, &b.score, sizeof a.score) == 0;
    };
    for (Between between : {kNothing, kLanguagesTwice, kRefusedRequest, kUnload})
        for (size_t i = 0; i < requests.size(); ++i) {
            Loaded fresh(SampleFile());
            const Outcome want =
                DetectWith(*fresh.det, requests[i].bytes, requests[i].family, requests[i].charset);
            Loaded l(SampleFile());
            // An earlier detection of another kind leaves its own ranking behind.
            DetectWith(*l.det, requests[(i + 1) % requests.size()].bytes);
            LangIdRequest r;
            r.text = reinterpret_cast<const uint8_t*>(requests[i].bytes.data());
            r.length = uint16_t(requests[i].bytes.size());
            r.family = requests[i].family;
            r.charset = requests[i].charset;
            ASSERT_EQ(l.det->Detect(r), want.result);
            LangIdCandidate langs[38], cs[23];
            l.det->GetLanguages(langs, nullptr);
            if (between == kLanguagesTwice)
                l.det->GetLanguages(langs, nullptr);
            if (between == kRefusedRequest) {
                LangIdRequest bad = r;
                // Charset 18 is refused with 8, as in FailedCheckKeepsThePreviousSlots.
                bad.charset = 18;
                ASSERT_EQ(l.det->Detect(bad), 8);
            }
            if (between == kUnload)
                l.det->Unload();
            // The charset slots are read only after the in-between step and must still equal what
            // the fresh detector gave.
            l.det->GetCharsets(cs, nullptr);
            for (int k = 0; k < 23; ++k)
                EXPECT_TRUE(same(cs[k], want.cs[k]))
                    << "request " << i << " between " << between << " slot " << k;
            for (int k = 0; k < 38; ++k)
                EXPECT_TRUE(same(langs[k], want.langs[k]))
                    << "request " << i << " between " << between << " slot " << k;
        }
}

TEST(LangIdDetect, WindowsMarkKeepsTheWindowsFamily)
{
    Loaded l(SampleFile());
    std::string text = Encode("CP1252", Text(5));
    // 0x93 and 0x94 are cp1252's curly double quotes. They lie in 0x80–0x9F, the range whose
    // absence made the German case read as ISO.
    text += " \x93guillemets\x94";
    const Outcome r = DetectWith(*l.det, text);
    EXPECT_EQ(r.cs[0].code, 13);
    EXPECT_EQ(r.cs[0].charset, 16);
}

TEST(LangIdDetect, DecisiveSigns)
{
    Loaded l(SampleFile());
    // A given East Asian charset settles the language at 1.0 and nothing else.
    Outcome r = DetectWith(*l.det, "abcdef", 0, 7);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.langs[0].code, 30);
    EXPECT_FLOAT_EQ(r.langs[0].score, 1.0f);
    EXPECT_EQ(r.cs[0].charset, 7);
    EXPECT_EQ(r.cs[1].charset, 0);
    EXPECT_EQ(r.langs[1].code, 0);

    // ISO-2022-JP text comes back as family 0, charset 6, language 31.
    r = DetectWith(*l.det, Encode("ISO-2022-JP", "日本語の文章を書きます。漢字と仮名が混ざっています。"));
    EXPECT_EQ(r.cs[0].code, 0);
    EXPECT_EQ(r.cs[0].charset, 6);
    EXPECT_EQ(r.langs[0].code, 31);

    r = DetectWith(*l.det, Encode("KOI8-R", Text(2)), 16, 20);
    EXPECT_EQ(r.langs[0].code, 2);

    // Without Russian allowed, identify 1 fails with detail 211, while identify 2 succeeds and
    // names no language.
    Loaded noRussian(SampleFile(), Codes({5, 6, 25})); // Bulgarian keeps charset 20 allowed
    r = DetectWith(*noRussian.det, Encode("KOI8-R", Text(2)), 16, 20);
    EXPECT_EQ(r.result, 8);
    EXPECT_EQ(r.st.errorDetail, 211);
    r = DetectWith(*noRussian.det, Encode("KOI8-R", Text(2)), 16, 20, 2);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.langs[0].code, 0);
    // A charset none of the allowed languages is written in.
    Loaded western(SampleFile(), Codes({5, 6}));
    // Charset 20 with only 5 and 6 allowed fails with detail 210.
    r = DetectWith(*western.det, "abc", 0, 20);
    EXPECT_EQ(r.result, 8);
    EXPECT_EQ(r.st.errorDetail, 210);
}

TEST(LangIdDetect, FailedCheckKeepsThePreviousSlots)
{
    Loaded l(SampleFile());
    DetectWith(*l.det, Encode("CP1251", Text(2)));
    // The refused request leaves the Russian detection's slots in place.
    const Outcome r = DetectWith(*l.det, "abc", 0, 18);
    EXPECT_EQ(r.result, 8);
    EXPECT_EQ(r.langs[0].code, 2);
}

TEST(LangIdDetect, NoLanguageMeansNoCharsetEither)
{
    struct Case {
        const char* text;
        uint8_t family, charset;
    };
    // Given, and ranked from the letters of a text without words.
    for (const Case& c : {Case{"1234 5678 !!! ???", 13, 16}, Case{"a 1 b 2 c 3 d 4 e 5 f", 0, 0}}) {
        Loaded l(SampleFile());
        const Outcome r = DetectWith(*l.det, c.text, c.family, c.charset);
        EXPECT_EQ(r.result, 0) << c.text;
        EXPECT_EQ(r.langs[0].code, 0) << c.text;
        EXPECT_EQ(r.cs[0].charset, 0) << c.text;
    }
}

// One-rule models over the Western script: the text "ab ab" profiles to the single n-gram of "ab".
QoltModel OneNgramModel(std::initializer_list<std::pair<uint8_t, double>> models)
{
    QoltModel m;
    m.scripts.push_back(MakeScript(*FindScriptPages(16)));
    // 0xFE marks the edges of the n-gram "ab".
    const uint8_t ab[] = {0xFE, 'a', 'b', 0xFE};
    const uint32_t key = NgramKey(ab);
    for (auto [code, p] : models) {
        QoltLanguageModel lm{code, std::vector<QoltSlot>(450)};
        // Each model holds the one n-gram plus a second slot that only sets the floor.
        InsertNgramSlot(lm.slots, key, p);
        InsertNgramSlot(lm.slots, 0x00050001, 0.0001); // sets the floor
        m.languageModels[0].push_back(lm);
    }
    return m;
}

TEST(LangIdDetect, AMatchScoringBelowZeroIsStillRanked)
{
    // The profile's one n-gram has p = 1; a model with q above p scores 1 * ln(1 / q) < 0 only when
    // q > 1, which a damaged or tuned model can hold: it must still rank first.
    Loaded l(WriteQoltModel(OneNgramModel({{5, 2.0}, {6, 0.5}})), Codes({5, 6}));
    ASSERT_EQ(l.load, 0);
    // Worked: model 5 scores ln(1/2) ≈ −0.69 and model 6 scores ln(1/0.5) ≈ +0.69, and the lower
    // score ranks first.
    const Outcome r = DetectWith(*l.det, "ab ab ", 13, 16);
    EXPECT_EQ(r.langs[0].code, 5);
    EXPECT_LT(r.langs[0].score, 0.0f);
    EXPECT_EQ(r.langs[1].code, 6);
}

TEST(LangIdDetect, VariantModelsGroupUnderTheirCode)
{
    // Scores ln(1/q): 81 ≈ 0.105, 5 ≈ 0.223, 82 ≈ 0.357, 6 ≈ 0.511. Only 5 and 6 are allowed, and
    // the best, 81, is reported under code 6.
    Loaded l(WriteQoltModel(OneNgramModel({{81, 0.9}, {5, 0.8}, {82, 0.7}, {6, 0.6}})), Codes({5, 6}));
    const Outcome r = DetectWith(*l.det, "ab ab ", 13, 16);
    EXPECT_EQ(r.langs[0].code, 6); // 81
    EXPECT_EQ(r.langs[1].code, 5);
    EXPECT_EQ(r.langs[2].code, 6); // the plain model, its own slot; 82 gave nothing
    EXPECT_EQ(r.langs[3].code, 0);
}

} // namespace

namespace
{

TEST(LangIdConvert, EveryFamilyOfAScriptReachesTheModelPage)
{
    TempDir dir;
    Provider p(dir.Write("qolt.dat", SampleFile()));
    LangIdEngine e;
    e.provider = p.f;
    // An engine is used directly because ConvertToModelEncoding works on LangIdEngine.
    e.allowed = {2, 16};
    LangIdStatus st;
    ASSERT_EQ(e.Load(st), 0);
    const std::string want = Encode("CP1251", Text(2));
    struct {
        const char* page;
        int type;
    } cases[] = {{"CP866", 11}, {"KOI8-R", 16}, {"ISO-8859-5", 14}, {"MAC-CYRILLIC", 10}};
    for (auto& c : cases) {
        const std::string in = Encode(c.page, Text(2));
        // The output buffer is twice the input, enough for any of these conversions.
        std::vector<uint8_t> out(in.size() * 2);
        LangIdStatus s;
        ASSERT_EQ(ConvertToModelEncoding(e, reinterpret_cast<const uint8_t*>(in.data()), 2, c.type, 13,
                                         out.data(), uint16_t(in.size()), s),
                  0)
            << c.page;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), want.size()), want) << c.page;
        EXPECT_EQ(s.errorClass, 0u) << c.page;
    }
    // UCS-2: one byte per unit; a unit of a page the script lacks is replaced and warned about.
    const std::string wide = Utf16le("Дом\u4e00A");
    std::vector<uint8_t> out(wide.size() * 2);
    LangIdStatus s;
    ASSERT_EQ(ConvertToModelEncoding(e, reinterpret_cast<const uint8_t*>(wide.data()), 2, 3, 13, out.data(),
                                     uint16_t(wide.size()), s),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), 5), Encode("CP1251", "Дом") + "?A");
    EXPECT_EQ(s.errorClass, 4u);
    EXPECT_EQ(s.errorDetail, 1143);
    // There is no Cyrillic-only to Macintosh kind: the output stays empty.
    const std::string koi = Encode("KOI8-R", "Дом");
    // The buffer is prefilled with 0xAA so that the zeroing on failure shows.
    std::vector<uint8_t> none(koi.size() * 2, 0xAA);
    EXPECT_EQ(ConvertToModelEncoding(e, reinterpret_cast<const uint8_t*>(koi.data()), 2, 16, 10, none.data(),
                                     uint16_t(koi.size()), s),
              8);
    EXPECT_EQ(none, std::vector<uint8_t>(koi.size() * 2, 0));
    // Western ISO text goes through the first ISO table, not the second.
    const std::string latin = Encode("ISO-8859-1", "Grüße");
    std::vector<uint8_t> w(latin.size() * 2);
    ASSERT_EQ(ConvertToModelEncoding(e, reinterpret_cast<const uint8_t*>(latin.data()), 16, 14, 13, w.data(),
                                     uint16_t(latin.size()), s),
              0);
    // ü and ß have the same bytes (0xFC, 0xDF) in ISO-8859-1 and cp1252, so the expected output
    // equals the input.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.data()), latin.size()), Encode("CP1252", "Grüße"));
}

} // namespace

TEST(LangIdDetect, ALetterOnlyOneLanguageHasDecides)
{
    // Neither model holds an n-gram of "qa zo"; both hold 'a' and 'o', only 6 holds 'q' (as Urdu
    // alone among its rivals has its own letters), so 6 wins whatever its n-grams.
    QoltModel m;
    m.scripts.push_back(MakeScript(*FindScriptPages(16)));
    for (uint8_t code : {5, 6}) {
        QoltLanguageModel lm{code, std::vector<QoltSlot>(450)};
        // Letter keys are single letters, separate from the n-gram keys.
        InsertNgramSlot(lm.slots, NgramProfile::LetterKey('a'), 0.1);
        InsertNgramSlot(lm.slots, NgramProfile::LetterKey('o'), 0.1);
        if (code == 6)
            InsertNgramSlot(lm.slots, NgramProfile::LetterKey('q'), 0.01);
        InsertNgramSlot(lm.slots, 0x00050001, 0.0001); // sets the floor
        m.languageModels[0].push_back(lm);
    }
    Loaded l(WriteQoltModel(m), Codes({5, 6}));
    const Outcome r = DetectWith(*l.det, "qa zo ", 13, 16);
    EXPECT_EQ(r.langs[0].code, 6);
    EXPECT_EQ(r.langs[1].code, 5);
    // A lower score ranks first, so 6's score is below 5's.
    EXPECT_LT(r.langs[0].score, r.langs[1].score);
}

// Which letters some candidate holds is kept between texts; a detection after the allowed languages
// change gives what a fresh identifier gives with the new list.
TEST(LangIdDetect, HeldLettersFollowTheAllowedLanguages)
{
    // All three models hold 'a' and 'o'; only 6 holds 'q', so 'q' counts only while 6 is allowed.
    QoltModel m;
    m.scripts.push_back(MakeScript(*FindScriptPages(16)));
    for (uint8_t code : {5, 6, 7}) {
        QoltLanguageModel lm{code, std::vector<QoltSlot>(450)};
        // Model 7's higher probability for 'a' keeps its score apart from 5's.
        InsertNgramSlot(lm.slots, NgramProfile::LetterKey('a'), code == 7 ? 0.2 : 0.1);
        InsertNgramSlot(lm.slots, NgramProfile::LetterKey('o'), 0.1);
        if (code == 6)
            InsertNgramSlot(lm.slots, NgramProfile::LetterKey('q'), 0.01);
        InsertNgramSlot(lm.slots, 0x00050001, 0.0001); // sets the floor
        m.languageModels[0].push_back(lm);
    }
    TempDir dir;
    Provider p(dir.Write("qolt.dat", WriteQoltModel(m)));
    // Detect, then FinishLanguages, then the first three language slots are read straight from the
    // engine.
    auto detect = [](LangIdEngine& e) {
        const std::string text = "qa zo ";
        LangIdRequest r;
        r.text = reinterpret_cast<const uint8_t*>(text.data());
        r.length = uint16_t(text.size());
        r.family = 13;
        r.charset = 16;
        r.identifyLanguage = 1;
        LangIdStatus st;
        EXPECT_EQ(e.Detect(r, st), 0);
        e.FinishLanguages();
        return std::vector<LangIdCandidate>(e.languages, e.languages + 3);
    };
    LangIdEngine kept;
    kept.provider = p.f;
    kept.allowed = {5, 6, 7};
    LangIdStatus st;
    ASSERT_EQ(kept.Load(st), 0);
    // More lists than the identifier keeps candidates for: some are made again in another's place.
    const std::vector<std::vector<uint8_t>> lists = {{5, 6, 7}, {5, 7}, {6}, {5, 6}, {7}, {5, 7}, {5, 6, 7}};
    for (const std::vector<uint8_t>& list : lists) {
        LangIdEngine fresh;
        fresh.provider = p.f;
        fresh.allowed = list;
        ASSERT_EQ(fresh.Load(st), 0);
        kept.allowed = list;
        const std::vector<LangIdCandidate> want = detect(fresh), got = detect(kept);
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(got[k].code, want[k].code) << "list of " << list.size() << ", slot " << k;
            EXPECT_EQ(std::memcmp(&got[k].score, &want[k].score, sizeof(float)), 0)
                << "list of " << list.size() << ", slot " << k;
        }
    }
}
