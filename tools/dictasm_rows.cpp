// Record templates filled from table rows, and the source's conversion into a code page.
#include "tools/dictasm_rows.h"

#include <fstream>
#include <map>
#include <sstream>

#include "platform/codepage.h"
#include "platform/codepage_bestfit.h"

namespace
{

// Splits at every `sep` and keeps empty pieces, so "a\t\tb" gives three fields and "" gives one
// empty field. Column positions therefore stay fixed even when a field is blank.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    size_t a = 0;
    for (;;) {
        size_t b = s.find(sep, a);
        out.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
        if (b == std::string::npos)
            return out;
        a = b + 1;
    }
}

// A field of key=value pairs, separated by ',' or ';' with blanks around them ignored; a remark in
// parentheses after a value ("wait (for, of)") is not part of it.
std::vector<std::string> pairs(const std::string& field)
{
    std::vector<std::string> out;
    std::string cur;
    int depth = 0;
    // Ends the current pair. It cuts off a " (" remark, trims the spaces around what is left, and
    // drops a pair that is all blanks, so "a=1, ,b=2" yields just "a=1" and "b=2".
    auto flush = [&] {
        if (size_t open = cur.find(" ("); open != std::string::npos)
            cur.erase(open);
        size_t a = cur.find_first_not_of(' '), b = cur.find_last_not_of(' ');
        if (a != std::string::npos)
            out.push_back(cur.substr(a, b - a + 1));
        cur.clear();
    };
    for (char c : field) {
        // Separators inside parentheses do not split. In "wait (for, of), x=1" the ',' inside the
        // remark is at depth 1, so only the second comma splits. A stray ')' never takes the depth
        // below zero.
        depth += c == '(' ? 1 : c == ')' && depth > 0 ? -1 : 0;
        if ((c == ',' || c == ';') && depth == 0)
            flush();
        else
            cur += c;
    }
    flush();
    return out;
}

// Whitespace-separated words. Directive lines are recognised through these, so "  @rows  f.tsv"
// and "@rows f.tsv" read the same.
std::vector<std::string> words(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// `names` comes from cols=, and `rows` holds the TAB-split lines. `row_lines` runs parallel to
// `rows` and holds each row's 1-based line number in the table file.
struct Table {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;
    std::vector<unsigned> row_lines;
};

// A view of one row through pointers into a Table, so the Table must outlive every Row made from
// it.
struct Row {
    const Table* table;
    const std::vector<std::string>* fields;

    // NAME, a field number, or NAME.KEY; false when the name is unknown.
    bool value(const std::string& ref, std::string& out) const
    {
        std::string name = ref, key;
        if (size_t dot = ref.find('.'); dot != std::string::npos)
            name = ref.substr(0, dot), key = ref.substr(dot + 1);
        size_t index = 0;
        bool found = false;
        for (size_t i = 0; i < table->names.size(); ++i)
            if (table->names[i] == name)
                index = i, found = true;
        // A name not listed in cols= that is all digits is a 1-based column number: "3" gives
        // index 2, and "0" counts as unknown. A name listed in cols= is looked up before this,
        // even when it is itself digits.
        if (!found && !name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
            index = std::stoul(name) - 1;
            found = std::stoul(name) >= 1;
        }
        if (!found)
            return false;
        // A column past the end of a short row reads as empty instead of failing, and "-" also
        // reads as empty.
        std::string field = index < fields->size() ? (*fields)[index] : "";
        if (field == "-")
            field.clear();
        if (key.empty())
            return out = field, true;
        out.clear();
        for (const std::string& pair : pairs(field))
            if (size_t eq = pair.find('='); eq != std::string::npos && pair.substr(0, eq) == key)
                return out = pair.substr(eq + 1), true;
        // The column exists but the key is absent: `out` stays empty and the call still succeeds.
        // Only an unknown column is an error.
        return true;
    }

    // A ref without a dot is never a key test. A pair with no '=' counts as a key equal to its
    // whole text, because substr(0, npos) takes it all.
    bool has_key(const std::string& ref) const
    {
        size_t dot = ref.find('.');
        if (dot == std::string::npos)
            return false;
        std::string field;
        value(ref.substr(0, dot), field);
        for (const std::string& pair : pairs(field))
            if (pair.substr(0, pair.find('=')) == ref.substr(dot + 1))
                return true;
        return false;
    }
};

// Appends rows to `t`. A CR is stripped so CRLF files read the same. Lines of only spaces or TABs
// are skipped, and only a '#' in the very first column marks a comment.
bool read_table(const std::string& path, Table& t, std::string& err)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return err = "cannot read " + path, false;
    std::string line;
    unsigned no = 0;
    while (std::getline(in, line)) {
        ++no;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#')
            continue;
        t.rows.push_back(split(line, '\t'));
        t.row_lines.push_back(no);
    }
    return true;
}

// One filter against a row; false with err set when the filter names no column.
bool passes(const Row& r, const std::string& f, bool& ok, std::string& err)
{
    // The operator is the first '!', '=' or '~'. For "pos!=noun|verb": op is 3, negate is set,
    // value_at is 5, and want is "noun|verb".
    size_t op = f.find_first_of("!=~");
    if (op == 0 || op == std::string::npos)
        return err = "bad filter " + f, false;
    std::string name = f.substr(0, op);
    bool negate = f[op] == '!';
    bool contains = f[op] == '~';
    size_t value_at = op + (negate ? 2 : 1);
    if (negate && (op + 1 >= f.size() || f[op + 1] != '='))
        return err = "bad filter " + f, false;
    std::string want = f.substr(value_at), have;
    if (!r.value(name, have))
        return err = "unknown column in filter " + f, false;
    // With "=*" on NAME.KEY, the test is whether the key is present, not what its value is. "!=*"
    // inverts it.
    if (want == "*" && name.find('.') != std::string::npos) {
        ok = r.has_key(name) != negate;
        return true;
    }
    if (contains) {
        ok = have.find(want) != std::string::npos;
        return true;
    }
    // The alternatives are split at '|'. Because value() already turned "-" into empty,
    // "pos=-|noun" passes rows whose pos is empty, "-" or "noun".
    bool any = false;
    for (const std::string& w : split(want, '|'))
        any = any || w == have || (w == "-" && have.empty());
    ok = any != negate;
    return true;
}

// Copies the template and replaces each %{REF} with Row::value. Anything else, a lone '%'
// included, is copied as it stands.
bool fill(const std::string& tmpl, const Row& r, std::string& out, std::string& err)
{
    out.clear();
    for (size_t i = 0; i < tmpl.size();) {
        if (tmpl.compare(i, 2, "%{") == 0) {
            size_t close = tmpl.find('}', i + 2);
            if (close == std::string::npos)
                return err = "unclosed %{", false;
            std::string v, ref = tmpl.substr(i + 2, close - i - 2);
            if (!r.value(ref, v))
                return err = "unknown column " + ref, false;
            out += v;
            i = close + 1;
        } else {
            out += tmpl[i++];
        }
    }
    return true;
}

} // namespace

// Lines outside blocks pass through unchanged with generated=false. Each block becomes one copy of
// its template lines for every row that passes all filters. The copies come in table order and
// carry the template line's number.
bool dictasm_expand(const std::string& source, const std::string& base_dir, std::vector<ExpandedLine>& out,
                    std::string& err)
{
    // Splitting at '\n' gives a final empty line when the source ends with a newline, and that
    // line is passed through too.
    std::vector<std::string> lines = split(source, '\n');
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string& l = lines[i];
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        unsigned no = unsigned(i + 1);
        std::vector<std::string> w = words(l);
        if (w.empty() || w[0] != "@rows") {
            if (!w.empty() && w[0] == "@end")
                return err = "line " + std::to_string(no) + ": @end without @rows", false;
            out.push_back({l, no, false});
            continue;
        }
        if (w.size() < 2)
            return err = "line " + std::to_string(no) + ": @rows needs a file", false;
        // `w[1]` always has at least one character, because words() yields no empty words.
        std::string path = w[1][0] == '/' ? w[1] : base_dir + "/" + w[1];
        Table table;
        std::vector<std::string> filters;
        // A cols= word may stand anywhere after FILE, and a later one replaces an earlier one.
        // Every other word is kept as a filter and is only checked once rows are read.
        for (size_t k = 2; k < w.size(); ++k) {
            if (w[k].rfind("cols=", 0) == 0)
                table.names = split(w[k].substr(5), ',');
            else
                filters.push_back(w[k]);
        }
        if (!read_table(path, table, err))
            return err = "line " + std::to_string(no) + ": " + err, false;
        size_t end = i + 1;
        // The block ends at the first line whose only word is "@end", so "@end x" is template
        // text. A nested @rows is an error.
        while (end < lines.size() && words(lines[end]) != std::vector<std::string>{"@end"}) {
            std::vector<std::string> inner = words(lines[end]);
            if (!inner.empty() && inner[0] == "@rows")
                return err = "line " + std::to_string(end + 1) + ": @rows inside @rows", false;
            ++end;
        }
        if (end == lines.size())
            return err = "line " + std::to_string(no) + ": @rows without @end", false;
        for (size_t r = 0; r < table.rows.size(); ++r) {
            Row row{&table, &table.rows[r]};
            bool take = true;
            for (const std::string& f : filters) {
                bool ok = true;
                if (!passes(row, f, ok, err))
                    return err = "line " + std::to_string(no) + ": " + err, false;
                take = take && ok;
            }
            if (!take)
                continue;
            // Template lines are read from `lines` afresh for each row. The outer loop never
            // reaches them, so their CR is stripped here.
            for (size_t t = i + 1; t < end; ++t) {
                std::string tl = lines[t];
                if (!tl.empty() && tl.back() == '\r')
                    tl.pop_back();
                std::string filled;
                if (!fill(tl, row, filled, err))
                    return err = "line " + std::to_string(t + 1) + ": " + err, false;
                out.push_back({filled, unsigned(t + 1), true});
            }
        }
        // `i` jumps to the @end line, and the loop's ++i moves past it.
        i = end;
    }
    return true;
}

bool dictasm_to_codepage(unsigned cp, const std::string& text, std::string& out)
{
    std::u16string wide = plat::utf8_to_utf16(text);
    // A U+FFFD after decoding means the UTF-8 was malformed, or held that character itself; either
    // case fails.
    if (wide.find(u'\uFFFD') != std::u16string::npos)
        return false;
    // The best fit runs before conversion, so a letter the page lacks is replaced before
    // from_utf16 would fall back to the page's default character.
    plat::apply_best_fit(cp, wide); // letters the page lacks, as its writers type them
    bool used_default = false;
    if (!plat::from_utf16(cp, wide, out, nullptr, &used_default))
        return false;
    return !used_default;
}
