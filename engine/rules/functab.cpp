// The built-in table: slot signatures as argument-use rows, and the built-ins whose whole
// behaviour belongs to the rule language itself (the feature-assignment family, selections and
// simple tests). Other slots are installed by the parts of the engine that own them.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/rules/Func_tab.h"
#include "engine/rules/builtins.h"
#include "engine/rules/interp.h"
#include "engine/rules/paths.h"

// Indexed by slot number, in the same order as kSlots. func_tab_init fills each entry's name and
// first signature row. Function pointers arrive later through builtin_install, and a slot that
// nobody installs keeps none.
BuiltinSlot builtin_table[FUNC_TAB_SLOTS];
// Points at the rows() vector's storage and is set only after every signature has been appended.
// It stays null until func_tab_init runs, and CallFunc reports that as an empty table.
ArgUseRow* arguse_table = nullptr;
int arguse_rows = 0;

namespace
{

// Signatures: kinds separated by blanks, "(a b c)" an or-list of required alternatives,
// "any" for a function that accepts anything.
#define SIG_L "(1 6 4)"
#define SIG_V "(2 1 6 4 5 7 8 9 10 11 12)"
struct SlotDef {
    const char* name;
    const char* signature;
};
// Each entry's position is its slot number: builtin_slot returns the index of the matching name,
// and func_tab_init copies the entries in this order.
const SlotDef kSlots[FUNC_TAB_SLOTS] = {
    {"lift_feature", "2 " SIG_L},
    {"select_found_place", "(2 14)"},
    {"word_choice", "2 " SIG_L},
    {"select_dag", "(13 2)"},
    {"set_if_open", "2 " SIG_L " " SIG_V},
    {"add_to_list", "2 " SIG_L " " SIG_V},
    {"move_feature", "2 " SIG_L " " SIG_L},
    {"delete_features", "2 (1 6 4 9)"},
    {"delete_if_equal", "2 " SIG_L " " SIG_V},
    {"set_feature", "2 " SIG_L " " SIG_V},
    {"replace_feature", "2 " SIG_L " " SIG_V " " SIG_L " " SIG_V},
    {"unifies_with", "2 " SIG_V},
    {"run_stored_expression", "2"},
    {"set_choice_number", SIG_L},
    {"always_true", "any"},
    {"gather_features", "2 9 " SIG_L},
    {"has_any_feature", "2 (1 6 4 9)"},
    {"load_record_dag", SIG_L " " SIG_L},
    {"build_edge", SIG_L},
    {"add_edge_rules", SIG_L " (13 2 1 6 4 5 7 8 9 10 11 12)"},
    {"add_runtime_condition", SIG_L " 12"},
    {"copy_features", "(1 6 4 9) (13 2) (13 2)"},
    {"rechoose_word", "2 " SIG_L},
    {"in_generation", "any"},
    {"merge_into", "2 (2 14)"},
    {"wrap_value", "2 " SIG_L},
    {"map_atoms", "2 9 9"},
    {"add_score", "4"},
    {"element_matched", SIG_L " " SIG_L},
    {"list_length_is", "2 " SIG_L " 4"},
    {"take_from_list", "2 (2 11) (2 6)"},
    {"select_list_element", "2 (11 2)"},
    {"run_record_expression", "(2 4 6 1)"},
    {"clear_choice_flag", "any"},
    {"ignore_arguments", "4 (5 2)"},
    {"run_record_expression_true", "(2 4 6 1)"},
    {"record_control_labels", "2"},
    {"select_feature", "2 (1 6 4 9)"},
    {"list_all_have", "2 (1 6 4 9) (1 6 4 9)"},
    {"list_unify", "2 (1 6 4 9) " SIG_V},
    {"list_unify_test", "2 (1 6 4 9) " SIG_V},
    {"list_all_identical", "2 (1 6 4 9) " SIG_V},
    {"list_all_subsumed", "2 (1 6 4 9) " SIG_V},
    {"select_parent", "2"},
    {"select_ancestor", "2 9"},
    {"reached_by", "2 9"},
    {"wide_digits", "2"},
    {"adjacent_agree", "any"},
    {"begins_with", "(13 2) (5 10)"},
    {"run_record_expressions_all", "(2 4 6 1)"},
    {"sets_intersect", "2 (1 6 4 8 2)"},
    {"list_unify_lax", "2 (1 6 4 9) " SIG_V},
    {"ends_with", "(13 2) (5 10)"},
    {"share_value", "2 (13 2)"},
    {"intersect_into", "2 (1 6 4 8 2)"},
    {"union_into", "2 (1 6 4 7 2)"},
    {"string_length_is", "2 5 " SIG_L},
    {"element_uncovered", SIG_L " " SIG_L},
    {"remove_atoms", "2 (1 6 4 7 8 2)"},
    {"run_for_matching", "2 (11 2) (1 6 4 8 2)"},
    {"concat_strings", "2 " SIG_L " 9"},
    {"store_discourse", "2"},
    {"forget_discourse", "any"},
    {"discourse_subsumes", "(6 2) (6 2)"},
    {"discourse_unifies", "2"},
    {"stamp_serial", "2"},
    {"push_into_list", "2 2"},
    {"fallback_parse", "any"},
    {"pop_tables", "any"},
    {"element_word_status", SIG_L " " SIG_L},
};

// A function-local static, so the row vector exists before add_signature first appends to it.
std::vector<ArgUseRow>& rows()
{
    static std::vector<ArgUseRow> r;
    return r;
}

// Appends a signature's rows; returns its first row (-1 for "any"). Identical signatures share
// their rows.
int add_signature(const char* sig)
{
    // A first row of -1 means the slot has no rows at all. CheckArgs then accepts any argument
    // list, and find_arg counts plain positions.
    if (!std::strcmp(sig, "any"))
        return -1;
    // Signatures are compared as text, so slots written with the same string share one row chain.
    // The search is linear over the distinct signatures seen so far.
    static std::vector<std::pair<std::string, int>> seen;
    for (auto& s : seen)
        if (s.first == sig)
            return s.second;
    std::vector<ArgUseRow>& r = rows();
    int first = static_cast<int>(r.size());
    std::string text(sig);
    for (char& ch : text)
        if (ch == '(' || ch == ')')
            ch = ch == '(' ? '<' : '>';
    // For "2 (2 14)" the tokens are "2", "<2" and "14>", which give the rows Required 2, Or,
    // Required 2, Required 14, EndOr. Every kind inside an or-list becomes a Required row.
    std::istringstream in(text);
    std::string tok;
    bool in_or = false;
    while (in >> tok) {
        // One token can both open and close a group, as in "(5)", which yields Or, Required 5,
        // EndOr.
        bool open = tok.front() == '<', close = tok.back() == '>';
        std::string num = tok.substr(open ? 1 : 0);
        if (close)
            num.pop_back();
        if (open) {
            r.push_back({0, aut_Or, -1});
            in_or = true;
        }
        if (!num.empty())
            r.push_back({std::stoi(num), aut_Required, -1});
        if (close) {
            r.push_back({0, aut_EndOr, -1});
            in_or = false;
        }
    }
    (void)in_or;
    // Links only this signature's rows, each to the next one. Its last row keeps next -1, which
    // ends the chain that CheckArgs and find_arg walk, and chains added earlier stay untouched.
    for (size_t i = first; i + 1 < r.size(); ++i)
        r[i].next = static_cast<int>(i + 1);
    seen.emplace_back(sig, first);
    return first;
}

// Set before the table is filled. The builtins_install_* functions call builtin_install during
// filling, and its own func_tab_init call then returns at once instead of recursing.
bool filled = false;

} // namespace

// Every call after the first returns at once, which is why CallFunc, GetArg and builtin_install
// can each call it first. Names and signature rows are in place before the install functions run.
void func_tab_init()
{
    if (filled)
        return;
    filled = true;
    for (int i = 0; i < FUNC_TAB_SLOTS; ++i) {
        builtin_table[i].name = kSlots[i].name;
        builtin_table[i].first_row = add_signature(kSlots[i].signature);
    }
    arguse_table = rows().data();
    arguse_rows = static_cast<int>(rows().size());
    builtins_install_core();
    builtins_install_struct();
    builtins_install_discourse();
}

// Fills the table first, so an install that comes before any evaluation still lands. A slot
// outside 0..FUNC_TAB_SLOTS-1 is ignored without any report.
void builtin_install(int slot, BuiltinFn fn)
{
    func_tab_init();
    if (slot >= 0 && slot < FUNC_TAB_SLOTS)
        builtin_table[slot].function = fn;
}

// A linear search over the slot names. A null or unknown name gives -1, and the first matching
// slot wins.
int builtin_slot(const char* name)
{
    for (int i = 0; i < FUNC_TAB_SLOTS; ++i)
        if (name && !std::strcmp(kSlots[i].name, name))
            return i;
    return -1;
}
