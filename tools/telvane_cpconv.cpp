// telvane_cpconv: converts a file between two numbered code pages with the server's converter.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/files.h"
#include "server/support/codepage_converter.h"
#include "tools/tool_cli.h"

namespace
{

const char* const kUsage =
    "telvane_cpconv: convert a file between two numbered code pages exactly as the translation server\n"
    "does, to check what a client's text becomes.\n"
    "usage: telvane_cpconv --from CP --to CP [--skip-mark] [--write-mark] [IN [OUT]]\n"
    "Converts IN (default standard input) from code page CP to code page CP into OUT (default\n"
    "standard output). Code pages are Windows numbers: 65001 UTF-8, 1200/1201 UTF-16 LE/BE,\n"
    "1252, 437, 850, 2 (Mac OS Roman), 1253-1256 and whatever else the platform converts.\n"
    "  --skip-mark   drop a byte-order mark of the source code page\n"
    "  --write-mark  write a byte-order mark (UTF-8, UTF-16, UTF-7)\n"
    "Characters the target cannot hold become '?'; malformed UTF-8 decodes leniently.\n"
    "Exit status: 0 done, 1 a file cannot be read or written or a code page is not converted, 2 the\n"
    "command line is wrong.\n"
    "Example (from the repository's folder after ./run.sh):\n"
    "  mkdir -p out\n"
    "  build/tools/telvane_cpconv --from 65001 --to 1252 data/demo/demo.txt out/demo-1252.txt\n";

// Accepts only a whole decimal string from 0 to 65535 and writes `cp` only on success. For
// example, "1252" is accepted, while "12a", "" and "70000" are refused.
bool ParseCodePage(const char* text, int& cp)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 65535)
        return false;
    cp = static_cast<int>(v);
    return true;
}

// Our own decoders and encoders cannot fail, so an empty result from them is a real one (a file
// holding only its mark, a lone UTF-8 lead byte); only a platform conversion answers 0 on failure.
bool ConvertedHere(int cp, bool encoding)
{
    // Decides whether an empty conversion may be genuine. UTF-8 and both UTF-16 orders always may.
    // A page with a single-byte table may when decoding, but when encoding only if it is one of
    // the four listed pages. Every other page counts as a platform conversion, where an empty
    // result means failure.
    if (cp == telvane::kCpUtf16Le || cp == telvane::kCpUtf16Be || cp == telvane::kCpUtf8)
        return true;
    if (!telvane::SingleByteTable(cp))
        return false;
    return !encoding || cp == 1252 || cp == telvane::kCpMacRoman || cp == 437 || cp == 850;
}

} // namespace

int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("telvane_cpconv");
    int from = -1, to = -1;
    bool skipMark = false, writeMark = false;
    const char* files[2] = {nullptr, nullptr};
    int nfiles = 0;
    kvtools::OnceEach once("telvane_cpconv", {"--skip-mark", "--write-mark"}); // and --from, --to below
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (once.repeated(a))
            return 2;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if ((a == "--from" || a == "--to") && i + 1 < argc) {
            // `--from` and `--to` are not in OnceEach; a repeat is caught here by the -1 start
            // value having been replaced.
            if ((a == "--from" ? from : to) >= 0) {
                std::fprintf(stderr, "telvane_cpconv: %s is given twice\n", a.c_str());
                return 2;
            }
            if (!ParseCodePage(argv[++i], a == "--from" ? from : to)) {
                std::fprintf(stderr, "telvane_cpconv: bad code page \"%s\"\n", argv[i]);
                return 2;
            }
        } else if (a == "--skip-mark") {
            skipMark = true;
        } else if (a == "--write-mark") {
            writeMark = true;
        } else if (nfiles < 2 && (a == "-" || a[0] != '-')) {
            files[nfiles++] = argv[i];
        } else {
            std::fprintf(stderr, "telvane_cpconv: %s %s (telvane_cpconv --help shows the usage)\n",
                         a[0] == '-' ? "unknown option or missing value:" : "one file too many:", a.c_str());
            return 2;
        }
    }
    if (from < 0 || to < 0) {
        std::fputs("telvane_cpconv: --from CP and --to CP are needed\n", stderr);
        std::fputs(kUsage, stderr);
        return 2;
    }

    // Opening OUT with "wb" empties it, so a run whose output is its own input is refused before
    // anything is read or written.
    if (files[0] && files[1] && std::strcmp(files[0], "-") != 0)
        if (std::string why = plat::output_is_input(files[0], files[1]); !why.empty()) {
            std::fprintf(stderr, "telvane_cpconv: %s\n", why.c_str());
            return 2;
        }

    std::string input;
    if (files[0] && std::strcmp(files[0], "-") != 0) {
        // stdio rather than a stream: reading a folder must be an error message, not an exception.
        FILE* in = std::fopen(files[0], "rb");
        bool ok = in != nullptr;
        char buf[65536];
        size_t n;
        // fread returns 0 both at end of file and on error; ferror below tells the two apart.
        while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0)
            input.append(buf, n);
        if (in) {
            // The error number is taken before fclose, which may change errno, and then restored
            // for the message.
            int err = std::ferror(in) ? errno : 0;
            ok = ok && err == 0;
            std::fclose(in);
            if (err)
                errno = err;
        }
        if (!ok) {
            std::fprintf(stderr, "telvane_cpconv: cannot read %s: %s\n", files[0], std::strerror(errno));
            return 1;
        }
    } else {
        input.assign(std::istreambuf_iterator<char>(std::cin), {});
    }

    // The server's decoder stops at bytes that are no UTF-8: the text after them would be lost
    // without a word.
    if (from == telvane::kCpUtf8) {
        // UTF-8 never yields more UTF-16 units than it has bytes, so `input.size()` units plus the
        // extra ones are enough.
        std::u16string scratch(input.size() + 5, u'\0');
        size_t n = scratch.size();
        // Returns how many bytes were decoded. A shorter count marks where the non-UTF-8 bytes
        // begin, and the run stops with exit 1 before any output exists.
        const size_t read = telvane::DecodeUtf8Prefix(input.data(), input.size(), scratch.data(), n);
        if (read < input.size()) {
            std::fprintf(
                stderr,
                "telvane_cpconv: %s: the bytes from byte %zu on are no UTF-8 text; no output was made\n",
                files[0] && std::strcmp(files[0], "-") != 0 ? files[0] : "standard input", read);
            return 1;
        }
    }
    telvane::CodePageConverter decoder(skipMark, from);
    // `units` is the buffer's capacity on entry and the number of units written on return.
    std::u16string wide(input.size() + 5, u'\0');
    size_t units = wide.size();
    decoder.Decode(input.data(), input.size(), wide.data(), units);
    wide.resize(units);
    // An empty result from non-empty input counts as a failure only for a platform conversion.
    if (units == 0 && !input.empty() && !ConvertedHere(from, false)) {
        std::fprintf(stderr, "telvane_cpconv: code page %d cannot be decoded\n", from);
        return 1;
    }

    telvane::CodePageConverter encoder(writeMark, to);
    // `bytes`, like `units`, is the capacity going in and the count written coming out.
    std::string output(encoder.EstimateEncodedSize(wide.data(), wide.size()), '\0');
    size_t bytes = output.size();
    encoder.Encode(wide.data(), wide.size(), output.data(), bytes);
    output.resize(bytes);
    if (bytes == 0 && !wide.empty() && !ConvertedHere(to, true)) {
        std::fprintf(stderr, "telvane_cpconv: code page %d cannot be encoded\n", to);
        return 1;
    }

    FILE* out = stdout;
    if (files[1] && std::strcmp(files[1], "-") != 0)
        out = std::fopen(files[1], "wb");
    if (!out) {
        std::fprintf(stderr, "telvane_cpconv: cannot write %s: %s\n", files[1],
                     plat::write_error_text(errno).c_str());
        return 1;
    }
    // errno is cleared so that a write error's cause can be caught. Standard output is flushed and
    // a file is closed, so buffered write errors surface too; the first nonzero errno is the one
    // reported.
    errno = 0;
    bool ok = std::fwrite(output.data(), 1, output.size(), out) == output.size();
    int err = errno;
    ok = (out == stdout ? std::fflush(out) : std::fclose(out)) == 0 && ok;
    if (!err)
        err = errno;
    if (!ok) {
        std::fprintf(stderr, "telvane_cpconv: cannot write %s: %s\n",
                     out == stdout || !files[1] ? "standard output" : files[1],
                     err ? plat::write_error_text(err).c_str() : "a write failed");
        return 1;
    }
    return 0;
}
