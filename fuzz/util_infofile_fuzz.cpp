// Information files and profiles of arbitrary bytes: lookups in both dialects never fail hard, and
// an update in a private folder reads back what was written, deletes it again and leaves no
// temporary file behind.
#include <dirent.h>
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_dir.h"
#include "base/util/infofile.h"

namespace
{

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

const std::string& Folder()
{
    return fuzz_dir();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Check(fd >= 0);
    Check(::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()));
    ::close(fd);
}

int EntriesInFolder()
{
    int n = 0;
    DIR* d = opendir(Folder().c_str());
    while (dirent* e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

bool Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Trimmed(std::string s)
{
    while (!s.empty() && Blank(s.back()))
        s.pop_back();
    size_t b = 0;
    while (b < s.size() && Blank(s[b]))
        ++b;
    return s.substr(b);
}

// A name or value the file format can hold on one line: no line ends and none of `banned`.
std::string Writable(std::string s, const char* banned)
{
    std::string out;
    for (char c : s)
        if (c && c != '\r' && c != '\n' && !std::strchr(banned, c))
            out += c;
    return Trimmed(out);
}

// GetValue into a heap buffer of exactly cap bytes; the result is terminated inside it.
int Lookup(InfoFile& f, const std::string& section, const std::string& key, size_t cap, std::string* out,
           const char* path = nullptr)
{
    char* value = static_cast<char*>(std::malloc(cap));
    std::memset(value, 'x', cap);
    int rc = f.GetValue(section.c_str(), key.c_str(), value, cap, path);
    // Refused calls leave the buffer alone; the others clear it first.
    bool terminated = std::memchr(value, 0, cap) != nullptr;
    Check(terminated || (rc == 0 && value[0] == 'x'));
    if (out)
        *out = terminated ? value : "";
    std::free(value);
    return rc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const size_t cap = in.ConsumeIntegralInRange<size_t>(1, 12);
    const bool create = in.ConsumeBool();
    std::string section = in.ConsumeRandomLengthString(24);
    std::string key = in.ConsumeRandomLengthString(24);
    std::string value = in.ConsumeRandomLengthString(48);
    const std::string content = in.ConsumeRemainingBytesAsString();
    const std::string path = Folder() + "/f.ini";
    WriteFile(path, content);

    // Whatever the names hold, lookups answer 0 or 1 and stay inside the buffer.
    {
        InfoFile profile(InfoFile::Dialect::Profile);
        Check(Lookup(profile, section, key, cap, nullptr, path.c_str()) <= 1);
        Check(Lookup(profile, section, "", InfoFile::kValueSize + 1, nullptr) <= 1);
        Check(profile.SetValue(section.c_str(), "k", "v") == 0); // read-only dialect
        InfoFile info;
        Check(info.Open(path.c_str(), true) == 1);
        Check(Lookup(info, section, key, cap, nullptr) <= 1);
    }

    section = Writable(section, "]");
    key = Writable(key, "=");
    value = Writable(value, "");
    if (key.empty() || key[0] == '[')
        return 0;
    if (create) {
        ::unlink(path.c_str());
        InfoFile made;
        Check(made.OpenOrCreate(path.c_str(), false) == 1);
        Check(made.SetValue(section.c_str(), key.c_str(), value.c_str()) == 1);
        made.Close();
        Check(EntriesInFolder() == 1);
        return 0;
    }

    InfoFile f;
    Check(f.Open(path.c_str(), false) == 1);
    std::string got;
    const bool existed = Lookup(f, section, key, InfoFile::kValueSize + 1, nullptr) == 1;
    Check(f.SetValue(section.c_str(), key.c_str(), value.c_str()) == 1);
    Check(Lookup(f, section, key, InfoFile::kValueSize + 1, &got) == 1);
    Check(got == value);
    // The same file through a fresh reader (no cached section).
    {
        InfoFile again;
        Check(Lookup(again, section, key, InfoFile::kValueSize + 1, &got, path.c_str()) == 1);
        Check(got == value);
    }
    // A second rewrite of the same open file keeps the first one's line.
    const std::string other = key + "~";
    Check(f.SetValue(section.c_str(), other.c_str(), "2") == 1);
    Check(Lookup(f, section, key, InfoFile::kValueSize + 1, &got) == 1);
    Check(got == value);
    Check(Lookup(f, section, other, InfoFile::kValueSize + 1, &got) == 1);
    Check(got == "2");
    Check(f.SetValue(section.c_str(), other.c_str(), nullptr) == 1);
    Check(f.SetValue(section.c_str(), key.c_str(), nullptr) == 1);
    if (!existed)
        Check(Lookup(f, section, key, cap, nullptr) == 0); // the only one is gone again
    f.Close();
    Check(EntriesInFolder() == 1);
    return 0;
}
