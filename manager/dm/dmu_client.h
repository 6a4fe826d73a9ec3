// What dictionary maintenance knows about one translation system: its information file (sections
// of "marker|POS|..." lines naming how the dictionary marks parts of speech), the default sense
// templates read from the dictionary, and the questions asked of records: which sense has a part
// of speech, and setting the target form of a transfer sense.
#pragma once
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "manager/dm/dmu_entry.h"

namespace vyr
{
class CVyrApp;
struct SystemRecord;
} // namespace vyr

namespace vyr::dm
{

// Section name -> its lines (descrambled), plus the system's default transfer record.
class DmuSectionMap
{
  public:
    void Clear()
    {
        sections.clear();
        record.reset();
    }
    const std::vector<std::string>* Find(const std::string& name) const
    {
        auto it = sections.find(name);
        return it == sections.end() ? nullptr : &it->second;
    }

    std::map<std::string, std::vector<std::string>> sections;
    DmuRecordPtr record;
};

// Reads a stream opened "rb", every line descrambled first. 0, or 1 when a non-blank line came
// before the first section header (that line is dropped; reading goes on).
int LoadSectionFile(DmuSectionMap& map, FILE* stream);
// The stored form of one information-file line; false when the scrambled bytes could not be
// read back as one line (a line feed or NUL inside, or a carriage return at the end).
bool ScrambleInfoLine(std::string_view line, std::string& out);

// "ye-POS" for two letters, "y-POS" for one.
std::string MakePosKey(char first, char second = 0);
// Splits at '|', skipping empty fields; missing fields come back empty.
void SplitFields(std::string_view line, bool trim, std::vector<std::string*> outputs);
// 0 when a line of the section has `name` in its second field (which != 0) or first field.
int FindInfoLine(const DmuSectionMap& map, const std::string& section, std::string_view name, int which,
                 std::string* first, std::string* second, std::string* third);
// 0 when the first field of a line of the section names a marker the node has.
int FindSenseMarker(DmuNode* node, const DmuSectionMap& map, const std::string& section, std::string* first,
                    std::string* second, std::string* third);
void SetSenseForm(DmuNode* node, std::string_view text, char mark);
// '\'' for a right-to-left side of the system, ' ' otherwise.
char GetQuoteMark(const SystemRecord& system, bool targetSide);

class DmuClient
{
  public:
    DmuClient() = default;
    virtual ~DmuClient() = default;
    DmuClient(const DmuClient&) = delete;
    DmuClient& operator=(const DmuClient&) = delete;

    // 0 when the system's "Sefwick<letters>.ini" is loaded (or already was), 1 when it is missing.
    int LoadInfo(CVyrApp& app, int system);
    // The first sense of the record's '{' body whose first listed marker is `marker`.
    DmuNode* FindSense(DmuRecord* record, std::string_view marker, const std::string& section) const;
    void SetFormOfAllSenses(DmuNode* sense, std::string_view text, char mark) const;

    DmuRecordPtr sourceTemplate;
    DmuRecordPtr transferTemplate;
    DmuRecordPtr targetTemplate;
    int currentSystem = -1;
    DmuSectionMap sections;
    std::string dictPath;
};

} // namespace vyr::dm
