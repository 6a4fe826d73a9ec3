// Expression code through the decoder, the tree printer and the interpreter (both descent modes,
// two small DAG contexts), and the same bytes as a rule record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/grammar/dag/dagtext.h"
#include "engine/grammar/dag/expand.h"
#include "engine/grammar/dag/symbols.h"
#include "engine/grammar/dag/unify.h"
#include "engine/grammar/rules/exprtext.h"
#include "engine/grammar/rules/interp.h"
#include "engine/grammar/rules/rulerec.h"
#include "engine/shell/main/shell.h"
#include "engine/shell/memory/memprims.h"
#include "engine/shell/store/dict.h"

namespace {
DHNODE* context(const char* text) {
    DagTextNames names;
    names.symbol = [](std::string_view n) -> symbol_id { return n.empty() ? 0 : static_cast<uint8_t>(n[0]); };
    std::vector<uint8_t> bytes;
    std::string err;
    if (!dag_text_encode(text, names, bytes, err)) return nullptr;
    return expand_level_data(bytes.data() + 1, bytes.size() - 1);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4000) return 0;
    // Small ids, so that mutated labels meet the special ones and the contexts' labels often.
    for (int i = 0; i < FL_COUNT; ++i) fixed_labels[i] = static_cast<symbol_id>(i + 1);
    try {
        for (uint16_t mode : {0, 1}) {
            descent_mode = mode;
            DHNODE* a = context("[A: [B: C, D: [E: F]], L: <[A: B] C>]");
            DHNODE* b = context("[A: [B: G], E: F]");
            VALNODE* h = expr_holder_new(data, size);
            uint16_t st;
            if (ExprNode* e = FETrans(h, st)) (void)expr_to_text(e, [](symbol_id) { return std::string(); });
            uintptr_t v = 0;
            (void)FERun(&v, h, a ? dagref_new(a, nullptr) : nullptr, b ? dagref_new(b, nullptr) : nullptr);
            FREHPS(0, 0);
        }
        DICTREC rec{};
        if (size && dict_set(&rec, make_dictyp('e', 'R'), "r", data, static_cast<uint16_t>(size))) {
            if (rec.len) rec.data[0] = RULE_MARKER;
            if (rule_descriptor* r = rule_from_record(&rec)) {
                uintptr_t v = 0;
                (void)FERun(&v, rule_pre_test(r), nullptr, nullptr);
                for (int k = 1; k <= rule_element_count(r); ++k) (void)element_expression(rule_element_at(r, k));
            }
            std::free(rec.key);
            std::free(rec.data);
        }
    } catch (const SentenceAborted&) {
    }
    FREHPS(0, 1);
    fs_errlog_print(2);
    return 0;
}
