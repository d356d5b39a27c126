#pragma once
// Reference-counted storage of a memory file. Every storage object has its own mutex, taken by
// each operation, so several MemoryFiles may read and write one storage from different threads.
// The count starts at 1 for the creator; the last Release destroys the object with the label it
// was created with. LockContiguous keeps the mutex until UnlockContiguous. Nothing here logs;
// writes into borrowed bytes past their capacity are cut and the returned count tells.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Threads/Mutex.h"

#include <atomic>
#include <cstdint>

class MemoryFileData
{
public:
    explicit MemoryFileData(MemoryLabel label) : m_MemoryLabel(label) {}
    MemoryFileData(const MemoryFileData&) = delete;
    MemoryFileData& operator=(const MemoryFileData&) = delete;

    void Retain() { m_References.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    int GetReferenceCount() const { return m_References.load(std::memory_order_acquire); }
    MemoryLabel GetMemoryLabel() const { return m_MemoryLabel; }

    // The whole contents as one block (null when empty); the storage stays locked.
    virtual bool LockContiguous(void** contents) = 0;
    virtual void UnlockContiguous(void* contents) = 0;
    virtual uint64_t ReadBytes(uint64_t position, uint64_t size, void* destination) = 0;
    virtual uint64_t WriteBytes(uint64_t position, uint64_t size, const void* source) = 0;
    virtual void SetDataLength(uint64_t length) = 0;
    virtual uint64_t GetDataLength() = 0;
    // A deep copy under label File, with one reference for the caller.
    virtual MemoryFileData* Clone() = 0;

protected:
    virtual ~MemoryFileData() = default;

private:
    std::atomic<int> m_References{1};
    MemoryLabel m_MemoryLabel;
};

// Storage in fixed-size blocks, allocated on first write; a block never written reads as zeros.
class MultiBlocksMemoryFileData : public MemoryFileData
{
public:
    static constexpr uint64_t kDefaultBlockSize = 8192;

    MultiBlocksMemoryFileData(MemoryLabel label, uint64_t blockSize = kDefaultBlockSize);

    bool LockContiguous(void** contents) override;
    void UnlockContiguous(void* contents) override;
    uint64_t ReadBytes(uint64_t position, uint64_t size, void* destination) override;
    uint64_t WriteBytes(uint64_t position, uint64_t size, const void* source) override;
    void SetDataLength(uint64_t length) override;
    uint64_t GetDataLength() override;
    MemoryFileData* Clone() override;

    // Blocks that hold memory (for diagnostics and tests).
    size_t GetAllocatedBlockCount();

protected:
    ~MultiBlocksMemoryFileData() override;

private:
    uint8_t* AllocateBlock();
    void FreeBlock(uint8_t* block);

    MemoryLabel m_BlockLabel;
    uint64_t m_BlockSize;
    dynamic_array<uint8_t*> m_Blocks;
    uint64_t m_Length;
    Mutex m_Mutex;
};

// Storage in one block: the creator's bytes used in place (borrowed; they cannot grow), or owned
// bytes freed with the label.
class SingleBlockMemoryFileData : public MemoryFileData
{
public:
    // With data and size: those bytes, borrowed unless takeOwnership (then they must have been
    // allocated under label). With a size alone: that much room reserved. Otherwise empty.
    SingleBlockMemoryFileData(MemoryLabel label, void* data, uint64_t size, bool takeOwnership);

    bool LockContiguous(void** contents) override;
    void UnlockContiguous(void* contents) override;
    uint64_t ReadBytes(uint64_t position, uint64_t size, void* destination) override;
    uint64_t WriteBytes(uint64_t position, uint64_t size, const void* source) override;
    void SetDataLength(uint64_t length) override;
    uint64_t GetDataLength() override;
    MemoryFileData* Clone() override;

protected:
    ~SingleBlockMemoryFileData() override;

private:
    bool Reserve(uint64_t capacity);

    uint8_t* m_Bytes;
    uint64_t m_Length;
    uint64_t m_Capacity;
    bool m_Owned;
    Mutex m_Mutex;
};
