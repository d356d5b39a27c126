// Sprite renderers drawn through their node callbacks on the OpenGL ES and Metal devices,
// directly and through the render thread: a simple, a sliced and a tiled sprite; a batch of
// tinted and flipped sprites; sprites inside and outside a mask. The program shows the texture
// coordinates as colour (red grows with u, green with v) times the vertex colour, so that the
// slicing, tiling and flips show without sampling a texture. The OpenGL ES drawings are the
// references.

#include "Runtime/GfxDevice/GpuInstancing.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Renderers/SpriteRenderNodes.h"
#include "Runtime/Renderers/SpriteTiling.h"
#include "Runtime/Renderers/Tests/SpriteTestScene.h"

#include <gtest/gtest.h>

#include <memory>

namespace sprite_draw_image_tests
{
constexpr uint32_t kPositionColorUV = 0xDu;

constexpr char kCoordinateProgramES3[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesColor;
in vec4 _glesMultiTexCoord0;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out lowp vec4 color;
out highp vec2 uv;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    color = _glesColor;
    uv = _glesMultiTexCoord0.xy;
}
#endif
#ifdef FRAGMENT
precision mediump float;
in lowp vec4 color;
in highp vec2 uv;
out vec4 fragColor;
void main()
{
    fragColor = vec4(color.rgb * vec3(0.2 + 0.8 * uv.x, 0.2 + 0.8 * uv.y, 1.0), 1.0);
}
#endif
)";

constexpr char kCoordinateVertexMetal[] = VIREL_METAL_MATRIX_CONSTANTS
    "#pragma virel_function vertex vertexMain\n"
    "layout(location = 0) in vec4 _glesVertex;\n"
    "layout(location = 2) in vec4 _glesColor;\n"
    "layout(location = 3) in vec4 _glesMultiTexCoord0;\n"
    "layout(location = 0) out vec4 color;\n"
    "layout(location = 1) out vec2 uv;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = constants.virel_MatrixVP * (constants.virel_ObjectToWorld * _glesVertex);\n"
    "    color = _glesColor;\n"
    "    uv = _glesMultiTexCoord0.xy;\n"
    "}\n";
constexpr char kCoordinateFragmentMetal[] =
    "#pragma virel_function fragment fragmentMain\n"
    "layout(location = 0) in vec4 color;\n"
    "layout(location = 1) in vec2 uv;\n"
    "layout(location = 0) out vec4 fragColor;\n"
    "void main() { fragColor = vec4(color.rgb * vec3(0.2 + 0.8 * uv.x, 0.2 + 0.8 * uv.y, 1.0), 1.0); }\n";

class SpriteDrawImageTest : public GfxDeviceModesTest
{
protected:
    void TearDown() override
    {
        m_Scene.reset();
        GfxDeviceModesTest::TearDown();
    }

    // A frame of the scene's nodes: everything within two units of the origin, drawn by draw.
    template <typename Draw> TestImage Render(Draw draw)
    {
        GfxDevice& device = Gfx();
        if (m_Program.stages[0] == nullptr && m_Program.stages[1] == nullptr)
            m_Program = ProgramOf(kCoordinateProgramES3, kCoordinateVertexMetal, kCoordinateFragmentMetal);
        device.BeginFrame();
        const float background[4] = {0.1f, 0.1f, 0.2f, 1.0f};
        device.Clear(kGfxClearAll, background, 1.0f, 0);
        Matrix4x4f projection = Matrix4x4f::identity;
        projection.Get(0, 0) = 0.5f;
        projection.Get(1, 1) = 0.5f;
        device.SetViewMatrix(Matrix4x4f::identity);
        device.SetProjectionMatrix(projection);
        device.UpdateViewProjectionMatrix();
        Bind(m_Program);
        // As sprite materials draw: both faces, since a flip mirrors the winding.
        const RasterStateDesc bothFaces = {0, 0, 0.0f, 1};
        device.SetRasterState(device.CreateRasterState(bothFaces));
        m_Scene->PrepareNodes();
        draw();
        Sync();
        device.EndFrame();
        return ReadBack();
    }

    bool Matches(const TestImage& image, const char* name)
    {
        return MatchesReferenceImage(image, (std::string("Runtime/Renderers/Tests/fixtures/") + name).c_str(),
                                     ImageTolerance(),
                                     IsMetal() ? ReferenceAcceptance::kCompareOnly : ReferenceAcceptance::kAccept);
    }

    std::unique_ptr<SpriteTestScene> m_Scene{new SpriteTestScene()};
    GfxTestProgram m_Program;
};

VIREL_GFX_DEVICE_MODES(SpriteDrawImageTest);

TEST_P(SpriteDrawImageTest, SimpleSlicedAndTiledSpritesDrawTheirMeshes)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    SpriteTestScene& scene = *m_Scene;
    scene.Show(scene.MakeSprite(), Vector3f(-1.2f, 1.0f, 0));
    SpriteRenderer* sliced = scene.Show(scene.MakeSprite(8, Vector4f(2, 2, 2, 2)), Vector3f(0.8f, 1.0f, 0));
    sliced->SetTiling(kSpriteDrawModeSliced, Vector2f(1.8f, 1.2f), 0, 0.5f);
    SpriteRenderer* tiled = scene.Show(scene.MakeSprite(), Vector3f(0.0f, -1.0f, 0));
    tiled->SetTiling(kSpriteDrawModeTiled, Vector2f(3.5f, 1.0f), 0, 0.5f);
    EXPECT_TRUE(Matches(Render([&] { scene.DrawEach(kPositionColorUV); }), "sprite-modes.png"));
}

// A node prepared with a sliced renderer's generated mesh draws that mesh from the device
// buffers it holds (as the instanced path draws them) even when the renderer rebuilds it, letting
// go of those buffers, before the node draws; nodes prepared afterwards draw the new mesh.
TEST_P(SpriteDrawImageTest, ANodeDrawsTheGeneratedMeshItWasPreparedWithAfterTheRendererRebuildsIt)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    SpriteTestScene& scene = *m_Scene;
    SpriteRenderer* sliced = scene.Show(scene.MakeSprite(8, Vector4f(2, 2, 2, 2)), Vector3f(0, 0, 0));
    sliced->SetTiling(kSpriteDrawModeSliced, Vector2f(3.0f, 2.0f), 0, 0.5f);
    auto drawNodeBuffers = [&]
    {
        // The node the frame prepared: the scene's queue keeps the earlier frames' nodes too.
        ASSERT_LT(0u, scene.queue.GetNodeArraySize());
        const RenderNode& node = scene.queue.GetNode(scene.queue.GetNodeArraySize() - 1);
        InstancedDrawBuffers buffers;
        GfxDrawRange range = {};
        ASSERT_TRUE(SpriteNodeInstancedSetup(node, kPositionColorUV, 0, buffers, range));
        SetDeviceWorldMatrix(node.worldMatrix, node.transformType);
        Gfx().DrawBuffers(buffers.indexBuffer, buffers.streams, buffers.streamCount, &range, 1, buffers.declaration,
                          buffers.channelMask);
    };
    const TestImage prepared = Render(drawNodeBuffers);
    EXPECT_TRUE(Matches(prepared, "sprite-sliced-node-buffers.png"));
    const TestImage drawnAfterRebuild = Render(
        [&]
        {
            sliced->SetTiling(kSpriteDrawModeSliced, Vector2f(1.0f, 1.0f), 0, 0.5f);
            drawNodeBuffers();
        });
    EXPECT_EQ(0, CompareImages(drawnAfterRebuild, prepared, 0).differingPixels);
    const TestImage rebuilt = Render(drawNodeBuffers);
    EXPECT_LT(0, CompareImages(rebuilt, prepared, 0).differingPixels) << "the next nodes draw the smaller mesh";
}

TEST_P(SpriteDrawImageTest, ABatchOfTintedAndFlippedSpritesDrawsAsOne)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    SpriteTestScene& scene = *m_Scene;
    const ColorRGBA colors[4] = {ColorRGBA(1, 1, 1, 1), ColorRGBA(1, 0.3f, 0.3f, 1), ColorRGBA(0.3f, 1, 0.3f, 1),
                                 ColorRGBA(1, 1, 0.2f, 1)};
    Sprite* sprite = scene.MakeSprite();
    for (int i = 0; i < 4; ++i)
    {
        SpriteRenderer* renderer =
            scene.Show(sprite, Vector3f(i % 2 == 0 ? -0.9f : 0.9f, i < 2 ? 0.9f : -0.9f, 0), colors[i]);
        renderer->SetFlips(i == 1 || i == 3, i >= 2);
    }
    EXPECT_TRUE(Matches(Render([&] { scene.DrawRun(kPositionColorUV); }), "sprite-batch.png"));
}

TEST_P(SpriteDrawImageTest, MaskedSpritesShowOnlyInsideOrOutsideTheMask)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    SpriteTestScene& scene = *m_Scene;
    // The mask: a dim quad on the left that writes 1 into the stencil where it draws.
    scene.Show(scene.MakeSprite(), Vector3f(-0.9f, 0, 0), ColorRGBA(0.3f, 0.3f, 0.3f, 1))
        ->SetTiling(kSpriteDrawModeSliced, Vector2f(1.6f, 3.6f), 0, 0.5f);
    scene.Show(scene.MakeSprite(), Vector3f(0, 1.0f, 0))->SetMaskInteraction(1);
    scene.Show(scene.MakeSprite(), Vector3f(0, -1.0f, 0), ColorRGBA(0.4f, 0.6f, 1, 1))->SetMaskInteraction(2);
    const TestImage image = Render(
        [&]
        {
            GfxDevice& device = Gfx();
            StencilStateDesc write = {};
            write.stencilEnable = 1;
            write.readMask = 0xFF;
            write.writeMask = 0xFF;
            write.front = StencilFaceDesc{8, 2, 0, 0}; // always; replace with the reference
            write.back = write.front;
            device.SetStencilState(device.CreateStencilState(write), 1);
            const RenderNode& mask = scene.queue.GetNode(0);
            SetDeviceWorldMatrix(mask.worldMatrix, mask.transformType);
            mask.renderCallback(mask, 0, kPositionColorUV);
            // The masked sprites draw over it (no depth test between them).
            DepthStateDesc always = {};
            always.depthWrite = 0;
            always.depthFunc = 8;
            device.SetDepthState(device.CreateDepthState(always));
            for (size_t i = 1; i < scene.queue.GetNodeArraySize(); ++i)
            {
                const RenderNode& node = scene.queue.GetNode(i);
                SetDeviceWorldMatrix(node.worldMatrix, node.transformType);
                node.renderCallback(node, 0, kPositionColorUV);
            }
        });
    EXPECT_TRUE(Matches(image, "sprite-mask.png"));
}
} // namespace sprite_draw_image_tests
