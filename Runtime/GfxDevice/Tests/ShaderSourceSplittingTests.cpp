/*
 * Checks the function that cuts the blocks of one shader stage out of a combined source text. It
 * returns the text between an #ifdef of the given keyword and its matching #endif, and can hand
 * back the source without those blocks. A table covers the matching rules, and the last test feeds
 * each remainder into the next call to separate stages.
 */
#include "Runtime/GfxDevice/ShaderSourceSplitting.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct SplitCase
{
    const char* what;
    const char* keyword;
    const char* source;
    const char* result;
    const char* remainder;
};

// The character after the keyword belongs to the result, while the line break after #endif is
// dropped. So "A\n#ifdef VERTEX\nv\n#endif\nB\n" gives "\nv\n" and leaves "A\nB\n".
const SplitCase kCases[] = {
    {"one block between common lines", "VERTEX", "A\n#ifdef VERTEX\nv\n#endif\nB\n", "\nv\n", "A\nB\n"},
    {"a longer keyword opens nothing", "VERTEX", "#ifdef VERTEXFOO\nx\n#endif\n", "", "#ifdef VERTEXFOO\nx\n#endif\n"},
    {"a longer keyword, then the real one", "VERTEX", "#ifdef VERTEX2\na\n#endif\n#ifdef VERTEX\nb\n#endif\n", "\nb\n",
     "#ifdef VERTEX2\na\n#endif\n"},
    {"nested conditionals stay inside", "VERTEX", "#ifdef VERTEX\n#if X\nx\n#endif\nv\n#endif\n",
     "\n#if X\nx\n#endif\nv\n", ""},
    {"blocks concatenate", "FRAGMENT", "#ifdef FRAGMENT\na\n#endif\nc\n#ifdef FRAGMENT\nb\n#endif\n", "\na\n\nb\n",
     "c\n"},
    // The unclosed rest stays in the remainder, so the stage text it held is not lost silently.
    {"an unclosed block ends the search", "VERTEX", "#ifdef VERTEX\na\n#endif\n#ifdef VERTEX\nb\n", "\na\n",
     "#ifdef VERTEX\nb\n"},
    {"an absent keyword leaves the whole source", "HULL", "void main() {}\n", "", "void main() {}\n"},
    {"a directive at the very end opens nothing", "VERTEX", "x\n#ifdef VERTEX", "", "x\n#ifdef VERTEX"},
    {"the last block ends the text", "VERTEX", "a\n#ifdef VERTEX\nv\n#endif", "\nv\n", "a\n"},
    {"a tab after the keyword opens a block", "VERTEX", "#ifdef VERTEX\tv #endif\n", "\tv ", ""},
};

TEST(ShaderSourceSplitting, BlocksAndRemainder)
{
    for (const SplitCase& c : kCases)
    {
        // Starts with old text so that a call which appends to the remainder, or leaves it alone,
        // is noticed.
        core::string remainder("stale");
        const core::string result = ExtractIfdefBlocks(c.keyword, core::string(c.source), &remainder);
        EXPECT_EQ(std::string(c.result), std::string(result.c_str())) << c.what;
        EXPECT_EQ(std::string(c.remainder), std::string(remainder.c_str())) << c.what;
        // The remainder is optional; passing null must not change the result.
        EXPECT_EQ(std::string(c.result),
                  std::string(ExtractIfdefBlocks(c.keyword, core::string(c.source), nullptr).c_str()))
            << c.what;
    }
}

// The source's memory label is passed on to the returned string, so the result is accounted under
// the same label as its input.
TEST(ShaderSourceSplitting, TheResultTakesTheSourcesLabel)
{
    const core::string source("#ifdef VERTEX\nv\n#endif\n", kMemShader);
    EXPECT_EQ(kMemShader, ExtractIfdefBlocks("VERTEX", source, nullptr).get_memory_label());
}

TEST(ShaderSourceSplitting, StagesPeelOffInTurnLeavingTheCommonText)
{
    core::string rest("common\n#ifdef VERTEX\nv\n#endif\n#ifdef FRAGMENT\nf\n#endif\ntail\n");
    core::string next;
    const core::string vertex = ExtractIfdefBlocks("VERTEX", rest, &next);
    // The two strings swap roles: the remainder of the first call is the source here, and the old
    // source receives the new remainder.
    const core::string fragment = ExtractIfdefBlocks("FRAGMENT", next, &rest);
    EXPECT_STREQ("\nv\n", vertex.c_str());
    EXPECT_STREQ("\nf\n", fragment.c_str());
    EXPECT_STREQ("common\ntail\n", rest.c_str());
}
} // namespace
