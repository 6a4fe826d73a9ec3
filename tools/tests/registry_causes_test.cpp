// The settings store as the installed tools meet it: a damaged registry file stops every command that
// reads it, naming the file; a registration that fails on a full disk leaves no file behind; regtool and
// regsvr name what they refuse.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/testsupport/testsupport.h"
#include "tools/tests/installed_suite.h"

namespace fs = std::filesystem;

namespace
{

const std::string kStory = "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8 \xDB\x81\xDB\x92.\n"; // "kitab hai."

class RegistryCauses : public kvtest::InstalledSuite<RegistryCauses>
{
  public:
    static constexpr const char* kFolder = "registry_causes";

  protected:
    static std::string Tool(const std::string& name) { return std::string(KV_BINARY_DIR) + "/tools/" + name; }
    // A copy of the suite's registry (the pair registered, and a translation's job count made) under
    // `name`, with `file` overwritten by garbage as a damaged disk leaves it.
    static void DamagedCopy(const std::string& name, const std::string& file)
    {
        const std::string copy = root_->path() + name;
        fs::remove_all(copy);
        fs::copy(root_->path() + "/registry", copy, fs::copy_options::recursive);
        std::string garbage;
        for (int i = 0; i < 200; ++i)
            garbage += "garbage";
        kvtest::write_file(copy + "/" + file, garbage);
    }
};

// Every command that reads the registry fails naming the damaged file, rather than list nothing or
// blame the pair.
TEST_F(RegistryCauses, ADamagedRegistryFileStopsEveryReaderNamingIt)
{
    const std::string story = root_->write("story.ur", kStory);
    const std::string out = root_->path() + "/story.en";
    const std::string vyrctl = prefix_ + "/vyrctl";
    // The job count of a translation makes HKEY_LOCAL_MACHINE's file.
    ASSERT_EQ(
        kvtest::run_program({vyrctl, "translate", "--pair", "ur-en", "--in", story, "--out", out}, Options())
            .exit_code,
        0);
    ASSERT_TRUE(fs::exists(root_->path() + "/registry/HKEY_LOCAL_MACHINE.db"));
    const std::string memory = root_->path() + "/urdu.tm";
    ASSERT_EQ(
        kvtest::run_program({vyrctl, "tm-add", memory, "--pair", "ur-en", "x", "y"}, Options()).exit_code, 0);
    const std::string words =
        root_->write("words.txt", "!language 32\n!tlanguage 9\nhouse | ATTRIB | Noun\n");
    for (const char* file : {"HKEY_CURRENT_USER.db", "HKEY_USERS.db", "HKEY_LOCAL_MACHINE.db"})
        DamagedCopy(std::string("/damaged-") + file, file);

    const std::vector<std::string> translate = {vyrctl, "translate", "--pair", "ur-en",
                                                "--in", story,       "--out",  out};
    struct Case {
        std::vector<std::string> argv;
        const char* file; // the damaged one
    };
    const std::vector<Case> cases = {
        {{vyrctl, "languages"}, "HKEY_CURRENT_USER.db"},
        {{vyrctl, "languages", "--short"}, "HKEY_CURRENT_USER.db"},
        {{vyrctl, "domains", "--pair", "ur-en"}, "HKEY_CURRENT_USER.db"},
        {{vyrctl, "folder", "--pair", "ur-en"}, "HKEY_CURRENT_USER.db"},
        {{vyrctl, "coinit"}, "HKEY_CURRENT_USER.db"},
        {{vyrctl, "tm-register", memory, "1"}, "HKEY_CURRENT_USER.db"},
        {{vyrctl, "dm", "export", "kitab"}, "HKEY_CURRENT_USER.db"},
        {{vyrctl, "vocab", "--pair", "ur-en", "--in", story, "--out", out}, "HKEY_CURRENT_USER.db"},
        {translate, "HKEY_CURRENT_USER.db"},
        {{prefix_ + "/tools/telvane-tool", "chunk", "--src", "ur", "--tgt", "en", "x"},
         "HKEY_CURRENT_USER.db"},
        {{Tool("regtool"), "dump", "HKCU\\Software"}, "HKEY_CURRENT_USER.db"},
        {{Tool("regtool"), "set", "HKCU\\Software\\Demo", "A", "sz:b"}, "HKEY_CURRENT_USER.db"},
        {{Tool("lexmake"), "--register", words, root_->path() + "/words.lex"}, "HKEY_CURRENT_USER.db"},
        // The systems registered for every user are in HKEY_USERS: a list without them is no list.
        {{vyrctl, "languages"}, "HKEY_USERS.db"},
        {{vyrctl, "domains", "--pair", "ur-en"}, "HKEY_USERS.db"},
        // A translation counts its job in HKEY_LOCAL_MACHINE: no limit of translations is reached.
        {translate, "HKEY_LOCAL_MACHINE.db"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.argv)
            line += fs::path(a).filename().string() + " ";
        SCOPED_TRACE(line + "with " + c.file + " damaged");
        kvtest::RunOptions o = Options(std::string("/damaged-") + c.file);
        o.stderr_mode = kvtest::Stderr::separate;
        kvtest::RunResult r = kvtest::run_program(c.argv, o);
        kvtest::expect_cause(r, 1,
                             {root_->path() + "/damaged-" + c.file + "/" + c.file, "file is not a database"},
                             {"no translation system serves", "limit of running translations"});
    }
}

// A registration whose first write fails (a full disk) leaves no registry file: the next command finds
// none, rather than an empty one it would call a store whose settings are lost.
TEST_F(RegistryCauses, ARegistrationThatCannotWriteLeavesNoRegistryFile)
{
    const std::string registry = root_->path() + "/full-registry";
    fs::create_directories(registry);
    kvtest::RunOptions o = Options("/full-registry");
    o.stderr_mode = kvtest::Stderr::separate;
    kvtest::RunOptions faulty = o;
    faulty.env = kvtest::call_faults_env(o.env);
    faulty.env.push_back("KV_FAULT_PWRITE_FAIL_FROM=1");
    kvtest::RunResult r = kvtest::run_program({prefix_ + "/vyrctl", "register", "UrEn/UR-EN.din"}, faulty);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("disk is full"), std::string::npos) << r.err;
    for (const auto& e : fs::directory_iterator(registry))
        EXPECT_EQ(e.path().filename().string().rfind("HKEY_", 0), std::string::npos) << e.path();

    r = kvtest::run_program({prefix_ + "/vyrctl", "register", "UrEn/UR-EN.din"}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("was empty"), std::string::npos) << r.err;
    r = kvtest::run_program({prefix_ + "/vyrctl", "languages"}, o);
    EXPECT_EQ(r.out, "0x00200009\tUrdu-English\n") << r.err;
}

// regtool refuses to delete a root in any spelling it takes (the whole of it would go: every system
// and memory), and regsvr names a switch it does not know.
TEST_F(RegistryCauses, ARootKeyIsNeverDeletedAndAnUnknownSwitchIsNamed)
{
    kvtest::RunOptions o = Options();
    o.stderr_mode = kvtest::Stderr::separate;
    const std::string systems = "HKCU\\Software\\Kerrova\\VYR\\Systems";
    ASSERT_EQ(kvtest::run_program({Tool("regtool"), "dump", systems}, o).exit_code, 0);
    for (const char* root : {"HKCU", "hkcu", "HKEY_CURRENT_USER", "HKCU\\", "HKLM", "HKEY_LOCAL_MACHINE\\",
                             "HKU", "hkey_users", "HKCR", "HKEY_CLASSES_ROOT"}) {
        SCOPED_TRACE(root);
        kvtest::RunResult r = kvtest::run_program({Tool("regtool"), "delete", root}, o);
        kvtest::expect_cause(r, 2, {std::string(root) + " is a root key, which cannot be deleted"}, {});
    }
    kvtest::RunResult r = kvtest::run_program({Tool("regtool"), "dump", systems}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Urdu-English"), std::string::npos) << r.out;
    EXPECT_NE(kvtest::run_program({prefix_ + "/vyrctl", "languages"}, o).out.find("Urdu-English"),
              std::string::npos);

    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{prefix_ + "/tools/regsvr", "/x", "./libok.so"},
          std::vector<std::string>{prefix_ + "/tools/regsvr", "./libok.so", "/x"},
          std::vector<std::string>{prefix_ + "/tools/regsvr", "/s", "/q", "./libok.so"}}) {
        SCOPED_TRACE(argv[1] + " " + argv[2]);
        r = kvtest::run_program(argv, o);
        const std::string bad = argv[1] == "/s" ? "/q" : "/x";
        kvtest::expect_cause(r, 2, {"regsvr: " + bad + ": an unknown option"}, {"a second library"});
    }
}

// regtool import reads a file that says by its byte-order mark that it is UTF-8 or UTF-16, and names
// the encodings it does not take.
TEST_F(RegistryCauses, RegtoolImportReadsTheByteOrderMark)
{
    kvtest::RunOptions o = Options("/import-registry");
    o.stderr_mode = kvtest::Stderr::separate;
    const std::string text =
        "[HKCU\\Software\\Kerrova\\Demo]\r\n\"Greeting\" = sz:\"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85\"\r\n";
    // UTF-16 of the text: its units in either byte order, after the mark.
    std::u16string wide;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            wide += char16_t(c);
        } else { // the two-byte sequences of the Arabic letters
            wide += char16_t((c & 0x1F) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            ++i;
        }
    }
    auto utf16 = [&](bool little) {
        std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
        for (char16_t u : wide) {
            const char lo = char(u & 0xFF), hi = char(u >> 8);
            bytes += little ? std::string{lo, hi} : std::string{hi, lo};
        }
        return bytes;
    };
    const std::string noMark = utf16(true).substr(2);
    struct Case {
        const char* what;
        std::string bytes;
        int status;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + text, 0, ""},
        {"UTF-16 little-endian with its mark", utf16(true), 0, ""},
        {"UTF-16 big-endian with its mark", utf16(false), 0, ""},
        {"UTF-16 cut in a character", utf16(true) + "x", 1, "odd number of bytes"},
        {"UTF-16 without a mark", noMark, 1, "UTF-16 or UTF-32 without a byte-order mark"},
        {"UTF-32 with its mark", std::string("\xFF\xFE\0\0", 4) + noMark, 1, "it is UTF-32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_->path() + "/import-registry");
        const std::string file = root_->write("import.reg", c.bytes);
        kvtest::RunResult r = kvtest::run_program({Tool("regtool"), "import", file}, o);
        if (c.status != 0) {
            kvtest::expect_cause(r, c.status, {file, c.said, "nothing was imported"}, {"no [KEY] line"});
            continue;
        }
        EXPECT_EQ(r.exit_code, 0) << r.err;
        r = kvtest::run_program({Tool("regtool"), "dump", "HKCU\\Software\\Kerrova\\Demo"}, o);
        EXPECT_EQ(r.out, "[HKEY_CURRENT_USER\\Software\\Kerrova\\Demo]\n\"Greeting\" = "
                         "sz:\"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85\"\n")
            << r.err;
    }
}

// A dump larger than the output's buffer, onto a full disk, says the disk is full: the write that
// failed goes straight to the file, and its cause is kept for the report.
TEST_F(RegistryCauses, ALargeDumpOntoAFullDiskSaysTheDiskIsFull)
{
    kvtest::RunOptions o = Options("/full-dump-registry");
    std::string text = "[HKCU\\Software\\Many]\n";
    for (int i = 0; i < 400; ++i)
        text += "\"value" + std::to_string(i) + "\" = sz:\"twenty bytes of text\"\n";
    ASSERT_EQ(kvtest::run_program({Tool("regtool"), "import", root_->write("many.reg", text)}, o).exit_code,
              0);
    const std::string regtool = Tool("regtool");
    std::vector<std::string> env = o.env;
    kvtest::RunResult r = kvtest::run_in_child([&] {
        int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (full < 0 || ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0 || ::dup2(full, STDOUT_FILENO) < 0)
            ::_exit(98);
        for (std::string& e : env)
            ::putenv(e.data());
        ::execl(regtool.c_str(), regtool.c_str(), "dump", "HKCU\\Software\\Many",
                static_cast<char*>(nullptr));
        ::_exit(97);
    });
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("regtool: cannot write standard output: the disk is full"), std::string::npos)
        << r.out;
}

} // namespace
