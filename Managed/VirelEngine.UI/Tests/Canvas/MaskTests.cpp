// Stencil masks on a native canvas: the depth a graphic counts through the hierarchy, the
// writing and restoring materials a mask draws with at each depth, the ninth mask that masks
// nothing, the copies released and shared through the stencil material cache, the notices to
// the graphics below, and the hits a mask filters by its rect.
#include "Managed/VirelEngine.UI/CoreGraphics/MaskAwareGraphic.h"
#include "Managed/VirelEngine.UI/Masking/Mask.h"
#include "Managed/VirelEngine.UI/Masking/MaskQueries.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasGraphicTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace canvastest;
using VirelEngineUI::Mask;
using VirelEngineUI::MaskAwareGraphic;
namespace UIK = VirelEngineUI;

// Each test builds its graphics first, runs a frame so that depths and materials are worked out,
// and then reads the result from managed fields or from the native renderer. A flag a change sets
// at once has to be checked before the next frame, a new material or depth after it.
class MaskTest : public StencilCanvasTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first. A failed assertion here is fatal in the set-up, so
        // googletest skips the test body and no mask is added from a null class.
        StencilCanvasTest::SetUp();
        ASSERT_NE(nullptr, Mask::s_Class);
        m_Base = StencilMaterial();
    }
    // A mask-aware graphic below the parent (the canvas when none), drawn with the test's base.
    MaskAwareGraphic* Graphic(const char* name, CanvasVisual* parent = nullptr, float size = 40)
    {
        // The cast is unchecked: it holds only as long as s_Masked is the class whose instances
        // are laid out as MaskAwareGraphic.
        auto* graphic = reinterpret_cast<MaskAwareGraphic*>(MakeGraphic(name, size, size, s_Masked));
        if (parent != nullptr)
            NativeGo(graphic).QueryComponent<Transform>()->SetParent(NativeGo(parent).QueryComponent<Transform>(),
                                                                     false);
        // All graphics of a test get the same base material. That lets masks at one depth share a
        // copy, and lets a test recognise an unmasked graphic by comparing with Base().
        Invoke(graphic, "set_CurrentMaterial", {m_Base});
        return graphic;
    }
    // A graphic carrying a mask.
    MaskAwareGraphic* Masking(const char* name, CanvasVisual* parent = nullptr, Mask** mask = nullptr)
    {
        MaskAwareGraphic* graphic = Graphic(name, parent);
        // The mask goes on the object that already has the graphic. The pointer is handed back
        // only to tests that switch the mask itself.
        Mask* added = AddScript<Mask>(NativeGo(graphic), Mask::s_Class);
        if (mask != nullptr)
            *mask = added;
        return graphic;
    }
    // Neither cast is checked, so the component has to be a behaviour whose native object is still
    // alive.
    static ::MonoBehaviour& Native(VE::Object* component)
    {
        return *static_cast<::MonoBehaviour*>(static_cast<Object*>(component->m_NativeObject));
    }
    // Gives null unless the renderer holds exactly one pop material. An id that resolves to
    // nothing, or to something other than a material, gives null as well, so a single null check
    // in the test covers all of these.
    static ::Material* PopMaterial(CanvasVisual* graphic)
    {
        UI::CanvasRenderer& renderer = RendererOf(graphic);
        if (renderer.GetPopMaterialCount() != 1)
            return nullptr;
        return dynamic_cast<::Material*>(Object::IDToPointer(renderer.GetPopMaterialID(0)));
    }
    // The expected values are written as plain lists, so the order of the fields matters: id,
    // operation, comparison, read mask, write mask, colour mask.
    struct Stencil
    {
        float id, operation, comparison, readMask, writeMask, colorMask;
    };
    static Stencil StencilOf(::Material* material)
    {
        // A missing material reads as -1 in all six fields, which no test expects, so it shows up
        // as a mismatch and not as a crash.
        if (material == nullptr)
            return Stencil{-1, -1, -1, -1, -1, -1};
        return Stencil{
            Property(material, UIK::kStencilIdProperty),         Property(material, UIK::kStencilOperationProperty),
            Property(material, UIK::kStencilComparisonProperty), Property(material, UIK::kStencilReadMaskProperty),
            Property(material, UIK::kStencilWriteMaskProperty),  Property(material, UIK::kColorMaskProperty)};
    }
    // The states are compared as this text, so a failure prints all six values together. The casts
    // drop fractions, which is enough for ids, enum values and bit masks.
    static std::string Describe(const Stencil& s)
    {
        return "id " + std::to_string(int(s.id)) + " op " + std::to_string(int(s.operation)) + " comp " +
               std::to_string(int(s.comparison)) + " read " + std::to_string(int(s.readMask)) + " write " +
               std::to_string(int(s.writeMask)) + " colour " + std::to_string(int(s.colorMask));
    }
    ::Material* Base() const { return static_cast<::Material*>(static_cast<Object*>(m_Base->m_NativeObject)); }

    // The managed side of the base, set anew in SetUp; Base() gives the native material behind it,
    // which is what the renderers are compared with.
    VE::Material* m_Base = nullptr;
};

// One hierarchy holds all the cases, so a single frame settles every depth. The groups stand
// beside each other on the canvas and don't add to one another's counts.
TEST_F(MaskTest, AGraphicCountsTheMaskingMasksAboveItUpToTheSortOverrideCanvas)
{
    struct Case
    {
        const char* name;
        int32_t depth;
    };
    MaskAwareGraphic* outer = Masking("Outer");
    MaskAwareGraphic* inner = Masking("Inner", outer);
    MaskAwareGraphic* underTwo = Graphic("UnderTwo", inner);

    MaskAwareGraphic* hidden = Masking("HiddenGraphic");
    MaskAwareGraphic* underHidden = Graphic("UnderHidden", hidden);
    Native(hidden).SetEnabled(false); // the mask's graphic is off: the mask counts for nothing

    Mask* offMask = nullptr;
    MaskAwareGraphic* off = Masking("DisabledMask", nullptr, &offMask);
    MaskAwareGraphic* underOff = Graphic("UnderDisabled", off);
    // Here the mask component is off while its graphic stays on, the reverse of the hidden case
    // above.
    Native(offMask).SetEnabled(false);

    // This object has a transform and a mask but no graphic. Graphic() takes only a graphic as
    // parent, so the child is made on the canvas and moved here afterwards.
    GameObject& plain = MakeObject("NoGraphic", {"RectTransform"}, &m_Canvas->GetGameObject());
    AddScript<Mask>(plain, Mask::s_Class);
    MaskAwareGraphic* underPlain = Graphic("UnderNoGraphic");
    NativeGo(underPlain).QueryComponent<Transform>()->SetParent(plain.QueryComponent<Transform>(), false);

    MaskAwareGraphic* beyond = Masking("Beyond");
    // The overriding canvas sits between Beyond's mask and the graphics below it, and the count
    // stops there. UnderSortedMask therefore has depth 1, from the mask inside, and not 2.
    GameObject& sorted = MakeObject("Sorted", {"RectTransform", "Canvas"}, &NativeGo(beyond));
    sorted.QueryComponent<UI::Canvas>()->SetOverrideSorting(true);
    MaskAwareGraphic* insideSorted = Graphic("InsideSorted");
    NativeGo(insideSorted).QueryComponent<Transform>()->SetParent(sorted.QueryComponent<Transform>(), false);
    MaskAwareGraphic* maskInSorted = Masking("MaskInSorted");
    NativeGo(maskInSorted).QueryComponent<Transform>()->SetParent(sorted.QueryComponent<Transform>(), false);
    MaskAwareGraphic* underSortedMask = Graphic("UnderSortedMask", maskInSorted);
    Frame();

    const std::pair<MaskAwareGraphic*, Case> cases[] = {
        {underTwo, {"under two nested masks", 2}},
        {inner, {"a mask's own mask does not count", 1}},
        {underHidden, {"a mask whose graphic is off", 0}},
        {underOff, {"a disabled mask", 0}},
        {underPlain, {"a mask without a graphic", 0}},
        {insideSorted, {"a mask beyond an override-sorting canvas", 0}},
        {underSortedMask, {"a mask inside it", 1}},
    };
    for (const auto& [graphic, c] : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.depth, graphic->m_StencilValue);
        // One bit for each mask above: depth 1 gives 1, depth 2 gives (1 << 2) - 1 = 3.
        const float bits = float((1 << c.depth) - 1);
        // At depth 0 there is no stencil test to look for. Inner is left out because it draws with
        // its own mask's writing material, whose id is 3 although its depth is 1.
        if (c.depth == 0 || graphic == inner)
            continue;
        const Stencil drawn = StencilOf(DrawnMaterial(graphic));
        EXPECT_EQ(bits, drawn.id) << Describe(drawn);
        EXPECT_EQ(bits, drawn.readMask);
        EXPECT_EQ(float(UIK::kCompareEqual), drawn.comparison);
        // A plain graphic only tests the stencil; writing to it would spoil the pattern for
        // graphics drawn later.
        EXPECT_EQ(0.0f, drawn.writeMask);
    }
}

TEST_F(MaskTest, MasksWriteTheirBitWhereTheOuterPatternHoldsAndTheirPopRestoresIt)
{
    Mask* outerMask = nullptr;
    MaskAwareGraphic* outer = Masking("Outer", nullptr, &outerMask);
    MaskAwareGraphic* inner = Masking("Inner", outer);
    MaskAwareGraphic* underOne = Graphic("UnderOne", outer);
    MaskAwareGraphic* underTwo = Graphic("UnderTwo", inner);
    Frame();

    struct Case
    {
        const char* name;
        ::Material* material;
        // The order is that of Stencil: id, operation, comparison, read, write, colour.
        Stencil expected;
    };
    const int32_t replace = UIK::kStencilOpReplace, zero = UIK::kStencilOpZero, keep = UIK::kStencilOpKeep;
    const int32_t always = UIK::kCompareAlways, equal = UIK::kCompareEqual;
    // The inner mask has depth 1, so its own bit is 1 << 1 = 2 and its id 2 + 1 = 3. It reads
    // through mask 1, so 3 & 1 is compared with the outer bit alone, and then writes 3. Its pop
    // passes the same test and writes 1 through mask 3, which clears bit 2 and keeps the outer
    // one. Colour 0 keeps the pops invisible.
    const Case cases[] = {
        {"the outer mask writes 1 everywhere", DrawnMaterial(outer), {1, replace, always, 255, 255, 15}},
        {"its pop zeroes it", PopMaterial(outer), {1, zero, always, 255, 255, 0}},
        {"the inner writes 3 where 1 holds", DrawnMaterial(inner), {3, replace, equal, 1, 3, 15}},
        {"its pop writes 1 back", PopMaterial(inner), {1, replace, equal, 1, 3, 0}},
        {"a graphic under one tests 1", DrawnMaterial(underOne), {1, keep, equal, 1, 0, 15}},
        {"a graphic under two tests 3", DrawnMaterial(underTwo), {3, keep, equal, 3, 0, 15}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NE(nullptr, c.material);
        // The stencil state belongs on a copy: set on the base, it would change all the graphics
        // that share it.
        ASSERT_NE(Base(), c.material) << "a copy of the base";
        const Stencil s = StencilOf(c.material);
        EXPECT_EQ(Describe(c.expected), Describe(s));
    }
    EXPECT_TRUE(RendererOf(outer).GetHasPopInstruction());
    EXPECT_TRUE(RendererOf(inner).GetHasPopInstruction());

    // Hidden, the outer mask still writes the stencil but no colour.
    bool show = false;
    // The argument goes in by address, hence the local variable. The setter only marks the
    // material dirty; the renderer gets the colourless one in the next frame.
    ASSERT_EQ(nullptr, Call(Mask::s_Class, "set_ShowGraphic", outerMask, {&show}).exception);
    EXPECT_TRUE(outer->m_MaterialDirty);
    Frame();
    const Stencil hidden = StencilOf(DrawnMaterial(outer));
    // Against the first case above only the colour mask differs, 0 in place of 15, so the graphics
    // below are still clipped.
    EXPECT_EQ(Describe(Stencil{1, float(replace), float(always), 255, 255, 0}), Describe(hidden));
}

TEST_F(MaskTest, ANinthNestedMaskLogsAtEachRebuildDrawsUntestedAndStillCounts)
{
    std::vector<MaskAwareGraphic*> chain;
    // Each mask is parented to the one before, so Mask0 has depth 0 and Mask8 depth 8. The eighth,
    // at depth 7, has the id (1 << 8) - 1 = 255, which fills the eight stencil bits; the ninth
    // would need a bit beyond them.
    for (int i = 0; i < 9; ++i)
        chain.push_back(Masking(("Mask" + std::to_string(i)).c_str(), chain.empty() ? nullptr : chain.back()));
    MaskAwareGraphic* leaf = Graphic("Leaf", chain.back());
    {
        ConsoleCapture console;
        Frame();
        EXPECT_NE(std::string::npos, console.Text().find("eight deep")) << console.Text();
    }
    const Stencil eighth = StencilOf(DrawnMaterial(chain[7]));
    EXPECT_EQ(255.0f, eighth.id) << "the eighth mask writes bit 7";
    EXPECT_EQ(Base(), DrawnMaterial(chain[8])) << "the ninth draws with its base, untested";
    EXPECT_EQ(9, leaf->m_StencilValue) << "it still counts for the graphics below";
    {
        ConsoleCapture console;
        // Nothing in the hierarchy changes here. Marking the material dirty is enough to bring the
        // message back, and the fresh capture ties it to this rebuild.
        Invoke(chain[8], "MarkMaterialDirty");
        Frame();
        EXPECT_NE(std::string::npos, console.Text().find("eight deep")) << "again at the next rebuild";
    }
}

TEST_F(MaskTest, DisablingAMaskReleasesBothCopiesAndMasksAtOneDepthShareThem)
{
    Mask* firstMask = nullptr;
    Mask* secondMask = nullptr;
    MaskAwareGraphic* first = Masking("First", nullptr, &firstMask);
    MaskAwareGraphic* second = Masking("Second", nullptr, &secondMask);
    Frame();
    ASSERT_NE(nullptr, firstMask->m_MaskMaterial);
    // Both masks have depth 0 and the same base, so they ask the cache for the same states and get
    // the same objects: two entries, not four.
    EXPECT_EQ(firstMask->m_MaskMaterial, secondMask->m_MaskMaterial);
    EXPECT_EQ(firstMask->m_UnmaskMaterial, secondMask->m_UnmaskMaterial);
    EXPECT_EQ(2, CacheEntries()) << "one writing and one restoring copy";

    // Kept here because disabling the mask clears the field, and the material's end is checked
    // further down.
    VE::Material* shared = firstMask->m_MaskMaterial;
    Native(firstMask).SetEnabled(false);
    EXPECT_EQ(nullptr, firstMask->m_MaskMaterial);
    EXPECT_EQ(nullptr, firstMask->m_UnmaskMaterial);
    // The pop is gone from the renderer as soon as the mask is disabled, before any frame runs.
    // The drawing material is only marked dirty and changes in the frame below.
    EXPECT_FALSE(RendererOf(first).GetHasPopInstruction());
    EXPECT_EQ(0, RendererOf(first).GetPopMaterialCount());
    EXPECT_TRUE(first->m_MaterialDirty);
    EXPECT_EQ(2, CacheEntries()) << "the second mask still holds them";
    Native(secondMask).SetEnabled(false);
    EXPECT_EQ(0, CacheEntries());
    // The last release empties the cache at once but destroys the material later, so the pending
    // destroys have to run before it counts as gone.
    RunDeferredDestroys();
    EXPECT_FALSE(VE::Object::IsTrue(shared));
    Frame();
    EXPECT_EQ(Base(), DrawnMaterial(first)) << "unmasked again";
    EXPECT_EQ(Base(), DrawnMaterial(second));
}

TEST_F(MaskTest, AMaskNoticesTheGraphicsBelowItButNotItsOwn)
{
    Mask* mask = nullptr;
    MaskAwareGraphic* own = Masking("Own", nullptr, &mask);
    MaskAwareGraphic* child = Graphic("Child", own);
    MaskAwareGraphic* grandchild = Graphic("Grandchild", child);
    MaskAwareGraphic* sibling = Graphic("Sibling");
    Frame();
    EXPECT_EQ(1, child->m_StencilValue);
    // The flags are cleared by hand, so that one found set below can only come from the change
    // under test.
    for (MaskAwareGraphic* g : {own, child, grandchild, sibling})
        g->m_ShouldRecalculateStencil = false;
    Native(mask).SetEnabled(false);
    // Checked before the next frame, which uses the flags up. The mask's own graphic is spared
    // because its own mask is not part of its depth.
    EXPECT_FALSE(own->m_ShouldRecalculateStencil);
    EXPECT_TRUE(child->m_ShouldRecalculateStencil);
    EXPECT_TRUE(grandchild->m_ShouldRecalculateStencil);
    EXPECT_FALSE(sibling->m_ShouldRecalculateStencil);
    Frame();
    EXPECT_EQ(0, child->m_StencilValue);
    EXPECT_EQ(Base(), DrawnMaterial(child));

    // The mask's graphic going and coming tells the graphics below as well.
    Native(mask).SetEnabled(true);
    // Enabling the mask notifies the child too. The frame settles that and the flag is cleared, so
    // the next check sees the graphic's notice alone.
    Frame();
    child->m_ShouldRecalculateStencil = false;
    Native(own).SetEnabled(false);
    EXPECT_TRUE(child->m_ShouldRecalculateStencil);
    Frame();
    EXPECT_EQ(0, child->m_StencilValue);
}

TEST_F(MaskTest, APointOutsideTheMasksRectDoesNotReachTheGraphicsBelow)
{
    // Without a camera the screen point is taken in the world, where the canvas's centre lies at
    // the origin: the mask covers 40 by 40 round it, the child reaches 100 by 100.
    Mask* mask = nullptr;
    MaskAwareGraphic* masking = Masking("Mask", nullptr, &mask);
    MaskAwareGraphic* child = Graphic("Child", masking, 100);
    Frame();
    auto hits = [&](float x, float y)
    {
        // The point is passed by address, and the null stands for the camera. Only the low byte of
        // the returned value holds the bool, so the rest is masked off.
        VE::Vector2 point(x, y);
        return (Invoke(child, "HitTest", {&point, nullptr}).value & 0xff) != 0;
    };
    // The mask reaches 20 from the centre and the child 50, so (3, 4) lies in both and (35, 35) in
    // the child alone.
    EXPECT_TRUE(hits(3, 4)) << "inside both";
    EXPECT_FALSE(hits(35, 35)) << "inside the child, outside the mask";
    Native(mask).SetEnabled(false);
    // No frame is needed in between: the hit test looks at the mask's state when it is called.
    EXPECT_TRUE(hits(35, 35)) << "a disabled mask filters nothing";
}
} // namespace
