/*
 * Exercises the engine's tagged pointer, lock-free stack and lock-free queue, first on one thread
 * against exact expected states, then with several threads contending. The threaded tests run
 * through RunOnThreads, which releases its workers together and joins them before returning, so
 * the checks that follow can read plain vectors without locks. Workers only count faults in
 * atomics or record what they received in a list of their own; the verdict comes after the join.
 * In the queue tests a dequeued node is the former dummy carrying the next entry's payload, so
 * nodes are tracked for freeing separately from the entries, and the last dummy stays with the
 * queue until it is destroyed.
 */
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Threads/LockFreeQueue.h"
#include "Runtime/Core/Threads/LockFreeStack.h"
#include "Runtime/Core/Threads/TaggedPointer.h"
#include "Runtime/Core/Threads/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace
{
// Turns a plain number into a pointer-sized payload. The results are only stored, compared and
// converted back by AsInteger; they point at no object and must not be dereferenced.
void* AsPointer(uintptr_t value)
{
    return reinterpret_cast<void*>(value);
}

uintptr_t AsInteger(void* pointer)
{
    return reinterpret_cast<uintptr_t>(pointer);
}

// Runs body(index) on count engine threads at once and joins them.
void RunOnThreads(int count, const std::function<void(int)>& body)
{
    // The thread entry point takes a single void*, so what a worker needs is bundled here. body
    // and ready point at objects owned by the caller's frame, which stay alive because
    // RunOnThreads joins before it returns.
    struct Context
    {
        const std::function<void(int)>* body;
        int index;
        std::atomic<int>* ready;
        int count;
    };
    std::atomic<int> ready{0};
    // Sized once up front: the threads keep pointers to their elements, and a vector that grew
    // during the loop would move them.
    std::vector<Context> contexts(count);
    std::vector<std::unique_ptr<Thread>> threads;
    for (int i = 0; i < count; ++i)
    {
        contexts[i] = Context{&body, i, &ready, count};
        threads.emplace_back(new Thread());
        threads.back()->SetName("LockFreeTest");
        ASSERT_TRUE(threads.back()->Run(
            [](void* data) -> void*
            {
                Context* context = static_cast<Context*>(data);
                // Start together so that the operations really overlap.
                context->ready->fetch_add(1);
                // A spin barrier. With count 4, the first three workers wait here until the fourth
                // has raised ready to 4, so no body starts while a thread is still being created.
                while (context->ready->load() < context->count)
                    AtomicPause();
                (*context->body)(context->index);
                return nullptr;
            },
            &contexts[i]));
    }
    // The join must come before contexts and ready go out of scope, as the workers read both
    // through raw pointers.
    for (std::unique_ptr<Thread>& thread : threads)
        thread->WaitForExit(kThreadWaitNone);
}

struct StackTestNode
{
    AtomicNode node; // first: the stack links through the first word
    // Number of threads that currently hold this node: 0 while it is on the stack, 1 while one
    // thread has it popped. An increment that finds it above 0 proves that two threads got the
    // same node.
    std::atomic<int> holders{0};
};

// Valid only for nodes embedded in a StackTestNode, and only while node stays its first member,
// since the cast applies no offset.
StackTestNode* FromNode(AtomicNode* node)
{
    return reinterpret_cast<StackTestNode*>(node);
}
} // namespace

TEST(TaggedPointer, UpdatesFollowPointerAndTag)
{
    TaggedPointer unit;
    void* const p = AsPointer(0x1000);
    void* const q = AsPointer(0x2000);
    void* link = nullptr;

    // Starts from pointer p and tag 7; the steps below follow both halves through each operation.
    unit.Store(p, 7);
    EXPECT_TRUE(unit.PushIfTagUnchanged(q, &link, 7));
    EXPECT_EQ(p, link) << "the pushed pointer links to the previous one";
    EXPECT_EQ(q, unit.LoadPointer());
    EXPECT_EQ(7u, unit.LoadTag()) << "a push keeps the tag";

    // The unit's tag is 7, so a push that expects 6 is refused. Had it written link anyway, link
    // would now hold q instead of p, which the check near the end would catch.
    EXPECT_FALSE(unit.PushIfTagUnchanged(p, &link, 6));
    EXPECT_EQ(q, unit.LoadPointer());

    EXPECT_EQ(nullptr, unit.TakeIfUnchanged(p, 7)) << "wrong pointer";
    EXPECT_EQ(nullptr, unit.TakeIfUnchanged(q, 8)) << "wrong tag";
    // A take needs both halves to match. When it succeeds it hands out the pointer, leaves null
    // behind and moves the tag from 7 to 8, so a later attempt with the old pair fails even if q
    // is stored again.
    EXPECT_EQ(q, unit.TakeIfUnchanged(q, 7));
    AtomicWord2 value = unit.Load();
    EXPECT_EQ(nullptr, value.pointer);
    EXPECT_EQ(8u, value.tag);

    unit.Store(p, 8);
    // Unlike the take, the exchange has no condition: it returns the old pointer, leaves null and
    // sets the tag to the given value, here from 8 to 20.
    EXPECT_EQ(p, unit.ExchangeWithTag(20));
    value = unit.Load();
    EXPECT_EQ(nullptr, value.pointer);
    EXPECT_EQ(20u, value.tag);

    unit.Clear();
    EXPECT_EQ(nullptr, unit.LoadPointer());
    EXPECT_EQ(0u, unit.LoadTag());

    int word = 0;
    void* const previous = AtomicExchangePointer(&link, static_cast<void*>(&word));
    EXPECT_EQ(p, previous) << "the failed push left the link alone";
    EXPECT_EQ(static_cast<void*>(&word), link);
}

// Both halves are only ever changed together, so any load that sees them differ was torn.
TEST(TaggedPointer, ConcurrentSwapsNeverTearTheUnit)
{
    constexpr int kThreads = 4;
    constexpr int kIncrements = 20000;
    TaggedPointer unit;
    std::atomic<int> torn{0};
    RunOnThreads(kThreads,
                 [&](int)
                 {
                     for (int i = 0; i < kIncrements; ++i)
                     {
                         // Loaded once per increment. The retry loop has no load of its own, so it
                         // depends on a failed CompareExchange refreshing seen with the current
                         // value.
                         AtomicWord2 seen = unit.Load();
                         for (;;)
                         {
                             // Checked on the first load and again after each failed exchange, so
                             // values from both ways of reading the unit are covered.
                             if (AsInteger(seen.pointer) != seen.tag)
                                 torn.fetch_add(1);
                             // Derives both halves from the same tag, which keeps them equal:
                             // 41/41 becomes 42/42. The loop ends only on success, so one pass of
                             // the outer loop adds exactly one.
                             if (unit.CompareExchange(seen, AtomicWord2{AsPointer(seen.tag + 1), seen.tag + 1}))
                                 break;
                         }
                     }
                 });
    const AtomicWord2 final = unit.Load();
    EXPECT_EQ(0, torn.load());
    // 4 threads times 20000 increments gives 80000. A smaller number would mean that two exchanges
    // succeeded from the same starting value.
    EXPECT_EQ(static_cast<uint64_t>(kThreads * kIncrements), final.tag);
    EXPECT_EQ(final.tag, AsInteger(final.pointer));
}

TEST(LockFreeStack, PushPopAndListsKeepLastInFirstOut)
{
    LockFreeStack* stack = CreateLockFreeStack();
    ASSERT_NE(nullptr, stack);
    // Two-word atomic instructions such as cmpxchg16b on x86-64 fault on operands that are not
    // 16-byte aligned, so the alignment of the allocation matters.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(stack) % 16);

    // Taken as a baseline, so the checks below depend on differences and not on the count a new
    // stack starts with.
    const uint64_t countBefore = stack->GetChangeCount();
    EXPECT_EQ(nullptr, stack->Pop());
    EXPECT_EQ(nullptr, stack->PopAll());
    EXPECT_EQ(countBefore, stack->GetChangeCount()) << "a pop of nothing changes nothing";
    EXPECT_TRUE(stack->IsEmpty());

    AtomicNode nodes[5] = {};
    stack->Push(&nodes[0]);
    stack->Push(&nodes[1]);
    EXPECT_FALSE(stack->IsEmpty());
    EXPECT_EQ(countBefore + 2, stack->GetChangeCount());

    // A chain 2 -> 3 -> 4 goes on top in one step, in its own order.
    nodes[2]._next = &nodes[3];
    nodes[3]._next = &nodes[4];
    // The second argument is the address of the last node's link. The stack stores its previous
    // top there, so nodes[4] comes to point at nodes[1] and the old contents follow the chain.
    stack->PushList(&nodes[2], &nodes[4]._next);

    const AtomicNode* expectedOrder[] = {&nodes[2], &nodes[3], &nodes[4], &nodes[1], &nodes[0]};
    EXPECT_EQ(&nodes[2], stack->Pop());
    AtomicNode* chain = stack->PopAll();
    EXPECT_TRUE(stack->IsEmpty());
    // Starts at 1 because the single Pop above already took expectedOrder[0].
    int index = 1;
    for (AtomicNode* node = chain; node != nullptr; node = node->_next, ++index)
    {
        // Keeps the array read in range and stops the walk if the chain is too long or loops back
        // on itself.
        ASSERT_LT(index, 5);
        EXPECT_EQ(expectedOrder[index], node) << "position " << index;
    }
    EXPECT_EQ(5, index);
    EXPECT_EQ(nullptr, stack->Pop());

    DestroyLockFreeStack(stack);
}

// Each thread pops nodes, holds them briefly and pushes them back, singly and as chains. A node
// held by two threads at once, or missing at the end, is an ABA or lost-update fault.
TEST(LockFreeStack, ConcurrentPushersAndPoppersLoseAndDuplicateNothing)
{
    // Four threads holding at most 3 nodes take 12 of the 32, so at least 20 should remain on the
    // stack. The low number keeps the same nodes coming back to the top quickly, which is what
    // provokes ABA.
    constexpr int kNodes = 32;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    LockFreeStack* stack = CreateLockFreeStack();
    std::vector<StackTestNode> nodes(kNodes);
    for (StackTestNode& node : nodes)
        stack->Push(&node.node);

    std::atomic<int> duplicates{0};
    RunOnThreads(kThreads,
                 [&](int thread)
                 {
                     for (int round = 0; round < kRounds; ++round)
                     {
                         AtomicNode* held[3];
                         // One round in four takes three nodes, and the thread index shifts which
                         // one: thread 0 does so in rounds 0, 4, 8 and thread 1 in rounds 3, 7,
                         // 11. Chain pushes therefore mix with single ones.
                         const int want = (round + thread) % 4 == 0 ? 3 : 1;
                         int count = 0;
                         while (count < want)
                         {
                             AtomicNode* node = stack->Pop();
                             if (node == nullptr)
                                 break;
                             if (FromNode(node)->holders.fetch_add(1) != 0)
                                 duplicates.fetch_add(1);
                             held[count++] = node;
                         }
                         // The marks must be dropped before the nodes are pushed. Once a node is
                         // back on the stack another thread may pop it at once, and a mark still
                         // standing would be counted as a duplicate.
                         for (int i = 0; i < count; ++i)
                             FromNode(held[i])->holders.fetch_sub(1);
                         if (count == 3)
                         {
                             // Through SetNext: a pop that lost its race may still be reading these links.
                             held[0]->SetNext(held[1]);
                             held[1]->SetNext(held[2]);
                             // Passes the link of the last held node, which PushList fills with
                             // the old top; only the two inner links are set here.
                             stack->PushList(held[0], &held[2]->_next);
                         }
                         else
                         {
                             for (int i = 0; i < count; ++i)
                                 stack->Push(held[i]);
                         }
                     }
                 });

    EXPECT_EQ(0, duplicates.load());
    std::set<AtomicNode*> seen;
    for (AtomicNode* node = stack->PopAll(); node != nullptr; node = node->_next)
        EXPECT_TRUE(seen.insert(node).second) << "a node is on the stack twice";
    // The set holds distinct addresses, so fewer than 32 means that nodes were lost.
    EXPECT_EQ(static_cast<size_t>(kNodes), seen.size());
    DestroyLockFreeStack(stack);
}

namespace
{
// Builds a node from raw memory, so no constructor runs and the link and the three data slots are
// set by hand. The third slot is the XOR of the other two, which lets a reader detect a mix of two
// entries: 11 and 12 give 7. The memory must be released with VIREL_FREE under the same label.
AtomicNode* NewQueueNode(uintptr_t first, uintptr_t second)
{
    AtomicNode* node = static_cast<AtomicNode*>(VIREL_MALLOC(kMemThread, sizeof(AtomicNode)));
    node->SetNext(nullptr);
    node->SetData(0, AsPointer(first));
    node->SetData(1, AsPointer(second));
    node->SetData(2, AsPointer(first ^ second));
    return node;
}
} // namespace

TEST(LockFreeQueue, PayloadTravelsThroughTheDummyNodeInOrder)
{
    LockFreeQueue* queue = CreateLockFreeQueue(kMemThread);
    ASSERT_NE(nullptr, queue);
    EXPECT_TRUE(queue->IsEmpty());
    EXPECT_EQ(nullptr, queue->Dequeue());

    // One item: the node that comes back is the old dummy, carrying the item's payload.
    AtomicNode* const firstDummy = queue->GetDummyNode();
    AtomicNode* const single = NewQueueNode(11, 12);
    queue->Enqueue(single);
    EXPECT_FALSE(queue->IsEmpty());
    AtomicNode* out = queue->Dequeue();
    EXPECT_EQ(firstDummy, out);
    // The enqueued node has taken over as the dummy. It now belongs to the queue and must not be
    // freed here, although its payload has already been delivered in the other node.
    EXPECT_EQ(single, queue->GetDummyNode());
    EXPECT_EQ(11u, AsInteger(out->GetData(0)));
    EXPECT_EQ(12u, AsInteger(out->GetData(1)));
    EXPECT_EQ(11u ^ 12u, AsInteger(out->GetData(2)));
    EXPECT_TRUE(queue->IsEmpty());
    EXPECT_EQ(nullptr, queue->Dequeue());

    // Several, some enqueued as one chain, come out first in, first out.
    std::vector<AtomicNode*> owned{out};
    queue->Enqueue(NewQueueNode(1, 0));
    AtomicNode* chain[3] = {NewQueueNode(2, 0), NewQueueNode(3, 0), NewQueueNode(4, 0)};
    chain[0]->SetNext(chain[1]);
    chain[1]->SetNext(chain[2]);
    // Takes the first node and the address of the last node's link, as PushList does on the stack.
    queue->EnqueueWithLink(chain[0], &chain[2]->_next);
    queue->Enqueue(NewQueueNode(5, 0));
    // Compares payloads and not node addresses, because entries come back one node late: entry 1
    // arrives in the node called single, entry 2 in the node that was enqueued with 1.
    for (uintptr_t expected = 1; expected <= 5; ++expected)
    {
        AtomicNode* node = queue->Dequeue();
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(expected, AsInteger(node->GetData(0)));
        owned.push_back(node);
    }
    EXPECT_TRUE(queue->IsEmpty());

    // Seven nodes were in play, the first dummy and six enqueued ones. Six are in owned; the
    // seventh, enqueued with 5, is still the dummy and is left to the queue.
    DestroyLockFreeQueue(queue, kMemThread);
    for (AtomicNode* node : owned)
        VIREL_FREE(kMemThread, node);
}

// Producers tag each entry with (producer, sequence). Every entry must come out exactly once,
// and any one consumer must see each producer's entries in the order they went in.
TEST(LockFreeQueue, ConcurrentProducersAndConsumersLoseAndDuplicateNothing)
{
    constexpr int kProducers = 3;
    constexpr int kConsumers = 3;
    constexpr int kPerProducer = 5000;
    constexpr int kTotal = kProducers * kPerProducer;
    LockFreeQueue* queue = CreateLockFreeQueue(kMemThread);

    // The nodes are made before the threads start, so producers do nothing but enqueue and contend
    // as much as possible.
    std::vector<std::vector<AtomicNode*>> nodes(kProducers);
    for (int p = 0; p < kProducers; ++p)
        for (int s = 0; s < kPerProducer; ++s)
            nodes[p].push_back(NewQueueNode(p, s));

    std::atomic<int> consumed{0};
    std::atomic<int> outOfOrder{0};
    std::vector<std::vector<AtomicNode*>> returned(kConsumers);
    std::vector<std::vector<uintptr_t>> received(kConsumers);
    RunOnThreads(kProducers + kConsumers,
                 [&](int index)
                 {
                     if (index < kProducers)
                     {
                         for (AtomicNode* node : nodes[index])
                             queue->Enqueue(node);
                         return;
                     }
                     // Indices 0 to 2 are producers and 3 to 5 are consumers, which become 0 to 2
                     // here to select their own lists.
                     const int consumer = index - kProducers;
                     // Private to this consumer. Starting at -1 lets sequence 0 pass the order
                     // check below.
                     std::vector<long> lastSequence(kProducers, -1);
                     while (consumed.load() < kTotal)
                     {
                         AtomicNode* node = queue->Dequeue();
                         // Null only means that nothing was available at this moment, since
                         // producers may still be running. The shared total decides when to stop.
                         if (node == nullptr)
                         {
                             AtomicPause();
                             continue;
                         }
                         // Counted before the payload is judged, so that a bad entry still brings
                         // the total closer to its end and the consumers can finish.
                         consumed.fetch_add(1);
                         // The node is kept and not freed yet: another consumer that lost the race
                         // for it may still be reading it. Freeing waits until the threads are
                         // joined.
                         returned[consumer].push_back(node);
                         const uintptr_t producer = AsInteger(node->GetData(0));
                         const uintptr_t sequence = AsInteger(node->GetData(1));
                         // The range test also protects the lastSequence index below, so it has to
                         // come before any use of producer as an index.
                         if (producer >= static_cast<uintptr_t>(kProducers) ||
                             AsInteger(node->GetData(2)) != (producer ^ sequence))
                         {
                             outOfOrder.fetch_add(1); // a torn or foreign payload
                             continue;
                         }
                         // Gaps are normal, because other consumers take the entries in between.
                         // Seeing 4 and then 9 is fine; 9 and then 4, or 9 twice, is a fault.
                         if (static_cast<long>(sequence) <= lastSequence[producer])
                             outOfOrder.fetch_add(1);
                         lastSequence[producer] = static_cast<long>(sequence);
                         // Packs the pair into one index into counts: producer 2 with sequence 17
                         // becomes 2 * 5000 + 17 = 10017.
                         received[consumer].push_back(producer * kPerProducer + sequence);
                     }
                 });

    EXPECT_EQ(0, outOfOrder.load());
    std::vector<int> counts(kTotal, 0);
    for (const std::vector<uintptr_t>& list : received)
        for (uintptr_t id : list)
            ++counts[id];
    int wrong = 0;
    // Adds 1 for a count of 0 as well as for 2 or more, so losses and duplicates cannot cancel
    // each other out as they could in a sum.
    for (int count : counts)
        wrong += count != 1;
    EXPECT_EQ(0, wrong) << "entries lost or delivered twice";
    EXPECT_TRUE(queue->IsEmpty());

    DestroyLockFreeQueue(queue, kMemThread);
    // These lists include the queue's first dummy, which is why the queue was created with the
    // same label that is used to free them.
    for (const std::vector<AtomicNode*>& list : returned)
        for (AtomicNode* node : list)
            VIREL_FREE(kMemThread, node);
}

// Nodes recycled the way the job system's pools recycle them: consumers hand each dequeued node
// back to a shared free list (whose pushes rewrite its link word), and producers take nodes from
// there or make fresh ones. A consumer that lost a race still holds a node that has left the
// queue; whatever it finds behind that node is foreign, and no entry may be lost, doubled or
// torn by it.
TEST(LockFreeQueue, NodesRecycledThroughAFreeListCarryEveryEntryOnce)
{
    constexpr int kProducers = 3;
    constexpr int kConsumers = 3;
    constexpr int kPerProducer = 4000;
    constexpr int kTotal = kProducers * kPerProducer;
    LockFreeQueue* queue = CreateLockFreeQueue(kMemThread);
    LockFreeStack* freeNodes = CreateLockFreeStack();

    std::atomic<int> consumed{0};
    std::atomic<int> torn{0};
    std::vector<std::vector<uintptr_t>> received(kConsumers);
    RunOnThreads(kProducers + kConsumers,
                 [&](int index)
                 {
                     if (index < kProducers)
                     {
                         for (int s = 0; s < kPerProducer; ++s)
                         {
                             // Early on the free list is empty and fresh nodes are made. Later a
                             // node's age depends on timing, so the same address can enter the
                             // queue many times.
                             AtomicNode* node = freeNodes->Pop();
                             if (node == nullptr)
                                 node = VIREL_NEW(AtomicNode, kMemThread)();
                             // Unique across producers: index 1 with s 5 gives 4005, and the ids
                             // together cover 0 to 11999.
                             const uintptr_t id = static_cast<uintptr_t>(index * kPerProducer + s);
                             node->SetData(0, AsPointer(id));
                             // The complement acts as a check word. If the two slots came from
                             // different entries, they would no longer match.
                             node->SetData(1, AsPointer(~id));
                             // The link word is not reset here: a recycled node still carries what
                             // the free list left in it, so Enqueue cannot count on a null link
                             // from its caller.
                             queue->Enqueue(node);
                         }
                         return;
                     }
                     const int consumer = index - kProducers;
                     while (consumed.load() < kTotal)
                     {
                         AtomicNode* node = queue->Dequeue();
                         if (node == nullptr)
                         {
                             AtomicPause();
                             continue;
                         }
                         consumed.fetch_add(1);
                         const uintptr_t id = AsInteger(node->GetData(0));
                         // The upper bound also keeps id a valid index into counts after the join.
                         if (AsInteger(node->GetData(1)) != ~id || id >= static_cast<uintptr_t>(kTotal))
                             torn.fetch_add(1);
                         else
                             received[consumer].push_back(id);
                         // Must come after both payload reads. From here on a producer may pop the
                         // node and overwrite its data for a new entry.
                         freeNodes->Push(node);
                     }
                 });

    EXPECT_EQ(0, torn.load());
    std::vector<int> counts(kTotal, 0);
    for (const std::vector<uintptr_t>& list : received)
        for (uintptr_t id : list)
            ++counts[id];
    int wrong = 0;
    for (int count : counts)
        wrong += count != 1;
    EXPECT_EQ(0, wrong) << "entries lost or delivered twice";
    EXPECT_TRUE(queue->IsEmpty());

    DestroyLockFreeQueue(queue, kMemThread);
    while (AtomicNode* node = freeNodes->Pop())
        VIREL_DELETE(node, kMemThread);
    DestroyLockFreeStack(freeNodes);
}

// Consumers drain a filled queue and clear each dequeued node's link at once, as the main-thread
// callback list does. A dequeue that answers "empty" must mean it: no dequeue begun after it may
// still find an entry (nothing is enqueued meanwhile). A consumer that read its dummy's link
// after another consumer had taken that node out and cleared it would answer empty too early.
TEST(LockFreeQueue, EmptyAnswerUnderConcurrentConsumersMeansTheQueueIsEmpty)
{
    constexpr int kConsumers = 4;
    constexpr int kEntries = 20000;
    LockFreeQueue* queue = CreateLockFreeQueue(kMemThread);
    // Filled before any consumer starts and never added to afterwards, so once the queue is empty
    // it must stay empty.
    for (int i = 0; i < kEntries; ++i)
        queue->Enqueue(NewQueueNode(static_cast<uintptr_t>(i), 0));

    std::atomic<bool> emptySeen{false};
    std::atomic<int> foundAfterEmpty{0};
    std::vector<std::vector<AtomicNode*>> returned(kConsumers);
    RunOnThreads(kConsumers,
                 [&](int consumer)
                 {
                     for (;;)
                     {
                         // Must be read before the dequeue. If it were read afterwards, another
                         // consumer could take the last entry and report empty in between, and
                         // this thread's legitimate entry would be counted as a fault.
                         const bool emptyBefore = emptySeen.load();
                         AtomicNode* node = queue->Dequeue();
                         if (node == nullptr)
                         {
                             // With no producers left, one empty answer is final and the consumer
                             // quits without retrying. The flag is set only after its Dequeue has
                             // returned, so a thread that sees it true begins its own dequeue
                             // later than that one.
                             emptySeen.store(true);
                             return;
                         }
                         // Clearing the link while other consumers may still be looking at this
                         // node creates the race under test. The node itself is not freed until
                         // after the join, so a late read still finds valid memory.
                         node->SetNext(nullptr);
                         returned[consumer].push_back(node);
                         if (emptyBefore)
                             foundAfterEmpty.fetch_add(1);
                     }
                 });

    EXPECT_EQ(0, foundAfterEmpty.load()) << "a dequeue answered empty while entries were waiting";
    size_t drained = 0;
    for (const std::vector<AtomicNode*>& list : returned)
        drained += list.size();
    // Catches the case where the consumers all quit too early: foundAfterEmpty would stay 0, but
    // fewer than 20000 nodes would have been returned.
    EXPECT_EQ(static_cast<size_t>(kEntries), drained);
    EXPECT_TRUE(queue->IsEmpty());

    DestroyLockFreeQueue(queue, kMemThread);
    for (const std::vector<AtomicNode*>& list : returned)
        for (AtomicNode* node : list)
            VIREL_FREE(kMemThread, node);
}
