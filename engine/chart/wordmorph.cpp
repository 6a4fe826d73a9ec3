// The string-pattern operation of word rules: a function word's text record is a string program
// run on the form; a dictionary entry (a word rule's stem) takes the form as it stands.
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/chart/chart.h"
#include "engine/chart/tables.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/morph/strprog.h"
#include "engine/base/failure.h"
#include "engine/base/settings.h"

namespace
{

class ChartHost : public strprog::DictionaryHost
{
  public:
    explicit ChartHost(const ChartState& cs) : cs_(cs) {}
    Dictionary& dict() override { return chart_dictionary(cs_); }
    char language_letter() override { return dictyp_lang(run_settings().word_dictyp); }
    int level() override { return cs_.morph_level; }
    const char* form_text(int form) override { return form > 0 ? ::form_text(uint16_t(form)) : nullptr; }
    int form_add(const std::string& text, uint32_t rid) override
    {
        uint16_t f = ::form_add(text.c_str(), nullptr, rid);
        return f ? f : -1;
    }
    DagStoreState& store() override { return *cs_.dag; }
    int form_from_dag(DHNODE* dag, int form, const std::string& text, uint32_t rid) override
    {
        uint16_t f =
            form > 0 && form <= 65535 ? ::form_from_dag(*cs_.dag, dag, uint16_t(form), text.c_str(), rid) : 0;
        return f ? f : -1;
    }
    int char_lower(int c) override { return ::char_lower(cs_.control_lists, c); }

  private:
    const ChartState& cs_;
};

// The forms as a 0-terminated list (malloc), or null when none is a form index.
uint16_t* form_list(const int* forms, size_t count)
{
    size_t n = 0;
    for (size_t i = 0; i < count; ++i)
        n += forms[i] > 0 && forms[i] <= 65535;
    if (!n) // most programs make nothing: no list to make and free
        return nullptr;
    auto* list = static_cast<uint16_t*>(std::malloc((n + 1) * sizeof(uint16_t)));
    if (!list)
        fatal_exit("Out of memory for a form list");
    n = 0;
    for (size_t i = 0; i < count; ++i)
        if (forms[i] > 0 && forms[i] <= 65535)
            list[n++] = uint16_t(forms[i]);
    list[n] = 0;
    return list;
}

} // namespace

uint16_t form_from_dag(DagStoreState& ds, DHNODE* dag, uint16_t i, const char* text, uint32_t rid)
{
    DHNODE* old = form_dag(i);
    symbol_id own = fixed_label(run_settings().generation_mode ? FL_MPRE : FL_MPOST);
    symbol_id other = fixed_label(run_settings().generation_mode ? FL_MPOST : FL_MPRE);
    LVNODE* mine = dag && old ? lv_find(dag->headlvn, own) : nullptr;
    if (mine) {
        if (LVNODE* theirs = lv_find(old->headlvn, other)) {
            if (dag_unify(ds, dag, old, mine->updptr, theirs->updptr, 1, UNIFY_STRICT, 0) != UNIFY_OK)
                return 0;
        } else {
            form_dag_set(i, dag);
        }
    }
    return form_add(text, dag, rid);
}

uint16_t* word_pattern_match(ChartState& cs, DICTREC* text_record, DHNODE* entry, uint16_t form)
{
    if (!form)
        return nullptr;
    const int stem = form;
    if (!text_record) // the stem: what is left of the form is the entry's own word
        return entry ? form_list(&stem, 1) : nullptr;
    if (!text_record->data || !text_record->len)
        return nullptr;
    ChartHost host(cs);
    const std::vector<int> made =
        strprog::string_program_run(host, text_record->data, text_record->len, form);
    return form_list(made.data(), made.size());
}
