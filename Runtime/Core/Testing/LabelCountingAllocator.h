/*
 * Serves blocks from the C heap and notes each live one in a fixed table of pointer and size,
 * which ownership checks, size queries and frees look up. ScopedCountingLabel ties such an
 * allocator to a memory manager label, so code given that label allocates here while the test
 * reads the counters or sets failing. A refused request returns null and leaves the counters and
 * the live blocks as they were.
 */
#pragma once
// Test support for the container tests: an allocator registered under a custom label that
// counts what it serves and can be told to fail. Used on the test's thread only.

#include "Runtime/Core/Allocator/BaseAllocator.h"
#include "Runtime/Core/Allocator/MemoryManager.h"

#include <cstdlib>
#include <cstring>

class LabelCountingAllocator : public BaseAllocator
{
public:
    // An entry with a null pointer is free. At 256 live blocks Allocate returns null, and so does
    // Reallocate, which briefly needs a second entry.
    static const int kMaxBlocks = 256;

    LabelCountingAllocator() : BaseAllocator("TEST_COUNTING") {}
    ~LabelCountingAllocator() override
    {
        for (int i = 0; i < kMaxBlocks; ++i)
            if (m_Blocks[i].pointer != nullptr)
                std::free(m_Blocks[i].pointer);
    }

    void* Allocate(size_t size, size_t alignment) override
    {
        if (failing)
            return nullptr;
        void* block = nullptr;
        // posix_memalign takes only powers of two that are multiples of the pointer size, so a
        // request for 4 becomes 8 on a 64-bit target, while lastAlignment still records 4.
        if (posix_memalign(&block, alignment < sizeof(void*) ? sizeof(void*) : alignment, size) != 0)
            return nullptr;
        for (int i = 0; i < kMaxBlocks; ++i)
        {
            if (m_Blocks[i].pointer == nullptr)
            {
                m_Blocks[i].pointer = block;
                m_Blocks[i].size = size;
                ++allocations;
                lastSize = size;
                lastAlignment = alignment;
                return block;
            }
        }
        std::free(block);
        return nullptr;
    }
    void* Reallocate(void* block, size_t size, size_t alignment) override
    {
        if (failing)
            return nullptr;
        const int index = Find(block);
        if (index < 0)
            return nullptr;
        // The old block is released only after the copy, so it survives when this fails.
        void* fresh = Allocate(size, alignment);
        if (fresh == nullptr)
            return nullptr;
        // Allocate has counted the new block; the count moves over, so one resize never shows as
        // an allocation.
        --allocations;
        ++reallocations;
        std::memcpy(fresh, block, m_Blocks[index].size < size ? m_Blocks[index].size : size);
        Release(index);
        return fresh;
    }
    void Deallocate(void* block) override
    {
        const int index = Find(block);
        if (index >= 0)
        {
            Release(index);
            ++frees;
        }
    }
    bool Contains(const void* block) const override { return Find(block) >= 0; }
    size_t GetBlockSize(const void* block) const override
    {
        const int index = Find(block);
        return index >= 0 ? m_Blocks[index].size : 0;
    }

    int LiveBlocks() const
    {
        int live = 0;
        for (int i = 0; i < kMaxBlocks; ++i)
            live += m_Blocks[i].pointer != nullptr ? 1 : 0;
        return live;
    }

    bool failing = false;
    int allocations = 0;
    int reallocations = 0;
    int frees = 0;
    size_t lastSize = 0;
    size_t lastAlignment = 0;

private:
    struct Block
    {
        void* pointer = nullptr;
        size_t size = 0;
    };

    int Find(const void* block) const
    {
        // Null marks free entries, so searching for it would match one of them.
        if (block == nullptr)
            return -1;
        for (int i = 0; i < kMaxBlocks; ++i)
            if (m_Blocks[i].pointer == block)
                return i;
        return -1;
    }
    void Release(int index)
    {
        std::free(m_Blocks[index].pointer);
        m_Blocks[index].pointer = nullptr;
        m_Blocks[index].size = 0;
    }

    Block m_Blocks[kMaxBlocks];
};

// A custom label served by a LabelCountingAllocator for the lifetime of the scope.
struct ScopedCountingLabel
{
    ScopedCountingLabel() : label(GetMemoryManager().AddCustomLabel(&allocator)) {}
    ~ScopedCountingLabel() { GetMemoryManager().RemoveCustomLabel(label); }

    // Declared before label, whose initializer passes on this address; it is also destroyed after
    // the label is removed.
    LabelCountingAllocator allocator;
    MemoryLabel label;
};
