// The stored form of Material in every transfer kind (see Material.h for the fields). In memory
// a material keys its saved values, tags and passes by id; stored, they are text, so the
// transfer goes through stored records of names: built from the maps sorted by name text when
// writing, turned back into ids (registering new names) after reading. The remap walks the
// references in place. Runs on the thread that reads or writes the object; a corrupt record is
// the transfer's error to report, and names that are not names are dropped.

#include "Runtime/Materials/Material.h"

#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/StoredMapTransfer.h"
#include "Runtime/Serialize/StoredPair.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"

#include <cstring>
#include <map>
#include <string>
#include <type_traits>

VIREL_IMPLEMENT_SERIALIZE(Material)

namespace
{
struct StoredTexEnv
{
    PPtr<Texture> m_Texture;
    Vector2f m_Scale = Vector2f(1.0f, 1.0f);
    Vector2f m_Offset = Vector2f(0.0f, 0.0f);

    static const char* GetTypeString() { return "VirelTexEnv"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Texture, "m_Texture");
        transfer.Transfer(m_Scale, "m_Scale");
        transfer.Transfer(m_Offset, "m_Offset");
    }
};

// The key of a version-2 sheet: a record holding the name.
struct StoredPropertyNameRecord
{
    core::string name{kMemTempAlloc};
    bool read = false;

    static const char* GetTypeString() { return "FastPropertyName"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "name");
        read = transfer.DidReadLastProperty();
    }
};

template <typename Key> struct StoredSheetMaps
{
    dynamic_array<StoredPair<Key, StoredTexEnv>> texEnvs{kMemTempAlloc};
    dynamic_array<StoredPair<Key, float>> floats{kMemTempAlloc};
    dynamic_array<StoredPair<Key, ColorRGBA>> colors{kMemTempAlloc};

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        TransferStoredMap(transfer, texEnvs, "m_TexEnvs");
        TransferStoredMap(transfer, floats, "m_Floats");
        TransferStoredMap(transfer, colors, "m_Colors");
    }
};

int32_t IdOfStoredName(const core::string& name)
{
    return FastPropertyName::FromName(name.c_str());
}
int32_t IdOfStoredName(const StoredPropertyNameRecord& record)
{
    return record.read ? FastPropertyName::FromName(record.name.c_str()) : -1;
}

// Each map emptied, then filled from the stored entries; of entries with one id the first stays,
// and an entry whose key names no property (-1) is dropped.
template <typename Key> void AssignStoredMaps(const StoredSheetMaps<Key>& stored, VirelPropertySheet& sheet)
{
    sheet.m_TexEnvs.clear();
    sheet.m_Floats.clear();
    sheet.m_Colors.clear();
    for (const auto& entry : stored.texEnvs)
    {
        const int32_t id = IdOfStoredName(entry.first);
        if (id == -1)
            continue;
        VirelTexEnv env;
        env.m_Texture = entry.second.m_Texture;
        env.m_Scale = entry.second.m_Scale;
        env.m_Offset = entry.second.m_Offset;
        sheet.m_TexEnvs.emplace(id, env);
    }
    for (const auto& entry : stored.floats)
    {
        const int32_t id = IdOfStoredName(entry.first);
        if (id != -1)
            sheet.m_Floats.emplace(id, entry.second);
    }
    for (const auto& entry : stored.colors)
    {
        const int32_t id = IdOfStoredName(entry.first);
        if (id != -1)
            sheet.m_Colors.emplace(id, entry.second);
    }
}

// The saved values as "VirelPropertySheet" (version 3: keys are strings).
struct StoredSavedProperties
{
    StoredSheetMaps<core::string> maps;
    VirelPropertySheet* target = nullptr;

    static const char* GetTypeString() { return "VirelPropertySheet"; }

    void FillFrom(const VirelPropertySheet& sheet)
    {
        dynamic_array<std::pair<int32_t, VirelTexEnv>> texEnvs(kMemTempAlloc);
        sheet.SortedTexEnvs(texEnvs);
        for (const auto& entry : texEnvs)
        {
            StoredPair<core::string, StoredTexEnv> stored;
            stored.first = FastPropertyName::GetName(entry.first);
            stored.second.m_Texture = entry.second.m_Texture;
            stored.second.m_Scale = entry.second.m_Scale;
            stored.second.m_Offset = entry.second.m_Offset;
            maps.texEnvs.push_back(stored);
        }
        dynamic_array<std::pair<int32_t, float>> floats(kMemTempAlloc);
        sheet.SortedFloats(floats);
        for (const auto& entry : floats)
        {
            StoredPair<core::string, float> stored;
            stored.first = FastPropertyName::GetName(entry.first);
            stored.second = entry.second;
            maps.floats.push_back(stored);
        }
        dynamic_array<std::pair<int32_t, ColorRGBA>> colors(kMemTempAlloc);
        sheet.SortedColors(colors);
        for (const auto& entry : colors)
        {
            StoredPair<core::string, ColorRGBA> stored;
            stored.first = FastPropertyName::GetName(entry.first);
            stored.second = entry.second;
            maps.colors.push_back(stored);
        }
    }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(3);
        if constexpr (std::is_same<TransferFunction, CheckedReadTransfer>::value)
        {
            if (transfer.IsVersionOlderOrSame(2))
            {
                StoredSheetMaps<StoredPropertyNameRecord> old;
                old.Transfer(transfer);
                if (target != nullptr)
                    AssignStoredMaps(old, *target);
                return;
            }
        }
        maps.Transfer(transfer);
        if (transfer.IsReading() && target != nullptr)
            AssignStoredMaps(maps, *target);
    }
};

typedef StoredPair<core::string, core::string> StoredTag;

template <typename TransferFunction> constexpr bool IsWrite()
{
    return std::is_same<TransferFunction, BinaryWriteTransfer>::value;
}
template <typename TransferFunction> constexpr bool IsRead()
{
    return std::is_same<TransferFunction, BinaryReadTransfer>::value ||
           std::is_same<TransferFunction, CheckedReadTransfer>::value;
}
} // namespace

template <typename TransferFunction> void Material::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializedVersion);
    // A material stored before it was built still lists every property of its shader.
    if constexpr (IsWrite<TransferFunction>())
        if (m_SharedData == nullptr || !m_SharedData->IsBuilt())
            if (const Shader* shader = GetResolvedShader())
                if (const RuntimeShader* runtime = shader->GetRuntimeShader())
                    if (runtime->m_DefaultProperties != nullptr)
                        m_SavedProperties.AddMissingFromSheet(*runtime->m_DefaultProperties);

    transfer.Transfer(m_Shader, "m_Shader");
    transfer.Transfer(m_ShaderKeywords, "m_ShaderKeywords");
    transfer.Transfer(m_LightmapFlags, "m_LightmapFlags");
    transfer.Transfer(m_EnableInstancingVariants, "m_EnableInstancingVariants");
    transfer.Transfer(m_DoubleSidedGI, "m_DoubleSidedGI");
    transfer.Align();
    transfer.Transfer(m_CustomRenderQueue, "m_CustomRenderQueue");

    if constexpr (std::is_same<TransferFunction, RemapTransfer>::value)
    {
        // Only the references: the tags, passes and values hold none.
        for (auto& entry : m_SavedProperties.m_TexEnvs)
            transfer.Transfer(entry.second.m_Texture, "m_Texture");
        return;
    }
    else
    {
        dynamic_array<StoredTag> tags(kMemTempAlloc);
        dynamic_array<core::string> passes(kMemTempAlloc);
        StoredSavedProperties saved;
        if constexpr (IsWrite<TransferFunction>())
        {
            if (m_SharedData != nullptr)
            {
                // Ordered by the tag's name so the stored order does not depend on ids.
                std::map<std::string, std::string> byName;
                for (const SharedMaterialData::StringTag& tag : m_SharedData->stringTags)
                {
                    const core::string key = GetShaderTagName(tag.first);
                    const core::string value = GetShaderTagName(tag.second);
                    byName.emplace(std::string(key.c_str(), key.size()), std::string(value.c_str(), value.size()));
                }
                for (const auto& entry : byName)
                {
                    StoredTag stored;
                    stored.first.assign(entry.first.data(), entry.first.size());
                    stored.second.assign(entry.second.data(), entry.second.size());
                    tags.push_back(stored);
                }
                for (ShaderTagID pass : m_SharedData->disabledPassTags)
                    passes.push_back(GetShaderTagName(pass));
            }
            saved.FillFrom(m_SavedProperties);
        }

        TransferStoredMap(transfer, tags, "stringTagMap");
        transfer.Transfer(passes, "disabledShaderPasses");
        transfer.Align();

        if constexpr (IsRead<TransferFunction>())
        {
            // Of repeated keys the first stays; tags that resolve to one id keep the later key
            // in text order.
            std::map<std::string, std::string> byName;
            for (const StoredTag& tag : tags)
                byName.emplace(std::string(tag.first.c_str(), tag.first.size()),
                               std::string(tag.second.c_str(), tag.second.size()));
            SharedMaterialData& data = UnshareMaterialData();
            data.stringTags.clear();
            for (const auto& entry : byName)
            {
                const ShaderTagID key = GetShaderTagID(entry.first.data(), entry.first.size());
                if (key != kShaderTagNone)
                    SetStringTag(key, GetShaderTagID(entry.second.data(), entry.second.size()));
            }
            data.disabledPassTags.clear();
            for (const core::string& pass : passes)
                data.disabledPassTags.push_back(GetShaderTagID(pass));
            saved.target = &m_SavedProperties;
        }
        transfer.Transfer(saved, "m_SavedProperties");
    }
}

// Derived materials run this transfer first from their own.
template void Material::Transfer<BinaryWriteTransfer>(BinaryWriteTransfer&);
template void Material::Transfer<BinaryReadTransfer>(BinaryReadTransfer&);
template void Material::Transfer<CheckedReadTransfer>(CheckedReadTransfer&);
template void Material::Transfer<TypeTreeTransfer>(TypeTreeTransfer&);
template void Material::Transfer<RemapTransfer>(RemapTransfer&);
