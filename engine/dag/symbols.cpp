/*
 * Looks symbols up by name and record type, turns record ids back into printable names, and fills
 * the fixed-label table, language labels and start symbols from one dictionary. Each name handed
 * out is copied into a deque, whose elements do not move as more are added. It is indexed by id in
 * kept_names, so earlier pointers survive later calls.
 */
#include "engine/dag/symbols.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>

#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/store/dict.h"

namespace
{
// Names a caller got stay valid for the run: trace printers hold several at once, and a name
// handed out is never overwritten by a later call. An id whose name changes (another dictionary)
// gets a new copy; the old one stays for whoever still holds it.
constexpr size_t kLongestName = 99;
std::unordered_map<symbol_id, const std::string*>& kept_names()
{
    static std::unordered_map<symbol_id, const std::string*> m;
    return m;
}
std::deque<std::string>& name_store()
{
    static std::deque<std::string> d;
    return d;
}
// Reuses the id's kept copy when its text still matches. Otherwise it appends a new copy and
// repoints the id, leaving the old copy in place.
const char* keep_name(symbol_id id, const char* text)
{
    auto it = kept_names().find(id);
    if (it != kept_names().end() && *it->second == text)
        return it->second->c_str();
    name_store().emplace_back(text);
    kept_names()[id] = &name_store().back();
    return name_store().back().c_str();
}
} // namespace

symbol_id symbol_lookup(Dictionary& dict, const char* name, uint16_t type)
{
    // A null or empty name gives 0 without asking the dictionary.
    if (!name || !*name)
        return 0;
    return dict.hfind_id(type, name, LEVEL_THREAD);
}

symbol_id label_id(Dictionary& dict, const char* name)
{
    return symbol_lookup(dict, name, make_dictyp('0', 'S'));
}

const char* symbol_name(Dictionary& dict, symbol_id id)
{
    if (id == 0)
        return "*NULL*";
    // The key comes back as a malloc'd copy that is freed here once the name part is kept. The
    // first three characters are skipped: a key of length 10 gives a 7-character name, and keys of
    // length 3 or less, or 99 or more, give null.
    char* full = dict.hfind_key(id);
    if (!full)
        return "*UNFOUND*";
    size_t len = std::strlen(full);
    const char* out = len > 3 && len < kLongestName ? keep_name(id, full + 3) : nullptr;
    std::free(full);
    return out;
}

int debug_level_at(int n)
{
    // Debug levels of 8 and above count as off.
    return run_settings().debug_level >= n && run_settings().debug_level < 8 ? 1 : 0;
}

void init_label_ids_for(Dictionary& dict, char mode, char src, char tgt)
{
    bool translating = mode == 'T' || mode == 'S';
    for (int i = 0; i < FL_COUNT; ++i) {
        // FFORM and FCAT are set to 0 outside run modes T and S, not left from an earlier call.
        if ((i == FL_FFORM || i == FL_FCAT) && !translating) {
            fixed_labels[i] = 0;
            continue;
        }
        fixed_labels[i] = label_id(dict, fixed_label_names[i]);
    }
    pair_label = target_label = 0;
    if (translating) {
        // Letters 'u' and 'e' give the pair label "UE" and the target label "TE".
        char pair[3] = {static_cast<char>(std::toupper(static_cast<unsigned char>(src))),
                        static_cast<char>(std::toupper(static_cast<unsigned char>(tgt))), 0};
        char tname[3] = {'T', pair[1], 0};
        pair_label = label_id(dict, pair);
        target_label = label_id(dict, tname);
    }
    // Both start symbols are looked up in every mode, with the letters as given, not upper-cased.
    source_start_symbol = symbol_lookup(dict, "PRED", make_dictyp(src, 'S'));
    target_start_symbol = symbol_lookup(dict, "PRED", make_dictyp(tgt, 'S'));
    if ((source_start_symbol == 0 || target_start_symbol == 0) && debug_level_at(1))
        dbg_printf("WARNING: Symbol %s is not in the dictionary.", "PRED");
}

void init_label_ids(Dictionary& dict)
{
    init_label_ids_for(dict, static_cast<char>(run_settings().run_mode), run_settings().source_letter,
                       run_settings().target_letter);
    run_settings().start_symbol = source_start_symbol;
}
