// Vocabulary search: word-status table and file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/release_hooks.h"
#include "engine/segment/seg_internal.h"
#include "engine/segment/segment.h"
#include "engine/segment/vocab.h"
#include "platform/files.h"

namespace
{

struct VocabRecord {
    char text[kVocabTextMax + 1];
    uint32_t flags;
};

// The sentence's table (null between sentences) lives in `records`, whose memory serves every
// sentence of the run.
std::vector<VocabRecord> records;
std::vector<VocabRecord>* table = nullptr;
int positions = 0;
int file = -1;
// Sentences' blocks wait here and go out in large writes; the file is complete once it is closed,
// which every end of the run, fatal ones too, does.
std::string pending;
constexpr size_t kPendingLimit = size_t(1) << 16;

void write_pending()
{
    const char* p = pending.data();
    size_t n = pending.size();
    while (n > 0) {
        ssize_t w = ::write(file, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // a full disk must not pass for a finished search
            int err = w < 0 ? errno : ENOSPC;
            pending.clear();
            table = nullptr;
            positions = 0;
            std::string why =
                "File I/O - " + run_settings().word_status_name + ": " + plat::write_error_text(err);
            seg_fatal(why.c_str());
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    pending.clear();
}

// The file is in text mode: each LF goes out as CR LF.
void append_text_mode(const char* p, size_t n)
{
    while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', n))) {
        size_t k = static_cast<size_t>(nl - p);
        pending.append(p, k);
        pending += "\r\n";
        p += k + 1;
        n -= k + 1;
    }
    pending.append(p, n);
}

// The sentence on one line: a line break becomes a blank unless a blank is beside it.
void append_sentence(const std::string& s)
{
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t start = 0;
    for (size_t i = s.find('\n'); i != std::string::npos; i = s.find('\n', i + 1)) {
        pending.append(s, start, i - start);
        bool before = i > 0 && blank(s[i - 1]);
        bool after = i + 1 < s.size() && blank(s[i + 1]);
        if (!before && !after)
            pending.push_back(' ');
        start = i + 1;
    }
    pending.append(s, start, std::string::npos);
}

bool in_range(int p)
{
    return table && p >= 1 && p <= positions;
}

// Word classes that stand for a word no dictionary holds (numbers and marks are not reported).
bool unknown_word_class(const char* key)
{
    if (!key || !segi::has_prefix(key, "KWAN"))
        return false;
    std::string_view k(key);
    return k != "KWAN-NUM" && k != "KWAN-MONEY" && k != "KWAN-ORD" && k != "KWAN-PUNC" && k != "KWAN-ARABIC";
}

} // namespace

void vocab_open(SegmentState& ss)
{
    release_hook_register(
        ReleaseStep::VocabSentence, [](void* s) { vocab_flush(*static_cast<const SegmentState*>(s)); }, &ss);
    release_hook_register(ReleaseStep::EndVocabClose, vocab_close);
    if (run_settings().run_mode != 'V' || file >= 0)
        return;
    file = ::open(run_settings().word_status_name.c_str(), O_CREAT | O_APPEND | O_RDWR | O_CLOEXEC, 0644);
    if (file < 0) {
        // the file is the search's only result: without it the run would pass for a search that
        // found nothing
        std::perror("open error");
        seg_fatal("open error on word-status file");
    }
}

void vocab_close()
{
    if (file >= 0) {
        write_pending();
        ::close(file);
        file = -1;
    }
}

uint16_t vocab_init(const SegmentState& ss, int n)
{
    table = nullptr;
    positions = 0;
    if (n <= 0)
        return 0;
    try {
        records.assign(static_cast<size_t>(n), VocabRecord{});
    } catch (const std::bad_alloc&) {
        return 0;
    }
    table = &records;
    positions = n;
    for (size_t i = static_cast<size_t>(n); i < ss.seg_lexicon.size(); ++i) {
        const SEGLEX& e = ss.seg_lexicon[i];
        if (e.first < e.last && !(e.rec && e.rec->key && segi::has_prefix(e.rec->key, "KWAN")))
            vocab_mark_span(e.first, e.last);
    }
    return 1;
}

uint16_t vocab_mark_span(int a, int b)
{
    if (in_range(a) && in_range(b))
        for (int p = a; p <= b; ++p)
            (*table)[static_cast<size_t>(p - 1)].flags |= VOCAB_COVERED;
    return 1;
}

uint16_t vocab_span_covered(int a, int b)
{
    if (!in_range(a) || !in_range(b))
        return 0;
    for (int p = a; p <= b; ++p)
        if (!((*table)[static_cast<size_t>(p - 1)].flags & VOCAB_COVERED))
            return 0;
    return 1;
}

uint16_t vocab_test(int n)
{
    return in_range(n) && ((*table)[static_cast<size_t>(n - 1)].flags & 7) == 3 ? 1 : 0;
}

uint16_t vocab_note(const char* text, int k, const char* name)
{
    if (!table || !text || k < 0 || k >= positions)
        return 0;
    if (run_settings().generation_mode && run_settings().run_mode != 'V')
        return 1;
    VocabRecord& r = (*table)[static_cast<size_t>(k)];
    if (!r.text[0]) {
        std::strncpy(r.text, text, kVocabTextMax);
        r.text[kVocabTextMax] = 0;
    }
    size_t len = name ? std::strlen(name) : 0;
    char last = len ? name[len - 1] : 0;
    r.flags |= last == 'b' ? 2u : last == 'n' ? 1u : 3u;
    return 1;
}

int vocab_note_class_words(const SegmentState& ss, int n)
{
    int noted = 0;
    for (size_t i = 1; i < ss.seg_lexicon.size() && i + 1 < size_t(n); ++i) {
        const SEGLEX& e = ss.seg_lexicon[i];
        if (e.first == e.last && e.rec && unknown_word_class(e.rec->key))
            noted += vocab_note(e.text, e.first - 1, e.rec->key);
    }
    return noted;
}

int vocab_flags(int p)
{
    return in_range(p) ? static_cast<int>((*table)[static_cast<size_t>(p - 1)].flags) : -1;
}

void vocab_flush(const SegmentState& ss)
{
    if (table && file >= 0) {
        bool any = false;
        for (int p = 2; p <= positions - 1; ++p) {
            VocabRecord& r = (*table)[static_cast<size_t>(p - 1)];
            if (!r.text[0] || !(r.flags & 7))
                continue;
            if (!any) {
                any = true;
                pending += "\r\n";
                append_sentence(seg_sentence_as_written(ss));
            }
            r.flags &= ~VOCAB_COVERED;
            pending += "\r\n";
            pending.push_back(static_cast<char>('0' + (r.flags & 7)));
            pending.push_back(' ');
            append_text_mode(r.text, std::strlen(r.text));
        }
        if (any) {
            pending += "\r\n";
            if (pending.size() >= kPendingLimit)
                write_pending();
        }
    }
    table = nullptr;
    positions = 0;
}
