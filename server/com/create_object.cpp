#include "server/com/create_object.h"

#include <mutex>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "server/com/threads.h"
#include "server/support/exceptions.h"

namespace telvane::com
{
namespace
{

// The worker: creates the object and hands it over through its slot (the stream a caller in
// another apartment would unmarshal from). A failure leaves the slot empty and its HRESULT kept.
class CreateOleObjectThread final : public OLECallThread
{
  public:
    explicit CreateOleObjectThread(const CLSID& clsid) : OLECallThread(8000), clsid_(clsid) {}

    // The object, once; the failure of the creation when there is none.
    ComPtr<IDispatch> Take()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!stream_)
            throw HResultException(Failed(failure_) ? failure_ : E_FAIL);
        return std::move(stream_);
    }

  protected:
    void Run() override
    {
        ComPtr<IDispatch> object;
        HRESULT hr = ExeModule::Instance().CreateInstance(clsid_, IID_IDispatch, object.out());
        std::lock_guard<std::mutex> guard(mutex_);
        if (Failed(hr) || !object) {
            failure_ = Failed(hr) ? hr : E_NOINTERFACE;
            throw HResultException(failure_);
        }
        stream_ = std::move(object);
    }

  private:
    CLSID clsid_;
    std::mutex mutex_;
    ComPtr<IDispatch> stream_;
    HRESULT failure_ = S_OK;
};

} // namespace

HRESULT CLSIDFromString(std::u16string_view text, CLSID& clsid)
{
    CLSID parsed;
    if (!GUID::Parse(plat::utf16_to_utf8(std::u16string(text)), parsed))
        return CO_E_CLASSSTRING;
    clsid = parsed;
    return S_OK;
}

HRESULT CLSIDFromProgID(std::u16string_view progId, CLSID& clsid)
{
    std::string name = plat::utf16_to_utf8(std::u16string(progId));
    // A ProgID is one key name: no path separators, nothing empty.
    if (name.empty() || name.find('\\') != std::string::npos)
        return CO_E_CLASSSTRING;
    plat::HKEY key = nullptr;
    std::string path = "Software\\Classes\\" + name + "\\CLSID";
    if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, path.c_str(), 0, plat::KEY_READ, &key) !=
        plat::ERROR_SUCCESS)
        return CO_E_CLASSSTRING;
    char value[128] = {};
    plat::DWORD type = 0, size = sizeof value - 1;
    bool read = plat::RegQueryValueEx(key, static_cast<const char*>(nullptr), nullptr, &type,
                                      reinterpret_cast<plat::BYTE*>(value), &size) == plat::ERROR_SUCCESS &&
                type == plat::REG_SZ;
    plat::RegCloseKey(key);
    CLSID parsed;
    if (!read || !GUID::Parse(std::string(value), parsed))
        return CO_E_CLASSSTRING;
    clsid = parsed;
    return S_OK;
}

ComPtr<IDispatch> CreateObjectFromCLSID(const CLSID& clsid)
{
    auto* thread = new CreateOleObjectThread(clsid);
    // The holder keeps the object alive until the result is taken; the worker drops its own.
    struct Hold {
        CreateOleObjectThread* t;
        ~Hold() { t->Release(); }
    } hold{thread};
    thread->AddRef();
    {
        ThreadRef run(thread);
        thread->WaitPumpingMessages();
    }
    return thread->Take();
}

ComPtr<IDispatch> CreateObjectFromProgID(std::u16string_view progId)
{
    CLSID clsid;
    if (HRESULT hr = CLSIDFromProgID(progId, clsid); Failed(hr))
        throw HResultException(hr);
    return CreateObjectFromCLSID(clsid);
}

ComPtr<IDispatch> CreateObjectFromCLSIDString(std::u16string_view text)
{
    CLSID clsid;
    if (HRESULT hr = CLSIDFromString(text, clsid); Failed(hr))
        throw HResultException(hr);
    return CreateObjectFromCLSID(clsid);
}

} // namespace telvane::com
