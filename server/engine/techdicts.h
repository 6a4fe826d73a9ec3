// The built-in technical (subject-area) dictionaries of each language direction that has any.
#pragma once
#include <map>
#include <string>
#include <string_view>

namespace telvane
{

// Id to name for the direction (codes compared exactly), names in the current UiLanguageNumber as
// 8-bit text (GBK for Chinese, Windows-1252 otherwise). Ordered by id as text: "1", "10", "2", ...
std::map<std::string, std::string> AddTechnicalDictionaries(std::u16string_view source,
                                                            std::u16string_view target);

} // namespace telvane
