// CTList: a doubly linked list whose items live in cells of their own (one heap T per node).
//
// Result codes (shared with the hash table):
//    0 done                         1 key already present, not added
//    2 not found / end of iteration -2 unknown insert position type
//   -3 no memory for a node         -4 bad anchor node, bad iterator or bad rehash arguments
//   -6 table has no bucket array    -8 an item could not be created, inserted or read
//  -10 table already at its maximum size
//
// A list with a delegate stands for that other list: reads go through it (and accept its nodes),
// every change throws CKerrovaException code 8, and the delegate's nodes are never freed here.
#pragma once
#include <new>

#include "base/util/exception.h"

class CTHashTable;

enum : int {
    KV_LIST_OK = 0,
    KV_LIST_PRESENT = 1,
    KV_LIST_NOT_FOUND = 2,
    KV_LIST_BAD_TYPE = -2,
    KV_LIST_NO_MEMORY = -3,
    KV_LIST_BAD_ANCHOR = -4,
    KV_LIST_NO_BUCKETS = -6,
    KV_LIST_ITEM_FAILED = -8,
    KV_LIST_AT_MAXIMUM = -10,
};

// Insert position types.
enum : int { KV_INSERT_TAIL = 0, KV_INSERT_HEAD = 1, KV_INSERT_BEFORE = 2, KV_INSERT_AFTER = 3 };

template <class T> class CTList;

template <class T> struct CTListNode {
    CTList<T>* list = nullptr;
    CTListNode* prev = nullptr;
    CTListNode* next = nullptr;
    T* item = nullptr;
};

template <class T> class CTList
{
  public:
    using Node = CTListNode<T>;
    // True when `candidate` (an item of the list) matches `given`.
    using Predicate = bool (*)(const T& candidate, const T& given);

    explicit CTList(CTHashTable* table = nullptr) : table_(table) {}
    CTList(const CTList&) = delete;
    CTList& operator=(const CTList&) = delete;
    virtual ~CTList()
    {
        if (delegate_) {
            delegate_ = nullptr;
            return;
        }
        Node* n = head_;
        while (n) {
            Node* next = n->next;
            delete n->item;
            delete n;
            n = next;
        }
        head_ = tail_ = nullptr;
        count_ = 0;
    }

    // Makes this list stand for `other` (nullptr ends it). Only an empty list can take a delegate.
    void SetDelegate(CTList* other)
    {
        if (other != this && count_ == 0)
            delegate_ = other;
    }
    CTList* GetDelegate() const { return delegate_; }
    CTHashTable* GetTable() const { return table_; }
    void SetTable(CTHashTable* table) { table_ = table; }

    // Links a node the caller allocated (with new). Anchors of types 2 and 3 must be nodes of this
    // list or of its delegate.
    int InsertNode(Node* node, int type, Node* anchor)
    {
        RefuseIfDelegated();
        if (!node)
            return KV_LIST_ITEM_FAILED;
        if (type < KV_INSERT_TAIL || type > KV_INSERT_AFTER)
            return KV_LIST_BAD_TYPE;
        if (type == KV_INSERT_BEFORE || type == KV_INSERT_AFTER) {
            if (!anchor || anchor->list != this)
                return KV_LIST_BAD_ANCHOR;
        }
        node->list = this;
        if (type == KV_INSERT_TAIL || (type == KV_INSERT_AFTER && anchor == tail_)) {
            node->prev = tail_;
            node->next = nullptr;
            if (tail_)
                tail_->next = node;
            else
                head_ = node;
            tail_ = node;
        } else if (type == KV_INSERT_HEAD || (type == KV_INSERT_BEFORE && anchor == head_)) {
            node->next = head_;
            node->prev = nullptr;
            if (head_)
                head_->prev = node;
            else
                tail_ = node;
            head_ = node;
        } else if (type == KV_INSERT_BEFORE) {
            node->next = anchor;
            node->prev = anchor->prev;
            anchor->prev->next = node;
            anchor->prev = node;
        } else {
            node->prev = anchor;
            node->next = anchor->next;
            anchor->next->prev = node;
            anchor->next = node;
        }
        ++count_;
        return KV_LIST_OK;
    }

    // Links a copy of `item` (copied with T's copy constructor) in a new node.
    int InsertItem(int type, const T& item, Node* anchor = nullptr)
    {
        RefuseIfDelegated();
        if (type < KV_INSERT_TAIL || type > KV_INSERT_AFTER)
            return KV_LIST_BAD_TYPE;
        if ((type == KV_INSERT_BEFORE || type == KV_INSERT_AFTER) && (!anchor || anchor->list != this))
            return KV_LIST_BAD_ANCHOR;
        Node* node = new (std::nothrow) Node;
        if (!node)
            return KV_LIST_NO_MEMORY;
        node->item = new (std::nothrow) T(item);
        if (!node->item) {
            delete node;
            return KV_LIST_NO_MEMORY;
        }
        return InsertNode(node, type, anchor);
    }

    // Unlinks and frees a node and its item cell: 1, or 0 for a missing node or one of another list.
    int RemoveNode(Node* node)
    {
        RefuseIfDelegated();
        if (!node || node->list != this)
            return 0;
        if (node->prev)
            node->prev->next = node->next;
        else
            head_ = node->next;
        if (node->next)
            node->next->prev = node->prev;
        else
            tail_ = node->prev;
        --count_;
        DisposeNode(node);
        return 1;
    }

    Node* GetHead() const
    {
        if (delegate_)
            return SafeRead([&] { return delegate_->GetHead(); });
        return head_;
    }
    Node* GetTail() const
    {
        if (delegate_)
            return SafeRead([&] { return delegate_->GetTail(); });
        return tail_;
    }
    Node* GetNext(const Node* node) const { return Owns(node) ? node->next : nullptr; }
    Node* GetPrev(const Node* node) const { return Owns(node) ? node->prev : nullptr; }

    // 0 with a pointer to the node's item, or -1 for a missing node or one of another list.
    int GetItem(const Node* node, T*& item) const
    {
        if (!Owns(node))
            return -1;
        item = node->item;
        return 0;
    }

    // The first node from `start` (inclusive; the head when none) whose item matches `item`: by the
    // predicate when given, else by T's ==. For a list of pointers that compares the pointers.
    Node* FindWith(const T& item, Predicate pred = nullptr, const Node* start = nullptr) const
    {
        const Node* n = start ? (Owns(start) ? start : nullptr) : GetHead();
        for (; n; n = n->next) {
            if (pred ? pred(*n->item, item) : (*n->item == item))
                return const_cast<Node*>(n);
        }
        return nullptr;
    }

    int IsEmpty() const
    {
        if (delegate_)
            return delegate_->IsEmpty();
        return head_ == nullptr && tail_ == nullptr ? 1 : 0;
    }
    int GetCount() const { return delegate_ ? delegate_->GetCount() : count_; }

    // True when the node belongs to this list or to its delegate.
    bool Owns(const Node* node) const
    {
        if (!node)
            return false;
        if (node->list == this)
            return true;
        return delegate_ && delegate_->Owns(node);
    }

  protected:
    // Frees an unlinked node and its item; a list that makes its nodes another way frees them so.
    virtual void DisposeNode(Node* node)
    {
        delete node->item;
        delete node;
    }
    void RefuseIfDelegated() const
    {
        if (delegate_)
            throw CKerrovaException(KV_ERR_NOT_ALLOWED);
    }
    template <class F> static Node* SafeRead(F f)
    {
        try {
            return f();
        } catch (...) {
            return nullptr;
        }
    }

    Node* tail_ = nullptr;
    Node* head_ = nullptr;
    int count_ = 0;
    CTList* delegate_ = nullptr;
    CTHashTable* table_ = nullptr;
};
