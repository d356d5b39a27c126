// Drawing canvases over batch data the tests set by hand: the overlay pass of each display, the
// batches drawn in place of nested canvases, the clip keyword, and camera and world canvases
// handed to cameras as intermediate renderers, on a device that records its calls.

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDeviceSlots.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/ScopedGfxBuffer.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/CanvasBatchIntermediateRenderer.h"
#include "Runtime/RenderNodes/IntermediateRenderer.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasDrawing.h"
#include "Runtime/UI/CanvasManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace canvas_drawing_test
{
using UI::Canvas;
using UI::CanvasBatch;
using UI::CanvasDrawRecord;

constexpr int kClearSlot = 8;
constexpr int kSetProjectionSlot = 31;
constexpr int kViewportSlot = 49;
constexpr int kDrawBuffersSlot = 73;

int ThreeDisplays()
{
    return 3;
}
void DisplaySize(int index, int& width, int& height)
{
    width = 1000 + index;
    height = 500 + index;
}
void ScreenSize(int& width, int& height)
{
    width = 800;
    height = 600;
}

int32_t Name(const char* name)
{
    return FastPropertyName::FromName(name);
}

// What a batch is made of here: a placeholder for a nested canvas, or draw records of a
// material, each clipping or not.
struct BatchPlan
{
    bool placeholder;
    int32_t materialId;
    std::vector<bool> recordsClip;
};

class CanvasDrawingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedHooks = &UI::GetCanvasDisplayHooks();
        static const UI::CanvasDisplayHooks kTestHooks = {&ThreeDisplays, &DisplaySize, &ScreenSize};
        UI::SetCanvasDisplayHooks(&kTestHooks);
        m_PreviousDevice = IsGfxDevicePresent() ? &GetGfxDevice() : nullptr;
        SetGfxDevice(&m_Device);
        m_Device.GetLog().Clear();
    }
    void TearDown() override
    {
        // The one-frame renderers go first: they hold the canvases' buffers.
        ResetSceneIntermediateRenderers();
        for (size_t i = m_Objects.size(); i-- > 0;)
            DestroyObjectImmediate(m_Objects[i]);
        for (Material* material : m_Materials)
            Object::Delete(material);
        for (Object* object : m_Others)
            Object::Delete(object);
        SetGfxDevice(m_PreviousDevice);
        UI::SetCanvasDisplayHooks(m_SavedHooks);
    }

    Canvas& MakeCanvas(const char* name, int renderMode, Canvas* parent = nullptr)
    {
        GameObject* go = CreateGameObject(name, {"RectTransform"});
        m_Objects.push_back(go);
        if (parent != nullptr)
            go->QueryComponent<Transform>()->SetParent(parent->GetGameObject().QueryComponent<Transform>());
        Canvas* canvas = static_cast<Canvas*>(AddComponentByName(*go, "Canvas"));
        canvas->SetOwnRenderMode(renderMode);
        return *canvas;
    }
    Camera& MakeCamera(int targetDisplay = 0)
    {
        GameObject* go = CreateGameObject("Camera", {"Transform", "Camera"});
        m_Objects.push_back(go);
        Camera& camera = *go->QueryComponent<Camera>();
        camera.SetTargetDisplay(targetDisplay);
        return camera;
    }
    Material& MakeMaterial()
    {
        Material* material = Object::Produce<Material>();
        m_Materials.push_back(material);
        return *material;
    }

    // Sets the canvas's batches as batching would leave them, with buffers that hold no device
    // buffer and content bounds of the given box.
    void GiveBatches(Canvas& canvas, const std::vector<BatchPlan>& plans,
                     const MinMaxAABB& bounds = MinMaxAABB(Vector3f(0, 0, 0), Vector3f(100, 50, 0)))
    {
        UI::CanvasBatchData& data = canvas.GetRenderData().batchData;
        for (const BatchPlan& plan : plans)
        {
            CanvasBatch batch = {plan.placeholder ? 1u : 0u, plan.materialId, int32_t(data.drawRecords.size()),
                                 int32_t(plan.recordsClip.size())};
            for (bool clips : plan.recordsClip)
            {
                CanvasDrawRecord record;
                record.properties = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
                record.properties->SetFloat(Name("_UseClipRect"), 0, clips ? 1.0f : 0.0f);
                record.range = {0, uint32_t(data.drawRecords.size() * 12), 6, 0, 0, 4, 0, 0};
                data.drawRecords.push_back(record);
            }
            data.batches.push_back(batch);
        }
        data.drawRecordsInUse = uint32_t(data.drawRecords.size());
        if (data.vertexBuffer == nullptr)
            data.vertexBuffer = VIREL_NEW(ScopedGfxBuffer, kMemGeometry)(nullptr, kMemGeometry);
        if (data.indexBuffer == nullptr)
            data.indexBuffer = VIREL_NEW(ScopedGfxBuffer, kMemGeometry)(nullptr, kMemGeometry);
        data.vertexStride = 24;
        data.bounds = bounds;
        canvas.SetBoundsDirtyUpwards();
    }

    // The per-camera list of the camera (null when it has none).
    static const IntermediateRenderers* ListOf(const Camera& camera)
    {
        return GetPerCameraIntermediateRenderers()->Find(camera.GetInstanceID());
    }
    static size_t CountFor(const Camera& camera)
    {
        const IntermediateRenderers* list = ListOf(camera);
        return list != nullptr ? list->GetCount() : 0;
    }
    static const CanvasBatchIntermediateRenderer& RendererAt(const Camera& camera, size_t index)
    {
        return *static_cast<const CanvasBatchIntermediateRenderer*>(ListOf(camera)->GetNodes()[index].renderer);
    }

    RecordingGfxDevice m_Device;
    GfxDevice* m_PreviousDevice = nullptr;
    const UI::CanvasDisplayHooks* m_SavedHooks = nullptr;
    std::vector<GameObject*> m_Objects;
    std::vector<Material*> m_Materials;
    std::vector<Object*> m_Others;
};

TEST_F(CanvasDrawingTest, TheOverlayPassClearsTheStencilAloneAndSetsUpTheDisplay)
{
    struct Case
    {
        int display;
        int width;
        int height;
    };
    // Display 0 and a display past the connected ones take the screen's size.
    const Case cases[] = {{0, 800, 600}, {1, 1001, 501}, {2, 1002, 502}, {5, 800, 600}};
    int screenParams = -1;
    ASSERT_TRUE(FindBuiltinVectorParam("_ScreenParams", &screenParams));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.display);
        m_Device.GetLog().Clear();
        UI::BeginCanvasOverlayPass(c.display);
        const std::vector<const GfxCallRecord*> clears = m_Device.GetLog().Calls(kClearSlot);
        ASSERT_EQ(1u, clears.size());
        EXPECT_EQ(uint64_t(kGfxClearStencil), clears[0]->arguments[0].unsignedValue);
        const std::vector<const GfxCallRecord*> viewports = m_Device.GetLog().Calls(kViewportSlot);
        ASSERT_EQ(1u, viewports.size());
        RectInt viewport;
        std::memcpy(&viewport, viewports[0]->arguments[0].bytes.data(), sizeof(viewport));
        EXPECT_EQ(0, viewport.x);
        EXPECT_EQ(0, viewport.y);
        EXPECT_EQ(c.width, viewport.width);
        EXPECT_EQ(c.height, viewport.height);
        const Vector4f& params = m_Device.GetBuiltinParams().vectors[screenParams];
        EXPECT_FLOAT_EQ(float(c.width), params.x);
        EXPECT_FLOAT_EQ(float(c.height), params.y);
        EXPECT_FLOAT_EQ(1.0f + 1.0f / float(c.width), params.z);
        EXPECT_FLOAT_EQ(1.0f + 1.0f / float(c.height), params.w);
        EXPECT_TRUE(m_Device.GetBuiltinParams().dirty);
        EXPECT_EQ(UI::kCanvasDepthAlways, UI::GetCanvasDepthComparison());
    }
}

// Each display's pass clears only the stencil, once, and draws only its own overlay canvases
// (each batch drawn sets its canvas's overlay matrices); an overlay without batches still clears
// when it is the first to take part; a display without overlays is left alone.
TEST_F(CanvasDrawingTest, EachDisplayDrawsOnlyItsOwnOverlays)
{
    Material& material = MakeMaterial();
    Canvas& first = MakeCanvas("First", UI::kCanvasOverlay);
    Canvas& second = MakeCanvas("Second", UI::kCanvasOverlay);
    second.SetTargetDisplay(1);
    Canvas& empty = MakeCanvas("Empty", UI::kCanvasOverlay);
    empty.SetTargetDisplay(2);
    Canvas& world = MakeCanvas("World", UI::kCanvasWorld);
    GiveBatches(first, {{false, material.GetInstanceID(), {false}}, {false, material.GetInstanceID(), {false}}});
    GiveBatches(second, {{false, material.GetInstanceID(), {false}}});
    GiveBatches(world, {{false, material.GetInstanceID(), {false}}});
    UI::CanvasManager& manager = *UI::GetCanvasManager();

    struct Case
    {
        int display;
        int clears;
        int batchesDrawn;
        const Canvas* drawn;
    };
    const Case cases[] = {{0, 1, 2, &first}, {1, 1, 1, &second}, {2, 1, 0, nullptr}, {3, 0, 0, nullptr}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.display);
        m_Device.GetLog().Clear();
        manager.RenderOverlays(c.display);
        EXPECT_EQ(c.clears, m_Device.GetLog().Count(kClearSlot));
        const std::vector<const GfxCallRecord*> projections = m_Device.GetLog().Calls(kSetProjectionSlot);
        ASSERT_EQ(size_t(c.batchesDrawn), projections.size());
        for (const GfxCallRecord* projection : projections)
        {
            Matrix4x4f matrix;
            std::memcpy(&matrix, projection->arguments[0].bytes.data(), sizeof(matrix));
            const Matrix4x4f expected = c.drawn->GetOverlayProjection();
            for (int i = 0; i < 16; ++i)
                EXPECT_FLOAT_EQ(expected.m_Data[i], matrix.m_Data[i]);
        }
    }
}

// A nested canvas draws in place of its placeholder batch, and its batches are numbered there.
TEST_F(CanvasDrawingTest, NestedCanvasesDrawAndRegisterInPlaceOfTheirPlaceholders)
{
    Material& material = MakeMaterial();
    Canvas& root = MakeCanvas("Root", UI::kCanvasWorld);
    Canvas& nested = MakeCanvas("Nested", UI::kCanvasWorld, &root);
    ASSERT_EQ(&root, nested.GetParentCanvas());
    GiveBatches(
        root,
        {{false, material.GetInstanceID(), {false}}, {true, 0, {}}, {false, material.GetInstanceID(), {false, false}}});
    GiveBatches(nested, {{false, material.GetInstanceID(), {true}}});
    Camera& camera = MakeCamera();

    UI::GetCanvasManager()->RenderForCamera(camera);
    ASSERT_EQ(3u, CountFor(camera));
    const size_t records[] = {1, 1, 2};
    for (size_t i = 0; i < 3; ++i)
    {
        const CanvasBatchIntermediateRenderer& renderer = RendererAt(camera, i);
        EXPECT_EQ(uint16_t(i + 1), renderer.GetSortTieBreak()) << "numbered in drawing order";
        EXPECT_EQ(records[i], renderer.GetSubBatches().size()) << i;
    }
    EXPECT_FALSE(material.IsKeywordEnabled("VIREL_UI_CLIP_RECT")) << "set by the last batch registered";
}

// Registration sets the depth comparison to less or equal; a world canvas reaches every
// off-screen and on-screen camera of the display asked for, a camera canvas only its camera, and
// one count numbers every batch of the call in list order; a camera that renders outside the
// frame takes its canvases even while it is not added.
TEST_F(CanvasDrawingTest, WorldCanvasesReachEveryCameraAndCameraCanvasesTheirOwn)
{
    Material& material = MakeMaterial();
    const int32_t id = material.GetInstanceID();
    Camera& onScreen = MakeCamera();
    Camera& otherDisplay = MakeCamera(1);
    Camera& offScreen = MakeCamera();
    RenderTexture* target = Object::Produce<RenderTexture>();
    m_Others.push_back(target);
    offScreen.SetTargetTexture(target);
    Camera& disabled = MakeCamera();
    disabled.SetEnabled(false);
    Canvas& world = MakeCanvas("World", UI::kCanvasWorld);
    Canvas& own = MakeCanvas("Own", UI::kCanvasCamera);
    own.SetCamera(&onScreen);
    ASSERT_EQ(UI::kCanvasCamera, own.GetRenderMode());
    GiveBatches(world, {{false, id, {false}}});
    GiveBatches(own, {{false, id, {false}}, {false, id, {false}}});
    UI::CanvasManager& manager = *UI::GetCanvasManager();
    GetGlobalShaderProperties().SetFloat(UI::GetCanvasDepthComparisonProperty(), 0, UI::kCanvasDepthAlways);

    manager.RegisterWithCameras(UI::kCanvasOffScreenCameras | UI::kCanvasOnScreenCameras, -1);
    EXPECT_EQ(UI::kCanvasDepthLessEqual, UI::GetCanvasDepthComparison());
    ASSERT_EQ(3u, CountFor(onScreen));
    EXPECT_EQ(1u, CountFor(otherDisplay));
    ASSERT_EQ(1u, CountFor(offScreen));
    EXPECT_EQ(0u, CountFor(disabled));
    // The off-screen cameras first: the world canvas's batch is numbered 1 there.
    EXPECT_EQ(1u, RendererAt(offScreen, 0).GetSortTieBreak());
    for (size_t i = 1; i < 3; ++i)
        EXPECT_LT(RendererAt(onScreen, i - 1).GetSortTieBreak(), RendererAt(onScreen, i).GetSortTieBreak());

    ResetSceneIntermediateRenderers();
    manager.RegisterWithCameras(UI::kCanvasOnScreenCameras, 0);
    EXPECT_EQ(3u, CountFor(onScreen));
    EXPECT_EQ(0u, CountFor(otherDisplay));
    EXPECT_EQ(0u, CountFor(offScreen));

    ResetSceneIntermediateRenderers();
    manager.RenderForCamera(disabled);
    ASSERT_EQ(1u, CountFor(disabled)) << "the world canvas only";
    EXPECT_EQ(1u, RendererAt(disabled, 0).GetSortTieBreak());
}

// A camera that renders outside the frame calls the standalone-render list, through which the
// world canvases and its own camera canvases reach it, and no other camera.
TEST_F(CanvasDrawingTest, ACameraRenderingOutsideTheFrameTakesItsCanvases)
{
    Material& material = MakeMaterial();
    Camera& camera = MakeCamera();
    Camera& other = MakeCamera();
    Canvas& own = MakeCanvas("Own", UI::kCanvasCamera);
    own.SetCamera(&camera);
    Canvas& others = MakeCanvas("Others", UI::kCanvasCamera);
    others.SetCamera(&other);
    Canvas& world = MakeCanvas("World", UI::kCanvasWorld);
    for (Canvas* canvas : {&own, &others, &world})
        GiveBatches(*canvas, {{false, material.GetInstanceID(), {false}}});

    GetGlobalCallbackTable().cameraStandaloneRender.Invoke(&camera);
    EXPECT_EQ(2u, CountFor(camera));
    EXPECT_EQ(0u, CountFor(other));
    EXPECT_EQ(UI::kCanvasDepthLessEqual, UI::GetCanvasDepthComparison());
}

// A batch's renderer sorts by its sorting owner's layer value and order, carries the bounds of
// the owner's whole content in canvas space under the root's matrix, the batch's material, the
// canvas's layer and each draw record with one more reference on its sheet.
TEST_F(CanvasDrawingTest, ABatchRendererCarriesItsOwnersKeyAndBoundsAndTheBatchsRecords)
{
    Material& material = MakeMaterial();
    Canvas& canvas = MakeCanvas("Canvas", UI::kCanvasWorld);
    canvas.GetGameObject().SetLayer(5);
    canvas.SetSortingOrder(-1);
    canvas.GetGameObject().QueryComponent<Transform>()->SetLocalPosition(Vector3f(3, 4, 5));
    GiveBatches(canvas, {{false, material.GetInstanceID(), {false, true}}},
                MinMaxAABB(Vector3f(10, 20, 0), Vector3f(110, 70, 2)));
    Camera& camera = MakeCamera();

    UI::GetCanvasManager()->RenderForCamera(camera);
    ASSERT_EQ(1u, CountFor(camera));
    const CanvasBatchIntermediateRenderer& renderer = RendererAt(camera, 0);
    EXPECT_EQ(0x80007FFFu, renderer.GetSortingKey());
    EXPECT_EQ(BaseRenderer::kNoSortingGroup << 12, renderer.GetSortingGroupWord());
    EXPECT_EQ(5, renderer.GetLayer());
    EXPECT_EQ(material.GetInstanceID(), renderer.GetMaterialID(0));
    const AABB& local = renderer.GetTransformInfo().localAABB;
    EXPECT_EQ(Vector3f(60, 45, 1), local.GetCenter());
    EXPECT_EQ(Vector3f(50, 25, 1), local.GetExtent());
    EXPECT_EQ(Vector3f(3, 4, 5), renderer.GetTransformInfo().worldMatrix.GetPosition());
    const UI::CanvasBatchData& data = canvas.GetRenderData().batchData;
    EXPECT_EQ(data.vertexBuffer, renderer.GetVertexBuffer());
    EXPECT_EQ(data.indexBuffer, renderer.GetIndexBuffer());
    ASSERT_EQ(2u, renderer.GetSubBatches().size());
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(data.drawRecords[i].properties, renderer.GetSubBatches()[i].properties);
        EXPECT_EQ(2, data.drawRecords[i].properties->GetRefCount());
        EXPECT_EQ(data.drawRecords[i].range.firstIndexByte, renderer.GetSubBatches()[i].range.firstIndexByte);
    }
    EXPECT_TRUE(material.IsKeywordEnabled("VIREL_UI_CLIP_RECT")) << "a record clips";
}

// No renderer for a sorting owner whose content bounds are empty; a batch whose material is gone
// still gives one, which draws nothing, and draws nothing as an overlay either.
TEST_F(CanvasDrawingTest, EmptyContentMakesNoRendererAndAMissingMaterialDrawsNothing)
{
    Camera& camera = MakeCamera();
    Material& material = MakeMaterial();
    Canvas& empty = MakeCanvas("Empty", UI::kCanvasWorld);
    GiveBatches(empty, {{false, material.GetInstanceID(), {false}}}, MinMaxAABB());
    UI::GetCanvasManager()->RenderForCamera(camera);
    EXPECT_EQ(0u, CountFor(camera));

    Material* gone = Object::Produce<Material>();
    const int32_t goneId = gone->GetInstanceID();
    Object::Delete(gone);
    Canvas& world = MakeCanvas("World", UI::kCanvasWorld);
    GiveBatches(world, {{false, goneId, {false}}});
    UI::GetCanvasManager()->RenderForCamera(camera);
    EXPECT_EQ(1u, CountFor(camera));

    Canvas& overlay = MakeCanvas("Overlay", UI::kCanvasOverlay);
    GiveBatches(overlay, {{false, goneId, {false}}});
    m_Device.GetLog().Clear();
    overlay.DrawOverlay();
    EXPECT_EQ(0, m_Device.GetLog().Count(kDrawBuffersSlot));
}

TEST_F(CanvasDrawingTest, TheClipKeywordFollowsTheBatchsRecords)
{
    Canvas& canvas = MakeCanvas("Canvas", UI::kCanvasOverlay);
    Material& material = MakeMaterial();
    GiveBatches(canvas, {{false, material.GetInstanceID(), {false, false}},
                         {false, material.GetInstanceID(), {false, true}},
                         {false, material.GetInstanceID(), {}}});
    const std::vector<CanvasBatch>& batches = {canvas.GetRenderData().batchData.batches.begin(),
                                               canvas.GetRenderData().batchData.batches.end()};
    const bool expected[] = {false, true, false};
    for (size_t i = 0; i < 3; ++i)
    {
        canvas.SetClipRectKeyword(batches[i], material);
        EXPECT_EQ(expected[i], material.IsKeywordEnabled("VIREL_UI_CLIP_RECT")) << i;
    }
}

// Layer value 0 and order 0 put 32768 in both halves of the sorting key; -1 puts 32767; the
// renderer sorts in no sorting group.
TEST_F(CanvasDrawingTest, BatchSortingKeysPackTheLayerValueAndTheOrder)
{
    struct Case
    {
        int16_t layerValue;
        int16_t order;
        uint32_t key;
    };
    const Case cases[] = {{0, 0, 0x80008000u}, {0, -1, 0x80007FFFu},        {-1, 0, 0x7FFF8000u},
                          {2, 5, 0x80028005u}, {32767, 32767, 0xFFFFFFFFu}, {-32768, -32768, 0x00000000u}};
    for (const Case& c : cases)
    {
        const uint64_t packed = UI::GetCanvasBatchSortingData(c.layerValue, c.order);
        EXPECT_EQ(c.key, uint32_t(packed >> 32)) << c.layerValue << ", " << c.order;
        EXPECT_EQ(BaseRenderer::kNoSortingGroup << 12, uint32_t(packed)) << c.layerValue << ", " << c.order;
    }
}
} // namespace canvas_drawing_test
