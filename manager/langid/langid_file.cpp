// The model-file provider over a memory-mapped file.
#include "manager/langid/langid.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace langid
{
namespace
{

// OpSetName writes the terminator at index kMaxName, so the name buffer must hold kMaxName + 1
// bytes.
constexpr int kMaxName = 256;
// OpRequestWindow refuses requests larger than kMaxWindowRequest, but the window it reports can be
// up to kWindowLength bytes.
constexpr uint16_t kMaxWindowRequest = 4096;
constexpr int64_t kWindowLength = 8192;

// Unmap can be called when nothing is mapped, and it always leaves mapped false and view null, so
// later reads fall back to pread.
void Unmap(LangIdFile* f)
{
    if (f->mapped && f->view)
        munmap(f->view, size_t(f->size));
    f->mapped = false;
    f->view = nullptr;
}

// Map maps the whole file at its current size as a shared view, read-only only for mode 1. On
// failure it leaves f unchanged.
bool Map(LangIdFile* f)
{
    const bool write = f->openMode != 1;
    void* v =
        mmap(nullptr, size_t(f->size), write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, f->fd, 0);
    if (v == MAP_FAILED)
        return false;
    f->view = static_cast<uint8_t*>(v);
    f->mapped = true;
    return true;
}

bool OpClose(LangIdFile* f);

// An open file is closed first; then the file's own copy of the ops table and the object are
// freed.
void OpRelease(LangIdFile* f)
{
    if (!f)
        return;
    if (f->openMode)
        OpClose(f);
    delete f->ops;
    delete f;
}

// Each file gets its own copy of the given table, or of the default table when none is given. fd
// stays -1 until an open succeeds.
LangIdFile* OpNew(LangIdFile*, const LangIdFileOps* table)
{
    LangIdFile* f = new (std::nothrow) LangIdFile{};
    if (!f)
        return nullptr;
    f->ops = new (std::nothrow) LangIdFileOps(table ? *table : kDefaultLangIdFileOps);
    if (!f->ops) {
        delete f;
        return nullptr;
    }
    f->fd = -1;
    return f;
}

// Two files count as the same when they share the same IsSame function and have equal names.
bool OpIsSame(LangIdFile* f, LangIdFile* o)
{
    return o && o->ops && o->ops->IsSame == f->ops->IsSame && std::strcmp(f->name, o->name) == 0;
}

int OpGetOpenMode(LangIdFile* f)
{
    return f->openMode;
}

// The name can change only while the file is closed. A longer name is cut to kMaxName bytes.
bool OpSetName(LangIdFile* f, const char* name)
{
    if (f->openMode || !name)
        return false;
    std::strncpy(f->name, name, kMaxName);
    f->name[kMaxName] = 0;
    return true;
}

// Returns the copied length without the terminator, or the full length when buf is null. Example:
// name "abc" with size 3 copies "ab" and returns 2.
int OpGetName(LangIdFile* f, char* buf, int size)
{
    const int len = int(std::strlen(f->name));
    if (!buf)
        return len;
    if (size <= 0)
        return 0;
    if (len < size) {
        std::memcpy(buf, f->name, size_t(len) + 1);
        return len;
    }
    std::memcpy(buf, f->name, size_t(size - 1));
    buf[size - 1] = 0;
    return size - 1;
}

// Mode 1 opens read-only, and modes 2 and 3 open read-write. OpRead checks bit 1 of openMode and
// OpWrite checks bit 2. Only regular files are accepted, and a file whose mapping fails is closed
// again.
bool OpOpen(LangIdFile* f, int mode)
{
    if ((mode != 1 && mode != 2 && mode != 3) || !f->name[0] || f->openMode)
        return false;
    const int fd = ::open(f->name, mode == 1 ? O_RDONLY | O_CLOEXEC : O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    f->fd = fd;
    f->size = st.st_size;
    f->openMode = uint8_t(mode);
    f->position = 0;
    if (!Map(f)) {
        ::close(fd);
        f->fd = -1;
        f->openMode = 0;
        return false;
    }
    return true;
}

// The file is created or truncated without a mapping, so reads and writes use pread and pwrite
// until OpSetSize maps it.
bool OpCreateNew(LangIdFile* f)
{
    if (!f->name[0] || f->openMode)
        return false;
    const int fd = ::open(f->name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    f->fd = fd;
    f->size = 0;
    f->position = 0;
    f->openMode = 3;
    return true;
}

// Closing also clears the lock. A pending delete runs even when the file was not open, and its
// result replaces the close result.
bool OpClose(LangIdFile* f)
{
    bool ok = true;
    if (f->openMode) {
        Unmap(f);
        ok = ::close(f->fd) == 0;
        f->fd = -1;
        f->openMode = 0;
        f->lockValue = 0;
    }
    if (f->deleteOnClose) {
        f->deleteOnClose = false;
        return ::unlink(f->name) == 0;
    }
    return ok;
}

// While the file is open, deletion is deferred to OpClose.
bool OpDelete(LangIdFile* f)
{
    if (f->openMode) {
        f->deleteOnClose = true;
        return true;
    }
    return ::unlink(f->name) == 0;
}

int64_t OpGetSize(LangIdFile* f)
{
    return f->openMode ? f->size : -1;
}

// Needs write access and no lock. The view is dropped before truncating and remapped at the
// resulting size; a zero size stays unmapped.
bool OpSetSize(LangIdFile* f, int64_t size)
{
    if (!(f->openMode & 2) || f->lockValue || size < 0)
        return false;
    Unmap(f);
    const bool ok = ftruncate(f->fd, size) == 0;
    if (ok)
        f->size = size;
    if (f->size > 0)
        Map(f);
    return ok;
}

// Mapped reads copy from the view and stop at the end of the file. Unmapped reads use pread at the
// current position.
int64_t OpRead(LangIdFile* f, void* buf, int64_t count)
{
    if (!(f->openMode & 1) || count < 0 || !buf)
        return -1;
    int64_t n = 0;
    if (f->mapped) {
        if (f->position < f->size)
            n = std::min(count, f->size - f->position);
        std::memcpy(buf, f->view + f->position, size_t(n));
    } else {
        const ssize_t r = pread(f->fd, buf, size_t(count), f->position);
        if (r < 0)
            return -1;
        n = r;
    }
    f->position += n;
    return n;
}

// Writes always use pwrite. When the file grows, size follows position. Example: with size 100 and
// position 96, writing 10 bytes gives size 106.
int64_t OpWrite(LangIdFile* f, const void* buf, int64_t count)
{
    if (!(f->openMode & 2) || count < 0 || !buf)
        return -1;
    const ssize_t r = pwrite(f->fd, buf, size_t(count), f->position);
    if (r < 0)
        return -1;
    f->position += r;
    if (f->position > f->size) {
        // The mapping must cover what was written before a later read goes through it.
        const bool wasMapped = f->mapped;
        Unmap(f);
        f->size = f->position;
        if (wasMapped)
            Map(f);
    }
    return r;
}

// Method 0 seeks from the start, 1 from the current position and 2 from the end. Other methods and
// negative results are refused, but seeking past the end is allowed.
int64_t OpSeek(LangIdFile* f, int64_t distance, int method)
{
    if (!f->openMode)
        return -1;
    int64_t base = method == 0 ? 0 : method == 1 ? f->position : method == 2 ? f->size : -1;
    if (base < 0 || base + distance < 0)
        return -1;
    f->position = base + distance;
    return f->position;
}

int64_t OpTell(LangIdFile* f)
{
    return f->openMode ? f->position : -1;
}
void OpSetUserValue(LangIdFile* f, uint32_t v)
{
    f->userValue = v;
}

// Locking with 0 succeeds but leaves the file unlocked, because a zero lockValue means no lock.
bool OpLock(LangIdFile* f, uint16_t v)
{
    if (!f->openMode || f->lockValue)
        return false;
    f->lockValue = v;
    return true;
}

void OpUnlock(LangIdFile* f)
{
    f->lockValue = 0;
}

// A size of 0 clears the request. The window is the smaller of kWindowLength and the bytes left:
// position 9000 in a 10000-byte file gives 1000, which may be less than the requested size.
bool OpRequestWindow(LangIdFile* f, int, int64_t position, uint16_t size, const uint8_t** out)
{
    if (size == 0) {
        f->requestStart = 0;
        f->requestSize = 0;
        return true;
    }
    if (size > kMaxWindowRequest)
        return false;
    // A window must lie inside the mapping; a position past the end would point outside it.
    if (!f->mapped || position < 0 || position > f->size)
        return false;
    f->requestStart = position;
    f->requestSize = size;
    f->windowPosition = position;
    f->windowLength = uint16_t(std::min(kWindowLength, f->size - position));
    if (out)
        *out = f->view + position;
    return true;
}

// Reports the window from the last request and always succeeds.
bool OpGetWindow(LangIdFile* f, int, int64_t* position, uint16_t* length, const uint8_t** out)
{
    if (position)
        *position = f->windowPosition;
    if (length)
        *length = f->windowLength;
    if (out)
        *out = f->mapped ? f->view + f->windowPosition : nullptr;
    return true;
}

const uint8_t* OpWindowPointer(LangIdFile* f, int)
{
    return f->mapped ? f->view + f->windowPosition : nullptr;
}
void OpNop(LangIdFile*) {}
bool OpFalse(LangIdFile*)
{
    return false;
}
bool OpTrue(LangIdFile*)
{
    return true;
}

} // namespace

// The entries follow the member order of LangIdFileOps, and OpRead fills two slots.
const LangIdFileOps kDefaultLangIdFileOps = {
    OpRelease,   OpNew,           OpIsSame, OpGetOpenMode,  OpSetName, OpGetName, OpOpen,
    OpCreateNew, OpClose,         OpDelete, OpGetSize,      OpSetSize, OpRead,    OpRead,
    OpWrite,     OpSeek,          OpTell,   OpSetUserValue, OpLock,    OpUnlock,  OpRequestWindow,
    OpGetWindow, OpWindowPointer, OpNop,    OpNop,          OpFalse,   OpTrue,
};

// Returns a closed file with the default operations, or null when allocation fails.
LangIdFile* CreateLangIdFile()
{
    return OpNew(nullptr, nullptr);
}

} // namespace langid
