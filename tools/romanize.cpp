// romanize: writes UTF-8 words in Latin letters with the engine manager's romaniser.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "manager/romanize/romanize.h"
#include "manager/text/textservices.h"
#include "platform/codepage.h"
#include "platform/dylib.h"
#include "platform/stdout_at_exit.h"
#include "tools/tool_cli.h"

// Prints the help text to the given stream. `--help` sends it to standard output with exit 0.
// Other callers use it only through that option, because command-line errors print their own
// one-line message instead.
static void Usage(FILE* out)
{
    std::fprintf(out, "romanize: write words of Arabic-script languages (and Korean) in Latin letters, as\n"
                      "the engine manager's romanisation does.\n"
                      "usage: romanize --lang LANG [--variant N] [--diacritiser FOLDER/] [FILE]\n"
                      "Reads UTF-8 words, one per line, from FILE (or standard input) and prints each\n"
                      "word, a tab and its romanised form. Bytes that are no UTF-8, and control characters,\n"
                      "are read as U+FFFD, and standard error says so; a UTF-16 or UTF-32 file is refused.\n"
                      "LANG: ar (1), fa (41), ps (99), tr (31), ko (18), or a language number.\n"
                      "Arabic variants: 0 (default), 1, 2, 3; every other language has variant 0.\n"
                      "--diacritiser names the folder (ending in '/') of the outside diacritiser library\n"
                      "used by Arabic variants 0 and 3.\n"
                      "Exit status: 0 done, 1 a file cannot be read, 2 the command line is wrong.\n"
                      "Example (from the repository's folder after ./run.sh):\n"
                      "  printf '\xd9\x83\xd8\xaa\xd8\xa7\xd8\xa8\\n' | build/tools/romanize --lang ar\n");
}

// Maps a language code or a decimal number to the engine's language number. For example, "fa" and
// "41" both give 41, while "0", "1024", "12x" and "" give -1, which main reports as an unknown
// language.
static int ParseLanguage(const char* s)
{
    static const struct {
        const char* code;
        int number;
    } names[] = {{"ar", 1}, {"fa", 41}, {"ps", 99}, {"tr", 31}, {"ko", 18}};
    // The five codes are tried first, so a code is never read as a number.
    for (const auto& n : names)
        if (!std::strcmp(s, n.code))
            return n.number;
    char* end = nullptr;
    // A value that overflows long comes back clamped to LONG_MAX or LONG_MIN, which the range test
    // rejects as well, so errno need not be read.
    long v = std::strtol(s, &end, 10);
    return (*s && !*end && v > 0 && v < 1024) ? int(v) : -1;
}

// The name of the Unicode form other than UTF-8 whose byte-order mark starts the text, or null.
static const char* OtherUnicode(const std::string& start)
{
    // Compares with an explicit length because the marks contain NUL bytes, where a C-string
    // comparison would stop early.
    auto starts = [&](const char* mark, size_t n) {
        return start.size() >= n && !start.compare(0, n, mark, n);
    };
    // The UTF-32LE mark begins with the UTF-16LE mark, so the four-byte marks must be tested first
    // or a UTF-32LE file would be named UTF-16LE.
    if (starts("\x00\x00\xFE\xFF", 4))
        return "UTF-32BE";
    if (starts("\xFF\xFE\x00\x00", 4))
        return "UTF-32LE";
    if (starts("\xFE\xFF", 2))
        return "UTF-16BE";
    if (starts("\xFF\xFE", 2))
        return "UTF-16LE";
    return nullptr;
}

// The line as UTF-16: a sequence that is no UTF-8, and a control character (a NUL would end the
// printed line, an escape would reach the terminal; no word holds one), become U+FFFD. Returns
// whether any did.
static bool ReadUtf8(const std::string& line, std::u16string& word)
{
    word = plat::utf8_to_utf16(line);
    size_t own = 0; // the U+FFFD written as such
    // Counts the U+FFFD characters already spelt out in the input, so that a word that really
    // holds one is not reported as damaged. Each search resumes three bytes on, past the match
    // just found.
    for (size_t at = line.find("\xEF\xBF\xBD"); at != std::string::npos;
         at = line.find("\xEF\xBF\xBD", at + 3))
        ++own;
    size_t replaced = 0;
    for (char16_t& c : word) {
        // Replaces C0 controls except tab, plus DEL and the C1 range 0x80–0x9F. Characters from
        // 0xA0 up are kept.
        if ((c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F))
            c = 0xFFFD;
        replaced += c == 0xFFFD;
    }
    // Only an excess over the spelt-out U+FFFD counts. For example, a line with one literal U+FFFD
    // and one stray byte gives own 1 and replaced 2, so the result is true; a line with only the
    // literal one gives 1 against 1, so the result is false.
    return replaced > own;
}

int main(int argc, char** argv)
{
    // Registers the exit-time check of standard output, which the write loop relies on to report
    // why a write failed.
    kvtools::CheckOutputAtExit("romanize");
    int language = -1, variant = 0;
    const char* folder = nullptr;
    const char* path = nullptr;
    // A second `--lang`, `--variant` or `--diacritiser` ends the run with exit 2 instead of
    // silently replacing the first.
    kvtools::OnceEach once("romanize", {"--lang", "--variant", "--diacritiser"});
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            Usage(stdout);
            return 0;
        }
        if (once.repeated(argv[i]))
            return 2;
        // Each option takes its value only when one follows. A trailing option falls through to
        // the final branch and is reported as an option without its value.
        if (!std::strcmp(argv[i], "--lang") && i + 1 < argc) {
            language = ParseLanguage(argv[++i]);
            if (language < 0) {
                std::fprintf(stderr, "romanize: unknown language \"%s\"\n", argv[i]);
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--variant") && i + 1 < argc) {
            char* end = nullptr;
            errno = 0;
            const long v = std::strtol(argv[++i], &end, 10);
            // Rejects an empty value, trailing characters, overflow and anything outside 0..65534.
            // A variant the language lacks passes here and is refused by the romaniser at the
            // first word instead.
            if (!*argv[i] || *end || errno || v < 0 || v > 65534) {
                std::fprintf(stderr,
                             "romanize: the variant is a number from 0 (Arabic has 0 to 3, every other "
                             "language 0), not \"%s\"\n",
                             argv[i]);
                return 2;
            }
            variant = int(v);
        } else if (!std::strcmp(argv[i], "--diacritiser") && i + 1 < argc) {
            folder = argv[++i];
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else {
            bool valued = !std::strcmp(argv[i], "--lang") || !std::strcmp(argv[i], "--variant") ||
                          !std::strcmp(argv[i], "--diacritiser");
            const char* what = argv[i][0] != '-' ? "a second file"
                               : valued          ? "an option without its value"
                                                 : "an unknown option";
            std::fprintf(stderr, "romanize: %s: %s (romanize --help shows the usage)\n", argv[i], what);
            return 2;
        }
    }
    if (language < 0) {
        std::fprintf(stderr, "romanize: --lang LANG is needed (romanize --help shows the usage)\n");
        return 2;
    }
    std::ifstream file;
    if (path) {
        // A folder opens as a stream and fails only at the first read, with no cause to tell.
        if (struct stat st{}; ::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "romanize: cannot read \"%s\": %s\n", path, std::strerror(EISDIR));
            return 1;
        }
        file.open(path);
        if (!file) {
            std::fprintf(stderr, "romanize: cannot read \"%s\": %s\n", path, std::strerror(errno));
            return 1;
        }
    }
    // `file` is declared in main's own scope, so the reference stays valid for the whole read
    // loop.
    std::istream& in = path ? static_cast<std::istream&>(file) : std::cin;
    // Reading must not flush the output: a write that fails there loses its cause.
    std::cin.tie(nullptr);
    const char* const source = path ? path : "standard input";
    // One romaniser serves every line. The language and variant are passed again to each RomanizeW
    // call.
    CTRomanizer romanizer(language, variant, folder);
    // Warns only when a diacritiser folder was given and the variant uses it (Arabic, variant 0 or
    // 3). The run continues with the letter rules.
    if (folder && language == 1 && (variant == 0 || variant == 3) && !romanizer.HasDiacritiser())
        std::fprintf(stderr,
                     "romanize: \"%s\" holds no diacritiser that loads (%s); the words are romanised "
                     "by the letter rules alone\n",
                     folder, plat::library_file_name("Sorvance.dll").c_str());
    std::string line;
    size_t lineNo = 0, badLines = 0, firstBad = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // Byte-order marks are checked only on the first line. A UTF-16 or UTF-32 mark ends the
        // run with exit 1 before any output, and a UTF-8 mark is dropped so it does not become
        // part of the first word.
        if (lineNo == 1) {
            if (const char* other = OtherUnicode(line)) {
                std::fprintf(stderr,
                             "romanize: %s is %s (it starts with that byte-order mark); romanize reads "
                             "UTF-8 (iconv -f %s -t UTF-8 converts it)\n",
                             source, other, other);
                return 1;
            }
            if (line.compare(0, 3, "\xEF\xBB\xBF") == 0)
                line.erase(0, 3);
        }
        // Strips the carriage return of a CRLF line; getline has already removed the line feed.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::u16string word;
        // ReadUtf8 sits left of the &&, so it fills `word` for every line. The post-increment test
        // is true only while `badLines` is still 0, so `firstBad` keeps the number of the first
        // bad line.
        if (ReadUtf8(line, word) && !badLines++)
            firstBad = lineNo;
        std::u16string out;
        // The lambda appends each piece's romanisation to `into` and returns whether RomanizeW
        // ran.
        const bool done =
            kvtext::RomanizeInPieces(word, out, [&](const std::u16string& piece, std::u16string& into) {
                std::u16string r;
                bool called = romanizer.RomanizeW(language, piece, r, variant);
                into += r;
                return called;
            });
        // A missing romanisation applies to the language and variant, not to the word, so the run
        // stops with exit 1 at the first failure.
        if (!done) {
            std::fprintf(stderr, "romanize: no romanisation for language %d, variant %d\n", language,
                         variant);
            return 1;
        }
        // The row prints the cleaned word, with U+FFFD in place of bad bytes and controls, so no
        // control character reaches the terminal. The word and its romanisation are separated by a
        // tab.
        const std::string row = plat::utf16_to_utf8(word) + "\t" + plat::utf16_to_utf8(out) + "\n";
        // The loop breaks rather than returning, so the bad-line summary still reaches standard
        // error.
        if (!kvtools::WriteOutput(row.data(), row.size()))
            break; // the check at exit says why
    }
    if (badLines)
        std::fprintf(
            stderr,
            "romanize: %zu line%s of %s (the first: line %zu) held bytes that are no text (no UTF-8, "
            "or a control character); each such sequence is read as U+FFFD\n",
            badLines, badLines == 1 ? "" : "s", source, firstBad);
    // A getline that ends at end of file sets eof and fail but not bad, so only a real read error
    // leads to exit 1.
    if (in.bad()) {
        std::fprintf(stderr, "romanize: read error on \"%s\"\n", path ? path : "standard input");
        return 1;
    }
    return 0;
}
