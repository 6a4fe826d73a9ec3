// Dictionary interface: typed records, levels, the key and rid caches.
#include "engine/store/dict.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>
#include <sys/mman.h>

#include "engine/store/dict_location.h"

const char* const dict_member_names[DICT_MEMBERS + 1] = {"",         "symbol",   "cor_star", "cor_trid",
                                                         "tec_star", "tec_trid", "usr_star", "usr_trid"};

namespace
{

constexpr size_t MAX_KEY = 512;    // keys this long or longer are refused
constexpr size_t CACHED_KEY = 256; // keys this long or longer bypass the caches

// Keyed reads of a dictionary opened read-only, kept for the whole run: the stored record of a
// member and key, or a plain miss (rid 0). Only the file system's answer is kept; descriptors
// and what the grammar decodes still live one sentence. Any write, open or close in this
// process drops them all (fs_change_count).
// One kept answer: the entry, then its member's key fields, then the record (none for a miss),
// laid end to end in pages that never move, so the store grows without copying what it holds.
// An open-addressed table of entry pointers finds them.
// Member 0 holds whole level-0 answers; `missed` says a member on the way had no such key.
struct KeptRead {
    uint64_t hash;
    uint16_t member;
    uint16_t keylen;
    uint16_t len;
    bool missed;
    uint32_t rid;
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};
// Memory for the kept reads in large blocks that the kernel may back with huge pages: the store
// is written once and then read at random, and mapping it 4 KiB at a time costs more than the reads.
struct KeptBlock {
    void operator()(void* p) const { std::free(p); }
};
using KeptMem = std::unique_ptr<uint8_t[], KeptBlock>;
constexpr size_t HUGE_PAGE = size_t(2) << 20;
KeptMem kept_alloc(size_t bytes)
{
    bytes = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    auto* p = static_cast<uint8_t*>(std::aligned_alloc(HUGE_PAGE, bytes));
    if (!p)
        throw std::bad_alloc();
    ::madvise(p, bytes, MADV_HUGEPAGE); // a hint only
    return KeptMem(p);
}
// A slot keeps its entry's hash beside the pointer, so that a probe reads the entry only when the
// hashes agree.
struct KeptSlot {
    uint64_t hash;
    KeptRead* read; // null: empty
};
constexpr size_t KEPT_LIMIT = size_t(32) << 20; // past it, new reads are simply not kept
constexpr size_t KEPT_KEY = 600;                // longer key fields are not kept
constexpr size_t KEPT_PAGE = HUGE_PAGE;

constexpr uint64_t HASH_M = 0x9E3779B97F4A7C15ull;

// n bytes hashed eight at a time onto `seed`; the last few are gathered one by one (a copy of a
// length known only now costs a call).
uint64_t hash_bytes(uint64_t h, const uint8_t* p, size_t n)
{
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * HASH_M;
        h ^= h >> 29;
    }
    uint64_t w = 0;
    for (size_t i = 0; i < n; ++i)
        w |= uint64_t(p[i]) << (8 * i);
    h = (h ^ w ^ (uint64_t(n) << 56)) * HASH_M;
    return h ^ (h >> 32);
}

uint64_t kept_hash(uint16_t member, const uint8_t* p, size_t n)
{
    return hash_bytes((member + 1) * HASH_M, p, n);
}
void kept_slot(KeptSlot* slots, size_t size, KeptRead* r)
{
    size_t mask = size - 1;
    size_t i = size_t(r->hash) & mask;
    while (slots[i].read)
        i = (i + 1) & mask;
    slots[i] = {r->hash, r};
}

const char* const ERRTEXT[] = {
    "invalid error number",
    "No data to write",
    "Invalid type for writing",
    "ID cannot be '0' when reading by ID",
    "Invalid type for reading by type & key",
    "Invalid key for reading by type & key",
    "Record was not written with given type ",
    "Record was read by other than given type ",
    "Insufficient memory available",
    "No file name to create",
    "Invalid key length from dictionary",
    "Invalid type",
    "Error rewriting entry to hash",
    "Error from dhashkey",
    "invalid function number",
};
const char* const FUNCNAME[] = {
    "invalid function number",
    "DWRITE()",
    "DREADID()",
    "DREADKEY()",
    "MALLOC OR REALLOC IN DDBI",
    "CREADICT()",
    "DPUTDAT()",
    "HREADID",
    "HREADKEY",
    "DFINDID",
    "HFINDID",
    "DFINDKEY",
    "HFINDKEY",
    "DHASHID",
};

// Letter classes of a record type, one table lookup each: bit 0 a language letter, bit 1 a kind
// letter; bits 2-3 the kind's class (0 'U', 1 "RSXBFDH0", 2 'W', 3 any other kind).
struct TypeTable {
    uint8_t v[256] = {};
    constexpr TypeTable()
    {
        for (const char* p = "0abcdefghijklmnopqrstuvwxyz"; *p; ++p)
            v[uint8_t(*p)] |= 1;
        for (const char* p = "IRSWXUBFDZH0abcdefghijklmnopqrstuvwxyz"; *p; ++p)
            v[uint8_t(*p)] |= 2 | (3 << 2);
        v[uint8_t('U')] = uint8_t((v[uint8_t('U')] & 3) | (0 << 2));
        for (const char* p = "RSXBFDH0"; *p; ++p)
            v[uint8_t(*p)] = uint8_t((v[uint8_t(*p)] & 3) | (1 << 2));
        v[uint8_t('W')] = uint8_t((v[uint8_t('W')] & 3) | (2 << 2));
    }
};
constexpr TypeTable TYPE_TABLE;

bool is_lang(char c)
{
    return TYPE_TABLE.v[uint8_t(c)] & 1;
}
bool is_kind(char c)
{
    return TYPE_TABLE.v[uint8_t(c)] & 2;
}
int kind_class(char kind)
{
    return (TYPE_TABLE.v[uint8_t(kind)] >> 2) & 3;
}

// Buckets of the key and rid caches: a power of two that doubles as the caches fill.
constexpr size_t FIRST_BUCKETS = 1024;
// A read-only dictionary's caches hold their descriptors from one sentence to the next up to this
// many descriptors or bytes; past either, the next sentence starts empty.
constexpr size_t HELD_LIMIT = size_t(1) << 16;
constexpr size_t HELD_BYTES = size_t(32) << 20;

size_t key_hash(dictyp t, const char* key, size_t n)
{
    return size_t(kept_hash(t, reinterpret_cast<const uint8_t*>(key), n));
}

size_t rid_hash(uint32_t rid)
{
    return size_t((rid * 0x9E3779B97F4A7C15ull) >> 29);
}

} // namespace

// Everything one open dictionary holds: its file system, the caches, the kept reads, the record
// buffer and its error state.
struct Dictionary::Impl {
    int fs_ = 0;
    int cache_ = 0;
    std::vector<DICTREC*> keyc_, ridc_; // bucket heads, a power of two each
    // Descriptors handed out by cached calls that could not be cached (long keys): released with the
    // caches so that callers of the cached calls never own what they get.
    std::vector<DICTREC*> loose_;
    // Every descriptor the caches hold, once each, and the buckets that have been non-empty since the
    // last clear: clearing then touches only what was used.
    std::vector<DICTREC*> owned_;
    std::vector<uint32_t> used_keyb_, used_ridb_;
    // Read-only: the caches hold their descriptors across sentences (held_), until the files change
    // (held_stamp_ against fs_change_count). Descriptors dropped in mid-sentence wait in retired_
    // for the sentence's end, since callers may still hold them; those handed out in the sentence
    // (marked `sentence`) lose their decoded forms with the sentence's arena.
    bool held_ = false;
    bool look_again_ = false; // a sentence has ended since the files were last looked at
    uint64_t held_stamp_ = 0;
    size_t held_bytes_ = 0;
    std::vector<DICTREC*> retired_;
    std::vector<DICTREC*> sentence_;
    // Held too: what HREADKEY answered for (type, level, key), the descriptor or a plain miss
    // (null; most words a vocabulary search reads are in no dictionary), so that a repeated read
    // costs one probe. The key's bytes are in answer_pool_, found through an open-addressed table
    // of (hash, offset + 1, type, level, length, answer): a probe reads the caller's key in place.
    struct Answer {
        uint64_t hash;
        uint32_t at;
        dictyp type;
        int16_t level;
        uint16_t n;
        DICTREC* rec;
    };
    std::vector<Answer> answers_;
    std::string answer_pool_;
    size_t answer_count_ = 0;
    std::vector<KeptMem> kept_pages_;
    uint8_t* kept_free_ = nullptr;
    size_t kept_room_ = 0;
    size_t kept_bytes_ = 0; // pages and table together
    size_t kept_count_ = 0;
    KeptMem kept_table_;
    KeptSlot* kept_slots_ = nullptr; // kept_size_ long, a power of two
    size_t kept_size_ = 0;
    bool keep_ = false;
    uint64_t kept_stamp_ = 0;
    DictDamageFn on_damage_ = nullptr;
    bool report_ = true;         // dinit prints why a dictionary did not open
    std::string dict_shown_;     // the dictionary as dinit was given it
    uint16_t function_code_ = 0; // of the last interface error
    FSIOBUF buf_;                // the record buffer, set up by dinit
    // A cache: what the layers above keep decoded of its entries, dropped by dclose.
    std::unique_ptr<DictionaryCache> entry_cache_;
    std::unique_ptr<DictionaryCache> generation_cache_;

    // The entry for (member, key fields), or null.
    const KeptRead* kept_find(uint16_t member, const uint8_t* key, uint16_t n, uint64_t h)
    {
        if (!kept_size_)
            return nullptr;
        size_t mask = kept_size_ - 1;
        for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
            const KeptSlot& s = kept_slots_[i];
            if (!s.read)
                return nullptr;
            const KeptRead* r = s.read;
            if (s.hash == h && r->member == member && r->keylen == n && std::memcmp(r->bytes(), key, n) == 0)
                return r;
        }
    }

    void kept_add(uint16_t member, const uint8_t* key, uint16_t n, uint64_t h, uint32_t rid,
                  const uint8_t* rec, uint16_t len, bool missed = false)
    {
        size_t data = rid ? len : 0;
        size_t need = (sizeof(KeptRead) + n + data + 7) & ~size_t(7);
        if ((kept_count_ + 1) * 2 > kept_size_) {
            size_t size = kept_size_ ? kept_size_ * 2 : size_t(1) << 15;
            if (kept_bytes_ + size * sizeof(KeptSlot) > KEPT_LIMIT)
                return;
            KeptMem bigger = kept_alloc(size * sizeof(KeptSlot));
            auto* slots = reinterpret_cast<KeptSlot*>(bigger.get());
            std::fill(slots, slots + size, KeptSlot{0, nullptr});
            for (size_t i = 0; i < kept_size_; ++i)
                if (kept_slots_[i].read)
                    kept_slot(slots, size, kept_slots_[i].read);
            kept_bytes_ += (size - kept_size_) * sizeof(KeptSlot);
            kept_table_ = std::move(bigger);
            kept_slots_ = slots;
            kept_size_ = size;
        }
        if (need > kept_room_) {
            size_t page = std::max(KEPT_PAGE, need);
            if (kept_bytes_ + page > KEPT_LIMIT)
                return;
            kept_pages_.push_back(kept_alloc(page));
            kept_free_ = kept_pages_.back().get();
            kept_room_ = page;
            kept_bytes_ += page;
        }
        auto* r = new (kept_free_) KeptRead{h, member, n, uint16_t(data), missed, rid};
        uint8_t* p = kept_free_ + sizeof(KeptRead);
        std::memcpy(p, key, n);
        if (data)
            std::memcpy(p + n, rec, data);
        kept_free_ += need;
        kept_room_ -= need;
        ++kept_count_;
        kept_slot(kept_slots_, kept_size_, r);
    }

    void kept_forget()
    {
        kept_pages_.clear();
        kept_free_ = nullptr;
        kept_room_ = 0;
        kept_table_.reset();
        kept_slots_ = nullptr;
        kept_size_ = 0;
        kept_bytes_ = 0;
        kept_count_ = 0;
        kept_stamp_ = fs_change_count();
    }

    std::nullptr_t derr(unsigned code, uint16_t fn)
    {
        fs_set_error_code(code);
        function_code_ = fn;
        return nullptr;
    }

    std::nullptr_t alloc_error()
    {
        derr(DE_NOMEM, DF_ALLOC);
        dict_error_print();
        return nullptr;
    }
    // Appends d at the end of bucket h's chain through the link `next`; a bucket used for the first
    // time is noted so that clearing visits only used buckets.
    template <DICTREC* DICTREC::*next>
    static void append_to_chain(std::vector<DICTREC*>& heads, std::vector<uint32_t>& used, size_t h,
                                DICTREC* d)
    {
        h &= heads.size() - 1;
        d->*next = nullptr;
        if (!heads[h])
            used.push_back(uint32_t(h));
        DICTREC** p = &heads[h];
        while (*p)
            p = &((*p)->*next);
        *p = d;
    }

    void append_key(DICTREC* d)
    {
        append_to_chain<&DICTREC::key_next>(keyc_, used_keyb_, key_hash(d->type, d->key, std::strlen(d->key)),
                                            d);
    }

    void append_rid(DICTREC* d)
    {
        append_to_chain<&DICTREC::rid_next>(ridc_, used_ridb_, rid_hash(d->rid), d);
    }

    void empty_buckets()
    {
        for (uint32_t h : used_ridb_)
            ridc_[h] = nullptr;
        for (uint32_t h : used_keyb_)
            keyc_[h] = nullptr;
        used_ridb_.clear();
        used_keyb_.clear();
    }

    // A new descriptor joins the caches; the buckets double once they hold as many as there are
    // buckets. Chains are rebuilt in their order, so descriptors of one key keep theirs.
    void hold(DICTREC* d)
    {
        owned_.push_back(d);
        held_bytes_ += sizeof(DICTREC) + d->len + (d->key ? std::strlen(d->key) : 0);
        if (owned_.size() > keyc_.size()) {
            std::vector<DICTREC*> keys, rids;
            for (uint32_t h : used_keyb_)
                for (DICTREC* c = keyc_[h]; c; c = c->key_next)
                    keys.push_back(c);
            for (uint32_t h : used_ridb_)
                for (DICTREC* c = ridc_[h]; c; c = c->rid_next)
                    rids.push_back(c);
            empty_buckets();
            keyc_.assign(keyc_.size() * 2, nullptr);
            ridc_.assign(ridc_.size() * 2, nullptr);
            for (DICTREC* c : keys)
                append_key(c);
            for (DICTREC* c : rids)
                append_rid(c);
        }
    }

    // Handed out by a cached call: its decoded form lives as long as the sentence.
    DICTREC* handed(DICTREC* d)
    {
        if (!d->sentence) {
            d->sentence = 1;
            sentence_.push_back(d);
        }
        return d;
    }

    // The held descriptors leave the caches at once (the dictionary changed) and are released when
    // the sentence ends.
    void retire()
    {
        empty_buckets();
        retired_.insert(retired_.end(), owned_.begin(), owned_.end());
        owned_.clear();
        held_bytes_ = 0;
        answers_.clear();
        answer_pool_.clear();
        answer_count_ = 0;
        held_stamp_ = fs_change_count();
    }

    static uint64_t answer_hash(dictyp t, int16_t level, const char* key, size_t n)
    {
        return hash_bytes((uint64_t(n) << 32 | uint64_t(t) << 16 | uint16_t(level)) * HASH_M,
                          reinterpret_cast<const uint8_t*>(key), n);
    }

    const Answer* answer_find(dictyp t, int16_t level, const char* key, size_t n, uint64_t h) const
    {
        if (answers_.empty())
            return nullptr;
        size_t mask = answers_.size() - 1;
        for (size_t i = size_t(h) & mask; answers_[i].at; i = (i + 1) & mask) {
            const Answer& a = answers_[i];
            if (a.hash == h && a.type == t && a.level == level && a.n == n &&
                std::memcmp(answer_pool_.data() + a.at - 1, key, n) == 0)
                return &a;
        }
        return nullptr;
    }

    void answer_add(dictyp t, int16_t level, const char* key, size_t n, uint64_t h, DICTREC* rec)
    {
        if (answer_count_ >= HELD_LIMIT * 2 || answer_pool_.size() + n > HELD_BYTES / 2)
            return;
        if ((answer_count_ + 1) * 2 > answers_.size()) {
            std::vector<Answer> bigger(answers_.empty() ? 4096 : answers_.size() * 2, Answer{});
            size_t mask = bigger.size() - 1;
            for (const Answer& a : answers_) {
                if (!a.at)
                    continue;
                size_t i = size_t(a.hash) & mask;
                while (bigger[i].at)
                    i = (i + 1) & mask;
                bigger[i] = a;
            }
            answers_.swap(bigger);
        }
        size_t mask = answers_.size() - 1;
        size_t i = size_t(h) & mask;
        while (answers_[i].at)
            i = (i + 1) & mask;
        answers_[i] = {h, uint32_t(answer_pool_.size() + 1), t, level, uint16_t(n), rec};
        answer_pool_.append(key, n);
        ++answer_count_;
    }

    // The first read of a sentence looks again for other processes' writes: one made after the
    // last sentence ended, while its reader waited for the next sentence, is read from that sentence on.
    void look_again()
    {
        if (!look_again_)
            return;
        look_again_ = false;
        fs_reread_if_changed();
    }

    // Called by every cached read: what the caches hold stays only while the files are unchanged.
    void check_held()
    {
        look_again();
        if (held_ && held_stamp_ != fs_change_count())
            retire();
    }

    void unlink_key(DICTREC* d)
    {
        for (auto& head : keyc_)
            for (DICTREC** p = &head; *p; p = &(*p)->key_next)
                if (*p == d) {
                    *p = d->key_next;
                    d->key_next = nullptr;
                    return;
                }
    }

    DICTREC* rid_lookup(uint32_t rid)
    {
        for (DICTREC* d = ridc_[rid_hash(rid) & (ridc_.size() - 1)]; d; d = d->rid_next)
            if (d->rid == rid)
                return d;
        return nullptr;
    }

    // First cached descriptor of (type, key) at `level`; at level 0 only one that a level-0 read
    // produced (or one from the member a level-0 read tries first) counts, so a record cached from a
    // Core read does not hide a User record.
    DICTREC* key_lookup(dictyp t, const char* key, int16_t level)
    {
        size_t n = std::strlen(key);
        for (DICTREC* d = keyc_[key_hash(t, key, n) & (keyc_.size() - 1)]; d; d = d->key_next) {
            if (!d->key || d->type != t || std::strcmp(d->key, key) != 0)
                continue;
            if (level == 0) {
                if (d->thread_read || rid_file(d->rid) == dtype_file(t, LEVEL_USER))
                    return d;
            } else if (rid_file(d->rid) == dtype_file(t, level)) {
                return d;
            }
        }
        return nullptr;
    }

    // fsread by key (the key fields are in `b`) through the kept reads: the same result, record
    // bytes, fs_error_code() and error log as reading the file system.

    // A read that failed for another reason than a missing record met a damaged dictionary.
    void note_failed_read()
    {
        unsigned c = fs_error_code();
        bool damage = c == FSE_INTERNAL || c == FSE_READ || c == FSE_EOF || c == FSE_SEEK ||
                      c == FSE_BADKEY || c == DE_TYPE || c == DE_KEYLEN;
        if (damage && on_damage_)
            on_damage_(dict_shown_.c_str(), *fs_damage() ? fs_damage() : "a record cannot be read");
    }

    uint32_t keyed_read(uint16_t member, FSIOBUF& b)
    {
        if (!keep_ || b.len > KEPT_KEY)
            return fsread(member, b, 0);
        if (kept_stamp_ != fs_change_count())
            kept_forget();
        uint16_t n = b.len;
        uint64_t h = kept_hash(member, b.data, n);
        if (const KeptRead* r = kept_find(member, b.data, n, h)) {
            if (!r->rid) {
                fs_set_error_code(FSE_NOTFOUND);
                return 0;
            }
            if (!fsiobuf_reserve(b, r->len))
                return fsread(member, b, 0);
            if (r->len)
                std::memcpy(b.data, r->bytes() + n, r->len);
            b.len = r->len;
            return r->rid;
        }
        uint8_t key[KEPT_KEY];
        std::memcpy(key, b.data, n);
        size_t logged = fs_errlog_size();
        uint32_t rid = fsread(member, b, 0);
        bool plain = rid ? true : fs_error_code() == FSE_NOTFOUND && fs_errlog_size() == logged;
        if (plain && kept_stamp_ == fs_change_count()) {
            try {
                kept_add(member, key, n, h, rid, b.data, b.len);
            } catch (...) {
                kept_forget(); // nothing kept is better than a failed read
            }
        }
        return rid;
    }

    // The level-0 read: User, Tech and Core in turn until one holds the key (the symbol member serves
    // all three). Kept whole when the dictionary is read-only: one look-up answers with the same
    // record, buffer and error code as the members would. False when the key fields cannot be built.
    bool read_levels(FSIOBUF& b, dictyp t, const char* key, size_t n, uint32_t& rid)
    {
        rid = 0;
        if (!lodTK(b, t, key, n))
            return false;
        bool keep = keep_ && b.len <= KEPT_KEY;
        uint8_t fields[KEPT_KEY];
        uint16_t flen = b.len;
        uint64_t h = 0;
        if (keep) {
            if (kept_stamp_ != fs_change_count())
                kept_forget();
            h = kept_hash(0, b.data, flen);
            if (const KeptRead* r = kept_find(0, b.data, flen, h)) {
                if (r->rid && !fsiobuf_reserve(b, r->len)) {
                    keep = false;
                } else {
                    if (r->missed)
                        fs_set_error_code(FSE_NOTFOUND);
                    if (r->rid) {
                        if (r->len)
                            std::memcpy(b.data, r->bytes() + flen, r->len);
                        b.len = r->len;
                    }
                    rid = r->rid;
                    return true;
                }
            }
            if (keep)
                std::memcpy(fields, b.data, flen);
        }
        size_t logged = fs_errlog_size();
        bool missed = false, plain = true;
        for (int16_t lv = LEVEL_USER; lv <= LEVEL_CORE; ++lv) {
            uint16_t member = dtype_file(t, lv);
            if (!lodTK(b, t, key, n))
                return false;
            // Straight to the file system: the whole answer is kept below under level 0, and keeping
            // each member's answer too would store up to four entries per word the dictionary lacks.
            rid = keep ? fsread(member, b, 0) : keyed_read(member, b);
            if (!rid) {
                note_failed_read();
                missed = true;
                if (fs_error_code() != FSE_NOTFOUND)
                    plain = false;
            }
            if (rid || member == 1)
                break;
        }
        if (keep && plain && fs_errlog_size() == logged && kept_stamp_ == fs_change_count()) {
            try {
                kept_add(0, fields, flen, h, rid, b.data, b.len, missed);
            } catch (...) {
                kept_forget();
            }
        }
        return true;
    }

    // Builds {2, type, n, key} in the record buffer (the key fields of a stored record).
    bool lodTK(FSIOBUF& b, dictyp t, const char* key, size_t n)
    {
        if (n + 6 > b.cap && !fsiobuf_reserve(b, n + 16)) {
            std::printf("%s> allocation failure %d\n", "lodTK", 1);
            derr(DE_NOMEM, DF_ALLOC);
            return false;
        }
        put_le16(b.data, 2);
        put_le16(b.data + 2, t);
        put_le16(b.data + 4, uint16_t(n));
        std::memcpy(b.data + 6, key, n);
        b.len = uint16_t(n + 6);
        return true;
    }

    // Fills a descriptor from the stored record in the buffer, checking every length against it.
    bool DPUTDAT(DICTREC* d, const FSIOBUF& b)
    {
        if (b.len < 6 || le16(b.data) != 2)
            return derr(DE_TYPE, DF_DPUTDAT), false;
        d->type = le16(b.data + 2);
        int16_t n = int16_t(le16(b.data + 4));
        if (n < 0 || size_t(n) + 14 > b.len)
            return derr(DE_KEYLEN, DF_DPUTDAT), false;
        uint16_t m = le16(b.data + 12 + n);
        if (size_t(n) + 14 + m > b.len)
            return derr(DE_KEYLEN, DF_DPUTDAT), false;
        d->key = static_cast<char*>(std::malloc(size_t(n) + 1));
        if (!d->key)
            return alloc_error(), false;
        std::memcpy(d->key, b.data + 6, size_t(n));
        d->key[n] = 0;
        d->value = le32(b.data + 8 + n);
        d->len = m;
        d->data = nullptr;
        if (m) {
            d->data = static_cast<uint8_t*>(std::malloc(size_t(m) + 1));
            if (!d->data)
                return alloc_error(), false;
            std::memcpy(d->data, b.data + 14 + n, m);
            d->data[m] = 0;
        }
        return true;
    }

    DICTREC* new_desc()
    {
        auto* d = static_cast<DICTREC*>(std::calloc(1, sizeof(DICTREC)));
        if (!d)
            return alloc_error();
        return d;
    }

    // The record buffer, with the dictionary's file system made current.
    FSIOBUF* iobuf()
    {
        if (!buf_.data || !fs_ || !fs_select(fs_)) {
            fs_set_error_code(FSE_FSNOTOPEN);
            return nullptr;
        }
        return &buf_;
    }

    // Signed 16-bit key length, as the stored format counts it.
    int key_length(const char* key)
    {
        size_t n = std::strlen(key);
        return n > 0x7FFF ? -1 : int(n);
    }

    bool dict_encode_record(dictyp type, const char* key, uint16_t n, uint32_t value, const uint8_t* data,
                            uint16_t m, FSIOBUF& b)
    {
        size_t total = size_t(n) + m + 14;
        if (total > 0xFFFF || n > 0x7FFF) {
            fs_set_error_code(FSE_DATALEN);
            return false;
        }
        if (!fsiobuf_reserve(b, total))
            return derr(DE_NOMEM, DF_ALLOC), false;
        put_le16(b.data, 2);
        put_le16(b.data + 2, type);
        put_le16(b.data + 4, n);
        if (n)
            std::memcpy(b.data + 6, key, n);
        put_le16(b.data + 6 + n, 4);
        put_le32(b.data + 8 + n, value);
        put_le16(b.data + 12 + n, m);
        if (m)
            std::memcpy(b.data + 14 + n, data, m);
        b.len = uint16_t(total);
        return true;
    }

    int dinit(char* name, const char* mode, int cache)
    {
        held_ = false;
        dcache_clear();
        keyc_.clear();
        ridc_.clear();
        fs_ = 0;
        keep_ = false;
        cache_ = cache ? 1 : 0;
        std::string shown = name ? name : "";
        dict_shown_ = shown;
        fsiobuf_free(buf_);
        if (!fsiobuf_reserve(buf_, 512)) {
            std::printf("%s> allocation failure %d\n", "Queopen", 3);
            cache_ = 0;
            return 0;
        }
        int fs = Queopen(name, mode, report_);
        if (!fs) {
            fsiobuf_free(buf_);
            cache_ = 0;
            if (!report_)
                return 0; // the error state stays for the caller's own words (dict_open_problem)
            if (*fs_damage()) {
                // The program's own words for damage (it stops there), not a failure to open that
                // its report could no longer explain once the log is cleared.
                if (on_damage_)
                    on_damage_(shown.c_str(), fs_damage());
                std::fflush(stdout);
                std::fprintf(stderr, "dinit> dictionary '%s' is damaged: %s\n", shown.c_str(), fs_damage());
                fs_errlog_print(2);
                cache_ = 0;
                return 0;
            }
            dict_error_print();
            std::fflush(stdout);
            std::fprintf(stderr, "dinit> error opening file system '%s'\n", shown.c_str());
            cache_ = 0;
            return 0;
        }
        fs_ = fs;
        // Random bytes in a member would otherwise read as words the dictionary lacks: every sentence
        // would come out empty and the run would look like a success. One read per member finds it.
        if (auto st = fs_status()) {
            for (size_t k = 0; k < st->dir.size(); ++k) {
                if (st->dir[k].nrecs == 0)
                    continue;
                DictDamageFn handler = on_damage_;
                on_damage_ = nullptr; // reported below with the member's name
                DICTREC* d = DREADID(uint32_t(k + 1) << 24 | 1);
                on_damage_ = handler;
                if (d) {
                    dict_free(d);
                    continue;
                }
                if (fs_error_code() == FSE_NOTFOUND)
                    continue;
                if (report_) {
                    std::fflush(stdout);
                    std::fprintf(stderr,
                                 "dinit> dictionary '%s' is damaged: member %.*s cannot be read%s%s\n",
                                 shown.c_str(), int(sizeof st->dir[k].name), st->dir[k].name,
                                 *fs_damage() ? ": " : "", fs_damage());
                    fs_errlog_print(2);
                }
                Queclose(fs, false);
                fsiobuf_free(buf_);
                fs_ = 0;
                cache_ = 0;
                return 0;
            }
        }
        keep_ = fs_read_only(fs);
        kept_forget();
        if (cache_) {
            keyc_.assign(FIRST_BUCKETS, nullptr);
            ridc_.assign(FIRST_BUCKETS, nullptr);
        }
        held_ = keep_ && cache_;
        held_stamp_ = fs_change_count();
        return fs;
    }

    int dclose(bool keep = true)
    {
        int ok = 1;
        if (fs_)
            ok = Queclose(fs_, keep);
        fsiobuf_free(buf_);
        fs_ = 0;
        keep_ = false;
        held_ = false;
        kept_forget();
        entry_cache_.reset();
        generation_cache_.reset();
        dcache_clear();
        keyc_.clear();
        ridc_.clear();
        cache_ = 0;
        return ok;
    }

    void dict_on_damage(DictDamageFn fn) { on_damage_ = fn; }

    bool dict_is_open() { return fs_ != 0; }

    DICTREC* DREADKEY(dictyp t, const char* key, int16_t level)
    {
        look_again();
        int n = key ? key_length(key) : 0;
        if (key && n == 0)
            return derr(DE_RDKEY, DF_DREADKEY);
        if (!key || n < 0 || size_t(n) >= MAX_KEY) {
            // Refused outright: an over-long word in the input must not stall a batch run.
            std::printf("\nDREADKEY ERROR\n");
            std::printf("len=%Xx,IObufsiz=%Xx, key=%lXx, NULL=%lXx\n", unsigned(key ? std::strlen(key) : 0),
                        unsigned(MAX_KEY), static_cast<unsigned long>(reinterpret_cast<uintptr_t>(key)), 0ul);
            return derr(DE_RDKEY, DF_DREADKEY);
        }
        FSIOBUF* b = iobuf();
        if (!b)
            return nullptr;
        if (!lodTK(*b, t, key, size_t(n)))
            return nullptr;
        if (dtype_file(t, level) == 0)
            return derr(DE_RDTYPE, DF_DREADKEY);
        uint32_t rid = 0;
        if (level != 0) {
            uint16_t member = dtype_file(t, level);
            rid = keyed_read(member, *b);
            if (!rid)
                note_failed_read();
        } else if (!read_levels(*b, t, key, size_t(n), rid)) {
            return nullptr;
        }
        if (!rid)
            return nullptr;
        return record_from(rid, *b);
    }

    // The record `rid` whose bytes were just read into b.
    DICTREC* record_from(uint32_t rid, const FSIOBUF& b)
    {
        DICTREC* d = new_desc();
        if (!d)
            return nullptr;
        d->rid = rid;
        if (!DPUTDAT(d, b)) {
            dict_free(d);
            note_failed_read();
            return nullptr;
        }
        return d;
    }

    DICTREC* DREADID(uint32_t rid)
    {
        look_again();
        if (rid == 0)
            return derr(DE_RIDZERO, DF_DREADID);
        FSIOBUF* b = iobuf();
        if (!b)
            return nullptr;
        b->len = 0;
        uint16_t member = 0;
        if (!fsread(member, *b, rid)) {
            note_failed_read();
            return nullptr;
        }
        return record_from(rid, *b);
    }

    DICTREC* HREADKEY(dictyp t, const char* key, int16_t level)
    {
        if (!key)
            return nullptr;
        look_again(); // before the kept answers
        if (!cache_)
            return DREADKEY(t, key, level);
        int n = key_length(key);
        // A kept answer comes first: a type and level without a member, or a key of a length
        // refused, are turned down below and never kept.
        uint64_t h = 0;
        if (n > 0 && size_t(n) < CACHED_KEY && held_ && held_stamp_ == fs_change_count()) {
            h = answer_hash(t, level, key, size_t(n));
            if (const Answer* a = answer_find(t, level, key, size_t(n), h)) {
                if (!a->rec) {
                    fs_set_error_code(FSE_NOTFOUND); // as the read itself leaves it
                    return nullptr;
                }
                return handed(a->rec);
            }
        }
        if (dtype_file(t, level) == 0)
            return derr(DE_RDTYPE, DF_HREADKEY);
        if (n == 0)
            return derr(DE_RDKEY, DF_HREADKEY);
        if (n < 0 || size_t(n) >= MAX_KEY) {
            std::printf("\nHREADKEY ERROR\n");
            std::printf("len=%Xx,IObufsiz=%Xx, key=%lXx '%s', NULL=%lXx\n", unsigned(std::strlen(key)),
                        unsigned(MAX_KEY), static_cast<unsigned long>(reinterpret_cast<uintptr_t>(key)), key,
                        0ul);
            return derr(DE_RDKEY, DF_HREADKEY);
        }
        if (size_t(n) >= CACHED_KEY) {
            DICTREC* d = DREADKEY(t, key, level);
            if (d)
                loose_.push_back(d);
            return d;
        }
        check_held();
        if (!held_)
            return cached_read_key(t, key, level);
        h = answer_hash(t, level, key, size_t(n));
        size_t logged = fs_errlog_size();
        DICTREC* d = cached_read_key(t, key, level);
        bool plain = d || (fs_error_code() == FSE_NOTFOUND && fs_errlog_size() == logged);
        if (plain && held_stamp_ == fs_change_count())
            answer_add(t, level, key, size_t(n), h, d);
        return d;
    }

    // HREADKEY past its checks and the held answers.
    DICTREC* cached_read_key(dictyp t, const char* key, int16_t level)
    {
        if (DICTREC* hit = key_lookup(t, key, level))
            return handed(hit);
        DICTREC* d = DREADKEY(t, key, level);
        if (!d)
            return nullptr;
        if (DICTREC* same = rid_lookup(d->rid)) {
            // Already cached under another level: keep one descriptor per record.
            dict_free(d);
            if (level == 0)
                same->thread_read = 1;
            return handed(same);
        }
        append_key(d);
        append_rid(d);
        hold(d);
        if (level == 0)
            d->thread_read = 1;
        return handed(d);
    }

    DICTREC* HREADID(uint32_t rid, DICTREC*)
    {
        if (rid == 0)
            return derr(DE_RIDZERO, DF_HREADID);
        if (!cache_)
            return DREADID(rid);
        check_held();
        if (DICTREC* hit = rid_lookup(rid))
            return handed(hit);
        DICTREC* d = DREADID(rid);
        if (!d)
            return nullptr;
        append_rid(d);
        if (!key_lookup(d->type, d->key, int16_t(rid_file(rid))))
            append_key(d);
        hold(d);
        return handed(d);
    }

    uint32_t DFINDID(dictyp t, const char* key, int16_t level)
    {
        look_again();
        if (dtype_file(t, level) == 0)
            return derr(DE_RDTYPE, DF_DFINDID), 0;
        size_t n = key ? std::strlen(key) : 0;
        // The stored key length is 16-bit and the buffer needs n + 16 bytes.
        if (n == 0 || n > 0x7FFF)
            return derr(DE_RDKEY, DF_DFINDID), 0;
        FSIOBUF* b = iobuf();
        if (!b)
            return 0;
        uint32_t rid = 0;
        if (level != 0) {
            uint16_t member = dtype_file(t, level);
            if (!lodTK(*b, t, key, n))
                return 0;
            return keyed_read(member, *b);
        }
        if (!read_levels(*b, t, key, n, rid))
            return 0;
        return rid;
    }

    uint32_t HFINDID(dictyp t, const char* key, int16_t level)
    {
        if (cache_) {
            if (dtype_file(t, level) == 0)
                return derr(DE_RDTYPE, DF_HFINDID), 0;
            size_t n = key ? std::strlen(key) : 0;
            if (n < 1)
                return derr(DE_RDKEY, DF_HFINDID), 0;
            check_held();
            if (n < CACHED_KEY)
                if (DICTREC* hit = key_lookup(t, key, level))
                    return hit->rid;
        }
        return DFINDID(t, key, level);
    }

    char* type_key_string(dictyp t, const char* key, size_t n)
    {
        auto* s = static_cast<char*>(std::calloc(n + 5, 1));
        if (!s)
            return static_cast<char*>(alloc_error());
        s[0] = dictyp_lang(t);
        s[1] = dictyp_kind(t);
        s[2] = '_';
        std::memcpy(s + 3, key, n);
        return s;
    }

    char* DFINDKEY(uint32_t rid)
    {
        look_again();
        if (rid == 0)
            return static_cast<char*>(derr(DE_RIDZERO, DF_DFINDKEY));
        FSIOBUF* b = iobuf();
        if (!b)
            return nullptr;
        b->len = 0;
        uint16_t member = 0;
        if (!fsread(member, *b, rid))
            return nullptr;
        if (b->len < 6)
            return static_cast<char*>(derr(DE_KEYLEN, DF_DFINDKEY));
        uint16_t n = le16(b->data + 4);
        if (size_t(n) + 6 > b->len)
            return static_cast<char*>(derr(DE_KEYLEN, DF_DFINDKEY));
        return type_key_string(le16(b->data + 2), reinterpret_cast<const char*>(b->data + 6), n);
    }

    char* HFINDKEY(uint32_t rid)
    {
        if (cache_) {
            if (rid == 0)
                return static_cast<char*>(derr(DE_RIDZERO, DF_HFINDKEY));
            check_held();
            if (DICTREC* d = rid_lookup(rid))
                return type_key_string(d->type, d->key ? d->key : "", d->key ? std::strlen(d->key) : 0);
        }
        return DFINDKEY(rid);
    }

    uint32_t DWRITE(DICTREC* d, int16_t level)
    {
        if (!d)
            return derr(DE_NODATA, DF_DWRITE), 0;
        if (level == 0 || dtype_file(d->type, level) == 0)
            return derr(DE_WRTYPE, DF_DWRITE), 0;
        FSIOBUF* b = iobuf();
        if (!b)
            return 0;
        d->value = 0;
        size_t n = d->key ? std::strlen(d->key) : 0;
        if (!dict_encode_record(d->type, d->key, uint16_t(n), 0, d->data, d->len, *b))
            return 0;
        uint32_t before = d->rid;
        uint16_t member = dtype_file(d->type, level);
        uint32_t rid = fswrite(member, *b, before);
        if (!rid)
            return 0;
        d->rid = rid;
        if (before && cache_) {
            DICTREC* c = rid_lookup(before);
            if (c && c != d) {
                bool rekey = c->type != d->type || !c->key || std::strcmp(c->key, d->key ? d->key : "") != 0;
                char* k = static_cast<char*>(std::malloc(n + 1));
                uint8_t* data = d->len ? static_cast<uint8_t*>(std::malloc(size_t(d->len) + 1)) : nullptr;
                if (!k || (d->len && !data)) {
                    std::free(k);
                    std::free(data);
                    return derr(DE_REHASH, DF_DWRITE), 0;
                }
                std::memcpy(k, d->key ? d->key : "", n + 1);
                if (data) {
                    std::memcpy(data, d->data, d->len);
                    data[d->len] = 0;
                }
                if (rekey)
                    unlink_key(c);
                std::free(c->key);
                std::free(c->data);
                c->type = d->type;
                c->key = k;
                c->value = d->value;
                c->len = d->len;
                c->data = data;
                c->kept = nullptr;
                if (rekey)
                    append_key(c);
            }
        }
        return rid;
    }

    uint32_t ddelete(DICTREC* d)
    {
        if (!d)
            return 0;
        FSIOBUF* b = iobuf();
        if (!b)
            return 0;
        size_t n = d->key ? std::strlen(d->key) : 0;
        if (!dict_encode_record(d->type, d->key, uint16_t(n), d->value, d->data, d->len, *b))
            return 0;
        uint16_t member = 0;
        uint32_t rid = fsdelete(member, *b, d->rid);
        std::free(d->key);
        std::free(d->data);
        d->key = nullptr;
        d->data = nullptr;
        d->len = 0;
        d->form = nullptr;
        return rid;
    }

    DICTREC* dict_newrec()
    {
        DICTREC* d = new_desc();
        if (!d)
            return nullptr;
        d->key = static_cast<char*>(std::calloc(256, 1));
        d->data = static_cast<uint8_t*>(std::calloc(512, 1));
        if (!d->key || !d->data) {
            dict_free(d);
            return alloc_error();
        }
        return d;
    }

    bool dict_set(DICTREC* d, dictyp t, const char* key, const uint8_t* data, uint16_t len)
    {
        size_t n = key ? std::strlen(key) : 0;
        char* k = static_cast<char*>(std::malloc(n + 1));
        uint8_t* p = len ? static_cast<uint8_t*>(std::malloc(size_t(len) + 1)) : nullptr;
        if (!k || (len && !p)) {
            std::free(k);
            std::free(p);
            return alloc_error(), false;
        }
        std::memcpy(k, key ? key : "", n + 1);
        if (p) {
            std::memcpy(p, data, len);
            p[len] = 0;
        }
        std::free(d->key);
        std::free(d->data);
        d->type = t;
        d->key = k;
        d->data = p;
        d->len = len;
        return true;
    }

    bool dict_cached(const DICTREC* rec)
    {
        if (!rec || !cache_)
            return false;
        if (!ridc_.empty())
            for (DICTREC* d = ridc_[rid_hash(rec->rid) & (ridc_.size() - 1)]; d; d = d->rid_next)
                if (d == rec)
                    return true;
        for (auto* list : {&loose_, &retired_})
            for (auto* d : *list)
                if (d == rec)
                    return true;
        return false;
    }

    // The end of a sentence. The decoded forms live in the sentence arena and go with it; a
    // read-only dictionary's descriptors stay for the next sentence unless the files changed (in this
    // process, or found by one fstat of another's write) or the caches outgrew their bounds.
    void dcache_clear()
    {
        fs_reread_if_changed(); // what other processes wrote is seen from the next sentence on
        look_again_ = true;
        for (DICTREC* d : sentence_) {
            d->form = nullptr;
            d->decoded = 0;
            d->sentence = 0;
        }
        sentence_.clear();
        if (!held_ || held_stamp_ != fs_change_count() || owned_.size() > HELD_LIMIT ||
            held_bytes_ > HELD_BYTES)
            retire();
        for (auto* list : {&retired_, &loose_}) {
            for (DICTREC* d : *list)
                dict_free(d);
            list->clear();
        }
    }

    void dict_error_print()
    {
        unsigned code = fs_error_code();
        if (code == FSE_NOTFOUND)
            return;
        if (code >= 256 && code <= 270) {
            std::fflush(stdout);
            std::fprintf(stderr, "\nDICTIONARY INTERFACE ERROR\n'%s' in %s\n\n", dict_errtext(code),
                         dict_function_name(function_code_));
            return;
        }
        fs_errlog_print(2);
        std::fflush(stdout);
        std::fprintf(stderr, "\nDICTIONARY INTERFACE ERROR\n\n\n");
    }
};

const char* dict_errtext(unsigned code)
{
    return code >= 256 && code <= 270 ? ERRTEXT[code - 256] : ERRTEXT[0];
}
const char* dict_function_name(unsigned fn)
{
    return fn >= 256 && fn <= 269 ? FUNCNAME[fn - 256] : FUNCNAME[0];
}

uint16_t dtype_file(dictyp t, int16_t level)
{
    if (t == 0) {
        if (level >= 1 && level <= 7)
            return uint16_t(level);
        if (level >= -3 && level <= -1)
            return uint16_t(-2 * level);
        return 0;
    }
    char lang = dictyp_lang(t), kind = dictyp_kind(t);
    if (!is_lang(lang) || !is_kind(kind))
        return 0;
    int c = kind_class(kind);
    if (c == 1)
        return 1;
    int r;
    if (c == 0) {
        if (level == 0)
            return 2;
        if (level >= -3 && level <= -1)
            return uint16_t(1 - 2 * level);
        return level >= 1 && level <= 7 ? uint16_t(level) : 0;
    }
    if (level == 0)
        r = c;
    else if (level >= -3 && level <= -1)
        r = c - 2 * (level + 1);
    else if (level >= 1 && level <= 7)
        r = (level % 2) == (c % 2) ? level : (c == 3 ? level + 1 : level - 1);
    else
        return 0;
    return r >= 1 && r <= 7 ? uint16_t(r) : 0;
}

void dict_free(DICTREC* d)
{
    if (!d)
        return;
    std::free(d->key);
    std::free(d->data);
    std::free(d);
}

void swlcont()
{
    std::printf("this is swlcont()\n calling cont()\n");
}
Dictionary::Dictionary() : impl_(std::make_unique<Impl>()) {}

Dictionary::~Dictionary()
{
    if (impl_->fs_)
        impl_->dclose();
    else
        impl_->dcache_clear();
    fsiobuf_free(impl_->buf_);
}

int Dictionary::open(char* name, const char* mode, int cache)
{
    return impl_->dinit(name, mode, cache);
}
int Dictionary::close()
{
    return impl_->dclose();
}
int Dictionary::discard()
{
    return impl_->dclose(false);
}
void Dictionary::report_open_failures(bool on)
{
    impl_->report_ = on;
}
bool Dictionary::is_open() const
{
    return impl_->fs_ != 0;
}
void Dictionary::on_damage(DictDamageFn fn)
{
    impl_->on_damage_ = fn;
}
DICTREC* Dictionary::hread_key(dictyp type, const char* key, int16_t level)
{
    return impl_->HREADKEY(type, key, level);
}
DICTREC* Dictionary::hread_id(uint32_t rid)
{
    return impl_->HREADID(rid, nullptr);
}
DICTREC* Dictionary::dread_key(dictyp type, const char* key, int16_t level)
{
    return impl_->DREADKEY(type, key, level);
}
DICTREC* Dictionary::dread_id(uint32_t rid)
{
    return impl_->DREADID(rid);
}
uint32_t Dictionary::hfind_id(dictyp type, const char* key, int16_t level)
{
    return impl_->HFINDID(type, key, level);
}
uint32_t Dictionary::dfind_id(dictyp type, const char* key, int16_t level)
{
    return impl_->DFINDID(type, key, level);
}
char* Dictionary::hfind_key(uint32_t rid)
{
    return impl_->HFINDKEY(rid);
}
char* Dictionary::dfind_key(uint32_t rid)
{
    return impl_->DFINDKEY(rid);
}
uint32_t Dictionary::write(DICTREC* rec, int16_t level)
{
    return impl_->DWRITE(rec, level);
}
uint32_t Dictionary::remove(DICTREC* rec)
{
    return impl_->ddelete(rec);
}
int Dictionary::file_system() const
{
    return impl_->fs_;
}
std::unique_ptr<DictionaryCache>& Dictionary::entry_cache()
{
    return impl_->entry_cache_;
}
std::unique_ptr<DictionaryCache>& Dictionary::generation_cache()
{
    return impl_->generation_cache_;
}
bool Dictionary::cached(const DICTREC* rec) const
{
    return impl_->dict_cached(rec);
}
void Dictionary::cache_clear()
{
    impl_->dcache_clear();
}
void Dictionary::error_print()
{
    impl_->dict_error_print();
}
uint16_t Dictionary::function_code() const
{
    return impl_->function_code_;
}
FSIOBUF* Dictionary::iobuf()
{
    return impl_->buf_.data ? &impl_->buf_ : nullptr;
}

namespace
{
Dictionary* bound_dictionary = nullptr;
// The process's own, for tools and tests that open one without a run. Made on first use, so it
// goes before the file-system table it closes its files in.
Dictionary& own_dictionary()
{
    static Dictionary own;
    return own;
}
} // namespace

Dictionary& dictionary()
{
    return bound_dictionary ? *bound_dictionary : own_dictionary();
}
void dictionary_bind(Dictionary* d)
{
    bound_dictionary = d;
}

uint16_t dict_function_code()
{
    return dictionary().function_code();
}
FSIOBUF* dict_iobuf()
{
    return dictionary().iobuf();
}
int dinit(char* name, const char* mode, int cache)
{
    return dictionary().open(name, mode, cache);
}
int dclose()
{
    return dictionary().close();
}
int ddiscard()
{
    return dictionary().discard();
}
void dict_report_open_failures(bool on)
{
    dictionary().report_open_failures(on);
}
bool dict_is_open()
{
    return dictionary().is_open();
}
void dict_on_damage(DictDamageFn fn)
{
    dictionary().on_damage(fn);
}
DICTREC* HREADKEY(dictyp type, const char* key, int16_t level)
{
    return dictionary().hread_key(type, key, level);
}
DICTREC* HREADID(uint32_t rid, DICTREC*)
{
    return dictionary().hread_id(rid);
}
DICTREC* DREADKEY(dictyp type, const char* key, int16_t level)
{
    return dictionary().dread_key(type, key, level);
}
DICTREC* DREADID(uint32_t rid)
{
    return dictionary().dread_id(rid);
}
uint32_t HFINDID(dictyp type, const char* key, int16_t level)
{
    return dictionary().hfind_id(type, key, level);
}
uint32_t DFINDID(dictyp type, const char* key, int16_t level)
{
    return dictionary().dfind_id(type, key, level);
}
char* HFINDKEY(uint32_t rid)
{
    return dictionary().hfind_key(rid);
}
char* DFINDKEY(uint32_t rid)
{
    return dictionary().dfind_key(rid);
}
uint32_t DWRITE(DICTREC* rec, int16_t level)
{
    return dictionary().write(rec, level);
}
uint32_t ddelete(DICTREC* rec)
{
    return dictionary().remove(rec);
}
DICTREC* dict_newrec()
{
    return dictionary().impl().dict_newrec();
}
bool dict_set(DICTREC* rec, dictyp type, const char* key, const uint8_t* data, uint16_t len)
{
    return dictionary().impl().dict_set(rec, type, key, data, len);
}
bool dict_encode_record(dictyp type, const char* key, uint16_t keylen, uint32_t value, const uint8_t* data,
                        uint16_t len, FSIOBUF& out)
{
    return dictionary().impl().dict_encode_record(type, key, keylen, value, data, len, out);
}
bool dict_cached(const DICTREC* rec)
{
    return dictionary().cached(rec);
}
void dcache_clear()
{
    dictionary().cache_clear();
}
uint64_t dict_generation()
{
    return fs_change_count();
}
void dict_error_print()
{
    dictionary().error_print();
}
