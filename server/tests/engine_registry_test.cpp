/*
 * Tests the Registry wrapper over the platform registry. Reads of missing keys or mismatched types
 * give defaults; writes create key paths; a read handle is reopened for writing; value enumeration
 * is case-blind; deletions report whether anything went. It then tests EngineConfig, which reads
 * the user key before the machine key and writes only the user key, plus key-path helpers, host
 * flags cached per process, and text helpers. The fixture clears cached config state, Import loads
 * registry text, and Dump renders a subtree as text.
 */
#include <gtest/gtest.h>

#include "platform/tests/registry_fixture.h"
#include "server/engine/config.h"
#include "server/engine/registry.h"
#include "server/support/exceptions.h"

namespace telvane
{
namespace
{

using plat::HKEY_CURRENT_USER;
using plat::HKEY_LOCAL_MACHINE;

class RegistryLayer : public RegistryTest
{
  protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        ResetConfigStateForTesting();
    }
    void Import(const char* text)
    {
        std::string error;
        ASSERT_EQ(plat::reg_import_text(text, &error), plat::ERROR_SUCCESS) << error;
    }
    std::string Dump(plat::HKEY root, const char* path)
    {
        std::string out;
        plat::reg_dump_text(root, path, out);
        return out;
    }
};

TEST_F(RegistryLayer, MissingKeyReadsDefaultsAndRaisesNothing)
{
    Registry r(HKEY_CURRENT_USER, "Software\\Nobody");
    uint32_t d = 7;
    std::string s = "keep";
    // A failed read returns false and leaves the out-parameter untouched.
    EXPECT_FALSE(r.GetDword("x", d));
    EXPECT_EQ(d, 7u);
    EXPECT_FALSE(r.GetString("x", s));
    EXPECT_EQ(s, "keep");
    EXPECT_TRUE(r.GetBoolOr("x", true));
    EXPECT_TRUE(r.EnumValueNames().empty());
    EXPECT_TRUE(r.EnumSubkeys().empty());
    // Reading through a missing key does not create it.
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, "Software\\Nobody"));
}

TEST_F(RegistryLayer, TypeMismatchGivesTheDefault)
{
    Import("[HKCU\\Software\\T]\n\"two\" = dword:2\n\"sz\" = sz:\"1\"\n\"short\" = hex(4):01,00\n"
           "\"bin\" = hex:01,02\n\"empty\" = hex(1):\n");
    Registry r(HKEY_CURRENT_USER, "Software\\T");
    EXPECT_TRUE(r.GetBoolOr("two", false)); // any non-zero DWORD is true
    EXPECT_EQ(r.GetDwordOr("sz", 9), 9u);
    EXPECT_FALSE(r.GetBoolOr("sz", false));
    EXPECT_EQ(r.GetDwordOr("short", 9), 9u); // a REG_DWORD that is not four bytes
    EXPECT_EQ(r.GetStringOr("two", "dflt"), "dflt");
    EXPECT_EQ(r.GetStringOr("empty", "dflt"), ""); // stored without even its NUL: reads as ""
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> data;
    // On success GetBinary sets the byte count and hands over a new buffer holding the data.
    ASSERT_TRUE(r.GetBinary("bin", size, data));
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(data[1], 2);
    // A string value is not read as binary.
    EXPECT_FALSE(r.GetBinary("sz", size, data));
}

TEST_F(RegistryLayer, WriteWalkCreatesAllButTheFirstComponent)
{
    {
        // The inner scope closes the handle before the subtree is dumped.
        Registry r(HKEY_CURRENT_USER, "Software\\A\\B\\C");
        r.SetString("s", "abc");
        r.SetBool("t", true);
        r.SetBool("f", false);
        EXPECT_TRUE(r.IsOpenForWrite());
        EXPECT_EQ(r.GetStringOr("s", ""), "abc"); // read through the write handle
    }
    // Keys without values are followed by a blank line. Values within a key are listed by name,
    // and SetBool stores DWORD 0 or 1.
    EXPECT_EQ(Dump(HKEY_CURRENT_USER, "Software\\A"),
              "[HKEY_CURRENT_USER\\Software\\A]\n\n[HKEY_CURRENT_USER\\Software\\A\\B]\n\n"
              "[HKEY_CURRENT_USER\\Software\\A\\B\\C]\n\"f\" = dword:00000000\n\"s\" = sz:\"abc\"\n"
              "\"t\" = dword:00000001\n");

    // Every path component except the first is created when missing. So "Missing\\X" fails at its
    // first part, and a trailing backslash fails on its empty last part. "Software\\Z" is created,
    // and "Software" already exists.
    struct Case {
        const char* path;
        bool raises;
    } cases[] = {{"Missing\\X", true},
                 {"Software\\", true},
                 {"Software\\A\\B\\", true},
                 {"Software\\Z", false},
                 {"Software", false}};
    for (const Case& c : cases) {
        Registry r(HKEY_CURRENT_USER, c.path);
        try {
            r.SetDword("v", 1);
            EXPECT_FALSE(c.raises) << c.path;
        } catch (const RegistryKeyMissing& e) {
            EXPECT_TRUE(c.raises) << c.path;
            // The exception carries the full requested path, and the handle is left closed.
            EXPECT_EQ(e.Message(), c.path);
            EXPECT_FALSE(r.IsOpen());
        }
    }
    // A failed walk leaves no key behind.
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, "Missing"));
}

TEST_F(RegistryLayer, WriteAfterReadReopensForWriting)
{
    Import("[HKCU\\Software\\T]\n\"v\" = dword:5\n");
    Registry r(HKEY_CURRENT_USER, "Software\\T");
    EXPECT_EQ(r.GetDwordOr("v", 0), 5u);
    // The first read opens the key for reading only.
    EXPECT_FALSE(r.IsOpenForWrite());
    r.SetDword("v", 6);
    EXPECT_TRUE(r.IsOpenForWrite());
    // A separate Registry object sees the new value, so the write reached the store.
    EXPECT_EQ(Registry(HKEY_CURRENT_USER, "Software\\T").GetDwordOr("v", 0), 6u);
}

TEST_F(RegistryLayer, PrefixEnumerationIsCaseBlind)
{
    Import("[HKCU\\Software\\T]\n\"ABc\" = dword:1\n\"ab\" = dword:1\n\"xab\" = dword:1\n\"a\" = dword:1\n"
           "@ = sz:\"default\"\n[HKCU\\Software\\T\\Sub1]\n[HKCU\\Software\\T\\sub2]\n");
    Registry r(HKEY_CURRENT_USER, "Software\\T");
    // The existing message explains why the first enumeration is empty.
    EXPECT_EQ(r.EnumValues("ab"), (std::vector<std::string>{}))
        << "the default value sorts first and ends the walk, as an empty name does";
    // "@ = -" removes the default value, and a fresh object walks again without it.
    Import("[HKCU\\Software\\T]\n@ = -\n");
    Registry fresh(HKEY_CURRENT_USER, "Software\\T");
    // The prefix match ignores case but anchors at the start, so "xab" and "a" are left out.
    EXPECT_EQ(fresh.EnumValues("ab"), (std::vector<std::string>{"ab", "ABc"}));
    EXPECT_EQ(fresh.EnumValues("").size(), 4u);
    EXPECT_EQ(fresh.EnumSubkeys(), (std::vector<std::string>{"Sub1", "sub2"}));
}

TEST_F(RegistryLayer, DeletionsCreateTheKeyPathAndAnswerWhetherSomethingWent)
{
    Registry r(HKEY_CURRENT_USER, "Software\\D\\E");
    // Deleting a missing value returns false, yet the walk still creates the key path.
    EXPECT_FALSE(r.DeleteValue("nothing"));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, "Software\\D\\E"));
    Import("[HKCU\\Software\\D\\E\\Sub\\Deeper]\n\"v\" = dword:1\n");
    // Deleting a subkey removes its whole subtree, Deeper included.
    EXPECT_TRUE(r.DeleteKey("Sub"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, "Software\\D\\E\\Sub"));
    // An empty subkey name deletes nothing and leaves the key itself in place.
    EXPECT_FALSE(r.DeleteKey(""));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, "Software\\D\\E"));
}

TEST_F(RegistryLayer, ConfigReadsUserThenMachineAndWritesUserOnly)
{
    Import("[HKLM\\Software\\Brevant\\Configuration\\Eng]\n\"onlyMachine\" = dword:7\n\"both\" = dword:1\n"
           "\"typed\" = dword:3\n\"m1\" = dword:1\n\"m2\" = dword:1\n"
           "[HKCU\\Software\\Vantrel\\Configuration\\Eng]\n\"both\" = dword:2\n\"typed\" = sz:\"x\"\n"
           "\"u1\" = dword:1\n");
    // Built from the machine path; the user path is derived from it.
    EngineConfig config(ConfigKeyPath("Eng"));
    EXPECT_EQ(config.GetDwordOr("onlyMachine", 0), 7u);
    EXPECT_EQ(config.GetDwordOr("both", 0), 2u);
    // The user key's string "typed" has the wrong type, so the machine DWORD 3 is used.
    EXPECT_EQ(config.GetDwordOr("typed", 0), 3u); // wrong type in the user key falls through
    // Absent from both keys, so the default is returned.
    EXPECT_TRUE(config.GetBoolOr("SupportsTechnicalDictionaries", true));
    // Names come from the user key only; machine-only names such as "onlyMachine" are not listed.
    EXPECT_EQ(config.EnumValueNames(), (std::vector<std::string>{"both", "typed", "u1"}));

    // Writes go to the user key only, as the two reads below show.
    config.SetDword("new", 5);
    EXPECT_EQ(Registry(HKEY_CURRENT_USER, "Software\\Vantrel\\Configuration\\Eng").GetDwordOr("new", 0), 5u);
    EXPECT_EQ(Registry(HKEY_LOCAL_MACHINE, "Software\\Brevant\\Configuration\\Eng").GetDwordOr("new", 0), 0u);

    plat::registry_set_read_only(HKEY_LOCAL_MACHINE, true);
    // "both" is deleted from the user key, which is enough for true. "onlyMachine" exists only in
    // the read-only machine key, so nothing is deleted until writes are allowed again.
    EXPECT_TRUE(config.DeleteValue("both")); // the machine side fails quietly
    EXPECT_FALSE(config.DeleteValue("onlyMachine"));
    plat::registry_set_read_only(HKEY_LOCAL_MACHINE, false);
    EXPECT_TRUE(config.DeleteValue("onlyMachine"));
}

TEST_F(RegistryLayer, ConfigWriteCreatesTheUserKeyNeverTheMachineKey)
{
    // Setting a value creates the user key, while the machine configuration root stays absent.
    EngineConfig config = CreateEngineConfig();
    config.SetBool("SupportsTechnicalDictionaries", false);
    std::string userPath = "Software\\Vantrel\\Configuration\\" + GetConfigName();
    EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, userPath));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, "Software\\Brevant\\Configuration"));
    EXPECT_FALSE(config.GetBoolOr("SupportsTechnicalDictionaries", true));
}

TEST_F(RegistryLayer, KeyPaths)
{
    EXPECT_EQ(ConfigKeyPath(""), "Software\\Brevant\\Configuration");
    EXPECT_EQ(ConfigKeyPath("Telvane"), "Software\\Brevant\\Configuration\\Telvane");
    // The product name is replaced both in the root component and at the start of the last
    // component.
    EXPECT_EQ(UserConfigKeyPath("Software\\Brevant\\Configuration\\BrevantX"),
              "Software\\Vantrel\\Configuration\\VantrelX");
    EXPECT_STREQ(ProductKeyName(), "Brevant");
    EXPECT_EQ(ProductConfigRootPath(), "Software\\Brevant\\Configuration");
}

TEST_F(RegistryLayer, HostFlagsAreReadOncePerProcess)
{
    // The first call caches false, so importing the flags changes nothing until the cache is
    // cleared.
    EXPECT_FALSE(ServiceSupportsTechnicalDictionaries());
    EXPECT_FALSE(ServiceSupportsCreatingUserDictionaries());
    Import((std::string("[HKLM\\") + kHostServerKeyPath +
            "]\n\"SupportsTechnicalDictionaries\" = dword:1\n\"SupportsUserDictionaries\" = dword:1\n")
               .c_str());
    EXPECT_FALSE(ServiceSupportsTechnicalDictionaries()); // first answer kept
    ResetConfigStateForTesting();
    EXPECT_TRUE(ServiceSupportsTechnicalDictionaries());
    EXPECT_TRUE(ServiceSupportsCreatingUserDictionaries()); // default true once user dictionaries are
}

TEST(ConfigText, ServerNamesAndExtensions)
{
    // A loopback address with a port becomes "localhost". Otherwise the scheme is dropped, and
    // dots, slashes and backslashes become spaces.
    EXPECT_EQ(NormalizeServerName("http://127.0.0.1:8080"), "localhost");
    EXPECT_EQ(NormalizeServerName("http://mt.example.org/path\\x"), "mt example org path x");
    // The product domain suffix and everything after it are removed.
    EXPECT_EQ(NormalizeServerName(std::string("tr") + kProductDomainSuffix + "/x"), "tr");
    // Extension checks ignore case and accept a leading dot.
    EXPECT_TRUE(IsImageExtension("JPG"));
    EXPECT_TRUE(IsImageExtension(".tiff"));
    EXPECT_FALSE(IsImageExtension("svg"));
    EXPECT_TRUE(IsClassicDocumentExtension("WPD"));
    EXPECT_TRUE(IsXmlDocumentExtension("odt"));
    EXPECT_FALSE(IsXmlDocumentExtension("doc"));
    // Gives the file name without directory or extension; a bare name with no directory gives "".
    EXPECT_EQ(RunAtStartupValueName("/opt/k/Telvane.bin"), "Telvane");
    EXPECT_EQ(RunAtStartupValueName("Telvane"), "");
}

} // namespace
} // namespace telvane
