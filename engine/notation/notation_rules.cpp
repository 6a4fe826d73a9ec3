// The "expr:" and "rule:" notations of the dictionary assembler: expression code and compiled
// rule records written as text (engine/rules/exprtext.h). Names become "0S" symbols;
// "@TYPE:KEY" inside values names another record of the dictionary being written.
#include <string>
#include <vector>

#include "engine/rules/exprtext.h"
#include "engine/notation/notation_text.h"

namespace
{

DagTextNames names_for(const NotationContext& ctx)
{
    DagTextNames names;
    names.symbol = [&ctx](std::string_view name) -> symbol_id {
        return ctx.find_or_add ? ctx.find_or_add(make_dictyp('0', 'S'), std::string(name), LEVEL_CORE) : 0;
    };
    names.record = [&ctx](std::string_view type, std::string_view key) -> uint32_t {
        if (type.size() != 2 || !ctx.find_or_add)
            return 0;
        return ctx.find_or_add(make_dictyp(type[0], type[1]), std::string(key), ctx.level);
    };
    return names;
}

bool encode_expr(std::string_view payload, const NotationContext& ctx, std::string& out, std::string& err)
{
    std::vector<uint8_t> bytes;
    if (!expr_text_encode(payload, names_for(ctx), bytes, err))
        return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

bool encode_rule(std::string_view payload, const NotationContext& ctx, std::string& out, std::string& err)
{
    std::vector<uint8_t> bytes;
    if (!rule_text_encode(payload, names_for(ctx), bytes, err))
        return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

const bool registered_expr = register_notation("expr", encode_expr);
const bool registered_rule = register_notation("rule", encode_rule);

} // namespace
