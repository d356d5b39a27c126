#pragma once
// The animation bindings every renderer offers: animation clips swap a renderer's materials
// ("m_Materials.Array.data[N]", object-reference curves), animate one of its material
// properties ("material.NAME" for a float, "material.NAME.C" for one component of a colour
// (r, g, b, a) or a vector (x, y, z, w), float curves) and switch its shadow receiving
// ("m_ReceiveShadows" through a generic property binding). Property values are written into the
// renderer's own property sheet, never into the shared materials; a render job that still holds
// the previous sheet keeps it unchanged.
//
// Renderer::RegisterAnimationBindings (at the renderer's class initialisation, only when the
// animation module exists) makes the three handlers and registers them under binding kinds 21,
// 22 and 26; Renderer::ReleaseAnimationBindings (class cleanup) removes and frees them.
//
// Paths come from animation data: every parser takes arbitrary text and answers false for what
// it does not understand; slot indices are checked against the material count on every read and
// write. Main thread. Nothing is logged.

#include "Runtime/Core/Interfaces/IAnimationBinding.h"

class Renderer;

enum RendererAnimationBindingKind : int32_t
{
    kRendererMaterialSlotBindingKind = 21,
    kRendererMaterialPropertyBindingKind = 22,
    kRendererPropertyBindingKind = 26,
};

// The 32-bit value of a bound material property: bits 0-27 the property (its name's 28-bit hash
// after GenerateBinding, its FastPropertyName id after BindValue), 28-29 the component, 30-31 the
// kind.
enum RendererMaterialPropertyKind : uint32_t
{
    kMaterialPropertyVectorComponent = 0,
    kMaterialPropertyColorComponent = 1,
    kMaterialPropertyFloat = 2,
};

// Reference curves of material slots; the custom value is the slot index.
class RendererAnimationBinding : public IAnimationBinding
{
public:
    float GetFloatValue(const BoundValue&) const override { return 0.0f; }
    void SetFloatValue(const BoundValue&, float) const override {}
    void SetPPtrValue(const BoundValue& bound, int32_t instanceId) const override;
    int32_t GetPPtrValue(const BoundValue& bound) const override;
    bool GenerateBinding(const core::string& attribute, bool isPPtrCurve, CurveBinding& outBinding) const override;
    const TypeRecord* BindValue(Object& target, const CurveBinding& binding, BoundValue& outBound) const override;
};

// Float curves of material properties.
class RendererMaterialAnimationBinding : public IAnimationBinding
{
public:
    float GetFloatValue(const BoundValue& bound) const override;
    void SetFloatValue(const BoundValue& bound, float value) const override;
    void SetPPtrValue(const BoundValue&, int32_t) const override {}
    int32_t GetPPtrValue(const BoundValue&) const override { return 0; }
    bool GenerateBinding(const core::string& attribute, bool isPPtrCurve, CurveBinding& outBinding) const override;
    const TypeRecord* BindValue(Object& target, const CurveBinding& binding, BoundValue& outBound) const override;
};

// The registered handlers by kind (21, 22, 26); null while none is registered.
const IAnimationBinding* GetRendererAnimationBinding(int32_t bindingKind);
