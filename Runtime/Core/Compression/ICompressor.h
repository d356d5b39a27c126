#pragma once
// Compression of whole blocks, the counterpart of IDecompressor. A compressor has no state of
// its own and may be used from any thread; it is allocated and freed by its owner under one
// label. Failure is a false result after an error in the log; output is never written past
// the given destination size.

#include "Runtime/Core/Compression/IDecompressor.h"

#include <cstddef>

class ICompressor
{
public:
    virtual ~ICompressor() {}

    virtual int GetCompressionType() const = 0;

    // The largest compressed size an input of this size can take; 0 when it is too large.
    virtual size_t GetCompressBound(size_t inputSize) const = 0;

    // On entry *destinationSize is the room at destination; on success the bytes written.
    virtual bool Compress(const void* source, size_t sourceSize, void* destination, size_t* destinationSize) = 0;

    // Streamed compression hooks. No implementation here streams: the state is null, and a
    // streamed call produces nothing and returns false.
    virtual void* CreateStreamState() { return nullptr; }
    virtual void DestroyStreamState(void*) {}
    virtual bool CompressStream(void*, const void*, size_t, void*, size_t* destinationSize)
    {
        if (destinationSize != nullptr)
            *destinationSize = 0;
        return false;
    }
};
