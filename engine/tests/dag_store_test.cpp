#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

#include "engine/dag/dagorder.h"
#include "engine/dag/goodulst.h"
#include "engine/dag/kopcopy.h"
#include "engine/dag/unify.h"
#include "engine/base/failure.h"
#include "engine/tests/dag_testutil.h"

namespace
{

class DagStore : public DagTest
{
  protected:
    VALNODE* atom(const char* n) { return atom(ds, n); }
    VALNODE* atom(DagStoreState& in, const char* n) { return valnode_make(in, VT_ATOM, 1, sym.id(n)); }
    // Writes `value` into a label's ring the way the built-ins do: new number, seen by `dag`.
    void write(DHNODE* dag, const char* lbl, const char* value) { write(ds, dag, lbl, value); }
    void write(DagStoreState& in, DHNODE* dag, const char* lbl, const char* value)
    {
        update_bump(in, 1);
        dag_touch(in, dag);
        dag_add_value(in, dag, label(dag, lbl)->updptr, atom(in, value), true);
    }
};

TEST_F(DagStore, SecondWriteUnderOneNumberKeepsTheFirst)
{
    DHNODE* d = build("[X: a]");
    update_bump(ds, 1);
    dag_touch(ds, d);
    dag_add_value(ds, d, label(d, "X")->updptr, atom("b"), true);
    dag_add_value(ds, d, label(d, "X")->updptr, atom("c"), true);
    EXPECT_EQ(show(d), "[X: b]");
}

TEST_F(DagStore, VersionsAreSeenOnlyByHeadsThatListTheirNumber)
{
    DHNODE* d = build("[X: a, Y: b]");
    DHNODE* other = dhnode_new(ds, 0); // a second head over the same chain
    other->headlvn = d->headlvn;
    other->updnos = goodulst_set(ds, 65535, d->count, 0, 0);
    other->count = d->count;
    std::copy_n(goodulst_get(ds, d->updnos), d->count, goodulst_get(ds, other->updnos));

    write(d, "X", "c");
    EXPECT_EQ(show(d), "[X: c, Y: b]");
    EXPECT_EQ(show(other), "[X: a, Y: b]");
    // A write that no head lists stays invisible to both.
    update_bump(ds, 1);
    dag_add_value(ds, d, label(d, "Y")->updptr, atom("d"), true);
    EXPECT_EQ(show(d), "[X: c, Y: b]");
    EXPECT_EQ(show(other), "[X: a, Y: b]");
}

// A head that has seen many updates has a long list; the version it sees of a label written long
// before must still be found, and one whose number it lacks must stay unseen.
TEST_F(DagStore, HeadsWithLongListsSeeTheVersionsOfTheirNumbers)
{
    DHNODE* d = build("[X: a, Y: b]");
    write(d, "X", "c");
    uint16_t x_number = ds.update_number;
    for (int k = 0; k < 40; ++k)
        write(d, "Y", k % 2 ? "f" : "e");
    EXPECT_EQ(show(d), "[X: c, Y: f]");

    DHNODE* other = dhnode_new(ds, 0); // every number of d but the one that wrote X
    other->headlvn = d->headlvn;
    other->updnos = goodulst_set(ds, 65535, d->count, 0, 0);
    const uint16_t* seen = goodulst_get(ds, d->updnos);
    uint16_t* list = goodulst_get(ds, other->updnos);
    other->count = 0;
    for (int i = 0; i < d->count; ++i)
        if (seen[i] != x_number)
            list[other->count++] = seen[i];
    EXPECT_EQ(show(other), "[X: a, Y: f]");
    other->count = 1; // only the first number: what was there before any write
    EXPECT_EQ(show(other), "[X: a, Y: b]");
}

// Where a head's number for a version sits in its list (first, at the top, a few below the top,
// deep in a long list, absent) must not change which version it sees: always the newest one whose
// number it lists. Each head lists some of X's numbers among numbers of writes to Y made before
// and after them; the expectation comes from that rule, not from the store.
TEST_F(DagStore, AHeadSeesTheNewestVersionItListsWhereverTheNumberSits)
{
    DHNODE* d = build("[X: x0, Y: b]");
    std::vector<uint16_t> low_y, high_y, x_numbers{goodulst_get(ds, d->updnos)[0]};
    for (int k = 0; k < 20; ++k) {
        write(d, "Y", "e");
        low_y.push_back(ds.update_number);
    }
    for (int k = 1; k <= 10; ++k) {
        write(d, "X", ("x" + std::to_string(k)).c_str());
        x_numbers.push_back(ds.update_number);
    }
    for (int k = 0; k < 40; ++k) {
        write(d, "Y", "f");
        high_y.push_back(ds.update_number);
    }

    const std::vector<std::vector<int>> x_subsets = {{},
                                                     {0},
                                                     {1},
                                                     {5},
                                                     {10},
                                                     {0, 3},
                                                     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                                     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                                                     {2, 4, 6, 8},
                                                     {0, 9}};
    for (const auto& xs : x_subsets)
        for (bool with_low : {false, true})
            for (int top : {0, 1, 2, 3, 4, 5, 40}) {
                std::vector<uint16_t> numbers;
                for (int k : xs)
                    numbers.push_back(x_numbers[static_cast<size_t>(k)]);
                if (with_low)
                    numbers.insert(numbers.end(), low_y.begin(), low_y.end());
                numbers.insert(numbers.end(), high_y.end() - top, high_y.end());
                std::sort(numbers.begin(), numbers.end());

                DHNODE* other = dhnode_new(ds, 0);
                other->headlvn = d->headlvn;
                other->updnos = goodulst_set(ds, 65535, static_cast<int>(numbers.size()), 0, 0);
                std::copy(numbers.begin(), numbers.end(), goodulst_get(ds, other->updnos));
                other->count = static_cast<int16_t>(numbers.size());

                VALNODE* seen = dag_seen_value(ds, other, label(d, "X")->updptr);
                std::string where = "x subset of " + std::to_string(xs.size()) +
                                    (xs.empty() ? "" : " up to x" + std::to_string(xs.back())) +
                                    (with_low ? ", earlier Y numbers" : "") + ", " + std::to_string(top) +
                                    " later Y numbers";
                if (xs.empty()) {
                    EXPECT_EQ(seen, nullptr) << where;
                } else {
                    ASSERT_NE(seen, nullptr) << where;
                    EXPECT_EQ(val_atom(seen), sym.id(("x" + std::to_string(xs.back())).c_str())) << where;
                }
            }
}

// A read remembers where in a list it found a version; lists are rewritten in place (a saved list
// put back, a rule's numbers folded into one), and heads over one chain list its versions at
// different places. After each rewrite the head must see what its list now says, and a second head
// reading between must not make the first see its answer.
TEST_F(DagStore, ARewrittenListIsReadAsItNowStandsNotWhereAVersionWasLastFound)
{
    DHNODE* d = build("[X: x0, Y: b]");
    std::vector<uint16_t> low_y, high_y, x{goodulst_get(ds, d->updnos)[0]};
    for (int k = 0; k < 30; ++k) {
        write(d, "Y", "e");
        low_y.push_back(ds.update_number);
    }
    for (int k = 1; k <= 2; ++k) {
        write(d, "X", ("x" + std::to_string(k)).c_str());
        x.push_back(ds.update_number);
    }
    for (int k = 0; k < 30; ++k) {
        write(d, "Y", "f");
        high_y.push_back(ds.update_number);
    }
    auto list_of = [&](std::vector<uint16_t> xs, size_t low, size_t high) {
        std::vector<uint16_t> n = std::move(xs);
        n.insert(n.end(), low_y.begin(), low_y.begin() + static_cast<long>(low));
        n.insert(n.end(), high_y.begin(), high_y.begin() + static_cast<long>(high));
        std::sort(n.begin(), n.end());
        return n;
    };
    // x2, X's newest version, deep in a long list: the read halves it and notes the place.
    const std::vector<uint16_t> first = list_of({x[0], x[2]}, 30, 30);
    struct Case {
        const char* what;
        std::vector<uint16_t> now;
        const char* sees; // null: no version of X
    };
    const std::vector<Case> cases = {
        {"x2's number dropped, the places after it shift", list_of({x[0]}, 30, 30), "x0"},
        {"x2's place now holds a later Y number", list_of({x[0]}, 30, 31), "x0"},
        {"the list cut short before x2's place", list_of({}, 20, 0), nullptr},
        {"x1's number where x2's was", list_of({x[0], x[1]}, 30, 30), "x1"},
        {"x2 at an earlier place", list_of({x[0], x[2]}, 10, 30), "x2"},
        {"the same list again", first, "x2"},
    };
    DHNODE* other = dhnode_new(ds, 0);
    other->headlvn = d->headlvn;
    DHNODE* third = dhnode_new(ds, 0); // lists x2 at another place
    third->headlvn = d->headlvn;
    const std::vector<uint16_t> short_list = list_of({x[2]}, 3, 5);
    head_list_assign(ds, third, short_list.data(), static_cast<int>(short_list.size()));
    UPDNODE* ring = label(d, "X")->updptr;
    for (const Case& c : cases)
        for (bool third_reads_between : {false, true}) {
            head_list_assign(ds, other, first.data(), static_cast<int>(first.size()));
            VALNODE* seen = dag_seen_value(ds, other, ring);
            ASSERT_NE(seen, nullptr) << c.what;
            EXPECT_EQ(val_atom(seen), sym.id("x2")) << c.what;
            head_list_assign(ds, other, c.now.data(), static_cast<int>(c.now.size()));
            if (third_reads_between) {
                seen = dag_seen_value(ds, third, ring);
                ASSERT_NE(seen, nullptr) << c.what;
                EXPECT_EQ(val_atom(seen), sym.id("x2")) << c.what;
            }
            seen = dag_seen_value(ds, other, ring);
            if (!c.sees) {
                EXPECT_EQ(seen, nullptr) << c.what;
            } else {
                ASSERT_NE(seen, nullptr) << c.what;
                EXPECT_EQ(val_atom(seen), sym.id(c.sees)) << c.what;
            }
        }

    // Folding a rule's numbers rewrites the head's list in place: the version written under the
    // rule is seen under the one new number, the old place of its number notwithstanding.
    head_list_assign(ds, other, first.data(), static_cast<int>(first.size()));
    ASSERT_NE(dag_seen_value(ds, other, ring), nullptr);
    update_tracking_start(ds);
    write(other, "X", "x3");
    write(other, "Y", "g");
    update_track_head(ds, other);
    update_collapse(ds);
    VALNODE* seen = dag_seen_value(ds, other, ring);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(val_atom(seen), sym.id("x3"));
    seen = dag_seen_value(ds, third, ring);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(val_atom(seen), sym.id("x2"));
}

// A search notes where it placed a number in a list, by the number's low bits, for the next search
// of any head: heads list the same numbers at different places, numbers 4,096 apart share a note,
// and lists end at different lengths. Heads over one chain, each listing its own part of the
// numbers, are read in turns; each must see the newest version of X whose number it lists.
TEST_F(DagStore, HeadsReadInTurnsSeeTheirOwnNewestVersion)
{
    DHNODE* d = build("[X: x0, Y: b]");
    std::vector<uint16_t> all{goodulst_get(ds, d->updnos)[0]};
    std::vector<std::pair<uint16_t, std::string>> x_writes{{all[0], "x0"}};
    auto write_y = [&](int n) {
        for (int k = 0; k < n; ++k) {
            write(d, "Y", "e");
            all.push_back(ds.update_number);
        }
    };
    auto write_x = [&](const std::string& v) {
        write(d, "X", v.c_str());
        all.push_back(ds.update_number);
        x_writes.emplace_back(ds.update_number, v);
    };
    write_y(30);
    write_x("x1");
    write_y(30);
    write_x("x2");
    write_y(4095); // x3's number shares x2's note
    write_x("x3");
    write_y(40);
    ASSERT_EQ(x_writes[3].first - x_writes[2].first, 4096);

    struct Head {
        const char* what;
        std::vector<uint16_t> numbers;
        DHNODE* dag = nullptr;
        const char* sees = nullptr;
    };
    auto pick = [&](auto keep) {
        std::vector<uint16_t> n;
        for (size_t i = 0; i < all.size(); ++i)
            if (keep(i, all[i]))
                n.push_back(all[i]);
        return n;
    };
    auto is_x = [&](uint16_t n, int k) { return n == x_writes[static_cast<size_t>(k)].first; };
    std::vector<Head> heads = {
        {"every number", pick([](size_t, uint16_t) { return true; })},
        {"all but x3", pick([&](size_t, uint16_t n) { return !is_x(n, 3); })},
        {"every other number, x2 and x3 dropped",
         pick([&](size_t i, uint16_t n) { return i % 2 == 0 && !is_x(n, 2) && !is_x(n, 3); })},
        {"every third number, x2 kept", pick([&](size_t i, uint16_t n) { return i % 3 == 0 || is_x(n, 2); })},
        {"up to x2 and five later", pick([&](size_t, uint16_t n) { return n <= x_writes[2].first + 5; })},
        {"x1 and the last ten",
         pick([&](size_t i, uint16_t n) { return is_x(n, 1) || i + 10 >= all.size(); })},
        {"no X number at all",
         pick([&](size_t i, uint16_t n) { return i > 0 && !is_x(n, 1) && !is_x(n, 2) && !is_x(n, 3); })},
    };
    for (Head& h : heads) {
        for (const auto& [number, value] : x_writes)
            if (std::binary_search(h.numbers.begin(), h.numbers.end(), number))
                h.sees = value.c_str();
        h.dag = dhnode_new(ds, 0);
        h.dag->headlvn = d->headlvn;
        head_list_assign(ds, h.dag, h.numbers.data(), static_cast<int>(h.numbers.size()));
    }
    UPDNODE* ring = label(d, "X")->updptr;
    for (int round = 0; round < 3; ++round)
        for (size_t k = 0; k < heads.size(); ++k) {
            const Head& h = heads[(k * (round + 1)) % heads.size()];
            VALNODE* seen = dag_seen_value(ds, h.dag, ring);
            if (!h.sees) {
                EXPECT_EQ(seen, nullptr) << h.what;
            } else {
                ASSERT_NE(seen, nullptr) << h.what;
                EXPECT_EQ(val_atom(seen), sym.id(h.sees)) << h.what << ", round " << round;
            }
        }
}

// A read first tries the places where some earlier read found the newest version's number (noted on
// the version and by the number); notes are left by any head's reads. Whatever place they name, even
// one past the end of the list, where a longer list it once held left the number, the head must
// see what its list says now.
TEST_F(DagStore, WhereverANoteOfAPlacePointsAHeadSeesWhatItsListSays)
{
    DHNODE* d = build("[X: x0, Y: b]");
    std::vector<uint16_t> all{goodulst_get(ds, d->updnos)[0]};
    for (int k = 0; k < 30; ++k) {
        write(d, "Y", "e");
        all.push_back(ds.update_number);
    }
    write(d, "X", "x1");
    const uint16_t x1 = ds.update_number;
    const size_t x1_at = all.size();
    all.push_back(x1);
    for (int k = 0; k < 30; ++k) {
        write(d, "Y", "f");
        all.push_back(ds.update_number);
    }
    std::vector<uint16_t> without_x1 = all;
    without_x1.erase(without_x1.begin() + static_cast<long>(x1_at));
    const std::vector<uint16_t> cut_before_x1(all.begin(), all.begin() + static_cast<long>(x1_at));
    struct Case {
        const char* what;
        const std::vector<uint16_t>& now;
        const char* sees;
    };
    const std::vector<Case> cases = {
        {"x1 listed", all, "x1"},
        {"x1 dropped, later numbers moved into its place", without_x1, "x0"},
        {"cut short just before x1's place, which still holds it past the end", cut_before_x1, "x0"},
    };
    UPDNODE* ring = label(d, "X")->updptr;
    UPDNODE* newest = ring_anchor(ring)->updlink;
    ASSERT_EQ(newest->updnum, x1);
    DHNODE* other = dhnode_new(ds, 0);
    other->headlvn = d->headlvn;
    for (const Case& c : cases)
        for (uint16_t place = 0; place < all.size() + 2; ++place) {
            head_list_assign(ds, other, all.data(), static_cast<int>(all.size()));
            head_list_assign(ds, other, c.now.data(), static_cast<int>(c.now.size()));
            newest->seen_at = place;
            ds.place_hint[x1 & 4095] = place;
            const std::string where = std::string(c.what) + ", noted place " + std::to_string(place);
            VALNODE* seen = dag_seen_value(ds, other, ring);
            ASSERT_NE(seen, nullptr) << where;
            EXPECT_EQ(val_atom(seen), sym.id(c.sees)) << where;
            newest->seen_at = place;
            ds.place_hint[x1 & 4095] = place;
            int found = 0;
            UPDNODE* u = dag_get_value(ds, other, ring, found);
            ASSERT_EQ(found, 1) << where;
            EXPECT_EQ(val_atom(upd_value(u)), sym.id(c.sees)) << where;
        }
}

TEST_F(DagStore, TouchTwiceUnderOneNumberAddsOneEntry)
{
    DHNODE* d = build("[X: a]");
    int before = d->count;
    update_bump(ds, 1);
    dag_touch(ds, d);
    dag_touch(ds, d);
    EXPECT_EQ(d->count, before + 1);
    EXPECT_EQ(goodulst_get(ds, d->updnos)[d->count - 1], ds.update_number);
}

TEST_F(DagStore, ForwardVersionsAreReadThrough)
{
    DHNODE* d = build("[X: a, Y: b]");
    UPDNODE* y = label(d, "Y")->updptr;
    update_bump(ds, 1);
    dag_touch(ds, d);
    UPDNODE* fwd = dag_alloc_updnode(ds);
    fwd->flags = UPD_FORWARD;
    fwd->valptr = y;
    fwd->updlink = label(d, "X")->updptr->updlink;
    label(d, "X")->updptr->updlink = fwd;
    EXPECT_EQ(show(d), "[X: #1=b, Y: #1]");
    write(d, "Y", "c");
    EXPECT_EQ(show(d), "[X: #1=c, Y: #1]");
}

// A place may stand for another ring, which may stand for a third, and so on: a read goes on to
// the end whatever the length, and at each ring sees the newest version its head lists (or, while a
// committing unification runs, the one written under the current number). The expectation comes
// from walking the rings by that rule, one version at a time.
TEST_F(DagStore, AChainOfForwardsIsReadToItsEndByWhatTheHeadLists)
{
    struct Case {
        int rings;       // forwards from ring 0 to the last ring
        int unlisted;    // ring whose forward the head does not list (-1: none)
        bool end_listed; // the last ring's newest version is listed
        bool trial;      // read while a committing unification runs
    };
    const Case cases[] = {
        {0, -1, true, false},  {1, -1, true, false}, {3, -1, true, false},  {4, -1, true, false},
        {5, -1, true, false},  {7, -1, true, false}, {0, -1, false, false}, {3, -1, false, false},
        {5, -1, false, false}, {7, 6, true, false},  {6, 4, true, false},   {6, 0, true, false},
        {2, 1, false, false},  {0, -1, false, true}, {2, -1, false, true},  {5, -1, false, true},
        {7, -1, false, true},
    };
    for (const Case& c : cases) {
        FREHPS(ds.arena, 0, 0);
        update_bump(ds, 1);
        uint16_t first = ds.update_number;
        std::vector<UPDNODE*> anchor;
        for (int r = 0; r <= c.rings; ++r) {
            anchor.push_back(dag_alloc_updnode(ds));
            anchor.back()->valptr = atom(("p" + std::to_string(r)).c_str());
        }
        auto put = [&](UPDNODE* ring, UPDNODE* v) {
            v->updlink = ring->updlink;
            ring->updlink = v;
        };
        std::vector<uint16_t> listed{first};
        for (int r = 0; r < c.rings; ++r) {
            update_bump(ds, 1);
            UPDNODE* fwd = dag_alloc_updnode(ds);
            fwd->flags = UPD_FORWARD;
            fwd->valptr = anchor[static_cast<size_t>(r + 1)];
            put(anchor[static_cast<size_t>(r)], fwd);
            if (r != c.unlisted)
                listed.push_back(ds.update_number);
        }
        update_bump(ds, 1);
        UPDNODE* end = dag_alloc_updnode(ds);
        end->valptr = atom("end");
        put(anchor.back(), end);
        if (c.end_listed)
            listed.push_back(ds.update_number);

        DHNODE* head = dhnode_new(ds, 0);
        head_list_assign(ds, head, listed.data(), static_cast<int>(listed.size()));
        ds.dag_trial = c.trial;

        // The rule, one ring and one version at a time.
        auto sees = [&](UPDNODE* v) {
            return std::find(listed.begin(), listed.end(), v->updnum) != listed.end() ||
                   (c.trial && v->updnum == ds.update_number);
        };
        const VALNODE* expected = nullptr;
        for (UPDNODE* ring = anchor[0]; ring && !expected;) {
            UPDNODE* v = ring->updlink;
            while (!sees(v) && v != ring)
                v = v->updlink;
            if (!sees(v))
                break;
            if (v->flags & UPD_FORWARD)
                ring = static_cast<UPDNODE*>(v->valptr);
            else
                expected = upd_value(v);
        }

        std::string where = std::to_string(c.rings) + " rings, forward " + std::to_string(c.unlisted) +
                            " unlisted, end " + (c.end_listed ? "listed" : "unlisted") +
                            (c.trial ? ", trial" : "");
        ASSERT_NE(expected, nullptr) << where;
        auto name = [&](const VALNODE* v) { return v ? sym.names[val_atom(v)] : std::string("nothing"); };
        // From the place's first version and from its newest: both are the place.
        for (UPDNODE* from : {anchor[0], anchor[0]->updlink}) {
            const VALNODE* seen = dag_seen_value(ds, head, from);
            EXPECT_EQ(seen, expected) << where << ": sees " << name(seen) << ", expected " << name(expected);
            // A read of the version takes its own road out of the search: it ends at the same value.
            int found = 0;
            UPDNODE* version = dag_get_value(ds, head, from, found);
            EXPECT_EQ(found ? upd_value(version) : nullptr, expected) << where << ": the version read";
        }
        ds.dag_trial = false;
    }
}

// A list's storage serves again in the next sentence: the lists handed out there, new or grown
// within what their slot holds or past it, show the numbers they were given and zeros after,
// never what the earlier sentence wrote.
TEST_F(DagStore, ListsOfTheNextSentenceShowNothingOfTheLast)
{
    constexpr uint16_t kOld = 0xBEEF;
    for (int k = 0; k < 8; ++k) {
        uint16_t id = goodulst_set(ds, 0, 1, 0, 1);
        id = goodulst_set(ds, id, 60, 1, 0);
        std::fill_n(goodulst_get(ds, id), 60, kOld);
    }
    goodulst_sentence_release(ds);
    update_bump(ds, 1);
    const uint16_t now = ds.update_number;
    struct Row {
        const char* what;
        uint16_t (*make)(DagStoreState&);
        int n;
        std::vector<std::pair<int, uint16_t>> set; // the entries not zero
    } rows[] = {
        {"a new list of one", [](DagStoreState& s) { return goodulst_set(s, 0, 1, 0, 1); }, 1, {{0, now}}},
        {"a new list of a step, unstamped",
         [](DagStoreState& s) { return goodulst_set(s, 65535, 20, 0, 0); },
         20,
         {}},
        {"a new list past a step",
         [](DagStoreState& s) { return goodulst_set(s, 0, 25, 0, 1); },
         25,
         {{24, now}}},
        {"grown within its step",
         [](DagStoreState& s) { return goodulst_set(s, goodulst_set(s, 0, 1, 0, 1), 15, 1, 1); },
         15,
         {{0, now}, {14, now}}},
        {"grown past its step",
         [](DagStoreState& s) { return goodulst_set(s, goodulst_set(s, 0, 15, 0, 1), 30, 15, 1); },
         30,
         {{14, now}, {29, now}}},
        {"an old id stamped again",
         [](DagStoreState& s) {
             uint16_t id = goodulst_set(s, 0, 1, 0, 0);
             return goodulst_set(s, id, 1, 1, 1);
         },
         1,
         {{0, now}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const uint16_t id = r.make(ds);
        const uint16_t* list = goodulst_get(ds, id);
        ASSERT_NE(list, nullptr);
        const int storage = (r.n + 19) / 20 * 20;
        for (int i = 0; i < storage; ++i) {
            uint16_t want = 0;
            for (auto [at, v] : r.set)
                if (at == i)
                    want = v;
            EXPECT_EQ(list[i], want) << "entry " << i;
        }
    }
}

// Two stores in use at once, each passed where it is meant: what is made and written in one stays
// there, in its own arena, lists and numbers, and the other reads on as it was.
TEST_F(DagStore, TwoStoresSideBySideKeepTheirOwnVersionsAndBlocks)
{
    DHNODE* d = build("[X: a, Y: b]");
    write(d, "X", "c");
    const uint16_t number = ds.update_number;
    const uint16_t lists = goodulst_last_id(ds);
    const ArenaStats before = arena_stats(ds.arena);
    {
        DagStoreState other;
        EXPECT_EQ(other.update_number, 1);
        EXPECT_EQ(arena_stats(other.arena).current_heap, -1);
        DHNODE* e = build(other, "[X: a]");
        write(other, e, "X", "d");
        // Interleaved writes: each goes to its own store under that store's numbers.
        write(d, "Y", "c");
        write(other, e, "X", "b");
        EXPECT_EQ(show(other, e), "[X: b]");
        EXPECT_EQ(show(d), "[X: c, Y: c]");
        EXPECT_EQ(arena_stats(other.arena).current_heap, 0);
        EXPECT_GT(other.update_number, 1);
        EXPECT_EQ(ds.update_number, number + 1);
        EXPECT_GT(goodulst_last_id(other), 0);
        EXPECT_EQ(goodulst_last_id(ds), lists);
    }
    EXPECT_EQ(ds.update_number, number + 1);
    EXPECT_EQ(arena_stats(ds.arena).blocks_obtained, before.blocks_obtained);
    EXPECT_EQ(show(d), "[X: c, Y: c]");
    write(d, "Y", "a");
    EXPECT_EQ(show(d), "[X: c, Y: a]");
}

// Releasing one store's arena resets that store alone: the other keeps its numbers, its visible
// lists and what its DAGs show.
TEST_F(DagStore, ReleasingOneStoresArenaLeavesTheOtherAlone)
{
    DHNODE* d = build("[X: a, Y: b]");
    write(d, "X", "c");
    const uint16_t number = ds.update_number;
    const uint16_t lists = goodulst_last_id(ds);
    ASSERT_GT(number, 1);
    {
        DagStoreState other;
        DHNODE* e = build(other, "[X: a]");
        write(other, e, "X", "d");
        ASSERT_GT(other.update_number, 1);
        FREHPS(other.arena, 0, 0); // other's sentence ends
        EXPECT_EQ(other.update_number, 1);
        EXPECT_EQ(goodulst_last_id(other), 1);
        EXPECT_EQ(ds.update_number, number);
        EXPECT_EQ(goodulst_last_id(ds), lists);
        EXPECT_EQ(show(d), "[X: c, Y: b]");
        DHNODE* f = build(other, "[Y: a]");
        write(other, f, "Y", "b");
        FREHPS(other.arena, 0, 1); // and its run
        EXPECT_EQ(arena_stats(other.arena).current_heap, -1);
        EXPECT_EQ(show(d), "[X: c, Y: b]");
    }
    FREHPS(ds.arena, 0, 0);
    EXPECT_EQ(ds.update_number, 1);
}

TEST_F(DagStore, AddLabel)
{
    DHNODE* d = build("[X: a]");
    EXPECT_EQ(dag_add_label(ds, d, sym.id("X"), sym.id("b"), 1), 0);
    EXPECT_EQ(show(d), "[X: a]");
    EXPECT_EQ(dag_add_label(ds, d, sym.id("Y"), sym.id("OPT"), 1), 1);
    EXPECT_EQ(show(d), "[X: a, Y: OPT]");
    EXPECT_EQ(upd_value(label(d, "Y")->updptr), ds.OPT_VALUE);

    DHNODE* empty = dhnode_new(ds, 1);
    EXPECT_EQ(dag_add_label(ds, empty, sym.id("FS"), sym.id("a"), 0), 1);
    EXPECT_EQ(show(empty), "[FS: a]");
    EXPECT_TRUE(empty->headlvn->updptr->flags & UPD_SHARED);
}

TEST_F(DagStore, CollapseFoldsTheTrackedVersionsIntoOneNumber)
{
    DHNODE* d = build("[X: a, Y: b]");
    uint16_t before = ds.update_number;
    update_tracking_start(ds);
    update_collapse(ds);
    EXPECT_EQ(ds.update_number, before);
    EXPECT_FALSE(ds.update_record_versions || ds.update_record_heads);

    update_tracking_start(ds);
    write(d, "X", "c");
    write(d, "Y", "d");
    update_track_head(ds, d); // as the unifier records the heads whose lists it merges
    update_collapse(ds);
    EXPECT_EQ(ds.update_number, before + 3);
    // Every entry from the saved number on became the one new number.
    EXPECT_EQ(d->count, 1);
    EXPECT_EQ(goodulst_get(ds, d->updnos)[0], ds.update_number);
    EXPECT_EQ(show(d), "[X: c, Y: d]");
    EXPECT_FALSE(ds.update_record_versions || ds.update_record_heads);
}

// Heads and versions made while a rule's updates are tracked are folded without being recorded
// by hand: a fresh head's list ends in the one new number, and its version carries it.
TEST_F(DagStore, CollapseFoldsHeadsAndVersionsMadeWhileTracking)
{
    build("[X: a]");
    update_tracking_start(ds);
    DHNODE* fresh = dag_new_with_label(ds, sym.id("Y"), sym.id("b"));
    write(fresh, "Y", "c");
    update_collapse(ds);
    ASSERT_GT(fresh->count, 0);
    EXPECT_EQ(goodulst_get(ds, fresh->updnos)[fresh->count - 1], ds.update_number);
    EXPECT_EQ(ring_anchor(label(fresh, "Y")->updptr)->updlink->updnum, ds.update_number);
    EXPECT_EQ(show(fresh), "[Y: c]");
    EXPECT_FALSE(ds.update_record_versions || ds.update_record_heads);
}

TEST_F(DagStore, UpdateNumberNeverWrapsTheSentenceIsAbandoned)
{
    build("[X: a]");
    ds.update_number = 65534;
    update_bump(ds, 1);
    EXPECT_EQ(ds.update_number, 65535);
    EXPECT_THROW(update_bump(ds, 1), SentenceAborted);
    EXPECT_EQ(ds.update_number, 1); // the arena release started the next sentence afresh
}

TEST_F(DagStore, ValueEquality)
{
    struct Row {
        const char* a;
        const char* b;
        bool equal;
    } rows[] = {
        {"[X: a]", "[X: a]", true},
        {"[X: a]", "[X: b]", false},
        {"[X: \"abcdef\"]", "[X: \"abcdef\"]", true},
        {"[X: \"abcd\"]", "[X: \"abce\"]", false},
        {"[X: {a b}]", "[X: {a b}]", true},
        {"[X: {a b}]", "[X: {b a}]", false},
        {"[X: {a b}]", "[X: {+ a b}]", false},
        {"[X: [Y: a]]", "[X: [Y: a]]", false},
        // One atom and a set of that one atom hold the same word: only the atom equals the atom.
        {"[X: a]", "[X: {a}]", false},
        {"[X: {a}]", "[X: a]", false},
        {"[X: {a}]", "[X: {a}]", true},
        {"[X: a]", "[X: \"a\"]", false},
    };
    for (const Row& r : rows) {
        DHNODE* a = build(r.a);
        DHNODE* b = build(r.b);
        const VALNODE* x = dag_seen_value(ds, a, a->headlvn->updptr);
        const VALNODE* y = dag_seen_value(ds, b, b->headlvn->updptr);
        EXPECT_EQ(value_equal(x, y), r.equal) << r.a << " vs " << r.b;
        EXPECT_EQ(value_equal_quick(x, y), r.equal) << r.a << " vs " << r.b;
    }
    // An atom whose length is not one (as no decoder makes) is not the atom of that word.
    VALNODE* one = valnode_make(ds, VT_ATOM, 1, 7);
    VALNODE* odd = valnode_make(ds, VT_ATOM, 2, 7);
    EXPECT_TRUE(value_equal_quick(one, valnode_make(ds, VT_ATOM, 1, 7)));
    EXPECT_FALSE(value_equal_quick(one, odd));
    EXPECT_FALSE(value_equal_quick(one, nullptr));
    EXPECT_FALSE(value_equal_quick(nullptr, one));
}

TEST(GoodUList, ListIdsSizesAndTheLimit)
{
    DagStoreState& ds = test_dag_store();
    FREHPS(ds.arena, 0, 1);
    goodulst_init(ds);
    uint16_t id = goodulst_set(ds, 0, 1, 0, 1);
    EXPECT_EQ(id, 2); // list 1 belongs to the compact copy
    EXPECT_EQ(goodulst_set(ds, id, 21, 20, 1), id);
    EXPECT_EQ(goodulst_get(ds, id)[20], ds.update_number);
    goodulst_get(ds, id)[39] = 7; // the list now has room for 40 entries
    goodulst_sentence_release(ds);
    EXPECT_EQ(goodulst_set(ds, 0, 1, 0, 0), 2);
    // The engine's messages go to standard output; the child sends them to the error stream that
    // the death test reads.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            goodulst_grow(ds, 65534);
        },
        ::testing::ExitedWithCode(1),
        "\nEXITING: GOODULST: Trying to allocate too many SHORT \\* elements -- 65534");
    FREHPS(ds.arena, 0, 1);
}

// Storage released with a sentence serves the next sentence's lists: it must come back cleared,
// and a list that outgrows it must keep its numbers.
TEST(GoodUList, ReusedStorageIsClearedAndGrowthKeepsTheNumbers)
{
    DagStoreState& ds = test_dag_store();
    FREHPS(ds.arena, 0, 1);
    goodulst_init(ds);
    for (int n : {1, 20, 21, 60, 1300}) { // one step, a full step, two steps, three, past the pooled sizes
        uint16_t id = goodulst_set(ds, 0, n, 0, 0);
        for (int k = 0; k < (n + 19) / 20 * 20; ++k)
            goodulst_get(ds, id)[k] = 0xBEEF;
    }
    goodulst_sentence_release(ds);
    for (int n : {1, 20, 21, 60, 1300}) {
        uint16_t id = goodulst_set(ds, 0, n, 0, 0);
        for (int k = 0; k < (n + 19) / 20 * 20; ++k)
            ASSERT_EQ(goodulst_get(ds, id)[k], 0) << "list of " << n << ", entry " << k;
    }
    // Growth past the list's storage, and back within it after the count fell (as folding a rule's
    // updates leaves it): the numbers below the old count stay, the new entries are cleared.
    uint16_t id = goodulst_set(ds, 0, 20, 0, 0);
    for (int k = 0; k < 20; ++k)
        goodulst_get(ds, id)[k] = uint16_t(k + 1);
    goodulst_set(ds, id, 45, 20, 0);
    for (int k = 0; k < 45; ++k)
        EXPECT_EQ(goodulst_get(ds, id)[k], k < 20 ? k + 1 : 0) << k;
    for (int k = 20; k < 60; ++k)
        goodulst_get(ds, id)[k] = 9;
    goodulst_set(ds, id, 50, 5, 0); // the count fell to 5 and grows again
    for (int k = 0; k < 50; ++k)
        EXPECT_EQ(goodulst_get(ds, id)[k], k < 20 ? k + 1 : 0) << k;
    goodulst_free_all(ds);
}

// An id handed out again after a sentence brings the storage of whatever list held it before,
// larger or smaller than the new list needs; what the new list reads, now and as it grows into
// that storage, is what it wrote or zero.
TEST(GoodUList, AnIdHandedOutAgainReadsAsANewList)
{
    DagStoreState& ds = test_dag_store();
    struct Case {
        int before; // entries the id's list grew to in the first sentence
        int now;    // entries the next list given the id starts with
        int grown;  // and grows to
    };
    const Case cases[] = {{1300, 1, 45}, {1300, 30, 1300}, {60, 60, 61}, {20, 41, 100}, {45, 1, 20}};
    for (const Case& c : cases) {
        FREHPS(ds.arena, 0, 1);
        goodulst_init(ds);
        uint16_t id = goodulst_set(ds, 0, 1, 0, 0);
        goodulst_set(ds, id, c.before, 1, 0);
        for (int k = 0; k < (c.before + 19) / 20 * 20; ++k)
            goodulst_get(ds, id)[k] = 0xBEEF;
        goodulst_sentence_release(ds);
        EXPECT_EQ(goodulst_get(ds, id), nullptr);

        ASSERT_EQ(goodulst_set(ds, 0, c.now, 0, 1), id);
        uint16_t* list = goodulst_get(ds, id);
        for (int k = 0; k < c.now - 1; ++k)
            list[k] = uint16_t(k + 1);
        goodulst_set(ds, id, c.grown, c.now, 0);
        list = goodulst_get(ds, id);
        std::string where =
            std::to_string(c.before) + " -> " + std::to_string(c.now) + " -> " + std::to_string(c.grown);
        for (int k = 0; k < (c.grown + 19) / 20 * 20; ++k) {
            uint16_t want = k < c.now - 1 ? uint16_t(k + 1) : k == c.now - 1 ? ds.update_number : 0;
            ASSERT_EQ(list[k], want) << where << ", entry " << k;
        }
    }
    goodulst_free_all(ds);
}

// Every feature read asks for its head's list by id: an id not handed out in this sentence, 0, or
// any id of a store without a table, reads as no list at all.
TEST(GoodUList, OnlyIdsHandedOutInTheSentenceReadAsLists)
{
    DagStoreState ds;
    struct Probe {
        uint16_t id;
        bool listed;
    };
    auto check = [&ds](const char* when, std::initializer_list<Probe> probes) {
        for (const Probe& p : probes)
            EXPECT_EQ(goodulst_get(ds, p.id) != nullptr, p.listed) << when << ", id " << p.id;
    };
    check("no table", {{0, false}, {1, false}, {2, false}, {65535, false}});
    goodulst_init(ds);
    check("empty table", {{0, false}, {1, false}, {2, false}, {65535, false}});
    uint16_t a = goodulst_set(ds, 0, 1, 0, 1);
    uint16_t b = goodulst_set(ds, 0, 30, 0, 1);
    check("two lists",
          {{0, false}, {1, false}, {a, true}, {b, true}, {uint16_t(b + 1), false}, {65535, false}});
    goodulst_set_list1(ds, static_cast<uint16_t*>(std::calloc(GOODULST_LIST_STEP, sizeof(uint16_t))));
    check("list 1 set", {{1, true}, {a, true}});
    goodulst_sentence_release(ds);
    check("next sentence", {{0, false}, {1, true}, {a, false}, {b, false}});
    EXPECT_EQ(goodulst_set(ds, 0, 1, 0, 1), a);
    check("id handed out again", {{a, true}, {b, false}});
    goodulst_free_all(ds);
    check("freed", {{0, false}, {1, false}, {a, false}});
}

TEST(GoodUList, TooManyListsEndTheProcessWithItsMessage)
{
    DagStoreState& ds = test_dag_store();
    EXPECT_EXIT(
        {
            dup2(2, 1);
            goodulst_init(ds);
            for (;;)
                goodulst_set(ds, 0, 1, 0, 0);
        },
        ::testing::ExitedWithCode(1), "GOODULST: Trying to allocate too many SHORT \\* elements -- 65534");
}

TEST(GoodUList, PoolsAreOneBased)
{
    path_stack_reset();
    int x = 0;
    EXPECT_EQ(path_stack_pop(), nullptr);
    EXPECT_EQ(path_stack_push(&x), 1);
    EXPECT_EQ(path_stack_pop(), &x);
    EXPECT_EQ(path_stack_pop(), nullptr);
    result_list_reset();
    for (int i = 1; i <= 45; ++i)
        EXPECT_EQ(result_list_append(&x), i);
    EXPECT_EQ(result_list_get(0), nullptr);
    EXPECT_EQ(result_list_get(45), &x);
    EXPECT_EQ(result_list_get(46), nullptr);
}

// A head kept past the end of its sentence (its list was released with the sentence) must get a
// list of its own again when it is next written, not one that a new head is later handed.
TEST_F(DagStore, AHeadKeptPastItsSentenceGetsAListOfItsOwn)
{
    for (int i = 0; i < 5; ++i)
        dhnode_new(ds, 1);            // list ids the kept head's id lies beyond
    DHNODE held = *dhnode_new(ds, 1); // the head itself lives outside the arena
    DHNODE* kept = &held;
    uint16_t old_id = kept->updnos;
    FREHPS(ds.arena, 0, 0);
    LVNODE* x = lvnode_new(ds, sym.id("X"), sym.id("a"));
    kept->headlvn = x;
    update_bump(ds, 1);
    dag_touch(ds, kept);
    dag_add_value(ds, kept, x->updptr, atom("b"), true);
    EXPECT_EQ(show(kept), "[X: b]");
    EXPECT_NE(goodulst_get(ds, kept->updnos), nullptr);
    // New heads up to and past the old id leave the kept head's view alone.
    std::vector<DHNODE*> fresh;
    for (int i = 0; i <= old_id; ++i)
        fresh.push_back(dhnode_new(ds, 1));
    for (DHNODE* f : fresh) {
        EXPECT_NE(f->updnos, kept->updnos);
        dag_touch(ds, f);
    }
    update_bump(ds, 1);
    dag_add_value(ds, fresh.back(), x->updptr, atom("c"), true);
    EXPECT_EQ(show(kept), "[X: b]");
}

TEST_F(DagStore, HeadCopySeesWhatTheSourceSawThen)
{
    DHNODE* d = build("[X: a]");
    int slot = head_copy(ds, d);
    DHNODE* copy = head_copies_get(slot);
    write(d, "X", "b");
    EXPECT_EQ(show(d), "[X: b]");
    EXPECT_EQ(show(copy), "[X: a]");
}

// Every link of an ordering names, by position, the element whose chain it holds, and each child
// link has its parent link back; structures met more than once and at several depths are where
// positions and links drift apart.
TEST_F(DagStore, OrderingLinksNameTheElementsTheyHold)
{
    struct Row {
        std::string text;
        int elements;
        std::string order;
    };
    // More structures than an ordering's table first has room for.
    std::string many = "[L: <";
    for (int i = 0; i < 300; ++i)
        many += "[P: a] ";
    many += ">, M: [Q: b]]";
    // order: each element's first label, in the order given (by depth, then as met); a
    // structure met shallow first and deeper later goes by its deepest place.
    const Row rows[] = {
        {many, 302, ""},
        {"[A: [B: [C: x]], D: [E: y], L: <[P: a] b [Q: c]>]", 6, "A B E P Q C"},
        {"[A: #1=[X: a], B: #1]", 2, "A X"},
        {"[A: [B: #1=[X: a]], C: #1]", 3, "A B X"},
        {"[A: [B: [C: #1=[X: a]]], D: #1, E: [F: #1]]", 5, "A B F C X"},
        {"[L: <#1=[P: a] [Q: b]>, M: #1, N: [O: #1]]", 4, "L Q O P"},
        {"[A: [B: #1=[X: [Y: a]]], C: [D: [E: #1]], F: #1]", 6, "A B D E X Y"},
        {"[A: #1=[X: [Y: a]], B: [C: [D: #1]]]", 5, "A C D X Y"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        DHNODE* d = build(r.text);
        DagElement** el = nullptr;
        uint16_t n = 0;
        ASSERT_EQ(order_dag_elements(ds, d, el, n), 1);
        ASSERT_EQ(n, r.elements);
        EXPECT_EQ(el[1]->key, d->headlvn);
        for (int i = 1; i <= n; ++i) {
            int children = 0;
            for (DagLink* l = el[i]->children; l; l = l->next) {
                ++children;
                ASSERT_GE(l->index, 1);
                ASSERT_LE(l->index, n);
                EXPECT_EQ(l->index, dag_element_find(el, n, l->key));
                EXPECT_GT(l->index, i) << "a child is ordered after its parent";
                bool back = false;
                for (DagLink* p = el[l->index]->parents; p; p = p->next)
                    back |= p->index == i && p->key == el[i]->key && p->label == l->label;
                EXPECT_TRUE(back) << "element " << i << " child " << l->index;
            }
            EXPECT_EQ(el[i]->level, children);
            for (DagLink* l = el[i]->parents; l; l = l->next) {
                ASSERT_GE(l->index, 1);
                ASSERT_LE(l->index, n);
                EXPECT_EQ(l->index, dag_element_find(el, n, l->key));
            }
        }
        if (!r.order.empty()) {
            std::string order;
            for (int i = 1; i <= n; ++i)
                order += (i > 1 ? " " : "") + sym.names[el[i]->key->label];
            EXPECT_EQ(order, r.order);
        }
        dag_elements_free(el, n);
    }
}

} // namespace
