// The dictionary entry reader over arbitrary bytes: records whose body is a group print to text
// that reads back to the same print (an empty atom prints nothing, so other bodies may not).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "manager/dm/dmu_entry.h"

using namespace vyr::dm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    DmuEntryReader reader;
    reader.ReadText(text);
    DmuRecordList list;
    for (auto& r : reader.list())
        if (IsGroup(r->body.get(), 0) && r->key.find('"') == std::string::npos)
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
