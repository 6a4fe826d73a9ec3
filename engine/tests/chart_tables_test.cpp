// Parser tables: views over hand-written records, the TOP/POP choice, case alphabets and the
// word-form cache.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/release_hooks.h"
#include "engine/main/chart_stage.h"
#include "engine/main/engine.h"
#include "engine/tests/chart_testutil.h"
#include "engine/tests/wiring_env.h"

namespace
{

struct Bytes {
    std::string s;
    Bytes& u8(uint8_t v)
    {
        s += char(v);
        return *this;
    }
    Bytes& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
    Bytes& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    void put16(size_t at, uint16_t v)
    {
        s[at] = char(v);
        s[at + 1] = char(v >> 8);
    }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(s.data()); }
};

// RULES-DOWN with two rule columns, right keys {10, 20}, left key {30}.
Bytes rules_down()
{
    Bytes b;
    b.u8(0xFE).u8(0).u8(0).u8(0).u16(2).u16(2).u16(1).u16(0);
    b.u16(28).u16(36).u16(44).u16(48).u16(52).u16(0).u32(0); // offsets, column DAG, reserved
    b.u32(1001).u32(1002);                                   // 28: rule ids
    b.u32(10).u32(20);                                       // 36: right keys
    b.u32(30);                                               // 44: left keys
    b.u8(1).u8(0).u8(0).u8(3);                               // 48: right levels
    b.u8(5).u8(2);                                           // 52: left levels
    return b;
}

Bytes matrix(uint8_t marker)
{
    Bytes b;
    b.u8(marker).u8(0).u8(0).u8(0).u16(2).u16(2).u16(20).u16(28).u16(36).u16(0).u32(0);
    b.u32(7).u32(8);           // columns
    b.u32(100).u32(200);       // rows
    b.u8(1).u8(0).u8(0).u8(1); // (100,7) (100,8) (200,7) (200,8)
    return b;
}

} // namespace

TEST(ChartTables, RulesDownLevelsBySideAndColumn)
{
    Bytes b = rules_down();
    RulesDownView v;
    ASSERT_TRUE(rules_down_parse(b.data(), b.s.size(), v));
    struct Case {
        int column;
        uint32_t key;
        int side;
        int level;
    } const cases[] = {
        {0, 10, 0, 1},  {1, 20, 0, 3}, {1, 10, 0, 0},
        {0, 30, 1, 5},  {1, 30, 1, 2}, {0, 30, 0, 0}, // a left key is not a right key
        {2, 10, 0, 0},                                // no such column
        {-1, 10, 0, 0},                               // a negative column byte
        {0, 99, 0, 0},                                // no such key
    };
    for (const Case& c : cases)
        EXPECT_EQ(v.level(c.column, c.key, c.side), c.level) << c.column << " " << c.key << " " << c.side;
    EXPECT_EQ(v.rule(1), 1002u);
    EXPECT_EQ(v.rule(2), 0u);
}

TEST(ChartTables, ABadTableCountsAsAbsent)
{
    struct Case {
        const char* what;
        size_t at;
        int value; // -1: cut the record to `at` bytes
    } const cases[] = {
        {"wrong marker", 0, 0xFD},    {"rule ids past the end", 12, 60},
        {"keys past the end", 6, 40}, {"levels past the end", 20, 0xFFF0},
        {"unsorted keys", 40, 5},     {"short header", 20, -1},
        {"cut levels", 53, -1},
    };
    for (const Case& c : cases) {
        Bytes b = rules_down();
        if (c.value < 0)
            b.s.resize(c.at);
        else if (c.at == 0)
            b.s[0] = char(c.value);
        else if (c.at == 40)
            b.s.replace(40, 4, std::string("\x05\x00\x00\x00", 4));
        else
            b.put16(c.at, uint16_t(c.value));
        RulesDownView v;
        EXPECT_FALSE(rules_down_parse(b.data(), b.s.size(), v)) << c.what;
    }
    Bytes p;
    p.u8(0xFB).u8(0).u8(0).u8(0).u16(3).u16(0).u16(16).u16(0).u32(0).u32(4).u32(9);
    PressureView pv;
    EXPECT_FALSE(pressure_parse(p.data(), p.s.size(), pv)) << "three keys, two present";
    Bytes m = matrix(0xFC);
    MatrixView mv;
    EXPECT_FALSE(matrix_parse(m.data(), m.s.size(), 0xFD, mv)) << "FOLLOW read as ROLE-CATEYES";
}

TEST(ChartTables, MatrixCells)
{
    Bytes b = matrix(0xFC);
    MatrixView v;
    ASSERT_TRUE(matrix_parse(b.data(), b.s.size(), 0xFC, v));
    EXPECT_EQ(v.cell(100, 7), 1);
    EXPECT_EQ(v.cell(100, 8), 0);
    EXPECT_EQ(v.cell(200, 8), 1);
    EXPECT_EQ(v.cell(300, 8), -1);
    EXPECT_EQ(v.cell(100, 9), -1);
}

TEST(ChartTables, TheOptionBitPicksEveryPopVariant)
{
    struct Case {
        ParserTable t;
        const char* top;
        const char* pop;
    } const cases[] = {
        {ParserTable::RulesDown, "RULES-DOWN-TOP", "RULES-DOWN-POP"},
        {ParserTable::Pressure, "PRESSURE-TOP", "PRESSURE-POP"},
        {ParserTable::RoleCateyes, "ROLE-CATEYES", "POP-ROLE-CATEYES"},
        {ParserTable::Follow, "FOLLOW-TABLE", "POP-FOLLOW-TABLE"},
        {ParserTable::TopDownRules, "TOP-DOWN-RULES", "POP-DOWN-RULES"},
        {ParserTable::ControlLabels, "CONTROL-LABELS", "POP-CONTROL-LABELS"},
        {ParserTable::FunctionWords, "FUNCTION-WORDS", "POP-FUNCTION-WORDS"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(parser_table_key(c.t, false), c.top);
        EXPECT_STREQ(parser_table_key(c.t, true), c.pop);
    }
}

namespace
{
const char* kTables = "eR core AB chartrule:(rule (head 1) (el A) (el B) (states (- - - - 1) (- - 0 - -)) "
                      "(body (call build_edge (v X))))\n"
                      "eR core RULES-DOWN-POP table:rulesdown rules $AB; right A 1, B 2; left A 3; "
                      "columns [A: \"\\x00\\x05\"]\n"
                      "eR core FOLLOW-TABLE table:follow cols A B; rows A B; cells 0 1 1 0\n"
                      "eR core ROLE-CATEYES hex:FD 00 00\n"
                      "eX core POP-CONTROL-LABELS ruledag:[MAPUPR: \"ABC\", MAPLWR: \"abc\", CAT: {S}]\n"
                      "eX core CONTROL-LABELS ruledag:[MAPUPR: \"ABCD\", MAPLWR: \"abc\"]\n"
                      "eW core ab ruledag:[CAT: A]\n";
} // namespace

TEST_F(ChartTest, TheDictionaryTablesFollowTheOptionBit)
{
    open(kTables, 'P', OPT_POP_TABLES);
    const RulesDownView* rd = rules_down_table(test_chart());
    ASSERT_NE(rd, nullptr);
    EXPECT_EQ(rd->level(0, sym("B"), 0), 2);
    EXPECT_EQ(rules_down_rule(test_chart(), 0), HFINDID(make_dictyp('e', 'R'), "AB", 0));
    EXPECT_EQ(rules_down_columns(test_chart(), sym("A"), 0),
              std::vector<int>{0});                 // column 5 is beyond the width
    EXPECT_EQ(follow_table(test_chart()), nullptr); // only the "-TOP" one exists
    EXPECT_EQ(test_chart().control_lists.upper, "ABC");
    EXPECT_EQ(test_chart().control_lists.result_categories, std::vector<symbol_id>{sym("S")});

    FREHPS(test_chart().dag->arena, 0, 1);
    run_settings().option_word = 0;
    Chartinit(test_chart());
    EXPECT_EQ(rules_down_table(test_chart()), nullptr);
    ASSERT_NE(follow_table(test_chart()), nullptr);
    EXPECT_EQ(follow_allowed(test_chart(), sym("A"), sym("B")), 1);
    EXPECT_EQ(follow_allowed(test_chart(), sym("A"), sym("A")), 0);
    EXPECT_EQ(role_cateyes_table(test_chart()), nullptr); // its record is too short
    EXPECT_EQ(role_allowed(test_chart(), sym("A"), sym("B")), 1);
    // MAPUPR of four letters against MAPLWR of three: no mapping at all.
    EXPECT_TRUE(test_chart().control_lists.upper.empty());
    std::string out;
    EXPECT_EQ(map_lower(test_chart().control_lists, "ABC", out), 0);
    EXPECT_EQ(out, "ABC");
}

// The control table's named entries are found again in a dictionary opened after another, where
// the same names have other ids.
TEST_F(ChartTest, ControlNamesAreLookedUpAgainInTheNextDictionary)
{
    open("0S core AAA\n0S core AAB\n0S core AAC\n"
         "eX core CONTROL-LABELS ruledag:[MAPUPR: \"ABC\", MAPLWR: \"abc\", NIMNAL: {A}]\n",
         'P', 0, "one");
    const symbol_id upper_id = sym("MAPUPR"), a = sym("A");
    EXPECT_EQ(test_chart().control_lists.upper, "ABC");
    EXPECT_EQ(test_chart().control_lists.nimnal, std::vector<symbol_id>{a});
    dclose();
    open("eX core CONTROL-LABELS ruledag:[NIMNAL: {B}, MAPUPR: \"XY\", MAPLWR: \"xy\"]\n", 'P', 0, "two");
    ASSERT_NE(sym("MAPUPR"), upper_id);
    EXPECT_EQ(test_chart().control_lists.upper, "XY");
    EXPECT_EQ(test_chart().control_lists.nimnal, std::vector<symbol_id>{sym("B")});
    FREHPS(test_chart().dag->arena, 0, 1);
    Chartinit(test_chart()); // the same dictionary's next sentence
    EXPECT_EQ(test_chart().control_lists.upper, "XY");
    EXPECT_EQ(test_chart().control_lists.nimnal, std::vector<symbol_id>{sym("B")});
}

TEST_F(ChartTest, CaseAlphabetsMapBothWays)
{
    open(kTables);
    case_alphabets_set(test_chart(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxy");
    std::string out;
    EXPECT_EQ(map_lower(test_chart().control_lists, "Dog", out), 0);
    EXPECT_EQ(has_upper(test_chart().control_lists, "Dog"), 0);
    case_alphabets_set(test_chart(), "AB\xC4", "ab\xE4");
    EXPECT_EQ(map_lower(test_chart().control_lists, "A\xC4x", out), 1);
    EXPECT_EQ(out, "a\xE4x");
    EXPECT_EQ(char_upper(test_chart().control_lists, 0xE4), 0xC4);
    EXPECT_EQ(char_lower(test_chart().control_lists, 'x'), 'x');
    EXPECT_EQ(is_upper_word(test_chart().control_lists, "AB"), 1);
    EXPECT_EQ(is_upper_word(test_chart().control_lists, "Ab"), 0);
    EXPECT_EQ(has_upper(test_chart().control_lists, "xB"), 1);
}

// The wiring's entries are called with nothing in hand: they act on the chart the context lends,
// and on the tests' own again once it is given back.
TEST_F(ChartTest, TheWiringEntriesActOnTheChartTheContextLends)
{
    open(kTables, 'P', OPT_POP_TABLES); // the tests' chart: "ABC"/"abc" and its control labels
    ASSERT_NE(test_chart().control_dag, nullptr);
    agenda_grow(test_chart(), 0);
    ChartState lent_chart;
    lent_chart.dag = test_chart().dag;
    lent_chart.dict = &dictionary();
    case_alphabets_set(lent_chart, "XYZ", "xyz");
    agenda_grow(lent_chart, 0);
    WiringContext lent;
    lent.chart = &lent_chart;
    WiringContext* outer = wiring().context;
    wiring_set_context(&lent);
    std::string out;
    EXPECT_EQ(wiring().map_lower("XA", out), 1);
    EXPECT_EQ(out, "xA");
    EXPECT_EQ(wiring().control_labels(), nullptr); // no tables were loaded for it
    wiring().chart_release();
    EXPECT_EQ(lent_chart.agenda, nullptr);
    EXPECT_NE(test_chart().agenda, nullptr);
    wiring_set_context(outer);
    EXPECT_EQ(wiring().map_lower("XA", out), 1);
    EXPECT_EQ(out, "Xa");
    EXPECT_EQ(wiring().control_labels(), test_chart().control_dag);
}

// The tables a chart holds point into the arena: emptying it forgets them in every chart that
// loaded some, and a chart that is gone is left alone.
TEST_F(ChartTest, EmptyingTheArenaForgetsEachChartsTablesButNotOneThatIsGone)
{
    open(kTables, 'P', OPT_POP_TABLES);
    ASSERT_NE(test_chart().control_dag, nullptr);
    {
        ChartState gone;
        gone.dag = test_chart().dag;
        gone.dict = &dictionary();
        parser_tables_load(gone);
        ASSERT_NE(gone.control_dag, nullptr);
    }
    ChartState other;
    other.dag = test_chart().dag;
    other.dict = &dictionary();
    parser_tables_load(other);
    ASSERT_NE(other.control_dag, nullptr);
    FREHPS(test_chart().dag->arena, 0, 1);
    EXPECT_EQ(test_chart().control_dag, nullptr);
    EXPECT_EQ(other.control_dag, nullptr);
}

TEST_F(ChartTest, ACapitalisedFormIsLookedUpAgainLowerCasedAndBothAreCached)
{
    open(kTables, 'P', OPT_POP_TABLES); // the "ABC"/"abc" alphabets
    DICTREC* r = word_form_record_text(test_chart(), "AB");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->key, "ab");
    EXPECT_EQ(word_form_cache_size(), 2u);
    EXPECT_EQ(word_form_record_text(test_chart(), "AB"), r);
    EXPECT_EQ(word_form_cache_size(), 2u);
    EXPECT_EQ(word_form_record_text(test_chart(), "zz"), nullptr); // no capital: one entry, not found
    EXPECT_EQ(word_form_cache_size(), 3u);
}

// The cache's clean-up is registered once, not at every look-up: when the hooks are cleared it
// must be registered again, or the cache would outlive the arena its records point into.
TEST_F(ChartTest, TheWordFormCacheIsEmptiedWithTheArenaAfterTheHooksWereCleared)
{
    open(kTables, 'P', OPT_POP_TABLES);
    EXPECT_EQ(word_form_record_text(test_chart(), "zz"), nullptr);
    EXPECT_EQ(word_form_cache_size(), 1u);
    FREHPS(test_chart().dag->arena, 0, 1);
    EXPECT_EQ(word_form_cache_size(), 0u);
    release_hooks_clear();
    open(kTables, 'P', OPT_POP_TABLES, "again"); // the chart's own hooks come back with it
    ASSERT_NE(word_form_record_text(test_chart(), "ab"), nullptr);
    EXPECT_EQ(word_form_cache_size(), 1u);
    FREHPS(test_chart().dag->arena, 0, 1);
    EXPECT_EQ(word_form_cache_size(), 0u);
}

TEST_F(ChartTest, WordsAreLookedUpInTheDictionaryTheParserIsStartedOn)
{
    open(kTables); // the bound dictionary: "ab" is a word, "cd" is not
    std::string folder = dir_ + "/words";
    DictasmResult built =
        dictasm_build(std::string(charttest::base_symbols()) + "eW core cd ruledag:[CAT: A]\n", folder, "w");
    ASSERT_TRUE(built.ok) << built.error;
    std::string path = dictasm_dict_path(folder, "w");
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    Dictionary words;
    ASSERT_NE(words.open(name.data(), "r", 1), 0);
    EngineRun run; // the stage is handed its chart by a run
    Parser& parser = chart_parser(segment_stage());
    parser.attach(run);
    parser.init_label_ids(words);
    DICTREC* r = word_form_record_text(run.chart(), "cd");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->key, "cd");
    EXPECT_EQ(word_form_record_text(run.chart(), "ab"), nullptr);
    FREHPS(run.chart().dag->arena, 0, 1);
    words.cache_clear();
}

// The FOLLOW test looks at the categories of the neighbouring words, not at phrases built later.
TEST_F(ChartTest, FollowTestSeesOnlyTheNeighboursWords)
{
    open("eR core RULES-DOWN-TOP table:rulesdown rules $AB; right A 1; left A 1; columns [A: \"\\x00\"]\n"
         "eR core AB chartrule:(rule (head 1) (el A) (el B) (states (- - - - 1) (- - 0 - -)))\n"
         "eR core FOLLOW-TABLE table:follow cols A B; rows A B; cells 0 1 1 0\n"
         "eW core ab ruledag:[CAT: A]\n");
    chart_begin_words(test_chart(), 2);
    ASSERT_NE(lexical_seed(test_chart(), HREADKEY(run_settings().word_dictyp, "ab", 0), 1, 1, "ab"), 0);
    build_prediction_index(test_chart());
    // A phrase of category B ending at word 1 is registered after the index was taken.
    uint16_t phrase = complete_edge_new(test_chart(), sym("B"), nullptr, 1, 1, 0);
    register_edge(test_chart(), KIND_COMPLETE, SIDE_RIGHT, 1, sym("B"), nullptr, phrase);
    // An A at word 2 needs a left neighbour that may precede A: B may, but only the word's A counts.
    EXPECT_EQ(follow_check(test_chart(), complete_edge_new(test_chart(), sym("A"), nullptr, 2, 2, 0)), 0);
    EXPECT_EQ(follow_check(test_chart(), complete_edge_new(test_chart(), sym("B"), nullptr, 2, 2, 0)), 1);
}

TEST_F(ChartTest, AValuesAtomsReplaceWhatTheListHeldBefore)
{
    open(""); // the sentence arena the values live in
    DagStoreState& ds = *test_chart().dag;
    const uint32_t three[] = {7, 8, 9};
    auto* ids = static_cast<uint32_t*>(dag_alloc_bytes(ds, sizeof three));
    std::memcpy(ids, three, sizeof three);
    VALNODE* set3 = valnode_make(ds, VT_UNION_SET, 3, 0);
    val_set_ptr(set3, ids);
    VALNODE* set1 = valnode_make(ds, VT_ISECT_SET, 1, 0);
    val_set_atom(set1, 5);
    const struct {
        const VALNODE* value;
        std::vector<symbol_id> atoms;
    } cases[] = {
        {set3, {7, 8, 9}}, {valnode_make(ds, VT_ATOM, 1, 4), {4}},
        {set3, {7, 8, 9}}, {string_valnode(ds, "ab", 2), {}},
        {set3, {7, 8, 9}}, {set1, {5}},
        {nullptr, {}},
    };
    std::vector<symbol_id> out; // one list through them all, as the rule lists reuse theirs
    for (const auto& c : cases) {
        value_atoms(c.value, out);
        EXPECT_EQ(out, c.atoms);
    }
}

// A chart takes its registry's nodes from its own store's arena: a chart over another store leaves
// the tests' store's arena as it was.
TEST(ChartStore, RegistryNodesComeFromTheChartsStore)
{
    DagStoreState own;
    ChartState cs;
    cs.dag = &own;
    DagStoreState& tests = *test_chart().dag;
    const ArenaStats tests_before = arena_stats(tests.arena);
    chart_begin_words(cs, 2);
    ASSERT_EQ(register_edge(cs, KIND_INCOMPLETE, SIDE_LEFT, 1, 7, nullptr, 3), 1);
    EXPECT_EQ(register_edge(cs, KIND_INCOMPLETE, SIDE_LEFT, 1, 7, nullptr, 3), 0); // already there
    EXPECT_EQ(registered(cs, KIND_INCOMPLETE, SIDE_LEFT, 1, 7).size(), 1u);
    EXPECT_NE(arena_stats(own.arena).current_heap, -1);
    const ArenaStats tests_after = arena_stats(tests.arena);
    EXPECT_EQ(tests_after.current_heap, tests_before.current_heap);
    EXPECT_EQ(tests_after.bytes_used, tests_before.bytes_used);
}

// Two charts parse side by side, each over its own store: each keeps its own registry, and
// releasing one store's arena empties only the registry of the chart over it.
TEST(ChartStore, TwoChartsKeepTheirRegistriesWhenOneStoreIsReleased)
{
    DagStoreState first_store, second_store;
    ChartState first, second;
    first.dag = &first_store;
    second.dag = &second_store;
    chart_begin_words(first, 2);
    ASSERT_EQ(register_edge(first, KIND_INCOMPLETE, SIDE_LEFT, 1, 7, nullptr, 3), 1);
    chart_begin_words(second, 3);
    ASSERT_EQ(register_edge(second, KIND_INCOMPLETE, SIDE_LEFT, 1, 7, nullptr, 4), 1);
    ASSERT_EQ(register_edge(first, KIND_COMPLETE, SIDE_RIGHT, 2, 9, nullptr, 5), 1);
    auto edges = [](const ChartState& cs, int kind, int side, int position, symbol_id category) {
        std::vector<uint16_t> out;
        for (const RegisteredEdge& r : registered(cs, kind, side, position, category))
            out.push_back(r.edge);
        return out;
    };
    EXPECT_EQ(edges(first, KIND_INCOMPLETE, SIDE_LEFT, 1, 7), std::vector<uint16_t>{3});
    EXPECT_EQ(edges(second, KIND_INCOMPLETE, SIDE_LEFT, 1, 7), std::vector<uint16_t>{4});
    EXPECT_EQ(edges(second, KIND_COMPLETE, SIDE_RIGHT, 2, 9), std::vector<uint16_t>{});

    FREHPS(second_store.arena, 0, 1);
    EXPECT_EQ(edges(second, KIND_INCOMPLETE, SIDE_LEFT, 1, 7), std::vector<uint16_t>{});
    EXPECT_EQ(edges(first, KIND_INCOMPLETE, SIDE_LEFT, 1, 7), std::vector<uint16_t>{3});
    EXPECT_EQ(edges(first, KIND_COMPLETE, SIDE_RIGHT, 2, 9), std::vector<uint16_t>{5});
    EXPECT_EQ(second_store.update_number, 1);
}
