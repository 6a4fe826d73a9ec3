// The "hbias:" notation of the dictionary assembler: records of the word-preference model
// (record type <source letter>Z). All numbers little-endian; floats are IEEE single.
//   hbias:model ID V1 ... Vn          u32 ID, i32 n, n floats (the starting context)
//   hbias:source ID V1 ... Vn         u32 ID, u32 0, n floats (added to the context)
//   hbias:target ID W1 ... Wn bias B  u32 ID, u32 0, n floats (weights), 1 float (bias)
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/notation/notation_text.h"

namespace
{

void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char(v >> (8 * i)));
}
void putf(std::string& out, float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    put32(out, u);
}

bool encode_hbias(std::string_view payload, const NotationContext&, std::string& out, std::string& err)
{
    std::istringstream in{std::string(payload)};
    std::string kind, word;
    unsigned long id = 0;
    if (!(in >> kind >> id) || (kind != "model" && kind != "source" && kind != "target"))
        return err = "hbias: expected model, source or target and a model id", false;
    std::vector<float> values;
    bool has_bias = false;
    float bias = 0;
    while (in >> word) {
        if (word == "bias") {
            if (kind != "target" || !(in >> bias))
                return err = "hbias: bias belongs to a target record and needs a number", false;
            has_bias = true;
            continue;
        }
        try {
            size_t used = 0;
            values.push_back(std::stof(word, &used));
            if (used != word.size())
                throw std::invalid_argument(word);
        } catch (...) {
            return err = "hbias: not a number: " + word, false;
        }
    }
    if (kind == "target" && !has_bias)
        return err = "hbias: a target record ends with bias B", false;
    out.clear();
    put32(out, uint32_t(id));
    put32(out, kind == "model" ? uint32_t(values.size()) : 0);
    for (float v : values)
        putf(out, v);
    if (has_bias)
        putf(out, bias);
    return true;
}

const bool registered = register_notation("hbias", encode_hbias);

} // namespace
