// Render-target clears on each device (Mesa's OpenGL ES and lavapipe's Metal, headless), directly
// and through the threaded client, with the clear shader the data folder's built-in resources hold:
// a clear of the whole target is the device's own, one of part of it draws the clear quad with the
// pass for its flags and leaves the depth and stencil the device's clear would, and the device's
// matrices are as they were afterwards.

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/ClearRenderTarget.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/DataProject.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Tools/DataBuilder/Tests/BuiltDataGLESTestSupport.h"

#include <string>
#include <vector>

namespace
{
class ClearRenderTargetTest : public BuiltDataGLESTest<GfxDeviceModesTest>
{
protected:
    void SetUp() override
    {
        OpenBuiltFolder();
        ASSERT_FALSE(HasFatalFailure());
        // As the player starts: the built-in resources under the table's own spelling of their
        // name, remapped to the folder's file.
        const std::string resources = s_Root->PathOf("Data") + "/" + DataProject::kBuiltinResources;
        GetPersistentManager().SetPathRemap(kBuiltinResourcesPath, resources.c_str());
        ResetTable();
        Create();
    }
    void TearDown() override
    {
        // The clear shader's programs go while the device that made them is still there.
        GetBuiltinResourceTable()->DeleteLoadedObjects();
        GfxDeviceModesTest::TearDown();
        CloseBuiltFolder();
        ResetTable();
    }
    static void ResetTable()
    {
        BuiltinResourceTable& table = *GetBuiltinResourceTable();
        table.DeleteLoadedObjects();
        RegisterBuiltinResources(table);
    }

    // A frame of the tests' background, cleared again to green by the device through the helper.
    void BeginGreenFrame()
    {
        BeginClearedFrame();
        Gfx().SetViewport(RectInt{0, 0, kSize, kSize});
        const float green[4] = {0.0f, 0.8f, 0.0f, 1.0f};
        ClearRenderTarget(kGfxClearAll, green, 0, m_PassState, 1.0f);
    }

    ShaderPassState m_PassState{kMemTempAlloc};
};
VIREL_GFX_DEVICE_MODES(ClearRenderTargetTest);

TEST_P(ClearRenderTargetTest, TheBuiltinClearShaderHasEightSupportedPasses)
{
    Shader* shader = GetClearShader();
    ASSERT_NE(nullptr, shader);
    EXPECT_STREQ("Hidden/InternalClear", shader->GetName());
    EXPECT_TRUE(shader->IsSupported());
    const RuntimeShader* runtime = shader->GetRuntimeShader();
    ASSERT_NE(nullptr, runtime);
    EXPECT_EQ(size_t(kClearShaderPassCount),
              runtime->m_SubShaders[size_t(runtime->m_ActiveSubShader)]->m_Passes.size());
}

// The device's clear fills the target green; a clear of a viewport inside it draws the red quad
// over that viewport alone.
TEST_P(ClearRenderTargetTest, APartialViewportClearByQuadSitsNextToTheDevicesFullClear)
{
    BeginGreenFrame();
    Matrix4x4f projection;
    projection.MakePerspective(60.0f, 1.0f, 0.5f, 20.0f);
    Gfx().SetProjectionMatrix(projection);
    const Matrix4x4f before = Gfx().GetProjectionMatrix();
    Gfx().SetViewport(RectInt{8, 16, 24, 32});
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    ClearRenderTarget(kGfxClearColor | kGfxClearDepth, red, 0, m_PassState, 1.0f);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(before.GetPtr()[i], Gfx().GetProjectionMatrix().GetPtr()[i]) << "projection element " << i;
    EXPECT_FALSE(Gfx().GetWireframe());
    Gfx().SetViewport(RectInt{0, 0, kSize, kSize});
    Sync();
    EXPECT_EQ((std::vector<int>{255, 0, 0, 255}), PixelAt(20, 30));
    EXPECT_EQ((std::vector<int>{0, 204, 0, 255}), PixelAt(40, 30));
    EXPECT_EQ((std::vector<int>{0, 204, 0, 255}), PixelAt(20, 50));
    EXPECT_TRUE(MatchesReferenceImage(ReadBack(), "Runtime/Meshes/Tests/fixtures/clear-quad-in-viewport.png"));
    Gfx().EndFrame();
}

// Each clear flag combination applies its own pass: the colour changes exactly where the flags
// name the colour.
TEST_P(ClearRenderTargetTest, TheQuadsPassFollowsTheClearFlags)
{
    for (uint32_t flags = 0; flags < 8; ++flags)
    {
        SCOPED_TRACE(flags);
        BeginGreenFrame();
        Gfx().SetViewport(RectInt{0, 0, kSize / 2, kSize});
        const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
        ClearRenderTarget(flags, red, 0, m_PassState, 1.0f);
        Gfx().SetViewport(RectInt{0, 0, kSize, kSize});
        Sync();
        const std::vector<int> expected =
            (flags & kGfxClearColor) != 0 ? std::vector<int>{255, 0, 0, 255} : std::vector<int>{0, 204, 0, 255};
        EXPECT_EQ(expected, PixelAt(10, 10));
        EXPECT_EQ((std::vector<int>{0, 204, 0, 255}), PixelAt(50, 10));
        Gfx().EndFrame();
    }
}
} // namespace

namespace
{
// What a clear leaves in the depth and stencil buffers, seen through four red columns drawn after
// it, each passing or failing the depth and stencil tests against the cleared values: the clear
// quad (drawn where the viewport is part of the target or the device forces it) must leave what
// the device's own clear would.
class ClearDepthStencilTest : public ClearRenderTargetTest
{
protected:
    void TearDown() override
    {
        GetGraphicsCaps().forcesQuadClears = false;
        ClearRenderTargetTest::TearDown();
    }

    // The clear quad's projection, so that a column at depth d (0 near, 1 far) lies where a
    // cleared depth of d does.
    static float EyeZAtDepth(float depth) { return -(-1.0f + depth * 101.0f); }

    // Left to right: in front of the cleared depth with any stencil, behind it with any stencil,
    // in front where the stencil equals the value, in front where it does not.
    void DrawProbeColumns(float clearedDepth, int clearedStencil)
    {
        GfxDevice& device = Gfx();
        Matrix4x4f ortho;
        ortho.MakeOrtho(0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 100.0f);
        device.SetProjectionMatrix(ortho);
        device.SetViewMatrix(Matrix4x4f::identity);
        device.SetWorldMatrix(Matrix4x4f::identity);
        Bind(m_Program);
        BlendStateDesc blend = {};
        for (BlendTargetDesc& target : blend.renderTargets)
            target = BlendTargetDesc{15, 1, 0, 1, 0, 0, 0};
        device.SetBlendState(device.CreateBlendState(blend));
        device.SetRasterState(device.CreateRasterState(RasterStateDesc{0, 0, 0.0f, 1}));
        device.SetDepthState(device.CreateDepthState(DepthStateDesc{0, kLessEqual}));
        struct Column
        {
            float depth;
            uint8_t stencilFunc;
        };
        const Column columns[4] = {{clearedDepth - 0.2f, kAlways},
                                   {clearedDepth + 0.2f, kAlways},
                                   {clearedDepth - 0.2f, kEqual},
                                   {clearedDepth - 0.2f, kNotEqual}};
        for (int i = 0; i < 4; ++i)
        {
            const StencilFaceDesc face = {columns[i].stencilFunc, 0, 0, 0};
            device.SetStencilState(device.CreateStencilState(StencilStateDesc{1, 255, 0, face, face}), clearedStencil);
            const float x0 = 0.25f * static_cast<float>(i), x1 = x0 + 0.25f, z = EyeZAtDepth(columns[i].depth);
            device.BeginImmediate(kPrimitiveQuads, (1 << kShaderChannelVertex) | (1 << kShaderChannelColor));
            device.SetImmediateColor(1.0f, 0.0f, 0.0f, 1.0f);
            device.AddImmediateVertex(x0, 0.0f, z);
            device.AddImmediateVertex(x0, 1.0f, z);
            device.AddImmediateVertex(x1, 1.0f, z);
            device.AddImmediateVertex(x1, 0.0f, z);
            device.EndImmediate();
        }
    }

    static constexpr uint8_t kEqual = 3;
    static constexpr uint8_t kLessEqual = 4;
    static constexpr uint8_t kNotEqual = 6;
    static constexpr uint8_t kAlways = 8;
    GfxTestProgram m_Program;
};
VIREL_GFX_DEVICE_MODES(ClearDepthStencilTest);

TEST_P(ClearDepthStencilTest, AQuadClearLeavesTheDepthAndStencilOfTheDevicesClear)
{
    struct Case
    {
        const char* name;
        bool quad;
        float depth;
        int stencil;
    };
    const Case cases[] = {
        {"the device's clear", false, 0.5f, 5},
        {"the clear quad", true, 0.5f, 5},
        {"the device's clear nearer, another stencil", false, 0.3f, 200},
        {"the clear quad nearer, another stencil", true, 0.3f, 200},
    };
    m_Program = ColorProgram();
    ASSERT_FALSE(HasFailure());
    TestImage byDevice;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BeginGreenFrame();
        // The quad clears the whole target here too, so that both leave the same everywhere.
        GetGraphicsCaps().forcesQuadClears = c.quad;
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        ClearRenderTarget(kGfxClearAll, black, c.stencil, m_PassState, c.depth);
        GetGraphicsCaps().forcesQuadClears = false;
        DrawProbeColumns(c.depth, c.stencil);
        Sync();
        const std::vector<int> red = {255, 0, 0, 255}, black8 = {0, 0, 0, 255};
        EXPECT_EQ(red, PixelAt(8, 32)) << "in front of the cleared depth";
        EXPECT_EQ(black8, PixelAt(24, 32)) << "behind the cleared depth";
        EXPECT_EQ(red, PixelAt(40, 32)) << "where the stencil equals the cleared value";
        EXPECT_EQ(black8, PixelAt(56, 32)) << "where the stencil differs from the cleared value";
        const TestImage image = ReadBack();
        EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Meshes/Tests/fixtures/clear-depth-stencil.png"));
        if (!c.quad)
            byDevice = image;
        else
            EXPECT_EQ(0, CompareImages(image, byDevice, 0).differingPixels) << "the quad left what the device left";
        Gfx().EndFrame();
    }
}
} // namespace
