/*
 * Keeps the engine's one wiring table, constant-initialised to a fallback whose clean-ups do
 * nothing, whose symbols have no name and whose other required entries end the process.
 * wiring_install overwrites it only when wiring_missing finds nothing empty, keeping the context
 * and exit hook that only the two setters change; wiring() hands the table out by reference.
 */
#include "engine/base/wiring.h"

#include <string>

#include "engine/base/failure.h"

namespace
{
// Never returns, so the fallback lambdas that must yield a value can end here without one.
[[noreturn]] void unwired(const char* entry)
{
    fatal_exit((std::string("the engine is not wired: ") + entry).c_str());
}

// Capture-less lambdas turn into plain function pointers, which lets the table be built at compile
// time; the notices and observers stay null.
constexpr EngineWiring unwired_table()
{
    EngineWiring w;
    w.chart_release = [] {};
    w.arena_release = [](uint16_t, uint16_t) -> uint16_t { return 1; };
    w.symbol_name = [](uint32_t) -> const char* { return nullptr; };
    w.seg_fatal = [](const char* text) { fatal_exit(text); };
    w.map_lower = [](const char*, std::string&) -> int { unwired("map_lower"); };
    w.parse_tree = [](int, std::vector<DHNODE*>&) -> bool { unwired("parse_tree"); };
    w.choice_menu = [](const std::string&, const std::vector<std::string>&) -> int {
        unwired("choice_menu");
    };
    w.fragment_parse = []() -> int { unwired("fragment_parse"); };
    w.dict_open = [](Dictionary&, const char*, const char*, uint16_t) -> uint16_t { unwired("dict_open"); };
    return w;
}

// Constant-initialised, so that it is usable from the first static initialiser on.
constinit EngineWiring installed_wiring = unwired_table();
} // namespace

std::string wiring_missing(const EngineWiring& w)
{
    std::string names;
    // Only the nine required entries are checked: with chart_release and dict_open empty, the
    // result is "chart_release dict_open".
    auto need = [&](bool present, const char* name) {
        if (present)
            return;
        if (!names.empty())
            names += ' ';
        names += name;
    };
    need(w.chart_release, "chart_release");
    need(w.arena_release, "arena_release");
    need(w.symbol_name, "symbol_name");
    need(w.seg_fatal, "seg_fatal");
    need(w.map_lower, "map_lower");
    need(w.parse_tree, "parse_tree");
    need(w.choice_menu, "choice_menu");
    need(w.fragment_parse, "fragment_parse");
    need(w.dict_open, "dict_open");
    return names;
}

std::string wiring_install(const EngineWiring& w)
{
    std::string missing = wiring_missing(w);
    if (missing.empty()) {
        // Read before the copy, so whatever w holds in these two fields is dropped.
        WiringContext* context = installed_wiring.context;
        void (*exit_hook)(int) = installed_wiring.exit_hook;
        installed_wiring = w;
        installed_wiring.context = context;
        installed_wiring.exit_hook = exit_hook;
    }
    return missing;
}

const EngineWiring& wiring()
{
    return installed_wiring;
}

void wiring_set_context(WiringContext* context)
{
    installed_wiring.context = context;
}

void wiring_set_exit_hook(void (*hook)(int code))
{
    installed_wiring.exit_hook = hook;
}
