/*
 * Tests how CVyrApp loads its settings from the registry and what the loaded tables answer.
 * SettingsTest imports registry text with Import, then Load builds a fresh CVyrApp over it; Find
 * picks one loaded system by name and pair letters. The cases cover how user and default-user
 * systems merge, how pair keys and their values are accepted or rejected, domains, threads, fonts,
 * window options, gateway systems, stale references, the child search path, tool lookup and the
 * engine encoding table.
 */
#include <cstring>

#include "manager/core/app.h"
#include "manager/core/encoding.h"
#include "manager/tests/vyr_fixture.h"
#include "platform/process.h"

using namespace vyr;

namespace
{

class SettingsTest : public VyrTest
{
  protected:
    // A fresh application object over the registry as it is now.
    CVyrApp& Load()
    {
        // Replacing the object drops anything the previous Load read, so each call reflects only
        // the registry as it is now.
        app_ = std::make_unique<CVyrApp>();
        app_->InitInstance(dir_ + "/prog");
        return *app_;
    }
    // Returns the first system with both the name and the letters, or nullptr if none matches.
    const SystemRecord* Find(const std::string& system, const std::string& letters)
    {
        for (const SystemRecord& s : app_->systems)
            if (s.detail->systemName == system && s.letters == letters)
                return &s;
        return nullptr;
    }
    std::unique_ptr<CVyrApp> app_;
};

TEST_F(SettingsTest, CurrentUserWinsOverDefaultUser)
{
    // VADA under the default user is the same system as vada under the current user, so only two
    // systems load; arsys exists only under the default user.
    Import(R"([HKCU\Software\Kerrova\VYR\Systems\vada]
"Location" = sz:"/user/vada"
[HKCU\Software\Kerrova\VYR\Systems\vada\ye]
"LangNames" = sz:"Urdu-English"
"LangDirs" = sz:"10"
"Parms" = sz:"1000"
[HKU\.DEFAULT\Software\Kerrova\VYR\Systems\VADA]
"Location" = sz:"/default/vada"
[HKU\.DEFAULT\Software\Kerrova\VYR\Systems\VADA\ye]
"LangNames" = sz:"Urdu-English"
"LangDirs" = sz:"10"
"Parms" = sz:"1000"
[HKU\.DEFAULT\Software\Kerrova\VYR\Systems\arsys]
"Location" = sz:"/default/arsys"
[HKU\.DEFAULT\Software\Kerrova\VYR\Systems\arsys\ae]
"LangNames" = sz:"Arabic-English"
"LangDirs" = sz:"10"
"Parms" = sz:"1000"
)");
    CVyrApp& app = Load();
    ASSERT_EQ(app.systems.size(), 2u);
    EXPECT_EQ(app.systems[0].detail->location, "/user/vada");
    // defaultUser records which hive a system was read from.
    EXPECT_FALSE(app.systems[0].detail->defaultUser);
    EXPECT_EQ(app.systems[1].detail->systemName, "arsys");
    EXPECT_TRUE(app.systems[1].detail->defaultUser);
    EXPECT_EQ(app.systems[0].sourceName, "Urdu");
    EXPECT_EQ(app.systems[0].targetName, "English");
    // LangDirs "10" splits into sourceDir 1 and targetDir 0, one digit each.
    EXPECT_EQ(app.systems[0].sourceDir, 1);
    EXPECT_EQ(app.systems[0].targetDir, 0);
}

// One system per case, each with one pair key and its values.
struct PairCase {
    const char* key;
    const char* langNames; // nullptr: value missing
    const char* langDirs;
    const char* parms;
    bool loaded;
    uint32_t pairId;
    const char* letters;
    const char* sourceName;
    const char* targetName;
};

TEST_F(SettingsTest, PairKeysAndTheirValues)
{
    const PairCase cases[] = {
        {"ye", "Urdu-English", "10", "1000", true, 32u << 16 | 9, "ye", "Urdu", "English"},
        {"AR:SA-EN", "Arabic-English", "10", "1000", true, 0x0401u << 16 | 9, "ae", "Arabic", "English"},
        {"ARSA-EN", "Arabic-English", "10", "1000", true, 0x0401u << 16 | 9, "ae", "Arabic", "English"},
        {"EN-AR-EG", "English-Arabic", "01", "1000", true, 9u << 16 | 0x0C01, "ea", "English", "Arabic"},
        {"XX-EN", "X-English", "10", "1000", false, 0, "", "", ""},
        {"yq", "Urdu-None", "10", "1000", false, 0, "", "", ""},
        {"ye", "Urdu-English", "1", "1000", false, 0, "", "", ""},
        {"ye", "Urdu-English", "a1", "1000", false, 0, "", "", ""},
        {"ye", "-English", "10", "1000", false, 0, "", "", ""},
        {"ye", nullptr, "10", "1000", false, 0, "", "", ""},
        {"ye", "Urdu-English", "10", nullptr, false, 0, "", "", ""},
        {"ye", "English", "10", " 1000 ", true, 32u << 16 | 9, "ye", "", "English"},
        {"ye", " Urdu - English ", " 10 ", "1000", true, 32u << 16 | 9, "ye", "Urdu", "English"},
    };
    std::string text;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const PairCase& c = cases[i];
        // Each case gets its own system s<i>, so one rejected pair cannot hide another, and a
        // single Import and Load serve them all.
        std::string sys = "Software\\Kerrova\\VYR\\Systems\\s" + std::to_string(i);
        text += "[HKCU\\" + sys + "]\n\"Location\" = sz:\"/f\"\n";
        text += "[HKCU\\" + sys + "\\" + c.key + "]\n";
        if (c.langNames)
            text += std::string("\"LangNames\" = sz:\"") + c.langNames + "\"\n";
        if (c.langDirs)
            text += std::string("\"LangDirs\" = sz:\"") + c.langDirs + "\"\n";
        if (c.parms)
            text += std::string("\"Parms\" = sz:\"") + c.parms + "\"\n";
    }
    Import(text);
    Load();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const PairCase& c = cases[i];
        SCOPED_TRACE(std::string("case ") + std::to_string(i) + " " + c.key);
        const SystemRecord* s = nullptr;
        for (const SystemRecord& r : app_->systems)
            if (r.detail->systemName == "s" + std::to_string(i))
                s = &r;
        // A mismatch here stops the whole test, since later checks would read through a null
        // record.
        ASSERT_EQ(s != nullptr, c.loaded);
        if (!s)
            continue;
        EXPECT_EQ(s->pairId, c.pairId);
        EXPECT_EQ(s->letters, c.letters);
        EXPECT_EQ(s->sourceName, c.sourceName);
        EXPECT_EQ(s->targetName, c.targetName);
        EXPECT_EQ(s->parms, "1000");
    }
}

TEST_F(SettingsTest, ThirtyDomainsGiveOneWarningAndTwentySix)
{
    std::string text =
        "[HKCU\\Software\\Kerrova\\VYR\\Systems\\vada]\n\"Location\" = sz:\"/f\"\n"
        "[HKCU\\Software\\Kerrova\\VYR\\Systems\\vada\\ye]\n\"LangNames\" = sz:\"Urdu-English\"\n"
        "\"LangDirs\" = sz:\"10\"\n\"Parms\" = sz:\"1000\"\n";
    for (int i = 0; i < 30; ++i) {
        char key[8];
        // Eight bytes hold "D" plus two digits and the terminator with room to spare.
        std::snprintf(key, sizeof key, "D%02d", i);
        text += std::string("[HKCU\\Software\\Kerrova\\VYR\\Systems\\vada\\ye\\Domains\\") + key +
                "]\n\"Name\" = sz:\"Name " + key + "\"\n";
    }
    Import(text);
    Load();
    ASSERT_EQ(app_->systems.size(), 1u);
    // Thirty subkeys load as the first 26 in key order, D00 first, plus one warning naming the
    // system.
    EXPECT_EQ(app_->systems[0].domains.size(), 26u);
    EXPECT_STREQ(app_->systems[0].domains[0].key, "D00");
    EXPECT_STREQ(app_->systems[0].domains[0].name, "Name D00");
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0], "Too many domains defined for system: vada\nOnly the first 26 will be used!");
}

TEST_F(SettingsTest, DomainValuesReplaceSubkeysAndThreadsSetTheStackMark)
{
    // Once the Domains key has values, each string value is one domain: its data is the key and
    // its name is the display name. The dword value is skipped and the MIL subkey is ignored.
    Import(R"([HKCU\Software\Kerrova\VYR\Systems\vada]
"Location" = sz:"/f"
[HKCU\Software\Kerrova\VYR\Systems\vada\ye]
"LangNames" = sz:"Urdu-English"
"LangDirs" = sz:"10"
"Parms" = sz:"1000"
"Stack" = sz:"GENERAL , COMP , MIL"
[HKCU\Software\Kerrova\VYR\Systems\vada\ye\Domains]
"Computers" = sz:"COMP"
"Weight" = dword:5
[HKCU\Software\Kerrova\VYR\Systems\vada\ye\Domains\MIL]
"Name" = sz:"Military"
[HKCU\Software\Kerrova\VYR\Systems\vada\ye\Threads\Xray]
"Stack" = sz:"GENERAL,COMP, MIL"
[HKCU\Software\Kerrova\VYR\Systems\vada\ey]
"LangNames" = sz:"English-Urdu"
"LangDirs" = sz:"01"
"Parms" = sz:"1000"
)");
    Load();
    const SystemRecord* ye = Find("vada", "ye");
    ASSERT_TRUE(ye);
    ASSERT_EQ(ye->domains.size(), 1u);
    EXPECT_STREQ(ye->domains[0].key, "COMP");
    EXPECT_STREQ(ye->domains[0].name, "Computers");
    ASSERT_EQ(ye->threads.size(), 1u);
    // The thread record carries the pair's Stack text as written, blanks included, not the thread
    // key's own Stack value.
    EXPECT_EQ(ye->threads[0].stack, "GENERAL , COMP , MIL");
    EXPECT_EQ(ye->stackMark, 'X');
    const SystemRecord* ey = Find("vada", "ey");
    ASSERT_TRUE(ey);
    // A pair without Stack gets "GENERAL"; stackMark is 'A' without threads and 'X' here with the
    // Xray thread.
    EXPECT_EQ(ey->stack, "GENERAL");
    EXPECT_EQ(ey->stackMark, 'A');
    // Both pairs of one system share the same detail object.
    EXPECT_EQ(ye->detail, ey->detail);
}

TEST_F(SettingsTest, FontsByDisplayNameAndOptions)
{
    CharFormat urdu = DefaultCharFormat();
    // The font name lives at byte 26 of the format; nine bytes copy "Nastaliq" with its
    // terminator.
    std::memcpy(&urdu[26], "Nastaliq", 9);
    std::string hex;
    for (uint8_t b : urdu) {
        char h[4];
        // Builds "hex:" data as comma-separated two-digit bytes, the form Import reads.
        std::snprintf(h, sizeof h, "%s%02x", hex.empty() ? "" : ",", b);
        hex += h;
    }
    Import("[HKCU\\Software\\Kerrova\\VYR]\n\"WindowOps\" = hex:01,02,03\n"
           "[HKCU\\Software\\Kerrova\\VYR\\Fonts\\Urdu]\n\"Font\" = hex:" +
           hex +
           "\n[HKCU\\Software\\Kerrova\\VYR\\TM]\n\"UnmappedWordsThreshold\" = dword:7\n"
           "[HKCU\\Software\\Kerrova\\VYR\\Systems\\vada]\n\"Location\" = sz:\"/f\"\n"
           "[HKCU\\Software\\Kerrova\\VYR\\Systems\\vada\\ye]\n\"LangNames\" = sz:\"Urdu-English\"\n"
           "\"LangDirs\" = sz:\"10\"\n\"Parms\" = sz:\"1000\"\n");
    Load();
    ASSERT_EQ(app_->systems.size(), 1u);
    const SystemRecord& s = app_->systems[0];
    // Fonts are matched by display name: the Urdu key supplies the source font, while English has
    // no key and gets the default format under its own name.
    EXPECT_EQ(app_->fontTable.at(s.sourceFont).format, urdu);
    EXPECT_EQ(app_->fontTable.at(s.targetFont).name, "English");
    EXPECT_EQ(app_->fontTable.at(s.targetFont).format, DefaultCharFormat());
    EXPECT_STREQ(reinterpret_cast<const char*>(&DefaultCharFormat()[26]), "Arial");
    EXPECT_EQ(app_->windowOps[0], 1);
    EXPECT_EQ(app_->windowOps[2], 3);
    // WindowOps overwrites only as many bytes as it holds, starting at index 0.
    EXPECT_EQ(app_->windowOps[4], 2); // a shorter value leaves the rest as they were
    EXPECT_EQ(app_->unmappedWordsThreshold, 7);
}

TEST_F(SettingsTest, EmptyRegistryGivesEmptyTableAndCreatesTheRoot)
{
    CVyrApp& app = Load();
    EXPECT_TRUE(app.systems.empty());
    // The default window options stay in place when no WindowOps value exists.
    EXPECT_EQ(app.windowOps[4], 2);
    EXPECT_EQ(app.windowOps[6], 1);
    // Loading creates the root key even when it was absent, and an empty registry raises no
    // notice.
    EXPECT_NE(Dump("HKCU", "Software\\Kerrova\\VYR"), "<missing>");
    EXPECT_TRUE(notices_.empty());
}

TEST_F(SettingsTest, GatewaySystemsComeFromTheirOwnList)
{
    // Gateway systems live under CS_Systems; of the three pair keys only one system record
    // results, and it keeps the key "UR-EN" as its letters.
    Import(R"([HKCU\Software\Kerrova\VYR\CS_Systems\remote]
"Location" = sz:"gate.example:1880"
"Updated" = dword:3
[HKCU\Software\Kerrova\VYR\CS_Systems\remote\UR-EN]
[HKCU\Software\Kerrova\VYR\CS_Systems\remote\XX-EN]
[HKCU\Software\Kerrova\VYR\CS_Systems\remote\AREN]
)");
    CVyrApp& app = Load();
    ASSERT_EQ(app.systems.size(), 1u);
    const SystemRecord& s = app.systems[0];
    EXPECT_TRUE(s.IsGateway());
    EXPECT_EQ(s.letters, "UR-EN");
    EXPECT_EQ(s.pairId, 32u << 16 | 9);
    EXPECT_EQ(s.sourceDir, 1);
    EXPECT_EQ(s.detail->updated, 3u);
    // A pair served only by a gateway counts as remote-only; LookupSystem finds it at index 0 when
    // allowed, while the reversed pair without that permission gives -100.
    EXPECT_TRUE(app.IsRemoteOnlyPair(32u << 16 | 9));
    EXPECT_EQ(app.LookupSystem(32u << 16 | 9, true), 0);
    EXPECT_EQ(app.LookupSystem(9u << 16 | 32, false), -100);
}

TEST_F(SettingsTest, AStaleReferenceNamesNoOtherSystem)
{
    CVyrApp app;
    for (const char* name : {"a", "b", "c"}) {
        SystemRecord e;
        e.detail = std::make_shared<SystemDetail>();
        e.detail->systemName = name;
        e.parms = "1000";
        ASSERT_TRUE(app.AddSystem(std::move(e)));
    }
    // A reference names a slot together with the system that held it when it was taken.
    SystemRef c = app.Ref(2), b = app.Ref(1);
    app.RemoveSystem(0);
    EXPECT_EQ(app.Resolve(c), nullptr);
    // Removing slot 0 shifts c into slot 1, but the old reference to b must not resolve to c.
    EXPECT_EQ(app.Resolve(b), nullptr); // slot 1 now holds "c"
    SystemRef fresh = app.Ref(1);
    ASSERT_NE(app.Resolve(fresh), nullptr);
    EXPECT_EQ(app.Resolve(fresh)->detail->systemName, "c");
}

TEST_F(SettingsTest, ChildrenGetTheSearchPathAndTheHostKeepsItsOwn)
{
    // The host's PATH is recorded so it can be compared after loading and put back later.
    std::string hostPath = plat::get_env("PATH").value_or("");
    CVyrApp& app = Load();
    EXPECT_EQ(plat::get_env("PATH").value_or(""), hostPath);
    EXPECT_EQ(app.commonToolsFolder, dir_ + "/common");
    EXPECT_EQ(app.ToolsFolder(), dir_ + "/prog/tools");
    std::string expected = dir_ + "/common:" + dir_ + "/prog/tools";
    // Children get common, then the tools folder, then the host PATH if it is not empty.
    EXPECT_EQ(app.childPath, hostPath.empty() ? expected : expected + ":" + hostPath);

    plat::unset_env("PATH");
    CVyrApp bare;
    // The trailing slash is dropped from the install folder, and with PATH unset the child path
    // has no host part.
    bare.InitInstance(dir_ + "/prog/");
    // PATH is restored before the checks so a failing assertion cannot leave it unset for later
    // tests.
    plat::set_env("PATH", hostPath);
    EXPECT_EQ(bare.childPath, expected);
    EXPECT_EQ(bare.installFolder, dir_ + "/prog");
}

TEST_F(SettingsTest, ToolsAreFoundInstallFolderFirst)
{
    Write("prog/tools/libKerrovaLexicon.so", "x");
    Write("common/libKerrovaLexicon.so", "x");
    Write("common/mossant", "x");
    CVyrApp& app = Load();
    // A .dll name is looked up as lib<name>.so; the install tools folder wins over common, and a
    // missing tool gives an empty string.
    EXPECT_EQ(app.FindTool("KerrovaLexicon.dll"), dir_ + "/prog/tools/libKerrovaLexicon.so");
    EXPECT_EQ(app.FindTool("mossant"), dir_ + "/common/mossant");
    EXPECT_EQ(app.FindTool("drevolt"), "");
}

struct EncodingCase {
    uint32_t pair;
    bool target;
    const char* expected;
};

TEST_F(SettingsTest, EngineEncodingOfAPair)
{
    const EncodingCase cases[] = {
        {32u << 16 | 9, false, "WINDOWS-1256"}, {32u << 16 | 9, true, "WINDOWS-1256"},
        {9u << 16 | 1, false, "WINDOWS-1252"},  {9u << 16 | 1, true, "WINDOWS-1256"},
        {12u << 16 | 9, false, "UCS-2-LE"},     {12u << 16 | 9, true, "UCS-2-LE"},
        {4u << 16 | 9, false, "UNICODE"},       {9u << 16 | 18, true, "CP949"},
    };
    CVyrApp app;
    for (const EncodingCase& c : cases)
        EXPECT_EQ(app.GetSystemEncoding(c.pair, c.target), c.expected)
            << std::hex << c.pair << " " << c.target;
    // A pair with no row in the table still gets an encoding: here "UCS-2-LE" from the cases
    // above.
    EXPECT_EQ(FindEncodingRow(12u << 16 | 9), nullptr);
    int chinese = 0;
    // The table ends at the first row whose pairId is zero; three rows share this pair id.
    for (const EncodingRow* r = SystemEncodingTable(); r->pairId; ++r)
        chinese += r->pairId == (4u << 16 | 9);
    EXPECT_EQ(chinese, 3);

    SystemRecord lib;
    lib.detail = std::make_shared<SystemDetail>();
    lib.pairId = 32u << 16 | 9;
    // Parms starting with '!' switch the same pair from WINDOWS-1256 to UCS-2-LE.
    lib.parms = "!engine.so";
    app.AddSystem(std::move(lib));
    EXPECT_EQ(app.GetSystemEncoding(32u << 16 | 9, false), "UCS-2-LE");
}

} // namespace
