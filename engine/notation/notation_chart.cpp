// The parser's notations of the dictionary assembler.
//
// "ruledag:" is the DAG notation (dagtext.h) in which $NAME stands for the record id of the rule
// record NAME of the record's language (type <letter>R), $@eR:NAME that of language e, and !$NAME for its
// negation, as rule lists hold them; levels are written ^1 .. ^10. Rules must be written before the lines
// that name them. Example (a word that starts rule NP-DN from its head at level 1):
//   eW core dog ruledag:[CAT: N, FS: [LEX: dog], RULES: [^1: [N: {$NP-DN}]]]
//
// "chartrule:" is the rule notation (exprtext.h) with the same $NAME substitution, so that a
// body can name the rules it fires on its new edge; code(BOOL) in either notation stands for a
// stored expression (a run-time condition, say).
//
// "table:" writes the binary parser tables; keys are symbol names, written in ascending id
// order whatever order the source uses:
//   table:pressure KEY...
//   table:follow cols A B; rows X Y; cells 1 0 0 1       (ROLE-CATEYES: table:role ...)
//   table:rulesdown rules $R1 $R2; right CAT 1 0, CAT 0 2; left CAT 0 1; columns DAG
// where each right/left row gives W level bytes and DAG maps categories to strings of column
// numbers (e.g. [NP: "\x00\x01"]).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/dag/dagtext.h"
#include "engine/rules/exprtext.h"
#include "engine/notation/notation_text.h"

namespace
{

// Looks up or adds the rule record NAME under the record's own language with type letter 'R' at
// core level; yields 0 when the context has no find_or_add, which callers report as an unknown
// rule.
uint32_t rule_rid(const NotationContext& ctx, const std::string& name)
{
    return ctx.find_or_add ? ctx.find_or_add(make_dictyp(dictyp_lang(ctx.type), 'R'), name, LEVEL_CORE) : 0;
}

// Symbols always live under language '0' with type 'S', whatever the record's language, so the
// same name gives the same id in every table.
uint32_t symbol(const NotationContext& ctx, const std::string& name)
{
    return ctx.find_or_add ? ctx.find_or_add(make_dictyp('0', 'S'), name, LEVEL_CORE) : 0;
}

// A name runs until whitespace or one of these delimiters, so in "$NP-DN}" the hyphen stays in the
// name and the brace ends it.
bool name_char(char c)
{
    return !std::isspace(static_cast<unsigned char>(c)) && !std::strchr("[]{}<>(),:\"#@!%+=;", c);
}

bool substitute_rules(std::string_view in, const NotationContext& ctx, std::string& out, std::string& err);

// code(BOOL) as a stored expression value, expr(HEX).
bool substitute_code(std::string_view in, size_t& i, const NotationContext& ctx, std::string& out,
                     std::string& err)
{
    // i points at the 'c' of "code(", so i + 4 is its '(' and the body runs from i + 5 up to the
    // matching ')'.
    size_t end = closing_paren(in, i + 4);
    if (end == std::string_view::npos)
        return err = "code( without its ')'", false;
    std::string inner;
    // The body is substituted first, so $NAME references inside a code(...) become ^rid before the
    // expression is encoded.
    if (!substitute_rules(in.substr(i + 5, end - i - 5), ctx, inner, err))
        return false;
    std::vector<uint8_t> bytes;
    if (!stored_expr_text_encode(inner, notation_names(ctx), bytes, err))
        return false;
    static const char* hex = "0123456789ABCDEF";
    out += "expr(";
    // The loop starts at byte 2, so the first two encoded bytes are left out of the hex; each
    // later byte becomes two upper-case digits, e.g. 0x3A gives "3A".
    for (size_t k = 2; k < bytes.size(); ++k) {
        out += hex[bytes[k] >> 4];
        out += hex[bytes[k] & 15];
    }
    out += ")";
    // Leaving i on the ')' lets the caller's ++i resume just after the whole code(...) form.
    i = end;
    return true;
}

// Replaces $NAME by ^rid and code(BOOL) by its stored expression (outside strings).
bool substitute_rules(std::string_view in, const NotationContext& ctx, std::string& out, std::string& err)
{
    // Characters inside double quotes are copied unchanged; a backslash copies the next character
    // too, so \" does not end the string.
    out.clear();
    bool quoted = false;
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (quoted) {
            out += c;
            if (c == '\\' && i + 1 < in.size())
                out += in[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        // This test runs only when the character does not open a string, so a code( that follows a
        // quote is copied as plain text.
        if (!quoted && in.substr(i, 5) == "code(") {
            std::string piece;
            if (!substitute_code(in, i, ctx, piece, err))
                return false;
            out += piece;
            continue;
        }
        if (c != '$') {
            out += c;
            continue;
        }
        // $@eR:NAME names a rule of another language (a target order rule, say).
        char lang = dictyp_lang(ctx.type);
        size_t start = i + 1;
        // start + 3 < size guarantees that the four bytes "@", language letter, 'R' and ':' exist,
        // e.g. "$@eR:NP" takes language 'e' and name "NP".
        if (start + 3 < in.size() && in[start] == '@' && in[start + 2] == 'R' && in[start + 3] == ':') {
            lang = in[start + 1];
            start += 4;
        }
        size_t j = start;
        while (j < in.size() && name_char(in[j]))
            ++j;
        std::string name(in.substr(start, j - start));
        // An empty name (a bare "$") and a missing find_or_add both yield 0, so both end in the
        // same error.
        uint32_t rid =
            name.empty() || !ctx.find_or_add ? 0 : ctx.find_or_add(make_dictyp(lang, 'R'), name, LEVEL_CORE);
        if (!rid)
            return err = "no rule record for $" + name, false;
        out += "^" + std::to_string(rid);
        // The loop's ++i then lands on the first character after the name, which is handled as
        // ordinary text.
        i = j - 1;
    }
    return true;
}

// Rule text goes through the $NAME and code( substitution before the rule encoder sees it; the
// encoded bytes are returned as a string.
bool encode_chartrule(std::string_view payload, const NotationContext& ctx, std::string& out,
                      std::string& err)
{
    std::string text;
    if (!substitute_rules(payload, ctx, text, err))
        return false;
    std::vector<uint8_t> bytes;
    if (!rule_text_encode(text, notation_names(ctx), bytes, err))
        return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

// Same two steps as encode_chartrule, but the substituted text is encoded as a DAG.
bool encode_ruledag(std::string_view payload, const NotationContext& ctx, std::string& out, std::string& err)
{
    std::string text;
    if (!substitute_rules(payload, ctx, text, err))
        return false;
    std::vector<uint8_t> bytes;
    if (!dag_text_encode(text, notation_names(ctx), bytes, err))
        return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

// ---- binary tables ---------------------------------------------------------------------------

void put16(std::string& s, size_t at, uint32_t v)
{
    // Little-endian 16-bit store into bytes that must already exist; the final size check of each
    // table keeps every offset written here at or below 0xFFFF.
    s[at] = char(v & 0xFF);
    s[at + 1] = char((v >> 8) & 0xFF);
}
// Appends v as four little-endian bytes.
void add32(std::string& s, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        s += char((v >> (8 * k)) & 0xFF);
}

// Empty pieces are kept, so "a;;b" gives three pieces and an empty input gives one empty piece;
// encode_table relies on parts[0] always existing.
std::vector<std::string> split(std::string_view s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Splits on any whitespace and drops empty words.
std::vector<std::string> words(const std::string& s)
{
    std::istringstream in(s);
    std::vector<std::string> w;
    std::string x;
    while (in >> x)
        w.push_back(x);
    return w;
}

// Symbol ids of names, and the order that sorts them ascending.
std::vector<uint32_t> ids_of(const NotationContext& ctx, const std::vector<std::string>& names,
                             std::string& err)
{
    // On the first unknown name it sets err and returns an empty vector; an empty names list also
    // returns empty, without an error, so callers must tell the two apart.
    std::vector<uint32_t> ids;
    for (const std::string& n : names) {
        uint32_t id = symbol(ctx, n);
        if (!id) {
            err = "cannot name symbol " + n;
            return {};
        }
        ids.push_back(id);
    }
    return ids;
}
// Returns a permutation of indices rather than sorted ids, so that cells and levels given in
// source order can be emitted in the same order; ids {30, 10, 20} give {1, 2, 0}.
std::vector<size_t> ascending(const std::vector<uint32_t>& ids)
{
    std::vector<size_t> order(ids.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ids[a] < ids[b]; });
    return order;
}

// Only the first part whose first word matches is used; later parts with the same name are
// ignored.
bool section(const std::vector<std::string>& parts, const std::string& name, std::vector<std::string>& out)
{
    for (const std::string& p : parts) {
        std::vector<std::string> w = words(p);
        if (!w.empty() && w[0] == name) {
            out.assign(w.begin() + 1, w.end());
            return true;
        }
    }
    return false;
}

bool encode_pressure(const std::vector<std::string>& keys, const NotationContext& ctx, std::string& out,
                     std::string& err)
{
    std::vector<uint32_t> ids = ids_of(ctx, keys, err);
    // An empty result is an error only if keys were given; an empty key list still writes a header
    // with count 0.
    if (ids.empty() && !keys.empty())
        return false;
    // 16-byte header: marker 0xFB at byte 0, id count at 4 and offset 16 at both 8 and 10; then
    // four bytes per id in ascending order, so three keys make 28 bytes.
    out.assign(16, '\0');
    out[0] = char(0xFB);
    put16(out, 4, uint32_t(ids.size()));
    put16(out, 8, 16);
    put16(out, 10, 16);
    for (size_t i : ascending(ids))
        add32(out, ids[i]);
    return true;
}

bool encode_matrix(uint8_t marker, const std::vector<std::string>& parts, const NotationContext& ctx,
                   std::string& out, std::string& err)
{
    std::vector<std::string> cols, rows, cells;
    if (!section(parts, "cols", cols) || !section(parts, "rows", rows) || !section(parts, "cells", cells))
        return err = "a matrix needs cols, rows and cells", false;
    if (cells.size() != cols.size() * rows.size())
        return err = "cells must give rows x cols values", false;
    // Failure is detected through err, since either call may have set it.
    std::vector<uint32_t> cid = ids_of(ctx, cols, err), rid = ids_of(ctx, rows, err);
    if (!err.empty())
        return false;
    std::vector<size_t> co = ascending(cid), ro = ascending(rid);
    // 20-byte header: marker at 0, column count at 4, row count at 6, then offsets of the column
    // ids (8), row ids (10) and cells (12), each taken as the current length before its block is
    // appended.
    out.assign(20, '\0');
    out[0] = char(marker);
    put16(out, 4, uint32_t(cols.size()));
    put16(out, 6, uint32_t(rows.size()));
    put16(out, 8, uint32_t(out.size()));
    for (size_t i : co)
        add32(out, cid[i]);
    put16(out, 10, uint32_t(out.size()));
    for (size_t i : ro)
        add32(out, rid[i]);
    put16(out, 12, uint32_t(out.size()));
    // Cells are read by their source position r * cols + c but written in sorted row and column
    // order, one byte per cell, 1 for any non-zero value.
    for (size_t r : ro)
        for (size_t c : co)
            out += char(std::stoi(cells[r * cols.size() + c]) ? 1 : 0);
    return out.size() <= 0xFFFF || (err = "table too large", false);
}

bool encode_rulesdown(const std::vector<std::string>& parts, const std::string& columns_dag,
                      const NotationContext& ctx, std::string& out, std::string& err)
{
    std::vector<std::string> rules;
    if (!section(parts, "rules", rules) || rules.empty())
        return err = "rulesdown needs its rules", false;
    size_t w = rules.size();
    std::vector<uint32_t> rule_ids;
    // A leading '$' is optional here; rule ids keep their source order and are not sorted.
    for (std::string r : rules) {
        if (!r.empty() && r[0] == '$')
            r.erase(0, 1);
        uint32_t id = rule_rid(ctx, r);
        if (!id)
            return err = "no rule record for " + r, false;
        rule_ids.push_back(id);
    }
    // Rows of one side: "CAT l1 l2 ..., CAT ..."
    auto side = [&](const char* name, std::vector<uint32_t>& keys, std::vector<std::string>& levels) {
        // Unlike section, every part starting with the side's name contributes rows, and the rows
        // within a part are separated by commas.
        for (const std::string& p : parts) {
            std::vector<std::string> w0 = words(p);
            if (w0.empty() || w0[0] != name)
                continue;
            std::string rest = p.substr(p.find(name) + std::strlen(name));
            for (const std::string& row : split(rest, ',')) {
                std::vector<std::string> w1 = words(row);
                if (w1.empty())
                    continue;
                // Each row must hold a category plus exactly one level per rule: with two rules,
                // "CAT 1 0" is valid and "CAT 1" is not.
                if (w1.size() != w + 1)
                    return err = std::string(name) + " row needs a category and one level per rule", false;
                uint32_t id = symbol(ctx, w1[0]);
                if (!id)
                    return err = "cannot name symbol " + w1[0], false;
                keys.push_back(id);
                std::string bytes;
                for (size_t k = 1; k < w1.size(); ++k) {
                    char* end = nullptr;
                    errno = 0;
                    long v = std::strtol(w1[k].c_str(), &end, 10);
                    // The whole word must parse as a decimal number without overflow; each level
                    // is then stored as one byte.
                    if (end == w1[k].c_str() || *end || errno == ERANGE || v < INT_MIN || v > INT_MAX)
                        return err = std::string(name) + " row: level " + w1[k] + " is no number", false;
                    bytes += char(v);
                }
                levels.push_back(bytes);
            }
        }
        return true;
    };
    std::vector<uint32_t> keys[2];
    std::vector<std::string> levels[2];
    if (!side("right", keys[0], levels[0]) || !side("left", keys[1], levels[1]))
        return false;
    // 28-byte header: marker 0xFE, rule count at 4, right and left row counts at 6 and 8, and
    // offsets of the rule ids (12), right and left keys (14, 16), right and left levels (18, 20)
    // and the columns DAG (22).
    out.assign(28, '\0');
    out[0] = char(0xFE);
    put16(out, 4, uint32_t(w));
    put16(out, 6, uint32_t(keys[0].size()));
    put16(out, 8, uint32_t(keys[1].size()));
    put16(out, 12, uint32_t(out.size()));
    for (uint32_t id : rule_ids)
        add32(out, id);
    std::vector<size_t> order[2] = {ascending(keys[0]), ascending(keys[1])};
    for (int s = 0; s < 2; ++s) {
        put16(out, s ? 16 : 14, uint32_t(out.size()));
        for (size_t i : order[s])
            add32(out, keys[s][i]);
    }
    for (int s = 0; s < 2; ++s) {
        // Level strings follow the same ascending order as their keys, so the i-th key matches the
        // i-th run of w bytes.
        put16(out, s ? 20 : 18, uint32_t(out.size()));
        for (size_t i : order[s])
            out += levels[s][i];
    }
    // Without a columns DAG the offset at byte 22 stays zero.
    if (!columns_dag.empty()) {
        std::vector<uint8_t> bytes;
        if (!dag_text_encode(columns_dag, notation_names(ctx), bytes, err))
            return false;
        put16(out, 22, uint32_t(out.size()));
        out.append(bytes.begin(), bytes.end());
    }
    return out.size() <= 0xFFFF || (err = "table too large", false);
}

bool encode_table(std::string_view payload, const NotationContext& ctx, std::string& out, std::string& err)
{
    std::string text(payload);
    std::string columns;
    // The columns DAG is cut off before splitting on ';', so that any ';' inside the DAG text is
    // not treated as a section separator; 9 is the length of "; columns".
    size_t col = text.find("; columns");
    if (col != std::string::npos) {
        columns = text.substr(col + 9);
        text = text.substr(0, col);
    }
    std::vector<std::string> parts = split(text, ';');
    std::vector<std::string> head = words(parts[0]);
    if (head.empty())
        return err = "table kind missing", false;
    std::string kind = head[0];
    // Removes the kind word from the first part, leaving e.g. the pressure keys or a "cols ..."
    // section.
    parts[0] = parts[0].substr(parts[0].find(kind) + kind.size());
    if (kind == "pressure")
        return encode_pressure(words(parts[0]), ctx, out, err);
    if (kind == "follow" || kind == "role")
        return encode_matrix(kind == "follow" ? 0xFC : 0xFD, parts, ctx, out, err);
    if (kind == "rulesdown")
        return encode_rulesdown(parts, columns, ctx, out, err);
    return err = "unknown table kind " + kind, false;
}

// Each notation name is bound to its encoder through register_notation during static
// initialisation of this translation unit; the flags exist only to force those calls.
const bool registered_ruledag = register_notation("ruledag", encode_ruledag);
const bool registered_chartrule = register_notation("chartrule", encode_chartrule);
const bool registered_table = register_notation("table", encode_table);

} // namespace
