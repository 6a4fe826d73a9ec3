/*
 * Escapes and unescapes XML and HTML character references in UTF-16 text, builds elements and
 * attributes, and pulls element values out by plain string search. XmlEscape, XmlEscapeNonAscii
 * and XmlUnescape can report to an OffsetMap each point where the output grows or shrinks against
 * the input, so input positions can be carried to the output; the map is optional and skipped when
 * null. Escaping writes a surrogate pair as one hexadecimal reference, which NumericAt, used by
 * XmlUnescape, reads back as a pair. Extraction matches only a bare "<name>" and its "</name>",
 * with no attributes and no regard for nesting.
 */
#include "server/support/xml.h"

#include "platform/hexdigit.h"
#include "server/support/charclass.h"
#include "server/support/entities.h"
#include "server/support/text.h"

namespace telvane
{
namespace
{

std::u16string Ascii(std::string_view s)
{
    return std::u16string(s.begin(), s.end());
}

std::u16string NumericReference(char16_t c)
{
    // Decimal form: unit 27 gives "&#27;".
    return u"&#" + Ascii(std::to_string(static_cast<unsigned>(c))) + u";";
}

// Control characters in the C library's sense below 256: 0-31, 127 and 128-159.
bool IsEscapedControl(char16_t c)
{
    bool control = c < 32 || (c >= 127 && c < 160);
    // Tab, line feed and carriage return stay as written.
    return control && c != 9 && c != 10 && c != 13;
}

void Shift(OffsetMap* map, size_t position, size_t added)
{
    // Records `added` extra output units at input position `position`; does nothing without a map.
    if (map)
        map->AddShift(static_cast<int32_t>(position), static_cast<int32_t>(added));
}

// The replacement of a unit from 128 up: its HTML entity when allowed and known, else a number.
std::u16string NonAsciiReference(char16_t c, bool useEntityNames, size_t& added)
{
    // `added` is how many more units the reference takes than the one unit it replaces: an entity
    // name of g units, its ';' included, gives g, and unit 233 as "&#233;" gives 5.
    if (useEntityNames) {
        if (const EntityEntry* e = HtmlEntities.FindByCode(c)) {
            added = e->Name.size();
            return u"&" + e->Name;
        }
    }
    std::u16string ref = NumericReference(c);
    added = ref.size() - 1;
    return ref;
}

// A surrogate pair as one hexadecimal reference, which the unescaper reads back (five hex digits at
// most, so planes up to 15); 0 when the units at i are no such pair.
size_t PairReference(std::u16string_view in, size_t i, std::u16string& out)
{
    if (i + 1 >= in.size() || in[i] < 0xD800 || in[i] > 0xDBFF || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF)
        return 0;
    // Example: units 0xD83D 0xDE00 give code point 0x1F600 and "&#x1F600;". Code points here start
    // at 0x10000, so the loop always writes five digits and every reference is nine units; those
    // above 0xFFFFF are not written this way.
    uint32_t cp = 0x10000 + ((in[i] - 0xD800u) << 10) + (in[i + 1] - 0xDC00u);
    if (cp > 0xFFFFF)
        return 0;
    static const char kHex[] = "0123456789ABCDEF";
    std::u16string ref = u"&#x";
    for (int shift = 16; shift >= 0; shift -= 4)
        ref += static_cast<char16_t>(kHex[(cp >> shift) & 15]);
    ref += u';';
    out += ref;
    return ref.size();
}

char16_t FoldAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

// Whether `entry` names the reference at the '&' at i. The name carries its ';'.
bool EntityAt(std::u16string_view in, size_t i, const EntityEntry& entry, bool caseBlind)
{
    // Example: with name "amp;" (g = 4) and "&amp;" at i, in[i+4] must be ';' and in[i+1..i+4]
    // must equal the name; text that ends before the ';' fails the first test.
    size_t g = entry.Name.size();
    if (i + g >= in.size() || in[i + g] != u';')
        return false;
    for (size_t k = 0; k < g; ++k) {
        char16_t a = in[i + 1 + k], b = entry.Name[k];
        if (caseBlind ? FoldAscii(a) != FoldAscii(b) : a != b)
            return false;
    }
    return true;
}

const EntityEntry* FindEntity(std::u16string_view in, size_t i, const EntityTable& table, bool caseBlind)
{
    // Entries are tried in table order and the first match wins.
    for (const EntityEntry& e : table.Entries())
        if (EntityAt(in, i, e, caseBlind))
            return &e;
    return nullptr;
}

// A numeric reference at the '&' at i: appends its character(s) and returns the position of its
// ';', or 0 when there is none. References must end with ';' and name a code point from 1 up;
// those above U+FFFF are written as a surrogate pair.
size_t NumericAt(std::u16string_view in, size_t i, std::u16string& out, OffsetMap* map)
{
    if (i + 1 >= in.size() || in[i + 1] != u'#')
        return 0;
    // Hex needs a lower-case 'x': "&#x41;" gives 'A', while "&#X41;" is no numeric reference here.
    bool hex = i + 2 < in.size() && in[i + 2] == u'x';
    size_t start = i + (hex ? 3 : 2), e = start;
    uint32_t value = 0;
    // Up to six digits are read and six fail the check below, so a longer run of digits is
    // rejected rather than read in part; decimal references thus reach at most 99999.
    while (e < in.size() && e - start < 6) {
        int d = hex ? plat::hex_digit(in[e]) : (in[e] >= u'0' && in[e] <= u'9' ? in[e] - u'0' : -1);
        if (d < 0)
            break;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        ++e;
    }
    size_t digits = e - start;
    if (digits < 1 || digits > 5 || value == 0 || value > 0x10FFFF)
        return 0;
    // Every failed path returns before anything is appended, and a found ';' always lies past i,
    // so 0 can mark failure.
    if (e >= in.size() || in[e] != u';')
        return 0;
    size_t units = 1;
    if (value <= 0xFFFF) {
        out += static_cast<char16_t>(value);
    } else {
        value -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (value >> 10));
        out += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
        units = 2;
    }
    // The reference runs from i to e inclusive and leaves `units` units behind.
    if (map)
        map->AddShift(static_cast<int32_t>(i), -static_cast<int32_t>(e + 1 - i - units));
    return e;
}

template <typename Str, typename View>
Str ExtractElement(View text, View name, int32_t& offset, bool minimumLength)
{
    using Ch = typename View::value_type;
    // offset is the search start on entry; on return it is -1 when no opening tag was found or the
    // input was refused, else the position just past the opening tag, even when no closing tag
    // follows and the value is empty.
    if (offset < 0 || static_cast<size_t>(offset) > text.size()) {
        offset = -1;
        return {};
    }
    // The text must at least hold "<n></n>", 2n+5 units, and a name longer than kMaxXmlElementName
    // is refused.
    if (minimumLength && (name.size() > kMaxXmlElementName || text.size() < 2 * name.size() + 5)) {
        offset = -1;
        return {};
    }
    Str open, close;
    open += Ch('<');
    open += name;
    open += Ch('>');
    close += Ch('<');
    close += Ch('/');
    close += name;
    close += Ch('>');
    // Example: in "<id>7</id><id>8</id>" from 0 the value is "7" and offset becomes 4; the next
    // call finds the second tag, gives "8" with offset 14, and a third sets -1.
    size_t p = text.find(open, static_cast<size_t>(offset));
    if (p == View::npos) {
        offset = -1;
        return {};
    }
    size_t begin = p + name.size() + 2;
    offset = static_cast<int32_t>(begin);
    size_t q = text.find(close, begin);
    if (q == View::npos)
        return {};
    return Str(text.substr(begin, q - begin));
}

template <typename Str, typename View, typename Extract>
std::vector<Str> ExtractAll(View text, View name, Extract extract)
{
    std::vector<Str> list;
    // One slot per ten units of text, at least ten.
    list.reserve(text.size() / 10 > 10 ? text.size() / 10 : 10);
    int32_t offset = 0;
    // Each found opening tag moves offset strictly forward, so the loop ends once no tag is left;
    // empty values, from "<id></id>" or from an element with no closing tag, stay out of the list.
    while (offset != -1) {
        Str s = extract(text, name, offset);
        if (!s.empty())
            list.push_back(std::move(s));
    }
    return list;
}

} // namespace

std::u16string XmlEscape(std::u16string_view input, bool escapeNonAscii, OffsetMap* map, bool useEntityNames)
{
    std::u16string out;
    out.reserve(input.size() * 2);
    // Units that need no change are copied in runs starting at runStart.
    size_t runStart = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        char16_t c = input[i];
        bool nonAscii = escapeNonAscii && c >= 128;
        // Units 128-159 count as controls, so they are escaped even when escapeNonAscii is false.
        if (!(nonAscii || c == u'&' || c == u'<' || c == u'>' || IsEscapedControl(c)))
            continue;
        out.append(input.substr(runStart, i - runStart));
        runStart = i + 1;
        size_t added = 0;
        // A pair becomes one nine-unit reference for two units, so 7 units are recorded as added,
        // and i skips the low surrogate; a lone surrogate falls through to NonAsciiReference.
        if (nonAscii && PairReference(input, i, out) != 0) {
            Shift(map, i, out.size() - out.rfind(u'&') - 2);
            runStart = ++i + 1;
            continue;
        }
        if (nonAscii) {
            out += NonAsciiReference(c, useEntityNames, added);
        } else if (c == u'&') {
            // "&amp;" is five units for one, so 4 are added; "&lt;" and "&gt;" add 3.
            out += u"&amp;", added = 4;
        } else if (c == u'<') {
            out += u"&lt;", added = 3;
        } else if (c == u'>') {
            out += u"&gt;", added = 3;
        } else {
            std::u16string ref = NumericReference(c);
            out += ref, added = ref.size() - 1;
        }
        Shift(map, i, added);
    }
    out.append(input.substr(runStart));
    return out;
}

// Unlike XmlEscape, leaves '&', '<' and '>' alone, so existing markup and references pass through;
// only units from 128 up and control characters are replaced.
std::u16string XmlEscapeNonAscii(std::u16string_view input, OffsetMap* map, bool useEntityNames)
{
    std::u16string out;
    out.reserve(input.size() * 2);
    for (size_t i = 0; i < input.size(); ++i) {
        char16_t c = input[i];
        size_t added = 0;
        if (size_t length = c >= 128 ? PairReference(input, i, out) : 0) {
            Shift(map, i, length - 2);
            ++i;
            continue;
        }
        if (c >= 128) {
            out += NonAsciiReference(c, useEntityNames, added);
        } else if (IsEscapedControl(c)) {
            std::u16string ref = NumericReference(c);
            out += ref, added = ref.size() - 1;
        } else {
            out += c;
            continue;
        }
        Shift(map, i, added);
    }
    return out;
}

std::u16string XmlUnescape(std::u16string_view input, OffsetMap* map)
{
    std::u16string out;
    if (input.empty())
        return out;
    out.reserve(input.size());
    size_t i = 0;
    while (i < input.size()) {
        size_t amp = input.find(u'&', i);
        if (amp == std::u16string_view::npos) {
            out.append(input.substr(i));
            break;
        }
        out.append(input.substr(i, amp - i));
        i = amp;
        // XML entities are matched ignoring ASCII case first, then numeric references, then HTML
        // entities with exact case before case-blind, so a name whose case matters finds its own
        // entry first.
        const EntityEntry* e = FindEntity(input, i, XmlEntities, true);
        if (e == nullptr) {
            if (size_t semicolon = NumericAt(input, i, out, map)) {
                i = semicolon + 1;
                continue;
            }
            e = FindEntity(input, i, HtmlEntities, false);
            if (e == nullptr)
                e = FindEntity(input, i, HtmlEntities, true);
        }
        // An '&' that starts no known reference is copied, and the scan resumes right after it.
        if (e == nullptr) {
            out += u'&';
            ++i;
            continue;
        }
        size_t g = e->Name.size();
        out += e->Code;
        // Named references record a shift of -g at their ';', while NumericAt records its shift at
        // the '&'.
        if (map)
            map->AddShift(static_cast<int32_t>(i + g), -static_cast<int32_t>(g));
        i += g + 1;
    }
    return out;
}

// prefix is taken by value so the ':' is added to this copy only. Neither name nor value is
// escaped, and the element is followed by a line feed, as in <p:name>v</p:name>.
std::u16string MakeXmlElement(std::u16string_view name, std::u16string_view value, std::u16string prefix)
{
    std::u16string out;
    if (prefix.empty()) {
        out.reserve(2 * name.size() + value.size() + 6);
    } else {
        out.reserve(value.size() + 2 * name.size() + 2 * prefix.size() + 10);
        prefix += u':';
    }
    out += u'<';
    out += prefix;
    out += name;
    out += u'>';
    out += value;
    out += u"</";
    out += prefix;
    out += name;
    out += u">\n";
    return out;
}

std::string MakeXmlElementAnsi(std::string_view name, std::string_view value, std::string_view prefix)
{
    // Widens all three parts with AnsiToWide, builds the wide element and narrows it back with
    // WideToAnsi.
    return WideToAnsi(MakeXmlElement(AnsiToWide(name), AnsiToWide(value), AnsiToWide(prefix)));
}

std::u16string MakeXmlBoolElement(std::u16string_view name, bool flag, std::u16string_view prefix)
{
    return MakeXmlElement(name, flag ? u"1" : u"0", std::u16string(prefix));
}

// A space always follows the name, so empty attributes give "<Body >".
std::u16string MakeXmlElementWithAttributes(std::u16string_view name, std::u16string_view attributes,
                                            std::u16string_view value, std::u16string_view prefix)
{
    std::u16string qualified;
    if (!prefix.empty()) {
        qualified += prefix;
        qualified += u':';
    }
    qualified += name;
    std::u16string out;
    out.reserve(value.size() + 2 * name.size() + 2 * prefix.size() + 10);
    out += u'<';
    out += qualified;
    out += u' ';
    out += attributes;
    out += u'>';
    out += value;
    out += u"</";
    out += qualified;
    out += u">\n";
    return out;
}

// Attributes come out in the map's key order. Example: name "a b" with value x"y gives
// a-b="x&quot;y". Values are escaped with entity names, while units from 160 up are left as they
// are.
std::u16string MakeXmlAttributes(const std::map<std::u16string, std::u16string>& attributes)
{
    std::u16string out;
    out.reserve(100);
    bool first = true;
    for (const auto& [name, value] : attributes) {
        if (!first)
            out += u' ';
        first = false;
        out += MakeXmlName(name);
        out += u"=\"";
        for (char16_t c : XmlEscape(value, false, nullptr, true)) {
            if (c == u'"')
                out += u"&quot;";
            else
                out += c;
        }
        out += u'"';
    }
    return out;
}

// A leading '/' is kept and the name starts after it; its first character must be a letter, else
// it becomes 'X', and later ones letters or digits, else '-'. Example: "1st name" gives
// "Xst-name".
std::u16string MakeXmlName(std::u16string_view text)
{
    std::u16string out(text);
    size_t first = (!out.empty() && out[0] == u'/') ? 1 : 0;
    for (size_t i = first; i < out.size(); ++i) {
        if (i == first) {
            if (!IsUnicodeAlpha(out[i]))
                out[i] = u'X';
        } else if (!IsUnicodeAlpha(out[i]) && !IsUnicodeDigit(out[i])) {
            out[i] = u'-';
        }
    }
    return out;
}

// Only the part after the first ':' is compared: "SOAP:Body" matches "Body", while an unprefixed
// name must match whole.
bool LocalNameEquals(std::u16string_view qualifiedName, std::u16string_view name)
{
    size_t colon = qualifiedName.find(u':');
    if (colon != std::u16string_view::npos)
        return qualifiedName.substr(colon + 1) == name;
    return qualifiedName == name;
}

std::u16string ExtractXmlElement(std::u16string_view text, std::u16string_view name, int32_t& offset)
{
    // The wide form applies the length checks of ExtractElement; the narrow form below skips them.
    return ExtractElement<std::u16string>(text, name, offset, true);
}

std::u16string GetXmlElement(std::u16string_view text, std::u16string_view name)
{
    // Searches from the start, so the value of the first element is returned, or an empty text
    // when none is found.
    int32_t offset = 0;
    return ExtractXmlElement(text, name, offset);
}

std::string ExtractXmlElementNarrow(std::string_view text, std::string_view name, int32_t& offset)
{
    return ExtractElement<std::string>(text, name, offset, false);
}

std::string GetXmlElementNarrow(std::string_view text, std::string_view name)
{
    int32_t offset = 0;
    return ExtractXmlElementNarrow(text, name, offset);
}

std::vector<std::u16string> ExtractAllXmlElements(std::u16string_view text, std::u16string_view name)
{
    return ExtractAll<std::u16string>(
        text, name,
        [](std::u16string_view t, std::u16string_view n, int32_t& o) { return ExtractXmlElement(t, n, o); });
}

std::vector<std::string> ExtractAllXmlElementsNarrow(std::string_view text, std::string_view name)
{
    return ExtractAll<std::string>(text, name, [](std::string_view t, std::string_view n, int32_t& o) {
        return ExtractXmlElementNarrow(t, n, o);
    });
}

} // namespace telvane
