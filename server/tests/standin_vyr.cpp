// A stand-in for the engine library with the three exports the server calls. It appends what it
// was asked to the file named by STANDIN_VYR_LOG, one line per event, and "translates" by writing
// "T:" and the input's bytes to the output file. Scripted by the environment and by markers in the
// input text:
//   STANDIN_VYR_REGISTER_RC  code RegisterDictionary returns (default 0; -2 when the file is missing)
//   STANDIN_VYR_RC           code TranslateFile2 returns after writing the output (default 0)
//   "#sleep=N"               sleeps N milliseconds before answering
//   "#gate=PATH"             holds the request between two FIFOs the test made: opening PATH for
//                            writing tells the test the request is here, reading PATH.go to its
//                            end waits for the test to let it go; then logs "done"
//   "#held=PATH"             an engine run that goes on until the caller's progress callback
//                            stops it: opening the FIFO PATH for writing tells the test it is here;
//                            then logs "stopped" and answers -20. Without a callback it waits for
//                            the test to open PATH.go for writing, then answers as usual
//   "#nooutput"              writes no output file
//   "#fail"                  returns -6 without writing
//   "#gate"                  with STANDIN_VYR_GATE set: writes a byte to the pipe named by it plus ".in",
//                            then reads the pipe it names to its end before answering
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "server/engine/request.h"

namespace
{
void Log(const std::string& line)
{
    const char* path = std::getenv("STANDIN_VYR_LOG");
    if (!path)
        return;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

int EnvInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

__attribute__((constructor)) void Loaded()
{
    Log("load");
}
} // namespace

extern "C" {

__attribute__((visibility("default"))) void VyrAPI_SetWorkingFolder(const char* folder)
{
    Log(std::string("folder ") + folder);
}

__attribute__((visibility("default"))) int VyrAPI_RegisterDictionary(const char* path, const char* language,
                                                                     int toDefaultUser)
{
    Log(std::string("register ") + path + " " + language + " " + std::to_string(toDefaultUser));
    if (::access(path, F_OK) != 0)
        return -2;
    return EnvInt("STANDIN_VYR_REGISTER_RC", 0);
}

__attribute__((visibility("default"))) int VyrAPI_TranslateFile2(void* record)
{
    using namespace telvane;
    auto* r = static_cast<TranslateFileRequest*>(record);
    std::ostringstream line;
    line << "request size=" << r->U16(request::kSizeOffset) << " flags=0x" << std::hex
         << r->U32(request::kFlags) << std::dec << " target=" << r->U16(request::kTargetLanguage)
         << " source=" << r->U16(request::kSourceLanguage) << " domains=";
    for (size_t i = 0; i < request::kDomainsLength; ++i) {
        line << (i ? "," : "") << int(r->bytes[request::kDomains + i]);
        if (r->bytes[request::kDomains + i] == request::kDomainEnd)
            break;
    }
    line << " progress=" << r->U64(request::kProgress)
         << " inenc=" << r->Text(request::kInputEncoding, request::kEncodingLength)
         << " outenc=" << r->Text(request::kOutputEncoding, request::kEncodingLength)
         << " in=" << r->Text(request::kInputPath, request::kPathLength)
         << " out=" << r->Text(request::kOutputPath, request::kPathLength);
    Log(line.str());

    std::ifstream in(r->Text(request::kInputPath, request::kPathLength), std::ios::binary);
    if (!in)
        return -6;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (const char* path = std::getenv("STANDIN_VYR_LOG"))
        std::ofstream(std::string(path) + ".in", std::ios::binary) << text;
    if (size_t gate = text.find("#gate="); gate != std::string::npos) {
        std::string path = text.substr(gate + 6);
        path = path.substr(0, path.find_first_of(" \t\r\n"));
        int arrived = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (arrived >= 0)
            ::close(arrived);
        int go = ::open((path + ".go").c_str(), O_RDONLY | O_CLOEXEC);
        for (char c; go >= 0 && ::read(go, &c, 1) > 0;) {
        }
        if (go >= 0)
            ::close(go);
        Log("done");
    } else if (const char* gate = std::getenv("STANDIN_VYR_GATE");
               gate && text.find("#gate") != std::string::npos) {
        int in = ::open((std::string(gate) + ".in").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (in >= 0) {
            (void)!::write(in, "x", 1);
            ::close(in);
        }
        int fd = ::open(gate, O_RDONLY | O_CLOEXEC);
        char c;
        while (fd >= 0 && ::read(fd, &c, 1) > 0) {
        }
        if (fd >= 0)
            ::close(fd);
    }
    if (size_t held = text.find("#held="); held != std::string::npos) {
        std::string path = text.substr(held + 6);
        path = path.substr(0, path.find_first_of(" \t\r\n"));
        int arrived = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (arrived >= 0) {
            (void)!::write(arrived, "x", 1);
            ::close(arrived);
        }
        auto progress = reinterpret_cast<unsigned char (*)(void*)>(r->U64(request::kProgress));
        void* data = reinterpret_cast<void*>(r->U64(request::kUserData));
        if (!progress) {
            int go = ::open((path + ".go").c_str(), O_RDONLY | O_CLOEXEC);
            if (go >= 0)
                ::close(go);
        } else {
            // As the library polls its engine: the callback decides when the run ends.
            while (progress(data))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Log("stopped");
            return -20;
        }
    }
    size_t sleep = text.find("#sleep=");
    if (sleep != std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(text.c_str() + sleep + 7)));
    if (text.find("#fail") != std::string::npos)
        return -6;
    if (text.find("#nooutput") == std::string::npos)
        std::ofstream(r->Text(request::kOutputPath, request::kPathLength), std::ios::binary) << "T:" << text;
    return EnvInt("STANDIN_VYR_RC", 0);
}
}
