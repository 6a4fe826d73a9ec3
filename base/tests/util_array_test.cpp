/*
 * Tests CTArray's growth, callbacks, sorted inserts, failure handling and locking, and the message
 * texts of CKerrovaException and CKerrovaLexException. Capacities records each new capacity while
 * elements are added, so the growth rule can be compared as a whole sequence. Helper callbacks
 * count constructions and destructions or make reallocation fail. CountingArray overrides Lock and
 * Unlock to show that modifiers pair them even when they throw.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/util/array.h"

namespace
{

std::vector<unsigned> Capacities(unsigned step, int adds)
{
    // The arguments are construct and destroy callbacks, a template pointer, an initial capacity
    // of 0 and the grow step under test.
    CTArray<int> a(nullptr, nullptr, nullptr, 0, step);
    std::vector<unsigned> seen{a.GetCapacity()};
    for (int i = 0; i < adds; ++i) {
        a.Add(i);
        if (a.GetCapacity() != seen.back())
            seen.push_back(a.GetCapacity());
    }
    return seen;
}

TEST(CTArray, GrowthSequence)
{
    // A step of 0 uses the array's own growth rule, whose capacities these numbers pin down. A
    // step of 5 adds exactly 5 slots each time.
    EXPECT_EQ(Capacities(0, 20), (std::vector<unsigned>{0, 2, 4, 5, 6, 7, 8, 10, 12, 15, 18, 22}));
    EXPECT_EQ(Capacities(5, 15), (std::vector<unsigned>{0, 5, 10, 15}));
}

TEST(CTArray, ExtendGrowsExactly)
{
    CTArray<int> a;
    a.Add(1);
    a.Add(2);
    ASSERT_EQ(a.GetCapacity(), 2u);
    // With 2 elements, Extend(3) returns 4, the index of the last of the new elements 2, 3 and 4.
    // It grows the capacity to exactly 5, not by a growth step.
    EXPECT_EQ(a.Extend(3), 4u);
    EXPECT_EQ(a.GetCapacity(), 5u);
    EXPECT_EQ(a.GetCount(), 5u);
}

int g_constructed = 0, g_destroyed = 0;
void CountConstruct(int* p)
{
    *p = 7, ++g_constructed;
}
void CountDestroy(int*)
{
    ++g_destroyed;
}

TEST(CTArray, CallbacksRunOverEveryCapacitySlot)
{
    g_constructed = g_destroyed = 0;
    {
        // An initial capacity of 4 runs the construct callback on all four slots at once, not only
        // on slots in use.
        CTArray<int> a(CountConstruct, CountDestroy, nullptr, 4, 0);
        EXPECT_EQ(g_constructed, 4);
        // A vacated slot is initialised again.
        a.Add(1);
        a.Add(2);
        // Pop(true) takes the first element, 1, and moves 2 down. The vacated slot 1 is destroyed
        // and constructed again, so it reads 7.
        EXPECT_EQ(a.Pop(true), 1);
        EXPECT_EQ(a.GetData()[1], 7);
    }
    EXPECT_EQ(g_destroyed, 4 + 1); // 4 at destruction, 1 by Pop
}

TEST(CTArray, TemplateInitialisesSlots)
{
    int tmpl = 42;
    // Slots made by the later Extend get the template's value, 42, since no construct callback is
    // given.
    CTArray<int> a(nullptr, nullptr, &tmpl, 3, 0);
    a.Extend(3);
    EXPECT_EQ(*a.GetAt(2), 42);
}

TEST(CTArray, PopAndGetAt)
{
    CTArray<char> a;
    for (char c : {'a', 'b', 'c'})
        a.Add(c);
    // Pop(true) takes from the front and Pop(false) from the back, so 'b' is left alone at index
    // 0.
    EXPECT_EQ(a.Pop(true), 'a');
    EXPECT_EQ(a.Pop(false), 'c');
    EXPECT_EQ(a.GetCount(), 1u);
    EXPECT_EQ(*a.GetAt(0), 'b');
    // GetAt out of range throws CTArrayException by value with code 2. Pop on an empty array
    // throws a heap-allocated CKerrovaException pointer that the catcher deletes.
    try {
        a.GetAt(1);
        FAIL();
    } catch (const CTArrayException& e) {
        EXPECT_EQ(e.code, 2);
    }
    a.Pop(true);
    try {
        a.Pop(true);
        FAIL();
    } catch (CKerrovaException* e) {
        EXPECT_EQ(e->code, 2);
        EXPECT_STREQ(e->message, "Subscript out of range");
        delete e;
    }
}

int CompareInts(const int* a, const int* b)
{
    return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

TEST(CTArray, SortedInsertPositions)
{
    // Each case gives the index Add must return. An equal value lands before its equals in
    // ascending order, so 3 goes into 1,3,3,5 at index 1. In descending order it lands after them,
    // so 5 goes into 9,5,5,1 at index 3.
    struct Case {
        unsigned char order;
        std::vector<int> start;
        int add;
        unsigned pos;
    } cases[] = {
        {CTArray<int>::kAscending, {1, 3, 3, 5}, 3, 1},  {CTArray<int>::kAscending, {1, 3, 3, 5}, 4, 3},
        {CTArray<int>::kAscending, {1, 3, 3, 5}, 0, 0},  {CTArray<int>::kAscending, {1, 3, 3, 5}, 9, 4},
        {CTArray<int>::kAscending, {2}, 1, 0},           {CTArray<int>::kDescending, {9, 5, 5, 1}, 7, 1},
        {CTArray<int>::kDescending, {9, 5, 5, 1}, 0, 4}, {CTArray<int>::kDescending, {9, 5, 5, 1}, 5, 3},
    };
    for (const Case& c : cases) {
        CTArray<int> a;
        for (int v : c.start)
            a.Add(v);
        // The earlier Adds were unsorted but already in order; from here on Add puts each value at
        // its sorted position and returns that position.
        a.SetSortOrder(c.order, CompareInts);
        EXPECT_EQ(a.Add(c.add), c.pos) << "add " << c.add;
        EXPECT_EQ(*a.GetAt(c.pos), c.add);
        for (unsigned i = 1; i < a.GetCount(); ++i) {
            int prev = *a.GetAt(i - 1), cur = *a.GetAt(i);
            EXPECT_TRUE(c.order == CTArray<int>::kAscending ? prev <= cur : prev >= cur);
        }
    }
}

TEST(CTArray, AttachedArrayRefusesGrowthAsPlainException)
{
    int block[2] = {5, 6};
    CTArray<int> a;
    // The array borrows the caller's two-int block with both slots in use, so any growth is
    // refused.
    a.Attach(block, 2, 2);
    EXPECT_EQ(*a.GetAt(1), 6);
    try {
        a.Add(1);
        FAIL();
    } catch (const CTArrayException&) {
        FAIL() << "Add passes its failures on as the base class";
    } catch (const CKerrovaException& e) {
        EXPECT_EQ(e.code, 8);
        EXPECT_STREQ(e.message, "Not Allowed");
    }
    a.RemoveAll(true); // only forgets the caller's block
    EXPECT_EQ(block[0], 5);
}

// This realloc callback always fails, so the next growth in Add fails.
void* FailingRealloc(void*, void*, size_t)
{
    return nullptr;
}

TEST(CTArray, FailedGrowthKeepsTheArray)
{
    CTArray<int> a;
    a.Add(1);
    a.Add(2);
    void* block = a.GetData();
    a.SetMemoryCallbacks(FailingRealloc, nullptr, nullptr);
    try {
        a.Add(3);
        FAIL();
    } catch (const CKerrovaException& e) {
        EXPECT_EQ(e.code, 1);
    }
    // The failed growth throws code 1 and leaves the same block, count and capacity, so the array
    // stays usable.
    EXPECT_EQ(a.GetData(), block);
    EXPECT_EQ(a.GetCount(), 2u);
    EXPECT_EQ(a.GetCapacity(), 2u);
    // The default memory callbacks are set back before the array is freed at scope end.
    a.SetMemoryCallbacks(nullptr, nullptr, nullptr);
}

class CountingArray : public CTArray<int>
{
  public:
    // depth goes up on each Lock and down on each Unlock, so a depth of 0 after a call shows the
    // two were paired; locks counts every Lock.
    bool Lock() override
    {
        ++depth;
        ++locks;
        return true;
    }
    void Unlock() override { --depth; }
    int depth = 0, locks = 0;
};

TEST(CTArray, ModifiersPairLockAndUnlockAlsoOnFailure)
{
    CountingArray a;
    a.Add(1);
    a.Extend(2);
    a.Pop(false);
    a.Clear();
    EXPECT_EQ(a.depth, 0);
    int block[1] = {0};
    a.Attach(block, 1, 1);
    int before = a.locks;
    EXPECT_THROW(a.Add(2), CKerrovaException);
    EXPECT_THROW(a.Extend(4), CKerrovaException);
    // Add and Extend threw on the one-slot borrowed block, yet depth is back at 0, so the lock was
    // released on the failure path too.
    EXPECT_EQ(a.depth, 0);
    EXPECT_GT(a.locks, before);
    a.GetAt(0); // reads take no lock
    a.RemoveAll(false);
    EXPECT_EQ(a.depth, 0);
}

TEST(CTArray, AppendMovesAndEmptiesTheOther)
{
    CTArray<int> a, b;
    a.Add(1);
    for (int v : {2, 3, 4})
        b.Add(v);
    // Append moves b's three elements after a's one, ending at a capacity of exactly 4, and leaves
    // b empty.
    a.Append(b);
    EXPECT_EQ(a.GetCount(), 4u);
    EXPECT_EQ(a.GetCapacity(), 4u);
    EXPECT_EQ(*a.GetAt(3), 4);
    EXPECT_EQ(b.GetCount(), 0u);
}

// Adding one of the array's own elements when the block must grow: the element is read before
// the old block goes.
TEST(CTArray, AddingAnOwnElementSurvivesGrowth)
{
    CTArray<int> a;
    for (int v : {7, 8})
        a.Add(v);
    ASSERT_EQ(a.GetCount(), a.GetCapacity());
    a.Add(*a.GetAt(0));
    a.Add(*a.GetAt(1));
    EXPECT_EQ(*a.GetAt(2), 7);
    EXPECT_EQ(*a.GetAt(3), 8);
}

TEST(CTArray, SetCapacityShrinksAndClearKeepsCapacity)
{
    CTArray<int> a;
    for (int v = 0; v < 6; ++v)
        a.Add(v);
    // Shrinking the capacity below the count of 6 also cuts the count to 3. Clear then empties the
    // array but keeps the block, and RemoveAll(true) frees it.
    a.SetCapacity(3);
    EXPECT_EQ(a.GetCount(), 3u);
    EXPECT_EQ(a.GetCapacity(), 3u);
    a.Clear();
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_EQ(a.GetCapacity(), 3u);
    a.RemoveAll(true);
    EXPECT_EQ(a.GetCapacity(), 0u);
    a.Add(9); // usable again
    EXPECT_EQ(*a.GetAt(0), 9);
}

TEST(CKerrovaException, Texts)
{
    struct Case {
        int code;
        const char* text;
    } cases[] = {{0, "Unknown error"},
                 {2, "Subscript out of range"},
                 {8, "Not Allowed"},
                 {10, "I/O Error"},
                 {11, ""},
                 {-1, ""}};
    // Codes without a text, such as 11 and -1, give an empty message instead of failing, and both
    // exception classes share the same texts.
    for (const Case& c : cases) {
        CKerrovaException e(c.code);
        EXPECT_STREQ(e.message, c.text) << c.code;
        CTArrayException ae(c.code);
        EXPECT_STREQ(ae.message, c.text);
    }
    std::string longText(300, 'x');
    CKerrovaException cut(3, longText.c_str());
    // A longer message is kept to at most 127 characters.
    EXPECT_EQ(std::strlen(cut.message), 127u);
}

TEST(CKerrovaLexException, TextSetsCodeZeroAndCopies)
{
    // SetText also sets the code to 0. The copy holds its own text, so a later SetText on the
    // original leaves "bad" in the copy.
    CKerrovaLexException e(3);
    EXPECT_EQ(e.GetCode(), 3);
    EXPECT_EQ(e.GetText(), nullptr);
    e.SetText("bad");
    EXPECT_EQ(e.GetCode(), 0);
    CKerrovaLexException copy(e);
    e.SetText("other");
    EXPECT_STREQ(copy.GetText(), "bad");
}

} // namespace
