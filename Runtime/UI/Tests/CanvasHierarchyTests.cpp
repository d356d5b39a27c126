// Canvases in a scene: the walks and the queries they answer, nesting and override sorting, the
// manager's list and its order, the setters' limits, the after-load changes and the consistency
// check.

#include "Runtime/Camera/Camera.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Objects/TagManager.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace
{
using UI::Canvas;
using UI::CanvasManager;

class CanvasHierarchyTest : public testing::Test
{
protected:
    void TearDown() override
    {
        for (size_t i = m_Objects.size(); i-- > 0;)
            DestroyObjectImmediate(m_Objects[i]);
        ASSERT_NE(nullptr, UI::GetCanvasManager());
        EXPECT_TRUE(UI::GetCanvasManager()->GetCanvases().empty());
    }

    // A game object with a rect transform and a canvas, under the parent's game object.
    Canvas& MakeCanvas(const char* name, Canvas* parent = nullptr, int renderMode = UI::kCanvasOverlay,
                       int16_t sortingOrder = 0)
    {
        GameObject* go = CreateGameObject(name, {"RectTransform"});
        m_Objects.push_back(go);
        if (parent != nullptr)
            go->QueryComponent<Transform>()->SetParent(parent->GetGameObject().QueryComponent<Transform>());
        Canvas* canvas = static_cast<Canvas*>(AddComponentByName(*go, "Canvas"));
        // Re-enabled so that the manager inserts it with its mode and order.
        canvas->SetEnabled(false);
        canvas->SetOwnRenderMode(renderMode);
        canvas->SetSortingOrder(sortingOrder);
        canvas->SetEnabled(true);
        return *canvas;
    }
    Camera& MakeCamera()
    {
        GameObject* go = CreateGameObject("Camera", {"Transform", "Camera"});
        m_Objects.push_back(go);
        return *go->QueryComponent<Camera>();
    }
    // The stored sorting layer, through the stored form: a setter would check it.
    static void StoreSortingLayer(Canvas& canvas, int32_t id)
    {
        std::vector<uint8_t> bytes = SettingsTransfer::Write(canvas);
        // The layer id follows the channel flags; the last seven bytes are id, order and display.
        ASSERT_GE(bytes.size(), 7u);
        std::memcpy(&bytes[bytes.size() - 7], &id, sizeof(id));
        ASSERT_TRUE(SettingsTransfer::Read(bytes, canvas));
    }
    CanvasManager& Manager() { return *UI::GetCanvasManager(); }
    std::vector<Canvas*> Listed() { return Manager().GetCanvases(); }

    std::vector<GameObject*> m_Objects;
};

TEST_F(CanvasHierarchyTest, NestedCanvasesAreTheirParentsChildrenAndAnswerThroughTheWalks)
{
    Canvas& root = MakeCanvas("Root", nullptr, UI::kCanvasWorld, 4);
    Canvas& middle = MakeCanvas("Middle", &root, UI::kCanvasOverlay);
    Canvas& leaf = MakeCanvas("Leaf", &middle);

    EXPECT_EQ(&root, middle.GetParentCanvas());
    EXPECT_EQ(&middle, leaf.GetParentCanvas());
    EXPECT_EQ(std::vector<Canvas*>{&root}, Listed());
    EXPECT_EQ(std::vector<Canvas*>{&middle}, root.GetChildren());
    EXPECT_EQ(1u, Manager().GetRenderOrder(&leaf));
    EXPECT_EQ(0u, Manager().GetRenderOrder(&root));

    // The render mode is the root's, the sorting order the sorting owner's.
    EXPECT_EQ(UI::kCanvasWorld, leaf.GetRenderMode());
    EXPECT_EQ(&root, leaf.GetRootCanvas());
    EXPECT_EQ(4, leaf.GetSortingOrder());
    // A nested canvas without override sorting ignores a sorting order set on it.
    middle.SetSortingOrder(7);
    EXPECT_EQ(0, middle.GetOwnSortingOrder());

    middle.SetOverrideSorting(true);
    middle.SetSortingOrder(7);
    EXPECT_EQ(7, leaf.GetSortingOrder());
    EXPECT_EQ(&middle, leaf.GetSortingOwner());
    EXPECT_TRUE(root.GetChildren().empty());
    EXPECT_EQ((std::vector<Canvas*>{&root, &middle}), Listed());

    // The pixel-perfect owner stops at an override.
    root.SetOwnPixelPerfect(true);
    EXPECT_TRUE(leaf.GetPixelPerfect());
    leaf.SetOverridePixelPerfect(true);
    EXPECT_FALSE(leaf.GetPixelPerfect());

    middle.SetOverrideSorting(false);
    EXPECT_EQ(std::vector<Canvas*>{&root}, Listed());
    EXPECT_EQ(std::vector<Canvas*>{&middle}, root.GetChildren());
    EXPECT_NE(0u, middle.GetRenderData().dirtyBits & UI::kCanvasDirtyAll);
}

TEST_F(CanvasHierarchyTest, OverrideSortingOnAnOverlayInsertsBeforeTheFirstGreaterOrder)
{
    Canvas& low = MakeCanvas("Low", nullptr, UI::kCanvasOverlay, 1);
    Canvas& high = MakeCanvas("High", nullptr, UI::kCanvasOverlay, 5);
    Canvas& nested = MakeCanvas("Nested", &low);
    ASSERT_EQ((std::vector<Canvas*>{&low, &high}), Listed());

    // Its own order, 0, goes before the first greater one.
    nested.SetOverrideSorting(true);
    EXPECT_EQ((std::vector<Canvas*>{&nested, &low, &high}), Listed());
    // Setting the order re-sorts.
    nested.SetSortingOrder(9);
    EXPECT_EQ((std::vector<Canvas*>{&low, &high, &nested}), Listed());
}

TEST_F(CanvasHierarchyTest, EqualOrdersInsertAfterEachOtherAndSortByInstanceId)
{
    Canvas& first = MakeCanvas("First", nullptr, UI::kCanvasOverlay, 2);
    Canvas& second = MakeCanvas("Second", nullptr, UI::kCanvasOverlay, 2);
    Canvas& front = MakeCanvas("Front", nullptr, UI::kCanvasOverlay, 1);
    for (Canvas* canvas : {&first, &second, &front})
        Manager().RemoveCanvas(canvas);
    for (Canvas* canvas : {&first, &second, &front, &first})
        Manager().AddCanvas(canvas);
    EXPECT_EQ((std::vector<Canvas*>{&front, &first, &second}), Listed());
    Manager().SortCanvases();
    std::vector<Canvas*> expected{&front, &first, &second};
    if (second.GetInstanceID() < first.GetInstanceID())
        std::swap(expected[1], expected[2]);
    EXPECT_EQ(expected, Listed());
}

TEST_F(CanvasHierarchyTest, DrawOrderComparesModeThenPlaneDistanceOrSortingOrderThenInstanceId)
{
    Camera& camera = MakeCamera();
    Canvas& overlayLate = MakeCanvas("OverlayLate", nullptr, UI::kCanvasOverlay, 3);
    Canvas& overlayEarly = MakeCanvas("OverlayEarly", nullptr, UI::kCanvasOverlay, -3);
    Canvas& cameraNear = MakeCanvas("CameraNear", nullptr, UI::kCanvasCamera);
    Canvas& cameraFar = MakeCanvas("CameraFar", nullptr, UI::kCanvasCamera);
    Canvas& world = MakeCanvas("World", nullptr, UI::kCanvasWorld, -100);
    cameraNear.SetCamera(&camera);
    cameraFar.SetCamera(&camera);
    cameraNear.SetPlaneDistance(10.0f);
    cameraFar.SetPlaneDistance(50.0f);

    struct Case
    {
        const Canvas* a;
        const Canvas* b;
        bool aFirst;
    };
    const Case cases[] = {
        {&overlayLate, &cameraNear, true}, {&cameraNear, &world, true},         {&world, &overlayEarly, false},
        {&cameraFar, &cameraNear, true},   {&overlayEarly, &overlayLate, true}, {&overlayLate, &overlayEarly, false},
        {&world, &world, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.aFirst, UI::CompareCanvasDrawOrder(c.a, c.b)) << c.a->GetName() << " " << c.b->GetName();

    Manager().SortCanvases();
    EXPECT_EQ((std::vector<Canvas*>{&overlayEarly, &overlayLate, &cameraFar, &cameraNear, &world}), Listed());
}

TEST_F(CanvasHierarchyTest, ACameraRootWithoutItsCameraCountsAsOverlay)
{
    Canvas& canvas = MakeCanvas("Camera canvas", nullptr, UI::kCanvasCamera);
    EXPECT_EQ(UI::kCanvasOverlay, canvas.GetRenderMode());
    Camera& camera = MakeCamera();
    canvas.SetCamera(&camera);
    EXPECT_EQ(UI::kCanvasCamera, canvas.GetRenderMode());
    EXPECT_EQ(camera.GetInstanceID(), canvas.GetRootCameraID());
    GameObject* cameraObject = &camera.GetGameObject();
    m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), cameraObject));
    DestroyObjectImmediate(cameraObject);
    EXPECT_EQ(UI::kCanvasOverlay, canvas.GetRenderMode());
}

TEST_F(CanvasHierarchyTest, ScaleFactorAndPixelsPerUnitKeepTheirLimitsOnTheRoot)
{
    Canvas& root = MakeCanvas("Root");
    Canvas& nested = MakeCanvas("Nested", &root);
    struct Case
    {
        float set;
        float expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case scaleCases[] = {{2.0f, 2.0f},   {0.0f, 0.0001f}, {-5.0f, 0.0001f},
                               {nan, 0.0001f}, {0.5f, 0.5f},    {nan, 0.5f}};
    for (const Case& c : scaleCases)
    {
        nested.SetScaleFactor(c.set);
        EXPECT_EQ(c.expected, root.GetScaleFactor()) << c.set;
        EXPECT_EQ(c.expected, nested.GetScaleFactor()) << c.set;
    }
    const Case unitCases[] = {{50.0f, 50.0f}, {0.0f, 0.0001f}, {-1.0f, 0.0001f}, {300.0f, 300.0f}, {nan, 300.0f}};
    for (const Case& c : unitCases)
    {
        nested.SetReferencePixelsPerUnit(c.set);
        EXPECT_EQ(c.expected, root.GetReferencePixelsPerUnit()) << c.set;
    }
}

TEST_F(CanvasHierarchyTest, SortingLayersApplyOnlyOutsideOverlayAndUnknownIdsBecomeZero)
{
    ASSERT_EQ(nullptr, GetTagManager());
    TagManager* tags = Object::Produce<TagManager>();
    tags->EnsureDefaultSortingLayer();
    SetManagerInTable(ManagerContext::kTagManager, tags);
    Camera& camera = MakeCamera();
    Canvas& overlay = MakeCanvas("Overlay", nullptr, UI::kCanvasOverlay);
    Canvas& onCamera = MakeCanvas("OnCamera", nullptr, UI::kCanvasCamera);
    onCamera.SetCamera(&camera);
    Canvas& world = MakeCanvas("World", nullptr, UI::kCanvasWorld);
    Canvas& nested = MakeCanvas("Nested", &world);

    const int32_t unknown = 0x5eed;
    ASSERT_FALSE(tags->IsValidSortingLayerID(uint32_t(unknown)));
    struct Case
    {
        Canvas* canvas;
        int32_t before;
        int32_t expected;
    };
    // Stored directly first, so that a setter that does nothing keeps a value other than 0.
    const Case cases[] = {
        {&overlay, 77, 77},
        {&onCamera, 77, 0},
        {&world, 77, 0},
        {&nested, 77, 77},
    };
    for (const Case& c : cases)
    {
        StoreSortingLayer(*c.canvas, c.before);
        c.canvas->SetSortingLayerID(unknown);
        EXPECT_EQ(c.expected, c.canvas->GetOwnSortingLayerID()) << c.canvas->GetName();
    }
    SetManagerInTable(ManagerContext::kTagManager, nullptr);
    DestroySingleObject(tags);
}

TEST_F(CanvasHierarchyTest, ValuesChangedInPlaceRunTheirChanges)
{
    const AwakeFromLoadMode modified = static_cast<AwakeFromLoadMode>(16);
    Camera& camera = MakeCamera();
    Canvas& near = MakeCanvas("Near", nullptr, UI::kCanvasCamera);
    Canvas& far = MakeCanvas("Far", nullptr, UI::kCanvasCamera);
    near.SetCamera(&camera);
    far.SetCamera(&camera);
    far.SetPlaneDistance(50.0f);
    ASSERT_EQ((std::vector<Canvas*>{&near, &far}), Listed());

    // The bucket size is clamped to 0..1.
    struct Case
    {
        float set;
        float stored;
    };
    const Case cases[] = {{1.5f, 1.0f}, {-0.5f, 0.0f}, {0.3f, 0.3f}, {0.3f, 0.3f}};
    for (const Case& c : cases)
    {
        near.SetSortingBucketNormalizedSize(c.set);
        near.AwakeFromLoad(modified);
        EXPECT_EQ(c.stored, near.GetSortingBucketNormalizedSize()) << c.set;
    }

    // A root's plane distance changed in place re-sorts the list: the farther canvas first.
    near.SetPlaneDistance(20.0f);
    near.AwakeFromLoad(modified);
    EXPECT_EQ((std::vector<Canvas*>{&far, &near}), Listed());
}

// A bucket size that reaches the canvas without a change in place (a stored one, one written
// since its after-load) is kept to 0..1 as well before the batches see it; 0 batches as 0.1.
TEST_F(CanvasHierarchyTest, AStoredBucketSizeIsKeptToItsRangeWhereverItComesFrom)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float stored;
        float kept;
        float batched;
    };
    const Case cases[] = {{1.5f, 1.0f, 1.0f}, {-0.5f, 0.0f, 0.1f}, {nan, 0.0f, 0.1f}, {0.3f, 0.3f, 0.3f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        Canvas& canvas = MakeCanvas("Stored");
        // Written and not yet checked: the batches keep to the range on their own.
        canvas.SetSortingBucketNormalizedSize(c.stored);
        EXPECT_EQ(c.batched, canvas.GetBatchSettings().bucket);

        // Loaded: read from its stored form, then its after-load as the loading queue runs it.
        const std::vector<uint8_t> bytes = SettingsTransfer::Write(canvas);
        canvas.SetSortingBucketNormalizedSize(0.5f);
        ASSERT_TRUE(SettingsTransfer::Read(bytes, canvas));
        canvas.AwakeFromLoad(kDidLoadThreaded);
        EXPECT_EQ(c.kept, canvas.GetSortingBucketNormalizedSize());
        EXPECT_EQ(c.batched, canvas.GetBatchSettings().bucket);

        canvas.SetSortingBucketNormalizedSize(c.stored);
        canvas.CheckConsistency();
        EXPECT_EQ(c.kept, canvas.GetSortingBucketNormalizedSize());
    }
}

TEST_F(CanvasHierarchyTest, ConsistencyCheckMendsScaleListsAndTheRectTransform)
{
    GameObject* bare = CreateGameObject("Bare", {"Transform"});
    m_Objects.push_back(bare);
    Canvas* canvas = static_cast<Canvas*>(AddComponentByName(*bare, "Canvas"));
    ASSERT_NE(nullptr, canvas);
    canvas->CheckConsistency();
    EXPECT_NE(nullptr, bare->QueryComponent<UI::RectTransform>());
    EXPECT_EQ(1.0f, canvas->GetScaleFactor());
}

TEST_F(CanvasHierarchyTest, DestroyingAParentMakesItsNestedCanvasARoot)
{
    Canvas& root = MakeCanvas("Root");
    GameObject* holder = CreateGameObject("Holder", {"RectTransform"});
    holder->QueryComponent<Transform>()->SetParent(root.GetGameObject().QueryComponent<Transform>());
    Canvas* middle = static_cast<Canvas*>(AddComponentByName(*holder, "Canvas"));
    Canvas& leaf = MakeCanvas("Leaf", middle);
    ASSERT_EQ(middle, leaf.GetParentCanvas());

    // The middle canvas alone goes: the leaf finds the root.
    DestroyObjectImmediate(middle);
    EXPECT_EQ(&root, leaf.GetParentCanvas());
    EXPECT_EQ(std::vector<Canvas*>{&leaf}, root.GetChildren());
    EXPECT_EQ(std::vector<Canvas*>{&root}, Listed());
    m_Objects.push_back(holder);
    std::swap(m_Objects[m_Objects.size() - 1], m_Objects[m_Objects.size() - 2]);

    // Deactivated, both leave; back, the leaf is the root's child again.
    root.GetGameObject().SetActive(false);
    EXPECT_TRUE(Listed().empty());
    EXPECT_TRUE(root.GetChildren().empty());
    root.GetGameObject().SetActive(true);
    EXPECT_EQ(&root, leaf.GetParentCanvas());
    EXPECT_EQ(std::vector<Canvas*>{&leaf}, root.GetChildren());
    EXPECT_EQ(std::vector<Canvas*>{&root}, Listed());
}
} // namespace

namespace
{
TEST_F(CanvasHierarchyTest, PendingRenderersQueueOnActiveCanvasesAndGoWithTheirCanvas)
{
    Canvas& root = MakeCanvas("Root");
    Canvas& nested = MakeCanvas("Nested", &root);
    // The queue only keeps the renderers' addresses.
    UI::CanvasRenderer* first = reinterpret_cast<UI::CanvasRenderer*>(&m_Objects);
    UI::CanvasRenderer* second = reinterpret_cast<UI::CanvasRenderer*>(&root);

    Manager().MarkRendererDirty(nullptr, first);
    Manager().MarkRendererDirty(&root, first);
    Manager().MarkRendererDirty(&root, second);
    Manager().MarkRendererDirty(&root, first);
    ASSERT_NE(nullptr, Manager().GetPendingRenderers(&root));
    EXPECT_EQ(2u, Manager().GetPendingRenderers(&root)->size());
    Manager().ClearRendererDirty(&root, first);
    EXPECT_EQ(1u, Manager().GetPendingRenderers(&root)->size());

    // Clearing makes the queue; a nested canvas's queue goes when it leaves its parent.
    EXPECT_EQ(nullptr, Manager().GetPendingRenderers(&nested));
    Manager().ClearRendererDirty(&nested, first);
    ASSERT_NE(nullptr, Manager().GetPendingRenderers(&nested));
    Manager().MarkRendererDirty(&nested, second);
    nested.SetEnabled(false);
    EXPECT_EQ(nullptr, Manager().GetPendingRenderers(&nested));

    // An inactive canvas queues nothing; a listed canvas's queue goes when it is unlisted.
    nested.GetGameObject().SetActive(false);
    Manager().MarkRendererDirty(&nested, second);
    EXPECT_EQ(nullptr, Manager().GetPendingRenderers(&nested));
    root.SetEnabled(false);
    EXPECT_EQ(nullptr, Manager().GetPendingRenderers(&root));
}

// Queueing and taking off many renderers in a mixed order (addresses close together, so that
// their table places collide and later ones move up when an earlier one goes) keeps exactly the
// queued ones, each once, through the table's growth.
TEST_F(CanvasHierarchyTest, PendingQueueKeepsEachQueuedRendererOnceThroughMixedErasures)
{
    Canvas& root = MakeCanvas("Root");
    std::vector<char> storage(4096);
    auto address = [&storage](int k) { return reinterpret_cast<UI::CanvasRenderer*>(storage.data() + k * 8); };
    std::set<UI::CanvasRenderer*> expected;
    uint32_t state = 12345;
    for (int step = 0; step < 3000; ++step)
    {
        state = state * 1103515245u + 12345u;
        UI::CanvasRenderer* renderer = address(int((state >> 8) % 500u));
        if ((state >> 20) % 3u == 0)
        {
            Manager().ClearRendererDirty(&root, renderer);
            expected.erase(renderer);
        }
        else
        {
            Manager().MarkRendererDirty(&root, renderer);
            expected.insert(renderer);
        }
    }
    const dynamic_array<UI::CanvasRenderer*>* queue = Manager().GetPendingRenderers(&root);
    ASSERT_NE(nullptr, queue);
    const std::vector<UI::CanvasRenderer*> queued(queue->begin(), queue->end());
    EXPECT_EQ(expected.size(), queued.size());
    EXPECT_EQ(expected, std::set<UI::CanvasRenderer*>(queued.begin(), queued.end()));
    for (UI::CanvasRenderer* renderer : queued)
        Manager().ClearRendererDirty(&root, renderer);
    EXPECT_EQ(0u, Manager().GetPendingRenderers(&root)->size());
    // A renderer taken off everywhere can be queued again.
    Manager().MarkRendererDirty(&root, address(7));
    EXPECT_EQ(1u, Manager().GetPendingRenderers(&root)->size());
    Manager().ClearRendererDirty(&root, address(7));
}
} // namespace
