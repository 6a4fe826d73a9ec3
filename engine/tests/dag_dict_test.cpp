// Symbols and record expansion over a dictionary written by dictasm's "dag:" notation.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "engine/dag/dagtext.h"
#include "engine/dag/entrykeep.h"
#include "engine/dag/expand.h"
#include "engine/dag/symbols.h"
#include "engine/dag/unify.h"
#include "engine/base/failure.h"
#include "engine/dag/dagstore.h"
#include "engine/memory/memprims.h"
#include "engine/morph/strprog.h"
#include "engine/rules/rulerec.h"
#include "engine/store/dict.h"
#include "engine/tests/dag_testutil.h"
#include "engine/tests/store_testutil.h"
#include "platform/process.h"
#include "tools/dictasm.h"

namespace
{

dictyp T(const char* s)
{
    return make_dictyp(s[0], s[1]);
}

// Referenced records come before the records that name them: dictasm writes an empty record for a
// name it has not seen yet, and a later line of that name would then collide with it.
const char* kSource =
    "0S core PRED\n"
    "eS core PRED\n"
    "0S core EF\n"
    "0S core TF\n"
    "0S core FFORM\n"
    "0X core BASE dag:[CAT: N, NUM: SG, PERS: 3]\n"
    "0X core AGR dag:[NUM: {SG PL}, GEN: DELETE]\n"
    "0X core TWO dag:senses(FIRST: [K: one], SECOND: [K: two])\n"
    "eW core cat dag:[+@0X:BASE]\n"
    "eW core dogs dag:[NUM: PL, +@0X:BASE, FORM: \"dogs\"]\n"
    "eW core deep dag:[X: [P: a, +@0X:BASE]]\n"
    "eW core first dag:[+@0X:BASE, NUM: PL]\n"
    "eW core agrees dag:[AGR: @0X:AGR, SAME: @0X:AGR]\n"
    "eW core two dag:[T: @0X:TWO]\n"
    "eW core kinds dag:[A: a, S: \"string\", I: {a b}, U: {+ a b}, R: {= b a}, L: <a [P: b] expr(05)>, "
    "E: expr(05 01), N: [M: %13 x], G: #1=a, H: #1]\n"
    "eW core bank dag:senses(MONEY: [SEM: money], RIVER: [SEM: river])\n"
    "0S core NOUNPHRASE dag:symbol(raw(01 01 00 00 00 00), [CAT: NP])\n"
    // Keys whose "0S_" names are 98 and 99 characters: the longest that fits the name ring and
    // the first that does not.
    "0S core "
    "N95NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN\n"
    "0S core "
    "N96NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN\n";

// A record whose atom lies `n` values deep, and records that take it in `k` values deep.
std::string deep(int n)
{
    std::string s = "[";
    for (int i = 1; i < n; ++i)
        s += "X: [";
    s += "X: a";
    for (int i = 1; i < n; ++i)
        s += "]";
    return s + "]";
}
std::string taking_deep(int k, bool include)
{
    int levels = include ? k : k - 1;
    std::string s = "[";
    for (int i = 0; i < levels; ++i)
        s += "X: [";
    s += include ? "+@0X:DEEP" : "X: @0X:DEEP";
    for (int i = 0; i < levels; ++i)
        s += "]";
    return s + "]";
}

class DagDict : public StoreDir
{
  protected:
    std::string dict_;
    DagStoreState& ds = test_dag_store();

    void SetUp() override
    {
        StoreDir::SetUp();
        DictasmResult r = dictasm_build(kSource, dir_, "dagt");
        ASSERT_TRUE(r.ok) << r.error;
        dict_ = dictasm_dict_path(dir_, "dagt");
        open("r");
        FREHPS(ds.arena, 0, 1);
        init_label_ids_for(dictionary(), 'T', 'e', 'f');
    }
    void TearDown() override
    {
        FREHPS(ds.arena, 0, 1);
        dclose();
        StoreDir::TearDown();
    }
    void open(const char* mode)
    {
        std::vector<char> n(dict_.begin(), dict_.end());
        n.push_back(0);
        ASSERT_NE(dinit(n.data(), mode, 1), 0);
    }
    std::string show(DHNODE* d) { return d ? dag_to_text(ds, d, dictionary_names(dictionary())) : "null"; }
    DHNODE* entry(const char* type, const char* key, int n = 1, symbol_id* key_out = nullptr)
    {
        DICTREC* r = HREADKEY(T(type), key, LEVEL_THREAD);
        if (!r)
            return nullptr;
        symbol_id k = key_out && *key_out ? *key_out : sym_NOSENSE();
        DHNODE* d = expand_entry(ds, dictionary(), r, n, 0, k);
        if (key_out)
            *key_out = k;
        return d;
    }
    // Switches to a dictionary of its own written from `src`.
    void reopen_as(const std::string& src, const char* name)
    {
        dclose();
        DictasmResult built = dictasm_build(src, dir_, name);
        ASSERT_TRUE(built.ok) << built.error;
        dict_ = dictasm_dict_path(dir_, name);
        open("r");
        init_label_ids_for(dictionary(), 'T', 'e', 'f');
    }
    // Runs dagprint over the current dictionary; returns its exit code and standard output.
    std::pair<int, std::string> dagprint(const std::vector<std::string>& args)
    {
        // The build folder: from ctest, or two levels above this test program.
        const char* env = std::getenv("KV_BINARY_DIR");
        std::string bin = env ? env
                              : std::filesystem::canonical("/proc/self/exe")
                                    .parent_path()
                                    .parent_path()
                                    .parent_path()
                                    .string();
        std::vector<std::string> argv = {bin + "/tools/dagprint", dict_};
        argv.insert(argv.end(), args.begin(), args.end());
        plat::ProcessOptions opt;
        opt.stdout_path = path("out.txt");
        opt.stderr_path = path("err.txt");
        plat::Process p;
        if (p.start(argv, opt) != 0)
            return {-1, ""};
        p.wait(plat::kWaitInfinite);
        return {p.exit_code(), read_file(path("out.txt"))};
    }
    // Rewrites a record's data in place (for records that must name themselves).
    void rewrite(const char* type, const char* key, const std::string& text)
    {
        dclose();
        open("o");
        std::unique_ptr<DICTREC, void (*)(DICTREC*)> owned(DREADKEY(T(type), key, LEVEL_CORE), dict_free);
        DICTREC* r = owned.get();
        ASSERT_NE(r, nullptr);
        DagTextNames names;
        names.symbol = [](std::string_view n) { return label_id(dictionary(), std::string(n).c_str()); };
        names.record = [](std::string_view t, std::string_view k) {
            return DFINDID(T(std::string(t).c_str()), std::string(k).c_str(), LEVEL_THREAD);
        };
        std::vector<uint8_t> bytes;
        std::string err;
        ASSERT_TRUE(dag_text_encode(text, names, bytes, err)) << err;
        std::string k = r->key;
        ASSERT_TRUE(dict_set(r, r->type, k.c_str(), bytes.data(), static_cast<uint16_t>(bytes.size())));
        ASSERT_NE(DWRITE(r, LEVEL_CORE), 0u);
        dclose();
        open("r");
    }
};

TEST_F(DagDict, SymbolsAndNames)
{
    EXPECT_NE(label_id(dictionary(), "CAT"), 0u);
    EXPECT_EQ(label_id(dictionary(), "NO-SUCH-NAME"), 0u);
    EXPECT_EQ(fixed_labels[FL_NOSENSE], 0u); // no record uses it, so the dictionary lacks it
    EXPECT_NE(fixed_labels[FL_DELETE], 0u);
    EXPECT_NE(source_start_symbol, 0u);
    EXPECT_EQ(target_start_symbol, 0u); // no "fS" PRED
    EXPECT_STREQ(symbol_name(dictionary(), 0), "*NULL*");
    EXPECT_STREQ(symbol_name(dictionary(), 0x01FFFFFF), "*UNFOUND*");
    EXPECT_STREQ(symbol_name(dictionary(), label_id(dictionary(), "NP")), "NP");
    EXPECT_STREQ(symbol_name(dictionary(), source_start_symbol), "PRED");
    std::string n95 = "N95" + std::string(92, 'N'), n96 = "N96" + std::string(93, 'N');
    ASSERT_EQ(n95.size(), 95u);
    ASSERT_NE(label_id(dictionary(), n96.c_str()), 0u);
    EXPECT_EQ(symbol_name(dictionary(), label_id(dictionary(), n95.c_str())), n95);
    EXPECT_EQ(symbol_name(dictionary(), label_id(dictionary(), n96.c_str())), nullptr);
    // A name handed out stays intact however many names are asked for later.
    const char* first = symbol_name(dictionary(), label_id(dictionary(), "FORM"));
    for (int i = 0; i < 200; ++i) {
        const char* n = symbol_name(dictionary(), label_id(dictionary(), i % 2 ? "FORM" : "PERS"));
        ASSERT_STREQ(n, i % 2 ? "FORM" : "PERS");
        ASSERT_STREQ(symbol_name(dictionary(), label_id(dictionary(), n95.c_str())), n95.c_str());
    }
    EXPECT_STREQ(first, "FORM");
}

TEST_F(DagDict, LanguageLabelsOnlyWhenTranslating)
{
    EXPECT_EQ(pair_label, label_id(dictionary(), "EF"));
    EXPECT_EQ(target_label, label_id(dictionary(), "TF"));
    EXPECT_NE(fixed_labels[FL_FFORM], 0u);
    init_label_ids_for(dictionary(), 'P', 'e', 'f');
    EXPECT_EQ(pair_label, 0u);
    EXPECT_EQ(target_label, 0u);
    EXPECT_EQ(fixed_labels[FL_FFORM], 0u);
    EXPECT_EQ(fixed_labels[FL_CAT], label_id(dictionary(), "CAT"));
}

TEST_F(DagDict, IncludesReferencesAndSenses)
{
    struct Row {
        const char* key;
        const char* shown;
    } rows[] = {
        {"cat", "[CAT: N, NUM: SG, PERS: 3]"},
        {"dogs", "[PERS: 3, CAT: N, NUM: PL, FORM: \"dogs\"]"},
        {"deep", "[X: [PERS: 3, NUM: SG, CAT: N, P: a]]"},
        {"first", "[PERS: 3, CAT: N, NUM: PL]"}, // an include ahead of the labels keeps them too
        {"agrees", "[AGR: [NUM: {SG PL}], SAME: [NUM: {SG PL}]]"},
        {"two", "[T: [K: one]]"},
        {"kinds", "[A: a, S: \"string\", I: {a b}, U: {+ a b}, R: {= b a}, L: <a [P: b] expr(03 01 00 05)>, "
                  "E: expr(05 01), N: [M: x], G: #1=a, H: #1]"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(show(entry("eW", r.key)), r.shown) << r.key;

    symbol_id key = label_id(dictionary(), "RIVER");
    EXPECT_EQ(show(entry("eW", "bank", 0, &key)), "[SEM: river]");
    EXPECT_EQ(key, label_id(dictionary(), "RIVER"));
    EXPECT_EQ(show(entry("eW", "bank", 1, &key)), "[SEM: money]");
    EXPECT_EQ(key, label_id(dictionary(), "MONEY"));
    EXPECT_EQ(show(entry("0S", "NOUNPHRASE", 1)), "[CAT: NP]");
    EXPECT_EQ(entry("0S", "NOUNPHRASE", 2), nullptr);
}

TEST_F(DagDict, ReferencingARecordLeavesItsOwnExpansionAlone)
{
    DHNODE* agr = entry("0X", "AGR");
    ASSERT_NE(agr, nullptr);
    std::string before = show(agr);
    EXPECT_EQ(before, "[NUM: {SG PL}]");
    EXPECT_EQ(show(entry("eW", "agrees")), "[AGR: [NUM: {SG PL}], SAME: [NUM: {SG PL}]]");
    EXPECT_EQ(entry("0X", "AGR"), agr);
    EXPECT_EQ(show(agr), before);
    EXPECT_EQ(show(entry("eW", "cat")), "[CAT: N, NUM: SG, PERS: 3]");
    EXPECT_EQ(show(entry("0X", "BASE")), "[CAT: N, NUM: SG, PERS: 3]");
}

// The nesting bound counts through included and referenced records: a record that is fine on
// its own is refused where it would land too deep.
TEST_F(DagDict, NestingCountsThroughIncludesAndReferences)
{
    const int n = 600, room = EXPAND_MAX_NESTING - n;
    std::string src = std::string("0X core DEEP dag:") + deep(n) + "\n";
    struct Row {
        const char* key;
        int k;
        bool include;
        bool expands;
    } rows[] = {
        {"incfits", room, true, true},
        {"incdeep", room + 1, true, false},
        {"reffits", room, false, true},
        {"refdeep", room + 1, false, false},
    };
    for (const Row& r : rows)
        src += std::string("eW core ") + r.key + " dag:" + taking_deep(r.k, r.include) + "\n";
    reopen_as(src, "deep");
    for (const Row& r : rows)
        EXPECT_EQ(entry("eW", r.key) != nullptr, r.expands) << r.key;
}

// An entry whose includes fan out past the range of update numbers abandons the sentence: the
// engine goes on with the next one, and dagprint reports the record as not expandable.
TEST_F(DagDict, IncludesPastTheUpdateNumbersAbandonTheSentence)
{
    // Each leaf adds a label of its own, so every include keeps its trial's number: a WIDE costs 61
    // numbers and 31 visible lists, and the numbers run out before the lists do.
    std::string src, wide = "0X core WIDE dag:[J: w", huge = "eW core huge dag:[";
    for (int i = 0; i < 30; ++i) {
        src += "0X core L" + std::to_string(i) + " dag:[K" + std::to_string(i) + ": v]\n";
        wide += ", +@0X:L" + std::to_string(i);
    }
    for (int i = 0; i < 1100; ++i)
        huge += i ? ", +@0X:WIDE" : "+@0X:WIDE";
    reopen_as(src + wide + "]\n" + huge + "]\neW core small dag:[+@0X:L0]\n", "wide");
    DICTREC* r = HREADKEY(T("eW"), "huge", LEVEL_THREAD);
    ASSERT_NE(r, nullptr);
    symbol_id key = sym_NOSENSE();
    EXPECT_THROW(expand_entry(ds, dictionary(), r, 1, 0, key), SentenceAborted);
    EXPECT_EQ(ds.update_number, 1);
    EXPECT_EQ(show(entry("eW", "small")), "[K0: v]");
    EXPECT_EQ(dagprint({"eW", "huge"}), std::make_pair(1, std::string()));
    EXPECT_EQ(dagprint({"eW", "small"}), std::make_pair(0, std::string("[K0: v]\n")));
}

TEST_F(DagDict, RecordsThatNameThemselvesAreRefused)
{
    rewrite("0X", "BASE", "[A: a, +@0X:BASE]");
    rewrite("0X", "AGR", "[K: @0X:TWO]");
    rewrite("0X", "TWO", "senses(FIRST: [P: @0X:AGR])");
    EXPECT_EQ(entry("0X", "BASE"), nullptr);
    EXPECT_EQ(entry("eW", "cat"), nullptr);
    EXPECT_EQ(entry("0X", "AGR"), nullptr);
    EXPECT_EQ(entry("eW", "two"), nullptr);
    // The refusal leaves nothing behind: an unrelated entry still expands.
    EXPECT_EQ(show(entry("eW", "bank")), "[SEM: money]");
}

// An entry expanded in one sentence is copied, not decoded, in the sentences after it while the
// dictionary stays as it was. Every copy is a DAG of its own (tags still shared within it, a write
// into one copy seen by no other), and a change of an included record is seen at the next sentence.
TEST_F(DagDict, EntriesKeptAcrossSentencesUntilTheDictionaryChanges)
{
    settle_file_changes();
    struct Row {
        const char* type;
        const char* key;
        int sense;
        const char* shown;
    } rows[] = {
        {"eW", "cat", 1, "[CAT: N, NUM: SG, PERS: 3]"},
        {"eW", "agrees", 1, "[AGR: [NUM: {SG PL}], SAME: [NUM: {SG PL}]]"},
        {"eW", "kinds", 1,
         "[A: a, S: \"string\", I: {a b}, U: {+ a b}, R: {= b a}, L: <a [P: b] expr(03 01 00 05)>, "
         "E: expr(05 01), N: [M: x], G: #1=a, H: #1]"},
        {"eW", "bank", 2, "[SEM: river]"},
        {"0S", "NOUNPHRASE", 1, "[CAT: NP]"},
    };
    auto fresh = [this](const Row& r) {
        DICTREC* rec = HREADKEY(T(r.type), r.key, LEVEL_THREAD);
        symbol_id k = sym_NOSENSE();
        return rec ? expand_entry(ds, dictionary(), rec, r.sense, 1, k) : nullptr;
    };
    // Read in place once kept; the sense chosen is the one a copy gives.
    auto view = [this](const Row& r, bool& own, symbol_id& k) -> DHNODE* {
        DICTREC* rec = HREADKEY(T(r.type), r.key, LEVEL_THREAD);
        k = sym_NOSENSE();
        if (!rec)
            return nullptr;
        EntryView v = expand_entry_view(ds, dictionary(), rec, r.sense, k);
        own = v.own;
        return v.dag;
    };
    const EntryKeepCounts before = entry_keep_counts(dictionary());
    for (int sentence = 0; sentence < 3; ++sentence) {
        SCOPED_TRACE(sentence);
        for (const Row& r : rows) {
            DHNODE* d = fresh(r);
            ASSERT_NE(d, nullptr) << r.key;
            EXPECT_EQ(show(d), r.shown) << r.key;
            dag_set_top(ds, d, label_id(dictionary(), "PRED"),
                        valnode_make(ds, VT_ATOM, 1, label_id(dictionary(), "NP")));
            EXPECT_EQ(show(fresh(r)), r.shown) << r.key;
            bool own = true;
            symbol_id viewed = 0, copied = sym_NOSENSE();
            DHNODE* v = view(r, own, viewed);
            EXPECT_EQ(show(v), r.shown) << r.key;
            EXPECT_FALSE(own) << r.key;
            DICTREC* rec = HREADKEY(T(r.type), r.key, LEVEL_THREAD);
            expand_entry(ds, dictionary(), rec, r.sense, 1, copied);
            EXPECT_EQ(viewed, copied) << r.key;
        }
        DHNODE* kinds = fresh(rows[2]);
        LVNODE* g = lv_find(kinds->headlvn, label_id(dictionary(), "G"));
        ASSERT_NE(g, nullptr);
        update_bump(ds, 1);
        dag_touch(ds, kinds);
        dag_add_value(ds, kinds, g->updptr, valnode_make(ds, VT_ATOM, 1, label_id(dictionary(), "SG")), true);
        EXPECT_NE(show(kinds).find("G: #1=SG, H: #1"), std::string::npos) << show(kinds);
        FREHPS(ds.arena, 0, 0);
        dcache_clear();
    }
    const size_t n = std::size(rows);
    EXPECT_EQ(entry_keep_counts(dictionary()).images - before.images, n);
    EXPECT_EQ(entry_keep_counts(dictionary()).copies - before.copies, 3 * (3 * n + 1) - n);
    EXPECT_EQ(entry_keep_counts(dictionary()).views - before.views, 3 * n);

    // BASE, which "cat" includes, changes: the next sentence expands the new form and keeps it. A
    // view taken before still reads the old form until the sentence ends.
    bool own = true;
    symbol_id k = 0;
    DHNODE* before_change = view(rows[0], own, k);
    ASSERT_FALSE(own);
    rewrite("0X", "BASE", "[CAT: NP]");
    EXPECT_EQ(show(before_change), rows[0].shown);
    FREHPS(ds.arena, 0, 0);
    for (int sentence = 0; sentence < 2; ++sentence) {
        SCOPED_TRACE(sentence);
        EXPECT_EQ(show(fresh(rows[0])), "[CAT: NP]");
        EXPECT_EQ(show(fresh(rows[1])), rows[1].shown);
        EXPECT_EQ(show(view(rows[0], own, k)), "[CAT: NP]");
        FREHPS(ds.arena, 0, 0);
        dcache_clear();
    }
}

// A record's senses and the images of its levels are kept on its descriptor from one sentence to
// the next: each sentence still gets a copy of its own (a sense table of the sentence, not the DAGs
// an earlier sentence expanded), and a descriptor takes only what was kept of its own bytes. A
// descriptor read before its record changed keeps expanding the bytes it holds, though the record
// id now names the new record, whose levels and images are kept in its place.
TEST_F(DagDict, KeptLevelsServeTheBytesTheyWereReadFrom)
{
    struct Row {
        const char* what;
        const char* type;
        const char* key;
        int sense;
        const char* kept;
        const char* change_type;
        const char* change_key;
        const char* change;
        const char* changed; // what a descriptor read after the change gives
        const char* held;    // what the descriptor read before it gives
        unsigned levels;     // of the record, each expanded in every sentence
    } rows[] = {
        {"one level, an included record changes", "eW", "cat", 1, "[CAT: N, NUM: SG, PERS: 3]", "0X", "BASE",
         "[CAT: NP]", "[CAT: NP]", "[CAT: NP]", 1},
        {"senses, the record itself changes", "eW", "bank", 2, "[SEM: river]", "eW", "bank",
         "senses(RIVER: [SEM: a], MONEY: [SEM: b], FIRST: [SEM: money])", "[SEM: b]", "[SEM: river]", 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        settle_file_changes();
        std::unique_ptr<DICTREC, void (*)(DICTREC*)> held(DREADKEY(T(r.type), r.key, LEVEL_THREAD),
                                                          dict_free);
        ASSERT_NE(held, nullptr);
        // A descriptor of the test's own loses its sentence's decoded form as the caches' do.
        auto forget = [](DICTREC* rec) {
            rec->decoded = 0;
            rec->form = nullptr;
        };
        auto expand = [this](DICTREC* rec, int sense, int force) {
            symbol_id k = sym_NOSENSE();
            return show(rec ? expand_entry(ds, dictionary(), rec, sense, force, k) : nullptr);
        };
        const EntryKeepCounts before = entry_keep_counts(dictionary());
        for (int sentence = 0; sentence < 3; ++sentence) {
            SCOPED_TRACE(sentence);
            DICTREC* cached = HREADKEY(T(r.type), r.key, LEVEL_THREAD);
            // The other senses first, each kept with an image of its own.
            for (unsigned other = 1; other <= r.levels; ++other) {
                if (int(other) != r.sense) {
                    EXPECT_NE(expand(cached, int(other), 1), r.kept);
                }
            }
            EXPECT_EQ(expand(cached, r.sense, 0), r.kept);
            EXPECT_EQ(expand(cached, r.sense, 0), r.kept); // the sentence's own expansion, asked again
            EXPECT_EQ(expand(held.get(), r.sense, 1), r.kept);
            FREHPS(ds.arena, 0, uint16_t(sentence % 2));
            dcache_clear();
            forget(held.get());
        }
        const EntryKeepCounts after = entry_keep_counts(dictionary());
        EXPECT_EQ(after.records - before.records, 1u);
        EXPECT_EQ(after.images - before.images, r.levels);
        // Each sentence after the first copies each level for the cached descriptor, and the
        // one sense for the held descriptor in every sentence.
        EXPECT_EQ(after.copies - before.copies, 2u * r.levels + 3u);

        rewrite(r.change_type, r.change_key, r.change);
        settle_file_changes();
        for (int sentence = 0; sentence < 2; ++sentence) {
            SCOPED_TRACE(sentence);
            DICTREC* now = HREADKEY(T(r.type), r.key, LEVEL_THREAD);
            ASSERT_NE(now, nullptr);
            ASSERT_EQ(now->rid, held->rid);
            EXPECT_EQ(expand(now, r.sense, 1), r.changed);
            EXPECT_EQ(expand(held.get(), r.sense, 1), r.held);
            FREHPS(ds.arena, 0, 0);
            dcache_clear();
            forget(held.get());
        }
    }
}

// Two dictionaries open in one process keep their entries apart, though the same record id names
// an entry in each: read in turn, sentence after sentence, each gives its own entry, copied from
// what it kept itself after the first sentence.
TEST_F(DagDict, EachDictionaryKeepsItsOwnEntries)
{
    struct Side {
        const char* name;
        const char* source;
        const char* shown;
        Dictionary dict;
        uint32_t rid = 0;
    } sides[] = {
        {"left",
         "0X core BASE dag:[CAT: N]\neW core cat dag:[+@0X:BASE, K: left]\n",
         "[CAT: N, K: left]",
         {}},
        {"right",
         "0X core BASE dag:[CAT: V]\neW core cat dag:[+@0X:BASE, K: right]\n",
         "[CAT: V, K: right]",
         {}},
    };
    for (Side& s : sides) {
        DictasmResult built = dictasm_build(s.source, dir_, s.name);
        ASSERT_TRUE(built.ok) << built.error;
        std::string path = dictasm_dict_path(dir_, s.name);
        std::vector<char> n(path.begin(), path.end());
        n.push_back(0);
        ASSERT_NE(s.dict.open(n.data(), "r", 1), 0) << s.name;
        s.rid = s.dict.hfind_id(T("eW"), "cat", LEVEL_THREAD);
    }
    ASSERT_NE(sides[0].rid, 0u);
    ASSERT_EQ(sides[0].rid, sides[1].rid);
    for (uint64_t seen = ~uint64_t{0}; seen != fs_change_count();) {
        seen = fs_change_count();
        for (Side& s : sides)
            s.dict.cache_clear();
    }
    for (int sentence = 0; sentence < 3; ++sentence) {
        SCOPED_TRACE(sentence);
        for (Side& s : sides) {
            symbol_id key = sym_NOSENSE();
            DHNODE* d = expand_entry(ds, s.dict, s.dict.hread_key(T("eW"), "cat", LEVEL_THREAD), 1, 1, key);
            EXPECT_EQ(d ? dag_to_text(ds, d, dictionary_names(s.dict)) : "null", s.shown) << s.name;
        }
        FREHPS(ds.arena, 0, 0);
        for (Side& s : sides)
            s.dict.cache_clear();
    }
    for (Side& s : sides) {
        EXPECT_EQ(entry_keep_counts(s.dict).images, 1u) << s.name;
        EXPECT_EQ(entry_keep_counts(s.dict).copies, 2u) << s.name;
    }
}

// A kept entry is copied whole for each use: what a sentence writes into its copy, at the top,
// deep inside, through a shared value or by unifying two copies, is seen neither by the next copy
// in the same sentence nor by any sentence after the arena is emptied, its blocks kept or given
// back, nor by the entry read in place, before or after the write. "wide" takes more than one
// arena block.
TEST_F(DagDict, KeptEntriesStayAsKeptWhateverASentenceWrites)
{
    std::string wide = "[";
    for (int i = 0; i < 120; ++i)
        wide += (i ? ", W" : "W") + std::to_string(i) + ": [P: a, Q: \"a string of bytes\"]";
    wide += "]";
    const std::string small = "[A: a, B: [C: b, D: \"more than four\"], G: #1=a, H: #1]";
    const std::string adds = "[W3: [NEW: b], B: [E: c], K: c]";
    reopen_as("0S core SG\n0S core K\neW core wide dag:" + wide + "\neW core small dag:" + small +
                  "\neW core adds dag:" + adds + "\n",
              "kept");
    settle_file_changes();
    auto fresh = [this](const char* key) {
        DICTREC* rec = HREADKEY(T("eW"), key, LEVEL_THREAD);
        symbol_id k = sym_NOSENSE();
        return rec ? expand_entry(ds, dictionary(), rec, 1, 1, k) : nullptr;
    };
    auto viewed = [this](const char* key) {
        DICTREC* rec = HREADKEY(T("eW"), key, LEVEL_THREAD);
        symbol_id k = sym_NOSENSE();
        return rec ? expand_entry_view(ds, dictionary(), rec, 1, k).dag : nullptr;
    };
    // The copy a reader that tested a view goes on to write.
    auto own_of_view = [this](const char* key) -> DHNODE* {
        DICTREC* rec = HREADKEY(T("eW"), key, LEVEL_THREAD);
        symbol_id k = sym_NOSENSE();
        return rec ? expand_entry_own(ds, dictionary(), expand_entry_view(ds, dictionary(), rec, 1, k), k)
                   : nullptr;
    };
    auto ring_at = [this](DHNODE* d, std::initializer_list<const char*> path) -> UPDNODE* {
        LVNODE* chain = d->headlvn;
        UPDNODE* ring = nullptr;
        for (const char* label : path) {
            if (ring) {
                VALNODE* v = dag_seen_value(ds, d, ring);
                if (!v || v->type != VT_DAG)
                    return nullptr;
                chain = val_chain(v);
            }
            LVNODE* l = lv_find(chain, label_id(dictionary(), label));
            if (!l)
                return nullptr;
            ring = l->updptr;
        }
        return ring;
    };
    auto add_sg = [&](DHNODE* d, std::initializer_list<const char*> path) {
        UPDNODE* ring = ring_at(d, path);
        ASSERT_NE(ring, nullptr);
        update_bump(ds, 1);
        dag_touch(ds, d);
        dag_add_value(ds, d, ring, valnode_make(ds, VT_ATOM, 1, label_id(dictionary(), "SG")), true);
    };
    auto unify_with_adds = [&](DHNODE* d) {
        DHNODE* other = fresh("adds");
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(
            dag_unify_chains(ds, d, other, nullptr, nullptr, d->headlvn, other->headlvn, 1, UNIFY_STRICT, 1),
            UNIFY_OK);
        EXPECT_NE(show(other).find("NEW: b"), std::string::npos);
    };
    struct Row {
        const char* what;
        const char* key;
        std::string kept;
        std::function<void(DHNODE*)> write;
        const char* written; // what the written copy shows
    } rows[] = {
        {"a top label set", "wide", wide,
         [&](DHNODE* d) { dag_set_top(ds, d, label_id(dictionary(), "K"), valnode_make(ds, VT_ATOM, 1, 0)); },
         "K: "},
        {"a value deep inside", "wide", wide,
         [&](DHNODE* d) {
             add_sg(d, {"W117", "P"});
         },
         "W117: [P: SG"},
        {"a nested value", "small", small,
         [&](DHNODE* d) {
             add_sg(d, {"B", "C"});
         },
         "C: SG"},
        {"a shared value", "small", small, [&](DHNODE* d) { add_sg(d, {"G"}); }, "G: #1=SG, H: #1"},
        {"unified with another copy", "wide", wide, unify_with_adds, "W3: [NEW: b, P: a,"},
        {"unified, labels added inside", "small", small, unify_with_adds,
         "B: [E: c, C: b, D: \"more than four\"]"},
    };
    const EntryKeepCounts before = entry_keep_counts(dictionary());
    for (int sentence = 0; sentence < 4; ++sentence) {
        SCOPED_TRACE(sentence);
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            DHNODE* before_write = viewed(r.key);
            DHNODE* d = sentence % 2 ? own_of_view(r.key) : fresh(r.key);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(show(d), r.kept);
            r.write(d);
            EXPECT_NE(show(d).find(r.written), std::string::npos) << show(d);
            EXPECT_EQ(show(fresh(r.key)), r.kept);
            EXPECT_EQ(show(before_write), r.kept);
            EXPECT_EQ(show(viewed(r.key)), r.kept);
        }
        // Blocks kept for the next sentence, then given back.
        FREHPS(ds.arena, 0, uint16_t(sentence % 2));
        dcache_clear();
    }
    EXPECT_EQ(entry_keep_counts(dictionary()).images - before.images, 3u);
    EXPECT_GT(entry_keep_counts(dictionary()).copies - before.copies, 40u);
}

} // namespace

namespace
{

// dagprint run as a program over the fixture dictionary.
TEST_F(DagDict, DagprintShowsARecordsDag)
{
    struct Row {
        std::vector<std::string> args;
        int code;
        std::string out;
    } rows[] = {
        {{"eW", "dogs"}, 0, "[PERS: 3, CAT: N, NUM: PL, FORM: \"dogs\"]\n"},
        {{"eW", "bank", "RIVER"}, 0, "[SEM: river]\n"},
        {{"eW", "bank", "--senses"}, 0, "MONEY\t[SEM: money]\nRIVER\t[SEM: river]\n"},
        {{"eW", "nothing"}, 1, ""},
        {{"eW", "bank", "9"}, 1, ""},
    };
    for (const Row& r : rows) {
        auto [code, out] = dagprint(r.args);
        EXPECT_EQ(code, r.code) << r.args[1];
        EXPECT_EQ(out, r.out) << r.args[1];
    }
}

} // namespace

// Every reader below the stages reads the dictionary it is handed (a stage's own), never the one
// bound to the process: here the bound one lacks what only the handed one has.
TEST_F(DagDict, ReadersReadTheDictionaryTheyAreHanded)
{
    DictasmResult built = dictasm_build("eR core ONLYRULE rule:(rule (order))\n"
                                        "0S core ONLYHERE\n"
                                        "eS core VOWELS\n"
                                        "0X core PART dag:[Q: here]\n"
                                        "eW core whole dag:[+@0X:PART]\n"
                                        "eX core PHONEYMES dag:[VOWELS: \"aeiou\"]\n",
                                        dir_, "handed");
    ASSERT_TRUE(built.ok) << built.error;
    std::string path = dictasm_dict_path(dir_, "handed");
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    Dictionary handed;
    ASSERT_NE(handed.open(name.data(), "r", 1), 0);

    struct Host final : strprog::DictionaryHost {
        Dictionary& d;
        explicit Host(Dictionary& dict) : d(dict) {}
        Dictionary& dict() override { return d; }
        char language_letter() override { return 'e'; }
        int level() override { return 1; }
        const char* form_text(int) override { return nullptr; }
        int form_add(const std::string&, uint32_t) override { return -1; }
        int form_from_dag(DHNODE*, int, const std::string&, uint32_t) override { return -1; }
        DagStoreState& store() override { return test_dag_store(); }
    } host(handed);
    auto text = [&](DHNODE* d) {
        return d ? dag_to_text(ds, d, dictionary_names(handed)) : std::string("null");
    };
    auto name_of = [&](symbol_id id) {
        const char* n = symbol_name(handed, id);
        return std::string(n ? n : "null");
    };
    const uint32_t whole = handed.hfind_id(T("eW"), "whole", LEVEL_THREAD);
    const uint32_t rule = handed.hfind_id(T("eR"), "ONLYRULE", LEVEL_THREAD);
    ASSERT_NE(whole, 0u);
    ASSERT_NE(rule, 0u);
    ASSERT_EQ(label_id(dictionary(), "ONLYHERE"), 0u);

    struct Row {
        const char* reader;
        std::function<std::string()> read;
        std::string want;
    } rows[] = {
        {"label_id", [&] { return name_of(label_id(handed, "ONLYHERE")); }, "ONLYHERE"},
        {"symbol_name", [&] { return name_of(handed.hfind_id(T("0S"), "ONLYHERE", LEVEL_THREAD)); },
         "ONLYHERE"},
        {"expand_entry with an include",
         [&] {
             symbol_id key = sym_NOSENSE();
             return text(expand_entry(ds, handed, handed.hread_id(whole), 1, 0, key));
         },
         "[Q: here]"},
        {"expand_record with an include",
         [&] {
             DICTREC* r = expand_record(ds, handed, handed.hread_id(whole), 1);
             return r && r->decoded == 1 ? text(static_cast<DHNODE*>(r->form)) : std::string("null");
         },
         "[Q: here]"},
        {"string programs' class symbol", [&] { return name_of(host.class_symbol("VOWELS")); }, "VOWELS"},
        {"string programs' phonemes",
         [&] {
             strprog::ClassValue v;
             return host.phoneme_value(label_id(handed, "VOWELS"), v) ? v.set : std::string("none");
         },
         "aeiou"},
        {"string programs' record", [&] { return text(host.expand_record(whole, "whole")); }, "[Q: here]"},
        {"rule_load",
         [&] {
             rule_descriptor* r = rule_load(ds, handed, rule);
             return r ? std::to_string(rule_record_id(r)) : std::string("none");
         },
         std::to_string(rule)},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.read(), r.want) << r.reader;
    FREHPS(ds.arena, 0, 1);
    handed.cache_clear();
}
