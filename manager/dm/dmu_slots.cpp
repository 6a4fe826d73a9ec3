/*
 * Keeps the shared state of dictionary maintenance: the external tool library, loaded once and
 * looked up for its extract, compile and delkeys entry points, and a fixed table of slots keyed by
 * system and serial. Each slot holds a client read from the system's information file, plus
 * default templates extracted through the tool. LoadDmTool finds or fills a slot under the
 * maintenance lock and counts a use, and ReleaseDmuSlot gives that use back. InitSlot checks the
 * information file, extracts the default records into a work folder and caches each side's marker
 * and sense per part of speech. ExtractEntry runs the tool's extract into a temporary file and
 * reads it back as records.
 */
#include "manager/dm/dmu_slots.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "manager/core/app.h"
#include "manager/core/notify.h"
#include "manager/core/workfolder.h"
#include "platform/dylib.h"

namespace vyr::dm
{

// Indexed 0 to 3, in step with the four-entry marker and sense arrays of a slot.
const char* const kPosNames[4] = {"N", "V", "ADJ", "ADV"};

// One lock for the whole process, taken by LoadDmTool and ReleaseDmuSlot around each change to the
// slot table and the tool state.
CTLock& DictionaryMaintenanceLock()
{
    static CTLock lock;
    return lock;
}

namespace
{

// tried stays true after a failed load, so the library is opened at most once until
// ResetDmForTests; attempts counts the open calls made, 1 or 2.
struct ToolState {
    bool tried = false;
    int attempts = 0;
    plat::SharedLibrary library;
    DmToolFunctions functions;
};

ToolState& Tool()
{
    static ToolState state;
    return state;
}

DmuSlot* Slots()
{
    static DmuSlot slots[kSlotCount];
    return slots;
}

// Tries the install folder's tools directory first, then the folder of the module holding this
// code. On failure the functions stay null, which LoadDmTool takes as the tool missing; on success
// each entry point is looked up by name and may still come back null.
void TryLoad(CVyrApp& app)
{
    ToolState& t = Tool();
    t.tried = true;
    std::string name = plat::library_file_name("tarrow.dll");
    ++t.attempts;
    bool ok = t.library.open(app.installFolder + "/tools/" + name);
    if (!ok) {
        ++t.attempts;
        ok = t.library.open(plat::module_folder_of(reinterpret_cast<const void*>(&TryLoad)) + "/" + name);
    }
    if (!ok)
        return;
    t.functions.extract = t.library.function<DmExtractFn>("extract");
    t.functions.compile = t.library.function<DmCompileFn>("compile");
    t.functions.delkeys = t.library.function<DmDelkeysFn>("delkeys");
}

} // namespace

const DmToolFunctions& DmTool()
{
    return Tool().functions;
}

bool DmToolLoaded()
{
    return Tool().library.is_open();
}

int DmToolLoadAttempts()
{
    return Tool().attempts;
}

DmuSlot* DmSlotTable()
{
    return Slots();
}

// Clears every slot and the tool state, so the next LoadDmTool opens the library afresh.
void ResetDmForTests()
{
    for (int i = 0; i < kSlotCount; ++i)
        Slots()[i] = DmuSlot{};
    ToolState& t = Tool();
    t.functions = {};
    t.library.close();
    t.tried = false;
    t.attempts = 0;
}

// Returns the slot for system with its use count raised, or null when the lock fails, the tool
// lacks an entry point or every slot is busy. A slot matches on system and serial together, so a
// system whose serial changed gets a new slot. Each non-null result must be given back with
// ReleaseDmuSlot.
DmuSlot* LoadDmTool(CVyrApp& app, int system)
{
    CTLock& lock = DictionaryMaintenanceLock();
    if (!lock.Lock())
        return nullptr;
    // Releases the lock on every return path below.
    struct Unlock {
        CTLock& l;
        ~Unlock() { l.Unlock(); }
    } unlock{lock};
    if (!Tool().tried)
        TryLoad(app);
    const DmToolFunctions& f = Tool().functions;
    if (!f.extract || !f.compile || !f.delkeys)
        return nullptr;
    uint32_t serial = app.Ref(system).serial;
    DmuSlot* slots = Slots();
    DmuSlot* slot = nullptr;
    for (int i = 0; i < kSlotCount && !slot; ++i)
        if (slots[i].system == system && slots[i].serial == serial)
            slot = &slots[i];
    // A slot whose system had no information file tries again once it is idle.
    if (slot && !slot->client && slot->useCount == 0)
        InitSlot(app, *slot, system);
    // Prefer a slot with no system; otherwise take over an idle one, dropping its client and
    // templates.
    if (!slot) {
        for (int i = 0; i < kSlotCount && !slot; ++i)
            if (slots[i].system < 0)
                slot = &slots[i];
        if (!slot)
            for (int i = 0; i < kSlotCount && !slot; ++i)
                if (slots[i].useCount == 0)
                    slot = &slots[i];
        if (!slot)
            return nullptr;
        // Keeps the use count across the reset so the increment below adds to it.
        int uses = slot->useCount;
        *slot = DmuSlot{};
        slot->useCount = uses;
        InitSlot(app, *slot, system);
    }
    ++slot->useCount;
    return slot;
}

// Ignores a pointer that is not in the table and never takes the count below zero; if the lock
// cannot be taken, the use stays counted.
void ReleaseDmuSlot(DmuSlot* slot)
{
    CTLock& lock = DictionaryMaintenanceLock();
    if (!lock.Lock())
        return;
    for (int i = 0; i < kSlotCount; ++i)
        if (&Slots()[i] == slot && slot->useCount > 0)
            --slot->useCount;
    lock.Unlock();
}

// Clears the cached sense pointers before dropping each client, since they point into templates
// the client owns. Takes no lock and leaves use counts as they are.
void FreeDmuSlots()
{
    for (int i = 0; i < kSlotCount; ++i) {
        DmuSlot& s = Slots()[i];
        for (int p = 0; p < 4; ++p)
            s.sourceSense[p] = s.transferSense[p] = s.targetSense[p] = nullptr;
        s.client.reset();
    }
}

// Sets system and serial before anything can fail, so a slot left without a client still matches
// and LoadDmTool retries it once idle. The client moves into the slot only at the end, after every
// check passed.
void InitSlot(CVyrApp& app, DmuSlot& slot, int system)
{
    slot.system = system;
    slot.serial = app.Ref(system).serial;
    auto client = std::make_unique<DmuClient>();
    if (client->LoadInfo(app, system) != 0)
        return;
    const SystemRecord& sys = app.systems[size_t(system)];
    client->dictPath = sys.detail->location + "/" + sys.detail->systemName;
    if (sys.letters.size() < 2)
        return;
    char s = sys.letters[0], t = sys.letters[1];
    // A file emptied or overwritten (a full disk, a killed copy) marks no part of speech: an import
    // through it would write senses that nothing finds again, and say it succeeded.
    bool marks = false;
    // Passes if any of the four part-of-speech names has a line in the source, transfer or target
    // section; a FindInfoLine result of 0 counts as found.
    for (const std::string& key : {MakePosKey(s), MakePosKey(s, t), MakePosKey(t)})
        for (int i = 0; i < 4 && !marks; ++i)
            marks = FindInfoLine(client->sections, key, kPosNames[i], 1, nullptr, nullptr, nullptr) == 0;
    if (!marks) {
        Notify(NoticeKind::warning, "The Dictionary-Maintentance information file " + app.installFolder +
                                        "/Sefwick" + sys.letters +
                                        ".ini marks no part of speech of the pair "
                                        "(sections " +
                                        MakePosKey(s) + ", " + MakePosKey(s, t) + ", " + MakePosKey(t) +
                                        "): it is damaged.");
        return;
    }
    WorkFolder work(app.tempFolder);
    if (work.ok()) {
        DmuRecordPtr transfer, word, target;
        // Only the transfer record of the misc entry is kept, as the record of the client's
        // sections.
        auto misc =
            ExtractEntry(*client, kLevelDefaults, sys.letters.c_str(), "dmu-default-misc", work.path());
        if (!misc.empty()) {
            SplitRecords(std::move(misc), &transfer, nullptr);
            client->sections.record = std::move(transfer);
        }
        auto senses = ExtractEntry(*client, kLevelDefaults, sys.letters.c_str(), "dmu-default-word-senses",
                                   work.path());
        if (!senses.empty())
            SplitRecords(std::move(senses), &client->transferTemplate, &client->sourceTemplate);
        // Target templates come from the target language's word records, so the letters are the
        // target letter then 'W'.
        char targetLetters[3] = {t, 'W', 0};
        auto targets =
            ExtractEntry(*client, kLevelDefaults, targetLetters, "dmu-default-word-senses", work.path());
        if (!targets.empty())
            TakeTargetRecord(std::move(targets), &client->targetTemplate);
    }
    // For each part of speech and side, the first value of its info line becomes the marker, and
    // that marker picks the cached sense out of the side's template; a side without a template
    // gets no sense.
    for (int i = 0; i < 4; ++i) {
        struct Side {
            std::string key;
            std::string* marker;
            DmuRecord* templ;
            DmuNode** sense;
        } sides[3] = {
            {MakePosKey(s), &slot.sourceMarker[i], client->sourceTemplate.get(), &slot.sourceSense[i]},
            {MakePosKey(s, t), &slot.transferMarker[i], client->transferTemplate.get(),
             &slot.transferSense[i]},
            {MakePosKey(t), &slot.targetMarker[i], client->targetTemplate.get(), &slot.targetSense[i]},
        };
        for (auto& side : sides) {
            std::string first;
            if (FindInfoLine(client->sections, side.key, kPosNames[i], 1, &first, nullptr, nullptr) == 0)
                *side.marker = first;
            if (side.templ)
                *side.sense = client->FindSense(side.templ, *side.marker, side.key);
        }
    }
    slot.client = std::move(client);
}

DmuRecordList ExtractEntry(DmuClient& client, int level, const char* letters, const std::string& key,
                           const std::string& workDir)
{
    const DmToolFunctions& f = DmTool();
    if (!f.extract)
        return {};
    // mkstemp replaces the X's and creates the file so no other caller takes the name; the
    // descriptor is closed because the tool writes by path.
    std::string path = workDir + "/vyrdmeXXXXXX";
    int fd = ::mkstemp(path.data());
    if (fd < 0)
        return {};
    ::close(fd);
    const char* keys[1] = {key.c_str()};
    DmuRecordList list;
    // Records are kept only when the whole file reads; on a read failure the records before it are
    // dropped and the list stays empty. The temporary file is removed in every case once created.
    if (f.extract(client.dictPath.c_str(), level, letters, keys, 1, path.c_str()) == 0) {
        FILE* in = std::fopen(path.c_str(), "rt");
        if (in) {
            DmuEntryReader reader;
            int rc = reader.ReadRecords(in);
            std::fclose(in);
            if (rc != 0) {
                Notify(NoticeKind::error, "EEEE!!");
                Notify(NoticeKind::info, "The entry of " + key + " does not read: " + reader.error());
            } else {
                list = reader.TakeList();
            }
        }
    }
    std::remove(path.c_str());
    for (auto& r : list)
        NormalizeNullNoun(r.get());
    return list;
}

// Returns true when some log line contains "successful completion" in any letter case, and false
// when the file does not open or no line does. Each line is trimmed of blanks and line ends before
// the search.
bool CheckCompileLog(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rt");
    if (!f)
        return false;
    char buf[128];
    bool found = false;
    while (!found && std::fgets(buf, sizeof buf, f)) {
        std::string line(buf);
        size_t a = line.find_first_not_of(" \t\r\n");
        if (a == std::string::npos)
            continue;
        size_t b = line.find_last_not_of(" \t\r\n");
        line = line.substr(a, b - a + 1);
        for (size_t i = 0; i + 21 <= line.size() && !found; ++i)
            found = strncasecmp(line.c_str() + i, "successful completion", 21) == 0;
    }
    std::fclose(f);
    return found;
}

} // namespace vyr::dm
