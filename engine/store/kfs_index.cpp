// The ordered ("vball") index of a file system's keys, fsrseq and fsbldseq.
//
// Pages are read on demand into a per-handle cache and written back when changed at close; the
// buffer counts given at open are kept as hints only. Leaves split in halves by bytes; inner
// pages split in halves by entries; the rightmost separator of every inner page is 32 x 0xFF.
// Deleting never merges pages, so readers skip empty leaves.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>

#include "engine/store/kfs_internal.h"
#include "engine/store/kfs_util.h"

using namespace kfs;

namespace
{

constexpr const char* VB = "vball";
constexpr size_t VB_HEADER = 404;
constexpr size_t IKEY = 32;
constexpr size_t LEAF_HDR = 16;
constexpr unsigned MAX_LEVELS = 32;
constexpr uint16_t MAX_INNER = 1800; // 36 x 1800 + 4 still fits the u16 page size
constexpr uint16_t MIN_LEAF = 536;
constexpr unsigned MAX_LEAF = 65534; // a leaf page's size is a u16, and its block (size + 8) is even

struct Page {
    std::vector<uint8_t> b;
    bool dirty = false;
    bool leaf = false; // a damaged index may name one position as both kinds
};

struct Index {
    int fd = -1;
    bool writable = false;
    uint16_t count = 0, ncoll = 0, inner_max = 0, leaf_param = 0, inner_size = 0, leaf_size = 0;
    uint32_t root[32] = {}, first[32] = {}, last[32] = {};
    std::vector<uint8_t> coll;
    unsigned cur = 1;
    uint64_t end = 0; // file size: where the next page goes
    std::map<uint32_t, Page> pages;
};

std::map<int, std::unique_ptr<Index>> g_idx;
int g_next_id = 1;
std::map<int, int> g_fs_index; // file-system number -> index id for fsrseq

int vfail(unsigned code, unsigned line)
{
    return fail(code, VB, line);
}

Index* handle(int id)
{
    auto it = g_idx.find(id);
    if (it == g_idx.end())
        return vfail(FSE_NOTOPEN, __LINE__), nullptr;
    return it->second.get();
}

uint16_t inner_page_size(uint16_t n)
{
    return uint16_t(36 * n + 4);
}

void encode_header(const Index& x, uint8_t* h)
{
    std::memset(h, 0, VB_HEADER);
    std::memcpy(h, "VBID", 4);
    put_le16(h + 6, x.count);
    put_le16(h + 8, x.ncoll);
    put_le16(h + 10, x.inner_max);
    put_le16(h + 12, x.leaf_param);
    put_le16(h + 14, x.inner_size);
    put_le16(h + 16, x.leaf_size);
    for (int i = 0; i < 32; ++i) {
        put_le32(h + 20 + 4 * i, x.root[i]);
        put_le32(h + 148 + 4 * i, x.first[i]);
        put_le32(h + 276 + 4 * i, x.last[i]);
    }
}

// Reads a page, checking its kind and size so that a damaged index cannot index out of bounds.
Page* page(Index& x, uint32_t pos, bool leaf)
{
    auto it = x.pages.find(pos);
    if (it != x.pages.end()) {
        if (it->second.leaf != leaf)
            return vfail(FSE_INTERNAL, __LINE__), nullptr;
        return &it->second;
    }
    size_t size = leaf ? x.leaf_size : x.inner_size;
    if (pos < VB_HEADER + 8)
        return vfail(FSE_INTERNAL, __LINE__), nullptr;
    uint8_t bh[8];
    if (!read_bytes(x.fd, pos - 8, bh, 8))
        return pass(VB, __LINE__), nullptr;
    if (le16(bh + 4) != (leaf ? 2 : 1))
        return vfail(FSE_INTERNAL, __LINE__), nullptr;
    Page p;
    p.leaf = leaf;
    p.b.assign(size, 0);
    if (!read_bytes(x.fd, pos, p.b.data(), size))
        return pass(VB, __LINE__), nullptr;
    if (leaf) {
        uint16_t n = le16(p.b.data() + 2), bytes = le16(p.b.data() + 4);
        if (bytes > size - LEAF_HDR)
            return vfail(FSE_INTERNAL, __LINE__), nullptr;
        size_t off = LEAF_HDR;
        for (unsigned i = 0; i < n; ++i) {
            if (off + 8 > LEAF_HDR + bytes)
                return vfail(FSE_INTERNAL, __LINE__), nullptr;
            off += 8 + le16(p.b.data() + off + 4);
        }
        if (off != LEAF_HDR + bytes)
            return vfail(FSE_INTERNAL, __LINE__), nullptr;
    } else {
        uint16_t n = le16(p.b.data() + 2);
        if (n == 0 || n > x.inner_max)
            return vfail(FSE_INTERNAL, __LINE__), nullptr;
    }
    return &x.pages.emplace(pos, std::move(p)).first->second;
}

uint32_t new_page(Index& x, bool leaf)
{
    size_t size = leaf ? x.leaf_size : x.inner_size;
    uint32_t bsize = uint32_t(size + 8);
    if (bsize & 1)
        ++bsize;
    uint32_t pos = uint32_t(x.end + 8);
    uint8_t bh[8] = {};
    put_le32(bh, bsize);
    put_le16(bh + 4, leaf ? 2 : 1);
    std::vector<uint8_t> blank(bsize, 0);
    std::memcpy(blank.data(), bh, 8);
    if (!write_bytes(x.fd, x.end, blank.data(), blank.size()))
        return pass(VB, __LINE__), 0;
    x.end += bsize;
    Page p;
    p.leaf = leaf;
    p.b.assign(size, 0);
    p.dirty = true;
    x.pages[pos] = std::move(p);
    return pos;
}

int flush(Index& x)
{
    for (auto& [pos, p] : x.pages)
        if (p.dirty) {
            if (!write_bytes(x.fd, pos, p.b.data(), p.b.size()))
                return pass(VB, __LINE__);
            p.dirty = false;
        }
    uint8_t h[VB_HEADER];
    encode_header(x, h);
    if (!write_bytes(x.fd, 0, h, sizeof h))
        return pass(VB, __LINE__);
    return 1;
}

uint8_t collate(const Index& x, uint8_t c)
{
    return x.ncoll ? x.coll[c % x.ncoll] : c;
}

std::string ikey(const Index& x, const std::string& key)
{
    std::string k = key.substr(0, IKEY);
    for (auto& c : k)
        c = char(collate(x, static_cast<uint8_t>(c)));
    k.resize(IKEY, '\0');
    return k;
}

// Key order of leaves and look-ups: the collated keys first (the order the inner pages route
// by; a table that folds bytes together would otherwise let the two disagree), then the keys
// themselves; each compared byte by byte, a shorter key first when one is a prefix of the other.
// The collated comparison is complete before the plain one starts, or the order would not be
// transitive and a walk along it could cycle.
int cmp(const Index& x, const std::string& a, const std::string& b)
{
    size_t n = std::min(a.size(), b.size());
    if (x.ncoll) {
        for (size_t i = 0; i < n; ++i) {
            uint8_t ca = collate(x, uint8_t(a[i])), cb = collate(x, uint8_t(b[i]));
            if (ca != cb)
                return ca < cb ? -1 : 1;
        }
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
    }
    int c = std::memcmp(a.data(), b.data(), n);
    if (c)
        return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

struct LeafEntry {
    uint32_t rid;
    std::string key;
};

std::vector<LeafEntry> leaf_entries(const Page& p)
{
    std::vector<LeafEntry> v;
    uint16_t n = le16(p.b.data() + 2);
    size_t off = LEAF_HDR;
    for (unsigned i = 0; i < n; ++i) {
        uint16_t L = le16(p.b.data() + off + 4);
        v.push_back(
            {le32(p.b.data() + off), std::string(reinterpret_cast<const char*>(p.b.data() + off + 8), L)});
        off += 8 + L;
    }
    return v;
}

bool set_leaf_entries(const Index& x, Page& p, const std::vector<LeafEntry>& v)
{
    size_t bytes = 0;
    for (auto& e : v)
        bytes += 8 + e.key.size();
    if (bytes > x.leaf_size - LEAF_HDR)
        return false;
    std::fill(p.b.begin() + LEAF_HDR, p.b.end(), 0);
    size_t off = LEAF_HDR;
    for (auto& e : v) {
        put_le32(p.b.data() + off, e.rid);
        put_le16(p.b.data() + off + 4, uint16_t(e.key.size()));
        put_le16(p.b.data() + off + 6, 0);
        std::memcpy(p.b.data() + off + 8, e.key.data(), e.key.size());
        off += 8 + e.key.size();
    }
    put_le16(p.b.data() + 2, uint16_t(v.size()));
    put_le16(p.b.data() + 4, uint16_t(bytes));
    p.dirty = true;
    return true;
}

struct PathStep {
    uint32_t pos;
    unsigned slot;
};

// Descends to the leaf for `key`; `path` gets the inner pages visited and the slot taken in each.
uint32_t descend(Index& x, const std::string& key, std::vector<PathStep>& path)
{
    path.clear();
    std::string k = ikey(x, key);
    uint32_t pos = x.root[x.cur - 1];
    for (;;) {
        if (path.size() >= MAX_LEVELS)
            return vfail(FSE_LEVELS, __LINE__), 0;
        Page* p = page(x, pos, false);
        if (!p)
            return 0;
        uint16_t level = le16(p->b.data()), n = le16(p->b.data() + 2);
        unsigned i = 0;
        while (i + 1 < n && std::memcmp(p->b.data() + 4 + 36 * i + 4, k.data(), IKEY) < 0)
            ++i;
        path.push_back({pos, i});
        pos = le32(p->b.data() + 4 + 36 * i);
        if (level <= 1)
            return pos;
    }
}

// A walk along the leaf links cannot visit more leaves than the file holds; more means a cycle
// in a damaged index.
uint64_t max_leaves(const Index& x)
{
    return x.end / (MIN_LEAF + 8) + 2;
}

// The leaf that holds the first entry not below `key`: a separator cut to 32 bytes can send a
// long key one leaf too far left, so move right while the next leaf starts at or below it.
uint32_t leaf_for(Index& x, const std::string& key, std::vector<PathStep>* path_out = nullptr)
{
    std::vector<PathStep> path;
    uint32_t pos = descend(x, key, path);
    if (!pos)
        return 0;
    for (uint64_t guard = 0, lim = max_leaves(x); guard < lim; ++guard) {
        Page* p = page(x, pos, true);
        if (!p)
            return 0;
        auto v = leaf_entries(*p);
        uint32_t next = le32(p->b.data() + 12);
        if (!next || (!v.empty() && cmp(x, key, v.back().key) <= 0))
            break;
        Page* q = page(x, next, true);
        if (!q)
            return 0;
        auto w = leaf_entries(*q);
        if (!w.empty() && cmp(x, key, w.front().key) < 0)
            break;
        pos = next;
        path_out = nullptr; // the path no longer leads here
    }
    if (path_out)
        *path_out = path;
    return pos;
}

// After a split of the child in path[depth - 1]'s slot: that slot's separator becomes left_key
// and {right, old separator} follows it; a full page splits in turn, up to a new root.
int inner_insert(Index& x, std::vector<PathStep>& path, size_t depth, const std::string& left_key,
                 uint32_t right)
{
    if (depth == 0)
        return vfail(FSE_INTERNAL, __LINE__);
    PathStep st = path[depth - 1];
    Page* p = page(x, st.pos, false);
    if (!p)
        return 0;
    uint16_t n = le16(p->b.data() + 2);
    std::vector<std::pair<uint32_t, std::string>> e;
    for (unsigned i = 0; i < n; ++i)
        e.push_back({le32(p->b.data() + 4 + 36 * i),
                     std::string(reinterpret_cast<const char*>(p->b.data() + 8 + 36 * i), IKEY)});
    std::string old_key = e[st.slot].second;
    e[st.slot].second = left_key;
    e.insert(e.begin() + st.slot + 1, {right, old_key});
    auto store = [&](Page& pg, size_t from, size_t to) {
        std::fill(pg.b.begin() + 2, pg.b.end(), 0);
        put_le16(pg.b.data() + 2, uint16_t(to - from));
        for (size_t i = from; i < to; ++i) {
            put_le32(pg.b.data() + 4 + 36 * (i - from), e[i].first);
            std::memcpy(pg.b.data() + 8 + 36 * (i - from), e[i].second.data(), IKEY);
        }
        pg.dirty = true;
    };
    uint16_t level = le16(p->b.data());
    if (e.size() <= x.inner_max) {
        store(*p, 0, e.size());
        return 1;
    }
    size_t half = e.size() / 2;
    uint32_t r = new_page(x, false);
    if (!r)
        return 0;
    p = page(x, st.pos, false);
    Page& rp = x.pages[r];
    put_le16(rp.b.data(), level);
    store(*p, 0, half);
    store(rp, half, e.size());
    std::string sep = e[half - 1].second;
    if (depth == 1) {
        uint32_t nr = new_page(x, false);
        if (!nr)
            return 0;
        Page& root = x.pages[nr];
        put_le16(root.b.data(), uint16_t(level + 1));
        put_le16(root.b.data() + 2, 2);
        put_le32(root.b.data() + 4, st.pos);
        std::memcpy(root.b.data() + 8, sep.data(), IKEY);
        put_le32(root.b.data() + 40, r);
        std::memset(root.b.data() + 44, 0xFF, IKEY);
        x.root[x.cur - 1] = nr;
        return 1;
    }
    return inner_insert(x, path, depth - 1, sep, r);
}

// The path to the leaf right of the one `path` leads to; 0 when there is none.
uint32_t next_leaf_path(Index& x, std::vector<PathStep>& path)
{
    size_t d = path.size();
    for (; d > 0; --d) {
        Page* p = page(x, path[d - 1].pos, false);
        if (!p)
            return 0;
        if (path[d - 1].slot + 1u < le16(p->b.data() + 2))
            break;
    }
    if (d == 0)
        return 0;
    path.resize(d);
    path.back().slot++;
    for (;;) {
        Page* p = page(x, path.back().pos, false);
        if (!p)
            return 0;
        uint32_t child = le32(p->b.data() + 4 + 36 * path.back().slot);
        if (le16(p->b.data()) <= 1)
            return child;
        if (path.size() >= MAX_LEVELS)
            return vfail(FSE_LEVELS, __LINE__), 0;
        path.push_back({child, 0});
    }
}

// The leaf a new key belongs in, with the path to it. Separators are cut to 32 bytes, so keys
// that share those bytes can lie in several leaves; the descent finds the first of them and the
// key goes right as long as the next leaf starts below it, or order along the leaves would break.
uint32_t insert_leaf(Index& x, const std::string& key, std::vector<PathStep>& path)
{
    uint32_t pos = descend(x, key, path);
    for (uint64_t guard = 0, lim = max_leaves(x); pos && guard < lim; ++guard) {
        Page* p = page(x, pos, true);
        if (!p)
            return 0;
        auto v = leaf_entries(*p);
        uint32_t next = le32(p->b.data() + 12);
        if (!next || (!v.empty() && cmp(x, key, v.back().key) <= 0))
            return pos;
        Page* q = page(x, next, true);
        if (!q)
            return 0;
        auto w = leaf_entries(*q);
        if (!w.empty() && cmp(x, key, w.front().key) < 0)
            return pos;
        std::vector<PathStep> np = path;
        if (next_leaf_path(x, np) != next)
            return vfail(FSE_INTERNAL, __LINE__), 0;
        path = std::move(np);
        pos = next;
    }
    if (pos)
        vfail(FSE_INTERNAL, __LINE__);
    return 0;
}

// Where to split entries that overflow a leaf: both parts must fit, and a split near the middle
// whose separator (cut to 32 bytes) tells the two leaves apart is preferred. 0 when no split fits.
size_t choose_split(const Index& x, const std::vector<LeafEntry>& v)
{
    size_t cap = size_t(x.leaf_size - LEAF_HDR), total = 0;
    for (auto& e : v)
        total += 8 + e.key.size();
    std::vector<size_t> below(v.size() + 1, 0); // bytes of the first i entries
    for (size_t i = 0; i < v.size(); ++i)
        below[i + 1] = below[i] + 8 + v[i].key.size();
    auto fits = [&](size_t h) {
        return h >= 1 && h < v.size() && below[h] <= cap && total - below[h] <= cap;
    };
    size_t half = 1;
    while (half < v.size() - 1 && below[half + 1] <= total / 2)
        ++half;
    size_t any = 0;
    for (size_t d = 0; d <= v.size(); ++d)
        for (size_t h : {half + d, half - d})
            if (h <= v.size() && fits(h)) {
                if (ikey(x, v[h - 1].key) != ikey(x, v[h].key))
                    return h;
                if (!any)
                    any = h;
            }
    return any;
}

// Splits leaf `pos` into v[0, h) kept there and v[h, end) in a new leaf linked after it.
int split_leaf(Index& x, std::vector<PathStep>& path, uint32_t pos, const std::vector<LeafEntry>& v, size_t h)
{
    std::vector<LeafEntry> lo(v.begin(), v.begin() + long(h)), hi(v.begin() + long(h), v.end());
    uint32_t r = new_page(x, true);
    if (!r)
        return pass(VB, __LINE__);
    Page* p = page(x, pos, true);
    if (!p)
        return pass(VB, __LINE__);
    Page& rp = x.pages[r];
    if (!set_leaf_entries(x, rp, hi) || !set_leaf_entries(x, *p, lo))
        return vfail(FSE_INTERNAL, __LINE__);
    uint32_t next = le32(p->b.data() + 12);
    put_le32(rp.b.data() + 8, pos);
    put_le32(rp.b.data() + 12, next);
    put_le32(p->b.data() + 12, r);
    p->dirty = true;
    if (next) {
        Page* n = page(x, next, true);
        if (!n)
            return pass(VB, __LINE__);
        put_le32(n->b.data() + 8, r);
        n->dirty = true;
    } else {
        x.last[x.cur - 1] = r;
    }
    return inner_insert(x, path, path.size(), ikey(x, lo.back().key), r) ? 1 : pass(VB, __LINE__);
}

int64_t at_or_after(Index& x, const std::string& key, bool strictly, std::string* out)
{
    uint32_t pos = leaf_for(x, key);
    if (!pos)
        return -1;
    for (uint64_t guard = 0, lim = max_leaves(x); pos && guard < lim; ++guard) {
        Page* p = page(x, pos, true);
        if (!p)
            return -1;
        for (auto& e : leaf_entries(*p)) {
            int c = cmp(x, e.key, key);
            if (c > 0 || (c == 0 && !strictly)) {
                if (out)
                    *out = e.key;
                return e.rid;
            }
        }
        pos = le32(p->b.data() + 12);
    }
    return -1;
}

int64_t before(Index& x, const std::string& key, std::string* out)
{
    uint32_t pos = leaf_for(x, key);
    if (!pos)
        return -1;
    for (uint64_t guard = 0, lim = max_leaves(x); pos && guard < lim; ++guard) {
        Page* p = page(x, pos, true);
        if (!p)
            return -1;
        auto v = leaf_entries(*p);
        for (auto it = v.rbegin(); it != v.rend(); ++it)
            if (cmp(x, it->key, key) < 0) {
                if (out)
                    *out = it->key;
                return it->rid;
            }
        pos = le32(p->b.data() + 8);
    }
    return -1;
}

} // namespace

uint16_t vb_leaf_page_size(uint16_t leaf)
{
    return uint16_t(std::max(2 * leaf + 40, 536));
}

std::string fs_index_name(const std::string& master)
{
    size_t cut = master.find_last_of("/\\");
    std::string dir = cut == std::string::npos ? "" : master.substr(0, cut + 1);
    return dir + "index." + (cut == std::string::npos ? master : master.substr(cut + 1));
}

int vb_create(const char* path, const VbParams& prm, const uint8_t* coll, uint16_t ncoll)
{
    if (prm.nindexes > 32 || prm.nindexes == 0 || prm.zero != 0 || prm.inner < 3 || prm.inner > MAX_INNER ||
        2u * prm.leaf + 40 > MAX_LEAF)
        return vfail(FSE_PARAM, __LINE__);
    int fd = ::open(path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        set_syserr(errno);
        return vfail(FSE_CREATE, __LINE__);
    }
    Index x;
    x.fd = fd;
    x.count = prm.nindexes;
    x.ncoll = coll ? ncoll : 0;
    x.inner_max = prm.inner;
    x.leaf_param = prm.leaf;
    x.inner_size = inner_page_size(prm.inner);
    x.leaf_size = vb_leaf_page_size(prm.leaf);
    x.end = VB_HEADER + x.ncoll;
    int ok = 1;
    if (x.ncoll)
        ok = write_bytes(fd, VB_HEADER, coll, x.ncoll);
    for (unsigned i = 0; ok && i < x.count; ++i) {
        uint32_t leaf = new_page(x, true);
        uint32_t root = leaf ? new_page(x, false) : 0;
        if (!root) {
            ok = 0;
            break;
        }
        Page& r = x.pages[root];
        put_le16(r.b.data(), 1);
        put_le16(r.b.data() + 2, 1);
        put_le32(r.b.data() + 4, leaf);
        std::memset(r.b.data() + 8, 0xFF, IKEY);
        x.root[i] = root;
        x.first[i] = x.last[i] = leaf;
    }
    if (ok)
        ok = flush(x);
    ::close(fd);
    if (!ok) {
        ::unlink(path);
        return pass(VB, __LINE__);
    }
    return 1;
}

int vb_open(const char* path, const char* mode, unsigned, unsigned)
{
    if (!path || std::strlen(path) > 60)
        return vfail(FSE_PARAM, __LINE__);
    char m = mode ? char(std::tolower(static_cast<unsigned char>(*mode))) : 0;
    if (m != 'r' && m != 'w' && m != 'o')
        return vfail(FSE_PARAM, __LINE__);
    int fd = ::open(path, (m == 'r' ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        set_syserr(errno);
        return vfail(FSE_OPEN, __LINE__);
    }
    auto x = std::make_unique<Index>();
    x->fd = fd;
    x->writable = m != 'r';
    uint8_t h[VB_HEADER];
    if (!read_bytes(fd, 0, h, sizeof h)) {
        ::close(fd);
        return pass(VB, __LINE__);
    }
    x->count = le16(h + 6);
    x->ncoll = le16(h + 8);
    x->inner_max = le16(h + 10);
    x->leaf_param = le16(h + 12);
    x->inner_size = le16(h + 14);
    x->leaf_size = le16(h + 16);
    // inner_max is bounded before its page size is derived: 36 x n + 4 must not wrap in 16 bits,
    // or a page read at the wrapped size would be walked at the full one.
    if (std::memcmp(h, "VBID", 4) != 0 || x->count > 32 || x->inner_max < 3 || x->inner_max > MAX_INNER ||
        x->inner_size != inner_page_size(x->inner_max) || x->leaf_size < MIN_LEAF) {
        ::close(fd);
        return vfail(FSE_READ, __LINE__);
    }
    for (int i = 0; i < 32; ++i) {
        x->root[i] = le32(h + 20 + 4 * i);
        x->first[i] = le32(h + 148 + 4 * i);
        x->last[i] = le32(h + 276 + 4 * i);
    }
    x->coll.resize(x->ncoll);
    if (x->ncoll && !read_bytes(fd, VB_HEADER, x->coll.data(), x->ncoll)) {
        ::close(fd);
        return pass(VB, __LINE__);
    }
    off_t end = ::lseek(fd, 0, SEEK_END);
    x->end = end < 0 ? 0 : uint64_t(end);
    int id = g_next_id++;
    g_idx[id] = std::move(x);
    return id;
}

int vb_close(int id)
{
    Index* x = handle(id);
    if (!x)
        return 0;
    int ok = x->writable ? flush(*x) : 1;
    ::close(x->fd);
    g_idx.erase(id);
    for (auto it = g_fs_index.begin(); it != g_fs_index.end();)
        it = it->second == id ? g_fs_index.erase(it) : std::next(it);
    return ok;
}

int vb_select(int id, unsigned index)
{
    Index* x = handle(id);
    if (!x)
        return 0;
    if (index < 1 || index > x->count)
        return vfail(FSE_PARAM, __LINE__);
    x->cur = index;
    return 1;
}

int vb_insert(int id, const std::string& key, uint32_t rid)
{
    Index* x = handle(id);
    if (!x)
        return 0;
    if (!x->writable)
        return vfail(FSE_READONLY, __LINE__);
    // Refused before anything changes: an entry must fit a leaf on its own.
    if (key.size() + 8 > x->leaf_size - LEAF_HDR)
        return vfail(FSE_KEYLEN, __LINE__);
    // At most two rounds: when no split in two holds the new entry, the leaf is first split where
    // the key goes, and then the key fits beside one of the halves.
    for (int round = 0; round < 2; ++round) {
        std::vector<PathStep> path;
        uint32_t pos = insert_leaf(*x, key, path);
        if (!pos)
            return pass(VB, __LINE__);
        Page* p = page(*x, pos, true);
        if (!p)
            return pass(VB, __LINE__);
        auto v = leaf_entries(*p);
        auto at = std::upper_bound(v.begin(), v.end(), key, [x](const std::string& k, const LeafEntry& e) {
            return cmp(*x, k, e.key) < 0;
        });
        size_t where = size_t(at - v.begin());
        v.insert(at, {rid, key});
        if (set_leaf_entries(*x, *p, v))
            return 1;
        if (size_t h = choose_split(*x, v))
            return split_leaf(*x, path, pos, v, h) ? 1 : pass(VB, __LINE__);
        v.erase(v.begin() + long(where));
        if (where == 0 || where == v.size() || !split_leaf(*x, path, pos, v, where))
            return vfail(FSE_INTERNAL, __LINE__);
    }
    return vfail(FSE_INTERNAL, __LINE__);
}

int64_t vb_delete(int id, const std::string& key, unsigned index)
{
    Index* x = handle(id);
    if (!x || !vb_select(id, index))
        return -1;
    uint32_t pos = leaf_for(*x, key);
    if (!pos)
        return -1;
    Page* p = page(*x, pos, true);
    if (!p)
        return -1;
    auto v = leaf_entries(*p);
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].key == key) {
            uint32_t rid = v[i].rid;
            v.erase(v.begin() + long(i));
            set_leaf_entries(*x, *p, v);
            return rid;
        }
    return -1;
}

int64_t vb_first(int id, std::string* out)
{
    Index* x = handle(id);
    if (!x)
        return -1;
    uint32_t pos = x->first[x->cur - 1];
    for (uint64_t guard = 0, lim = max_leaves(*x); pos && guard < lim; ++guard) {
        Page* p = page(*x, pos, true);
        if (!p)
            return -1;
        auto v = leaf_entries(*p);
        if (!v.empty()) {
            if (out)
                *out = v.front().key;
            return v.front().rid;
        }
        pos = le32(p->b.data() + 12);
    }
    return -1;
}

int64_t vb_last(int id, std::string* out)
{
    Index* x = handle(id);
    if (!x)
        return -1;
    uint32_t pos = x->last[x->cur - 1];
    for (uint64_t guard = 0, lim = max_leaves(*x); pos && guard < lim; ++guard) {
        Page* p = page(*x, pos, true);
        if (!p)
            return -1;
        auto v = leaf_entries(*p);
        if (!v.empty()) {
            if (out)
                *out = v.back().key;
            return v.back().rid;
        }
        pos = le32(p->b.data() + 8);
    }
    return -1;
}

int64_t vb_find(int id, const std::string& key, std::string* out)
{
    Index* x = handle(id);
    if (!x)
        return -1;
    std::string k;
    int64_t r = at_or_after(*x, key, false, &k);
    if (r < 0 || k != key)
        return -1;
    if (out)
        *out = k;
    return r;
}

int64_t vb_find_prefix(int id, const std::string& prefix, std::string* out)
{
    Index* x = handle(id);
    if (!x)
        return -1;
    std::string k;
    int64_t r = at_or_after(*x, prefix, false, &k);
    // With a collation table, keys that collate like the prefix but differ from it in their bytes
    // may come first; the search walks over them (each step finds a strictly greater key).
    for (unsigned guard = 0; r >= 0 && guard < (1u << 24); ++guard) {
        if (k.compare(0, prefix.size(), prefix) == 0) {
            if (out)
                *out = k;
            return r;
        }
        if (!x->ncoll || k.size() < prefix.size())
            return -1;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (collate(*x, uint8_t(k[i])) != collate(*x, uint8_t(prefix[i])))
                return -1;
        r = at_or_after(*x, k, true, &k);
    }
    return -1;
}

// Next and previous of a key that is not in the index give its nearest neighbours in key order,
// not the first or last entry of the leaf it would lie in: what a walk from such a key meets then
// does not depend on where the pages happen to split, and it neither repeats nor skips entries.
int64_t vb_next(int id, const std::string& key, std::string* out)
{
    Index* x = handle(id);
    return x ? at_or_after(*x, key, true, out) : -1;
}

int64_t vb_prev(int id, const std::string& key, std::string* out)
{
    Index* x = handle(id);
    return x ? before(*x, key, out) : -1;
}

int fsrseq_attach(int fsnum, const char* master_path)
{
    if (!slot_of(fsnum))
        return fail(FSE_FSNOTOPEN, "fsrseq", __LINE__);
    auto it = g_fs_index.find(fsnum);
    if (it != g_fs_index.end())
        vb_close(it->second);
    int id = vb_open(fs_index_name(master_path).c_str(), "r");
    if (!id)
        return pass("fsrseq", __LINE__);
    g_fs_index[fsnum] = id;
    return 1;
}

uint32_t fsrseq(int op, uint16_t& member, FSIOBUF& buf, int)
{
    static const char* R = "fsrseq";
    Slot* s = current();
    if (!s)
        return fail(FSE_FSNOTOPEN, R, __LINE__);
    auto it = g_fs_index.find(fs_current());
    if (it == g_fs_index.end())
        return fail(FSE_NOTOPEN, R, __LINE__);
    if (member < 1 || member > s->members.size())
        return fail(FSE_BADMEMBER, R, __LINE__);
    int id = it->second;
    if (!vb_select(id, member))
        return pass(R, __LINE__);
    std::string key;
    if (op >= FSRSEQ_NEXT && op <= FSRSEQ_PREFIX &&
        !fs_extract_key(buf.data, buf.len, s->members[member - 1].dir.keymask, false, key))
        return pass(R, __LINE__);
    int64_t rid = -1;
    switch (op) {
    case FSRSEQ_FIRST:
        rid = vb_first(id);
        break;
    case FSRSEQ_LAST:
        rid = vb_last(id);
        break;
    case FSRSEQ_NEXT:
        rid = vb_next(id, key);
        break;
    case FSRSEQ_PREV:
        rid = vb_prev(id, key);
        break;
    case FSRSEQ_PREFIX:
        rid = vb_find_prefix(id, key);
        break;
    default:
        return fail(FSE_PARAM, R, __LINE__);
    }
    if (rid <= 0) {
        fs_set_error_code(FSE_NOTFOUND);
        return 0;
    }
    uint16_t m = 0;
    uint32_t got = fsread(m, buf, uint32_t(rid));
    if (!got)
        return pass(R, __LINE__);
    member = m;
    return got;
}

long fsbldseq(const char* name, const char* const* prefixes, unsigned nprefixes, bool)
{
    return fsbldseq(name, prefixes, nprefixes, nullptr, nullptr);
}

long fsbldseq(const char* name, const char* const* prefixes, unsigned nprefixes, FsProgressFn progress,
              void* ctx)
{
    static const char* R = "fsbldseq";
    ::unlink("fsbrider.log");
    int fs = fsopen(name, "r", prefixes, nprefixes);
    if (!fs)
        return pass(R, __LINE__), -1;
    std::string master =
        (prefixes && nprefixes && prefixes[0] ? std::string(prefixes[0]) : std::string()) + name;
    std::string ipath = fs_index_name(master);
    ::unlink(ipath.c_str()); // the index is derived data: a rebuild replaces it
    VbParams prm;
    prm.nindexes = 32;
    prm.inner = 33;
    prm.leaf = 1000;
    int id = vb_create(ipath.c_str(), prm) ? vb_open(ipath.c_str(), "w", 20, 50) : 0;
    if (!id) {
        fsclose(fs);
        return pass(R, __LINE__), -1;
    }
    Slot* s = slot_of(fs);
    fs_select(fs);
    std::vector<uint32_t> recnos, one;
    for (unsigned k = 1; k <= s->members.size(); ++k) {
        if (!member_recnos(*s, uint16_t(k), s->members[k - 1].dir.nextrec, one)) {
            vb_close(id);
            fsclose(fs);
            return pass(R, __LINE__), -1;
        }
        recnos.insert(recnos.end(), one.begin(), one.end());
    }
    std::sort(recnos.begin(), recnos.end());
    recnos.erase(std::unique(recnos.begin(), recnos.end()), recnos.end());
    long errors = 0;
    FsProgress pr;
    pr.fs_name = name;
    pr.total = s->hdr.nrecs;
    pr.log = "fsbrider.log";
    if (progress)
        progress(pr, ctx);
    FILE* log = nullptr;
    FSIOBUF buf;
    auto report = [&](const char* func, uint32_t recno, const std::string& why = {}) {
        if (!log)
            log = std::fopen("fsbrider.log", "a");
        if (log)
            std::fprintf(log, "Error in fsbldseq: func=%s, rid=%lxx%s\n", func,
                         static_cast<unsigned long>(recno), why.c_str());
        fs_errlog_print(2);
        ++errors;
    };
    uint32_t shown = 0;
    for (uint32_t r : recnos) {
        pr.processed = r;
        pr.errors = static_cast<unsigned long>(errors);
        if (progress && r / FS_PROGRESS_STEP > shown) {
            shown = uint32_t(r / FS_PROGRESS_STEP);
            progress(pr, ctx);
        }
        for (unsigned k = 1; k <= s->members.size(); ++k) {
            Member& m = s->members[k - 1];
            if (m.dir.nextrec <= r)
                continue;
            Loc loc;
            Scan sc;
            if (!rid_search(*s, r, uint16_t(k), loc, sc)) {
                report("hvalid call", r);
                continue;
            }
            Ref ref = get_rid_ref(*s, loc);
            if (!loc.blk || loc.refoff < 0 || (ref.flags & (REF_ABSENT | REF_NOKEY)))
                continue;
            uint16_t mm = uint16_t(k);
            if (!fsread(mm, buf, make_rid(k, r))) {
                report("hrudat call", r);
                continue;
            }
            std::string key;
            if (!fs_extract_key(buf.data, buf.len, m.dir.keymask, false, key)) {
                report("hbkey call", r);
                continue;
            }
            if (!vb_select(id, k)) {
                report("vbsetinx call", r);
                continue;
            }
            if (!vb_insert(id, key, make_rid(k, r)))
                report("vbwrite call", r,
                       fs_error_code() == FSE_KEYLEN ? ", key of " + std::to_string(key.size()) +
                                                           " bytes: longer than an index page holds"
                                                     : std::string());
            else
                ++pr.written;
        }
    }
    fsiobuf_free(buf);
    if (log)
        std::fclose(log);
    vb_close(id);
    fsclose(fs);
    if (progress) {
        pr.errors = static_cast<unsigned long>(errors);
        pr.finished = true;
        progress(pr, ctx);
    }
    return errors;
}
