/*
 * Keeps one process-wide set of file passes. The set is filled on first use with the text layer's
 * coding and entity functions, and SetRunPasses can replace it as a whole. ConvertEngineCoding
 * runs the installed coding pass or, without one, copies the file byte for byte.
 */
#include "manager/run/passes.h"

#include <fstream>

#include "manager/text/enginecoding.h"
#include "manager/text/entity.h"

namespace vyr
{

namespace
{
// The text layer's passes; the translation-memory passes are installed by their own part.
RunPasses DefaultPasses()
{
    // Only the three text passes are set here; both translation-memory passes stay empty until
    // SetRunPasses installs them.
    RunPasses p;
    p.engineCoding = [](const std::string& in, const std::string& out, const std::string& letters,
                        bool toEngine) {
        if (toEngine)
            return kvtext::ConvertFileEncoding(in.c_str(), out.c_str(), letters.c_str()) == kvtext::kCodingOk;
        kvtext::EngineCodingSystem system;
        system.letters = letters;
        return kvtext::ExportFileAsRtf(in.c_str(), out.c_str(), 0, system, 0) == kvtext::kCodingOk;
    };
    p.markEntities = [](const std::string& in, const std::string& text, const std::string& table, int,
                        bool wide) {
        return kvtext::MarkEntitiesInFile(in.c_str(), text.c_str(), table.c_str(), wide);
    };
    p.restoreEntities = [](const std::string& in, const std::string& out, const std::string& table, int, int,
                           bool unicode) {
        return kvtext::RestoreEntitiesInFile(in.c_str(), out.c_str(), table.c_str(), unicode);
    };
    return p;
}

RunPasses& Passes()
{
    // Built on the first call, so every caller shares this one instance.
    static RunPasses passes = DefaultPasses();
    return passes;
}
} // namespace

void SetRunPasses(RunPasses passes)
{
    // Replaces every pass at once, so a set given without the text passes leaves them uninstalled.
    Passes() = std::move(passes);
}

const RunPasses& GetRunPasses()
{
    return Passes();
}

bool ConvertEngineCoding(const std::string& in, const std::string& out, const std::string& letters,
                         bool toEngine)
{
    if (const auto& pass = Passes().engineCoding)
        return pass(in, out, letters, toEngine);
    // Without a pass the text stays as it is.
    std::ifstream src(in, std::ios::binary);
    if (!src)
        return false;
    std::ofstream dst(out, std::ios::binary | std::ios::trunc);
    // An empty source is skipped because streaming a buffer that yields no characters sets the
    // failbit on dst, which would report an empty file as a failure.
    if (src.peek() != std::ifstream::traits_type::eof())
        dst << src.rdbuf();
    return static_cast<bool>(dst);
}

} // namespace vyr
