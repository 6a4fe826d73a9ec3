#include "engine/dag/entrykeep.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "engine/base/release_hooks.h"
#include "engine/dag/goodulst.h"
#include "engine/dag/ptrmap.h"
#include "engine/memory/memprims.h"

namespace
{

// A place in an image: the arena block (chunk) and the offset in it.
struct Loc {
    uint32_t chunk;
    uint32_t off;
};
// The pointer field at `at` points at `to`.
struct Reloc {
    Loc at;
    Loc to;
};

// An entry's nodes as they will lie in the arena, in blocks that each fit one arena heap. One
// allocation holds the header and, after it, the blocks one after the other, the pointer fields,
// the versions, the OPT places, the block sizes and the record bytes it was expanded from (to
// check a record against): a copy reads them in that order, and an image costs one allocation to
// make and one to drop.
//
// Places are offsets into the blocks taken as one run of bytes. A pointer field holds the offset
// of what it points at, so a copy into one arena block (nearly every entry) only adds the block's
// address to each field. A version's link to itself is set as the copy numbers the version.
struct Image {
    uint32_t data_len, chunks, nptr, nupd, nopt, level_len;
    uint32_t head; // the top level's first label
    uint32_t pad_;
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(this + 1); }
    // Pointer fields.
    const uint32_t* ptr() const { return reinterpret_cast<const uint32_t*>(data() + padded(data_len)); }
    // Versions, stamped with the copy's update number.
    const uint32_t* upd() const { return ptr() + nptr; }
    // Versions whose value is the sentence's OPT value.
    const uint32_t* opt() const { return upd() + nupd; }
    const uint32_t* chunk_size() const { return opt() + nopt; }
    const uint8_t* level() const { return reinterpret_cast<const uint8_t*>(chunk_size() + chunks); }
    size_t bytes() const { return size_for(data_len, chunks, nptr, nupd, nopt, level_len); }

    static size_t padded(size_t n) { return (n + alignof(uint64_t) - 1) & ~(alignof(uint64_t) - 1); }
    static size_t size_for(size_t data, size_t chunks, size_t ptr, size_t upd, size_t opt, size_t level)
    {
        return sizeof(Image) + padded(data) + (ptr + upd + opt + chunks) * sizeof(uint32_t) + level;
    }
};
static_assert(sizeof(Image) % alignof(uint64_t) == 0);
struct ImageFree {
    void operator()(const Image* im) const { ::operator delete(const_cast<Image*>(im)); }
};
using ImagePtr = std::unique_ptr<const Image, ImageFree>;

// An image laid out once more with its pointers resolved, for views to read in place.
using Pristine = std::unique_ptr<uint64_t[]>;

// Pristine blocks of caches dropped or gone: views made from them earlier in the sentence may still
// be read, so they are freed only when an arena is next emptied. Never destroyed, so a dictionary
// closed at exit can still hand its blocks over.
std::vector<Pristine>& retired()
{
    static auto* blocks = new std::vector<Pristine>;
    return *blocks;
}
void free_retired()
{
    retired().clear();
}
void retire(Pristine& block)
{
    if (block)
        retired().push_back(std::move(block));
}

// Images by record id and level offset, open addressing: every expansion of a sentence asks here
// first. Key 0 is never asked for (record ids start at 1) and marks a free slot.
class ImageTable
{
  public:
    struct Slot {
        uint64_t key = 0;
        ImagePtr image; // null: tried, cannot be kept
        Pristine pristine;
    };
    Slot* find(uint64_t key)
    {
        if (slots_.empty())
            return nullptr;
        for (size_t i = slot(key);; i = (i + 1) & mask_) {
            if (slots_[i].key == key)
                return &slots_[i];
            if (!slots_[i].key)
                return nullptr;
        }
    }
    // Adds key (not there yet).
    void add(uint64_t key, ImagePtr image)
    {
        if ((used_ + 1) * 2 > slots_.size())
            grow();
        size_t i = slot(key);
        while (slots_[i].key)
            i = (i + 1) & mask_;
        slots_[i].key = key;
        slots_[i].image = std::move(image);
        ++used_;
    }
    void clear()
    {
        for (Slot& s : slots_)
            retire(s.pristine);
        slots_.clear();
        mask_ = 0;
        used_ = 0;
    }

  private:
    size_t slot(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15u) >> 32) & mask_; }
    void grow()
    {
        std::vector<Slot> old = std::move(slots_);
        slots_.clear();
        slots_.resize(old.empty() ? 256 : old.size() * 2);
        mask_ = slots_.size() - 1;
        for (Slot& s : old)
            if (s.key) {
                size_t i = slot(s.key);
                while (slots_[i].key)
                    i = (i + 1) & mask_;
                slots_[i] = std::move(s);
            }
    }
    std::vector<Slot> slots_;
    size_t mask_ = 0, used_ = 0;
};

// The levels of one record, kept for every descriptor of it, in one allocation: a header, each
// level with its image once known, the caller's table and the record's data (to check another
// descriptor against).
struct KeptRecord {
    struct Spot {
        KeptLevel at;
        const Image* image; // null until known
    };
    uint32_t rid;
    uint16_t len; // of the data
    uint16_t count;
    uint32_t table_bytes;
    uint32_t pad_;
    Spot* spot() { return reinterpret_cast<Spot*>(this + 1); }
    unsigned char* table() { return reinterpret_cast<unsigned char*>(spot() + count); }
    uint8_t* data() { return table() + table_bytes; }
    static size_t size_for(size_t count, size_t table, size_t len)
    {
        return sizeof(KeptRecord) + count * sizeof(Spot) + table + len;
    }
    Spot* find(uint32_t offset, size_t length)
    {
        for (Spot *s = spot(), *end = s + count; s != end; ++s)
            if (s->at.offset == offset && s->at.length == length)
                return s;
        return nullptr;
    }
};
static_assert(sizeof(KeptRecord) % alignof(KeptRecord::Spot) == 0);
struct RecordFree {
    void operator()(KeptRecord* r) const { ::operator delete(r); }
};
using RecordPtr = std::unique_ptr<KeptRecord, RecordFree>;

// Each emptying of a cache gets a stamp of its own, so a descriptor's kept levels are taken only
// from the very cache, as it was, that kept them.
uint64_t next_stamp()
{
    static std::atomic<uint64_t> last{0};
    return ++last;
}

// The images of one dictionary's entries, held by the dictionary. What is kept stays true while
// the dictionary is read-only and no file system of the process has changed since it was read
// (fs_change_count); after a change it is dropped at the next use. Copies already made live in
// their sentences' arenas, so dropping is safe at any time.
struct EntryCache final : DictionaryCache {
    ~EntryCache() override { images.clear(); }
    ImageTable images;
    uint64_t changes = 0;
    size_t bytes = 0;          // of the images
    size_t pristine_bytes = 0; // of the blocks views read, held to a limit of their own
    std::unordered_map<uint32_t, RecordPtr> records;
    size_t record_bytes = 0; // held to a limit of their own
    uint64_t stamp = next_stamp();
    EntryKeepCounts counts{};
    void empty()
    {
        images.clear();
        records.clear();
        bytes = pristine_bytes = record_bytes = 0;
        stamp = next_stamp();
    }
};

// The cache of dict as it stands now, or null when none may be used (or made, with !make).
EntryCache* cache_of(Dictionary& dict, bool make)
{
    return usable_cache<EntryCache>(dict, dict.entry_cache(), make);
}

// The levels rec carries, when they are this cache's as it is now.
KeptRecord* record_of(const EntryCache* cache, const DICTREC* rec)
{
    return rec->kept && rec->kept_stamp == cache->stamp
               ? static_cast<KeptRecord*>(const_cast<void*>(rec->kept))
               : nullptr;
}

uint64_t key_of(const DICTREC* rec, const uint8_t* level)
{
    return uint64_t{rec->rid} << 32 | uint32_t(level - rec->data);
}

// While a rule's updates are tracked every new version is recorded: copies are not used then.
bool tracking(const DagStoreState& ds)
{
    return ds.update_record_versions && ds.update_record_heads;
}

// Lays a frozen DAG out as an image. Nodes are written with their pointer fields cleared and a
// relocation for each; nodes reached twice are laid out once, so sharing survives the copy.
class Layout
{
  public:
    bool build(const DagStoreState& ds, DHNODE* dag)
    {
        ok_ = true;
        buf_.clear();
        start_.clear();
        at_.clear();
        todo_.clear();
        rel_.clear();
        upd_.clear();
        opt_at_.clear();
        opt_ = ds.OPT_VALUE;
        head_ = link_target(dag->headlvn, Lv, 0);
        while (ok_ && !todo_.empty()) {
            Work w = todo_.back();
            todo_.pop_back();
            lay(w);
        }
        return ok_;
    }
    ImagePtr keep(const uint8_t* level, size_t len)
    {
        auto global = [this](Loc l) { return static_cast<uint32_t>(start_[l.chunk] + l.off); };
        auto point = [this](uint32_t field, uint64_t to) {
            std::memcpy(buf_.data() + field, &to, sizeof to);
        };
        ptr_.clear();
        for (const Reloc& r : rel_) {
            point(global(r.at), global(r.to));
            ptr_.push_back(global(r.at));
        }
        // A version's link to itself is set with its number: it is no pointer field to relocate.
        glob_upd_.clear();
        for (Loc u : upd_)
            glob_upd_.push_back(global(u));
        glob_opt_.clear();
        for (Loc o : opt_at_)
            glob_opt_.push_back(global(o));
        size_t size =
            Image::size_for(buf_.size(), start_.size(), ptr_.size(), glob_upd_.size(), glob_opt_.size(), len);
        auto* im = new (::operator new(size)) Image{static_cast<uint32_t>(buf_.size()),
                                                    static_cast<uint32_t>(start_.size()),
                                                    static_cast<uint32_t>(ptr_.size()),
                                                    static_cast<uint32_t>(glob_upd_.size()),
                                                    static_cast<uint32_t>(glob_opt_.size()),
                                                    static_cast<uint32_t>(len),
                                                    global(head_),
                                                    0};
        // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
        auto put = [](const void* to, const auto& from) {
            if (!from.empty())
                std::memcpy(const_cast<void*>(to), from.data(), from.size() * sizeof(from[0]));
        };
        put(im->data(), buf_);
        put(im->ptr(), ptr_);
        put(im->upd(), glob_upd_);
        put(im->opt(), glob_opt_);
        auto* sizes = const_cast<uint32_t*>(im->chunk_size());
        for (size_t c = 0; c < start_.size(); ++c) {
            size_t end = c + 1 < start_.size() ? start_[c + 1] : buf_.size();
            sizes[c] = static_cast<uint32_t>(end - start_[c]);
        }
        if (len)
            std::memcpy(const_cast<uint8_t*>(im->level()), level, len);
        return ImagePtr(im);
    }

  private:
    enum Kind : uint8_t { Lv, Upd, Val, Cl, Bytes };
    struct Work {
        const void* p;
        Kind kind;
        Loc at;
        size_t bytes; // of a Bytes block
    };

    Loc place(size_t n)
    {
        n = (n + kArenaAlign - 1) & ~(kArenaAlign - 1);
        if (start_.empty() || buf_.size() - start_.back() + n > kHeapSize)
            start_.push_back(buf_.size());
        Loc at{static_cast<uint32_t>(start_.size() - 1), static_cast<uint32_t>(buf_.size() - start_.back())};
        buf_.resize(buf_.size() + n);
        return at;
    }
    // Where p is laid out, laying it out now if it is new.
    Loc link_target(const void* p, Kind kind, size_t bytes)
    {
        if (Loc* seen = at_.find(p))
            return *seen;
        size_t n = kind == Lv    ? sizeof(LVNODE)
                   : kind == Upd ? sizeof(UPDNODE)
                   : kind == Val ? sizeof(VALNODE)
                   : kind == Cl  ? sizeof(CLNODE)
                                 : bytes;
        if (n > kHeapSize) {
            ok_ = false;
            return {};
        }
        Loc at = place(n ? n : 1);
        at_.set(p, at);
        todo_.push_back({p, kind, at, bytes});
        return at;
    }
    // The pointer field at `field` bytes into the node at `from` is to point at p (if any).
    void link(Loc from, size_t field, const void* p, Kind kind, size_t bytes = 0)
    {
        if (!p)
            return;
        Loc to = link_target(p, kind, bytes);
        rel_.push_back({{from.chunk, static_cast<uint32_t>(from.off + field)}, to});
    }
    template <class T> void write(Loc at, const T& node)
    {
        std::memcpy(buf_.data() + start_[at.chunk] + at.off, &node, sizeof(T));
    }
    void lay(const Work& w)
    {
        switch (w.kind) {
        case Lv: {
            auto* l = static_cast<const LVNODE*>(w.p);
            write(w.at, LVNODE{l->label, nullptr, nullptr});
            link(w.at, offsetof(LVNODE, updptr), l->updptr, Upd);
            link(w.at, offsetof(LVNODE, lvlink), l->lvlink, Lv);
            break;
        }
        case Upd: {
            auto* u = static_cast<const UPDNODE*>(w.p);
            if ((u->flags & UPD_FORWARD) || u->updlink != u) {
                ok_ = false; // not a frozen version
                return;
            }
            write(
                w.at,
                UPDNODE{.updnum = 0, .flags = u->flags, .seen_at = 0, .valptr = nullptr, .updlink = nullptr});
            upd_.push_back(w.at); // its number and its link to itself are set by the copy
            if (u->valptr && u->valptr == opt_)
                opt_at_.push_back(w.at);
            else
                link(w.at, offsetof(UPDNODE, valptr), u->valptr, Val);
            break;
        }
        case Val: {
            auto* v = static_cast<const VALNODE*>(w.p);
            VALNODE img{v->type, v->length, v->word};
            const void* p = val_ptr<const void>(v);
            size_t field = offsetof(VALNODE, word);
            switch (v->type) {
            case VT_ATOM:
                break;
            case VT_STRING:
                if (v->length > 4) {
                    img.word = 0;
                    link(w.at, field, p, Bytes, size_t(v->length));
                }
                break;
            case VT_EXPR:
                if (v->length < 0) {
                    ok_ = false;
                    return;
                }
                img.word = 0;
                link(w.at, field, p, Bytes, size_t(v->length));
                break;
            case VT_ISECT_SET:
            case VT_UNION_SET:
            case VT_ARRAY:
                if (v->length < 1) {
                    ok_ = false;
                    return;
                }
                if (v->length > 1) {
                    img.word = 0;
                    link(w.at, field, p, Bytes, size_t(v->length) * 4);
                }
                break;
            case VT_DAG:
                img.word = 0;
                link(w.at, field, p, Lv);
                break;
            case VT_LIST:
                img.word = 0;
                link(w.at, field, p, Cl);
                break;
            default:
                ok_ = false;
                return;
            }
            write(w.at, img);
            break;
        }
        case Cl: {
            auto* c = static_cast<const CLNODE*>(w.p);
            write(w.at, CLNODE{c->index, nullptr, nullptr});
            link(w.at, offsetof(CLNODE, nxtupdptr), c->nxtupdptr, Upd);
            link(w.at, offsetof(CLNODE, cllink), c->cllink, Cl);
            break;
        }
        case Bytes:
            std::memcpy(buf_.data() + start_[w.at.chunk] + w.at.off, w.p, w.bytes);
            break;
        }
    }

    bool ok_ = true;
    const VALNODE* opt_ = nullptr;
    Loc head_{};
    std::vector<unsigned char> buf_; // the chunks one after the other
    std::vector<size_t> start_;      // where each chunk starts in buf_
    PtrMap<Loc> at_;
    std::vector<Work> todo_;
    std::vector<Reloc> rel_;
    std::vector<Loc> upd_, opt_at_;
    std::vector<uint32_t> ptr_, glob_upd_, glob_opt_; // what keep() writes
};

} // namespace

namespace
{

// The slot of the image kept for these bytes of rec, or null.
ImageTable::Slot* kept_slot(const DagStoreState& ds, Dictionary& dict, const DICTREC* rec,
                            const uint8_t* level, size_t len, EntryCache*& cache)
{
    if (!rec || rec->rid == 0 || tracking(ds))
        return nullptr;
    cache = cache_of(dict, false);
    if (!cache)
        return nullptr;
    ImageTable::Slot* slot = cache->images.find(key_of(rec, level));
    if (!slot || !slot->image)
        return nullptr;
    const Image& im = *slot->image;
    if (im.level_len != len || std::memcmp(im.level(), level, len) != 0)
        return nullptr;
    return slot;
}

// The number every version of a pristine block carries; a view's head sees only it.
constexpr uint16_t kViewNumber = 1;

// A version laid out from an image: numbered, and a ring of its own.
void stamp_version(unsigned char* at, uint16_t n)
{
    auto* u = reinterpret_cast<UPDNODE*>(at);
    u->updnum = n;
    u->updlink = u;
}

} // namespace

DHNODE* entry_keep_view(DagStoreState& ds, Dictionary& dict, const DICTREC* rec, const uint8_t* level,
                        size_t len, KeptEntry& from)
{
    EntryCache* cache = nullptr;
    ImageTable::Slot* slot = kept_slot(ds, dict, rec, level, len, cache);
    if (!slot || slot->image->nopt)
        return nullptr;
    const Image& im = *slot->image;
    if (!slot->pristine) {
        if (cache->pristine_bytes + im.data_len > kEntryKeepLimit)
            return nullptr;
        release_hook_register(ReleaseStep::FrehpsAlways, free_retired);
        slot->pristine =
            std::make_unique_for_overwrite<uint64_t[]>(Image::padded(im.data_len) / sizeof(uint64_t));
        auto* b = reinterpret_cast<unsigned char*>(slot->pristine.get());
        if (im.data_len)
            std::memcpy(b, im.data(), im.data_len);
        const auto base = reinterpret_cast<uintptr_t>(b);
        for (const uint32_t *ptr = im.ptr(), *end = ptr + im.nptr; ptr != end; ++ptr) {
            uintptr_t to;
            std::memcpy(&to, b + *ptr, sizeof to);
            to += base;
            std::memcpy(b + *ptr, &to, sizeof to);
        }
        for (const uint32_t *upd = im.upd(), *end = upd + im.nupd; upd != end; ++upd)
            stamp_version(b + *upd, kViewNumber);
        cache->pristine_bytes += im.data_len;
    }
    DHNODE* dag = dag_alloc_dhnode(ds);
    dag->count = 1;
    dag->updnos = goodulst_set(ds, 0, 1, 0, 0);
    if (uint16_t* list = goodulst_get(ds, dag->updnos))
        list[0] = kViewNumber;
    dag->headlvn =
        reinterpret_cast<LVNODE*>(reinterpret_cast<unsigned char*>(slot->pristine.get()) + im.head);
    ++cache->counts.views;
    from = {&im, cache, cache->changes};
    return dag;
}

namespace
{

DHNODE* copy_image(DagStoreState& ds, EntryCache* cache, const Image& im)
{
    update_bump(ds, 1);
    const uint16_t n = ds.update_number;
    DHNODE* dag = dag_alloc_dhnode(ds);
    dag->count = 1;
    dag->updnos = goodulst_set(ds, 0, 1, 0, 1);
    const uint32_t *ptr = im.ptr(), *ptr_end = ptr + im.nptr;
    const uint32_t *upd = im.upd(), *upd_end = upd + im.nupd;
    unsigned char* head;
    if (im.chunks == 1) {
        auto* b = static_cast<unsigned char*>(heap_alloc_overwritten(ds.arena, im.data_len));
        std::memcpy(b, im.data(), im.data_len);
        const auto base = reinterpret_cast<uintptr_t>(b);
        for (; ptr != ptr_end; ++ptr) {
            uintptr_t to;
            std::memcpy(&to, b + *ptr, sizeof to);
            to += base;
            std::memcpy(b + *ptr, &to, sizeof to);
        }
        for (; upd != upd_end; ++upd)
            stamp_version(b + *upd, n);
        if (im.nopt) {
            VALNODE* opt = opt_value(ds);
            for (const uint32_t *o = im.opt(), *e = o + im.nopt; o != e; ++o)
                reinterpret_cast<UPDNODE*>(b + *o)->valptr = opt;
        }
        head = b + im.head;
    } else {
        // An entry larger than one arena block: each place is found in its block.
        thread_local std::vector<unsigned char*> base;
        thread_local std::vector<uint32_t> start;
        const size_t chunks = im.chunks;
        const uint32_t* sizes = im.chunk_size();
        base.resize(chunks);
        start.resize(chunks);
        const unsigned char* from = im.data();
        for (size_t c = 0, at = 0; c < chunks; at += sizes[c], ++c) {
            base[c] = static_cast<unsigned char*>(heap_alloc_overwritten(ds.arena, sizes[c]));
            start[c] = static_cast<uint32_t>(at);
            std::memcpy(base[c], from + at, sizes[c]);
        }
        auto place = [&](uint64_t g) {
            size_t c = size_t(std::upper_bound(start.begin(), start.end(), uint32_t(g)) - start.begin()) - 1;
            return base[c] + (g - start[c]);
        };
        for (; ptr != ptr_end; ++ptr) {
            unsigned char* field = place(*ptr);
            uint64_t to;
            std::memcpy(&to, field, sizeof to);
            unsigned char* target = place(to);
            std::memcpy(field, &target, sizeof target);
        }
        for (; upd != upd_end; ++upd)
            stamp_version(place(*upd), n);
        if (im.nopt) {
            VALNODE* opt = opt_value(ds);
            for (const uint32_t *o = im.opt(), *e = o + im.nopt; o != e; ++o)
                reinterpret_cast<UPDNODE*>(place(*o))->valptr = opt;
        }
        head = place(im.head);
    }
    dag->headlvn = reinterpret_cast<LVNODE*>(head);
    ++cache->counts.copies;
    return dag;
}

} // namespace

DHNODE* entry_keep_copy(DagStoreState& ds, Dictionary& dict, const DICTREC* rec, const uint8_t* level,
                        size_t len)
{
    if (!rec || rec->rid == 0 || tracking(ds))
        return nullptr;
    EntryCache* cache = cache_of(dict, false);
    if (!cache)
        return nullptr;
    // The level's image as rec carries it: no look-up and no check of the bytes again.
    KeptRecord* kept = record_of(cache, rec);
    KeptRecord::Spot* at = kept ? kept->find(uint32_t(level - rec->data), len) : nullptr;
    if (at && at->image)
        return copy_image(ds, cache, *at->image);
    ImageTable::Slot* slot = kept_slot(ds, dict, rec, level, len, cache);
    if (!slot)
        return nullptr;
    if (at)
        at->image = slot->image.get();
    return copy_image(ds, cache, *slot->image);
}

DHNODE* entry_keep_copy_of(DagStoreState& ds, const KeptEntry& from)
{
    auto* cache = static_cast<EntryCache*>(from.cache);
    // A cache is cleared (its images freed) only when it notices a change, which restamps it.
    if (!from.image || !cache || cache->changes != from.changes || cache->changes != fs_change_count() ||
        tracking(ds))
        return nullptr;
    return copy_image(ds, cache, *static_cast<const Image*>(from.image));
}

void entry_keep_add(DagStoreState& ds, Dictionary& dict, const DICTREC* rec, const uint8_t* level, size_t len,
                    DHNODE* frozen)
{
    if (!rec || rec->rid == 0 || !frozen)
        return;
    EntryCache* cache = cache_of(dict, true);
    if (!cache || cache->bytes >= kEntryKeepLimit)
        return;
    uint64_t key = key_of(rec, level);
    if (cache->images.find(key))
        return;
    ImagePtr im;
    if (frozen->headlvn) {
        thread_local Layout layout;
        if (layout.build(ds, frozen)) {
            im = layout.keep(level, len);
            cache->bytes += im->bytes();
            ++cache->counts.images;
        }
    }
    if (KeptRecord* kept = record_of(cache, rec))
        if (KeptRecord::Spot* at = kept->find(uint32_t(level - rec->data), len))
            at->image = im.get();
    cache->images.add(key, std::move(im));
}

KeptLevels entry_keep_levels(Dictionary& dict, DICTREC* rec)
{
    if (!rec || rec->rid == 0)
        return {};
    EntryCache* cache = cache_of(dict, false);
    if (!cache)
        return {};
    KeptRecord* kept = record_of(cache, rec);
    if (!kept) {
        // Another descriptor of the record (read again, or held no longer) may have kept them.
        auto found = cache->records.find(rec->rid);
        if (found == cache->records.end())
            return {};
        kept = found->second.get();
        if (kept->len != rec->len || (rec->len && std::memcmp(kept->data(), rec->data, rec->len) != 0))
            return {};
        rec->kept = kept;
        rec->kept_stamp = cache->stamp;
    }
    return {true, kept->table(), kept->table_bytes, kept, cache};
}

DHNODE* entry_keep_copy_level(DagStoreState& ds, const KeptLevels& from, size_t i)
{
    auto* kept = static_cast<KeptRecord*>(from.record);
    if (!kept || i >= kept->count || tracking(ds))
        return nullptr;
    const Image* im = kept->spot()[i].image;
    return im ? copy_image(ds, static_cast<EntryCache*>(from.cache), *im) : nullptr;
}

void entry_keep_levels_add(Dictionary& dict, DICTREC* rec, const KeptLevel* levels, size_t count,
                           const void* table, size_t bytes)
{
    if (!rec || rec->rid == 0 || count > UINT16_MAX || bytes > UINT32_MAX || (rec->len && !rec->data))
        return;
    EntryCache* cache = cache_of(dict, true);
    if (!cache || cache->records.count(rec->rid))
        return;
    const size_t size = KeptRecord::size_for(count, bytes, rec->len);
    if (cache->record_bytes + size > kEntryKeepLimit)
        return;
    RecordPtr kept(new (::operator new(size))
                       KeptRecord{rec->rid, rec->len, uint16_t(count), uint32_t(bytes), 0});
    for (size_t i = 0; i < count; ++i)
        kept->spot()[i] = {levels[i], nullptr};
    if (bytes)
        std::memcpy(kept->table(), table, bytes);
    if (rec->len)
        std::memcpy(kept->data(), rec->data, rec->len);
    rec->kept = kept.get();
    rec->kept_stamp = cache->stamp;
    cache->record_bytes += size;
    ++cache->counts.records;
    cache->records.emplace(rec->rid, std::move(kept));
}

EntryKeepCounts entry_keep_counts(Dictionary& dict)
{
    EntryCache* cache = cache_of(dict, false);
    return cache ? cache->counts : EntryKeepCounts{};
}
