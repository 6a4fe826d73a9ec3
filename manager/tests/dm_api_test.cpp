// Dictionary maintenance end to end: request files in, the tool library over a real dictionary,
// answers and dictionary records out.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "engine/store/dict.h"
#include "manager/core/app.h"
#include "manager/api/dm_export.h"
#include "manager/api/vyrapi.h"
#include "manager/dm/dmu_api.h"
#include "manager/dm/dmu_slots.h"
#include "manager/dm/tool/dmtool.h"
#include "manager/tests/vyr_fixture.h"
#include "platform/codepage.h"
#include "tools/dictasm.h"

using namespace vyr;
using namespace vyr::dm;

namespace
{

const char* const kKitab = "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8"; // the Urdu word for "book", UTF-8

// These are compiled into each new test dictionary by AddSystem. The import tests expect records
// shaped by these templates; for example, a yW noun record reads "NOUN " followed by the word.
const char* const kDefaults = R"(
yW_dmu-default-word-senses :: { 1 = [ \ STD-N FS [ FORM "" CAT N ] ] 2 = [ \ STD-V FS [ FORM "" CAT V ] ] }
ye_dmu-default-word-senses :: { 1 = [ \ TR-N WORT { [ FORM "" ] } ] 2 = [ \ TR-V WORT { [ FORM "" ] } ] }
eW_dmu-default-word-senses :: { 1 = [ \ E-N FS [ FORM "" ] ] }
yW_dmu-default-engine :: { 1 = [ \ STD-N ENGINE "text:NOUN {FORM}" ] 2 = [ ENGINE "text:WORD {KEY}" ] }
ye_dmu-default-engine :: { 1 = [ ENGINE "text:{QWORD}" ] }
)";

// Dictionary keys and records are in code page 1256, so UTF-8 request text is converted through
// UTF-16 before lookups.
std::string Cp1256(const std::string& utf8)
{
    return plat::from_utf16(1256, plat::utf8_to_utf16(utf8));
}

} // namespace

class DmApiTest : public VyrTest
{
  protected:
    // Maintenance state is reset before each test, so nothing carries over from an earlier test.
    // The tool library is copied into install/tools, where it is looked for first. The one system
    // "ye" has pair 32 << 16 | 9, matching the languages Run puts in each request.
    void SetUp() override
    {
        VyrTest::SetUp();
        ResetDmForTests();
        app_.installFolder = dir_ + "/install";
        app_.tempFolder = dir_ + "/tmp";
        std::filesystem::create_directories(app_.installFolder + "/tools");
        std::filesystem::create_directories(app_.tempFolder);
        std::filesystem::copy_file(TARROW_LIBRARY, app_.installFolder + "/tools/libtarrow.so");
        AddSystem("ye", 32 << 16 | 9, "system");
        WriteInfo("Sefwickye.ini");
    }
    void TearDown() override
    {
        ResetDmForTests();
        // The call's private folders are gone.
        EXPECT_TRUE(std::filesystem::is_empty(app_.tempFolder));
        VyrTest::TearDown();
    }
    // The dictionary and its defaults are built only when the folder has no vada.vad yet. Systems
    // added later into the same folder therefore share one dictionary. A failed compile prints the
    // tool's .out report.
    void AddSystem(const std::string& letters, uint32_t pair, const std::string& folder)
    {
        std::string location = dir_ + "/" + folder;
        std::filesystem::create_directories(location);
        if (!std::filesystem::exists(location + "/vada.vad")) {
            auto built = dictasm_build("eW core dog text:NOUN\n0S core N\n", location, "vada");
            ASSERT_TRUE(built.ok) << built.error;
            std::string defaults = Write(folder + "-defaults.ent", kDefaults);
            ASSERT_EQ(dmtool::Compile(location + "/vada", defaults, -1), 0) << Read(defaults + ".out");
        }
        SystemRecord s;
        s.detail = std::make_shared<SystemDetail>();
        s.detail->location = location;
        s.detail->systemName = "vada";
        s.letters = letters;
        s.pairId = pair;
        s.parms = "1000";
        s.sourceDir = 1;
        ASSERT_NE(app_.AddSystem(s), nullptr);
    }
    // Each line is stored through ScrambleInfoLine, not as plain text. Sections pair markers with
    // parts of speech for the y, ye and e sides.
    void WriteInfo(const std::string& name)
    {
        std::string text;
        for (const char* l :
             {"[y-POS]", "STD-N|N", "STD-V|V", "[ye-POS]", "TR-N|N", "TR-V|V", "[e-POS]", "E-N|N"}) {
            std::string s;
            ASSERT_TRUE(ScrambleInfoLine(l, s));
            text += s + "\n";
        }
        Write("install/" + name, text);
    }
    // Writes the request file and calls RunDm with a full-size record from language 32 to 9. A
    // null output leaves the answer path empty. lastOutputEncoding_ keeps whatever encoding RunDm
    // wrote back into the record.
    int Run(const std::string& body, const char* output = "answer.txt", const char* outEnc = "utf-8",
            const char* inEnc = "", const char* decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n")
    {
        std::string in = Write("request.xml", decl + body);
        VyrTranslateFileRequest r{};
        r.size = VYR_REQUEST_SIZE;
        r.targetLanguage = 9;
        r.sourceLanguage = 32;
        std::snprintf(r.inputPath, sizeof r.inputPath, "%s", in.c_str());
        if (output)
            std::snprintf(r.outputPath, sizeof r.outputPath, "%s/%s", dir_.c_str(), output);
        std::snprintf(r.inputEncoding, sizeof r.inputEncoding, "%s", inEnc);
        std::snprintf(r.outputEncoding, sizeof r.outputEncoding, "%s", outEnc);
        int rc = RunDm(app_, &r);
        lastOutputEncoding_ = r.outputEncoding;
        return rc;
    }
    std::string Answer() { return Read(dir_ + "/answer.txt"); }
    // The record as the engine's lookup finds it (all levels), or "<none>".
    std::string Lookup(char lang, char kind, const std::string& key, const std::string& folder = "system")
    {
        // The dictionary is opened read-only for each lookup and closed again, so no open handle
        // outlasts the call or meets the next request.
        std::string path = dir_ + "/" + folder + "/vada";
        std::vector<char> name(path.begin(), path.end());
        name.push_back(0);
        if (!dinit(name.data(), "r", 0))
            return "<no dictionary>";
        DICTREC* d = DREADKEY(make_dictyp(lang, kind), key.c_str(), LEVEL_THREAD);
        std::string out = d ? std::string(reinterpret_cast<char*>(d->data), d->len) : "<none>";
        if (d)
            dict_free(d);
        dclose();
        return out;
    }
    // Prepends the import option. Passing overwrite as "yes" lets a source without translations
    // delete its word.
    std::string Import(const std::string& sources, const char* overwrite = "no")
    {
        return "<option method=\"import\" overwrite=\"" + std::string(overwrite) + "\"/>\n" + sources;
    }

    CVyrApp app_;
    std::string lastOutputEncoding_;
};

TEST_F(DmApiTest, AnImportedWordIsFoundByTheEngineAndExportedBack)
{
    std::string source = std::string("<source POS=\"N\">") + kKitab + "<trans>book</trans></source>\n";
    ASSERT_EQ(Run(Import(source)), 0);

    // The records went through the pair's engine templates; English words have none, so the
    // engine's own entries are not shadowed.
    EXPECT_EQ(Lookup('y', 'W', Cp1256(kKitab)), "NOUN " + Cp1256(kKitab));
    // The transfer record holds the translation quoted, as the ye engine template "{QWORD}" gives.
    EXPECT_EQ(Lookup('y', 'e', Cp1256(kKitab)), "\"book\"");
    // "book" gets no eW record because no eW engine template exists; the assembled "dog" entry
    // stays untouched.
    EXPECT_EQ(Lookup('e', 'W', "book"), "<none>");
    EXPECT_EQ(Lookup('e', 'W', "dog"), "NOUN");

    ASSERT_EQ(Run("<option method=\"export\"/>\n<source>" + std::string(kKitab) + "</source>"), 0);
    // utf-8 answers carry their mark; N has a translation, V has a source sense but no transfer.
    EXPECT_EQ(Answer(), "\xEF\xBB\xBF<source POS=\"N\">" + std::string(kKitab) +
                            "\r\n<trans>book</trans>\r\n</source>\r\n");
}

TEST_F(DmApiTest, SecondTranslationsAndPartsOfSpeechAddToTheRecords)
{
    std::string s = std::string("<source POS=\"N\">") + kKitab + "<trans>book</trans></source>" +
                    "<source POS=\"V\">" + kKitab + "<trans>read</trans></source>";
    ASSERT_EQ(Run(Import(s)), 0);
    ASSERT_EQ(Run("<option method=\"export\"/>\n<source>" + std::string(kKitab) + "</source>"), 0);
    std::string k = kKitab;
    EXPECT_EQ(Answer(), "\xEF\xBB\xBF<source POS=\"N\">" + k + "\r\n<trans>book</trans>\r\n</source>\r\n" +
                            "<source POS=\"V\">" + k + "\r\n<trans>read</trans>\r\n</source>\r\n");
    // A pass per translation, whatever its text; a part of speech the word lacks is reported.
    ASSERT_EQ(Run("<option method=\"export\"/><source POS=\"V\">" + k +
                  "<trans>x</trans><trans>y</trans></source>" + "<source POS=\"ADJ\">" + k +
                  "<trans>z</trans></source>"),
              0);
    // The answer repeats the V entry once per trans element of the request, whatever that element
    // says.
    std::string v = "<source POS=\"V\">" + k + "\r\n<trans>read</trans>\r\n</source>\r\n";
    EXPECT_EQ(Answer(), "\xEF\xBB\xBF" + v + v + "<source POS=\"ADJ\">" + k +
                            "<error>Source POS missing!</error></source>\r\n");
}

TEST_F(DmApiTest, AnOverwriteWithoutTranslationsDeletesTheWord)
{
    std::string k = kKitab;
    ASSERT_EQ(Run(Import("<source>" + k + "<trans>book</trans></source>")), 0);
    ASSERT_NE(Lookup('y', 'W', Cp1256(k)), "<none>");
    // A second import with overwrite and no translations removes both the word record and the
    // transfer record.
    ASSERT_EQ(Run(Import("<source>" + k + "</source>", "yes")), 0);
    EXPECT_EQ(Lookup('y', 'W', Cp1256(k)), "<none>");
    EXPECT_EQ(Lookup('y', 'e', Cp1256(k)), "<none>");
    ASSERT_EQ(Run("<option method=\"export\"/><source>" + k + "</source>"), 0);
    EXPECT_EQ(Answer(), "\xEF\xBB\xBF<source>" + k + "<error>Unfound</error></source>\r\n");
}

// While another program writes the dictionary (its lock on the master file held), an import and a
// deletion fail as "in use" and change nothing, with no console report of the engine's; once it is
// done both go through.
TEST_F(DmApiTest, ImportsWhileAnotherProgramWritesTheDictionaryAreInUse)
{
    std::string k = kKitab;
    ASSERT_EQ(Run(Import("<source>" + k + "<trans>book</trans></source>")), 0);
    const std::string master = dir_ + "/system/vada.vad";
    // An exclusive flock on the master file stands in for another program writing the dictionary.
    int writer = ::open(master.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    // Stderr is captured to show that refused requests print nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(Import("<source>dog<trans>hound</trans></source>")), kDmInUse);
    EXPECT_EQ(Run(Import("<source>" + k + "</source>", "yes")), kDmInUse);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "");
    ::close(writer);
    // After the lock is dropped, the refused import has left no record, and the refused deletion
    // has left the word in place.
    EXPECT_EQ(Lookup('y', 'e', "dog"), "<none>");
    EXPECT_NE(Lookup('y', 'W', Cp1256(k)), "<none>");
    ASSERT_EQ(Run(Import("<source>" + k + "</source>", "yes")), 0);
    EXPECT_EQ(Lookup('y', 'W', Cp1256(k)), "<none>");
    ASSERT_EQ(Run(Import("<source>dog<trans>hound</trans></source>")), 0);
    EXPECT_NE(Lookup('y', 'e', "dog").find("hound"), std::string::npos);
}

TEST_F(DmApiTest, RequestTextIsEscapedInTheAnswer)
{
    ASSERT_EQ(Run("<option method=\"export\"/><source>a&lt;b&amp;&quot;</source>"), 0);
    EXPECT_EQ(Answer(), "\xEF\xBB\xBF<source>a&lt;b&amp;&quot;<error>Unfound</error></source>\r\n");
}

// A request releases the maintenance lock however it ends, so another thread gets it next.
TEST_F(DmApiTest, ARequestLeavesTheMaintenanceLockFree)
{
    // The lock is taken from a second thread, so a lock this thread still held would make Lock
    // fail there rather than be re-entered.
    ASSERT_EQ(Run("<option method=\"export\"/><source>a</source>"), 0);
    bool taken = false;
    std::thread other([&] {
        taken = DictionaryMaintenanceLock().Lock();
        DictionaryMaintenanceLock().Unlock();
    });
    other.join();
    EXPECT_TRUE(taken);
}

TEST_F(DmApiTest, ResultCodes)
{
    // Each case runs with an answer encoding of utf-8. decl is put before the body as given, so an
    // empty decl means no declaration. inEnc is the fallback used when the request names no
    // encoding.
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    struct Case {
        const char* name;
        std::string decl, body;
        const char* output;
        const char* inEnc;
        int expected;
    } cases[] = {
        {"no declaration, no fallback", "", "<option/>", "answer.txt", "", kDmNoCharset},
        {"no declaration, fallback", "", "<option method=\"enum\"/>", "answer.txt", "utf-8", kDmOk},
        {"declaration too long", "<?xml " + std::string(1100, ' ') + "encoding=\"utf-8\"?>", "", "answer.txt",
         "", kDmDeclarationTooLong},
        {"no encoding attribute", "<?xml version=\"1.0\"?>", "", "answer.txt", "", kDmBadMarkup},
        {"empty encoding, no fallback", "<?xml encoding=\"\"?>", "", "answer.txt", "", kDmBadMarkup},
        {"end tag of another element", decl, "<source>x</trans></source>", "answer.txt", "", kDmBadMarkup},
        {"unknown pair", decl, "<option pair=\"ko-en\"/>", "answer.txt", "", kDmNoSystem},
        {"a language no table knows", decl,
         "<option method=\"import\" pair=\"zz-en\"/><source>x<trans>y</trans></source>", "answer.txt", "",
         kDmNoSystem},
        {"a known language and an unknown one", decl, "<option pair=\"ur-zz\"/>", "answer.txt", "",
         kDmNoSystem},
        {"export without an answer file", decl, "<option method=\"export\"/>", nullptr, "", kDmNoAnswerFile},
        {"answer file in a missing folder", decl, "<option/>", "none/answer.txt", "", kDmNoAnswerFile},
        {"a word the page cannot hold", decl,
         "<option method=\"import\"/><source>\xE4\xB8\xAD<trans>x</trans></source>", "answer.txt", "",
         kDmCompileFailed},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.body, c.output, "utf-8", c.inEnc, c.decl.c_str()), c.expected);
    }
    // A bare record with only a missing input path fails before any answer path or language is
    // looked at.
    VyrTranslateFileRequest r{};
    r.size = VYR_REQUEST_SIZE;
    std::snprintf(r.inputPath, sizeof r.inputPath, "%s/missing.xml", dir_.c_str());
    EXPECT_EQ(RunDm(app_, &r), kDmNoRequestFile);
}

TEST_F(DmApiTest, ARefusedImportLeavesNoRecords)
{
    // One word the dictionary cannot hold refuses the whole request, the good source included: a
    // letter the page lacks, or a word too long to keep (as a translation or as the source).
    std::string k = kKitab;
    // Two hundred letters is more than a record can keep, while 122 letters is still accepted
    // below.
    const std::string longWord(200, 'b');
    const struct {
        const char* what;
        std::string source, translation;
    } cases[] = {
        {"a letter the page lacks", k, "\xE4\xB8\xAD"},
        {"a long translation", k, longWord},
        {"a long source", k + longWord, "book"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The good "dog" source sits in the same request, and each check below shows that it too
        // was left out.
        ASSERT_EQ(Run(Import("<source POS=\"N\">" + c.source + "<trans>" + c.translation +
                             "</trans></source>"
                             "<source POS=\"N\">dog<trans>hound</trans></source>")),
                  kDmCompileFailed);
        EXPECT_EQ(Lookup('y', 'W', Cp1256(c.source)), "<none>");
        EXPECT_EQ(Lookup('y', 'e', Cp1256(c.source)), "<none>");
        EXPECT_EQ(Lookup('e', 'W', c.translation), "<none>");
        EXPECT_EQ(Lookup('y', 'W', "dog"), "<none>");
        ASSERT_EQ(Run("<option method=\"export\"/><source>" + k + "</source>"), 0);
        EXPECT_EQ(Answer(), "\xEF\xBB\xBF<source>" + k + "<error>Unfound</error></source>\r\n");
    }
    // The longest word that can be kept is taken.
    ASSERT_EQ(Run(Import("<source POS=\"N\">dog<trans>" + std::string(122, 'h') + "</trans></source>")), 0);
    EXPECT_NE(Lookup('y', 'e', "dog").find(std::string(122, 'h')), std::string::npos);
}

TEST_F(DmApiTest, AFailedCompilationIsNoSuccess)
{
    // A system whose dictionary is not there: the records cannot be written.
    app_.systems.clear();
    SystemRecord s;
    s.detail = std::make_shared<SystemDetail>();
    s.detail->location = dir_ + "/nothing";
    s.detail->systemName = "vada";
    s.letters = "ye";
    s.pairId = 32 << 16 | 9;
    s.parms = "1000";
    app_.AddSystem(s);
    EXPECT_EQ(Run(Import("<source>x<trans>y</trans></source>")), kDmCompileFailed);
}

// The answer takes the place of the file named only when it was written whole.
TEST_F(DmApiTest, AnAnswerNotWrittenWholeLeavesTheFileThatWasThere)
{
    const std::string body = "<option method=\"export\"/><source>dog</source>";
    Write("answer.txt", "an earlier answer");
    // With the temp folder gone, the request fails after the answer file is named, and the earlier
    // answer must remain.
    std::filesystem::remove_all(app_.tempFolder); // refused after the answer file was named
    EXPECT_EQ(Run(body), kDmNoAnswerFile);
    std::filesystem::create_directories(app_.tempFolder);
    EXPECT_EQ(Answer(), "an earlier answer");
    // Writes to /dev/full fail for lack of space, so an answer that fits in memory still cannot be
    // written whole.
    std::filesystem::create_symlink("/dev/full", dir_ + "/full.txt");
    EXPECT_EQ(Run(body, "full.txt"), kDmNoAnswerFile);
    EXPECT_EQ(Run("<option method=\"enum\"/><source>x</source>", "full.txt"), kDmNoAnswerFile);
    ASSERT_EQ(Run(body), kDmOk);
    EXPECT_EQ(Answer(), "\xEF\xBB\xBF<source>dog<error>Unfound</error></source>\r\n");
}

TEST_F(DmApiTest, EnumAndTheAnswerEncoding)
{
    // An empty answer encoding becomes ucs-2-le and is written back into the record. The answer is
    // the FF FE mark followed by two bytes for each ASCII character of the one error line.
    ASSERT_EQ(Run("<option method=\"enum\"/><source>x</source>", "answer.txt", ""), 0);
    EXPECT_EQ(lastOutputEncoding_, "ucs-2-le");
    std::string a = Answer();
    EXPECT_EQ(a.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(a.size(), 2 + 2 * std::strlen("<error>key not found</error>\r\n"));
    // With no source, the enum answer is only the mark.
    ASSERT_EQ(Run("<option method=\"enum\"/>", "answer.txt", "ucs-2-le"), 0);
    EXPECT_EQ(Answer(), "\xFF\xFE");
}

TEST_F(DmApiTest, ARecordOfA32BitCallerIsReadAndNotOverrun)
{
    std::string in = Write("request.xml", "<?xml encoding=\"utf-8\"?><option method=\"enum\"/>");
    // The record and four guard bytes; the 32-bit layout ends at byte 636.
    std::vector<unsigned char> bytes(VYR_REQUEST_SIZE_32BIT + 4, 0xAB);
    VyrTranslateFileRequest r{};
    r.size = VYR_REQUEST_SIZE_32BIT;
    r.targetLanguage = 9;
    r.sourceLanguage = 32;
    std::snprintf(r.inputPath, sizeof r.inputPath, "%s", in.c_str());
    std::snprintf(r.outputPath, sizeof r.outputPath, "%s/answer.txt", dir_.c_str());
    // Only the fields before flags are copied, so the buffer holds just the part of the record the
    // 32-bit layout shares.
    std::memcpy(bytes.data(), &r, offsetof(VyrTranslateFileRequest, flags));
    EXPECT_EQ(RunDm(app_, bytes.data()), 0);
    // The answer encoding is written back at the same offset as in the full record.
    EXPECT_STREQ(reinterpret_cast<char*>(bytes.data()) + offsetof(VyrTranslateFileRequest, outputEncoding),
                 "ucs-2-le");
    for (size_t i = VYR_REQUEST_SIZE_32BIT; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], 0xAB) << i;
    EXPECT_EQ(Answer(), "\xFF\xFE");
}

TEST_F(DmApiTest, ASystemWithoutItsInformationFileIsRefusedUntilTheFileIsThere)
{
    std::filesystem::remove(app_.installFolder + "/Sefwickye.ini");
    // A missing information file is refused with one notice.
    EXPECT_EQ(Run("<option method=\"enum\"/>"), kDmNoSlot);
    ASSERT_EQ(notices_.size(), 1u);
    WriteInfo("Sefwickye.ini");
    // Once the file is there again the request goes through, so the refusal is not remembered.
    EXPECT_EQ(Run("<option method=\"enum\"/>"), kDmOk);
}

// An information file that marks no part of speech (emptied by a full disk, overwritten) is refused as
// none: an import through it wrote senses nothing found again, and said it succeeded.
TEST_F(DmApiTest, AnInformationFileThatMarksNoPartOfSpeechIsRefused)
{
    const std::string source = std::string("<source POS=\"N\">") + kKitab + "<trans>book</trans></source>\n";
    // The damaged files are an empty one, one written as plain text without ScrambleInfoLine, and
    // arbitrary bytes.
    for (const char* damaged : {"", "[y-POS]\nSTD-N|N\n",
                                "\x8e\xe6\xfd\xbc\x84"
                                "F\xfc\\\n"}) {
        SCOPED_TRACE(damaged);
        // The reset drops any slot filled from an earlier file, so each damaged file is read anew.
        ResetDmForTests();
        notices_.clear();
        Write("install/Sefwickye.ini", damaged);
        EXPECT_EQ(Run(Import(source)), kDmNoSlot);
        ASSERT_EQ(notices_.size(), 1u);
        EXPECT_NE(notices_[0].find("Sefwickye.ini marks no part of speech"), std::string::npos)
            << notices_[0];
        EXPECT_EQ(Lookup('y', 'e', Cp1256(kKitab)), "<none>");
    }
    WriteInfo("Sefwickye.ini");
    ASSERT_EQ(Run(Import(source)), kDmOk);
    EXPECT_EQ(Lookup('y', 'e', Cp1256(kKitab)), "\"book\"");
}

// A file that marks some parts of speech but not the one asked for, on the word's side or the
// transfer's: that import (or deletion) is refused naming the section; the others go on.
TEST_F(DmApiTest, AnInformationFileThatDoesNotMarkThePartOfSpeechAskedForIsRefused)
{
    const std::string noun = std::string("<source POS=\"N\">") + kKitab + "<trans>book</trans></source>\n";
    const std::string verb = std::string("<source POS=\"V\">") + kKitab + "<trans>book</trans></source>\n";
    struct Row {
        std::vector<const char*> lines;
        const char* named;
    };
    // Each row drops the N line from one side only: first the word's section, then the transfer's.
    for (const Row& r : std::vector<Row>{
             {{"[y-POS]", "STD-V|V", "[ye-POS]", "TR-N|N", "TR-V|V", "[e-POS]", "E-N|N"},
              "marks no N in section y-POS"},
             {{"[y-POS]", "STD-N|N", "STD-V|V", "[ye-POS]", "TR-V|V", "[e-POS]", "E-N|N"},
              "marks no N in section ye-POS"},
         }) {
        SCOPED_TRACE(r.named);
        ResetDmForTests();
        notices_.clear();
        std::string text;
        for (const char* l : r.lines) {
            std::string line;
            ASSERT_TRUE(ScrambleInfoLine(l, line));
            text += line + "\n";
        }
        Write("install/Sefwickye.ini", text);
        EXPECT_EQ(Run(Import(noun)), kDmNoSlot);
        ASSERT_EQ(notices_.size(), 1u);
        EXPECT_NE(notices_[0].find("Sefwickye.ini " + std::string(r.named)), std::string::npos)
            << notices_[0];
        EXPECT_EQ(Lookup('y', 'e', Cp1256(kKitab)), "<none>");
        EXPECT_EQ(Run(Import(verb)), kDmOk);
        // A deletion of N is refused like an import of it, while the V deletion still goes
        // through.
        EXPECT_EQ(Run(Import(std::string("<source POS=\"N\">") + kKitab + "</source>\n", "yes")), kDmNoSlot);
        EXPECT_EQ(Run(Import(std::string("<source POS=\"V\">") + kKitab + "</source>\n", "yes")), kDmOk);
    }
}

TEST_F(DmApiTest, TheToolLibraryIsLookedForOnce)
{
    std::filesystem::remove(app_.installFolder + "/tools/libtarrow.so");
    // Without the library, no system can be served. The count shows that both places were searched
    // once.
    EXPECT_EQ(Run("<option/>"), kDmNoSystem);
    int attempts = DmToolLoadAttempts();
    EXPECT_EQ(attempts, 2); // the tools folder, then beside this code
    std::filesystem::copy_file(TARROW_LIBRARY, app_.installFolder + "/tools/libtarrow.so");
    EXPECT_EQ(Run("<option/>"), kDmNoSystem);
    // Restoring the library does not help: the failed search is remembered, and no further attempt
    // is made.
    EXPECT_EQ(DmToolLoadAttempts(), attempts);
}

TEST_F(DmApiTest, SlotsAreReusedAndTakenOver)
{
    // LoadDmTool returns a held slot, and it is filled from the information file and the
    // dictionary defaults.
    ASSERT_NE(LoadDmTool(app_, 0), nullptr);
    DmuSlot* first = DmSlotTable();
    EXPECT_EQ(first->system, 0);
    EXPECT_EQ(first->sourceMarker[0], "STD-N");
    EXPECT_EQ(first->transferMarker[1], "TR-V");
    ASSERT_NE(first->sourceSense[0], nullptr);
    ASSERT_NE(first->targetSense[0], nullptr);
    EXPECT_EQ(first->targetSense[1], nullptr);
    ReleaseDmuSlot(first);
    // The same system again: no second read of the information file.
    std::filesystem::rename(app_.installFolder + "/Sefwickye.ini", app_.installFolder + "/moved.ini");
    // The info file has been moved away, so getting the same slot back proves it was reused
    // without reading the file.
    EXPECT_EQ(LoadDmTool(app_, 0), first);
    ReleaseDmuSlot(first);

    // Nine more systems, each idle after its call: the ninth system takes over the first idle slot.
    std::filesystem::rename(app_.installFolder + "/moved.ini", app_.installFolder + "/Sefwickye.ini");
    // Systems 'a' to 'h' share the one dictionary folder, each with its own pair and info file.
    // They become system indexes 1 to 8.
    for (char c = 'a'; c < 'a' + 8; ++c) {
        AddSystem(std::string{c, 'e'}, uint32_t(100 + c) << 16 | 9, "system");
        WriteInfo(std::string("Sefwick") + c + "e.ini");
    }
    for (int i = 1; i <= 8; ++i) {
        DmuSlot* s = LoadDmTool(app_, i);
        ASSERT_NE(s, nullptr) << i;
        ReleaseDmuSlot(s);
    }
    // Loading systems 1 to 8 one after another, each released at once, ended with system 8 in the
    // first slot.
    EXPECT_EQ(first->system, 8);
    EXPECT_EQ(first->sourceMarker[0], ""); // its information file has no section for 'h'
    EXPECT_EQ(first->sourceSense[0], nullptr);
    EXPECT_EQ(first->useCount, 0);
    // Busy slots are never taken.
    std::vector<DmuSlot*> held;
    // While systems 1 to 8 each hold a slot, system 0 finds none free and gets null.
    for (int i = 1; i <= 8; ++i)
        held.push_back(LoadDmTool(app_, i));
    EXPECT_EQ(LoadDmTool(app_, 0), nullptr);
    for (auto* s : held)
        ReleaseDmuSlot(s);
}

TEST(DmRequest, ReadingTheRequest)
{
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    DmuRequest req;
    DmuSources sources;
    DmuTranslations translations;
    // The option's method is matched in any case. Its pair gives language and sub-language on each
    // side, and "1" counts as overwrite. Options it does not know, such as count, are kept in
    // options by name.
    ASSERT_EQ(ParseDmuRequestBytes(
                  decl + "<option method=\"IMPORT\" pair=\"ar:eg-en:us\" overwrite=\"1\" count=\"5\"/>"
                         "<trans>stray</trans>"
                         "<source POS=\"adv\"> a <trans> fast </trans></source>"
                         "<!-- <source>ignored</source> -->"
                         "<source>a<trans>quick</trans></source>"
                         "<source POS=\"Verb\">b</source>",
                  req, sources, translations),
              0);
    EXPECT_EQ(req.operation, kDmuImport);
    EXPECT_TRUE(req.overwrite);
    // The low byte is the language, and the bits above it hold the sub-language from the pair's
    // region part.
    EXPECT_EQ(req.sourceLanguage & 0xFF, 1);
    EXPECT_NE(req.sourceLanguage >> 8, 0); // Egypt
    EXPECT_EQ(req.targetLanguage & 0xFF, 9);
    EXPECT_EQ(req.options["count"], "5");
    ASSERT_EQ(sources.size(), 2u);
    // One entry for both "a" sources; the part of speech carries over to a source without one.
    auto& a = sources["a"].translations;
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].text, "fast");
    EXPECT_EQ(a[0].pos, 3);
    EXPECT_EQ(a[1].pos, 3);
    // The distinct translation texts are "fast" and "quick". A comment's contents are not read.
    EXPECT_EQ(translations.size(), 2u); // "stray" was outside any source
    EXPECT_EQ(translations.count("stray"), 0u);

    struct Case {
        const char* pos;
        int expected;
    } cases[] = {{"ADJ", 2}, {"adv", 3}, {"V", 1}, {"N", 0}, {"x", 0}, {"a", 2}};
    for (auto& c : cases) {
        DmuRequest r;
        DmuSources s;
        DmuTranslations t;
        ASSERT_EQ(
            ParseDmuRequestBytes(decl + "<source POS=\"" + c.pos + "\">w<trans>x</trans></source>", r, s, t),
            0);
        EXPECT_EQ(s["w"].translations.at(0).pos, c.expected) << c.pos;
        EXPECT_EQ(r.operation, kDmuNone);
    }

    // The markup is taken through the reader piece by piece: tags that cross pieces are read whole,
    // and a tag that with the text before it does not fit the reader fails the request.
    struct Long {
        size_t sources, text;
        int expected;
    } const longs[] = {
        {400, 1, 0}, // about 16 KB of markup in many pieces
        {1, kRequestReaderBytes - 100, 0},
        {1, kRequestReaderBytes, kDmBadMarkup},
    };
    for (const Long& l : longs) {
        std::string body;
        for (size_t i = 0; i < l.sources; ++i)
            body += "<source POS=\"V\">w" + std::to_string(i) + std::string(l.text, 'x') +
                    "<trans>t</trans></source>";
        DmuRequest r;
        DmuSources s;
        DmuTranslations t;
        ASSERT_EQ(ParseDmuRequestBytes(decl + body, r, s, t), l.expected) << l.sources << " " << l.text;
        if (l.expected == 0) {
            EXPECT_EQ(s.size(), l.sources);
            EXPECT_EQ(s.count("w0" + std::string(l.text, 'x')), 1u);
            EXPECT_EQ(s.begin()->second.translations.size(), 1u);
        }
    }

    // UTF-16 with its mark and no declaration.
    std::u16string u = u"\uFEFF<source>\u06A9</source>";
    std::string bytes(reinterpret_cast<const char*>(u.data()), u.size() * 2);
    DmuRequest r16;
    DmuSources s16;
    DmuTranslations t16;
    ASSERT_EQ(ParseDmuRequestBytes(bytes, r16, s16, t16), 0);
    EXPECT_EQ(s16.count("\xDA\xA9"), 1u);
}
