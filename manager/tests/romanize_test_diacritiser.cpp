// A stand-in for the outside diacritiser: it knows one word and otherwise echoes its input.
// SORVANCE_CREATE_RESULT and SORVANCE_DIAC_RESULT set the results the tests want to see.
#include <cstdlib>
#include <cstring>

namespace
{
int result_from(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : 0;
}
} // namespace

extern "C" __attribute__((visibility("default"))) int Create(const char*)
{
    return result_from("SORVANCE_CREATE_RESULT");
}

#ifndef SORVANCE_WITHOUT_DIAC
extern "C" __attribute__((visibility("default"))) int Diac(const char* word, int capacity, char* out)
{
    // kitab with kasra and fatha, code page 1256
    static const char ktab[] = "\xDF\xCA\xC7\xC8";
    static const char kitab[] = "\xDF\xF6\xCA\xF3\xC7\xC8";
    const char* src = std::strcmp(word, ktab) == 0 ? kitab : word;
    std::strncpy(out, src, size_t(capacity));
    out[capacity] = 0;
    return result_from("SORVANCE_DIAC_RESULT");
}
#endif

extern "C" __attribute__((visibility("default"))) void Release() {}
