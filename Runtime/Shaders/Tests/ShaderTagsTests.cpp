/*
 * Checks the two-way mapping between shader tag names and integer ids: built-in names with fixed
 * ids, pass types that lead to some of those ids, and names registered on first lookup. Looking up
 * an unknown valid name adds it, so a lookup in these tests can change the registry that later
 * lookups see. The tests of new names therefore compare ids with one taken earlier in the same
 * test and assume no absolute value.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Shaders/ShaderTags.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
ShaderTagID TagOf(const char* name)
{
    return GetShaderTagID(core::string(name));
}

TEST(ShaderTags, BuiltinTagsHaveFixedIdsInAnyLetterCase)
{
    struct Case
    {
        const char* name;
        ShaderTagID id;
    };
    const Case cases[] = {
        {"<invalid>", 0},    {"LIGHTMODE", 1},      {"lightmode", 1},   {"LightMode", 1},   {"Shadowcaster", 2},
        {"True", 7},         {"Queue", 8},          {"RenderType", 14}, {"RENDERTYPE", 14}, {"RenderPipeline", 17},
        {"forwardbase", 19}, {"NEVEREXECUTED", 26},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.id, TagOf(c.name)) << c.name;
    EXPECT_STREQ("LIGHTMODE", GetShaderTagName(kShaderTagLightMode).c_str());
    EXPECT_STREQ("VertexLM", GetShaderTagName(kShaderTagVertexLM).c_str());
    EXPECT_STREQ("", GetShaderTagName(0).c_str());
    // Ids outside the registry on either side give the placeholder, while id 0 gives an empty name
    // even though "<invalid>" looks up to 0.
    EXPECT_STREQ("<unknown tag>", GetShaderTagName(1000000).c_str());
    EXPECT_STREQ("<unknown tag>", GetShaderTagName(-5).c_str());
}

TEST(ShaderTags, PassTypesNameTheirLightModes)
{
    // Indexed by pass type: type 0 expects id 18, type 1 expects id 4, and the last type, 13,
    // expects 26, the id of NEVEREXECUTED above.
    const ShaderTagID expected[kShaderPassTypeCount] = {18, 4, 5, 6, 19, 20, 21, 22, 2, 3, 23, 24, 25, 26};
    for (int type = 0; type < kShaderPassTypeCount; ++type)
    {
        EXPECT_EQ(expected[type], GetShaderPassTypeTagID(type)) << type;
        EXPECT_EQ(expected[type], TagOf(GetShaderPassTypeName(type))) << type;
    }
    EXPECT_EQ(0, GetShaderPassTypeTagID(kShaderPassTypeCount));
    EXPECT_EQ(nullptr, GetShaderPassTypeName(-1));
}

TEST(ShaderTags, NewNamesGetDenseIdsAndKeepTheirFirstSpelling)
{
    const ShaderTagID first = TagOf("TagTestFirstSpelling");
    EXPECT_GE(first, kBuiltinShaderTagCount);
    EXPECT_EQ(first, TagOf("TAGTESTFIRSTSPELLING"));
    EXPECT_STREQ("TagTestFirstSpelling", GetShaderTagName(first).c_str());
    // The upper-case lookup must not have used up an id, or this one would be first + 2.
    EXPECT_EQ(first + 1, TagOf("TagTestSecond"));
    // Only ASCII letters fold: these stay different names.
    EXPECT_NE(TagOf("Tag_1"), TagOf("Tag-1"));
}

TEST(ShaderTags, EmptyMalformedAndOversizedNamesAreNoTag)
{
    const ShaderTagID probe = TagOf("TagTestCountProbe");
    ConsoleCapture capture;
    EXPECT_EQ(0, TagOf(""));
    // An empty name is refused silently, unlike the malformed ones below.
    EXPECT_EQ(0u, capture.Size());
    EXPECT_EQ(0, GetShaderTagID(core::string(std::string(kMaxShaderTagNameLength + 1, 'A').c_str())));
    EXPECT_TRUE(capture.Contains("longer than 1024 bytes; the tag is ignored")) << capture.Text();
    const char withNul[] = {'Q', 'U', '\0', 'E'};
    // The length is passed explicitly because the string built in TagOf would end at the NUL and
    // look up "QU".
    EXPECT_EQ(0, GetShaderTagID(withNul, sizeof(withNul)));
    EXPECT_EQ(0, TagOf("Line\nBreak"));
    // Three messages: the oversized name, the embedded NUL and the line break.
    EXPECT_EQ(3, capture.Count("the tag is ignored")) << capture.Text();
    // Nothing was registered by the refused names.
    EXPECT_EQ(probe + 1, TagOf("TagTestAfterRefusals"));
    // A name of exactly the longest length is accepted.
    EXPECT_GT(GetShaderTagID(core::string(std::string(kMaxShaderTagNameLength, 'B').c_str())), 0);
}
} // namespace
