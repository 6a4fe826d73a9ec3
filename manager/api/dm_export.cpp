#include "manager/api/dm_export.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "manager/api/road.h"
#include "manager/api/vyrapi.h"
#include "manager/dm/dmu_api.h"

namespace vyr::dm
{

int RunDm(CVyrApp& app, void* record)
{
    RequestView view(record);
    VyrTranslateFileRequest& req = view.req;
    bool record32 = false;
    if (!view.usable && record) {
        // A 32-bit caller's record: the fields read here lie where they lie in ours.
        uint16_t size;
        std::memcpy(&size, record, sizeof size);
        if (size != VYR_REQUEST_SIZE_32BIT)
            return kDmNoRequestFile;
        std::memcpy(&req, record, offsetof(VyrTranslateFileRequest, flags));
        view.usable = true;
        record32 = true;
    }
    if (!view.usable)
        return kDmNoRequestFile;
    DmRecord fields;
    fields.targetLanguage = req.targetLanguage;
    fields.sourceLanguage = req.sourceLanguage;
    fields.inputPath = RecordText(req.inputPath);
    fields.outputPath = RecordText(req.outputPath);
    fields.inputEncoding = RecordText(req.inputEncoding);
    fields.outputEncoding = RecordText(req.outputEncoding);
    int rc = RunDmRequest(app, fields);
    if (fields.outputEncodingSet) {
        std::memset(req.outputEncoding, 0, sizeof req.outputEncoding);
        fields.outputEncoding.copy(req.outputEncoding, sizeof req.outputEncoding - 1);
        if (record32) // its record ends before our pointer fields
            std::memcpy(static_cast<char*>(record) + offsetof(VyrTranslateFileRequest, outputEncoding),
                        req.outputEncoding, sizeof req.outputEncoding);
        else
            view.WriteBack(true, false);
    }
    // Where the tool's write failed, errno says why: the code alone cannot.
    if (rc == kDmCompileFailed || rc == kDmNoRoom || rc == kDmUnfinished)
        errno = fields.cause;
    return rc;
}

} // namespace vyr::dm
