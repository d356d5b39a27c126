/*
 * Checks the text processing that GLSL source goes through, with no GL context: strings go in and
 * the results are compared exactly. The tests follow a shader's path: splitting a combined source
 * into stages, inserting text after the header, patching a stage for the device's capabilities,
 * and scanning vertex text for clip distances, textures and attributes. The patching tests steer
 * the outcome by setting single flags in a GraphicsCaps of their own.
 */
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLSLSourcePatching.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Copies by length into a std::string, which gtest can compare and print.
std::string Str(const core::string& text)
{
    return std::string(text.c_str(), text.size());
}

TEST(GLSLStageSplit, StagesGetTheCommonTextAndAreTrimmed)
{
    struct Case
    {
        const char* what;
        const char* source;
        const char* vertex;
        const char* fragment;
        const char* geometry;
    };
    // The blank line in the expected text is the line feed that ends the #ifdef line, which counts
    // as part of the block's body: common text "c\n" and body "\ng;\n" join to "c\n\ng;" once the
    // end is trimmed.
    const Case cases[] = {
        {"no blocks: vertex and fragment are the whole text", "  void main() {}\n", "void main() {}", "void main() {}",
         ""},
        {"common text goes in front", "#version 300 es\n#ifdef VERTEX\nv\n#endif\n#ifdef FRAGMENT\nf\n#endif\n",
         "#version 300 es\n\nv", "#version 300 es\n\nf", ""},
        {"a geometry body of one line feed stays empty", "c\n#ifdef GEOMETRY\n#endif\n", "c", "c", ""},
        {"a real geometry body gets the common text", "c\n#ifdef GEOMETRY\ng;\n#endif\n", "c", "c", "c\n\ng;"},
        {"a longer name opens no vertex block", "#ifdef VERTEXLIKE\nx\n#endif\n", "#ifdef VERTEXLIKE\nx\n#endif",
         "#ifdef VERTEXLIKE\nx\n#endif", ""},
    };
    for (const Case& c : cases)
    {
        GLSLStageSources stages;
        SplitGLSLStages(core::string(c.source), stages);
        EXPECT_EQ(c.vertex, Str(stages.stages[kGLSLVertex])) << c.what;
        EXPECT_EQ(c.fragment, Str(stages.stages[kGLSLFragment])) << c.what;
        EXPECT_EQ(c.geometry, Str(stages.stages[kGLSLGeometry])) << c.what;
        // No case has a hull or domain block. Unlike vertex and fragment, these stages do not fall
        // back to the common text, so they must stay empty.
        EXPECT_TRUE(stages.stages[kGLSLHull].empty()) << c.what;
        EXPECT_TRUE(stages.stages[kGLSLDomain].empty()) << c.what;
    }
}

TEST(GLSLStageSplit, InsertionsGoAfterTheHeader)
{
    struct Case
    {
        const char* source;
        const char* result;
    };
    // The header covers leading comments and directives. A block comment opened on a directive's
    // line carries the header on to where the comment closes, and an unclosed one carries it to
    // the end of the text, so the insertion comes last.
    const Case cases[] = {
        {"#version 300 es\nvoid main(){}", "#version 300 es\nX;void main(){}"},
        {"// note\n/* block */\n#define A 1\nint a;", "// note\n/* block */\n#define A 1\nX;int a;"},
        {"#define A /* a comment\nspanning */ int a;", "#define A /* a comment\nspanning */ X;int a;"},
        {"/* unclosed", "/* unclosedX;"},
        {"", "X;"},
        {"int a;", "X;int a;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, Str(InsertAfterShaderHeader(core::string(c.source), "X;"))) << c.source;
}

class GLSLPatchingTest : public ::testing::Test
{
protected:
    // Each test starts from default capabilities and sets only the flags it is about.
    GLSLPatchingTest() { m_Caps = GraphicsCaps(); }
    GraphicsCaps m_Caps;
};

TEST_F(GLSLPatchingTest, FragmentPrecisionIsAddedOnlyOnESAndOnlyWhenNoneIsNamed)
{
    // The second argument of PatchFragmentSource says whether the target is ES, and the third
    // whether this is the retry for cube-level lookups. The precision line goes in after #version,
    // which GLSL requires ahead of any other statement.
    const core::string plain("#version 100\nvoid main(){}");
    EXPECT_EQ("#version 100\nprecision mediump float;\nvoid main(){}",
              Str(PatchFragmentSource(plain, true, false, m_Caps)));
    EXPECT_EQ(Str(plain), Str(PatchFragmentSource(plain, false, false, m_Caps)));
    m_Caps.fragmentHighPrecision = true;
    EXPECT_EQ("#version 100\nprecision highp float;\nvoid main(){}",
              Str(PatchFragmentSource(plain, true, false, m_Caps)));
    // The search is purely textual: a precision named only inside a comment counts, and nothing is
    // inserted.
    const core::string named("// precision mediump float\nvoid main(){}");
    EXPECT_EQ(Str(named), Str(PatchFragmentSource(named, true, false, m_Caps)));
}

TEST_F(GLSLPatchingTest, TheAdrenoDefinePrecedesTheInsertedPrecision)
{
    m_Caps.isAdreno = true;
    // With no header in the source, both insertions land at the very start, which makes their
    // order visible. The vertex stage gets the define but no precision line.
    const core::string plain("void main(){}");
    EXPECT_EQ("#define VIREL_ADRENO_ES3 1\nprecision mediump float;\nvoid main(){}",
              Str(PatchFragmentSource(plain, true, false, m_Caps)));
    EXPECT_EQ("#define VIREL_ADRENO_ES3 1\nvoid main(){}", Str(PatchVertexSource(plain, m_Caps)));
}

TEST_F(GLSLPatchingTest, TheCubeLevelRetryRenamesLookupsKeepingLengths)
{
    m_Caps.textureCubeLodWorkaround = true;
    // The names keep their length: textureCubeLodEXT has 17 characters and becomes textureCubeLod,
    // 14 characters, with three spaces, while the Grad name just swaps EXT for ARB.
    const core::string source(
        "precision highp float;\nvoid main(){ textureCubeLodEXT(s,v,0.0); textureCubeGradEXT(s,v,a,b); }");
    // Capturing has to begin before the retry, as the message is written during that call.
    ConsoleCapture console;
    EXPECT_EQ(Str(source), Str(PatchFragmentSource(source, true, false, m_Caps))) << "only the retry renames";
    const std::string retried = Str(PatchFragmentSource(source, true, true, m_Caps));
    EXPECT_EQ("precision highp float;\nvoid main(){ textureCubeLod   (s,v,0.0); textureCubeGradARB(s,v,a,b); }",
              retried);
    EXPECT_NE(std::string::npos, console.Text().find("textureCubeLodEXT or textureCubeGradEXT usage detected.\n"));
}

TEST_F(GLSLPatchingTest, NVIDIAWithoutVertexTexturesLosesTheExternalImageExtension)
{
    m_Caps.isNVIDIA = true;
    const core::string source("#version 100\n#extension GL_OES_EGL_image_external : enable\nvoid main(){}");
    // Only the directive's text goes. Its line feed stays, so the lines after it keep their
    // numbers.
    EXPECT_EQ("#version 100\n\nvoid main(){}", Str(PatchVertexSource(source, m_Caps)));
    m_Caps.hasVertexTextures = true;
    EXPECT_EQ(Str(source), Str(PatchVertexSource(source, m_Caps)));
}

TEST(GLSLVertexStage, ClipDistanceNumbersAreORed)
{
    // The numbers are combined as values and not as bit positions: 3 | 4 is 7, where bits 3 and 4
    // would give 24. A prefix with no digits after it adds nothing.
    EXPECT_EQ(7u, ParseClipDistanceMask(core::string("Qorvat_ClipDistances_3 x; Qorvat_ClipDistances_4 y;")));
    EXPECT_EQ(0u, ParseClipDistanceMask(core::string("none")));
    EXPECT_EQ(0u, ParseClipDistanceMask(core::string("Qorvat_ClipDistances_")));
    // The dimensioned name texture2D counts as a texture lookup here, while a plain texture( call
    // does not.
    EXPECT_TRUE(VertexSourceUsesTextures(core::string("texture2D(t, uv)")));
    EXPECT_FALSE(VertexSourceUsesTextures(core::string("texture(t, uv)")));
}

TEST(GLSLVertexStage, AttributesTakeLocationsInTableOrder)
{
    GLSLAttributeBinding binding;
    // The source names in_POSITION0 first, yet _glesVertex gets the first place because it comes
    // earlier in the table. The mask counts channels and not rows: three rows set only two bits.
    FindVertexAttributes(core::string("in vec4 in_POSITION0; in vec4 _glesVertex; in vec3 in_NORMAL0;"), 15, binding);
    ASSERT_EQ(3, binding.count);
    EXPECT_STREQ("_glesVertex", kGLESVertexAttributeNames[binding.rows[0]].name);
    EXPECT_STREQ("in_POSITION0", kGLESVertexAttributeNames[binding.rows[1]].name);
    EXPECT_STREQ("in_NORMAL0", kGLESVertexAttributeNames[binding.rows[2]].name);
    EXPECT_EQ(0x3u, binding.channelMask);
    EXPECT_FALSE(binding.overflowed);

    // Nine names against a limit of 8: the count stops at 8, the overflow is flagged and the
    // channel mask becomes all ones.
    std::string nine;
    for (int row = 0; row < 9; ++row)
        nine += std::string(kGLESVertexAttributeNames[row].name) + ";";
    FindVertexAttributes(core::string(nine.c_str()), 8, binding);
    EXPECT_TRUE(binding.overflowed);
    EXPECT_EQ(8, binding.count);
    EXPECT_EQ(0xFFFFFFFFu, binding.channelMask);
}
} // namespace
