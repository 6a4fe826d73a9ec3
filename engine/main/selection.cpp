// Parse selection: the best agenda entry, or a choice among equally good parses by their
// sentence structure, or the fragment parse when the sentence has no complete parse. The same
// paged menu serves word choice and the word-use guide.
#include "engine/main/selection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/chart/chart.h"
#include "engine/chart/chartarr.h"
#include "engine/chart/driver.h"
#include "engine/chart/tables.h"
#include "engine/dag/symbols.h"
#include "engine/transfer/wordchoice.h"
#include "engine/base/conutil.h"
#include "engine/base/settings.h"
#include "engine/base/stats.h"
#include "engine/base/wiring.h"
#include "engine/main/chart_stage.h"
#include "engine/main/fragment.h"
#include "platform/console.h"

namespace
{
uint16_t fragment_chosen = 0; // the last choose_parse's answer to fragment_result
} // namespace

// Reports what the most recent choose_parse did: 1 only when it fell back to the fragment parse,
// else 0, which is also the value before any call.
uint16_t fragment_result()
{
    return fragment_chosen;
}
// Indexed by display class (class & 3); entry 1 closes every coloured span and every wrapped line,
// and entry 3 sets off the word in the use prompt.
const char* const display_attributes[4] = {"\x1b[5m", "\x1b[0m", "\x1b[7m", "\x1b[1m"};

// A sentence without a complete parse is translated from its fragments.
int engine_fragment_parse()
{
    ChartState* cs = run_chart();
    // No chart, or a chart with no words, yields 0 without running the fragment parse.
    return cs && cs->chart_words > 0 ? int(fragment_parse(*cs)) : 0;
}

namespace
{

bool forced_interactive = false;

constexpr int kPageLines = 15;
constexpr int kLineWidth = 70;
constexpr int kWrapAfter = 65;
constexpr int kFirstRow = 6, kLastRow = 20, kPromptRow = 22;

// The text of word position p (positions 2 .. count + 1 are the sentence's words).
const char* word_at(int p)
{
    // Position 2 is words[0]; for example with three words, p = 4 gives words[2], while p = 5 or a
    // missing word array gives null.
    int i = p - 2;
    if (i < 0 || i >= sentence_words().count || !sentence_words().words)
        return nullptr;
    return sentence_words().words[i];
}

// Each word is followed by one space, so a non-empty result ends in a space; positions without a
// word add nothing.
void append_words(std::string& out, int first, int last)
{
    for (int p = first; p <= last; ++p)
        if (const char* w = word_at(p)) {
            out += w;
            out += ' ';
        }
}

// The length of an attribute sequence of the class table at s, or 0.
size_t attribute_at(const std::string& s, size_t i)
{
    for (const char* a : display_attributes)
        if (s.compare(i, std::strlen(a), a) == 0)
            return std::strlen(a);
    return 0;
}

// In word menus (attributes_free false) the sequences count as ordinary characters, so only the
// structure menu measures the width the eye sees.
size_t visible_width(const std::string& s, bool attributes_free)
{
    size_t w = 0;
    for (size_t i = 0; i < s.size();) {
        size_t a = attributes_free ? attribute_at(s, i) : 0;
        if (a) {
            i += a;
            continue;
        }
        ++w;
        ++i;
    }
    return w;
}

// continuation marks every wrapped line after an item's first, which paginate uses to avoid
// starting a page in the middle of an item.
struct MenuLine {
    std::string text;
    bool continuation;
};

// Text of visible width up to 70 takes one line after a number head such as ' 3. '. Longer text
// wraps at the first space once 65 characters are on the line (the space is dropped), or hard at
// 70 when more text follows. Each wrapped line ends with the reset sequence and the next starts
// with four spaces and the attribute last in force, so a colour carries across the break.
void add_item_lines(std::vector<MenuLine>& lines, int number, const std::string& text, bool attributes_free)
{
    char head[16];
    std::snprintf(head, sizeof head, "%2d. ", number);
    if (visible_width(text, attributes_free) <= size_t(kLineWidth)) {
        lines.push_back({head + text, false});
        return;
    }
    std::string line = head, in_force = display_attributes[1];
    int width = 0;
    bool first = true;
    auto finish = [&] {
        lines.push_back({line + display_attributes[1], !first});
        first = false;
        line = "    " + in_force;
        width = 0;
    };
    for (size_t i = 0; i < text.size();) {
        size_t a = attributes_free ? attribute_at(text, i) : 0;
        if (a) {
            in_force = text.substr(i, a);
            line += in_force;
            i += a;
            continue;
        }
        if (width >= kWrapAfter && text[i] == ' ') {
            finish();
            ++i;
            continue;
        }
        line += text[i++];
        if (++width >= kLineWidth && i < text.size())
            finish();
    }
    // Emits the last partial line; width 0 here means only attribute sequences followed the last
    // break, and such a piece is dropped.
    if (width > 0 || first)
        finish();
}

// Pages of 15 lines; a page never begins inside an item (unless the item alone is longer).
std::vector<std::pair<size_t, size_t>> paginate(const std::vector<MenuLine>& lines)
{
    std::vector<std::pair<size_t, size_t>> pages;
    for (size_t start = 0; start < lines.size();) {
        size_t end = std::min(lines.size(), start + kPageLines);
        size_t back = end;
        while (back < lines.size() && back > start && lines[back].continuation)
            --back;
        if (back > start)
            end = back;
        pages.emplace_back(start, end);
        start = end;
    }
    // An empty item list still gets one empty page, so pages[0] is always valid in select_menu.
    if (pages.empty())
        pages.emplace_back(0, 0);
    return pages;
}

void draw_page(const std::vector<MenuLine>& lines, std::pair<size_t, size_t> page, bool forward)
{
    // Indices past the page's end give empty text, so all 15 rows of the region (6 to 20) are
    // rewritten and nothing of the previous page is left.
    auto line = [&](int k) -> std::string {
        size_t i = page.first + size_t(k);
        return i < page.second ? lines[i].text : std::string();
    };
    // Forward writes the lines in order at the bottom row, scrolling the region before each;
    // backward writes them last to first at the top row.
    if (forward) {
        for (int k = 0; k < kPageLines; ++k) {
            con_scroll_down(kFirstRow, 1, kLastRow, 80, 0);
            con_goto(kLastRow, 1);
            plat::console_write(line(k));
        }
    } else {
        for (int k = kPageLines - 1; k >= 0; --k) {
            con_scroll_up(kFirstRow, 1, kLastRow, 80, 0);
            con_goto(kFirstRow, 1);
            plat::console_write(line(k));
        }
    }
    plat::console_flush();
}

std::string header_text(const char* word)
{
    // The structure menu (null word) has no header, the guide shows only the phrase, and word
    // choice shows the whole sentence wrapped greedily at 70 characters, a longer word taking a
    // line of its own.
    if (!word)
        return {};
    if (run_settings().guide_flag)
        return word;
    std::string out, line;
    for (int i = 0; i < sentence_words().count && sentence_words().words; ++i) {
        std::string w = sentence_words().words[i] ? sentence_words().words[i] : "";
        if (!line.empty() && line.size() + 1 + w.size() > size_t(kLineWidth)) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + w;
    }
    return out + line;
}

// ---- structures -------------------------------------------------------------------------------

struct StructureRecord {
    uint16_t edge;
    std::vector<uint16_t> daughters; // complete edges
    std::vector<DaughterSpan> spans;
    std::string line;
    int group = 0;
};

// Walks down through single-daughter derivations, so a unary chain over the same words is seen
// through, and records the daughters of the first node with none or several; a missing edge or
// derivation counts as a leaf, and a missing daughter edge gets span 0..0, class 1.
StructureRecord structure_of(const ChartState& cs, uint16_t candidate)
{
    StructureRecord r;
    r.edge = candidate;
    uint16_t e = candidate;
    for (;;) {
        const complete_edge* c = cedge(cs, e);
        std::vector<ApplicationDaughter> ds = c && c->derivation ? application_daughters(cs, c->derivation)
                                                                 : std::vector<ApplicationDaughter>{};
        if (ds.size() == 1) {
            e = ds[0].daughter;
            continue;
        }
        if (ds.empty())
            r.daughters.push_back(candidate); // a leaf: the candidate itself
        for (const ApplicationDaughter& d : ds)
            r.daughters.push_back(d.daughter);
        break;
    }
    for (uint16_t d : r.daughters) {
        const complete_edge* c = cedge(cs, d);
        r.spans.push_back({c ? c->first : 0, c ? c->last : 0, c ? category_class(cs, c->category) : 1});
    }
    return r;
}

// Only spans and display classes are compared, so different edges over the same brackets count as
// one structure.
bool same_structure(const StructureRecord& a, const StructureRecord& b)
{
    if (a.spans.size() != b.spans.size())
        return false;
    for (size_t i = 0; i < a.spans.size(); ++i)
        if (a.spans[i].first != b.spans[i].first || a.spans[i].last != b.spans[i].last ||
            a.spans[i].display_class != b.spans[i].display_class)
            return false;
    return true;
}

// Picks a structure, then narrows within it daughter by daughter. The menu offers one line per
// ungrouped record or group head, and an ungrouped pick ends with its edge. Otherwise candidates
// outside the group are zeroed, and at each daughter position where the surviving members differ,
// the distinct daughters go to a nested choose_structure: a definite answer maps back to the
// candidate owning that daughter, while 0 zeroes the members whose daughter the nested call
// dropped.
int16_t structure_menu(const ChartState& cs, std::vector<uint16_t>& candidates,
                       std::vector<StructureRecord>& records)
{
    std::vector<size_t> reps;
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].line = structure_text(records[i].spans);
        if (!records[i].group || records[i].group == int(i) + 1)
            reps.push_back(i);
    }
    // With a single representative no menu is shown, but a lone group still goes through the
    // narrowing below.
    size_t chosen = reps.empty() ? 0 : reps[0];
    if (reps.size() > 1) {
        std::vector<std::string> items;
        for (size_t i : reps)
            items.push_back(records[i].line);
        int16_t k = select_menu(nullptr, items);
        if (k < 0)
            return -2;
        chosen = reps[size_t(k)];
        if (!records[chosen].group)
            return int16_t(records[chosen].edge);
    }
    int group = records[chosen].group;
    std::vector<size_t> members;
    for (size_t i = 0; i < records.size(); ++i) {
        if ((group && records[i].group == group) || (!group && i == chosen))
            members.push_back(i);
        else
            candidates[i] = 0;
    }
    size_t positions = records[chosen].daughters.size();
    for (size_t p = 0; p < positions; ++p) {
        std::vector<uint16_t> distinct;
        std::vector<size_t> from;
        for (size_t m : members) {
            if (!candidates[m])
                continue;
            uint16_t d = records[m].daughters[p];
            bool seen = false;
            // Members share the chosen record's span count, so daughters[p] exists for each.
            for (uint16_t x : distinct)
                seen = seen || x == d;
            if (!seen) {
                distinct.push_back(d);
                from.push_back(m);
            }
        }
        if (distinct.size() < 2)
            continue;
        std::vector<uint16_t> sub = distinct;
        int16_t r = choose_structure(cs, sub);
        if (r == -2)
            return -2;
        if (r != 0) {
            for (size_t k = 0; k < distinct.size(); ++k)
                if (distinct[k] == uint16_t(r))
                    return int16_t(records[from[k]].edge);
            // A nested answer that is none of these daughters came from deeper narrowing and is
            // passed up as it stands.
            return r;
        }
        for (size_t m : members) {
            uint16_t d = records[m].daughters[p];
            for (size_t k = 0; k < distinct.size(); ++k)
                if (distinct[k] == d && !sub[k])
                    candidates[m] = 0;
        }
    }
    return 0;
}

} // namespace

bool menus_interactive()
{
    // Mode 2 of the debug terminal counts as interactive even when standard input is not a
    // terminal.
    return forced_interactive || debug_terminal_mode() == 2 || plat::stdin_is_terminal();
}

void menus_force_interactive(bool on)
{
    forced_interactive = on;
}

// A category in both lists gets 2, since the NIMNAL list is checked first.
int category_class(const ChartState& cs, uint32_t category)
{
    for (symbol_id c : cs.control_lists.nimnal)
        if (c == category)
            return 2;
    for (symbol_id c : cs.control_lists.gerbal)
        if (c == category)
            return 3;
    return 1;
}

std::string structure_text(const std::vector<DaughterSpan>& daughters)
{
    std::string out;
    out.reserve(100);
    if (daughters.empty())
        return out;
    // Words before the first daughter are written uncoloured ahead of the bracket.
    if (daughters.front().first > 2) {
        out += display_attributes[1];
        append_words(out, 2, daughters.front().first - 1);
    }
    out += "[ ";
    for (const DaughterSpan& d : daughters) {
        // Each daughter's words are followed by the reset sequence and '// ', and the last
        // separator is cut off below. Example: words A B C with daughters 2..2 and 3..4 give '[ ',
        // A in its class, '// ', B C in theirs, then ']' since nothing follows.
        out += display_attributes[d.display_class & 3];
        append_words(out, d.first, d.last);
        out += display_attributes[1];
        out += "// ";
    }
    out.resize(out.size() - 3);
    std::string after;
    // Words after the last daughter, up to the final position count + 1, follow the bracket; with
    // none, the line ends at ']'.
    append_words(after, daughters.back().last + 1, sentence_words().count + 1);
    if (after.empty())
        out += "]";
    else
        out += std::string("] ") + display_attributes[1] + after;
    return out;
}

int choose_use_menu(const std::string& word, const std::vector<std::string>& uses)
{
    // Checked before the menu because select_menu returns -2 both when no one can be asked and
    // when the user leaves, and the two are told apart here.
    if (!menus_interactive())
        return kMenuUnasked;
    int16_t k = select_menu(word.c_str(), uses);
    return k < 0 ? kMenuLeft : k;
}

std::string span_text(int first, int last)
{
    // Positions below 2 are raised to the first word.
    return structure_text({{first < 2 ? 2 : first, last, 2}});
}

int16_t select_menu(const char* word, const std::vector<std::string>& items)
{
    if (!menus_interactive())
        return -2;
    // Only the structure menu treats attribute sequences as zero width when wrapping.
    bool attributes_free = word == nullptr;
    std::vector<MenuLine> lines;
    for (size_t i = 0; i < items.size(); ++i)
        add_item_lines(lines, int(i + 1), items[i], attributes_free);
    std::vector<std::pair<size_t, size_t>> pages = paginate(lines);
    con_clear_screen();
    con_goto(1, 1);
    plat::console_write(header_text(word));
    size_t page = 0;
    draw_page(lines, pages[page], true);
    for (;;) {
        con_clear_line_at(kPromptRow, 1);
        con_goto(kPromptRow, 1);
        if (run_settings().guide_flag && word)
            plat::console_write("Hit <return> to continue ");
        else if (word)
            plat::console_printf("Select the correct use of '%s%s%s' ", display_attributes[3], word,
                                 display_attributes[1]);
        else
            plat::console_write("Select the correct sentence structure ");
        bool last = page + 1 == pages.size();
        if (page == 0)
            plat::console_write(last ? "(Enter #): " : "(Up,Enter #): ");
        else if (last)
            plat::console_write("(Down,Enter #): ");
        else
            plat::console_write("(Up,Down,Enter #): ");
        // An optional observer is called with the screen complete, before each reply is read.
        if (auto watch = wiring().menu_prompt)
            watch();
        char reply[256] = {0};
        // One whitespace-delimited token of up to 255 characters is read.
        int got = con_scanf("%255s", reply);
        con_clear_rect(kPromptRow, 1, 24, 80);
        // A closed input leaves the menu rather than asking forever.
        if (got < 0) {
            con_clear_screen();
            return -2;
        }
        // In the guide the menu only shows an explanation: any reply closes it with -2.
        if (run_settings().guide_flag && word) {
            con_clear_screen();
            return -2;
        }
        char c = reply[0];
        if (c >= '0' && c <= '9') {
            // Only the leading digits count, so '3x' selects item 3; 0 leaves the menu with -2,
            // and a number above the item count asks again.
            long m = std::strtol(reply, nullptr, 10);
            if (m > long(items.size())) {
                plat::console_write("\nInvalid number entered.");
                continue;
            }
            con_clear_screen();
            return m == 0 ? int16_t(-2) : int16_t(m - 1);
        }
        // 'u' moves to the next page (later items) and is refused on the last one; 'd' moves back
        // and is refused on the first.
        if (c == 'u' || c == 'U') {
            if (last) {
                plat::console_write("\nCannot scroll up.      ");
                continue;
            }
            ++page;
            draw_page(lines, pages[page], true);
        } else if (c == 'd' || c == 'D') {
            if (page == 0) {
                plat::console_write("\nCannot scroll down.    ");
                continue;
            }
            --page;
            draw_page(lines, pages[page], false);
        } else {
            plat::console_write("\nInvalid selection.     ");
        }
    }
}

std::vector<uint16_t> collect_best_parses(const ChartState& cs)
{
    std::vector<uint16_t> out;
    int best = best_parse(cs);
    if (!best)
        return out;
    out.push_back(uint16_t(best));
    // Without the structure-menu option only the best parse is returned.
    if (!(run_settings().option_word & OPT_STRUCT_MENU))
        return out;
    uint16_t priority = 0;
    // The best edge's priority comes from its last agenda entry, or 0 when it is not on the
    // agenda; every other entry of that priority follows in agenda order.
    for (int i = 0; i < cs.agenda_count; ++i)
        if (cs.agenda[i].edge == best)
            priority = cs.agenda[i].priority;
    for (int i = 0; i < cs.agenda_count; ++i)
        if (cs.agenda[i].edge != best && cs.agenda[i].priority == priority)
            out.push_back(cs.agenda[i].edge);
    return out;
}

int16_t choose_structure(const ChartState& cs, std::vector<uint16_t>& candidates)
{
    std::vector<StructureRecord> records;
    for (uint16_t c : candidates)
        records.push_back(structure_of(cs, c));
    // Each ungrouped record is matched against later ungrouped ones; since same_structure is an
    // equality, every member of a group matches its first record.
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].group)
            continue;
        for (size_t j = i + 1; j < records.size(); ++j)
            if (!records[j].group && same_structure(records[i], records[j]))
                records[i].group = records[j].group = int(i) + 1;
    }
    return structure_menu(cs, candidates, records);
}

int16_t choose_parse(const ChartState& cs)
{
    // Reset first, so fragment_result reflects only this call.
    fragment_chosen = 0;
    std::vector<uint16_t> candidates = collect_best_parses(cs);
    if (candidates.empty()) {
        // Mode P takes no fragment parse: a sentence without a complete parse gets 0.
        if (run_settings().run_mode == 'P')
            return 0;
        fragment_chosen = 1;
        return int16_t(wiring().fragment_parse());
    }
    // Without anyone to ask, the best parse goes on.
    if (candidates.size() == 1 || !(run_settings().option_word & OPT_STRUCT_MENU) || !menus_interactive())
        return int16_t(candidates[0]);
    int16_t r = choose_structure(cs, candidates);
    // -2 means the user left the menu, which gives no parse.
    if (r == -2)
        return 0;
    // Narrowing ended without a single choice, so the first candidate that the menus did not rule
    // out goes on.
    if (r == 0) {
        for (uint16_t c : candidates)
            if (c)
                return int16_t(c);
        return 0;
    }
    return r;
}

void guide_word_uses(const ChartState& cs, int edge)
{
    if (edge == 0) {
        edge = wiring().fragment_parse();
    }
    // Nothing is shown unless the edge is positive and present in the chart.
    if (edge <= 0 || !cedge(cs, uint16_t(edge)))
        return;
    struct Use {
        int last;
        symbol_id match;
        std::string explain;
    };
    // One list of uses per start position, each kept sorted by end position, with a later find
    // placed after earlier ones of the same end.
    std::vector<std::vector<Use>> uses(size_t(cs.chart_words) + 2);
    symbol_id explain = label_id(*cs.dict, "EXPLAIN"), match = label_id(*cs.dict, "MATCH");
    // The uses are DAG nodes listed under EXPLAIN EXPLAIN; a node counts only when its MATCH value
    // is an atom and its EXPLAIN value a string.
    symbol_id path[2] = {explain, explain};
    for (uint16_t t : traverse(cs, uint16_t(edge), 0)) {
        const complete_edge* c = t ? cedge(cs, t) : nullptr;
        // Null entries, edges without a DAG and spans outside the chart's words are skipped.
        if (!c || !c->dag || c->first <= 0 || c->last > cs.chart_words)
            continue;
        for (VALNODE* m : dag_get_list(*cs.dag, c->dag, path, 2)) {
            if (m->type != VT_DAG)
                continue;
            LVNODE* ml = lv_find(val_chain(m), match);
            LVNODE* el = lv_find(val_chain(m), explain);
            VALNODE* mv = ml ? dag_seen_value(*cs.dag, c->dag, ml->updptr) : nullptr;
            VALNODE* ev = el ? dag_seen_value(*cs.dag, c->dag, el->updptr) : nullptr;
            if (!mv || mv->type != VT_ATOM || !ev || ev->type != VT_STRING)
                continue;
            std::vector<Use>& list = uses[size_t(c->first)];
            size_t at = 0;
            while (at < list.size() && list[at].last <= c->last)
                ++at;
            list.insert(list.begin() + long(at),
                        {c->last, val_atom(mv),
                         std::string(reinterpret_cast<const char*>(val_string(ev)), size_t(ev->length))});
        }
    }
    // One menu per use, ordered by start position and then end; each shows the phrase as its
    // header and waits for a reply.
    for (int p = 1; p <= cs.chart_words - 1; ++p)
        for (const Use& u : uses[size_t(p)]) {
            std::string phrase = span_text(p, u.last);
            if (!phrase.empty())
                select_menu(phrase.c_str(), {u.explain});
        }
}
