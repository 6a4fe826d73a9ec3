// Random string programs run on a few words, with a host that knows two classes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/morph/strprog.h"

namespace
{
// Answers the program's questions from fixed data; form numbers are indices into forms.
class FuzzHost : public strprog::Host
{
  public:
    std::vector<std::string> forms;
    char letter = 'e';
    int lvl = 1;
    char language_letter() override { return letter; }
    int level() override { return lvl; }
    const char* form_text(int f) override
    {
        // A negative number turns into a huge size_t, so it also gives nullptr.
        return size_t(f) < forms.size() ? forms[size_t(f)].c_str() : nullptr;
    }
    int form_add(const std::string& t, uint32_t) override
    {
        forms.push_back(t);
        // The new form's number is its index, so adding to the single starting word gives 1.
        return int(forms.size()) - 1;
    }
    DHNODE* expand_record(uint32_t, const std::string&) override { return nullptr; }
    int form_from_dag(DHNODE*, int, const std::string& t, uint32_t) override { return form_add(t, 0); }
    symbol_id class_symbol(const std::string& n) override
    {
        // Symbols 1 and 2 are the only ones phoneme_value fills; 0 makes it return false.
        return n == "V" || n == "MSTRINGV" ? 1 : n == "L" ? 2 : 0;
    }
    bool phoneme_value(symbol_id s, strprog::ClassValue& out) override
    {
        if (s == 1)
            out = {false, "aeiou", {}};
        else if (s == 2)
            out = {true, "", {"ing", "ed", ""}};
        else
            return false;
        return true;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    FuzzHost host;
    // Byte 0 picks the level and letter: 0x85 is 133, and 133 % 3 = 1 gives level 2, while bit 7
    // set gives 'j'.
    host.lvl = 1 + data[0] % 3;
    host.letter = (data[0] & 0x80) ? 'j' : 'e';
    strprog::mstr_table_clear();
    for (const char* w :
         {"walking", "", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
        // Each run starts from that word alone as form 0, dropping any forms the previous run
        // added.
        host.forms.assign(1, w);
        (void)strprog::string_program_run(host, data + 1, size - 1, 0);
    }
    strprog::mstr_table_free();
    return 0;
}
