/*
 * Reads and edits sectioned "key = value" text files. Open expands environment variables in the
 * path and opens the file. FindSection finds a "[name]" header and caches its offsets, and FindKey
 * then scans the key lines after it up to the next header. SetValue never writes through the open
 * stream: Rewrite copies the file into a temporary file beside it with the change spliced in,
 * renames that over the original and reopens it. The Profile dialect only reads, honours ';'
 * comments and lets an empty key match the section's first key line. ScrambleBuffer transforms a
 * byte buffer in place.
 */
#include "base/util/infofile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/util/strfuncs.h"
#include "platform/files.h"

namespace
{

// A path as long as the system takes: a 255-character limit would refuse systems installed in
// deep folders.
constexpr size_t kPathUnits = PATH_MAX;
constexpr size_t kInfoLineChunk = 4094;    // an information-file line is read in chunks of this many bytes
constexpr size_t kProfileLineChunk = 4095; // the profile reader's line limit
// Size of the stack buffer CopyRange moves bytes through.
constexpr size_t kCopyChunk = 2048;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// An all-blank string gives an empty result.
std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// The profile's comments: a ';' first on the line, or after a blank or tab, cuts the rest.
std::string CutComment(const std::string& line)
{
    // A ';' inside a word stays, so "a;b" is kept whole, while "x=1 ;note" becomes "x=1 ".
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == ';' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t'))
            return line.substr(0, i);
    return line;
}

bool WriteAll(int fd, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    // write may take fewer bytes than asked, so it loops; EINTR retries, and any other error gives
    // false with part of the data already written.
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Copies [from, to) of the stream into fd.
bool CopyRange(FILE* f, long from, long to, int fd)
{
    if (from >= to)
        return true;
    if (std::fseek(f, from, SEEK_SET) != 0)
        return false;
    char buf[kCopyChunk];
    long left = to - from;
    while (left > 0) {
        size_t want = left < long(sizeof buf) ? size_t(left) : sizeof buf;
        size_t got = std::fread(buf, 1, want, f);
        // got is 0 at end of file or on a read error, so a stream shorter than `to` fails the
        // copy.
        if (got == 0 || !WriteAll(fd, buf, got))
            return false;
        left -= long(got);
    }
    return !std::ferror(f);
}

// Returns the end offset and restores the position, or -1 if the seek to the end fails.
long StreamEnd(FILE* f)
{
    long here = std::ftell(f);
    if (std::fseek(f, 0, SEEK_END) != 0)
        return -1;
    long end = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return end;
}

} // namespace

// GetValue and SetValue refuse to work unless validMarker_ holds kValidMarker; the destructor
// zeroes it.
InfoFile::InfoFile(Dialect dialect) : validMarker_(kValidMarker), dialect_(dialect) {}

InfoFile::~InfoFile()
{
    Close();
    validMarker_ = 0;
}

void InfoFile::Close()
{
    // The cached section offsets belong to the closed file, so they are dropped with it.
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    haveSection_ = false;
    currentSection_.clear();
}

int InfoFile::Open(const char* path, bool readOnly)
{
    Close();
    // A path of PATH_MAX bytes or more is refused, so the copy below always fits with its NUL.
    if (!path || std::strlen(path) >= kPathUnits)
        return 0;
    char expanded[kPathUnits];
    std::strcpy(expanded, path);
    ExpandEnvVars(expanded, sizeof expanded);
    // The profile reader only reads, so a read-only profile must still open.
    bool rdonly = readOnly || dialect_ == Dialect::Profile;
    file_ = std::fopen(expanded, rdonly ? "rb" : "r+b");
    // path_ is stored even when fopen fails; OpenOrCreate relies on it to create the file.
    path_ = expanded;
    // Bit 1 of openFlags_ marks read-only; OpenOrCreate adds bit 2.
    openFlags_ = rdonly ? 1 : 0;
    if (!file_)
        return 0;
    fileEnd_ = StreamEnd(file_);
    std::rewind(file_);
    return 1;
}

int InfoFile::OpenOrCreate(const char* path, bool readOnly)
{
    if (Open(path, readOnly)) {
        openFlags_ |= 2;
        return 1;
    }
    if (path_.empty())
        return 0;
    // "a+b" creates a missing file. Later edits go through Rewrite, which reopens the file with
    // "r+b".
    file_ = std::fopen(path_.c_str(), "a+b");
    if (!file_)
        return 0;
    openFlags_ |= 2;
    fileEnd_ = StreamEnd(file_);
    std::rewind(file_);
    return 1;
}

bool InfoFile::ReadLine(std::string& line)
{
    line.clear();
    // A longer line comes back in pieces, and the next call resumes mid-line: an Info line of 5000
    // bytes reads as 4094 bytes, then 906.
    size_t limit = dialect_ == Dialect::Profile ? kProfileLineChunk : kInfoLineChunk;
    int c;
    while (line.size() < limit && (c = std::getc(file_)) != EOF) {
        line.push_back(char(c));
        if (c == '\n')
            break;
    }
    // False only at end of file with nothing read; a last line without '\n' is still returned.
    return !line.empty();
}

bool InfoFile::FindSection(const char* section)
{
    // Seeking just past the cached header leaves FindKey to scan from the section's first line.
    if (haveSection_ && currentSection_ == section) {
        std::fseek(file_, afterSectionOffset_, SEEK_SET);
        return true;
    }
    std::rewind(file_);
    std::string raw;
    for (;;) {
        // The offset is taken before the read, so it is where the header line starts.
        long start = std::ftell(file_);
        if (!ReadLine(raw))
            break;
        std::string line = Trim(dialect_ == Dialect::Profile ? CutComment(raw) : raw);
        if (line.empty() || line[0] != '[')
            continue;
        // Text after ']' is ignored; a '[' line with no ']' is not a header.
        size_t close = line.find(']', 1);
        if (close == std::string::npos)
            continue;
        if (Trim(line.substr(1, close - 1)) == section) {
            currentSection_ = section;
            haveSection_ = true;
            sectionLineOffset_ = start;
            afterSectionOffset_ = std::ftell(file_);
            return true;
        }
    }
    // The EOF flag from the scan is cleared so later reads and seeks work.
    std::clearerr(file_);
    std::rewind(file_);
    return false;
}

// Returns the starting offset of the matching line, or -1. In the Info dialect a line without '='
// ends the search; the Profile dialect skips such lines.
long InfoFile::FindKey(const char* key, std::string* value)
{
    std::string raw;
    for (;;) {
        long start = std::ftell(file_);
        if (!ReadLine(raw))
            break;
        std::string line = Trim(dialect_ == Dialect::Profile ? CutComment(raw) : raw);
        if (line.empty()) {
            if (dialect_ == Dialect::Profile && !raw.empty() && raw[0] == '[')
                break;
            continue;
        }
        if (line[0] == '[')
            break;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            if (dialect_ == Dialect::Profile)
                continue;
            break;
        }
        std::string k = Trim(line.substr(0, eq));
        // Names compare exactly, case included, after trimming; the value is trimmed too.
        if (k == key || (dialect_ == Dialect::Profile && !*key)) {
            if (value)
                *value = Trim(line.substr(eq + 1));
            return start;
        }
    }
    std::clearerr(file_);
    return -1;
}

bool InfoFile::UsePath(const char* path)
{
    // A null or empty path means the file already open.
    if (!path || !*path)
        return true;
    if (std::strlen(path) >= kPathUnits)
        return false;
    char expanded[kPathUnits];
    std::strcpy(expanded, path);
    ExpandEnvVars(expanded, sizeof expanded);
    if (file_ && path_ == expanded)
        return true;
    // Opens read-write, except that the Profile dialect forces read-only; a read-only file
    // therefore fails here in the Info dialect.
    return Open(expanded, false) == 1;
}

int InfoFile::GetValue(const char* section, const char* key, char* value, size_t cap, const char* path)
{
    if (!UsePath(path))
        return 0;
    // UsePath runs first, so a path can open the file before the checks below.
    if (validMarker_ != kValidMarker || !file_ || !key || !value || cap == 0 || !section)
        return 0;
    if (!*key && dialect_ != Dialect::Profile)
        return 0;
    // From here on, a failure leaves value empty.
    value[0] = 0;
    if (!FindSection(section))
        return 0;
    std::string v;
    if (FindKey(key, &v) < 0)
        return 0;
    // The value is cut to fit: cap 4 and "hello" give "hel".
    size_t n = v.size() < cap - 1 ? v.size() : cap - 1;
    std::memcpy(value, v.data(), n);
    value[n] = 0;
    return 1;
}

int InfoFile::SetValue(const char* section, const char* key, const char* value, const char* path)
{
    if (dialect_ == Dialect::Profile)
        return 0;
    if (!UsePath(path))
        return 0;
    if (validMarker_ != kValidMarker || !file_ || !key || !*key || !section)
        return 0;
    std::string line;
    // A null value deletes the key; otherwise the replacement line is "key = value\r\n".
    if (value)
        line = Trim(key) + " = " + Trim(value) + "\r\n";
    if (!FindSection(section)) {
        // Deleting from a missing section succeeds with nothing to do.
        if (!value)
            return 1;
        if (openFlags_ & 1)
            return 0; // a read-only file cannot take a new section
        long end = StreamEnd(file_);
        if (end < 0)
            return 0;
        // A new section is appended at the end with its key line, after a CR LF.
        std::string header = "\r\n[" + std::string(section) + "]\r\n";
        std::string text = header + line;
        if (!Rewrite(end, end, &text, false))
            return 0;
        // Bytes before the old end did not change, so the new offsets stay valid after the reopen.
        currentSection_ = section;
        haveSection_ = true;
        sectionLineOffset_ = end;
        afterSectionOffset_ = end + long(header.size());
        return 1;
    }
    long at = FindKey(key, nullptr);
    long skipTo;
    if (at >= 0) {
        // The key was found in the first piece of a longer line: the replaced line goes whole.
        int c = '\n';
        // FindKey leaves the stream after the piece it read; if that piece did not end in '\n',
        // reading runs on to the end of the line so skipTo is the start of the next line.
        long here = std::ftell(file_);
        if (here > at && std::fseek(file_, here - 1, SEEK_SET) == 0)
            c = std::getc(file_);
        while (c != '\n' && c != EOF)
            c = std::getc(file_);
        std::clearerr(file_);
        skipTo = std::ftell(file_);
    } else {
        if (!value)
            return 1;
        // A new key goes straight after the section header, ahead of the existing keys.
        at = skipTo = afterSectionOffset_;
    }
    // With no text, the bytes from at to skipTo are cut, deleting the line.
    return Rewrite(at, skipTo, value ? &line : nullptr, true);
}

// Writes the file's bytes before insertAt, the new text (prefixed by CR LF when the byte before it
// is not LF and breakBefore is set), and the bytes from skipTo to the end into a new file beside it, then
// renames that over the file.
int InfoFile::Rewrite(long insertAt, long skipTo, const std::string* text, bool breakBefore)
{
    long end = StreamEnd(file_);
    if (end < 0 || insertAt > end)
        return 0;
    std::string insert;
    if (text) {
        bool needBreak = false;
        // For example, a file whose last line lacks '\n' gets a CR LF before the new text.
        if (breakBefore && insertAt > 0) {
            std::fseek(file_, insertAt - 1, SEEK_SET);
            needBreak = std::getc(file_) != '\n';
        }
        if (needBreak)
            insert = "\r\n";
        insert += *text;
    }
    // The new file replaces the file a symbolic link points at, not the link.
    std::string target = path_;
    // If realpath fails, path_ is used as it is.
    if (char* real = ::realpath(path_.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    // The temporary file sits in the target's directory because rename cannot move a file across
    // file systems.
    std::string dir = ".";
    size_t slash = target.rfind('/');
    if (slash != std::string::npos)
        dir = slash == 0 ? "/" : target.substr(0, slash);
    std::string tmpPath;
    int fd = plat::create_temp_file(dir, "~if", "", tmpPath);
    if (fd < 0)
        return 0;
    bool ok = CopyRange(file_, 0, insertAt, fd) && WriteAll(fd, insert.data(), insert.size()) &&
              CopyRange(file_, skipTo, end, fd);
    struct stat st;
    // The new file gets the old file's permission bits.
    if (ok && ::fstat(fileno(file_), &st) == 0)
        ::fchmod(fd, st.st_mode & 07777);
    // fsync puts the new content on disk before it replaces the old file.
    ok = ok && ::fsync(fd) == 0;
    // The descriptor is closed even after a failure, and ok keeps any earlier failure.
    ok = (::close(fd) == 0) && ok;
    std::clearerr(file_);
    if (!ok) {
        ::unlink(tmpPath.c_str());
        return 0;
    }
    // The stream is closed before the rename and reopened by path_, so it reads the new file.
    std::fclose(file_);
    file_ = nullptr;
    if (std::rename(tmpPath.c_str(), target.c_str()) != 0) {
        ::unlink(tmpPath.c_str());
        // When the rename fails, the original file is untouched and is reopened.
        file_ = std::fopen(path_.c_str(), (openFlags_ & 1) ? "rb" : "r+b");
        if (!file_)
            haveSection_ = false;
        return 0;
    }
    file_ = std::fopen(path_.c_str(), (openFlags_ & 1) ? "rb" : "r+b");
    if (!file_) {
        haveSection_ = false;
        return 0;
    }
    fileEnd_ = StreamEnd(file_);
    return 1;
}

unsigned char* ScrambleBuffer(unsigned char* buffer, long length, int mode, long blockSize)
{
    if (!buffer || length <= 0)
        return buffer;
    // Shifts the n bytes left as one circular bit string: each byte takes its low bits from the
    // next byte, and the last byte takes them from the saved first byte. With bits 1, {0x80, 0x01}
    // becomes {0x00, 0x03}.
    auto rotate = [](unsigned char* p, long n, int bits) {
        unsigned char first = p[0];
        for (long i = 0; i < n; ++i) {
            unsigned char next = i + 1 < n ? p[i + 1] : first;
            p[i] = static_cast<unsigned char>((p[i] << bits) | (next >> (8 - bits)));
        }
    };
    if (mode != 0) {
        rotate(buffer, length, kScrambleRotateWhole);
        return buffer;
    }
    // A blockSize of 0 or 1 makes the whole buffer one block; otherwise the last block may be
    // shorter, so length 10 with block 4 gives 4, 4 and 2.
    long block = blockSize <= 1 ? length : blockSize;
    for (long at = 0; at < length; at += block) {
        long n = length - at < block ? length - at : block;
        for (long i = 0; i < n; ++i)
            buffer[at + i] = static_cast<unsigned char>(~buffer[at + i]);
        rotate(buffer + at, n, kScrambleRotateBlock);
    }
    return buffer;
}
