// Expression code through the decoder, the tree printer and the interpreter (both descent modes,
// two small DAG contexts, inside a small rule application so that constituent paths, precedence
// tests and the element built-ins have something to find), and the same bytes as a rule record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/dag/dagtext.h"
#include "engine/dag/expand.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/rules/exprtext.h"
#include "engine/rules/interp.h"
#include "engine/rules/paths.h"
#include "engine/rules/rulerec.h"
#include "engine/base/failure.h"
#include "engine/memory/memprims.h"
#include "engine/segment/segment.h"
#include "engine/segment/vocab.h"
#include "engine/store/dict.h"
#include "engine/base/wiring.h"
#include "engine/main/engine.h"

// Where this program's DAGs live.
static DagStoreState& store()
{
    static DagStoreState s;
    return s;
}

namespace
{
// Names are their first byte, so that mutated labels and categories meet them often.
DagTextNames small_names()
{
    DagTextNames names;
    names.symbol = [](std::string_view n) -> symbol_id { return n.empty() ? 0 : static_cast<uint8_t>(n[0]); };
    return names;
}

DHNODE* context(const char* text)
{
    DagStoreState& ds = store();
    std::vector<uint8_t> bytes;
    std::string err;
    if (!dag_text_encode(text, small_names(), bytes, err))
        return nullptr;
    return expand_level_data(ds, dictionary(), bytes.data() + 1, bytes.size() - 1);
}

// A rule A B A applied over three constituents taken from context A's sub-structures.
struct Application {
    DICTREC rec{};
    std::vector<Constituent> cs;
    RuleApplication app{};

    bool set_up(DHNODE* a)
    {
        DagStoreState& ds = store();
        std::vector<uint8_t> bytes;
        std::string err;
        if (!a || !rule_text_encode("(rule (el A) (el B) (el A))", small_names(), bytes, err))
            return false;
        if (!dict_set(&rec, make_dictyp('e', 'R'), "a", bytes.data(), static_cast<uint16_t>(bytes.size())))
            return false;
        rec.rid = 9;
        rule_descriptor* r = rule_from_record(ds, &rec);
        LVNODE* x = lv_find(a->headlvn, 'A');
        LVNODE* l = lv_find(a->headlvn, 'L');
        if (!r || !x || !l)
            return false;
        cs = {{a, x->updptr, 1, 1, 1}, {a, l->updptr, 2, 3, 2}, {a, x->updptr, 4, 4, 3}};
        app = {r, cs.data(), static_cast<int>(cs.size()), x->updptr};
        return true;
    }
    ~Application()
    {
        std::free(rec.key);
        std::free(rec.data);
    }
};
} // namespace

// The engine's own wiring, as a run has it.
[[maybe_unused]] static const bool wired = wiring_install(engine_wiring()).empty();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DagStoreState& ds = store();
    static SegmentState no_words; // the word-status table only
    static RulesState rs;         // no stage runs: a rules state of its own
    rs.dag = &store();
    if (size > 4000)
        return 0;
    for (int i = 0; i < FL_COUNT; ++i)
        fixed_labels[i] = static_cast<symbol_id>(i + 1);
    try {
        for (uint16_t mode : {0, 1}) {
            rs.descent_mode = mode;
            DHNODE* a = context("[A: [B: C, D: [E: F]], L: <[A: B] C>]");
            DHNODE* b = context("[A: [B: G], E: F]");
            Application app;
            if (mode == 1 && app.set_up(a)) {
                rs.current_application = &app.app;
                vocab_init(no_words, 4);
                vocab_mark_span(1, 1);
                vocab_note("w", 3, "x");
            }
            VALNODE* h = expr_holder_new(ds, data, size);
            uint16_t st;
            if (ExprNode* e = FETrans(rs, h, st))
                (void)expr_to_text(ds, e, [](symbol_id) { return std::string(); });
            uintptr_t v = 0;
            (void)FERun(rs, &v, h, a ? dagref_new(ds, a, nullptr) : nullptr,
                        b ? dagref_new(ds, b, nullptr) : nullptr);
            rs.current_application = nullptr;
            vocab_init(no_words, 0);
            FREHPS(ds.arena, 0, 0);
        }
        DICTREC rec{};
        if (size && dict_set(&rec, make_dictyp('e', 'R'), "r", data, static_cast<uint16_t>(size))) {
            if (rec.len)
                rec.data[0] = RULE_MARKER;
            if (rule_descriptor* r = rule_from_record(ds, &rec)) {
                uintptr_t v = 0;
                (void)FERun(rs, &v, rule_pre_test(r), nullptr, nullptr);
                for (int k = 1; k <= rule_element_count(r); ++k)
                    (void)element_expression(rule_element_at(r, k));
            }
            std::free(rec.key);
            std::free(rec.data);
        }
    } catch (const SentenceAborted&) {
    }
    rs.current_application = nullptr;
    vocab_init(no_words, 0);
    FREHPS(ds.arena, 0, 1);
    fs_errlog_print(2);
    return 0;
}
