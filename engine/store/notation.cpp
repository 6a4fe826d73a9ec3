#include "engine/store/notation.h"

#include <map>

namespace
{

// Filled during static initialisation, so it is made on first use.
std::map<std::string, NotationEncoder, std::less<>>& notations()
{
    static std::map<std::string, NotationEncoder, std::less<>> m;
    return m;
}

} // namespace

bool register_notation(const char* name, NotationEncoder encoder)
{
    notations()[name] = encoder;
    return true;
}

NotationEncoder find_notation(std::string_view name)
{
    auto it = notations().find(name);
    return it == notations().end() ? nullptr : it->second;
}
