// Host-side source and sink objects for tests: a scripted list of chunks, a sink that records what
// it is told and can be told to fail.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "server/com/memory_pair.h"
#include "server/com/runs.h"

namespace telvane::com
{

template <typename Base> class FakeObject : public UndescribedDispatch<Base>
{
  public:
    FakeObject(const IID& own, bool answerOwn) : own_(own), answerOwn_(answerOwn) {}
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch || (answerOwn_ && iid == own_)) {
            this->AddRef();
            *object = static_cast<Base*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // A fake a test forgot to wait for still outlives every holder.
    ~FakeObject() { WaitReleased(); }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override // the test owns the object
    {
        std::lock_guard<std::mutex> guard(releaseMutex_);
        uint32_t left = --refs;
        if (left == 0)
            released_.notify_all();
        return left;
    }
    // Returns once nothing holds a reference: a worker lets go of the host's objects only after
    // it has signalled its end, so a test must not let them go out of scope before.
    void WaitReleased()
    {
        std::unique_lock<std::mutex> guard(releaseMutex_);
        released_.wait(guard, [this] { return refs == 0; });
    }
    std::atomic<uint32_t> refs{0};

  private:
    IID own_;
    bool answerOwn_;
    std::mutex releaseMutex_;
    std::condition_variable released_;
};

class FakeSource : public FakeObject<ITranslationSource>
{
  public:
    explicit FakeSource(std::vector<std::u16string> chunks, int failAfter = -1, bool answer = true)
        : FakeObject(IID_ITranslationSource, answer), chunks_(std::move(chunks)), failAfter_(failAfter)
    {
    }
    HRESULT ReadText(BSTR* text) override
    {
        int n = reads++;
        if (failAfter_ >= 0 && n >= failAfter_)
            return E_FAIL;
        *text = SysAllocString(size_t(n) < chunks_.size() ? chunks_[n] : u"");
        return S_OK;
    }
    std::atomic<int> reads{0};

  private:
    std::vector<std::u16string> chunks_;
    int failAfter_;
};

class FakeSink : public FakeObject<ITranslationSink>
{
  public:
    explicit FakeSink(int failOnWrite = -1, bool answer = true)
        : FakeObject(IID_ITranslationSink, answer), failOnWrite_(failOnWrite)
    {
    }
    HRESULT WriteText(BSTR text) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (int(writes.size()) + 1 == failOnWrite_)
            return E_FAIL;
        writes.push_back(BstrText(text));
        return S_OK;
    }
    HRESULT Finished(int32_t ok) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        finished.push_back(ok);
        return S_OK;
    }
    std::mutex mutex;
    std::vector<std::u16string> writes;
    std::vector<int32_t> finished;

  private:
    int failOnWrite_;
};

class FakeBrowseSink : public FakeObject<IBrowseSink>
{
  public:
    explicit FakeBrowseSink(bool answer = true) : FakeObject(IID_IBrowseSink, answer) {}
    HRESULT Browsed(BSTR) override { return S_OK; }
    HRESULT Finished(int32_t ok) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        finished.push_back(ok);
        return S_OK;
    }
    std::mutex mutex;
    std::vector<int32_t> finished;
};

} // namespace telvane::com
