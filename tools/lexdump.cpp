// lexdump: prints the records of a lexicon file, one block per key, in key order.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <db_cxx.h>

#include "lexicon/lexdump.h"
#include "lexicon/lexrecord.h"
#include "lexicon/lexsource.h"
#include "lexicon/lexstore.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "tools/tool_cli.h"

// The caller picks the stream: standard output for -h or --help with status 0, standard error when
// no file is given with status 2.
static void Usage(FILE* out)
{
    std::fprintf(out, "lexdump: show what a lexicon file holds, to check a built lexicon or turn it back\n"
                      "into the text table lexmake reads.\n"
                      "usage: lexdump [--raw] [--word WORD] [--table] FILE.lex\n"
                      "Prints every record of the lexicon file (or the one of WORD) as text.\n"
                      "--table prints the lexmake text table instead, which lexmake reads back.\n"
                      "Texts are shown in UTF-8 (from code page 1256, or 1252 for language 254);\n"
                      "--raw prints the lexicon's own bytes. WORD is given in UTF-8.\n"
                      "Exit status: 0 printed, 1 the file cannot be read, has no such word or holds a\n"
                      "record that does not read whole (the records that read are printed, each one\n"
                      "that does not is named on standard error), 2 the command line is wrong.\n"
                      "Example (from the repository's folder after ./run.sh):\n"
                      "  mkdir -p out\n"
                      "  build/tools/lexmake data/lexicon/urdu-english.txt out/urdu-english.lex\n"
                      "  build/tools/lexdump --table out/urdu-english.lex\n");
}

// Why a record's stored bytes are not a whole record of `key`, "" when they are: the lexicon's
// reader keeps the fields that read and drops the rest without a word.
static std::string RecordDamage(std::string_view key, std::string_view value)
{
    // Stored layout: an int32 length of the word plus its NUL, the word and its NUL, an int32
    // count of fields, then each field as an int32 type followed by either 4 value bytes, or an
    // optional int32 pos and an int32 length n with n bytes. For key "ab", len must be 3 and the
    // word bytes end at offset 7.
    size_t at = 0;
    auto take = [&](int32_t& v) {
        // at never passes value.size(), so this subtraction cannot wrap; take reads 4 bytes
        // through lex::ReadInt32 and advances past them.
        if (value.size() - at < 4)
            return false;
        v = lex::ReadInt32(value.data() + at);
        at += 4;
        return true;
    };
    int32_t len = 0, count = 0;
    // The order of the tests matters: the length and size checks run before substr and the NUL
    // index, which is then at+key.size(), inside the len bytes already known to be present.
    if (!take(len) || len != int32_t(key.size() + 1) || value.size() - at < size_t(len) ||
        value.substr(at, key.size()) != key || value[at + key.size()] != '\0')
        return "its word is not its key";
    at += size_t(len);
    if (!take(count) || count < 0)
        return "its count of fields does not read";
    // Fields are counted from 1 in the messages, for example "field 2 of 3 is cut off".
    for (int32_t i = 1; i <= count; ++i) {
        const std::string field = "field " + std::to_string(i) + " of " + std::to_string(count);
        int32_t type = 0, pos = 0, n = 0;
        if (!take(type))
            return field + " is cut off";
        // Types outside the range lex::kAttrib to lex::kDomains cannot be measured, so the walk
        // stops at the first one.
        if (type < lex::kAttrib || type > lex::kDomains)
            return field + " has no known type (" + std::to_string(type) + ")";
        // A value field has exactly 4 bytes after its type and no length of its own.
        if (lex::IsValueType(type)) {
            if (value.size() - at < 4)
                return field + " is cut off";
            at += 4;
            continue;
        }
        if (lex::IsPosType(type) && !take(pos))
            return field + " is cut off";
        // n is tested as negative before it is converted to size_t, so a negative length cannot
        // pass as a huge one.
        if (!take(n) || n < 0 || size_t(n) > value.size() - at)
            return field + " is cut off";
        at += size_t(n);
    }
    // For example, a 20-byte value whose last field ends at 16 gives "4 bytes follow its last
    // field".
    if (at != value.size())
        return std::to_string(value.size() - at) + " bytes follow its last field";
    return {};
}

// A key as the user knows it: the word in UTF-8, a stem key as the word and "(stem)".
static std::string Shown(const std::string& key, unsigned cp)
{
    // A stem key is shown without its first two bytes; a key of two bytes or fewer is shown whole.
    const bool stem = lex::IsStemKey(key) && key.size() > 2;
    std::string word = stem ? key.substr(2) : key;
    // The key's bytes are read in code page cp, then re-encoded as UTF-8 for the terminal.
    return "\"" + plat::utf16_to_utf8(plat::to_utf16(cp, word)) + "\"" + (stem ? " (stem)" : "");
}

// Every record of the lexicon (or the one of `only`) read as stored: one line on standard error
// for each that is not whole; false when any is not, or the records cannot be walked.
static bool RecordsWhole(lex::CLexicon& lexicon, const char* path, const std::string* only, unsigned cp)
{
    // Opens a Berkeley DB cursor directly on the lexicon's database, so records are checked as
    // stored rather than as the reader rebuilds them.
    Db* db = lexicon.Database();
    Dbc* cursor = nullptr;
    if (!db || db->cursor(nullptr, &cursor, 0) != 0) {
        std::fprintf(stderr, "lexdump: %s is damaged: its records cannot be read\n", path);
        return false;
    }
    bool whole = true;
    // A copy of the wanted key is kept, because the Dbt only points at these bytes.
    std::string keyBytes = only ? *only : std::string();
    for (bool first = true;; first = false) {
        Dbt key, data;
        if (only)
            key = Dbt(keyBytes.data(), u_int32_t(keyBytes.size()));
        // With DB_DBT_MALLOC, Berkeley DB returns buffers that are freed below; a DB_SET key stays
        // in keyBytes, so it is not flagged and not freed.
        key.set_flags(only ? 0 : DB_DBT_MALLOC);
        data.set_flags(DB_DBT_MALLOC);
        // One DB_SET lookup for --word; otherwise DB_FIRST once, then DB_NEXT.
        int rc = cursor->get(&key, &data, only ? DB_SET : first ? DB_FIRST : DB_NEXT);
        // Not found ends the walk as whole; a missing --word record is reported by main instead.
        if (rc == DB_NOTFOUND)
            break;
        if (rc != 0) {
            std::fprintf(stderr, "lexdump: %s is damaged: its records cannot be read: %s\n", path,
                         db_strerror(rc));
            whole = false;
            break;
        }
        std::string k(static_cast<const char*>(key.get_data()), key.get_size());
        std::string v(static_cast<const char*>(data.get_data()), data.get_size());
        if (!only)
            std::free(key.get_data());
        std::free(data.get_data());
        // A damaged record is named but does not stop the walk, so every damaged record gets
        // reported.
        if (std::string why = RecordDamage(k, v); !why.empty()) {
            std::fprintf(stderr, "lexdump: %s is damaged: the record of %s cannot be read: %s\n", path,
                         Shown(k, cp).c_str(), why.c_str());
            whole = false;
        }
        // With --word only that one record is checked.
        if (only)
            break;
    }
    cursor->close();
    return whole;
}

int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("lexdump");
    bool raw = false, table = false;
    const char* word = nullptr;
    const char* path = nullptr;
    kvtools::OnceEach once("lexdump", {"--raw", "--table", "--word"});
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            Usage(stdout);
            return 0;
        }
        if (once.repeated(argv[i]))
            return 2;
        if (!std::strcmp(argv[i], "--raw")) {
            raw = true;
        } else if (!std::strcmp(argv[i], "--table")) {
            table = true;
        } else if (!std::strcmp(argv[i], "--word") && i + 1 < argc) {
            word = argv[++i];
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else if (argv[i][0] != '-') {
            std::fprintf(stderr, "lexdump: %s: a second file (lexdump --help shows the usage)\n", argv[i]);
            return 2;
        } else if (!std::strcmp(argv[i], "--word")) {
            std::fputs("lexdump: --word needs a value\n", stderr);
            return 2;
        } else {
            return kvtools::UnknownOption("lexdump", argv[i]);
        }
    }
    if (!path) {
        Usage(stderr);
        return 2;
    }
    lex::CLexicon lexicon;
    if (!lexicon.Open(path, 255, false)) {
        // A file this user may not read is no proof that it is not a lexicon.
        const std::string unread = plat::read_problem(path);
        std::fprintf(stderr, "lexdump: %s %s\n", path,
                     unread.empty() ? "does not open as a lexicon" : ("cannot be read: " + unread).c_str());
        return 1;
    }
    // Language 254 uses code page 1252, and every other language uses 1256, for both reading keys
    // and matching --word.
    const unsigned cp = lexicon.GetLanguage() == 254 ? 1252 : 1256;
    // What can be read is still shown; a record that cannot be makes the run fail, after it.
    std::string wordKey;
    // WORD arrives as UTF-8 and is converted to the lexicon's code page, so it matches the stored
    // key bytes.
    if (word)
        wordKey = plat::from_utf16(cp, plat::utf8_to_utf16(word));
    // The check runs before anything is printed, so damage messages come first and the exit status
    // is already known.
    bool whole = RecordsWhole(lexicon, path, word ? &wordKey : nullptr, cp);
    // --table writes the text table of the whole lexicon; --raw has no effect on it.
    if (table) {
        std::string text = lex::LexiconAsText(lexicon);
        kvtools::WriteOutput(text.data(), text.size());
        return whole ? 0 : 1;
    }
    // PrintRecord writes into an open_memstream buffer so that its text can be converted before
    // output; text and size are final only after fclose. On failure nothing is written.
    auto show = [&](const std::string& key) {
        char* text = nullptr;
        size_t size = 0;
        FILE* mem = open_memstream(&text, &size);
        bool ok = mem && lex::PrintRecord(lexicon, mem, key);
        if (mem)
            std::fclose(mem);
        std::string bytes(text ? text : "", size);
        std::free(text);
        if (ok) {
            // --raw keeps the record's code-page bytes; otherwise they are converted to UTF-8.
            std::string out = raw ? bytes : plat::utf16_to_utf8(plat::to_utf16(cp, bytes));
            kvtools::WriteOutput(out.data(), out.size());
        }
        return ok;
    };
    if (word) {
        // "no record" is said only while all records are whole, so a damaged record already named
        // is not also called missing.
        if (!show(wordKey) && whole) {
            std::fprintf(stderr, "lexdump: no record for %s\n", word);
            return 1;
        }
        return whole ? 0 : 1;
    }
    // One byte more than lex::kMaxWord, to hold the terminator.
    char buffer[lex::kMaxWord + 1];
    std::string key;
    // WordAt returns null past the last key, which ends the walk.
    for (char* k = lexicon.WordAt(DB_FIRST, buffer); k; k = lexicon.WordAt(DB_NEXT, buffer)) {
        key = lexicon.CurrentWord(); // the whole key, even past the word buffer's size
        // Once damage has been reported, a record that fails to print adds no second message; the
        // status is 1 either way.
        if (!show(key) && whole) {
            std::fprintf(stderr, "lexdump: %s is damaged: the record of %s cannot be read\n", path,
                         Shown(key, cp).c_str());
            whole = false;
        }
    }
    return whole ? 0 : 1;
}
