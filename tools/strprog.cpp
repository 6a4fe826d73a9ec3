// strprog: applies a string program to a word and prints each operation's result.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/dag/symbols.h"
#include "engine/morph/strprog.h"
#include "engine/morph/strprog_text.h"
#include "engine/base/failure.h"
#include "engine/base/messages.h"
#include "engine/base/settings.h"
#include "engine/dag/dagstore.h"
#include "engine/memory/memprims.h"
#include "engine/segment/korean.h"
#include "engine/store/dict.h"
#include "tools/dict_reader.h"
#include "tools/tool_cli.h"

static const char* HELP =
    "strprog: run a dictionary's string program (the spelling changes of a word rule) on a word, to\n"
    "check a rule's forms.\n"
    "usage: strprog [--level N] [--lang L] [--class NAME=MEMBERS]... PROGRAM WORD\n"
    "       strprog --dict DICT [--level N] TYPE KEY WORD\n"
    "Runs a string program on WORD and prints W after each operation, then the forms made.\n"
    "PROGRAM is the readable form that dictasm's strprog: notation takes, e.g.\n"
    "  strprog '@1 cut \"{e}d\" add \"$1\"' walked\n"
    "--class defines a class for the first form (a set of characters; MEMBERS with commas is a\n"
    "list of strings). With --dict, the program is record TYPE/KEY of dictionary DICT and the\n"
    "classes come from its PHONEYMES record. --level picks the block (default 1); --lang is the\n"
    "language letter (default e; with --dict the record type's).\n"
    "Exit status: 0 forms made, 1 no form or a dictionary that cannot be opened, 2 bad\n"
    "arguments or program.\n"
    "Example (from the repository's folder after ./run.sh):\n"
    "  build/tools/strprog '@1 cut \"{e}d\" add \"$1\"' walked\n";

namespace
{

// Form texts indexed by form number. The command-line word is added first, so it is form 0; every
// form a program makes is appended after it.
struct Forms {
    std::vector<std::string> texts;
    int add(const std::string& t)
    {
        texts.push_back(t);
        return int(texts.size()) - 1;
    }
};

// Host for a program compiled from the command line. `names` maps each `--class` name to its id
// and `values` maps each id to its members. Records cannot be expanded, because expand_record
// returns null, and every made form is appended to `forms` whatever the other arguments are.
class LocalHost : public strprog::Host
{
  public:
    char letter = 'e';
    int lvl = 1;
    Forms forms;
    std::map<std::string, symbol_id> names;
    std::map<symbol_id, strprog::ClassValue> values;
    char language_letter() override { return letter; }
    int level() override { return lvl; }
    const char* form_text(int f) override
    {
        // A negative index turns into a huge size_t, so it fails the bound check as well and gives
        // null.
        return size_t(f) < forms.texts.size() ? forms.texts[f].c_str() : nullptr;
    }
    int form_add(const std::string& t, uint32_t) override { return forms.add(t); }
    DHNODE* expand_record(uint32_t, const std::string&) override { return nullptr; }
    int form_from_dag(DHNODE*, int, const std::string& t, uint32_t) override { return forms.add(t); }
    symbol_id class_symbol(const std::string& n) override
    {
        auto it = names.find(n);
        // An unknown name gives 0. The ids main hands out start at 1, so 0 never names a class.
        return it == names.end() ? 0 : it->second;
    }
    bool phoneme_value(symbol_id s, strprog::ClassValue& out) override
    {
        auto it = values.find(s);
        if (it == values.end())
            return false;
        out = it->second;
        return true;
    }
};

// Host for a record of the opened dictionary. It supplies the dictionary and the DAG store but
// overrides no class or phoneme lookup, leaving those to the DictionaryHost base.
class DictHost : public strprog::DictionaryHost
{
  public:
    // Keeps only a reference, so `ds` must outlive the host; in main it lives until main returns.
    explicit DictHost(DagStoreState& ds) : ds_(ds) {}
    char letter = 'e';
    int lvl = 1;
    Forms forms;
    Dictionary& dict() override { return dictionary(); }
    char language_letter() override { return letter; }
    int level() override { return lvl; }
    const char* form_text(int f) override
    {
        return size_t(f) < forms.texts.size() ? forms.texts[f].c_str() : nullptr;
    }
    int form_add(const std::string& t, uint32_t) override { return forms.add(t); }
    int form_from_dag(DHNODE*, int, const std::string& t, uint32_t) override { return forms.add(t); }
    DagStoreState& store() override { return ds_; }

  private:
    DagStoreState& ds_;
};

// Prints each traced operation with its alternative numbered from 1, showing "?" for an opcode
// without a name. It then prints each made form by its index into `forms`, or "no form" when none
// was made.
void print_run(const std::vector<strprog::TraceStep>& trace, const std::vector<std::string>& forms,
               const std::vector<int>& made)
{
    for (const auto& s : trace)
        std::printf("alternative %d: %-10s %s  %s\n", s.alternative + 1,
                    strprog::opcode_name(s.opcode) ? strprog::opcode_name(s.opcode) : "?",
                    s.ok ? "ok  " : "fail", s.word.c_str());
    for (int f : made)
        std::printf("form: %s\n", forms[size_t(f)].c_str());
    if (made.empty())
        std::printf("no form\n");
}

} // namespace

int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("strprog");
    DagStoreState ds; // where the program's DAGs live
    int level = 1;
    char letter = 0;
    const char* dict = nullptr;
    std::vector<std::string> classes, args;
    kvtools::OnceEach once("strprog", {"--level", "--lang", "--dict"}); // --class as often as needed
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(HELP, stdout);
            return 0;
        }
        if (once.repeated(a))
            return 2;
        // An option that takes a value but ends the command line is refused here, so the `i + 1 <
        // argc` tests in the branches below always hold.
        if ((a == "--level" || a == "--lang" || a == "--class" || a == "--dict") && i + 1 >= argc) {
            std::fprintf(stderr, "strprog: %s needs a value\n", a.c_str());
            return 2;
        }
        // A `--lang` value must be exactly one character. It is checked here, so the `--lang`
        // branch below only ever sees a valid one.
        if (a == "--lang" && std::strlen(argv[i + 1]) != 1) {
            std::fprintf(stderr, "strprog: --lang is one language letter, not \"%s\"\n", argv[i + 1]);
            return 2;
        }
        if (a == "--level" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, so such a value fails the range check.
            level = std::atoi(argv[++i]);
            if (level < 1 || level > 65535) {
                std::fprintf(stderr, "strprog: the level is a number from 1 to 65535, not \"%s\"\n", argv[i]);
                return 2;
            }
        } else if (a == "--lang" && i + 1 < argc && std::strlen(argv[i + 1]) == 1) {
            letter = argv[++i][0];
        } else if (a == "--class" && i + 1 < argc) {
            classes.push_back(argv[++i]);
        } else if (a == "--dict" && i + 1 < argc) {
            dict = argv[++i];
        } else if (kvtools::LooksLikeOption(a)) {
            return kvtools::UnknownOption("strprog", a);
        } else {
            args.push_back(a);
        }
    }
    std::vector<strprog::TraceStep> trace;
    // Registered before any run, so string programs record their steps in `trace` for print_run to
    // print.
    strprog::set_trace(&trace);
    strprog::mstr_table_clear();
    korean_init();
    if (!dict) {
        if (args.size() != 2) {
            std::fputs(HELP, stderr);
            return 2;
        }
        LocalHost host;
        host.letter = letter ? letter : 'e';
        host.lvl = level;
        // Each class is NAME=MEMBERS with a non-empty name. A comma makes a list split at every
        // comma: "V=a,e,i" gives the strings a, e and i, and "X=p," gives "p" and "". Without a
        // comma, the members form a character set: "V=aeiou".
        for (const std::string& c : classes) {
            size_t eq = c.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "strprog: a class is NAME=MEMBERS, not \"%s\"\n", c.c_str());
                return 2;
            }
            strprog::ClassValue v;
            std::string members = c.substr(eq + 1);
            if (members.find(',') != std::string::npos) {
                v.list = true;
                size_t s = 0;
                for (size_t k; (k = members.find(',', s)) != std::string::npos; s = k + 1)
                    v.strings.push_back(members.substr(s, k - s));
                v.strings.push_back(members.substr(s));
            } else {
                v.set = members;
            }
            // Ids follow the order of the `--class` options, starting at 1. A name given twice is
            // bound to its later id.
            symbol_id id = symbol_id(host.names.size() + 1);
            host.names[c.substr(0, eq)] = id;
            host.values[id] = v;
        }
        strprog::TextNames names;
        // compile_text resolves class names through the host, so every class must be defined
        // before compiling, which is why the loop above comes first.
        names.class_label = [&](const std::string& n) { return host.class_symbol(n); };
        std::string bytes, err;
        if (!strprog::compile_text(args[0], names, bytes, err)) {
            std::fprintf(stderr, "strprog: %s\n", err.c_str());
            return 2;
        }
        // The input word becomes form 0, before the run starts.
        host.forms.add(args[1]);
        auto made = strprog::string_program_run(host, reinterpret_cast<const uint8_t*>(bytes.data()),
                                                bytes.size(), 0);
        print_run(trace, host.forms.texts, made);
        strprog::mstr_table_free();
        return made.empty() ? 1 : 0;
    }
    // Dictionary mode needs TYPE, KEY and WORD, with TYPE exactly two characters.
    if (args.size() != 3 || args[0].size() != 2) {
        std::fputs(HELP, stderr);
        return 2;
    }
    if (std::string why; !kvtools::OpenDictionaryToRead("strprog", dict, why)) {
        std::fprintf(stderr, "strprog: cannot open dictionary \"%s\": %s\n", dict, why.c_str());
        return 1;
    }
    init_label_ids_for(dictionary(), 'P', args[0][0], args[0][0]);
    int rc = 0;
    // A SentenceAborted thrown while reading or running the record is reported, and the cleanup
    // after the block still runs.
    try {
        DICTREC* rec = HREADKEY(make_dictyp(args[0][0], args[0][1]), args[1].c_str(), LEVEL_THREAD);
        if (!rec) {
            std::fprintf(stderr, "strprog: dictionary \"%s\" has no record %s %s\n", dict, args[0].c_str(),
                         args[1].c_str());
            rc = 2;
        } else {
            DictHost host(ds);
            // Without `--lang`, the language letter is the first character of TYPE.
            host.letter = letter ? letter : args[0][0];
            host.lvl = level;
            host.forms.add(args[2]);
            // The program is printed in readable form before its trace.
            std::printf("%s\n", strprog::program_text(rec->data, rec->len).c_str());
            auto made = strprog::string_program_run(host, rec->data, rec->len, 0);
            print_run(trace, host.forms.texts, made);
            rc = made.empty() ? 1 : 0;
        }
    } catch (const SentenceAborted&) {
        std::fprintf(stderr, "strprog: the record could not be read\n");
        rc = 2;
    }
    // Frees the string table, then the DAG arena, then closes the dictionary.
    strprog::mstr_table_free();
    FREHPS(ds.arena, 0, 1);
    dclose();
    return rc;
}
