// regtool as a user runs it: each row is one command line, its exit status and its output.
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "platform/tests/registry_fixture.h"

using namespace plat;

namespace
{

// Exit status and captured output of one run. status stays -1 when the process cannot be started
// or waited for.
struct ToolRun {
    int status;
    std::string out, err;
};

// Every run points KERROVA_REGISTRY_DIR at dir/store, so successive runs in a test share one
// store. Each run overwrites out.txt and err.txt.
ToolRun regtool(const std::string& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{KV_REGTOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions opt;
    opt.stdout_path = dir + "/out.txt";
    opt.stderr_path = dir + "/err.txt";
    opt.env.emplace_back("KERROVA_REGISTRY_DIR", dir + "/store");
    Process p;
    ToolRun r{-1, "", ""};
    if (p.start(argv, opt) != 0 || p.wait(plat::kWaitInfinite) != WAIT_OBJECT_0)
        return r;
    r.status = p.exit_code();
    // Reads a whole file into a string. A file that cannot be opened gives an empty string.
    auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    r.out = slurp(opt.stdout_path);
    r.err = slurp(opt.stderr_path);
    return r;
}

} // namespace

// Rows run in order and build on each other's store state. For example, the second delete of
// "windowops" fails with exit 1 and "not found (2)" only because the first one removed it. Status
// 1 marks a failed operation or file, and status 2 a usage error. Standard output must match
// exactly, while err need only appear within standard error; an empty err always matches.
TEST_F(RegistryTest, RegtoolCommands)
{
    {
        std::ofstream f(dir_ + "/bad.reg");
        f << "[HKCU\\Software\\X]\n\"a\" = dword:zz\n";
    }
    {
        std::ofstream f(dir_ + "/good.reg");
        f << "[HKU\\.DEFAULT\\Software\\Kerrova\\VYR\\Systems\\vada]\n\"Updated\" = dword:10\n";
    }
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string out; // exact standard output
        std::string err; // a part of standard error
    };
    const Row rows[] = {
        {{"set", "HKCU\\Software\\Kerrova\\VYR", "WindowOps", "hex:01,02"}, 0, "", ""},
        {{"set", "hkcu\\software\\kerrova\\vyr", "@", "sz:C:\\dic x"}, 0, "", ""},
        {{"dump", "HKEY_CURRENT_USER\\Software\\Kerrova"},
         0,
         "[HKEY_CURRENT_USER\\Software\\Kerrova]\n\n[HKEY_CURRENT_USER\\Software\\Kerrova\\VYR]\n"
         "@ = sz:\"C:\\\\dic x\"\n\"WindowOps\" = hex:01,02\n",
         ""},
        {{"delete", "HKCU\\Software\\Kerrova\\VYR", "windowops"}, 0, "", ""},
        {{"delete", "HKCU\\Software\\Kerrova\\VYR", "windowops"}, 1, "", "not found (2)"},
        {{"import", dir_ + "/bad.reg"}, 1, "", "bad.reg: line 2: expected 1 to 8 hex digits"},
        {{"import", dir_ + "/missing.reg"}, 1, "", "cannot read"},
        {{"import", dir_ + "/good.reg"}, 0, "", ""},
        {{"dump", "HKU\\.DEFAULT\\Software\\Kerrova\\VYR\\Systems\\vada"},
         0,
         "[HKEY_USERS\\.DEFAULT\\Software\\Kerrova\\VYR\\Systems\\vada]\n\"Updated\" = dword:00000010\n",
         ""},
        {{"delete", "HKCU\\Software\\Kerrova"}, 0, "", ""},
        {{"dump", "HKCU\\Software\\Kerrova"}, 1, "", "not found (2)"},
        {{"dump", "HKXX\\Software"}, 1, "", "unknown root"},
        {{"set", "HKCU\\Software\\K", "v", "text"}, 2, "", "unknown value type"},
        {{"frobnicate"}, 2, "", "usage: regtool"},
        {{}, 2, "", "usage: regtool"},
    };
    for (const Row& r : rows) {
        std::string line;
        for (const auto& a : r.args)
            line += a + " ";
        SCOPED_TRACE(line);
        ToolRun got = regtool(dir_, r.args);
        EXPECT_EQ(got.status, r.status) << got.err;
        EXPECT_EQ(got.out, r.out);
        EXPECT_NE(got.err.find(r.err), std::string::npos) << got.err;
    }
    // Asking for help prints usage to standard output and exits 0, unlike the usage errors above.
    ToolRun help = regtool(dir_, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("import FILE"), std::string::npos);
}
