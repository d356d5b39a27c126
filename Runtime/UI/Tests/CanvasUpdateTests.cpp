// A canvas's per-frame update over a scene: the gather in hierarchy order with pop slots and
// nested-canvas placeholders, the drawing order over a sorting owner's tree, the order of nested
// canvases, and which updates rebuild the batches.

#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/GfxDevice/Tests/DynamicVBOTestDevice.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/Tests/CanvasTestScene.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using UI::Canvas;
using UI::CanvasRenderer;

class CanvasUpdateTest : public CanvasSceneTest
{
protected:
    void SetUp() override
    {
        if (GetJobScheduler() == nullptr)
            m_OwnScheduler = CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
        m_Device = VIREL_NEW(HostBufferDevice, kMemGfxDevice)();
        SetGfxDevice(m_Device);
        m_Material = &MakeMaterial();
    }
    void TearDown() override
    {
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

TEST_F(CanvasUpdateTest, GatherRegistersInHierarchyOrderWithPopSlotsAfterTheChildren)
{
    Canvas& canvas = MakeCanvas("Canvas");
    CanvasRenderer& mask = MakeImage("Mask", canvas.GetGameObject());
    CanvasRenderer& inside = MakeImage("Inside", mask.GetGameObject());
    CanvasRenderer& after = MakeImage("After", canvas.GetGameObject());
    mask.SetHasPopInstruction(true);
    Update(canvas);

    const UI::CanvasData& data = canvas.GetRenderData();
    ASSERT_EQ(4u, data.slots.size());
    EXPECT_EQ(&mask.GetMainSlot(), data.slots[0]);
    EXPECT_EQ(&inside.GetMainSlot(), data.slots[1]);
    EXPECT_EQ(&mask.GetPopSlot(), data.slots[2]);
    EXPECT_EQ(&after.GetMainSlot(), data.slots[3]);
    EXPECT_EQ(std::vector<int32_t>({0, 1, 3}),
              std::vector<int32_t>({mask.GetAbsoluteDepth(), inside.GetAbsoluteDepth(), after.GetAbsoluteDepth()}));
    EXPECT_EQ(2, mask.GetPopSlot().absoluteDepth);
    // The pop slot counts the renderer a second time.
    EXPECT_EQ(16u, data.vertexTotal);
    EXPECT_FALSE(canvas.GetRenderData().batchData.batches.empty());
    // The content bounds are those of the batches, in canvas space.
    EXPECT_EQ(Vector3f(0, 0, 0), canvas.GetContentBounds().m_Min);
    EXPECT_EQ(Vector3f(10, 10, 0), canvas.GetContentBounds().m_Max);
}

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
    ASSERT_EQ(3u, batches.batches.size());
    EXPECT_EQ(1u, batches.batches[1].placeholder);
}

TEST_F(CanvasUpdateTest, OnlyChangedCanvasesRebuild)
{
    Canvas& canvas = MakeCanvas("Canvas");
    CanvasRenderer& image = MakeImage("Image", canvas.GetGameObject());
    Update(canvas);
    const size_t fills = Fills();
    EXPECT_GE(fills, 1u);
    Update(canvas);
    EXPECT_EQ(fills, Fills());
    EXPECT_EQ(1u, canvas.GetRenderData().batchData.batches.size());

    image.SetColor(image.GetColor());
    Update(canvas);
    EXPECT_EQ(fills + 1, Fills());
}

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
