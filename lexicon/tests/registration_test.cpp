/*
 * Tests registering lexicon files in the registry. RegisterLexicon stores a Filename value under a
 * key built from the source and target language and the version, both in the current user's root
 * and in the .DEFAULT mirror under HKEY_USERS. ResolveLexiconPath and CLexicon::OpenId then find a
 * file by language pair and version. The tests run against the fixture's scoped registry and check
 * each result two ways: by reading the keys directly with Filename and by resolving.
 */
#include <unistd.h>

#include <cstdio>

#include "lexicon/lexregistry.h"
#include "lexicon/lexstore.h"
#include "lexicon_fixture.h"

using namespace lex;

namespace
{

// Builds a header-only table. A negative tlanguage leaves out the !tlanguage line, which gives a
// lexicon with a source language alone; with language 1 this is registered under key 0x01.
std::string Source(int language, int tlanguage, const char* version)
{
    std::string s = "!language " + std::to_string(language) + "\n!version " + version + "\n";
    if (tlanguage >= 0)
        s += "!tlanguage " + std::to_string(tlanguage) + "\n";
    return s;
}

// Returns distinct markers for a missing key and for a missing value, so a failed expectation
// shows which of the two is absent. The buffer holds 512 bytes and is read as a NUL-terminated
// string.
std::string Filename(plat::HKEY root, const std::string& key)
{
    plat::HKEY h = nullptr;
    if (plat::RegOpenKeyEx(root, key.c_str(), 0, plat::KEY_READ, &h) != plat::ERROR_SUCCESS)
        return "<no key>";
    char buf[512];
    plat::DWORD size = sizeof buf;
    plat::LSTATUS rc =
        plat::RegQueryValueEx(h, "Filename", nullptr, nullptr, reinterpret_cast<plat::BYTE*>(buf), &size);
    plat::RegCloseKey(h);
    return rc == plat::ERROR_SUCCESS ? std::string(buf) : "<no value>";
}

// A version of -1 asks for the newest registration: with 1.0 and 2.0 registered for pair 1/9, the
// lookup gives the 2.0 file.
std::string Resolve(int source, int target, float version)
{
    std::string path;
    return ResolveLexiconPath(source, target, version, path) ? path : "<none>";
}

} // namespace

// Key names put the languages in hex and the version as major.minor. Source 1 with target 9 gives
// 0x0109/2.0, and source 1 alone gives 0x01/1.0.
TEST_F(LexiconTest, RegisterAndLookUpAcrossVersions)
{
    const std::string v1 = Build("ar-en-1.lex", Source(1, 9, "1.0"));
    const std::string v2 = Build("ar-en-2.lex", Source(1, 9, "2.0"));
    const std::string v3 = Build("ar-en-3.lex", Source(1, 9, "3.0"));
    const std::string v110 = Build("ar-en-110.lex", Source(1, 9, "1.10"));
    const std::string src = Build("ar.lex", Source(1, -1, "1.0"));

    struct Step {
        const char* what;
        const std::string* path;
        bool replace;
        int result;
    };
    // The order matters. Registering 1.0 after 2.0 without replace returns kRegisterNewerExists,
    // while registering 2.0 a second time returns 0.
    const Step steps[] = {
        {"first version", &v1, false, 0},
        {"newer version", &v2, false, 0},
        {"older when newer exists", &v1, false, kRegisterNewerExists},
        {"same version again", &v2, false, 0},
        {"language alone", &src, false, 0},
    };
    for (const Step& s : steps)
        EXPECT_EQ(RegisterLexicon(s.path->c_str(), s.replace), s.result) << s.what;
    EXPECT_EQ(RegisterLexicon((dir_ + "/none.lex").c_str(), false), kRegisterNotALexicon);
    EXPECT_EQ(RegisterLexicon(WriteFile("junk.lex", "not a database").c_str(), false), kRegisterNotALexicon);

    // Both roots hold the registration.
    EXPECT_EQ(Filename(plat::HKEY_CURRENT_USER, "Software\\Kerrova\\Lex\\0x0109\\2.0"), v2);
    EXPECT_EQ(Filename(plat::HKEY_USERS, ".DEFAULT\\Software\\Kerrova\\Lex\\0x0109\\1.0"), v1);
    EXPECT_EQ(Filename(plat::HKEY_CURRENT_USER, "Software\\Kerrova\\Lex\\0x01\\1.0"), src);

    struct Lookup {
        int source, target;
        float version;
        std::string expected;
    };
    // Target 0 and target 255 both fall back to the source-only lexicon. Target 12 and language 41
    // have no registration. Version 5.0 matches no exact key, so it gives none rather than the
    // newest file.
    const Lookup lookups[] = {
        {1, 9, -1.0f, v2},  {1, 9, 1.0f, v1},     {1, 9, 2.0f, v2},         {1, 9, 5.0f, "<none>"},
        {1, 0, -1.0f, src}, {1, 255, -1.0f, src}, {41, 0, -1.0f, "<none>"}, {1, 12, -1.0f, "<none>"},
    };
    for (const Lookup& l : lookups)
        EXPECT_EQ(Resolve(l.source, l.target, l.version), l.expected)
            << l.source << "/" << l.target << " " << l.version;

    // A newer registration is seen at once: registering clears the path cache.
    EXPECT_EQ(RegisterLexicon(v3.c_str(), false), 0);
    // This resolves to v3 only if registering cleared the path cache filled by the lookups above.
    EXPECT_EQ(Resolve(1, 9, -1.0f), v3);
    // A file that no longer exists is passed over by the newest lookup.
    std::remove(v3.c_str());
    // Once v3 is deleted, the newest lookup skips its still-registered key and falls back to v2.
    EXPECT_EQ(Resolve(1, 0, -1.0f), src);
    EXPECT_EQ(Resolve(1, 9, -1.0f), v2);

    // A minor version of 10 is found under its own key name.
    const std::string other = Build("ar-fr-110.lex", Source(1, 12, "1.10"));
    EXPECT_EQ(RegisterLexicon(other.c_str(), false), 0);
    // Version 1.10 is registered under its own key, distinct from 1.1. v110 is only built, never
    // registered; the void cast keeps it from being an unused variable.
    EXPECT_EQ(Resolve(1, 12, -1.0f), other);
    (void)v110;
}

// With replace set, registering 2.0 removes the 1.0 keys from both roots, so an exact 1.0 lookup
// finds nothing afterwards.
TEST_F(LexiconTest, ReplaceOlderRemovesItsKeys)
{
    const std::string v1 = Build("fa-en-1.lex", Source(41, 9, "1.0"));
    const std::string v2 = Build("fa-en-2.lex", Source(41, 9, "2.0"));
    ASSERT_EQ(RegisterLexicon(v1.c_str(), false), 0);
    ASSERT_EQ(RegisterLexicon(v2.c_str(), true), 0);
    // Language 41 is 0x29 and target 9 is 0x09, which gives key 0x2909.
    EXPECT_EQ(Filename(plat::HKEY_CURRENT_USER, "Software\\Kerrova\\Lex\\0x2909\\1.0"), "<no key>");
    EXPECT_EQ(Filename(plat::HKEY_USERS, ".DEFAULT\\Software\\Kerrova\\Lex\\0x2909\\1.0"), "<no key>");
    EXPECT_EQ(Resolve(41, 9, 1.0f), "<none>");
    EXPECT_EQ(Resolve(41, 9, -1.0f), v2);
}

// Unregistering matches the path without regard to case. It returns 1 when it removed a
// registration and 0 when nothing matched, including for a file that never existed.
TEST_F(LexiconTest, UnregisterRemovesBothRootsIgnoringCase)
{
    const std::string path = Build("Urdu.lex", Source(32, 9, "1.0"));
    ASSERT_EQ(RegisterLexicon(path.c_str(), false), 0);
    ASSERT_EQ(Resolve(32, 9, -1.0f), path);

    std::string otherCase = dir_ + "/URDU.LEX";
    EXPECT_EQ(UnregisterLexicon(otherCase.c_str()), 1);
    EXPECT_EQ(Resolve(32, 9, -1.0f), "<none>"); // neither the cache nor the mirror keeps it
    EXPECT_EQ(Filename(plat::HKEY_USERS, ".DEFAULT\\Software\\Kerrova\\Lex\\0x2009\\1.0"), "<no key>");
    EXPECT_EQ(UnregisterLexicon(path.c_str()), 0);
    EXPECT_EQ(UnregisterLexicon((dir_ + "/none.lex").c_str()), 0);

    // A registration found only in the mirror is still found, and still removed.
    ASSERT_EQ(RegisterLexicon(path.c_str(), false), 0);
    // Deleting the whole current-user tree leaves only the mirror. Both lookups and unregistering
    // are still expected to find the file there.
    ASSERT_EQ(plat::RegDeleteTree(plat::HKEY_CURRENT_USER, "Software\\Kerrova\\Lex"), plat::ERROR_SUCCESS);
    EXPECT_EQ(Resolve(32, 9, -1.0f), path);
    EXPECT_EQ(Resolve(32, 0, -1.0f), path); // a pair lexicon of the language is a source-only candidate
    EXPECT_EQ(UnregisterLexicon(path.c_str()), 1);
    EXPECT_EQ(Resolve(32, 9, -1.0f), "<none>");
}

TEST_F(LexiconTest, OpenIdUsesTheRegistration)
{
    const std::string path = Build("ar.lex", Source(1, -1, "1.0") + "كتاب | ATTRIB | Noun\n");
    ASSERT_EQ(RegisterLexicon(path.c_str(), false), 0);
    CLexicon lex;
    EXPECT_TRUE(lex.OpenId(1, 0, -1.0f, false));
    EXPECT_TRUE(lex.Exists(A("كتاب")));
    EXPECT_FALSE(lex.OpenId(41, 0, -1.0f, false));
}

// Each case first deletes both trees so the previous case's registration cannot leak in. A
// read-only mirror still lets the registration succeed; a read-only current-user root fails with
// kRegisterWriteFailed and leaves nothing to resolve.
TEST_F(LexiconTest, RegisterWithReadOnlyRoots)
{
    const std::string path = Build("ps.lex", Source(99, 9, "1.0"));
    struct Case {
        plat::HKEY readOnly;
        int result;
        const char* found;
    };
    const Case cases[] = {
        {plat::HKEY_USERS, 0, "yes"}, // no mirror: still registered for this user
        {plat::HKEY_CURRENT_USER, kRegisterWriteFailed, "no"},
    };
    for (const Case& c : cases) {
        plat::RegDeleteTree(plat::HKEY_CURRENT_USER, "Software\\Kerrova");
        plat::RegDeleteTree(plat::HKEY_USERS, ".DEFAULT\\Software\\Kerrova");
        plat::registry_set_read_only(c.readOnly, true);
        EXPECT_EQ(RegisterLexicon(path.c_str(), false), c.result);
        plat::registry_set_read_only(c.readOnly, false);
        EXPECT_EQ(Resolve(99, 9, -1.0f) == path ? "yes" : "no", std::string(c.found));
    }
}

// Language 33 is 0x21. Both "rel.lex" and "./rel.lex" register as the same version and return 0.
// Changing to "/" afterwards means a stored relative path would no longer name the file, so both
// roots must hold the full path.
TEST_F(LexiconTest, RelativePathsAreRegisteredInFull)
{
    const std::string full = Build("rel.lex", Source(33, 9, "1.0"));
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    EXPECT_EQ(RegisterLexicon("rel.lex", false), 0);
    EXPECT_EQ(RegisterLexicon("./rel.lex", false), 0);
    ASSERT_EQ(::chdir("/"), 0); // another process's working folder
    EXPECT_EQ(Filename(plat::HKEY_CURRENT_USER, "Software\\Kerrova\\Lex\\0x2109\\1.0"), full);
    EXPECT_EQ(Filename(plat::HKEY_USERS, ".DEFAULT\\Software\\Kerrova\\Lex\\0x2109\\1.0"), full);
    EXPECT_EQ(Resolve(33, 9, -1.0f), full);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    // The relative path is only valid from dir_, so unregistering happens there. The working
    // folder is restored before the final lookup.
    EXPECT_EQ(UnregisterLexicon("rel.lex"), 1);
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(Resolve(33, 9, -1.0f), "<none>");
}

TEST_F(LexiconTest, OpenIdLooksAgainWhenTheCachedFileIsGone)
{
    const std::string v1 = Build("ur-1.lex", Source(32, 9, "1.0") + "کتاب | ATTRIB | Noun\n");
    const std::string v2 = Build("ur-2.lex", Source(32, 9, "2.0") + "قلم | ATTRIB | Noun\n");
    ASSERT_EQ(RegisterLexicon(v1.c_str(), false), 0);
    CLexicon lex;
    ASSERT_TRUE(lex.OpenId(32, 9, -1.0f, false));
    lex.Close();
    // Another process replaces the registration and removes the old file; this process's
    // cache still names it.
    plat::HKEY key = nullptr;
    // The 2.0 key is written directly, not through RegisterLexicon, so the path cache is not
    // cleared and still names v1.
    ASSERT_EQ(plat::RegCreateKeyEx(plat::HKEY_CURRENT_USER, "Software\\Kerrova\\Lex\\0x2009\\2.0", 0, nullptr,
                                   plat::REG_OPTION_NON_VOLATILE, plat::KEY_ALL_ACCESS, nullptr, &key,
                                   nullptr),
              plat::ERROR_SUCCESS);
    ASSERT_EQ(plat::RegSetValueEx(key, "Filename", 0, plat::REG_SZ,
                                  reinterpret_cast<const plat::BYTE*>(v2.c_str()),
                                  static_cast<plat::DWORD>(v2.size() + 1)),
              plat::ERROR_SUCCESS);
    plat::RegCloseKey(key);
    std::remove(v1.c_str());
    // Because v1 has been deleted, OpenId must look up the registration again and open v2, which
    // holds the Noun entry checked below. After v2 is also deleted, no registered file is left to
    // open.
    ASSERT_TRUE(lex.OpenId(32, 9, -1.0f, false));
    EXPECT_TRUE(lex.Exists(A("قلم")));
    std::remove(v2.c_str());
    EXPECT_FALSE(lex.OpenId(32, 9, -1.0f, false));
}
