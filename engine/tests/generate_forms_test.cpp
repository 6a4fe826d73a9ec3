// Target readings and surface forms: which reading an element keeps, WALANG, form rules, and the
// matching of readings against elements.
#include <string>
#include <vector>

#include "engine/dag/dagorder.h"
#include "engine/dag/dagstore.h"
#include "engine/memory/memprims.h"
#include "engine/tests/generate_testutil.h"
#include "engine/tests/wiring_env.h"

namespace
{

class Forms : public GenTest
{
};

// The form of element 2 (the FS structure) after the surface-form step.
std::string sarpform_of_top()
{
    VALNODE* v = nullptr;
    if (dag_label_value(*test_chart().dag, static_cast<DHNODE*>(test_transfer().Sarpdag),
                        test_transfer().sarpdag_elements[2]->key, fixed_label(FL_SARPFORM), &v) != VT_STRING)
        return "(none)";
    return std::string(reinterpret_cast<const char*>(val_string(v)), size_t(v->length));
}

TEST_F(Forms, FormRulesAndIrregularSensesGiveTheSurfaceForm)
{
    struct Case {
        const char* structure;
        const char* form;
    } cases[] = {
        {"[FORM: \"read\", TENSE: PRES, NUM: SG]", "reads"},
        {"[FORM: \"carry\", TENSE: PRES, NUM: SG]", "carries"},
        {"[FORM: \"read\", TENSE: PAST]", "readed"}, // the regular rule, as the data says
        {"[FORM: \"read\", TENSE: PRES, NUM: PL]", "read"},
        {"[FORM: \"book\", NUM: PL]", "books"},
        {"[FORM: \"book\", NUM: SG]", "book"}, // the plural rule's search would succeed: its pre-test refuses
        {"[FORM: \"child\", NUM: PL]", "children"}, // the irregular sense fits first
        {"[FORM: \"child\", NUM: SG]", "child"},
        {"[FORM: \"do\", TENSE: PRES, NUM: SG, PERS: P3]", "does"},
        {"[FORM: \"do\", TENSE: PRES, NUM: PL, PERS: P3]", "do"},
        {"[FORM: \"old\"]", "very old"},         // PRESTRING of the reading
        {"[FORM: \"zebra\", NUM: PL]", "zebra"}, // WALANG: the text as it stands
    };
    for (const Case& c : cases) {
        load(std::string("[FS: ") + c.structure + "]");
        generation_surface_forms(gen_);
        EXPECT_EQ(sarpform_of_top(), c.form) << c.structure;
    }
}

// One word at several elements: a sense that did not fit an earlier element is tried again on a
// later one, and each element keeps a reading of its own with its own sense's form.
TEST_F(Forms, ASenseRefusedByOneElementStillFitsAnother)
{
    struct Case {
        const char* structure;
        std::vector<std::string> forms; // of the elements from the top down
    } cases[] = {
        {"[FORM: \"child\", NUM: SG, OBJ: [FORM: \"child\", NUM: PL]]", {"child", "children"}},
        {"[FORM: \"child\", NUM: PL, OBJ: [FORM: \"child\", NUM: SG]]", {"children", "child"}},
        {"[FORM: \"child\", NUM: SG, OBJ: [FORM: \"child\", NUM: PL, OBJ: [FORM: \"child\", NUM: PL]]]",
         {"child", "children", "children"}},
        {"[FORM: \"child\", NUM: SG, OBJ: [FORM: \"child\", NUM: SG, OBJ: [FORM: \"child\", NUM: PL]]]",
         {"child", "child", "children"}},
    };
    for (const Case& c : cases) {
        load(std::string("[FS: ") + c.structure + "]");
        const int count = test_transfer().sarpdag_element_count;
        std::vector<DHNODE*> readings;
        for (int k = 2; k <= count; ++k) {
            DHNODE* r = element_reading(gen_, k);
            ASSERT_NE(r, nullptr) << c.structure << " element " << k;
            for (DHNODE* seen : readings)
                EXPECT_NE(seen, r) << c.structure << " element " << k;
            readings.push_back(r);
        }
        generation_surface_forms(gen_);
        auto* sarp = static_cast<DHNODE*>(test_transfer().Sarpdag);
        std::vector<std::string> forms;
        for (int k = 2; k <= count; ++k) {
            VALNODE* v = nullptr;
            if (dag_label_value(*test_chart().dag, sarp, test_transfer().sarpdag_elements[k]->key,
                                fixed_label(FL_SARPFORM), &v) == VT_STRING)
                forms.emplace_back(reinterpret_cast<const char*>(val_string(v)), size_t(v->length));
        }
        EXPECT_EQ(forms, c.forms) << c.structure;
    }
}

TEST_F(Forms, UnknownWordIsSeededFromWalangWithItsOwnText)
{
    load("[FS: [FORM: \"read\", OBJ: [FORM: \"qalam\"]]]");
    int found = 1;
    EXPECT_NE(target_word_lookup(gen_, "qalam", found), nullptr);
    EXPECT_EQ(found, 0);
    DHNODE* r = element_reading(gen_, 3);
    ASSERT_NE(r, nullptr);
    VALNODE* form = dag_path_value(*test_chart().dag, r, {fixed_label(FL_FORM)});
    ASSERT_TRUE(form && form->type == VT_STRING);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(val_string(form)), size_t(form->length)), "qalam");
    // A word the dictionary holds keeps no text of its own in its reading.
    EXPECT_EQ(dag_path_value(*test_chart().dag, element_reading(gen_, 2), {fixed_label(FL_FORM)}), nullptr);
    generation_surface_forms(gen_);
    EXPECT_EQ(emit_text(gen_), "Read qalam");
}

TEST_F(Forms, EachGenerationStateKeepsItsOwnReadingsAndTakesItsHooksAlong)
{
    load("[FS: [FORM: \"read\", OBJ: [FORM: \"book\"]]]");
    DHNODE* read = element_reading(gen_, 2);
    ASSERT_NE(read, nullptr);
    {
        GenerationState other;
        other.dag = test_chart().dag;
        other.dict = &dictionary();
        other.transfer = &test_transfer();
        other.chart = &test_chart();
        other.rules = &test_rules();
        element_readings_set(other, {nullptr, nullptr, nullptr, read});
        EXPECT_EQ(element_reading(other, 3), read);
        EXPECT_EQ(element_reading(other, 2), nullptr);
        EXPECT_EQ(element_reading(gen_, 2), read);
        EXPECT_NE(element_reading(gen_, 3), read);
    }
    // The arena's release reaches the state still there and not the one gone (the sanitizer build
    // would stop on a hook left behind).
    FREHPS(test_chart().dag->arena, 0, 0);
    EXPECT_EQ(element_reading(gen_, 2), nullptr);
}

TEST_F(Forms, ElementWithoutAWordFormGetsNoReading)
{
    load("[FS: [FORM: \"read\", OBJ: [NUM: PL]]]");
    EXPECT_NE(element_reading(gen_, 2), nullptr);
    EXPECT_EQ(element_reading(gen_, 3), nullptr);
    EXPECT_EQ(element_reading(gen_, 1), nullptr);
}

TEST_F(Forms, AFormRuleReplacesActform)
{
    // "child" with NUM PL keeps ACTFORM "children"; a reading with both ACTFORM and a rule that
    // applies ends with the rule's form.
    open_dict(english_dictionary() +
              "eW core ox ruledag:[CAT: N, ACTFORM: \"oxen\", SMRULES: [^1: [N: {$N-PL}]]]\n");
    load("[FS: [FORM: \"ox\", NUM: SG]]");
    generation_surface_forms(gen_);
    EXPECT_EQ(sarpform_of_top(), "oxen");
    load("[FS: [FORM: \"ox\", NUM: PL]]");
    generation_surface_forms(gen_);
    EXPECT_EQ(sarpform_of_top(), "oxs");
}

// A state table that leads back to an earlier state must not make the search run for ever.
TEST_F(Forms, FormSearchEndsOnACyclicStateTable)
{
    open_dict(english_dictionary() +
              "eR core LOOP chartrule:(rule (order) (gen 0 0) (el V) (el S3) (states (- 1 -) (- - 1)))\n"
              "eW core walk ruledag:[CAT: V, SMRULES: [^1: [V: {$LOOP $SAME}]]]\n");
    load("[FS: [FORM: \"walk\"]]");
    generation_surface_forms(gen_);
    EXPECT_EQ(sarpform_of_top(), "walk");
}

// Seeding decides from a fit taken from the reading once and kept past its sentence: it must
// answer as the reading itself does, strings and sets included.
TEST_F(Forms, ReadingFitsItsElement)
{
    load("[FS: [FORM: \"carry\", TENSE: PRES, NUM: SG]]");
    struct Case {
        const char* reading;
        int fits;
    } cases[] = {
        {"[CAT: V]", 1},
        {"[CAT: V, FS: ANY]", 1},
        {"[CAT: V, FS: [TENSE: PRES]]", 1},
        {"[CAT: V, FS: [TENSE: PAST]]", 0},
        {"[CAT: V, FS: [PERS: P3]]", 0},         // a feature the element lacks
        {"[CAT: V, FS: [PRESTRING: \"x\"]]", 1}, // ... unless ERONGI lists it
        {"[CAT: V, FS: [TENSE: {PRES PAST}]]", 1},
        {"[CAT: V, FS: [TENSE: {PAST END}]]", 0},
        {"[CAT: V, FS: [TENSE: ANY]]", 1},
        {"[CAT: V, FS: PRES]", 0},
        {"[CAT: V, FS: [FORM: \"carry\"]]", 1},
        {"[CAT: V, FS: [FORM: \"carrx\"]]", 0},
        {"[CAT: V, FS: [FORM: \"car\"]]", 0},
        {"[CAT: V, FS: [NUM: SG, X: [A: B]]]", 0}, // a structure the element lacks
    };
    SenseFit fit;
    for (const Case& c : cases) {
        DHNODE* reading = parse_dag(c.reading);
        EXPECT_EQ(gen_fs_check(gen_, 2, reading), c.fits) << c.reading;
        sense_fit_take(*test_chart().dag, reading, fit);
        EXPECT_EQ(sense_fit_check(gen_, 2, fit), c.fits) << c.reading;
        EXPECT_EQ(sense_fit_check(gen_, 99, fit), fit.kind == SenseFit::FitsAll ? 1 : 0) << c.reading;
    }
    sense_fit_take(*test_chart().dag, nullptr, fit);
    EXPECT_EQ(fit.kind, SenseFit::NoSense);
}

// What seeding knew of a word's senses is the dictionary's: the same record in the next
// dictionary, with other senses, is fitted anew, sentence after sentence.
TEST_F(Forms, SensesAreFittedByTheDictionaryOpenNow)
{
    const std::string child =
        "eW core child ruledag:senses(PL: [CAT: N, FS: [NUM: PL], ACTFORM: \"children\"], "
        "SG: [CAT: N, SMRULES: [^1: [N: {$SAME}]]])\n";
    const std::string kid = "eW core child ruledag:senses(SG: [CAT: N, FS: [NUM: SG], ACTFORM: \"kid\"], "
                            "PL: [CAT: N, FS: [NUM: PL], ACTFORM: \"kids\"])\n";
    std::string other = english_dictionary();
    ASSERT_NE(other.find(child), std::string::npos);
    other.replace(other.find(child), child.size(), kid);
    struct Case {
        bool other_dictionary;
        const char* structure;
        const char* form;
    } cases[] = {
        {false, "[FORM: \"child\", NUM: PL]", "children"}, {false, "[FORM: \"child\", NUM: SG]", "child"},
        {true, "[FORM: \"child\", NUM: PL]", "kids"},      {true, "[FORM: \"child\", NUM: SG]", "kid"},
        {true, "[FORM: \"child\", NUM: PL]", "kids"},      {false, "[FORM: \"child\", NUM: SG]", "child"},
        {false, "[FORM: \"child\", NUM: PL]", "children"},
    };
    bool other_open = false;
    for (const Case& c : cases) {
        if (c.other_dictionary != other_open) {
            open_dict(c.other_dictionary ? other : english_dictionary());
            init_label_ids_for(dictionary(), 'T', 'y', 'e');
            other_open = c.other_dictionary;
        }
        load(std::string("[FS: ") + c.structure + "]");
        generation_surface_forms(gen_);
        EXPECT_EQ(sarpform_of_top(), c.form) << c.structure << (c.other_dictionary ? " (other)" : "");
        FREHPS(test_chart().dag->arena, 0, 0);
    }
}

TEST_F(Forms, DistanceBetweenChains)
{
    target_context();
    struct Case {
        const char* a;
        const char* b;
        bool strict;
        int distance;
    } cases[] = {
        {"[X: [N: SG]]", "[X: [N: PL]]", true, 0}, // nested structures are not compared
        {"[FORM: SG]", "[FORM: \"read\"]", true, 256},
        {"[FORM: SG]", "[FORM: PL]", true, 1},
        {"[NUM: SG]", "[NUM: ANY]", false, 0},
        {"[NUM: SG]", "[NUM: OPT]", false, 0},
        {"[NUM: SG]", "[NUM: ANY]", true, 1},
        {"[NUM: SG]", "[]", true, 1},
        {"[NUM: SG]", "[]", false, 0},
        {"[PRESTRING: SG]", "[]", true, 0}, // ERONGI
        {"[FORM: \"\"]", "[FORM: \"\"]", true, 1},
        {"[NUM: SG]", "[NUM: SG, PERS: P3]", false, 1},
        {"[NUM: {+SG PL}]", "[NUM: SG]", false, 0},
        {"[NUM: SG]", "[NUM: {SG PL}]", false, 0},
        {"[NUM: {SG}]", "[NUM: {SG PL}]", false, 0},
        {"[NUM: {SG PL}]", "[NUM: {SG}]", false, 1},
        {"[NUM: {=SG PL}]", "[NUM: {=SG PL}]", true, 0},
        {"[NUM: {=SG PL}]", "[NUM: {=PL SG}]", true, 1},
        {"[NUM: DELETE]", "[]", true, 0},
        // Lax mode from the side of B's labels.
        {"[FORM: SG]", "[FORM: \"read\"]", false, 256},
        {"[NUM: DELETE]", "[NUM: SG]", false, 1},
        {"[]", "[NUM: ANY]", false, 1},
        {"[]", "[NUM: DELETE]", false, 0},
        {"[]", "[PRESTRING: SG]", false, 0},
        {"[NUM: SG, PERS: P3, FORM: \"a\", TENSE: PRES]", "[NUM: PL, PERS: PAST, FORM: \"b\"]", false, 3},
    };
    for (const Case& c : cases) {
        DHNODE* a = parse_dag(c.a);
        DHNODE* b = parse_dag(c.b);
        EXPECT_EQ(
            dag_distance(test_chart(), a, a ? a->headlvn : nullptr, b, b ? b->headlvn : nullptr, c.strict),
            c.distance)
            << c.a << " " << c.b << (c.strict ? " strict" : " lax");
        // Stopping at the first difference keeps the answer to "do they fit".
        EXPECT_EQ(dag_distance(test_chart(), a, a ? a->headlvn : nullptr, b, b ? b->headlvn : nullptr,
                               c.strict, 1) == 0,
                  c.distance == 0)
            << c.a << " " << c.b << (c.strict ? " strict" : " lax") << " stopping at 1";
    }
}

// A chain's later node with a label already met is not compared, however long the chain.
TEST_F(Forms, DistanceCountsEachLabelOnce)
{
    target_context();
    DagStoreState& ds = *test_chart().dag;
    // Appends to d's top chain a second node for `label` that shows what `shown` shows.
    auto duplicate = [&](DHNODE* d, const char* label, const char* shown) {
        LVNODE* from = lv_find(d->headlvn, label_id(dictionary(), shown));
        LVNODE* last = d->headlvn;
        while (last->lvlink)
            last = last->lvlink;
        LVNODE* dup = dag_alloc_lvnode(ds, false);
        *dup = *from;
        dup->label = label_id(dictionary(), label);
        dup->lvlink = nullptr;
        last->lvlink = dup;
        return d;
    };
    DHNODE* a = duplicate(parse_dag("[NUM: SG, PERS: P3]"), "NUM", "PERS");
    DHNODE* b = parse_dag("[NUM: SG, PERS: P3]");
    EXPECT_EQ(dag_distance(test_chart(), a, a->headlvn, b, b->headlvn, true), 0);
    DHNODE* a2 = parse_dag("[PERS: P3]");
    DHNODE* b2 = duplicate(parse_dag("[NUM: SG, PERS: P3]"), "NUM", "PERS");
    EXPECT_EQ(dag_distance(test_chart(), a2, a2->headlvn, b2, b2->headlvn, false), 1);

    // Many labels: each differing one counts, each missing one counts once.
    const std::vector<std::string> labels = {"P3",    "PRES", "PAST",  "END",   "DET", "AUX", "NEG", "QW",
                                             "TENSE", "PERS", "VFORM", "BASE",  "S3",  "PLS", "ED",  "V",
                                             "N",     "X",    "DO",    "CFORM", "W",   "A",   "B",   "C",
                                             "D",     "E",    "F",     "G",     "H",   "NUM"};
    std::string all_v = "[", all_n = "[";
    for (const std::string& l : labels) {
        all_v += (all_v.size() > 1 ? ", " : "") + l + ": V";
        all_n += (all_n.size() > 1 ? ", " : "") + l + ": N";
    }
    all_v += "]";
    all_n += "]";
    DHNODE* v = parse_dag(all_v);
    DHNODE* n = parse_dag(all_n);
    DHNODE* none = parse_dag("[CAT: V]");
    EXPECT_EQ(dag_distance(test_chart(), v, v->headlvn, n, n->headlvn, true), int(labels.size()));
    EXPECT_EQ(dag_distance(test_chart(), v, v->headlvn, v, v->headlvn, true), 0);
    EXPECT_EQ(dag_distance(test_chart(), none, none->headlvn, n, n->headlvn, false), int(labels.size()));
}

TEST(Bitpad, RunsGrowByOneStepAndIndicesAreChecked)
{
    GenerationState gen_;
    bitpad_init(gen_);
    EXPECT_EQ(bitpad_capacity(gen_), 4000u);
    EXPECT_EQ(bitpad_alloc(gen_, 5), 1); // the first run starts at bit 1
    EXPECT_EQ(bitpad_alloc(gen_, 3), 6);
    EXPECT_EQ(bitpad_get(gen_, 0), 0);
    EXPECT_EQ(bitpad_set(gen_, -3, 1), 0);
    EXPECT_EQ(bitpad_set(gen_, 9, 1), 0); // not handed out yet
    EXPECT_EQ(bitpad_set(gen_, 8, 1), 1);
    EXPECT_EQ(bitpad_get(gen_, 8), 1);
    EXPECT_EQ(bitpad_get(gen_, 7), 0);
    EXPECT_EQ(bitpad_set(gen_, 8, 2), 1); // any other value clears
    EXPECT_EQ(bitpad_get(gen_, 8), 0);
    // A run that reaches the end of the store grows it by exactly one step.
    EXPECT_EQ(bitpad_alloc(gen_, 31990), 9);
    EXPECT_EQ(bitpad_capacity(gen_), 4000u); // ends in the store's last byte
    EXPECT_EQ(bitpad_alloc(gen_, 1), 31999);
    EXPECT_EQ(bitpad_capacity(gen_), 8000u);
    EXPECT_EQ(bitpad_set(gen_, 31998, 1), 1);
    EXPECT_EQ(bitpad_get(gen_, 31998), 1);
    bitpad_alloc(gen_, 800);
    EXPECT_EQ(bitpad_set(gen_, 32767, 1), 1);
    EXPECT_EQ(bitpad_set(gen_, 32768, 1), 0); // beyond the 16-bit signed range
    bitpad_init(gen_);
    EXPECT_EQ(bitpad_capacity(gen_), 4000u);
    EXPECT_EQ(bitpad_get(gen_, 1), 0);
}

// A new sentence finds every bit clear, whatever the last one set, up to its last bit handed out
// and in a store that had grown.
TEST(Bitpad, EachSentenceStartsClear)
{
    struct Case {
        int run;
        std::vector<int> set; // within the run, from 1
    };
    const std::vector<Case> cases = {
        {40, {1, 8, 40}}, {7, {7}}, {8, {8}}, {31999, {31999, 12345}}, {32000, {1, 32000}},
    };
    GenerationState gen_;
    for (const Case& c : cases) {
        bitpad_init(gen_);
        const int first = bitpad_alloc(gen_, c.run);
        for (int b : c.set)
            ASSERT_EQ(bitpad_set(gen_, first + b - 1, 1), 1) << c.run << " " << b;
        bitpad_init(gen_);
        EXPECT_EQ(bitpad_capacity(gen_), 4000u) << c.run;
        EXPECT_EQ(bitpad_alloc(gen_, c.run), first);
        for (int b : c.set)
            EXPECT_EQ(bitpad_get(gen_, first + b - 1), 0) << c.run << " " << b;
    }
}

TEST_F(Forms, CoverageConflictOnlyForCoveredElementsWithAForm)
{
    load("[FS: [FORM: \"read\", OBJ: [FORM: \"book\"]]]");
    DHNODE* x = parse_dag("[FS: [OBJ: [FORM: \"book\"]]]");
    EXPECT_EQ(coverage_conflict_free(gen_, x, gen_.element_run, 2), 1);
    ASSERT_EQ(bitpad_set(gen_, gen_.element_run + 3 - 1, 1), 1); // element 3 is OBJ
    EXPECT_EQ(coverage_conflict_free(gen_, x, gen_.element_run, 2), 0);
    EXPECT_EQ(coverage_conflict_free(gen_, parse_dag("[FS: [OBJ: [NUM: SG]]]"), gen_.element_run, 2), 1);
    EXPECT_EQ(coverage_conflict_free(gen_, parse_dag("[CAT: V]"), gen_.element_run, 2), 0);
}

} // namespace
