// Dictionary interface: typed records at four dictionary levels over one keyed file system.
//
// Stored record (the data of a file-system record; key mask 0x3 = fields 1 and 2):
// | offset | width | content                                   |
// |--------|-------|-------------------------------------------|
// | 0      | u16   | 2 (field 1 length)                        |
// | 2      | u16   | dictyp (field 1)                          |
// | 4      | u16   | n (field 2 length)                        |
// | 6      | n     | key text without NUL (field 2)            |
// | 6 + n  | u16   | 4 (field 3 length)                        |
// | 8 + n  | u32   | value (field 3), written as 0             |
// | 12 + n | u16   | m (field 4 length)                        |
// | 14 + n | m     | data (field 4)                            |
//
// Members: 1 "symbol" (class 1), 2 "cor_star", 3 "cor_trid", 4 "tec_star", 5 "tec_trid",
// 6 "usr_star", 7 "usr_trid". Levels: 0 all (User, Tech, Core in that order), -1 Core, -2 Tech,
// -3 User, 1..7 a member directly.
//
// A dictionary is a handle (Dictionary): it owns its file system, caches, kept reads, record buffer
// and function code, so a process can hold several open at once. The free functions below act on
// the bound one: the engine run binds its own (dictionary_bind); before one does (tools, tests), a
// dictionary of the process's own stands in.
//
// Lifecycle: dinit opens the dictionary (caches on when asked); reads fill the caches; the
// end-of-sentence clean-up calls dcache_clear, which drops the decoded forms of what the sentence
// read (they live in its arena) and, unless the dictionary is read-only, the descriptors too;
// dclose ends it. Failures return null/0 with fs_error_code (and dict_function_code) set.
// A dictionary opened read-only keeps its cached descriptors (within a bound) and the file
// system's answers to keyed reads (records and misses) from one sentence to the next, until any
// write, open or close in the process (seen at the next read), or until a sentence ends after
// another process has changed the dictionary's files (one fstat of the master file).
// dict_generation tells other caches of what was read when to start afresh.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/store/kfs.h"

// Record type: language letter in the low byte, kind letter in the high byte ("eW" = 'e' | 'W'<<8).
using dictyp = uint16_t;
constexpr dictyp make_dictyp(char lang, char kind)
{
    return dictyp(uint8_t(lang) | (uint8_t(kind) << 8));
}
inline char dictyp_lang(dictyp t)
{
    return char(t & 0xFF);
}
inline char dictyp_kind(dictyp t)
{
    return char(t >> 8);
}

constexpr int16_t LEVEL_THREAD = 0;
constexpr int16_t LEVEL_CORE = -1;
constexpr int16_t LEVEL_TECH = -2;
constexpr int16_t LEVEL_USER = -3;
constexpr unsigned DICT_MEMBERS = 7;
extern const char* const dict_member_names[DICT_MEMBERS + 1]; // [1] = "symbol" .. [7] = "usr_trid"

// Interface error codes (kept in fs_error_code()) and function codes (dict_function_code).
enum DictError : unsigned {
    DE_BADERR = 256,    // "invalid error number"
    DE_NODATA = 257,    // "No data to write"
    DE_WRTYPE = 258,    // "Invalid type for writing"
    DE_RIDZERO = 259,   // "ID cannot be '0' when reading by ID"
    DE_RDTYPE = 260,    // "Invalid type for reading by type & key"
    DE_RDKEY = 261,     // "Invalid key for reading by type & key"
    DE_NOTTYPE = 262,   // "Record was not written with given type "
    DE_OTHERTYPE = 263, // "Record was read by other than given type "
    DE_NOMEM = 264,     // "Insufficient memory available"
    DE_NONAME = 265,    // "No file name to create"
    DE_KEYLEN = 266,    // "Invalid key length from dictionary"
    DE_TYPE = 267,      // "Invalid type"
    DE_REHASH = 268,    // "Error rewriting entry to hash"
    DE_DHASHKEY = 269,  // "Error from dhashkey"
    DE_BADFUNC = 270,   // "invalid function number"
};
enum DictFunction : uint16_t {
    DF_DWRITE = 257,
    DF_DREADID = 258,
    DF_DREADKEY = 259,
    DF_ALLOC = 260,
    DF_CREADICT = 261,
    DF_DPUTDAT = 262,
    DF_HREADID = 263,
    DF_HREADKEY = 264,
    DF_DFINDID = 265,
    DF_HFINDID = 266,
    DF_DFINDKEY = 267,
    DF_HFINDKEY = 268,
    DF_DHASHID = 269,
};
// The function code of the bound dictionary's last interface error.
uint16_t dict_function_code();
const char* dict_errtext(unsigned code);     // 256..270; others "invalid error number"
const char* dict_function_name(unsigned fn); // 256..269; others "invalid function number"

// One record handed out. key and data are malloc'd copies (data has m + 1 bytes; null when m is
// 0). `decoded`/`form` belong to the code that decodes data (form lives in the sentence arena and
// is never released here). The chain links belong to the caches.
struct DICTREC {
    dictyp type = 0;
    uint8_t decoded = 0; // 0 when read; 1 or 2 once a decoded form is attached
    char* key = nullptr;
    uint32_t rid = 0;
    uint32_t value = 0; // field 3 of the stored record
    uint16_t len = 0;   // data length m
    uint8_t* data = nullptr;
    void* form = nullptr;
    DICTREC* key_next = nullptr;
    DICTREC* rid_next = nullptr;
    uint8_t thread_read = 0; // the caches' mark: a level-0 read (all levels) returned this one
    uint8_t sentence = 0;    // the caches' mark: handed out since the sentence began
    // What the decoding code keeps of this record across sentences, and the stamp it holds for;
    // carried with a descriptor the caches hold, never read here.
    const void* kept = nullptr;
    uint64_t kept_stamp = 0;
};

using DictDamageFn = void (*)(const char* dict, const char* what);

// What a layer above keeps decoded from one dictionary's records across sentences (a cache). The
// dictionary holds it, so each open dictionary has its own, and drops it when it is closed.
struct DictionaryCache {
    virtual ~DictionaryCache() = default;
};

// One dictionary: the calls below are the free functions' of the same meaning (named in each
// comment), acting on this one. Closes what it opened when it goes.
class Dictionary
{
  public:
    Dictionary();
    ~Dictionary();
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;

    int open(char* name, const char* mode, int cache);               // dinit
    int close();                                                     // dclose
    int discard();                                                   // ddiscard
    void report_open_failures(bool on);                              // dict_report_open_failures
    bool is_open() const;                                            // dict_is_open
    void on_damage(DictDamageFn fn);                                 // dict_on_damage
    DICTREC* hread_key(dictyp type, const char* key, int16_t level); // HREADKEY
    DICTREC* hread_id(uint32_t rid);                                 // HREADID
    DICTREC* dread_key(dictyp type, const char* key, int16_t level); // DREADKEY
    DICTREC* dread_id(uint32_t rid);                                 // DREADID
    uint32_t hfind_id(dictyp type, const char* key, int16_t level);  // HFINDID
    uint32_t dfind_id(dictyp type, const char* key, int16_t level);  // DFINDID
    char* hfind_key(uint32_t rid);                                   // HFINDKEY
    char* dfind_key(uint32_t rid);                                   // DFINDKEY
    uint32_t write(DICTREC* rec, int16_t level);                     // DWRITE
    uint32_t remove(DICTREC* rec);                                   // ddelete
    bool cached(const DICTREC* rec) const;                           // dict_cached
    void cache_clear();                                              // dcache_clear
    void error_print();                                              // dict_error_print
    uint16_t function_code() const;                                  // dict_function_code
    FSIOBUF* iobuf();                                                // dict_iobuf
    int file_system() const;                                         // its file-system number, 0 closed
    std::unique_ptr<DictionaryCache>& entry_cache(); // the kept expansions of its entries (entrykeep.h)
    // What generation keeps of the target senses it has fitted (genseed.cpp).
    std::unique_ptr<DictionaryCache>& generation_cache();

    struct Impl;
    Impl& impl() { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

// A cache in one of a dictionary's slots (entry_cache(), generation_cache()) as it may be used
// now. What is kept holds while the dictionary is read-only and no file system of the process has
// changed since it was kept (fs_change_count): after a change it is emptied (C::empty()) before it
// serves again. Null when the dictionary may not be cached, or when there is none and !make.
template <class C> C* usable_cache(Dictionary& dict, std::unique_ptr<DictionaryCache>& slot, bool make = true)
{
    auto* c = static_cast<C*>(slot.get()); // each slot is filled by one kind of cache
    const uint64_t changes = fs_change_count();
    if (c && c->changes == changes)
        return c;
    if (!c && !make)
        return nullptr;
    const int fs = dict.file_system();
    if (fs == 0 || !fs_read_only(fs)) {
        if (c)
            c->empty();
        return nullptr;
    }
    if (!c) {
        slot = std::make_unique<C>();
        c = static_cast<C*>(slot.get());
    }
    c->empty();
    c->changes = changes;
    return c;
}
// The bound dictionary. The stages and the layers under them read the dictionary they are handed
// (the call-backs and the trace's symbol names the run's, through the wiring's context); the bound
// one serves the rules layer used with no stage started, the tools and the tests.
Dictionary& dictionary();
// d becomes the bound dictionary; nullptr gives back the process's own.
void dictionary_bind(Dictionary* d);
// The bound dictionary's record buffer (null while it is not open).
FSIOBUF* dict_iobuf();

// Opens the dictionary named `name` (rewritten in place to its base name; the buffer must be
// writable) through its stat file; mode as fsopen's ("t": through copies, kept at dclose).
// cache != 0 turns the caches on. Returns the file-system number or 0 (after printing the
// failure).
int dinit(char* name, const char* mode, int cache);
// Called when a read fails for another reason than a missing record (a damaged dictionary), with
// the dictionary as dinit was given it and what is damaged. The engine stops there: a word read
// as missing would be translated wrongly. Null (the default): reads just fail.
void dict_on_damage(DictDamageFn fn);
// 1, or 0 when what was written could not be kept (see fsclose).
int dclose();
// Closes dropping what was written since a dinit in mode "t" (nothing of it is kept); in other
// modes the same as dclose.
int ddiscard();
bool dict_is_open();
// Whether dinit prints why the dictionary did not open (on unless turned off): a program that says
// it in its own words turns it off and asks dict_open_problem.
void dict_report_open_failures(bool on);

// Member of a record type at a level: 1..7, or 0 for an invalid type or level.
uint16_t dtype_file(dictyp type, int16_t level);
using ::kfs::rid_file;

// Cached reads: the descriptor belongs to the caches until dcache_clear (do not release it).
// Keys of 256..511 bytes are read uncached each time, but their descriptors are still released by
// dcache_clear; 512 bytes or more fail with 261 (nothing waits for input).
DICTREC* HREADKEY(dictyp type, const char* key, int16_t level);
DICTREC* HREADID(uint32_t rid, DICTREC* written = nullptr);
// Uncached reads: the caller owns the descriptor (release with dict_free).
DICTREC* DREADKEY(dictyp type, const char* key, int16_t level);
DICTREC* DREADID(uint32_t rid);
uint32_t HFINDID(dictyp type, const char* key, int16_t level);
uint32_t DFINDID(dictyp type, const char* key, int16_t level);
// "<lang><kind>_<key>" as a malloc'd string (caller frees), or null.
char* HFINDKEY(uint32_t rid);
char* DFINDKEY(uint32_t rid);

// Writes a descriptor as a stored record at a level (not 0). Returns the rid or 0.
uint32_t DWRITE(DICTREC* rec, int16_t level);
// Deletes the descriptor's record; releases its key, data and form pointer. Returns fsdelete's rid.
uint32_t ddelete(DICTREC* rec);
// A new empty descriptor (caller owns it); release with dict_free.
DICTREC* dict_newrec();
// Sets a descriptor's key and data (copies); false on allocation failure.
bool dict_set(DICTREC* rec, dictyp type, const char* key, const uint8_t* data, uint16_t len);
void dict_free(DICTREC* rec);
// True when `rec` is held by the caches (a caller must not free it).
bool dict_cached(const DICTREC* rec);

// End of a sentence (and dclose): drops what the sentence decoded and, unless the dictionary is
// read-only and unchanged, the cached descriptors. Safe to call with no dictionary open.
void dcache_clear();
// Moves whenever what a read returns may have changed since: a write, open or close of any file
// system in this process, or another process's write found by a dcache_clear. What is kept from
// reads across sentences (decoded records by rid) stays true while it stays the same.
uint64_t dict_generation();
// Prints the last error (nothing for a plain "not found").
void dict_error_print();
// Prints its line and does not wait for a key; lookups do not call it, so a batch run never
// blocks on standard input.
void swlcont();

// Encodes a stored record; the result is n + m + 14 bytes.
bool dict_encode_record(dictyp type, const char* key, uint16_t keylen, uint32_t value, const uint8_t* data,
                        uint16_t len, FSIOBUF& out);
