// Gateway and dictionary-maintenance exports, whose services are not built yet: each reports a failure, never success.
#include "manager/api/vyrapi.h"

extern "C" {

VYRAPI int VyrAPI_ConnectToServer(VyrLanguagePairId*, const char*, const char*)
{
    return -1;
}

VYRAPI int VyrAPI_GetJobResults(VyrLanguagePairId*, int, const char*)
{
    return -1;
}

VYRAPI int VyrAPI_GetJobStatus(VyrLanguagePairId*, int, int*)
{
    return -1;
}

VYRAPI int VyrAPI_DM(void*)
{
    return -1;
}

} // extern "C"
