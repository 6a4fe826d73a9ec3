// The in-memory source and sink that TranslateText runs the streaming machinery over. Both start
// with no reference: the creator takes the first one by QueryInterface.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "server/com/runs.h"

namespace telvane::com
{

// IDispatch of an object the type library does not describe: every type lookup fails.
template <typename Base> class UndescribedDispatch : public Base
{
  public:
    HRESULT GetTypeInfoCount(uint32_t* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t index, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return index != 0 ? DISP_E_BADINDEX : TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetIDsOfNames(const std::u16string*, uint32_t, DISPID*) override
    {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT Invoke(DISPID, uint16_t, DISPPARAMS*, VARIANT*) override { return TYPE_E_ELEMENTNOTFOUND; }
};

class MemoryTranslationSource final : public UndescribedDispatch<ITranslationSource>
{
  public:
    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override;
    // An empty text marks the source so that reading past its chunks fails.
    void AddText(BSTR text);
    HRESULT ReadText(BSTR* text) override;

  private:
    std::atomic<uint32_t> refs_{0};
    std::vector<std::u16string> chunks_;
    size_t next_ = 0;
    bool emptyText_ = false;
    AutoResetEvent textAvailable_;
};

class MemoryTranslationSink final : public UndescribedDispatch<ITranslationSink>
{
  public:
    // `completion` (may be null) is set by Finished and by a failed write; not owned.
    explicit MemoryTranslationSink(AutoResetEvent* completion) : completion_(completion) {}
    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override;
    HRESULT WriteText(BSTR text) override;
    HRESULT Finished(int32_t ok) override;
    HRESULT TakeResult(BSTR* result);

  private:
    std::atomic<uint32_t> refs_{0};
    std::u16string collected_;
    AutoResetEvent* completion_;
};

} // namespace telvane::com
