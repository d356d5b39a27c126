// Render-target clears on each device (Mesa's OpenGL ES and lavapipe's Metal, headless), directly
// and through the threaded client, with the clear shader the data folder's built-in resources hold:
// a clear of the whole target is the device's own, one of part of it draws the clear quad with the
// pass for its flags, and the device's matrices are as they were afterwards.

#include "Runtime/Meshes/ClearRenderTarget.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/DataProject.h"
#include "Runtime/GfxDevice/Tests/GfxDeviceModesTestSupport.h"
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
