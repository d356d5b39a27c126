/*
 * Ties a texture object to a device texture id and to a native record that someone else creates.
 * The id is made on first request, while the record arrives with the function that frees it. Both
 * cleanup and destruction go through ReleaseNative, which clears the record so that it is freed
 * once.
 */
#include "Runtime/iOS/LowerResBlitTexture.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/Objects/TypeRegistry.h"

VIREL_IMPLEMENT_OBJECT_CLASS(LowerResBlitTexture, "", LowerResBlitTexture::kPersistentTypeID)

LowerResBlitTexture::LowerResBlitTexture(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

LowerResBlitTexture::~LowerResBlitTexture()
{
    ReleaseNative();
}

void LowerResBlitTexture::MainThreadCleanup()
{
    ReleaseNative();
    Super::MainThreadCleanup();
}

void LowerResBlitTexture::ReleaseNative()
{
    // The native record first: a device that finds its record through the table takes it out
    // there itself.
    if (m_NativeRecord != nullptr && m_NativeRelease != nullptr)
        m_NativeRelease(m_NativeRecord);
    // The handle table may already be gone at shutdown, hence the check.
    if (m_TextureID.IsValid() && TextureHandleTable::IsCreated())
        TextureHandleTable::EraseDeviceTexture(m_TextureID);
    m_NativeRecord = nullptr;
    m_NativeRelease = nullptr;
}

TextureHandle LowerResBlitTexture::EnsureTextureID()
{
    // Without a device the invalid handle is returned, and a later call tries again.
    if (!m_TextureID.IsValid() && IsGfxDevicePresent())
        m_TextureID = GetGfxDevice().CreateTextureID();
    return m_TextureID;
}

void LowerResBlitTexture::SetSurfaceSize(int32_t width, int32_t height, float texelHeightSign)
{
    m_GPUWidth = width;
    m_GPUHeight = height;
    // A size of 800 by 600 with a negative sign gives 0.00125 and -1/600. A size of zero or less
    // gives 1, avoiding a division by zero.
    m_TexelSizeX = width > 0 ? 1.0f / float(width) : 1.0f;
    m_TexelSizeY = (height > 0 ? 1.0f / float(height) : 1.0f) * (texelHeightSign < 0.0f ? -1.0f : 1.0f);
}

void LowerResBlitTexture::AdoptNativeRecord(void* record, NativeRelease release)
{
    // Releasing here would free the record still in use, so only its release function is replaced.
    if (record == m_NativeRecord)
    {
        m_NativeRelease = release;
        return;
    }
    if (m_NativeRecord != nullptr && m_NativeRelease != nullptr)
        m_NativeRelease(m_NativeRecord);
    m_NativeRecord = record;
    m_NativeRelease = release;
}

void RegisterLowerResBlitTextureClass(TypeRegistry& registry)
{
    LowerResBlitTexture::RegisterClassType(registry);
}
