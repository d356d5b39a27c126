#pragma once
// Test support: a SerializedFile opened over bytes in memory, as one block. The bytes are copied
// and live as long as the file; the parse result is kept in result.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/SerializedFile.h"

#include <cstdint>
#include <vector>

struct MemorySerializedFile
{
    explicit MemorySerializedFile(const dynamic_array<uint8_t>& data, uint32_t flags = 0)
        : MemorySerializedFile(ToVector(data), flags)
    {
    }
    explicit MemorySerializedFile(const std::vector<uint8_t>& data, uint32_t flags = 0) : bytes(data)
    {
        block = bytes.data();
        file = VIREL_NEW(SerializedFile, kMemSerialization)(kMemSerialization);
        CacheReaderBase* reader = VIREL_NEW(MemoryCacherReadBlocks,
                                            kMemSerialization)(&block, bytes.size(), bytes.empty() ? 1 : bytes.size());
        result = file->InitWithReader(reader, ResourceImageGroup(), flags);
    }
    ~MemorySerializedFile() { file->Release(); }
    MemorySerializedFile(const MemorySerializedFile&) = delete;
    MemorySerializedFile& operator=(const MemorySerializedFile&) = delete;

    static std::vector<uint8_t> ToVector(const dynamic_array<uint8_t>& data)
    {
        return std::vector<uint8_t>(data.begin(), data.end());
    }

    std::vector<uint8_t> bytes;
    const uint8_t* block;
    SerializedFile* file;
    int result;
};
