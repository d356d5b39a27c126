/*
 * Serves file reads on a worker thread or on the caller's own, through one small cache of open
 * files. A queued command goes from the pending array into the worker's batch, is read through the
 * cache and is then finished under the queue mutex, which also settles the race with a thread
 * about to wait for it. Synchronous reads skip the queue and take only the file-cache mutex. The
 * free functions at the end forward to a process-wide instance, or fail the command when there is
 * none. Shutdown refuses new requests first, then drains the queue, and closes the files last.
 */
#include "Runtime/Files/AsyncReadManager.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Files/FileAccessor.h"
#include "Runtime/Files/FilesLibrary.h"

#include <utility>

namespace
{
// Starting capacity for both the pending array and the worker's batch, because the two are swapped
// on each wake-up.
constexpr size_t kPendingReserve = 16;

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// finished construction behind it.
std::atomic<AsyncReadManager*> g_AsyncReadManager{nullptr};

void CleanupAsyncReadManagerAtShutdown(void*)
{
    DestroyAsyncReadManager();
}

} // namespace

AsyncReadCommand::AsyncReadCommand()
    : path(kMemString), buffer(nullptr), size(0), offset(0), refusal(0), userData(nullptr),
      m_Status(kAsyncReadNotIssued), m_Waiting(false), m_Manager(nullptr)
{
}

AsyncReadManager::AsyncReadManager() : m_Pending(kMemFile), m_ShuttingDown(false), m_UseCounter(0)
{
    m_Pending.reserve(kPendingReserve);
    for (CachedFile& slot : m_Cache)
    {
        slot.file = nullptr;
        slot.path = core::string(kMemFile);
        // Stamps handed out start at 1, so 0 marks a free slot as older than one in use.
        slot.stamp = 0;
    }
    m_Thread.SetName("AsyncReadManager");
    // The thread starts last because its loop uses the queue and the cache slots prepared above.
    m_Thread.Run(&WorkerEntry, this);
}

AsyncReadManager::~AsyncReadManager()
{
    {
        // From here on requests fail at once; what is queued already is still read.
        ScopedMutexLock lock(m_QueueMutex);
        m_ShuttingDown = true;
    }
    m_Thread.SignalQuit();
    // The worker may be asleep on an empty queue. Quit is signalled before this wake-up, so the
    // pass it causes finds both exit conditions met.
    m_RequestSemaphore.Signal();
    m_Thread.WaitForExit(kThreadWaitNone);

    // The reader thread could not be started: nobody else will serve what is queued.
    dynamic_array<AsyncReadCommand*> leftover(kMemFile);
    {
        ScopedMutexLock lock(m_QueueMutex);
        // The commands are moved out under the lock and finished after it, since Complete takes
        // the same mutex.
        leftover.swap(m_Pending);
    }
    for (AsyncReadCommand* command : leftover)
        Complete(*command, kAsyncReadFailed);

    ScopedMutexLock lock(m_FileCacheMutex);
    for (CachedFile& slot : m_Cache)
        CloseSlot(slot);
}

bool AsyncReadManager::IsServable(const AsyncReadCommand& command)
{
    // An empty path would match a free cache slot, whose file is not open.
    if (command.path.empty())
    {
        ErrorString("Asynchronous read refused: the command has no file path");
        return false;
    }
    // A command of size zero may leave its buffer null.
    if (command.buffer == nullptr && command.size != 0)
    {
        ErrorStringMsg("Asynchronous read of %s refused: the command has no destination buffer", command.path.c_str());
        return false;
    }
    return true;
}

void AsyncReadManager::Request(AsyncReadCommand& command)
{
    if (!IsServable(command))
    {
        Complete(command, kAsyncReadFailed);
        return;
    }
    bool queued = false;
    {
        ScopedMutexLock lock(m_QueueMutex);
        command.m_Manager = this;
        if (!m_ShuttingDown)
        {
            // Status and queue entry change under one lock, after the manager pointer is set. A
            // thread that sees the command in progress can therefore rely on that pointer when it
            // waits.
            command.m_Status.store(kAsyncReadInProgress, std::memory_order_release);
            m_Pending.push_back(&command);
            queued = true;
        }
    }
    if (queued)
    {
        m_RequestSemaphore.Signal();
        return;
    }
    ErrorStringMsg("Asynchronous read of %s refused: the read manager is shutting down", command.path.c_str());
    Complete(command, kAsyncReadFailed);
}

void AsyncReadManager::WaitForCommand(AsyncReadCommand& command)
{
    if (command.GetStatus() != kAsyncReadInProgress)
        return;
    {
        ScopedMutexLock lock(m_QueueMutex);
        // The command may have finished between the first check and the lock. Complete holds the
        // same mutex, so either this check sees the final status or Complete sees the waiting flag
        // set below; without it the wait could miss its signal.
        if (command.GetStatus() != kAsyncReadInProgress)
            return;
        command.m_Waiting = true;
    }
    command.m_Done.WaitForSignal();
    // Taken again so that the reader thread has let go of the command before the caller may
    // free it.
    ScopedMutexLock lock(m_QueueMutex);
    command.m_Waiting = false;
}

// Must be called without the queue mutex held. The semaphore is signalled only for a registered
// waiter, so a command that nobody waited for carries no leftover signal into its next use.
void AsyncReadManager::Complete(AsyncReadCommand& command, AsyncReadStatus status)
{
    ScopedMutexLock lock(m_QueueMutex);
    // Read before the status is stored: a caller polling the status may free the command as
    // soon as it sees it finished. A waiter cannot, because it takes this mutex first.
    const bool wake = command.m_Waiting;
    command.m_Status.store(status, std::memory_order_release);
    if (wake)
        command.m_Done.Signal();
}

void AsyncReadManager::ReadSynchronously(AsyncReadCommand& command)
{
    if (!IsServable(command))
    {
        command.m_Status.store(kAsyncReadFailed, std::memory_order_release);
        return;
    }
    ScopedMutexLock lock(m_FileCacheMutex);
    // The status goes straight to done or failed without passing through in progress, so there is
    // no waiter to wake and Complete is not needed.
    command.m_Status.store(ReadThroughCache(command), std::memory_order_release);
}

AsyncReadStatus AsyncReadManager::ReadThroughCache(AsyncReadCommand& command)
{
    FileAccessor* file = GetOpenFile(command.path);
    if (file == nullptr)
        return kAsyncReadFailed;
    uint64_t bytesRead = 0;
    file->ReadAt(command.offset, command.size, command.buffer, &bytesRead);
    // Success is judged by the byte count alone: 50 bytes delivered for a request of 100 is a
    // failure, though those 50 stay in the buffer.
    return bytesRead == command.size ? kAsyncReadDone : kAsyncReadFailed;
}

// Returns the open file for a path, opening it in the least recently used slot on a miss. The
// caller holds the file-cache mutex, and the pointer stays valid only while it does, since a later
// miss or close can delete the accessor.
FileAccessor* AsyncReadManager::GetOpenFile(const core::string& path)
{
    const int32_t stamp = ++m_UseCounter;
    for (CachedFile& slot : m_Cache)
    {
        if (!slot.path.empty() && slot.path == path)
        {
            slot.stamp = stamp;
            return slot.file;
        }
    }

    CachedFile* oldest = &m_Cache[0];
    for (CachedFile& slot : m_Cache)
    {
        // Free slots carry stamp 0 and go first. With ten files stamped 1 to 10, reusing the first
        // restamps it 11, so an eleventh path evicts the file stamped 2.
        if (slot.stamp < oldest->stamp)
            oldest = &slot;
    }
    CloseSlot(*oldest);

    FileAccessor* file = VIREL_NEW(FileAccessor, kMemFile)();
    if (!file->Open(path.c_str(), FileRead))
    {
        VIREL_DELETE(file, kMemFile);
        ErrorStringMsg("Could not open file %s for read", path.c_str());
        // The evicted slot was already reset by CloseSlot, so a failed open leaves it free for the
        // next miss.
        return nullptr;
    }
    oldest->file = file;
    oldest->path = path;
    oldest->stamp = stamp;
    return file;
}

void AsyncReadManager::CloseSlot(CachedFile& slot)
{
    if (slot.file != nullptr)
    {
        // Deleting the accessor also lets go of its entry, and so of the handler behind it.
        slot.file->Close();
        VIREL_DELETE(slot.file, kMemFile);
        slot.file = nullptr;
    }
    slot.path.clear();
    slot.stamp = 0;
}

void AsyncReadManager::CloseCachedFile(const char* path)
{
    if (path == nullptr || path[0] == 0)
        return;
    ScopedMutexLock lock(m_FileCacheMutex);
    for (CachedFile& slot : m_Cache)
    {
        if (!slot.path.empty() && slot.path == path)
        {
            // One match is enough: GetOpenFile searches the slots before it opens, so a path
            // occupies at most one.
            CloseSlot(slot);
            return;
        }
    }
}

dynamic_array<core::string> AsyncReadManager::GetCachedPaths()
{
    dynamic_array<core::string> paths(kMemFile);
    ScopedMutexLock lock(m_FileCacheMutex);
    for (const CachedFile& slot : m_Cache)
        paths.push_back(slot.path);
    return paths;
}

void* AsyncReadManager::WorkerEntry(void* self)
{
    static_cast<AsyncReadManager*>(self)->WorkerLoop();
    return nullptr;
}

void AsyncReadManager::WorkerLoop()
{
    dynamic_array<AsyncReadCommand*> batch(kMemFile);
    batch.reserve(kPendingReserve);
    for (;;)
    {
        m_RequestSemaphore.WaitForSignal();
        bool drained = false;
        {
            ScopedMutexLock lock(m_QueueMutex);
            // Takes the whole queue at once, so requests can be added while the batch is read.
            // Later signals for commands already taken just find an empty batch.
            batch.swap(m_Pending);
            // Once shutdown has begun nothing new arrives, so an empty queue after this take
            // means every accepted command is being served.
            drained = m_ShuttingDown;
        }
        for (AsyncReadCommand* command : batch)
        {
            if (command->refusal != 0)
            {
                Complete(*command, kAsyncReadFailed);
                continue;
            }
            AsyncReadStatus status;
            {
                // Locked per command rather than per batch, which lets synchronous reads and file
                // closes in between two queued reads.
                ScopedMutexLock lock(m_FileCacheMutex);
                status = ReadThroughCache(*command);
            }
            Complete(*command, status);
        }
        // The batch must be empty before the next swap hands it back as the pending array, or
        // finished commands would be served again.
        batch.clear();
        // Both conditions matter: a batch taken before shutdown began may have been followed by
        // more requests, so the loop goes round once more for them.
        if (drained && m_Thread.IsQuitSignaled())
            break;
    }
}

AsyncReadManager* GetAsyncReadManager()
{
    return g_AsyncReadManager.load(std::memory_order_acquire);
}

void CreateAsyncReadManager()
{
    if (GetAsyncReadManager() != nullptr)
        return;
    g_AsyncReadManager.store(VIREL_NEW(AsyncReadManager, kMemFile)(), std::memory_order_release);
}

void DestroyAsyncReadManager()
{
    // The pointer is cleared before the manager is destroyed, so requests that look it up from
    // here on fail at once while the queue is being drained.
    AsyncReadManager* manager = g_AsyncReadManager.exchange(nullptr, std::memory_order_acq_rel);
    VIREL_DELETE(manager, kMemFile);
}

void AsyncReadRequest(AsyncReadCommand& command)
{
    AsyncReadManager* manager = GetAsyncReadManager();
    if (manager != nullptr)
    {
        manager->Request(command);
        return;
    }
    ErrorStringMsg("Asynchronous read of %s refused: there is no read manager", command.path.c_str());
    command.m_Status.store(kAsyncReadFailed, std::memory_order_release);
}

void AsyncReadSyncRequest(AsyncReadCommand& command)
{
    AsyncReadManager* manager = GetAsyncReadManager();
    if (manager != nullptr)
    {
        manager->ReadSynchronously(command);
        return;
    }
    ErrorStringMsg("Read of %s refused: there is no read manager", command.path.c_str());
    command.m_Status.store(kAsyncReadFailed, std::memory_order_release);
}

void AsyncReadWaitForCommand(AsyncReadCommand& command)
{
    if (command.GetStatus() != kAsyncReadInProgress)
        return;
    // Only a queued command is in progress, and a manager finishes its queue before it goes.
    command.m_Manager->WaitForCommand(command);
}

void AsyncReadCloseFile(const char* path)
{
    if (AsyncReadManager* manager = GetAsyncReadManager())
        manager->CloseCachedFile(path);
}

void RegisterAsyncReadManagerRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(nullptr, CleanupAsyncReadManagerAtShutdown, 0);
}
