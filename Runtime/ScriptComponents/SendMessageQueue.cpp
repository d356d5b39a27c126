/*
 * Delivers queued messages to game objects found by path, and keeps a list of shared data waiting
 * to be released. Messages are swapped out under the queue's lock, then converted to managed
 * arguments and sent one by one without it, and freed together at the end. The release list is a
 * ring around a head entry that carries no data: new entries join at the tail, and a sweep takes
 * out those that are complete and not in use. The ring exists only between its registered start-up
 * and clean-up callbacks; outside that time adding, sweeping and counting have no effect.
 */
#include "Runtime/ScriptComponents/SendMessageQueue.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Threads/ThreadSharedObject.h"
#include "Runtime/Objects/FindGameObjectByPath.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/ScriptQueries.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <new>

namespace
{
SendMessageQueue* s_Queue = nullptr;
// Main thread only, like the conversion itself.
int s_ArgumentDepth = 0;

// Builds the managed value and calls itself for the elements of an array. An unknown kind or a
// class that is not available gives null, and the message is then sent with a null argument.
ScriptingObjectPtr ConvertArgument(const SendMessageArgument& argument)
{
    // Lowers the count again on each of the return paths below.
    struct DepthScope
    {
        DepthScope() { ++s_ArgumentDepth; }
        ~DepthScope() { --s_ArgumentDepth; }
    } depth;
    // The count already includes this call: a plain argument has depth 1, the elements of an array
    // depth 2. A value beyond the limit becomes null, and the rest of the message is still built.
    if (s_ArgumentDepth > kMaxSendMessageArgumentDepth)
        return nullptr;
    const ScriptingManagerCommonClasses& classes = GetScriptingManagerCommonClasses();
    switch (argument.kind)
    {
    case kSendMessageArgumentInt:
        return classes.int32 != nullptr ? ManagedRuntime::Box(classes.int32, &argument.intValue) : nullptr;
    case kSendMessageArgumentFloat:
        return classes.floatClass != nullptr ? ManagedRuntime::Box(classes.floatClass, &argument.floatValue) : nullptr;
    case kSendMessageArgumentString:
    {
        // A null string becomes an empty managed string, not a null reference.
        ScriptingStringPtr text =
            argument.string != nullptr
                ? ManagedRuntime::NewStringWithLength(argument.string, static_cast<int>(argument.stringLength))
                : ManagedRuntime::NewStringWithLength("", 0);
        return reinterpret_cast<ScriptingObjectPtr>(text);
    }
    case kSendMessageArgumentArray:
    {
        if (classes.systemObject == nullptr)
            return nullptr;
        // Without elements the stored count is ignored and the array is empty.
        const int count = argument.elements != nullptr ? static_cast<int>(argument.elementCount) : 0;
        // The elements are of the system object class, so boxed numbers, strings and nested arrays
        // can stand side by side in one array.
        ScriptingArrayPtr array = ManagedRuntime::NewArray(
            classes.systemObject, ManagedRuntime::GetArrayElementSize(classes.systemObject), count);
        if (array == nullptr)
            return nullptr;
        for (int i = 0; i < count; ++i)
            ManagedRuntime::SetArrayElementReference(array, i, ConvertArgument(argument.elements[i]));
        return reinterpret_cast<ScriptingObjectPtr>(array);
    }
    default:
        return nullptr;
    }
}

// Both names are freed with delete[], so they must come from new[]. The pointers are cleared, and
// since delete[] ignores null, a repeated call frees nothing twice.
void FreeRequest(QueuedSendMessage& request)
{
    FreeSendMessageArgument(request.argument);
    delete[] request.methodName;
    delete[] request.objectName;
    request.methodName = nullptr;
    request.objectName = nullptr;
}

// A circular, doubly linked list in which head is only a marker. An empty list is head linked to
// itself, so adding and removing need no special case for the ends.
struct PendingReleaseList
{
    Mutex mutex;
    PendingReleaseEntry head;
};
PendingReleaseList* s_PendingList = nullptr;

// Takes the mutex itself. The entry is left linked to itself, so unlinking it again would not
// disturb the list.
void Unlink(PendingReleaseEntry* entry)
{
    ScopedMutexLock lock(s_PendingList->mutex);
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    entry->prev = entry->next = entry;
}

void CreatePendingReleaseList(void*)
{
    if (s_PendingList != nullptr)
        return;
    s_PendingList = VIREL_NEW(PendingReleaseList, kMemFile)();
    PendingReleaseEntry& head = s_PendingList->head;
    // The walks over the list stop when they come back to head, so this link must exist before the
    // first of them.
    head.prev = head.next = &head;
    head.useCount = 0;
    head.inUse = head.complete = head.released = false;
    head.sharedData = nullptr;
}

void DestroyPendingReleaseList(void*)
{
    if (s_PendingList == nullptr)
        return;
    PendingReleaseEntry& head = s_PendingList->head;
    // Starts from head.next each time, since every round removes the first entry. Only the list's
    // own use is given back; an entry with another use counted lives on after the list.
    while (head.next != &head)
    {
        PendingReleaseEntry* entry = head.next;
        Unlink(entry);
        ReleasePendingEntryUse(entry);
    }
    VIREL_DELETE(s_PendingList, kMemFile);
    s_PendingList = nullptr;
}
} // namespace

SendMessageQueue::SendMessageQueue() : unused(kMemString), requests(kMemManager) {}

SendMessageQueue* GetSendMessageQueue()
{
    // Created on first use and never destroyed: a producer may come at any time.
    if (s_Queue == nullptr)
        s_Queue = new SendMessageQueue();
    return s_Queue;
}

// Frees the elements, at all depths, before the array that holds them. The pointers are cleared,
// and a null elements pointer is what makes a second call skip the loop, as elementCount keeps its
// value.
void FreeSendMessageArgument(SendMessageArgument& argument)
{
    if (argument.elements != nullptr)
    {
        for (uint64_t i = 0; i < argument.elementCount; ++i)
            FreeSendMessageArgument(argument.elements[i]);
        delete[] argument.elements;
    }
    delete[] argument.string;
    argument.elements = nullptr;
    argument.string = nullptr;
}

void ProcessQueuedSendMessages(SendMessageQueue* queue)
{
    if (queue == nullptr)
        return;
    // Taken out under the lock and delivered without it: a receiver that enqueues (or a
    // producer on another thread) must not wait on a lock held across script code.
    dynamic_array<QueuedSendMessage> requests(kMemManager);
    {
        ScopedMutexLock lock(queue->mutex);
        if (queue->requests.empty())
            return;
        // The queue is left empty, so a message enqueued by a receiver waits for the next call of
        // this function.
        requests.swap(queue->requests);
    }
    for (size_t i = 0; i < requests.size(); ++i)
    {
        const QueuedSendMessage& request = requests[i];
        const char* objectName = request.objectName != nullptr ? request.objectName : "";
        const char* methodName = request.methodName != nullptr ? request.methodName : "";
        // An empty path is not looked up and ends in the not-found message below. One failed
        // message does not hold up the others.
        GameObject* gameObject = objectName[0] != '\0' ? FindGameObjectByPath(objectName) : nullptr;
        if (gameObject == nullptr)
        {
            PrintConsole("SendMessage: object %s not found!\n", objectName);
            continue;
        }
        ScriptingObjectPtr argument = ConvertArgument(request.argument);
        // SendScriptMessage also returns false for an object that is not active in the hierarchy,
        // which is therefore reported in the same words.
        if (!SendScriptMessage(*gameObject, methodName, argument))
            PrintConsole("SendMessage: object %s does not have receiver for function %s!\n", objectName, methodName);
    }
    // Counts down with i - 1 as the index, because an unsigned index could not go below zero to
    // end the loop. Three requests are freed in the order 2, 1, 0.
    for (size_t i = requests.size(); i > 0; --i)
        FreeRequest(requests[i - 1]);
}

PendingReleaseEntry* AddPendingReleaseEntry(const char* name, ThreadSharedObject* sharedData)
{
    if (s_PendingList == nullptr)
        return nullptr;
    PendingReleaseEntry* entry = VIREL_NEW(PendingReleaseEntry, kMemFile)();
    // This one use belongs to the list, and the sweep or the clean-up gives it back.
    entry->useCount = 1;
    entry->inUse = entry->complete = entry->released = false;
    entry->sharedData = sharedData;
    entry->name = core::string(name != nullptr ? name : "", kMemFile);
    // The entry holds its own reference to the shared data, matched by the Release in
    // ReleasePendingEntryUse.
    if (sharedData != nullptr)
        sharedData->AddRef();
    // The entry's own data is filled in before the lock is taken; only the linking needs it.
    ScopedMutexLock lock(s_PendingList->mutex);
    PendingReleaseEntry& head = s_PendingList->head;
    entry->prev = head.prev;
    entry->next = &head;
    head.prev->next = entry;
    head.prev = entry;
    return entry;
}

void ReleasePendingEntryUse(PendingReleaseEntry* entry)
{
    // A count going from 2 to 1 leaves the entry alone; from 1 to 0 it drops the shared data and
    // deletes the entry, after which the caller's pointer is dead.
    if (entry == nullptr || --entry->useCount > 0)
        return;
    if (entry->sharedData != nullptr)
        entry->sharedData->Release();
    VIREL_DELETE(entry, kMemFile);
}

void SweepPendingReleaseList()
{
    if (s_PendingList == nullptr)
        return;
    PendingReleaseEntry& head = s_PendingList->head;
    for (PendingReleaseEntry* entry = head.next; entry != &head;)
    {
        // Read first, because Unlink points the entry at itself and the release may delete it.
        PendingReleaseEntry* next = entry->next;
        // An entry without shared data is passed over even when it is complete.
        if (!entry->inUse && entry->sharedData != nullptr && entry->complete)
        {
            // Set while the entry surely exists; whoever still has a use of it can read the mark
            // afterwards.
            entry->released = true;
            Unlink(entry);
            ReleasePendingEntryUse(entry);
        }
        entry = next;
    }
}

unsigned GetPendingReleaseCount()
{
    if (s_PendingList == nullptr)
        return 0;
    ScopedMutexLock lock(s_PendingList->mutex);
    // Counted afresh on each call by walking the ring. The head is left out, so an empty ring
    // gives 0.
    unsigned count = 0;
    for (const PendingReleaseEntry* entry = s_PendingList->head.next; entry != &s_PendingList->head;
         entry = entry->next)
        ++count;
    return count;
}

void RegisterSendMessageQueueRecords()
{
    // Only hands over the two callbacks. Until the first has run, AddPendingReleaseEntry returns
    // null.
    RegisterRuntimeInitializeAndCleanup::Register(&CreatePendingReleaseList, &DestroyPendingReleaseList, 0);
}
