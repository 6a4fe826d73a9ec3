// Shared set-up of the transfer tests: a dictionary written by dictasm from a source text and
// opened for reading, with the labels of a Urdu-English ('y' -> 'e') run.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dag/dagtext.h"
#include "engine/dag/symbols.h"
#include "engine/memory/memprims.h"
#include "engine/store/dict.h"
#include "engine/tests/store_testutil.h"
#include "engine/tests/wiring_env.h"
#include "engine/tests/wiring_testutil.h"
#include "tools/dictasm.h"

class XferDict : public StoreDir
{
  protected:
    std::string dict_;
    int built_ = 0;

    void TearDown() override
    {
        FREHPS(test_chart().dag->arena, 0, 1);
        dclose();
        StoreDir::TearDown();
    }
    // Writes a dictionary of its own from `src` and opens it read-only.
    void open_dict(const std::string& src)
    {
        if (dict_is_open())
            dclose();
        std::string name = "xf" + std::to_string(built_++);
        DictasmResult r = dictasm_build(src, dir_, name);
        ASSERT_TRUE(r.ok) << r.error;
        dict_ = dictasm_dict_path(dir_, name);
        std::vector<char> n(dict_.begin(), dict_.end());
        n.push_back(0);
        ASSERT_NE(dinit(n.data(), "r", 1), 0);
        FREHPS(test_chart().dag->arena, 0, 1);
        init_label_ids_for(dictionary(), 'T', 'y', 'e');
    }
    std::string show(DHNODE* d)
    {
        return d ? dag_to_text(*test_chart().dag, d, dictionary_names(dictionary())) : "null";
    }
};

#include <cstring>
#include <map>

#include "engine/dag/expand.h"
#include "engine/dag/goodulst.h"
#include "engine/dag/unify.h"
#include "engine/rules/Func_tab.h"
#include "engine/rules/interp.h"
#include "engine/transfer/semmatch.h"
#include "engine/transfer/semnet.h"
#include "engine/transfer/transfer.h"
#include "engine/transfer/wordchoice.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/base/release_hooks.h"

// The fixed labels and the pair's labels as "0S" lines, so that every dictionary of the tests
// knows them before any record names them.
inline std::string xfer_symbols(const std::vector<std::string>& more = {})
{
    std::string s;
    for (int i = 0; i < FL_COUNT; ++i)
        s += std::string("0S core ") + fixed_label_names[i] + "\n";
    for (const char* n : {"YE", "TE", "ROOT", "N1", "N2", "N3", "N4", "NUM", "SG", "PL", "SUBJ", "OBJ", "LAW",
                          "MED", "SPORT"})
        s += std::string("0S core ") + n + "\n";
    for (auto& n : more)
        s += "0S core " + n + "\n";
    return s;
}

// Transfer over hand-built parse trees: one DAG text holds every node under its own label
// (N1, N2, ..., ROOT); {{key}} in the text stands for the atom of the "yW" record `key`.
class XferTest : public XferDict
{
  protected:
    void SetUp() override
    {
        XferDict::SetUp();
        // As main does: expansions cached on records go with the arena.
        release_hook_register(ReleaseStep::FrehpsCacheClear, dcache_clear);
        run_settings().source_letter = 'y';
        run_settings().target_letter = 'e';
        run_settings().option_word = 0;
        run_settings().switch_mask = 0;
        run_settings().output_flag = 0;
        run_settings().debug_level = 0;
        run_settings().subject_categories = "A";
        func_tab_init();
        transfer_install();
        choice_memo_free(test_transfer());
        semantic_reset_run(test_transfer().semantic);
        semspace_free();
        word_choice_reset_run(test_transfer());
        rewire_standard();
    }
    void TearDown() override
    {
        choice_memo_free(test_transfer());
        semantic_reset_run(test_transfer().semantic);
        semspace_free();
        rewire_standard();
        run_settings().option_word = 0;
        run_settings().switch_mask = 0;
        run_settings().subject_categories = "A";
        XferDict::TearDown();
    }
    std::string atoms(std::string text)
    {
        for (size_t at; (at = text.find("{{")) != std::string::npos;) {
            size_t end = text.find("}}", at);
            if (end == std::string::npos)
                break;
            std::string key = text.substr(at + 2, end - at - 2);
            uint32_t rid = HFINDID(make_dictyp('y', 'W'), key.c_str(), LEVEL_THREAD);
            EXPECT_NE(rid, 0u) << key;
            text.replace(at, end - at + 2, "^" + std::to_string(rid));
        }
        return text;
    }
    DHNODE* parse_dag(const std::string& text)
    {
        DagTextNames names;
        names.symbol = [](std::string_view n) { return label_id(dictionary(), std::string(n).c_str()); };
        names.record = [](std::string_view t, std::string_view k) -> uint32_t {
            return t.size() == 2 ? HFINDID(make_dictyp(t[0], t[1]), std::string(k).c_str(), LEVEL_THREAD) : 0;
        };
        std::vector<uint8_t> bytes;
        std::string err;
        EXPECT_TRUE(dag_text_encode(atoms(text), names, bytes, err)) << err;
        return bytes.size() > 1
                   ? expand_level_data(*test_chart().dag, dictionary(), bytes.data() + 1, bytes.size() - 1)
                   : nullptr;
    }
    // A head that sees what `d` sees (with a list of its own), with `chain` as its top level.
    static DHNODE* view(DHNODE* d, LVNODE* chain)
    {
        DHNODE* v = dag_alloc_dhnode(*test_chart().dag);
        v->count = d->count;
        v->updnos = goodulst_set(*test_chart().dag, 0, d->count, 0, 0);
        std::memcpy(goodulst_get(*test_chart().dag, v->updnos), goodulst_get(*test_chart().dag, d->updnos),
                    size_t(d->count) * sizeof(uint16_t));
        v->headlvn = chain;
        return v;
    }
    // The nodes named in post-order (the root last).
    std::vector<DHNODE*> tree(const std::string& text, const std::vector<std::string>& order)
    {
        DHNODE* all = parse_dag(text);
        std::vector<DHNODE*> out;
        if (!all)
            return out;
        for (auto& n : order) {
            LVNODE* l = lv_find(all->headlvn, label_id(dictionary(), n.c_str()));
            EXPECT_NE(l, nullptr) << n;
            out.push_back(l ? view(all, dag_subdag(*test_chart().dag, all, l->updptr)) : nullptr);
        }
        return out;
    }
    uint16_t transfer(std::vector<DHNODE*>& t)
    {
        return transfer_tree(test_transfer(), t.data(), int(t.size()));
    }
};
