// langid-guess: the guessing front on files, as a translation request would use it.
#include "base/lang/langtable.h"
#include "manager/langid/langid_guess.h"
#include "platform/files.h"
#include "tools/tool_cli.h"

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <string>

// Options are read only up to the first argument that does not begin with '-'; every argument from
// there on is taken as a file, even one that begins with '-'.
int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("langid-guess");
    std::string install = ".";
    int hint = 0, first = 1;
    // A second --install or --hint ends the run with status 2 before its value is looked at.
    kvtools::OnceEach once("langid-guess", {"--install", "--hint"});
    for (; first < argc && argv[first][0] == '-'; ++first) {
        const std::string a = argv[first];
        if (once.repeated(a))
            return 2;
        // This check comes before the test for unknown options, so a trailing "--hint" is reported
        // as lacking its value rather than as unknown.
        if ((a == "--install" || a == "--hint") && first + 1 >= argc) {
            std::fprintf(stderr, "langid-guess: %s needs a value\n", a.c_str());
            return 2;
        }
        if (a != "-h" && a != "--help" && a != "--install" && a != "--hint")
            return kvtools::UnknownOption("langid-guess", a);
        if (a == "--install" && first + 1 < argc)
            install = argv[++first];
        else if (a == "--hint" && first + 1 < argc)
            hint = std::atoi(argv[++first]);
        else {
            // -h and --help print the usage on standard output and end with status 0, even when
            // files follow.
            std::fprintf(
                a == "-h" || a == "--help" ? stdout : stderr,
                "langid-guess: name the language and charset of text files, as a translation request\n"
                "does when the input's language is not given.\n"
                "usage: langid-guess [--install DIR] [--hint LANGID] FILE...\n"
                "Names the language and charset of each file with DIR/tools/qolt.dat (DIR defaults to\n"
                "the current folder; qolt-build writes the model).\n"
                "Exit status: 0 every file's language was found, 1 otherwise or no model, 2 the command\n"
                "line is wrong.\n"
                "Example (from the repository's folder after ./run.sh):\n"
                "  build/tools/langid-guess --install build data/demo/urdu.txt data/demo/demo.txt\n");
            return a == "-h" || a == "--help" ? 0 : 2;
        }
    }
    if (first >= argc) {
        std::fprintf(stderr, "langid-guess: no file given\n");
        return 2;
    }
    // Without its model the guesser finds no language in anything: say what is missing instead.
    const std::string model = install + "/tools/qolt.dat";
    std::error_code noModel;
    // The model is checked once, with an error_code so that no exception is thrown, but it is only
    // reported per file after that file's own checks pass, so file problems still show when the
    // model is missing too.
    const bool haveModel = std::filesystem::is_regular_file(model, noModel);
    // Stays 0 only if every file yields a language; any failure sets 1, and the remaining files
    // are still processed.
    int rc = 0;
    for (int i = first; i < argc; ++i) {
        // The guesser reads nothing from a file it cannot open and would report "no language".
        std::error_code ec;
        // A folder or a device is rejected here as "not a regular file", and a missing path as "No
        // such file".
        if (!std::filesystem::is_regular_file(argv[i], ec)) {
            std::fprintf(stderr, "langid-guess: cannot read %s: %s\n", argv[i],
                         std::filesystem::exists(argv[i], ec) ? "not a regular file" : "No such file");
            rc = 1;
            continue;
        }
        // A non-empty text from plat::read_problem is printed as the reason the file cannot be
        // read.
        if (std::string unread = plat::read_problem(argv[i]); !unread.empty()) {
            std::fprintf(stderr, "langid-guess: cannot read %s: %s\n", argv[i], unread.c_str());
            rc = 1;
            continue;
        }
        // An empty file is rejected before the guesser runs, since it gives nothing to count.
        if (std::filesystem::file_size(argv[i], ec) == 0) {
            std::fprintf(stderr, "langid-guess: %s is empty: nothing to guess from\n", argv[i]);
            rc = 1;
            continue;
        }
        if (!haveModel) {
            std::fprintf(stderr,
                         "langid-guess: %s: cannot guess without the language model %s (give the installed "
                         "system's folder with --install DIR)\n",
                         argv[i], model.c_str());
            rc = 1;
            continue;
        }
        // Zero-filled so that it prints as a terminated string even if the guesser writes nothing
        // into it.
        char charset[32] = {};
        const unsigned lang = langid::GuessFileEncoding(install, argv[i], charset, sizeof charset, hint);
        // Language 0 means none was found; the charset is still shown on standard error.
        if (lang == 0) {
            std::fprintf(stderr, "langid-guess: %s: no language found, charset %s\n", argv[i], charset);
            rc = 1;
        } else
            std::printf("%s: %s (%u), charset %s\n", argv[i], kv::LanguageDisplayName(lang, 0).c_str(), lang,
                        charset);
    }
    return rc;
}
