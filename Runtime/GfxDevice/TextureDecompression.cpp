// The dispatch of software decoding by texture format, the devices' decompression warnings, the
// slice conversion into fallback formats, and ASTC through the codec library.
//
// The codec decodes with a context per block size. Making one costs far more than decoding a
// texture, so the six are made once, on first use, under one mutex behind a flag that later
// calls read without it; they stay for the life of the process. A context decodes one image at
// a time, so each has its own lock and decodes of different block sizes run side by side.

#include "Runtime/GfxDevice/TextureDecompression.h"

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/GfxDevice/ConvertImage.h"

// The codec is a shared library whose entry points have C linkage.
#define ASTCENC_DYNAMIC_LIBRARY 1
#include <astcenc.h>

#include <atomic>
#include <cstring>

namespace
{
// The index of a side does double duty: it selects the decoder in s_AstcDecoders, and
// DecodeCompressedImage derives it from the format's distance to kTexFormatASTC_RGB_4x4. The order
// here must therefore follow the order of the ASTC formats in the enum.
const int kAstcSides[6] = {4, 5, 6, 8, 10, 12};

struct AstcDecoder
{
    // Written only during setup under s_AstcReadyLock, before the flag is published, and read-only
    // afterwards. It stays null for a block size whose setup failed.
    astcenc_context* context = nullptr;
    Mutex lock;
};

Mutex s_AstcReadyLock;
// 1 means that setup has run, not that each context exists, so FindAstcDecoder still tests for
// null.
std::atomic<int> s_AstcReady{0};
AstcDecoder s_AstcDecoders[6];

// Call it only after EnsureAstcCodecReady, since the contexts are read here without a lock. Null
// answers a non-square block, a side outside the table and a size whose context could not be made
// alike.
AstcDecoder* FindAstcDecoder(int blockWidth, int blockHeight)
{
    if (blockWidth != blockHeight)
        return nullptr;
    for (int i = 0; i < 6; ++i)
    {
        if (kAstcSides[i] == blockWidth)
            return s_AstcDecoders[i].context != nullptr ? &s_AstcDecoders[i] : nullptr;
    }
    return nullptr;
}

// Rounds up, so a partly covered block counts as a whole one: 10 texels in blocks of 4 give (10 +
// 3) / 4 = 3. The divisor must not be 0.
size_t CeilDiv(size_t value, size_t divisor)
{
    return (value + divisor - 1) / divisor;
}
} // namespace

// Only logs and returns, so a caller has to deal with the failure itself afterwards.
void AstcInternalErrorHook(const char* file, int line)
{
    PrintConsole("ASTCenc: Internal error: File=%s Line=%d\n", file, line);
}

void EnsureAstcCodecReady()
{
    // The acquire pairs with the release store at the end: a thread that reads 1 here also sees
    // the finished contexts.
    if (s_AstcReady.load(std::memory_order_acquire) != 0)
        return;
    ScopedMutexLock lock(s_AstcReadyLock);
    // A thread that waited for the lock may find the work done by the one before it; without this
    // second test it would allocate the contexts again and leak the first set. Relaxed order is
    // enough because the mutex already orders the two.
    if (s_AstcReady.load(std::memory_order_relaxed) != 0)
        return;
    for (int i = 0; i < 6; ++i)
    {
        const unsigned side = static_cast<unsigned>(kAstcSides[i]);
        astcenc_config config;
        astcenc_error error = astcenc_config_init(ASTCENC_PRF_LDR, side, side, 1, ASTCENC_PRE_FASTEST,
                                                  ASTCENC_FLG_DECOMPRESS_ONLY, &config);
        // One thread per context, which is why the decode call passes thread index 0 and why each
        // decoder needs its lock.
        if (error == ASTCENC_SUCCESS)
            error = astcenc_context_alloc(&config, 1, &s_AstcDecoders[i].context);
        if (error != ASTCENC_SUCCESS)
        {
            AstcInternalErrorHook(__FILE__, __LINE__);
            // One failed size does not end the loop; the other sizes remain usable.
            s_AstcDecoders[i].context = nullptr;
        }
    }
    // Set even after failures, so a failed size is not tried again on later calls.
    s_AstcReady.store(1, std::memory_order_release);
}

// Writes RGBA8 texels into the part that image and destination share, from the top left corner;
// destination texels beyond it keep their content. There is no result: a failure shows in the log
// and, except when the temporary image cannot be allocated, as zeroed texels.
void DecodeAstcImage(const void* source, int width, int height, int destinationWidth, int destinationHeight,
                     void* destination, int blockWidth, int blockHeight)
{
    if (source == nullptr || destination == nullptr || width <= 0 || height <= 0 || destinationWidth <= 0 ||
        destinationHeight <= 0 || blockWidth <= 0 || blockHeight <= 0)
        return;
    EnsureAstcCodecReady();
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    const size_t rows = height < destinationHeight ? h : static_cast<size_t>(destinationHeight);
    const size_t columns = width < destinationWidth ? w : static_cast<size_t>(destinationWidth);
    // The codec writes an image of exactly width x height texels: straight into a destination
    // of that width, through an image of our own into any other.
    const bool direct = destinationWidth == width && destinationHeight >= height;
    dynamic_array<uint8_t> image(kMemTempAlloc);
    uint8_t* target = static_cast<uint8_t*>(destination);
    if (!direct)
    {
        if (!image.resize_initialized(w * h * 4, 0))
        {
            AstcInternalErrorHook(__FILE__, __LINE__);
            return;
        }
        target = image.data();
    }

    // Starts as a failure, so that a block size without a decoder takes the same path as a failed
    // decode.
    astcenc_error error = ASTCENC_ERR_BAD_BLOCK_SIZE;
    if (AstcDecoder* decoder = FindAstcDecoder(blockWidth, blockHeight))
    {
        void* slices[1] = {target};
        astcenc_image out;
        out.dim_x = static_cast<unsigned int>(width);
        out.dim_y = static_cast<unsigned int>(height);
        out.dim_z = 1;
        out.data_type = ASTCENC_TYPE_U8;
        out.data = slices;
        const astcenc_swizzle swizzle = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
        // An ASTC block takes 16 bytes whatever its footprint, so a 10 x 10 image needs 3 x 3 x 16
        // = 144 bytes with 4x4 blocks and 2 x 2 x 16 = 64 with 8x8 blocks. The source must hold
        // that many.
        const size_t bytes =
            CeilDiv(w, static_cast<size_t>(blockWidth)) * CeilDiv(h, static_cast<size_t>(blockHeight)) * 16;
        ScopedMutexLock lock(decoder->lock);
        error =
            astcenc_decompress_image(decoder->context, static_cast<const uint8_t*>(source), bytes, &out, &swizzle, 0);
    }
    if (error != ASTCENC_SUCCESS)
    {
        AstcInternalErrorHook(__FILE__, __LINE__);
        // Clears whatever a failed decode left behind to transparent black. The size fits both
        // targets: the temporary image is exactly this large, and a direct destination has the
        // same width and at least as many rows.
        std::memset(target, 0, w * h * 4);
    }
    if (direct)
        return;
    uint8_t* out = static_cast<uint8_t*>(destination);
    const size_t pitch = static_cast<size_t>(destinationWidth) * 4;
    // The two sides step by different row lengths. An 8 x 8 image cut to 4 x 4 reads rows 32 bytes
    // apart, writes them 16 apart and copies 16 bytes of each.
    for (size_t y = 0; y < rows; ++y)
        std::memcpy(out + y * pitch, image.data() + y * w * 4, columns * 4);
}

bool DecodeCompressedImage(TextureFormat sourceFormat, TextureFormat /*requestedFormat*/, int width, int height,
                           const void* source, int destinationWidth, int destinationHeight, void* destination)
{
    if (sourceFormat < kTexFormatPVRTC_RGB2 || sourceFormat > kTexFormatASTC_RGBA_12x12)
        return false;
    // Together with the range test above, this relies on the enum order: ASTC must be all that is
    // left for the default case below, which computes a table index without checking the format
    // again.
    if (sourceFormat >= kTexFormatATC_RGB4 && sourceFormat <= kTexFormatEAC_RG_SIGNED)
        return false;
    // Nothing to decode is done; a missing buffer with something to decode is not.
    if (width <= 0 || height <= 0 || destinationWidth <= 0 || destinationHeight <= 0)
        return true;
    if (source == nullptr || destination == nullptr)
        return false;
    switch (sourceFormat)
    {
    case kTexFormatPVRTC_RGB2:
    case kTexFormatPVRTC_RGBA2:
        // The last argument tells the 2-bit layout from the 4-bit one; the RGB and RGBA variants
        // share a decoder.
        DecodePvrtcImage(source, width, height, destinationWidth, destinationHeight, destination, true);
        return true;
    case kTexFormatPVRTC_RGB4:
    case kTexFormatPVRTC_RGBA4:
        DecodePvrtcImage(source, width, height, destinationWidth, destinationHeight, destination, false);
        return true;
    case kTexFormatETC_RGB4:
    case kTexFormatETC2_RGB:
        // ETC2 RGB is a superset of ETC1, so one decoder reads both. Unlike the PVRTC and ASTC
        // decoders, the ETC family takes the destination first.
        DecodeEtcImage(destination, source, width, height, destinationWidth, destinationHeight);
        return true;
    case kTexFormatETC2_RGBA1:
        DecodeEtc2PunchthroughImage(destination, source, width, height, destinationWidth, destinationHeight);
        return true;
    case kTexFormatETC2_RGBA8:
        DecodeEtc2RgbaImage(destination, source, width, height, destinationWidth, destinationHeight);
        return true;
    default:
    {
        // The RGB and RGBA runs of six formats share the sides: an offset of 7 gives 7 % 6 = 1,
        // the 5x5 block.
        const int side = kAstcSides[(sourceFormat - kTexFormatASTC_RGB_4x4) % 6];
        DecodeAstcImage(source, width, height, destinationWidth, destinationHeight, destination, side, side);
        // True says that the format was handled; a codec failure inside DecodeAstcImage is not
        // reported here.
        return true;
    }
    }
}

// The mip level plays no part in the decoding, so the sizes and the source pointer must already be
// those of the level.
bool DecodeCompressedImageLevel(TextureFormat sourceFormat, TextureFormat requestedFormat, int width, int height,
                                int /*mipLevel*/, const void* source, int destinationWidth, int destinationHeight,
                                void* destination)
{
    return DecodeCompressedImage(sourceFormat, requestedFormat, width, height, source, destinationWidth,
                                 destinationHeight, destination);
}

void WarnSoftwareDecompression(TextureFormat format)
{
    const char* family = nullptr;
    switch (format)
    {
    case kTexFormatDXT1:
    case kTexFormatDXT3:
    case kTexFormatDXT5:
        family = "DXT";
        break;
    case kTexFormatPVRTC_RGB2:
    case kTexFormatPVRTC_RGBA2:
    case kTexFormatPVRTC_RGB4:
    case kTexFormatPVRTC_RGBA4:
        family = "PVRTC";
        break;
    case kTexFormatETC_RGB4:
        family = "ETC";
        break;
    case kTexFormatATC_RGB4:
    case kTexFormatATC_RGBA8:
        family = "ATC";
        break;
    case kTexFormatEAC_R:
    case kTexFormatEAC_R_SIGNED:
    case kTexFormatEAC_RG:
    case kTexFormatEAC_RG_SIGNED:
        family = "EAC";
        break;
    case kTexFormatETC2_RGB:
    case kTexFormatETC2_RGBA1:
    case kTexFormatETC2_RGBA8:
        family = "ETC2";
        break;
    case kTexFormatBC6H:
    case kTexFormatBC7:
        family = "BC6H/BC7";
        break;
    case kTexFormatBC4:
    case kTexFormatBC5:
        family = "BC4/BC5";
        break;
    case kTexFormatDXT1Crunched:
    case kTexFormatDXT5Crunched:
        family = "Crunch";
        break;
    default:
        if (format >= kTexFormatASTC_RGB_4x4 && format <= kTexFormatASTC_RGBA_12x12)
            family = "ASTC";
        break;
    }
    if (family != nullptr)
        PrintConsole("WARNING: %s texture format is not supported, decompressing texture\n", family);
    else
        PrintConsole("WARNING: Compressed texture format (%d) is not supported, decompressing texture\n",
                     static_cast<int>(format));
}

bool ConvertImageSlices(GfxFormat srcFormat, const void* src, GfxFormat dstFormat, void* dst, size_t dstRowBytes,
                        int width, int height, int slices)
{
    // Tested before formats and pointers, so a request for no slices succeeds whatever else is
    // passed.
    if (slices < 1)
        return true;
    // The decoders write tight RGBA8 rows; any other destination goes through the format
    // conversion, which decodes the same way and converts the texels after.
    const bool rgba8 = dstFormat == kGfxFormatRGBA8_UNorm || dstFormat == kGfxFormatRGBA8_SRGB;
    // A row size of 0 stands for tight rows; for a width of 10 the other accepted value is 40.
    const bool tight = dstRowBytes == 0 || dstRowBytes == static_cast<size_t>(width > 0 ? width : 0) * 4;
    const TextureFormat sourceTexture = GetTextureFormatOfGfxFormat(srcFormat);
    if (IsValidGfxFormat(srcFormat) && IsCompressedFormat(srcFormat) && rgba8 && tight && width > 0 && height > 0 &&
        src != nullptr && dst != nullptr)
    {
        const size_t sourceBytes = ComputeGfxImageSize(width, height, srcFormat);
        const size_t destinationBytes = ComputeGfxImageSize(width, height, dstFormat);
        const uint8_t* from = static_cast<const uint8_t*>(src);
        uint8_t* to = static_cast<uint8_t*>(dst);
        bool decoded = true;
        for (int slice = 0; slice < slices && decoded; ++slice)
        {
            // Source and destination sizes are equal, so ASTC decodes straight into the slice
            // without a temporary image.
            decoded = DecodeCompressedImage(sourceTexture, GetTextureFormatOfGfxFormat(dstFormat), width, height, from,
                                            width, height, to);
            // Slices lie back to back on both sides, each advancing by its own format's image
            // size.
            from += sourceBytes;
            to += destinationBytes;
        }
        // A format the decoders refuse fails on the first slice and drops to the general
        // conversion, which starts again from src and dst because only the copies from and to were
        // moved.
        if (decoded)
            return true;
    }
    return ConvertImage(srcFormat, src, dstFormat, dst, dstRowBytes, width, height, slices);
}

bool ConvertImageSlicesTight(GfxFormat srcFormat, const void* src, GfxFormat dstFormat, void* dst, int width,
                             int height, int slices)
{
    const GfxFormatDesc& row = GetGfxFormatDesc(dstFormat);
    // Multiplies before dividing, so a block format's row is not cut short by an early rounding. A
    // block width of 0 would divide by zero; it yields 0 instead, which ConvertImageSlices reads
    // as tight.
    const size_t rowBytes =
        row.blockWidth == 0 ? 0 : static_cast<size_t>(width > 0 ? width : 0) * row.blockSize / row.blockWidth;
    return ConvertImageSlices(srcFormat, src, dstFormat, dst, rowBytes, width, height, slices);
}
