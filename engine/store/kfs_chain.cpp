// Keyed file system: block cache, key and rid chains, entry placement.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/store/kfs_internal.h"

namespace kfs
{

uint32_t fs_hash_u(const uint8_t* bytes, size_t n, uint32_t m);

int read_bytes(int fd, uint64_t pos, void* p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, static_cast<char*>(p) + got, n - got, off_t(pos + got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            set_syserr(errno);
            fs_set_error_code(FSE_READ);
            return 0;
        }
        if (r == 0)
            break;
        got += size_t(r);
    }
    if (got < n) {
        fs_set_error_code(got == 0 ? FSE_EOF : FSE_READ);
        return 0;
    }
    return 1;
}

int write_bytes(int fd, uint64_t pos, const void* p, size_t n)
{
    ++table().change_count;
    size_t done = 0;
    while (done < n) {
        ssize_t r = pwrite(fd, static_cast<const char*>(p) + done, n - done, off_t(pos + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            set_syserr(errno);
            fs_set_error_code(FSE_WRITE);
            return 0;
        }
        done += size_t(r);
    }
    return 1;
}

static int writeback(Slot& s, BlockBuf& b)
{
    if (!b.changed || b.pos == 0)
        return 1;
    if (!write_bytes(s.fd, b.pos, b.data, b.len))
        return pass(MODULE, __LINE__);
    b.changed = false;
    return 1;
}

int flush_blocks(Slot& s)
{
    int ok = 1;
    if (!writeback(s, s.kb))
        ok = 0;
    if (!writeback(s, s.rb))
        ok = 0;
    return ok;
}

BlockBuf* getblock(Slot& s, uint32_t pos, int kind)
{
    BlockBuf& b = kind == 1 ? s.rb : s.kb;
    uint16_t len = kind == 1 ? uint16_t(RID_BLOCK) : s.hdr.blksize;
    if (b.pos == pos && b.len == len && b.pos != 0)
        return &b;
    // A chain pointer must land inside the block area; anything else is a damaged file.
    if (pos < HEADER_AREA || uint64_t(pos) + len > s.hdr.fileend) {
        damaged(s.path + ": a chain leads to " + std::to_string(pos) + ", outside its blocks (which end at " +
                    std::to_string(s.hdr.fileend) + ")",
                MODULE, __LINE__);
        return nullptr;
    }
    if (!writeback(s, b))
        return nullptr;
    b.pos = 0;
    // Only what an earlier, longer block left past `len` needs clearing.
    if (b.zero_from > len)
        std::memset(b.data + len, 0, size_t(b.zero_from - len));
    b.zero_from = len;
    auto hit = s.mode == 'r' ? s.ro_cache.find(pos) : s.ro_cache.end();
    if (hit != s.ro_cache.end() && hit->second.size() == len) {
        std::memcpy(b.data, hit->second.data(), len);
    } else {
        if (!read_bytes(s.fd, pos, b.data, len)) {
            pass(MODULE, __LINE__);
            return nullptr;
        }
        if (s.mode == 'r' && table().ro_cache_total + len <= RO_CACHE_LIMIT) {
            s.view = nullptr; // the cached blocks may move
            std::vector<uint8_t>& kept = s.ro_cache[pos];
            kept.assign(b.data, b.data + len);
            if (pos % 1024 == 0) {
                if (pos / 1024 >= s.ro_index.size())
                    s.ro_index.resize(pos / 1024 + 1);
                s.ro_index[pos / 1024] = {kept.data(), len};
            }
            s.ro_bytes += len;
            table().ro_cache_total += len;
        }
    }
    uint16_t used = le16(b.data + 4);
    if (used < BLOCK_HDR || used > len) {
        damaged(s.path + ": the block at " + std::to_string(pos) + " says it uses " + std::to_string(used) +
                    " of its " + std::to_string(len) + " bytes",
                MODULE, __LINE__);
        return nullptr;
    }
    b.pos = pos;
    b.kind = uint16_t(kind);
    b.len = len;
    b.changed = false;
    return &b;
}

// A block's bytes for reading. In read-only mode a cached block is read where the cache holds it
// (nothing writes in that mode, and the cache's blocks stay put), without the copy into the slot's
// buffer that getblock makes; otherwise getblock's buffer.
static const uint8_t* read_block(Slot& s, uint32_t pos, int kind, uint16_t& len)
{
    if (s.mode == 'r') {
        uint16_t want = kind == 1 ? uint16_t(RID_BLOCK) : s.hdr.blksize;
        if (s.view && s.view_pos == pos) {
            len = want;
            return s.view;
        }
        const Slot::CachedBlock* hit =
            pos % 1024 == 0 && pos / 1024 < s.ro_index.size() ? &s.ro_index[pos / 1024] : nullptr;
        if (hit && hit->data && hit->len == want) {
            uint16_t used = le16(hit->data + 4);
            if (used >= BLOCK_HDR && used <= want) {
                len = want;
                s.view_pos = pos;
                s.view = hit->data;
                // The scan's steps depend on each other: ask for the block's lines all at once.
                for (uint16_t at = 64; at < used; at += 64)
                    __builtin_prefetch(s.view + at);
                return s.view;
            }
        }
    }
    BlockBuf* b = getblock(s, pos, kind);
    if (!b)
        return nullptr;
    len = b->len;
    return b->data;
}

// Bound on chain length: a chain cannot have more blocks than fit before fileend, so a longer
// walk means a loop in a damaged file.
static uint32_t max_steps(const Slot& s)
{
    return (s.hdr.fileend - uint32_t(HEADER_AREA)) / 1024 + 2;
}

static void note_room(Scan& sc, uint32_t pos, uint16_t room)
{
    if (sc.room_pos == 0 || room > sc.room) {
        sc.room_pos = pos;
        sc.room = room;
    }
}

// Records where a found entry lies and which of its references (refs_at, ref_size apart) names member.
static void mark_entry(Loc& loc, const uint8_t* d, uint32_t pos, uint32_t off, uint32_t esize,
                       uint32_t refs_at, uint32_t ref_size, int nrefs, uint16_t member)
{
    loc.blk = pos;
    loc.off = uint16_t(off);
    loc.esize = uint16_t(esize);
    for (int i = 0; i < nrefs; ++i) {
        uint32_t ro = refs_at + ref_size * uint32_t(i);
        if (le16(d + ro + 8) == member) {
            loc.refoff = int(ro);
            return;
        }
    }
}

// Walks the chain of blocks from pos, noting the room of each in sc. scan(d, used, pos) looks
// through one block: 1 when the search is over, 0 on a damaged block, -1 to go on to the next.
template <class ScanBlock> static int walk_chain(Slot& s, uint32_t pos, int kind, Scan& sc, ScanBlock scan)
{
    uint32_t steps = 0, limit = max_steps(s);
    while (pos) {
        uint16_t len = 0;
        const uint8_t* d = read_block(s, pos, kind, len);
        if (!d)
            return pass(MODULE, __LINE__);
        uint16_t used = le16(d + 4);
        sc.last = pos;
        note_room(sc, pos, uint16_t(len - used));
        int r = scan(d, used, pos);
        if (r == 0 && table().error_code == FSE_INTERNAL && table().damage.empty())
            table().damage = s.path + ": an entry of the block at " + std::to_string(pos) +
                             " reaches past the bytes the block uses";
        if (r >= 0)
            return r;
        pos = le32(d);
        if (++steps > limit)
            return damaged(s.path + ": the chain through the block at " + std::to_string(pos) + " never ends",
                           MODULE, __LINE__);
    }
    return 1;
}

// The one walk of a block's key entries, which every search and every scan of the file makes: from
// the block header to `used`, each {u16 k, k key bytes, i8 r, r references}. A key length of 0 ends
// the entries; `end` tells where they ended, and bytes in use past it (end < used) are entries that
// no search reaches. f(off, k, r, esize) returns 1 to end the walk, -1 to go on. 1 when f ended it,
// 0 on an entry that runs past `used` (logged), -1 at the entries' end.
template <class Entry> static int walk_key_entries(const uint8_t* d, uint16_t used, Entry f, uint32_t& end)
{
    uint32_t off = BLOCK_HDR;
    while (off + 2 <= used) {
        uint16_t k = le16(d + off);
        if (k == 0)
            break;
        if (off + 3 + k > used)
            return fail(FSE_INTERNAL, MODULE, __LINE__);
        int8_t r = int8_t(d[off + 2 + k]);
        if (r < 0)
            return fail(FSE_INTERNAL, MODULE, __LINE__);
        // Entries almost always hold one reference: a predicted branch lets the next entry's
        // read start before this one's count is known.
        uint32_t esize;
        if (__builtin_expect(r == 1, 1))
            esize = 3 + k + KEYREF_SIZE;
        else
            esize = 3 + k + KEYREF_SIZE * uint32_t(r);
        if (off + esize > used)
            return fail(FSE_INTERNAL, MODULE, __LINE__);
        if (f(off, k, r, esize) > 0) {
            end = off;
            return 1;
        }
        off += esize;
    }
    end = off;
    return -1;
}

// The same for rid entries, each {u32 record number, u8 r, r references}: a record number of 0 or a
// count of 32 or more ends them. f(off, recno, r, esize).
template <class Entry> static int walk_rid_entries(const uint8_t* d, uint16_t used, Entry f, uint32_t& end)
{
    uint32_t off = BLOCK_HDR;
    while (off + 5 <= used) {
        uint32_t rn = le32(d + off);
        uint8_t r = d[off + 4];
        if (rn == 0 || r >= 32)
            break;
        uint32_t esize; // as for key entries
        if (__builtin_expect(r == 1, 1))
            esize = 5 + RIDREF_SIZE;
        else
            esize = 5 + RIDREF_SIZE * uint32_t(r);
        if (off + esize > used)
            return fail(FSE_INTERNAL, MODULE, __LINE__);
        if (f(off, rn, r, esize) > 0) {
            end = off;
            return 1;
        }
        off += esize;
    }
    end = off;
    return -1;
}

int key_search(Slot& s, const std::string& key, uint16_t member, Loc& loc, Scan& sc)
{
    loc = Loc{};
    sc = Scan{};
    uint32_t h = fs_hash_u(reinterpret_cast<const uint8_t*>(key.data()), key.size(), s.hdr.nbuckets);
    uint32_t pos = uint32_t(HEADER_AREA) + h * s.hdr.blksize;
    return walk_chain(s, pos, 2, sc, [&](const uint8_t* d, uint16_t used, uint32_t blk) {
        uint32_t end = 0;
        int r = walk_key_entries(
            d, used,
            [&](uint32_t off, uint16_t k, int r, uint32_t esize) {
                // Keys of a chain often share their start: the last byte rules most of them out first.
                if (k == key.size() && (k == 0 || d[off + 1 + k] == uint8_t(key[k - 1])) &&
                    std::memcmp(d + off + 2, key.data(), k) == 0) {
                    mark_entry(loc, d, blk, off, esize, off + 3 + k, KEYREF_SIZE, r, member);
                    return 1;
                }
                return -1;
            },
            end);
        if (r < 0 && end != used && !sc.unreached)
            sc.unreached = blk;
        return r;
    });
}

namespace
{

uint64_t key_hash(const uint8_t* p, size_t n, uint16_t member)
{
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (uint64_t(n) << 8) ^ member;
    auto mix = [&h](uint64_t w) {
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
    };
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        mix(w);
    }
    if (n) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        mix(w);
    }
    h = (h ^ (h >> 32)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

bool bit(const std::vector<uint64_t>& v, uint32_t i)
{
    return (v[i / 64] >> (i % 64)) & 1;
}
void set_bit(std::vector<uint64_t>& v, uint32_t i)
{
    v[i / 64] |= uint64_t(1) << (i % 64);
}

// An entry's home is taken from its tag, so that growing the table needs no keys.
void place(KeyTable& t, const KeyTable::Entry& e)
{
    size_t mask = t.slots.size() - 1;
    for (size_t i = e.tag & mask;; i = (i + 1) & mask)
        if (!t.slots[i].member) {
            t.slots[i] = e;
            return;
        }
}

void drop_table(KeyTable& t)
{
    table().ro_cache_total -= t.bytes;
    t = KeyTable{};
}

// Room for `more` entries, keeping the table at most half full; false past the caches' bound.
bool make_room(KeyTable& t, size_t more)
{
    size_t cap = t.slots.size();
    if ((t.count + more) * 2 <= cap)
        return true;
    size_t want = std::max<size_t>(cap, 1024);
    while ((t.count + more) * 2 > want)
        want *= 2;
    size_t bytes = want * sizeof(KeyTable::Entry) + (t.taken.size() + t.chain_way.size()) * 8;
    if (table().ro_cache_total - t.bytes + bytes > RO_CACHE_LIMIT)
        return false;
    std::vector<KeyTable::Entry> old(want);
    old.swap(t.slots);
    for (const KeyTable::Entry& e : old)
        if (e.member)
            place(t, e);
    table().ro_cache_total += bytes - t.bytes;
    t.bytes = bytes;
    return true;
}

} // namespace

namespace
{

// What a failed attempt of the table left in the error state is undone: the chain way that follows
// reports it afresh, or finds nothing wrong.
struct ErrorMark {
    size_t logged = table().log.size();
    unsigned code = table().error_code;
    int syserr = table().system_error;
    std::string damage = table().damage;
    void restore() const
    {
        FileSystems& f = table();
        f.log.resize(std::min(f.log.size(), logged));
        f.error_code = code;
        f.system_error = syserr;
        f.damage = damage;
    }
};

// Whether a record's key fields (each with its length, as keys are built) are `key`, read in place.
bool holds_key(const uint8_t* data, size_t len, uint32_t keymask, const std::string& key)
{
    const auto* k = reinterpret_cast<const uint8_t*>(key.data());
    size_t at = 0, off = 0;
    for (uint32_t mask = keymask; mask; mask >>= 1) {
        if (off + 2 > len)
            return false;
        size_t n = 2 + le16(data + off);
        if (off + n > len)
            return false;
        if (mask & 1) {
            if (at + n > key.size() || std::memcmp(data + off, k + at, n) != 0)
                return false;
            at += n;
        }
        off += n;
    }
    return at == key.size();
}

// Takes the chain of bucket b into the table; false (the bucket then goes the chain way) when the
// chain is damaged, files a key twice or the table is out of room.
bool take_bucket(Slot& s, uint32_t b)
{
    KeyTable& t = s.keys;
    ErrorMark mark;
    std::vector<KeyTable::Entry>& found = t.found;
    std::vector<uint64_t>& seen = t.seen;
    found.clear();
    seen.clear();
    Scan sc;
    uint32_t pos = uint32_t(HEADER_AREA) + b * s.hdr.blksize;
    bool short_end = false;
    int r = walk_chain(s, pos, 2, sc, [&](const uint8_t* d, uint16_t used, uint32_t) {
        uint32_t end = 0;
        int e = walk_key_entries(
            d, used,
            [&](uint32_t off, uint16_t k, int nref, uint32_t) {
                const uint8_t* key = d + off + 2;
                seen.push_back(key_hash(key, k, 0));
                // As a search does: the entry's first reference naming a member is that member's.
                uint32_t members = 0;
                for (int i = 0; i < nref; ++i) {
                    const uint8_t* ref = d + off + 3 + k + KEYREF_SIZE * uint32_t(i);
                    uint16_t member = le16(ref + 8);
                    if (member < 1 || member > MAX_MEMBERS || (members >> (member - 1)) & 1)
                        continue;
                    members |= 1u << (member - 1);
                    if (le16(ref + 6) & REF_ABSENT)
                        continue;
                    KeyTable::Entry e;
                    e.tag = uint32_t(key_hash(key, k, member) >> 32);
                    e.len = le16(ref);
                    e.pos = le32(ref + 2);
                    e.rid = le32(ref + 10);
                    e.member = uint8_t(member);
                    found.push_back(e);
                }
                return -1;
            },
            end);
        short_end |= e < 0 && end != used;
        return e;
    });
    std::sort(seen.begin(), seen.end());
    bool twice = std::adjacent_find(seen.begin(), seen.end()) != seen.end();
    if (r != 1 || twice || short_end || !make_room(t, found.size())) {
        mark.restore();
        set_bit(t.chain_way, b);
        return false;
    }
    for (const KeyTable::Entry& e : found)
        place(t, e);
    t.count += found.size();
    set_bit(t.taken, b);
    ++t.ntaken;
    return true;
}

} // namespace

void key_table_clear(Slot& s)
{
    drop_table(s.keys);
}

int key_table_read(Slot& s, Member& m, const std::string& key, uint16_t member, FSIOBUF& buf, uint32_t& rid)
{
    KeyTable& t = s.keys;
    if (s.mode != 'r' || member > MAX_MEMBERS)
        return -1;
    if (t.taken.empty()) {
        size_t words = (size_t(s.hdr.nbuckets) + 63) / 64;
        t.taken.assign(words, 0);
        t.chain_way.assign(words, 0);
        t.bytes = words * 16;
        table().ro_cache_total += t.bytes;
    }
    const auto* kp = reinterpret_cast<const uint8_t*>(key.data());
    if (t.ntaken < s.hdr.nbuckets) {
        uint32_t b = fs_hash_u(kp, key.size(), s.hdr.nbuckets);
        if (bit(t.chain_way, b) || (!bit(t.taken, b) && !take_bucket(s, b)))
            return -1;
    }
    if (t.slots.empty())
        return 0;
    uint32_t tag = uint32_t(key_hash(kp, key.size(), member) >> 32);
    size_t mask = t.slots.size() - 1;
    bool unsure = false;
    for (size_t i = tag & mask; t.slots[i].member; i = (i + 1) & mask) {
        const KeyTable::Entry& e = t.slots[i];
        if (e.tag != tag || e.member != member)
            continue;
        // The record holds its key: comparing it settles the hash's word.
        ErrorMark mark;
        if (read_slot(m, e.pos, e.len, buf) && holds_key(buf.data, buf.len, m.dir.keymask, key)) {
            rid = e.rid;
            return 1;
        }
        mark.restore();
        unsure = true;
    }
    return unsure ? -1 : 0;
}

int rid_search(Slot& s, uint32_t recno, uint16_t member, Loc& loc, Scan& sc)
{
    loc = Loc{};
    sc = Scan{};
    uint8_t in[4];
    put_le32(in, recno);
    uint32_t h = fs_hash_u(in, 4, s.hdr.nidxblks);
    uint32_t pos = uint32_t(HEADER_AREA) + uint32_t(s.hdr.nbuckets) * s.hdr.blksize + h * uint32_t(RID_BLOCK);
    return walk_chain(s, pos, 1, sc, [&](const uint8_t* d, uint16_t used, uint32_t blk) {
        uint32_t end = 0;
        int r = walk_rid_entries(
            d, used,
            [&](uint32_t off, uint32_t rn, int r, uint32_t esize) {
                if (rn != recno)
                    return -1;
                mark_entry(loc, d, blk, off, esize, off + 5, RIDREF_SIZE, r, member);
                return 1;
            },
            end);
        if (r < 0 && end != used && !sc.unreached)
            sc.unreached = blk;
        return r;
    });
}

Ref get_key_ref(Slot& s, const Loc& loc)
{
    Ref r;
    if (!loc.blk || loc.refoff < 0)
        return r;
    uint16_t len = 0;
    const uint8_t* d = read_block(s, loc.blk, 2, len);
    if (!d)
        return r;
    const uint8_t* p = d + loc.refoff;
    r.len = le16(p);
    r.pos = le32(p + 2);
    r.flags = le16(p + 6);
    r.member = le16(p + 8);
    r.rid = le32(p + 10);
    return r;
}

Ref get_rid_ref(Slot& s, const Loc& loc)
{
    Ref r;
    if (!loc.blk || loc.refoff < 0)
        return r;
    uint16_t len = 0;
    const uint8_t* d = read_block(s, loc.blk, 1, len);
    if (!d)
        return r;
    const uint8_t* p = d + loc.refoff;
    r.len = le16(p);
    r.pos = le32(p + 2);
    r.flags = le16(p + 6);
    r.member = le16(p + 8);
    return r;
}

int set_key_ref(Slot& s, const Loc& loc, const Ref& r)
{
    BlockBuf* b = getblock(s, loc.blk, 2);
    if (!b)
        return pass(MODULE, __LINE__);
    uint8_t* p = b->data + loc.refoff;
    put_le16(p, r.len);
    put_le32(p + 2, r.pos);
    put_le16(p + 6, r.flags);
    put_le16(p + 8, r.member);
    put_le32(p + 10, r.rid);
    b->changed = true;
    return 1;
}

int set_rid_ref(Slot& s, const Loc& loc, const Ref& r)
{
    BlockBuf* b = getblock(s, loc.blk, 1);
    if (!b)
        return pass(MODULE, __LINE__);
    uint8_t* p = b->data + loc.refoff;
    put_le16(p, r.len);
    put_le32(p + 2, r.pos);
    put_le16(p + 6, r.flags);
    put_le16(p + 8, r.member);
    b->changed = true;
    return 1;
}

static void remove_entry(BlockBuf& b, uint16_t off, uint16_t esize)
{
    uint16_t used = le16(b.data + 4);
    std::memmove(b.data + off, b.data + off + esize, size_t(used - off - esize));
    std::memset(b.data + used - esize, 0, esize);
    put_le16(b.data + 4, uint16_t(used - esize));
    b.changed = true;
}

static void append_entry(BlockBuf& b, const std::vector<uint8_t>& e, Loc& out)
{
    uint16_t used = le16(b.data + 4);
    std::memcpy(b.data + used, e.data(), e.size());
    put_le16(b.data + 4, uint16_t(used + e.size()));
    b.changed = true;
    out.blk = b.pos;
    out.off = used;
    out.esize = uint16_t(e.size());
}

// Puts an entry into a chain: the preferred block, else the roomiest one seen, else the first
// block further on with room, else a new overflow block at fileend. With `durable` the block that
// takes it is on disk when this returns: an entry that moves out of another block is there before
// it leaves that one.
static int place(Slot& s, int kind, const std::vector<uint8_t>& e, uint32_t pref, const Scan& sc,
                 bool durable, Loc& out)
{
    uint16_t blen = kind == 1 ? uint16_t(RID_BLOCK) : s.hdr.blksize;
    if (e.size() + BLOCK_HDR > blen)
        return fail(kind == 1 ? FSE_INTERNAL : FSE_KEYLEN, MODULE, __LINE__);
    auto room = [&](uint32_t pos, BlockBuf*& b) -> long {
        b = getblock(s, pos, kind);
        if (!b)
            return -1;
        return long(b->len) - le16(b->data + 4);
    };
    BlockBuf* b = nullptr;
    long free = room(pref, b);
    if (free < 0)
        return pass(MODULE, __LINE__);
    uint32_t target = 0;
    if (size_t(free) >= e.size()) {
        target = pref;
    } else if (sc.room_pos && sc.room_pos != pref) {
        free = room(sc.room_pos, b);
        if (free < 0)
            return pass(MODULE, __LINE__);
        if (size_t(free) >= e.size())
            target = sc.room_pos;
    }
    uint32_t last = pref;
    if (!target) {
        if (!getblock(s, last, kind))
            return pass(MODULE, __LINE__);
        uint32_t pos = le32((kind == 1 ? s.rb : s.kb).data);
        uint32_t steps = 0, limit = max_steps(s);
        while (pos) {
            free = room(pos, b);
            if (free < 0)
                return pass(MODULE, __LINE__);
            if (size_t(free) > e.size()) {
                target = pos;
                break;
            }
            last = pos;
            pos = le32(b->data);
            if (++steps > limit)
                return fail(FSE_INTERNAL, MODULE, __LINE__);
        }
    }
    if (target) {
        b = getblock(s, target, kind);
        if (!b)
            return pass(MODULE, __LINE__);
        append_entry(*b, e, out);
        // A copy that did not reach the disk is taken back, so that the entry stays where it was.
        if (durable && !writeback(s, *b)) {
            remove_entry(*b, out.off, out.esize);
            return pass(MODULE, __LINE__);
        }
        return 1;
    }
    // A new overflow block is on disk, entry and all, before anything points at it, and fileend
    // moves once it is linked: a write that fails here (a full disk) leaves the chain and fileend as
    // they were, and a writer that dies before the link leaves a block past the chains, which the
    // next writer gives back.
    uint32_t npos = s.hdr.fileend;
    if (uint64_t(npos) + blen > 0xFFFFFFFFu)
        return fail(FSE_INTERNAL, MODULE, __LINE__);
    uint8_t fresh[MAX_BLOCK] = {};
    put_le16(fresh + 4, uint16_t(BLOCK_HDR + e.size()));
    std::memcpy(fresh + BLOCK_HDR, e.data(), e.size());
    if (!write_bytes(s.fd, npos, fresh, blen)) {
        // What the failed write took of a full disk goes back; nothing lies past fileend. Another
        // writer of mode 'o' may be appending at the same place: its block is left alone.
        if (s.mode != 'o')
            (void)!::ftruncate(s.fd, off_t(npos));
        return pass(MODULE, __LINE__);
    }
    b = getblock(s, last, kind);
    if (!b)
        return pass(MODULE, __LINE__);
    put_le32(b->data, npos);
    b->changed = true;
    if (!writeback(s, *b)) {
        put_le32(b->data, 0);
        if (s.mode != 'o')
            (void)!::ftruncate(s.fd, off_t(npos));
        return pass(MODULE, __LINE__);
    }
    // Linked, the block is in use: should the header not take its end now, the next write of the
    // header (or the next writer, from the chains) does.
    s.hdr.fileend = npos + blen;
    write_header(s);
    out.blk = npos;
    out.off = uint16_t(BLOCK_HDR);
    out.esize = uint16_t(e.size());
    return 1;
}

// A new reference in an entry, for `member`: no slot and no record yet.
static void fill_new_ref(uint8_t* ref, size_t size, uint16_t member)
{
    std::memset(ref, 0, size);
    put_le16(ref + 6, REF_ABSENT);
    put_le16(ref + 8, member);
}

// A further member for the entry at `loc` (count byte at count_at, `limit` references at most): the
// entry grows by one reference where it is when its block has the room, else it moves whole. A
// moving entry is written in its new place before it leaves its old one: a writer that dies between
// leaves it twice in its chain (take_over keeps the grown one), never the other members' references
// lost. loc points at the new reference afterwards.
static int grow_entry(Slot& s, int kind, uint16_t member, const Scan& sc, size_t count_at, unsigned limit,
                      Loc& loc)
{
    const size_t refsize = kind == 1 ? RIDREF_SIZE : KEYREF_SIZE;
    BlockBuf* b = getblock(s, loc.blk, kind);
    if (!b)
        return pass(MODULE, __LINE__);
    uint8_t r = b->data[loc.off + count_at];
    if (r >= limit)
        return fail(FSE_INTERNAL, MODULE, __LINE__);
    std::vector<uint8_t> e(b->data + loc.off, b->data + loc.off + loc.esize);
    e[count_at] = uint8_t(r + 1);
    e.resize(e.size() + refsize);
    fill_new_ref(e.data() + e.size() - refsize, refsize, member);
    Loc out;
    if (size_t(b->len) - le16(b->data + 4) + loc.esize >= e.size()) {
        remove_entry(*b, loc.off, loc.esize);
        append_entry(*b, e, out);
    } else {
        if (!place(s, kind, e, loc.blk, sc, true, out))
            return pass(MODULE, __LINE__);
        b = getblock(s, loc.blk, kind);
        if (!b)
            return pass(MODULE, __LINE__);
        remove_entry(*b, loc.off, loc.esize);
    }
    loc = out;
    loc.refoff = int(out.off + out.esize - refsize);
    return 1;
}

// A new entry with one reference, for `member`, placed from what the search `sc` learnt.
static int new_entry(Slot& s, int kind, std::vector<uint8_t>& e, uint16_t member, const Scan& sc, Loc& loc)
{
    const size_t refsize = kind == 1 ? RIDREF_SIZE : KEYREF_SIZE;
    fill_new_ref(e.data() + e.size() - refsize, refsize, member);
    Loc out;
    if (!place(s, kind, e, sc.last, sc, false, out))
        return pass(MODULE, __LINE__);
    loc = out;
    loc.refoff = int(out.off + out.esize - refsize);
    return 1;
}

int key_ensure(Slot& s, const std::string& key, uint16_t member, Loc& loc)
{
    Scan sc;
    if (!key_search(s, key, member, loc, sc))
        return pass(MODULE, __LINE__);
    if (loc.blk && loc.refoff >= 0)
        return 1;
    if (loc.blk)
        return grow_entry(s, 2, member, sc, size_t(2) + key.size(), 127, loc);
    std::vector<uint8_t> e(2 + key.size() + 1 + KEYREF_SIZE);
    put_le16(e.data(), uint16_t(key.size()));
    std::memcpy(e.data() + 2, key.data(), key.size());
    e[2 + key.size()] = 1;
    return new_entry(s, 2, e, member, sc, loc);
}

int rid_ensure(Slot& s, uint32_t recno, uint16_t member, Loc& loc)
{
    Scan sc;
    if (!rid_search(s, recno, member, loc, sc))
        return pass(MODULE, __LINE__);
    if (loc.blk && loc.refoff >= 0)
        return 1;
    // 32 references would read as the end of the block.
    if (loc.blk)
        return grow_entry(s, 1, member, sc, 4, 31, loc);
    std::vector<uint8_t> e(5 + RIDREF_SIZE);
    put_le32(e.data(), recno);
    e[4] = 1;
    return new_entry(s, 1, e, member, sc, loc);
}

// Every chain of one kind: the bucket chains (kind 2) or the rid-index chains (kind 1).
template <class Visit> static int each_block(Slot& s, int kind, Visit visit)
{
    uint32_t n = kind == 2 ? s.hdr.nbuckets : s.hdr.nidxblks;
    uint32_t size = kind == 2 ? s.hdr.blksize : uint32_t(RID_BLOCK);
    uint32_t base = uint32_t(HEADER_AREA) + (kind == 2 ? 0 : uint32_t(s.hdr.nbuckets) * s.hdr.blksize);
    uint32_t limit = max_steps(s);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t pos = base + i * size, steps = 0;
        while (pos) {
            BlockBuf* b = getblock(s, pos, kind);
            if (!b)
                return pass(MODULE, __LINE__);
            if (!visit(*b))
                return fail(FSE_INTERNAL, MODULE, __LINE__);
            pos = le32(b->data);
            if (++steps > limit)
                return fail(FSE_INTERNAL, MODULE, __LINE__);
        }
    }
    return 1;
}

std::string unreached_text(const Slot& s, uint32_t blk)
{
    return s.path + ": the block at " + std::to_string(blk) + " holds entries that no search reaches";
}

// Every entry of one kind in the file, by the one walk of its kind: visit(b, off, refs_at, nrefs,
// number), where number is a rid entry's record number or a key entry's key length; false stops the
// walk as damaged (the visitor says where in table().damage). Entries behind a zeroed one are
// damage too: a scan of the whole file would leave them out without a word.
template <class Visit> static int each_entry(Slot& s, int kind, Visit visit)
{
    return each_block(s, kind, [&](BlockBuf& b) {
        uint16_t used = le16(b.data + 4);
        uint32_t end = 0;
        bool ok = true;
        auto one = [&](uint32_t off, uint32_t number, int nrefs, uint32_t) {
            if (visit(b, off, kind == 2 ? off + 3 + number : off + 5, nrefs, number))
                return -1;
            ok = false;
            return 1;
        };
        int r =
            kind == 2 ? walk_key_entries(b.data, used, one, end) : walk_rid_entries(b.data, used, one, end);
        if (r == 0 || !ok)
            return false;
        if (end != used) {
            table().damage = unreached_text(s, b.pos);
            return false;
        }
        return true;
    });
}

int forget_member_slots(Slot& s, uint16_t member)
{
    auto forget = [member](size_t refsize) {
        return [member, refsize](BlockBuf& b, uint32_t, uint32_t refs_at, int nrefs, uint32_t) {
            for (int i = 0; i < nrefs; ++i) {
                uint8_t* p = b.data + refs_at + refsize * uint32_t(i);
                if (le16(p + 8) != member)
                    continue;
                put_le16(p, 0);
                put_le32(p + 2, 0);
                put_le16(p + 6, REF_ABSENT);
                if (refsize == KEYREF_SIZE)
                    put_le32(p + 10, 0); // its id goes too: ids restart at 1
                b.changed = true;
            }
            return true;
        };
    };
    return each_entry(s, 2, forget(KEYREF_SIZE)) && each_entry(s, 1, forget(RIDREF_SIZE));
}

int member_recnos(Slot& s, uint16_t member, uint32_t below, std::vector<uint32_t>& out,
                  uint32_t* last_present)
{
    out.clear();
    if (last_present)
        *last_present = 0;
    int ok = each_entry(s, 1, [&](BlockBuf& b, uint32_t, uint32_t refs_at, int nrefs, uint32_t rn) {
        for (int i = 0; i < nrefs; ++i) {
            const uint8_t* ref = b.data + refs_at + RIDREF_SIZE * uint32_t(i);
            if (le16(ref + 8) == member && rn < below && rn <= 0xFFFFFFu) {
                out.push_back(rn);
                if (last_present && !(le16(ref + 6) & REF_ABSENT))
                    *last_present = std::max(*last_present, rn);
                break;
            }
        }
        return true;
    });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return ok;
}

} // namespace kfs

namespace kfs
{

namespace
{

struct RefAt {
    uint16_t len = 0;
    uint32_t pos = 0;
    uint16_t flags = 0;
};

uint64_t ref_key(uint16_t member, uint32_t recno)
{
    return uint64_t(member) << 32 | recno;
}

// What the takeover learns from every reference of the file, by member (1..n).
struct Census {
    std::vector<uint64_t> end;        // past the last slot any reference names
    std::vector<uint32_t> top, count; // the highest record number named; the records present
    std::unordered_map<uint64_t, RefAt> keyed, indexed; // by member and record number
    explicit Census(size_t n) : end(n + 1, 0), top(n + 1, 0), count(n + 1, 0) {}
    void note(uint16_t mb, uint32_t recno, uint16_t len, uint32_t pos)
    {
        if (len || pos)
            end[mb] = std::max(end[mb], uint64_t(pos) + len);
        if (recno)
            top[mb] = std::max(top[mb], recno);
    }
};

} // namespace

static const char* const TAKEOVER = "fsopen";

// The master's end: a block appended and linked before the header said so is kept, one appended and
// never linked (its writer died between the two) is given back.
static int settle_file_end(Slot& s)
{
    struct stat sb {
    };
    if (::fstat(s.fd, &sb) != 0 || uint64_t(sb.st_size) <= s.hdr.fileend ||
        uint64_t(sb.st_size) > 0xFFFFFFFFu)
        return 1;
    const uint32_t said = s.hdr.fileend;
    s.hdr.fileend = uint32_t(sb.st_size); // for the walk: a chain may lead past the old end
    uint32_t linked = said;
    auto reach = [&](BlockBuf& b) {
        linked = std::max(linked, b.pos + b.len);
        return true;
    };
    if (!each_block(s, 2, reach) || !each_block(s, 1, reach))
        return 0;
    s.hdr.fileend = linked;
    // Should the cut fail, the block stays unlinked and the next block appended takes its place.
    if (uint64_t(linked) < uint64_t(sb.st_size))
        (void)!::ftruncate(s.fd, off_t(linked));
    return 1;
}

// Whether every reference of one entry (refs bytes apart, `size` each) is one of another's.
static bool refs_within(const std::string& part, const std::string& whole, size_t refs_at, size_t size)
{
    for (size_t i = refs_at; i + size <= part.size(); i += size) {
        bool found = false;
        for (size_t j = refs_at; j + size <= whole.size() && !found; j += size)
            found = part.compare(i, size, whole, j, size) == 0;
        if (!found)
            return false;
    }
    return true;
}

// An entry that moves to another block to grow is written there before it leaves its old block: a
// writer that died between left it twice in its chain. The copy that holds every reference of the
// other (the grown one) stays, the other goes; twins that differ otherwise are left for the census
// to report.
static int drop_twin_entries(Slot& s, int kind)
{
    struct Kept {
        std::string bytes;
        uint32_t blk;
        uint16_t off;
    };
    std::unordered_map<std::string, Kept> kept;                          // by key, or by record number
    std::map<uint32_t, std::vector<std::pair<uint16_t, uint16_t>>> drop; // block: offset and size
    const size_t refsize = kind == 1 ? RIDREF_SIZE : KEYREF_SIZE;
    int ok = each_entry(s, kind, [&](BlockBuf& b, uint32_t off, uint32_t refs_at, int nrefs, uint32_t) {
        const char* at = reinterpret_cast<const char*>(b.data + off);
        size_t head = refs_at - off;
        Kept e{std::string(at, head + refsize * uint32_t(nrefs)), b.pos, uint16_t(off)};
        auto [it, first] = kept.try_emplace(std::string(at, kind == 1 ? 4 : head - 1), e);
        if (first)
            return true;
        Kept& old = it->second;
        if (refs_within(old.bytes, e.bytes, head, refsize) && e.bytes.size() > old.bytes.size()) {
            drop[old.blk].emplace_back(old.off, uint16_t(old.bytes.size()));
            old = std::move(e);
        } else if (refs_within(e.bytes, old.bytes, head, refsize)) {
            drop[e.blk].emplace_back(e.off, uint16_t(e.bytes.size()));
        }
        return true;
    });
    if (!ok)
        return 0;
    for (auto& [blk, entries] : drop) {
        BlockBuf* b = getblock(s, blk, kind);
        if (!b)
            return pass(MODULE, __LINE__);
        // From the block's end backwards, so that each offset still holds.
        std::sort(entries.rbegin(), entries.rend());
        for (const auto& [off, size] : entries)
            remove_entry(*b, off, size);
    }
    return 1;
}

// Every key and rid reference: where slots end, the highest record numbers, the records present.
static int take_census(Slot& s, Census& c)
{
    const size_t n = s.members.size();
    int ok = each_entry(s, 2, [&](BlockBuf& b, uint32_t, uint32_t refs_at, int nrefs, uint32_t) {
        uint32_t members = 0;
        for (int i = 0; i < nrefs; ++i) {
            const uint8_t* p = b.data + refs_at + KEYREF_SIZE * uint32_t(i);
            uint16_t mb = le16(p + 8);
            if (mb < 1 || mb > n || (members >> (mb - 1)) & 1)
                continue; // as every search does: the first reference naming a member is its own
            members |= 1u << (mb - 1);
            uint32_t rid = le32(p + 10);
            bool mine = rid_file(rid) == mb && rid_recno(rid);
            c.note(mb, mine ? rid_recno(rid) : 0, le16(p), le32(p + 2));
            if (le16(p + 6) & REF_ABSENT)
                continue;
            if (!mine ||
                !c.keyed.emplace(ref_key(mb, rid_recno(rid)), RefAt{le16(p), le32(p + 2), 0}).second) {
                table().damage = s.path + ": the key reference in the block at " + std::to_string(b.pos) +
                                 " names record id " + std::to_string(rid) +
                                 (mine ? ", which another key names too" : ", not one of its member");
                return false;
            }
            ++c.count[mb];
        }
        return true;
    });
    return ok && each_entry(s, 1, [&](BlockBuf& b, uint32_t, uint32_t refs_at, int nrefs, uint32_t rn) {
               for (int i = 0; i < nrefs; ++i) {
                   const uint8_t* p = b.data + refs_at + RIDREF_SIZE * uint32_t(i);
                   uint16_t mb = le16(p + 8), flags = le16(p + 6);
                   if (mb < 1 || mb > n)
                       continue;
                   bool present = !(flags & REF_ABSENT);
                   c.note(mb, present || le16(p) || le32(p + 2) ? rn : 0, le16(p), le32(p + 2));
                   if (present && (flags & REF_NOKEY))
                       ++c.count[mb];
                   c.indexed.emplace(ref_key(mb, rn), RefAt{le16(p), le32(p + 2), flags});
               }
               return true;
           });
}

// A member file must hold every slot a reference names, also those past its directory's end.
static int members_hold_their_slots(Slot& s, const Census& c)
{
    for (size_t k = 1; k <= s.members.size(); ++k) {
        Member& m = s.members[k - 1];
        struct stat msb {
        };
        if (c.end[k] > m.dir.dataend && (::fstat(m.fd, &msb) != 0 || uint64_t(msb.st_size) < c.end[k]))
            return damaged(m.path + ": " + std::to_string(msb.st_size) + " bytes, a reference reaches " +
                               std::to_string(c.end[k]),
                           TAKEOVER, __LINE__);
    }
    return 1;
}

// The rid index brought in line with the key references. A rid reference that no key reference
// backs is a step of a write or delete that went no further: undone (flags change in place, so the
// entries stay where they are). A key reference whose rid reference was not yet written: the write
// is finished.
static int settle_rid_refs(Slot& s, const Census& c)
{
    std::vector<std::pair<uint16_t, uint32_t>> stale, missing;
    for (const auto& [id, at] : c.indexed) {
        if (at.flags & (REF_ABSENT | REF_NOKEY))
            continue;
        auto k = c.keyed.find(id);
        if (k == c.keyed.end() || k->second.pos != at.pos || k->second.len != at.len)
            stale.emplace_back(uint16_t(id >> 32), uint32_t(id));
    }
    for (const auto& [id, at] : c.keyed) {
        auto r = c.indexed.find(id);
        if (r == c.indexed.end() || (r->second.flags & (REF_ABSENT | REF_NOKEY)) || r->second.pos != at.pos ||
            r->second.len != at.len)
            missing.emplace_back(uint16_t(id >> 32), uint32_t(id));
    }
    for (const auto& [mb, recno] : stale) {
        Loc loc;
        Scan sc;
        if (!rid_search(s, recno, mb, loc, sc))
            return pass(TAKEOVER, __LINE__);
        Ref r = get_rid_ref(s, loc);
        r.flags |= REF_ABSENT;
        if (loc.blk && loc.refoff >= 0 && !set_rid_ref(s, loc, r))
            return pass(TAKEOVER, __LINE__);
    }
    for (const auto& [mb, recno] : missing) {
        const RefAt& at = c.keyed.at(ref_key(mb, recno));
        Loc loc;
        if (!rid_ensure(s, recno, mb, loc))
            return pass(TAKEOVER, __LINE__);
        Ref r;
        r.len = at.len;
        r.pos = at.pos;
        r.flags = 0;
        r.member = mb;
        if (!set_rid_ref(s, loc, r))
            return pass(TAKEOVER, __LINE__);
    }
    return 1;
}

// The slot end, the next record number and the counts moved past everything a reference names.
static void set_directory(Slot& s, const Census& c)
{
    s.hdr.nrecs = 0;
    for (size_t k = 1; k <= s.members.size(); ++k) {
        FsDirEnt& d = s.members[k - 1].dir;
        d.dataend = uint32_t(std::max<uint64_t>(d.dataend, c.end[k]));
        if (c.top[k] >= d.nextrec)
            d.nextrec = c.top[k] + 1;
        d.nrecs = c.count[k];
        s.hdr.nrecs += c.count[k];
    }
}

// A writer that died part way through a write leaves its steps on disk in the order it made them:
// the record's bytes, then its key block, its rid block, the directory entry and the header; an
// entry that moved to grow is in its new block before it leaves its old one, a new block is whole
// before it is linked and linked before the header counts it. The key references are the record of
// what was written: the rid index is brought in line with them, and the slot end, the next record
// number and the counts are moved past everything any reference names, so that nothing a reader
// already saw is written over and no id is handed out twice.
int take_over(Slot& s)
{
    Census c(s.members.size());
    if (!settle_file_end(s) || !drop_twin_entries(s, 2) || !drop_twin_entries(s, 1) || !take_census(s, c)) {
        if (table().damage.empty())
            table().damage = s.path + ": a chain of its blocks cannot be read";
        return fail(FSE_INTERNAL, TAKEOVER, __LINE__);
    }
    if (!members_hold_their_slots(s, c) || !settle_rid_refs(s, c))
        return pass(TAKEOVER, __LINE__);
    set_directory(s, c);
    if (!write_all(s))
        return pass(TAKEOVER, __LINE__);
    return 1;
}

} // namespace kfs
