/*
 * Checks the UTF-8 conversions at two levels. The whole-buffer functions run over tables that pair
 * an input with its exact output, and one decode table serves both the UTF-16 and the UTF-32 test.
 * The lower-level converters take the addresses of a source and a target cursor, so their tests
 * check the result code together with where both cursors stopped. A round trip over the whole code
 * space ties the encoder to the two decoders, and the last tests cover the string helpers,
 * including the one that drops malformed bytes.
 */
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Strings/UTF8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// A row with ok false expects empty output from both decoders, even where valid characters come
// first, as in "lone continuation". A row that is merely cut short expects ok true and the
// characters before the cut.
struct DecodeCase
{
    const char* name;
    std::vector<uint8_t> utf8;
    bool ok;
    std::vector<uint16_t> utf16; // what UTF8ToUTF16 gives
    std::vector<uint32_t> utf32; // what UTF8ToUTF32 gives
};

const DecodeCase kDecodeCases[] = {
    {"empty", {}, true, {}, {}},
    {"ascii", {'a', 'b', 'c'}, true, {0x61, 0x62, 0x63}, {0x61, 0x62, 0x63}},
    {"two-byte", {0xC3, 0xA9}, true, {0x00E9}, {0x00E9}},
    {"three-byte", {0xE2, 0x82, 0xAC}, true, {0x20AC}, {0x20AC}},
    {"last before surrogates", {0xED, 0x9F, 0xBF}, true, {0xD7FF}, {0xD7FF}},
    {"last 16-bit value", {0xEF, 0xBF, 0xBF}, true, {0xFFFF}, {0xFFFF}},
    // Characters above U+FFFF keep their identity: a surrogate pair, a full code point.
    {"first 4-byte value", {0xF0, 0x90, 0x80, 0x80}, true, {0xD800, 0xDC00}, {0x10000}},
    {"U+1F600", {0xF0, 0x9F, 0x98, 0x80}, true, {0xD83D, 0xDE00}, {0x1F600}},
    {"last code point", {0xF4, 0x8F, 0xBF, 0xBF}, true, {0xDBFF, 0xDFFF}, {0x10FFFF}},
    {"mixed",
     {'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 'z'},
     true,
     {0x61, 0xE9, 0xD83D, 0xDE00, 0x7A},
     {0x61, 0xE9, 0x1F600, 0x7A}},
    // Input that ends inside a sequence keeps what came before it.
    {"ends after first byte of 3", {'a', 0xE2}, true, {0x61}, {0x61}},
    {"ends inside 3", {'a', 'b', 0xE2, 0x82}, true, {0x61, 0x62}, {0x61, 0x62}},
    {"ends inside 4 after a pair", {0xF0, 0x9F, 0x98, 0x80, 0xF0, 0x9F, 0x98}, true, {0xD83D, 0xDE00}, {0x1F600}},
    // Malformed input fails whole.
    {"overlong 2", {0xC0, 0x80}, false, {}, {}},
    {"overlong 2 C1", {'a', 0xC1, 0xBF}, false, {}, {}},
    {"overlong 3", {0xE0, 0x9F, 0xBF}, false, {}, {}},
    {"overlong 4", {0xF0, 0x8F, 0xBF, 0xBF}, false, {}, {}},
    {"encoded high surrogate", {0xED, 0xA0, 0x80}, false, {}, {}},
    {"encoded low surrogate", {'a', 0xED, 0xB0, 0x80}, false, {}, {}},
    {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, false, {}, {}},
    {"first byte F5", {0xF5, 0x80, 0x80, 0x80}, false, {}, {}},
    {"five-byte form", {0xF8, 0x88, 0x80, 0x80, 0x80}, false, {}, {}},
    {"lone continuation", {'a', 0x80, 'b'}, false, {}, {}},
    {"missing continuation", {0xC3, 0x41}, false, {}, {}},
    {"continuation out of range", {0xE2, 0x82, 0xC0}, false, {}, {}},
};

// There is no ok field because the encode test requires success for every row: an unpaired
// surrogate is replaced, not refused.
struct EncodeCase
{
    const char* name;
    std::vector<uint16_t> utf16;
    std::vector<uint8_t> utf8;
};

// In the row of limits, 0x7F takes one byte, 0x80 and 0x7FF take two, 0x800 and 0xFFFF take three,
// which gives the 11 bytes listed.
const EncodeCase kEncodeCases[] = {
    {"empty", {}, {}},
    {"byte counts at their limits",
     {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF},
     {0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}},
    {"pair of U+1F600", {0xD83D, 0xDE00}, {0xF0, 0x9F, 0x98, 0x80}},
    {"last pair", {0xDBFF, 0xDFFF}, {0xF4, 0x8F, 0xBF, 0xBF}},
    // Lone surrogates become U+FFFD rather than an encoded surrogate.
    {"lone low", {0xDC00}, {0xEF, 0xBF, 0xBD}},
    {"high as last unit", {'a', 0xD800}, {0x61, 0xEF, 0xBF, 0xBD}},
    {"high before non-low", {0xD800, 'A'}, {0xEF, 0xBF, 0xBD, 0x41}},
    {"high before a pair", {0xD800, 0xD83D, 0xDE00}, {0xEF, 0xBF, 0xBD, 0xF0, 0x9F, 0x98, 0x80}},
    {"reversed pair", {0xDE00, 0xD83D}, {0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}},
};
} // namespace

TEST(UTF8, UTF8ToUTF16Cases)
{
    for (const DecodeCase& c : kDecodeCases)
    {
        // Exactly one unit per input byte, on the heap so that a write past it is caught.
        std::vector<uint16_t> out(c.utf8.size() + (c.utf8.empty() ? 1 : 0));
        // No row expects this count, so a conversion that returns without setting it fails the
        // size check below.
        size_t count = 12345;
        const bool ok = UTF8ToUTF16(reinterpret_cast<const char*>(c.utf8.data()), c.utf8.size(), out.data(), count);
        EXPECT_EQ(c.ok, ok) << c.name;
        // Has to stop the test on a mismatch: the next line builds a range from count, which could
        // otherwise run past the end of out.
        ASSERT_EQ(c.utf16.size(), count) << c.name;
        EXPECT_EQ(c.utf16, std::vector<uint16_t>(out.begin(), out.begin() + count)) << c.name;
    }
}

TEST(UTF8, UTF8ToUTF32Cases)
{
    for (const DecodeCase& c : kDecodeCases)
    {
        // One unit per input byte is enough here too, since a sequence of one to four bytes gives
        // one code point. The extra element for empty input gives data() real storage.
        std::vector<uint32_t> out(c.utf8.size() + (c.utf8.empty() ? 1 : 0));
        size_t count = 12345;
        const bool ok = UTF8ToUTF32(reinterpret_cast<const char*>(c.utf8.data()), c.utf8.size(), out.data(), count);
        EXPECT_EQ(c.ok, ok) << c.name;
        ASSERT_EQ(c.utf32.size(), count) << c.name;
        EXPECT_EQ(c.utf32, std::vector<uint32_t>(out.begin(), out.begin() + count)) << c.name;
    }
}

TEST(UTF8, UTF16ToUTF8Cases)
{
    for (const EncodeCase& c : kEncodeCases)
    {
        // A unit on its own needs at most three bytes and a pair needs four for its two units, so
        // four bytes per unit cannot overflow.
        std::vector<char> out(c.utf16.size() * 4 + (c.utf16.empty() ? 1 : 0));
        size_t count = 12345;
        EXPECT_TRUE(UTF16ToUTF8(c.utf16.data(), c.utf16.size(), out.data(), count)) << c.name;
        ASSERT_EQ(c.utf8.size(), count) << c.name;
        EXPECT_EQ(c.utf8, std::vector<uint8_t>(out.begin(), out.begin() + count)) << c.name;
    }
}

TEST(UTF8, LegalSequenceTestBounds)
{
    struct Row
    {
        std::vector<uint8_t> bytes;
        bool legal;
    };
    // Several rows sit on either side of a second-byte limit that depends on the first byte: E0
    // needs at least A0, ED at most 9F, F0 at least 90 and F4 at most 8F. The remaining rows cover
    // first bytes that cannot start a sequence, bad continuations and missing bytes.
    const Row rows[] = {
        {{0x00}, true},
        {{0x7F}, true},
        {{0x80}, false},
        {{0xBF}, false},
        {{0xC1, 0xBF}, false},
        {{0xC2, 0x80}, true},
        {{0xC2, 0x7F}, false},
        {{0xC2, 0xC0}, false},
        {{0xE0, 0x9F, 0x80}, false},
        {{0xE0, 0xA0, 0x80}, true},
        {{0xED, 0x9F, 0xBF}, true},
        {{0xED, 0xA0, 0x80}, false},
        {{0xEE, 0x80, 0x80}, true},
        {{0xEE, 0x80, 0x7F}, false},
        {{0xF0, 0x8F, 0xBF, 0xBF}, false},
        {{0xF0, 0x90, 0x80, 0x80}, true},
        {{0xF4, 0x8F, 0xBF, 0xBF}, true},
        {{0xF4, 0x90, 0x80, 0x80}, false},
        {{0xF5, 0x80, 0x80, 0x80}, false},
        {{0xFF}, false},
        {{0xE2, 0x82}, false}, // incomplete
        {{}, false},
    };
    for (const Row& row : rows)
    {
        // For the empty row both pointers are equal, so the function has to compare them before it
        // reads a first byte.
        EXPECT_EQ(row.legal, IsLegalUTF8Sequence(row.bytes.data(), row.bytes.data() + row.bytes.size()))
            << "sequence of " << row.bytes.size() << " bytes starting "
            << (row.bytes.empty() ? -1 : static_cast<int>(row.bytes[0]));
    }
}

TEST(UTF8, ConversionStopsAtTheUnitItCouldNotConvert)
{
    // A 16-bit target with room for one unit cannot take a pair: nothing of it is written.
    {
        const uint8_t input[] = {'a', 0xF0, 0x9F, 0x98, 0x80};
        // The second unit starts at zero so that half a surrogate pair written there would show.
        uint16_t out[2] = {0, 0};
        const uint8_t* source = input;
        uint16_t* target = out;
        // After 'a' one unit is free, but U+1F600 needs two. The source therefore stays at index
        // 1, and a caller could continue from there with a larger target.
        EXPECT_EQ(kTargetExhausted, ConvertUTF8toUTF16(&source, input + 5, &target, out + 2, kStrictConversion));
        EXPECT_EQ(input + 1, source);
        EXPECT_EQ(out + 1, target);
        EXPECT_EQ(0, out[1]);
    }
    // Exhausted and illegal input leave the position at the sequence's first byte.
    {
        const uint8_t input[] = {'a', 0xE2, 0x82};
        uint16_t out[3];
        const uint8_t* source = input;
        uint16_t* target = out;
        // The lenient flag does not turn a cut sequence into success at this level. UTF8ToUTF16
        // does report success for the same kind of input, as the decode table shows.
        EXPECT_EQ(kSourceExhausted, ConvertUTF8toUTF16(&source, input + 3, &target, out + 3, kLenientConversion));
        EXPECT_EQ(input + 1, source);
        EXPECT_EQ(out + 1, target);
    }
    {
        const uint8_t input[] = {'a', 'b', 0xC0, 0x80};
        uint32_t out[4];
        const uint8_t* source = input;
        uint32_t* target = out;
        // The two letters before the bad byte stay written and counted by the cursor, whereas
        // UTF8ToUTF32 reports a count of zero for malformed input.
        EXPECT_EQ(kSourceIllegal, ConvertUTF8toUTF32(&source, input + 4, &target, out + 4));
        EXPECT_EQ(input + 2, source);
        EXPECT_EQ(out + 2, target);
    }
    // UTF-8 output: a character whose bytes do not fit is not started.
    {
        // U+20AC needs three bytes and only two are left after 'a', so the target must still hold
        // its zeros from index 1.
        const uint16_t input[] = {'a', 0x20AC};
        uint8_t out[3] = {0, 0, 0};
        const uint16_t* source = input;
        uint8_t* target = out;
        EXPECT_EQ(kTargetExhausted, ConvertUTF16toUTF8(&source, input + 2, &target, out + 3, kLenientConversion));
        EXPECT_EQ(input + 1, source);
        EXPECT_EQ(out + 1, target);
        EXPECT_EQ(0, out[1]);
    }
}

TEST(UTF8, StrictUTF16ToUTF8RejectsLoneSurrogates)
{
    // stopIndex counts the 16-bit units consumed and bytesWritten the bytes produced before the
    // stop. The valid pair consumes two units and produces four bytes.
    struct Row
    {
        const char* name;
        std::vector<uint16_t> units;
        ConversionResult result;
        size_t stopIndex;
        size_t bytesWritten;
    };
    const Row rows[] = {
        {"lone low", {'a', 0xDC00, 'b'}, kSourceIllegal, 1, 1},
        {"high before non-low", {0xD800, 'A'}, kSourceIllegal, 0, 0},
        // A high surrogate that ends a chunk may be completed by the next one.
        {"high at the end", {'a', 'b', 0xD83D}, kSourceExhausted, 2, 2},
        {"valid pair", {0xD83D, 0xDE00}, kConversionOK, 2, 4},
    };
    for (const Row& row : rows)
    {
        uint8_t out[16];
        const uint16_t* source = row.units.data();
        uint8_t* target = out;
        EXPECT_EQ(row.result, ConvertUTF16toUTF8(&source, row.units.data() + row.units.size(), &target, out + 16,
                                                 kStrictConversion))
            << row.name;
        EXPECT_EQ(row.stopIndex, static_cast<size_t>(source - row.units.data())) << row.name;
        EXPECT_EQ(row.bytesWritten, static_cast<size_t>(target - out)) << row.name;
    }
}

TEST(UTF8, EveryScalarValueRoundTrips)
{
    std::vector<uint16_t> utf16;
    std::vector<uint32_t> scalars;
    for (uint32_t ch = 0; ch <= 0x10FFFF; ++ch)
    {
        // Surrogates are not scalar values. A lone one would be encoded as U+FFFD and come back
        // changed, so the comparison would fail.
        if (ch >= 0xD800 && ch <= 0xDFFF)
            continue;
        scalars.push_back(ch);
        if (ch < 0x10000)
        {
            utf16.push_back(static_cast<uint16_t>(ch));
        }
        else
        {
            // For U+1F600 the offset is 0xF600. Its upper bits are 0x3D, giving 0xD83D, and its
            // lower ten bits are 0x200, giving 0xDE00.
            utf16.push_back(static_cast<uint16_t>(0xD800 + ((ch - 0x10000) >> 10)));
            utf16.push_back(static_cast<uint16_t>(0xDC00 + ((ch - 0x10000) & 0x3FF)));
        }
    }

    std::vector<char> utf8(utf16.size() * 4);
    size_t utf8Length = 0;
    ASSERT_TRUE(UTF16ToUTF8(utf16.data(), utf16.size(), utf8.data(), utf8Length));
    // 128 one-byte, 1920 two-byte, 61440 three-byte and 1048576 four-byte characters.
    EXPECT_EQ(128u + 1920u * 2 + 61440u * 3 + 1048576u * 4, utf8Length);

    // Sized by bytes, the most units the decoder can produce, then cut to the reported length so
    // that the vectors compare equal in size as well as content.
    std::vector<uint16_t> back16(utf8Length);
    size_t back16Length = 0;
    ASSERT_TRUE(UTF8ToUTF16(utf8.data(), utf8Length, back16.data(), back16Length));
    back16.resize(back16Length);
    EXPECT_TRUE(back16 == utf16);

    std::vector<uint32_t> back32(utf8Length);
    size_t back32Length = 0;
    ASSERT_TRUE(UTF8ToUTF32(utf8.data(), utf8Length, back32.data(), back32Length));
    back32.resize(back32Length);
    EXPECT_TRUE(back32 == scalars);
}

TEST(UTF8, StringToUTF32ArraySizesToTheCharacters)
{
    dynamic_array<uint32_t> values;
    // The seven bytes hold characters of one, two and four bytes, so the array must end with three
    // elements, not seven.
    EXPECT_TRUE(StringToUTF32Array(core::string("a\xC3\xA9\xF0\x9F\x98\x80"), values));
    ASSERT_EQ(3u, values.size());
    EXPECT_EQ(0x61u, values[0]);
    EXPECT_EQ(0xE9u, values[1]);
    EXPECT_EQ(0x1F600u, values[2]);

    // The array still holds three values from the call above. Failure must clear them and must not
    // leave the valid "ok" behind.
    EXPECT_FALSE(StringToUTF32Array(core::string("ok\xC0\x80"), values));
    EXPECT_EQ(0u, values.size());

    // Puts a value in the array so that the empty string can be seen to clear it while still
    // counting as success.
    values.push_back(7);
    EXPECT_TRUE(StringToUTF32Array(core::string(), values));
    EXPECT_EQ(0u, values.size());
}

TEST(UTF8, DroppingMalformedBytesKeepsEveryWellFormedSequence)
{
    // dropped counts bytes, not sequences: the encoded surrogate is one bad sequence but adds
    // three.
    struct Case
    {
        const char* name;
        std::string in;
        std::string out;
        size_t dropped;
    };
    // The literal for "above the last code point" is split because a hex escape takes in every hex
    // digit that follows, and 'A' is one. In "a sequence cut short inside", the letter after the
    // two bad bytes is kept, not swallowed as the missing continuation.
    const Case cases[] = {
        {"well formed", "Ann \xC3\xA9\xF0\x9F\x98\x80", "Ann \xC3\xA9\xF0\x9F\x98\x80", 0},
        {"a stray continuation byte", "A\x80nn", "Ann", 1},
        {"an overlong NUL", "A\xC0\x80nn", "Ann", 2},
        {"an encoded surrogate", "A\xED\xA0\x80n", "An", 3},
        {"a sequence cut short at the end", "Ann\xE2\x82", "Ann", 2},
        {"a sequence cut short inside", "A\xE2\x82nn", "Ann", 2},
        {"above the last code point",
         "\xF4\x90\x80\x80"
         "A",
         "A", 4},
        {"nothing left", "\xFF\xFE", "", 2},
    };
    for (const Case& c : cases)
    {
        // The length is passed explicitly so that the size comes from the case itself, not from a
        // search for a terminator.
        core::string text(c.in.c_str(), c.in.size());
        EXPECT_EQ(c.dropped, DropMalformedUTF8(text)) << c.name;
        EXPECT_EQ(c.out, std::string(text.c_str(), text.size())) << c.name;
        size_t units = 0;
        // The extra unit keeps data() usable for the row whose text ends up empty.
        std::vector<uint16_t> output(text.size() + 1);
        EXPECT_TRUE(UTF8ToUTF16(text.c_str(), text.size(), output.data(), units)) << c.name << ": well formed now";
    }
}
