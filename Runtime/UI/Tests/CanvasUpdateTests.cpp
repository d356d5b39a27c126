// A canvas's per-frame update over a scene: the gather in hierarchy order with pop slots and
// nested-canvas placeholders, the drawing order over a sorting owner's tree, the order of nested
// canvases, and which updates rebuild the batches.

#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/GfxDevice/ScopedGfxBuffer.h"
#include "Runtime/GfxDevice/Testing/DynamicVBOTestDevice.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/Tests/CanvasTestScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
using UI::Canvas;
using UI::CanvasRenderer;

// Runs each test on a graphics device that keeps its buffers in host memory, so a test can count
// the fill jobs' writes and compare the bytes they left. The device is installed before any canvas
// is made and stays until the scene has been torn down.
class CanvasUpdateTest : public CanvasSceneTest
{
protected:
    void SetUp() override
    {
        // A scheduler may already exist, so one is created only when there is none. m_OwnScheduler
        // stays false if that creation fails, and TearDown then destroys nothing it did not make.
        if (GetJobScheduler() == nullptr)
            m_OwnScheduler = CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
        m_Device = VIREL_NEW(HostBufferDevice, kMemGfxDevice)();
        SetGfxDevice(m_Device);
        m_Material = &MakeMaterial();
    }
    void TearDown() override
    {
        // The base's teardown comes first, while the device and the scheduler are still in place
        // for whatever the canvases hold. The global device pointer is cleared before the device
        // behind it is deleted.
        CanvasSceneTest::TearDown();
        SetGfxDevice(nullptr);
        VIREL_DELETE(m_Device, kMemGfxDevice);
        if (m_OwnScheduler)
            DestroyJobScheduler();
    }

    // A renderer showing a 10 x 10 quad with the test's material.
    CanvasRenderer& MakeImage(const char* name, GameObject& parent)
    {
        CanvasRenderer& renderer = MakeRenderer(name, parent);
        renderer.SetMesh(&MakeQuads(name, 1));
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(m_Material, 0);
        return renderer;
    }
    // Waits for the jobs too: the batches, the bounds and the write count are settled only once
    // they have finished, so a check straight after UpdateBatches alone could read half-done
    // results.
    static void Update(Canvas& canvas)
    {
        canvas.UpdateBatches();
        canvas.WaitForBatches();
    }
    // The fill jobs' writes so far: two buffer writes end per fill.
    size_t Fills() const { return m_Device->endedWrites.size() / 2; }

    GfxDeviceTestScope m_Scope;
    HostBufferDevice* m_Device = nullptr;
    Material* m_Material = nullptr;
    bool m_OwnScheduler = false;
};

// Slots follow a depth-first walk: Mask takes 0, its child Inside 1, Mask's pop slot 2 once its
// children are done, and After 3. The pop slot therefore uses up a depth, which is why After is at
// 3 and not 2.
TEST_F(CanvasUpdateTest, GatherRegistersInHierarchyOrderWithPopSlotsAfterTheChildren)
{
    Canvas& canvas = MakeCanvas("Canvas");
    CanvasRenderer& mask = MakeImage("Mask", canvas.GetGameObject());
    CanvasRenderer& inside = MakeImage("Inside", mask.GetGameObject());
    CanvasRenderer& after = MakeImage("After", canvas.GetGameObject());
    mask.SetHasPopInstruction(true);
    Update(canvas);

    const UI::CanvasData& data = canvas.GetRenderData();
    // An ASSERT, since the lines below index the slots and would read past the end of a shorter
    // list.
    ASSERT_EQ(4u, data.slots.size());
    EXPECT_EQ(&mask.GetMainSlot(), data.slots[0]);
    EXPECT_EQ(&inside.GetMainSlot(), data.slots[1]);
    EXPECT_EQ(&mask.GetPopSlot(), data.slots[2]);
    EXPECT_EQ(&after.GetMainSlot(), data.slots[3]);
    EXPECT_EQ(std::vector<int32_t>({0, 1, 3}),
              std::vector<int32_t>({mask.GetAbsoluteDepth(), inside.GetAbsoluteDepth(), after.GetAbsoluteDepth()}));
    // Three quads of 4 vertices make 12, and the mask's pop slot adds its 4 again, which gives the
    // 16 expected below.
    EXPECT_EQ(2, mask.GetPopSlot().absoluteDepth);
    // The pop slot counts the renderer a second time.
    EXPECT_EQ(16u, data.vertexTotal);
    EXPECT_FALSE(canvas.GetRenderData().batchData.batches.empty());
    // The content bounds are those of the batches, in canvas space.
    EXPECT_EQ(Vector3f(0, 0, 0), canvas.GetContentBounds().m_Min);
    EXPECT_EQ(Vector3f(10, 10, 0), canvas.GetContentBounds().m_Max);
}

// The root lists three renderables but only two slots, because the nested canvas takes a place in
// the order without giving the root a slot. Updating the root alone is enough to gather the nested
// canvas as well, and Inner's depth of 1 falls between First at 0 and Last at 2.
TEST_F(CanvasUpdateTest, NestedCanvasesStandAsPlaceholdersAndAreNumberedWhereTheyStand)
{
    Canvas& root = MakeCanvas("Root");
    CanvasRenderer& first = MakeImage("First", root.GetGameObject());
    Canvas& nested = MakeCanvas("Nested", &root.GetGameObject());
    CanvasRenderer& inner = MakeImage("Inner", nested.GetGameObject());
    CanvasRenderer& last = MakeImage("Last", root.GetGameObject());
    ASSERT_EQ(&root, nested.GetParentCanvas());
    Update(root);

    const UI::CanvasData& data = root.GetRenderData();
    ASSERT_EQ(3u, data.renderables.size());
    EXPECT_EQ(1, data.renderables[1].nestedCanvas);
    EXPECT_EQ(0.0f, nested.GetOrderInParent());
    // The nested canvas's renderer belongs to it, not to the root.
    EXPECT_EQ(&nested.GetRenderData(), inner.GetMainSlot().owner);
    EXPECT_EQ(2u, data.slots.size());
    EXPECT_EQ(std::vector<int32_t>({0, 1, 2}),
              std::vector<int32_t>({first.GetAbsoluteDepth(), inner.GetAbsoluteDepth(), last.GetAbsoluteDepth()}));
    const UI::CanvasBatchData& batches = data.batchData;
    // All three images share one material, yet First and Last stay in separate batches because the
    // placeholder stands between them.
    ASSERT_EQ(3u, batches.batches.size());
    EXPECT_EQ(1u, batches.batches[1].placeholder);
}

TEST_F(CanvasUpdateTest, OnlyChangedCanvasesRebuild)
{
    Canvas& canvas = MakeCanvas("Canvas");
    CanvasRenderer& image = MakeImage("Image", canvas.GetGameObject());
    Update(canvas);
    // Later checks compare against this count and not a fixed number, as the first update is only
    // required to fill at least once.
    const size_t fills = Fills();
    EXPECT_GE(fills, 1u);
    Update(canvas);
    EXPECT_EQ(fills, Fills());
    EXPECT_EQ(1u, canvas.GetRenderData().batchData.batches.size());

    // Setting the colour it already has still counts as a change, so exactly one more fill is
    // expected.
    image.SetColor(image.GetColor());
    Update(canvas);
    EXPECT_EQ(fills + 1, Fills());
}

// A rebuild after colour changes alone keeps the last one's elements and drawing order; it must
// give what a rebuild from scratch gives, also when an alpha reaches or leaves 0 or a material
// goes away meanwhile. Two equal canvases take the same changes, the second always rebuilt
// from scratch.
TEST_F(CanvasUpdateTest, ARebuildAfterColoursAloneGivesWhatAFullRebuildGives)
{
    Material* other = Object::Produce<Material>();
    // Kept because the pointer dangles once a step has destroyed the material; looking up the ID
    // tells whether it still exists.
    const int32_t otherID = other->GetInstanceID();
    struct Scene
    {
        Canvas* canvas;
        std::vector<CanvasRenderer*> images;
    };
    Scene scenes[2];
    for (Scene& scene : scenes)
    {
        scene.canvas = &MakeCanvas("Canvas");
        // Overlapping images of two materials, so that the depths and batches depend on the order.
        for (int i = 0; i < 4; ++i)
        {
            // The images start at x = 0, 6, 12 and 18 and are 10 wide, so each overlaps the next
            // by 4. The third uses the other material, so it cannot share a batch with its
            // neighbours and the drawing order shows in the result.
            CanvasRenderer& image = MakeImage("Image", scene.canvas->GetGameObject());
            TransformOf(image).SetLocalPosition(Vector3f(float(i) * 6.0f, 0.0f, 0.0f));
            if (i == 2)
                image.SetMaterial(other, 0);
            scene.images.push_back(&image);
        }
    }
    // Each new canvas makes the listed ones regather: both are updated once they are there.
    for (Scene& scene : scenes)
        Update(*scene.canvas);
    // One change, applied to both scenes, with keptOrder saying whether the first scene's rebuild
    // should have reused its previous order. The second scene must never report that it did.
    struct Step
    {
        const char* name;
        std::function<void(Scene&)> change;
        bool keptOrder;
    };
    // The steps build on one another, so their order matters. The second image's alpha goes from
    // 0.5 to 0 and then to 1; both crossings change which elements are drawn and rule out reuse,
    // while the next colour change leaves every alpha above 0 and allows it again.
    const Step steps[] = {
        {"every colour",
         [](Scene& s)
         {
             for (CanvasRenderer* r : s.images)
                 r->SetColor(ColorRGBA(0.5f, 0.25f, 1.0f, 0.5f));
         },
         true},
        {"an alpha reaching 0", [](Scene& s) { s.images[1]->SetColor(ColorRGBA(1.0f, 1.0f, 1.0f, 0.0f)); }, false},
        {"that alpha leaving 0", [](Scene& s) { s.images[1]->SetColor(ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f)); }, false},
        {"a colour again", [](Scene& s) { s.images[3]->SetColor(ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f)); }, true},
        {"a colour after a material went away",
         [&](Scene& s)
         {
             // The step runs once per scene but the material is shared, so the second call finds
             // it already gone and must not destroy it again.
             if (Object::IDToPointer(otherID) != nullptr)
                 DestroySingleObject(other);
             s.images[0]->SetColor(ColorRGBA(0.0f, 0.0f, 1.0f, 1.0f));
         },
         false},
        // The element left out for its material might come back: never kept from then on.
        {"a colour with an element left out for its material",
         [](Scene& s) { s.images[0]->SetColor(ColorRGBA(1.0f, 1.0f, 0.0f, 1.0f)); }, false},
        {"a move with a colour",
         [](Scene& s)
         {
             // Moves the last image from x = 18 to 30, clear of the third one, which ends at 22.
             // The overlap that shaped the order is gone, so the colour change made with it must
             // not lead to reuse.
             TransformOf(*s.images[3]).SetLocalPosition(Vector3f(30.0f, 0.0f, 0.0f));
             s.images[3]->SetColor(ColorRGBA(1.0f, 0.0f, 1.0f, 1.0f));
         },
         false},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        for (Scene& scene : scenes)
            step.change(scene);
        // Forces the second scene through a full rebuild even when the step changed colours only;
        // without it both scenes could take the short path and the comparison would prove nothing.
        scenes[1].canvas->GetRenderData().layoutChanges = true;
        for (Scene& scene : scenes)
            Update(*scene.canvas);
        const UI::CanvasBatchData& kept = scenes[0].canvas->GetRenderData().batchData;
        const UI::CanvasBatchData& full = scenes[1].canvas->GetRenderData().batchData;
        EXPECT_EQ(step.keptOrder, kept.keptOrder);
        EXPECT_FALSE(full.keptOrder);
        // The loop below reads both lists with one index, so a difference in length has to end the
        // test here.
        ASSERT_EQ(full.batches.size(), kept.batches.size());
        for (size_t b = 0; b < full.batches.size(); ++b)
        {
            EXPECT_EQ(full.batches[b].materialId, kept.batches[b].materialId);
            EXPECT_EQ(full.batches[b].drawRecordCount, kept.batches[b].drawRecordCount);
        }
        ASSERT_EQ(full.drawRecordsInUse, kept.drawRecordsInUse);
        uint32_t vertices = 0;
        uint32_t indices = 0;
        for (uint32_t d = 0; d < full.drawRecordsInUse; ++d)
        {
            const GfxDrawRange& a = kept.drawRecords[d].range;
            const GfxDrawRange& b = full.drawRecords[d].range;
            EXPECT_EQ(b.firstIndexByte, a.firstIndexByte);
            EXPECT_EQ(b.indexCount, a.indexCount);
            EXPECT_EQ(b.baseVertex, a.baseVertex);
            EXPECT_EQ(b.vertexCount, a.vertexCount);
            // Finds how far the draw records reach, so that only bytes in use are compared and not
            // whatever lies behind them in the buffers.
            vertices = std::max(vertices, b.baseVertex + b.vertexCount);
            // Indices are two bytes each: a record starting at byte 12 with 6 indices ends at
            // index 12 / 2 + 6 = 12.
            indices = std::max(indices, b.firstIndexByte / 2 + b.indexCount);
        }
        // Comparing zero bytes always succeeds, so an empty result must fail here first.
        ASSERT_GT(vertices, 0u);
        EXPECT_EQ(0, std::memcmp(HostBufferDevice::Bytes(full.vertexBuffer->GetBuffer()),
                                 HostBufferDevice::Bytes(kept.vertexBuffer->GetBuffer()), size_t(vertices) * 24));
        EXPECT_EQ(0, std::memcmp(HostBufferDevice::Bytes(full.indexBuffer->GetBuffer()),
                                 HostBufferDevice::Bytes(kept.indexBuffer->GetBuffer()), size_t(indices) * 2));
    }
    if (Object::IDToPointer(otherID) != nullptr)
        DestroySingleObject(other);
}

// Alpha 0 on the group drops the batches and the fill jobs but not the gathered list, which still
// holds the image.
TEST_F(CanvasUpdateTest, ATransparentCanvasKeepsItsRenderablesButHasNoBatches)
{
    Canvas& canvas = MakeCanvas("Canvas");
    MakeImage("Image", canvas.GetGameObject());
    UI::CanvasGroup* group = static_cast<UI::CanvasGroup*>(AddComponentByName(canvas.GetGameObject(), "CanvasGroup"));
    ASSERT_NE(nullptr, group);
    group->SetAlpha(0.0f);
    Update(canvas);
    EXPECT_EQ(1u, canvas.GetRenderData().renderables.size());
    EXPECT_TRUE(canvas.GetRenderData().batchData.batches.empty());
    EXPECT_EQ(0u, Fills());
}

TEST_F(CanvasUpdateTest, MovingTheCanvasRebuildsIt)
{
    Canvas& canvas = MakeCanvas("Canvas", nullptr, UI::kCanvasWorld);
    MakeImage("Image", canvas.GetGameObject());
    Update(canvas);
    const size_t fills = Fills();
    // worldToCanvas is the inverse of the canvas's placement, so moving it to x = 5 gives -5
    // there. The move alone, with no change to the image, costs one more fill.
    TransformOf(canvas).SetPosition(Vector3f(5, 0, 0));
    Update(canvas);
    EXPECT_EQ(fills + 1, Fills());
    EXPECT_EQ(-5.0f, canvas.GetRenderData().worldToCanvas.GetPosition().x);
}

TEST_F(CanvasUpdateTest, ANestedCanvasMovedAmongItsSiblingsDrawsAtItsNewPlace)
{
    Canvas& root = MakeCanvas("Root");
    CanvasRenderer& first = MakeImage("First", root.GetGameObject());
    Canvas& nested = MakeCanvas("Nested", &root.GetGameObject());
    CanvasRenderer& inner = MakeImage("Inner", nested.GetGameObject());
    Update(root);
    ASSERT_EQ(std::vector<int32_t>({0, 1}), std::vector<int32_t>({first.GetAbsoluteDepth(), inner.GetAbsoluteDepth()}));

    // Putting the nested canvas in front of First swaps the depths: Inner goes from 1 to 0 and
    // First from 0 to 1. The placeholder moves to the head of the root's list.
    TransformOf(nested).SetSiblingIndex(0);
    Update(root);
    EXPECT_EQ(0.0f, nested.GetOrderInParent());
    EXPECT_EQ(1u, root.GetRenderData().renderables[0].nestedCanvas);
    EXPECT_EQ(std::vector<int32_t>({1, 0}), std::vector<int32_t>({first.GetAbsoluteDepth(), inner.GetAbsoluteDepth()}));
}

TEST_F(CanvasUpdateTest, NestedCanvasesSortByLayerOutsideOverlaysThenOrderThenPlace)
{
    Canvas& root = MakeCanvas("Root", nullptr, UI::kCanvasWorld);
    Canvas& a = MakeCanvas("A", &root.GetGameObject());
    Canvas& b = MakeCanvas("B", &root.GetGameObject());
    // A negative order comes after 0, not before it: -1 against 0 puts B first. Two equal orders
    // of -1 give false, as a strict ordering must, since neither may come before the other.
    const struct
    {
        float orderA, orderB;
        bool aFirst;
    } kCases[] = {
        {0.0f, 1.0f, true}, {1.0f, 0.0f, false}, {-1.0f, 0.0f, false}, {0.0f, -1.0f, true}, {-1.0f, -1.0f, false},
    };
    for (const auto& c : kCases)
    {
        a.SetOrderInParent(c.orderA);
        b.SetOrderInParent(c.orderB);
        EXPECT_EQ(c.aFirst, UI::CompareNestedCanvasOrder(&a, &b)) << c.orderA << " against " << c.orderB;
    }
}

} // namespace
