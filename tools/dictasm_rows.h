// Source expansion for dictasm: record templates filled from the rows of a TAB-separated table,
// and the conversion of the expanded source into the dictionary's code page.
//
//   @rows FILE [cols=NAME,NAME,...] [FILTER...]
//   TEMPLATE LINE...
//   @end
//
// FILE is relative to the source's folder. Each row of FILE (blank lines and lines starting with
// '#' skipped, fields separated by TABs, "-" standing for an empty field) that passes every
// FILTER gives one copy of the template lines, in which %{NAME} is the row's field NAME (or %{3},
// the third field) and %{NAME.KEY} the value of KEY in a field of "key=value,key=value" pairs
// (';' separates pairs too; empty when the field lacks it). Filters: NAME=A|B (the field is one of them),
// NAME!=A|B, NAME~TEXT (the field contains TEXT), NAME.KEY=* (the pair list has KEY), NAME.KEY!=*. A record a
// template makes whose key is already taken by a line written out is left out: hand-written entries win over
// generated ones. Generated records of one key whose data are sense tables ("senses(NAME: ..., ...)",
// homographs from several rows) join into one table, the first sense of a name winning; other generated
// repeats are left out.
#pragma once
#include <string>
#include <vector>

struct ExpandedLine {
    std::string text;
    unsigned line = 0;      // the source line it comes from (the template line for generated ones)
    bool generated = false; // made by a template: a duplicate key drops it instead of failing
};

// Expands every @rows block of `source`; false with "line N: ..." in err.
bool dictasm_expand(const std::string& source, const std::string& base_dir, std::vector<ExpandedLine>& out,
                    std::string& err);

// UTF-8 text to code page cp, letters the page lacks fitted as its writers type them; false when
// a character has no place in it.
bool dictasm_to_codepage(unsigned cp, const std::string& text, std::string& out);
