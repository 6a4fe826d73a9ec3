// Reading the option record from a translation request message, the document-format detection,
// and the subject-domain codes of technical dictionaries.
#pragma once
#include <string>
#include <string_view>

namespace telvane
{

// The text of the first element `name`; when it is missing or empty and the name has a one-letter
// prefix ("t:sourceLang"), that of the name without the prefix.
std::u16string GetRequestElement(std::u16string_view text, std::u16string_view name);
// The code of a subject domain for a language pair; the domain name lower-cased when the pair's
// table does not list it.
std::u16string TechnicalDictionaryCode(std::u16string_view source, std::u16string_view target,
                                       std::u16string_view domain);

} // namespace telvane
