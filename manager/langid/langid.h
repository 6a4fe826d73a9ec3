// Language and encoding identifier: the model-file provider, the detector handle and the records a
// caller exchanges with it. Scores are divergences: smaller is better.
//
// Detector lifecycle: constructed (with or without an engine) -> LoadModel -> any number of Detect,
// each followed by GetLanguages/GetCharsets -> Unload -> destroyed. One detector serves one thread
// at a time; detectors on different threads share the conversion blocks of the model context.
#pragma once
#include <cstdint>
#include <memory>

namespace langid
{

// Error classes and details of every operation.
enum : uint32_t {
    kClassOk = 0,
    kClassWarning = 4, // with kDetailUnmapped: success, some characters had no mapping
    kClassFile = 101,
    kClassMemory = 102,
    kClassTables = 103,
    kClassSlot = 105,
    kClassRequest = 106,
    kClassNotAvailable = 108,
};
enum : uint16_t {
    kDetailSeek = 201,           // a seek in the model file failed
    kDetailShortRead = 202,      // a read returned fewer bytes than asked, or a size is damaged
    kDetailNoMemory = 203,       //
    kDetailBlockHeader = 204,    // a script's conversion tables could not be read
    kDetailBlockBuild = 205,     // a script's conversion tables could not be built
    kDetailContext = 206,        // the shared model context could not be taken
    kDetailSlot = 208,           // slot index out of range
    kDetailLength = 209,         // length 0 or identifyLanguage not 1 or 2
    kDetailCharset = 210,        // bad charset, or one no allowed language is written in
    kDetailFamilyExcluded = 211, // a family the allowed languages exclude
    kDetailModelSet = 212,       //
    kDetailNull = 213,           // no text, no provider or no result array
    kDetailFamily = 214,         // bad family, or one that does not go with the charset
    kDetailMode = 215,           //
    kDetailConvertFirst = 216,   //
    kDetailConvertForm = 217,    //
    kDetailUnmapped = 1143,      // with kClassWarning
    kDetailNoConversion = 911,   // with kClassNotAvailable
};

constexpr int kLanguageSlots = 38;
constexpr int kCharsetSlots = 23;
constexpr int kMaxAllowed = 38;

// Language codes with a meaning of their own here (the rest are listed in langid_tables.cpp).
enum : uint8_t {
    kLangRussian = 2,
    kLangGerman = 6,
    kLangPortuguese = 12,
    kLangEnglish = 16,
    kLangArabic = 20,
    kLangTurkish = 28,
    kLangKorean = 29,
    kLangChinese = 30,
    kLangJapanese = 31,
    kLangRomanian = 34,
    kLangThai = 35,
    kLangVietnamese = 36,
    kLangCroatian = 39,
    kLangFarsi = 40,
    kLangUrdu = 41,
    kLangPashto = 42,
};

// Charset identifiers.
enum : uint8_t {
    kCsShiftJis = 2,
    kCsUnicode = 3,
    kCsEucF = 4,
    kCsEucP = 5,
    kCsJis = 6,
    kCsBig5 = 7,
    kCsGb2312 = 8,
    kCsKsc = 9,
    kCsWestern = 16,
    kCsCentral = 17,
    kCsIso3 = 18,
    kCsBaltic = 19,
    kCsCyrillic = 20,
    kCsArabic = 21,
    kCsGreek = 22,
    kCsHebrew = 23,
    kCsTurkish = 24,
    kCsVietnamese = 25,
    kCsThai = 31,
    kCsViqr = 32,
};

// Code-page families.
enum : uint8_t {
    kFamNone = 0,
    kFamMac = 10,
    kFamDos = 11,
    kFamDos850 = 12,
    kFamWindows = 13,
    kFamIso = 14,
    kFamIso2 = 15, // only inside the conversion into the model page
    kFamCyrillicOnly = 16,
};

constexpr uint32_t kMaskWide = 0x4FE00;
constexpr uint32_t kMaskSingleByte = 0xB01FB;
constexpr uint32_t kMaskAll = 0xFFFFB;
constexpr uint32_t kBitUnicode = 0x40000;

bool IsAcceptedLanguage(unsigned code);
uint32_t CharsetBit(unsigned charset);
uint32_t FamilyBit(unsigned family);
uint8_t PrimaryCharset(unsigned language);        // 0 when none
uint32_t LanguageCharsetMask(unsigned language);  // always holds kBitUnicode
int ConversionFamily(unsigned language);          // 1..14, 0 when none
uint8_t RepresentativeLanguage(unsigned charset); // 0 when none
uint8_t ReportedCode(unsigned modelCode);         // 81..87 to the code they stand for

struct LangIdStatus {
    uint32_t errorClass = 0;
    uint16_t errorDetail = 0;
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;
    uint16_t reserved3 = 0;
    const char* message = "";
    void Clear() { *this = LangIdStatus(); }
};

struct LangIdRequest {
    const uint8_t* text = nullptr; // Unicode text: UTF-16 units in machine order
    uint16_t length = 0;           // bytes
    uint8_t mode = 0;              // 0 or 1; changes nothing
    uint8_t family = 0;            // known family, or 0
    uint8_t charset = 0;           // known charset, or 0
    uint8_t identifyLanguage = 1;  // 1 language too, 2 encoding only
    uint8_t modelSet = 1;          // 1 or 2
    LangIdStatus* status = nullptr;
    uint8_t convertFirst = 0;
    uint8_t convertForm = 0;
    uint32_t examinedLength = 0; // written
};

struct LangIdCandidate {
    uint8_t code = 0;    // language, or the family of a charset candidate
    uint8_t charset = 0; // 0 for a language candidate
    float score = 0;
};

// ---- model-file provider ------------------------------------------------------------------------

struct LangIdFile;

// The provider's operation table; callers go through it so that a test can substitute one.
struct LangIdFileOps {
    void (*Release)(LangIdFile*);
    LangIdFile* (*New)(LangIdFile*, const LangIdFileOps*);
    bool (*IsSame)(LangIdFile*, LangIdFile* other);
    int (*GetOpenMode)(LangIdFile*);
    bool (*SetName)(LangIdFile*, const char* name);
    int (*GetName)(LangIdFile*, char* buffer, int size);
    bool (*Open)(LangIdFile*, int mode);
    bool (*CreateNew)(LangIdFile*);
    bool (*Close)(LangIdFile*);
    bool (*Delete)(LangIdFile*);
    int64_t (*GetSize)(LangIdFile*);
    bool (*SetSize)(LangIdFile*, int64_t size);
    int64_t (*Read)(LangIdFile*, void* buffer, int64_t count);
    int64_t (*Read2)(LangIdFile*, void* buffer, int64_t count);
    int64_t (*Write)(LangIdFile*, const void* buffer, int64_t count);
    int64_t (*Seek)(LangIdFile*, int64_t distance, int method);
    int64_t (*Tell)(LangIdFile*);
    void (*SetUserValue)(LangIdFile*, uint32_t value);
    bool (*Lock)(LangIdFile*, uint16_t value);
    void (*Unlock)(LangIdFile*);
    bool (*RequestWindow)(LangIdFile*, int, int64_t position, uint16_t size, const uint8_t** out);
    bool (*GetWindow)(LangIdFile*, int, int64_t* position, uint16_t* length, const uint8_t** out);
    const uint8_t* (*WindowPointer)(LangIdFile*, int);
    void (*Nop1)(LangIdFile*);
    void (*Nop2)(LangIdFile*);
    bool (*False)(LangIdFile*);
    bool (*True)(LangIdFile*);
};

// Opened read-only, the whole file is mapped and reads come from the mapping.
struct LangIdFile {
    LangIdFileOps* ops; // the provider's own copy
    char name[257];
    uint8_t openMode; // 0 closed, 1 read, 2 or 3 read-write (bit 0x1 read, 0x2 write)
    bool deleteOnClose;
    uint32_t userValue;
    uint16_t lockValue;
    int64_t requestStart;
    uint16_t requestSize;
    int64_t windowPosition;
    uint16_t windowLength;
    int fd;
    bool mapped;
    uint8_t* view;
    int64_t size;
    int64_t position;
};

extern const LangIdFileOps kDefaultLangIdFileOps;
LangIdFile* CreateLangIdFile();

// ---- detector ----------------------------------------------------------------------------------

struct LangIdEngine;

class LangIdDetector
{
  public:
    // allowed: zero-terminated language codes; codes that are not accepted are skipped.
    LangIdDetector(LangIdFile* provider, const uint8_t* allowed, LangIdStatus* status);
    ~LangIdDetector();
    LangIdDetector(const LangIdDetector&) = delete;
    LangIdDetector& operator=(const LangIdDetector&) = delete;

    int LoadModel(LangIdStatus* status);
    int Detect(LangIdRequest& request);
    // The first `count` slots (38 languages, 23 charsets); slots a detection did not need are
    // worked out when first asked for.
    int GetLanguages(LangIdCandidate* slots, LangIdStatus* status, int count = kLanguageSlots);
    int GetCharsets(LangIdCandidate* slots, LangIdStatus* status, int count = kCharsetSlots);
    int Unload();

    bool HasEngine() const { return engine_ != nullptr; }
    uint32_t errorClass = 0;
    uint16_t errorDetail = 0;

  private:
    int Fail(LangIdStatus* status, uint32_t cls, uint16_t detail);
    std::unique_ptr<LangIdEngine> engine_;
};

// Live detectors, for tests of the process-wide bookkeeping.
int LangIdInstanceCount();

} // namespace langid
