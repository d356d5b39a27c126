// Sprite renderers' nodes on the recording device: what the add callbacks build (and refuse),
// the job callback's deferral, the vertices a single draw writes (colour, flips, linear colour,
// made-up normals), the merging of runs into dynamic batches and its limits, the neutral shader
// values, the mask stencil states and the buffers of the instanced path.

#include "Runtime/Renderers/SpriteRenderNodes.h"

#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GpuInstancing.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Meshes/Testing/DrawingRecordingDevice.h"
#include "Runtime/Renderers/SpriteTiling.h"
#include "Runtime/Renderers/Tests/SpriteTestScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace sprite_render_node_tests
{
// Prepares nodes for sprite renderers and draws them on a device that records what it is given,
// then checks the nodes, the reference counts, the vertex bytes and the stencil states. A test
// shows sprites in m_Scene, PrepareNodes fills the scene's queue, and DrawEach or DrawRun sends
// the nodes to m_Device, whose VBO().drawn keeps the chunks that Position and Color read back.
// Nodes hold references to meshes and device buffers until they are released, so the count checks
// depend on when that happens.
constexpr uint32_t kPositionColorUV = 0xDu; // position, colour, first texture coordinate
// Adds bit 0x2, the normal, to 0xD. Its 12 bytes sit between position and colour, so the vertex
// grows from 24 to 36 bytes and the colour moves from byte 12 to byte 24.
constexpr uint32_t kWithNormal = 0xFu;

// Keeps the neutral values and the stencil states it is given.
class SpriteRecordingDevice : public DrawingRecordingDevice
{
public:
    void ApplyShaderProperties(const ShaderPropertySheet& properties) override
    {
        DrawingRecordingDevice::ApplyShaderProperties(properties);
        const int color = properties.GetVectorOffset(FastPropertyName::FromName("_RendererColor"));
        const int flip = properties.GetVectorOffset(FastPropertyName::FromName("_Flip"));
        // A negative offset means the sheet lacks the name, while zero is a valid place. Without
        // the name, the value of an earlier call stays.
        if (color >= 0)
            std::memcpy(rendererColor, properties.GetData() + color, sizeof(rendererColor));
        if (flip >= 0)
            std::memcpy(flipValue, properties.GetData() + flip, sizeof(flipValue));
    }
    void SetStencilState(const CachedStencilState* state, int stencilRef) override
    {
        DrawingRecordingDevice::SetStencilState(state, stencilRef);
        stencils.push_back(std::make_pair(state, stencilRef));
    }
    // Gives equal descriptions the same handle. The handle is the position in stencilDescs plus
    // one, cast to a pointer: the first distinct description gets 1, the second 2, and null is
    // left to mean no state. Such a pointer may be compared but not dereferenced, and entries must
    // not be reordered while handles are in use.
    const CachedStencilState* CreateStencilState(const StencilStateDesc& desc) override
    {
        DrawingRecordingDevice::CreateStencilState(desc);
        for (size_t i = 0; i < stencilDescs.size(); ++i)
            if (std::memcmp(&stencilDescs[i], &desc, sizeof(desc)) == 0)
                return reinterpret_cast<const CachedStencilState*>(i + 1);
        stencilDescs.push_back(desc);
        return reinterpret_cast<const CachedStencilState*>(stencilDescs.size());
    }

    // Starts at zero, which differs from the neutral values 1,1,1,1 and 1,1,0,0, so the batch test
    // can pass only if a draw really applied the properties.
    float rendererColor[4] = {0, 0, 0, 0};
    float flipValue[4] = {0, 0, 0, 0};
    std::vector<std::pair<const CachedStencilState*, int>> stencils;
    std::vector<StencilStateDesc> stencilDescs;
};

class SpriteRenderNodeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Device.Install();
        // As CreateGfxDevice does for the device it makes.
        m_Device.RunCreatedCallbacks();
        for (int slot : {80, 81, 82})
            m_Device.SetPassThrough(slot, true);
        GetGraphicsCaps().supportedVertexChannels = 0xFFu;
        m_SavedColorSpace = GetActiveColorSpace();
    }
    // The scene goes first because its queue and renderers may still hold device buffers, which
    // have to be let go of while the device is installed.
    void TearDown() override
    {
        m_Scene.reset();
        SetActiveColorSpace(m_SavedColorSpace);
        m_Device.Uninstall();
    }

    const SpriteRenderNodeData& DataOf(size_t node) const
    {
        return *static_cast<const SpriteRenderNodeData*>(m_Scene->queue.GetNode(node).customData);
    }

    // Vertex v of drawn chunk d: position, colour (position, normal, colour with a normal).
    Vector3f Position(size_t d, uint32_t v)
    {
        // The vertex starts at v times the stride: with 24-byte vertices, vertex 4 starts at byte
        // 96. Neither index is checked, so the tests assert the number of chunks first.
        const MemoryDynamicVBO::Drawn& drawn = m_Device.VBO().drawn[d];
        float p[3];
        std::memcpy(p, drawn.vertices.data() + v * drawn.stride, sizeof(p));
        return Vector3f(p[0], p[1], p[2]);
    }
    // The default offset of 12 skips the three position floats. A chunk drawn with kWithNormal
    // would need 24, as its normal comes first.
    ColorRGBA32 Color(size_t d, uint32_t v, uint32_t offset = 12)
    {
        const MemoryDynamicVBO::Drawn& drawn = m_Device.VBO().drawn[d];
        ColorRGBA32 color;
        std::memcpy(&color.rgba, drawn.vertices.data() + v * drawn.stride + offset, 4);
        return color;
    }

    SpriteRecordingDevice m_Device;
    // Built with the fixture, so before SetUp installs the device. The tests that loop over cases
    // replace it, which gives each case a queue without earlier nodes.
    std::unique_ptr<SpriteTestScene> m_Scene{new SpriteTestScene()};
    int m_SavedColorSpace = kUninitializedColorSpace;
};

TEST_F(SpriteRenderNodeTest, NodesHoldTheRenderDataAndReleaseItAfterDrawing)
{
    SpriteTestScene& scene = *m_Scene;
    Sprite* sprite = scene.MakeSprite();
    scene.Show(sprite, Vector3f(0, 0, 0));
    scene.Show(sprite, Vector3f(1, 0, 0));
    scene.PrepareNodes();
    ASSERT_EQ(2u, scene.queue.GetNodeArraySize());
    const SpriteRenderData& data = sprite->GetRenderData();
    EXPECT_TRUE(data.HasDeviceMesh()) << "the main thread uploads first";
    EXPECT_EQ(&data.GetMesh(), DataOf(0).contents);
    EXPECT_EQ(&data.GetDeviceBuffers(), DataOf(0).buffers);
    EXPECT_EQ(&data.GetDeviceBuffers(), DataOf(1).buffers) << "renderers of one sprite share its buffers";
    // Three references: the sprite's own and one for each of the two nodes. The device buffers are
    // counted the same way.
    EXPECT_EQ(3, data.GetMesh().GetRefCount());
    EXPECT_EQ(3, data.GetDeviceBuffers().GetRefCount());
    EXPECT_EQ(kRendererTypeSprite, scene.queue.GetNode(0).GetRendererType());
    EXPECT_EQ(sprite->GetSpriteID(), scene.queue.GetNode(0).batchingKey);

    // The owner writing while a node holds the mesh gets a copy; the node keeps the old one.
    const SharedMeshContents* held = DataOf(0).contents;
    // Asking for the mesh through the non-const accessor while it is shared detaches the sprite:
    // it moves to a copy, and the old mesh falls from three references to the two of the nodes.
    SharedMeshContents& written = sprite->GetRenderData().GetMesh();
    EXPECT_NE(held, &written);
    EXPECT_EQ(2, held->GetRefCount());
    // Drops the nodes' references, the last two on the old mesh, so held must not be read after
    // this line. The sprite's own reference to the buffers remains.
    scene.queue.Release();
    EXPECT_EQ(1, sprite->GetRenderData().GetDeviceBuffers().GetRefCount());
}

// Shows four renderers that yield no node. A second sub mesh and a shortened index buffer are
// reported with one warning each; a mesh without vertices and a missing sprite are passed over in
// silence, so the count is 2 and not 4.
TEST_F(SpriteRenderNodeTest, BrokenMeshesWarnAndEmptyOnesAreSkippedSilently)
{
    SpriteTestScene& scene = *m_Scene;
    Sprite* twoSubMeshes = scene.MakeSprite();
    twoSubMeshes->GetRenderData().GetMesh().subMeshes.push_back(SubMesh());
    Sprite* noIndices = scene.MakeSprite();
    noIndices->GetRenderData().GetMesh().indexBuffer.resize_uninitialized(1);
    Sprite* empty = scene.MakeSprite();
    SpriteTestScene::SetGrid(empty->GetRenderData(), 2);
    VertexData none;
    // Swapping with an empty VertexData takes the vertices away and leaves the indices. The old
    // vertices live on in none until the test ends.
    empty->GetRenderData().GetMesh().vertexData.Swap(none);
    scene.Show(twoSubMeshes, Vector3f(0, 0, 0));
    scene.Show(noIndices, Vector3f(0, 0, 0));
    scene.Show(empty, Vector3f(0, 0, 0));
    scene.Show(nullptr, Vector3f(0, 0, 0));
    ConsoleCapture capture;
    scene.PrepareNodes();
    EXPECT_EQ(0u, scene.queue.GetNodeArraySize());
    EXPECT_EQ(2, capture.Count("Incomplete mesh data in Sprite. Please reimport or recreate the Sprite."))
        << capture.Text();
    // The one left is the sprite's own. A refused node must give back the reference taken for the
    // check, or the mesh would still count as shared and be copied at the next write.
    EXPECT_EQ(1, twoSubMeshes->GetRenderData().GetMesh().GetRefCount()) << "the checked reference is dropped";
}

// Runs the same one-renderer list three times: as a job before the upload, on the main thread,
// which uploads, and as a job again. The upload is what turns the job's deferral into a filled
// node.
TEST_F(SpriteRenderNodeTest, TheJobCallbackDefersWhatIsNotReadyAndTheMainThreadCompletesIt)
{
    SpriteTestScene& scene = *m_Scene;
    Sprite* sprite = scene.MakeSprite();
    SpriteRenderer* renderer = scene.Show(sprite, Vector3f(0, 0, 0));
    // No material to wait for: readiness alone decides.
    renderer->SetMaterialCount(0);
    SceneRendererRegistry& registry = GetSceneRendererRegistry();
    const int32_t handle = renderer->GetSceneHandle();
    IndexList visible{&handle, 1};
    RenderNode nodes[1];
    // Sets up a context that covers one entry of the visible list, from 0 up to 1, and calls the
    // callback on it. Each run writes to the same nodes[0], so a filled node must be released
    // before the next run.
    auto run = [&](RenderNodeAddFunc add, RenderNodeFillContext& context)
    {
        context.nodes = nodes;
        context.scratch = PageScratchBuffer(scene.queue.GetAllocator());
        context.sceneNodes = &registry.GetNode(0);
        context.visible = &visible;
        context.position = 0;
        context.end = 1;
        add(context, nullptr);
    };
    RenderNodeFillContext notReady;
    run(&AddSpriteNodesJob, notReady);
    EXPECT_EQ(0u, notReady.nodeIndex);
    ASSERT_EQ(1u, notReady.deferred.size());
    EXPECT_FALSE(sprite->GetRenderData().HasDeviceMesh()) << "a job never uploads";

    RenderNodeFillContext mainThread;
    run(&AddSpriteNodes, mainThread);
    EXPECT_EQ(1u, mainThread.nodeIndex);
    // Lets go of the mesh and buffers the node holds; the next run overwrites nodes[0], and those
    // references would be lost. The upload itself stays with the sprite, which is what makes the
    // next job run ready.
    ReleaseRenderNode(nodes[0]);

    RenderNodeFillContext ready;
    run(&AddSpriteNodesJob, ready);
    EXPECT_EQ(1u, ready.nodeIndex) << "once uploaded the job builds the node itself";
    EXPECT_TRUE(ready.deferred.empty());
    ReleaseRenderNode(nodes[0]);
}

TEST_F(SpriteRenderNodeTest, ASingleDrawBakesColourAndFlipsIntoTheVertices)
{
    struct Case
    {
        const char* what;
        bool flipX;
        bool flipY;
        int colorSpace;
        ColorRGBA color;
        // Channels are scaled by 255 and rounded: 0.5 gives 127.5, stored as 128. In linear colour
        // space red is converted first, 0.5 becoming about 0.214 and so 55, while alpha is not
        // converted and stays 128.
        ColorRGBA32 expected;
    } cases[] = {
        {"no flip, gamma", false, false, kGammaColorSpace, ColorRGBA(0.5f, 1, 0, 1), ColorRGBA32(128, 255, 0, 255)},
        {"flip x", true, false, kGammaColorSpace, ColorRGBA(1, 1, 1, 0.5f), ColorRGBA32(255, 255, 255, 128)},
        {"flip both, linear", true, true, kLinearColorSpace, ColorRGBA(0.5f, 1, 0, 0.5f), ColorRGBA32(55, 255, 0, 128)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The new scene is built before reset destroys the old one, so both exist for a moment. A
        // fresh queue and a cleared record make node 0 and chunk 0 belong to this case.
        m_Scene.reset(new SpriteTestScene());
        m_Device.VBO().drawn.clear();
        SetActiveColorSpace(c.colorSpace);
        SpriteTestScene& scene = *m_Scene;
        SpriteRenderer* renderer = scene.Show(scene.MakeSprite(), Vector3f(0, 0, 0), c.color);
        renderer->SetFlips(c.flipX, c.flipY);
        scene.PrepareNodes();
        scene.DrawEach(kPositionColorUV);
        ASSERT_EQ(1u, m_Device.VBO().drawn.size());
        const MemoryDynamicVBO::Drawn& drawn = m_Device.VBO().drawn[0];
        EXPECT_EQ(24u, drawn.stride);
        EXPECT_EQ(kPositionColorUV, drawn.present);
        // Vertex 0 lies at (-0.5, -0.5) in the sprite's mesh.
        EXPECT_FLOAT_EQ(c.flipX ? 0.5f : -0.5f, Position(0, 0).x);
        EXPECT_FLOAT_EQ(c.flipY ? 0.5f : -0.5f, Position(0, 0).y);
        EXPECT_EQ(c.expected.rgba, Color(0, 0).rgba);
        // The indices are recorded as bytes, two for each index, so 12 bytes are the 6 indices of
        // a quad's two triangles.
        EXPECT_EQ(6u, drawn.indices.size() / 2);
    }
}

TEST_F(SpriteRenderNodeTest, ANormalTheMeshLacksIsMadeUpFacingAway)
{
    SpriteTestScene& scene = *m_Scene;
    scene.Show(scene.MakeSprite(), Vector3f(0, 0, 0));
    scene.PrepareNodes();
    scene.DrawEach(kWithNormal);
    ASSERT_EQ(1u, m_Device.VBO().drawn.size());
    const MemoryDynamicVBO::Drawn& drawn = m_Device.VBO().drawn[0];
    EXPECT_EQ(36u, drawn.stride);
    float normal[3];
    std::memcpy(normal, drawn.vertices.data() + 12, sizeof(normal));
    EXPECT_FLOAT_EQ(0.0f, normal[0]);
    EXPECT_FLOAT_EQ(0.0f, normal[1]);
    EXPECT_FLOAT_EQ(-1.0f, normal[2]);
}

TEST_F(SpriteRenderNodeTest, RunsMergeIntoDynamicBatchesWithinTheirLimits)
{
    struct Case
    {
        const char* what;
        // Vertices along each side of a sprite's grid mesh, one entry per renderer: 2 gives 4
        // vertices, 18 gives 324.
        std::vector<int> gridSides;
        std::vector<int> masks;
        bool allowBatching;
        // Vertices per drawn chunk, in draw order. A mesh too large for a batch also ends the
        // batch before it: with sides 2, 18 and 2 the small sprites cannot join across the large
        // one without changing the draw order, so the chunks are 4, 324 and 4. A change of mask
        // interaction splits too: masks 0, 1, 1 give 4 and 8.
        std::vector<uint32_t> chunkVertices;
    } cases[] = {
        {"three quads: one batch", {2, 2, 2}, {0, 0, 0}, true, {12}},
        {"a mask interaction apart", {2, 2, 2}, {0, 1, 1}, true, {4, 8}},
        {"301 vertices alone", {2, 18, 2}, {0, 0, 0}, true, {4, 324, 4}},
        {"batching not allowed", {2, 2}, {0, 0}, false, {4, 4}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_Scene.reset(new SpriteTestScene());
        m_Device.VBO().drawn.clear();
        SpriteTestScene& scene = *m_Scene;
        for (size_t i = 0; i < c.gridSides.size(); ++i)
        {
            // Each renderer gets a sprite of its own, so the merge into one chunk of 12 does not
            // rest on a shared mesh.
            SpriteRenderer* renderer =
                scene.Show(scene.MakeSprite(4, Vector4f(0, 0, 0, 0), c.gridSides[i]), Vector3f(float(i), 0, 0));
            renderer->SetMaskInteraction(c.masks[i]);
        }
        scene.PrepareNodes();
        scene.DrawRun(kPositionColorUV, c.allowBatching);
        std::vector<uint32_t> chunkVertices;
        for (const MemoryDynamicVBO::Drawn& drawn : m_Device.VBO().drawn)
            chunkVertices.push_back(uint32_t(drawn.vertices.size() / drawn.stride));
        EXPECT_EQ(c.chunkVertices, chunkVertices);
    }
}

TEST_F(SpriteRenderNodeTest, ABatchPlacesEachSpriteByItsMatrixAndKeepsItsColour)
{
    SpriteTestScene& scene = *m_Scene;
    scene.Show(scene.MakeSprite(), Vector3f(0, 0, 0), ColorRGBA(1, 0, 0, 1));
    SpriteRenderer* flipped = scene.Show(scene.MakeSprite(), Vector3f(2, 0, 0), ColorRGBA(0, 0, 1, 1));
    flipped->SetFlips(true, false);
    scene.PrepareNodes();
    scene.DrawRun(kPositionColorUV);
    ASSERT_EQ(1u, m_Device.VBO().drawn.size());
    EXPECT_FLOAT_EQ(-0.5f, Position(0, 0).x);
    // Vertex 4 is the second sprite's first. The flip comes before the move: -0.5 mirrored is 0.5,
    // plus 2 is 2.5. Mirroring after the move would give -1.5.
    EXPECT_FLOAT_EQ(2.5f, Position(0, 4).x) << "mirrored about its own pivot, then moved";
    EXPECT_EQ(ColorRGBA32(255, 0, 0, 255).rgba, Color(0, 0).rgba);
    EXPECT_EQ(ColorRGBA32(0, 0, 255, 255).rgba, Color(0, 4).rgba);
    // Shaders see neutral values while colour and flips are in the vertices.
    const float white[4] = {1, 1, 1, 1};
    // A flip is a factor for x and y, and 1 leaves the vertex alone. A shader given the renderer's
    // own flip would apply it a second time.
    const float noFlip[4] = {1, 1, 0, 0};
    EXPECT_EQ(0, std::memcmp(white, m_Device.rendererColor, sizeof(white)));
    EXPECT_EQ(0, std::memcmp(noFlip, m_Device.flipValue, sizeof(noFlip)));
}

TEST_F(SpriteRenderNodeTest, MaskInteractionsDrawUnderTheStencilStatesMadeWithTheDevice)
{
    // Made when the device was created, one per interaction: none, inside, outside.
    ASSERT_EQ(3u, m_Device.stencilDescs.size());
    EXPECT_EQ(0, m_Device.stencilDescs[0].stencilEnable) << "no interaction: stencil off";
    EXPECT_EQ(4, m_Device.stencilDescs[1].front.func) << "inside: where a mask wrote";
    EXPECT_EQ(5, m_Device.stencilDescs[2].front.func) << "outside: where none did";
    // Masked sprites test the stencil without changing it, so a later sprite finds the mask as it
    // was written.
    EXPECT_EQ(0, m_Device.stencilDescs[1].writeMask);
    EXPECT_EQ(1, m_Device.stencilDescs[2].stencilEnable);

    SpriteTestScene& scene = *m_Scene;
    // The interactions 1, 2, 0 give three nodes but two recorded states, as a node with no
    // interaction sets nothing.
    for (int mask : {1, 2, 0})
        scene.Show(scene.MakeSprite(), Vector3f(0, 0, 0))->SetMaskInteraction(mask);
    scene.PrepareNodes();
    scene.DrawEach(kPositionColorUV);
    EXPECT_EQ(3u, m_Device.stencilDescs.size()) << "drawing makes no state";
    ASSERT_EQ(2u, m_Device.stencils.size()) << "no interaction keeps the pass's state";
    EXPECT_EQ(GetSpriteMaskStencilState(1, m_Device), m_Device.stencils[0].first);
    EXPECT_EQ(GetSpriteMaskStencilState(2, m_Device), m_Device.stencils[1].first);
    EXPECT_EQ(1, m_Device.stencils[0].second);

    // The states are this device's: another one, or this one once released, has none.
    SpriteRecordingDevice other;
    // The other device never ran its created callbacks, so it has no states. Interaction 3 is past
    // the last valid value, 2, and gives null too.
    EXPECT_EQ(nullptr, GetSpriteMaskStencilState(1, other));
    EXPECT_EQ(nullptr, GetSpriteMaskStencilState(3, m_Device));
    scene.queue.Release();
    m_Device.ReleaseDeviceResources();
    for (int mask : {0, 1, 2})
        EXPECT_EQ(nullptr, GetSpriteMaskStencilState(mask, m_Device)) << mask;
    m_Device.stencils.clear();
    scene.PrepareNodes();
    scene.DrawEach(kPositionColorUV);
    EXPECT_TRUE(m_Device.stencils.empty()) << "a forgotten state is never set";
}

// Before the device goes, the generated meshes give their buffers back to it and upload again
// at their next draw; the sprite's own mesh is the sprite's.
TEST_F(SpriteRenderNodeTest, AReleasedDeviceTakesTheGeneratedMeshesBuffersWithIt)
{
    SpriteTestScene& scene = *m_Scene;
    SpriteRenderer* sliced = scene.Show(scene.MakeSprite(8, Vector4f(2, 2, 2, 2)), Vector3f(0, 0, 0));
    sliced->SetTiling(kSpriteDrawModeSliced, Vector2f(2, 1), 0, 0.5f);
    scene.PrepareNodes();
    ASSERT_TRUE(sliced->GetOwnRenderData().HasDeviceMesh());
    scene.queue.Release();
    m_Device.ReleaseDeviceResources();
    EXPECT_FALSE(sliced->GetOwnRenderData().HasDeviceMesh());
    // The buffers are marked stale as well as gone, and the next PrepareNodes makes them again.
    EXPECT_TRUE(sliced->GetOwnRenderData().AreDeviceBuffersStale());
    scene.PrepareNodes();
    EXPECT_TRUE(sliced->GetOwnRenderData().HasDeviceMesh()) << "made again at the next draw";
}

// A renderer alone gives the node the callbacks give it, with the sprite's index and one per-type
// record whatever the mesh, and no probe lighting; what the callbacks refuse it refuses too.
TEST_F(SpriteRenderNodeTest, ARendererAloneFillsTheNodeTheCallbacksFill)
{
    SpriteTestScene& scene = *m_Scene;
    Sprite* sprite = scene.MakeSprite(8, Vector4f(2, 2, 2, 2));
    SpriteRenderer* simple = scene.Show(sprite, Vector3f(0, 0, 0), ColorRGBA(1, 0.5f, 0.25f, 1));
    simple->SetFlips(true, false);
    SpriteRenderer* sliced = scene.Show(sprite, Vector3f(2, 0, 0));
    sliced->SetTiling(kSpriteDrawModeSliced, Vector2f(2, 1), 0, 0.5f);
    sliced->SetMaskInteraction(2);
    // Asks for probe blending so that the checks for usage 0 and volume -1 below show the setting
    // being ignored, not just left at a default.
    sliced->SetSetting(BaseRenderer::kLightProbeUsage, kLightProbeUsageBlendProbes);
    scene.PrepareNodes();
    ASSERT_EQ(2u, scene.queue.GetNodeArraySize());

    RenderNodeQueue single(kMemTempJobAlloc);
    ASSERT_TRUE(single.ResizeNodes(1));
    PageScratchBuffer scratch(single.GetAllocator());
    RenderNodeFillArgs args;
    args.nodes = &single.GetNode(0);
    args.scratch = &scratch;
    for (size_t i = 0; i < 2; ++i)
    {
        // Renderers and queue nodes are matched by index, which relies on PrepareNodes keeping the
        // order in which they were shown.
        SpriteRenderer& renderer = *scene.renderers[i];
        ASSERT_EQ(0, renderer.FillRenderNode(args)) << i;
        const RenderNode& alone = single.GetNode(0);
        const RenderNode& culled = scene.queue.GetNode(i);
        EXPECT_EQ(int32_t(sprite->GetSpriteID()), alone.uniqueIndex) << i;
        EXPECT_EQ(culled.uniqueIndex, alone.uniqueIndex) << i;
        EXPECT_EQ(1u, alone.customDataCount) << i;
        EXPECT_EQ(culled.batchingKey, alone.batchingKey) << i;
        EXPECT_EQ(culled.renderCallback, alone.renderCallback) << i;
        EXPECT_EQ(culled.batchDrawCallback, alone.batchDrawCallback) << i;
        EXPECT_EQ(culled.cleanupCallback, alone.cleanupCallback) << i;
        EXPECT_EQ(0, std::memcmp(&culled.worldMatrix, &alone.worldMatrix, sizeof(Matrix4x4f))) << i;
        EXPECT_EQ(0u, alone.GetLightProbeUsage()) << i;
        EXPECT_EQ(-1, alone.lightProbeProxyVolumeIndex) << i;
        const SpriteRenderNodeData& a = *static_cast<const SpriteRenderNodeData*>(alone.customData);
        EXPECT_EQ(DataOf(i).contents, a.contents) << i;
        EXPECT_EQ(DataOf(i).buffers, a.buffers) << i;
        EXPECT_EQ(0, std::memcmp(DataOf(i).color, a.color, sizeof(a.color))) << i;
        EXPECT_EQ(DataOf(i).flip[0], a.flip[0]) << i;
        EXPECT_EQ(DataOf(i).maskInteraction, a.maskInteraction) << i;
        // Releases slot 0 before the next renderer fills it, or the references it holds would be
        // lost.
        ReleaseRenderNode(single.GetNode(0));
    }
    EXPECT_NE(scene.queue.GetNode(0).batchingKey, scene.queue.GetNode(1).batchingKey)
        << "a generated mesh batches as its own";

    SpriteRenderer* none = scene.Show(nullptr, Vector3f(0, 0, 0));
    SpriteRenderer* twoMaterials = scene.Show(scene.MakeSprite(), Vector3f(0, 0, 0));
    twoMaterials->SetMaterialCount(2);
    Sprite* broken = scene.MakeSprite();
    broken->GetRenderData().GetMesh().subMeshes.push_back(SubMesh());
    SpriteRenderer* brokenMesh = scene.Show(broken, Vector3f(0, 0, 0));
    ConsoleCapture console;
    // Three refusals with two warnings: the missing sprite is silent, while the second material
    // and the broken mesh report once each.
    for (SpriteRenderer* refused : {none, twoMaterials, brokenMesh})
        EXPECT_EQ(-1, refused->FillRenderNode(args));
    RenderNodeFillArgs noScratch = args;
    noScratch.scratch = nullptr;
    EXPECT_EQ(-1, simple->FillRenderNode(noScratch));
    EXPECT_EQ(1, console.Count("Sprite has more than 1 material attached to its SpriteRenderer. Use Debug Inspector "
                               "to reset the SpriteRenderer's material list."))
        << console.Text();
    EXPECT_EQ(1, console.Count("Incomplete mesh data in Sprite. Please reimport or recreate the Sprite."));
    EXPECT_EQ(1, broken->GetRenderData().GetMesh().GetRefCount()) << "the checked reference is dropped";
}

TEST_F(SpriteRenderNodeTest, TheInstancedPathDescribesTheNodeBuffersWithDefaultStreams)
{
    SpriteTestScene& scene = *m_Scene;
    Sprite* sprite = scene.MakeSprite();
    scene.Show(sprite, Vector3f(0, 0, 0));
    scene.PrepareNodes();
    ASSERT_EQ(1u, scene.queue.GetNodeArraySize());
    const MeshBuffers& buffers = sprite->GetRenderData().GetDeviceBuffers();
    InstancedDrawBuffers plain, lit;
    GfxDrawRange range = {};
    ASSERT_TRUE(SpriteNodeInstancedSetup(scene.queue.GetNode(0), 0x9u, 0, plain, range));
    EXPECT_EQ(buffers.indexBuffer, plain.indexBuffer);
    ASSERT_EQ(1, plain.streamCount);
    EXPECT_EQ(buffers.vertexStreams[0].buffer, plain.streams[0].buffer);
    EXPECT_EQ(6u, range.indexCount);
    EXPECT_EQ(kPrimitiveTriangles, range.topology);
    // Adding 0x2 asks for a normal the mesh does not store, so a second stream supplies it beside
    // the sprite's own vertex buffer.
    ASSERT_TRUE(SpriteNodeInstancedSetup(scene.queue.GetNode(0), 0x9u | 0x2u, 0, lit, range));
    EXPECT_EQ(2, lit.streamCount) << "a requested normal comes from a default stream";
}

TEST_F(SpriteRenderNodeTest, SlicedRenderersDrawTheirOwnGeneratedMesh)
{
    SpriteTestScene& scene = *m_Scene;
    Sprite* sprite = scene.MakeSprite(4, Vector4f(1, 1, 1, 1));
    SpriteRenderer* renderer = scene.Show(sprite, Vector3f(0, 0, 0));
    renderer->SetTiling(kSpriteDrawModeSliced, Vector2f(2, 1), 0, 0.5f);
    scene.PrepareNodes();
    ASSERT_EQ(1u, scene.queue.GetNodeArraySize());
    EXPECT_EQ(&renderer->GetOwnRenderData().GetMesh(), DataOf(0).contents);
    // Three by three pieces with four vertices each make 36.
    EXPECT_EQ(36u, DataOf(0).contents->vertexData.GetVertexCount());
    EXPECT_NE(sprite->GetSpriteID(), scene.queue.GetNode(0).batchingKey) << "its geometry is its own";
    scene.DrawEach(kPositionColorUV);
    ASSERT_EQ(1u, m_Device.VBO().drawn.size());
    EXPECT_FLOAT_EQ(-1.0f, Position(0, 0).x) << "a size of 2 around the centre pivot";
}
} // namespace sprite_render_node_tests
