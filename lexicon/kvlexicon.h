// KerrovaLexicon's exported calls: instances, lexicon files, word queries and edits, affix
// analysis and normalisation. Bind them by name (dlsym). Every export returns an int unless
// noted, never throws, and answers -999 (KVLX_BAD_HANDLE) for a handle that is not live.
// Texts are NUL-terminated 8-bit strings in the lexicon's code page (1256 for the
// Arabic-script languages, 1252 for language 254).
//
// Caller buffers:
// - word buffers (kvlx_GetFirstWord, kvlx_GetNextWord, kvlx_GetWordAt, kvlx_FindWord) hold at
//   least KVLX_WORD_SIZE bytes;
// - list buffers start with the byte 1 and a little-endian 16-bit capacity; without that header
//   a list buffer is taken to hold KVLX_LIST_DEFAULT_CAPACITY bytes. When the items do not fit,
//   the buffer comes back as the byte 1 and the 16-bit size needed, and the call answers 1;
// - kvps_CheckWord/kvps_CheckWordEx write at most KVPS_STEM_SIZE bytes of stem and
//   KVPS_AFFIX_SIZE bytes of prefix and of suffix (NUL included); several analyses are joined
//   by ';', and all three keep the same number of them: as many as fit in every buffer (the
//   first one cut to the buffer when even it does not fit).
#pragma once
#include <stdint.h>
#include <stdio.h>

#if defined(KVLX_BUILDING)
#define KVLX_API extern "C" __attribute__((visibility("default")))
#elif defined(__cplusplus)
#define KVLX_API extern "C"
#else
#define KVLX_API extern
#endif

#define KVLX_BAD_HANDLE (-999)
#define KVLX_WORD_SIZE 128
#define KVLX_LIST_DEFAULT_CAPACITY 1024
#define KVPS_STEM_SIZE 100
#define KVPS_AFFIX_SIZE 32
#define KVLX_MAX_INSTANCES 14

// Last errors of kvlx_CreateInstance.
#define KVLX_ERROR_TOO_MANY_INSTANCES 214
#define KVLX_ERROR_OUT_OF_MEMORY 14

// Field types.
enum {
    KVLX_ATTRIB = 1,
    KVLX_D_MEANING = 2,
    KVLX_MEANING = 3,
    KVLX_USE = 4,
    KVLX_STEM = 5,
    KVLX_INFLECT = 6,
    KVLX_POS_ATTR = 7,
    KVLX_MORPHINFO = 8,
    KVLX_ALT_FORM = 9,
    KVLX_VERSION = 10,
    KVLX_LANGUAGE = 11,
    KVLX_TLANGUAGE = 12,
    KVLX_INFLPARA = 13,
    KVLX_INHERIT_ATTR = 14,
    KVLX_ADVPOS_ATTR = 15,
    KVLX_DOMAINS = 16
};
// Parts of speech; -1 stands for any.
enum { KVLX_POS_ANY = -1, KVLX_NOUN = 1, KVLX_VERB = 2, KVLX_ADJECTIVE = 3, KVLX_ADVERB = 4, KVLX_OTHER = 5 };

// Cursor operations of kvlx_GetWordAt: those of the Berkeley DB library in use that need no key
// (5.3: first 7, next 16, last 15, prev 23, current 6).
#define KVLX_CURSOR_FIRST 7
#define KVLX_CURSOR_NEXT 16
#define KVLX_CURSOR_LAST 15
#define KVLX_CURSOR_PREV 23

typedef int LexHandle; // slot and generation; never a pointer
typedef struct LexFieldCursor LexFieldCursor;
typedef struct CPsProcessorHandle CPsProcessorHandle; // opaque

typedef struct PsMorpheme {
    int32_t id;
    const char* affix;
    const char* gloss;
} PsMorpheme;

typedef struct PsAnalysis {
    char prefix[32];
    const uint16_t* prefixMorphemes; // ends with 0; a shared empty list when there is no prefix
    char stem[100];
    char suffix[32];
    const uint16_t* suffixMorphemes;
    int32_t classBits; // of the affix that produced the analysis; 0 for the whole word
} PsAnalysis;

// Instances and files. A lexicon has one writer at a time: while one opening (in any process)
// has it writable, another writable opening fails (1) and changes nothing; what a writer adds is
// all on disk once it closes. Read-only openings are never refused; one made while a writer is
// open sees the file as last written back, so read what a writer adds after it has closed.
KVLX_API LexHandle kvlx_CreateInstance(void);
KVLX_API int kvlx_ReleaseInstance(LexHandle h);
KVLX_API int kvlx_Open(LexHandle h, const char* path, int languageId, int writable);
KVLX_API int kvlx_OpenId(LexHandle h, int sourceLanguage, int targetLanguage, float version, int writable);
KVLX_API int kvlx_IsOpen(LexHandle h);
// 1 when edits could not all be written (a full disk); the file is closed either way.
KVLX_API int kvlx_Close(LexHandle h);
// The calling thread's last error as this library set it (214, 14 or 0).
KVLX_API int kvlx_GetLastError(void);

// Word queries.
KVLX_API int kvlx_Exists(LexHandle h, const char* word);
KVLX_API int kvlx_GetStems(LexHandle h, const char* word, int pos, char* list, int separator);
KVLX_API int kvlx_GetAltForms(LexHandle h, const char* word, int pos, char* list, int separator);
KVLX_API int kvlx_GetInflections(LexHandle h, const char* word, int pos, char* list, int separator);
KVLX_API int kvlx_GetAttributes(LexHandle h, const char* word, int* out);
KVLX_API int kvlx_SetAttributes(LexHandle h, const char* word, int value);
KVLX_API int kvlx_GetUses(LexHandle h, const char* word, int pos, int* out);
KVLX_API int kvlx_SetUses(LexHandle h, const char* word, int pos, int value);
KVLX_API int kvlx_GetExAttributes(LexHandle h, const char* word, int fieldType, int* out);
KVLX_API int kvlx_GetExAttributes2(LexHandle h, const char* word, int fieldType, int pos, int* out);
KVLX_API int kvlx_IsNoun(LexHandle h, const char* word);
KVLX_API int kvlx_IsVerb(LexHandle h, const char* word);
KVLX_API int kvlx_IsAdjective(LexHandle h, const char* word);
KVLX_API int kvlx_IsAdverb(LexHandle h, const char* word);
KVLX_API int kvlx_GetMeanings(LexHandle h, const char* word, int pos, char* list, int separator,
                              int defaultOnly, int withMasks);
KVLX_API int kvlx_GetMeanings4Domain(LexHandle h, const char* word, int pos, char* list, int separator,
                                     int domainMask);
KVLX_API int kvlx_GetDomains(LexHandle h, const char* word, int pos, int* out);
KVLX_API int kvlx_CheckUse(LexHandle h, const char* categoryName, int* out);
KVLX_API int kvlx_GetDomainId(LexHandle h, const char* domainName);
KVLX_API int kvlx_GetDomainName(LexHandle h, int domainId, char* buffer, int size);

// Edits (written back when the current word changes, on close, delete and release).
KVLX_API int kvlx_AddRecord(LexHandle h, const char* word, int pos, int fieldType, const void* data,
                            int length);
KVLX_API int kvlx_RemoveRecord(LexHandle h, const char* word, int pos, int fieldType, const void* data,
                               int length);
KVLX_API int kvlx_DeleteWord(LexHandle h, const char* word);

// Morphology.
KVLX_API int kvps_Initialize(LexHandle h, int languageId, const char* profilePath, int withNormalizer);
KVLX_API int kvps_CheckWord(LexHandle h, const char* word, char* stem, char* prefix, char* suffix, int* info,
                            int flags);
KVLX_API int kvps_CheckWordEx(LexHandle h, const char* word, char* stem, char* prefix, char* suffix,
                              int* info, int flags);
KVLX_API int kvps_CheckWord2(LexHandle h, int* count, const char* word, PsAnalysis* results, int maxResults,
                             int* written, int flags);
KVLX_API int kvps_GetMorphemeTable(LexHandle h, const PsMorpheme** out);
KVLX_API int kvps_GetPsHandle(LexHandle h, CPsProcessorHandle** out);
// `word` is rewritten in place and never grows.
KVLX_API int kvps_Normalize(LexHandle h, char* word);
KVLX_API int kvps_Close(LexHandle h);

// Registration (no handle).
KVLX_API int kvlx_Register(const char* path, int replaceOlder);
KVLX_API int kvlx_Unregister(const char* path);

// Raw record access and the record dump.
KVLX_API LexFieldCursor* kvlx_GetFirstField(LexHandle h, const char* word, int pos, int fieldType,
                                            void* buffer, int* length);
KVLX_API int kvlx_GetNextField(LexHandle h, LexFieldCursor** cursor, void* buffer, int* length);
KVLX_API char* kvlx_GetFirstWord(LexHandle h, char* buffer);
KVLX_API char* kvlx_GetNextWord(LexHandle h, char* buffer);
KVLX_API char* kvlx_GetWordAt(LexHandle h, int cursorOperation, char* buffer);
KVLX_API int kvlx_DumpRecord(LexHandle h, char* buffer, int size, const char* word);
KVLX_API int kvlx_PrintRecord(LexHandle h, FILE* stream, const char* word);
KVLX_API int kvlx_FindWord(LexHandle h, const char* word, char* buffer);
