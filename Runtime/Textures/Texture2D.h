#pragma once
// Texture2D: the texture asset with CPU pixels, made by code (CreateTexture2DObject, then
// InitTexture), by scripts, or read from its stored form. Its pixels live in a shared, counted
// TexturePixelData block (images one after another, each with its mip chain, rows bottom row
// first); writes go through copy-on-write, so an upload still waiting on the render thread keeps
// the bytes it was given.
//
// The GPU copy: where the device takes the texture at its own size it is uploaded as it is;
// otherwise a scaled copy at the device size goes to the main id and a padded copy (the image
// in the top-left corner, its last column and row repeated) to a secondary id, which is then the
// id shaders bind. Usage mode 6 uploads only the padded copy, to the main id. Uploads leave out
// the top levels the global mip limit asks for (keeping the top level above 7 texels on each
// side) and the levels beyond the device's largest texture; a texture that fits on no level is
// uploaded as a 1 x 1 texel (A 255, R 128, G 128, B 255). A texture that is not readable drops
// its CPU pixels once uploaded; one applied with "make no longer readable" keeps only its GPU
// copy for good (data discarded): it is then neither unloaded nor reloaded unless forced.
//
// Stored form (version 2), after the NamedObject part: "m_Width", "m_Height",
// "m_CompleteImageSize", "m_TextureFormat", "m_MipCount" (version 1: the bool "m_MipMap"),
// "m_IsReadable" (then aligned), "m_ImageCount", "m_TextureDimension", "m_TextureSettings",
// "m_LightmapFormat" (the usage mode), "m_ColorSpace", "image data" (TypelessData) and
// "m_StreamData". A read checks the stored sizes against what width, height, format, mips and
// images need and refuses, logged and keeping no pixels, anything that does not agree.
//
// Pixel access (GetPixels, SetPixels, GetPixelBilinear, ReadPixels, ...) checks that the pixels,
// the level and the image exist, logs the engine's messages when they do not, and hands the
// per-format work to the texel and CPU image operations.
//
// Threads: main thread, like every object, except the counted pixel block (see above).
// Failures are logged with the texture's instance id and leave the texture as it was.

#include "Runtime/Core/Math/Color.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/Textures/Texture.h"

#include <cstddef>
#include <cstdint>

class TypeRegistry;
class TexturePixelData;

// The formats whose pixels are stored in blocks (DXT, BC, PVRTC, ETC, ATC, EAC, ASTC).
bool IsBlockCompressedTextureFormat(int format);
// The block side the device size is rounded up to: 4 for the 4 x 4 block formats, else 1
// (PVRTC and ASTC are not rounded).
int GetTextureSizeRoundingBlock(int format);
// Whether InitTexture accepts the format code (1-27, 30-36, 41-63).
bool IsCreatableTextureFormat(int format);
// The device size of one side for a texture of the format, with or without mips.
int TextureSizeForDevice(int size, bool hasMips, int format);
// Uploads a 2D image chain, leaving out the levels the limit asks for; the 1 x 1 fallback when
// even the last level is too large for the device.
void UploadTexture2DData(GfxDevice& device, TextureHandle texture, const uint8_t* data, size_t size, int width,
                         int height, int mipCount, TextureFormat format, uint32_t uploadFlags, int usageMode,
                         int colorSpace, int limit);

// A view of image chains kept in one block: imageCount images bytesPerImage apart, each its
// mipCount levels from the largest down. It owns nothing.
struct TextureImageChain
{
    uint8_t* data = nullptr;
    size_t bytesPerImage = 0;
    int width = 0;
    int height = 0;
    int mipCount = 1;
    int imageCount = 0;
    TextureFormat format = kTexFormatRGBA32;

    // Level mip of the image; false when the block does not hold it whole.
    bool GetLevel(int image, int mip, uint8_t*& levelData, int& levelWidth, int& levelHeight) const;
    // How many whole levels (from the largest, at most mipCount) an image's bytes hold.
    int LevelsHeld() const;
};

// Fills the device copies of every image of the source: each level of scaled (when given)
// filtered from the source level whose size fits it best, each level of padded the source level
// of the same number in its corner, its last column and row repeated (block formats zero-filled
// past the source's blocks). A block-compressed level that cannot be decoded here leaves its
// scaled level in the fallback colour rather than unwritten; that is logged once per call.
void ConvertImagesForDevice(const TextureImageChain& source, const TextureImageChain* scaled,
                            const TextureImageChain& padded, const char* textureName);

class Texture2D : public Texture
{
    VIREL_DECLARE_OBJECT_CLASS(Texture2D, Texture)
    VIREL_DECLARE_SERIALIZE(Texture2D)
    static constexpr int32_t kPersistentTypeID = 28;
    static constexpr int kMaxTextureSize = 16384;

    enum CreationFlags
    {
        kMipmapMask = 1 << 0,
        kLeaveUnfilled = 1 << 2,
        kKeepGPUTexture = 1 << 3,
        kNoCPUData = 1 << 4,
    };
    // The usage mode whose GPU copy is always the padded one.
    static constexpr int kUsageModePaddedOnly = 6;

    Texture2D(MemoryLabel label, ObjectCreationMode mode);
    ~Texture2D() override;

    void MainThreadCleanup() override;
    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AwakeFromLoadThreaded() override;
    int64_t GetRuntimeMemorySize() const override;

    // Sizes the texture and makes new pixels (filled with 0xCD unless flags bit 2 asks not to).
    // Refused, logged, for a side above kMaxTextureSize (or negative), a format InitTexture does
    // not take, and the half, float and special formats the device cannot sample; refused
    // silently when the size overflows. mipCount -1 takes the full chain with mipmaps (flags
    // bit 0), else one level. A native texture is registered with the device under the main id
    // and the texture then keeps no CPU pixels.
    virtual bool InitTexture(int width, int height, TextureFormat format, int flags, int imageCount, int mipCount = -1,
                             intptr_t nativeTexture = 0);

    // Uploads the CPU pixels to the device (logged when there are none).
    virtual void UploadTexture();
    void ApplyRebuildingMips();
    void ApplyKeepingMips();
    // makeNoLongerReadable drops the CPU copy for good once uploaded.
    void Apply(bool updateMipmaps = true, bool makeNoLongerReadable = false);
    // Builds the mip chain of every image from its top level (not for block formats).
    virtual void RebuildMipMap();

    void ApplySettings() override;
    TextureHandle GetTextureID() const override;
    TextureHandle GetSecondaryStoredTextureID() const { return m_SecondaryTexID; }
    int GetGPUWidth() const override { return m_GPUWidth; }
    int GetGPUHeight() const override { return m_GPUHeight; }
    Vector2f GetTexelSize() const override;
    bool IsNonPowerOfTwoSupported() const override;
    bool IsReloadable() const override;
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    int GetDimension() const override { return m_TextureDimension; }
    bool CompleteAsyncUpload() override;
    bool PrepareAsyncUpload(AsyncUploadTextureRequest& request, int levelsToSkip) override;
    bool GetIsReadable() const override { return m_IsReadable; }
    void UnloadFromGfxDevice(bool force) override;
    void UploadToGfxDevice() override;
    bool ExtractImage(ImageRef& destination, int blitMode, bool chooseLevel, int image) override;

    // The stored format, -1 until one is set.
    TextureFormat GetTextureFormat() const { return static_cast<TextureFormat>(m_TextureFormat); }
    int GetImageCount() const { return m_ImageCount; }
    int GetCreationFlags() const { return m_CreationFlags; }
    size_t GetCompleteImageSize() const { return m_CompleteImageSize; }
    void SetIsReadable(bool readable) { m_IsReadable = readable; }
    // Not readable, data discarded: what Apply with makeNoLongerReadable does, without uploading.
    void MarkNonReadable();
    bool IsDataDiscarded() const { return m_DataDiscarded; }
    bool IsUploaded() const { return m_Uploaded; }
    bool IsPaddedCopyUploaded() const { return m_PaddedCopyUploaded; }

    // The shared pixel block, or null.
    const TexturePixelData* GetTexturePixelData() const { return m_PixelData; }
    // The pixels of every image (no spare pixel), null without pixels. The writable form makes
    // the block unshared first.
    const uint8_t* GetRawImageData() const;
    uint8_t* GetRawImageDataForWrite();
    size_t GetRawImageDataSize() const;

    // Pixel access.
    bool CheckHasPixelData() const;
    bool GetWritableImage(int image, int mip, ImageRef& out);
    void SetPixels(int x, int y, int blockWidth, int blockHeight, int colorCount, const ColorRGBA* colors, int mip,
                   int image);
    bool GetPixels(int x, int y, int blockWidth, int blockHeight, int mip, ColorRGBA* colors, int image) const;
    bool GetPixels32(int x, int y, int blockWidth, int blockHeight, int mip, ColorRGBA32* colors, int image) const;
    void SetPixels32(int mip, const ColorRGBA32* colors, int count);
    ColorRGBA GetPixelBilinear(int image, float u, float v) const;
    // Reads a rectangle of the current render target into the image at (destinationX,
    // destinationY); flags bits 0-7 flip the written rows, bits 8-15 rebuild the mips after.
    void ReadPixels(int image, int sourceX, int sourceY, int width, int height, int destinationX, int destinationY,
                    int flags);

    // Makes the pixel block unshared before a write.
    void UnshareImageData();

protected:
    // For the kinds that keep their images in the same block (cube maps).
    TexturePixelData* GetMutablePixelData() { return m_PixelData; }
    void ReleasePixelData();
    TextureFormat FormatOrDefault() const;
    void SetStoredDimension(int dimension) { m_TextureDimension = dimension; }
    void MarkUploaded() { m_Uploaded = true; }
    // A read whose sizes do not describe this kind of texture: logged, and the texture keeps no pixels.
    void RefuseStoredPixels(const char* why);
    // False when the device takes pixels of the size at that size; else true with the layouts of
    // the scaled copy (none, imageCount 0, for usage mode 6) and the padded one.
    bool PlanDeviceCopies(int width, int height, TextureFormat format, int images, TextureImageChain& scaled,
                          TextureImageChain& padded) const;

private:
    template <typename TransferFunction> void TransferFields(TransferFunction& transfer);
    template <typename TransferFunction> void TransferReadImage(TransferFunction& transfer, bool checked);
    bool InitTextureInternal(int width, int height, TextureFormat format, size_t imageSize, int imageCount,
                             int mipCount, int flags);
    void DeleteGPUTextures();
    void UpdatePowerOfTwo();
    void PrepareUploadImages(TexturePixelData*& main, TexturePixelData*& secondary);
    TexturePixelData* CreateConvertedPixelData(int width, int height, TextureFormat format, int mipCount) const;
    void UploadImage(TexturePixelData& image, TextureHandle texture, uint32_t uploadFlags);
    bool LevelChecks(int mip, int image, const char* what) const;
    template <typename Color>
    bool ReadPixelBlock(int x, int y, int blockWidth, int blockHeight, int mip, Color* colors, int image) const;

    TexturePixelData* m_PixelData = nullptr;
    int m_TextureDimension = kTexDim2D;
    int m_Width = 0;
    int m_Height = 0;
    int m_TextureFormat = -1;
    size_t m_CompleteImageSize = 0;
    int m_ImageCount = 0;
    int m_GPUWidth = 0;
    int m_GPUHeight = 0;
    int m_CreationFlags = 0;
    bool m_DataIsPowerOfTwo = true;
    bool m_Uploaded = false;
    bool m_PaddedCopyUploaded = false;
    bool m_IsReadable = true;
    bool m_DataDiscarded = false;
    TextureHandle m_SecondaryTexID;
};

// A new texture with a fresh instance id, reset to its defaults, after its after-load step with
// the mode (4: made from code).
Texture2D* CreateTexture2DObject(AwakeFromLoadMode mode, MemoryLabel label);

// The engine's built-in white texture (4 x 4 RGBA32, white), made on first use; null when the
// texture classes are not registered.
Texture2D* GetBuiltinWhiteTexture();

void RegisterTextureClasses(TypeRegistry& registry);
