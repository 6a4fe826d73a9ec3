// Running a translation system's programs: the engine for a translation or a vocabulary search,
// an engine library, the two text tools; the file passes before and after a run; the job files.
//
// Every run works in a private folder that its caller created (`workDir`, mode 0700): the
// intermediate files, the engine's standard output and its result live there and go with it.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "manager/core/progress.h"

namespace vyr
{

class CVyrApp;
struct SystemRecord;

// Run codes beyond the engine's own.
constexpr int kRunCancelled = -20;        // the progress callback cancelled the run
constexpr int kRunEngineFailed = -9;      // the engine ended with a non-zero status or a signal
constexpr int kRunMemoryUnreadable = -14; // the pair's translation memory is registered but cannot be read
constexpr int kRunNoResult = -11;         // the engine left no result file
// A file of the run could not be written whole (a full disk): nothing of it is handed on.
constexpr int kRunShortWrite = -31;
// The engine could not be started (its program or the system's folder is missing).
constexpr int kRunNotStarted = -33;
// A pass the run asks for (translation memory, entity markup) is not installed.
constexpr int kRunPassMissing = -34;

struct EngineRunRequest {
    int systemIndex = -1;
    int debugRunner = 0;    // start under quorvane
    std::string path;       // in: the engine input (engine charset); out: the result file
    uint32_t prepFlags = 0; // bit 0 pre-processor, bit 1 entity markup
    uint32_t runFlags = 0;  // bit 0 trace result, 1 TM passes, 2 TM option, 3 memory only, 4 PERS-NOUN
    int priority = -1;      // 0 idle, 1 normal, 2 high; -1: windowOps[6]
    std::optional<std::string> domainList; // none: the entry's stack
    std::string engineCharset;
    ProgressFn callback;
    std::string workDir;
};

// How an engine run ended, for the reason a failure gives.
struct EngineEnd {
    std::vector<std::string> errorLines; // its error stream's last lines
    std::vector<std::string> transcript; // its standard output's last lines
    int signal = 0;                      // the signal that ended it, or 0
    int exitCode = 0;
    std::string location;   // the system's folder
    std::string systemName; // the dictionary's name, as the engine is given it
    std::string workDir;
};
// Why the engine failed, in a user's terms: a dictionary that cannot be opened (with its path), a
// full disk, an interruption, else the engine's own last error line.
std::string EngineFailureReason(const EngineEnd& end);

// Dispatch: defaults, then RunEngine.
int TranslateFile(CVyrApp& app, EngineRunRequest& run);
int RunEngine(CVyrApp& app, EngineRunRequest& run);
int RunEngineDll(CVyrApp& app, EngineRunRequest& run, const std::string& domains, bool wide);
// 0, -1 standard-output file, -2 not started, -3 wait failed, kRunEngineFailed.
int RunVocabularySearch(CVyrApp& app, int systemIndex, const std::string& input, const std::string& output);
int RunTextTool(CVyrApp& app, int systemIndex, const std::string& toolText, const std::string* extra,
                const std::string& input, const std::string& output);
int RunTextTool2(CVyrApp& app, int systemIndex, bool convertInput, const std::string& toolText,
                 const std::string& input, const std::string& output);

// The engine's argument vector for a translation (argument 0 is the program's path).
std::vector<std::string> EngineArguments(const CVyrApp& app, const SystemRecord& s, const std::string& input,
                                         uint32_t runFlags, int debugRunner, const std::string& domainList,
                                         const std::string& output);

// 0, or a negative run code of a pass that failed (the run then stops; the path is then cleared).
int PreProcess(CVyrApp& app, std::string& path, int systemIndex, uint32_t prepFlags, uint32_t runFlags,
               bool wide, const ProgressFn& callback);
// 0, kRunNoResult when there is no result to convert, kRunShortWrite when its conversion fails.
int PostProcess(CVyrApp& app, std::string& path, int systemIndex, uint32_t runFlags,
                const ProgressFn& callback);

// Clears the dictionary's write mark left by a writer that is gone; a live writer keeps it.
// Returns true when a mark was found (cleared or not).
bool ResetFileSystemWriteMark(const std::string& location, const std::string& systemName, bool warn);

// Console transcripts: escape sequences up to the next blank become one line feed.
std::string CleanConsoleTranscript(CVyrApp& app, const std::string& transcript, int systemIndex, bool convert,
                                   const std::string& workDir);
std::string CleanEngineTranscript(CVyrApp& app, int systemIndex, const std::string& workDir);
// Keeps the lines after the first " TRANSLATE:" line, each cut at " P=" and " S=".
void FilterParseTrace(std::string& path, const std::string& workDir);

// "story.txt" of "/a/b/story.txt".
std::string FileNamePart(const std::string& path);

} // namespace vyr
