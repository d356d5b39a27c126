/*
 * Implements the stencil mask component and registers it with the managed runtime. State changes
 * do not touch the materials directly: SetShowGraphic, OnEnable and OnDisable mark the graphic's
 * material dirty, and the material rebuild then asks AdjustMaterial, which picks the copies for
 * the mask's current depth. The two copies kept on the component are counted references into
 * MaskMaterialCache, given back in Hold when replaced and in OnDisable at the end. DeclareMask has
 * to run first, because it fills the class pointer and the method handles that the other functions
 * call through.
 */
#include "Managed/VirelEngine.UI/Masking/Mask.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MaskAwareGraphic.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/Masking/MaskMaterialCache.h"
#include "Managed/VirelEngine.UI/Masking/MaskQueries.h"
#include "Managed/VirelEngine.UI/Masking/StencilProperties.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/RaycastLocationFilter.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Managed/VirelEngine/UIModule.h"

namespace VirelEngineUI
{
namespace
{
using VirelEngine::CanvasRenderer;
using VirelEngine::Material;

// Both handles stay null until DeclareMask fills them.
OzmirtMethod* s_IsMaskingMethod = nullptr;
OzmirtMethod* s_MarkMaterialDirty = nullptr;

void MarkGraphicMaterialDirty(CanvasVisual* graphic)
{
    managed::CallVoid(s_MarkMaterialDirty, graphic);
}

// Holds the new copy, then gives the old one back, so a copy kept at an unchanged depth is not
// destroyed and made again.
void Hold(Material*& slot, Material* acquired)
{
    // The argument was acquired before this call, so an unchanged copy goes from one reference to
    // two and back to one. Releasing first would take it to zero and destroy it.
    Material* previous = slot;
    slot = acquired;
    MaskMaterialCache::Release(previous);
}

// Does nothing itself; it backs a virtual method, so managed code can still call or override that
// name.
void SiblingGraphicChanged(Mask*) {}
} // namespace

// Sets the default before running the base constructor, the order C# gives field initialisers.
void Mask::Construct(Mask* self)
{
    self->m_ShowMaskGraphic = true;
    UIComponentBase::Construct(self);
}

VirelEngine::RectTransform* Mask::GetRectTransform(Mask* self)
{
    // The test fails for a destroyed component as well as for null, so a stale cached reference is
    // looked up again.
    if (!VirelEngine::Object::IsTrue(self->m_RectTransform))
        self->m_RectTransform = reinterpret_cast<VirelEngine::RectTransform*>(
            VirelEngine::Component::GetComponent(self, VirelEngine::generic::TypeOf<VirelEngine::RectTransform>()));
    return self->m_RectTransform;
}

// Caches the lookup as GetRectTransform does, but turns a destroyed graphic into a plain null, so
// callers need only a pointer test.
CanvasVisual* Mask::GetGraphic(Mask* self)
{
    if (!VirelEngine::Object::IsTrue(self->m_Graphic) && CanvasVisual::s_Class != nullptr)
        self->m_Graphic = reinterpret_cast<CanvasVisual*>(
            VirelEngine::Component::GetComponent(self, VirelEngine::generic::TypeOf<CanvasVisual>()));
    return VirelEngine::Object::IsTrue(self->m_Graphic) ? self->m_Graphic : nullptr;
}

bool Mask::GetShowGraphic(Mask* self)
{
    return self->m_ShowMaskGraphic;
}

void Mask::SetShowGraphic(Mask* self, bool show)
{
    // An unchanged value costs no material rebuild. A changed one takes effect later, when
    // AdjustMaterial reads the flag and chooses another colour mask.
    if (self->m_ShowMaskGraphic == show)
        return;
    self->m_ShowMaskGraphic = show;
    if (CanvasVisual* graphic = GetGraphic(self))
        MarkGraphicMaterialDirty(graphic);
}

bool Mask::IsMasking(Mask* self)
{
    return UIComponentBase::CallIsActive(self) && GetGraphic(self) != nullptr;
}

// Goes through the registered managed method instead of calling IsMasking directly, because that
// method is declared virtual. AdjustMaterial asks here for the same reason.
bool Mask::CallIsMasking(Mask* self)
{
    return managed::CallValue<bool>(s_IsMaskingMethod, self);
}

bool Mask::IsValid(Mask* self, VirelEngine::Vector2 screenPoint, VirelEngine::Camera* eventCamera)
{
    return MaskQueries::RectAcceptsPoint(self, GetRectTransform(self), screenPoint, eventCamera);
}

// Chooses the mask and pop copies from the nesting depth, hands the pop copy to the canvas
// renderer and returns the mask copy for the graphic to draw with. The depth is counted afresh on
// each call, up to the root that FindSortOverrideRoot finds, so a reparented mask needs a new
// material rebuild to get the right bits.
Material* Mask::AdjustMaterial(Mask* self, Material* base)
{
    if (!CallIsMasking(self))
        return base;
    VirelEngine::Transform* transform = VirelEngine::Component::GetTransform(self);
    const int32_t depth = MaskQueries::StencilDepthOf(transform, MaskQueries::FindSortOverrideRoot(transform));
    // The stencil has eight bits. Depth 7 uses bit 128 and the pattern 255; depth 8 would need
    // 256, which does not fit.
    if (depth >= kMaxDepth)
    {
        VirelEngine::ScriptLog::Error(
            &ozmirt_string_new("A stencil mask nested more than eight deep masks nothing: its graphic draws unmasked.")
                 ->header,
            VirelEngine::Component::GetGameObject(self));
        return base;
    }
    // Hiding the graphic only switches off its colour writes. It must still be drawn, since
    // drawing it is what writes the stencil.
    const int32_t colorMask = self->m_ShowMaskGraphic ? kColorWriteAll : kColorWriteNone;
    CanvasRenderer* renderer = CanvasVisual::GetCachedCanvasRenderer(GetGraphic(self));
    if (depth == 0)
    {
        // This overload uses read and write masks of 255, so the mask sets the whole stencil value
        // to 1 and the pop clears all of it. The pop's colour mask is 0, so the second draw paints
        // nothing.
        Hold(self->m_MaskMaterial, MaskMaterialCache::Acquire(base, 1, kStencilOpReplace, kCompareAlways, colorMask));
        Hold(self->m_UnmaskMaterial, MaskMaterialCache::Acquire(base, 1, kStencilOpZero, kCompareAlways, 0));
    }
    else
    {
        // At depth 2, bit is 4, below is 3 and through is 7. The mask reads through 3, passes
        // where both enclosing bits are set, and writes 7. The pop makes the same test and writes
        // 3 through write mask 7, which clears bit 4 and leaves the enclosing pattern.
        const int32_t bit = int32_t(1) << depth;
        const int32_t below = bit - 1;
        const int32_t through = bit | below;
        Hold(self->m_MaskMaterial,
             MaskMaterialCache::Acquire(base, through, kStencilOpReplace, kCompareEqual, colorMask, below, through));
        if (VirelEngine::Object::IsTrue(renderer))
            CanvasRenderer::SetHasPopInstruction(renderer, true);
        Hold(self->m_UnmaskMaterial,
             MaskMaterialCache::Acquire(base, below, kStencilOpReplace, kCompareEqual, 0, below, through));
    }
    // Hold may just have released the last reference to the previous pop copy, so the renderer
    // gets the new one in the same pass.
    if (VirelEngine::Object::IsTrue(renderer))
    {
        CanvasRenderer::SetPopMaterialCount(renderer, 1);
        CanvasRenderer::SetPopMaterial(renderer, self->m_UnmaskMaterial, 0);
    }
    // This is the base itself when the cache found no stencil support in its shader.
    return self->m_MaskMaterial;
}

// Marks the graphic dirty so that AdjustMaterial runs for it, then notifies about the stencil
// change even without a graphic.
void Mask::OnEnable(Mask* self)
{
    if (CanvasVisual* graphic = GetGraphic(self))
    {
        if (CanvasRenderer* renderer = CanvasVisual::GetCachedCanvasRenderer(graphic))
            CanvasRenderer::SetHasPopInstruction(renderer, true);
        MarkGraphicMaterialDirty(graphic);
    }
    MaskQueries::NotifyStencilChanged(self);
}

// Undoes OnEnable and gives up both copies. The pop instruction and its material count are cleared
// before the release, so the renderer is not left pointing at a pop copy that the release may
// destroy.
void Mask::OnDisable(Mask* self)
{
    if (CanvasVisual* graphic = GetGraphic(self))
    {
        MarkGraphicMaterialDirty(graphic);
        if (CanvasRenderer* renderer = CanvasVisual::GetCachedCanvasRenderer(graphic))
        {
            CanvasRenderer::SetHasPopInstruction(renderer, false);
            CanvasRenderer::SetPopMaterialCount(renderer, 0);
        }
    }
    MaskMaterialCache::Release(self->m_MaskMaterial);
    // Clearing the slot keeps a later Hold or a second OnDisable from giving the same reference
    // back twice.
    self->m_MaskMaterial = nullptr;
    MaskMaterialCache::Release(self->m_UnmaskMaterial);
    self->m_UnmaskMaterial = nullptr;
    MaskQueries::NotifyStencilChanged(self);
}

// Registers the class, its fields and its methods. The base class, CanvasVisual and the material
// adjuster interface must be declared earlier; otherwise it returns with Mask::s_Class still null.
// The raycast filter interface is optional and is simply left off when absent.
void DeclareMask(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    if (UIComponentBase::s_Class == nullptr || CanvasVisual::s_Class == nullptr ||
        MaskTargetInterfaces::s_MaterialAdjuster == nullptr)
        return;
    OzmirtClass* k = Mask::s_Class = DeclareClass(image, kNamespace, "Mask", UIComponentBase::s_Class, sizeof(Mask));
    if (k == nullptr)
        return;
    managed::SetMenuPath(k, "UI/Mask", 13);
    managed::RequireComponents(k, VirelEngine::RectTransform::s_Class);
    AddInterface(k, MaskTargetInterfaces::s_MaterialAdjuster);
    if (VirelEngine::RaycastLocationFilter::s_Interface != nullptr)
        AddInterface(k, VirelEngine::RaycastLocationFilter::s_Interface);
    s_MarkMaterialDirty = managed::OwnMethod(CanvasVisual::s_Class, "MarkMaterialDirty", 0);

    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* materialType = TypeOf(VirelEngine::Material::s_Class);
    managed::AddStateField(k, "m_RectTransform", TypeOf(VirelEngine::RectTransform::s_Class),
                           FieldOffset(&Mask::m_RectTransform));
    // The one stored field. The others are state rebuilt at run time: the getters look up the
    // components and AdjustMaterial acquires the materials.
    managed::AddStoredField(k, "m_ShowMaskGraphic", boolType, FieldOffset(&Mask::m_ShowMaskGraphic), {"m_ShowGraphic"});
    managed::AddStateField(k, "m_Graphic", TypeOf(CanvasVisual::s_Class), FieldOffset(&Mask::m_Graphic));
    managed::AddStateField(k, "m_MaskMaterial", materialType, FieldOffset(&Mask::m_MaskMaterial));
    managed::AddStateField(k, "m_UnmaskMaterial", materialType, FieldOffset(&Mask::m_UnmaskMaterial));

    AddInstanceMethod<&Mask::Construct>(k, ".ctor", kOzmirtMethodAttrPublic);
    AddInstanceMethodTyped<&Mask::GetRectTransform>(k, "get_rectTransform", TypeOf(VirelEngine::RectTransform::s_Class),
                                                    {});
    AddInstanceMethodTyped<&Mask::GetGraphic>(k, "get_graphic", TypeOf(CanvasVisual::s_Class), {});
    AddInstanceMethodTyped<&Mask::GetShowGraphic>(k, "get_ShowGraphic", boolType, {});
    AddInstanceMethodTyped<&Mask::SetShowGraphic>(k, "set_ShowGraphic", voidType, {boolType});
    // The returned handle is what CallIsMasking invokes.
    s_IsMaskingMethod = AddInstanceMethodTyped<&Mask::IsMasking>(k, "IsMasking", boolType, {}, kVirtual);
    AddInstanceMethodTyped<&Mask::IsValid>(
        k, "IsValid", boolType, {TypeOf(VirelEngine::Vector2::s_Class), TypeOf(VirelEngine::Camera::s_Class)},
        kVirtual);
    AddInstanceMethodTyped<&Mask::AdjustMaterial>(k, "AdjustMaterial", materialType, {materialType}, kVirtual);
    AddInstanceMethodTyped<&SiblingGraphicChanged>(k, "OnSiblingGraphicEnabledDisabled", voidType, {}, kVirtual);
    // Family access with virtual is what C# calls protected virtual: subclasses can override the
    // enable hooks, but other classes cannot call them.
    const uint32_t hook = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
    AddInstanceMethodTyped<&Mask::OnEnable>(k, "OnEnable", voidType, {}, hook);
    AddInstanceMethodTyped<&Mask::OnDisable>(k, "OnDisable", voidType, {}, hook);
}
} // namespace VirelEngineUI
