#pragma once
// LZ4 block decompression (used for both LZ4 and LZ4HC data, which share one block format).
// Blocks only: the streaming calls return false. Stateless; any thread.

#include "Runtime/Core/Compression/IDecompressor.h"

class Lz4Decompressor : public IDecompressor
{
public:
    int GetCompressionType() const override { return kCompressionLz4; }

    // *sourceSize is left unchanged: the block is the whole source.
    bool Decompress(const void* source, size_t* sourceSize, void* destination, size_t* destinationSize) override;

    bool CreateOrResetStreamState(void**) override { return false; }
    void DestroyStreamState(void*) override {}
    bool DecompressStream(void*, const void*, size_t*, void*, size_t*, DecompressFinishMode) override { return false; }
};
