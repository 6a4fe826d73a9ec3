// Parse selection and the full-screen choice menus of the interactive console.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ChartState;

// 1 when the last choose_parse returned the fragment parse (read by a rule built-in).
uint16_t fragment_result();
// The fragment parse that stands in for a sentence without a complete parse (outside mode P): the
// engine's own fragment_parse wiring (tests put another there).
int engine_fragment_parse();

// The complete edge that is the sentence's parse; 0 for none (or when the user left the menu).
int16_t choose_parse(const ChartState& cs);
// The best agenda entry first; with the structure-menu option, every other entry of its priority.
std::vector<uint16_t> collect_best_parses(const ChartState& cs);
// A complete edge, 0 (no choice: take the first still set) or -2 (the user left the menu).
// Entries of candidates outside the chosen group are set to 0.
int16_t choose_structure(const ChartState& cs, std::vector<uint16_t>& candidates);

// The menu: the chosen item (0-based) or -2. `word` null: the structure menu (attribute
// sequences take no room); otherwise the uses of a word.
int16_t select_menu(const char* word, const std::vector<std::string>& items);
// The uses of a source word for word choice: the chosen use, -1 when the user left the menu,
// -2 when no one can be asked.
int choose_use_menu(const std::string& word, const std::vector<std::string>& uses);
// Whether a menu can ask anyone: a terminal, or the debug terminal's scripted keys.
bool menus_interactive();
// Tests: menus ask whatever standard input is; the wiring's menu_prompt observer sees the screen
// before each reply is read.
void menus_force_interactive(bool on);

// The text of a structure line: the words, the daughters bracketed in their display classes.
struct DaughterSpan {
    int first, last, display_class;
};
std::string structure_text(const std::vector<DaughterSpan>& daughters);
// The words first..last as one daughter of class 2, within the sentence (mode G).
std::string span_text(int first, int last);
// The display class of a category: 2 NIMNAL, 3 GERBAL, else 1.
int category_class(const ChartState& cs, uint32_t category);
extern const char* const display_attributes[4];

// The word-use guide of run mode G: for each phrase of the parse tree under an edge (0: the
// fragment parse) whose DAG explains a use, the explanation in the menu.
void guide_word_uses(const ChartState& cs, int edge);
