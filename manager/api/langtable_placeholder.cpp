// Filled by the language table.
