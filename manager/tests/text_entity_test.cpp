/*
 * Tests entity handling: classifying tokens as numbers or dates, replacing them in a file with
 * xqenumNqx placeholders while writing their texts to a binary table, and restoring them after
 * translation, for narrow and UTF-16LE text. The EntityTest fixture wraps the two file calls.
 * Restore reads the table file the last Mark wrote, so within a test Mark must run before any
 * Restore that depends on it.
 */
#include <gtest/gtest.h>

#include <string>

#include "manager/text/entity.h"
#include "text_fixture.h"

using namespace kvtext;

namespace
{

// Reads a little-endian 32-bit value at a byte offset; the tests use it for the table's header
// offsets and entry fields.
uint32_t U32(const std::string& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

} // namespace

// A leading letter or sign is allowed ("x5", "$100"), but a leading minus or a trailing letter is
// not. A colon, slash, backslash or dash between digits makes a date, but a separator at either
// end makes nothing.
TEST(EntityTokens, Classification)
{
    const struct {
        const char* token;
        int kind;
    } rows[] = {
        {"30", kEntityNumber},
        {"3.5", kEntityNumber},
        {"1,000", kEntityNumber},
        {"$100", kEntityNumber},
        {"-5", -1},
        {"x5", kEntityNumber},
        {"5x", -1},
        {"5", kEntityNumber},
        {"10:30", kEntityDate},
        {"12/05/2001", kEntityDate},
        {"12-Jan-2001", kEntityDate},
        {"12-", -1},
        {"-12", -1},
        {"1\\2", kEntityDate},
        {"abc", -1},
        {"10:", -1},
        {"", -1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ClassifyEntityToken(r.token), r.kind) << r.token;
    // In the wide form a trailing non-ASCII letter turns even "3.1" into a date rather than a
    // number.
    EXPECT_EQ(ClassifyEntityTokenW(u"12/5\u0645"), kEntityDate);
    EXPECT_EQ(ClassifyEntityTokenW(u"3.1\u0646"), kEntityDate);
    EXPECT_EQ(ClassifyEntityToken("12/5\xE3"), kEntityDate); // narrow: only the first rule looks
}

class EntityTest : public TextTest
{
  protected:
    // Marks text (narrow bytes or UTF-16LE bytes) into files, and restores the marked text.
    std::string Mark(const std::string& input, bool wide, std::string* marked = nullptr)
    {
        std::string in = WriteFile("in", input);
        // EXPECT is used rather than ASSERT because ASSERT cannot be used in a function that
        // returns a value. A failed call is recorded, and the files are read anyway.
        EXPECT_TRUE(MarkEntitiesInFile(in.c_str(), Path("marked").c_str(), Path("table").c_str(), wide));
        if (marked)
            *marked = ReadFile(Path("marked"));
        return ReadFile(Path("table"));
    }
    std::string Restore(const std::string& translated, bool wide)
    {
        std::string in = WriteFile("translated", translated);
        EXPECT_TRUE(RestoreEntitiesInFile(in.c_str(), Path("restored").c_str(), Path("table").c_str(), wide));
        return ReadFile(Path("restored"));
    }
};

// The table starts with an 8-byte tag, 56 zero bytes, then three 32-bit offsets at 64, 68 and 72.
// From offset 128 comes the number index of 8-byte entries (text offset, length), followed by the
// texts. With one number, its entry fills 128 to 135 and "30" plus its terminator (length 3) fills
// 136 to 138. The next two offsets are therefore 128 + 8 + 3 = 139.
TEST_F(EntityTest, NumberBecomesPlaceholderAndTableEntry)
{
    std::string marked;
    std::string table = Mark("It costs 30 dollars", false, &marked);
    EXPECT_EQ(marked, "It costs xqenum0qx dollars");
    ASSERT_GE(table.size(), 128u + 8 + 3);
    EXPECT_EQ(table.substr(0, 8), std::string("<!MTE>\n\0", 8));
    EXPECT_EQ(table.substr(8, 56), std::string(56, '\0'));
    EXPECT_EQ(U32(table, 64), 128u);
    EXPECT_EQ(U32(table, 68), 128u + 8 + 3); // the dates index follows the one number text
    EXPECT_EQ(U32(table, 72), 128u + 8 + 3);
    EXPECT_EQ(U32(table, 128), 136u);
    EXPECT_EQ(table.substr(132, 4), std::string("\x03\0\0\0", 4));
    EXPECT_EQ(table.substr(136), std::string("30\0", 3));
}

// With no entities the table is just its 128-byte header, with all three offsets at 128. A number
// inside a $$<...>$$ span is left unmarked.
TEST_F(EntityTest, EmptyTableAndUnmarkedSpans)
{
    std::string marked;
    std::string table = Mark("No numbers. A span $$<tm 42>$$ stays.", false, &marked);
    EXPECT_EQ(marked, "No numbers. A span $$<tm 42>$$ stays.");
    EXPECT_EQ(table.size(), 128u);
    EXPECT_EQ(U32(table, 64), 128u);
    EXPECT_EQ(U32(table, 68), 128u);
    EXPECT_EQ(U32(table, 72), 128u);
}

// Two numeric tokens with only a blank between them become one entity, "555 1234", at index 0.
// Lookup of index 1 therefore fails.
TEST_F(EntityTest, NeighbouringEntityTokensBecomeOne)
{
    std::string marked;
    Mark("Call 555 1234 now", false, &marked);
    EXPECT_EQ(marked, "Call xqenum0qx now");
    EntityTable t;
    ASSERT_TRUE(t.Load(ReadFile(Path("table"))));
    std::string text;
    ASSERT_TRUE(t.Lookup(kEntityNumber, 0, text));
    EXPECT_EQ(text, "555 1234");
    EXPECT_FALSE(t.Lookup(kEntityNumber, 1, text));
}

TEST_F(EntityTest, RoundTripsThroughSeveralCheckpoints)
{
    // 25 numbers and a few dates over many sentences: checkpoints come after the sixth number,
    // and the numbering must hold after the second and later ones too.
    std::string text;
    for (int i = 0; i < 25; ++i)
        text += "Item " + std::to_string(100 + i) + " costs " + std::to_string(i) + ".5 on 1" +
                std::to_string(i % 10) + "/05/2001. ";
    text += "End 7";
    for (bool wide : {false, true}) {
        std::string input = wide ? Utf16Le(text) : text;
        std::string marked;
        Mark(input, wide, &marked);
        // The wide marked file is turned into UTF-8 only so that the same searches serve both
        // forms.
        std::string markedUtf8 =
            wide ? plat::utf16_to_utf8(
                       std::u16string(reinterpret_cast<const char16_t*>(marked.data()), marked.size() / 2))
                 : marked;
        size_t checkpoints = 0;
        for (size_t at = markedUtf8.find("$$<!ent"); at != std::string::npos;
             at = markedUtf8.find("$$<!ent", at + 1))
            ++checkpoints;
        EXPECT_GE(checkpoints, 3u) << wide;
        EXPECT_EQ(markedUtf8.find("xqenum7qx"), std::string::npos) << wide; // numbers stay small
        // A checkpoint stands on its own line, after a newline, and ends in a period, two blanks
        // and CR LF.
        EXPECT_NE(markedUtf8.find("\n$$<!ent n=0 d=6 nu=12>$$.  \r\n"), std::string::npos) << markedUtf8;
        EXPECT_EQ(Restore(marked, wide), input) << wide;
    }
}

TEST_F(EntityTest, CapitalisedPlaceholderAndCheckpointAtTheStart)
{
    std::string marked;
    Mark("7 days. 8 more.", false, &marked);
    EXPECT_EQ(marked, "xqenum0qx days. xqenum1qx more.");
    // Placeholders are matched regardless of case, since both capitalised forms restore to their
    // numbers.
    EXPECT_EQ(Restore("Xqenum0qx days. XQENUM1QX more.", false), "7 days. 8 more.");
    // A checkpoint on the first line sets the bases and leaves nothing behind.
    EXPECT_EQ(Restore("$$<!ent n=0 d=0 nu=1>$$.  \r\nxqenum0qx more.", false), "8 more.");
    // A number past the index stays a placeholder.
    EXPECT_EQ(Restore("xqenum5qx and xqenumqx", false), "xqenum5qx and xqenumqx");
    // The wide input begins with an FF FE mark, and the checkpoint after it still counts as being
    // on the first line.
    std::string wide = Utf16Le("$$<!ent n=0 d=0 nu=1>$$.  \r\nXqenum0qx more.");
    // Here nu=1 shifts the placeholder numbers, so Xqenum0qx resolves to table entry 1, "8", just
    // as in the narrow case.
    EXPECT_EQ(Restore("\xFF\xFE" + wide, true), Utf16Le("8 more."));
}

// Each failure returns false: a missing input, a table path in a missing directory, and a table
// file without the expected tag. After the second case, the marked file written beside the table
// is gone as well.
TEST_F(EntityTest, FailuresRemoveTheirFiles)
{
    EXPECT_FALSE(MarkEntitiesInFile(Path("missing").c_str(), Path("m").c_str(), Path("t").c_str(), false));
    std::string in = WriteFile("in", "1 2 3");
    EXPECT_FALSE(MarkEntitiesInFile(in.c_str(), Path("m").c_str(), Path("no/t").c_str(), false));
    EXPECT_FALSE(std::filesystem::exists(Path("m")));
    WriteFile("table", "not a table");
    EXPECT_FALSE(RestoreEntitiesInFile(in.c_str(), Path("out").c_str(), Path("table").c_str(), false));
}
