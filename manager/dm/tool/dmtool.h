// The dictionary-maintenance tool: extract, compile and delete keys of a dictionary's levels.
//
// Every record compiled is kept in the dictionary's entry folder as its entry text
// ("<dict>.dmu/<level>/<type>_<key in hex>.ent", so a key never shapes a path), which extract
// prints back. A record whose key does not start with "dmu-" is also written into the dictionary
// at that level when the pair has an engine template for it: the senses of the record
// "dmu-default-engine" (same type, core level), each with markers and a feature
// ENGINE "notation:payload". For every sense of the record the first template sense whose markers
// it all carries is used (one without markers matches any; a word record's sense also carries
// "AN" when its first translation in the same compilation starts with a vowel sound); in its
// payload {KEY}, {FORM} (the sense's FS FORM) and {WORD} (the form of its first WORT item) are
// replaced, and {QKEY}, {QFORM}, {QWORD} by the same in double quotes; the senses' tables are
// joined into one.
// A key a later level has keeps that level's senses: a transfer record replaces only the senses
// it brings. A template sense with WHEN "new" (word records) leaves a known word's senses as they
// are and only adds those it lacks; such a word record is written only beside its transfer record
// (the engine reads a transfer at the level of the word record), so the pair's own entry of a
// known word is not shadowed otherwise.
#pragma once
#include <string>
#include <vector>

namespace dmtool
{

// The entry folder of a level: -1 "core", -2 "tech", -3 "user"; "" for any other level.
std::string LevelFolder(const std::string& dict, int level);
std::string EntryPath(const std::string& dict, int level, char lang, char type, const std::string& key);

// 0 when at least one record was written to `outputPath` (for each key: the transfer record of
// letters "ye", then the word record "yW"; or the one record "eW" of letters "eW").
int Extract(const std::string& dict, int level, const std::string& letters,
            const std::vector<std::string>& keys, const std::string& outputPath);
// Reads entry text from `inputPath` into the level; the log goes to inputPath + ".out" and ends
// with "successful completion" when every record was written. 0 on success; kCompileInUse when
// another program was writing the dictionary. Records go in whole or not at all, the dictionary's
// and their entry files together; what a writer that died left is finished or dropped first.
// A failure leaves errno at the system error behind it, 0 when there was none (as DeleteKeys does).
constexpr int kCompileInUse = 10; // the manager's kDmToolInUse (also from DeleteKeys)
// A stop signal the caller blocked was waiting before the point of no return: nothing was written.
constexpr int kCompileInterrupted = 11; // kDmToolInterrupted
// The disk holding the dictionary is full (or the user's quota is): nothing was written.
constexpr int kCompileNoRoom = 12; // kDmToolNoRoom
// The dictionary kept the records (past the point of no return) but a step over the entry files
// failed (the log or `why` says why): the level's journal stays, so readers see the records and the
// next writer finishes the step.
constexpr int kCompileUnfinished = 13; // kDmToolUnfinished
int Compile(const std::string& dict, const std::string& inputPath, int level);
// Deletes the records of typed keys ("yW_kitab", "ye_kitab") at the level, both forms.
// status[0] becomes 0 when every key was found and deleted; `missing`, when given, gets the keys
// that were not. 5 (kCompileInUse when another program writes it) when the dictionary could not
// be written: nothing was deleted; kCompileUnfinished as for Compile; `why` says why.
int DeleteKeys(const std::string& dict, int level, const std::vector<std::string>& typedKeys,
               unsigned char* status, std::vector<std::string>* missing = nullptr,
               std::string* why = nullptr);

} // namespace dmtool
