// A run of edits as a program makes it through the library: opens FILE for writing, adds COUNT words
// PREFIX0.. as nouns, closes. Exit status: 0 closed with every edit kept, 1 the close failed, 2 the
// file did not open. Tests run it under the fault library to kill it at each of its writes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lexicon/kvlexicon.h"

int main(int argc, char** argv)
{
    if (argc != 4)
        return 3;
    LexHandle h = kvlx_CreateInstance();
    if (h == -1 || kvlx_Open(h, argv[1], 255, 1) != 0)
        return 2;
    const int count = std::atoi(argv[2]);
    const int noun = 0x2;
    for (int i = 0; i < count; ++i)
        kvlx_AddRecord(h, (argv[3] + std::to_string(i)).c_str(), 0, KVLX_ATTRIB, &noun, 4);
    const int closed = kvlx_Close(h);
    kvlx_ReleaseInstance(h);
    return closed == 0 ? 0 : 1;
}
