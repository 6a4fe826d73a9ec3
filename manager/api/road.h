// The file-translation road: the request record in its two layouts, the conversions of the input
// into the engine's charset and of the result back, and the private folder of one call.
#pragma once
#include <cstdint>
#include <string>

#include "manager/api/encoding.h"
#include "manager/api/vyrapi.h"
#include "manager/run/run.h"
#include "platform/files.h"

namespace vyr
{

class CVyrApp;

// A request as the exports work on it, whatever layout the caller used.
struct RequestView {
    VyrTranslateFileRequest req{};
    void* caller = nullptr; // the caller's record
    bool older = false;     // the caller used the older layout
    bool usable = false;    // false: no record, or one laid out for 32-bit pointers

    explicit RequestView(void* record);
    uint32_t Pair() const { return uint32_t{req.sourceLanguage} << 16 | req.targetLanguage; }
    // Copies what the exports report back into the caller's record.
    void WriteBack(bool encodings, bool sourceLanguage);
};

// The caller's callback behind flag bit 18; an exception from it drops it and counts as "go on".
bool InvokeProgressCallback(VyrTranslateFileRequest& req);
ProgressFn ProgressOf(VyrTranslateFileRequest& req);

// A folder of our own below the temporary folder for one call, removed with everything in it.
class WorkFolder
{
  public:
    explicit WorkFolder(const std::string& tempFolder);
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    bool ok() const { return held_.ok(); }
    const std::string& path() const { return held_.path(); }

  private:
    static const std::string& SweptOnce(const std::string& tempFolder);
    plat::HeldFolder held_;
};

// 0, -2 (encoding not resolved or not convertible), -3 (input not opened), -4 (temporary file),
// -20 (cancelled), kRunShortWrite. `tempPath` receives the converted input, made in `workDir`.
int ConvertInputFile(CVyrApp& app, VyrTranslateFileRequest& req, const EncodingRow*& row, std::string& tempPath,
                     uint32_t flags, const ProgressFn& callback, const std::string& workDir);
// 0, -10 (converter), -11 (result not opened), -12 (output not created), -20 (cancelled),
// kRunShortWrite (the output not written whole; a previous output stays as it was).
int ConvertOutputFile(CVyrApp& app, VyrTranslateFileRequest& req, const EncodingRow& row, const std::string& resultPath,
                      uint32_t flags, const ProgressFn& callback);

} // namespace vyr
