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
#include "manager/core/notify.h"
#include "manager/api/convert.h"
#include "manager/api/guess.h"
#include "manager/api/jobs.h"
#include "manager/text/carry.h"
#include "manager/text/charset.h"
#include "manager/text/streamconv.h"
#include "manager/text/unconvertible.h"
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

// The read function of a fopencookie stream over `file` that hands each block of it, as it comes,
// to the reader's Take, which appends what is to be read to `out` (`ended` is set at the file's end).
template <class Reader> ssize_t ReadTaken(void* cookie, char* buf, size_t size)
{
    auto& r = *static_cast<Reader*>(cookie);
    while (r.out.size() - r.used < size && !r.ended) {
        if (r.used > 0) {
            r.out.erase(0, r.used);
            r.used = 0;
        }
        char block[65536];
        const size_t got = std::fread(block, 1, sizeof block, r.file);
        if (std::ferror(r.file))
            return -1;
        r.ended = got == 0;
        r.Take(block, got);
    }
    const size_t n = std::min(size, r.out.size() - r.used);
    std::memcpy(buf, r.out.data() + r.used, n);
    r.used += n;
    return ssize_t(n);
}

// A stream of the input with what the engine's page lacks lifted out (CarriedText::LiftPiece),
// read through fopencookie: the file is taken a block at a time, never whole.
struct LiftingReader {
    FILE* file;
    kvtext::CarriedText* carried;
    std::string out;
    size_t used;
    bool ended;

    void Take(const char* data, size_t n) { carried->LiftPiece(data, n, ended, out); }
};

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
    plat::UniqueFile raw(std::fopen(req.inputPath, "rb"));
    if (!raw)
        return -3;
    FILE* in = raw.get();
    // Characters the engine's page lacks would reach it as bytes of other letters: they go round it,
    // lifted out line by line as the converter reads the file.
    LiftingReader lifter{raw.get(), carried, {}, 0, false};
    plat::UniqueFile lifted;
    if (carried && !Equal(row->engineCharset, "unicode") && !Equal(row->engineCharset, "ucs-2-le") &&
        carried->BeginLift(enc.empty() ? row->engineCharset : enc.c_str(), row->engineCharset, workDir)) {
        lifted.reset(::fopencookie(&lifter, "rb", {ReadTaken<LiftingReader>, nullptr, nullptr, nullptr}));
        if (!lifted)
            return -3;
        in = lifted.get();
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
    int rc = WriteThrough(in, conv, callback);
    if (rc == 0 && (std::ferror(out.get()) || std::fflush(out.get()) != 0))
        rc = kRunShortWrite; // a temporary file cut short would go to the engine as if whole
    return rc;
}

namespace
{

// The engine ends its lines with CR LF and its text with 0x1A (the DOS end of file) where the
// input had no final line end. The reader gets the input's own line ends back, without the 0x1A.
// Only a single-byte engine charset is rewritten; a wide one goes through as it is.

// Whether the input, read as `charset`, holds a carriage return. Its characters decide, not its
// bytes: in UTF-16 a 0x0D byte is also half of U+200D or U+060D. A file without a 0x0D byte holds
// none in any charset and is not decoded.
bool InputHoldsCarriageReturn(const char* path, const std::string& charset)
{
    plat::UniqueFile in(std::fopen(path, "rb"));
    if (!in)
        return true; // the engine's line ends stay
    char block[65536];
    bool byte = false;
    for (size_t n; !byte && (n = std::fread(block, 1, sizeof block, in.get())) > 0;)
        byte = std::memchr(block, '\r', n) != nullptr;
    if (!byte)
        return false;
    std::rewind(in.get());
    BlockConverter decode;
    if (!decode.Open("UCS-4LE", charset))
        return true; // as the bytes say
    bool found = false;
    std::string scalars;
    ReadInBlocks(in.get(), {}, [&](char* data, size_t size, bool atEnd) -> long {
        scalars.clear();
        const size_t used = decode.Convert(data, size, scalars, atEnd);
        for (size_t i = 0; i + 4 <= scalars.size() && !found; i += 4)
            found = std::memcmp(scalars.data() + i, "\r\0\0\0", 4) == 0;
        return found ? -1 : long(used);
    });
    return found;
}

// The engine's result read with the input's line ends: CR LF becomes LF for an input without CR,
// and the 0x1A at its end is dropped; a block at a time, through fopencookie.
struct LineEndReader {
    FILE* file;
    bool lf;
    std::string out, held; // held: the end of what came that may be `\r?\x1a*` at the end of the file
    size_t used;
    bool ended;

    void Take(const char* data, size_t n)
    {
        held.append(data, n);
        size_t pass = held.size();
        if (ended) {
            while (pass > 0 && held[pass - 1] == '\x1a')
                --pass;
            held.resize(pass);
        } else {
            while (pass > 0 && held[pass - 1] == '\x1a')
                --pass;
            if (pass > 0 && held[pass - 1] == '\r')
                --pass; // the byte after it decides
        }
        for (size_t i = 0; i < pass; ++i)
            if (!(lf && held[i] == '\r' && i + 1 < held.size() && held[i + 1] == '\n'))
                out += held[i];
        held.erase(0, pass);
    }
};

} // namespace

int ConvertOutputFile(CVyrApp&, VyrTranslateFileRequest& req, const EncodingRow& row,
                      const std::string& resultPath, uint32_t flags, const ProgressFn& callback,
                      bool translation, kvtext::CarriedText* carried)
{
    std::string engineOut = row.targetCharset ? row.targetCharset : row.engineCharset;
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
    plat::UniqueFile raw(std::fopen(resultPath.c_str(), "rb"));
    if (!raw)
        return -11;
    FILE* in = raw.get();
    std::string inEnc = RecordText(req.inputEncoding);
    if (inEnc.empty())
        inEnc = row.engineCharset;
    LineEndReader lineEnds{raw.get(), false, {}, {}, 0, false};
    plat::UniqueFile filtered;
    if (!Equal(engineOut, "unicode")) {
        lineEnds.lf = !InputHoldsCarriageReturn(req.inputPath, inEnc);
        filtered.reset(::fopencookie(&lineEnds, "rb", {ReadTaken<LineEndReader>, nullptr, nullptr, nullptr}));
        if (!filtered)
            return -11;
        in = filtered.get();
    }
    // Half an output would pass for the translation: the previous output stays until the new one
    // is whole.
    plat::ReplacementFile out;
    if (!out.open(req.outputPath))
        return -12;
    conv.file = in;
    int rc;
    if (carried && !carried->Empty()) {
        // The carried characters go back into the translation line by line as it is written.
        carried->BeginPutBack(outEnc.c_str());
        std::string text;
        auto put = [&](const char* b, size_t n, bool atEnd) {
            text.clear();
            carried->PutBackPiece(b, n, atEnd, text);
            return std::fwrite(text.data(), 1, text.size(), out.stream()) == text.size();
        };
        rc = ReadThrough(
            conv, [&](const char* b, size_t n) { return put(b, n, false); }, callback);
        if (rc == 0 && !put(nullptr, 0, true))
            rc = kRunShortWrite;
    } else {
        rc = ReadThrough(
            conv, [&](const char* b, size_t n) { return std::fwrite(b, 1, n, out.stream()) == n; }, callback);
    }
    filtered.reset();
    raw.reset();
    if (rc == 0 && !out.commit())
        rc = kRunShortWrite;
    ::unlink(resultPath.c_str());
    // The translation went on past the input's units that are no character; the user learns how many.
    if (rc == 0 && carried && carried->Invalid() > 0) {
        kvtext::Unconvertible replaced;
        replaced.Open(outEnc.c_str(), "UTF-8");
        const size_t k = carried->Invalid();
        Notify(NoticeKind::warning, std::to_string(k) + " byte sequence" + (k == 1 ? "" : "s") + " of " +
                                        req.inputPath + " that " + (k == 1 ? "is" : "are") + " no " + inEnc +
                                        " text became " + replaced.ReplacementName());
    }
    return rc;
}

} // namespace vyr
