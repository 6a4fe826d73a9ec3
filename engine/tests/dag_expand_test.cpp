// Expansion of stored records held in descriptors made here (no dictionary needed: no includes or
// references). Records that name other records are tested against a dictionary written by
// dictasm (dag_dict_test.cpp).
#include <malloc.h>
#include <unistd.h>

#include <cstring>

#include "engine/dag/dagcode.h"
#include "engine/dag/goodulst.h"
#include "engine/dag/kopcopy.h"
#include "engine/dag/unify.h"
#include "engine/base/failure.h"
#include "engine/tests/dag_testutil.h"

#if defined(__SANITIZE_ADDRESS__)
#define KV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_TEST_ASAN 1
#endif
#endif
#ifdef KV_TEST_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace
{

// Bytes the process holds from malloc now.
size_t allocated_bytes()
{
#ifdef KV_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

class DagExpand : public DagTest
{
  protected:
    std::vector<DICTREC*> recs;
    void TearDown() override
    {
        for (DICTREC* r : recs)
            dict_free(r);
        DagTest::TearDown();
    }
    DICTREC* record(const std::vector<uint8_t>& data, char kind = 'W')
    {
        DICTREC* r = dict_newrec();
        EXPECT_TRUE(
            dict_set(r, make_dictyp('e', kind), "key", data.data(), static_cast<uint16_t>(data.size())));
        r->rid = 0x02000001u + static_cast<uint32_t>(recs.size());
        recs.push_back(r);
        return r;
    }
    DICTREC* record(const std::string& text, char kind = 'W') { return record(encode(text), kind); }
    std::string entry(DICTREC* r, int n, const char* key_in = "NOSENSE", symbol_id* key_out = nullptr)
    {
        symbol_id key = sym.id(key_in);
        DHNODE* d = expand_entry(ds, dictionary(), r, n, 0, key);
        if (key_out)
            *key_out = key;
        return d ? show(d) : "null";
    }
};

TEST_F(DagExpand, EveryValueCode)
{
    struct Row {
        const char* text;
        const char* shown;
    } rows[] = {
        {"[X: a]", "[X: a]"},
        {"[X: %4 a, Y: %13 b]", "[X: a, Y: b]"},
        {"[X: \"abcd\", Y: %14 \"abcde\"]", "[X: \"abcd\", Y: \"abcde\"]"},
        {"[X: {a b}, Y: {+ b c}, Z: {= c a}]", "[X: {a b}, Y: {+ b c}, Z: {= c a}]"},
        {"[X: {a !b %4 c %13 d}]", "[X: {a !b c d}]"},
        {"[X: {a}]", "[X: {a}]"},
        {"[X: <a \"s\" [P: b] expr(05 01) <c>>]", "[X: <a \"s\" [P: b] expr(03 02 00 05 01) <c>>]"},
        {"[X: <>]", "[X: <>]"},
        {"[X: [P: [Q: a]]]", "[X: [P: [Q: a]]]"},
        {"[X: expr(05 01 02)]", "[X: expr(05 01 02)]"},
        {"[X: #1=a, Y: #1]", "[X: #1=a, Y: #1]"},
        {"[Y: #1, X: #1=a]", "[Y: #1=a, X: #1]"},
        {"[Y: #7, Z: b]", "[Y: OPT, Z: b]"},
        {"[Y: #1, Z: #1, X: #1=a]", "[Y: #1=a, Z: OPT, X: #1]"}, // only the first waiting place joins
        {"[X: <#1=a #1>]", "[X: <#1=a #1>]"},
        {"[X: DELETE, Y: a]", "[Y: a]"},
        {"[X: [P: DELETE]]", "[X: []]"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(entry(record(r.text), 1), r.shown) << r.text;
}

TEST_F(DagExpand, InlineAndArenaValues)
{
    DICTREC* r = record("[X: \"abcd\", Y: \"abcde\", S: {a}, T: {!a}]");
    DHNODE* d = expand_entry(ds, dictionary(), r, 1, 0, fixed_labels[FL_NOSENSE]);
    ASSERT_NE(d, nullptr);
    VALNODE* x = dag_seen_value(ds, d, label(d, "X")->updptr);
    EXPECT_EQ(std::memcmp(&x->word, "abcd", 4), 0);
    VALNODE* y = dag_seen_value(ds, d, label(d, "Y")->updptr);
    EXPECT_EQ(std::memcmp(val_ptr<const char>(y), "abcde", 5), 0);
    EXPECT_EQ(val_atom(dag_seen_value(ds, d, label(d, "S")->updptr)), sym.id("a"));
    EXPECT_EQ(val_atom(dag_seen_value(ds, d, label(d, "T")->updptr)), 0u - sym.id("a"));
}

TEST_F(DagExpand, FrozenEntryIsOneFlatVersion)
{
    DHNODE* d = expand_entry(ds, dictionary(), record("[X: [P: a, Q: DELETE], Y: <b DELETE>]"), 1, 0,
                             fixed_labels[FL_NOSENSE]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->count, 1);
    uint16_t n = goodulst_get(ds, d->updnos)[0];
    for (LVNODE* l = d->headlvn; l; l = l->lvlink) {
        EXPECT_EQ(l->updptr->updnum, n);
        EXPECT_EQ(l->updptr->updlink, l->updptr);
    }
    EXPECT_EQ(dag_seen_value(ds, d, label(d, "X")->updptr)->length, 1);
    EXPECT_EQ(dag_seen_value(ds, d, label(d, "Y")->updptr)->length, 1);
    EXPECT_EQ(show(d), "[X: [P: a], Y: <b>]");
}

TEST_F(DagExpand, SensesByNumberAndKey)
{
    DICTREC* one = record("[X: a]");
    symbol_id key = 0;
    EXPECT_EQ(entry(one, 2), "null");
    EXPECT_EQ(entry(one, 0, "NOSENSE", &key), "[X: a]");
    EXPECT_EQ(key, sym.id("NOSENSE"));
    EXPECT_EQ(entry(one, 1, "b", &key), "[X: a]");
    EXPECT_EQ(key, sym.id("NOSENSE"));

    DICTREC* table = record("senses(a: [X: a1], b: [X: b1], b: [X: b2])");
    EXPECT_EQ(entry(table, 0, "NOSENSE"), "null");
    EXPECT_EQ(entry(table, 0, "b", &key), "[X: b1]");
    EXPECT_EQ(key, sym.id("b"));
    EXPECT_EQ(entry(table, 3, "NOSENSE", &key), "[X: b2]");
    EXPECT_EQ(key, sym.id("b"));
    EXPECT_EQ(entry(table, 4), "null");
    EXPECT_EQ(entry(table, 0, "c"), "null");
    // Cached: the same request gives the same DAG.
    DHNODE* first = expand_entry(ds, dictionary(), table, 1, 0, key);
    EXPECT_EQ(expand_entry(ds, dictionary(), table, 1, 0, key), first);
    EXPECT_EQ(table->decoded, 2);

    DICTREC* symrec =
        record("symbol(raw(01 01 00 00 00 00), [X: s1], raw(01 02 02 01 01 01 01 07 02 02 02 02 00), "
               "raw(01 03 00 00 00 00 00 00), [X: s2])",
               'S');
    EXPECT_EQ(entry(symrec, 1), "[X: s1]");
    EXPECT_EQ(entry(symrec, 2), "[X: s2]");
    EXPECT_EQ(entry(symrec, 3), "null");
}

TEST_F(DagExpand, MalformedRecordsAreRefused)
{
    using namespace dagcode;
    uint32_t x = sym.id("X");
    auto id = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::vector<uint8_t> rows[] = {
        {},                                                // nothing at all
        {3},                                               // unknown lead byte
        {1, 0},                                            // empty level
        cat({{1, 1}, id(x), {99}, id(1), {0}}),            // unknown value code
        cat({{1, 1}, id(x), {2}, {1, 2}}),                 // atom cut short
        cat({{1, 1}, id(x), {3, 10, 0, 'a', 'b'}}),        // string longer than the record
        cat({{1, 1}, id(x), {5, 0, 0}}),                   // empty set
        cat({{1, 1}, id(x), {5, 2, 3}, id(x), {0, 0}}),    // set item kind 3
        cat({{1, 1}, id(x), {5, 2, 2, 3}, id(x), {0, 0}}), // set atom code 3
        cat({{1, 1}, id(x), {8, 4, 0, 0}}),                // list item kind 4
        cat({{1, 3}, id(x), {2}, id(x), {0}}),             // level item kind 3
        cat({{1, 1}, id(x), {9, 0, 0}}),                   // empty nested level
        cat({{1, 1}, id(x), {10, 0xFF, 0xFF, 5}}),         // expression past the end
        cat({{1, 1}, id(x), {2}, id(x)}),                  // level without its end byte
        {2, 1, 0, 0, 0, 0, 50, 0, 1, 0},                   // sense longer than the record
        // A good first sense does not save a table whose second is cut short.
        cat({{2, 1}, id(x), {11, 0}, {1}, id(x), {2}, id(x), {0}, {1}, id(x), {50, 0}}),
    };
    for (const auto& data : rows) {
        symbol_id key = fixed_labels[FL_NOSENSE];
        DICTREC* r = record(data);
        EXPECT_EQ(expand_entry(ds, dictionary(), r, 1, 0, key), nullptr) << data.size();
        EXPECT_EQ(r->decoded, 0);
    }
    // That first sense in a table of its own reads.
    symbol_id key = fixed_labels[FL_NOSENSE];
    DICTREC* one = record(cat({{2, 1}, id(x), {11, 0}, {1}, id(x), {2}, id(x), {0}, {0}}));
    EXPECT_NE(expand_entry(ds, dictionary(), one, 1, 0, key), nullptr);
}

TEST_F(DagExpand, TooManyTagsAreRefused)
{
    std::string ok = "[", over = "[";
    for (int i = 0; i < 126; ++i) {
        std::string item = "L" + std::to_string(i) + ": #" + std::to_string(i + 1) + "=a";
        if (i < 125)
            ok += (i ? ", " : "") + item;
        over += (i ? ", " : "") + item;
    }
    ok += "]";
    over += "]";
    EXPECT_NE(entry(record(ok), 1), "null");
    EXPECT_EQ(entry(record(over), 1), "null");
    std::string elems = "[X: <";
    for (int i = 0; i < 26; ++i)
        elems += "#" + std::to_string(i + 1) + "=a ";
    EXPECT_EQ(entry(record(elems + ">]"), 1), "null");
}

TEST_F(DagExpand, TagsAboveSixteenBitsStayApart)
{
    EXPECT_EQ(entry(record("[X: #65536=a, Y: #0=b, Z: #65536, W: #0]"), 1),
              "[X: #1=a, Y: #2=b, Z: #1, W: #2]");
}

// An expansion that runs the arena dry abandons the sentence; the next sentence must still
// start from update number 1, not from the number the expansion had put aside.
TEST_F(DagExpand, AbandonedExpansionLeavesTheNextSentenceAtOne)
{
    DICTREC* r = record("[X: a, Y: [P: b]]");
    for (int i = 0; i < 40; ++i)
        update_bump(ds, 1);
    while (arena_stats(ds.arena).current_heap < kMaxHeaps - 1)
        heap_alloc(ds.arena, 0, kHeapSize);
    if (arena_stats(ds.arena).bytes_used < kHeapSize)
        heap_alloc(ds.arena, 0, kHeapSize - arena_stats(ds.arena).bytes_used);
    symbol_id key = fixed_labels[FL_NOSENSE];
    EXPECT_THROW(expand_entry(ds, dictionary(), r, 1, 0, key), SentenceAborted);
    EXPECT_EQ(ds.update_number, 1);
    EXPECT_EQ(r->decoded, 0);
    EXPECT_EQ(entry(r, 1), "[X: a, Y: [P: b]]");
}

// Values nested past the bound are refused instead of overrunning the stack in the walks that
// follow; levels, lists and tag definitions all count.
TEST_F(DagExpand, NestingIsBounded)
{
    auto nested = [](int n, const char* open, const char* close, const char* leaf) {
        std::string s = "[X: ";
        for (int i = 1; i < n; ++i)
            s += open;
        s += leaf;
        for (int i = 1; i < n; ++i)
            s += close;
        return s + "]";
    };
    struct Row {
        std::string text;
        bool expands;
    } rows[] = {
        {nested(EXPAND_MAX_NESTING, "[X: ", "]", "a"), true},
        {nested(EXPAND_MAX_NESTING + 1, "[X: ", "]", "a"), false},
        {nested(EXPAND_MAX_NESTING, "<", ">", "a"), true},
        {nested(EXPAND_MAX_NESTING + 1, "<", ">", "<>"), false},
        {nested(EXPAND_MAX_NESTING + 1, "#7=", "", "a"), false},
    };
    for (const Row& r : rows) {
        symbol_id key = fixed_labels[FL_NOSENSE];
        DHNODE* d = expand_entry(ds, dictionary(), record(r.text), 1, 0, key);
        EXPECT_EQ(d != nullptr, r.expands) << r.text.substr(0, 12) << " " << r.text.size();
        if (d) {
            EXPECT_EQ(
                dag_unify_chains(ds, d, d, nullptr, nullptr, d->headlvn, d->headlvn, 0, UNIFY_STRICT, 1),
                UNIFY_OK);
            EXPECT_EQ(show(d), r.text);
        }
    }
}

TEST_F(DagExpand, ReadExpression)
{
    const uint8_t good[] = {3, 0, 5, 1, 2};
    VALNODE* v = read_expression(ds, good, sizeof good);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, VT_EXPR);
    EXPECT_EQ(v->length, 3);
    const uint8_t wrong_lead[] = {2, 0, 4, 1};
    EXPECT_EQ(read_expression(ds, wrong_lead, sizeof wrong_lead), nullptr);
    EXPECT_EQ(read_expression(ds, good, 4), nullptr);
}

// ---- compact copy ----------------------------------------------------------------------------

TEST_F(DagExpand, CompactCopyKeepsWhatTheDagSees)
{
    DHNODE* d = build("[X: a, D: DELETE, N: [P: DELETE], S: #1=[Q: \"long string\"], T: #1, E: expr(05 01), "
                      "L: <b DELETE>, M: <DELETE>, U: {+ a b}]");
    DHNODE* c = kop_copy_dag(ds, d);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ds.update_number, 1);
    EXPECT_EQ(c->updnos, 1);
    EXPECT_EQ(c->count, 1);
    EXPECT_EQ(goodulst_get(ds, 1)[0], 1);
    EXPECT_EQ(
        show(c),
        "[X: a, N: DELETE, S: #1=[Q: \"long string\"], T: #1, E: expr(-), L: <b>, M: DELETE, U: {+ a b}]");
    EXPECT_TRUE(label(c, "S")->updptr->flags & UPD_SHARED);
    // The copy outlives the sentence.
    FREHPS(ds.arena, 0, 0);
    EXPECT_EQ(
        show(c),
        "[X: a, N: DELETE, S: #1=[Q: \"long string\"], T: #1, E: expr(-), L: <b>, M: DELETE, U: {+ a b}]");
    kop_release(ds);
}

// One copy is made for every sentence the engine translates; each replaces the last, so a long run
// holds no more than a short one (every copy's list of the versions it sees was kept for the rest
// of the run: a file's worth of them).
TEST_F(DagExpand, CopyAfterCopyHoldsNoMoreMemory)
{
    const char* text = "[X: a, S: [Q: \"long string\"]]";
    ASSERT_NE(kop_copy_dag(ds, build(text)), nullptr);
    const size_t before = allocated_bytes();
    constexpr int kSentences = 20000;
    for (int i = 0; i < kSentences; ++i)
        ASSERT_NE(kop_copy_dag(ds, build(text)), nullptr) << i;
    const size_t after = allocated_bytes();
    EXPECT_LT(after, before + 64 * 1024) << kSentences << " copies took " << after - before << " bytes more";
    kop_release(ds);
}

// The copy remembers which versions it copied, for sharing; what one copy remembered must not
// leak into the next, which reuses the block: the structure given up as too large, then the
// same structure's versions copied twice.
TEST_F(DagExpand, EachCompactCopyStartsAfresh)
{
    const char* text = "[S: #1=[Q: \"long string\", R: [P: a]], T: #1, L: <b [P: c]>]";
    const char* want = text;
    DHNODE* d = build(text);
    std::string over = "[";
    for (int i = 0; i < 1100; ++i)
        over += (i ? ", L" : "L") + std::to_string(i) + ": a";
    EXPECT_EQ(kop_copy_dag(ds, build(over + "]")), nullptr);
    for (int round = 0; round < 2; ++round) {
        d = round == 0 ? d : build(text);
        DHNODE* c = kop_copy_dag(ds, d);
        ASSERT_NE(c, nullptr) << round;
        EXPECT_EQ(show(c), want) << round;
        EXPECT_TRUE(label(c, "S")->updptr->flags & UPD_SHARED) << round;
        EXPECT_FALSE(label(c, "L")->updptr->flags & UPD_SHARED) << round;
    }
    kop_release(ds);
}

// The block is not cleared between copies, so every field of a copied node must be written:
// each structure, copied over the remains of a different one, must equal its copy into a
// fresh block, links, flags and list keys included.
std::string copy_fields(const VALNODE* v, int depth = 0)
{
    std::string s = std::to_string(v->type) + "/" + std::to_string(v->length);
    if (depth > 8)
        return s + "...";
    if (v->type == VT_DAG) {
        for (const LVNODE* l = val_chain(v); l; l = l->lvlink)
            s += " L" + std::to_string(l->label) + " f" + std::to_string(l->updptr->flags) + "(" +
                 copy_fields(upd_value(l->updptr), depth + 1) + ")";
    } else if (v->type == VT_LIST) {
        for (const CLNODE* e = val_list(v); e; e = e->cllink)
            s += " i" + std::to_string(e->index) + " f" + std::to_string(e->nxtupdptr->flags) + "(" +
                 copy_fields(upd_value(e->nxtupdptr), depth + 1) + ")";
    } else {
        s += " w" + std::to_string(v->type == VT_ATOM || v->length <= 1 ? v->word : 0);
    }
    return s;
}

TEST_F(DagExpand, CompactCopyOverAnEarlierCopy)
{
    struct Row {
        const char* before;
        const char* after;
    } rows[] = {
        // shared versions and long chains underneath plain ones
        {"[A: #1=[P: #2=a, Q: #2], B: #1, C: <#1 #1 b c>, D: \"long string\"]", "[A: x, B: y]"},
        // list cells where label nodes were, and the other way round
        {"[A: [P: a, Q: b, R: c, S: d]]", "[A: <a b <c d>>]"},
        {"[A: <a b <c d> e f>]", "[A: [P: a, Q: [R: b]]]"},
        // strings and sets where nodes were
        {"[A: <a b c d e f g>]", "[A: \"ab\", B: {c}, C: {+ a b}, D: \"abcdefgh\"]"},
        // a copy given up as too large leaves the most behind
        {nullptr, "[A: [P: a], B: <b c>]"},
    };
    std::string over = "[";
    for (int i = 0; i < 1100; ++i)
        over += (i ? ", L" : "L") + std::to_string(i) + ": [P: a, Q: <b c>]";
    for (const Row& r : rows) {
        kop_release(ds);
        DHNODE* c = kop_copy_dag(ds, build(r.after));
        ASSERT_NE(c, nullptr) << r.after;
        VALNODE top{VT_DAG, 0, 0};
        val_set_ptr(&top, c->headlvn);
        const std::string fresh = show(c) + " | " + copy_fields(&top);
        const bool fresh_head = c->count == 1 && c->updnos == 1;

        DHNODE* src = build(r.before ? r.before : over + "]");
        ASSERT_NE(src, nullptr) << r.after;
        DHNODE* first = kop_copy_dag(ds, src);
        EXPECT_EQ(first == nullptr, r.before == nullptr) << r.after;
        c = kop_copy_dag(ds, build(r.after));
        ASSERT_NE(c, nullptr) << r.after;
        val_set_ptr(&top, c->headlvn);
        EXPECT_EQ(show(c) + " | " + copy_fields(&top), fresh) << r.after;
        EXPECT_EQ(c->count == 1 && c->updnos == 1, fresh_head) << r.after;
    }
    kop_release(ds);
}

TEST_F(DagExpand, CompactCopyOfNothingWorthCopying)
{
    DHNODE* d = build("[X: DELETE]");
    uint16_t n = ds.update_number;
    EXPECT_EQ(kop_copy_dag(ds, d), nullptr);
    EXPECT_EQ(ds.update_number, n); // the arena stays
    EXPECT_EQ(show(d), "[X: DELETE]");
    kop_release(ds);
}

TEST_F(DagExpand, CompactCopyLimit)
{
    // Each label with an atom costs LVNODE 12 + UPDNODE 12 + VALNODE 8 = 32 nominal bytes and a
    // string label 32 + its length; the head's 8 come last. 998 atoms and a 23-byte string take
    // exactly 31,999 bytes; one byte more gives the copy up and leaves the sentence as it was.
    std::string labels = "[";
    for (int i = 0; i < 998; ++i)
        labels += (i ? ", L" : "L") + std::to_string(i) + ": a";
    std::string fits = labels + ", S: \"" + std::string(23, 's') + "\"]";
    std::string over = labels + ", S: \"" + std::string(24, 's') + "\"]";
    DHNODE* big = build(over);
    uint16_t n = ds.update_number;
    EXPECT_EQ(kop_copy_dag(ds, big), nullptr);
    EXPECT_TRUE(kop_copy_too_large());
    EXPECT_EQ(ds.update_number, n); // the arena stays
    EXPECT_EQ(show(big).substr(0, 12), "[L0: a, L1: ");
    ASSERT_NE(kop_copy_dag(ds, build(fits)), nullptr);
    EXPECT_FALSE(kop_copy_too_large());
    EXPECT_EQ(kop_fill(), 31999);
    // Outside a copy a full block still ends the process.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            KOPMEMRY(1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "\nEXITING: KOPMEMRY: Too much memory requested");
    kop_release(ds);
}

} // namespace
