/*
 * Lists the built-in technical dictionaries of the language directions that have any. kDirections
 * pairs each source and target with entries that map an id to a Dictionary value. kNames gives
 * each Dictionary value a display name per UI-language column. AddTechnicalDictionaries finds the
 * direction and builds a map from id to name in the current UI language. A direction that is not
 * listed gives an empty map.
 */
#include "server/engine/techdicts.h"

#include <initializer_list>

#include "server/support/uilang.h"

namespace telvane
{
namespace
{
// The values index the rows of kNames, so this order must stay the same as the row order.
enum Dictionary {
    Aviation,
    Business,
    Chemical,
    Computer,
    Crime,
    Diplomatic,
    DrugTerms,
    Military,
    Nuclear,
    SpecialAircraft,
    Telecommunications,
};

// Columns: English, Chinese, Dutch, French, German, Italian, Portuguese, Spanish (UiTextColumn).
constexpr const char* kNames[][8] = {
    {"Aviation", "航空学", "Luchtvaart", "Aviation", "Luftfahrt", "Aeronautica", "Aviação", "Aviación"},
    {"Business", "商业", "Zakelijk", "Commerce", "Wirtschaft", "Economia", "Negócios", "Negocios"},
    {"Chemical", "化学制品", "Chemie", "Chimie", "Chemie", "Chimica", "Química", "Química"},
    {"Computer", "电脑", "Computer", "Informatique", "Computer", "Informatica", "Computação", "Informática"},
    {"Crime", "罪行", "Misdaad", "Criminalité", "Kriminalität", "Criminologia", "Criminal", "Criminología"},
    {"Diplomatic", "外交", "Diplomatie", "Diplomatie", "Diplomatie", "Diplomazia", "Diplomacia",
     "Diplomacia"},
    {"Drug Terms", "麻醉时效", "Geneesmiddelentermen", "Termes pharmaceutiques", "Arzneimittel",
     "Termini di farmacologia", "Medicamentos", "Farmacia"},
    {"Military", "军事的", "Militair", "Militaire", "Militär", "Discipline militari", "Militar", "Milicia"},
    {"Nuclear", "核子的", "Kernenergie", "Nucléaire", "Kernenergie", "Nucleare", "Nuclear",
     "Energía nuclear"},
    {"Special Aircraft Terminology", "飞行器特殊术语", "Speciale Vliegtuigterminologie",
     "Terminologie aéronautique spécifique", "Flugzeugterminologie", "Termini aeromobili speciali",
     "Terminologia especial para aviação", "Aeronáutica"},
    {"Telecommunications", "电讯", "Telecommunicatie", "Télécommunications", "Telekommunikation",
     "Telecomunicazioni", "Telecomunicações", "Telecomunicaciones"},
};

struct Entry {
    // This is the id text that the result map is keyed by.
    const char* id;
    Dictionary dictionary;
};

struct Direction {
    std::u16string_view source, target;
    std::initializer_list<Entry> entries;
};

// Ids are numbered per direction and are not shared. "7" is SpecialAircraft from en to ar but
// Military from ar to en, and only en to fa starts at "0".
const Direction kDirections[] = {
    {u"en",
     u"ar",
     {{"1", Business},
      {"2", Chemical},
      {"3", Computer},
      {"4", Crime},
      {"5", Diplomatic},
      {"6", DrugTerms},
      {"7", SpecialAircraft},
      {"8", Military},
      {"9", Nuclear},
      {"10", Telecommunications}}},
    {u"ar",
     u"en",
     {{"1", Business},
      {"2", Chemical},
      {"3", Computer},
      {"4", Crime},
      {"5", Diplomatic},
      {"6", DrugTerms},
      {"7", Military},
      {"8", Nuclear},
      {"9", Telecommunications}}},
    {u"en",
     u"fa",
     {{"0", Aviation},
      {"1", Business},
      {"2", Computer},
      {"3", Diplomatic},
      {"4", SpecialAircraft},
      {"5", Military},
      {"6", Nuclear},
      {"7", Telecommunications}}},
    {u"fa",
     u"en",
     {{"1", Business},
      {"2", Computer},
      {"3", Diplomatic},
      {"4", Military},
      {"5", Nuclear},
      {"6", Telecommunications}}},
    {u"en",
     u"tr",
     {{"1", Business},
      {"2", Computer},
      {"3", Diplomatic},
      {"4", Military},
      {"5", Nuclear},
      {"6", Telecommunications}}},
    {u"tr",
     u"en",
     {{"1", Business},
      {"2", Computer},
      {"3", Diplomatic},
      {"4", Military},
      {"5", Nuclear},
      {"6", Telecommunications}}},
};
} // namespace

std::map<std::string, std::string> AddTechnicalDictionaries(std::u16string_view source,
                                                            std::u16string_view target)
{
    std::map<std::string, std::string> map;
    // The UI language is read once, so every name in one result uses the same language even if it
    // changes meanwhile.
    int ui = UiLanguageNumber.load();
    for (const Direction& d : kDirections) {
        if (d.source != source || d.target != target)
            continue;
        for (const Entry& e : d.entries)
            map.emplace(e.id, UiTextBytes(ui, kNames[e.dictionary][UiTextColumn(ui)]));
        // Only the first matching direction is used; any later duplicate would be ignored.
        break;
    }
    return map;
}

} // namespace telvane
