// Opens mutated master and member files through the file system and the dictionary interface:
// reads by key and by record id (keys taken from the records the input holds), writes and deletes
// each read back against what was written, the ordered index built over it, and the maintenance
// utilities (rehash into a new file system, merge a member into it, empty members). A crash, hang,
// sanitizer report or a read-back that differs from the write is a bug; refusals with an error
// code are expected.
//
// Input: u16 split, master bytes [2, 2 + split), member bytes after. Every member named by a
// well-formed directory entry gets the member bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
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

// The keys of the dictionary records laid end to end in the member bytes, as the dictionary
// writer stores them ({u16 2, u16 type, u16 n, key, ...}), up to the first that does not parse.
struct Key {
    dictyp type;
    std::string text;
};
std::vector<Key> keys_in(const uint8_t* p, size_t n)
{
    std::vector<Key> out;
    auto u16 = [&](size_t o) { return unsigned(p[o] | p[o + 1] << 8); };
    size_t o = 0;
    while (out.size() < 8 && o + 6 <= n && u16(o) == 2) {
        size_t klen = u16(o + 4);
        if (klen == 0 || o + 6 + klen + 2 > n)
            break;
        out.push_back({dictyp(u16(o + 2)), std::string(reinterpret_cast<const char*>(p + o + 6), klen)});
        o += 6 + klen;
        for (int field = 3; field <= 4 && o + 2 <= n; ++field) // value, then data
            o += 2 + u16(o);
    }
    return out;
}

// A file system built here, with keys and records from the input, against a map of what it
// must hold: every write, delete and read is checked, and so are the maintenance utilities.
struct Expect {
    std::map<std::string, std::pair<uint32_t, std::string>> keys; // key -> rid, value
};

[[noreturn]] void wrong(const char* what, const std::string& key, unsigned code)
{
    std::fprintf(stderr, "%s (key of %zu bytes, code %u: %s)\n", what, key.size(), code, fs_damage());
    std::abort();
}

// The record of `key` in member `m` of the current file system is `want` (null: absent).
void check(uint16_t m, const std::string& key, const std::pair<uint32_t, std::string>* want, FSIOBUF& b)
{
    for (bool by_rid : {false, true}) {
        if (by_rid && !want)
            break;
        uint16_t mm = by_rid ? 0 : m;
        load(b, rec(key, ""));
        uint32_t got = fsread(mm, b, by_rid ? (want->first & 0xFFFFFF) | uint32_t(m) << 24 : 0);
        if (!want) {
            if (got != 0 || fs_error_code() != FSE_NOTFOUND)
                wrong("a key that is not there was read", key, fs_error_code());
            continue;
        }
        std::string r = rec(key, want->second);
        if ((got & 0xFFFFFF) != (want->first & 0xFFFFFF) || b.len < r.size() ||
            std::memcmp(b.data, r.data(), r.size()))
            wrong(by_rid ? "a record read by its id is not what was written"
                         : "a record read by key is not what was written",
                  key, fs_error_code());
    }
}

void check_all(uint16_t m, const Expect& e, FSIOBUF& b)
{
    for (const auto& [key, want] : e.keys)
        check(m, key, &want, b);
}

void model_run(const uint8_t* p, size_t n)
{
    std::vector<FsKeySpec> one = {FsKeySpec{"s1", 16, 16, {1}}, FsKeySpec{}};
    std::vector<FsKeySpec> two = {FsKeySpec{"t1", 16, 16, {1}}, FsKeySpec{"t2", 16, 16, {1}}, FsKeySpec{}};
    std::vector<FsKeySpec> re = {FsKeySpec{"r1", 16, 16, {1}}, FsKeySpec{}};
    if (fscreate("m.fuz", one.data()) != 1 || fscreate("t.fuz", two.data()) != 1 ||
        fscreate("r.fuz", re.data()) != 1)
        std::abort();
    Expect e;
    FSIOBUF b;
    int fs = fsopen("m.fuz", "w");
    if (!fs)
        std::abort();
    // The script: {op, key length, key, value length, value}, for as long as the input lasts.
    size_t at = 0;
    auto next = [&]() -> unsigned { return at < n ? p[at++] : 0; };
    for (int ops = 0; at < n && ops < 200; ++ops) {
        unsigned op = next() % 4;
        size_t klen = 1 + next() % 12;
        std::string key(reinterpret_cast<const char*>(p + std::min(at, n)),
                        std::min(klen, n - std::min(at, n)));
        at += key.size();
        if (key.empty())
            break;
        auto it = e.keys.find(key);
        uint16_t m = 1;
        if (op <= 1) {
            size_t vlen = next() % (op ? 300 : 24);
            std::string value(reinterpret_cast<const char*>(p + std::min(at, n)),
                              std::min(vlen, n - std::min(at, n)));
            at += value.size();
            load(b, rec(key, value));
            uint32_t rid = fswrite(m, b, 0);
            if (rid) {
                if (it != e.keys.end() && it->second.first != rid)
                    wrong("a rewritten key changed its record id", key, fs_error_code());
                e.keys[key] = {rid, value};
            }
        } else if (op == 2) {
            load(b, rec(key, ""));
            uint32_t rid = fsdelete(m, b, 0);
            if ((rid != 0) != (it != e.keys.end()))
                wrong(rid ? "a key that is not there was deleted" : "a stored key could not be deleted", key,
                      fs_error_code());
            if (rid)
                e.keys.erase(it);
        }
        it = e.keys.find(key);
        check(1, key, it == e.keys.end() ? nullptr : &it->second, b);
    }
    check_all(1, e, b);
    fsclose(fs);
    fs_errlog_print(2);

    // Reopened, then copied into a new file system under the same record ids.
    int a = fsopen("m.fuz", "r"), r = fsopen("r.fuz", "w");
    if (!a || !r)
        std::abort();
    if (fs_rehash(a, r, "m.fuz", "r.fuz", false) != 0)
        wrong("the copy lost records", "", fs_error_code());
    fs_select(a);
    check_all(1, e, b);
    fs_select(r);
    check_all(1, e, b);
    fscloseall();
    fs_errlog_print(2);

    // Registered as the second member of another file system, without copying.
    const char* step = nullptr;
    if (!fs_merge("m.fuz", 1, nullptr, 0, "t.fuz", 2, nullptr, 0, nullptr, 0, &step))
        wrong("the merge failed", step ? step : "", fs_error_code());
    int t = fsopen("t.fuz", "r");
    if (!t)
        std::abort();
    check_all(2, e, b);
    fsclose(t);
    fs_errlog_print(2);

    // Emptied: nothing is found, and the member takes records again.
    if (!fs_empty_member("r.fuz", 1, nullptr, 0, &step))
        wrong("emptying failed", step ? step : "", fs_error_code());
    r = fsopen("r.fuz", "w");
    if (!r)
        std::abort();
    for (const auto& [key, want] : e.keys)
        check(1, key, nullptr, b);
    Expect again;
    for (const auto& [key, want] : e.keys) {
        uint16_t m = 1;
        load(b, rec(key, want.second));
        uint32_t rid = fswrite(m, b, 0);
        if (rid)
            again.keys[key] = {rid, want.second};
    }
    check_all(1, again, b);
    fscloseall();
    fsiobuf_free(b);
    fs_errlog_print(2);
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

    std::vector<Key> keys = keys_in(member, nmember);
    char name[] = "fuzz";
    if (dinit(name, "r", 1)) {
        for (uint32_t r : {0x01000001u, 0x02000001u, 0x02000002u, 0x06000001u, 0x20ffffffu})
            HREADID(r);
        for (const char* k : {"a", "house", "key1"}) {
            HREADKEY(make_dictyp('e', 'W'), k, 0);
            HREADKEY(make_dictyp('0', 'S'), k, -1);
            free(HFINDKEY(HFINDID(make_dictyp('e', 'W'), k, 0)));
        }
        for (const Key& k : keys)
            for (int16_t level : {0, -1, -3}) {
                if (DICTREC* d = HREADKEY(k.type, k.text.c_str(), level))
                    free(HFINDKEY(d->rid));
                if (DICTREC* u = DREADKEY(k.type, k.text.c_str(), level))
                    dict_free(u);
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
            for (size_t i = 0; i < keys.size() && i < 3; ++i) {
                mm = m;
                load(b, rec(std::string(reinterpret_cast<const char*>(&keys[i].type), 2), keys[i].text));
                fswrite(mm, b, 0);
            }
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
    // A writer that takes the file over from one that died (the write flag set) reads all of it.
    if (int w = fsopen("mas.fuz", "w"))
        fsclose(w);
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

    fs_errlog_print(2);
    unlink("index.mas.fuz");
    unlink("fsbrider.log");
    for (auto& n : names)
        unlink(n.c_str());

    model_run(data + 2, size - 2);
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(".", ec))
        if (f.path().filename() != "fuzzname.fuz")
            std::filesystem::remove(f.path(), ec);
    return 0;
}
