// The first shaders draw on the OpenGL ES and Metal devices, directly and through the threaded
// client: runtime shaders built from in-memory stored records whose variants carry hand-written
// GLSL ES 3.00 in the OpenGL ES device's combined VERTEX/FRAGMENT form and the same programs in
// the Metal kit's form, applied with ShaderPass::Apply and drawn with the device's draw call,
// each frame compared with a reference image under Tests/fixtures (scripts/accept-images
// rewrites them from the OpenGL ES drawings; the Metal ones only compare).
//
// The combined program sits in the vertex and the fragment slot alike: a pass needs both stages,
// and the OpenGL ES device binds the vertex slot's linked program.

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/Testing/MetalSubProgramTestSupport.h"
#include "Runtime/Shaders/Testing/ShaderPassImageTestSupport.h"

#include <cstring>
#include <string>

namespace
{
const char kApplyImageTextureProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesColor;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
uniform vec4 _ApplyImageTex_ST;
out highp vec2 uv;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    uv = _glesColor.rg * _ApplyImageTex_ST.xy + _ApplyImageTex_ST.zw;
}
#endif
#ifdef FRAGMENT
precision mediump float;
uniform sampler2D _ApplyImageTex;
in highp vec2 uv;
out vec4 fragColor;
void main()
{
    fragColor = texture(_ApplyImageTex, uv);
}
#endif
)";

// A flat colour from a vector property; the keyword variant swaps its channels.
#define VIREL_APPLY_IMAGE_TINT_PROGRAM(expression)                                                                     \
    "#version 300 es\n"                                                                                                \
    "#ifdef VERTEX\n"                                                                                                  \
    "in vec4 _glesVertex;\n"                                                                                           \
    "uniform mat4 virel_ObjectToWorld;\n"                                                                              \
    "uniform mat4 virel_MatrixVP;\n"                                                                                   \
    "void main() { gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex); }\n"                            \
    "#endif\n"                                                                                                         \
    "#ifdef FRAGMENT\n"                                                                                                \
    "precision mediump float;\n"                                                                                       \
    "uniform vec4 _ApplyImageTint;\n"                                                                                  \
    "out vec4 fragColor;\n"                                                                                            \
    "void main() { fragColor = " expression "; }\n"                                                                    \
    "#endif\n"

const char kApplyImageTintProgram[] = VIREL_APPLY_IMAGE_TINT_PROGRAM("_ApplyImageTint");
const char kApplyImageSwappedTintProgram[] = VIREL_APPLY_IMAGE_TINT_PROGRAM("_ApplyImageTint.bgra");

const std::vector<metal_test::Constant> kApplyImageMatrices = {{"virel_ObjectToWorld", 0, 16},
                                                               {"virel_MatrixVP", 64, 16}};

// The textured program's Metal variants: its tiling beside the matrices, the texture at index 0.
void AddTextureVariants(SerializedPass& pass)
{
    std::vector<metal_test::Constant> constants = kApplyImageMatrices;
    constants.push_back({"_ApplyImageTex_ST", 128, 4});
    const std::string vertex = metal_test::ConstantBlock(true, constants) +
                               "#pragma virel_function vertex vertexMain\n"
                               "layout(location = 0) in vec4 _glesVertex;\n"
                               "layout(location = 2) in vec4 _glesColor;\n"
                               "layout(location = 0) out vec2 uv;\n" +
                               metal_test::StageBody(kApplyImageTextureProgram, "VERTEX", "void main()");
    const std::string fragment = metal_test::FragmentTexture("_ApplyImageTex", 0, "texture2D", "sampler", "sampler2D") +
                                 "#pragma virel_function fragment fragmentMain\n"
                                 "layout(location = 0) in vec2 uv;\n"
                                 "layout(location = 0) out vec4 fragColor;\n" +
                                 metal_test::StageBody(kApplyImageTextureProgram, "FRAGMENT", "void main()");
    metal_test::AddVariants(
        pass, metal_test::SubProgram(kGpuProgramMetalVS, "vertexMain", vertex.c_str(), 0x5u, constants, 144),
        metal_test::SubProgram(kGpuProgramMetalFS, "fragmentMain", fragment.c_str(), 0, {}, 0,
                               {{"_ApplyImageTex", 0, kTexDim2D}}));
}

// The tint programs' Metal variants, the swapped one for the keyword: the tint in the fragment
// stage's constants.
void AddTintVariants(SerializedPass& pass, const char* expression, const char* keyword = nullptr)
{
    const std::vector<metal_test::Constant> tint = {{"_ApplyImageTint", 0, 4}};
    const std::string fragment = metal_test::ConstantBlock(false, tint) +
                                 "#pragma virel_function fragment fragmentMain\n"
                                 "layout(location = 0) out vec4 fragColor;\n"
                                 "void main() { fragColor = " +
                                 expression + "; }\n";
    std::vector<const char*> keywords;
    if (keyword != nullptr)
        keywords.push_back(keyword);
    metal_test::AddVariants(
        pass,
        metal_test::SubProgram(kGpuProgramMetalVS, "vertexMain", kColorVertexMetal, 0x5u, kApplyImageMatrices, 128),
        metal_test::SubProgram(kGpuProgramMetalFS, "fragmentMain", fragment.c_str(), 0, tint, 16), keywords);
}

SerializedSubProgram ApplyImageVariant(const char* code, int keyword = -1)
{
    SerializedSubProgram variant;
    variant.m_GpuProgramType = kGpuProgramGLES3;
    variant.m_BlobIndex = 0xFFFFFFFFu;
    variant.m_Code.assign(code, code + std::strlen(code));
    variant.m_KeywordSet.Enable(keyword);
    return variant;
}

// A shader of one sub-shader and one normal pass that draws everything it covers, over the
// variants given to both stages, and the Metal variants the function adds.
SerializedShader ApplyImageShader(std::initializer_list<SerializedSubProgram> variants,
                                  void (*addMetalVariants)(SerializedPass&))
{
    SerializedPass pass;
    pass.m_Type = kSerializedPassNormal;
    pass.m_Name = "ApplyImage";
    pass.m_State = ShaderPassImageState("ApplyImage");
    pass.m_ProgramMask = (1u << 1) | (1u << 2);
    for (const SerializedSubProgram& variant : variants)
    {
        pass.m_Programs[1].m_SubPrograms.push_back(variant);
        pass.m_Programs[2].m_SubPrograms.push_back(variant);
    }
    addMetalVariants(pass);
    SerializedSubShader subShader;
    subShader.m_Passes.push_back(pass);
    SerializedShader shader;
    shader.m_Name = "ApplyImage";
    shader.m_SubShaders.push_back(subShader);
    return shader;
}

int32_t ApplyImageName(const char* name)
{
    FastPropertyName property;
    property.SetFromName(name);
    return property.index;
}
} // namespace

class ShaderPassApplyImages : public ShaderPassImageTest
{
protected:
    void TearDown() override
    {
        if (m_Shader != nullptr)
            DestroyRuntimeShader(m_Shader);
        m_Shader = nullptr;
        ShaderPassImageTest::TearDown();
        if (m_MadeStandIn)
            ReleaseDefaultShader();
    }

    // Builds the shader's runtime form on the device; false when its pass did not survive.
    bool Build(const SerializedShader& stored)
    {
        ShaderDependencyList dependencies;
        m_Shader = BuildRuntimeShader(stored, dependencies, false, nullptr);
        return m_Shader != nullptr && !m_Shader->m_SubShaders.empty() && !m_Shader->m_SubShaders[0]->m_Passes.empty();
    }
    ShaderPass& Pass() { return *m_Shader->m_SubShaders[0]->m_Passes[0]; }

    void ApplyAndDraw(const std::vector<TestColorVertex>& vertices, ShaderPassState& passState)
    {
        ShaderPassImageTest::ApplyAndDraw(Pass(), vertices, passState);
    }
    void EndAndCompare(const char* name)
    {
        ShaderPassImageTest::EndAndCompare(std::string("Runtime/Shaders/Tests/fixtures/") + name + ".png");
    }
    static std::vector<TestColorVertex> Quad(float x0, float y0, float x1, float y1, uint8_t r, uint8_t g, uint8_t b,
                                             uint8_t a)
    {
        return {{x0, y0, 0, r, g, b, a}, {x0, y1, 0, r, g, b, a}, {x1, y1, 0, r, g, b, a},
                {x0, y0, 0, r, g, b, a}, {x1, y1, 0, r, g, b, a}, {x1, y0, 0, r, g, b, a}};
    }
    // The texture coordinate of each corner rides in the colour's red and green.
    static std::vector<TestColorVertex> TexturedQuad(float x0, float y0, float x1, float y1)
    {
        return {{x0, y0, 0, 0, 0, 0, 255}, {x0, y1, 0, 0, 255, 0, 255},   {x1, y1, 0, 255, 255, 0, 255},
                {x0, y0, 0, 0, 0, 0, 255}, {x1, y1, 0, 255, 255, 0, 255}, {x1, y0, 0, 255, 0, 0, 255}};
    }

    RuntimeShader* m_Shader = nullptr;
    // The stand-in of unsupported shaders was made by the test, which frees it at its end.
    bool m_MadeStandIn = false;
};
VIREL_GFX_DEVICE_MODES(ShaderPassApplyImages);

TEST_P(ShaderPassApplyImages, AColouredTriangle)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Build(ApplyImageShader({ApplyImageVariant(kColorProgramES3)}, &metal_test::AddColorVariants)));
    BeginImageFrame();
    ApplyAndDraw(ColouredTriangle(), m_PassState);
    ShaderPassImageTest::EndAndCompare(kShaderPassTriangleImage);
}

TEST_P(ShaderPassApplyImages, ATexturedQuadTiledByItsScaleAndOffset)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    // With a render thread the program, and the list of the property names it reads, are made
    // there; the build must still leave the console quiet.
    ConsoleCapture console;
    ASSERT_TRUE(Build(ApplyImageShader({ApplyImageVariant(kApplyImageTextureProgram)}, &AddTextureVariants)));
    // A 2 x 2 checker, sampled point-wise and repeated: two by two tiles, shifted by a quarter.
    const uint8_t texels[16] = {255, 255, 255, 255, 200, 30, 30, 255, 200, 30, 30, 255, 255, 255, 255, 255};
    const TextureHandle texture = Gfx().CreateTextureID();
    m_Textures.push_back(texture);
    Gfx().UploadTexture2D(texture, kTexDim2D, texels, sizeof(texels), 2, 2, kGfxFormatRGBA8_UNorm, 1, 0, 0);
    GfxTextureParams params;
    params.filter = kTexFilterNearest;
    Gfx().SetTextureParams(texture, params);
    m_Sheet->SetTextureFromID(ApplyImageName("_ApplyImageTex"), texture, kTexDim2D, 0);
    const float tiling[4] = {2.0f, 2.0f, 0.25f, 0.0f};
    m_Sheet->SetVector(ApplyImageName("_ApplyImageTex_ST"), tiling, 0);

    BeginImageFrame();
    ApplyAndDraw(TexturedQuad(-0.75f, -0.75f, 0.75f, 0.75f), m_PassState);
    EndAndCompare("apply-textured-quad");
    EXPECT_TRUE(console.Text().empty()) << console.Text();
}

TEST_P(ShaderPassApplyImages, TheActiveKeywordChoosesTheVariant)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    const int swapped = GetShaderKeywordIndex("APPLY_IMAGE_SWAPPED");
    ASSERT_GE(swapped, 0);
    ASSERT_TRUE(Build(ApplyImageShader(
        {ApplyImageVariant(kApplyImageTintProgram), ApplyImageVariant(kApplyImageSwappedTintProgram, swapped)},
        [](SerializedPass& pass)
        {
            AddTintVariants(pass, "_ApplyImageTint");
            AddTintVariants(pass, "_ApplyImageTint.bgra", "APPLY_IMAGE_SWAPPED");
        })));
    const float orange[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    m_Sheet->SetVector(ApplyImageName("_ApplyImageTint"), orange, 0);

    BeginImageFrame();
    ApplyAndDraw(Quad(-1, -1, 0, 1, 1, 1, 1, 255), m_PassState); // left: without the keyword
    m_PassState.GetKeywords().Enable(swapped);
    ApplyAndDraw(Quad(0, -1, 1, 1, 1, 1, 1, 255), m_PassState); // right: with it
    EndAndCompare("apply-keyword-variant");
    ExpectPixel(16, 32, {255, 128, 0});
    ExpectPixel(48, 32, {0, 128, 255});
}

TEST_P(ShaderPassApplyImages, ABlendedPassMixesWithWhatIsDrawn)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Build(ApplyImageShader({ApplyImageVariant(kColorProgramES3)}, &metal_test::AddColorVariants)));
    // A second shader whose pass blends by source alpha (5) and one minus it (10), from properties.
    SerializedShader blended = ApplyImageShader({ApplyImageVariant(kColorProgramES3)}, &metal_test::AddColorVariants);
    SerializedShaderRTBlendState& blend = blended.m_SubShaders[0].m_Passes[0].m_State.rtBlend[0];
    blend.srcBlend.name.SetFromName("_ApplyImageSrcBlend");
    blend.destBlend.name.SetFromName("_ApplyImageDstBlend");
    m_Sheet->SetFloat(ApplyImageName("_ApplyImageSrcBlend"), 0, 5.0f);
    m_Sheet->SetFloat(ApplyImageName("_ApplyImageDstBlend"), 0, 10.0f);
    ShaderDependencyList dependencies;
    RuntimeShader* blendShader = BuildRuntimeShader(blended, dependencies, false, nullptr);
    ASSERT_NE(nullptr, blendShader);
    ASSERT_FALSE(blendShader->m_SubShaders.empty());
    ShaderPass& blendPass = *blendShader->m_SubShaders[0]->m_Passes[0];
    // The material's key: its blend factors are cached for it.
    blendPass.m_State.PrepareStateCache(7, m_Sheet, &m_PassState.GetProperties());

    BeginImageFrame();
    ApplyAndDraw(Quad(-1, -1, 0.5f, 0.5f, 0, 0, 255, 255), m_PassState);
    const int32_t channels = blendPass.Apply(7, m_Sheet, m_PassState, nullptr, nullptr, nullptr, nullptr);
    GfxBuffer* buffer = VertexBuffer(Quad(-0.5f, -0.5f, 1, 1, 255, 255, 0, 128));
    const GfxVertexStream stream = {buffer, sizeof(TestColorVertex)};
    GfxDrawRange range = {};
    range.topology = kPrimitiveTriangles;
    range.vertexCount = 6;
    Gfx().DrawBuffers(nullptr, &stream, 1, &range, 1, Declaration(), static_cast<uint32_t>(channels));
    EndAndCompare("apply-blended-pass");
    ExpectPixel(32, 32, {128, 128, 128}); // half yellow over blue
    ExpectPixel(8, 8, {0, 0, 255});
    DestroyRuntimeShader(blendShader);
}

// Shaders outlive the device their states were cached on (the stand-in that unsupported shaders
// share does): the stand-in's pass, its states cached for a material's key on one device, is
// applied after that device has gone and another taken its place, then a triangle is drawn. The
// first device's state objects must not be used, and preparing the key again caches the new
// device's.
TEST_P(ShaderPassApplyImages, StatesCachedOnADestroyedDeviceAreMadeAgainOnTheNewOne)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    m_MadeStandIn = GetDefaultRuntimeShader() == nullptr;
    RuntimeShader* standIn = GetFallbackRuntimeShader();
    ASSERT_NE(nullptr, standIn);
    ASSERT_FALSE(standIn->m_SubShaders.empty());
    ASSERT_FALSE(standIn->m_SubShaders[0]->m_Passes.empty());
    ShaderPass& standInPass = *standIn->m_SubShaders[0]->m_Passes[0];
    const int32_t kMaterialKey = 7;
    standInPass.m_State.PrepareStateCache(kMaterialKey, m_Sheet, &m_PassState.GetProperties());
    const uint32_t firstSerial = Gfx().GetSerial();

    DestroyDeviceAndDisplay();
    Create();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(firstSerial, Gfx().GetSerial());
    ASSERT_TRUE(Build(ApplyImageShader({ApplyImageVariant(kColorProgramES3)}, &metal_test::AddColorVariants)));
    ConsoleCapture console;
    BeginImageFrame();
    standInPass.Apply(kMaterialKey, m_Sheet, m_PassState, nullptr, nullptr, nullptr, nullptr);
    standInPass.Apply(0, m_Sheet, m_PassState, nullptr, nullptr, nullptr, nullptr);
    ApplyAndDraw(ColouredTriangle(), m_PassState);
    ShaderPassImageTest::EndAndCompare(kShaderPassTriangleImage);

    const ShaderStateCacheEntry* entry = standInPass.m_State.FindStateCacheEntry(kMaterialKey);
    ASSERT_NE(nullptr, entry);
    ASSERT_EQ(kMaterialKey, entry->key);
    EXPECT_EQ(firstSerial, entry->deviceSerial) << "applying adds and changes no entry";
    EXPECT_FALSE(standInPass.m_State.PrepareStateCache(kMaterialKey, m_Sheet, &m_PassState.GetProperties()));
    EXPECT_EQ(Gfx().GetSerial(), entry->deviceSerial);
    EXPECT_NE(nullptr, entry->blend);
    EXPECT_TRUE(console.Text().empty()) << console.Text();
}
