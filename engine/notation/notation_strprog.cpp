// The "strprog:" notation of the dictionary assembler: string programs in their readable form
// (engine/morph/strprog_text.h). Class names become symbols under the record's language
// 'S' type; "@TYPE:KEY" names another record.
#include "engine/morph/strprog_text.h"
#include "engine/notation/notation_text.h"

namespace
{

bool encode_strprog(std::string_view payload, const NotationContext& ctx, std::string& out, std::string& err)
{
    strprog::TextNames names;
    names.class_label = [&](const std::string& name) -> uint32_t {
        return ctx.find_or_add ? ctx.find_or_add(make_dictyp(dictyp_lang(ctx.type), 'S'), name, LEVEL_CORE)
                               : 0;
    };
    names.record = [&](const std::string& type, const std::string& key) -> uint32_t {
        if (type.size() != 2 || !ctx.find_or_add)
            return 0;
        return ctx.find_or_add(make_dictyp(type[0], type[1]), key, ctx.level);
    };
    return strprog::compile_text(payload, names, out, err);
}

const bool registered = register_notation("strprog", encode_strprog);

} // namespace
