// Opens mutated master and member files through the file system and the dictionary interface:
// reads by key and by record id, then a write and a delete, then the ordered index built over it.
// Any crash, hang or sanitizer report is a bug; refusals with an error code are expected.
//
// Input: u16 split, master bytes [2, 2 + split), member bytes after. Every member named by a
// well-formed directory entry gets the member bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/store/dict.h"
#include "engine/store/kfs.h"
#include "engine/store/kfs_util.h"
#include "fuzz/fuzz_dir.h"

namespace
{

void put(const std::string& name, const uint8_t* p, size_t n)
{
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f)
        return;
    if (n)
        std::fwrite(p, 1, n, f);
    std::fclose(f);
}

std::string rec(const std::string& a, const std::string& b)
{
    std::string r;
    for (const std::string* f : {&a, &b}) {
        r.push_back(char(f->size()));
        r.push_back(char(f->size() >> 8));
        r += *f;
    }
    return r;
}

void load(FSIOBUF& b, const std::string& s)
{
    if (!fsiobuf_reserve(b, s.size()))
        return;
    std::memcpy(b.data, s.data(), s.size());
    b.len = uint16_t(s.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_dir(true);
    put("fuzzname.fuz", reinterpret_cast<const uint8_t*>("mas\n"), 4);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    size_t split = std::min<size_t>(size - 2, size_t(data[0] | data[1] << 8));
    const uint8_t* master = data + 2;
    const uint8_t* member = master + split;
    size_t nmember = size - 2 - split;
    put("mas.fuz", master, split);
    std::vector<std::string> names;
    for (size_t k = 0; k < 32 && 26 + 46 * (k + 1) <= split; ++k) {
        kfs::FsDirEnt d;
        d.decode(master + 26 + 46 * k);
        if (!d.name_ok() || std::strcmp(d.name, "mas.fuz") == 0 || std::strcmp(d.name, "fuzzname.fuz") == 0)
            continue;
        names.push_back(d.name);
        put(d.name, member, nmember);
    }

    char name[] = "fuzz";
    if (dinit(name, "r", 1)) {
        for (uint32_t r : {0x01000001u, 0x02000001u, 0x02000002u, 0x06000001u, 0x20ffffffu})
            HREADID(r);
        for (const char* k : {"a", "house", "key1"}) {
            HREADKEY(make_dictyp('e', 'W'), k, 0);
            HREADKEY(make_dictyp('0', 'S'), k, -1);
            free(HFINDKEY(HFINDID(make_dictyp('e', 'W'), k, 0)));
        }
        dcache_clear();
        dclose();
    }
    fs_errlog_print(2);

    int fs = fsopen("mas.fuz", "o");
    if (fs) {
        FSIOBUF b;
        for (uint16_t m = 1; m <= 3; ++m) {
            uint16_t mm = m;
            load(b, rec("k", "value"));
            fswrite(mm, b, 0);
            mm = m;
            load(b, rec("k", std::string(300, 'v')));
            fswrite(mm, b, 0);
            mm = m;
            load(b, rec("k", ""));
            fsdelete(mm, b, 0);
            mm = 0;
            fsread(mm, b, uint32_t(m) << 24 | 1);
        }
        fsiobuf_free(b);
        fsclose(fs);
    }
    fs_errlog_print(2);

    // The ordered index over whatever the file system holds, read back in key order. The build
    // visits every record number below the largest nextrec, so huge ones are left out (slow, not
    // wrong).
    bool small = false;
    if (auto st = FSSTATNM("mas.fuz")) {
        small = true;
        for (auto& d : st->dir)
            small = small && d.nextrec < 4096;
    }
    fs_errlog_print(2);
    if (small && fsbldseq("mas.fuz") >= 0) {
        int rfs = fsopen("mas.fuz", "r");
        if (rfs && fsrseq_attach(rfs, "mas.fuz")) {
            FSIOBUF b;
            for (uint16_t m = 1; m <= 3; ++m) {
                uint16_t mm = m;
                int steps = 0;
                for (uint32_t r = fsrseq(FSRSEQ_FIRST, mm, b); r && steps < 32;
                     r = fsrseq(FSRSEQ_NEXT, mm, b), ++steps)
                    mm = m;
            }
            fsiobuf_free(b);
        }
        if (rfs)
            fsclose(rfs);
    }
    fs_errlog_print(2);
    unlink("index.mas.fuz");
    unlink("fsbrider.log");
    for (auto& n : names)
        unlink(n.c_str());
    return 0;
}
