// Case folding by the "C" locale's classes, whatever locale the process has.
#include "engine/store/text_case.h"

char* text_lower(char* text)
{
    if (!text)
        return text;
    for (char* p = text; *p; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = char(*p - 'A' + 'a');
    return text;
}

char* text_upper(char* text)
{
    if (!text)
        return text;
    for (char* p = text; *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = char(*p - 'a' + 'A');
    return text;
}
