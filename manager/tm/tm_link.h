// The binding to the translation-memory library: its nine entry points, bound once per process,
// and the default memory of a language pair.
#pragma once
#include <string>

#include "manager/tm/tmapi.h"

namespace vyr
{

class CVyrApp;

struct TMLink {
    enum class State { untried, unusable, loaded };
    State state = State::untried;
    TMAPI_OpenTMDb_t openTMDb = nullptr;
    TMAPI_CreateTM_t createTM = nullptr;
    TMAPI_CreateSearch_t createSearch = nullptr;
    TMAPI_Search_t search = nullptr;
    TMAPI_SearchA_t searchA = nullptr;
    TMAPI_CloseHandle_t closeHandle = nullptr;
    TMAPI_GetDefaultTMPair_t getDefaultTMPair = nullptr;
    TMAPI_RegisterTMPair_t registerTMPair = nullptr;
    TMAPI_AddSentencePair_t addSentencePair = nullptr;

    void Clear() { *this = TMLink{}; }
};

// The process's one binding.
TMLink& TheTMLink();

// 1 when translation memory is usable. A library that lacks any of the nine entry points turns
// it off for the rest of the process and clears the memory option of the settings
// (windowOps[5]). Databases are never opened here.
int PrepareTM(CVyrApp& app, int systemIndex, bool openDatabases);

// The default memory of a pair: its source and target database paths.
bool FindDefaultTMPair(int sourceLanguage, int targetLanguage, std::u16string& sourceDb,
                       std::u16string& targetDb);

} // namespace vyr
