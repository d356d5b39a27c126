/*
 * Compresses a block in a single LZ4 call, after rejecting sizes that the library's int parameters
 * could not carry.
 */
#include "Runtime/Core/Compression/Lz4Compressor.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <lz4.h>

size_t Lz4Compressor::GetCompressBound(size_t inputSize) const
{
    // Tested before the cast, since a size above INT_MAX would turn into a wrong or negative int.
    if (inputSize > static_cast<size_t>(LZ4_MAX_INPUT_SIZE))
        return 0;
    return static_cast<size_t>(LZ4_compressBound(static_cast<int>(inputSize)));
}

bool Lz4Compressor::Compress(const void* source, size_t sourceSize, void* destination, size_t* destinationSize)
{
    if (source == nullptr || destination == nullptr || destinationSize == nullptr)
    {
        ErrorString("LZ4 compression: a buffer or size is missing.");
        return false;
    }
    // Both sizes are cast to int below, so the destination's room is limited too, however small
    // the output would be.
    if (sourceSize > kMaxCompressionBlockSize || *destinationSize > kMaxCompressionBlockSize)
    {
        ErrorStringMsg("LZ4 compression: block of %zu bytes into %zu bytes exceeds the %zu-byte limit.", sourceSize,
                       *destinationSize, kMaxCompressionBlockSize);
        return false;
    }
    const int written = LZ4_compress_default(static_cast<const char*>(source), static_cast<char*>(destination),
                                             static_cast<int>(sourceSize), static_cast<int>(*destinationSize));
    // LZ4 returns 0 when the output does not fit; *destinationSize then still holds the caller's
    // capacity.
    if (written <= 0)
    {
        ErrorStringMsg("LZ4 compression: %zu bytes do not fit into %zu bytes.", sourceSize, *destinationSize);
        return false;
    }
    *destinationSize = static_cast<size_t>(written);
    return true;
}
