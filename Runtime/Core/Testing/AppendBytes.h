#pragma once
// Appending raw bytes to a test's byte buffer. The buffer is grown first and copied into: g++ 12
// at -O3 misreads a vector insert of a few bytes after a sized construction as an overflow.

#include <cstdint>
#include <cstring>
#include <vector>

inline void AppendBytes(std::vector<uint8_t>& out, const void* data, size_t size)
{
    if (size == 0)
        return;
    const size_t at = out.size();
    out.resize(at + size);
    std::memcpy(out.data() + at, data, size);
}

inline void AppendBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes)
{
    AppendBytes(out, bytes.data(), bytes.size());
}
