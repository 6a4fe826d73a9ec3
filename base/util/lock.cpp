/*
 * Two shared locks, each made once, on the first call.
 */
#include "base/util/lock.h"

CTLock& DictionaryMaintenanceLock()
{
    static CTLock lock;
    return lock;
}

CTLock& LangIdGuesserLock()
{
    static CTLock lock;
    return lock;
}
