// Kernel-object stand-ins: the thread-local last error, critical sections, mutexes, events and
// interlocked counters.
#pragma once
#include <cstdint>

namespace plat {

// Win32 error numbers that this layer's calls leave as the last error. The registry has its own
// result codes in its header.
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_NO_UNICODE_TRANSLATION = 1113;

// The calling thread's last error (GetLastError / SetLastError); 0 at thread start.
uint32_t get_last_error();
void set_last_error(uint32_t code);

} // namespace plat
