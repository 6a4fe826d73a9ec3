#pragma once

namespace vyr
{
// Gives the text layer the manager's lexicon link, romaniser and engine encodings (at load).
void InstallTextServices();
} // namespace vyr
