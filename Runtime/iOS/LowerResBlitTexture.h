#pragma once
// LowerResBlitTexture: a texture object without pixels of its own that stands for a display's
// colour buffer, so that an image rendered at another size can be copied onto the screen
// through the ordinary texture paths. The rendering-surface bridge sets its size, texel size
// and the native texture behind its texture id each time a surface is copied. It is never
// saved. Its texture id is allocated from the graphics device on first use (0 while there is
// none) and leaves the device-texture table when the object goes, together with the native
// record the bridge made for it. Main thread.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Objects/NamedObject.h"

#include <cstdint>

class TypeRegistry;

class LowerResBlitTexture : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(LowerResBlitTexture, NamedObject)
    static constexpr int32_t kPersistentTypeID = 1480428607;

    LowerResBlitTexture(MemoryLabel label, ObjectCreationMode mode);
    ~LowerResBlitTexture() override;
    void MainThreadCleanup() override;

    int32_t GetGPUWidth() const { return m_GPUWidth; }
    int32_t GetGPUHeight() const { return m_GPUHeight; }
    int32_t GetDepth() const { return 1; }
    // 2: two-dimensional.
    int32_t GetDimension() const { return 2; }
    float GetTexelSizeX() const { return m_TexelSizeX; }
    float GetTexelSizeY() const { return m_TexelSizeY; }
    // Sampler settings, a CPU copy and image extraction do not apply to it.
    void ApplySettings() {}
    bool ExtractImage() const { return false; }

    // The id under which the device finds the native texture; allocated on first use when a
    // graphics device exists (0 otherwise).
    TextureHandle GetTextureID() const { return m_TextureID; }
    TextureHandle EnsureTextureID();
    // The size (and texel size; a negative texelHeightSign flips it) of the surface shown.
    void SetSurfaceSize(int32_t width, int32_t height, float texelHeightSign);
    // The native record the bridge made for this texture, owned from here on: freed with its
    // release function when the texture goes or another one replaces it.
    typedef void (*NativeRelease)(void* record);
    void AdoptNativeRecord(void* record, NativeRelease release);
    void* GetNativeRecord() const { return m_NativeRecord; }

private:
    void ReleaseNative();

    int32_t m_GPUWidth = 0;
    int32_t m_GPUHeight = 0;
    float m_TexelSizeX = 1.0f;
    float m_TexelSizeY = 1.0f;
    TextureHandle m_TextureID = TextureHandle();
    void* m_NativeRecord = nullptr;
    NativeRelease m_NativeRelease = nullptr;
};

void RegisterLowerResBlitTextureClass(TypeRegistry& registry);
