/*
 * Keeps one process-wide TMLink and binds the translation-memory library's nine entry points into
 * it on demand. PrepareTM loads the library through the application object and fills the link, or
 * marks it unusable if the library is absent or any entry point is missing. On later calls it
 * checks that the library is still the one bound before trusting the stored pointers.
 * FindDefaultTMPair works only after a successful PrepareTM.
 */
#include "manager/tm/tm_link.h"

#include "manager/core/app.h"

namespace vyr
{

TMLink& TheTMLink()
{
    // A function-local static is built on the first call, and every later caller shares it.
    static TMLink link;
    return link;
}

int PrepareTM(CVyrApp& app, int, bool)
{
    TMLink& link = TheTMLink();
    // Nothing here resets unusable, so a failed bind is never tried again.
    if (link.state == TMLink::State::unusable)
        return 0;
    if (link.state == TMLink::State::loaded) {
        // The application object may have let the library go and loaded it again since.
        plat::SharedLibrary* lib = app.LoadTMLibrary();
        // If the search entry point now sits at another address, the library was reloaded and
        // every stored pointer is stale, so all are cleared and bound again.
        if (lib && lib->symbol("TMAPI_Search") == reinterpret_cast<void*>(link.search))
            return 1;
        link.Clear();
    }
    plat::SharedLibrary* lib = app.LoadTMLibrary();
    bool all = false;
    if (lib) {
        link.openTMDb = lib->function<TMAPI_OpenTMDb_t>("TMAPI_OpenTMDb");
        link.createTM = lib->function<TMAPI_CreateTM_t>("TMAPI_CreateTM");
        link.createSearch = lib->function<TMAPI_CreateSearch_t>("TMAPI_CreateSearch");
        link.search = lib->function<TMAPI_Search_t>("TMAPI_Search");
        link.searchA = lib->function<TMAPI_SearchA_t>("TMAPI_SearchA");
        link.closeHandle = lib->function<TMAPI_CloseHandle_t>("TMAPI_CloseHandle");
        link.getDefaultTMPair = lib->function<TMAPI_GetDefaultTMPair_t>("TMAPI_GetDefaultTMPair");
        link.registerTMPair = lib->function<TMAPI_RegisterTMPair_t>("TMAPI_RegisterTMPair");
        link.addSentencePair = lib->function<TMAPI_AddSentencePair_t>("TMAPI_AddSentencePair");
        all = link.openTMDb && link.createTM && link.createSearch && link.search && link.searchA &&
              link.closeHandle && link.getDefaultTMPair && link.registerTMPair && link.addSentencePair;
    }
    if (!all) {
        link.Clear();
        link.state = TMLink::State::unusable;
        app.windowOps[5] = 0;
        return 0;
    }
    link.state = TMLink::State::loaded;
    return 1;
}

bool FindDefaultTMPair(int sourceLanguage, int targetLanguage, std::u16string& sourceDb,
                       std::u16string& targetDb)
{
    TMLink& link = TheTMLink();
    if (link.state != TMLink::State::loaded)
        return false;
    char16_t name[TM_PATH_UNITS] = {}, source[TM_PATH_UNITS] = {}, target[TM_PATH_UNITS] = {};
    // A negative result means failure. The zeroed buffers keep shorter strings terminated.
    if (link.getDefaultTMPair(sourceLanguage, targetLanguage, name, TM_PATH_UNITS, source, TM_PATH_UNITS,
                              target, TM_PATH_UNITS) < 0)
        return false;
    // A library that fills a buffer to the brim gets no terminator past it.
    auto text = [](const char16_t* buffer) {
        size_t n = 0;
        // For a buffer filled to the brim, n stops at TM_PATH_UNITS - 1, so its last unit is
        // dropped.
        while (n < TM_PATH_UNITS - 1 && buffer[n])
            ++n;
        return std::u16string(buffer, n);
    };
    sourceDb = text(source);
    targetDb = text(target);
    return true;
}

} // namespace vyr
