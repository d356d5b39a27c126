/*
 * Keeps a device buffer alive for its counted holders and decides whether a held buffer can serve
 * a new description or must be replaced. On replacement EnsureBuffer uses up the caller's
 * reference, so the caller must store the result over its old pointer, even when it is null.
 */
#include "Runtime/GfxDevice/ScopedGfxBuffer.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

ScopedGfxBuffer::~ScopedGfxBuffer()
{
    if (m_Buffer != nullptr && IsGfxDevicePresent())
        GetGfxDevice().DeleteBuffer(m_Buffer);
}

namespace
{
// Target bits of the compute-buffer kinds.
constexpr uint32_t kComputeBufferTargets = 0x7Cu;

bool Fits(const GfxBufferDesc& held, const GfxBufferDesc& wanted, bool growOnly)
{
    if (growOnly)
        return held.size >= wanted.size;
    // The compute-buffer id is the device's, not part of what the caller asks for.
    return held.size == wanted.size && held.target == wanted.target && held.updateMode == wanted.updateMode &&
           held.stride == wanted.stride;
}
} // namespace

ScopedGfxBuffer* ScopedGfxBuffer::EnsureBuffer(ScopedGfxBuffer* holder, const GfxBufferDesc& desc, bool growOnly)
{
    if (holder != nullptr && holder->IsUnique() && holder->m_Buffer != nullptr &&
        Fits(holder->m_Buffer->desc, desc, growOnly))
        return holder;
    // Dropping the reference first lets a solely held buffer go before its replacement is made,
    // while the other holders of a shared one keep it.
    if (holder != nullptr)
        holder->Release();
    GfxBufferDesc created = desc;
    if ((created.target & kComputeBufferTargets) != 0 && IsRealGfxDevicePresent())
        created.computeBuffer = GetRealGfxDevice().CreateComputeBufferID();
    GfxBuffer* buffer = GetGfxDevice().CreateBuffer(created, nullptr, 0);
    if (buffer == nullptr)
        return nullptr;
    return VIREL_NEW(ScopedGfxBuffer, kMemGeometry)(buffer, kMemGeometry);
}
