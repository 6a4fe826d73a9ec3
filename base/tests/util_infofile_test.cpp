/*
 * Tests InfoFile key lookups and rewrites against real files, and checks that ScrambleBuffer
 * round-trips. The fixture gives each test its own temporary directory. Write puts exact bytes in
 * it, and Read returns them raw, so tests can compare line endings byte for byte. FilesInDir
 * counts the visible entries, which shows that a rewrite leaves no temporary file behind. The
 * random tests take their seed from KV_TEST_SEED when it is set, so a failing run can be repeated.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "base/testsupport/testsupport.h"
#include "base/util/infofile.h"

namespace
{

// Holding the TempDir in an optional lets SetUp construct it and TearDown destroy it at fixed
// points around each test.
class InfoFileTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        temp_.emplace("kvinfo");
        dir_ = temp_->path();
    }
    void TearDown() override { temp_.reset(); }
    // Binary mode keeps "\r\n" as written. The temporary ofstream is closed at the end of the
    // statement, so the file is complete before the path is returned.
    std::string Write(const std::string& name, const std::string& bytes)
    {
        std::string p = dir_ + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static std::string Read(const std::string& p)
    {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Names starting with '.' are skipped, which drops "." and "..", so an empty directory counts
    // 0.
    int FilesInDir()
    {
        int n = 0;
        DIR* d = opendir(dir_.c_str());
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
        return n;
    }
    std::optional<kvtest::TempDir> temp_;
    std::string dir_;
};

// Each case writes a fresh file and opens it read-only. The cases show several rules: blanks
// around a header and its name are ignored, "[[A]]" names section "[A", and a value keeps
// everything after the first '='. A line without '=' ends the search, names are case-sensitive,
// and ';' is plain text.
TEST_F(InfoFileTest, LookupCases)
{
    struct Case {
        const char* file;
        const char* section;
        const char* key;
        int found;
        const char* value;
    } cases[] = {
        {"[A]\r\nx = 1\r\n", "A", "x", 1, "1"},
        {"[A]\r\nx = 1\r\n", "A", "y", 0, ""},
        {"[A]\r\nx = 1\r\n", "B", "x", 0, ""},
        {"  [ A ]\nx=1", "A", "x", 1, "1"},
        {"[[A]]\nx=2\n", "[A", "x", 1, "2"},
        {"[A]\nk = a = b\n", "A", "k", 1, "a = b"},
        {"[A]\nnoequals\nx = 1\n", "A", "x", 0, ""},
        {"[A]\n\n\t\nx = 1\n[B]\nx = 2\n", "B", "x", 1, "2"},
        {"[A]\n[B]\nx = 1\n", "A", "x", 0, ""},
        {"[a]\nX = 1\n", "A", "X", 0, ""},      // case-sensitive names
        {"[A]\n; c = 1\n", "A", "; c", 1, "1"}, // no comment syntax
    };
    for (const Case& c : cases) {
        std::string p = Write("a.ini", c.file);
        InfoFile f;
        ASSERT_EQ(f.Open(p.c_str(), true), 1);
        // The buffer is filled with "junk" first, so a miss must clear the value to "".
        char value[InfoFile::kValueSize + 1] = "junk";
        EXPECT_EQ(f.GetValue(c.section, c.key, value, sizeof value), c.found) << c.file << " " << c.key;
        EXPECT_STREQ(value, c.value);
    }
}

// The file starts empty, and each step checks both the return code and the exact bytes. A new
// section is appended as "\r\n[S]\r\n". New keys go right after the header, so j lands before k.
// The value " w " is stored as "w". A null value deletes the key, and deleting from a missing
// section still returns 1. An empty key is refused with 0.
TEST_F(InfoFileTest, SetValueBytes)
{
    std::string p = Write("s.ini", "");
    InfoFile f;
    ASSERT_EQ(f.Open(p.c_str(), false), 1);
    struct Step {
        const char* section;
        const char* key;
        const char* value;
        int rc;
        const char* bytes;
    } steps[] = {
        {"S", "k", "v", 1, "\r\n[S]\r\nk = v\r\n"},
        {"S", "j", " w ", 1, "\r\n[S]\r\nj = w\r\nk = v\r\n"},
        {"S", "k", "new", 1, "\r\n[S]\r\nj = w\r\nk = new\r\n"},
        {"S", "j", nullptr, 1, "\r\n[S]\r\nk = new\r\n"},
        {"T", "x", nullptr, 1, "\r\n[S]\r\nk = new\r\n"},
        {"S", "", "v", 0, "\r\n[S]\r\nk = new\r\n"},
        {"T", "x", "1", 1, "\r\n[S]\r\nk = new\r\n\r\n[T]\r\nx = 1\r\n"},
        {"T", "y", "2", 1, "\r\n[S]\r\nk = new\r\n\r\n[T]\r\ny = 2\r\nx = 1\r\n"},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(f.SetValue(s.section, s.key, s.value), s.rc) << s.key;
        EXPECT_EQ(Read(p), s.bytes) << s.key;
    }
    char v[64];
    EXPECT_EQ(f.GetValue("S", "k", v, sizeof v), 1);
    EXPECT_STREQ(v, "new");
    EXPECT_EQ(FilesInDir(), 1); // no temporary file left behind
}

// A key line longer than one read piece is replaced whole, not just its first piece.
TEST_F(InfoFileTest, LongKeyLineIsReplacedWhole)
{
    // The 5000-character value makes the key line longer than one read piece.
    std::string p = Write("long.ini", "[A]\r\nk = " + std::string(5000, 'x') + "\r\nm = 2\r\n");
    InfoFile f;
    ASSERT_EQ(f.Open(p.c_str(), false), 1);
    EXPECT_EQ(f.SetValue("A", "k", "1"), 1);
    EXPECT_EQ(Read(p), "[A]\r\nk = 1\r\nm = 2\r\n");
    char v[16];
    EXPECT_EQ(f.GetValue("A", "m", v, sizeof v), 1);
    EXPECT_STREQ(v, "2");
    // A null value removes the key's whole line, and the following line stays intact.
    EXPECT_EQ(f.SetValue("A", "k", nullptr), 1);
    EXPECT_EQ(Read(p), "[A]\r\nm = 2\r\n");
}

// Updating through a symbolic link changes the file it points at and keeps the link.
TEST_F(InfoFileTest, RewriteThroughALinkKeepsTheLink)
{
    std::string real = Write("real.ini", "[A]\r\nk = 1\r\n");
    std::string link = real.substr(0, real.rfind('/')) + "/link.ini";
    // The link target is relative, so it resolves against the link's own directory.
    ASSERT_EQ(symlink("real.ini", link.c_str()), 0);
    InfoFile f;
    ASSERT_EQ(f.Open(link.c_str(), false), 1);
    EXPECT_EQ(f.SetValue("A", "k", "2"), 1);
    struct stat st;
    // lstat does not follow the link, so S_ISLNK shows the link itself was not replaced by a
    // regular file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Read(real), "[A]\r\nk = 2\r\n");
    EXPECT_EQ(f.SetValue("B", "j", "3"), 1); // a new section, and the reopened file is still the link's
    EXPECT_EQ(Read(real), "[A]\r\nk = 2\r\n\r\n[B]\r\nj = 3\r\n");
    // Only real.ini and link.ini remain.
    EXPECT_EQ(FilesInDir(), 2);
}

TEST_F(InfoFileTest, RewriteKeepsLinesPermissionsAndAddsLineBreak)
{
    // The existing lines end in "\n" and the last line has no line end. Lines written by SetValue
    // use "\r\n", while untouched lines keep their bytes.
    std::string p = Write("p.ini", "top\n[A]\nk = 1\nother line\n[B]\nz=9");
    ASSERT_EQ(chmod(p.c_str(), 0640), 0);
    struct stat before;
    stat(p.c_str(), &before);
    InfoFile f;
    ASSERT_EQ(f.Open(p.c_str(), false), 1);
    EXPECT_EQ(f.SetValue("A", "k", "2"), 1);
    struct stat mid;
    stat(p.c_str(), &mid);
    // A new inode means the rewrite went to a new file that was then renamed over the old one.
    EXPECT_NE(mid.st_ino, before.st_ino); // replaced by rename, not written over
    EXPECT_EQ(f.SetValue("B", "y", "3"), 1);
    EXPECT_EQ(Read(p), "top\n[A]\nk = 2\r\nother line\n[B]\ny = 3\r\nz=9");
    struct stat after;
    stat(p.c_str(), &after);
    // Masking with 07777 keeps only the permission bits, so the test shows 0640 survived the
    // rename.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // A header without a line end before the inserted line gets one.
    std::string q = Write("q.ini", "[A]");
    InfoFile g;
    ASSERT_EQ(g.Open(q.c_str(), false), 1);
    EXPECT_EQ(g.SetValue("A", "k", "v"), 1);
    EXPECT_EQ(Read(q), "[A]\r\nk = v\r\n");
}

// Through a read-only handle, a new section cannot be appended and the file stays unchanged. Open
// fails on a missing file, but OpenOrCreate makes it, and the first write gives the same leading
// "\r\n" as in an empty file.
TEST_F(InfoFileTest, ReadOnlyAndCreate)
{
    std::string p = Write("r.ini", "[A]\nk=1\n");
    InfoFile f;
    ASSERT_EQ(f.Open(p.c_str(), true), 1);
    EXPECT_EQ(f.SetValue("N", "k", "v"), 0); // a new section cannot be appended
    EXPECT_EQ(Read(p), "[A]\nk=1\n");
    InfoFile g;
    std::string missing = dir_ + "/new.ini";
    EXPECT_EQ(g.Open(missing.c_str(), false), 0);
    EXPECT_EQ(g.OpenOrCreate(missing.c_str(), false), 1);
    EXPECT_EQ(g.SetValue("S", "k", "v"), 1);
    EXPECT_EQ(Read(missing), "\r\n[S]\r\nk = v\r\n");
    // Environment references in the path are expanded.
    kvtest::ScopedEnv env("KVT_INFODIR", dir_);
    InfoFile h;
    EXPECT_EQ(h.Open("%KVT_INFODIR%/r.ini", true), 1);
    char v[8];
    // A path passed as the fifth argument switches the handle to that file. new.ini has no [A], so
    // this returns 0, and the next call without a path still reads new.ini.
    EXPECT_EQ(h.GetValue("A", "k", v, sizeof v, (dir_ + "/new.ini").c_str()), 0); // switched file, no A
    EXPECT_EQ(h.GetValue("S", "k", v, sizeof v), 1);
    EXPECT_STREQ(v, "v");
    char small[3];
    std::string big = Write("big.ini", "[A]\nk = abcdef\n");
    // A three-byte buffer holds two characters plus the terminator; the value is cut short but
    // still counts as found.
    EXPECT_EQ(h.GetValue("A", "k", small, sizeof small, big.c_str()), 1);
    EXPECT_STREQ(small, "ab");
}

// The Profile handle is never opened, so each call names its file; mode 0444 shows reads need no
// write access. The cases show the dialect's rules: whole-line ';' comments, and " ; note" cut
// from a value while "x;y" stays whole. A line without '=' is skipped rather than ending the
// search. An empty key returns the section's first value. SetValue fails with 0.
TEST_F(InfoFileTest, ProfileDialect)
{
    std::string p =
        Write("prof.ini",
              "; whole line\n[01]\nnot a key\nPrefixes = a,b ; note\nk=x;y\n[02]\nfirst=1\nSuffixes=s\n");
    ASSERT_EQ(chmod(p.c_str(), 0444), 0);
    InfoFile f(InfoFile::Dialect::Profile);
    char v[64];
    struct Case {
        const char* section;
        const char* key;
        int found;
        const char* value;
    } cases[] = {
        {"01", "Prefixes", 1, "a,b"}, {"01", "k", 1, "x;y"},     {"02", "", 1, "1"},
        {"02", "Suffixes", 1, "s"},   {"01", "Suffixes", 0, ""}, {"03", "k", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.GetValue(c.section, c.key, v, sizeof v, p.c_str()), c.found) << c.key;
        EXPECT_STREQ(v, c.found ? c.value : "");
    }
    EXPECT_EQ(f.SetValue("01", "k", "z"), 0);
}

// Whatever the file holds, a value that was set is the value read back, and nothing else moves.
TEST_F(InfoFileTest, SetThenGetOnRandomFiles)
{
    unsigned seed = std::random_device{}();
    if (const char* s = std::getenv("KV_TEST_SEED"))
        seed = unsigned(std::strtoul(s, nullptr, 10));
    SCOPED_TRACE("KV_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    // The alphabet mixes brackets, '=', names, blanks, CR, LF and ';' to build broken headers and
    // lines; sizeof - 1 leaves out the terminator.
    const char alphabet[] = "[]=ab \r\n;";
    for (int round = 0; round < 150; ++round) {
        std::string content;
        for (int i = int(rng() % 60); i > 0; --i)
            content += alphabet[rng() % (sizeof alphabet - 1)];
        std::string p = Write("rand.ini", content);
        InfoFile f;
        InfoFile profile(InfoFile::Dialect::Profile);
        ASSERT_EQ(f.Open(p.c_str(), false), 1);
        char v[64];
        // The result is ignored; this call only has to get through any content.
        profile.GetValue("a", "", v, sizeof v, p.c_str()); // must not trip over anything
        std::string section(1, "ab"[rng() % 2]), key(1, "ab"[rng() % 2]);
        std::string value = "v" + std::to_string(round);
        // Whether the key existed is recorded before the write, because only a new key guarantees
        // that every old byte survives.
        bool existed = f.GetValue(section.c_str(), key.c_str(), v, sizeof v) == 1;
        ASSERT_EQ(f.SetValue(section.c_str(), key.c_str(), value.c_str()), 1) << content;
        ASSERT_EQ(f.GetValue(section.c_str(), key.c_str(), v, sizeof v), 1) << content;
        ASSERT_EQ(v, value) << content;
        std::string after = Read(p);
        // A new key keeps all the old bytes, in order, around the inserted text.
        if (existed)
            continue;
        // Each original byte is searched for from just past the previous match, so the old content
        // must appear in order within the new file.
        size_t at = 0;
        for (char c : content) {
            at = after.find(c, at);
            ASSERT_NE(at, std::string::npos) << content;
            ++at;
        }
    }
}

// The inverse of ScrambleBuffer, kept here only to check round trips.
void Unscramble(unsigned char* p, long n, int mode, long blockSize)
{
    // Rotates the whole len-byte range right as one bit string, filling from the last byte down.
    // Each byte takes its high bits from the byte before it, which is still unchanged. Byte 0 uses
    // the saved last byte, because b[len-1] has already been overwritten by then.
    auto rotateRight = [](unsigned char* b, long len, int bits) {
        unsigned char last = b[len - 1];
        for (long i = len; i-- > 0;) {
            unsigned char prev = i > 0 ? b[i - 1] : last;
            b[i] = static_cast<unsigned char>((b[i] >> bits) | (prev << (8 - bits)));
        }
    };
    if (n <= 0)
        return;
    // A nonzero mode only rotates the whole buffer, with no per-block inversion.
    if (mode) {
        rotateRight(p, n, kScrambleRotateWhole);
        return;
    }
    // A block size of 0 or 1 treats the whole buffer as one block, and the last block may be
    // shorter than the rest.
    long block = blockSize <= 1 ? n : blockSize;
    for (long at = 0; at < n; at += block) {
        long len = n - at < block ? n - at : block;
        rotateRight(p + at, len, kScrambleRotateBlock);
        for (long i = 0; i < len; ++i)
            p[at + i] = static_cast<unsigned char>(~p[at + i]);
    }
}

// In mode 1, byte 0x01 is rotated left by kScrambleRotateWhole. A zero length leaves the buffer
// alone, and block size 1 matches block size 0. Then 200 random buffers of 1 to 40 bytes, in
// either mode and with block sizes 0 to 7, must survive Unscramble unchanged.
TEST(ScrambleBuffer, KnownValuesAndRoundTrips)
{
    unsigned char one[] = {0x01};
    ScrambleBuffer(one, 1, 1, 0);
    EXPECT_EQ(one[0], 0x01 << kScrambleRotateWhole);
    // Bits leaving the front of the first byte re-enter at the back of the last.
    unsigned char two[] = {0x80, 0x00};
    ScrambleBuffer(two, 2, 1, 0);
    // Traced as one 16-bit string: bit 15, the top of byte 0, rotated left by k lands at bit k-1,
    // which is inside the last byte.
    EXPECT_EQ(two[1], 1 << (kScrambleRotateWhole - 1));
    unsigned char none[] = {0x55};
    ScrambleBuffer(none, 0, 0, 0);
    EXPECT_EQ(none[0], 0x55);
    unsigned char a[5] = {1, 2, 3, 4, 5}, b[5] = {1, 2, 3, 4, 5};
    ScrambleBuffer(a, 5, 0, 1);
    ScrambleBuffer(b, 5, 0, 0);
    EXPECT_EQ(std::string(a, a + 5), std::string(b, b + 5)); // block size 1: one block
    unsigned seed = std::random_device{}();
    if (const char* s = std::getenv("KV_TEST_SEED"))
        seed = unsigned(std::strtoul(s, nullptr, 10));
    SCOPED_TRACE("KV_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 200; ++round) {
        long n = long(rng() % 40) + 1;
        int mode = int(rng() % 2);
        long block = long(rng() % 8);
        std::string orig(size_t(n), '\0');
        for (char& c : orig)
            c = char(rng());
        std::string buf = orig;
        auto* p = reinterpret_cast<unsigned char*>(buf.data());
        ScrambleBuffer(p, n, mode, block);
        Unscramble(p, n, mode, block);
        ASSERT_EQ(buf, orig) << "n=" << n << " mode=" << mode << " block=" << block;
    }
}

} // namespace
