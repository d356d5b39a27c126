#include "Runtime/Materials/Material.h"

#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cstring>

VIREL_IMPLEMENT_OBJECT_CLASS(Material, "", Material::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(Material)

namespace
{
// Sorted by name text (byte order); of equal names the one met first stays.
template <typename Entry> void SortUnique(dynamic_array<Entry>& entries)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return std::strcmp(a.first.c_str(), b.first.c_str()) < 0; });
    auto last =
        std::unique(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.first == b.first; });
    entries.erase(last, entries.end());
}
} // namespace

void MaterialPropertySheet::Normalize()
{
    SortUnique(m_TexEnvs);
    SortUnique(m_Floats);
    SortUnique(m_Colors);
}

Material::Material(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

Material::~Material() = default;

void Material::Reset()
{
    Super::Reset();
    m_Shader = PPtr<Shader>();
    m_ShaderKeywords.clear();
    m_LightmapFlags = 4;
    m_EnableInstancingVariants = false;
    m_DoubleSidedGI = false;
    m_CustomRenderQueue = -1;
    m_StringTagMap.clear();
    m_DisabledShaderPasses.clear();
    m_SavedProperties.m_TexEnvs.clear();
    m_SavedProperties.m_Floats.clear();
    m_SavedProperties.m_Colors.clear();
}

MaterialTexEnv* Material::FindTexEnv(const char* property)
{
    for (MaterialPropertySheet::TexEnvEntry& entry : m_SavedProperties.m_TexEnvs)
        if (std::strcmp(entry.first.c_str(), property) == 0)
            return &entry.second;
    return nullptr;
}

const MaterialTexEnv* Material::FindTexEnv(const char* property) const
{
    return const_cast<Material*>(this)->FindTexEnv(property);
}

bool Material::HasTextureProperty(const char* property) const
{
    return property != nullptr && FindTexEnv(property) != nullptr;
}

int32_t Material::GetTextureInstanceID(const char* property) const
{
    const MaterialTexEnv* env = property != nullptr ? FindTexEnv(property) : nullptr;
    return env != nullptr ? env->m_Texture.GetInstanceID() : 0;
}

Texture2D* Material::GetTexture(const char* property) const
{
    return PPtr<Texture2D>(GetTextureInstanceID(property)).Get();
}

void Material::SetTextureInstanceID(const char* property, int32_t instanceId)
{
    if (property == nullptr)
        return;
    MaterialTexEnv* env = FindTexEnv(property);
    if (env == nullptr)
    {
        MaterialPropertySheet::TexEnvEntry entry;
        entry.first = property;
        m_SavedProperties.m_TexEnvs.push_back(entry);
        env = &m_SavedProperties.m_TexEnvs.back().second;
    }
    env->m_Texture.SetInstanceID(instanceId);
}

Material* Material::GetInstantiatedMaterial(Material* source, const Object& owner)
{
    if (source != nullptr && source->m_Owner == owner.GetInstanceID())
        return source;
    Material* copy = Object::Produce<Material>(0, kMemMaterial);
    copy->Reset();
    if (source != nullptr)
    {
        copy->m_Shader = source->m_Shader;
        copy->m_ShaderKeywords = source->m_ShaderKeywords;
        copy->m_LightmapFlags = source->m_LightmapFlags;
        copy->m_EnableInstancingVariants = source->m_EnableInstancingVariants;
        copy->m_DoubleSidedGI = source->m_DoubleSidedGI;
        copy->m_CustomRenderQueue = source->m_CustomRenderQueue;
        copy->m_StringTagMap = source->m_StringTagMap;
        copy->m_DisabledShaderPasses = source->m_DisabledShaderPasses;
        copy->m_SavedProperties.m_TexEnvs = source->m_SavedProperties.m_TexEnvs;
        copy->m_SavedProperties.m_Floats = source->m_SavedProperties.m_Floats;
        copy->m_SavedProperties.m_Colors = source->m_SavedProperties.m_Colors;
    }
    core::string name(source != nullptr ? source->GetName() : "Default-Material", kMemTempAlloc);
    name += " (Instance)";
    copy->SetName(name.c_str());
    copy->m_Owner = owner.GetInstanceID();
    copy->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return copy;
}

void RegisterMaterialClasses(TypeRegistry& registry)
{
    Material::RegisterClassType(registry);
}
