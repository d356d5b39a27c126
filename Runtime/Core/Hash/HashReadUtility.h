#pragma once
// Word reads and rotations shared by the hash functions' sources; not part of any public
// interface. The hashes are defined over little-endian words whatever the host's order, and
// the input may sit at any address, so every read copies its bytes. Pure functions: callable
// from any thread, nothing to fail.

#include "Runtime/Core/Utilities/ByteOrder.h"

#include <cstdint>

namespace HashDetail
{
inline uint64_t ReadLE64(const uint8_t* p)
{
    return LoadValue<uint64_t>(p, ByteOrder::kLittleEndian);
}

// Widened on return, so that callers may shift the word into the upper half.
inline uint64_t ReadLE32(const uint8_t* p)
{
    return LoadValue<uint32_t>(p, ByteOrder::kLittleEndian);
}

// Any shift from 0 to 63; the masks keep a shift of 0 from shifting by the full width.
inline uint64_t RotateLeft64(uint64_t value, int shift)
{
    return (value << (shift & 63)) | (value >> ((64 - shift) & 63));
}

inline uint64_t RotateRight64(uint64_t value, int shift)
{
    return (value >> (shift & 63)) | (value << ((64 - shift) & 63));
}
} // namespace HashDetail
