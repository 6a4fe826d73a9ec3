// The calling thread's last error, as the Win32-style calls of this layer leave it.
#include "platform/sync.h"

namespace plat
{

namespace
{
thread_local uint32_t t_last_error = 0;
}

uint32_t get_last_error()
{
    return t_last_error;
}
void set_last_error(uint32_t code)
{
    t_last_error = code;
}

} // namespace plat
