// Graphics on native canvases: a CanvasVisual subclass that adds nothing, on a game object with a
// rect transform and a canvas renderer below an overlay canvas, rebuilt by the canvas rebuild
// queue from the will-render event; what reaches the native renderer is read back from it.
#include "Managed/VirelEngine.UI/Testing/Canvas/CanvasGraphicTestSupport.h"
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasGraphicIndex.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/ListBackedSet.h"
#include "Managed/VirelEngine.UI/TweenPlayer.h"
#include "Managed/VirelEngine.UI/TweenRecords.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Mesh.h"
#include "Managed/VirelEngine/RaycastLocationFilter.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Managed/VirelEngine/Tests/VirelEngineTestSupport.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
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

TEST_F(CanvasVisualTest, EachMeshPathHandsItsQuadToTheRendererAtTheWillRenderEvent)
{
    // The two test classes must end in the same vertices and indices, so one expectation serves
    // both; the trace names the class whose turn failed.
    for (OzmirtClass* klass : {s_Plain, s_Current})
    {
        SCOPED_TRACE(ozmirt_class_get_name(klass));
        CanvasVisual* graphic = MakeGraphic("Quad", 40, 20, klass);
        SetTint(graphic, VE::Color(1.0f, 0.5f, 0.0f, 0.25f));
        EXPECT_EQ(nullptr, RendererOf(graphic).GetMeshContents()) << "nothing before the event";
        Frame();
        const Contents contents = Read(RendererOf(graphic));
        // The tint's channels arrive as bytes that are cut off, not rounded: 0.5 * 255 is 127.5
        // and gives 127, and 0.25 * 255 is 63.75 and gives 63, where rounding would give 64.
        EXPECT_EQ(Quad(40, 20, 255, 127, 0, 63), contents.vertices);
        EXPECT_EQ(kQuadIndices, contents.indices);
        EXPECT_FALSE(graphic->m_GeometryDirty);
        EXPECT_FALSE(graphic->m_MaterialDirty);
        // The material and the texture came with it.
        EXPECT_EQ(1, RendererOf(graphic).GetMaterialCount());
        // No material was assigned to the graphic, so what reaches the renderer has to be the
        // canvas default.
        EXPECT_EQ(UI::Canvas::GetDefaultCanvasMaterial()->GetInstanceID(), RendererOf(graphic).GetMaterialID(0));
    }
}

// Two graphics rebuilt in one frame share a single scratch mesh, so each renderer must keep its
// own copy of the contents. If a renderer merely pointed at the shared mesh, the graphic rebuilt
// first would show the quad of the one rebuilt last. Different sizes and tints make such a mix-up
// visible.
TEST_F(CanvasVisualTest, EveryGraphicFillsTheOneWorkerMeshAndKeepsWhatItHandedOver)
{
    CanvasVisual* wide = MakeGraphic("Wide", 60, 10);
    CanvasVisual* tall = MakeGraphic("Tall", 8, 30, s_Current);
    SetTint(tall, VE::Color(0.0f, 0.0f, 1.0f, 1.0f));
    Frame();
    EXPECT_EQ(Quad(60, 10, 255, 255, 255, 255), Read(RendererOf(wide)).vertices);
    EXPECT_EQ(Quad(8, 30, 0, 0, 255, 255), Read(RendererOf(tall)).vertices);
    VE::Mesh* worker = reinterpret_cast<VE::Mesh*>(Call(CanvasVisual::s_Class, "get_WorkerMesh", nullptr).reference);
    ASSERT_NE(nullptr, worker);
    // A second call has to return the same managed object; a new mesh per call would defeat the
    // sharing.
    EXPECT_EQ(&worker->header, Call(CanvasVisual::s_Class, "get_WorkerMesh", nullptr).reference);
    EXPECT_EQ(61u, static_cast<Object*>(worker->m_NativeObject)->GetHideFlags());
    // A later rebuild of one graphic leaves the other's contents alone.
    SetTint(tall, VE::Color(0.0f, 1.0f, 0.0f, 1.0f));
    // Just the tall graphic is marked here, so this frame refills the worker mesh with its quad
    // while the wide one is not rebuilt. The wide quad read back next is therefore what was handed
    // over in the first frame.
    Frame();
    EXPECT_EQ(Quad(60, 10, 255, 255, 255, 255), Read(RendererOf(wide)).vertices);
    EXPECT_EQ(Quad(8, 30, 0, 255, 0, 255), Read(RendererOf(tall)).vertices);
}

TEST_F(CanvasVisualTest, MarksCountOnlyWhileActiveAndEnablingMarksEverything)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", 10, 10);
    EXPECT_TRUE(graphic->m_GeometryDirty && graphic->m_MaterialDirty) << "enabling marks everything";
    Frame();
    // This is the clean state the following checks start from: a flag found set further down can
    // then come from the step just before it and not from enabling.
    ASSERT_FALSE(graphic->m_GeometryDirty || graphic->m_MaterialDirty);

    // The colour it holds changes nothing; another marks only the geometry.
    SetTint(graphic, VE::Color(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_FALSE(graphic->m_GeometryDirty || graphic->m_MaterialDirty);
    SetTint(graphic, VE::Color(1.0f, 1.0f, 1.0f, 0.5f));
    EXPECT_TRUE(graphic->m_GeometryDirty);
    EXPECT_FALSE(graphic->m_MaterialDirty);
    Frame();
    // The half alpha arrives as 127, since 0.5 * 255 is 127.5 and the fraction is dropped.
    EXPECT_EQ(127, Read(RendererOf(graphic)).vertices.at(0).a);

    // Disabled: the renderer is cleared at once, and a mark is dropped.
    NativeBehaviour(graphic).SetEnabled(false);
    EXPECT_EQ(nullptr, RendererOf(graphic).GetMeshContents());
    SetTint(graphic, VE::Color(1.0f, 0.0f, 0.0f, 1.0f));
    // The mark is dropped but the colour is still stored: the red set here is what the quad shows
    // once the graphic is enabled again and rebuilt, without another SetTint.
    EXPECT_FALSE(graphic->m_GeometryDirty);
    Frame();
    EXPECT_EQ(nullptr, RendererOf(graphic).GetMeshContents());
    NativeBehaviour(graphic).SetEnabled(true);
    // Enabling has to mark both parts by itself, because disabling cleared the renderer and the
    // mark made meanwhile was dropped. Without it the next frame would leave the renderer empty.
    EXPECT_TRUE(graphic->m_GeometryDirty && graphic->m_MaterialDirty);
    Frame();
    EXPECT_EQ(Quad(10, 10, 255, 0, 0, 255), Read(RendererOf(graphic)).vertices);
}

TEST_F(CanvasVisualTest, ACulledGraphicKeepsItsMarksUntilItIsSeenAgain)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", 10, 10);
    RendererOf(graphic).SetCull(true);
    Frame();
    // The rebuild ran for a culled renderer and did nothing, so both flags must outlive it;
    // clearing them here would lose the work for good.
    EXPECT_TRUE(graphic->m_GeometryDirty && graphic->m_MaterialDirty);
    EXPECT_EQ(nullptr, RendererOf(graphic).GetMeshContents());
    // Nothing queued it again: the next mark does, and then the earlier work is done too.
    RendererOf(graphic).SetCull(false);
    SetTint(graphic, VE::Color(0.0f, 0.0f, 0.0f, 1.0f));
    Frame();
    EXPECT_FALSE(graphic->m_GeometryDirty || graphic->m_MaterialDirty);
    EXPECT_EQ(Quad(10, 10, 0, 0, 0, 255), Read(RendererOf(graphic)).vertices);
    // SetTint marks the geometry alone, so the material can have arrived only through the flag
    // kept from the culled frame.
    EXPECT_EQ(1, RendererOf(graphic).GetMaterialCount());
}

// A rect 4 units wide in the negative has no area to draw. The rebuild still hands over a mesh, so
// the renderer holds contents with no vertices and no indices, which is not the same as the null
// it holds before a rebuild or after disabling.
TEST_F(CanvasVisualTest, ANegativeRectGivesAnEmptyMeshStillHandedOver)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", -4, 10, s_Current);
    Frame();
    ASSERT_NE(nullptr, RendererOf(graphic).GetMeshContents());
    EXPECT_TRUE(Read(RendererOf(graphic)).vertices.empty());
    EXPECT_TRUE(Read(RendererOf(graphic)).indices.empty());
}

TEST_F(CanvasVisualTest, TheCurrentMaterialFallsBackWhileTheAssignedOneIsDestroyed)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", 10, 10);
    Frame();
    ::Material* own = Track(::Material::CreateCopy(*UI::Canvas::GetDefaultCanvasMaterial()));
    // The graphic refers to the material through this managed wrapper, which outlives the native
    // object; that is what makes the destroyed case further down possible.
    auto* managedOwn = reinterpret_cast<VE::Material*>(ManagedRuntime::GetOrCreateManagedObject(own));
    Invoke(graphic, "set_CurrentMaterial", {managedOwn});
    EXPECT_TRUE(graphic->m_MaterialDirty);
    EXPECT_FALSE(graphic->m_GeometryDirty);
    EXPECT_EQ(&managedOwn->header, Invoke(graphic, "get_CurrentMaterial").reference);
    Frame();
    EXPECT_EQ(own->GetInstanceID(), RendererOf(graphic).GetMaterialID(0));
    // The same material again marks nothing.
    Invoke(graphic, "set_CurrentMaterial", {managedOwn});
    // The flag was cleared by the frame before, so a set flag here would mean that assigning an
    // equal material costs a rebuild.
    EXPECT_FALSE(graphic->m_MaterialDirty);

    // This destroys the native material while the graphic's field still holds its wrapper. The
    // getter must notice that the object behind the wrapper is gone, not just compare the
    // reference with null, and answer with the default.
    DestroySingleObject(own);
    OzmirtObject* fallback = Invoke(graphic, "get_CurrentMaterial").reference;
    EXPECT_EQ(ManagedRuntime::GetOrCreateManagedObject(UI::Canvas::GetDefaultCanvasMaterial()), fallback);
    EXPECT_EQ(fallback, Invoke(graphic, "get_DefaultMaterial").reference);
}

TEST_F(CanvasVisualTest, AnEnabledGraphicIsListedUnderItsCanvasUntilDisabled)
{
    CanvasVisual* a = MakeGraphic("A", 10, 10);
    CanvasVisual* b = MakeGraphic("B", 10, 10);
    auto* canvas = reinterpret_cast<VE::Canvas*>(ManagedRuntime::GetOrCreateManagedObject(m_Canvas));
    EXPECT_EQ(&canvas->header, Invoke(a, "get_CachedCanvas").reference);
    // Reads the canvas's set anew on each call, so that the list before and after disabling can be
    // compared. The walk runs as a managed call, and the null it is expected to return means that
    // no exception was thrown.
    auto listed = [&]
    {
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
    // The order matters too: the graphics are listed in the order in which they were enabled, A
    // before B.
    EXPECT_EQ((std::vector<OzmirtObject*>{&a->header, &b->header}), listed());
    NativeBehaviour(a).SetEnabled(false);
    EXPECT_EQ((std::vector<OzmirtObject*>{&b->header}), listed());
}

TEST_F(CanvasVisualTest, FadesTintTheRendererNotTheGraphic)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", 10, 10);
    Frame();
    UI::CanvasRenderer& renderer = RendererOf(graphic);
    // The colour is set on the renderer alone, while the graphic's own tint stays white. The
    // values expected below thus show that a fade starts from the renderer's colour.
    renderer.SetColor(ColorRGBA(0.2f, 0.4f, 0.6f, 1.0f));
    // A zero duration lands on the target at once; an alpha fade keeps the renderer's RGB.
    float alpha = 0.25f, duration = 0.0f;
    bool ignoreTimeScale = true;
    Invoke(graphic, "FadeAlphaTo", {&alpha, &duration, &ignoreTimeScale});
    EXPECT_FLOAT_EQ(0.2f, renderer.GetColor().r);
    EXPECT_FLOAT_EQ(0.6f, renderer.GetColor().b);
    EXPECT_FLOAT_EQ(0.25f, renderer.GetColor().a);
    EXPECT_FALSE(graphic->m_GeometryDirty) << "the mesh is not touched";
    EXPECT_FLOAT_EQ(1.0f, graphic->m_Color.a);

    VE::Color target(1.0f, 0.0f, 0.0f, 1.0f);
    bool useAlpha = true, useRGB = false;
    // Neither channel set: nothing at all.
    bool none = false;
    // This overload takes the alpha and the RGB switch separately. With both off it must return
    // before touching the renderer, even though a zero duration would otherwise land on the red
    // target at once.
    Invoke(graphic, "FadeColorTo", {&target, &duration, &ignoreTimeScale, &none, &none});
    EXPECT_FLOAT_EQ(0.2f, renderer.GetColor().r);
    useRGB = true;
    useAlpha = false;
    Invoke(graphic, "FadeColorTo", {&target, &duration, &ignoreTimeScale, &useAlpha, &useRGB});
    EXPECT_FLOAT_EQ(1.0f, renderer.GetColor().r);
    EXPECT_FLOAT_EQ(0.0f, renderer.GetColor().g);
    // The 0.25 is left over from the alpha fade above; the target's alpha of 1 must not get
    // through.
    EXPECT_FLOAT_EQ(0.25f, renderer.GetColor().a) << "an RGB fade keeps the alpha";
}
} // namespace

namespace
{
TEST_F(CanvasVisualTest, APixelPerfectScreenCanvasSnapsTheQuadToWholePixels)
{
    // The fractional width and position are chosen so that the edges miss the pixel grid: the left
    // edge lies at -5.2 in the rect and, moved by 0.3, at -4.9 on the canvas.
    CanvasVisual* graphic = MakeGraphic("Graphic", 10.4f, 6.0f);
    NativeGo(graphic).QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(0.3f, 0.25f));
    Frame();
    const std::vector<Vertex> loose = Read(RendererOf(graphic)).vertices;
    ASSERT_EQ(4u, loose.size());
    EXPECT_FLOAT_EQ(-5.2f, loose[0].x) << "not pixel perfect: the rect as it is";
    EXPECT_FLOAT_EQ(-3.0f, loose[0].y);

    // Pixel perfect but in world space: still as it is.
    m_Canvas->SetScaleFactor(1.0f);
    m_Canvas->SetOwnPixelPerfect(true);
    m_Canvas->SetOwnRenderMode(2);
    // Marked by hand so that the frame really rebuilds the mesh under the changed canvas settings.
    // Without a mark the comparison could pass on the vertices left from the frame before.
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
        // Vertices are relative to the graphic, so its offset is added back before testing for a
        // whole number. A corner at x = -5.3 passes, as -5.3 + 0.3 is -5, whereas the loose -5.2
        // gives -4.9 and fails.
        EXPECT_FLOAT_EQ(std::round(v.x + 0.3f), v.x + 0.3f) << v;
        EXPECT_FLOAT_EQ(std::round(v.y + 0.25f), v.y + 0.25f) << v;
    }
    // Guards against a snap that does nothing: the loose corner was off the grid, so it has to
    // have moved.
    EXPECT_NE(loose[0].x, snapped[0].x);
    VirelEngine::Vector2 point(1.5f, 2.5f);
    const CallResult adjusted = Invoke(graphic, "SnapPointToPixels", {&point});
    VirelEngine::Vector2 result(0.0f, 0.0f);
    // The returned struct lies as raw bytes in the call result's value, so it is copied out
    // instead of converted.
    std::memcpy(static_cast<void*>(&result), &adjusted.value, sizeof(result));
    // The point obeys the same rule as the corners: 1.5 + 0.3 is 1.8 and off the grid, so the
    // result must differ from the input by enough to make the sum whole.
    EXPECT_FLOAT_EQ(std::round(result.x + 0.3f), result.x + 0.3f);

    m_Canvas->SetOwnPixelPerfect(false);
    const CallResult kept = Invoke(graphic, "SnapPointToPixels", {&point});
    std::memcpy(static_cast<void*>(&result), &kept.value, sizeof(result));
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
    VirelEngineUI::ColorTweenPlayer* player = graphic->m_ColorTweenPlayer;
    ASSERT_NE(nullptr, player);
    ASSERT_NE(nullptr, player->routine) << "a fade of two seconds runs";
    // A reference into the first fade's routine, good for the checks directly below; after the
    // next fade the record is reached through player->routine again.
    const VirelEngineUI::ColorTween& fade = player->routine->record;
    EXPECT_TRUE(fade.m_IgnoreTimeScale) << "on unscaled time";
    EXPECT_FLOAT_EQ(2.0f, fade.m_Duration);
    EXPECT_EQ(VirelEngineUI::kColorTweenAlpha, fade.m_TweenMode);
    // The start comes from the renderer's colour, whose green is 0.4, and not from the graphic's
    // white tint.
    EXPECT_FLOAT_EQ(0.4f, fade.m_StartColor.g);
    EXPECT_FLOAT_EQ(0.5f, fade.m_TargetColor.a);

    // Both channels on scaled time.
    VE::Color target(0.0f, 0.0f, 0.0f, 0.0f);
    // The value is passed as the ignore-time-scale argument, so false means that the fade follows
    // the game's time.
    bool scaled = false, useAlpha = true;
    Invoke(graphic, "FadeColorTo", {&target, &duration, &scaled, &useAlpha});
    ASSERT_NE(nullptr, player->routine);
    EXPECT_FALSE(player->routine->record.m_IgnoreTimeScale);
    EXPECT_EQ(VirelEngineUI::kColorTweenAll, player->routine->record.m_TweenMode);

    // A fade to the colour the renderer has stops the running one and starts none.
    VE::Color current(0.2f, 0.4f, 0.6f, 0.8f);
    // Target and renderer colour must match for this case, which relies on the renderer still
    // holding the colour set at the top: no frame has run since the fades began.
    Invoke(graphic, "FadeColorTo", {&current, &duration, &scaled, &useAlpha});
    EXPECT_EQ(nullptr, player->routine);
}
} // namespace

namespace
{
// A script filter that answers what it is told and counts the times it was asked.
struct PointFilter : VE::MonoBehaviour
{
    // The answer to give; the constructor sets true and AddFilter overwrites it.
    bool m_Accepts;
    // Counts the calls so that a test can tell a filter that accepted from one that was not
    // reached.
    int32_t m_Calls;
};
void ConstructFilter(PointFilter* self)
{
    VE::MonoBehaviour::Construct(self);
    self->m_Accepts = true;
}
// The point and the camera are ignored: the tests are about which filters get asked and what
// follows from the answer, not about geometry.
bool FilterIsValid(PointFilter* self, VE::Vector2, VE::Camera*)
{
    ++self->m_Calls;
    return self->m_Accepts;
}

// Adds to the canvas fixture a script class that implements the raycast filter interface, and
// helpers to attach it and to ask a graphic for a hit.
class CanvasVisualHitTest : public CanvasVisualTest
{
protected:
    void SetUp() override
    {
        CanvasVisualTest::SetUp();
        ASSERT_NE(nullptr, VE::RaycastLocationFilter::s_Interface);
        // The class is kept in a static and reused by later tests. It is declared anew when its
        // parent is no longer the current MonoBehaviour class, since a filter derived from a stale
        // parent would not fit the classes now in use.
        if (s_Filter == nullptr || ozmirt_class_get_parent(s_Filter) != VE::MonoBehaviour::s_Class)
        {
            using namespace ozmirt;
            OzmirtImage* image = ozmirt_image_create("CanvasVisualHitTests.dll");
            // The instance size covers the two fields added after the base, so the runtime
            // allocates room for them.
            s_Filter = DeclareClass(image, "UITests", "PointFilter", VE::MonoBehaviour::s_Class, sizeof(PointFilter));
            AddInterface(s_Filter, VE::RaycastLocationFilter::s_Interface);
            AddInstanceMethod<&ConstructFilter>(s_Filter, ".ctor", kOzmirtMethodAttrPublic);
            // The signature is spelled out with the managed value type and camera class, and the
            // method is virtual, so that it can stand as the interface's implementation.
            AddInstanceMethodTyped<&FilterIsValid>(s_Filter, "IsValid", TypeOf(CorlibClass("System", "Boolean")),
                                                   {TypeOf(VE::Vector2::s_Class), TypeOf(VE::Camera::s_Class)},
                                                   kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
        }
    }
    PointFilter* AddFilter(GameObject& go, bool accepts)
    {
        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
        // The script class must be set before the component is added, as the managed instance read
        // two lines below is made from it.
        behaviour->SetClass(s_Filter);
        go.AddComponentInternal(behaviour);
        auto* filter = reinterpret_cast<PointFilter*>(behaviour->GetInstance());
        // Set after the instance exists, because its constructor has already put true here.
        filter->m_Accepts = accepts;
        return filter;
    }
    static bool HitTest(CanvasVisual* graphic)
    {
        VE::Vector2 point(3.0f, 4.0f);
        // A managed bool fills just the low byte of the raw result, so the other bits are masked
        // off before the test.
        return (Invoke(graphic, "HitTest", {&point, nullptr}).value & 0xff) != 0;
    }
    static inline OzmirtClass* s_Filter = nullptr;
};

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
    struct Item
    {
        int level;
        Kind kind;
        // For a group this is whether it blocks raycasts, for a filter whether it accepts the
        // point; the two canvas kinds do not read it.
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
    // Each row gives the components on the way up and the expected outcome. In the row with a
    // refusing filter above a group that ignores its parents, the group at level 1 blocks raycasts
    // and silences the group at level 2, but the filter at level 3 is still asked and refuses, so
    // the point misses. Ignoring parent groups affects groups alone; an override-sorting canvas
    // ends the walk for filters and groups alike.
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
        // Every case builds its own canvas and objects, so components added for one row cannot
        // influence the next.
        levels[3] = &MakeCanvas().GetGameObject();
        levels[2] = &MakeObject("A", {"RectTransform"}, levels[3]);
        levels[1] = &MakeObject("B", {"RectTransform"}, levels[2]);
        CanvasVisual* graphic = MakeGraphic("Graphic", 10, 10);
        // MakeGraphic does not know of the levels built here, so the graphic is moved below B to
        // make its object level 0 of the chain.
        NativeGo(graphic).QueryComponent<Transform>()->SetParent(levels[1]->QueryComponent<Transform>());
        levels[0] = &NativeGo(graphic);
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
                // The expected reach is stored beside the filter, as the call counts can be
                // checked only after the hit test has run.
                filters.emplace_back(AddFilter(go, item.passes), item.asked);
                break;
            case kOverrideCanvas:
            case kPlainCanvas:
            {
                auto* canvas = static_cast<UI::Canvas*>(AddComponentByName(go, "Canvas"));
                ASSERT_NE(nullptr, canvas);
                // The two canvas kinds differ in this flag alone, which shows that it is the
                // sorting override and not the mere presence of a nested canvas that ends the
                // walk.
                canvas->SetOverrideSorting(item.kind == kOverrideCanvas);
                break;
            }
            }
        }
        EXPECT_EQ(c.hits, HitTest(graphic));
        // The count must be exactly one for a filter that is reached, so asking a filter twice
        // fails as well as skipping it.
        for (const auto& [filter, asked] : filters)
            EXPECT_EQ(asked ? 1 : 0, filter->m_Calls);
    }
}

TEST_F(CanvasVisualHitTest, ADisabledGraphicIsNeverHit)
{
    CanvasVisual* graphic = MakeGraphic("Graphic", 10, 10);
    PointFilter* filter = AddFilter(NativeGo(graphic), true);
    EXPECT_TRUE(HitTest(graphic));
    NativeBehaviour(graphic).SetEnabled(false);
    EXPECT_FALSE(HitTest(graphic));
    // Enabled again first, so that the inactive game object is the sole reason for the next miss.
    NativeBehaviour(graphic).SetEnabled(true);
    NativeGo(graphic).Deactivate(kNormalDeactivate);
    EXPECT_FALSE(HitTest(graphic));
    // Of the three hit tests the first one alone may count: the other two have to answer before
    // the walk reaches the filter, which would have accepted.
    EXPECT_EQ(1, filter->m_Calls) << "only the enabled, active graphic asked its filter";
}

TEST_F(CanvasVisualTest, AddingAGraphicBringsItsRectTransformAndCanvasRenderer)
{
    // Starts with a plain Transform, so that adding the graphic has to turn it into a
    // RectTransform as well as add a renderer.
    GameObject& bare = MakeObject("Bare", {"Transform"}, &m_Canvas->GetGameObject());
    ASSERT_EQ(nullptr, bare.QueryComponent<UI::RectTransform>());
    core::string error;
    Virel::Component* added = AddComponent(bare, ::MonoBehaviour::GetTypeStatic(), s_Current, &error);
    ASSERT_NE(nullptr, added) << error.c_str();
    EXPECT_NE(nullptr, bare.QueryComponent<UI::RectTransform>());
    ASSERT_NE(nullptr, bare.QueryComponent<UI::CanvasRenderer>());
    bare.QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(6, 4));
    auto* graphic = reinterpret_cast<CanvasVisual*>(static_cast<::MonoBehaviour*>(added)->GetInstance());
    Frame();
    // The quad follows the 6 by 4 size set above, which shows that the components brought in by
    // the addition work with the graphic and are not just present.
    EXPECT_EQ(Quad(6, 4, 255, 255, 255, 255), Read(RendererOf(graphic)).vertices);

    // On an object that has both, a second graphic's addition adds neither again.
    GameObject& full = MakeObject("Full", {"RectTransform", "CanvasRenderer"}, &m_Canvas->GetGameObject());
    const size_t before = full.GetComponentCount();
    ASSERT_NE(nullptr, AddComponent(full, ::MonoBehaviour::GetTypeStatic(), s_Plain, &error)) << error.c_str();
    // One more component means the graphic itself; a second RectTransform or CanvasRenderer would
    // raise the count further.
    EXPECT_EQ(before + 1, full.GetComponentCount());
}
} // namespace
