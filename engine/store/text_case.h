// Case operations on whole 8-bit texts, in place, by the "C" locale's classes (so a dictionary
// name or label folds the same whatever locale the process runs under).
#pragma once

char* text_lower(char* text);
char* text_upper(char* text);
