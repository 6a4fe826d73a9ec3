/*
 * Reads and writes the byte form of a lexicon record. Little-endian int32 helpers feed
 * ParseRecord, which walks a stored value into Field entries, and SerializeRecord, which writes
 * the same layout back from a word and its fields. Both choose a field's layout through
 * IsValueType and IsPosType, so the two must agree on them. StemKey and IsStemKey build and
 * recognise keys that carry the stem mark. Scramble complements every byte outside a small kept
 * set, so applying it twice restores the input.
 */
#include "lexicon/lexrecord.h"

namespace lex
{

namespace
{
// 0x00/0xFF and 0x20/0xDF stay as they are: NULs and blanks survive scrambling.
constexpr unsigned char kScrambleKeep[4] = {0x00, 0xFF, 0x20, 0xDF};

// A linear check over the four kept values; Scramble complements every other byte.
bool KeptByScramble(unsigned char c)
{
    for (unsigned char k : kScrambleKeep)
        if (c == k)
            return true;
    return false;
}
} // namespace

bool IsValueType(int32_t type)
{
    return type == kAttrib || type == kVersion || type == kLanguage || type == kTLanguage ||
           type == kAdvPosAttr;
}

bool IsPosType(int32_t type)
{
    return (type >= 2 && type <= 9) || type == kInflPara || type == kInheritAttr;
}

int32_t ReadInt32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    // Built from unsigned bytes so a high byte does not sign-extend: bytes 01 00 00 80 give
    // 0x80000001, which reads as a negative int32.
    return static_cast<int32_t>(uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 |
                                uint32_t(u[3]) << 24);
}

void AppendInt32(std::string& out, int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}

std::string Int32Bytes(int32_t v)
{
    std::string s;
    AppendInt32(s, v);
    return s;
}

// The fields already in `fields` are refilled in place, so that a lookup reuses their memory.
bool ParseRecord(std::string_view value, std::vector<Field>& fields)
{
    size_t used = 0;
    struct Trim {
        std::vector<Field>& fields;
        size_t& used;
        // Runs on every return, so `fields` ends with exactly the `used` entries parsed this time,
        // and stale entries from an earlier parse are dropped even when parsing stops early.
        ~Trim() { fields.resize(used); }
    } trim{fields, used};
    if (value.size() < 4)
        return false;
    const size_t size = value.size();
    size_t at = 0;
    auto take32 = [&](int32_t& v) {
        if (size - at < 4)
            return false;
        v = ReadInt32(value.data() + at);
        at += 4;
        return true;
    };
    int32_t len = 0, count = 0;
    // Cannot fail, because the size check above guarantees four bytes.
    take32(len);
    // A bad word length still returns true, with zero fields; only a value under 4 bytes returns
    // false.
    if (len < 0 || static_cast<size_t>(len) > size - at)
        return true;
    at += static_cast<size_t>(len);
    if (!take32(count))
        return true;
    for (int32_t i = 0; i < count; ++i) {
        if (used == fields.size())
            fields.emplace_back();
        Field& f = fields[used];
        f.type = 0;
        f.pos = 0;
        int32_t n = 0;
        // A truncated field is not counted, so `used` stays at the last whole field.
        if (!take32(f.type))
            break;
        if (IsValueType(f.type)) {
            if (size - at < 4)
                break;
            f.bytes.assign(value.data() + at, 4);
            at += 4;
        } else {
            if (IsPosType(f.type) && !take32(f.pos))
                break;
            if (!take32(n) || n < 0 || static_cast<size_t>(n) > size - at)
                break;
            f.bytes.assign(value.data() + at, static_cast<size_t>(n));
            at += static_cast<size_t>(n);
        }
        ++used;
    }
    return true;
}

std::string SerializeRecord(std::string_view word, const std::vector<Field>& fields)
{
    std::string out;
    // L counts the NUL: the word "cat" writes 4, then c, a, t and 0.
    AppendInt32(out, static_cast<int32_t>(word.size() + 1));
    out.append(word);
    out.push_back('\0');
    AppendInt32(out, static_cast<int32_t>(fields.size()));
    for (const Field& f : fields) {
        AppendInt32(out, f.type);
        if (IsValueType(f.type)) {
            // A value field always takes exactly four bytes: shorter bytes are padded with NULs
            // and longer ones are cut.
            std::string v = f.bytes;
            v.resize(4, '\0');
            out += v;
            continue;
        }
        if (IsPosType(f.type))
            AppendInt32(out, f.pos);
        AppendInt32(out, static_cast<int32_t>(f.bytes.size()));
        out += f.bytes;
    }
    return out;
}

std::string StemKey(std::string_view word)
{
    std::string key = "S";
    // "run" becomes S, the mark, then r, u, n.
    key.push_back(kStemMark);
    key.append(word);
    return key;
}

bool IsStemKey(std::string_view key)
{
    // Any key containing the mark counts, not only one that starts with "S".
    return key.find(kStemMark) != std::string_view::npos;
}

void Scramble(char* bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (!KeptByScramble(c))
            bytes[i] = static_cast<char>(~c);
    }
}

void Scramble(std::string& bytes)
{
    Scramble(bytes.data(), bytes.size());
}

} // namespace lex
