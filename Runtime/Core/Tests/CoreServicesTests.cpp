// Small core services: the sorted vector map, indexed placeholders, point transforms and the
// float-to-byte colour.
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Containers/VectorMap.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/MatrixKernels.h"
#include "Runtime/Core/Strings/StringUtility.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(VectorMap, SortKeepsTheFirstOfEqualKeysAndFindsByKey)
{
    vector_map<int, int> map;
    // The first of equal keys is the first one pushed: 50 wins over 51 and 10 over 11, so the sort
    // must not reorder equal keys.
    for (const auto& pair : {std::make_pair(5, 50), std::make_pair(1, 10), std::make_pair(5, 51), std::make_pair(3, 30),
                             std::make_pair(1, 11), std::make_pair(-2, -20)})
        map.push_back_unsorted(pair);
    map.sort_and_remove_duplicates();
    ASSERT_EQ(4u, map.size());
    const int keys[] = {-2, 1, 3, 5};
    const int values[] = {-20, 10, 30, 50};
    int i = 0;
    for (const auto& pair : map)
    {
        EXPECT_EQ(keys[i], pair.first);
        EXPECT_EQ(values[i], pair.second);
        ++i;
    }
    EXPECT_EQ(30, map.find(3)->second);
    // Misses between two keys, past the last and before the first.
    EXPECT_EQ(map.end(), map.find(2));
    EXPECT_EQ(map.end(), map.find(6));
    EXPECT_EQ(map.end(), map.find(-3));
    EXPECT_FALSE(map.insert({3, 99}).second);
    EXPECT_TRUE(map.insert({4, 40}).second);
    EXPECT_EQ(40, map.find(4)->second);
    // Key 4 went in at index 3, which moved 5 to index 4.
    EXPECT_EQ(5, (map.begin() + 4)->first);
}

TEST(FormatStringIndexed, ReplacesNumberedPlaceholders)
{
    EXPECT_EQ(std::string("b then a, a"), FormatStringIndexed("{1} then {0}, {0}", "a", "b", nullptr).c_str());
    // A placeholder without an argument and a lone brace are copied as they are. The nullptr ends
    // the argument list.
    EXPECT_EQ(std::string("x {1} {"), FormatStringIndexed("{0} {1} {", "x", nullptr).c_str());
    EXPECT_EQ(std::string("j"),
              FormatStringIndexed("{9}", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", nullptr).c_str());
    EXPECT_EQ(std::string("no placeholders"), FormatStringIndexed("no placeholders", nullptr).c_str());
}

TEST(TransformPoints3x4, StridedPointsWithoutProjection)
{
    Matrix4x4f m;
    for (int i = 0; i < 16; ++i)
        m[i] = 0.0f;
    m.Get(0, 0) = 2.0f;
    m.Get(1, 1) = 3.0f;
    m.Get(2, 2) = 4.0f;
    m.Get(0, 3) = 10.0f;
    m.Get(1, 0) = 1.0f;
    m.Get(3, 3) = 0.0f; // no projection: w is not looked at
    // The fourth float is padding that the 16-byte stride skips.
    const float points[2][4] = {{1, 2, 3, 99}, {-1, 0, 0.5f, 99}};
    float out[2][5] = {};
    TransformPoints3x4(m, points, sizeof(points[0]), out, sizeof(out[0]), 2);
    // Point one: x = 2*1 + 10 = 12, y = 1*1 + 3*2 = 7, z = 4*3 = 12. Point two: x = -2 + 10 = 8, y
    // = -1, z = 2.
    EXPECT_FLOAT_EQ(12.0f, out[0][0]);
    EXPECT_FLOAT_EQ(7.0f, out[0][1]);
    EXPECT_FLOAT_EQ(12.0f, out[0][2]);
    EXPECT_FLOAT_EQ(8.0f, out[1][0]);
    EXPECT_FLOAT_EQ(-1.0f, out[1][1]);
    EXPECT_FLOAT_EQ(2.0f, out[1][2]);
    // Three floats are written per point; the rest of the 20-byte output stride keeps its zeros.
    EXPECT_FLOAT_EQ(0.0f, out[0][3]);
}

TEST(ColorRGBA32, FromFloatColorClampsAndRounds)
{
    // 0.5 * 255 = 127.5 gives 128 and 0.1 * 255 = 25.5 gives 26, where truncation would give 127
    // and 25. Values outside 0 to 1 end at 0 or 255.
    const ColorRGBA32 c = ColorRGBA32::FromFloatColor(ColorRGBA(-1.0f, 0.5f, 2.0f, 0.1f));
    EXPECT_EQ(0, c.GetR());
    EXPECT_EQ(128, c.GetG());
    EXPECT_EQ(255, c.GetB());
    EXPECT_EQ(26, c.GetA());
}
} // namespace
