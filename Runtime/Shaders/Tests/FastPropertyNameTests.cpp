#include "Runtime/GfxDevice/FastPropertyName.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
struct BuiltinName
{
    const char* name;
    uint32_t id;
};

// Every table, first and last entries, and the aliases and array names that map onto an index.
const BuiltinName kBuiltinNames[] = {
    {"virel_LightColor0", 0x40000000u},
    {"virel_MotionVectorsParams", 0x40000000u | 113},
    {"glstate_light1_position", 0x40000000u | 9},
    {"glstate_light3_attenuation", 0x40000000u | 27},
    {"glstate_light2_spotDirection", 0x40000000u | 18},
    {"virel_CameraWorldClipPlanes", 0x40000000u | 87},
    {"_ShadowOffsets", 0x40000000u | 47},
    {"glstate_matrix_projection", 0x80000000u},
    {"virel_MatrixV", 0x80000001u},
    {"virel_MatrixNonJitteredVP", 0x80000000u | 21},
    {"_World2Shadow2", 0x80000000u | 8},
    {"virel_World2Shadow", 0x80000000u | 6},
    {"virel_WorldToShadow", 0x80000000u | 6},
    {"_LightMatrix0", 0x80000000u | 15},
    {"white", 0xC0000000u},
    {"bump", 0xC0000000u | 7},
    {"virel_ProbeVolumeSH", 0xC0000000u | 22},
};

TEST(FastPropertyName, BuiltinNamesMapToTheirFixedIdsAndBack)
{
    for (const BuiltinName& entry : kBuiltinNames)
    {
        const int32_t id = FastPropertyName::FromName(entry.name);
        EXPECT_EQ(static_cast<int32_t>(entry.id), id) << entry.name;
        EXPECT_TRUE(FastPropertyName::IsBuiltin(id)) << entry.name;
        // A second lookup, now from the name map, gives the same id.
        EXPECT_EQ(id, FastPropertyName::FromName(entry.name)) << entry.name;
    }
    EXPECT_STREQ("virel_MatrixV", FastPropertyName::GetName(static_cast<int32_t>(0x80000001u)));
    EXPECT_STREQ("virel_MotionVectorsParams", FastPropertyName::GetName(static_cast<int32_t>(0x40000000u | 113)));
    EXPECT_STREQ("virel_ProbeVolumeSH", FastPropertyName::GetName(static_cast<int32_t>(0xC0000000u | 22)));
    // One past each table has no name.
    EXPECT_STREQ("<noninit>", FastPropertyName::GetName(static_cast<int32_t>(0x80000000u | 22)));
    EXPECT_STREQ("<noninit>", FastPropertyName::GetName(static_cast<int32_t>(0x40000000u | 114)));
    EXPECT_STREQ("<noninit>", FastPropertyName::GetName(static_cast<int32_t>(0xC0000000u | 23)));
}

TEST(FastPropertyName, OtherNamesGetDenseIdsInOrderOfFirstUse)
{
    EXPECT_EQ(0, FastPropertyName::FromName(""));
    EXPECT_STREQ("", FastPropertyName::GetName(0));
    EXPECT_EQ(-1, FastPropertyName::FromName("<noninit>"));
    EXPECT_EQ(-1, FastPropertyName::FromName(nullptr));
    EXPECT_STREQ("<noninit>", FastPropertyName::GetName(-1));

    const int32_t first = FastPropertyName::FromName("_DenseIdFirst");
    const int32_t second = FastPropertyName::FromName("_DenseIdSecond");
    EXPECT_GT(first, 0);
    EXPECT_FALSE(FastPropertyName::IsBuiltin(first));
    EXPECT_EQ(first + 1, second);
    EXPECT_EQ(first, FastPropertyName::FromName("_DenseIdFirst"));
    EXPECT_STREQ("_DenseIdSecond", FastPropertyName::GetName(second));
    EXPECT_STREQ("<noninit>", FastPropertyName::GetName(second + 1000000));
    // Names are case-sensitive.
    EXPECT_NE(first, FastPropertyName::FromName("_denseidfirst"));
}

TEST(FastPropertyName, HashNameIsTheLow28BitsOfTheCRC32)
{
    // CRC-32 of "123456789" is 0xCBF43926.
    EXPECT_EQ(0x0BF43926, FastPropertyName::HashName("123456789"));
    EXPECT_EQ(0x0D6A83C9, FastPropertyName::HashName("_MainTex"));
    EXPECT_EQ(0, FastPropertyName::HashName(""));
}

TEST(FastPropertyName, FindByNameHashTakesTheLastMatchInTextOrder)
{
    // These two names share their 28-bit hash; "_Pef0c" sorts after "_P198008".
    ASSERT_EQ(FastPropertyName::HashName("_Pef0c"), FastPropertyName::HashName("_P198008"));
    const int32_t later = FastPropertyName::FromName("_Pef0c");
    FastPropertyName::FromName("_P198008");
    FastPropertyName found;
    FastPropertyName::FindByNameHash(found, FastPropertyName::HashName("_P198008"));
    EXPECT_EQ(later, found.index);

    const int32_t main = FastPropertyName::FromName("_MainTex");
    FastPropertyName::FindByNameHash(found, FastPropertyName::HashName("_MainTex"));
    EXPECT_EQ(main, found.index);
    FastPropertyName::FindByNameHash(found, 0x0FFFFFFF);
    EXPECT_EQ(-1, found.index);
}

// Static names are asked for before the registry starts: they wait in a queue and are filled
// in order when it starts. The test stops the registry to play that start-up again; nothing
// in this executable keeps plain ids across it.
TEST(FastPropertyName, NamesAskedForBeforeStartUpResolveAfterIt)
{
    CleanupFastPropertyNames();
    ASSERT_FALSE(AreFastPropertyNamesInitialized());
    static FastPropertyName s_Early;
    static FastPropertyName s_EarlyBuiltin;
    s_Early.SetFromName("_EarlyName");
    s_EarlyBuiltin.SetFromName("virel_MatrixVP");
    EXPECT_EQ(-1, s_Early.index);
    EXPECT_EQ(-1, s_EarlyBuiltin.index);
    // A name asked for by value has no target that outlives start-up: it is answered, not queued.
    EXPECT_EQ(-1, FastPropertyName::FromName("_AskedByValue"));

    InitializeFastPropertyNames();
    // The empty name is registered first, then the queue in its order.
    EXPECT_EQ(1, s_Early.index);
    EXPECT_STREQ("_EarlyName", FastPropertyName::GetName(1));
    EXPECT_EQ(static_cast<int32_t>(0x80000003u), s_EarlyBuiltin.index);
    EXPECT_EQ(2, FastPropertyName::FromName("_AfterStartUp"));
}

TEST(FastPropertyName, NoNameAskedForBeforeStartUpIsLostPastFiveHundred)
{
    const int kEarlyNames = 1200;
    static std::vector<std::string> s_Texts;
    static std::vector<FastPropertyName> s_Targets;
    s_Texts.clear();
    for (int i = 0; i < kEarlyNames; ++i)
        s_Texts.push_back("_QueuedName" + std::to_string(i));
    s_Targets.assign(kEarlyNames, FastPropertyName());
    CleanupFastPropertyNames();
    for (int i = 0; i < kEarlyNames; ++i)
        s_Targets[i].SetFromName(s_Texts[i].c_str());
    InitializeFastPropertyNames();
    for (int i = 0; i < kEarlyNames; ++i)
    {
        ASSERT_EQ(i + 1, s_Targets[i].index) << s_Texts[i];
        ASSERT_EQ(s_Texts[i], FastPropertyName::GetName(s_Targets[i].index));
    }
}
} // namespace
