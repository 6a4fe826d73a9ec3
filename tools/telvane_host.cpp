// telvane-host: a host of the translation engine on the session bus. It makes sure the server is
// registered, sends a UTF-8 file through Translate with its own source and sink objects, and prints
// the translation.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <sdbus-c++/Error.h>

#include "platform/dylib.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "server/com/bus_host.h"
#include "server/com/registration.h"
#include "server/support/exceptions.h"
#include "server/support/text.h"
#include "server/support/uilang.h"
#include "server/support/xml.h"
#include "tools/vyr_codes.h"
#include "tools/tool_cli.h"

namespace
{

// Printed to standard output for --help, to standard error when FILE is missing, and after the
// message for an unexpected argument. The exit statuses it lists are the ones main returns.
const char* const kUsage =
    "telvane-host: translate a text file through the running translation server, as a client program\n"
    "does, to try the server end to end.\n"
    "usage: telvane-host [--src CODE] [--tgt CODE] [--ui CODE] [--server PATH] [--markup] FILE\n"
    "Translates the UTF-8 text FILE (\"-\" reads standard input) through the Telvane server on the\n"
    "session bus, one chunk per paragraph (lines up to a blank line), and prints the translation line\n"
    "by line, paragraphs apart by a blank line.\n"
    "  --src, --tgt   language codes (default ur and en)\n"
    "  --ui           language of error messages and captions (de, fr, ...; de-DE and DE will do)\n"
    "  --server PATH  the Telvane program to register (default: the one of this installation);\n"
    "                 registration writes the bus activation file, so the first call starts it\n"
    "  --markup       print the engine's markup as it came instead of the plain translation\n"
    "Errors the engine reports for a chunk go to standard error, and the chunk's text is not printed.\n"
    "Exit status: 0 the whole run succeeded, 1 FILE cannot be read or holds no UTF-8 text, a chunk\n"
    "failed or the run did not finish, 2 the command line is wrong.\n"
    "Example (from the repository's folder after ./run.sh, on a bus of its own):\n"
    "  cmake --install build --prefix inst   # the installed system, once\n"
    "  dbus-run-session -- inst/tools/telvane-host data/ye/demo/story.ur\n";

// Returns the first path that exists among three, tried in order: the parent of this tool's
// folder, the parent's server/com folder, then the tool's own folder. It returns "" when none
// exists, and main then needs an activation file that is already in place.
std::string DefaultServer()
{
    // exists() takes an error_code, so a path that cannot be checked counts as absent instead of
    // throwing.
    std::filesystem::path here = plat::program_folder();
    for (const auto& candidate :
         {here.parent_path() / "Telvane", here.parent_path() / "server/com/Telvane", here / "Telvane"})
        if (std::error_code ec; std::filesystem::exists(candidate, ec))
            return candidate.string();
    return "";
}

// Key and value go into the option item as given. For example, ("SourceLanguage", "ur") gives
// <t:Option Name="SourceLanguage">ur</t:Option>.
std::string Option(const std::string& key, const std::string& value)
{
    return "<t:Option Name=\"" + key + "\">" + value + "</t:Option>";
}

// An empty string passes this check. Empty input is caught later, when splitting yields no chunk.
bool ValidUtf8(const std::string& s)
{
    return plat::utf8::find_bad(s) == std::string::npos;
}

// Round trip through UTF-16 (code page 65001) so XmlUnescape can turn entities in the engine's
// markup back into characters before printing.
std::string Unescaped(const std::string& utf8)
{
    return telvane::WideToNarrow(telvane::XmlUnescape(telvane::NarrowToWide(utf8, 65001), nullptr), 65001);
}

} // namespace

int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("telvane-host");
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string src = "ur", tgt = "en", ui, server, file;
    bool markup = false;
    // Each listed option may appear once; a repeat makes main return 2 before its value is read.
    kvtools::OnceEach once("telvane-host", {"--src", "--tgt", "--ui", "--server", "--markup"});
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (once.repeated(a))
            return 2;
        // Takes the next argument as the value and advances i past it, so the value is never
        // parsed as an option. When the option is last, the process exits with 2 from inside the
        // lambda.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "telvane-host: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            out = args[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--src")
            value(src);
        else if (a == "--tgt")
            value(tgt);
        else if (a == "--ui")
            value(ui);
        else if (a == "--server")
            value(server);
        else if (a == "--markup")
            markup = true;
        else if (file.empty() && (a == "-" || a[0] != '-'))
            file = a;
        else if (a.size() > 1 && a[0] == '-')
            return kvtools::UnknownOption("telvane-host", a);
        else {
            // Reached by a second FILE, or by a lone "-" once FILE is already set.
            std::fprintf(stderr, "telvane-host: unexpected argument '%s'\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (file.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Normalises forms such as "DE" or "de-DE" to the code the engine takes. An empty result means
    // an unknown language and gives exit status 2.
    if (!ui.empty()) {
        std::string code = telvane::UiLanguageCodeOf(ui);
        if (code.empty()) {
            std::fprintf(stderr, "telvane-host: --ui %s: %s\n", ui.c_str(), telvane::kUnknownUiLanguage);
            return 2;
        }
        ui = code;
    }
    std::string text;
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::error_code ec;
        // Checked before opening, so the message says the input is a folder rather than failing on
        // the read.
        if (std::filesystem::is_directory(file, ec)) {
            std::fprintf(stderr, "telvane-host: %s is a folder, not a text file\n", file.c_str());
            return 1;
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            // errno still holds the reason the open failed.
            std::fprintf(stderr, "telvane-host: cannot read %s: %s\n", file.c_str(), std::strerror(errno));
            return 1;
        }
        // A stream failure thrown while reading is turned into badbit, so both failure paths end
        // in the same message and status 1.
        try {
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure&) {
            in.setstate(std::ios::badbit);
        }
        if (in.bad()) {
            std::fprintf(stderr, "telvane-host: cannot read %s\n", file.c_str());
            return 1;
        }
    }
    // Standard input is named in words, since "-" would mean nothing in the message.
    if (!ValidUtf8(text)) {
        std::fprintf(stderr, "telvane-host: %s is not UTF-8 text\n",
                     file == "-" ? "standard input" : file.c_str());
        return 1;
    }
    // A chunk is a paragraph, as a host sends a document: the engine reads a pronoun by the
    // sentences before it in the same chunk, so a story sent line by line would lose who "she" is.
    // An empty chunk would end the input: blank lines only part paragraphs.
    std::vector<std::string> chunks;
    // Splits the text into paragraphs. A line holding only spaces and tabs counts as blank, and a
    // trailing CR is dropped. Example: "a\r\nb\n\n  \nc" gives the lines "a", "b", "", "  ", "c"
    // and the chunks "a\nb" and "c".
    std::string paragraph;
    size_t start = 0;
    // The <= lets a text ending in '\n' take one last pass on the empty tail, which is blank and
    // ends the open paragraph.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) {
            if (!paragraph.empty())
                chunks.push_back(paragraph);
            paragraph.clear();
        } else {
            paragraph += paragraph.empty() ? line : "\n" + line;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // The last paragraph has no blank line after it to close it.
    if (!paragraph.empty())
        chunks.push_back(paragraph);

    // An empty file or one of blank lines only fails here with status 1, before any bus is needed.
    if (chunks.empty()) {
        std::fprintf(stderr, "telvane-host: %s holds no text to translate\n",
                     file == "-" ? "standard input" : file.c_str());
        return 1;
    }
    if (server.empty())
        server = DefaultServer();
    // Runs the server with -RegServer and waits for it. A non-zero start error, a failed wait or a
    // non-zero exit code each stop the run with status 1.
    if (!server.empty()) {
        plat::Process registration;
        if (int err = registration.start({server, "-RegServer"}); err != 0) {
            std::fprintf(stderr, "telvane-host: the server %s cannot be run: %s\n", server.c_str(),
                         std::strerror(err));
            return 1;
        }
        if (registration.wait(plat::kWaitInfinite) != 0 || registration.exit_code() != 0) {
            std::fprintf(stderr, "telvane-host: %s -RegServer failed\n", server.c_str());
            return 1;
        }
    } else if (std::error_code ec; !std::filesystem::exists(telvane::com::ActivationFilePath(), ec)) {
        // No program was found and no activation file exists from an earlier registration, so
        // nothing could start the server.
        std::fputs("telvane-host: no Telvane program found to register; give --server PATH\n", stderr);
        return 1;
    }

    // UILanguage is sent only when --ui was given; otherwise the server picks its own.
    std::string options = Option("SourceLanguage", src) + Option("TranslationLanguage", tgt);
    if (!ui.empty())
        options += Option("UILanguage", ui);
    int rc = 0;
    try {
        // One engine translates every chunk in a single Translate run. The engine is released
        // before anything is printed.
        telvane::com::BusHost host;
        std::string engine = host.CreateEngine();
        telvane::com::BusHost::Run run = host.Translate(engine, options, chunks);
        host.Release(engine);
        bool first = true;
        // With --markup, each piece is printed raw but is still checked for Errors, so the exit
        // status is the same in both modes.
        for (const std::string& piece : run.written) {
            if (markup)
                std::fputs(piece.c_str(), stdout);
            std::u16string wide = telvane::NarrowToWide(piece, 65001);
            std::string errors = telvane::WideToNarrow(telvane::GetXmlElement(wide, u"Errors"), 65001);
            if (!errors.empty()) {
                std::fprintf(stderr, "telvane-host: %s\n", errors.c_str());
                // A code the error text carries is also explained in words.
                if (const auto code = telvane::EngineErrorCode(errors))
                    std::fputs(kvtools::EngineCodeMeaning("telvane-host", *code).c_str(), stderr);
                rc = 1;
                // The markup's translation of a failed chunk is its source: no translation to print.
                continue;
            }
            if (markup)
                continue;
            // A blank line goes before every printed paragraph except the first.
            if (!first)
                std::fputc('\n', stdout); // paragraphs stay apart, as in the file
            first = false;
            std::string translation =
                telvane::WideToNarrow(telvane::GetXmlElement(wide, u"Translation"), 65001);
            std::printf("%s\n", Unescaped(translation).c_str());
        }
        // The run counts as finished only when this list is exactly one entry of value 1. An empty
        // list or any other value sets status 1.
        if (run.finished != std::vector<int32_t>{1}) {
            std::fputs("telvane-host: the run did not finish successfully\n", stderr);
            rc = 1;
        }
    } catch (const sdbus::Error& e) {
        // Bus failures, including a server that cannot be started or reached, end the run with the
        // error's name and message.
        std::fprintf(stderr, "telvane-host: %s: %s\n", e.getName().c_str(), e.getMessage().c_str());
        return 1;
    }
    // Returns 0 only when no piece held errors and the run finished.
    return rc;
}
