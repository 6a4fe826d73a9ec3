// The journal of one writer's step over a level's entry files, which must go in with the
// dictionary's records or not at all.
//
// The journal ("pending" in the level's folder, put in place whole by a rename) lists what the step
// does to the entry files once the dictionary has kept its records; those records include an empty
// one keyed "dmu-commit-<token>", so whoever finds the journal (the next writer, or a reader
// meanwhile) learns from the dictionary whether the step passed its point of no return: then the
// journal is carried out, otherwise its new files are dropped. A token "-" has no dictionary part:
// the journal in place is the step. A journal stays until every step of it is done (or its source
// is gone); one that fails waits for the next writer.
//
//   token <16 hex digits or ->
//   type <the marker record's type letters or ->
//   rename <new file> <its place>
//   remove <file>
//   end
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dmtool
{

struct Journal {
    std::string token = "-";
    std::string type;                                         // the marker record's type letters
    std::vector<std::pair<std::string, std::string>> renames; // names in the folder: new file, its place
    std::vector<std::string> removals;
    bool whole = false; // read to its end line
};

// A level's entry files have one writer at a time: whoever writes a step, settles a journal or
// sweeps stray files holds the lock on the level's folder (on the folder itself, as long as the
// object lives). Taken without waiting.
class LevelLock
{
  public:
    explicit LevelLock(const std::string& folder);
    ~LevelLock();
    LevelLock(const LevelLock&) = delete;
    LevelLock& operator=(const LevelLock&) = delete;
    bool held() const { return fd_ >= 0; }
    bool inUse() const { return inUse_; } // another writer holds it
    int error() const { return err_; }    // errno when it is not held

  private:
    int fd_ = -1;
    bool inUse_ = false;
    int err_ = 0;
};

std::string NewToken();

// The journal in place whole, or false with errno set.
bool WriteJournal(const std::string& folder, const Journal& j);
// False when there is no journal.
bool ReadJournal(const std::string& folder, Journal& j);
// Whether the open dictionary holds the step's record.
bool MarkerKept(const Journal& j, int level);
// The step carried out and its journal removed; false with errno set and `why` naming the file
// when a step failed: the journal then stays for the next writer.
bool CarryOut(const std::string& folder, const Journal& j, std::string& why);
// The step dropped: its journal and new files gone.
void Drop(const std::string& folder, const Journal& j);

// What a writer that died, or whose step failed, left in the level's folder is finished or dropped,
// and new files no journal names (a dead writer's, from before its journal) go. The caller holds the
// level's lock, and the dictionary's (open) when `dictOpen`. False with `why` (and errno) when it
// could not be: a step that needs the dictionary to be decided, or one that fails again, waits.
bool Settle(const std::string& folder, int level, bool dictOpen, std::string& why);

// The step's record in the open dictionary in place of the last step's (whose type and token the
// level's commit file holds), its commit file written beside; false with errno set when it could
// not be written.
bool WriteMarker(const std::string& folder, Journal& j, int level, std::string& err);
// The commit file a step writes, for a failed step to remove.
std::string CommitFileNew(const std::string& folder);

// The entry files as a reader sees them: a journal whose dictionary part was kept points at its
// new files, so the dictionary and its entries read alike before the next writer settles it.
class EntryView
{
  public:
    EntryView(const std::string& dict, const std::string& folder, int level);
    bool Read(const std::string& path, std::string& out) const;

  private:
    std::string folder_;
    std::map<std::string, std::string> moved_; // entry name -> the new file that stands for it ("" gone)
};

bool ReadWholeFile(const std::string& path, std::string& out);

} // namespace dmtool
