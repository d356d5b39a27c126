// Canvases drawn on each device, directly and through the render thread, each frame
// compared with a reference image. The tests play the UI library: they give canvas renderers
// their meshes, materials, textures, colours and clipping through the native calls, let the
// canvas's update gather, sync and batch them, then draw it: as an
// overlay after the display's cameras, or inside a culled camera's frame through the forward
// loop. The UI material's program samples its texture in the vertex colour, clips to the
// rectangle with VIREL_UI_CLIP_RECT, and compares depth as virel_GUIZTestMode says.

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Lighting/Testing/ForwardGLESTestPasses.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Materials/Testing/SceneDrawingParts.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasDrawing.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/Text/FontGlyphSource.h"
#include "Runtime/Text/Testing/FontTestSupport.h"
#include "Runtime/Text/TextGeneratorData.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Runtime/UI/Testing/UIMetalTestPrograms.h"

#include <cstring>
#include <vector>

namespace canvas_image_test
{
using UI::Canvas;
using UI::CanvasRenderer;

constexpr int kFrame = 64;

// The UI program: texture (an alpha-only one in white) times vertex colour, clipped to _ClipRect (min x, min y, max x,
// max y) on the canvas with the keyword.
constexpr char kUIProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesColor;
in vec4 _glesMultiTexCoord0;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out lowp vec4 colour;
out highp vec2 uv;
out highp vec2 canvasPosition;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    colour = _glesColor;
    uv = _glesMultiTexCoord0.xy;
    canvasPosition = _glesVertex.xy;
}
#endif
#ifdef FRAGMENT
precision mediump float;
uniform sampler2D _MainTex;
uniform vec4 _TextureSampleAdd;
uniform highp vec4 _ClipRect;
in lowp vec4 colour;
in highp vec2 uv;
in highp vec2 canvasPosition;
out vec4 fragColor;
void main()
{
    vec4 drawn = (texture(_MainTex, uv) + _TextureSampleAdd) * colour;
#ifdef VIREL_UI_CLIP_RECT
    vec2 inside = step(_ClipRect.xy, canvasPosition) * step(canvasPosition, _ClipRect.zw);
    drawn.a *= inside.x * inside.y;
#endif
    fragColor = drawn;
}
#endif
)";

int OneDisplay()
{
    return 1;
}
void NoDisplaySize(int, int& width, int& height)
{
    width = kFrame;
    height = kFrame;
}
void FrameSize(int& width, int& height)
{
    width = kFrame;
    height = kFrame;
}
bool CameraFrameSize(int& width, int& height)
{
    width = kFrame;
    height = kFrame;
    return true;
}

class CanvasImageTest : public GfxDeviceModesTest
{
protected:
    void SetUp() override
    {
        m_SavedHooks = &UI::GetCanvasDisplayHooks();
        static const UI::CanvasDisplayHooks kTestHooks = {&OneDisplay, &NoDisplaySize, &FrameSize};
        UI::SetCanvasDisplayHooks(&kTestHooks);
        m_SavedScreenSize = &GetRenderTextureScreenHooks();
        static const RenderTextureScreenHooks kTestScreen = {&CameraFrameSize};
        SetRenderTextureScreenHooks(&kTestScreen);
        Create();
        m_Parts.Create();
    }
    void TearDown() override
    {
        ResetSceneIntermediateRenderers();
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                DestroyObjectImmediate(object);
        m_Parts.ReleaseBeforeDevice();
        GfxDeviceModesTest::TearDown();
        m_Parts.ReleaseAfterDevice();
        SetRenderTextureScreenHooks(m_SavedScreenSize);
        UI::SetCanvasDisplayHooks(m_SavedHooks);
    }

    template <typename T> T* Keep(T* object)
    {
        m_Made.push_back(object->GetInstanceID());
        return object;
    }

    // The UI material: alpha blended, depth compared by the canvases' global choice, without
    // depth writes, a plain and a clipping variant.
    Material* UIMaterial()
    {
        using namespace forward_gles_test;
        SerializedPass pass = ProgramPass("UI", "ALWAYS", kBlendAlpha, kUIProgram);
        pass.m_State.zTest.name.SetFromName("virel_GUIZTestMode");
        // The target's alpha stays covered where the canvas draws nothing.
        pass.m_State.rtBlend[0].srcBlendAlpha = SerializedShaderFloatValue(kBlendOne);
        pass.m_State.rtBlend[0].destBlendAlpha = SerializedShaderFloatValue(kBlendOneMinusSrcAlpha);
        for (int slot : {int(kShaderProgramVertex), int(kShaderProgramFragment)})
        {
            SerializedSubProgram clipped = pass.m_Programs[slot].m_SubPrograms[0];
            const std::string code = std::string("#version 300 es\n#define VIREL_UI_CLIP_RECT\n") +
                                     (kUIProgram + std::strlen("#version 300 es\n"));
            clipped.m_Code.assign(code.begin(), code.end());
            clipped.m_KeywordSet.Enable(GetShaderKeywordIndex("VIREL_UI_CLIP_RECT"));
            pass.m_Programs[slot].m_SubPrograms.push_back(clipped);
        }
        metal_test::AddUIVariants(pass, false);
        metal_test::AddUIVariants(pass, true);
        return Keep(Material::NewForShader(Keep(BuildShader(ShaderOf("Test/UI", {pass}), 3000))));
    }
    // A texture of width x height texels of the colours, row by row from the bottom, sampled
    // point by point.
    Texture2D* MakeTexture(int width, int height, const std::vector<ColorRGBA32>& texels)
    {
        Texture2D* texture = Keep(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatRGBA32, 0, 1));
        uint8_t* pixels = texture->GetRawImageDataForWrite();
        for (size_t i = 0; i < texels.size(); ++i)
            for (int c = 0; c < 4; ++c)
                pixels[i * 4 + size_t(c)] = uint8_t(texels[i].rgba >> (8 * c));
        texture->GetSettings().m_FilterMode = kTexFilterNearest;
        texture->Apply(false, false);
        return texture;
    }
    // A quad from (x0, y0) to (x1, y1) in its object's space, white, texture coordinates 0 to 1.
    Mesh* Quad(float x0, float y0, float x1, float y1)
    {
        Mesh* mesh = Keep(CreateMeshFromScript());
        const Vector3f positions[4] = {Vector3f(x0, y0, 0), Vector3f(x1, y0, 0), Vector3f(x1, y1, 0),
                                       Vector3f(x0, y1, 0)};
        const float uvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        const ColorRGBA32 white[4] = {ColorRGBA32(255, 255, 255, 255), ColorRGBA32(255, 255, 255, 255),
                                      ColorRGBA32(255, 255, 255, 255), ColorRGBA32(255, 255, 255, 255)};
        const uint32_t indices[6] = {0, 2, 1, 0, 3, 2};
        EXPECT_TRUE(mesh->SetVertices(positions, 4));
        mesh->SetUv(0, uvs, 2, 4);
        mesh->SetColors32(white, 4);
        EXPECT_TRUE(mesh->SetIndices(0, indices, 6, kPrimitiveTriangles));
        mesh->RecalculateBounds();
        return mesh;
    }

    GameObject* MakeObject(const char* name, GameObject* parent, std::initializer_list<const char*> components)
    {
        GameObject* go = Keep(CreateGameObject(name, {"RectTransform"}));
        if (parent != nullptr)
            go->QueryComponent<Transform>()->SetParent(parent->QueryComponent<Transform>(), kSetParentKeepLocal);
        AddComponentsByName(*go, components);
        return go;
    }
    Canvas& MakeCanvas(const char* name, int renderMode, GameObject* parent = nullptr)
    {
        GameObject* go = MakeObject(name, parent, {"Canvas"});
        Canvas& canvas = *go->QueryComponent<Canvas>();
        canvas.SetOwnRenderMode(renderMode);
        return canvas;
    }
    // An image: a canvas renderer showing the quad of its texture in the colour.
    CanvasRenderer& Image(const char* name, GameObject& parent, Material* material, Texture* texture, const Rectf& rect,
                          const ColorRGBA& colour = ColorRGBA(1, 1, 1, 1))
    {
        GameObject* go = MakeObject(name, &parent, {"CanvasRenderer"});
        CanvasRenderer& renderer = *go->QueryComponent<CanvasRenderer>();
        renderer.SetMesh(Quad(rect.x, rect.y, rect.x + rect.width, rect.y + rect.height));
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(material, 0);
        renderer.SetTexture(texture);
        renderer.SetColor(colour);
        return renderer;
    }
    // The canvas's update as the pre-render phase runs it: its world-to-canvas matrix taken
    // again after its fit moved it, its renderers gathered in hierarchy order, synced and batched.
    void Batch(Canvas& canvas) { canvas.UpdateBatches(); }

    TestImage DrawOverlays()
    {
        GfxDevice& device = Gfx();
        device.BeginFrame();
        const float background[4] = {0.1f, 0.1f, 0.2f, 1.0f};
        device.Clear(kGfxClearAll, background, 1.0f, 0);
        UI::GetCanvasManager()->RenderOverlays(0);
        Sync();
        device.EndFrame();
        return ReadBack();
    }

    std::vector<int32_t> m_Made;
    const UI::CanvasDisplayHooks* m_SavedHooks = nullptr;
    SceneDrawingParts m_Parts;
    const RenderTextureScreenHooks* m_SavedScreenSize = nullptr;
};

VIREL_GFX_DEVICE_MODES(CanvasImageTest);

// An overlay canvas over the frame: two images of one texture and one of another, a nested
// canvas that overrides its sorting to draw over the root's images, an image clipped to the
// left half of its rectangle, and one under a group at half alpha.
TEST_P(CanvasImageTest, AnOverlayCanvasDrawsItsImagesInOrder)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    Material* material = UIMaterial();
    Texture2D* stripes = MakeTexture(2, 1, {ColorRGBA32(230, 70, 50, 255), ColorRGBA32(250, 200, 60, 255)});
    Texture2D* blue = MakeTexture(1, 1, {ColorRGBA32(60, 130, 230, 255)});
    Texture2D* white = MakeTexture(1, 1, {ColorRGBA32(255, 255, 255, 255)});

    Canvas& root = MakeCanvas("Root", UI::kCanvasOverlay);
    root.FitToScreen(false);
    GameObject& rootObject = root.GetGameObject();
    // The root's centre is the frame's: images are placed around it.
    Image("Left", rootObject, material, stripes, Rectf(-30, 6, 24, 22));
    Image("Right", rootObject, material, stripes, Rectf(6, 6, 24, 22));
    Image("Across", rootObject, material, blue, Rectf(-12, 0, 24, 10));
    CanvasRenderer& clipped =
        Image("Clipped", rootObject, material, white, Rectf(-30, -28, 24, 20), ColorRGBA(0.3f, 0.9f, 0.4f, 1.0f));
    clipped.EnableRectClipping(Rectf(-30, -28, 12, 20));
    GameObject* group = MakeObject("Group", &rootObject, {"CanvasGroup"});
    group->QueryComponent<UI::CanvasGroup>()->SetAlpha(0.5f);
    Image("Faded", *group, material, white, Rectf(6, -28, 24, 20));
    Canvas& nested = MakeCanvas("Nested", UI::kCanvasOverlay, &rootObject);
    nested.SetOverrideSorting(true);
    nested.SetSortingOrder(1);
    Image("Top", nested.GetGameObject(), material, blue, Rectf(-4, -10, 8, 34), ColorRGBA(1, 1, 1, 0.75f));

    Batch(root);
    Batch(nested);
    const TestImage image = DrawOverlays();
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/UI/Tests/fixtures/canvas-overlay.png"));
    EXPECT_EQ("", console.Text());
}

// A label laid out by the text generator from a dynamic font: its quads become a canvas
// renderer's mesh over the font's atlas, an alpha-only texture, which the batch samples in the
// vertex colour.
TEST_P(CanvasImageTest, ATextLabelFromTheGeneratorDrawsInItsColour)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint8_t> dejaVu = fonttest::DejaVuSans();
    ASSERT_FALSE(dejaVu.empty()) << "fonts-dejavu-core provides DejaVuSans.ttf";
    ConsoleCapture console;
    Material* material = UIMaterial();
    fonttest::TestFont font = fonttest::MakeDynamicFont(dejaVu, 14, "DejaVu Sans");
    TextGeneratorData layout;
    FontGlyphSource glyphs(font.Impl());
    int32_t errorBits = -1;
    // Centred in a 60 x 24 rectangle around the label's place.
    layout.Populate(core::string("Strike"), &glyphs, ColorRGBA32(250, 210, 70, 255), 0, 0, false, false, 1.0f, 1.0f, 0,
                    0, 1, 1, false, 4, Vector2f(60.0f, 24.0f), Vector2f(0.5f, 0.5f), false, false, false, errorBits);
    ASSERT_TRUE(layout.populated);
    ASSERT_EQ(0, errorBits);
    ASSERT_EQ(0u, layout.vertices.size() % 4);
    std::vector<Vector3f> positions;
    std::vector<Vector2f> uvs;
    std::vector<ColorRGBA32> colours;
    std::vector<uint32_t> indices;
    for (const UIVertex& vertex : layout.vertices)
    {
        positions.push_back(vertex.position);
        uvs.push_back(vertex.uv0);
        colours.push_back(vertex.color);
    }
    for (uint32_t quad = 0; quad < layout.vertices.size() / 4; ++quad)
        for (uint32_t corner : {0u, 1u, 2u, 2u, 3u, 0u})
            indices.push_back(quad * 4 + corner);
    Mesh* mesh = Keep(CreateMeshFromScript());
    ASSERT_TRUE(mesh->SetVertices(positions.data(), positions.size()));
    mesh->SetUv(0, &uvs[0].x, 2, uvs.size());
    mesh->SetColors32(colours.data(), colours.size());
    ASSERT_TRUE(mesh->SetIndices(0, indices.data(), indices.size(), kPrimitiveTriangles));
    mesh->RecalculateBounds();

    Canvas& root = MakeCanvas("Root", UI::kCanvasOverlay);
    root.FitToScreen(false);
    GameObject* label = MakeObject("Label", &root.GetGameObject(), {"CanvasRenderer"});
    label->QueryComponent<Transform>()->SetLocalPosition(Vector3f(0.0f, 8.0f, 0.0f));
    CanvasRenderer& renderer = *label->QueryComponent<CanvasRenderer>();
    renderer.SetMesh(mesh);
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(material, 0);
    renderer.SetTexture(font.font->GetTexture2D());
    Batch(root);
    const TestImage image = DrawOverlays();
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/UI/Tests/fixtures/canvas-text-label.png"));
    // Without the script side the atlas's rebuild finds no managed font to tell; nothing else is
    // logged.
    std::string logged = console.Text();
    const std::string noScripts = "Unable to find method InvokeTextureRebuilt_Internal";
    const size_t note = logged.find(noScripts);
    if (note != std::string::npos)
        logged.erase(note, logged.find("\n\n", note) + 2 - note);
    EXPECT_EQ("", logged);
}

// A camera canvas placed in front of its camera, registered with it and drawn inside the
// camera's culled frame through the forward loop, behind a square the camera sees nearer: the
// depth is compared less or equal there.
TEST_P(CanvasImageTest, ACameraCanvasDrawsInsideItsCamerasFrame)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    Material* material = UIMaterial();
    Texture2D* stripes = MakeTexture(2, 1, {ColorRGBA32(230, 70, 50, 255), ColorRGBA32(250, 200, 60, 255)});
    GameObject* eye = Keep(CreateGameObject("Eye", {"Transform", "Camera"}));
    Camera& camera = *eye->QueryComponent<Camera>();
    camera.SetClearFlags(Camera::kClearSolidColor);
    camera.SetBackgroundColor(ColorRGBA(0.1f, 0.1f, 0.2f, 1.0f));
    camera.SetNearClipPlane(0.3f);
    camera.SetFarClipPlane(30.0f);
    camera.SetFieldOfView(60.0f);
    camera.SetRenderingPath(1);
    camera.ResetAspect();

    // A square nearer than the canvas over the right of the view, drawn opaque.
    using namespace forward_gles_test;
    Material* opaque = Keep(Material::NewForShader(Keep(BuildShader(
        ShaderOf("Test/Opaque", {ProgramPass("Opaque", "FORWARDBASE", kBlendNone, kVertexColorProgram)}), 2000))));
    GameObject* blocker = Keep(CreateGameObject("Blocker", {"Transform", "MeshFilter", "MeshRenderer"}));
    blocker->QueryComponent<Transform>()->SetPosition(Vector3f(1.5f, 0.0f, 4.0f));
    Mesh* square = Quad(-1.0f, -1.0f, 1.0f, 1.0f);
    const ColorRGBA32 grey[4] = {ColorRGBA32(120, 120, 130, 255), ColorRGBA32(120, 120, 130, 255),
                                 ColorRGBA32(120, 120, 130, 255), ColorRGBA32(120, 120, 130, 255)};
    square->SetColors32(grey, 4);
    blocker->QueryComponent<MeshFilter>()->SetMesh(square);
    Renderer* renderer = blocker->QueryComponent<Renderer>();
    renderer->SetMaterialCount(1);
    renderer->SetMaterial(opaque->GetInstanceID(), 0);

    Canvas& canvas = MakeCanvas("Canvas", UI::kCanvasCamera);
    canvas.SetCamera(&camera);
    canvas.SetPlaneDistance(8.0f);
    canvas.FitToScreen(true);
    Image("Banner", canvas.GetGameObject(), material, stripes, Rectf(-28, -8, 56, 16));
    Batch(canvas);
    UI::GetCanvasManager()->RegisterWithCameras(UI::kCanvasOnScreenCameras, -1);

    GfxDevice& device = Gfx();
    device.BeginFrame();
    GetCameraRenderManager()->RenderCameras(0);
    Sync();
    device.EndFrame();
    const TestImage image = ReadBack();
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/UI/Tests/fixtures/canvas-in-camera.png"));
    EXPECT_EQ("", console.Text());
}
} // namespace canvas_image_test
