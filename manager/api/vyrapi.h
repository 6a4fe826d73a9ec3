// The engine manager's C interface: the VyrAPI_ exports of libVyr.so and the records they take.
//
// Every export returns 0 for success and a negative code for a failure (a few pass positive
// values through, as noted). Strings are narrow and NUL-terminated. Buffers belong to the caller;
// a count that is too small comes back holding the count needed, with a failure code.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VYR_BUILDING)
#define VYRAPI __attribute__((visibility("default")))
#else
#define VYRAPI
#endif

// Byte 0 target language number, byte 1 its sub-language, byte 2 source language number, byte 3
// its sub-language (Windows primary language ids).
typedef uint32_t VyrLanguagePairId;

// Called about once a second while the engine runs and every 128 blocks while converting, with
// the request's userData; returning 0 cancels the run.
typedef unsigned char (*VyrProgressCallback)(void* userData);

// The request record, 64-bit layout. Fields keep their order and byte offsets up to `flags`;
// the callback and its data are native pointers, so the record is 648 bytes.
//
// | offset | size | field          |
// |      0 |    2 | size (648)     |
// |      4 |    2 | targetLanguage (low byte number, high byte sub-language) |
// |      6 |    2 | sourceLanguage |
// |      8 |  260 | inputPath      |
// |    268 |  260 | outputPath     |
// |    528 |   32 | inputEncoding  ("" or "_detect": detect; "~name": detect, name as fallback) |
// |    560 |   32 | outputEncoding ("": the engine's own; "~name": name only for unicode engines) |
// |    592 |   32 | domainIndexes  (ended by 255) |
// |    624 |    4 | flags          |
// |    632 |    8 | progress       |
// |    640 |    8 | userData       |
typedef struct VyrTranslateFileRequest {
    uint16_t size;
    uint16_t reserved;
    uint16_t targetLanguage;
    uint16_t sourceLanguage;
    char inputPath[260];
    char outputPath[260];
    char inputEncoding[32];
    char outputEncoding[32];
    uint8_t domainIndexes[32];
    uint32_t flags;
    VyrProgressCallback progress;
    void* userData;
} VyrTranslateFileRequest;

// The older layout, told apart by its first 16-bit word not being VYR_REQUEST_SIZE.
typedef struct VyrTranslateFileRequestV1 {
    uint8_t targetLanguage;
    uint8_t sourceLanguage;
    char inputPath[260];
    char outputPath[260];
    char inputEncoding[32];
    char outputEncoding[32];
    uint8_t domainIndexes[32];
    uint32_t flags;
    VyrProgressCallback progress;
    void* userData;
} VyrTranslateFileRequestV1;

#define VYR_REQUEST_SIZE 648
#define VYR_REQUEST_V1_SIZE 640
// A request filled by a 32-bit caller: its pointer fields cannot be used here.
#define VYR_REQUEST_SIZE_32BIT 636

// Request flag bits.
#define VYR_FLAG_PRIORITY_MASK 0x3u    // 0 idle, 1 normal, 2 high, 3 normal
#define VYR_FLAG_PREPROC_ENTITIES 0x4u // as 0x100 and 0x200 together
#define VYR_FLAG_NORMALIZE 0x8u
#define VYR_FLAG_TM 0x10u
#define VYR_FLAG_TM_OPTION 0x20u
#define VYR_FLAG_ROMANIZE 0x40u
#define VYR_FLAG_MEMORY_ONLY 0x80u
#define VYR_FLAG_PREPROCESSOR 0x100u
#define VYR_FLAG_ENTITIES 0x200u
#define VYR_FLAG_GATEWAY_OPTION 0x400u
#define VYR_FLAG_PERSON_NOUNS 0x800u
#define VYR_FLAG_REMOTE 0x10000u
#define VYR_FLAG_WAIT 0x20000u
#define VYR_FLAG_PROGRESS 0x40000u

// A subject area as VyrAPI_GetDomains reports it: 49 bytes, no padding.
#pragma pack(push, 1)
typedef struct VyrDomainInfo {
    uint8_t index; // position in the system's domain table; what domainIndexes takes
    char key[48];
} VyrDomainInfo;
#pragma pack(pop)

VYRAPI int VyrAPI_RunTextTool(void* requestWithoutSize);
VYRAPI int VyrAPI_RunTextTool2(void* requestWithoutSize);
VYRAPI int VyrAPI_CoInit(void);
VYRAPI int VyrAPI_ConnectToServer(VyrLanguagePairId* pair, const char* user, const char* password);
VYRAPI int VyrAPI_ConvertTextEncoding(void* request);
VYRAPI int VyrAPI_DM(void* request);
VYRAPI int VyrAPI_GetDictionaryFolder(VyrLanguagePairId pair, char* buffer, int size);
VYRAPI int VyrAPI_GetDomains2(VyrLanguagePairId pair, VyrDomainInfo* domains, int* count);
VYRAPI int VyrAPI_GetDomains(uint16_t shortPair, VyrDomainInfo* domains, int* count);
VYRAPI int VyrAPI_GetJobResults(VyrLanguagePairId* pair, int job, const char* outputPath);
VYRAPI int VyrAPI_GetJobStatus(VyrLanguagePairId* pair, int job, int* status);
VYRAPI int VyrAPI_GetLanguages2(VyrLanguagePairId* pairs, int* count);
VYRAPI int VyrAPI_GetLanguages(uint8_t* pairs, int* count);
VYRAPI int VyrAPI_GuessLanguage(void* request);
VYRAPI int VyrAPI_RegisterDictionary(const char* infoFile, const char* locale, int defaultUser);
VYRAPI int VyrAPI_RegisterTMDatabase(const char* path, int ignored, int value);
VYRAPI void VyrAPI_SetWorkingFolder(const char* folder);
VYRAPI int VyrAPI_TranslateFile2(void* request);
VYRAPI int VyrAPI_VocabSearch(void* request);

#ifdef __cplusplus
}
#endif
