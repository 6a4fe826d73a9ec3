// Model files of arbitrary bytes: loading either succeeds or reports a class and detail, never
// reads outside the file, and a loaded model detects on a fixed text without failing hard.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <vector>

#include "fuzz/langid_fuzz_model.h"
#include "manager/langid/langid.h"

using namespace langid;

namespace
{

// The provider reads from the fuzzer's bytes through a substituted operation table.
const uint8_t* g_data = nullptr;
size_t g_size = 0;

int64_t MemRead(LangIdFile* f, void* buf, int64_t count)
{
    if (count < 0)
        return -1;
    int64_t n = f->position < int64_t(g_size) ? std::min<int64_t>(count, int64_t(g_size) - f->position) : 0;
    std::memcpy(buf, g_data + f->position, size_t(n));
    f->position += n;
    return n;
}

int64_t MemSeek(LangIdFile* f, int64_t distance, int method)
{
    const int64_t base = method == 0 ? 0 : method == 1 ? f->position : int64_t(g_size);
    if (base + distance < 0)
        return -1;
    f->position = base + distance;
    return f->position;
}

int64_t MemSize(LangIdFile*)
{
    return int64_t(g_size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An odd first byte makes the rest edits of a valid model, so that damage reaches every
    // section: a 16-bit length to cut it to, then (24-bit offset, byte to xor) triples.
    std::vector<uint8_t> edited;
    if (size >= 3 && (data[0] & 1)) {
        edited = FuzzModelBytes();
        const size_t cut = size_t(data[1]) << 8 | data[2];
        if (cut && cut < edited.size() && (data[0] & 2))
            edited.resize(cut * edited.size() / 65536);
        for (size_t i = 3; i + 3 < size && !edited.empty(); i += 4) {
            const size_t at =
                (size_t(data[i]) << 16 | size_t(data[i + 1]) << 8 | data[i + 2]) % edited.size();
            edited[at] ^= data[i + 3];
        }
        data = edited.data();
        size = edited.size();
    }
    g_data = data;
    g_size = size;
    LangIdFileOps ops = kDefaultLangIdFileOps;
    ops.Read = MemRead;
    ops.Read2 = MemRead;
    ops.Seek = MemSeek;
    ops.GetSize = MemSize;
    LangIdFile* f = ops.New(nullptr, &ops);
    f->openMode = 1; // opened on the bytes above
    const uint8_t allowed[] = {2, 5, 6, 16, 20, 22, 28, 29, 31, 36, 40, 41, 0};
    {
        LangIdDetector det(f, allowed, nullptr);
        LangIdStatus st;
        if (det.LoadModel(&st) == 0) {
            static const char text[] = "Le fichier n'a pas pu \xEAtre ouvert \x93ici\x94.";
            LangIdRequest r;
            r.text = reinterpret_cast<const uint8_t*>(text);
            r.length = sizeof text - 1;
            det.Detect(r);
            r.family = 14;
            r.charset = 20;
            det.Detect(r);
            LangIdCandidate langs[38], cs[23];
            det.GetLanguages(langs, nullptr);
            det.GetCharsets(cs, nullptr);
        } else if (st.errorClass == 0) {
            std::abort(); // a failure must say what failed
        }
        det.Unload();
    }
    f->openMode = 0;
    f->ops->Release(f);
    return 0;
}
