#pragma once
// Light: the component that makes its game object emit light. Every setting lives in the
// SharedLightData record the light owns; culling and render jobs hold references to earlier
// snapshots of it, so the light copies the record (UnshareLightData) before any write while
// anybody else holds it, and a job's snapshot never changes under it.
//
// While enabled on an active game object the light is linked into the light registry, and its
// transform's moves are recorded for the registry, which refreshes moved lights before anybody
// reads light positions (LightRegistry.h). Settings change through reading a stored form, the
// animation bindings registered for the class (when the animation module is present) and engine
// code; invalid values are corrected by the record's validation.
//
// Stored form, version 8: the Behaviour fields, then "m_Type", "m_Color", "m_Intensity",
// "m_Range", "m_SpotAngle", "m_CookieSize", "m_Shadows", "m_Cookie", "m_DrawHalo" (aligned),
// "m_BakingOutput", "m_Flare", "m_RenderMode", "m_CullingMask", "m_Lightmapping", "m_AreaSize",
// "m_BounceIntensity", "m_ColorTemperature", "m_UseColorTemperature" (aligned). Older data is
// converted on the checked read by its stored version (see Light::Transfer).
//
// Threads: main thread; jobs read only the records they hold references to.

#include "Runtime/Camera/Flare.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/Objects/Behaviour.h"

class GenericPropertyBinding;
class TypeRegistry;

class Light;

// A link of the light registry's circular list; the registry's head is one without owner.
struct LightListNode
{
    LightListNode* previous = nullptr;
    LightListNode* next = nullptr;
    Light* owner = nullptr;

    bool IsLinked() const { return next != nullptr; }
};

class Light : public Behaviour
{
    VIREL_DECLARE_OBJECT_CLASS(Light, Behaviour)
    VIREL_DECLARE_SERIALIZE(Light)

public:
    static constexpr int32_t kPersistentTypeID = 108;
    static constexpr int32_t kAnimationBindingKind = 25;

    explicit Light(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    // A light deleted without its cleanup (a failed load) still leaves the list and drops its record.
    ~Light() override;

    // Field renames, and the animation bindings when the animation module is present.
    static void InitializeClass();
    static void CleanupClass();
    // The binding registered with the animation module (null while none is registered).
    static const GenericPropertyBinding* GetAnimationBinding();

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

    // The current record, for reading; writers go through GetWritableLightData.
    const SharedLightData& GetLightData() const { return *m_SharedLightData; }
    // The record holding no other reference (copied first when jobs hold this one).
    SharedLightData& GetWritableLightData();
    // A counted reference for a job; the job releases it.
    SharedLightData* AcquireLightData() const;
    void UnshareLightData();

    // The cookie flag, the derived values and the halo and flare entries after a change.
    void RefreshDerivedData();
    // The halo entry alone, after the halo flag changed.
    void RefreshHalo();
    // The flare entry alone, after the flare strengths changed.
    void SetupFlare();
    // Brings the matrices up to date when the transform moved since the last refresh.
    void SyncTransformChanges();

    int32_t GetHaloHandle() const { return m_HaloHandle; }
    int32_t GetFlareHandle() const { return m_FlareHandle; }
    Flare* GetFlare() const { return m_Flare; }
    // The lens flare asset (null for none), with the flare entry brought up to date.
    void SetFlare(Flare* flare)
    {
        m_Flare = PPtr<Flare>(flare);
        SetupFlare();
    }

    // The registry's list link; both pointers null while not registered.
    LightListNode m_ListNode;

private:
    void AddToManager() override;
    void RemoveFromManager() override;
    void UpdateMatricesFromTransform();
    void ReleaseLightData();

    SharedLightData* m_SharedLightData;
    PPtr<Flare> m_Flare;
    int32_t m_HaloHandle;
    int32_t m_FlareHandle;
};

// Registers the light class (an engine class registration).
void RegisterLightClasses(TypeRegistry& registry);

// "m_CullingMask" of a light: a BitField whose bits carry the layer-mask meta flags.
struct LightCullingMask
{
    uint32_t m_Bits;
    static const char* GetTypeString() { return "BitField"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(m_Bits, "m_Bits", 0x400001u);
    }
};

struct LightShadowSettingsTransfer
{
    LightShadowSettings& settings;
    static const char* GetTypeString() { return "ShadowSettings"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(settings.m_Type, "m_Type");
        transfer.Transfer(settings.m_Resolution, "m_Resolution");
        transfer.Transfer(settings.m_CustomResolution, "m_CustomResolution");
        transfer.Transfer(settings.m_Strength, "m_Strength");
        transfer.Transfer(settings.m_Bias, "m_Bias");
        transfer.Transfer(settings.m_NormalBias, "m_NormalBias");
        transfer.Transfer(settings.m_NearPlane, "m_NearPlane");
    }
};

struct LightBakingOutputTransfer
{
    LightBakingOutput& output;
    static const char* GetTypeString() { return "LightBakingOutput"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(output.probeOcclusionLightIndex, "probeOcclusionLightIndex");
        transfer.Transfer(output.occlusionMaskChannel, "occlusionMaskChannel");
        transfer.Transfer(output.lightmappingMask, "lightmappingMask");
    }
};

// Older stored lights: the lightmapping was one flag (version 6 and before), intensities were
// half as bright and, in linear projects, gamma-encoded (5 and before), and there was no colour
// temperature (7 and before). The cookie size followed the spot angle up to version 2.
void ConvertOlderLightData(SharedLightData& data, bool atMost7, bool atMost6, bool atMost5, bool actuallyLightmapped);

template <typename TransferFunction> void Light::Transfer(TransferFunction& transfer)
{
    if (transfer.IsReading() || transfer.IsRemapping())
        UnshareLightData();
    Super::Transfer(transfer);
    transfer.SetVersion(8);
    SharedLightData& data = *m_SharedLightData;
    transfer.Transfer(data.m_Type, "m_Type");
    transfer.Transfer(data.m_Color, "m_Color");
    transfer.Transfer(data.m_Intensity, "m_Intensity");
    transfer.Transfer(data.m_Range, "m_Range");
    transfer.Transfer(data.m_SpotAngle, "m_SpotAngle");
    const bool cookieFollowsSpotAngle = transfer.IsReading() && transfer.IsVersionOlderOrSame(2);
    if (!cookieFollowsSpotAngle)
        transfer.Transfer(data.m_CookieSize, "m_CookieSize");
    LightShadowSettingsTransfer shadows{data.m_Shadows};
    transfer.Transfer(shadows, "m_Shadows");
    transfer.Transfer(data.m_Cookie, "m_Cookie");
    transfer.Transfer(data.m_DrawHalo, "m_DrawHalo");
    transfer.Align();
    bool actuallyLightmapped = data.m_BakingOutput.lightmappingMask != 0;
    if (transfer.IsReading() && transfer.IsVersionOlderOrSame(6))
        transfer.Transfer(actuallyLightmapped, "m_ActuallyLightmapped");
    LightBakingOutputTransfer baking{data.m_BakingOutput};
    transfer.Transfer(baking, "m_BakingOutput");
    transfer.Transfer(m_Flare, "m_Flare");
    transfer.Transfer(data.m_RenderMode, "m_RenderMode");
    LightCullingMask mask{data.m_CullingMask};
    transfer.Transfer(mask, "m_CullingMask");
    data.m_CullingMask = mask.m_Bits;
    transfer.Transfer(data.m_Lightmapping, "m_Lightmapping");
    transfer.Transfer(data.m_AreaSize, "m_AreaSize", 0x200000u);
    transfer.Transfer(data.m_BounceIntensity, "m_BounceIntensity");
    // Every transfer brings the GI input onto the runtime's current falloff table; a record that
    // jobs still read is left as it is.
    if (data.IsUnique())
        data.m_RealtimeGIInput.Attach();
    transfer.Transfer(data.m_ColorTemperature, "m_ColorTemperature");
    transfer.Transfer(data.m_UseColorTemperature, "m_UseColorTemperature");
    transfer.Align();

    if (transfer.IsReading())
    {
        if (cookieFollowsSpotAngle)
            data.m_CookieSize = data.m_SpotAngle * 2.0f;
        ConvertOlderLightData(data, transfer.IsVersionOlderOrSame(7), transfer.IsVersionOlderOrSame(6),
                              transfer.IsVersionOlderOrSame(5), actuallyLightmapped);
    }
}
