// The information file and the client's questions about records.
#include <cstdio>

#include "manager/core/app.h"
#include "manager/dm/dmu_client.h"
#include "manager/tests/vyr_fixture.h"

using namespace vyr;
using namespace vyr::dm;

namespace
{

// Builds the stored form of an information file: each line goes through ScrambleInfoLine and ends
// with a newline. A line that fails to scramble is reported with its own text, and s is still
// appended, so the test goes on.
std::string Scrambled(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines) {
        std::string s;
        EXPECT_TRUE(ScrambleInfoLine(l, s)) << l;
        out += s + "\n";
    }
    return out;
}

// Feeds bytes to LoadSectionFile through a temporary file. The rewind matters: after fwrite the
// position is at the end, and the loader would read nothing. The file is closed only after the
// load, and the loader's return code is passed back.
int Load(const std::string& bytes, DmuSectionMap& map)
{
    FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    int rc = LoadSectionFile(map, f);
    std::fclose(f);
    return rc;
}

// Parses one entry text and hands back its first record. The reader's error shows if parsing
// fails, and at(0) throws when the list is empty.
DmuRecordPtr Record(const char* text)
{
    DmuEntryReader r;
    EXPECT_EQ(r.ReadText(text), 0) << r.error();
    return std::move(r.list().at(0));
}

} // namespace

TEST(DmInfoFile, ScrambledLinesLoadIntoSections)
{
    DmuSectionMap map;
    // The input mixes a comment, blank and space-padded lines, a fields line with spaces around
    // '|', a header missing ']' and a repeated y-POS header.
    EXPECT_EQ(Load(Scrambled({"# comment", "[y-POS]", "STD-N|N|", "   ", "STD-V | V", "[ye-POS", "TR-N|N",
                              "[y-POS]", "STD-ADJ|ADJ|x"}),
                   map),
              0);
    // The repeated section replaces the first; a header without ']' takes the rest of the line.
    ASSERT_NE(map.Find("y-POS"), nullptr);
    EXPECT_EQ(*map.Find("y-POS"), std::vector<std::string>{"STD-ADJ|ADJ|x"});
    ASSERT_NE(map.Find("ye-POS"), nullptr);
    EXPECT_EQ(map.Find("ye-POS")->size(), 1u);
    // Section names are matched exactly, so Y-POS is not y-POS.
    EXPECT_EQ(map.Find("Y-POS"), nullptr);

    DmuSectionMap empty;
    // Empty input is no error and yields no sections.
    EXPECT_EQ(Load("", empty), 0);
    EXPECT_TRUE(empty.sections.empty());

    // Only the descrambled text counts: a stored '#' is no comment.
    DmuSectionMap orphan;
    // The load returns 1, and no section is kept.
    EXPECT_EQ(Load(Scrambled({"STD-N|N"}) + "#\n", orphan), 1);
    EXPECT_TRUE(orphan.sections.empty());
}

TEST(DmInfoFile, FieldsAndLines)
{
    std::string a, b, c;
    // With the flag true, empty fields are skipped and the rest trimmed: "STD-N||N |x" fills a, b
    // and c with STD-N, N and x.
    SplitFields("STD-N||N |x", true, {&a, &b, &c});
    EXPECT_EQ(a, "STD-N");
    EXPECT_EQ(b, "N");
    EXPECT_EQ(c, "x");
    // With the flag false the text stays untrimmed, and outputs beyond the fields present are
    // cleared, so b loses its earlier N.
    SplitFields(" A ", false, {&a, &b, &c});
    EXPECT_EQ(a, " A ");
    EXPECT_EQ(b, "");
    EXPECT_EQ(MakePosKey('y'), "y-POS");
    EXPECT_EQ(MakePosKey('y', 'e'), "ye-POS");

    DmuSectionMap map;
    map.sections["y-POS"] = {"STD-N|N", "STD-V|V"};
    std::string first;
    // FindInfoLine matches the text against the given field of each line in the section and copies
    // the matching line's fields into the non-null outputs. V in field 1 finds STD-V|V, whose
    // field 0 is STD-V.
    EXPECT_EQ(FindInfoLine(map, "y-POS", "V", 1, &first, nullptr, nullptr), 0);
    EXPECT_EQ(first, "STD-V");
    EXPECT_EQ(FindInfoLine(map, "y-POS", "STD-N", 0, nullptr, &first, nullptr), 0);
    EXPECT_EQ(first, "N");
    // It returns 1 when no line matches or when the section is missing.
    EXPECT_EQ(FindInfoLine(map, "y-POS", "ADV", 1, &first, nullptr, nullptr), 1);
    EXPECT_EQ(FindInfoLine(map, "e-POS", "N", 1, &first, nullptr, nullptr), 1);
}

TEST(DmInfoFile, TheSectionsLineOrderDecidesASensesPartOfSpeech)
{
    DmuClient client;
    // STD-V is listed before STD-N. Sense 1 carries both markers and counts as the verb, so the
    // noun is found in sense 2.
    client.sections.sections["y-POS"] = {"STD-V|V", "STD-N|N"};
    auto rec = Record("yW_a :: { 1 = [ \\ STD-N \\ STD-V ] 2 = [ \\ STD-N ] }");
    auto* senses = AsGroup(rec->body.get());
    EXPECT_EQ(client.FindSense(rec.get(), "STD-V", "y-POS"), senses->children[0].get());
    EXPECT_EQ(client.FindSense(rec.get(), "STD-N", "y-POS"), senses->children[1].get());
    // A body that is not a group of senses yields no sense.
    auto flat = Record("yW_b :: # x #");
    EXPECT_EQ(client.FindSense(flat.get(), "STD-N", "y-POS"), nullptr);

    auto transfer = Record("ye_a :: { 1 = [ WORT { [ FORM \"x\" ] [ FORM \"y\" ] } ] }");
    DmuNode* sense = AsGroup(transfer->body.get())->children[0].get();
    // The form x is replaced by z with the prefix '\''. The printed text then holds the prefix
    // before the quoted z, and no quoted x.
    client.SetFormOfAllSenses(sense, "z", '\'');
    std::string printed = PrintNode(*transfer);
    EXPECT_EQ(printed.find("\"x\""), std::string::npos);
    EXPECT_NE(printed.find("'\"z\""), std::string::npos);
}

class DmClientTest : public VyrTest
{
  protected:
    // Gives the client an install folder and one system, vada, with letters ye, whose location
    // folder exists. The file names in the test below carry these letters.
    void SetUp() override
    {
        VyrTest::SetUp();
        app_.installFolder = dir_ + "/install";
        std::filesystem::create_directories(app_.installFolder);
        SystemRecord s;
        s.detail = std::make_shared<SystemDetail>();
        s.detail->location = dir_ + "/system";
        s.detail->systemName = "vada";
        s.letters = "ye";
        app_.AddSystem(s);
        std::filesystem::create_directories(s.detail->location);
    }
    CVyrApp app_;
};

TEST_F(DmClientTest, AMissingInformationFileIsTakenFromTheSystemFolder)
{
    DmuClient client;
    // With no file in the install folder and none in the system folder, LoadInfo returns 1 and
    // posts one notice that names Sefwickye.ini.
    EXPECT_EQ(client.LoadInfo(app_, 0), 1);
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_NE(notices_[0].find("Sefwickye.ini"), std::string::npos);

    Write("system/dmu-ye.dat", Scrambled({"[y-POS]", "STD-N|N"}));
    // Once dmu-ye.dat is in the system folder, LoadInfo copies it into the install folder as
    // Sefwickye.ini and loads its sections.
    EXPECT_EQ(client.LoadInfo(app_, 0), 0);
    EXPECT_TRUE(std::filesystem::exists(app_.installFolder + "/Sefwickye.ini"));
    ASSERT_NE(client.sections.Find("y-POS"), nullptr);
    // Loaded once per system.
    std::filesystem::remove(app_.installFolder + "/Sefwickye.ini");
    std::filesystem::remove(dir_ + "/system/dmu-ye.dat");
    EXPECT_EQ(client.LoadInfo(app_, 0), 0);
}
