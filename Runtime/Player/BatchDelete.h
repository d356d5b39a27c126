#pragma once
// Background deletion: the main thread takes objects out of the object registry (so nothing
// can find them any more) and hands them over in batches of at most 256 to the thread
// "BatchDeleteObjects", which runs their destructors and frees their memory, in the order the
// batches were committed and, within a batch, in array order.
//
// A batch is reserved in the thread's stream (BeginDeleteBatch), filled with up to its capacity
// of object pointers by the caller, and committed (EndDeleteBatch), which unregisters the
// objects under the object-creation lock and publishes them to the thread; null entries are
// skipped. A full stream makes BeginDeleteBatch wait until the thread has caught up. While no
// thread runs (before StartBatchDeleteThread, after StopBatchDeleteThread), a batch lives in its
// own storage and the commit destroys the objects at once, on the calling thread.
//
// The stream's messages: an int32 count of 1 to 256, padding to 8 bytes, count pointers; a
// count of 0 is the quit message, which only StopBatchDeleteThread writes: a batch asked for
// no objects reserves nothing and commits nothing, so no destruction can stop the thread.
//
// Threads: every function here runs on the main thread. Ownership: the objects of a committed
// batch belong to the deletion thread. Failure: none to report; a thread that cannot start
// leaves deletion on the main thread.

#include <cstddef>
#include <cstdint>

class Object;

struct DeleteBatch
{
    static constexpr int32_t kMaxObjects = 256;

    int32_t capacity = 0;
    int32_t filled = 0;
    Object** objects = nullptr;
    // The batch's room while no deletion thread runs.
    Object* localObjects[kMaxObjects];
};

// Main thread, from the engine's initialisation and cleanup. A second start, or a stop without
// a start, does nothing. Stopping deletes everything committed before it.
void StartBatchDeleteThread();
void StopBatchDeleteThread();
bool IsBatchDeleteThreadRunning();

// Reserves room for min(wanted, 256) objects; nothing for a count of 0 or less.
void BeginDeleteBatch(DeleteBatch& batch, int32_t wanted);
// Unregisters the first `filled` objects and passes the batch on; a batch with no room is left
// alone. The batch is empty afterwards.
void EndDeleteBatch(DeleteBatch& batch);

// Unregisters and deletes the objects of the ids in batches; ids whose objects are not loaded
// give null entries.
void BatchDeleteObjects(const int32_t* instanceIds, size_t count);

// The number of batches committed since start-up (whichever thread deleted them).
uint64_t GetCommittedDeleteBatchCount();
