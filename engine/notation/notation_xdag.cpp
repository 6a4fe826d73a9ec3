// The "xdag:" notation of the dictionary assembler: the DAG notation of "dag:" in which
// code(EXPR) stands for a stored expression written in the expression notation
// (engine/rules/exprtext.h) and rid(TYPE:KEY) for the record id of another record as an
// atom (match rules are named by record id), e.g. a transfer entry
//   [FIRE: code((call word_choice (p a) (v FORM))), WORT: <[FORM: "book", SMOKEY: {= rid(0X:R1)}]>]
// Records named by rid( must come before the line that names them.
#include <string>
#include <vector>

#include "engine/rules/exprtext.h"
#include "engine/notation/notation_text.h"

namespace
{

bool encode_xdag(std::string_view payload, const NotationContext& ctx, std::string& out, std::string& err)
{
    const DagTextNames names = notation_names(ctx);
    std::string text;
    bool quoted = false;
    for (size_t i = 0; i < payload.size(); ++i) {
        char c = payload[i];
        if (quoted) {
            text += c;
            if (c == '\\' && i + 1 < payload.size())
                text += payload[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        if (payload.substr(i, 4) == "rid(") {
            size_t end = payload.find(')', i);
            std::string_view ref = payload.substr(i + 4, end == std::string_view::npos ? 0 : end - i - 4);
            if (end == std::string_view::npos || ref.size() < 4 || ref[2] != ':')
                return err = "xdag: rid(TYPE:KEY) expected", false;
            uint32_t rid = names.record(ref.substr(0, 2), ref.substr(3));
            if (!rid)
                return err = "xdag: no record " + std::string(ref), false;
            text += "^" + std::to_string(rid);
            i = end;
            continue;
        }
        if (payload.substr(i, 5) == "code(") {
            size_t end = closing_paren(payload, i + 4);
            if (end == std::string_view::npos)
                return err = "xdag: code( without its ')'", false;
            std::vector<uint8_t> bytes;
            if (!stored_expr_text_encode(payload.substr(i + 5, end - i - 5), names, bytes, err))
                return false;
            static const char* hex = "0123456789ABCDEF";
            text += "expr(";
            for (size_t k = 2; k < bytes.size(); ++k) {
                text += hex[bytes[k] >> 4];
                text += hex[bytes[k] & 15];
            }
            text += ")";
            i = end;
            continue;
        }
        text += c;
    }
    std::vector<uint8_t> bytes;
    if (!dag_text_encode(text, names, bytes, err))
        return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

const bool registered = register_notation("xdag", encode_xdag);

} // namespace
