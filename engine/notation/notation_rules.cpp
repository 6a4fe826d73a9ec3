// The "expr:" and "rule:" notations of the dictionary assembler: expression code and compiled
// rule records written as text (engine/rules/exprtext.h). Names become "0S" symbols;
// "@TYPE:KEY" inside values names another record of the dictionary being written.
#include <string>
#include <vector>

#include "engine/rules/exprtext.h"
#include "engine/notation/notation_text.h"

namespace
{

bool encode_expr(std::string_view payload, const NotationContext& ctx, std::string& out, std::string& err)
{
    std::vector<uint8_t> bytes;
    if (!expr_text_encode(payload, notation_names(ctx), bytes, err))
        return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

bool encode_rule(std::string_view payload, const NotationContext& ctx, std::string& out, std::string& err)
{
    std::vector<uint8_t> bytes;
    if (!rule_text_encode(payload, notation_names(ctx), bytes, err))
        return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

const bool registered_expr = register_notation("expr", encode_expr);
const bool registered_rule = register_notation("rule", encode_rule);

} // namespace
