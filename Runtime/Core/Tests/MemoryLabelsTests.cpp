/*
 * Pins the fixed label numbers to their names and to the split between temporary and regular
 * labels, so renumbering a label fails here.
 */
#include "Runtime/Core/Allocator/MemoryLabels.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(MemoryLabels, NamesFollowTheLabelTable)
{
    struct Row
    {
        MemoryLabel label;
        const char* name;
    };
    const Row rows[] = {
        {0, "TempLabels"},  {1, "TempAlloc"},        {3, "TempOverflow"}, {9, "NewDelete"},
        {51, "BaseObject"}, {68, "String"},          {82, "GI"},          {84, "ClusterRenderer"},
        {126, "Bootstrap"}, {142, "AssetReference"}, {143, "Custom"},     {654, "Custom"},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(row.name, GetMemoryLabelName(row.label)) << "label " << row.label;
    EXPECT_EQ(kMemString, 68);
    EXPECT_EQ(kMemBootstrap, 126);
    EXPECT_EQ(kMemAssetReference, 142);
    EXPECT_EQ(nullptr, GetMemoryLabelName(-1));
}

TEST(MemoryLabels, OnlyTheFirstFiveAreTemporary)
{
    // Label 4 is the last that must answer true and 5 the first that must answer false; the loop
    // runs on over the remaining built-in labels.
    for (MemoryLabel label = 0; label < kMemLabelCount; ++label)
        EXPECT_EQ(label <= 4, IsTemporaryLabel(label)) << "label " << label;
}
