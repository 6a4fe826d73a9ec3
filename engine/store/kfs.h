// Keyed file system: up to 16 open file systems, reading records by key or by rid, writing,
// deleting, creating, and the shared error code and error log.
//
// States of a slot: free -> open('r' | 'w' | 'o' | 't') by fsopen; back to free by fsclose (or, in
// mode 't', fsdiscard). fsopen and fs_select set the current file system on which
// fsread/fswrite/fsdelete act. While a file system is open in mode 'w' its header carries flag
// 0x0008 on disk, and a writer ('w' or 't') holds a lock on the master, so a second writer's open
// fails (36).
//
// Mode 't' writes nothing in place: the master and each member written to are copied beside
// themselves ("<file>.new", made exclusively) and written there; fsclose syncs the copies and
// renames them over the files, members first and the master last. Whoever opens the file system
// meanwhile reads it as it was, and so does a reader that opened it before (it holds the old files)
// until its next fs_reread_if_changed, which opens the new ones; a writer that dies or is discarded
// leaves the files as they were.
//
// Every routine returns 0 on failure after setting fs_error_code and pushing one error-log entry
// (a record missing by key is code 21 without a log entry). Single-threaded: one table of open file
// systems per process, shared by every dictionary in it (file-system numbers are handles into it).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/store/kfs_format.h"

// Error codes of the file system (fs_errtext gives the texts).
enum FsError : unsigned {
    FSE_NONE = 0,
    FSE_CREATE = 1,        // "Error during SYSTEM create"
    FSE_OPEN = 2,          // "Error during SYSTEM open"
    FSE_CLOSE = 3,         // "Error during SYSTEM close"
    FSE_WRITE = 4,         // "Error during SYSTEM write"
    FSE_READ = 5,          // "Error during SYSTEM read" (a short read that read something)
    FSE_SEEK = 6,          // "Error during SYSTEM seek"
    FSE_WRHDR = 7,         // "Error writing header"
    FSE_RDHDR = 8,         // "Error reading header" (also: header values out of range)
    FSE_BADFS = 9,         // "Invalid file system id"
    FSE_NOTCLOSED = 10,    // "File system was not properly closed"
    FSE_ALLOC = 11,        // "Internal buffer allocation error"
    FSE_BADMEMBER = 12,    // "Invalid file number"
    FSE_NOTOPEN = 13,      // "File not previously opened"
    FSE_TOOMANY = 14,      // "Too many file systems open"
    FSE_BADKEY = 15,       // "Invalid key or key list format"
    FSE_KEYLEN = 16,       // "Invalid key length"
    FSE_MODE = 17,         // "Invalid open access mode"
    FSE_READONLY = 18,     // "Write request in readonly mode"
    FSE_DATALEN = 19,      // "Invalid data buffer length"
    FSE_INTERNAL = 20,     // "Internal error" (also: a damaged block or chain)
    FSE_NOTFOUND = 21,     // "Record not found in file"
    FSE_EXISTS = 22,       // "File system already exists"
    FSE_FSTYPE = 23,       // "Invalid file system type" (also: a damaged directory entry)
    FSE_BADRID = 24,       // "Invalid record id"
    FSE_FSNOTOPEN = 25,    // "File system is not opened"
    FSE_KEYEXISTS = 26,    // "Key already in file"
    FSE_NOKEYRID = 27,     // "Attempt to write no key record id using key routine"
    FSE_KEYEDRID = 28,     // "Attempt to write keyed rid using no key routine"
    FSE_LOCK = 29,         // "Error while locking record"
    FSE_MANYFILES = 30,    // "Attempt to open too many files"
    FSE_FILEEXISTS = 31,   // "File already exists"
    FSE_PARAM = 32,        // "Invalid parameter passed on call"
    FSE_CONTENTION = 33,   // "Internal buffer lock contention"
    FSE_LEVELS = 34,       // "Too many levels in tree"
    FSE_EOF = 35,          // "Attempt to read at or past EOF" (a read that read nothing)
    FSE_MULTIWRITE = 36,   // "Multiple write requests made"
    FSE_MEMBEREXISTS = 37, // "File already exists in file system"
    FSE_KEYEXISTS2 = 38,   // "Key already exists in file"
    FSE_RIDEXISTS = 39,    // "Record Id already exists in file"
};

constexpr unsigned FS_MAX_OPEN = 16;

// The error state of the process's file systems. The code also carries the dictionary interface's
// codes 256..270.
unsigned fs_error_code();
void fs_set_error_code(unsigned code);
int fs_system_error(); // errno of the last failing system call, 0 when none

// The caller's record buffer. Reads replace the data (growing it to the slot size when needed);
// for keyed calls the data must hold at least the record's key fields. `data` is malloc'd.
struct FSIOBUF {
    uint16_t len = 0;
    uint16_t cap = 0;
    uint8_t* data = nullptr;
};
// Grows `b` to at least `cap` bytes (keeping its contents); false on allocation failure.
bool fsiobuf_reserve(FSIOBUF& b, size_t cap);
void fsiobuf_free(FSIOBUF& b);

// One entry of the key list given to fscreate; the list ends with an entry whose name is null.
struct FsKeySpec {
    const char* name = nullptr;   // member name; may carry a directory, cut at its first '.'
    uint32_t expected = 0;        // expected record count
    uint16_t keylen = 0;          // longest key length, 1..4090
    std::vector<uint16_t> fields; // field numbers 1..32 that form the key
};

// Creates the master file `path` (exclusively, mode 0600) and its empty member files. 1 or 0.
int fscreate(const char* path, const FsKeySpec* keys);
// The same geometry fscreate would choose; false with fs_error_code set when the list is invalid.
struct FsGeometry {
    uint16_t blksize, nbuckets, nidxblks;
};
bool fs_geometry(const FsKeySpec* keys, FsGeometry& out);
unsigned fs_prime(unsigned odd);
uint32_t fs_hash(const uint8_t* bytes, size_t n, uint32_t modulus);

// mode: first letter 'r' (read only), 'w' (read-write, exclusive), 'o' (read-write, not
// exclusive), 't' (read-write through copies, exclusive). prefixes: null, or `nprefixes` directory prefixes;
// prefix 1 serves the master file and member 1, prefix k member k. Returns the file-system number 1..16, or
// 0.
int fsopen(const char* name, const char* mode, const char* const* prefixes = nullptr, unsigned nprefixes = 0);
// 1, or 0 when what was written could not be put on disk (in mode 't': then nothing was, unless the
// copies took the files' places and only the sync of their folders failed).
int fsclose(int fsnum);
// Closes without publishing what a 't' opening wrote (its copies are removed); other modes close
// as fsclose does, since their writes are in place already.
int fsdiscard(int fsnum);
void fscloseall();
int fs_select(int fsnum);
int fs_current(); // the current file-system number, 0 when none
// True when file system `fsnum` is open in mode 'r'.
bool fs_read_only(int fsnum);
// The files file system `fsnum` holds open, by the paths found on disk: its master, then its members.
std::vector<std::string> fs_file_paths(int fsnum);
// Grows whenever this process writes to, opens or closes any file system, or finds that another
// process has written (fs_reread_if_changed): what a caller kept from read-only reads stays true
// while this number stays the same.
uint64_t fs_change_count();
// Read-only openings keep what they read for the whole run. This drops it for every file system
// whose files another process has changed since (moving fs_change_count on), so that what is read
// next is what the files hold now; one whose master's name leads to another file (new files renamed
// over the old) opens the files the names lead to now, under the same number. One fstat per file
// system; the dictionary calls it at every sentence end.
void fs_reread_if_changed();
// Lets another process's write raise a signal in the calling thread, so that fs_reread_if_changed
// on that thread makes no system call while nothing changed. Only for a program that owns its
// signals (the engine's own): it takes a free real-time signal, and a library in someone else's
// process must not, since a handler the host later set for it would leave writes unseen.
void fs_signal_on_changes();

// member: in/out. 0 takes the member from the rid's top byte (and stores it back); otherwise it
// replaces the rid's top byte. Record number 0 means "by key" (the key is built from buf).
uint32_t fsread(uint16_t& member, FSIOBUF& buf, uint32_t rid, int ignored = 0);
uint32_t fswrite(uint16_t& member, FSIOBUF& buf, uint32_t rid);
uint32_t fsdelete(uint16_t& member, FSIOBUF& buf, uint32_t rid);

// A status record: a copy of the header and of each stored directory entry (dir[0..nfiles-1]).
struct FSSTAT {
    kfs::FsHeader hdr;
    std::vector<kfs::FsDirEnt> dir;
};
std::unique_ptr<FSSTAT> FSSTATNM(const char* path);

// Builds a record's key from the fields named by keymask: with each field's u16 length
// (all keyed access) or without (the sequential index). False with code 15 on a malformed record.
bool fs_extract_key(const uint8_t* data, size_t len, uint32_t keymask, bool with_lengths, std::string& key);

// Error log.
int fs_errlog_push(const char* routine, unsigned line); // always 0
// mode 0: print the report (stdout; the system error line to stderr); mode 1: return it as a
// malloc'd string (caller frees); mode 2: discard the log and reset the codes. Empty log: nothing
// happens, null is returned. Modes 0 and 1 empty the log and keep fs_error_code.
char* fs_errlog_print(int mode);
size_t fs_errlog_size();
// The file found damaged by the last failing call and how ("" when none): a member or master
// shorter than the directory says, a record reaching past its member's end. Cleared with the log.
const char* fs_damage();
// Names a file found damaged by a caller that knows more than the file system does (a dictionary's
// master, named by its stat file, that does not open as one); the error code is kept.
void fs_note_damage(const std::string& what);
// Reads by record id also look the record up by the key it holds and fail as damage when that
// leads elsewhere (a member overwritten in place): one more lookup per read, for checking tools.
void fs_verify_reads(bool on);
const char* fs_errtext(unsigned code);

// --- Maintenance helpers used by the sequential index and utilities (current file system) ---
// Writes back everything of the current file system (blocks, directory, header) without closing.
int fs_flush();
// A copy of the current file system's header and directory entries.
std::unique_ptr<FSSTAT> fs_status();
// Member number of a member base name in the current file system, 0 when absent.
uint16_t fs_member_number(const char* name);
// Slot length and position of a record by rid (record number != 0) or by key; 0 with code 21 and
// no log entry when absent.
int fs_slot(uint16_t& member, FSIOBUF& buf, uint32_t rid, uint16_t& len, uint32_t& pos);
