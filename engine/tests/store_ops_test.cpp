// Keyed file system operations: round trips, error codes and texts, damaged files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <random>
#include <set>

#include "engine/store/kfs.h"
#include "engine/store/kfs_util.h"
#include "engine/tests/store_testutil.h"

namespace
{

class KfsOps : public StoreDir
{
};

std::string key_of(int i)
{
    return "k" + std::to_string(i * 7919 % 100003);
}

TEST_F(KfsOps, RoundTripOfThousandsOfRecords)
{
    unsigned seed = std::random_device{}();
    if (const char* s = std::getenv("KFS_SEED"))
        seed = unsigned(std::atoi(s));
    SCOPED_TRACE("KFS_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    // Sized for 50 records so that chains overflow into appended blocks.
    ASSERT_EQ(make_fs("rt.mas", 50, {1}, 2), 1);
    int fs = fsopen("rt.mas", "w");
    ASSERT_GT(fs, 0);
    uint32_t fileend0 = FSSTATNM("rt.mas")->hdr.fileend;
    std::map<std::pair<int, std::string>, std::pair<uint32_t, std::string>> model;
    FSIOBUF b;
    const int N = 3000;
    uint32_t fileend = fileend0;
    for (int i = 0; i < N; ++i) {
        // Chains grow one overflow block at a time: fileend moves by exactly one block or not at all.
        uint32_t now = fs_status()->hdr.fileend;
        EXPECT_TRUE(now == fileend || now == fileend + 1024) << now - fileend;
        fileend = now;
        uint16_t member = uint16_t(1 + i % 2);
        std::string rec = record({key_of(i), std::string(rng() % 40, char('a' + i % 26))});
        set_buf(b, rec);
        uint32_t rid = fswrite(member, b, 0);
        ASSERT_NE(rid, 0u) << fs_errtext(fs_error_code());
        EXPECT_EQ(rid >> 24, member);
        model[{member, key_of(i)}] = {rid, rec};
    }
    // Rewrite some longer (moves to a new slot), some shorter (stays), delete some.
    int deleted = 0;
    for (auto& [k, v] : model) {
        int op = int(rng() % 4);
        uint16_t member = uint16_t(k.first);
        if (op == 0) {
            v.second = record({k.second, std::string(60, 'L')});
            set_buf(b, v.second);
            ASSERT_EQ(fswrite(member, b, 0), v.first);
        } else if (op == 1) {
            v.second = record({k.second, "s"});
            set_buf(b, v.second);
            ASSERT_EQ(fswrite(member, b, 0), v.first);
        } else if (op == 2) {
            set_buf(b, record({k.second}));
            ASSERT_EQ(fsdelete(member, b, 0), v.first);
            v.second.clear();
            ++deleted;
        }
    }
    ASSERT_EQ(fsclose(fs), 1);
    fs = fsopen("rt.mas", "r");
    ASSERT_GT(fs, 0);
    auto st = FSSTATNM("rt.mas");
    EXPECT_EQ(st->hdr.nrecs, unsigned(N - deleted));
    EXPECT_GT(st->hdr.fileend, fileend0); // overflow blocks were appended
    EXPECT_EQ(st->hdr.flags, 0);          // the write lock is gone after close
    for (auto& [k, v] : model) {
        uint16_t member = uint16_t(k.first);
        set_buf(b, record({k.second}));
        uint32_t got = fsread(member, b, 0);
        if (v.second.empty()) {
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(fs_error_code(), FSE_NOTFOUND);
            continue;
        }
        ASSERT_EQ(got, v.first) << k.second;
        EXPECT_EQ(buf_str(b).substr(0, v.second.size()), v.second);
        member = 0;
        ASSERT_EQ(fsread(member, b, v.first), v.first);
        EXPECT_EQ(buf_str(b).substr(0, v.second.size()), v.second);
    }
    EXPECT_EQ(fs_errlog_size(), 0u);
    fsiobuf_free(b);
}

TEST_F(KfsOps, RewriteSlotsAndDeletedKeysComeBack)
{
    ASSERT_EQ(make_fs("s.mas", 10), 1);
    ASSERT_GT(fsopen("s.mas", "w"), 0);
    FSIOBUF b;
    uint16_t m = 1;
    set_buf(b, record({"k", "12345"}));
    uint32_t rid = fswrite(m, b, 0);
    ASSERT_EQ(rid, 0x01000001u);
    set_buf(b, record({"k", "123456789"})); // longer: new slot at the member's end
    ASSERT_EQ(fswrite(m, b, 0), rid);
    EXPECT_EQ(fs_status()->dir[0].dataend, 10u + 14u);
    // The old slot's bytes stay where they were; the record now lies behind them.
    EXPECT_EQ(read_file("m1.s.m"), record({"k", "12345"}) + record({"k", "123456789"}));
    set_buf(b, record({"k", "12"})); // shorter: written into its slot, which keeps its size
    ASSERT_EQ(fswrite(m, b, 0), rid);
    EXPECT_EQ(fs_status()->dir[0].dataend, 24u);
    set_buf(b, record({"k"}));
    ASSERT_EQ(fsread(m, b, 0), rid);
    EXPECT_EQ(b.len, 14);
    set_buf(b, record({"k"}));
    ASSERT_EQ(fsdelete(m, b, 0), rid);
    set_buf(b, record({"k"}));
    EXPECT_EQ(fsread(m, b, 0), 0u);
    set_buf(b, record({"k", "ab"}));
    EXPECT_EQ(fswrite(m, b, 0), rid); // the key keeps its record id
    set_buf(b, record({"k"}));
    EXPECT_EQ(fsread(m, b, 0), rid);
    EXPECT_EQ(buf_str(b).substr(0, 7), record({"k", "ab"}));
    fsiobuf_free(b);
}

TEST_F(KfsOps, ErrorCodesAndLogTexts)
{
    ASSERT_EQ(make_fs("e.mas", 10), 1);
    write_file("empty.mas", "");
    write_file("short.mas", "qxwhash");
    std::string m = read_file("e.mas");
    write_file("cut.mas", m.substr(0, 26 + 20));
    FSIOBUF b;
    struct Case {
        const char* what;
        std::function<uint32_t()> call;
        unsigned code;
        size_t log; // entries
    };
    std::vector<Case> cases = {
        {"mode x", [] { return uint32_t(fsopen("e.mas", "x")); }, FSE_MODE, 1},
        {"missing", [] { return uint32_t(fsopen("none.mas", "r")); }, FSE_OPEN, 1},
        {"empty master", [] { return uint32_t(fsopen("empty.mas", "r")); }, FSE_EOF, 1},
        {"short header", [] { return uint32_t(fsopen("short.mas", "r")); }, FSE_RDHDR, 1},
        {"cut directory", [] { return uint32_t(fsopen("cut.mas", "r")); }, FSE_INTERNAL,
         1}, // shorter than its header says
        {"close bad number", [] { return uint32_t(fsclose(17)); }, FSE_BADFS, 1},
        {"close free slot", [] { return uint32_t(fsclose(5)); }, FSE_FSNOTOPEN, 1},
    };
    for (auto& c : cases) {
        fs_errlog_print(2);
        EXPECT_EQ(c.call(), 0u) << c.what;
        EXPECT_EQ(fs_error_code(), c.code) << c.what;
        EXPECT_EQ(fs_errlog_size(), c.log) << c.what;
    }
    int w = fsopen("e.mas", "w");
    ASSERT_GT(w, 0);
    EXPECT_EQ(fsopen("e.mas", "w"), 0);
    EXPECT_EQ(fs_error_code(), FSE_MULTIWRITE);
    int o = fsopen("e.mas", "o");
    int r = fsopen("e.mas", "R");
    EXPECT_GT(o, 0);
    EXPECT_GT(r, 0);
    fs_errlog_print(2);

    uint16_t mem = 1;
    fs_select(w);
    set_buf(b, record({"a", "x"}));
    uint32_t rid = fswrite(mem, b, 0);
    ASSERT_NE(rid, 0u);
    struct Op {
        const char* what;
        std::function<uint32_t()> call;
        unsigned code;
        size_t log;
    };
    std::vector<Op> ops = {
        {"read member 0 rid 0",
         [&] {
             uint16_t z = 0;
             return fsread(z, b, 0);
         },
         FSE_BADMEMBER, 1},
        {"read absent rid",
         [&] {
             uint16_t z = 0;
             return fsread(z, b, 0x01000063);
         },
         FSE_NOTFOUND, 1},
        {"read absent key",
         [&] {
             uint16_t z = 1;
             set_buf(b, record({"zz"}));
             return fsread(z, b, 0);
         },
         FSE_NOTFOUND, 0},
        {"key under another rid",
         [&] {
             uint16_t z = 1;
             set_buf(b, record({"a", "y"}));
             return fswrite(z, b, 0x01000005);
         },
         FSE_KEYEXISTS, 1},
        {"malformed record",
         [&] {
             uint16_t z = 1;
             set_buf(b, std::string("\x09\x00"
                                    "ab",
                                    4));
             return fswrite(z, b, 0);
         },
         FSE_BADKEY, 2},
        {"empty data",
         [&] {
             uint16_t z = 1;
             b.len = 0;
             return fswrite(z, b, 0);
         },
         FSE_DATALEN, 1},
        {"write member 9",
         [&] {
             uint16_t z = 9;
             set_buf(b, record({"q"}));
             return fswrite(z, b, 0);
         },
         FSE_BADMEMBER, 1},
        {"write read-only",
         [&] {
             fs_select(r);
             uint16_t z = 1;
             set_buf(b, record({"q"}));
             return fswrite(z, b, 0);
         },
         FSE_READONLY, 1},
    };
    for (auto& c : ops) {
        fs_errlog_print(2);
        EXPECT_EQ(c.call(), 0u) << c.what;
        EXPECT_EQ(fs_error_code(), c.code) << c.what;
        EXPECT_EQ(fs_errlog_size(), c.log) << c.what;
    }
    // A refused write leaves no entry behind: the key under another rid is still the old record.
    fs_select(w);
    set_buf(b, record({"a"}));
    uint16_t one = 1;
    EXPECT_EQ(fsread(one, b, 0), rid);
    EXPECT_EQ(buf_str(b), record({"a", "x"}));
    one = 0;
    EXPECT_EQ(fsread(one, b, 0x01000005), 0u);

    EXPECT_STREQ(fs_errtext(21), "Record not found in file");
    EXPECT_STREQ(fs_errtext(39), "Record Id already exists in file");
    EXPECT_STREQ(fs_errtext(40), "Unknown error");
    fs_errlog_print(2);
    EXPECT_EQ(fs_errlog_print(1), nullptr); // an empty log gives nothing
    EXPECT_EQ(fsopen("e.mas", "x"), 0);
    char* rep = fs_errlog_print(1);
    ASSERT_NE(rep, nullptr);
    std::string s = rep;
    free(rep);
    EXPECT_EQ(s.rfind("\n\nError Log\n  Invalid open access mode (17)\n  SYSTEM error: ", 0), 0u) << s;
    EXPECT_NE(s.find("\n  From fsopen at line "), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 2), "\n\n");
    EXPECT_EQ(fs_errlog_size(), 0u);
    EXPECT_EQ(fs_error_code(), FSE_MODE); // printing keeps the code
    // Mode 0: the report on standard output, its system error line on standard error.
    EXPECT_EQ(fsopen("e.mas", "x"), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(fs_errlog_print(0), nullptr);
    std::string so = testing::internal::GetCapturedStdout(), se = testing::internal::GetCapturedStderr();
    EXPECT_EQ(so.rfind("\n\nError Log\n  Invalid open access mode (17)\n  From fsopen at line ", 0), 0u)
        << so;
    EXPECT_EQ(se.rfind("  SYSTEM error: ", 0), 0u) << se;
    testing::internal::CaptureStdout();
    fs_errlog_print(0); // an empty log prints nothing
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    fsiobuf_free(b);
}

TEST_F(KfsOps, GivenRecordNumbersAreNeverHandedOutAgain)
{
    ASSERT_EQ(make_fs("g.mas", 10), 1);
    ASSERT_GT(fsopen("g.mas", "w"), 0);
    FSIOBUF b;
    uint16_t m = 1;
    set_buf(b, record({"given", "g"}));
    ASSERT_EQ(fswrite(m, b, 0x00000003), 0x01000003u);
    std::set<uint32_t> rids = {0x01000003u};
    for (const char* k : {"a", "b", "c", "d"}) {
        set_buf(b, record({k, k}));
        EXPECT_TRUE(rids.insert(fswrite(m, b, 0)).second) << k;
    }
    uint16_t z = 0;
    ASSERT_EQ(fsread(z, b, 0x01000003), 0x01000003u);
    EXPECT_EQ(buf_str(b), record({"given", "g"}));
    fsiobuf_free(b);
}

// A record whose bytes cannot be written leaves nothing behind: no readable key or record id,
// no counted record, no slot or record number handed out.
TEST_F(KfsOps, AFailedDataWriteLeavesNoRecord)
{
    struct Case {
        const char* what;
        const char* master;
        uint32_t (*write)(uint16_t&, FSIOBUF&, uint32_t);
        bool keyed;
    } cases[] = {
        {"keyed write", "fa.mas", fswrite, true},
        {"write without key", "fb.mas", fswnokey, false},
    };
    for (auto& c : cases) {
        ASSERT_EQ(make_fs(c.master, 10), 1) << c.what;
        int fs = fsopen(c.master, "w");
        ASSERT_GT(fs, 0) << c.what;
        FSIOBUF b;
        uint16_t m = 1;
        set_buf(b, record({"small", "v"}));
        ASSERT_NE(c.write(m, b, 0), 0u) << c.what;
        auto before = fs_status();
        uint32_t next_rid = kfs::make_rid(1, before->dir[0].nextrec);
        struct stat st;
        ASSERT_EQ(stat(c.master, &st), 0);
        // Files may not grow past the master file's size, so the member file cannot take the record.
        struct rlimit old, lim;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        lim = old;
        lim.rlim_cur = rlim_t(st.st_size);
        auto old_handler = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
        set_buf(b, record({"big", std::string(size_t(st.st_size) + 100, 'x')}));
        m = 1;
        uint32_t got = c.write(m, b, 0);
        unsigned code = fs_error_code();
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, old_handler);
        EXPECT_EQ(got, 0u) << c.what;
        EXPECT_EQ(code, FSE_WRITE) << c.what;

        auto after = fs_status();
        EXPECT_EQ(after->hdr.nrecs, before->hdr.nrecs) << c.what;
        EXPECT_EQ(after->dir[0].nrecs, before->dir[0].nrecs) << c.what;
        EXPECT_EQ(after->dir[0].dataend, before->dir[0].dataend) << c.what;
        EXPECT_EQ(after->dir[0].nextrec, before->dir[0].nextrec) << c.what;
        if (c.keyed) {
            set_buf(b, record({"big"}));
            EXPECT_EQ(fsread(m, b, 0), 0u) << c.what;
            EXPECT_EQ(fs_error_code(), FSE_NOTFOUND) << c.what;
        }
        uint16_t z = 0;
        EXPECT_EQ(fsread(z, b, next_rid), 0u) << c.what;
        EXPECT_EQ(fs_error_code(), FSE_NOTFOUND) << c.what;
        // The next write takes the record number the failed one would have had.
        set_buf(b, record({"big", "ok"}));
        m = 1;
        EXPECT_EQ(c.write(m, b, 0), next_rid) << c.what;
        z = 0;
        EXPECT_EQ(fsread(z, b, next_rid), next_rid) << c.what;
        EXPECT_EQ(buf_str(b), record({"big", "ok"})) << c.what;
        fsiobuf_free(b);
        fsclose(fs);
    }
}

// Adding a member's reference to a key in a full block needs a new overflow block; when the disk
// refuses it, the key keeps its other members' references and the chain stays as it was.
TEST_F(KfsOps, AChainThatCannotGrowKeepsItsEntries)
{
    ASSERT_EQ(make_fs("g.mas", 1, {1}, 2), 1);
    auto hdr = FSSTATNM("g.mas")->hdr;
    ASSERT_EQ(hdr.blksize, 1024);
    // Three entries of 320-byte keys take 6 + 3 x 337 = 1017 bytes: the block has 7 bytes left.
    std::vector<std::string> fields;
    uint32_t home = ~0u;
    for (int i = 0; fields.size() < 3; ++i) {
        std::string f = "k" + std::to_string(i);
        f.resize(318, 'p');
        std::string k = record({f});
        uint32_t h = fs_hash(reinterpret_cast<const uint8_t*>(k.data()), k.size(), hdr.nbuckets);
        if (home == ~0u)
            home = h;
        if (h == home)
            fields.push_back(f);
    }
    int fs = fsopen("g.mas", "w");
    ASSERT_GT(fs, 0);
    FSIOBUF b;
    std::vector<uint32_t> rids;
    for (auto& f : fields) {
        uint16_t m = 1;
        set_buf(b, record({f, "one"}));
        rids.push_back(fswrite(m, b, 0));
        ASSERT_NE(rids.back(), 0u);
    }
    uint32_t fileend = fs_status()->hdr.fileend;
    ASSERT_EQ(fileend, hdr.fileend);
    auto check = [&](const char* when) {
        for (size_t i = 0; i < fields.size(); ++i) {
            uint16_t m = 1;
            set_buf(b, record({fields[i]}));
            EXPECT_EQ(fsread(m, b, 0), rids[i]) << when << " " << i;
            EXPECT_EQ(buf_str(b), record({fields[i], "one"})) << when << " " << i;
        }
    };

    struct stat st;
    ASSERT_EQ(stat("g.mas", &st), 0);
    struct rlimit old, lim;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    lim = old;
    lim.rlim_cur = rlim_t(st.st_size);
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    uint16_t two = 2;
    set_buf(b, record({fields[0], "two"}));
    uint32_t got = fswrite(two, b, 0);
    unsigned code = fs_error_code();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(code, FSE_WRITE);
    EXPECT_EQ(fs_status()->hdr.fileend, fileend);
    check("after the refused write");
    two = 2;
    set_buf(b, record({fields[0]}));
    EXPECT_EQ(fsread(two, b, 0), 0u);
    EXPECT_EQ(fs_error_code(), FSE_NOTFOUND);

    // With room on disk the same write appends exactly one block.
    two = 2;
    set_buf(b, record({fields[0], "two"}));
    uint32_t rid2 = fswrite(two, b, 0);
    ASSERT_NE(rid2, 0u);
    EXPECT_EQ(fs_status()->hdr.fileend, fileend + 1024);
    fsclose(fs);
    ASSERT_GT(fsopen("g.mas", "r"), 0);
    check("after reopening");
    two = 2;
    set_buf(b, record({fields[0]}));
    EXPECT_EQ(fsread(two, b, 0), rid2);
    EXPECT_EQ(buf_str(b), record({fields[0], "two"}));
    fsiobuf_free(b);
}

TEST_F(KfsOps, ReadOnlyOpeningSeesWritesOfAnotherOpening)
{
    ASSERT_EQ(make_fs("c.mas", 10), 1);
    int w = fsopen("c.mas", "o");
    FSIOBUF b;
    uint16_t m = 1;
    set_buf(b, record({"k", "first"}));
    uint32_t rid = fswrite(m, b, 0);
    int r = fsopen("c.mas", "r");
    for (const char* next : {"again", "x"}) { // the same slot, rewritten in place
        set_buf(b, record({"k"}));
        ASSERT_EQ(fsread(m, b, 0), rid);
        fs_select(w);
        set_buf(b, record({"k", next}));
        ASSERT_EQ(fswrite(m, b, 0), rid);
        fs_select(r);
        ASSERT_EQ(fsread(m, b, rid), rid);
        EXPECT_EQ(buf_str(b).substr(0, record({"k", next}).size()), record({"k", next}));
    }
    fsiobuf_free(b);
}

// A read-only opening answers reads by key from a table of the chains it has walked; whatever the
// files hold, its answers (record, id, error code, log, damage) are those of a writing opening, which
// walks the chains every time. Two keys share a chain, so that damage can name one by the other.
TEST_F(KfsOps, ReadOnlyReadsByKeyAnswerAsTheChainsDo)
{
    ASSERT_EQ(make_fs("t.mas", 10, {1}, 2), 1);
    uint32_t nbuckets = FSSTATNM("t.mas")->hdr.nbuckets;
    auto bucket = [&](const std::string& k) {
        std::string r = record({k});
        return fs_hash(reinterpret_cast<const uint8_t*>(r.data()), r.size(), nbuckets);
    };
    std::string a = "ka", b;
    for (char x = 'a'; x <= 'z' && b.empty(); ++x)
        for (char y = 'a'; y <= 'z' && b.empty(); ++y)
            if (std::string k{x, y}; k != a && bucket(k) == bucket(a))
                b = k;
    ASSERT_FALSE(b.empty());
    {
        int fs = fsopen("t.mas", "w");
        FSIOBUF buf;
        for (uint16_t m : {1, 2})
            for (const std::string& k : {a, b, std::string("other"), std::string("gone")}) {
                uint16_t mm = m;
                set_buf(buf, record({k, k + " in " + std::to_string(m)}));
                ASSERT_NE(fswrite(mm, buf, 0), 0u);
            }
        uint16_t one = 1;
        set_buf(buf, record({"gone"}));
        ASSERT_NE(fsdelete(one, buf, 0), 0u);
        fsiobuf_free(buf);
        fsclose(fs);
    }
    const std::string master = read_file("t.mas"), m1 = read_file("m1.t.m");
    auto swap_in = [](std::string& s, const std::string& from, const std::string& to, size_t after) {
        size_t at = s.find(from, after);
        ASSERT_NE(at, std::string::npos);
        s.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::function<void(std::string& master, std::string& m1)> edit;
    } cases[] = {
        {"intact", [](std::string&, std::string&) {}},
        {"a record holding another key",
         [&](std::string&, std::string& m) {
             swap_in(m, record({b, b + " in 1"}), record({a, b + " in 1"}), 0);
         }},
        {"a key filed twice in its chain",
         [&](std::string& mas, std::string&) { swap_in(mas, record({a}), record({b}), 2048); }},
        {"a chain's block cut short",
         [&](std::string& mas, std::string&) {
             size_t home = 2048 + size_t(bucket(a)) * FSSTATNM("t.mas")->hdr.blksize;
             mas[home + 4] = 2, mas[home + 5] = 0;
         }},
    };
    struct Answer {
        uint32_t rid;
        std::string bytes;
        unsigned code;
        size_t logged;
        std::string damage;
        bool operator==(const Answer&) const = default;
    };
    for (const Case& c : cases) {
        std::string mas = master, mem = m1;
        c.edit(mas, mem);
        write_file("t.mas", mas);
        write_file("m1.t.m", mem);
        std::map<char, std::vector<Answer>> got;
        for (char mode : {'o', 'r'}) {
            const char how[2] = {mode, 0};
            int fs = fsopen("t.mas", how);
            ASSERT_GT(fs, 0) << c.what;
            FSIOBUF buf;
            for (int round = 0; round < 2; ++round) // the second round answers from the table
                for (uint16_t m : {1, 2})
                    for (const std::string& k :
                         {a, b, std::string("other"), std::string("gone"), std::string("none")}) {
                        fs_errlog_print(2);
                        fs_set_error_code(0);
                        set_buf(buf, record({k}));
                        uint16_t mm = m;
                        uint32_t rid = fsread(mm, buf, 0);
                        got[mode].push_back(
                            {rid, rid ? buf_str(buf) : "", fs_error_code(), fs_errlog_size(), fs_damage()});
                    }
            fsiobuf_free(buf);
            fsclose(fs);
        }
        EXPECT_EQ(got['r'], got['o']) << c.what;
        if (std::string(c.what) == "intact") {
            for (const Answer& x : got['r'])
                EXPECT_EQ(x.logged, 0u);
        }
    }
}

// The change count: reads leave it alone; a write, an open and a close each move it on.
TEST_F(KfsOps, ChangeCountMovesWithWritesOpensAndCloses)
{
    ASSERT_EQ(make_fs("n.mas", 10), 1);
    int w = fsopen("n.mas", "o");
    int r = fsopen("n.mas", "r");
    ASSERT_TRUE(w && r);
    EXPECT_FALSE(fs_read_only(w));
    EXPECT_TRUE(fs_read_only(r));
    EXPECT_FALSE(fs_read_only(0));
    FSIOBUF b;
    uint16_t m = 1;
    fs_select(w);
    set_buf(b, record({"k", "v"}));
    uint64_t before = fs_change_count();
    ASSERT_NE(fswrite(m, b, 0), 0u);
    uint64_t written = fs_change_count();
    EXPECT_GT(written, before);
    fs_select(r);
    for (const char* k : {"k", "absent"}) {
        set_buf(b, record({k}));
        fsread(m, b, 0);
    }
    EXPECT_EQ(fs_change_count(), written);
    int again = fsopen("n.mas", "r");
    EXPECT_GT(fs_change_count(), written);
    uint64_t opened = fs_change_count();
    fsclose(again);
    EXPECT_GT(fs_change_count(), opened);
    fsiobuf_free(b);
}

TEST_F(KfsOps, SixteenOpenAtMostAndCloseAll)
{
    ASSERT_EQ(make_fs("t.mas", 10), 1);
    std::vector<int> open;
    for (int i = 0; i < 16; ++i)
        open.push_back(fsopen("t.mas", "r"));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(open[i], i + 1);
    EXPECT_EQ(fsopen("t.mas", "r"), 0);
    EXPECT_EQ(fs_error_code(), FSE_TOOMANY);
    for (int i = 1; i <= 16; ++i)
        if (i != 1 && i != 3)
            fsclose(i);
    fscloseall();
    EXPECT_EQ(fs_select(1), 0);
    EXPECT_EQ(fs_select(3), 0);
    EXPECT_EQ(fsopen("t.mas", "r"), 1);
}

TEST_F(KfsOps, HandleZeroIsAnOrdinaryHandle)
{
    ASSERT_EQ(make_fs("z.mas", 10), 1);
    int saved = dup(0);
    ::close(0);
    int fs = fsopen("z.mas", "w"); // the master file gets descriptor 0
    ASSERT_GT(fs, 0);
    uint16_t m = 1;
    FSIOBUF b;
    set_buf(b, record({"k", "v"}));
    EXPECT_NE(fswrite(m, b, 0), 0u);
    EXPECT_EQ(fsopen("z.mas", "r"), fs + 1); // the slot with handle 0 is not taken as free
    EXPECT_EQ(fsclose(fs), 1);
    dup2(saved, 0);
    ::close(saved);
    fsiobuf_free(b);
    fs = fsopen("z.mas", "r");
    set_buf(b, record({"k"}));
    EXPECT_EQ(fsread(m, b, 0), 0x01000001u);
    fsiobuf_free(b);
}

// Damaged master files give an error code and never crash or hang.
// A writer in another process: it opens for writing, stores one record, says so on a pipe and
// then holds the file until its gate pipe closes or it is killed.
class Writer
{
  public:
    Writer(const char* master, const std::string& key)
    {
        int ready[2], gate[2];
        if (::pipe(ready) != 0 || ::pipe(gate) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(gate[1]);
            int fs = fsopen(master, "w");
            FSIOBUF b;
            uint16_t m = 1;
            std::string rec = record({key, "v"});
            char ok = fs > 0 && fsiobuf_reserve(b, rec.size()) ? '1' : '0';
            if (ok == '1') {
                std::copy(rec.begin(), rec.end(), b.data);
                b.len = uint16_t(rec.size());
                ok = fswrite(m, b, 0) ? '1' : '0';
            }
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(gate[0], &c, 1);
            fscloseall();
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(gate[0]);
        gate_ = gate[1];
        char c = 0;
        ok_ = ::read(ready[0], &c, 1) == 1 && c == '1';
        ::close(ready[0]);
    }
    ~Writer() { kill(); }
    bool holding() const { return ok_; }
    void kill()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (gate_ >= 0)
            ::close(gate_);
        gate_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int gate_ = -1;
    bool ok_ = false;
};

uint16_t header_flags(const char* master)
{
    std::string h = read_file(master);
    return h.size() < 10 ? 0xFFFF : uint16_t(uint8_t(h[8]) | uint8_t(h[9]) << 8);
}

// One writer at a time: a second one is refused with 36 while the first holds the file, also in
// the moment before the first has set the write flag; a writer that died leaves a flag that the
// next one takes over, keeping what the dead one stored.
TEST_F(KfsOps, OneWriterAtATimeAndADeadWriterLocksNothing)
{
    ASSERT_EQ(make_fs("w.mas", 10), 1);
    {
        Writer first("w.mas", "first");
        ASSERT_TRUE(first.holding());
        EXPECT_EQ(fsopen("w.mas", "w"), 0);
        EXPECT_EQ(fs_error_code(), FSE_MULTIWRITE);
        int r = fsopen("w.mas", "r");
        EXPECT_GT(r, 0) << "readers are not kept out";
        fsclose(r);
        fs_errlog_print(2);
        first.kill();
    }
    EXPECT_TRUE(header_flags("w.mas") & 0x0008) << "the dead writer's flag is on disk";
    int w = fsopen("w.mas", "w");
    ASSERT_GT(w, 0) << "a flag whose writer died is taken over";
    FSIOBUF b;
    uint16_t m = 1;
    set_buf(b, record({"first"}));
    EXPECT_NE(fsread(m, b, 0), 0u) << "what the dead writer stored is kept";
    set_buf(b, record({"second", "v"}));
    EXPECT_NE(fswrite(m, b, 0), 0u);
    fsclose(w);
    EXPECT_FALSE(header_flags("w.mas") & 0x0008);

    // A writer that has the file but has not yet marked it: the flag is clear, the lock is held.
    int fd = ::open("w.mas", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(fsopen("w.mas", "w"), 0);
    EXPECT_EQ(fs_error_code(), FSE_MULTIWRITE);
    int o = fsopen("w.mas", "o");
    EXPECT_GT(o, 0) << "opening for shared writing takes no lock";
    fsclose(o);
    ::close(fd);
    w = fsopen("w.mas", "w");
    ASSERT_GT(w, 0);
    for (const char* k : {"first", "second"}) {
        set_buf(b, record({k}));
        EXPECT_NE(fsread(m, b, 0), 0u) << k;
    }
    fsclose(w);
    fsiobuf_free(b);
}

// A dead writer's flag on a file that lost its end is not taken over: the file is refused as damaged.
TEST_F(KfsOps, ADeadWritersDamagedFileIsRefused)
{
    ASSERT_EQ(make_fs("x.mas", 10), 1);
    {
        Writer dead("x.mas", std::string(200, 'a'));
        ASSERT_TRUE(dead.holding());
        dead.kill();
    }
    std::string member;
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename().string().rfind("m1.", 0) == 0)
            member = e.path().string();
    ASSERT_EQ(::truncate(member.c_str(), 100), 0) << member;
    std::string before = read_file("x.mas");
    EXPECT_EQ(fsopen("x.mas", "w"), 0);
    EXPECT_NE(fs_error_code(), FSE_MULTIWRITE);
    EXPECT_NE(std::string(fs_damage()), "");
    EXPECT_EQ(read_file("x.mas"), before);
}

TEST_F(KfsOps, DamagedFilesAreRefused)
{
    ASSERT_EQ(make_fs("d.mas", 10), 1);
    {
        int fs = fsopen("d.mas", "w");
        FSIOBUF b;
        uint16_t m = 1;
        set_buf(b, record({"key", "v"}));
        ASSERT_NE(fswrite(m, b, 0), 0u);
        fsiobuf_free(b);
        fsclose(fs);
    }
    std::string good = read_file("d.mas");
    auto u16at = [](std::string& s, size_t o, unsigned v) {
        s[o] = char(v);
        s[o + 1] = char(v >> 8);
    };
    auto hdr = FSSTATNM("d.mas")->hdr;
    size_t home = 2048 + fs_hash(reinterpret_cast<const uint8_t*>(record({"key"}).data()), 5, hdr.nbuckets) *
                             hdr.blksize;
    struct Damage {
        const char* what;
        std::function<void(std::string&)> edit;
        bool open_fails;
        unsigned code;
    } cases[] = {
        {"another file's magic", [&](std::string& s) { std::memcpy(&s[0], "qxwhasX", 7); }, true, FSE_FSTYPE},
        {"magic without NUL", [&](std::string& s) { s[7] = 'h'; }, true, FSE_FSTYPE},
        {"nfiles 0", [&](std::string& s) { u16at(s, 14, 0); }, true, FSE_RDHDR},
        {"nfiles 40", [&](std::string& s) { u16at(s, 14, 40); }, true, FSE_RDHDR},
        {"block 8192", [&](std::string& s) { u16at(s, 22, 8192); }, true, FSE_RDHDR},
        {"block 1000", [&](std::string& s) { u16at(s, 22, 1000); }, true, FSE_RDHDR},
        {"name without NUL", [&](std::string& s) { std::fill(s.begin() + 26, s.begin() + 50, 'a'); }, true,
         FSE_FSTYPE},
        {"name with path", [&](std::string& s) { std::memcpy(&s[26], "../d.mas", 9); }, true, FSE_FSTYPE},
        {"name dot-dot", [&](std::string& s) { std::memcpy(&s[26], "..", 3); }, true, FSE_FSTYPE},
        {"used too big", [&](std::string& s) { u16at(s, home + 4, 5000); }, false, FSE_INTERNAL},
        {"used below header", [&](std::string& s) { u16at(s, home + 4, 2); }, false, FSE_INTERNAL},
        {"chain loop",
         [&](std::string& s) {
             s[home] = char(home & 0xFF), s[home + 1] = char(home >> 8);
             s[home + 2] = 0, s[home + 3] = 0;
             u16at(s, home + 4, 6);
         },
         false, FSE_INTERNAL},
        {"key length past used", [&](std::string& s) { u16at(s, home + 6, 900); }, false, FSE_INTERNAL},
        {"negative count", [&](std::string& s) { s[home + 6 + 2 + 5] = char(0x80); }, false, FSE_INTERNAL},
    };
    for (auto& c : cases) {
        std::string bad = good;
        c.edit(bad);
        write_file("d.mas", bad);
        fs_errlog_print(2);
        int fs = fsopen("d.mas", "r");
        if (c.open_fails) {
            EXPECT_EQ(fs, 0) << c.what;
            EXPECT_EQ(fs_error_code(), c.code) << c.what;
            EXPECT_EQ(fsopen("d.mas", "w"), 0) << c.what;
            EXPECT_EQ(read_file("d.mas"), bad) << c.what << ": a refused file is left as it was";
            continue;
        }
        ASSERT_GT(fs, 0) << c.what;
        FSIOBUF b;
        set_buf(b, record({"key"}));
        uint16_t m = 1;
        EXPECT_EQ(fsread(m, b, 0), 0u) << c.what;
        EXPECT_EQ(fs_error_code(), c.code) << c.what;
        fsiobuf_free(b);
        fsclose(fs);
    }
}

// A key's reference names the record id the key was written under. Damaged so that it names
// an id of another member or no record number, a write must not hand that id out (no read would
// find it): the write is refused as damage and the files stay as they were.
TEST_F(KfsOps, AWriteNeverHandsOutAnIdThatNoReadFinds)
{
    ASSERT_EQ(make_fs("d.mas", 10, {1}, 2), 1);
    {
        int fs = fsopen("d.mas", "w");
        FSIOBUF b;
        uint16_t m = 1;
        set_buf(b, record({"key", "v"}));
        ASSERT_EQ(fswrite(m, b, 0), kfs::make_rid(1, 1));
        fsiobuf_free(b);
        fsclose(fs);
    }
    std::string good = read_file("d.mas");
    auto hdr = FSSTATNM("d.mas")->hdr;
    size_t home = 2048 + fs_hash(reinterpret_cast<const uint8_t*>(record({"key"}).data()), 5, hdr.nbuckets) *
                             hdr.blksize;
    // The key entry: u16 length, the 5 key bytes, the reference count, then the reference
    // {u16 len, u32 pos, u16 flags, u16 member, u32 rid}.
    const size_t ref = home + 6 + 2 + 5 + 1;
    ASSERT_EQ(uint8_t(good[ref + 13]), 1) << "the fixture's layout";
    struct Damage {
        const char* what;
        std::function<void(std::string&)> edit;
    } cases[] = {
        {"rid of another member", [&](std::string& s) { s[ref + 13] = 2; }},
        {"rid without a record number", [&](std::string& s) { s[ref + 10] = s[ref + 11] = s[ref + 12] = 0; }},
        {"a deleted key's rid of another member",
         [&](std::string& s) {
             s[ref + 6] = char(kfs::REF_ABSENT);
             s[ref + 13] = 2;
         }},
    };
    for (auto& c : cases) {
        std::string bad = good;
        c.edit(bad);
        write_file("d.mas", bad);
        std::string member = read_file("m1.d.m");
        ASSERT_EQ(member, record({"key", "v"})) << c.what << ": the fixture's member file";
        fs_errlog_print(2);
        int fs = fsopen("d.mas", "w");
        ASSERT_GT(fs, 0) << c.what;
        FSIOBUF b;
        set_buf(b, record({"key", "v2"}));
        uint16_t m = 1;
        uint32_t rid = fswrite(m, b, 0);
        if (rid) { // had it been written, it must read back
            uint16_t any = 0;
            b.len = 0;
            EXPECT_EQ(fsread(any, b, rid), rid) << c.what << ": error " << fs_error_code();
        }
        EXPECT_EQ(rid, 0u) << c.what;
        EXPECT_EQ(fs_error_code(), FSE_INTERNAL) << c.what;
        EXPECT_NE(std::string(fs_damage()), "") << c.what;
        fsiobuf_free(b);
        fsclose(fs);
        EXPECT_EQ(read_file("m1.d.m"), member) << c.what << ": nothing written";
    }
}

// A reader that lives on while another process rewrites records (each moving to a new slot) and
// adds keys (their chains of long keys in full blocks grow by blocks appended to the master) reads
// every record whole and finds every key the writer has added or not yet: what moved under a read
// is read again, never taken for damage. The writer goes a fixed number of rounds; the reader reads
// from the writer's first write until its last.
TEST_F(KfsOps, AReaderAtWorkNeverReportsDamageThatIsNotThere)
{
    ASSERT_EQ(make_fs("busy.mas", 50), 1);
    const int N = 460, ROUNDS = 40, ADDED = 20;
    auto key = [](int i) { return std::string(150, 'k') + std::to_string(i); };
    auto value = [](int i, int round) { return std::string(size_t(1 + round), char('a' + i % 26)); };
    {
        int fs = fsopen("busy.mas", "w");
        ASSERT_GT(fs, 0);
        FSIOBUF b;
        for (int i = 0; i < N; ++i) {
            uint16_t m = 1;
            set_buf(b, record({key(i), value(i, 0)}));
            ASSERT_NE(fswrite(m, b, 0), 0u);
        }
        fsiobuf_free(b);
        ASSERT_EQ(fsclose(fs), 1);
    }
    int started[2], done[2];
    ASSERT_EQ(::pipe(started), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::close(started[0]);
        ::close(done[0]);
        int fs = fsopen("busy.mas", "w");
        FSIOBUF b;
        bool ok = fs > 0;
        for (int round = 1; ok && round <= ROUNDS; ++round)
            for (int i = 0; ok && i < N + ADDED; ++i) {
                uint16_t m = 1;
                int k = i < N ? i : N * round + i; // the added keys are new each round
                set_buf(b, record({key(k), value(k, round)}));
                ok = fswrite(m, b, 0) != 0;
                if (round == 1 && i == 0)
                    ok = ok && ::write(started[1], "s", 1) == 1;
            }
        ok = ok && fsclose(fs) == 1;
        ::_exit(ok ? 0 : 1);
    }
    ::close(started[1]);
    ::close(done[1]);
    char c;
    ASSERT_EQ(::read(started[0], &c, 1), 1);
    int fs = fsopen("busy.mas", "r");
    ASSERT_GT(fs, 0);
    FSIOBUF b;
    long reads = 0, damaged = 0, wrong = 0;
    std::string first_damage;
    pollfd writer_end{done[0], POLLIN, 0};
    for (bool writing = true; writing;) {
        writing = ::poll(&writer_end, 1, 0) == 0; // the write end closes as the writer ends
        for (int i = 0; i < N + N; ++i, ++reads) {
            // Every key there was, and one the writer may or may not have added yet.
            int k = i < N ? i : N * (1 + i % ROUNDS) + N + i % ADDED;
            uint16_t m = 1;
            set_buf(b, record({key(k)}));
            if (fsread(m, b, 0)) {
                std::string got(reinterpret_cast<char*>(b.data), b.len);
                size_t at = 2 + key(k).size();
                size_t len = got.size() >= at + 2 ? uint8_t(got[at]) | uint8_t(got[at + 1]) << 8 : 0;
                wrong += len < 1 || len > ROUNDS + 1 ||
                         got.substr(at + 2, len) != std::string(len, char('a' + k % 26));
            } else if (fs_error_code() == FSE_INTERNAL) {
                if (first_damage.empty())
                    first_damage = fs_damage();
                ++damaged;
            } else {
                wrong += fs_error_code() != FSE_NOTFOUND || i < N;
            }
            fs_errlog_print(2);
            if (i % 16 == 0)
                fs_reread_if_changed(); // a sentence ends
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(started[0]);
    ::close(done[0]);
    fsiobuf_free(b);
    EXPECT_EQ(damaged, 0) << "of " << reads << " reads; first: " << first_damage;
    EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
    fsclose(fs);
}

// Another process rewrites a block in place under a reader that keeps it: the member emptied and a
// new key written where the old key's record was. The reader's kept block still files the old key
// there, so the read meets a record that does not hold its key; read again from the files as they
// are, the key is simply gone and the new one is there.
TEST_F(KfsOps, AReaderRereadsABlockRewrittenInPlaceBeforeItCallsItDamaged)
{
    ASSERT_EQ(make_fs("torn.mas", 1), 1);
    const std::string kept = record({"alpha", "v"}), written = record({"bravo", "v"});
    {
        int fs = fsopen("torn.mas", "w");
        ASSERT_GT(fs, 0);
        FSIOBUF b;
        uint16_t m = 1;
        set_buf(b, kept);
        ASSERT_NE(fswrite(m, b, 0), 0u);
        fsiobuf_free(b);
        ASSERT_EQ(fsclose(fs), 1);
    }
    int fs = fsopen("torn.mas", "r");
    ASSERT_GT(fs, 0);
    // A key the file lacks, in alpha's bucket: its chain is read and kept, alpha's record is not.
    auto bucket = [&](const std::string& k) {
        std::string image = std::string(1, char(k.size())) + char(0) + k;
        return fs_hash(reinterpret_cast<const uint8_t*>(image.data()), image.size(),
                       fs_status()->hdr.nbuckets);
    };
    std::string absent = "alph";
    while (absent == "alpha" || bucket(absent) != bucket("alpha"))
        absent += "x";
    FSIOBUF b;
    uint16_t m = 1;
    set_buf(b, record({absent}));
    ASSERT_EQ(fsread(m, b, 0), 0u);
    ASSERT_EQ(fs_error_code(), FSE_NOTFOUND);
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const char* step = nullptr;
        int w = fs_empty_member("torn.mas", 1, nullptr, 0, &step) ? fsopen("torn.mas", "w") : 0;
        FSIOBUF wb;
        uint16_t wm = 1;
        bool ok = w > 0 && fsiobuf_reserve(wb, written.size());
        if (ok) {
            std::copy(written.begin(), written.end(), wb.data);
            wb.len = uint16_t(written.size());
        }
        ::_exit(ok && fswrite(wm, wb, 0) && fsclose(w) == 1 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string member;
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename().string().rfind("m1.", 0) == 0)
            member = e.path().string();
    ASSERT_EQ(read_file(member).substr(0, written.size()), written) << "bravo where alpha was";
    m = 1;
    set_buf(b, record({"alpha"}));
    EXPECT_EQ(fsread(m, b, 0), 0u);
    EXPECT_EQ(fs_error_code(), FSE_NOTFOUND) << fs_damage();
    fs_errlog_print(2);
    m = 1;
    set_buf(b, record({"bravo"}));
    EXPECT_NE(fsread(m, b, 0), 0u) << fs_damage();
    EXPECT_EQ(buf_str(b), written);
    fsiobuf_free(b);
    fsclose(fs);
}

} // namespace
