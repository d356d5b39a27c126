/*
 * Checks the registry that maps a two-word identifier to an interface pointer, through the free
 * functions and through the function table that GetPluginInterfaceRegistry returns. Both ways
 * reach the same entries, and the first registration of an identifier wins. Entries are
 * process-wide and these tests never remove them, so each test needs identifiers of its own.
 */
#include "Runtime/Core/Interfaces/PluginInterfaceRegistry.h"

#include "Runtime/Core/Interfaces/VRDevicePluginList.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
PluginInterfaceGuid TestGuid(uint64_t n)
{
    return PluginInterfaceGuid{0x1234000000000000ULL + n, 0x5678ULL};
}

// Stand for interface tables; only their addresses are compared, and two distinct ones show which
// registration won.
int s_TableA = 0;
int s_TableB = 0;
} // namespace

TEST(PluginInterfaceRegistry, FirstRegistrationOfAnIdentifierHolds)
{
    const PluginInterfaceGuid guid = TestGuid(1);
    const PluginInterfaceGuid sameHigh = {guid.high, guid.low + 1};
    // This equals TestGuid(2), which the next test registers, so this test has to run first, as it
    // does in gtest's default order.
    const PluginInterfaceGuid sameLow = {guid.high + 1, guid.low};

    EXPECT_EQ(nullptr, GetPluginInterface(guid));
    EXPECT_TRUE(RegisterPluginInterface(guid, &s_TableA));
    EXPECT_EQ(&s_TableA, GetPluginInterface(guid));
    EXPECT_EQ(nullptr, GetPluginInterface(sameHigh)) << "both halves of the identifier count";
    EXPECT_EQ(nullptr, GetPluginInterface(sameLow)) << "both halves of the identifier count";

    // Taken after the first registration, so the count shows that the refused ones added no entry.
    const unsigned count = GetPluginInterfaceCount();
    EXPECT_FALSE(RegisterPluginInterface(guid, &s_TableB));
    EXPECT_FALSE(RegisterPluginInterface(guid, nullptr));
    EXPECT_EQ(&s_TableA, GetPluginInterface(guid)) << "a second registration keeps the first";
    EXPECT_EQ(count, GetPluginInterfaceCount());
}

TEST(PluginInterfaceRegistry, PluginTableReachesTheSameEntriesByIdentifierAndByWords)
{
    PluginInterfaceRegistry* registry = GetPluginInterfaceRegistry();
    ASSERT_NE(nullptr, registry);
    ASSERT_NE(nullptr, registry->GetInterface);
    ASSERT_NE(nullptr, registry->RegisterInterface);
    ASSERT_NE(nullptr, registry->GetInterfaceSplit);
    ASSERT_NE(nullptr, registry->RegisterInterfaceSplit);

    const PluginInterfaceGuid byGuid = TestGuid(2);
    const PluginInterfaceGuid byWords = TestGuid(3);
    registry->RegisterInterface(byGuid, &s_TableA);
    registry->RegisterInterfaceSplit(byWords.high, byWords.low, &s_TableB);
    EXPECT_EQ(&s_TableA, registry->GetInterfaceSplit(byGuid.high, byGuid.low));
    EXPECT_EQ(&s_TableB, registry->GetInterface(byWords));
    EXPECT_EQ(&s_TableB, GetPluginInterface(byWords));

    // No result is checked here; the lookup that follows shows that s_TableB did not replace the
    // first entry.
    registry->RegisterInterfaceSplit(byGuid.high, byGuid.low, &s_TableB);
    EXPECT_EQ(&s_TableA, registry->GetInterface(byGuid)) << "the split form keeps the first entry as well";
    EXPECT_EQ(nullptr, registry->GetInterfaceSplit(0, 0));
}

TEST(PluginInterfaceRegistry, HoldsManyInterfacesAndKeepsTheEngineOnes)
{
    // Identifiers that sort apart only by their low word, or only by the sign bit of a word,
    // must still be told apart.
    const PluginInterfaceGuid guids[] = {
        {0x8000000000000000ULL, 1}, {0x7fffffffffffffffULL, 1}, {0x8000000000000000ULL, 0x8000000000000000ULL},
        {0x8000000000000000ULL, 0}, {1, 0xffffffffffffffffULL},
    };
    // One address per identifier, so a mixed-up pair returns a wrong pointer rather than a lucky
    // match.
    int tables[sizeof(guids) / sizeof(guids[0])] = {};
    for (size_t i = 0; i < sizeof(guids) / sizeof(guids[0]); ++i)
        EXPECT_TRUE(RegisterPluginInterface(guids[i], &tables[i]));
    for (uint64_t n = 100; n < 300; ++n)
        EXPECT_TRUE(RegisterPluginInterface(TestGuid(n), &s_TableA));
    // Looked up after 200 more entries, so growing or reordering the storage must have kept the
    // earlier ones.
    for (size_t i = 0; i < sizeof(guids) / sizeof(guids[0]); ++i)
        EXPECT_EQ(&tables[i], GetPluginInterface(guids[i])) << i;
    EXPECT_EQ(&s_TableA, GetPluginInterface(TestGuid(299)));
    EXPECT_NE(nullptr, GetPluginInterface(kVRDevicePluginInterfaceGuid)) << "an engine interface was lost";
}

TEST(PluginInterfaceRegistry, IdentifiersOrderByHighWordThenLowWordUnsigned)
{
    struct Case
    {
        PluginInterfaceGuid a, b;
        bool less;
    };
    // The high word decides first: {1, 5} comes before {2, 0} although 5 is more than 0. Equal
    // identifiers are not less than each other. The 0x8000000000000000 rows would come out
    // reversed if the words were compared as signed.
    const Case cases[] = {
        {{1, 5}, {2, 0}, true},
        {{2, 0}, {1, 5}, false},
        {{1, 1}, {1, 2}, true},
        {{1, 2}, {1, 2}, false},
        {{0x7fffffffffffffffULL, 0}, {0x8000000000000000ULL, 0}, true},
        {{0, 0x8000000000000000ULL}, {0, 0x7fffffffffffffffULL}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.less, c.a < c.b) << c.a.high << "/" << c.a.low << " < " << c.b.high << "/" << c.b.low;
}
