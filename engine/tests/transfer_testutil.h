// Shared set-up of the transfer tests: a dictionary written by dictasm from a source text and
// opened for reading, with the labels of a Urdu-English ('y' -> 'e') run.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/grammar/dag/dagtext.h"
#include "engine/grammar/dag/symbols.h"
#include "engine/shell/memory/memprims.h"
#include "engine/shell/store/dict.h"
#include "engine/tests/store_testutil.h"
#include "tools/dictasm.h"

class XferDict : public StoreDir
{
  protected:
    std::string dict_;
    int built_ = 0;

    void TearDown() override
    {
        FREHPS(0, 1);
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
        FREHPS(0, 1);
        init_label_ids_for('T', 'y', 'e');
    }
    std::string show(DHNODE* d) { return d ? dag_to_text(d, dictionary_names()) : "null"; }
};
