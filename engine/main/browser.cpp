// The debug browser. An outline is a list of items in depth-first order, each knowing its parent
// and depth; the rows of a window are the shown items from the window's first item on, an item's
// children being shown unless it was folded with '-'.
#include "engine/main/browser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/chart/chart.h"
#include "engine/chart/tables.h"
#include "engine/dag/goodulst.h"
#include "engine/dag/symbols.h"
#include "engine/base/conutil.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/base/wiring.h"
#include "platform/console.h"

namespace
{

// TREE kinds are chart-edge rows, DAG_OPEN and DAG_CLOSE bracket one feature chain, DAG_FEATURE is
// a label with its value, and LIST_ELEMENT is one value of a list.
enum Kind { TREE_EDGE, TREE_MARKED, DAG_FEATURE, LIST_ELEMENT, DAG_OPEN, DAG_CLOSE };

// One outline row; parent indexes items, -1 for top-level rows, and the node pointers are kept so
// the detail boxes can show the raw nodes behind the row.
struct Item {
    int parent = -1;
    int depth = 0;
    Kind kind = DAG_FEATURE;
    bool folded = false; // children hidden
    std::string text;
    int edge = 0;
    LVNODE* lv = nullptr;
    CLNODE* cl = nullptr;
    UPDNODE* ring = nullptr;
    VALNODE* val = nullptr;
};

// Items are appended depth-first, so every item comes after its parent and before its parent's
// next sibling; hidden() and the key handlers in browse rely on this order.
struct Outline {
    std::vector<Item> items;
    bool tree = false;
    DHNODE* dag = nullptr; // the DAG outline's DAG
    int root_edge = 0;
    const ChartState* chart = nullptr; // the tree outline's chart
    DagStoreState* store = nullptr;    // where the outline's DAGs live
};

// Names come from the run's dictionary, lent through the wiring's context (none outside a run).
const char* symbol_text(uint32_t id)
{
    WiringContext* run = wiring().context;
    return run && run->dictionary ? symbol_name(*run->dictionary, id) : nullptr;
}

const char* rule_text(const rule_element* element)
{
    WiringContext* run = wiring().context;
    return run && run->dictionary ? rule_name(*run->dictionary, element) : nullptr;
}

constexpr unsigned char kOpen = 0xC9, kClose = 0xC8, kDagItem = 0xBA, kTreeItem = 0xC3, kTreeDepth = 0xB3;

// Ids below 100 print as signed decimals, named ids as their name, and unknown ones in hex. Only
// with with_star_for_negative does a negative id use its magnitude, so -5 prints as -5 rather than
// being looked up as a large unsigned id.
std::string name_of(uint32_t id, bool with_star_for_negative = false)
{
    char buf[32];
    bool negative = int32_t(id) < 0;
    uint32_t abs_id = negative ? 0u - id : id;
    if (!with_star_for_negative)
        abs_id = id;
    if (abs_id < 100) {
        std::snprintf(buf, sizeof buf, "%d", int(int32_t(id)));
        return buf;
    }
    const char* n = symbol_text(abs_id);
    if (!n || !std::strcmp(n, "*UNFOUND*")) {
        std::snprintf(buf, sizeof buf, "%lX", static_cast<unsigned long>(id));
        return buf;
    }
    return n;
}

// The value part of a line.
std::string value_text(const VALNODE* v, bool listing)
{
    if (!v)
        return {};
    char buf[40];
    // DAG and list values show only an opening mark, because their contents follow as child rows.
    switch (v->type) {
    case VT_ATOM:
        return name_of(val_atom(v));
    case VT_STRING:
        return std::string(reinterpret_cast<const char*>(val_string(v)), size_t(v->length));
    case VT_DAG:
        return "[";
    case VT_EXPR:
        return listing ? "? " : "?";
    case VT_LIST:
        return "{";
    case VT_ISECT_SET:
    case VT_UNION_SET:
    case VT_ARRAY: {
        // Set and array atoms follow the same number rules as name_of, with a named negative atom
        // marked by a trailing star: atom 7 and a negated named atom N give "# 7 N* ".
        std::string out = v->type == VT_ISECT_SET ? "# " : v->type == VT_UNION_SET ? "$ " : "% ";
        for (int i = 0; i < v->length; ++i) {
            uint32_t a = val_set_atom_at(v, i);
            bool negative = int32_t(a) < 0;
            uint32_t m = negative ? 0u - a : a;
            if (m < 100) {
                std::snprintf(buf, sizeof buf, "%d ", int(int32_t(a)));
                out += buf;
                continue;
            }
            const char* n = symbol_text(m);
            if (!n || !std::strcmp(n, "*UNFOUND*")) {
                std::snprintf(buf, sizeof buf, "%lX  ", static_cast<unsigned long>(a));
                out += buf;
            } else {
                out += n;
                out += negative ? "* " : " ";
            }
        }
        return out;
    }
    default:
        return {};
    }
}

bool is_delete_value(const VALNODE* v)
{
    // Features whose value is the DELETE atom are left out of the outline, like those with no
    // value seen in this DAG.
    return v && v->type == VT_ATOM && val_atom(v) == sym_DELETE();
}

void add_value_children(DagStoreState& ds, Outline& o, DHNODE* dag, int parent, const VALNODE* v);

// The open and close rows and every feature row share the caller's parent and depth, so they are
// siblings; each feature's own children are added right after it, which keeps the list
// depth-first.
void add_chain(DagStoreState& ds, Outline& o, DHNODE* dag, int parent, LVNODE* chain, int depth)
{
    Item open;
    open.parent = parent;
    open.depth = depth;
    open.kind = DAG_OPEN;
    o.items.push_back(open);
    for (LVNODE* l = chain; l; l = l->lvlink) {
        // dag_seen_value picks, from the feature's update ring, the value this DAG sees.
        VALNODE* v = dag_seen_value(ds, dag, l->updptr);
        if (!v || is_delete_value(v))
            continue;
        Item it;
        it.parent = parent;
        it.depth = depth;
        it.kind = DAG_FEATURE;
        it.text = name_of(l->label);
        it.lv = l;
        it.ring = l->updptr;
        it.val = v;
        o.items.push_back(it);
        add_value_children(ds, o, dag, int(o.items.size()) - 1, v);
    }
    Item close;
    close.parent = parent;
    close.depth = depth;
    close.kind = DAG_CLOSE;
    o.items.push_back(close);
}

void add_value_children(DagStoreState& ds, Outline& o, DHNODE* dag, int parent, const VALNODE* v)
{
    // Children sit one level below the item that holds the value; values other than DAGs and lists
    // add nothing.
    int depth = o.items[size_t(parent)].depth + 1;
    if (v->type == VT_DAG) {
        add_chain(ds, o, dag, parent, val_chain(v), depth);
    } else if (v->type == VT_LIST) {
        // List elements with no value seen in this DAG are skipped.
        for (CLNODE* c = val_list(v); c; c = c->cllink) {
            VALNODE* e = dag_seen_value(ds, dag, c->nxtupdptr);
            if (!e)
                continue;
            Item it;
            it.parent = parent;
            it.depth = depth;
            it.kind = LIST_ELEMENT;
            it.cl = c;
            it.ring = c->nxtupdptr;
            it.val = e;
            o.items.push_back(it);
            add_value_children(ds, o, dag, int(o.items.size()) - 1, e);
        }
    }
}

Outline dag_outline(DagStoreState& ds, DHNODE* dag)
{
    Outline o;
    o.dag = dag;
    o.store = &ds;
    // A null DAG gives an empty outline, which browse and dbg_view_tree treat as nothing to show.
    if (dag)
        add_chain(ds, o, dag, -1, dag->headlvn, 0);
    return o;
}

// Adds an edge row then, recursively, one subtree per daughter of its derivation; an edge number
// with no complete edge adds nothing, so a missing root gives an empty outline.
void add_edge(const ChartState& cs, Outline& o, int edge, int parent, int depth)
{
    const complete_edge* c = cedge(cs, uint16_t(edge));
    if (!c)
        return;
    Item it;
    it.parent = parent;
    it.depth = depth;
    it.kind = TREE_EDGE;
    it.edge = edge;
    it.text = name_of(c->category);
    // The row text is the category, plus the form string when the edge's DAG has a string under
    // the FL_ACTFORM label.
    if (VALNODE* f = c->dag ? dag_path_value(*cs.dag, c->dag, {fixed_label(FL_ACTFORM)}) : nullptr)
        if (f->type == VT_STRING)
            it.text += " " + value_text(f, false);
    o.items.push_back(it);
    int self = int(o.items.size()) - 1;
    if (c->derivation)
        for (const ApplicationDaughter& d : application_daughters(cs, c->derivation))
            add_edge(cs, o, d.daughter, self, depth + 1);
}

Outline tree_outline(const ChartState& cs, int edge)
{
    Outline o;
    o.tree = true;
    o.root_edge = edge;
    o.chart = &cs;
    // The chart's DAG store is kept so the H key can read the update numbers of an edge's DAG.
    o.store = cs.dag;
    add_edge(cs, o, edge, -1, 0);
    return o;
}

// The text of an item after its connectors.
std::string item_line(const Outline& o, const Item& it, bool listing)
{
    switch (it.kind) {
    case DAG_OPEN:
        return std::string(1, char(kOpen));
    case DAG_CLOSE:
        return std::string(1, char(kClose));
    case TREE_EDGE:
    case TREE_MARKED:
        return std::string(1, char(kTreeItem)) + " " + it.text;
    case LIST_ELEMENT:
        return std::string(1, char(kDagItem)) + " " + value_text(it.val, listing);
    default:
        (void)o;
        return std::string(1, char(kDagItem)) + " " + it.text + " " + value_text(it.val, listing);
    }
}

std::string depth_prefix(const Outline& o, int depth)
{
    std::string p;
    for (int d = 0; d < depth; ++d) {
        // Each level is one connector byte and three spaces, four characters in all.
        p += char(o.tree ? kTreeDepth : kDagItem);
        p += "   ";
    }
    return p;
}

bool hidden(const Outline& o, int i)
{
    // Only ancestors are checked, so a folded item itself stays shown while its whole subtree
    // disappears.
    for (int p = o.items[size_t(i)].parent; p >= 0; p = o.items[size_t(p)].parent)
        if (o.items[size_t(p)].folded)
            return true;
    return false;
}

// The shown items in order.
std::vector<int> shown(const Outline& o)
{
    std::vector<int> out;
    // Recomputed on each call by walking every item's ancestors, so results follow any change of
    // fold flags at once.
    for (int i = 0; i < int(o.items.size()); ++i)
        if (!hidden(o, i))
            out.push_back(i);
    return out;
}

std::string listing_text(const Outline& o, int left)
{
    std::string out;
    if (o.tree) {
        const complete_edge* c = cedge(*o.chart, uint16_t(o.root_edge));
        char buf[40];
        // A tree listing starts with (derivation, root edge).
        std::snprintf(buf, sizeof buf, "\n(%d,%d)", c ? c->derivation : 0, o.root_edge);
        out += buf;
    }
    for (int i : shown(o)) {
        const Item& it = o.items[size_t(i)];
        out += "\n";
        // Rows whose indent would reach column 132 are written as empty lines: with left 1, depth
        // 43 gives 130 and is written, depth 44 gives 133 and is not.
        if (3 * it.depth + left < 132)
            out += depth_prefix(o, it.depth) + item_line(o, it, true);
    }
    out += "\n\n\n";
    return out;
}

void write_listing(const Outline& o, int left)
{
    // Debug levels 1 to 7 also put a five-row banner at screen rows 10 to 14, column 20, before
    // the file is written.
    if (debug_level_at(1)) {
        std::string blanks(37, ' '), rule = "  " + std::string(33, '=') + "  ";
        char title[160];
        std::snprintf(title, sizeof title,
                      o.tree ? "  ** Writing TREE to file '%s'  **  "
                             : "  *** Writing DAG to file '%s' ***  ",
                      run_settings().dag_listing_name.c_str());
        const std::string rows[] = {blanks, rule, title, rule, blanks};
        for (int r = 0; r < 5; ++r) {
            con_goto(10 + r, 20);
            plat::console_write(rows[r]);
        }
        plat::console_flush();
    }
    // The listing is appended to the file named in the settings; if it cannot be opened nothing is
    // written, though the banner has already been shown.
    FILE* f = std::fopen(run_settings().dag_listing_name.c_str(), "a");
    if (!f)
        return;
    std::time_t now = std::time(nullptr);
    // ctime ends in a newline, so the listing starts on the next line.
    std::fprintf(f, ">>>==========>  %s  ", std::ctime(&now));
    std::string text = listing_text(o, left);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// ---- browsing ---------------------------------------------------------------------------------

struct Rect {
    int top, left, bottom, right;
};

// The outline is held by reference, so folding in one window changes the items any other window
// over the same outline sees.
struct Window {
    Outline& o;
    Rect r;
    int first = 0;  // index into shown() of the first row
    int cursor = 0; // row offset from the window's top
    // Nesting depth; a DAG opened with G from this window is browsed one level deeper.
    int level = 0;
};

int rows_of(const Window& w)
{
    // Bounds are inclusive: top 1 and bottom 24 give 24 rows.
    return w.r.bottom - w.r.top + 1;
}

void draw(Window& w)
{
    con_clear_rect(w.r.top, w.r.left, w.r.bottom, w.r.right);
    std::vector<int> s = shown(w.o);
    int width = w.r.right - w.r.left + 1;
    for (int row = 0; row < rows_of(w) && w.first + row < int(s.size()); ++row) {
        const Item& it = w.o.items[size_t(s[size_t(w.first + row)])];
        // On screen rows are indented with plain spaces, one blank plus three per level, instead
        // of the listing's connectors, and cut to the window width.
        std::string line = " " + std::string(size_t(3 * it.depth), ' ') + item_line(w.o, it, false);
        if (int(line.size()) > width)
            line.resize(size_t(width));
        con_goto(w.r.top + row, w.r.left);
        plat::console_write(line);
    }
    plat::console_flush();
}

int current_index(const Window& w, const std::vector<int>& s)
{
    int k = w.first + w.cursor;
    // Clamps to the last shown item when folding has left the cursor past the end; an empty list
    // would give -1, which is why show_cursor checks for it first.
    return k < int(s.size()) ? k : int(s.size()) - 1;
}

void show_cursor(Window& w, bool on)
{
    std::vector<int> s = shown(w.o);
    if (s.empty())
        return;
    int k = current_index(w, s);
    const Item& it = w.o.items[size_t(s[size_t(k)])];
    // The marker goes on the blank just before the item's text, at column left plus three per
    // level.
    con_goto(w.r.top + (k - w.first), w.r.left + 3 * it.depth);
    plat::console_write(on ? ">" : " ");
    plat::console_flush();
}

// Puts the cursor on shown position k, scrolling the window when it is off.
void move_to(Window& w, int k)
{
    std::vector<int> s = shown(w.o);
    if (k < 0 || k >= int(s.size()))
        return;
    show_cursor(w, false);
    // Going above the window puts k on the top row, going below puts it on the bottom row: first
    // 0, 10 rows and k 12 give first 3 and cursor 9.
    if (k < w.first || k >= w.first + rows_of(w)) {
        w.first = k < w.first ? k : k - rows_of(w) + 1;
        draw(w);
    }
    w.cursor = k - w.first;
    show_cursor(w, true);
}

void wait_box_key()
{
    // The browser_key hook, if set, is told before each key is read, here and in browse and
    // node_box.
    if (auto watch = wiring().browser_key)
        watch();
    KeyRecord k{};
    key_read(&k);
}

void box_lines(const std::vector<std::string>& lines, int row, int col)
{
    // The box is cleared from its corner to row 24, column 80, and lines past row 23 are dropped.
    con_clear_rect(row, col, 24, 80);
    for (size_t i = 0; i < lines.size() && row + int(i) <= 23; ++i) {
        con_goto(row + int(i), col);
        plat::console_write(lines[i]);
    }
    plat::console_flush();
}

// Takes exactly one unsigned long, so every format passed in has one conversion; ptr turns
// pointers into that type for %lX.
std::string fmt(const char* f, unsigned long v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}
unsigned long ptr(const void* p)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

void edge_box(const ChartState& cs, int edge, int row, int col)
{
    const complete_edge* c = cedge(cs, uint16_t(edge));
    if (!c)
        return;
    // The derivation number also names an incomplete edge, whose rule element gives the rule name
    // shown.
    const incomplete_edge* i = iedge(cs, c->derivation);
    std::vector<std::string> lines = {
        "Complete edge .: " + std::to_string(edge), "Incomplete edge: " + std::to_string(c->derivation),
        "Weight. . . . .: " + std::to_string(c->score),
        std::string("Rule: ") + (i && rule_text(i->element) ? rule_text(i->element) : "NULL"),
        i ? fmt("cheese : %lx", ptr(i)) : std::string("cheese : NA")};
    box_lines(lines, row, col);
    wait_box_key();
}

// The fields of a value by its type.
void value_fields(const VALNODE* v, int width, std::vector<std::string>& lines)
{
    switch (v->type) {
    case VT_ATOM:
        lines.push_back(fmt(" lvalue=%lX", val_atom(v)));
        break;
    case VT_STRING:
        if (v->length <= 4) {
            // The four bytes of the word as they are; a 0 byte shows as a blank, as it would
            // end the console line.
            std::string small = " smlstr=";
            for (int i = 0; i < 4; ++i) {
                char c = char(val_string(v)[i]);
                small += c ? c : ' ';
            }
            lines.push_back(small);
        } else {
            lines.push_back(fmt(" strng: %lX", ptr(val_string(v))));
            lines.push_back(" *strng=" +
                            std::string(reinterpret_cast<const char*>(val_string(v)), size_t(v->length)));
        }
        break;
    case VT_DAG:
        lines.push_back(fmt(" lvptr=%lX", ptr(val_chain(v))));
        break;
    case VT_EXPR:
        lines.push_back(fmt(" exprnod=%lX", ptr(val_ptr<const void>(v))));
        break;
    case VT_ISECT_SET:
    case VT_UNION_SET:
    case VT_ARRAY: {
        // A one-element set shows its atom directly instead of a pointer and element row.
        if (v->length == 1) {
            lines.push_back(fmt(" lvalue=%lX ", val_atom(v)));
            break;
        }
        lines.push_back(fmt(" lngptr=%lX", ptr(val_ptr<const void>(v))));
        // The elements run on in one row, continued on the next ones at the box's edge.
        std::string run;
        for (int i = 0; i < v->length; ++i)
            run += fmt("*lngptr=%lX ", val_set_atom_at(v, i));
        // The element text is cut into rows the width of the box: at column 41 that is 80 - 41 + 1
        // = 40 characters.
        for (size_t at = 0; at < run.size(); at += size_t(width))
            lines.push_back(run.substr(at, size_t(width)));
        break;
    }
    case VT_LIST:
        lines.push_back(fmt(" clptr=%lX", ptr(val_list(v))));
        break;
    default:
        break;
    }
}

void node_box(const Item& it, int row, int col)
{
    std::vector<std::string> lines;
    // Only feature and list rows carry nodes; open, close and edge rows show no box.
    if (it.lv) {
        lines = {fmt("LVNODE: %lX", ptr(it.lv)), fmt(" label=%lX", it.lv->label),
                 fmt(" updptr=%lX", ptr(it.lv->updptr)), fmt(" lvlink=%lX", ptr(it.lv->lvlink))};
    } else if (it.cl) {
        lines = {fmt("CLNODE: %lX", ptr(it.cl)), fmt(" nxtupdptr=%lX", ptr(it.cl->nxtupdptr)),
                 fmt(" cllink=%lX", ptr(it.cl->cllink))};
    } else {
        return;
    }
    if (const VALNODE* v = it.val) {
        lines.push_back(fmt("VALNODE: %lX", ptr(v)));
        lines.push_back(fmt(" type: %lu", v->type));
        lines.push_back(" length: " + std::to_string(v->length));
        value_fields(v, 80 - col + 1, lines);
    }
    // The versions, six at a time, or as many as the rows below the node's fields hold.
    std::vector<UPDNODE*> ups;
    UPDNODE* u = it.ring;
    // The update ring is followed until it returns to its start, ends in null, or 1000 nodes have
    // been taken.
    for (int guard = 0; u && guard < 1000; ++guard) {
        ups.push_back(u);
        u = u->updlink;
        if (u == it.ring)
            break;
    }
    // Each update takes four lines, so the page size is the rows left below the fields divided by
    // four, at least 1 and at most 6: starting at row 2 with 8 field lines gives (23 - 2 + 1 - 8)
    // / 4 = 3.
    const size_t room = size_t(std::max(1, (23 - row + 1 - int(lines.size())) / 4));
    const size_t per_page = std::min<size_t>(6, room);
    size_t at = 0;
    for (;;) {
        std::vector<std::string> all = lines;
        for (size_t k = at; k < ups.size() && k < at + per_page; ++k) {
            all.push_back(fmt("UPDNODE: %lX", ptr(ups[k])));
            all.push_back(fmt(" updnum: %lu", ups[k]->updnum));
            all.push_back(fmt(" valptr: %lX", ptr(ups[k]->valptr)));
            all.push_back(fmt(" updlink: %lX", ptr(ups[k]->updlink)));
        }
        box_lines(all, row, col);
        con_goto(24, col);
        plat::console_write("<<N=next 6 upds>>:");
        plat::console_flush();
        if (auto watch = wiring().browser_key)
            watch();
        KeyRecord k{};
        key_read(&k);
        if (k.extended || (k.code != 'n' && k.code != 'N'))
            return;
        // N moves to the next page and wraps back to the first after the last; any other key
        // closes the box.
        at = at + per_page < ups.size() ? at + per_page : 0;
    }
}

void handle_box(DagStoreState& ds, DHNODE* d, int row, int col)
{
    if (!d)
        return;
    std::vector<std::string> lines = {fmt("DHNODE: %lX", ptr(d)), " count: " + std::to_string(d->count),
                                      fmt(" updnos: %lu", d->updnos), fmt(" headlvn: %lX", ptr(d->headlvn))};
    // Update numbers are fetched only when the handle counts some.
    const uint16_t* list = d->count > 0 ? goodulst_get(ds, d->updnos) : nullptr;
    // Numbers fill the rows below the fields, at least one per page: row 2 with four field lines
    // gives 23 - 2 - 4 + 1 = 18.
    int per_box = 23 - row - int(lines.size()) + 1;
    if (per_box < 1)
        per_box = 1;
    int at = 0;
    for (;;) {
        box_lines(lines, row, col);
        for (int k = 0; k < per_box && at + k < d->count && list; ++k) {
            con_goto(row + int(lines.size()) + k, col + 20);
            plat::console_write(" updnum: " + std::to_string(list[at + k]));
        }
        con_goto(24, col);
        plat::console_write("<<N=next updnums>>:");
        plat::console_flush();
        KeyRecord k{};
        key_read(&k);
        if (k.extended || (k.code != 'n' && k.code != 'N'))
            return;
        at = at + per_box < d->count ? at + per_box : 0;
    }
}

// Namespace-level, so a zoom set in one window carries over to the next browse, nested DAG windows
// included.
Rect saved_zoom{0, 0, 0, 0};
bool zoomed = false;

void browse(Outline& o, Rect r, int level);

// The edge's DAG is browsed full screen and one level deeper; control returns here when that
// window is left with Q or the input ends.
void open_dag_of(const ChartState& cs, int edge, int level)
{
    const complete_edge* c = cedge(cs, uint16_t(edge));
    if (!c || !c->dag)
        return;
    Outline d = dag_outline(*cs.dag, c->dag);
    browse(d, {1, 1, 24, 80}, level + 1);
}

void browse(Outline& o, Rect r, int level)
{
    // An outline with items always has item 0 shown, since its parent is -1 and it can never be
    // hidden, so the shown list used below is never empty.
    if (o.items.empty())
        return;
    Window w{o, r};
    w.level = level;
    draw(w);
    show_cursor(w, true);
    for (;;) {
        if (auto watch = wiring().browser_key)
            watch();
        KeyRecord k{};
        key_read(&k);
        // A key code of 0 leaves the loop, clearing the window below.
        if (k.code == 0)
            break; // the input ended
        std::vector<int> s = shown(o);
        int cur = current_index(w, s);
        // The current item is looked up afresh from the shown list for every key, since folding
        // changes it.
        const Item& it = o.items[size_t(s[size_t(cur)])];
        // Extended keys are told apart by 0x100 and letters are upper-cased, so d and D do the
        // same.
        int code = k.extended ? 0x100 | k.code : (k.code >= 'a' && k.code <= 'z' ? k.code - 32 : k.code);
        switch (code) {
        case 0x150: // Down
            move_to(w, cur + 1);
            break;
        case 0x148: // Up
            move_to(w, cur - 1);
            break;
        case 0x151: // PgDn: the next item at the same or a lower depth
            for (int j = cur + 1; j < int(s.size()); ++j)
                if (o.items[size_t(s[size_t(j)])].depth <= it.depth) {
                    move_to(w, j);
                    break;
                }
            break;
        case 0x149: // PgUp
            for (int j = cur - 1; j >= 0; --j)
                if (o.items[size_t(s[size_t(j)])].depth <= it.depth) {
                    move_to(w, j);
                    break;
                }
            break;
        case 0x14B: // Left: the parent
            // Top-level items have parent -1, which no shown index matches, so Left does nothing
            // there.
            for (int j = 0; j < int(s.size()); ++j)
                if (s[size_t(j)] == it.parent)
                    move_to(w, j);
            break;
        case 0x14D: // Right: the first deeper row before a shallower one
            // The search stops at the window's last row, so Right never scrolls.
            for (int j = cur + 1; j < w.first + rows_of(w) && j < int(s.size()); ++j) {
                int d = o.items[size_t(s[size_t(j)])].depth;
                if (d < it.depth)
                    break;
                if (d > it.depth) {
                    move_to(w, j);
                    break;
                }
            }
            break;
        case '+':
        case '-':
            // The cursor item stays visible after folding, since only its descendants are hidden.
            o.items[size_t(s[size_t(cur)])].folded = code == '-';
            draw(w);
            show_cursor(w, true);
            break;
        case 0x142: // F8
        case 'D':
            // In a tree outline only D opens the edge box and F8 just redraws; in a DAG outline
            // both open the node box.
            if (o.tree) {
                if (code == 'D')
                    edge_box(*o.chart, it.edge, 2, 41);
            } else {
                node_box(it, 2, 41);
            }
            draw(w);
            show_cursor(w, true);
            break;
        case 'G':
            if (o.tree) {
                open_dag_of(*o.chart, it.edge, level);
                draw(w);
                show_cursor(w, true);
            }
            break;
        case 'H': {
            const complete_edge* c = o.tree ? cedge(*o.chart, uint16_t(it.edge)) : nullptr;
            // For a tree the handle is the current edge's DAG; for a DAG outline it is the
            // outline's own DAG.
            handle_box(*o.store, o.tree ? (c ? c->dag : nullptr) : o.dag, 2, 41);
            draw(w);
            show_cursor(w, true);
            break;
        }
        case 'I':
        case 0x144: // F10: the window starts at the current item
            w.first = cur;
            w.cursor = 0;
            draw(w);
            show_cursor(w, true);
            break;
        case 'O':
        case 0x143: { // F9: one level up from the first item
            // The parent of the top row becomes the top row and the cursor is moved down to stay
            // on the same item, clamped to the last row: first 5, parent at 2 and cursor 3 give
            // first 2 and cursor 6.
            int parent = o.items[size_t(s[size_t(w.first)])].parent;
            for (int j = 0; parent >= 0 && j < int(s.size()); ++j)
                if (s[size_t(j)] == parent) {
                    w.cursor += w.first - j;
                    w.first = j;
                    if (w.cursor >= rows_of(w))
                        w.cursor = rows_of(w) - 1;
                }
            draw(w);
            show_cursor(w, true);
            break;
        }
        case 'P':
            write_listing(o, w.r.left);
            draw(w);
            show_cursor(w, true);
            break;
        case 'Z':
            if (!zoomed) {
                saved_zoom = w.r;
                // Zoom fills rows 1 to 25; unzooming clears that area and restores the saved
                // rectangle, keeping the cursor inside the smaller window.
                w.r = {1, 1, 25, 80};
            } else {
                con_clear_rect(w.r.top, w.r.left, w.r.bottom, w.r.right);
                w.r = saved_zoom;
            }
            zoomed = !zoomed;
            if (w.cursor >= rows_of(w))
                w.cursor = rows_of(w) - 1;
            draw(w);
            show_cursor(w, true);
            break;
        case 'Q':
            con_clear_rect(w.r.top, w.r.left, w.r.bottom, w.r.right);
            plat::console_flush();
            return;
        default:
            break;
        }
    }
    con_clear_rect(w.r.top, w.r.left, w.r.bottom, w.r.right);
}

} // namespace

void dbg_view_tree(const ChartState& cs, int edge, int top, int left, int bottom, int right, int level)
{
    // An edge with no complete edge gives an empty outline and nothing is shown.
    Outline o = tree_outline(cs, edge);
    if (o.items.empty())
        return;
    // A negative level writes the listing to the file instead of browsing.
    if (level < 0) {
        write_listing(o, left);
        return;
    }
    browse(o, {top, left, bottom, right}, level);
}

void dbg_view_dag(DagStoreState& ds, DHNODE* dag, int top, int left, int bottom, int right, int level)
{
    if (!dag)
        return;
    Outline o = dag_outline(ds, dag);
    if (level < 0) {
        write_listing(o, left);
        return;
    }
    browse(o, {top, left, bottom, right}, level);
}

std::string dbg_tree_listing(const ChartState& cs, int edge, int left)
{
    // Builds the same text as the file listing, without the time stamp or the banner, and writes
    // nothing.
    return listing_text(tree_outline(cs, edge), left);
}

std::string dbg_dag_listing(DagStoreState& ds, DHNODE* dag, int left)
{
    return listing_text(dag_outline(ds, dag), left);
}
