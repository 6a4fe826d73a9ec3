// Settings and the systems table, read from the current user's registry and the default
// profile's copy.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <strings.h>

#include "base/lang/langtable.h"
#include "manager/core/app.h"
#include "manager/core/notify.h"
#include "manager/core/regkey.h"

namespace vyr
{

using namespace plat;

namespace
{

// Strips spaces, tabs, CR and LF from both ends; an all-blank string gives an empty one.
std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string Cut(std::string s, size_t max)
{
    if (s.size() > max)
        s.resize(max);
    return s;
}

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Zero-fills the 48-byte field and copies at most 47 bytes, so the field always ends in a NUL; a
// 60-character source keeps its first 47.
void CopyField(char (&dst)[48], const std::string& src)
{
    std::memset(dst, 0, sizeof dst);
    std::memcpy(dst, src.data(), std::min(src.size(), sizeof dst - 1));
}

uint16_t ParseLangPart(const std::string& part, bool allowDash, const kv::LanguageEntry*& row)
{
    return kv::ParseLanguagePart(part, allowDash, row);
}

// pairId and letters of a local pair key; false when a language is unknown.
bool ParseLocalPair(const std::string& key, uint32_t& pairId, std::string& letters)
{
    // Keys of one or two characters are letter pairs. An empty or one-letter key fails because s
    // or t is then zero, and a row with a null code marks an unknown letter.
    if (key.size() <= 2) {
        char s = key.size() > 0 ? key[0] : 0, t = key.size() > 1 ? key[1] : 0;
        const kv::LanguageEntry* src = kv::FindLanguageByLetter(s);
        const kv::LanguageEntry* tgt = kv::FindLanguageByLetter(t);
        if (!s || !t || !src->code || !tgt->code)
            return false;
        // Source number in the high 16 bits, target number in the low: numbers 3 and 7 give
        // 0x00030007.
        pairId = uint32_t{src->number} << 16 | tgt->number;
        letters = key;
        return true;
    }
    // Longer keys are two codes split at the first dash, and only the target part may hold a
    // further dash.
    size_t dash = key.find('-');
    if (dash == std::string::npos)
        return false;
    const kv::LanguageEntry *src = nullptr, *tgt = nullptr;
    uint16_t s = ParseLangPart(key.substr(0, dash), false, src);
    uint16_t t = ParseLangPart(key.substr(dash + 1), true, tgt);
    // A low byte of 255 from ParseLanguagePart marks a part it could not read.
    if ((s & 0xff) == 255 || (t & 0xff) == 255)
        return false;
    pairId = uint32_t{s} << 16 | t;
    // Two letters for the pair, with a space for a language that has no letter.
    letters = {src->letter ? src->letter : ' ', tgt->letter ? tgt->letter : ' '};
    return true;
}

// Splits at commas, trims each name and rejoins with " , ". One trailing empty piece is dropped,
// so "A,B," gives "A , B". The result is cut to 255 characters.
std::string NormaliseStack(const std::string& stack)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t comma = stack.find(',', start);
        pieces.push_back(
            Trim(stack.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (pieces.size() > 1 && pieces.back().empty())
        pieces.pop_back();
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i)
        out += (i ? " , " : "") + pieces[i];
    return Cut(out, 255);
}

} // namespace

// Reads the UI language, window options, fonts, the TM threshold and both systems tables from the
// current user's settings key. When osVersion is at least 10400 it adds the default user's copies
// after the user's own. Both ways out end in ResolveStackMarks.
void CVyrApp::LoadSettings()
{
    // The profile key of the library: reading the UI language creates it when missing.
    {
        RegKey profile;
        // Create also opens an existing key, so Open is only the fallback. If neither works,
        // uiLanguage keeps its earlier value; a missing UI value gives EN.
        if (profile.Create(HKEY_CURRENT_USER, kSettingsRoot) ||
            profile.Open(HKEY_CURRENT_USER, kSettingsRoot, KEY_READ))
            uiLanguage = profile.String("UI", 31).value_or("EN");
        if (uiLanguage != "EN") {
            std::string path = installFolder + "/" + library_file_name("vyrrc_" + uiLanguage + ".dll");
            if (!resourceLibrary.open(path))
                Notify(NoticeKind::warning,
                       "The message library " + path + " cannot be loaded; messages stay in English.");
        }
    }

    for (const std::string& note : plat::registry_take_notes())
        Notify(NoticeKind::warning, note);
    RegKey root;
    // Settings that cannot be written are still read.
    if (!root.Open(HKEY_CURRENT_USER, kSettingsRoot, KEY_ALL_ACCESS) &&
        !root.Open(HKEY_CURRENT_USER, kSettingsRoot, KEY_READ)) {
        // When the settings key cannot be opened at all, it and its Fonts and Systems subkeys are
        // created and nothing else is read. The first failure is reported once and stops the loop.
        bool ok = root.Create(HKEY_CURRENT_USER, kSettingsRoot);
        for (const char* sub : {"Fonts", "Systems"}) {
            RegKey k;
            if (!ok || !k.Create(HKEY_CURRENT_USER, std::string(kSettingsRoot) + "\\" + sub)) {
                // Once, with the file at fault and why.
                std::string why = plat::registry_problem();
                Notify(NoticeKind::error, "Error create registry keys!" + (why.empty() ? "" : " " + why));
                break;
            }
        }
        ResolveStackMarks();
        return;
    }

    // A stored block longer than windowOps is ignored, and a shorter one overwrites only the
    // leading bytes.
    if (auto ops = root.Binary("WindowOps"); ops && ops->size() <= windowOps.size())
        std::memcpy(windowOps.data(), ops->data(), ops->size());

    {
        RegKey fonts;
        if (fonts.Open(root.Get(), "Fonts", KEY_READ))
            for (const std::string& name : fonts.SubKeys()) {
                // Font subkeys past kMaxFonts are not read.
                if (fontTable.size() >= kMaxFonts)
                    break;
                RegKey f;
                if (!f.Open(fonts.Get(), name, KEY_READ))
                    continue;
                auto data = f.Binary("Font");
                if (!data)
                    continue;
                // The subkey name is the display name that FindFont matches. The Font bytes
                // overlay the default format, and data longer than the format is cut.
                FontEntry e{name, DefaultCharFormat()};
                std::memcpy(e.format.data(), data->data(), std::min(data->size(), e.format.size()));
                fontTable.push_back(std::move(e));
            }
    }
    {
        // A missing TM key or value leaves unmappedWordsThreshold unchanged.
        RegKey tm;
        if (tm.Open(root.Get(), "TM", KEY_READ))
            if (auto v = tm.Dword("UnmappedWordsThreshold"))
                unmappedWordsThreshold = static_cast<int>(*v);
    }

    // A path containing CS_Systems makes LoadSystem treat its pairs as gateway pairs.
    for (const char* list : {"Systems", "CS_Systems"}) {
        std::string userPath = std::string(kSettingsRoot) + "\\" + list;
        RegKey user;
        bool userReadOnly = false;
        if (!user.Open(HKEY_CURRENT_USER, userPath, KEY_ALL_ACCESS))
            userReadOnly = user.Open(HKEY_CURRENT_USER, userPath, KEY_READ);
        if (user.IsOpen())
            for (const std::string& name : user.SubKeys())
                LoadSystem(HKEY_CURRENT_USER, userPath, name, userReadOnly, false);
        // The default table is read after the user's own, so LoadSystem can skip any system whose
        // name is already loaded.
        if (osVersion < 10400)
            continue;
        std::string defaultPath = std::string(kDefaultUserRoot) + "\\" + list;
        RegKey def;
        bool readOnly = false;
        if (!def.Open(HKEY_USERS, defaultPath, KEY_ALL_ACCESS)) {
            readOnly = true;
            if (!def.Open(HKEY_USERS, defaultPath, KEY_READ))
                continue;
        }
        for (const std::string& name : def.SubKeys())
            LoadSystem(HKEY_USERS, defaultPath, name, readOnly, true);
    }
    ResolveStackMarks();
}

// Loads one system as a detail shared by its pair records, then one SystemRecord per usable pair
// subkey. Returns 1 when a pair was added, and also 1 for a default-user system already present by
// name; otherwise 0.
int CVyrApp::LoadSystem(HKEY root, const std::string& keyPath, const std::string& name, bool readOnly,
                        bool defaultUser)
{
    bool gateway = strcasestr(keyPath.c_str(), "CS_Systems") != nullptr;
    std::string systemPath = keyPath + "\\" + name;
    RegKey key;
    if (!key.Open(root, systemPath, KEY_READ))
        return 0;
    if (defaultUser)
        for (const SystemRecord& s : systems)
            if (strcasecmp(s.detail->systemName.c_str(), name.c_str()) == 0)
                return 1;

    auto detail = std::make_shared<SystemDetail>();
    detail->readOnly = readOnly;
    detail->defaultUser = defaultUser;
    detail->systemName = Cut(name, 47);
    // A folder as long as the system takes (a gateway's host name is far shorter): cut at 255
    // characters, a deep system folder would name another, missing one.
    auto location = key.String("Location", PATH_MAX - 1);
    // A system without Location is dropped; the other values default to empty or 0.
    if (!location)
        return 0;
    detail->location = *location;
    detail->lastLogin = key.String("LastLogin", 31).value_or("");
    detail->updated = key.Dword("Updated").value_or(0);
    detail->desc = key.String("Desc", 31).value_or("");
    detail->version = key.String("Version", 30).value_or("");
    detail->vcDb = key.String("VCdb", 255).value_or("");
    detail->vcProject = key.String("VCProject", 255).value_or("");

    int added = 0;
    for (const std::string& pairKey : key.SubKeys()) {
        // At kMaxSystems the warning names the first pair left out, and no later pair of this
        // system is tried.
        if (systems.size() >= kMaxSystems) {
            Notify(NoticeKind::warning,
                   "Too many translation systems; " + name + ":" + pairKey + " is not loaded.");
            break;
        }
        RegKey pair;
        if (!pair.Open(key.Get(), pairKey, KEY_READ))
            continue;
        SystemRecord e;
        e.detail = detail;
        // Gateway pair keys are language codes handled by ParseRemotePair. Local pairs need
        // LangNames, LangDirs and a non-empty Parms, and any missing or malformed one skips the
        // pair.
        if (gateway) {
            e.letters = Cut(pairKey, 7);
            if (!ParseRemotePair(e))
                continue;
        } else {
            if (!ParseLocalPair(pairKey, e.pairId, e.letters))
                continue;
            auto names = pair.String("LangNames", 1023);
            // A LangNames value starting with '-' skips the pair. Without a dash, the whole value
            // is the target name.
            if (!names || (!names->empty() && (*names)[0] == '-'))
                continue;
            size_t dash = names->find('-');
            if (dash == std::string::npos) {
                e.targetName = Cut(Trim(*names), 47);
            } else {
                e.sourceName = Cut(Trim(names->substr(0, dash)), 47);
                e.targetName = Cut(Trim(names->substr(dash + 1)), 47);
            }
            std::string dirs = Trim(pair.String("LangDirs", 1023).value_or(""));
            // LangDirs must start with two digits: "12" gives sourceDir 1 and targetDir 2, and
            // anything after them is ignored.
            if (dirs.size() < 2 || !std::isdigit(static_cast<unsigned char>(dirs[0])) ||
                !std::isdigit(static_cast<unsigned char>(dirs[1])))
                continue;
            e.sourceDir = dirs[0] - '0';
            e.targetDir = dirs[1] - '0';
            auto parms = pair.String("Parms", 255);
            if (!parms)
                continue;
            e.parms = Cut(Trim(*parms), 31);
            // An empty "Parms" would make a local pair look like a gateway one.
            if (e.parms.empty())
                continue;
        }
        // A missing Stack means GENERAL, marked 'A'. A named stack is marked '?' until
        // ResolveStackMarks finds its thread.
        if (auto stack = pair.String("Stack", 31)) {
            e.stack = *stack;
            e.stackMark = '?';
        } else {
            e.stack = "GENERAL";
            e.stackMark = 'A';
        }
        // Display names come from pairId's bytes: bits 16-31 for the source language and bits 0-15
        // for the target.
        e.sourceFont = FindFont(kv::LanguageDisplayName(e.pairId >> 16 & 0xff, e.pairId >> 24 & 0xff));
        e.targetFont = FindFont(kv::LanguageDisplayName(e.pairId & 0xff, e.pairId >> 8 & 0xff));
        std::string pairPath = systemPath + "\\" + pairKey;
        LoadDomains(e, root, pairPath, readOnly);
        LoadThreads(e, root, pairPath, readOnly);
        if (AddSystem(std::move(e)))
            ++added;
    }
    return added > 0 ? 1 : 0;
}

// Fills the names, direction digits and pairId from the two dash-separated codes in e.letters,
// upper-cased and cut to 9 characters. It fails on a missing dash, an unknown code or an empty
// name.
bool CVyrApp::ParseRemotePair(SystemRecord& e) const
{
    const std::string& key = e.letters;
    size_t dash = key.find('-');
    if (dash == std::string::npos)
        return false;
    const kv::LanguageEntry* src = kv::FindLanguageByCode(Cut(Upper(key.substr(0, dash)), 9).c_str());
    const kv::LanguageEntry* tgt = kv::FindLanguageByCode(Cut(Upper(key.substr(dash + 1)), 9).c_str());
    if (!src->code || !tgt->code)
        return false;
    e.sourceName = src->name;
    e.targetName = tgt->name;
    e.sourceDir = src->dirDigit;
    e.targetDir = tgt->dirDigit;
    e.pairId = uint32_t{src->number} << 16 | tgt->number;
    return !e.sourceName.empty() && !e.targetName.empty();
}

// Reads up to kMaxDomains domains from the pair's Domains key, either as subkeys holding a Name or
// as string values named after the domain with the key as text. When any values exist, they
// replace the subkey entries.
void CVyrApp::LoadDomains(SystemRecord& e, HKEY root, const std::string& pairPath, bool readOnly)
{
    RegKey key;
    if (!key.Open(root, pairPath + "\\Domains", readOnly ? KEY_READ : KEY_ALL_ACCESS))
        return;
    uint32_t subkeys = key.SubKeyCount(), values = key.ValueCount();
    if (subkeys + values > kMaxDomains)
        Notify(NoticeKind::warning, "Too many domains defined for system: " + e.detail->systemName +
                                        "\nOnly the first 26 will be used!");
    e.domains.clear();
    for (const std::string& sub : key.SubKeys()) {
        if (e.domains.size() >= kMaxDomains)
            break;
        RegKey d;
        if (!d.Open(key.Get(), sub, KEY_READ))
            continue;
        if (auto name = d.String("Name", 47)) {
            DomainEntry de{};
            CopyField(de.key, sub);
            CopyField(de.name, *name);
            e.domains.push_back(de);
        }
    }
    if (values == 0)
        return;
    e.domains.clear();
    // Values are enumerated by index until none remain. An entry that fails to read or is not a
    // string is skipped, but the index still advances.
    for (DWORD i = 0; e.domains.size() < kMaxDomains; ++i) {
        char name[1024];
        DWORD nameLen = sizeof name, type = 0;
        BYTE data[1024];
        // One byte is held back so that data[size] can take the NUL even when the text fills the
        // buffer.
        DWORD size = sizeof data - 1;
        LSTATUS rc = RegEnumValue(key.Get(), i, name, &nameLen, nullptr, &type, data, &size);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
            continue;
        data[size] = 0;
        DomainEntry de{};
        CopyField(de.name, std::string(name, nameLen));
        CopyField(de.key, reinterpret_cast<const char*>(data));
        e.domains.push_back(de);
    }
}

// Each thread subkey's first character becomes the thread key, and its normalised Stack becomes
// the thread's stack. Subkeys without a Stack are left out, and at most kMaxThreads are kept.
void CVyrApp::LoadThreads(SystemRecord& e, HKEY root, const std::string& pairPath, bool readOnly)
{
    RegKey key;
    if (!key.Open(root, pairPath + "\\Threads", readOnly ? KEY_READ : KEY_ALL_ACCESS))
        return;
    if (key.SubKeyCount() > kMaxThreads)
        Notify(NoticeKind::warning, "Too many threads defined for system: " + e.detail->systemName +
                                        "\nOnly the first 26 will be used!");
    for (const std::string& sub : key.SubKeys()) {
        if (e.threads.size() >= kMaxThreads)
            break;
        RegKey t;
        if (!t.Open(key.Get(), sub, KEY_READ))
            continue;
        if (auto stack = t.String("Stack", 4095))
            e.threads.push_back({sub[0], NormaliseStack(*stack)});
    }
}

// Gives each record the key of the first thread whose stack text equals its own exactly. GENERAL
// is always 'A', and a stack with no matching thread keeps its mark.
void CVyrApp::ResolveStackMarks()
{
    for (SystemRecord& e : systems) {
        if (e.stack == "GENERAL") {
            e.stackMark = 'A';
            continue;
        }
        for (const ThreadEntry& t : e.threads)
            if (t.stack == e.stack) {
                e.stackMark = t.key;
                break;
            }
    }
}

// Returns the index of the font with this exact display name, adding it with the default format
// when absent. Returns -1 only when the table is full.
int CVyrApp::FindFont(const std::string& displayName)
{
    for (size_t i = 0; i < fontTable.size(); ++i)
        if (fontTable[i].name == displayName)
            return static_cast<int>(i);
    if (fontTable.size() >= kMaxFonts)
        return -1;
    fontTable.push_back({displayName, DefaultCharFormat()});
    return static_cast<int>(fontTable.size() - 1);
}

} // namespace vyr
