// A small in-process object model: reference-counted objects reached through interfaces that are
// asked for by identifier, calls by member number (DISPID) through IDispatch, HRESULT results,
// length-prefixed UTF-16 strings, a class factory, and the module whose lock count keeps the
// server process alive.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace telvane::com
{

using HRESULT = int32_t;
using DISPID = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002);
constexpr HRESULT E_POINTER = HRESULT(0x80004003);
constexpr HRESULT E_ABORT = HRESULT(0x80004004);
constexpr HRESULT E_FAIL = HRESULT(0x80004005);
constexpr HRESULT CO_E_SERVER_STOPPING = HRESULT(0x80004008);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057);
constexpr HRESULT E_ACCESSDENIED = HRESULT(0x80070005);
constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110);
constexpr HRESULT REGDB_E_CLASSNOTREG = HRESULT(0x80040154);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = HRESULT(0x80020003);
constexpr HRESULT DISP_E_TYPEMISMATCH = HRESULT(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = HRESULT(0x80020006);
constexpr HRESULT DISP_E_BADINDEX = HRESULT(0x8002000B);
constexpr HRESULT DISP_E_BADPARAMCOUNT = HRESULT(0x8002000E);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = HRESULT(0x8002802B);

inline bool Failed(HRESULT hr)
{
    return hr < 0;
}

struct GUID {
    uint32_t d1 = 0;
    uint16_t d2 = 0, d3 = 0;
    uint8_t d4[8] = {};
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", either case; false for anything else.
    static bool Parse(std::string_view text, GUID& out);
    static GUID FromString(std::string_view text); // a malformed text gives the null GUID
    std::string ToString() const;                  // upper case, with braces
    bool operator==(const GUID& o) const;
};
using IID = GUID;
using CLSID = GUID;

// ---- Length-prefixed UTF-16 strings. A null BSTR is the empty string. ----
using BSTR = char16_t*;
BSTR SysAllocString(std::u16string_view text);
void SysFreeString(BSTR s);
uint32_t SysStringLen(BSTR s);
// The text up to its first NUL; null gives "".
std::u16string BstrText(BSTR s);

// Owns one BSTR.
class Bstr
{
  public:
    Bstr() = default;
    explicit Bstr(std::u16string_view text) : s_(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(s_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return s_; }
    BSTR* out()
    {
        SysFreeString(s_);
        s_ = nullptr;
        return &s_;
    }
    BSTR release()
    {
        BSTR s = s_;
        s_ = nullptr;
        return s;
    }
    std::u16string text() const { return BstrText(s_); }

  private:
    BSTR s_ = nullptr;
};

// ---- Interfaces ----
struct IUnknown {
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

  protected:
    ~IUnknown() = default;
};

struct IDispatch;

enum VarType : uint16_t { VT_EMPTY = 0, VT_I4 = 3, VT_BSTR = 8, VT_DISPATCH = 9 };

// The argument and result kinds the server's members take. A VARIANT holding a BSTR or an
// IDispatch owns it; VariantClear frees it.
struct VARIANT {
    VarType vt = VT_EMPTY;
    int32_t lVal = 0;
    BSTR bstrVal = nullptr;
    IDispatch* pdispVal = nullptr;
};
void VariantClear(VARIANT& v);

// Arguments in reverse order, as callers of IDispatch::Invoke pass them.
struct DISPPARAMS {
    VARIANT* rgvarg = nullptr;
    uint32_t cArgs = 0;
};

constexpr uint16_t DISPATCH_METHOD = 1;
constexpr uint16_t DISPATCH_PROPERTYGET = 2;

// One member of an interface as its type information describes it.
struct MemberInfo {
    DISPID id;
    const char16_t* name;
    uint16_t kind;               // DISPATCH_METHOD or DISPATCH_PROPERTYGET
    std::vector<VarType> params; // [in] parameters in declaration order
    bool returnsString;          // an [out, retval] BSTR*
};

struct ITypeInfo : IUnknown {
    virtual HRESULT GetIDOfName(std::u16string_view name, DISPID* id) = 0;
    virtual const MemberInfo* GetMember(DISPID id) = 0;
    virtual const std::vector<MemberInfo>& Members() = 0;
};

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(uint32_t index, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(const std::u16string* names, uint32_t count, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, uint16_t flags, DISPPARAMS* params, VARIANT* result) = 0;
};

struct ISupportErrorInfo : IUnknown {
    virtual HRESULT InterfaceSupportsErrorInfo(const IID& iid) = 0;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
    virtual HRESULT LockServer(bool lock) = 0;
};

extern const IID IID_IUnknown;
extern const IID IID_IDispatch;
extern const IID IID_ISupportErrorInfo;
extern const IID IID_IClassFactory;

// A static type description served as ITypeInfo (never freed; its reference count is a no-op).
class StaticTypeInfo final : public ITypeInfo
{
  public:
    explicit StaticTypeInfo(std::vector<MemberInfo> members) : members_(std::move(members)) {}
    HRESULT QueryInterface(const IID&, void** object) override;
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT GetIDOfName(std::u16string_view name, DISPID* id) override;
    const MemberInfo* GetMember(DISPID id) override;
    const std::vector<MemberInfo>& Members() override { return members_; }

  private:
    std::vector<MemberInfo> members_;
};

// Holds one interface reference.
template <typename T> class ComPtr
{
  public:
    ComPtr() = default;
    ComPtr(T* p, bool addRef) : p_(p)
    {
        if (p_ && addRef)
            p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_, true) {}
    ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ComPtr& operator=(ComPtr o) noexcept
    {
        std::swap(p_, o.p_);
        return *this;
    }
    ~ComPtr()
    {
        if (p_)
            p_->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void** out()
    {
        *this = ComPtr();
        return reinterpret_cast<void**>(&p_);
    }

  private:
    T* p_ = nullptr;
};

// ---- The module: lock count, class objects, and the serve loop. ----
//
// States: serving (class objects available, lock count moving) -> stopping (the count reached 0:
// class objects suspended, quit posted) -> the serve loop returns. Activation and the last unlock
// take one mutex, so no object is created after the module decided to stop.
class ExeModule
{
  public:
    static ExeModule& Instance();

    long Lock();
    // The count reaching 0 suspends the class objects and posts quit to the serve loop.
    long Unlock();
    long LockCount() const { return lockCount_.load(); }

    void RegisterClassObject(const CLSID& clsid, IClassFactory* factory);
    void RevokeClassObjects();
    // The factory of a registered class with one reference for the caller, or an error:
    // REGDB_E_CLASSNOTREG, or CO_E_SERVER_STOPPING once the module is stopping.
    HRESULT GetClassObject(const CLSID& clsid, IClassFactory** factory);
    // Creates an object through the class's factory unless the module is stopping; the object is
    // made while stopping cannot begin.
    HRESULT CreateInstance(const CLSID& clsid, const IID& iid, void** object);

    // Blocks until quit is posted (or was posted before); then clears the quit mark.
    void RunServeLoop();
    void PostQuit();
    bool Stopping() const;
    // Back to serving with a count of 0 (tests; a new serve run).
    void Reset();

  private:
    ExeModule() = default;
    std::atomic<long> lockCount_{0};
    mutable std::recursive_mutex mutex_;
    std::condition_variable_any quitCv_;
    bool quit_ = false;
    bool suspended_ = false;
    std::map<std::string, IClassFactory*> classes_;
};

// A class factory for one class: refuses aggregation, creates through `create`, maps
// LockServer to the module's lock.
class ClassFactory final : public IClassFactory
{
  public:
    using Creator = HRESULT (*)(const IID& iid, void** object);
    explicit ClassFactory(Creator create) : create_(create) {}
    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override; // the factory is static and never deleted
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
    HRESULT LockServer(bool lock) override;

  private:
    Creator create_;
    std::atomic<uint32_t> refs_{0};
};

} // namespace telvane::com
