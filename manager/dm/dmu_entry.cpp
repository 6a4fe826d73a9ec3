/*
 * Holds the dictionary entry tree: markers, atoms, bracketed groups, named features and keyed
 * records. It prints the tree as text, and Parser reads that text back into the same shapes. Print
 * and Parser follow the same rules on brackets, labels, commas and key quoting, so a printed
 * record reads back as the same tree. WalkPath follows space-separated steps through groups,
 * features and record bodies, and can create missing groups and features on the way. The
 * record-list helpers pick a transfer record and a word record out of what the reader produced,
 * and NormalizeNullNoun rewrites one marker in place.
 */
#include "manager/dm/dmu_entry.h"

#include <cctype>
#include <cstring>

namespace vyr::dm
{

namespace
{

void Indent(DmuPrintContext& ctx)
{
    // Two spaces per level; a negative depth indents nothing.
    ctx.out->append(size_t(ctx.depth > 0 ? ctx.depth : 0) * 2, ' ');
}

bool IsBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsWordChar(unsigned char c)
{
    // A backtick is a word character here, although SkipBlanks treats one found between tokens as
    // a comment running to the end of the line.
    return (c < 0x80 && std::isalnum(c)) || c == '\'' || c == '-' || c == '_' || c == '`';
}

} // namespace

// ---- nodes ----

std::string DmuNode::NextFreeLabel()
{
    // Counts up from "0" and returns the first label FindGroupByLabel does not find; with children
    // labelled "0" and "2" the result is "1".
    for (int n = 0;; ++n) {
        std::string t = std::to_string(n);
        if (!FindGroupByLabel(t, nullptr))
            return t;
    }
}

int DmuNode::Add(DmuNodePtr)
{
    // A node that cannot hold children refuses with 1; WalkPath returns null when an Add it needs
    // is refused.
    return 1;
}

bool IsGroup(const DmuNode* node, char bracket)
{
    // A bracket of 0 matches a group of any bracket.
    return node && node->kind == kDmuGroup &&
           (bracket == 0 || static_cast<const DmuGroup*>(node)->bracket == bracket);
}

DmuGroup* AsGroup(DmuNode* node, char bracket)
{
    return IsGroup(node, bracket) ? static_cast<DmuGroup*>(node) : nullptr;
}

void DmuMarker::Print(DmuPrintContext& ctx)
{
    Indent(ctx);
    *ctx.out += "\\ ";
    *ctx.out += name;
    *ctx.out += '\n';
}

DmuNodePtr DmuMarker::Clone() const
{
    return std::make_unique<DmuMarker>(name);
}

void DmuAtom::Print(DmuPrintContext& ctx)
{
    // A quoted text ending in a high byte gets the prefix for good, as the tool expects.
    if (quote != ' ' && prefix == ' ' && !text.empty() && static_cast<unsigned char>(text.back()) >= 0x80)
        prefix = '\'';
    // An empty atom prints nothing at all, not even its prefix or quotes.
    if (text.empty())
        return;
    *ctx.out += prefix;
    *ctx.out += quote;
    *ctx.out += text;
    *ctx.out += quote;
}

DmuNodePtr DmuAtom::Clone() const
{
    return std::make_unique<DmuAtom>(text, quote, prefix);
}

void DmuGroup::Print(DmuPrintContext& ctx)
{
    bool inl = IsInline();
    if (!inl)
        Indent(ctx);
    // A label shown this way is what Parser reads as "word = group".
    if (showLabel && label) {
        label->Print(ctx);
        *ctx.out += " = ";
    }
    if (inl) {
        *ctx.out += ' ';
        *ctx.out += bracket;
        *ctx.out += ' ';
    } else {
        *ctx.out += bracket;
        *ctx.out += '\n';
    }
    ++ctx.depth;
    bool first = true;
    for (auto& child : children) {
        // An empty atom prints nothing; a separator for it would read back as no item at all.
        if (child->kind == kDmuAtom && !child->IsNonEmpty())
            continue;
        // In '#', '$' and '%' groups every item is separated by a comma. In '{' only a child group
        // without a shown label is, because a labelled one is introduced by its "label =" instead.
        bool comma =
            bracket == '#' || bracket == '$' || bracket == '%' ||
            (bracket == '{' && child->kind == kDmuGroup && !static_cast<DmuGroup&>(*child).showLabel);
        if (!first && comma)
            *ctx.out += " , ";
        first = false;
        child->Print(ctx);
    }
    --ctx.depth;
    if (inl) {
        *ctx.out += ' ';
        *ctx.out += bracket;
        *ctx.out += '\n';
    } else {
        *ctx.out += '\n';
        Indent(ctx);
        *ctx.out += bracket == '[' ? ']' : bracket == '{' ? '}' : bracket;
        *ctx.out += '\n';
    }
}

DmuNodePtr DmuGroup::Clone() const
{
    auto g = std::make_unique<DmuGroup>(bracket);
    if (label)
        g->label.reset(static_cast<DmuAtom*>(label->Clone().release()));
    g->showLabel = showLabel;
    for (auto& child : children)
        g->Add(child->Clone());
    return g;
}

DmuNode* DmuGroup::FindMarker(std::string_view name, DmuNodeIterator* it)
{
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i]->kind == kDmuMarker && static_cast<DmuMarker&>(*children[i]).name == name) {
            // The iterator records this group's child list and the index, so Remove accepts it
            // only on the same group.
            if (it)
                *it = {&children, i};
            return children[i].get();
        }
    return nullptr;
}

void DmuGroup::AddMarker(std::string_view name)
{
    // The marker goes first among the children, which shifts the index of every earlier iterator
    // into this group.
    children.insert(children.begin(), std::make_unique<DmuMarker>(std::string(name)));
}

DmuNode* DmuGroup::FindFeature(std::string_view name, DmuNodeIterator* it)
{
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i]->kind == kDmuFeature && static_cast<DmuFeature&>(*children[i]).name == name) {
            if (it)
                *it = {&children, i};
            return children[i].get();
        }
    return nullptr;
}

DmuNode* DmuGroup::FindGroupByLabelAtom(const DmuNode* atom, DmuNodeIterator* it)
{
    if (!atom || atom->kind != kDmuAtom)
        return nullptr;
    return FindGroupByLabel(static_cast<const DmuAtom*>(atom)->text, it);
}

DmuNode* DmuGroup::FindGroupByLabel(std::string_view text, DmuNodeIterator* it)
{
    for (size_t i = 0; i < children.size(); ++i) {
        auto* g = AsGroup(children[i].get());
        if (g && g->label && g->label->text == text) {
            if (it)
                *it = {&children, i};
            return g;
        }
    }
    return nullptr;
}

DmuNode* DmuGroup::FindChild(const DmuNode* child, DmuNodeIterator* it)
{
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i].get() == child) {
            if (it)
                *it = {&children, i};
            return children[i].get();
        }
    return nullptr;
}

void DmuGroup::SetLabel(std::string_view text)
{
    if (label)
        label->text = std::string(text);
    else
        label = std::make_unique<DmuAtom>(std::string(text));
}

int DmuGroup::Add(DmuNodePtr child)
{
    if (!child)
        return 1;
    children.push_back(std::move(child));
    return 0;
}

DmuNodePtr DmuGroup::Remove(const DmuNodeIterator& it)
{
    // An iterator from another group's list, or one past the end, removes nothing and returns
    // null.
    if (it.list != &children || it.pos >= children.size())
        return nullptr;
    DmuNodePtr out = std::move(children[it.pos]);
    children.erase(children.begin() + long(it.pos));
    return out;
}

namespace
{

// Whether a feature's value prints anything: a group counts only with a child that prints, so a
// feature over features that all print nothing drops out as a whole and reads back the same.
bool ValuePrints(const DmuNode* value)
{
    if (!value || !value->IsNonEmpty())
        return false;
    if (value->kind != kDmuGroup)
        return true;
    for (auto& c : static_cast<const DmuGroup*>(value)->children) {
        // A nested feature counts only if its own value prints; other children count when they are
        // non-empty.
        if (c->kind == kDmuFeature ? ValuePrints(static_cast<const DmuFeature&>(*c).value.get())
                                   : c->IsNonEmpty())
            return true;
    }
    return false;
}

} // namespace

void DmuFeature::Print(DmuPrintContext& ctx)
{
    // Nothing is printed, not even the name, when the value would print nothing, so the feature
    // does not read back with a missing value.
    if (!ValuePrints(value.get()))
        return;
    Indent(ctx);
    *ctx.out += ' ';
    *ctx.out += name;
    *ctx.out += ' ';
    ++ctx.depth;
    // An inline value stays on the feature's line; any other value starts on a new line, one level
    // deeper.
    if (!value->IsInline())
        *ctx.out += '\n';
    value->Print(ctx);
    *ctx.out += '\n';
    --ctx.depth;
}

DmuNodePtr DmuFeature::Clone() const
{
    auto f = std::make_unique<DmuFeature>(name);
    if (value)
        f->value = value->Clone();
    return f;
}

DmuNode* DmuFeature::FindFeature(std::string_view n, DmuNodeIterator* it)
{
    return value ? value->FindFeature(n, it) : nullptr;
}

int DmuFeature::Add(DmuNodePtr child)
{
    // A feature holds one value, so Add replaces any earlier one. MakePath relies on this when it
    // hangs a new group under a feature.
    value = std::move(child);
    return 0;
}

void DmuRecord::Print(DmuPrintContext& ctx)
{
    Indent(ctx);
    *ctx.out += language;
    *ctx.out += type;
    *ctx.out += '_';
    // Quoted whenever a bare key would end early; the tool's own keys only ever need it for a blank.
    if (key.find_first_of(" \t\n\v\f\r:`") != std::string::npos)
        *ctx.out += '"' + key + '"';
    else
        *ctx.out += key;
    *ctx.out += " ::";
    ++ctx.depth;
    if (body)
        body->Print(ctx);
    --ctx.depth;
}

std::unique_ptr<DmuRecord> DmuRecord::CloneRecord() const
{
    auto r = std::make_unique<DmuRecord>(language, type, key);
    // A word record under a key of several words is an idiom.
    if (type == 'W' && key.find(' ') != std::string::npos)
        r->type = 'I';
    if (body)
        r->body = body->Clone();
    return r;
}

DmuNodePtr DmuRecord::Clone() const
{
    return CloneRecord();
}

std::string PrintNode(DmuNode& node, int depth)
{
    std::string out;
    DmuPrintContext ctx{depth, &out};
    node.Print(ctx);
    return out;
}

std::string PrintRecords(const DmuRecordList& list)
{
    std::string out;
    DmuPrintContext ctx{0, &out};
    for (auto& r : list) {
        r->Print(ctx);
        // Each record is followed by a blank line.
        out += '\n';
    }
    return out;
}

// ---- reader ----

namespace
{

class Parser
{
  public:
    explicit Parser(std::string_view t) : text_(t) {}

    bool AtEnd() const { return pos_ >= text_.size(); }
    int Peek(size_t ahead = 0) const
    {
        return pos_ + ahead < text_.size() ? static_cast<unsigned char>(text_[pos_ + ahead]) : -1;
    }
    size_t pos_ = 0;
    std::string error;
    size_t errorAt = 0;

    bool Fail(const char* what)
    {
        // Only the first failure is kept, with its position, so outer callers that fail as well do
        // not overwrite the real cause.
        if (error.empty()) {
            error = what;
            errorAt = pos_;
        }
        return false;
    }

    void SkipBlanks()
    {
        while (!AtEnd()) {
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (IsBlank(c))
                ++pos_;
            else if (c == '`') {
                // A backtick between tokens starts a comment up to and including the next line
                // feed, or up to the end of the text.
                size_t nl = text_.find('\n', pos_);
                pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
            } else
                break;
        }
    }

    // One or more word characters; the character that ends the word is consumed too.
    bool Word(std::string& out)
    {
        size_t start = pos_;
        while (!AtEnd() && IsWordChar(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
        if (pos_ == start)
            return Fail("a word was expected");
        // Because the ending character is consumed, a word must be followed by at least one
        // character; "N ]" reads "N" and also consumes the blank.
        if (AtEnd())
            return Fail("the text ends inside a word");
        out.assign(text_.substr(start, pos_ - start));
        ++pos_;
        return true;
    }

    DmuNodePtr Quoted()
    {
        char prefix = ' ';
        if (Peek() == '\'') {
            prefix = '\'';
            ++pos_;
        }
        // The caller has already checked that a '"' sits here. With no closing quote, the atom
        // takes the rest of the text.
        ++pos_; // the opening quote
        size_t close = text_.find('"', pos_);
        std::string t(
            text_.substr(pos_, close == std::string_view::npos ? std::string_view::npos : close - pos_));
        pos_ = close == std::string_view::npos ? text_.size() : close + 1;
        return std::make_unique<DmuAtom>(std::move(t), '"', prefix);
    }

    DmuNodePtr Value(int depth)
    {
        SkipBlanks();
        size_t start = pos_;
        int c = Peek();
        if (c == '"' || (c == '\'' && Peek(1) == '"'))
            return Quoted();
        if (c >= 0 && IsWordChar(static_cast<unsigned char>(c))) {
            std::string w;
            if (!Word(w)) {
                // On failure the position goes back to where the value started, so the recorded
                // error, not the position, tells where parsing stopped.
                pos_ = start;
                return nullptr;
            }
            size_t after = pos_;
            SkipBlanks();
            // "word = group" gives the group that word as its label; without the '=' the word is a
            // plain atom, and reading resumes right after it.
            if (Peek() == '=') {
                ++pos_;
                SkipBlanks();
                auto g = Group(depth);
                if (!g) {
                    pos_ = start;
                    return nullptr;
                }
                g->label = std::make_unique<DmuAtom>(std::move(w));
                return g;
            }
            pos_ = after;
            return std::make_unique<DmuAtom>(std::move(w));
        }
        auto g = Group(depth);
        if (!g) {
            pos_ = start;
            return nullptr;
        }
        return g;
    }

    std::unique_ptr<DmuGroup> Group(int depth)
    {
        int open = Peek();
        if (open != '{' && open != '[' && open != '#' && open != '$' && open != '%') {
            Fail("a value was expected");
            return nullptr;
        }
        // Depth counts nested values, so deeply nested input fails here rather than recursing
        // without limit.
        if (depth >= DmuEntryReader::kMaxDepth) {
            Fail("groups are nested too deeply");
            return nullptr;
        }
        ++pos_;
        auto g = std::make_unique<DmuGroup>(char(open));
        if (open == '[')
            return Sense(std::move(g), depth) ? std::move(g) : nullptr;
        int close = open == '{' ? '}' : open;
        for (;;) {
            SkipBlanks();
            if (AtEnd()) {
                Fail("the text ends inside a group");
                return nullptr;
            }
            if (Peek() == close) {
                ++pos_;
                return g;
            }
            // Commas are skipped wherever they appear, so several in a row, or one before the
            // closing bracket, add nothing.
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            auto v = Value(depth + 1);
            if (!v)
                return nullptr;
            if (auto* cg = AsGroup(v.get()); cg && !cg->label)
                cg->label = std::make_unique<DmuAtom>(int(g->children.size()));
            g->Add(std::move(v));
        }
    }

    bool Sense(DmuGroup* g, int depth)
    {
        int features = 0;
        for (;;) {
            SkipBlanks();
            if (AtEnd())
                return Fail("the text ends inside a group");
            if (Peek() == ']') {
                ++pos_;
                return true;
            }
            // A backslash introduces a marker name; blanks between the backslash and the name are
            // skipped.
            if (Peek() == '\\') {
                ++pos_;
                while (Peek() == ' ' || Peek() == '\t')
                    ++pos_;
                std::string name;
                if (!Word(name))
                    return false;
                g->Add(std::make_unique<DmuMarker>(std::move(name)));
                continue;
            }
            std::string name;
            if (!Word(name))
                return false;
            auto v = Value(depth + 1);
            if (!v)
                return Fail("a feature has no value");
            // An unlabelled group value is labelled with the number of features read so far;
            // markers are not counted.
            if (auto* vg = AsGroup(v.get()); vg && !vg->label)
                vg->label = std::make_unique<DmuAtom>(features);
            auto f = std::make_unique<DmuFeature>(std::move(name));
            f->value = std::move(v);
            g->Add(std::move(f));
            ++features;
        }
    }
    bool Sense(const std::unique_ptr<DmuGroup>& g, int depth) { return Sense(g.get(), depth); }

    DmuRecordPtr Record()
    {
        int lang = Peek();
        int type = Peek(1);
        // The record start is a lowercase language letter, then 'W', 'I' or a lowercase type
        // letter, then '_', for example "xW_".
        if (lang < 0 || !std::islower(lang) || type < 0 ||
            !(type == 'W' || type == 'I' || std::islower(type)) || Peek(2) != '_') {
            Fail("a record must start with a language letter, a type letter and '_'");
            return nullptr;
        }
        pos_ += 3;
        auto r = std::make_unique<DmuRecord>(char(lang), char(type), std::string());
        if (Peek() == '"' || (Peek() == '\'' && Peek(1) == '"')) {
            auto a = Quoted();
            r->key = static_cast<DmuAtom&>(*a).text;
        } else {
            size_t start = pos_;
            // A bare key ends at ':', a blank or a backtick, the same characters that make
            // DmuRecord::Print quote a key.
            while (!AtEnd() && Peek() != ':' && !IsBlank(static_cast<unsigned char>(text_[pos_])) &&
                   Peek() != '`')
                ++pos_;
            r->key.assign(text_.substr(start, pos_ - start));
        }
        if (r->key.empty()) {
            Fail("the record has no key");
            return nullptr;
        }
        SkipBlanks();
        // One or two colons may separate key and body; "::" is what Print writes.
        if (Peek() == ':') {
            ++pos_;
            if (Peek() == ':')
                ++pos_;
        }
        r->body = Value(0);
        if (!r->body) {
            Fail("the record has no body");
            return nullptr;
        }
        // A body that is a single sense is wrapped in a '{' group and labelled 0, so later code
        // always finds senses inside a '{' body.
        if (auto* g = AsGroup(r->body.get(), '[')) {
            if (!g->label)
                g->label = std::make_unique<DmuAtom>(0);
            auto wrap = std::make_unique<DmuGroup>('{');
            wrap->Add(std::move(r->body));
            r->body = std::move(wrap);
        }
        // Every sense directly in the body gets showLabel, so Print writes it as "label = ["
        // without a comma.
        if (auto* g = AsGroup(r->body.get()))
            for (auto& child : g->children)
                if (auto* s = AsGroup(child.get(), '['))
                    s->showLabel = 1;
        return r;
    }

    std::string_view text_;
};

} // namespace

int DmuEntryReader::ReadText(std::string_view text)
{
    error_.clear();
    errorOffset_ = 0;
    Parser p(text);
    for (;;) {
        p.SkipBlanks();
        if (p.AtEnd())
            return 0;
        // Records are appended to list_, which is not cleared here, so records read before an
        // error stay in the list.
        auto r = p.Record();
        if (!r) {
            errorOffset_ = p.errorAt;
            size_t line = 1, col = 1;
            for (size_t i = 0; i < errorOffset_ && i < text.size(); ++i) {
                if (text[i] == '\n') {
                    ++line;
                    col = 1;
                } else
                    ++col;
            }
            error_ = "line " + std::to_string(line) + ", column " + std::to_string(col) + ": " + p.error;
            return 1;
        }
        list_.push_back(std::move(r));
    }
}

int DmuEntryReader::ReadRecords(FILE* stream)
{
    std::string text;
    char buf[8192];
    size_t n;
    while (stream && (n = std::fread(buf, 1, sizeof buf, stream)) > 0) {
        text.append(buf, n);
        // The size is checked after each append, so reading stops at the first chunk that takes
        // the text past kMaxInput.
        if (text.size() > kMaxInput) {
            error_ = "the entry text is too large";
            return 1;
        }
    }
    // A null stream is reported as unreadable, as is a read error partway through.
    if (!stream || std::ferror(stream)) {
        error_ = "the entry text cannot be read";
        return 1;
    }
    return ReadText(text);
}

// ---- paths ----

namespace
{

DmuNode* FindChildGroup(DmuNode* node, char bracket)
{
    // On a group this returns the first child group with that bracket and does not look further
    // down.
    if (auto* g = AsGroup(node)) {
        for (auto& c : g->children)
            if (IsGroup(c.get(), bracket))
                return c.get();
        return nullptr;
    }
    if (node->kind == kDmuFeature) {
        auto* v = static_cast<DmuFeature*>(node)->value.get();
        return IsGroup(v, bracket) ? v : nullptr;
    }
    if (node->kind == kDmuRecord) {
        auto* b = static_cast<DmuRecord*>(node)->body.get();
        return IsGroup(b, bracket) ? b : nullptr;
    }
    return nullptr;
}

bool IsBracket(char c)
{
    return c == '#' || c == '$' || c == '%' || c == '[' || c == '{';
}

DmuNode* WalkPath(DmuNode* node, std::string_view path, bool make)
{
    size_t i = 0;
    while (node) {
        while (i < path.size() && path[i] == ' ')
            ++i;
        if (i >= path.size())
            break;
        size_t end = path.find(' ', i);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view step = path.substr(i, end - i);
        i = end;
        // A bracket step moves to a child group with that bracket; with make set, a missing one is
        // created and added to the current node.
        if (IsBracket(step[0])) {
            DmuNode* next = FindChildGroup(node, step[0]);
            if (!next && make) {
                auto g = std::make_unique<DmuGroup>(step[0]);
                next = g.get();
                if (node->Add(std::move(g)) != 0)
                    return nullptr;
            }
            node = next;
        } else if (step[0] == '&' && !make) {
            if (step.size() >= 2 && step[1] == 'a') {
                char t = step.size() >= 3 ? step[2] : 0;
                if (IsBracket(t)) {
                    if (!IsGroup(node, t))
                        return nullptr;
                } else if (t == 'i') {
                    if (auto* g = AsGroup(node, '{')) {
                        if (g->children.empty() || g->children[0]->kind != kDmuAtom)
                            return nullptr;
                        node = g->children[0].get();
                    } else if (node->kind != kDmuAtom)
                        return nullptr;
                } else if (t == 'l') {
                    if (!IsGroup(node, 0))
                        return nullptr;
                } else if (t == 's') {
                    if (node->kind != kDmuFeature)
                        return nullptr;
                }
            } else if (step == "&v") {
                if (node->kind != kDmuFeature)
                    return nullptr;
                node = static_cast<DmuFeature*>(node)->value.get();
            } else if (step == "&w") {
                if (node->kind != kDmuRecord)
                    return nullptr;
                node = static_cast<DmuRecord*>(node)->body.get();
            }
        } else {
            // Any other step is a feature name. For " WORT { " made on a sense, a WORT feature is
            // added to the sense, and then a '{' group is set as that feature's value.
            DmuNode* next = node->FindFeature(step, nullptr);
            if (!next && make) {
                auto f = std::make_unique<DmuFeature>(std::string(step));
                next = f.get();
                if (node->Add(std::move(f)) != 0)
                    return nullptr;
            }
            node = next;
        }
    }
    // Null when a step is not found and make is false, or when a needed Add is refused.
    return node;
}

} // namespace

DmuNode* FindPath(DmuNode* node, std::string_view path)
{
    return node ? WalkPath(node, path, false) : nullptr;
}

DmuNode* MakePath(DmuNode* node, std::string_view path)
{
    return node ? WalkPath(node, path, true) : nullptr;
}

DmuGroup* GetWordGroup(DmuNode* sense, bool create)
{
    DmuNode* n = create ? MakePath(sense, " WORT { ") : FindPath(sense, " WORT { ");
    return AsGroup(n);
}

// ---- record lists ----

void SplitRecords(DmuRecordList list, DmuRecordPtr* transfer, DmuRecordPtr* word)
{
    if (transfer)
        transfer->reset();
    if (word)
        word->reset();
    // The list is read in pairs. For [transfer, W], the lowercase-typed first record becomes the
    // transfer and the 'W' becomes the word. A lone last 'W' becomes the word on its own.
    for (size_t i = 0; i < list.size(); i += 2) {
        DmuRecordPtr& a = list[i];
        DmuRecordPtr* b = i + 1 < list.size() ? &list[i + 1] : nullptr;
        DmuRecordPtr* found = nullptr;
        bool gaveTransfer = false;
        if (!b && a && a->type == 'W')
            found = &a;
        else {
            if (a && std::islower(static_cast<unsigned char>(a->type))) {
                gaveTransfer = true;
                if (transfer)
                    *transfer = std::move(a);
            }
            if (b && *b && (*b)->type == 'W')
                found = b;
        }
        if (found) {
            if (word)
                *word = std::move(*found);
            // The first pair that yields a word, or failing that a transfer, ends the search, so
            // later pairs are never looked at.
            return;
        }
        if (gaveTransfer)
            return;
    }
}

void TakeTargetRecord(DmuRecordList list, DmuRecordPtr* word)
{
    if (word)
        word->reset();
    // The first 'W' or 'I' record is taken; the rest of the list is dropped with the by-value
    // argument.
    for (auto& r : list)
        if (r && (r->type == 'W' || r->type == 'I')) {
            if (word)
                *word = std::move(r);
            return;
        }
}

void NormalizeNullNoun(DmuNode* record)
{
    if (!record || record->kind != kDmuRecord)
        return;
    auto treat = [](DmuNode* sense) {
        DmuNodeIterator it;
        if (!sense->FindMarker("STD-N-NULL", &it))
            return;
        // The old marker is removed through the iterator FindMarker returned, before AddMarker
        // shifts positions.
        sense->Remove(it);
        sense->AddMarker("STD-N");
        // AddMarker inserts at the front, so the sense ends up starting with STD-INFL-NONE
        // followed by STD-N.
        sense->AddMarker("STD-INFL-NONE");
    };
    DmuNode* body = static_cast<DmuRecord*>(record)->body.get();
    if (auto* g = AsGroup(body, '{')) {
        for (auto& c : g->children)
            treat(c.get());
    } else if (body && body->kind == kDmuFeature)
        treat(body);
}

} // namespace vyr::dm
