// Files: Windows text-mode emulation, exclusive temporary files, case-insensitive opening.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace plat {

// fopen that, when the exact name is missing, retries with a case-insensitive match of the last
// path component (dictionaries made on Windows mix cases). Mode as for fopen.
FILE* fopen_ci(const std::string& path, const char* mode);
// The existing path matching `path` case-insensitively in its last component, or "" when none.
std::string resolve_ci(const std::string& path);

// Text mode: LF becomes CR LF on writing; CR LF becomes LF on reading, and with stop_at_eof byte 26
// ends the text.
std::string text_mode_encode(std::string_view data);
std::string text_mode_decode(std::string_view data, bool stop_at_eof);
size_t text_mode_fwrite(const void* data, size_t len, FILE* f); // returns bytes of `data` written

// Creates a new file exclusively (O_EXCL, mode 0600) in `dir` with the given prefix and suffix and
// a random part; returns its fd and sets `path`, or -1 with errno.
int create_temp_file(const std::string& dir, std::string_view prefix, std::string_view suffix, std::string& path);

} // namespace plat
