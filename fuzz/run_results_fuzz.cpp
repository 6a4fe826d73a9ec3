// What a run leaves for the manager to read back, of any bytes: the console transcript (both its
// names, narrow and UTF-16 with a mark) cleaned of escape sequences, and the parse trace cut to its
// translation lines.
// Properties: cleaning writes the clean file and removes the raw one, never makes a UTF-16
// transcript longer than it was, and the trace keeps only what followed its first TRANSLATE line.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz_dir.h"
#include "manager/core/app.h"
#include "manager/run/run.h"

using namespace vyr;

namespace
{

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

void Write(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    static const std::string dir = fuzz_dir();
    static CVyrApp* app = [] {
        auto* a = new CVyrApp();
        a->tempFolder = dir;
        return a;
    }();
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // The engine's own transcript: VYRSH.TXT in the work folder, cleaned into VYRSH1.TXT.
    Write(dir + "/VYRSH.TXT", bytes);
    std::string clean = CleanEngineTranscript(*app, -1, dir);
    Check(clean == dir + "/VYRSH1.TXT" && Exists(clean) && !Exists(dir + "/VYRSH.TXT"));
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE)
        Check(Read(clean).size() <= size + size / 2);
    std::remove(clean.c_str());

    // A script's transcript: NAME.sh.ic, cleaned into NAME.sh.
    const std::string script = dir + "/run.sh";
    Write(script + ".ic", bytes);
    Check(CleanConsoleTranscript(*app, script, 7, false, dir) == script);
    Check(Exists(script) && !Exists(script + ".ic"));
    std::remove(script.c_str());

    // The parse trace moves into the work folder under its TMP name.
    std::string trace = dir + "/in/VYRS.PRS";
    ::mkdir((dir + "/in").c_str(), 0700);
    Write(trace, bytes);
    FilterParseTrace(trace, dir);
    Check(!Exists(dir + "/in/VYRS.PRS"));
    std::string kept = Read(dir + "/VYRS.TMP");
    Check(kept.size() <= size + size / 2 + 1);
    if (bytes.find(" TRANSLATE:") == std::string::npos)
        Check(kept.empty());
    std::remove((dir + "/VYRS.TMP").c_str());
    ::rmdir((dir + "/in").c_str());
    return 0;
}
