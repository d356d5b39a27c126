#pragma once
// Serves the global operator new and delete (label NewDelete) straight from the platform
// heap with posix_memalign (at least 16-byte aligned). Every block it hands out is
// recorded in an AddressTable, so Contains answers exactly for its own blocks and never
// asks the platform about a pointer it did not allocate. Any thread may call it; a mutex
// guards the table and the statistics. Failure is a null result; the memory manager reports.

#include "Runtime/Core/Allocator/AddressTable.h"
#include "Runtime/Core/Allocator/BaseAllocator.h"
#include "Runtime/Core/Allocator/AllocatorLock.h"

class IphoneNewLabelAllocator : public BaseAllocator
{
public:
    explicit IphoneNewLabelAllocator(const char* name);
    ~IphoneNewLabelAllocator() override;

    void* Allocate(size_t size, size_t alignment) override;
    void* Reallocate(void* block, size_t size, size_t alignment) override;
    void Deallocate(void* block) override;
    bool TryDeallocate(void* block) override;
    bool Contains(const void* block) const override;
    // The platform's usable size of the block (at least what was asked for).
    size_t GetBlockSize(const void* block) const override;

    size_t GetOverheadBytes() const override;

private:
    static void* PlatformAllocate(size_t size, size_t alignment);
    bool Record(void* block);

    mutable AllocatorLock m_Lock;
    AddressTable m_Table;
};
