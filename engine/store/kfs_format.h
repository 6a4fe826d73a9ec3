// Keyed file system: the on-disk layout. All integers are little-endian and unaligned; every
// field is read and written byte by byte through the helpers below, never by casting structs.
//
// Master file:
// | offset                               | size      | content                                  |
// |--------------------------------------|-----------|------------------------------------------|
// | 0                                    | 26        | FSHEADER                                 |
// | 26 + 46 x (k - 1)                    | 46        | FSDIRENT of member k (k = 1..nfiles)     |
// | up to 2047                           |           | zero bytes                               |
// | 2048 + b x B                         | B         | bucket block b (B = blksize)             |
// | 2048 + nbuckets x B + i x 1024       | 1024      | rid-index block i                        |
// | after those, up to fileend           | B or 1024 | overflow blocks, appended as needed      |
//
// FSHEADER (26 bytes):
// | off | width | field    | meaning                                                  |
// |-----|-------|----------|----------------------------------------------------------|
// | 0   | 8     | magic    | "qxwhash\0" (checked by fsopen)                         |
// | 8   | u16   | flags    | 0x0008: open for writing (the 'w' lock)                  |
// | 10  | u32   | nrecs    | records in the whole file system                         |
// | 14  | u16   | nfiles   | member count 1..32                                       |
// | 16  | u32   | fileend  | where the next overflow block goes                       |
// | 20  | u16   | nbuckets | bucket blocks                                            |
// | 22  | u16   | blksize  | bucket/overflow block size, a multiple of 1024           |
// | 24  | u16   | nidxblks | rid-index blocks of 1024 bytes                           |
//
// FSDIRENT (46 bytes):
// | off | width | field    | meaning                                                  |
// |-----|-------|----------|----------------------------------------------------------|
// | 0   | 24    | name     | member file base name, NUL-terminated                    |
// | 24  | u32   | dataend  | where the next new slot is appended in the member file   |
// | 28  | u32   | nextrec  | record number of the next record without a given id      |
// | 32  | u32   | nrecs    | records in this member                                   |
// | 36  | u32   | expected | expected record count (sizing only)                      |
// | 40  | u16   | keylen   | longest key length declared (1..4090)                    |
// | 42  | u32   | keymask  | bit f-1 set: field f of a record belongs to the key      |
//
// Block header (first 6 bytes of every bucket, rid-index and overflow block):
// | 0 | u32 | next | master-file position of the next block of the chain, 0 = last |
// | 4 | u16 | used | bytes in use including this header; 6 when empty              |
//
// Key entry: u16 k (0 ends the scan), k key bytes, i8 r (1..127), r x FSKEYREF.
// FSKEYREF (14): u16 len, u32 pos, u16 flags, u16 member, u32 rid.
// Rid entry: u32 record number (0 ends the scan), u8 r (1..31; 32 or more ends the scan),
//            r x FSRIDREF.
// FSRIDREF (10): u16 len, u32 pos, u16 flags, u16 member.
// Reference flags: 0x0001 no record present; 0x0002 (rid refs) written without a key.
//
// A rid is member << 24 | record number (1..0xFFFFFF). A record is a run of fields, each a u16
// length and its bytes; the key is the concatenation of the fields named by the member's keymask.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/base/byte_cursor.h"
#include <cstring>

namespace kfs
{

constexpr size_t HEADER_SIZE = 26;
constexpr size_t DIRENT_SIZE = 46;
constexpr size_t HEADER_AREA = 2048;
constexpr size_t BLOCK_HDR = 6;
constexpr size_t RID_BLOCK = 1024;
constexpr size_t KEYREF_SIZE = 14;
constexpr size_t RIDREF_SIZE = 10;
constexpr unsigned MAX_MEMBERS = 32;
constexpr size_t MAX_BLOCK = 4096; // the block buffers hold 4,100 bytes
constexpr size_t DIRNAME_SIZE = 24;

constexpr uint16_t HDR_WRITING = 0x0008;
constexpr uint16_t REF_ABSENT = 0x0001;
constexpr uint16_t REF_NOKEY = 0x0002;

struct FsHeader {
    char magic[8] = {'q', 'x', 'w', 'h', 'a', 's', 'h', 0};
    uint16_t flags = 0;
    uint32_t nrecs = 0;
    uint16_t nfiles = 0;
    uint32_t fileend = 0;
    uint16_t nbuckets = 0;
    uint16_t blksize = 0;
    uint16_t nidxblks = 0;

    void encode(uint8_t* p) const
    {
        std::memcpy(p, magic, 8);
        put_le16(p + 8, flags);
        put_le32(p + 10, nrecs);
        put_le16(p + 14, nfiles);
        put_le32(p + 16, fileend);
        put_le16(p + 20, nbuckets);
        put_le16(p + 22, blksize);
        put_le16(p + 24, nidxblks);
    }
    void decode(const uint8_t* p)
    {
        std::memcpy(magic, p, 8);
        flags = le16(p + 8);
        nrecs = le32(p + 10);
        nfiles = le16(p + 14);
        fileend = le32(p + 16);
        nbuckets = le16(p + 20);
        blksize = le16(p + 22);
        nidxblks = le16(p + 24);
    }
};

struct FsDirEnt {
    char name[DIRNAME_SIZE] = {}; // not trusted to hold a NUL when decoded; see name_ok()
    uint32_t dataend = 0;
    uint32_t nextrec = 1;
    uint32_t nrecs = 0;
    uint32_t expected = 0;
    uint16_t keylen = 0;
    uint32_t keymask = 0;

    void encode(uint8_t* p) const
    {
        std::memcpy(p, name, DIRNAME_SIZE);
        put_le32(p + 24, dataend);
        put_le32(p + 28, nextrec);
        put_le32(p + 32, nrecs);
        put_le32(p + 36, expected);
        put_le16(p + 40, keylen);
        put_le32(p + 42, keymask);
    }
    void decode(const uint8_t* p)
    {
        std::memcpy(name, p, DIRNAME_SIZE);
        dataend = le32(p + 24);
        nextrec = le32(p + 28);
        nrecs = le32(p + 32);
        expected = le32(p + 36);
        keylen = le16(p + 40);
        keymask = le32(p + 42);
    }
    // A usable member name: NUL-terminated, non-empty, a plain base name (no separator, not "." or
    // ".."), so that a damaged or hostile master file cannot name a file outside the member folder.
    bool name_ok() const;
};

inline uint8_t rid_file(uint32_t rid)
{
    return uint8_t(rid >> 24);
}
inline uint32_t rid_recno(uint32_t rid)
{
    return rid & 0xFFFFFFu;
}
inline uint32_t make_rid(unsigned member, uint32_t recno)
{
    return (uint32_t(member & 0xFF) << 24) | (recno & 0xFFFFFFu);
}

} // namespace kfs
