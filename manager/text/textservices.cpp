/*
 * Keeps one process-wide TextServices, built empty on first use; SetTextServices replaces it,
 * GetTextServices returns a reference to it.
 */
#include "manager/text/textservices.h"

namespace kvtext
{

namespace
{
TextServices& Services()
{
    static TextServices services;
    return services;
}
} // namespace

void SetTextServices(TextServices services)
{
    // The same object is overwritten, so references taken earlier from GetTextServices see the new
    // functions.
    Services() = std::move(services);
}

const TextServices& GetTextServices()
{
    return Services();
}

} // namespace kvtext
