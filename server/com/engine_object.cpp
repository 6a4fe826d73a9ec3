/*
 * Implements the creatable engine object: its identifiers, a static table of its six members,
 * reference counting, and Invoke, which checks a call against the table before routing it to the
 * typed method. Translate runs a KerrovaEngineTranslationThread and waits while pumping messages.
 * TranslateText feeds one text through an in-memory source and sink via Translate, then waits for
 * the sink's Finished before taking the collected text.
 */
#include "server/com/engine_object.h"

#include <new>

#include "server/com/memory_pair.h"
#include "server/com/runs.h"
#include "server/engine/engine_context.h"
#include "server/engine/options.h"

namespace telvane::com
{

const CLSID CLSID_TranslationEngine = GUID::FromString("{0C70A17E-A553-4B54-9AE4-596E9F2BCBED}");
const IID IID_IBrevantTranslationEngine = GUID::FromString("{B0E170DA-B653-4B68-8292-B899CCB0BEA9}");
const GUID LIBID_KerrovaEngineLib = GUID::FromString("{40CB2BBA-F77B-4592-B88F-F0F2070009C9}");

ITypeInfo* EngineTypeInfo()
{
    // A function-local static, built once on first use. Each entry gives the member number, name,
    // call kind, exact argument types and whether a string result is returned; only Translate and
    // ScanSentences return none.
    static StaticTypeInfo info({
        {DISPID_Features, u"Features", DISPATCH_PROPERTYGET, {VT_BSTR}, true},
        {DISPID_Translate, u"Translate", DISPATCH_METHOD, {VT_BSTR, VT_DISPATCH, VT_DISPATCH}, false},
        {DISPID_TranslateText, u"TranslateText", DISPATCH_METHOD, {VT_BSTR, VT_BSTR}, true},
        {DISPID_AlternateWords, u"AlternateWords", DISPATCH_PROPERTYGET, {VT_BSTR, VT_BSTR}, true},
        {DISPID_SetAlternateWord, u"SetAlternateWord", DISPATCH_METHOD, {VT_BSTR, VT_BSTR, VT_BSTR}, true},
        {DISPID_ScanSentences, u"ScanSentences", DISPATCH_METHOD, {VT_BSTR, VT_DISPATCH, VT_DISPATCH}, false},
    });
    return &info;
}

TranslationEngine::TranslationEngine()
{
    // One lock for the object, one for its wrapper: both go with it.
    ExeModule::Instance().Lock();
    // The destructor gives back both locks, so the module count stays raised while any engine
    // object lives.
    ExeModule::Instance().Lock();
}

TranslationEngine::~TranslationEngine()
{
    ExeModule::Instance().Unlock();
    ExeModule::Instance().Unlock();
}

HRESULT TranslationEngine::Create(const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    auto* engine = new (std::nothrow) TranslationEngine();
    if (!engine)
        return E_OUTOFMEMORY;
    // refs_ starts at 0. Holding one reference across QueryInterface means a refused iid drops the
    // count back to 0 and deletes the object. On success QueryInterface adds its own reference, so
    // the caller ends up with a count of 1.
    engine->AddRef();
    HRESULT hr = engine->QueryInterface(iid, object);
    engine->Release();
    return hr;
}

HRESULT TranslationEngine::QueryInterface(const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // IUnknown and IDispatch both give the same engine interface pointer.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IBrevantTranslationEngine)
        *object = static_cast<IBrevantTranslationEngine*>(this);
    else if (iid == IID_ISupportErrorInfo)
        *object = static_cast<ISupportErrorInfo*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

uint32_t TranslationEngine::Release()
{
    uint32_t count = --refs_;
    if (count == 0)
        delete this;
    return count;
}

HRESULT TranslationEngine::GetTypeInfoCount(uint32_t* count)
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT TranslationEngine::GetTypeInfo(uint32_t index, ITypeInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    if (index != 0)
        return DISP_E_BADINDEX;
    *info = EngineTypeInfo();
    return S_OK;
}

HRESULT TranslationEngine::GetIDsOfNames(const std::u16string* names, uint32_t count, DISPID* ids)
{
    if (!names || !ids)
        return E_POINTER;
    HRESULT hr = S_OK;
    // Every name is looked up even after one fails, so the known names still get their ids while
    // the result reports the unknown ones.
    for (uint32_t i = 0; i < count; ++i)
        if (Failed(EngineTypeInfo()->GetIDOfName(names[i], &ids[i])))
            hr = DISP_E_UNKNOWNNAME;
    return hr;
}

HRESULT TranslationEngine::Invoke(DISPID id, uint16_t flags, DISPPARAMS* params, VARIANT* result)
{
    const MemberInfo* member = EngineTypeInfo()->GetMember(id);
    // The call must carry the member's kind, so a property get such as Features is refused when
    // called only as a method.
    if (!member || !(flags & member->kind))
        return DISP_E_MEMBERNOTFOUND;
    uint32_t n = params ? params->cArgs : 0;
    if (n != member->params.size())
        return DISP_E_BADPARAMCOUNT;
    // Arguments arrive last first.
    auto arg = [&](size_t i) -> VARIANT& { return params->rgvarg[n - 1 - i]; };
    // Types must match exactly, with no coercion. Because arguments arrive last first, for
    // Translate with n = 3, arg(0) reads rgvarg[2] and arg(2) reads rgvarg[0].
    for (size_t i = 0; i < n; ++i)
        if (arg(i).vt != member->params[i])
            return DISP_E_TYPEMISMATCH;
    Bstr out;
    HRESULT hr;
    switch (id) {
    case DISPID_Features:
        hr = get_Features(arg(0).bstrVal, out.out());
        break;
    case DISPID_Translate:
        hr = Translate(arg(0).bstrVal, arg(1).pdispVal, arg(2).pdispVal);
        break;
    case DISPID_TranslateText:
        hr = TranslateText(arg(0).bstrVal, arg(1).bstrVal, out.out());
        break;
    case DISPID_AlternateWords:
        hr = get_AlternateWords(arg(0).bstrVal, arg(1).bstrVal, out.out());
        break;
    case DISPID_SetAlternateWord:
        hr = SetAlternateWord(arg(0).bstrVal, arg(1).bstrVal, arg(2).bstrVal, out.out());
        break;
    default:
        // The table has six members and the other five have their own cases, so this is
        // ScanSentences.
        hr = ScanSentences(arg(0).bstrVal, arg(1).pdispVal, arg(2).pdispVal);
        break;
    }
    if (result) {
        VariantClear(*result);
        // A string result is set only on success and only for members whose table entry returns
        // one; otherwise result stays as VariantClear left it.
        if (member->returnsString && !Failed(hr)) {
            result->vt = VT_BSTR;
            result->bstrVal = out.release();
        }
    }
    return hr;
}

HRESULT TranslationEngine::get_Features(BSTR curOptions, BSTR* result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    try {
        TranslationOptions options;
        options.SetText(BstrText(curOptions));
        std::u16string text;
        {
            // The context lock is held only while the features are described, and is released
            // before the string is allocated.
            EngineContextLock lock(options);
            text = lock.DescribeFeatures();
        }
        *result = SysAllocString(text);
        return *result ? S_OK : E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT TranslationEngine::Translate(BSTR options, IDispatch* source, IDispatch* sink)
{
    try {
        auto* thread = new KerrovaEngineTranslationThread(BstrText(options), source, sink);
        // The thread's own reference is its procedure's; this call holds the second.
        ThreadRef ref(thread);
        // The wait pumps messages rather than blocking them. S_OK means only that the thread
        // ended; how the run went reaches the caller through the sink's Finished.
        thread->WaitPumpingMessages();
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT TranslationEngine::TranslateText(BSTR options, BSTR source, BSTR* translation)
{
    if (!translation)
        return E_POINTER;
    *translation = nullptr;
    try {
        AutoResetEvent done;
        ComPtr<IDispatch> sourceRef, sinkRef;
        // Each QueryInterface reference is held by a ComPtr for the whole call, which also keeps
        // memorySink valid for TakeResult.
        auto* memorySource = new MemoryTranslationSource();
        memorySource->QueryInterface(IID_IDispatch, sourceRef.out());
        memorySource->AddText(source);
        auto* memorySink = new MemoryTranslationSink(&done);
        memorySink->QueryInterface(IID_IDispatch, sinkRef.out());
        HRESULT hr = Translate(options, sourceRef.get(), sinkRef.get());
        if (Failed(hr))
            return hr;
        // The sink sets done on Finished, or when a write fails with an exception.
        WaitAlertable(done, kInfinite);
        return memorySink->TakeResult(translation);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT TranslationEngine::get_AlternateWords(BSTR, BSTR, BSTR* alternates)
{
    // Reports success with a null string, which Invoke passes on as a VT_BSTR result.
    if (alternates)
        *alternates = nullptr;
    return S_OK;
}

HRESULT TranslationEngine::SetAlternateWord(BSTR, BSTR, BSTR, BSTR* newTranslation)
{
    if (newTranslation)
        *newTranslation = nullptr;
    return S_OK;
}

HRESULT TranslationEngine::ScanSentences(BSTR options, IDispatch* source, IDispatch* sink)
{
    return Translate(options, source, sink);
}

HRESULT TranslationEngine::InterfaceSupportsErrorInfo(const IID& iid)
{
    // Error information is claimed only for the engine interface.
    return iid == IID_IBrevantTranslationEngine ? S_OK : S_FALSE;
}

} // namespace telvane::com
