// What every engine test's process lends the engine as a run does: the wiring's context.
#pragma once

struct TransferState;

// The transfer structure of the tests' context (reading the process's dictionary).
TransferState& test_transfer();
