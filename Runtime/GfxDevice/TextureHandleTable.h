#pragma once
// The process-wide map from a texture id to the device back end's record of that texture (the
// OpenGL ES device's texture record, a native texture object elsewhere). Created on the main
// thread when the graphics device is initialised and destroyed after the device is, while no
// rendering runs. In between, any thread may look ids up (render jobs, the render thread) under
// the reader side of the table's spin lock; setting and erasing take the writer side. The table
// does not own the records it points to. Ids -1 and -2 mark empty and deleted buckets and are
// refused with a logged error; so is every operation while the table does not exist.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// A reader-writer lock that never sleeps: readers raise the lock word from n to n+1 and lower it
// when done; a writer swaps 0 for kWriterValue. Each side yields while the other holds the word.
// For short critical sections only; not recursive.
class ReadWriteSpinLock
{
public:
    static constexpr int32_t kWriterValue = -15;

    void ReadLock();
    void ReadUnlock();
    void WriteLock();
    void WriteUnlock();
    // The lock word, for diagnostics and tests; stale as soon as it is read.
    int32_t GetWord() const { return m_Word.load(std::memory_order_relaxed); }
    void Reset() { m_Word.store(0, std::memory_order_release); }

    class AutoReadLock
    {
    public:
        explicit AutoReadLock(ReadWriteSpinLock& lock) : m_Lock(lock) { m_Lock.ReadLock(); }
        ~AutoReadLock() { m_Lock.ReadUnlock(); }
        AutoReadLock(const AutoReadLock&) = delete;
        AutoReadLock& operator=(const AutoReadLock&) = delete;

    private:
        ReadWriteSpinLock& m_Lock;
    };

    class AutoWriteLock
    {
    public:
        explicit AutoWriteLock(ReadWriteSpinLock& lock) : m_Lock(lock) { m_Lock.WriteLock(); }
        ~AutoWriteLock() { m_Lock.WriteUnlock(); }
        AutoWriteLock(const AutoWriteLock&) = delete;
        AutoWriteLock& operator=(const AutoWriteLock&) = delete;

    private:
        ReadWriteSpinLock& m_Lock;
    };

private:
    std::atomic<int32_t> m_Word{0};
};

class TextureHandleTable
{
public:
    static constexpr TextureHandle kEmptyKey = TextureHandle(0xFFFFFFFFu); // -1
    static constexpr TextureHandle kDeletedKey = TextureHandle(0xFFFFFFFEu); // -2
    static constexpr size_t kMinimumBucketCount = 32;

    // Makes the empty table (32 buckets) and frees the lock; false, logged, if it exists already.
    static bool Create();
    // Frees the table; nothing to do if it does not exist.
    static void Destroy();
    static bool IsCreated();

    // Stores the record for the id, inserting the id when absent (writer lock).
    static bool SetDeviceTexture(TextureHandle texture, void* record);
    // The record stored for the id, or null when there is none (reader lock).
    static void* FindDeviceTexture(TextureHandle texture);
    // Forgets the id; false when it was not there (writer lock).
    static bool EraseDeviceTexture(TextureHandle texture);

    // For diagnostics and tests: entries held and buckets allocated (reader lock).
    static size_t GetCount();
    static size_t GetBucketCount();
    static ReadWriteSpinLock& GetLock();
};
