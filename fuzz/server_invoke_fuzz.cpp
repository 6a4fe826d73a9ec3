// Calls on the engine object by member number with whatever a caller sends: any member number and
// call kind, any count of arguments of any kind, strings as the bus hands them over (UTF-8), and
// for objects none or the server's own memory source and sink. No engine library is found (the
// program folder is an empty private one), so a call that gets through ends in the run's failure.
// Properties: a call answers with a result code, a member that returns a string sets one only on
// success, and no object or module lock outlives the call.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_dir.h"
#include "server/com/engine_object.h"
#include "server/com/memory_pair.h"
#include "server/com/objmodel.h"
#include "server/engine/vyr_binding.h"
#include "server/support/codepage_converter.h"
#include "server/support/text.h"

using namespace telvane;
using namespace telvane::com;

namespace
{

size_t Threads()
{
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != decltype(it)();
         ++it)
        ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string& dir = fuzz_dir();
    // Whatever a run records stays in the private folder.
    ::setenv("KERROVA_REGISTRY_DIR", (dir + "/registry").c_str(), 1);
    ::setenv("TELVANE_DATA_DIR", (dir + "/data").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    VyrApiBinding::Instance().SetProgramFolder(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    FuzzedDataProvider in(data, size);
    const DISPID id = in.ConsumeIntegralInRange<DISPID>(-1, 7);
    const uint16_t flags = in.ConsumeIntegralInRange<uint16_t>(0, 3);
    const size_t count = in.ConsumeIntegralInRange<size_t>(0, 4);
    const bool askResult = in.ConsumeBool();

    // A run's worker ends after the call that waited for it; what its thread holds (the loader's
    // message) is freed as it exits, so the input ends once every worker has gone.
    const size_t threads = Threads();
    IBrevantTranslationEngine* engine = nullptr;
    if (Failed(TranslationEngine::Create(IID_IBrevantTranslationEngine, reinterpret_cast<void**>(&engine))))
        std::abort();
    const long locks = ExeModule::Instance().LockCount();

    std::vector<VARIANT> args(count);
    for (VARIANT& v : args) {
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
            break; // VT_EMPTY
        case 1:
            v.vt = VT_I4;
            v.lVal = in.ConsumeIntegral<int32_t>();
            break;
        case 2: {
            std::string utf8 = in.ConsumeRandomLengthString(1024);
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocString(MultiByteToWideString(utf8.data(), utf8.size(), kCpUtf8, false));
            break;
        }
        case 3:
            v.vt = VT_DISPATCH; // a caller that names no object
            break;
        default: {
            v.vt = VT_DISPATCH;
            std::string utf8 = in.ConsumeRandomLengthString(1024);
            Bstr text(MultiByteToWideString(utf8.data(), utf8.size(), kCpUtf8, false));
            if (in.ConsumeBool()) {
                auto* source = new MemoryTranslationSource();
                source->AddText(text.get());
                source->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&v.pdispVal));
            } else {
                auto* sink = new MemoryTranslationSink(nullptr);
                sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&v.pdispVal));
            }
            break;
        }
        }
    }
    DISPPARAMS params{args.data(), uint32_t(args.size())};
    VARIANT result;
    HRESULT hr = engine->Invoke(id, flags, count || in.ConsumeBool() ? &params : nullptr,
                                askResult ? &result : nullptr);
    const MemberInfo* member = EngineTypeInfo()->GetMember(id);
    if (askResult) {
        bool text = result.vt == VT_BSTR;
        if (text && (Failed(hr) || !member || !member->returnsString))
            std::abort();
        if (result.vt != VT_BSTR && result.vt != VT_EMPTY)
            std::abort();
        VariantClear(result);
    }
    if (!member && hr != DISP_E_MEMBERNOTFOUND)
        std::abort();
    for (VARIANT& v : args)
        VariantClear(v);

    std::u16string name = MultiByteToWideString(reinterpret_cast<const char*>(data),
                                                std::min<size_t>(size, 40), kCpUtf8, false);
    DISPID named = 0;
    engine->GetIDsOfNames(&name, 1, &named);

    if (ExeModule::Instance().LockCount() != locks)
        std::abort(); // a run that keeps the server alive after its call
    engine->Release();
    ExeModule::Instance().Reset(); // the last object's end stops the module; the next input starts anew
    while (Threads() > threads)
        std::this_thread::yield();
    return 0;
}
