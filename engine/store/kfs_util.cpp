// Keyed file system maintenance: key-less writes, registering existing slots, adding and emptying
// members, rehash and merge.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/store/kfs_internal.h"
#include "engine/store/kfs_util.h"

using namespace kfs;

namespace
{

// Closes what of a and b is still open (the error log keeps what the failure said).
void fscloseall_of(int a, int b)
{
    // A number of 0 or one no longer open is skipped, so undo may run after either opening was
    // closed, reopened or never made.
    for (int fs : {a, b})
        if (fs && slot_of(fs))
            fsclose(fs);
}

void resolve(uint16_t& member, uint32_t& rid)
{
    // A member of 0 is taken from the rid's own file part; either way the rid is rebuilt from the
    // resolved member and its record number, so the two always agree afterwards.
    if (member == 0)
        member = rid_file(rid);
    rid = make_rid(member, rid_recno(rid));
}

// Checks in order: the member number is within the directory, the member was opened for writing,
// and (mode 't') its copy exists; a failure of own_member is only logged here with pass, keeping
// the code it left.
Member* writable_member(Slot& s, uint16_t member, const char* R, unsigned line)
{
    if (member < 1 || member > s.members.size())
        return fail(FSE_BADMEMBER, R, line), nullptr;
    Member& m = s.members[member - 1];
    if (!(m.flags & HDR_WRITING))
        return fail(FSE_READONLY, R, line), nullptr;
    if (!own_member(m))
        return pass(R, line), nullptr;
    return &m;
}

} // namespace

// Enters bytes already in the member file (slotpos, slotlen) under the record's key and the given
// rid without writing any data, then raises the counters and writes header, directory entry and
// blocks; returns the rid, or 0 on failure.
uint32_t fswndat(uint16_t& member, FSIOBUF& buf, uint32_t rid, uint16_t slotlen, uint32_t slotpos)
{
    static const char* R = "fswndat";
    Slot* s = current();
    if (!s)
        return fail(FSE_FSNOTOPEN, R, __LINE__);
    resolve(member, rid);
    if (buf.len == 0 || !buf.data)
        return fail(FSE_DATALEN, R, __LINE__);
    Member* m = writable_member(*s, member, R, __LINE__);
    if (!m)
        return 0;
    // Record number 0 is never a record, so a rid that resolves to it is refused before anything
    // is searched.
    if (rid_recno(rid) == 0)
        return fail(FSE_BADRID, R, __LINE__);
    std::string key;
    if (!fs_extract_key(buf.data, buf.len, m->dir.keymask, true, key) || key.empty())
        return fail(FSE_BADKEY, R, __LINE__);
    // The read-only caches are dropped before the chains change, so no reader of this file system
    // in the process serves the old entries.
    drop_read_caches(*s);
    Loc kl, rl;
    Scan sc;
    if (!key_search(*s, key, member, kl, sc))
        return pass(R, __LINE__);
    // A key entry whose reference for this member is marked absent counts as free, so the key of a
    // deleted record may be registered again.
    if (kl.blk && kl.refoff >= 0 && !(get_key_ref(*s, kl).flags & REF_ABSENT))
        return fail(FSE_KEYEXISTS2, R, __LINE__);
    if (!rid_search(*s, rid_recno(rid), member, rl, sc))
        return pass(R, __LINE__);
    if (rl.blk && rl.refoff >= 0 && !(get_rid_ref(*s, rl).flags & REF_ABSENT))
        return fail(FSE_RIDEXISTS, R, __LINE__);
    // Both searches come before either ensure, so a refused key or rid leaves the chains
    // untouched.
    if (!key_ensure(*s, key, member, kl) || !rid_ensure(*s, rid_recno(rid), member, rl))
        return pass(R, __LINE__);
    Ref r;
    r.len = slotlen;
    r.pos = slotpos;
    r.flags = 0;
    r.member = member;
    r.rid = rid;
    if (!set_key_ref(*s, kl, r) || !set_rid_ref(*s, rl, r))
        return pass(R, __LINE__);
    m->dir.nrecs++;
    s->hdr.nrecs++;
    // Example: rid record number 40 with nextrec 35 makes nextrec 41; record number 20 leaves it
    // at 35.
    if (rid_recno(rid) >= m->dir.nextrec)
        m->dir.nextrec = rid_recno(rid) + 1;
    if (!write_header(*s) || !write_dirent(*s, member) || !flush_blocks(*s))
        return pass(R, __LINE__);
    return rid;
}

// Writes a record that no key finds: rewriting one that already has a key-less rid reference, or
// appending a new one under the member's next record number; returns the rid or 0.
uint32_t fswnokey(uint16_t& member, FSIOBUF& buf, uint32_t rid)
{
    static const char* R = "fswnokey";
    Slot* s = current();
    if (!s)
        return fail(FSE_FSNOTOPEN, R, __LINE__);
    resolve(member, rid);
    if (buf.len == 0 || !buf.data)
        return fail(FSE_DATALEN, R, __LINE__);
    Member* m = writable_member(*s, member, R, __LINE__);
    if (!m)
        return 0;
    drop_read_caches(*s);
    Loc rl;
    Scan sc;
    Ref r;
    bool counted = false;
    // As in fswrite: the record's bytes go to disk before its reference and the counters change.
    uint32_t dataend = m->dir.dataend, nextrec = m->dir.nextrec;
    if (rid_recno(rid)) {
        if (!rid_search(*s, rid_recno(rid), member, rl, sc))
            return pass(R, __LINE__);
        r = get_rid_ref(*s, rl);
        // A given rid must already have a key-less reference; a keyed record or an unknown number
        // is refused.
        if (!rl.blk || rl.refoff < 0 || !(r.flags & REF_NOKEY))
            return fail(FSE_KEYEDRID, R, __LINE__);
        counted = !(r.flags & REF_ABSENT);
    } else {
        // Record numbers are limited to 24 bits: nextrec 0 or above 0xFFFFFF cannot give a new
        // one.
        if (nextrec == 0 || nextrec > 0xFFFFFFu)
            return fail(FSE_BADRID, R, __LINE__);
        rid = make_rid(member, nextrec++);
        r.len = 0;
    }
    // A record no longer than its old slot is rewritten in place and the slot keeps its old
    // length, e.g. 80 bytes into a 100-byte slot stays at r.pos with len 100; a longer one (and
    // any new one, r.len being 0) is appended at dataend.
    if (buf.len > r.len) {
        // dataend is 32 bits, so an append that would end past 0xFFFFFFFF is refused.
        if (uint64_t(dataend) + buf.len > 0xFFFFFFFFu)
            return fail(FSE_DATALEN, R, __LINE__);
        r.pos = dataend;
        r.len = buf.len;
        dataend += buf.len;
    }
    // A new record's entry is made only once its bytes are on disk: a write refused for a full disk
    // leaves no entry behind.
    if (!write_bytes(m->fd, r.pos, buf.data, buf.len) ||
        (!rl.blk && !rid_ensure(*s, rid_recno(rid), member, rl)))
        return pass(R, __LINE__);
    // Setting the flags whole also clears REF_ABSENT, so a deleted key-less record is present
    // again.
    r.flags = REF_NOKEY;
    r.member = member;
    if (!set_rid_ref(*s, rl, r))
        return pass(R, __LINE__);
    m->dir.dataend = dataend;
    m->dir.nextrec = nextrec;
    // Only a record that was absent or new adds to the member's and the header's record counts.
    if (!counted) {
        m->dir.nrecs++;
        s->hdr.nrecs++;
    }
    if (!write_all(*s))
        return pass(R, __LINE__);
    return rid;
}

// Copies a member's directory entry from a status record into an unused entry of the current file
// system; 1 or 0.
int fs_add_member(const FSSTAT& st, unsigned src_member, unsigned member)
{
    static const char* R = "fsaddmbr";
    Slot* s = current();
    if (!s)
        return fail(FSE_FSNOTOPEN, R, __LINE__);
    if (member < 1 || member > MAX_MEMBERS)
        return fail(FSE_READONLY, R, __LINE__);
    if (member > s->members.size())
        return fail(FSE_MEMBEREXISTS, R, __LINE__);
    if (src_member < 1 || src_member > st.dir.size())
        return fail(FSE_BADMEMBER, R, __LINE__);
    FsDirEnt& d = s->members[member - 1].dir;
    // The target entry must be unused: no records and a next record number of 0 or 1.
    if (d.nrecs != 0 || d.nextrec >= 2)
        return fail(FSE_MEMBEREXISTS, R, __LINE__);
    FsDirEnt src = st.dir[src_member - 1];
    if (!src.name_ok())
        return fail(FSE_FSTYPE, R, __LINE__);
    // Every field of the source entry but its record count is kept, its next record number and
    // data end included.
    src.nrecs = 0;
    drop_read_caches(*s);
    d = src;
    if (!write_dirent(*s, member) || !write_header(*s))
        return pass(R, __LINE__);
    return 1;
}

// Opens the file system for writing, deletes each record number the member's rid index holds, then
// resets its references and directory entry and closes; 1, or 0 with the failing step.
int fs_empty_member(const char* name, unsigned member, const char* const* prefixes, unsigned nprefixes,
                    const char** step)
{
    auto failed = [&](const char* st) {
        if (step)
            *step = st;
        return 0;
    };
    int fs = fsopen(name, "w", prefixes, nprefixes);
    if (!fs)
        return failed("fsopen");
    // The code takes the opening just made to be the current one.
    Slot* s = current();
    if (member < 1 || member > s->members.size()) {
        fail(FSE_BADMEMBER, "fsempty", __LINE__);
        fsclose(fs);
        return failed("fsopen");
    }
    FSIOBUF buf;
    std::vector<uint32_t> recnos;
    if (!member_recnos(*s, uint16_t(member), s->members[member - 1].dir.nextrec, recnos)) {
        fsclose(fs);
        return failed("fsdelete");
    }
    for (uint32_t r : recnos) {
        uint16_t m = uint16_t(member);
        // A number whose record is already gone fails with FSE_NOTFOUND and is passed over; any
        // other failure ends the run.
        if (!fsdelete(m, buf, make_rid(member, r)) && fs_error_code() != FSE_NOTFOUND) {
            fsiobuf_free(buf);
            fsclose(fs);
            return failed("fsdelete");
        }
        if (!flush_blocks(*s)) {
            fsiobuf_free(buf);
            fsclose(fs);
            return failed("FLBKT");
        }
    }
    fsiobuf_free(buf);
    // The member file starts again at 0: references kept for reuse would share slots with new ones.
    if (!forget_member_slots(*s, uint16_t(member)) || !flush_blocks(*s)) {
        fsclose(fs);
        return failed("FLBKT");
    }
    FsDirEnt& d = s->members[member - 1].dir;
    d.dataend = 0;
    d.nextrec = 1;
    d.nrecs = 0;
    if (!write_dirent(*s, member)) {
        fsclose(fs);
        return failed("hdrwrt");
    }
    fsclose(fs);
    return 1;
}

// Opens the source for reading and the destination for writing, adds the member's entry, then
// registers each source record's slot position and length under the same record number in the
// destination.
int fs_merge(const char* src, unsigned srcmember, const char* const* srcpfx, unsigned nsrcpfx,
             const char* dst, unsigned dstmember, const char* const* dstpfx1, unsigned ndst1,
             const char* const* dstpfx2, unsigned ndst2, const char** step)
{
    auto failed = [&](const char* st) {
        if (step)
            *step = st;
        return 0;
    };
    int a = fsopen(src, "r", srcpfx, nsrcpfx);
    if (!a)
        return failed("opening fs1");
    int b = fsopen(dst, "w", dstpfx1, ndst1);
    if (!b)
        return fsclose(a), failed("opening fs2");
    // Only the destination's master changes: a copy of it as it was (without the write flag) is put
    // back when any later step fails, so a failed merge leaves the destination as it was.
    std::string dstpath = slot_of(b)->path;
    std::vector<uint8_t> before;
    {
        struct stat sb {
        };
        int fd = slot_of(b)->fd;
        // A master shorter than its header is refused before the snapshot is taken.
        if (::fstat(fd, &sb) != 0 || sb.st_size < off_t(HEADER_SIZE))
            return fsclose(a), fsclose(b), failed("opening fs2");
        before.resize(size_t(sb.st_size));
        if (!read_bytes(fd, 0, before.data(), before.size()))
            return fsclose(a), fsclose(b), failed("opening fs2");
        put_le16(before.data() + 8, uint16_t(le16(before.data() + 8) & ~HDR_WRITING));
    }
    // Closes both file systems first, then writes the snapshot over the master and truncates it to
    // the snapshot's length; a failed restore only leaves an entry in the error log.
    auto undo = [&](const char* st) {
        fscloseall_of(a, b);
        int fd = ::open(dstpath.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || !write_bytes(fd, 0, before.data(), before.size()) ||
            ::ftruncate(fd, off_t(before.size())) != 0)
            fs_errlog_push("merge: restoring the destination", __LINE__);
        if (fd >= 0)
            ::close(fd);
        return failed(st);
    };
    fs_select(a);
    auto st = fs_status();
    // Up to here the destination is unchanged, so a failure just closes both without restoring.
    if (!st || srcmember < 1 || srcmember > st->dir.size())
        return fsclose(a), fsclose(b), failed("reading stats");
    fs_select(b);
    if (!fs_add_member(*st, srcmember, dstmember))
        return undo("adding file");
    // fs_add_member has already written the entry and header, so the destination is reopened with
    // the second prefix list before any record is registered.
    fsclose(b);
    b = fsopen(dst, "w", dstpfx2, ndst2);
    if (!b)
        return undo("opening fs2");
    FSIOBUF buf;
    int ok = 1;
    const char* where = nullptr;
    std::vector<uint32_t> recnos;
    if (!fs_select(a) ||
        !member_recnos(*current(), uint16_t(srcmember), st->dir[srcmember - 1].nextrec, recnos))
        where = "reading from 1,2";
    for (uint32_t r : recnos) {
        if (where)
            break;
        if (!fs_select(a)) {
            where = "switch to 1";
            break;
        }
        uint16_t m = uint16_t(srcmember);
        if (!fsread(m, buf, make_rid(srcmember, r))) {
            // A deleted record number reads as FSE_NOTFOUND: the error log is printed and the loop
            // goes on.
            if (fs_error_code() == FSE_NOTFOUND) {
                fs_errlog_print(2);
                continue;
            }
            where = "reading from 1,2";
            break;
        }
        uint16_t len;
        uint32_t pos;
        // The member is set again before each call, as each takes it by reference.
        m = uint16_t(srcmember);
        if (!fs_slot(m, buf, make_rid(srcmember, r), len, pos)) {
            where = "getting pos from 1,2";
            break;
        }
        if (!fs_select(b)) {
            where = "switch to 2";
            break;
        }
        m = uint16_t(dstmember);
        if (!fswndat(m, buf, make_rid(dstmember, r), len, pos)) {
            where = "writing to fswndat";
            break;
        }
    }
    fsiobuf_free(buf);
    if (where)
        return undo(where);
    fsclose(a);
    fsclose(b);
    // ok is never cleared, so a run that reaches here returns 1.
    return ok;
}

// The bool is ignored: this form reports no progress.
long fs_rehash(int oldfs, int newfs, const char* oldname, const char* newname, bool)
{
    return fs_rehash(oldfs, newfs, oldname, newname, nullptr, nullptr);
}

// Copies each member's records from oldfs into newfs under the same rids, listing failures in
// "rehash.err"; returns the failure count, or -1 when either is not open.
long fs_rehash(int oldfs, int newfs, const char* oldname, const char* newname, FsProgressFn progress,
               void* ctx)
{
    Slot* o = slot_of(oldfs);
    Slot* n = slot_of(newfs);
    if (!o || !n)
        return fail(FSE_FSNOTOPEN, "rehash", __LINE__), -1;
    FILE* log = nullptr;
    unsigned errors = 0, page = 0;
    auto stamp = [] {
        char t[64];
        std::time_t now = std::time(nullptr);
        std::strftime(t, sizeof t, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
        return std::string(t);
    };
    // The log is opened at the first failure only; a page heading comes before failures 0, 55, 110
    // and so on, numbering pages 1, 2, 3.
    auto report = [&](uint32_t recno, const char* func, unsigned fsno) {
        if (!log)
            log = std::fopen("rehash.err", "w");
        if (log) {
            if (errors % 55 == 0)
                std::fprintf(log, "\fRehash Error Listing, %s, Page %u\n  File System: %s\n\n",
                             stamp().c_str(), ++page, oldname ? oldname : "");
            std::fprintf(log, "Rid=%#6lx, func=%7s, FS=%s (%u), DOS=%u.\n", static_cast<unsigned long>(recno),
                         func, fs_errtext(fs_error_code()), fs_error_code(), unsigned(fs_system_error()));
        }
        ++errors;
        (void)fsno;
        fs_errlog_print(2);
    };
    FsProgress pr;
    pr.fs_name = oldname ? oldname : "";
    pr.new_name = newname ? newname : "";
    pr.total = o->hdr.nrecs;
    pr.log = "rehash.err";
    if (progress)
        progress(pr, ctx);
    FSIOBUF buf;
    for (unsigned k = 1; k <= o->members.size(); ++k) {
        // A member the new file system lacks ends the whole copy, not just that member.
        if (k > n->members.size()) {
            fs_set_error_code(FSE_BADMEMBER);
            report(0, "switchw", k);
            break;
        }
        uint32_t last = o->members[k - 1].dir.nextrec;
        // The new member starts with the old next record number, not only one past the highest
        // record copied.
        n->members[k - 1].dir.nextrec = last;
        fs_select(newfs);
        write_dirent(*n, k);
        std::vector<uint32_t> recnos;
        if (!member_recnos(*o, uint16_t(k), last, recnos)) {
            report(0, "reading", k);
            continue;
        }
        for (uint32_t r : recnos) {
            ++pr.processed;
            pr.errors = errors;
            // With FS_PROGRESS_STEP 256, the callback runs at 256, 512 and so on record numbers
            // looked at.
            if (progress && pr.processed % FS_PROGRESS_STEP == 0)
                progress(pr, ctx);
            if (!fs_select(oldfs)) {
                report(r, "switchr", k);
                continue;
            }
            uint16_t m = uint16_t(k);
            if (!fsread(m, buf, make_rid(k, r))) {
                if (fs_error_code() == FSE_NOTFOUND) {
                    fs_errlog_print(2);
                    continue;
                }
                // FSE_BADRID ends this member's loop; the next member is still copied.
                if (fs_error_code() == FSE_BADRID)
                    break;
                report(r, "reading", k);
                continue;
            }
            if (!fs_select(newfs)) {
                report(r, "switchw", k);
                continue;
            }
            m = uint16_t(k);
            if (!fswrite(m, buf, make_rid(k, r)))
                report(r, "writing", k);
            else
                ++pr.written;
        }
    }
    fsiobuf_free(buf);
    if (log) {
        std::fprintf(log, "\n%u total rehash errors encountered\f", errors);
        std::fclose(log);
    }
    if (progress) {
        pr.errors = errors;
        pr.finished = true;
        progress(pr, ctx);
    }
    return long(errors);
}

uint32_t fs_total_records()
{
    Slot* s = current();
    // 0 both when no file system is current and when the current one is empty.
    return s ? s->hdr.nrecs : 0;
}

uint16_t fs_member_number_in(const char* master, const char* name)
{
    auto st = FSSTATNM(master);
    if (!st || !name)
        return 0;
    // Names are compared over at most DIRNAME_SIZE bytes; the first match gives its 1-based member
    // number.
    for (size_t k = 0; k < st->dir.size(); ++k)
        if (std::strncmp(st->dir[k].name, name, DIRNAME_SIZE) == 0)
            return uint16_t(k + 1);
    return 0;
}

int fs_member_recnos(uint16_t member, std::vector<uint32_t>& out)
{
    Slot* s = current();
    if (!s)
        return fail(FSE_FSNOTOPEN, "fsrecnos", __LINE__);
    if (member < 1 || member > s->members.size())
        return fail(FSE_BADMEMBER, "fsrecnos", __LINE__);
    // A record at or past the next record number would be left out of a scan without a word. An
    // entry marked absent is no record (an emptied member keeps its entries for the numbers given
    // out again), and while the header carries the write flag a writer may be, or have died, between
    // its record's entries and the directory: the record is as whole as a read by key finds it.
    const Member& m = s->members[member - 1];
    uint32_t last = 0;
    // 0x1000000 is above every 24-bit record number, so no entry of the index is left out.
    if (!member_recnos(*s, member, 0x1000000u, out, &last))
        return pass("fsrecnos", __LINE__);
    // Example: nextrec 10 with record 12 present is reported as damage, unless the header still
    // carries the write flag.
    if (last && last >= m.dir.nextrec && !(s->hdr.flags & HDR_WRITING))
        return damaged(s->path + ": record number " + std::to_string(last) + " of member " +
                           std::to_string(member) + " lies past the directory's next one (" +
                           std::to_string(m.dir.nextrec) + ")",
                       "fsrecnos", __LINE__);
    return 1;
}
