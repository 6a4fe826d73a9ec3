// Parser tables held in the dictionary: binary tables (records of kind 'R' of the parsed
// language) and DAG tables (stored DAGs, kind 'X'), each in a "-TOP" and a "-POP" variant; bit
// 0x80 of the option word selects every "-POP" variant at once.
//
// RULES-DOWN (marker 0xFE):
// | offset | width | field                                                              |
// |--------|-------|--------------------------------------------------------------------|
// | 0      | 1     | marker                                                             |
// | 4      | u16   | row width W (rule columns)                                         |
// | 6, 8   | u16   | keys K0 of the right side, K1 of the left side                     |
// | 12     | u16   | offset of W u32 rule ids, one per column                           |
// | 14, 16 | u16   | offsets of the K0 and K1 u32 category keys, ascending              |
// | 18, 20 | u16   | offsets of the K0 and K1 rows of W level bytes                     |
// | 22     | u16   | offset of the column DAG (stored DAG: category -> string of column |
// |        |       | numbers, each a signed byte)                                       |
// | 24     | 4     | reserved                                                           |
// PRESSURE (0xFB): u16 P at 4, u16 offset of P ascending u32 keys at 8, u16 at 10 not read,
//   4 reserved at 12.
// ROLE-CATEYES (0xFD) and FOLLOW-TABLE (0xFC): u16 columns C at 4, u16 rows R at 6, u16 offsets of
//   the C column keys at 8, the R row keys at 10 and the R x C byte matrix at 12, 4 reserved at 16.
// Bytes 1-3 and the ones not listed are not read.
//
// A table is absent when its record is missing, its marker is wrong, a block does not lie inside
// the record, or a key block is not ascending: look-ups then answer as for a missing table. A
// column number outside 0..W-1 is skipped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/dag/dagstore.h"
#include "engine/store/dict.h"

constexpr uint8_t TABLE_RULES_DOWN = 0xFE;
constexpr uint8_t TABLE_PRESSURE = 0xFB;
constexpr uint8_t TABLE_ROLE_CATEYES = 0xFD;
constexpr uint8_t TABLE_FOLLOW = 0xFC;
constexpr uint16_t KEY_NOT_FOUND = 65535;

// A block of ascending u32 keys inside a record.
struct ChartState;

struct KeyBlock {
    const uint8_t* at = nullptr;
    uint16_t count = 0;
    uint32_t key(uint16_t i) const;
    uint16_t find(uint32_t key) const; // index or KEY_NOT_FOUND
};

struct RulesDownView {
    uint16_t width = 0;
    const uint8_t* rule_ids = nullptr;
    KeyBlock keys[2]; // [0] right side, [1] left side
    const uint8_t* levels[2] = {};
    uint16_t column_dag_offset = 0; // 0: none
    uint32_t rule(int column) const;
    uint8_t level(int column, uint32_t key, int side) const;
};
struct PressureView {
    KeyBlock keys;
};
struct MatrixView {
    KeyBlock columns, rows;
    const uint8_t* matrix = nullptr;
    // 1 allowed, 0 not, -1 a key that is not in its block.
    int cell(uint32_t row, uint32_t column) const;
};

// Views over record data; false (and the view untouched) for a table that counts as absent.
bool rules_down_parse(const uint8_t* data, size_t len, RulesDownView& v);
bool pressure_parse(const uint8_t* data, size_t len, PressureView& v);
bool matrix_parse(const uint8_t* data, size_t len, uint8_t marker, MatrixView& v);

// ---- per-sentence views ----------------------------------------------------------------------

// The dictionary key of a table for the current option word ("RULES-DOWN-TOP" / "-POP", ...).
enum class ParserTable {
    RulesDown,
    Pressure,
    RoleCateyes,
    Follow,
    TopDownRules,
    ControlLabels,
    FunctionWords
};
const char* parser_table_key(ParserTable t, bool pop);

// A cache: each table is read from the chart's dictionary on its first use in a sentence and kept
// for every chart until the arena is emptied.
const RulesDownView* rules_down_table(const ChartState& cs);
const PressureView* pressure_table(const ChartState& cs);
const MatrixView* role_cateyes_table(const ChartState& cs);
const MatrixView* follow_table(const ChartState& cs);
// The column string of a category: signed column numbers.
std::vector<int> rules_down_columns(const ChartState& cs, symbol_id category, int side);
uint8_t rules_down_level(const ChartState& cs, int column, symbol_id key, int side);
uint32_t rules_down_rule(const ChartState& cs, int column);
uint16_t pressure_index(const ChartState& cs, symbol_id category);
uint16_t pressure_count(const ChartState& cs);
int role_allowed(const ChartState& cs, symbol_id category, symbol_id role);
int follow_allowed(const ChartState& cs, symbol_id left, symbol_id right);
int follow_check(const ChartState& cs, uint16_t edge);

// ---- DAG tables, control lists and case alphabets (loaded by Chartinit) ----------------------

// Part of the chart's state (ChartState::control_lists), read from the dictionary's control labels
// as each sentence's tables are loaded.
struct ControlLists {
    std::vector<symbol_id> result_labels, result_categories, erongi, fcat, fform, nimnal, gerbal;
    std::string upper, lower; // the case alphabets; both empty unless usable
};
void parser_tables_load(ChartState& cs);
// Forgets the views of the sentence (the arena and record caches are dropped with them).
void parser_tables_reset(ChartState& cs);
// Sets the alphabets directly (tests, tools); unequal lengths give no mapping.
void case_alphabets_set(ChartState& cs, const std::string& upper, const std::string& lower);

// The case maps, over the case alphabets of a chart's control lists.
int map_lower(const ControlLists& alphabets, const char* text, std::string& out);
int char_lower(const ControlLists& alphabets, int c);
int char_upper(const ControlLists& alphabets, int c);
int is_upper_word(const ControlLists& alphabets, const char* text);
int has_upper(const ControlLists& alphabets, const char* text);

// The word record of a form text through the per-sentence cache (a capitalised form that is not
// in the dictionary is looked up again lower-cased); null when neither is there.
DICTREC* word_form_record_text(const ChartState& cs, const char* text);
DICTREC* word_form_record(const ChartState& cs, uint16_t form);
void word_form_cache_clear();
size_t word_form_cache_size();

// Reads the atoms of an atom or atom-set value into ids.
void value_atoms(const VALNODE* v, std::vector<symbol_id>& out);
// The value a DAG sees at a path of labels from its top, or null.
VALNODE* dag_path_value(DagStoreState& ds, DHNODE* dag, std::initializer_list<symbol_id> path);
VALNODE* dag_path_value_v(DagStoreState& ds, DHNODE* dag, const symbol_id* path, int n);
