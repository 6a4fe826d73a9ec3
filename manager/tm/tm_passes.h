// The translation-memory passes around an engine run. Before the run each sentence is searched
// in the pair's default memory; the pieces the memory holds become placeholders in the text, their
// stored translations go to an index file beside the output, and a marker line before the sentence
// ties it to its records. After the run the engine's translation of each marked sentence is merged
// with the stored translations by the sentence's match marker.
//
// Marker lines the pre-pass writes (UTF-16 in the engine charset):
//   "$$!>tminterimfile=<index path><!$$."   first line
//   "$$!>tm<offset> m:<marker><!$$."        before each sentence with matches
// Index records: "tm" NNN "-" LLLLL <L units>, ended by "tm000-00000"; UTF-16LE, no mark.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/run/run.h"
#include "manager/tm/tmapi.h"

namespace vyr
{

class CVyrApp;

extern const std::u16string_view kTMPlaceholder; // u"xqetmnoqx"
constexpr size_t kTMMaxEntries = TM_SEGMENTS_MAX;
constexpr size_t kTMMaxRecordUnits = TM_TEXT_UNITS_MAX; // what the record's length field can say

struct TMSentence {
    std::u16string text;   // the sentence with placeholders, ending in CR LF
    std::u16string index;  // its index records (without the terminator)
    std::u16string marker; // match numbers and periods, e.g. ".0."
};

// One searched sentence. `plainRun`: a memory-only run, whose plain runs get no placeholder.
TMSentence BuildTMSentence(const TMSegment* segments, int count, bool plainRun);

// The index file's path for a pre-pass output: its extension replaced by ".tmndx".
std::string TMIndexPath(const std::string& output);

// The records of one sentence from index file bytes, starting at a byte offset; entry n is the
// text of record n.
using TMEntries = std::vector<std::optional<std::u16string>>;
TMEntries ReadTMRecords(std::string_view indexBytes, uint64_t offset);

// Merges the engine's translation `r` of a marked sentence with its stored translations.
std::u16string MergeByMarker(std::u16string_view r, std::u16string_view marker, const TMEntries& entries,
                             bool wrap);

// Drops every placeholder (with the one unit after it) from a line of the final text.
void RemoveTMPlaceholders(std::u16string& line);

// The post-pass over a whole engine output. `openIndex` answers the bytes of the index file an
// interim-file line names (none: no index). Returns false when the callback stopped the copy;
// `out` then holds what was copied so far.
bool MergeTMOutput(std::u16string_view engineOutput, bool wrap,
                   const std::function<std::optional<std::string>(const std::u16string& path)>& openIndex,
                   const ProgressFn& callback, std::u16string& out);

// 1 when `output` was written completely; 0 when memory is off, the pair has no memory, a file
// fails or the callback cancelled (the run then goes on with its input); kRunMemoryUnreadable
// when the pair's memory cannot be read (the run stops).
int TMPrePass(CVyrApp& app, int systemIndex, const std::string& input, const std::string& output,
              bool plainRun, const ProgressFn& callback);
// 1 when a final file was made (`path` then names it); 0 when a file could not be opened.
int TMPostPass(CVyrApp& app, int systemIndex, std::string& path, bool wrap, const ProgressFn& callback);

// Puts the two passes into the run chain.
void InstallTMPasses();

} // namespace vyr
