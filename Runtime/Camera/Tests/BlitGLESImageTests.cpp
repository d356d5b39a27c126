// Blits and an image-filter chain drawn on each device (their programs in GLSL ES and in the
// Metal kit's form), directly and through the render thread: a material's every pass and one pass, the built-in copy
// into parts of the screen and with a scale and offset, and two filters chained through a pool temporary, each frame
// compared with a reference image under Tests/fixtures.

#include "Runtime/Camera/Blit.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/CameraStack.h"
#include "Runtime/Camera/GUITexture.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/GUILayer.h"
#include "Runtime/Camera/Testing/BlitGLESTestShaders.h"
#include "Runtime/Camera/Tests/TestGUIElement.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Renderers/RenderEventCommandBuffers.h"
#include "Runtime/Renderers/RenderingCommandBuffer.h"
#include "Runtime/Renderers/Testing/CommandStreamRecorder.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Testing/TextureImageTestSupport.h"
#include "Runtime/Transform/Transform.h"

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

    // Records what the command-buffer tests start with: the temporary of the name (16 x 16, asked
    // with the flags) made the target and cleared to grey, listed texture 0 blitted over it through
    // material 0, then the temporary copied by name into listed render texture 0.
    static void AppendTemporaryThroughMaterial(RenderingCommandBuffer& buffer, int32_t temp, uint32_t flags)
    {
        CommandPayload get = Payload(kRenderCommandGetTemporaryRT);
        get.Put(0, temp).Put(4, int32_t(16)).Put(8, int32_t(16)).Put(12, int32_t(1)).Put(16, int32_t(1));
        get.Put(20, int32_t(0)).Put(24, int32_t(0)).Put(28, int32_t(2)).Put(32, int32_t(2)).Put(40, flags);
        AppendCommand(buffer, kRenderCommandGetTemporaryRT, get);
        AppendCommand(buffer, kRenderCommandSetRenderTarget,
                      Payload(kRenderCommandSetRenderTarget)
                          .Put(0, int32_t(-1))
                          .Put(4, int32_t(0))
                          .Put(8, temp)
                          .Put(16, int32_t(-1)));
        const float grey[4] = {0.25f, 0.25f, 0.25f, 1.0f};
        AppendCommand(buffer, kRenderCommandClearRenderTarget,
                      Payload(kRenderCommandClearRenderTarget)
                          .PutBytes(0, grey, 16)
                          .Put(16, uint32_t(kGfxClearAll))
                          .Put(20, 1.0f));
        // The listed texture through the material over the whole temporary.
        AppendCommand(buffer, kRenderCommandBlit,
                      Payload(kRenderCommandBlit)
                          .Put(0, int32_t(0))
                          .Put(4, int32_t(0))
                          .Put(8, int32_t(-1))
                          .Put(12, int32_t(-1))
                          .Put(16, int32_t(0))
                          .Put(20, temp)
                          .Put(24, int32_t(0))
                          .Put<int16_t>(28, -1)
                          .Put(32, 1.0f)
                          .Put(36, 1.0f));
        // The temporary copied by name into the first listed target.
        AppendCommand(buffer, kRenderCommandBlit,
                      Payload(kRenderCommandBlit)
                          .Put(0, int32_t(-1))
                          .Put(4, int32_t(0))
                          .Put(8, temp)
                          .Put(12, int32_t(0))
                          .Put(16, int32_t(0))
                          .Put(20, int32_t(-1))
                          .Put(24, int32_t(-1))
                          .Put<int16_t>(28, -1)
                          .Put(32, 1.0f)
                          .Put(36, 1.0f));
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

// A render texture asks for the projection's inversion only where its device renders textures
// upside down (Metal): on OpenGL ES neither the device nor a client in front of it inverts.
TEST_P(BlitGLESImages, ARenderTargetInvertsTheProjectionAlikeDirectlyAndThroughTheRenderThread)
{
    ASSERT_FALSE(HasFatalFailure());
    RenderTexture* target = MakeTarget(16);
    BeginImageFrame();
    ASSERT_TRUE(RenderTexture::SetActive(target));
    GfxDevice& device = Gfx();
    EXPECT_EQ(IsMetal(), device.GetInvertProjectionMatrix());
    const float sign = device.GetBuiltinParams().vectors[kShaderVecProjectionParams].x;
    if (IsMetal())
        EXPECT_EQ(-1.0f, sign);
    else
        EXPECT_NE(-1.0f, sign) << "the shaders' projection sign is not inverted";
    ASSERT_TRUE(RenderTexture::SetActive(nullptr));
    EXPECT_FALSE(device.GetInvertProjectionMatrix());
    device.EndFrame();
    Sync();
}

// A command buffer on each device: a temporary cleared, then given the quarters with red and blue
// swapped through a material blit, copied into a listed target by name, and another listed target
// cleared; the
// targets it bound are put back after it, and the temporary lives until the frame resources go.
TEST_P(BlitGLESImages, ACommandBufferDrawsIntoATemporaryBlitsItBackAndClearsATarget)
{
    ASSERT_FALSE(HasFatalFailure());
    MakeShader("Hidden/BlitCopy", {{kCopyProgram, false}});
    Material* swap = MakeMaterial("Test/Swap", {{kSwapProgram, false}});
    Texture2D* quarters = MakeQuarters();
    RenderTexture* copied = MakeTarget(16);
    RenderTexture* cleared = MakeTarget(16);
    RenderingCommandBuffer* buffer = VIREL_NEW(RenderingCommandBuffer, kMemRenderer)(kMemRenderer);
    buffer->SetName("Image buffer");
    buffer->textureIds.push_back(quarters->GetInstanceID());
    buffer->materialIds.push_back(swap->GetInstanceID());
    buffer->renderTextureIds.push_back(copied->GetInstanceID());
    buffer->renderTextureIds.push_back(cleared->GetInstanceID());
    const int32_t temp = FastPropertyName::FromName("_CBImageTemp");

    // The pool's default flags: rows stored as the device renders them.
    AppendTemporaryThroughMaterial(*buffer, temp, 0x82);
    AppendCommand(*buffer, kRenderCommandSetRenderTarget,
                  Payload(kRenderCommandSetRenderTarget)
                      .Put(0, int32_t(1))
                      .Put(4, int32_t(0))
                      .Put(8, int32_t(-1))
                      .Put(16, int32_t(-1)));
    const float green[4] = {0.1f, 0.8f, 0.2f, 1.0f};
    AppendCommand(*buffer, kRenderCommandClearRenderTarget,
                  Payload(kRenderCommandClearRenderTarget)
                      .PutBytes(0, green, 16)
                      .Put(16, uint32_t(kGfxClearColor))
                      .Put(20, 1.0f));

    TempRenderTexturePool& pool = *GetTempRenderTexturePool();
    const int inUse = pool.GetInUseCount();
    ConsoleCapture console;
    BeginImageFrame();
    ASSERT_TRUE(RenderTexture::SetActive(nullptr));
    buffer->Execute(m_PassState, nullptr);
    EXPECT_EQ(nullptr, RenderTexture::GetActive()) << "the back buffer is bound again";
    EXPECT_EQ(inUse + 1, pool.GetInUseCount());
    ASSERT_EQ(1u, buffer->GetTemporaryTextures().size());
    EXPECT_TRUE(buffer->GetTemporaryTextures()[0].texture->IsCreated());
    EXPECT_TRUE(copied->IsCreated());
    ShowOnScreen(copied, 0, 32);
    ShowOnScreen(cleared, 32, 32);
    ShowOnScreen(quarters, 0, 0);
    ASSERT_EQ(1u, buffer->GetTemporaryTextures().size());
    ShowOnScreen(buffer->GetTemporaryTextures()[0].texture, 32, 0);
    EndAndCompare("Runtime/Camera/Tests/fixtures/command-buffer-blits.png");
    buffer->ReleaseFrameResources();
    EXPECT_EQ(inUse, pool.GetInUseCount());
    EXPECT_EQ("", console.Text());
    buffer->Release();
}

// GUI textures on each device under a pixel projection with y down: the quarters plain with a
// tint, nine-sliced with one-texel borders stretched over a wider rectangle, and the built-in GUI
// material drawing when none is given.
TEST_P(BlitGLESImages, GUITexturesDrawPlainAndNineSlicedWithAColour)
{
    ASSERT_FALSE(HasFatalFailure());
    const bool ownPassState = GetGlobalShaderPassState() == nullptr;
    if (ownPassState)
        CreateGlobalShaderPassState();
    MakeShader("Hidden/Internal-GUITexture", {{kGUITextureProgram, false, true}});
    MakeShader("Hidden/Internal-GUIRoundedRect", {{kGUITextureProgram, false, true}});
    Texture2D* quarters = MakeQuarters();

    ConsoleCapture console;
    BeginImageFrame();
    ASSERT_TRUE(RenderTexture::SetActive(nullptr));
    GfxDevice& device = Gfx();
    device.SetViewport(RectInt{0, 0, 64, 64});
    Matrix4x4f projection;
    projection.MakeOrtho(0.0f, 64.0f, 64.0f, 0.0f, -1.0f, 100.0f);
    device.SetProjectionMatrix(projection);
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetWorldMatrix(Matrix4x4f::identity);
    // The upper left: the quarters as they are; the upper right: tinted yellow.
    DrawGUITexture(Rectf(2.0f, 2.0f, 28.0f, 28.0f), quarters, ColorRGBA32(255, 255, 255, 255), nullptr, -1);
    DrawGUITexture(Rectf(34.0f, 2.0f, 28.0f, 28.0f), quarters, ColorRGBA32(255, 255, 0, 255), nullptr, -1);
    // Below, across the width: a border of one pixel and one texel on each side, so the edges keep
    // the texture's outer texels while its middle stretches over the rest.
    GUITextureBorders borders;
    borders.left = borders.right = borders.top = borders.bottom = 1;
    DrawGUITexture(Rectf(2.0f, 34.0f, 60.0f, 28.0f), quarters, Rectf(0.0f, 0.0f, 1.0f, 1.0f), borders,
                   ColorRGBA32(255, 255, 255, 255), 1.0f, 0.0f, Vector4f(0.0f, 0.0f, 0.0f, 0.0f), nullptr, -1);
    EndAndCompare("Runtime/Camera/Tests/fixtures/gui-textures.png");
    EXPECT_EQ("", console.Text());
    Keep(GetGUITextureMaterial());
    Keep(GetGUIRoundedRectMaterial());
    ForgetGUITextureMaterials();
    if (ownPassState)
        DestroyGlobalShaderPassState();
}
} // namespace

namespace
{
// The camera's image is its clear: nothing of the scene is drawn.
class ClearOnlyPerform : public CameraPerformRenderFunction
{
public:
    void Perform(Camera* camera, CullResults*) override
    {
        if (camera != nullptr)
            camera->Clear(false);
    }
};

bool CameraBufferScreenSize(int& width, int& height)
{
    width = height = 64;
    return true;
}

// A camera rendered on each device: its grey clear, its GUI layer's element drawing the quarters
// in the upper left, then the command buffer of its after-everything event (20) drawing a mesh with
// the quarters inverted under the record's matrix (lower left) and a mesh renderer with them
// swapped red for blue under its own (lower right), with identity matrices of its own that are put
// back after it.
TEST_P(BlitGLESImages, ACameraDrawsItsGUILayerAndItsEventBuffersMeshesOverItsImage)
{
    ASSERT_FALSE(HasFatalFailure());
    const bool ownPassState = GetGlobalShaderPassState() == nullptr;
    if (ownPassState)
        CreateGlobalShaderPassState();
    const RenderTextureScreenHooks* savedScreenSize = &GetRenderTextureScreenHooks();
    static const RenderTextureScreenHooks kTestScreen = {&CameraBufferScreenSize};
    SetRenderTextureScreenHooks(&kTestScreen);
    GUIElementSet::ApplyPendingChanges();
    MakeShader("Hidden/Internal-GUITexture", {{kGUITextureProgram, false, true}});
    MakeShader("Hidden/Internal-GUIRoundedRect", {{kGUITextureProgram, false, true}});
    Texture2D* quarters = MakeQuarters();
    Material* invert = MakeMaterial("Test/Invert", {{kInvertProgram, false}});
    Material* swap = MakeMaterial("Test/Swap", {{kSwapProgram, false}});
    const int32_t mainTex = FastPropertyName::FromName("_MainTex");
    invert->SetTexture(mainTex, quarters);
    swap->SetTexture(mainTex, quarters);

    Mesh* quad = Keep(CreateMeshFromScript());
    const Vector3f corners[] = {Vector3f(-1, -1, 0), Vector3f(-1, 1, 0), Vector3f(1, 1, 0), Vector3f(1, -1, 0)};
    const float uvs[] = {0, 0, 0, 1, 1, 1, 1, 0};
    const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
    ASSERT_TRUE(quad->SetVertices(corners, 4));
    quad->SetUv(0, uvs, 2, 4);
    ASSERT_TRUE(quad->SetIndices(0, indices, 6, kPrimitiveTriangles));
    quad->RecalculateBounds();

    std::vector<GameObject*> made;
    made.push_back(CreateGameObject("Shown", {"Transform", "MeshFilter", "MeshRenderer"}));
    Transform& shown = *made.back()->QueryComponent<Transform>();
    shown.SetPosition(Vector3f(0.5f, -0.5f, 0.0f));
    shown.SetLocalScale(Vector3f(0.25f, 0.25f, 1.0f));
    made.back()->QueryComponent<MeshFilter>()->SetMesh(quad);
    MeshRenderer* renderer = made.back()->QueryComponent<MeshRenderer>();
    renderer->SetMaterialCount(1);
    renderer->SetMaterial(swap->GetInstanceID(), 0);

    made.push_back(CreateGameObject("Eye", {"Transform", "Camera", "GUILayer"}));
    Camera* camera = made.back()->QueryComponent<Camera>();
    camera->SetClearFlags(Camera::kClearSolidColor);
    camera->SetBackgroundColor(ColorRGBA(0.5f, 0.5f, 0.5f, 1.0f));
    made.push_back(CreateGameObject("Element", {"Transform"}));
    TestGUIElement* element = static_cast<TestGUIElement*>(AddComponent(*made.back(), TestGUIElement::GetTypeStatic()));
    ASSERT_NE(nullptr, element);
    element->screenRect = Rectf(4.0f, 4.0f, 24.0f, 24.0f);
    element->draw = [&](const Rectf&, ShaderPassState&)
    {
        GfxDevice& device = Gfx();
        Matrix4x4f pixels;
        pixels.MakeOrtho(0.0f, 64.0f, 64.0f, 0.0f, -1.0f, 100.0f);
        device.SetProjectionMatrix(pixels);
        device.SetViewMatrix(Matrix4x4f::identity);
        device.SetWorldMatrix(Matrix4x4f::identity);
        DrawGUITexture(Rectf(4.0f, 4.0f, 24.0f, 24.0f), quarters, ColorRGBA32(255, 255, 255, 255), nullptr, -1);
    };

    RenderingCommandBuffer* buffer = VIREL_NEW(RenderingCommandBuffer, kMemRenderer)(kMemRenderer);
    buffer->SetName("Camera buffer");
    buffer->materialIds.push_back(invert->GetInstanceID());
    buffer->materialIds.push_back(swap->GetInstanceID());
    buffer->rendererEntries.push_back(CommandBufferRendererEntry{0, uint32_t(quad->GetInstanceID()), 0, 0});
    buffer->rendererEntries.push_back(CommandBufferRendererEntry{uint32_t(renderer->GetInstanceID()), 0, 1, 0});
    CommandPayload vp = Payload(kRenderCommandSetViewProjectionMatrices);
    vp.PutBytes(0, Matrix4x4f::identity.m_Data, 64).PutBytes(64, Matrix4x4f::identity.m_Data, 64);
    AppendCommand(*buffer, kRenderCommandSetViewProjectionMatrices, vp.Put<uint8_t>(128, 1).Put<uint8_t>(129, 1));
    Matrix4x4f lowerLeft = Matrix4x4f::identity;
    lowerLeft.m_Data[0] = lowerLeft.m_Data[5] = 0.25f;
    lowerLeft.Get(0, 3) = -0.5f;
    lowerLeft.Get(1, 3) = -0.5f;
    AppendCommand(*buffer, kRenderCommandDrawMesh,
                  Payload(kRenderCommandDrawMesh)
                      .PutBytes(0, lowerLeft.m_Data, 64)
                      .Put(64, uint32_t(0))
                      .Put<int16_t>(70, -1)
                      .Put(72, int32_t(-1))
                      .Put(76, 0u));
    AppendCommand(*buffer, kRenderCommandDrawRenderer,
                  Payload(kRenderCommandDrawRenderer).Put(0, uint32_t(1)).Put(4, 0xFFFF0000u).Put(8, 1u));
    ASSERT_TRUE(camera->GetCommandBuffers().Add(20, buffer, ~0u));
    buffer->Release();

    ConsoleCapture console;
    BeginImageFrame();
    ASSERT_TRUE(RenderTexture::SetActive(nullptr));
    {
        ClearOnlyPerform perform;
        CullResults results;
        camera->CullWithFlags(results, 0);
        camera->Render(results, *GetGlobalShaderPassState(), kRenderFlagSetupTarget, perform, nullptr);
    }
    EXPECT_NE(0, std::memcmp(Matrix4x4f::identity.m_Data, Gfx().GetProjectionMatrix().m_Data, 64))
        << "the buffer's projection was put back";
    ASSERT_TRUE(RenderTexture::SetActive(nullptr));
    EndAndCompare("Runtime/Camera/Tests/fixtures/camera-gui-layer-and-buffer-meshes.png");
    EXPECT_EQ("", console.Text());
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        DestroyObjectImmediate(*it);
    GUIElementSet::ApplyPendingChanges();
    Keep(GetGUITextureMaterial());
    Keep(GetGUIRoundedRectMaterial());
    ForgetGUITextureMaterials();
    SetRenderTextureScreenHooks(savedScreenSize);
    if (ownPassState)
        DestroyGlobalShaderPassState();
}
} // namespace

namespace
{
// An additive pass blitted by a command buffer into a temporary it cleared adds onto the clear,
// whether the temporary is asked with the pool's default flags or none.
TEST_P(BlitGLESImages, AnAdditiveBlitIntoATemporaryAddsOntoItsClearWhateverItsFlags)
{
    ASSERT_FALSE(HasFatalFailure());
    MakeShader("Hidden/BlitCopy", {{kCopyProgram, false}});
    Material* add = MakeMaterial("Test/AddRed", {{kAddRedProgram, true}});
    Texture2D* quarters = MakeQuarters();
    for (uint32_t flags : {0u, 0x82u})
    {
        RenderTexture* copied = MakeTarget(16);
        RenderingCommandBuffer* buffer = VIREL_NEW(RenderingCommandBuffer, kMemRenderer)(kMemRenderer);
        buffer->textureIds.push_back(quarters->GetInstanceID());
        buffer->materialIds.push_back(add->GetInstanceID());
        buffer->renderTextureIds.push_back(copied->GetInstanceID());
        const int32_t temp = FastPropertyName::FromName("_CBAddedTemp");
        AppendTemporaryThroughMaterial(*buffer, temp, flags);
        ConsoleCapture console;
        BeginImageFrame();
        ASSERT_TRUE(RenderTexture::SetActive(nullptr));
        buffer->Execute(m_PassState, nullptr);
        ShowOnScreen(copied, 0, 0);
        ASSERT_EQ(1u, buffer->GetTemporaryTextures().size());
        ShowOnScreen(buffer->GetTemporaryTextures()[0].texture, 32, 0);
        Gfx().EndFrame();
        Sync();
        // Grey 0.25 with 0.3 red added, in the copy and in the temporary itself.
        for (const std::vector<int>& pixel : {PixelAt(4, 4), PixelAt(36, 4)})
        {
            EXPECT_NEAR(140, pixel[0], 3) << flags;
            EXPECT_NEAR(64, pixel[1], 3) << flags;
            EXPECT_NEAR(64, pixel[2], 3) << flags;
        }
        EXPECT_EQ("", console.Text());
        buffer->ReleaseFrameResources();
        buffer->Release();
    }
}
} // namespace
