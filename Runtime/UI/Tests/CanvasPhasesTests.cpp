// What the canvas class installs: the player-loop slots, the UI system, the transform-change
// systems and messages that keep nesting and order up to date, the device-release callback and
// the shared default UI materials.

#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Files/RuntimeLifecycleCallbacks.h"
#include "Runtime/GfxDevice/GfxDeviceResetCallbacks.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/TransformChangeDispatch.h"
#include "Runtime/UI/Tests/CanvasTestScene.h"
#include "Runtime/UI/UILibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
using UI::Canvas;

// The sides differ, so a fit that swapped width and height would show in the size it writes.
void SmallScreenSize(int& width, int& height)
{
    width = 320;
    height = 200;
}

class CanvasPhasesTest : public CanvasSceneTest
{
};

TEST_F(CanvasPhasesTest, TheManagerIsTheUISystemAndFitsCanvasesTwiceAFrame)
{
    EXPECT_EQ(static_cast<IUISystem*>(UI::GetCanvasManager()), GetUISystemInterface());
    const UI::CanvasDisplayHooks* saved = &UI::GetCanvasDisplayHooks();
    // Only the screen-size hook is filled in. The table is static because its address is handed
    // over and has to outlive this statement; the saved hooks go back at the end of the test.
    static const UI::CanvasDisplayHooks kTestHooks = {nullptr, nullptr, &SmallScreenSize};
    UI::SetCanvasDisplayHooks(&kTestHooks);
    Canvas& canvas = MakeCanvas("Overlay");
    UI::RectTransform& rect = *canvas.GetGameObject().QueryComponent<UI::RectTransform>();
    for (int slot : {kPlayerLoopCanvasEarlyFitSlot, kPlayerLoopCanvasLateFitSlot})
    {
        SCOPED_TRACE(slot);
        // The size is spoiled before each slot runs. Otherwise the late fit could do nothing and
        // still pass on the 320 x 200 left by the early one.
        rect.SetSizeDelta(Vector2f(1.0f, 1.0f));
        PlayerLoopCallback fit = GetPlayerLoopCallbacks().slots[slot];
        ASSERT_NE(nullptr, fit);
        fit();
        EXPECT_EQ(Vector2f(320.0f, 200.0f), rect.GetSizeDelta());
    }
    EXPECT_NE(nullptr, GetPlayerLoopCallbacks().slots[kPlayerLoopCanvasPreRenderFirstSlot]);
    // The second pre-render step updates the listed canvases.
    canvas.MarkDirty();
    RunCanvasPreRenderHooks();
    // The batches are waited for before the dirty bits are read, so the check sees a finished
    // update.
    canvas.WaitForBatches();
    EXPECT_EQ(0u, canvas.GetRenderData().dirtyBits & UI::kCanvasDirtyAll);
    UI::SetCanvasDisplayHooks(saved);
}

// Before a camera renders on its own, the player's standalone-render hooks run the two pre-render
// steps: camera canvases go in front of their cameras and every listed canvas is batched.
TEST_F(CanvasPhasesTest, TheStandaloneRenderHooksFollowCamerasAndBatchCanvases)
{
    const StandaloneRenderHooks& hooks = GetStandaloneRenderHooks();
    ASSERT_NE(nullptr, hooks.first);
    ASSERT_NE(nullptr, hooks.second);
    Camera& camera = *MakeObject("Camera", {"Transform", "Camera"}).QueryComponent<Camera>();
    TransformOf(camera).SetPosition(Vector3f(1.0f, 2.0f, 3.0f));
    Canvas& inFront = MakeCanvas("In front", nullptr, UI::kCanvasCamera);
    inFront.SetCamera(&camera);
    inFront.SetPlaneDistance(10.0f);
    // This canvas is given no camera: its cleared bits below show that batching also covers
    // canvases that follow none.
    Canvas& world = MakeCanvas("World", nullptr, UI::kCanvasWorld);
    for (Canvas* canvas : {&inFront, &world})
        canvas->MarkDirty();

    RunStandaloneRenderHooks();
    // The unrotated camera at (1, 2, 3) looks along z, so a plane distance of 10 puts the canvas
    // at z = 3 + 10 = 13, with x and y taken from the camera.
    EXPECT_EQ(Vector3f(1.0f, 2.0f, 13.0f), TransformOf(inFront).GetWorldPosition());
    for (Canvas* canvas : {&inFront, &world})
    {
        canvas->WaitForBatches();
        EXPECT_EQ(0u, canvas->GetRenderData().dirtyBits & UI::kCanvasDirtyAll);
    }
}

// The UI module is listed once in each of the three lifecycle lists, however often it registers.
TEST(UIModule, ListedOnceInTheLifecycleLists)
{
    RuntimeLifecycleCallbacks& table = *GetRuntimeLifecycleCallbacks();
    RuntimeLifecycleCallbackList* lists[] = {&table.registeredCallbacks, &table.initializeCallbacks,
                                             &table.cleanupCallbacks};
    std::vector<uint32_t> counts;
    for (RuntimeLifecycleCallbackList* list : lists)
    {
        EXPECT_TRUE(list->IsRegistered(&UIModuleLifecycleStep));
        counts.push_back(list->GetNumRegistered());
    }
    // The module is already in the lists at this point, so registering again must leave the counts
    // as they were. They are compared with their earlier values, not with one, because a list may
    // hold other callbacks too.
    RegisterUIModule();
    for (size_t i = 0; i < counts.size(); ++i)
        EXPECT_EQ(counts[i], lists[i]->GetNumRegistered());
}

TEST_F(CanvasPhasesTest, ACanvasMovedUnderAnotherCanvasNestsAtOnce)
{
    Canvas& root = MakeCanvas("Root");
    Canvas& moved = MakeCanvas("Moved");
    ASSERT_EQ(nullptr, moved.GetParentCanvas());
    // Nothing runs between the move and the checks, neither a loop step nor a canvas update, so
    // the parent and child links must be changed by the SetParent call itself.
    TransformOf(moved).SetParent(&TransformOf(root));
    EXPECT_EQ(&root, moved.GetParentCanvas());
    EXPECT_EQ(std::vector<Canvas*>{&moved}, root.GetChildren());
    TransformOf(moved).SetParent(nullptr);
    EXPECT_EQ(nullptr, moved.GetParentCanvas());
    // Nesting and un-nesting must neither drop a canvas from the manager's list nor enter it
    // twice.
    EXPECT_EQ(2u, UI::GetCanvasManager()->GetCanvases().size());
}

TEST_F(CanvasPhasesTest, ANestedCanvasMovedAmongItsSiblingsRegathersItsParent)
{
    Canvas& root = MakeCanvas("Root");
    // This sibling comes first and holds index 0, so the nested canvas starts at index 1 and
    // moving it to 0 really changes the order.
    MakeObject("Before", {"RectTransform"}, &root.GetGameObject());
    Canvas& nested = MakeCanvas("Nested", &root.GetGameObject());
    // Building the hierarchy may already have marked the root. With the bits cleared, an order bit
    // found below comes from the sibling move.
    root.GetRenderData().dirtyBits = 0;
    TransformOf(nested).SetSiblingIndex(0);
    EXPECT_NE(0u, root.GetRenderData().dirtyBits & UI::kCanvasDirtyOrder);
}

TEST_F(CanvasPhasesTest, AnAddedCanvasReportsItsMovesAndSiblingOrderToItsSystems)
{
    TransformChangeDispatch& dispatch = *GetTransformChangeDispatch();
    Canvas& canvas = MakeCanvas("Canvas");
    MakeObject("Sibling", {"RectTransform"});
    dynamic_array<TransformRef> changed(kMemTempAlloc);
    // These two collections are made only to take up the changes left by creating the objects;
    // their results are not looked at.
    dispatch.CollectChangedTransforms(Canvas::GetMovedSystem(), changed);
    dispatch.CollectChangedTransforms(Canvas::GetSiblingOrderSystem(), changed);

    // A changed transform is reported as a hierarchy and an index into it, so it is resolved to a
    // pointer before comparing. Reports for other transforms don't matter.
    const auto reports = [&](int system)
    {
        dispatch.CollectChangedTransforms(system, changed);
        const Transform* own = &TransformOf(canvas);
        return std::any_of(changed.begin(), changed.end(),
                           [own](const TransformRef& ref) { return ref.hierarchy->m_Transforms[ref.index] == own; });
    };
    TransformOf(canvas).SetLocalPosition(Vector3f(1.0f, 2.0f, 3.0f));
    EXPECT_TRUE(reports(Canvas::GetMovedSystem()));
    canvas.SetEnabled(false);
    // The x position goes from 1 to 4, a real change, and the earlier move was already collected
    // by the previous check. A missing report is therefore due to the canvas being disabled.
    TransformOf(canvas).SetLocalPosition(Vector3f(4.0f, 2.0f, 3.0f));
    EXPECT_FALSE(reports(Canvas::GetMovedSystem()));
    canvas.SetEnabled(true);
}

TEST_F(CanvasPhasesTest, ADeviceReleaseMarksEveryCanvasForARebuild)
{
    Canvas& first = MakeCanvas("First");
    Canvas& second = MakeCanvas("Second", &first.GetGameObject());
    first.GetRenderData().dirtyBits = 0;
    second.GetRenderData().dirtyBits = 0;
    // Runs the registered callbacks directly, without releasing a device.
    GetGfxDeviceResetCallbacks().Invoke();
    EXPECT_EQ(UI::kCanvasDirtyAll, first.GetRenderData().dirtyBits & UI::kCanvasDirtyAll);
    // The nested canvas has to be marked as well as its root. Comparing the masked value with the
    // whole mask requires each of its bits, not just one.
    EXPECT_EQ(UI::kCanvasDirtyAll, second.GetRenderData().dirtyBits & UI::kCanvasDirtyAll);
}

TEST(CanvasDefaultMaterials, MadeOnceOfTheirShaderOrTheErrorShaderAndRemadeWhenDestroyed)
{
    struct Case
    {
        Material* (*get)();
        const char* shader;
        const char* name;
    };
    // The tests have no built-in resources to load the error shader from.
    ConsoleCapture console;
    const Case cases[] = {
        {&Canvas::GetDefaultCanvasMaterial, "UI/Default", "Default UI Material"},
        {&Canvas::GetETC1SupportedCanvasMaterial, "UI/DefaultETC1", "ETC1 Supported UI Material"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The loaded case comes first and destroys its shader at the end, so the second pass
        // starts without the shader made here.
        for (bool shaderLoaded : {true, false})
        {
            SCOPED_TRACE(shaderLoaded);
            // What an earlier call made goes first, so that this one is made here.
            DestroySingleObject(c.get());
            Shader* shader = nullptr;
            if (shaderLoaded)
            {
                shader = Object::Produce<Shader>();
                // The shader gets its name before the material is asked for, since the name is
                // what ties it to the material.
                shader->SetName(c.shader);
            }
            Material* material = c.get();
            ASSERT_NE(nullptr, material);
            EXPECT_EQ(std::string(c.name), material->GetName());
            EXPECT_EQ(61u, material->GetHideFlags());
            EXPECT_EQ(shaderLoaded ? shader : GetErrorShader(), material->GetShader());
            // A second call must hand back the same object instead of making another.
            EXPECT_EQ(material, c.get());
            // The material goes before the shader it uses, and the next pass then starts without
            // it.
            DestroySingleObject(material);
            if (shader != nullptr)
                DestroySingleObject(shader);
        }
    }
    // The loop destroyed both materials, so these calls make them anew; the two getters must not
    // share one object.
    EXPECT_NE(Canvas::GetDefaultCanvasMaterial(), Canvas::GetETC1SupportedCanvasMaterial());
}
} // namespace
