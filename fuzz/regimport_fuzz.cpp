// Feeds bytes to the registry text parser. Whatever parses must format back into text that
// parses to the same operations; a difference aborts, as a crash would.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace
{

bool same(const plat::RegTextOp& a, const plat::RegTextOp& b)
{
    return a.kind == b.kind && a.root == b.root && a.path == b.path && a.is_volatile == b.is_volatile &&
           a.name == b.name && a.type == b.type && a.data == b.data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<plat::RegTextOp> ops;
    std::string err;
    if (!plat::reg_text_parse(text, ops, &err)) {
        if (err.rfind("line ", 0) != 0)
            std::abort(); // every error names its line
        return 0;
    }
    std::string again = plat::reg_text_format(ops);
    std::vector<plat::RegTextOp> ops2;
    if (!plat::reg_text_parse(again, ops2, &err) || ops2.size() != ops.size())
        std::abort();
    for (std::size_t i = 0; i < ops.size(); ++i)
        if (!same(ops[i], ops2[i]))
            std::abort();
    return 0;
}
