/*
 * Turns a compression type number into a newly allocated decoder under the caller's label.
 */
#include "Runtime/Core/Compression/IDecompressor.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Compression/Lz4Decompressor.h"
#include "Runtime/Core/Compression/LzmaDecompressor.h"
#include "Runtime/Core/Log/LogAssert.h"

IDecompressor* CreateDecompressor(uint32_t compressionType, MemoryLabel label)
{
    switch (compressionType)
    {
    case kCompressionNone:
        return nullptr;
    case kCompressionLzma:
        return VIREL_NEW(LzmaDecompressor, label)();
    // Decoding does not depend on which LZ4 compressor wrote the block, so both types share one
    // class, and GetCompressionType answers kCompressionLz4 for either.
    case kCompressionLz4:
    case kCompressionLz4HC:
        return VIREL_NEW(Lz4Decompressor, label)();
    default:
        ErrorStringMsg("Decompressing this format (%d) is not supported on this platform.",
                       static_cast<int>(compressionType));
        return nullptr;
    }
}
