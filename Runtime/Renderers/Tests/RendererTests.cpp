#include "Runtime/Renderers/MeshRenderer.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Player/Tests/SettingsTransferSupport.h"
#include "Runtime/ScriptComponents/ScriptManager.h"

#include <gtest/gtest.h>

#include <cstring>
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

Owned<MeshRenderer> MakeRenderer()
{
    MeshRenderer* renderer = Object::Produce<MeshRenderer>();
    renderer->Reset();
    return Owned<MeshRenderer>(renderer);
}

Owned<Material> MakeMaterial(const char* name)
{
    Material* material = Object::Produce<Material>();
    material->Reset();
    material->SetName(name);
    return Owned<Material>(material);
}

TEST(RendererTest, ANewRendererStoresItsDefaultsAndReadsThemBack)
{
    Owned<MeshRenderer> renderer = MakeRenderer();
    EXPECT_EQ(MeshRenderer::kRendererType, renderer->GetRendererType());
    EXPECT_EQ(0, renderer->GetMaterialCount());
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*renderer);
    // Component part (game object reference, 12 bytes), seven bytes, padding, two UInt16,
    // eight floats, the material count, padding-free static batch info, three references,
    // the sorting fields.
    ASSERT_EQ(size_t(12 + 8 + 4 + 32 + 4 + 4 + 36 + 8), bytes.size());
    const uint8_t flags[7] = {1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(0, std::memcmp(flags, &bytes[12], 7));
    Owned<MeshRenderer> copy = MakeRenderer();
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *copy));
    EXPECT_EQ(renderer->GetSettingsWord(), copy->GetSettingsWord());
    EXPECT_TRUE(copy->GetEnabled());

    const TypeTree tree = SettingsTransfer::Tree(*renderer);
    const std::vector<std::string> fields = SettingsTransfer::RootFields(tree);
    ASSERT_EQ(20u, fields.size());
    EXPECT_EQ("m_Enabled:bool", fields[1]);
    EXPECT_EQ("m_CastShadows:UInt8", fields[2]);
    EXPECT_EQ("m_Materials:vector", fields[12]);
    EXPECT_EQ("m_StaticBatchInfo:StaticBatchInfo", fields[13]);
    EXPECT_EQ("m_SortingOrder:SInt16", fields[19]);
}

TEST(RendererTest, TheEnabledFlagIsTheComponentsAndIsStored)
{
    Owned<MeshRenderer> renderer = MakeRenderer();
    Virel::Component& component = *renderer;
    EXPECT_TRUE(component.CanBeEnabled());
    ConsoleCapture capture;
    component.SetEnabled(false);
    EXPECT_FALSE(capture.Contains("does not support SetEnabled"));
    EXPECT_FALSE(component.GetEnabled());
    Owned<MeshRenderer> copy = MakeRenderer();
    ASSERT_TRUE(SettingsTransfer::Read(SettingsTransfer::Write(*renderer), *copy));
    EXPECT_FALSE(copy->GetEnabled());
}

TEST(RendererTest, StoredSettingsAreCutToTheirBitRanges)
{
    Owned<MeshRenderer> renderer = MakeRenderer();
    std::vector<uint8_t> bytes = SettingsTransfer::Write(*renderer);
    bytes[12 + 1] = 5; // m_CastShadows: two bits
    bytes[12 + 2] = 0; // m_ReceiveShadows
    Owned<MeshRenderer> copy = MakeRenderer();
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *copy));
    EXPECT_EQ(1u, copy->GetSetting(Renderer::kCastShadows));
    EXPECT_EQ(0u, copy->GetSetting(Renderer::kReceiveShadows));
    EXPECT_EQ(uint32_t(MeshRenderer::kRendererType), copy->GetSetting(Renderer::kRendererType));
}

TEST(RendererTest, MaterialsRoundTripAndTheBatchRangeFollowsTheCount)
{
    Owned<MeshRenderer> renderer = MakeRenderer();
    Owned<Material> a = MakeMaterial("A");
    Owned<Material> b = MakeMaterial("B");
    renderer->SetMaterialCount(5);
    renderer->SetMaterial(a->GetInstanceID(), 0);
    renderer->SetMaterial(b->GetInstanceID(), 4);
    renderer->SetStaticBatchInfo(StaticBatchInfo{2, 5});
    renderer->SetMaterialCount(3);
    EXPECT_EQ(3, renderer->GetStaticBatchInfo().subMeshCount);
    EXPECT_EQ(2, renderer->GetStaticBatchInfo().firstSubMesh);
    EXPECT_EQ(a.get(), renderer->GetMaterial(0));
    EXPECT_EQ(nullptr, renderer->GetMaterial(1));
    EXPECT_EQ(nullptr, renderer->GetMaterial(3));
    EXPECT_EQ(nullptr, renderer->GetMaterial(-1));

    Owned<MeshRenderer> copy = MakeRenderer();
    ASSERT_TRUE(SettingsTransfer::Read(SettingsTransfer::Write(*renderer), *copy));
    ASSERT_EQ(3, copy->GetMaterialCount());
    EXPECT_EQ(a->GetInstanceID(), copy->GetMaterialID(0));
    EXPECT_EQ(3, copy->GetStaticBatchInfo().subMeshCount);

    SettingsTransfer::MapReferences remap;
    remap.table[a->GetInstanceID()] = 99;
    SettingsTransfer::Remap(*copy, remap);
    EXPECT_EQ(99, copy->GetMaterialID(0));
    // The component's game object, three materials, then the three transform and object references.
    EXPECT_EQ(7u, remap.visited.size());
}

TEST(RendererTest, TheOwnMaterialIsMadeOnceAndGrowsTheSlotList)
{
    SetPlayModeActive(true);
    Owned<MeshRenderer> renderer = MakeRenderer();
    Owned<Material> shared = MakeMaterial("Skin");
    const int32_t mainTexture = FastPropertyName::FromName(kMainTextureProperty);
    shared->m_SavedProperties.GetOrAddTexEnv(mainTexture).m_Texture.SetInstanceID(12);
    renderer->SetMaterialCount(1);
    renderer->SetMaterial(shared->GetInstanceID(), 0);

    Material* own = renderer->GetInstantiatedMaterial(0);
    ASSERT_NE(nullptr, own);
    EXPECT_NE(shared.get(), own);
    EXPECT_STREQ("Skin (Instance)", own->GetName());
    EXPECT_EQ(own, renderer->GetMaterial(0));
    EXPECT_EQ(own, renderer->GetInstantiatedMaterial(0));
    EXPECT_EQ(12, own->m_SavedProperties.GetOrAddTexEnv(mainTexture).m_Texture.GetInstanceID());

    Material* third = renderer->GetInstantiatedMaterial(3);
    ASSERT_EQ(4, renderer->GetMaterialCount());
    EXPECT_EQ(0, renderer->GetMaterialID(1));
    EXPECT_EQ(0, renderer->GetMaterialID(2));
    EXPECT_EQ(third, renderer->GetMaterial(3));
    Object::Delete(own);
    Object::Delete(third);

    SetPlayModeActive(false);
    ConsoleCapture capture;
    Material* editCopy = renderer->GetInstantiatedMaterial(1);
    EXPECT_NE(nullptr, editCopy);
    EXPECT_TRUE(capture.Contains("Instantiating material due to calling renderer.material during edit mode."));
    Object::Delete(editCopy);
}
} // namespace
