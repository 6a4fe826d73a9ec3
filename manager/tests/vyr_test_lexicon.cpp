// A lexicon library whose normaliser writes every hamza or madda alef (Windows-1256) as a bare
// alef; enough to see which words the converter hands it.
extern "C" {

__attribute__((visibility("default"))) int kvlx_CreateInstance()
{
    return 7;
}

__attribute__((visibility("default"))) int kvlx_ReleaseInstance(int)
{
    return 0;
}

__attribute__((visibility("default"))) int kvlx_OpenId(int, int, int, float, int)
{
    return 0;
}

__attribute__((visibility("default"))) int kvlx_Close(int)
{
    return 0;
}

__attribute__((visibility("default"))) int kvps_Initialize(int, int, const char*, int)
{
    return 0;
}

__attribute__((visibility("default"))) int kvps_Normalize(int, char* word)
{
    int changed = 0;
    for (unsigned char* p = reinterpret_cast<unsigned char*>(word); *p; ++p)
        if (*p == 0xC2 || *p == 0xC3 || *p == 0xC5) {
            *p = 0xC7;
            changed = 1;
        }
    return changed;
}
}
