// The identifier's parts that need no trained model: request checks, the provider, the text-form
// classifier, n-gram keys, profiles and table lookups.
#include "manager/tests/langid_fixture.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <vector>

using namespace langid;
using namespace langid_test;

namespace
{

// A request's fields, with the result and error detail Detect should give for it.
struct CheckCase {
    const char* name;
    uint16_t length;
    uint8_t mode, family, charset, identify, modelSet, convertFirst, convertForm;
    int result;
    uint16_t detail;
};

TEST(LangIdRequest, ChecksRunInOrderWithTheirDetails)
{
    // Each case breaks one rule on otherwise valid fields; the last one passes. Where a case
    // breaks two, such as model set 2 with charset 20, the detail shows which check ran first.
    const CheckCase cases[] = {
        {"length 0", 0, 0, 0, 0, 1, 1, 0, 0, 8, 209},
        {"mode 2", 5, 2, 0, 0, 1, 1, 0, 0, 8, 215},
        {"family 15", 5, 0, 15, 0, 1, 1, 0, 0, 8, 214},
        {"charset 18 (ISO-8859-3)", 5, 0, 0, 18, 1, 1, 0, 0, 8, 210},
        {"family 12 with charset 17", 5, 0, 12, 17, 1, 1, 0, 0, 8, 214},
        {"East Asian charset with a family", 5, 0, 13, 7, 1, 1, 0, 0, 8, 214},
        {"family 16 with charset 16", 5, 0, 16, 16, 1, 1, 0, 0, 8, 214},
        {"Thai charset in a Mac family", 5, 0, 10, 31, 1, 1, 0, 0, 8, 214},
        {"Vietnamese charset in a DOS family", 5, 0, 11, 25, 1, 1, 0, 0, 8, 214},
        {"identifyLanguage 3", 5, 0, 0, 0, 3, 1, 0, 0, 8, 209},
        {"model set 2 with charset 20", 5, 0, 0, 20, 1, 2, 0, 0, 8, 210},
        {"model set 3", 5, 0, 0, 0, 1, 3, 0, 0, 8, 212},
        {"convertForm 3", 5, 0, 0, 0, 1, 1, 1, 3, 8, 217},
        {"convertFirst 2", 5, 0, 0, 0, 1, 1, 2, 0, 8, 216},
        {"conversion asked for", 5, 0, 0, 0, 1, 1, 1, 1, 108, 911},
        {"Cyrillic-only family with charset 20 passes", 5, 0, 16, 20, 1, 1, 0, 0, 0, 0},
    };
    TempDir dir;
    // A small model is written to a temp file and opened through the Provider, so requests that
    // pass the checks reach a loaded engine.
    const std::string path = dir.Write("qolt.dat", WriteQoltModel(SampleModel()));
    Provider p(path);
    LangIdDetector det(p.f, AllCodes().data(), nullptr);
    ASSERT_EQ(det.LoadModel(nullptr), 0);
    const uint8_t text[] = "hello";
    for (const CheckCase& c : cases) {
        LangIdStatus st;
        LangIdRequest r;
        r.text = text;
        r.length = c.length;
        r.mode = c.mode;
        r.family = c.family;
        r.charset = c.charset;
        r.identifyLanguage = c.identify;
        r.modelSet = c.modelSet;
        r.convertFirst = c.convertFirst;
        r.convertForm = c.convertForm;
        // The caller's status must get the same detail the detector keeps in errorDetail.
        r.status = &st;
        EXPECT_EQ(det.Detect(r), c.result) << c.name;
        EXPECT_EQ(st.errorDetail, c.detail) << c.name;
        EXPECT_EQ(det.errorDetail, c.detail) << c.name;
        if (c.result == 8) {
            EXPECT_EQ(st.errorClass, 106u) << c.name;
        }
    }
    // No text but a length of 4: rejected with 213, the detail a detector without a provider also
    // reports.
    LangIdRequest none;
    none.length = 4;
    EXPECT_EQ(det.Detect(none), 8);
    EXPECT_EQ(det.errorDetail, 213);
}

TEST(LangIdDetector, WithoutProviderHasNoEngine)
{
    // Counts live detectors: one more while det exists, back to before once it is destroyed.
    const int before = LangIdInstanceCount();
    LangIdStatus st;
    {
        LangIdDetector det(nullptr, Codes({5}).data(), &st);
        EXPECT_FALSE(det.HasEngine());
        EXPECT_EQ(st.errorClass, 106u);
        EXPECT_EQ(st.errorDetail, 213);
        EXPECT_EQ(LangIdInstanceCount(), before + 1);
        LangIdCandidate slots[38];
        EXPECT_EQ(det.GetLanguages(slots, nullptr), 8);
    }
    EXPECT_EQ(LangIdInstanceCount(), before);
}

TEST(LangIdFile, WindowsNamesAndDeletion)
{
    TempDir dir;
    const std::string path = dir.Write("ten.bin", std::vector<uint8_t>(10000, 7));
    LangIdFile* f = CreateLangIdFile();
    EXPECT_FALSE(f->ops->Open(f, 1)); // no name yet
    ASSERT_TRUE(f->ops->SetName(f, path.c_str()));
    // Open with mode 4 fails and mode 1 succeeds; once the file is open, SetName is refused.
    EXPECT_FALSE(f->ops->Open(f, 4));
    ASSERT_TRUE(f->ops->Open(f, 1));
    EXPECT_FALSE(f->ops->SetName(f, "/elsewhere"));
    char name[8];
    // With an 8-byte buffer, GetName copies 7 characters plus a NUL and returns 7. With no buffer
    // it returns the full name length.
    EXPECT_EQ(f->ops->GetName(f, name, sizeof name), 7);
    EXPECT_EQ(std::string(name), path.substr(0, 7));
    EXPECT_EQ(f->ops->GetName(f, nullptr, 0), int(path.size()));
    EXPECT_EQ(f->ops->GetSize(f), 10000);

    const uint8_t* view = nullptr;
    // A 4096-byte window at 9000 in a 10000-byte file is cut to the 1000 bytes that exist, as
    // GetWindow reports.
    EXPECT_TRUE(f->ops->RequestWindow(f, 0, 9000, 4096, &view));
    uint16_t len = 0;
    int64_t pos = 0;
    EXPECT_TRUE(f->ops->GetWindow(f, 0, &pos, &len, nullptr));
    EXPECT_EQ(pos, 9000);
    EXPECT_EQ(len, 1000);
    EXPECT_EQ(view[0], 7);
    // 4097 bytes is over the window limit and 10001 starts past the end, so both are refused.
    EXPECT_FALSE(f->ops->RequestWindow(f, 0, 0, 4097, &view));
    EXPECT_FALSE(f->ops->RequestWindow(f, 0, 10001, 16, &view));

    EXPECT_EQ(f->ops->Seek(f, 9995, 0), 9995);
    uint8_t buf[16];
    // The Seek lands at 9995, so the read gets only the 5 bytes left.
    EXPECT_EQ(f->ops->Read(f, buf, 16), 5);
    EXPECT_EQ(f->ops->Write(f, buf, 1), -1); // opened for reading

    // Delete only marks the file: it stays on disk until Close. After that, Tell gives -1.
    EXPECT_TRUE(f->ops->Delete(f));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(f->ops->Close(f));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(f->ops->Tell(f), -1);
    f->ops->Release(f);
}

TEST(LangIdFile, ReadWriteModeTwoCannotRead)
{
    TempDir dir;
    const std::string path = dir.Write("rw.bin", std::string("abcdef"));
    LangIdFile* f = CreateLangIdFile();
    f->ops->SetName(f, path.c_str());
    ASSERT_TRUE(f->ops->Open(f, 2));
    uint8_t b[4];
    // Mode 2 allows writing and seeking from the end (6 bytes, so the write goes to 6 and 7), but
    // not reading.
    EXPECT_EQ(f->ops->Read(f, b, 2), -1);
    EXPECT_EQ(f->ops->Seek(f, 0, 2), 6);
    EXPECT_EQ(f->ops->Write(f, "gh", 2), 2);
    EXPECT_EQ(f->ops->GetSize(f), 8);
    // While a lock is held SetSize is refused; after Unlock it cuts the file to 4 bytes.
    EXPECT_TRUE(f->ops->Lock(f, 3));
    EXPECT_FALSE(f->ops->SetSize(f, 4)); // locked
    f->ops->Unlock(f);
    EXPECT_TRUE(f->ops->SetSize(f, 4));
    f->ops->Close(f);
    EXPECT_EQ(std::filesystem::file_size(path), 4u);
    // New makes a second file object from f. Given the same name, IsSame reports the two as one
    // file.
    LangIdFile* g = f->ops->New(f, nullptr);
    g->ops->SetName(g, path.c_str());
    EXPECT_TRUE(f->ops->IsSame(f, g));
    g->ops->Release(g);
    f->ops->Release(f);
}

TEST(LangIdProfile, KeyOfTheFourBytesAndItsSlot)
{
    const uint8_t four[] = {0xFE, 0x61, 0x62, 0xFE};
    // The slot is the key's upper 16 bits modulo 450: 0x52AB = 21163, and 21163 - 47 * 450 = 13.
    EXPECT_EQ(NgramKey(four), 0x52AB2B08u);
    EXPECT_EQ((NgramKey(four) >> 16) % 450, 13u);
}

// A map where ASCII letters are class 1 and 'x' is class 2.
std::array<uint8_t, 768> TestMap()
{
    // Three bytes per byte value b. At b*3 are class bits: letters get 3 (bits 1 and 2), and 'x'
    // gets only 2. Bytes b*3+1 and b*3+2 map b to itself.
    std::array<uint8_t, 768> m{};
    for (int b = 0; b < 256; ++b) {
        m[b * 3 + 1] = m[b * 3 + 2] = uint8_t(b);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'))
            m[b * 3] = 3;
    }
    m['x' * 3] = 2;
    return m;
}

TEST(LangIdProfile, WordsLoseTheirPendingLastLetter)
{
    const auto map = TestMap();
    NgramProfile p(map.data(), 1);
    // "cd" ends the text with no byte after it and yields nothing, so "ab" is the only pair, with
    // frequency 1.
    p.Build(reinterpret_cast<const uint8_t*>("ab cd"), 5);
    ASSERT_EQ(p.PairCount(), 1u);
    const uint8_t ab[] = {0xFE, 'a', 'b', 0xFE};
    EXPECT_EQ(p.GetPair(0).key, NgramKey(ab));
    EXPECT_FLOAT_EQ(p.GetPair(0).frequency, 1.0f);

    // 70 letters: a word of 63 (62 n-grams), the 64th lost, then 65..69 (4 n-grams).
    std::string seventy;
    for (int i = 0; i < 70; ++i)
        seventy.push_back(char('a' + i % 23)); // no 'x', a class-2 byte here
    p.Build(reinterpret_cast<const uint8_t*>(seventy.data()), 70);
    EXPECT_EQ(p.NgramsTaken(), 66u);
}

TEST(LangIdProfile, PairsAreFrequenciesInKeyOrder)
{
    const auto map = TestMap();
    NgramProfile p(map.data(), 1);
    // Counts ab 2, cd 1, ef 3 and gh 4 out of 10 give 0.2, 0.1, 0.3 and 0.4. The trailing spaces
    // let gh count. Pairs come in key order, as std::map iterates.
    const std::string text = "ab ab cd ef ef ef gh gh gh gh  ";
    p.Build(reinterpret_cast<const uint8_t*>(text.data()), uint16_t(text.size()));
    ASSERT_EQ(p.PairCount(), 4u);
    std::map<uint32_t, float> expected;
    for (auto [w, f] : {std::pair{"ab", 0.2f}, {"cd", 0.1f}, {"ef", 0.3f}, {"gh", 0.4f}}) {
        const uint8_t k[] = {0xFE, uint8_t(w[0]), uint8_t(w[1]), 0xFE};
        expected[NgramKey(k)] = f;
    }
    size_t i = 0;
    for (auto [key, f] : expected) {
        EXPECT_EQ(p.GetPair(i).key, key);
        EXPECT_FLOAT_EQ(p.GetPair(i).frequency, f);
        ++i;
    }
}

TEST(LangIdProfile, LongTextPairsCountEveryKeyInKeyOrder)
{
    const auto map = TestMap();
    std::string text;
    uint32_t seed = 7;
    for (int w = 0; w < 300; ++w) {
        seed = seed * 1103515245u + 12345u;
        // (seed >> 28) % 6 is 0 to 5, so words have 2 to 7 letters taken from 'a' to 'g'.
        const int len = 2 + int(seed >> 28) % 6;
        for (int i = 0; i < len; ++i)
            text += char('a' + (seed >> (3 * i)) % 7); // few letters: keys repeat
        text += ' ';
    }
    std::map<uint32_t, int> expected;
    size_t total = 0;
    NgramProfile::ForEachWord(map.data(), 1, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                              [&](const uint8_t* units, size_t n) {
                                  std::vector<uint32_t> keys;
                                  NgramProfile::WordKeys(units, n, keys);
                                  for (uint32_t k : keys)
                                      ++expected[k];
                                  total += keys.size();
                              });
    // More than 500 n-grams, so the check covers far more than the small cases above.
    ASSERT_GT(total, 500u);
    NgramProfile p(map.data(), 1);
    p.Build(reinterpret_cast<const uint8_t*>(text.data()), uint16_t(text.size()));
    ASSERT_EQ(p.NgramsTaken(), total);
    ASSERT_EQ(p.PairCount(), expected.size());
    size_t i = 0;
    for (auto [key, n] : expected) {
        EXPECT_EQ(p.GetPair(i).key, key);
        // Each frequency must equal count / total exactly, as a float division.
        EXPECT_EQ(p.GetPair(i).frequency, float(n) / float(total));
        ++i;
    }
}

// Reference Shell sort with gaps n/2, n/4 and so on down to 1. It swaps only on a strictly greater
// score, which fixes where equal scores end up.
std::vector<CharsetEntry> GappedInsertionOrder(std::vector<CharsetEntry> a)
{
    for (size_t gap = a.size() / 2; gap > 0; gap /= 2)
        for (size_t i = gap; i < a.size(); ++i)
            for (size_t j = i; j >= gap && a[j - gap].score > a[j].score; j -= gap)
                std::swap(a[j - gap], a[j]);
    return a;
}

// k entries told apart by family and language, scored from the first `distinct` values, or for
// 1000 from a wide range (seed >> shift).
std::vector<CharsetEntry> DrawnEntries(size_t k, int distinct, const float* values, uint32_t& seed, int shift)
{
    std::vector<CharsetEntry> a(k);
    for (size_t i = 0; i < k; ++i) {
        seed = seed * 1103515245u + 12345u;
        a[i].family = uint8_t(i >> 8);
        a[i].language = uint8_t(i);
        // family and language hold the index i, so orders can be compared. Scores come from the
        // first distinct values, or from seed bits when distinct is 1000.
        a[i].score = distinct == 1000 ? float(seed >> shift) : values[(seed >> 16) % uint32_t(distinct)];
    }
    return a;
}

// The ranking keeps the order of equal scores a gapped insertion sort with halving gaps gives.
TEST(LangIdRanking, EqualScoresKeepTheGappedInsertionOrder)
{
    auto reference = GappedInsertionOrder;
    // -0.0 and 0.0 compare equal, and 2.0 appears twice, so ties arise between different values
    // and between equal values.
    const float values[] = {-0.0f, 0.0f, 1.5f, 2.0f, 2.0f, -3.25f, 7.0f};
    ScoreSort sort;
    uint32_t seed = 1;
    for (size_t k : {0, 1, 2, 3, 9, 31, 64, 124, 200}) {
        for (int distinct : {1, 3, 7, 1000}) {
            std::vector<CharsetEntry> a = DrawnEntries(k, distinct, values, seed, 8);
            const std::vector<CharsetEntry> want = reference(a);
            std::vector<CharsetEntry> got = a;
            sort.Sort(got);
            for (size_t i = 0; i < k; ++i)
                ASSERT_EQ(got[i].family * 256 + got[i].language, want[i].family * 256 + want[i].language)
                    << "k " << k << " distinct " << distinct << " at " << i;
            size_t best = 0;
            // UniqueBest is checked on the unsorted input: true only when the top score is not
            // tied, and best then indexes a.
            const bool unique = sort.UniqueBest(a, &best);
            EXPECT_EQ(unique, k == 1 || (k > 1 && want[0].score != want[1].score));
            if (unique) {
                EXPECT_EQ(a[best].family * 256 + a[best].language, want[0].family * 256 + want[0].language);
            }
        }
    }
}

// The first entries of a ranking, worked out without ranking the rest, are the whole ranking's
// first, equal scores in its order, up to the last entry of the score asked for.
TEST(LangIdRanking, TheHeadIsTheBeginningOfTheWholeRanking)
{
    const float values[] = {-0.0f, 0.0f, 1.5f, 2.0f, 2.0f, -3.25f, 7.0f, 0.5f};
    ScoreSort sort;
    std::vector<CharsetEntry> head;
    uint32_t seed = 7;
    for (size_t k : {1, 2, 5, 17, 64, 125, 300}) {
        for (int distinct : {1, 2, 8, 1000}) {
            const std::vector<CharsetEntry> a = DrawnEntries(k, distinct, values, seed, 20);
            const std::vector<CharsetEntry> want = GappedInsertionOrder(a);
            // k / 3 can be 0, and that case is skipped.
            for (size_t asked : {size_t(1), size_t(2), k / 3, k - 1, k}) {
                if (asked == 0)
                    continue;
                const std::vector<CharsetEntry> before = a;
                sort.Head(a, asked, head);
                // The head runs past asked while the next score ties the last one kept. Scores 7,
                // 2, 2, 1 with asked = 2 give m = 3.
                size_t m = std::min(asked, k);
                while (m < k && want[m].score == want[m - 1].score)
                    ++m;
                ASSERT_EQ(head.size(), m) << "k " << k << " distinct " << distinct << " asked " << asked;
                for (size_t i = 0; i < m; ++i)
                    ASSERT_EQ(head[i].family * 256 + head[i].language,
                              want[i].family * 256 + want[i].language)
                        << "k " << k << " distinct " << distinct << " asked " << asked << " at " << i;
                for (size_t i = 0; i < k; ++i)
                    ASSERT_EQ(a[i].language, before[i].language); // left as it was
            }
        }
    }
}

TEST(LangIdProfile, ModelSetPicksTheLetterBit)
{
    const auto map = TestMap();
    const std::string text = "xxx ab  ";
    NgramProfile one(map.data(), 1), two(map.data(), 2);
    one.Build(reinterpret_cast<const uint8_t*>(text.data()), uint16_t(text.size()));
    two.Build(reinterpret_cast<const uint8_t*>(text.data()), uint16_t(text.size()));
    EXPECT_EQ(one.NgramsTaken(), 1u); // "ab"; x is skipped
    EXPECT_EQ(two.NgramsTaken(), 3u); // "xxx" and "ab": letters of both sets are class 2 there
}

TEST(LangIdLookup, HomeSlotChainAndFloor)
{
    std::vector<QoltSlot> slots(450);
    // Three keys with the same home slot 13: the first sits there, the others down the chain.
    const uint32_t home = 13u << 16;
    // Upper halves 13, 463 and 913 are all 13 modulo 450, so the three keys share home slot 13.
    const uint32_t a = home | 0x0101, b = (13u + 450) << 16 | 0x22, c = (13u + 900) << 16 | 0x33;
    ASSERT_TRUE(InsertNgramSlot(slots, a, 0.5));
    ASSERT_TRUE(InsertNgramSlot(slots, b, 0.25));
    ASSERT_TRUE(InsertNgramSlot(slots, c, 0.125));
    EXPECT_TRUE(slots[13].chain);
    LanguageModel m;
    m.table.resize(450);
    for (size_t i = 0; i < 450; ++i)
        m.table[i] = NgramSlot{slots[i].key, float(slots[i].prob), uint8_t(slots[i].chain)};
    const float floor = 0.001f;
    struct {
        uint32_t key;
        float q;
    } cases[] = {
        {a, 0.5f}, {b, 0.25f}, {c, 0.125f}, {(13u + 1350) << 16 | 1, floor}, {(14u << 16) | 9, floor}};
    for (auto& k : cases) {
        m.score = 0;
        LookupNgram(m, k.key, 0.1f, floor);
        // Each lookup adds 0.1 * ln(0.1 / q); for q = 0.5 that is 0.1 * ln(0.2), about -0.161.
        EXPECT_NEAR(m.score, 0.1f * std::log(0.1f / k.q), 1e-6) << std::hex << k.key;
    }
}

struct FormCase {
    const char* name;
    std::string bytes;
    int form;
};

TEST(LangIdForm, ClassifiesByUnitsAndEscapes)
{
    // ESC $ B, then 20 printable pairs "F|".
    std::string jis = "\x1b$B";
    for (int i = 0; i < 20; ++i)
        jis += "F|";
    std::string asciiReset = "\x1b(B";
    for (int i = 0; i < 40; ++i)
        asciiReset += "plain";
    const FormCase cases[] = {
        {"one byte", "A", 3},
        {"AB as UTF-16LE", std::string("A\0B\0", 4), 3},
        {"AB as bytes", "AB", 1},
        {"ESC $ B and printable pairs", jis, 5},
        {"ESC ( B then ASCII: the tie goes to kr", asciiReset, 6},
        {"ESC $ ( C Korean", "\x1b$(CFGFGFGFGFGFGFGFG", 6},
        {"ESC $ ( A Chinese", "\x1b$(AFGFGFGFGFGFGFGFG", 7},
        {"ESC at the very end", "ABCDEFGH\x1b", 1},
        {"BOM then a Latin sentence", std::string("\xff\xfe") + std::string("h\0e\0l\0l\0o\0", 10), 3},
    };
    for (const FormCase& c : cases)
        EXPECT_EQ(
            ClassifyTextForm(reinterpret_cast<const uint8_t*>(c.bytes.data()), uint16_t(c.bytes.size())),
            c.form)
            << c.name;
}

TEST(LangIdForm, IconvMadeEastAsianAndWideSamples)
{
    const std::string japanese =
        "日本語の文章を書きます。漢字と仮名が混ざっています。東京都の天気は晴れです。";
    struct {
        const char* page;
        int form;
    } cases[] = {{"SHIFT_JIS", 2}, {"EUC-JP", 2}, {"ISO-2022-JP", 5}};
    for (auto& c : cases) {
        const std::string bytes = Encode(c.page, japanese);
        ASSERT_FALSE(bytes.empty()) << c.page;
        const int form =
            ClassifyTextForm(reinterpret_cast<const uint8_t*>(bytes.data()), uint16_t(bytes.size()));
        // Shift_JIS and EUC-JP may be classed as 2 or 4, so either is accepted.
        if (c.form == 2)
            EXPECT_TRUE(form == 2 || form == 4) << c.page << " gave " << form;
        else
            EXPECT_EQ(form, c.form) << c.page;
    }
    const std::string wideJa = Utf16le(japanese);
    // The same Japanese text in UTF-16LE gives 4; Russian in UTF-16LE gives 3.
    EXPECT_EQ(ClassifyTextForm(reinterpret_cast<const uint8_t*>(wideJa.data()), uint16_t(wideJa.size())), 4);
    const std::string wideRu = Utf16le("Человек видит дом с дороги");
    EXPECT_EQ(ClassifyTextForm(reinterpret_cast<const uint8_t*>(wideRu.data()), uint16_t(wideRu.size())), 3);
    // Lower-case English reads as CJK units two bytes at a time: the charset phase must rescue it.
    const std::string english = "which file should be opened when the program starts";
    EXPECT_EQ(ClassifyTextForm(reinterpret_cast<const uint8_t*>(english.data()), uint16_t(english.size())),
              4);
}

} // namespace
