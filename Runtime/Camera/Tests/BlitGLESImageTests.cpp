// Blits and an image-filter chain drawn on each device (their programs in GLSL ES and in the
// Metal kit's form), directly and through the render thread: a material's every pass and one pass, the built-in copy
// into parts of the screen and with a scale and offset, and two filters chained through a pool temporary, each frame
// compared with a reference image under Tests/fixtures.

#include "Runtime/Camera/Blit.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/CameraStack.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/Tests/BlitGLESTestShaders.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Tests/TextureImageTestSupport.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace blit_gles_test;

class BlitGLESImages : public TextureImageTest
{
protected:
    void SetUp() override
    {
        CreateDevice();
        InstallShaderAssetHooks();
        m_OwnPool = GetTempRenderTexturePool() == nullptr;
        if (m_OwnPool)
            CreateTempRenderTexturePool();
    }
    void TearDown() override
    {
        ForgetBlitMaterials();
        if (m_OwnPool)
        {
            GetTempRenderTexturePool()->DestroyAll();
            DestroyTempRenderTexturePool();
        }
        TextureImageTest::TearDown();
        ProcessShaderQueues();
    }

    // A shader of one sub-shader with the passes, and "_MainTex" declared.
    Shader* MakeShader(const char* name, std::initializer_list<PassForm> passes)
    {
        const SerializedShader form = BlitTestShaderForm(name, passes);
        Shader* shader = Keep(Object::Produce<Shader>());
        shader->SetName(name);
        shader->GetStoredFields().m_ParsedForm = form;
        shader->AwakeFromLoadThreaded();
        shader->AwakeFromLoad(kDidLoadFromDisk);
        return shader;
    }
    Material* MakeMaterial(const char* shaderName, std::initializer_list<PassForm> passes)
    {
        return Keep(Material::NewForShader(MakeShader(shaderName, passes)));
    }

    RenderTexture* MakeTarget(int size)
    {
        RenderTexture* target = Keep(Object::Produce<RenderTexture>(0, kMemTexture));
        target->SetWidth(size);
        target->SetHeight(size);
        target->SetDepthFormat(0);
        target->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        target->GetSettings().m_FilterMode = kTexFilterNearest;
        return target;
    }
    void ClearTarget(RenderTexture* target, float grey)
    {
        ASSERT_TRUE(RenderTexture::SetActive(target));
        const float colour[4] = {grey, grey, grey, 1.0f};
        Gfx().Clear(kGfxClearColor, colour, 1.0f, 0);
    }
    // The texture copied with the built-in copy into a 32 x 32 quarter of the screen (x, y from
    // the bottom left).
    void ShowOnScreen(Texture* texture, int x, int y, const Vector2f& scale = Vector2f(1.0f, 1.0f),
                      const Vector2f& offset = Vector2f(0.0f, 0.0f))
    {
        ASSERT_TRUE(RenderTexture::SetActive(nullptr));
        Gfx().SetViewport(RectInt{x, y, 32, 32});
        Blit(m_PassState, texture, nullptr, 0, scale, offset, true);
    }

    ShaderPassState m_PassState{kMemShader};
    bool m_OwnPool = false;
};
VIREL_GFX_DEVICE_MODES(BlitGLESImages);

TEST_P(BlitGLESImages, EveryPassOrOnePassOfAMaterialAndTheBuiltInCopy)
{
    ASSERT_FALSE(HasFatalFailure());
    MakeShader("Hidden/BlitCopy", {{kCopyProgram, false}});
    Material* effect =
        MakeMaterial("Test/ThreePasses", {{kInvertProgram, false}, {kAddRedProgram, true}, {kAddBlueProgram, true}});
    effect->SetName("Three passes");
    Texture2D* quarters = MakeQuarters();
    RenderTexture* everyPass = MakeTarget(16);
    RenderTexture* onePass = MakeTarget(16);

    ConsoleCapture console;
    BeginImageFrame();
    // Every pass: the inverted quarters with red and blue added.
    BlitMaterial(m_PassState, quarters, everyPass, 0, *effect, -1, kBlitSetRenderTarget, -1, Vector2f(1.0f, 1.0f),
                 Vector2f(0.0f, 0.0f));
    // Pass 1 alone over a grey target: grey with red added.
    ClearTarget(onePass, 0.25f);
    BlitMaterial(m_PassState, quarters, onePass, 0, *effect, 1, kBlitSetRenderTarget, -1, Vector2f(1.0f, 1.0f),
                 Vector2f(0.0f, 0.0f));
    // A bad pass is reported and the frame goes on.
    BlitMaterial(m_PassState, quarters, onePass, 0, *effect, 3, kBlitSetRenderTarget, -1, Vector2f(1.0f, 1.0f),
                 Vector2f(0.0f, 0.0f));

    ShowOnScreen(everyPass, 0, 32);
    ShowOnScreen(onePass, 32, 32);
    ShowOnScreen(quarters, 0, 0);
    // The lower left quarter of the source magnified.
    ShowOnScreen(quarters, 32, 0, Vector2f(0.5f, 0.5f), Vector2f(0.0f, 0.0f));
    EndAndCompare("Runtime/Camera/Tests/fixtures/blit-passes.png");
    EXPECT_TRUE(console.Contains("Invalid pass number (3) for Graphics.Blit (Material \"Three passes\" with 3 passes)"))
        << console.Text();
    EXPECT_EQ(1u, console.Writes().size()) << console.Text();
}

Material* s_FilterMaterials[2] = {};
ShaderPassState* s_FilterPassState = nullptr;

template <int Index> void RunFilter(Virel::Component*, RenderTexture* source, RenderTexture* destination)
{
    BlitMaterial(*s_FilterPassState, source, destination, 0, *s_FilterMaterials[Index], -1, kBlitSetRenderTarget, -1,
                 Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f));
}

TEST_P(BlitGLESImages, AFilterChainRunsThroughItsTemporaries)
{
    ASSERT_FALSE(HasFatalFailure());
    MakeShader("Hidden/BlitCopy", {{kCopyProgram, false}});
    s_FilterMaterials[0] = MakeMaterial("Test/Invert", {{kInvertProgram, false}});
    s_FilterMaterials[1] = MakeMaterial("Test/Swap", {{kSwapProgram, false}});
    s_FilterPassState = &m_PassState;
    Texture2D* quarters = MakeQuarters();
    RenderTexture* source = MakeTarget(16);
    RenderTexture* destination = MakeTarget(16);
    RenderTexture* inPlace = MakeTarget(16);

    ImageFilter invert;
    invert.function = &RunFilter<0>;
    ImageFilter swap;
    swap.function = &RunFilter<1>;
    ImageFilterList both(kMemTempAlloc);
    both.push_back(invert);
    both.push_back(swap);
    ImageFilterList one(kMemTempAlloc);
    one.push_back(swap);

    TempRenderTexturePool& pool = *GetTempRenderTexturePool();
    const int inUse = pool.GetInUseCount();
    ConsoleCapture console;
    BeginImageFrame();
    Blit(m_PassState, quarters, source, 0, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f), false);
    Blit(m_PassState, quarters, inPlace, 0, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f), false);
    // Inverted, then swapped, through one temporary.
    RenderImageFilterChain(m_PassState, source, destination, both);
    EXPECT_EQ(inUse, pool.GetInUseCount()) << "the chain's temporaries are back in the pool";
    // One filter whose source is its destination: through a temporary and copied back.
    RenderImageFilterChain(m_PassState, inPlace, inPlace, one);
    EXPECT_EQ(inUse, pool.GetInUseCount());
    // No filters: a plain copy.
    RenderTexture* copied = MakeTarget(16);
    RenderImageFilterChain(m_PassState, source, copied, ImageFilterList(kMemTempAlloc));

    ShowOnScreen(source, 0, 32);
    ShowOnScreen(destination, 32, 32);
    ShowOnScreen(inPlace, 0, 0);
    ShowOnScreen(copied, 32, 0);
    EndAndCompare("Runtime/Camera/Tests/fixtures/blit-filter-chain.png");
    EXPECT_EQ("", console.Text());
    s_FilterPassState = nullptr;
}
} // namespace

namespace
{
// The current camera's filters within its stack: a camera drawing straight into its texture has
// its filters run on that texture (through a temporary) and keeps drawing there.
TEST_P(BlitGLESImages, TheCurrentStacksFiltersRunOnItsTarget)
{
    ASSERT_FALSE(HasFatalFailure());
    const bool ownPassState = GetGlobalShaderPassState() == nullptr;
    if (ownPassState)
        CreateGlobalShaderPassState();
    MakeShader("Hidden/BlitCopy", {{kCopyProgram, false}});
    s_FilterMaterials[0] = MakeMaterial("Test/Invert", {{kInvertProgram, false}});
    s_FilterPassState = GetGlobalShaderPassState();
    Texture2D* quarters = MakeQuarters();
    RenderTexture* target = MakeTarget(16);
    GameObject* go = CreateGameObject("Filtered", {"Transform", "Camera"});
    Camera* camera = go->QueryComponent<Camera>();
    camera->SetTargetTexture(target);
    ImageFilters filters;
    ImageFilter invert;
    invert.function = &RunFilter<0>;
    filters.Add(invert);

    ConsoleCapture console;
    BeginImageFrame();
    Blit(m_PassState, quarters, target, 0, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f), false);
    CameraRenderManager& manager = *GetCameraRenderManager();
    {
        CameraStackState state;
        state.BeginSingleCamera(*camera);
        manager.SetCurrentCamera(camera, &state);
        EXPECT_EQ(target, RenderOpaqueImageFilters(filters)) << "no opaque filters: the camera goes on in its target";
        EXPECT_EQ(target, RenderImageFilters(filters));
        manager.SetCurrentCamera(nullptr, nullptr);
        state.ReleaseTextures();
    }
    EXPECT_EQ(nullptr, RenderImageFilters(filters)) << "outside a stack nothing runs";
    ShowOnScreen(target, 0, 0);
    Gfx().EndFrame();
    Sync();
    // The bottom left of the target was red (220, 40, 40): inverted.
    const std::vector<int> pixel = PixelAt(4, 4);
    EXPECT_NEAR(35, pixel[0], 3);
    EXPECT_NEAR(215, pixel[1], 3);
    EXPECT_NEAR(215, pixel[2], 3);
    EXPECT_EQ("", console.Text());
    s_FilterPassState = nullptr;
    DestroyObjectImmediate(go);
    if (ownPassState)
        DestroyGlobalShaderPassState();
}
} // namespace
