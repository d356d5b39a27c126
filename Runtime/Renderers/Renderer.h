#pragma once
// Renderer: the abstract component every drawable object carries. So far it holds what it
// stores: the enabled flag, the settings word (renderer type, shadow, probe and motion-vector
// modes), the lightmap placement, the material list (one material per sub-mesh slot), the
// static-batch range, the probe references and the sorting layer and order; and it hands
// scripts its shared materials and its own per-renderer material copy. Joining the culled scene,
// bounds and visibility come with the cameras.
//
// Stored form, after the Component part: "m_Enabled" (bool), "m_CastShadows", "m_ReceiveShadows",
// "m_DynamicOccludee", "m_MotionVectors", "m_LightProbeUsage", "m_ReflectionProbeUsage" (UInt8,
// each its bit range of the settings word; a wider stored value is cut to the range), alignment,
// "m_LightmapIndex", "m_LightmapIndexDynamic" (UInt16), "m_LightmapTilingOffset",
// "m_LightmapTilingOffsetDynamic" (Vector4f), "m_Materials" (vector of PPtr<Material>, aligned),
// "m_StaticBatchInfo" ("firstSubMesh", "subMeshCount": UInt16), "m_StaticBatchRoot",
// "m_ProbeAnchor" (PPtr<Transform>), "m_LightProbeVolumeOverride" (PPtr<GameObject>), alignment,
// "m_SortingLayerID" (int), "m_SortingLayer", "m_SortingOrder" (SInt16), alignment.
//
// Main thread, except the transfers. Slot operations that take an index (GetMaterialID,
// SetMaterial) expect it below the count; GetInstantiatedMaterial grows the list instead.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Transform/Transform.h"

#include <cstdint>

class TypeRegistry;

struct StaticBatchInfo
{
    uint16_t firstSubMesh = 0;
    uint16_t subMeshCount = 0;

    static const char* GetTypeString() { return "StaticBatchInfo"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(firstSubMesh, "firstSubMesh");
        transfer.Transfer(subMeshCount, "subMeshCount");
    }
};

class Renderer : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(Renderer, Virel::Component)
    VIREL_DECLARE_SERIALIZE(Renderer)
    static constexpr int32_t kPersistentTypeID = 25;

    // The settings word's bit ranges: {first bit, width}.
    struct SettingsBits
    {
        int shift;
        int width;
    };
    static constexpr SettingsBits kRendererType = {0, 6};
    static constexpr SettingsBits kCastShadows = {6, 2};
    static constexpr SettingsBits kReceiveShadows = {8, 1};
    static constexpr SettingsBits kMotionVectors = {10, 2};
    static constexpr SettingsBits kVisible = {12, 1};
    static constexpr SettingsBits kReflectionProbeUsage = {14, 2};
    static constexpr SettingsBits kLightProbeUsage = {16, 2};
    static constexpr SettingsBits kDynamicOccludee = {18, 1};

    Renderer(int rendererType, MemoryLabel label, ObjectCreationMode mode);
    ~Renderer() override;

    // A renderer added as a new component has one empty material slot.
    void SmartReset() override;

    bool CanBeEnabled() const override { return true; }
    bool GetEnabled() const override { return m_Enabled; }
    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    int GetRendererType() const { return int(GetSetting(kRendererType)); }
    uint32_t GetSetting(SettingsBits bits) const { return (m_Settings >> bits.shift) & ((1u << bits.width) - 1u); }
    void SetSetting(SettingsBits bits, uint32_t value);
    uint32_t GetSettingsWord() const { return m_Settings; }

    int GetMaterialCount() const { return int(m_Materials.size()); }
    int32_t GetMaterialID(int index) const { return m_Materials[size_t(index)].GetInstanceID(); }
    // The material of the slot (loading it when needed); null for an empty slot or an index
    // outside the list.
    Material* GetMaterial(int index) const;
    void SetMaterial(int32_t materialInstanceId, int index)
    {
        m_Materials[size_t(index)].SetInstanceID(materialInstanceId);
    }
    // Exactly n slots (added ones empty); the static-batch range is clamped to them.
    void SetMaterialCount(int count);
    // The slot's material as this renderer's own copy, made on first use and kept in the slot;
    // slots up to the index are added when missing. Outside play mode the copy is still made,
    // with an error logged.
    Material* GetInstantiatedMaterial(int index);

    const StaticBatchInfo& GetStaticBatchInfo() const { return m_StaticBatchInfo; }
    void SetStaticBatchInfo(const StaticBatchInfo& info);
    int32_t GetSortingLayerID() const { return m_SortingLayerID; }
    int16_t GetSortingOrder() const { return m_SortingOrder; }
    int16_t GetSortingLayer() const { return m_SortingLayer; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    template <typename TransferFunction>
    void TransferSetting(TransferFunction& transfer, SettingsBits bits, const char* name, uint32_t metaFlags);

    bool m_Enabled = true;
    uint32_t m_Settings = 0;
    uint16_t m_LightmapIndex = 0xFFFF;
    uint16_t m_LightmapIndexDynamic = 0xFFFF;
    Vector4f m_LightmapTilingOffset = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    Vector4f m_LightmapTilingOffsetDynamic = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    dynamic_array<PPtr<Material>> m_Materials{kMemRenderer};
    StaticBatchInfo m_StaticBatchInfo;
    PPtr<Transform> m_StaticBatchRoot;
    PPtr<Transform> m_ProbeAnchor;
    PPtr<GameObject> m_LightProbeVolumeOverride;
    int32_t m_SortingLayerID = 0;
    int16_t m_SortingLayer = 0;
    int16_t m_SortingOrder = 0;
};

template <typename TransferFunction>
void Renderer::TransferSetting(TransferFunction& transfer, SettingsBits bits, const char* name, uint32_t metaFlags)
{
    uint8_t value = uint8_t(GetSetting(bits));
    transfer.Transfer(value, name, metaFlags);
    if (transfer.IsReading())
        SetSetting(bits, value);
}

template <typename TransferFunction> void Renderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Enabled, "m_Enabled", 0x1);
    TransferSetting(transfer, kCastShadows, "m_CastShadows", 0);
    TransferSetting(transfer, kReceiveShadows, "m_ReceiveShadows", 0x100);
    TransferSetting(transfer, kDynamicOccludee, "m_DynamicOccludee", 0x100);
    TransferSetting(transfer, kMotionVectors, "m_MotionVectors", 0);
    TransferSetting(transfer, kLightProbeUsage, "m_LightProbeUsage", 0);
    TransferSetting(transfer, kReflectionProbeUsage, "m_ReflectionProbeUsage", 0);
    transfer.Align();
    transfer.Transfer(m_LightmapIndex, "m_LightmapIndex", 0x800001);
    transfer.Transfer(m_LightmapIndexDynamic, "m_LightmapIndexDynamic", 0x800001);
    transfer.Transfer(m_LightmapTilingOffset, "m_LightmapTilingOffset", 0x800001);
    transfer.Transfer(m_LightmapTilingOffsetDynamic, "m_LightmapTilingOffsetDynamic", 0x800001);
    transfer.Transfer(m_Materials, "m_Materials");
    transfer.Align();
    transfer.Transfer(m_StaticBatchInfo, "m_StaticBatchInfo", 0x1);
    transfer.Transfer(m_StaticBatchRoot, "m_StaticBatchRoot", 0x1);
    transfer.Transfer(m_ProbeAnchor, "m_ProbeAnchor");
    transfer.Transfer(m_LightProbeVolumeOverride, "m_LightProbeVolumeOverride");
    transfer.Align();
    transfer.Transfer(m_SortingLayerID, "m_SortingLayerID", 0x800001);
    transfer.Transfer(m_SortingLayer, "m_SortingLayer", 0x1);
    transfer.Transfer(m_SortingOrder, "m_SortingOrder", 0x1);
    transfer.Align();
    if (transfer.IsReading() && m_StaticBatchInfo.subMeshCount > m_Materials.size())
        m_StaticBatchInfo.subMeshCount = uint16_t(m_Materials.size());
}

void RegisterRendererClasses(TypeRegistry& registry);
