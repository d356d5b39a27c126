// Shadow maps on the recording device: which casters a split or cube face draws, the order of
// the sort key, culling and depth bias around two-sided casters, the renderer types drawn without
// normal bias; the map's texture, tiles, scissor, light events and biases per light type, the
// failures that leave no target bound, and the rectangles a kept map clears.

#include "Runtime/Lighting/ShadowCasterDrawing.h"

#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GI/Testing/ShadowCullingTestSupport.h"
#include "Runtime/Lighting/ShadowCascadeJob.h"
#include "Runtime/Lighting/ShadowMapJob.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Lighting/ShadowMapRendering.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Textures/Testing/RenderTextureTestDevice.h"
#include "Runtime/Lighting/Tests/RenderLoopTestScene.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct CasterDraw
{
    float id;
    Vector4f bias;
};

class ShadowCasterDrawingTest : public render_loop_test::RenderLoopTestScene
{
protected:
    void SetUp() override
    {
        RenderLoopTestScene::SetUp();
        s_Drawing = this;
        m_CasterShader = MakeShader("Test/Caster", 2000, {{{"FORWARDBASE", 1}, {"SHADOWCASTER", 5}}});
        m_MaterialA = MaterialOf(m_CasterShader);
        m_MaterialB = MaterialOf(m_CasterShader);
        m_Header = VIREL_NEW(ShadowMapJobHeader, kMemTempJobAlloc)(kMemTempJobAlloc, nullptr);
        m_Header->lightParameters.type = kLightDirectional;
        m_Scratch = VIREL_NEW(ShadowMapJobHeaderScratch, kMemTempJobAlloc)(kMemTempJobAlloc);
        m_Scratch->device = &m_Device;
        FindBuiltinVectorParam("virel_LightShadowBias", &m_BiasSlot);
        m_Device.GetBuiltinParams().vectors[m_BiasSlot] = Vector4f(0.1f, 1.0f, 0.4f, 0.0f);
    }
    void TearDown() override
    {
        m_Scratch->Release();
        m_Header->Release();
        s_Drawing = nullptr;
        RenderLoopTestScene::TearDown();
    }

    // A caster node at x = id (its id in the draws) with one slot of the material, touching the
    // splits of the mask.
    RenderNode& AddCaster(float id, float z, SharedMaterialData* material, uint32_t cascadeMask)
    {
        RenderNodeQueue& queue = m_Header->casterNodes;
        const uint32_t index = uint32_t(queue.GetNodeArraySize());
        queue.ResizeNodes(index + 1);
        RenderNode* node = new (&queue.GetNode(index)) RenderNode();
        node->worldAABB = AABB(Vector3f(id, 0.0f, z), Vector3f(0.5f, 0.5f, 0.5f));
        node->renderCallback = &RecordCaster;
        node->drawFlags = 1;
        node->settings.rendererFlags = kRendererTypeMesh | (1u << 6);
        // The queue's release drops the slot's reference, as for built nodes.
        material->AddRef();
        m_Slots.emplace_back();
        m_Slots.back().push_back(RenderNodeMaterial{material, -1});
        node->materials = m_Slots.back().data();
        node->materialCount = 1;
        queue.SetRendererNodeCount(index + 1);
        const uint32_t entry = uint32_t(m_Header->casterDraws.size());
        m_Header->casterDraws.push_back(ShadowCasterDrawEntry{index, 0, 0, m_CasterShader, material});
        ShadowCasterRange range;
        range.nodeIndex = index;
        range.bounds = node->worldAABB;
        range.visible = true;
        range.firstEntry = entry;
        range.endEntry = entry + 1;
        range.cascadeMask = cascadeMask;
        m_Scratch->ranges.push_back(range);
        return *node;
    }
    std::vector<float> DrawnIds() const
    {
        std::vector<float> ids;
        for (const CasterDraw& draw : m_CasterDraws)
            ids.push_back(draw.id);
        return ids;
    }
    std::vector<std::string> CallsNamed(const char* name) const
    {
        std::vector<std::string> calls;
        for (const GfxCallRecord& record : const_cast<VariantTestDevice&>(m_Device).GetLog().Records())
            if (std::string(record.name) == name)
            {
                std::string text;
                for (const GfxCallArgument& argument : record.arguments)
                    text += (argument.kind == GfxCallArgument::kFloat      ? std::to_string(int(argument.floatValue))
                             : argument.kind == GfxCallArgument::kUnsigned ? std::to_string(argument.unsignedValue)
                                                                           : std::to_string(argument.integer)) +
                            " ";
                calls.push_back(text);
            }
        return calls;
    }
    void Draw(int split) { DrawShadowCasters(*m_Header, *m_Scratch, m_Scratch->passState, split, nullptr); }

    static void RecordCaster(const RenderNode& node, uint32_t, uint32_t)
    {
        ShadowCasterDrawingTest& test = *s_Drawing;
        test.m_CasterDraws.push_back(
            CasterDraw{node.worldAABB.GetCenter().x, test.m_Device.GetBuiltinParams().vectors[test.m_BiasSlot]});
    }

    static inline ShadowCasterDrawingTest* s_Drawing = nullptr;
    Shader* m_CasterShader = nullptr;
    SharedMaterialData* m_MaterialA = nullptr;
    SharedMaterialData* m_MaterialB = nullptr;
    ShadowMapJobHeader* m_Header = nullptr;
    ShadowMapJobHeaderScratch* m_Scratch = nullptr;
    int m_BiasSlot = -1;
    std::vector<CasterDraw> m_CasterDraws;
};

TEST_F(ShadowCasterDrawingTest, ASplitDrawsOnlyTheCastersOfItsMaskInKeyOrder)
{
    // The split looks down -z from the origin; nearer casters have smaller depth.
    m_Header->splits[1].projection.MakeOrtho(-10, 10, -10, 10, 0.1f, 100.0f);
    m_Header->splits[1].view = Matrix4x4f::identity;
    AddCaster(0, -90, m_MaterialB, 0b10);
    AddCaster(1, -55, m_MaterialA, 0b01);
    AddCaster(2, -80, m_MaterialA, 0b11);
    AddCaster(3, -60, m_MaterialA, 0b10);
    Draw(1);
    // By material key first, then nearer first within a material.
    const bool aFirst =
        (uint32_t(m_MaterialA->ownerInstanceID) & 0x7FFFFFu) < (uint32_t(m_MaterialB->ownerInstanceID) & 0x7FFFFFu);
    const std::vector<float> expected = aFirst ? std::vector<float>{3, 2, 0} : std::vector<float>{0, 3, 2};
    EXPECT_EQ(expected, DrawnIds());
    EXPECT_EQ(3u, m_Device.GetFrameStats().m_Draw.shadowCasters);
}

TEST_F(ShadowCasterDrawingTest, TwoSidedCastersDrawWithCullingOffAndTheStateIsPutBack)
{
    AddCaster(0, -5, m_MaterialA, 1);
    RenderNode& twoSided = AddCaster(1, -5, m_MaterialA, 1);
    twoSided.settings.rendererFlags = kRendererTypeMesh | (2u << 6);
    Draw(0);
    // The two-sided caster sorts last.
    EXPECT_EQ((std::vector<float>{0, 1}), DrawnIds());
    EXPECT_EQ((std::vector<std::string>{"-1 ", "0 ", "-1 "}), CallsNamed("SetForceCullMode"));
    EXPECT_EQ((std::vector<std::string>{"1 1 ", "0 0 "}), CallsNamed("SetGlobalDepthBias"));
}

TEST_F(ShadowCasterDrawingTest, TrailLineAndParticleCastersDrawWithoutNormalBias)
{
    const struct
    {
        uint32_t type;
        bool normalBias;
    } cases[] = {{kRendererTypeMesh, true}, {4, true}, {5, false}, {6, false}, {7, false}, {8, false}, {9, true}};
    float id = 0;
    for (const auto& c : cases)
        AddCaster(id++, -5, m_MaterialA, 1).settings.rendererFlags = c.type | (1u << 6);
    Draw(0);
    ASSERT_EQ(std::size(cases), m_CasterDraws.size());
    for (const CasterDraw& draw : m_CasterDraws)
    {
        const auto& c = cases[int(draw.id)];
        EXPECT_FLOAT_EQ(c.normalBias ? 0.4f : 0.0f, draw.bias.z) << c.type;
        EXPECT_FLOAT_EQ(0.1f, draw.bias.x) << c.type;
    }
    // The split's bias is left as it was.
    EXPECT_FLOAT_EQ(0.4f, m_Device.GetBuiltinParams().vectors[m_BiasSlot].z);
}

TEST_F(ShadowCasterDrawingTest, ACubeFaceDrawsTheCastersInsideItsSidePlanes)
{
    m_Header->lightParameters.type = kLightPoint;
    m_Header->cubeProjection.MakePerspective(90.0f, 1.0f, 0.1f, 20.0f);
    // Face 4 looks down -z from the origin (the view is the identity in this test).
    m_Scratch->split = 4;
    AddCaster(0, -5, m_MaterialA, 0); // in front of the face
    AddCaster(1, 5, m_MaterialA, 0);  // behind the light: not in the face's side planes
    AddCaster(2, -2, m_MaterialA, 0); // in front
    AddCaster(3, -4, m_MaterialA, 0); // in front, near the side plane
    DrawShadowCasterBatch(m_Scratch, static_cast<GfxDeviceAsyncCommand::Arg*>(m_Header));
    std::vector<float> ids = DrawnIds();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<float>{0, 2, 3}), ids);
}

TEST(ShadowCasterSortKey, FieldsLandInTheirBits)
{
    RenderNode node;
    node.drawFlags = 0x12345;
    node.worldAABB = AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    Matrix4x4f halfDepth = Matrix4x4f::identity;
    halfDepth.Get(2, 3) = 0.5f; // every point at depth 0.5
    node.settings.rendererFlags = 2u << 6;
    uint64_t key = MakeShadowCasterSortKey(node, 0xFFABCDEFu, 0x1F3, halfDepth);
    EXPECT_EQ(1u, key >> 63);
    EXPECT_EQ(0x2BCDEFu, (key >> 40) & 0x7FFFFFu);
    EXPECT_EQ(0x2345u, (key >> 24) & 0xFFFFu);
    EXPECT_EQ(0xF3u, (key >> 16) & 0xFFu);
    EXPECT_EQ(uint64_t(0.5f * 16383.0f), key & 0x3FFFu);

    // A static batch keeps its range in the low bits instead of sub-mesh and depth.
    node.settings.rendererFlags = 1u << 6;
    node.settings.firstSubMesh = 0x1234;
    node.settings.subMeshCount = 0x156;
    key = MakeShadowCasterSortKey(node, 7, 3, halfDepth);
    EXPECT_EQ(0u, key >> 63);
    EXPECT_EQ(0x561234u, key & 0xFFFFFFu);

    // Depth is clamped to 0..1.
    node.settings.subMeshCount = 0;
    halfDepth.Get(2, 3) = 5.0f;
    EXPECT_EQ(16383u, MakeShadowCasterSortKey(node, 7, 3, halfDepth) & 0x3FFFu);
    halfDepth.Get(2, 3) = -5.0f;
    EXPECT_EQ(0u, MakeShadowCasterSortKey(node, 7, 3, halfDepth) & 0x3FFFu);
}

TEST(ShadowCasterSortKey, ItemsSortAscendingWhateverTheirNumber)
{
    for (size_t count : {0u, 1u, 31u, 32u, 65u, 1000u})
    {
        std::vector<ShadowCasterDrawItem> items(count);
        uint64_t seed = 12345;
        for (size_t i = 0; i < count; ++i)
        {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            items[i] = ShadowCasterDrawItem{seed, uint32_t(i), 0};
        }
        SortCasterDrawItems(items.data(), items.data() + count, count);
        for (size_t i = 1; i < count; ++i)
            EXPECT_LE(items[i - 1].key, items[i].key) << count;
    }
}

struct LightEvent
{
    int event;
    uint32_t mask;
    bool operator==(const LightEvent& other) const { return event == other.event && mask == other.mask; }
};
std::vector<LightEvent> g_LightEvents;
// The draws made before each event, for telling the splits' draws apart.
std::vector<size_t> g_DrawsAtEvent;
const std::vector<CasterDraw>* g_Draws = nullptr;
void RecordLightEvent(const SharedLightData&, int event, uint32_t mask)
{
    g_LightEvents.push_back(LightEvent{event, mask});
    g_DrawsAtEvent.push_back(g_Draws != nullptr ? g_Draws->size() : 0);
}

// The map rendered from a filled header: the device makes real surfaces for the pool's textures.
class ShadowMapRenderingTest : public ShadowCasterDrawingTest
{
protected:
    void SetUp() override
    {
        ShadowCasterDrawingTest::SetUp();
        for (int slot : {93, 94, 95, 112, 113, 123, 125})
            m_Device.SetPassThrough(slot, true);
        m_Device.SetAnswer(114, true);
        m_Device.SetAnswer(115, true);
        if (GetTempRenderTexturePool() == nullptr)
        {
            CreateTempRenderTexturePool();
            m_OwnPool = true;
        }
        m_Light = VIREL_NEW(SharedLightData, kMemTempJobAlloc)(kMemTempJobAlloc);
        m_Light->Reset();
        m_Header->Release();
        m_Header = VIREL_NEW(ShadowMapJobHeader, kMemTempJobAlloc)(kMemTempJobAlloc, m_Light);
        m_Header->lightParameters.type = kLightDirectional;
        m_Header->lightParameters.bias = 0.05f;
        m_Header->lightParameters.normalBias = 0.4f;
        g_LightEvents.clear();
        g_DrawsAtEvent.clear();
        g_Draws = &m_CasterDraws;
        SetShadowMapLightEventFunction(&RecordLightEvent);
    }
    void TearDown() override
    {
        SetShadowMapLightEventFunction(nullptr);
        g_Draws = nullptr;
        if (m_Map != nullptr)
            GetTempRenderTexturePool()->Release(m_Map);
        if (m_OwnPool)
        {
            GetTempRenderTexturePool()->DestroyAll();
            DestroyTempRenderTexturePool();
        }
        m_Light->Release();
        ShadowCasterDrawingTest::TearDown();
    }
    // A directional header of the cascade count with its splits used (orthographic, looking
    // down -z) and the casters' ranges in the header.
    void Directional(int cascades, int size)
    {
        m_Header->cascadeCount = cascades;
        m_Header->width = size;
        m_Header->height = ShadowMapHeightForCascades(size, cascades);
        const ShadowMapTileLayout tiles = ComputeShadowMapTileLayout(m_Header->width, m_Header->height, cascades);
        m_Header->columns = tiles.columns;
        m_Header->rows = tiles.rows;
        m_Header->tileWidth = tiles.tileWidth;
        m_Header->tileHeight = tiles.tileHeight;
        for (int k = 0; k < cascades; ++k)
        {
            m_Header->splits[k].used = true;
            m_Header->splits[k].projection.MakeOrtho(-10, 10, -10, 10, 0.1f, 100.0f);
            m_Header->splits[k].texelSize = Vector2f(0.01f * float(k + 1), 0.02f);
        }
        m_Header->splitsRendered = cascades;
        m_Header->colorFormat = kRTFormatShadowMap;
    }
    void MoveCastersIntoHeader() { m_Header->casterRanges.assign(m_Scratch->ranges.begin(), m_Scratch->ranges.end()); }
    std::vector<RectInt> Viewports() const
    {
        std::vector<RectInt> rects;
        for (const GfxCallRecord& record : const_cast<VariantTestDevice&>(m_Device).GetLog().Records())
            if (std::string(record.name) == "SetViewport" && !record.arguments.empty())
            {
                RectInt rect;
                std::memcpy(&rect, record.arguments[0].bytes.data(), sizeof(rect));
                rects.push_back(rect);
            }
        return rects;
    }
    size_t CallCount(const char* name) const { return CallsNamed(name).size(); }

    RenderTextureTestCaps m_Caps;
    SharedLightData* m_Light = nullptr;
    RenderTexture* m_Map = nullptr;
    bool m_OwnPool = false;
};

TEST_F(ShadowMapRenderingTest, TwoCascadesDrawSideBySideTilesWithTheirCastersAndEvents)
{
    Directional(2, 2048);
    AddCaster(0, -5, m_MaterialA, 0b01);
    AddCaster(1, -5, m_MaterialA, 0b10);
    AddCaster(2, -5, m_MaterialA, 0b11);
    MoveCastersIntoHeader();
    m_Map = RenderShadowMap(*m_Header, *GetGlobalShaderPassState(), 0);
    ASSERT_NE(nullptr, m_Map);
    EXPECT_STREQ("Shadowmap", m_Map->GetName());
    EXPECT_EQ(2048, m_Map->GetWidth());
    EXPECT_EQ(1024, m_Map->GetHeight());
    // Binding the map sets its whole viewport first; then one per tile.
    const std::vector<RectInt> viewports = Viewports();
    ASSERT_EQ(3u, viewports.size());
    EXPECT_EQ(2048, viewports[0].width);
    EXPECT_EQ(0, viewports[1].x);
    EXPECT_EQ(1024, viewports[1].width);
    EXPECT_EQ(1024, viewports[2].x);
    EXPECT_EQ(0, viewports[2].y);
    EXPECT_EQ(1024, viewports[2].width);
    EXPECT_EQ(1024, viewports[2].height);
    // Cascade 0 draws casters 0 and 2, cascade 1 casters 1 and 2.
    const std::vector<float> drawn = DrawnIds();
    ASSERT_EQ(4u, drawn.size());
    std::vector<float> first(drawn.begin(), drawn.begin() + 2);
    std::sort(first.begin(), first.end());
    EXPECT_EQ((std::vector<float>{0, 2}), first);
    EXPECT_EQ((std::vector<LightEvent>{{0, 960}, {4, 64}, {5, 64}, {4, 128}, {5, 128}, {1, 960}}), g_LightEvents);
    // Two cascades keep no border: no scissor.
    EXPECT_EQ(0u, CallCount("SetScissorRect"));
    // The split's bias: depth bias scaled by the projection, normal bias by the larger texel.
    const Vector4f bias = m_CasterDraws.back().bias;
    EXPECT_NEAR(-0.05f * m_Header->splits[1].projection.Get(2, 2), bias.x, 1e-6f);
    EXPECT_FLOAT_EQ(1.0f, bias.y);
    EXPECT_NEAR(0.4f * 0.02f, bias.z, 1e-6f);
}

// The casters add the split's depth bias to their clip depth in the device's depth range: it
// follows the device's projection, away from the light under reversed depth too.
TEST_F(ShadowMapRenderingTest, ACascadesDepthBiasFollowsTheDevicesDepthRange)
{
    struct Case
    {
        bool minusOneToOne;
        bool reversed;
        float scale; // of -bias x the split projection's [2][2]
    };
    const Case cases[] = {{true, false, 1.0f}, {false, false, 0.5f}, {false, true, -0.5f}};
    // The device's own conversion of a projection into its depth range.
    constexpr int kCalculateDeviceProjectionSlot = 47;
    m_Device.SetPassThrough(kCalculateDeviceProjectionSlot, true);
    GraphicsCaps& caps = GetGraphicsCaps();
    const bool savedMinusOneToOne = caps.usesMinusOneToOneDepth, savedReversed = caps.usesReversedDepth;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "minus one to one " << c.minusOneToOne << ", reversed " << c.reversed);
        caps.usesMinusOneToOneDepth = c.minusOneToOne;
        caps.usesReversedDepth = c.reversed;
        m_CasterDraws.clear();
        Directional(1, 512);
        if (m_Scratch->ranges.empty())
            AddCaster(0, -5, m_MaterialA, 1);
        MoveCastersIntoHeader();
        RenderTexture* map = RenderShadowMap(*m_Header, *GetGlobalShaderPassState(), 0);
        ASSERT_NE(nullptr, map);
        GetTempRenderTexturePool()->Release(map);
        ASSERT_FALSE(m_CasterDraws.empty());
        const float projected = m_Header->splits[0].projection.Get(2, 2);
        ASSERT_NE(0.0f, projected);
        EXPECT_NEAR(-0.05f * projected * c.scale, m_CasterDraws.back().bias.x, 1e-6f);
    }
    caps.usesMinusOneToOneDepth = savedMinusOneToOne;
    caps.usesReversedDepth = savedReversed;
}

TEST_F(ShadowMapRenderingTest, OneCascadeKeepsABorderOfTheClearValue)
{
    Directional(1, 512);
    AddCaster(0, -5, m_MaterialA, 1);
    MoveCastersIntoHeader();
    m_Map = RenderShadowMap(*m_Header, *GetGlobalShaderPassState(), 0);
    ASSERT_NE(nullptr, m_Map);
    const std::vector<std::string> scissors = CallsNamed("SetScissorRect");
    ASSERT_EQ(1u, scissors.size());
    EXPECT_EQ(1u, CallCount("DisableScissor"));
    const std::vector<RectInt> viewports = Viewports();
    ASSERT_FALSE(viewports.empty());
    EXPECT_EQ(512, viewports.back().width);
    EXPECT_EQ(512, viewports.back().height);
    // Cleared to white and far depth before drawing.
    ASSERT_GE(CallCount("Clear"), 1u);
}

// The rectangles each Clear of the log reached: the scissor then set, or kWholeTarget.
constexpr RectInt kWholeTarget{0, 0, -1, -1};
std::vector<RectInt> ClearedRects(GfxCallLog& log)
{
    std::vector<RectInt> cleared;
    bool scissor = false;
    RectInt rect = kWholeTarget;
    for (const GfxCallRecord& record : log.Records())
    {
        const std::string name = record.name;
        if (name == "SetScissorRect" && !record.arguments.empty())
        {
            std::memcpy(&rect, record.arguments[0].bytes.data(), sizeof(rect));
            scissor = true;
        }
        else if (name == "DisableScissor")
            scissor = false;
        else if (name == "Clear")
            cleared.push_back(scissor ? rect : kWholeTarget);
    }
    return cleared;
}

// A map the pool hands back unchanged is cleared only where its casters drew the time before:
// the first render clears it whole, each later one the rectangle the casters reached last time
// (wherever they are now); a map somebody else had in between is cleared whole again.
TEST_F(ShadowMapRenderingTest, AKeptMapIsClearedOnlyWhereItsCastersDrewLastTime)
{
    Directional(1, 512);
    // x and y -0.5 to 0.5 of a projection of -10 to 10: texels 243.2 to 268.8, widened by 3
    // for the normal bias of 0.4 texels.
    AddCaster(0, -5, m_MaterialA, 1);
    MoveCastersIntoHeader();
    TempRenderTexturePool& pool = *GetTempRenderTexturePool();
    int32_t mapID = 0;
    const auto render = [&]()
    {
        m_Device.GetLog().Clear();
        RenderTexture* map = RenderShadowMap(*m_Header, *GetGlobalShaderPassState(), 0);
        EXPECT_NE(nullptr, map);
        if (map == nullptr)
            return std::vector<RectInt>();
        mapID = map->GetInstanceID();
        pool.Release(map);
        return ClearedRects(m_Device.GetLog());
    };
    EXPECT_EQ(std::vector<RectInt>{kWholeTarget}, render());
    EXPECT_EQ((std::vector<RectInt>{{240, 240, 32, 32}}), render());
    // Moved to x 4.5 to 5.5: the old place is cleared, then the new one the time after.
    m_Header->casterRanges[0].bounds.m_Center.x = 5.0f;
    EXPECT_EQ((std::vector<RectInt>{{240, 240, 32, 32}}), render());
    EXPECT_EQ((std::vector<RectInt>{{368, 240, 32, 32}}), render());

    RenderTexture* other = pool.AcquireSimple(
        m_Header->width, m_Header->height, ShadowMapDepthSetting(m_Header->depthFormat, GetGfxDevice().GetRenderer()),
        m_Header->colorFormat);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(mapID, other->GetInstanceID()) << "the pool handed out another texture";
    pool.Release(other);
    EXPECT_EQ(std::vector<RectInt>{kWholeTarget}, render());
}

// What the casters can reach, in texels of a viewport of 512 under a projection of -10 to 10.
TEST(ShadowCasterFootprintTest, TheCastersBoxesProjectedWidenedAndKeptToTheViewport)
{
    Matrix4x4f ortho;
    ortho.MakeOrtho(-10, 10, -10, 10, 0.1f, 100.0f);
    Matrix4x4f perspective;
    perspective.MakePerspective(60.0f, 1.0f, 0.1f, 20.0f);
    const RectInt tile{0, 0, 512, 512};
    struct Case
    {
        const char* what;
        Vector3f centre;
        uint32_t cascadeMask;
        uint32_t mask;
        const Matrix4x4f* viewProjection;
        RectInt viewport;
        bool flipY;
        RectInt limit;
        RectInt expected;
    };
    const Case cases[] = {
        {"in the middle", Vector3f(0, 0, -5), 1, 1, &ortho, tile, false, tile, {240, 240, 32, 32}},
        {"another cascade's", Vector3f(0, 0, -5), 2, 1, &ortho, tile, false, tile, {0, 0, 0, 0}},
        {"every caster", Vector3f(0, 0, -5), 0, ~0u, &ortho, tile, false, tile, {240, 240, 32, 32}},
        {"mirrored", Vector3f(0, 5, -5), 1, 1, &ortho, tile, true, tile, {240, 112, 32, 32}},
        {"over the edge", Vector3f(10, 0, -5), 1, 1, &ortho, tile, false, tile, {496, 240, 16, 32}},
        {"over the edge, within a border",
         Vector3f(10, 0, -5),
         1,
         1,
         &ortho,
         tile,
         false,
         {1, 1, 510, 510},
         {496, 240, 15, 32}},
        {"far outside", Vector3f(30, 0, -5), 1, 1, &ortho, tile, false, tile, {765, 240, 0, 32}},
        {"in the second tile",
         Vector3f(0, 0, -5),
         1,
         1,
         &ortho,
         {512, 0, 512, 512},
         false,
         {512, 0, 512, 512},
         {752, 240, 32, 32}},
        {"behind a perspective eye", Vector3f(0, 0, 5), 1, 1, &perspective, tile, false, tile, tile},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ShadowCasterRange range = {};
        range.bounds = AABB(c.centre, Vector3f(0.5f, 0.5f, 0.5f));
        range.cascadeMask = c.cascadeMask;
        const RectInt rect =
            ShadowCasterFootprint(&range, 1, c.mask, *c.viewProjection, c.viewport, c.flipY, 3, c.limit);
        EXPECT_EQ(c.expected.x, rect.x);
        EXPECT_EQ(c.expected.y, rect.y);
        EXPECT_EQ(c.expected.width, rect.width);
        EXPECT_EQ(c.expected.height, rect.height);
    }
    EXPECT_EQ(3, CasterFootprintMargin(0.4f));
    EXPECT_EQ(2, CasterFootprintMargin(0.0f));
}

TEST_F(ShadowMapRenderingTest, PointLightsDrawEveryFaceWithInvertedCullingAndPutItBack)
{
    m_Header->lightParameters.type = kLightPoint;
    m_Header->lightParameters.range = 4.0f;
    m_Header->isCube = true;
    m_Header->width = m_Header->height = 64;
    m_Header->colorFormat = kRTFormatRFloat;
    m_Header->cubeProjection.MakePerspective(90.0f, 1.0f, 0.1f, 20.0f);
    AddCaster(0, -5, m_MaterialA, 0);
    MoveCastersIntoHeader();
    m_Map = RenderShadowMap(*m_Header, *GetGlobalShaderPassState(), 0);
    ASSERT_NE(nullptr, m_Map);
    std::vector<LightEvent> expected{{0, 63}};
    for (uint32_t face = 0; face < 6; ++face)
    {
        expected.push_back({4, 1u << face});
        expected.push_back({5, 1u << face});
    }
    expected.push_back({1, 63});
    EXPECT_EQ(expected, g_LightEvents);
    EXPECT_EQ((std::vector<std::string>{"1 ", "0 "}), CallsNamed("SetUserBackfaceMode"));
    // Every face's view is the identity here, so the caster in front of -z is drawn once per
    // face whose side planes reach it: at least once, never more than the six faces.
    EXPECT_GE(m_CasterDraws.size(), 1u);
    EXPECT_LE(m_CasterDraws.size(), 6u);
}

TEST_F(ShadowMapRenderingTest, SpotLightsTakeTheirBiasAndReversedDepthFlipsIt)
{
    for (bool reversed : {false, true})
    {
        g_LightEvents.clear();
        m_CasterDraws.clear();
        m_Header->lightParameters.type = kLightSpot;
        m_Header->reversedDepth = reversed;
        m_Header->width = m_Header->height = 128;
        m_Header->colorFormat = kRTFormatShadowMap;
        m_Header->spotProjection.MakePerspective(60.0f, 1.0f, 0.1f, 20.0f);
        if (m_Scratch->ranges.empty())
            AddCaster(0, -5, m_MaterialA, 1);
        MoveCastersIntoHeader();
        RenderTexture* map = RenderShadowMap(*m_Header, *GetGlobalShaderPassState(), 0);
        ASSERT_NE(nullptr, map);
        GetTempRenderTexturePool()->Release(map);
        ASSERT_EQ(1u, m_CasterDraws.size());
        EXPECT_FLOAT_EQ(reversed ? -0.05f : 0.05f, m_CasterDraws[0].bias.x);
        EXPECT_FLOAT_EQ(0.0f, m_CasterDraws[0].bias.z);
        EXPECT_EQ((std::vector<LightEvent>{{0, 1024}, {4, 1024}, {5, 1024}, {1, 1024}}), g_LightEvents);
    }
}

// The cascade job writes the light's parameters into the header: a map rendered while the job
// still runs is drawn for the light the job describes once it is done (here a spot light), not
// for the header's defaults (a directional light).
TEST_F(ShadowMapRenderingTest, TheMapIsDrawnForTheLightTheCascadeJobDescribes)
{
    const bool ownScheduler = GetJobScheduler() == nullptr;
    if (ownScheduler)
    {
        ASSERT_NE(nullptr, CreateJobScheduler("Virel Job System", "Worker Thread", 1));
    }
    m_Header->width = m_Header->height = 128;
    m_Header->colorFormat = kRTFormatShadowMap;
    m_Header->spotProjection.MakePerspective(60.0f, 1.0f, 0.1f, 20.0f);
    AddCaster(0, -5, m_MaterialA, 1);
    MoveCastersIntoHeader();
    SubmitJob(
        m_Header->cascadeFence,
        [](void* data)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            static_cast<ShadowMapJobHeader*>(data)->lightParameters.type = kLightSpot;
        },
        m_Header);
    RenderTexture* map = RenderShadowMap(*m_Header, *GetGlobalShaderPassState(), 0);
    SyncJobTicket(m_Header->cascadeFence);
    ASSERT_NE(nullptr, map);
    GetTempRenderTexturePool()->Release(map);
    EXPECT_EQ((std::vector<LightEvent>{{0, 1024}, {4, 1024}, {5, 1024}, {1, 1024}}), g_LightEvents);
    if (ownScheduler)
        DestroyJobScheduler();
}

TEST_F(ShadowMapRenderingTest, AMapThatCannotBeHadOrMadeReturnsNullWithNothingBound)
{
    // A cube that is not a power of two: the pool has none.
    m_Header->lightParameters.type = kLightPoint;
    m_Header->isCube = true;
    m_Header->width = m_Header->height = 100;
    m_Header->colorFormat = kRTFormatRFloat;
    EXPECT_EQ(nullptr, RenderShadowMap(*m_Header, *GetGlobalShaderPassState(), 0));
    // Surfaces the device cannot make: the texture goes back to the pool.
    Directional(1, 256);
    m_Header->isCube = false;
    m_Header->lightParameters.type = kLightDirectional;
    m_Device.SetAnswer(114, false);
    m_Device.SetAnswer(115, false);
    const int inUse = GetTempRenderTexturePool()->GetInUseCount();
    EXPECT_EQ(nullptr, RenderShadowMap(*m_Header, *GetGlobalShaderPassState(), 0));
    EXPECT_EQ(inUse, GetTempRenderTexturePool()->GetInUseCount());
    EXPECT_TRUE(g_LightEvents.empty());
    EXPECT_EQ(0u, CallCount("SetRenderTargetsImpl"));
}

TEST_F(ShadowMapRenderingTest, ALightWithoutCastersGetsNoHeader)
{
    CullResults results;
    ShadowCullData cullData;
    results.shadowCullData = &cullData;
    ShadowedLightCulling casters;
    EXPECT_EQ(nullptr, PrepareShadowMap(results, casters));
    results.shadowCullData = nullptr;
    EXPECT_TRUE(g_LightEvents.empty());
}

// The light's culling jobs write its caster bounds: a light whose jobs are still running when its
// map is prepared has them read only once the jobs are done, not taken for a light without
// casters while they are being found.
TEST_F(ShadowMapRenderingTest, CasterBoundsAreReadOnceTheLightsCullingJobsAreDone)
{
    const bool ownScheduler = GetJobScheduler() == nullptr;
    if (ownScheduler)
    {
        ASSERT_NE(nullptr, CreateJobScheduler("Virel Job System", "Worker Thread", 1));
    }
    CullResults results;
    ShadowCullData cullData;
    results.shadowCullData = &cullData;
    ShadowedLightCulling casters;
    SubmitJob(
        casters.fence,
        [](void* data)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            static_cast<ShadowedLightCulling*>(data)->casterBounds = MinMaxAABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
        },
        &casters);
    // No visible light for the record: still no header, but only after the jobs.
    EXPECT_EQ(nullptr, PrepareShadowMap(results, casters));
    EXPECT_EQ(1.0f, casters.casterBounds.m_Max.x) << "prepared before the culling jobs were done";
    SyncJobTicket(casters.fence);
    results.shadowCullData = nullptr;
    if (ownScheduler)
        DestroyJobScheduler();
}

TEST_F(ShadowMapRenderingTest, TheCascadeJobsSplitsDrawEachCasterIntoTheCascadesItTouches)
{
    m_Light->m_Type = kLightDirectional;
    m_Light->m_Shadows.m_Type = 1;
    Matrix4x4f lightToWorld;
    lightToWorld.MakeTRS(Vector3f(0, 0, 0), FromToRotation(Vector3f(0, 0, 1), Normalize(Vector3f(0.3f, -1, 0.4f))),
                         Vector3f(1, 1, 1));
    m_Light->SetLightToWorld(lightToWorld);
    m_Light->Precalc();
    m_Header->cullData = MakeShadowCullData(Vector3f(0, 2, 0), Vector3f(0, 0, 1), 60.0f, 0.3f, 100.0f, 40.0f);
    m_Header->cameraProjection = m_Header->cullData.projectionNearFar;
    m_Header->projectionMode = kShadowProjectionCloseFit;
    m_Header->cascadeCount = 2;
    m_Header->width = 1024;
    m_Header->height = 512;
    m_Header->colorFormat = kRTFormatShadowMap;
    const float fractions[5] = {0, 0.25f, 1, 1, 1};
    std::copy(fractions, fractions + 5, m_Header->splitFractions);
    // The ids are the x positions: the plane 0, a cube near the camera 1, one far from it 2.
    AddCaster(0, 20, m_MaterialA, 0).worldAABB = AABB(Vector3f(0, -0.05f, 20), Vector3f(40, 0.05f, 40));
    AddCaster(1, 3, m_MaterialA, 0).worldAABB.m_Center.y = 1.0f;
    AddCaster(2, 35, m_MaterialA, 0).worldAABB.m_Center.y = 1.0f;
    // The job lists the draws and ranges itself.
    m_Header->casterDraws.clear();
    ComputeShadowCascades(*m_Header);
    ASSERT_EQ(2, m_Header->splitsRendered);
    ASSERT_EQ(3u, m_Header->casterRanges.size());

    m_Map = RenderShadowMap(*m_Header, *GetGlobalShaderPassState(), 0);
    ASSERT_NE(nullptr, m_Map);
    // Events: 0, then 4 and 5 around cascade 0, 4 and 5 around cascade 1, then 1.
    ASSERT_EQ(6u, g_DrawsAtEvent.size());
    auto idsBetween = [&](size_t first, size_t end)
    {
        std::vector<float> ids;
        for (size_t i = first; i < end; ++i)
            ids.push_back(m_CasterDraws[i].id);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    const std::vector<float> near = idsBetween(g_DrawsAtEvent[1], g_DrawsAtEvent[2]);
    const std::vector<float> far = idsBetween(g_DrawsAtEvent[3], g_DrawsAtEvent[4]);
    EXPECT_TRUE(std::count(near.begin(), near.end(), 1.0f) == 1 && std::count(near.begin(), near.end(), 2.0f) == 0);
    EXPECT_TRUE(std::count(far.begin(), far.end(), 2.0f) == 1 && std::count(far.begin(), far.end(), 1.0f) == 0);
    EXPECT_EQ(1, std::count(near.begin(), near.end(), 0.0f)) << "the plane reaches into both cascades";
    EXPECT_EQ(1, std::count(far.begin(), far.end(), 0.0f));
}
} // namespace
