// A component library for setup files' "Reg" entries: registering leaves a mark in the folder.
#include <cstdio>

extern "C" long DllRegisterServer()
{
    FILE* f = std::fopen("registered.mark", "w");
    if (!f)
        return 1;
    std::fclose(f);
    return 0;
}

extern "C" long DllUnregisterServer()
{
    return std::remove("registered.mark") == 0 ? 0 : 1;
}
