#include "engine/dag/entrykeep.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/dag/goodulst.h"
#include "engine/dag/kept.h"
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

// An entry's nodes as they will lie in the arena, in blocks that each fit one arena heap.
struct Image {
    uint32_t level_len;
    const uint8_t* level; // the record bytes it was expanded from, to check a record against
    uint32_t chunks;
    const uint32_t* chunk_size;
    const unsigned char* const* chunk;
    uint32_t nrel, nupd, nopt;
    const Reloc* rel;
    const Loc* upd; // versions, stamped with the copy's update number
    const Loc* opt; // versions whose value is the sentence's OPT value
    Loc head;       // the top level's first label
};

std::unordered_map<uint64_t, const Image*> images; // null: tried, cannot be kept
EntryKeepCounts counts{};

void forget()
{
    images.clear();
}

uint64_t key_of(const DICTREC* rec, const uint8_t* level)
{
    return uint64_t{rec->rid} << 32 | uint32_t(level - rec->data);
}

// While a rule's updates are tracked every new version is recorded: copies are not used then.
bool tracking()
{
    return dag_store().update_record_versions && dag_store().update_record_heads;
}

template <class T> T* kept_array(const std::vector<T>& v)
{
    if (v.empty())
        return nullptr;
    auto* p = static_cast<T*>(kept::alloc(sizeof(T) * v.size(), alignof(T)));
    std::memcpy(p, v.data(), sizeof(T) * v.size());
    return p;
}

// Lays a frozen DAG out as an image. Nodes are written with their pointer fields cleared and a
// relocation for each; nodes reached twice are laid out once, so sharing survives the copy.
class Layout
{
  public:
    bool build(DHNODE* dag)
    {
        ok_ = true;
        buf_.clear();
        start_.clear();
        at_.clear();
        todo_.clear();
        rel_.clear();
        upd_.clear();
        opt_at_.clear();
        opt_ = dag_store().OPT_VALUE;
        head_ = link_target(dag->headlvn, Lv, 0);
        while (ok_ && !todo_.empty()) {
            Work w = todo_.back();
            todo_.pop_back();
            lay(w);
        }
        return ok_;
    }
    const Image* keep(const uint8_t* level, size_t len) const
    {
        auto* im = kept::make<Image>();
        im->level_len = static_cast<uint32_t>(len);
        auto* l = static_cast<uint8_t*>(kept::alloc(len ? len : 1, 8));
        std::memcpy(l, level, len);
        im->level = l;
        im->chunks = static_cast<uint32_t>(start_.size());
        auto* data = static_cast<unsigned char*>(kept::alloc(buf_.size(), 8));
        std::memcpy(data, buf_.data(), buf_.size());
        auto* sizes = static_cast<uint32_t*>(kept::alloc(sizeof(uint32_t) * start_.size(), 8));
        auto* blocks = static_cast<const unsigned char**>(kept::alloc(sizeof(void*) * start_.size(), 8));
        for (size_t c = 0; c < start_.size(); ++c) {
            size_t end = c + 1 < start_.size() ? start_[c + 1] : buf_.size();
            sizes[c] = static_cast<uint32_t>(end - start_[c]);
            blocks[c] = data + start_[c];
        }
        im->chunk_size = sizes;
        im->chunk = blocks;
        im->nrel = static_cast<uint32_t>(rel_.size());
        im->rel = kept_array(rel_);
        im->nupd = static_cast<uint32_t>(upd_.size());
        im->upd = kept_array(upd_);
        im->nopt = static_cast<uint32_t>(opt_at_.size());
        im->opt = kept_array(opt_at_);
        im->head = head_;
        return im;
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
            upd_.push_back(w.at);
            rel_.push_back(
                {{w.at.chunk, static_cast<uint32_t>(w.at.off + offsetof(UPDNODE, updlink))}, w.at});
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

DHNODE* entry_keep_copy(const Dictionary& dict, const DICTREC* rec, const uint8_t* level, size_t len)
{
    if (!rec || rec->rid == 0 || images.empty() || tracking() || !kept::usable(dict))
        return nullptr;
    auto it = images.find(key_of(rec, level));
    if (it == images.end() || !it->second)
        return nullptr;
    const Image& im = *it->second;
    if (im.level_len != len || std::memcmp(im.level, level, len) != 0)
        return nullptr;

    update_bump(1);
    uint16_t n = dag_store().update_number;
    DHNODE* dag = dag_alloc_dhnode();
    dag->count = 1;
    dag->updnos = goodulst_set(0, 1, 0, 1);
    thread_local std::vector<unsigned char*> base;
    base.resize(im.chunks);
    for (uint32_t c = 0; c < im.chunks; ++c) {
        base[c] =
            static_cast<unsigned char*>(heap_alloc_aligned(dag_store().arena, im.chunk_size[c], kArenaAlign));
        std::memcpy(base[c], im.chunk[c], im.chunk_size[c]);
    }
    if (im.chunks == 1) {
        unsigned char* b = base[0];
        for (uint32_t i = 0; i < im.nrel; ++i) {
            void* to = b + im.rel[i].to.off;
            std::memcpy(b + im.rel[i].at.off, &to, sizeof to);
        }
    } else {
        for (uint32_t i = 0; i < im.nrel; ++i) {
            const Reloc& r = im.rel[i];
            void* to = base[r.to.chunk] + r.to.off;
            std::memcpy(base[r.at.chunk] + r.at.off, &to, sizeof to);
        }
    }
    for (uint32_t i = 0; i < im.nupd; ++i)
        reinterpret_cast<UPDNODE*>(base[im.upd[i].chunk] + im.upd[i].off)->updnum = n;
    if (im.nopt) {
        VALNODE* opt = opt_value();
        for (uint32_t i = 0; i < im.nopt; ++i)
            reinterpret_cast<UPDNODE*>(base[im.opt[i].chunk] + im.opt[i].off)->valptr = opt;
    }
    dag->headlvn = reinterpret_cast<LVNODE*>(base[im.head.chunk] + im.head.off);
    ++counts.copies;
    return dag;
}

void entry_keep_add(const Dictionary& dict, const DICTREC* rec, const uint8_t* level, size_t len,
                    DHNODE* frozen)
{
    if (!rec || rec->rid == 0 || !frozen || !kept::usable(dict))
        return;
    uint64_t key = key_of(rec, level);
    if (images.count(key))
        return;
    kept::on_drop(forget);
    const Image* im = nullptr;
    if (frozen->headlvn) {
        thread_local Layout layout;
        if (layout.build(frozen)) {
            im = layout.keep(level, len);
            ++counts.images;
        }
    }
    images.emplace(key, im);
}

EntryKeepCounts entry_keep_counts()
{
    return counts;
}
