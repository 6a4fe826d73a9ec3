// kfstool: create, inspect and edit keyed file systems and dictionaries from the command line.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/store/dict.h"
#include "engine/store/dict_location.h"
#include "engine/store/kfs.h"
#include "engine/store/kfs_util.h"
#include "platform/console.h"
#include "tools/dictasm.h"
#include "tools/tool_cli.h"

// Printed to stdout with status 0 for --help or -h, and to stderr with status 2 when no command is
// given.
static const char* HELP =
    "kfstool: create, inspect and edit keyed file systems and the dictionaries built on them.\n"
    "usage: kfstool COMMAND ARGS\n"
    "File systems (MASTER is the master file; members lie in its folder):\n"
    "  create MASTER NAME:EXPECTED:KEYLEN:F1,F2.. ...  create a file system, one description per member\n"
    "  stat MASTER|DICT                                header and directory entries\n"
    "  put MASTER MEMBER FIELD...                      write a record (FIELD: text:.. or hex:..)\n"
    "  kget MASTER MEMBER FIELD...                     read by the key fields given\n"
    "  rget MASTER RID                                 read by record id (hex with 0x)\n"
    "  del MASTER MEMBER FIELD... | del MASTER RID      delete by key or by record id\n"
    "  list MASTER                                     every record, by member and record id\n"
    "  bldseq MASTER [--progress]                      build the sequential index\n"
    "  seq MASTER MEMBER                               the member's records in key order\n"
    "  rehash OLD NEW [--progress]                     copy every record of OLD into NEW (same ids);\n"
    "                                                  NEW exists already, with the same members\n"
    "  empty MASTER MEMBER                             delete every record of a member\n"
    "  merge SRC SRCMEMBER DST DSTMEMBER               register SRC's member file (copied into DST's\n"
    "                                                  folder) in DST's empty member; a failed merge\n"
    "                                                  leaves DST as it was\n"
    "Dictionaries (DICT is the dictionary path given to the engine, e.g. out/demo):\n"
    "  get DICT TYPE KEY [LEVEL]                       a record by type and key (level 0 = all)\n"
    "  getid DICT RID                                  a record by record id\n"
    "  dump DICT                                       every record as dictasm source lines\n"
    "Records are printed as 'rid=0x.. member=N' and their fields, text where printable.\n"
    "--progress draws a progress screen and, on a terminal, waits for a key at the end.\n"
    "Exit status: 0 done, 1 failed (no such record, a file that cannot be read or written), 2 the\n"
    "command line is wrong.\n"
    "Examples (from the repository's folder after ./run.sh):\n"
    "  mkdir -p out && build/tools/dictasm data/demo/demo.src out demo\n"
    "  build/tools/kfstool stat out/demo.dem\n"
    "  build/tools/kfstool get out/demo eW dogs\n";

namespace
{

// Keeps the trailing '/': "out/demo.dem" gives "out/", and a bare name gives "", the current
// folder. base_of gives "demo.dem" in both cases.
std::string dir_of(const std::string& p)
{
    size_t cut = p.find_last_of('/');
    return cut == std::string::npos ? "" : p.substr(0, cut + 1);
}
std::string base_of(const std::string& p)
{
    size_t cut = p.find_last_of('/');
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

// One line naming the file the user gave, what failed and why in words; the error log's trail of
// routines and source lines is for the file system's developers and is dropped.
int die(const char* what, const std::string& path)
{
    // Codes of 256 and above take their text from the dictionary layer, lower ones from the file
    // system. A recorded damage description replaces the reason entirely. Returns 1, the tool's
    // failure status.
    unsigned code = fs_error_code();
    std::string why = code >= 256 ? dict_errtext(code) : fs_errtext(code);
    if (fs_system_error())
        why += std::string(": ") + std::strerror(fs_system_error());
    if (*fs_damage())
        why = std::string("damaged: ") + fs_damage();
    else if (code == FSE_EOF || code == FSE_RDHDR || code == FSE_FSTYPE || code == FSE_BADFS)
        why += " (not a file system master file, or a damaged one)";
    std::fprintf(stderr, "kfstool: %s: %s: %s\n", path.c_str(), what, why.c_str());
    fs_errlog_print(2);
    return 1;
}

// fsopen takes the base name and 32 folder prefixes. All 32 are the master's folder, so every
// member is looked up beside the master. Callers treat 0 as failure.
int open_master(const std::string& master, const char* mode)
{
    std::string d = dir_of(master);
    std::vector<const char*> pfx(32, d.c_str());
    std::string b = base_of(master);
    return fsopen(b.c_str(), mode, pfx.data(), 32);
}

// "text:" takes the rest literally. "hex:" takes pairs of hex digits, so "hex:41ff" gives 'A' and
// 0xFF. An odd digit count or a non-hex pair is rejected, and any other argument is taken as it
// stands.
bool parse_field(const char* arg, std::string& out)
{
    std::string a = arg;
    out.clear();
    if (a.rfind("text:", 0) == 0) {
        out = a.substr(5);
        return true;
    }
    if (a.rfind("hex:", 0) == 0) {
        std::string h = a.substr(4);
        if (h.size() % 2)
            return false;
        for (size_t i = 0; i < h.size(); i += 2) {
            char* end;
            std::string two = h.substr(i, 2);
            long v = std::strtol(two.c_str(), &end, 16);
            if (*end)
                return false;
            out.push_back(char(v));
        }
        return true;
    }
    out = a;
    return true;
}

// Each field is written as a 2-byte little-endian length followed by its bytes, so "text:ab"
// becomes 02 00 'a' 'b'. The whole record must fit 0xFFFF bytes because buf.len is 16 bits.
bool build_record(int argc, char** argv, int first, FSIOBUF& buf)
{
    std::string rec;
    for (int i = first; i < argc; ++i) {
        std::string f;
        if (!parse_field(argv[i], f) || f.size() > 0xFFFF)
            return false;
        rec.push_back(char(f.size() & 0xFF));
        rec.push_back(char(f.size() >> 8));
        rec += f;
    }
    if (rec.size() > 0xFFFF || !fsiobuf_reserve(buf, rec.size()))
        return false;
    std::memcpy(buf.data, rec.data(), rec.size());
    buf.len = uint16_t(rec.size());
    return true;
}

// Quoted only when every byte is printable ASCII. An empty field prints as "".
void print_bytes(const uint8_t* p, size_t n)
{
    bool text = true;
    for (size_t i = 0; i < n; ++i)
        if (p[i] < 0x20 || p[i] >= 0x7F)
            text = false;
    if (text) {
        std::printf("\"%.*s\"", int(n), reinterpret_cast<const char*>(p));
    } else {
        std::printf("hex:");
        for (size_t i = 0; i < n; ++i)
            std::printf("%02x", p[i]);
    }
}

// The top byte of a rid is the member number: 0x02000010 gives member 2. The fields are parsed
// with build_record's length-prefixed layout. Parsing stops at a field that would overrun the
// record, and the bytes left over are reported as slot bytes.
void print_record(uint32_t rid, const FSIOBUF& b)
{
    std::printf("rid=0x%08x member=%u", rid, unsigned(rid >> 24));
    size_t off = 0;
    unsigned f = 1;
    while (off + 2 <= b.len) {
        uint16_t L = uint16_t(b.data[off] | (b.data[off + 1] << 8));
        if (off + 2 + L > b.len)
            break;
        std::printf(" %u=", f++);
        print_bytes(b.data + off + 2, L);
        off += 2 + L;
    }
    if (off < b.len)
        std::printf(" (+%zu slot bytes)", b.len - off);
    std::printf("\n");
}

// The type is shown as two letters, its language and its kind.
void print_dictrec(const DICTREC* d)
{
    std::printf("%c%c key=\"%s\" rid=0x%08x member=%u value=%u len=%u data=", dictyp_lang(d->type),
                dictyp_kind(d->type), d->key, d->rid, unsigned(d->rid >> 24), d->value, d->len);
    print_bytes(d->data, d->len);
    std::printf("\n");
}

// Progress screens of bldseq and rehash.
struct Screen {
    // The rehash start time, set by the first progress callback and shown on every redraw.
    char start[32] = "";
};

// ANSI sequences: go to `row` at column 3, print the label padded to 16 characters, then clear to
// the end of the line.
void frame_line(int row, const char* label, const std::string& value)
{
    plat::console_printf("\x1b[%d;3H%-16s%s\x1b[K", row, label, value.c_str());
}

// Waits for a key only when stdin is a terminal, so runs with piped input do not hang.
void wait_key(const char* prompt, int row)
{
    plat::console_printf("\x1b[%d;3H%s", row, prompt);
    plat::console_flush();
    if (plat::stdin_is_terminal())
        plat::console_read_key();
    plat::console_write("\n");
    plat::console_flush();
}

// The first callback (nothing processed, not finished) clears the screen, and later ones redraw
// the fields in place. Both totals show p.total. When errors are found it pauses for a key before
// leaving the cursor below the frame.
void show_bldseq(const FsProgress& p, void*)
{
    if (p.processed == 0 && !p.finished)
        plat::console_write("\x1b[2J\x1b[H");
    plat::console_printf("\x1b[1;20H Build Sequential Index ");
    frame_line(3, "File System:", p.fs_name);
    frame_line(4, "Total Rids:", std::to_string(p.total));
    frame_line(5, "Total Keys:", std::to_string(p.total));
    frame_line(6, "Rids Processed:", std::to_string(p.processed));
    frame_line(7, "Keys Written:", std::to_string(p.written));
    if (p.finished && p.errors) {
        char line[160];
        std::snprintf(line, sizeof line, "%lu Errors Found-See %s file", p.errors, p.log);
        plat::console_printf("\x1b[9;3H%s", line);
        frame_line(10, "Total Errors", std::to_string(p.errors));
        wait_key("Press any key to continue.", 12);
    }
    if (p.finished)
        plat::console_write("\x1b[14;1H");
    plat::console_flush();
}

// `ctx` is the Screen passed by the rehash command. Unlike bldseq, a finished rehash always waits
// for a key, whether or not there were errors.
void show_rehash(const FsProgress& p, void* ctx)
{
    auto* sc = static_cast<Screen*>(ctx);
    if (p.processed == 0 && !p.finished) {
        std::time_t now = std::time(nullptr);
        std::strftime(sc->start, sizeof sc->start, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
        plat::console_write("\x1b[2J\x1b[H");
    }
    plat::console_printf("\x1b[1;25H Rehash Files ");
    frame_line(3, "Old System:", p.fs_name);
    frame_line(4, "New System:", p.new_name ? p.new_name : "");
    frame_line(5, "Total Keys:", std::to_string(p.total));
    frame_line(6, "Keys Written:", std::to_string(p.written));
    plat::console_printf("\x1b[8;3HStart: %s", sc->start);
    if (p.finished) {
        char line[160];
        std::snprintf(line, sizeof line, "%lu Errors Found-See %s file", p.errors, p.log);
        plat::console_printf("\x1b[10;3H%s", line);
        wait_key("Completed-Press any key to continue.  ", 12);
        plat::console_write("\x1b[14;1H");
    }
    plat::console_flush();
}

// Scans from argv[2], so the command name itself is never taken for a flag.
bool has_flag(int argc, char** argv, const char* flag)
{
    for (int i = 2; i < argc; ++i)
        if (!std::strcmp(argv[i], flag))
            return true;
    return false;
}

// "words:1000:32:1,2" makes member file "words" beside the master, with expected 1000, keylen 32
// and key fields 1 and 2. A part that is not a number becomes 0.
int cmd_create(int argc, char** argv)
{
    std::string master = argv[2];
    std::vector<std::string> names;
    std::vector<FsKeySpec> keys;
    for (int i = 3; i < argc; ++i) {
        std::string s = argv[i];
        FsKeySpec k;
        size_t a = s.find(':'), b = s.find(':', a + 1), c = s.find(':', b + 1);
        if (a == std::string::npos || b == std::string::npos || c == std::string::npos) {
            std::fprintf(stderr, "kfstool: bad member description %s\n", argv[i]);
            return 2;
        }
        names.push_back(dir_of(master) + s.substr(0, a));
        k.expected = uint32_t(std::strtoul(s.substr(a + 1, b - a - 1).c_str(), nullptr, 10));
        k.keylen = uint16_t(std::strtoul(s.substr(b + 1, c - b - 1).c_str(), nullptr, 10));
        std::string fl = s.substr(c + 1);
        for (size_t p = 0; p < fl.size();) {
            size_t q = fl.find(',', p);
            if (q == std::string::npos)
                q = fl.size();
            k.fields.push_back(uint16_t(std::strtoul(fl.substr(p, q - p).c_str(), nullptr, 10)));
            p = q + 1;
        }
        keys.push_back(k);
    }
    // An empty spec ends the list for fscreate. The names are set only after every push_back,
    // because growing `names` could move the strings that c_str() points into.
    keys.push_back(FsKeySpec{});
    for (size_t i = 0; i + 1 < keys.size(); ++i)
        keys[i].name = names[i].c_str();
    if (!fscreate(master.c_str(), keys.data()))
        return die("cannot create", master);
    return 0;
}

// Runs fn with standard output sent nowhere: the file system's status call prints a trace line of
// its own, and the tool's output is its result only.
template <class Fn> auto without_stdout(Fn fn)
{
    // Pending output is flushed first so it still reaches the real stdout. Output from fn is
    // flushed again before stdout is restored. If dup or open fails, fn runs with stdout
    // unchanged.
    kvtools::FlushOutput();
    int saved = ::dup(1), null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0)
        ::dup2(null, 1);
    if (null >= 0)
        ::close(null);
    auto result = fn();
    std::fflush(stdout);
    if (saved >= 0) {
        ::dup2(saved, 1);
        ::close(saved);
    }
    return result;
}

int not_found(const char* what, const char* where)
{
    std::fprintf(stderr, "kfstool: %s: no record %s\n", where, what);
    return 1;
}

// The argument is either a master file or a dictionary path. A readable file is used as the
// master. A read error other than ENOENT ends the command. A missing file is checked for
// dictionary damage and then located with lodfdata, whose first prefix and master name give the
// master file.
int cmd_stat(const std::string& arg)
{
    std::string master = arg;
    if (FILE* f = std::fopen(arg.c_str(), "rb")) {
        std::fclose(f);
    } else if (errno != ENOENT) {
        // A file there that this user may not read is neither looked for as a dictionary name.
        std::fprintf(stderr, "kfstool: %s cannot be read: %s\n", arg.c_str(), std::strerror(errno));
        return 1;
    } else if (std::string damage = dict_stat_damage(arg); !damage.empty()) {
        std::fprintf(stderr, "kfstool: the dictionary %s cannot be opened: %s\n", arg.c_str(),
                     damage.c_str());
        return 1;
    } else {
        std::vector<char> n(arg.begin(), arg.end());
        n.push_back(0);
        int loc = lodfdata(n.data());
        if (!loc) {
            std::fprintf(stderr, "kfstool: %s: neither a file system nor a dictionary\n", arg.c_str());
            return 1;
        }
        const DictLocation* l = dict_location(loc);
        master = l->prefix[0] + l->master;
        std::printf("dictionary %s: master %s\n", l->base.c_str(), master.c_str());
    }
    // A null result means the status could not be read, and die() reports why.
    auto st = without_stdout([&] { return FSSTATNM(master.c_str()); });
    if (!st)
        return die("cannot read", arg);
    const auto& h = st->hdr;
    std::printf("nrecs=%u nfiles=%u fileend=%u nbuckets=%u blksize=%u nidxblks=%u flags=0x%04x\n", h.nrecs,
                h.nfiles, h.fileend, h.nbuckets, h.blksize, h.nidxblks, h.flags);
    for (size_t k = 0; k < st->dir.size(); ++k) {
        const auto& d = st->dir[k];
        std::printf("member %zu: %-23s nrecs=%u nextrec=%u dataend=%u expected=%u keylen=%u keymask=0x%x\n",
                    k + 1, d.name, d.nrecs, d.nextrec, d.dataend, d.expected, d.keylen, d.keymask);
    }
    return 0;
}

// Stops at the first record that cannot be read: a partial list must not pass for the whole.
int cmd_list(const char* master)
{
    // Uses the file system main() has already opened. With verified reads, a record that reports
    // FSE_NOTFOUND is skipped after its log is printed, and any other read error stops the
    // listing.
    auto st = fs_status();
    FSIOBUF b;
    std::vector<uint32_t> recnos;
    int rc = 0;
    fs_verify_reads(true);
    for (unsigned m = 1; m <= st->dir.size() && rc == 0; ++m) {
        if (!fs_member_recnos(uint16_t(m), recnos)) {
            rc = die("cannot list a member", master);
            break;
        }
        for (uint32_t r : recnos) {
            uint16_t mem = uint16_t(m);
            uint32_t rid = fsread(mem, b, r);
            if (rid) {
                print_record(rid, b);
            } else if (fs_error_code() == FSE_NOTFOUND) {
                fs_errlog_print(2);
            } else {
                rc = die("cannot read a record", master);
                break;
            }
        }
    }
    fsiobuf_free(b);
    return rc;
}

bool is_rid(const char* s)
{
    return std::strncmp(s, "0x", 2) == 0;
}

// Opens the dictionary read-only for `fn` and closes it afterwards. The open's own failure report
// is switched off so the one line below is the only message.
int with_dict(const char* path, int (*fn)(int, char**), int argc, char** argv)
{
    std::vector<char> n(path, path + std::strlen(path) + 1);
    dict_report_open_failures(false); // the line below says why, damage included
    int opened = dinit(n.data(), "r", 0);
    dict_report_open_failures(true);
    if (!opened) {
        std::fprintf(stderr, "kfstool: the dictionary %s cannot be opened: %s\n", path,
                     dict_open_problem(path).c_str());
        return 1;
    }
    int rc = fn(argc, argv);
    dclose();
    return rc;
}

int dict_get(int argc, char** argv)
{
    // TYPE is a language letter and a kind letter, e.g. "eW".
    if (std::strlen(argv[3]) != 2)
        return std::fprintf(stderr, "kfstool: TYPE is two letters\n"), 2;
    // The dictionary refuses keys of 512 bytes or more (its message shows memory addresses).
    if (std::strlen(argv[4]) >= 512)
        return std::fprintf(stderr, "kfstool: KEY is %zu bytes; keys are shorter than 512\n",
                            std::strlen(argv[4])),
               2;
    // atoi turns a non-numeric LEVEL into 0, which reads every level.
    int16_t level = argc > 5 ? int16_t(std::atoi(argv[5])) : 0;
    DICTREC* d = DREADKEY(make_dictyp(argv[3][0], argv[3][1]), argv[4], level);
    if (!d) {
        if (fs_error_code() == FSE_NOTFOUND)
            return not_found((std::string(argv[3]) + " " + argv[4]).c_str(), argv[2]);
        return die("cannot read the record", argv[2]);
    }
    print_dictrec(d);
    dict_free(d);
    return 0;
}

int dict_getid(int, char** argv)
{
    // Base 0: "0x1f" is read as hex, a leading 0 as octal, and anything else as decimal.
    DICTREC* d = DREADID(uint32_t(std::strtoul(argv[3], nullptr, 0)));
    if (!d) {
        if (fs_error_code() == FSE_NOTFOUND) {
            fs_errlog_print(2);
            return not_found(argv[3], argv[2]);
        }
        return die("cannot read the record", argv[2]);
    }
    print_dictrec(d);
    dict_free(d);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    kvtools::CheckOutputAtExit("kfstool");
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(HELP, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::string cmd = argv[1];
    // A first argument that looks like an option is rejected before any command is matched.
    if (kvtools::LooksLikeOption(cmd))
        return kvtools::UnknownOption("kfstool", cmd);
    // At least `n` arguments and, when `most` is given, no more than that (flags counted).
    auto need = [&](int n, int most = 0) {
        // Options first: an unknown one would otherwise pass for one argument too many, and the
        // message would blame the argument after it.
        kvtools::OnceEach once("kfstool", {"--progress"});
        // Any "--" argument other than --progress exits through UnknownOption, and a repeated
        // --progress exits with status 2.
        for (int i = 2; i < argc; ++i) {
            if (argv[i][0] == '-' && argv[i][1] == '-' && std::strcmp(argv[i], "--progress") != 0)
                std::exit(kvtools::UnknownOption("kfstool", argv[i]));
            if (once.repeated(argv[i]))
                std::exit(2);
        }
        if (argc < n) {
            std::fprintf(stderr, "kfstool: %s needs more arguments (kfstool --help shows them)\n",
                         cmd.c_str());
            std::exit(2);
        }
        // `most` bounds argc with flags counted, so bldseq accepts 4 only when --progress is
        // given. argv[most] is the first extra argument.
        if (most && argc > most) {
            std::fprintf(stderr, "kfstool: %s: unexpected argument %s (kfstool --help shows the command)\n",
                         cmd.c_str(), argv[most]);
            std::exit(2);
        }
    };
    if (cmd == "create")
        return need(4), cmd_create(argc, argv);
    if (cmd == "stat")
        return need(3, 3), cmd_stat(argv[2]);
    if (cmd == "get")
        return need(5, 6), with_dict(argv[2], dict_get, argc, argv);
    if (cmd == "getid")
        return need(4, 4), with_dict(argv[2], dict_getid, argc, argv);
    if (cmd == "dump") {
        need(3, 3);
        std::string out, err;
        fs_verify_reads(true); // as list: a record its key no longer leads to is deleted, or damage
        // On failure, the damage text is appended only when err does not already contain it; with
        // no damage recorded, err is printed alone.
        if (!dictasm_dump(argv[2], out, err)) {
            // Damage found past the opening is not in the message yet.
            bool said = !*fs_damage() || err.find(fs_damage()) != std::string::npos;
            std::fprintf(stderr, "kfstool: %s: %s%s%s\n", argv[2], err.c_str(),
                         said ? "" : ": damaged: ", said ? "" : fs_damage());
            return 1;
        }
        kvtools::WriteOutput(out.data(), out.size()); // a failure's cause is said at the exit
        return 0;
    }
    if (cmd == "bldseq") {
        // With --progress the progress screen is drawn through show_bldseq; without it the call
        // passes false.
        need(3, has_flag(argc, argv, "--progress") ? 4 : 3);
        std::string d = dir_of(argv[2]), b = base_of(argv[2]);
        std::vector<const char*> pfx(32, d.c_str());
        long errs = has_flag(argc, argv, "--progress")
                        ? fsbldseq(b.c_str(), pfx.data(), 32, show_bldseq, nullptr)
                        : fsbldseq(b.c_str(), pfx.data(), 32, false);
        // A negative count is a failure. A positive count is the number of records left out of the
        // index and gives exit status 1.
        if (errs < 0)
            return die("cannot build the sequential index", argv[2]);
        std::printf("%ld records left out\n", errs);
        if (errs && *fs_damage())
            std::fprintf(stderr,
                         "kfstool: %s: %ld records are not in the sequential index: damaged: %s "
                         "(fsbrider.log names the records)\n",
                         argv[2], errs, fs_damage());
        else if (errs)
            std::fprintf(stderr,
                         "kfstool: %s: %ld records are not in the sequential index; fsbrider.log names them "
                         "(a damaged member, or a key longer than 2,014 bytes, which never fits an index "
                         "page)\n",
                         argv[2], errs);
        return errs ? 1 : 0;
    }
    if (cmd == "empty") {
        need(4, 4);
        std::string d = dir_of(argv[2]), b = base_of(argv[2]);
        std::vector<const char*> pfx(32, d.c_str());
        const char* step = nullptr;
        // `step` names the stage that failed; "?" is shown when none was set.
        if (!fs_empty_member(b.c_str(), unsigned(std::atoi(argv[3])), pfx.data(), 32, &step))
            return die(
                (std::string("cannot empty member ") + argv[3] + " (" + (step ? step : "?") + ")").c_str(),
                argv[2]);
        return 0;
    }
    if (cmd == "merge") {
        need(6, 6);
        std::string sd = dir_of(argv[2]), sb = base_of(argv[2]), dd = dir_of(argv[4]), db = base_of(argv[4]);
        std::vector<const char*> sp(32, sd.c_str()), dp(32, dd.c_str());
        const char* step = nullptr;
        if (!fs_merge(sb.c_str(), unsigned(std::atoi(argv[3])), sp.data(), 32, db.c_str(),
                      unsigned(std::atoi(argv[5])), dp.data(), 32, dp.data(), 32, &step)) {
            std::string what = std::string("cannot merge member ") + argv[3] + " of " + argv[2] +
                               " into member " + argv[5] + " (" + (step ? step : "?") + "); it is unchanged";
            return die(what.c_str(), argv[4]);
        }
        return 0;
    }
    if (cmd == "rehash") {
        need(4, has_flag(argc, argv, "--progress") ? 5 : 4);
        // OLD is opened for reading and NEW for writing. NEW must already exist with the same
        // members.
        int a = open_master(argv[2], "r");
        if (!a)
            return die("cannot open", argv[2]);
        int b = open_master(argv[3], "w");
        if (!b)
            return die("cannot open", argv[3]);
        Screen sc;
        long errs = has_flag(argc, argv, "--progress") ? fs_rehash(a, b, argv[2], argv[3], show_rehash, &sc)
                                                       : fs_rehash(a, b, argv[2], argv[3], false);
        fscloseall();
        std::printf("%ld errors\n", errs);
        return errs ? 1 : 0;
    }
    // put and del open the file system for writing; the other commands open it read-only.
    bool writes = cmd == "put" || cmd == "del";
    if (!writes && cmd != "kget" && cmd != "rget" && cmd != "list" && cmd != "seq") {
        std::fprintf(stderr, "kfstool: unknown command %s (kfstool --help lists them)\n", cmd.c_str());
        return 2;
    }
    // Upper bounds: list takes 3 arguments, rget and seq take 4, and put, del and kget are
    // unbounded (0).
    need(3, cmd == "list" ? 3 : cmd == "rget" ? 4 : cmd == "seq" ? 4 : 0);
    int fs = open_master(argv[2], writes ? "w" : "r");
    if (!fs)
        return die("cannot open", argv[2]);
    FSIOBUF b;
    int rc = 0;
    if (cmd == "list") {
        rc = cmd_list(argv[2]);
    } else if (cmd == "rget" || (cmd == "del" && argc == 4 && is_rid(argv[3]))) {
        need(4);
        uint16_t m = 0;
        // Base 0, so the "0x" form is read as hex.
        uint32_t rid = uint32_t(std::strtoul(argv[3], nullptr, 0));
        uint32_t got = cmd == "del" ? fsdelete(m, b, rid) : fsread(m, b, rid);
        if (!got)
            rc = fs_error_code() == FSE_NOTFOUND ? not_found(argv[3], argv[2]) : die(cmd.c_str(), argv[2]);
        else if (cmd == "rget")
            print_record(got, b);
        else
            std::printf("deleted rid=0x%08x\n", got);
    } else if (cmd == "seq") {
        need(4);
        // A member that does not exist would otherwise list nothing and look like success.
        char* end = nullptr;
        long want = std::strtol(argv[3], &end, 10);
        size_t nmembers = fs_status()->dir.size();
        uint16_t m = uint16_t(want);
        // Rejects an empty number, trailing text such as "3x", and numbers outside 1..members.
        if (end == argv[3] || *end || want < 1 || size_t(want) > nmembers) {
            std::fprintf(stderr, "kfstool: %s: member \"%s\" does not exist (members are 1..%zu)\n", argv[2],
                         argv[3], nmembers);
            rc = 2;
        } else if (!fsrseq_attach(fs, argv[2])) {
            rc = die("no sequential index (kfstool bldseq builds it)", argv[2]);
        } else {
            // FIRST gives the lowest key, and NEXT continues until it returns rid 0.
            for (uint32_t rid = fsrseq(FSRSEQ_FIRST, m, b); rid; rid = fsrseq(FSRSEQ_NEXT, m, b))
                print_record(rid, b);
        }
    } else {
        // put, del and kget by key need at least one field after MEMBER.
        need(5);
        uint16_t m = uint16_t(std::atoi(argv[3]));
        if (!build_record(argc, argv, 4, b)) {
            std::fprintf(stderr, "kfstool: bad field\n");
            rc = 2;
        } else {
            // A rid of 0 asks for the record to be found by the key fields in `b`.
            uint32_t got = cmd == "put"   ? fswrite(m, b, 0)
                           : cmd == "del" ? fsdelete(m, b, 0)
                                          : fsread(m, b, 0);
            if (!got)
                rc = fs_error_code() == FSE_NOTFOUND ? not_found("with that key", argv[2])
                                                     : die(cmd.c_str(), argv[2]);
            else if (cmd == "kget")
                print_record(got, b);
            else
                std::printf("%s rid=0x%08x\n", cmd == "put" ? "stored" : "deleted", got);
        }
    }
    fsiobuf_free(b);
    fscloseall();
    return rc;
}
