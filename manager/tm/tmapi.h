// The calls the engine manager makes into a translation-memory library (KerrovaTM2), loaded by
// name at run time. Texts are UTF-16, language numbers Windows primary language numbers.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* TMHandle;

// One piece of a searched sentence. The pieces of one search cover the sentence in order.
typedef struct TMSegment {
    int32_t kind; // TM_SEGMENT_PLAIN: not in the memory; anything else: a stored match
    int32_t reserved1;
    int32_t reserved2;
    const char16_t* text; // plain: the piece itself; match: the stored translation (null or
                          // TM_NO_TEXT: none usable). Owned by the library until the next search.
} TMSegment;

#define TM_SEGMENT_PLAIN 2
#define TM_SEGMENTS_MAX 256
#define TM_PATH_UNITS 260
#define TM_NO_TEXT ((const char16_t*)(intptr_t)-1)
// The longest stored translation, in UTF-16 units: what the manager's index records can say.
#define TM_TEXT_UNITS_MAX 99999

// A database handle for TMAPI_AddSentencePair; 0 when the file is no memory.
typedef TMHandle (*TMAPI_OpenTMDb_t)(const char16_t* path);
// Creates an empty memory for a language pair; 0 on success.
typedef int (*TMAPI_CreateTM_t)(const char16_t* path, int sourceLanguage, int targetLanguage);
// A search over the source database; 0 on failure.
typedef TMHandle (*TMAPI_CreateSearch_t)(const char16_t* sourceDb, const char16_t* folder, int sourceLanguage,
                                         int targetLanguage);
// Non-zero on success; *count holds the room on entry and the pieces on return.
typedef int (*TMAPI_Search_t)(TMHandle search, const char16_t* sentence, TMSegment* segments, int* count);
typedef int (*TMAPI_SearchA_t)(TMHandle search, const char* sentence, TMSegment* segments, int* count);
typedef void (*TMAPI_CloseHandle_t)(TMHandle handle);
// 0 or more: the pair's name and its two database paths fill the buffers (sizes in units).
typedef int (*TMAPI_GetDefaultTMPair_t)(int sourceLanguage, int targetLanguage, char16_t* name, int nameSize,
                                        char16_t* sourceDb, int sourceDbSize, char16_t* targetDb,
                                        int targetDbSize);
typedef int (*TMAPI_RegisterTMPair_t)(const char16_t* name, const char16_t* sourceDb,
                                      const char16_t* targetDb, int sourceLanguage, int targetLanguage);
// Stores (or replaces) the translation of a source text; 0 on success, -3 for a translation
// longer than TM_TEXT_UNITS_MAX.
typedef int (*TMAPI_AddSentencePair_t)(TMHandle db, const char16_t* source, const char16_t* target);
// Registers (value non-zero) or withdraws (0) a database file; 0 on success.
typedef int (*TMAPI_RegisterTM_t)(const char16_t* path, int value, int flags);

#ifdef __cplusplus
}
#endif
