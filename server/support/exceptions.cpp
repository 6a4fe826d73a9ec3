/*
 * Turns the exception classes' failures into UI-language text from tables of printf formats, one
 * format per UiTextColumn, and reads engine codes back out of such text. FormatFor picks a table's
 * format for the language, passes it through UiTextBytes and formats the arguments into a bounded
 * buffer. SystemErrorException and HResultException use the current UiLanguageNumber, while
 * KerrovaErrorException uses the language it stored. EngineErrorCode runs the engine table
 * backwards.
 */
#include "server/support/exceptions.h"

#include <charconv>
#include <cstdio>

#include "server/support/uilang.h"

namespace telvane
{
namespace
{

// Columns as UiTextColumn numbers them: English, Chinese, Dutch, French, German, Italian,
// Portuguese, Spanish. English forms print numbers in hex, the others mostly in decimal.
using Formats = const char* const[8];

// Columns 0 and 1 use %x and the rest use %d; Message passes an unsigned value to the first group
// and an int to the others, so the tables and those calls must change together.
Formats kSystemError = {
    "System error, error = %x.",    "System error, error = %x.",      "System fout, fout = %d.",
    "Erreur système, erreur = %d.", "Systemfehler, Fehler = %d.",     "Errore di sistema, errore = %d.",
    "Erro de sistema, erro = %d.",  "Error del sistema, error = %d.",
};

Formats kSystemErrorCalling = {
    "Error when calling %s, error = %x.",
    "当呼叫%s出现错误, 错误 = %x.",
    "Fout tijdens het aanroepen %s, fout = %d.",
    "Erreur en cours d'appel %s, erreur = %d.",
    "Fehler beim Aufruf von %s, Fehler = %d.",
    "Errore durante la chiamata di %s, errore = %d.",
    "Erro ao chamar %s, erro = %d.",
    "Error al llamar a %s, error = %d.",
};

// Each format holds exactly one %d, and EngineErrorCode splits on it to find the code.
Formats kEngineError = {
    "Error = %d.",
    "错误 = %d.",
    "Fout = %d.",
    "Erreur en cours de traduction, erreur = %d.",
    "Fehler während der Übersetzung, Fehler = %d.",
    "Errore durante la traduzione, errore = %d.",
    "Erro = %d.",
    "Error durante la traducción, error = %d.",
};

Formats kHResultError = {
    "System error, hresult = %x.",    "系统错误, hresult = %x.",          "Systeem fout, hresult = %d.",
    "Erreur système, résultat = %d.", "Systemfehler, hresult = %d.",      "Errore di sistema, hresult = %d.",
    "Erro de sistema, hresult = %d.", "Error del sistema, hresult = %d.",
};

// There are no conversions, so FormatFor is called with no arguments.
Formats kLoginNoUser = {
    "Please enter a user name.",
    "请输入用户名。",
    "Voer een gebruikersnaam in.",
    "Veuillez saisir un nom d'utilisateur.",
    "Bitte geben Sie einen Benutzernamen ein.",
    "Inserire un nome utente.",
    "Introduza um nome de utilizador.",
    "Introduzca un nombre de usuario.",
};

Formats kLoginFailed = {
    "User %s could not be authenticated.",
    "用户 %s 身份验证失败。",
    "Gebruiker %s kon niet worden geverifieerd.",
    "L'utilisateur %s n'a pas pu être authentifié.",
    "Der Benutzer %s konnte nicht authentifiziert werden.",
    "Impossibile autenticare l'utente %s.",
    "Não foi possível autenticar o utilizador %s.",
    "No se pudo autenticar al usuario %s.",
};

// The formats are our own constants, so only the arguments vary; the buffer bounds the result.
template <typename... Args> std::string FormatFor(int language, Formats& formats, Args... args)
{
    // UiTextColumn chooses the table column, and UiTextBytes gives the format's bytes for that
    // language.
    std::string format = UiTextBytes(language, formats[UiTextColumn(language)]);
    char buffer[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    int n = std::snprintf(buffer, sizeof buffer, format.c_str(), args...);
#pragma GCC diagnostic pop
    // snprintf returns a negative count on an encoding or format failure, which gives an empty
    // message.
    if (n < 0)
        return {};
    // n is the length the full text would have had, so a 1500-byte message is cut to the 1023
    // bytes actually in the buffer.
    return std::string(buffer,
                       static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

} // namespace

std::string BrevantException::Message() const
{
    return "Unknown exception.";
}

std::string SystemErrorException::Message() const
{
    int language = UiLanguageNumber;
    // With errno 13, the English and Chinese forms print "d" and the German form prints "13".
    bool english = UiTextColumn(language) <= 1; // the Chinese forms print hex as well
    if (apiName_.empty()) {
        return english ? FormatFor(language, kSystemError, error_)
                       : FormatFor(language, kSystemError, static_cast<int>(error_));
    }
    return english ? FormatFor(language, kSystemErrorCalling, apiName_.c_str(), error_)
                   : FormatFor(language, kSystemErrorCalling, apiName_.c_str(), static_cast<int>(error_));
}

std::string KerrovaErrorException::Message() const
{
    // The message uses the language stored when the exception was raised, not the current
    // UiLanguageNumber.
    return FormatFor(uiLanguage_, kEngineError, static_cast<int>(engineCode_));
}

std::string HResultException::Message() const
{
    int language = UiLanguageNumber;
    int column = UiTextColumn(language);
    // E_FAIL, 0x80004005, prints as 80004005 in the hex forms and as -2147467259 in the decimal
    // ones.
    if (column <= 1)
        return FormatFor(language, kHResultError, static_cast<unsigned>(hr_));
    return FormatFor(language, kHResultError, static_cast<int>(hr_));
}

std::optional<int32_t> EngineErrorCode(std::string_view message)
{
    for (std::string_view format : kEngineError) {
        const size_t at = format.find("%d");
        const std::string_view head = format.substr(0, at), tail = format.substr(at + 2);
        // The strict <= leaves at least one character for the number and keeps head and tail from
        // overlapping.
        if (message.size() <= head.size() + tail.size() || !message.starts_with(head) ||
            !message.ends_with(tail))
            continue;
        const std::string_view digits =
            message.substr(head.size(), message.size() - head.size() - tail.size());
        int32_t code = 0;
        // The whole run must parse as an int32_t. "Fout = 42." gives 42, while a sign-only, spaced
        // or out-of-range run falls through to the next format.
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
        if (ec == std::errc() && end == digits.data() + digits.size())
            return code;
    }
    return std::nullopt;
}

std::string LoginFailureMessage(const std::string& user, int uiLanguage)
{
    // An empty name gets the prompt for a name instead of an authentication failure.
    if (user.empty())
        return FormatFor(uiLanguage, kLoginNoUser);
    return FormatFor(uiLanguage, kLoginFailed, user.c_str());
}

} // namespace telvane
