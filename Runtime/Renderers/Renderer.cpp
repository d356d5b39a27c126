#include "Runtime/Renderers/Renderer.h"

#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <algorithm>

VIREL_IMPLEMENT_ABSTRACT_OBJECT_CLASS(Renderer, "", Renderer::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(Renderer)

Renderer::Renderer(int rendererType, MemoryLabel label, ObjectCreationMode mode) : Super(label, mode)
{
    SetSetting(kRendererType, uint32_t(rendererType));
    SetSetting(kCastShadows, 1);
    SetSetting(kReceiveShadows, 1);
    SetSetting(kMotionVectors, 1);
    SetSetting(kReflectionProbeUsage, 1);
    SetSetting(kLightProbeUsage, 1);
    SetSetting(kDynamicOccludee, 1);
}

Renderer::~Renderer() = default;

void Renderer::SmartReset()
{
    Super::SmartReset();
    SetMaterialCount(1);
}

void Renderer::SetSetting(SettingsBits bits, uint32_t value)
{
    const uint32_t mask = ((1u << bits.width) - 1u) << bits.shift;
    m_Settings = (m_Settings & ~mask) | ((value << bits.shift) & mask);
}

Material* Renderer::GetMaterial(int index) const
{
    if (index < 0 || index >= GetMaterialCount())
        return nullptr;
    return m_Materials[size_t(index)].Get();
}

void Renderer::SetMaterialCount(int count)
{
    if (count < 0 || count == GetMaterialCount())
        return;
    m_Materials.resize_initialized(size_t(count), PPtr<Material>(), true);
    m_StaticBatchInfo.subMeshCount = uint16_t(std::min<int>(m_StaticBatchInfo.subMeshCount, count));
}

void Renderer::SetStaticBatchInfo(const StaticBatchInfo& info)
{
    m_StaticBatchInfo = info;
    m_StaticBatchInfo.subMeshCount = uint16_t(std::min<int>(info.subMeshCount, GetMaterialCount()));
}

Material* Renderer::GetInstantiatedMaterial(int index)
{
    if (index < 0)
        return nullptr;
    Material* source = GetMaterial(index);
    // The material logs the copy made outside play mode.
    Material* own = Material::InstantiateForRenderer(source, *this);
    if (own == nullptr || own == source)
        return own;
    SetMaterialCount(std::max(GetMaterialCount(), index + 1));
    SetMaterial(own->GetInstanceID(), index);
    return own;
}
