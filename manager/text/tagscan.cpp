/*
 * Implements the reader and tag scanner declared in tagscan.h. The reader keeps one
 * zero-terminated buffer and two cursors. start_ marks where the last tag search began, and
 * current_ is the caller's read position. Refill and Append first compact the buffer, moving the
 * text from the earlier cursor onward to the front, and then add bytes after it. Consume drops a
 * prefix and shifts both cursors back with it. The free scanners work on any narrow text:
 * FindNextTag yields a range from '<' to the tag's end, and NextAttribute walks that range one
 * name=value pair per call, resuming after the value range it was given last.
 */
#include "manager/text/tagscan.h"

#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace kvtext
{

namespace
{

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

// The buffer is filled at once only when Open returns 0. A null path also returns 0, and Refill
// then finds no stream and returns kReaderStream, leaving an empty buffer for Append.
CTBufferedReader::CTBufferedReader(const char* path, long size)
{
    if (Open(path, size) == 0)
        Refill(nullptr, 0);
}

CTBufferedReader::~CTBufferedReader()
{
    CloseStream();
    std::free(buffer_);
}

void CTBufferedReader::CloseStream()
{
    if (stream_)
        std::fclose(stream_);
    stream_ = nullptr;
}

// A successful realloc empties the buffer and moves both cursors back to its start, so any held
// text is gone. Asking for the current size, or for zero, changes nothing. When realloc fails the
// old buffer stays, and the result is true whenever some buffer exists.
bool CTBufferedReader::Resize(uint32_t n)
{
    if (!buffer_ || n != size_) {
        if (n == 0)
            return buffer_ != nullptr;
        char* p = static_cast<char*>(std::realloc(buffer_, n));
        if (!p)
            return buffer_ != nullptr;
        buffer_ = p;
        size_ = n;
        buffer_[0] = 0;
        end_ = buffer_ + size_;
        current_ = start_ = buffer_;
    }
    return buffer_ != nullptr;
}

int CTBufferedReader::Open(const char* path, long size)
{
    CloseStream();
    if (size > 0 && !Resize(uint32_t(size)))
        return kReaderNoBuffer;
    // For -1 a small buffer is made first so the checks below pass; it is regrown once the file's
    // length is known.
    if (size == -1 && !Resize(8))
        return kReaderNoBuffer;
    // A null path only sizes the buffer, for a reader that is fed through Append.
    if (!path)
        return 0;
    if (!buffer_)
        return kReaderNoBuffer;
    stream_ = plat::fopen_text(path, "r", false);
    if (!stream_)
        return kReaderStream;
    if (size == -1) {
        // The length is measured on a second, binary-mode handle, so stream_ stays at its start.
        FILE* raw = std::fopen(path, "rb");
        long length = 0;
        if (raw && std::fseek(raw, 0, SEEK_END) == 0)
            length = std::ftell(raw);
        if (raw)
            std::fclose(raw);
        if (length > 0 && length < 0x3FFFFFFF && !Resize(uint32_t(length) * 2))
            return kReaderNoBuffer;
    }
    return 0;
}

long CTBufferedReader::FreeRoom() const
{
    if (!buffer_)
        return kReaderNoBuffer;
    // Counts from current_, not from the buffer's start, so text before current_ is treated as
    // reclaimable. A 100-byte buffer with 30 bytes at or after current_ gives 69.
    long room = long(size_) - long(std::strlen(current_)) - 1;
    return room > 0 ? room : 0;
}

void CTBufferedReader::Compact()
{
    // Whatever lies at or after the earlier of the two positions is kept: both must stay inside.
    char* keep = start_ < current_ ? start_ : current_;
    if (keep == buffer_)
        return;
    // Example: in "abcdef" with start_ at 2 and current_ at 4, "cdef" moves to the front and the
    // cursors become 0 and 2.
    size_t len = std::strlen(keep);
    std::memmove(buffer_, keep, len + 1);
    size_t d = size_t(keep - buffer_);
    start_ -= d;
    current_ -= d;
}

long CTBufferedReader::Refill(FILE* stream, long reserve)
{
    FILE* f = stream ? stream : stream_;
    if (!f)
        return kReaderStream;
    if (!buffer_)
        return kReaderNoBuffer;
    if (std::ferror(f))
        return kReaderStream;
    // Text before both cursors is dropped first, so the read below appends after exactly the text
    // the cursors still point into.
    Compact();
    // Room counts from the kept text, which may begin before `current`.
    size_t held = std::strlen(buffer_);
    // reserve keeps bytes free after the read: with size 100, 40 bytes held and reserve 10, at
    // most 49 bytes are read. A result of 0 means the stream had nothing more.
    long room = long(size_) - long(held) - 1 - reserve;
    if (room < 1)
        return kReaderNoRoom;
    size_t got = std::fread(buffer_ + held, 1, size_t(room), f);
    buffer_[held + got] = 0;
    // start_ goes back to the buffer's start, while current_ keeps the place Compact gave it.
    start_ = buffer_;
    return long(got);
}

long CTBufferedReader::Append(const void* bytes, uint32_t count)
{
    if (!buffer_)
        return kReaderNoBuffer;
    Compact();
    size_t held = std::strlen(buffer_);
    // One byte is kept for the terminator; bytes that do not fit are dropped, and the return value
    // says how many were taken.
    size_t room = size_ > held + 1 ? size_ - held - 1 : 0;
    size_t n = count < room ? count : room;
    std::memcpy(buffer_ + held, bytes, n);
    buffer_[held + n] = 0;
    return long(n);
}

long CTBufferedReader::Consume(const char* p)
{
    if (!buffer_)
        return kReaderNoBuffer;
    size_t held = std::strlen(buffer_);
    // p may point at the terminator, which consumes all held text.
    if (!p || p < buffer_ || p > buffer_ + held)
        return kReaderOutside;
    size_t d = size_t(p - buffer_);
    std::memmove(buffer_, p, held - d + 1);
    // Cursors inside the dropped prefix move to the buffer's start, and those after it shift back
    // by d. Example: "abcdef" with p at 3, current_ at 1 and start_ at 5 leaves "def" with
    // current_ 0 and start_ 2.
    start_ = start_ - buffer_ < long(d) ? buffer_ : start_ - d;
    current_ = current_ - buffer_ < long(d) ? buffer_ : current_ - d;
    return long(d);
}

long CTBufferedReader::NextTag(CTStrRange& range, const char* p)
{
    if (!buffer_)
        return kReaderNoBuffer;
    if (!p)
        p = current_;
    if (p < buffer_ || p > buffer_ + std::strlen(buffer_))
        return kReaderOutside;
    // start_ records where this search began, so a later Compact keeps the text from here on.
    start_ = const_cast<char*>(p);
    if (!FindNextTag(p, range))
        return kReaderNoTag;
    // range.end is the tag's last character, so current_ lands just after the tag.
    if (autoAdvance)
        current_ = const_cast<char*>(range.end + 1);
    return long(range.length);
}

long CTBufferedReader::NextTagAt(CTStrRange& range, long offset)
{
    if (!buffer_)
        return kReaderNoBuffer;
    // offset counts from current_ and may reach its terminator.
    if (offset < 0 || size_t(offset) > std::strlen(current_))
        return kReaderOutside;
    return NextTag(range, current_ + offset);
}

bool FindNextTag(const char* text, CTStrRange& range)
{
    if (!text)
        return false;
    const char* s = std::strchr(text, '<');
    if (!s)
        return false;
    // Without any '>' after the '<' there is no tag, and this holds for the special forms below
    // too.
    const char* e = std::strchr(s + 1, '>');
    if (!e)
        return false;
    if (std::strncmp(s + 1, "!--", 3) == 0) {
        // A conditional comment ends at the first '>' after its first ']'. A plain comment needs
        // the full "-->" and ends on its '>'.
        if (std::strncmp(s + 4, "[if", 3) == 0) {
            const char* rb = std::strchr(s + 7, ']');
            e = std::strchr(rb ? rb : s, '>');
        } else {
            const char* close = std::strstr(s + 4, "-->");
            e = close ? close + 2 : nullptr;
        }
        if (!e)
            return false;
    } else if (std::strncmp(s + 1, "![", 2) == 0) {
        // A "<![" section ends at "]]>", and e points at that '>'.
        const char* close = std::strstr(s + 3, "]]>");
        if (!close)
            return false;
        e = close + 2;
    } else {
        // Quoted values may hold '>' and '<'; an unquoted '<' ends the tag before it. A quote that
        // never closes (an apostrophe in text) falls back to the first '>' or inner '<'.
        char quote = 0;
        const char* p = s + 1;
        const char* found = nullptr;
        for (; *p; ++p) {
            if (quote) {
                if (*p == quote)
                    quote = 0;
            } else if (*p == '"' || *p == '\'') {
                quote = *p;
            } else if (*p == '>') {
                found = p;
                break;
            } else if (*p == '<') {
                // An unquoted '<' starts a new tag, so this tag ends on the character before it
                // and has no '>': "<a <b>" yields "<a ".
                found = p - 1;
                break;
            }
        }
        // Reached when a quote never closed: "<b it's>" ends at the first '>' and is returned
        // whole.
        if (!found) {
            const char* inner = std::strchr(s + 1, '<');
            found = inner && inner < e ? inner - 1 : e;
        }
        e = found;
    }
    range.SetRange(s, e);
    return true;
}

bool NextAttribute(const CTStrRange& tag, CTStrRange& name, CTStrRange& value)
{
    // Wide ranges and empty tags have no attributes.
    if (!tag.begin || tag.length == 0 || tag.wide)
        return false;
    const char* tagEnd = tag.begin + tag.length; // one past the last unit
    // A value with a null begin starts the walk at the tag's start; otherwise the search resumes
    // after the previous value. In <a x="1" y=2> the value "1" ends at its closing quote, which is
    // skipped, so the next call finds y=2.
    const char* from = value.begin ? value.begin + value.length : tag.begin;
    if (value.begin && from < tagEnd && (*from == '"' || *from == '\''))
        ++from; // the closing quote of the previous value
    if (from < tag.begin || from >= tagEnd)
        return false;
    const char* eq = static_cast<const char*>(std::memchr(from, '=', size_t(tagEnd - from)));
    if (!eq)
        return false;
    // The name is the last run of non-blank characters before the '=', with blanks allowed before
    // the '='. A leading '<' is stripped, so <a=1> gives the name a.
    const char* ne = eq - 1;
    while (ne >= from && (*ne == ' ' || *ne == '\t' || *ne == '\n' || *ne == '\r'))
        --ne;
    const char* nb = ne;
    while (nb > from && !IsBlank(nb[-1]))
        --nb;
    while (nb <= ne && (IsBlank(*nb) || *nb == '<'))
        ++nb;
    const char* last = tagEnd - 1;
    // lastInside leaves out a closing '>', so a quoted value that never closes stops before it.
    const char* lastInside = (*last == '>') ? last - 1 : last;
    const char* vb = eq + 1;
    // Blanks and '>' after the '=' are skipped, so x= at the tag's end gives an empty value.
    while (vb < tagEnd && (IsBlank(*vb) || *vb == '>'))
        ++vb;
    const char* ve;
    if (vb < tagEnd && (*vb == '"' || *vb == '\'')) {
        // The value ends at the next copy of the quote that opened it, and the range excludes both
        // quotes.
        const char* close = static_cast<const char*>(std::memchr(vb + 1, *vb, size_t(tagEnd - vb - 1)));
        ++vb;
        ve = close ? close - 1 : lastInside;
    } else {
        // An unquoted value runs up to the next blank or '>'.
        ve = vb;
        while (ve < tagEnd && !IsBlank(*ve) && *ve != '>')
            ++ve;
        --ve;
    }
    // When no name stands before the '=', the name is an empty range anchored at the '='.
    if (nb > ne)
        name.SetText(eq, 0);
    else
        name.SetRange(nb, ne);
    if (vb > ve || vb >= tagEnd)
        value.SetText(vb < tagEnd ? vb : tagEnd - 1, 0);
    else
        value.SetRange(vb, ve);
    // An empty value must still move the search on past its '=', even at the tag's end.
    if (value.length == 0)
        value.begin = eq + 1;
    return true;
}

bool FindAttribute(const CTStrRange& tag, const char* name, CTStrRange& value)
{
    CTStrRange n, v;
    while (NextAttribute(tag, n, v)) {
        // Names match case-insensitively and over their full length. The first match wins, and a
        // miss leaves value cleared.
        if (n.length == std::strlen(name) && n.CompareNoCase(name) == 0) {
            value = v;
            return true;
        }
    }
    value.Clear();
    return false;
}

size_t GetTagName(const CTStrRange& tag, char* buffer, size_t cap)
{
    if (buffer && cap)
        buffer[0] = 0;
    // Needs a narrow range that begins with '<' and a buffer with room for at least the
    // terminator.
    if (!tag.begin || tag.wide || tag.length < 2 || tag.begin[0] != '<' || !buffer || cap == 0)
        return 0;
    const char* p = tag.begin + 1;
    const char* last = tag.begin + tag.length - 1; // the tag's end, excluded
    // The name runs from the first non-blank after '<' up to the next blank and never takes the
    // range's last character, so <br/> gives "br/".
    while (p < last && IsBlank(*p))
        ++p;
    const char* q = p;
    while (q < last && !IsBlank(*q))
        ++q;
    size_t n = size_t(q - p);
    if (n > cap - 1)
        n = cap - 1;
    std::memcpy(buffer, p, n);
    buffer[n] = 0;
    return n;
}

bool GetAttributes(const CTStrRange& tag, CTAttributePair* pairs, int* countInOut)
{
    if (!countInOut)
        return false;
    int cap = *countInOut, found = 0;
    CTStrRange n, v;
    // pairs must have room for *countInOut entries. Attributes past that are neither stored nor
    // counted, and *countInOut comes back holding how many were filled.
    while (found < cap && NextAttribute(tag, n, v)) {
        pairs[found].name = n;
        pairs[found].value = v;
        ++found;
    }
    *countInOut = found;
    return found > 0;
}

} // namespace kvtext
