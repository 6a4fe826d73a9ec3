// XML as plain string operations: escaping and unescaping, writing simple elements, and finding an
// element's text again by literal search. There is no parser and no tree.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace telvane
{

// Told once for every place where escaping or unescaping changed the text's length, in ascending
// order: escapers give (input position, characters added), the unescaper (position, -characters
// lost) with the position of a named reference's ';' or a numeric reference's '&'.
class OffsetMap
{
  public:
    virtual ~OffsetMap() = default;
    virtual void AddShift(int32_t position, int32_t delta) = 0;
};

// '&', '<', '>' and control characters other than TAB, LF, CR become references; with
// escapeNonAscii, so does every unit from 128 up (an entity name when useEntityNames and the HTML
// table has one; a surrogate pair as one hexadecimal reference such as "&#x1F600;"). Quotes are
// never escaped.
std::u16string XmlEscape(std::u16string_view input, bool escapeNonAscii, OffsetMap* map, bool useEntityNames);
// Only units from 128 up and control characters below 128; '&', '<', '>' are copied.
std::u16string XmlEscapeNonAscii(std::u16string_view input, OffsetMap* map, bool useEntityNames);
// XML entities (case-blind), numeric references of 1-5 digits ("&#x" lower-case only) that end
// with ';', then HTML entities (exact, then case-blind). Anything else stays as it is.
std::u16string XmlUnescape(std::u16string_view input, OffsetMap* map);

// "<[prefix:]name>value</[prefix:]name>\n"; the value is not escaped.
std::u16string MakeXmlElement(std::u16string_view name, std::u16string_view value, std::u16string prefix);
std::string MakeXmlElementAnsi(std::string_view name, std::string_view value, std::string_view prefix);
std::u16string MakeXmlBoolElement(std::u16string_view name, bool flag, std::u16string_view prefix);
// The opening tag is "<[prefix:]name attributes>", with the blank even for empty attributes.
std::u16string MakeXmlElementWithAttributes(std::u16string_view name, std::u16string_view attributes,
                                            std::u16string_view value, std::u16string_view prefix);
// name="value" pairs in the map's order, values escaped with '"' as "&quot;".
std::u16string MakeXmlAttributes(const std::map<std::u16string, std::u16string>& attributes);
// Same length as the input: a non-letter first character becomes 'X', later characters that are
// neither letters nor digits become '-'. A leading '/' is kept.
std::u16string MakeXmlName(std::u16string_view text);
bool LocalNameEquals(std::u16string_view qualifiedName, std::u16string_view name);

// Element names longer than this are refused: nothing is found and the offset becomes -1.
constexpr size_t kMaxXmlElementName = 998;

// The text between "<name>" (searched from `offset`) and the next "</name>". `offset` moves just
// past the opening tag, or becomes -1 when no opening tag is found; with no closing tag the result
// is empty and the offset stays past the opening tag.
std::u16string ExtractXmlElement(std::u16string_view text, std::u16string_view name, int32_t& offset);
std::u16string GetXmlElement(std::u16string_view text, std::u16string_view name);
std::string ExtractXmlElementNarrow(std::string_view text, std::string_view name, int32_t& offset);
std::string GetXmlElementNarrow(std::string_view text, std::string_view name);
// The non-empty texts of every element of that name, in document order.
std::vector<std::u16string> ExtractAllXmlElements(std::u16string_view text, std::u16string_view name);
std::vector<std::string> ExtractAllXmlElementsNarrow(std::string_view text, std::string_view name);

} // namespace telvane
