// The translation export: the request, the system, the conversions, the run and the job count.
#include <cstdio>
#include <memory>
#include <sys/stat.h>

#include "manager/core/app.h"
#include "manager/api/jobs.h"
#include "manager/api/road.h"
#include "manager/gateway/gateway_systems.h"
#include "manager/text/carry.h"
#include "platform/files.h"

using namespace vyr;

extern "C" VYRAPI int VyrAPI_TranslateFile2(void* record)
{
    RequestView view(record);
    if (!view.usable)
        return -1;
    VyrTranslateFileRequest& req = view.req;
    CVyrApp& app = App();
    uint32_t pair = view.Pair();
    bool remote = req.flags & VYR_FLAG_REMOTE;
    bool remoteOnly = app.IsRemoteOnlyPair(pair);
    int index = app.LookupSystem(pair, remote);
    if (index < 0)
        return index;
    SystemRef system = app.Ref(index);

    struct stat st;
    if (::stat(req.inputPath, &st) != 0)
        return -6;
    // Refused before the engine runs, not after.
    if (plat::write_protected(req.outputPath))
        return -12;
    if (st.st_size == 0) {
        plat::UniqueFile out(std::fopen(req.outputPath, "wb"));
        return out ? 0 : -12;
    }
    bool wait = req.flags & VYR_FLAG_WAIT;
    const bool forcedRemote = !remote && remoteOnly;
    if (forcedRemote) {
        // A pair only gateway systems serve: log in (asking for credentials) and wait for the job.
        if (LoginForGatewayPair(pair, index) != 0)
            return -13;
        remote = wait = true;
    }

    WorkFolder work(app.tempFolder);
    if (!work.ok())
        return -4;
    ProgressFn callback = ProgressOf(req);
    const EncodingRow* row = nullptr;
    std::string converted;
    // What the engine's page cannot hold goes round the engine, back into the translation; a
    // gateway job not waited for is converted by a later call, which has no such text.
    kvtext::CarriedText carried;
    kvtext::CarriedText* carry = !remote || wait ? &carried : nullptr;
    if (int rc = ConvertInputFile(app, req, row, converted, req.flags, callback, work.path(), carry)) {
        view.WriteBack(true, false);
        return rc;
    }

    SystemRecord* s = app.Resolve(system);
    if (!s) {
        view.WriteBack(true, false);
        return -100;
    }
    if (s->IsEngineLibrary() && s->domains.empty())
        app.LoadEngineDllDomains(system.index);
    std::string domains;
    for (size_t i = 0; i < sizeof req.domainIndexes && req.domainIndexes[i] != 255; ++i) {
        // An index beyond the system's table names no domain.
        if (req.domainIndexes[i] >= s->domains.size())
            continue;
        if (!domains.empty())
            domains += ",";
        domains += s->domains[req.domainIndexes[i]].name;
    }
    if (!domains.empty())
        domains += ",";
    domains += "GENERAL";

    uint32_t f = req.flags;
    EngineRunRequest run;
    run.prepFlags =
        ((f & 0x104) ? 1u : 0) | ((f & 0x204) ? 2u : 0) | ((f & 0x8) ? 4u : 0) | ((f & 0x400) ? 8u : 0);
    run.runFlags = ((f & 0x10) ? 2u : 0) | ((f & 0x20) ? 4u : 0) | ((f & 0x80) ? 8u : 0) |
                   ((f & 0x800) ? 0x10u : 0) | ((f & 0x40) ? 0x20u : 0);
    run.systemIndex = system.index;
    run.path = converted;
    run.priority = static_cast<int>(f & VYR_FLAG_PRIORITY_MASK);
    run.domainList = domains;
    run.engineCharset = row->engineCharset;
    run.callback = callback;
    run.workDir = work.path();

    int result;
    {
        RunningJob job;
        result = job.Raise(app.jobLimit);
        if (result == 0)
            result = remote ? RemoteTranslateFile(system.index, run.path, run.prepFlags, run.runFlags, wait,
                                                  req.inputPath, callback)
                            : TranslateFile(app, run);
    }
    // Only a finished run has a translation to convert; a failed one keeps its own code. A gateway
    // job not waited for has no result here yet.
    if ((!remote && result == 0) || (remote && wait && result > 0)) {
        if (int rc = ConvertOutputFile(app, req, *row, run.path, req.flags, callback, true, &carried))
            result = rc;
    }
    view.WriteBack(true, false);
    // A caller that did not ask for a gateway job gets success as 0, not as a job number.
    if (forcedRemote && result > 0)
        return 0;
    return result;
}
