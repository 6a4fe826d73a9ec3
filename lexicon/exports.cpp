// The exported calls. Every export checks its handle first, never lets an exception out and
// answers -999 for a handle that is not live.
//
// Instances live in a handle table of KVLX_MAX_INSTANCES slots; a handle is (generation << 4) | slot,
// so a released or forged handle names no live slot and is refused without touching memory. Each
// call leases its instance, so a release from another thread cannot free it mid-call. The work on
// an instance takes no lock (one thread at a time per instance).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/util/handle_table.h"
#include "lexicon/affix.h"
#include "lexicon/kvlexicon.h"
#include "lexicon/lexdump.h"
#include "lexicon/lexregistry.h"
#include "lexicon/lexstore.h"
#include "lexicon/normalizer.h"
#include "platform/registry.h"
#include "platform/sync.h"

using namespace lex;

namespace
{

// Lookup treats an instance whose magic differs from this value as damaged, so the value must stay
// distinct from kMagicDead.
constexpr uint32_t kMagicAlive = 0xabcd1234u;
constexpr uint32_t kMagicDead = 0xddddddddu;

// Owns everything one handle names. The normaliser is handed a pointer to the processor in
// kvps_Initialize, so the processor must be unhooked from the normaliser before it is freed, as
// Destroy and kvps_Close do.
struct LexInstance {
    uint32_t magic = kMagicAlive;
    std::unique_ptr<CLexicon> lexicon;
    std::unique_ptr<CPsProcessor> affixes;
    std::unique_ptr<CNormalizer> normalizer;
};

void Destroy(LexInstance* inst);

// Unloading the library ends the table and with it the instances still in it.
HandleTable<LexInstance, 4>& Instances()
{
    // The table must have a slot for each instance the library allows, or Insert would refuse
    // handles below the documented limit. The function-local static is built on first use.
    static_assert(HandleTable<LexInstance, 4>::kSlots >= KVLX_MAX_INSTANCES);
    static HandleTable<LexInstance, 4> table(KVLX_MAX_INSTANCES);
    return table;
}

// Per thread, so one thread's failed create does not overwrite the code another thread is about to
// read; kvlx_GetLastError returns this copy.
thread_local int t_lastError = 0;

void SetLastError(int code)
{
    t_lastError = code;
    plat::set_last_error(static_cast<uint32_t>(code));
}

// Order matters: close the lexicon first, inside its own try so a throwing close still lets the
// instance be freed, then mark it dead, unhook the normaliser, and free the processor before the
// normaliser and lexicon.
void Destroy(LexInstance* inst)
{
    if (!inst)
        return;
    try {
        if (inst->lexicon)
            inst->lexicon->Close();
    } catch (...) {
    }
    // Marked before the members go, so Lookup's magic check refuses this instance rather than
    // using half-freed members.
    inst->magic = kMagicDead;
    if (inst->normalizer && inst->affixes)
        inst->normalizer->ForgetProcessor(inst->affixes.get());
    inst->affixes.reset();
    inst->normalizer.reset();
    inst->lexicon.reset();
    delete inst;
}

// The live instance of a handle, pinned for the call, or an empty lease. A damaged instance is
// dropped.
HandleTable<LexInstance, 4>::Lease Lookup(LexHandle h)
{
    // The lease pins the instance for as long as the caller holds it. An instance with bad magic
    // or no lexicon is removed from the table, passing the object just checked, and the caller
    // sees an empty lease.
    auto lease = Instances().Acquire(h);
    if (lease && (lease->magic != kMagicAlive || !lease->lexicon)) {
        Instances().RemoveIf(h, lease.get());
        return {};
    }
    return lease;
}

// Runs work on the pinned instance and maps any exception to the caller's failure code. A handle
// that is not live always gives KVLX_BAD_HANDLE, whatever failure is. The lease lives until
// return, so the instance cannot be freed while work runs.
template <class F> int Guarded(LexHandle h, int failure, F&& work)
{
    try {
        auto inst = Lookup(h);
        if (!inst)
            return KVLX_BAD_HANDLE;
        return work(*inst);
    } catch (...) {
        return failure;
    }
}

// Only null is refused; an empty string passes and is handed on to the lexicon or processor.
bool ValidText(const char* s)
{
    return s != nullptr;
}

// How many of the ';'-joined items of `src` fit, joined, in `cap` bytes with the NUL.
size_t ItemsThatFit(const std::string& src, size_t cap)
{
    size_t items = 0, at = 0;
    for (;;) {
        size_t end = src.find(';', at);
        size_t stop = end == std::string::npos ? src.size() : end;
        // stop is the length of all items up to this one with their separators, and +1 is the NUL.
        // For "ab;cde;f" and cap 6, "ab" needs 3 bytes and counts, but "ab;cde" needs 7, so the
        // answer is 1.
        if (stop + 1 > cap)
            return items;
        ++items;
        if (end == std::string::npos)
            return items;
        at = end + 1;
    }
}

// Copies the first `items` ';'-joined items of `src`, cut to the buffer when even they do not fit.
void CopyJoined(char* dst, size_t cap, const std::string& src, size_t items)
{
    if (!dst || cap == 0)
        return;
    // After the loop, n is the length of the first items items joined. For "ab;cde;f" and items 2,
    // n is 6, giving "ab;cde". For items 0, n stays 0 and an empty string is written. A list
    // shorter than items stops at its full length.
    size_t n = 0, at = 0;
    for (size_t i = 0; i < items; ++i) {
        size_t end = src.find(';', at);
        n = end == std::string::npos ? src.size() : end;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    // When even the first item exceeds the buffer, the text is cut mid-item so the NUL still fits.
    n = std::min(n, cap - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

void CopyField(char* dst, size_t cap, const std::string& src)
{
    // Cuts to cap-1 bytes plus the NUL. The caller's dst must hold cap bytes, with cap at least 1.
    size_t n = src.size() < cap ? src.size() : cap - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

int Analyse(LexHandle h, const char* word, char* stem, char* prefix, char* suffix, int* info, int flags,
            bool ex)
{
    // An exception inside the analysis reports 1, the same as "no analysis" for kvps_CheckWord.
    return Guarded(h, 1, [&](LexInstance& inst) {
        // The processor is absent until kvps_Initialize succeeds in creating it, and again after
        // kvps_Close.
        if (!inst.affixes)
            return KVLX_BAD_HANDLE;
        std::string s, p, x;
        int32_t inf = 0;
        // A null word yields result 0 and three empty lists, which are still written to the
        // buffers below.
        int r = ValidText(word) ? inst.affixes->Check(word, s, p, x, inf, flags, false) : 0;
        // The three lists stay parallel: each keeps the analyses that fit in all three.
        size_t items = ItemsThatFit(s, stem ? KVPS_STEM_SIZE : SIZE_MAX);
        // A null buffer counts as unlimited (SIZE_MAX), so it never narrows the item count of the
        // buffers that were given.
        items = std::min(items, ItemsThatFit(p, prefix ? KVPS_AFFIX_SIZE : SIZE_MAX));
        // At least one item is always kept, so the first analysis reaches the caller, cut by
        // CopyJoined if it is too long.
        items = std::max<size_t>(1, std::min(items, ItemsThatFit(x, suffix ? KVPS_AFFIX_SIZE : SIZE_MAX)));
        CopyJoined(stem, KVPS_STEM_SIZE, s, items);
        CopyJoined(prefix, KVPS_AFFIX_SIZE, p, items);
        CopyJoined(suffix, KVPS_AFFIX_SIZE, x, items);
        if (info)
            *info = inf;
        // The Ex variant passes on Check's 0, 1 or 2. The plain variant answers 0 for any analysis
        // and 1 for none.
        if (ex)
            return r;
        return r == 1 || r == 2 ? 0 : 1;
    });
}

// At unload: this library carries its own copy of the registry store, whose connections
// would otherwise outlive the code that owns them.
__attribute__((destructor)) void CloseRegistryAtUnload()
{
    // The destructor attribute makes this run when the library is unloaded, after no export can be
    // called again.
    plat::registry_close_all();
}

} // namespace

KVLX_API LexHandle kvlx_CreateInstance(void)
{
    try {
        // nothrow new gives null instead of throwing, so the failure branch below can choose its
        // error code.
        std::unique_ptr<LexInstance> inst(new (std::nothrow) LexInstance);
        if (inst)
            inst->lexicon.reset(new (std::nothrow) CLexicon);
        if (!inst || !inst->lexicon) {
            // If the table is already full, the failure is reported as too many instances rather
            // than as a lack of memory.
            SetLastError(Instances().Count() < KVLX_MAX_INSTANCES ? KVLX_ERROR_OUT_OF_MEMORY
                                                                  : KVLX_ERROR_TOO_MANY_INSTANCES);
            return -1;
        }
        // The table takes ownership and calls Destroy when the instance finally leaves it. A
        // negative result means no free slot.
        int h = Instances().Insert(inst.release(), Destroy);
        if (h < 0) {
            SetLastError(KVLX_ERROR_TOO_MANY_INSTANCES);
            return -1;
        }
        SetLastError(0);
        return h;
    } catch (...) {
        SetLastError(KVLX_ERROR_OUT_OF_MEMORY);
        return -1;
    }
}

// The instance leaves the table at once; it is closed and freed when the last call still using
// it returns.
KVLX_API int kvlx_ReleaseInstance(LexHandle h)
{
    // The lease keeps the instance alive across RemoveIf. It is freed when this and every other
    // lease end. The call returns 1 when the table did not remove it.
    try {
        auto inst = Lookup(h);
        if (!inst)
            return KVLX_BAD_HANDLE;
        return Instances().RemoveIf(h, inst.get()) ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

KVLX_API int kvlx_GetLastError(void)
{
    // Only kvlx_CreateInstance sets this code among the exports here, so it describes the calling
    // thread's last create.
    return t_lastError;
}

KVLX_API int kvlx_Open(LexHandle h, const char* path, int languageId, int writable)
{
    return Guarded(h, 1, [&](LexInstance& i) {
        // A null path is refused before the lexicon is asked to open it.
        return ValidText(path) && i.lexicon->Open(path, languageId, writable != 0) ? 0 : 1;
    });
}

KVLX_API int kvlx_OpenId(LexHandle h, int source, int target, float version, int writable)
{
    return Guarded(h, 1, [&](LexInstance& i) {
        return i.lexicon->OpenId(source, target, version, writable != 0) ? 0 : 1;
    });
}

KVLX_API int kvlx_IsOpen(LexHandle h)
{
    // -1 means either a closed lexicon or an exception. A handle that is not live gives -999.
    return Guarded(h, -1, [&](LexInstance& i) {
        if (!i.lexicon->IsOpen())
            return -1;
        int language = i.lexicon->GetLanguage() & 0xffff;
        int tlanguage = i.lexicon->GetTLanguage() & 0xffff;
        // Source language in the upper part, target in the low byte. For example, source 1 and
        // target 2 give 0x102.
        return (language << 8) | tlanguage;
    });
}

KVLX_API int kvlx_Close(LexHandle h)
{
    // Edits the disk could not take are lost: the caller hears of it.
    return Guarded(h, 0, [&](LexInstance& i) { return i.lexicon->Close() ? 0 : 1; });
}

KVLX_API int kvlx_Exists(LexHandle h, const char* word)
{
    return Guarded(h, 1, [&](LexInstance& i) { return ValidText(word) && i.lexicon->Exists(word) ? 0 : 1; });
}

// Shared by the three list getters, which differ only in the field type asked for. The separator
// is narrowed to a single char.
static int ListOf(LexHandle h, const char* word, int pos, char* list, int separator, int32_t type)
{
    return Guarded(h, 1, [&](LexInstance& i) {
        return ValidText(word) && i.lexicon->List(word, pos, type, list, static_cast<char>(separator), false)
                   ? 0
                   : 1;
    });
}

KVLX_API int kvlx_GetStems(LexHandle h, const char* word, int pos, char* list, int separator)
{
    return ListOf(h, word, pos, list, separator, kStem);
}

KVLX_API int kvlx_GetAltForms(LexHandle h, const char* word, int pos, char* list, int separator)
{
    return ListOf(h, word, pos, list, separator, kAltForm);
}

KVLX_API int kvlx_GetInflections(LexHandle h, const char* word, int pos, char* list, int separator)
{
    return ListOf(h, word, pos, list, separator, kInflect);
}

KVLX_API int kvlx_GetAttributes(LexHandle h, const char* word, int* out)
{
    return Guarded(h, 1, [&](LexInstance& i) {
        int32_t v = 0;
        // out is written even on failure, then holding 0 or whatever the lexicon left in v.
        bool ok = ValidText(word) && i.lexicon->GetAttributes(word, &v);
        if (out)
            *out = v;
        return ok ? 0 : 1;
    });
}

KVLX_API int kvlx_SetAttributes(LexHandle h, const char* word, int value)
{
    return Guarded(h, 1, [&](LexInstance& i) {
        // The value is stored as four bytes in the attribute field at position 0.
        std::string v = Int32Bytes(value);
        return ValidText(word) && i.lexicon->SetField(word, 0, kAttrib, v.data(), 4) ? 0 : 1;
    });
}

KVLX_API int kvlx_GetUses(LexHandle h, const char* word, int pos, int* out)
{
    return Guarded(h, 1, [&](LexInstance& i) {
        int32_t v = 0;
        bool ok = ValidText(word) && i.lexicon->GetUses(word, pos, &v);
        if (out)
            *out = v;
        return ok ? 0 : 1;
    });
}

KVLX_API int kvlx_SetUses(LexHandle h, const char* word, int pos, int value)
{
    return Guarded(h, 1, [&](LexInstance& i) {
        // Unlike attributes, uses are stored at the caller's position.
        std::string v = Int32Bytes(value);
        return ValidText(word) && i.lexicon->SetField(word, pos, kUse, v.data(), 4) ? 0 : 1;
    });
}

KVLX_API int kvlx_GetExAttributes2(LexHandle h, const char* word, int fieldType, int pos, int* out)
{
    return Guarded(h, 1, [&](LexInstance& i) {
        int32_t v = 0;
        bool ok = ValidText(word) && i.lexicon->GetExAttributes(word, fieldType, &v, pos);
        if (out)
            *out = v;
        return ok ? 0 : 1;
    });
}

KVLX_API int kvlx_GetExAttributes(LexHandle h, const char* word, int fieldType, int* out)
{
    // The same lookup with the position left open as kPosAny.
    return kvlx_GetExAttributes2(h, word, fieldType, kPosAny, out);
}

static int HasAttribute(LexHandle h, const char* word, int32_t bit)
{
    return Guarded(h, 1, [&](LexInstance& i) {
        int32_t v = 0;
        // Only the low byte of the attributes is tested. 0 means the bit is set; 1 covers an unset
        // bit, an unknown word or a null word.
        return ValidText(word) && i.lexicon->GetAttributes(word, &v) && (v & 0xff & bit) ? 0 : 1;
    });
}

KVLX_API int kvlx_IsNoun(LexHandle h, const char* word)
{
    return HasAttribute(h, word, kAttrNoun);
}
KVLX_API int kvlx_IsVerb(LexHandle h, const char* word)
{
    return HasAttribute(h, word, kAttrVerb);
}
KVLX_API int kvlx_IsAdjective(LexHandle h, const char* word)
{
    return HasAttribute(h, word, kAttrAdjective);
}
KVLX_API int kvlx_IsAdverb(LexHandle h, const char* word)
{
    return HasAttribute(h, word, kAttrAdverb);
}

KVLX_API int kvlx_GetMeanings(LexHandle h, const char* word, int pos, char* list, int separator,
                              int defaultOnly, int withMasks)
{
    return Guarded(h, 1, [&](LexInstance& i) {
        return ValidText(word) && i.lexicon->GetMeanings(word, pos, list, static_cast<char>(separator),
                                                         defaultOnly != 0, withMasks != 0)
                   ? 0
                   : 1;
    });
}

KVLX_API int kvlx_GetMeanings4Domain(LexHandle h, const char* word, int pos, char* list, int separator,
                                     int domainMask)
{
    return Guarded(h, 1, [&](LexInstance& i) {
        return ValidText(word) && i.lexicon->GetMeanings4Domain(word, pos, list, static_cast<char>(separator),
                                                                domainMask)
                   ? 0
                   : 1;
    });
}

KVLX_API int kvlx_GetDomains(LexHandle h, const char* word, int pos, int* out)
{
    return Guarded(h, 1, [&](LexInstance& i) {
        int32_t v = 0;
        bool ok = ValidText(word) && i.lexicon->GetDomains(word, pos, &v);
        if (out)
            *out = v;
        return ok ? 0 : 1;
    });
}

KVLX_API int kvlx_CheckUse(LexHandle h, const char* categoryName, int* out)
{
    // The lookup needs no instance, but the handle is still checked. A zero mask is reported as
    // failure.
    return Guarded(h, 1, [&](LexInstance&) {
        int32_t mask = CLexicon::CheckUse(categoryName);
        if (out)
            *out = mask;
        return mask ? 0 : 1;
    });
}

KVLX_API int kvlx_GetDomainId(LexHandle h, const char* domainName)
{
    return Guarded(h, -1, [&](LexInstance& i) { return i.lexicon->GetDomainId(domainName); });
}

KVLX_API int kvlx_GetDomainName(LexHandle h, int domainId, char* buffer, int size)
{
    return Guarded(h, -1, [&](LexInstance& i) {
        std::string name;
        if (!i.lexicon->GetDomainName(domainId, name))
            return -1;
        // Only the low 16 bits of size count as capacity, so a negative size becomes a large one,
        // such as -1 giving 0xffff.
        size_t cap = static_cast<uint32_t>(size) & 0xffff;
        // Returns the bytes needed, NUL included, when there is no buffer or it is too small. For
        // a 3-letter name and size 3, the answer is 4 and nothing is copied.
        if (!buffer || name.size() + 1 > cap)
            return static_cast<int>(name.size() + 1);
        std::memcpy(buffer, name.c_str(), name.size() + 1);
        return 0;
    });
}

KVLX_API int kvlx_AddRecord(LexHandle h, const char* word, int pos, int fieldType, const void* data,
                            int length)
{
    return Guarded(h, 1, [&](LexInstance& i) {
        // data and length go to the lexicon unchecked; their meaning depends on fieldType.
        return ValidText(word) && i.lexicon->SetField(word, pos, fieldType, data, length) ? 0 : 1;
    });
}

KVLX_API int kvlx_RemoveRecord(LexHandle h, const char* word, int pos, int fieldType, const void* data,
                               int length)
{
    return Guarded(h, 1, [&](LexInstance& i) {
        return ValidText(word) && i.lexicon->RemoveField(word, pos, fieldType, data, length) ? 0 : 1;
    });
}

KVLX_API int kvlx_DeleteWord(LexHandle h, const char* word)
{
    // The lexicon's own result code is returned as it is.
    return Guarded(h, 1, [&](LexInstance& i) { return ValidText(word) ? i.lexicon->DeleteWord(word) : 1; });
}

KVLX_API int kvps_Initialize(LexHandle h, int languageId, const char* profilePath, int withNormalizer)
{
    return Guarded(h, 3, [&](LexInstance& i) {
        // The open lexicon is lent to the processor only when its source language is the one asked
        // for. Otherwise the processor and normaliser get nullptr.
        const int open = i.lexicon->IsOpen() ? i.lexicon->GetLanguage() : -1;
        CLexicon* lexicon = open == languageId ? i.lexicon.get() : nullptr;
        // Any previous processor and normaliser are freed before new ones are built.
        i.affixes.reset();
        i.normalizer.reset();
        i.affixes.reset(new (std::nothrow) CPsProcessor);
        if (!i.affixes)
            return 3;
        // The normaliser is created first because Load receives it. 3 means no processor, 4 means
        // no normaliser and 5 means Load failed.
        if (withNormalizer) {
            i.normalizer.reset(new (std::nothrow) CNormalizer);
            if (!i.normalizer) {
                i.affixes.reset();
                return 4;
            }
            i.normalizer->Create(languageId, lexicon, i.affixes.get(), true);
        }
        return i.affixes->Load(languageId, profilePath, lexicon, withNormalizer != 0, i.normalizer.get()) ? 0
                                                                                                          : 5;
    });
}

KVLX_API int kvps_CheckWord(LexHandle h, const char* word, char* stem, char* prefix, char* suffix, int* info,
                            int flags)
{
    return Analyse(h, word, stem, prefix, suffix, info, flags, false);
}

KVLX_API int kvps_CheckWordEx(LexHandle h, const char* word, char* stem, char* prefix, char* suffix,
                              int* info, int flags)
{
    return Analyse(h, word, stem, prefix, suffix, info, flags, true);
}

KVLX_API int kvps_CheckWord2(LexHandle h, int* count, const char* word, PsAnalysis* results, int maxResults,
                             int* written, int flags)
{
    // Zeroed before the handle is checked, so callers see 0 even for a bad handle or a null word.
    if (count)
        *count = 0;
    if (written)
        *written = 0;
    return Guarded(h, 0, [&](LexInstance& i) {
        if (!i.affixes || !ValidText(word))
            return 0;
        std::vector<PsResult> found;
        // Only the low byte of flags decides a restricted analysis.
        int n = i.affixes->CheckAll(word, found, (flags & 0xff) != 0);
        if (count)
            *count = n;
        int w = 0;
        // At most maxResults entries are copied, while count still reports every analysis found.
        // Text fields are cut to the fixed arrays.
        for (; results && w < maxResults && w < n; ++w) {
            PsAnalysis& a = results[w];
            const PsResult& r = found[static_cast<size_t>(w)];
            CopyField(a.prefix, sizeof a.prefix, r.prefix);
            // The morpheme pointers are handed out as they are, not the ids they point to.
            a.prefixMorphemes = r.prefixMorphemes;
            CopyField(a.stem, sizeof a.stem, r.stem);
            CopyField(a.suffix, sizeof a.suffix, r.suffix);
            a.suffixMorphemes = r.suffixMorphemes;
            a.classBits = r.classBits;
        }
        if (written)
            *written = w;
        return 0;
    });
}

KVLX_API int kvps_GetMorphemeTable(LexHandle h, const PsMorpheme** out)
{
    return Guarded(h, KVLX_BAD_HANDLE, [&](LexInstance& i) {
        if (!i.affixes)
            return KVLX_BAD_HANDLE;
        // The table returned is the processor's, whether from a profile or the built-in one.
        if (out)
            *out = i.affixes->MorphemeTable();
        return 0;
    });
}

KVLX_API int kvps_GetPsHandle(LexHandle h, CPsProcessorHandle** out)
{
    return Guarded(h, 0, [&](LexInstance& i) {
        // The raw processor pointer is handed out, null before initialisation. kvps_Close or
        // releasing the instance frees it.
        if (out)
            *out = reinterpret_cast<CPsProcessorHandle*>(i.affixes.get());
        return 0;
    });
}

KVLX_API int kvps_Normalize(LexHandle h, char* word)
{
    return Guarded(h, -1, [&](LexInstance& i) {
        if (!i.normalizer)
            return KVLX_BAD_HANDLE;
        if (!word)
            return -1;
        OrthoNormalizer* v = i.normalizer->Variant();
        if (!v)
            return -1;
        std::string w = word;
        // The result is cut to the length of the caller's original text, so it never writes past
        // the original terminator.
        const size_t room = w.size();
        // stemOnly is cleared for a whole-word pass and put back afterwards, so later analyses see
        // the setting they were loaded with.
        const bool saved = v->stemOnly;
        v->stemOnly = false;
        int r = i.normalizer->Normalize(w, kModeWholeWord, false, 0);
        v->stemOnly = saved;
        CopyField(word, room + 1, w);
        return r;
    });
}

KVLX_API int kvps_Close(LexHandle h)
{
    return Guarded(h, KVLX_BAD_HANDLE, [&](LexInstance& i) {
        // Only the processor is freed; the normaliser stays with the instance until the next
        // kvps_Initialize or release.
        if (!i.affixes)
            return KVLX_BAD_HANDLE;
        // The normaliser borrowed this processor: it must not keep calling into freed memory.
        if (i.normalizer)
            i.normalizer->ForgetProcessor(i.affixes.get());
        i.affixes.reset();
        return 0;
    });
}

KVLX_API int kvlx_Register(const char* path, int replaceOlder)
{
    try {
        // Only the low byte of replaceOlder is read. An exception reports as a failed write.
        return RegisterLexicon(path, (replaceOlder & 0xff) != 0);
    } catch (...) {
        return kRegisterWriteFailed;
    }
}

KVLX_API int kvlx_Unregister(const char* path)
{
    try {
        return UnregisterLexicon(path);
    } catch (...) {
        return 0;
    }
}

KVLX_API LexFieldCursor* kvlx_GetFirstField(LexHandle h, const char* word, int pos, int fieldType,
                                            void* buffer, int* length)
{
    // Guarded's code is dropped, so a bad handle, a null word or an exception all give a null
    // cursor.
    LexFieldCursor* cursor = nullptr;
    Guarded(h, 1, [&](LexInstance& i) {
        if (ValidText(word))
            cursor = i.lexicon->FirstField(word, pos, fieldType, buffer, length);
        return 0;
    });
    return cursor;
}

KVLX_API int kvlx_GetNextField(LexHandle h, LexFieldCursor** cursor, void* buffer, int* length)
{
    return Guarded(h, 1,
                   [&](LexInstance& i) { return i.lexicon->NextField(cursor, buffer, length) ? 0 : 1; });
}

KVLX_API char* kvlx_GetWordAt(LexHandle h, int cursorOperation, char* buffer)
{
    // As with the field cursor, every failure, including a bad handle, shows only as a null
    // result.
    char* result = nullptr;
    Guarded(h, 1, [&](LexInstance& i) {
        result = i.lexicon->WordAt(cursorOperation, buffer);
        return 0;
    });
    return result;
}

KVLX_API char* kvlx_GetFirstWord(LexHandle h, char* buffer)
{
    // The first and next word calls are WordAt with a fixed cursor operation.
    return kvlx_GetWordAt(h, KVLX_CURSOR_FIRST, buffer);
}

KVLX_API char* kvlx_GetNextWord(LexHandle h, char* buffer)
{
    return kvlx_GetWordAt(h, KVLX_CURSOR_NEXT, buffer);
}

KVLX_API int kvlx_DumpRecord(LexHandle h, char* buffer, int size, const char* word)
{
    return Guarded(h, 1, [&](LexInstance& i) {
        return ValidText(word) && DumpRecord(*i.lexicon, buffer, size, word) ? 0 : 1;
    });
}

KVLX_API int kvlx_PrintRecord(LexHandle h, FILE* stream, const char* word)
{
    return Guarded(h, 1, [&](LexInstance& i) {
        return ValidText(word) && PrintRecord(*i.lexicon, stream, word) ? 0 : 1;
    });
}

KVLX_API int kvlx_FindWord(LexHandle h, const char* word, char* buffer)
{
    return Guarded(
        h, 1, [&](LexInstance& i) { return ValidText(word) && i.lexicon->FindWord(word, buffer) ? 0 : 1; });
}
