#pragma once
// Reads byte ranges of files either on the manager's own thread "AsyncReadManager" (Request,
// then AsyncReadWaitForCommand) or on the calling thread (ReadSynchronously). Both paths share a
// cache of up to kCachedFileCount open files, replaced least recently used first, and every read
// through the cache runs under one file lock, so reads never overlap. Paths are opened through
// the virtual file system.
//
// A command belongs to its caller, who keeps it alive and leaves its request fields alone until
// its status is no longer kAsyncReadInProgress; one thread at most waits for it. Any thread may
// call every entry point. Failure is reported only through the status (kAsyncReadFailed): a file
// that cannot be opened also logs "Could not open file %s for read"; a short read keeps the bytes
// that came. A command that cannot be served at all (empty path, no buffer, a manager shutting
// down or gone) fails at once with a logged error instead of leaving its waiter blocked. Commands
// queued before shutdown begins are still read.
//
// The process instance is made by CreateAsyncReadManager during engine start-up and destroyed by
// DestroyAsyncReadManager at shutdown (main thread).

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Core/Threads/Semaphore.h"
#include "Runtime/Core/Threads/Thread.h"

#include <atomic>
#include <cstdint>

class AsyncReadManager;
class FileAccessor;

enum AsyncReadStatus : int32_t
{
    kAsyncReadDone = 0,
    kAsyncReadInProgress = 1,
    kAsyncReadFailed = 2,
    kAsyncReadNotIssued = 3,
};

class AsyncReadCommand
{
public:
    AsyncReadCommand();
    AsyncReadCommand(const AsyncReadCommand&) = delete;
    AsyncReadCommand& operator=(const AsyncReadCommand&) = delete;

    core::string path;
    void* buffer;
    uint64_t size;
    uint64_t offset;
    // Non-zero makes the reader thread fail the command without reading; synchronous reads
    // ignore it.
    int32_t refusal;
    void* userData;

    AsyncReadStatus GetStatus() const { return static_cast<AsyncReadStatus>(m_Status.load(std::memory_order_acquire)); }

private:
    friend class AsyncReadManager;
    friend void AsyncReadWaitForCommand(AsyncReadCommand& command);
    friend void AsyncReadRequest(AsyncReadCommand& command);
    friend void AsyncReadSyncRequest(AsyncReadCommand& command);

    std::atomic<int32_t> m_Status;
    bool m_Waiting; // guarded by the queue mutex of m_Manager
    AsyncReadManager* m_Manager;
    Semaphore m_Done;
};

class AsyncReadManager
{
public:
    enum
    {
        kCachedFileCount = 10
    };

    // Starts the reader thread.
    AsyncReadManager();
    // Finishes every command queued so far, stops the thread and closes the cached files.
    ~AsyncReadManager();
    AsyncReadManager(const AsyncReadManager&) = delete;
    AsyncReadManager& operator=(const AsyncReadManager&) = delete;

    void Request(AsyncReadCommand& command);
    void ReadSynchronously(AsyncReadCommand& command);
    void WaitForCommand(AsyncReadCommand& command);
    void CloseCachedFile(const char* path);

    // The paths of the cache slots in slot order (empty for a free slot), for diagnostics.
    dynamic_array<core::string> GetCachedPaths();
    const Thread& GetThread() const { return m_Thread; }

private:
    struct CachedFile
    {
        FileAccessor* file; // open when path is not empty
        core::string path;
        int32_t stamp;
    };

    static void* WorkerEntry(void* self);
    void WorkerLoop();
    void Complete(AsyncReadCommand& command, AsyncReadStatus status);
    // Reads the command through the cache; the file-cache mutex must be held.
    AsyncReadStatus ReadThroughCache(AsyncReadCommand& command);
    FileAccessor* GetOpenFile(const core::string& path);
    void CloseSlot(CachedFile& slot);
    // Logs and answers false for a command that can never be read.
    static bool IsServable(const AsyncReadCommand& command);

    dynamic_array<AsyncReadCommand*> m_Pending;
    Mutex m_QueueMutex;
    bool m_ShuttingDown; // guarded by m_QueueMutex
    Thread m_Thread;
    Semaphore m_RequestSemaphore;
    CachedFile m_Cache[kCachedFileCount];
    int32_t m_UseCounter;
    Mutex m_FileCacheMutex;
};

AsyncReadManager* GetAsyncReadManager();
void CreateAsyncReadManager();
void DestroyAsyncReadManager();

// The process instance's entry points. Without an instance a request or synchronous read fails
// with a logged error.
void AsyncReadRequest(AsyncReadCommand& command);
void AsyncReadSyncRequest(AsyncReadCommand& command);
// Returns once the command is no longer in progress; at once for a command never issued.
void AsyncReadWaitForCommand(AsyncReadCommand& command);
void AsyncReadCloseFile(const char* path);
