#include "manager/api/lexicon_link.h"

#include "manager/api/app.h"

namespace vyr
{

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
        std::string file = plat::library_file_name("KerrovaLexicon.dll");
        bool ok = module_.open(app_.ToolsFolder() + "/" + file) || module_.open(app_.commonToolsFolder + "/" + file) ||
                  module_.open_by_name("KerrovaLexicon.dll");
        if (ok) {
            create_ = module_.function<decltype(create_)>("kvlx_CreateInstance");
            release_ = module_.function<decltype(release_)>("kvlx_ReleaseInstance");
            openId_ = module_.function<decltype(openId_)>("kvlx_OpenId");
            close_ = module_.function<decltype(close_)>("kvlx_Close");
            initialize_ = module_.function<decltype(initialize_)>("kvps_Initialize");
            normalize_ = module_.function<decltype(normalize_)>("kvps_Normalize");
            ok = create_ && release_ && openId_ && close_ && initialize_ && normalize_;
        }
        state_ = ok ? State::loaded : State::failed;
        if (!ok)
            module_.close();
    }
    if (state_ != State::loaded)
        return instance_ != 0;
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
    if (state_ == State::loaded) {
        module_.close();
        state_ = State::none;
    }
    language_ = 0;
}

} // namespace vyr
