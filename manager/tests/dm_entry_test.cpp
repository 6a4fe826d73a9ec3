// The entry text model: reading, printing, cloning, paths and record-list operations.
#include <gtest/gtest.h>

#include <cstdio>

#include "manager/dm/dmu_entry.h"

using namespace vyr::dm;

namespace
{

// Parses text, expecting ReadText to return expect. On a mismatch the reader's error and the text
// are shown. TakeList moves the records out of the reader.
DmuRecordList Read(const std::string& text, int expect = 0)
{
    DmuEntryReader r;
    EXPECT_EQ(r.ReadText(text), expect) << r.error() << "\n" << text;
    return r.TakeList();
}

// A transfer record of type e. Its one sense has a marker, an FS feature holding the source form
// and a WORT group of two translations.
const char* const kTransfer = "ye_kitab :: { 1 = [ \\ STD-N FS [ FORM \"kitab\" ] WORT { [ FORM \"book\" ] , "
                              "[ FORM \"volume\" ] } ] }";
// A word record whose sense carries STD-N-NULL before another marker. This is the input that
// NormalizeNullNoun rewrites below.
const char* const kWord = "yW_kitab :: { 1 = [ \\ STD-N-NULL \\ STD-X FS [ FORM \"kitab\" CAT N ] ] }";

} // namespace

// Parse -> print -> parse gives the same print, over the notation's forms.
TEST(DmEntry, ParsePrintParseIsStable)
{
    // The cases cover a quoted key, a lone sense without braces, a single colon, values delimited
    // by '#' and '$', backtick comments, an empty string, an atom with high bytes and labels that
    // are not consecutive.
    const char* cases[] = {
        kTransfer,
        kWord,
        "yW_\"ice cream\" :: { 1 = [ FS [ FORM \"x\" ] ] }",
        "yW_a :: [ \\ N FS [ FORM 'x' ] ]",
        "ye_b : { 1 = [ L # a , b , c # M $ x $ ] 2 = [ \\ V ] }",
        "` a comment\nyW_c ::` body follows\n { 1 = [ FORM \"\" ] } yW_d :: { }",
        "yW_e :: { 1 = [ FORM '\"\xD8\xA7\xD8\" ] }",
        "yW_f :: { 3 = [ \\ A ] 7 = [ \\ B ] }",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto first = Read(text);
        ASSERT_FALSE(first.empty());
        std::string printed = PrintRecords(first);
        auto second = Read(printed);
        // The second print is compared with the first, not with the input, since printing sets its
        // own layout and labels.
        EXPECT_EQ(PrintRecords(second), printed);
        EXPECT_EQ(second.size(), first.size());
    }
}

TEST(DmEntry, PrintedFormOfARecord)
{
    auto list = Read("yW_\"ice cream\" :: [ \\ N FS [ FORM \"ice cream\" ] ]");
    ASSERT_EQ(list.size(), 1u);
    // The key is kept without its quotes.
    EXPECT_EQ(list[0]->key, "ice cream");
    // A lone sense is wrapped in a '{' group and shows its label 0.
    EXPECT_EQ(PrintRecords(list), "yW_\"ice cream\" ::  {\n"
                                  "      0  = [\n"
                                  "      \\ N\n"
                                  "       FS \n"
                                  "        [\n"
                                  "           FORM  \"ice cream\"\n"
                                  "\n"
                                  "        ]\n"
                                  "\n"
                                  "\n"
                                  "    ]\n"
                                  "\n"
                                  "  }\n"
                                  "\n");
    auto clone = list[0]->CloneRecord();
    EXPECT_EQ(clone->type, 'I');
    EXPECT_EQ(PrintNode(*clone).substr(0, 3), "yI_");
}

// Malformed entries fail with a position; the records before stay.
TEST(DmEntry, MalformedEntriesFailWithTheirPosition)
{
    // kept is how many records the reader still holds after the failure. where is a piece of the
    // error text that locates the failure.
    struct Case {
        const char* text;
        size_t kept;
        const char* where;
    } cases[] = {
        {"yW_a :: [ FS [ FORM x] ]", 0, "line 1"},          // ']' swallowed by the word
        {"yW_a :: { }\nyW_ :: { }", 1, "line 2, column 4"}, // no key
        {"yW_a ::", 0, "line 1, column 8"},
        {"YW_a :: { }", 0, "line 1, column 1"},
        {"y`W_a :: { }", 0, "line 1"},
        {"yW_a :: { [ \\ ] }", 0, "word"},
        {"yW_a :: { x = 5 }", 0, "line 1"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        DmuEntryReader r;
        EXPECT_EQ(r.ReadText(c.text), 1);
        EXPECT_EQ(r.list().size(), c.kept);
        EXPECT_NE(r.error().find(c.where), std::string::npos) << r.error();
    }
    // With a blank before the ']' the same sense reads.
    Read("yW_a :: [ FS [ FORM x ] ]");
}

TEST(DmEntry, NestingIsBounded)
{
    std::string deep = "yW_a :: ";
    // Ten thousand open braces: the reader stops at a nesting limit and reports it instead of
    // reading on.
    for (int i = 0; i < 10000; ++i)
        deep += "{ ";
    DmuEntryReader r;
    EXPECT_EQ(r.ReadText(deep), 1);
    EXPECT_NE(r.error().find("nested"), std::string::npos);
}

TEST(DmEntry, AtomsPrint)
{
    // An empty atom prints nothing even with a quote. A bare word prints with two spaces before it
    // and one after.
    DmuAtom empty("", '"');
    EXPECT_EQ(PrintNode(empty), "");
    DmuAtom bare("word");
    EXPECT_EQ(PrintNode(bare), "  word ");
    // Text with high bytes gets the prefix ' at construction, and that prefix prints before the
    // quoted text.
    DmuAtom high("\xD8\xA7", '"');
    EXPECT_EQ(PrintNode(high), "'\"\xD8\xA7\"");
    EXPECT_EQ(high.prefix, '\'');
}

TEST(DmEntry, Paths)
{
    auto list = Read(kTransfer);
    DmuNode* body = list[0]->body.get();
    DmuNode* sense = AsGroup(body)->children[0].get();
    // A path is a chain of feature names and group brackets walked from the start node. This one
    // reaches the atom under FORM in FS.
    DmuNode* form = FindPath(sense, " FS [ FORM &v ");
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->kind, kDmuAtom);
    EXPECT_EQ(static_cast<DmuAtom*>(form)->text, "kitab");
    EXPECT_EQ(FindPath(list[0].get(), "&w &a{ &al"), body);
    EXPECT_EQ(FindPath(sense, "&as"), nullptr);
    // An empty path returns the start node. A feature the node lacks returns null.
    EXPECT_EQ(FindPath(sense, ""), sense);
    EXPECT_EQ(FindPath(sense, " NOPE "), nullptr);

    // The WORT group of the sense, holding the two translations.
    DmuGroup* words = GetWordGroup(sense, false);
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->children.size(), 2u);

    DmuGroup empty('{');
    // On an empty group this path finds nothing. Once a child exists, it returns that first child.
    EXPECT_EQ(FindPath(&empty, "&ai"), nullptr);
    empty.Add(std::make_unique<DmuAtom>("x"));
    EXPECT_EQ(FindPath(&empty, "&ai"), empty.children[0].get());

    // MakePath builds what is missing, once.
    DmuGroup fresh('[');
    DmuNode* made = MakePath(&fresh, " WORT { ");
    ASSERT_TRUE(IsGroup(made, '{'));
    // A second MakePath finds what the first one built instead of adding a copy.
    EXPECT_EQ(MakePath(&fresh, " WORT { "), made);
    EXPECT_EQ(GetWordGroup(&fresh, false), made);
    EXPECT_EQ(MakePath(list[0].get(), " X "), nullptr); // a record takes no feature
}

TEST(DmEntry, LabelsAndMarkers)
{
    auto list = Read("yW_a :: { 0 = [ \\ A ] 1 = [ \\ B ] }");
    auto* body = AsGroup(list[0]->body.get());
    // With labels 0 and 1 taken, the next free label is 2.
    EXPECT_EQ(body->NextFreeLabel(), "2");
    auto* sense = body->children[0].get();
    // AddMarker puts the new marker first among the sense's children.
    sense->AddMarker("Z");
    EXPECT_EQ(static_cast<DmuMarker&>(*AsGroup(sense)->children[0]).name, "Z");
    DmuNodeIterator it;
    // FindMarker sets the iterator to the marker it found. Remove takes that marker out and
    // returns the node, after which a search finds nothing.
    ASSERT_NE(sense->FindMarker("A", &it), nullptr);
    EXPECT_EQ(sense->Remove(it)->kind, kDmuMarker);
    EXPECT_EQ(sense->FindMarker("A", nullptr), nullptr);
}

TEST(DmEntry, SplitRecords)
{
    struct Case {
        const char* text;
        bool transfer, word;
    } cases[] = {
        {"yW_a :: { } ye_a :: { }", false, false},
        {"ye_a :: { } yW_a :: { }", true, true},
        {"yW_a :: { }", false, true},
        {"ye_a :: { }", true, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        DmuRecordPtr t, w;
        SplitRecords(Read(c.text), &t, &w);
        EXPECT_EQ(t != nullptr, c.transfer);
        EXPECT_EQ(w != nullptr, c.word);
        if (t) {
            EXPECT_EQ(t->type, 'e');
        }
        if (w) {
            EXPECT_EQ(w->type, 'W');
        }
    }
    DmuRecordPtr target;
    TakeTargetRecord(Read("ee_a :: { } eI_a :: { } eW_a :: { }"), &target);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->type, 'I');
}

TEST(DmEntry, NullNounBecomesUninflectedNoun)
{
    auto list = Read(kWord);
    // The STD-N-NULL marker is replaced by STD-INFL-NONE and STD-N at the front of the sense.
    // Other markers, such as STD-X, stay.
    NormalizeNullNoun(list[0].get());
    auto* sense = AsGroup(AsGroup(list[0]->body.get())->children[0].get());
    ASSERT_GE(sense->children.size(), 3u);
    EXPECT_EQ(static_cast<DmuMarker&>(*sense->children[0]).name, "STD-INFL-NONE");
    EXPECT_EQ(static_cast<DmuMarker&>(*sense->children[1]).name, "STD-N");
    EXPECT_EQ(sense->FindMarker("STD-N-NULL", nullptr), nullptr);
    EXPECT_NE(sense->FindMarker("STD-X", nullptr), nullptr);
}

TEST(DmEntry, ReadsFromAStream)
{
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs(kTransfer, f);
    // Rewound so that ReadRecords reads the record from the start of the file.
    std::rewind(f);
    DmuEntryReader r;
    EXPECT_EQ(r.ReadRecords(f), 0);
    std::fclose(f);
    EXPECT_EQ(r.list().size(), 1u);
}
