// textconv: a file through the streaming converter with chosen flags, or through entity marking
// and restoring.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <sys/stat.h>

#include "lexicon/kvlexicon.h"
#include "manager/text/entity.h"
#include "manager/text/streamconv.h"
#include "manager/text/textfile.h"
#include "platform/dylib.h"
#include "platform/files.h"
#include "tools/tool_cli.h"

namespace
{

// Runs one text file either through the entity passes, which mark numbers and dates with
// placeholders or put them back from a table, or through kvtext::CTStreamConverter from one
// charset to another. main reads the options, each allowed once, and refuses any output that names
// an input before it touches a file. For a conversion it takes the charset from the file when
// --from is absent. It loads the lexicon library when --normalize asks for it and hands the
// converter a factory for FileLexicon through TextServices. It then moves the text in blocks of
// --block bytes and sets the exit status from the replacements and from the read and write errors.
const char* const kUsage =
    "textconv: convert a text file between charsets the way the engine manager prepares text for the\n"
    "engine and reads its output, or mark and restore numbers and dates.\n"
    "usage: textconv [options] IN OUT\n"
    "       textconv --mark TABLE [--wide] IN OUT\n"
    "       textconv --restore TABLE [--wide] IN OUT\n"
    "Converts IN into OUT through the streaming converter (towards the engine unless --read).\n"
    "  --from CHARSET      IN's charset (default: detected from its mark and bytes, else windows-1252)\n"
    "  --to CHARSET        OUT's charset (default utf-8); names as libiconv spells them\n"
    "  --read              the read direction (engine output towards the reader)\n"
    "  --pair SRC:TGT      source and target language numbers, e.g. 1:9 (Arabic to English);\n"
    "                      source 1 drops Arabic diacritics\n"
    "  --sentences         cut the text into sentences (two spaces after a final period)\n"
    "  --decimal-dollar    a period before a digit becomes '$' (narrow output only)\n"
    "  --normalize LEX     bring Arabic (1) and Farsi (41) words into the normal form of the\n"
    "                      lexicon file LEX, through libKerrovaLexicon.so\n"
    "  --lexicon-library P the lexicon library to load (default: found by name)\n"
    "  --block N           bytes handed to the converter at a time (default 65536)\n"
    "  --mark TABLE        replace numbers and dates in IN by placeholders, write their table\n"
    "  --restore TABLE     put the texts of TABLE back in place of IN's placeholders\n"
    "  --wide              entity passes: the files are UTF-16LE (else 8-bit)\n"
    "Spans between \"$$\" marks pass unchanged. Each option is given once.\n"
    "A character OUT's charset cannot hold, and bytes that are no text of IN's charset, become one\n"
    "U+FFFD each (or '?' where OUT's charset lacks it); the rest converts, and the count is said.\n"
    "Exit status: 0 done, 1 failed (the message says which file and why), 2 the command line is wrong.\n"
    "Example (Urdu towards the engine; from the repository's folder after ./run.sh):\n"
    "  mkdir -p out\n"
    "  build/tools/textconv --pair 32:9 --sentences --to windows-1256 data/ye/demo/story.ur out/engine.txt\n";

// The lexicon library opened on one lexicon file.
class FileLexicon : public kvtext::TextLexicon
{
  public:
    // Only looks up the five entry points and opens nothing. Open refuses to run when any lookup
    // came back null, so a library without these functions fails there rather than here.
    FileLexicon(const plat::SharedLibrary& so, std::string path) : path_(std::move(path))
    {
        create_ = so.function<LexHandle (*)()>("kvlx_CreateInstance");
        release_ = so.function<int (*)(LexHandle)>("kvlx_ReleaseInstance");
        open_ = so.function<int (*)(LexHandle, const char*, int, int)>("kvlx_Open");
        init_ = so.function<int (*)(LexHandle, int, const char*, int)>("kvps_Initialize");
        normalize_ = so.function<int (*)(LexHandle, char*)>("kvps_Normalize");
    }
    // Close releases a handle even when Open failed after create_ had already given one.
    ~FileLexicon() override { Close(); }
    // The order is create, open the file for the language, then initialize. Any step that fails
    // leaves the handle in h_ for Close to release. A zero or negative handle counts as failure.
    bool Open(int language) override
    {
        if (!create_ || !release_ || !open_ || !init_ || !normalize_)
            return false;
        h_ = create_();
        if (h_ <= 0 || open_(h_, path_.c_str(), language, 0) != 0 || init_(h_, language, nullptr, 1) != 0) {
            // A file this user may not read is no proof that it is not a lexicon.
            const std::string unread = plat::read_problem(path_);
            std::fprintf(stderr, "textconv: the lexicon %s does not open for language %d: %s\n",
                         path_.c_str(), language,
                         unread.empty() ? "it is no lexicon of that language" : unread.c_str());
            return false;
        }
        return true;
    }
    // Only a library result of 2 is passed on as 2. Every other result, errors included, becomes
    // 0.
    int Normalize(char* word) override { return normalize_(h_, word) == 2 ? 2 : 0; }
    // Zeroing h_ makes a second call, such as the destructor's after an explicit Close, do
    // nothing.
    void Close() override
    {
        if (h_ > 0)
            release_(h_);
        h_ = 0;
    }

  private:
    std::string path_;
    // Zero means no instance. Close releases only positive values.
    LexHandle h_ = 0;
    LexHandle (*create_)() = nullptr;
    int (*release_)(LexHandle) = nullptr;
    int (*open_)(LexHandle, const char*, int, int) = nullptr;
    int (*init_)(LexHandle, int, const char*, int) = nullptr;
    int (*normalize_)(LexHandle, char*) = nullptr;
};

// Returns the exit status for a wrong command line, so each caller can return its result directly.
int Usage(const char* why)
{
    if (why)
        std::fprintf(stderr, "textconv: %s\n", why);
    std::fputs(kUsage, stderr);
    return 2;
}

// What was replaced, on standard error: the conversion goes on past it, so the exit status is 0.
void ReportReplaced(const kvtext::Unconvertible& r, const char* in, const std::string& from,
                    const std::string& to)
{
    // Counts of one take the singular form, and every other count takes the plural form.
    if (r.lacking)
        std::fprintf(stderr, "textconv: %zu character%s of %s that %s cannot hold became %s\n", r.lacking,
                     r.lacking == 1 ? "" : "s", in, to.c_str(), r.ReplacementName());
    if (r.invalid)
        std::fprintf(stderr, "textconv: %zu byte sequence%s of %s that %s no %s text became %s\n", r.invalid,
                     r.invalid == 1 ? "" : "s", in, r.invalid == 1 ? "is" : "are", from.c_str(),
                     r.ReplacementName());
}

// The input's charset as the text-file stream detects it.
std::string DetectCharset(const char* path)
{
    // Opens the file for reading only, with kTextNoMeasure, to learn the charset the stream finds.
    // If the file does not open, or nothing is found, the tool uses windows-1252, the same default
    // the usage text states.
    kvtext::CTTextFile f(path, kvtext::kTextRead | kvtext::kTextNoMeasure, "windows-1252", "windows-1252");
    if (f.GetStatus() != 0)
        return "windows-1252";
    std::string from = f.GetFromCharset();
    return from.empty() ? "windows-1252" : from;
}

// True when two outputs name one file, made yet or not; a device or a pipe holds nothing to lose.
bool SameOutput(const std::string& a, const std::string& b)
{
    // When a exists, only a regular file can be lost. Its identity is compared with b by
    // plat::same_file.
    struct stat st;
    if (::stat(a.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) && plat::same_file(a, b);
    // When a does not exist yet, the two absolute paths are normalised and compared instead. That
    // way "out/t" and "out/../out/t" still match. An error on either path means they are taken as
    // different.
    std::error_code ea, eb;
    const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a), ea),
               cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b), eb);
    return !ea && !eb && ca == cb;
}

} // namespace

int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("textconv");
    std::string from, to = "utf-8", lexiconPath, libraryPath, markTable, restoreTable;
    bool read = false, wide = false;
    // 0xFFFFFFFF means no --pair was given. Otherwise the source number sits in bits 16 to 23 and
    // the target in bits 0 to 7, so 32:9 becomes 0x00200009.
    uint32_t flags = 0, pair = 0xFFFFFFFFu;
    long block = 65536;
    const char* paths[2] = {nullptr, nullptr};
    int npaths = 0;
    // Options with a value are checked here against given. The bare flags are checked by once.
    std::vector<std::string> given; // options with a value: each once
    kvtools::OnceEach once("textconv", {"--read", "--wide", "--sentences", "--decimal-dollar"}); // flags too
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (once.repeated(a))
            return 2;
        // Advances i, so the value is consumed and is never taken for a path. It returns null when
        // the option is the last argument.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--from" || a == "--to" || a == "--pair" || a == "--normalize" || a == "--block" ||
                   a == "--mark" || a == "--restore" || a == "--lexicon-library") {
            const char* v = value();
            if (!v)
                return Usage(("missing value after " + a).c_str());
            if (std::find(given.begin(), given.end(), a) != given.end())
                return Usage((a + " is given twice").c_str());
            given.push_back(a);
            if (a == "--from")
                from = v;
            else if (a == "--to")
                to = v;
            else if (a == "--normalize")
                lexiconPath = v, flags |= kvtext::CTStreamConverter::ConvNormalize;
            else if (a == "--lexicon-library")
                libraryPath = v;
            else if (a == "--mark")
                markTable = v;
            else if (a == "--restore")
                restoreTable = v;
            else if (a == "--block") {
                // Text that is not a number gives 0, which the range check below rejects. The
                // upper bound is 1 << 26 bytes.
                block = std::strtol(v, nullptr, 10);
                if (block < 1 || block > (1L << 26))
                    return Usage("--block wants 1 to 67108864 bytes");
            } else {
                unsigned s = 0, t = 0;
                // Both numbers must fit in a byte because pair keeps each one in 8 bits.
                if (std::sscanf(v, "%u:%u", &s, &t) != 2 || s > 255 || t > 255)
                    return Usage("--pair wants SRC:TGT language numbers");
                pair = (s << 16) | t;
            }
        } else if (a == "--read") {
            read = true;
        } else if (a == "--wide") {
            wide = true;
        } else if (a == "--sentences") {
            flags |= kvtext::CTStreamConverter::ConvSentences;
        } else if (a == "--decimal-dollar") {
            flags |= kvtext::CTStreamConverter::ConvDecimalDollar;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return Usage(("unknown option " + a).c_str());
        } else if (npaths < 2) {
            paths[npaths++] = argv[i];
        } else {
            return Usage("too many files");
        }
    }
    if (npaths != 2)
        return Usage("IN and OUT are needed");
    // Every file read against every file written: IN, a table restored from; OUT, a table marked.
    const std::pair<std::string, std::string> readWritten[] = {
        {paths[0], paths[1]}, {paths[0], markTable}, {restoreTable, paths[1]}};
    // Each pair is one file that is read and one that is written. The first pair is IN and OUT,
    // the second is IN and the table marked, and the third is the table restored from and OUT.
    for (const auto& [source, written] : readWritten)
        if (std::string why = plat::output_is_input(source, written); !why.empty()) {
            std::fprintf(stderr, "textconv: %s\n", why.c_str());
            return 2;
        }
    // The table marked and the marked text are two files: one written over the other loses it.
    if (!markTable.empty() && SameOutput(markTable, paths[1])) {
        std::fprintf(stderr, "textconv: the table %s is the output %s itself: name another table file\n",
                     markTable.c_str(), paths[1]);
        return 2;
    }
    // The entity passes ignore the conversion options. When both --mark and --restore are given,
    // only marking runs.
    if (!markTable.empty() || !restoreTable.empty()) {
        std::string why;
        bool ok = !markTable.empty()
                      ? kvtext::MarkEntitiesInFile(paths[0], paths[1], markTable.c_str(), wide, &why)
                      : kvtext::RestoreEntitiesInFile(paths[0], paths[1], restoreTable.c_str(), wide, &why);
        if (!ok)
            std::fprintf(stderr, "textconv: %s failed: %s\n", !markTable.empty() ? "marking" : "restoring",
                         why.c_str());
        return ok ? 0 : 1;
    }

    std::error_code isdir;
    // A directory is refused here with its own message, before OUT is created.
    if (std::filesystem::is_directory(paths[0], isdir)) {
        std::fprintf(stderr, "textconv: cannot read %s: Is a directory\n", paths[0]);
        return 1;
    }
    FILE* in = std::fopen(paths[0], "rb");
    if (!in) {
        std::fprintf(stderr, "textconv: cannot open %s: %s\n", paths[0], std::strerror(errno));
        return 1;
    }
    if (from.empty())
        from = DetectCharset(paths[0]);
    plat::SharedLibrary so;
    kvtext::TextServices services;
    if (!lexiconPath.empty()) {
        // Without --lexicon-library the library is searched for by name, with the lexicon folder
        // beside the program's folder added to the search.
        bool loaded = libraryPath.empty()
                          ? so.open_by_name("KerrovaLexicon.dll", {plat::program_folder() + "/../lexicon"})
                          : so.open(libraryPath);
        // The words of a language that is normalised need the lexicon: without it the conversion
        // would not be the one asked for, so it fails before any output is made.
        const int language = pair == 0xFFFFFFFFu ? -1 : int((pair >> 16) & 0xFF);
        // Only languages 1 and 41 need the lexicon. For any other language a library that fails to
        // load is reported, and the conversion goes on with its words unchanged.
        const bool normalised = language == 1 || language == 41;
        if (!loaded) {
            std::fprintf(stderr, "textconv: the lexicon library does not load (%s); %s\n", so.error().c_str(),
                         normalised ? "the text cannot be normalised" : "words stay as they are");
            if (normalised) {
                std::fclose(in);
                return 1;
            }
        } else {
            // The factory captures so and lexiconPath by reference. Both live until main returns,
            // which is longer than the converter that calls the factory.
            services.makeLexicon = [&] { return std::make_unique<FileLexicon>(so, lexiconPath); };
        }
        // A trial Open on a temporary instance catches a lexicon that is unreadable or of the
        // wrong language before OUT exists. The temporary's destructor releases its handle at the
        // end of the statement.
        if (loaded && normalised && !FileLexicon(so, lexiconPath).Open(language)) {
            std::fclose(in);
            return 1;
        }
    }
    // OUT is created only after every check above, so a failure there leaves no output file
    // behind.
    FILE* out = std::fopen(paths[1], "wb");
    if (!out) {
        int err = errno;
        std::fclose(in);
        std::fprintf(stderr, "textconv: cannot create %s: %s\n", paths[1],
                     plat::write_error_text(err).c_str());
        return 1;
    }
    kvtext::CTStreamConverter c;
    c.services = &services;
    c.pairId = pair;
    c.flags = flags | (read ? kvtext::CTStreamConverter::ConvRead : kvtext::CTStreamConverter::ConvWrite);
    // The target charset is passed first and the source second.
    if (!c.Open(to.c_str(), from.c_str())) {
        std::fprintf(stderr, "textconv: no conversion from %s to %s\n", from.c_str(), to.c_str());
        std::fclose(in);
        std::fclose(out);
        return 1;
    }
    // In the write direction the bytes held over plus a new block of --block bytes share this
    // buffer. The converter therefore must leave at most the 8 extra bytes untaken.
    std::string buf(size_t(block) + 8, '\0');
    // In the read direction the converter gets IN as its file and fills buf, and main writes out
    // what it produced. The loop ends when a call yields nothing.
    if (read) {
        c.file = in;
        for (;;) {
            long done = 0;
            c.Convert(buf.data(), block, &done);
            if (done <= 0)
                break;
            std::fwrite(buf.data(), 1, size_t(done), out);
        }
        // This call without a buffer follows the last data in both directions, before Replaced()
        // is read.
        c.Convert(nullptr, 0, nullptr);
    } else {
        // In the write direction main reads IN and the converter writes to OUT.
        c.file = out;
        size_t held = 0; // bytes at the start of buf the converter has not taken yet
        for (;;) {
            size_t got = std::fread(buf.data() + held, 1, size_t(block), in);
            if (got == 0)
                break;
            long done = 0;
            // Held bytes are passed again in front of the new ones. For example, with a block of
            // 65536 of which the converter takes 65534, 2 bytes are held. They move to the front,
            // and the next fread goes after them.
            c.Convert(buf.data(), long(held + got), &done);
            held = held + got - size_t(done);
            std::memmove(buf.data(), buf.data() + done, held);
        }
        if (held) {
            // No more input completes a character cut at the end: it is replaced with the rest.
            c.flags |= kvtext::CTStreamConverter::ConvLastBlock;
            long done = 0;
            c.Convert(buf.data(), long(held), &done);
        }
        c.Convert(nullptr, 0, nullptr);
    }
    ReportReplaced(c.Replaced(), paths[0], from, to);
    // A failed read or write says which file and why (a full disk above all).
    bool readOk = !std::ferror(in);
    // errno is saved before fclose and fflush can change it.
    int readErr = errno;
    std::fclose(in);
    // Cleared so that writeErr shows only what fflush sets.
    errno = 0;
    bool writeOk = std::fflush(out) == 0 && !std::ferror(out);
    int writeErr = errno;
    // fclose runs even when the flush failed. Its errno is used below only when the flush left
    // none.
    writeOk = std::fclose(out) == 0 && writeOk;
    if (!writeOk && !writeErr)
        writeErr = errno;
    if (!readOk)
        std::fprintf(stderr, "textconv: cannot read %s: %s\n", paths[0], std::strerror(readErr));
    if (!writeOk)
        std::fprintf(stderr, "textconv: cannot write %s: %s\n", paths[1],
                     writeErr ? plat::write_error_text(writeErr).c_str() : "a write failed");
    // An unreadable IN and an unwritable OUT each give status 1, while replaced characters do not.
    return readOk && writeOk ? 0 : 1;
}
