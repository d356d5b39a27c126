#pragma once
// VirelEngine.UI.Mask, "UI/Mask" (menu order 13; needs a rect transform, one per object): turns
// the graphic on its own object into a stencil mask. The graphic draws with a copy of its
// material that writes the mask's bit into the stencil (and, with ShowGraphic false, no colour);
// every mask-aware graphic below draws only where the pattern holds (MaskAwareGraphic.h); after
// the children the graphic draws once more with a pop material that puts the enclosing mask's
// pattern back. The outermost mask writes 1 with replace/always and its pop zeroes it; a mask at
// depth d writes bit d where the lower d bits hold (read mask 2^d - 1, write mask 2^(d+1) - 1)
// and its pop writes 2^d - 1 back. Both copies come from the stencil material cache, so masks at
// one depth over one base share them; disabling the mask releases both.
//
// Masks nest eight deep: a ninth logs an error at each material rebuild and draws its graphic
// untested with its base material, yet still counts toward the depth of the graphics below it.
// A mask with no graphic, or a disabled one, masks nothing and counts for nothing.
//
// As a raycast location filter it lets through only points inside its rect (seen from the event
// camera) while active and enabled, so a tap outside the mask reaches none of the graphics
// below it. Main thread only; members run under a managed-call boundary.

#include "Managed/VirelEngine.UI/EventSystem/UIComponentBase.h"
#include "Managed/VirelEngine/Vector3.h"

namespace VirelEngine
{
struct Camera;
struct Material;
struct RectTransform;
} // namespace VirelEngine

namespace VirelEngineUI
{
struct CanvasVisual;

struct Mask : UIComponentBase
{
    VirelEngine::RectTransform* m_RectTransform;
    bool m_ShowMaskGraphic;
    CanvasVisual* m_Graphic;
    VirelEngine::Material* m_MaskMaterial;
    VirelEngine::Material* m_UnmaskMaterial;

    static inline OzmirtClass* s_Class = nullptr;
    // Masks deeper than this (counted from 0) draw untested.
    static constexpr int32_t kMaxDepth = 8;

    static void Construct(Mask* self);
    static VirelEngine::RectTransform* GetRectTransform(Mask* self);
    static CanvasVisual* GetGraphic(Mask* self);
    static bool GetShowGraphic(Mask* self);
    static void SetShowGraphic(Mask* self, bool show);
    // Overridable: active, with a graphic.
    static bool IsMasking(Mask* self);
    static bool CallIsMasking(Mask* self);
    static bool IsValid(Mask* self, VirelEngine::Vector2 screenPoint, VirelEngine::Camera* eventCamera);
    static VirelEngine::Material* AdjustMaterial(Mask* self, VirelEngine::Material* base);
    static void OnEnable(Mask* self);
    static void OnDisable(Mask* self);
};

void DeclareMask(OzmirtImage* image);
} // namespace VirelEngineUI
