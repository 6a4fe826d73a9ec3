// The gateway exports and the dictionary-maintenance export.
#include "manager/core/app.h"
#include "manager/api/vyrapi.h"
#include "manager/api/dm_export.h"
#include "manager/dm/dmu_api.h"
#include "manager/gateway/gateway_systems.h"

extern "C" {

// A null pair is -1. A null user or password goes on as an empty string.
VYRAPI int VyrAPI_ConnectToServer(VyrLanguagePairId* pair, const char* user, const char* password)
{
    if (!pair)
        return -1;
    return vyr::ConnectGateway(*pair, user ? user : "", password ? password : "");
}

VYRAPI int VyrAPI_GetJobResults(VyrLanguagePairId* pair, int job, const char* outputPath)
{
    if (!pair)
        return -1;
    return vyr::GatewayJobResults(*pair, job, outputPath);
}

VYRAPI int VyrAPI_GetJobStatus(VyrLanguagePairId* pair, int job, int* status)
{
    if (!pair)
        return -1;
    return vyr::GatewayJobStatus(*pair, job, status);
}

// RunDm's return code passes through unchanged, and for its write failures errno carries the
// cause.
VYRAPI int VyrAPI_DM(void* request)
{
    try {
        return vyr::dm::RunDm(vyr::App(), request);
    } catch (...) {
        return -1; // nothing leaves the export
    }
}

} // extern "C"
