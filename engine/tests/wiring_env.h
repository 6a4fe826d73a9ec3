// What every engine test's process lends the engine as a run does: the wiring's context.
#pragma once

struct TransferState;
struct ChartState;
struct RulesState;

// The structures of the tests' context, linked as a run links its own; the chart and transfer read
// the process's dictionary.
TransferState& test_transfer();
ChartState& test_chart();
RulesState& test_rules();
