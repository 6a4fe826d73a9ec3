// The debug browser: keyboard-driven outlines of a parse tree and of a feature DAG on the console,
// with boxes of raw fields, and their listing appended to "dag.prn".
#pragma once
#include <cstdint>
#include <string>

struct ChartState;
struct DHNODE;
struct DagStoreState;

// Browses the tree under a complete edge in a screen rectangle; a negative level writes the
// listing instead.
void dbg_view_tree(const ChartState& cs, int edge, int top, int left, int bottom, int right, int level);
void dbg_view_dag(DagStoreState& ds, DHNODE* dag, int top, int left, int bottom, int right, int level);

// The listing text of an outline as it is appended to the listing file, without the time line
// (tests, and the listing itself).
std::string dbg_tree_listing(const ChartState& cs, int edge, int left);
std::string dbg_dag_listing(DagStoreState& ds, DHNODE* dag, int left);

// Tests watch the screen before each key is read through the wiring's browser_key observer.
