// Gateway systems: the process's login connection, the refresh of the gateway systems from the
// server's lists, and file translation as a gateway job. Runs on the caller's thread; the login
// connection is one object for the process, and calls are serialised by one lock.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "manager/core/progress.h"
#include "manager/gateway/gateway_client.h"

namespace vyr
{

// Asked for a user name and password when a gateway pair needs a login. The default provider
// answers nothing (empty strings): a login then fails. The password is used for the login and
// not kept.
using CredentialProvider =
    std::function<void(const std::string& location, std::string& user, std::string& password)>;
CredentialProvider SetCredentialProvider(CredentialProvider provider);
void AskCredentials(const std::string& location, std::string& user, std::string& password);

// The process's login connection.
gateway::GatewayClient& LoginConnection();

// The server did not answer the login as a gateway server does (garbage, silence, a closed
// connection): not a refused login. Silence until the reply limit is said in a notice.
constexpr int kGatewayProtocolError = -5;

// 0 logged in; -1 no gateway system for the pair or no location, -2 login refused, -3 no
// connection, -4 no socket, kGatewayProtocolError. A newer list on the server replaces the pair's
// gateway system only once the whole list has come.
int ConnectGateway(uint32_t pairId, const std::string& user, const std::string& password);
bool EnsureGatewayConnection(int systemIndex);
// 1 stored and loaded, 0 not, -1 no socket.
int StoreRemoteSystems(const std::string& location, const std::string& user, const std::string& password);
bool RemoveRemoteSystem(const std::string& name);

// A file as a gateway job: the job number (wait off), or with wait the job number once the
// result has replaced `path`; -9 not logged in, -8 not submitted (or no job number given), -4
// result not fetched (also when the job and its download did not end within the wait limit, or the
// result was larger than announced or than GatewayMaxJobBytes), -5 no job connection, -20 the
// wait was ended by `keepGoing` answering false. A gateway's answer that breaks a rule is named
// in a notice.
int RemoteTranslateFile(int systemIndex, const std::string& path, uint32_t prepFlags, uint32_t runFlags,
                        bool wait, const std::string& title, const ProgressFn& keepGoing = {});

// Step 4 of a file translation for a pair that only gateway systems serve: logs in (asking the
// credential provider) unless the login connection already fits the system; -13 when that fails.
int LoginForGatewayPair(uint32_t pairId, int systemIndex);

int GatewayJobStatus(uint32_t pairId, int job, int* status);
int GatewayJobResults(uint32_t pairId, int job, const char* outputPath);

// How long a wait for a job may last in all (seconds); the registry value
// HKCU\Software\Kerrova\VYR "GatewayJobWait" overrides the default of 3600.
int GatewayJobWaitSeconds();
// The most bytes a job's result may hold; HKCU\Software\Kerrova\VYR "GatewayMaxJobBytes"
// overrides the default of 64 MiB.
uint32_t GatewayMaxJobBytes();

} // namespace vyr
