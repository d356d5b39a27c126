#pragma once
// Decompression of compressed blocks named by a small integer type. CreateDecompressor turns
// the type into an IDecompressor allocated under the caller's label; the caller owns it and
// frees it with VIREL_DELETE(decompressor, label) under that same label. A decompressor has
// no state of its own, so one object may serve several threads at once; a stream state
// belongs to one thread at a time. Failure is reported by a false result after an error in
// the log: input is never read past the given source size and output never written past
// the given destination size, whatever the bytes hold.

#include "Runtime/Core/Allocator/MemoryLabels.h"

#include <cstddef>
#include <cstdint>

enum CompressionType : uint32_t
{
    kCompressionNone = 0,
    kCompressionLzma = 1,
    kCompressionLz4 = 2,
    kCompressionLz4HC = 3, // decoded exactly like LZ4
    kCompressionTypeCount
};

enum DecompressFinishMode
{
    kDecompressFinishAny = 0, // stop anywhere once the destination is full
    kDecompressFinishEnd = 1, // the destination must end where the stream ends
};

// Both single-block sizes are limited to this: the codecs count bytes in signed 32 bits.
constexpr size_t kMaxCompressionBlockSize = 0x7FFFFFFE;

class IDecompressor
{
public:
    virtual ~IDecompressor() {}

    virtual int GetCompressionType() const = 0;

    // Decompresses one whole block. On entry *sourceSize is the bytes at source and
    // *destinationSize the room at destination; on success *destinationSize is the bytes
    // produced (and, where the codec knows it, *sourceSize the bytes consumed).
    virtual bool Decompress(const void* source, size_t* sourceSize, void* destination, size_t* destinationSize) = 0;

    // Streamed decompression, for codecs that support it. CreateOrResetStreamState makes a
    // state when *state is null and resets an existing one otherwise; DestroyStreamState
    // frees it (null is ignored). DecompressStream consumes from source and produces into
    // destination, returning in the two sizes what it consumed and produced.
    virtual bool CreateOrResetStreamState(void** state) = 0;
    virtual void DestroyStreamState(void* state) = 0;
    virtual bool DecompressStream(void* state, const void* source, size_t* sourceSize, void* destination,
                                  size_t* destinationSize, DecompressFinishMode finishMode) = 0;
};

// Null for kCompressionNone (nothing to decode) and, after an error in the log, for a type
// this build cannot decode.
IDecompressor* CreateDecompressor(uint32_t compressionType, MemoryLabel label);
