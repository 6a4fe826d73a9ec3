// The model builder's text sources: catalogue strings come out clean, and files are held out whole.
#include "manager/tests/langid_fixture.h"
#include "tools/qolt_corpus.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

using namespace langid_test;

namespace
{

// A little-endian .mo catalogue of (msgid, msgstr) pairs, the header entry first.
std::vector<uint8_t> Catalogue(const std::vector<std::pair<std::string, std::string>>& entries)
{
    // The header entry has an empty msgid and goes first. The test below gets no string back for
    // it.
    std::vector<std::pair<std::string, std::string>> all = {
        {"", "Content-Type: text/plain; charset=UTF-8\n"}};
    all.insert(all.end(), entries.begin(), entries.end());
    const uint32_t n = uint32_t(all.size());
    // For n entries the layout is a 28-byte header, then a msgid table and a msgstr table of n
    // 8-byte (length, offset) pairs each, then the strings. With the header entry and one pair, n
    // = 2: the tables start at 28 and 44, and the strings start at byte 60.
    std::vector<uint8_t> b(28 + 16 * n, 0);
    // Writes a 32-bit word at a byte offset. The words at 4, 20 and 24 are never written and stay
    // zero, so the revision is 0 and there is no hash table.
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    // This is the magic number of a .mo file. Word 8 holds the entry count, and words 12 and 16
    // hold the offsets of the msgid and msgstr tables.
    put(0, 0x950412de);
    put(8, n);
    put(12, 28);
    put(16, 28 + 8 * n);
    for (uint32_t i = 0; i < n; ++i) {
        for (int side = 0; side < 2; ++side) {
            const std::string& s = side ? all[i].second : all[i].first;
            // The pair for entry i in table side (0 msgid, 1 msgstr) sits at 28 + 8n·side + 8i.
            // Its offset is b.size() taken before the insert, which is exactly where the string
            // lands. The NUL pushed after each string is not counted in its length.
            put(28 + 8 * n * side + 8 * i, uint32_t(s.size()));
            put(28 + 8 * n * side + 8 * i + 4, uint32_t(b.size()));
            b.insert(b.end(), s.begin(), s.end());
            b.push_back(0);
        }
    }
    return b;
}

TEST(QoltCorpus, CatalogueStringsAreCleaned)
{
    TempDir dir;
    // The plural translation needs the explicit length 23 (10 + NUL + 12). A std::string built
    // from the literal alone would stop at the embedded NUL.
    const std::string path = dir.Write("x.mo", Catalogue({
                                                   {"Open %s", "Ouvrir le fichier %s maintenant"},
                                                   {"_Save", "_Enregistrer le document"},
                                                   {"Same", "Same"},
                                                   {"%d", "%d"},
                                                   {"Link", "Voir <b>la page</b> http://exemple.org ici"},
                                                   {"Plural", std::string("un fichier\0des fichiers", 23)},
                                               }));
    // Six pairs give four strings: the "Same" and "%d" pairs give nothing, and the plural keeps
    // only its first form. Directives, the mnemonic underscore, tags and the link are removed or
    // turned into spaces, which is why the gaps between words widen.
    const std::vector<std::string> got = qolt::ReadCatalogue(path);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], "Ouvrir le fichier   maintenant");
    EXPECT_EQ(got[1], "Enregistrer le document");
    EXPECT_EQ(got[2], "Voir  la page   ici");
    EXPECT_EQ(got[3], "un fichier");
    // A file without the magic number gives an empty list rather than an error.
    EXPECT_TRUE(qolt::ReadCatalogue(dir.Write("bad.mo", std::string("not a catalogue at all, no"))).empty());
}

TEST(QoltCorpus, FilesAreHeldOutWhole)
{
    TempDir dir;
    // Only catalogues feed this case, because the manual root points at a folder that does not
    // exist.
    std::filesystem::create_directories(dir.path + "/fr/LC_MESSAGES");
    for (int i = 0; i < 12; ++i)
        dir.Write("fr/LC_MESSAGES/file" + std::to_string(i) + ".mo",
                  Catalogue({{"a", "Le texte numéro " + std::to_string(i) + " du catalogue"}}));
    qolt::CorpusOptions opt;
    opt.localeRoot = dir.path;
    opt.manualRoot = dir.path + "/none";
    const qolt::LanguageSource fr{5, "fr", "French", 16, {"fr"}, {}};
    const std::vector<qolt::TextFile> files = qolt::Collect(fr, opt);
    ASSERT_EQ(files.size(), 12u);
    size_t held = 0;
    for (const qolt::TextFile& f : files)
        held += f.heldOut;
    // With twelve files, a held-out count strictly between 0 and 12 shows the split is decided per
    // file, not for the whole language.
    EXPECT_GT(held, 0u);
    EXPECT_LT(held, files.size());
    // The split is a function of the file, so a rebuild and the evaluation agree on it.
    const std::vector<qolt::TextFile> again = qolt::Collect(fr, opt);
    // Comparing by index relies on Collect listing the files in the same order both times.
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(again[i].heldOut, files[i].heldOut) << files[i].path;
}

// An entry that cannot be looked at (here a link to itself) is named and left out; the rest of its
// folder is still read.
TEST(QoltCorpus, AnUnreadableEntryIsNamedAndTheRestIsRead)
{
    TempDir dir;
    namespace fs = std::filesystem;
    for (const char* d : {"fr/LC_MESSAGES", "man/frm/man1", "text/train/fr/pack"})
        fs::create_directories(dir.path + "/" + d);
    dir.Write("fr/LC_MESSAGES/a.mo", Catalogue({{"a", "Le texte du catalogue en entier"}}));
    dir.Write("man/frm/man1/a.1", std::string(".TH A 1\nLe texte de la page de manuel\n"));
    dir.Write("text/train/fr/pack/a.properties", std::string("a = Le texte du paquet de langue\n"));
    dir.Write("text/train/fr/pack/z.properties", std::string("z = Le dernier texte du paquet\n"));
    for (const char* loop : {"man/frm/man1/loop.1", "text/train/fr/pack/m.properties"})
        fs::create_symlink(dir.path + "/" + loop, dir.path + "/" + loop);
    qolt::CorpusOptions opt;
    opt.localeRoot = dir.path;
    opt.manualRoot = dir.path + "/man";
    opt.textRoot = dir.path + "/text";
    const qolt::LanguageSource fr{5, "fr", "French", 16, {"fr"}, {"frm"}};
    std::vector<std::string> problems;
    std::vector<std::string> read;
    for (const qolt::TextFile& f : qolt::Collect(fr, opt, &problems))
        read.push_back(fs::path(f.path).filename().string());
    // Directory order is unspecified, so both lists are sorted before they are compared.
    std::sort(read.begin(), read.end());
    // z.properties sorts after the broken m.properties, so its presence shows the folder was read
    // on past the failure.
    EXPECT_EQ(read, (std::vector<std::string>{"a.1", "a.mo", "a.properties", "z.properties"}));
    std::sort(problems.begin(), problems.end());
    ASSERT_EQ(problems.size(), 2u);
    // rfind(prefix, 0) == 0 is a starts-with test. Each problem begins with the entry's full path
    // and ": ", followed by the error text.
    EXPECT_EQ(problems[0].rfind(dir.path + "/man/frm/man1/loop.1: ", 0), 0u) << problems[0];
    EXPECT_EQ(problems[1].rfind(dir.path + "/text/train/fr/pack/m.properties: ", 0), 0u) << problems[1];
}

} // namespace
