/*
 * Decodes image bytes into a texture's top level, with the first byte choosing the decoder. The
 * claimed size is checked between opening the header and sizing the texture. A failure on the way
 * yields a reason text, which is logged before the error image takes the picture's place. Loaded
 * or not, the texture then goes through the same last steps, which build its mips and apply it.
 */
#include "Runtime/Textures/ImageConversion.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Core/Utilities/PNGHeader.h"
#include "Runtime/Files/RuntimeLifecycleCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/Textures/ImageDecoder.h"
#include "Runtime/Textures/Texture2D.h"

#include <cstring>

// clang-format off
#define W 255, 255, 255
#define R 255, 0, 0
// Rows run from the bottom up, so the picture stands on its head here: the first two lines are the
// question mark's dot and the last line is its top. Each line is 8 pixels of 3 bytes, 24 in all.
const uint8_t kErrorImagePixels[kErrorImageSize * kErrorImageSize * 3] = {
    W, W, W, R, R, W, W, W,
    W, W, W, R, R, W, W, W,
    W, W, W, W, W, W, W, W,
    W, W, W, R, R, W, W, W,
    W, W, W, W, R, R, W, W,
    W, R, R, W, W, R, R, W,
    W, R, R, W, W, R, R, W,
    W, W, R, R, R, R, W, W,
};
#undef W
#undef R
// clang-format on

namespace
{
// Shared by the whole process and read at each load, so a new limit counts from the next image on.
uint64_t s_MaxLoadedImagePixels = kDefaultMaxLoadedImagePixels;

// No side beyond what the device can hold (what a texture may be at all while no device has
// told).
uint32_t LargestTextureSide()
{
    const uint32_t largest = static_cast<uint32_t>(Texture2D::kMaxTextureSize);
    if (!IsRealGfxDevicePresent())
        return largest;
    const uint32_t device = GetGraphicsCaps().maxTextureSize;
    // A device limit of 0 means it is unknown, and one above the texture class's own limit is no
    // use; both give the class's limit.
    return device != 0 && device < largest ? device : largest;
}

// The size checks made on the header before the texture is sized for it: a header may claim
// any size, and sizing by it would allocate gigabytes for a few bytes of input.
bool CheckClaimedSize(bool png, const uint8_t* data, size_t length, int width, int height, core::string& reason)
{
    if (png && !CheckPNGImageSize(data, length, LargestTextureSide(), reason))
        return false;
    const uint32_t largest = LargestTextureSide();
    // The casts make a negative side a huge number, so it is refused here too.
    if (uint32_t(width) > largest || uint32_t(height) > largest)
    {
        reason = FormatString("its header claims %d by %d pixels, beyond the largest image here (%u on a side)", width,
                              height, largest);
        return false;
    }
    // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass. With the default
    // limit of 16777216 pixels, 4096 by 4096 is accepted and 4097 by 4096 is not.
    if (uint64_t(width) * uint64_t(height) > s_MaxLoadedImagePixels)
    {
        reason = FormatString("its header claims %d by %d pixels, more than the %llu an image may have", width, height,
                              static_cast<unsigned long long>(s_MaxLoadedImagePixels));
        return false;
    }
    return true;
}

// Once InitTexture has run, a failed decode leaves the texture at the new size with incomplete
// pixels. The caller must therefore fill in something else when this returns false, as
// LoadImageIntoTexture does.
template <typename Decoder>
bool TryLoad(Texture2D& texture, const uint8_t* data, size_t length, TextureFormat format, core::string& reason)
{
    // The decoder reads through a pointer to this stream, so the stream is declared first and
    // outlives it.
    ImageMemoryStream stream = {data, length};
    Decoder decoder;
    if (!decoder.Open(&stream, &ReadImageMemory))
    {
        reason = decoder.GetError();
        return false;
    }
    const int width = decoder.GetWidth();
    const int height = decoder.GetHeight();
    // The format doubles as the mark of a PNG, since only the PNG load asks for ARGB32.
    if (!CheckClaimedSize(format == kTexFormatARGB32, data, length, width, height, reason))
        return false;

    // Read before the texture is made again, so that one with mips, or created to have them, gets
    // them at the new size.
    const bool mipmaps = (texture.GetCreationFlags() & Texture2D::kMipmapMask) != 0 || texture.HasMipMap();
    const bool reuse = texture.GetTexturePixelData() != nullptr && texture.GetDataWidth() == width &&
                       texture.GetDataHeight() == height && texture.GetTextureFormat() == format;
    // The decode below writes every pixel, so new ones need no fill.
    const int flags = (mipmaps ? Texture2D::kMipmapMask : 0) | Texture2D::kLeaveUnfilled;
    // Only the top level is decoded. The smaller levels of a new chain stay unfilled until
    // ApplyRebuildingMips builds them.
    if (!reuse && !texture.InitTexture(width, height, format, flags, 1, -1, 0))
    {
        reason = "the texture refused its size";
        return false;
    }
    ImageRef image;
    if (!texture.GetWritableImage(0, 0, image))
    {
        reason = "the texture has no writable pixels";
        return false;
    }
    if (!decoder.Decode(image, kDecodeBottomUp))
    {
        reason = decoder.GetError();
        return false;
    }
    return true;
}

// Makes the texture again without mips, whatever it had before. Rows are copied one at a time
// through RowPointer, so the target's rows may be further apart than 24 bytes.
bool FillErrorImage(Texture2D& texture)
{
    if (!texture.InitTexture(kErrorImageSize, kErrorImageSize, kTexFormatRGB24, 0, 1, -1, 0))
        return false;
    ImageRef image;
    if (!texture.GetWritableImage(0, 0, image))
        return false;
    const size_t rowBytes = kErrorImageSize * 3;
    for (int row = 0; row < kErrorImageSize; ++row)
        std::memcpy(image.RowPointer(row), kErrorImagePixels + size_t(row) * rowBytes, rowBytes);
    return true;
}

void ImageConversionNothingToDo() {}
} // namespace

int GetKeepCompressedRequest(TextureFormat currentFormat)
{
    const bool dxt =
        currentFormat == kTexFormatDXT1 || currentFormat == kTexFormatDXT3 || currentFormat == kTexFormatDXT5;
    return dxt ? 2 : 0;
}

bool LoadImageIntoTexture(Texture2D& texture, const uint8_t* data, size_t length, int, bool markNonReadable)
{
    // The keep-compressed request would keep a DXT texture compressed on a device that
    // compresses loaded images; no device here does, so every load below is uncompressed.
    bool loaded = false;
    core::string reason(kMemTempAlloc);
    if (data == nullptr || length == 0)
        reason = "no data";
    else
    {
        // The length test above makes the first byte readable. That byte only picks a decoder:
        // data that starts with 0xFF but is no JPEG fails in the decoder, whose own error becomes
        // the reason.
        if (data[0] == 0xFF)
            loaded = TryLoad<JpegDecoder>(texture, data, length, kTexFormatRGB24, reason);
        if (!loaded && data[0] == 0x89)
            loaded = TryLoad<PngDecoder>(texture, data, length, kTexFormatARGB32, reason);
        if (!loaded && data[0] != 0xFF && data[0] != 0x89)
            reason = "neither a PNG nor a JPEG";
    }
    if (!loaded)
    {
        ErrorStringObject(FormatString("The image for texture '%s' could not be loaded (%s); it shows the error image.",
                                       texture.GetName(), reason.c_str())
                              .c_str(),
                          texture.GetInstanceID());
        // If even the error image is refused, the texture is neither marked nor applied.
        if (!FillErrorImage(texture))
            return false;
    }
    // Has to come before the apply, which is the step that drops the CPU copy of a non-readable
    // texture.
    if (markNonReadable)
        texture.MarkNonReadable();
    texture.ApplyRebuildingMips();
    return true;
}

uint64_t GetMaxLoadedImagePixels()
{
    return s_MaxLoadedImagePixels;
}

void SetMaxLoadedImagePixels(uint64_t pixels)
{
    // Any value is taken. With 0, each image of at least one pixel loads as the error image.
    s_MaxLoadedImagePixels = pixels;
}

void RegisterImageConversionModule()
{
    // Keeps a second call from adding the same entries to the lists twice.
    static bool s_Registered = false;
    if (s_Registered)
        return;
    s_Registered = true;
    RuntimeLifecycleCallbacks* table = GetRuntimeLifecycleCallbacks();
    table->registeredCallbacks.Register(&ImageConversionNothingToDo);
    table->initializeCallbacks.Register(&ImageConversionNothingToDo);
    table->cleanupCallbacks.Register(&ImageConversionNothingToDo);
}
