// The file-translation road: the request record in its two layouts, the conversions of the input
// into the engine's charset and of the result back.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "manager/api/vyrapi.h"
#include "manager/core/encoding.h"
#include "manager/core/workfolder.h"
#include "manager/run/run.h"

namespace kvtext
{
class CarriedText;
}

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

// A text field of the record, which need not end with a NUL.
template <size_t N> std::string RecordText(const char (&f)[N])
{
    return std::string(f, strnlen(f, N));
}

// The caller's callback behind flag bit 18; an exception from it drops it and counts as "go on".
bool InvokeProgressCallback(VyrTranslateFileRequest& req);
ProgressFn ProgressOf(VyrTranslateFileRequest& req);

// 0, -2 (encoding not resolved or not convertible), -3 (input not opened), -4 (temporary file),
// -20 (cancelled), kRunShortWrite. `tempPath` receives the converted input, made in `workDir`.
// With `carried`, the characters the engine's charset cannot hold are lifted out into it, for
// ConvertOutputFile to put back into the translation.
int ConvertInputFile(CVyrApp& app, VyrTranslateFileRequest& req, const EncodingRow*& row,
                     std::string& tempPath, uint32_t flags, const ProgressFn& callback,
                     const std::string& workDir, kvtext::CarriedText* carried = nullptr);
// 0, -10 (converter), -11 (result not opened), -12 (output not created), -20 (cancelled),
// kRunShortWrite (the output not written whole; a previous output stays as it was).
// `translation` false: the result is source text (a vocabulary list), never romanised unasked.
int ConvertOutputFile(CVyrApp& app, VyrTranslateFileRequest& req, const EncodingRow& row,
                      const std::string& resultPath, uint32_t flags, const ProgressFn& callback,
                      bool translation = true, kvtext::CarriedText* carried = nullptr);

} // namespace vyr
