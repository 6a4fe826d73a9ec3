/*
 * Binds the lexicon library's six entry points per object and creates one lexicon instance on the
 * first successful Open. That same instance is reopened whenever Open names another language. The
 * library handle is process-wide in g_library and stays loaded past every LexiconLink; Close
 * releases only the instance.
 */
#include "manager/api/lexicon_link.h"

#include <memory>

#include "manager/core/app.h"

namespace vyr
{

namespace
{
// The library stays loaded until this one unloads: it keeps process-wide tables that an earlier
// unload would strand, and every converter with normalisation would load it anew.
std::unique_ptr<plat::SharedLibrary> g_library;

// On failure g_library stays empty, so a later call tries all three places again; only an object's
// own failed state stops it from retrying.
plat::SharedLibrary* LoadLibrary(const CVyrApp& app)
{
    if (g_library)
        return g_library.get();
    auto lib = std::make_unique<plat::SharedLibrary>();
    std::string file = plat::library_file_name("KerrovaLexicon.dll");
    if (lib->open(app.ToolsFolder() + "/" + file) || lib->open(app.commonToolsFolder + "/" + file) ||
        lib->open_by_name("KerrovaLexicon.dll"))
        g_library = std::move(lib);
    return g_library.get();
}
} // namespace

LexiconLink::LexiconLink(const CVyrApp& app, int language) : app_(app)
{
    if (language)
        Open(language);
}

bool LexiconLink::Open(int language)
{
    if (language == language_)
        return instance_ != 0;
    language_ = language;
    if (state_ == State::none) {
        plat::SharedLibrary* module = LoadLibrary(app_);
        bool ok = module != nullptr;
        if (ok) {
            create_ = module->function<decltype(create_)>("kvlx_CreateInstance");
            release_ = module->function<decltype(release_)>("kvlx_ReleaseInstance");
            openId_ = module->function<decltype(openId_)>("kvlx_OpenId");
            close_ = module->function<decltype(close_)>("kvlx_Close");
            initialize_ = module->function<decltype(initialize_)>("kvps_Initialize");
            normalize_ = module->function<decltype(normalize_)>("kvps_Normalize");
            ok = create_ && release_ && openId_ && close_ && initialize_ && normalize_;
        }
        state_ = ok ? State::loaded : State::failed;
    }
    if (state_ != State::loaded)
        return instance_ != 0;
    // The first Open creates the instance. Later ones close its current language and reopen it for
    // the new one, and success is judged by the instance alone.
    if (!instance_)
        instance_ = create_();
    else
        close_(instance_);
    openId_(instance_, language, 0, -1.0f, 0);
    initialize_(instance_, language, nullptr, 1);
    return instance_ != 0;
}

int LexiconLink::Normalize(char* word)
{
    return instance_ && normalize_ && word ? normalize_(instance_, word) : 0;
}

void LexiconLink::Close()
{
    if (instance_ && release_)
        release_(instance_);
    instance_ = 0;
    // Returning to none rather than failed lets the next Open rebind the functions from the
    // library, which stays loaded.
    if (state_ == State::loaded)
        state_ = State::none;
    language_ = 0;
}

} // namespace vyr
