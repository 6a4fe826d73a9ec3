// The Features description: what the engine offers (vendor code, capabilities, limits, option
// groups, technical dictionaries), written as one escaped XML fragment inside "Features".
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server/engine/options.h"

namespace telvane
{

struct EngineOption {
    EngineOption() = default;
    // The caption is 8-bit text in the ANSI code page.
    EngineOption(std::u16string name, const std::string& uiName, std::u16string type,
                 std::u16string defaultValue);

    std::u16string Name, UIName, Type, DefaultValue;
    std::vector<std::pair<std::u16string, std::u16string>> Values;
};

struct FeatureList {
    std::u16string Name, UIName;
    bool SourceLanguage = false;
    std::vector<EngineOption> Options;
};

struct EngineFeatures {
    EngineFeatures(std::u16string vendorCode, int32_t alternateWordMode, int32_t dictionaryBrowsingMode)
        : VendorCode(std::move(vendorCode)), AlternateWordMode(alternateWordMode),
          DictionaryBrowsingMode(dictionaryBrowsingMode)
    {
    }

    std::u16string VendorCode;
    int32_t AlternateWordMode;      // 0 "N", 1 "S", 2 "I"; anything else writes no element
    int32_t DictionaryBrowsingMode; // 0 "N", 1 "B", 2 "E"; likewise
    bool IsCompositeEngine = false;
    bool SupportCreatingUDs = false;
    bool SupportDeletingUDs = false;
    OptionMap TopLevelFeatures;
    std::vector<FeatureList> FeatureLists;
    std::vector<std::pair<std::u16string, std::u16string>> TechnicalDictionaries; // id, shown name
    std::vector<std::u16string> UserDictionaries;
};

std::u16string WriteFeaturesXml(const EngineFeatures& features);
std::u16string WriteFeatureListXml(const FeatureList& list);
std::u16string WriteEngineOptionXml(const EngineOption& option);
std::u16string WriteTechnicalDictionaryXml(const std::pair<std::u16string, std::u16string>& entry);
void ReadFeaturesXml(EngineFeatures& features, std::u16string_view text);
void ReadFeatureListXml(FeatureList& list, std::u16string_view text);
void ReadEngineOptionXml(EngineOption& option, std::u16string_view text);
void ReadTechnicalDictionaryXml(std::pair<std::u16string, std::u16string>& entry, std::u16string_view text);

// Both the host's flag and this engine's configuration allow technical dictionaries. The engine's
// answer is remembered once read.
bool TechnicalDictionariesEnabled();
void ResetFeaturesStateForTesting();

} // namespace telvane
