// What the engine manager's export codes mean, in words, for the tools that print them.
#pragma once
#include <cstdlib>
#include <string>

namespace kvtools
{

// What an export's code means, in words; nullptr for a code it does not give.
inline const char* CodeMeaning(const std::string& what, int rc)
{
    // Only -2 has a meaning for this export; every other code returns nullptr here without
    // reaching the shared table below.
    if (what == "VyrAPI_GuessLanguage")
        return rc == -2 ? "no language recognised (empty, or not text of a known language)" : nullptr;
    // Each named export returns from its own branch, so a code it lacks yields nullptr rather than
    // the shared meaning: -4 from this export, for example, does not become "a temporary file
    // cannot be created".
    if (what == "VyrAPI_ConvertTextEncoding")
        return rc == -1   ? "an encoding is unknown"
               : rc == -2 ? "the input cannot be opened"
               : rc == -3 ? "the output cannot be written"
               : rc == -5 ? "the input is not in the encoding named (the notice above names its own)"
                          : nullptr;
    // Codes -1 to -5 carry login meanings here that differ from the same numbers in the shared
    // table.
    if (what == "VyrAPI_ConnectToServer")
        return rc == -1   ? "no gateway system serves this language pair"
               : rc == -2 ? "the server refused the user name or password"
               : rc == -3 ? "the server cannot be reached"
               : rc == -4 ? "no network connection can be made"
               : rc == -5 ? "the server gave the login no answer a gateway gives"
                          : nullptr;
    // Only -1, -2, -3, -7 and -10 are named; codes such as -4 or -9 give nullptr.
    if (what == "VyrAPI_RegisterDictionary")
        return rc == -1    ? "no dictionary information file given"
               : rc == -2  ? "the dictionary information file does not exist"
               : rc == -3  ? "not a dictionary information file (no Name in its [FS] section)"
               : rc == -7  ? "the information file has no Locale for the language given with --locale"
               : rc == -10 ? "the registration failed"
                           : nullptr;
    // Three exports share one table. These names must be tested before the switch, where -2 means
    // an undetectable input encoding instead of a short answer buffer.
    if (what == "VyrAPI_GetDomains2" || what == "VyrAPI_GetDomains" || what == "VyrAPI_GetDictionaryFolder")
        return rc == -100 ? "no translation system serves this language pair"
               : rc == -2 ? "the answer does not fit the room given"
                          : nullptr;
    // Any code but -1, including a positive one, gives nullptr.
    if (what == "VyrAPI_GetLanguages2" || what == "VyrAPI_GetLanguages")
        return rc == -1 ? "the list of pairs changed while it was read; try again" : nullptr;
    if (what == "VyrAPI_CoInit")
        return rc == -1 ? "no engine manager folder is registered (Software\\Kerrova\\Vyr\\API \"System\"), "
                          "or its main program is missing"
                        : nullptr;
    // Both texts say the registrations are left untouched, so a caller need not report any partial
    // change.
    if (what == "VyrAPI_RegisterTMDatabase")
        return rc == -1
                   ? "the file does not open as a translation memory; the registrations stay as they were"
               : rc == -2 ? "the registry takes no writes; the registered memories stay as they were"
                          : nullptr;
    // This test must precede the prefix test below; otherwise its -2 would fall into that branch
    // and return nullptr.
    if (what == "TMAPI_CreateTM")
        return rc == -1   ? "the translation memory cannot be opened or written"
               : rc == -2 ? "the translation memory holds another language pair"
                          : nullptr;
    // rfind at position 0 is a prefix test, so any TMAPI_ name other than CreateTM, such as
    // TMAPI_OpenTMDb or TMAPI_AddSentencePair, gets only the -1 meaning.
    if (what.rfind("TMAPI_", 0) == 0)
        return rc == -1 ? "the translation memory cannot be opened or written" : nullptr;
    // Every name not matched above reaches this shared table, for example VyrAPI_TranslateFile2,
    // VyrAPI_VocabSearch or the text tools. A code missing from it, such as -5 or any positive
    // value, returns nullptr.
    switch (rc) {
    case -100:
        return "no translation system serves this language pair";
    case -1:
        return "the request is not valid";
    case -6:
        return "the input cannot be read (missing?)";
    case -13:
        return "the gateway login failed";
    // The meaning of -2 here is used only by exports that have no branch of their own above.
    case -2:
        return "the input's encoding cannot be detected, or is not one the engine's charset converts from";
    case -3:
        return "the input cannot be opened";
    case -4:
        return "a temporary file cannot be created";
    case -9:
        return "the engine failed (the message above says why)";
    case -10:
        return "the output encoding is unknown";
    case -11:
        return "the engine wrote no result";
    case -12:
        return "the output cannot be written";
    case -14:
        return "the pair's translation memory is registered but cannot be read";
    case -20:
        return "cancelled, or the machine's limit of running translations is reached";
    case -21:
        return "the engine's output file cannot be created";
    case -22:
        return "the engine cannot be started";
    case -23:
        return "waiting for the engine failed";
    case -31:
        return "a file of the translation could not be written whole (is the disk full?); no output was made";
    case -33:
        return "the engine cannot be started (the message above says why)";
    case -34:
        return "a pass the run asks for (translation memory, entity markup) is not installed";
    default:
        return nullptr;
    }
}

// The line saying what an engine code in a server's error element ("Error = -100.") means.
inline std::string EngineCodeMeaning(const std::string& tool, int code)
{
    // A server's engine code is read as a file translation's. For code -100 with tool "x", the
    // function returns "x: the chunk was not translated: no translation system serves this
    // language pair (error -100)" followed by a newline.
    const char* why = CodeMeaning("VyrAPI_TranslateFile2", code);
    return tool + ": the chunk was not translated: " +
           (why ? why : "an error the engine manager does not document") + " (error " + std::to_string(code) +
           ")\n";
}

} // namespace kvtools
