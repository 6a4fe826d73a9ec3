// The dictionary-maintenance request: a small XML-like file read into sources and translations,
// and the export, import and enum operations carried out over the system's slot.
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <option method="import" pair="ur-en" overwrite="no"/>
//   <source POS="N">kitab<trans>book</trans></source>
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "manager/dm/dmu_entry.h"

namespace vyr
{
class CVyrApp;
}

namespace vyr::dm
{

enum DmuOperation : int { kDmuNone = 0, kDmuImport = 1, kDmuExport = 2, kDmuEnum = 3 };

// Result codes of VyrAPI_DM.
enum : int {
    kDmOk = 0,
    kDmNoRequestFile = -1,
    kDmNoCharset = -2,
    kDmDeclarationTooLong = -3,
    kDmBadMarkup = -4,
    kDmNoSystem = -22,
    kDmNoSlot = -23, // every slot busy, or the system has no information file
    kDmNoAnswerFile = -24,
    kDmCompileFailed = -40,
    kDmNoCompileFile = -41,
    kDmInUse = -42, // another process imports into (or writes) the dictionary and did not finish in time
    // A stop signal (SIGINT, SIGTERM, SIGHUP) the caller blocks during the call was waiting before
    // the import's point of no return: nothing was imported. Once past it the import finishes.
    kDmInterrupted = -43,
    kDmNoRoom = -44, // the disk holding the dictionary is full: nothing was imported
    // The dictionary took the import (past its point of no return), but its entry files could not
    // follow: an export and a translation see the words already; the next import finishes the step.
    kDmUnfinished = -45,
    kDmNotReady = -200,
};

struct DmuTranslation {
    int pos = 0; // 0 noun, 1 verb, 2 adjective, 3 adverb
    std::string text;
    bool byStem = false; // the request named the word by its stem; its key is the longer form
};

struct DmuSourceEntry {
    std::vector<DmuTranslation> translations;
    std::string text; // the form the dictionary keys (the request's, or its longer form)
    std::string dictKey;
    std::string shown;  // the request's text when `text` is its longer form
    bool quiet = false; // a longer form looked for on the off chance: nothing said when unfound
    // An Urdu word as the request typed it, beside its entry in the dictionary's spelling (`quiet`
    // too): an export or deletion reaches what an import kept in that spelling before.
    bool asTyped = false;
    // A longer form a deletion by its stem reaches, by part of speech (bit 1 << pos): `stemMask`
    // where the deletion names none (it takes the senses an import by the stem wrote), `stemNamed`
    // where it names the part of speech (it takes all of its senses).
    unsigned stemMask = 0, stemNamed = 0;
    // The parts of speech the request's source element names (bit 1 << pos); 0 when it names none.
    // A deletion takes the senses of these alone.
    unsigned posMask = 0;
};

struct DmuRequest {
    int operation = kDmuNone;
    uint16_t targetLanguage = 0; // number in the low byte, sub-language in the high byte
    uint16_t sourceLanguage = 0;
    bool overwrite = false;
    bool unknownPair = false; // the request named a language no table row knows
    std::string encoding;
    std::map<std::string, std::string> options;
};

// By UTF-8 text; a translation's list is made by an import.
using DmuSources = std::map<std::string, DmuSourceEntry>;
using DmuTranslations = std::map<std::string, std::unique_ptr<DmuTargetList>>;

// The request file is read whole up to this size and converted to UTF-8 at once (a piece boundary
// never splits a character); its markup is then read through a buffered reader of
// kRequestReaderBytes, which a tag together with the text before it must fit.
constexpr size_t kMaxRequestBytes = 8u << 20;
constexpr size_t kRequestReaderBytes = 8192;

int ParseDmuRequest(const std::string& path, DmuRequest& request, DmuSources& sources,
                    DmuTranslations& translations);
// The same over bytes already read.
int ParseDmuRequestBytes(std::string_view bytes, DmuRequest& request, DmuSources& sources,
                         DmuTranslations& translations);
// The charset of the request bytes: 0, or -2 / -3 / -4.
int FindRequestCharset(std::string_view bytes, const std::string& fallback, std::string& charset);

// Source and target code pages of the pair's engine files (0 and 0 without a row).
void GetPairCodePages(uint32_t pairId, unsigned& source, unsigned& target);

// What the export reads of the caller's request record.
struct DmRecord {
    uint16_t targetLanguage = 0;
    uint16_t sourceLanguage = 0;
    std::string inputPath, outputPath, inputEncoding;
    std::string outputEncoding;     // "" takes the answer's default, which then goes back
    bool outputEncodingSet = false; // the default was taken: the record is to receive it
    int cause = 0;                  // errno behind an import's -40, -44 or -45, 0 when no system call failed
};

// The export's body.
int RunDmRequest(CVyrApp& app, DmRecord& record);

} // namespace vyr::dm
