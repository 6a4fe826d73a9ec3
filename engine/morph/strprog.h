// String programs: the compiled morphological rules that change a word's written form.
//
// Program layout (little-endian), the data of a string-program record:
//
//   offset  size      meaning
//   0       1         block tag: nonzero; 0 ends the program
//   1       2         block size: bytes from the end of this field to the next block
//   3       4         level: morphological level of the block (low 16 bits compared)
//   7       size-4    alternatives
//
//   alternative: byte 1, u16 size (bytes from the end of this field to the next alternative),
//   operations (opcode byte, operands), opcode 0. Any first byte other than 1 ends the block.
//
//   text operand:   kind byte; kind 3 or 14: u16 length L (< 50) and L bytes (a literal,
//                   pattern, template, mask or class-letter sequence); any other kind: u32 class
//                   label (a symbol id under the language's 'S' type)
//   number operand: u32          record operand: u32 record id
//
// Opcodes: 1 cut a suffix pattern, 2 append a template, 3 double the last letter, 4 undouble,
// 5 new form from a record's DAG, 6 cut a prefix pattern, 7 prepend, 8 prefix test, 9 suffix
// test, 10/11/12 length >, <, = n, 13 two-class ending test, 14 strip class letters from the
// end (saved), 15 append the saved piece, 16/17 end mask removal/insertion, 18 strip class
// letters from the start, 19 prepend the saved piece, 20/21 start mask removal/insertion.
//
// Every offset, size and operand is checked against the record: a damaged program fails the
// alternative or the call, never reads outside the record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/dag/dagstore.h"
#include "engine/store/dict.h"

namespace strprog
{

constexpr size_t kMaxWord = 160;   // W without its terminator
constexpr size_t kMaxSaved = 98;   // a longer cut leaves the saved piece empty
constexpr size_t kMaxOperand = 49; // literal operand bytes
constexpr int kClassSlots = 16;

enum Opcode : uint8_t {
    OP_END = 0,
    OP_CUT_SUFFIX = 1,
    OP_APPEND = 2,
    OP_DOUBLE = 3,
    OP_UNDOUBLE = 4,
    OP_FORM = 5,
    OP_CUT_PREFIX = 6,
    OP_PREPEND = 7,
    OP_TEST_PREFIX = 8,
    OP_TEST_SUFFIX = 9,
    OP_LONGER = 10,
    OP_SHORTER = 11,
    OP_LENGTH = 12,
    OP_CLASS_PAIR = 13,
    OP_STRIP_END = 14,
    OP_RESTORE_END = 15,
    OP_UNMASK_END = 16,
    OP_MASK_END = 17,
    OP_STRIP_START = 18,
    OP_RESTORE_START = 19,
    OP_UNMASK_START = 20,
    OP_MASK_START = 21,
};

constexpr uint8_t KIND_LITERAL = 3;
constexpr uint8_t KIND_LETTERS = 14;
constexpr uint8_t KIND_CLASS = 1;

// A class's members: a set of characters, or a list of alternative strings.
struct ClassValue {
    bool list = false;
    std::string set;                  // when !list
    std::vector<std::string> strings; // when list
};

// What a run needs from the chart and the dictionary.
class Host
{
  public:
    virtual ~Host() = default;
    // The letter of the current word record type (source in analysis, target in generation).
    virtual char language_letter() = 0;
    // The current morphological level, set by the rule list that fired.
    virtual int level() = 0;
    // The text of form i, or null for no such form.
    virtual const char* form_text(int form) = 0;
    // Adds a form without a DAG; its index, or -1.
    virtual int form_add(const std::string& text, uint32_t rid) = 0;
    // Record `rid` expanded (sense 1) with `key` as its key, or null.
    virtual DHNODE* expand_record(uint32_t rid, const std::string& key) = 0;
    // A new form from form i with `dag` (MPRE/MPOST carried over), text and rid; -1 when the
    // DAGs do not unify.
    virtual int form_from_dag(DHNODE* dag, int form, const std::string& text, uint32_t rid) = 0;
    // The symbol of a class name under the language's 'S' type; 0 when absent.
    virtual symbol_id class_symbol(const std::string& name) = 0;
    // The value of a class symbol in the language's "PHONEYMES" record; false when absent or
    // neither a string nor a list of strings.
    virtual bool phoneme_value(symbol_id symbol, ClassValue& out) = 0;
    // Lower-casing of one byte in the language's case alphabet.
    virtual int char_lower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
};

// Runs the block of the host's level on form i; the indices of the forms made, empty when none.
std::vector<int> string_program_run(Host& host, const uint8_t* program, size_t size, int form);

// The named-class table: cleared at the start of the run, freed at its end.
void mstr_table_clear();
void mstr_table_free();
// The code 1..16 of a named class, loading it on first use; 0 when it cannot be loaded.
int class_code(Host& host, const std::string& name);

// Pattern matching against the end (suffix) or start (prefix) of w. `matched` receives the bytes
// of w consumed; captured texts are appended to `captures`, joined by 0x01. True on a match.
bool suffix_match(Host& host, const std::string& w, const std::string& pattern, size_t& matched,
                  std::string& captures);
bool prefix_match(Host& host, const std::string& w, const std::string& pattern, size_t& matched,
                  std::string& captures);
// Appends a template to w, "$n" standing for the n-th capture (1-based).
void template_append(std::string& w, const std::string& tmpl, const std::string& captures);

// A trace of one run for tools: each operation with W after it.
struct TraceStep {
    int alternative;
    uint8_t opcode;
    bool ok;
    std::string word;
};
void set_trace(std::vector<TraceStep>* trace);

// A host over a dictionary (dict(): the stage's own) for everything but forms: class symbols and
// "PHONEYMES" from the language's 'S' and 'X' records, expansion through the record id.
class DictionaryHost : public Host
{
  public:
    virtual Dictionary& dict() = 0;
    // The store the expanded entries live in.
    virtual DagStoreState& store() = 0;
    bool phoneme_value(symbol_id symbol, ClassValue& out) override;
    symbol_id class_symbol(const std::string& name) override;
    DHNODE* expand_record(uint32_t rid, const std::string& key) override;
    // Drops the "PHONEYMES" DAG (it lives in the sentence arena).
    void sentence_reset()
    {
        phonemes_ = nullptr;
        phonemesRead_ = false;
    }

  private:
    DHNODE* phonemes_ = nullptr;
    bool phonemesRead_ = false;
    char phonemesLetter_ = 0;
};

} // namespace strprog
