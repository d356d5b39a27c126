// The checked access to a Texture2D's CPU pixels: the texture decides whether the pixels, the
// level and the image exist and logs when they do not; the texel and CPU image operations do
// the per-format work.
#include "Runtime/Textures/Texture2D.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Log/LogMessageOnce.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ImageOperations.h"
#include "Runtime/GfxDevice/TexelAccess.h"
#include "Runtime/Textures/TexturePixelData.h"

#include <algorithm>
#include <cstdio>

namespace
{
const char kNotReadable[] = "Texture '%s' is not readable, the texture memory can not be accessed from scripts. You "
                            "can make the texture readable in the Texture Import Settings.";

// The format must hold exactly one int conversion, as value is the only argument. Text beyond 159
// characters is cut off.
void LogObjectFormat(int instanceId, const char* format, int value)
{
    char message[160];
    std::snprintf(message, sizeof(message), format, value);
    ErrorStringObject(message, instanceId);
}
} // namespace

// Pixels with a zero side count as missing. The message tells three cases apart: pixel data with a
// zero side, no pixel data on a readable texture, and no pixel data on a texture that is not
// readable. It goes through LogMessageOnce, unlike the other errors here.
bool Texture2D::CheckHasPixelData() const
{
    if (m_PixelData != nullptr && m_PixelData->GetWidth() != 0 && m_PixelData->GetHeight() != 0)
        return true;
    char message[320];
    if (m_PixelData != nullptr)
        std::snprintf(message, sizeof(message), "Texture '%s' is degenerate (dimensions %dx%d)", GetName(),
                      m_PixelData->GetWidth(), m_PixelData->GetHeight());
    else if (m_IsReadable)
        std::snprintf(message, sizeof(message), "Texture '%s' has no data", GetName());
    else
        std::snprintf(message, sizeof(message), kNotReadable, GetName());
    LogMessageOnce(message, kLogModeError, GetInstanceID());
    return false;
}

// Dereferences m_PixelData without a test, so callers run CheckHasPixelData first and rely on ||
// to stop there. Mip comes before image here but after it in GetLevel and GetImageRef; both are
// ints, so the compiler will not notice a swap.
bool Texture2D::LevelChecks(int mip, int image, const char* what) const
{
    if (mip < 0 || mip >= m_PixelData->GetMipCount())
    {
        ErrorStringObject("Invalid mip level", GetInstanceID());
        return false;
    }
    if (image < 0 || image >= m_PixelData->GetImageCount())
    {
        char format[96];
        // The text is formatted twice: this call fills in the caller's name and turns %%d into %d,
        // and LogObjectFormat then fills in the highest valid index. For SetPixels on 6 images the
        // message ends in "0 - 5".
        std::snprintf(format, sizeof(format), "%s called on an undefined image (valid values are 0 - %%d", what);
        LogObjectFormat(GetInstanceID(), format, m_PixelData->GetImageCount() - 1);
        return false;
    }
    return true;
}

bool Texture2D::GetWritableImage(int image, int mip, ImageRef& out)
{
    if (m_PixelData == nullptr)
        return false;
    // Unsharing comes before the reference is taken, so that out points into the storage as it is
    // after that call, not before it.
    UnshareImageData();
    return m_PixelData->GetImageRef(image, mip, out);
}

void Texture2D::SetPixels(int x, int y, int blockWidth, int blockHeight, int colorCount, const ColorRGBA* colors,
                          int mip, int image)
{
    // An empty block returns before the other checks, so it logs nothing even on a texture without
    // pixels. Unsharing waits until the checks have passed, so a refused call leaves the pixel
    // storage alone.
    if (blockWidth == 0 || blockHeight == 0 || !CheckHasPixelData() || !LevelChecks(mip, image, "SetPixels"))
        return;
    UnshareImageData();
    uint8_t* data = nullptr;
    int width = 0, height = 0;
    if (m_PixelData->GetLevel(image, mip, data, width, height))
        SetImagePixels(data, width, height, m_PixelData->GetFormat(), x, y, blockWidth, blockHeight, colorCount,
                       colors);
}

namespace
{
// These two overloads let ReadPixelBlock stay a single template: the type of the colour pointer
// picks the reader. A further colour type needs its own overload.
bool ReadLevelBlock(const uint8_t* data, int width, int height, TextureFormat format, int x, int y, int blockWidth,
                    int blockHeight, ColorRGBA* colors)
{
    return GetImagePixels(data, width, height, format, x, y, blockWidth, blockHeight, colors);
}

bool ReadLevelBlock(const uint8_t* data, int width, int height, TextureFormat format, int x, int y, int blockWidth,
                    int blockHeight, ColorRGBA32* colors)
{
    return GetImagePixels32(data, width, height, format, x, y, blockWidth, blockHeight, colors);
}
} // namespace

template <typename Color>
bool Texture2D::ReadPixelBlock(int x, int y, int blockWidth, int blockHeight, int mip, Color* colors, int image) const
{
    // An empty block counts as success, with colors untouched and nothing logged, even when the
    // texture has no pixels.
    if (blockWidth == 0 || blockHeight == 0)
        return true;
    // GetPixels32 comes through here too, so its errors also carry the name "GetPixels".
    if (!CheckHasPixelData() || !LevelChecks(mip, image, "GetPixels"))
        return false;
    uint8_t* data = nullptr;
    int width = 0, height = 0;
    return m_PixelData->GetLevel(image, mip, data, width, height) &&
           ReadLevelBlock(data, width, height, m_PixelData->GetFormat(), x, y, blockWidth, blockHeight, colors);
}

bool Texture2D::GetPixels(int x, int y, int blockWidth, int blockHeight, int mip, ColorRGBA* colors, int image) const
{
    return ReadPixelBlock(x, y, blockWidth, blockHeight, mip, colors, image);
}

bool Texture2D::GetPixels32(int x, int y, int blockWidth, int blockHeight, int mip, ColorRGBA32* colors,
                            int image) const
{
    return ReadPixelBlock(x, y, blockWidth, blockHeight, mip, colors, image);
}

// Replaces one whole level of image 0. A texture without pixel data is left alone with no message,
// because GetWritableImage does not log that case, whereas SetPixels does.
void Texture2D::SetPixels32(int mip, const ColorRGBA32* colors, int count)
{
    ImageRef level;
    if (!GetWritableImage(0, mip, level))
        return;
    // The count must match the level exactly: an 8x4 level takes 32 colours, no more and no fewer.
    // The level's size is known only through the reference, so the pixels are already unshared
    // when a wrong count is refused.
    if (colors == nullptr || count != level.width * level.height)
    {
        ErrorStringObject("SetPixels32 called with invalid number of pixels in the array", GetInstanceID());
        return;
    }
    // Wraps the caller's array as an RGBA32 image of the level's size, so that the copy can
    // convert it to the texture's own format. The const_cast is there because ImageRef takes a
    // pointer to non-const; the array serves only as the copy's source.
    const ImageRef source(level.width, level.height, RowBytesForFormat(level.width, kTexFormatRGBA32), kTexFormatRGBA32,
                          const_cast<ColorRGBA32*>(colors));
    CopyImageConverting(level, source, kImageCopyPlain);
}

// Samples the top level only. White is the answer for each failure: no pixels, an undefined image
// or a level that cannot be fetched.
ColorRGBA Texture2D::GetPixelBilinear(int image, float u, float v) const
{
    const ColorRGBA white(1.0f, 1.0f, 1.0f, 1.0f);
    if (!CheckHasPixelData())
        return white;
    if (image < 0 || image >= m_PixelData->GetImageCount())
    {
        LogObjectFormat(GetInstanceID(), "GetPixelBilinear called on an undefined image (valid values are 0 - %d",
                        m_PixelData->GetImageCount() - 1);
        return white;
    }
    uint8_t* data = nullptr;
    int width = 0, height = 0;
    if (!m_PixelData->GetLevel(image, 0, data, width, height))
        return white;
    // Each axis's wrap setting is reduced to a flag that is true only for the value 1, so the
    // other settings all sample alike.
    return GetImagePixelBilinear(data, width, height, m_PixelData->GetFormat(), m_TextureSettings.m_WrapU == 1,
                                 m_TextureSettings.m_WrapV == 1, u, v);
}

void Texture2D::ReadPixels(int image, int sourceX, int sourceY, int width, int height, int destinationX,
                           int destinationY, int flags)
{
    // Besides refusing a bad start, this guarantees that at least one column and one row remain
    // when the size is clamped to the texture below.
    if (destinationX < 0 || destinationY < 0 || destinationX >= m_Width || destinationY >= m_Height)
    {
        ErrorStringObject("Trying to read pixels out of bounds", GetInstanceID());
        return;
    }
    if (width < 0 || height < 0)
    {
        ErrorStringObject("Negative read pixels rectangle width|height", GetInstanceID());
        return;
    }
    if (!IsGfxDevicePresent())
        return;
    GfxDevice& device = GetGfxDevice();
    // Only a report: the read still goes on after this message.
    if (!device.IsInsideFrame() && device.IsCurrentTargetBackBuffer())
        ErrorStringObject("ReadPixels was called to read pixels from system frame buffer, while not inside drawing "
                          "frame.",
                          GetInstanceID());
    // Missing pixel data counts as zero images, so the range check below refuses it and
    // m_PixelData can be dereferenced after that.
    const int imageCount = m_PixelData != nullptr ? m_PixelData->GetImageCount() : 0;
    if (image < 0 || image >= imageCount)
    {
        char message[128];
        std::snprintf(message, sizeof(message), "ReadPixels called on undefined image %d (valid values are 0 - %d",
                      image, imageCount - 1);
        ErrorStringObject(message, GetInstanceID());
        return;
    }
    const int format = m_PixelData->GetFormat();
    const GfxRendererType renderer = device.GetRenderer();
    // Alpha8 is accepted on the OpenGL ES and Metal renderers only; elsewhere it falls under the
    // unsupported formats.
    const bool alphaReadable =
        format == kTexFormatAlpha8 &&
        (renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES3x || renderer == kGfxRendererMetal);
    if (format != kTexFormatRGB24 && format != kTexFormatRGBA32 && format != kTexFormatARGB32 &&
        format != kTexFormatARGBFloat && format != kTexFormatRGBAHalf && format != kTexFormatRGBAFloat &&
        !alphaReadable)
    {
        ErrorStringObject("Unsupported texture format for ReadPixels - needs to be RGBA32, ARGB32, RGB24, RGBAFloat or "
                          "RGBAHalf",
                          GetInstanceID());
        return;
    }
    ImageRef target;
    if (!GetWritableImage(image, 0, target))
    {
        ErrorStringObject("Unable to retrieve image reference", GetInstanceID());
        return;
    }
    // A negative source start is taken off the size before the start is raised to 0; in the other
    // order the amount to cut would be lost. With sourceX -10 and width 100, 90 columns are read
    // from column 0.
    if (sourceX < 0)
        width += sourceX;
    if (sourceY < 0)
        height += sourceY;
    // Keeps the rectangle inside the top level: at destinationX 200 in a texture 256 wide, a width
    // of 100 becomes 56.
    width = std::min(width, m_Width - destinationX);
    height = std::min(height, m_Height - destinationY);
    sourceX = std::max(0, sourceX);
    sourceY = std::max(0, sourceY);
    // The cuts above can use up the whole rectangle, as sourceX -30 with width 20 gives -10. That
    // is not treated as an error.
    if (width <= 0 || height <= 0)
        return;
    device.ReadbackImage(target, sourceX, sourceY, width, height, destinationX, destinationY);
    // The low byte of flags asks for a flip, limited to the rectangle just read so that the rows
    // around it stay in place.
    if ((flags & 0xFF) != 0)
        target.ClipImage(destinationX, destinationY, width, height).FlipRows();
    // The second byte asks for new mips, so 0x0101 does both. The rebuild follows the flip because
    // the lower levels must come from the final rows; without it they keep their old content, as
    // only the top level was written.
    if ((flags & 0xFF00) != 0 && ((m_CreationFlags & kMipmapMask) != 0 || HasMipMap()))
        RebuildMipMap();
}
