// The converter's handle on the lexicon library (libKerrovaLexicon.so, loaded on first need from
// the install folder's tools, then the common tools folder, then the system's search path, and
// kept loaded): one lexicon instance, open for one language, that brings words into their normal
// form.
//
// States: empty -> library bound, no instance -> open for one language (Open with another
// language reuses the instance) -> Close -> empty. A library that fails to load is not tried again
// by the same object, and words then stay as they are.
#pragma once
#include <string>

#include "platform/dylib.h"

namespace vyr
{

class CVyrApp;

class LexiconLink
{
  public:
    explicit LexiconLink(const CVyrApp& app, int language = 0);
    ~LexiconLink() { Close(); }
    LexiconLink(const LexiconLink&) = delete;
    LexiconLink& operator=(const LexiconLink&) = delete;

    bool Open(int language);
    // kvps_Normalize's result; 0 (word unchanged) without an instance.
    int Normalize(char* word);
    void Close();

    bool loaded() const { return state_ == State::loaded; }
    int instance() const { return instance_; }

  private:
    enum class State { none, loaded, failed };
    const CVyrApp& app_;
    int language_ = 0;
    State state_ = State::none;
    int instance_ = 0;
    int (*create_)() = nullptr;
    int (*release_)(int) = nullptr;
    int (*openId_)(int, int, int, float, int) = nullptr;
    int (*close_)(int) = nullptr;
    int (*initialize_)(int, int, const char*, int) = nullptr;
    int (*normalize_)(int, char*) = nullptr;
};

} // namespace vyr
