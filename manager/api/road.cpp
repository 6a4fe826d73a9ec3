#include "manager/api/road.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <fstream>
#include <iterator>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "manager/core/app.h"
#include "manager/api/convert.h"
#include "manager/api/guess.h"
#include "manager/api/jobs.h"
#include "manager/text/carry.h"
#include "manager/text/charset.h"
#include "manager/text/streamconv.h"
#include "platform/files.h"

namespace vyr
{

namespace
{

template <size_t N> void CopyText(char (&dst)[N], const char* src, size_t srcCap)
{
    size_t n = strnlen(src, std::min(srcCap, N - 1));
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, N - n);
}

template <size_t N> void SetText(char (&dst)[N], const std::string& s)
{
    CopyText(dst, s.c_str(), s.size() + 1);
}

bool Equal(const std::string& a, const char* b)
{
    return b && strcasecmp(a.c_str(), b) == 0;
}

// The input side: even blocks of at most 8191 bytes (the carried bytes included) go to the
// converter, which writes to its file; what it leaves unconsumed (a character cut by the block's
// end) comes first in the next block; at the end of the input it is replaced, not passed as bytes
// the engine's page would read as another letter.
int WriteThrough(FILE* in, kvtext::CTStreamConverter& conv, const ProgressFn& callback)
{
    int rc = ReadInBlocks(in, callback, [&](char* data, size_t size, bool atEnd) -> long {
        data[size] = 0;
        if (atEnd)
            conv.flags |= kvtext::CTStreamConverter::ConvLastBlock;
        long done = 0;
        conv.Convert(data, long(size), &done);
        if (done <= 0 && !atEnd)
            return std::ferror(in) ? -3 : 0; // too little to convert yet (a mark's start): more follows
        if (done <= 0) {
            std::fwrite(data, 1, size, conv.file);
            done = long(size);
        }
        return std::ferror(in) ? -3 : done;
    });
    if (rc != 0)
        return rc;
    long done = 0;
    conv.Convert(nullptr, 0, &done);
    return 0;
}

// The output side: the converter reads its file and fills the buffer until it gives nothing; `put`
// takes each block (false: it could not be written).
int ReadThrough(kvtext::CTStreamConverter& conv, const std::function<bool(const char*, size_t)>& put,
                const ProgressFn& callback)
{
    std::vector<char> buf(8192);
    int rc = 0;
    for (unsigned block = 0;; ++block) {
        long done = 0;
        conv.Convert(buf.data(), long(buf.size()), &done);
        if (done <= 0)
            break;
        if (!put(buf.data(), size_t(done))) {
            rc = kRunShortWrite;
            break;
        }
        if (callback && block % 128 == 0 && !callback()) {
            rc = -20;
            break;
        }
    }
    if (rc == 0 && std::ferror(conv.file))
        rc = -11;
    long done = 0;
    conv.Convert(nullptr, 0, &done);
    return rc;
}

} // namespace

RequestView::RequestView(void* record) : caller(record)
{
    if (!record)
        return;
    uint16_t size;
    std::memcpy(&size, record, sizeof size);
    if (size == VYR_REQUEST_SIZE) {
        std::memcpy(&req, record, sizeof req);
        usable = true;
        return;
    }
    if (size == VYR_REQUEST_SIZE_32BIT)
        return; // its callback fields are 32-bit pointers
    VyrTranslateFileRequestV1 v1;
    std::memcpy(&v1, record, sizeof v1);
    older = true;
    req.size = 0;
    req.targetLanguage = v1.targetLanguage;
    req.sourceLanguage = v1.sourceLanguage;
    CopyText(req.inputPath, v1.inputPath, sizeof v1.inputPath);
    CopyText(req.outputPath, v1.outputPath, sizeof v1.outputPath);
    CopyText(req.inputEncoding, v1.inputEncoding, sizeof v1.inputEncoding);
    CopyText(req.outputEncoding, v1.outputEncoding, sizeof v1.outputEncoding);
    std::memcpy(req.domainIndexes, v1.domainIndexes, sizeof req.domainIndexes);
    req.flags = v1.flags;
    req.progress = v1.progress;
    req.userData = v1.userData;
    usable = true;
}

void RequestView::WriteBack(bool encodings, bool sourceLanguage)
{
    if (!usable)
        return;
    if (!older) {
        auto* r = static_cast<VyrTranslateFileRequest*>(caller);
        if (encodings) {
            std::memcpy(r->inputEncoding, req.inputEncoding, sizeof r->inputEncoding);
            std::memcpy(r->outputEncoding, req.outputEncoding, sizeof r->outputEncoding);
        }
        if (sourceLanguage)
            r->sourceLanguage = req.sourceLanguage;
        r->progress = req.progress;
        return;
    }
    auto* r = static_cast<VyrTranslateFileRequestV1*>(caller);
    if (encodings) {
        std::memcpy(r->inputEncoding, req.inputEncoding, sizeof r->inputEncoding);
        std::memcpy(r->outputEncoding, req.outputEncoding, sizeof r->outputEncoding);
    }
    if (sourceLanguage)
        r->sourceLanguage = static_cast<uint8_t>(req.sourceLanguage);
    r->progress = req.progress;
}

bool InvokeProgressCallback(VyrTranslateFileRequest& req)
{
    if (!req.progress)
        return true;
    try {
        return req.progress(req.userData) != 0;
    } catch (...) {
        req.progress = nullptr;
        return true;
    }
}

ProgressFn ProgressOf(VyrTranslateFileRequest& req)
{
    if (!(req.flags & VYR_FLAG_PROGRESS) || !req.progress)
        return {};
    return [&req] { return InvokeProgressCallback(req); };
}

int ConvertInputFile(CVyrApp& app, VyrTranslateFileRequest& req, const EncodingRow*& row,
                     std::string& tempPath, uint32_t flags, const ProgressFn& callback,
                     const std::string& workDir, kvtext::CarriedText* carried)
{
    uint32_t pair = uint32_t{req.sourceLanguage} << 16 | req.targetLanguage;
    std::string enc = RecordText(req.inputEncoding);

    bool engineLibrary = false;
    for (const SystemRecord& s : app.systems)
        engineLibrary |= s.pairId == pair && s.IsEngineLibrary();
    row = &DefaultEncodingRow();
    const EncodingRow* first = engineLibrary ? nullptr : FindEncodingRow(pair);
    if (first) {
        row = first;
        for (const EncodingRow* r = first; r->pairId == pair; ++r) {
            bool alias = false;
            for (const char* const* a = r->aliases; a && *a; ++a)
                alias |= enc == *a;
            if (Equal(enc, r->engineCharset) || alias) {
                row = r;
                break;
            }
        }
        if (enc.empty())
            enc = std::string("~") + row->engineCharset;
    }

    if (enc.empty() || Equal(enc, "_detect") || enc[0] == '~') {
        std::string hint = !enc.empty() && enc[0] == '~' ? enc.substr(1) : "";
        std::string detected;
        GuessFileEncoding(req.inputPath, req.sourceLanguage & 0xff, detected);
        if (!detected.empty() && !Equal(detected, "unknown")) {
            if ((req.sourceLanguage & 0xff) == 4 && !Equal(detected, "unicode"))
                enc = hint.empty() ? detected : hint;
            else
                enc = !hint.empty() && kvtext::AreCharsetsCompatible(hint.c_str(), detected.c_str())
                          ? hint
                          : detected;
        } else if (!hint.empty()) {
            enc = hint;
        } else if (Equal(enc, "_detect")) {
            return -2;
        }
        SetText(req.inputEncoding, enc);
    }

    kvtext::CTStreamConverter conv;
    conv.pairId = pair;
    conv.flags = kvtext::CTStreamConverter::ConvWrite | kvtext::CTStreamConverter::ConvSentences;
    if ((flags & VYR_FLAG_NORMALIZE) && !(flags & VYR_FLAG_TM))
        conv.flags |= kvtext::CTStreamConverter::ConvNormalize;
    if (!conv.Open(row->engineCharset, enc.empty() ? row->engineCharset : enc.c_str()))
        return -2;
    plat::UniqueFile in(std::fopen(req.inputPath, "rb"));
    if (!in)
        return -3;
    // Characters the engine's page lacks would reach it as bytes of other letters: they go round it.
    std::string text;
    if (carried && !Equal(row->engineCharset, "unicode") && !Equal(row->engineCharset, "ucs-2-le")) {
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, in.get())) > 0;)
            text.append(buf, n);
        if (std::ferror(in.get()))
            return -3;
        carried->Lift(text, enc.empty() ? row->engineCharset : enc.c_str(), row->engineCharset);
        in.reset(::fmemopen(text.data(), text.size(), "rb"));
        if (!in)
            return -3;
    }
    int fd = plat::create_temp_file(workDir, "vyr", ".tmp", tempPath);
    if (fd < 0)
        return -4;
    plat::UniqueFile out(::fdopen(fd, "wb"));
    if (!out) {
        ::close(fd);
        return -4;
    }
    conv.file = out.get();
    int rc = WriteThrough(in.get(), conv, callback);
    if (rc == 0 && (std::ferror(out.get()) || std::fflush(out.get()) != 0))
        rc = kRunShortWrite; // a temporary file cut short would go to the engine as if whole
    return rc;
}

namespace
{

// The engine ends its lines with CR LF and its text with 0x1A (the DOS end of file) where the
// input had no final line end. The reader gets the input's own line ends back, without the 0x1A.
// Only a single-byte engine charset is rewritten; a wide one goes through as it is.
bool ReadWhole(const std::string& path, std::string& text)
{
    std::ifstream f(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return f.good() || f.eof();
}

void KeepInputLineEnds(const char* inputPath, const std::string& resultPath)
{
    std::string in, out;
    if (!ReadWhole(inputPath, in) || !ReadWhole(resultPath, out))
        return;
    bool lf = in.find('\r') == std::string::npos;
    while (!out.empty() && out.back() == '\x1a')
        out.pop_back();
    if (lf) {
        std::string plain;
        plain.reserve(out.size());
        for (size_t i = 0; i < out.size(); ++i)
            if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n'))
                plain.push_back(out[i]);
        out.swap(plain);
    }
    // A fresh file, not the old one cut to nothing: the file system makes a file truncated after it
    // held data write itself out at its close, and the deletion that follows then waits for the disk.
    ::unlink(resultPath.c_str());
    std::ofstream f(resultPath, std::ios::binary | std::ios::trunc);
    f.write(out.data(), std::streamsize(out.size()));
}

} // namespace

int ConvertOutputFile(CVyrApp&, VyrTranslateFileRequest& req, const EncodingRow& row,
                      const std::string& resultPath, uint32_t flags, const ProgressFn& callback,
                      bool translation, const kvtext::CarriedText* carried)
{
    std::string engineOut = row.targetCharset ? row.targetCharset : row.engineCharset;
    if (!Equal(engineOut, "unicode"))
        KeepInputLineEnds(req.inputPath, resultPath);
    std::string outEnc = RecordText(req.outputEncoding);
    if (!outEnc.empty() && outEnc[0] == '~')
        outEnc = Equal(engineOut, "unicode") ? outEnc.substr(1) : "";
    uint32_t pair = uint32_t{req.sourceLanguage} << 16 | req.targetLanguage;
    std::string readAs = engineOut;
    if ((flags & VYR_FLAG_ROMANIZE) && (pair & 0x00ff00ff) == (1u << 16 | 9) && !Equal(engineOut, "unicode"))
        readAs = "cp1252";
    if (outEnc.empty())
        outEnc = engineOut;
    SetText(req.outputEncoding, outEnc);

    kvtext::CTStreamConverter conv;
    conv.pairId = pair;
    conv.flags = kvtext::CTStreamConverter::ConvRead;
    if (flags & VYR_FLAG_ROMANIZE)
        conv.flags |= kvtext::CTStreamConverter::ConvRomanize;
    else if (translation && (pair & 0x00ff00ff) == (32u << 16 | 9) && !Equal(engineOut, "unicode"))
        // An English reader cannot read Urdu script: what the dictionary lacks (mostly names) is
        // written in Latin letters.
        conv.flags |= kvtext::CTStreamConverter::ConvRomanizeInPlace;
    if (!conv.Open(outEnc.c_str(), readAs.c_str()))
        return -10;
    plat::UniqueFile in(std::fopen(resultPath.c_str(), "rb"));
    if (!in)
        return -11;
    // Half an output would pass for the translation: the previous output stays until the new one
    // is whole.
    plat::ReplacementFile out;
    if (!out.open(req.outputPath))
        return -12;
    conv.file = in.get();
    int rc;
    if (carried && !carried->Empty()) {
        std::string text;
        rc = ReadThrough(
            conv,
            [&](const char* b, size_t n) {
                text.append(b, n);
                return true;
            },
            callback);
        carried->PutBack(text, outEnc.c_str());
        if (rc == 0 && std::fwrite(text.data(), 1, text.size(), out.stream()) != text.size())
            rc = kRunShortWrite;
    } else {
        rc = ReadThrough(
            conv, [&](const char* b, size_t n) { return std::fwrite(b, 1, n, out.stream()) == n; }, callback);
    }
    in.reset();
    if (rc == 0 && !out.commit())
        rc = kRunShortWrite;
    ::unlink(resultPath.c_str());
    return rc;
}

} // namespace vyr
