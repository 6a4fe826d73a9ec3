// telvane-tool: the server's translation road, in-process, for one chunk of text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/dylib.h"
#include "platform/registry.h"
#include "server/engine/engine_context.h"
#include "server/engine/vyr_binding.h"
#include "server/support/exceptions.h"
#include "server/support/files.h"
#include "server/support/text.h"
#include "server/support/uilang.h"
#include "tools/vyr_codes.h"
#include "tools/tool_cli.h"

namespace
{

// Printed to standard error with status 2 when there are no arguments, and to standard output with
// status 0 for --help.
const char* const kUsage =
    "telvane-tool: translate one piece of text the way the translation server does, to try a pair\n"
    "or an option without a bus or a client.\n"
    "usage: telvane-tool chunk --src CODE --tgt CODE [--ui CODE] [--option KEY=VALUE]...\n"
    "                          [--program-folder DIR] TEXT\n"
    "Translates TEXT (UTF-8) as the server translates one chunk and prints the markup a host gets:\n"
    "<Translation>...</Translation>, preceded by <Errors>...</Errors> when the chunk failed.\n"
    "  --src, --tgt       source and target language codes (ur, en, ar, fa, ...)\n"
    "  --ui               language of error messages (de, fr, ...); default from the locale\n"
    "  --option K=V       one more option item, e.g. TDs_0=0 for the pair's technical dictionary 0\n"
    "                     (vyrctl domains --pair ur-en lists them)\n"
    "  --program-folder   the installed system's program folder, holding libVyr.so and UrEn/;\n"
    "                     default: the folder above this tool's, else this tool's own\n"
    "Each option is given once (--option as often as needed).\n"
    "Exit status: 0 the chunk translated; 1 it failed (the markup holds the error, its meaning goes to\n"
    "standard error) or no installed system was found; 2 the command line is wrong.\n"
    "Example (from the repository's folder after ./run.sh):\n"
    "  cmake --install build --prefix inst   # the installed system, once\n"
    "  inst/tools/telvane-tool chunk --src ur --tgt en 'کتاب ہے.'\n";

std::u16string Wide(const std::string& utf8)
{
    return telvane::NarrowToWide(utf8, 65001);
}

// Prefers the parent of the tool's folder when that folder holds the library; otherwise it returns
// the tool's own folder without checking it. main checks the result before use.
std::string DefaultProgramFolder()
{
    std::filesystem::path tools = plat::program_folder();
    // Maps "Vyr.dll" to the platform's library file name, such as libVyr.so.
    std::string library = plat::library_file_name("Vyr.dll");
    std::error_code ec;
    if (std::filesystem::exists(tools.parent_path() / library, ec))
        return tools.parent_path().string();
    return tools.string();
}

// Why a registry file the engine manager reads its systems from cannot be read, naming it; "" when it can.
std::string UnreadableRegistry()
{
    // Joins the problems of both roots with "; ". For example, problems "A" and "B" give "A; B";
    // two readable roots give "".
    std::string all;
    for (plat::HKEY root : {plat::HKEY_CURRENT_USER, plat::HKEY_USERS})
        if (std::string why = plat::registry_read_problem(root); !why.empty())
            all += (all.empty() ? "" : "; ") + why;
    return all;
}

} // namespace

int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("telvane-tool");
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    if (args[0] != "chunk") {
        std::fprintf(stderr, "telvane-tool: unknown command '%s'\n%s", args[0].c_str(), kUsage);
        return 2;
    }
    std::string src, tgt, ui, folder, text;
    std::u16string extra;
    bool haveText = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A repeat is detected by out already holding a value. For --option, out is a fresh local
        // each time, so --option may be repeated.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "telvane-tool: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            if (!out.empty()) {
                std::fprintf(stderr, "telvane-tool: %s is given twice\n", a.c_str());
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
        else if (a == "--program-folder")
            value(folder);
        else if (a == "--option") {
            std::string item;
            value(item);
            // The split is at the first '=', and the key must not be empty. "a=b=c" gives key "a"
            // and value "b=c", and "k=" gives an empty value.
            size_t eq = item.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "telvane-tool: --option wants KEY=VALUE, got '%s'\n", item.c_str());
                return 2;
            }
            extra += u"<t:Option Name=\"" + Wide(item.substr(0, eq)) + u"\">" + Wide(item.substr(eq + 1)) +
                     u"</t:Option>";
        } else if (!haveText && (a.empty() || a[0] != '-' || a == "-")) {
            text = a;
            haveText = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return kvtools::UnknownOption("telvane-tool", a);
        } else {
            std::fprintf(stderr, "telvane-tool: unexpected argument '%s'\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (src.empty() || tgt.empty() || !haveText) {
        std::fputs("telvane-tool: chunk needs --src, --tgt and TEXT\n", stderr);
        return 2;
    }
    if (text.empty()) {
        std::fputs("telvane-tool: TEXT is empty\n", stderr);
        return 2;
    }
    if (!ui.empty()) {
        std::string code = telvane::UiLanguageCodeOf(ui);
        if (code.empty()) {
            std::fprintf(stderr, "telvane-tool: --ui %s: %s\n", ui.c_str(), telvane::kUnknownUiLanguage);
            return 2;
        }
        // Sets the global error-message language before any engine context exists.
        telvane::UiLanguageNumber = telvane::UiLanguageFromCodeA(code);
    }
    if (folder.empty())
        folder = DefaultProgramFolder();
    // A longer folder is refused here, with its length, rather than handed to the binding.
    if (folder.size() > telvane::VyrApiBinding::kMaxFolder) {
        std::fprintf(stderr,
                     "telvane-tool: the program folder %s is %zu bytes long; the server takes one of at most "
                     "%zu bytes\n",
                     folder.c_str(), folder.size(), telvane::VyrApiBinding::kMaxFolder);
        return 1;
    }
    // The server's own message ("Cannot find needed DLLs") does not say where it looked.
    std::string library = plat::library_file_name("Vyr.dll");
    // A name the system refuses (too long, say) is reported with its reason, not thrown.
    std::error_code bad;
    // ENOENT or ENOTDIR means the folder simply holds no library, which gets the install hint. Any
    // other error, such as a name too long, is reported with its own reason and status 1.
    if (!std::filesystem::exists(std::filesystem::path(folder) / library, bad)) {
        if (bad && bad != std::errc::no_such_file_or_directory && bad != std::errc::not_a_directory) {
            std::fprintf(stderr, "telvane-tool: --program-folder %s: %s\n", folder.c_str(),
                         bad.message().c_str());
            return 1;
        }
        std::fprintf(
            stderr,
            "telvane-tool: %s is not an installed system's program folder (it holds no %s); install one "
            "with cmake --install build --prefix DIR and run DIR/tools/telvane-tool, or give "
            "--program-folder DIR\n",
            folder.c_str(), library.c_str());
        return 1;
    }
    // Must come before the engine context below, which loads from this folder.
    telvane::VyrApiBinding::Instance().SetProgramFolder(folder);

    telvane::TranslationOptions options;
    // Extra --option items follow the language options, in the order given.
    options.SetText(u"<t:Option Name=\"SourceLanguage\">" + Wide(src) +
                    u"</t:Option><t:Option Name=\"TranslationLanguage\">" + Wide(tgt) + u"</t:Option>" +
                    extra);
    std::u16string markup;
    {
        // The lock is scoped, so the context is released before any output is written.
        telvane::EngineContextLock lock(options);
        markup = lock.TranslateChunk(Wide(text));
    }
    std::string out = telvane::WideToNarrow(markup, 65001);
    // Written as raw UTF-8 bytes with no newline added, exactly the markup a host receives.
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Success is decided only by whether the markup starts with "<Errors>".
    if (out.rfind("<Errors>", 0) != 0)
        return 0;
    // The markup is the result a host gets; what its codes mean goes to the user beside it.
    const std::string message = out.substr(8, out.find("</Errors>") - 8);
    const auto code = telvane::EngineErrorCode(message);
    // Code -100 with an unreadable registry reports the registry problem. With a readable
    // registry, -100 falls through to the meaning of the code.
    if (std::string unread = code && *code == -100 ? UnreadableRegistry() : ""; !unread.empty()) {
        // No systems are read from a registry that cannot be: the pair is not the cause.
        std::fprintf(stderr, "telvane-tool: the chunk was not translated: the registry cannot be read: %s\n",
                     unread.c_str());
    } else if (code)
        std::fputs(kvtools::EngineCodeMeaning("telvane-tool", *code).c_str(), stderr);
    else {
        // The one folder a chunk makes is its work folder: name it, with the code in words.
        unsigned err = 0;
        std::string more;
        // %x reads hex, so "error = 11." gives 17 before strerror turns it into words.
        if (std::sscanf(message.c_str(), "Error when calling mkdir, error = %x.", &err) == 1)
            more =
                " (the work folder " + telvane::UserDataFolder() + "/work: " + std::strerror(int(err)) + ")";
        std::fprintf(stderr, "telvane-tool: the chunk was not translated: %s%s\n", message.c_str(),
                     more.c_str());
    }
    // Every path that reaches here had an Errors block.
    return 1;
}
