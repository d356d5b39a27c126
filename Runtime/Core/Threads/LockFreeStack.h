#pragma once
// A lock-free LIFO of caller-owned nodes for any number of pushing and popping threads. The
// stack never allocates nodes and never frees them: a node's first word is its link, which the
// stack writes while the node is on it. A popped node may still be read (its link word only)
// by a thread whose pop lost the race, so nodes must stay valid memory while the stack is in
// use; recycle them through pools rather than freeing them. Create and destroy stacks with
// CreateLockFreeStack/DestroyLockFreeStack (label Thread); destroying leaves any nodes still on
// the stack to their owner.

#include "Runtime/Core/Threads/TaggedPointer.h"

class alignas(16) LockFreeStack
{
public:
    LockFreeStack() = default;
    LockFreeStack(const LockFreeStack&) = delete;
    LockFreeStack& operator=(const LockFreeStack&) = delete;

    void Push(AtomicNode* node);
    // Pushes the chain first ... last at once; lastLink is the last node's link word.
    void PushList(AtomicNode* first, AtomicNode** lastLink);
    // The top node, or null when the stack is empty.
    AtomicNode* Pop();
    // The whole chain, top first, or null when the stack is empty.
    AtomicNode* PopAll();
    bool IsEmpty() const { return m_Head.LoadPointer() == nullptr; }

    // Number of successful changes so far; each push and pop adds one.
    uint64_t GetChangeCount() const { return m_Head.LoadTag(); }

private:
    // {top node, change counter}
    TaggedPointer m_Head;
};
static_assert(sizeof(LockFreeStack) == 16, "the stack is its 128-bit head");

LockFreeStack* CreateLockFreeStack();
void DestroyLockFreeStack(LockFreeStack* stack);
