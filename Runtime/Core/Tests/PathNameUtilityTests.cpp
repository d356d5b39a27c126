/*
 * Pins down the path and string helpers with tables of input and expected output, including edge
 * cases: empty text, repeated slashes, dots in directory names and lengths beyond the text.
 * Failure messages name the input so that a row can be found. The last tests cover plain searches,
 * appending and the hash that PropertyNameFromString makes of UTF-16 text.
 */
#include "Runtime/Core/Utilities/PathNameUtility.h"

#include "Runtime/Core/Hash/CRC32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(PathNameUtility, SinglePathHelpers)
{
    typedef core::string (*Helper)(const core::string&);
    struct Row
    {
        Helper helper;
        const char* name;
        const char* path;
        const char* expected;
    };
    // A dot counts only after the last slash, so dir.d/file has no extension, while
    // RemoveExtension leaves nothing of .hidden. ParentPath skips a trailing slash where
    // LastPathComponent does not: a/b/ gives a and an empty name. StripSingleLeadingSlash leaves
    // the text alone when a second slash follows or nothing else is there.
    const Row rows[] = {
        {GetPathExtension, "GetPathExtension", "dir/file.txt", "txt"},
        {GetPathExtension, "GetPathExtension", "archive.tar.gz", "gz"},
        {GetPathExtension, "GetPathExtension", "dir.d/file", ""},
        {GetPathExtension, "GetPathExtension", "file.", ""},
        {GetPathExtension, "GetPathExtension", "noext", ""},
        {GetPathExtension, "GetPathExtension", "", ""},
        {RemoveExtension, "RemoveExtension", "dir/file.txt", "dir/file"},
        {RemoveExtension, "RemoveExtension", "dir.d/file", "dir.d/file"},
        {RemoveExtension, "RemoveExtension", "a.b.c", "a.b"},
        {RemoveExtension, "RemoveExtension", "noext", "noext"},
        {RemoveExtension, "RemoveExtension", ".hidden", ""},
        {RemoveExtension, "RemoveExtension", "dir/", "dir/"},
        {ParentPath, "ParentPath", "a/b/c", "a/b"},
        {ParentPath, "ParentPath", "a/b/", "a"},
        {ParentPath, "ParentPath", "/a", "/"},
        {ParentPath, "ParentPath", "a//b", "a"},
        {ParentPath, "ParentPath", "a", ""},
        {ParentPath, "ParentPath", "///", ""},
        {ParentPath, "ParentPath", "", ""},
        {LastPathComponent, "LastPathComponent", "a/b/c.txt", "c.txt"},
        {LastPathComponent, "LastPathComponent", "a/b/", ""},
        {LastPathComponent, "LastPathComponent", "file", "file"},
        {PathAfterFirstSeparator, "PathAfterFirstSeparator", "a/b/c", "b/c"},
        {PathAfterFirstSeparator, "PathAfterFirstSeparator", "/a", "a"},
        {PathAfterFirstSeparator, "PathAfterFirstSeparator", "abc", ""},
        {StripSingleLeadingSlash, "StripSingleLeadingSlash", "/a/b", "a/b"},
        {StripSingleLeadingSlash, "StripSingleLeadingSlash", "//a", "//a"},
        {StripSingleLeadingSlash, "StripSingleLeadingSlash", "/", "/"},
        {StripSingleLeadingSlash, "StripSingleLeadingSlash", "a/b", "a/b"},
    };
    for (const Row& row : rows)
    {
        const core::string result = row.helper(core::string(row.path));
        EXPECT_STREQ(row.expected, result.c_str()) << row.name << "(\"" << row.path << "\")";
        EXPECT_EQ(kMemString, result.get_memory_label()) << row.name;
    }
}

TEST(PathNameUtility, TwoAndThreePathHelpers)
{
    struct Row
    {
        const char* a;
        const char* b;
        const char* join;
        const char* extension;
    };
    // JoinPath drops at most one slash from each side and puts one between: a// and //b become a/
    // and /b, then a///b. With an empty side the other comes back without a slash. AppendExtension
    // trims nothing, so a/ and /b give a/./b, and an empty extension adds no dot.
    const Row rows[] = {
        {"a/", "/b", "a/b", "a/./b"},
        {"a", "b", "a/b", "a.b"},
        {"a/", "b", "a/b", "a/.b"},
        {"a", "/b", "a/b", "a./b"},
        {"", "b", "b", ".b"},
        {"a", "", "a", "a"},
        {"", "", "", ""},
        {"a//", "//b", "a///b", "a//.//b"},
    };
    for (const Row& row : rows)
    {
        EXPECT_STREQ(row.join, JoinPath(row.a, row.b).c_str()) << "JoinPath(\"" << row.a << "\", \"" << row.b << "\")";
        EXPECT_STREQ(row.extension, AppendExtension(row.a, row.b).c_str())
            << "AppendExtension(\"" << row.a << "\", \"" << row.b << "\")";
    }
}

TEST(PathNameUtility, RebasePathChangesOnlyPathsInsideTheOldBase)
{
    struct Row
    {
        const char* path;
        const char* oldBase;
        const char* newBase;
        const char* expected;
    };
    // Backslashes become slashes even when the path lies outside the base, as in the Other row.
    // The base must end at a separator or at the end of the path, so AssetsBackup is not inside
    // Assets. With an empty base pin.wav becomes Data/pin.wav.
    const Row rows[] = {
        {"Assets\\Sounds\\pin.wav", "Assets", "Data", "Data/Sounds/pin.wav"},
        {"Assets/Sounds/pin.wav", "Assets/", "Data", "Data/Sounds/pin.wav"},
        {"Assets/Sounds/pin.wav", "Assets\\Sounds", "Data\\Audio", "Data/Audio/pin.wav"},
        {"Assets", "Assets", "Data", "Data"},
        {"Other\\pin.wav", "Assets", "Data", "Other/pin.wav"},
        {"Ass", "Assets", "Data", "Ass"},
        {"AssetsBackup/pin.wav", "Assets", "Data", "AssetsBackup/pin.wav"},
        {"pin.wav", "", "Data", "Data/pin.wav"},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(row.expected, RebasePath(row.path, row.oldBase, row.newBase).c_str())
            << "RebasePath(\"" << row.path << "\", \"" << row.oldBase << "\", \"" << row.newBase << "\")";
}

TEST(PathNameUtility, SkipPathPrefix)
{
    struct Row
    {
        const char* text;
        const char* prefix;
        // Counts the prefix characters to compare, which may differ from the prefix's real length:
        // 3 matches just Dat of Datum and leaves a/a, and 10 stops at the end of ab.
        size_t length;
        // When false the prefix may sit anywhere, even inside a name: xxab/c gives c. No separator
        // has to follow it, so Database/a gives base/a. Slashes after the match are skipped;
        // without a match this mode still drops the leading slash of /x/level0.
        bool mustStart;
        const char* expected;
    };
    const Row rows[] = {
        {"Data//level0", "Data", 4, true, "level0"},
        {"Other/level0", "Data", 4, true, "Other/level0"},
        {"/Data", "Data", 4, true, "/Data"},
        {"x/Data/level0", "Data", 4, false, "level0"},
        {"/x/level0", "Data", 4, false, "x/level0"},
        {"Database/a", "Data", 4, false, "base/a"},
        {"Data/a", "Datum", 3, true, "a/a"},
        {"ab", "ab", 10, true, ""},
        {"xxab/c", "ab", 10, false, "c"},
        {"/a", "", 0, true, "a"},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(row.expected, SkipPathPrefix(row.text, row.prefix, row.length, row.mustStart))
            << "SkipPathPrefix(\"" << row.text << "\", \"" << row.prefix << "\", " << row.length << ", "
            << row.mustStart << ")";
}

TEST(PathNameUtility, ConvertBackslashesInPlaceReturnsTheEnd)
{
    char path[] = "C:\\Game\\Data\\";
    char* end = ConvertBackslashesInPlace(path);
    EXPECT_STREQ("C:/Game/Data/", path);
    // The returned pointer is at the terminating zero, so the length is end - path.
    EXPECT_EQ(path + strlen(path), end);
}

TEST(PathNameUtility, SplitStringKeepsNonEmptyPieces)
{
    struct Row
    {
        const char* text;
        size_t length;
        std::vector<std::string> pieces;
    };
    const Row rows[] = {
        {"a/b//c/", 7, {"a", "b", "c"}}, {"//", 2, {}}, {"", 0, {}}, {"one", 3, {"one"}},
        {"ab/cd", 4, {"ab", "c"}}, // only the given length counts
    };
    for (const Row& row : rows)
    {
        std::vector<std::string> pieces;
        for (const core::string& piece : SplitString(row.text, row.length, '/'))
        {
            pieces.push_back(piece.c_str());
            EXPECT_EQ(kMemString, piece.get_memory_label());
        }
        EXPECT_EQ(row.pieces, pieces) << row.text;
    }
}

TEST(PathNameUtility, StringSearches)
{
    // Slashes are at 0, 1, 4 and 5, a is at 2 and b at 3. The start position is included in the
    // search, and the backward searches accept one past the end, such as 100.
    const core::string text("//ab//");
    EXPECT_EQ(2, FindFirstNotOf(text, "/", 0));
    EXPECT_EQ(-1, FindFirstNotOf(text, "/", 4));
    EXPECT_EQ(3, FindLastNotOf(text, "/", 100));
    EXPECT_EQ(-1, FindLastNotOf(text, "/", 1));
    EXPECT_EQ(5, FindLastOf(text, "/", 5));
    EXPECT_EQ(1, FindLastOf(text, "/", 3));
    EXPECT_EQ(-1, FindLastOf(text, "x", 100));
    EXPECT_EQ(-1, FindLastOf(core::string(), "/", 100));

    core::string appended("a");
    const char more[] = "bcd";
    // The end pointer is exclusive: more + 2 takes b and c but not d.
    AppendCharacters(appended, more, more + 2);
    EXPECT_STREQ("abc", appended.c_str());
}

TEST(PathNameUtility, PropertyNameFromStringIsTheCRCOfTheUTF8Bytes)
{
    const uint16_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(static_cast<int32_t>(ComputeCRC32("abc", 3)), PropertyNameFromString(abc, 3, false));
    // A fixed value as well, so a change in ComputeCRC32 cannot go unseen by altering both sides.
    EXPECT_EQ(static_cast<int32_t>(0x352441C2u), PropertyNameFromString(abc, 3, false));

    // U+00E9 and U+1F600 (a surrogate pair) hash as their UTF-8 bytes.
    const uint16_t accented[] = {'p', 0x00E9, 0xD83D, 0xDE00};
    const char utf8[] = "p\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(static_cast<int32_t>(ComputeCRC32(utf8, strlen(utf8))), PropertyNameFromString(accented, 4, false));

    // The last argument set to true gives 0 even though abc hashes to another value.
    EXPECT_EQ(0, PropertyNameFromString(abc, 3, true));
    EXPECT_EQ(0, PropertyNameFromString(nullptr, 0, false));
    EXPECT_EQ(0, PropertyNameFromString(abc, 0, false)); // the CRC of nothing
}
