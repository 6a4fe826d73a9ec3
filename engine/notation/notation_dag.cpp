// The "dag:" notation of the dictionary assembler: feature DAGs written as text (the notation of
// engine/dag/dagtext.h), stored in the engine's DAG encoding. Names become "0S" symbols;
// "@TYPE:KEY" names another record of the dictionary being written; a name "yS/NAME" is a symbol
// of language y's own 'S' type instead.
#include <string>
#include <vector>

#include "engine/dag/dagtext.h"
#include "engine/notation/notation_text.h"

namespace
{

bool encode_dag(std::string_view payload, const NotationContext& ctx, std::string& out, std::string& err)
{
    DagTextNames names;
    names.symbol = [&](std::string_view name) -> symbol_id {
        if (!ctx.find_or_add)
            return 0;
        // "yS/VOWEL": a symbol of a language's own 'S' type (class names of PHONEYMES records).
        if (name.size() > 3 && name[1] == 'S' && name[2] == '/')
            return ctx.find_or_add(make_dictyp(name[0], 'S'), std::string(name.substr(3)), LEVEL_CORE);
        return ctx.find_or_add(make_dictyp('0', 'S'), std::string(name), LEVEL_CORE);
    };
    names.record = [&](std::string_view type, std::string_view key) -> uint32_t {
        if (type.size() != 2 || !ctx.find_or_add)
            return 0;
        return ctx.find_or_add(make_dictyp(type[0], type[1]), std::string(key), ctx.level);
    };
    std::vector<uint8_t> bytes;
    if (!dag_text_encode(payload, names, bytes, err))
        return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

const bool registered = register_notation("dag", encode_dag);

} // namespace
