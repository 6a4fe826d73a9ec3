// The sentence parse of the engine and its place in the engine shell.
#pragma once
#include <cstdint>

struct ChartState;
struct SegmentState;

// Seeds the chart with the words of the segmented sentence (n positions) and runs the first pass.
void seed_words(ChartState& cs, SegmentState& ss, int n);
constexpr uint16_t kNoMoreSentences = 0xFFFF;
// Reads, seeds and parses the next sentence; kNoMoreSentences at the end of the input (and for a
// second generation pass over one target structure).
uint16_t chart_parse_sentence(ChartState& cs, SegmentState& ss, uint16_t units, uint16_t tens);
// The next agenda entry with priority 0 from `cursor` on (which moves past it); 0 at the end.
int next_perfect_parse(const ChartState& cs, int& cursor);
// The agenda entry to take: the lowest priority below 256, then the higher score, then the
// earlier entry; 0 when none qualifies.
int best_parse(const ChartState& cs);

// Failure bits of a parse's priority; a parse without any of them is a good parse.
constexpr uint16_t PRIORITY_MISSING_FORM = 0x1000;  // a role the start symbol asks for has no word
constexpr uint16_t PRIORITY_UNWANTED_ROLE = 0x2000; // a result role the element does not ask for
constexpr uint16_t PRIORITY_OPEN_VALUE = 0x4000;    // a value left ANY
constexpr uint16_t PRIORITY_UNORDERED = 0x8000;     // the structure has a cycle
struct DHNODE;
struct DagElement;
// How well a parse's structure meets the grammar's result conditions; 0 is a perfect parse.
uint16_t parse_priority(const ChartState& cs, DHNODE* dag);
// The same for a structure already ordered (order_dag_elements) and not written since.
uint16_t parse_priority_ordered(const ChartState& cs, DHNODE* dag, DagElement* const* elements,
                                uint16_t count);
