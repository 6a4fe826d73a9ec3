// Shared set-up of the generation tests: a dictionary with English target words, form rules and
// control tables, and target structures written as DAG text.
#pragma once
#include "engine/chart/chart.h"
#include "engine/chart/chart_builtins.h"
#include "engine/chart/tables.h"
#include "engine/generate/generate.h"
#include "engine/tests/transfer_testutil.h"
#include "engine/tests/wiring_env.h"

// The English side of a toy pair: irregular senses first, regular suffixes by form rules.
inline std::string english_dictionary(const std::string& control_extra = "")
{
    // Symbols come first, then the records. The control_extra text is spliced into the
    // CONTROL-LABELS dag just before its closing bracket. Regular forms come from the s3, pls and
    // ed form rules. The "child" and "do" entries instead carry irregular ACTFORM senses. QUESTION
    // lists its element modes as QW AUX SUBJ NEG SARPFORM OBJ END, which differs from the GRAFT
    // control order. That difference is why the question test writes "Does the boy not read book?"
    // rather than "The boy does not read book?".
    return xfer_symbols({"P3",    "PRES", "PAST",  "END",   "DET",    "AUX",    "NEG", "QW",
                         "TENSE", "PERS", "VFORM", "BASE",  "S3",     "PLS",    "ED",  "V",
                         "N",     "X",    "DO",    "CFORM", "MAPUPR", "MAPLWR", "W",   "A",
                         "B",     "C",    "D",     "E",     "F",      "G",      "H"}) +
           "eS core PRED\n"
           "eR core SAME chartrule:(rule (order) (gen 0 0) (el X) (states (- 1) (0 -)))\n"
           "eR core V-3SG chartrule:(rule (order) (gen 0 0) (el V) (el S3) (states (- 1 -) (- - 2) (0 - -)) "
           "(pre (and (cmpv (p a TENSE) ident (v PRES)) (cmpv (p a NUM) ident (v SG)))))\n"
           "eR core V-PAST chartrule:(rule (order) (gen 0 0) (el V) (el ED) (states (- 1 -) (- - 2) (0 - -)) "
           "(pre (cmpv (p a TENSE) ident (v PAST))))\n"
           "eR core N-PL chartrule:(rule (order) (gen 0 0) (el N) (el PLS) (states (- 1 -) (- - 2) (0 - -)) "
           "(pre (cmpv (p a NUM) ident (v PL))))\n"
           "eR core QUESTION chartrule:(rule (gen 0 0) (el X (mode QW)) (el X (mode AUX)) (el X (mode SUBJ)) "
           "(el X (mode NEG)) (el X (mode SARPFORM)) (el X (mode OBJ)) (el X (mode END)) "
           "(states (- 1 - - - - - -) (- - 2 - - - - -) (- - - 3 - - - -) (- - - - 4 - - -) (- - - - - 5 - "
           "-) "
           "(- - - - - - 6 -) (- - - - - - - 7) (0 - - - - - - -)))\n"
           "eR core HEADED chartrule:(rule (head 1) (gen 0 0) (el X (mode SUBJ)) (states (- 0 -)))\n"
           "eF core s3 strprog:@1 ends \"s\" add \"es\" | ends \"y\" cut \"y\" add \"ies\" | add \"s\"\n"
           "eX core s3 ruledag:[CAT: S3]\n"
           "eF core pls strprog:@1 ends \"s\" add \"es\" | add \"s\"\n"
           "eX core pls ruledag:[CAT: PLS]\n"
           "eF core ed strprog:@1 ends \"e\" add \"d\" | add \"ed\"\n"
           "eX core ed ruledag:[CAT: ED]\n"
           "eX core FUNCTION-WORDS ruledag:[S3: <\"s3\">, PLS: <\"pls\">, ED: <\"ed\">]\n"
           "eX core CONTROL-LABELS dag:[eS/PRED: {SUBJ OBJ}, FFORM: {FORM}, ERONGI: {PRESTRING POSTSTRING}, "
           "GRAFT: {QW DET SUBJ AUX NEG SARPFORM CHLORO OBJ END}, MAPUPR: \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\", "
           "MAPLWR: \"abcdefghijklmnopqrstuvwxyz\"" +
           control_extra +
           "]\n"
           "eX core WALANG ruledag:[CAT: X, SMRULES: [^1: [X: {$SAME}]]]\n"
           "eW core boy ruledag:[CAT: N, SMRULES: [^1: [N: {$N-PL $SAME}]]]\n"
           "eW core book ruledag:[CAT: N, SMRULES: [^1: [N: {$N-PL $SAME}]]]\n"
           "eW core child ruledag:senses(PL: [CAT: N, FS: [NUM: PL], ACTFORM: \"children\"], "
           "SG: [CAT: N, SMRULES: [^1: [N: {$SAME}]]])\n"
           "eW core read ruledag:[CAT: V, SMRULES: [^1: [V: {$V-3SG $V-PAST $SAME}]]]\n"
           "eW core carry ruledag:[CAT: V, SMRULES: [^1: [V: {$V-3SG $V-PAST $SAME}]]]\n"
           "eW core do ruledag:senses(DO: [CAT: V, FS: [TENSE: PRES, NUM: SG, PERS: P3], ACTFORM: \"does\"], "
           "BASE: [CAT: V, SMRULES: [^1: [V: {$SAME}]]])\n"
           "eW core the ruledag:[CAT: DET, SMRULES: [^1: [DET: {$SAME}]]]\n"
           "eW core not ruledag:[CAT: NEG, SMRULES: [^1: [NEG: {$SAME}]]]\n"
           "eW core old ruledag:[CAT: ADJ, FS: [PRESTRING: \"very\"], SMRULES: [^1: [ADJ: {$SAME}]]]\n";
}

// Fixture for the generation tests, built on the transfer fixture. SetUp wires gen_ to this
// fixture's dictionary, transfer, chart and rules. A test then calls load,
// generation_surface_forms and emit_text in that order, and generate does all three in one call.
class GenTest : public XferTest
{
  protected:
    void SetUp() override
    {
        XferTest::SetUp();
        chart_builtins_install();
        run_settings().run_mode = 'T';
        // control_extra is a virtual call, and gtest calls SetUp on a fully built object, so a
        // subclass override takes effect here.
        open_dict(english_dictionary(control_extra()));
        // Label ids are set up for the dictionary just opened, before gen_ is pointed at it.
        init_label_ids_for(dictionary(), 'T', 'y', 'e');
        gen_.dict = &dictionary();
        gen_.transfer = &test_transfer();
        gen_.chart = &test_chart();
        gen_.rules = &test_rules();
        gen_.dag = test_chart().dag;
    }
    void TearDown() override
    {
        // Undoes the generation_mode that target_context set. It also drops the transfer's Sarpdag
        // pointer before its elements are released.
        run_settings().generation_mode = 0;
        test_transfer().Sarpdag = nullptr;
        sarpdag_elements_release(test_transfer());
        XferTest::TearDown();
    }
    // This text follows the MAPLWR string directly inside CONTROL-LABELS, so any non-empty value
    // must begin with its own ", " separator.
    virtual std::string control_extra() { return ""; }
    GenerationState gen_;

    // Main's generation context: the target's words, its start symbol and its sentence tables.
    void target_context()
    {
        // Sets generation mode, the 'e' 'W' word records and the target start symbol, then
        // reinitialises the chart for a new sentence.
        run_settings().generation_mode = 1;
        run_settings().word_dictyp = make_dictyp('e', 'W');
        run_settings().start_symbol = target_start_symbol;
        Chartinit(test_chart());
    }
    // A target structure as transfer leaves it, ordered and seeded.
    void load(const std::string& text)
    {
        target_context();
        test_transfer().Sarpdag = parse_dag(text);
        // An ASSERT in a void helper returns only from load, not from the test. A result below 2
        // therefore skips generation_seed, and the caller still goes on.
        ASSERT_GE(sarpdag_order(test_transfer()), 2) << text;
        generation_seed(gen_);
    }
    // {{NAME}} in text stands for the atom of rule record eR NAME.
    std::string rules(std::string text, const std::string& name)
    {
        const std::string mark = "{{" + name + "}}";
        // An id of 0 means no eR record of that name exists. EXPECT_NE reports this but continues,
        // so the text would then hold "^0".
        uint32_t rid = HFINDID(make_dictyp('e', 'R'), name.c_str(), LEVEL_THREAD);
        EXPECT_NE(rid, 0u) << name;
        // Each pass searches from the start and replaces every mark. For example, "GRAFT:
        // {{QUESTION}}" becomes "GRAFT: ^" followed by the rule's id. The loop ends because the
        // replacement holds no braces.
        for (size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, mark.size(), "^" + std::to_string(rid));
        return text;
    }
    // The sentence generation writes for a target structure.
    std::string generate(const std::string& text)
    {
        load(text);
        generation_surface_forms(gen_);
        return emit_text(gen_);
    }
};
