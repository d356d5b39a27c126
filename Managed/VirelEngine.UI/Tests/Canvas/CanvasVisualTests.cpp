// Graphics on native canvases: a CanvasVisual subclass that adds nothing, on a game object with a
// rect transform and a canvas renderer below an overlay canvas, rebuilt by the canvas rebuild
// queue from the will-render event; what reaches the native renderer is read back from it.
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasGraphicTestSupport.h"
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasGraphicIndex.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MeshModifier.h"
#include "Managed/VirelEngine.UI/CoreGraphics/VertexHelper.h"
#include "Managed/VirelEngine.UI/ListBackedSet.h"
#include "Managed/VirelEngine.UI/TweenPlayer.h"
#include "Managed/VirelEngine.UI/TweenRecords.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Mesh.h"
#include "Managed/VirelEngine/RaycastLocationFilter.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace canvastest;

// The two classes differ in m_UseLegacyMeshPath alone: s_Plain leaves it as the base constructor
// sets it and s_Current clears it, so both ways of building the mesh must satisfy one set of
// expectations.
TEST_F(CanvasVisualTest, EachMeshPathHandsItsQuadToTheRendererAtTheWillRenderEvent)
{
    for (OzmirtClass* klass : {s_Plain, s_Current})
    {
        SCOPED_TRACE(ozmirt_class_get_name(klass));
        CanvasVisual* graphic = MakeGraphic("Quad", 40, 20, klass);
        SetTint(graphic, VE::Color(1.0f, 0.5f, 0.0f, 0.25f));
        // Enabling the graphic has marked it and the tint was stored, but the renderer receives a
        // mesh only when Frame sends the will-render event.
        EXPECT_EQ(nullptr, RendererOf(graphic).GetMeshContents()) << "nothing before the event";
        Frame();
        const Contents contents = Read(RendererOf(graphic));
        // The tint is cut down to bytes, not rounded: 0.5 * 255 = 127.5 gives 127 and 0.25 * 255 =
        // 63.75 gives 63. The 40 by 20 rect puts the corners at 20 and 10 either side of the
        // pivot.
        EXPECT_EQ(Quad(40, 20, 255, 127, 0, 63), contents.vertices);
        EXPECT_EQ(kQuadIndices, contents.indices);
        EXPECT_FALSE(graphic->m_GeometryDirty);
        EXPECT_FALSE(graphic->m_MaterialDirty);
        // The material and the texture came with it.
        EXPECT_EQ(1, RendererOf(graphic).GetMaterialCount());
        // No material was assigned, so slot 0 holds the canvas default, matched by instance id.
        EXPECT_EQ(UI::Canvas::GetDefaultCanvasMaterial()->GetInstanceID(), RendererOf(graphic).GetMaterialID(0));
    }
}

// Since one mesh is refilled for graphic after graphic, each renderer has to hold on to its own
// contents. Two sizes, two colours and both mesh paths in one frame make any mix-up visible.
TEST_F(CanvasVisualTest, EveryGraphicFillsTheOneWorkerMeshAndKeepsWhatItHandedOver)
{
    CanvasVisual* wide = MakeGraphic("Wide", 60, 10);
    CanvasVisual* tall = MakeGraphic("Tall", 8, 30, s_Current);
    SetTint(tall, VE::Color(0.0f, 0.0f, 1.0f, 1.0f));
    Frame();
    EXPECT_EQ(Quad(60, 10, 255, 255, 255, 255), Read(RendererOf(wide)).vertices);
    EXPECT_EQ(Quad(8, 30, 0, 0, 255, 255), Read(RendererOf(tall)).vertices);
    // The getter is static, so it is called without an instance. A second call must return the
    // same managed object, which shows that the mesh is kept and not made per rebuild.
    VE::Mesh* worker = reinterpret_cast<VE::Mesh*>(Call(CanvasVisual::s_Class, "get_WorkerMesh", nullptr).reference);
    ASSERT_NE(nullptr, worker);
    EXPECT_EQ(&worker->header, Call(CanvasVisual::s_Class, "get_WorkerMesh", nullptr).reference);
    EXPECT_EQ(61u, static_cast<Object*>(worker->m_NativeObject)->GetHideFlags());
    // A later rebuild of one graphic leaves the other's contents alone.
    SetTint(tall, VE::Color(0.0f, 1.0f, 0.0f, 1.0f));
    // Just the tall graphic is marked here, so the worker mesh ends up with its quad. The wide one
    // was not rebuilt and must still show its white 60 by 10 quad.
    Frame();
    EXPECT_EQ(Quad(60, 10, 255, 255, 255, 255), Read(RendererOf(wide)).vertices);
    EXPECT_EQ(Quad(8, 30, 0, 255, 0, 255), Read(RendererOf(tall)).vertices);
}

TEST_F(CanvasVisualTest, MarksCountOnlyWhileActiveAndEnablingMarksEverything)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", 10, 10);
    // MakeGraphic adds the script to an active object, which enables it; both marks therefore
    // stand before any frame has run.
    EXPECT_TRUE(graphic->m_GeometryDirty && graphic->m_MaterialDirty) << "enabling marks everything";
    Frame();
    // The checks below look for marks that come back, so they mean something only if the frame has
    // cleared both.
    ASSERT_FALSE(graphic->m_GeometryDirty || graphic->m_MaterialDirty);

    // The colour it holds changes nothing; another marks only the geometry.
    SetTint(graphic, VE::Color(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_FALSE(graphic->m_GeometryDirty || graphic->m_MaterialDirty);
    // Just the alpha differs from the white it holds, which is enough to count as another colour.
    // The tint goes into the vertices, so the material mark stays clear.
    SetTint(graphic, VE::Color(1.0f, 1.0f, 1.0f, 0.5f));
    EXPECT_TRUE(graphic->m_GeometryDirty);
    EXPECT_FALSE(graphic->m_MaterialDirty);
    Frame();
    // 0.5 * 255 = 127.5, cut down to 127.
    EXPECT_EQ(127, Read(RendererOf(graphic)).vertices.at(0).a);

    // Disabled: the renderer is cleared at once, and a mark is dropped.
    NativeBehaviour(graphic).SetEnabled(false);
    EXPECT_EQ(nullptr, RendererOf(graphic).GetMeshContents());
    SetTint(graphic, VE::Color(1.0f, 0.0f, 0.0f, 1.0f));
    // The setter stores the colour even though the mark is dropped; the last check of this test
    // relies on that.
    EXPECT_FALSE(graphic->m_GeometryDirty);
    Frame();
    EXPECT_EQ(nullptr, RendererOf(graphic).GetMeshContents());
    NativeBehaviour(graphic).SetEnabled(true);
    EXPECT_TRUE(graphic->m_GeometryDirty && graphic->m_MaterialDirty);
    Frame();
    // The red was set while the graphic was disabled. Enabling marks everything again, and the
    // rebuild takes the stored colour, so the change is not lost.
    EXPECT_EQ(Quad(10, 10, 255, 0, 0, 255), Read(RendererOf(graphic)).vertices);
}

TEST_F(CanvasVisualTest, ACulledGraphicKeepsItsMarksUntilItIsSeenAgain)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", 10, 10);
    // Culled before the first frame, so the rebuild queued by enabling finds a renderer that is
    // not seen and leaves both marks standing.
    RendererOf(graphic).SetCull(true);
    Frame();
    // The frame has used up the queue entry but not the marks. The marks say what work is owed,
    // the queue says who is visited, and the two can differ.
    EXPECT_TRUE(graphic->m_GeometryDirty && graphic->m_MaterialDirty);
    EXPECT_EQ(nullptr, RendererOf(graphic).GetMeshContents());
    // Nothing queued it again: the next mark does, and then the earlier work is done too.
    RendererOf(graphic).SetCull(false);
    SetTint(graphic, VE::Color(0.0f, 0.0f, 0.0f, 1.0f));
    Frame();
    // SetTint marks the geometry alone. The material mark is still the one from enabling, and it
    // is worked off in the same rebuild.
    EXPECT_FALSE(graphic->m_GeometryDirty || graphic->m_MaterialDirty);
    EXPECT_EQ(Quad(10, 10, 0, 0, 0, 255), Read(RendererOf(graphic)).vertices);
    // The material reaches the renderer for the first time here, since the culled frame handed
    // over nothing.
    EXPECT_EQ(1, RendererOf(graphic).GetMaterialCount());
}

// A width of -4 leaves no area for a quad. The renderer must still receive a mesh without
// vertices, so that nothing from an earlier size could stay on it.
TEST_F(CanvasVisualTest, ANegativeRectGivesAnEmptyMeshStillHandedOver)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", -4, 10, s_Current);
    Frame();
    // Read gives empty contents for a missing mesh too, so the pointer is checked first; without
    // this the two checks below would pass even if nothing had been handed over.
    ASSERT_NE(nullptr, RendererOf(graphic).GetMeshContents());
    EXPECT_TRUE(Read(RendererOf(graphic)).vertices.empty());
    EXPECT_TRUE(Read(RendererOf(graphic)).indices.empty());
}

TEST_F(CanvasVisualTest, TheCurrentMaterialFallsBackWhileTheAssignedOneIsDestroyed)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", 10, 10);
    Frame();
    ::Material* own = Track(::Material::CreateCopy(*UI::Canvas::GetDefaultCanvasMaterial()));
    // Script properties take managed objects, so the native copy needs its managed counterpart.
    // Asking again for the same native object gives the same counterpart, which is why references
    // can be compared by address here.
    auto* managedOwn = reinterpret_cast<VE::Material*>(ManagedRuntime::GetOrCreateManagedObject(own));
    Invoke(graphic, "set_CurrentMaterial", {managedOwn});
    // Another material leaves the quad as it is, so the geometry mark must stay clear.
    EXPECT_TRUE(graphic->m_MaterialDirty);
    EXPECT_FALSE(graphic->m_GeometryDirty);
    EXPECT_EQ(&managedOwn->header, Invoke(graphic, "get_CurrentMaterial").reference);
    Frame();
    EXPECT_EQ(own->GetInstanceID(), RendererOf(graphic).GetMaterialID(0));
    // The same material again marks nothing.
    Invoke(graphic, "set_CurrentMaterial", {managedOwn});
    EXPECT_FALSE(graphic->m_MaterialDirty);

    // The native material goes while the graphic still has its managed counterpart assigned. The
    // id that Track noted stays in the list, and DestroyMade skips ids that no longer lead to an
    // object.
    DestroySingleObject(own);
    OzmirtObject* fallback = Invoke(graphic, "get_CurrentMaterial").reference;
    // No setter ran in between: the getter itself has to notice that the assigned material's
    // native side is gone and answer with the default one.
    EXPECT_EQ(ManagedRuntime::GetOrCreateManagedObject(UI::Canvas::GetDefaultCanvasMaterial()), fallback);
    EXPECT_EQ(fallback, Invoke(graphic, "get_DefaultMaterial").reference);
}

TEST_F(CanvasVisualTest, AnEnabledGraphicIsListedUnderItsCanvasUntilDisabled)
{
    CanvasVisual* a = MakeGraphic("A", 10, 10);
    CanvasVisual* b = MakeGraphic("B", 10, 10);
    auto* canvas = reinterpret_cast<VE::Canvas*>(ManagedRuntime::GetOrCreateManagedObject(m_Canvas));
    // The graphic finds its canvas through the hierarchy, since MakeGraphic puts it below
    // m_Canvas; the same managed canvas is the key for the lookups below.
    EXPECT_EQ(&canvas->header, Invoke(a, "get_CachedCanvas").reference);
    auto listed = [&]
    {
        // The set is read inside RunAsManaged, which hands back an exception raised by the library
        // code so that it can be checked. The items are copied out because the set changes as
        // graphics are disabled.
        std::vector<OzmirtObject*> items;
        EXPECT_EQ(nullptr, virelenginetest::RunAsManaged(
                               [&]
                               {
                                   VirelEngineUI::ListBackedSet* set =
                                       VirelEngineUI::CanvasGraphicIndex::GraphicsFor(canvas);
                                   for (int32_t i = 0; i < VirelEngineUI::ListBackedSet::GetCount(set); ++i)
                                       items.push_back(VirelEngineUI::ListBackedSet::GetItem(set, i));
                               }));
        return items;
    };
    // The expected order is that in which the two were enabled, A before B.
    EXPECT_EQ((std::vector<OzmirtObject*>{&a->header, &b->header}), listed());
    NativeBehaviour(a).SetEnabled(false);
    // No Frame runs in between: disabling takes the graphic out of the index at once.
    EXPECT_EQ((std::vector<OzmirtObject*>{&b->header}), listed());
}

TEST_F(CanvasVisualTest, FadesTintTheRendererNotTheGraphic)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", 10, 10);
    Frame();
    UI::CanvasRenderer& renderer = RendererOf(graphic);
    // Three different channels, none of them 0 or 1, so a fade that overwrote a channel it should
    // keep would show up below.
    renderer.SetColor(ColorRGBA(0.2f, 0.4f, 0.6f, 1.0f));
    // A zero duration lands on the target at once; an alpha fade keeps the renderer's RGB.
    float alpha = 0.25f, duration = 0.0f;
    bool ignoreTimeScale = true;
    // Arguments of value types are passed by address, so each one needs a named variable that
    // lives through the call.
    Invoke(graphic, "FadeAlphaTo", {&alpha, &duration, &ignoreTimeScale});
    EXPECT_FLOAT_EQ(0.2f, renderer.GetColor().r);
    EXPECT_FLOAT_EQ(0.6f, renderer.GetColor().b);
    EXPECT_FLOAT_EQ(0.25f, renderer.GetColor().a);
    EXPECT_FALSE(graphic->m_GeometryDirty) << "the mesh is not touched";
    // The graphic's own colour is still the white it started with; the fade has changed the colour
    // on the renderer alone.
    EXPECT_FLOAT_EQ(1.0f, graphic->m_Color.a);

    VE::Color target(1.0f, 0.0f, 0.0f, 1.0f);
    bool useAlpha = true, useRGB = false;
    // Neither channel set: nothing at all.
    bool none = false;
    Invoke(graphic, "FadeColorTo", {&target, &duration, &ignoreTimeScale, &none, &none});
    // The target's red is 1, so a red still at 0.2 shows that the call did nothing, even with the
    // zero duration that otherwise lands at once.
    EXPECT_FLOAT_EQ(0.2f, renderer.GetColor().r);
    useRGB = true;
    useAlpha = false;
    // The last two arguments are alpha, then RGB. The target has alpha 1, yet the renderer must
    // keep the 0.25 that the alpha fade left there.
    Invoke(graphic, "FadeColorTo", {&target, &duration, &ignoreTimeScale, &useAlpha, &useRGB});
    EXPECT_FLOAT_EQ(1.0f, renderer.GetColor().r);
    EXPECT_FLOAT_EQ(0.0f, renderer.GetColor().g);
    EXPECT_FLOAT_EQ(0.25f, renderer.GetColor().a) << "an RGB fade keeps the alpha";
}
} // namespace

namespace
{
TEST_F(CanvasVisualTest, APixelPerfectScreenCanvasSnapsTheQuadToWholePixels)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", 10.4f, 6.0f);
    // The fractions move the corners off whole pixels: the left edge of the 10.4 wide rect lies at
    // -5.2 from the pivot and so at -4.9 with the offset of 0.3.
    NativeGo(graphic).QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(0.3f, 0.25f));
    Frame();
    const std::vector<Vertex> loose = Read(RendererOf(graphic)).vertices;
    ASSERT_EQ(4u, loose.size());
    EXPECT_FLOAT_EQ(-5.2f, loose[0].x) << "not pixel perfect: the rect as it is";
    EXPECT_FLOAT_EQ(-3.0f, loose[0].y);

    // Pixel perfect but in world space: still as it is.
    m_Canvas->SetScaleFactor(1.0f);
    // Pixel perfection is switched on together with a render mode where it must have no effect, so
    // the unchanged quad is due to the mode and not to the flag being off.
    m_Canvas->SetOwnPixelPerfect(true);
    m_Canvas->SetOwnRenderMode(2);
    // The changed canvas settings are meant to be seen in a fresh quad, so the graphic is marked
    // by hand; otherwise the next check could be comparing the contents of the earlier frame.
    Invoke(graphic, "MarkGeometryDirty");
    Frame();
    EXPECT_EQ(loose, Read(RendererOf(graphic)).vertices);
    m_Canvas->SetOwnRenderMode(0);
    Invoke(graphic, "MarkGeometryDirty");
    Frame();
    const std::vector<Vertex> snapped = Read(RendererOf(graphic)).vertices;
    ASSERT_EQ(4u, snapped.size());
    // The graphic sits 0.3 and 0.25 pixels off the canvas's pixel grid; snapped corners do not.
    for (const Vertex& v : snapped)
    {
        // Vertices are relative to the pivot, so the object's offset is added before testing for a
        // whole number. A corner at -5 on the grid, for example, has a local x of -5.3, which is
        // not whole by itself.
        EXPECT_FLOAT_EQ(std::round(v.x + 0.3f), v.x + 0.3f) << v;
        EXPECT_FLOAT_EQ(std::round(v.y + 0.25f), v.y + 0.25f) << v;
    }
    // The snapped quad could pass the loop above without having moved if the loose one already
    // fitted the grid; this rules that out.
    EXPECT_NE(loose[0].x, snapped[0].x);
    VirelEngine::Vector2 point(1.5f, 2.5f);
    const CallResult adjusted = Invoke(graphic, "SnapPointToPixels", {&point});
    VirelEngine::Vector2 result(0.0f, 0.0f);
    // The call result carries the returned vector as raw bytes in its value field, so both floats
    // are copied out together and not converted.
    std::memcpy(static_cast<void*>(&result), &adjusted.value, sizeof(result));
    EXPECT_FLOAT_EQ(std::round(result.x + 0.3f), result.x + 0.3f);

    m_Canvas->SetOwnPixelPerfect(false);
    const CallResult kept = Invoke(graphic, "SnapPointToPixels", {&point});
    std::memcpy(static_cast<void*>(&result), &kept.value, sizeof(result));
    // With pixel perfection off the point comes back exactly as it was given, fractions included.
    EXPECT_FLOAT_EQ(1.5f, result.x);
    EXPECT_FLOAT_EQ(2.5f, result.y);
}
} // namespace

namespace
{
TEST_F(CanvasVisualTest, AFadePlaysOnTheGraphicsTweenPlayerWithItsTimeAndChannels)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", 10, 10);
    Frame();
    UI::CanvasRenderer& renderer = RendererOf(graphic);
    renderer.SetColor(ColorRGBA(0.2f, 0.4f, 0.6f, 0.8f));
    float alpha = 0.5f, duration = 2.0f;
    bool unscaled = true;
    Invoke(graphic, "FadeAlphaTo", {&alpha, &duration, &unscaled});
    // The player belongs to the graphic, and its routine holds the record of the fade in progress.
    // The test reads the fade's settings from there without letting time pass.
    VirelEngineUI::ColorTweenPlayer* player = graphic->m_ColorTweenPlayer;
    ASSERT_NE(nullptr, player);
    ASSERT_NE(nullptr, player->routine) << "a fade of two seconds runs";
    // A reference into the current routine. Starting another fade can put a different routine in
    // the player, so the checks after that go through player->routine again.
    const VirelEngineUI::ColorTween& fade = player->routine->record;
    EXPECT_TRUE(fade.m_IgnoreTimeScale) << "on unscaled time";
    EXPECT_FLOAT_EQ(2.0f, fade.m_Duration);
    EXPECT_EQ(VirelEngineUI::kColorTweenAlpha, fade.m_TweenMode);
    // The start colour comes from the renderer (green 0.4), not from the graphic's own white.
    EXPECT_FLOAT_EQ(0.4f, fade.m_StartColor.g);
    EXPECT_FLOAT_EQ(0.5f, fade.m_TargetColor.a);

    // Both channels on scaled time.
    VE::Color target(0.0f, 0.0f, 0.0f, 0.0f);
    bool scaled = false, useAlpha = true;
    // This form takes four arguments and has no RGB switch: RGB is always part of the fade, so
    // with useAlpha set the tween mode covers all channels.
    Invoke(graphic, "FadeColorTo", {&target, &duration, &scaled, &useAlpha});
    ASSERT_NE(nullptr, player->routine);
    EXPECT_FALSE(player->routine->record.m_IgnoreTimeScale);
    EXPECT_EQ(VirelEngineUI::kColorTweenAll, player->routine->record.m_TweenMode);

    // A fade to the colour the renderer has stops the running one and starts none.
    VE::Color current(0.2f, 0.4f, 0.6f, 0.8f);
    Invoke(graphic, "FadeColorTo", {&current, &duration, &scaled, &useAlpha});
    // A fade that is stopped or not needed leaves no routine. This differs from a fade that runs
    // to its end, whose routine stays with the state -1.
    EXPECT_EQ(nullptr, player->routine);
}
} // namespace

namespace
{
// A script filter that answers what it is told and counts the times it was asked.
struct PointFilter : VE::MonoBehaviour
{
    bool m_Accepts;
    int32_t m_Calls;
};
// Accepting is the default until AddFilter sets the answer. The call count is not set here; the
// exact counts in the tests rest on a new instance starting at zero.
void ConstructFilter(PointFilter* self)
{
    VE::MonoBehaviour::Construct(self);
    self->m_Accepts = true;
}
// The point and the camera are ignored, so the outcome of a hit test depends on where the filters
// stand and what they were told to answer.
bool FilterIsValid(PointFilter* self, VE::Vector2, VE::Camera*)
{
    ++self->m_Calls;
    return self->m_Accepts;
}

// Adds a script class that implements the raycast filter interface, with helpers to put it on
// objects and to run the hit test at a fixed point.
class CanvasVisualHitTest : public CanvasVisualTest
{
protected:
    void SetUp() override
    {
        CanvasVisualTest::SetUp();
        ASSERT_NE(nullptr, VE::RaycastLocationFilter::s_Interface);
        // The static outlives a single test while the script library is loaded anew by each SetUp.
        // If the base class is no longer the one s_Filter was declared on, the old declaration is
        // of no use and the class is declared again.
        if (s_Filter == nullptr || ozmirt_class_get_parent(s_Filter) != VE::MonoBehaviour::s_Class)
        {
            using namespace ozmirt;
            OzmirtImage* image = ozmirt_image_create("CanvasVisualHitTests.dll");
            s_Filter = DeclareClass(image, "UITests", "PointFilter", VE::MonoBehaviour::s_Class, sizeof(PointFilter));
            AddInterface(s_Filter, VE::RaycastLocationFilter::s_Interface);
            AddInstanceMethod<&ConstructFilter>(s_Filter, ".ctor", kOzmirtMethodAttrPublic);
            // The interface finds its implementation by name and signature, so the result and
            // parameter types are spelled out, and the method must be virtual to be reached
            // through the interface.
            AddInstanceMethodTyped<&FilterIsValid>(s_Filter, "IsValid", TypeOf(CorlibClass("System", "Boolean")),
                                                   {TypeOf(VE::Vector2::s_Class), TypeOf(VE::Camera::s_Class)},
                                                   kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
        }
    }
    PointFilter* AddFilter(GameObject& go, bool accepts)
    {
        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
        behaviour->SetClass(s_Filter);
        go.AddComponentInternal(behaviour);
        auto* filter = reinterpret_cast<PointFilter*>(behaviour->GetInstance());
        // Set after the instance exists, since its constructor would otherwise put the answer back
        // to true.
        filter->m_Accepts = accepts;
        return filter;
    }
    static bool HitTest(CanvasVisual* graphic)
    {
        VE::Vector2 point(3.0f, 4.0f);
        // The managed bool fills just the lowest byte of the result value, so the rest is masked
        // off before the test. The null argument stands for no camera.
        return (Invoke(graphic, "HitTest", {&point, nullptr}).value & 0xff) != 0;
    }
    static inline OzmirtClass* s_Filter = nullptr;
};

// Each case puts groups, filters and nested canvases on a chain of four objects and states whether
// the point hits. It also counts the calls to each filter, which shows where the walk up the
// hierarchy ended and not just its answer.
TEST_F(CanvasVisualHitTest, FiltersUpTheHierarchyDecideWhetherAPointHits)
{
    // Levels: 0 the graphic's own object, 1 its parent, 2 the parent's parent, 3 the root canvas.
    enum Kind
    {
        kGroup,          // passes: blocks raycasts
        kFilter,         // passes: accepts the point
        kOverrideCanvas, // a nested canvas with its own sorting
        kPlainCanvas,    // a nested canvas sorted with its parent
    };
    // The members are in the order the table fills them: {2, kFilter, true, false, false} is an
    // accepting filter on the parent's parent which the walk must not reach.
    struct Item
    {
        int level;
        Kind kind;
        // For a group, whether it blocks raycasts; for a filter, its answer. The two canvas kinds
        // do not use it.
        bool passes = true;
        bool ignoresParentGroups = false;
        bool asked = true; // a filter: whether the walk reaches it
    };
    struct Case
    {
        const char* name;
        std::vector<Item> items;
        bool hits;
    };
    // Two rules meet in these cases. A group that ignores its parents silences the groups above it
    // but not the filters, while an override-sorting canvas ends the walk for both, though not
    // before its own level has been looked at in full.
    const Case cases[] = {
        {"nothing on the way", {}, true},
        {"a group that blocks raycasts", {{2, kGroup}}, true},
        {"a group that lets raycasts through", {{2, kGroup, false}}, false},
        {"a refusing filter high above an accepting one", {{0, kFilter}, {3, kFilter, false}}, false},
        {"the first refusal ends the walk", {{0, kFilter, false}, {2, kFilter, true, false, false}}, false},
        {"a nearer group ignoring its parents hides a letting-through group above",
         {{1, kGroup, true, true}, {3, kGroup, false}},
         true},
        {"but not a refusing filter above it",
         {{1, kGroup, true, true}, {2, kGroup, false}, {3, kFilter, false}},
         false},
        {"a group ignoring its parents still answers itself", {{1, kGroup, false, true}}, false},
        {"an override-sorting canvas ends the walk after its level",
         {{1, kOverrideCanvas}, {2, kFilter, false, false, false}, {3, kGroup, false}},
         true},
        {"a filter beside the override-sorting canvas still counts",
         {{1, kOverrideCanvas}, {1, kFilter, false}},
         false},
        {"a nested canvas sorted with its parent does not end the walk",
         {{1, kPlainCanvas}, {2, kFilter, false}},
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject* levels[4] = {};
        // Every case gets a canvas of its own as the root, so components added for one case cannot
        // lie on the path of another.
        levels[3] = &MakeCanvas().GetGameObject();
        levels[2] = &MakeObject("A", {"RectTransform"}, levels[3]);
        levels[1] = &MakeObject("B", {"RectTransform"}, levels[2]);
        CanvasVisual* graphic = MakeGraphic("Graphic", 10, 10);
        // MakeGraphic puts the graphic directly below m_Canvas; moving it below B makes the chain
        // the one that the levels describe.
        NativeGo(graphic).QueryComponent<Transform>()->SetParent(levels[1]->QueryComponent<Transform>());
        levels[0] = &NativeGo(graphic);
        // Each filter is kept with the expectation whether it is asked, to be compared after the
        // hit test.
        std::vector<std::pair<PointFilter*, bool>> filters;
        for (const Item& item : c.items)
        {
            GameObject& go = *levels[item.level];
            switch (item.kind)
            {
            case kGroup:
            {
                auto* group = static_cast<UI::CanvasGroup*>(AddComponentByName(go, "CanvasGroup"));
                ASSERT_NE(nullptr, group);
                group->SetBlocksRaycasts(item.passes);
                group->SetIgnoreParentGroups(item.ignoresParentGroups);
                break;
            }
            case kFilter:
                filters.emplace_back(AddFilter(go, item.passes), item.asked);
                break;
            case kOverrideCanvas:
            case kPlainCanvas:
            {
                auto* canvas = static_cast<UI::Canvas*>(AddComponentByName(go, "Canvas"));
                ASSERT_NE(nullptr, canvas);
                // The override flag is the one difference between the two canvas kinds, and it
                // decides whether the walk stops here.
                canvas->SetOverrideSorting(item.kind == kOverrideCanvas);
                break;
            }
            }
        }
        // Exactly one hit test per case: the counts checked below are 1 for a filter that was
        // reached and 0 for one that was not.
        EXPECT_EQ(c.hits, HitTest(graphic));
        for (const auto& [filter, asked] : filters)
            EXPECT_EQ(asked ? 1 : 0, filter->m_Calls);
    }
}

// The two ways of being off are tried in turn, first the disabled component and then, with the
// component enabled again, the deactivated object.
TEST_F(CanvasVisualHitTest, ADisabledGraphicIsNeverHit)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", 10, 10);
    PointFilter* filter = AddFilter(NativeGo(graphic), true);
    EXPECT_TRUE(HitTest(graphic));
    NativeBehaviour(graphic).SetEnabled(false);
    EXPECT_FALSE(HitTest(graphic));
    NativeBehaviour(graphic).SetEnabled(true);
    NativeGo(graphic).Deactivate(kNormalDeactivate);
    EXPECT_FALSE(HitTest(graphic));
    // The filter would have accepted the point, so both misses come from the graphic's own state,
    // and they are decided before any filter is asked.
    EXPECT_EQ(1, filter->m_Calls) << "only the enabled, active graphic asked its filter";
}

TEST_F(CanvasVisualTest, AddingAGraphicBringsItsRectTransformAndCanvasRenderer)
{
    GameObject& bare = MakeObject("Bare", {"Transform"}, &m_Canvas->GetGameObject());
    ASSERT_EQ(nullptr, bare.QueryComponent<UI::RectTransform>());
    core::string error;
    // Goes through AddComponent, which brings the components that the class requires. MakeGraphic
    // names both of them itself and so would not show this.
    Virel::Component* added = AddComponent(bare, ::MonoBehaviour::GetTypeStatic(), s_Current, &error);
    ASSERT_NE(nullptr, added) << error.c_str();
    EXPECT_NE(nullptr, bare.QueryComponent<UI::RectTransform>());
    ASSERT_NE(nullptr, bare.QueryComponent<UI::CanvasRenderer>());
    // The transform is queried anew, as the object started with a plain one; its size has to be
    // set before the frame that builds the quad.
    bare.QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(6, 4));
    auto* graphic = reinterpret_cast<CanvasVisual*>(static_cast<::MonoBehaviour*>(added)->GetInstance());
    Frame();
    EXPECT_EQ(Quad(6, 4, 255, 255, 255, 255), Read(RendererOf(graphic)).vertices);

    // On an object that has both, a second graphic's addition adds neither again.
    GameObject& full = MakeObject("Full", {"RectTransform", "CanvasRenderer"}, &m_Canvas->GetGameObject());
    const size_t before = full.GetComponentCount();
    ASSERT_NE(nullptr, AddComponent(full, ::MonoBehaviour::GetTypeStatic(), s_Plain, &error)) << error.c_str();
    // One more component than before is the script itself; a second transform or renderer would
    // raise the count further.
    EXPECT_EQ(before + 1, full.GetComponentCount());
}
} // namespace

namespace
{
using VirelEngineUI::VertexHelper;

// A mesh effect that moves every vertex right by its offset and logs which form it was called
// in; given an empty mesh it adds one triangle at the origin first.
struct ShiftModifier : VE::MonoBehaviour
{
    float m_Offset;
    // Tells the instances apart in the log, where it follows the name of the form that was called.
    int32_t m_Id;
};
// Shared by all instances, so that the order of calls across them can be read. Tests that loop
// over cases clear it for each case.
std::vector<std::string> s_ModifierLog;

// The common part of both forms. The triangle for an empty mesh is added before the loop and is
// therefore shifted as well: with an offset of 2 its x values 0, 0 and 1 become 2, 2 and 3.
void Shift(ShiftModifier* self, VertexHelper* helper)
{
    if (VertexHelper::GetVertexCount(helper) == 0)
    {
        const VE::Color32 white(255, 255, 255, 255);
        VertexHelper::AddVertexBasic(helper, VE::Vector3(0, 0, 0), white, VE::Vector2(0, 0));
        VertexHelper::AddVertexBasic(helper, VE::Vector3(0, 1, 0), white, VE::Vector2(0, 1));
        VertexHelper::AddVertexBasic(helper, VE::Vector3(1, 1, 0), white, VE::Vector2(1, 1));
        VertexHelper::AddTriangle(helper, 0, 1, 2);
    }
    for (int32_t i = 0; i < VertexHelper::GetVertexCount(helper); ++i)
    {
        VE::UIVertex vertex{};
        // The vertex is read into a local copy, so the shift takes effect only once it is written
        // back.
        VertexHelper::ReadVertex(helper, &vertex, i);
        vertex.position.x += self->m_Offset;
        VertexHelper::WriteVertex(helper, vertex, i);
    }
}
void ModifyHelper(ShiftModifier* self, VertexHelper* helper)
{
    s_ModifierLog.push_back("helper " + std::to_string(self->m_Id));
    Shift(self, helper);
}
// The form for the legacy path, which passes a mesh: the mesh is loaded into a helper, shifted
// there and written back into the same mesh. The helper is disposed last, when its contents are no
// longer needed.
void ModifyMeshForm(ShiftModifier* self, VE::Mesh* mesh)
{
    s_ModifierLog.push_back("mesh " + std::to_string(self->m_Id));
    auto* helper = reinterpret_cast<VertexHelper*>(ozmirt_object_new(VertexHelper::s_Class));
    VertexHelper::ConstructFromMesh(helper, mesh);
    Shift(self, helper);
    VertexHelper::FillMesh(helper, mesh);
    VertexHelper::Dispose(helper);
}

class CanvasVisualModifierTest : public CanvasVisualTest
{
protected:
    void SetUp() override
    {
        CanvasVisualTest::SetUp();
        ASSERT_NE(nullptr, VirelEngineUI::MeshModifier::s_Interface);
        s_ModifierLog.clear();
        // As with the point filter, the class is declared again when the behaviour class it was
        // derived from has been replaced by a later load of the scripts.
        if (s_Shift == nullptr || ozmirt_class_get_parent(s_Shift) != VE::MonoBehaviour::s_Class)
        {
            using namespace ozmirt;
            OzmirtImage* image = ozmirt_image_create("CanvasVisualModifierTests.dll");
            s_Shift =
                DeclareClass(image, "UITests", "ShiftModifier", VE::MonoBehaviour::s_Class, sizeof(ShiftModifier));
            AddInterface(s_Shift, VirelEngineUI::MeshModifier::s_Interface);
            OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
            const uint32_t flags = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
            // Both methods carry the name ModifyMesh and differ in the parameter type alone, so
            // the typed declarations are what lets the interface's two forms find the right one.
            AddInstanceMethodTyped<&ModifyMeshForm>(s_Shift, "ModifyMesh", voidType, {TypeOf(VE::Mesh::s_Class)},
                                                    flags);
            AddInstanceMethodTyped<&ModifyHelper>(s_Shift, "ModifyMesh", voidType, {TypeOf(VertexHelper::s_Class)},
                                                  flags);
        }
    }
    void TearDown() override
    {
        CanvasVisualTest::TearDown();
        s_ModifierLog.clear();
    }
    // Returns the native behaviour and not the managed instance, so that a test can go on to
    // disable the effect.
    MonoBehaviour& AddShift(GameObject& go, float offset, int32_t id)
    {
        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
        behaviour->SetClass(s_Shift);
        go.AddComponentInternal(behaviour);
        auto* shift = reinterpret_cast<ShiftModifier*>(behaviour->GetInstance());
        shift->m_Offset = offset;
        shift->m_Id = id;
        return *behaviour;
    }
    static inline OzmirtClass* s_Shift = nullptr;
};

TEST_F(CanvasVisualModifierTest, EveryMeshEffectOnTheObjectRewritesTheBuiltMeshInComponentOrder)
{
    struct Case
    {
        OzmirtClass* klass;
        const char* form;
    };
    // Pairs each mesh path with the form it must call: the shared helper for s_Current, the mesh
    // for s_Plain.
    for (const Case c : {Case{s_Current, "helper"}, Case{s_Plain, "mesh"}})
    {
        SCOPED_TRACE(c.form);
        s_ModifierLog.clear();
        CanvasVisual* graphic = MakeGraphic("Graphic", 4, 2, c.klass);
        AddShift(NativeGo(graphic), 100.0f, 1);
        // A disabled effect is still called: whether it applies is its own affair.
        AddShift(NativeGo(graphic), 10.0f, 2).SetEnabled(false);
        Frame();
        // The first case's graphic is still on the canvas during the second. It has no marks left
        // and is not rebuilt, so the log holds the two calls of the new graphic, in the order its
        // effects were added.
        EXPECT_EQ((std::vector<std::string>{std::string(c.form) + " 1", std::string(c.form) + " 2"}), s_ModifierLog);
        std::vector<Vertex> expected = Quad(4, 2, 255, 255, 255, 255);
        // Both offsets add up, 100 + 10, since the second effect works on the first one's result;
        // the left edge goes from -2 to 108.
        for (Vertex& v : expected)
            v.x += 110.0f;
        const Contents contents = Read(RendererOf(graphic));
        EXPECT_EQ(expected, contents.vertices);
        EXPECT_EQ(kQuadIndices, contents.indices);
    }
}

// A height of -1 leaves the mesh without vertices, and the effects must still get their turn
// because they may add some of their own.
TEST_F(CanvasVisualModifierTest, AMeshEffectStillRunsOnTheEmptyMeshOfANegativeRect)
{
    for (OzmirtClass* klass : {s_Current, s_Plain})
    {
        SCOPED_TRACE(ozmirt_class_get_name(klass));
        s_ModifierLog.clear();
        CanvasVisual* graphic = MakeGraphic("Graphic", 5, -1, klass);
        AddShift(NativeGo(graphic), 2.0f, 1);
        Frame();
        ASSERT_EQ(1u, s_ModifierLog.size());
        const Contents contents = Read(RendererOf(graphic));
        // Three vertices and not seven: the quad is missing and the effect found the mesh empty,
        // on both paths.
        ASSERT_EQ(3u, contents.vertices.size()) << "the effect's triangle on the cleared mesh";
        EXPECT_FLOAT_EQ(2.0f, contents.vertices[0].x);
        EXPECT_EQ((std::vector<uint16_t>{0, 1, 2}), contents.indices);
    }
}
} // namespace

namespace
{
using CanvasVisualPausedTest = PausedCanvasTest;

// Three fades start from white with the time scale at 0: all channels on unscaled time, all
// channels on game time and alpha alone on unscaled time. The first and last must finish while the
// second does not move.
TEST_F(CanvasVisualPausedTest, FadesOnUnscaledTimeCompleteWhileTheGameIsPaused)
{
    CanvasVisual* unscaled = MakeGraphic("Unscaled", 10, 10);
    CanvasVisual* scaled = MakeGraphic("Scaled", 10, 10);
    CanvasVisual* alphaOnly = MakeGraphic("Alpha", 10, 10);
    Frame();
    ASSERT_EQ(0.0f, m_Time->GetTimeScale());
    for (CanvasVisual* graphic : {unscaled, scaled, alphaOnly})
        RendererOf(graphic).SetColor(ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f));
    VE::Color target(0.0f, 0.5f, 1.0f, 0.0f);
    float duration = 0.5f;
    bool useAlpha = true, ignoreTimeScale = true, onGameTime = false;
    Invoke(unscaled, "FadeColorTo", {&target, &duration, &ignoreTimeScale, &useAlpha});
    Invoke(scaled, "FadeColorTo", {&target, &duration, &onGameTime, &useAlpha});
    float alpha = 0.25f;
    Invoke(alphaOnly, "FadeAlphaTo", {&alpha, &duration, &ignoreTimeScale});

    // Two ticks of 0.1 seconds make 0.2 of the 0.5 second fade. The alpha going from 1 to 0 is
    // checked just to lie in between, so the test does not depend on which tick counts first.
    Tick();
    Tick();
    const ColorRGBA halfway = RendererOf(unscaled).GetColor();
    EXPECT_GT(halfway.a, 0.0f) << "not there yet";
    EXPECT_LT(halfway.a, 1.0f) << "but on its way";
    // Ten ticks in all make a full second, twice the length of the fade, so the end values must
    // have been reached.
    for (int i = 0; i < 8; ++i)
        Tick();
    const ColorRGBA done = RendererOf(unscaled).GetColor();
    EXPECT_FLOAT_EQ(0.0f, done.r);
    EXPECT_FLOAT_EQ(0.5f, done.g);
    EXPECT_FLOAT_EQ(1.0f, done.b);
    EXPECT_FLOAT_EQ(0.0f, done.a);
    ASSERT_NE(nullptr, unscaled->m_ColorTweenPlayer->routine);
    // The routine object stays after the fade has run out, with its state at -1, whereas a fade
    // that is stopped leaves the player without a routine.
    EXPECT_EQ(-1, unscaled->m_ColorTweenPlayer->routine->state) << "the fade ended by itself";
    const ColorRGBA alphaDone = RendererOf(alphaOnly).GetColor();
    EXPECT_FLOAT_EQ(0.25f, alphaDone.a);
    EXPECT_FLOAT_EQ(1.0f, alphaDone.r) << "an alpha fade keeps the colour";

    // On game time the fade stands still.
    const ColorRGBA still = RendererOf(scaled).GetColor();
    // The same ticks went by for this fade, but game time stood still with the scale at 0, so it
    // is still at its white start.
    EXPECT_FLOAT_EQ(1.0f, still.r);
    EXPECT_FLOAT_EQ(1.0f, still.a);
}
} // namespace
