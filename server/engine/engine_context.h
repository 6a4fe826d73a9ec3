// The engine context: everything one translation run (or one Features call) does with the engine
// library, reached only through an EngineContextLock, which holds the one process-wide recursive
// section for the context's whole life. The chunk counter, the library binding, the work files
// and the Features switch of UiLanguageNumber are touched only under that section.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "server/engine/options.h"
#include "server/engine/request.h"

namespace telvane
{

// Enters a section for its life; a null section is no section.
class CriticalSectionLock
{
  public:
    explicit CriticalSectionLock(std::recursive_mutex* section) : section_(section)
    {
        if (section_)
            section_->lock();
    }
    ~CriticalSectionLock()
    {
        if (section_)
            section_->unlock();
    }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

  private:
    std::recursive_mutex* section_;
};

std::recursive_mutex& EngineContextSection();

// A call's stop: set once the caller is gone, it ends the engine run at work for the call and
// keeps its next chunks from the engine.
using CallStop = std::shared_ptr<std::atomic<bool>>;
// The call the current thread works for (null for none), given on to the runs it starts.
void SetCurrentCall(CallStop call);
CallStop CurrentCall();

class EngineContext
{
  public:
    explicit EngineContext(const TranslationOptions& options);

    // The text for the engine; the part that bypasses it is appended to `prefix`.
    std::u16string PrepareText(std::u16string_view chunk, std::u16string& prefix) const;
    // One chunk's result markup; every failure past the request filling becomes markup too. A
    // `stop` that is set ends the engine's run.
    std::u16string TranslateChunk(std::u16string_view chunk, const std::atomic<bool>* stop = nullptr);
    void FillRequest(TranslateFileRequest& request);
    // Raises StringException for a technical dictionary option that is no dictionary number, or
    // names one the request's pair lacks (when the loaded library can say).
    void CheckTechnicalDictionaries(const TranslateFileRequest& request);
    // The Features text of these options, captions in the options' UI language.
    std::u16string DescribeFeatures();

    TranslationOptions Options;
    bool CorrespondingWord = false;
};

class EngineContextLock
{
  public:
    explicit EngineContextLock(const TranslationOptions& options);
    ~EngineContextLock();
    EngineContextLock(const EngineContextLock&) = delete;
    EngineContextLock& operator=(const EngineContextLock&) = delete;

    std::u16string TranslateChunk(std::u16string_view chunk, const std::atomic<bool>* stop = nullptr);
    std::u16string DescribeFeatures();

  private:
    static EngineContext* CurrentContext();
};

// Punctuation by the fixed Unicode tables, the blank, and the curly quotation marks.
bool IsPunctuationOrSpace(char16_t c);
// The engine's number for a language code, compared exactly; 0 for an unknown code.
uint16_t EngineLanguageNumber(std::u16string_view code);
// The private folder that holds the chunks' work files ("<data>/work"), made on demand with mode
// 0700. Raises SystemErrorException when it cannot be made or is not a folder of this user's.
std::string EngineWorkFolder();
// Chunks that reached the engine library in this process.
int32_t EngineChunkCount();

// Tests: the leftover clean-up runs again with the next context.
void RearmLeftoverCleanupForTesting();

} // namespace telvane
