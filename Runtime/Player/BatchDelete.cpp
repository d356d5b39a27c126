/*
 * Moves object destruction to a background thread by writing object pointers straight into a
 * shared stream that the thread reads back. BeginDeleteBatch reserves the room, the caller fills
 * it, and EndDeleteBatch unregisters the objects and submits the message; BatchDeleteObjects
 * repeats this until its ids run out. s_Worker selects the path: when it is null, a batch uses its
 * own array and is destroyed by the caller. A batch reserved in the stream must be ended before
 * StopBatchDeleteThread, because stopping frees the memory its pointers lie in.
 */
#include "Runtime/Player/BatchDelete.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Threads/Thread.h"
#include "Runtime/Core/Threads/ThreadedStreamBuffer.h"
#include "Runtime/Objects/Object.h"

#include <algorithm>

namespace
{
const ThreadedStreamBuffer::size_type kStreamSize = 0x100000;
// Only the stop writes it.
const int32_t kQuitMessage = 0;

struct BatchDeleteWorker
{
    Thread thread;
    ThreadedStreamBuffer stream{kMemGarbageCollector};
};

BatchDeleteWorker* s_Worker = nullptr;
uint64_t s_CommittedBatches = 0;

void* BatchDeleteThreadMain(void* userData)
{
    ThreadedStreamBuffer& stream = *static_cast<ThreadedStreamBuffer*>(userData);
    for (;;)
    {
        const int32_t count = stream.ReadValueType<int32_t>();
        // A negative count or one above 256 ends the loop just like the quit message, before a
        // read length is computed from it.
        if (count <= kQuitMessage || count > DeleteBatch::kMaxObjects)
        {
            stream.ReadReleaseData();
            return nullptr;
        }
        // Size and alignment must match the reservation in BeginDeleteBatch, or reader and writer
        // drift apart. With 8-byte pointers, 256 entries take 2048 bytes.
        Object* const* objects = static_cast<Object* const*>(
            stream.GetReadDataPointer(static_cast<uint32_t>(count) * sizeof(Object*), alignof(Object*)));
        for (int32_t i = 0; objects != nullptr && i < count; ++i)
            if (objects[i] != nullptr)
                Object::DestroyBatched(objects[i]);
        // Released only after the loop, since the array is read in place and the writer may reuse
        // the room once it is released.
        stream.ReadReleaseData();
    }
}
} // namespace

void StartBatchDeleteThread()
{
    if (s_Worker != nullptr)
        return;
    BatchDeleteWorker* worker = VIREL_NEW(BatchDeleteWorker, kMemGarbageCollector)();
    if (!worker->stream.Create(ThreadedStreamBuffer::kModeThreaded, kStreamSize))
    {
        VIREL_DELETE(worker, kMemGarbageCollector);
        return;
    }
    worker->thread.SetName("BatchDeleteObjects");
    worker->thread.SetPriority(kBelowNormalPriority);
    if (!worker->thread.Run(&BatchDeleteThreadMain, &worker->stream))
    {
        VIREL_DELETE(worker, kMemGarbageCollector);
        return;
    }
    // Published only once the thread runs, so a failed start leaves null here and batches keep
    // using their local array.
    s_Worker = worker;
}

void StopBatchDeleteThread()
{
    BatchDeleteWorker* worker = s_Worker;
    if (worker == nullptr)
        return;
    // The quit message queues behind the batches already submitted, so the thread destroys those
    // first.
    worker->stream.WriteValueType<int32_t>(kQuitMessage);
    worker->stream.WriteSubmitData();
    worker->stream.WakeReader();
    // The thread reads the stream inside the worker, so the worker may be deleted only after the
    // thread has ended.
    worker->thread.WaitForExit(kThreadWaitSignalQuit);
    s_Worker = nullptr;
    VIREL_DELETE(worker, kMemGarbageCollector);
}

bool IsBatchDeleteThreadRunning()
{
    return s_Worker != nullptr;
}

void BeginDeleteBatch(DeleteBatch& batch, int32_t wanted)
{
    batch.capacity = 0;
    batch.filled = 0;
    batch.objects = nullptr;
    if (wanted <= 0)
        return;
    const int32_t count = std::min(wanted, DeleteBatch::kMaxObjects);
    if (s_Worker != nullptr)
    {
        ThreadedStreamBuffer& stream = s_Worker->stream;
        // This is the reserved count, not the filled one, which is unknown until EndDeleteBatch.
        stream.WriteValueType<int32_t>(count);
        batch.objects = static_cast<Object**>(
            stream.GetWriteDataPointer(static_cast<uint32_t>(count) * sizeof(Object*), alignof(Object*)));
    }
    else
        batch.objects = batch.localObjects;
    if (batch.objects != nullptr)
        batch.capacity = count;
}

void EndDeleteBatch(DeleteBatch& batch)
{
    if (batch.capacity == 0 || batch.objects == nullptr)
        return;
    const int32_t filled = std::min(std::max(batch.filled, 0), batch.capacity);
    LockObjectCreation();
    for (int32_t i = 0; i < filled; ++i)
    {
        // Unregistering clears the id: a second entry of the same object must not free it twice.
        Object* object = batch.objects[i];
        if (object != nullptr && object->GetInstanceID() != 0)
            Object::UnregisterForBatchedDestroy(object);
        else
            batch.objects[i] = nullptr;
    }
    // The thread walks the full reserved count, so slots the caller did not fill must be null
    // instead of leftover bytes. With 88 reserved and 80 filled, the last 8 are cleared.
    for (int32_t i = filled; i < batch.capacity; ++i)
        batch.objects[i] = nullptr;
    UnlockObjectCreation();
    if (batch.objects == batch.localObjects)
    {
        for (int32_t i = 0; i < filled; ++i)
            Object::DestroyBatched(batch.objects[i]);
    }
    else if (s_Worker != nullptr)
        s_Worker->stream.WriteSubmitData();
    ++s_CommittedBatches;
    batch.capacity = 0;
    batch.filled = 0;
    batch.objects = nullptr;
}

void BatchDeleteObjects(const int32_t* instanceIds, size_t count)
{
    DeleteBatch batch;
    size_t next = 0;
    while (next < count)
    {
        // The minimum is taken in size_t, so a large count is cut to 256 before the cast. 600 ids
        // give batches of 256, 256 and 88.
        BeginDeleteBatch(batch, static_cast<int32_t>(std::min<size_t>(count - next, DeleteBatch::kMaxObjects)));
        // Without room, next would not advance and the loop would not end.
        if (batch.capacity == 0)
            return;
        for (int32_t i = 0; i < batch.capacity; ++i)
            batch.objects[i] = Object::IDToPointer(instanceIds[next + static_cast<size_t>(i)]);
        batch.filled = batch.capacity;
        // Must come before EndDeleteBatch, which resets the capacity to 0.
        next += static_cast<size_t>(batch.capacity);
        EndDeleteBatch(batch);
    }
}

uint64_t GetCommittedDeleteBatchCount()
{
    return s_CommittedBatches;
}
