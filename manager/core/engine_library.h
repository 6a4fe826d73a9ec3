// The adapter over an external engine library: a shared library in a system's folder that
// translates files in-process. Its exports (C linkage, 0 for success; every pair id argument is
// first the full LanguagePairId and, when that fails, once more the short form):
//   int  TranslateFile(uint32_t pair, const char* charset, const char* in, const char* out)   required
//   int  TranslateFileEx(pair, charset, in, out, const char* domains)
//   int  TranslateFileEx2(pair, charset, in, out, domains, int (*progress)(void*), void* arg)
//   void SetStatusCB(int (*progress)(void*), void* arg)
//   int  GetAvailDomains(uint32_t pair, DomainEntry* entries, int* count)   count in: 64
//   int  Init(const char* folder)
//   void Release(void)
//
// Status: 1 waiting for Init in the queue -> 2 Init running on the background thread -> 3 ready,
// or 1003 when Init failed; 3 at once without Init; 1001 not loaded, 1002 no TranslateFile.
// 1001-1003 are final.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "manager/core/app.h"
#include "manager/core/progress.h"
#include "platform/dylib.h"

namespace vyr
{

class ExternalEngineDll
{
  public:
    using ProgressFunction = int (*)(void*);
    ExternalEngineDll(const std::string& folder, const std::string& fileName);
    ~ExternalEngineDll();
    ExternalEngineDll(const ExternalEngineDll&) = delete;
    ExternalEngineDll& operator=(const ExternalEngineDll&) = delete;

    // 0, -90 unusable, -911 the library threw, else the library's own result.
    int Translate(uint32_t pair, const std::string& charset, const std::string& input,
                  const std::string& output, const std::string& domains, const ProgressFn& progress);
    // -90 without GetAvailDomains, else the library's result.
    int GetAvailDomains(uint32_t pair, std::vector<DomainEntry>& domains);
    void Close();

    int status() const { return status_.load(); }
    const std::string& folder() const { return folder_; }

  private:
    friend class EngineInitQueue;
    void RunInit();

    std::string folder_;
    plat::SharedLibrary module_;
    int (*init_)(const char*) = nullptr;
    int (*translateFile_)(uint32_t, const char*, const char*, const char*) = nullptr;
    int (*translateFileEx_)(uint32_t, const char*, const char*, const char*, const char*) = nullptr;
    int (*translateFileEx2_)(uint32_t, const char*, const char*, const char*, const char*, ProgressFunction,
                             void*) = nullptr;
    int (*getAvailDomains_)(uint32_t, DomainEntry*, int*) = nullptr;
    void (*setStatusCB_)(ProgressFunction, void*) = nullptr;
    void (*release_)() = nullptr;
    std::atomic<int> status_{1};
    bool closed_ = false;
};

// The system's adapter, created on first use.
ExternalEngineDll& EngineOf(SystemRecord& s);

// The short form of a pair id: target number | source number << 8.
uint32_t ShortPairId(uint32_t pair);

} // namespace vyr
