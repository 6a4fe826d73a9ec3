// The dictionary assembler: builds a complete dictionary (stat file, master file, seven members)
// from a small text source, through the engine's own create and write routines.
//
// Source: one record per line; blank lines and lines starting with '#' are skipped.
//   TYPE LEVEL KEY [NOTATION:PAYLOAD]
// TYPE is the two-letter record type (language letter, kind letter: eW, 0S, eX); LEVEL is core,
// tech, user, -1, -2, -3 or a member number 1..7; KEY is a word or a double-quoted text with
// escapes; the data is "text:..." (the rest of the line, escapes allowed), "hex:..." (hex digits,
// blanks ignored), another registered notation, or nothing (an empty record).
#pragma once
#include <string>
#include <vector>

struct DictasmResult {
    bool ok = false;
    std::string error;    // "line N: ..." when !ok
    unsigned records = 0; // the source's records
    unsigned added = 0;   // the empty records notations add for names they refer to
};

// Writes the dictionary `name` into folder `dir` (created when missing): the stat file, the master
// file `name.<first three letters of name>` and the members. Existing files are not overwritten.
DictasmResult dictasm_build(const std::string& source, const std::string& dir, const std::string& name);

struct DictasmOptions {
    std::string base_dir = "."; // where @rows finds its tables
    unsigned codepage = 0;      // nonzero: the UTF-8 source is written in this code page
};
DictasmResult dictasm_build(const std::string& source, const std::string& dir, const std::string& name,
                            const DictasmOptions& opt);
// The path to give the engine (and dinit) for that dictionary: dir + "/" + name.
std::string dictasm_dict_path(const std::string& dir, const std::string& name);
// Every file dictasm_build writes for the dictionary `name` in `dir`: its stat file, its master and
// the member files.
std::vector<std::string> dictasm_output_files(const std::string& dir, const std::string& name);

// The other way: every record of dictionary `dict` (the path given to the engine) as source
// lines that dictasm reads back into the same records. False with a message in `err`.
bool dictasm_dump(const std::string& dict, std::string& out, std::string& err);
