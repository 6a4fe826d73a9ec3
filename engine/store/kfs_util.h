// Keyed file system: the ordered ("vball") index over each member's keys, and the maintenance
// utilities (build the index, rehash, merge, add and empty members, key-less writes). None of
// this is used by a translation run. All act on the current file system and report through
// fs_error_code() and the error log (the index layer logs under "vball").
//
// Index file "index.<master base name>" (integers little-endian):
// | off | width   | content                                                  |
// |-----|---------|----------------------------------------------------------|
// | 0   | 4       | "VBID"                                                   |
// | 4   | u16     | 0                                                        |
// | 6   | u16     | number of indexes (<= 32; one per member)                |
// | 8   | u16     | size of the collation table after the header (0 = none)  |
// | 10  | u16     | maximum entries of an inner page                         |
// | 12  | u16     | leaf parameter                                           |
// | 14  | u16     | inner page size = 36 x (off 10) + 4                      |
// | 16  | u16     | leaf page size = max(2 x (off 12) + 40, 536)             |
// | 18  | u16     | 0                                                        |
// | 20  | 32 x u32| root page position of each index                         |
// | 148 | 32 x u32| first leaf position of each index                        |
// | 276 | 32 x u32| last leaf position of each index                         |
// Each page is preceded by an 8-byte block header {u32 size (page + 8, made even), u16 kind
// (1 inner, 2 leaf), 2 bytes}; a page's position is just after it.
// Inner page: u16 level (1 = children are leaves), u16 count, count x {u32 child, 32-byte key
// (highest key under the child, zero-padded)}. Leaf page: {u16 0, u16 count, u16 bytes of entries,
// u16 0, u32 previous leaf, u32 next leaf}, then entries {u32 rid, u16 L, u16 0, L key bytes}.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/store/kfs.h"

struct VbParams {
    uint16_t nindexes = 1;
    uint16_t zero = 0;    // must be 0
    uint16_t inner = 33;  // entries of an inner page
    uint16_t leaf = 1000; // leaf parameter
};

// Index files.
int vb_create(const char* path, const VbParams& p, const uint8_t* collation = nullptr, uint16_t ncoll = 0);
int vb_open(const char* path, const char* mode, unsigned inner_bufs = 3, unsigned leaf_bufs = 2); // id or 0
int vb_close(int id);
int vb_select(int id, unsigned index); // 1..count
int vb_insert(int id, const std::string& key, uint32_t rid);
// Each returns the rid found (key copied to *key_out when given) or -1.
int64_t vb_delete(int id, const std::string& key, unsigned index);
int64_t vb_first(int id, std::string* key_out = nullptr);
int64_t vb_last(int id, std::string* key_out = nullptr);
int64_t vb_find(int id, const std::string& key, std::string* key_out = nullptr);
int64_t vb_find_prefix(int id, const std::string& prefix, std::string* key_out = nullptr);
int64_t vb_next(int id, const std::string& key, std::string* key_out = nullptr);
int64_t vb_prev(int id, const std::string& key, std::string* key_out = nullptr);
uint16_t vb_leaf_page_size(uint16_t leaf_param);

// The index file name of a master file path ("index." + base name, in its folder).
std::string fs_index_name(const std::string& master);

// Reads a member's records in key order: op 1 first, 2 last, 3 next after the buffer's key,
// 4 previous, 5 first with the buffer's key as prefix. Needs the index opened by fsrseq_attach.
enum { FSRSEQ_FIRST = 1, FSRSEQ_LAST, FSRSEQ_NEXT, FSRSEQ_PREV, FSRSEQ_PREFIX };
uint32_t fsrseq(int op, uint16_t& member, FSIOBUF& buf, int flag = 0);
// Opens the index of file system `fsnum` (its master path) for fsrseq; 1 or 0.
int fsrseq_attach(int fsnum, const char* master_path);

// Progress of the long utilities, handed to a program that shows it (the library never prints).
struct FsProgress {
    const char* fs_name = "";       // the file system (rehash: the old one)
    const char* new_name = nullptr; // rehash: the new file system
    unsigned long total = 0;        // records in the file system (its header's total)
    unsigned long processed = 0;    // record numbers looked at
    unsigned long written = 0;      // keys written into the index or the new file system
    unsigned long errors = 0;       // failures listed in `log`
    const char* log = "";           // "fsbrider.log" or "rehash.err"
    bool finished = false;          // the last call of a run
};
// Called at the start, every PROGRESS_STEP record numbers and once at the end.
using FsProgressFn = void (*)(const FsProgress& p, void* ctx);
constexpr unsigned long FS_PROGRESS_STEP = 256;

// Builds the index of a file system; failures go to "fsbrider.log" in the current folder.
// Returns the number of records that failed, or -1 when the file system or index could not be made.
long fsbldseq(const char* name, const char* const* prefixes = nullptr, unsigned nprefixes = 0,
              bool progress = false);
long fsbldseq(const char* name, const char* const* prefixes, unsigned nprefixes, FsProgressFn progress,
              void* ctx);

// Copies every record of file system `oldfs` into `newfs` under the same rids; failures go to
// "rehash.err". Returns the failure count.
long fs_rehash(int oldfs, int newfs, const char* oldname, const char* newname, bool progress = false);
long fs_rehash(int oldfs, int newfs, const char* oldname, const char* newname, FsProgressFn progress,
               void* ctx);

// Registers an existing slot under the record's key and a given rid (codes 19, 12, 18, 15, 38, 39).
uint32_t fswndat(uint16_t& member, FSIOBUF& buf, uint32_t rid, uint16_t slotlen, uint32_t slotpos);
// Writes a record without a key (rid references flagged 0x0002).
uint32_t fswnokey(uint16_t& member, FSIOBUF& buf, uint32_t rid);
// Adds a directory entry copied from a status record to the current file system (codes 18, 37).
int fs_add_member(const FSSTAT& stat, unsigned src_member, unsigned member);
// Deletes every record of a member and resets its directory entry. Returns 1, or 0 with the name
// of the failing step in *step.
int fs_empty_member(const char* name, unsigned member, const char* const* prefixes, unsigned nprefixes,
                    const char** step);
// Registers member `srcmember` of `src` in `dst` as member `dstmember` without copying data.
// Returns 1, or 0 with the failing step in *step.
int fs_merge(const char* src, unsigned srcmember, const char* const* srcpfx, unsigned nsrcpfx,
             const char* dst, unsigned dstmember, const char* const* dstpfx1, unsigned ndst1,
             const char* const* dstpfx2, unsigned ndst2, const char** step);
// The record numbers of a member of the current file system that its rid index holds (present or
// deleted), below the member's `nextrec`, in order; 1 or 0.
int fs_member_recnos(uint16_t member, std::vector<uint32_t>& out);
// The header's record total of the current file system.
uint32_t fs_total_records();
// Member number of a member base name read from a master file on disk (0 when absent).
uint16_t fs_member_number_in(const char* master, const char* name);
