// Code pages over glibc iconv. Single-byte pages convert through a 256-entry table made once per
// page from iconv; multi-byte pages go through iconv on each call with a per-thread descriptor
// (an iconv_t must not be shared between threads); UTF-8 and UTF-16 are done here.
#include "platform/codepage.h"
#include "platform/codepage_core.h"

#include "platform/sync.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace plat
{

namespace
{

// Each row ties a Windows page number to the iconv name that converts it. `single_byte` sends the
// page through the per-page byte table instead of iconv on each call.
struct PageInfo {
    unsigned cp;
    const char* iconv_name;
    bool single_byte;
};

// Ascending by number; system_code_pages() lists it in this order.
constexpr PageInfo kPages[] = {
    {437, "CP437", true},
    {737, "CP737", true},
    {775, "CP775", true},
    {850, "CP850", true},
    {851, "CP851", true},
    {852, "CP852", true},
    {855, "CP855", true},
    {857, "CP857", true},
    {860, "CP860", true},
    {861, "CP861", true},
    {862, "CP862", true},
    {863, "CP863", true},
    {864, "CP864", true},
    {865, "CP865", true},
    {866, "CP866", true},
    {869, "CP869", true},
    {874, "WINDOWS-874", true},
    {932, "CP932", false},
    {936, "CP936", false},
    {949, "CP949", false},
    {950, "CP950", false},
    {1200, "UTF-16LE", false},
    {1201, "UTF-16BE", false},
    {1250, "WINDOWS-1250", true},
    {1251, "WINDOWS-1251", true},
    {1252, "WINDOWS-1252", true},
    {1253, "WINDOWS-1253", true},
    {1254, "WINDOWS-1254", true},
    {1255, "WINDOWS-1255", true},
    {1256, "WINDOWS-1256", true},
    {1257, "WINDOWS-1257", true},
    {1258, "WINDOWS-1258", true},
    {1361, "JOHAB", false},
    {10000, "MACINTOSH", true},
    // Mac Japanese is Shift_JIS plus a few Mac-only symbols; iconv has no table of its own for it.
    {10001, "SHIFT_JIS", false},
    {10007, "MAC-CYRILLIC", true},
    {10017, "MAC-UK", true},
    {10029, "MAC-CENTRALEUROPE", true},
    {10079, "MAC-IS", true},
    {12000, "UTF-32LE", false},
    {12001, "UTF-32BE", false},
    {20127, "ASCII", true},
    {20866, "KOI8-R", true},
    {20932, "EUC-JP", false},
    {21866, "KOI8-U", true},
    {28591, "ISO-8859-1", true},
    {28592, "ISO-8859-2", true},
    {28593, "ISO-8859-3", true},
    {28594, "ISO-8859-4", true},
    {28595, "ISO-8859-5", true},
    {28596, "ISO-8859-6", true},
    {28597, "ISO-8859-7", true},
    {28598, "ISO-8859-8", true},
    {28599, "ISO-8859-9", true},
    {28603, "ISO-8859-13", true},
    {28605, "ISO-8859-15", true},
    {50220, "ISO-2022-JP", false},
    {50221, "ISO-2022-JP", false},
    {50222, "ISO-2022-JP", false},
    {50225, "ISO-2022-KR", false},
    {51932, "EUC-JP", false},
    {51936, "EUC-CN", false},
    {51949, "EUC-KR", false},
    {54936, "GB18030", false},
    {65000, "UTF-7", false},
    {65001, "UTF-8", false},
};
// Sizes the per-page arrays below (`g_tables`, `g_blocks` and the probe cache in
// `codepage_valid`), so an index from `page_index` addresses all of them alike.
constexpr size_t kPageCount = sizeof(kPages) / sizeof(kPages[0]);

// Binary search over `kPages`, which works only while the table stays ascending by number. For
// example, 1252 gives its row's index; 1000 lands on the 1200 row, whose number differs, so the
// answer is -1.
int page_index(unsigned cp)
{
    auto it = std::lower_bound(std::begin(kPages), std::end(kPages), cp,
                               [](const PageInfo& p, unsigned v) { return p.cp < v; });
    if (it == std::end(kPages) || it->cp != cp)
        return -1;
    return static_cast<int>(it - std::begin(kPages));
}

// Decoded in place of any byte or sequence the page cannot decode.
constexpr char16_t kReplacement = 0xFFFD;
// U+FFFF is a Unicode noncharacter, so it can mark an empty slot without clashing with a real
// decoded value.
constexpr char16_t kNoChar = 0xFFFF; // table slot for a byte the page leaves undefined

// One single-byte page: decode table and the sorted reverse map. Built once, then read-only.
struct ByteTable {
    // Lets `byte_table` build each page at most once, even when several threads ask for it first
    // at the same time.
    std::once_flag once;
    bool ok = false;
    char16_t decode[256] = {};
    // Reverse map in two levels: the high byte of a unit picks a 256-entry block (0 = none).
    uint16_t block_of[256] = {};
    // Blocks are numbered from 1 in `block_of`, so 0 can mean "no block". Slot values are a byte
    // 0-255, or -1 for a unit the page cannot encode.
    const std::array<int16_t, 256>* blocks = nullptr; // g_blocks of the same page

    // Example: for c = 0x20AC, the high byte 0x20 picks block_of[0x20]. If that holds 3, the byte
    // is blocks[2][0xAC]. A high byte with no block answers -1 without a lookup.
    int encode(char16_t c) const
    {
        uint16_t b = block_of[c >> 8];
        return b ? blocks[b - 1][c & 0xFF] : -1;
    }
};
// Constant-initialised: nothing to build at start-up, and pages of tables never used are never touched.
// Trivially destructible, so that exit does not touch them either; the reverse blocks, which need
// freeing, sit together in a small array of their own.
constinit ByteTable g_tables[kPageCount];
// Indexed like `g_tables`. Each vector is filled once inside the matching `call_once` and never
// grown afterwards, so the pointer stored in `ByteTable::blocks` stays valid.
std::vector<std::array<int16_t, 256>> g_blocks[kPageCount];
static_assert(std::is_trivially_destructible_v<ByteTable>);

// Decodes each of the 256 bytes alone through iconv, fills in undefined C1 bytes, and then inverts
// the decode table into the two-level reverse map. If iconv cannot open the page, `ok` stays
// false, and since the `call_once` has already run, the page stays unusable for the whole process.
void build_table(const PageInfo& page, ByteTable& t, std::vector<std::array<int16_t, 256>>& blocks)
{
    iconv_t cd = iconv_open("UTF-16LE", page.iconv_name);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return;
    for (int b = 0; b < 256; ++b) {
        // Resets the converter before every byte, so each byte is decoded from the initial state
        // and a byte the previous one held back cannot leak into it.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in = static_cast<char>(b);
        char* ip = &in;
        size_t il = 1;
        char out[16];
        char* op = out;
        size_t ol = sizeof out;
        size_t r = iconv(cd, &ip, &il, &op, &ol);
        // Flush: pages that compose (1255, 1258) hold a base letter back until the next byte.
        if (r != static_cast<size_t>(-1))
            iconv(cd, nullptr, nullptr, &op, &ol);
        size_t produced = static_cast<size_t>(op - out);
        // Only a byte that yields exactly one UTF-16 unit counts as defined. A failure, no output,
        // or two units (a pair or a base plus mark) leaves the slot as `kNoChar`.
        if (r == static_cast<size_t>(-1) || produced != 2) {
            t.decode[b] = kNoChar;
            continue;
        }
        t.decode[b] = static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                            (static_cast<unsigned char>(out[1]) << 8));
    }
    iconv_close(cd);
    std::vector<std::pair<char16_t, unsigned char>> pairs;
    for (int b = 0; b < 256; ++b)
        if (t.decode[b] != kNoChar)
            pairs.emplace_back(t.decode[b], static_cast<unsigned char>(b));
    // Bytes the page leaves undefined in 80-9F decode as the C1 control of the same value, as the
    // Windows tables do for 1252; that keeps such bytes through a round trip.
    for (int b = 0x80; b < 0xA0; ++b) {
        if (t.decode[b] != kNoChar)
            continue;
        char16_t c = static_cast<char16_t>(b);
        // A C1 value is used only when no defined byte already decodes to it, so the reverse map
        // never gets a second byte for that unit from this step.
        bool taken = std::any_of(pairs.begin(), pairs.end(), [c](const auto& e) { return e.first == c; });
        if (taken)
            continue;
        t.decode[b] = c;
        pairs.emplace_back(c, static_cast<unsigned char>(b));
    }
    // Several bytes may decode to one character; the lowest byte wins on encoding.
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
        auto [c, byte] = *it;
        uint16_t& blk = t.block_of[c >> 8];
        if (!blk) {
            blocks.emplace_back();
            blocks.back().fill(-1);
            blk = static_cast<uint16_t>(blocks.size());
        }
        blocks[blk - 1][c & 0xFF] = byte;
    }
    // Set only after every `emplace_back`, because growing the vector could have moved its
    // storage.
    t.blocks = blocks.data();
    t.ok = true;
}

// Returns nullptr for a page whose build failed. Callers then report an unknown page rather than
// convert with an empty table.
const ByteTable* byte_table(int idx)
{
    ByteTable& t = g_tables[idx];
    std::call_once(t.once, [&] { build_table(kPages[idx], t, g_blocks[idx]); });
    return t.ok ? &t : nullptr;
}

// Per-thread iconv descriptors, keyed by page and direction.
struct IconvCache {
    struct Entry {
        unsigned cp;
        bool to_unicode;
        iconv_t cd;
    };
    std::vector<Entry> entries;
    ~IconvCache()
    {
        for (auto& e : entries)
            iconv_close(e.cd);
    }
    // Reuses this thread's descriptor for the page and direction, resetting its shift state first.
    // A failed open is not cached, so the next call tries again. Descriptors are closed when the
    // thread ends.
    iconv_t get(unsigned cp, bool to_unicode, const char* name)
    {
        for (auto& e : entries)
            if (e.cp == cp && e.to_unicode == to_unicode) {
                iconv(e.cd, nullptr, nullptr, nullptr, nullptr);
                return e.cd;
            }
        iconv_t cd = to_unicode ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
        if (cd == reinterpret_cast<iconv_t>(-1))
            return cd;
        entries.push_back({cp, to_unicode, cd});
        return cd;
    }
};
thread_local IconvCache t_iconv;

bool is_high(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

void append_le16(std::string& s, char16_t c)
{
    s.push_back(static_cast<char>(c & 0xFF));
    s.push_back(static_cast<char>(c >> 8));
}

// Drives iconv in rounds over a fixed buffer, moving each round's output into `out`. It then
// copies `errno` before `drain` can change it, and chooses by error: E2BIG keeps going, EINVAL
// ends with one U+FFFD, and EILSEQ replaces one byte and resumes. False means the page could not
// be opened.
bool iconv_decode(unsigned cp, const char* name, std::string_view bytes, std::u16string& out)
{
    iconv_t cd = t_iconv.get(cp, true, name);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string buf(bytes.size() * 4 + 16, '\0');
    char* ip = const_cast<char*>(bytes.data());
    size_t il = bytes.size();
    auto drain = [&](char* end) {
        for (char* p = buf.data(); p + 1 < end; p += 2)
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                                (static_cast<unsigned char>(p[1]) << 8)));
    };
    while (true) {
        char* op = buf.data();
        size_t ol = buf.size();
        // With no input left, a round only flushes. This also covers empty input, which gets one
        // flush and then returns.
        size_t r = il ? iconv(cd, &ip, &il, &op, &ol) : iconv(cd, nullptr, nullptr, &op, &ol);
        int err = errno;
        // Runs before the error check, so output produced before a failure in this round is kept.
        drain(op);
        if (r != static_cast<size_t>(-1)) {
            if (il == 0) {
                // Input used up: flush any state the decoder still holds, then done.
                char* fp = buf.data();
                size_t fl = buf.size();
                iconv(cd, nullptr, nullptr, &fp, &fl);
                drain(fp);
                return true;
            }
            continue;
        }
        if (err == E2BIG)
            continue;
        out.push_back(kReplacement);
        if (err == EINVAL)
            return true; // truncated sequence at the end
        // One U+FFFD per unreadable byte. The state is reset so the next byte starts fresh.
        // Example: two bad bytes in a row yield two U+FFFD.
        ++ip;            // EILSEQ: skip one byte and go on
        --il;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (il == 0)
            return true;
    }
}

// Converts the text to UTF-16LE bytes and feeds them to iconv. Each unit or surrogate pair the
// page lacks becomes one copy of `def` and sets `used`. A shift-state flush follows at the end, so
// stateful pages end in their initial state.
bool iconv_encode(unsigned cp, const char* name, std::u16string_view text, std::string& out,
                  std::string_view def, bool& used)
{
    iconv_t cd = t_iconv.get(cp, false, name);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string in;
    in.reserve(text.size() * 2);
    for (char16_t c : text)
        append_le16(in, c);
    std::string buf(text.size() * 8 + 16, '\0');
    char* ip = in.data();
    size_t il = in.size();
    while (true) {
        char* op = buf.data();
        size_t ol = buf.size();
        size_t r = iconv(cd, &ip, &il, &op, &ol);
        int err = errno;
        out.append(buf.data(), static_cast<size_t>(op - buf.data()));
        if (r != static_cast<size_t>(-1) && il == 0)
            break;
        if (r != static_cast<size_t>(-1) || err == E2BIG)
            continue;
        // The unit (or pair) at ip has no form in this page. Stateful pages (ISO-2022, UTF-7) must
        // go back to their initial shift state before the default character is written.
        char* fp = buf.data();
        size_t fl = buf.size();
        iconv(cd, nullptr, nullptr, &fp, &fl);
        out.append(buf.data(), static_cast<size_t>(fp - buf.data()));
        out.append(def);
        used = true;
        // `ip` points into the UTF-16LE bytes, so halving the offset gives the index of the
        // failing unit in `text`.
        size_t pos = static_cast<size_t>(ip - in.data()) / 2;
        size_t skip = 1;
        if (err == EILSEQ && pos + 1 < text.size() && is_high(text[pos]) && is_low(text[pos + 1]))
            skip = 2;
        // EINVAL means an incomplete sequence at the end, such as a final high surrogate with
        // nothing after it. The whole rest is dropped behind a single default: il = 2 gives skip =
        // 1.
        if (err == EINVAL)
            skip = il / 2;
        ip += skip * 2;
        // `min` keeps `il` from wrapping below zero if the skip reaches past the end.
        il -= std::min(il, skip * 2);
        if (il == 0)
            break;
    }
    char* op = buf.data();
    size_t ol = buf.size();
    iconv(cd, nullptr, nullptr, &op, &ol);
    out.append(buf.data(), static_cast<size_t>(op - buf.data()));
    return true;
}

// The extra unit leaves room for the U+FFFD that an odd trailing byte becomes. Example: 5 bytes
// need 2 units plus 1, so 3.
void decode_utf16(std::string_view bytes, bool big_endian, std::u16string& out)
{
    size_t base = out.size();
    out.resize(base + bytes.size() / 2 + 1);
    auto step = cpcore::decode_utf16(big_endian, cpcore::OddByte::Replace, bytes.data(), bytes.size(),
                                     out.data() + base, out.size() - base);
    out.resize(base + step.written);
}

// Each unit takes exactly two bytes, so the room is exact and no trim is needed.
void encode_utf16(std::u16string_view text, bool big_endian, std::string& out)
{
    size_t base = out.size();
    out.resize(base + 2 * text.size());
    cpcore::encode_utf16(big_endian, text.data(), text.size(), out.data() + base, 2 * text.size());
}

// Lone surrogates become U+FFFD; returns whether that happened.
bool utf16_to_utf8_into(std::u16string_view s, std::string& out)
{
    // Three bytes per unit is always enough. A BMP unit takes at most 3 bytes, and a pair takes 4
    // bytes for its 2 units.
    size_t base = out.size(), replaced = 0;
    out.resize(base + 3 * s.size());
    auto step = cpcore::encode_utf8(cpcore::LoneSurrogate::Replace, s.data(), s.size(), out.data() + base,
                                    3 * s.size(), &replaced);
    out.resize(base + step.written);
    return replaced != 0;
}

// Strict: a bad sequence becomes one U+FFFD for its longest valid start. No character takes more
// units than bytes, so room for one unit per byte always suffices.
void utf8_to_utf16_into(std::string_view s, std::u16string& out)
{
    size_t base = out.size();
    out.resize(base + s.size());
    auto step =
        cpcore::decode_utf8(cpcore::Utf8Rule::Strict, s.data(), s.size(), out.data() + base, s.size());
    out.resize(base + step.written);
}

// Written once by the first `ansi_code_page` to finish, or earlier by `set_ansi_code_page`. Later
// reads take it directly.
std::atomic<unsigned> g_ansi_cp{0}; // 0 until first read

} // namespace

const char* codepage_iconv_name(unsigned cp)
{
    // Aliases 0-3 are resolved first, so `CP_ACP` reports the name of the current ANSI page.
    int idx = page_index(resolve_code_page(cp));
    return idx < 0 ? nullptr : kPages[idx].iconv_name;
}

// Single-byte pages count as valid only if their table builds. The three UTF pages need no iconv
// at all. Other pages are probed once in both directions, and the answer is cached per page,
// because a page that can decode but not encode would fail half the calls.
bool codepage_valid(unsigned cp)
{
    cp = resolve_code_page(cp);
    int idx = page_index(cp);
    if (idx < 0)
        return false;
    if (kPages[idx].single_byte)
        return byte_table(idx) != nullptr;
    if (cp == CP_UTF8 || cp == CP_UTF16LE || cp == CP_UTF16BE)
        return true;
    // A system without that converter module cannot open it; ask once per page.
    static std::atomic<signed char> known[kPageCount]; // 0 not asked, 1 opens, -1 does not
    signed char k = known[idx].load(std::memory_order_relaxed);
    if (!k) {
        iconv_t a = iconv_open("UTF-16LE", kPages[idx].iconv_name);
        iconv_t b = iconv_open(kPages[idx].iconv_name, "UTF-16LE");
        bool ok = a != reinterpret_cast<iconv_t>(-1) && b != reinterpret_cast<iconv_t>(-1);
        if (a != reinterpret_cast<iconv_t>(-1))
            iconv_close(a);
        if (b != reinterpret_cast<iconv_t>(-1))
            iconv_close(b);
        k = ok ? 1 : -1;
        known[idx].store(k, std::memory_order_relaxed);
    }
    return k > 0;
}

bool codepage_single_byte(unsigned cp)
{
    int idx = page_index(resolve_code_page(cp));
    return idx >= 0 && kPages[idx].single_byte;
}

const std::vector<unsigned>& system_code_pages()
{
    // Built once from `kPages`, so it lists the same pages in the same ascending order, alias
    // numbers excluded.
    static const std::vector<unsigned> pages = [] {
        std::vector<unsigned> v;
        for (const auto& p : kPages)
            v.push_back(p.cp);
        return v;
    }();
    return pages;
}

// The environment value must be a whole decimal number above 3, naming a listed page. Numbers 0-3
// are refused because `resolve_code_page` would read them as aliases. Example: "1251" gives 1251,
// while "1251x" and "2" fall back to 1252.
unsigned ansi_code_page()
{
    unsigned cp = g_ansi_cp.load(std::memory_order_relaxed);
    if (cp)
        return cp;
    cp = 1252;
    if (const char* env = std::getenv("KERROVA_ANSI_CP")) {
        char* end = nullptr;
        unsigned long v = std::strtoul(env, &end, 10);
        if (end != env && *end == '\0' && v > 3 && page_index(static_cast<unsigned>(v)) >= 0)
            cp = static_cast<unsigned>(v);
    }
    unsigned expected = 0;
    // Stores only if nothing was stored yet. A value from `set_ansi_code_page` or another thread's
    // first read is kept, and the load below returns whatever won.
    g_ansi_cp.compare_exchange_strong(expected, cp);
    return g_ansi_cp.load();
}

void set_ansi_code_page(unsigned cp)
{
    // Alias numbers and unlisted pages are ignored without error, and the previous setting stays.
    if (cp > 3 && page_index(cp) >= 0)
        g_ansi_cp.store(cp);
}

unsigned resolve_code_page(unsigned cp)
{
    switch (cp) {
    case CP_ACP:
    case CP_THREAD_ACP:
        return ansi_code_page();
    // The OEM and Mac aliases are fixed: they never follow the ANSI setting.
    case CP_OEMCP:
        return 437;
    case CP_MACCP:
        return 10000;
    default:
        return cp;
    }
}

bool to_utf16(unsigned cp, std::string_view bytes, std::u16string& out)
{
    // Cleared before any check, so a false return also leaves `out` empty.
    out.clear();
    cp = resolve_code_page(cp);
    int idx = page_index(cp);
    if (idx < 0)
        return false;
    // The UTF pages must be listed in `kPages` to pass the check above, but they convert here
    // without iconv. UTF-7 and UTF-32 fall through to iconv.
    switch (cp) {
    case CP_UTF8:
        utf8_to_utf16_into(bytes, out);
        return true;
    case CP_UTF16LE:
        decode_utf16(bytes, false, out);
        return true;
    case CP_UTF16BE:
        decode_utf16(bytes, true, out);
        return true;
    default:
        break;
    }
    if (kPages[idx].single_byte) {
        const ByteTable* t = byte_table(idx);
        if (!t)
            return false;
        out.reserve(bytes.size());
        for (char b : bytes) {
            char16_t c = t->decode[static_cast<unsigned char>(b)];
            out.push_back(c == kNoChar ? kReplacement : c);
        }
        return true;
    }
    return iconv_decode(cp, kPages[idx].iconv_name, bytes, out);
}

std::u16string to_utf16(unsigned cp, std::string_view bytes)
{
    std::u16string out;
    to_utf16(cp, bytes, out);
    return out;
}

bool from_utf16(unsigned cp, std::u16string_view text, std::string& out, const char* default_char,
                bool* used_default)
{
    out.clear();
    if (used_default)
        *used_default = false;
    cp = resolve_code_page(cp);
    int idx = page_index(cp);
    if (idx < 0)
        return false;
    bool used = false;
    // A null or empty `default_char` both mean "?". So an unencodable character is never dropped
    // in silence.
    std::string_view def =
        default_char && *default_char ? std::string_view(default_char) : std::string_view("?");
    switch (cp) {
    case CP_UTF8:
        used = utf16_to_utf8_into(text, out);
        break;
    case CP_UTF16LE:
        encode_utf16(text, false, out);
        break;
    case CP_UTF16BE:
        encode_utf16(text, true, out);
        break;
    default:
        if (kPages[idx].single_byte) {
            const ByteTable* t = byte_table(idx);
            if (!t)
                return false;
            out.reserve(text.size());
            for (size_t i = 0; i < text.size(); ++i) {
                char16_t c = text[i];
                int b = t->encode(c);
                if (b >= 0) {
                    out.push_back(static_cast<char>(b));
                    continue;
                }
                out.append(def);
                used = true;
                // A surrogate pair the page lacks gets one default, not two. A lone surrogate gets
                // one of its own.
                if (is_high(c) && i + 1 < text.size() && is_low(text[i + 1]))
                    ++i; // one pair, one default
            }
        } else if (!iconv_encode(cp, kPages[idx].iconv_name, text, out, def, used)) {
            return false;
        }
    }
    // Written only on success. On an unknown page the caller sees the false set at entry.
    if (used_default)
        *used_default = used;
    return true;
}

std::string from_utf16(unsigned cp, std::u16string_view text)
{
    std::string out;
    from_utf16(cp, text, out);
    return out;
}

std::u16string utf8_to_utf16(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    utf8_to_utf16_into(s, out);
    return out;
}

std::string utf16_to_utf8(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size() * 3);
    utf16_to_utf8_into(s, out);
    return out;
}

// Rejects null input, zero length and inconsistent buffers. The whole input is always converted
// first, so a count request with `dst_cap` 0 costs a full conversion. Output is copied only if all
// of it fits; a short buffer receives nothing.
int multibyte_to_wide(unsigned cp, unsigned /*flags*/, const char* src, int src_len, char16_t* dst,
                      int dst_cap)
{
    if (!src || src_len < -1 || src_len == 0 || dst_cap < 0 || (dst_cap > 0 && !dst)) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the NUL is included in the count, so the result counts it too. Example: "ab" gives
    // 3.
    size_t n = src_len == -1 ? std::strlen(src) + 1 : static_cast<size_t>(src_len);
    std::u16string out;
    if (!to_utf16(cp, std::string_view(src, n), out)) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (dst_cap == 0)
        return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(dst_cap)) {
        set_last_error(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(out.begin(), out.end(), dst);
    return static_cast<int>(out.size());
}

// Mirrors `multibyte_to_wide`: the same argument checks, a count request when `dst_cap` is 0, and
// no partial copy into a short buffer.
int wide_to_multibyte(unsigned cp, unsigned /*flags*/, const char16_t* src, int src_len, char* dst,
                      int dst_cap, const char* default_char, bool* used_default)
{
    if (!src || src_len < -1 || src_len == 0 || dst_cap < 0 || (dst_cap > 0 && !dst)) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = 0;
    // No `strlen` exists for `char16_t`, so the length is counted by hand, and the terminating NUL
    // is included as in `multibyte_to_wide`.
    if (src_len == -1) {
        while (src[n])
            ++n;
        ++n;
    } else {
        n = static_cast<size_t>(src_len);
    }
    std::string out;
    if (!from_utf16(cp, std::u16string_view(src, n), out, default_char, used_default)) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (dst_cap == 0)
        return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(dst_cap)) {
        set_last_error(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, out.data(), out.size());
    return static_cast<int>(out.size());
}

} // namespace plat
