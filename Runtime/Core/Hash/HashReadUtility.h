#pragma once
// Word reads and rotations shared by the hash functions' sources; not part of any public
// interface. The hashes are defined over little-endian words whatever the host's order, and
// the input may sit at any address, so every read copies its bytes. Pure functions: callable
// from any thread, nothing to fail.

#include <cstdint>
#include <cstring>

namespace HashDetail
{
inline uint64_t ReadLE64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// Widened on return, so that callers may shift the word into the upper half.
inline uint64_t ReadLE32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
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
