// The text-file stream over arbitrary file bytes: detection, then reading by blocks or by lines
// into several charsets, never past a buffer and always to the end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "manager/text/textfile.h"

using namespace kvtext;

namespace
{

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

const char* const kCharsets[] = {"utf-8", "unicode", "windows-1256", "UCS-4-BE", "cp1252", ""};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    unsigned mode = data[0];
    int fd = memfd_create("text", 0);
    if (fd < 0)
        return 0;
    if (size > 1 && ::write(fd, data + 1, size - 1) != ssize_t(size - 1)) {
        ::close(fd);
        return 0;
    }
    ::lseek(fd, 0, SEEK_SET);
    CTTextFile f(nullptr, 0, nullptr, nullptr);
    f.AttachHandle(fd, kTextRead, nullptr, nullptr);
    int kind = f.DetectTextEncoding(kCharsets[mode % 6], kCharsets[(mode / 6) % 6]);
    Check(kind >= -5 && kind <= 5);
    std::string buf(mode & 0x80 ? 37 : 4096, '\0');
    size_t total = 0, lines = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        long n = (mode & 0x40) ? f.ReadLine(buf.data(), uint32_t(buf.size()))
                               : f.Read(buf.data(), uint32_t(buf.size()));
        Check(n <= long(buf.size()) + 1);
        if (n == 0 || (n < 0 && f.Read(buf.data(), uint32_t(buf.size())) <= 0))
            break;
        total += size_t(n > 0 ? n : 0);
        lines += n > 0;
    }
    // Conversion never takes more than four bytes out for each byte in, nor invents text; a line
    // counts its terminator as one more.
    Check(total <= (size - 1) * 4 + 8 + lines);
    f.Close();
    ::close(fd);
    return 0;
}
