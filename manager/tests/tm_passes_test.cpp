// The memory passes' text rules, without a memory library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/tm/tm_passes.h"

using namespace vyr;

namespace
{

// Converts each UTF-16 unit below 0x80 to its byte and every other unit to '?', so results can be
// compared with ASCII expectations and a stray non-ASCII unit shows up as '?'.
std::string Narrow(const std::u16string& s)
{
    std::string out;
    for (char16_t u : s)
        out += u < 0x80 ? static_cast<char>(u) : '?';
    return out;
}

// Widens byte by byte into one unit per char; the callers here pass only ASCII.
std::u16string Wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Builds index-file bytes for ASCII text by putting a zero byte after each char: "AB" becomes the
// four bytes 'A', 0, 'B', 0, which is the little-endian UTF-16 form that ReadTMRecords is given.
std::string IndexBytes(const std::string& ascii)
{
    std::string bytes;
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// Segments over texts that live as long as the case.
struct Seg {
    // In these cases, 1 marks a memory match and 2 marks a plain run of text.
    int kind;
    const char* text; // nullptr: no text; "-1": the no-text pointer value
};

struct BuildCase {
    const char* what;
    std::vector<Seg> segments;
    // Passed straight to BuildTMSentence as its memory-only flag; when it is set, plain runs get
    // no placeholder.
    bool plainRun;
    // The expected sentence text, marker and index. In the marker, each plain run is a '.' and
    // each kept match is a digit. Each index record is "tm", a three-digit number, '-', a
    // five-digit length, and then the text.
    std::string text, marker, index;
};

TEST(TMBuild, SentencesFromSearchPieces)
{
    // The placeholder that BuildTMSentence puts in the text where the engine must leave a slot.
    const std::string P = "xqetmnoqx";
    const BuildCase cases[] = {
        {"plain, match, plain",
         {{2, "A"}, {1, "HELLO"}, {2, "B"}},
         false,
         "A " + P + ".   " + P + " B.   \r\n",
         ".0.",
         "tm000-00005HELLO"},
        {"a memory-only run puts no placeholder for plain runs",
         {{2, "A"}, {1, "HELLO"}, {2, "B"}},
         true,
         "A .   " + P + " B.   \r\n",
         ".0.",
         "tm000-00005HELLO"},
        {"two matches in a row",
         {{1, "ONE"}, {1, "TWO"}},
         false,
         P + " " + P + ".\r\n",
         "01",
         "tm000-00003ONEtm001-00003TWO"},
        {"no match: the sentence gets its period", {{2, "Hello world"}}, false, "Hello world.\r\n", "", ""},
        {"a sentence ending in a question mark keeps it", {{2, "Who?"}}, false, "Who?\r\n", "", ""},
        {"a line ending in CR gets no period", {{2, "Title\r\n"}}, false, "Title\r\n\r\n", "", ""},
        {"a plain run left open after a match gets its placeholder in front",
         {{1, "X"}, {2, "B"}, {2, " C"}},
         false,
         P + " B.   " + P + " C.\r\n",
         "0..",
         "tm000-00001X"},
        {"matches without a usable text are skipped",
         {{2, "A"}, {1, nullptr}, {1, "-1"}, {1, "Z"}},
         false,
         "A " + P + ".   " + P + ".\r\n",
         ".0",
         "tm000-00001Z"},
        {"a run after a match ending in a period keeps it and pads to three blanks",
         {{1, "X"}, {2, "end. "}},
         false,
         P + " end.   \r\n",
         "0.",
         "tm000-00001X"},
        {"a trailing tms mark is cut", {{2, "Word $$>tms9<$$"}}, false, "Word.\r\n", "", ""},
        {"only blanks", {{2, "  "}}, false, "  \r\n", "", ""},
    };
    for (const BuildCase& c : cases) {
        std::vector<TMSegment> segs;
        for (const Seg& s : c.segments) {
            // The static store keeps every segment text alive past its case. Reserving 64 means
            // push_back never reallocates: all cases together push 20 texts. Reallocating would
            // move short strings, whose buffers live inside the object, and would leave earlier
            // c_str pointers dangling.
            static std::vector<std::u16string> keep;
            keep.reserve(64);
            const char16_t* text = nullptr;
            // "-1" selects the no-text pointer value TM_NO_TEXT, while a null text stays nullptr;
            // the test expects both of these matches to be dropped.
            if (s.text && std::string(s.text) == "-1") {
                text = TM_NO_TEXT;
            } else if (s.text) {
                keep.push_back(Wide(s.text));
                text = keep.back().c_str();
            }
            segs.push_back({s.kind, 0, 0, text});
        }
        TMSentence t = BuildTMSentence(segs.data(), static_cast<int>(segs.size()), c.plainRun);
        EXPECT_EQ(Narrow(t.text), c.text) << c.what;
        EXPECT_EQ(Narrow(t.marker), c.marker) << c.what;
        EXPECT_EQ(Narrow(t.index), c.index) << c.what;
    }
}

TEST(TMBuild, ATranslationTooLongForItsRecordIsNoMatch)
{
    // One unit over the limit. This match is dropped, so the marker holds a single digit, and only
    // the fitting translation is written. Its record is an 11-unit head followed by
    // kTMMaxRecordUnits units.
    std::u16string huge(kTMMaxRecordUnits + 1, u'w');
    std::u16string fits(kTMMaxRecordUnits, u'w');
    TMSegment segs[] = {{1, 0, 0, huge.c_str()}, {1, 0, 0, fits.c_str()}};
    TMSentence t = BuildTMSentence(segs, 2, false);
    EXPECT_EQ(Narrow(t.marker), "0");
    EXPECT_EQ(Narrow(t.index.substr(0, 11)), "tm000-99999");
    EXPECT_EQ(t.index.size(), 11 + kTMMaxRecordUnits);
}

TEST(TMMerge, TheEngineLineAndTheStoredTranslationsJoinByMarker)
{
    // "tm000-00000" is a zero-length record that closes the sentence, so only HELLO becomes an
    // entry.
    TMEntries entries = ReadTMRecords(IndexBytes("tm000-00005HELLOtm000-00000"), 0);
    ASSERT_EQ(entries.size(), 1u);
    std::u16string r = u"A' xqetmnoqx.  xqetmnoqx B'.\r\n";
    // The marker ".0." takes a period-delimited piece of the engine line for each '.' and inserts
    // entry 0 for the digit, giving the placeholders space around HELLO.
    std::u16string l = MergeByMarker(r, u".0.", entries, false);
    EXPECT_EQ(Narrow(l), "A' xqetmnoqx HELLO xqetmnoqx B'.\r\n");
    RemoveTMPlaceholders(l);
    EXPECT_EQ(Narrow(l), "A' HELLO B'.\r\n");

    l = MergeByMarker(r, u".0.", entries, true);
    RemoveTMPlaceholders(l);
    // With the last argument true, the stored text is wrapped in the units 0x02 and 0x03.
    EXPECT_EQ(l, u"A' \x02HELLO\x03 B'.\r\n");

    // A number without an entry leaves a space (wrapped the same way).
    EXPECT_EQ(MergeByMarker(u"xqetmnoqx.\r\n", u"1", entries, true), u"\x02 \x03xqetmnoqx.\r\n");
    // An empty engine line: each period is a space.
    EXPECT_EQ(Narrow(MergeByMarker(u"", u".0.", entries, false)), " HELLO ");
    // The walk ends at a unit that is neither a period nor a digit.
    EXPECT_EQ(Narrow(MergeByMarker(u"T", u"0x.", entries, false)), "HELLOT");

    // Only the pre-pass's period goes at a cut: the sentence's own stays before the stored text.
    EXPECT_EQ(Narrow(MergeByMarker(u"A girl..   . B'.", u".0.", entries, false)), "A girl. HELLO B'.");
    // What is left of a sentence after its stored text is only its end: no stray period.
    TMEntries full = ReadTMRecords(IndexBytes("tm000-00006HELLO.tm000-00000"), 0);
    // Whether the stored text already ends in a period or not, the remaining " .   " adds at most
    // one period, so the result is "HELLO." in both cases.
    EXPECT_EQ(Narrow(MergeByMarker(u" .   ", u"0.", full, false)), "HELLO.");
    EXPECT_EQ(Narrow(MergeByMarker(u" .   ", u"0.", entries, false)), "HELLO.");
}

TEST(TMMerge, PlaceholderRemoval)
{
    // Each pair is an input line and the line expected after RemoveTMPlaceholders.
    const std::pair<const char*, const char*> cases[] = {
        {"a xqetmnoqx b", "a b"},
        {"Xqetmnoqx.", ""},
        {"xqetmnoqx", ""},
        {"qetm at the start stays xqetmnoqx", "qetm at the start stays xqetmnoqx"},
        {"xqetm without its end", "xqetm without its end"},
        {"a yqetmnoqx xqetmnoqx", "a yqetmnoqx xqetmnoqx"}, // the search ends at the first that is not ours
        {"xqetmnoqx xqetmnoqx ok", "ok"},
    };
    for (const auto& [in, out] : cases) {
        std::u16string line = Wide(in);
        RemoveTMPlaceholders(line);
        EXPECT_EQ(Narrow(line), out) << in;
    }
}

TEST(TMMerge, IndexRecords)
{
    // The first sentence is "tm000-00002AB" (13 units), "tm001-00001C" (12) and "tm000-00000"
    // (11), which is 36 units or 72 bytes. That is why the second sentence starts at 2 * 36.
    std::string two = IndexBytes("tm000-00002ABtm001-00001Ctm000-00000tm000-00001Z");
    TMEntries e = ReadTMRecords(two, 0);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(*e[0], u"AB");
    EXPECT_EQ(*e[1], u"C");
    // From the second sentence's offset on.
    e = ReadTMRecords(two, 2 * 36);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(*e[0], u"Z");
    // Odd, out of range, a record longer than the file, numbers past 255, a broken head.
    EXPECT_TRUE(ReadTMRecords(two, 1).empty());
    EXPECT_TRUE(ReadTMRecords(two, two.size() + 2).empty());
    EXPECT_TRUE(ReadTMRecords(IndexBytes("tm000-00009AB"), 0).empty());
    EXPECT_TRUE(ReadTMRecords(IndexBytes("tm300-00001Atm000-00000"), 0).empty());
    EXPECT_TRUE(ReadTMRecords(IndexBytes("tmx00-00001A"), 0).empty());
}

struct OutputCase {
    const char* what;
    std::string engine;
    bool withIndex;
    std::string expected;
};

TEST(TMMerge, WholeEngineOutputs)
{
    // The interim line names the index file; only cases that include it should open one.
    const std::string interim = "$$!>tminterimfile=/w/x.tmndx<!$$.\r\n";
    const OutputCase cases[] = {
        {"the worked example", interim + "$$!>tm0 m:.0.<!$$.\r\nA' xqetmnoqx.  xqetmnoqx B'.\r\n\r\n", true,
         "A' HELLO B'.\r\n\r\n"},
        {"a marker followed by a markup line: the entries stand alone, then the markup line",
         interim + "$$!>tm0 m:.0.<!$$.\r\n$$!>ent 3 4 5<!$$.\r\nnext\r\n", true,
         "HELLO\n$$!>ent 3 4 5<!$$.\r\nnext\r\n"},
        {"no markers: copied but for placeholders", "one\r\n\r\ntwo xqetmnoqx x\r\n  \r\n\r\n", false,
         "one\r\n\r\ntwo x\r\n  \r\n\r\n"},
        {"without an index file the translation stays as it is", "$$!>tm0 m:.0.<!$$.\r\nA' B'.\r\n", false,
         "A' B'.\r\n"},
        {"text in front of a marker on its line is kept", interim + "lead $$!>tm0 m:0<!$$.\r\nxqetmnoqx.\r\n",
         true, "lead HELLO\r\n"},
        {"a marker line at the very end is dropped", interim + "done\r\n$$!>tm0 m:0<!$$.\r\n", true,
         "done\r\n"},
        {"blank lines before a marked sentence are the input's",
         interim + "one\r\n\r\n\r\n$$!>tm0 m:0<!$$.\r\nxqetmnoqx.\r\n", true, "one\r\n\r\n\r\nHELLO\r\n"},
        {"a blank first line before a marked sentence", interim + "\r\n$$!>tm0 m:0<!$$.\r\nxqetmnoqx.\r\n",
         true, "\r\nHELLO\r\n"},
    };
    for (const OutputCase& c : cases) {
        int opened = 0;
        // Counts calls, checks the path taken from the interim line, and always returns the same
        // one-entry index.
        auto open = [&](const std::u16string& path) -> std::optional<std::string> {
            ++opened;
            EXPECT_EQ(Narrow(path), "/w/x.tmndx") << c.what;
            return IndexBytes("tm000-00005HELLOtm000-00000");
        };
        std::u16string out;
        // The nullptr in place of the callback means the copy is never stopped.
        EXPECT_TRUE(MergeTMOutput(Wide(c.engine), false, open, nullptr, out)) << c.what;
        EXPECT_EQ(Narrow(out), c.expected) << c.what;
        EXPECT_EQ(opened, c.withIndex ? 1 : 0) << c.what;
    }
}

TEST(TMMerge, OnlyTheFirstInterimLineNamesTheIndex)
{
    std::vector<std::string> asked;
    auto open = [&](const std::u16string& path) -> std::optional<std::string> {
        asked.push_back(Narrow(path));
        // No index is available, so no entries are merged. The output keeps the text in front of
        // the second interim line but drops that line's own markup.
        return std::nullopt;
    };
    std::u16string out;
    MergeTMOutput(u"$$!>tminterimfile= /w/a.tmndx <!$$.\r\ntext $$!>tminterimfile=/etc/b.tmndx<!$$.\r\n",
                  false, open, nullptr, out);
    // The blanks around the first path are trimmed, and the second interim line opens nothing.
    EXPECT_EQ(asked, std::vector<std::string>{"/w/a.tmndx"});
    EXPECT_EQ(Narrow(out), "text ");
}

TEST(TMMerge, TheCallbackStopsTheCopy)
{
    int calls = 0;
    std::u16string out;
    // The callback returns true on its first call (1 < 2) and false on its second (2 < 2), so
    // copying stops after "b" and the merge returns false.
    EXPECT_FALSE(MergeTMOutput(
        u"a\r\nb\r\nc\r\n", false, nullptr, [&] { return ++calls < 2; }, out));
    EXPECT_EQ(Narrow(out), "a\r\nb\r\n");
    // One that throws is dropped and the copy goes on.
    out.clear();
    EXPECT_TRUE(MergeTMOutput(
        u"a\r\nb\r\n", false, nullptr, []() -> bool { throw 1; }, out));
    EXPECT_EQ(Narrow(out), "a\r\nb\r\n");
}

} // namespace
