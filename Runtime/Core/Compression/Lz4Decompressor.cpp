/*
 * Decodes a whole LZ4 block in one library call, bounded by the room at the destination.
 */
#include "Runtime/Core/Compression/Lz4Decompressor.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <lz4.h>

bool Lz4Decompressor::Decompress(const void* source, size_t* sourceSize, void* destination, size_t* destinationSize)
{
    if (source == nullptr || sourceSize == nullptr || destination == nullptr || destinationSize == nullptr)
    {
        ErrorString("LZ4 decompression: a buffer or size is missing.");
        return false;
    }
    if (*sourceSize > kMaxCompressionBlockSize || *destinationSize > kMaxCompressionBlockSize)
    {
        ErrorStringMsg("LZ4 decompression: block of %zu bytes into %zu bytes exceeds the %zu-byte limit.", *sourceSize,
                       *destinationSize, kMaxCompressionBlockSize);
        return false;
    }
    // This variant takes both sizes as bounds, so a corrupt length inside the block ends in a
    // negative result instead of an overrun.
    const int produced = LZ4_decompress_safe(static_cast<const char*>(source), static_cast<char*>(destination),
                                             static_cast<int>(*sourceSize), static_cast<int>(*destinationSize));
    // Zero counts as failure too, so a block that decodes to no bytes is refused; both sizes keep
    // their values on this path.
    if (produced <= 0)
    {
        ErrorStringMsg("LZ4 decompression: the %zu-byte block is corrupt or does not fit into %zu bytes.", *sourceSize,
                       *destinationSize);
        return false;
    }
    *destinationSize = static_cast<size_t>(produced);
    return true;
}
