#pragma once
// BufferMetal: the Metal device's graphics buffer, its bytes a scratch allocation. A wrapper
// (the dynamic vertex buffer's, around one chunk's allocation) owns nothing: its creator fills
// the storage, and destroying it only drops the references.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/metal/MetalScratchBuffer.h"

struct BufferMetal : GfxBuffer
{
    // A non-owning buffer over an allocation of someone else's pool.
    BufferMetal(const GfxBufferDesc& description, const MetalScratchAllocation& allocation)
    {
        desc = description;
        storage = allocation;
    }

    MetalScratchAllocation storage;
    MetalScratchBuffer* pool = nullptr;
};
