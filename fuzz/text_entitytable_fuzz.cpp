// The entity table reader and the restore pass over arbitrary table and text bytes: lookups stay
// inside the table, and restoring never fails on what the table holds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "manager/text/entity.h"

using namespace kvtext;

namespace
{

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

int MemFile(const std::string& bytes)
{
    int fd = memfd_create("entity", 0);
    if (fd >= 0 && ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    bool wide = data[0] & 1;
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The table comes first (with its header made valid when the input asks), then the text.
    size_t cut = rest.find("\n--\n");
    std::string table = rest.substr(0, cut), text = cut == std::string::npos ? "" : rest.substr(cut + 4);
    if (data[0] & 2) {
        table.insert(0, std::string("<!MTE>\n\0", 8));
        if (table.size() < 128)
            table.resize(128, '\0');
    }
    EntityTable t;
    if (t.Load(table)) {
        for (int kind = 0; kind < 3; ++kind) {
            size_t count = t.Count(kind);
            Check(count <= table.size() / 8);
            std::string s;
            for (size_t i = 0; i < count + 2 && i < 4096; ++i)
                if (t.Lookup(kind, long(i), s))
                    Check(s.size() < table.size());
        }
    }
    int tf = MemFile(table), xf = MemFile(text);
    if (tf >= 0 && xf >= 0) {
        std::string tpath = "/proc/self/fd/" + std::to_string(tf),
                    xpath = "/proc/self/fd/" + std::to_string(xf);
        RestoreEntitiesInFile(xpath.c_str(), "/dev/null", tpath.c_str(), wide);
    }
    if (tf >= 0)
        ::close(tf);
    if (xf >= 0)
        ::close(xf);
    return 0;
}
