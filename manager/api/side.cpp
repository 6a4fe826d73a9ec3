// The exports that work on one file besides translating it: vocabulary search, guessing,
// encoding conversion and the two text tools.
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "manager/core/app.h"
#include "manager/core/notify.h"
#include "manager/api/convert.h"
#include "manager/api/guess.h"
#include "manager/api/road.h"
#include "manager/text/charset.h"
#include "platform/files.h"

using namespace vyr;

namespace
{

// The tool text: the domain bytes read as text, never past their field.
std::string ToolText(const VyrTranslateFileRequest& req)
{
    const char* p = reinterpret_cast<const char*>(req.domainIndexes);
    return std::string(p, strnlen(p, sizeof req.domainIndexes));
}

// The record behind a pointer to its fifth byte (the tools' calling form).
struct BodyView {
    VyrTranslateFileRequest req{};
    unsigned char* body;
    explicit BodyView(void* b) : body(static_cast<unsigned char*>(b))
    {
        if (body)
            std::memcpy(reinterpret_cast<unsigned char*>(&req) + 4, body, sizeof req - 4);
    }
    void WriteBack(bool output)
    {
        std::memcpy(body + offsetof(VyrTranslateFileRequest, inputEncoding) - 4, req.inputEncoding,
                    sizeof req.inputEncoding);
        if (output)
            std::memcpy(body + offsetof(VyrTranslateFileRequest, outputEncoding) - 4, req.outputEncoding,
                        sizeof req.outputEncoding);
    }
};

int RunTool(void* body, bool second)
{
    if (!body)
        return -1;
    BodyView view(body);
    VyrTranslateFileRequest& req = view.req;
    CVyrApp& app = App();
    uint32_t pair = uint32_t{req.sourceLanguage} << 16 | req.targetLanguage;
    int index = app.LookupSystem(pair, false);
    if (index < 0)
        return -100;
    WorkFolder work(app.tempFolder);
    if (!work.ok())
        return -4;
    const EncodingRow* row = nullptr;
    std::string converted;
    if (int rc = ConvertInputFile(app, req, row, converted, 0, {}, work.path())) {
        view.WriteBack(false);
        return rc;
    }
    std::string text = ToolText(req);
    if (second) {
        int rc = RunTextTool2(app, index, true, text, converted, req.outputPath);
        view.WriteBack(false);
        return rc ? rc - 20 : 0;
    }
    int rc = RunTextTool(app, index, text, nullptr, converted, req.outputPath);
    if (rc) {
        view.WriteBack(false);
        return rc - 20;
    }
    ::unlink(converted.c_str());
    if (std::rename(req.outputPath, converted.c_str()) != 0) {
        view.WriteBack(false);
        return -11;
    }
    rc = ConvertOutputFile(app, req, *row, converted, 0, {});
    view.WriteBack(true);
    return rc;
}

// The conversion of a file; a failure to write the output gives -3 with its errno in `err`.
int ConvertFile(void* record, int& err)
{
    RequestView view(record);
    if (!view.usable)
        return -1;
    VyrTranslateFileRequest& req = view.req;
    std::string from(req.inputEncoding, strnlen(req.inputEncoding, sizeof req.inputEncoding));
    std::string to(req.outputEncoding, strnlen(req.outputEncoding, sizeof req.outputEncoding));
    // A byte-order mark goes on into Unicode as one; a code page has no character for it.
    const std::string target = kvtext::IconvCharsetName(to);
    const bool unicode = kvtext::StartsWithNoCase(target, "UTF") || kvtext::StartsWithNoCase(target, "UCS");
    BlockConverter conv;
    if (!conv.Open(to, from, !unicode))
        return -1;
    plat::UniqueFile in(std::fopen(req.inputPath, "rb"));
    if (!in)
        return -2;
    // UTF-32's mark starts as UTF-16's does: read as UTF-16, every character would come out with a
    // NUL after it.
    const std::string source = kvtext::IconvCharsetName(from);
    if (kvtext::StartsWithNoCase(source, "UTF-16") || kvtext::StartsWithNoCase(source, "UCS-2")) {
        unsigned char mark[4] = {};
        const size_t got = std::fread(mark, 1, sizeof mark, in.get());
        std::rewind(in.get());
        const bool le = got == 4 && !std::memcmp(mark, "\xFF\xFE\0\0", 4);
        const bool be = got == 4 && !std::memcmp(mark, "\0\0\xFE\xFF", 4);
        if (le || be) {
            Notify(NoticeKind::error, std::string(req.inputPath) +
                                          " starts with the byte-order mark of UTF-32 (" +
                                          (le ? "ff fe 00 00" : "00 00 fe ff") + "): it is " +
                                          (le ? "ucs-4-le" : "ucs-4-be") + " text, not " + from);
            return -5;
        }
    }
    plat::UniqueFile out(std::fopen(req.outputPath, "wb"));
    if (!out) {
        err = errno;
        return -3;
    }
    errno = 0;
    int rc = ConvertStream(in.get(), out.get(), conv, {});
    err = rc != 0 ? errno : 0;
    errno = 0;
    if (std::fclose(out.release()) != 0 && err == 0)
        err = errno ? errno : EIO;
    if (rc != 0 || err != 0)
        return -3;
    // The text went on past what it could not carry; the caller learns how much that was.
    const kvtext::Unconvertible& r = conv.Replaced();
    if (r.lacking)
        Notify(NoticeKind::warning, std::to_string(r.lacking) + " character" + (r.lacking == 1 ? "" : "s") +
                                        " of " + req.inputPath + " that " + to + " cannot hold became " +
                                        r.ReplacementName());
    if (r.invalid)
        Notify(NoticeKind::warning, std::to_string(r.invalid) + " byte sequence" +
                                        (r.invalid == 1 ? "" : "s") + " of " + req.inputPath + " that " +
                                        (r.invalid == 1 ? "is" : "are") + " no " + from + " text became " +
                                        r.ReplacementName());
    return 0;
}

} // namespace

extern "C" {

VYRAPI int VyrAPI_VocabSearch(void* record)
{
    RequestView view(record);
    if (!view.usable)
        return -1;
    VyrTranslateFileRequest& req = view.req;
    CVyrApp& app = App();
    int index = app.LookupSystem(view.Pair(), false);
    if (index < 0)
        return -100;
    WorkFolder work(app.tempFolder);
    if (!work.ok())
        return -4;
    const EncodingRow* row = nullptr;
    std::string converted;
    if (int rc = ConvertInputFile(app, req, row, converted, req.flags, {}, work.path())) {
        view.WriteBack(true, false);
        return rc;
    }
    int rc = RunVocabularySearch(app, index, converted, converted + ".o");
    ::unlink(converted.c_str());
    if (rc) {
        view.WriteBack(true, false);
        return rc - 20;
    }
    rc = ConvertOutputFile(app, req, *row, converted + ".o", req.flags, {}, false);
    view.WriteBack(true, false);
    return rc;
}

VYRAPI int VyrAPI_GuessLanguage(void* record)
{
    RequestView view(record);
    if (!view.usable)
        return -1;
    std::string charset;
    uint16_t language = GuessFileEncoding(view.req.inputPath, 0, charset);
    // UTF-8 but for a few bytes: a conversion replaces them, and the user learns it now.
    if (kvtext::EqualsNoCase(charset, "utf-8"))
        if (size_t bad = CountBadUtf8(view.req.inputPath))
            Notify(NoticeKind::warning, std::to_string(bad) + " byte sequence" + (bad == 1 ? "" : "s") +
                                            " of " + view.req.inputPath + (bad == 1 ? " is" : " are") +
                                            " no utf-8 text: each is read as one U+FFFD");
    std::memset(view.req.inputEncoding, 0, sizeof view.req.inputEncoding);
    std::memcpy(view.req.inputEncoding, charset.data(),
                std::min(charset.size(), sizeof view.req.inputEncoding - 1));
    view.req.sourceLanguage = language;
    view.WriteBack(true, true);
    return language ? 0 : -2;
}

VYRAPI int VyrAPI_ConvertTextEncoding(void* record)
{
    // -3 leaves errno at the cause (a full disk), once everything is closed.
    int err = 0;
    int rc = ConvertFile(record, err);
    if (rc == -3)
        errno = err;
    return rc;
}

VYRAPI int VyrAPI_RunTextTool(void* body)
{
    return RunTool(body, false);
}

VYRAPI int VyrAPI_RunTextTool2(void* body)
{
    return RunTool(body, true);
}

} // extern "C"
