/*
 * Joins a canvas graphic to the masks above it: stencil masks through its material, rect clip
 * masks through culling and clipping on its canvas renderer. The enable, disable, parent and
 * canvas hooks flag the stencil depth as stale, choose the clip mask again and mark the material
 * dirty; AdjustMaterial later works out the depth and returns a cached copy of the material that
 * tests for it. CullAgainst and ApplyClipRect take a clip rectangle and pass the outcome to the
 * renderer. DeclareMaskTargetInterfaces must run before DeclareMaskAwareGraphic, which needs its
 * interfaces and fills the method table the native code calls through.
 */
#include "Managed/VirelEngine.UI/CoreGraphics/MaskAwareGraphic.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/InterfaceCall.h"
#include "Managed/VirelEngine.UI/Masking/Mask.h"
#include "Managed/VirelEngine.UI/Masking/MaskMaterialCache.h"
#include "Managed/VirelEngine.UI/Masking/MaskQueries.h"
#include "Managed/VirelEngine.UI/Masking/RectClipMask.h"
#include "Managed/VirelEngine.UI/Masking/StencilProperties.h"
#include "Managed/VirelEngine.UI/RecyclingPool.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/UIModule.h"

namespace VirelEngineUI
{
namespace
{
using VirelEngine::CanvasRenderer;
using VirelEngine::Material;
using VirelEngine::Object;
using VirelEngine::Rect;
using VirelEngine::Vector3;
using VirelEngine::Events::ArgumentEvent;

constexpr int32_t kCornerCount = 4;

// Managed methods looked up by name in DeclareMaskAwareGraphic; until that has run they are null.
// raiseCullStateChanged also stays null when there is no typed bool event, which SetCulled checks
// for.
struct Calls
{
    OzmirtMethod* markGeometryDirty;
    OzmirtMethod* markMaterialDirty;
    OzmirtMethod* raiseCullStateChanged;
};
Calls s_Calls{};

VirelEngine::Transform* TransformOf(MaskAwareGraphic* self)
{
    return VirelEngine::Component::GetTransform(self);
}

void MarkMaterialDirtyVirtual(MaskAwareGraphic* self)
{
    managed::CallVoid(s_Calls.markMaterialDirty, self);
}

// Gives null when the event class was not declared; SetCulled then raises nothing.
ArgumentEvent* NewCullStateChangedEvent()
{
    if (MaskAwareGraphic::s_CullStateChangedEventClass == nullptr)
        return nullptr;
    auto* event = reinterpret_cast<ArgumentEvent*>(ozmirt_object_new(MaskAwareGraphic::s_CullStateChangedEventClass));
    if (event != nullptr)
        VirelEngine::Events::VirelEventBase::Construct(&event->base);
    return event;
}

void ConstructCullStateChangedEvent(ArgumentEvent* self)
{
    VirelEngine::Events::VirelEventBase::Construct(&self->base);
}

void ReleaseMaskMaterial(MaskAwareGraphic* self)
{
    MaskMaterialCache::Release(self->m_MaskMaterial);
    self->m_MaskMaterial = nullptr;
}

// What every hook that may move the graphic under other masks does.
void RecomputeMasking(MaskAwareGraphic* self)
{
    self->m_ShouldRecalculateStencil = true;
    MaskAwareGraphic::RefreshClipParent(self);
    MarkMaterialDirtyVirtual(self);
}

// Does nothing itself; it is the body of a virtual method, which a derived class may override.
void ParentMaskStateChanged(MaskAwareGraphic*) {}

// A mask's graphic coming or going changes whether the mask counts for the graphics below it.
void NotifyIfMask(MaskAwareGraphic* self)
{
    if (Mask::s_Class == nullptr)
        return;
    if (VirelEngine::Object::IsTrue(VirelEngine::Component::GetComponent(self, VirelEngine::generic::TypeOf<Mask>())))
        MaskQueries::NotifyStencilChanged(self);
}
} // namespace

// Passes the material through the component's IMaterialAdjuster implementations in the order of
// the list, each taking what the one before returned. Without the interface or a list the material
// comes back unchanged.
Material* MaskTargetInterfaces::AdjustThroughComponents(VirelEngine::Component* component, Material* material)
{
    if (s_MaterialAdjuster == nullptr || s_AdjustMaterial == nullptr)
        return material;
    OzmirtClass* componentClass = VirelEngine::Component::s_Class;
    VirelEngine::Events::ManagedList* adjusters = PooledLists::Take(componentClass);
    if (adjusters == nullptr)
        return material;
    VirelEngine::Component::GetComponents(
        component, reinterpret_cast<VirelEngine::SystemType*>(ozmirt_class_get_type_object(s_MaterialAdjuster)),
        &adjusters->header);
    for (int32_t i = 0; i < adjusters->size; ++i)
    {
        OzmirtObject* adjuster = VirelEngine::Events::ManagedListAt(adjusters, i);
        OzmirtMethod* implementation = InterfaceImplementation(adjuster, s_AdjustMaterial);
        // Leaves by break and not by return, so the list still goes back to the pool; the material
        // adjusted so far is the result.
        if (implementation == nullptr)
            break;
        void* args[] = {material};
        material = reinterpret_cast<Material*>(ozmirt::CallManaged(implementation, adjuster, args));
    }
    PooledLists::GiveBack(componentClass, adjusters);
    return material;
}

// Sets its own fields before the base constructor, as managed field initialisers do, so that
// anything the base calls on the object finds them ready.
void MaskAwareGraphic::Construct(MaskAwareGraphic* self)
{
    self->m_ShouldRecalculateStencil = true;
    self->m_Maskable = true;
    self->m_OnCullStateChanged = NewCullStateChangedEvent();
    // One array of four corners is kept with the graphic and refilled by GetRectInRootCanvas,
    // which reports an empty rectangle if the array is null.
    self->m_Corners = Vector3::s_Class != nullptr ? ozmirt_array_new(Vector3::s_Class, kCornerCount) : nullptr;
    CanvasVisual::Construct(self);
}

bool MaskAwareGraphic::GetMaskingAllowed(MaskAwareGraphic* self)
{
    return self->m_Maskable;
}

// An unchanged value causes no rebuild. A new one is read by AdjustMaterial, which takes a depth
// of 0 for a graphic that is not maskable, and by the next RefreshClipParent.
void MaskAwareGraphic::SetMaskingAllowed(MaskAwareGraphic* self, bool maskable)
{
    if (self->m_Maskable == maskable)
        return;
    self->m_Maskable = maskable;
    self->m_ShouldRecalculateStencil = true;
    MarkMaterialDirtyVirtual(self);
}

ArgumentEvent* MaskAwareGraphic::GetCullingChanged(MaskAwareGraphic* self)
{
    return self->m_OnCullStateChanged;
}

void MaskAwareGraphic::SetCullingChanged(MaskAwareGraphic* self, ArgumentEvent* event)
{
    self->m_OnCullStateChanged = event;
}

// Converts the world corners in place into the root canvas's local space and spans the rectangle
// from corner 0 to corner 2: (10, 20) and (110, 70) give a start of (10, 20) and a size of 100 by
// 50. Without a canvas the corners stay in world space.
Rect MaskAwareGraphic::GetRectInRootCanvas(MaskAwareGraphic* self)
{
    VirelEngine::RectTransform* rect = GetCachedRectTransform(self);
    if (!managed::Require(rect) || self->m_Corners == nullptr)
        return Rect(0, 0, 0, 0);
    VirelEngine::RectTransformMembers::GetCornersInWorldSpace(rect, self->m_Corners);
    auto* corners = static_cast<Vector3*>(ozmirt_array_addr(self->m_Corners, int32_t(sizeof(Vector3)), 0));
    if (VirelEngine::Canvas* canvas = GetCachedCanvas(self))
    {
        VirelEngine::Transform* root = VirelEngine::Component::GetTransform(VirelEngine::Canvas::GetRootCanvas(canvas));
        for (int32_t i = 0; i < kCornerCount; ++i)
            corners[i] = VirelEngine::Transform::InverseTransformPoint(root, corners[i].x, corners[i].y, corners[i].z);
    }
    return Rect(corners[0].x, corners[0].y, corners[2].x - corners[0].x, corners[2].y - corners[0].y);
}

// Works out the stencil depth if it is stale and returns either the base material or a cached copy
// for that depth. The graphic holds the copy in m_MaskMaterial and releases it after the next
// Acquire or in OnDisable.
Material* MaskAwareGraphic::AdjustMaterial(MaskAwareGraphic* self, Material* base)
{
    if (self->m_ShouldRecalculateStencil)
    {
        VirelEngine::Transform* root = MaskQueries::FindSortOverrideRoot(TransformOf(self));
        self->m_StencilValue = self->m_Maskable ? MaskQueries::StencilDepthOf(TransformOf(self), root) : 0;
        self->m_ShouldRecalculateStencil = false;
    }
    // A graphic that masks is drawn with its mask's material instead.
    if (self->m_StencilValue <= 0 || MaskQueries::HasActiveMask(VirelEngine::Component::GetGameObject(self)))
        return base;
    // Masks nest up to eight deep, each adding one bit.
    const int32_t bits = self->m_StencilValue >= 31 ? INT32_MAX : (int32_t(1) << self->m_StencilValue) - 1;
    // At depth 3 bits is (1 << 3) - 1 = 7, one bit for each mask above, and the equal test passes
    // where all three are set. From 31 on the shift would overflow an int32_t, so bits is held at
    // INT32_MAX. The keep operation leaves the stencil as the masks wrote it.
    Material* material = MaskMaterialCache::Acquire(base, bits, kStencilOpKeep, kCompareEqual, kColorWriteAll, bits, 0);
    // Acquired before the release, so a copy at an unchanged depth is kept, not made again.
    MaskMaterialCache::Release(self->m_MaskMaterial);
    self->m_MaskMaterial = material;
    return material;
}

// clipRect has to be in the root canvas's space, since it is compared with GetRectInRootCanvas. An
// invalid rectangle culls the graphic without looking at its corners.
void MaskAwareGraphic::CullAgainst(MaskAwareGraphic* self, Rect clipRect, bool validRect)
{
    const bool culled = !validRect || !clipRect.Overlaps(GetRectInRootCanvas(self), true);
    SetCulled(self, culled);
}

// Compares the renderer's old cull flag with the new one before setting it, so listeners hear of
// real changes only. The geometry is marked dirty on hiding as well as on showing again.
void MaskAwareGraphic::SetCulled(MaskAwareGraphic* self, bool culled)
{
    CanvasRenderer* renderer = GetCachedCanvasRenderer(self);
    if (!managed::Require(renderer))
        return;
    const bool changed = CanvasRenderer::GetCull(renderer) != culled;
    CanvasRenderer::SetCull(renderer, culled);
    if (!changed)
        return;
    VirelEngine::UISystemProfilerApi::AddMarker(ozmirt_string_new("MaskAwareGraphic.CullingChanged"), self);
    if (self->m_OnCullStateChanged != nullptr && s_Calls.raiseCullStateChanged != nullptr)
    {
        // A bool argument is passed to the runtime as the address of its value, here the parameter
        // itself, which lives until the call returns.
        void* args[] = {&culled};
        ozmirt::CallManaged(s_Calls.raiseCullStateChanged, self->m_OnCullStateChanged, args);
    }
    managed::CallVoid(s_Calls.markGeometryDirty, self);
}

void MaskAwareGraphic::ApplyClipRect(MaskAwareGraphic* self, Rect clipRect, bool validRect)
{
    CanvasRenderer* renderer = GetCachedCanvasRenderer(self);
    if (!managed::Require(renderer))
        return;
    if (validRect)
        CanvasRenderer::EnableRectClipping(renderer, clipRect);
    else
        CanvasRenderer::DisableRectClipping(renderer);
}

// Moves the graphic from the clip mask it was registered with to the one that applies now. A
// graphic that is inactive or not maskable gets no mask, which is how OnDisable leaves its mask by
// the same path.
void MaskAwareGraphic::RefreshClipParent(MaskAwareGraphic* self)
{
    RectClipMask* parent =
        self->m_Maskable && UIComponentBase::CallIsActive(self) ? MaskQueries::FindClipMaskFor(&self->header) : nullptr;
    // Leaving a rect clip mask switches its clipping off and clears the cull flag it set.
    if (self->m_ParentClipMask != nullptr &&
        (parent != self->m_ParentClipMask || !UIComponentBase::CallIsActive(parent)))
    {
        // The old mask is left before the new one is joined. It is also left when it is still the
        // parent but no longer active.
        RectClipMask::RemoveClipTarget(self->m_ParentClipMask, &self->header);
        SetCulled(self, false);
    }
    // Reached even when the mask is unchanged, so a mask that was inactive at the last refresh is
    // joined once it is active and the graphic is refreshed again.
    if (parent != nullptr && UIComponentBase::CallIsActive(parent))
        RectClipMask::AddClipTarget(parent, &self->header);
    self->m_ParentClipMask = parent;
}

void MaskAwareGraphic::RefreshClipping(MaskAwareGraphic* self)
{
    RefreshClipParent(self);
}

// Renews the stencil depth and the material but leaves the clip mask alone, which RefreshClipping
// handles.
void MaskAwareGraphic::RefreshMasking(MaskAwareGraphic* self)
{
    self->m_ShouldRecalculateStencil = true;
    MarkMaterialDirtyVirtual(self);
}

VirelEngine::GameObject* MaskAwareGraphic::GetOwnerObject(MaskAwareGraphic* self)
{
    return VirelEngine::Component::GetGameObject(self);
}

VirelEngine::RectTransform* MaskAwareGraphic::GetOwnerRect(MaskAwareGraphic* self)
{
    return GetCachedRectTransform(self);
}

// Works the masking out again because the parent and canvas hooks skip it while the graphic is
// inactive. The notice to the graphics below comes last.
void MaskAwareGraphic::OnEnable(MaskAwareGraphic* self)
{
    CanvasVisual::OnEnable(self);
    RecomputeMasking(self);
    NotifyIfMask(self);
}

// The flag makes the depth be counted afresh after the next enabling. The mask material is
// released here, as no later AdjustMaterial call can be counted on to do it.
void MaskAwareGraphic::OnDisable(MaskAwareGraphic* self)
{
    CanvasVisual::OnDisable(self);
    self->m_ShouldRecalculateStencil = true;
    MarkMaterialDirtyVirtual(self);
    // No longer active: leaves its clip mask and is unculled.
    RefreshClipParent(self);
    ReleaseMaskMaterial(self);
    NotifyIfMask(self);
}

// An inactive graphic skips the masking, since OnEnable does the same work when it comes back.
void MaskAwareGraphic::OnTransformParentChanged(MaskAwareGraphic* self)
{
    CanvasVisual::OnTransformParentChanged(self);
    if (VirelEngine::Behaviour::GetIsActiveAndEnabled(self))
        RecomputeMasking(self);
}

// A canvas change can move the root up to which AdjustMaterial counts the stencil depth, so the
// depth is flagged as stale here too.
void MaskAwareGraphic::OnCanvasHierarchyChanged(MaskAwareGraphic* self)
{
    CanvasVisual::OnCanvasHierarchyChanged(self);
    if (VirelEngine::Behaviour::GetIsActiveAndEnabled(self))
        RecomputeMasking(self);
}

// Declares the three interfaces and keeps their classes and methods in MaskTargetInterfaces, where
// AdjustThroughComponents and DeclareMaskAwareGraphic look for them. The methods are abstract and
// have no native function.
void DeclareMaskTargetInterfaces(OzmirtImage* image)
{
    using namespace ozmirt;
    using MI = MaskTargetInterfaces;
    if (VirelEngine::Material::s_Class == nullptr || VirelEngine::RectTransform::s_Class == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* rectType = TypeOf(Rect::s_Class);
    OzmirtType* materialType = TypeOf(Material::s_Class);
    constexpr uint32_t kInterfaceMethod = managed::kAbstract;
    if (OzmirtClass* mask = MI::s_MaskTarget = DeclareInterface(image, kNamespace, "IMaskTarget"))
        MI::s_RefreshMasking = AddMethod(mask, "RefreshMasking", voidType, {}, kInterfaceMethod, nullptr);
    if (OzmirtClass* clip = MI::s_ClipTarget = DeclareInterface(image, kNamespace, "IClipTarget"))
    {
        MI::s_OwnerObject =
            AddMethod(clip, "get_OwnerObject", TypeOf(VirelEngine::GameObject::s_Class), {}, kInterfaceMethod, nullptr);
        MI::s_RefreshClipping = AddMethod(clip, "RefreshClipping", voidType, {}, kInterfaceMethod, nullptr);
        MI::s_OwnerRect = AddMethod(clip, "get_OwnerRect", TypeOf(VirelEngine::RectTransform::s_Class), {},
                                    kInterfaceMethod, nullptr);
        MI::s_CullAgainst = AddMethod(clip, "CullAgainst", voidType, {rectType, boolType}, kInterfaceMethod, nullptr);
        MI::s_ApplyClipRect =
            AddMethod(clip, "ApplyClipRect", voidType, {rectType, boolType}, kInterfaceMethod, nullptr);
    }
    if (OzmirtClass* adjuster = MI::s_MaterialAdjuster = DeclareInterface(image, kNamespace, "IMaterialAdjuster"))
        MI::s_AdjustMaterial =
            AddMethod(adjuster, "AdjustMaterial", materialType, {materialType}, kInterfaceMethod, nullptr);
}

// Fills s_Calls along with declaring the class. If a base class, interface or mask class it
// depends on is absent, it returns early and declares nothing.
void DeclareMaskAwareGraphic(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using MI = MaskTargetInterfaces;
    if (CanvasVisual::s_Class == nullptr || MI::s_MaskTarget == nullptr || MI::s_ClipTarget == nullptr ||
        MI::s_MaterialAdjuster == nullptr || MaskMaterialCache::s_Class == nullptr || RectClipMask::s_Class == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* rectType = TypeOf(Rect::s_Class);
    OzmirtType* materialType = TypeOf(Material::s_Class);

    OzmirtClass* boolClass = CorlibClass("System", "Boolean");
    // The event type is the one-argument event closed over bool. Without an event class the
    // graphic is still declared, but with no event field or accessors.
    OzmirtClass* boolEvent = VirelEngine::Events::TypedInstance(
        VirelEngine::Events::GetTypedEventClasses().eventDefinitions[0], &boolClass, 1);
    if (boolEvent != nullptr)
    {
        s_Calls.raiseCullStateChanged = managed::OwnMethod(boolEvent, "Raise", 1);
        // Serializable, as the events are: the listeners are stored with the graphic.
        if (OzmirtClass* event = MaskAwareGraphic::s_CullStateChangedEventClass =
                DeclareClass(image, kNamespace, "CullStateChangedEvent", boolEvent, sizeof(ArgumentEvent),
                             kOzmirtTypeAttrPublic | 0x2000))
            AddInstanceMethod<&ConstructCullStateChangedEvent>(event, ".ctor");
    }

    // The instance size is that of the native struct, so managed objects have room for the fields
    // that the native methods read and write directly.
    OzmirtClass* k = MaskAwareGraphic::s_Class =
        DeclareClass(image, kNamespace, "MaskAwareGraphic", CanvasVisual::s_Class, sizeof(MaskAwareGraphic),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    if (k == nullptr)
        return;
    // Virtual methods added below carry the names and signatures of these interfaces' methods, so
    // a rename has to be made in both places.
    AddInterface(k, MI::s_MaskTarget);
    AddInterface(k, MI::s_ClipTarget);
    AddInterface(k, MI::s_MaterialAdjuster);
    s_Calls.markGeometryDirty = managed::OwnMethod(CanvasVisual::s_Class, "MarkGeometryDirty", 0);
    s_Calls.markMaterialDirty = managed::OwnMethod(CanvasVisual::s_Class, "MarkMaterialDirty", 0);

    using VirelEngine::FieldOffset;
    // Each managed field is placed at the offset of the native member, so both sides read the same
    // memory.
    managed::AddStateField(k, "m_ShouldRecalculateStencil", boolType,
                           FieldOffset(&MaskAwareGraphic::m_ShouldRecalculateStencil));
    managed::AddStateField(k, "m_MaskMaterial", materialType, FieldOffset(&MaskAwareGraphic::m_MaskMaterial));
    managed::AddStateField(k, "m_ParentClipMask", TypeOf(RectClipMask::s_Class),
                           FieldOffset(&MaskAwareGraphic::m_ParentClipMask));
    managed::AddStateField(k, "m_Maskable", boolType, FieldOffset(&MaskAwareGraphic::m_Maskable));
    if (OzmirtClass* event = MaskAwareGraphic::s_CullStateChangedEventClass)
        managed::AddStoredField(k, "m_OnCullStateChanged", TypeOf(event),
                                FieldOffset(&MaskAwareGraphic::m_OnCullStateChanged));
    managed::AddStateField(k, "m_StencilValue", TypeOf(CorlibClass("System", "Int32")),
                           FieldOffset(&MaskAwareGraphic::m_StencilValue));
    if (Vector3::s_Class != nullptr)
        managed::AddStateField(k, "m_Corners", TypeOf(ozmirt_array_class_get(Vector3::s_Class, 1)),
                               FieldOffset(&MaskAwareGraphic::m_Corners));

    AddInstanceMethod<&MaskAwareGraphic::Construct>(k, ".ctor", kOzmirtMethodAttrFamily);
    AddInstanceMethodTyped<&MaskAwareGraphic::GetMaskingAllowed>(k, "get_MaskingAllowed", boolType, {});
    AddInstanceMethodTyped<&MaskAwareGraphic::SetMaskingAllowed>(k, "set_MaskingAllowed", voidType, {boolType});
    if (OzmirtClass* event = MaskAwareGraphic::s_CullStateChangedEventClass)
    {
        AddInstanceMethodTyped<&MaskAwareGraphic::GetCullingChanged>(k, "get_CullingChanged", TypeOf(event), {});
        AddInstanceMethodTyped<&MaskAwareGraphic::SetCullingChanged>(k, "set_CullingChanged", voidType,
                                                                     {TypeOf(event)});
    }
    AddInstanceMethodTyped<&MaskAwareGraphic::GetRectInRootCanvas>(k, "get_RectInRootCanvas", rectType, {});
    AddInstanceMethodTyped<&MaskAwareGraphic::AdjustMaterial>(k, "AdjustMaterial", materialType, {materialType},
                                                              kVirtual);
    AddInstanceMethodTyped<&MaskAwareGraphic::CullAgainst>(k, "CullAgainst", voidType, {rectType, boolType}, kVirtual);
    AddInstanceMethodTyped<&MaskAwareGraphic::ApplyClipRect>(k, "ApplyClipRect", voidType, {rectType, boolType},
                                                             kVirtual);
    AddInstanceMethodTyped<&MaskAwareGraphic::RefreshClipping>(k, "RefreshClipping", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&MaskAwareGraphic::RefreshMasking>(k, "RefreshMasking", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&MaskAwareGraphic::GetOwnerObject>(k, "get_OwnerObject",
                                                              TypeOf(VirelEngine::GameObject::s_Class), {}, kVirtual);
    AddInstanceMethodTyped<&MaskAwareGraphic::GetOwnerRect>(k, "get_OwnerRect",
                                                            TypeOf(VirelEngine::RectTransform::s_Class), {}, kVirtual);
    AddInstanceMethodTyped<&ParentMaskStateChanged>(k, "ParentMaskStateChanged", voidType, {}, kVirtual);

    // The hooks are protected virtuals: a derived class that overrides one has to call the base
    // version, or the graphic no longer follows its masks.
    const uint32_t hook = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
    AddInstanceMethodTyped<&MaskAwareGraphic::OnEnable>(k, "OnEnable", voidType, {}, hook);
    AddInstanceMethodTyped<&MaskAwareGraphic::OnDisable>(k, "OnDisable", voidType, {}, hook);
    AddInstanceMethodTyped<&MaskAwareGraphic::OnTransformParentChanged>(k, "OnTransformParentChanged", voidType, {},
                                                                        hook);
    AddInstanceMethodTyped<&MaskAwareGraphic::OnCanvasHierarchyChanged>(k, "OnCanvasHierarchyChanged", voidType, {},
                                                                        hook);
}
} // namespace VirelEngineUI
