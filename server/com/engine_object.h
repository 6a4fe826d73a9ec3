// The creatable translation engine object and its dual interface.
#pragma once
#include <atomic>

#include "server/com/objmodel.h"

namespace telvane::com
{

extern const CLSID CLSID_TranslationEngine;
extern const IID IID_IBrevantTranslationEngine;
extern const GUID LIBID_KerrovaEngineLib;

// Member numbers of the interface.
enum EngineDispid : DISPID {
    DISPID_Features = 1,
    DISPID_Translate = 2,
    DISPID_TranslateText = 3,
    DISPID_AlternateWords = 4,
    DISPID_SetAlternateWord = 5,
    DISPID_ScanSentences = 6,
};

struct IBrevantTranslationEngine : IDispatch {
    virtual HRESULT get_Features(BSTR curOptions, BSTR* result) = 0;
    virtual HRESULT Translate(BSTR options, IDispatch* source, IDispatch* sink) = 0;
    virtual HRESULT TranslateText(BSTR options, BSTR source, BSTR* translation) = 0;
    virtual HRESULT get_AlternateWords(BSTR options, BSTR currentTranslation, BSTR* alternates) = 0;
    virtual HRESULT SetAlternateWord(BSTR options, BSTR currentTranslation, BSTR alternativeToUse,
                                     BSTR* newTranslation) = 0;
    virtual HRESULT ScanSentences(BSTR options, IDispatch* source, IDispatch* sink) = 0;
};

// The interface's type information (the members by DISPID with their parameters).
ITypeInfo* EngineTypeInfo();

// Every object holds two module locks for its life; no member lets an exception out.
class TranslationEngine final : public IBrevantTranslationEngine, public ISupportErrorInfo
{
  public:
    // The class factory's creator: a new object answering `iid`.
    static HRESULT Create(const IID& iid, void** object);

    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override;

    HRESULT GetTypeInfoCount(uint32_t* count) override;
    HRESULT GetTypeInfo(uint32_t index, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(const std::u16string* names, uint32_t count, DISPID* ids) override;
    HRESULT Invoke(DISPID id, uint16_t flags, DISPPARAMS* params, VARIANT* result) override;

    HRESULT get_Features(BSTR curOptions, BSTR* result) override;
    HRESULT Translate(BSTR options, IDispatch* source, IDispatch* sink) override;
    HRESULT TranslateText(BSTR options, BSTR source, BSTR* translation) override;
    HRESULT get_AlternateWords(BSTR options, BSTR currentTranslation, BSTR* alternates) override;
    HRESULT SetAlternateWord(BSTR options, BSTR currentTranslation, BSTR alternativeToUse,
                             BSTR* newTranslation) override;
    HRESULT ScanSentences(BSTR options, IDispatch* source, IDispatch* sink) override;

    HRESULT InterfaceSupportsErrorInfo(const IID& iid) override;

  private:
    TranslationEngine();
    ~TranslationEngine();
    std::atomic<uint32_t> refs_{0};
};

} // namespace telvane::com
