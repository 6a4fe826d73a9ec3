/*
 * Implements an in-memory source and sink pair. The source hands out queued text chunks one per
 * read, and the sink joins every write into one string. The sink sets an event when Finished
 * arrives or a write throws, which lets a caller wait for the end of a run and then take the whole
 * result.
 */
#include "server/com/memory_pair.h"

namespace telvane::com
{
namespace
{
template <typename Self, typename Own>
HRESULT AnswerQuery(Self* self, const IID& iid, const IID& own, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Only IUnknown, IDispatch and the object's own interface are answered; all three give the
    // same pointer.
    if (!(iid == IID_IUnknown) && !(iid == IID_IDispatch) && !(iid == own))
        return E_NOINTERFACE;
    self->AddRef();
    *object = static_cast<Own*>(self);
    return S_OK;
}
} // namespace

HRESULT MemoryTranslationSource::QueryInterface(const IID& iid, void** object)
{
    return AnswerQuery<MemoryTranslationSource, ITranslationSource>(this, iid, IID_ITranslationSource,
                                                                    object);
}

uint32_t MemoryTranslationSource::Release()
{
    uint32_t count = --refs_;
    if (count == 0)
        delete this;
    return count;
}

void MemoryTranslationSource::AddText(BSTR text)
{
    std::u16string chunk = BstrText(text);
    // An empty text is not queued. It marks the source so that reads past the queued chunks fail
    // instead of returning "". So AddText("") fails the first read, while AddText("abc") gives
    // "abc" and then "" on every later read.
    if (chunk.empty())
        emptyText_ = true;
    else
        chunks_.push_back(std::move(chunk));
    textAvailable_.Set();
}

HRESULT MemoryTranslationSource::ReadText(BSTR* text)
{
    try {
        if (!text)
            return E_FAIL;
        if (next_ < chunks_.size()) {
            BSTR b = SysAllocString(chunks_[next_]);
            if (!b)
                return E_FAIL;
            // next_ moves only after the copy is allocated, so a failed allocation leaves the
            // chunk to be read again.
            ++next_;
            *text = b;
        } else if (emptyText_) {
            return E_FAIL;
        } else {
            BSTR b = SysAllocString(u"");
            if (!b)
                return E_FAIL;
            *text = b;
        }
        textAvailable_.Reset();
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT MemoryTranslationSink::QueryInterface(const IID& iid, void** object)
{
    return AnswerQuery<MemoryTranslationSink, ITranslationSink>(this, iid, IID_ITranslationSink, object);
}

uint32_t MemoryTranslationSink::Release()
{
    uint32_t count = --refs_;
    if (count == 0)
        delete this;
    return count;
}

HRESULT MemoryTranslationSink::WriteText(BSTR text)
{
    try {
        collected_ += BstrText(text);
        return S_OK;
    } catch (...) {
        // Setting the event here wakes a waiting caller, which would otherwise wait for a Finished
        // that may not come.
        if (completion_)
            completion_->Set();
        return E_FAIL;
    }
}

HRESULT MemoryTranslationSink::Finished(int32_t)
{
    // The flag passed to Finished is not used.
    if (!completion_)
        return E_INVALIDARG;
    completion_->Set();
    return S_OK;
}

HRESULT MemoryTranslationSink::TakeResult(BSTR* result)
{
    try {
        if (result)
            *result = SysAllocString(collected_);
        // The text is cleared even when result is null.
        collected_.clear();
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace telvane::com
