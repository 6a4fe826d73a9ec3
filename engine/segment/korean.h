// Korean text between whole syllables and their letter parts, in KS X 1001 (EUC-KR) bytes.
// A letter is the two bytes 0xA4 and 0xA1..0xD3 (0xD4 is the filler of an empty final); bytes
// below 0x80 pass through. Process-wide; korean_init before use, korean_release at the end.
#pragma once
#include <cstdint>

uint16_t korean_init();
void korean_release();
// Every syllable of text spelled as initial, vowel parts and final (filler when none). Takes
// ownership of text (malloc'd; freed); returns a new malloc'd text, or null when a double-byte
// character is not a Hangul syllable.
char* kstr2pts(char* text);
// Letters back into syllables, in place; letters that form no KS X 1001 syllable become "@@".
// Returns text, or null (text unchanged) when the letters match no part.
char* kpts2sbl(char* text);
// Tests: the syllable count of the table and the code point of syllable i.
int korean_syllable_count();
uint16_t korean_syllable_code(int i); // KS X 1001 code (lead << 8 | trail)
