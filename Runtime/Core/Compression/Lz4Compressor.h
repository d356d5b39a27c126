#pragma once
// LZ4 block compression with the library's default compressor. Stateless; any thread.

#include "Runtime/Core/Compression/ICompressor.h"

class Lz4Compressor : public ICompressor
{
public:
    int GetCompressionType() const override { return kCompressionLz4; }
    size_t GetCompressBound(size_t inputSize) const override;
    bool Compress(const void* source, size_t sourceSize, void* destination, size_t* destinationSize) override;
};
