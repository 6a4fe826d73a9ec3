// The target sentence: a walk over the Sarpdag's FS structure that writes each node's strings and
// sub-structures in the grammar's label order, joined by the target language's spacing rules.
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/chart/tables.h"
#include "engine/dag/dagorder.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/generate/generate.h"
#include "engine/transfer/transfer.h"
#include "engine/transfer/wordchoice.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/segment/segment.h"

namespace
{

// Arabic-script bytes that take no space before them (code page 1256).
constexpr char kArabicNoSpace[] = "\x88\xA2\x9C\x8F\x65\x9F\x8C\x8E\x9B\x9A";
constexpr const char* kNoSpaceBefore = ")]}>.!?,;:";

struct Quotes {
    const char* open;
    const char* separator;
    const char* close;
};

// The CHLORO quotes of a target letter, or null for a letter without them.
const Quotes* quotes_for(char target)
{
    static const Quotes arabic{"\x88", "\x8C ", "\x89"};
    static const Quotes chinese{"\x81\x51", "\x82\x4B ", "\x81\x52"};
    static const Quotes korean{"\x81\x51", "\x81\xAA ", "\x81\x52"};
    static const Quotes latin{"(", ", ", ")"};
    static const Quotes japanese{"\x81\x6B", "\x81\x43 ", "\x81\x6C"};
    switch (target) {
    case 'a':
        return &arabic;
    case 'c':
        return &chinese;
    case 'k':
        return &korean;
    case 'e':
    case 'f':
    case 'h':
        return &latin;
    case 'j':
        return &japanese;
    default:
        return nullptr;
    }
}

bool starts(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

// The sentence being written and its spacing state.
struct Writer {
    explicit Writer(char t) : target(t) {}
    char target;
    std::string text; // grows as needed: no fixed capacity to run over
    bool space_before = false;
    bool space_after = false;
    bool first = true;
    // A quote mark opens or closes by its count; what an opening mark or bracket begins follows it
    // without a space, as a closing mark follows what it ends.
    bool double_open = false;
    bool single_open = false;
    bool glue = false;
    bool single_quoted = false; // a single quote mark was written as a token of its own

    bool korean() const { return target == 'k'; }
    bool arabic() const { return target == 'a' || target == 'u'; }
    bool pashto() const { return target == 'p'; }
    // A word of another script (an unknown source word written as it stands) is a word of its own
    // in a Latin-script sentence, as is one that begins with an accented letter.
    bool latin() const { return target == 'e' || target == 'f' || target == 'h'; }

    void token(std::string_view t)
    {
        const auto b0 = static_cast<unsigned char>(t.empty() ? 0 : t[0]);
        if (!starts(t, "KWAN")) {
            if ((b0 >= 0x01 && b0 <= 0x7F) || korean() || arabic() || pashto() || latin())
                space_before = space_after = true;
            else
                space_after = false;
            if (starts(t, "PEOS-") || (b0 && std::strchr(kNoSpaceBefore, b0)) || starts(t, "STDPUNC") ||
                (arabic() && b0 && std::memchr(kArabicNoSpace, b0, sizeof kArabicNoSpace - 1)))
                space_before = false;
        } else {
            space_before = space_after = true;
        }
        if (glue) {
            space_before = false;
            glue = false;
        }
        if (t.size() == 1) {
            const char c = t[0];
            glue = c == '(' || c == '[' || c == '{';
            if (c == '"' || c == '\'') {
                single_quoted = single_quoted || c == '\'';
                bool& open = c == '"' ? double_open : single_open;
                open = !open;
                glue = open;
                space_before = space_before && open;
            }
        }
        if (space_before && !first && t != "'s" && t != "'S")
            text += ' ';
        space_before = space_after;
        first = false;
        text += t;
    }

    void chloro(const std::vector<std::string>& items)
    {
        if (items.empty())
            return;
        const Quotes* q = quotes_for(target);
        for (size_t i = 0; i < items.size(); ++i) {
            if (q)
                text += i == 0 ? q->open : q->separator;
            text += items[i];
        }
        if (q)
            text += q->close;
    }
};

std::string_view string_of(const VALNODE* v)
{
    return {reinterpret_cast<const char*>(val_string(v)), size_t(v->length)};
}

// The labels of a GRAFT rule in generation order; false for a rule with a head (the node is then
// not written).
bool rule_order(const rule_descriptor* rule, std::vector<OutputOrderItem>& out)
{
    if (rule_head_element(rule))
        return false;
    int width = 0, rows = 0;
    rule_state_table(rule, width, rows);
    uint16_t state = le16(rule->header + 6);
    // A state table that loops would name labels for ever: each state is left at most once.
    for (int steps = 0; steps < rows; ++steps) {
        if (state == STATE_DEAD || state_is_final(rule, state))
            break;
        int column = 0;
        for (int i = 1; i <= rule->count && !column; ++i)
            if (rule_state_entry(rule, state, i) != STATE_DEAD)
                column = i;
        if (!column)
            break;
        state = rule_state_entry(rule, state, column);
        const rule_element* el = rule_element_at(rule, column);
        out.push_back({element_mode(el), element_expression(el)});
    }
    return true;
}

class Walk
{
  public:
    Walk(GenerationState& gs, DHNODE* sarp, char target)
        : gs_(gs), sarp_(sarp), w_(target), orders_(gs.output_orders), control_(gs.output_control)
    {
        control_.clear(); // each sentence reads its own control order
        w_.text.reserve(256);
    }
    std::string& text() { return w_.text; }
    bool single_quoted() const { return w_.single_quoted; }

    void node(UPDNODE* place, LVNODE* chain, int depth)
    {
        if (depth > 4 * kMaxPositions) // only a cyclic structure nests this deep
            return;
        // Most labels asked for here are not in a given structure, and those that are would each
        // be a walk along the chain: one pass indexes it.
        const ChainIndex labels(chain);
        auto value_of = [&](symbol_id label, VALNODE** value) -> uint16_t {
            return dag_found_value(*gs_.dag, sarp_, labels.find(label), value);
        };
        VALNODE* v = nullptr;
        if (value_of(fixed_label(FL_TILT), &v) != 65535) {
            if (v->type == VT_STRING)
                w_.token(string_of(v));
            return;
        }
        // Most nodes take the control order, which is the same for every node of the sentence:
        // it is read once and walked where it stands. A node with a GRAFT rule takes the rule's
        // order, in a list of its depth's own that is kept from node to node.
        const std::vector<OutputOrderItem>* order = nullptr;
        if (value_of(fixed_label(FL_GRAFT), &v) == VT_ATOM) {
            if (const rule_descriptor* rule = rule_get(*gs_.dag, *gs_.dict, int32_t(val_atom(v)))) {
                while (orders_.size() <= size_t(depth))
                    orders_.emplace_back().reserve(64);
                std::vector<OutputOrderItem>& ruled = orders_[size_t(depth)];
                ruled.clear();
                if (!rule_order(rule, ruled))
                    return;
                order = &ruled;
            }
        }
        if (!order)
            order = &control_order();
        DAGREF* here = dagref_new(*gs_.dag, sarp_, place);
        for (const OutputOrderItem& item : *order) {
            if (!labels.may_hold(item.label))
                continue;
            const symbol_id l = item.label;
            if (l == fixed_label(FL_PREPAS) || l == fixed_label(FL_POSTPAS))
                continue;
            LVNODE* lv = labels.find(l);
            if (!lv || dag_found_value(*gs_.dag, sarp_, lv, &v) == 65535)
                continue;
            if (l == fixed_label(FL_CHLORO)) {
                if (run_settings().output_flag)
                    chloro(v);
                continue;
            }
            if (v->type == VT_STRING) {
                if (!item.condition || holds(here, here, item.condition))
                    w_.token(string_of(v));
            } else if (v->type == VT_DAG) {
                sub(lv->updptr, v, item.condition, depth);
            } else if (v->type == VT_LIST) {
                for (CLNODE* m = val_list(v); m; m = m->cllink) {
                    VALNODE* mv = dag_seen_value(*gs_.dag, sarp_, m->nxtupdptr);
                    if (!mv)
                        continue;
                    if (mv->type == VT_STRING) {
                        if (!item.condition || holds(here, here, item.condition))
                            w_.token(string_of(mv));
                    } else if (mv->type == VT_DAG) {
                        sub(m->nxtupdptr, mv, item.condition, depth);
                    }
                }
            }
        }
        VALNODE* ufo = nullptr;
        const uint16_t t = value_of(fixed_label(FL_UFO), &ufo);
        mark_written(place, chain, t, ufo);
    }

    void chloro(VALNODE* v)
    {
        std::vector<std::string> items;
        if (v->type == VT_STRING) {
            items.emplace_back(string_of(v));
        } else if (v->type == VT_LIST) {
            for (CLNODE* m = val_list(v); m; m = m->cllink)
                if (VALNODE* mv = dag_seen_value(*gs_.dag, sarp_, m->nxtupdptr); mv && mv->type == VT_STRING)
                    items.emplace_back(string_of(mv));
        }
        w_.chloro(items);
    }

  private:
    GenerationState& gs_;
    DHNODE* sarp_;
    Writer w_;
    std::deque<std::vector<OutputOrderItem>>& orders_; // gs's, by depth
    std::vector<OutputOrderItem>& control_;            // gs's, read again for this sentence
    bool control_read_ = false;

    const std::vector<OutputOrderItem>& control_order()
    {
        if (!control_read_) {
            std::vector<symbol_id>& labels = gs_.form_rule_ids; // free while the walk runs
            value_atoms(dag_path_value(*gs_.dag, gs_.chart->control_dag, {fixed_label(FL_GRAFT)}), labels);
            for (symbol_id l : labels)
                control_.push_back({l, nullptr});
            control_read_ = true;
        }
        return control_;
    }

    // An order's condition only asks: while the sentence is written no word choice may place a
    // word.
    bool holds(DAGREF* a, DAGREF* b, VALNODE* condition)
    {
        uint16_t saved = gs_.transfer->choice_writes_allowed;
        gs_.transfer->choice_writes_allowed = 0;
        bool ok = expr_test(generation_rules(gs_), a, b, condition) != 0;
        gs_.transfer->choice_writes_allowed = saved;
        return ok;
    }

    void sub(UPDNODE* place, VALNODE* v, VALNODE* condition, int depth)
    {
        if (condition &&
            !holds(dagref_new(*gs_.dag, sarp_, place), dagref_new(*gs_.dag, sarp_, place), condition))
            return;
        node(place, val_chain(v), depth + 1);
    }

    // A node written once stands for its UFO text (or nothing) wherever it is reached again.
    // `t` and `ufo` are the node's UFO value as dag_label_value gives them.
    void mark_written(UPDNODE* place, LVNODE* chain, uint16_t t, VALNODE* ufo)
    {
        if (!place)
            return;
        update_bump(*gs_.dag, 1);
        LVNODE* tilt = dag_alloc_lvnode(*gs_.dag, true);
        tilt->label = fixed_label(FL_TILT);
        tilt->updptr->valptr = t != 65535 ? ufo : valnode_make(*gs_.dag, VT_ATOM, 1, sym_NONE());
        tilt->lvlink = chain;
        int16_t labels = 0;
        for (LVNODE* l = tilt; l; l = l->lvlink)
            ++labels;
        VALNODE* marked = valnode_make(*gs_.dag, VT_DAG, labels, 0);
        val_set_ptr(marked, tilt);
        dag_add_value(*gs_.dag, sarp_, place, marked, true);
        dag_touch(*gs_.dag, sarp_);
    }
};

// A quoted sentence reads as English writes it: its first letter a capital, and the mark that
// ends the whole sentence inside the closing quote. A single quote is a quote mark only where it
// stands apart from a word (not in "don't" or "the boys'").
void quoted_sentences(std::string& text, const ControlLists& alphabets)
{
    bool open[2] = {false, false};
    const size_t n = text.size();
    size_t closed_at = std::string::npos;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '"' && c != '\'')
            continue;
        bool& o = open[c == '\''];
        if (c == '\'' &&
            !(o ? i + 1 == n || std::strchr(" .,;:?!", text[i + 1]) : i == 0 || text[i - 1] == ' '))
            continue;
        o = !o;
        if (!o)
            closed_at = i;
        const bool starts_sentence = i == 0 || (i >= 2 && text[i - 1] == ' ' && text[i - 2] == ':');
        if (o && starts_sentence && i + 1 < n)
            text[i + 1] = char(char_upper(alphabets, static_cast<unsigned char>(text[i + 1])));
    }
    if (n >= 2 && closed_at == n - 2 && std::strchr(".?!", text[n - 1]) && text[n - 1])
        std::swap(text[n - 2], text[n - 1]);
}

std::string walk_text(GenerationState& gs, DHNODE* sarp)
{
    if (!sarp || !gs.chart->control_dag)
        return {};
    LVNODE* fs = lv_find(sarp->headlvn, sym_FS());
    VALNODE* v = fs ? dag_seen_value(*gs.dag, sarp, fs->updptr) : nullptr;
    if (!v)
        return {};
    Walk walk(gs, sarp, run_settings().target_letter);
    if (v->type == VT_DAG) {
        walk.node(fs->updptr, val_chain(v), 0);
    } else if (v->type == VT_LIST) {
        for (CLNODE* m = val_list(v); m; m = m->cllink)
            if (VALNODE* mv = dag_seen_value(*gs.dag, sarp, m->nxtupdptr); mv && mv->type == VT_DAG)
                walk.node(m->nxtupdptr, val_chain(mv), 0);
    } else {
        return {};
    }
    std::string& text = walk.text();
    if (!text.empty() && text[0])
        text[0] = char(char_upper(gs.chart->control_lists, static_cast<unsigned char>(text[0])));
    if (walk.single_quoted() || text.find('"') != std::string::npos)
        quoted_sentences(text, gs.chart->control_lists);
    return std::move(text);
}

} // namespace

std::string emit_text(GenerationState& gs)
{
    return walk_text(gs, static_cast<DHNODE*>(gs.transfer->Sarpdag));
}

void emit_translation(GenerationState& gs, SegmentState& ss)
{
    generation_surface_forms(gs);
    std::string text = emit_text(gs);
    if (!text.empty()) {
        target_write(ss, text.data(), int(text.size()));
        write_output_line(text.c_str());
    }
    if (run_settings().trace_flag) {
        const ChartState& cs = *gs.chart;
        write_output_fmt("   S= %d C= %d I= %d T= %d\n\n", 0, int(complete_edge_count(cs)) - 1,
                         int(incomplete_edge_count(cs)) - 1, int(cs.lexical_readings));
    } else if (!run_settings().quiet_level) {
        write_output_line("\n");
    }
}

std::string join_tokens(const std::vector<std::string>& tokens, char target)
{
    Writer w(target);
    for (const std::string& t : tokens)
        w.token(t);
    return w.text;
}

std::string chloro_text(const std::vector<std::string>& items, char target)
{
    Writer w(target);
    w.chloro(items);
    return w.text;
}
