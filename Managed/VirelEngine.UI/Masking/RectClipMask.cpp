/*
 * Keeps a set of clip targets and, on each clipping pass, hands them the rectangle shared by this
 * mask and the masks enclosing it. The hierarchy hooks and target changes only set flags;
 * PerformClipping then rebuilds the list of enclosing masks if asked, computes the rectangle,
 * applies it and culls. OnEnable and OnDisable tie the mask to ClipperIndex and tell the targets
 * below to look for their clip parent again. RectVertexClipper turns a rect transform into a
 * rectangle in canvas space. DeclareRectClipMask registers both classes and needs the base class,
 * interfaces and Vector3 class declared first.
 */
#include "Managed/VirelEngine.UI/Masking/RectClipMask.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MaskAwareGraphic.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/InterfaceCall.h"
#include "Managed/VirelEngine.UI/ListBackedSet.h"
#include "Managed/VirelEngine.UI/Masking/ClipperIndex.h"
#include "Managed/VirelEngine.UI/Masking/MaskQueries.h"
#include "Managed/VirelEngine.UI/RecyclingPool.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/RaycastLocationFilter.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/UIModule.h"

#include <cstddef>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Canvas;
using VirelEngine::Rect;
using VirelEngine::Vector3;

// Sizes both corner arrays and bounds the loop in CanvasRectOf, so the three stay in step.
constexpr int32_t kCornerCount = 4;

void ApplyTo(OzmirtObject* target, Rect rect, bool valid)
{
    // The array carries addresses, not values. Both parameters are taken by value so that the
    // addresses point at this call's own copies, which live until the call returns.
    void* args[] = {&rect, &valid};
    CallInterfaceForValue(target, MaskTargetInterfaces::s_ApplyClipRect, args);
}

void CullTarget(OzmirtObject* target, Rect rect, bool valid)
{
    void* args[] = {&rect, &valid};
    CallInterfaceForValue(target, MaskTargetInterfaces::s_CullAgainst, args);
}

// Whether the target is a mask-aware graphic whose canvas renderer stayed where it was.
bool UnmovedGraphic(OzmirtObject* target)
{
    // The class is checked before the cast below. A target of another class counts as possibly
    // moved, so it is culled on every pass.
    if (MaskAwareGraphic::s_Class == nullptr ||
        !ozmirt_class_is_subclass_of(ozmirt_object_get_class(target), MaskAwareGraphic::s_Class, 0))
        return false;
    VirelEngine::CanvasRenderer* renderer =
        CanvasVisual::GetCachedCanvasRenderer(reinterpret_cast<MaskAwareGraphic*>(target));
    // A graphic without a renderer also gives false, which sends it through culling instead of
    // skipping it.
    return VirelEngine::Object::IsTrue(renderer) && !VirelEngine::CanvasRenderer::GetHasMoved(renderer);
}

// The hooks only mark the list as stale; the search waits for the next PerformClipping, so several
// hierarchy changes in one frame cost one rebuild.
void MarkRecalculate(RectClipMask* self)
{
    self->m_ShouldRecalculateClipRects = true;
}
} // namespace

RectVertexClipper* RectVertexClipper::New()
{
    // The corner arrays need the Vector3 class as their element type, so no clipper is made before
    // it is declared.
    if (s_Class == nullptr || Vector3::s_Class == nullptr)
        return nullptr;
    auto* clipper = reinterpret_cast<RectVertexClipper*>(ozmirt_object_new(s_Class));
    if (clipper == nullptr)
        return nullptr;
    // Allocated once and overwritten by each CanvasRectOf call, which spares two array allocations
    // per query.
    clipper->m_WorldCorners = ozmirt_array_new(Vector3::s_Class, kCornerCount);
    clipper->m_CanvasCorners = ozmirt_array_new(Vector3::s_Class, kCornerCount);
    return clipper;
}

Rect RectVertexClipper::CanvasRectOf(RectVertexClipper* self, VirelEngine::RectTransform* rect, Canvas* canvas)
{
    if (!VirelEngine::Object::IsTrue(canvas) || !VirelEngine::Object::IsTrue(rect) || self == nullptr ||
        self->m_WorldCorners == nullptr || self->m_CanvasCorners == nullptr)
        return Rect(0, 0, 0, 0);
    VirelEngine::RectTransformMembers::GetCornersInWorldSpace(rect, self->m_WorldCorners);
    // Elements are addressed as native Vector3 structs, so the native struct and the managed one
    // must have the same size and layout.
    auto* world = static_cast<Vector3*>(ozmirt_array_addr(self->m_WorldCorners, int32_t(sizeof(Vector3)), 0));
    auto* local = static_cast<Vector3*>(ozmirt_array_addr(self->m_CanvasCorners, int32_t(sizeof(Vector3)), 0));
    VirelEngine::Transform* space = VirelEngine::Component::GetTransform(canvas);
    // Each corner goes from world space into the canvas's own space, which takes the canvas's
    // position, rotation and scale out of the result.
    for (int32_t i = 0; i < kCornerCount; ++i)
        local[i] = VirelEngine::Transform::InverseTransformPoint(space, world[i].x, world[i].y, world[i].z);
    // Corners 0 and 2 are used as opposite corners and z is dropped. Local corners (-50, -20) and
    // (150, 80) give x -50, y -20, width 200, height 100.
    return Rect(local[0].x, local[0].y, local[2].x - local[0].x, local[2].y - local[0].y);
}

// Sets the fields before running the base constructor, the order C# field initialisers follow.
void RectClipMask::Construct(RectClipMask* self)
{
    self->m_VertexClipper = RectVertexClipper::New();
    // Without the target interface there is no set, and adding, removing and clipping then return
    // early.
    self->m_ClipTargets = MaskTargetInterfaces::s_ClipTarget != nullptr
                              ? ListBackedSet::New(MaskTargetInterfaces::s_ClipTarget)
                              : nullptr;
    if (OzmirtClass* listClass = VirelEngine::Events::ManagedListClassOf(s_Class))
        self->m_Clippers = VirelEngine::Events::NewManagedList(listClass);
    self->m_LastClipRectCanvasSpace = Rect(0, 0, 0, 0);
    UIComponentBase::Construct(self);
}

VirelEngine::RectTransform* RectClipMask::GetRectTransform(RectClipMask* self)
{
    // Looked up on first use and kept. Testing the engine object instead of a plain null also
    // repeats the lookup when the kept transform no longer passes as alive.
    if (!VirelEngine::Object::IsTrue(self->m_RectTransform))
        self->m_RectTransform = reinterpret_cast<VirelEngine::RectTransform*>(
            VirelEngine::Component::GetComponent(self, VirelEngine::generic::TypeOf<VirelEngine::RectTransform>()));
    return self->m_RectTransform;
}

Rect RectClipMask::GetCanvasRect(RectClipMask* self)
{
    if (!managed::Require(self))
        return Rect(0, 0, 0, 0);
    VirelEngine::Events::ManagedList* canvases = PooledLists::Take(Canvas::s_Class);
    if (canvases == nullptr)
        return Rect(0, 0, 0, 0);
    VirelEngine::GameObject::GetComponentsInternal(VirelEngine::Component::GetGameObject(self),
                                                   VirelEngine::generic::TypeOf<Canvas>(), false, true, false, true,
                                                   &canvases->header);
    // The canvases come nearest first, so the last is the outermost. Masks below the same
    // outermost canvas thus get rectangles in one coordinate space that can be intersected. It is
    // read before the list goes back, because giving it back empties it.
    Canvas* outermost =
        canvases->size > 0 ? reinterpret_cast<Canvas*>(VirelEngine::Events::ManagedListAt(canvases, canvases->size - 1))
                           : nullptr;
    PooledLists::GiveBack(Canvas::s_Class, canvases);
    // A null canvas, meaning the mask lies below none, makes this a zero rectangle.
    return RectVertexClipper::CanvasRectOf(self->m_VertexClipper, GetRectTransform(self), outermost);
}

void RectClipMask::AddClipTarget(RectClipMask* self, OzmirtObject* target)
{
    if (target == nullptr || !managed::Require(self) || self->m_ClipTargets == nullptr)
        return;
    self->m_ShouldRecalculateClipRects = true;
    ListBackedSet::AddIfAbsent(self->m_ClipTargets, target);
    // A new target has not received the rectangle yet. If the rectangle stays the same,
    // PerformClipping would otherwise skip the hand-over and leave this target unclipped.
    self->m_ForceClip = true;
}

void RectClipMask::RemoveClipTarget(RectClipMask* self, OzmirtObject* target)
{
    if (target == nullptr || !managed::Require(self) || self->m_ClipTargets == nullptr)
        return;
    self->m_ShouldRecalculateClipRects = true;
    // Switches the target's clipping off while this mask can still reach it. It is sent whether or
    // not the set holds the target, which matters after OnDisable has emptied the set: a target
    // leaving then is still released.
    ApplyTo(target, Rect(0, 0, 0, 0), false);
    ListBackedSet::Remove(self->m_ClipTargets, target);
    self->m_ForceClip = true;
}

void RectClipMask::PerformClipping(RectClipMask* self)
{
    if (!managed::Require(self) || self->m_ClipTargets == nullptr)
        return;
    // Searching the hierarchy is the costly part, so the enclosing masks are kept between passes
    // until something marks them stale. Their rectangles are still read anew below, so a mask that
    // merely moves or resizes needs no mark.
    if (self->m_ShouldRecalculateClipRects)
    {
        MaskQueries::CollectClipMasks(self, self->m_Clippers);
        self->m_ShouldRecalculateClipRects = false;
    }
    bool valid = false;
    const Rect rect = ClipRectMath::FindCullAndClipRect(self->m_Clippers, &valid);
    const bool changed = rect != self->m_LastClipRectCanvasSpace;
    // Read once for both loops, which is why the set must not change while they run.
    const int32_t count = ListBackedSet::GetCount(self->m_ClipTargets);
    if (changed || self->m_ForceClip)
    {
        for (int32_t i = 0; i < count; ++i)
            ApplyTo(ListBackedSet::GetItem(self->m_ClipTargets, i), rect, valid);
        // Stored before the cull loop, which reads the stored pair. When this block is skipped the
        // rectangle is unchanged, so the stored one still holds.
        self->m_LastClipRectCanvasSpace = rect;
        self->m_LastValidClipRect = valid;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        OzmirtObject* target = ListBackedSet::GetItem(self->m_ClipTargets, i);
        // With an unchanged rectangle, a graphic that moved is culled again and one that stayed
        // put is skipped. A changed rectangle culls both, since either may have crossed its edge.
        if (!changed && UnmovedGraphic(target))
            continue;
        CullTarget(target, self->m_LastClipRectCanvasSpace, self->m_LastValidClipRect);
    }
}

bool RectClipMask::IsValid(RectClipMask* self, VirelEngine::Vector2 screenPoint, VirelEngine::Camera* eventCamera)
{
    return MaskQueries::RectAcceptsPoint(self, GetRectTransform(self), screenPoint, eventCamera);
}

void RectClipMask::OnEnable(RectClipMask* self)
{
    // OnDisable empties m_Clippers, so a re-enabled mask has to gather its enclosing masks before
    // its next pass.
    self->m_ShouldRecalculateClipRects = true;
    ClipperIndex::Register(&self->header);
    MaskQueries::NotifyClipChanged(self);
}

void RectClipMask::OnDisable(RectClipMask* self)
{
    // The targets are not told: each finds its clip parent again through the notice below, which
    // takes it out of this mask with its clipping switched off.
    if (self->m_ClipTargets != nullptr)
        ListBackedSet::Clear(self->m_ClipTargets);
    // Drops the references to other masks while disabled. No flag is needed here, because OnEnable
    // sets it.
    if (self->m_Clippers != nullptr)
        ClearPooledList(self->m_Clippers);
    ClipperIndex::Unregister(&self->header);
    MaskQueries::NotifyClipChanged(self);
}

// A new parent can bring other enclosing masks and canvases, so the kept list no longer holds.
void RectClipMask::OnTransformParentChanged(RectClipMask* self)
{
    MarkRecalculate(self);
}

// A canvas change can alter which enclosing masks a sorting canvas cuts off, even when no mask has
// changed.
void RectClipMask::OnCanvasHierarchyChanged(RectClipMask* self)
{
    MarkRecalculate(self);
}

void DeclareRectClipMask(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    // The class derives from the first and implements the second, and its fields are typed over
    // the other two, so nothing is declared until all four exist.
    if (UIComponentBase::s_Class == nullptr || ClipRegion::s_Interface == nullptr ||
        MaskTargetInterfaces::s_ClipTarget == nullptr || Vector3::s_Class == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* rectType = TypeOf(Rect::s_Class);
    OzmirtType* rectTransformType = TypeOf(VirelEngine::RectTransform::s_Class);
    OzmirtType* cornersType = TypeOf(ozmirt_array_class_get(Vector3::s_Class, 1));

    OzmirtClass* clipper = RectVertexClipper::s_Class =
        DeclareClass(image, kNamespace, "RectVertexClipper", CorlibClass("System", "Object"), sizeof(RectVertexClipper),
                     kOzmirtTypeAttrPublic);
    if (clipper == nullptr)
        return;
    // The offset comes from the native struct, so the managed field and the C++ member name the
    // same memory.
    AddField(clipper, "m_WorldCorners", cornersType, offsetof(RectVertexClipper, m_WorldCorners),
             kOzmirtFieldAttrPrivate);
    AddField(clipper, "m_CanvasCorners", cornersType, offsetof(RectVertexClipper, m_CanvasCorners),
             kOzmirtFieldAttrPrivate);
    AddInstanceMethodTyped<&RectVertexClipper::CanvasRectOf>(clipper, "GetCanvasRect", rectType,
                                                             {rectTransformType, TypeOf(Canvas::s_Class)});

    OzmirtClass* k = RectClipMask::s_Class =
        DeclareClass(image, kNamespace, "RectClipMask", UIComponentBase::s_Class, sizeof(RectClipMask));
    if (k == nullptr)
        return;
    managed::SetMenuPath(k, "UI/Rect Mask 2D", 13);
    managed::RequireComponents(k, VirelEngine::RectTransform::s_Class);
    AddInterface(k, ClipRegion::s_Interface);
    // The raycast filter is optional: without its interface the mask still clips, but is not
    // declared as a filter.
    if (VirelEngine::RaycastLocationFilter::s_Interface != nullptr)
        AddInterface(k, VirelEngine::RaycastLocationFilter::s_Interface);
    OzmirtClass* target = MaskTargetInterfaces::s_ClipTarget;
    OzmirtType* targetsType = TypeOf(MakeGenericType(ListBackedSet::s_Definition, &target, 1));

    using M = RectClipMask;
    // These offsets use FieldOffset because the struct adds fields to a base that already has
    // some, and offsetof is only conditionally supported for such types.
    managed::AddStateField(k, "m_VertexClipper", TypeOf(clipper), FieldOffset(&M::m_VertexClipper));
    managed::AddStateField(k, "m_RectTransform", rectTransformType, FieldOffset(&M::m_RectTransform));
    managed::AddStateField(k, "m_ClipTargets", targetsType, FieldOffset(&M::m_ClipTargets));
    managed::AddStateField(k, "m_ShouldRecalculateClipRects", boolType, FieldOffset(&M::m_ShouldRecalculateClipRects));
    // The list's element type is this very class, so the field can be declared only once k exists.
    if (OzmirtClass* listClass = VirelEngine::Events::ManagedListClassOf(k))
        managed::AddStateField(k, "m_Clippers", TypeOf(listClass), FieldOffset(&M::m_Clippers));
    managed::AddStateField(k, "m_LastClipRectCanvasSpace", rectType, FieldOffset(&M::m_LastClipRectCanvasSpace));
    managed::AddStateField(k, "m_LastValidClipRect", boolType, FieldOffset(&M::m_LastValidClipRect));
    managed::AddStateField(k, "m_ForceClip", boolType, FieldOffset(&M::m_ForceClip));

    AddInstanceMethod<&M::Construct>(k, ".ctor", kOzmirtMethodAttrPublic);
    AddInstanceMethodTyped<&M::GetRectTransform>(k, "get_rectTransform", rectTransformType, {});
    AddInstanceMethodTyped<&M::GetCanvasRect>(k, "get_CanvasRect", rectType, {});
    AddInstanceMethodTyped<&M::AddClipTarget>(k, "AddClipTarget", voidType, {TypeOf(target)});
    AddInstanceMethodTyped<&M::RemoveClipTarget>(k, "RemoveClipTarget", voidType, {TypeOf(target)});
    // Virtual here and on IsValid, as the managed type system requires of methods that implement
    // an interface.
    AddInstanceMethodTyped<&M::PerformClipping>(k, "PerformClipping", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&M::IsValid>(k, "IsValid", boolType,
                                        {TypeOf(VirelEngine::Vector2::s_Class), TypeOf(VirelEngine::Camera::s_Class)},
                                        kVirtual);
    // Family is the runtime's word for protected: the hooks are meant for the engine and derived
    // classes, not for outside callers.
    const uint32_t hook = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
    AddInstanceMethodTyped<&M::OnEnable>(k, "OnEnable", voidType, {}, hook);
    AddInstanceMethodTyped<&M::OnDisable>(k, "OnDisable", voidType, {}, hook);
    AddInstanceMethodTyped<&M::OnTransformParentChanged>(k, "OnTransformParentChanged", voidType, {}, hook);
    AddInstanceMethodTyped<&M::OnCanvasHierarchyChanged>(k, "OnCanvasHierarchyChanged", voidType, {}, hook);
}
} // namespace VirelEngineUI
