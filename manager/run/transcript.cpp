// Job files of a run: console transcripts and the parse trace.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <unistd.h>

#include "manager/core/app.h"
#include "manager/run/passes.h"
#include "manager/run/run.h"
#include "platform/files.h"

namespace vyr
{

namespace
{

// Reads the whole file as raw bytes. When ok is given, it reports only whether the file opened. A
// file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path, bool* ok = nullptr)
{
    std::ifstream in(path, std::ios::binary);
    if (ok)
        *ok = static_cast<bool>(in);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the file's contents. The result is the stream state after the write, so a failed open
// or a short write returns false.
bool WriteAll(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    return static_cast<bool>(out);
}

} // namespace

// The paths depend on the name. A name ending in ".sh" is read from name + ".ic" and cleaned into
// the name itself; for example, "job.sh" is read from "job.sh.ic" and written to "job.sh". Any
// other name is read as given and cleaned into VYRSH1.TXT in workDir, or in the temp folder when
// workDir is empty. The returned path is always the cleaned file's path.
std::string CleanConsoleTranscript(CVyrApp& app, const std::string& transcript, int systemIndex, bool convert,
                                   const std::string& workDir)
{
    bool sh = transcript.size() >= 3 && transcript.compare(transcript.size() - 3, 3, ".sh") == 0;
    std::string raw = sh ? transcript + ".ic" : transcript;
    std::string clean = sh ? transcript : (workDir.empty() ? app.tempFolder : workDir) + "/VYRSH1.TXT";
    // With no raw file, nothing is written, and the caller gets a path that may not exist.
    if (::access(raw.c_str(), F_OK) != 0)
        return clean;
    // Conversion needs a valid system index, because it uses that system's letters. On success,
    // the converted file is renamed over the raw one, so the read below sees the converted text.
    if (convert && systemIndex >= 0 && static_cast<size_t>(systemIndex) < app.systems.size()) {
        if (ConvertEngineCoding(raw, clean, app.systems[systemIndex].letters, false)) {
            ::unlink(raw.c_str());
            std::rename(clean.c_str(), raw.c_str());
        }
    }
    std::string bytes = ReadAll(raw);
    std::string out;
    bool skipping = false;
    // A UTF-16LE mark keeps the file in 16-bit units. An ESC unit (27) starts a run that is
    // dropped up to and including the next space unit (32), and that space becomes a newline unit,
    // '\n' followed by '\0'.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // 16-bit units after the mark.
        out.append(bytes, 0, 2);
        // An odd trailing byte is dropped because the loop needs both bytes of a unit.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            unsigned unit = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1])
                                                                       << 8;
            if (skipping) {
                if (unit == 32) {
                    skipping = false;
                    out += '\n';
                    out += '\0';
                }
                continue;
            }
            if (unit == 27) {
                skipping = true;
                continue;
            }
            out.append(bytes, i, 2);
        }
    } else {
        // Other files get the same ESC-to-space removal on text-mode-decoded characters, with a
        // single '\n' for the space. The result is then encoded back.
        for (char c : plat::text_mode_decode(bytes, true)) {
            if (skipping) {
                if (c == ' ') {
                    skipping = false;
                    out += '\n';
                }
                continue;
            }
            if (c == 27) {
                skipping = true;
                continue;
            }
            out += c;
        }
        out = plat::text_mode_encode(out);
    }
    // The raw file is deleted even if this write fails.
    WriteAll(clean, out);
    ::unlink(raw.c_str());
    return clean;
}

// Cleans VYRSH.TXT with conversion on. Because the name has no ".sh" ending, the result lands in
// VYRSH1.TXT in the same folder.
std::string CleanEngineTranscript(CVyrApp& app, int systemIndex, const std::string& workDir)
{
    std::string dir = workDir.empty() ? app.tempFolder : workDir;
    return CleanConsoleTranscript(app, dir + "/VYRSH.TXT", systemIndex, true, dir);
}

// Moves a parse trace into workDir under a new name, keeping only its translation part. In the
// name, the up to three characters after "VYRS." (matched in any case) become "TMP"; for example,
// "JOBVYRS.LOG" becomes "JOBVYRS.TMP". On return, path names the new file.
void FilterParseTrace(std::string& path, const std::string& workDir)
{
    std::string name = FileNamePart(path);
    if (const char* at = strcasestr(name.c_str(), "VYRS."); at) {
        size_t pos = static_cast<size_t>(at - name.c_str()) + 5;
        name.replace(pos, std::min<size_t>(3, name.size() - pos), "TMP");
    }
    std::string text = ReadAll(path);
    std::string out;
    bool copying = false;
    std::istringstream lines(text);
    // Lines are capped at 1023 characters. Nothing is copied until a line starting with "
    // TRANSLATE:", and that marker line itself is left out.
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 1023)
            line.resize(1023);
        if (!copying) {
            copying = line.rfind(" TRANSLATE:", 0) == 0;
            continue;
        }
        bool cut = false;
        // Each line is cut at " P=" and then at " S=", so whichever comes first ends it.
        for (const char* mark : {" P=", " S="})
            if (size_t at = line.find(mark); at != std::string::npos) {
                line.resize(at);
                cut = true;
            }
        out += line;
        // A newline is added when the source line had one, since eof is not yet set then, or when
        // the line was cut.
        if (cut || !lines.eof())
            out += '\n';
    }
    std::string target = workDir + "/" + name;
    ::unlink(path.c_str());
    WriteAll(target, out);
    path = target;
}

} // namespace vyr
