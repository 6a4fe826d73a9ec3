#include "manager/text/unconvertible.h"

#include <cerrno>

#include "manager/text/charset.h"
#include "platform/utf8.h"

namespace kvtext
{

namespace
{

// Code points as 32-bit little-endian units: glibc's built-in name, which loads no module.
constexpr const char* kScalars = "UCS-4LE";

// The bytes of the UTF-8 sequence at `p` that one replacement stands for: the longest start of a
// sequence that cannot go on (at least one byte); 0 for a start that the bytes after `n` may
// complete.
size_t BadUtf8Length(const char* p, size_t n)
{
    const plat::utf8::Char c = plat::utf8::next(reinterpret_cast<const unsigned char*>(p), n);
    return c.kind == plat::utf8::Char::bad ? c.length
                                           : 0; // a whole sequence is no bad one: its decoder said so
}

bool IsUtf8Name(const std::string& iconvName)
{
    return EqualsNoCase(iconvName, "UTF-8") || EqualsNoCase(iconvName, "UTF8");
}

} // namespace

Unconvertible::~Unconvertible()
{
    Close();
}

void Unconvertible::Close()
{
    if (decode_ != (iconv_t)-1)
        iconv_close(decode_);
    decode_ = (iconv_t)-1;
}

bool Unconvertible::Open(const char* to, const char* from)
{
    Close();
    lacking = invalid = 0;
    const std::string source = IconvCharsetName(from ? from : "");
    utf8Source_ = IsUtf8Name(source);
    sourceUnit_ = StartsWithNoCase(source, "UTF-16") || StartsWithNoCase(source, "UCS-2")   ? 2
                  : StartsWithNoCase(source, "UTF-32") || StartsWithNoCase(source, "UCS-4") ? 4
                                                                                            : 1;
    // U+FFFD where the target holds it, else '?'.
    replacement_ = "?";
    if (iconv_t mark = OpenIconv(to, kScalars); mark != (iconv_t)-1) {
        for (char32_t c : {U'\uFFFD', U'?'}) {
            char bytes[16];
            char* ip = reinterpret_cast<char*>(&c);
            size_t il = sizeof c, ol = sizeof bytes;
            char* op = bytes;
            iconv(mark, nullptr, nullptr, nullptr, nullptr);
            if (iconv(mark, &ip, &il, &op, &ol) != size_t(-1) && il == 0) {
                // A charset that writes a mark first (UTF-16 with its byte order) gives it here only.
                char* end = op;
                char* fp = end;
                size_t fl = sizeof bytes - size_t(end - bytes);
                iconv(mark, nullptr, nullptr, &fp, &fl);
                replacement_.assign(bytes, size_t(fp - bytes));
                break;
            }
        }
        iconv_close(mark);
    }
    decode_ = OpenIconv(kScalars, from);
    return decode_ != (iconv_t)-1;
}

const char* Unconvertible::ReplacementName() const
{
    return replacement_ == "?" ? "'?'" : "U+FFFD";
}

size_t Unconvertible::Take(const char* in, size_t n, int err, bool final)
{
    if (n == 0)
        return 0;
    auto bad = [&](size_t k) {
        ++invalid;
        return k < n ? k : n;
    };
    if (err == EINVAL) // the input ends inside a character
        return final ? bad(n) : 0;
    if (decode_ == (iconv_t)-1) {
        ++lacking;
        return sourceUnit_ < n ? sourceUnit_ : n;
    }
    // One character read: room for one code point only, so iconv stops after it.
    char32_t u = 0;
    char* ip = const_cast<char*>(in);
    size_t il = n;
    char* op = reinterpret_cast<char*>(&u);
    size_t ol = sizeof u;
    iconv(decode_, nullptr, nullptr, nullptr, nullptr);
    size_t rc = iconv(decode_, &ip, &il, &op, &ol);
    const int decodeErr = rc == size_t(-1) ? errno : 0;
    if (ol == 0 && ip > in) { // a whole character: the target lacks it
        ++lacking;
        return size_t(ip - in);
    }
    if (decodeErr == EINVAL || (utf8Source_ && BadUtf8Length(in, n) == 0))
        return final ? bad(n) : 0;
    if (utf8Source_)
        return bad(BadUtf8Length(in, n));
    return bad(sourceUnit_);
}

} // namespace kvtext
