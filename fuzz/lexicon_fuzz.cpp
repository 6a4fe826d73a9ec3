// Lexicon record values and list buffers from arbitrary bytes.
// Input: byte 0 selects the target; the rest is its data.
//   0: a record value: parsed, written again, parsed again; both parses must agree.
//   1: a list capacity (2 bytes) and items separated by '\n', written into a buffer of exactly
//      that capacity: the writer must stay inside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lexicon/lexrecord.h"
#include "lexicon/lexstore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        std::vector<lex::Field> first, second;
        if (!lex::ParseRecord(in, first)) return 0;
        const std::string again = lex::SerializeRecord("w", first);
        if (!lex::ParseRecord(again, second) || second.size() != first.size()) std::abort();
        for (size_t i = 0; i < first.size(); ++i) {
            const bool valueType = lex::IsValueType(first[i].type);
            if (second[i].type != first[i].type || (!valueType && second[i].bytes != first[i].bytes)) std::abort();
        }
        return 0;
    }
    if (in.size() < 2) return 0;
    const size_t capacity = static_cast<uint8_t>(in[0]) | static_cast<size_t>(static_cast<uint8_t>(in[1])) << 8;
    std::vector<char> buffer(capacity < 3 ? 3 : capacity);
    buffer[0] = 1;
    buffer[1] = in[0];
    buffer[2] = in[1];
    lex::ListWriter writer(buffer.data(), ';');
    std::string_view items = in.substr(2);
    while (!items.empty()) {
        size_t nl = items.find('\n');
        writer.Add(items.substr(0, nl).substr(0, lex::kListItemMax));
        if (nl == std::string_view::npos) break;
        items.remove_prefix(nl + 1);
    }
    if (writer.Ok() && std::memchr(buffer.data(), 0, buffer.size()) == nullptr) std::abort();
    return 0;
}
