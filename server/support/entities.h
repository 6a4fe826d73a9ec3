// Character entity tables: the named references of HTML and the five of XML. Built before main,
// read-only afterwards; readers walk a table from the front and take the first match.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace telvane
{

struct EntityEntry {
    char16_t Code;
    std::u16string Name; // with its closing ';', without the '&': "nbsp;"
};

// Unsorted and unindexed on purpose: the order decides which entry a lookup finds first.
class EntityTable
{
  public:
    void LoadHtmlEntities();
    void LoadXmlEntities();
    const std::vector<EntityEntry>& Entries() const { return entries_; }
    size_t Size() const { return entries_.size(); }
    // First entry with this code, or null.
    const EntityEntry* FindByCode(char16_t code) const;

  private:
    std::vector<EntityEntry> entries_;
};

extern const EntityTable& HtmlEntities; // 243 entries
extern const EntityTable& XmlEntities;  // lt, gt, amp, apos, quot

} // namespace telvane
