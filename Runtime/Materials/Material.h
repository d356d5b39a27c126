#pragma once
// Material: the asset that says how a renderer draws: its shader, keywords and the saved
// property values (textures with their scale and offset, floats, colours) keyed by property
// name. So far it keeps what it stores and answers its texture properties; the shader side
// (building the property sheet, passes, tags by id) comes with the shaders.
//
// Stored form, type version 6, after the NamedObject part: "m_Shader" (PPtr<Shader>),
// "m_ShaderKeywords" (string), "m_LightmapFlags" (unsigned int), "m_EnableInstancingVariants" and
// "m_DoubleSidedGI" (bools), alignment, "m_CustomRenderQueue" (int), "stringTagMap" (map of
// string to string), "disabledShaderPasses" (vector of string, aligned), alignment, then
// "m_SavedProperties" (VirelPropertySheet, version 3): the maps "m_TexEnvs" (name to VirelTexEnv:
// "m_Texture" PPtr<Texture>, "m_Scale", "m_Offset"), "m_Floats" (name to float) and "m_Colors"
// (name to ColorRGBA). Writing sorts each map by name text; a read keeps the first of entries
// with the same name.
//
// Per-renderer copies: GetInstantiatedMaterial hands a renderer a copy of a material that belongs
// to it alone ("<name> (Instance)"), made once; changing the copy leaves the shared one alone.
//
// Threads: main thread, except the transfers, which run on the thread that reads the object.
// Nothing fails loudly: an unknown property answers null.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Serialize/StoredMapTransfer.h"
#include "Runtime/Serialize/StoredPair.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Shaders/ShaderReference.h"

#include <cstdint>

class Shader;
class Texture;
class Texture2D;
class TypeRegistry;

// The class does not exist in this build yet; its references store under its name.
namespace TransferTraits
{
template <> struct ReferencedClass<PPtr<Texture>>
{
    static const char* Name() { return "Texture"; }
};
} // namespace TransferTraits

// The texture property a material's main texture is.
inline constexpr const char kMainTextureProperty[] = "_MainTex";

struct MaterialTexEnv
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

struct MaterialPropertySheet
{
    typedef StoredPair<core::string, MaterialTexEnv> TexEnvEntry;
    typedef StoredPair<core::string, float> FloatEntry;
    typedef StoredPair<core::string, ColorRGBA> ColorEntry;

    dynamic_array<TexEnvEntry> m_TexEnvs{kMemMaterial};
    dynamic_array<FloatEntry> m_Floats{kMemMaterial};
    dynamic_array<ColorEntry> m_Colors{kMemMaterial};

    static const char* GetTypeString() { return "VirelPropertySheet"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

    // Each map sorted by name text, the first of equal names kept.
    void Normalize();
};

class Material : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(Material, NamedObject)
    VIREL_DECLARE_SERIALIZE(Material)
    static constexpr int32_t kPersistentTypeID = 21;
    static constexpr int32_t kSerializedVersion = 6;

    Material(MemoryLabel label, ObjectCreationMode mode);
    ~Material() override;

    void Reset() override;
    bool HasAssetClassFlag() const override { return true; }

    // The instance id of the texture property's texture (0 when the property holds none or is
    // missing), and the texture itself when it is a loaded Texture2D.
    int32_t GetTextureInstanceID(const char* property) const;
    Texture2D* GetTexture(const char* property) const;
    // Sets the texture of the property, adding the property when missing; 0 clears it.
    void SetTextureInstanceID(const char* property, int32_t instanceId);
    bool HasTextureProperty(const char* property) const;

    // The renderer (instance id) a per-renderer copy belongs to; 0 for shared materials.
    int32_t GetOwner() const { return m_Owner; }
    // The material of a slot as the renderer's own copy: the material itself when it already
    // belongs to the owner, else a new copy named "<name> (Instance)" owned by it (an empty
    // material's copy when the slot is empty). Never null.
    static Material* GetInstantiatedMaterial(Material* source, const Object& owner);

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

    // Stored fields, in their stored order.
    PPtr<Shader> m_Shader;
    core::string m_ShaderKeywords{kMemMaterial};
    uint32_t m_LightmapFlags = 4;
    bool m_EnableInstancingVariants = false;
    bool m_DoubleSidedGI = false;
    int32_t m_CustomRenderQueue = -1;
    dynamic_array<StoredPair<core::string, core::string>> m_StringTagMap{kMemMaterial};
    dynamic_array<core::string> m_DisabledShaderPasses{kMemMaterial};
    MaterialPropertySheet m_SavedProperties;

private:
    MaterialTexEnv* FindTexEnv(const char* property);
    const MaterialTexEnv* FindTexEnv(const char* property) const;

    int32_t m_Owner = 0;
};

template <typename TransferFunction> void MaterialPropertySheet::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(3);
    if (!transfer.IsReading())
        Normalize();
    TransferStoredMap(transfer, m_TexEnvs, "m_TexEnvs");
    TransferStoredMap(transfer, m_Floats, "m_Floats");
    TransferStoredMap(transfer, m_Colors, "m_Colors");
    if (transfer.IsReading())
        Normalize();
}

template <typename TransferFunction> void Material::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializedVersion);
    transfer.Transfer(m_Shader, "m_Shader");
    transfer.Transfer(m_ShaderKeywords, "m_ShaderKeywords");
    transfer.Transfer(m_LightmapFlags, "m_LightmapFlags");
    transfer.Transfer(m_EnableInstancingVariants, "m_EnableInstancingVariants");
    transfer.Transfer(m_DoubleSidedGI, "m_DoubleSidedGI");
    transfer.Align();
    transfer.Transfer(m_CustomRenderQueue, "m_CustomRenderQueue");
    TransferStoredMap(transfer, m_StringTagMap, "stringTagMap");
    transfer.Transfer(m_DisabledShaderPasses, "disabledShaderPasses");
    transfer.Align();
    transfer.Transfer(m_SavedProperties, "m_SavedProperties");
}

void RegisterMaterialClasses(TypeRegistry& registry);
