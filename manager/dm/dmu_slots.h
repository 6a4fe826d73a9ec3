// The dictionary-maintenance tool library (extract, compile, delkeys) and the eight slots that
// keep, per translation system in use, its client, part-of-speech markers and template senses.
// Slots are found, set up and released under the dictionary-maintenance lock.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "base/util/lock.h"
#include "manager/dm/dmu_client.h"

namespace vyr
{
class CVyrApp;
}

namespace vyr::dm
{

constexpr int kSlotCount = 8;
constexpr int kLevelDefaults = -1; // where the dictionary's "dmu-default-*" entries live
constexpr int kLevelUser = -3;
extern const char* const kPosNames[4]; // "N", "V", "ADJ", "ADV"

// The tool library's functions (C calling convention; narrow texts in the dictionary's encoding).
using DmExtractFn = int (*)(const char* dict, int level, const char* letters, const char** keys, int count,
                            const char* outputPath);
// compile's and delkeys' result when another program was writing the dictionary (nothing changed).
constexpr int kDmToolInUse = 10;
// compile's and delkeys' result when a stop signal the caller blocks was waiting before the point
// of no return, and when the disk holding the dictionary is full: nothing changed either way.
constexpr int kDmToolInterrupted = 11;
constexpr int kDmToolNoRoom = 12;
// compile's and delkeys' result when the dictionary kept the records but the entry files could not
// follow: the level's journal waits for the next writer, which finishes the step.
constexpr int kDmToolUnfinished = 13;
using DmCompileFn = int (*)(const char* dict, const char* inputPath, int level);
using DmDelkeysFn = int (*)(const char* dict, int level, const char** keys, int count, unsigned char* status);

struct DmToolFunctions {
    DmExtractFn extract = nullptr;
    DmCompileFn compile = nullptr;
    DmDelkeysFn delkeys = nullptr;
};

struct DmuSlot {
    int system = -1;
    uint32_t serial = 0; // the system entry's serial: an index reused by another entry is another system
    int useCount = 0;
    std::unique_ptr<DmuClient> client;
    std::string sourceMarker[4], transferMarker[4], targetMarker[4];
    DmuNode* sourceSense[4] = {};
    DmuNode* transferSense[4] = {};
    DmuNode* targetSense[4] = {};
};

// The process's one dictionary-maintenance lock: slots and the tool's requests go one at a time.
CTLock& DictionaryMaintenanceLock();

// Loads the tool library on first use (install folder's tools, then beside this library; a failure
// is never retried) and takes the system's slot. Null when the library or a function is missing or
// every slot is busy.
DmuSlot* LoadDmTool(CVyrApp& app, int system);
void ReleaseDmuSlot(DmuSlot* slot);
void FreeDmuSlots();
void InitSlot(CVyrApp& app, DmuSlot& slot, int system);
const DmToolFunctions& DmTool();
// Whether the tool library was loaded; false also before the first attempt.
bool DmToolLoaded();
// Forgets the tool library and every slot (tests start each case from nothing).
void ResetDmForTests();
DmuSlot* DmSlotTable();
// How many times the tool library was looked for.
int DmToolLoadAttempts();

// The records of `key` through the tool's extract, via a file in `workDir`. Empty when nothing was
// found or the text did not read (then a notice is shown).
DmuRecordList ExtractEntry(DmuClient& client, int level, const char* letters, const std::string& key,
                           const std::string& workDir);
// True when a line of the log says "successful completion" (any case).
bool CheckCompileLog(const std::string& path);

} // namespace vyr::dm
