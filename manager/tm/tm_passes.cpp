#include "manager/tm/tm_passes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "manager/core/app.h"
#include "manager/run/passes.h"
#include "manager/text/sentencebuffer.h"
#include "manager/text/textfile.h"
#include "manager/tm/tm_link.h"
#include "platform/codepage.h"

namespace vyr
{

const std::u16string_view kTMPlaceholder = u"xqetmnoqx";

namespace
{

using U16 = std::u16string;
using U16View = std::u16string_view;

constexpr U16View kLineMark = u"$$!>tm";
constexpr uint32_t kChunkBytes = 38526;
constexpr int kSentenceUnits = 8192;

bool IsBlank(char16_t u)
{
    return u == ' ' || u == '\t' || u == '\r' || u == '\n';
}

bool IsDigit(char16_t u)
{
    return u >= '0' && u <= '9';
}

U16 Ascii(std::string_view s)
{
    return U16(s.begin(), s.end());
}

size_t TrailingBlanks(const U16& t)
{
    size_t j = 0;
    while (j < t.size() && IsBlank(t[t.size() - 1 - j]))
        ++j;
    return j;
}

// A line the system writes itself: "$$" ... "$$", trailing periods and blanks aside.
bool IsMarkupLine(U16View s)
{
    if (s.size() < 2 || s.substr(0, 2) != u"$$")
        return false;
    size_t e = s.size();
    while (e > 0 && (s[e - 1] == '.' || IsBlank(s[e - 1])))
        --e;
    return e >= 4 && s.substr(e - 2, 2) == u"$$";
}

// Text that looks like one of the passes' own lines would steer the post-pass (which index file
// it reads and deletes, how a sentence is merged), so it is kept from looking like one.
void DefuseLineMarks(U16& s)
{
    for (size_t at = s.find(kLineMark); at != U16::npos; at = s.find(kLineMark, at + kLineMark.size())) {
        s[at + 4] = 'T';
        s[at + 5] = 'M';
    }
}

// "tm" NNN "-" LLLLL and the text. The callers keep n below 1000 and the length within five digits.
U16 Record(size_t n, U16View text)
{
    U16 r = u"tm000-00000";
    for (size_t i = 4, v = n; i >= 2; --i, v /= 10)
        r[i] = static_cast<char16_t>(u'0' + v % 10);
    for (size_t i = 10, v = text.size(); i >= 6; --i, v /= 10)
        r[i] = static_cast<char16_t>(u'0' + v % 10);
    return r + U16(text);
}

std::string IndexBytes(const U16& units)
{
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
        bytes.push_back(static_cast<char>(u & 0xff));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

// The caller's callback; one that throws is dropped for the rest of the pass.
bool GoOn(ProgressFn& callback)
{
    if (!callback)
        return true;
    try {
        return callback();
    } catch (...) {
        callback = nullptr;
        return true;
    }
}

// A piece joins L with one space between, unless either side already has one.
void Join(U16& l, U16View piece)
{
    if (!l.empty() && l.back() != ' ' && (piece.empty() || piece[0] != ' '))
        l += ' ';
    l += piece;
}

// Lines with their ends: LF, else CR (with an LF right after it).
std::vector<U16View> SplitLines(U16View text)
{
    std::vector<U16View> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(u'\n', pos);
        if (end == U16View::npos) {
            end = text.find(u'\r', pos);
            if (end != U16View::npos && end + 1 < text.size() && text[end + 1] == '\n')
                ++end;
        }
        end = end == U16View::npos ? text.size() : end + 1;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

// The line end a text ends with: LF, CR LF or a lone CR; empty when none.
U16 LineEndOf(U16View s)
{
    if (!s.empty() && s.back() == '\n')
        return s.size() >= 2 && s[s.size() - 2] == '\r' ? U16(u"\r\n") : U16(u"\n");
    if (!s.empty() && s.back() == '\r')
        return u"\r";
    return {};
}

U16View Trim(U16View s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool ReadAll(kvtext::CTTextFile& in, U16& text)
{
    std::string buf(kChunkBytes, '\0');
    std::string bytes;
    for (;;) {
        long n = in.Read(buf.data(), kChunkBytes);
        if (n <= 0)
            break;
        bytes.append(buf.data(), static_cast<size_t>(n));
    }
    if (in.GetStatus() != kvtext::kTextOk && in.GetStatus() != kvtext::kTextEof)
        return false;
    text.resize(bytes.size() / 2);
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return true;
}

bool WriteUnits(kvtext::CTTextFile& out, U16View text)
{
    if (text.empty())
        return true;
    return out.Write(text.data(), static_cast<uint32_t>(text.size() * 2)) >= 0 &&
           out.GetStatus() == kvtext::kTextOk;
}

std::string ParentOf(const std::string& path)
{
    return std::filesystem::path(path).parent_path().lexically_normal().string();
}

} // namespace

TMSentence BuildTMSentence(const TMSegment* segments, int count, bool plainRun)
{
    TMSentence s;
    U16& t = s.text;
    size_t n = 0;
    size_t pending = U16::npos; // where the open plain run starts in T
    bool afterMatch = false;
    for (int k = 0; k < count; ++k) {
        const TMSegment& seg = segments[k];
        if (seg.kind == TM_SEGMENT_PLAIN) {
            U16View text = seg.text && seg.text != TM_NO_TEXT ? U16View(seg.text) : U16View();
            if (pending == U16::npos)
                pending = t.size();
            if (!t.empty() && !IsBlank(t.back()) && !text.empty() && !IsBlank(text[0]))
                t += ' ';
            t += text;
            if (afterMatch) {
                // The run after a match is a sentence of its own for the engine.
                size_t j = TrailingBlanks(t);
                if (j < 3) {
                    size_t last = t.size() - j; // one past the last non-blank unit
                    if (last > 0 && t[last - 1] != '.' && t[last - 1] != '!' && t[last - 1] != '?') {
                        t.insert(last, 1, u'.');
                    }
                    char16_t fill = j == 0 ? u' ' : t.back();
                    while (TrailingBlanks(t) < 3)
                        t += fill;
                }
                s.marker += '.';
                pending = U16::npos;
                afterMatch = false;
            }
            continue;
        }
        if (!seg.text || seg.text == TM_NO_TEXT)
            continue;
        U16View text(seg.text);
        // A translation longer than its record can say is no usable one; match numbers end at 255.
        if (text.size() > kTMMaxRecordUnits || n >= kTMMaxEntries)
            continue;
        if (!t.empty() && t.back() != ' ')
            t += ' ';
        if (pending != U16::npos) {
            if (!plainRun)
                t += kTMPlaceholder;
            t += u".   ";
            s.marker += '.';
            pending = U16::npos;
        }
        t += kTMPlaceholder;
        s.marker += Ascii(std::to_string(n));
        afterMatch = true;
        s.index += Record(n, text);
        ++n;
    }
    if (pending != U16::npos && !s.marker.empty()) {
        if (!plainRun)
            t.insert(pending, kTMPlaceholder);
        s.marker += '.';
    }

    // A trailing "$$>tms ... <$$" mark is not the engine's to see.
    size_t e = t.size();
    while (e > 0 && t[e - 1] == ' ')
        --e;
    if (e >= 3 && U16View(t).substr(e - 3, 3) == u"<$$") {
        size_t dollar = e > 3 ? t.rfind(u'$', e - 4) : U16::npos;
        if (dollar != U16::npos && U16View(t).substr(dollar, 5) == u"$>tms")
            t.resize(dollar >= 2 ? dollar - 2 : 0);
    }
    bool words = false;
    for (char16_t u : t)
        words = words || !IsBlank(u);
    if (words) {
        size_t last = t.size();
        while (last > 0 && (t[last - 1] == ' ' || t[last - 1] == '\t' || t[last - 1] == '\n'))
            --last;
        char16_t u = last > 0 ? t[last - 1] : 0;
        if (u != '\r' && u != '.' && u != '!' && u != '?')
            t += '.';
    }
    t += u"\r\n";
    return s;
}

namespace
{
std::string WithoutExtension(const std::string& path)
{
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}
} // namespace

std::string TMIndexPath(const std::string& output)
{
    return WithoutExtension(output) + ".tmndx";
}

TMEntries ReadTMRecords(std::string_view bytes, uint64_t offset)
{
    TMEntries entries;
    if (offset % 2 || offset > bytes.size())
        return entries;
    size_t pos = static_cast<size_t>(offset) / 2;
    const size_t units = bytes.size() / 2;
    auto unit = [&](size_t i) -> char16_t {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    };
    auto number = [&](size_t at, size_t digits, size_t& value) {
        value = 0;
        for (size_t i = 0; i < digits; ++i) {
            char16_t u = unit(at + i);
            if (!IsDigit(u))
                return false;
            value = value * 10 + (u - '0');
        }
        return true;
    };
    for (;;) {
        if (pos + 11 > units || unit(pos) != 't' || unit(pos + 1) != 'm' || unit(pos + 5) != '-')
            break;
        size_t n = 0, length = 0;
        if (!number(pos + 2, 3, n) || !number(pos + 6, 5, length) || length == 0 || pos + 11 + length > units)
            break;
        pos += 11;
        if (n < kTMMaxEntries) {
            if (entries.size() <= n)
                entries.resize(n + 1);
            U16 text(length, u'\0');
            for (size_t i = 0; i < length; ++i)
                text[i] = unit(pos + i);
            entries[n] = std::move(text);
        }
        pos += length;
    }
    return entries;
}

namespace
{
// A piece of the engine's line joins L; one of periods and blanks only is the sentence's end: it
// closes L unless L ends a sentence already (a stored translation brings its own).
void JoinPiece(U16& l, U16View piece)
{
    if (std::all_of(piece.begin(), piece.end(), [](char16_t u) { return u == '.' || IsBlank(u); })) {
        size_t e = l.size();
        while (e > 0 && IsBlank(l[e - 1]))
            --e;
        if (e > 0 && piece.find(u'.') != U16View::npos && l[e - 1] != '.' && l[e - 1] != '!' &&
            l[e - 1] != '?')
            l.insert(e, 1, u'.');
        return;
    }
    Join(l, piece);
}
} // namespace

std::u16string MergeByMarker(std::u16string_view r, std::u16string_view m, const TMEntries& entries,
                             bool wrap)
{
    U16 l;
    for (size_t k = 0; k < m.size();) {
        char16_t u = m[k];
        if (u == '.') {
            bool last = k + 1 == m.size();
            ++k;
            if (r.empty()) {
                l += ' ';
                continue;
            }
            size_t cut = last ? U16View::npos : r.find(u".  ");
            if (cut == U16View::npos) {
                JoinPiece(l, r);
                r = {};
                continue;
            }
            // The period is the pre-pass's; one before it is the sentence's own and stays.
            JoinPiece(l, r.substr(0, cut));
            r.remove_prefix(cut + 3);
            while (!r.empty() && (r[0] == '.' || r[0] == ' ' || r[0] == '\t' || r[0] == '\n'))
                r.remove_prefix(1);
        } else if (IsDigit(u)) {
            size_t n = 0;
            while (k < m.size() && IsDigit(m[k])) {
                n = n * 10 + (m[k] - '0');
                if (n > kTMMaxEntries)
                    n = kTMMaxEntries; // no such entry; keeps the number from overflowing
                ++k;
            }
            if (n < entries.size() && entries[n]) {
                Join(l, wrap ? U16(1, u'\x02') + *entries[n] + u'\x03' : *entries[n]);
            } else {
                l += wrap ? U16(u"\x02 \x03") : U16(u" ");
            }
        } else {
            break;
        }
    }
    for (char16_t u : r)
        if (u != '.' && u != ' ' && u != '\r' && u != '\n') {
            l += r;
            break;
        }
    return l;
}

void RemoveTMPlaceholders(std::u16string& line)
{
    size_t from = 0;
    for (;;) {
        size_t at = line.find(u"qetm", from);
        if (at == U16::npos || at == 0 || (line[at - 1] != 'x' && line[at - 1] != 'X'))
            return;
        size_t qx = line.find(u"qx", at + 4);
        if (qx == U16::npos)
            return;
        size_t end = std::min(qx + 3, line.size());
        line.erase(at - 1, end - (at - 1));
        from = at - 1;
    }
}

bool MergeTMOutput(std::u16string_view text, bool wrap,
                   const std::function<std::optional<std::string>(const std::u16string& path)>& openIndex,
                   const ProgressFn& progress, std::u16string& out)
{
    ProgressFn callback = progress;
    std::vector<U16View> lines = SplitLines(text);
    std::optional<std::string> index;
    bool interimSeen = false;
    U16 held;
    bool joinPending = false; // the last merged line's end was the pre-pass's, not the text's
    auto emit = [&](U16 line) {
        RemoveTMPlaceholders(line);
        if (joinPending && !line.empty()) {
            if (!out.empty() && !IsBlank(out.back()) && !IsBlank(line[0]))
                out += ' ';
            joinPending = false;
        }
        out += line;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        U16View line = lines[i];
        bool onlyBlank = true;
        for (char16_t u : line)
            onlyBlank = onlyBlank && (u == ' ' || u == '\r' || u == '\n');
        if (onlyBlank) {
            held += line;
            continue;
        }
        size_t at = line.find(kLineMark);
        if (at == U16View::npos) {
            emit(held + U16(line));
            held.clear();
        } else {
            // The pre-pass writes a marker line after a whole line or in front of the line's
            // rest, so the blank lines held here are the input's, every one of them.
            U16 before = held + U16(line.substr(0, at));
            held.clear();
            if (!before.empty())
                emit(before);
            U16View content = line.substr(at + kLineMark.size());
            content = content.substr(0, content.find(u'<'));
            if (content.substr(0, 11) == u"interimfile") {
                // One index file per run: a later line naming another is not ours.
                if (!interimSeen) {
                    interimSeen = true;
                    size_t eq = content.find(u'=');
                    if (eq != U16View::npos && openIndex)
                        index = openIndex(U16(Trim(content.substr(eq + 1))));
                }
            } else if (i + 1 < lines.size()) {
                U16View r = lines[i + 1];
                if (r.substr(0, 2) == u"$$")
                    r = {}; // not a translation: that line is read next
                else
                    ++i;
                size_t mAt = content.find(u"m:");
                U16View marker = mAt == U16View::npos ? U16View() : content.substr(mAt + 2);
                U16View flags =
                    marker.find(u' ') == U16View::npos ? U16View() : marker.substr(marker.find(u' '));
                marker = marker.substr(0, marker.find(u' '));
                bool join = flags.find(u" j") != U16View::npos;
                U16 lineEnd = LineEndOf(r);
                r.remove_suffix(lineEnd.size());
                uint64_t offset = 0;
                bool digits = false;
                for (size_t k = 0; k < content.size() && IsDigit(content[k]) && offset < (uint64_t(1) << 40);
                     ++k) {
                    offset = offset * 10 + (content[k] - '0');
                    digits = true;
                }
                if (!index) {
                    emit(U16(r) + (join ? U16() : lineEnd));
                } else {
                    TMEntries entries = digits ? ReadTMRecords(*index, offset) : TMEntries();
                    U16 l;
                    if (!r.empty()) {
                        // The blanks that closed the pre-pass's runs are not the text's.
                        l = MergeByMarker(r, marker, entries, wrap);
                        while (!l.empty() && (l.back() == ' ' || l.back() == '\t'))
                            l.pop_back();
                        l += join ? U16() : lineEnd;
                    } else {
                        for (const auto& e : entries)
                            if (e)
                                Join(l, *e);
                        l += join ? U16() : lineEnd.empty() ? U16(u"\n") : lineEnd;
                    }
                    emit(std::move(l));
                }
                joinPending = join;
            }
        }
        if (!GoOn(callback))
            return false;
    }
    // Blank lines at the end are the input's: the pre-pass adds none.
    out += held;
    return true;
}

int TMPrePass(CVyrApp& app, int systemIndex, const std::string& input, const std::string& output,
              bool plainRun, const ProgressFn& progress)
{
    if (systemIndex < 0 || static_cast<size_t>(systemIndex) >= app.systems.size())
        return 0;
    if (!PrepareTM(app, systemIndex, false))
        return 0;
    const SystemRecord& system = app.systems[systemIndex];
    const int source = static_cast<int>(system.pairId >> 16 & 0xff);
    const int target = static_cast<int>(system.pairId & 0xff);
    U16 sourceDb, targetDb;
    if (!FindDefaultTMPair(source, target, sourceDb, targetDb))
        return 0;
    const TMLink& link = TheTMLink();
    size_t cut = sourceDb.find_last_of(u"/\\");
    U16 folder = cut == U16::npos ? U16() : sourceDb.substr(0, cut);
    TMHandle search = link.createSearch(sourceDb.c_str(), folder.c_str(), source, target);
    if (!search)
        return kRunMemoryUnreadable; // the pair has a memory: translating without it would pass unnoticed

    const std::string charset = app.GetSystemEncoding(system.pairId, false);
    const std::string indexPath = TMIndexPath(output);
    kvtext::CTTextFile in(input.c_str(), kvtext::kTextRead, charset.c_str(), "unicode");
    kvtext::CTTextFile out(output.c_str(), kvtext::kTextWrite, "unicode", charset.c_str());
    FILE* index = nullptr;
    auto fail = [&] {
        link.closeHandle(search);
        in.Close();
        out.Close();
        if (index)
            std::fclose(index);
        ::unlink(output.c_str());
        ::unlink(indexPath.c_str());
        return 0;
    };
    if (!in.IsOpen() || in.GetStatus() != kvtext::kTextOk || !out.IsOpen() ||
        out.GetStatus() != kvtext::kTextOk)
        return fail();
    index = std::fopen(indexPath.c_str(), "wb");
    if (!index)
        return fail();
    bool ok = WriteUnits(out, u"$$!>tminterimfile=" + plat::utf8_to_utf16(indexPath) + u"<!$$.\r\n");

    std::vector<TMSegment> segments(TM_SEGMENTS_MAX);
    // One piece of a line: the text goes to the engine as it stands unless the memory holds part of
    // it; then a marker line ties the translation line that follows to its records. The engine
    // keeps line ends, so the output gets exactly the input's lines: a piece without a line end of
    // its own (more text follows on its line, or the input ends) gets one for the engine, and its
    // marker says so (" j"), so that the post-pass joins the line again.
    auto processPiece = [&](U16 s) {
        U16 lineEnd = LineEndOf(s);
        s.resize(s.size() - lineEnd.size());
        DefuseLineMarks(s);
        if (!IsMarkupLine(s) && std::any_of(s.begin(), s.end(), [](char16_t u) { return !IsBlank(u); })) {
            int count = TM_SEGMENTS_MAX;
            std::memset(segments.data(), 0, segments.size() * sizeof(TMSegment));
            bool found = link.search(search, s.c_str(), segments.data(), &count);
            count = std::clamp(count, 0, TM_SEGMENTS_MAX);
            // A translation longer than a record can say is not dropped with its phrase: the
            // engine gets the sentence as it stands.
            for (int k = 0; found && k < count; ++k)
                found = segments[k].kind == TM_SEGMENT_PLAIN || !segments[k].text ||
                        segments[k].text == TM_NO_TEXT ||
                        std::char_traits<char16_t>::length(segments[k].text) <= kTMMaxRecordUnits;
            TMSentence built;
            if (found)
                built = BuildTMSentence(segments.data(), count, plainRun);
            if (!built.index.empty()) {
                long offset = std::ftell(index);
                std::string bytes = IndexBytes(built.index + u"tm000-00000");
                ok = ok && offset >= 0 && std::fwrite(bytes.data(), 1, bytes.size(), index) == bytes.size();
                ok = ok && WriteUnits(out, u"$$!>tm" + Ascii(std::to_string(offset)) + u" m:" + built.marker +
                                               (lineEnd.empty() ? u" j" : u"") + u"<!$$.\r\n");
                U16& t = built.text;
                t.resize(t.size() - LineEndOf(t).size());
                s = std::move(t);
                if (lineEnd.empty())
                    lineEnd = u"\r\n";
            }
        }
        ok = ok && WriteUnits(out, s + lineEnd);
    };
    // The sentence buffer may hand out text of several lines (a period before a line end can pass
    // for an abbreviation's); each line is a piece of its own.
    auto process = [&](U16View s) {
        while (!s.empty()) {
            size_t lf = s.find(u'\n');
            size_t n = lf == U16View::npos ? s.size() : lf + 1;
            processPiece(U16(s.substr(0, n)));
            s.remove_prefix(n);
        }
    };

    ProgressFn callback = progress;
    kvtext::CTSentenceBuffer sentences(kSentenceUnits, false);
    sentences.SetWide(true);
    sentences.oneSentencePerCall = true;
    sentences.keepTail = true;
    sentences.addSpaceAfterPeriod = false; // the text goes on as the user wrote it
    static const char16_t kEmpty[1] = {0};
    std::string buf(kChunkBytes, '\0');
    std::string carry;
    for (;;) {
        long got = in.Read(buf.data(), kChunkBytes);
        if (got <= 0)
            break;
        std::string bytes = carry + buf.substr(0, static_cast<size_t>(got));
        carry = bytes.substr(bytes.size() / 2 * 2);
        U16 chunk(bytes.size() / 2, u'\0');
        std::memcpy(chunk.data(), bytes.data(), chunk.size() * 2);
        for (char16_t& u : chunk)
            if (u == 0)
                u = ' '; // the buffer takes zero-terminated text
        size_t pos = 0;
        for (;;) {
            int used = 0;
            const char16_t* r =
                sentences.NextSentenceW(pos < chunk.size() ? chunk.c_str() + pos : kEmpty, &used);
            pos += static_cast<size_t>(used);
            if (*r) {
                process(r);
                continue;
            }
            if (pos >= chunk.size() || used == 0)
                break;
        }
        if (!ok || !GoOn(callback))
            return fail();
    }
    if (in.GetStatus() != kvtext::kTextOk && in.GetStatus() != kvtext::kTextEof)
        return fail();
    for (const char16_t* r; *(r = sentences.NextSentenceW(kEmpty, nullptr));)
        process(r);
    for (const char16_t* r; *(r = sentences.NextSentenceW(nullptr, nullptr));)
        process(r);
    out.Flush();
    ok = ok && out.GetStatus() == kvtext::kTextOk;
    ok = std::fclose(index) == 0 && ok;
    index = nullptr;
    if (!ok)
        return fail();
    link.closeHandle(search);
    in.Close();
    out.Close();
    return 1;
}

int TMPostPass(CVyrApp& app, int systemIndex, std::string& path, bool wrap, const ProgressFn& callback)
{
    if (systemIndex < 0 || static_cast<size_t>(systemIndex) >= app.systems.size())
        return 0;
    const std::string finalPath = WithoutExtension(path) + ".tmp.final";
    const std::string charset = app.GetSystemEncoding(app.systems[systemIndex].pairId, true);
    kvtext::CTTextFile in(path.c_str(), kvtext::kTextRead, charset.c_str(), "unicode");
    if (!in.IsOpen() || in.GetStatus() != kvtext::kTextOk)
        return 0;
    kvtext::CTTextFile out(finalPath.c_str(), kvtext::kTextWrite, "unicode", charset.c_str());
    if (!out.IsOpen() || out.GetStatus() != kvtext::kTextOk)
        return 0;
    U16 text;
    ReadAll(in, text);
    in.Close();

    // Only an index file of this run: one beside the engine output, named as the pre-pass names it.
    const std::string folder = ParentOf(path);
    std::string indexPath;
    auto openIndex = [&](const U16& named) -> std::optional<std::string> {
        std::string p = plat::utf16_to_utf8(named);
        if (p.size() < 6 || p.compare(p.size() - 6, 6, ".tmndx") != 0 || ParentOf(p) != folder)
            return std::nullopt;
        FILE* f = std::fopen(p.c_str(), "rb");
        if (!f)
            return std::nullopt;
        std::string bytes;
        char block[8192];
        for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
            bytes.append(block, n);
        std::fclose(f);
        indexPath = p;
        return bytes;
    };
    U16 merged;
    MergeTMOutput(text, wrap, openIndex, callback, merged);
    WriteUnits(out, merged);
    out.Close();
    ::unlink(path.c_str());
    if (!indexPath.empty())
        ::unlink(indexPath.c_str());
    path = finalPath;
    return 1;
}

void InstallTMPasses()
{
    RunPasses passes = GetRunPasses();
    passes.tmPrePass = [](int systemIndex, const std::string& in, const std::string& out, bool plainRun,
                          const ProgressFn& callback) {
        return TMPrePass(App(), systemIndex, in, out, plainRun, callback);
    };
    passes.tmPostPass = [](int systemIndex, std::string& path, bool option, const ProgressFn& callback) {
        return TMPostPass(App(), systemIndex, path, option, callback) == 1;
    };
    SetRunPasses(std::move(passes));
}

} // namespace vyr
