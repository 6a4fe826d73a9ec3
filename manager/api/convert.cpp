#include "manager/api/convert.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <vector>

#include "manager/text/charset.h"

namespace vyr
{

BlockConverter::~BlockConverter()
{
    if (cd_ != reinterpret_cast<iconv_t>(-1))
        iconv_close(cd_);
}

bool BlockConverter::Open(const std::string& to, const std::string& from, bool dropMark)
{
    dropMark_ = dropMark;
    cd_ = kvtext::OpenIconv(to.c_str(), from.c_str());
    if (cd_ == reinterpret_cast<iconv_t>(-1))
        return false;
    from_ = kvtext::IconvCharsetName(from);
    // '?' in the target charset stands for bytes that are no character.
    iconv_t q = kvtext::OpenIconv(to.c_str(), "utf-8");
    if (q != reinterpret_cast<iconv_t>(-1)) {
        char in[] = "?", outBuf[8];
        char* ip = in;
        char* op = outBuf;
        size_t il = 1, ol = sizeof outBuf;
        if (iconv(q, &ip, &il, &op, &ol) != static_cast<size_t>(-1))
            replacement_.assign(outBuf, static_cast<size_t>(op - outBuf));
        iconv_close(q);
    }
    return true;
}

size_t BlockConverter::Convert(const char* data, size_t size, std::string& out)
{
    size_t start = 0;
    if (first_ && size > 0 && dropMark_) {
        // A byte-order mark of the source is no text.
        if (strcasecmp(from_.c_str(), "UTF-8") == 0 && size >= 3 && data[0] == '\xEF' && data[1] == '\xBB' &&
            data[2] == '\xBF')
            start = 3;
        else if (strcasecmp(from_.c_str(), "UTF-16LE") == 0 && size >= 2 && data[0] == '\xFF' &&
                 data[1] == '\xFE')
            start = 2;
        else if (size < 3 && strcasecmp(from_.c_str(), "UTF-8") == 0 && data[0] == '\xEF')
            return 0; // wait for the whole mark
        first_ = false;
    }
    char* in = const_cast<char*>(data) + start;
    size_t left = size - start;
    if (buf_.size() < 4 * left + 16)
        buf_.resize(4 * left + 16);
    std::vector<char>& buf = buf_;
    while (left > 0) {
        char* op = buf.data();
        size_t ol = buf.size();
        size_t rc = iconv(cd_, &in, &left, &op, &ol);
        out.append(buf.data(), static_cast<size_t>(op - buf.data()));
        if (rc != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        if (errno == EINVAL)
            break; // an incomplete character: carried
        // EILSEQ: a byte that starts no character of the source, or one the target cannot hold.
        out += replacement_;
        ++in;
        --left;
    }
    return size - left;
}

void BlockConverter::Finish(std::string& out)
{
    char buf[64];
    char* op = buf;
    size_t ol = sizeof buf;
    iconv(cd_, nullptr, nullptr, &op, &ol);
    out.append(buf, static_cast<size_t>(op - buf));
}

int ReadInBlocks(FILE* in, const std::function<bool()>& progress,
                 const std::function<long(char* data, size_t size, bool atEnd)>& take)
{
    constexpr size_t kBlock = 8191;
    std::vector<char> buf(16384);
    size_t carried = 0;
    for (unsigned block = 0;; ++block) {
        size_t want = (kBlock - carried) & ~size_t{1};
        size_t got = std::fread(buf.data() + carried, 1, want, in);
        size_t have = carried + got;
        if (have == 0)
            return 0;
        if (progress && block % 128 == 0 && !progress())
            return -20;
        long used = take(buf.data(), have, got == 0);
        if (used < 0)
            return int(used);
        carried = have - size_t(used);
        std::memmove(buf.data(), buf.data() + used, carried);
    }
}

int ConvertStream(FILE* in, FILE* out, BlockConverter& conv, const std::function<bool()>& progress)
{
    std::string converted;
    int rc = ReadInBlocks(in, progress, [&](char* data, size_t size, bool atEnd) -> long {
        converted.clear();
        size_t used = conv.Convert(data, size, converted);
        if (atEnd) {
            // The text ends inside a character.
            conv.Invalid(converted);
            used = size;
        }
        if (!converted.empty() && std::fwrite(converted.data(), 1, converted.size(), out) != converted.size())
            return -5;
        return long(used);
    });
    if (rc != 0)
        return rc;
    converted.clear();
    conv.Finish(converted);
    if (!converted.empty() && std::fwrite(converted.data(), 1, converted.size(), out) != converted.size())
        return -5;
    return 0;
}

} // namespace vyr
