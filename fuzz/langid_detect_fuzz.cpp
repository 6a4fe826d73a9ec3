// Detection on arbitrary bytes with arbitrary request fields, over a small model of three scripts
// written once by the model writer: every call returns one of its results and slots stay in range.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/fuzz_dir.h"
#include "fuzz/langid_fuzz_model.h"
#include "manager/langid/langid.h"

using namespace langid;

namespace
{

LangIdDetector* Detector()
{
    // The lambda runs once per process, on the first call. It writes the model bytes to a fresh
    // file from mkstemp in the fuzz directory, opens that file, unlinks it, then builds and loads
    // a detector that every input shares.
    static LangIdDetector* det = [] {
        std::string name = fuzz_dir() + "/qoltXXXXXX";
        char* path = name.data();
        const int fd = mkstemp(path);
        const std::vector<uint8_t>& bytes = FuzzModelBytes();
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            std::abort();
        close(fd);
        LangIdFile* f = CreateLangIdFile();
        f->ops->SetName(f, path);
        if (!f->ops->Open(f, 1))
            std::abort();
        unlink(path); // the mapping keeps it
        // The four language codes the model is trained on (16, 5, 2, 20) are accepted, plus 31 and
        // 29, for which the model has no language model.
        const uint8_t allowed[] = {16, 5, 2, 20, 31, 29, 0};
        auto* d = new LangIdDetector(f, allowed, nullptr);
        // The bytes come from the model writer, so a load that fails aborts the run rather than
        // being treated as an input refusal.
        if (d->LoadModel(nullptr) != 0)
            std::abort();
        return d;
    }();
    return det;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    LangIdRequest r;
    r.mode = in.ConsumeIntegralInRange<uint8_t>(0, 1);
    // Zero appears three times, so PickValueInArray picks it in 3 of 10 family draws and 3 of 23
    // charset draws.
    static const uint8_t families[] = {0, 0, 0, 10, 11, 12, 13, 14, 16, 3};
    static const uint8_t charsets[] = {0,  0,  0,  2,  3,  4,  5,  6,  7,  8,  9, 16,
                                       17, 19, 20, 21, 22, 23, 24, 25, 31, 32, 18};
    r.family = in.PickValueInArray(families);
    r.charset = in.PickValueInArray(charsets);
    r.identifyLanguage = in.ConsumeIntegralInRange<uint8_t>(1, 2);
    r.modelSet = in.ConsumeIntegralInRange<uint8_t>(1, 2);
    const std::string text = in.ConsumeRemainingBytesAsString();
    r.text = reinterpret_cast<const uint8_t*>(text.data());
    // The length field is 16 bits, so longer text is clamped; for example, 70000 bytes give a
    // length of 65535.
    r.length = uint16_t(std::min<size_t>(text.size(), 0xFFFF));
    LangIdDetector* d = Detector();
    const int result = d->Detect(r);
    // 0, 8 and 108 are the only results accepted from Detect; any other value aborts.
    if (result != 0 && result != 8 && result != 108)
        std::abort();
    LangIdCandidate langs[38], cs[23];
    d->GetLanguages(langs, nullptr);
    d->GetCharsets(cs, nullptr);
    // Only language slots are checked; a zero code means an empty slot and is skipped.
    for (const LangIdCandidate& c : langs)
        if (c.code && !IsAcceptedLanguage(c.code))
            std::abort();
    return 0;
}
