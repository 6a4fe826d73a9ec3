/*
 * Tests CTList<T>, a doubly linked list addressed through node pointers. Items are inserted by a
 * position code and an optional anchor node, found with FindWith, read with GetItem and removed
 * with RemoveNode. Each of these answers a null or foreign node with its own return code. A list
 * given a delegate forwards reads to that list and throws on changes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/util/list.h"

namespace
{

using IntList = CTList<int>;

// Walks from head to tail and reads each item through GetItem, which returns 0 for a node of this
// list.
std::vector<int> Items(const IntList& l)
{
    std::vector<int> out;
    for (auto* n = l.GetHead(); n; n = l.GetNext(n)) {
        int* item = nullptr;
        EXPECT_EQ(l.GetItem(n, item), 0);
        out.push_back(*item);
    }
    return out;
}

// Return codes: 0 on success, -4 for a null anchor or a node from another list, and -2 for an
// unknown type. Failed calls add nothing. Trace: [1,2], then 4 after 2 gives [1,2,4], 3 after 2
// gives [1,2,3,4], and 0 before the head gives [0,1,2,3,4].
TEST(CTList, InsertPositionsAndCodes)
{
    IntList l, other;
    other.InsertItem(KV_INSERT_TAIL, 99);
    ASSERT_EQ(l.InsertItem(KV_INSERT_TAIL, 2), 0);
    ASSERT_EQ(l.InsertItem(KV_INSERT_HEAD, 1), 0);
    auto* two = l.GetTail();
    struct Case {
        int type;
        IntList::Node* anchor;
        int value;
        int rc;
    } cases[] = {
        {KV_INSERT_AFTER, two, 4, 0},              // after the tail becomes the tail
        {KV_INSERT_BEFORE, nullptr, 0, -4},        // missing anchor
        {KV_INSERT_AFTER, other.GetHead(), 0, -4}, // anchor of another list
        {4, two, 0, -2},                           // unknown type
        {-1, two, 0, -2},
        {KV_INSERT_AFTER, two, 3, 0},          // in the middle
        {KV_INSERT_BEFORE, l.GetHead(), 0, 0}, // before the head becomes the head
    };
    for (const Case& c : cases)
        EXPECT_EQ(l.InsertItem(c.type, c.value, c.anchor), c.rc) << c.type;
    EXPECT_EQ(Items(l), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(l.GetCount(), 5);
    // Walking back gives the reverse order.
    std::vector<int> back;
    for (auto* n = l.GetTail(); n; n = l.GetPrev(n))
        back.push_back(*n->item);
    EXPECT_EQ(back, (std::vector<int>{4, 3, 2, 1, 0}));
}

// The third argument of FindWith is the node to start from. RemoveNode returns 1 after removing a
// node, and 0 for null or a node of another list.
TEST(CTList, RemoveAndFind)
{
    IntList l, other;
    for (int v : {5, 6, 5})
        l.InsertItem(KV_INSERT_TAIL, v);
    other.InsertItem(KV_INSERT_TAIL, 5);
    auto* first5 = l.FindWith(5);
    ASSERT_NE(first5, nullptr);
    EXPECT_EQ(first5, l.GetHead());
    auto* second5 = l.FindWith(5, nullptr, l.GetNext(first5));
    EXPECT_EQ(second5, l.GetTail());
    EXPECT_EQ(l.FindWith(7), nullptr);
    EXPECT_EQ(l.RemoveNode(other.GetHead()), 0);
    EXPECT_EQ(l.RemoveNode(nullptr), 0);
    EXPECT_EQ(l.RemoveNode(first5), 1);
    EXPECT_EQ(Items(l), (std::vector<int>{6, 5}));
    int* item = nullptr;
    EXPECT_EQ(l.GetItem(nullptr, item), -1);
    EXPECT_EQ(l.GetItem(other.GetHead(), item), -1);
    l.RemoveNode(l.GetHead());
    l.RemoveNode(l.GetHead());
    EXPECT_EQ(l.IsEmpty(), 1);
    EXPECT_EQ(l.GetHead(), nullptr);
    EXPECT_EQ(l.GetTail(), nullptr);
}

// a and b hold equal values, but FindWith(&b) finds b's node, so pointer items are matched by
// address.
TEST(CTList, PointerItemsCompareByPointer)
{
    int a = 1, b = 1;
    CTList<int*> l;
    l.InsertItem(KV_INSERT_TAIL, &a);
    l.InsertItem(KV_INSERT_TAIL, &b);
    auto* n = l.FindWith(&b);
    ASSERT_NE(n, nullptr);
    int** held = nullptr;
    ASSERT_EQ(l.GetItem(n, held), 0);
    EXPECT_EQ(*held, &b);
    EXPECT_EQ(l.RemoveNode(n), 1); // frees the cell, not the pointee
    EXPECT_EQ(b, 1);
}

// The front list has no items of its own; counts, walks and finds all come from real. Insert and
// remove throw CKerrovaException with code 8, and real keeps its two items.
TEST(CTList, DelegateForwardsReadsAndRefusesChanges)
{
    IntList real, front;
    real.InsertItem(KV_INSERT_TAIL, 1);
    real.InsertItem(KV_INSERT_TAIL, 2);
    front.SetDelegate(&real);
    EXPECT_EQ(front.GetCount(), 2);
    EXPECT_EQ(front.IsEmpty(), 0);
    EXPECT_EQ(Items(front), (std::vector<int>{1, 2}));
    EXPECT_EQ(front.FindWith(2), real.GetTail());
    auto expectRefused = [](auto&& f) {
        try {
            f();
            ADD_FAILURE() << "change accepted";
        } catch (const CKerrovaException& e) {
            EXPECT_EQ(e.code, 8);
        }
    };
    expectRefused([&] { front.InsertItem(KV_INSERT_TAIL, 3); });
    expectRefused([&] { front.RemoveNode(real.GetHead()); });
    EXPECT_EQ(real.GetCount(), 2);
}

} // namespace
