// Opens a mutated ordered-index file: walks it in both directions and by key, then inserts and
// deletes through it. Any crash, hang or sanitizer report is a bug; refusals are expected.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/store/kfs.h"
#include "engine/store/kfs_util.h"
#include "fuzz/fuzz_dir.h"

namespace
{

void walk(int id, unsigned index)
{
    if (!vb_select(id, index))
        return;
    std::string k;
    // Each walk is bounded: a damaged index may hand back the same key again.
    int steps = 0;
    for (int64_t r = vb_first(id, &k); r >= 0 && steps < 64; r = vb_next(id, k, &k), ++steps) {
    }
    steps = 0;
    for (int64_t r = vb_last(id, &k); r >= 0 && steps < 64; r = vb_prev(id, k, &k), ++steps) {
    }
    for (const char* key : {"", "a", "key1", "m", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"}) {
        vb_find(id, key);
        vb_find_prefix(id, key);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_dir(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = std::fopen("ix", "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    if (int id = vb_open("ix", "r")) {
        walk(id, 1);
        walk(id, 2);
        vb_close(id);
    }
    fs_errlog_print(2);
    if (int id = vb_open("ix", "o")) {
        if (vb_select(id, 1)) {
            for (int i = 0; i < 40; ++i)
                vb_insert(id, "key" + std::to_string(i * 7 % 40) + std::string(size_t(i % 9) * 4, 'p'),
                          uint32_t(i + 1));
            vb_delete(id, "key3", 1);
            walk(id, 1);
        }
        vb_close(id);
    }
    fs_errlog_print(2);
    return 0;
}
