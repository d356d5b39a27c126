#pragma once
// Hands out 24-bit indices tagged with an 8-bit generation, so that a handle kept after its
// index was freed and handed out again is recognised as stale. Handles are
// index | (generation << 24); index 0 is never handed out, so handle 0 is never valid.
// Allocation and release are constant time and never move other entries (one array of
// 32-bit words with the free list threaded through it). Not locked: one thread at a time.
// A bad handle or index given to a free call (stale, freed already, out of range) is
// logged and ignored, so the free list stays intact.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"

#include <cstdint>

class GenerationIndexPool
{
public:
    static constexpr uint32_t kIndexBits = 24;
    static constexpr uint32_t kIndexMask = 0x00FFFFFFu;
    // The highest index handed out: one more could not be told from the end of the free list.
    static constexpr uint32_t kMaxIndex = kIndexMask - 1;

    explicit GenerationIndexPool(MemoryLabel label);
    ~GenerationIndexPool();

    GenerationIndexPool(const GenerationIndexPool&) = delete;
    GenerationIndexPool& operator=(const GenerationIndexPool&) = delete;

    // 0 (logged) when every index is in use or the pool was destroyed.
    uint32_t AllocateHandle();
    uint32_t AllocateIndex() { return AllocateHandle() & kIndexMask; }

    // False (logged) when the handle or index is not currently allocated.
    bool FreeHandle(uint32_t handle);
    bool FreeIndex(uint32_t index);

    bool IsValid(uint32_t handle) const;

    // Frees every allocated index from 1 upward, so the highest becomes the next handed out.
    void FreeAll();
    // Releases the words; the pool hands out nothing afterwards.
    void Destroy();

    static uint32_t GetIndex(uint32_t handle) { return handle & kIndexMask; }
    static uint32_t GetGeneration(uint32_t handle) { return handle >> kIndexBits; }

    // The number of words, index 0 included.
    size_t GetCapacity() const { return m_Words.size(); }

private:
    bool IsAllocatedIndex(uint32_t index) const;
    void Release(uint32_t index);

    dynamic_array<uint32_t> m_Words;
    int32_t m_FreeHead;
};
