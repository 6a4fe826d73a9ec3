// regtool: dumps, imports and edits the registry store in its text form.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "tools/tool_cli.h"

using namespace plat;

namespace
{

const char* const kUsage =
    "regtool: read and change the settings store the engine manager and the server keep their\n"
    "systems and options in.\n"
    "usage: regtool COMMAND ...\n"
    "  dump [KEY]             print KEY and everything below it (default: every root)\n"
    "  import FILE            apply a registry text file (\"-\" reads standard input)\n"
    "  set KEY NAME VALUE     create KEY when missing and set value NAME (\"@\" is the default value);\n"
    "                         VALUE is TYPE:DATA as in the text form, e.g. sz:text, dword:1a, hex:01,02,\n"
    "                         multi:\"a\",\"b\", expand:%PATH%\n"
    "  delete KEY [NAME]      delete value NAME, or without NAME the key and everything below it\n"
    "KEY is ROOT\\path with ROOT one of HKEY_CURRENT_USER (HKCU), HKEY_LOCAL_MACHINE (HKLM),\n"
    "HKEY_USERS (HKU), HKEY_CLASSES_ROOT (HKCR). The store lives in $KERROVA_REGISTRY_DIR\n"
    "(default $XDG_DATA_HOME/kerrova/registry, else ~/.local/share/kerrova/registry).\n"
    "Exit status: 0 done, 1 failed (the message says why), 2 the command line is wrong.\n"
    "Example (from the repository's folder after ./run.sh):\n"
    "  build/tools/regtool set 'HKCU\\Software\\Kerrova\\Demo' Greeting sz:hello\n"
    "  build/tools/regtool dump 'HKCU\\Software\\Kerrova\\Demo'\n";

bool split_key(const std::string& key, HKEY& root, std::string& path)
{
    std::size_t bs = key.find('\\');
    root = registry_root_from_name(std::string_view(key).substr(0, bs));
    path = bs == std::string::npos ? "" : key.substr(bs + 1);
    if (!root)
        std::fprintf(stderr, "regtool: unknown root in \"%s\"\n", key.c_str());
    return root != nullptr;
}

// A write refused for want of permission names the root's file and why, as the store sees it; a store
// that failed names the file it cannot use.
std::string denied_why(LSTATUS rc, HKEY root)
{
    std::string why = rc == ERROR_ACCESS_DENIED && root ? registry_write_problem(root)
                      : rc == ERROR_REGISTRY_IO_FAILED  ? registry_problem()
                                                        : "";
    return why.empty() ? why : ": " + why;
}

int fail(const std::string& what, LSTATUS rc, HKEY root = nullptr)
{
    std::fprintf(stderr, "regtool: %s: %s (%u)%s\n", what.c_str(), registry_error_text(rc), rc,
                 denied_why(rc, root).c_str());
    return 1;
}

int dump(int argc, char** argv)
{
    std::string out;
    if (argc == 0) {
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS})
            if (LSTATUS rc = reg_dump_text(root, "", out); rc != ERROR_SUCCESS)
                return fail(registry_root_name(root), rc, root);
    } else {
        HKEY root;
        std::string path;
        if (!split_key(argv[0], root, path))
            return 1;
        if (LSTATUS rc = reg_dump_text(root, path, out); rc != ERROR_SUCCESS)
            return fail(argv[0], rc, root);
    }
    kvtools::WriteOutput(out.data(), out.size()); // a failed write is said at exit, with its cause
    return 0;
}

// Far above any registry text: an endless device or a huge file is refused before memory runs out.
constexpr size_t kImportLimit = size_t(64) << 20;

// Reads at most one byte past the limit, so that more than it shows.
std::string ReadBounded(std::istream& in)
{
    std::string text;
    char block[65536];
    while (text.size() <= kImportLimit && in) {
        in.read(block, std::streamsize(std::min(sizeof block, kImportLimit + 1 - text.size())));
        text.append(block, size_t(in.gcount()));
    }
    return text;
}

// Registry text is UTF-8; a file that says by its byte-order mark that it is UTF-8 or UTF-16 (as
// editors save one) is read as such. Why the text cannot be read, or "" once it is UTF-8.
std::string ToUtf8(std::string& text)
{
    auto starts = [&](std::string_view mark) {
        return std::string_view(text).substr(0, mark.size()) == mark;
    };
    if (starts("\xEF\xBB\xBF")) {
        text.erase(0, 3);
        return {};
    }
    if (starts(std::string_view("\xFF\xFE\0\0", 4)) || starts(std::string_view("\0\0\xFE\xFF", 4)))
        return "it is UTF-32, which registry text is not (it is UTF-8, or UTF-16 with its byte-order mark)";
    const bool little = starts("\xFF\xFE"), big = starts("\xFE\xFF");
    if (!little && !big) {
        // A NUL among the first characters is no text of this form: UTF-16 or UTF-32 without a mark.
        if (text.substr(0, 64).find('\0') != std::string::npos)
            return "it holds NUL bytes: UTF-16 or UTF-32 without a byte-order mark, which registry text is "
                   "not (it is UTF-8, or UTF-16 with its byte-order mark)";
        return {};
    }
    if (text.size() % 2)
        return std::string("it is UTF-16 (") + (little ? "little" : "big") +
               "-endian) with an odd number of bytes: its last character is cut short";
    std::u16string wide((text.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i) {
        const auto a = static_cast<unsigned char>(text[2 + 2 * i]),
                   b = static_cast<unsigned char>(text[3 + 2 * i]);
        wide[i] = static_cast<char16_t>(little ? a | b << 8 : b | a << 8);
    }
    text = utf16_to_utf8(wide);
    return {};
}

int import(const char* file)
{
    std::string text;
    if (std::strcmp(file, "-") == 0) {
        text = ReadBounded(std::cin);
    } else {
        // A folder opens as a stream and reads as nothing, which would pass for an empty source.
        std::error_code isdir;
        if (std::filesystem::is_directory(file, isdir)) {
            std::fprintf(stderr, "regtool: cannot read %s: Is a directory\n", file);
            return 1;
        }
        errno = 0;
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "regtool: cannot read %s: %s\n", file, std::strerror(errno ? errno : EIO));
            return 1;
        }
        text = ReadBounded(in);
    }
    if (text.size() > kImportLimit) {
        std::fprintf(stderr,
                     "regtool: %s: more than %zu MiB, which no registry text is; nothing was imported\n",
                     file, kImportLimit >> 20);
        return 1;
    }
    if (std::string why = ToUtf8(text); !why.empty()) {
        std::fprintf(stderr, "regtool: %s: %s; nothing was imported\n", file, why.c_str());
        return 1;
    }
    // Every change sits under a key line; without one the file changes nothing.
    bool keyLine = false;
    for (size_t at = 0; !keyLine && at < text.size();) {
        size_t end = text.find('\n', at);
        size_t first = text.find_first_not_of(" \t\r", at);
        keyLine = first != std::string::npos && first < (end == std::string::npos ? text.size() : end) &&
                  text[first] == '[';
        at = end == std::string::npos ? text.size() : end + 1;
    }
    if (!keyLine) {
        std::fprintf(stderr, "regtool: %s: nothing to import (no [KEY] line)\n", file);
        return 1;
    }
    std::string err;
    if (LSTATUS rc = reg_import_text(text, &err); rc != ERROR_SUCCESS) {
        // The message names the key refused; its root's file says why.
        std::string why;
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS})
            if (why.empty() && err.find(registry_root_name(root)) != std::string::npos)
                why = denied_why(rc, root);
        if (why.empty())
            why = denied_why(rc, nullptr);
        std::fprintf(stderr, "regtool: %s: %s%s\n", file, err.c_str(), why.c_str());
        return 1;
    }
    return 0;
}

int set(const std::string& key, const std::string& name, const std::string& value)
{
    HKEY root;
    std::string path;
    if (!split_key(key, root, path))
        return 2;
    DWORD type = 0;
    std::string data, err;
    if (!reg_text_parse_value(value, true, type, data, &err)) {
        std::fprintf(stderr, "regtool: %s\n", err.c_str());
        return 2;
    }
    HKEY h = nullptr;
    LSTATUS rc = RegCreateKeyEx(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    if (rc != ERROR_SUCCESS)
        return fail(key, rc, root);
    rc = RegSetValueEx(h, name == "@" ? "" : name.c_str(), 0, type,
                       reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    RegCloseKey(h);
    return rc == ERROR_SUCCESS ? 0 : fail(key + " " + name, rc, root);
}

int remove(const std::string& key, const char* name)
{
    HKEY root;
    std::string path;
    if (!split_key(key, root, path))
        return 2;
    if (!name) {
        // It would take every key and value of the root: every registered system and memory.
        if (path.empty()) {
            std::fprintf(
                stderr,
                "regtool: %s is a root key, which cannot be deleted (delete the keys below it one by "
                "one)\n",
                key.c_str());
            return 2;
        }
        LSTATUS rc = RegDeleteTree(root, path.c_str());
        return rc == ERROR_SUCCESS ? 0 : fail(key, rc, root);
    }
    HKEY h = nullptr;
    LSTATUS rc = RegOpenKeyEx(root, path.c_str(), 0, KEY_READ | KEY_SET_VALUE, &h);
    if (rc != ERROR_SUCCESS)
        return fail(key, rc, root);
    rc = RegDeleteValue(h, std::strcmp(name, "@") == 0 ? "" : name);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS ? 0 : fail(key + " " + name, rc, root);
}

} // namespace

int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("regtool");
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::string cmd = argv[1];
    if (cmd.size() > 1 && cmd[0] == '-')
        return kvtools::UnknownOption("regtool", cmd);
    // A KEY or FILE never looks like an option; a value's NAME or DATA may.
    if (argc > 2 && kvtools::LooksLikeOption(argv[2]))
        return kvtools::UnknownOption("regtool", argv[2]);
    int n = argc - 2;
    if (cmd == "dump" && n <= 1)
        return dump(n, argv + 2);
    if (cmd == "import" && n == 1)
        return import(argv[2]);
    if (cmd == "set" && n == 3)
        return set(argv[2], argv[3], argv[4]);
    if (cmd == "delete" && (n == 1 || n == 2))
        return remove(argv[2], n == 2 ? argv[3] : nullptr);
    std::fputs(kUsage, stderr);
    return 2;
}
