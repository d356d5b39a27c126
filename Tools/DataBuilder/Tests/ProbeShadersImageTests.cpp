// The reflection-probe shaders of the data folder's built-in resources on each device (Mesa's
// OpenGL ES and lavapipe's Metal, headless), directly and through the threaded client: each is
// found by its shader name through the built-in resources as a player finds it, and a probe's
// capture texture run through the refresh's last two steps (first convolution, then the second
// with the finish into the probe's own cube) gives its filtered mip chain where the device
// renders into mips, and the captured faces alone where it does not.

#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tools/DataBuilder/DataProject.h"
#include "Tools/DataBuilder/ProbeShaders.h"
#include "Tools/DataBuilder/Tests/BuiltDataGLESTestSupport.h"

#include <string>
#include <vector>

namespace
{
constexpr int kProbeEdge = 16;

class ProbeShadersTest : public BuiltDataGLESTest<GfxDeviceModesTest>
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
        ASSERT_NE(nullptr, GetReflectionProbes());
    }
    void TearDown() override
    {
        ReflectionProbes& manager = *GetReflectionProbes();
        if (m_Pair != nullptr)
            manager.ReturnTexturePair(m_Pair);
        manager.ReleaseFreeTexturePairs();
        if (m_Probe.realtimeTexture != nullptr)
            DestroyObjectImmediate(m_Probe.realtimeTexture);
        for (Object* object : std::vector<Object*>{m_Source, m_Probe.gameObject})
            if (object != nullptr)
                DestroyObjectImmediate(object);
        ForgetReflectionProbeMaterials();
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

    // Each face its own colour with a white square off its centre (at its upper left quarter),
    // so that filtering shows across the face and over its edges.
    Cubemap* MakeSource()
    {
        m_Source = CreateCubemapObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
        EXPECT_TRUE(m_Source->InitTexture(kProbeEdge, kProbeEdge, kTexFormatRGBA32, 0, 6, 1));
        const ColorRGBA faces[6] = {ColorRGBA(0.9f, 0.2f, 0.2f, 1), ColorRGBA(0.4f, 0.1f, 0.1f, 1),
                                    ColorRGBA(0.2f, 0.9f, 0.2f, 1), ColorRGBA(0.1f, 0.4f, 0.1f, 1),
                                    ColorRGBA(0.2f, 0.2f, 0.9f, 1), ColorRGBA(0.1f, 0.1f, 0.4f, 1)};
        for (int f = 0; f < 6; ++f)
        {
            std::vector<ColorRGBA> texels(kProbeEdge * kProbeEdge, faces[f]);
            for (int y = 9; y < 14; ++y)
                for (int x = 2; x < 7; ++x)
                    texels[size_t(y * kProbeEdge + x)] = ColorRGBA(1, 1, 1, 1);
            m_Source->SetPixels(0, 0, kProbeEdge, kProbeEdge, kProbeEdge * kProbeEdge, texels.data(), 0, f);
        }
        m_Source->GetSettings().m_FilterMode = kTexFilterNearest;
        m_Source->Apply(false, false);
        return m_Source;
    }

    // Every mip of the cube, face by face side by side (+X first, each with its top row up),
    // the mips below one another from the largest.
    TestImage Mips(RenderTexture& cube, int mipCount)
    {
        int height = 0;
        for (int mip = 0; mip < mipCount; ++mip)
            height += kProbeEdge >> mip;
        TestImage image(kProbeEdge * 6, height);
        int top = 0;
        Gfx().BeginFrame();
        std::vector<Texture2D*> reads;
        for (int mip = 0; mip < mipCount; ++mip)
        {
            const int size = kProbeEdge >> mip;
            for (int f = 0; f < 6; ++f)
            {
                Texture2D* read = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
                EXPECT_TRUE(read->InitTexture(size, size, kTexFormatRGBA32, 0, 1));
                RenderTexture::SetActive(&cube, mip, f, 0);
                read->ReadPixels(0, 0, 0, size, size, 0, 0, 0);
                reads.push_back(read);
            }
        }
        RenderTexture::SetActive(nullptr);
        Sync();
        Gfx().EndFrame();
        size_t next = 0;
        for (int mip = 0; mip < mipCount; ++mip)
        {
            const int size = kProbeEdge >> mip;
            for (int f = 0; f < 6; ++f)
            {
                Texture2D* read = reads[next++];
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x)
                    {
                        ColorRGBA c(0, 0, 0, 0);
                        EXPECT_TRUE(read->GetPixels(x, y, 1, 1, 0, &c, 0));
                        uint8_t* out = image.At(f * kProbeEdge + x, top + size - 1 - y);
                        out[0] = uint8_t(c.r * 255.0f + 0.5f);
                        out[1] = uint8_t(c.g * 255.0f + 0.5f);
                        out[2] = uint8_t(c.b * 255.0f + 0.5f);
                        out[3] = 255;
                    }
                DestroyObjectImmediate(read);
            }
            top += size;
        }
        return image;
    }

    ReflectionProbe m_Probe;
    ReflectionProbeTexturePair* m_Pair = nullptr;
    Cubemap* m_Source = nullptr;
};
VIREL_GFX_DEVICE_MODES(ProbeShadersTest);

TEST_P(ProbeShadersTest, EachProbeShaderIsFoundByNameAndSupported)
{
    size_t count = 0;
    const BuiltinResourceShader* shaders = GetBuiltinProbeShaders(count);
    ASSERT_EQ(3u, count);
    for (size_t i = 0; i < count; ++i)
    {
        SCOPED_TRACE(shaders[i].resourceName);
        const std::string name = shaders[i].describe().name.c_str();
        Shader* shader = FindBuiltinShader(name.c_str(), shaders[i].resourceName);
        ASSERT_NE(nullptr, shader);
        EXPECT_EQ(name, shader->GetShaderName().c_str());
        EXPECT_TRUE(shader->IsSupported());
    }
}

// Both devices render into a cube's mips as they are created, so the probe is filtered; a device
// that renders into no mips keeps the captured faces alone.
TEST_P(ProbeShadersTest, AProbesCaptureIsFilteredDownItsMipsAndCopiedIntoItsOwnCube)
{
    EXPECT_TRUE(CanRenderProbeMips()) << "the device as created renders into mips";
    struct Case
    {
        const char* name;
        bool deviceMips;
        int mipCount;
        const char* reference;
    };
    const Case cases[] = {
        {"the device as created", true, 5, "Tools/DataBuilder/Tests/fixtures/probe-filtered-mips.png"},
        {"no render-texture mips", false, 1, "Tools/DataBuilder/Tests/fixtures/probe-unfiltered-faces.png"},
    };
    Cubemap& source = *MakeSource();
    GraphicsCaps& caps = GetGraphicsCaps();
    const bool savedMips = caps.hasRenderTextureMipmaps;
    struct RestoreMips
    {
        GraphicsCaps& caps;
        bool mips;
        ~RestoreMips() { caps.hasRenderTextureMipmaps = mips; }
    } restore{caps, savedMips};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        caps.hasRenderTextureMipmaps = c.deviceMips && savedMips;
        m_Probe.gameObject = CreateGameObject("Filtered", {"Transform"});
        m_Probe.instanceID = m_Probe.gameObject->GetInstanceID();
        m_Probe.mode = ReflectionProbe::kModeRealtime;
        m_Probe.resolution = kProbeEdge;
        m_Probe.hdr = false;
        m_Pair = GetReflectionProbes()->AcquireTexturePair(m_Probe);
        ASSERT_NE(nullptr, m_Pair);
        ASSERT_NE(nullptr, m_Pair->texture0);
        EXPECT_EQ(c.deviceMips, m_Pair->texture0->HasMipMap());

        // The captured faces, as the face rendering would leave them.
        Gfx().BeginFrame();
        EXPECT_TRUE(CubeBlend(source, source, *m_Pair->texture0, 1.0f));
        ConvolveProbe(*m_Pair, 1, 1, false);
        ConvolveProbe(*m_Pair, 2, -1, true);
        FinishProbe(m_Probe, *m_Pair);
        Sync();
        Gfx().EndFrame();

        ASSERT_NE(nullptr, m_Probe.realtimeTexture);
        EXPECT_TRUE(m_Probe.realtimeTextureValid);
        RenderTexture& own = *m_Probe.realtimeTexture;
        EXPECT_EQ(kTexDimCube, own.GetDimension());
        EXPECT_EQ(c.deviceMips, own.HasMipMap());
        EXPECT_TRUE(MatchesReferenceImage(Mips(own, c.mipCount), c.reference));

        // The next case makes its own pair and cube.
        GetReflectionProbes()->ReturnTexturePair(m_Pair);
        m_Pair = nullptr;
        GetReflectionProbes()->ReleaseFreeTexturePairs();
        DestroyObjectImmediate(m_Probe.realtimeTexture);
        m_Probe.realtimeTexture = nullptr;
        DestroyObjectImmediate(m_Probe.gameObject);
        m_Probe.gameObject = nullptr;
    }
}
} // namespace
