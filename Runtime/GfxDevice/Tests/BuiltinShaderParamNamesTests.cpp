/*
 * Checks the lookup between built-in shader parameter names and their indices, in both directions,
 * for the vector, matrix and texture groups and, by name only, the per-draw group. The first test
 * walks whole groups through their count, the next ones pin aliases, array sizes and names that
 * must miss, and the last looks a name up after a cleanup. No test makes a setup call before its
 * first lookup. The literal indices are the expected layout, so reordering a group means changing
 * them here as well.
 */
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(BuiltinShaderParamNames, EveryNameMapsToItsIndexAndBack)
{
    // One row holds a group's size and its two lookup directions, so that the same loop serves
    // groups with separate functions.
    struct Group
    {
        int count;
        bool (*find)(const char*, int*);
        const char* (*name)(int);
    };
    const Group groups[] = {{kBuiltinVectorCount, &FindBuiltinVectorParam, &GetBuiltinVectorName},
                            {kBuiltinMatrixCount, &FindBuiltinMatrixParam, &GetBuiltinMatrixName},
                            {kBuiltinTextureCount, &FindBuiltinTextureParam, &GetBuiltinTextureName}};
    for (const Group& group : groups)
    {
        for (int i = 0; i < group.count; ++i)
        {
            const char* name = group.name(i);
            // "<noninit>" is the answer for an index without a name; inside the range it would
            // mean a gap in the group.
            ASSERT_STRNE(name, "<noninit>");
            // Starts at -1, so a lookup that returns true without writing the index fails the
            // comparison below, even for index 0.
            int index = -1;
            ASSERT_TRUE(group.find(name, &index)) << name;
            EXPECT_EQ(index, i) << name;
            // The index pointer is optional: with null the call only tells whether the name
            // exists.
            EXPECT_TRUE(group.find(name, nullptr));
        }
        // The count is one past the last valid index; it and -1 must give the placeholder rather
        // than read outside the names.
        EXPECT_STREQ(group.name(group.count), "<noninit>");
        EXPECT_STREQ(group.name(-1), "<noninit>");
    }
    // The round trip above would also hold if a group were reordered as a whole; these fixed pairs
    // tie names to absolute positions.
    EXPECT_STREQ(GetBuiltinVectorName(0), "virel_LightColor0");
    EXPECT_STREQ(GetBuiltinVectorName(113), "virel_MotionVectorsParams");
    EXPECT_STREQ(GetBuiltinMatrixName(0), "glstate_matrix_projection");
    EXPECT_STREQ(GetBuiltinMatrixName(3), "virel_MatrixVP");
    EXPECT_STREQ(GetBuiltinTextureName(22), "virel_ProbeVolumeSH");
}

TEST(BuiltinShaderParamNames, AliasesArraysAndThePerDrawGroup)
{
    struct Case
    {
        bool (*find)(const char*, int*);
        const char* name;
        int index;
    };
    // A numbered alias is the array's first index plus its number: glstate_light2_position is 8 +
    // 2 = 10 and _World2Shadow3 is 6 + 3 = 9. An array's name without a number gives its first
    // element, as virel_LightPosition gives 8. The per-draw group counts on its own:
    // virel_MatrixVP is 5 there but 3 among the matrices.
    const Case cases[] = {
        {&FindBuiltinPerDrawParam, "virel_ObjectToWorld", 0},
        {&FindBuiltinPerDrawParam, "_Object2World", 0},
        {&FindBuiltinPerDrawParam, "_World2Object", 1},
        {&FindBuiltinPerDrawParam, "virel_MatrixVP", 5},
        {&FindBuiltinVectorParam, "glstate_light0_diffuse", 0},
        {&FindBuiltinVectorParam, "glstate_light3_diffuse", 3},
        {&FindBuiltinVectorParam, "glstate_light2_position", 10},
        {&FindBuiltinVectorParam, "glstate_light1_attenuation", 25},
        {&FindBuiltinVectorParam, "glstate_light3_spotDirection", 19},
        {&FindBuiltinVectorParam, "virel_LightColor", 0},
        {&FindBuiltinVectorParam, "virel_LightPosition", 8},
        {&FindBuiltinVectorParam, "virel_SpotDirection", 16},
        {&FindBuiltinVectorParam, "virel_LightAtten", 24},
        {&FindBuiltinVectorParam, "_ShadowOffsets", 47},
        {&FindBuiltinVectorParam, "virel_ShadowSplitSpheres", 55},
        {&FindBuiltinVectorParam, "virel_CameraWorldClipPlanes", 87},
        {&FindBuiltinMatrixParam, "_World2Shadow", 6},
        {&FindBuiltinMatrixParam, "_World2Shadow3", 9},
        {&FindBuiltinMatrixParam, "virel_World2Shadow", 6},
        {&FindBuiltinMatrixParam, "virel_World2Shadow2", 8},
        {&FindBuiltinMatrixParam, "_WorldToCamera", 4},
        {&FindBuiltinMatrixParam, "_CameraToWorld", 5},
        {&FindBuiltinMatrixParam, "_GUIClipTextureMatrix", 14},
        {&FindBuiltinMatrixParam, "_LightMatrix0", 15},
        {&FindBuiltinMatrixParam, "_Projector", 11},
        {&FindBuiltinMatrixParam, "_ProjectorDistance", 12},
        {&FindBuiltinMatrixParam, "_ProjectorClip", 13},
        {&FindBuiltinMatrixParam, "virel_WorldToShadow", 6},
    };
    for (const Case& c : cases)
    {
        int index = -1;
        EXPECT_TRUE(c.find(c.name, &index)) << c.name;
        EXPECT_EQ(index, c.index) << c.name;
    }

    // Pairs of first index and array size; {47, 4} covers indices 47 to 50.
    const int vectorArrays[][2] = {{0, 8}, {8, 8}, {16, 8}, {24, 8}, {47, 4}, {55, 4}, {87, 6}};
    int sizedVectors = 0;
    for (int i = 0; i < kBuiltinVectorCount; ++i)
        sizedVectors += GetBuiltinVectorArraySize(i) != 1 ? 1 : 0;
    // Seven sizes other than 1, matching the seven pairs, prove that no other vector reports an
    // array size, including the later elements of these arrays.
    EXPECT_EQ(sizedVectors, 7);
    for (const auto& array : vectorArrays)
        EXPECT_EQ(GetBuiltinVectorArraySize(array[0]), array[1]);
    EXPECT_EQ(GetBuiltinMatrixArraySize(6), 4);
    // Index 7 lies within the array that starts at 6, yet only the first element carries the size
    // 4. An index past the end also gives 1.
    EXPECT_EQ(GetBuiltinMatrixArraySize(7), 1);
    EXPECT_EQ(GetBuiltinMatrixArraySize(kBuiltinMatrixCount), 1);
}

TEST(BuiltinShaderParamNames, LookupsAreCaseSensitiveAndExact)
{
    // Near misses: wrong case, a trailing space, the empty string, and virel_LightColor8, one past
    // the eight elements 0 to 7. Each must miss in all four groups, so a name that is valid in any
    // of them can't be added here.
    const char* misses[] = {"VIREL_LIGHTCOLOR0",
                            "virel_lightcolor0",
                            "virel_LightColor0 ",
                            "virel_LightColor8",
                            "",
                            "_object2world",
                            "White"};
    for (const char* name : misses)
    {
        // 77 is an arbitrary marker: still finding it after four failed lookups shows that a miss
        // leaves the caller's index untouched.
        int index = 77;
        EXPECT_FALSE(FindBuiltinVectorParam(name, &index)) << name;
        EXPECT_FALSE(FindBuiltinMatrixParam(name, &index)) << name;
        EXPECT_FALSE(FindBuiltinTextureParam(name, &index)) << name;
        EXPECT_FALSE(FindBuiltinPerDrawParam(name, &index)) << name;
        EXPECT_EQ(index, 77);
    }
    // A null name is a plain miss, even with no index to write to.
    EXPECT_FALSE(FindBuiltinVectorParam(nullptr, nullptr));
    // The groups are separate: a texture name is no vector.
    EXPECT_TRUE(FindBuiltinTextureParam("white", nullptr));
    EXPECT_FALSE(FindBuiltinVectorParam("white", nullptr));
}

// A lookup after the cleanup must work without any call in between to build the names again, so
// cleaning up doesn't end their use for the rest of the process.
TEST(BuiltinShaderParamNames, RebuiltAfterCleanup)
{
    CleanupBuiltinParamNames();
    int index = -1;
    EXPECT_TRUE(FindBuiltinMatrixParam("virel_CameraInvProjection", &index));
    EXPECT_EQ(index, 17);
}
} // namespace
