// Dictionary sources through dictasm (every notation: text, hex, dag, expr, rule) and stat files
// through the dictionary location reader.
// Input: byte 0 selects the target; the rest is its text.
//   even: a dictasm source; when it builds, its dump builds again into the same dump.
//   odd: a stat file read for a dictionary name, then opened (nothing to open: a refusal).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/store/dict.h"
#include "engine/store/dict_location.h"
#include "engine/store/kfs.h"
#include "fuzz/fuzz_dir.h"
#include "tools/dictasm.h"

namespace
{

void clear_dir(const std::string& d)
{
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
    std::filesystem::create_directory(d, ec);
}

void source(const std::string& text)
{
    const std::string a = fuzz_dir() + "/a", b = fuzz_dir() + "/b";
    clear_dir(a);
    clear_dir(b);
    // A small table for @rows blocks to read.
    static const bool rows = [] {
        std::ofstream(fuzz_dir() + "/rows.tsv") << "word\tpos\tgloss\nkitab\tN\tbook\nparh\tV\tread\n";
        return true;
    }();
    (void)rows;
    DictasmOptions opt;
    opt.base_dir = fuzz_dir();
    DictasmResult r = dictasm_build(text, a, "fz", opt);
    fs_errlog_print(2);
    if (!r.ok)
        return;
    std::string dump, err, again;
    if (!dictasm_dump(dictasm_dict_path(a, "fz"), dump, err))
        std::abort(); // a dictionary just built reads back
    DictasmResult r2 = dictasm_build(dump, b, "fz");
    // Notations may add records (the symbols a DAG names), so the dump is compared with itself.
    if (!r2.ok || !dictasm_dump(dictasm_dict_path(b, "fz"), again, err) || again != dump)
        std::abort(); // the dump is a source for the same records
    fs_errlog_print(2);
}

void stat_file(const std::string& text)
{
    const std::string d = fuzz_dir() + "/s";
    clear_dir(d);
    std::ofstream(d + "/fuzzname.fuz", std::ios::binary) << text;
    std::string name = d + "/fuzz";
    std::vector<char> n(name.begin(), name.end());
    n.push_back(0);
    if (int loc = lodfdata(n.data())) {
        const DictLocation* l = dict_location(loc);
        if (!l || l->nmembers > 7)
            std::abort();
    }
    Queclose(0);
    std::vector<char> m(name.begin(), name.end());
    m.push_back(0);
    if (int fs = Queopen(m.data(), "r"))
        Queclose(fs);
    else
        Queclose(0);
    fs_errlog_print(2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        source(text);
    else
        stat_file(text);
    return 0;
}
