#pragma once
// The output textures the kit writes a system's lighting into. The engine implements both: an
// updater hands the kit a destination in the texture's CPU pixels and its row pitch, and the kit
// writes rows there; the engine makes them visible to the GPU afterwards. The kit owns the
// objects it is handed and ends them with Release. The solver's thread calls these.

#include <cstdint>

namespace Enlighten
{
// Formats of the output the kit writes.
enum GpuTextureFormat : int32_t
{
    kGpuTextureFormatRGBA8 = 0,
    kGpuTextureFormatRGBA16F = 1,
    kGpuTextureFormatRGB9E5 = 2,
};

class IGpuTextureUpdater
{
public:
    virtual void Release() = 0;
    virtual ~IGpuTextureUpdater() {}
    virtual void* GetDestination() = 0;
    virtual int32_t GetRowPitch() const = 0;
    virtual int32_t GetSlicePitch() const = 0;
    virtual bool Lock() = 0;
    virtual void Unlock() = 0;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual void Discard() = 0;
    virtual bool IsFormatSupported(int32_t format) const = 0;
};

class IGpuTexture
{
public:
    virtual void Release() = 0;
    virtual ~IGpuTexture() {}
    virtual IGpuTextureUpdater* GetUpdater() = 0;
};
} // namespace Enlighten
