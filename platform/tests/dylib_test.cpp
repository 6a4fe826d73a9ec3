/*
 * Checks how the shared-library layer turns Windows library names into Linux file names, opens a
 * built test library at KV_TEST_LIB, and resolves symbols from it. It also maps code addresses
 * back to the file and folder they were loaded from, and reports Windows-style error codes for
 * missing modules and symbols. SharedLibrary::loaded is checked before open, after open and after
 * close, which ties the object's life to the library staying mapped.
 */
#include "platform/dylib.h"
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace
{

// The test library's folder, used both as a search folder and as the expected folder of its
// functions.
const std::string kLibDir = fs::path(KV_TEST_LIB).parent_path().string();

TEST(SharedLibrary, WindowsNamesMapToOurs)
{
    // A .dll extension is dropped in any case, and "lib" is put before the name and ".so" after
    // it. A name without an extension gets the same. Backslashes become slashes and the folder is
    // kept, while names already in .so form, versioned ones included, stay as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"Vyr.dll", "libVyr.so"},
        {"KerrovaLexicon.DLL", "libKerrovaLexicon.so"},
        {"Sorvance", "libSorvance.so"},
        {"vyrrc_EN.dll", "libvyrrc_EN.so"},
        {"C:\\tools\\tarrow.dll", "C:/tools/libtarrow.so"},
        {"/opt/k/Vyr.dll", "/opt/k/libVyr.so"},
        {"libVyr.so", "libVyr.so"},
        {"libdb_cxx-5.3.so.1", "libdb_cxx-5.3.so.1"},
    };
    for (const auto& [win, ours] : cases)
        EXPECT_EQ(plat::library_file_name(win), ours) << win;
}

TEST(SharedLibrary, LoadsResolvesAndFindsItsFolder)
{
    std::string path = kLibDir + "/" + plat::library_file_name("KvTestLib.dll");
    // The built path must be the one library_file_name yields, so the mapping agrees with how the
    // library was named at build time.
    ASSERT_EQ(path, KV_TEST_LIB);
    EXPECT_FALSE(plat::SharedLibrary::loaded(path));
    plat::SharedLibrary lib;
    ASSERT_TRUE(lib.open(path)) << lib.error();
    EXPECT_TRUE(plat::SharedLibrary::loaded(path));

    auto add = lib.function<int (*)(int, int)>("kv_test_add");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);
    // module_path_of maps a code address back to the file of the library that contains it.
    EXPECT_EQ(plat::module_path_of(reinterpret_cast<const void*>(add)), path);
    EXPECT_EQ(plat::module_folder_of(reinterpret_cast<const void*>(add)), kLibDir);

    // The error is cleared first, so ERROR_PROC_NOT_FOUND can only come from the failed lookup.
    plat::set_last_error(0);
    EXPECT_EQ(lib.symbol("kv_no_such_symbol"), nullptr);
    EXPECT_EQ(plat::get_last_error(), plat::ERROR_PROC_NOT_FOUND);
    EXPECT_FALSE(lib.error().empty());

    // A move leaves the source closed; only moved holds the library, and closing it unloads it.
    plat::SharedLibrary moved = std::move(lib);
    EXPECT_FALSE(lib.is_open());
    EXPECT_TRUE(moved.is_open());
    moved.close();
    EXPECT_FALSE(plat::SharedLibrary::loaded(path));
}

TEST(SharedLibrary, OpensByWindowsNameFromTheFirstFolderThatHasIt)
{
    plat::SharedLibrary lib;
    // Folders are tried in order; the missing first one is passed over.
    ASSERT_TRUE(lib.open_by_name("KvTestLib.dll", {"/nonexistent", kLibDir})) << lib.error();
    EXPECT_EQ(lib.path(), KV_TEST_LIB);
    EXPECT_NE(lib.symbol("kv_test_add"), nullptr);
    plat::SharedLibrary missing;
    EXPECT_FALSE(missing.open_by_name("KvNoSuchLib.dll", {kLibDir}));
    // A name found in no folder reports ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(plat::get_last_error(), plat::ERROR_MOD_NOT_FOUND);
}

TEST(SharedLibrary, MissingLibraryFails)
{
    plat::SharedLibrary lib;
    plat::set_last_error(0);
    EXPECT_FALSE(lib.open(kLibDir + "/libNoSuchThing.so"));
    EXPECT_EQ(plat::get_last_error(), plat::ERROR_MOD_NOT_FOUND);
    EXPECT_FALSE(lib.error().empty());
    // Asking an unopened library for a symbol gives null.
    EXPECT_EQ(lib.symbol("x"), nullptr);
}

// Lives in the test program itself, so its address maps to the program file.
void a_function_in_the_program() {}

TEST(SharedLibrary, ProgramFolder)
{
    std::string self = plat::program_path();
    // program_path gives the resolved path, with symbolic links followed.
    EXPECT_EQ(self, fs::canonical("/proc/self/exe").string());
    EXPECT_EQ(plat::program_folder(), fs::path(self).parent_path().string());
    EXPECT_EQ(plat::module_path_of(reinterpret_cast<const void*>(&a_function_in_the_program)), self);
    // A null address belongs to no module and gives an empty string.
    EXPECT_EQ(plat::module_path_of(nullptr), "");
}

} // namespace
