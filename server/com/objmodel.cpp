/*
 * Implements the object model's plumbing: GUID parsing and printing, BSTRs with a 32-bit byte
 * count stored in front of the text, VARIANT clearing, a case-insensitive name lookup over a fixed
 * member table, and the module singleton. The module keeps registered factories in a map keyed by
 * the CLSID's upper-case ToString text, so registration and lookup match by that text. Its
 * recursive mutex lets CreateInstance hold the lock while it calls GetClassObject and the factory,
 * so Unlock cannot mark the module stopping between the suspended check and the object's creation.
 * RunServeLoop waits for the quit mark that Unlock or PostQuit sets, and Reset clears all marks
 * for another run.
 */
#include "server/com/objmodel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/hexdigit.h"

namespace telvane::com
{

const IID IID_IUnknown = GUID::FromString("{00000000-0000-0000-C000-000000000046}");
const IID IID_IDispatch = GUID::FromString("{00020400-0000-0000-C000-000000000046}");
const IID IID_ISupportErrorInfo = GUID::FromString("{DF0B3D60-548F-101B-8E65-08002B2BD119}");
const IID IID_IClassFactory = GUID::FromString("{00000001-0000-0000-C000-000000000046}");

namespace
{
// Reads `digits` hex characters starting at `at`, most significant first; "A4F" gives 0xA4F =
// 2639. A non-hex character returns false with value partly built. Indexing is unchecked, so the
// caller must have checked the text's length first.
bool HexField(std::string_view text, size_t at, size_t digits, uint64_t& value)
{
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        int d = plat::hex_digit(text[at + i]);
        if (d < 0)
            return false;
        value = value << 4 | uint64_t(d);
    }
    return true;
}
} // namespace

// Every position is fixed: braces at 0 and 37, dashes at 9, 14, 19 and 24, so the five hex groups
// start at 1, 10, 15, 20 and 25 and hold 8, 4, 4, 4 and 12 digits.
bool GUID::Parse(std::string_view t, GUID& out)
{
    if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' ||
        t[24] != '-')
        return false;
    uint64_t a, b, c, d, e;
    if (!HexField(t, 1, 8, a) || !HexField(t, 10, 4, b) || !HexField(t, 15, 4, c) || !HexField(t, 20, 4, d) ||
        !HexField(t, 25, 12, e))
        return false;
    // Fields are written only after every group parsed, so a failed Parse leaves `out` untouched.
    out.d1 = uint32_t(a);
    out.d2 = uint16_t(b);
    out.d3 = uint16_t(c);
    // The fourth group's two bytes become d4[0] and d4[1], high byte first; the last 12 digits
    // fill d4[2] to d4[7], shifted right by 40 down to 0.
    out.d4[0] = uint8_t(d >> 8);
    out.d4[1] = uint8_t(d);
    for (int i = 0; i < 6; ++i)
        out.d4[2 + i] = uint8_t(e >> (8 * (5 - i)));
    return true;
}

GUID GUID::FromString(std::string_view text)
{
    // Parse writes nothing on failure, so g keeps its default-initialized members.
    GUID g;
    Parse(text, g);
    return g;
}

std::string GUID::ToString() const
{
    // 38 characters plus the NUL fit in 40; %X prints upper case, so the result equals a parsed
    // text only when that text was upper case.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", d1, d2, d3,
                  d4[0], d4[1], d4[2], d4[3], d4[4], d4[5], d4[6], d4[7]);
    return buffer;
}

bool GUID::operator==(const GUID& o) const
{
    return d1 == o.d1 && d2 == o.d2 && d3 == o.d3 && std::memcmp(d4, o.d4, 8) == 0;
}

// A BSTR points just past a 32-bit byte count and is followed by a NUL unit.
BSTR SysAllocString(std::u16string_view text)
{
    // One block holds the count, the text and a terminator: for u"ab" that is 4 + 3 * 2 = 10
    // bytes, the count stores 4, and the caller gets block + 4.
    auto* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + (text.size() + 1) * sizeof(char16_t)));
    if (!block)
        return nullptr;
    uint32_t bytes = uint32_t(text.size() * sizeof(char16_t));
    std::memcpy(block, &bytes, sizeof bytes);
    auto* units = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
    // The copy is skipped for empty text, whose data pointer may be null.
    if (!text.empty())
        std::memcpy(units, text.data(), text.size() * sizeof(char16_t));
    units[text.size()] = u'\0';
    return units;
}

void SysFreeString(BSTR s)
{
    // The block starts four bytes before the pointer, so only pointers SysAllocString returned may
    // be passed here.
    if (s)
        std::free(reinterpret_cast<char*>(s) - sizeof(uint32_t));
}

uint32_t SysStringLen(BSTR s)
{
    if (!s)
        return 0;
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<char*>(s) - sizeof(uint32_t), sizeof bytes);
    // The stored count is in bytes; halving gives UTF-16 units, terminator excluded.
    return bytes / sizeof(char16_t);
}

std::u16string BstrText(BSTR s)
{
    if (!s)
        return u"";
    std::u16string_view all(s, SysStringLen(s));
    // Stops at an embedded NUL: a BSTR holding u"a\0b" (length 3) gives u"a".
    return std::u16string(all.substr(0, all.find(u'\0')));
}

void VariantClear(VARIANT& v)
{
    if (v.vt == VT_BSTR)
        SysFreeString(v.bstrVal);
    if (v.vt == VT_DISPATCH && v.pdispVal)
        v.pdispVal->Release();
    // Resetting every field after freeing makes a second clear a no-op.
    v = VARIANT{};
}

HRESULT StaticTypeInfo::QueryInterface(const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Only IUnknown is offered, and no AddRef is needed because this object's count is a no-op.
    if (!(iid == IID_IUnknown))
        return E_NOINTERFACE;
    *object = static_cast<IUnknown*>(this);
    return S_OK;
}

HRESULT StaticTypeInfo::GetIDOfName(std::u16string_view name, DISPID* id)
{
    // Names compare without regard to ASCII case, as late-binding callers expect.
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
    for (const MemberInfo& m : members_) {
        std::u16string_view n = m.name;
        // Comparing lengths first keeps both indexes in range; when two names fold alike, the
        // first entry wins.
        if (n.size() != name.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < n.size() && same; ++i)
            same = fold(n[i]) == fold(name[i]);
        if (same) {
            *id = m.id;
            return S_OK;
        }
    }
    *id = -1;
    return DISP_E_UNKNOWNNAME;
}

const MemberInfo* StaticTypeInfo::GetMember(DISPID id)
{
    for (const MemberInfo& m : members_)
        if (m.id == id)
            return &m;
    return nullptr;
}

ExeModule& ExeModule::Instance()
{
    // Built on the first call and shared by the whole process.
    static ExeModule module;
    return module;
}

long ExeModule::Lock()
{
    return ++lockCount_;
}

long ExeModule::Unlock()
{
    // The decrement and the stop marks happen under the mutex CreateInstance holds, so a creation
    // already under way finishes first and every later GetClassObject sees suspended_.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    long count = --lockCount_;
    if (count == 0) {
        suspended_ = true;
        quit_ = true;
        quitCv_.notify_all();
    }
    return count;
}

void ExeModule::RegisterClassObject(const CLSID& clsid, IClassFactory* factory)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // The new factory gets its reference before the old one is released, so registering the same
    // factory twice never takes its count to zero in between.
    factory->AddRef();
    IClassFactory*& slot = classes_[clsid.ToString()];
    if (slot)
        slot->Release();
    slot = factory;
}

void ExeModule::RevokeClassObjects()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Drops the one reference each registration took.
    for (auto& [name, factory] : classes_)
        factory->Release();
    classes_.clear();
}

HRESULT ExeModule::GetClassObject(const CLSID& clsid, IClassFactory** factory)
{
    if (!factory)
        return E_POINTER;
    *factory = nullptr;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (suspended_)
        return CO_E_SERVER_STOPPING;
    auto it = classes_.find(clsid.ToString());
    if (it == classes_.end())
        return REGDB_E_CLASSNOTREG;
    // The caller receives its own reference.
    it->second->AddRef();
    *factory = it->second;
    return S_OK;
}

HRESULT ExeModule::CreateInstance(const CLSID& clsid, const IID& iid, void** object)
{
    // Held across the nested GetClassObject, which takes the same recursive mutex, and across the
    // factory call, so the module cannot begin stopping in between.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    ComPtr<IClassFactory> factory;
    // out() empties the holder and exposes its pointer slot; the reference GetClassObject added is
    // released when factory goes out of scope.
    HRESULT hr = GetClassObject(clsid, reinterpret_cast<IClassFactory**>(factory.out()));
    if (Failed(hr))
        return hr;
    return factory->CreateInstance(nullptr, iid, object);
}

void ExeModule::RunServeLoop()
{
    std::unique_lock<std::recursive_mutex> guard(mutex_);
    // The predicate returns at once if quit was posted before the wait and ignores spurious
    // wakeups; clearing quit_ makes the next call wait again.
    quitCv_.wait(guard, [this] { return quit_; });
    quit_ = false;
}

void ExeModule::PostQuit()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    quit_ = true;
    quitCv_.notify_all();
}

bool ExeModule::Stopping() const
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return suspended_;
}

void ExeModule::Reset()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    lockCount_ = 0;
    quit_ = false;
    suspended_ = false;
}

HRESULT ClassFactory::QueryInterface(const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory))
        return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
}

uint32_t ClassFactory::Release()
{
    // Only the count drops; nothing is deleted at zero.
    return --refs_;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Aggregation is refused before the creator runs.
    if (outer)
        return CLASS_E_NOAGGREGATION;
    return create_(iid, object);
}

HRESULT ClassFactory::LockServer(bool lock)
{
    // LockServer(false) goes through Unlock, so it can stop the module exactly as the last release
    // of a lock does.
    if (lock)
        ExeModule::Instance().Lock();
    else
        ExeModule::Instance().Unlock();
    return S_OK;
}

} // namespace telvane::com
