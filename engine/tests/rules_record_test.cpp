// Rule records written by dictasm's "rule:" notation, loaded through the dictionary, printed by
// ruledump and evaluated; damaged records are not rules.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "base/testsupport/testsupport.h"
#include "engine/dag/symbols.h"
#include "engine/dag/kept.h"
#include "engine/rules/exprtext.h"
#include "engine/rules/rulerec.h"
#include "engine/store/dict.h"
#include "engine/tests/rules_testutil.h"
#include "engine/tests/dag_testutil.h"
#include "engine/tests/store_testutil.h"
#include "tools/dictasm.h"

namespace
{

const char* kGrammar =
    "0S core PRED\n"
    "0S core PL\n"
    "0S core DU\n"
    "eR core S_NP_VP rule:(rule (head 2) (gen 5 6) (ana 1 2) "
    "(pre (cmp (p a NUM) unify (p b NUM))) "
    "(body (and (call set_feature (p a) (v CAT) (v S)) (cmpv (p a NUM) unify (v SG)))) "
    "(el NP (cond (cmpv (p a NUM) unify (v SG)))) (el VP (mode 1) (flags 2)) "
    "(states (1 2 - 3 4) (5 - - - 6)))\n"
    "eR core EMPTY rule:(rule (order))\n"
    "eR core NUMBER rule:(rule (el NP (cond (or (cmpv (p a NUM) unify (v SG)) "
    "(cmpv (p a NUM) unify (v PL))))))\n"
    "eR core IDENT rule:(rule (el NP (cond (or (cmpv (p a NUM) ident (v SG)) "
    "(and (cmpv (p a NUM) ident (v {= PL DU})) (cmpv (p a PRED) ident (v \"long form\")))))))\n"
    "eR core SIDES rule:(rule (head 2) (el A) (el B) (el C) (states (1 - 2 - - 3 -) (- 4 - - - - 5)))\n"
    "eR core FLAT rule:(rule (el A) (el B) (states (- 1 -) (- - 2)))\n"
    "eR core EACH rule:(rule (pre (cmpv (p a NUM) ident (v DU))) (body (cmpv (p a PRED) ident (v PL))) "
    "(el NP (cond (cmpv (p a NUM) ident (v SG)))) (el VP) (el NP (cond (cmpv (p a NUM) ident (v PL)))) "
    "(el NP (cond (or (cmpv (p a PRED) ident (v SG)) (cmpv (p a NUM) ident (v DU))))))\n"
    "eB core TABLE hex:FE 00 00\n";

class RulesRecord : public StoreDir
{
  protected:
    std::string dict_;
    DagStoreState& ds = test_dag_store();
    RulesState rs; // no stage runs: the tests' own
    void SetUp() override
    {
        StoreDir::SetUp();
        rs.dag = &ds;
        DictasmResult r = dictasm_build(kGrammar, dir_, "gram");
        ASSERT_TRUE(r.ok) << r.error;
        dict_ = dictasm_dict_path(dir_, "gram");
        std::vector<char> n(dict_.begin(), dict_.end());
        n.push_back(0);
        ASSERT_NE(dinit(n.data(), "r", 1), 0);
        FREHPS(ds.arena, 0, 1);
        init_label_ids_for(dictionary(), 'P', 'e', 'e');
        rs.descent_mode = 1;
    }
    void TearDown() override
    {
        FREHPS(ds.arena, 0, 1);
        dclose();
        StoreDir::TearDown();
    }
    uint32_t rid(const char* type, const char* key)
    {
        return HFINDID(make_dictyp(type[0], type[1]), key, LEVEL_THREAD);
    }
    DHNODE* dag(const char* text)
    {
        DagTextNames names;
        names.symbol = [](std::string_view n) { return label_id(dictionary(), std::string(n).c_str()); };
        std::vector<uint8_t> bytes;
        std::string err;
        EXPECT_TRUE(dag_text_encode(text, names, bytes, err)) << err;
        return expand_level_data(ds, dictionary(), bytes.data() + 1, bytes.size() - 1);
    }
    int truth(VALNODE* h, DHNODE* a, DHNODE* b)
    {
        uintptr_t v = 0;
        int k = FERun(rs, &v, h, dagref_new(ds, a, nullptr), dagref_new(ds, b, nullptr));
        return k == RK_BOOLEAN ? static_cast<int>(v) : -1;
    }
};

TEST_F(RulesRecord, LoadsThroughTheDictionaryAndEvaluates)
{
    uint32_t id = rid("eR", "S_NP_VP");
    ASSERT_NE(id, 0u);
    rule_descriptor* r = rule_load(ds, dictionary(), id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rule_get(ds, dictionary(), -static_cast<int32_t>(id)),
              r); // cached, and a negative id names the same rule
    EXPECT_EQ(rule_get(ds, dictionary(), 0), nullptr);
    EXPECT_EQ(rule_record_id(r), id);
    EXPECT_EQ(rule_element_count(r), 2);

    const rule_element* np = rule_first_element(r);
    const rule_element* vp = rule_head_element(r);
    ASSERT_NE(np, nullptr);
    EXPECT_EQ(vp, rule_element_at(r, 2));
    EXPECT_EQ(element_position(vp), 2);
    EXPECT_EQ(element_category(np), label_id(dictionary(), "NP"));
    EXPECT_EQ(element_category(vp), label_id(dictionary(), "VP"));
    EXPECT_EQ(element_mode(vp), 1u);
    EXPECT_EQ(element_flags(vp), RULE_ELEMENT_ATTACH_LIST);
    EXPECT_EQ(element_order_flag(vp), 0);
    EXPECT_EQ(element_header(vp), r->header);
    EXPECT_EQ(element_rule(vp), r);
    EXPECT_STREQ(rule_name(dictionary(), np), "S_NP_VP");
    EXPECT_NE(element_expression(np), nullptr);
    EXPECT_EQ(element_expression(vp), nullptr);
    EXPECT_EQ(rule_state_entry(r, 0, 0), 1);
    EXPECT_EQ(rule_state_entry(r, 0, 2), 65535);
    EXPECT_EQ(rule_state_entry(r, 1, 4), 6);
    EXPECT_EQ(rule_state_entry(r, 2, 0), 65535); // only two rows
    EXPECT_EQ(le16(r->header + 4), 5);

    // The pre-test, in descent mode 0, and the body, in mode 1.
    rs.descent_mode = 0;
    EXPECT_EQ(truth(rule_pre_test(r), dag("[NUM: SG]"), dag("[NUM: SG]")), 1);
    EXPECT_EQ(truth(rule_pre_test(r), dag("[NUM: SG]"), dag("[NUM: PL]")), 0);
    EXPECT_EQ(truth(rule_pre_test(r), dag("[CAT: NP]"), dag("[NUM: PL]")), 1);
    rs.descent_mode = 1;
    DHNODE* m = dag("[NUM: SG]");
    EXPECT_EQ(truth(rule_body(r), m, nullptr), 1);
    EXPECT_EQ(dag_to_text(ds, m, dictionary_names(dictionary())), "[NUM: SG, CAT: S]");
    EXPECT_EQ(truth(element_expression(np), dag("[NUM: PL]"), nullptr), 0);

    // Loading again in the same sentence copies nothing.
    VALNODE* pre = rule_pre_test(r);
    EXPECT_EQ(rule_pre_test(rule_load(ds, dictionary(), id)), pre);
    // The next sentence loads the rule afresh.
    FREHPS(ds.arena, 0, 0);
    dcache_clear();
    rule_descriptor* again = rule_load(ds, dictionary(), id);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(element_category(rule_first_element(again)), label_id(dictionary(), "NP"));
    // Its elements name the new descriptor, also where the record's bytes took the old place.
    EXPECT_EQ(element_rule(rule_first_element(again)), again);
    EXPECT_EQ(rule_state_entry(again, 1, 4), 6);
}

// Which elements may extend an edge in each state on each side, as the parser visits them: a
// head rule's columns run outward from the head's, a rule without one has one column per element
// for both sides. Read from the sentence's descriptor and from the kept one alike.
TEST_F(RulesRecord, EachStateNamesTheElementsItMayTakeOnEachSide)
{
    struct Case {
        const char* rule;
        std::vector<std::pair<uint64_t, uint64_t>> rows; // (growing right, growing left), bit c - 1
    };
    const std::vector<Case> cases = {
        {"SIDES", {{0b010, 0b101}, {0b100, 0b010}}},
        {"FLAT", {{0b01, 0b01}, {0b10, 0b10}}},
        {"S_NP_VP", {{0b11, 0b11}, {0b10, 0b10}}},
    };
    auto check = [&](const char* when) {
        for (const Case& c : cases) {
            rule_descriptor* r = rule_load(ds, dictionary(), rid("eR", c.rule));
            ASSERT_NE(r, nullptr) << c.rule;
            ASSERT_EQ(r->state_rows, static_cast<int>(c.rows.size())) << c.rule;
            ASSERT_NE(r->live_elements, nullptr) << c.rule << when;
            for (size_t row = 0; row < c.rows.size(); ++row) {
                EXPECT_EQ(r->live_elements[2 * row], c.rows[row].first) << c.rule << " row " << row << when;
                EXPECT_EQ(r->live_elements[2 * row + 1], c.rows[row].second)
                    << c.rule << " row " << row << when;
            }
        }
        EXPECT_EQ(rule_load(ds, dictionary(), rid("eR", "EMPTY"))->live_elements, nullptr);
    };
    check(" (this sentence's)");
    settle_file_changes();
    check(" (kept)");
    const rule_descriptor* kept = rule_load(ds, dictionary(), rid("eR", "SIDES"));
    FREHPS(ds.arena, 0, 0);
    dcache_clear();
    EXPECT_EQ(rule_load(ds, dictionary(), rid("eR", "SIDES")), kept);
    check(" (kept, the next sentence)");
}

// A rule read once serves the sentences after it while the dictionary stays as it was: the same
// descriptor, its stored values decoded again in each sentence's arena (so a later sentence still
// evaluates them right), and its call arguments evaluated anew. Opening the dictionary again
// retires what was kept: that sentence reads the record again, and the next keeps it afresh.
TEST_F(RulesRecord, KeptAcrossSentencesUntilTheDictionaryChanges)
{
    // Files written within the clock tick of opening count as changed at a sentence end until
    // they have been quiet a tick: wait until a sentence end finds them unchanged.
    settle_file_changes();
    uint32_t id = rid("eR", "S_NP_VP");
    rule_descriptor* r = rule_load(ds, dictionary(), id);
    ASSERT_NE(r, nullptr);
    const rule_element* np = rule_first_element(r);
    for (int sentence = 0; sentence < 3; ++sentence) {
        SCOPED_TRACE(sentence);
        EXPECT_EQ(rule_load(ds, dictionary(), id), r);
        EXPECT_EQ(element_rule(np), r);
        rs.descent_mode = 0;
        EXPECT_EQ(truth(element_expression(np), dag("[NUM: SG]"), nullptr), 1);
        EXPECT_EQ(truth(element_expression(np), dag("[NUM: PL]"), nullptr), 0);
        rs.descent_mode = 1;
        DHNODE* m = dag("[NUM: SG]");
        EXPECT_EQ(truth(rule_body(r), m, nullptr), 1);
        EXPECT_EQ(dag_to_text(ds, m, dictionary_names(dictionary())), "[NUM: SG, CAT: S]");
        FREHPS(ds.arena, 0, 0);
        dcache_clear();
    }

    dclose();
    std::vector<char> n(dict_.begin(), dict_.end());
    n.push_back(0);
    ASSERT_NE(dinit(n.data(), "r", 1), 0);
    rule_descriptor* reread = rule_load(ds, dictionary(), id);
    ASSERT_NE(reread, nullptr);
    EXPECT_NE(reread, r);
    EXPECT_EQ(element_rule(rule_first_element(reread)), reread);
    EXPECT_EQ(element_category(rule_first_element(reread)), label_id(dictionary(), "NP"));
    FREHPS(ds.arena, 0, 0);
    dcache_clear();
    rule_descriptor* fresh = rule_load(ds, dictionary(), id);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(rule_load(ds, dictionary(), id), fresh);
    rs.descent_mode = 0;
    EXPECT_EQ(truth(element_expression(rule_first_element(fresh)), dag("[NUM: SG]"), nullptr), 1);
}

// Loads by record id, mixed and repeated, each give their own rule, kept or read again after
// what was kept is dropped.
TEST_F(RulesRecord, EveryLoadByIdGivesThatRecordsRule)
{
    settle_file_changes();
    const char* names[] = {"S_NP_VP", "EMPTY", "NUMBER", "IDENT", "SIDES", "FLAT"};
    auto check = [&](const char* when) {
        for (int round = 0; round < 3; ++round)
            for (const char* n : names) {
                uint32_t id = rid("eR", n);
                const rule_descriptor* r =
                    rule_get(ds, dictionary(), round == 1 ? -int32_t(id) : int32_t(id));
                ASSERT_NE(r, nullptr) << n << when;
                EXPECT_EQ(rule_record_id(r), id) << n << when;
                EXPECT_EQ(rule_load(ds, dictionary(), id), r) << n << when;
            }
    };
    check("");
    kept::drop();
    check(" (after a drop)");
    const rule_descriptor* after = rule_load(ds, dictionary(), rid("eR", "SIDES"));
    EXPECT_EQ(element_rule(rule_first_element(after)), after);
    EXPECT_EQ(rule_element_count(after), 3);
}

// Each element of a kept rule tests its own condition, and the pre-test and the body theirs, in
// the sentence that keeps the rule and in the sentences after it, which reach each decoded
// condition from its holder directly.
TEST_F(RulesRecord, KeptElementsTestTheirOwnConditions)
{
    settle_file_changes();
    const struct {
        const char* dag;
        int pre, body;
        int element[4]; // 1 true, 0 false, -1 no condition
    } rows[] = {
        {"[NUM: SG]", 0, 0, {1, -1, 0, 0}},           {"[NUM: PL]", 0, 0, {0, -1, 1, 0}},
        {"[NUM: DU]", 1, 0, {0, -1, 0, 1}},           {"[PRED: SG]", 0, 0, {0, -1, 0, 1}},
        {"[NUM: SG, PRED: PL]", 0, 1, {1, -1, 0, 0}},
    };
    const rule_descriptor* first = nullptr;
    for (int sentence = 0; sentence < 3; ++sentence) {
        SCOPED_TRACE(sentence);
        const rule_descriptor* r = rule_load(ds, dictionary(), rid("eR", "EACH"));
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(!first || r == first);
        first = r;
        ASSERT_EQ(rule_element_count(r), 4);
        rs.descent_mode = 0;
        for (const auto& row : rows) {
            EXPECT_EQ(truth(rule_pre_test(r), dag(row.dag), nullptr), row.pre) << row.dag;
            EXPECT_EQ(truth(rule_body(r), dag(row.dag), nullptr), row.body) << row.dag;
            for (int k = 1; k <= 4; ++k) {
                const rule_element* e = rule_element_at(r, k);
                VALNODE* cond = rule_element_expression(r, e);
                EXPECT_EQ(cond, element_expression(e));
                EXPECT_EQ(cond ? truth(cond, dag(row.dag), nullptr) : -1, row.element[k - 1])
                    << row.dag << " element " << k;
            }
        }
        FREHPS(ds.arena, 0, 0);
        dcache_clear();
    }
}

// A kept condition decodes a stored value again on its first read in each sentence, also one
// that sentences in between never read: each sentence's arena overwrites the last one's values.
TEST_F(RulesRecord, KeptConditionsReadEachStoredValueAsTheSentenceDecodedIt)
{
    settle_file_changes();
    uint32_t id = rid("eR", "NUMBER");
    const struct {
        const char* dag; // the first value decides SG alone; PL and DU also read the second
        int truth;
    } sentences[] = {
        {"[NUM: PL]", 1}, {"[NUM: SG]", 1}, {"[NUM: SG]", 1}, {"[NUM: DU]", 0},
        {"[NUM: SG]", 1}, {"[NUM: PL]", 1}, {"[NUM: SG]", 1}, {"[NUM: PL]", 1},
    };
    rule_descriptor* r = nullptr;
    int n = 0;
    for (const auto& s : sentences) {
        SCOPED_TRACE(n++);
        rule_descriptor* now = rule_load(ds, dictionary(), id);
        ASSERT_NE(now, nullptr);
        EXPECT_TRUE(!r || now == r); // the same kept rule throughout
        r = now;
        // Fill the arena first, over where the last sentence decoded its values.
        DHNODE* filler = dag("[NUM: DU, CAT: NP, PRED: PL]");
        ASSERT_NE(filler, nullptr);
        rs.descent_mode = 0;
        EXPECT_EQ(truth(element_expression(rule_first_element(r)), dag(s.dag), nullptr), s.truth);
        EXPECT_EQ(truth(element_expression(rule_first_element(r)), dag("[NUM: DU]"), nullptr), 0);
        FREHPS(ds.arena, 0, 0);
        dcache_clear();
    }
}

// Identity tests of a kept rule compare with their values as first decoded, in every sentence of
// the run and as often as they run; a second dictionary, whose symbols have other ids, reads its
// own rule and values.
TEST_F(RulesRecord, KeptIdentityValuesServeEverySentenceAndNotTheNextDictionary)
{
    settle_file_changes();
    const struct {
        const char* dag;
        int truth;
    } rows[] = {
        {"[NUM: SG]", 1},
        {"[NUM: PL]", 0},
        {"[NUM: {= PL DU}, PRED: \"long form\"]", 1},
        {"[NUM: {= PL DU}, PRED: \"long forms\"]", 0},
        {"[NUM: {= DU PL}, PRED: \"long form\"]", 0},
        {"[PRED: SG]", 0},
    };
    auto check_rows = [&](const char* dict) {
        rule_descriptor* r = rule_load(ds, dictionary(), rid("eR", "IDENT"));
        ASSERT_NE(r, nullptr);
        VALNODE* cond = element_expression(rule_first_element(r));
        rs.descent_mode = 0;
        for (const auto& row : rows)
            for (int twice = 0; twice < 2; ++twice)
                EXPECT_EQ(truth(cond, dag(row.dag), nullptr), row.truth) << dict << " " << row.dag;
    };
    for (int sentence = 0; sentence < 3; ++sentence) {
        SCOPED_TRACE(sentence);
        ASSERT_NE(dag("[NUM: DU, CAT: NP, PRED: PL]"), nullptr); // over the last sentence's values
        check_rows("first");
        FREHPS(ds.arena, 0, 0);
        dcache_clear();
    }

    // The same rule in a dictionary that numbers its symbols otherwise.
    const symbol_id sg_first = label_id(dictionary(), "SG");
    std::string second = "0S core AAA\n0S core BBB\n0S core CCC\n";
    second += kGrammar;
    std::string other = dir_ + "/second";
    ASSERT_TRUE(std::filesystem::create_directory(other));
    DictasmResult made = dictasm_build(second, other, "gram");
    ASSERT_TRUE(made.ok) << made.error;
    dclose();
    std::string path = dictasm_dict_path(other, "gram");
    std::vector<char> n(path.begin(), path.end());
    n.push_back(0);
    ASSERT_NE(dinit(n.data(), "r", 1), 0);
    init_label_ids_for(dictionary(), 'P', 'e', 'e');
    ASSERT_NE(label_id(dictionary(), "SG"), sg_first);
    for (int sentence = 0; sentence < 2; ++sentence) {
        SCOPED_TRACE(sentence);
        check_rows("second");
        FREHPS(ds.arena, 0, 0);
        dcache_clear();
    }
}

TEST_F(RulesRecord, EmptyRulesTablesAndMissingRecords)
{
    rule_descriptor* e = rule_load(ds, dictionary(), rid("eR", "EMPTY"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(rule_first_element(e), e->end);
    EXPECT_EQ(rule_head_element(e), nullptr);
    EXPECT_EQ(rule_pre_test(e), nullptr);
    EXPECT_EQ(rule_load(ds, dictionary(), rid("eB", "TABLE")), nullptr); // a dictionary-held table
    EXPECT_EQ(rule_load(ds, dictionary(), 0x01FFFFFF), nullptr);
    // Accessors of none are none.
    EXPECT_EQ(rule_first_element(nullptr), nullptr);
    EXPECT_EQ(element_position(nullptr), 0);
    EXPECT_EQ(element_category(nullptr), 0u);
    EXPECT_EQ(element_order_flag(nullptr), 0);
    EXPECT_STREQ(rule_name(dictionary(), nullptr), "****");
}

std::vector<uint8_t> valid_rule()
{
    FakeSymbols s;
    std::vector<uint8_t> b;
    std::string err;
    EXPECT_TRUE(
        rule_text_encode("(rule (head 1) (pre (call always_true)) (el NP (cond (call always_true))) (el VP))",
                         s.text_names(), b, err))
        << err;
    return b;
}

TEST_F(RulesRecord, DamagedRecordsAreNotRules)
{
    struct Row {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        size_t cut; // keep this many bytes (0: all)
    } rows[] = {
        {"marker", 0, {0xFE}, 0},
        {"negative element count", 14, {0xFF, 0xFF}, 0},
        {"element count past the record", 14, {50, 0}, 0},
        {"head past the elements", 12, {3, 0}, 0},
        {"pre-test offset past the record", 18, {0xF0, 0x0F}, 0},
        {"element expression offset past the record", 26 + 14, {0xF0, 0x0F}, 0},
        {"element position", 26 + 4, {2, 0}, 0},
        {"truncated expression", 0, {}, 0xFFFF},
        {"shorter than a header", 0, {}, 20},
    };
    std::vector<uint8_t> good = valid_rule();
    for (const Row& r : rows) {
        std::vector<uint8_t> b = good;
        std::copy(r.bytes.begin(), r.bytes.end(), b.begin() + static_cast<long>(r.at));
        if (r.cut == 0xFFFF)
            b.pop_back();
        else if (r.cut)
            b.resize(r.cut);
        DICTREC* rec = dict_newrec();
        ASSERT_TRUE(dict_set(rec, make_dictyp('e', 'R'), "X", b.data(), static_cast<uint16_t>(b.size())));
        EXPECT_EQ(rule_from_record(ds, rec), nullptr) << r.what;
        dict_free(rec);
    }
    // A stored expression that is not a boolean counts as absent; the rule itself is fine.
    std::vector<uint8_t> b = good;
    b[le16(b.data() + 18) + 2] = 3;
    DICTREC* rec = dict_newrec();
    ASSERT_TRUE(dict_set(rec, make_dictyp('e', 'R'), "X", b.data(), static_cast<uint16_t>(b.size())));
    rule_descriptor* d = rule_from_record(ds, rec);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(rule_pre_test(d), nullptr);
    EXPECT_NE(element_expression(rule_first_element(d)), nullptr);
    // An element outside any loaded rule has no name.
    std::vector<uint8_t> loose = good;
    EXPECT_STREQ(rule_name(dictionary(), loose.data() + 26), "****");
    dict_free(rec);
}

// Kept rules mark their own copy of the record so an element finds its rule at once; a record
// read from elsewhere may carry any bytes in that place and must still name its own rule.
TEST_F(RulesRecord, AnElementNamesItsOwnRuleWhateverItsRecordHoldsInTheDescriptorSlot)
{
    settle_file_changes();
    rule_descriptor* kept = rule_load(ds, dictionary(), rid("eR", "S_NP_VP"));
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(rule_load(ds, dictionary(), rid("eR", "S_NP_VP")), kept);
    for (uint32_t slot : {1u, 2u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(slot);
        std::vector<uint8_t> b = valid_rule();
        put_le32(b.data() + 22, slot);
        DICTREC* rec = dict_newrec();
        ASSERT_TRUE(dict_set(rec, make_dictyp('e', 'R'), "X", b.data(), static_cast<uint16_t>(b.size())));
        rule_descriptor* d = rule_from_record(ds, rec);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(element_rule(rule_first_element(d)), d);
        EXPECT_EQ(element_rule(rule_element_at(d, 2)), d);
        EXPECT_EQ(element_rule(rule_first_element(kept)), kept);
        EXPECT_EQ(element_order_flag(rule_first_element(kept)), 0);
        dict_free(rec);
    }
}

// An element asked about before its rule was loaded finds the rule once it is, and the rules
// loaded before it are still found.
TEST_F(RulesRecord, AnElementFindsItsRuleOnceLoadedAfterAskingBefore)
{
    std::vector<DICTREC*> recs;
    std::vector<rule_descriptor*> rules;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        std::vector<uint8_t> b = valid_rule();
        DICTREC* rec = dict_newrec();
        ASSERT_TRUE(dict_set(rec, make_dictyp('e', 'R'), "X", b.data(), static_cast<uint16_t>(b.size())));
        const rule_element* first = rec->data + RULE_HEADER_SIZE;
        EXPECT_EQ(element_rule(first), nullptr); // not loaded yet
        rule_descriptor* d = rule_from_record(ds, rec);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(rule_first_element(d), first);
        EXPECT_EQ(element_rule(first), d);
        EXPECT_EQ(element_rule(rule_element_at(d, 2)), d);
        recs.push_back(rec);
        rules.push_back(d);
        for (size_t j = 0; j < rules.size(); ++j)
            EXPECT_EQ(element_rule(rule_first_element(rules[j])), rules[j]) << j;
    }
    for (DICTREC* rec : recs)
        dict_free(rec);
}

// Looking up a rule list's rules together gives what looking each up alone gives, in either
// order, whether or not what was kept may serve; so does each rule's head element.
TEST_F(RulesRecord, RulesLookedUpTogetherAreTheRulesLookedUpAlone)
{
    std::vector<int32_t> ids = {0, 0x01FFFFFF, int32_t(rid("eB", "TABLE"))};
    std::map<uint32_t, int> head; // the head element's position, 0 none
    for (auto [n, h] : {std::pair{"S_NP_VP", 2}, {"EMPTY", 0}, {"SIDES", 2}, {"FLAT", 0}}) {
        ids.push_back(int32_t(rid("eR", n)));
        ids.push_back(-int32_t(rid("eR", n)));
        head[rid("eR", n)] = h;
    }
    auto check = [&](const char* when) {
        for (bool together_first : {true, false}) {
            const RuleLookup together(ds, dictionary());
            for (int32_t id : ids) {
                rule_descriptor* a = together_first ? together.get(id) : rule_get(ds, dictionary(), id);
                rule_descriptor* b = together_first ? rule_get(ds, dictionary(), id) : together.get(id);
                EXPECT_EQ(a, b) << id << when;
                if (a) {
                    EXPECT_EQ(rule_record_id(a), uint32_t(id < 0 ? -id : id)) << id << when;
                    const int h = head[rule_record_id(a)];
                    EXPECT_EQ(rule_head_element(a), h ? rule_element_at(a, h) : nullptr) << id << when;
                    if (h) {
                        EXPECT_EQ(element_position(rule_head_element(a)), h) << id << when;
                        EXPECT_EQ(element_rule(rule_head_element(a)), a) << id << when;
                    }
                }
            }
        }
    };
    check(" (just written)");
    settle_file_changes();
    ASSERT_TRUE(kept::usable(dictionary()));
    check(" (kept)");
    check(" (kept, again)");
    kept::drop();
    check(" (after a drop)");
}

// Holders of the sentence's own (as entries bring them) that share one kept tree by their code
// answer and write as each holder decoded on its own does, sentence after sentence, and stay two
// values.
TEST_F(RulesRecord, HoldersOfOneCodeShareATreeAndAnswerAsTheirOwn)
{
    const char* exprs[] = {
        "(call set_feature (p a) (v PRED) (p b NUM))",
        "(call set_feature (p a) (v PRED) (v \"long text\"))",
        "(bool (cmpv (p b NUM) ident (v SG)))",
        "(bool (and (call set_feature (p a) (v PRED) (v PL)) (cmpv (p a PRED) ident (v PL))))",
        "(call set_feature (p a) (v PRED) (ifte (bool (cmpv (p b NUM) ident (v SG))) (v \"long text\") (v "
        "DU)))",
    };
    DagTextNames names;
    names.symbol = [](std::string_view n) { return label_id(dictionary(), std::string(n).c_str()); };
    const DagNameFn namer = [](symbol_id id) { return std::string(symbol_name(dictionary(), id)); };
    std::vector<std::vector<uint8_t>> codes;
    for (const char* e : exprs) {
        std::string err;
        codes.emplace_back();
        ASSERT_TRUE(expr_text_encode(e, names, codes.back(), err)) << e << ": " << err;
    }
    settle_file_changes();
    ASSERT_TRUE(kept::usable(dictionary()));
    // rs.dict names the dictionary as a run's stage does: only then are trees shared.
    auto run = [&](const std::vector<uint8_t>& c, bool shared, const char* b_text,
                   VALNODE** holder = nullptr) {
        rs.dict = shared ? &dictionary() : nullptr;
        DHNODE* a = dag("[NUM: SG]");
        DHNODE* b = dag(b_text);
        VALNODE* h = expr_holder_new(ds, c.data(), c.size());
        if (holder)
            *holder = h;
        uintptr_t v = 0;
        int k = FERun(rs, &v, h, dagref_new(ds, a, nullptr), dagref_new(ds, b, nullptr));
        rs.dict = nullptr;
        return std::to_string(k) + " " + (k == RK_BOOLEAN ? std::to_string(v) : "") + " " +
               dag_to_text(ds, a, namer);
    };
    for (int round = 0; round < 2; ++round) {
        for (const char* b_text : {"[NUM: SG]", "[NUM: PL]", "[NUM: [PRED: SG]]", "[NUM: SG]"}) {
            FREHPS(ds.arena, 0, 0); // the next sentence: what is kept stays
            for (size_t i = 0; i < codes.size(); ++i) {
                const std::string fresh = run(codes[i], false, b_text);
                VALNODE *one = nullptr, *two = nullptr;
                EXPECT_EQ(run(codes[i], true, b_text, &one), fresh) << exprs[i] << " with " << b_text;
                EXPECT_EQ(run(codes[i], true, b_text, &two), fresh)
                    << exprs[i] << " with " << b_text << ", again";
                EXPECT_FALSE(value_equal(one, two)) << exprs[i];
            }
        }
        kept::drop(); // as when the dictionary changes: decoded again
        ASSERT_TRUE(kept::usable(dictionary()));
    }
}

std::string run_tool(const std::vector<std::string>& argv, int& code)
{
    kvtest::RunOptions o;
    o.stderr_mode = kvtest::Stderr::discard;
    kvtest::RunResult r = kvtest::run_program(argv, o);
    code = r.exit_code;
    return r.out;
}

TEST_F(RulesRecord, RuledumpPrintsTheRule)
{
    std::string tool = std::string(KV_BINARY_DIR) + "/tools/ruledump";
    ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " is not built";
    dclose();
    int code = -1;
    std::string out = run_tool({tool, dict_, "eR", "S_NP_VP"}, code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("order 0 gen 5 6 ana 1 2 head 2 elements 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("pre (bool (cmp (p a NUM) unify (p b NUM)))\n"), std::string::npos) << out;
    EXPECT_NE(
        out.find("body (bool (and (call set_feature (p a) (v CAT) (v S)) (cmpv (p a NUM) unify (v SG))))\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("el 1 NP flags 0x0 mode 0 cond (bool (cmpv (p a NUM) unify (v SG)))\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("el 2 VP flags 0x2 mode 1 cond none\n"), std::string::npos) << out;
    EXPECT_NE(out.find("state 0: 1 2 - 3 4\nstate 1: 5 - - - 6\n"), std::string::npos) << out;
    // Not a rule and no such record are failures (1); 2 is kept for a wrong command line.
    run_tool({tool, dict_, "eB", "TABLE"}, code);
    EXPECT_EQ(code, 1);
    run_tool({tool, dict_, "eR", "NOSUCH"}, code);
    EXPECT_EQ(code, 1);
    run_tool({tool, dict_, "eR"}, code);
    EXPECT_EQ(code, 2);
    std::vector<char> n(dict_.begin(), dict_.end());
    n.push_back(0);
    ASSERT_NE(dinit(n.data(), "r", 1), 0);
}

} // namespace
