// Urdu as people write it, brought into the spelling the Urdu-English pair's dictionary holds before
// the engine reads it. Writers spell one word several ways: a letter the engine's code page lacks
// (ۓ for ئے, a hamza typed as a mark of its own), the Arabic letters an Arabic keyboard gives for
// Urdu ones (ك ى ه), a word with or without its hamza (چاہیئے, چاہئے for چاہیے; لئے for لیے), ھ
// where the standard writes ہ (ھے, تمھارا), a tatweel or a join control inside a word. Only the
// variants that are the same word are rewritten; a word whose variant is another word (پئے, the
// subjunctive beside پیے, the perfect) stays as written. A line without a letter only Urdu writes
// (Arabic or Persian quoted in Urdu text) keeps its own spelling.
#pragma once
#include <string>

namespace kvtext
{

// Rewrites the Urdu words of UTF-8 text in place, line by line; bytes that are no UTF-8 pass as
// they are.
void StandardUrduSpelling(std::string& utf8);
// The same for a word of the Urdu dictionary (one the user imports), whatever letters it holds: the
// road hands the engine an Urdu line in this spelling.
void StandardUrduWordSpelling(std::string& utf8);

} // namespace kvtext
