// Entity markup: before translation, numbers and dates become placeholder words the engine carries
// through unchanged ("xqenum%dqx", "xqedate%dqx", "xqenoun%dqx") and their texts go to an entity
// table file; afterwards the restore pass puts the texts back. Checkpoint lines in the marked text
// keep the numbers small: a placeholder counts from the last checkpoint, and a checkpoint gives
// how many entities of each kind stand before it in the whole text.
//
// Entity table file (little-endian; offsets absolute):
//   offset 0    8   "<!MTE>\n" and a zero byte
//   offset 8    56  zero
//   offset 64   4   offset of the numbers index
//   offset 68   4   offset of the dates index
//   offset 72   4   offset of the nouns index
//   offset 76   52  zero
//   offset 128  ... numbers index, numbers texts, dates index, dates texts, nouns index, nouns texts
// An index holds 8 bytes per entity: u32 offset of its text, u16 length with the zero byte, 2 zero
// bytes; the texts follow their index, each zero-terminated (UTF-8 for a wide pass, the text's own
// bytes for a narrow one). There are no counts: an index ends where its first text begins, or,
// when the kind has none, where the next kind's index begins.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "manager/text/sentencebuffer.h"

namespace kvtext
{

enum EntityKind : int { kEntityNumber = 0, kEntityDate = 1, kEntityNoun = 2 };

constexpr size_t kEntityHeaderSize = 128;

class CTEntityMarker
{
  public:
    explicit CTEntityMarker(bool wide);
    void Reset(bool wide);
    // Marks one piece (bytes of the marker's width) and returns the marked text that is complete
    // so far; with final, everything still held comes out too.
    std::string MarkSentence(const void* text, size_t bytes, bool final);
    // The entity texts of a kind in marking order, in the marker's width.
    const std::vector<std::string>& Entities(int kind) const { return entities_[kind]; }
    // The table file's bytes for the entities marked so far.
    std::string TableBytes() const;
    bool IsWide() const { return wide_; }

  private:
    template <class U> std::string Mark(const U* text, size_t units, bool final);
    template <class U> void Offer(std::basic_string<U>& assembled, std::basic_string<U>& out);
    template <class U> void Flush(std::basic_string<U>& out);
    template <class U> void Renumber(std::basic_string<U>& sentence);

    bool wide_;
    std::vector<std::string> entities_[3];
    int counters_[3] = {}; // placeholders written out since the last checkpoint
    int totals_[3] = {};   // placeholders written out in all
    CTSentenceBuffer sentences_;
    // Marked text not yet given to the sentence buffer, in the marker's width.
    std::string assembledA_;
    std::u16string assembledW_;
    int pendingKind_ = -1;
};

// The entity kind a token passes for, or -1.
int ClassifyEntityToken(const char* token);
int ClassifyEntityTokenW(const char16_t* token);

// A loaded entity table; Load refuses a file without the header line.
class EntityTable
{
  public:
    bool Load(std::string bytes);
    // The stored text of entry `index` of a kind (its own bytes, without the zero); false when the
    // kind's index has no such entry or the entry points outside the file.
    bool Lookup(int kind, long index, std::string& text) const;
    size_t Count(int kind) const;

  private:
    std::string bytes_;
    uint32_t index_[3] = {};
};

// Both false on failure, with `why` (when given) naming the file and the cause ("cannot write F: the
// disk is full"); an output that is a regular file is then removed, a device or pipe is left.
bool MarkEntitiesInFile(const char* inputPath, const char* markedPath, const char* tablePath, bool wide,
                        std::string* why = nullptr);
bool RestoreEntitiesInFile(const char* translatedPath, const char* outputPath, const char* tablePath,
                           bool wide, std::string* why = nullptr);

} // namespace kvtext
