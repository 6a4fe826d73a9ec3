/*
 * Replaces numbers and dates in a text with numbered placeholders before translation, and puts the
 * original text back afterwards. MarkEntitiesInFile splits the input into sentences with a
 * CTSentenceBuffer, cuts long sentences into pieces and gives them to a CTEntityMarker. The marker
 * tokenizes each piece, classifies the tokens, writes placeholders made of a kFormats name, a
 * number and "qx", and stores each entity's text. It also inserts checkpoint lines that carry
 * running totals; its table goes to a separate file once the marked file has closed cleanly.
 * RestoreEntitiesInFile loads that table into an EntityTable, reads the translated file line by
 * line, takes numbering bases from the checkpoints and substitutes the stored texts. Every path is
 * a template over the unit type and runs on bytes or on 16-bit units, according to the wide flag.
 */
#include "manager/text/entity.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/util/tokenizer.h"
#include "manager/text/tagscan.h"
#include "manager/text/textfile.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace kvtext
{

namespace
{

constexpr size_t kPieceLimit = 8192; // bytes of one piece given to the marker
constexpr size_t kReadBlock = 4094;  // bytes read from the input at a time
constexpr size_t kLineUnits = 16384; // longest line of the restore pass
// Placeholder names, indexed by entity kind. A placeholder is the name, 1 to 9 decimal digits,
// then "qx".
const char* const kFormats[3] = {"xqenum", "xqedate", "xqenoun"};
// A checkpoint line with each kind's running total in noun, date, number order. It has a line end
// on each side so the restore pass can find it and drop it whole.
const char* const kCheckpoint = "\n$$<!ent n=%d d=%d nu=%d>$$.  \r\n";

// Returns the unit's value without sign extension, so a char byte 0xA0 compares as 160 rather than
// -96.
template <class U> unsigned Unit(U u)
{
    return unsigned(std::make_unsigned_t<U>(u));
}

// Copies ASCII unit by unit into the unit type. Placeholders, marks and checkpoints are built this
// way in the text's own width.
template <class U> std::basic_string<U> Widen(const char* ascii)
{
    std::basic_string<U> s;
    for (; *ascii; ++ascii)
        s.push_back(U(static_cast<unsigned char>(*ascii)));
    return s;
}

// These five values are the only blanks. They decide where an entity is cut off from the text
// around it.
template <class U> bool IsBlank(U u)
{
    unsigned c = Unit(u);
    return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0xA0;
}

// CR counts as a sentence end alongside '.', '?' and '!'. Wide text adds four listed Unicode
// units; narrow text adds two byte values.
template <class U> bool IsSentenceEnd(U u, bool wide)
{
    unsigned c = Unit(u);
    if (c == 0x2E || c == 0x3F || c == 0x21 || c == 0x0D)
        return true;
    return wide ? (c == 0x2026 || c == 0x061F || c == 0x06D4 || c == 0x3002) : (c == 0xBF || c == 0x85);
}

template <class U> bool IsDigit(U u)
{
    return Unit(u) >= '0' && Unit(u) <= '9';
}

// Digits up to the first separator of `seps`, which is neither the first nor the last unit.
template <class U> bool DigitsThenSeparator(const std::basic_string<U>& t, const char* seps)
{
    if (t.empty() || !IsDigit(t[0]))
        return false;
    // With separators "-/\\": "12-5" is true (separator at index 2 and more follows), "12-" is
    // false (the separator is the last unit), and "12a5" is false (the first non-digit is not a
    // separator).
    for (size_t i = 1; i < t.size(); ++i) {
        if (IsDigit(t[i]))
            continue;
        if (Unit(t[i]) < 128 && std::strchr(seps, int(Unit(t[i]))))
            return i + 1 < t.size();
        return false;
    }
    return false;
}

// Returns an entity kind, or -1 for none. The tests run in this order: digits then '-', '/' or '\'
// gives a date ("3/4"); in wide text only, a digit-led token of digits, '/', '-' and '.' ending in
// one of two given letters gives a date; digits then ':' gives a date ("10:30"); only digits, '.'
// and ',' gives a number ("1,200.5"). Finally, a token of at least two units whose tail is all
// numeric and whose first unit is not in kBadFirst is a number: "$25" qualifies, "-25" and "#1" do
// not.
template <class U> int Classify(const std::basic_string<U>& t, bool wide)
{
    if (t.empty())
        return -1;
    // Nouns: no test accepts a token yet, so the nouns array stays empty.
    if (DigitsThenSeparator(t, "-/\\"))
        return kEntityDate;
    if (wide && IsDigit(t[0]) && t.size() >= 2) {
        unsigned last = Unit(t.back());
        bool rest = true;
        // The last unit is left out of this check. A two-unit token has no middle, so a digit
        // followed by either letter is enough.
        for (size_t i = 1; i + 1 < t.size() && rest; ++i)
            rest = IsDigit(t[i]) || Unit(t[i]) == '/' || Unit(t[i]) == '-' || Unit(t[i]) == '.';
        if (rest && (last == 0x0645 || last == 0x0646))
            return kEntityDate;
    }
    if (DigitsThenSeparator(t, ":"))
        return kEntityDate;
    auto numeric = [](U u) { return IsDigit(u) || Unit(u) == '.' || Unit(u) == ','; };
    bool all = true;
    for (U u : t)
        all = all && numeric(u);
    if (all)
        return kEntityNumber;
    static const unsigned kBadFirst[] = {0x2D, 0x2B, 0x2E, 0x2F, 0x5C, 0x25, 0x23,
                                         0x40, 0x5E, 0x26, 0x2A, 0x7B, 0x28, 0x7E};
    if (t.size() >= 2) {
        for (unsigned b : kBadFirst)
            if (Unit(t[0]) == b)
                return -1;
        for (size_t i = 1; i < t.size(); ++i)
            if (!numeric(t[i]))
                return -1;
        return kEntityNumber;
    }
    return -1;
}

template <class U>
size_t Find(const std::basic_string<U>& s, const std::basic_string<U>& sub, size_t from = 0)
{
    return s.find(sub, from);
}

// Returns the string's bytes in memory order: two bytes per unit for wide text, in the host's byte
// order.
template <class U> std::string Bytes(const std::basic_string<U>& s)
{
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(U));
}

// Writes v little-endian over four bytes that must already exist at `at`.
void PutU32(std::string& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// Reads four bytes little-endian. The caller must make sure at + 4 does not exceed the size.
uint32_t GetU32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(static_cast<unsigned char>(b[at + size_t(i)])) << (8 * i);
    return v;
}

} // namespace

int ClassifyEntityToken(const char* token)
{
    return Classify(std::string(token), false);
}

// Only this wide form tries the digit-and-letter date test.
int ClassifyEntityTokenW(const char16_t* token)
{
    return Classify(std::u16string(token), true);
}

// The sentence buffer is created with 8192 and false, then configured by Reset, the same way every
// later reuse is.
CTEntityMarker::CTEntityMarker(bool wide) : wide_(wide), sentences_(8192, false)
{
    Reset(wide);
}

// Clears every kind's entities, counters and totals. Calling SetWide with the opposite width and
// then the wanted one empties the buffer even when the width does not change. The buffer then
// returns one sentence per call and keeps an unfinished tail for the next call. pendingKind_ -1
// makes the next entity start its own placeholder.
void CTEntityMarker::Reset(bool wide)
{
    wide_ = wide;
    for (int k = 0; k < 3; ++k) {
        entities_[k].clear();
        entities_[k].reserve(12);
        counters_[k] = totals_[k] = 0;
    }
    sentences_.SetWide(!wide);
    sentences_.SetWide(wide); // a width switch empties the buffer
    sentences_.addSpaceAfterPeriod = false;
    sentences_.oneSentencePerCall = true;
    sentences_.keepTail = true;
    assembledA_.clear();
    assembledW_.clear();
    pendingKind_ = -1;
}

// bytes is halved for wide text, so an odd trailing byte is not passed on.
std::string CTEntityMarker::MarkSentence(const void* text, size_t bytes, bool final)
{
    if (wide_)
        return Mark(static_cast<const char16_t*>(text), bytes / 2, final);
    return Mark(static_cast<const char*>(text), bytes, final);
}

// Placeholders carry the entity's index among all of its kind while they wait; on the way out
// they are numbered from the last checkpoint, so a checkpoint always counts exactly what stands
// before it, whatever the sentence buffer still held when it was written.
template <class U> void CTEntityMarker::Renumber(std::basic_string<U>& s)
{
    using S = std::basic_string<U>;
    // Every placeholder this marker wrote, in order of position.
    struct Hit {
        size_t at, length;
        int kind;
        long global;
    };
    // Each kind's name is searched separately, and all hits are then sorted by position, so
    // placeholders of different kinds are renumbered in text order. A hit needs 1 to 9 digits
    // followed by "qx"; anything else stays as plain text.
    std::vector<Hit> hits;
    for (int k = 0; k < 3; ++k) {
        S prefix = Widen<U>(kFormats[k]);
        for (size_t at = s.find(prefix); at != S::npos; at = s.find(prefix, at + 1)) {
            size_t i = at + prefix.size(), j = i;
            long n = 0;
            while (j < s.size() && IsDigit(s[j]) && j - i < 9)
                n = n * 10 + long(Unit(s[j++]) - '0');
            if (j == i || j + 1 >= s.size() || Unit(s[j]) != 'q' || Unit(s[j + 1]) != 'x')
                continue;
            hits.push_back({at, j + 2 - at, k, n});
        }
    }
    if (hits.empty())
        return;
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.at < b.at; });
    S out;
    size_t pos = 0;
    for (const Hit& h : hits) {
        out.append(s, pos, h.at - pos);
        char buf[32];
        // totals_ - counters_ is the total at the last checkpoint, and the new number is relative
        // to it. For example, after a checkpoint at total 6, global index 8 becomes 8 - (6 - 0) =
        // 2; then global 9 becomes 9 - (7 - 1) = 3. Restoring adds the checkpoint's total back: 6
        // + 2 = 8.
        std::snprintf(buf, sizeof buf, "%s%ldqx", kFormats[h.kind],
                      h.global - (totals_[h.kind] - counters_[h.kind]));
        out += Widen<U>(buf);
        ++counters_[h.kind];
        ++totals_[h.kind];
        pos = h.at + h.length;
    }
    out.append(s, pos, S::npos);
    s.swap(out);
}

// Feeds `assembled`, with a terminator appended, to the sentence buffer until all of it is
// consumed or the buffer accepts nothing. Each finished sentence is renumbered and appended to
// out. Offering an empty string then drains any sentences the buffer can complete from what it
// already holds. If a sentence went out and any kind has more than five placeholders since the
// last checkpoint, a checkpoint with all three totals follows and the counters restart from 0.
template <class U> void CTEntityMarker::Offer(std::basic_string<U>& assembled, std::basic_string<U>& out)
{
    bool any = false;
    size_t pos = 0;
    assembled.push_back(U(0));
    while (pos + 1 < assembled.size()) {
        int used = 0;
        const U* r = static_cast<const U*>(sentences_.NextSentence(assembled.data() + pos, &used));
        pos += size_t(used);
        // A non-empty result is one finished sentence. An empty result with used == 0 means the
        // buffer took nothing more, which ends the loop.
        if (*r) {
            std::basic_string<U> sentence(r);
            Renumber(sentence);
            out += sentence;
            any = true;
        } else if (used == 0) {
            break;
        }
    }
    // Sentences the buffer completes from what it holds.
    for (;;) {
        static const U empty[1] = {U(0)};
        int used = 0;
        const U* r = static_cast<const U*>(sentences_.NextSentence(empty, &used));
        if (!*r)
            break;
        std::basic_string<U> sentence(r);
        Renumber(sentence);
        out += sentence;
        any = true;
    }
    assembled.clear();
    if (any && (counters_[0] > 5 || counters_[1] > 5 || counters_[2] > 5)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, kCheckpoint, totals_[kEntityNoun], totals_[kEntityDate],
                      totals_[kEntityNumber]);
        out += Widen<U>(buf);
        counters_[0] = counters_[1] = counters_[2] = 0;
    }
}

// Asks NextSentence with null arguments for whatever remains, until it returns an empty string.
// Mark calls this only for a final piece, after Offer.
template <class U> void CTEntityMarker::Flush(std::basic_string<U>& out)
{
    for (;;) {
        const U* r = static_cast<const U*>(sentences_.NextSentence(nullptr, nullptr));
        if (!*r)
            break;
        std::basic_string<U> sentence(r);
        Renumber(sentence);
        out += sentence;
    }
}

// Tokenizes one piece. Text collects in `assembled`, which Offer passes on to the sentence buffer.
// A classified token, together with the non-blank text joined to it, is instead stored as entity
// text and replaced by a placeholder. pendingKind_ records that the last word became an entity. If
// the next word is also an entity, it extends that same entity, taking along the blanks between
// them, rather than getting a new placeholder.
template <class U> std::string CTEntityMarker::Mark(const U* text, size_t units, bool final)
{
    using S = std::basic_string<U>;
    S& assembled = [this]() -> S& {
        if constexpr (sizeof(U) == 1)
            return assembledA_;
        else
            return assembledW_;
    }();
    const bool wide = sizeof(U) == 2;
    const S marks = Widen<U>("$$");
    S out;
    S piece(text, units);
    // Zero units would end the tokenizer's text early.
    for (U& u : piece)
        if (u == U(0))
            u = U(' ');
    CTTokenizer tok(wide);
    tok.SetTextForLanguage(piece.c_str(), true, 9);
    // Holds the text before and after each word, each sized to the piece plus two units. bufUnits
    // passes that size to NextWord.
    std::vector<U> beforeBuf(piece.size() + 2), afterBuf(piece.size() + 2);
    const U* base = static_cast<const U*>(tok.GetTextStart());
    const int bufUnits = int(piece.size() + 2);
    auto textAt = [&](const void* p) { return size_t(static_cast<const U*>(p) - base); };
    S before;
    for (;;) {
        const U* w =
            static_cast<const U*>(tok.NextWord(beforeBuf.data(), bufUnits, afterBuf.data(), bufUnits));
        if (!w) {
            before += beforeBuf.data();
            break;
        }
        before += beforeBuf.data();
        S token(w), after(afterBuf.data());
        size_t afterEnd = tok.GetPosition() ? textAt(tok.GetPosition()) : piece.size(); // where `after` ends
        // A "$$" in the text before this word means the word lies inside a marked span, such as a
        // checkpoint. The word must then pass through unclassified.
        bool span = before.find(marks) != S::npos;
        size_t m = after.find(marks);
        if (span) {
            // A "$$" span: everything up to its closing marks (and a period and line end after
            // them) passes unchanged.
            if (m != S::npos) {
                // Keeps the closing marks, plus any periods and blanks after them, in `after`.
                // MoveBack returns the rest to the tokenizer, so the next word starts there.
                size_t keep = m + 2;
                while (keep < after.size() && (Unit(after[keep]) == '.' || IsBlank(after[keep])))
                    ++keep;
                if (keep < after.size()) {
                    tok.MoveBack(int(after.size() - keep));
                    after.resize(keep);
                }
            } else if (after.size() == 1 && Unit(after[0]) == '$' && afterEnd < piece.size() &&
                       Unit(piece[afterEnd]) == '$') {
                after.push_back(U('$'));
                tok.SetPosition(base + afterEnd + 1);
            } else {
                size_t close = piece.find(marks, afterEnd);
                size_t stop = close == S::npos ? piece.size() : close + 2;
                if (stop < piece.size() && Unit(piece[stop]) == '.')
                    ++stop;
                if (stop < piece.size() && Unit(piece[stop]) == '\r')
                    ++stop;
                if (stop < piece.size() && Unit(piece[stop]) == '\n')
                    ++stop;
                after.append(piece, afterEnd, stop - afterEnd);
                tok.SetPosition(base + stop);
            }
            assembled += before;
            assembled += token;
            assembled += after;
            before.clear();
            pendingKind_ = -1;
            // A word that passes through goes to Offer at once, so finished sentences leave as
            // early as possible.
            Offer(assembled, out);
            continue;
        }
        // Marks that begin inside `after` are handed back to the tokenizer, so they are read again
        // with the next word.
        if (m != S::npos) {
            tok.MoveBack(int(after.size() - m));
            after.resize(m);
        }
        int kind = Classify(token, wide);
        if (kind < 0) {
            assembled += before;
            assembled += token;
            assembled += after;
            before.clear();
            pendingKind_ = -1;
            Offer(assembled, out);
            continue;
        }
        // Only the part of `before` after its last blank joins the entity; the text up to and
        // including that blank stays in `assembled`. When `before` has no blank, all of it joins
        // the entity.
        S prefix = before;
        for (size_t i = before.size(); i-- > 0;)
            if (IsBlank(before[i])) {
                assembled.append(before, 0, i + 1);
                prefix = before.substr(i + 1);
                break;
            }
        before.clear();
        std::string* entity;
        // A new entity is numbered by its index among all stored entities of its kind, that is,
        // the size before the push. Renumber rebases this number later.
        if (pendingKind_ < 0 || entities_[pendingKind_].empty()) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%s%zuqx", kFormats[kind], entities_[kind].size());
            assembled += Widen<U>(buf);
            entities_[kind].emplace_back();
            entity = &entities_[kind].back();
        } else {
            kind = pendingKind_;
            entity = &entities_[kind].back();
            size_t b = assembled.size();
            while (b > 0 && IsBlank(assembled[b - 1]))
                --b;
            *entity += Bytes(assembled.substr(b));
            assembled.resize(b);
        }
        *entity += Bytes(prefix) + Bytes(token);
        // Non-blank text joined to the token that does not start with a sentence end goes into the
        // entity, up to the first blank. The remainder stays in the text.
        if (!after.empty() && !IsBlank(after[0]) && !IsSentenceEnd(after[0], wide)) {
            size_t i = 0;
            while (i < after.size() && !IsBlank(after[i]))
                ++i;
            *entity += Bytes(after.substr(0, i));
            assembled.append(after, i, S::npos);
        } else {
            assembled += after;
        }
        pendingKind_ = kind;
    }
    // Text after the last word waits in `assembled` for the next call. Only a final piece pushes
    // everything out through Offer and Flush.
    assembled += before;
    if (final) {
        Offer(assembled, out);
        Flush(out);
    }
    return Bytes(out);
}

// Header layout: kEntityHeaderSize bytes starting with "<!MTE>\n", with kind k's index offset
// stored at 64 + 4k. Each index has 8 bytes per entity: a 4-byte text offset, then a 2-byte length
// that counts the terminator, low byte first. The index is followed by the kind's zero-terminated
// texts. Wide entities are stored as UTF-8. Texts longer than 65534 bytes are cut to 65534, so the
// length plus one still fits in 16 bits.
std::string CTEntityMarker::TableBytes() const
{
    std::string b(kEntityHeaderSize, '\0');
    std::memcpy(b.data(), "<!MTE>\n", 7);
    for (int k = 0; k < 3; ++k) {
        PutU32(b, 64 + size_t(k) * 4, uint32_t(b.size()));
        std::vector<std::string> texts;
        for (const std::string& e : entities_[k]) {
            if (wide_) {
                std::u16string w(e.size() / 2, u'\0');
                std::memcpy(w.data(), e.data(), w.size() * 2);
                texts.push_back(plat::utf16_to_utf8(w));
            } else {
                texts.push_back(e);
            }
        }
        size_t indexAt = b.size();
        b.resize(b.size() + texts.size() * 8, '\0');
        for (size_t i = 0; i < texts.size(); ++i) {
            size_t len = texts[i].size() + 1 > 0xFFFF ? 0xFFFE : texts[i].size();
            PutU32(b, indexAt + i * 8, uint32_t(b.size()));
            b[indexAt + i * 8 + 4] = char((len + 1) & 0xFF);
            b[indexAt + i * 8 + 5] = char(((len + 1) >> 8) & 0xFF);
            b.append(texts[i], 0, len);
            b.push_back('\0');
        }
    }
    return b;
}

// Accepts any buffer that is at least kEntityHeaderSize long and starts with the magic. The three
// index offsets are only read here; Count is what checks them against the buffer.
bool EntityTable::Load(std::string bytes)
{
    if (bytes.size() < kEntityHeaderSize || bytes.compare(0, 7, "<!MTE>\n") != 0)
        return false;
    bytes_ = std::move(bytes);
    for (int k = 0; k < 3; ++k)
        index_[k] = GetU32(bytes_, 64 + size_t(k) * 4);
    return true;
}

// A kind's index runs from its offset to the first text offset it names. The end is capped by the
// next kind's index when that lies after the start and inside the buffer, and always by the
// buffer's end. For example, an index at 100 whose first entry points to 124 holds (124 - 100) / 8
// = 3 entries. An index inside the header, with no room for one entry, or whose first text does
// not lie after it, counts as 0.
size_t EntityTable::Count(int kind) const
{
    if (kind < 0 || kind > 2)
        return 0;
    uint64_t start = index_[kind];
    uint64_t limit = bytes_.size();
    if (kind < 2 && index_[kind + 1] >= start && index_[kind + 1] < limit)
        limit = index_[kind + 1];
    if (start < kEntityHeaderSize || start + 8 > limit)
        return 0;
    uint64_t firstText = GetU32(bytes_, size_t(start));
    if (firstText <= start)
        return 0;
    uint64_t end = firstText < limit ? firstText : limit;
    return size_t((end - start) / 8);
}

// The stored length includes the terminator, so len - 1 bytes are copied, and the copy is then cut
// at any zero byte inside it. An entry with zero length, or with text that runs past the buffer,
// is refused.
bool EntityTable::Lookup(int kind, long index, std::string& text) const
{
    if (index < 0 || size_t(index) >= Count(kind))
        return false;
    size_t at = size_t(index_[kind]) + size_t(index) * 8;
    uint64_t off = GetU32(bytes_, at);
    uint64_t len = uint8_t(bytes_[at + 4]) | uint64_t(uint8_t(bytes_[at + 5])) << 8;
    if (len == 0 || off + len > bytes_.size())
        return false;
    text.assign(bytes_, size_t(off), size_t(len - 1));
    size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return true;
}

namespace
{

// Splits a sentence into pieces below kPieceLimit bytes, which is 8192 narrow or 4096 wide units.
// While at least `limit` units remain, each cut goes just before the last blank in the window, or
// at limit - 1 when the window has no blank. For example, a 9000-unit narrow sentence with a blank
// at 8000 gives pieces of 8000 and 1000 units. Only the last piece carries `final`.
template <class U>
std::string MarkPieces(CTEntityMarker& marker, const std::basic_string<U>& piece, bool final)
{
    std::string out;
    size_t pos = 0;
    const size_t limit = kPieceLimit / sizeof(U);
    while (piece.size() - pos >= limit) {
        size_t cut = limit - 1;
        for (size_t i = pos + limit; i-- > pos + 1;)
            if (IsBlank(piece[i])) {
                cut = i - pos;
                break;
            }
        out += marker.MarkSentence(piece.data() + pos, cut * sizeof(U), false);
        pos += cut;
    }
    out += marker.MarkSentence(piece.data() + pos, (piece.size() - pos) * sizeof(U), final);
    return out;
}

// Reads the input in kReadBlock-byte blocks and replaces zero units with spaces. It splits the
// text into sentences with its own buffer and gives each sentence to MarkPieces. At end of input,
// whatever that buffer still holds goes out in one final call, which also makes the marker flush.
// A read error stores errno (or EIO when errno is 0) in readError and stops reading. The return
// value reflects only errors on the output.
template <class U> bool MarkFile(FILE* in, FILE* out, CTEntityMarker& marker, int& readError)
{
    using S = std::basic_string<U>;
    CTSentenceBuffer sentences(8192, false);
    sentences.SetWide(sizeof(U) == 2);
    sentences.addSpaceAfterPeriod = false;
    sentences.keepTail = true;
    std::string block(kReadBlock, '\0'), odd;
    for (;;) {
        size_t got = std::fread(block.data(), 1, kReadBlock, in);
        if (got == 0) {
            if (std::ferror(in))
                readError = errno ? errno : EIO;
            break;
        }
        std::string bytes = odd + block.substr(0, got);
        // An odd trailing byte is carried over so that wide units never split. For example, 4094
        // bytes plus one carried byte make 4095; 2047 units are used and one byte is carried
        // again.
        odd = bytes.substr(bytes.size() / sizeof(U) * sizeof(U));
        S chunk(bytes.size() / sizeof(U), U(0));
        std::memcpy(chunk.data(), bytes.data(), chunk.size() * sizeof(U));
        for (U& u : chunk)
            if (u == U(0))
                u = U(' ');
        size_t pos = 0;
        while (pos < chunk.size()) {
            int used = 0;
            const U* r = static_cast<const U*>(sentences.NextSentence(chunk.c_str() + pos, &used));
            pos += size_t(used);
            if (*r) {
                std::string m = MarkPieces(marker, S(r), false);
                std::fwrite(m.data(), 1, m.size(), out);
            } else if (used == 0) {
                break;
            }
        }
    }
    S rest;
    for (;;) {
        const U* r = static_cast<const U*>(sentences.NextSentence(nullptr, nullptr));
        if (!*r)
            break;
        rest += r;
    }
    std::string m = MarkPieces(marker, rest, true);
    std::fwrite(m.data(), 1, m.size(), out);
    return !std::ferror(out);
}

// The pattern must be lower-case ASCII; only A-Z in the text is folded. Running past the end of
// the text counts as a mismatch.
template <class U> bool EqualNoCase(const std::basic_string<U>& s, size_t at, const char* ascii)
{
    for (size_t i = 0; ascii[i]; ++i) {
        if (at + i >= s.size())
            return false;
        unsigned c = Unit(s[at + i]);
        if (c >= 'A' && c <= 'Z')
            c += 32;
        if (c != unsigned(ascii[i]))
            return false;
    }
    return true;
}

// For each kind, the name is found regardless of case, the next "qx" after it (in any case) closes
// the placeholder, and the text between must be 1 to 9 digits. The stored entry is bases[kind] +
// n; for example, 12 with a base of 6 looks up entry 18. A placeholder that fails any test, or
// whose entry is missing, stays as text, and the search resumes after its name. After a
// replacement the search continues past the inserted text, so that text is never scanned again for
// the same kind.
template <class U> void RestoreLine(std::basic_string<U>& line, const EntityTable& table, const long bases[3])
{
    static const int kOrder[3] = {kEntityNoun, kEntityDate, kEntityNumber};
    for (int kind : kOrder) {
        const char* format = kFormats[kind];
        size_t flen = std::strlen(format);
        size_t from = 0;
        for (;;) {
            size_t at = std::basic_string<U>::npos;
            for (size_t i = from; i + flen <= line.size(); ++i)
                if (EqualNoCase(line, i, format)) {
                    at = i;
                    break;
                }
            if (at == std::basic_string<U>::npos)
                break;
            // An engine that capitalised the first letter: put the format's letters back.
            for (size_t i = 0; i < flen && Unit(line[at + i]) != unsigned(format[i]); ++i)
                line[at + i] = U(format[i]);
            size_t q = at + flen;
            while (q + 1 < line.size() && !EqualNoCase(line, q, "qx"))
                ++q;
            if (q + 1 >= line.size()) {
                from = at + flen;
                continue;
            }
            long n = 0;
            bool digits = q > at + flen && q - (at + flen) <= 9;
            for (size_t i = at + flen; i < q && digits; ++i) {
                digits = IsDigit(line[i]);
                n = n * 10 + long(Unit(line[i]) - '0');
            }
            std::string text;
            if (!digits || !table.Lookup(kind, bases[kind] + n, text)) {
                from = at + flen;
                continue;
            }
            std::basic_string<U> replacement;
            if constexpr (sizeof(U) == 2)
                replacement = plat::utf8_to_utf16(text);
            else
                replacement = text;
            line.replace(at, q + 2 - at, replacement);
            from = at + replacement.size();
        }
    }
}

template <class U> bool RestoreFile(CTTextFile& in, FILE* out, const EntityTable& table)
{
    using S = std::basic_string<U>;
    // Bases start at 0 because placeholders before the first checkpoint count from the start of
    // the file.
    long bases[3] = {0, 0, 0};
    std::string buf((kLineUnits + 1) * sizeof(U), '\0');
    S held; // the last line, kept back so a checkpoint can take the line end put before it
    const std::string ckNarrow = "$$<!ent";
    for (;;) {
        long n = in.ReadLine(buf.data(), uint32_t(buf.size()));
        if (n == -1) {
            // A line longer than the limit goes out in pieces, unchanged by placeholders.
            n = in.Read(buf.data(), uint32_t(kLineUnits * sizeof(U)));
            if (n <= 0)
                break;
        } else if (n <= 0) {
            break;
        }
        size_t bytes = size_t(n);
        // ReadLine counts the terminator as 1 on a complete line.
        S line(bytes / sizeof(U), U(0));
        std::memcpy(line.data(), buf.data(), line.size() * sizeof(U));
        // Removes the terminator units that ReadLine left at the end of the line.
        while (!line.empty() && line.back() == U(0))
            line.pop_back();
        std::string narrowForm;
        if constexpr (sizeof(U) == 2)
            narrowForm = plat::utf16_to_utf8(line);
        else
            narrowForm = line;
        // Wide lines are searched in a UTF-8 copy so that one narrow tag parser serves both
        // widths. The tag text runs from the '<' after "$$" to the '>' before the closing "$$".
        size_t ck = narrowForm.find(ckNarrow);
        if (ck != std::string::npos) {
            size_t close = narrowForm.find(">$$", ck);
            std::string tagText = narrowForm.substr(
                ck + 2, close == std::string::npos ? std::string::npos : close + 1 - (ck + 2));
            CTStrRange tag;
            if (FindNextTag(tagText.c_str(), tag)) {
                static const struct {
                    const char* name;
                    int kind;
                } attrs[] = {{"n", kEntityNoun}, {"d", kEntityDate}, {"nu", kEntityNumber}};
                for (const auto& a : attrs) {
                    CTStrRange v;
                    if (FindAttribute(tag, a.name, v))
                        bases[a.kind] = std::strtol(std::string(v.begin, v.length).c_str(), nullptr, 10);
                }
            }
            // The checkpoint line goes, and so does the line end the marker put in front of it.
            if (!held.empty() && held.back() == U('\n')) {
                held.pop_back();
                if (!held.empty() && held.back() == U('\r'))
                    held.pop_back();
            }
            continue;
        }
        if (!held.empty())
            std::fwrite(held.data(), sizeof(U), held.size(), out);
        RestoreLine(line, table, bases);
        held.swap(line);
    }
    if (!held.empty())
        std::fwrite(held.data(), sizeof(U), held.size(), out);
    return !std::ferror(out);
}

// Stops at end of file or at the first failed read. The caller tells the two apart with ferror.
std::string ReadWhole(FILE* f)
{
    std::string s;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    return s;
}

} // namespace

namespace
{

// Fills `why` only when the caller asked for a reason. The message reads "cannot <verb> <path>:
// <cause>".
void Say(std::string* why, const char* verb, const char* path, const std::string& cause)
{
    if (why)
        *why = std::string("cannot ") + verb + " " + path + ": " + cause;
}

// An output made for this call goes when the call fails; a device or a pipe given as one stays.
void RemoveMade(const char* path)
{
    struct stat st;
    // lstat does not follow a symbolic link, so only a regular file at the path itself is removed.
    if (::lstat(path, &st) == 0 && S_ISREG(st.st_mode))
        std::remove(path);
}

// Closes a written stream: false, with the cause in `why`, when any of its writes failed.
bool CloseWritten(FILE* f, const char* path, std::string* why)
{
    // An error already recorded by a failed write takes priority. errno is cleared before flush
    // and before close so that a stale value is never blamed on them. The first cause found is the
    // one reported.
    int err = std::ferror(f) ? (errno ? errno : EIO) : 0;
    errno = 0;
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    if (!ok && !err)
        err = errno;
    errno = 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok && !err)
        err = errno;
    if (!ok)
        Say(why, "write", path, err ? plat::write_error_text(err) : "a write failed");
    return ok;
}

// Opens a file to read: a folder is refused here, where reading it would only end it quietly.
int OpenToRead(const char* path, std::string* why)
{
    // O_CLOEXEC keeps the descriptor from being inherited by child processes.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0)
        Say(why, "read", path, std::strerror(errno));
    return fd;
}

} // namespace

// Opens the input, the marked output and the table file in that order. When a later open fails, it
// closes whatever is already open and removes the marked file it created. The table is written
// only after the marked file closes without error. On any failure both outputs are removed. A read
// error from the input is reported only when every write succeeded, so a write error's message
// takes precedence.
bool MarkEntitiesInFile(const char* inputPath, const char* markedPath, const char* tablePath, bool wide,
                        std::string* why)
{
    int fd = OpenToRead(inputPath, why);
    FILE* in = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!in) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    FILE* out = std::fopen(markedPath, "wb");
    if (!out)
        Say(why, "write", markedPath, plat::write_error_text(errno));
    FILE* table = out ? std::fopen(tablePath, "wb") : nullptr;
    if (out && !table)
        Say(why, "write", tablePath, plat::write_error_text(errno));
    if (!table) {
        std::fclose(in);
        if (out) {
            std::fclose(out);
            RemoveMade(markedPath);
        }
        return false;
    }
    CTEntityMarker marker(wide);
    int readError = 0;
    if (wide)
        MarkFile<char16_t>(in, out, marker, readError);
    else
        MarkFile<char>(in, out, marker, readError);
    std::fclose(in);
    bool ok = CloseWritten(out, markedPath, why);
    if (ok) {
        std::string bytes = marker.TableBytes();
        std::fwrite(bytes.data(), 1, bytes.size(), table);
        ok = CloseWritten(table, tablePath, why);
    } else {
        std::fclose(table);
    }
    if (ok && readError) {
        Say(why, "read", inputPath, std::strerror(readError));
        ok = false;
    }
    if (!ok) {
        RemoveMade(markedPath);
        RemoveMade(tablePath);
    }
    return ok;
}

// The whole table is read and checked before the output file is created, so a missing or damaged
// table leaves no output behind. The translated file is read through CTTextFile on the descriptor
// that is already open: narrow text as "cp1252", wide text as "unicode".
bool RestoreEntitiesInFile(const char* translatedPath, const char* outputPath, const char* tablePath,
                           bool wide, std::string* why)
{
    int fd = OpenToRead(translatedPath, why);
    if (fd < 0)
        return false;
    int tfd = OpenToRead(tablePath, why);
    FILE* tf = tfd >= 0 ? ::fdopen(tfd, "rb") : nullptr;
    if (!tf) {
        if (tfd >= 0)
            ::close(tfd);
        ::close(fd);
        return false;
    }
    EntityTable table;
    std::string tableBytes = ReadWhole(tf);
    int tableError = std::ferror(tf) ? errno : 0;
    std::fclose(tf);
    bool ok = !tableError && table.Load(std::move(tableBytes));
    if (!ok) {
        if (tableError)
            Say(why, "read", tablePath, std::strerror(tableError));
        else if (why)
            *why = std::string(tablePath) + " is no entity table (its header is missing or damaged)";
        ::close(fd);
        return false;
    }
    FILE* out = std::fopen(outputPath, "wb");
    if (!out) {
        Say(why, "write", outputPath, plat::write_error_text(errno));
        ::close(fd);
        return false;
    }
    // Read as it stands, in whole units of the width; a wide file's mark is dropped.
    CTTextFile in(nullptr, 0, nullptr, nullptr);
    if (wide) {
        unsigned char mark[2] = {};
        // Only the little-endian mark FF FE is skipped. Anything else is rewound and read as text.
        if (::read(fd, mark, 2) != 2 || !(mark[0] == 0xFF && mark[1] == 0xFE))
            ::lseek(fd, 0, SEEK_SET);
        in.AttachHandle(fd, kTextRead, "unicode", "unicode");
        RestoreFile<char16_t>(in, out, table);
    } else {
        in.AttachHandle(fd, kTextRead, "cp1252", "cp1252");
        RestoreFile<char>(in, out, table);
    }
    in.Close();
    ::close(fd);
    if (!CloseWritten(out, outputPath, why)) {
        RemoveMade(outputPath);
        return false;
    }
    return true;
}

} // namespace kvtext
