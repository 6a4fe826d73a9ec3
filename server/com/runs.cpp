#include "server/com/runs.h"

#include "server/support/exceptions.h"

namespace telvane::com
{

const IID IID_ITranslationSource = GUID::FromString("{85F6CB65-C5F6-43BD-A26B-04324744DC7C}");
const IID IID_ITranslationSink = GUID::FromString("{D69453F4-7C7B-43D7-87BD-7E68E05B4ADA}");
const IID IID_IBrowseSink = GUID::FromString("{A80E3376-9BB9-4D35-9D60-FB11BC6F8449}");

void ThrowIfFailed(HRESULT hr)
{
    if (Failed(hr))
        throw HResultException(hr);
}

template <typename T> InterfaceRef<T> InterfaceRef<T>::CopyOrThrow() const
{
    if (!this->get())
        throw HResultException(E_NOINTERFACE);
    return InterfaceRef<T>(this->get(), true);
}

template class InterfaceRef<ITranslationSource>;
template class InterfaceRef<ITranslationSink>;
template class InterfaceRef<IBrowseSink>;

namespace
{
// The source and sink calls every run makes, on the worker.
std::u16string ReadFrom(const InterfaceRef<ITranslationSource>& source_, bool* end)
{
    Bstr text;
    try {
        InterfaceRef<ITranslationSource> source = source_.CopyOrThrow();
        ThrowIfFailed(source->ReadText(text.out()));
    } catch (...) {
        *end = true;
    }
    return text.text();
}

void WriteTo(const InterfaceRef<ITranslationSink>& sink_, const std::u16string& text)
{
    InterfaceRef<ITranslationSink> sink = sink_.CopyOrThrow();
    Bstr b(text);
    if (!b.get())
        throw HResultException(E_OUTOFMEMORY);
    ThrowIfFailed(sink->WriteText(b.get()));
}

void FinishTo(const InterfaceRef<ITranslationSink>& sink_, bool ok)
{
    InterfaceRef<ITranslationSink> sink = sink_.CopyOrThrow();
    sink->Finished(ok ? 1 : 0);
}
} // namespace

EngineTranslationThread::EngineTranslationThread(IDispatch* source, IDispatch* sink)
    : OLECallThread(kInfinite), stop_(CurrentCall())
{
    if (source)
        source->QueryInterface(IID_ITranslationSource, source_.out());
    if (sink)
        sink->QueryInterface(IID_ITranslationSink, sink_.out());
}

std::u16string EngineTranslationThread::ReadChunk(bool* end)
{
    return ReadFrom(source_, end);
}

void EngineTranslationThread::WriteChunk(const std::u16string& text)
{
    WriteTo(sink_, text);
}

void EngineTranslationThread::SignalFinished(bool ok)
{
    FinishTo(sink_, ok);
}

void EngineTranslationThread::ThrowIfStopped() const
{
    if (stop_ && *stop_)
        throw HResultException(E_ABORT);
}

void EngineTranslationThread::Run()
{
    try {
        bool end = false;
        while (!end) {
            // A caller that left takes its chunks not yet translated with it.
            ThrowIfStopped();
            std::u16string chunk = ReadChunk(&end);
            // A source that cannot be read (a failing read, or no source interface) fails the run
            // with Finished(0), where ending the input there would report success: the text the
            // sink holds is then not the whole translation, and the host must not take it for it.
            if (end)
                throw HResultException(E_FAIL);
            if (chunk.empty())
                break;
            WriteChunk(TranslateChunk(chunk));
        }
        SignalFinished(true);
    } catch (...) {
        SignalFinished(false);
        throw;
    }
}

KerrovaEngineTranslationThread::KerrovaEngineTranslationThread(std::u16string_view options, IDispatch* source,
                                                               IDispatch* sink)
    : EngineTranslationThread(source, sink)
{
    options_.SetText(options);
}

std::u16string KerrovaEngineTranslationThread::TranslateChunk(const std::u16string& chunk)
{
    // The engine is held for one chunk at a time, not for the whole run: a host that is slow to
    // give the next chunk or to take a result keeps no other run waiting. So the chunks of two
    // runs at once interleave at the engine; each chunk is translated whole, with its own run's
    // options, and a run's chunks keep their order.
    EngineContextLock lock(options_);
    // The caller may have left while the chunk waited for the engine.
    ThrowIfStopped();
    return lock.TranslateChunk(chunk, stop_.get());
}

EngineScanSentencesThread::EngineScanSentencesThread(IDispatch* source, IDispatch* sink)
    : OLECallThread(kInfinite)
{
    if (source)
        source->QueryInterface(IID_ITranslationSource, source_.out());
    if (sink)
        sink->QueryInterface(IID_ITranslationSink, sink_.out());
}

void EngineScanSentencesThread::Run()
{
    try {
        std::u16string buffer;
        int state = 0;
        bool end = false;
        while (!end) {
            buffer += ReadFrom(source_, &end);
            // As a translation run: a source that cannot be read fails the scan.
            if (end)
                throw HResultException(E_FAIL);
            if (buffer.empty())
                break;
            WriteTo(sink_, ScanChunk(buffer, &state));
        }
        FinishTo(sink_, true);
    } catch (...) {
        FinishTo(sink_, false);
        throw;
    }
}

EngineBrowseThread::EngineBrowseThread(std::u16string_view text, IDispatch* sink)
    : OLECallThread(kInfinite), text_(text)
{
    if (sink)
        sink->QueryInterface(IID_IBrowseSink, sink_.out());
}

void EngineBrowseThread::Run()
{
    try {
        Browse();
        sink_.CopyOrThrow()->Finished(1);
    } catch (...) {
        sink_.CopyOrThrow()->Finished(0);
        throw;
    }
}

} // namespace telvane::com
