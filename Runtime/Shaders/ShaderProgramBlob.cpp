#include "Runtime/Shaders/ShaderProgramBlob.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Compression/IDecompressor.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Shaders/SerializedShader.h"

#include <cstring>

SerializedSubProgram::SerializedSubProgram()
{
    // Room for what a typical variant declares, so reading one rarely grows these.
    m_VectorParams.reserve(8);
    m_MatrixParams.reserve(4);
    m_TextureParams.reserve(4);
}

namespace
{
// Renderer type (index) to shader compiler platform; 20 is shared by every renderer type
// without a platform of its own.
const uint32_t kShaderPlatformOfRenderer[kShaderRendererPlatformTableSize] = {
    20, // 0
    1,  // 1
    4,  // 2
    20, // 3
    20, // 4, the null device (never looked up)
    20, // 5
    20, // 6
    20, // 7
    5,  // 8, OpenGL ES 2
    20, // 9
    20, // 10
    9,  // 11, OpenGL ES 3
    10, // 12
    11, // 13
    12, // 14
    20, // 15
    14, // 16, Metal
    15, // 17, desktop OpenGL core
    4,  // 18
    16, // 19
    17, // 20
    18, // 21
    19, // 22
};

// The null device draws nothing, so any platform's blob serves it and none is searched for.
const int kNullDeviceRendererType = 4;

// LZ4's format cannot expand one compressed byte into more than 255 bytes: a longer claim is
// corrupt data and is refused before anything that large is allocated.
const uint64_t kLz4MaxExpansion = 255;

void EmptyProgramBlob(ShaderProgramBlobBytes& destination)
{
    destination.clear();
    destination.shrink_to_fit();
}

} // namespace

uint32_t GetShaderCompilerPlatformForRenderer(int rendererType)
{
    if (rendererType < 0 || rendererType >= kShaderRendererPlatformTableSize)
        return kShaderCompilerPlatformForNullDevice;
    return kShaderPlatformOfRenderer[rendererType];
}

size_t FindPlatformBlobIndex(const uint32_t* platforms, size_t count, int rendererType)
{
    if (rendererType == kNullDeviceRendererType)
        return 0;
    const uint32_t platform = GetShaderCompilerPlatformForRenderer(rendererType);
    if (platforms != nullptr)
    {
        for (size_t i = 0; i < count; ++i)
            if (platforms[i] == platform)
                return i;
    }
    ErrorStringMsg("Desired shader compiler platform %u is not available in shader blob", platform);
    return 0;
}

bool DecompressPlatformBlob(IDecompressor& decompressor, const uint8_t* compressedBlob, size_t compressedBlobSize,
                            ShaderProgramBlobBytes& destination, uint32_t decompressedLength,
                            uint32_t compressedLength, uint32_t offset)
{
    if (compressedLength == 0 || decompressedLength == 0)
        return true;
    if (compressedBlob == nullptr || static_cast<uint64_t>(offset) + compressedLength > compressedBlobSize)
    {
        ErrorStringMsg("The shader program blob at offset %u (%u compressed bytes) reaches past the end of the "
                       "%zu bytes of compressed data.",
                       offset, compressedLength, compressedBlob != nullptr ? compressedBlobSize : 0);
        EmptyProgramBlob(destination);
        return false;
    }
    if (decompressedLength > kMaxCompressionBlockSize ||
        decompressedLength > static_cast<uint64_t>(compressedLength) * kLz4MaxExpansion)
    {
        ErrorStringMsg("The shader program blob claims %u bytes from %u compressed bytes, more than LZ4 data can "
                       "hold.",
                       decompressedLength, compressedLength);
        EmptyProgramBlob(destination);
        return false;
    }

    destination.resize(decompressedLength);
    size_t sourceSize = compressedLength;
    size_t producedSize = decompressedLength;
    const bool decoded = decompressor.Decompress(compressedBlob + offset, &sourceSize, destination.data(), &producedSize);
    if (!decoded || producedSize != decompressedLength)
    {
        if (decoded)
            ErrorStringMsg("The shader program blob decompressed to %zu bytes instead of its %u bytes.", producedSize,
                           decompressedLength);
        else
            ErrorStringMsg("The shader program blob (%u compressed bytes) could not be decompressed to its %u bytes.",
                           compressedLength, decompressedLength);
        EmptyProgramBlob(destination);
        return false;
    }
    return true;
}

bool SelectAndDecompressPlatformBlob(const ShaderPlatformBlobs& blobs, int rendererType,
                                     ShaderProgramBlobBytes& destination)
{
    if (blobs.platformCount == 0)
        return true;
    const size_t index = FindPlatformBlobIndex(blobs.platforms, blobs.platformCount, rendererType);
    if (blobs.offsets == nullptr || blobs.compressedLengths == nullptr || blobs.decompressedLengths == nullptr ||
        index >= blobs.offsetCount || index >= blobs.compressedLengthCount || index >= blobs.decompressedLengthCount)
    {
        ErrorStringMsg("The shader's program blob arrays hold no offset and lengths for platform entry %zu (%zu "
                       "offsets, %zu compressed and %zu decompressed lengths).",
                       index, blobs.offsets != nullptr ? blobs.offsetCount : 0,
                       blobs.compressedLengths != nullptr ? blobs.compressedLengthCount : 0,
                       blobs.decompressedLengths != nullptr ? blobs.decompressedLengthCount : 0);
        EmptyProgramBlob(destination);
        return false;
    }

    // Compression type 3: LZ4 block data, LZ4HC-encoded or not.
    IDecompressor* decompressor = CreateDecompressor(kCompressionLz4HC, kMemTempAlloc);
    if (decompressor == nullptr)
    {
        EmptyProgramBlob(destination);
        return false;
    }
    const bool decompressed =
        DecompressPlatformBlob(*decompressor, blobs.compressedBlob, blobs.compressedBlobSize, destination,
                               blobs.decompressedLengths[index], blobs.compressedLengths[index], blobs.offsets[index]);
    VIREL_DELETE(decompressor, kMemTempAlloc);
    return decompressed;
}
