#pragma once
// AudioListNode and AudioList: the intrusive, doubly linked lists through which the sound
// manager, its sound instances and their channel instances find each other without allocating.
// A node lives inside its owner and is in at most one list at a time; linking a node that is in
// another list moves it, and a node takes itself out of its list when it is destroyed, so a list
// never holds a dead owner. Walks that may unlink the current entry take the next node first.
// Main thread only, no locks.

#include <cstddef>

template <typename T> class AudioList;

template <typename T> class AudioListNode
{
public:
    explicit AudioListNode(T* owner) : m_Owner(owner) {}
    AudioListNode(const AudioListNode&) = delete;
    AudioListNode& operator=(const AudioListNode&) = delete;
    ~AudioListNode() { Unlink(); }

    bool IsLinked() const { return m_Prev != nullptr; }
    T* GetOwner() const { return m_Owner; }
    AudioListNode* GetNext() const { return m_Next; }

    void Unlink()
    {
        if (m_Prev == nullptr)
            return;
        m_Prev->m_Next = m_Next;
        m_Next->m_Prev = m_Prev;
        m_Prev = nullptr;
        m_Next = nullptr;
    }

private:
    friend class AudioList<T>;
    AudioListNode() : m_Owner(nullptr) {}

    T* m_Owner;
    AudioListNode* m_Prev = nullptr;
    AudioListNode* m_Next = nullptr;
};

template <typename T> class AudioList
{
public:
    typedef AudioListNode<T> Node;

    AudioList()
    {
        m_Root.m_Prev = &m_Root;
        m_Root.m_Next = &m_Root;
    }
    AudioList(const AudioList&) = delete;
    AudioList& operator=(const AudioList&) = delete;
    ~AudioList() { Clear(); }

    bool IsEmpty() const { return m_Root.m_Next == &m_Root; }
    size_t Size() const
    {
        size_t count = 0;
        for (const Node* node = m_Root.m_Next; node != &m_Root; node = node->m_Next)
            ++count;
        return count;
    }
    // The first owner, or null for an empty list.
    T* Front() const { return IsEmpty() ? nullptr : m_Root.m_Next->m_Owner; }
    const Node* End() const { return &m_Root; }
    Node* Begin() const { return m_Root.m_Next; }

    void PushBack(Node& node)
    {
        node.Unlink();
        node.m_Prev = m_Root.m_Prev;
        node.m_Next = &m_Root;
        m_Root.m_Prev->m_Next = &node;
        m_Root.m_Prev = &node;
    }

    // Unlinks every node; the owners stay as they are.
    void Clear()
    {
        while (!IsEmpty())
            m_Root.m_Next->Unlink();
    }

    // Calls function(owner) for every entry; the entry may leave the list (or be destroyed)
    // during its call, and entries appended meanwhile are visited too.
    template <typename Function> void ForEach(Function function)
    {
        for (Node* node = m_Root.m_Next; node != &m_Root;)
        {
            Node* next = node->m_Next;
            function(node->m_Owner);
            node = next;
        }
    }

    bool Contains(const T* owner) const
    {
        for (const Node* node = m_Root.m_Next; node != &m_Root; node = node->m_Next)
        {
            if (node->m_Owner == owner)
                return true;
        }
        return false;
    }

private:
    Node m_Root;
};
