/*
 * Runs the public conversions between code pages and UTF-16 over table-driven cases. A
 * parameterised round-trip decodes each row's bytes, encodes its text back and checks that no
 * default character was needed. Other tests cover the default character for unmappable input,
 * U+FFFD for bad bytes, unknown pages, the settable ANSI page behind the pseudo-pages, Win32-style
 * size and last-error reporting, conversions from several threads, and the best-fit rows that are
 * applied before encoding.
 */
#include "platform/codepage.h"
#include "platform/codepage_bestfit.h"
#include "platform/codepage_core.h"
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{

using plat::from_utf16;
using plat::to_utf16;

struct RoundTrip {
    unsigned cp;
    std::u16string text;
    std::string bytes;
};

// Gives each parameter a short printable form in failure messages, so gtest does not dump the
// structure's raw bytes.
void PrintTo(const RoundTrip& r, std::ostream* os)
{
    *os << "cp" << r.cp;
}

class CodePageRoundTrip : public testing::TestWithParam<RoundTrip>
{
};

TEST_P(CodePageRoundTrip, DecodesAndEncodesBothWays)
{
    const RoundTrip& r = GetParam();
    std::u16string wide;
    ASSERT_TRUE(to_utf16(r.cp, r.bytes, wide));
    EXPECT_EQ(wide, r.text);
    std::string narrow;
    // Starts true so that a call which never writes the flag cannot pass the check below.
    bool used = true;
    ASSERT_TRUE(from_utf16(r.cp, r.text, narrow, nullptr, &used));
    EXPECT_EQ(narrow, r.bytes);
    EXPECT_FALSE(used);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, CodePageRoundTrip,
    testing::Values(RoundTrip{1256, u"السلام عليكم", "\xC7\xE1\xD3\xE1\xC7\xE3 \xDA\xE1\xED\xDF\xE3"},
                    RoundTrip{1256, u"\u06AF\u067E\u0686",
                              "\x90\x81\x8D"}, // Urdu/Farsi letters in the C1 range
                    RoundTrip{1252, u"café €5",
                              "caf\xE9 \x80"
                              "5"},
                    RoundTrip{1252, u"\u0081\u008D", "\x81\x8D"}, // bytes the page leaves undefined survive
                    RoundTrip{1251, u"Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"}, RoundTrip{437, u"é░", "\x82\xB0"},
                    RoundTrip{851, u"Αλ", "\xA4\xE5"}, // the DOS Greek page the display-name table lists
                    RoundTrip{10001, u"日A",
                              "\x93\xFA"
                              "A"},
                    RoundTrip{932, u"日本A",
                              "\x93\xFA\x96\x7B"
                              "A"},
                    RoundTrip{936, u"中文", "\xD6\xD0\xCE\xC4"}, RoundTrip{949, u"한국", "\xC7\xD1\xB1\xB9"},
                    RoundTrip{65001, u"a\u00E9\u20AC\U0001F600", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                    RoundTrip{1200, u"A\u0627", std::string("A\0\x27\x06", 4)},
                    RoundTrip{1201, u"A\u0627", std::string("\0A\x06\x27", 4)},
                    RoundTrip{50220, u"日A", "\x1B$BF|\x1B(BA"}),
    [](const testing::TestParamInfo<RoundTrip>& info) {
        // The index makes each name unique, since several rows share a page (two rows each for
        // 1256 and 1252).
        return "cp" + std::to_string(info.param.cp) + "_" + std::to_string(info.index);
    });

TEST(CodePage, EveryListedPageConvertsPlainText)
{
    // Catches a wrong iconv name in the table: each listed page must open and carry ASCII letters.
    for (unsigned cp : plat::system_code_pages()) {
        SCOPED_TRACE(cp);
        EXPECT_TRUE(plat::codepage_valid(cp));
        std::string bytes;
        // Only ASCII letters are used, so every page on the list should take them without a
        // default character and give them back unchanged.
        ASSERT_TRUE(from_utf16(cp, u"Hello world", bytes));
        EXPECT_EQ(to_utf16(cp, bytes), u"Hello world");
    }
}

TEST(CodePage, UnmappableCharacterBecomesDefaultChar)
{
    struct Case {
        unsigned cp;
        std::u16string text;
        const char* def;
        std::string expect;
    };
    // A null default gives '?', as the expectations show; a pair or a lone surrogate costs one
    // default each, and the used flag must come back set in every case.
    const Case cases[] = {
        {1252, u"a\u0627b", nullptr, "a?b"},
        {1252, u"a\u0627b", "*", "a*b"},
        {1256, u"x\u4E2D", nullptr, "x?"},
        {1252, u"\U0001F600!", nullptr, "?!"}, // one default for a surrogate pair
        {1252, u"\xD800z", nullptr, "?z"},     // lone surrogate
        {932, u"a\u0627b", nullptr, "a?b"},
        {50220, u"日\u0627A", nullptr, "\x1B$BF|\x1B(B?A"}, // back to ASCII before the default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        std::string out;
        bool used = false;
        ASSERT_TRUE(from_utf16(c.cp, c.text, out, c.def, &used));
        EXPECT_EQ(out, c.expect);
        EXPECT_TRUE(used);
    }
}

TEST(CodePage, BadBytesDecodeToReplacement)
{
    struct Case {
        unsigned cp;
        std::string bytes;
        std::u16string expect;
    };
    const Case cases[] = {
        {65001, "a\xC3", u"a\uFFFD"},
        {65001, "\xE0\x80\x80z", u"\uFFFD\uFFFD\uFFFDz"}, // overlong
        {65001, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},   // encoded surrogate
        {65001, "\xF0\x9F\x98", u"\uFFFD"},               // truncated
        {65001, "\xE2\x82x", u"\uFFFDx"},
        {932, "A\x81", u"A\uFFFD"},                 // lead byte without trail
        {1200, std::string("A\0B", 3), u"A\uFFFD"}, // odd byte count
    };
    for (const Case& c : cases) {
        // The bytes are traced rather than the page, because several rows share page 65001.
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(to_utf16(c.cp, c.bytes), c.expect);
    }
}

// The shared UTF-8 encoder under both surrogate policies and a short buffer: a character that does
// not fit ends the step whole, and only lone surrogates count as replaced.
TEST(CodePage, Utf8EncoderStopsBeforeACharacterThatDoesNotFit)
{
    using plat::cpcore::LoneSurrogate;
    struct Row {
        std::u16string in;
        LoneSurrogate lone;
        size_t cap;
        std::string out;
        size_t read, replaced;
    } rows[] = {
        {u"a\xD83D\xDE00", LoneSurrogate::Replace, 4, "a", 1, 0},
        {u"a\xD83D\xDE00", LoneSurrogate::Replace, 5, "a\xF0\x9F\x98\x80", 3, 0},
        {u"\x7FF\x800", LoneSurrogate::Replace, 4, "\xDF\xBF", 1, 0},
        {u"\xD800x\xDC00", LoneSurrogate::Replace, 9, "\xEF\xBF\xBDx\xEF\xBF\xBD", 3, 2},
        {u"\xD800x", LoneSurrogate::Keep, 9, "\xED\xA0\x80x", 2, 0},
        {u"\xFFFD", LoneSurrogate::Replace, 9, "\xEF\xBF\xBD", 1, 0},
    };
    for (const Row& r : rows) {
        std::string out(r.cap, '\0');
        size_t replaced = 0;
        // Traced: at capacity 4, 'a' takes one byte and the pair needs four, so the step stops
        // with read 1. At capacity 4, U+7FF takes two bytes and U+800 needs three of the two left.
        // With Replace, each lone surrogate becomes a three-byte U+FFFD and is counted; a U+FFFD
        // already in the input is not counted.
        auto step = plat::cpcore::encode_utf8(r.lone, r.in.data(), r.in.size(), out.data(), r.cap, &replaced);
        // The buffer was sized to the capacity, so it is cut back to what the step wrote before
        // comparing.
        out.resize(step.written);
        EXPECT_EQ(out, r.out) << r.cap;
        EXPECT_EQ(step.read, r.read) << r.cap;
        EXPECT_EQ(replaced, r.replaced) << r.cap;
    }
}

TEST(CodePage, Utf8LoneSurrogateEncodesAsReplacement)
{
    // The convenience wrappers replace a lone surrogate rather than fail, and a leading BOM is
    // kept as U+FEFF instead of being stripped.
    EXPECT_EQ(plat::utf16_to_utf8(u"a\xDC00"), "a\xEF\xBF\xBD");
    EXPECT_EQ(plat::utf8_to_utf16("\xEF\xBB\xBFx"), u"\uFEFFx"); // a BOM is text here
}

TEST(CodePage, UnknownPageFails)
{
    std::u16string w;
    std::string n;
    // Page 12345 is on no list, so every entry point must refuse it rather than fall back to some
    // default page.
    EXPECT_FALSE(to_utf16(12345, "abc", w));
    EXPECT_FALSE(from_utf16(12345, u"abc", n));
    EXPECT_EQ(plat::codepage_iconv_name(12345), nullptr);
    EXPECT_FALSE(plat::codepage_valid(12345));
}

TEST(CodePage, AnsiSettingSteersPseudoPages)
{
    // The ANSI page is process-wide state; it is saved and restored so that later tests see it
    // unchanged, and the checks before the restore are EXPECTs so the restore always runs.
    unsigned saved = plat::ansi_code_page();
    plat::set_ansi_code_page(1256);
    // CP_ACP and CP_THREAD_ACP both follow the setting: after choosing 1256, one byte of that page
    // decodes, and the same letter encodes back through the other pseudo-page.
    EXPECT_EQ(to_utf16(plat::CP_ACP, "\xC7"), u"\u0627");
    EXPECT_EQ(plat::from_utf16(plat::CP_THREAD_ACP, u"\u0627"), "\xC7");
    plat::set_ansi_code_page(99999); // unknown: ignored
    EXPECT_EQ(plat::ansi_code_page(), 1256u);
    plat::set_ansi_code_page(saved);
    // The OEM and Mac pseudo-pages resolve to fixed pages that the ANSI setting does not move.
    EXPECT_EQ(plat::resolve_code_page(plat::CP_OEMCP), 437u);
    EXPECT_EQ(plat::resolve_code_page(plat::CP_MACCP), 10000u);
}

TEST(CodePage, Win32StyleCallsReportSizesAndErrors)
{
    // -1 converts the terminating NUL too.
    EXPECT_EQ(plat::multibyte_to_wide(1252, plat::MB_PRECOMPOSED, "ab", -1, nullptr, 0), 3);
    char16_t w[8] = {};
    EXPECT_EQ(plat::multibyte_to_wide(1256, 0, "\xC7\xE1", 2, w, 8), 2);
    EXPECT_EQ(w[0], u'\u0627');
    // Cleared first, so the error read below can only have come from this call.
    plat::set_last_error(0);
    // A buffer too small for the whole result fails with 0 and ERROR_INSUFFICIENT_BUFFER; no
    // partial count is returned.
    EXPECT_EQ(plat::multibyte_to_wide(1252, 0, "abc", 3, w, 2), 0);
    EXPECT_EQ(plat::get_last_error(), plat::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(plat::multibyte_to_wide(12345, 0, "abc", 3, w, 8), 0);
    EXPECT_EQ(plat::get_last_error(), plat::ERROR_INVALID_PARAMETER);

    char n[8] = {};
    bool used = false;
    // With a length of -1 the NUL is converted too, giving three bytes for two characters, so the
    // buffer ends up NUL-terminated and EXPECT_STREQ can read it.
    EXPECT_EQ(plat::wide_to_multibyte(1252, 0, u"\u0627x", -1, n, 8, "#", &used), 3);
    EXPECT_STREQ(n, "#x");
    EXPECT_TRUE(used);
    // A null buffer of size 0 asks for the size only: two characters of page 932 need four bytes,
    // so a three-byte buffer then fails.
    EXPECT_EQ(plat::wide_to_multibyte(932, 0, u"日本", 2, nullptr, 0), 4);
    EXPECT_EQ(plat::wide_to_multibyte(932, 0, u"日本", 2, n, 3), 0);
    EXPECT_EQ(plat::get_last_error(), plat::ERROR_INSUFFICIENT_BUFFER);
}

TEST(CodePage, ConcurrentMultiByteConversionsAgree)
{
    std::vector<std::thread> threads;
    // Each thread counts into its own slot, so no two threads write the same counter; the counts
    // are read only after every join.
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &bad] {
            for (int i = 0; i < 300; ++i) {
                if (from_utf16(932, u"日本語テキスト") !=
                    "\x93\xFA\x96\x7B\x8C\xEA\x83\x65\x83\x4C\x83\x58\x83\x67")
                    ++bad[t];
                if (to_utf16(1256, "\xC7\xE1") != u"\u0627\u0644")
                    ++bad[t];
            }
        });
    for (auto& th : threads)
        th.join();
    for (int b : bad)
        EXPECT_EQ(b, 0);
}

} // namespace

// Every stand-in must be a character the page really holds, and no row may fit a character the
// page already holds (that would rewrite good text).
TEST(CodePageBestFit, RowsFit1256Only)
{
    auto rows = plat::best_fit_rows(1256);
    ASSERT_FALSE(rows.empty());
    for (const plat::BestFitRow& r : rows) {
        bool lossy = false;
        std::string out;
        ASSERT_TRUE(plat::from_utf16(1256, std::u16string(1, r.to), out, nullptr, &lossy));
        EXPECT_FALSE(lossy) << std::hex << unsigned(r.to);
        plat::from_utf16(1256, std::u16string(1, r.from), out, nullptr, &lossy);
        EXPECT_TRUE(lossy) << std::hex << unsigned(r.from);
    }
    // Pages without a table give an empty list rather than failing.
    EXPECT_TRUE(plat::best_fit_rows(1252).empty());
    EXPECT_TRUE(plat::best_fit_rows(65001).empty());
}

TEST(CodePageBestFit, UrduTextEncodesAsDictionariesType)
{
    struct Case {
        unsigned cp;
        std::u16string in;
        std::string bytes;
    } cases[] = {
        {1256, u"\u06CC", "\xED"},                     // ی -> ي
        {1256, u"\u06D4", "."},                        // ۔
        {1256, u"\u06C0\u06C2", "\xC0\xC0"},           // ۀ ۂ -> ہ
        {1256, u"\u06C3\u06D3", "\xC9\xFF"},           // ۃ -> ة, ۓ -> ے
        {1256, u"\u06F1\u0669", "19"},                 // Eastern digits
        {1256, u"\u06F3\u066B\u06F5\u066A", "3.5%"},   // ۳٫۵٪: decimal point and percent sign
        {1256, u"\u06CC\u061F\u060C", "\xED\xBF\xA1"}, // ؟ and ، are the page's own
        {1252, u"\u06CC", "?"},                        // no table: left to the default character
        {1256, u"\u0627\u0639\u0644\u06CC\u0670", "\xC7\xDA\xE1\xED"}, // اعلیٰ as اعلی: the mark is left out
        {1256, u"\u062E\u0627\u0646\u0647\u0654 \u06D5", "\xCE\xC7\xE4\xE5 \xE5"}, // خانهٔ, ە as ه
    };
    for (const Case& c : cases) {
        std::u16string t = c.in;
        // The best-fit pass rewrites the text in place before encoding; page 1252 has no table, so
        // its row is left to the default character.
        plat::apply_best_fit(c.cp, t);
        EXPECT_EQ(plat::from_utf16(c.cp, t), c.bytes) << c.cp;
    }
    std::u32string wide = U"\u06CC\U0001F600x";
    // The UTF-32 form changes characters outside the table's reach only where a row applies: the
    // astral character and the ASCII letter pass through, and true reports that something changed.
    EXPECT_TRUE(plat::apply_best_fit(1256, wide));
    EXPECT_EQ(wide, U"\u064A\U0001F600x");
    std::u32string marked = U"\u0627\u0670\U0001F600";
    // A mark can be dropped outright, so the string may get shorter, not only have characters
    // replaced.
    EXPECT_TRUE(plat::apply_best_fit(1256, marked));
    EXPECT_EQ(marked, U"\u0627\U0001F600");
    std::u16string plain = u"\u0627\u0628";
    // Text the page already holds is left alone, and false reports that nothing changed.
    EXPECT_FALSE(plat::apply_best_fit(1256, plain));
}
