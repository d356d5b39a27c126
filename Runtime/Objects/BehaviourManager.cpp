/*
 * Runs the per-phase passes over circular intrusive lists, kept in a map ordered by execution
 * order. A node enters through AddBehaviour, waits in a pending list, is spliced into the active
 * list when a pass starts, and is then called through a member pointer chosen by the concrete
 * manager. Three file-level pointers hold the managers; the Run functions test them first, so a
 * phase may be run before creation or after destruction.
 */
#include "Runtime/Objects/BehaviourManager.h"

#include "Runtime/Core/Allocator/Allocation.h"

namespace
{
BehaviourManager* s_BehaviourManager = nullptr;
FixedBehaviourManager* s_FixedBehaviourManager = nullptr;
LateBehaviourManager* s_LateBehaviourManager = nullptr;

// An empty list is a head linked to itself, so linking and unlinking need no special case at
// either end. Returns null when the allocation fails.
BehaviourListLink* NewListHead()
{
    BehaviourListLink* head = static_cast<BehaviourListLink*>(AllocateWithLabel(
        sizeof(BehaviourListLink), alignof(BehaviourListLink), kMemNewDelete, kAllocateOptionNone, __FILE__, __LINE__));
    if (head != nullptr)
        *head = BehaviourListLink{head, head};
    return head;
}

bool IsEmpty(const BehaviourListLink& head)
{
    return head.next == &head;
}

// Passing a head as position appends, because the head's prev is the last element. The node must
// be in no list: its old links are overwritten without repairing its neighbours.
void LinkBefore(BehaviourListLink& position, BehaviourListLink& node)
{
    node.prev = position.prev;
    node.next = &position;
    position.prev->next = &node;
    position.prev = &node;
}

// Moves every element of 'from' to the end of 'to'; 'from' is left empty.
void SpliceToEnd(BehaviourListLink& from, BehaviourListLink& to)
{
    // Without this test the head of 'from' would itself be linked into 'to', and walks over 'to'
    // would never get back to their own head.
    if (IsEmpty(from))
        return;
    BehaviourListLink* first = from.next;
    BehaviourListLink* last = from.prev;
    // Only the ends are relinked, so the cost does not depend on length: 'to' holding A and 'from'
    // holding B, C gives A, B, C.
    first->prev = to.prev;
    to.prev->next = first;
    last->next = &to;
    to.prev = last;
    from.prev = &from;
    from.next = &from;
}

// Unlinks every element so that no node keeps a link to a head that is about to be freed.
void DetachAll(BehaviourListLink& head)
{
    BehaviourListLink* link = head.next;
    while (link != &head)
    {
        BehaviourListLink* next = link->next;
        link->prev = nullptr;
        link->next = nullptr;
        link = next;
    }
    head.prev = &head;
    head.next = &head;
}

size_t CountElements(const BehaviourListLink& head)
{
    size_t count = 0;
    for (const BehaviourListLink* link = head.next; link != &head; link = link->next)
        ++count;
    return count;
}
} // namespace

BaseBehaviourManager::BaseBehaviourManager() {}

BaseBehaviourManager::~BaseBehaviourManager()
{
    for (ListMap::value_type& entry : m_Lists)
    {
        DetachAll(*entry.second.active);
        DetachAll(*entry.second.pending);
        FreeWithLabel(entry.second.active, kMemNewDelete);
        FreeWithLabel(entry.second.pending, kMemNewDelete);
    }
    m_Lists.clear();
}

void BaseBehaviourManager::AddBehaviour(BehaviourListNode& node, int32_t executionOrder)
{
    ListMap::iterator it = m_Lists.find(executionOrder);
    if (it == m_Lists.end())
    {
        BehaviourListLink* active = NewListHead();
        BehaviourListLink* pending = NewListHead();
        if (active == nullptr || pending == nullptr)
        {
            // One of the two may have been allocated, so both are handed back. The node has not
            // been touched yet and stays in whatever list it was in.
            FreeWithLabel(active, kMemNewDelete);
            FreeWithLabel(pending, kMemNewDelete);
            return;
        }
        it = m_Lists.insert(ListMap::value_type(executionOrder, Lists{active, pending})).first;
    }
    // Unlinking first lets a listed node be added again, also under another order, without ever
    // being in two lists.
    node.RemoveFromList();
    LinkBefore(*it->second.pending, node);
}

void BaseBehaviourManager::IntegrateLists()
{
    for (ListMap::value_type& entry : m_Lists)
        SpliceToEnd(*entry.second.pending, *entry.second.active);
}

void BaseBehaviourManager::CommonUpdate(void (Behaviour::*method)())
{
    IntegrateLists();
    // Iterators of the ordered map stay valid when a callee adds a new execution order; such
    // an order only has pending entries, which wait for the next pass.
    for (ListMap::iterator it = m_Lists.begin(); it != m_Lists.end(); ++it)
    {
        BehaviourListLink& active = *it->second.active;
        if (IsEmpty(active))
            continue;
        // The nodes still to be called sit on a list of their own for this order. Each one goes
        // back to the active list before its call, so whatever the callees unlink (themselves
        // included) is simply no longer found here.
        BehaviourListLink toCall = {&toCall, &toCall};
        // Active is empty now and refills in the same order. With A, B, C: A goes back and is
        // called; if it unlinks B, B drops out of toCall and C is next. The loop must drain toCall
        // completely, since its head lives on the stack.
        SpliceToEnd(active, toCall);
        while (!IsEmpty(toCall))
        {
            // The cast holds because toCall is not empty, so its next is an element and not the
            // bare head. The node is not read again after its call, which is why a callee may
            // destroy itself.
            BehaviourListNode& node = static_cast<BehaviourListNode&>(*toCall.next);
            node.RemoveFromList();
            LinkBefore(active, node);
            (node.owner->*method)();
        }
    }
}

size_t BaseBehaviourManager::GetBehaviourCount() const
{
    size_t count = 0;
    // Pending nodes count too, so a behaviour is included before its first pass. Nodes still
    // waiting in the toCall list of a running pass are in neither list and are not counted.
    for (const ListMap::value_type& entry : m_Lists)
        count += CountElements(*entry.second.active) + CountElements(*entry.second.pending);
    return count;
}

bool BaseBehaviourManager::HasExecutionOrder(int32_t executionOrder) const
{
    // Stays true after the last node of that order has left, as entries are erased only by the
    // destructor.
    return m_Lists.find(executionOrder) != m_Lists.end();
}

void BehaviourManager::Update()
{
    // Behaviour::Update is virtual, so the call through the member pointer reaches the override of
    // the concrete class.
    CommonUpdate(&Behaviour::Update);
}

void FixedBehaviourManager::Update()
{
    CommonUpdate(&Behaviour::FixedUpdate);
}

void LateBehaviourManager::Update()
{
    CommonUpdate(&Behaviour::LateUpdate);
}

void CreateBehaviourManagers()
{
    if (s_BehaviourManager == nullptr)
        s_BehaviourManager = VIREL_NEW(BehaviourManager, kMemBaseObject)();
    if (s_FixedBehaviourManager == nullptr)
        s_FixedBehaviourManager = VIREL_NEW(FixedBehaviourManager, kMemBaseObject)();
    if (s_LateBehaviourManager == nullptr)
        s_LateBehaviourManager = VIREL_NEW(LateBehaviourManager, kMemBaseObject)();
}

void DestroyBehaviourManagers()
{
    VIREL_DELETE(s_BehaviourManager, kMemBaseObject);
    // Cleared so that the getter returns null and a later CreateBehaviourManagers builds a new
    // manager.
    s_BehaviourManager = nullptr;
    VIREL_DELETE(s_FixedBehaviourManager, kMemBaseObject);
    s_FixedBehaviourManager = nullptr;
    VIREL_DELETE(s_LateBehaviourManager, kMemBaseObject);
    s_LateBehaviourManager = nullptr;
}

BehaviourManager* GetBehaviourManager()
{
    return s_BehaviourManager;
}

FixedBehaviourManager* GetFixedBehaviourManager()
{
    return s_FixedBehaviourManager;
}

LateBehaviourManager* GetLateBehaviourManager()
{
    return s_LateBehaviourManager;
}

void RunFixedUpdateBehaviours(bool worldIsPlaying)
{
    if (worldIsPlaying && s_FixedBehaviourManager != nullptr)
        s_FixedBehaviourManager->Update();
}

void RunUpdateBehaviours()
{
    if (s_BehaviourManager != nullptr)
        s_BehaviourManager->Update();
}

void RunLateUpdateBehaviours()
{
    if (s_LateBehaviourManager != nullptr)
        s_LateBehaviourManager->Update();
}
