/*
 * Compares two hash functions with values computed elsewhere, then tests the 128-bit hash type
 * built on one of them. One table of input lengths and expected results drives both comparisons,
 * and the input bytes are generated again for each case at several start offsets. The tests of the
 * hash type fix its byte order, its comparison and its text form, all of which depend on the
 * sixteen bytes being treated in sequence and not as two integers.
 */
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Hash/CityHash.h"
#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Core/Hash/SpookyHash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// Reference values for the input bytes (i * 7 + 1) & 0xFF, i = 0 .. length-1, computed outside
// this code base: CityHash64 by the CityHash64 of Debian 12's libabsl_city (libabsl20220623),
// SpookyHash V2 by the npm package "spookyhash" 2.0.0 (a native binding), from seeds 0/0 and
// from the seeds 0x0123456789abcdef / 0xfedcba9876543210. The lengths sit on both sides of every
// path switch of the two hashes.
struct HashCase
{
    // Number of pattern bytes hashed. It also appears in the failure messages, which makes it the
    // key for finding a row.
    size_t length;
    uint64_t city;
    // The two result words when both seeds are zero. The field after it holds the result for the
    // same bytes with the two seed constants.
    uint64_t spooky[2];
    uint64_t spookySeeded[2];
};

const uint64_t kSeed1 = 0x0123456789abcdefULL;
const uint64_t kSeed2 = 0xfedcba9876543210ULL;

// clang-format off
const HashCase kHashCases[] = {
    {0, 0x9ae16a3b2f90404fULL, {0x232706fc6bf50919ULL, 0x8b72ee65b4e851c7ULL}, {0x9650bc819f542799ULL, 0xf0d126948b81e07fULL}},
    {1, 0x47a24c13b17e583eULL, {0x6501e36993585923ULL, 0x3cd3d69a2213e84aULL}, {0xa9448f09612504abULL, 0x3f0934cb0736d3f1ULL}},
    {3, 0x26b4da356b8b9558ULL, {0xc5ae2ee778ba3676ULL, 0x3e86a080b7e17a9bULL}, {0xd8a2df70ce6ee573ULL, 0x3e4888b0d5399841ULL}},
    {4, 0xefc83e8c71df5af5ULL, {0x335871d851688018ULL, 0xf4a4d8bd794fdcbeULL}, {0x0a828cefd373ea51ULL, 0x27d80da8930a7fcdULL}},
    {7, 0x1fafa9edd289ae25ULL, {0xfc24cb65815d29e5ULL, 0xce11e29e933a61faULL}, {0x077b2bed1c1d9253ULL, 0xb573796fa6c95b57ULL}},
    {8, 0xd442a22feec8439aULL, {0x16b10def360203f4ULL, 0xea0687ad795f1675ULL}, {0x839f3c2e0cb87ea7ULL, 0x07560628505abafcULL}},
    {12, 0x4bbf2b58e806a1ebULL, {0x78e9b9286f7c4e6bULL, 0xd707ef5899432630ULL}, {0xcdc354004d76c23dULL, 0xb28a1ca9f9aff913ULL}},
    {15, 0x7f9b0297bac70335ULL, {0x480ad75fd9675975ULL, 0xb67450908e8691a5ULL}, {0xeb51f43c87822831ULL, 0x1c6d0505377e868dULL}},
    {16, 0x0db0c6c6cfc9cc97ULL, {0xb1b757bde2844a4bULL, 0x9607a5de17f72ebfULL}, {0x509423d4e591b25fULL, 0x03dc754be0250d7cULL}},
    {17, 0x33fce0bef0c317a9ULL, {0x3c14080b01fba979ULL, 0x3b6ebd93ac7c9669ULL}, {0x09482ecc792a5affULL, 0x7d1fe224309109edULL}},
    {31, 0xe8dea1514638326fULL, {0x1cf83775d46aac18ULL, 0x27623861fc1941e9ULL}, {0xb8f121c1d4d0b59fULL, 0x909657d30628a38fULL}},
    {32, 0x3ff780b33fa8801aULL, {0xd1b2ff13abedac64ULL, 0x4c0606215c3d4361ULL}, {0xe2ca1b4ee83fbe74ULL, 0x8a5c06b03ccc646dULL}},
    {33, 0x0f27b5757e2f97c5ULL, {0xcfdc7b95139116e6ULL, 0x2b4eb7401c69405dULL}, {0x3fdb203a7b4f8da1ULL, 0xe55c8a1b987461c2ULL}},
    {63, 0x3863ccb1c4579447ULL, {0x8c482b402f7bca28ULL, 0xd6af16ed872637d5ULL}, {0xd9b7438d9b9e7190ULL, 0x9ad78b1e9ec5b450ULL}},
    {64, 0xce7053765d8e3b76ULL, {0x344aa0db781fba2aULL, 0xc3c98bfe9c5239f1ULL}, {0x8d084b70dad2861cULL, 0xe92b4a05962bf5c9ULL}},
    {65, 0x5104d8fec87ec067ULL, {0x00ae446ec64cd27bULL, 0x10ebbbc655ec7463ULL}, {0x8d164dc1ec9b3cc6ULL, 0x3e5e3a3913de7651ULL}},
    {95, 0x85766d7c9fe22721ULL, {0x3ec87d42c160a0a1ULL, 0xf34cc6b3a16cf0b4ULL}, {0x77006bebe3c6d41dULL, 0x263ea41328fcad84ULL}},
    {96, 0x7564215e8f51435cULL, {0xb2a9b83498b1e3caULL, 0xf61f2ffb78fdf394ULL}, {0xfd6d8b1f6b2b2b50ULL, 0x5d9b6f54343aed63ULL}},
    {127, 0xacc6d74fa1aa026fULL, {0x8c88babc5fa8d185ULL, 0xbb8358d5d4c38a36ULL}, {0xd60b98a90eda35fcULL, 0x7d618e7e76cadc35ULL}},
    {128, 0x0f42a30f1c2d7edfULL, {0x49b6e74ab42c5266ULL, 0x2983f6b13b59cce3ULL}, {0xf0c06789b584df52ULL, 0x7b6d3556b9ca9541ULL}},
    {191, 0xb287de5b63eecc96ULL, {0x8e4db7e09062e7a4ULL, 0x67c5dafb543b888dULL}, {0xa709288ac43f39c4ULL, 0x33e05a0e04b900aeULL}},
    {192, 0x206cbce0ade734beULL, {0xead9c0b538771b35ULL, 0x5f1a5e7523bb3281ULL}, {0x315afa70d567482eULL, 0xe0d10c4b33bef4cbULL}},
    {193, 0xfc9130b660043b44ULL, {0xe33fc8dc36ad246aULL, 0x9d7f9c746ebcf4eeULL}, {0x2e89eec7ec8d70a8ULL, 0xfd806a4e4372276dULL}},
    {287, 0xcf7de10a853aea88ULL, {0x87b16aebbb763efeULL, 0x63b646433a8acad2ULL}, {0xaf91fee6599c4f7bULL, 0x1f30b3f7a262a206ULL}},
    {288, 0x9efaf73130e8a7b1ULL, {0xe9b402e2694eb7d7ULL, 0xe327b45c6b48f37aULL}, {0x94c801f3ea8f9774ULL, 0x971f2865546b0e3aULL}},
    {1000, 0x3b43f4bd5b2385dcULL, {0x94c1c8bbdd627b01ULL, 0x110b8b30a716f1d6ULL}, {0xc4dc284adf305e65ULL, 0x20b315a133c26134ULL}},
};
// clang-format on

// The pattern bytes in a heap block of exactly offset + length bytes, so that reads past the
// end trip the address sanitizer and an odd offset exercises unaligned loads.
std::vector<uint8_t> MakeHashInput(size_t length, size_t offset)
{
    std::vector<uint8_t> block(offset + length);
    // The values wrap at 256, so byte 37 is 260 & 0xFF = 4. They count from the start of the
    // pattern and not of the block, which gives the same input at any offset.
    for (size_t i = 0; i < length; ++i)
        block[offset + i] = static_cast<uint8_t>(i * 7 + 1);
    return block;
}
} // namespace

TEST(Hash, CityHash64MatchesReferenceAtEveryLengthBoundary)
{
    for (const HashCase& c : kHashCases)
    {
        // The hash depends on the bytes alone, so one expected value serves all three offsets.
        for (size_t offset : {size_t(0), size_t(1), size_t(5)})
        {
            const std::vector<uint8_t> block = MakeHashInput(c.length, offset);
            EXPECT_EQ(c.city, CityHash64(block.data() + offset, c.length))
                << "length " << c.length << " offset " << offset;
        }
    }
}

TEST(Hash, SpookyHash128MatchesReferenceAtEveryLengthBoundary)
{
    for (const HashCase& c : kHashCases)
    {
        for (size_t offset : {size_t(0), size_t(3)})
        {
            const std::vector<uint8_t> block = MakeHashInput(c.length, offset);
            // The two words are seeds on entry and the hash on return. They are set anew for each
            // call, because a leftover result would act as the next seed.
            uint64_t h1 = 0;
            uint64_t h2 = 0;
            SpookyHash128(block.data() + offset, c.length, &h1, &h2);
            EXPECT_EQ(c.spooky[0], h1) << "length " << c.length << " offset " << offset;
            EXPECT_EQ(c.spooky[1], h2) << "length " << c.length << " offset " << offset;

            // Copies of the seed constants, since the call overwrites what it is given.
            uint64_t s1 = kSeed1;
            uint64_t s2 = kSeed2;
            SpookyHash128(block.data() + offset, c.length, &s1, &s2);
            EXPECT_EQ(c.spookySeeded[0], s1) << "seeded, length " << c.length;
            EXPECT_EQ(c.spookySeeded[1], s2) << "seeded, length " << c.length;
        }
    }
}

TEST(Hash, Hash128HoldsSpookyWordsLittleEndian)
{
    // This must stay the row of length 0, as it is compared with the hash of an empty input.
    const HashCase& c = kHashCases[0];
    // A null pointer is accepted together with a length of zero.
    const Hash128 hash = ComputeHash128(nullptr, 0);
    // 0x232706fc6bf50919 and 0x8b72ee65b4e851c7, least significant byte first.
    const uint8_t expected[16] = {0x19, 0x09, 0xf5, 0x6b, 0xfc, 0x06, 0x27, 0x23,
                                  0xc7, 0x51, 0xe8, 0xb4, 0x65, 0xee, 0x72, 0x8b};
    // Comparing raw bytes pins the storage order itself. The word getters below would also agree
    // if writing and reading were swapped in the same way.
    EXPECT_EQ(0, memcmp(expected, hash.bytes, 16));
    EXPECT_EQ(c.spooky[0], hash.GetWord(0));
    EXPECT_EQ(c.spooky[1], hash.GetWord(1));

    // 200 bytes is not a length in the table. The expected value comes from calling the hash
    // directly with zero seeds, which shows that the wrapper uses those seeds and keeps the order
    // of the words.
    const std::vector<uint8_t> block = MakeHashInput(200, 0);
    const Hash128 longHash = ComputeHash128(block.data(), block.size());
    uint64_t h1 = 0;
    uint64_t h2 = 0;
    SpookyHash128(block.data(), block.size(), &h1, &h2);
    EXPECT_EQ(Hash128(h1, h2), longHash);
    // A computed hash counts as valid, while a default-constructed one does not.
    EXPECT_TRUE(longHash.IsValid());
    EXPECT_FALSE(Hash128().IsValid());
}

TEST(Hash, Hash128ComparesBytesNotWords)
{
    // As little-endian words a is 1 and b is 0x200, but byte 0 decides: a comes after b.
    Hash128 a;
    // The bytes not set here are zero, because a new hash starts with all of them cleared.
    a.bytes[0] = 0x01;
    Hash128 b;
    b.bytes[1] = 0x02;
    EXPECT_TRUE(b < a);
    EXPECT_FALSE(a < b);
    EXPECT_NE(a, b);

    // Differs from the empty hash in the final byte only, so the comparison has to go through all
    // sixteen to see it.
    Hash128 last;
    last.bytes[15] = 0x01;
    EXPECT_TRUE(Hash128() < last);
    // A value must not be less than itself, or sorting and ordered containers would break.
    EXPECT_FALSE(last < last);
    // Byte 15 is the most significant byte of the second word, hence the 1 at its top.
    EXPECT_EQ(last, Hash128(0, 0x0100000000000000ULL));
}

TEST(Hash, Hash128ToStringWritesTwoDigitsPerByteInOrder)
{
    Hash128 hash;
    // Values below 16 need a leading zero. Without it the text would be shorter than 32 characters
    // and different hashes could print alike.
    for (int i = 0; i < 16; ++i)
        hash.bytes[i] = static_cast<uint8_t>(i);
    const core::string text = Hash128ToString(hash);
    EXPECT_STREQ("000102030405060708090a0b0c0d0e0f", text.c_str());
    EXPECT_EQ(32u, text.size());
    // The memory label of the returned string is part of what callers get, so it is checked as
    // well.
    EXPECT_EQ(kMemString, text.get_memory_label());

    // Bytes with the top bit set must not print as sign-extended words.
    for (int i = 0; i < 16; ++i)
        hash.bytes[i] = static_cast<uint8_t>(0xF0 + i);
    // The byte 0xF0 taken as a signed char is -16, which could print as fffffff0 in place of f0.
    EXPECT_STREQ("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", Hash128ToString(hash).c_str());
}
