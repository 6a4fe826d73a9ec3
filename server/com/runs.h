// Translation runs: a worker reads chunks from the host's source, translates each under the engine
// context lock (taken for that chunk alone) and writes each result to the host's sink, then tells
// the sink how the run ended.
#pragma once
#include <string>

#include "server/com/objmodel.h"
#include "server/com/threads.h"
#include "server/engine/engine_context.h"
#include "server/engine/options.h"

namespace telvane::com
{

// The host's objects, called through their own slots after those of IDispatch.
struct ITranslationSource : IDispatch {
    // The next chunk as a new BSTR the caller frees; an empty text ends the input.
    virtual HRESULT ReadText(BSTR* text) = 0;
};
struct ITranslationSink : IDispatch {
    virtual HRESULT WriteText(BSTR text) = 0;
    virtual HRESULT Finished(int32_t ok) = 0; // 1 success, 0 failure
};

// The host's browse sink: its first member is the host's own (the server never calls it); the
// second ends a browse, 1 success, 0 failure.
struct IBrowseSink : IDispatch {
    virtual HRESULT Browsed(BSTR text) = 0;
    virtual HRESULT Finished(int32_t ok) = 0;
};

extern const IID IID_ITranslationSource;
extern const IID IID_ITranslationSink;
extern const IID IID_IBrowseSink;

// Raises HResultException for a failing HRESULT.
void ThrowIfFailed(HRESULT hr);

template <typename T> class InterfaceRef : public ComPtr<T>
{
  public:
    using ComPtr<T>::ComPtr;
    // A second holder with its own reference; HResultException(E_NOINTERFACE) when empty.
    InterfaceRef CopyOrThrow() const;
};

class EngineTranslationThread : public OLECallThread
{
  public:
    // Asks the source and sink for their interfaces; a refusal leaves that reference empty.
    EngineTranslationThread(IDispatch* source, IDispatch* sink);

  protected:
    void Run() override;
    virtual std::u16string TranslateChunk(const std::u16string& chunk) = 0;

    // One chunk; `end` becomes true when the source cannot be read.
    std::u16string ReadChunk(bool* end);
    void WriteChunk(const std::u16string& text);
    void SignalFinished(bool ok);
    // Raises HResultException(E_ABORT) once the call that started the run has been stopped.
    void ThrowIfStopped() const;

    InterfaceRef<ITranslationSource> source_;
    InterfaceRef<ITranslationSink> sink_;
    CallStop stop_; // of the call that started the run (on the starting thread), or null
};

class KerrovaEngineTranslationThread final : public EngineTranslationThread
{
  public:
    KerrovaEngineTranslationThread(std::u16string_view options, IDispatch* source, IDispatch* sink);

  protected:
    std::u16string TranslateChunk(const std::u16string& chunk) override;

  private:
    TranslationOptions options_;
};

// A worker that scans the source's text for sentences: each chunk read is added to a buffer that
// ScanChunk consumes as it likes (with a state of its own, 0 at the start), and what it returns is
// written to the sink. The sink is told how the scan ended, as a translation run's is.
class EngineScanSentencesThread : public OLECallThread
{
  public:
    EngineScanSentencesThread(IDispatch* source, IDispatch* sink);

  protected:
    void Run() override;
    virtual std::u16string ScanChunk(std::u16string& buffer, int* state) = 0;

    InterfaceRef<ITranslationSource> source_;
    InterfaceRef<ITranslationSink> sink_;
};

// A worker that browses for a text (kept as given) and tells the browse sink how it ended.
class EngineBrowseThread : public OLECallThread
{
  public:
    EngineBrowseThread(std::u16string_view text, IDispatch* sink);

  protected:
    void Run() override;
    virtual void Browse() = 0;

    std::u16string text_;
    InterfaceRef<IBrowseSink> sink_;
};

} // namespace telvane::com
