// The dictionary entry reader over arbitrary bytes: whatever it reads prints to text that reads
// back to the same print.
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
    DmuRecordList list = reader.TakeList();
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
