// Shared set-up of the DAG tests: a fake symbol table (names <-> ids, no dictionary), DAGs built
// from the text notation, and the printer as the oracle.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/dag/dagstore.h"
#include "engine/dag/dagtext.h"
#include "engine/dag/expand.h"
#include "engine/dag/symbols.h"
#include "engine/memory/memprims.h"

// The tests' DAG store: the tests' chart, rules and transfer are linked to it, so an abandoned
// sentence's clean-up releases its arena.
inline DagStoreState& test_dag_store()
{
    static DagStoreState store;
    return store;
}

struct FakeSymbols {
    std::map<std::string, symbol_id, std::less<>> ids;
    std::map<symbol_id, std::string> names;
    symbol_id next = 0x100;

    symbol_id id(std::string_view n)
    {
        auto it = ids.find(n);
        if (it != ids.end())
            return it->second;
        symbol_id v = next++;
        ids.emplace(std::string(n), v);
        names.emplace(v, std::string(n));
        return v;
    }
    DagNameFn namer()
    {
        return [this](symbol_id v) {
            auto it = names.find(v);
            return it == names.end() ? std::string() : it->second;
        };
    }
    DagTextNames text_names()
    {
        DagTextNames t;
        t.symbol = [this](std::string_view n) { return id(n); };
        return t;
    }
};

class DagTest : public ::testing::Test
{
  protected:
    FakeSymbols sym;
    DagStoreState& ds = test_dag_store();

    void SetUp() override
    {
        FREHPS(ds.arena, 0, 1);
        // Ids are handed out in this order, so tests may rely on ANY < OPT < ... < a < b < c.
        for (int i = 0; i < FL_COUNT; ++i)
            fixed_labels[i] = sym.id(fixed_label_names[i]);
        for (const char* n : {"a", "b", "c", "d", "X", "Y", "Z", "P", "Q"})
            sym.id(n);
    }
    void TearDown() override { FREHPS(ds.arena, 0, 1); }

    std::vector<uint8_t> encode(const std::string& text)
    {
        std::vector<uint8_t> out;
        std::string err;
        EXPECT_TRUE(dag_text_encode(text, sym.text_names(), out, err)) << text << ": " << err;
        return out;
    }
    // A DAG as the decoder builds it (not frozen); text is "[...]".
    DHNODE* build(const std::string& text) { return build(ds, text); }
    DHNODE* build(DagStoreState& in, const std::string& text)
    {
        std::vector<uint8_t> bytes = encode(text);
        if (bytes.size() < 2)
            return nullptr;
        DHNODE* d = expand_level_data(in, dictionary(), bytes.data() + 1, bytes.size() - 1);
        EXPECT_NE(d, nullptr) << text;
        return d;
    }
    std::string show(DHNODE* d) { return show(ds, d); }
    std::string show(const DagStoreState& in, DHNODE* d) { return dag_to_text(in, d, sym.namer()); }
    LVNODE* label(DHNODE* d, const char* name) { return lv_find(d->headlvn, sym.id(name)); }
};
