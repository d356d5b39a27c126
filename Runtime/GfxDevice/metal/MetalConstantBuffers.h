#pragma once
// MetalConstantBufferUploader: every draw's own copy of the constants its programs read, without
// an allocation per draw. Regions of at least 256 KiB come from the device's scratch pool; the
// current block of a region holds the constant buffers of the programs set last, each at a
// 64-byte aligned offset; after a draw the block is copied forward (right after itself), so a
// later change writes into the copy and never into data a queued draw will read. Push and Pop
// bracket a draw of the device's own that must not disturb the current block. Used on the
// thread that owns the device.

#include "Runtime/GfxDevice/metal/MetalScratchBuffer.h"

#include <cstdint>

class MTLBuffer;

class MetalConstantBufferUploader
{
public:
    enum
    {
        kStages = 6,
        kBufferIndices = 31,
        kRegionGranule = 0x40000,
        kBlockAlignment = 64,
    };

    explicit MetalConstantBufferUploader(MetalScratchBuffer& pool) : m_Pool(pool) {}

    void NewRegion(uint32_t size);
    // A new region at the frame's start.
    void FrameReset();
    // Before a commit: the next layout or copy takes a new region.
    void ReleaseAllocation();
    void BeginLayout();
    void AddBuffer(int stage, uint32_t size, int index);
    void FinishLayout();
    void Append(const void* source, uint32_t length);
    void CopyForward();
    void Push();
    void Pop();

    // The CPU address of the current block (null without a region).
    uint8_t* GetBlock() const { return m_RegionBase != nullptr ? m_RegionBase + m_BlockPosition : nullptr; }
    // The offsets of the stage's constant buffers within the block.
    const uint32_t* GetOffsets(int stage) const { return m_Offsets[stage]; }
    MTLBuffer* GetBuffer() const { return m_Allocation.buffer.Get(); }
    // Where the stage's buffer of the index lies in the region's buffer.
    size_t GetBufferOffset(int stage, int index) const
    {
        return size_t(m_Allocation.offset) + m_BlockPosition + m_Offsets[stage][index];
    }
    uint32_t GetBlockPosition() const { return m_BlockPosition; }
    uint32_t GetBlockSize() const { return m_BlockSize; }
    uint32_t GetRegionSize() const { return m_Allocation.size; }

private:
    MetalScratchBuffer& m_Pool;
    MetalScratchAllocation m_Allocation;
    uint8_t* m_RegionBase = nullptr;
    uint8_t* m_SavedBase = nullptr;
    uint32_t m_BlockPosition = 0;
    uint32_t m_SavedPosition = 0;
    uint32_t m_Offsets[kStages][kBufferIndices] = {};
    uint32_t m_SavedOffsets[kStages][kBufferIndices] = {};
    uint32_t m_SavedSize = 0;
    uint32_t m_BlockSize = 0;
};
