/*
 * Checks the registry that gives each shader keyword name an index, and the bit sets built from
 * those indexes. The registry is global and grows as tests ask for new names, so built-in keywords
 * are compared with fixed numbers and added ones with what an earlier call returned. The last test
 * fills it to the limit and must start it afresh afterwards.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Sets bits straight from indexes without the parser, so an expected set does not depend on the
// code under test.
ShaderKeywordSet SetOf(std::initializer_list<int> indexes)
{
    ShaderKeywordSet set;
    for (int index : indexes)
        set.Enable(index);
    return set;
}

std::string ToString(const ShaderKeywordSet& set)
{
    core::string text;
    ShaderKeywordSetToString(set, text);
    return text.c_str();
}

TEST(ShaderKeyword, BuiltinKeywordsHaveFixedIndexes)
{
    EXPECT_EQ(0, GetShaderKeywordIndex("SPOT"));
    EXPECT_EQ(5, GetShaderKeywordIndex("SHADOWS_DEPTH"));
    EXPECT_EQ(18, GetShaderKeywordIndex("FOG_EXP2"));
    EXPECT_EQ(19, GetShaderKeywordIndex("_EMISSION"));
    EXPECT_EQ(22, GetShaderKeywordIndex("VIREL_HDR_ON"));
    EXPECT_EQ(31, GetShaderKeywordIndex("EDITOR_VISUALIZATION"));
    EXPECT_STREQ("STEREO_MULTIVIEW_ON", GetShaderKeywordName(30).c_str());
    // Holds as long as the registry is not full, since the last index then has no name. An index
    // out of range gives an empty name too.
    EXPECT_STREQ("", GetShaderKeywordName(kMaxShaderKeywords - 1).c_str());
    EXPECT_STREQ("", GetShaderKeywordName(-1).c_str());

    // The exact number depends on what ran before, so the test asks only that it lies past the
    // built-in range and stays the same.
    const int added = GetShaderKeywordIndex("KEYWORD_TEST_ADDED");
    EXPECT_GE(added, kBuiltinShaderKeywordCount);
    EXPECT_EQ(added, GetShaderKeywordIndex("KEYWORD_TEST_ADDED"));
    EXPECT_EQ(added, FindShaderKeywordIndex("KEYWORD_TEST_ADDED"));
    // Letter case makes another keyword.
    EXPECT_NE(added, GetShaderKeywordIndex("keyword_test_added"));
    // Finding never registers a name, while GetShaderKeywordIndex does.
    EXPECT_EQ(-1, FindShaderKeywordIndex("KEYWORD_TEST_NEVER_ASKED"));
    EXPECT_EQ(-1, GetShaderKeywordIndex(""));
    EXPECT_EQ(-1, GetShaderKeywordIndex(nullptr));
}

TEST(ShaderKeyword, SetTextParsesSpaceSeparatedWordsAndPrintsSorted)
{
    // Printing sorts by name and not by index: FOG_EXP2 has index 18 and still comes before
    // SHADOWS_DEPTH with 5. The underscore sorts after the capital letters, which puts _EMISSION
    // last. A repeated word sets the same bit again.
    struct Case
    {
        const char* text;
        ShaderKeywordSet expected;
        const char* printed;
    };
    const Case cases[] = {
        {"  FOG_EXP2   _EMISSION  ", SetOf({18, 19}), "FOG_EXP2 _EMISSION"},
        {"FOG_EXP2 SHADOWS_DEPTH", SetOf({5, 18}), "FOG_EXP2 SHADOWS_DEPTH"},
        {"SPOT SPOT", SetOf({0}), "SPOT"},
        {"", SetOf({}), ""},
        {"     ", SetOf({}), ""},
    };
    for (const Case& c : cases)
    {
        ShaderKeywordSet set = SetOf({3, 200}); // parsing clears what was there
        ParseShaderKeywordSet(c.text, set);
        EXPECT_TRUE(set == c.expected) << '"' << c.text << '"';
        EXPECT_EQ(c.printed, ToString(set)) << '"' << c.text << '"';
    }
    dynamic_array<core::string> names(kMemTempAlloc);
    GetShaderKeywordNames(SetOf({18, 5, 0}), names);
    ASSERT_EQ(3u, names.size());
    EXPECT_STREQ("FOG_EXP2", names[0].c_str());
    EXPECT_STREQ("SHADOWS_DEPTH", names[1].c_str());
    EXPECT_STREQ("SPOT", names[2].c_str());
}

TEST(ShaderKeyword, ATextLongerThanTheStackBufferParsesTheSame)
{
    // The words start after 3000 spaces, so a parser that cut the text short at a fixed buffer
    // would return an empty set.
    std::string text(3000, ' ');
    text += "FOG_EXP2";
    text += std::string(100, ' ');
    text += "_EMISSION";
    ShaderKeywordSet set;
    ParseShaderKeywordSet(text.c_str(), set);
    EXPECT_TRUE(set == SetOf({18, 19}));
}

TEST(ShaderKeyword, MalformedAndOversizedKeywordsAreLoggedAndSkipped)
{
    const int before = GetShaderKeywordCount();
    ConsoleCapture capture;
    EXPECT_EQ(-1, GetShaderKeywordIndex("TAB\tINSIDE"));
    EXPECT_EQ(-1, GetShaderKeywordIndex(std::string(kMaxShaderKeywordNameLength + 1, 'K').c_str()));
    ShaderKeywordSet set;
    // The hex escape ends at W because that is not a hex digit; a following letter from A to F
    // would be taken into it. The words on either side of the bad one must still be parsed.
    ParseShaderKeywordSet("FOG_EXP2 BAD\x01WORD _EMISSION", set);
    EXPECT_TRUE(set == SetOf({18, 19}));
    // One message each for the tab, the name one character too long and the control character.
    // None of the three may take an index.
    EXPECT_EQ(3, capture.Count("the keyword is ignored")) << capture.Text();
    EXPECT_EQ(before, GetShaderKeywordCount());
    // A name of exactly the longest length is accepted. It adds a keyword, so it has to come after
    // the count check.
    EXPECT_GE(GetShaderKeywordIndex(std::string(kMaxShaderKeywordNameLength, 'K').c_str()), 0);
}

// The last test of the suite: it fills the registry, then starts a fresh one.
TEST(ShaderKeyword, TheLimitIsLoggedOnceForAKeyword)
{
    ConsoleCapture capture;
    // Runs on the registry's count and not on i, because earlier tests have already used some of
    // the free places.
    for (int i = 0; GetShaderKeywordCount() < kMaxShaderKeywords; ++i)
        GetShaderKeywordIndex(("KEYWORD_FILL_" + std::to_string(i)).c_str());
    EXPECT_EQ(0u, capture.Size());

    // The keyword is ignored: it gets no index, and no set gets the bit of the keyword that
    // holds the last one.
    EXPECT_EQ(-1, GetShaderKeywordIndex("KEYWORD_PAST_THE_LIMIT"));
    ShaderKeywordSet set;
    ParseShaderKeywordSet("KEYWORD_PAST_THE_LIMIT SPOT", set);
    EXPECT_TRUE(set == SetOf({0})) << ToString(set);
    EXPECT_EQ(-1, FindShaderKeywordIndex("KEYWORD_PAST_THE_LIMIT"));
    // The keyword was asked for directly and again through the parser, yet the message must appear
    // once.
    EXPECT_EQ(1,
              capture.Count("Maximum number (256) of shader keywords exceeded, keyword KEYWORD_PAST_THE_LIMIT will be "
                            "ignored.\nYou will have to delete some shaders or make them use less keywords.\n"
                            "Keywords used in project now: DIRECTIONAL DIRECTIONAL_COOKIE"))
        << capture.Text();
    EXPECT_EQ(kMaxShaderKeywords, GetShaderKeywordCount());

    // Without this a later test in the same process would find a full registry. Built-in keywords
    // take 0 to 31 again, so the next new name gets 32.
    CleanupShaderKeywords();
    InitializeShaderKeywords();
    EXPECT_EQ(kBuiltinShaderKeywordCount, GetShaderKeywordCount());
    EXPECT_EQ(31, GetShaderKeywordIndex("EDITOR_VISUALIZATION"));
    EXPECT_EQ(32, GetShaderKeywordIndex("KEYWORD_FIRST_AFTER_BUILTINS"));
}
} // namespace
