// Semantic network images as a dictionary record could hold them: every name the image lists is
// looked up, and kind-of tests run between those nodes and offsets taken from the input. Any
// crash, sanitizer report or hang is a bug.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/transfer/semnet.h"
#include "engine/base/wiring.h"
#include "engine/main/engine.h"

// The engine's own wiring, as a run has it.
[[maybe_unused]] static const bool wired = wiring_install(engine_wiring()).empty();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    semspace_load_image(data, size);
    std::vector<semnode> nodes = {semnode_find(dictionary(), "ANYTHING")};
    // Names: NUL-separated pieces of the input, which is where an image keeps them.
    std::string piece;
    for (size_t i = 0; i < size && nodes.size() < 24; ++i) {
        if (data[i]) {
            piece.push_back(char(data[i]));
            continue;
        }
        if (!piece.empty())
            nodes.push_back(semnode_find(dictionary(), piece.c_str()));
        piece.clear();
    }
    for (size_t i = 0; i + 4 <= size && nodes.size() < 32; i += 37)
        nodes.push_back(uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                        uint32_t(data[i + 3]) << 24);
    for (semnode a : nodes) {
        (void)semnode_name(a);
        for (semnode b : nodes)
            (void)semnode_isa(a, b);
    }
    semspace_free();
    return 0;
}
