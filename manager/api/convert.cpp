/*
 * Converts text between charsets through iconv one block at a time. Open sets up the descriptor
 * and the handler for unconvertible input; Convert runs once per block and reports how many bytes
 * it used; Finish flushes a stateful encoding at the end. ReadInBlocks drives the reading, moving
 * the bytes a block left unused to the front of the next, and ConvertStream joins the two, writing
 * each block's output to a file.
 */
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
    // -1 is iconv's failure value and the initial one, so a converter never opened closes nothing.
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
    unconvertible_.Open(to.c_str(), from.c_str());
    return true;
}

size_t BlockConverter::Convert(const char* data, size_t size, std::string& out, bool final)
{
    size_t start = 0;
    // Only the first call with data looks for a mark; first_ stays set while a partial UTF-8 mark
    // waits for more bytes.
    if (first_ && size > 0 && dropMark_) {
        // A byte-order mark of the source is no text.
        if (strcasecmp(from_.c_str(), "UTF-8") == 0 && size >= 3 && data[0] == '\xEF' && data[1] == '\xBB' &&
            data[2] == '\xBF')
            start = 3;
        else if (strcasecmp(from_.c_str(), "UTF-16LE") == 0 && size >= 2 && data[0] == '\xFF' &&
                 data[1] == '\xFE')
            start = 2;
        else if (strcasecmp(from_.c_str(), "UTF-16BE") == 0 && size >= 2 && data[0] == '\xFE' &&
                 data[1] == '\xFF')
            start = 2;
        else if (size < 3 && !final && strcasecmp(from_.c_str(), "UTF-8") == 0 && data[0] == '\xEF')
            return 0; // wait for the whole mark
        first_ = false;
    }
    char* in = const_cast<char*>(data) + start;
    size_t left = size - start;
    // Room for four output bytes per input byte plus 16; if that still falls short, E2BIG loops
    // again.
    if (buf_.size() < 4 * left + 16)
        buf_.resize(4 * left + 16);
    std::vector<char>& buf = buf_;
    while (left > 0) {
        char* op = buf.data();
        size_t ol = buf.size();
        // iconv advances in, left, op and ol; what it wrote is appended even when it stops with an
        // error.
        size_t rc = iconv(cd_, &in, &left, &op, &ol);
        out.append(buf.data(), static_cast<size_t>(op - buf.data()));
        if (rc != static_cast<size_t>(-1))
            break;
        // Output room ran out: the loop restarts with an empty buffer, its contents already in
        // out.
        if (errno == E2BIG)
            continue;
        // A character the target lacks, bytes that are no character of the source, or (EINVAL) a
        // character cut by the end, which the next block may complete.
        size_t n = unconvertible_.Take(in, left, errno, final);
        // Take gives the bytes to skip; 0 ends the loop and leaves the rest unconsumed for the
        // next call.
        if (n == 0)
            break;
        out += unconvertible_.Replacement();
        in += n;
        left -= n;
    }
    // Bytes consumed, a dropped mark included: 10 bytes with 2 left over return 8.
    return size - left;
}

void BlockConverter::Finish(std::string& out)
{
    char buf[64];
    char* op = buf;
    size_t ol = sizeof buf;
    // Null input makes iconv write what returns a stateful encoding to its initial state.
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
        // Rounded down to an even count, so carried plus read stays within kBlock; e.g. with 3
        // carried, want is 8188.
        size_t want = (kBlock - carried) & ~size_t{1};
        size_t got = std::fread(buf.data() + carried, 1, want, in);
        size_t have = carried + got;
        // Nothing carried and nothing read: the end of the file.
        if (have == 0)
            return 0;
        if (progress && block % 128 == 0 && !progress())
            return -20;
        // got == 0 means fread found no more, so take is told it is at the end.
        long used = take(buf.data(), have, got == 0);
        if (used < 0)
            return int(used);
        carried = have - size_t(used);
        // The unused bytes move to the front, where the next read appends to them.
        std::memmove(buf.data(), buf.data() + used, carried);
    }
}

int ConvertStream(FILE* in, FILE* out, BlockConverter& conv, const std::function<bool()>& progress)
{
    std::string converted;
    int rc = ReadInBlocks(in, progress, [&](char* data, size_t size, bool atEnd) -> long {
        converted.clear();
        // At the end a character cut short is replaced: nothing more completes it.
        size_t used = conv.Convert(data, size, converted, atEnd);
        if (!converted.empty() && std::fwrite(converted.data(), 1, converted.size(), out) != converted.size())
            return -5;
        return long(used);
    });
    if (rc != 0)
        return rc;
    converted.clear();
    // After the last block, what Finish yields is written too.
    conv.Finish(converted);
    if (!converted.empty() && std::fwrite(converted.data(), 1, converted.size(), out) != converted.size())
        return -5;
    return 0;
}

} // namespace vyr
