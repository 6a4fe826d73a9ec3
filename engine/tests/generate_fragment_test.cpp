// The fragment parse: a sentence without a complete parse is covered by the fewest complete edges
// (exact cover up to 140 positions, greedy beyond), their FS values listed in order.
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/main/fragment.h"
#include "engine/tests/generate_testutil.h"
#include "engine/tests/wiring_env.h"

namespace
{

struct Edge {
    int first, last, score;
    const char* name;      // the W atom of its FS; null: the edge has no FS
    const char* cat = "X"; // its category
};

class Fragments : public GenTest
{
  protected:
    void chart(int n, const std::vector<Edge>& edges)
    {
        run_settings().generation_mode = 0;
        run_settings().word_dictyp = make_dictyp('y', 'W');
        Chartinit(test_chart());
        chart_begin_words(test_chart(), n);
        for (const Edge& e : edges) {
            symbol_id cat = label_id(dictionary(), e.cat);
            const std::string category = e.cat;
            std::string text =
                e.name ? "[CAT: " + category + ", FS: [W: " + e.name + "]]" : "[CAT: " + category + "]";
            uint16_t c = complete_edge_new(test_chart(), cat, parse_dag(text), e.first, e.last, 0);
            cedge(test_chart(), c)->score = int16_t(e.score);
            register_edge(test_chart(), KIND_COMPLETE, SIDE_LEFT, e.first, cat, nullptr, c);
            register_edge(test_chart(), KIND_COMPLETE, SIDE_RIGHT, e.last, cat, nullptr, c);
        }
    }
    // The W atoms of the result's FS list, space-separated.
    std::string cover(int16_t edge)
    {
        complete_edge* c = cedge(test_chart(), uint16_t(edge));
        if (!c)
            return "(no edge)";
        EXPECT_EQ(c->category, fixed_label(FL_TILT));
        EXPECT_EQ(c->first, 1);
        EXPECT_EQ(c->last, test_chart().chart_words);
        VALNODE* fs = dag_path_value(*test_chart().dag, c->dag, {sym_FS()});
        if (fs && fs->type == VT_ATOM && val_atom(fs) == sym_OPT())
            return "";
        if (!fs || fs->type != VT_LIST)
            return "(not a list)";
        std::string out;
        for (CLNODE* m = val_list(fs); m; m = m->cllink) {
            VALNODE* v = dag_seen_value(*test_chart().dag, c->dag, m->nxtupdptr);
            VALNODE* w = nullptr;
            if (v && v->type == VT_DAG)
                for (LVNODE* l = val_chain(v); l; l = l->lvlink)
                    if (l->label == label_id(dictionary(), "W"))
                        w = dag_seen_value(*test_chart().dag, c->dag, l->updptr);
            out += (out.empty() ? "" : " ") + std::string(w ? symbol_name(dictionary(), val_atom(w)) : "?");
        }
        return out;
    }
};

TEST(FragmentMatrix, CellsOfALengthLieTogetherTheLaterStartFirst)
{
    const int n = 4;
    std::vector<int> seen;
    for (int L = 1; L <= n; ++L)
        for (int p = n - L + 1; p >= 1; --p)
            seen.push_back(fragment_cell_index(L, p, n));
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], int(i)) << i; // 0 .. n(n+1)/2 - 1, in this order
}

TEST_F(Fragments, ExactCoverTakesTheFewestBestEdges)
{
    struct Case {
        int n;
        std::vector<Edge> edges;
        const char* cover;
    } cases[] = {
        {3, {{1, 2, 0, "A"}, {3, 3, 0, "B"}}, "A B"},
        {3, {{1, 2, 0, "A"}, {3, 3, 0, "B"}, {1, 3, 5, "C"}}, "C"},
        {3, {{1, 3, 5, "C"}, {1, 3, 7, "D"}, {1, 1, 9, "E"}}, "D"},
        {3, {{1, 3, 5, "C"}, {1, 3, 5, "D"}}, "D"}, // equal scores: the later edge
        {3, {{1, 1, 0, "A"}, {2, 3, 0, "B"}, {1, 2, 0, "C"}, {3, 3, 0, "D"}}, "A B"}, // shorter left part
        {3, {{1, 1, 0, "A"}, {3, 3, 0, "C"}}, "A C"},                                 // a gap is left out
        {4, {{2, 3, 0, "B"}}, "B"},
        {2, {}, ""},
        {3, {{1, 1, 0, "A"}, {1, 3, 0, nullptr}}, ""}, // the cover's one edge has no FS
    };
    for (const Case& c : cases) {
        chart(c.n, c.edges);
        EXPECT_EQ(cover(fragment_parse(test_chart())), c.cover) << c.cover;
    }
}

TEST_F(Fragments, LongSentenceIsCoveredGreedily)
{
    // Over 140 positions: the longest edge at each position, then on after it.
    chart(141, {{1, 2, 0, "A"},
                {1, 1, 9, "B"},
                {2, 141, 0, "C"},
                {3, 100, 0, "D"},
                {101, 141, 0, "E"},
                {104, 104, 0, "F"}});
    EXPECT_EQ(cover(fragment_parse(test_chart())), "A D E");
    // Equal lengths: the higher score, then the higher number; an edge without FS is stepped over.
    chart(141, {{1, 2, 1, "A"},
                {1, 2, 3, "B"},
                {3, 4, 2, "C"},
                {3, 4, 2, "D"},
                {5, 6, 0, nullptr},
                {6, 6, 0, "G"},
                {7, 7, 0, "H"}});
    EXPECT_EQ(cover(fragment_greedy(test_chart(), dictionary())), "B D H");
}

} // namespace

namespace
{

TEST_F(Fragments, EdgeTextOfAnApplication)
{
    chart(3, {});
    // One word: the stored form text itself, not a copy.
    uint16_t one = incomplete_edge_new(test_chart());
    iedge(test_chart(), one)->form = form_add("kitab", nullptr);
    iedge(test_chart(), one)->first = iedge(test_chart(), one)->last = 2;
    bool allocated = true;
    const char* text = edge_text(test_chart(), one, allocated);
    EXPECT_FALSE(allocated);
    EXPECT_EQ(text, form_text(iedge(test_chart(), one)->form));
    // Two words: the daughter's PRESTRING and POSTSTRING around the first step's form.
    uint16_t d =
        complete_edge_new(test_chart(), label_id(dictionary(), "X"),
                          parse_dag("[CAT: X, FS: [PRESTRING: \"the\", POSTSTRING: \"of\"]]"), 2, 3, 0);
    uint16_t two = incomplete_edge_new(test_chart());
    iedge(test_chart(), two)->previous = one;
    iedge(test_chart(), two)->daughter = d;
    iedge(test_chart(), two)->first = 2;
    iedge(test_chart(), two)->last = 3;
    text = edge_text(test_chart(), two, allocated);
    ASSERT_TRUE(allocated);
    EXPECT_STREQ(text, "the kitab of");
    std::free(const_cast<char*>(text));
    // Without either string the form text again.
    complete_edge* c = cedge(test_chart(), d);
    c->dag = parse_dag("[CAT: X, FS: [W: A]]");
    text = edge_text(test_chart(), two, allocated);
    EXPECT_FALSE(allocated);
    EXPECT_STREQ(text, "kitab");
}

} // namespace

namespace
{

// A source side that declares the target's order of fragments: subject, verb, object, time;
// P (punctuation, conjunctions) keeps its place and divides the sentence.
class TargetOrder : public Fragments
{
  protected:
    void SetUp() override
    {
        Fragments::SetUp();
        std::string names;
        for (const char* n : {"NP", "VP", "KNP", "TM", "P", "S", "O", "K", "T", "S2", "O2", "V2"})
            names += std::string("0S core ") + n + "\n";
        open_dict(english_dictionary() + names +
                  "yX core CONTROL-LABELS dag:[FRAGORDER: <{NP} {VP} {NP KNP} {TM}>, FRAGBREAK: {P}]\n");
    }
};

TEST_F(TargetOrder, FragmentsFollowTheDeclaredSlots)
{
    struct Case {
        std::vector<Edge> edges; // one position each, in sentence order
        const char* cover;
    } cases[] = {
        {{{1, 1, 0, "S", "NP"}, {2, 2, 0, "O", "NP"}, {3, 3, 0, "V", "VP"}}, "S V O"},
        // The subject's slot is taken: a later noun phrase and a KNP are objects, in sentence order.
        {{{1, 1, 0, "S", "NP"}, {2, 2, 0, "K", "KNP"}, {3, 3, 0, "O", "NP"}, {4, 4, 0, "V", "VP"}},
         "S V K O"},
        // Time goes last; an undeclared category stays behind the fragment before it.
        {{{1, 1, 0, "T", "TM"}, {2, 2, 0, "S", "NP"}, {3, 3, 0, "A", "X"}, {4, 4, 0, "V", "VP"}}, "S A V T"},
        // An undeclared category before any declared one stays in front.
        {{{1, 1, 0, "A", "X"}, {2, 2, 0, "O", "NP"}, {3, 3, 0, "V", "VP"}}, "A O V"},
        // A break keeps its place; each side is ordered on its own.
        {{{1, 1, 0, "S", "NP"},
          {2, 2, 0, "V", "VP"},
          {3, 3, 0, "C", "P"},
          {4, 4, 0, "S2", "NP"},
          {5, 5, 0, "O2", "NP"},
          {6, 6, 0, "V2", "VP"},
          {7, 7, 0, "E", "P"}},
         "S V C S2 V2 O2 E"},
    };
    for (const Case& c : cases) {
        chart(int(c.edges.size()), c.edges);
        EXPECT_EQ(cover(fragment_parse(test_chart())), c.cover) << c.cover;
    }
    // The greedy cover of a long sentence is ordered the same way.
    chart(141, {{1, 70, 0, "V", "VP"}, {71, 140, 0, "S", "NP"}, {141, 141, 0, "E", "P"}});
    EXPECT_EQ(cover(fragment_parse(test_chart())), "S V E");
    chart(141, {{1, 1, 0, "S", "NP"}, {2, 70, 0, "O", "NP"}, {71, 141, 0, "V", "VP"}});
    EXPECT_EQ(cover(fragment_parse(test_chart())), "S V O");
}

} // namespace
