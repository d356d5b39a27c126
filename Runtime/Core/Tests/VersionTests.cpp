/*
 * Checks how version text is parsed into five numbers, how versions are ordered and that the
 * engine's own version is ready after start-up. The parse table gives the result, the fields left
 * behind and the logged error together, because a failed parse also leaves defined fields. The
 * ordering test then compares versions built from numbers and from text.
 */
#include "Runtime/Core/Strings/Version.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

namespace
{
::testing::AssertionResult Fields(const Version& v, int major, int minor, int revision, int type, int patch)
{
    // Compares through the type's own equality and prints all five fields on a mismatch, which a
    // bare true or false would hide.
    const Version expected(major, minor, revision, type, patch);
    if (v == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << v.m_Major << ", " << v.m_Minor << ", " << v.m_Revision << ", "
                                         << v.m_ReleaseType << ", " << v.m_Patch << ")";
}
} // namespace

TEST(Version, Parse)
{
    struct Row
    {
        const char* text;
        bool ok;
        int fields[5];
        const char* error; // expected in the log when the parse fails
    };
    // The fourth field is the release type: a, b, f, p and x give 0 to 4 in either case. Text that
    // ends early without a letter gets 2, so "5.6" equals a final release with patch 0. A failed
    // parse keeps the fields read before the error and leaves the others 0, the type included:
    // "5.6.3pz" keeps type 3, while "5,6" has type 0.
    const Row rows[] = {
        {"5.6.3p1", true, {5, 6, 3, 3, 1}, nullptr},
        {"5.6", true, {5, 6, 0, 2, 0}, nullptr},
        {"5.6.3x", true, {5, 6, 3, 4, 0}, nullptr},
        {"5.6.3x7", true, {5, 6, 3, 4, 0}, nullptr}, // nothing after x is read
        {"2017.1.0B12", true, {2017, 1, 0, 1, 12}, nullptr},
        {"5.6.3a", true, {5, 6, 3, 0, 0}, nullptr},
        {"1.0.0f1 extra", true, {1, 0, 0, 2, 1}, nullptr},
        {"", true, {0, 0, 0, 2, 0}, nullptr},
        {"5.", true, {5, 0, 0, 2, 0}, nullptr},
        {"5,6", false, {5, 0, 0, 0, 0}, "Invalid version provided - separator (.) or end of string expected, got ,"},
        {"5.6.3q1",
         false,
         {5, 6, 3, 0, 0},
         "Invalid version provided - release type(a|b|f|p|x) or end of string expected, got q"},
        {"v5",
         false,
         {0, 0, 0, 0, 0},
         "Invalid version provided - number digit(0 - 9) or end of string expected, got v"},
        {"5..1", false, {5, 0, 0, 0, 0}, "number digit(0 - 9)"},
        {"5.6.3pz", false, {5, 6, 3, 3, 0}, "got z"},
        // Larger than 32 bits: refused, not wrapped.
        {"99999999999.1", false, {0, 0, 0, 0, 0}, "larger than 2147483647"},
    };
    for (const Row& row : rows)
    {
        ConsoleCapture capture;
        // Starts with sevens so that a field the parse failed to set would show.
        Version version(7, 7, 7, 7, 7);
        EXPECT_EQ(row.ok, version.Parse(row.text)) << row.text;
        EXPECT_TRUE(Fields(version, row.fields[0], row.fields[1], row.fields[2], row.fields[3], row.fields[4]))
            << row.text;
        if (row.error != nullptr)
        {
            EXPECT_EQ(1, capture.Count("Invalid version provided")) << row.text << ": " << capture.Text();
            EXPECT_TRUE(capture.Contains(row.error)) << row.text << ": " << capture.Text();
        }
        else
            EXPECT_TRUE(capture.Text().empty()) << row.text << ": " << capture.Text();
    }
    EXPECT_TRUE(Fields(Version("5.6.3p1"), 5, 6, 3, 3, 1));
    // A null text gives the same fields as an empty one.
    EXPECT_TRUE(Fields(Version(nullptr), 0, 0, 0, 2, 0));
}

TEST(Version, OrderingComparesFieldByField)
{
    const Version ascending[] = {
        {5, 6, 3, 2, 0}, {5, 6, 3, 3, 0}, {5, 6, 3, 3, 1},    {5, 6, 4, 0, 0},
        {5, 7, 0, 0, 0}, {6, 0, 0, 0, 0}, {2017, 1, 0, 0, 0},
    };
    const int count = sizeof(ascending) / sizeof(ascending[0]);
    // Compares every pair in both directions, each element with itself included, so an
    // inconsistent ordering cannot pass.
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j)
        {
            EXPECT_EQ(i < j, ascending[i] < ascending[j]) << i << " < " << j;
            EXPECT_EQ(i == j, ascending[i] == ascending[j]) << i << " == " << j;
        }
    EXPECT_TRUE(Version("5.6.3f1") < Version("5.6.3p1"));
    // The release type decides before the patch number does, so patch 9 of an alpha still sorts
    // before patch 1 of a beta.
    EXPECT_TRUE(Version("5.6.3a9") < Version("5.6.3b1"));
}

TEST(Version, EngineVersionIsParsedAtStartUp)
{
    Version expected;
    ASSERT_TRUE(expected.Parse(GetVersionString()));
    EXPECT_EQ(expected, GetEngineVersion());
    // Guards against a start-up step that never ran and left a default version in place.
    EXPECT_NE(Version(), GetEngineVersion());
}
