// Registering a translation system from its setup file, and the setup commands it names.
#include <algorithm>
#include <filesystem>
#include <strings.h>
#include <unistd.h>

#include "manager/core/app.h"
#include "manager/core/notify.h"
#include "manager/core/profile.h"
#include "manager/core/regkey.h"
#include "platform/process.h"

namespace vyr
{

using namespace plat;
namespace fs = std::filesystem;

namespace
{

// Width of each setup value copied into the registry.
constexpr size_t kSetupValueChars = 31;

// Splits text at ';'. With quotes set, '"' toggles a quoted stretch whose ';' stay in the item,
// and the quote marks are dropped, so a;"b;c" gives a and b;c. Items are not trimmed.
std::vector<std::string> SplitList(const std::string& text, bool quotes)
{
    std::vector<std::string> items;
    std::string cur;
    bool inQuote = false;
    for (char c : text) {
        if (quotes && c == '"') {
            inQuote = !inQuote;
            continue;
        }
        if (c == ';' && !inQuote) {
            items.push_back(cur);
            cur.clear();
            continue;
        }
        cur += c;
    }
    items.push_back(cur);
    // Blank items (a trailing ';') start nothing.
    items.erase(
        std::remove_if(items.begin(), items.end(),
                       [](const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }),
        items.end());
    return items;
}

// A program named without a folder is looked for in the system folder first, as the command's
// working folder, then along the children's search path.
std::string ResolveProgram(const std::string& program, const std::string& folder)
{
    // A name with a slash, or an empty one, is used as given. Otherwise an executable file in
    // folder wins, and the bare name is left to the search path.
    if (program.find('/') != std::string::npos || program.empty())
        return program;
    std::string local = folder + "/" + program;
    if (access(local.c_str(), X_OK) == 0)
        return local;
    return program;
}

// 0 finished, -1 not started, -2 still running at the limit (then ended).
int RunHidden(const CVyrApp& app, std::vector<std::string> argv, const std::string& folder, int timeoutMs)
{
    if (argv.empty())
        return -1;
    ProcessOptions opt;
    opt.working_dir = folder;
    opt.env = app.ChildEnvironment();
    opt.stdin_path = "/dev/null";
    opt.stdout_path = "/dev/null";
    opt.stderr_path = "/dev/null";
    argv[0] = ResolveProgram(argv[0], folder);
    Process p;
    if (p.start(argv, opt) != 0)
        return -1;
    // A child still running at the limit is killed and waited for. An exit status is never looked
    // at.
    if (p.wait(timeoutMs) != WAIT_OBJECT_0) {
        p.kill(-1);
        p.wait(kWaitInfinite);
        return -2;
    }
    return 0;
}

} // namespace

// Runs each Run command of the install or uninstall section, then the registration helper on each
// Reg file, adding /u when uninstalling. The first command that fails to start or times out stops
// the rest, and its code is returned.
int CVyrApp::RunSetupCommands(const std::string& setupFile, const std::string& folder, bool install)
{
    const char* section = install ? "install" : "uninstall";
    for (std::string cmd : SplitList(GetProfileString(setupFile, section, "Run", 1023), false)) {
        while (!cmd.empty() && (cmd.back() == ' ' || cmd.back() == '\t'))
            cmd.pop_back();
        // Trailing blanks, then one trailing backslash, are removed before the line is split into
        // arguments.
        if (!cmd.empty() && cmd.back() == '\\')
            cmd.pop_back();
        if (int rc = RunHidden(*this, argv_from_command_line(cmd), folder, setupCommandTimeoutMs))
            return rc;
    }
    // A component registers through its own entry points, run by the registration helper.
    std::string helper = FindTool("regsvr");
    for (const std::string& file : SplitList(GetProfileString(setupFile, section, "Reg", 1023), true)) {
        // Without a found helper, the bare name regsvr is left to ResolveProgram.
        std::vector<std::string> argv{helper.empty() ? "regsvr" : helper, "/s"};
        if (!install)
            argv.push_back("/u");
        argv.push_back(file);
        if (int rc = RunHidden(*this, argv, folder, setupCommandTimeoutMs))
            return rc;
    }
    return 0;
}

// Copies one setup value, cut to kSetupValueChars, into a string value. An empty or missing value
// counts as a failure (0), the same as a failed write.
int CVyrApp::CopyProfileValue(const std::string& setupFile, const std::string& section,
                              const std::string& key, HKEY regKey, const char* valueName)
{
    std::string value = GetProfileString(setupFile, section, key, kSetupValueChars);
    if (value.empty())
        return 0;
    return RegSetValueEx(regKey, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS
               ? 1
               : 0;
}

// Runs the install commands, then builds Systems\<name> in the current or default user's tree from
// the setup file. A missing required value deletes the whole system key and returns 0.
int CVyrApp::RegisterSystem(const std::string& nameAndSuffix, const std::string& setupFile,
                            const std::string& folder, bool defaultUser)
{
    if (RunSetupCommands(setupFile, folder, true) != 0)
        return 0;
    // The name runs up to the first tab, and the suffix is what follows the last tab:
    // "Sys\tx\t.de" gives Sys and .de.
    size_t firstTab = nameAndSuffix.find('\t');
    if (firstTab == std::string::npos)
        return 0;
    std::string name = nameAndSuffix.substr(0, firstTab);
    std::string suffix = nameAndSuffix.substr(nameAndSuffix.rfind('\t') + 1);
    if (name.empty())
        return 0;

    HKEY root = defaultUser ? HKEY_USERS : HKEY_CURRENT_USER;
    std::string systemPath =
        std::string(defaultUser ? kDefaultUserRoot : kSettingsRoot) + "\\Systems\\" + name;
    RegKey sys;
    if (!sys.Create(root, systemPath)) {
        if (std::string why = plat::registry_write_problem(root); !why.empty())
            Notify(NoticeKind::error, "The system " + name + " cannot be registered: " + why);
        return 0;
    }

    // No LangPairs means no pair keys and a failed registration.
    bool failed = false;
    std::string pairs = GetProfileString(setupFile, name, "LangPairs", 255);
    if (pairs.empty())
        failed = true;
    for (const std::string& pair : SplitList(pairs, false)) {
        RegKey pk;
        // A pair key that cannot be created is skipped without failing the system.
        if (!pk.Create(sys.Get(), pair))
            continue;
        std::string pairSection = name + ":" + pair;
        // LangNames, Domains and Desc come from the suffixed section; LangDirs, Parms and Threads
        // come from the plain one.
        failed |= !CopyProfileValue(setupFile, pairSection + suffix, "LangNames", pk.Get(), "LangNames");
        failed |= !CopyProfileValue(setupFile, pairSection, "LangDirs", pk.Get(), "LangDirs");
        failed |= !CopyProfileValue(setupFile, pairSection, "Parms", pk.Get(), "Parms");

        // Writes each "key|text" item as a subkey with one string value. Items with no bar or an
        // empty key are skipped, and a subkey whose value fails to write is deleted again.
        auto writeItems = [&](const char* subkey, const std::string& list, const char* valueName) -> bool {
            RegKey parent;
            if (!parent.Create(pk.Get(), subkey))
                return false;
            for (const std::string& item : SplitList(list, false)) {
                size_t bar = item.find('|');
                if (bar == std::string::npos || bar == 0)
                    continue;
                std::string keyName = item.substr(0, bar);
                RegKey k;
                if (!k.Create(parent.Get(), keyName))
                    continue;
                if (!k.SetString(valueName, item.substr(bar + 1))) {
                    k.Close();
                    RegDeleteTree(parent.Get(), keyName.c_str());
                }
            }
            return true;
        };
        writeItems("Domains", GetProfileString(setupFile, pairSection + suffix, "Domains", 1023), "Name");
        writeItems("Threads", GetProfileString(setupFile, pairSection, "Threads", 4095), "Stack");
    }
    // Location holds the install folder, the one value LoadSystem requires.
    if (!failed) {
        failed = !sys.SetString("Location", folder) ||
                 !CopyProfileValue(setupFile, name, "Version", sys.Get(), "Version");
    }
    // Desc comes last, and its absence also undoes the registration.
    if (!failed && CopyProfileValue(setupFile, name + suffix, "Desc", sys.Get(), "Desc"))
        return 1;
    // The handle is closed before its tree is deleted.
    sys.Close();
    RegDeleteTree(root, systemPath.c_str());
    return 0;
}

// Copies the first file, in path order, of the system folder's regular files whose names start
// with dmu in any case, run past three characters and contain a dot. The copy replaces targetPath,
// and the method returns 1 on success.
int CVyrApp::CopyDmuFile(int systemIndex, const std::string& targetPath)
{
    if (systemIndex < 0 || static_cast<size_t>(systemIndex) >= systems.size())
        return 0;
    std::error_code ec;
    std::vector<fs::path> found;
    // A listing that fails midway is a failure too: the file it did not reach may be the first.
    for (fs::directory_iterator it(systems[systemIndex].detail->location, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string n = it->path().filename().string();
        std::error_code typeError;
        // A failed type check counts as "not a regular file", not as a failed listing.
        if (it->is_regular_file(typeError) && n.size() > 3 && strncasecmp(n.c_str(), "dmu", 3) == 0 &&
            n.find('.') != std::string::npos)
            found.push_back(it->path());
    }
    if (ec || found.empty())
        return 0;
    std::sort(found.begin(), found.end());
    return fs::copy_file(found.front(), targetPath, fs::copy_options::overwrite_existing, ec) && !ec ? 1 : 0;
}

} // namespace vyr
