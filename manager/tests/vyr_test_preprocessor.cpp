// A pre-processor library for the run's first pass: it writes its input upper-cased.
#include <cctype>
#include <cstdio>

namespace
{
struct Object;
using Release = void (*)(Object*, int);
using Process = int (*)(Object*, const char*, const char*);

void ReleaseObject(Object* o, int);
int ProcessFile(Object*, const char* in, const char* out);
void Unused() {}

// Callers reach the functions through the object's first word: slot 0 releases the object and slot
// 3 processes a file. Slots 1 and 2 do nothing.
void* const kOps[] = {reinterpret_cast<void*>(&ReleaseObject), reinterpret_cast<void*>(&Unused),
                      reinterpret_cast<void*>(&Unused), reinterpret_cast<void*>(&ProcessFile)};

struct Object {
    void* const* ops = kOps;
};

void ReleaseObject(Object* o, int)
{
    delete o;
}

// Upper-cases byte by byte and returns 1 when either file fails to open.
int ProcessFile(Object*, const char* in, const char* out)
{
    FILE* src = std::fopen(in, "rb");
    FILE* dst = std::fopen(out, "wb");
    if (!src || !dst)
        return 1;
    for (int c; (c = std::fgetc(src)) != EOF;)
        std::fputc(std::toupper(c), dst);
    std::fclose(src);
    std::fclose(dst);
    return 0;
}
} // namespace

extern "C" int PreProc_CreateObject(Object** out, int iface, int, const char*)
{
    // Only interface 2 is served. Any other returns 1 and leaves *out as it was.
    if (iface != 2)
        return 1;
    *out = new Object;
    return 0;
}
