/*
 * Parses the animation paths of renderers, binds them to one renderer and then reads or writes the
 * animated value. GenerateBinding turns text into a 32-bit attribute, BindValue turns that into
 * the custom value for a target, and the getters and setters decode it on each call. The slot and
 * material handlers test the target again each time and ignore the write, or return zero, when it
 * does not fit. The handlers sit in three shared pointers, filled by registration and cleared by
 * release.
 */
#include "Runtime/Renderers/RendererAnimationBinding.h"

#include "Runtime/Core/Hash/CRC32.h"
#include "Runtime/Core/Interfaces/IAnimation.h"
#include "Runtime/Core/Interfaces/IEnlighten.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/GenericPropertyBinding.h"
#include "Runtime/Renderers/Renderer.h"

#include <cstdlib>
#include <cstring>

namespace
{
constexpr char kMaterialSlotPrefix[] = "m_Materials.Array.data[";
constexpr char kMaterialPropertyPrefix[] = "material.";
constexpr uint32_t kPropertyMask = 0x0FFFFFFFu;
constexpr int kComponentShift = 28;
constexpr int kKindShift = 30;
// Dynamic lightmap indices above this one mean the renderer is in no realtime lightmap.
constexpr uint16_t kLastRealtimeLightmapIndex = 0xFFFD;

// The three are made and freed together, so a set s_SlotBinding stands for all of them in the
// checks below.
RendererAnimationBinding* s_SlotBinding = nullptr;
RendererMaterialAnimationBinding* s_MaterialBinding = nullptr;
GenericPropertyBinding* s_PropertyBinding = nullptr;

bool StartsWith(const core::string& text, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return text.size() >= length && std::memcmp(text.c_str(), prefix, length) == 0;
}

// Cuts the CRC32 to 28 bits so that component and kind fit above it. BindValue searches by the
// same 28 bits, so both must use one mask.
uint32_t PropertyNameHash(const char* name, size_t length)
{
    return ComputeCRC32(name, length) & kPropertyMask;
}

Renderer* BoundRenderer(const BoundValue& bound)
{
    Object* target = bound.targetObject;
    return target != nullptr && target->Is<Renderer>() ? static_cast<Renderer*>(target) : nullptr;
}

// The slot of a bound reference curve when the renderer has it.
Renderer* RendererWithSlot(const BoundValue& bound)
{
    // The slot is tested on each use, not at binding, because the material count can change in
    // between.
    Renderer* renderer = BoundRenderer(bound);
    if (renderer == nullptr || bound.customValue < 0 || bound.customValue >= renderer->GetMaterialCount())
        return nullptr;
    return renderer;
}

float GetReceiveShadows(Object& target, const BoundValue&)
{
    return static_cast<Renderer&>(target).GetSetting(Renderer::kReceiveShadows) != 0 ? 1.0f : 0.0f;
}

void SetReceiveShadows(Object& target, const BoundValue&, float value)
{
    // Values from -0.001 to 0.001 count as off: 0.0005 gives 0, while 0.5 and -1 both give 1.
    static_cast<Renderer&>(target).SetSetting(Renderer::kReceiveShadows, value > 0.001f || value < -0.001f ? 1u : 0u);
}

int32_t EmissionColorName()
{
    static FastPropertyName s_Name;
    if (s_Name.index == -1)
        s_Name.index = FastPropertyName::FromName("_EmissionColor");
    return s_Name.index;
}

// An emission colour animated on a renderer in a realtime lightmap reaches realtime GI once its
// blue component is written, the last of r, g, b.
void HandEmissionToRealtimeGI(const Renderer& renderer, const ShaderPropertySheet& sheet, uint32_t property)
{
    const int32_t emission = EmissionColorName();
    // The incoming property has lost its top four bits, so the id is cut the same way before the
    // comparison.
    if (emission == -1 || property != (uint32_t(emission) & kPropertyMask))
        return;
    // The realtime index is the upper half of the word: 0x0003FFFF gives 3 and goes on, 0xFFFF0000
    // gives 0xFFFF and stops.
    if ((renderer.GetLightmapIndexWord() >> 16) > kLastRealtimeLightmapIndex)
        return;
    IEnlighten* enlighten = GetEnlightenInterface();
    if (enlighten == nullptr)
        return;
    const int index = sheet.FindPropertyIndex(emission, kShaderPropVector);
    if (index < 0)
        return;
    // The whole vector is read back, so red and green written earlier go along with the new blue.
    float value[4];
    sheet.GetVector(index, value);
    enlighten->UpdateRendererEmission(renderer, ColorRGBA(value[0], value[1], value[2], value[3]));
}
} // namespace

void RendererAnimationBinding::SetPPtrValue(const BoundValue& bound, int32_t instanceId) const
{
    if (Renderer* renderer = RendererWithSlot(bound))
        renderer->SetMaterial(instanceId, bound.customValue);
}

int32_t RendererAnimationBinding::GetPPtrValue(const BoundValue& bound) const
{
    const Renderer* renderer = RendererWithSlot(bound);
    return renderer != nullptr ? renderer->GetMaterialID(bound.customValue) : 0;
}

// On a reference curve "m_Materials.Array.data[2]" gives the attribute 2. A refused path leaves
// outBinding untouched.
bool RendererAnimationBinding::GenerateBinding(const core::string& attribute, bool isPPtrCurve,
                                               CurveBinding& outBinding) const
{
    if (attribute.empty())
        return false;
    const char* text = attribute.c_str();
    // Once the prefix has matched, the first bracket is the prefix's own last character, so the
    // number starts right behind it.
    const char* open = std::strchr(text, '[');
    const char* numberStart = open != nullptr ? open + 1 : text;
    if (std::strchr(text, ']') == nullptr || !StartsWith(attribute, kMaterialSlotPrefix))
        return false;
    // The leading digits only, as the C library reads a long.
    const long index = std::strtol(numberStart, nullptr, 10);
    // strtol gives 0 when no digit follows, so "data[]" means slot 0. Negative numbers other than
    // -1 bind, and RendererWithSlot stops them later.
    if (index == -1 || !isPPtrCurve)
        return false;
    outBinding.attribute = uint32_t(index);
    return true;
}

// Copies the index without comparing it with the material count. The returned type says that the
// curve's values are materials; null refuses the target.
const TypeRecord* RendererAnimationBinding::BindValue(Object& target, const CurveBinding& binding,
                                                      BoundValue& outBound) const
{
    if (!target.Is<Renderer>())
        return nullptr;
    outBound.customValue = int32_t(binding.attribute);
    outBound.customBinding = const_cast<RendererAnimationBinding*>(this);
    outBound.targetObject = &target;
    return Material::GetTypeStatic();
}

// Asks the renderer's own sheet first, since SetFloatValue writes there, and then the materials. A
// property found in neither reads as 0.
float RendererMaterialAnimationBinding::GetFloatValue(const BoundValue& bound) const
{
    Renderer* renderer = BoundRenderer(bound);
    if (renderer == nullptr)
        return 0.0f;
    const uint32_t value = uint32_t(bound.customValue);
    const int32_t property = int32_t(value & kPropertyMask);
    // For example, 0x60000005 is property 5, component 2 and kind 1: the blue part of a colour.
    const int component = int((value >> kComponentShift) & 3u);
    const uint32_t kind = value >> kKindShift;
    const bool isVector = kind == kMaterialPropertyVectorComponent || kind == kMaterialPropertyColorComponent;
    if (!isVector && kind != kMaterialPropertyFloat)
        return 0.0f;
    if (const ShaderPropertySheet* sheet = renderer->GetCustomProperties())
    {
        const int index = sheet->FindPropertyIndex(property, isVector ? kShaderPropVector : kShaderPropFloat);
        if (index >= 0)
        {
            if (!isVector)
                return sheet->GetFloat(index);
            float vector[4];
            sheet->GetVector(index, vector);
            return vector[component];
        }
    }
    // The first material that has the property decides, even if later slots hold other values.
    // Empty slots are skipped.
    for (int slot = 0; slot < renderer->GetMaterialCount(); ++slot)
    {
        Material* material = renderer->GetMaterial(slot);
        if (material == nullptr || !material->HasProperty(property))
            continue;
        if (!isVector)
            return material->GetFloat(property);
        const ColorRGBA color = material->GetColor(property);
        const float vector[4] = {color.r, color.g, color.b, color.a};
        return vector[component];
    }
    return 0.0f;
}

void RendererMaterialAnimationBinding::SetFloatValue(const BoundValue& bound, float x) const
{
    Renderer* renderer = BoundRenderer(bound);
    if (renderer == nullptr)
        return;
    const uint32_t value = uint32_t(bound.customValue);
    const int32_t property = int32_t(value & kPropertyMask);
    const int component = int((value >> kComponentShift) & 3u);
    const uint32_t kind = value >> kKindShift;
    // An unknown kind leaves before the sheet is requested, so it does not create one on a
    // renderer that has none.
    if (kind > kMaterialPropertyFloat)
        return;
    ShaderPropertySheet* sheet = renderer->GetOrCreateCustomProperties();
    static const float kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (kind == kMaterialPropertyFloat)
        sheet->SetFloat(property, 0, x);
    else
        sheet->SetVectorComponent(property, component, kZero,
                                  kind == kMaterialPropertyColorComponent ? ShaderPropertySheet::kFlagColor : 0, x);
    // The hash is taken after the write so that it covers the new value; any further change to the
    // sheet belongs above this call.
    sheet->ComputeHash();
    // Component 2 is blue or z. GenerateBinding leaves a float's component bits at 0, so float
    // curves do not pass this test.
    if (component == 2)
        HandEmissionToRealtimeGI(*renderer, *sheet, uint32_t(property));
}

// "material._Color.g" becomes the hash of "_Color" with component 1 and kind 1, so the top four
// bits are 0x5. "material._Cutoff" has no second dot and becomes a float with 0x8 on top.
bool RendererMaterialAnimationBinding::GenerateBinding(const core::string& attribute, bool isPPtrCurve,
                                                       CurveBinding& outBinding) const
{
    if (isPPtrCurve || !StartsWith(attribute, kMaterialPropertyPrefix))
        return false;
    const core::string property = attribute.substr(std::strlen(kMaterialPropertyPrefix));
    const size_t dot = property.find('.');
    if (dot == core::string::npos)
    {
        outBinding.attribute =
            PropertyNameHash(property.c_str(), property.size()) | (kMaterialPropertyFloat << kKindShift);
        // The returned id is dropped; the call is there so that the name is known when BindValue,
        // which has only the hash, searches for it.
        FastPropertyName::FromName(property.c_str());
        return true;
    }
    const core::string name = property.substr(0, dot);
    FastPropertyName::FromName(name.c_str());
    // Exactly one character may follow the dot: "_Color.r" has size 8 and its dot at 6, while
    // "_Color." and "_Color.rg" are refused.
    if (property.size() != dot + 2)
        return false;
    uint32_t kind = kMaterialPropertyVectorComponent;
    uint32_t component = 0;
    switch (property[dot + 1])
    {
    case 'r':
        kind = kMaterialPropertyColorComponent;
        component = 0;
        break;
    case 'g':
        kind = kMaterialPropertyColorComponent;
        component = 1;
        break;
    case 'b':
        kind = kMaterialPropertyColorComponent;
        component = 2;
        break;
    case 'a':
        kind = kMaterialPropertyColorComponent;
        component = 3;
        break;
    case 'x':
        component = 0;
        break;
    case 'y':
        component = 1;
        break;
    case 'z':
        component = 2;
        break;
    case 'w':
        component = 3;
        break;
    default:
        return false;
    }
    outBinding.attribute =
        PropertyNameHash(name.c_str(), name.size()) | (component << kComponentShift) | (kind << kKindShift);
    return true;
}

// Swaps the name hash for the property id, so that sampling needs no search by hash. The top four
// bits pass unchanged: attribute 0x5ABCDEF1 with id 37 gives 0x50000025.
const TypeRecord* RendererMaterialAnimationBinding::BindValue(Object& target, const CurveBinding& binding,
                                                              BoundValue& outBound) const
{
    if (!target.Is<Renderer>())
        return nullptr;
    FastPropertyName property;
    FastPropertyName::FindByNameHash(property, int32_t(binding.attribute & kPropertyMask));
    outBound.customValue = int32_t((uint32_t(property.index) & kPropertyMask) | (binding.attribute & ~kPropertyMask));
    outBound.customBinding = const_cast<RendererMaterialAnimationBinding*>(this);
    outBound.targetObject = &target;
    return GetTypeRegistry()->FindByName("float");
}

void Renderer::RegisterAnimationBindings()
{
    IAnimation* animation = GetAnimationInterface();
    if (animation == nullptr || s_SlotBinding != nullptr)
        return;
    s_SlotBinding = VIREL_NEW(RendererAnimationBinding, kMemAnimation)();
    s_MaterialBinding = VIREL_NEW(RendererMaterialAnimationBinding, kMemAnimation)();
    s_PropertyBinding = VIREL_NEW(GenericPropertyBinding, kMemAnimation)();
    s_PropertyBinding->Register("m_ReceiveShadows", GetTypeRegistry()->FindByName("bool"), &GetReceiveShadows,
                                &SetReceiveShadows);
    animation->RegisterCustomBinding(GetTypeStatic(), kRendererMaterialSlotBindingKind, s_SlotBinding);
    animation->RegisterCustomBinding(GetTypeStatic(), kRendererMaterialPropertyBindingKind, s_MaterialBinding);
    animation->RegisterCustomBinding(GetTypeStatic(), kRendererPropertyBindingKind, s_PropertyBinding);
}

void Renderer::ReleaseAnimationBindings()
{
    if (s_SlotBinding == nullptr)
        return;
    // The handlers are unregistered before they are freed, so the animation module keeps no
    // pointer to a dead one.
    if (IAnimation* animation = GetAnimationInterface())
    {
        animation->UnregisterCustomBinding(kRendererMaterialSlotBindingKind);
        animation->UnregisterCustomBinding(kRendererMaterialPropertyBindingKind);
        animation->UnregisterCustomBinding(kRendererPropertyBindingKind);
    }
    VIREL_DELETE(s_SlotBinding, kMemAnimation);
    VIREL_DELETE(s_MaterialBinding, kMemAnimation);
    VIREL_DELETE(s_PropertyBinding, kMemAnimation);
    // Cleared pointers make lookups by kind answer null and let a later registration start afresh.
    s_SlotBinding = nullptr;
    s_MaterialBinding = nullptr;
    s_PropertyBinding = nullptr;
}

const IAnimationBinding* GetRendererAnimationBinding(int32_t bindingKind)
{
    switch (bindingKind)
    {
    case kRendererMaterialSlotBindingKind:
        return s_SlotBinding;
    case kRendererMaterialPropertyBindingKind:
        return s_MaterialBinding;
    case kRendererPropertyBindingKind:
        return s_PropertyBinding;
    default:
        return nullptr;
    }
}
