// The exports as a caller sees them: libVyr.so loaded by path, every call bound by name.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "manager/api/vyrapi.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace
{

// The exact set of names the library must export; the first test checks it against nm's list in
// both directions.
const char* const kExports[] = {
    "VyrAPI_RunTextTool",         "VyrAPI_RunTextTool2",        "VyrAPI_CoInit",
    "VyrAPI_ConnectToServer",     "VyrAPI_ConvertTextEncoding", "VyrAPI_DM",
    "VyrAPI_GetDictionaryFolder", "VyrAPI_GetDomains2",         "VyrAPI_GetDomains",
    "VyrAPI_GetJobResults",       "VyrAPI_GetJobStatus",        "VyrAPI_GetLanguages2",
    "VyrAPI_GetLanguages",        "VyrAPI_GuessLanguage",       "VyrAPI_RegisterDictionary",
    "VyrAPI_RegisterTMDatabase",  "VyrAPI_SetWorkingFolder",    "VyrAPI_TranslateFile2",
    "VyrAPI_VocabSearch",
};

// Reads the whole file as bytes, with no line-end translation.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Suite-wide fixture: a registry with one system, fixsys, holding the pairs ye (with three
// domains) and AR:SA-EN (with none), and the library loaded once.
class VyrApiTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/kv-vyrapi-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::setenv("KERROVA_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
        ::setenv("KERROVA_COMMON_TOOLS", (dir_ + "/common").c_str(), 1);
        plat::registry_reset();
        std::string error;
        ASSERT_EQ(plat::reg_import_text(R"([HKCU\Software\Kerrova\VYR\Systems\fixsys]
"Location" = sz:"/data/fixsys"
[HKCU\Software\Kerrova\VYR\Systems\fixsys\ye]
"LangNames" = sz:"Urdu-English"
"LangDirs" = sz:"10"
"Parms" = sz:"1000"
[HKCU\Software\Kerrova\VYR\Systems\fixsys\ye\Domains\COMP]
"Name" = sz:"Computers"
[HKCU\Software\Kerrova\VYR\Systems\fixsys\ye\Domains\MIL]
"Name" = sz:"Military"
[HKCU\Software\Kerrova\VYR\Systems\fixsys\ye\Domains\SPORT]
"Name" = sz:"Sport"
[HKCU\Software\Kerrova\VYR\Systems\fixsys\AR:SA-EN]
"LangNames" = sz:"Arabic-English"
"LangDirs" = sz:"10"
"Parms" = sz:"1000"
)",
                                        &error),
                  plat::ERROR_SUCCESS)
            << error;
        lib_ = dlopen(VYR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
    }
    static void TearDownTestSuite()
    {
        if (lib_)
            dlclose(lib_);
        plat::registry_reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // dlsym gives null for a name the library does not export, so the tests rely on the export
    // test to catch a missing name.
    template <typename Fn> static Fn Bind(const char* name)
    {
        return reinterpret_cast<Fn>(dlsym(lib_, name));
    }

    static std::string dir_;
    static void* lib_;
};

std::string VyrApiTest::dir_;
void* VyrApiTest::lib_ = nullptr;

TEST_F(VyrApiTest, EveryExportBindsByNameAndNothingElseLeaves)
{
    std::set<std::string> expected;
    for (const char* name : kExports) {
        EXPECT_NE(dlsym(lib_, name), nullptr) << name;
        expected.insert(name);
    }
    std::string out = dir_ + "/nm.txt";
    plat::Process nm;
    plat::ProcessOptions opt;
    opt.stdout_path = out;
    // nm -D --defined-only lists only the dynamic symbols the library defines itself.
    ASSERT_EQ(nm.start({"nm", "-D", "--defined-only", VYR_LIBRARY}, opt), 0);
    nm.wait(plat::kWaitInfinite);
    ASSERT_EQ(nm.exit_code(), 0);
    std::istringstream lines(ReadFile(out));
    std::set<std::string> found;
    for (std::string line; std::getline(lines, line);)
        found.insert(line.substr(line.rfind(' ') + 1));
    // Set equality fails both on a missing export and on any extra one.
    EXPECT_EQ(found, expected);
}

TEST_F(VyrApiTest, LanguagePairsWithTheirCounts)
{
    auto languages2 = Bind<int (*)(VyrLanguagePairId*, int*)>("VyrAPI_GetLanguages2");
    auto languages = Bind<int (*)(uint8_t*, int*)>("VyrAPI_GetLanguages");
    VyrLanguagePairId pairs[4] = {};
    int count = 1;
    // A count of 1 is too small for two pairs, so the call returns -1 and sets count to the number
    // needed.
    EXPECT_EQ(languages2(pairs, &count), -1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(languages2(pairs, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(pairs[0], 0x04010009u); // pair keys load in name order
    EXPECT_EQ(pairs[1], 0x00200009u);
    // Null arguments are refused with -1.
    EXPECT_EQ(languages2(nullptr, nullptr), -1);

    uint8_t bytes[8] = {};
    count = 2;
    EXPECT_EQ(languages(bytes, &count), 0);
    EXPECT_EQ(count, 1); // the sub-language pair is left out
    EXPECT_EQ(bytes[0], 9);
    // The pair 0x00200009 is reported as two bytes: 9 from its low half and 0x20, that is 32, from
    // its high half.
    EXPECT_EQ(bytes[1], 32);
}

TEST_F(VyrApiTest, DomainsOfAPair)
{
    auto domains2 = Bind<int (*)(VyrLanguagePairId, VyrDomainInfo*, int*)>("VyrAPI_GetDomains2");
    auto domains = Bind<int (*)(uint16_t, VyrDomainInfo*, int*)>("VyrAPI_GetDomains");
    VyrDomainInfo info[4] = {};
    int count = 0;
    // Count 0 is too small, so the call returns -2 and sets count to the number of domains, 3.
    EXPECT_EQ(domains2(0x00200009u, info, &count), -2);
    EXPECT_EQ(count, 3);
    count = 4;
    // GetDomains takes the 16-bit short id 0x2009 for the same pair as 0x00200009.
    EXPECT_EQ(domains(0x2009, info, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(info[0].index, 0);
    EXPECT_STREQ(info[0].key, "COMP");
    EXPECT_EQ(info[2].index, 2);
    EXPECT_STREQ(info[2].key, "SPORT");
    count = 4;
    // Both the reversed short id and a pair that is not registered give -100.
    EXPECT_EQ(domains(0x0920, info, &count), -100);
    EXPECT_EQ(domains2(0x000C0009u, info, &count), -100);
}

TEST_F(VyrApiTest, DictionaryFolderOfAPair)
{
    auto folder = Bind<int (*)(VyrLanguagePairId, char*, int)>("VyrAPI_GetDictionaryFolder");
    char buf[64];
    EXPECT_EQ(folder(0x00200009u, buf, 12), -2); // "/data/fixsys" needs 13
    // 13 is the 12 characters of the path plus its terminating null.
    EXPECT_EQ(folder(0x00200009u, buf, 13), 0);
    EXPECT_STREQ(buf, "/data/fixsys");
    // The id with its halves swapped names no pair and gives -100.
    EXPECT_EQ(folder(0x00090020u, buf, sizeof buf), -100);
}

TEST_F(VyrApiTest, RegisterDictionaryCodes)
{
    auto reg = Bind<int (*)(const char*, const char*, int)>("VyrAPI_RegisterDictionary");
    fs::create_directories(dir_ + "/UrEn");
    // The three files differ in one respect each: nofs.din has no [FS] section, nolang.din has no
    // LangPairs, and UR-EN.din is complete with one English locale.
    std::ofstream(dir_ + "/UrEn/nofs.din") << "[vada]\nLangPairs = ye\n";
    std::ofstream(dir_ + "/UrEn/UR-EN.din") << "[FS]\nName = vada\n\n[vada:English]\nLocale = English\n"
                                               "Desc = demo\n\n[vada]\nLangPairs = ye\nVersion = 1\n\n"
                                               "[vada:ye:English]\nLangNames = Urdu-English\n\n"
                                               "[vada:ye]\nLangDirs = 10\nParms = 1000\n";
    std::ofstream(dir_ + "/UrEn/nolang.din") << "[FS]\nName = novada\n\n[novada]\nVersion = 1\n";
    struct Case {
        const char* path;
        const char* locale;
        int expected;
    };
    std::string nofs = dir_ + "/UrEn/nofs.din", din = dir_ + "/UrEn/UR-EN.din",
                nolang = dir_ + "/UrEn/nolang.din";
    // Null or empty path gives -1, a missing file -2, no [FS] -3, an unsupported locale -7 (EN-XX
    // is accepted), no language pairs -10, and a full file with EN gives 0.
    const Case cases[] = {
        {nullptr, "EN", -1},
        {"", "EN", -1},
        {"/no/such/file.din", "EN", -2},
        {nofs.c_str(), "EN", -3},
        {din.c_str(), "FR", -7},
        {din.c_str(), "EN-XX", 0},
        {nolang.c_str(), nullptr, -10},
        {din.c_str(), "EN", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reg(c.path, c.locale, 0), c.expected)
            << (c.path ? c.path : "(null)") << " " << (c.locale ? c.locale : "");

    // A new process loads the library afresh and sees the system.
    std::string out = dir_ + "/vyrctl.out";
    plat::Process p;
    plat::ProcessOptions opt;
    opt.stdout_path = out;
    // vyrctl loads the library in a child process that reads the registry files under
    // KERROVA_REGISTRY_DIR, so the listing shows what the registration stored.
    ASSERT_EQ(p.start({VYRCTL, "--lib", VYR_LIBRARY, "systems"}, opt), 0);
    p.wait(plat::kWaitInfinite);
    EXPECT_EQ(p.exit_code(), 0);
    std::string listed = ReadFile(out);
    EXPECT_NE(listed.find("vada\tye\t0x00200009\tUrdu-English\tparms=1000\tfolder=" + dir_ + "/UrEn"),
              std::string::npos)
        << listed;
}

TEST_F(VyrApiTest, CoInitFindsTheMainProgramAndSetsTheFolder)
{
    auto coinit = Bind<int (*)()>("VyrAPI_CoInit");
    auto setFolder = Bind<void (*)(const char*)>("VyrAPI_SetWorkingFolder");
    EXPECT_EQ(coinit(), -1); // no API key yet
    fs::create_directories(dir_ + "/prog");
    std::string error;
    // Sets the API's System folder to dir_/prog, which is still empty at this point.
    ASSERT_EQ(plat::reg_import_text("[HKU\\.DEFAULT\\Software\\Kerrova\\Vyr\\API]\n\"System\" = sz:\"" +
                                        dir_ + "/prog\"\n",
                                    &error),
              plat::ERROR_SUCCESS);
    EXPECT_EQ(coinit(), -1); // no main program there
    // With a file named belk in that folder, CoInit succeeds.
    std::ofstream(dir_ + "/prog/belk") << "version 1";
    EXPECT_EQ(coinit(), 0);
    setFolder(fs::path(VYR_LIBRARY).parent_path().c_str());
}

TEST_F(VyrApiTest, TranslationMemoryRegistrationWithoutTheLibrary)
{
    // With no library to handle it, the registration returns -100.
    EXPECT_EQ(Bind<int (*)(const char*, int, int)>("VyrAPI_RegisterTMDatabase")("/x.tmdb", 0, 1), -100);
}

} // namespace
