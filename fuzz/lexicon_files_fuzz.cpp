// The lexicon's text table and whole lexicon files.
// Input: byte 0 selects the target; the rest is its bytes.
//   even: a text table; when it builds, the lexicon read back as a table builds the same table.
//   odd: a lexicon file opened read-only: every word walked, loaded, listed and dumped.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/fuzz_dir.h"
#include "lexicon/lexdump.h"
#include "lexicon/lexrecord.h"
#include "lexicon/lexsource.h"
#include "lexicon/lexstore.h"

#include <db_cxx.h>

namespace
{

void table(const std::string& text)
{
    const std::string a = fuzz_dir() + "/a.lex", b = fuzz_dir() + "/b.lex";
    if (!lex::BuildLexiconFromText(text, a, nullptr))
        return;
    std::string once, twice;
    {
        lex::CLexicon l;
        if (!l.Open(a, 255, false))
            std::abort(); // a file just built opens
        once = lex::LexiconAsText(l);
    }
    if (!lex::BuildLexiconFromText(once, b, nullptr))
        std::abort(); // the table of a lexicon is a source for it
    lex::CLexicon l;
    if (!l.Open(b, 255, false))
        std::abort();
    twice = lex::LexiconAsText(l);
    if (twice != once)
        std::abort();
}

void file(const std::string& bytes)
{
    const std::string p = fuzz_dir() + "/f.lex";
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    lex::CLexicon l;
    if (!l.Open(p, 255, false))
        return;
    l.GetLanguage();
    l.GetVersion();
    char word[lex::kMaxWord + 1];
    char list[4096];
    char dump[512];
    int steps = 0;
    for (char* w = l.WordAt(DB_FIRST, word); w && steps < 64; w = l.WordAt(DB_NEXT, word), ++steps) {
        std::string k = w;
        l.Load(k);
        int32_t attrib[8] = {};
        l.GetAttributes(k, attrib);
        l.List(k, 0, 1, list, ',', true);
        l.GetMeanings(k, 0, list, ',', false, true);
        lex::DumpRecord(l, dump, sizeof dump, k);
    }
    lex::LexiconAsText(l);
}

} // namespace

// Berkeley DB loses a page buffer when it verifies a damaged file (see base/testsupport).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdb_cxx-5.3.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 16384)
        return 0;
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        table(rest);
    else
        file(rest);
    return 0;
}
