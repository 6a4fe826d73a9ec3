// Keyed file system internals shared by the core routines and the maintenance utilities.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/store/kfs.h"

namespace kfs
{

// Shared internal routines log under this module name.
constexpr const char* MODULE = "kfsio";

// One cached block. A file handle is kept apart from "in use" so that descriptor 0 is never
// mistaken for a free slot.
struct BlockBuf {
    uint32_t pos = 0;  // master-file position of the block held; 0 = none
    uint16_t kind = 0; // 1 rid chain, 2 key chain
    bool changed = false;
    uint16_t len = 0;
    uint16_t zero_from = 0; // every byte of data from here on is 0 (nothing writes past len)
    uint8_t data[MAX_BLOCK + 4] = {};
};

// A chunk's bytes come whole from the file, so they are not cleared before the read.
struct RoChunk {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0; // 0: not kept
};

struct Member {
    uint16_t flags = 0; // HDR_WRITING when opened for writing
    int fd = -1;
    uint16_t number = 0;
    FsDirEnt dir;
    std::string path; // as opened, for reports of damage
    // Read-only members keep the parts of the file read, in chunks of RO_CHUNK bytes, within the
    // process-wide RO_CACHE_LIMIT (see Slot::ro_cache).
    bool read_only = false;
    // By chunk number, empty where none is kept: the bytes are one step from the index, which
    // a random read of a record otherwise pays a cache miss for.
    std::vector<RoChunk> chunks;
    size_t chunk_bytes = 0;
    // Mode 't': the file is written as a copy beside it, made at the first write; `copy` names it
    // until it is renamed over `path` (or removed) at close.
    bool copy_on_write = false;
    std::string copy;
};
constexpr size_t RO_CHUNK = 65536;

struct FileStamp {
    uint64_t ino = 0, size = 0;
    int64_t mtime = 0, ctime = 0; // nanoseconds
    bool operator==(const FileStamp&) const = default;
};

// Read-only openings: the present key references of the bucket chains walked so far, by a hash of
// member and key, so that a read by key costs one probe and the record's own bytes (which hold the
// key and are compared) instead of a walk through a chain's blocks. Buckets whose chain could not be
// taken in (damage, a key filed twice) are read the chain way.
struct KeyTable {
    struct Entry {
        uint32_t tag = 0; // the hash's high half
        uint32_t pos = 0;
        uint32_t rid = 0;
        uint16_t len = 0;
        uint8_t member = 0; // 0: free
        uint8_t pad = 0;
    };
    std::vector<Entry> slots; // a power of two, at most half full
    size_t count = 0;
    std::vector<uint64_t> taken, chain_way; // a bit per bucket
    size_t ntaken = 0;
    size_t bytes = 0; // counted in FileSystems::ro_cache_total
    // A bucket's entries and key hashes while it is taken: kept, as buckets are taken one by one.
    std::vector<Entry> found;
    std::vector<uint64_t> seen;
};

struct Slot {
    bool used = false;
    int fd = -1;
    char mode = 0; // 'r', 'w', 'o' or 't'
    std::string path;
    // Mode 't': fd is a copy of the master named `copy`; lock_fd holds the master at `path` open
    // and locked until the copies are published or dropped.
    int lock_fd = -1;
    std::string copy;
    FsHeader hdr;
    std::vector<Member> members;
    BlockBuf kb; // key chains
    BlockBuf rb; // rid chains
    // Read-only file systems also keep the blocks read, so that a random lookup costs no system
    // call once its block and slot were seen (a system call costs more than a whole lookup). Nothing
    // is written in mode 'r', so these copies cannot go stale through us.
    std::unordered_map<uint32_t, std::vector<uint8_t>> ro_cache;
    size_t ro_bytes = 0;
    // The cached blocks again, by position / 1024 (blocks start on such a boundary), so that a
    // lookup reads one array entry instead of a hash bucket and its node.
    struct CachedBlock {
        const uint8_t* data = nullptr;
        uint16_t len = 0;
    };
    std::vector<CachedBlock> ro_index;
    // The cached block read last (read_block), for the reference read that follows a search.
    uint32_t view_pos = 0;
    const uint8_t* view = nullptr;
    uint64_t dev = 0, ino = 0; // identity of the master file, to find other openings of it
    // As fsopen was given them, so that a read-only opening can open again the files its names
    // lead to once a writer through copies has renamed new ones over them.
    std::string name;
    std::vector<std::string> prefixes;
    // Read-only openings: what the master looked like when the caches last started afresh, to
    // notice writes by other processes (fs_reread_if_changed).
    FileStamp stamp;
    int64_t stamped_at = 0; // the coarse clock then, in nanoseconds
    // Or, where the master is watched (FileSystems::watch_fd), its watch and whether an event for
    // it has come since the caches last started afresh.
    int watch = -1;
    bool changed = false;
    // Its master's name leads to new files that did not open when it last looked (too many open
    // files, a member not readable): every look tries them again.
    bool replaced = false;
    KeyTable keys;
};
// All read-only caches of the process together stay within this many bytes: a dictionary's
// working set is far smaller, and past it reads simply go to the files.
constexpr size_t RO_CACHE_LIMIT = size_t(64) << 20;

struct LogEntry {
    std::string routine;
    unsigned line;
};
// Everything the file systems of the process share: the open file systems, the current one, the
// error state and log, and the read-only caches' count.
struct FileSystems {
    unsigned error_code = 0;
    int system_error = 0;
    std::vector<LogEntry> log;
    std::string damage;  // what is damaged and where, for the error report
    bool verify = false; // reads by rid also look the record up by its key
    Slot slots[FS_MAX_OPEN];
    Slot* cur = nullptr;
    size_t ro_cache_total = 0; // bytes of every read-only cache together
    uint64_t change_count = 0; // see fs_change_count
    int watch_fd = -2;         // inotify descriptor watching read-only masters; -1 none, -2 not tried
};
FileSystems& table();

// Where an entry and the wanted reference lie; blk == 0 when the entry was not found.
struct Loc {
    uint32_t blk = 0;
    uint16_t off = 0;
    uint16_t esize = 0;
    int refoff = -1; // offset of the member's reference within the block, -1 when none
};
// What a chain search learnt for placing entries.
struct Scan {
    uint32_t last = 0;
    uint32_t room_pos = 0;
    uint16_t room = 0;
    // A block of the chain holds bytes in use past the entry its scan ends at (a zeroed entry, a
    // count out of range): what lies there no search finds, and what is added there neither.
    uint32_t unreached = 0; // that block's position, 0 when none
};
struct Ref {
    uint16_t len = 0;
    uint32_t pos = 0;
    uint16_t flags = REF_ABSENT;
    uint16_t member = 0;
    uint32_t rid = 0; // key references only
};

Slot* current();
Slot* slot_of(int fsnum);
int fail(unsigned code, const char* routine, unsigned line); // sets the code, logs, returns 0
int pass(const char* routine, unsigned line);                // logs, returns 0
void set_syserr(int err);
// Before a write through `writer`: read-only openings of the same file system in this process
// forget what they cached, so they never serve a record that was just rewritten.
void drop_read_caches(const Slot& writer);

// Before the first write to a member's file in mode 't': its copy is made and written from then on.
int own_member(Member& m);

BlockBuf* getblock(Slot& s, uint32_t pos, int kind);
int flush_blocks(Slot& s);
int write_header(Slot& s);
int write_dirent(Slot& s, unsigned member);
int write_all(Slot& s); // blocks, directory entries and header

// Chain searches: 1 done (loc.blk tells whether the entry was found), 0 on a failure (logged).
int key_search(Slot& s, const std::string& key, uint16_t member, Loc& loc, Scan& sc);
int rid_search(Slot& s, uint32_t recno, uint16_t member, Loc& loc, Scan& sc);
// A read by key through the read-only key table: 1 with the record in buf and its rid in rid, 0 when
// the key has no record (nothing logged), -1 when the table cannot tell and the chain must be asked.
int key_table_read(Slot& s, Member& m, const std::string& key, uint16_t member, FSIOBUF& buf, uint32_t& rid);
void key_table_clear(Slot& s);
// Find or create the member's reference; loc points at it afterwards. 1 or 0.
int key_ensure(Slot& s, const std::string& key, uint16_t member, Loc& loc);
int rid_ensure(Slot& s, uint32_t recno, uint16_t member, Loc& loc);
Ref get_key_ref(Slot& s, const Loc& loc);
Ref get_rid_ref(Slot& s, const Loc& loc);
int set_key_ref(Slot& s, const Loc& loc, const Ref& r);
int set_rid_ref(Slot& s, const Loc& loc, const Ref& r);

// Marks every reference of a member absent and without a slot or id, so that nothing written later
// reuses a slot of an emptied member file. 1 or 0.
int forget_member_slots(Slot& s, uint16_t member);

// Before a writer goes on from a file whose writer died (its write flag still set): the dead
// writer's last write is finished or undone so that the file reads whole again; 0 with code 20 and
// fs_damage() naming the file when it cannot be.
int take_over(Slot& s);
// The damage report of a block whose entries end before its used bytes do (Scan::unreached).
std::string unreached_text(const Slot& s, uint32_t blk);
int damaged(const std::string& what, const char* routine, unsigned line); // code 20 naming what

// The record numbers below `below` that the rid index holds for a member, in order: scans over a
// member's records go by these, so a damaged `nextrec` cannot make them walk millions of numbers.
// `last_present`, when given, gets the highest of them whose reference is not marked absent (0: none).
int member_recnos(Slot& s, uint16_t member, uint32_t below, std::vector<uint32_t>& out,
                  uint32_t* last_present = nullptr);

int read_slot(Member& m, uint32_t pos, uint16_t len, FSIOBUF& buf);
int write_bytes(int fd, uint64_t pos, const void* p, size_t n);
int read_bytes(int fd, uint64_t pos, void* p, size_t n);

} // namespace kfs
