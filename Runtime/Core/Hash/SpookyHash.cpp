/*
 * Hashes a block of memory to 128 bits by one of two routes, chosen by length. Inputs below 192
 * bytes run through a four-word state in ShortHash and are finished by ShortEnd; longer ones fold
 * 96-byte blocks into a twelve-word state with Mix, and End takes in the padded tail. Both routes
 * start from the caller's two seeds plus a constant, and write their first two state words back
 * over the seeds.
 */
#include "Runtime/Core/Hash/SpookyHash.h"

#include "Runtime/Core/Hash/HashReadUtility.h"

#include <cstring>

namespace
{
using HashDetail::ReadLE32;
using HashDetail::ReadLE64;
using HashDetail::RotateLeft64;

const size_t kNumVars = 12;
const size_t kBlockSize = kNumVars * 8;    // 96 bytes per round of the long form
const size_t kShortLimit = 2 * kBlockSize; // inputs below 192 bytes take the short form
const uint64_t kConst = 0xdeadbeefdeadbeefULL;

// Step i adds input word i to s[i] and spreads it to other words, with indices wrapping modulo 12:
// at i = 11 the words changed are s[11], s[1] and s[10]. Each step reads what earlier ones wrote,
// so the order is part of the hash value.
void Mix(const uint8_t* data, uint64_t* s)
{
    // The rotation of each step, in state-word order.
    static const int kRot[kNumVars] = {11, 32, 43, 31, 17, 28, 39, 57, 55, 54, 22, 46};
    for (size_t i = 0; i < kNumVars; ++i)
    {
        s[i] += ReadLE64(data + i * 8);
        s[(i + 2) % kNumVars] ^= s[(i + 10) % kNumVars];
        s[(i + 11) % kNumVars] ^= s[i];
        s[i] = RotateLeft64(s[i], kRot[i]);
        s[(i + 11) % kNumVars] += s[(i + 1) % kNumVars];
    }
}

void EndPartial(uint64_t* h)
{
    static const int kRot[kNumVars] = {44, 15, 34, 21, 38, 33, 10, 13, 38, 53, 42, 54};
    for (size_t i = 0; i < kNumVars; ++i)
    {
        h[(i + 11) % kNumVars] += h[(i + 1) % kNumVars];
        h[(i + 2) % kNumVars] ^= h[(i + 11) % kNumVars];
        h[(i + 1) % kNumVars] = RotateLeft64(h[(i + 1) % kNumVars], kRot[i]);
    }
}

void End(const uint8_t* data, uint64_t* h)
{
    for (size_t i = 0; i < kNumVars; ++i)
        h[i] += ReadLE64(data + i * 8);
    // The tail is already added in, so these passes only stir the state; their number is part of
    // the result.
    EndPartial(h);
    EndPartial(h);
    EndPartial(h);
}

// clang-format off
inline void ShortMix(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3)
{
    // Each line rotates one word, adds the next and xors the sum into the one after that. Four
    // lines go once round the state, so the twelve make three rounds.
    h2 = RotateLeft64(h2, 50); h2 += h3; h0 ^= h2;
    h3 = RotateLeft64(h3, 52); h3 += h0; h1 ^= h3;
    h0 = RotateLeft64(h0, 30); h0 += h1; h2 ^= h0;
    h1 = RotateLeft64(h1, 41); h1 += h2; h3 ^= h1;
    h2 = RotateLeft64(h2, 54); h2 += h3; h0 ^= h2;
    h3 = RotateLeft64(h3, 48); h3 += h0; h1 ^= h3;
    h0 = RotateLeft64(h0, 38); h0 += h1; h2 ^= h0;
    h1 = RotateLeft64(h1, 37); h1 += h2; h3 ^= h1;
    h2 = RotateLeft64(h2, 62); h2 += h3; h0 ^= h2;
    h3 = RotateLeft64(h3, 34); h3 += h0; h1 ^= h3;
    h0 = RotateLeft64(h0, 5);  h0 += h1; h2 ^= h0;
    h1 = RotateLeft64(h1, 36); h1 += h2; h3 ^= h1;
}

inline void ShortEnd(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3)
{
    h3 ^= h2; h2 = RotateLeft64(h2, 15); h3 += h2;
    h0 ^= h3; h3 = RotateLeft64(h3, 52); h0 += h3;
    h1 ^= h0; h0 = RotateLeft64(h0, 26); h1 += h0;
    h2 ^= h1; h1 = RotateLeft64(h1, 51); h2 += h1;
    h3 ^= h2; h2 = RotateLeft64(h2, 28); h3 += h2;
    h0 ^= h3; h3 = RotateLeft64(h3, 9);  h0 += h3;
    h1 ^= h0; h0 = RotateLeft64(h0, 47); h1 += h0;
    h2 ^= h1; h1 = RotateLeft64(h1, 54); h2 += h1;
    h3 ^= h2; h2 = RotateLeft64(h2, 32); h3 += h2;
    h0 ^= h3; h3 = RotateLeft64(h3, 25); h0 += h3;
    h1 ^= h0; h0 = RotateLeft64(h0, 63); h1 += h0;
}
// clang-format on

void ShortHash(const uint8_t* p, size_t length, uint64_t* hash1, uint64_t* hash2)
{
    size_t remainder = length % 32;
    uint64_t a = *hash1;
    uint64_t b = *hash2;
    uint64_t c = kConst;
    uint64_t d = kConst;

    if (length > 15)
    {
        // A length of 60 splits into one 32-byte block here, 16 bytes below and 12 for the switch.
        // Lengths 16 to 31 skip the loop.
        const uint8_t* end = p + (length / 32) * 32;
        for (; p < end; p += 32)
        {
            c += ReadLE64(p);
            d += ReadLE64(p + 8);
            ShortMix(a, b, c, d);
            // Added after the mix, so these two words are stirred by the next ShortMix or, failing
            // that, by ShortEnd.
            a += ReadLE64(p + 16);
            b += ReadLE64(p + 24);
        }
        if (remainder >= 16)
        {
            c += ReadLE64(p);
            d += ReadLE64(p + 8);
            ShortMix(a, b, c, d);
            p += 16;
            remainder -= 16;
        }
    }

    // The last 0..15 bytes fill c and then d, with the length in d's top byte.
    d += static_cast<uint64_t>(length) << 56;
    // clang-format off
    switch (remainder)
    {
        // The cases fall through to a whole-word read that ends the chain: 13 bytes put p[12] at
        // bit 32 of d, p[8] to p[11] below it, and p[0] to p[7] in c. p[14] ends at bit 55, just
        // under the length byte.
        case 15: d += static_cast<uint64_t>(p[14]) << 48; [[fallthrough]];
        case 14: d += static_cast<uint64_t>(p[13]) << 40; [[fallthrough]];
        case 13: d += static_cast<uint64_t>(p[12]) << 32; [[fallthrough]];
        case 12: d += ReadLE32(p + 8); c += ReadLE64(p); break;
        case 11: d += static_cast<uint64_t>(p[10]) << 16; [[fallthrough]];
        case 10: d += static_cast<uint64_t>(p[9]) << 8; [[fallthrough]];
        case 9: d += static_cast<uint64_t>(p[8]); [[fallthrough]];
        case 8: c += ReadLE64(p); break;
        case 7: c += static_cast<uint64_t>(p[6]) << 48; [[fallthrough]];
        case 6: c += static_cast<uint64_t>(p[5]) << 40; [[fallthrough]];
        case 5: c += static_cast<uint64_t>(p[4]) << 32; [[fallthrough]];
        case 4: c += ReadLE32(p); break;
        case 3: c += static_cast<uint64_t>(p[2]) << 16; [[fallthrough]];
        case 2: c += static_cast<uint64_t>(p[1]) << 8; [[fallthrough]];
        case 1: c += static_cast<uint64_t>(p[0]); break;
        // No byte is read here, so an empty input never dereferences p.
        case 0: c += kConst; d += kConst; break;
    }
    // clang-format on
    ShortEnd(a, b, c, d);
    *hash1 = a;
    *hash2 = b;
}
} // namespace

void SpookyHash128(const void* data, size_t length, uint64_t* seed1, uint64_t* seed2)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The limit also keeps the length within the single byte ShortHash gives it.
    if (length < kShortLimit)
    {
        ShortHash(p, length, seed1, seed2);
        return;
    }

    uint64_t h[kNumVars];
    for (size_t i = 0; i < kNumVars; i += 3)
    {
        h[i] = *seed1;
        h[i + 1] = *seed2;
        h[i + 2] = kConst;
    }

    const uint8_t* end = p + (length / kBlockSize) * kBlockSize;
    for (; p < end; p += kBlockSize)
        Mix(p, h);

    // The partial last block is zero-padded, with its byte count in its last byte.
    const size_t remainder = length - (end - static_cast<const uint8_t*>(data));
    // The remainder is at most 95, so the last byte is always free for the count: for 200 bytes,
    // eight are copied and last[95] is 8. An exact multiple of 96 still sends an all-zero block
    // through End.
    uint8_t last[kBlockSize];
    memcpy(last, end, remainder);
    memset(last + remainder, 0, kBlockSize - remainder);
    last[kBlockSize - 1] = static_cast<uint8_t>(remainder);
    End(last, h);

    *seed1 = h[0];
    *seed2 = h[1];
}
