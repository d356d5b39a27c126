/*
 * Picks a routine by length: inputs of up to 16, 32 and 64 bytes go through straight-line
 * functions, longer ones through a loop of 64-byte rounds. Instead of handling a leftover tail,
 * the code reads from both ends of the input and lets the reads overlap. The constants, rotations
 * and order of steps all shape the result, so changing one changes the hashes.
 */
#include "Runtime/Core/Hash/CityHash.h"

#include "Runtime/Core/Hash/HashReadUtility.h"

namespace
{
using HashDetail::ReadLE32;
using HashDetail::ReadLE64;
using HashDetail::RotateRight64;

const uint64_t k0 = 0xc3a5c85c97cb3127ULL;
const uint64_t k1 = 0xb492b66fbe98f273ULL;
const uint64_t k2 = 0x9ae16a3b2f90404fULL;

struct WordPair
{
    uint64_t first;
    uint64_t second;
};

inline uint64_t ShiftMix(uint64_t value)
{
    return value ^ (value >> 47);
}

inline uint64_t HashLen16(uint64_t u, uint64_t v, uint64_t mul)
{
    uint64_t a = (u ^ v) * mul;
    a ^= (a >> 47);
    uint64_t b = (v ^ a) * mul;
    b ^= (b >> 47);
    b *= mul;
    return b;
}

inline uint64_t HashLen16(uint64_t u, uint64_t v)
{
    return HashLen16(u, v, 0x9ddfea08eb382d69ULL);
}

uint64_t HashLen0to16(const uint8_t* s, size_t len)
{
    // Two 8-byte reads cover 8 to 16 bytes: at length 11 they take bytes 0-7 and 3-10.
    if (len >= 8)
    {
        const uint64_t mul = k2 + len * 2;
        const uint64_t a = ReadLE64(s) + k2;
        const uint64_t b = ReadLE64(s + len - 8);
        const uint64_t c = RotateRight64(b, 37) * mul + a;
        const uint64_t d = (RotateRight64(a, 25) + b) * mul;
        return HashLen16(c, d, mul);
    }
    if (len >= 4)
    {
        const uint64_t mul = k2 + len * 2;
        // Held in 64 bits so that the shift by 3 below loses no high bits.
        const uint64_t a = ReadLE32(s);
        return HashLen16(len + (a << 3), ReadLE32(s + len - 4), mul);
    }
    // At length 1 all three picks are s[0]; at length 2, b and c are both s[1]; at length 3 each
    // byte is picked once.
    if (len > 0)
    {
        const uint8_t a = s[0];
        const uint8_t b = s[len >> 1];
        const uint8_t c = s[len - 1];
        const uint32_t y = static_cast<uint32_t>(a) + (static_cast<uint32_t>(b) << 8);
        const uint32_t z = static_cast<uint32_t>(len) + (static_cast<uint32_t>(c) << 2);
        return ShiftMix(y * k2 ^ z * k0) * k2;
    }
    // Empty input gives this constant without reading s, so the pointer may be null.
    return k2;
}

uint64_t HashLen17to32(const uint8_t* s, size_t len)
{
    // The reads cover the first and last 16 bytes: at length 17 these share bytes 1-15, at 32 they
    // just meet.
    const uint64_t mul = k2 + len * 2;
    const uint64_t a = ReadLE64(s) * k1;
    const uint64_t b = ReadLE64(s + 8);
    const uint64_t c = ReadLE64(s + len - 8) * mul;
    const uint64_t d = ReadLE64(s + len - 16) * k2;
    return HashLen16(RotateRight64(a + b, 43) + RotateRight64(c, 30) + d, a + RotateRight64(b + k2, 18) + c, mul);
}

uint64_t HashLen33to64(const uint8_t* s, size_t len)
{
    // Same scheme with the first and last 32 bytes, which is why the length must be at least 33
    // here and at most 64.
    const uint64_t mul = k2 + len * 2;
    uint64_t a = ReadLE64(s) * k2;
    uint64_t b = ReadLE64(s + 8);
    const uint64_t c = ReadLE64(s + len - 24);
    const uint64_t d = ReadLE64(s + len - 32);
    const uint64_t e = ReadLE64(s + 16) * k2;
    const uint64_t f = ReadLE64(s + 24) * 9;
    const uint64_t g = ReadLE64(s + len - 8);
    const uint64_t h = ReadLE64(s + len - 16) * mul;
    const uint64_t u = RotateRight64(a + g, 43) + (RotateRight64(b, 30) + c) * 9;
    const uint64_t v = ((a + g) ^ d) + f + 1;
    // A product's low bits depend only on the low bits of its factors, so the byte swap brings the
    // better mixed high bytes down before the next multiplication.
    const uint64_t w = __builtin_bswap64((u + v) * mul) + h;
    const uint64_t x = RotateRight64(e + f, 42) + c;
    const uint64_t y = (__builtin_bswap64((v + w) * mul) + g) * mul;
    const uint64_t z = e + f + c;
    a = __builtin_bswap64((x + z) * mul + y) + b;
    // Uses the a just reassigned above, not the word read at the start.
    b = ShiftMix((z + a) * mul + d + h) * mul;
    return b + x;
}

inline WordPair WeakHashLen32WithSeeds(uint64_t w, uint64_t x, uint64_t y, uint64_t z, uint64_t a, uint64_t b)
{
    a += w;
    b = RotateRight64(b + a + z, 21);
    // Keeps a as it is after adding w only; x and y go into the first result, while this copy goes
    // into the second.
    const uint64_t c = a;
    a += x;
    a += y;
    b += RotateRight64(a, 44);
    return WordPair{a + z, b + c};
}

inline WordPair WeakHashLen32WithSeeds(const uint8_t* s, uint64_t a, uint64_t b)
{
    return WeakHashLen32WithSeeds(ReadLE64(s), ReadLE64(s + 8), ReadLE64(s + 16), ReadLE64(s + 24), a, b);
}
} // namespace

uint64_t CityHash64(const void* data, size_t length)
{
    const uint8_t* s = static_cast<const uint8_t*>(data);
    size_t len = length;
    if (len <= 16)
        return HashLen0to16(s, len);
    if (len <= 32)
        return HashLen17to32(s, len);
    if (len <= 64)
        return HashLen33to64(s, len);

    // Longer inputs: 64-byte rounds over 56 bytes of state, seeded from the last 64 bytes.
    uint64_t x = ReadLE64(s + len - 40);
    uint64_t y = ReadLE64(s + len - 16) + ReadLE64(s + len - 56);
    uint64_t z = HashLen16(ReadLE64(s + len - 48) + len, ReadLE64(s + len - 24));
    // The seeds must be read while s and len still describe the whole input, because the loop
    // setup and the rounds change both.
    WordPair v = WeakHashLen32WithSeeds(s + len - 64, len, z);
    WordPair w = WeakHashLen32WithSeeds(s + len - 32, y + k1, x);
    x = x * k1 + ReadLE64(s);

    // Rounds down to a multiple of 64 but leaves the last 1 to 64 bytes out: 65 and 128 both give
    // 64, 129 gives 128. Those bytes already went into the seeds. The length is above 64 here, so
    // at least one round runs and len reaches exactly 0.
    len = (len - 1) & ~static_cast<size_t>(63);
    do
    {
        x = RotateRight64(x + y + v.first + ReadLE64(s + 8), 37) * k1;
        y = RotateRight64(y + v.second + ReadLE64(s + 48), 42) * k1;
        x ^= w.second;
        y += v.first + ReadLE64(s + 40);
        z = RotateRight64(z + w.first, 33) * k1;
        // Takes v.second and w.first from before this round's updates, so v has to be replaced
        // before w.
        v = WeakHashLen32WithSeeds(s, v.second * k1, x + w.first);
        w = WeakHashLen32WithSeeds(s + 32, z + w.second, y + ReadLE64(s + 16));
        const uint64_t t = z;
        z = x;
        x = t;
        s += 64;
        len -= 64;
    } while (len != 0);
    return HashLen16(HashLen16(v.first, w.first) + ShiftMix(y) * k1 + z, HashLen16(v.second, w.second) + x);
}
