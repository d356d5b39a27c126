/*
 * Turns engine textures into Metal textures and keeps the record that leads from a texture id to
 * its Metal object. Creation chooses a pixel format and an upload format, checks that the data is
 * long enough, makes the texture, registers it and then uploads slice by slice and level by level,
 * converting on the CPU where the two formats differ. Region uploads, sampler changes, copies and
 * removal start from the record found by handle and do nothing without one. The records live in a
 * single shared pool.
 */
#include "Runtime/GfxDevice/metal/MetalTextures.h"

#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureDecompression.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/MetalClasses.h"
#include "Runtime/GfxDevice/metal/MetalFrames.h"

#include <cstring>
#include <new>

namespace
{
struct FormatEntry
{
    int textureFormat;
    int uploadFormat;
    uint32_t linear, sRGB;
};

// Searched from the top by engine format. The row {3, 4, 70, 71} says that format 3 is converted
// to format 4 and stored as pixel format 70, or 71 for sRGB. Where the last two numbers are equal,
// asking for sRGB changes nothing.
const FormatEntry kFormatTable[] = {
    {1, 1, 1, 1},       {2, 13, 42, 42},    {13, 13, 42, 42},   {3, 4, 70, 71},     {5, 4, 70, 71},
    {8, 4, 70, 71},     {4, 4, 70, 71},     {6, 20, 125, 125},  {20, 20, 125, 125}, {7, 7, 40, 40},
    {9, 9, 20, 20},     {14, 14, 80, 81},   {15, 15, 25, 25},   {16, 16, 65, 65},   {17, 17, 115, 115},
    {18, 18, 55, 55},   {19, 19, 105, 105}, {21, 21, 240, 240}, {22, 22, 93, 93},   {30, 30, 160, 161},
    {31, 31, 164, 165}, {32, 32, 162, 163}, {33, 33, 166, 167}, {41, 41, 170, 170}, {42, 42, 172, 172},
    {43, 43, 174, 174}, {44, 44, 176, 176}, {45, 45, 180, 181}, {46, 46, 182, 183}, {47, 47, 178, 179},
    {48, 48, 204, 186}, {54, 54, 204, 186}, {49, 49, 206, 188}, {55, 55, 206, 188}, {50, 50, 208, 190},
    {56, 56, 208, 190}, {51, 51, 212, 194}, {57, 57, 212, 194}, {52, 52, 216, 198}, {58, 58, 216, 198},
    {53, 53, 218, 200}, {59, 59, 218, 200}, {62, 62, 30, 31},   {63, 63, 10, 11},
};

const uint32_t kColorRenderable[] = {10, 11, 20, 25, 30, 31, 40,  41,  42,  53,  55,  60,  65,  70,
                                     71, 80, 81, 90, 92, 93, 103, 105, 110, 115, 123, 125, 552, 554};

// Decides both whether creation may fall back to software decoding and how LevelRowBytes computes
// a row, so a new block format has to fall inside one of these ranges.
bool IsCompressedFamily(int format)
{
    return (format >= 10 && format <= 12) || (format >= 24 && format <= 36) || (format >= 41 && format <= 59);
}

bool IsPVRTCFormat(int format)
{
    return format >= kTexFormatPVRTC_RGB2 && format <= kTexFormatPVRTC_RGBA4;
}

GfxFormat GfxOf(int textureFormat)
{
    return GetGfxFormatForTextureFormat(TextureFormat(textureFormat), false);
}

// The record pool: blocks of 255 records, each with a free list threaded through the free
// records' first byte; blocks live until shutdown.
struct RecordBlock
{
    enum
    {
        // The count and the indices 0 to 254 fit the uint8_t fields, and a link fits the one byte
        // at the start of a free record. Larger blocks would need wider types for these.
        kRecords = 255,
    };
    alignas(MetalTextureRecord) unsigned char storage[kRecords][sizeof(MetalTextureRecord)];
    RecordBlock* next = nullptr;
    uint8_t freeHead = 0;
    uint8_t freeCount = kRecords;

    RecordBlock()
    {
        // Slot 0 links to 1, slot 1 to 2 and so on. Slot 254 links to 255, which is no slot; that
        // link is not followed, because freeCount is 0 by the time it becomes freeHead.
        for (int i = 0; i < kRecords; ++i)
            storage[i][0] = uint8_t(i + 1);
    }
    bool Holds(const void* record) const
    {
        const unsigned char* at = static_cast<const unsigned char*>(record);
        const unsigned char* first = &storage[0][0];
        return at >= first && at < first + sizeof(storage);
    }
};

class RecordPool
{
public:
    // Frees the blocks' memory only. Their storage is plain bytes, so no record destructor runs
    // here; live records have to be unregistered earlier for their textures to be released.
    ~RecordPool()
    {
        while (m_First != nullptr)
        {
            RecordBlock* next = m_First->next;
            VIREL_DELETE(m_First, kMemGfxDevice);
            m_First = next;
        }
    }
    // Takes a slot from the block used last, else from the first block with room, else from a new
    // block. Retired slots go back first, so finished memory is reused before the pool grows.
    MetalTextureRecord* Allocate()
    {
        ReturnRetired();
        RecordBlock* block = m_LastUsed != nullptr && m_LastUsed->freeCount > 0 ? m_LastUsed : nullptr;
        for (RecordBlock* b = m_First; block == nullptr && b != nullptr; b = b->next)
            if (b->freeCount > 0)
                block = b;
        if (block == nullptr)
        {
            block = VIREL_NEW(RecordBlock, kMemGfxDevice)();
            RecordBlock** tail = &m_First;
            while (*tail != nullptr)
                tail = &(*tail)->next;
            *tail = block;
        }
        m_LastUsed = block;
        const uint8_t index = block->freeHead;
        // The link must be read before the record is constructed, since construction overwrites
        // the byte that holds it.
        block->freeHead = block->storage[index][0];
        --block->freeCount;
        ++m_Live;
        // The empty parentheses zero the record first, so its sampler key starts with clean
        // reserved and padding bytes, which the bytewise comparison of keys needs.
        return new (block->storage[index]) MetalTextureRecord();
    }
    // The record is emptied at once; its memory is taken again only once the frame it was
    // freed in has completed, so a pointer another thread looked up in that frame never shows
    // another texture's record.
    void Free(MetalTextureRecord* record)
    {
        record->~MetalTextureRecord();
        --m_Live;
        m_Retired.push_back(Retired{record, GetMetalCurrentFrameNumber()});
    }
    int GetLive() const { return m_Live; }
    // Calls visit for every record in use.
    template <typename Visit> void ForEachLive(Visit visit)
    {
        for (RecordBlock* block = m_First; block != nullptr; block = block->next)
        {
            bool free[RecordBlock::kRecords] = {};
            // The count ends this walk, not a closing link: the last free slot links to 255, which
            // lies outside the array.
            for (uint8_t i = block->freeHead, n = 0; n < block->freeCount; ++n, i = block->storage[i][0])
                free[i] = true;
            // Retired records are already destroyed but not yet on the free list. Without this
            // step visit would receive dead objects.
            for (const Retired& retired : m_Retired)
                if (block->Holds(retired.record))
                    free[(reinterpret_cast<unsigned char*>(retired.record) - block->storage[0]) /
                         sizeof(MetalTextureRecord)] = true;
            for (int i = 0; i < RecordBlock::kRecords; ++i)
                if (!free[i])
                    visit(reinterpret_cast<MetalTextureRecord*>(block->storage[i]));
        }
    }

private:
    struct Retired
    {
        MetalTextureRecord* record;
        int32_t frame;
    };
    // Puts the slots of completed frames back on their blocks' free lists. The entries still
    // waiting are packed to the front in place, which works because kept never passes the entry
    // being read.
    void ReturnRetired()
    {
        size_t kept = 0;
        for (const Retired& retired : m_Retired)
        {
            if (!IsMetalFrameCompleted(retired.frame))
            {
                m_Retired[kept++] = retired;
                continue;
            }
            RecordBlock* block = m_LastUsed != nullptr && m_LastUsed->Holds(retired.record) ? m_LastUsed : nullptr;
            for (RecordBlock* b = m_First; block == nullptr && b != nullptr; b = b->next)
                if (b->Holds(retired.record))
                    block = b;
            if (block == nullptr)
                continue;
            unsigned char* slot = reinterpret_cast<unsigned char*>(retired.record);
            // Pushes the slot onto the front of the free list. In a full block freeHead is 255, so
            // returning slot 7 writes 255 into its first byte and sets freeHead to 7 and freeCount
            // to 1.
            slot[0] = block->freeHead;
            block->freeHead = uint8_t((slot - block->storage[0]) / sizeof(MetalTextureRecord));
            ++block->freeCount;
            m_LastUsed = block;
        }
        m_Retired.resize(kept);
    }

    RecordBlock* m_First = nullptr;
    RecordBlock* m_LastUsed = nullptr;
    int m_Live = 0;
    core::vector<Retired> m_Retired;
};

RecordPool& Pool()
{
    static RecordPool s_Pool;
    return s_Pool;
}

// Converts one level image of the source format into the upload format; false, logged, when the
// pair cannot be converted.
bool ConvertLevel(int sourceFormat, const uint8_t* source, int uploadFormat, uint8_t* destination, int width,
                  int height)
{
    return ConvertImageSlicesTight(GfxOf(sourceFormat), source, GfxOf(uploadFormat), destination, width, height, 1);
}

// Row bytes of a level in the format (a row of blocks for block formats).
size_t LevelRowBytes(int format, int width, int height)
{
    // For block formats the image is divided by its rows of blocks. With a block of 8 and a height
    // of 20, (20 + 7) / 8 gives 3 rows, so 144 bytes make rows of 48. A footprint of 0 counts as
    // one row.
    const size_t image = ComputeTextureLevelSize(width, height, TextureFormat(format));
    if (!IsCompressedFamily(format))
        return size_t(RowBytesForFormat(width, TextureFormat(format)));
    const int block = int(GetFormatBlockFootprint(GfxOf(format)));
    const int rows = block > 0 ? (height + block - 1) / block : 1;
    return rows > 0 ? image / size_t(rows) : image;
}

// Halves the side once a level but stays at 1 or more: 20 gives 2 at level 3 and 1 at level 5.
// High levels skip the shift, because shifting an int by its full width is undefined.
int LevelSide(int size, int level)
{
    const int shifted = level < 31 ? size >> level : 0;
    return shifted > 0 ? shifted : 1;
}

// The way back from kFormatTable for block formats, with 0 for anything else. Engine formats 48
// and 54 share pixel format 204, and here 54 is chosen; linear and sRGB values give the same
// engine format.
int EngineFormatOfMetal(MTLPixelFormat format)
{
    struct Pair
    {
        uint32_t metal;
        int engine;
    };
    static const Pair kPairs[] = {
        {160, 30}, {161, 30}, {164, 31}, {165, 31}, {162, 32}, {163, 32}, {166, 33}, {167, 33}, {170, 41}, {172, 42},
        {174, 43}, {176, 44}, {180, 45}, {181, 45}, {182, 46}, {183, 46}, {178, 47}, {179, 47}, {204, 54}, {186, 54},
        {206, 55}, {188, 55}, {208, 56}, {190, 56}, {212, 57}, {194, 57}, {216, 58}, {198, 58}, {218, 59}, {200, 59},
    };
    for (const Pair& pair : kPairs)
        if (pair.metal == uint32_t(format))
            return pair.engine;
    return 0;
}
} // namespace

// For an unknown format uploadFormat is still set, to the format itself, so a caller that compares
// it with its source format sees no need to convert. The pointer may be null.
MTLPixelFormat GetMetalPixelFormat(int textureFormat, bool sRGB, int* uploadFormat)
{
    for (const FormatEntry& entry : kFormatTable)
        if (entry.textureFormat == textureFormat)
        {
            if (uploadFormat != nullptr)
                *uploadFormat = entry.uploadFormat;
            return MTLPixelFormat(sRGB ? entry.sRGB : entry.linear);
        }
    if (uploadFormat != nullptr)
        *uploadFormat = textureFormat;
    return MTLPixelFormatInvalid;
}

int GetMetalPixelFormatBlockWidth(MTLPixelFormat format)
{
    const uint32_t f = uint32_t(format);
    if (f == 160 || f == 161 || f == 164 || f == 165)
        return 16;
    if (f == 162 || f == 163 || f == 166 || f == 167)
        return 8;
    if (f == 170 || f == 172 || f == 174 || f == 176 || (f >= 178 && f <= 183))
        return 4;
    struct Astc
    {
        uint32_t linear, sRGB;
        int size;
    };
    static const Astc kAstc[] = {{204, 186, 4}, {206, 188, 5},  {208, 190, 6},
                                 {212, 194, 8}, {216, 198, 10}, {218, 200, 12}};
    for (const Astc& astc : kAstc)
        if (f == astc.linear || f == astc.sRGB)
            return astc.size;
    return 1;
}

bool IsMetalColorRenderableFormat(MTLPixelFormat format)
{
    for (uint32_t renderable : kColorRenderable)
        if (renderable == uint32_t(format))
            return true;
    return false;
}

bool IsMetalBlendableFormat(MTLPixelFormat format)
{
    const uint32_t f = uint32_t(format);
    return IsMetalColorRenderableFormat(format) && f != 53 && f != 103 && f != 123 && f != 125;
}

MetalTextureRecord* FindTextureRecord(TextureHandle texture)
{
    return static_cast<MetalTextureRecord*>(TextureHandleTable::FindDeviceTexture(texture));
}

// An existing record keeps its sampler settings when its texture is replaced. A new one is filled
// in before it enters the table, because other threads can find it from then on. Returns null,
// with the record given back, when the table does not take the handle.
MetalTextureRecord* RegisterMetalTexture(TextureHandle handle, MTLTexture* texture)
{
    if (MetalTextureRecord* record = FindTextureRecord(handle))
    {
        record->texture.Set(texture);
        record->resolveTexture.Set(nullptr);
        return record;
    }
    MetalTextureRecord* record = Pool().Allocate();
    record->handle = handle;
    record->texture.Set(texture);
    if (!TextureHandleTable::SetDeviceTexture(handle, record))
    {
        Pool().Free(record);
        return nullptr;
    }
    return record;
}

void SetResolveTexture(TextureHandle handle, MTLTexture* texture)
{
    if (MetalTextureRecord* record = FindTextureRecord(handle))
        record->resolveTexture.Set(texture);
}

void UnregisterMetalTexture(TextureHandle handle)
{
    MetalTextureRecord* record = FindTextureRecord(handle);
    if (record == nullptr)
        return;
    // The id leaves the table first. In the other order another thread could look up a record that
    // is already destroyed.
    TextureHandleTable::EraseDeviceTexture(handle);
    Pool().Free(record);
}

MTLTexture* GetNativeTexture(TextureHandle handle)
{
    const MetalTextureRecord* record = FindTextureRecord(handle);
    return record != nullptr ? record->texture.Get() : nullptr;
}

void SetTextureSamplerState(TextureHandle handle, const GfxTextureParams& params)
{
    MetalTextureRecord* record = FindTextureRecord(handle);
    if (record == nullptr)
        return;
    MetalSamplerKey& key = record->sampler;
    // Limits the value before it is narrowed to a byte. An anisotropy of 300 becomes 255, where a
    // bare cast would give 44.
    const auto clampByte = [](int value, int top) { return uint8_t(value < 0 ? 0 : (value > top ? top : value)); };
    key.filter = clampByte(params.filter, 2);
    key.wrapU = clampByte(params.wrapU, 3);
    key.wrapV = clampByte(params.wrapV, 3);
    key.wrapW = clampByte(params.wrapW, 3);
    key.anisotropy = clampByte(params.anisotropy, 255);
    // Mode 0 turns comparison on and mode 1 turns it off; any other value leaves the bit as it
    // was.
    if (params.compareMode == 0)
        key.flags |= kMetalSamplerCompare;
    else if (params.compareMode == 1)
        key.flags &= uint8_t(~kMetalSamplerCompare);
}

int GetMetalTextureRecordCount()
{
    return Pool().GetLive();
}

void UnregisterAllMetalTextures()
{
    // Handles are gathered first, because each removal changes the retired list that ForEachLive
    // reads.
    dynamic_array<TextureHandle> handles(kMemTempAlloc);
    Pool().ForEachLive([&](MetalTextureRecord* record) { handles.push_back(record->handle); });
    for (TextureHandle handle : handles)
        UnregisterMetalTexture(handle);
}

int MetalMipCount(int dimension, int uploadFormat, int width, int height, int depth, int mipCount)
{
    int block = int(GetMinimumDimension(GfxOf(uploadFormat)));
    // For these two PVRTC formats, cubes and cube arrays count the block as 16, which takes four
    // levels (8, 4, 2, 1) off the chain.
    if ((dimension == 4 || dimension == 6) &&
        (uploadFormat == kTexFormatPVRTC_RGB4 || uploadFormat == kTexFormatPVRTC_RGBA4))
        block = 16;
    // Counts the levels smaller than one block. A block of 4 has the chain 4, 2, 1, so 2 levels
    // are taken off: a 64 x 64 texture asking for 7 gets 5 and ends at 4 x 4. The result is at
    // least 1 and at most the full chain of the size.
    const int belowBlock = MipLevelCountForSize(block, block, 1) - 1;
    const int allowed = belowBlock < mipCount ? mipCount - belowBlock : 1;
    const int full = MipLevelCountForSize(width, height, dimension == 3 ? depth : 1);
    return full < allowed ? full : allowed;
}

// Checks, tries the conversion, creates, registers and uploads, in that order. Bad sizes or short
// data return before the texture already under the handle is touched, whereas a failed trial
// conversion or a failed NewTexture unregisters it, so the handle then finds nothing.
void CreateMetalTexture(TextureHandle handle, int dimension, int format, const uint8_t* data, size_t dataSize,
                        size_t sliceStride, int width, int height, int depth, int mipCount, int colorSpace)
{
    MTLDevice* device = GetMetalDevice();
    if (device == nullptr)
        return;
    if (width <= 0 || height <= 0 || depth <= 0 || mipCount <= 0 || dimension < 2 || dimension > 6)
    {
        ErrorStringMsg("Metal: texture %u refused: dimension %d, %d x %d x %d, %d levels", unsigned(handle.m_ID),
                       dimension, width, height, depth, mipCount);
        return;
    }
    const GraphicsCaps& caps = GetGraphicsCaps();
    int mapped = format;
    if (IsCompressedFamily(format) && format < GraphicsCaps::kTextureFormatCount && !caps.supportsTextureFormat[format])
    {
        // The device cannot take this block format, so it is decoded on the CPU. BC6H goes to half
        // floats where they are supported, as RGBA32 cannot hold its values above 1.
        WarnSoftwareDecompression(TextureFormat(format));
        mapped = format == kTexFormatBC6H && caps.supportsTextureFormat[kTexFormatRGBAHalf] ? kTexFormatRGBAHalf
                                                                                            : kTexFormatRGBA32;
    }
    int upload = mapped;
    const MTLPixelFormat pixelFormat = GetMetalPixelFormat(mapped, colorSpace == 1, &upload);
    const int levels = MetalMipCount(dimension, upload, width, height, depth, mipCount);
    // A volume is one slice with several depth images; a cube array of 3 cubes has 18 slices.
    const int slices = dimension == 4 ? 6 : (dimension == 5 ? depth : (dimension == 6 ? 6 * depth : 1));

    // The data must hold every level of every slice it says it has, in the format it is in.
    size_t sliceBytes = 0;
    // Runs over mipCount, not levels: the data also contains the small levels that MetalMipCount
    // leaves out of the texture. A volume's depth halves along with its sides.
    for (int level = 0; level < mipCount && level < 32; ++level)
        sliceBytes +=
            ComputeTextureLevelSize(LevelSide(width, level), LevelSide(height, level), TextureFormat(format)) *
            size_t(dimension == 3 ? LevelSide(depth, level) : 1);
    const size_t stride = sliceStride != 0 ? sliceStride : sliceBytes;
    // The last slice needs no padding behind it. A cube with 100 bytes a slice and a stride of 128
    // needs 128 * 5 + 100 = 740.
    const size_t needed = stride * size_t(slices - 1) + sliceBytes;
    if (sliceBytes == 0 || stride < sliceBytes || (data != nullptr && dataSize < needed))
    {
        ErrorStringMsg("Metal: texture %u not uploaded: %zu bytes for %d slices of %d x %d x %d in format %d with %d "
                       "levels, which need %zu",
                       unsigned(handle.m_ID), dataSize, slices, width, height, depth, format, mipCount, needed);
        return;
    }

    // A format the engine cannot convert into its upload format makes no texture, as a format
    // without a decoder makes none on Metal.
    const bool pvrtcUpload = IsPVRTCFormat(upload);
    // Holds one image at a time. It is sized for level 0, the largest, so the upload loop can
    // reuse it throughout.
    dynamic_array<uint8_t> converted(kMemTempAlloc);
    if (upload != format)
    {
        converted.resize_uninitialized(ComputeTextureLevelSize(width, height, TextureFormat(upload)));
        // Tries the first image before any Metal object is made; the upload loop converts it
        // again. Without data there is nothing to try.
        if (data != nullptr && !ConvertLevel(format, data, upload, converted.data(), width, height))
        {
            ErrorStringMsg("Metal: texture %u not made: format %d cannot be converted into format %d",
                           unsigned(handle.m_ID), format, upload);
            UnregisterMetalTexture(handle);
            return;
        }
    }

    MTLTextureDescriptor* descriptor = NewMetalObject<MTLTextureDescriptor>(kMetalClassTextureDescriptor);
    if (descriptor == nullptr)
        return;
    const bool array = dimension == 5 || dimension == 6;
    descriptor->width = uint32_t(width);
    descriptor->height = uint32_t(height);
    // Metal wants a depth of 1 for arrays and takes their length separately. For a cube array that
    // length counts cubes, not faces.
    descriptor->depth = array ? 1 : uint32_t(depth);
    descriptor->pixelFormat = pixelFormat;
    descriptor->arrayLength = array ? uint32_t(depth) : 1;
    descriptor->mipmapLevelCount = uint32_t(levels);
    if (caps.hasTextureUsage)
        descriptor->usage = MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget | MTLTextureUsagePixelFormatView;
    // In the order of dimensions 2 to 6; the check at the top keeps the index dimension - 2
    // between 0 and 4.
    const MTLTextureType types[] = {MTLTextureType2D, MTLTextureType3D, MTLTextureTypeCube, MTLTextureType2DArray,
                                    MTLTextureTypeCubeArray};
    // A cube array is made as one: six faces for each of its cubes.
    descriptor->textureType = types[dimension - 2];
    MTLStrong<MTLTexture> texture = MTLStrong<MTLTexture>::Adopt(device->NewTexture(descriptor));
    descriptor->Release();
    if (!texture)
    {
        UnregisterMetalTexture(handle);
        return;
    }
    RegisterMetalTexture(handle, texture.Get());
    if (data == nullptr)
        return;

    for (int slice = 0; slice < slices; ++slice)
    {
        const uint8_t* source = data + stride * size_t(slice);
        for (int level = 0; level < levels; ++level)
        {
            const int w = LevelSide(width, level);
            const int h = LevelSide(height, level);
            const int d = dimension == 3 ? LevelSide(depth, level) : 1;
            // Metal expects 0 for both sizes when the data is PVRTC.
            const size_t rowBytes = pvrtcUpload ? 0 : LevelRowBytes(upload, w, h);
            const size_t imageBytes = pvrtcUpload ? 0 : ComputeTextureLevelSize(w, h, TextureFormat(upload));
            // Measured in the source format because it moves the read pointer, while the two sizes
            // above describe the uploaded bytes.
            const size_t sourceImage = ComputeTextureLevelSize(w, h, TextureFormat(format));
            for (int z = 0; z < d; ++z)
            {
                const uint8_t* bytes = source;
                if (upload != format)
                {
                    if (!ConvertLevel(format, source, upload, converted.data(), w, h))
                        return;
                    bytes = converted.data();
                }
                // A volume goes up one depth image at a time, since ConvertLevel handles a single
                // image; z is the region's origin.
                texture->ReplaceRegion(MTLRegion{{0, 0, uint32_t(z)}, {uint32_t(w), uint32_t(h), 1}}, uint32_t(level),
                                       uint32_t(slice), bytes, rowBytes, imageBytes);
                source += sourceImage;
            }
        }
    }
}

void UploadTextureRegion(TextureHandle handle, const uint8_t* data, size_t dataSize, int mipLevel, int x, int y,
                         int width, int height, int format, bool sRGB)
{
    MetalTextureRecord* record = FindTextureRecord(handle);
    if (record == nullptr || !record->texture)
        return;
    if (data == nullptr || width <= 0 || height <= 0 || x < 0 || y < 0 || mipLevel < 0 ||
        dataSize < ComputeTextureLevelSize(width, height, TextureFormat(format)))
    {
        ErrorStringMsg("Metal: region of texture %u not uploaded: %zu bytes for %d x %d at %d,%d in format %d",
                       unsigned(handle.m_ID), dataSize, width, height, x, y, format);
        return;
    }
    int mapped = format;
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (IsCompressedFamily(format) && format < GraphicsCaps::kTextureFormatCount && !caps.supportsTextureFormat[format])
        mapped = kTexFormatRGBA32;
    int upload = mapped;
    // Only the upload format is wanted; the texture's pixel format was fixed when it was created.
    GetMetalPixelFormat(mapped, sRGB, &upload);
    dynamic_array<uint8_t> converted(kMemTempAlloc);
    const uint8_t* bytes = data;
    if (upload != format)
    {
        converted.resize_uninitialized(ComputeTextureLevelSize(width, height, TextureFormat(upload)));
        if (!ConvertLevel(format, data, upload, converted.data(), width, height))
            return;
        bytes = converted.data();
    }
    record->texture->ReplaceRegion(MTLRegionMake2D(uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height)),
                                   uint32_t(mipLevel), bytes, size_t(RowBytesForFormat(width, TextureFormat(upload))));
}

// Missing textures or a view that cannot be made give an empty pair with valid false. Equal
// formats copy directly. Different ones copy directly through a view of the destination if it is
// not renderable or forceView is set; otherwise directCopy is false.
MetalTextureCopyPair PrepareTextureCopyPair(TextureHandle sourceHandle, TextureHandle destinationHandle, bool forceView)
{
    MetalTextureCopyPair pair = {};
    const MetalTextureRecord* source = FindTextureRecord(sourceHandle);
    const MetalTextureRecord* destination = FindTextureRecord(destinationHandle);
    if (source == nullptr || destination == nullptr || !source->texture || !destination->texture)
        return pair;
    MTLTexture* from = source->texture.Get();
    MTLTexture* to = destination->texture.Get();
    const auto slicesOf = [](const MTLTexture* texture) -> uint32_t
    {
        const MTLTextureType type = texture->GetTextureType();
        if (type == MTLTextureType1DArray || type == MTLTextureType2DArray)
            return texture->GetArrayLength();
        return type == MTLTextureTypeCube ? 6u : 1u;
    };
    pair.source = MTLStrong<MTLTexture>(from);
    pair.destination = MTLStrong<MTLTexture>(to);
    pair.sliceCount = slicesOf(from);
    const uint32_t sourceMips = from->GetMipmapLevelCount();
    const uint32_t destinationMips = to->GetMipmapLevelCount();
    pair.mipCount = sourceMips < destinationMips ? sourceMips : destinationMips;
    pair.directCopy = true;
    if (from->GetPixelFormat() != to->GetPixelFormat())
    {
        if (!IsMetalColorRenderableFormat(to->GetPixelFormat()) || forceView)
        {
            MTLTexture* view = nullptr;
            if (GetGraphicsCaps().hasTextureViewsWithLevels)
            {
                // A view cannot reach slices its texture does not have: it covers at most the
                // destination's, and the copy takes no more.
                const uint32_t destinationSlices = slicesOf(to);
                const uint32_t slices = pair.sliceCount < destinationSlices ? pair.sliceCount : destinationSlices;
                // The view's type must suit the reduced slice count. A cube copied into a 2D
                // texture leaves 1 slice, so the source's cube type becomes 2D. An array of 4
                // copied into a cube leaves 4, so the cube is viewed as a 2D array.
                const MTLTextureType type =
                    destinationSlices < pair.sliceCount ? from->GetTextureType() : to->GetTextureType();
                const MTLTextureType fitting = type == MTLTextureTypeCube && slices != 6
                                                   ? (slices == 1 ? MTLTextureType2D : MTLTextureType2DArray)
                                                   : type;
                view = to->NewTextureView(from->GetPixelFormat(), fitting, 0, pair.mipCount, 0, slices);
                pair.sliceCount = slices;
            }
            else
                view = to->NewTextureView(from->GetPixelFormat());
            // The view arrives with a reference of its own, which is adopted, and takes the place
            // of the destination set above.
            pair.destination = MTLStrong<MTLTexture>::Adopt(view);
            if (!pair.destination)
                return MetalTextureCopyPair{};
        }
        else
            pair.directCopy = false;
    }
    pair.blockWidth = uint32_t(GetMetalPixelFormatBlockWidth(from->GetPixelFormat()));
    pair.valid = true;
    return pair;
}

// With null blocks this only answers whether the format can be decoded, and the remaining
// arguments are not looked at. For a real decode the caller provides room in rgba for width *
// height pixels of 4 bytes.
bool DecodeMetalTextureBlocks(MTLPixelFormat format, const void* blocks, size_t size, uint32_t width, uint32_t height,
                              uint8_t* rgba)
{
    const int engine = EngineFormatOfMetal(format);
    if (engine == 0)
        return false;
    if (blocks == nullptr)
        return true;
    if (rgba == nullptr || size < ComputeTextureLevelSize(int(width), int(height), TextureFormat(engine)))
        return false;
    return ConvertLevel(engine, static_cast<const uint8_t*>(blocks), kTexFormatRGBA32, rgba, int(width), int(height));
}
