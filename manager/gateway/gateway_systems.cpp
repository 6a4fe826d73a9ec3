/*
 * Keeps the process's single gateway login connection and does everything that goes through it:
 * logging in for a pair's gateway system, refreshing the registry's gateway systems from a
 * server's list, and running a file translation as a gateway job. Every public function takes one
 * recursive lock, so calls that nest (ConnectGateway into EnsureGatewayConnection, FetchRemoteList
 * and RemoveRemoteSystem) can take it again while other threads wait. Each job operation opens its
 * own connection from the logged-in client. It submits or names a job, polls its status through
 * WaitForJob, then fetches the results into the target path and a private temporary folder. The
 * wait limit and the result size limit are read from the registry on each call, with built-in
 * defaults.
 */
#include "manager/gateway/gateway_systems.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "manager/core/app.h"
#include "manager/core/notify.h"
#include "manager/core/regkey.h"

namespace vyr
{
namespace
{

// Recursive so that a function already holding it can call another function here that takes it
// again.
std::recursive_mutex g_lock; // one gateway conversation at a time in the process
// Empty until SetCredentialProvider is called; read and replaced only under g_lock.
CredentialProvider g_credentials;

// Each server's system name becomes one subkey under this root in HKEY_CURRENT_USER.
const char* const kRemoteRoot = "Software\\Kerrova\\VYR\\CS_Systems";

// Names that come from the server become registry key names: no separators, no control
// characters, no "." or "..", at most 47 characters.
bool SafeKeyName(const std::string& name)
{
    // For example, "a/b" fails on the '/' and a 48-character name fails on length. Bytes of 0x20
    // and above other than the two slashes pass, so non-ASCII names are allowed.
    if (name.empty() || name.size() > 47 || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == '\\' || c == '/')
            return false;
    return true;
}

// Drops only the space character; tabs and other whitespace stay. It is applied to the stack name
// sent with a job.
std::string RemoveBlanks(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (c != ' ')
            out.push_back(c);
    return out;
}

// Keeps empty pieces: "a,,b" gives {"a","","b"}, "" gives {""}, and a trailing separator gives a
// final empty piece. Callers skip the empty ones.
std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        // With no separator left, npos takes the rest of the string; otherwise the length is the
        // distance to the separator.
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// A private folder for the second result file of a job; removed with its content.
class PrivateFolder
{
  public:
    // mkdtemp replaces the six X's and creates the directory. On failure path_ stays empty, ok()
    // is false and the destructor does nothing.
    explicit PrivateFolder(const std::string& base)
    {
        std::string tmpl = base + "/vyrgwXXXXXX";
        if (mkdtemp(tmpl.data()))
            path_ = tmpl;
    }
    // Only the one known file is removed, so rmdir fails quietly if anything else was left in the
    // folder.
    ~PrivateFolder()
    {
        if (!path_.empty()) {
            std::remove((path_ + "/second.tmp").c_str());
            ::rmdir(path_.c_str());
        }
    }
    bool ok() const { return !path_.empty(); }
    std::string second() const { return path_ + "/second.tmp"; }

  private:
    std::string path_;
};

enum class JobWait { finished, failed, cancelled };

// Sleeps until `until`; a signal cuts the sleep short, so the caller's check hears of a stop at
// once. False when the check says stop.
bool PauseUntil(std::chrono::steady_clock::time_point until, const ProgressFn& keepGoing)
{
    // The clock is read again after each sleep, so a sleep that woke early goes back to sleep for
    // only the time that is left.
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
        // Splits the remaining nanoseconds into seconds and the rest: 1,500,000,000 ns becomes {1,
        // 500000000}.
        timespec t{time_t(left / 1000000000), long(left % 1000000000)};
        // keepGoing is asked only after an interrupted sleep. If it is absent or still answers
        // true, the loop sleeps again.
        if (::nanosleep(&t, nullptr) != 0 && errno == EINTR && keepGoing && !keepGoing())
            return false;
    }
    return true;
}

// Asks for the job's status until it is done. The caller's check is asked once a second, and at
// once after a signal: a user's stop ends the wait, which may otherwise last GatewayJobWait.
JobWait WaitForJob(gateway::GatewayClient& job, int number, bool pace, const ProgressFn& keepGoing,
                   std::string& why)
{
    // The limit is read once, when the wait starts.
    const int limit = GatewayJobWaitSeconds();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    for (;;) {
        uint32_t status = 0;
        if (!job.GetJobStatus(number, status)) {
            why = "the gateway did not answer the question after the job's state";
            return JobWait::failed;
        }
        // Any status of 10 or more ends the wait as finished; a lower status keeps the polling
        // going.
        if (status >= 10)
            return JobWait::finished;
        // The deadline is checked only after an answer, so a finished status that arrives just
        // after the deadline still counts.
        if (std::chrono::steady_clock::now() >= deadline) {
            why = "the job did not end within GatewayJobWait (" + std::to_string(limit) + " s)";
            return JobWait::failed;
        }
        // With pace, the status is asked every second; without it, every 100 ms.
        const auto next = std::chrono::steady_clock::now() +
                          (pace ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(100));
        // keepGoing is asked before each pause as well, so a stop is heard even when no signal
        // interrupts the sleep.
        if ((keepGoing && !keepGoing()) || !PauseUntil(next, keepGoing))
            return JobWait::cancelled;
    }
}

} // namespace

// Returns the previous provider so that a caller, such as a test, can put it back.
CredentialProvider SetCredentialProvider(CredentialProvider provider)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    CredentialProvider old = std::move(g_credentials);
    g_credentials = std::move(provider);
    return old;
}

void AskCredentials(const std::string& location, std::string& user, std::string& password)
{
    // Cleared before the call, so without a provider, or with one that writes nothing, both come
    // back empty.
    user.clear();
    password.clear();
    std::lock_guard<std::recursive_mutex> g(g_lock);
    if (g_credentials)
        g_credentials(location, user, password);
}

gateway::GatewayClient& LoginConnection()
{
    // Built on the first call and shared by the whole process; callers hold g_lock while they use
    // it.
    static gateway::GatewayClient client;
    return client;
}

int GatewayJobWaitSeconds()
{
    RegKey k;
    if (k.Open(plat::HKEY_CURRENT_USER, kSettingsRoot, plat::KEY_READ))
        if (auto v = k.Dword("GatewayJobWait"))
            if (*v > 0)
                return int(*v);
    // Used when the value is absent, unreadable or zero.
    return 3600;
}

uint32_t GatewayMaxJobBytes()
{
    RegKey k;
    if (k.Open(plat::HKEY_CURRENT_USER, kSettingsRoot, plat::KEY_READ))
        if (auto v = k.Dword("GatewayMaxJobBytes"))
            if (*v > 0)
                return *v;
    // 64 MiB, that is 67,108,864 bytes.
    return 64u * 1024 * 1024;
}

bool EnsureGatewayConnection(int systemIndex)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    gateway::GatewayClient& login = LoginConnection();
    CVyrApp& app = App();
    // Not logged in, a bad index or an unparsable location return false without touching the
    // connection.
    if (!login.loggedIn() || systemIndex < 0 || size_t(systemIndex) >= app.systems.size())
        return false;
    std::string host, remembered;
    int port = 0, rememberedPort = 0;
    if (!gateway::SplitLocation(app.systems[size_t(systemIndex)].detail->location, host, port))
        return false;
    // The host is compared without regard to case and the port exactly. Only a login to another
    // server reaches the Close below, and after it the caller must log in again.
    if (login.GetHost(remembered) && login.GetPort(rememberedPort) &&
        strcasecmp(remembered.c_str(), host.c_str()) == 0 && rememberedPort == port)
        return true;
    login.Close(-1);
    return false;
}

bool RemoveRemoteSystem(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    CVyrApp& app = App();
    std::shared_ptr<SystemDetail> detail;
    for (const SystemRecord& s : app.systems)
        if (strcasecmp(s.detail->systemName.c_str(), name.c_str()) == 0) {
            detail = s.detail;
            break;
        }
    // The name is checked before it is used as a registry subkey name, so that it names one direct
    // child of the root.
    if (!detail || !SafeKeyName(name))
        return false;
    // Walks backwards so that each RemoveSystem leaves the indices still to be visited valid.
    // Every record that shares the detail goes.
    for (size_t i = app.systems.size(); i-- > 0;)
        if (app.systems[i].detail == detail)
            app.RemoveSystem(int(i));
    RegKey root;
    // A root key that cannot be opened, or a subtree that is already gone, still counts as
    // removed.
    if (root.Open(plat::HKEY_CURRENT_USER, kRemoteRoot, plat::KEY_ALL_ACCESS)) {
        plat::LSTATUS rc = plat::RegDeleteTree(root.Get(), name.c_str());
        if (rc != plat::ERROR_SUCCESS && rc != plat::ERROR_FILE_NOT_FOUND)
            return false;
    }
    return true;
}

namespace
{

// What a server lists of itself: its name and, for each pair, its domain answer.
struct RemoteList {
    std::string name;
    std::vector<std::pair<std::string, std::string>> pairs;
};

// The most domains one pair may bring into the registry.
constexpr size_t kMaxDomainsPerPair = 64;

// Asks the server for its whole list; nothing is written. 1 complete, 0 not, -1 no socket.
int FetchRemoteList(const std::string& location, const std::string& user, const std::string& password,
                    RemoteList& out)
{
    // A separate client from the login connection: the list is fetched over its own connection and
    // login.
    gateway::GatewayClient c;
    std::string host;
    int port = 0;
    if (!gateway::SplitLocation(location, host, port))
        return 0;
    if (!c.Create(0, SOCK_STREAM, nullptr, false))
        return -1;
    std::string list;
    if (!c.ConnectAndRemember(host.c_str(), port) || !c.Login(user, password) || !c.QueryString(out.name) ||
        !c.QueryList(list))
        return 0;
    // The server's name becomes the system's key name, so a name that is not a safe key rejects
    // the whole list.
    if (!SafeKeyName(out.name))
        return 0;
    // The list arrives as comma-separated pair names; empty or unsafe names are skipped and never
    // queried.
    for (const std::string& item : Split(list, ',')) {
        if (item.empty() || !SafeKeyName(item))
            continue;
        std::string domains;
        // A failed domain query keeps the pair, with no domains.
        if (!c.QueryWithArgument(item, domains))
            domains.clear();
        out.pairs.emplace_back(item, domains);
    }
    c.Close(-1);
    // A list with no usable pair counts as incomplete.
    return out.pairs.empty() ? 0 : 1;
}

// Writes a complete list under CS_Systems and loads it. 1 stored and loaded, 0 not.
int StoreRemoteList(const std::string& location, const std::string& user, const RemoteList& list)
{
    // list.name has already passed SafeKeyName in FetchRemoteList, so this is one subkey under the
    // root.
    const std::string systemPath = std::string(kRemoteRoot) + "\\" + list.name;
    RegKey sys;
    if (!sys.Create(plat::HKEY_CURRENT_USER, systemPath))
        return 0;
    // Seconds since the epoch, cut to 32 bits and written as the 4 raw bytes of a DWORD.
    const uint32_t now = uint32_t(std::time(nullptr));
    if (!sys.SetString("Desc", "") || !sys.SetString("Location", location) ||
        !sys.SetString("LastLogin", user) ||
        plat::RegSetValueEx(sys.Get(), "Updated", 0, plat::REG_DWORD,
                            reinterpret_cast<const plat::BYTE*>(&now), 4) != plat::ERROR_SUCCESS)
        return 0;
    for (const auto& [item, domains] : list.pairs) {
        RegKey pair;
        // A pair key that cannot be created is skipped. The result depends only on LoadSystem, so
        // missing pairs do not fail the store.
        if (!pair.Create(sys.Get(), item))
            continue;
        pair.SetString("ReqServer", "");
        pair.SetString("Stack", "GENERAL");
        RegKey d;
        if (domains.empty() || !d.Create(pair.Get(), "Domains"))
            continue;
        size_t written = 0;
        // Pieces are "data|valueName". For "General|gen;Legal|law", the value gen gets "General"
        // and law gets "Legal". A piece without '|' is skipped and does not count toward the
        // limit.
        for (const std::string& piece : Split(domains, ';')) {
            size_t bar = piece.find('|');
            if (bar == std::string::npos)
                continue;
            // Counted before writing, so at most 64 values are written and the 65th ends the loop.
            if (++written > kMaxDomainsPerPair)
                break;
            d.SetString(piece.substr(bar + 1).c_str(), piece.substr(0, bar));
        }
    }
    CVyrApp& app = App();
    int loaded = app.LoadSystem(plat::HKEY_CURRENT_USER, kRemoteRoot, list.name, true, false);
    // Runs after the load, so the stack marks take in the new system.
    app.ResolveStackMarks();
    return loaded ? 1 : 0;
}

} // namespace

int StoreRemoteSystems(const std::string& location, const std::string& user, const std::string& password)
{
    // The whole list is fetched before anything is written; 0 and -1 from the fetch are passed on
    // unchanged.
    std::lock_guard<std::recursive_mutex> g(g_lock);
    RemoteList list;
    int rc = FetchRemoteList(location, user, password, list);
    return rc == 1 ? StoreRemoteList(location, user, list) : rc;
}

int ConnectGateway(uint32_t pairId, const std::string& user, const std::string& password)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    CVyrApp& app = App();
    gateway::GatewayClient& login = LoginConnection();
    int index = app.LookupSystem(pairId, true);
    if (index < 0)
        return -1;
    if (login.loggedIn()) {
        // A login to this system's server is reused. Otherwise EnsureGatewayConnection has closed
        // it (or the index was bad) and the login starts over.
        if (EnsureGatewayConnection(index))
            return 0;
        index = app.LookupSystem(pairId, true); // the connection was closed: start again
        if (index < 0)
            return -1;
    }
    // Copied by value, because RemoveRemoteSystem below may remove this very entry.
    const SystemRecord& entry = app.systems[size_t(index)];
    const std::string location = entry.detail->location;
    const std::string systemName = entry.detail->systemName;
    const uint32_t updated = entry.detail->updated;
    std::string host;
    int port = 0;
    if (location.empty() || !gateway::SplitLocation(location, host, port))
        return -1;
    // A socket that is open but not logged in is closed before a new one is created.
    if (login.IsConnected())
        login.Close(-1);
    if (!login.Create(0, SOCK_STREAM, nullptr, false))
        return -4;
    // Clears any earlier callback, so no stale handler hears this login's events.
    login.SetCallback(nullptr);
    if (!login.ConnectAndRemember(host.c_str(), port)) {
        login.Close(-1);
        return -3;
    }
    if (!login.Login(user, password)) {
        bool refused = login.loginRefused();
        // Silence is no wrong answer: the user learns that the server did not answer in time.
        if (login.loginTimedOut())
            Notify(NoticeKind::error, "The server " + location + " did not answer the login within " +
                                          std::to_string(login.replyTimeoutSeconds) + " s");
        login.Close(-1);
        // A refusal gives -2; garbage, silence or a closed connection give kGatewayProtocolError.
        return refused ? -2 : kGatewayProtocolError;
    }
    uint32_t counter = 0;
    // A counter not above the stored Updated value means the list is current. A failed query also
    // returns 0, and the login stands either way.
    if (!login.QueryInt(counter) || counter <= updated)
        return 0;
    // The systems configured now stay until the server's new list is complete.
    // The login stands either way; a list that did not come is said, not passed over.
    RemoteList list;
    // Logs in a second time, over its own connection, with the same credentials.
    if (FetchRemoteList(location, user, password, list) != 1) {
        Notify(NoticeKind::warning, "Logged in, but the server " + location +
                                        " did not send its new list of systems; the systems configured stay");
        return 0;
    }
    // The old system is removed only once the new list is complete. If the removal or the store
    // fails, a notice is given, and the result is still 0.
    if (!RemoveRemoteSystem(systemName) || !StoreRemoteList(location, user, list))
        Notify(NoticeKind::warning, "Logged in, but the server's new list of systems could not be stored");
    return 0;
}

int LoginForGatewayPair(uint32_t pairId, int systemIndex)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    if (EnsureGatewayConnection(systemIndex))
        return 0;
    CVyrApp& app = App();
    // An out-of-range index passes an empty location to the provider.
    std::string location = systemIndex >= 0 && size_t(systemIndex) < app.systems.size()
                               ? app.systems[size_t(systemIndex)].detail->location
                               : std::string();
    std::string user, password;
    AskCredentials(location, user, password);
    int rc = ConnectGateway(pairId, user, password);
    // The password's bytes are overwritten before the string goes out of scope. Any nonzero result
    // from ConnectGateway becomes -13.
    std::fill(password.begin(), password.end(), '\0');
    return rc ? -13 : 0;
}

int RemoteTranslateFile(int systemIndex, const std::string& path, uint32_t prepFlags, uint32_t runFlags,
                        bool wait, const std::string& title, const ProgressFn& keepGoing)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    gateway::GatewayClient& login = LoginConnection();
    if (!login.loggedIn())
        return -9;
    CVyrApp& app = App();
    if (systemIndex < 0 || size_t(systemIndex) >= app.systems.size())
        return -8;
    // A copy, not a reference, of the system entry.
    const SystemRecord entry = app.systems[size_t(systemIndex)];
    std::unique_ptr<gateway::GatewayClient> job = login.OpenConnection();
    if (!job)
        return -5; // no job connection: never a success
    // Takes bit b of v as 0 or 1.
    auto bit = [](uint32_t v, int b) { return (v >> b) & 1u; };
    // Moves the caller's flag bits to the job's layout. For example, prepFlags 0x1 (bit 0 to bit
    // 4) and runFlags 0x2 (bit 1 stays bit 1) give 0x12. Bit 7 and the bits above 9 are never set.
    const uint32_t flags = bit(runFlags, 1) << 1 | bit(prepFlags, 2) << 2 | bit(runFlags, 2) << 3 |
                           bit(prepFlags, 0) << 4 | bit(prepFlags, 1) << 5 | bit(prepFlags, 3) << 6 |
                           bit(runFlags, 4) << 8 | bit(runFlags, 5) << 9;
    std::string error;
    int result;
    // The whole job, the download included, lasts no longer than a wait for it may.
    job->transferLimitSeconds = GatewayJobWaitSeconds();
    // Limits the size of the result this connection will accept.
    job->maxReceiveBytes = GatewayMaxJobBytes();
    // The title is cut to 255 characters.
    if (!job->SubmitJob(0, entry.letters, title.substr(0, 255), path, nullptr, RemoveBlanks(entry.stack), "",
                        &error, flags)) {
        result = -8;
    } else if (job->currentJob() <= 0) {
        // No job number: nothing can be asked about it or fetched later.
        Notify(NoticeKind::error, "The gateway's answer is invalid: it gave the job the number " +
                                      std::to_string(job->currentJob()) + ", which names no job");
        result = -8;
    } else if (!wait) {
        // Without wait, the job number alone is returned, and the caller asks about it later
        // through GatewayJobStatus and GatewayJobResults.
        result = job->currentJob();
    } else {
        const int number = job->currentJob();
        PrivateFolder folder(app.tempFolder);
        // The result replaces the input; with the input gone first, a job that sends nothing back
        // cannot pass the source text off as its translation.
        std::remove(path.c_str());
        std::string why;
        // A folder that could not be made counts as a failed wait, which gives -4.
        JobWait waited = folder.ok() ? WaitForJob(*job, number, true, keepGoing, why) : JobWait::failed;
        if (waited == JobWait::cancelled) {
            result = -20;
        } else if (waited != JobWait::finished) {
            result = -4;
        } else if (!job->FetchResults(number, path, folder.second(), nullptr)) {
            // The client's own reason for the failure is used when it gave one.
            why = job->transferProblem.empty() ? "its download failed" : job->transferProblem;
            result = -4;
        } else if (::access(path.c_str(), F_OK) != 0) {
            why = "the gateway sent no result file";
            result = -4;
        } else {
            result = number;
        }
        // The code alone would blame a temporary file; the gateway's doing is named.
        if (result == -4 && !why.empty())
            Notify(NoticeKind::error,
                   "The result of gateway job " + std::to_string(number) + " was not fetched: " + why);
    }
    // Reached on every path after the job connection opened.
    job->Close(-1);
    return result;
}

int GatewayJobStatus(uint32_t pairId, int job, int* status)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    int r = 0;
    // Later checks overwrite r: a negative job gives -2 even for an unknown pair. Not being logged
    // in returns -3 before either of them.
    if (App().LookupSystem(pairId, true) < 0)
        r = -1;
    if (job < 0)
        r = -2;
    if (!LoginConnection().loggedIn())
        return -3;
    if (r)
        return r;
    std::unique_ptr<gateway::GatewayClient> c = LoginConnection().OpenConnection();
    if (!c)
        return -5;
    uint32_t s = 0;
    // Any failed status query is -4; *status is written only on success and only when a pointer
    // was given.
    r = c->GetJobStatus(job, s) ? 0 : -4;
    if (r == 0 && status)
        *status = int(s);
    c->Close(-1);
    return r;
}

int GatewayJobResults(uint32_t pairId, int job, const char* outputPath)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    int r = 0;
    if (App().LookupSystem(pairId, true) < 0)
        r = -1;
    if (job < 0)
        r = -2;
    // A missing or empty path gives -3 and outranks -2 and -1. Not being logged in returns -4
    // before all of them.
    if (!outputPath || !*outputPath)
        r = -3;
    if (!LoginConnection().loggedIn())
        return -4;
    if (r)
        return r;
    std::unique_ptr<gateway::GatewayClient> c = LoginConnection().OpenConnection();
    if (!c)
        return -5;
    // Bounds the download by the same wait limit as the job.
    c->transferLimitSeconds = GatewayJobWaitSeconds();
    c->maxReceiveBytes = GatewayMaxJobBytes();
    PrivateFolder folder(App().tempFolder);
    std::string why;
    // Polls every 100 ms with no stop check, so only a finished job, a failed query or the
    // GatewayJobWait deadline ends the wait.
    if (WaitForJob(*c, job, false, {}, why) != JobWait::finished)
        r = -7;
    else {
        // Removed first, so that an old file at the path cannot pass the existence check below.
        std::remove(outputPath);
        if (!folder.ok() || !c->FetchResults(job, outputPath, folder.second(), nullptr) ||
            ::access(outputPath, F_OK) != 0)
            r = -6;
    }
    c->Close(-1);
    return r;
}

} // namespace vyr
