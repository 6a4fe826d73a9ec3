#include "server/engine/engine_context.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "server/engine/vyr_binding.h"
#include "server/support/charclass.h"
#include "server/support/exceptions.h"
#include "server/support/files.h"
#include "server/support/text.h"
#include "server/support/uilang.h"
#include "server/support/xml.h"

namespace telvane
{
namespace
{
EngineContext* CurrentEngineContext = nullptr;
bool FirstContextPending = true;
int32_t EngineChunkCounter = 0;

// The engine reads the output in pieces this size.
constexpr size_t kReadPiece = 19999;
// Work-file names taken by another process of this user are skipped this many times.
constexpr int kNameTries = 100;
// A language code in a file name: what is left of it after dropping all but ASCII letters,
// digits and '-', cut to this length, so option text cannot steer the name.
constexpr size_t kMaxCodeInName = 8;

// A descriptor closed with its object.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string CodeForFileName(std::u16string_view code)
{
    std::string out;
    for (char16_t c : code) {
        if (out.size() == kMaxCodeInName)
            break;
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-')
            out += char(c);
    }
    return out;
}

// Copies the whole file into `target` (already created empty by MakeUniqueFileName).
bool CopyInto(const std::string& source, const std::string& target)
{
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(source.c_str(), "rb"), std::fclose);
    if (!in)
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(target.c_str(), "wb"), std::fclose);
    if (!out)
        return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0)
        if (std::fwrite(buffer, 1, n, out.get()) != n)
            return false;
    return !std::ferror(in.get()) && std::fflush(out.get()) == 0;
}

// Moves the input files a crashed run left behind to Bad Inputs. A file another process holds
// locked is a chunk in flight and stays; a file whose copy failed stays too.
void MoveLeftoverInputs()
{
    std::string folder;
    try {
        folder = EngineWorkFolder();
    } catch (const BrevantException&) {
        return;
    }
    std::vector<std::string> names;
    ListFiles(folder, "in_*.txt", names, false);
    if (names.empty())
        return;
    std::string bad = GetBadInputsFolder();
    CreateFolderPath(bad);
    for (const std::string& name : names) {
        std::string source = folder + "/" + name;
        Fd fd{::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
        if (fd.fd < 0 || ::flock(fd.fd, LOCK_EX | LOCK_NB) != 0)
            continue;
        std::string target;
        try {
            target = MakeUniqueFileName(bad + name.substr(3, 4) + "_%d.txt");
        } catch (const BrevantException&) {
            continue;
        }
        if (CopyInto(source, target))
            ::unlink(source.c_str());
        else
            ::unlink(target.c_str());
    }
}

// A technical dictionary's number as the engine library takes it: decimal digits alone, below the
// field's end mark; -1 for anything else ("abc", "-1", "0x0", " 0", "256").
int DictionaryNumber(std::u16string_view value)
{
    if (value.empty() || value.size() > 3)
        return -1;
    int n = 0;
    for (char16_t c : value) {
        if (c < u'0' || c > u'9')
            return -1;
        n = n * 10 + (c - u'0');
    }
    return n < request::kDomainEnd ? n : -1;
}

std::u16string TranslationElement(std::u16string_view text)
{
    return MakeXmlElement(u"Translation", XmlEscape(text, false, nullptr, true), u"");
}
} // namespace

std::recursive_mutex& EngineContextSection()
{
    static std::recursive_mutex section;
    return section;
}

namespace
{
thread_local CallStop CurrentCallStop;

// The engine library asks this while its engine runs: 0 ends the run.
unsigned char KeepRunning(void* stop)
{
    return static_cast<const std::atomic<bool>*>(stop)->load() ? 0 : 1;
}
} // namespace

void SetCurrentCall(CallStop call)
{
    CurrentCallStop = std::move(call);
}

CallStop CurrentCall()
{
    return CurrentCallStop;
}

bool IsPunctuationOrSpace(char16_t c)
{
    return IsUnicodePunct(c) || c == 0x20 || c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D;
}

uint16_t EngineLanguageNumber(std::u16string_view code)
{
    static constexpr struct {
        std::u16string_view code;
        uint16_t number;
    } kNumbers[] = {{u"en", 9},  {u"ar", 1},  {u"fa", 41},  {u"ko", 18}, {u"tr", 31},
                    {u"id", 33}, {u"ps", 99}, {u"tl", 254}, {u"ur", 32}};
    for (const auto& n : kNumbers)
        if (n.code == code)
            return n.number;
    return 0;
}

std::string EngineWorkFolder()
{
    std::string data = UserDataFolder();
    std::string folder = data + "/work";
    CreateFolderPath(data + "/");
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw SystemErrorException("mkdir", uint32_t(errno));
    struct stat st {
    };
    if (::lstat(folder.c_str(), &st) != 0)
        throw SystemErrorException("mkdir", uint32_t(errno));
    // Chunk text is the user's: never write it where someone else could read or swap files.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        throw SystemErrorException("mkdir", EACCES);
    return folder;
}

int32_t EngineChunkCount()
{
    return EngineChunkCounter;
}

void RearmLeftoverCleanupForTesting()
{
    CriticalSectionLock lock(&EngineContextSection());
    FirstContextPending = true;
}

EngineContext::EngineContext(const TranslationOptions& options) : Options(options)
{
    CorrespondingWord = ParseBool(Options.GetValue(option::CorrespondingWord, option::False));
    if (FirstContextPending) {
        FirstContextPending = false;
        MoveLeftoverInputs();
    }
}

std::u16string EngineContext::PrepareText(std::u16string_view chunk, std::u16string& prefix) const
{
    std::u16string t;
    t.reserve(chunk.size());
    for (char16_t c : chunk) {
        if (c == 0x00A0 || (c >= 0x2000 && c <= 0x200A))
            t += u' ';
        else if (c == 0x2026)
            t += u"...";
        else
            t += c;
    }

    const bool english = Options.SourceLanguage == u"en";
    const bool turkish = Options.SourceLanguage == u"tr";
    if (english || turkish) {
        const char16_t upper = english ? 126 : 383;
        size_t pos = 0;
        while (pos < t.size()) {
            char16_t c = t[pos];
            if (!IsPunctuationOrSpace(c) && c >= 32 && c <= upper)
                break;
            ++pos;
        }
        if (pos == t.size())
            t.clear();
        else if (pos > 0) {
            prefix.append(t, 0, pos);
            t.erase(0, pos);
        }
    }

    size_t i = 0;
    while (i < t.size() && ((t[i] >= u'0' && t[i] <= u'9') || t[i] == u'.'))
        ++i;
    if (i > 0 && i + 2 < t.size()) {
        prefix.append(t, 0, i + 1);
        t.erase(0, i + 1);
    }
    // A long run without a blank goes to the engine library whole: its road takes words of any
    // length, and a blank written into the run would cost a character of it.
    return t;
}

void EngineContext::FillRequest(TranslateFileRequest& request)
{
    request.SetU16(request::kSizeOffset, uint16_t(request::kSize));
    request.SetU16(request::kSourceLanguage, EngineLanguageNumber(Options.SourceLanguage));
    request.SetU16(request::kTargetLanguage, EngineLanguageNumber(Options.TranslationLanguage));
    request.SetText(request::kInputEncoding, request::kEncodingLength, "utf-8");
    request.SetText(request::kOutputEncoding, request::kEncodingLength, "utf-8");
    request.SetU32(request::kFlags, request::kServerFlags);
    request.SetU64(request::kProgress, 0);
    request.SetU64(request::kUserData, 0);
    size_t n = 0;
    // The field holds 31 ids and the end byte; further ids are dropped.
    for (const std::u16string& name : Options.GetNumberedNames(option::TechnicalDictionaryPrefix)) {
        if (n == request::kDomainsLength - 1)
            break;
        request.bytes[request::kDomains + n++] = uint8_t(WideToInt(Options.GetValue(name, u"")));
    }
    request.bytes[request::kDomains + n] = request::kDomainEnd;
}

void EngineContext::CheckTechnicalDictionaries(const TranslateFileRequest& request)
{
    const int count = VyrApiBinding::Instance().DomainCount(request.U32(request::kTargetLanguage));
    for (const std::u16string& name : Options.GetNumberedNames(option::TechnicalDictionaryPrefix)) {
        const std::u16string value = Options.GetValue(name, u"");
        const int n = DictionaryNumber(value);
        std::string item = WideToNarrow(name, 65001) + "=" + WideToNarrow(value, 65001);
        if (n < 0)
            throw StringException("the option " + item +
                                  " names no technical dictionary: its value is a dictionary's number");
        // A pair the library does not know fails the translation itself, with its own code.
        if (count >= 0 && n >= count)
            throw StringException("the option " + item + " names a technical dictionary the pair " +
                                  WideToNarrow(Options.SourceLanguage, 65001) + "-" +
                                  WideToNarrow(Options.TranslationLanguage, 65001) + " does not have (" +
                                  (count == 0   ? std::string("it has none")
                                   : count == 1 ? std::string("it has 0 only")
                                                : "it has 0 to " + std::to_string(count - 1)) +
                                  ")");
    }
}

std::u16string EngineContext::TranslateChunk(std::u16string_view chunk, const std::atomic<bool>* stop)
{
    // The run's own UI language words its messages, as it does its Features.
    UiLanguageSwitch ui(Options.UILanguage.empty() ? UiLanguageNumber.load()
                                                   : UiLanguageFromCode(Options.UILanguage));
    std::u16string prefix;
    std::u16string engineText = PrepareText(chunk, prefix);
    std::string bytes = WideToNarrow(engineText, 65001);
    if (bytes.empty())
        return TranslationElement(chunk);

    TranslateFileRequest request;
    FillRequest(request);

    std::string inputPath, outputPath;
    Fd input;
    auto removeFiles = [&] {
        if (!inputPath.empty())
            ::unlink(inputPath.c_str());
        if (!outputPath.empty())
            ::unlink(outputPath.c_str());
    };
    try {
        VyrApiBinding& binding = VyrApiBinding::Instance();
        binding.Load();
        CheckTechnicalDictionaries(request);
        std::string folder = EngineWorkFolder();
        std::string codes =
            CodeForFileName(Options.SourceLanguage) + CodeForFileName(Options.TranslationLanguage);
        // The in file is created exclusively; a name that another process of this user holds is
        // passed over for the next number.
        for (int attempt = 0; input.fd < 0; ++attempt) {
            ++EngineChunkCounter;
            std::string suffix = "_" + codes + std::to_string(EngineChunkCounter);
            std::string in = folder + "/in" + suffix + ".txt";
            std::string out = folder + "/out" + suffix + ".txt";
            if (!request.SetText(request::kInputPath, request::kPathLength, in) ||
                !request.SetText(request::kOutputPath, request::kPathLength, out))
                throw SystemErrorException("fopen", ENAMETOOLONG);
            int fd = ::open(in.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST && attempt + 1 < kNameTries)
                    continue;
                throw SystemErrorException("fopen", uint32_t(errno));
            }
            input.fd = fd;
            inputPath = in;
            outputPath = out;
        }
        // Held until the file is gone, so a starting process does not take it for a leftover.
        ::flock(input.fd, LOCK_EX);
        ::unlink(outputPath.c_str());
        std::string encoded = plat::text_mode_encode(bytes);
        for (size_t done = 0; done < encoded.size();) {
            ssize_t n = ::write(input.fd, encoded.data() + done, encoded.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw SystemErrorException("fwrite", uint32_t(n < 0 ? errno : ENOSPC));
            done += size_t(n);
        }

        // The callback's data: the start time of the call, unless a caller's stop is watched.
        uint32_t ticks = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
        request.SetU64(request::kUserData, uint64_t(reinterpret_cast<uintptr_t>(&ticks)));
        if (stop) {
            unsigned char (*keepRunning)(void*) = KeepRunning;
            request.SetU32(request::kFlags, request.U32(request::kFlags) | request::kFlagProgress);
            request.SetU64(request::kProgress, uint64_t(reinterpret_cast<uintptr_t>(keepRunning)));
            request.SetU64(request::kUserData, uint64_t(reinterpret_cast<uintptr_t>(stop)));
        }
        ThrowIfEngineError(binding.TranslateFile2()(&request));

        std::string translated;
        if (FILE* f = std::fopen(outputPath.c_str(), "rb")) {
            std::string raw;
            char buffer[65536];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                raw.append(buffer, n);
            std::fclose(f);
            std::string text = plat::text_mode_decode(raw, true);
            // Each piece counts up to its first NUL byte.
            for (size_t at = 0; at < text.size(); at += kReadPiece) {
                std::string_view piece(text.data() + at, std::min(kReadPiece, text.size() - at));
                translated.append(piece.substr(0, piece.find('\0')));
            }
        }
        std::u16string translation = NarrowToWide(translated, 65001);
        removeFiles();
        return TranslationElement(prefix + translation);
    } catch (const BrevantException& e) {
        removeFiles();
        // Messages can carry a key path or an engine text: escaped so they cannot break the markup.
        return MakeXmlElement(u"Errors", XmlEscape(AnsiToWide(e.Message()), false, nullptr, true), u"") +
               TranslationElement(chunk);
    } catch (...) {
        removeFiles();
        return TranslationElement(chunk);
    }
}

EngineContextLock::EngineContextLock(const TranslationOptions& options)
{
    EngineContextSection().lock();
    try {
        CurrentEngineContext = new EngineContext(options);
    } catch (...) {
        EngineContextSection().unlock();
        throw;
    }
}

EngineContextLock::~EngineContextLock()
{
    delete CurrentEngineContext;
    CurrentEngineContext = nullptr;
    EngineContextSection().unlock();
}

EngineContext* EngineContextLock::CurrentContext()
{
    return CurrentEngineContext;
}

std::u16string EngineContextLock::TranslateChunk(std::u16string_view chunk, const std::atomic<bool>* stop)
{
    return CurrentEngineContext->TranslateChunk(chunk, stop);
}

} // namespace telvane
