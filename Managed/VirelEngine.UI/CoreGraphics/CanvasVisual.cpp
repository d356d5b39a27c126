/*
 * Keeps one UI graphic's mesh, material and texture in step with its settings and hands them to
 * its canvas renderer. Setters and engine hooks only mark the graphic dirty and queue it; the
 * rebuild queue later calls Rebuild, which calls ApplyGeometry and ApplyMaterial for whatever is
 * marked. Overridable steps are called through method handles, so a derived class's version runs.
 * All graphics share one vertex helper and one worker mesh, so a build must clear or refill them
 * before use. DeclareCanvasVisual registers the class and fills the handles, so it has to run
 * before anything else here.
 */
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasGraphicIndex.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasRebuildQueue.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MaskAwareGraphic.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MeshModifier.h"
#include "Managed/VirelEngine.UI/CoreGraphics/VertexHelper.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/Layout/LayoutRebuildTask.h"
#include "Managed/VirelEngine.UI/RecyclingPool.h"
#include "Managed/VirelEngine.UI/TweenPlayer.h"
#include "Managed/VirelEngine.UI/TweenRecords.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/CanvasGroup.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/Mesh.h"
#include "Managed/VirelEngine/RaycastLocationFilter.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Managed/VirelEngine/UIModule.h"

#include <cstddef>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Canvas;
using VirelEngine::CanvasRenderer;
using VirelEngine::Color;
using VirelEngine::Material;
using VirelEngine::Mesh;
using VirelEngine::Object;
using VirelEngine::RectTransform;

// Hidden, not saved in the editor or a build, not unloaded with unused assets.
constexpr int32_t kWorkerMeshHideFlags = 61;
// The render mode SnappingCanvas rules out: a canvas in this mode never snaps to pixels.
constexpr int32_t kWorldSpace = 2;

// Laid over the class's static data block. DeclareCanvasVisual sizes the block from this struct
// and declares each member as a static field at its offset, so a new member needs a matching field
// there.
struct Statics
{
    // Fetched on demand by SharedDefaultMaterial, and fetched again once the object behind it is
    // gone.
    Material* defaultMaterial;
    // Filled by OnEnable, not by the initializer, so it is null until the first graphic is
    // enabled.
    VirelEngine::Texture2D* whiteTexture;
    // Scratch mesh for every graphic; it holds whatever the last ApplyGeometry built.
    Mesh* workerMesh;
    // Scratch vertex store made by the class initializer and shared in the same way as the mesh.
    VertexHelper* vertexHelper;
};

// The overridable operations, called through the receiver's class.
struct Virtuals
{
    // The getter's handle. Mesh building reads the tint through it, so a derived class can answer
    // a colour other than m_Color.
    OzmirtMethod* tintColor;
    OzmirtMethod* markAllDirty;
    OzmirtMethod* markLayoutDirty;
    OzmirtMethod* markGeometryDirty;
    OzmirtMethod* markMaterialDirty;
    OzmirtMethod* defaultMaterial;
    OzmirtMethod* currentMaterial;
    OzmirtMethod* renderMaterial;
    OzmirtMethod* mainTexture;
    OzmirtMethod* applyMaterial;
    OzmirtMethod* applyGeometry;
    // The OnPopulateMesh overload that takes a mesh, called on the legacy path.
    OzmirtMethod* populateMeshLegacy;
    // The OnPopulateMesh overload that takes a vertex helper. It shares its name with the one
    // above and differs only in its parameter, so mixing up the two handles would pass the wrong
    // kind of object.
    OzmirtMethod* populateMesh;
    // The overload with five parameters, to which the shorter fades forward.
    OzmirtMethod* fadeColorTo;
};
// All null until DeclareCanvasVisual has run to its end.
Virtuals s_Virtuals{};

// Runs the class initializer first if it has not run yet, so the shared vertex helper has been set
// up before a caller reads the block.
Statics& GetStatics()
{
    ozmirt::EnsureClassInitialized(CanvasVisual::s_Class);
    return *static_cast<Statics*>(ozmirt_class_get_static_data(CanvasVisual::s_Class));
}

// The body of the class initializer. It fetches the static block itself, because GetStatics would
// ask for the very initialization that is under way.
void InitializeStatics()
{
    Statics* statics = static_cast<Statics*>(ozmirt_class_get_static_data(CanvasVisual::s_Class));
    statics->defaultMaterial = nullptr;
    statics->whiteTexture = nullptr;
    statics->vertexHelper = VertexHelper::New();
}

bool IsActiveNow(CanvasVisual* self)
{
    return UIComponentBase::CallIsActive(self);
}

// Calls a combined listener delegate without arguments. A null delegate means nobody is listening.
void Fire(OzmirtObject* listeners)
{
    if (listeners != nullptr)
        ozmirt::InvokeDelegate(listeners, nullptr);
}

// Exact comparison of all four channels, with no tolerance: 0.5 against 0.500001 counts as a
// change. A NaN channel never equals itself, so such a colour always counts as different.
bool SameColor(const Color& a, const Color& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

VirelEngine::GameObject* GameObjectOf(CanvasVisual* self)
{
    return VirelEngine::Component::GetGameObject(self);
}

// A canvas on which points and rects are snapped to pixels.
Canvas* SnappingCanvas(CanvasVisual* self)
{
    Canvas* canvas = CanvasVisual::GetCachedCanvas(self);
    // One failed condition is enough to switch snapping off: no live canvas, a world-space canvas,
    // a scale factor of zero, or pixel-perfect turned off. Callers take the null result to mean
    // "use the unadjusted value".
    if (!Object::IsTrue(canvas) || Canvas::GetRenderMode(canvas) == kWorldSpace ||
        Canvas::GetScaleFactor(canvas) == 0.0f || !Canvas::GetPixelPerfect(canvas))
        return nullptr;
    return canvas;
}

// The tint through the receiver's class, which may answer its own.
Color TintOf(CanvasVisual* self)
{
    // The colour comes back boxed and has to be unboxed. If the call gives nothing back, the
    // stored colour stands in for it.
    OzmirtObject* boxed = managed::CallReference(s_Virtuals.tintColor, self);
    return boxed != nullptr ? *static_cast<const Color*>(ozmirt_object_unbox(boxed)) : self->m_Color;
}

// The cached renderer, or a raised null-reference error when there is none. Callers test the
// result as well, so that nothing is called on a null renderer after the raise.
VirelEngine::CanvasRenderer* RequireRenderer(CanvasVisual* self)
{
    CanvasRenderer* renderer = CanvasVisual::GetCachedCanvasRenderer(self);
    if (renderer == nullptr)
        managed::RaiseSystem("NullReferenceException", "Object reference not set to an instance of an object.");
    return renderer;
}
} // namespace

// Sets the starting state: opaque white, accepting hits, legacy mesh path. The first two are set
// before the base constructor runs and the mesh path after it, so a base constructor that reached
// into this object would see the colour and the hit flag but not yet the path. The tween player is
// bound to this graphic before any fade can use it.
void CanvasVisual::Construct(CanvasVisual* self)
{
    self->m_Color = Color(1.0f, 1.0f, 1.0f, 1.0f);
    self->m_AcceptsHits = true;
    UIComponentBase::Construct(self);
    self->m_ColorTweenPlayer = TweenPlayer<ColorTween>::New();
    if (self->m_ColorTweenPlayer != nullptr)
        TweenPlayer<ColorTween>::Bind(self->m_ColorTweenPlayer, self);
    self->m_UseLegacyMeshPath = true;
}

Color CanvasVisual::GetTintColor(CanvasVisual* self)
{
    return self->m_Color;
}

// Setting the colour it already has costs no rebuild. A real change marks the geometry and not the
// material, because PopulateMesh writes the tint into the vertices.
void CanvasVisual::SetTintColor(CanvasVisual* self, Color color)
{
    if (SameColor(self->m_Color, color))
        return;
    self->m_Color = color;
    managed::CallVoid(s_Virtuals.markGeometryDirty, self);
}

bool CanvasVisual::GetAcceptsHits(CanvasVisual* self)
{
    return self->m_AcceptsHits;
}

// Only stores the flag: nothing is marked dirty, and HitTest does not read it.
void CanvasVisual::SetAcceptsHits(CanvasVisual* self, bool accepts)
{
    self->m_AcceptsHits = accepts;
}

bool CanvasVisual::GetUseLegacyMeshPath(CanvasVisual* self)
{
    return self->m_UseLegacyMeshPath;
}

void CanvasVisual::SetUseLegacyMeshPath(CanvasVisual* self, bool legacy)
{
    self->m_UseLegacyMeshPath = legacy;
}

// Gives -1 when there is no renderer, after RequireRenderer has raised.
int32_t CanvasVisual::GetDepth(CanvasVisual* self)
{
    CanvasRenderer* renderer = RequireRenderer(self);
    return renderer != nullptr ? CanvasRenderer::GetAbsoluteDepth(renderer) : -1;
}

RectTransform* CanvasVisual::GetCachedRectTransform(CanvasVisual* self)
{
    // A plain null test: a rect transform that went away with its object is not looked for again.
    if (self->m_RectTransform == nullptr)
        self->m_RectTransform = reinterpret_cast<RectTransform*>(
            VirelEngine::Component::GetComponent(self, VirelEngine::generic::TypeOf<RectTransform>()));
    return self->m_RectTransform;
}

// Tests with the engine's own truth test, unlike the rect transform above, so a renderer that was
// destroyed is looked up again. The result can still be null when the object has none.
CanvasRenderer* CanvasVisual::GetCachedCanvasRenderer(CanvasVisual* self)
{
    if (!Object::IsTrue(self->m_CanvasRenderer))
        self->m_CanvasRenderer = reinterpret_cast<CanvasRenderer*>(
            VirelEngine::Component::GetComponent(self, VirelEngine::generic::TypeOf<CanvasRenderer>()));
    return self->m_CanvasRenderer;
}

// As long as no live canvas is cached, every call repeats the walk up the hierarchy in
// RefreshCanvas.
Canvas* CanvasVisual::GetCachedCanvas(CanvasVisual* self)
{
    if (!Object::IsTrue(self->m_Canvas))
        RefreshCanvas(self);
    return self->m_Canvas;
}

// Caches the nearest canvas that is active and enabled. With a disabled inner canvas inside an
// enabled outer one, the loop passes over the inner and takes the outer. When no canvas is found
// the cache becomes null, but when canvases are found and none is enabled the cache keeps its
// earlier value; the parent and hierarchy hooks therefore null it before they call this.
void CanvasVisual::RefreshCanvas(CanvasVisual* self)
{
    VirelEngine::Events::ManagedList* canvases = PooledLists::Take(Canvas::s_Class);
    if (canvases == nullptr)
        return;
    // This object's canvases and its ancestors', nearest first, inactive objects left out.
    VirelEngine::GameObject::GetComponentsInternal(GameObjectOf(self), VirelEngine::generic::TypeOf<Canvas>(), false,
                                                   true, false, true, &canvases->header);
    if (canvases->size == 0)
        self->m_Canvas = nullptr;
    else
        for (int32_t i = 0; i < canvases->size; ++i)
        {
            Canvas* canvas = reinterpret_cast<Canvas*>(VirelEngine::Events::ManagedListAt(canvases, i));
            if (VirelEngine::Behaviour::GetIsActiveAndEnabled(canvas))
            {
                self->m_Canvas = canvas;
                // The list runs from nearest to farthest, so without the break an outer canvas
                // would replace the nearer one.
                break;
            }
        }
    // Reached whether or not a canvas was found, so the borrowed list always goes back to the pool
    // it was taken from.
    PooledLists::GiveBack(Canvas::s_Class, canvases);
}

// Goes through the three overridable marks, so a derived class that replaces one of them is still
// heard. Each mark checks for itself whether the graphic is active.
void CanvasVisual::MarkAllDirty(CanvasVisual* self)
{
    managed::CallVoid(s_Virtuals.markLayoutDirty, self);
    managed::CallVoid(s_Virtuals.markGeometryDirty, self);
    managed::CallVoid(s_Virtuals.markMaterialDirty, self);
}

// Layout is not queued for the graphic itself: the request goes to LayoutRebuildTask with the rect
// transform. An inactive graphic asks for nothing and its listeners stay silent; OnEnable marks
// everything later.
void CanvasVisual::MarkLayoutDirty(CanvasVisual* self)
{
    if (!IsActiveNow(self))
        return;
    LayoutRebuildTask::RequestLayoutRebuild(GetCachedRectTransform(self));
    Fire(self->m_LayoutDirtyListeners);
}

// The flag records what has to be redone, and the queue entry is what brings Rebuild about. The
// flag is set first, so it stays set even when the queue refuses the entry because the graphic
// pass is running.
void CanvasVisual::MarkGeometryDirty(CanvasVisual* self)
{
    if (!IsActiveNow(self))
        return;
    self->m_GeometryDirty = true;
    CanvasRebuildQueue::QueueGraphicRebuild(&self->header);
    Fire(self->m_GeometryDirtyListeners);
}

// Works like the geometry mark with its own flag. A graphic marked for both is queued twice but
// stands in the set once, and a single Rebuild serves both flags.
void CanvasVisual::MarkMaterialDirty(CanvasVisual* self)
{
    if (!IsActiveNow(self))
        return;
    self->m_MaterialDirty = true;
    CanvasRebuildQueue::QueueGraphicRebuild(&self->header);
    Fire(self->m_MaterialDirtyListeners);
}

// Combining makes a new delegate and leaves the old one as it was, so the result has to be stored
// back. The same goes for the five methods that follow.
void CanvasVisual::AddLayoutDirtyListener(CanvasVisual* self, OzmirtObject* callback)
{
    self->m_LayoutDirtyListeners = ozmirt::DelegateCombine(self->m_LayoutDirtyListeners, callback);
}
// Removing the last callback leaves null, which Fire accepts.
void CanvasVisual::RemoveLayoutDirtyListener(CanvasVisual* self, OzmirtObject* callback)
{
    self->m_LayoutDirtyListeners = ozmirt::DelegateRemove(self->m_LayoutDirtyListeners, callback);
}
void CanvasVisual::AddGeometryDirtyListener(CanvasVisual* self, OzmirtObject* callback)
{
    self->m_GeometryDirtyListeners = ozmirt::DelegateCombine(self->m_GeometryDirtyListeners, callback);
}
void CanvasVisual::RemoveGeometryDirtyListener(CanvasVisual* self, OzmirtObject* callback)
{
    self->m_GeometryDirtyListeners = ozmirt::DelegateRemove(self->m_GeometryDirtyListeners, callback);
}
void CanvasVisual::AddMaterialDirtyListener(CanvasVisual* self, OzmirtObject* callback)
{
    self->m_MaterialDirtyListeners = ozmirt::DelegateCombine(self->m_MaterialDirtyListeners, callback);
}
void CanvasVisual::RemoveMaterialDirtyListener(CanvasVisual* self, OzmirtObject* callback)
{
    self->m_MaterialDirtyListeners = ozmirt::DelegateRemove(self->m_MaterialDirtyListeners, callback);
}

// The truth test also catches a material that was destroyed after it was cached, and then asks the
// canvas class for it again.
Material* CanvasVisual::SharedDefaultMaterial()
{
    Statics& statics = GetStatics();
    if (!Object::IsTrue(statics.defaultMaterial))
        statics.defaultMaterial = Canvas::GetDefaultCanvasMaterial();
    return statics.defaultMaterial;
}

VertexHelper* CanvasVisual::SharedVertexHelper()
{
    return GetStatics().vertexHelper;
}

// Made on first use and made again if the engine has destroyed it. The static is assigned only
// after the mesh is constructed, named and flagged, so a failed allocation leaves nothing half
// made behind and the next call tries again.
Mesh* CanvasVisual::WorkerMesh()
{
    Statics& statics = GetStatics();
    if (Object::IsTrue(statics.workerMesh))
        return statics.workerMesh;
    Mesh* mesh = reinterpret_cast<Mesh*>(ozmirt_object_new(Mesh::s_Class));
    if (mesh == nullptr)
        return nullptr;
    Mesh::Construct(mesh);
    Object::SetName(mesh, ozmirt_string_new("UI Worker Mesh"));
    Object::SetHideFlags(mesh, kWorkerMeshHideFlags);
    statics.workerMesh = mesh;
    return mesh;
}

// The overridable face of the shared material: a derived class can give a default of its own
// without touching the one the others use.
Material* CanvasVisual::GetDefaultMaterial(CanvasVisual*)
{
    return SharedDefaultMaterial();
}

// The material set on this graphic while it is alive, otherwise the default, asked for through the
// class. A destroyed material thus falls back to the default instead of being handed on.
Material* CanvasVisual::GetCurrentMaterial(CanvasVisual* self)
{
    if (Object::IsTrue(self->m_Material))
        return self->m_Material;
    return managed::CallAs<Material>(s_Virtuals.defaultMaterial, self);
}

// Compares with the stored material, not with the one in effect. Setting the default explicitly on
// a graphic that stores none therefore still counts as a change, and setting null goes back to the
// default.
void CanvasVisual::SetCurrentMaterial(CanvasVisual* self, Material* material)
{
    if (Object::Equal(self->m_Material, material))
        return;
    self->m_Material = material;
    managed::CallVoid(s_Virtuals.markMaterialDirty, self);
}

// Starts from the current material and lets the components on the object adjust it. The outcome is
// only returned, so m_Material keeps what was set and the adjustment is worked out afresh at each
// ApplyMaterial.
Material* CanvasVisual::GetRenderMaterial(CanvasVisual* self)
{
    return MaskTargetInterfaces::AdjustThroughComponents(self,
                                                         managed::CallAs<Material>(s_Virtuals.currentMaterial, self));
}

// The plain white texture, for graphics that do not bring their own. It is returned as it stands,
// without a fetch, and so relies on OnEnable having filled it.
VirelEngine::Texture* CanvasVisual::GetMainTexture(CanvasVisual*)
{
    return GetStatics().whiteTexture;
}

// Called by the queue for each phase, but works in PreRender only; in LatePreRender it returns
// without effect. The renderer is asked for before the phase is looked at, so a graphic without
// one raises in any phase.
void CanvasVisual::Rebuild(CanvasVisual* self, int32_t phase)
{
    CanvasRenderer* renderer = RequireRenderer(self);
    // A culled graphic returns with its dirty flags untouched, so the work is put off rather than
    // lost: the first PreRender that finds it no longer culled does it.
    if (renderer == nullptr || CanvasRenderer::GetCull(renderer))
        return;
    if (phase != kRebuildPreRender)
        return;
    if (self->m_GeometryDirty)
    {
        managed::CallVoid(s_Virtuals.applyGeometry, self);
        // Cleared after the call, so a geometry mark made from inside the build is wiped too;
        // during the graphic pass the queue would refuse the graphic anyway.
        self->m_GeometryDirty = false;
    }
    if (self->m_MaterialDirty)
    {
        managed::CallVoid(s_Virtuals.applyMaterial, self);
        self->m_MaterialDirty = false;
    }
}

// Gives the renderer one material slot and then fills slot 0. Material and texture are both asked
// for through the class, so a derived class that overrides only the texture, say, still gets the
// adjusted material. An inactive graphic is left alone.
void CanvasVisual::ApplyMaterial(CanvasVisual* self)
{
    if (!IsActiveNow(self))
        return;
    CanvasRenderer* renderer = RequireRenderer(self);
    if (renderer == nullptr)
        return;
    CanvasRenderer::SetMaterialCount(renderer, 1);
    CanvasRenderer::SetMaterial(renderer, managed::CallAs<Material>(s_Virtuals.renderMaterial, self), 0);
    CanvasRenderer::SetTexture(renderer, managed::CallAs<VirelEngine::Texture>(s_Virtuals.mainTexture, self));
}

namespace
{
// Whether there is a live rect transform whose size is not negative. A width of 0 passes and gives
// a flat quad, while a width of -1 fails, as does NaN, since both comparisons are false for it.
bool HasDrawableRect(CanvasVisual* self)
{
    RectTransform* rect = CanvasVisual::GetCachedRectTransform(self);
    if (!Object::IsTrue(rect))
        return false;
    const VirelEngine::Rect r = VirelEngine::RectTransformMembers::GetRect(rect);
    return r.m_Width >= 0.0f && r.m_Height >= 0.0f;
}
} // namespace

// Builds the shared mesh and gives it to the renderer. On the legacy path the graphic fills a mesh
// and the effects change that mesh; on the other path the graphic fills the vertex helper, the
// effects change the helper, and the mesh is filled last. In both, the effects must run after the
// graphic is built and before SetMesh, or their changes would not be in what the renderer gets.
void CanvasVisual::ApplyGeometry(CanvasVisual* self)
{
    VertexHelper* helper = SharedVertexHelper();
    Mesh* mesh = WorkerMesh();
    if (helper == nullptr || mesh == nullptr)
        return;
    // The mesh effects on the object rewrite what was built, an empty mesh included.
    if (self->m_UseLegacyMeshPath)
    {
        // Without a drawable rect the mesh has to be emptied, because it may still hold the shape
        // of the graphic built before this one.
        if (HasDrawableRect(self))
            managed::CallVoid(s_Virtuals.populateMeshLegacy, self, {mesh});
        else
            Mesh::Clear(mesh);
        MeshModifier::ModifyThroughComponents(self, mesh);
    }
    else
    {
        // The helper is shared in the same way, so the same emptying is needed here before the
        // effects see it.
        if (HasDrawableRect(self))
            managed::CallVoid(s_Virtuals.populateMesh, self, {helper});
        else
            VertexHelper::Clear(helper);
        MeshModifier::ModifyThroughComponents(self, helper);
        VertexHelper::FillMesh(helper, mesh);
    }
    if (CanvasRenderer* renderer = RequireRenderer(self))
        CanvasRenderer::SetMesh(renderer, mesh);
}

// The default shape: one quad over the rect, with texture coordinates from 0 to 1. A rect at (-50,
// -20) sized 100 by 40 gives left -50, bottom -20, right 50 and top 20. A null helper is refused
// before anything is read.
void CanvasVisual::PopulateMesh(CanvasVisual* self, VertexHelper* helper)
{
    if (!managed::Require(helper))
        return;
    const VirelEngine::Rect r = GetPixelSnappedRect(self);
    const float left = r.m_XMin, bottom = r.m_YMin, right = r.m_XMin + r.m_Width, top = r.m_YMin + r.m_Height;
    const VirelEngine::Color32 color(TintOf(self));
    // The triangles below name vertices 0 to 3, which are this quad's corners only if the helper
    // starts out empty.
    VertexHelper::Clear(helper);
    VertexHelper::AddVertexBasic(helper, VirelEngine::Vector3(left, bottom, 0.0f), color, VirelEngine::Vector2(0, 0));
    VertexHelper::AddVertexBasic(helper, VirelEngine::Vector3(left, top, 0.0f), color, VirelEngine::Vector2(0, 1));
    VertexHelper::AddVertexBasic(helper, VirelEngine::Vector3(right, top, 0.0f), color, VirelEngine::Vector2(1, 1));
    VertexHelper::AddVertexBasic(helper, VirelEngine::Vector3(right, bottom, 0.0f), color, VirelEngine::Vector2(1, 0));
    // The corners were added as bottom left, top left, top right and bottom right. The two
    // triangles run clockwise with y pointing up and share the diagonal from 0 to 2.
    VertexHelper::AddTriangle(helper, 0, 1, 2);
    VertexHelper::AddTriangle(helper, 2, 3, 0);
}

// Joins the two overloads: it runs the vertex helper overload through the class and copies the
// result into the mesh. A derived class that overrides only the helper version therefore draws the
// same on the legacy path, which is the one the constructor selects.
void CanvasVisual::PopulateMeshLegacy(CanvasVisual* self, Mesh* mesh)
{
    VertexHelper* helper = SharedVertexHelper();
    managed::CallVoid(s_Virtuals.populateMesh, self, {helper});
    VertexHelper::FillMesh(helper, mesh);
}

// The rect adjusted to whole pixels when the canvas snaps, otherwise the rect transform's own.
// PopulateMesh uses it, so the quad's edges follow the canvas's pixel-perfect setting.
VirelEngine::Rect CanvasVisual::GetPixelSnappedRect(CanvasVisual* self)
{
    RectTransform* rect = GetCachedRectTransform(self);
    if (Canvas* canvas = SnappingCanvas(self))
        return VirelEngine::RectTransformUtility::PixelAdjustRect(rect, canvas);
    return VirelEngine::RectTransformMembers::GetRect(rect);
}

// The same rule for a single point, which comes back unchanged when the canvas does not snap.
VirelEngine::Vector2 CanvasVisual::SnapPointToPixels(CanvasVisual* self, VirelEngine::Vector2 point)
{
    if (Canvas* canvas = SnappingCanvas(self))
        return VirelEngine::RectTransformUtility::PixelAdjustPoint(point, VirelEngine::Component::GetTransform(self),
                                                                   canvas);
    return point;
}

// Walks from this object up to the root and asks every raycast filter on the way; a single refusal
// makes the point miss. An inactive or disabled graphic is never hit. With no filters at all the
// answer is true, as the graphic's own rect is not tested here.
bool CanvasVisual::HitTest(CanvasVisual* self, VirelEngine::Vector2 screenPoint, VirelEngine::Camera* eventCamera)
{
    using VirelEngine::Component;
    using VirelEngine::RaycastLocationFilter;
    if (!VirelEngine::Behaviour::GetIsActiveAndEnabled(self))
        return false;
    VirelEngine::Events::ManagedList* components = PooledLists::Take(Component::s_Class);
    if (components == nullptr)
        return false;
    // Both loops test this flag, so a refusal ends the walk at once and still passes the line that
    // returns the pooled list.
    bool valid = true;
    bool ignoreParentGroups = false;
    for (VirelEngine::Transform* level = Component::GetTransform(self); valid && level != nullptr;
         level = VirelEngine::Transform::GetParent(level))
    {
        VirelEngine::GetComponents<Component>(level, &components->header);
        bool lastLevel = false;
        for (int32_t i = 0; i < components->size && valid; ++i)
        {
            OzmirtObject* component = VirelEngine::Events::ManagedListAt(components, i);
            OzmirtClass* klass = ozmirt_object_get_class(component);
            // A canvas with its own sorting ends the walk after this level. The flag lets the
            // remaining components on the same object still be asked, where an immediate exit
            // would skip them.
            if (klass == Canvas::s_Class && Canvas::GetOverrideSorting(reinterpret_cast<Canvas*>(component)))
                lastLevel = true;
            if (!RaycastLocationFilter::IsImplementedBy(component))
                continue;
            if (klass == VirelEngine::CanvasGroup::s_Class)
            {
                // Only groups above one that ignores its parents are skipped. If group A ignores
                // parents and sits below group B, A is still asked and B is not, while filters of
                // other kinds higher up keep their say.
                if (ignoreParentGroups)
                    continue;
                ignoreParentGroups = VirelEngine::CanvasGroup::GetIgnoreParentGroups(
                    reinterpret_cast<VirelEngine::CanvasGroup*>(component));
            }
            valid = RaycastLocationFilter::IsValid(component, screenPoint, eventCamera);
        }
        if (lastLevel)
            break;
    }
    PooledLists::GiveBack(Component::s_Class, components);
    return valid;
}

// Fades the renderer's colour, not m_Color: the tween starts from the colour the renderer has now
// and sets each step on it, so a fade marks nothing dirty and rebuilds no mesh. Without a live
// renderer, or with neither alpha nor RGB chosen, nothing happens and a fade already running goes
// on.
void CanvasVisual::FadeColorTo(CanvasVisual* self, Color target, float duration, bool ignoreTimeScale, bool useAlpha,
                               bool useRGB)
{
    CanvasRenderer* renderer = GetCachedCanvasRenderer(self);
    if (!Object::IsTrue(renderer) || (!useRGB && !useAlpha))
        return;
    if (SameColor(CanvasRenderer::GetColor(renderer), target))
    {
        // Already at the target, so there is nothing to play, but a fade started earlier would
        // still move the colour away and has to be stopped. All four channels are compared, even
        // when only some are to be faded.
        TweenPlayer<ColorTween>::Stop(self->m_ColorTweenPlayer);
        return;
    }
    ColorTween tween{};
    // Both flags give the full mode, and one alone gives its own. Neither cannot occur here,
    // because that case returned above.
    tween.m_TweenMode = useRGB && useAlpha ? kColorTweenAll : (useRGB ? kColorTweenRGB : kColorTweenAlpha);
    tween.m_Duration = duration;
    tween.m_StartColor = CanvasRenderer::GetColor(renderer);
    tween.m_TargetColor = target;
    tween.m_IgnoreTimeScale = ignoreTimeScale;
    OzmirtClass* colorClass = Color::s_Class;
    OzmirtClass* listener = VirelEngine::Events::ListenerDelegateOver(&colorClass, 1);
    OzmirtMethod* setColor = managed::OwnMethod(CanvasRenderer::s_Class, "SetColor", 1);
    // The delegate is bound to this renderer and leads straight to its SetColor. It is made for a
    // single Color argument, the class chosen just above, which has to agree with that method's
    // parameter.
    OzmirtObject* callback = listener != nullptr && setColor != nullptr
                                 ? ozmirt::CreateDelegate(listener, &renderer->header, setColor)
                                 : nullptr;
    // Without a callback the tween would change nothing visible, so none is started.
    if (callback == nullptr)
        return;
    ColorTween::AddChangedCallback(&tween, callback);
    TweenPlayer<ColorTween>::Play(self->m_ColorTweenPlayer, tween);
}

void CanvasVisual::FadeAlphaTo(CanvasVisual* self, float alpha, float duration, bool ignoreTimeScale)
{
    bool useAlpha = true, useRGB = false;
    // The black is only filler: with RGB off the tween runs in alpha mode, so fading to 0.5 leaves
    // the other channels as they are. It does count in the equality test of FadeColorTo, so a
    // white renderer already at alpha 0.5 still gets a tween.
    Color target(0.0f, 0.0f, 0.0f, alpha);
    // Value arguments are passed by address, in the order of the overload's declared parameters.
    // The handle leads to a derived class's version if there is one.
    managed::CallVoid(s_Virtuals.fadeColorTo, self, {&target, &duration, &ignoreTimeScale, &useAlpha, &useRGB});
}

// The canvas has to be found first, since the graphic is registered under it, and the white
// texture has to be there before a rebuild asks for it. Marking everything comes last and queues
// the first build.
void CanvasVisual::OnEnable(CanvasVisual* self)
{
    RefreshCanvas(self);
    CanvasGraphicIndex::RegisterGraphic(GetCachedCanvas(self), &self->header);
    Statics& statics = GetStatics();
    if (!Object::IsTrue(statics.whiteTexture))
        statics.whiteTexture = VirelEngine::Texture2D::GetWhiteTexture();
    managed::CallVoid(s_Virtuals.markAllDirty, self);
}

// Undoes OnEnable: the graphic leaves the canvas's index and the rebuild queue, and its renderer
// is cleared so that it stops showing the old mesh. The layout request is made directly, because
// MarkLayoutDirty does nothing for a graphic that is no longer active.
void CanvasVisual::OnDisable(CanvasVisual* self)
{
    CanvasGraphicIndex::UnregisterGraphic(GetCachedCanvas(self), &self->header);
    CanvasRebuildQueue::DequeueRebuild(&self->header);
    CanvasRenderer* renderer = GetCachedCanvasRenderer(self);
    if (Object::IsTrue(renderer))
        CanvasRenderer::Clear(renderer);
    LayoutRebuildTask::RequestLayoutRebuild(GetCachedRectTransform(self));
}

// The quad is built from the rect, so a new size always marks the geometry. Only the game object's
// state is checked here; whether the component is active is left to the marks.
void CanvasVisual::OnRectTransformDimensionsChange(CanvasVisual* self)
{
    if (!VirelEngine::GameObject::GetActiveInHierarchy(GameObjectOf(self)))
        return;
    managed::CallVoid(s_Virtuals.markGeometryDirty, self);
    // A size the layout pass itself set must not ask for another layout.
    if (!CanvasRebuildQueue::IsRebuildingLayout())
        managed::CallVoid(s_Virtuals.markLayoutDirty, self);
}

// Runs while the cached canvas is still the old one, which is the one to unregister from. The
// layout request is made now so that the place being left is laid out again.
void CanvasVisual::OnBeforeTransformParentChanged(CanvasVisual* self)
{
    CanvasGraphicIndex::UnregisterGraphic(GetCachedCanvas(self), &self->header);
    LayoutRebuildTask::RequestLayoutRebuild(GetCachedRectTransform(self));
}

// The second half of a move. The cached canvas is dropped even for an inactive graphic, so a
// canvas from the old place is not used when it is enabled later; an active one finds its new
// canvas, registers there and is rebuilt in full.
void CanvasVisual::OnTransformParentChanged(CanvasVisual* self)
{
    self->m_Canvas = nullptr;
    if (!IsActiveNow(self))
        return;
    RefreshCanvas(self);
    CanvasGraphicIndex::RegisterGraphic(GetCachedCanvas(self), &self->header);
    managed::CallVoid(s_Virtuals.markAllDirty, self);
}

// Moves the registration only when the search ends at a different canvas. The old one is kept in a
// local, because the field is nulled before the search and the graphic must be unregistered from
// exactly the canvas it was listed under. Nothing is marked dirty here.
void CanvasVisual::OnCanvasHierarchyChanged(CanvasVisual* self)
{
    Canvas* previous = self->m_Canvas;
    self->m_Canvas = nullptr;
    if (!IsActiveNow(self))
        return;
    RefreshCanvas(self);
    if (Object::NotEqual(previous, self->m_Canvas))
    {
        CanvasGraphicIndex::UnregisterGraphic(previous, &self->header);
        if (IsActiveNow(self))
            CanvasGraphicIndex::RegisterGraphic(GetCachedCanvas(self), &self->header);
    }
}

namespace
{
// The hook is not told which values changed, so everything is marked.
void OnDidApplyAnimationProperties(CanvasVisual* self)
{
    managed::CallVoid(s_Virtuals.markAllDirty, self);
}
// Shared empty body for the two done notifications and MatchNativeSize, which derived classes may
// override.
void Nothing(CanvasVisual*) {}
// The overload without an RGB flag: RGB is always faded, and alpha as the caller asks.
void FadeColorToWithAlpha(CanvasVisual* self, Color target, float duration, bool ignoreTimeScale, bool useAlpha)
{
    bool useRGB = true;
    managed::CallVoid(s_Virtuals.fadeColorTo, self, {&target, &duration, &ignoreTimeScale, &useAlpha, &useRGB});
}
void FillGeometryList(CanvasVisual*, OzmirtObject*) {}
// Gives the queue the transform it sorts layout targets by and names in its error logs.
OzmirtObject* RebuildTransform(CanvasVisual* self)
{
    return &VirelEngine::Component::GetTransform(self)->header;
}
} // namespace

// Registers the class with the runtime. The base class, the rebuild interface, the vertex helper
// and the colour tween player must have been declared before; if one is missing it returns without
// declaring anything, and s_Class and the handles stay as they were.
void DeclareCanvasVisual(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    if (UIComponentBase::s_Class == nullptr || CanvasRebuildTarget::s_Interface == nullptr ||
        VertexHelper::s_Class == nullptr || TweenPlayer<ColorTween>::s_Class == nullptr)
        return;
    // Abstract, so only derived graphics can be created. The instance size comes from the C++
    // struct, and the field offsets below are taken from the same struct so that both sides agree
    // on the layout.
    OzmirtClass* k = CanvasVisual::s_Class =
        DeclareClass(image, kNamespace, "CanvasVisual", UIComponentBase::s_Class, sizeof(CanvasVisual),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    if (k == nullptr)
        return;
    AddInterface(k, CanvasRebuildTarget::s_Interface);
    // Adding any graphic brings the rect transform it lays out in and the renderer it draws with.
    managed::RequireComponents(k, RectTransform::s_Class, CanvasRenderer::s_Class);
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* colorType = TypeOf(Color::s_Class);
    OzmirtType* materialType = TypeOf(Material::s_Class);
    OzmirtType* objectType = TypeOf(CorlibClass("System", "Object"));

    // The material, the colour and the hit flag are the settings that are stored with a graphic.
    managed::AddStoredField(k, "m_Material", materialType, VirelEngine::FieldOffset(&CanvasVisual::m_Material),
                            {"m_Mat"});
    managed::AddStoredField(k, "m_Color", colorType, VirelEngine::FieldOffset(&CanvasVisual::m_Color));
    managed::AddStoredField(k, "m_AcceptsHits", boolType, VirelEngine::FieldOffset(&CanvasVisual::m_AcceptsHits));
    // From here on the fields are working state: cached components, dirty flags, listeners, the
    // tween player and the mesh path. They are filled in by the constructor or while running.
    managed::AddStateField(k, "m_RectTransform", TypeOf(RectTransform::s_Class),
                           VirelEngine::FieldOffset(&CanvasVisual::m_RectTransform));
    managed::AddStateField(k, "m_CanvasRenderer", TypeOf(CanvasRenderer::s_Class),
                           VirelEngine::FieldOffset(&CanvasVisual::m_CanvasRenderer));
    managed::AddStateField(k, "m_Canvas", TypeOf(Canvas::s_Class), VirelEngine::FieldOffset(&CanvasVisual::m_Canvas));
    managed::AddStateField(k, "m_GeometryDirty", boolType, VirelEngine::FieldOffset(&CanvasVisual::m_GeometryDirty));
    managed::AddStateField(k, "m_MaterialDirty", boolType, VirelEngine::FieldOffset(&CanvasVisual::m_MaterialDirty));
    managed::AddStateField(k, "m_LayoutDirtyListeners", objectType,
                           VirelEngine::FieldOffset(&CanvasVisual::m_LayoutDirtyListeners));
    managed::AddStateField(k, "m_GeometryDirtyListeners", objectType,
                           VirelEngine::FieldOffset(&CanvasVisual::m_GeometryDirtyListeners));
    managed::AddStateField(k, "m_MaterialDirtyListeners", objectType,
                           VirelEngine::FieldOffset(&CanvasVisual::m_MaterialDirtyListeners));
    managed::AddStateField(k, "m_ColorTweenPlayer", TypeOf(TweenPlayer<ColorTween>::s_Class),
                           VirelEngine::FieldOffset(&CanvasVisual::m_ColorTweenPlayer));
    managed::AddStateField(k, "m_UseLegacyMeshPath", boolType,
                           VirelEngine::FieldOffset(&CanvasVisual::m_UseLegacyMeshPath));

    SetStaticDataSize(k, int32_t(sizeof(Statics)));
    const uint32_t kStatic = kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic;
    AddField(k, "s_DefaultMaterial", materialType, int32_t(offsetof(Statics, defaultMaterial)), kStatic);
    AddField(k, "s_WhiteTexture", TypeOf(VirelEngine::Texture2D::s_Class), int32_t(offsetof(Statics, whiteTexture)),
             kStatic);
    AddField(k, "s_WorkerMesh", TypeOf(Mesh::s_Class), int32_t(offsetof(Statics, workerMesh)), kStatic);
    AddField(k, "s_VertexHelper", TypeOf(VertexHelper::s_Class), int32_t(offsetof(Statics, vertexHelper)), kStatic);
    // The initializer that GetStatics makes sure has run before the shared objects are used.
    AddStaticMethod<&InitializeStatics>(k, ".cctor", kOzmirtMethodAttrPrivate);

    AddInstanceMethod<&CanvasVisual::Construct>(k, ".ctor", kOzmirtMethodAttrFamily);
    // Only the operations this class calls on itself have their handles kept; the rest are
    // registered and no more.
    Virtuals& v = s_Virtuals;
    v.tintColor = AddInstanceMethodTyped<&CanvasVisual::GetTintColor>(k, "get_TintColor", colorType, {}, kVirtual);
    AddInstanceMethodTyped<&CanvasVisual::SetTintColor>(k, "set_TintColor", voidType, {colorType}, kVirtual);
    AddInstanceMethodTyped<&CanvasVisual::GetAcceptsHits>(k, "get_AcceptsHits", boolType, {}, kVirtual);
    AddInstanceMethodTyped<&CanvasVisual::SetAcceptsHits>(k, "set_AcceptsHits", voidType, {boolType}, kVirtual);
    v.markAllDirty = AddInstanceMethodTyped<&CanvasVisual::MarkAllDirty>(k, "MarkAllDirty", voidType, {}, kVirtual);
    v.markLayoutDirty =
        AddInstanceMethodTyped<&CanvasVisual::MarkLayoutDirty>(k, "MarkLayoutDirty", voidType, {}, kVirtual);
    v.markGeometryDirty =
        AddInstanceMethodTyped<&CanvasVisual::MarkGeometryDirty>(k, "MarkGeometryDirty", voidType, {}, kVirtual);
    v.markMaterialDirty =
        AddInstanceMethodTyped<&CanvasVisual::MarkMaterialDirty>(k, "MarkMaterialDirty", voidType, {}, kVirtual);
    v.defaultMaterial =
        AddInstanceMethodTyped<&CanvasVisual::GetDefaultMaterial>(k, "get_DefaultMaterial", materialType, {}, kVirtual);
    v.currentMaterial =
        AddInstanceMethodTyped<&CanvasVisual::GetCurrentMaterial>(k, "get_CurrentMaterial", materialType, {}, kVirtual);
    AddInstanceMethodTyped<&CanvasVisual::SetCurrentMaterial>(k, "set_CurrentMaterial", voidType, {materialType},
                                                              kVirtual);
    v.renderMaterial =
        AddInstanceMethodTyped<&CanvasVisual::GetRenderMaterial>(k, "get_RenderMaterial", materialType, {}, kVirtual);
    v.mainTexture = AddInstanceMethodTyped<&CanvasVisual::GetMainTexture>(
        k, "get_MainTexture", TypeOf(VirelEngine::Texture::s_Class), {}, kVirtual);
    AddInstanceMethodTyped<&CanvasVisual::Rebuild>(k, "Rebuild", voidType, {TypeOf(CanvasRebuildTarget::s_PhaseClass)},
                                                   kVirtual);
    AddInstanceMethodTyped<&Nothing>(k, "LayoutRebuildDone", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&Nothing>(k, "GraphicRebuildDone", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&RebuildTransform>(k, "get_rebuildTransform", TypeOf(VirelEngine::Transform::s_Class), {},
                                              kVirtual);
    v.applyMaterial = AddInstanceMethodTyped<&CanvasVisual::ApplyMaterial>(k, "ApplyMaterial", voidType, {}, kVirtual);
    v.applyGeometry = AddInstanceMethodTyped<&CanvasVisual::ApplyGeometry>(k, "ApplyGeometry", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&FillGeometryList>(k, "OnFillGeometryList", voidType, {objectType}, kVirtual);
    // Registered under the same name as the next one; the parameter type alone tells the two
    // apart.
    v.populateMeshLegacy = AddInstanceMethodTyped<&CanvasVisual::PopulateMeshLegacy>(k, "OnPopulateMesh", voidType,
                                                                                     {TypeOf(Mesh::s_Class)}, kVirtual);
    v.populateMesh = AddInstanceMethodTyped<&CanvasVisual::PopulateMesh>(k, "OnPopulateMesh", voidType,
                                                                         {TypeOf(VertexHelper::s_Class)}, kVirtual);
    AddInstanceMethodTyped<&Nothing>(k, "MatchNativeSize", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&CanvasVisual::HitTest>(
        k, "HitTest", boolType, {TypeOf(VirelEngine::Vector2::s_Class), TypeOf(VirelEngine::Camera::s_Class)},
        kVirtual);
    // The shorter overload needs no handle, since it only forwards to the one registered next.
    AddInstanceMethodTyped<&FadeColorToWithAlpha>(k, "FadeColorTo", voidType,
                                                  {colorType, floatType, boolType, boolType}, kVirtual);
    v.fadeColorTo = AddInstanceMethodTyped<&CanvasVisual::FadeColorTo>(
        k, "FadeColorTo", voidType, {colorType, floatType, boolType, boolType, boolType}, kVirtual);
    AddInstanceMethodTyped<&CanvasVisual::FadeAlphaTo>(k, "FadeAlphaTo", voidType, {floatType, floatType, boolType},
                                                       kVirtual);

    // The engine hooks are protected and virtual, so derived classes can extend them.
    const uint32_t hook = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
    AddInstanceMethodTyped<&CanvasVisual::OnEnable>(k, "OnEnable", voidType, {}, hook);
    AddInstanceMethodTyped<&CanvasVisual::OnDisable>(k, "OnDisable", voidType, {}, hook);
    AddInstanceMethodTyped<&CanvasVisual::OnRectTransformDimensionsChange>(k, "OnRectTransformDimensionsChange",
                                                                           voidType, {}, hook);
    AddInstanceMethodTyped<&CanvasVisual::OnBeforeTransformParentChanged>(k, "OnBeforeTransformParentChanged", voidType,
                                                                          {}, hook);
    AddInstanceMethodTyped<&CanvasVisual::OnTransformParentChanged>(k, "OnTransformParentChanged", voidType, {}, hook);
    AddInstanceMethodTyped<&OnDidApplyAnimationProperties>(k, "OnDidApplyAnimationProperties", voidType, {}, hook);
    AddInstanceMethodTyped<&CanvasVisual::OnCanvasHierarchyChanged>(k, "OnCanvasHierarchyChanged", voidType, {}, hook);

    AddInstanceMethodTyped<&CanvasVisual::GetUseLegacyMeshPath>(k, "get_UseLegacyMeshPath", boolType, {},
                                                                kOzmirtMethodAttrFamily);
    AddInstanceMethodTyped<&CanvasVisual::SetUseLegacyMeshPath>(k, "set_UseLegacyMeshPath", voidType, {boolType},
                                                                kOzmirtMethodAttrFamily);
    AddInstanceMethodTyped<&CanvasVisual::GetDepth>(k, "get_Depth", TypeOf(CorlibClass("System", "Int32")), {});
    AddInstanceMethodTyped<&CanvasVisual::GetCachedRectTransform>(k, "get_CachedRectTransform",
                                                                  TypeOf(RectTransform::s_Class), {});
    AddInstanceMethodTyped<&CanvasVisual::GetCachedCanvasRenderer>(k, "get_CachedCanvasRenderer",
                                                                   TypeOf(CanvasRenderer::s_Class), {});
    AddInstanceMethodTyped<&CanvasVisual::GetCachedCanvas>(k, "get_CachedCanvas", TypeOf(Canvas::s_Class), {});
    AddInstanceMethodTyped<&CanvasVisual::GetPixelSnappedRect>(k, "GetPixelSnappedRect",
                                                               TypeOf(VirelEngine::Rect::s_Class), {});
    OzmirtType* vector2Type = TypeOf(VirelEngine::Vector2::s_Class);
    AddInstanceMethodTyped<&CanvasVisual::SnapPointToPixels>(k, "SnapPointToPixels", vector2Type, {vector2Type});
    // The listener methods take a plain object, so the signature does not enforce the kind of
    // callback. It has to be a delegate without parameters, as Fire passes none.
    AddInstanceMethodTyped<&CanvasVisual::AddLayoutDirtyListener>(k, "AddLayoutDirtyListener", voidType, {objectType});
    AddInstanceMethodTyped<&CanvasVisual::RemoveLayoutDirtyListener>(k, "RemoveLayoutDirtyListener", voidType,
                                                                     {objectType});
    AddInstanceMethodTyped<&CanvasVisual::AddGeometryDirtyListener>(k, "AddGeometryDirtyListener", voidType,
                                                                    {objectType});
    AddInstanceMethodTyped<&CanvasVisual::RemoveGeometryDirtyListener>(k, "RemoveGeometryDirtyListener", voidType,
                                                                       {objectType});
    AddInstanceMethodTyped<&CanvasVisual::AddMaterialDirtyListener>(k, "AddMaterialDirtyListener", voidType,
                                                                    {objectType});
    AddInstanceMethodTyped<&CanvasVisual::RemoveMaterialDirtyListener>(k, "RemoveMaterialDirtyListener", voidType,
                                                                       {objectType});
    AddStaticMethodTyped<&CanvasVisual::WorkerMesh>(k, "get_WorkerMesh", TypeOf(Mesh::s_Class), {});
    AddStaticMethodTyped<&CanvasVisual::SharedDefaultMaterial>(k, "get_SharedDefaultMaterial", materialType, {});
}
} // namespace VirelEngineUI
