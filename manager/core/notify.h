// Messages the library would show in a box (start-up warnings, run failures). A library loaded
// into a host must not block it, so they go to one sink: stderr unless a caller installs its own.
#pragma once
#include <functional>
#include <string>

namespace vyr
{

enum class NoticeKind { info, warning, error };

using NoticeSink = std::function<void(NoticeKind, const std::string&)>;

// Replaces the sink (an empty function restores stderr); returns the previous one.
NoticeSink SetNoticeSink(NoticeSink sink);
void Notify(NoticeKind kind, const std::string& text);

} // namespace vyr
