// The two GUI shaders of the data folder's built-in resources on each device (Mesa's OpenGL ES and
// lavapipe's Metal, headless), directly and through the threaded client: the GUI texture shader's
// pass draws a tinted texture, and the rounded-rectangle shader's pass a filled rounded rectangle
// and a rounded frame, each through the built-in material of its own shader.

#include "Runtime/Camera/GUITexture.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tools/DataBuilder/DataProject.h"
#include "Tools/DataBuilder/Tests/BuiltDataGLESTestSupport.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
class GUIShadersTest : public BuiltDataGLESTest<GfxDeviceModesTest>
{
protected:
    void SetUp() override
    {
        OpenBuiltFolder();
        ASSERT_FALSE(HasFatalFailure());
        const std::string resources = s_Root->PathOf("Data") + "/" + DataProject::kBuiltinResources;
        GetPersistentManager().SetPathRemap(kBuiltinResourcesPath, resources.c_str());
        ResetTable();
        Create();
        m_OwnPassState = GetGlobalShaderPassState() == nullptr;
        if (m_OwnPassState)
            CreateGlobalShaderPassState();
    }
    void TearDown() override
    {
        for (Texture2D* texture : m_Textures)
            Object::Delete(texture);
        ForgetGUITextureMaterials();
        GetBuiltinResourceTable()->DeleteLoadedObjects();
        if (m_OwnPassState)
            DestroyGlobalShaderPassState();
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
    // A 2 by 2 texture of the texels (bottom row first), sampled nearest.
    Texture2D* MakeTexture(const uint8_t (&texels)[16])
    {
        Texture2D* texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
        EXPECT_TRUE(texture->InitTexture(2, 2, kTexFormatRGBA32, 0, 1));
        std::memcpy(texture->GetRawImageDataForWrite(), texels, sizeof(texels));
        texture->GetSettings().m_FilterMode = kTexFilterNearest;
        texture->Apply(false, false);
        m_Textures.push_back(texture);
        return texture;
    }

    bool m_OwnPassState = false;
    std::vector<Texture2D*> m_Textures;
};
VIREL_GFX_DEVICE_MODES(GUIShadersTest);

// Under a pixel projection with y down: across the top, the quarters tinted through the GUI
// texture pass; below, through the rounded-rectangle pass, a filled orange rectangle with corners
// of radius 8 on the left and a cyan frame three pixels wide with the same corners on the right.
TEST_P(GUIShadersTest, EachGUIShaderPassDrawsItsOwnShape)
{
    ASSERT_FALSE(HasFatalFailure());
    Material* texturePass = GetGUITextureMaterial();
    Material* roundedPass = GetGUIRoundedRectMaterial();
    ASSERT_NE(nullptr, texturePass);
    ASSERT_NE(nullptr, roundedPass);
    ASSERT_NE(nullptr, texturePass->GetShader());
    ASSERT_NE(nullptr, roundedPass->GetShader());
    EXPECT_STREQ("Hidden/Internal-GUITexture", texturePass->GetShader()->GetShaderName().c_str());
    EXPECT_STREQ("Hidden/Internal-GUIRoundedRect", roundedPass->GetShader()->GetShaderName().c_str());
    EXPECT_TRUE(texturePass->GetShader()->IsSupported());
    EXPECT_TRUE(roundedPass->GetShader()->IsSupported());
    // Bottom row red, green; top row blue, white.
    const uint8_t quarterTexels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    Texture2D* quarters = MakeTexture(quarterTexels);
    uint8_t whiteTexels[16];
    std::memset(whiteTexels, 255, sizeof(whiteTexels));
    Texture2D* white = MakeTexture(whiteTexels);

    ConsoleCapture console;
    BeginClearedFrame();
    ASSERT_TRUE(RenderTexture::SetActive(nullptr));
    GfxDevice& device = Gfx();
    device.SetViewport(RectInt{0, 0, 64, 64});
    Matrix4x4f projection;
    projection.MakeOrtho(0.0f, 64.0f, 64.0f, 0.0f, -1.0f, 100.0f);
    device.SetProjectionMatrix(projection);
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetWorldMatrix(Matrix4x4f::identity);
    const Rectf whole(0.0f, 0.0f, 1.0f, 1.0f);
    const Vector4f noBorders(0.0f, 0.0f, 0.0f, 0.0f);
    DrawGUITexture(Rectf(4.0f, 4.0f, 56.0f, 24.0f), quarters, whole, GUITextureBorders(),
                   ColorRGBA32(255, 255, 160, 255), 1.0f, 0.0f, noBorders, texturePass, 0);
    DrawGUITexture(Rectf(4.0f, 34.0f, 26.0f, 26.0f), white, whole, GUITextureBorders(), ColorRGBA32(240, 140, 20, 255),
                   1.0f, 8.0f, noBorders, roundedPass, 0);
    DrawGUITexture(Rectf(34.0f, 34.0f, 26.0f, 26.0f), white, whole, GUITextureBorders(), ColorRGBA32(30, 200, 220, 255),
                   1.0f, 8.0f, Vector4f(3.0f, 3.0f, 3.0f, 3.0f), roundedPass, 0);
    device.EndFrame();
    Sync();
    EXPECT_TRUE(MatchesReferenceImage(ReadBack(), "Tools/DataBuilder/Tests/fixtures/gui-shader-passes.png"));
    EXPECT_EQ("", console.Text());
}
} // namespace
