// The scripts of a model: which code pages each one is read from, and the byte maps and
// conversion blocks made from those pages through iconv. Used by qolt-build and by tests.
#pragma once
#include "manager/langid/qolt_format.h"

#include <string>
#include <string_view>

namespace langid
{

// iconv names; nullptr where the script has no such page. "MAC-GREEK" is built in (glibc lacks it).
struct ScriptPages {
    uint8_t charsetId;
    int blockFamily;   // 0: no conversion block
    const char* pivot; // the page the language models are made from
    const char* windows;
    const char* dos;
    const char* dos850;
    const char* mac;
    const char* iso;
    const char* cyrillicOnly;
    bool asciiLetters; // false: Latin words inside this script's text are not profiled
};

const std::vector<ScriptPages>& StandardScripts();
const ScriptPages* FindScriptPages(uint8_t charsetId);

// One code point per byte of a single-byte page (0 where it has none).
std::u32string DecodePage(const char* page);
// Text into a single-byte page; characters it lacks are dropped. False for an unknown page.
bool EncodeToPage(const char* page, std::u32string_view text, std::string& out);

QoltScript MakeScript(const ScriptPages& pages);

// Letters a script's pages lack, written as the nearest letter they have (Farsi and Urdu yeh as
// Arabic yeh, Pashto letters as their base letters), as writers of those pages do. The model's
// UCS-2 tables carry the same choices.
std::u32string BestFit(uint8_t charsetId, std::u32string_view text);

// The characters of UTF-8 text; a bad sequence is left out.
std::u32string Utf8ToUtf32(std::string_view s);

} // namespace langid
