#include "Runtime/Materials/Material.h"

#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
struct ObjectDeleter
{
    void operator()(Object* object) const { Object::Delete(object); }
};
template <typename T> using Owned = std::unique_ptr<T, ObjectDeleter>;

Owned<Material> MakeMaterial(const char* name)
{
    Material* material = Object::Produce<Material>();
    material->Reset();
    material->SetName(name);
    return Owned<Material>(material);
}

template <typename Entry> std::vector<std::string> Names(const dynamic_array<Entry>& entries)
{
    std::vector<std::string> names;
    for (const Entry& entry : entries)
        names.push_back(entry.first.c_str());
    return names;
}

TEST(MaterialTest, TextureSlotsAreAddedSetAndCleared)
{
    Owned<Material> material = MakeMaterial("Ball");
    Owned<Texture2D> texture(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    EXPECT_FALSE(material->HasTextureProperty(kMainTextureProperty));
    EXPECT_EQ(nullptr, material->GetTexture(kMainTextureProperty));
    material->SetTextureInstanceID(kMainTextureProperty, texture->GetInstanceID());
    EXPECT_TRUE(material->HasTextureProperty(kMainTextureProperty));
    EXPECT_EQ(texture.get(), material->GetTexture(kMainTextureProperty));
    // Setting again replaces the texture of the one entry.
    material->SetTextureInstanceID(kMainTextureProperty, 0);
    EXPECT_EQ(1u, material->m_SavedProperties.m_TexEnvs.size());
    EXPECT_EQ(0, material->GetTextureInstanceID(kMainTextureProperty));
    EXPECT_EQ(0, material->GetTextureInstanceID(nullptr));
}

TEST(MaterialTest, StreamedRoundTripSortsTheMapsAndKeepsTheFirstOfEqualNames)
{
    Owned<Material> material = MakeMaterial("Lane");
    material->m_ShaderKeywords = "_GLOSS";
    material->m_DoubleSidedGI = true;
    material->m_CustomRenderQueue = 2450;
    material->SetTextureInstanceID("_MainTex", 41);
    material->SetTextureInstanceID("_BumpMap", 42);
    material->m_SavedProperties.m_TexEnvs[0].second.m_Scale = Vector2f(2.0f, 3.0f);
    MaterialPropertySheet::FloatEntry shine;
    shine.first = "_Shine";
    shine.second = 0.5f;
    MaterialPropertySheet::FloatEntry again = shine;
    again.second = 0.9f;
    MaterialPropertySheet::FloatEntry alpha;
    alpha.first = "_Alpha";
    alpha.second = 1.0f;
    material->m_SavedProperties.m_Floats.push_back(shine);
    material->m_SavedProperties.m_Floats.push_back(alpha);
    material->m_SavedProperties.m_Floats.push_back(again);
    StoredPair<core::string, core::string> tag;
    tag.first = "RenderType";
    tag.second = "Opaque";
    material->m_StringTagMap.push_back(tag);
    material->m_DisabledShaderPasses.push_back(core::string("SHADOWCASTER"));

    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*material);
    Owned<Material> copy = MakeMaterial("");
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *copy));
    EXPECT_STREQ("Lane", copy->GetName());
    EXPECT_STREQ("_GLOSS", copy->m_ShaderKeywords.c_str());
    EXPECT_TRUE(copy->m_DoubleSidedGI);
    EXPECT_EQ(2450, copy->m_CustomRenderQueue);
    EXPECT_EQ(4u, copy->m_LightmapFlags);
    EXPECT_EQ((std::vector<std::string>{"_BumpMap", "_MainTex"}), Names(copy->m_SavedProperties.m_TexEnvs));
    EXPECT_EQ(41, copy->GetTextureInstanceID("_MainTex"));
    EXPECT_FLOAT_EQ(3.0f, copy->m_SavedProperties.m_TexEnvs[1].second.m_Scale.y);
    ASSERT_EQ((std::vector<std::string>{"_Alpha", "_Shine"}), Names(copy->m_SavedProperties.m_Floats));
    EXPECT_FLOAT_EQ(0.5f, copy->m_SavedProperties.m_Floats[1].second);
    ASSERT_EQ(1u, copy->m_StringTagMap.size());
    EXPECT_STREQ("Opaque", copy->m_StringTagMap[0].second.c_str());
    ASSERT_EQ(1u, copy->m_DisabledShaderPasses.size());
    EXPECT_STREQ("SHADOWCASTER", copy->m_DisabledShaderPasses[0].c_str());

    // The checked read through the stored description gives the same material.
    const TypeTree tree = SettingsTransfer::Tree(*material);
    Owned<Material> checked = MakeMaterial("");
    ASSERT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, *checked));
    EXPECT_EQ(42, checked->GetTextureInstanceID("_BumpMap"));
    EXPECT_EQ(2u, checked->m_SavedProperties.m_Floats.size());
    EXPECT_EQ(2450, checked->m_CustomRenderQueue);
}

TEST(MaterialTest, StoredDescriptionAndReferences)
{
    Owned<Material> material = MakeMaterial("Pin");
    material->m_Shader.SetInstanceID(7);
    material->SetTextureInstanceID("_MainTex", 8);
    material->SetTextureInstanceID("_Detail", 9);
    const TypeTree tree = SettingsTransfer::Tree(*material);
    EXPECT_EQ((std::vector<std::string>{"m_Name:string", "m_Shader:PPtr<Shader>", "m_ShaderKeywords:string",
                                        "m_LightmapFlags:unsigned int", "m_EnableInstancingVariants:bool",
                                        "m_DoubleSidedGI:bool", "m_CustomRenderQueue:int", "stringTagMap:map",
                                        "disabledShaderPasses:vector", "m_SavedProperties:VirelPropertySheet"}),
              SettingsTransfer::RootFields(tree));
    const TypeTreeIterator sheet = SettingsTransfer::Child(tree.Root(), "m_SavedProperties");
    ASSERT_FALSE(sheet.IsNull());
    EXPECT_FALSE(SettingsTransfer::Child(sheet, "m_TexEnvs").IsNull());
    EXPECT_FALSE(SettingsTransfer::Child(sheet, "m_Colors").IsNull());

    SettingsTransfer::MapReferences remap;
    remap.table[8] = 80;
    SettingsTransfer::Remap(*material, remap);
    EXPECT_EQ((std::vector<int32_t>{7, 9, 8}), remap.visited);
    EXPECT_EQ(80, material->GetTextureInstanceID("_MainTex"));
}

TEST(MaterialTest, EachOwnerGetsOneCopyOfItsOwn)
{
    Owned<Material> shared = MakeMaterial("BallSkin");
    shared->SetTextureInstanceID(kMainTextureProperty, 5);
    Owned<Material> renderer = MakeMaterial("stands in for a renderer");

    Owned<Material> copy(Material::GetInstantiatedMaterial(shared.get(), *renderer));
    ASSERT_NE(shared.get(), copy.get());
    EXPECT_STREQ("BallSkin (Instance)", copy->GetName());
    EXPECT_EQ(renderer->GetInstanceID(), copy->GetOwner());
    EXPECT_EQ(5, copy->GetTextureInstanceID(kMainTextureProperty));
    EXPECT_EQ(copy.get(), Material::GetInstantiatedMaterial(copy.get(), *renderer));
    copy->SetTextureInstanceID(kMainTextureProperty, 6);
    EXPECT_EQ(5, shared->GetTextureInstanceID(kMainTextureProperty));
    EXPECT_EQ(0, shared->GetOwner());

    Owned<Material> empty(Material::GetInstantiatedMaterial(nullptr, *renderer));
    EXPECT_STREQ("Default-Material (Instance)", empty->GetName());
}
} // namespace
