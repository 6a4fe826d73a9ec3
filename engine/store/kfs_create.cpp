// Keyed file system: creation and its geometry.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "engine/store/kfs_internal.h"
#include "engine/store/text_case.h"

using namespace kfs;

// Returns the first value from x upward, stepping by 2, that none of the listed numbers divides;
// for x up to 19 it returns the smallest listed number not below x. Example: 21 is divisible by 3,
// so the result is 23. Callers pass odd values, so stepping by 2 keeps the result odd.
unsigned fs_prime(unsigned x)
{
    static const unsigned small[] = {3, 5, 7, 9, 11, 13, 17, 19};
    if (x <= 19) {
        for (unsigned p : small)
            if (p >= x)
                return p;
    }
    for (;; x += 2) {
        bool divided = false;
        for (unsigned p : small)
            if (x % p == 0)
                divided = true;
        if (!divided)
            return x;
    }
}

bool fs_geometry(const FsKeySpec* keys, FsGeometry& g)
{
    if (!keys)
        return fail(FSE_BADKEY, "fscreate", __LINE__), false;
    uint64_t n = 0, R = 0, Cmax = 0, Kmax = 0, S0 = 0;
    // The key list ends at the first entry whose name is null. Each entry is checked before it
    // counts towards the totals.
    for (const FsKeySpec* e = keys; e->name; ++e) {
        if (e->keylen == 0 || e->keylen > 4090)
            return fail(FSE_KEYLEN, "fscreate", __LINE__), false;
        if (e->fields.empty())
            return fail(FSE_BADKEY, "fscreate", __LINE__), false;
        if (e->fields.size() > 32)
            return fail(FSE_BADKEY, "fscreate", __LINE__), false;
        for (uint16_t f : e->fields)
            if (f == 0 || f > 32)
                return fail(FSE_BADKEY, "fscreate", __LINE__), false;
        ++n;
        R += e->expected;
        if (e->expected > Cmax)
            Cmax = e->expected;
        if (e->keylen > Kmax)
            Kmax = e->keylen;
        // S0 is the raw key bytes: each expected record adds its key plus a 2-byte length.
        S0 += uint64_t(e->keylen + 2) * e->expected;
    }
    if (n == 0 || n > MAX_MEMBERS)
        return fail(FSE_BADKEY, "fscreate", __LINE__), false;
    uint32_t E = uint32_t(S0 + 14 * (n / 2) * R); // the estimate is 32-bit
    uint32_t S = uint32_t(uint64_t(E) * 5 / 4);
    // One extra 1,024 bytes of block size for every 25,000,000 bytes of estimated size.
    uint64_t B = (S / 25000000ull + 1) * 1024;
    // Room for at least one entry of the longest key with one reference; blocks stay within the
    // 4,096 bytes the block buffers hold (a longer key is refused when written).
    while (B < Kmax + 3 + KEYREF_SIZE + BLOCK_HDR && B < MAX_BLOCK)
        B += 1024;
    if (B > MAX_BLOCK)
        B = MAX_BLOCK;
    // Example: one key with keylen 10 and expected 1000 gives S0 = 12000, E = 12000 (since n/2 is
    // 0), S = 15000 and B = 1024. Then nb = fs_prime(15) = 17, and ni = fs_prime(((18 x 1000) /
    // 1024 + 1) | 1) = fs_prime(19) = 19.
    uint64_t nb = fs_prime(unsigned((S / B + 1) | 1));
    uint64_t ni = fs_prime(unsigned((((10 * n + 8) * Cmax) / 1024 + 1) | 1));
    // The header and directory store these counts as u16, so larger values are refused rather than
    // truncated.
    if (nb > 0xFFFF || ni > 0xFFFF)
        return fail(FSE_PARAM, "fscreate", __LINE__), false;
    g.blksize = uint16_t(B);
    g.nbuckets = uint16_t(nb);
    g.nidxblks = uint16_t(ni);
    return true;
}

namespace
{

// "C:\dir\Name.ext" or "/dir/Name.ext" -> "Name.ext".
std::string base_of(const std::string& p)
{
    size_t cut = p.find_last_of("/\\");
    std::string b = cut == std::string::npos ? p : p.substr(cut + 1);
    // Drops a drive prefix left when no separator follows it, as in "C:Name.ext".
    if (b.size() >= 2 && b[1] == ':')
        b = b.substr(2);
    return b;
}

} // namespace

int fscreate(const char* path, const FsKeySpec* keys)
{
    static const char* R = "fscreate";
    FsGeometry g;
    if (!path || !*path)
        return fail(FSE_PARAM, R, __LINE__);
    if (!fs_geometry(keys, g))
        return pass(R, __LINE__);
    std::string master_base = base_of(path);
    std::vector<std::string> created;
    // Removes every file this call made, master first, then reports the error. Callers close the
    // master's descriptor before calling it.
    auto undo = [&](unsigned code, unsigned line) {
        for (auto& f : created)
            ::unlink(f.c_str());
        return fail(code, R, line);
    };
    // O_EXCL refuses an existing file, so the created list holds only files made here. undo
    // therefore never deletes an older file system.
    int fd = ::open(path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        set_syserr(errno);
        return fail(FSE_CREATE, R, __LINE__);
    }
    created.push_back(path);
    unsigned n = 0;
    while (keys[n].name)
        ++n;
    FsHeader h;
    h.nfiles = uint16_t(n);
    h.nbuckets = g.nbuckets;
    h.blksize = g.blksize;
    h.nidxblks = g.nidxblks;
    // With the example geometry: 2048 + 17 x 1024 + 19 x 1024 = 38912.
    h.fileend = uint32_t(HEADER_AREA + uint32_t(g.nbuckets) * g.blksize + uint32_t(g.nidxblks) * RID_BLOCK);
    // Zero-filled, so the bytes after the last directory entry up to 2047 stay zero. Even 32
    // entries end at byte 1498.
    std::vector<uint8_t> area(HEADER_AREA, 0);
    h.encode(area.data());
    for (unsigned k = 0; k < n; ++k) {
        const FsKeySpec& e = keys[k];
        // Member file: the given name cut before its first '.' (in its base part), then '.' and the
        // first three letters of the master's base name, lower-cased. The folder keeps its case.
        std::string given = e.name;
        size_t sep = given.find_last_of("/\\");
        std::string dir = sep == std::string::npos ? "" : given.substr(0, sep + 1);
        std::string stem = sep == std::string::npos ? given : given.substr(sep + 1);
        stem = stem.substr(0, stem.find('.'));
        // Example: name "data/Cust.dat" and master "/x/Orders.fs" give dir "data/", stem "Cust"
        // and file "data/cust.ord".
        std::string base = stem + "." + master_base.substr(0, 3);
        text_lower(base.data());
        // The name and its NUL must fit in the 24-byte directory field, so at most 23 characters
        // are allowed. The memcpy below copies size + 1 bytes.
        if (base.size() >= DIRNAME_SIZE) {
            ::close(fd);
            return undo(FSE_BADKEY, __LINE__);
        }
        std::string mpath = dir + base;
        int mfd = ::open(mpath.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (mfd < 0) {
            set_syserr(errno);
            ::close(fd);
            return undo(FSE_CREATE, __LINE__);
        }
        created.push_back(mpath);
        if (::close(mfd) != 0) {
            set_syserr(errno);
            ::close(fd);
            return undo(FSE_CLOSE, __LINE__);
        }
        FsDirEnt d;
        std::memcpy(d.name, base.c_str(), base.size() + 1);
        d.expected = e.expected;
        d.keylen = e.keylen;
        for (uint16_t f : e.fields)
            d.keymask |= 1u << (f - 1);
        d.encode(area.data() + HEADER_SIZE + DIRENT_SIZE * k);
    }
    if (!write_bytes(fd, 0, area.data(), area.size())) {
        ::close(fd);
        return undo(FSE_WRITE, __LINE__);
    }
    // Empty block template: next is 0 (end of chain) and used covers only the 6-byte header.
    std::vector<uint8_t> blk(g.blksize, 0);
    put_le16(blk.data() + 4, uint16_t(BLOCK_HDR));
    uint64_t pos = HEADER_AREA;
    for (unsigned b = 0; b < g.nbuckets; ++b, pos += g.blksize)
        if (!write_bytes(fd, pos, blk.data(), g.blksize)) {
            ::close(fd);
            return undo(FSE_WRITE, __LINE__);
        }
    // Rid-index blocks reuse the same template's first 1024 bytes; blksize is at least 1024.
    for (unsigned b = 0; b < g.nidxblks; ++b, pos += RID_BLOCK)
        if (!write_bytes(fd, pos, blk.data(), RID_BLOCK)) {
            ::close(fd);
            return undo(FSE_WRITE, __LINE__);
        }
    // A failing close also rolls back every created file.
    if (::close(fd) != 0) {
        set_syserr(errno);
        return undo(FSE_CLOSE, __LINE__);
    }
    return 1;
}
