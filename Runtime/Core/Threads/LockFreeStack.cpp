#include "Runtime/Core/Threads/LockFreeStack.h"

#include "Runtime/Core/Allocator/Allocation.h"

void LockFreeStack::Push(AtomicNode* node)
{
    PushList(node, &node->_next);
}

void LockFreeStack::PushList(AtomicNode* first, AtomicNode** lastLink)
{
    AtomicWord2 head = m_Head.Load();
    for (;;)
    {
        AtomicStoreRelaxed(lastLink, static_cast<AtomicNode*>(head.pointer));
        if (m_Head.CompareExchange(head, AtomicWord2{first, head.tag + 1}))
            return;
    }
}

AtomicNode* LockFreeStack::Pop()
{
    AtomicWord2 head = m_Head.Load();
    for (;;)
    {
        AtomicNode* top = static_cast<AtomicNode*>(head.pointer);
        if (top == nullptr)
            return nullptr;
        // top may have been popped and pushed again meanwhile; then the counter differs and the
        // swap below fails, so a stale link read here is never installed.
        AtomicNode* next = AtomicLoadRelaxed(&top->_next);
        if (m_Head.CompareExchange(head, AtomicWord2{next, head.tag + 1}))
            return top;
    }
}

AtomicNode* LockFreeStack::PopAll()
{
    AtomicWord2 head = m_Head.Load();
    for (;;)
    {
        if (head.pointer == nullptr)
            return nullptr;
        if (m_Head.CompareExchange(head, AtomicWord2{nullptr, head.tag + 1}))
            return static_cast<AtomicNode*>(head.pointer);
    }
}

LockFreeStack* CreateLockFreeStack()
{
    return VIREL_NEW(LockFreeStack, kMemThread)();
}

void DestroyLockFreeStack(LockFreeStack* stack)
{
    VIREL_DELETE(stack, kMemThread);
}
