/*
 * Hands out constant blocks by moving a position forward through a scratch region, and takes a new
 * region when the next block would pass the end. A layout runs BeginLayout, AddBuffer for each
 * buffer, then FinishLayout, which finds room for the block as a whole. The position and size of
 * the current block are shared by these steps: adding the size to the position steps past data
 * that earlier draws may still read.
 */
#include "Runtime/GfxDevice/metal/MetalConstantBuffers.h"

#include <cstring>

namespace
{
// Integer division drops the remainder: 100 with step 64 gives 163 / 64 = 2, so 128.
uint32_t RoundUp(uint32_t value, uint32_t step)
{
    return (value + step - 1) / step * step;
}
} // namespace

void MetalConstantBufferUploader::NewRegion(uint32_t size)
{
    const uint32_t regionSize = RoundUp(size > 0 ? size : 1, kRegionGranule);
    m_RegionBase = static_cast<uint8_t*>(m_Pool.Allocate(regionSize, &m_Allocation, kBlockAlignment));
    if (m_RegionBase == nullptr)
        m_Allocation.Clear();
    m_BlockPosition = 0;
    // Callers that keep their layout save the size beforehand and put it back.
    m_BlockSize = 0;
}

void MetalConstantBufferUploader::FrameReset()
{
    NewRegion(512);
    std::memset(m_Offsets, 0, sizeof(m_Offsets));
    m_BlockSize = 0;
}

void MetalConstantBufferUploader::ReleaseAllocation()
{
    m_Allocation.Clear();
    m_RegionBase = nullptr;
}

void MetalConstantBufferUploader::BeginLayout()
{
    m_BlockPosition += m_BlockSize;
    std::memset(m_Offsets, 0, sizeof(m_Offsets));
    m_BlockSize = 0;
}

void MetalConstantBufferUploader::AddBuffer(int stage, uint32_t size, int index)
{
    if (stage < 0 || stage >= kStages || index < 0 || index >= kBufferIndices)
        return;
    // Buffers of 100 and 20 bytes get offsets 0 and 128, and the block grows to 192.
    m_Offsets[stage][index] = m_BlockSize;
    m_BlockSize = RoundUp(m_BlockSize + size, kBlockAlignment);
}

void MetalConstantBufferUploader::FinishLayout()
{
    m_BlockSize = RoundUp(m_BlockSize, kBlockAlignment);
    // For example, a 128-byte block at 262080 would end at 262208, past a region of 262144 bytes,
    // so it moves.
    if (m_RegionBase == nullptr || uint64_t(m_BlockPosition) + m_BlockSize > m_Allocation.size)
    {
        // The layout's offsets stay; only the block moves to the new region.
        const uint32_t size = m_BlockSize;
        NewRegion(size);
        m_BlockSize = size;
    }
}

void MetalConstantBufferUploader::Append(const void* source, uint32_t length)
{
    m_BlockPosition += m_BlockSize;
    if (m_RegionBase == nullptr || uint64_t(m_BlockPosition) + length > m_Allocation.size)
    {
        const uint32_t size = m_BlockSize;
        NewRegion(length);
        m_BlockSize = size;
    }
    if (m_RegionBase != nullptr && source != nullptr && length > 0)
        std::memmove(m_RegionBase + m_BlockPosition, source, length);
}

void MetalConstantBufferUploader::CopyForward()
{
    if (m_BlockSize == 0 || m_RegionBase == nullptr)
        return;
    // The source address is computed before Append advances m_BlockPosition, so it still names the
    // old block.
    Append(m_RegionBase + m_BlockPosition, m_BlockSize);
}

void MetalConstantBufferUploader::Push()
{
    m_SavedPosition = m_BlockPosition;
    m_SavedBase = m_RegionBase;
    std::memcpy(m_SavedOffsets, m_Offsets, sizeof(m_Offsets));
    m_SavedSize = m_BlockSize;
}

void MetalConstantBufferUploader::Pop()
{
    if (m_SavedSize == 0)
        return;
    const uint32_t size = m_SavedSize;
    m_SavedSize = 0;
    // The interrupted block continues in a copy after what was written since.
    Append(m_SavedBase != nullptr ? m_SavedBase + m_SavedPosition : nullptr, size);
    std::memcpy(m_Offsets, m_SavedOffsets, sizeof(m_Offsets));
    m_BlockSize = size;
}
