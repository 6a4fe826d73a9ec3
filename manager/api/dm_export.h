// The dictionary-maintenance export over the caller's request record.
#pragma once

namespace vyr
{
class CVyrApp;
}

namespace vyr::dm
{

// Reads the record in any of its layouts, runs the request, and gives the answer's charset back
// when the record named none.
int RunDm(CVyrApp& app, void* record);

} // namespace vyr::dm
