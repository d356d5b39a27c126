#pragma once
// VirelEngine.UI.MaskAwareGraphic: the base of every graphic that masks can reach (images, texture
// images, text). Under stencil masks it draws with a copy of its material, from the stencil
// material cache, that passes only where the stencil holds its depth: at depth d > 0 the copy
// tests equal against 2^d - 1 with that read mask, keeps the stencil and writes no stencil bit.
// The depth is recomputed, up to the nearest canvas that overrides sorting, before the next
// material adjustment after anything that can change it (enabling, disabling, a new parent or
// canvas, the masks' own notice, MaskingAllowed); a graphic that carries a masking stencil mask
// is left to that mask. With MaskingAllowed false the graphic takes part in no masking and no
// clipping. Under a rect clip mask it is told the clip rectangle (ApplyClipRect) and whether it
// lies outside it (CullAgainst); a change of its cull flag raises CullingChanged with the new
// state, whose stored listeners are saved with the component, and marks its geometry dirty.
//
// The three interfaces through which the masks reach graphics: IMaskTarget (RefreshMasking),
// IClipTarget (OwnerObject, RefreshClipping, OwnerRect, CullAgainst, ApplyClipRect) and
// IMaterialAdjuster (AdjustMaterial), which every component on a graphic's game object may
// implement to change the material the graphic draws with, applied in component order.
//
// Main thread only. Members run under a managed-call boundary.

#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"

namespace VirelEngine
{
namespace Events
{
struct ArgumentEvent;
}
} // namespace VirelEngine

namespace VirelEngineUI
{
struct RectClipMask;

struct MaskTargetInterfaces
{
    static inline OzmirtClass* s_MaskTarget = nullptr;
    static inline OzmirtClass* s_ClipTarget = nullptr;
    static inline OzmirtClass* s_MaterialAdjuster = nullptr;
    static inline OzmirtMethod* s_RefreshMasking = nullptr;
    static inline OzmirtMethod* s_OwnerObject = nullptr;
    static inline OzmirtMethod* s_RefreshClipping = nullptr;
    static inline OzmirtMethod* s_OwnerRect = nullptr;
    static inline OzmirtMethod* s_CullAgainst = nullptr;
    static inline OzmirtMethod* s_ApplyClipRect = nullptr;
    static inline OzmirtMethod* s_AdjustMaterial = nullptr;

    // The material after every IMaterialAdjuster on the component's game object, in component
    // order, each given the previous one's result.
    static VirelEngine::Material* AdjustThroughComponents(VirelEngine::Component* component,
                                                          VirelEngine::Material* material);
};

struct MaskAwareGraphic : CanvasVisual
{
    bool m_ShouldRecalculateStencil;
    VirelEngine::Material* m_MaskMaterial;
    RectClipMask* m_ParentClipMask;
    bool m_Maskable;
    VirelEngine::Events::ArgumentEvent* m_OnCullStateChanged;
    int32_t m_StencilValue;
    OzmirtArray* m_Corners;

    static inline OzmirtClass* s_Class = nullptr;
    // CullStateChangedEvent: the engine's event over one bool, stored with its listeners.
    static inline OzmirtClass* s_CullStateChangedEventClass = nullptr;

    static void Construct(MaskAwareGraphic* self);

    static bool GetMaskingAllowed(MaskAwareGraphic* self);
    static void SetMaskingAllowed(MaskAwareGraphic* self, bool maskable);
    static VirelEngine::Events::ArgumentEvent* GetCullingChanged(MaskAwareGraphic* self);
    static void SetCullingChanged(MaskAwareGraphic* self, VirelEngine::Events::ArgumentEvent* event);
    static VirelEngine::Rect GetRectInRootCanvas(MaskAwareGraphic* self);

    static VirelEngine::Material* AdjustMaterial(MaskAwareGraphic* self, VirelEngine::Material* base);
    static void CullAgainst(MaskAwareGraphic* self, VirelEngine::Rect clipRect, bool validRect);
    static void SetCulled(MaskAwareGraphic* self, bool culled);
    static void ApplyClipRect(MaskAwareGraphic* self, VirelEngine::Rect clipRect, bool validRect);
    static void RefreshClipParent(MaskAwareGraphic* self);
    static void RefreshClipping(MaskAwareGraphic* self);
    static void RefreshMasking(MaskAwareGraphic* self);
    static VirelEngine::GameObject* GetOwnerObject(MaskAwareGraphic* self);
    static VirelEngine::RectTransform* GetOwnerRect(MaskAwareGraphic* self);

    static void OnEnable(MaskAwareGraphic* self);
    static void OnDisable(MaskAwareGraphic* self);
    static void OnTransformParentChanged(MaskAwareGraphic* self);
    static void OnCanvasHierarchyChanged(MaskAwareGraphic* self);
};

// Declares the three interfaces; before the canvas visual, whose render material goes through
// the adjusters. The graphic itself after the rect clip mask, the type of its clip parent.
void DeclareMaskTargetInterfaces(OzmirtImage* image);
void DeclareMaskAwareGraphic(OzmirtImage* image);
} // namespace VirelEngineUI
