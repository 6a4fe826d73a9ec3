// The stored-DAG encoding of dictionary records. All numbers are little-endian; ids are 32-bit
// symbol ids or record ids. One reader (expand.cpp) and one writer (dagtext.cpp) include this.
//
// Record data (word entries, stored DAGs):
// | bytes              | meaning                                                            |
// |--------------------|--------------------------------------------------------------------|
// | u8 1, level        | one DAG                                                            |
// | u8 2, sense*, u8 0 | a sense table; sense = u8 marker (!= 0), u32 key, u16 L, L bytes:  |
// |                    | a level                                                            |
//
// Symbol record data (kind 'S'): items up to a 0 byte, each u8 marker (!= 0), u8 code, payload:
// | code | payload                                                                          |
// |------|----------------------------------------------------------------------------------|
// | 1    | 4 bytes (skipped)                                                                |
// | 2    | u8 b; b == 2: runs of [4 bytes][u8] up to a run whose byte is 0; else 4 bytes    |
// | 3    | 6 bytes (skipped)                                                                |
// | 4    | a sense: u16 L, L bytes: a level (senses are numbered from 1)                    |
//
// Level: items up to a 0 byte: u8 1, u32 label, value | u8 2, u32 record id (include: inherit
// that record's top level). A level with neither is malformed.
//
// Value: u8 code, payload:
// | code      | payload          | result                                                   |
// |-----------|------------------|----------------------------------------------------------|
// | 1         | u32 tag, value   | the value, shared, reachable by the tag                  |
// | 12        | u32 tag          | the label shares the ring of the tag's place             |
// | 2, 4, 13  | u32 id           | atom                                                     |
// | 3, 14     | u16 L, L bytes   | string                                                   |
// | 5, 6, 7   | set              | intersection set, union set, array                       |
// | 8         | list             | list                                                     |
// | 9         | level            | nested level                                             |
// | 10        | u16 L, L bytes   | stored expression                                        |
// | 11        | u32 record id    | reference: that record's top-level chain, shared         |
//
// Set: items up to a 0 byte: u8 lead (!= 0; 1 = negated atom), u8 kind 1 | 2, [kind 2: u8 atom
// code 2, 4 or 13], u32 id. A set needs at least one item.
// List: items up to a 0 byte: u8 1, u32 id (atom element) | u8 2, value (codes 1 and 12 tag the
// element) | u8 3, u16 L, L bytes (expression element).
#pragma once
#include <cstdint>

namespace dagcode
{

constexpr uint8_t REC_ONE_DAG = 1;
constexpr uint8_t REC_SENSES = 2;

constexpr uint8_t SYM_SKIP4 = 1;
constexpr uint8_t SYM_RUNS = 2;
constexpr uint8_t SYM_SKIP6 = 3;
constexpr uint8_t SYM_SENSE = 4;

constexpr uint8_t LEVEL_LABEL = 1;
constexpr uint8_t LEVEL_INCLUDE = 2;

constexpr uint8_t V_TAG_DEF = 1;
constexpr uint8_t V_ATOM = 2;
constexpr uint8_t V_STRING = 3;
constexpr uint8_t V_ATOM4 = 4;
constexpr uint8_t V_ISECT = 5;
constexpr uint8_t V_UNION = 6;
constexpr uint8_t V_ARRAY = 7;
constexpr uint8_t V_LIST = 8;
constexpr uint8_t V_LEVEL = 9;
constexpr uint8_t V_EXPR = 10;
constexpr uint8_t V_REF = 11;
constexpr uint8_t V_TAG_REF = 12;
constexpr uint8_t V_ATOM13 = 13;
constexpr uint8_t V_STRING14 = 14;

constexpr uint8_t SET_LEAD_NEGATED = 1;
constexpr uint8_t SET_KIND_PLAIN = 1;
constexpr uint8_t SET_KIND_CODED = 2;

constexpr uint8_t LIST_ATOM = 1;
constexpr uint8_t LIST_VALUE = 2;
constexpr uint8_t LIST_EXPR = 3;

// Tag table limits of one expansion.
constexpr int MAX_TAGS = 125;
constexpr int MAX_ELEMENT_TAGS = 25;

// A stored expression begins with this byte (after its u16 length).
constexpr uint8_t EXPR_LEAD = 5;

} // namespace dagcode
