// Canvas groups: the alpha products of canvases and renderers, what a group's changes tell the
// renderers below it, and the group's stored form.

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/Tests/CanvasTestScene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using UI::Canvas;
using UI::CanvasGroup;
using UI::CanvasRenderer;

// Checks how group alphas multiply down to renderers and canvases, which changes reach the
// renderers below a group, and how a group is stored and read back. The scene tests attach groups
// with this fixture, sync the canvas and read the alpha from the renderable or the change bits
// from the renderer. A sync leaves those bits at zero, so a test syncs first, makes one change and
// then looks at them. The stored form tests need no scene: they write a group to bytes, read it
// back and compare.
class CanvasGroupTest : public CanvasSceneTest
{
public:
    CanvasGroup& AddGroup(GameObject& go, float alpha)
    {
        CanvasGroup* group = static_cast<CanvasGroup*>(AddComponentByName(go, "CanvasGroup"));
        group->SetAlpha(alpha);
        return *group;
    }
    // The renderer's group alpha as its sync leaves it in its renderable.
    float SyncedGroupAlpha(CanvasRenderer& renderer, Canvas& canvas)
    {
        // Registered on the first call only, so a test can ask again for the same renderer.
        if (!renderer.GetMainSlot().IsRegistered())
            RegisterRenderer(renderer, canvas);
        // Runs before the sync, so that transform changes made since the last one are taken in by
        // it.
        CanvasRenderer::ProcessTransformChanges();
        Sync(canvas);
        return canvas.GetRenderData().GetRenderable(renderer.GetMainSlot())->groupAlpha;
    }
};

TEST_F(CanvasGroupTest, RenderersAndCanvasesMultiplyTheGroupsOnTheirSide)
{
    // Canvas (group on its own object) > Upper (group) > Lower (group) > Image.
    struct Case
    {
        const char* name;
        bool lowerIgnoresParents;
        bool upperEnabled;
        float rendererAlpha;
    };
    // Upper and lower are 0.5 each. Both count in the first case, 0.5 * 0.5 = 0.25; in the other
    // two just the lower one does, which leaves 0.5.
    const Case cases[] = {
        {"two halves", false, true, 0.25f},
        {"the lower group ignores the groups above it", true, true, 0.5f},
        {"a disabled group does not count", false, false, 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Canvas& canvas = MakeCanvas("Canvas");
        // A value unlike the other groups' 0.5, so it would show if it leaked into the renderer's
        // product: 0.8 * 0.25 = 0.2 instead of 0.25.
        CanvasGroup& onCanvas = AddGroup(canvas.GetGameObject(), 0.8f);
        GameObject& upper = MakeObject("Upper", {"RectTransform"}, &canvas.GetGameObject());
        GameObject& lower = MakeObject("Lower", {"RectTransform"}, &upper);
        CanvasGroup& upperGroup = AddGroup(upper, 0.5f);
        CanvasGroup& lowerGroup = AddGroup(lower, 0.5f);
        lowerGroup.SetIgnoreParentGroups(c.lowerIgnoresParents);
        upperGroup.SetEnabled(c.upperEnabled);
        CanvasRenderer& image = MakeRenderer("Image", lower);

        // The group on the canvas's own object is the canvas's, not its renderers'.
        EXPECT_FLOAT_EQ(c.rendererAlpha, SyncedGroupAlpha(image, canvas));
        EXPECT_FLOAT_EQ(0.8f, canvas.GetGroupAlpha());
        onCanvas.SetEnabled(false);
        EXPECT_FLOAT_EQ(1.0f, canvas.GetGroupAlpha());
        // The canvas's own group is disabled by now, so 0.8 cannot enter this product however far
        // up it reaches.
        EXPECT_FLOAT_EQ(c.rendererAlpha, UI::GetCanvasGroupAlphaProduct(&TransformOf(image), nullptr, 1.0f));
        // Gives each case an empty scene. The test framework calls TearDown again after the body,
        // so the lists are emptied to keep this case's destroyed objects out of the next case and
        // of that call.
        TearDown();
        m_GameObjects.clear();
        m_GameObjectIDs.clear();
        m_Assets.clear();
    }
}

TEST_F(CanvasGroupTest, ANestedCanvasTakesItsParentsAlphaAndItsOwnGroups)
{
    Canvas& root = MakeCanvas("Root");
    AddGroup(root.GetGameObject(), 0.5f);
    GameObject& between = MakeObject("Between", {"RectTransform"}, &root.GetGameObject());
    AddGroup(between, 0.5f).SetIgnoreParentGroups(true);
    Canvas& nested = MakeCanvas("Nested", &between);
    ASSERT_EQ(&root, nested.GetParentCanvas());
    // The group that ignores its parents stops the product on the nested canvas's side of the
    // parent canvas, whose own alpha still applies.
    EXPECT_FLOAT_EQ(0.5f, root.GetGroupAlpha());
    EXPECT_FLOAT_EQ(0.5f, nested.GetGroupAlpha());
    // A group on the nested canvas's own object counts for that canvas: 0.5 * 0.5 = 0.25.
    AddGroup(nested.GetGameObject(), 0.5f);
    EXPECT_FLOAT_EQ(0.25f, nested.GetGroupAlpha());
}

TEST_F(CanvasGroupTest, SetAlphaNotifiesTheRenderersBelowAndRepeatsForValuesAboveOne)
{
    Canvas& canvas = MakeCanvas("Canvas");
    GameObject& panel = MakeObject("Panel", {"RectTransform"}, &canvas.GetGameObject());
    CanvasGroup& group = AddGroup(panel, 0.5f);
    CanvasRenderer& image = MakeRenderer("Image", panel);
    ASSERT_FLOAT_EQ(0.5f, SyncedGroupAlpha(image, canvas));

    struct Step
    {
        float alpha;
        bool enabled;
        float stored;
        bool notified;
    };
    // The steps build on each other, as each new alpha is compared with the one the step before
    // left stored. 1.5 differs from the stored 1 every time, 1.0 equals it and tells nobody, and
    // -2 is stored as 0. A disabled group still stores its new alpha, but does not notify.
    const Step steps[] = {
        {1.5f, true, 1.0f, true},
        // Compared with the value as given, so the clamped value set again notifies again.
        {1.5f, true, 1.0f, true},
        {1.0f, true, 1.0f, false},
        {-2.0f, true, 0.0f, true},
        {0.25f, false, 0.25f, false},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(testing::Message() << "alpha " << step.alpha << " enabled " << step.enabled);
        // Enabling or disabling comes before the sync, so bits it may set are gone by the time the
        // alpha changes.
        group.SetEnabled(step.enabled);
        Sync(canvas);
        ASSERT_EQ(0u, image.GetChangeBits());
        group.SetAlpha(step.alpha);
        EXPECT_EQ(step.stored, group.GetAlpha());
        // Compared as a whole and not masked, so a notification that set further bits would fail
        // too.
        EXPECT_EQ(step.notified ? 0x880u : 0u, image.GetChangeBits());
    }
}

TEST_F(CanvasGroupTest, MovingAGroupTellsTheRenderersBelowIt)
{
    Canvas& canvas = MakeCanvas("Canvas");
    GameObject& panel = MakeObject("Panel", {"RectTransform"}, &canvas.GetGameObject());
    GameObject& other = MakeObject("Other", {"RectTransform"}, &canvas.GetGameObject());
    AddGroup(panel, 0.5f);
    CanvasRenderer& image = MakeRenderer("Image", panel);
    // Called for its effect, not its result: the renderer gets registered and its change bits are
    // cleared.
    SyncedGroupAlpha(image, canvas);
    ASSERT_EQ(0u, image.GetChangeBits());
    // Neither the new parent nor the canvas has a group, so the product stays 0.5; the renderers
    // are told of the move all the same.
    TransformOf(panel).SetParent(&TransformOf(other));
    EXPECT_NE(0u, image.GetChangeBits() & 0x880u);
}

TEST(CanvasGroupStoredForm, FieldsInOrderAndEveryReadWritesTheSameBytes)
{
    using namespace SettingsTransfer;
    CanvasGroup* stored = Object::Produce<CanvasGroup>();
    const TypeTree tree = Tree(*stored);
    // Names, types and order are all compared, so adding, renaming or moving a stored field has to
    // be matched here.
    EXPECT_EQ((std::vector<std::string>{"m_GameObject:PPtr<GameObject>", "m_Enabled:UInt8", "m_Alpha:float",
                                        "m_Interactable:bool", "m_BlocksRaycasts:bool", "m_IgnoreParentGroups:bool"}),
              RootFields(tree));
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "m_IgnoreParentGroups")));
    // The first pass stores the defaults, the second the changed values. Both use the same object,
    // so the order matters.
    for (bool filled : {false, true})
    {
        if (filled)
        {
            // Exactly representable as a float, so the equality checks below need no tolerance.
            stored->SetAlpha(0.375f);
            stored->SetInteractable(false);
            stored->SetIgnoreParentGroups(true);
            stored->SetEnabled(false);
        }
        const std::vector<uint8_t> bytes = Write(*stored);
        for (bool checked : {false, true})
        {
            CanvasGroup* read = Object::Produce<CanvasGroup>();
            // Capturing starts before the read, so a message logged by either kind of read fails
            // the test.
            ConsoleCapture console;
            EXPECT_TRUE(checked ? CheckedRead(bytes, tree, *read) : Read(bytes, *read));
            // Comparing the bytes also covers the enabled state, which the getters below leave
            // out.
            EXPECT_EQ(bytes, Write(*read)) << filled << checked;
            EXPECT_EQ(stored->GetAlpha(), read->GetAlpha());
            EXPECT_EQ(stored->GetInteractable(), read->GetInteractable());
            EXPECT_EQ(stored->GetBlocksRaycasts(), read->GetBlocksRaycasts());
            EXPECT_EQ(stored->GetIgnoreParentGroups(), read->GetIgnoreParentGroups());
            EXPECT_EQ("", console.Text());
            DestroySingleObject(read);
        }
    }
    DestroySingleObject(stored);
}

TEST(CanvasGroupStoredForm, AStoredAlphaOutOfRangeIsClampedByTheConsistencyCheck)
{
    using namespace SettingsTransfer;
    CanvasGroup* group = Object::Produce<CanvasGroup>();
    for (float alpha : {3.0f, -1.0f})
    {
        std::vector<uint8_t> bytes = Write(*group);
        // The alpha follows the game object reference and the enabled byte with its alignment.
        const size_t at = bytes.size() - 8;
        // Counted from the end: four bytes of alpha, three one-byte flags and one byte of
        // alignment make the 8.
        std::memcpy(&bytes[at], &alpha, sizeof(alpha));
        ASSERT_TRUE(Read(bytes, *group));
        // Reading keeps the value as stored, here 3 or -1; it is the consistency check that brings
        // it to 1 or 0.
        ASSERT_EQ(alpha, group->GetAlpha());
        group->CheckConsistency();
        EXPECT_EQ(alpha > 1.0f ? 1.0f : 0.0f, group->GetAlpha());
    }
    DestroySingleObject(group);
}
} // namespace
