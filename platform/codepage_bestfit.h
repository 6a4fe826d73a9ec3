// Best fit: a character a code page lacks, written as that page's writers type it (windows-1256
// has no Urdu ی, ۔ or Eastern digits: ي, '.', 0-9 stand for them). One table per page, shared by
// every writer of page text, so dictionaries, identifier models and user text agree on the bytes.
// The converters in codepage.h never fit on their own; callers apply this first.
#pragma once
#include <span>
#include <string>

namespace plat
{

struct BestFitRow {
    char16_t from, to;
};
// The page's rows (empty for a page without a table).
std::span<const BestFitRow> best_fit_rows(unsigned cp);
// c's stand-in in page cp, or c itself when the page has none for it; 0 for a mark the page's
// writers leave out.
char16_t best_fit(unsigned cp, char16_t c);
// Every character of text replaced by its stand-in in page cp (left-out marks removed); true when
// one was.
bool apply_best_fit(unsigned cp, std::u16string& text);
bool apply_best_fit(unsigned cp, std::u32string& text);

} // namespace plat
