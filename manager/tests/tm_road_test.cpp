// A file translation through libVyr.so with a registered memory and a copying stand-in engine:
// the sentence the memory holds comes from the memory, the engine is asked for the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "manager/api/vyrapi.h"
#include "manager/tests/road_fixture.h"
#include "manager/tm/tmapi.h"
#include "platform/codepage.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace
{

const std::string kKnown = "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8 \xDB\x81\xDB\x92.";   // "kitab hai."
const std::string kUnknown = "\xDB\x81\xDB\x92 \xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8."; // "hai kitab."
// The copying stand-in gives Urdu back untranslated; the English reader gets it in Latin letters.
const std::string kKnownRomanised = "Katab He.";
const std::string kUnknownRomanised = "He Katab.";

class TMRoadTest : public ::testing::Test
{
  protected:
    // The library stays loaded for the suite, as in a host process.
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/kv-tmroad-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        for (const char* d : {"/prog/tools", "/sys", "/tmp", "/files"})
            fs::create_directories(dir_ + d);
        fs::create_symlink(VYR_STAND_IN, dir_ + "/prog/tools/morvel");
        fs::create_symlink(TM_LIBRARY, dir_ + "/prog/tools/libKerrovaTM2.so");
        ::setenv("KERROVA_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
        ::setenv("KERROVA_COMMON_TOOLS", (dir_ + "/common").c_str(), 1);
        ::setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
        ::setenv("VYR_STANDIN_KEEP", (dir_ + "/engine-input").c_str(), 1);
        plat::registry_reset();
        std::string error;
        ASSERT_EQ(plat::reg_import_text(VadaRegistryText(dir_ + "/sys"), &error), plat::ERROR_SUCCESS)
            << error;
        vyr_ = dlopen(VYR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(vyr_, nullptr) << dlerror();
        Vyr<void (*)(const char*)>("VyrAPI_SetWorkingFolder")((dir_ + "/prog").c_str());
        tm_ = dlopen(TM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(tm_, nullptr) << dlerror();
    }
    static void TearDownTestSuite()
    {
        if (vyr_)
            dlclose(vyr_);
        if (tm_)
            dlclose(tm_);
        ::unsetenv("VYR_STANDIN_KEEP");
        plat::registry_reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    template <typename F> static F Vyr(const char* name) { return reinterpret_cast<F>(dlsym(vyr_, name)); }
    template <typename F> static F Tm(const char* name) { return reinterpret_cast<F>(dlsym(tm_, name)); }

    // An Urdu-English memory holding one sentence.
    std::string MakeMemory()
    {
        std::string path = dir_ + "/memory.tm";
        std::u16string wide = plat::utf8_to_utf16(path);
        EXPECT_EQ(Tm<TMAPI_CreateTM_t>("TMAPI_CreateTM")(wide.c_str(), 32, 9), 0);
        TMHandle db = Tm<TMAPI_OpenTMDb_t>("TMAPI_OpenTMDb")(wide.c_str());
        EXPECT_NE(db, nullptr);
        EXPECT_EQ(Tm<TMAPI_AddSentencePair_t>("TMAPI_AddSentencePair")(
                      db, plat::utf8_to_utf16(kKnown).c_str(), u"It is a book."),
                  0);
        Tm<TMAPI_CloseHandle_t>("TMAPI_CloseHandle")(db);
        return path;
    }

    // Translates `input` (UTF-8); the output, and what the engine was given.
    int Translate(const std::string& input, uint32_t flags, std::string& output, std::string& engineInput)
    {
        VyrTranslateFileRequest r = UrduFileRequest(dir_, input, "utf-8", "utf-8");
        fs::remove(dir_ + "/engine-input");
        r.flags = flags;
        int rc = Vyr<int (*)(void*)>("VyrAPI_TranslateFile2")(&r);
        output = ReadFile(r.outputPath);
        engineInput = ReadFile(dir_ + "/engine-input");
        return rc;
    }
    static std::string Line(std::string s)
    {
        while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
            s.pop_back();
        return s;
    }

    static std::string dir_;
    static void* vyr_;
    static void* tm_;
};

std::string TMRoadTest::dir_;
void* TMRoadTest::vyr_ = nullptr;
void* TMRoadTest::tm_ = nullptr;

TEST_F(TMRoadTest, AStoredSentenceComesFromTheMemoryAndTheEngineGetsTheRest)
{
    ASSERT_EQ(Vyr<int (*)(const char*, int, int)>("VyrAPI_RegisterTMDatabase")(MakeMemory().c_str(), 0, 1),
              0);

    // How the engine sees each sentence on its own, without the memory.
    std::string out, knownForEngine, unknownForEngine;
    ASSERT_EQ(Translate(kKnown + "\r\n", 0, out, knownForEngine), 0);
    ASSERT_EQ(Translate(kUnknown + "\r\n", 0, out, unknownForEngine), 0);

    std::string engineInput;
    ASSERT_EQ(Translate(kKnown + "\r\n" + kUnknown + "\r\n", VYR_FLAG_TM, out, engineInput), 0);
    EXPECT_NE(engineInput.find("$$!>tm0 m:0<!$$.\r\nxqetmnoqx."), std::string::npos) << engineInput;
    EXPECT_NE(engineInput.find(Line(unknownForEngine)), std::string::npos);
    EXPECT_EQ(engineInput.find(Line(knownForEngine)), std::string::npos);

    EXPECT_EQ(out.find("It is a book."), 0u) << out;
    EXPECT_NE(out.find(kUnknownRomanised), std::string::npos) << out;
    EXPECT_EQ(out.find(kKnownRomanised), std::string::npos) << out;
    EXPECT_EQ(out.find("xqetm"), std::string::npos) << out;
    EXPECT_EQ(out.find("$$!>"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_empty(dir_ + "/tmp"));

    // Without the flag the memory is not asked.
    ASSERT_EQ(Translate(kKnown + "\r\n", 0, out, engineInput), 0);
    EXPECT_EQ(out.find("It is a book."), std::string::npos) << out;
}

TEST_F(TMRoadTest, WithoutARegisteredMemoryTheEngineTranslatesEverything)
{
    // Made, but withdrawn from its pair.
    ASSERT_EQ(Vyr<int (*)(const char*, int, int)>("VyrAPI_RegisterTMDatabase")(MakeMemory().c_str(), 0, 0),
              0);
    std::string out, engineInput;
    ASSERT_EQ(Translate(kKnown + "\r\n", VYR_FLAG_TM, out, engineInput), 0);
    EXPECT_EQ(engineInput.find("$$!>tm"), std::string::npos) << engineInput;
    EXPECT_NE(out.find(kKnownRomanised), std::string::npos) << out;
    EXPECT_TRUE(fs::is_empty(dir_ + "/tmp"));
}

TEST_F(TMRoadTest, VyrctlStoresRegistersAndTranslatesWithTheMemory)
{
    // An installed layout: the library, its tools folder with the engine and the memory library.
    std::string inst = dir_ + "/inst";
    fs::create_directories(inst + "/tools");
    fs::create_symlink(VYR_LIBRARY, inst + "/libVyr.so");
    fs::create_symlink(VYR_STAND_IN, inst + "/tools/morvel");
    fs::create_symlink(TM_LIBRARY, inst + "/tools/libKerrovaTM2.so");
    auto vyrctl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {VYRCTL, "--lib", inst + "/libVyr.so"});
        plat::Process p;
        plat::ProcessOptions opt;
        opt.stdout_path = dir_ + "/vyrctl.out";
        if (p.start(args, opt) != 0)
            return -1;
        p.wait(plat::kWaitInfinite);
        return static_cast<int>(p.exit_code());
    };
    std::string memory = dir_ + "/by-vyrctl.tm";
    ASSERT_EQ(vyrctl({"tm-add", memory, "--pair", "ur-en", kKnown, "Stored by vyrctl."}), 0);
    ASSERT_EQ(vyrctl({"tm-register", memory, "1"}), 0);
    WriteFile(dir_ + "/files/story.txt", kKnown + "\r\n" + kUnknown + "\r\n");
    ASSERT_EQ(vyrctl({"translate", "--pair", "ur-en", "--in", dir_ + "/files/story.txt", "--out",
                      dir_ + "/files/story.en", "--ienc", "utf-8", "--oenc", "utf-8", "--tm"}),
              0);
    std::string out = ReadFile(dir_ + "/files/story.en");
    EXPECT_EQ(out.find("Stored by vyrctl."), 0u) << out;
    // What the memory lacks the stand-in engine gives back untranslated: Urdu, written in Latin letters.
    EXPECT_NE(out.find(kUnknownRomanised), std::string::npos) << out;
    // A pair the memory was not made for is refused.
    EXPECT_NE(vyrctl({"tm-add", memory, "--pair", "ar-en", "x", "y"}), 0);
}

// The installed system with the real engine and the Urdu-English pair, as a user runs it.
class TMInstalledTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kv-tminst-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        inst_ = dir_ + "/inst";
        fs::create_directories(inst_ + "/tools");
        fs::create_directories(dir_ + "/tmp");
        fs::create_symlink(VYR_LIBRARY, inst_ + "/libVyr.so");
        fs::create_symlink(VYR_MORVEL, inst_ + "/tools/morvel");
        fs::create_symlink(TM_LIBRARY, inst_ + "/tools/libKerrovaTM2.so");
        fs::copy(YE_PAIR_DIR, inst_ + "/UrEn");
        fs::copy_file(YE_DIN, inst_ + "/UrEn/UR-EN.din");
        env_ = {"KERROVA_REGISTRY_DIR=" + dir_ + "/registry", "TMPDIR=" + dir_ + "/tmp",
                "KERROVA_COMMON_TOOLS=" + dir_ + "/common"};
        ASSERT_EQ(Vyrctl({"register", inst_ + "/UrEn/UR-EN.din", "--locale", "EN"}), 0);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    int Vyrctl(std::vector<std::string> args)
    {
        args.insert(args.begin(), {VYRCTL, "--lib", inst_ + "/libVyr.so"});
        plat::Process p;
        plat::ProcessOptions opt;
        opt.working_dir = cwd_;
        opt.stdout_path = dir_ + "/vyrctl.out";
        opt.stderr_path = dir_ + "/vyrctl.err";
        for (const std::string& e : env_)
            opt.env.emplace_back(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
        if (p.start(args, opt) != 0)
            return -1;
        p.wait(plat::kWaitInfinite);
        return static_cast<int>(p.exit_code());
    }
    std::string Translate(const std::string& text, bool tm)
    {
        WriteFile(dir_ + "/in.txt", text);
        std::vector<std::string> args{"translate", "--pair",          "ur-en",  "--in",  dir_ + "/in.txt",
                                      "--out",     dir_ + "/out.txt", "--ienc", "utf-8", "--oenc",
                                      "utf-8"};
        if (tm)
            args.push_back("--tm");
        fs::remove(dir_ + "/out.txt");
        EXPECT_EQ(Vyrctl(args), 0);
        return ReadFile(dir_ + "/out.txt");
    }
    void Memory(const std::vector<std::pair<std::string, std::string>>& pairs)
    {
        std::string memory = dir_ + "/memory" + std::to_string(++memories_) + ".tm";
        for (const auto& [source, target] : pairs)
            ASSERT_EQ(Vyrctl({"tm-add", memory, "--pair", "ur-en", source, target}), 0);
        ASSERT_EQ(Vyrctl({"tm-register", memory, "1"}), 0);
    }
    static std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(0, line.find_last_not_of('\r') + 1));
        return lines;
    }

    std::string dir_, inst_;
    std::string cwd_; // where vyrctl runs; "" is the test's own folder
    std::vector<std::string> env_;
    int memories_ = 0;
};

TEST_F(TMInstalledTest, EachStoredSentenceTakesItsOwnLineOfTheOutput)
{
    // The start of the demo story: sentences ending in ۔ on lines of their own.
    std::vector<std::string> input = Lines(ReadFile(std::string(KV_SOURCE_DIR) + "/data/ye/demo/story.ur"));
    input.resize(5);
    std::string story, crlf;
    for (const std::string& l : input) {
        story += l + "\n";
        crlf += l + "\r\n";
    }
    std::vector<std::string> plain = Lines(Translate(story, false));
    ASSERT_EQ(plain.size(), 5u);

    // A memory that holds none of the story changes nothing, not even a line end.
    Memory({{"\xD9\x86\xDB\x81\xDB\x8C\xDA\xBA\xDB\x94", "NOTHING."}});
    EXPECT_EQ(Lines(Translate(story, true)), plain);

    Memory({{input[1], "STORED TWO."}, {input[3], "STORED FOUR."}});
    for (const std::string& text : {story, crlf}) {
        std::vector<std::string> expected = plain;
        expected[1] = "STORED TWO.";
        expected[3] = "STORED FOUR.";
        EXPECT_EQ(Lines(Translate(text, true)), expected) << (text == crlf ? "CR LF" : "LF");
    }
    // Blank lines, the last ones included, stay where they were.
    std::string spaced = input[1] + "\n\n" + input[0] + "\n\n";
    std::vector<std::string> expected = {"STORED TWO.", "", plain[0], ""};
    EXPECT_EQ(Lines(Translate(spaced, true)), expected);
    // Blank lines before a stored sentence too.
    std::string before = "\n" + input[0] + "\n\n\n" + input[1] + "\n";
    expected = {"", plain[0], "", "", "STORED TWO."};
    EXPECT_EQ(Lines(Translate(before, true)), expected);
}

TEST_F(TMInstalledTest, AStoredPhraseStaysInItsOwnSentence)
{
    // علی, with the ی windows-1256 lacks, in three sentences, and in a dozen same lines.
    const std::string ali = "\xD8\xB9\xD9\x84\xDB\x8C";
    Memory({{ali, "ALI"}});
    std::string three =
        "\xD9\x88\xDB\x81 " + ali +
        " \xDA\xA9\xDB\x92 \xD8\xB3\xD8\xA7\xD8\xAA\xDA\xBE \xDB\x81\xDB\x92\xDB\x94\n" +
        "\xD8\xB3\xD8\xA7\xD8\xB1\xDB\x81 " + ali +
        " \xDA\xA9\xD9\x88 \xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8 \xD8\xAF\xDB\x8C\xD8\xAA\xDB\x8C "
        "\xDB\x81\xDB\x92\xDB\x94\n" +
        ali + " \xD8\xA7\xDA\x86\xDA\xBE\xD8\xA7 \xD9\x84\xDA\x91\xDA\xA9\xD8\xA7 \xDB\x81\xDB\x92\xDB\x94\n";
    std::vector<std::string> lines = Lines(Translate(three, true));
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& l : lines)
        EXPECT_EQ(l.find("ALI"), l.rfind("ALI")) << l; // once
    for (const std::string& l : lines)
        EXPECT_NE(l.find("ALI"), std::string::npos) << l;
    EXPECT_EQ(lines[2].find("ALI"), 0u);
    EXPECT_NE(lines[0].find("ALI"), 0u); // in place, not at the start of its line

    std::string dozen;
    for (int i = 0; i < 12; ++i)
        dozen += three.substr(0, three.find('\n') + 1);
    lines = Lines(Translate(dozen, true));
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[0]), 12);
    EXPECT_NE(lines[0].find("ALI"), std::string::npos) << lines[0];
}

// A sentence stored in one spelling of its words is found in any other: the road hands the memory
// the dictionary's spelling, so the stored one is compared in it too.
TEST_F(TMInstalledTest, AStoredSentenceIsFoundInEverySpellingOfItsWords)
{
    struct Row {
        const char* name;
        std::string stored, other; // two spellings of one sentence
    };
    const std::vector<Row> rows = {
        // وہ گھر گۓ۔ / وہ گھر گئے۔ (ۓ for ئے)
        {"yeh with hamza above", "\xD9\x88\xDB\x81 \xDA\xAF\xDA\xBE\xD8\xB1 \xDA\xAF\xDB\x93\xDB\x94",
         "\xD9\x88\xDB\x81 \xDA\xAF\xDA\xBE\xD8\xB1 \xDA\xAF\xD8\xA6\xDB\x92\xDB\x94"},
        // مجھے پانی چاہیئے۔ / مجھے پانی چاہیے۔
        {"a word with and without its hamza",
         "\xD9\x85\xD8\xAC\xDA\xBE\xDB\x92 \xD9\xBE\xD8\xA7\xD9\x86\xDB\x8C "
         "\xDA\x86\xD8\xA7\xDB\x81\xDB\x8C\xD8\xA6\xDB\x92\xDB\x94",
         "\xD9\x85\xD8\xAC\xDA\xBE\xDB\x92 \xD9\xBE\xD8\xA7\xD9\x86\xDB\x8C "
         "\xDA\x86\xD8\xA7\xDB\x81\xDB\x8C\xDB\x92\xDB\x94"},
        {"a madda typed after alef", "ا\u0653ج بارش ہو گی۔", "آج بارش ہو گی۔"},
    };
    for (const Row& r : rows) {
        for (bool variantStored : {true, false}) {
            const std::string& stored = variantStored ? r.stored : r.other;
            const std::string& other = variantStored ? r.other : r.stored;
            Memory({{stored, "FROM THE MEMORY."}});
            for (const std::string* text : {&stored, &other})
                EXPECT_EQ(Lines(Translate(*text + "\n", true)), std::vector<std::string>{"FROM THE MEMORY."})
                    << r.name << (variantStored ? ", variant stored" : ", standard stored")
                    << (text == &stored ? ", as stored" : ", in the other spelling");
        }
    }
}

// A sentence stored with a character windows-1256 lacks (an emoji, a Latin letter with an accent,
// an honorific) is found in the text as stored: the road takes such characters round the engine
// and the memory, and puts them back into the stored translation.
TEST_F(TMInstalledTest, AStoredSentenceWithACharacterThePageLacksIsFound)
{
    const struct {
        std::string stored, back;
    } rows[] = {
        {"لڑکا 😀 کتاب پڑھتا ہے۔", "FROM THE MEMORY. 😀"},
        {"ñandú لڑکا کتاب پڑھتا ہے۔", "ñandú FROM THE MEMORY."},
        {"محمد ﷺ نے کہا۔", "FROM THE MEMORY. ﷺ"},
    };
    for (const auto& r : rows) {
        Memory({{r.stored, "FROM THE MEMORY."}});
        EXPECT_EQ(Lines(Translate(r.stored + "\n", true)), std::vector<std::string>{r.back}) << r.stored;
    }
}

// A registry that takes no writes: registering and withdrawing say why, and the memory registered
// before stays the pair's.
TEST_F(TMInstalledTest, ARegistryThatTakesNoWritesKeepsTheRegisteredMemory)
{
    const std::string sentence = "\xD9\x86\xDB\x81\xDB\x8C\xDA\xBA\xDB\x94";
    Memory({{sentence, "FROM THE FIRST."}});
    const std::string second = dir_ + "/second.tm";
    ASSERT_EQ(Vyrctl({"tm-add", second, "--pair", "ur-en", sentence, "FROM THE SECOND."}), 0);
    env_.push_back("KERROVA_REGISTRY_READONLY=HKCU");
    for (const auto& [memory, value] : {std::pair{second, "1"}, std::pair{dir_ + "/memory1.tm", "0"}}) {
        EXPECT_EQ(Vyrctl({"tm-register", memory, value}), 1) << memory << " " << value;
        const std::string err = ReadFile(dir_ + "/vyrctl.err");
        EXPECT_NE(err.find("HKEY_CURRENT_USER is read-only"), std::string::npos) << err;
        EXPECT_NE(err.find("the registered memories stay as they were"), std::string::npos) << err;
    }
    EXPECT_EQ(Lines(Translate(sentence + "\n", true)), std::vector<std::string>{"FROM THE FIRST."});
}

// A memory registered by its path from the folder it is in serves a translation run from any other.
TEST_F(TMInstalledTest, AMemoryRegisteredByARelativePathServesFromAnyFolder)
{
    const std::string sentence = "\xD9\x86\xDB\x81\xDB\x8C\xDA\xBA\xDB\x94";
    fs::create_directories(dir_ + "/memories/elsewhere");
    ASSERT_EQ(Vyrctl({"tm-add", dir_ + "/memories/A.tm", "--pair", "ur-en", sentence, "FROM THE MEMORY."}),
              0);
    cwd_ = dir_ + "/memories";
    for (const char* given : {"A.tm", "./elsewhere/../A.tm"}) {
        cwd_ = dir_ + "/memories";
        ASSERT_EQ(Vyrctl({"tm-register", given, "1"}), 0) << ReadFile(dir_ + "/vyrctl.err");
        cwd_ = dir_ + "/memories/elsewhere";
        EXPECT_EQ(Lines(Translate(sentence + "\n", true)), std::vector<std::string>{"FROM THE MEMORY."})
            << given;
        EXPECT_EQ(ReadFile(dir_ + "/vyrctl.err").find("-14"), std::string::npos)
            << ReadFile(dir_ + "/vyrctl.err");
    }
    // Withdrawn by another spelling of its path, from another folder, it serves no more.
    ASSERT_EQ(Vyrctl({"tm-register", dir_ + "/memories/A.tm", "0"}), 0);
    EXPECT_NE(Lines(Translate(sentence + "\n", true)), std::vector<std::string>{"FROM THE MEMORY."});
}

// What a memory would keep wrongly, or a value the registration does not take, is refused naming it,
// and nothing is stored or registered.
TEST_F(TMInstalledTest, WhatTheMemoryCannotUseIsRefusedNamingIt)
{
    const std::string sentence = "\xD9\x86\xDB\x81\xDB\x8C\xDA\xBA\xDB\x94";
    const std::string memory = dir_ + "/refused.tm";
    ASSERT_EQ(Vyrctl({"tm-add", memory, "--pair", "ur-en", "x", "y"}), 0);
    const struct {
        std::vector<std::string> args;
        std::string said;
    } rows[] = {
        {{"tm-add", memory, "--pair", "ur-en", sentence, ""}, "the translation is empty"},
        {{"tm-add", memory, "--pair", "ur-en", sentence, " \t "}, "the translation is empty"},
        {{"tm-add", memory, "--pair", "ur-en", sentence + "\n" + sentence, "TWO."},
         "the source holds a line end"},
        {{"tm-add", memory, "--pair", "ur-en", sentence + "\r\n" + sentence, "TWO."},
         "the source holds a line end"},
        {{"tm-add", memory, "--pair", "ur-en", "", "NONE."}, "the source is empty"},
        {{"tm-add", memory, "--pair", "ur-en", "\n", "NONE."}, "the source is empty"},
        {{"tm-register", memory, "2"}, "VALUE 2 is neither 1 nor 0"},
        {{"tm-register", memory, "-1"}, "VALUE -1 is neither 1 nor 0"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.said);
        EXPECT_EQ(Vyrctl(r.args), 2);
        const std::string err = ReadFile(dir_ + "/vyrctl.err");
        EXPECT_NE(err.find(r.said), std::string::npos) << err;
        EXPECT_EQ(err.find("cannot be opened or written"), std::string::npos) << err;
    }
    // Nothing was stored or registered: the sentence goes to the engine.
    const std::vector<std::string> plain = Lines(Translate(sentence + "\n", false));
    EXPECT_EQ(Lines(Translate(sentence + "\n", true)), plain);
    ASSERT_EQ(Vyrctl({"tm-register", memory, "1"}), 0);
    EXPECT_EQ(Lines(Translate(sentence + "\n", true)), plain);
}

} // namespace
