/*
 * Defines the transfer hook pointers; each stays null until transfer installs one.
 */
#include "engine/rules/transfer_hooks.h"

void (*transfer_structure_deleted)(LVNODE* chain) = nullptr;
void (*transfer_position_moved)(UPDNODE* from, UPDNODE* to) = nullptr;
bool (*transfer_elements_rebuild)() = nullptr;
