/*
 * Maps language codes and code-page numbers to display names in the current UI language, and maps
 * names back to codes. Each table row holds eight UTF-8 texts, one per UI text column. On first
 * use every row is turned once into 8-bit strings and kept in function-local statics, so later
 * calls only scan them. Every lookup picks its column through CurrentColumn at call time, so a new
 * value in UiLanguageNumber takes effect on the next call without rebuilding anything. A lookup
 * that finds no row gives back its input, and HasLanguageName and the caption helpers rely on
 * that.
 */
#include "server/support/names.h"

#include <array>
#include <vector>

#include "server/support/text.h"
#include "server/support/uilang.h"

namespace telvane
{
namespace
{

// Columns as UiTextColumn numbers them: English, Chinese, Dutch, French, German, Italian,
// Portuguese, Spanish. Texts are written here in UTF-8 and turned into their 8-bit form once.
using Texts = std::array<const char*, 8>;

// A language with a name written out for each of the eight UI languages; code is the key the
// lookups compare exactly, case included.
struct LanguageRow {
    const char* code;
    Texts names;
};

// Rows are scanned in order and the first match wins, so in a reverse lookup by name an earlier
// row shadows a later one that holds the same text in that column.
const LanguageRow kLanguageRows[] = {
    {"ar", {"Arabic", "阿拉伯语", "Arabisch", "Arabe", "Arabisch", "Arabo", "Árabe", "Árabe"}},
    {"zh", {"Chinese", "中文", "Chineese", "Chinois", "Chinesisch", "Cinese", "Chinês", "Chino"}},
    {"zh_s",
     {"Chinese (Simplified)", "中文(简体)", "Chineese (Versimpeld)", "Chinois {Simplifié}",
      "Chinesisch {vereinfacht}", "Cinese {semplificato}", "Chinês (simplificado)", "Chino {simplificado}"}},
    {"zh_t",
     {"Chinese (Traditional)", "中文(繁体)", "Chinese (Traditioneel)", "Chinois {Traditionnel}",
      "Chinesisch {traditionell}", "Cinese {tradizionale}", "Chinês (tradicional)", "Chino {tradicional}"}},
    {"nl",
     {"Dutch", "荷兰语", "Nederlands", "Néerlandais", "Niederländisch", "Olandese", "Holandês", "Holandés"}},
    {"en", {"English", "英语", "Engels", "Anglais", "Englisch", "Inglese", "Inglês", "Inglés"}},
    {"fa", {"Persian", "波斯语", "Perzisch", "Persan", "Persisch", "Persiano", "Persa", "Persa"}},
    {"fr", {"French", "法语", "Frans", "Français", "Französisch", "Francese", "Francês", "Francés"}},
    {"de", {"German", "德语", "Duits", "Allemand", "Deutsch", "Tedesco", "Alemão", "Alemán"}},
    {"he", {"Hebrew", "希伯来语", "Hebreeuws", "Hébreu", "Hebräisch", "Ebraico", "Hebraico", "Hebreo"}},
    {"id",
     {"Indonesian", "印度尼西亚语", "Indonesisch", "Indonésien", "Indonesisch", "Indonesiano", "Indonésio",
      "Indonesio"}},
    {"it",
     {"Italian", "意大利语", "Italiaans", "Italien", "Italienisch", "Italiano", "Italiano", "Italiano"}},
    {"ja", {"Japanese", "日语", "Japans", "Japonais", "Japanisch", "Giapponese", "Japonês", "Japonés"}},
    {"ko", {"Korean", "韩语", "Koreaans", "Coréen", "Koreanisch", "Coreano", "Coreano", "Coreano"}},
    {"ps", {"Pashto", "普什图语", "Pashto", "Pachto", "Pashto (Afghanisch)", "Pashto", "Pashto", "Pashto"}},
    {"pl", {"Polish", "波兰语", "Pools", "Polonais", "Polnisch", "Polacco", "Polonês", "Polaco"}},
    {"pt",
     {"Portuguese", "葡萄牙语", "Portugees", "Portugais", "Portugiesisch", "Portoghese", "Português",
      "Portugués"}},
    {"ru", {"Russian", "俄语", "Russisch", "Russe", "Russisch", "Russo", "Russo", "Ruso"}},
    {"es", {"Spanish", "西班牙语", "Spaans", "Espagnol", "Spanisch", "Spagnolo", "Espanhol", "Español"}},
    {"tl", {"Tagalog", "塔加路语", "Tagalog", "Tagalog", "Tagalog", "Tagalog", "Arquivo Tag", "Tagalo"}},
    {"tr", {"Turkish", "土耳其语", "Turks", "Turc", "Türkisch", "Turco", "Turco", "Turco"}},
    {"ur", {"Urdu", "Urdu", "Urdu", "Urdu", "Urdu", "Urdu", "Urdu", "Urdu"}},
    {"uk",
     {"Ukrainian", "乌克兰语", "Oekraïens", "Ukrainien", "Ukrainisch", "Ucraino", "Ucraniano", "Ucraniano"}},
};

// Rows after "uk", named alike in every UI language: code and English name.
const char* const kEnglishOnlyRows[][2] = {
    {"af", "Afrikaans"},      {"sq", "Albanian"}, {"be", "Belarus"},    {"bg", "Bulgarian"},
    {"ca", "Catalan"},        {"hr", "Croation"}, {"cs", "Czech"},      {"da", "Danish"},
    {"et", "Estonian"},       {"fi", "Finnish"},  {"gl", "Galician"},   {"el", "Greek"},
    {"ht", "Haitian Creole"}, {"hi", "Hindi"},    {"hu", "Hungarian"},  {"is", "Icelandic"},
    {"ga", "Irish"},          {"lv", "Latvian"},  {"lt", "Lithuanian"}, {"mk", "Macedonian"},
    {"ms", "Malay"},          {"ml", "Malayam"},  {"mt", "Maltese"},    {"no", "Norwegian"},
    {"ro", "Romanian"},       {"sr", "Serbian"},  {"sk", "Slovakian"},  {"sl", "Slovenian"},
    {"sw", "Swahili"},        {"sv", "Swedish"},  {"th", "Thai"},       {"vi", "Vietnamese"},
    {"cy", "Welsh"},          {"yi", "Yiddish"},
};

// One caption template per column, filled by FormatPositional with the first language at <1> and
// the second at <2>; under German, "en" and "ur" give "Englisch nach Urdu".
const Texts kCaptionPatterns = {"<1> to <2>",   "<1>到<2>",     "<1> to <2>",   "<1> à <2>",
                                "<1> nach <2>", "Da <1> a <2>", "<1> para <2>", "<1> a <2>"};

// A code page with one display pattern per column; each pattern holds "%d", which
// LocalizedCodePageName replaces with the page number.
struct CodePageRow {
    int codePage;
    Texts patterns;
};

// Puts the same text in all eight columns, for names that are not translated, such as the
// code-only rows and the two pages built with it below.
Texts Same(const char* t)
{
    return {t, t, t, t, t, t, t, t};
}

// A function-local static, built once on the first call even when callers are concurrent; only
// LocalizedCodePageName reads it, to build its own encoded table.
const std::vector<CodePageRow>& CodePageRows()
{
    static const std::vector<CodePageRow> rows = {
        {2, Same("MAC (%d)")},
        {437,
         {"IBM PC United States code page (%d)", "IBM PC美国代码页 (%d)",
          "IBM PC VErenigde Staten code pagina (%d)", "IBM PC page de code Etats Unis(%d)",
          "IBM PC Codepage USA (%d)", "Tabella codici Stati Uniti PC IBM (%d)",
          "página de código IBM PC Estados Unidos (%d)",
          "Página de códigos para PC IBM de Estados Unidos (%d)"}},
        {850,
         {"Latin I - MS-DOS Multilingual (%d)", "拉丁语 I - MS-DOS 多语言 (%d)",
          "Latin I - MS-DOS Meertalig (%d)", "Latin I - MS-DOS Multilingue (%d)",
          "Lateinisch I - MS-DOS Mehrsprachig (%d)", "Latino I - MS-DOS multilingue (%d)",
          "Latino I - MS-DOS Multilíngue (%d)", "Latino I - MS-DOS multilingüe (%d)"}},
        {851,
         {"Latin II - MS-DOS Slavic (%d)", "拉丁语 II - MS-DOS 斯拉夫语 (%d)",
          "Latin II - MS-DOS Slavisch (%d)", "Latin II - MS-DOS Slave (%d)",
          " Lateinisch II - MS-DOS Slawisch (%d)", "Latino II - MS-DOS slavo (%d)",
          "Latino II - MS-DOS Eslavo (%d)", "Latino II - MS-DOS eslavo (%d)"}},
        {866,
         {"Russian - MS-DOS (%d)", "俄语 - MS-DOS (%d)", "Russisch - MS-DOS (%d)", "Russe - MS-DOS (%d)",
          "Russisch - MS-DOS (%d)", "Russo - MS-DOS (%d)", "Russo - MS-DOS (%d)", "Ruso - MS-DOS (%d)"}},
        {932,
         {"Japanese SJIS (%d)", "日语 SJIS (%d)", "Japans SJIS (%d)", "Japonais SJIS (%d)",
          "Japanisch SJIS (%d)", "Giapponese SJIS (%d)", "Japonês SJIS (%d)", "Japonés SJIS (%d)"}},
        {936,
         {"Chinese {Simplified} (%d)", "中文 {简体} (%d)", "Chinees {Vereenvoudigd} (%d)",
          "Chinois {simplifié} (%d)", "Chinesisch {vereinfacht} (%d)", "Cinese {semplificato} (%d)",
          "Chinês {simplificado} (%d)", "Chino {simplificado} (%d)"}},
        {949,
         {"Korean (%d)", "韩语 (%d)", "Koreaans (%d)", "Coréen (%d)", "Koreanisch (%d)", "Coreano (%d)",
          "Coreano (%d)", "Coreano (%d)"}},
        {950,
         {"Chinese {Traditional} (%d)", "中文 {繁体} (%d)", "Chinees {Traditioneel} (%d)",
          "Chinois {traditionnel} (%d)", "Chinesisch {traditionell} (%d)", "Cinese {tradizionale} (%d)",
          "Chinês {tradicional} (%d)", "Chino {tradicional} (%d)"}},
        {1200,
         {"Unicode {wide characters} (%d)", "Unicode {宽字符} (%d)", "Unicode {brede tekens} (%d)",
          "Unicode {caractères larges} (%d)", "Unicode {Wide Characters} (%d)",
          "Unicode {caratteri estesi} (%d)", "Unicode {caracteres largos} (%d)",
          "Unicode {caracteres anchos} (%d)"}},
        {1201,
         {"Unicode {wide characters - big endian} (%d)", "Unicode {宽字符 - 大字节序} (%d)",
          "Unicode {brede tekens - big-endian} (%d)", "Unicode {caractères larges – big endian} (%d)",
          "Unicode {Wide Characters - Big Endian} (%d)", "Unicode {caratteri estesi - big endian} (%d)",
          "Unicode {caracteres largos - bid endian} (%d)", "Unicode {caracteres anchos: big endian} (%d)"}},
        {1250,
         {"Eastern European (%d)", "东欧 (%d)", "Oost Europess (%d)", "Européen oriental(%d)",
          "Osteuropäisch (%d)", "Europa orientale (%d)", "Europa oriental (%d)", "Europa del este (%d)"}},
        {1251,
         {"Cyrillic (%d)", "西里尔文 (%d)", "Cyrillisch (%d)", "Cyrillique (%d)", "Kyrillisch (%d)",
          "Cirillico (%d)", "Cirílico (%d)", "Cirílico (%d)"}},
        {1252,
         {"Western European (%d)", "西欧 (%d)", "West-Europees (%d)", "Européen occidental (%d)",
          "Westeuropäisch (%d)", "Europa occidentale (%d)", "Europa ocidental (%d)",
          "Europa occidental (%d)"}},
        {1253,
         {"Greek (%d)", "希腊语 (%d)", "Grieks (%d)", "Grec (%d)", "Griechisch (%d)", "Greco (%d)",
          "Grego (%d)", "Griego (%d)"}},
        {1254,
         {"Turkish (%d)", "土耳其语 (%d)", "Turks (%d)", "Turc (%d)", "Türkisch (%d)", "Turco (%d)",
          "Turco (%d)", "Turco (%d)"}},
        {1255,
         {"Hebrew (%d)", "希伯来语 (%d)", "Hebreeuws (%d)", "Hébreu (%d)", "Hebräisch (%d)", "Ebraico (%d)",
          "Hebraico (%d)", "Hebreo (%d)"}},
        {1256,
         {"Arabic (%d)", "阿拉伯语 (%d)", "Arabisch (%d)", "Arabe (%d)", "Arabisch (%d)", "Arabo (%d)",
          "Árabe (%d)", "Árabe (%d)"}},
        {1257,
         {"Baltic (%d)", "波罗的海语 (%d)", "Baltisch (%d)", "Balte (%d)", "Baltisch (%d)", "Baltico (%d)",
          "Báltico (%d)", "Báltico (%d)"}},
        {10000,
         {"Roman {Macintosh} (%d)", "罗马人 {Macintosh} (%d)", "Roman {Macintosh} (%d)",
          "Romain {Macintosh} (%d)", "Roman {Macintosh} (%d)", "Romano {Macintosh} (%d)",
          "Roman {Macintosh} (%d)", "Latino {Macintosh} (%d)"}},
        {10001,
         {"Japanese {Macintosh} (%d)", "日语 {Macintosh} (%d)", "Japans {Macintosh} (%d)",
          "Japonais {Macintosh} (%d)", "Japanisch {Macintosh} (%d)", "Giapponese {Macintosh} (%d)",
          "Japonês {Macintosh} (%d)", "Japonés {Macintosh} (%d)"}},
        {50220,
         {"Japanese JIS (%d)", "日语 JIS (%d)", "Japans JIS (%d)", "Japonais JIS (%d)", "Japanisch JIS (%d)",
          "Giapponese JIS (%d)", "Japonês JIS (%d)", "Japonés JIS (%d)"}},
        {65000, Same("Unicode {UTF-7} (%d)")},
        {65001, Same("Unicode {UTF-8} (%d)")},
    };
    return rows;
}

// The 8-bit forms, made on first use: column 1 (Chinese) in GBK, the others in Windows-1252.
struct Encoded {
    // The ASCII code, kept unconverted and compared byte for byte with the caller's code.
    std::string code;
    // The names in column order, each already in its column's 8-bit encoding, so a caller's name
    // must be in that same encoding to match.
    std::array<std::string, 8> texts;
};

// Encodes column i for the UI language of that column; UiTextBytes picks code page 936 only for
// Chinese, so "中文" becomes GBK bytes while every other column goes through 1252.
std::array<std::string, 8> EncodeTexts(const Texts& texts)
{
    // Must follow UiTextColumn's numbering exactly, or a column would be encoded for the wrong
    // language.
    static const int kColumnLanguage[8] = {kUiEnglish, kUiChinese, kUiDutch,      kUiFrench,
                                           kUiGerman,  kUiItalian, kUiPortuguese, kUiSpanish};
    std::array<std::string, 8> out;
    for (int i = 0; i < 8; ++i)
        out[i] = UiTextBytes(kColumnLanguage[i], texts[i]);
    return out;
}

const std::vector<Encoded>& LanguageTable()
{
    // The lambda runs once; full rows are added first and English-only rows after, so a code
    // present in both lists resolves to its full row.
    static const std::vector<Encoded> table = [] {
        std::vector<Encoded> t;
        for (const LanguageRow& row : kLanguageRows)
            t.push_back({row.code, EncodeTexts(row.names)});
        for (const auto& row : kEnglishOnlyRows)
            t.push_back({row[0], EncodeTexts(Same(row[1]))});
        return t;
    }();
    return table;
}

const std::array<std::string, 8>& CaptionPatterns()
{
    // Encoded once on first use, like the language table.
    static const std::array<std::string, 8> patterns = EncodeTexts(kCaptionPatterns);
    return patterns;
}

// Loads the atomic UI language at each call and maps it to 0..7; a language without its own
// column, Arabic for instance, reads column 0, the English names.
int CurrentColumn()
{
    return UiTextColumn(UiLanguageNumber);
}

} // namespace

// Column 0 holds the English names, so the UI language plays no part: "de" gives "German", and an
// unknown "xx" gives "xx".
std::string EnglishLanguageName(std::string_view code)
{
    for (const Encoded& row : LanguageTable())
        if (row.code == code)
            return row.texts[0];
    return std::string(code);
}

// Exact match, case included: "German" gives "de", while "german" matches no row and comes back
// unchanged.
std::string LanguageCodeFromEnglishName(std::string_view name)
{
    for (const Encoded& row : LanguageTable())
        if (row.texts[0] == name)
            return row.code;
    return std::string(name);
}

// Under French, "de" gives "Allemand"; under Chinese the result is the GBK bytes of "德语".
std::string LocalizedLanguageName(std::string_view code)
{
    for (const Encoded& row : LanguageTable())
        if (row.code == code)
            return row.texts[static_cast<size_t>(CurrentColumn())];
    return std::string(code);
}

// The name must be in the current column and its 8-bit form; a Dutch name looked up while the UI
// is French finds no row and is returned as given.
std::string LanguageCodeFromLocalizedName(std::string_view name)
{
    for (const Encoded& row : LanguageTable())
        if (row.texts[static_cast<size_t>(CurrentColumn())] == name)
            return row.code;
    return std::string(name);
}

// Relies on the fallback that returns the code itself: "xx" maps to "xx" and gives false, while
// each code with a row gets a capitalized name that differs from it.
bool HasLanguageName(std::string_view code)
{
    return LocalizedLanguageName(code) != code;
}

std::string LocalizedLanguageNameW(std::u16string_view code)
{
    // The wide code is narrowed through the ANSI code page first, and only the narrowed bytes are
    // compared with the table.
    return LocalizedLanguageName(WideToAnsi(code));
}

std::string LanguagePairCaption(std::string_view first, std::string_view second)
{
    // Pattern and names come from the same column, so their 8-bit encodings agree inside the
    // caption.
    const std::string& pattern = CaptionPatterns()[static_cast<size_t>(CurrentColumn())];
    std::string a = LocalizedLanguageName(first), b = LocalizedLanguageName(second);
    return FormatPositional(pattern, {a, b});
}

std::string LanguagePairCaptionW(std::u16string_view first, std::u16string_view second)
{
    return LanguagePairCaption(WideToAnsi(first), WideToAnsi(second));
}

// Only blanks divide the text: "en to zh" and "en zh" both give "en" and "zh"; " zh" gives an
// empty first and "zh"; "en" has no blank, so both outputs stay as they were.
void SplitLanguagePair(std::string_view pair, std::string* first, std::string* second)
{
    size_t firstBlank = pair.find(' '), lastBlank = pair.rfind(' ');
    if (first && firstBlank != std::string_view::npos)
        *first = std::string(pair.substr(0, firstBlank));
    if (second && lastBlank != std::string_view::npos)
        *second = std::string(pair.substr(lastBlank + 1));
}

// With no blank in pair, both halves stay empty, LocalizedLanguageName returns them empty, and the
// caption is the pattern with its placeholders removed: " to " under English.
std::string LanguagePairCaptionOf(std::string_view pair)
{
    std::string first, second;
    SplitLanguagePair(pair, &first, &second);
    return LanguagePairCaption(first, second);
}

// Always joins with the English " to ", whatever the UI language; this is the form
// SplitLanguagePair takes apart again.
std::string FormatLanguagePairA(std::string_view first, std::string_view second)
{
    std::string out(first);
    out += " to ";
    out += second;
    return out;
}

// Wide form of the same join, with the same fixed separator.
std::u16string FormatLanguagePair(std::u16string_view first, std::u16string_view second)
{
    std::u16string out(first);
    out += u" to ";
    out += second;
    return out;
}

std::string LocalizedCodePageName(int codePage)
{
    // Built once on the first call from CodePageRows, pairing each page number with its eight
    // encoded patterns.
    static const std::vector<std::pair<int, std::array<std::string, 8>>> table = [] {
        std::vector<std::pair<int, std::array<std::string, 8>>> t;
        for (const CodePageRow& row : CodePageRows())
            t.emplace_back(row.codePage, EncodeTexts(row.patterns));
        return t;
    }();
    // Kept when no row has this page, so 1234 yields "1234".
    std::string pattern = "%d";
    // The loop does not stop at a match; with one row per page, the single match sets the pattern.
    for (const auto& [cp, patterns] : table)
        if (cp == codePage)
            pattern = patterns[static_cast<size_t>(CurrentColumn())];
    // Only the first "%d" is replaced: under English, 1252 gives "Western European (1252)" and
    // 65001 gives "Unicode {UTF-8} (65001)".
    size_t at = pattern.find("%d");
    if (at != std::string::npos)
        pattern.replace(at, 2, std::to_string(codePage));
    return pattern;
}

} // namespace telvane
