// The blit shaders of the data folder's built-in resources on each device (Mesa's OpenGL ES and
// lavapipe's Metal, headless), directly and through the threaded client: each is found by its
// shader name through the built-in resources as a player finds it, builds with one supported pass,
// and the copy draws its source.

#include "Runtime/Camera/Blit.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/DataProject.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Tools/DataBuilder/Tests/BuiltDataGLESTestSupport.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Reads the blit shaders back from a built data folder, once for each device mode. SetUp opens the
// folder, points the built-in resources path at the folder's own file and refills the resource
// table before Create, so that lookups by name land in that file. One test walks the shader list
// and asks for a material of each kind; the other draws a 2 x 2 texture and reads four pixels
// back. TearDown lets go of the source texture, the blit materials and the loaded built-in objects
// before the base class tears down and the folder closes.
class BlitShadersTest : public BuiltDataGLESTest<GfxDeviceModesTest>
{
protected:
    void SetUp() override
    {
        OpenBuiltFolder();
        // A fatal assertion inside OpenBuiltFolder ends only that call, so SetUp has to ask for it
        // here to stop before it uses the folder.
        ASSERT_FALSE(HasFatalFailure());
        const std::string resources = s_Root->PathOf("Data") + "/" + DataProject::kBuiltinResources;
        GetPersistentManager().SetPathRemap(kBuiltinResourcesPath, resources.c_str());
        ResetTable();
        Create();
    }
    void TearDown() override
    {
        if (m_Source != nullptr)
            Object::Delete(m_Source);
        // The blit materials are dropped before the built-in objects they draw with are deleted.
        ForgetBlitMaterials();
        GetBuiltinResourceTable()->DeleteLoadedObjects();
        GfxDeviceModesTest::TearDown();
        CloseBuiltFolder();
        ResetTable();
    }
    static void ResetTable()
    {
        // The table is shared by the process, so objects loaded from an earlier folder are deleted
        // before the resources are registered afresh.
        BuiltinResourceTable& table = *GetBuiltinResourceTable();
        table.DeleteLoadedObjects();
        RegisterBuiltinResources(table);
    }

    Texture2D* m_Source = nullptr;
    ShaderPassState m_PassState{kMemTempAlloc};
};
VIREL_GFX_DEVICE_MODES(BlitShadersTest);

TEST_P(BlitShadersTest, EachBlitShaderIsFoundByNameAndHasOneSupportedPass)
{
    size_t count = 0;
    const BuiltinResourceShader* shaders = GetBuiltinBlitShaders(count);
    ASSERT_EQ(5u, count);
    for (size_t i = 0; i < count; ++i)
    {
        SCOPED_TRACE(shaders[i].resourceName);
        // The copy keeps the name valid after the description that describe() returned is gone.
        const std::string name = shaders[i].describe().name.c_str();
        Shader* shader = FindBuiltinShader(name.c_str(), shaders[i].resourceName);
        ASSERT_NE(nullptr, shader);
        EXPECT_EQ(name, shader->GetShaderName().c_str());
        EXPECT_TRUE(shader->IsSupported());
        ASSERT_NE(nullptr, shader->GetRuntimeShader());
        EXPECT_EQ(1u, shader->GetRuntimeShader()->m_SubShaders[0]->m_Passes.size());
    }
    for (int kind = 0; kind < kBlitMaterialKindCount; ++kind)
        EXPECT_NE(nullptr, GetBlitMaterial(kind)) << GetBlitShaderName(kind);
}

TEST_P(BlitShadersTest, TheBuiltInCopyDrawsItsSourceOverTheScreen)
{
    m_Source = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    ASSERT_TRUE(m_Source->InitTexture(2, 2, kTexFormatRGBA32, 0, 1));
    // Bottom row red, green; top row blue, white.
    const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    std::memcpy(m_Source->GetRawImageDataForWrite(), texels, sizeof(texels));
    // With nearest filtering each quarter of the screen shows one texel unmixed, which lets the
    // pixels below be compared exactly.
    m_Source->GetSettings().m_FilterMode = kTexFilterNearest;
    m_Source->Apply(false, false);

    BeginClearedFrame();
    Blit(m_PassState, m_Source, nullptr, 0, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f), false);
    Sync();
    // The first row of texels is expected at y 10 and the second at y 50, so rows count from the
    // bottom.
    EXPECT_EQ((std::vector<int>{255, 0, 0, 255}), PixelAt(10, 10));
    EXPECT_EQ((std::vector<int>{0, 255, 0, 255}), PixelAt(50, 10));
    EXPECT_EQ((std::vector<int>{0, 0, 255, 255}), PixelAt(10, 50));
    EXPECT_EQ((std::vector<int>{255, 255, 255, 255}), PixelAt(50, 50));
    Gfx().EndFrame();
}
} // namespace
