/*
 * Registers the Urdu-English system "vada" from setup files written under the fixture's folder
 * `dir_`, and checks what CVyrApp leaves behind: the registry layout under the Systems key, the
 * commands a setup file runs, and the copying of Dmu files. SetUp builds the program and system
 * folders before InitInstance reads them. Setup writes one setup file, and each test varies its
 * [install] section. Commands start the program named by VYR_STAND_IN with --steps, whose step
 * words leave a log, marks and a process id for the checks. Every failed registration is expected
 * to leave no system key.
 */
#include <filesystem>

#include <sys/types.h>

#include "manager/core/app.h"
#include "manager/tests/vyr_fixture.h"

using namespace vyr;
namespace fs = std::filesystem;

namespace
{

// The commands pass this program --steps, so each step word (log:, touch:, pid:, sleep:) leaves a
// trace in the system folder that a test can check.
const std::string kStandIn = VYR_STAND_IN;

class SetupTest : public VyrTest
{
  protected:
    void SetUp() override
    {
        VyrTest::SetUp();
        fs::create_directories(dir_ + "/prog/tools");
        // The Reg test expects registered.mark, which the test component's DllRegisterServer
        // writes, so the tool is linked in under the program folder that InitInstance gets.
        fs::create_symlink(VYR_REGSVR, dir_ + "/prog/tools/regsvr");
        fs::create_directories(dir_ + "/sys");
        // The folders must exist before this call, which is given the program folder.
        app_.InitInstance(dir_ + "/prog");
        // The tests wait for the commands to end; only the sleeper's test checks the limit.
        app_.setupCommandTimeoutMs = 600000;
    }
    // A setup file for system "vada" with pair "ye" and the given extra lines per section.
    std::string Setup(const std::string& install, const std::string& pairNames = "LangNames = Urdu-English\n")
    {
        // "broken" has no '|', and the expected layout holds only COMP and MIL. Passing an empty
        // pairNames drops LangNames, which the failure cases use.
        return Write("sys/setup.din", "[install]\n" + install +
                                          "\n[vada]\nLangPairs = ye\nVersion = 1.2\n"
                                          "[vada:English]\nDesc = Urdu demo\n"
                                          "[vada:ye:English]\n" +
                                          pairNames +
                                          "Domains = COMP|Computers;MIL|Military;broken\n"
                                          "[vada:ye]\nLangDirs = 10\nParms = 1000\n"
                                          "Threads = Xray|GENERAL,COMP\n");
    }
    int Register(const std::string& setup, bool defaultUser = false)
    {
        // The tests read 1 as success and 0 as failure.
        return app_.RegisterSystem("vada\t:English", setup, dir_ + "/sys", defaultUser);
    }
    CVyrApp app_;
};

TEST_F(SetupTest, RegistrationWritesTheSystemsLayoutThatALaterLoadReads)
{
    // Domains and Threads become subkeys. Each value `key|name` or `name|stack` is split into a
    // key and its one value.
    ASSERT_EQ(Register(Setup("")), 1);
    EXPECT_EQ(Dump("HKCU", "Software\\Kerrova\\VYR\\Systems\\vada"),
              "[HKEY_CURRENT_USER\\Software\\Kerrova\\VYR\\Systems\\vada]\n"
              "\"Desc\" = sz:\"Urdu demo\"\n"
              "\"Location\" = sz:\"" +
                  dir_ +
                  "/sys\"\n"
                  "\"Version\" = sz:\"1.2\"\n"
                  "\n[HKEY_CURRENT_USER\\Software\\Kerrova\\VYR\\Systems\\vada\\ye]\n"
                  "\"LangDirs\" = sz:\"10\"\n"
                  "\"LangNames\" = sz:\"Urdu-English\"\n"
                  "\"Parms\" = sz:\"1000\"\n"
                  "\n[HKEY_CURRENT_USER\\Software\\Kerrova\\VYR\\Systems\\vada\\ye\\Domains]\n"
                  "\n[HKEY_CURRENT_USER\\Software\\Kerrova\\VYR\\Systems\\vada\\ye\\Domains\\COMP]\n"
                  "\"Name\" = sz:\"Computers\"\n"
                  "\n[HKEY_CURRENT_USER\\Software\\Kerrova\\VYR\\Systems\\vada\\ye\\Domains\\MIL]\n"
                  "\"Name\" = sz:\"Military\"\n"
                  "\n[HKEY_CURRENT_USER\\Software\\Kerrova\\VYR\\Systems\\vada\\ye\\Threads]\n"
                  "\n[HKEY_CURRENT_USER\\Software\\Kerrova\\VYR\\Systems\\vada\\ye\\Threads\\Xray]\n"
                  "\"Stack\" = sz:\"GENERAL,COMP\"\n");
    // A second instance reads the layout back through InitInstance alone, so the registry is the
    // only link between the two.
    CVyrApp later;
    later.InitInstance(dir_ + "/prog");
    ASSERT_EQ(later.systems.size(), 1u);
    EXPECT_EQ(later.systems[0].letters, "ye");
    EXPECT_EQ(later.systems[0].domains.size(), 2u);
    EXPECT_EQ(later.systems[0].stackMark, 'A');
}

TEST_F(SetupTest, AFailedRegistrationLeavesNoSystemKey)
{
    struct Case {
        const char* what;
        std::string setup;
        bool defaultUser;
    };
    const Case cases[] = {
        {"LangNames missing", Setup("", ""), false},
        {"LangNames missing, default user", Setup("", ""), true},
        {"no LangPairs", Write("sys/nopairs.din", "[vada]\nVersion = 1\n[vada:English]\nDesc = d\n"), false},
        {"no Desc",
         Write("sys/nodesc.din", "[vada]\nLangPairs = ye\nVersion = 1\n[vada:ye:English]\n"
                                 "LangNames = U-E\n[vada:ye]\nLangDirs = 10\nParms = 1\n"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Register(c.setup, c.defaultUser), 0);
        // A default-user registration goes under HKU and kDefaultUserRoot, so the check follows
        // `defaultUser`.
        EXPECT_EQ(Dump(c.defaultUser ? "HKU" : "HKCU",
                       std::string(c.defaultUser ? kDefaultUserRoot : kSettingsRoot) + "\\Systems\\vada"),
                  "<missing>");
    }
}

TEST_F(SetupTest, InstallCommandsRunFromArgumentVectorsInTheSystemFolder)
{
    std::string log = dir_ + "/run.log";
    fs::copy_file(VYR_TEST_COMPONENT, dir_ + "/sys/comp;1.so");
    // The quotes keep "two words" as one argument. $HOME and a|b reach the program unchanged, and
    // ';' ends a command except inside quotes, as in "comp;1.so". The test expects the trailing
    // backslash neither to join the Reg line to the Run line nor to stay on the file name.
    ASSERT_EQ(Register(Setup("Run = " + kStandIn + " --steps \"log:" + log + "\" \"two words\" $HOME a|b;" +
                             kStandIn + " --steps touch:second.mark\\\nReg = ./\"comp;1.so\"")),
              1);
    std::string logged = Read(log);
    // One argument per line, then the working folder, which must be the system folder.
    EXPECT_NE(logged.find("--steps\nlog:" + log + "\ntwo words\n$HOME\na|b\ncwd=" + dir_ + "/sys\n"),
              std::string::npos)
        << logged;
    EXPECT_TRUE(fs::exists(dir_ + "/sys/second.mark"));
    EXPECT_TRUE(fs::exists(dir_ + "/sys/registered.mark"));
    Write("sys/uninstall.din", "[uninstall]\nReg = ./\"comp;1.so\"\n");
    // With false, the Reg entry of the [uninstall] section runs, and the component's
    // DllUnregisterServer removes the mark.
    EXPECT_EQ(app_.RunSetupCommands(dir_ + "/sys/uninstall.din", dir_ + "/sys", false), 0);
    EXPECT_FALSE(fs::exists(dir_ + "/sys/registered.mark"));
}

TEST_F(SetupTest, AnUnstartableCommandGivesMinusOneAndWritesNothing)
{
    // -1 means the command could not start. Register then returns 0 and writes no Systems key at
    // all.
    EXPECT_EQ(app_.RunSetupCommands(Setup("Run = no-such-program-here --x"), dir_ + "/sys", true), -1);
    EXPECT_EQ(Register(Setup("Run = no-such-program-here --x")), 0);
    EXPECT_EQ(Dump("HKCU", "Software\\Kerrova\\VYR\\Systems"), "<missing>");
}

// True while the process runs: gone, or a zombie nobody has reaped yet, counts as ended.
bool Running(pid_t pid)
{
    // A missing file means the process is gone and the reaped one no longer has an entry, so
    // false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // The name in parentheses may itself hold ')', so the last one is used and the state letter
    // sits two places after it. In "42 (a) b) Z ...", line[close + 2] is 'Z', so the result is
    // false.
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST_F(SetupTest, ASleeperGivesMinusTwoAndIsEnded)
{
    // The sleeper outlasts any test limit: only the command timeout can end it.
    app_.setupCommandTimeoutMs = 3000;
    std::string pidFile = dir_ + "/sys/sleeper.pid";
    std::string setup =
        Setup("Run = " + kStandIn + " --steps pid:" + pidFile + " sleep:600000 touch:late.mark");
    // The pid step runs before the sleep, so the file exists if the program started.
    // touch:late.mark never runs, and -2 is the result of the timeout.
    EXPECT_EQ(app_.RunSetupCommands(setup, dir_ + "/sys", true), -2);
    std::ifstream in(pidFile);
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid) << "the sleeper did not start within the command timeout";
    EXPECT_FALSE(Running(pid)); // ended, not left running
    EXPECT_EQ(Register(setup), 0);
    EXPECT_EQ(Dump("HKCU", "Software\\Kerrova\\VYR\\Systems\\vada"), "<missing>");
}

TEST_F(SetupTest, DmuFileIsCopiedFromTheSystemFolder)
{
    SystemRecord e;
    e.detail = std::make_shared<SystemDetail>();
    e.detail->location = dir_ + "/sys";
    e.parms = "1000";
    app_.AddSystem(std::move(e));
    int index = static_cast<int>(app_.systems.size()) - 1;
    // No Dmu file is in the folder yet: 0, and no copy is made.
    EXPECT_EQ(app_.CopyDmuFile(index, dir_ + "/copy.ini"), 0);
    EXPECT_FALSE(fs::exists(dir_ + "/copy.ini"));
    Write("sys/DmuUrEn.ini", "[x]\n");
    Write("copy.ini", "old");
    // A nonzero result means a file was copied, and it replaces what was at the target.
    EXPECT_NE(app_.CopyDmuFile(index, dir_ + "/copy.ini"), 0);
    EXPECT_EQ(Read(dir_ + "/copy.ini"), "[x]\n");
    // An index past the end copies nothing.
    EXPECT_EQ(app_.CopyDmuFile(99, dir_ + "/copy.ini"), 0);
    // An entry that cannot be looked at is passed over; a folder that cannot be listed copies nothing.
    fs::create_symlink(dir_ + "/sys/DmuA.loop", dir_ + "/sys/DmuA.loop");
    EXPECT_NE(app_.CopyDmuFile(index, dir_ + "/copy2.ini"), 0);
    EXPECT_EQ(Read(dir_ + "/copy2.ini"), "[x]\n");
    fs::create_symlink(dir_ + "/loop", dir_ + "/loop");
    app_.systems[index].detail->location = dir_ + "/loop";
    EXPECT_EQ(app_.CopyDmuFile(index, dir_ + "/copy3.ini"), 0);
}

} // namespace
