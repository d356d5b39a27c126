#pragma once
// Queued messages to named game objects, and the pending-release list.
//
// A producer outside the engine's own code (a plugin entry point) asks for a script method to be
// called on a game object known only by its name: it locks the queue's mutex, appends a
// QueuedSendMessage whose strings and argument arrays it allocated with operator new[], and
// unlocks; the queue then owns those allocations. Once per frame the player loop's
// queued-message phase calls ProcessQueuedSendMessages on the main thread, which finds each
// named object, sends it the message as GameObject.SendMessage does and frees every request,
// delivered or not. The requests are taken out of the queue under its mutex and delivered
// without it, so a receiver may enqueue again (its requests wait for the next frame).
//
// The pending-release list holds records shared with loading threads; once per frame the sweep
// phase releases those that are complete and no longer in use. Nothing in this engine adds
// entries or requests, so both normally stay empty.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Threads/Mutex.h"

#include <cstdint>

class ThreadSharedObject;

enum SendMessageArgumentKind : int32_t
{
    kSendMessageArgumentNone = 0,
    kSendMessageArgumentInt = 2,
    kSendMessageArgumentFloat = 3,
    kSendMessageArgumentString = 4,
    kSendMessageArgumentArray = 5,
};

// A tagged value; arrays nest. Any kind other than 2..5 means no argument.
struct SendMessageArgument
{
    int32_t kind;
    int32_t intValue;
    float floatValue;
    uint64_t stringLength; // bytes of UTF-8 text
    char* string;
    uint64_t elementCount;
    SendMessageArgument* elements;
};

struct QueuedSendMessage
{
    uint64_t reserved0;
    char* objectName; // null reads as ""
    uint64_t reserved1;
    char* methodName; // null reads as ""
    SendMessageArgument argument;
};

struct SendMessageQueue
{
    Mutex mutex;
    core::string unused;
    dynamic_array<QueuedSendMessage> requests;

    SendMessageQueue();
};

// Arguments nest at most this deep; deeper levels arrive as null.
enum
{
    kMaxSendMessageArgumentDepth = 10
};

// The queue, created on the first call and never destroyed.
SendMessageQueue* GetSendMessageQueue();
// Delivers, then frees, every queued request. Main thread.
void ProcessQueuedSendMessages(SendMessageQueue* queue);
// Frees the argument's strings and nested arrays (not the argument itself).
void FreeSendMessageArgument(SendMessageArgument& argument);

struct PendingReleaseEntry
{
    PendingReleaseEntry* prev;
    PendingReleaseEntry* next;
    int32_t useCount;
    bool inUse;
    bool complete;
    bool released;
    ThreadSharedObject* sharedData;
    core::string name;
};

// Links a new entry (label File, one use held by the list) and answers it; null when the list
// does not exist. The list takes one reference of sharedData.
PendingReleaseEntry* AddPendingReleaseEntry(const char* name, ThreadSharedObject* sharedData);
// Drops one use of an entry; the last use releases its shared data and frees it.
void ReleasePendingEntryUse(PendingReleaseEntry* entry);
// Releases every entry that is not in use, holds shared data and is complete. Main thread.
void SweepPendingReleaseList();
// Number of linked entries (0 when the list does not exist).
unsigned GetPendingReleaseCount();

void RegisterSendMessageQueueRecords();
