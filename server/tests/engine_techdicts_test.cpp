/*
 * Checks which technical dictionaries AddTechnicalDictionaries offers for a language pair, and how
 * their names follow the UI language, which the tests set through UiScope. The names come back as
 * narrow strings in a code page, 1252 for most languages and 936 for Chinese, so the tests widen
 * them and compare them as UTF-8.
 */
#include <gtest/gtest.h>

#include "server/engine/techdicts.h"
#include "server/support/text.h"
#include "server/support/uilang.h"

namespace telvane
{
namespace
{

struct UiScope {
    // Sets the global UI language for the scope and restores the old value on exit, even when a
    // check fails.
    explicit UiScope(int n) : saved(UiLanguageNumber.exchange(n)) {}
    ~UiScope() { UiLanguageNumber = saved; }
    int saved;
};

std::string Joined(const std::map<std::string, std::string>& map)
{
    std::string out;
    for (const auto& [id, name] : map) {
        // Names arrive as code page 1252 bytes; they are widened and re-encoded as UTF-8 to match
        // the literals. The map is ordered by id as text, so 10 sorts between 1 and 2.
        std::u16string wide = NarrowToWide(name, 1252);
        out += id + "=" + WideToNarrow(wide, 65001) + ";";
    }
    return out;
}

TEST(TechnicalDictionaries, DirectionsAndNames)
{
    struct Case {
        std::u16string source, target;
        int ui;
        std::string expected;
    } cases[] = {
        {u"ur", u"en", kUiEnglish, ""},
        {u"EN", u"AR", kUiEnglish, ""},
        {u"en-US", u"ar", kUiEnglish, ""},
        {u"en", u"ar", kUiFrench,
         "1=Commerce;10=Télécommunications;2=Chimie;3=Informatique;4=Criminalité;5=Diplomatie;"
         "6=Termes pharmaceutiques;7=Terminologie aéronautique spécifique;8=Militaire;9=Nucléaire;"},
        {u"en", u"fa", kUiKorean,
         "0=Aviation;1=Business;2=Computer;3=Diplomatic;4=Special Aircraft Terminology;5=Military;6=Nuclear;"
         "7=Telecommunications;"},
        {u"tr", u"en", kUiSpanish,
         "1=Negocios;2=Informática;3=Diplomacia;4=Milicia;5=Energía nuclear;6=Telecomunicaciones;"},
        {u"ar", u"en", kUiItalian,
         "1=Economia;2=Chimica;3=Informatica;4=Criminologia;5=Diplomazia;6=Termini di farmacologia;"
         "7=Discipline militari;8=Nucleare;9=Telecomunicazioni;"},
    };
    for (const Case& c : cases) {
        UiScope ui(c.ui);
        // An unsupported pair, uppercase codes and a region-tagged code all give no dictionaries.
        // A Korean UI falls back to English names, and the pairs differ in which ids and domains
        // they offer.
        EXPECT_EQ(Joined(AddTechnicalDictionaries(c.source, c.target)), c.expected);
    }
}

TEST(TechnicalDictionaries, ChineseNamesAreGbk)
{
    UiScope ui(kUiChinese);
    auto map = AddTechnicalDictionaries(u"en", u"fa");
    // In a Chinese UI the name is GBK bytes, so it is widened from 936 before the comparison.
    EXPECT_EQ(WideToNarrow(NarrowToWide(map["0"], 936), 65001), "航空学");
}

} // namespace
} // namespace telvane
