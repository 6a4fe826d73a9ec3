/*
 * Checks how the UI language number is taken from the locale variables, how it maps to and from
 * language codes and lists, and how exception and login messages are worded in each language. Two
 * guards make the tests repeatable: LocaleEnv overrides LC_ALL, LC_MESSAGES and LANG, and
 * UiLanguageScope sets the process-wide UiLanguageNumber; each restores the old values when
 * destroyed. Messages come back as 8-bit text, so Shown decodes them before they are compared with
 * the UTF-8 literals.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "server/support/exceptions.h"
#include "server/support/text.h"
#include "server/support/uilang.h"

namespace telvane
{
namespace
{

// Sets the three locale variables for one test and puts the old values back.
class LocaleEnv
{
  public:
    // Old values are copied into strings because the pointer getenv returns may not stay valid
    // once setenv or unsetenv runs. An absent variable is saved as nullopt, so the destructor
    // unsets it again instead of leaving it empty.
    LocaleEnv(const char* all, const char* messages, const char* lang)
    {
        for (int i = 0; i < 3; ++i) {
            const char* old = std::getenv(kNames[i]);
            saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        Set("LC_ALL", all);
        Set("LC_MESSAGES", messages);
        Set("LANG", lang);
    }
    ~LocaleEnv()
    {
        for (int i = 0; i < 3; ++i)
            Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }

  private:
    // A null value unsets the variable, while an empty string sets it to empty; the locale rows
    // treat these two cases differently.
    static void Set(const char* name, const char* value)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // The constructor saves by these indices, so saved_[i] always belongs to kNames[i] when the
    // destructor restores it.
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> saved_[3];
};

// Keeps the process-wide number as it was.
class UiLanguageScope
{
  public:
    // The old number is read before the new one is stored, and the destructor writes it back even
    // when an expectation inside the scope fails.
    explicit UiLanguageScope(int number) : saved_(UiLanguageNumber) { UiLanguageNumber = number; }
    ~UiLanguageScope() { UiLanguageNumber = saved_; }

  private:
    int saved_;
};

TEST(UiLanguage, StartValueFromTheUsersLocale)
{
    struct Row {
        const char *all, *messages, *lang;
        int expected;
    };
    // LC_ALL is checked first, then LC_MESSAGES, then LANG, and an empty value is skipped.
    // Suffixes such as ".UTF-8" and "@euro" are ignored. "C", "POSIX", an unset locale and
    // unmatched languages all give 4.
    const std::vector<Row> rows = {
        {nullptr, nullptr, "fr_CA.UTF-8", 6},
        {nullptr, nullptr, "zh_TW.UTF-8", 2},
        {nullptr, nullptr, "en_GB.UTF-8", 4},
        {nullptr, nullptr, "ar_SA.UTF-8", 4},
        {nullptr, nullptr, "ur_PK", 4},
        {nullptr, nullptr, "de_DE@euro", 7},
        {nullptr, nullptr, "nl_BE", 3},
        {nullptr, nullptr, "pt_BR.UTF-8", 15},
        {nullptr, nullptr, "es", 17},
        {nullptr, nullptr, "it_IT", 10},
        {nullptr, nullptr, "C", 4},
        {nullptr, nullptr, nullptr, 4},
        {"de_DE.UTF-8", "fr_FR", "es_ES", 7}, // LC_ALL wins
        {"", "fr_FR", "es_ES", 6},            // an empty variable does not count
        {nullptr, nullptr, "POSIX", 4},
    };
    for (const auto& r : rows) {
        // env lives inside the loop body, so each row's variables are restored before the next row
        // sets its own.
        LocaleEnv env(r.all, r.messages, r.lang);
        EXPECT_EQ(UiLanguageFromUserLocale(), r.expected) << (r.lang ? r.lang : "(unset)");
    }
    LocaleEnv env(nullptr, nullptr, "it_IT.UTF-8");
    // The scope stores 4 first, so a 10 read afterwards can only come from the reset, which both
    // stores the locale's number and returns it.
    UiLanguageScope scope(4);
    EXPECT_EQ(ResetUiLanguageNumber(), 10);
    EXPECT_EQ(UiLanguageNumber, 10);
}

TEST(UiLanguage, CodesAndIds)
{
    EXPECT_EQ(UiLanguageFromCode(u"ur"), 21);
    EXPECT_EQ(UiLanguageFromCode(u"uk"), 20);
    EXPECT_EQ(UiLanguageFromCodeA("ps"), 13);
    // Codes must match exactly: an empty code, upper case, an underscore or hyphen suffix and an
    // unknown code all give 4.
    for (std::u16string code : {u"", u"EN", u"zh_s", u"en-GB", u"xx"})
        EXPECT_EQ(UiLanguageFromCode(code), 4);
    struct Row {
        int number;
        const char* code;
        int primary;
    };
    // Several numbers report the code "en" while their primary ids differ, so the code alone does
    // not tell the numbers apart.
    for (const Row& r : std::vector<Row>{{5, "en", 0x29},
                                         {13, "en", 0x63},
                                         {21, "en", 32},
                                         {0, "en", 9},
                                         {20, "uk", 0x22},
                                         {18, "en", 177},
                                         {2, "zh", 4},
                                         {4, "en", 9}}) {
        UiLanguageScope scope(r.number);
        EXPECT_STREQ(CurrentUiLanguageCode(), r.code) << r.number;
        EXPECT_EQ(PrimaryLangIdFromUiLanguage(r.number), r.primary) << r.number;
    }
}

TEST(UiLanguage, ResourceNamesAreBareWithoutResources)
{
    UiLanguageScope scope(7);
    EXPECT_EQ(LocalizedDialogName("IDD_OPTIONS"), "IDD_OPTIONS");
    EXPECT_EQ(LocalizedBitmapName("IDB_LOGO"), "IDB_LOGO");
}

TEST(UiLanguage, CodeLists)
{
    // Of the codes UiLanguageFromCode knows, "ur" and "ps" are not listed with true.
    auto all = LanguageCodeList(true);
    ASSERT_EQ(all.size(), 53u);
    EXPECT_EQ(all.front(), u"af");
    EXPECT_EQ(all.back(), u"uk");
    EXPECT_EQ(LanguageCodeList(false).size(), 34u);
    auto primary = PrimaryLanguageCodeList();
    ASSERT_EQ(primary.size(), 19u);
    EXPECT_EQ(primary.front(), u"en");
    BuildLanguageCodeLists(); // a later build changes nothing
    EXPECT_EQ(LanguageCodeList(true).size(), 53u);
    EXPECT_FALSE(IsListedLanguageCode(u"en", false));
    EXPECT_TRUE(IsListedLanguageCode(u"en", true));
    EXPECT_TRUE(IsListedLanguageCode(u"af", false));
    EXPECT_FALSE(IsListedLanguageCode(u"ur", true));
    EXPECT_FALSE(IsListedLanguageCode(u"ps", true));
}

// Messages are 8-bit; the rows give them as UTF-8 and compare after decoding.
std::string Shown(const std::string& message, int number)
{
    // Number 2 is decoded with 936 and every other number with 1252; re-encoding under 65001 lets
    // the rows be written as ordinary UTF-8 literals.
    std::u16string wide = NarrowToWide(message, number == 2 ? 936 : 1252);
    return WideToNarrow(wide, 65001);
}

TEST(Exceptions, MessagesPerLanguage)
{
    struct Row {
        int number;
        const char *system, *systemNoApi, *hresult;
    };
    // Numbers 1, 2 and 16 print the hresult as unsigned hex 80004005, the others as signed decimal
    // -2147467259, which is the same 32-bit value. Number 16 gets the English texts of number 1,
    // and number 2 stays in English for a system error with no API name.
    const std::vector<Row> rows = {
        {1, "Error when calling CreateEvent, error = 8.", "System error, error = 5.",
         "System error, hresult = 80004005."},
        {2, "当呼叫CreateEvent出现错误, 错误 = 8.", "System error, error = 5.",
         "系统错误, hresult = 80004005."},
        {3, "Fout tijdens het aanroepen CreateEvent, fout = 8.", "System fout, fout = 5.",
         "Systeem fout, hresult = -2147467259."},
        {6, "Erreur en cours d'appel CreateEvent, erreur = 8.", "Erreur système, erreur = 5.",
         "Erreur système, résultat = -2147467259."},
        {7, "Fehler beim Aufruf von CreateEvent, Fehler = 8.", "Systemfehler, Fehler = 5.",
         "Systemfehler, hresult = -2147467259."},
        {10, "Errore durante la chiamata di CreateEvent, errore = 8.", "Errore di sistema, errore = 5.",
         "Errore di sistema, hresult = -2147467259."},
        {15, "Erro ao chamar CreateEvent, erro = 8.", "Erro de sistema, erro = 5.",
         "Erro de sistema, hresult = -2147467259."},
        {17, "Error al llamar a CreateEvent, error = 8.", "Error del sistema, error = 5.",
         "Error del sistema, hresult = -2147467259."},
        {16, "Error when calling CreateEvent, error = 8.", "System error, error = 5.",
         "System error, hresult = 80004005."},
    };
    for (const auto& r : rows) {
        UiLanguageScope scope(r.number);
        EXPECT_EQ(Shown(SystemErrorException("CreateEvent", 8).Message(), r.number), r.system) << r.number;
        EXPECT_EQ(Shown(SystemErrorException("", 5).Message(), r.number), r.systemNoApi) << r.number;
        EXPECT_EQ(Shown(HResultException(static_cast<int32_t>(0x80004005u)).Message(), r.number), r.hresult)
            << r.number;
    }
    UiLanguageScope scope(4);
    // The error is printed in lowercase hex, so 0xFFFFFFFF shows as "ffffffff" and not as a
    // negative or decimal number.
    EXPECT_EQ(SystemErrorException("open", 0xFFFFFFFFu).Message(),
              "Error when calling open, error = ffffffff.");
}

TEST(Exceptions, LoginFailureMessages)
{
    struct Row {
        int number;
        const char *noUser, *failed;
    };
    // Number 12 falls back to the English texts.
    for (const Row& r :
         std::vector<Row>{{1, "Please enter a user name.", "User a%sb could not be authenticated."},
                          {7, "Bitte geben Sie einen Benutzernamen ein.",
                           "Der Benutzer a%sb konnte nicht authentifiziert werden."},
                          {2, "请输入用户名。", "用户 a%sb 身份验证失败。"},
                          {12, "Please enter a user name.", "User a%sb could not be authenticated."}}) {
        // The name is text, never a format.
        EXPECT_EQ(Shown(LoginFailureMessage("", r.number), r.number), r.noUser);
        EXPECT_EQ(Shown(LoginFailureMessage("a%sb", r.number), r.number), r.failed);
    }
}

TEST(Exceptions, EngineErrorKeepsTheLanguageOfItsRaising)
{
    struct Row {
        int number;
        const char* text;
    };
    for (const Row& r : std::vector<Row>{{6, "Erreur en cours de traduction, erreur = -100."},
                                         {7, "Fehler während der Übersetzung, Fehler = -100."},
                                         {2, "错误 = -100."},
                                         {12, "Error = -100."}}) {
        // The language comes from the constructor's number argument; rows 2 and 12 give the short
        // form that has no leading phrase.
        KerrovaErrorException e(-100, r.number);
        UiLanguageScope scope(r.number == 6 ? 7 : 6); // the current number does not matter
        EXPECT_EQ(Shown(e.Message(), r.number), r.text);
    }
}

// A host says what an engine code means only where the message gives one: the numbers of a
// system error or an hresult are none.
TEST(Exceptions, AnEngineCodeIsReadFromTheEngineMessagesAlone)
{
    // For every language and code, EngineErrorCode reads back exactly the code, and any text after
    // the final period makes it give nullopt.
    for (int number : {1, 2, 3, 6, 7, 10, 15, 17, 12}) {
        for (int32_t code : {-100, -1, 0, 42}) {
            const std::string shown = Shown(KerrovaErrorException(code, number).Message(), number);
            EXPECT_EQ(EngineErrorCode(shown), code) << shown;
            EXPECT_EQ(EngineErrorCode(shown + " more"), std::nullopt) << shown;
        }
        // The scope is set only here because the system and hresult messages take the current
        // number, while the engine exception above was given its number directly.
        UiLanguageScope scope(number);
        for (const std::string& other :
             {SystemErrorException("mkdir", 20).Message(), SystemErrorException("", 5).Message(),
              HResultException(static_cast<int32_t>(0x80004005u)).Message()})
            EXPECT_EQ(EngineErrorCode(Shown(other, number)), std::nullopt) << Shown(other, number);
    }
    // Missing digits, a non-digit, a missing period, an empty text and a value beyond int32_t all
    // give nullopt, never a partial or wrapped number.
    for (const char* text : {"Error = .", "Error = 1x.", "Error = ", "", "Error = 99999999999."})
        EXPECT_EQ(EngineErrorCode(text), std::nullopt) << text;
}

TEST(Exceptions, CaughtThroughTheRoot)
{
    UiLanguageScope scope(7);
    // messageOf runs the throwing lambda and returns the message caught as BrevantException, so a
    // row passes only if that type catches the throw; "not raised" marks a lambda that returned
    // normally.
    auto messageOf = [](auto raise) -> std::string {
        try {
            raise();
        } catch (const BrevantException& e) {
            return e.Message();
        }
        return "not raised";
    };
    EXPECT_EQ(messageOf([] { throw StringException("as given"); }), "as given");
    EXPECT_EQ(messageOf([] { throw RegistryKeyMissing("Software\\Kerrova\\X"); }), "Software\\Kerrova\\X");
    EXPECT_EQ(messageOf([] { throw BrevantException(); }), "Unknown exception.");
}

} // namespace
} // namespace telvane
