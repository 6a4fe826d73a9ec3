/*
 * Reads and writes text files through iconv, converting from a source charset to a target charset.
 * When reading, bytes go from the file descriptor into raw_, which holds bytes read but not yet
 * converted, including those detection sampled. Refill converts them in blocks into the converted_
 * ring, and Read and ReadLine hand that text out. When writing, Write converts into converted_ and
 * WriteOutConverted drains it to the file in pieces, while writeCarry_ holds a sequence cut at the
 * end of one call. When both names are the same charset no converter is opened and bytes pass
 * through unchanged. rawCount_ and convertedCount_ track the file bytes taken and the bytes
 * produced; these steer block sizes and whether a leading byte-order mark can still appear.
 */
#include "manager/text/textfile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/util/ctstring.h"
#include "base/util/strfuncs.h"
#include "manager/text/charset.h"
#include "platform/codepage.h"
#include "platform/utf8.h"

namespace kvtext
{

namespace
{

constexpr uint32_t kIoPiece = 16384;    // largest single read or write of the file
// Read blocks take their input at work_ and put their output kReadInput bytes later, so work_ must
// hold kReadInput plus kReadOutput bytes.
constexpr uint32_t kReadInput = 4096;   // input bytes per conversion while reading
constexpr uint32_t kReadOutput = 12288; // output room per conversion while reading

// Copies a charset name into a 32-byte field, cutting longer names; null gives an empty name.
void CopyName(char* dst, const char* src)
{
    std::snprintf(dst, 32, "%s", src ? src : "");
}

// Kinds are 1 for UTF-8, 2 and 3 for UCS-2 little and big endian, 4 and 5 for UCS-4 little and big
// endian, and 0 for anything else. UnitBytes and ReadLine take the unit size and byte order from
// this number.
int KindOfCharset(const char* name)
{
    static const struct {
        const char* list;
        int kind;
    } kLists[] = {{"utf8,utf-8", 1},
                  {"ucs-2-le,unicode", 2},
                  {"ucs-2-be,unicodebig", 3},
                  {"ucs-4-le", 4},
                  {"ucs-4-be", 5}};
    if (!name || !*name)
        return 0;
    for (const auto& l : kLists)
        if (FindNameInListNoCase(l.list, name, ',', nullptr))
            return l.kind;
    return 0;
}

// Strict UTF-8: every byte above 0x7F belongs to a well-formed, shortest-form sequence, and there
// is at least one such sequence. A sequence cut by the end of the sample counts as well-formed.
bool LooksLikeUtf8(const unsigned char* b, size_t n)
{
    size_t multi = 0;
    for (size_t i = 0; i < n;) {
        if (b[i] < 0x80) {
            ++i;
            continue;
        }
        const plat::utf8::Char c = plat::utf8::next(b + i, n - i);
        // A sequence cut at the sample's end passes only if some byte came before it; a lone cut
        // lead byte at offset 0 fails.
        if (c.kind == plat::utf8::Char::cut)
            return multi > 0 || i > 0;
        if (c.kind == plat::utf8::Char::bad)
            return false;
        ++multi;
        i += c.length;
    }
    return multi > 0;
}

// These are characters that often follow a word. The window scan in DetectTextEncoding looks for
// one of them to tell the UCS byte order.
bool IsDetectSeparator(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(' || c == '[' || c == ',' || c == '.' ||
           c == ';' || c == '\'' || c == '"' || c == 0;
}

// The held bytes of a ring as at most two contiguous spans.
void RingSpans(CTRingBuffer& ring, const unsigned char*& a, uint32_t& na, const unsigned char*& b,
               uint32_t& nb)
{
    uint32_t count = ring.GetCount();
    a = b = nullptr;
    na = nb = 0;
    if (count == 0)
        return;
    // At(0) is the byte at the read position, so subtracting the read position gives the storage's
    // start. Example: with size 8, read position 6 and 5 bytes held, the first span is bytes 6..7
    // and the second is bytes 0..2.
    const unsigned char* base = ring.At(0) - ring.GetReadPos();
    uint32_t first = ring.GetSize() - ring.GetReadPos();
    a = base + ring.GetReadPos();
    na = count < first ? count : first;
    b = base;
    nb = count - na;
}

} // namespace

CTTextFile::CTTextFile(const char* path, uint32_t access, const char* fromCharset, const char* toCharset)
    : converted_(kConvertedSize), raw_(kRawSize)
{
    work_ = static_cast<unsigned char*>(std::calloc(kWorkSize, 1));
    CopyName(fromCharset_, fromCharset);
    CopyName(toCharset_, toCharset);
    // Without a path only the converter is prepared, for a later Open or AttachHandle.
    if (path && *path)
        Open(path, access, fromCharset, toCharset);
    else
        SetCharsets(fromCharset, toCharset);
}

CTTextFile::~CTTextFile()
{
    Close();
    if (converter_ != (iconv_t)-1)
        iconv_close(converter_);
    std::free(work_);
}

int CTTextFile::Open(const char* path, uint32_t access, const char* fromCharset, const char* toCharset)
{
    Close();
    if ((access & kTextRead) && (access & kTextWrite))
        return status_ = kTextBadAccess;
    status_ = kTextOk;
    bool writing = access & kTextWrite;
    // Writing truncates an existing file, and a new file gets mode 0644.
    int fd = writing ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                     : ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return status_ = kTextOpenFailed;
    fd_ = fd;
    ownsHandle_ = true;
    return OpenCommon(access, fromCharset, toCharset, true);
}

// An attached descriptor is never closed by this object, and it gets neither detection nor a
// byte-order mark.
int CTTextFile::AttachHandle(int fd, uint32_t access, const char* fromCharset, const char* toCharset)
{
    Close();
    if ((access & kTextRead) && (access & kTextWrite))
        return status_ = kTextBadAccess;
    status_ = kTextOk;
    if (fd < 0)
        return status_ = kTextOpenFailed;
    fd_ = fd;
    ownsHandle_ = false;
    return OpenCommon(access, fromCharset, toCharset, false);
}

int CTTextFile::OpenCommon(uint32_t access, const char* fromCharset, const char* toCharset,
                           bool detectAndMark)
{
    access_ = access;
    // Only files opened by path get a byte-order mark when writing or detection when reading.
    // Detection's own result is dropped; only status_ comes back, and SetCharsets sets it when a
    // converter cannot open.
    if (access & kTextWrite) {
        SetCharsets(fromCharset, toCharset);
        if (detectAndMark)
            WriteBom();
    } else if (detectAndMark) {
        DetectTextEncoding(fromCharset, toCharset);
    } else {
        SetCharsets(fromCharset, toCharset);
    }
    return status_;
}

bool CTTextFile::SetCharsets(const char* fromCharset, const char* toCharset)
{
    // Any earlier converter is dropped first, so a failed call leaves none.
    if (converter_ != (iconv_t)-1) {
        iconv_close(converter_);
        converter_ = (iconv_t)-1;
    }
    if (fromCharset && *fromCharset && toCharset && *toCharset) {
        // "unicode" means UCS-2 in the platform's byte order.
        const char* from = EqualsNoCase(fromCharset, "unicode") ? GetNativeUcs2Name() : fromCharset;
        const char* to = EqualsNoCase(toCharset, "unicode") ? GetNativeUcs2Name() : toCharset;
        // Equal names need no converter: converter_ stays -1 and the data passes through
        // unchanged.
        if (!EqualsNoCase(from, to)) {
            converter_ = OpenIconv(to, from);
            if (converter_ == (iconv_t)-1) {
                status_ = kTextConverterFailed;
                return false;
            }
        }
        // The names change only when both are given and any needed converter opened; otherwise the
        // earlier names stay.
        CopyName(fromCharset_, from);
        CopyName(toCharset_, to);
    }
    toIsUcs_ = StartsWithNoCase(toCharset_, "ucs-");
    fromIsUcs_ = StartsWithNoCase(fromCharset_, "ucs-");
    fromUtf8Like_ = AreCharsetsCompatible(fromCharset_, "utf-8");
    // kind_ describes the target, because Read and ReadLine hand out converted text. Once set, it
    // is kept until Close.
    if (kind_ == 0)
        kind_ = KindOfCharset(toCharset_);
    // The file size is measured only for reading, and not when kTextNoMeasure is set.
    if (fd_ >= 0 && !(access_ & kTextWrite)) {
        struct stat st;
        if (!(access_ & kTextNoMeasure) && ::fstat(fd_, &st) == 0)
            fileSize_ = uint32_t(st.st_size);
        else
            fileSize_ = 0;
    }
    return true;
}

int CTTextFile::DetectTextEncoding(const char* fromCharset, const char* toCharset)
{
    if (fd_ < 0)
        return kDetectNoFile;
    unsigned char sample[kDetectBytes];
    // With fewer than 4 bytes, those bytes wait in raw_ and no charset is chosen.
    long got = FileRead(sample, 4);
    if (got < 4) {
        if (got > 0)
            raw_.PushBack(sample, uint32_t(got));
        return kDetectShort;
    }
    size_t n = 4;
    const char* charset = nullptr;
    int kind = 0;
    // A byte-order mark settles the charset. The bytes after the mark go to raw_, and kind is the
    // row's index in SignatureTable plus one.
    if (const SignatureRow* sig = FindSignature(sample, 4)) {
        raw_.PushBack(sample + sig->length, uint32_t(4 - sig->length));
        charset = sig->charset;
        kind = int(sig - SignatureTable) + 1;
    } else {
        // Everything detection looks at is read at once and kept in `raw`, so nothing is lost.
        long more = FileRead(sample + 4, kDetectBytes - 4);
        if (more > 0)
            n += size_t(more);
        raw_.PushBack(sample, uint32_t(n));
        // One lead byte and one continuation byte are common in windows-1256 Urdu and Farsi text
        // (alef C7 before keheh 98 or gaf 90), so UTF-8 also needs the whole sample to be UTF-8.
        bool utf8 = LooksLikeUtf8(sample, n);
        const unsigned char* b = sample;
        // With at least 8 bytes, the text is UTF-8 when the whole sample passes LooksLikeUtf8 and
        // FindUtf8Sequence over the first 8 bytes returns 0. Otherwise zero bytes in the first two
        // 4-byte groups point to a UCS form: 41 00 00 00 42 00 00 00 is UCS-4-LE, and 41 00 42 00
        // 43 00 44 00 is UCS-2-LE.
        if (n >= 8 && utf8 && FindUtf8Sequence(b, 8, nullptr) == 0) {
            charset = "UTF-8";
        } else if (n >= 8) {
            // ASCII in UCS-4 also has the zeros of UCS-2; three zeros in a row settle it first.
            if ((!b[1] && !b[2] && !b[3]) || (!b[5] && !b[6] && !b[7]))
                charset = "UCS-4-LE";
            else if ((!b[0] && !b[1] && !b[2]) || (!b[4] && !b[5] && !b[6]))
                charset = "UCS-4-BE";
            else if ((!b[1] && !b[3]) || (!b[5] && !b[7]))
                charset = "UCS-2-LE";
            else if ((!b[0] && !b[2]) || (!b[4] && !b[6]))
                charset = "UCS-2-BE";
            else if ((!b[2] && !b[3]) || (!b[6] && !b[7]))
                charset = "UCS-4-LE";
            else if ((!b[0] && !b[1]) || (!b[4] && !b[5]))
                charset = "UCS-4-BE";
        }
        // With no zero pattern at the start, an 8-byte window slides from offset 2, looking for a
        // separator as its third byte; the zeros around it give the byte order. In UCS-2-LE "ab c"
        // (61 00 62 00 20 00 63 00), the window at offset 2 has the space third, 00 after it and
        // 63 next, so the result is UCS-2-LE.
        if (!charset && n >= 8) {
            bool high = b[0] > 0x7F || b[1] > 0x7F;
            size_t w = 2; // window start
            while (w + 8 <= n) {
                const unsigned char* win = b + w;
                if (IsDetectSeparator(win[2])) {
                    if (win[3] == 0)
                        charset = win[4] ? "UCS-2-LE" : "UCS-4-LE";
                    else if (win[1] != 0)
                        break;
                    else
                        charset = win[0] ? "UCS-2-BE" : "UCS-4-BE";
                    break;
                }
                // UTF-8 is taken at a window only when the byte just before the window is below
                // 0x80 and the whole sample is strict UTF-8.
                if (!high && utf8 && FindUtf8Sequence(win, 8, nullptr) == 0) {
                    charset = "UTF-8";
                    break;
                }
                high = win[0] > 0x7F;
                ++w;
            }
        }
        if (charset)
            kind = KindOfCharset(charset) ? KindOfCharset(charset) : (EqualsNoCase(charset, "UTF-8") ? 1 : 0);
    }
    // Undetected text falls back to the caller's charset with kind 0. When the caller gave none,
    // nothing is set.
    if (!charset) {
        if (!fromCharset || !*fromCharset)
            return kDetectNoCharset;
        charset = fromCharset;
        kind = 0;
    }
    // What detection read counts as taken from the file, so no later read mistakes bytes in the
    // middle of the file for a mark at its start.
    rawCount_ = n;
    if (!SetCharsets(charset, toCharset))
        return kDetectSetFailed;
    // The fallback charset is compared by pointer, so it keeps kind 0.
    if (kind == 0 && charset != fromCharset)
        kind = KindOfCharset(charset);
    return kind;
}

// Reads until count bytes have come, the file ends, or an error occurs. Interrupted reads are
// retried. An error after some bytes still returns those bytes, and -1 comes back only when none
// came.
long CTTextFile::FileRead(void* buffer, uint32_t count)
{
    uint32_t total = 0;
    while (total < count) {
        ssize_t r = ::read(fd_, static_cast<char*>(buffer) + total, count - total);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return total ? long(total) : -1;
        if (r == 0)
            break;
        total += uint32_t(r);
    }
    return long(total);
}

// Writes everything, resuming after partial writes; a write that moves no bytes counts as failure.
bool CTTextFile::FileWrite(const void* data, uint32_t count)
{
    const char* p = static_cast<const char*>(data);
    while (count) {
        ssize_t w = ::write(fd_, p, count);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        count -= uint32_t(w);
    }
    return true;
}

uint32_t CTTextFile::UnitBytes() const
{
    // Bytes per unit of the target text: 2 for the UCS-2 kinds, 4 for UCS-4 and 1 otherwise.
    return kind_ == 2 || kind_ == 3 ? 2 : kind_ == 4 || kind_ == 5 ? 4 : 1;
}

// Converts as much of in as fits in out, advancing in and inLeft, and returns the bytes written.
// *why gets E2BIG when output room ran out with input left, EINVAL when the input ends inside a
// sequence, and 0 otherwise.
uint32_t CTTextFile::ConvertBlock(const char*& in, size_t& inLeft, char* out, size_t outLeft, int* why)
{
    char* start = out;
    int stop = 0;
    while (inLeft && outLeft) {
        char* inp = const_cast<char*>(in);
        size_t r = iconv(converter_, &inp, &inLeft, &out, &outLeft);
        in = inp;
        // A result other than -1 means iconv took all remaining input.
        if (r != size_t(-1))
            break;
        if (errno == E2BIG || errno == EINVAL) {
            stop = errno; // no room (the rest waits), or a sequence cut at the block's end
            break;
        }
        // A byte iconv cannot convert goes through unchanged, widened to the output's unit; bytes
        // that are no UTF-8 become one U+FFFD (or '?' in a code page) for each bad sequence.
        uint32_t unit = OutputUnit();
        if (outLeft < unit) {
            stop = E2BIG;
            break;
        }
        // For a UTF-8 source, a whole bad sequence is skipped at once, with the length utf8::next
        // reports for it.
        size_t taken = 1;
        unsigned value = static_cast<unsigned char>(*in);
        if (fromUtf8Like_) {
            taken = plat::utf8::next(reinterpret_cast<const unsigned char*>(in), inLeft).length;
            value = unit == 1 ? '?' : plat::utf8::kReplacement;
        }
        std::memset(out, 0, unit);
        // In big endian the value's low byte goes at the unit's end, otherwise at its start.
        // U+FFFD becomes FF FD in UCS-2-BE and FD FF in UCS-2-LE.
        const bool big = OutputBigEndian();
        out[big ? unit - 1 : 0] = char(value & 0xFF);
        if (unit > 1)
            out[big ? unit - 2 : 1] = char(value >> 8);
        out += unit;
        outLeft -= unit;
        in += taken;
        inLeft -= taken;
    }
    // Input left over with no room is reported as E2BIG even when iconv stopped without an error.
    if (inLeft && !outLeft && !stop)
        stop = E2BIG;
    if (why)
        *why = stop;
    return uint32_t(out - start);
}

uint32_t CTTextFile::OutputUnit() const
{
    // Gives 4 for targets whose names start with ucs-4, 2 for other ucs- targets and 1 otherwise.
    return toIsUcs_ ? (StartsWithNoCase(toCharset_, "ucs-4") ? 4 : 2) : 1;
}

bool CTTextFile::OutputBigEndian() const
{
    // Only ucs- targets whose names end in "-be" count as big endian.
    size_t n = std::strlen(toCharset_);
    return toIsUcs_ && n >= 3 && EqualsNoCase(toCharset_ + n - 3, "-be");
}

uint32_t CTTextFile::MaxInputForOutput(uint32_t n) const
{
    // Once some bytes have converted, the observed ratio of output to input, rounded up, sizes the
    // input. For example, 3000 bytes produced from 1000 read gives 3, so 12288 bytes of room allow
    // 4096 bytes of input. With no converter the ratio is 1.
    if (convertedCount_ != 0 && rawCount_ != 0) {
        double ratio = converter_ == (iconv_t)-1 ? 1.0 : double(convertedCount_) / double(rawCount_);
        uint64_t c = uint64_t(ratio);
        if (double(c) < ratio)
            ++c;
        return c ? uint32_t(n / c) : n;
    }
    // Before any conversion a worst case per charset is used: 2 for UCS-2, 4 for UCS-4, 6 for
    // UTF-8 and 1 for others. The UCS names take the byte order that bit 0 of systemFlags selects,
    // and are compared by their code pages.
    auto factor = [](const char* name) -> unsigned {
        std::string ucs2 = std::string("ucs-2-") + ((LoadSystemInfo().systemFlags & 1) ? "be" : "le");
        std::string ucs4 = std::string("UCS-4-") + ((LoadSystemInfo().systemFlags & 1) ? "BE" : "LE");
        if (WindowsCodePageFromCharset(name) == WindowsCodePageFromCharset(ucs2.c_str()))
            return 2;
        if (WindowsCodePageFromCharset(name) == WindowsCodePageFromCharset(ucs4.c_str()))
            return 4;
        if (EqualsNoCase(name, "utf-8") || EqualsNoCase(name, "utf8"))
            return 6;
        return 1;
    };
    unsigned to = factor(toCharset_), from = factor(fromCharset_);
    // The divisor is the target's factor over the source's, rounded up. A single-byte page to
    // UTF-8 gives 6, so room 12288 allows 2048 bytes of input; UCS-2 to UTF-8 gives 3, and UTF-8
    // to UCS-2 gives 1.
    unsigned c = (to + from - 1) / from;
    return c ? n / c : n;
}

long CTTextFile::Refill()
{
    // Works only for reading, and returns the bytes added to converted_.
    if (fd_ < 0 || (access_ & kTextWrite))
        return 0;
    uint32_t before = converted_.GetCount();
    unsigned char* in = work_;
    unsigned char* out = work_ + kReadInput;
    // With no converter, raw_'s leftovers come first and the file then fills the ring directly.
    if (converter_ == (iconv_t)-1) {
        if (raw_.GetCount()) {
            uint32_t take =
                raw_.GetCount() < converted_.GetFreeSpace() ? raw_.GetCount() : converted_.GetFreeSpace();
            uint32_t got = raw_.Read(in, take);
            converted_.Write(in, got);
        }
        // At the very start of the file, two leading bytes FF FE or FE FF are a UTF-16 mark and
        // are dropped; any other two bytes are kept.
        if (rawCount_ == 0 && raw_.GetCount() == 0 && converted_.GetCount() == 0) {
            long got = FileRead(in, 2);
            if (got > 0) {
                rawCount_ += uint64_t(got);
                bool mark =
                    got == 2 && ((in[0] == 0xFF && in[1] == 0xFE) || (in[0] == 0xFE && in[1] == 0xFF));
                if (!mark)
                    converted_.Write(in, uint32_t(got));
            }
        }
        while (converted_.GetFreeSpace() > 0) {
            uint32_t room = converted_.GetFreeSpace() < kWorkSize ? converted_.GetFreeSpace() : kWorkSize;
            long got = FileRead(work_, room);
            if (got < 0) {
                status_ = kTextIoError;
                break;
            }
            if (got == 0) {
                // The end of file is reported only once nothing is held.
                if (converted_.GetCount() == 0)
                    status_ = kTextEof;
                break;
            }
            rawCount_ += uint64_t(got);
            converted_.Write(work_, uint32_t(got));
        }
        return long(converted_.GetCount() - before);
    }

    // Room is capped at kReadOutput, so the output fits its part of work_.
    uint32_t room = converted_.GetFreeSpace() < kReadOutput ? converted_.GetFreeSpace() : kReadOutput;
    uint32_t input = MaxInputForOutput(room);
    if (input > kReadInput)
        input = kReadInput;
    if (input < 8 && room >= 8)
        input = 8; // always make progress: a few bytes never overflow the output room
    // The input is rounded down to an even byte count, so an input of 1 becomes 0 and nothing is
    // read.
    input &= ~1u;
    if (input == 0)
        return 0;
    // Bytes left over from detection or an earlier block are converted before new bytes from the
    // file.
    uint32_t fromRaw = raw_.Read(in, input);
    uint32_t total = fromRaw;
    bool fileEnded = false;
    if (total < input) {
        bool first = rawCount_ == 0;
        long got = FileRead(in + total, input - total);
        if (got < 0) {
            status_ = kTextIoError;
            got = 0;
        }
        if (got == 0)
            fileEnded = true;
        rawCount_ += uint64_t(got);
        // A mark is stripped only from the file's first bytes, when nothing came from raw_. After
        // a seek to offset 0, rawCount_ is 0 again, so a mark there is stripped again.
        if (first && fromRaw == 0 && got > 0) {
            if (const SignatureRow* sig = FindSignature(in, uint32_t(got))) {
                std::memmove(in, in + sig->length, uint32_t(got) - uint32_t(sig->length));
                got -= sig->length;
            }
        }
        total += uint32_t(got);
    }
    const char* ip = reinterpret_cast<const char*>(in);
    size_t left = total;
    uint32_t produced = ConvertBlock(ip, left, reinterpret_cast<char*>(out), room);
    if (left && fileEnded && produced == 0) {
        // Bytes that can never complete a sequence at the end of the file go through unchanged.
        while (left && produced + 4 <= room) {
            uint32_t unit = OutputUnit();
            std::memset(out + produced, 0, unit);
            out[produced + (OutputBigEndian() ? unit - 1 : 0)] = static_cast<unsigned char>(*ip++);
            produced += unit;
            --left;
        }
    }
    // Unconverted input waits in raw_ and no longer counts as taken, so rawCount_ stays equal to
    // the file bytes actually consumed.
    if (left) {
        raw_.PushBack(ip, uint32_t(left));
        rawCount_ = rawCount_ >= left ? rawCount_ - left : 0;
    }
    convertedCount_ += produced;
    if (produced)
        converted_.Write(out, produced);
    // The text ends once the file is done, nothing was produced and nothing is held in either
    // ring.
    if (fileEnded && produced == 0 && raw_.GetCount() == 0 && converted_.GetCount() == 0 &&
        status_ == kTextOk)
        status_ = kTextEof;
    return long(converted_.GetCount() - before);
}

long CTTextFile::Read(void* buffer, uint32_t count)
{
    if (fd_ < 0)
        return 0;
    // A null buffer asks for one Refill and returns what it added; ReadLine uses this to fetch
    // more.
    if (!buffer)
        return status_ == kTextOk ? Refill() : 0;
    uint32_t total = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (status_ == kTextOk && total < count) {
        total += converted_.Read(out + total, count - total);
        if (total == count)
            break;
        long added = Refill();
        // A Refill that adds nothing while every ring is empty ends the text. Bytes still held in
        // raw_ keep the loop going, so they can pass through at the file's end.
        if (added <= 0 && converted_.GetCount() == 0 && status_ == kTextOk && raw_.GetCount() == 0) {
            status_ = kTextEof;
            break;
        }
        if (added < 0)
            break;
    }
    return long(total);
}

long CTTextFile::ReadLine(void* buffer, uint32_t size)
{
    if (fd_ < 0 || !buffer)
        return 0;
    const uint32_t unit = UnitBytes();
    // Lines are found in the target's units, in the byte order its kind gives.
    const bool bigEndian = kind_ == 3 || kind_ == 5;
    auto* out = static_cast<unsigned char*>(buffer);
    uint32_t moved = 0; // bytes of an over-long line already handed over
    // The index of the first whole unit holding `value`, or -1.
    auto findUnit = [&](unsigned value) -> long {
        const unsigned char *a, *b;
        uint32_t na, nb;
        RingSpans(converted_, a, na, b, nb);
        uint32_t count = (na + nb) / unit * unit;
        for (uint32_t i = 0; i < count; i += unit) {
            // at() reads across the ring's wrap, so a unit split between the two spans is still
            // seen.
            auto at = [&](uint32_t k) { return k < na ? a[k] : b[k - na]; };
            if (unit == 1) {
                if (at(i) == value)
                    return long(i);
                continue;
            }
            unsigned v = 0;
            for (uint32_t k = 0; k < unit; ++k)
                v |= unsigned(at(i + k)) << (8 * (bigEndian ? unit - 1 - k : k));
            if (v == value)
                return long(i);
        }
        return -1;
    };
    auto unitAt = [&](uint32_t i) -> unsigned {
        unsigned v = 0;
        for (uint32_t k = 0; k < unit; ++k)
            v |= unsigned(*converted_.At(i + k)) << (8 * (bigEndian ? unit - 1 - k : k));
        return v;
    };
    for (;;) {
        // A '\n' anywhere wins over an earlier '\r': with "a\rb\n" held, the line is all of it. A
        // lone '\r' ends a line only when no '\n' is held.
        long i = findUnit('\n');
        if (i < 0)
            i = findUnit('\r');
        if (i >= 0) {
            uint32_t end = uint32_t(i) + unit; // bytes of the line with its end
            if (unitAt(uint32_t(i)) == '\r') {
                // When '\r' is the last held unit, more text is fetched to see whether '\n'
                // follows, so CR LF is never split between two lines.
                if (end + unit > converted_.GetCount()) {
                    if (status_ == kTextOk && Read(nullptr, 0) > 0)
                        continue;
                } else if (unitAt(end) == '\n') {
                    end += unit;
                }
            }
            // The line and a terminating zero unit must fit. Otherwise the result is -1 and the
            // line stays held, but any bytes of an over-long line already moved are gone from the
            // ring.
            if (moved + end + unit > size)
                return -1;
            converted_.Read(out + moved, end);
            std::memset(out + moved + end, 0, unit);
            // The result counts the line's bytes plus one, whatever the unit size: "ab\n" in
            // single bytes returns 4.
            return long(moved + end + 1);
        }
        long added = status_ == kTextOk ? Read(nullptr, 0) : 0;
        if (added > 0)
            continue;
        // With no line end found and the ring nearly full, the held text goes out as part of one
        // long line and reading goes on.
        if (status_ == kTextOk && converted_.GetFreeSpace() < 64) {
            // A line longer than the ring: hand over what is held, in whole units.
            uint32_t n = converted_.GetCount() / unit * unit;
            if (moved + n > size)
                return -1;
            moved += converted_.Read(out + moved, n);
            continue;
        }
        // At the end of the text the rest goes out without a terminator, cut to size.
        uint32_t n = converted_.GetCount();
        if (moved + n > size)
            n = size - moved;
        moved += converted_.Read(out + moved, n);
        if (converted_.GetCount() == 0 && status_ == kTextOk)
            status_ = kTextEof;
        return long(moved);
    }
}

// With UINT32_MAX every held byte is written in pieces the size of work_. Any other limit writes
// one piece of at most limit bytes.
bool CTTextFile::WriteOutConverted(uint32_t limit)
{
    while (converted_.GetCount()) {
        uint32_t n = converted_.Read(work_, limit < kWorkSize ? limit : kWorkSize);
        if (!FileWrite(work_, n)) {
            status_ = kTextIoError;
            return false;
        }
        if (limit != UINT32_MAX)
            break;
    }
    return true;
}

long CTTextFile::Write(const void* data, uint32_t count)
{
    if (!(access_ & kTextWrite) || fd_ < 0) {
        status_ = kTextBadAccess;
        return 0;
    }
    const char* p = static_cast<const char*>(data);
    long result = 0;
    // With no converter, bytes are copied into the ring and a piece is written whenever the ring
    // is nearly full. A failed write returns how many bytes were taken.
    if (converter_ == (iconv_t)-1) {
        uint32_t left = count;
        while (left) {
            uint32_t room = converted_.GetFreeSpace();
            uint32_t n = left < room ? left : room;
            if (n)
                converted_.Write(p, n);
            p += n;
            left -= n;
            if (converted_.GetFreeSpace() <= 1 && !WriteOutConverted(kIoPiece))
                return long(count - left);
        }
        rawCount_ += count;
        return long(count);
    }
    // Input (with bytes a previous call left incomplete) is staged so the carry comes first.
    std::string staged;
    size_t left = count;
    while (left) {
        uint32_t room = converted_.GetFreeSpace() < kWorkSize ? converted_.GetFreeSpace() : kWorkSize;
        if (room < 64) {
            if (!WriteOutConverted(kIoPiece))
                break;
            continue;
        }
        // When the input is larger than the room, three quarters of the room, rounded down to
        // even, is taken: room 16384 gives 12288.
        size_t chunk = left >= room ? ((room - room / 4) & ~1u) : left;
        staged.assign(reinterpret_cast<const char*>(writeCarry_), writeCarryLength_);
        staged.append(p, chunk);
        const char* ip = staged.data();
        size_t inLeft = staged.size();
        int why = 0;
        uint32_t produced = ConvertBlock(ip, inLeft, reinterpret_cast<char*>(work_), room, &why);
        // Consumed bytes come from the carry first, and only bytes past it advance p. Bytes iconv
        // left unconverted stay in the caller's data and are staged again in the next round.
        size_t used = staged.size() - inLeft;
        size_t dataUsed = 0;
        if (used < writeCarryLength_) {
            std::memmove(writeCarry_, writeCarry_ + used, writeCarryLength_ - used);
            writeCarryLength_ -= uint32_t(used);
        } else {
            dataUsed = used - writeCarryLength_;
            writeCarryLength_ = 0;
        }
        if (why == EINVAL && chunk == left && inLeft <= sizeof(writeCarry_)) {
            // The input ends inside a sequence: its first bytes wait for the next call.
            std::memcpy(writeCarry_, ip, inLeft);
            writeCarryLength_ = uint32_t(inLeft);
            dataUsed = chunk;
        }
        p += dataUsed;
        left -= dataUsed;
        convertedCount_ += produced;
        if (produced)
            converted_.Write(work_, produced);
        // The result counts the bytes produced, not the input taken.
        result += produced;
        // A piece is written when the ring is nearly full, or when nothing moved, which gives the
        // next round room to try again.
        if ((converted_.GetFreeSpace() <= 1 || (produced == 0 && dataUsed == 0)) &&
            !WriteOutConverted(kIoPiece))
            break;
        if (produced == 0 && dataUsed == 0 && converted_.GetCount() == 0)
            break; // nothing converts and nothing is held: stop rather than spin
    }
    rawCount_ += uint64_t(result);
    return result;
}

long CTTextFile::Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char buf[CTString::kFormatUnits + 1];
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0)
        return 0;
    // vsnprintf returns the full length even when the text was cut, so the count is clamped to
    // what buf holds.
    if (n > int(CTString::kFormatUnits))
        n = int(CTString::kFormatUnits);
    return Write(buf, uint32_t(n));
}

long CTTextFile::PrintfW(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    CTString s(true, 65001);
    s.FormatVW(0, format, args);
    va_end(args);
    // The UTF-16 units are written as bytes, two per unit, and go through the converter like any
    // other input.
    return Write(s.GetTextW(), s.GetLength() * 2);
}

void CTTextFile::Flush()
{
    if ((access_ & kTextWrite) && fd_ >= 0)
        WriteOutConverted(UINT32_MAX);
}

void CTTextFile::Close()
{
    if (fd_ >= 0) {
        if ((access_ & kTextWrite) && writeCarryLength_) {
            // Bytes that never completed a sequence go out unchanged rather than being dropped.
            const char* ip = reinterpret_cast<const char*>(writeCarry_);
            for (uint32_t i = 0; i < writeCarryLength_; ++i) {
                // Each carried byte becomes one unit: 2 bytes for a ucs- target and 1 otherwise,
                // with the byte's value first.
                unsigned char unit[4] = {static_cast<unsigned char>(ip[i]), 0, 0, 0};
                converted_.Write(unit, toIsUcs_ ? 2 : 1);
            }
            writeCarryLength_ = 0;
        }
        Flush();
        if (ownsHandle_)
            ::close(fd_);
        fd_ = -1;
    }
    // The converter is closed here too, so the object can be opened again. status_, the counters
    // and kind_ all return to 0.
    if (converter_ != (iconv_t)-1) {
        iconv_close(converter_);
        converter_ = (iconv_t)-1;
    }
    converted_.Clear();
    raw_.Clear();
    status_ = 0;
    access_ = 0;
    rawCount_ = convertedCount_ = 0;
    kind_ = 0;
    fileSize_ = 0;
    ownsHandle_ = false;
}

long CTTextFile::Seek(long distance, int origin)
{
    // Held raw and converted text belong to the old position, so both rings are emptied before
    // moving.
    raw_.Clear();
    converted_.Clear();
    return SeekRaw(distance, origin);
}

long CTTextFile::SeekRaw(long distance, int origin)
{
    if (fd_ < 0)
        return -1;
    // Seeking from the start clears the end-of-file state so reading can resume; other origins
    // leave it as it is.
    if (origin == SEEK_SET && status_ == kTextEof)
        status_ = kTextOk;
    off_t pos = ::lseek(fd_, distance, origin);
    if (pos < 0)
        return -1;
    // rawCount_ becomes the new offset, which decides whether Refill treats the next bytes as the
    // file's start.
    rawCount_ = uint64_t(pos);
    return long(pos);
}

int CTTextFile::WriteBom()
{
    if (!(access_ & kTextWrite) || fd_ < 0)
        return -1;
    // Writes the mark of the first signature row whose charset equals the target name. A target
    // without a row gets no mark, and the write's result is not checked.
    for (const SignatureRow* row = SignatureTable; row->charset; ++row)
        if (EqualsNoCase(row->charset, toCharset_)) {
            FileWrite(row->bytes, uint32_t(row->length));
            break;
        }
    return 0;
}

bool CTTextFile::ReadRaw(void* buffer, uint32_t count, uint32_t* countOut)
{
    // Raw access skips the converter and both rings. The end of file sets kTextEof, and an error
    // just returns false with a count of 0.
    long got = fd_ >= 0 ? FileRead(buffer, count) : -1;
    if (countOut)
        *countOut = got > 0 ? uint32_t(got) : 0;
    if (got == 0)
        status_ = kTextEof;
    return got > 0;
}

bool CTTextFile::WriteRaw(const void* buffer, uint32_t count, uint32_t* countOut)
{
    bool ok = fd_ >= 0 && FileWrite(buffer, count);
    if (countOut)
        *countOut = ok ? count : 0;
    return ok;
}

} // namespace kvtext
