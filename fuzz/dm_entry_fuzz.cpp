// The dictionary entry reader over arbitrary bytes: records whose body is a group print to text
// that reads back to the same print. Left out: other bodies (an empty atom prints nothing) and a
// '#', '$' or '%' group inside one of the same bracket (its opening reads as the outer's end).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "manager/dm/dmu_entry.h"

using namespace vyr::dm;

namespace
{

bool SameInlineInside(const DmuNode* node, char open)
{
    if (!node)
        return false;
    if (node->kind == kDmuFeature)
        return SameInlineInside(static_cast<const DmuFeature*>(node)->value.get(), open);
    if (node->kind != kDmuGroup)
        return false;
    auto* g = static_cast<const DmuGroup*>(node);
    if (g->IsInline() && g->bracket == open)
        return true;
    char inner = g->IsInline() ? g->bracket : 0;
    for (auto& c : g->children)
        if (SameInlineInside(c.get(), inner))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    DmuEntryReader reader;
    reader.ReadText(text);
    DmuRecordList list;
    for (auto& r : reader.list())
        if (IsGroup(r->body.get(), 0) && r->key.find('"') == std::string::npos &&
            !SameInlineInside(r->body.get(), 0))
            list.push_back(std::move(r));
    for (auto& r : list) {
        NormalizeNullNoun(r.get());
        auto copy = r->CloneRecord();
        FindPath(copy.get(), "&w { [ FS [ FORM &v ");
        GetWordGroup(copy.get(), true);
    }
    std::string printed = PrintRecords(list);
    DmuEntryReader again;
    if (again.ReadText(printed) != 0 || PrintRecords(again.list()) != printed)
        std::abort();
    return 0;
}
