#pragma once
// A lock-free FIFO of 32-byte AtomicNode records for any number of producing and consuming
// threads. The queue always holds one dummy node; a dequeue hands back the old dummy carrying
// the payload words (data[0..2]) of the node enqueued, and that node becomes the new dummy. So
// the node a caller gets back is generally not the one it enqueued: only the payload travels.
// Ownership follows the nodes, not the entries: a node enqueued belongs to the queue, a node
// dequeued to the caller. Every node must therefore be allocated under the queue's label (the
// one left as the dummy is freed with the queue, and the queue's first dummy comes out of a
// dequeue) and must stay valid memory while the queue is in use (a consumer that lost a race may
// still read a node's words), so recycle nodes through pools rather than freeing them early.
// Create with CreateLockFreeQueue(label) and destroy with the same label.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Threads/TaggedPointer.h"

class alignas(16) LockFreeQueue
{
public:
    LockFreeQueue(AtomicNode* dummy, MemoryLabel label);
    LockFreeQueue(const LockFreeQueue&) = delete;
    LockFreeQueue& operator=(const LockFreeQueue&) = delete;

    // Appends the node; its payload words must be filled in already.
    void Enqueue(AtomicNode* node);
    // Appends the chain node ... the node whose link word is lastLink, in one step. For a single
    // node lastLink is &node->_next.
    void EnqueueWithLink(AtomicNode* node, AtomicNode** lastLink);
    // A node carrying the payload of the oldest entry, or null when the queue is empty.
    AtomicNode* Dequeue();
    bool IsEmpty() const;

    MemoryLabel GetMemoryLabel() const { return m_Label; }
    // The node currently serving as the dummy.
    AtomicNode* GetDummyNode() const { return static_cast<AtomicNode*>(m_Head.LoadPointer()); }

private:
    // {head (dummy) node, change counter}
    TaggedPointer m_Head;
    AtomicNode* m_Tail;
    MemoryLabel m_Label;
};

LockFreeQueue* CreateLockFreeQueue(MemoryLabel label);
void DestroyLockFreeQueue(LockFreeQueue* queue, MemoryLabel label);
// Destroys the queue but hands its dummy node back instead of freeing it, for owners whose
// nodes travel between queues: a consumer of another queue that lost a race may still read it.
AtomicNode* DestroyLockFreeQueueKeepingDummy(LockFreeQueue* queue, MemoryLabel label);
