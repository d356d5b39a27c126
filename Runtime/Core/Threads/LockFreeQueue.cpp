#include "Runtime/Core/Threads/LockFreeQueue.h"

#include "Runtime/Core/Allocator/Allocation.h"

#include <new>

LockFreeQueue::LockFreeQueue(AtomicNode* dummy, MemoryLabel label) : m_Tail(dummy), m_Label(label)
{
    dummy->SetNext(nullptr);
    m_Head.Store(dummy, 0);
}

void LockFreeQueue::Enqueue(AtomicNode* node)
{
    EnqueueWithLink(node, &node->_next);
}

void LockFreeQueue::EnqueueWithLink(AtomicNode* node, AtomicNode** lastLink)
{
    // The link word is the node's first word, so its address is the last node's address.
    AtomicNode* last = reinterpret_cast<AtomicNode*>(lastLink);
    AtomicStoreRelaxed(lastLink, static_cast<AtomicNode*>(nullptr));
    AtomicNode* previous = AtomicExchangePointer(&m_Tail, last);
    // Publishes the node and its payload to consumers.
    AtomicStoreRelease(&previous->_next, node);
}

AtomicNode* LockFreeQueue::Dequeue()
{
    AtomicWord2 head = m_Head.Load();
    for (;;)
    {
        AtomicNode* dummy = static_cast<AtomicNode*>(head.pointer);
        AtomicNode* next = dummy->Next();
        // Another consumer may have taken dummy out since head was read, and its link word then
        // belongs to whoever holds the node now: a pool's free list or another queue, where it
        // leads to a node this thread has never been shown (its payload written without any
        // ordering towards us) or reads as null while entries wait here. A link read while the
        // counter still stands is the queue's own, published by the enqueue that wrote it.
        const uint64_t tagAfterLink = m_Head.LoadTag();
        if (tagAfterLink != head.tag)
        {
            head = m_Head.Load();
            continue;
        }
        if (next == nullptr)
            return nullptr;
        // Another consumer may be moving newer payload into next meanwhile; the counter then
        // makes the swap fail and these words are dropped.
        void* payload[3];
        for (int i = 0; i < 3; ++i)
            payload[i] = next->GetData(i);
        if (m_Head.CompareExchange(head, AtomicWord2{next, head.tag + 1}))
        {
            for (int i = 0; i < 3; ++i)
                dummy->SetData(i, payload[i]);
            return dummy;
        }
    }
}

bool LockFreeQueue::IsEmpty() const
{
    return GetDummyNode()->Next() == nullptr;
}

LockFreeQueue* CreateLockFreeQueue(MemoryLabel label)
{
    void* dummyMemory = AllocateWithLabel(sizeof(AtomicNode), kDefaultMemoryAlignment, label, 0, __FILE__, __LINE__);
    if (dummyMemory == nullptr)
        return nullptr;
    AtomicNode* dummy = new (dummyMemory) AtomicNode();
    return VIREL_NEW(LockFreeQueue, label)(dummy, label);
}

void DestroyLockFreeQueue(LockFreeQueue* queue, MemoryLabel label)
{
    FreeWithLabel(DestroyLockFreeQueueKeepingDummy(queue, label), label);
}

AtomicNode* DestroyLockFreeQueueKeepingDummy(LockFreeQueue* queue, MemoryLabel label)
{
    if (queue == nullptr)
        return nullptr;
    AtomicNode* dummy = queue->GetDummyNode();
    VIREL_DELETE(queue, label);
    return dummy;
}
