#include "engine/dag/entrykeep.h"

#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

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
// allocation holds the header and, after it, the blocks one after the other, the relocations, the
// versions, the OPT places, the block sizes and the record bytes it was expanded from (to check a
// record against): a copy reads them in that order, and an image costs one allocation to make and
// one to drop.
struct Image {
    uint32_t data_len, chunks, nrel, nupd, nopt, level_len;
    Loc head; // the top level's first label
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(this + 1); }
    const Reloc* rel() const { return reinterpret_cast<const Reloc*>(data() + padded(data_len)); }
    // Versions, stamped with the copy's update number and linked to themselves.
    const Loc* upd() const { return reinterpret_cast<const Loc*>(rel() + nrel); }
    // Versions whose value is the sentence's OPT value.
    const Loc* opt() const { return upd() + nupd; }
    const uint32_t* chunk_size() const { return reinterpret_cast<const uint32_t*>(opt() + nopt); }
    const uint8_t* level() const { return reinterpret_cast<const uint8_t*>(chunk_size() + chunks); }
    size_t bytes() const { return size_for(data_len, chunks, nrel, nupd, nopt, level_len); }

    static size_t padded(size_t n) { return (n + alignof(Reloc) - 1) & ~(alignof(Reloc) - 1); }
    static size_t size_for(size_t data, size_t chunks, size_t rel, size_t upd, size_t opt, size_t level)
    {
        return sizeof(Image) + padded(data) + rel * sizeof(Reloc) + (upd + opt) * sizeof(Loc) +
               chunks * sizeof(uint32_t) + level;
    }
};
static_assert(sizeof(Image) % alignof(Reloc) == 0 && alignof(Reloc) >= alignof(uint32_t));
struct ImageFree {
    void operator()(const Image* im) const { ::operator delete(const_cast<Image*>(im)); }
};
using ImagePtr = std::unique_ptr<const Image, ImageFree>;

// The images of one dictionary's entries, held by the dictionary. What is kept stays true while
// the dictionary is read-only and no file system of the process has changed since it was read
// (fs_change_count); after a change it is dropped at the next use. Copies already made live in
// their sentences' arenas, so dropping is safe at any time.
struct EntryCache final : DictionaryCache {
    std::unordered_map<uint64_t, ImagePtr> images; // null: tried, cannot be kept
    uint64_t changes = 0;
    size_t bytes = 0;
    EntryKeepCounts counts{};
};

// The cache of dict as it stands now, or null when none may be used (or made, with !make).
EntryCache* cache_of(Dictionary& dict, bool make)
{
    std::unique_ptr<DictionaryCache>& slot = dict.entry_cache();
    auto* c = static_cast<EntryCache*>(slot.get()); // only this file fills the slot
    const uint64_t changes = fs_change_count();
    if (c && c->changes == changes)
        return c;
    if (!c && !make)
        return nullptr;
    int fs = dict.file_system();
    if (fs == 0 || !fs_read_only(fs)) {
        if (c)
            c->images.clear(), c->bytes = 0;
        return nullptr;
    }
    if (!c) {
        slot = std::make_unique<EntryCache>();
        c = static_cast<EntryCache*>(slot.get());
    }
    c->images.clear();
    c->bytes = 0;
    c->changes = changes;
    return c;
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
    ImagePtr keep(const uint8_t* level, size_t len) const
    {
        size_t size =
            Image::size_for(buf_.size(), start_.size(), rel_.size(), upd_.size(), opt_at_.size(), len);
        auto* im = new (::operator new(size)) Image{static_cast<uint32_t>(buf_.size()),
                                                    static_cast<uint32_t>(start_.size()),
                                                    static_cast<uint32_t>(rel_.size()),
                                                    static_cast<uint32_t>(upd_.size()),
                                                    static_cast<uint32_t>(opt_at_.size()),
                                                    static_cast<uint32_t>(len),
                                                    head_};
        // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
        auto put = [](const void* to, const auto& from) {
            if (!from.empty())
                std::memcpy(const_cast<void*>(to), from.data(), from.size() * sizeof(from[0]));
        };
        put(im->data(), buf_);
        put(im->rel(), rel_);
        put(im->upd(), upd_);
        put(im->opt(), opt_at_);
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
};

} // namespace

DHNODE* entry_keep_copy(DagStoreState& ds, Dictionary& dict, const DICTREC* rec, const uint8_t* level,
                        size_t len)
{
    if (!rec || rec->rid == 0 || tracking(ds))
        return nullptr;
    EntryCache* cache = cache_of(dict, false);
    if (!cache)
        return nullptr;
    auto it = cache->images.find(key_of(rec, level));
    if (it == cache->images.end() || !it->second)
        return nullptr;
    const Image& im = *it->second;
    if (im.level_len != len || std::memcmp(im.level(), level, len) != 0)
        return nullptr;

    update_bump(ds, 1);
    uint16_t n = ds.update_number;
    DHNODE* dag = dag_alloc_dhnode(ds);
    dag->count = 1;
    dag->updnos = goodulst_set(ds, 0, 1, 0, 1);
    const size_t chunks = im.chunks;
    const uint32_t* sizes = im.chunk_size();
    const Reloc* rel = im.rel();
    const Loc* upd = im.upd();
    thread_local std::vector<unsigned char*> base;
    base.resize(chunks);
    const unsigned char* from = im.data();
    for (size_t c = 0; c < chunks; ++c) {
        base[c] = static_cast<unsigned char*>(heap_alloc_overwritten(ds.arena, sizes[c]));
        std::memcpy(base[c], from, sizes[c]);
        from += sizes[c];
    }
    if (chunks == 1) {
        unsigned char* b = base[0];
        for (const Reloc *r = rel, *e = rel + im.nrel; r != e; ++r) {
            void* to = b + r->to.off;
            std::memcpy(b + r->at.off, &to, sizeof to);
        }
        for (const Loc *at = upd, *e = upd + im.nupd; at != e; ++at) {
            auto* u = reinterpret_cast<UPDNODE*>(b + at->off);
            u->updnum = n;
            u->updlink = u;
        }
    } else {
        for (const Reloc *r = rel, *e = rel + im.nrel; r != e; ++r) {
            void* to = base[r->to.chunk] + r->to.off;
            std::memcpy(base[r->at.chunk] + r->at.off, &to, sizeof to);
        }
        for (const Loc *at = upd, *e = upd + im.nupd; at != e; ++at) {
            auto* u = reinterpret_cast<UPDNODE*>(base[at->chunk] + at->off);
            u->updnum = n;
            u->updlink = u;
        }
    }
    if (im.nopt) {
        VALNODE* opt = opt_value(ds);
        for (const Loc *o = im.opt(), *e = o + im.nopt; o != e; ++o)
            reinterpret_cast<UPDNODE*>(base[o->chunk] + o->off)->valptr = opt;
    }
    dag->headlvn = reinterpret_cast<LVNODE*>(base[im.head.chunk] + im.head.off);
    ++cache->counts.copies;
    return dag;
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
    if (cache->images.count(key))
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
    cache->images.emplace(key, std::move(im));
}

EntryKeepCounts entry_keep_counts(Dictionary& dict)
{
    EntryCache* cache = cache_of(dict, false);
    return cache ? cache->counts : EntryKeepCounts{};
}
