// qolt-build: makes the identifier's model file "qolt.dat" from text the system ships.
#include "manager/langid/qolt_format.h"
#include "manager/langid/qolt_scripts.h"
#include "manager/langid/qolt_train.h"
#include "platform/files.h"
#include "tools/qolt_corpus.h"
#include "tools/tool_cli.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace langid;

namespace
{

// Each language model keeps at most 440 keys.
constexpr size_t kKeysPerLanguage =
    440;                           // of 450 slots: probes stay short (lookup time), few keys are dropped
constexpr double kSmoothing = 0.5; // unseen bytes cost much, but not everything
// Caps the bytes histogrammed for each charset model; the UTF-16 text takes half this many
// characters, so that at two bytes each it stays within the cap.
constexpr size_t kHistogramBytes = 400000;
// A language with less training text than this is named in the warning but still trained on if it
// has any.
constexpr size_t kLittleText = 50000; // below this a language is told apart poorly

// A charset id paired with the encoding name handed to EncodeToPage.
struct WidePage {
    uint8_t charset;
    const char* page;
};

// Language codes 31, 30 and 29 get lists of multi-byte pages; every other code gets an empty list.
std::vector<WidePage> EastAsianPages(uint8_t code)
{
    switch (code) {
    case 31:
        return {{kCsShiftJis, "SHIFT_JIS"}, {kCsEucP, "EUC-JP"}};
    case 30:
        return {{kCsGb2312, "GB2312"}, {kCsBig5, "BIG5"}};
    case 29:
        return {{kCsKsc, "CP949"}};
    default:
        return {};
    }
}

// Histograms at most kHistogramBytes of the encoded text in the given form, then turns that into a
// smoothed charset model tagged with family, charset and language. Form 1 is used for single-byte
// pages, 2 for the multi-byte pages and 3 for UTF-16.
QoltCharsetModel Histogrammed(uint8_t family, uint8_t charset, uint8_t language, const std::string& bytes,
                              int form)
{
    ByteHistogram h;
    HistogramForForm(reinterpret_cast<const uint8_t*>(bytes.data()),
                     unsigned(std::min(bytes.size(), kHistogramBytes)), form, h);
    return MakeCharsetModel(family, charset, language, h, kSmoothing);
}

int Usage(FILE* to)
{
    std::fprintf(to,
                 "qolt-build: make the model the language and encoding guesser reads (qolt.dat) from the\n"
                 "text the machine holds.\n"
                 "usage: qolt-build [-o FILE] [--locale-root DIR] [--man-root DIR] [--text-root DIR] "
                 "[--max-bytes N] [-q]\n"
                 "Builds the language and encoding model from installed translation catalogues, manual\n"
                 "pages and the language packs scripts/langid-text.sh fetched into the text root (held-out\n"
                 "files are left for langid-eval). Default output: qolt.dat\n"
                 "Exit status: 0 written, 1 no text found or the model cannot be written, 2 the command\n"
                 "line is wrong.\n"
                 "Example (from the repository's folder after ./run.sh):\n"
                 "  mkdir -p out && build/tools/qolt-build --text-root build/langid-text -o out/qolt.dat\n");
    // The return value is the exit status: 0 after help, 2 after a command-line error.
    return to == stdout ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("qolt-build");
    std::string out = "qolt.dat";
    qolt::CorpusOptions opt;
    bool quiet = false;
    kvtools::OnceEach once("qolt-build",
                           {"-q", "-o", "--locale-root", "--man-root", "--text-root", "--max-bytes"});
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (once.repeated(a))
            return 2;
        // Takes the next argument as the option's value; at the end of the line it gives nullptr,
        // and the option falls to the error branch as "an option without its value".
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "-h" || a == "--help")
            return Usage(stdout);
        if (a == "-q")
            quiet = true;
        else if (a == "-o" && (v = next()))
            out = v;
        else if (a == "--locale-root" && (v = next()))
            opt.localeRoot = v;
        else if (a == "--man-root" && (v = next()))
            opt.manualRoot = v;
        else if (a == "--text-root" && (v = next()))
            opt.textRoot = v;
        else if (a == "--max-bytes" && (v = next())) {
            // Junk read as 0 would train on nothing and blame the text for it.
            char* end = nullptr;
            errno = 0;
            unsigned long long n = std::strtoull(v, &end, 10);
            // Rejects an empty value, trailing characters, a minus sign (which strtoull would wrap
            // into a huge number), zero and overflow.
            if (!*v || *end || *v == '-' || n == 0 || errno == ERANGE) {
                std::fprintf(stderr, "qolt-build: --max-bytes %s: not a number of bytes above 0\n", v);
                return 2;
            }
            opt.maxTrainBytes = size_t(n);
        } else {
            bool valued = a == "-o" || a == "--locale-root" || a == "--man-root" || a == "--text-root" ||
                          a == "--max-bytes";
            std::fprintf(stderr, "qolt-build: %s: %s (qolt-build --help shows the usage)\n", a.c_str(),
                         valued                 ? "an option without its value"
                         : a.rfind("-", 0) == 0 ? "an unknown option"
                                                : "an argument it does not take");
            return 2;
        }
    }
    // A root that is not a folder gives no text: say so rather than build a model from nothing.
    for (const std::string* root : {&opt.localeRoot, &opt.manualRoot, &opt.textRoot}) {
        std::error_code ec;
        if (!root->empty() && !std::filesystem::is_directory(*root, ec)) {
            std::fprintf(stderr, "qolt-build: %s is not a folder\n", root->c_str());
            return 1;
        }
    }
    // Timing starts after the checks, so it covers collecting, training and writing.
    const auto started = std::chrono::steady_clock::now();

    QoltModel model;
    // The scripts are added first, so that scriptMap can find the byte maps the n-gram counters
    // need.
    for (const ScriptPages& sp : StandardScripts())
        model.scripts.push_back(MakeScript(sp));
    // A linear search by charset id; nullptr when no script has that id.
    auto scriptMap = [&](uint8_t id) -> const uint8_t* {
        for (const QoltScript& s : model.scripts)
            if (s.charsetId == id)
                return s.map.data();
        return nullptr;
    };

    // Each language's n-gram counts, tagged with its script so that rivals can be grouped by
    // script.
    struct Counted {
        uint8_t code, script;
        NgramCounter counter;
    };
    std::vector<Counted> counters;
    std::string lacking;
    size_t trained = 0;
    for (const qolt::LanguageSource& lang : qolt::Languages()) {
        std::vector<std::string> unreadable;
        const std::vector<qolt::TextFile> files = qolt::Collect(lang, opt, &unreadable);
        for (const std::string& u : unreadable)
            std::fprintf(stderr, "qolt-build: left out, cannot be read: %s\n", u.c_str());
        std::string text;
        size_t held = 0, trainFiles = 0;
        for (const qolt::TextFile& f : files) {
            // Held-out text is only counted for the report; it is never trained on.
            if (f.heldOut) {
                held += f.text.size();
                continue;
            }
            text += f.text;
            ++trainFiles;
        }
        if (!quiet)
            std::printf("%-11s %2u  %8zu bytes from %3zu files, %7zu held out\n", lang.name, lang.code,
                        text.size(), trainFiles, held);
        // Builds a list such as "A (1200), B (0)"; a language with no text is named here but then
        // skipped.
        if (text.size() < kLittleText)
            lacking += std::string(lacking.empty() ? "" : ", ") + lang.name + " (" +
                       std::to_string(text.size()) + ")";
        if (text.empty())
            continue;
        ++trained;
        // The text is fitted to the language's script, and at most kHistogramBytes/2 characters of
        // it are then encoded as UTF-16LE for the Unicode model.
        const std::u32string chars = BestFit(lang.script, Utf8ToUtf32(text));
        std::string wide;
        EncodeToPage("UTF-16LE", std::u32string_view(chars).substr(0, kHistogramBytes / 2), wide);

        // A language with script 0 gets models for its multi-byte pages; pages.front() needs a
        // non-empty list, which only codes 29, 30 and 31 give.
        if (!lang.script) {
            const std::vector<WidePage> pages = EastAsianPages(lang.code);
            for (const WidePage& p : pages) {
                std::string bytes;
                EncodeToPage(p.page, std::u32string_view(chars).substr(0, kHistogramBytes / 2), bytes);
                model.charsetModels[0].push_back(Histogrammed(0, p.charset, lang.code, bytes, 2));
            }
            model.charsetModels[0].push_back(
                Histogrammed(pages.front().charset, kCsUnicode, lang.code, wide, 3));
            continue;
        }

        // Dereferenced without a check: each language with a non-zero script must have entry pages
        // in the standard scripts.
        const ScriptPages& sp = *FindScriptPages(lang.script);
        // Makes one charset model per encoding the script has; a null page name means the script
        // has no page in that family.
        auto charsetModel = [&](uint8_t family, const char* page, uint8_t charset) {
            if (!page)
                return;
            std::string bytes;
            EncodeToPage(page, std::u32string_view(chars).substr(0, kHistogramBytes), bytes);
            model.charsetModels[0].push_back(Histogrammed(family, charset, lang.code, bytes, 1));
        };
        charsetModel(kFamWindows, sp.windows, sp.charsetId);
        if (sp.charsetId != kCsWestern) // Western ISO text is told from Windows by its 0x80-0x9F bytes
            charsetModel(kFamIso, sp.iso, sp.charsetId);
        charsetModel(kFamDos, sp.dos, sp.charsetId);
        charsetModel(kFamDos850, sp.dos850, sp.charsetId);
        charsetModel(kFamMac, sp.mac, sp.charsetId);
        charsetModel(kFamCyrillicOnly, sp.cyrillicOnly, sp.charsetId);
        // The script's charset id is the family of its UTF-16 model.
        model.charsetModels[0].push_back(Histogrammed(sp.charsetId, kCsUnicode, lang.code, wide, 3));

        // Thai gets charset models but no n-gram language model.
        if (lang.code == kLangThai)
            continue; // settled by its charset models
        std::string page;
        // The whole text, not capped, is encoded in the script's pivot page for n-gram counting.
        EncodeToPage(sp.pivot, chars, page);
        counters.push_back({lang.code, sp.charsetId, {}});
        counters.back().counter.Add(scriptMap(sp.charsetId), page);
    }
    if (trained == 0) {
        std::fprintf(stderr, "qolt-build: no training text under %s, %s%s%s: no model written\n",
                     opt.localeRoot.c_str(), opt.manualRoot.c_str(), opt.textRoot.empty() ? "" : " or ",
                     opt.textRoot.c_str());
        return 1;
    }
    if (!lacking.empty())
        std::fprintf(stderr, "qolt-build: little training text (bytes) for %s; run scripts/langid-text.sh\n",
                     lacking.c_str());
    // Each language's rivals are the other languages of the same script, and its model keeps up to
    // kKeysPerLanguage keys that set it apart from them.
    for (const Counted& c : counters) {
        std::vector<const NgramCounter*> rivals;
        for (const Counted& r : counters)
            if (r.script == c.script && r.code != c.code)
                rivals.push_back(&r.counter);
        model.languageModels[0].push_back(
            MakeDistinctiveLanguageModel(c.code, c.counter, rivals, kKeysPerLanguage));
    }

    size_t entries = 0;
    for (const auto& m : model.charsetModels[0])
        entries += m.prob.size();
    // The total of probability entries across charset models must fit in 16 bits, at most 65535.
    if (entries > 0xFFFF) {
        std::fprintf(stderr, "qolt-build: %zu charset entries do not fit the 16-bit count\n", entries);
        return 1;
    }
    const std::vector<uint8_t> bytes = WriteQoltModel(model);
    // A model that is there stays until the new one is whole; a device or a pipe is written in place.
    plat::ReplacementFile file;
    FILE* f = file.open(out);
    int err = errno;
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f)
        err = errno;
    if (ok && !file.commit()) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        // A write problem of the path is preferred to the saved errno text.
        std::string why = plat::write_problem(out);
        std::fprintf(stderr, "qolt-build: cannot write %s: %s\n", out.c_str(),
                     (why.empty() ? plat::write_error_text(err ? err : EIO) : why).c_str());
        return 1;
    }
    // Wall time since the checks ended, reported only without -q.
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!quiet)
        std::printf("%s: %zu bytes, %zu language models, %zu charset models, %.1f s\n", out.c_str(),
                    bytes.size(), model.languageModels[0].size(), model.charsetModels[0].size(), secs);
    return 0;
}
