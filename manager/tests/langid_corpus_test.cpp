// The model builder's text sources: catalogue strings come out clean, and files are held out whole.
#include "manager/tests/langid_fixture.h"
#include "tools/qolt_corpus.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace langid_test;

namespace
{

// A little-endian .mo catalogue of (msgid, msgstr) pairs, the header entry first.
std::vector<uint8_t> Catalogue(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::vector<std::pair<std::string, std::string>> all = {
        {"", "Content-Type: text/plain; charset=UTF-8\n"}};
    all.insert(all.end(), entries.begin(), entries.end());
    const uint32_t n = uint32_t(all.size());
    std::vector<uint8_t> b(28 + 16 * n, 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    put(0, 0x950412de);
    put(8, n);
    put(12, 28);
    put(16, 28 + 8 * n);
    for (uint32_t i = 0; i < n; ++i) {
        for (int side = 0; side < 2; ++side) {
            const std::string& s = side ? all[i].second : all[i].first;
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
    const std::string path = dir.Write("x.mo", Catalogue({
                                                   {"Open %s", "Ouvrir le fichier %s maintenant"},
                                                   {"_Save", "_Enregistrer le document"},
                                                   {"Same", "Same"},
                                                   {"%d", "%d"},
                                                   {"Link", "Voir <b>la page</b> http://exemple.org ici"},
                                                   {"Plural", std::string("un fichier\0des fichiers", 23)},
                                               }));
    const std::vector<std::string> got = qolt::ReadCatalogue(path);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], "Ouvrir le fichier   maintenant");
    EXPECT_EQ(got[1], "Enregistrer le document");
    EXPECT_EQ(got[2], "Voir  la page   ici");
    EXPECT_EQ(got[3], "un fichier");
    EXPECT_TRUE(qolt::ReadCatalogue(dir.Write("bad.mo", std::string("not a catalogue at all, no"))).empty());
}

TEST(QoltCorpus, FilesAreHeldOutWhole)
{
    TempDir dir;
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
    EXPECT_GT(held, 0u);
    EXPECT_LT(held, files.size());
    // The split is a function of the file, so a rebuild and the evaluation agree on it.
    const std::vector<qolt::TextFile> again = qolt::Collect(fr, opt);
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(again[i].heldOut, files[i].heldOut) << files[i].path;
}

} // namespace
