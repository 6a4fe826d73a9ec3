/*
 * Keeps a level's entry files in step with the dictionary through a journal file that is put in
 * place whole by a rename. A writer holds LevelLock on the folder and calls Settle to finish or
 * drop what an earlier writer left. It then writes its new files and, through WriteMarker, the
 * marker record keyed by the journal's token, and lists its renames and removals in the journal.
 * MarkerKept decides whether a found journal counts: either the dictionary holds the marker
 * record, or the token is "-" and the journal alone is the step. CarryOut applies a counted
 * journal and removes it, and EntryView lets readers see through a kept journal before any writer
 * settles it.
 */
#include "manager/dm/tool/level_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/store/dict.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace dmtool
{

namespace
{

// Written as "pending.new" first and renamed onto this name, so the name only ever holds a whole
// journal.
constexpr char kJournal[] = "pending";
constexpr char kCommitFile[] = "commit"; // type letters and token of the last step's record
// Joined with a token, this gives the key of the empty record whose presence at the level shows
// the step passed its point of no return.
constexpr char kMarkerPrefix[] = "dmu-commit-";

std::string In(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

} // namespace

// Returns false only when the file cannot be opened, so a missing file and an unopenable one look
// alike; an empty file gives true and an empty string.
bool ReadWholeFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

LevelLock::LevelLock(const std::string& folder)
{
    // The lock is taken on the directory descriptor itself, so it is released when this descriptor
    // closes; O_CLOEXEC keeps a child process from holding it on.
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        err_ = errno;
        return;
    }
    int rc;
    // Never waits, and is retried only after EINTR; EWOULDBLOCK sets inUse_, which lets a caller
    // tell another writer apart from any other failure.
    do
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        err_ = errno;
        inUse_ = err_ == EWOULDBLOCK;
        ::close(fd_);
        fd_ = -1;
    }
}

LevelLock::~LevelLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Returns 16 lowercase hex digits from 8 bytes, two digits per byte, high nibble first: a byte
// 0x3a gives "3a". When getrandom does not fill all 8 bytes, the bytes come from pid, time and
// clock mixed together.
std::string NewToken()
{
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
        uint64_t v = uint64_t(::getpid()) << 32 ^ uint64_t(std::time(nullptr)) ^ uint64_t(std::clock());
        std::memcpy(bytes, &v, sizeof bytes);
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool WriteJournal(const std::string& folder, const Journal& j)
{
    // An empty type is written as "-" because ReadJournal reads whitespace-separated words, and an
    // empty word would vanish; ReadJournal turns "-" back into empty.
    std::string text = "token " + j.token + "\ntype " + (j.type.empty() ? "-" : j.type) + "\n";
    for (const auto& [from, to] : j.renames)
        text += "rename " + from + " " + to + "\n";
    for (const auto& name : j.removals)
        text += "remove " + name + "\n";
    // ReadJournal marks a journal whole only when it reads this line, so a text cut short is never
    // carried out.
    text += "end\n";
    std::string path = In(folder, kJournal);
    if (!plat::write_file_synced(path + ".new", text))
        return false;
    if (::rename((path + ".new").c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink((path + ".new").c_str());
        errno = err;
        return false;
    }
    // A journal the disk may not keep is no step: it goes, and the writer fails with the cause.
    if (!plat::sync_folder(folder)) {
        // errno is saved across the unlink so the caller sees the sync's cause, not the unlink's.
        int err = errno;
        ::unlink(path.c_str());
        errno = err;
        return false;
    }
    return true;
}

// Words may come in any order and unknown ones are skipped. Renames and removals are appended to
// `j`, so callers pass a fresh Journal. A journal that is present but not whole still returns
// true, with `whole` false.
bool ReadJournal(const std::string& folder, Journal& j)
{
    std::string text;
    if (!ReadWholeFile(In(folder, kJournal), text))
        return false;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        if (word == "token")
            in >> j.token;
        else if (word == "type")
            in >> j.type;
        else if (word == "rename") {
            std::string from, to;
            in >> from >> to;
            j.renames.emplace_back(from, to);
        } else if (word == "remove") {
            std::string name;
            in >> name;
            j.removals.push_back(name);
        } else if (word == "end")
            j.whole = true;
    }
    // A name is a file of the folder, never a way out of it.
    auto plain = [](const std::string& n) {
        // Rejects empty names, any name with a slash, and "..".
        return !n.empty() && n.find('/') == std::string::npos && n != "..";
    };
    for (const auto& [from, to] : j.renames)
        j.whole = j.whole && plain(from) && plain(to);
    for (const auto& n : j.removals)
        j.whole = j.whole && plain(n);
    if (j.type == "-")
        j.type.clear();
    return true;
}

// A token of "-" counts as kept without asking the dictionary. Otherwise the type must be exactly
// two letters, and the key "dmu-commit-<token>" is looked up at the level.
bool MarkerKept(const Journal& j, int level)
{
    if (j.token == "-")
        return true;
    if (j.type.size() != 2)
        return false;
    return DFINDID(make_dictyp(j.type[0], j.type[1]), (kMarkerPrefix + j.token).c_str(), int16_t(level)) != 0;
}

// Order: renames, then removals, then a folder sync, and only then the journal's unlink and a
// second sync. A crash at any point before the journal is gone reruns the whole list, and each
// step accepts having been done already.
bool CarryOut(const std::string& folder, const Journal& j, std::string& why)
{
    auto failed = [&](const std::string& what) {
        int err = errno;
        why = what + ": " + plat::write_error_text(err);
        errno = err;
        return false;
    };
    struct stat st;
    // A rename whose new file is gone was done by an earlier hand.
    for (const auto& [from, to] : j.renames)
        if (::rename(In(folder, from).c_str(), In(folder, to).c_str()) != 0 &&
            !(errno == ENOENT && ::lstat(In(folder, from).c_str(), &st) != 0 && errno == ENOENT))
            return failed("cannot put " + In(folder, from) + " in place as " + to);
    for (const auto& name : j.removals)
        if (::unlink(In(folder, name).c_str()) != 0 && errno != ENOENT)
            return failed("cannot remove " + In(folder, name));
    if (!plat::sync_folder(folder))
        return failed("cannot write " + folder);
    if (::unlink(In(folder, kJournal).c_str()) != 0 && errno != ENOENT)
        return failed("cannot remove " + In(folder, kJournal));
    if (!plat::sync_folder(folder))
        return failed("cannot write " + folder);
    return true;
}

// The journal goes before the new files, so a crash in between leaves no journal naming
// half-removed files. Errors are ignored, and the removals and the places stay untouched.
void Drop(const std::string& folder, const Journal& j)
{
    ::unlink(In(folder, kJournal).c_str());
    for (const auto& rename : j.renames)
        ::unlink(In(folder, rename.first).c_str());
}

bool Settle(const std::string& folder, int level, bool dictOpen, std::string& why)
{
    Journal j;
    if (ReadJournal(folder, j)) {
        // Deciding needs the dictionary. errno is 0 because no system call failed.
        if (j.whole && j.token != "-" && !dictOpen) {
            why = "its dictionary cannot be opened to decide it";
            errno = 0;
            return false;
        }
        // A journal that is not whole is dropped without asking the dictionary. A whole one is
        // carried out when its marker was kept and dropped otherwise.
        if (!j.whole || !MarkerKept(j, level))
            Drop(folder, j);
        else if (!CarryOut(folder, j, why))
            return false;
    }
    // The level's lock is held: new files no journal names are a dead writer's.
    std::error_code ec;
    // Reached only after a journal was carried out, dropped or absent, so no .new file a pending
    // journal still names is swept. An iteration error ends the sweep, and failed removals are
    // ignored.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        if (it->path().extension() == ".new")
            fs::remove(it->path(), ec);
    return true;
}

// Deletes the marker record the commit file names, if it is found, and writes the new empty
// record. It then stages "commit.new" holding "type token" and appends its rename, so carrying out
// the journal makes the commit file name this marker. `j.type` must hold two letters.
bool WriteMarker(const std::string& folder, Journal& j, int level, std::string& err)
{
    std::string last;
    if (ReadWholeFile(In(folder, kCommitFile), last)) {
        std::istringstream in(last);
        std::string type, token;
        if (in >> type >> token && type.size() == 2)
            if (DICTREC* d = DREADKEY(make_dictyp(type[0], type[1]), (kMarkerPrefix + token).c_str(),
                                      int16_t(level))) {
                ddelete(d);
                dict_free(d);
            }
    }
    DICTREC d{};
    std::string key = kMarkerPrefix + j.token;
    if (!dict_set(&d, make_dictyp(j.type[0], j.type[1]), key.c_str(), nullptr, 0))
        return err = "out of memory", false;
    uint32_t rid = DWRITE(&d, int16_t(level));
    // dict_set's allocations are freed whether or not DWRITE succeeded.
    std::free(d.key);
    std::free(d.data);
    if (!rid) {
        errno = fs_system_error();
        // Error codes of 256 or more are worded by dict_errtext, and lower ones by fs_errtext.
        return err = fs_error_code() >= 256 ? dict_errtext(fs_error_code()) : fs_errtext(fs_error_code()),
               false;
    }
    if (!plat::write_file_synced(CommitFileNew(folder), j.type + " " + j.token + "\n"))
        return err = std::strerror(errno), false;
    j.renames.emplace_back(std::string(kCommitFile) + ".new", kCommitFile);
    return true;
}

std::string CommitFileNew(const std::string& folder)
{
    return In(folder, kCommitFile) + ".new";
}

EntryView::EntryView(const std::string& dict, const std::string& folder, int level) : folder_(folder)
{
    Journal j;
    // With no folder, no journal, or a journal that is not whole, moved_ stays empty and every
    // read goes straight to its path.
    if (folder_.empty() || !ReadJournal(folder_, j) || !j.whole)
        return;
    bool kept = j.token == "-";
    if (!kept) {
        std::vector<char> name(dict.begin(), dict.end());
        name.push_back(0);
        // The dictionary is opened read-only with open-failure reports turned off. If it cannot be
        // opened, the journal is treated as not kept.
        dict_report_open_failures(false);
        bool open = dinit(name.data(), "r", 0) != 0;
        dict_report_open_failures(true);
        if (open) {
            kept = MarkerKept(j, level);
            dclose();
        }
    }
    if (!kept)
        return;
    // The map is keyed by an entry's place name and gives the new file that stands for it; a
    // removal maps to "".
    for (const auto& [from, to] : j.renames)
        moved_[to] = from;
    for (const auto& name : j.removals)
        moved_[name] = "";
}

bool EntryView::Read(const std::string& path, std::string& out) const
{
    // Only the file name of `path` is looked up, since the journal's names are all within folder_.
    auto it = moved_.find(fs::path(path).filename().string());
    if (it == moved_.end())
        return ReadWholeFile(path, out);
    // A new file already renamed into its place (the writer died between its renames, or one
    // settles the step meanwhile) is read there.
    return !it->second.empty() && (ReadWholeFile(In(folder_, it->second), out) || ReadWholeFile(path, out));
}

} // namespace dmtool
