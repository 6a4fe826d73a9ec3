/*
 * Starts a translation system's external programs, or calls its engine library, on files and
 * carries each result through the file passes. A translation goes through TranslateFile and
 * RunEngine: PreProcess (pre-processor, memory pre-pass, entity marking, engine coding), then the
 * child polled each second with the progress callback, then PostProcess (coding back, memory
 * post-pass, parse-trace filter, entity restore). Each stage writes a new file, removes the one it
 * read and puts the new name in the request's path, which RunEngine clears when a pass, the start
 * or the engine fails. The child's standard output and error go to files whose cleaned tails
 * become a failure reason or warnings.
 */
#include "manager/run/run.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "manager/core/app.h"
#include "manager/core/engine_library.h"
#include "manager/core/notify.h"
#include "manager/run/passes.h"
#include "platform/files.h"
#include "platform/process.h"

namespace vyr
{

namespace fs = std::filesystem;
using plat::Process;
using plat::ProcessOptions;

namespace
{

void Remove(const std::string& path)
{
    // An empty path names no file, and a failed unlink is ignored, so a file that is already gone
    // is no error.
    if (!path.empty())
        ::unlink(path.c_str());
}

// The engine reads its input as text in which byte 26 ends the file, so one inside the text
// would silently cut off all that follows it: it becomes a blank. False when the file fails.
bool BlankEndOfFileMarks(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f)
        return false;
    bool ok = true;
    char block[65536];
    // at is the file offset of the block's first byte, and each blank is written at at+i; for
    // example, a byte 26 at index 5 of the second block goes to offset 65541.
    for (long at = 0;;) {
        size_t n = std::fread(block, 1, sizeof block, f);
        if (n == 0) {
            ok = !std::ferror(f);
            break;
        }
        for (size_t i = 0; i < n && ok; ++i)
            if (block[i] == 26)
                ok = std::fseek(f, at + long(i), SEEK_SET) == 0 && std::fputc(' ', f) != EOF;
        at += long(n);
        // C stdio needs a positioning call between a write and the next read on an update stream;
        // this seek serves that and also puts the position at the next block's start.
        ok = ok && std::fseek(f, at, SEEK_SET) == 0;
        if (!ok)
            break;
    }
    // A failed close can lose blanks already written, so it fails the whole call too.
    return std::fclose(f) == 0 && ok;
}

bool IsUnicodeName(const std::string& cs)
{
    // Compared without regard to case; only these two names count as the two-byte coding.
    return strcasecmp(cs.c_str(), "UCS-2-LE") == 0 || strcasecmp(cs.c_str(), "unicode") == 0;
}

std::string WithoutLastExtension(const std::string& path)
{
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name: "/a.b/c" stays as it is, while
    // "/a/b.txt" becomes "/a/b".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    // A path without a slash lies in the current folder, and "/x" gives an empty string.
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string WithoutBlanks(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (c != ' ')
            out += c;
    return out;
}

// Creates (truncates) a file for a child's standard output; false when it cannot.
bool CreateOutputFile(const std::string& path)
{
    // O_NOFOLLOW refuses a symbolic link in place of the file, O_TRUNC empties a file that exists,
    // and mode 0600 applies only when the file is created.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

ProcessOptions ChildOptions(const CVyrApp& app, const SystemRecord& s, const std::string& stdoutPath)
{
    ProcessOptions opt;
    opt.working_dir = s.detail->location;
    opt.env = app.ChildEnvironment();
    // The engine's word limit for the child only; the host's environment stays as it is.
    auto limit = plat::get_env("MORVEL_MAXWCNT");
    // The default of 30 is added only when the host has no value or an empty one.
    if (!limit || limit->empty())
        opt.env.emplace_back("MORVEL_MAXWCNT", "30");
    opt.stdout_path = stdoutPath;
    opt.search_path = false;
    // A killed host leaves no engine working for nobody.
    opt.die_with_parent = true;
    return opt;
}

bool IsUefs(const SystemRecord& s)
{
    return strcasecmp(s.detail->systemName.c_str(), "uefs") == 0;
}

// A digit string from the current time: each digit shifted by its position.
std::string ToolTimeCode()
{
    // Example: the digits "1700" become (1+7)%10, (7+3+7)%10, (0+6+7)%10 and (0+9+7)%10, giving
    // "8736".
    std::string digits = std::to_string(static_cast<long long>(std::time(nullptr)));
    for (size_t i = 0; i < digits.size(); ++i)
        digits[i] = static_cast<char>('0' + (digits[i] - '0' + 3 * i + 7) % 10);
    return digits;
}

// Waits for a tool; 0 ended with status 0, -3 the wait failed, kRunEngineFailed otherwise.
int WaitTool(Process& p)
{
    // A wait that ends other than by the process's own end returns -3, which callers keep apart
    // from an engine failure.
    if (p.wait(plat::kWaitInfinite) != plat::WAIT_OBJECT_0)
        return -3;
    return p.state() == plat::ProcessState::exited && p.exit_code() == 0 ? 0 : kRunEngineFailed;
}

// The lines of a console transcript's tail with text (escape sequences and controls dropped).
std::vector<std::string> TranscriptLines(const std::string& path)
{
    std::vector<std::string> lines;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return lines;
    constexpr off_t kTail = 16384; // a line naming a path as long as the system takes, whole
    struct stat st;
    // Only the last 16384 bytes are read, so when the file is longer the first line kept may start
    // in the middle of a line.
    off_t from = ::fstat(fd, &st) == 0 && st.st_size > kTail ? st.st_size - kTail : 0;
    std::string tail(kTail, '\0');
    ssize_t got = ::pread(fd, tail.data(), tail.size(), from);
    ::close(fd);
    // A failed read (got -1) leaves an empty tail and no lines.
    tail.resize(got > 0 ? static_cast<size_t>(got) : 0);
    std::string line;
    bool escape = false;
    // The added line feed flushes a last line that has no line feed of its own.
    for (char c : tail + "\n") {
        unsigned char u = static_cast<unsigned char>(c);
        if (escape) {
            // After ESC every byte is dropped up to and including the first letter, which ends
            // sequences such as ESC [ 3 1 m.
            escape = !((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'));
            continue;
        }
        if (u == 27) {
            escape = true;
        } else if (c == '\n') {
            while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
                line.pop_back();
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else if (u >= 32 && u != 127) {
            line += c;
        }
    }
    return lines;
}

// The text between the first quote after `after` in `line` and the quote that closes it.
std::optional<std::string> Quoted(const std::string& line, const std::string& after)
{
    size_t at = line.find(after);
    if (at == std::string::npos)
        return std::nullopt;
    // Example: with after "error opening file system" and a line holding "error opening file
    // system 'enfr'", the result is "enfr"; a missing quote on either side gives nothing.
    size_t open = line.find('\'', at + after.size());
    size_t close = open == std::string::npos ? open : line.find('\'', open + 1);
    if (close == std::string::npos)
        return std::nullopt;
    return line.substr(open + 1, close - open - 1);
}

// A full disk under one of the run's folders, named; "" when there is room.
std::string FullDisk(const std::vector<std::string>& folders)
{
    for (const std::string& f : folders)
        if (std::string why = plat::write_problem(f); why.find("full") != std::string::npos)
            return why;
    return {};
}

// After an engine run: a failure's reason goes up as an error, a good run's error lines as warnings.
void ReportEngineEnd(const Process& child, bool failed, const std::string& stderrPath,
                     const std::string& stdoutPath, const SystemRecord& s, const std::string& workDir)
{
    std::vector<std::string> said = TranscriptLines(stderrPath);
    // A good run's error stream is shown line by line as warnings; its standard output is read
    // only for a failure.
    if (!failed) {
        for (const std::string& line : said)
            Notify(NoticeKind::warning, "The engine says: " + line);
        return;
    }
    EngineEnd end{said,
                  TranscriptLines(stdoutPath),
                  child.term_signal(),
                  child.exit_code(),
                  s.detail->location,
                  s.detail->systemName,
                  workDir};
    Notify(NoticeKind::error, "The engine failed: " + EngineFailureReason(end));
}

// Why an engine program did not start, naming it: its folder or itself missing, or why it cannot
// be run (a program without its execute permission).
std::string StartProblem(const SystemRecord& s, const std::string& program, int err)
{
    // The child starts in the system's folder, so ENOENT may come from that folder rather than
    // from the program, and the folder's absence is checked first.
    if (err == ENOENT && ::access(s.detail->location.c_str(), F_OK) != 0)
        return "the system's folder " + s.detail->location + " is missing";
    if (err == ENOENT)
        return program + " is missing";
    // The error may be of a file it was to write into: the program takes it only when it cannot run.
    if (::access(program.c_str(), X_OK) != 0)
        return program + " cannot be run: " + std::strerror(errno);
    return std::strerror(err);
}

} // namespace

std::string EngineFailureReason(const EngineEnd& end)
{
    // These four signals are taken as a stop from outside; sigabbrev_np gives "INT" for SIGINT, so
    // the text reads "SIGINT".
    if (end.signal == SIGINT || end.signal == SIGTERM || end.signal == SIGHUP || end.signal == SIGKILL)
        return std::string("it was interrupted (SIG") + ::sigabbrev_np(end.signal) + ")";
    if (end.signal)
        return "it crashed (" +
               std::string(::sigdescr_np(end.signal) ? ::sigdescr_np(end.signal) : "signal") + ")";
    // An absolute dictionary name is kept as it is; any other name is taken under the system's
    // folder.
    const std::string dict = [&] {
        const std::string& name = end.systemName;
        return !name.empty() && name[0] == '/' ? name : end.location + "/" + name;
    }();
    std::string said;
    // The engine's own line for a user comes first.
    for (const std::string& line : end.errorLines)
        if (line.rfind("morvel: ", 0) == 0)
            return line.substr(8);
    // Error lines are searched before the transcript. A line naming a dictionary that cannot be
    // opened or is damaged returns at once. An EXITING or DICTIONARY INTERFACE ERROR line only
    // keeps the first reason, which is used after the whole search.
    for (const std::vector<std::string>* lines : {&end.errorLines, &end.transcript})
        for (const std::string& line : *lines) {
            if (auto name = Quoted(line, "error opening file system")) {
                std::string path = !name->empty() && (*name)[0] == '/' ? *name : end.location + "/" + *name;
                std::string base = FileNamePart(path);
                // The master file is the path plus a dot and the first three letters of its base
                // name, so "/s/enfr" gives "/s/enfr.enf"; errno from access then names why it
                // cannot be read.
                std::string master = path + "." + base.substr(0, 3);
                std::string why;
                if (::access(master.c_str(), R_OK) != 0)
                    why = ": " + master + ": " + std::strerror(errno);
                return "the dictionary " + path + " cannot be opened" + why;
            }
            if (auto name = Quoted(line, "dictionary");
                name && line.find("is damaged") != std::string::npos) {
                std::string path = !name->empty() && (*name)[0] == '/' ? *name : end.location + "/" + *name;
                size_t colon = line.find("is damaged");
                // "is damaged" is ten characters long; whatever follows it in the engine's line is
                // kept.
                return "the dictionary " + path + " is damaged" + line.substr(colon + 10);
            }
            if (line.rfind("EXITING: ", 0) == 0 && said.empty()) {
                said = line.substr(9);
                // For a file I/O exit, the disks of the work folder and the system folder are
                // checked first, so a full one is named instead of the engine's words.
                if (said.rfind("File I/O", 0) == 0) {
                    if (std::string full = FullDisk({end.workDir, end.location}); !full.empty())
                        return full;
                    return "it cannot write its files (" + said + ")";
                }
            }
            if (line.find("DICTIONARY INTERFACE ERROR") != std::string::npos && said.empty())
                said = "the dictionary " + dict + " cannot be read";
        }
    if (!said.empty())
        return said;
    // With no reason in either stream, a full disk is looked for first, then the last non-blank
    // error line, and finally the exit status.
    if (std::string full = FullDisk({end.workDir, end.location}); !full.empty())
        return full;
    // The engine's last word on its error stream, when it gave one.
    for (auto it = end.errorLines.rbegin(); it != end.errorLines.rend(); ++it)
        if (it->find_first_not_of(" \t") != std::string::npos)
            return *it;
    return "it ended with status " + std::to_string(end.exitCode);
}

std::string FileNamePart(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> EngineArguments(const CVyrApp& app, const SystemRecord& s, const std::string& input,
                                         uint32_t runFlags, int debugRunner, const std::string& domainList,
                                         const std::string& output)
{
    std::string parms = s.parms;
    // The last character of the system's parameters is replaced: '4' under the debug runner, which
    // takes precedence, or '9' for a trace run. An empty parameter string is left alone.
    if (!parms.empty() && (debugRunner || (runFlags & 1)))
        parms.back() = debugRunner ? '4' : '9';
    // Blanks are dropped and the list defaults to GENERAL; with bit 4 set, PERS-NOUN is put first,
    // so "LAW, MED" becomes "PERS-NOUN,LAW,MED".
    std::string categories = WithoutBlanks(domainList);
    if (categories.empty())
        categories = "GENERAL";
    if (runFlags & 0x10)
        categories = "PERS-NOUN," + categories;
    // RunEngine quotes arguments 3 and 8, the input and output paths, when it wraps this vector
    // for the debug runner.
    return {app.ToolsFolder() + "/morvel",
            s.detail->systemName,
            "t" + s.letters,
            input,
            parms,
            "1",
            "0",
            categories,
            output};
}

bool ResetFileSystemWriteMark(const std::string& location, const std::string& systemName, bool warn)
{
    // Example: location "/s" and name "enfr" give "/s/enfr.enf"; a name shorter than three letters
    // is used whole.
    std::string master = location + "/" + systemName + "." + systemName.substr(0, 3);
    int fd = ::open(master.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char head[10];
    // Bytes 8 and 9 of the master file hold the mark; a file shorter than ten bytes counts as
    // unmarked.
    bool marked =
        ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && (head[8] | head[9]) != 0;
    struct stat st;
    bool known = marked && ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!marked)
        return false;
    if (warn)
        Notify(NoticeKind::warning,
               "A previous operation on this file system was not successfully completed");
    // A writer that is still at work keeps its mark: look for a process holding the file open
    // for writing.
    DIR* proc = known ? ::opendir("/proc") : nullptr;
    if (proc) {
        bool held = false;
        while (dirent* e = ::readdir(proc)) {
            // Only numeric entries are processes; once a writer is found, the remaining entries
            // are still read but skipped.
            if (held || e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
            DIR* fds = ::opendir(fdDir.c_str());
            if (!fds)
                continue;
            while (dirent* f = ::readdir(fds)) {
                struct stat target;
                std::string link = fdDir + "/" + f->d_name;
                // stat follows the fd link to the open file, and matching by device and inode
                // finds it under any name it was opened by.
                if (f->d_name[0] == '.' || ::stat(link.c_str(), &target) != 0 || target.st_ino != st.st_ino ||
                    target.st_dev != st.st_dev)
                    continue;
                struct stat lst;
                // The link's own mode shows the open mode: write bit set for a writer.
                if (::lstat(link.c_str(), &lst) == 0 && (lst.st_mode & S_IWUSR)) {
                    held = true;
                    break;
                }
            }
            ::closedir(fds);
        }
        ::closedir(proc);
        if (held)
            return true;
    }
    // Only bytes 8 and 9 are rewritten; true is returned either way because a mark was found.
    fd = ::open(master.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        const unsigned char zero[2] = {0, 0};
        if (::pwrite(fd, zero, 2, 8) != 2)
            Notify(NoticeKind::warning, "Cannot clear the write mark of " + master);
        ::close(fd);
    }
    return true;
}

int TranslateFile(CVyrApp& app, EngineRunRequest& run)
{
    if (run.priority == -1)
        run.priority = app.windowOps[6];
    if (!run.domainList)
        run.domainList = app.systems.at(run.systemIndex).stack;
    return RunEngine(app, run);
}

int RunEngine(CVyrApp& app, EngineRunRequest& run)
{
    SystemRecord& s = app.systems.at(run.systemIndex);
    std::string name = FileNamePart(run.path);
    // The standard-output and result names come from the input's name before PreProcess renames
    // it.
    std::string stdoutPath = run.workDir + "/" + name + ".sh";
    std::string output = run.workDir + "/" + name + ".out";
    if (s.IsEngineLibrary())
        run.prepFlags = 0;
    bool wide = IsUnicodeName(run.engineCharset);

    if (int rc =
            PreProcess(app, run.path, run.systemIndex, run.prepFlags, run.runFlags, wide, run.callback)) {
        // PreProcess may leave its last stage file behind, so that file is removed here and the
        // path is cleared before the code goes up.
        if (!run.path.empty())
            Remove(run.path);
        run.path.clear();
        return rc;
    }
    // With the translation-memory passes the trace flag is dropped, so such a run never takes the
    // trace result.
    if (run.runFlags & 2)
        run.runFlags &= ~1u;
    // A memory-only run skips the engine, and the pre-processed file goes straight to PostProcess.
    if (run.runFlags & 8)
        return PostProcess(app, run.path, run.systemIndex, run.runFlags, run.callback);
    if (s.IsEngineLibrary())
        return RunEngineDll(app, run, WithoutBlanks(run.domainList.value_or("")), wide);

    // The engine's error stream is kept with the run: its failure line is the reason a caller sees.
    std::string stderrPath = run.workDir + "/" + name + ".err";
    // Under the debug runner no output files are made, so the child gets no standard-output path
    // and no error file.
    if (!run.debugRunner && (!CreateOutputFile(stdoutPath) || !CreateOutputFile(stderrPath)))
        return -2;
    std::vector<std::string> argv =
        EngineArguments(app, s, run.path, run.runFlags, run.debugRunner, run.domainList.value_or(""), output);
    // A mark left by a writer that is gone is cleared quietly before the engine opens the
    // dictionary.
    ResetFileSystemWriteMark(s.detail->location, s.detail->systemName, false);
    ProcessOptions opt = ChildOptions(app, s, run.debugRunner ? "" : stdoutPath);
    if (!run.debugRunner)
        opt.stderr_path = stderrPath;
    if (run.debugRunner) {
        // Example: pairId 0x00010002 gives lang1 1 and lang2 2, so ",1" is appended to the
        // letters.
        int lang1 = s.pairId >> 16 & 0xff, lang2 = s.pairId & 0xff;
        std::string inner;
        for (size_t i = 1; i < argv.size(); ++i)
            inner += (i > 1 ? " " : "") + (i == 3 || i == 8 ? "'" + argv[i] + "'" : argv[i]);
        std::vector<std::string> wrapped{app.ToolsFolder() + "/quorvane", "-f", app.ToolsFolder(), "-lp"};
        bool arabic = lang1 == 1 || lang1 == 99 || lang2 == 1 || lang2 == 99;
        wrapped.push_back(arabic ? s.letters + ",1" : s.letters);
        wrapped.push_back("-c");
        wrapped.push_back(inner);
        argv = wrapped;
    } else {
        int p = run.priority;
        // Priority 0 runs at nice 19, priority 2 at -5, and any other value at 0.
        opt.nice = p == 0 ? 19 : p == 2 ? -5 : 0;
    }

    Process child;
    if (int err = child.start(argv, opt)) {
        Remove(stdoutPath);
        Remove(stderrPath);
        // The engine input is removed too and the path cleared, so the caller has no file left to
        // clean up.
        Remove(run.path);
        run.path.clear();
        Notify(NoticeKind::error, "The engine cannot be started: " + StartProblem(s, argv[0], err));
        return kRunNotStarted;
    }
    ProgressFn callback = run.callback;
    bool cancelled = false;
    while (true) {
        // The child is polled once a second so that the progress callback can cancel it.
        uint32_t w = child.wait(1000);
        if (w != plat::WAIT_TIMEOUT)
            break;
        if (callback) {
            bool goOn = true;
            try {
                goOn = callback();
            } catch (...) {
                // A callback that throws is dropped, and the engine runs on without progress
                // calls.
                callback = nullptr;
            }
            if (!goOn) {
                child.kill(-999);
                cancelled = true;
                // After a kill the callback is not called again while the loop waits for the child
                // to end.
                callback = nullptr;
            }
        }
    }
    // A signal or any non-zero status counts as a failure.
    bool failed = child.state() != plat::ProcessState::exited || child.exit_code() != 0;
    // The engine says why it stopped on its error stream (or, when quiet, in its transcript); the
    // reason goes up in the user's terms, without the engine's routine names.
    if (!run.debugRunner && !cancelled)
        ReportEngineEnd(child, failed, stderrPath, stdoutPath, s, run.workDir);
    Remove(stderrPath);
    Remove(stdoutPath);
    Remove(run.path);

    // run.path still names the engine input whose file was just removed; only its name is used
    // here.
    std::string engineInput = FileNamePart(run.path);
    std::string newName = engineInput;
    if (size_t dot = newName.find('.'); dot != std::string::npos)
        newName.replace(dot + 1, std::min<size_t>(3, newName.size() - dot - 1),
                        s.detail->systemName.substr(0, 3));
    std::string traceResult = s.detail->location + "/" + newName;
    std::string result;
    // A trace run keeps the trace file and drops the .out file; any other run keeps .out and drops
    // a trace file.
    if ((run.runFlags & 1) && !run.debugRunner) {
        Remove(output);
        result = traceResult;
    } else {
        Remove(traceResult);
        result = output;
    }
    // A run that was cancelled or ended badly has no translation to hand on.
    if (cancelled || failed) {
        Remove(result);
        run.path.clear();
        return cancelled ? kRunCancelled : kRunEngineFailed;
    }
    run.path = result;
    // PostProcess renames run.path to each stage it writes, and its code becomes this run's
    // result.
    int rc = PostProcess(app, run.path, run.systemIndex, run.runFlags, run.callback);
    CleanEngineTranscript(app, run.systemIndex, run.workDir);
    return rc;
}

int RunEngineDll(CVyrApp& app, EngineRunRequest& run, const std::string& domains, bool)
{
    SystemRecord& s = app.systems.at(run.systemIndex);
    ExternalEngineDll& engine = EngineOf(s);
    std::string output;
    // The empty temporary file reserves a unique name in workDir for the library to write into; -4
    // is returned when it cannot be made.
    int fd = plat::create_temp_file(run.workDir, "~vyrext-", "", output);
    if (fd < 0)
        return -4;
    ::close(fd);
    int rc = engine.Translate(s.pairId, run.engineCharset, run.path, output, domains, run.callback);
    // The input is removed whether or not the library succeeded, and a non-zero code is passed up
    // as the library gave it.
    Remove(run.path);
    if (rc != 0) {
        Remove(output);
        run.path.clear();
        return rc;
    }
    run.path = output;
    return PostProcess(app, run.path, run.systemIndex, run.runFlags, run.callback);
}

int RunVocabularySearch(CVyrApp& app, int systemIndex, const std::string& input, const std::string& output)
{
    const SystemRecord& s = app.systems.at(systemIndex);
    // Both output files are named from output without its last extension, so "/w/list.txt" gives
    // "/w/list.sh.ic" and "/w/list.err".
    std::string stdoutPath = WithoutLastExtension(output) + ".sh.ic";
    std::string stderrPath = WithoutLastExtension(output) + ".err";
    if (!CreateOutputFile(stdoutPath) || !CreateOutputFile(stderrPath))
        return -1;
    Remove(output + ".ic");
    ConvertEngineCoding(input, input + ".ic", s.letters, true);
    // Byte-26 marks are blanked only when the system encoding is not the two-byte one, as in
    // PreProcess.
    if (!IsUnicodeName(app.GetSystemEncoding(s.pairId, false)))
        BlankEndOfFileMarks(input + ".ic");
    // Same layout as a translation's arguments, with the mode letter v instead of t and the single
    // category A.
    std::vector<std::string> argv{app.ToolsFolder() + "/morvel",
                                  s.detail->systemName,
                                  "v" + s.letters,
                                  input + ".ic",
                                  s.parms,
                                  "1",
                                  "0",
                                  "A",
                                  output + ".ic"};
    // Here a mark that is found is reported to the user before it is cleared.
    ResetFileSystemWriteMark(s.detail->location, s.detail->systemName, true);
    Process child;
    ProcessOptions opt = ChildOptions(app, s, stdoutPath);
    opt.stderr_path = stderrPath;
    if (int err = child.start(argv, opt)) {
        Notify(NoticeKind::error, "The engine cannot be started: " + StartProblem(s, argv[0], err));
        Remove(input + ".ic");
        Remove(stdoutPath);
        Remove(stderrPath);
        return -2;
    }
    int rc = WaitTool(child);
    // When the wait itself failed, no exit status is known, so no engine end is reported.
    if (rc != -3)
        ReportEngineEnd(child, rc != 0, stderrPath, stdoutPath, s, FolderOf(output));
    Remove(stderrPath);
    Remove(input + ".ic");
    // The result is converted back only after a clean end; otherwise output is not written and its
    // .ic copy is removed.
    if (rc == 0)
        ConvertEngineCoding(output + ".ic", output, s.letters, false);
    Remove(output + ".ic");
    return rc;
}

int RunTextTool(CVyrApp& app, int systemIndex, const std::string& toolText, const std::string* extra,
                const std::string& input, const std::string& output)
{
    const SystemRecord& s = app.systems.at(systemIndex);
    bool uefs = IsUefs(s);
    // The uefs system takes its input as it is; any other system gets a converted copy, which
    // dropInput removes on each way out.
    std::string engineInput = uefs ? input : input + ".ic";
    if (!uefs)
        ConvertEngineCoding(input, engineInput, s.letters, true);
    std::string stdoutPath = WithoutLastExtension(output) + ".sh.ic";
    auto dropInput = [&] {
        if (!uefs)
            Remove(engineInput);
    };
    if (!CreateOutputFile(stdoutPath)) {
        dropInput();
        return -1;
    }
    // The tool text is one argument, whatever it holds.
    std::vector<std::string> argv{app.ToolsFolder() + "/mossant",
                                  ToolTimeCode(),
                                  s.detail->systemName,
                                  output + ".ic",
                                  "f",
                                  toolText,
                                  engineInput,
                                  "C",
                                  "1"};
    if (extra)
        argv.push_back(*extra);
    ResetFileSystemWriteMark(s.detail->location, s.detail->systemName, false);
    Process child;
    if (int err = child.start(argv, ChildOptions(app, s, stdoutPath))) {
        Notify(NoticeKind::error, "The engine cannot be started: " + StartProblem(s, argv[0], err));
        dropInput();
        Remove(stdoutPath);
        return -2;
    }
    int rc = WaitTool(child);
    dropInput();
    if (rc != 0) {
        Remove(stdoutPath);
        Remove(output + ".ic");
        return rc;
    }
    ConvertEngineCoding(output + ".ic", output, s.letters, false);
    Remove(output + ".ic");
    CleanConsoleTranscript(app, WithoutLastExtension(output) + ".sh", systemIndex, !uefs, "");
    return 0;
}

int RunTextTool2(CVyrApp& app, int systemIndex, bool convertInput, const std::string& toolText,
                 const std::string& input, const std::string& output)
{
    const SystemRecord& s = app.systems.at(systemIndex);
    bool uefs = IsUefs(s);
    // A .ic copy is made and later removed only when the caller asks for conversion and the system
    // is not uefs.
    bool converted = convertInput && !uefs;
    std::string engineInput = converted ? input + ".ic" : input;
    if (converted)
        ConvertEngineCoding(input, engineInput, s.letters, true);
    std::string stdoutPath = WithoutLastExtension(output) + ".sh.ic";
    if (!CreateOutputFile(stdoutPath)) {
        if (converted)
            Remove(engineInput);
        return -1;
    }
    // drevolt gets the system name, the input and the letter l, plus the tool text when it is not
    // empty; no output path is passed.
    std::vector<std::string> argv{app.ToolsFolder() + "/drevolt", s.detail->systemName, engineInput, "l"};
    if (!toolText.empty())
        argv.push_back(toolText);
    ResetFileSystemWriteMark(s.detail->location, s.detail->systemName, false);
    Process child;
    if (int err = child.start(argv, ChildOptions(app, s, stdoutPath))) {
        Notify(NoticeKind::error, "The engine cannot be started: " + StartProblem(s, argv[0], err));
        if (converted)
            Remove(engineInput);
        Remove(stdoutPath);
        return -2;
    }
    int rc = WaitTool(child);
    if (converted)
        Remove(engineInput);
    if (rc != 0) {
        Remove(stdoutPath);
        Remove(output + ".ic");
        return rc;
    }
    CleanConsoleTranscript(app, WithoutLastExtension(output) + ".sh", systemIndex, !uefs, "");
    return 0;
}

int PreProcess(CVyrApp& app, std::string& path, int systemIndex, uint32_t prepFlags, uint32_t runFlags,
               bool wide, const ProgressFn& callback)
{
    const SystemRecord& s = app.systems.at(systemIndex);
    const RunPasses& passes = GetRunPasses();
    // Every pass asked for is checked before any file is touched, so a missing pass leaves the
    // input as it was.
    if (((runFlags & 2) && !passes.tmPrePass) || ((prepFlags & 2) && !passes.markEntities))
        return kRunPassMissing;
    // p is the original path; every stage is named p plus a suffix (.pre, .tm, .ef, .ic), and each
    // stage removes the file it read.
    const std::string p = path;
    // The pre-processor output is used only when LoadPreprocessor reports true; otherwise the path
    // stays.
    if ((prepFlags & 1) && app.LoadPreprocessor(path, p + ".pre", systemIndex)) {
        Remove(path);
        path = p + ".pre";
    }
    if (runFlags & 2) {
        int rc = passes.tmPrePass(systemIndex, path, p + ".tm", (runFlags & 8) != 0, callback);
        // A negative code returns here with the current stage's file still in path; RunEngine
        // removes it.
        if (rc < 0)
            return rc;
        if (rc == 1) {
            Remove(path);
            path = p + ".tm";
        }
    }
    if (prepFlags & 2) {
        // A marking cut short (a full disk) would hand the engine part of the text as if it were all.
        bool marked =
            passes.markEntities(path, p + ".ef", p + ".ent", static_cast<int>(s.pairId >> 16 & 0xff), wide);
        // The stage before is removed even when marking failed; on failure the partial text and
        // the table are removed too and the path is cleared.
        Remove(path);
        path = p + ".ef";
        if (!marked) {
            Remove(path);
            path.clear();
            Remove(p + ".ent");
            return kRunShortWrite;
        }
    }
    // Engine libraries take the text as it is. Other engines get it in their coding, with byte-26
    // marks blanked unless the coding is two-byte, where such a byte can be half of a character.
    if (!s.IsEngineLibrary()) {
        // A conversion cut short would hand the engine part of the text as if it were all of it.
        bool ok =
            ConvertEngineCoding(path, p + ".ic", s.letters, true) && (wide || BlankEndOfFileMarks(p + ".ic"));
        Remove(path);
        path = p + ".ic";
        if (!ok) {
            Remove(path);
            path.clear();
            Remove(p + ".ent");
            return kRunShortWrite;
        }
    }
    // The .ent table stays for PostProcess, which finds it from the result's name.
    return 0;
}

int PostProcess(CVyrApp& app, std::string& path, int systemIndex, uint32_t runFlags,
                const ProgressFn& callback)
{
    const SystemRecord& s = app.systems.at(systemIndex);
    const RunPasses& passes = GetRunPasses();
    // The restore pass is required on every run, whether or not an entity table exists.
    if (((runFlags & 2) && !passes.tmPostPass) || !passes.restoreEntities)
        return kRunPassMissing;
    const std::string entry = path;
    if (!s.IsEngineLibrary()) {
        // A missing result is told apart from a failed conversion: kRunNoResult versus
        // kRunShortWrite.
        bool there = ::access(path.c_str(), F_OK) == 0;
        bool ok = there && ConvertEngineCoding(path, path + ".ic", s.letters, false);
        Remove(path);
        path += ".ic";
        if (!ok) {
            Remove(path);
            path.clear();
            Remove(WithoutLastExtension(entry) + ".ent");
            return there ? kRunShortWrite : kRunNoResult;
        }
    }
    if (runFlags & 2)
        passes.tmPostPass(systemIndex, path, (runFlags & 4) != 0, callback);
    if (runFlags & 1)
        FilterParseTrace(path, fs::path(path).parent_path().string());
    // Example: the result workDir/story.txt.out gives workDir/story.txt.ent, the table PreProcess
    // wrote for workDir/story.txt.
    std::string table = WithoutLastExtension(entry) + ".ent";
    if (::access(table.c_str(), F_OK) == 0) {
        std::string restored = path + ".e";
        std::string target = app.GetSystemEncoding(s.pairId, true);
        // Restore writes two-byte output when the system's target encoding is one of the two
        // Unicode names.
        bool unicode =
            strcasecmp(target.c_str(), "unicode") == 0 || strcasecmp(target.c_str(), "UCS-2-LE") == 0;
        if (passes.restoreEntities(path, restored, table, static_cast<int>(s.pairId >> 16 & 0xff),
                                   static_cast<int>(s.pairId & 0xff), unicode)) {
            Remove(path);
            path = restored;
        } else {
            Remove(restored);
        }
        Remove(table);
    }
    return 0;
}

} // namespace vyr
