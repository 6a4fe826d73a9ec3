// Shared set-up of the rule-language tests: expressions written in the text notation, assembled
// and decoded in the sentence arena over the fake symbol table of the DAG tests.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/rules/Func_tab.h"
#include "engine/rules/exprtext.h"
#include "engine/rules/interp.h"
#include "engine/rules/paths.h"
#include "engine/tests/dag_testutil.h"

class RulesTest : public DagTest
{
  protected:
    // No stage runs here: the tests' own rules state.
    RulesState rs;
    void SetUp() override
    {
        DagTest::SetUp();
        rs.dag = &ds;
        for (const char* n :
             {"NP", "VP", "S", "CAT", "NUM", "SG", "PL", "AGR", "HEAD", "SUBJ", "OBJ", "DAUGHTERS"})
            sym.id(n);
        func_tab_init();
    }
    void TearDown() override { DagTest::TearDown(); }
    std::vector<uint8_t> code(const std::string& text)
    {
        std::vector<uint8_t> out;
        std::string err;
        EXPECT_TRUE(expr_text_encode(text, sym.text_names(), out, err)) << text << ": " << err;
        return out;
    }
    VALNODE* holder(const std::string& text)
    {
        std::vector<uint8_t> c = code(text);
        return expr_holder_new(ds, c.data(), c.size());
    }
    VALNODE* holder_bytes(const std::vector<uint8_t>& c) { return expr_holder_new(ds, c.data(), c.size()); }
    // The decoded tree printed back.
    std::string round_trip(const std::string& text)
    {
        uint16_t st;
        ExprNode* e = FETrans(rs, holder(text), st);
        return e ? expr_to_text(ds, e, sym.namer()) : "null";
    }
    // Runs an expression; returns the result kind, the value in `value`.
    int run(const std::string& text, DAGREF* a, DAGREF* b, uintptr_t& value)
    {
        return FERun(rs, &value, holder(text), a, b);
    }
    // The truth of a (bool ...) expression, -1 when it fails.
    int truth(const std::string& text, DAGREF* a, DAGREF* b = nullptr)
    {
        uintptr_t v = 0;
        int k = run(text, a, b, v);
        if (k != RK_BOOLEAN)
            return -1;
        return static_cast<int>(v);
    }
    DAGREF* top(DHNODE* d) { return dagref_new(ds, d, nullptr); }
};
