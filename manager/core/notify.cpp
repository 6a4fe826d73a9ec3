/*
 * Keeps one process-wide message sink behind a mutex: SetNoticeSink swaps it and hands back the
 * old one. Notify calls a copy of the sink, or writes a tagged line to stderr when no sink is set.
 */
#include "manager/core/notify.h"

#include <cstdio>
#include <mutex>

namespace vyr
{
namespace
{
std::mutex g_sinkLock;
NoticeSink g_sink;
} // namespace

NoticeSink SetNoticeSink(NoticeSink sink)
{
    std::lock_guard<std::mutex> guard(g_sinkLock);
    NoticeSink old = std::move(g_sink);
    g_sink = std::move(sink);
    return old;
}

void Notify(NoticeKind kind, const std::string& text)
{
    NoticeSink sink;
    {
        std::lock_guard<std::mutex> guard(g_sinkLock);
        // The sink is copied under the lock so that it runs unlocked and may itself call
        // SetNoticeSink.
        sink = g_sink;
    }
    if (sink) {
        sink(kind, text);
        return;
    }
    const char* tag = kind == NoticeKind::error ? "error" : kind == NoticeKind::warning ? "warning" : "note";
    std::fprintf(stderr, "Vyr %s: %s\n", tag, text.c_str());
}

} // namespace vyr
