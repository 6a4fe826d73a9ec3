/*
 * Holds the transfer hook, null until transfer installs it.
 */
#include "engine/grammar/rules/transfer_hooks.h"

void (*transfer_structure_deleted)(LVNODE* chain) = nullptr;
