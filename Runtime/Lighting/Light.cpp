/*
 * Keeps a light's settings in a reference-counted SharedLightData block and keeps the values
 * derived from it, its halo and its flare in step. Writes go through GetWritableLightData, which
 * first replaces a block others still hold with a private copy, so those holders keep the values
 * they took. A change is usually followed by RefreshDerivedData, which recomputes the block's
 * derived values and then updates halo and flare from them. AddToManager and RemoveFromManager tie
 * the light to the registry and to those two effects. The animation accessors at the top follow
 * the same write-then-refresh path.
 */
#include "Runtime/Lighting/Light.h"

#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Interfaces/IAnimation.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Lighting/LightRegistry.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/GenericPropertyBinding.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>

VIREL_IMPLEMENT_OBJECT_CLASS(Light, "", Light::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(Light)

namespace
{
// One binding shared by all lights: InitializeClass creates it and CleanupClass deletes it. It
// stays null when there is no animation interface.
GenericPropertyBinding* s_AnimationBinding = nullptr;

// The cast is unchecked, so the target must be a Light; the binding is registered for that type
// only.
Light& LightOf(Object& target)
{
    return static_cast<Light&>(target);
}

// Animated flags are on unless the value is about zero.
bool FlagFromValue(float value)
{
    // The dead band absorbs small interpolation residue: 0.0005 reads as off, while 0.5 and -1
    // read as on.
    return value < -0.001f || value > 0.001f;
}

// Channel indexes the colour's floats, 0 to 3 for r, g, b and a. As a template argument it gives
// each channel its own plain function to register.
template <int Channel> float GetColorChannel(Object& target, const BoundValue&)
{
    return LightOf(target).GetLightData().m_Color.GetPtr()[Channel];
}

template <int Channel> void SetColorChannel(Object& target, const BoundValue&, float value)
{
    Light& light = LightOf(target);
    light.GetWritableLightData().m_Color.GetPtr()[Channel] = value;
    light.RefreshDerivedData();
}

float GetCookieSize(Object& target, const BoundValue&)
{
    return LightOf(target).GetLightData().m_CookieSize;
}

void SetCookieSize(Object& target, const BoundValue&, float value)
{
    Light& light = LightOf(target);
    light.GetWritableLightData().m_CookieSize = value;
    // Validation comes before the refresh so that the derived values are computed from the
    // corrected size, not from the raw animated one.
    light.CheckConsistency();
    light.RefreshDerivedData();
}

float GetDrawHalo(Object& target, const BoundValue&)
{
    return LightOf(target).GetLightData().m_DrawHalo ? 1.0f : 0.0f;
}

void SetDrawHalo(Object& target, const BoundValue&, float value)
{
    Light& light = LightOf(target);
    light.GetWritableLightData().m_DrawHalo = FlagFromValue(value);
    // The flag only decides whether a halo exists, so RefreshHalo is enough; it adds or deletes
    // the halo as needed.
    light.RefreshHalo();
}

float GetIntensity(Object& target, const BoundValue&)
{
    return LightOf(target).GetLightData().m_Intensity;
}

void SetIntensity(Object& target, const BoundValue&, float value)
{
    Light& light = LightOf(target);
    // Negative curve values, such as the overshoot of a spline, are stored as 0.
    light.GetWritableLightData().m_Intensity = value < 0.0f ? 0.0f : value;
    light.RefreshDerivedData();
}

float GetRange(Object& target, const BoundValue&)
{
    const SharedLightData& data = LightOf(target).GetLightData();
    return data.m_Type == kLightArea ? data.m_AreaRange : data.m_Range;
}

void SetRange(Object& target, const BoundValue&, float value)
{
    Light& light = LightOf(target);
    light.GetWritableLightData().m_Range = value > 0.0f ? value : 0.0f;
    light.RefreshDerivedData();
}

float GetSpotAngle(Object& target, const BoundValue&)
{
    return LightOf(target).GetLightData().m_SpotAngle;
}

void SetSpotAngle(Object& target, const BoundValue&, float value)
{
    Light& light = LightOf(target);
    light.GetWritableLightData().m_SpotAngle = value;
    // As with the cookie size, the angle is validated before anything is derived from it.
    light.CheckConsistency();
    light.RefreshDerivedData();
}

// The shadow values are read where they are used; nothing derives from them.
template <float LightShadowSettings::*Field> float GetShadowValue(Object& target, const BoundValue&)
{
    return LightOf(target).GetLightData().m_Shadows.*Field;
}

// The member pointer is fixed at compile time, so each shadow field gets its own getter and setter
// without a lookup when a value is applied.
template <float LightShadowSettings::*Field> void SetShadowValue(Object& target, const BoundValue&, float value)
{
    LightOf(target).GetWritableLightData().m_Shadows.*Field = value;
}

// The colour temperature is animated in kelvin, as its stored value; the final colour follows.
float GetColorTemperature(Object& target, const BoundValue&)
{
    return LightOf(target).GetLightData().m_ColorTemperature;
}

void SetColorTemperature(Object& target, const BoundValue&, float value)
{
    Light& light = LightOf(target);
    light.GetWritableLightData().m_ColorTemperature = value;
    light.RefreshDerivedData();
}

void RegisterAnimatedProperties(GenericPropertyBinding& binding)
{
    const TypeRecord* floatType = GetTypeRegistry()->FindByName("float");
    const TypeRecord* boolType = GetTypeRegistry()->FindByName("bool");
    binding.Register("m_Color.r", floatType, &GetColorChannel<0>, &SetColorChannel<0>);
    binding.Register("m_Color.g", floatType, &GetColorChannel<1>, &SetColorChannel<1>);
    binding.Register("m_Color.b", floatType, &GetColorChannel<2>, &SetColorChannel<2>);
    binding.Register("m_Color.a", floatType, &GetColorChannel<3>, &SetColorChannel<3>);
    binding.Register("m_CookieSize", floatType, &GetCookieSize, &SetCookieSize);
    // Registered as a bool, though the accessors exchange floats: the getter gives 1 or 0, and the
    // setter goes through FlagFromValue.
    binding.Register("m_DrawHalo", boolType, &GetDrawHalo, &SetDrawHalo);
    binding.Register("m_Intensity", floatType, &GetIntensity, &SetIntensity);
    binding.Register("m_Range", floatType, &GetRange, &SetRange);
    binding.Register("m_Shadows.m_Strength", floatType, &GetShadowValue<&LightShadowSettings::m_Strength>,
                     &SetShadowValue<&LightShadowSettings::m_Strength>);
    binding.Register("m_Shadows.m_Bias", floatType, &GetShadowValue<&LightShadowSettings::m_Bias>,
                     &SetShadowValue<&LightShadowSettings::m_Bias>);
    binding.Register("m_Shadows.m_NormalBias", floatType, &GetShadowValue<&LightShadowSettings::m_NormalBias>,
                     &SetShadowValue<&LightShadowSettings::m_NormalBias>);
    binding.Register("m_Shadows.m_NearPlane", floatType, &GetShadowValue<&LightShadowSettings::m_NearPlane>,
                     &SetShadowValue<&LightShadowSettings::m_NearPlane>);
    binding.Register("m_SpotAngle", floatType, &GetSpotAngle, &SetSpotAngle);
    binding.Register("m_ColorTemperature", floatType, &GetColorTemperature, &SetColorTemperature);
}
} // namespace

// Brings data read from older layouts up to date in place. The three tests are independent, so
// data with several flags set passes through each matching step.
void ConvertOlderLightData(SharedLightData& data, bool atMost7, bool atMost6, bool atMost5, bool actuallyLightmapped)
{
    if (atMost6)
    {
        data.m_BakingOutput.probeOcclusionLightIndex = -1;
        data.m_BakingOutput.occlusionMaskChannel = -1;
        // 0x20002 has bits 1 and 17 set; a light that was not actually lightmapped gets an empty
        // mask.
        data.m_BakingOutput.lightmappingMask = actuallyLightmapped ? 0x20002 : 0;
    }
    if (atMost5)
    {
        // Doubling has to precede the gamma conversion, because the curve is not linear. A stored
        // 0.5 becomes 1, which the conversion leaves at 1.
        data.m_Intensity *= 2.0f;
        if (GetActiveColorSpace() == kLinearColorSpace)
            data.m_Intensity = LinearToGammaSpace(data.m_Intensity);
    }
    if (atMost7)
    {
        data.m_ColorTemperature = 6570.0f;
        data.m_UseColorTemperature = false;
    }
}

// The two handles mark "none" differently: 0 for the halo, -1 for the flare. Tests and resets
// elsewhere must use the matching value.
Light::Light(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_SharedLightData(VIREL_NEW(SharedLightData, label)(label)), m_HaloHandle(0),
      m_FlareHandle(-1)
{
    m_ListNode.owner = this;
    m_SharedLightData->Reset();
}

Light::~Light()
{
    // The list node is a member of the light, so a light that is still linked must leave the
    // registry before its memory goes away.
    if (m_ListNode.IsLinked())
    {
        if (LightRegistry* registry = GetLightRegistry())
            registry->ForgetLight(*this);
    }
    ReleaseLightData();
}

// The field renames are registered before the early return, so they apply even without an
// animation interface. The check on the binding keeps a second call from creating another one.
void Light::InitializeClass()
{
    RegisterFieldRename("Light", "m_IndirectIntensity", "m_BounceIntensity");
    // No field carries the new name: data of that name reads as before.
    RegisterFieldRename("Light", "m_Color", "m_ColorFilter");
    IAnimation* animation = GetAnimationInterface();
    if (animation == nullptr || s_AnimationBinding != nullptr)
        return;
    s_AnimationBinding = VIREL_NEW(GenericPropertyBinding, kMemAnimation)();
    RegisterAnimatedProperties(*s_AnimationBinding);
    animation->RegisterCustomBinding(GetTypeStatic(), kAnimationBindingKind, s_AnimationBinding);
}

void Light::CleanupClass()
{
    if (s_AnimationBinding == nullptr)
        return;
    // Unregistering comes before the delete, so the interface does not keep a binding that is
    // already freed. The binding is deleted even if the interface is gone.
    if (IAnimation* animation = GetAnimationInterface())
        animation->UnregisterCustomBinding(kAnimationBindingKind);
    VIREL_DELETE(s_AnimationBinding, kMemAnimation);
    s_AnimationBinding = nullptr;
}

const GenericPropertyBinding* Light::GetAnimationBinding()
{
    return s_AnimationBinding;
}

// Clearing the pointer makes a second call do nothing, which matters because both
// MainThreadCleanup and the destructor come here.
void Light::ReleaseLightData()
{
    if (m_SharedLightData == nullptr)
        return;
    m_SharedLightData->Release();
    m_SharedLightData = nullptr;
}

void Light::MainThreadCleanup()
{
    // From here on the light has no data block, and the accessors that dereference it must not be
    // called.
    ReleaseLightData();
    Super::MainThreadCleanup();
}

// The copy-on-write step. It needs a data block, so it must not run after ReleaseLightData.
void Light::UnshareLightData()
{
    if (m_SharedLightData->IsUnique())
        return;
    const MemoryLabel label = GetMemoryLabel();
    // The copy is made while this light still holds its reference, so the source cannot be freed
    // during copying.
    SharedLightData* copy = VIREL_NEW(SharedLightData, label)(label, *m_SharedLightData);
    m_SharedLightData->Release();
    m_SharedLightData = copy;
}

// The reference is only good for writing until the block is shared again; after an
// AcquireLightData, call this anew instead of keeping the old reference, or the write reaches the
// other holder too.
SharedLightData& Light::GetWritableLightData()
{
    UnshareLightData();
    return *m_SharedLightData;
}

// The caller receives a reference of its own and has to release it. While it is held, the light's
// next write goes to a copy, so the acquired block keeps its values.
SharedLightData* Light::AcquireLightData() const
{
    m_SharedLightData->AddRef();
    return m_SharedLightData;
}

void Light::CheckConsistency()
{
    Super::CheckConsistency();
    GetWritableLightData().Validate();
}

void Light::Reset()
{
    Super::Reset();
    GetWritableLightData().Reset();
}

void Light::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    SharedLightData& data = GetWritableLightData();
    data.m_OwnerInstanceID = GetInstanceID();
    // An inactive or disabled light is skipped here; AddToManager updates the matrices when the
    // light is added.
    if ((mode & 1) == 0 && GetEnabled() && IsGameObjectActive())
        UpdateMatricesFromTransform();
    RefreshDerivedData();
    GetWritableLightData().UpdateCookieBinding();
}

void Light::UpdateMatricesFromTransform()
{
    GameObject* gameObject = GetGameObjectPtr();
    const Transform* transform =
        gameObject != nullptr ? static_cast<const Transform*>(gameObject->GetTransformComponent()) : nullptr;
    if (transform != nullptr)
        GetWritableLightData().UpdateTransform(*transform);
}

// The cookie flag is set before Precalc, and halo and flare come last because both read the shader
// colour from the data block.
void Light::RefreshDerivedData()
{
    SharedLightData& data = GetWritableLightData();
    data.m_HasCookie = static_cast<Texture*>(data.m_Cookie) != nullptr;
    data.Precalc();
    RefreshHalo();
    SetupFlare();
}

void Light::RefreshHalo()
{
    HaloManager* halos = GetHaloManager();
    GameObject* gameObject = GetGameObjectPtr();
    const SharedLightData& data = GetLightData();
    // Any missing condition removes an existing halo, so this one method serves to create, update
    // and delete it.
    if (halos == nullptr || !data.m_DrawHalo || gameObject == nullptr || !gameObject->IsActiveInHierarchy() ||
        !GetEnabled())
    {
        if (halos != nullptr && m_HaloHandle != 0)
            halos->DeleteHalo(m_HaloHandle);
        m_HaloHandle = 0;
        return;
    }
    if (m_HaloHandle == 0)
        m_HaloHandle = halos->AddHalo();
    // When no halo could be added the handle stays 0, and the next refresh tries again.
    if (m_HaloHandle == 0)
        return;
    const RenderSettings* settings = GetRenderSettings();
    const float strength = settings != nullptr ? settings->GetHaloStrength() : 0.5f;
    ColorRGBA color = data.m_ShaderData.color;
    if (GetActiveColorSpace() == kLinearColorSpace)
    {
        color.r = LinearToGammaSpace(color.r);
        color.g = LinearToGammaSpace(color.g);
        color.b = LinearToGammaSpace(color.b);
    }
    const float gammaStrength = LinearToGammaSpace(strength);
    color =
        ColorRGBA(color.r * gammaStrength, color.g * gammaStrength, color.b * gammaStrength, color.a * gammaStrength);
    // An area light is sized by its longer side. With strength 0.5, a 2 by 3 area gives a halo
    // size of 1.5, and a point light of range 10 gives 5.
    const float extent = data.m_Type == kLightArea ? std::max(data.m_AreaSize.x, data.m_AreaSize.y) : data.m_Range;
    halos->UpdateHalo(m_HaloHandle, static_cast<Transform*>(gameObject->GetTransformComponent()),
                      ColorRGBA32::FromFloatColor(color), strength * extent,
                      int32_t(1u << (gameObject->GetLayer() & 31)));
}

void Light::SetupFlare()
{
    GameObject* gameObject = GetGameObjectPtr();
    const Flare* flare = m_Flare;
    if (flare == nullptr || gameObject == nullptr || !gameObject->IsActiveInHierarchy() || !GetEnabled())
    {
        // The handle is reset even when no flare manager exists, so a later call starts with a
        // fresh flare.
        if (m_FlareHandle != -1)
            if (FlareManager* flares = GetFlareManagerIfExists())
                flares->DeleteFlare(m_FlareHandle);
        m_FlareHandle = -1;
        return;
    }
    // Pending transform changes are brought in before the flare is updated.
    SyncTransformChanges();
    FlareManager& flares = GetFlareManager();
    if (m_FlareHandle == -1)
        m_FlareHandle = flares.AddFlare();
    const SharedLightData& data = GetLightData();
    ColorRGBA color = data.m_ShaderData.color;
    if (GetActiveColorSpace() == kLinearColorSpace)
    {
        color.r = LinearToGammaSpace(color.r);
        color.g = LinearToGammaSpace(color.g);
        color.b = LinearToGammaSpace(color.b);
    }
    const RenderSettings* settings = GetRenderSettings();
    // Layers 1 and 2 never hide a flare.
    constexpr int32_t kIgnoredLayers = 6;
    flares.UpdateFlare(m_FlareHandle, flare, static_cast<Transform*>(gameObject->GetTransformComponent()),
                       data.m_Type == kLightDirectional, color, int32_t(1u << (gameObject->GetLayer() & 31)),
                       kIgnoredLayers, settings != nullptr ? settings->GetFlareStrength() : 1.0f,
                       settings != nullptr ? settings->GetFlareFadeSpeed() : 3.0f);
}

// Has the registry process changed lights, but skips that work when this light is linked and its
// own transform has no change pending. An unlinked light cannot use that shortcut and always
// requests the sync.
void Light::SyncTransformChanges()
{
    LightRegistry* registry = GetLightRegistry();
    if (registry == nullptr)
        return;
    if (m_ListNode.IsLinked())
    {
        GameObject* gameObject = GetGameObjectPtr();
        const Transform* transform =
            gameObject != nullptr ? static_cast<const Transform*>(gameObject->GetTransformComponent()) : nullptr;
        const int system = registry->GetChangeSystem();
        // A negative system index must be ruled out before the shift below, which would be
        // undefined for it.
        if (transform == nullptr || system < 0 || transform->GetHierarchy() == nullptr)
            return;
        // Each transform slot has a 64-bit mask with one bit per change system; system 3 is tested
        // with the value 8.
        const uint64_t changed = transform->GetHierarchy()->m_ChangedSystems[transform->GetSlot()];
        if ((changed & (uint64_t(1) << system)) == 0)
            return;
    }
    // The sync covers all changed lights, not just this one.
    registry->SyncAllChangedLights();
}

void Light::AddToManager()
{
    // Needed on its own, since UpdateMatricesFromTransform only unshares when there is a
    // transform. The registry thus receives a light with a private block and, given a transform,
    // current matrices.
    UnshareLightData();
    UpdateMatricesFromTransform();
    if (LightRegistry* registry = GetLightRegistry())
        registry->AddLight(*this);
    RefreshHalo();
    SetupFlare();
}

void Light::RemoveFromManager()
{
    if (LightRegistry* registry = GetLightRegistry())
        registry->RemoveLight(*this);
    if (HaloManager* halos = GetHaloManager())
        if (m_HaloHandle != 0)
            halos->DeleteHalo(m_HaloHandle);
    // Both handles are cleared even if their manager is gone, so repeated removal is harmless and
    // a later AddToManager requests new ones.
    m_HaloHandle = 0;
    if (m_FlareHandle != -1)
        if (FlareManager* flares = GetFlareManagerIfExists())
            flares->DeleteFlare(m_FlareHandle);
    m_FlareHandle = -1;
}

void RegisterLightClasses(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    // The callbacks pair up: the initializer creates the animation binding and the cleanup
    // unregisters and deletes it.
    callbacks.initializer = &Light::InitializeClass;
    callbacks.cleanup = &Light::CleanupClass;
    Light::RegisterClassType(registry, callbacks);
}
