#pragma once
// The output textures handed to the realtime-GI kit: the updater points the kit at the first
// destination texel inside an atlas texture's CPU pixels with that texture's row pitch, so the
// kit writes a system's output in place; making it visible to the GPU is the atlas's commit.
// Both live in kit memory and are ended by the kit with Release. The destination must stay valid
// while the kit holds the texture.

#include "Kits/Enlighten/GpuTexture.h"

class VirelGPUTextureUpdater : public Enlighten::IGpuTextureUpdater
{
public:
    VirelGPUTextureUpdater(int32_t format, int32_t rowPitch, void* destination)
        : m_Format(format), m_RowPitch(rowPitch), m_Destination(destination)
    {
    }
    void Release() override;
    void* GetDestination() override { return m_Destination; }
    int32_t GetRowPitch() const override { return m_RowPitch; }
    int32_t GetSlicePitch() const override { return 0; }
    bool Lock() override { return true; }
    void Unlock() override {}
    void BeginUpdate() override {}
    void EndUpdate() override {}
    void Discard() override {}
    bool IsFormatSupported(int32_t format) const override { return format == m_Format; }

private:
    int32_t m_Format;
    int32_t m_RowPitch;
    void* m_Destination;
};

class VirelGPUTexture : public Enlighten::IGpuTexture
{
public:
    explicit VirelGPUTexture(Enlighten::IGpuTextureUpdater* updater) : m_Updater(updater) {}
    void Release() override;
    Enlighten::IGpuTextureUpdater* GetUpdater() override { return m_Updater; }

private:
    Enlighten::IGpuTextureUpdater* m_Updater;
};

// Null when the kit allocator fails.
VirelGPUTextureUpdater* CreateVirelGPUTextureUpdater(int32_t format, int32_t rowPitch, void* destination);
// Takes over the updater; null for a null updater.
VirelGPUTexture* CreateVirelGPUTexture(Enlighten::IGpuTextureUpdater* updater);
