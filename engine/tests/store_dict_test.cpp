// Dictionary interface and dictionary location, over dictionaries written by the assembler.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <csignal>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>

#include "base/testsupport/testsupport.h"
#include "engine/store/dict.h"
#include "engine/store/dict_location.h"
#include "engine/store/text_case.h"
#include "engine/tests/store_testutil.h"
#include "tools/dictasm.h"

namespace
{

dictyp T(const char* s)
{
    return make_dictyp(s[0], s[1]);
}

TEST(DictTypes, MemberOfTypeAndLevel)
{
    struct Case {
        const char* type;
        int16_t level;
        uint16_t member;
    } cases[] = {
        {"eW", 0, 2}, {"eW", -3, 6}, {"eI", -2, 5}, {"0S", -3, 1}, {"eU", 0, 2},  {"eU", -1, 3},
        {"eW", 3, 2}, {"eZ", 2, 3},  {"eW", 1, 0},  {"eQ", -1, 0}, {"EW", -1, 0}, {"eW", -4, 0},
        {"eW", 8, 0}, {"0Z", -1, 3}, {"eX", 5, 1},  {"ea", -3, 7}, {"eU", 6, 6},  {"eW", 7, 6},
    };
    for (auto& c : cases)
        EXPECT_EQ(dtype_file(T(c.type), c.level), c.member) << c.type << " " << c.level;
    EXPECT_EQ(dtype_file(0, -2), 4);
    EXPECT_EQ(dtype_file(0, 7), 7);
    EXPECT_EQ(dtype_file(0, 0), 0);
}

TEST(DictTypes, TextCase)
{
    char a[] = "MiXeD 123 \xC4";
    EXPECT_STREQ(text_lower(a), "mixed 123 \xC4");
    EXPECT_STREQ(text_upper(a), "MIXED 123 \xC4");
}

class Dict : public StoreDir
{
  protected:
    void build(const std::string& src, const char* name = "test")
    {
        DictasmResult r = dictasm_build(src, dir_, name);
        ASSERT_TRUE(r.ok) << r.error;
        dict_ = dictasm_dict_path(dir_, name);
    }
    int open(const char* mode = "r", int cache = 1)
    {
        std::vector<char> n(dict_.begin(), dict_.end());
        n.push_back(0);
        return dinit(n.data(), mode, cache);
    }
    void TearDown() override
    {
        dclose();
        StoreDir::TearDown();
    }
    // The dictionary opened read-only with a miss ("cat") and a record ("house") kept; the
    // dictionary's name as Queopen takes it.
    std::vector<char> open_keeping_two();
    std::string dict_;
};

const char* kSource = "# fixture\n"
                      "0S core PRED\n"
                      "eW core house text:core house\n"
                      "eW user house text:user house\n"
                      "eW core dog text:core dog\n"
                      "eW tech dog text:tech dog\n"
                      "0Z core SemSpace hex:00 01 02 ff\n"
                      "eW core \"two words\" text:a\\x00b\n";

std::string data(const DICTREC* d)
{
    return d ? std::string(reinterpret_cast<char*>(d->data), d->len) : "(null)";
}

std::vector<char> Dict::open_keeping_two()
{
    build(kSource);
    EXPECT_GT(open("r"), 0);
    EXPECT_EQ(HREADKEY(T("eW"), "cat", 0), nullptr);
    EXPECT_EQ(data(HREADKEY(T("eW"), "house", 0)), "user house");
    dcache_clear();
    std::vector<char> n(dict_.begin(), dict_.end());
    n.push_back(0);
    return n;
}

TEST_F(Dict, LevelsAndTheCaches)
{
    build(kSource);
    ASSERT_GT(open(), 0);
    DICTREC* u = HREADKEY(T("eW"), "house", 0);
    EXPECT_EQ(data(u), "user house");
    EXPECT_EQ(rid_file(u->rid), 6);
    DICTREC* c = HREADKEY(T("eW"), "house", -1);
    EXPECT_EQ(data(c), "core house");
    EXPECT_EQ(HREADKEY(T("eW"), "house", 0), u); // read once per sentence
    EXPECT_EQ(HREADKEY(T("eW"), "house", -1), c);
    EXPECT_EQ(HREADID(c->rid), c);
    dcache_clear();
    // Core read first: a level-0 read still finds the User record.
    EXPECT_EQ(data(HREADKEY(T("eW"), "house", -1)), "core house");
    EXPECT_EQ(data(HREADKEY(T("eW"), "house", 0)), "user house");
    EXPECT_EQ(data(HREADKEY(T("eW"), "dog", 0)), "tech dog");
    EXPECT_EQ(data(HREADKEY(T("eW"), "dog", -1)), "core dog");
    EXPECT_EQ(HREADKEY(T("eW"), "dog", -3), nullptr);
    EXPECT_EQ(fs_error_code(), FSE_NOTFOUND);
    DICTREC* s = HREADKEY(T("0S"), "PRED", 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(rid_file(s->rid), 1);
    EXPECT_EQ(s->len, 0);
    EXPECT_EQ(s->data, nullptr);
    EXPECT_EQ(data(HREADKEY(T("0Z"), "SemSpace", 0)), std::string("\x00\x01\x02\xff", 4));
    EXPECT_EQ(data(HREADKEY(T("eW"), "two words", 0)), std::string("a\0b", 3));
    uint32_t srid = s->rid;
    char* name = HFINDKEY(srid);
    EXPECT_STREQ(name, "0S_PRED");
    free(name);
    dcache_clear();
    name = HFINDKEY(srid); // from the file system this time
    EXPECT_STREQ(name, "0S_PRED");
    free(name);
    EXPECT_EQ(HFINDID(T("eW"), "house", -1), DFINDID(T("eW"), "house", -1));
    EXPECT_EQ(rid_file(DFINDID(T("eW"), "house", 0)), 6);
    // Uncached reads belong to the caller.
    DICTREC* d = DREADKEY(T("eW"), "house", -1);
    EXPECT_FALSE(dict_cached(d));
    dict_free(d);
}

TEST_F(Dict, BadKeysAndTypes)
{
    std::string long300(300, 'x'), long600(600, 'y');
    build(std::string(kSource) + "eW core " + long300 + " text:long\n");
    ASSERT_GT(open(), 0);
    struct Case {
        const char* what;
        dictyp type;
        std::string key;
        unsigned code;
        const char* fn;
    } cases[] = {
        {"empty key", T("eW"), "", DE_RDKEY, "HREADKEY"},
        {"kind Q", T("eQ"), "house", DE_RDTYPE, "HREADKEY"},
        {"upper-case language", T("EW"), "house", DE_RDTYPE, "HREADKEY"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(HREADKEY(c.type, c.key.c_str(), 0), nullptr) << c.what;
        EXPECT_EQ(fs_error_code(), c.code) << c.what;
        EXPECT_STREQ(dict_function_name(dict_function_code()), c.fn) << c.what;
    }
    DICTREC* a = HREADKEY(T("eW"), long300.c_str(), 0);
    DICTREC* b = HREADKEY(T("eW"), long300.c_str(), 0);
    EXPECT_EQ(data(a), "long");
    EXPECT_NE(a, b); // keys of 256 bytes or more bypass the caches

    // An over-long key is refused without reading standard input.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "k", 1), 1);
    int saved = dup(0);
    dup2(p[0], 0);
    testing::internal::CaptureStdout();
    DICTREC* r = HREADKEY(T("eW"), long600.c_str(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    dup2(saved, 0);
    ::close(saved);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(fs_error_code(), DE_RDKEY);
    EXPECT_EQ(out.rfind("\nHREADKEY ERROR\nlen=258x,IObufsiz=200x", 0), 0u) << out;
    EXPECT_NE(out.find("'" + long600 + "', NULL=0x\n"), std::string::npos) << out; // the whole key
    char c = 0;
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    EXPECT_EQ(read(p[0], &c, 1), 1); // still there: nobody read it
    ::close(p[0]);
    ::close(p[1]);

    testing::internal::CaptureStderr();
    EXPECT_EQ(HREADID(0), nullptr);
    dict_error_print();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\nDICTIONARY INTERFACE ERROR\n'ID cannot be '0' when reading by ID' in HREADID\n\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(HREADKEY(T("eW"), "absent", 0), nullptr);
    dict_error_print(); // a plain miss prints nothing
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Dict, DamagedStoredRecordsAreRefused)
{
    build(kSource);
    ASSERT_GT(open("o", 1), 0);
    // Raw records behind the interface's back: a wrong type-field length, and a key length that
    // runs past the slot.
    FSIOBUF b;
    set_buf(b, record({"eWx", "bad"}));
    uint16_t m = 2;
    uint32_t bad_type = fswrite(m, b, 0);
    set_buf(b, std::string("\x02\x00"
                           "eW"
                           "\x05\x00"
                           "short",
                           11));
    m = 2;
    uint32_t bad_len = fswrite(m, b, 0);
    ASSERT_TRUE(bad_type && bad_len);
    fsiobuf_free(b);
    EXPECT_EQ(HREADID(bad_type), nullptr);
    EXPECT_EQ(fs_error_code(), DE_TYPE);
    EXPECT_STREQ(dict_function_name(dict_function_code()), "DPUTDAT()");
    EXPECT_EQ(HREADID(bad_len), nullptr);
    EXPECT_EQ(fs_error_code(), DE_KEYLEN);
}

TEST_F(Dict, WriteUpdatesTheCachedDescriptor)
{
    build(kSource);
    ASSERT_GT(open("o", 1), 0);
    DICTREC* c = HREADKEY(T("eW"), "dog", -1);
    ASSERT_NE(c, nullptr);
    DICTREC* d = dict_newrec();
    ASSERT_TRUE(dict_set(d, T("eW"), "dog", reinterpret_cast<const uint8_t*>("new dog"), 7));
    d->rid = c->rid;
    EXPECT_EQ(DWRITE(d, -1), c->rid);
    EXPECT_EQ(data(c), "new dog");
    dcache_clear();
    EXPECT_EQ(data(HREADKEY(T("eW"), "dog", -1)), "new dog");
    d->rid = 0;
    EXPECT_EQ(DWRITE(d, 0), 0u);
    EXPECT_EQ(fs_error_code(), DE_WRTYPE);
    EXPECT_EQ(DWRITE(nullptr, -1), 0u);
    EXPECT_EQ(fs_error_code(), DE_NODATA);
    dict_free(d);
    DICTREC* gone = DREADKEY(T("eW"), "dog", -2);
    ASSERT_NE(gone, nullptr);
    EXPECT_NE(ddelete(gone), 0u);
    dict_free(gone);
    dcache_clear();
    EXPECT_EQ(data(HREADKEY(T("eW"), "dog", 0)), "new dog"); // the Tech record is gone
}

// Many keys over many buckets, cleared between rounds; a rewrite moves one descriptor to the
// bucket of its new key. Every round must read the stored records afresh and find no leftover.
TEST_F(Dict, ClearingForgetsEveryBucketUsed)
{
    std::string src = kSource;
    for (int i = 0; i < 80; ++i)
        src += "eW core w" + std::to_string(i) + " text:c" + std::to_string(i) + "\n";
    for (int i = 0; i < 80; i += 3)
        src += "eW user w" + std::to_string(i) + " text:u" + std::to_string(i) + "\n";
    build(src);
    ASSERT_GT(open("o", 1), 0);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 80; ++i) {
            std::string k = (round == 2 && i == 1 ? "v" : "w") + std::to_string(i);
            std::string want = (i % 3 == 0 ? "u" : "c") + std::to_string(i);
            DICTREC* core = HREADKEY(T("eW"), k.c_str(), -1);
            ASSERT_NE(core, nullptr) << round << " " << k;
            EXPECT_EQ(data(core), "c" + std::to_string(i));
            DICTREC* any = HREADKEY(T("eW"), k.c_str(), 0);
            EXPECT_EQ(data(any), want) << round << " " << k;
            EXPECT_EQ(HREADKEY(T("eW"), k.c_str(), 0), any);
            EXPECT_EQ(HREADID(any->rid), any);
            EXPECT_TRUE(dict_cached(any));
        }
        if (round == 1) { // the cached Core "w1" is rewritten under the key "v1"
            DICTREC* c = HREADKEY(T("eW"), "w1", -1);
            DICTREC* d = dict_newrec();
            ASSERT_TRUE(dict_set(d, T("eW"), "v1", reinterpret_cast<const uint8_t*>("c1"), 2));
            d->rid = c->rid;
            ASSERT_EQ(DWRITE(d, -1), c->rid);
            dict_free(d);
            EXPECT_STREQ(c->key, "v1");
            EXPECT_EQ(HREADKEY(T("eW"), "v1", -1), c);
        }
        dcache_clear();
    }
    // Read-level marks go with the clear: a Tech record read first is not a level-0 answer.
    EXPECT_EQ(data(HREADKEY(T("eW"), "dog", -2)), "tech dog");
    EXPECT_EQ(data(HREADKEY(T("eW"), "dog", 0)), "tech dog");
    EXPECT_EQ(data(HREADKEY(T("eW"), "house", -1)), "core house");
    EXPECT_EQ(data(HREADKEY(T("eW"), "house", 0)), "user house");
}

class Location : public StoreDir
{
};

TEST_F(Location, StatFileNames)
{
    struct Case {
        const char* name;
        const char* stat;
        const char* dir;
        const char* base;
    } cases[] = {
        {"EnFr", "enfrname.enf", "", "EnFr"},
        {"ab", "ab__name.ab", "", "ab"},
        {"C:/dicts/urdu", "C:/dicts/urduname.urd", "C:/dicts/", "urdu"},
        {"C:\\dict\\UrEn", "C:\\dict\\urenname.ure", "C:\\dict\\", "UrEn"},
        {"d/", "", "d/", ""},
    };
    for (auto& c : cases) {
        std::string d, b;
        EXPECT_EQ(dict_stat_name(c.name, d, b), c.stat) << c.name;
        EXPECT_EQ(d, c.dir);
        EXPECT_EQ(b, c.base);
    }
}

TEST_F(Location, StatFileContents)
{
    struct Case {
        const char* what;
        const char* text;
        const char* master;
        std::vector<std::pair<std::string, std::string>> members; // prefix, file
    } cases[] = {
        {"drive paths",
         "master\n1 d:\\core\\symbol.enf\n2 d:\\core\\cor_star.enf\n",
         "master.EnF",
         {{"d:\\core\\", "symbol.enf"}, {"d:\\core\\", "cor_star.enf"}}},
        {"heading skipped, bare member",
         "Heading 12\nmaster\n3 cor_trid.enf\r\n",
         "master.EnF",
         {{"sub/", "cor_trid.enf"}}},
        {"one word is the master", "EnFr\n1 x/symbol.enf\n2 y\n", "EnFr.EnF", {{"sub/", "x/symbol.enf"}}},
        {"CR LF and drive letter", "m\r\n1 c:symbol.enf\r\n", "m.EnF", {{"c:", "symbol.enf"}}},
    };
    std::filesystem::create_directory("sub");
    for (auto& c : cases) {
        write_file("sub/enfrname.enf", c.text);
        char name[] = "sub/EnFr";
        int n = lodfdata(name);
        ASSERT_GT(n, 0) << c.what;
        EXPECT_STREQ(name, "EnFr");
        const DictLocation* l = dict_location(n);
        EXPECT_EQ(l->master, c.master) << c.what;
        ASSERT_EQ(l->nmembers, c.members.size()) << c.what;
        for (size_t k = 0; k < c.members.size(); ++k) {
            EXPECT_EQ(l->prefix[k], c.members[k].first) << c.what;
            EXPECT_EQ(l->file[k], c.members[k].second) << c.what;
        }
        Queclose(0);
    }
    fs_errlog_print(2);
}

TEST_F(Dict, MemberPathsWithSlashesOpenAndBadMemberLinesAreNamed)
{
    build(kSource);
    std::string d, b;
    std::string stat = dict_stat_name(dict_, d, b);
    std::string text = read_file(stat);
    size_t at = text.find("\n1 ");
    ASSERT_NE(at, std::string::npos) << text;
    struct Case {
        const char* what;
        const char* line1; // member 1's line
        bool opens;
        const char* message;
    } cases[] = {
        {"a path with '/'", "1 sub/symbol.tes", true, ""},
        {"no member number", "k sub/symbol.tes", false, "line 2: no member number\n"},
    };
    for (auto& c : cases) {
        std::string t = text;
        t.replace(at + 1, t.find('\n', at + 1) - at - 1, c.line1);
        std::filesystem::remove(stat);
        write_file(stat, t);
        testing::internal::CaptureStderr();
        int fs = open();
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fs > 0, c.opens) << c.what << out;
        if (fs > 0) {
            DICTREC* r = DREADKEY(make_dictyp('e', 'W'), "house", 0);
            EXPECT_NE(r, nullptr) << c.what;
            dict_free(r);
            dclose();
        }
        EXPECT_NE(out.find(c.message), std::string::npos) << c.what << out;
        fs_errlog_print(2);
    }
}

TEST_F(Dict, OpenFailuresAndTheLocationLimit)
{
    testing::internal::CaptureStderr();
    char missing[] = "nowhere";
    EXPECT_EQ(dinit(missing, "r", 1), 0);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        out.find("lodfdata> dictionary 'nowhere' not found: its stat file 'nowhname.now' can't be opened\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("dinit> error opening file system 'nowhere'\n"), std::string::npos) << out;

    build(kSource);
    std::vector<int> fs;
    for (int i = 0; i < 3; ++i) {
        std::vector<char> n(dict_.begin(), dict_.end());
        n.push_back(0);
        fs.push_back(Queopen(n.data(), "r"));
        EXPECT_GT(fs.back(), 0);
    }
    std::vector<char> n(dict_.begin(), dict_.end());
    n.push_back(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Queopen(n.data(), "r"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "lodfdata> can't open another fs!\n");
    for (int f : fs)
        Queclose(f);
}

// What one keyed read shows a caller: the record, its rid, the error code and the log length.
std::string outcome(DICTREC* d)
{
    return (d ? data(d) + "@" + std::to_string(d->rid) : std::string("-")) + " code " +
           std::to_string(d ? 0 : fs_error_code()) + " log " + std::to_string(fs_errlog_size());
}

// A read-only dictionary answers keyed reads from what it kept in earlier sentences exactly as
// the files do: records, misses at each level, the level-0 order, rids by key.
TEST_F(Dict, KeptReadsAnswerAsTheFiles)
{
    std::string src = kSource;
    std::vector<std::string> many; // enough for the kept table to grow a few times
    for (int i = 0; i < 400; ++i) {
        many.push_back("k" + std::to_string(i));
        if (i % 4)
            src +=
                "eW " + std::string(i % 2 ? "core " : "tech ") + many.back() + " text:" + many.back() + "\n";
    }
    build(src);
    struct Read {
        std::string type;
        std::string key;
        int16_t level;
    };
    std::vector<Read> reads = {
        {"eW", "house", 0}, {"eW", "house", -1},    {"eW", "house", -2},    {"eW", "dog", 0},
        {"eW", "dog", -3},  {"eW", "cat", 0},       {"eW", "cat", -1},      {"0S", "PRED", 0},
        {"0S", "NONE", 0},  {"0Z", "SemSpace", -1}, {"eW", "two words", 0}, {"eW", "house", 6},
    };
    for (auto& k : many)
        reads.push_back({"eW", k, 0});
    auto run = [&](const char* mode) {
        std::vector<std::string> seen;
        EXPECT_GT(open(mode), 0);
        fs_errlog_print(2); // the two openings start from the same error state
        fs_set_error_code(0);
        for (int sentence = 0; sentence < 3; ++sentence) {
            for (auto& r : reads) { // each call starts from a clear error code
                fs_set_error_code(0);
                seen.push_back(outcome(HREADKEY(T(r.type.c_str()), r.key.c_str(), r.level)));
                fs_set_error_code(0);
                DICTREC* d = DREADKEY(T(r.type.c_str()), r.key.c_str(), r.level);
                seen.push_back(outcome(d));
                dict_free(d);
                fs_set_error_code(0);
                uint32_t rid = DFINDID(T(r.type.c_str()), r.key.c_str(), r.level);
                seen.push_back(std::to_string(rid) + " " + std::to_string(fs_error_code()) + " " +
                               buf_str(*dict_iobuf()));
            }
            dcache_clear();
        }
        dclose();
        return seen;
    };
    std::vector<std::string> files = run("o"), kept = run("r");
    ASSERT_EQ(files.size(), kept.size());
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(kept[i], files[i]) << "read " << i;
}

// A write through another opening of the same dictionary is seen at once by the read-only
// opening: a kept miss becomes the new record and a kept record its new data.
TEST_F(Dict, KeptReadsGoWithAWrite)
{
    std::vector<char> n = open_keeping_two();
    int w = Queopen(n.data(), "o");
    ASSERT_GT(w, 0);
    struct Write {
        const char* key;
        int16_t level;
        const char* text;
    } writes[] = {{"cat", -1, "core cat"}, {"house", -3, "new user house"}};
    for (auto& wr : writes) {
        ASSERT_TRUE(fs_select(w));
        FSIOBUF b;
        const auto* text = reinterpret_cast<const uint8_t*>(wr.text);
        ASSERT_TRUE(dict_encode_record(T("eW"), wr.key, uint16_t(strlen(wr.key)), 0, text,
                                       uint16_t(strlen(wr.text)), b));
        uint16_t m = dtype_file(T("eW"), wr.level);
        uint32_t rid = DFINDID(T("eW"), wr.key, wr.level); // the existing record is rewritten in place
        ASSERT_TRUE(fs_select(w));
        EXPECT_NE(fswrite(m, b, rid), 0u) << wr.key;
        fsiobuf_free(b);
        // seen while the writing opening is still open
        EXPECT_EQ(data(HREADKEY(T("eW"), wr.key, 0)), wr.text);
        dcache_clear();
    }
    EXPECT_EQ(fsclose(w), 1); // (closing its location would take the shared record buffer)
    EXPECT_EQ(data(HREADKEY(T("eW"), "cat", 0)), "core cat");
    EXPECT_EQ(data(HREADKEY(T("eW"), "house", 0)), "new user house");
}

// Writes "eW" `key` at `level` as `text` through file system `fs` (rid 0: a new record).
bool put_word(int fs, const char* key, int16_t level, const char* text, uint32_t rid)
{
    FSIOBUF b;
    bool ok = fs_select(fs) &&
              dict_encode_record(T("eW"), key, uint16_t(strlen(key)), 0,
                                 reinterpret_cast<const uint8_t*>(text), uint16_t(strlen(text)), b);
    uint16_t m = dtype_file(T("eW"), level);
    ok = ok && fswrite(m, b, rid) != 0;
    fsiobuf_free(b);
    return ok;
}

// Another process writes "cat" through copies renamed over the files (as an import does).
void cat_written_through_copies(std::vector<char>& n)
{
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        int w = Queopen(n.data(), "t");
        _exit(w > 0 && put_word(w, "cat", -1, "copied cat", 0) && fsclose(w) == 1 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Opens the dictionary `name` for writing in a child process and writes `words` there, as another
// program would; true once the child has closed it.
struct Word {
    const char* key;
    int16_t level;
    const char* text;
    uint32_t rid;
};
bool written_by_another_process(char* name, std::initializer_list<Word> words)
{
    pid_t writer = fork();
    if (writer < 0)
        return false;
    if (writer == 0) {
        int w = Queopen(name, "o");
        bool ok = w > 0;
        for (const Word& wd : words)
            ok = ok && put_word(w, wd.key, wd.level, wd.text, wd.rid);
        _exit(ok && fsclose(w) == 1 ? 0 : 1);
    }
    int status = -1;
    return waitpid(writer, &status, 0) == writer && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A reader that lives long sees what another process wrote from the next sentence on: misses and
// records it kept are read again once the sentence ends.
TEST_F(Dict, KeptReadsGoWithAnotherProcesssWrite)
{
    std::vector<char> n = open_keeping_two();
    EXPECT_EQ(HREADKEY(T("eW"), "cat", 0), nullptr); // kept
    dcache_clear();
    uint32_t house = DFINDID(T("eW"), "house", -3);
    ASSERT_TRUE(written_by_another_process(
        n.data(), {{"cat", -1, "core cat", 0}, {"house", -3, "new user house", house}}));
    dcache_clear(); // the sentence ends
    EXPECT_EQ(data(HREADKEY(T("eW"), "cat", 0)), "core cat");
    EXPECT_EQ(data(HREADKEY(T("eW"), "house", 0)), "new user house");
    dcache_clear();
    EXPECT_EQ(data(HREADKEY(T("eW"), "house", 0)), "new user house");
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> folder_files(const std::string& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file())
            out[e.path().filename().string()] = read_file(e.path().string());
    return out;
}

std::vector<char> name_of(const std::string& s)
{
    std::vector<char> n(s.begin(), s.end());
    n.push_back(0);
    return n;
}

// A writer through copies changes no file in place: a reader that opens meanwhile reads the
// dictionary as it was, one that opened before reads it so until its sentence ends, and once the
// writer closes the next opening, and that reader's next sentence, read every record it wrote.
// Another writer is refused meanwhile.
TEST_F(Dict, AWriteThroughCopiesIsSeenWholeOrNotAtAll)
{
    std::vector<char> n = open_keeping_two(); // the bound dictionary: opened before the writer
    const auto files = folder_files(dir_);
    uint32_t house = DFINDID(T("eW"), "house", -3);
    int w = Queopen(n.data(), "t");
    ASSERT_GT(w, 0);
    const std::string longer(300, 'z'); // past the record's slot: appended
    ASSERT_TRUE(put_word(w, "cat", -1, "core cat", 0));
    ASSERT_TRUE(put_word(w, "house", -3, "new", house)); // in its own slot
    ASSERT_TRUE(put_word(w, "dog", -2, longer.c_str(), DFINDID(T("eW"), "dog", -2)));
    for (const char* mode : {"t", "w"}) {
        EXPECT_EQ(Queopen(name_of(dict_).data(), mode), 0) << mode;
        EXPECT_EQ(fs_error_code(), FSE_MULTIWRITE) << mode;
        fs_errlog_print(2);
    }
    {
        Dictionary during;
        ASSERT_GT(during.open(name_of(dict_).data(), "r", 1), 0);
        EXPECT_EQ(during.hread_key(T("eW"), "cat", 0), nullptr);
        EXPECT_EQ(data(during.hread_key(T("eW"), "house", 0)), "user house");
        EXPECT_EQ(data(during.hread_key(T("eW"), "dog", 0)), "tech dog");
    }
    for (const auto& [name, bytes] : folder_files(dir_)) {
        bool same = name.ends_with(".new") || (files.count(name) && files.at(name) == bytes);
        EXPECT_TRUE(same) << name << " changed in place";
    }
    ASSERT_EQ(fsclose(w), 1);
    struct Sentence {
        const char *cat, *house, *dog;
    } const sentences[] = {
        {"(null)", "user house", "tech dog"}, // the one under way when the files were replaced
        {"core cat", "new", longer.c_str()},
        {"core cat", "new", longer.c_str()},
    };
    for (const Sentence& want : sentences) {
        EXPECT_EQ(data(HREADKEY(T("eW"), "cat", 0)), want.cat);
        EXPECT_EQ(data(HREADKEY(T("eW"), "house", 0)), want.house);
        EXPECT_EQ(data(HREADKEY(T("eW"), "dog", 0)), want.dog);
        DICTREC* by_id = DREADID(house);
        EXPECT_EQ(data(by_id), want.house);
        dict_free(by_id);
        dcache_clear();
    }
    Dictionary after;
    ASSERT_GT(after.open(name_of(dict_).data(), "r", 1), 0);
    EXPECT_EQ(data(after.hread_key(T("eW"), "cat", 0)), "core cat");
    EXPECT_EQ(data(after.hread_key(T("eW"), "house", 0)), "new");
    EXPECT_EQ(data(after.hread_key(T("eW"), "dog", 0)), longer);
    for (const auto& [name, bytes] : folder_files(dir_))
        EXPECT_FALSE(name.ends_with(".new")) << name;
}

// A writer through copies puts its members in place before its master, so that a reader opening at
// any moment between finds what the master it gets names in the members it gets.
TEST_F(Dict, AWriteThroughCopiesRenamesItsMembersBeforeItsMaster)
{
    build(kSource);
    std::vector<char> n = name_of(dict_);
    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir_.c_str(), IN_MOVED_TO), 0);
    int w = Queopen(n.data(), "t");
    ASSERT_GT(w, 0);
    ASSERT_TRUE(put_word(w, "cat", -1, "core cat", 0));
    ASSERT_TRUE(put_word(w, "owl", -3, "user owl", 0));
    ASSERT_EQ(fsclose(w), 1);
    std::vector<std::string> moved; // in the order renamed: the events are queued by the renames
    alignas(inotify_event) char buf[4096];
    for (ssize_t got; (got = ::read(watch, buf, sizeof buf)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            if (e->len)
                moved.emplace_back(e->name);
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    ::close(watch);
    int loc = lodfdata(n.data());
    ASSERT_GT(loc, 0);
    const std::string master = dict_location(loc)->master;
    ASSERT_EQ(moved.size(), 3u) << "two members and the master";
    EXPECT_EQ(moved.back(), master);
    EXPECT_EQ(std::count(moved.begin(), moved.end(), master), 1);
}

// A reader kept open, as the engine keeps its dictionary, follows the files a writer in another
// process renamed over the ones it opened, from its next sentence on, and goes on seeing the writes
// in place that come after.
TEST_F(Dict, AReaderKeptOpenFollowsFilesReplacedByRename)
{
    fs_signal_on_changes(); // as the engine's program runs
    std::vector<char> n = open_keeping_two();
    uint32_t house = DFINDID(T("eW"), "house", -3);
    ASSERT_NO_FATAL_FAILURE(cat_written_through_copies(n));
    dcache_clear(); // the sentence ends
    EXPECT_EQ(data(HREADKEY(T("eW"), "cat", 0)), "copied cat");
    EXPECT_EQ(data(HREADKEY(T("eW"), "house", 0)), "user house");
    for (const char* text : {"house 1", "house 2", "house 3"}) {
        SCOPED_TRACE(text);
        dcache_clear();
        ASSERT_TRUE(written_by_another_process(n.data(), {{"house", -3, text, house}}));
        dcache_clear();
        EXPECT_EQ(data(HREADKEY(T("eW"), "house", 0)), text);
        DICTREC* by_id = DREADID(house);
        EXPECT_EQ(data(by_id), text);
        dict_free(by_id);
    }
}

// Files replaced by rename whose new set does not open when the reader looks (a member not there
// for the moment): the reader goes on reading the old files, whole, and looks again at each
// sentence end until the new ones open.
TEST_F(Dict, AReaderWhoseReplacedFilesDoNotOpenTriesAgainAtItsNextLook)
{
    std::vector<char> n = open_keeping_two();
    ASSERT_NO_FATAL_FAILURE(cat_written_through_copies(n));
    std::vector<char> name = name_of(dict_);
    int loc = lodfdata(name.data(), false);
    ASSERT_GT(loc, 0);
    const std::string member = dict_location(loc)->prefix[0] + dict_location(loc)->file[0];
    ASSERT_EQ(::rename(member.c_str(), (member + ".away").c_str()), 0);
    settle_file_changes(); // sentences end while the new files do not open
    EXPECT_EQ(HREADKEY(T("eW"), "cat", 0), nullptr);
    EXPECT_EQ(data(HREADKEY(T("eW"), "house", 0)), "user house");
    ASSERT_EQ(::rename((member + ".away").c_str(), member.c_str()), 0);
    dcache_clear(); // the next sentence end
    EXPECT_EQ(data(HREADKEY(T("eW"), "cat", 0)), "copied cat");
    EXPECT_EQ(data(HREADKEY(T("eW"), "house", 0)), "user house");
}

// A write by another process between two sentences, while the reader waits for its next one (after
// its sentence end looked at the files), is read from that next sentence on: its first read looks
// again. In place, and through copies renamed over the files.
TEST_F(Dict, AWriteWhileTheReaderWaitsIsReadByItsNextSentence)
{
    fs_signal_on_changes(); // as the engine's program runs
    std::vector<char> n = open_keeping_two();
    uint32_t house = DFINDID(T("eW"), "house", -3);
    struct Write {
        const char* how;
        const char* key;
        int16_t level;
        const char* text;
        uint32_t rid;
    } const writes[] = {
        {"o", "house", -3, "house in place", house},
        {"t", "cat", -1, "copied cat", 0},
        {"t", "house", -3, "copied house", house},
    };
    for (const Write& wr : writes) {
        SCOPED_TRACE(std::string(wr.how) + " " + wr.text);
        dcache_clear(); // the sentence ends; the next has not begun
        pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            int w = Queopen(n.data(), wr.how);
            _exit(w > 0 && put_word(w, wr.key, wr.level, wr.text, wr.rid) && fsclose(w) == 1 ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(data(HREADKEY(T("eW"), wr.key, 0)), wr.text);
    }
}

// A writer through copies that dies part way (killed once it has written, at a point this test
// waits for) or whose writes are dropped leaves every file as it was, and the next writer goes on.
TEST_F(Dict, AWriterThatDiesOrIsDroppedLeavesTheDictionaryAsItWas)
{
    build(kSource);
    std::vector<char> n = name_of(dict_);
    const auto files = folder_files(dir_);
    enum class End { Killed, Dropped };
    for (End end : {End::Killed, End::Dropped}) {
        SCOPED_TRACE(end == End::Killed ? "killed" : "dropped");
        if (end == End::Killed) {
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            pid_t writer = fork();
            ASSERT_GE(writer, 0);
            if (writer == 0) {
                int w = Queopen(n.data(), "t");
                bool ok = w > 0 && put_word(w, "cat", -1, "core cat", 0) &&
                          put_word(w, "house", -3, "new user house", DFINDID(T("eW"), "house", -3));
                char c = ok ? 'y' : 'n';
                if (::write(ready[1], &c, 1) != 1)
                    _exit(1);
                for (;;)
                    ::pause();
            }
            ::close(ready[1]);
            char c = 0;
            ASSERT_EQ(::read(ready[0], &c, 1), 1);
            ::close(ready[0]);
            EXPECT_EQ(c, 'y');
            ::kill(writer, SIGKILL);
            int status = 0;
            ASSERT_EQ(waitpid(writer, &status, 0), writer);
        } else {
            int w = Queopen(n.data(), "t");
            ASSERT_GT(w, 0);
            ASSERT_TRUE(put_word(w, "cat", -1, "core cat", 0));
            EXPECT_EQ(Queclose(w, false), 1);
            for (const auto& [name, bytes] : folder_files(dir_))
                EXPECT_FALSE(name.ends_with(".new")) << name;
        }
        for (const auto& [name, bytes] : files)
            EXPECT_EQ(read_file(path(name)), bytes) << name;
        ASSERT_GT(open("r"), 0);
        EXPECT_EQ(HREADKEY(T("eW"), "cat", 0), nullptr);
        EXPECT_EQ(data(HREADKEY(T("eW"), "house", 0)), "user house");
        dclose();
    }
    int w = Queopen(n.data(), "t");
    ASSERT_GT(w, 0);
    ASSERT_TRUE(put_word(w, "cat", -1, "core cat", 0));
    ASSERT_EQ(fsclose(w), 1);
    ASSERT_GT(open("r"), 0);
    EXPECT_EQ(data(HREADKEY(T("eW"), "cat", 0)), "core cat");
    for (const auto& [name, bytes] : folder_files(dir_))
        EXPECT_FALSE(name.ends_with(".new")) << name;
}

// A read-only dictionary's descriptors serve the next sentences too (without the sentence's
// decoded forms), until its files change: another process's write is read fresh from the next
// sentence on, a write through another opening in this process at once, while what was handed out
// before stays the caller's until the sentence ends.
TEST_F(Dict, CachedRecordsOutliveTheSentenceUntilTheDictionaryChanges)
{
    fs_signal_on_changes(); // as the engine's program runs (the test before reads at every end)
    std::vector<char> n = open_keeping_two();
    DICTREC* house = HREADKEY(T("eW"), "house", 0);
    ASSERT_NE(house, nullptr);
    int form = 0;
    house->form = &form; // as a decoder attaches one in the sentence's arena
    house->decoded = 1;
    dcache_clear();
    EXPECT_EQ(HREADKEY(T("eW"), "house", 0), house);
    EXPECT_EQ(house->form, nullptr);
    EXPECT_EQ(house->decoded, 0);
    EXPECT_EQ(HREADID(house->rid), house);
    EXPECT_EQ(data(HREADKEY(T("eW"), "house", -1)), "core house"); // another level, another record
    for (int sentence = 0; sentence < 2; ++sentence) {             // a miss is answered alike every time
        fs_set_error_code(0);
        EXPECT_EQ(HREADKEY(T("eW"), "cat", 0), nullptr);
        EXPECT_EQ(fs_error_code(), FSE_NOTFOUND);
        dcache_clear();
    }

    uint32_t rid = DFINDID(T("eW"), "house", -3);
    ASSERT_TRUE(written_by_another_process(
        n.data(), {{"house", -3, "newer user house", rid}, {"cat", -1, "core cat", 0}}));
    dcache_clear(); // the sentence ends
    DICTREC* before = HREADKEY(T("eW"), "house", 0);
    EXPECT_EQ(data(before), "newer user house");
    EXPECT_EQ(data(HREADID(rid)), "newer user house");
    EXPECT_EQ(data(HREADKEY(T("eW"), "cat", 0)), "core cat");
    EXPECT_EQ(HREADKEY(T("eW"), "dog", -3), nullptr);

    int w = Queopen(n.data(), "o");
    ASSERT_GT(w, 0);
    ASSERT_TRUE(put_word(w, "house", -3, "newest user house", rid));
    ASSERT_TRUE(put_word(w, "dog", -3, "user dog", 0));
    EXPECT_EQ(data(HREADKEY(T("eW"), "dog", -3)), "user dog");
    DICTREC* after = HREADKEY(T("eW"), "house", 0);
    EXPECT_EQ(data(after), "newest user house");
    EXPECT_EQ(data(HREADID(rid)), "newest user house");
    EXPECT_EQ(data(before), "newer user house"); // still the caller's
    EXPECT_TRUE(dict_cached(before));
    EXPECT_EQ(fsclose(w), 1);
    dcache_clear();
    EXPECT_EQ(data(HREADKEY(T("eW"), "house", 0)), "newest user house");
}

// A read-only dictionary answers a repeated read from what it held of the first: every answer,
// record or miss, is that of its own type, level and whole key, whatever keys share its bytes or
// its length around a word of eight bytes.
TEST_F(Dict, HeldAnswersAreThoseOfTheirOwnKey)
{
    build("eW core abcdefg text:seven\n"
          "eW user abcdefg text:user seven\n"
          "eW core abcdefgh text:eight\n"
          "eW core abcdefghi text:nine\n"
          "eW core abcdefghijklmnop text:sixteen\n"
          "0X core abcdefgh text:x eight\n");
    ASSERT_GT(open("r"), 0);
    struct Row {
        const char* type;
        const char* key;
        int16_t level;
        const char* data;
    } rows[] = {
        {"eW", "abcdefg", 0, "user seven"},     {"eW", "abcdefg", -1, "seven"},
        {"eW", "abcdefgh", 0, "eight"},         {"eW", "abcdefgh", -3, "(null)"},
        {"0X", "abcdefgh", 0, "x eight"},       {"0X", "abcdefg", 0, "(null)"},
        {"eW", "abcdefghi", 0, "nine"},         {"eW", "abcdefghij", 0, "(null)"},
        {"eW", "abcdef", 0, "(null)"},          {"eW", "abcdefghijklmnop", 0, "sixteen"},
        {"eW", "abcdefghijklmno", 0, "(null)"}, {"eW", "abcdefghijklmnopq", 0, "(null)"},
    };
    for (int sentence = 0; sentence < 3; ++sentence) {
        SCOPED_TRACE(sentence);
        for (size_t i = 0; i < std::size(rows); ++i) {
            const Row& r = rows[sentence == 1 ? std::size(rows) - 1 - i : i];
            fs_set_error_code(0);
            DICTREC* d = HREADKEY(T(r.type), r.key, r.level);
            EXPECT_EQ(data(d), r.data) << r.type << " " << r.key << " " << r.level;
            if (!d) {
                EXPECT_EQ(fs_error_code(), FSE_NOTFOUND) << r.key;
            }
        }
        dcache_clear();
    }
}

TEST_F(Dict, DumpReadsBackIntoTheSameRecords)
{
    // a quoted key with escapes; data with a leading blank (trailing blanks end at the line)
    build(std::string(kSource) + "eW 3 \"q \\\"uote\\\\\" text: padded \n");
    std::string first, second, err;
    ASSERT_TRUE(dictasm_dump(dict_, first, err)) << err;
    EXPECT_NE(first.find("eW user house text:user house\n"), std::string::npos) << first;
    EXPECT_NE(first.find("0Z core SemSpace hex:000102ff\n"), std::string::npos) << first;
    EXPECT_NE(first.find("eW core \"two words\" hex:610062\n"), std::string::npos) << first;
    EXPECT_NE(first.find("eW core \"q \\\"uote\\\\\" hex:20706164646564\n"), std::string::npos) << first;
    std::filesystem::create_directory("again");
    DictasmResult r = dictasm_build(first, path("again"), "test");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(dictasm_dump(dictasm_dict_path(path("again"), "test"), second, err)) << err;
    EXPECT_EQ(first, second);
}

// Two dictionaries open at once: each read answers from its own files and its own caches, and
// closing one leaves the other readable. The free functions act on the bound one.
TEST_F(Dict, TwoDictionariesReadIndependently)
{
    build(kSource, "first");
    std::string first = dict_;
    build("0S core PRED\neW core house text:other house\neW core cat text:other cat\n", "second");
    std::string second = dict_;
    auto name = [](const std::string& s) {
        std::vector<char> n(s.begin(), s.end());
        n.push_back(0);
        return n;
    };
    {
        Dictionary a, b;
        ASSERT_GT(a.open(name(first).data(), "r", 1), 0);
        ASSERT_GT(b.open(name(second).data(), "r", 1), 0);
        for (int round = 0; round < 2; ++round) { // the second round answers from the caches
            EXPECT_EQ(data(a.hread_key(T("eW"), "house", 0)), "user house");
            EXPECT_EQ(data(b.hread_key(T("eW"), "house", 0)), "other house");
            EXPECT_EQ(a.hread_key(T("eW"), "cat", 0), nullptr);
            EXPECT_EQ(fs_error_code(), FSE_NOTFOUND);
            EXPECT_EQ(data(b.hread_key(T("eW"), "cat", 0)), "other cat");
            EXPECT_EQ(data(a.hread_key(T("eW"), "dog", 0)), "tech dog");
        }
        uint32_t rid = b.hfind_id(T("eW"), "cat", -1);
        ASSERT_NE(rid, 0u);
        EXPECT_EQ(data(b.hread_id(rid)), "other cat");
        char* key = b.hfind_key(rid);
        EXPECT_STREQ(key, "eW_cat");
        std::free(key);
        // The same rid in the first dictionary is its own record (or none), never the second's.
        DICTREC* in_a = a.dread_id(rid);
        EXPECT_NE(data(in_a), "other cat");
        dict_free(in_a);

        dictionary_bind(&b);
        EXPECT_EQ(data(HREADKEY(T("eW"), "cat", 0)), "other cat");
        dictionary_bind(&a);
        EXPECT_EQ(HREADKEY(T("eW"), "cat", 0), nullptr);
        dictionary_bind(nullptr);
        EXPECT_FALSE(dict_is_open()); // the process's own was never opened

        a.cache_clear();
        EXPECT_EQ(a.close(), 1);
        EXPECT_FALSE(a.is_open());
        EXPECT_EQ(a.hread_key(T("eW"), "house", 0), nullptr);
        EXPECT_EQ(data(b.hread_key(T("eW"), "house", -1)), "other house");
        b.cache_clear();
        EXPECT_EQ(data(b.hread_key(T("eW"), "house", 0)), "other house");
    } // b closes as it goes
    EXPECT_EQ(fs_current(), 0);
}

TEST(Dictasm, SourceErrorsNameTheLine)
{
    struct Case {
        const char* src;
        const char* error;
    } cases[] = {
        {"eW core a text:x\neW core\n", "line 2: missing field"},
        {"eWW core a\n", "line 1: record type must be two letters: eWW"},
        {"eW nowhere a\n", "line 1: bad level: nowhere"},
        {"eQ core a\n", "line 1: invalid record type or level"},
        {"eW core a zip:1\n", "line 1: unknown notation: zip"},
        {"eW core a hex:123\n", "line 1: a: odd number of hex digits"},
        {"eW core \"a\n", "line 1: unterminated quoted key"},
        {"eW core a\n# c\neW core a text:2\n", "line 3: duplicate of line 1"},
    };
    for (auto& c : cases) {
        kvtest::TempDir tmp("dictasm");
        DictasmResult r = dictasm_build(c.src, tmp.path(), "bad");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error) << c.src;
    }
}

} // namespace
