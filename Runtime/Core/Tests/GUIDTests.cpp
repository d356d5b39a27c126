/*
 * Checks how a four-word GUID becomes 32 hex digits and is read back, how new identifiers are
 * generated, and how values hash and compare. Formatting and parsing are checked against fixed
 * text and against each other by round trips. Rejected text comes back as a GUID whose IsValid is
 * false, just like a default-constructed one.
 */
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Utilities/GUID.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(GUID, DefaultIsEmpty)
{
    const GUID guid;
    EXPECT_FALSE(guid.IsValid());
    for (uint32_t word : guid.data)
        EXPECT_EQ(0u, word);
    EXPECT_STREQ("00000000000000000000000000000000", GUIDToString(guid).c_str());
}

TEST(GUID, ToStringWritesEachWordLeastSignificantDigitFirst)
{
    struct Row
    {
        GUID guid;
        const char* text;
    };
    // Digits are reversed inside a word while the words keep their order, so the a of 0xA0000000
    // in the third word lands last in the third group of eight.
    const Row rows[] = {
        {GUID(0x12345678, 0, 0, 0), "87654321000000000000000000000000"},
        {GUID(0, 0x0000000F, 0, 0), "00000000f00000000000000000000000"},
        {GUID(0, 0, 0xA0000000, 0), "00000000000000000000000a00000000"},
        {GUID(0, 0, 0, 0xDEADBEEF), "000000000000000000000000feebdaed"},
        {GUID(0xFFFFFFFF, 0x01234567, 0x89ABCDEF, 0x10203040), "ffffffff76543210fedcba9804030201"},
    };
    for (const Row& row : rows)
    {
        ASSERT_EQ(kGUIDStringLength, strlen(row.text)) << row.text;
        EXPECT_STREQ(row.text, GUIDToString(row.guid).c_str());
        EXPECT_EQ(row.guid, StringToGUID(row.text, strlen(row.text))) << row.text;
    }

    // The buffer form writes exactly 32 characters and no terminator.
    char buffer[kGUIDStringLength + 2];
    // The two spare bytes would reveal a write past the digits: a terminator would replace the
    // first trailing x.
    memset(buffer, 'x', sizeof(buffer));
    GUIDToString(GUID(0x12345678, 0, 0, 0), buffer);
    EXPECT_EQ(std::string("87654321000000000000000000000000xx"), std::string(buffer, sizeof(buffer)));
    EXPECT_EQ(kMemString, GUIDToString(GUID()).get_memory_label());
}

TEST(GUID, ParseAcceptsUpperCaseAndRejectsMalformedText)
{
    EXPECT_EQ(GUID(0xFFFFFFFF, 0x01234567, 0x89ABCDEF, 0x10203040),
              StringToGUID(core::string("FFFFFFFF76543210FEDCBA9804030201")));

    // The g, dash and leading-space rows are a full 32 characters long, so a length check alone
    // cannot reject them.
    const char* malformed[] = {
        "",
        "8765432100000000000000000000000",   // 31 digits
        "876543210000000000000000000000000", // 33 digits
        "8765432g000000000000000000000000",
        "87654321-0000-0000-0000-00000000",
        " 7654321000000000000000000000000",
        "0000000000000000000000000000000\n",
    };
    for (const char* text : malformed)
    {
        const GUID guid = StringToGUID(text, strlen(text));
        EXPECT_FALSE(guid.IsValid()) << '"' << text << '"';
    }
    EXPECT_FALSE(StringToGUID(nullptr, 32).IsValid());
    // Text that runs on past the digits is not a GUID either.
    EXPECT_FALSE(StringToGUID(core::string("87654321000000000000000000000000 ")).IsValid());
}

TEST(GUID, InitMakesDistinctVersion4Identifiers)
{
    GUID a;
    GUID b;
    a.Init();
    b.Init();
    EXPECT_TRUE(a.IsValid());
    EXPECT_NE(a, b);
    for (const GUID& guid : {a, b})
    {
        uint8_t bytes[16];
        // Copying to bytes checks the memory layout: the high nibble of byte 6 holds version 4,
        // and the top two bits of byte 8 hold the variant, binary 10.
        memcpy(bytes, guid.data, sizeof(bytes));
        EXPECT_EQ(0x40, bytes[6] & 0xF0);
        EXPECT_EQ(0x80, bytes[8] & 0xC0);
        EXPECT_EQ(guid, StringToGUID(GUIDToString(guid)));
    }
}

TEST(GUID, HashAndOrder)
{
    EXPECT_EQ(0x1u ^ 0x22u ^ 0x400u ^ 0x8000u, GUID(0x1, 0x22, 0x400, 0x8000).GetHash());
    // The hash is the XOR of the words, so equal pairs cancel and a non-zero GUID can hash to 0.
    EXPECT_EQ(0u, GUID(7, 7, 9, 9).GetHash());

    // The first word decides before the later ones.
    EXPECT_TRUE(GUID(0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF) < GUID(1, 0, 0, 0));
    EXPECT_TRUE(GUID(1, 2, 3, 4) < GUID(1, 2, 3, 5));
    EXPECT_FALSE(GUID(1, 2, 3, 4) < GUID(1, 2, 3, 4));
    // The third word decides, 4 against 3, although the last word alone would say the opposite.
    EXPECT_FALSE(GUID(1, 2, 4, 0) < GUID(1, 2, 3, 9));
    EXPECT_NE(GUID(1, 2, 3, 4), GUID(1, 2, 3, 5));
}
