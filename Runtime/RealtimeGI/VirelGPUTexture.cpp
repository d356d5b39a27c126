/*
 * Builds the texture objects with placement new in memory from the kit's allocator, which is why
 * Release runs the destructor by hand and then frees the block; a plain delete would not match.
 */
#include "Runtime/RealtimeGI/VirelGPUTexture.h"

#include "Kits/Enlighten/GeoCore.h"

void VirelGPUTextureUpdater::Release()
{
    this->~VirelGPUTextureUpdater();
    Geo::GeoAlignedFree(this);
}

void VirelGPUTexture::Release()
{
    if (m_Updater != nullptr)
        m_Updater->Release();
    m_Updater = nullptr;
    this->~VirelGPUTexture();
    Geo::GeoAlignedFree(this);
}

VirelGPUTextureUpdater* CreateVirelGPUTextureUpdater(int32_t format, int32_t rowPitch, void* destination)
{
    void* memory = Geo::GeoAlignedMalloc(sizeof(VirelGPUTextureUpdater), 16, "VirelGPUTextureUpdater");
    return memory != nullptr ? new (memory) VirelGPUTextureUpdater(format, rowPitch, destination) : nullptr;
}

// If the allocation fails, the updater is not released and stays with the caller.
VirelGPUTexture* CreateVirelGPUTexture(Enlighten::IGpuTextureUpdater* updater)
{
    if (updater == nullptr)
        return nullptr;
    void* memory = Geo::GeoAlignedMalloc(sizeof(VirelGPUTexture), 16, "VirelGPUTexture");
    return memory != nullptr ? new (memory) VirelGPUTexture(updater) : nullptr;
}
