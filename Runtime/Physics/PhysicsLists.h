#pragma once
// The intrusive lists the physics manager keeps of its bodies and colliders: circular, with a
// sentinel head. A node belongs to its owner (a rigidbody, an interpolation record, a collider's
// warning record); the list only links it. Main thread only.

template <typename Owner> struct PhysicsListNode
{
    PhysicsListNode* prev = nullptr;
    PhysicsListNode* next = nullptr;
    Owner* owner = nullptr;

    bool IsLinked() const { return prev != nullptr && prev != this; }
    void Unlink()
    {
        if (prev == nullptr)
            return;
        prev->next = next;
        next->prev = prev;
        prev = nullptr;
        next = nullptr;
    }
};

template <typename Owner> class PhysicsList
{
public:
    typedef PhysicsListNode<Owner> Node;

    PhysicsList()
    {
        m_Head.prev = &m_Head;
        m_Head.next = &m_Head;
    }
    ~PhysicsList() { Clear(); }
    PhysicsList(const PhysicsList&) = delete;
    PhysicsList& operator=(const PhysicsList&) = delete;

    bool Empty() const { return m_Head.next == &m_Head; }
    Node* First() { return m_Head.next; }
    Node* End() { return &m_Head; }
    void PushFront(Node& node)
    {
        node.Unlink();
        node.next = m_Head.next;
        node.prev = &m_Head;
        m_Head.next->prev = &node;
        m_Head.next = &node;
    }
    void PushBack(Node& node)
    {
        node.Unlink();
        node.prev = m_Head.prev;
        node.next = &m_Head;
        m_Head.prev->next = &node;
        m_Head.prev = &node;
    }
    // Unlinks every node (the nodes stay their owners').
    void Clear()
    {
        while (!Empty())
            m_Head.next->Unlink();
    }

private:
    Node m_Head;
};
