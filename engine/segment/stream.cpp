// Engine streams: the input byte reader, the target output and "src.out".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/base/release_hooks.h"
#include "engine/segment/seg_internal.h"
#include "platform/files.h"

SegmentState::SegmentState() : sentence(std::make_unique<segi::State>())
{
    sentence->run = this;
}

SegmentState::~SegmentState()
{
    release_hooks_forget(this);
}

std::string source_output_name()
{
    const std::string& status = run_settings().word_status_name;
    size_t slash = status.rfind('/');
    if (status.empty() || status[0] == '@' || slash == std::string::npos)
        return "src.out";
    return status.substr(0, slash + 1) + "src.out";
}

namespace segi
{

// A read of the input that failed ends the run naming the file and the cause (a folder given as
// the input, an I/O error): the rest of the text would be lost unnoticed.
[[noreturn]] static void input_read_failed(int err)
{
    std::string why =
        "\nRead error on input file \"" + run_settings().input_name + "\": " + std::strerror(err ? err : EIO);
    seg_fatal(why.c_str());
}

int file_byte_after(State& st, int c)
{
    FILE* f = run_settings().input_stream.file;
    if (c == '\r') {
        int d = getc_unlocked(f);
        if (d == '\n')
            c = '\n';
        else if (d != EOF)
            std::ungetc(d, f);
    }
    if (c == EOF) {
        if (std::ferror(f))
            input_read_failed(errno);
        c = 26;
    }
    if (c == 26)
        st.input_ended = true;
    return c;
}
} // namespace segi

namespace
{

// The whole buffer, retrying short and interrupted writes; false on failure.
bool write_all_fd(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A failed write of the target ends the run naming the file and the cause (a full disk).
[[noreturn]] void target_failed(const std::string& name, int err)
{
    std::string why = "File I/O - " + name + ": " + plat::write_error_text(err ? err : EIO);
    seg_fatal(why.c_str());
}

// One run of target text (ends at a newline or at the end of the buffer). A file target is in
// text mode and buffered: a full disk ends the run at the write that fills the buffer or at the
// close (seg_release), never silently.
void write_run(SegmentState& ss, const char* p, size_t n)
{
    if (n == 0)
        return;
    bool ok;
    if (ss.target_stream->kind == STREAMREC::Handle) {
        ok = write_all_fd(ss.target_stream->fd, p, n);
    } else {
        // Text mode turns every newline into CR LF, also one that follows a lead byte and so
        // does not end the run.
        FILE* f = ss.target_stream->file;
        ok = true;
        size_t start = 0;
        for (size_t i = 0; i < n && ok; ++i) {
            if (p[i] != '\n')
                continue;
            ok = std::fwrite(p + start, 1, i - start, f) == i - start && std::fwrite("\r\n", 1, 2, f) == 2;
            start = i + 1;
        }
        ok = ok && std::fwrite(p + start, 1, n - start, f) == n - start;
    }
    if (!ok)
        target_failed(ss.target_stream->name, errno);
}

} // namespace

int seg_input_byte(SegmentState& ss)
{
    return segi::input_byte_other(*ss.sentence);
}

int segi::input_byte_other(State& st)
{
    if (st.input_ended)
        return 26;
    InputStream* in = &run_settings().input_stream;
    int c;
    if (in->kind == InputStream::Handle) {
        unsigned char b;
        ssize_t n;
        do
            n = ::read(in->fd, &b, 1);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            input_read_failed(errno);
        c = n == 1 ? b : 26;
    } else if (in->kind == InputStream::File && in->file) {
        return file_byte_after(st, getc_unlocked(in->file));
    } else {
        c = 26;
    }
    if (c == 26)
        st.input_ended = true;
    return c;
}

bool seg_open_target(SegmentState& ss, const char* name)
{
    if (name[0] == '@') {
        int fd = ::open(name + 1, O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        ss.target_stream = new STREAMREC{STREAMREC::Handle, nullptr, fd, name};
        return true;
    }
    if (ss.target_stream)
        return true;
    FILE* f = std::fopen(name, "wb");
    if (!f)
        return false;
    // A system call per line cost more than the line; nothing reads the file before the run ends.
    std::setvbuf(f, nullptr, _IOFBF, size_t(1) << 16);
    ss.target_stream = new STREAMREC{STREAMREC::File, f, -1, name};
    return true;
}

void target_write(SegmentState& ss, const char* bytes, int len)
{
    if (!ss.target_stream || len <= 0)
        return;
    int start = 0;
    for (int i = 0; i < len; ++i) {
        uint8_t b = static_cast<uint8_t>(bytes[i]);
        if (b >= 0x81) {
            if (i + 1 < len)
                ++i; // the trail byte of a double-byte character is never a line end
            continue;
        }
        if (b == '\n') {
            write_run(ss, bytes + start, static_cast<size_t>(i + 1 - start));
            start = i + 1;
        }
    }
    write_run(ss, bytes + start, static_cast<size_t>(len - start));
}

void seg_close_handle_streams(SegmentState& ss)
{
    if (ss.target_stream && ss.target_stream->kind == STREAMREC::Handle) {
        ::close(ss.target_stream->fd);
        delete ss.target_stream;
        ss.target_stream = nullptr;
    }
}

void seg_release(SegmentState& ss)
{
    segi::State& st = *ss.sentence;
    segi::sentence_words_release(st);
    segi::remembered_texts_release();
    while (st.chain_head)
        segi::token_release(st, st.chain_head);
    while (st.free_list) {
        Token* n = st.free_list->next;
        delete st.free_list;
        st.free_list = n;
    }
    st = segi::State{};
    st.run = &ss;
    if (ss.src_out) {
        FILE* f = ss.src_out;
        ss.src_out = nullptr;
        if (std::fclose(f) != 0)
            seg_fatal("\n\nERROR writing to SRC.OUT\n\n");
    }
    if (ss.target_stream) {
        STREAMREC* t = ss.target_stream;
        ss.target_stream = nullptr;
        bool written = true;
        if (t->kind == STREAMREC::File)
            written = std::fclose(t->file) == 0; // the buffer's last bytes
        else
            ::close(t->fd);
        int err = errno;
        std::string name = std::move(t->name);
        delete t;
        if (!written)
            target_failed(name, err);
    }
}
