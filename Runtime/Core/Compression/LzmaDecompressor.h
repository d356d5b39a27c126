#pragma once
// LZMA decompression. The data is the 5-byte LZMA properties header followed by the raw LZMA
// stream (no 8-byte size field). Blocks decode in one call; streams decode in chunks through
// a state made by CreateOrResetStreamState, whose decoder tables and dictionary live under
// the File label. The object itself is stateless and may serve any thread; a stream state
// belongs to one thread at a time.

#include "Runtime/Core/Compression/IDecompressor.h"

class LzmaDecompressor : public IDecompressor
{
public:
    // A properties header asking for a larger dictionary is refused as corrupt rather than
    // allocated: no block the engine writes needs one this large.
    static constexpr uint32_t kMaxDictionarySize = 1u << 28;

    int GetCompressionType() const override { return kCompressionLzma; }

    // On success *sourceSize is the bytes consumed including the header.
    bool Decompress(const void* source, size_t* sourceSize, void* destination, size_t* destinationSize) override;

    bool CreateOrResetStreamState(void** state) override;
    void DestroyStreamState(void* state) override;
    // The first call on a fresh state must bring at least the 5 header bytes; they count as
    // consumed. Decodes until the destination is full, the stream's end mark is reached or
    // the source is used up.
    bool DecompressStream(void* state, const void* source, size_t* sourceSize, void* destination,
                          size_t* destinationSize, DecompressFinishMode finishMode) override;
};
