// The library call a server makes for one file, as the benchmarks that set the server's road
// against it make it: Urdu to English, UTF-8 in and out, every domain, the server's flags.
#pragma once
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/paired.h"
#include "platform/dylib.h"
#include "server/engine/request.h"

namespace kvbench
{

// The installed program folder VYR_BENCH_FOLDER names, made absolute against the working folder
// (the server's road resolves its files from other folders); empty when it is not set.
inline std::string InstalledFolder()
{
    const char* folder = std::getenv("VYR_BENCH_FOLDER");
    return folder && *folder ? std::filesystem::absolute(folder).lexically_normal().string() : std::string();
}

// Registers the Urdu-English system of an installed program folder, as the server does. The library
// reads the registered systems when it loads, and a direct side keeps it loaded from before the
// server's first chunk: in a fresh registry the system must be there before either side loads it.
inline void RegisterInstalledSystem(const std::string& folder)
{
    plat::SharedLibrary library;
    if (!library.open(folder + "/" + plat::library_file_name("Vyr.dll")))
        return; // the side that needs it says so
    if (auto reg = library.function<telvane::VyrRegisterDictionaryFn>("VyrAPI_RegisterDictionary"))
        reg((folder + "/UrEn/UR-EN.din").c_str(), "EN", 1);
}

// The library call of the engine library in an installed program folder; none, with the
// benchmark skipped and the side counted as failed, when it is missing.
inline telvane::VyrTranslateFile2Fn OpenDirect(plat::SharedLibrary& library, const std::string& folder,
                                               benchmark::State& state)
{
    if (!library.open(folder + "/" + plat::library_file_name("Vyr.dll"))) {
        SideFailed() = true;
        state.SkipWithError("engine library not found");
        return nullptr;
    }
    auto translate = library.function<telvane::VyrTranslateFile2Fn>("VyrAPI_TranslateFile2");
    if (!translate) {
        SideFailed() = true;
        state.SkipWithError("VyrAPI_TranslateFile2 missing");
    }
    return translate;
}

// True when the call wrote a translation (an unregistered system fails fast and writes none).
inline bool DirectTranslate(telvane::VyrTranslateFile2Fn translate, const std::string& in,
                            const std::string& out)
{
    telvane::TranslateFileRequest r;
    r.SetU16(telvane::request::kSizeOffset, telvane::request::kSize);
    r.SetU16(telvane::request::kSourceLanguage, 32);
    r.SetU16(telvane::request::kTargetLanguage, 9);
    r.SetText(telvane::request::kInputPath, telvane::request::kPathLength, in);
    r.SetText(telvane::request::kOutputPath, telvane::request::kPathLength, out);
    r.SetText(telvane::request::kInputEncoding, 32, "utf-8");
    r.SetText(telvane::request::kOutputEncoding, 32, "utf-8");
    r.bytes[telvane::request::kDomains] = 255;
    r.SetU32(telvane::request::kFlags, telvane::request::kServerFlags);
    ::unlink(out.c_str()); // as the server does: truncating a file flushes it on some file systems
    benchmark::DoNotOptimize(translate(&r));
    std::error_code ec;
    return std::filesystem::file_size(out, ec) > 0 && !ec;
}

} // namespace kvbench
