// The semantic network: named semantic classes under one root, "ANYTHING", each with several
// parents and children. The dictionary holds it as one memory image (record type "0Z", key
// "SemSpace"), loaded on first use and kept for the run; the engine never changes it.
//
// Image (all numbers u32 little-endian; references are offsets from the start, 0 = none):
// | offset | size | meaning                                                        |
// |--------|------|----------------------------------------------------------------|
// | 0      | 4    | 0                                                              |
// | 4      | 4    | fill: bytes in use, header included                            |
// | 8      | 4    | first node in name order                                       |
// | 12     | 4    | first free link cell (never used by the engine)                |
// | 16..   |      | nodes, link cells and names anywhere below 32,754              |
// Node (20 bytes): parents (first link), children (first link), name, prev, next (name order).
// Link cell (8 bytes): node, next cell of the same list.
// Name: bytes ended by NUL, padded to a multiple of 4. Names ascend byte-wise without repeats.
//
// The block keeps its offsets (nothing is rebased into pointers); every offset is checked
// against the block when it is followed, and walks are bounded, so a malformed or cyclic image
// gives "not found" / "not a kind of" instead of a crash or a hang.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Dictionary;

constexpr uint32_t SEMSPACE_BLOCK = 32754;
constexpr uint32_t SEMSPACE_HEADER = 16;
constexpr uint32_t SEMNODE_SIZE = 20;
constexpr uint32_t SEMLINK_SIZE = 8;

// A node: its offset in the block; 0 is none.
using semnode = uint32_t;

// The node named `name`, or 0. Loads the network from dict first when it is not loaded.
semnode semnode_find(Dictionary& dict, const char* name);
// 1 when a is b or one of its descendants; 0 otherwise or when either is 0.
int semnode_isa(semnode a, semnode b);
// The name of a node ("" for 0 or an unreadable name).
std::string semnode_name(semnode n);
// Reads dict's "0Z"/"SemSpace" record into a fresh block; without a usable record the network is
// the root alone.
void semspace_load(Dictionary& dict);
// Makes the block from image bytes (the record's data); null or a length outside 1..32,754 gives
// the root alone.
void semspace_load_image(const uint8_t* data, size_t len);
// Frees the block (end of run); the next lookup loads again.
void semspace_free();
// True when a block is loaded.
bool semspace_loaded();

// Writer: a network from text, items separated by ';' or new lines, each
//   NAME [< PARENT PARENT ...]
// A class without parents hangs under ANYTHING; parents that are not declared are made under
// ANYTHING. False with a message for a cycle, a repeated declaration or an image that would not
// fit the block.
bool semnet_image_encode(std::string_view text, std::vector<uint8_t>& out, std::string& err);
