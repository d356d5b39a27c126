// The mask-aware graphic on a native canvas, under no mask: its material at a stencil depth
// through the stencil material cache, the material adjusters of its game object,
// MaskingAllowed, and culling and rect clipping against a clip rectangle in root-canvas space. A
// copy of the canvas default material carrying the stencil properties stands for a material of
// the UI shader.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MaskAwareGraphic.h"
#include "Managed/VirelEngine.UI/Masking/MaskMaterialCache.h"
#include "Managed/VirelEngine.UI/Masking/MaskQueries.h"
#include "Managed/VirelEngine.UI/Masking/StencilProperties.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasGraphicTestSupport.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/Objects/DelayedCallManager.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace canvastest;
using VirelEngineUI::MaskAwareGraphic;

// A component that hands the graphic another material and hears its cull changes.
struct Helper : VE::MonoBehaviour
{
    // Null means the helper changes nothing: HelperAdjust then passes its input through. A test
    // sets it to swap in another material.
    VE::Material* m_Replacement;
    // The material most recently handed to HelperAdjust, overwritten on each call, so a test can
    // tell what came before the helper in the chain.
    VE::Material* m_Received;
};
// Shared by all helpers and tests, so it has to be emptied before a stretch whose notices are
// counted. SetUp does so, and the culling test does it again before each case.
std::vector<bool> s_CullNotices;

VE::Material* HelperAdjust(Helper* self, VE::Material* base)
{
    self->m_Received = base;
    return self->m_Replacement != nullptr ? self->m_Replacement : base;
}
void HelperHearCull(Helper*, bool culled)
{
    s_CullNotices.push_back(culled);
}

class MaskAwareGraphicTest : public StencilCanvasTest
{
protected:
    // Declares the helper class once and reuses it for later tests. The base SetUp has to run
    // first, because the declaration uses the engine classes and the assertion on the graphic's
    // class depends on it.
    void SetUp() override
    {
        StencilCanvasTest::SetUp();
        ASSERT_NE(nullptr, MaskAwareGraphic::s_Class);
        // The pointer is static and outlives a single test. Comparing the parent with the current
        // MonoBehaviour class catches a helper declared against an earlier class object; it is
        // then declared anew instead of being used with a stale parent.
        if (s_Helper == nullptr || ozmirt_class_get_parent(s_Helper) != VE::MonoBehaviour::s_Class)
        {
            using namespace ozmirt;
            OzmirtImage* image = ozmirt_image_create("MaskAwareGraphicTests.dll");
            // The instance size is that of the whole struct, so the two material pointers behind
            // the MonoBehaviour part have storage in each managed instance.
            s_Helper = DeclareClass(image, "UITests", "AdjustingHelper", VE::MonoBehaviour::s_Class, sizeof(Helper));
            AddInterface(s_Helper, VirelEngineUI::MaskTargetInterfaces::s_MaterialAdjuster);
            OzmirtType* material = TypeOf(VE::Material::s_Class);
            // AdjustMaterial is declared virtual because the graphic reaches it through the
            // material adjuster interface. HearCull needs no such flag, as it is looked up by name
            // and bound to a delegate.
            AddInstanceMethodTyped<&HelperAdjust>(s_Helper, "AdjustMaterial", material, {material},
                                                  kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
            AddInstanceMethodTyped<&HelperHearCull>(s_Helper, "HearCull", TypeOf(CorlibClass("System", "Void")),
                                                    {TypeOf(CorlibClass("System", "Boolean"))});
        }
        s_CullNotices.clear();
    }

    MaskAwareGraphic* MakeMasked(const char* name, float width, float height)
    {
        return reinterpret_cast<MaskAwareGraphic*>(MakeGraphic(name, width, height, s_Masked));
    }
    // Puts a helper on the object behind the components already there, which matters where
    // adjusters run in component order. The class is set before the component is added, and the
    // result is the managed instance, whose fields a test may write directly.
    Helper* AddHelper(GameObject& go)
    {
        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
        behaviour->SetClass(s_Helper);
        go.AddComponentInternal(behaviour);
        return reinterpret_cast<Helper*>(behaviour->GetInstance());
    }
    // Looks the method up on the mask-aware class itself. Values such as bools and rects go in as
    // pointers to them, object references as the reference. An exception fails the test without
    // stopping it, and the result is still returned.
    static CallResult InvokeMasked(MaskAwareGraphic* graphic, const char* name, std::initializer_list<void*> args = {})
    {
        CallResult result = Call(MaskAwareGraphic::s_Class, name, graphic, args);
        EXPECT_EQ(nullptr, result.exception)
            << name << ": " << ClassNameOf(result.exception) << ": " << MessageOf(result.exception);
        return result;
    }
    // The graphic as if it sat under that many masks, its material rebuilt at the next frame.
    static void PlaceAtDepth(MaskAwareGraphic* graphic, int32_t depth)
    {
        // With the flag left set, the next rebuild would compute the depth itself, find no mask,
        // and overwrite the depth written below with 0.
        graphic->m_ShouldRecalculateStencil = false;
        graphic->m_StencilValue = depth;
        Invoke(graphic, "MarkMaterialDirty");
    }

    static inline OzmirtClass* s_Helper = nullptr;
};

TEST_F(MaskAwareGraphicTest, UnderNoMaskItDrawsWithItsOwnMaterialAndMakesNoCopy)
{
    MaskAwareGraphic* graphic = MakeMasked("Graphic", 20, 10);
    VE::Material* panel = StencilMaterial();
    Invoke(graphic, "set_CurrentMaterial", {panel});
    EXPECT_TRUE(graphic->m_ShouldRecalculateStencil);
    Frame();
    EXPECT_FALSE(graphic->m_ShouldRecalculateStencil) << "the depth was computed";
    EXPECT_EQ(0, graphic->m_StencilValue);
    EXPECT_EQ(static_cast<Object*>(panel->m_NativeObject), DrawnMaterial(graphic));
    EXPECT_EQ(nullptr, graphic->m_MaskMaterial);
    // At depth 0 no stencil copy is requested, so the cache stays empty and the panel's own native
    // material is what reaches the renderer.
    EXPECT_EQ(0, CacheEntries());
    EXPECT_EQ(Quad(20, 10, 255, 255, 255, 255), Read(RendererOf(graphic)).vertices) << "the quad as the base makes it";
}

TEST_F(MaskAwareGraphicTest, AtAStencilDepthItDrawsWithACopyThatTestsEqualToItsBits)
{
    struct Case
    {
        int32_t depth;
        float bits;
    };
    // The bits are all those below the depth, (1 << depth) - 1: depth 1 gives 1, depth 3 gives
    // binary 111, which is 7, and depth 8 gives 255, every bit of an eight-bit stencil.
    const Case cases[] = {{1, 1.0f}, {3, 7.0f}, {8, 255.0f}};
    MaskAwareGraphic* graphic = MakeMasked("Graphic", 20, 10);
    VE::Material* panel = StencilMaterial();
    Invoke(graphic, "set_CurrentMaterial", {panel});
    Frame();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth);
        PlaceAtDepth(graphic, c.depth);
        Frame();
        ::Material* drawn = DrawnMaterial(graphic);
        // Fatal on purpose: the property reads below need a material, and they would prove nothing
        // if it were still the panel itself.
        ASSERT_NE(nullptr, drawn);
        ASSERT_NE(static_cast<Object*>(panel->m_NativeObject), drawn);
        // Reference and read mask are equal, so the test passes only where all bits of the
        // enclosing depths are set. At depth 3 a stencil of 7 passes and 3 does not, while bits
        // above the mask are ignored.
        EXPECT_EQ(c.bits, Property(drawn, VirelEngineUI::kStencilIdProperty));
        EXPECT_EQ(c.bits, Property(drawn, VirelEngineUI::kStencilReadMaskProperty));
        // A zero write mask together with the keep operation leaves the stencil as it was, so
        // drawing the graphic does not disturb what is tested after it.
        EXPECT_EQ(0.0f, Property(drawn, VirelEngineUI::kStencilWriteMaskProperty));
        EXPECT_EQ(float(VirelEngineUI::kStencilOpKeep), Property(drawn, VirelEngineUI::kStencilOperationProperty));
        EXPECT_EQ(float(VirelEngineUI::kCompareEqual), Property(drawn, VirelEngineUI::kStencilComparisonProperty));
        EXPECT_EQ(float(VirelEngineUI::kColorWriteAll), Property(drawn, VirelEngineUI::kColorMaskProperty));
        EXPECT_FALSE(drawn->IsKeywordEnabled(VirelEngineUI::kAlphaClipKeyword)) << "it writes no stencil";
        // The copy of the earlier depth went back to the cache with its last user.
        EXPECT_EQ(1, CacheEntries());
    }
    // The same depth again keeps the copy it holds.
    VE::Material* held = graphic->m_MaskMaterial;
    // The loop ended at depth 8, so this dirties the material without changing the depth. The
    // rebuild must end with the same pointer.
    PlaceAtDepth(graphic, 8);
    Frame();
    EXPECT_EQ(held, graphic->m_MaskMaterial);
    EXPECT_TRUE(VE::Object::IsTrue(held));

    // Disabled, it gives the copy back, and the cache lets it go with its last user.
    NativeBehaviour(graphic).SetEnabled(false);
    // The copy is released during the disable itself; no frame runs in between.
    EXPECT_EQ(nullptr, graphic->m_MaskMaterial);
    EXPECT_EQ(0, CacheEntries());
    // The cache entry is gone at once, but the material is destroyed later. Only after the pending
    // destroys have run does the held reference test as dead.
    RunDeferredDestroys();
    EXPECT_FALSE(VE::Object::IsTrue(held));
    EXPECT_TRUE(graphic->m_ShouldRecalculateStencil);
}

TEST_F(MaskAwareGraphicTest, MaskingNotAllowedRecomputesTheDepthAsZero)
{
    MaskAwareGraphic* graphic = MakeMasked("Graphic", 20, 10);
    VE::Material* panel = StencilMaterial();
    Invoke(graphic, "set_CurrentMaterial", {panel});
    PlaceAtDepth(graphic, 2);
    Frame();
    // Makes sure the stencil copy is in use first; otherwise the return to the panel's material at
    // the end would show nothing.
    ASSERT_NE(static_cast<Object*>(panel->m_NativeObject), DrawnMaterial(graphic));

    // The value it has marks nothing.
    bool allowed = true;
    // Masking is allowed by default, so this writes the value already there. The frame before has
    // cleared the dirty flags, which makes any mark left by the setter visible.
    InvokeMasked(graphic, "set_MaskingAllowed", {&allowed});
    EXPECT_FALSE(graphic->m_MaterialDirty);
    EXPECT_FALSE(graphic->m_ShouldRecalculateStencil);
    allowed = false;
    InvokeMasked(graphic, "set_MaskingAllowed", {&allowed});
    // Only the material depends on the stencil depth, so the quad need not be rebuilt.
    EXPECT_TRUE(graphic->m_MaterialDirty);
    EXPECT_FALSE(graphic->m_GeometryDirty);
    EXPECT_TRUE(graphic->m_ShouldRecalculateStencil);
    // The bool occupies only the low byte of the returned value, so the rest is masked off.
    EXPECT_FALSE(InvokeMasked(graphic, "get_MaskingAllowed").value & 0xff);
    Frame();
    EXPECT_EQ(0, graphic->m_StencilValue);
    EXPECT_EQ(static_cast<Object*>(panel->m_NativeObject), DrawnMaterial(graphic));
}

TEST_F(MaskAwareGraphicTest, EveryMaterialAdjusterOnTheObjectChangesTheDrawnMaterialInComponentOrder)
{
    MaskAwareGraphic* graphic = MakeMasked("Graphic", 20, 10);
    // Has to come after the graphic is made: component order decides who adjusts first.
    Helper* helper = AddHelper(NativeGo(graphic));
    VE::Material* panel = StencilMaterial();
    VE::Material* replacement = StencilMaterial();
    helper->m_Replacement = replacement;
    Invoke(graphic, "set_CurrentMaterial", {panel});
    PlaceAtDepth(graphic, 1);
    Frame();
    // The graphic came first: the helper is handed the graphic's stencil copy and replaces it.
    ASSERT_NE(nullptr, helper->m_Received);
    // Had the helper run first, it would have received the panel instead of the copy.
    EXPECT_EQ(graphic->m_MaskMaterial, helper->m_Received);
    EXPECT_EQ(static_cast<Object*>(replacement->m_NativeObject), DrawnMaterial(graphic));
    EXPECT_EQ(&replacement->header, Invoke(graphic, "get_RenderMaterial").reference);
}

TEST_F(MaskAwareGraphicTest, CullingAgainstAClipRectangleIsStrictAndNoticedOnlyWhenItChanges)
{
    // A 20 by 10 rect centred at (30, 20) in the canvas: x 20..40, y 15..25.
    MaskAwareGraphic* graphic = MakeMasked("Graphic", 20, 10);
    NativeGo(graphic).QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(30, 20));
    Helper* helper = AddHelper(NativeGo(graphic));
    {
        OzmirtClass* boolClass = ozmirt::CorlibClass("System", "Boolean");
        // The delegate's target is the helper instance, and it arrives as the first argument of
        // HelperHearCull.
        OzmirtObject* listener =
            ozmirt::CreateDelegate(VE::Events::ListenerDelegateOver(&boolClass, 1), &helper->header,
                                   virelenginetest::FindMethod(s_Helper, "HearCull", 1));
        ASSERT_NE(nullptr, listener);
        OzmirtObject* event = InvokeMasked(graphic, "get_CullingChanged").reference;
        ASSERT_NE(nullptr, event);
        // The engine's event over one bool, which the graphic's event class derives from.
        OzmirtMethod* add = virelenginetest::FindMethod(ozmirt_class_get_parent(ozmirt_object_get_class(event)),
                                                        "AddRuntimeListener", 1);
        ASSERT_NE(nullptr, add);
        ASSERT_EQ(nullptr, Call(add, event, {listener}).exception);
    }
    Frame();

    struct Case
    {
        const char* name;
        VE::Rect clip;
        bool valid;
        bool culled;
    };
    // The order matters, since each case starts from the cull state the one before left. Only
    // "outside" (to culled) and the last case (back to visible) change it. The touching clips
    // start exactly at x 40 or y 25, where the rect ends, so they share no area. The negative size
    // spans x 35..45 and y 20..30, which overlaps the rect.
    const Case cases[] = {
        {"overlapping", VE::Rect(0, 0, 25, 20), true, false},
        {"covering", VE::Rect(-100, -100, 300, 300), true, false},
        {"outside", VE::Rect(50, 50, 10, 10), true, true},
        {"touching the right edge", VE::Rect(40, 0, 10, 40), true, true},
        {"touching the top edge", VE::Rect(0, 25, 60, 10), true, true},
        {"overlapping but invalid", VE::Rect(0, 0, 25, 20), false, true},
        {"of negative size over it", VE::Rect(45, 30, -10, -10), true, false},
    };
    // The state expected before the next call; a graphic starts out not culled.
    bool culled = false;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s_CullNotices.clear();
        // Cleared by hand so that the check below sees only what this call marks.
        graphic->m_GeometryDirty = false;
        VE::Rect clip = c.clip;
        bool valid = c.valid;
        InvokeMasked(graphic, "CullAgainst", {&clip, &valid});
        EXPECT_EQ(c.culled, RendererOf(graphic).GetCull());
        const bool changed = c.culled != culled;
        // Comparing whole vectors checks the count as well as the value: exactly one notice on a
        // change, none otherwise.
        EXPECT_EQ(changed ? std::vector<bool>{c.culled} : std::vector<bool>{}, s_CullNotices);
        EXPECT_EQ(changed, graphic->m_GeometryDirty);
        culled = c.culled;
    }
}

TEST_F(MaskAwareGraphicTest, TheRectInTheRootCanvasAndTheClipRectReachTheRenderer)
{
    // Below a nested canvas that is moved: the rect is still measured in the root canvas.
    GameObject& nested = MakeObject("Nested", {"RectTransform", "Canvas"}, &m_Canvas->GetGameObject());
    nested.QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(100, -50));
    MaskAwareGraphic* graphic = MakeMasked("Graphic", 20, 10);
    // False keeps the local values instead of the world position. The anchored position set next
    // is then relative to the nested canvas.
    NativeGo(graphic).QueryComponent<Transform>()->SetParent(nested.QueryComponent<Transform>(), false);
    NativeGo(graphic).QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(30, 20));
    const CallResult result = InvokeMasked(graphic, "get_RectInRootCanvas");
    ASSERT_NE(nullptr, result.reference) << "a rect comes back boxed";
    const VE::Rect rect = *static_cast<const VE::Rect*>(ozmirt_object_unbox(result.reference));
    // The offsets add up and half the size comes off: 100 + 30 - 10 = 120, and below -50 + 20 - 5
    // = -35. Measured in the nested canvas it would be 20 and 15.
    EXPECT_FLOAT_EQ(120.0f, rect.m_XMin);
    EXPECT_FLOAT_EQ(-35.0f, rect.m_YMin);
    EXPECT_FLOAT_EQ(20.0f, rect.m_Width);
    EXPECT_FLOAT_EQ(10.0f, rect.m_Height);

    VE::Rect clip(1, 2, 30, 40);
    bool valid = true;
    InvokeMasked(graphic, "ApplyClipRect", {&clip, &valid});
    EXPECT_TRUE(RendererOf(graphic).IsClipping());
    EXPECT_FLOAT_EQ(30.0f, RendererOf(graphic).GetClipRect().width);
    valid = false;
    // The same rectangle passed as invalid turns clipping off, so the flag decides and not the
    // rectangle.
    InvokeMasked(graphic, "ApplyClipRect", {&clip, &valid});
    EXPECT_FALSE(RendererOf(graphic).IsClipping());
}
} // namespace

namespace
{
// The canvas a graphic's stencil depth is counted up to, below the root canvas, A and B (the
// nearest): the nearest that overrides sorting, else the outermost; none without a canvas.
TEST_F(MaskAwareGraphicTest, TheSortOverrideRootIsTheNearestOverridingCanvasElseTheOutermost)
{
    struct Case
    {
        const char* name;
        bool overridesA, overridesB;
        const char* root;
    };
    // The search climbs from the leaf through B and A to Canvas. With only A overriding, B is
    // passed over and the climb stops at A; with both, it stops at B already; with none, it ends
    // at the last canvas found.
    const Case cases[] = {
        {"none overrides", false, false, "Canvas"},
        {"the outer nested canvas overrides", true, false, "A"},
        {"both override: the nearest", true, true, "B"},
    };
    auto managed = [](GameObject& go) {
        return reinterpret_cast<VE::Transform*>(
            ManagedRuntime::GetOrCreateManagedObject(go.QueryComponent<Transform>()));
    };
    // Runs the query as managed code, so that an exception comes back as a value to check, and
    // turns the result into a name, with "none" for null.
    auto rootOf = [](VE::Transform* transform)
    {
        VE::Transform* root = nullptr;
        EXPECT_EQ(nullptr, virelenginetest::RunAsManaged(
                               [&] { root = VirelEngineUI::MaskQueries::FindSortOverrideRoot(transform); }));
        return root != nullptr ? static_cast<Object*>(root->m_NativeObject)->GetName() : "none";
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject& a = MakeObject("A", {"RectTransform", "Canvas"}, &m_Canvas->GetGameObject());
        GameObject& b = MakeObject("B", {"RectTransform", "Canvas"}, &a);
        GameObject& leaf = MakeObject("Leaf", {"RectTransform"}, &b);
        a.QueryComponent<UI::Canvas>()->SetOverrideSorting(c.overridesA);
        b.QueryComponent<UI::Canvas>()->SetOverrideSorting(c.overridesB);
        EXPECT_STREQ(c.root, rootOf(managed(leaf)));
    }
    // Without a parent there is no canvas on the way up, so the query yields null.
    EXPECT_STREQ("none", rootOf(managed(MakeObject("Alone", {"RectTransform"}, nullptr))));
}
} // namespace
