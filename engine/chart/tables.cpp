/*
 * Reads the parser's tables from the dictionary and answers questions about them. Byte records are
 * checked once and kept as views whose pointers lie in the record data. Tables stored as DAGs are
 * expanded into the chart's arena, and the control DAG gives the result lists and the case
 * alphabets. The views, the column DAG and the word-form cache live in statics that release hooks
 * clear, so each is read again after a release; parser_tables_load resets everything and must come
 * before any query on the chart's DAG tables or lists. Word forms are looked up by text, falling
 * back to a lower-cased form made with the dictionary's own alphabets.
 */
#include "engine/chart/tables.h"

#include <cctype>
#include <cstring>
#include <map>

#include "engine/chart/chart.h"
#include "engine/dag/expand.h"
#include "engine/dag/symbols.h"
#include "engine/rules/rulerec.h"
#include "engine/store/dict.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/base/stats.h"
#include "engine/base/release_hooks.h"

// ---- views over record bytes -----------------------------------------------------------------

uint32_t KeyBlock::key(uint16_t i) const
{
    // Keys are 32-bit little-endian values, four bytes apiece, from the start of the block.
    return le32(at + 4 * size_t(i));
}

uint16_t KeyBlock::find(uint32_t k) const
{
    // A binary search over keys that key_block checked to be strictly ascending. It returns
    // KEY_NOT_FOUND when the key is absent, including for an empty block.
    int lo = 0, hi = int(count) - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        uint32_t m = key(uint16_t(mid));
        if (m == k)
            return uint16_t(mid);
        if (m < k)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return KEY_NOT_FOUND;
}

namespace
{

// A block of `bytes` at a 16-bit offset read at `field`, inside the record.
const uint8_t* block(const uint8_t* data, size_t len, size_t field, size_t bytes)
{
    // The offset is 16 bits from the record start. The test is written as bytes > len - off so the
    // sum cannot overflow: with len 100, an offset of 90 allows at most 10 bytes.
    uint16_t off = le16(data + field);
    if (off > len || bytes > len - off)
        return nullptr;
    return data + off;
}

// Fails when the block lies past the record's end or when a key repeats or falls; a failed block
// makes the whole table absent.
bool key_block(const uint8_t* data, size_t len, size_t field, uint16_t count, KeyBlock& kb)
{
    const uint8_t* p = block(data, len, field, size_t(count) * 4);
    if (!p)
        return false;
    kb.at = p;
    kb.count = count;
    for (uint16_t i = 1; i < count; ++i) // a binary search needs strictly ascending keys
        if (kb.key(uint16_t(i - 1)) >= kb.key(i))
            return false;
    return true;
}

} // namespace

uint32_t RulesDownView::rule(int column) const
{
    // A column outside the row width gives rule id 0.
    return column >= 0 && column < width ? le32(rule_ids + 4 * size_t(column)) : 0;
}

uint8_t RulesDownView::level(int column, uint32_t key, int side) const
{
    if (column < 0 || column >= width || side < 0 || side > 1)
        return 0;
    uint16_t row = keys[side].find(key);
    if (row == KEY_NOT_FOUND)
        return 0;
    // Levels form one row per key of that side, with width bytes per row; with width 4, row 2,
    // column 1 is byte 9. The result is 0 for a bad column, side or key.
    return levels[side][size_t(row) * width + size_t(column)];
}

int MatrixView::cell(uint32_t row, uint32_t column) const
{
    uint16_t r = rows.find(row), c = columns.find(column);
    if (r == KEY_NOT_FOUND || c == KEY_NOT_FOUND)
        return -1;
    // Returns -1 when either key is missing, otherwise 1 for a nonzero byte and 0 for a zero byte.
    // Each row is columns.count bytes long.
    return matrix[size_t(r) * columns.count + c] != 0;
}

bool rules_down_parse(const uint8_t* data, size_t len, RulesDownView& out)
{
    // The header holds the width at 4 and the two key counts at 6 and 8. It has 16-bit offsets at
    // 12 to 22 for the rule ids, both key blocks, both level blocks and the column DAG, and each
    // block must lie inside the record.
    if (!data || len < 28 || data[0] != TABLE_RULES_DOWN)
        return false;
    RulesDownView v;
    v.width = le16(data + 4);
    uint16_t k0 = le16(data + 6), k1 = le16(data + 8);
    v.rule_ids = block(data, len, 12, size_t(v.width) * 4);
    if (!v.rule_ids || !key_block(data, len, 14, k0, v.keys[0]) || !key_block(data, len, 16, k1, v.keys[1]))
        return false;
    v.levels[0] = block(data, len, 18, size_t(k0) * v.width);
    v.levels[1] = block(data, len, 20, size_t(k1) * v.width);
    if (!v.levels[0] || !v.levels[1])
        return false;
    v.column_dag_offset = le16(data + 22);
    // An offset past the end is taken as no column DAG, which rules_down_columns treats as no
    // columns at all.
    if (v.column_dag_offset >= len)
        v.column_dag_offset = 0;
    out = v;
    return true;
}

bool pressure_parse(const uint8_t* data, size_t len, PressureView& out)
{
    // Only the key block is read, with its count at 4 and its offset at 8.
    if (!data || len < 16 || data[0] != TABLE_PRESSURE)
        return false;
    PressureView v;
    if (!key_block(data, len, 8, le16(data + 4), v.keys))
        return false;
    out = v;
    return true;
}

bool matrix_parse(const uint8_t* data, size_t len, uint8_t marker, MatrixView& out)
{
    if (!data || len < 20 || data[0] != marker)
        return false;
    MatrixView v;
    // Column and row counts sit at 4 and 6, key offsets at 8 and 10, and the r by c byte matrix at
    // 12.
    uint16_t c = le16(data + 4), r = le16(data + 6);
    if (!key_block(data, len, 8, c, v.columns) || !key_block(data, len, 10, r, v.rows))
        return false;
    v.matrix = block(data, len, 12, size_t(r) * c);
    if (!v.matrix)
        return false;
    out = v;
    return true;
}

// ---- per-sentence views ----------------------------------------------------------------------

const char* parser_table_key(ParserTable t, bool pop)
{
    // The pop option picks the first name of each pair, and a value not listed gives an empty key.
    switch (t) {
    case ParserTable::RulesDown:
        return pop ? "RULES-DOWN-POP" : "RULES-DOWN-TOP";
    case ParserTable::Pressure:
        return pop ? "PRESSURE-POP" : "PRESSURE-TOP";
    case ParserTable::RoleCateyes:
        return pop ? "POP-ROLE-CATEYES" : "ROLE-CATEYES";
    case ParserTable::Follow:
        return pop ? "POP-FOLLOW-TABLE" : "FOLLOW-TABLE";
    case ParserTable::TopDownRules:
        return pop ? "POP-DOWN-RULES" : "TOP-DOWN-RULES";
    case ParserTable::ControlLabels:
        return pop ? "POP-CONTROL-LABELS" : "CONTROL-LABELS";
    case ParserTable::FunctionWords:
        return pop ? "POP-FUNCTION-WORDS" : "FUNCTION-WORDS";
    }
    return "";
}

namespace
{

// One cached parse per table. tried is set on the first query whatever the outcome, so a missing
// or malformed table is not read again until forget_views.
template <class V> struct Cached {
    bool tried = false;
    bool present = false;
    V view;
};
Cached<RulesDownView> rules_down_c;
Cached<PressureView> pressure_c;
Cached<MatrixView> role_c, follow_c;
// The rules-down column DAG is expanded at most once per cache life.
DHNODE* column_dag = nullptr;
bool column_dag_tried = false;

std::map<std::string, DICTREC*>& form_cache()
{
    static std::map<std::string, DICTREC*> m;
    return m;
}

void forget_views();

// Asked for by every word-form look-up: registered again only when the hooks may have lost it.
void forget_views_hook()
{
    static unsigned generation = ~0u;
    if (generation == release_hooks_generation())
        return;
    release_hook_register(ReleaseStep::FrehpsAlways, forget_views);
    generation = release_hooks_generation();
}

// Drops every cached view, the column DAG and the word-form cache, so each is read anew on its
// next use.
void forget_views()
{
    rules_down_c = {};
    pressure_c = {};
    role_c = {};
    follow_c = {};
    column_dag = nullptr;
    column_dag_tried = false;
    form_cache().clear();
}

// The DAG tables a chart holds point into the arena: they go when it is emptied.
void forget_dag_tables(void* chart)
{
    auto& cs = *static_cast<ChartState*>(chart);
    cs.topdown_rule_dag = cs.control_dag = cs.function_word_dag = nullptr;
}

bool pop_variant()
{
    // The OPT_POP_TABLES bit selects the POP names from parser_table_key.
    return (run_settings().option_word & OPT_POP_TABLES) != 0;
}

dictyp table_type(char kind)
{
    // The language comes from the word dictionary type; kind 'R' is used for byte tables and 'X'
    // for DAG tables.
    return make_dictyp(dictyp_lang(run_settings().word_dictyp), kind);
}

DICTREC* table_record(const ChartState& cs, ParserTable t)
{
    forget_views_hook();
    return chart_dictionary(cs).hread_key(table_type('R'), parser_table_key(t, pop_variant()), 1);
}

template <class V, class Parse>
const V* view_of(const ChartState& cs, Cached<V>& c, ParserTable t, bool gated, Parse parse)
{
    if (!c.tried) {
        c.tried = true;
        // Gated tables are read only when tables_enabled is set; the role table is read
        // regardless.
        if (!gated || run_settings().tables_enabled) {
            DICTREC* rec = table_record(cs, t);
            // A missing record or a failed parse leaves present false.
            c.present = rec && parse(rec->data, rec->len, c.view);
        }
    }
    return c.present ? &c.view : nullptr;
}

} // namespace

const RulesDownView* rules_down_table(const ChartState& cs)
{
    return view_of(cs, rules_down_c, ParserTable::RulesDown, true,
                   [](const uint8_t* d, size_t n, RulesDownView& v) { return rules_down_parse(d, n, v); });
}
const PressureView* pressure_table(const ChartState& cs)
{
    return view_of(cs, pressure_c, ParserTable::Pressure, true,
                   [](const uint8_t* d, size_t n, PressureView& v) { return pressure_parse(d, n, v); });
}
const MatrixView* role_cateyes_table(const ChartState& cs)
{
    return view_of(
        cs, role_c, ParserTable::RoleCateyes, false,
        [](const uint8_t* d, size_t n, MatrixView& v) { return matrix_parse(d, n, TABLE_ROLE_CATEYES, v); });
}
const MatrixView* follow_table(const ChartState& cs)
{
    return view_of(cs, follow_c, ParserTable::Follow, true, [](const uint8_t* d, size_t n, MatrixView& v) {
        return matrix_parse(d, n, TABLE_FOLLOW, v);
    });
}

std::vector<int> rules_down_columns(const ChartState& cs, symbol_id category, int)
{
    std::vector<int> out;
    const RulesDownView* v = rules_down_table(cs);
    if (!v || !v->column_dag_offset)
        return out;
    // Expanded on first need: the byte at the offset must be 1, and at least one byte must follow
    // it.
    if (!column_dag_tried) {
        column_dag_tried = true;
        DICTREC* rec = table_record(cs, ParserTable::RulesDown);
        size_t off = v->column_dag_offset;
        if (rec && rec->data && off + 1 < rec->len && rec->data[off] == 1)
            column_dag =
                expand_level_data(*cs.dag, chart_dictionary(cs), rec->data + off + 1, rec->len - off - 1);
    }
    if (!column_dag)
        return out;
    VALNODE* s = dag_path_value(*cs.dag, column_dag, {category});
    if (!s || s->type != VT_STRING)
        return out;
    const uint8_t* b = val_string(s);
    // The category's value is a string with one signed byte per column index.
    for (int i = 0; i < s->length; ++i) {
        int c = int8_t(b[i]);
        if (c >= 0 && c < v->width) // a column the row width does not hold names no rule
            out.push_back(c);
    }
    return out;
}

uint8_t rules_down_level(const ChartState& cs, int column, symbol_id key, int side)
{
    const RulesDownView* v = rules_down_table(cs);
    return v ? v->level(column, key, side) : 0;
}

uint32_t rules_down_rule(const ChartState& cs, int column)
{
    const RulesDownView* v = rules_down_table(cs);
    return v ? v->rule(column) : 0;
}

uint16_t pressure_index(const ChartState& cs, symbol_id category)
{
    const PressureView* v = pressure_table(cs);
    return v ? v->keys.find(category) : KEY_NOT_FOUND;
}

uint16_t pressure_count(const ChartState& cs)
{
    const PressureView* v = pressure_table(cs);
    return v ? v->keys.count : 0;
}

int role_allowed(const ChartState& cs, symbol_id category, symbol_id role)
{
    const MatrixView* v = role_cateyes_table(cs);
    // Without a role table every role is allowed.
    if (!v)
        return 1;
    int c = v->cell(category, role);
    return c != 0; // a key that is not in its block is allowed
}

int follow_allowed(const ChartState& cs, symbol_id left, symbol_id right)
{
    const MatrixView* v = follow_table(cs);
    if (!v)
        return 1;
    // The right category is the row and the left one the column. Only a 1 allows the pair, so
    // categories missing from the table never follow each other.
    return v->cell(right, left) == 1;
}

int follow_check(const ChartState& cs, uint16_t edge)
{
    const MatrixView* v = follow_table(cs);
    complete_edge* e = cedge(cs, edge);
    // Without the follow table, the edge or the prediction index, every edge passes.
    if (!v || !e || !cs.rules_down_in_use)
        return 1;
    symbol_id cat = e->category;
    int first = e->first, last = e->last;
    // The neighbours are the words' own categories (the index taken after lexical seeding), not
    // the phrases found since: whether an edge may stand here does not depend on parse order.
    auto any_allowed = [&](int position, int side, bool left_of_edge) {
        for (symbol_id c : lexical_categories(cs, side, position))
            if (left_of_edge ? follow_allowed(cs, c, cat) : follow_allowed(cs, cat, c))
                return true;
        return false;
    };
    // An edge that does not start the sentence needs some word category just before it that may
    // precede it. An edge that does not end the sentence needs one just after it that may follow.
    // A place with no categories rejects the edge, and an edge over all the words is never
    // checked.
    if (first >= 2 && !any_allowed(first - 1, SIDE_RIGHT, true))
        return 0;
    if (last < cs.chart_words && !any_allowed(last + 1, SIDE_LEFT, false))
        return 0;
    return 1;
}

// ---- DAG tables ------------------------------------------------------------------------------

void value_atoms(const VALNODE* v, std::vector<symbol_id>& out)
{
    // Clears the output first. An atom gives one id, a set gives its members in order, and
    // anything else gives none.
    out.clear();
    if (!v)
        return;
    if (v->type == VT_ATOM) {
        out.push_back(val_atom(v));
        return;
    }
    if (!is_set_type(v->type) || v->length <= 0)
        return;
    out.resize(size_t(v->length)); // one growth at most; a reused vector keeps its room
    for (int i = 0; i < v->length; ++i)
        out[size_t(i)] = val_set_atom_at(v, i);
}

VALNODE* dag_path_value_v(DagStoreState& ds, DHNODE* dag, const symbol_id* path, int n)
{
    // Follows the labels one by one from the head, and every value but the last must be a DAG. A
    // missing label, an unseen value or an empty path gives null.
    if (!dag || n < 1)
        return nullptr;
    LVNODE* chain = dag->headlvn;
    VALNODE* v = nullptr;
    for (int i = 0; i < n; ++i) {
        LVNODE* l = lv_find(chain, path[i]);
        if (!l)
            return nullptr;
        v = dag_seen_value(ds, dag, l->updptr);
        if (!v)
            return nullptr;
        if (i + 1 < n) {
            if (v->type != VT_DAG)
                return nullptr;
            chain = val_chain(v);
        }
    }
    return v;
}

VALNODE* dag_path_value(DagStoreState& ds, DHNODE* dag, std::initializer_list<symbol_id> path)
{
    return dag_path_value_v(ds, dag, path.begin(), int(path.size()));
}

namespace
{

DHNODE* load_dag_table(ChartState& cs, ParserTable t)
{
    forget_views_hook();
    // Each load registers the hook that nulls this chart's DAG table pointers on release.
    release_hook_register(ReleaseStep::FrehpsAlways, forget_dag_tables, &cs);
    DICTREC* rec = chart_dictionary(cs).hread_key(table_type('X'), parser_table_key(t, pop_variant()), 1);
    symbol_id key = 0;
    // A missing record gives null, which leaves the table absent.
    return rec ? expand_entry(*cs.dag, chart_dictionary(cs), rec, 1, 0, key) : nullptr;
}

void read_list(const ChartState& cs, symbol_id label, std::vector<symbol_id>& out)
{
    // A label of 0 leaves the list empty.
    out.clear();
    if (label)
        value_atoms(dag_path_value(*cs.dag, cs.control_dag, {label}), out);
}

std::string read_string(const ChartState& cs, symbol_id label)
{
    VALNODE* v = label ? dag_path_value(*cs.dag, cs.control_dag, {label}) : nullptr;
    if (!v || v->type != VT_STRING)
        return {};
    return std::string(reinterpret_cast<const char*>(val_string(v)), size_t(v->length));
}

// The ids of the control table's named entries, which every sentence asks for: looked up again
// only when the dictionary's answers may have changed.
enum ControlName { CN_NIMNAL, CN_GERBAL, CN_MAPUPR, CN_MAPLWR, CN_COUNT };
const symbol_id* control_name_ids(Dictionary& dict)
{
    static const char* const names[CN_COUNT] = {"NIMNAL", "GERBAL", "MAPUPR", "MAPLWR"};
    static struct {
        const Dictionary* dict = nullptr;
        uint64_t generation = 0;
        symbol_id ids[CN_COUNT] = {};
    } known;
    // The four ids are looked up again when the dictionary object or its generation changes.
    if (known.dict != &dict || known.generation != dict_generation()) {
        for (int i = 0; i < CN_COUNT; ++i)
            known.ids[i] = label_id(dict, names[i]);
        known.dict = &dict;
        known.generation = dict_generation();
    }
    return known.ids;
}

} // namespace

void parser_tables_reset(ChartState& cs)
{
    forget_views();
    forget_dag_tables(&cs);
    cs.control_lists = ControlLists{};
}

void parser_tables_load(ChartState& cs)
{
    // Starts from a reset, so no list from an earlier sentence carries over.
    parser_tables_reset(cs);
    cs.topdown_rule_dag = load_dag_table(cs, ParserTable::TopDownRules);
    cs.control_dag = load_dag_table(cs, ParserTable::ControlLabels);
    cs.function_word_dag = load_dag_table(cs, ParserTable::FunctionWords);
    ControlLists& c = cs.control_lists;
    read_list(cs, run_settings().start_symbol, c.result_labels);
    read_list(cs, fixed_label(FL_CAT), c.result_categories);
    // The generation lists are read only in generation mode, and only when the start symbol's
    // result labels are present.
    if (run_settings().generation_mode && !c.result_labels.empty()) {
        read_list(cs, fixed_label(FL_ERONGI), c.erongi);
        read_list(cs, fixed_label(FL_FCAT), c.fcat);
        read_list(cs, fixed_label(FL_FFORM), c.fform);
    }
    const symbol_id* named = control_name_ids(*cs.dict);
    read_list(cs, named[CN_NIMNAL], c.nimnal);
    read_list(cs, named[CN_GERBAL], c.gerbal);
    case_alphabets_set(cs, read_string(cs, named[CN_MAPUPR]), read_string(cs, named[CN_MAPLWR]));
}

void case_alphabets_set(ChartState& cs, const std::string& upper, const std::string& lower)
{
    // Both alphabets must be non-empty and of equal length, since letters pair by position.
    // Otherwise both are cleared, and the case functions then change nothing.
    if (upper.size() != lower.size() || upper.empty()) {
        cs.control_lists.upper.clear();
        cs.control_lists.lower.clear();
        return;
    }
    cs.control_lists.upper = upper;
    cs.control_lists.lower = lower;
}

// ---- case operations -------------------------------------------------------------------------

int char_lower(const ControlLists& alphabets, int c)
{
    // The first place of the character in the upper alphabet picks the letter at that place in the
    // lower one: with upper AB and lower ab, B becomes b. Characters not listed pass through
    // unchanged.
    size_t i = alphabets.upper.find(char(c));
    return i == std::string::npos ? c : static_cast<unsigned char>(alphabets.lower[i]);
}

int char_upper(const ControlLists& alphabets, int c)
{
    size_t i = alphabets.lower.find(char(c));
    return i == std::string::npos ? c : static_cast<unsigned char>(alphabets.upper[i]);
}

int map_lower(const ControlLists& alphabets, const char* text, std::string& out)
{
    out.clear();
    // Returns 1 when any character was mapped to a different one; a null text gives an empty
    // result and 0.
    int changed = 0;
    for (const char* p = text; p && *p; ++p) {
        int c = char_lower(alphabets, static_cast<unsigned char>(*p));
        changed |= c != static_cast<unsigned char>(*p);
        out.push_back(char(c));
    }
    return changed;
}

int is_upper_word(const ControlLists& alphabets, const char* text)
{
    if (!text || alphabets.upper.empty())
        return 0;
    // An empty text counts as upper-case once an alphabet is set.
    for (const char* p = text; *p; ++p)
        if (alphabets.upper.find(*p) == std::string::npos)
            return 0;
    return 1;
}

int has_upper(const ControlLists& alphabets, const char* text)
{
    if (!text || alphabets.upper.empty())
        return 0;
    for (const char* p = text; *p; ++p)
        if (alphabets.upper.find(*p) != std::string::npos)
            return 1;
    return 0;
}

// ---- word-form cache -------------------------------------------------------------------------

// A form that is not a word is looked up again through the dictionary's case alphabets, and both
// answers are cached. A later lookup of the same form answers from the cache the same way: it does
// not lower-case again with the C library's classes, which know only ASCII and would give a
// capitalised word of the dictionary's own alphabet a different answer the second time.
DICTREC* word_form_record_text(const ChartState& cs, const char* text)
{
    if (!text)
        return nullptr;
    forget_views_hook();
    auto lookup = [&cs](const std::string& t) {
        // Misses are cached as null too, so a form that is not in the dictionary is not looked up
        // again.
        auto [it, fresh] = form_cache().emplace(t, nullptr);
        if (fresh)
            it->second = chart_dictionary(cs).hread_key(run_settings().word_dictyp, t.c_str(), 0);
        return it->second;
    };
    DICTREC* rec = lookup(text);
    // Only a form with a letter of the upper alphabet gets a second, lower-cased lookup.
    if (!rec && has_upper(cs.control_lists, text)) {
        std::string low;
        map_lower(cs.control_lists, text, low);
        rec = lookup(low);
    }
    return rec;
}

DICTREC* word_form_record(const ChartState& cs, uint16_t form)
{
    return word_form_record_text(cs, form_text(form));
}

// Clears only the form cache; the table views stay.
void word_form_cache_clear()
{
    form_cache().clear();
}

size_t word_form_cache_size()
{
    return form_cache().size();
}
