#pragma once
// A checking allocator that replaces every other one when the "debugallocator" option is
// given. Each block gets its own page mapping and ends right at the mapping's last page,
// which becomes a guard page (mode 2 inaccessible, mode 1 read-only, mode 0 left alone), so
// an overrun faults at once; freed mappings are unmapped, so a use after free faults too.
// Live blocks are recorded in an AddressTable: a double free, a foreign pointer or a block
// whose header was overwritten is reported with an error and left alone, never unmapped.
// Any thread may call it; the next mapping address advances atomically and a mutex guards
// the statistics and the table. Failure is a null result; the memory manager reports it.

#include "Runtime/Core/Allocator/AddressTable.h"
#include "Runtime/Core/Allocator/BaseAllocator.h"
#include "Runtime/Core/Threads/Mutex.h"

#include <atomic>
#include <cstdint>

class DebugAllocator : public BaseAllocator
{
public:
    enum GuardMode
    {
        kGuardNone = 0,
        kGuardReadOnly = 1,
        kGuardInaccessible = 2,
    };

    // Sits right before the user data. Distance and slack are 64-bit so that any alignment
    // (and the mapping slack it brings) is recorded exactly.
    struct Header
    {
        uint64_t size;
        uint64_t distance; // from the mapping start to the user data
        uint64_t slack;    // mapping size - size
        uint32_t marker;
        uint32_t unused;
    };
    static constexpr uint32_t kMarker = 0xDEB0A110u;

    explicit DebugAllocator(const char* name);
    ~DebugAllocator() override;

    void SetGuardMode(int mode) { m_GuardMode = mode; }
    int GetGuardMode() const { return m_GuardMode; }
    // The guard mode given by the option's value: '0' gives 0, '1' gives 1, anything else 2.
    static int GuardModeFromOption(const char* value);

    void* Allocate(size_t size, size_t alignment) override;
    void* Reallocate(void* block, size_t size, size_t alignment) override;
    void Deallocate(void* block) override;
    bool TryDeallocate(void* block) override;
    bool Contains(const void* block) const override;
    size_t GetBlockSize(const void* block) const override;

    size_t GetPageSize() const { return m_PageSize; }

private:
    static const Header* GetHeader(const void* block)
    {
        return reinterpret_cast<const Header*>(static_cast<const uint8_t*>(block) - sizeof(Header));
    }
    void* MapRegion(size_t size);
    // Unmaps a recorded block; reports and keeps it when its header was overwritten.
    void Release(void* block);

    size_t m_PageSize;
    size_t m_Granularity;
    int m_GuardMode;
    mutable Mutex m_Mutex;
    AddressTable m_Table;
    std::atomic<uint64_t> m_NextAddress;
};
