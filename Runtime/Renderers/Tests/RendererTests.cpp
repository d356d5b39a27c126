/*
 * Checks how a mesh renderer keeps its settings, materials, batch range, sorting data and custom
 * properties. Many tests write a renderer to bytes through SettingsTransfer, sometimes patch those
 * bytes at fixed offsets, and read them into a second renderer, so the offsets depend on the
 * stored layout that the first test pins down. Renderers without a scene come from MakeRenderer
 * and free themselves; those on game objects are destroyed by hand at the end of their test. The
 * visibility log and the play-mode flag outlive a test, so the tests that touch them reset them.
 */
#include "Runtime/Renderers/MeshRenderer.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"
#include "Runtime/Renderers/Tests/VisibilityProbe.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/ScriptManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Lets a unique_ptr give engine objects back through Object::Delete, the counterpart of
// Object::Produce, where the default deleter would use plain delete.
struct ObjectDeleter
{
    void operator()(Object* object) const { Object::Delete(object); }
};
// For objects a test owns outright. A component on a game object must not be held this way, since
// destroying the game object already takes it down.
template <typename T> using Owned = std::unique_ptr<T, ObjectDeleter>;

Owned<MeshRenderer> MakeRenderer()
{
    MeshRenderer* renderer = Object::Produce<MeshRenderer>();
    // Reset puts the default values in place; the tests rely on it for the renderer they write and
    // for the copy they read into.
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
    // With no materials the sum is 120 bytes. The setting bytes start at 12, the lightmap indices
    // at 20, the floats at 24, the material count at 56, the batch info at 60, the three
    // references at 64, the sorting fields at 100 and the last reference at 108. Tests further
    // down patch bytes by these offsets, so a new stored field moves them too.
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*renderer);
    // Component part (game object reference, 12 bytes), seven bytes, padding, two UInt16,
    // eight floats, the material count, padding-free static batch info, three references,
    // the sorting fields, then the mesh renderer's additional-streams reference.
    ASSERT_EQ(size_t(12 + 8 + 4 + 32 + 4 + 4 + 36 + 8 + 12), bytes.size());
    // The eighth byte, at offset 19, is padding and stays out of the comparison.
    const uint8_t flags[7] = {1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(0, std::memcmp(flags, &bytes[12], 7));
    Owned<MeshRenderer> copy = MakeRenderer();
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *copy));
    EXPECT_EQ(renderer->GetSettingsWord(), copy->GetSettingsWord());
    EXPECT_TRUE(copy->GetEnabled());

    const TypeTree tree = SettingsTransfer::Tree(*renderer);
    const std::vector<std::string> fields = SettingsTransfer::RootFields(tree);
    // Entry 0 is the component part and 1 to 7 are the setting bytes. The two lightmap indices
    // take 8 and 9, the eight floats form two fields at 10 and 11, the references are 14 to 16 and
    // the sorting fields 17 to 19.
    ASSERT_EQ(21u, fields.size());
    EXPECT_EQ("m_Enabled:bool", fields[1]);
    EXPECT_EQ("m_CastShadows:UInt8", fields[2]);
    EXPECT_EQ("m_Materials:vector", fields[12]);
    EXPECT_EQ("m_StaticBatchInfo:StaticBatchInfo", fields[13]);
    EXPECT_EQ("m_SortingOrder:SInt16", fields[19]);
    EXPECT_EQ("m_AdditionalVertexStreams:PPtr<Mesh>", fields[20]);

    EXPECT_EQ(BaseRenderer::kDefaultSortingKey, copy->GetSortingKey());
    // The group id has twenty bits, so the default is all ones; with order 0 the whole group word
    // is 0xFFFFF000.
    EXPECT_EQ(0xFFFFFu, copy->GetSortingGroupID(0));
    EXPECT_EQ(0u, copy->GetSortingGroupOrder(0));
    EXPECT_EQ(nullptr, copy->GetCustomProperties());
    EXPECT_FALSE(copy->IsInScene());
}

TEST(RendererTest, EveryStoredFieldComesBackStreamedAndChecked)
{
    Owned<MeshRenderer> renderer = MakeRenderer();
    // Two material references add 24 bytes in the middle of the stream, so it is 144 bytes long
    // here.
    renderer->SetMaterialCount(2);
    // The id comes first and the slot second. This id and the two below need not name live
    // objects, because the checks compare ids and bytes.
    renderer->SetMaterial(4711, 1);
    renderer->SetStaticBatchInfo(StaticBatchInfo{3, 2});
    renderer->SetStaticBatchRoot(PPtr<Transform>(815));
    renderer->SetSortingLayerAndOrder(2, -3);
    renderer->SetAdditionalVertexStreams(5150);
    std::vector<uint8_t> bytes = SettingsTransfer::Write(*renderer);
    // The fields without setters of their own: the seven setting bytes, both lightmap indices,
    // the first tiling value and the stored sorting layer id.
    const uint8_t settings[7] = {0, 2, 0, 0, 2, 3, 0};
    // Each value differs from the default of 1, so a setting the read skipped would keep its 1 and
    // fail the checks below.
    std::memcpy(&bytes[12], settings, sizeof(settings));
    const uint16_t lightmaps[2] = {7, 3};
    // Offset 20 is the 12-byte component part, the seven setting bytes and one byte of padding.
    std::memcpy(&bytes[20], lightmaps, sizeof(lightmaps));
    const float tiling = 0.25f;
    std::memcpy(&bytes[24], &tiling, sizeof(tiling));
    const int32_t layerId = 77;
    // Counted from the end, because the material list ahead of it varies in length: 8 bytes of
    // sorting fields and the 12-byte streams reference make 20, which is offset 124 of 144.
    std::memcpy(&bytes[bytes.size() - 20], &layerId, sizeof(layerId));

    Owned<MeshRenderer> streamed = MakeRenderer();
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *streamed));
    // Writing the copy again and comparing whole streams also covers the stored fields that have
    // no getter check here.
    EXPECT_EQ(bytes, SettingsTransfer::Write(*streamed));
    EXPECT_FALSE(streamed->GetEnabled());
    EXPECT_EQ(2u, streamed->GetSetting(Renderer::kCastShadows));
    EXPECT_EQ(3u, streamed->GetSetting(Renderer::kLightProbeUsage));
    EXPECT_EQ(0u, streamed->GetSetting(Renderer::kDynamicOccludee));
    // The type shares the settings accessor with the stored values, but none of the patched bytes
    // may change it.
    EXPECT_EQ(uint32_t(MeshRenderer::kRendererType), streamed->GetSetting(Renderer::kRendererType));
    EXPECT_EQ(77, streamed->GetStoredSortingLayerID());
    EXPECT_EQ(4711, streamed->GetMaterialID(1));
    EXPECT_EQ(5150, streamed->GetAdditionalVertexStreamsId());

    Owned<MeshRenderer> checked = MakeRenderer();
    // The checked read is told the layout by a type tree. The patches changed values and no sizes,
    // so the tree of the renderer that wrote the bytes still fits them.
    ASSERT_TRUE(SettingsTransfer::CheckedRead(bytes, SettingsTransfer::Tree(*renderer), *checked));
    EXPECT_EQ(bytes, SettingsTransfer::Write(*checked));
}

TEST(RendererTest, SortingKeysOrderByLayerFirstThenByOrder)
{
    struct Case
    {
        int16_t layer;
        int16_t order;
        uint32_t key;
    };
    // Layer and order are each shifted up by 0x8000 and placed in the high and low half, so that
    // an unsigned comparison follows the signed order. Layer -1 gives 0x7FFF and order 32767 gives
    // 0xFFFF, together 0x7FFFFFFF, just below 0x80000000 for layer 0 with order -32768.
    const Case cases[] = {
        {0, 0, 0x80008000u},  {0, 1, 0x80008001u},      {0, -1, 0x80007FFFu}, {1, 0, 0x80018000u},
        {-1, 0, 0x7FFF8000u}, {-1, 32767, 0x7FFFFFFFu}, {-32768, -32768, 0u}, {32767, 32767, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.key, BaseRenderer::PackSortingKey(c.layer, c.order)) << c.layer << " " << c.order;
    // Layer -1 with its largest order still sorts before layer 0 with its smallest.
    EXPECT_LT(BaseRenderer::PackSortingKey(-1, 32767), BaseRenderer::PackSortingKey(0, -32768));

    // A read renderer takes its key from the stored layer and order once loaded.
    Owned<MeshRenderer> renderer = MakeRenderer();
    // The setter updates the key at once: 0x7FFF for layer -1 and 0x8005 for order 5 make
    // 0x7FFF8005.
    renderer->SetSortingLayerAndOrder(-1, 5);
    EXPECT_EQ(BaseRenderer::PackSortingKey(-1, 5), renderer->GetSortingKey());
    Owned<MeshRenderer> copy = MakeRenderer();
    ASSERT_TRUE(SettingsTransfer::Read(SettingsTransfer::Write(*renderer), *copy));
    EXPECT_EQ(-1, copy->GetSortingLayer());
    EXPECT_EQ(5, copy->GetSortingOrder());
    // The key is not among the stored fields, so the copy is awakened before its key is compared.
    copy->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(BaseRenderer::PackSortingKey(-1, 5), copy->GetSortingKey());
}

TEST(RendererTest, SortingGroupWordKeepsGroupAndOrderApart)
{
    Owned<MeshRenderer> renderer = MakeRenderer();
    // The group takes the upper twenty bits of the word and the order the lower twelve: 0x12345
    // shifted by twelve, plus 0xABC, is 0x12345ABC.
    renderer->SetSortingGroupID(0, 0x12345);
    renderer->SetSortingGroupOrder(0, 0xABC);
    EXPECT_EQ(0x12345ABCu, renderer->GetSortingGroupWord());
    renderer->SetSortingGroupOrder(0, 0x1FFF); // cut to twelve bits, the group stays
    EXPECT_EQ(0x12345u, renderer->GetSortingGroupID(0));
    EXPECT_EQ(0xFFFu, renderer->GetSortingGroupOrder(0));
    // The packed form holds the sorting key in its upper 32 bits and the group word in its lower
    // 32, so comparing two packed values compares the keys first.
    renderer->SetPackedSortingData(0, (uint64_t(0x80017FFFu) << 32) | 0xFFFFF000u);
    EXPECT_EQ(0x80017FFFu, renderer->GetSortingKey());
    EXPECT_EQ((uint64_t(0x80017FFFu) << 32) | 0xFFFFF000u, renderer->GetPackedSortingData(0));
}

TEST(RendererTest, TheSubMeshOfAMaterialStaysInsideTheBatchRange)
{
    struct Case
    {
        StaticBatchInfo batch;
        int material;
        int subMesh;
    };
    // A count of 0 sets no limit, and the result is the first sub-mesh plus the material index: 3
    // + 1 = 4. Otherwise the index stops at count - 1, so material 5 of the range {3, 2} gives 3 +
    // 1 = 4 as well.
    const Case cases[] = {
        {{0, 0}, 0, 0}, {{0, 0}, 1, 1}, {{3, 0}, 1, 4}, {{3, 2}, 0, 3}, {{3, 2}, 1, 4}, {{3, 2}, 5, 4},
    };
    Owned<MeshRenderer> renderer = MakeRenderer();
    renderer->SetMaterialCount(2);
    for (const Case& c : cases)
    {
        renderer->SetStaticBatchInfo(c.batch);
        EXPECT_EQ(c.subMesh, renderer->GetSubMeshIndexForMaterial(c.material))
            << c.batch.firstSubMesh << "+" << c.batch.subMeshCount << " material " << c.material;
    }
}

TEST(RendererTest, AReadBatchRangeWiderThanTheMaterialsIsClamped)
{
    Owned<MeshRenderer> renderer = MakeRenderer();
    renderer->SetMaterialCount(2);
    renderer->SetStaticBatchInfo(StaticBatchInfo{1, 2});
    std::vector<uint8_t> bytes = SettingsTransfer::Write(*renderer);
    // The static batch info follows the two material references (12 bytes each).
    const size_t batchAt = 12 + 8 + 4 + 32 + 4 + 2 * 12;
    // Makes sure the offset, 84 + 2 = 86, really hits the low byte of the sub-mesh count before it
    // is patched. This assumes the low byte is stored first.
    ASSERT_EQ(2, bytes[batchAt + 2]);
    Owned<MeshRenderer> copy = MakeRenderer();
    {
        // This capture has its own scope, so the one below sees the output of the second read
        // alone.
        ConsoleCapture capture;
        ASSERT_TRUE(SettingsTransfer::Read(bytes, *copy));
        EXPECT_FALSE(capture.Contains("static-batch range")) << "a range within the materials is kept quietly";
    }
    // The high byte stays 0, so the stored count becomes 200. With two materials it is cut to 2,
    // while the first sub-mesh keeps its 1.
    bytes[batchAt + 2] = 200;
    ConsoleCapture capture;
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *copy));
    EXPECT_EQ(1, copy->GetStaticBatchInfo().firstSubMesh);
    EXPECT_EQ(2, copy->GetStaticBatchInfo().subMeshCount);
    EXPECT_TRUE(capture.Contains("The static-batch range of 200 sub-meshes is cut to the renderer's 2 materials."))
        << capture.Text();
}

TEST(RendererTest, CustomPropertiesAreCopiedWhileSomeoneElseHoldsThem)
{
    Owned<MeshRenderer> renderer = MakeRenderer();
    // The returned pointer adds no reference: the count of 1 is the renderer's own. While it stays
    // 1, asking again gives the same sheet.
    ShaderPropertySheet* sheet = renderer->GetOrCreateCustomProperties();
    ASSERT_NE(nullptr, sheet);
    EXPECT_EQ(1, sheet->GetRefCount());
    EXPECT_EQ(sheet, renderer->GetOrCreateCustomProperties());

    const int32_t tint = FastPropertyName::FromName("_Tint");
    // The index is used without a check, so this may be called only on sheets that hold the tint.
    const auto floatOf = [tint](const ShaderPropertySheet* properties)
    { return properties->GetFloat(properties->FindPropertyIndex(tint, kShaderPropFloat)); };
    sheet->SetFloat(tint, 0, 0.5f);
    sheet->AddRef(); // a render job still reads it
    // With two references the sheet counts as shared. The renderer makes itself a copy with the
    // same values and drops its reference to the old sheet, whose count falls from 2 to 1.
    ShaderPropertySheet* own = renderer->GetOrCreateCustomProperties();
    ASSERT_NE(sheet, own);
    EXPECT_EQ(1, sheet->GetRefCount());
    EXPECT_EQ(1, own->GetRefCount());
    EXPECT_FLOAT_EQ(0.5f, floatOf(own));
    own->SetFloat(tint, 0, 2.0f);
    EXPECT_FLOAT_EQ(0.5f, floatOf(sheet));
    EXPECT_FLOAT_EQ(2.0f, floatOf(own));
    // Gives back the reference taken above, which is the last one, so sheet must not be used from
    // here on.
    sheet->Release();

    renderer->ReleaseCustomProperties();
    EXPECT_EQ(nullptr, renderer->GetCustomProperties());
}

TEST(RendererTest, StaticallyBatchedRenderersArePlacedByTheirRootOrTheIdentityTransform)
{
    GameObject* go = CreateGameObject("Batched", {"Transform", "MeshRenderer"});
    GameObject* root = CreateGameObject("Root", {"Transform"});
    ASSERT_NE(nullptr, go);
    ASSERT_NE(nullptr, root);
    MeshRenderer* renderer = go->QueryComponent<MeshRenderer>();
    Transform* own = static_cast<Transform*>(go->GetTransformComponent());
    EXPECT_EQ(own, renderer->GetTransform());

    // The material count comes first because the batch range is held to it; shrinking the count
    // cuts the range.
    renderer->SetMaterialCount(2);
    renderer->SetStaticBatchInfo(StaticBatchInfo{0, 2});
    // Batched but without a root, the renderer answers with the shared identity transform instead
    // of its own. That transform has a game object of its own, which the test leaves alone.
    Transform* identity = renderer->GetTransform();
    ASSERT_NE(nullptr, identity);
    EXPECT_EQ(Renderer::GetIdentityTransform(), identity);
    EXPECT_STREQ("InternalIdentityTransform", identity->GetGameObjectPtr()->GetName());
    EXPECT_EQ(125u, identity->GetGameObjectPtr()->GetHideFlags());

    Transform* rootTransform = static_cast<Transform*>(root->GetTransformComponent());
    renderer->SetStaticBatchRoot(PPtr<Transform>(rootTransform->GetInstanceID()));
    EXPECT_EQ(rootTransform, renderer->GetTransform());
    // Clearing the batch info also ends the effect of the root, so the renderer is placed by its
    // own transform again.
    renderer->ClearStaticBatchInfo();
    EXPECT_EQ(own, renderer->GetTransform());
    DestroyObjectImmediate(go);
    DestroyObjectImmediate(root);
}

// Logs the visible flag as it is at the moment of the call, which shows whether the flag changed
// before or after the event. The cast is unchecked, so it may be registered on renderers only.
void RecordEvent(void* /*userData*/, Object* object, int eventKind)
{
    const Renderer* renderer = static_cast<const Renderer*>(object);
    VisibilityProbe::Log().push_back("event " + std::to_string(eventKind) +
                                     " visible=" + std::to_string(renderer->GetSetting(Renderer::kVisible)));
}

TEST(RendererTest, VisibilityMessagesAndEventCallbacksComeInTheirOrder)
{
    GameObject* go = CreateGameObject("Seen", {"Transform", "MeshRenderer", "VisibilityProbe"});
    ASSERT_NE(nullptr, go);
    MeshRenderer* renderer = go->QueryComponent<MeshRenderer>();
    ASSERT_NE(nullptr, go->QueryComponent<VisibilityProbe>());
    Object::AddEventCallback(renderer, &RecordEvent, nullptr);
    // The log is shared by everything that writes to it, so it starts empty here and is emptied
    // again below.
    VisibilityProbe::Log().clear();

    renderer->BecameVisible();
    EXPECT_EQ(1u, renderer->GetSetting(Renderer::kVisible));
    EXPECT_TRUE(renderer->IsVisibleInScene());
    renderer->BecameInvisible();
    EXPECT_EQ(0u, renderer->GetSetting(Renderer::kVisible));
    // The flag changes before anyone is told, in both directions. On appearing the event comes
    // before the component message; on vanishing the message comes first.
    const std::vector<std::string> expected = {"event 0 visible=1", "OnBecameVisible visible=1",
                                               "OnBecameInvisible visible=0", "event 1 visible=0"};
    EXPECT_EQ(expected, VisibilityProbe::Log());

    Object::RemoveEventCallback(renderer, &RecordEvent, nullptr);
    DestroyObjectImmediate(go);
    VisibilityProbe::Log().clear();

    // Seen, but not in the culled scene.
    Owned<MeshRenderer> detached = MakeRenderer();
    // The flag can be set without a game object, but being visible in the scene also needs a place
    // in the scene.
    detached->BecameVisible();
    EXPECT_EQ(1u, detached->GetSetting(Renderer::kVisible));
    EXPECT_FALSE(detached->IsVisibleInScene());
}

TEST(RendererTest, TheEnabledFlagIsTheComponentsAndIsStored)
{
    Owned<MeshRenderer> renderer = MakeRenderer();
    // The calls go through the base type, as code that knows nothing of renderers would make them.
    Virel::Component& component = *renderer;
    EXPECT_TRUE(component.CanBeEnabled());
    ConsoleCapture capture;
    component.SetEnabled(false);
    EXPECT_FALSE(capture.Contains("does not support SetEnabled"));
    EXPECT_FALSE(component.GetEnabled());
    Owned<MeshRenderer> copy = MakeRenderer();
    // The copy starts out enabled, so the false it ends with can only come from the stream.
    ASSERT_TRUE(SettingsTransfer::Read(SettingsTransfer::Write(*renderer), *copy));
    EXPECT_FALSE(copy->GetEnabled());
}

TEST(RendererTest, StoredSettingsAreCutToTheirBitRanges)
{
    Owned<MeshRenderer> renderer = MakeRenderer();
    std::vector<uint8_t> bytes = SettingsTransfer::Write(*renderer);
    // 5 is binary 101, and its low two bits leave 1. Receive-shadows is stored as 0, so that a bit
    // running over into it would be noticed.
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
    // Shrinking from five slots to three drops the material in slot 4 and cuts the batch count
    // from 5 to 3. The first sub-mesh is not adjusted.
    renderer->SetMaterialCount(3);
    EXPECT_EQ(3, renderer->GetStaticBatchInfo().subMeshCount);
    EXPECT_EQ(2, renderer->GetStaticBatchInfo().firstSubMesh);
    EXPECT_EQ(a.get(), renderer->GetMaterial(0));
    // Slot 1 exists but was never filled; 3 and -1 lie outside the list. The getter answers null
    // for both kinds.
    EXPECT_EQ(nullptr, renderer->GetMaterial(1));
    EXPECT_EQ(nullptr, renderer->GetMaterial(3));
    EXPECT_EQ(nullptr, renderer->GetMaterial(-1));

    Owned<MeshRenderer> copy = MakeRenderer();
    ASSERT_TRUE(SettingsTransfer::Read(SettingsTransfer::Write(*renderer), *copy));
    ASSERT_EQ(3, copy->GetMaterialCount());
    EXPECT_EQ(a->GetInstanceID(), copy->GetMaterialID(0));
    EXPECT_EQ(3, copy->GetStaticBatchInfo().subMeshCount);

    SettingsTransfer::MapReferences remap;
    // The table replaces one id. The visited list counts references whether or not they are
    // replaced, including the two empty material slots.
    remap.table[a->GetInstanceID()] = 99;
    SettingsTransfer::Remap(*copy, remap);
    EXPECT_EQ(99, copy->GetMaterialID(0));
    // The component's game object, three materials, the three transform and object references,
    // then the additional-streams mesh.
    EXPECT_EQ(8u, remap.visited.size());
}

TEST(RendererTest, TheOwnMaterialIsMadeOnceAndGrowsTheSlotList)
{
    // Play mode is a global flag. In edit mode the same call logs a message, which the end of the
    // test checks.
    SetPlayModeActive(true);
    Owned<MeshRenderer> renderer = MakeRenderer();
    Owned<Material> shared = MakeMaterial("Skin");
    const int32_t mainTexture = FastPropertyName::FromName(kMainTextureProperty);
    // A texture id on the shared material shows later that the instance took over its saved
    // properties.
    shared->m_SavedProperties.GetOrAddTexEnv(mainTexture).m_Texture.SetInstanceID(12);
    renderer->SetMaterialCount(1);
    renderer->SetMaterial(shared->GetInstanceID(), 0);

    // Clones the slot's material, puts the clone into the slot and returns it. The second request
    // finds the clone there and does not clone again.
    Material* own = renderer->GetInstantiatedMaterial(0);
    ASSERT_NE(nullptr, own);
    EXPECT_NE(shared.get(), own);
    EXPECT_STREQ("Skin (Instance)", own->GetName());
    EXPECT_EQ(own, renderer->GetMaterial(0));
    EXPECT_EQ(own, renderer->GetInstantiatedMaterial(0));
    EXPECT_EQ(12, own->m_SavedProperties.GetOrAddTexEnv(mainTexture).m_Texture.GetInstanceID());

    // Slot 3 lies past the single slot, so the list grows to four and the slots between stay empty
    // with id 0.
    Material* third = renderer->GetInstantiatedMaterial(3);
    ASSERT_EQ(4, renderer->GetMaterialCount());
    EXPECT_EQ(0, renderer->GetMaterialID(1));
    EXPECT_EQ(0, renderer->GetMaterialID(2));
    EXPECT_EQ(third, renderer->GetMaterial(3));
    // The test deletes the materials made for the renderer itself.
    Object::Delete(own);
    Object::Delete(third);

    SetPlayModeActive(false);
    ConsoleCapture capture;
    // Slot 1 is empty, yet the call still yields a material.
    Material* editCopy = renderer->GetInstantiatedMaterial(1);
    EXPECT_NE(nullptr, editCopy);
    EXPECT_TRUE(capture.Contains("Instantiating material due to calling renderer.material during edit mode."));
    Object::Delete(editCopy);
}
} // namespace
