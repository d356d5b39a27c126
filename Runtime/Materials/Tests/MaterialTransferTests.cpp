/*
 * Holds the serialized form of a Material in place. Plain mirror structs write the expected bytes
 * field by field, and the tests compare those bytes with what a Material writes or feed them to
 * its reads. Other tests write a Material and read it into a freshly reset one, either from the
 * bytes alone or with the type tree beside them. The rest cover version-2 sheets, the type tree
 * and reference remapping, a material written before it has shared data, and a file with one
 * damaged object. A change to the field order, versions or alignment of Material has to be matched
 * in the mirror structs and in the expected field list.
 */
#include "Runtime/Materials/Material.h"

#include "Runtime/Materials/Testing/MaterialTestSupport.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Persistent/ObjectWriting.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Serialize/StoredMapTransfer.h"
#include "Runtime/Serialize/StoredPair.h"
#include "Runtime/Serialize/Testing/MemorySerializedFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using material_test::MaterialShaderTest;
using material_test::Name;
using runtime_shader_test::Tag;

// The stored form as the earlier material wrote it, field by field: the reference the bytes of
// today's material are held to. Key is the key type of the saved maps: a string, or the record
// of version-2 sheets.
struct StoredFormTexEnv
{
    PPtr<Texture> m_Texture;
    Vector2f m_Scale = Vector2f(1.0f, 1.0f);
    Vector2f m_Offset = Vector2f(0.0f, 0.0f);
    static const char* GetTypeString() { return "VirelTexEnv"; }
    // The order of these calls is the order of the bytes, and the names go into the type tree, so
    // both have to follow the texture entry that Material writes.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Texture, "m_Texture");
        transfer.Transfer(m_Scale, "m_Scale");
        transfer.Transfer(m_Offset, "m_Offset");
    }
};

// A version-2 key is not a bare string but a record with one string field, which gives the type
// tree an extra level between the pair and the text.
struct StoredFormOldName
{
    core::string name;
    static const char* GetTypeString() { return "FastPropertyName"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer) { transfer.Transfer(name, "name"); }
};

// The two overloads let the Add methods of the sheet fill either kind of key with the same code.
inline void SetStoredKey(core::string& key, const char* name)
{
    key = name;
}
inline void SetStoredKey(StoredFormOldName& key, const char* name)
{
    key.name = name;
}

// Entries stay in the order they were added and duplicates are not merged here. A test that
// compares bytes therefore adds them in name order, the order in which the material stores them.
template <typename Key> struct StoredFormSheet
{
    // The version does not follow from Key: a sheet with record keys has to be set to 2 by hand,
    // or it would announce version 3 over version-2 keys.
    int version = 3;
    dynamic_array<StoredPair<Key, StoredFormTexEnv>> texEnvs;
    dynamic_array<StoredPair<Key, float>> floats;
    dynamic_array<StoredPair<Key, ColorRGBA>> colors;
    static const char* GetTypeString() { return "VirelPropertySheet"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        TransferStoredMap(transfer, texEnvs, "m_TexEnvs");
        TransferStoredMap(transfer, floats, "m_Floats");
        TransferStoredMap(transfer, colors, "m_Colors");
    }
    void AddFloat(const char* name, float value)
    {
        floats.push_back({});
        SetStoredKey(floats.back().first, name);
        floats.back().second = value;
    }
    void AddColor(const char* name, const ColorRGBA& value)
    {
        colors.push_back({});
        SetStoredKey(colors.back().first, name);
        colors.back().second = value;
    }
    // The offset is not a parameter and stays at (0, 0). The texture is given by instance ID, so
    // no texture object has to exist.
    void AddTexEnv(const char* name, int32_t texture, const Vector2f& scale)
    {
        texEnvs.push_back({});
        SetStoredKey(texEnvs.back().first, name);
        texEnvs.back().second.m_Texture.SetInstanceID(texture);
        texEnvs.back().second.m_Scale = scale;
    }
};

template <typename Key> struct StoredFormMaterial
{
    core::string m_Name;
    PPtr<Shader> m_Shader;
    core::string m_ShaderKeywords;
    // The byte comparison leaves this value and the instancing flag unset on both sides, so the
    // defaults here must equal those of a freshly reset Material.
    uint32_t m_LightmapFlags = 4;
    bool m_EnableInstancingVariants = false;
    bool m_DoubleSidedGI = false;
    int32_t m_CustomRenderQueue = -1;
    dynamic_array<StoredPair<core::string, core::string>> tags;
    dynamic_array<core::string> passes;
    StoredFormSheet<Key> sheet;

    // Mirrors the root of the stored material: every call adds to the byte stream in this order,
    // and the sheet comes last under its own version.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(6);
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Shader, "m_Shader");
        transfer.Transfer(m_ShaderKeywords, "m_ShaderKeywords");
        transfer.Transfer(m_LightmapFlags, "m_LightmapFlags");
        transfer.Transfer(m_EnableInstancingVariants, "m_EnableInstancingVariants");
        transfer.Transfer(m_DoubleSidedGI, "m_DoubleSidedGI");
        // The two bools take one byte each, so without this padding the queue would start two
        // bytes past a four-byte boundary. The type tree marks the alignment on the field before
        // it, m_DoubleSidedGI.
        transfer.Align();
        transfer.Transfer(m_CustomRenderQueue, "m_CustomRenderQueue");
        TransferStoredMap(transfer, tags, "stringTagMap");
        transfer.Transfer(passes, "disabledShaderPasses");
        transfer.Align();
        transfer.Transfer(sheet, "m_SavedProperties");
    }
    // Repeated keys are kept as separate entries, which the test of clashing tags depends on.
    void AddTag(const char* key, const char* value)
    {
        tags.push_back({});
        tags.back().first = key;
        tags.back().second = value;
    }
};

enum class ReadKind
{
    kStreamed,
    kChecked,
};

std::string ReadKindName(ReadKind kind)
{
    return kind == ReadKind::kStreamed ? "streamed read" : "checked read";
}

// The tree matters only to the checked read. The streamed read gets nothing but the bytes, so they
// must already be in the layout that the current Material expects.
bool ReadBack(ReadKind kind, const std::vector<uint8_t>& bytes, const TypeTree& tree, Material& into)
{
    return kind == ReadKind::kStreamed ? SettingsTransfer::Read(bytes, into)
                                       : SettingsTransfer::CheckedRead(bytes, tree, into);
}

// Gives the offset of the first match, without looking for a terminating zero, or npos if the text
// is absent. As npos is the largest size_t, an absent text compares as lying after every real
// offset.
size_t Find(const std::vector<uint8_t>& bytes, const char* text)
{
    const auto found = std::search(bytes.begin(), bytes.end(), text, text + std::strlen(text));
    return found == bytes.end() ? std::string::npos : size_t(found - bytes.begin());
}

// Turns tag ids into text and keeps their order, so that a failed comparison prints readable
// names.
std::vector<std::string> TagNames(const dynamic_array<ShaderTagID>& tags)
{
    std::vector<std::string> names;
    for (ShaderTagID tag : tags)
        names.push_back(GetShaderTagName(tag).c_str());
    return names;
}

class MaterialTransferTest : public MaterialShaderTest
{
protected:
    // A material without a shader, reset as a load resets it.
    Material* Fresh()
    {
        Material* material = Track(Object::Produce<Material>());
        material->Reset();
        return material;
    }
};

TEST_F(MaterialTransferTest, TheStoredBytesAreThoseOfTheStoredForm)
{
    StoredFormMaterial<core::string> form;
    form.m_Name = "Lane";
    form.m_ShaderKeywords = "_GLOSS";
    form.m_DoubleSidedGI = true;
    form.m_CustomRenderQueue = 2450;
    form.AddTag("RenderType", "Opaque");
    form.passes.push_back(core::string("SHADOWCASTER"));
    // Added in name order, _BumpMap before _MainTex and below it _Alpha before _Shine, because the
    // form does not sort and the material is expected to.
    form.sheet.AddTexEnv("_BumpMap", 0, Vector2f(1, 1));
    form.sheet.AddTexEnv("_MainTex", 0, Vector2f(2, 3));
    form.sheet.AddFloat("_Alpha", 1.0f);
    form.sheet.AddFloat("_Shine", 0.5f);
    form.sheet.AddColor("_Color", ColorRGBA(0.25f, 0.5f, 0.75f, 1.0f));
    std::vector<uint8_t> expected;
    TypeTree tree;
    SettingsTransfer::StoredForm(form, "Material", expected, tree);

    // The same values are now entered through the Material itself. Whatever is not set here has to
    // agree with the form by default.
    Material* material = Fresh();
    material->SetName("Lane");
    material->m_ShaderKeywords = "_GLOSS";
    material->m_DoubleSidedGI = true;
    material->SetCustomRenderQueue(2450);
    material->SetStringTag(kShaderTagRenderType, Tag("Opaque"));
    material->SetShaderPassEnabled(Tag("SHADOWCASTER"), false);
    // Entered out of name order: the stored order is by name text.
    material->m_SavedProperties.GetOrAddTexEnv(Name("_MainTex")).m_Scale = Vector2f(2, 3);
    // Creating the entry is enough: a new one has to hold no texture, scale (1, 1) and offset (0,
    // 0), as the form does for this name.
    material->m_SavedProperties.GetOrAddTexEnv(Name("_BumpMap"));
    material->m_SavedProperties.GetOrAddFloat(Name("_Shine")) = 0.5f;
    material->m_SavedProperties.GetOrAddFloat(Name("_Alpha")) = 1.0f;
    material->m_SavedProperties.GetOrAddColor(Name("_Color")) = ColorRGBA(0.25f, 0.5f, 0.75f, 1.0f);
    EXPECT_EQ(expected, SettingsTransfer::Write(*material));

    // An empty keyword text is a length of 0 and no padding: the flags follow at once.
    Material* plain = Fresh();
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*plain);
    // The sum is 16: four bytes for the zero length of the name, then twelve for the shader
    // reference, made of a four-byte and an eight-byte part.
    const size_t keywordsAt = 4 + 4 + 8; // empty name, then the shader reference
    // The comparison below reads bytes 16 to 23, so the buffer must be longer than that before it
    // is touched.
    ASSERT_GT(bytes.size(), keywordsAt + 8);
    // Four zero bytes are the keyword length, and 4, 0, 0, 0 is the default lightmap flags value
    // of 4 with its low byte first. Any padding or terminator after the empty text would shift the
    // 4 and fail the comparison.
    const uint8_t emptyThenFlags[8] = {0, 0, 0, 0, 4, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(bytes.data() + keywordsAt, emptyThenFlags, 8));
}

// Each test of this fixture runs once per ReadKind, so both ways of reading must give the same
// result.
class MaterialRoundTripTest : public MaterialTransferTest, public testing::WithParamInterface<ReadKind>
{
};

TEST_P(MaterialRoundTripTest, MapsSortedByNameAndTagsAndPassesByNameComeBack)
{
    // Ids registered in the reverse of name order.
    const int32_t zeta = Name("_MaterialStoredZeta");
    const int32_t alpha = Name("_MaterialStoredAlpha");
    Material* material = Fresh();
    material->SetName("Pin");
    material->m_Shader.SetInstanceID(7);
    material->m_ShaderKeywords = "KEYWORD_A KEYWORD_B";
    material->m_LightmapFlags = 2;
    material->m_EnableInstancingVariants = true;
    material->SetCustomRenderQueue(3000);
    material->m_SavedProperties.GetOrAddFloat(zeta) = 0.25f;
    material->m_SavedProperties.GetOrAddFloat(alpha) = 0.75f;
    material->m_SavedProperties.GetOrAddColor(zeta) = ColorRGBA(1, 0, 0, 1);
    VirelTexEnv& env = material->m_SavedProperties.GetOrAddTexEnv(alpha);
    env.m_Texture.SetInstanceID(41);
    env.m_Scale = Vector2f(2, 3);
    env.m_Offset = Vector2f(0.5f, 0.25f);
    material->SetStringTag(Tag("MaterialTagZulu"), Tag("Second"));
    material->SetStringTag(Tag("MaterialTagAlpha"), Tag("First"));
    material->SetShaderPassEnabled(Tag("SHADOWCASTER"), false);
    material->SetShaderPassEnabled(Tag("FORWARDBASE"), false);

    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*material);
    const TypeTree tree = SettingsTransfer::Tree(*material);
    // Zeta was registered first and Zulu was set first, so a write that followed registration or
    // insertion order would put them ahead and fail here.
    EXPECT_LT(Find(bytes, "_MaterialStoredAlpha"), Find(bytes, "_MaterialStoredZeta"));
    EXPECT_LT(Find(bytes, "MaterialTagAlpha"), Find(bytes, "MaterialTagZulu"));

    Material* copy = Fresh();
    ASSERT_TRUE(ReadBack(GetParam(), bytes, tree, *copy)) << ReadKindName(GetParam());
    EXPECT_STREQ("Pin", copy->GetName());
    EXPECT_EQ(7, copy->GetShaderInstanceID());
    EXPECT_STREQ("KEYWORD_A KEYWORD_B", copy->GetShaderKeywords().c_str());
    EXPECT_EQ(2u, copy->m_LightmapFlags);
    EXPECT_TRUE(copy->m_EnableInstancingVariants);
    EXPECT_EQ(3000, copy->GetCustomRenderQueue());
    const VirelPropertySheet& saved = copy->m_SavedProperties;
    // The names in the bytes resolve to the ids they were registered under, so the maps can be
    // compared directly and searched with alpha and zeta.
    EXPECT_EQ(material->m_SavedProperties.m_Floats, saved.m_Floats);
    ASSERT_EQ(1u, saved.m_Colors.size());
    EXPECT_FLOAT_EQ(1.0f, saved.m_Colors.at(zeta).r);
    ASSERT_EQ(1u, saved.m_TexEnvs.size());
    const VirelTexEnv& read = saved.m_TexEnvs.at(alpha);
    EXPECT_EQ(41, read.m_Texture.GetInstanceID());
    EXPECT_FLOAT_EQ(3.0f, read.m_Scale.y);
    EXPECT_FLOAT_EQ(0.25f, read.m_Offset.y);
    const SharedMaterialData& data = *copy->PeekSharedMaterialData();
    EXPECT_EQ(Tag("First"), data.FindStringTag(Tag("MaterialTagAlpha")));
    EXPECT_EQ(Tag("Second"), data.FindStringTag(Tag("MaterialTagZulu")));
    // Unlike the maps, disabled passes are not sorted: SHADOWCASTER was disabled first and stays
    // ahead of FORWARDBASE.
    EXPECT_EQ((std::vector<std::string>{"SHADOWCASTER", "FORWARDBASE"}), TagNames(data.disabledPassTags));
}

TEST_P(MaterialRoundTripTest, OfTagsThatAreOneTagTheLaterInTextOrderWins)
{
    StoredFormMaterial<core::string> form;
    form.m_Name = "Tagged";
    // "RENDERTYPE" sorts before "RenderType"; both are the one render-type tag.
    form.AddTag("RenderType", "Later");
    // Added last yet first in text order, since 'E' is 69 and 'e' is 101. Applied in text order,
    // "Earlier" is set and then replaced by "Later"; applied in the order added, "Earlier" would
    // win.
    form.AddTag("RENDERTYPE", "Earlier");
    form.AddTag("MaterialTagRepeated", "FirstValue");
    form.AddTag("MaterialTagRepeated", "SecondValue");
    form.passes.push_back(core::string("SHADOWCASTER"));
    form.passes.push_back(core::string("SHADOWCASTER"));
    std::vector<uint8_t> bytes;
    TypeTree tree;
    SettingsTransfer::StoredForm(form, "Material", bytes, tree);

    Material* material = Fresh();
    ASSERT_TRUE(ReadBack(GetParam(), bytes, tree, *material)) << ReadKindName(GetParam());
    const SharedMaterialData& data = *material->PeekSharedMaterialData();
    EXPECT_EQ(Tag("Later"), data.FindStringTag(kShaderTagRenderType));
    // For keys of identical text the first one added stays, the reverse of the outcome for keys
    // that differ only in case.
    EXPECT_EQ(Tag("FirstValue"), data.FindStringTag(Tag("MaterialTagRepeated")));
    // Four entries went in and two tags remain: the render type and the repeated one.
    EXPECT_EQ(2u, data.stringTags.size());
    EXPECT_EQ(2u, data.disabledPassTags.size()) << "repeated passes stay";
}

// Names for gtest parameters may hold only letters, digits and underscores, so the texts of
// ReadKindName, which contain a space, cannot be used here.
INSTANTIATE_TEST_SUITE_P(ReadKinds, MaterialRoundTripTest, testing::Values(ReadKind::kStreamed, ReadKind::kChecked),
                         [](const testing::TestParamInfo<ReadKind>& info) {
                             return info.param == ReadKind::kStreamed ? std::string("Streamed")
                                                                      : std::string("Checked");
                         });

TEST_F(MaterialTransferTest, AVersionTwoSheetReadsAsAVersionThreeOne)
{
    StoredFormMaterial<StoredFormOldName> old;
    old.m_Name = "Old";
    // Goes with the StoredFormOldName key above; the other form keeps the default of 3 and plain
    // string keys.
    old.sheet.version = 2;
    StoredFormMaterial<core::string> current;
    current.m_Name = "Old";
    old.sheet.AddTexEnv("_MainTex", 12, Vector2f(2, 2));
    old.sheet.AddFloat("_Glossiness", 0.3f);
    old.sheet.AddColor("_Color", ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f));
    current.sheet.AddTexEnv("_MainTex", 12, Vector2f(2, 2));
    current.sheet.AddFloat("_Glossiness", 0.3f);
    current.sheet.AddColor("_Color", ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f));

    std::vector<uint8_t> oldBytes, currentBytes;
    TypeTree oldTree, currentTree;
    SettingsTransfer::StoredForm(old, "Material", oldBytes, oldTree);
    SettingsTransfer::StoredForm(current, "Material", currentBytes, currentTree);
    Material* fromOld = Fresh();
    Material* fromCurrent = Fresh();
    // Each read gets the tree made with its own bytes. The old tree is what describes the record
    // keys and the sheet version of 2.
    ASSERT_TRUE(SettingsTransfer::CheckedRead(oldBytes, oldTree, *fromOld));
    ASSERT_TRUE(SettingsTransfer::CheckedRead(currentBytes, currentTree, *fromCurrent));
    // Two empty maps would also be equal, so the size is checked before the comparison.
    ASSERT_EQ(1u, fromOld->m_SavedProperties.m_Floats.size());
    EXPECT_EQ(fromCurrent->m_SavedProperties.m_Floats, fromOld->m_SavedProperties.m_Floats);
    EXPECT_FLOAT_EQ(0.2f, fromOld->m_SavedProperties.m_Colors.at(Name("_Color")).g);
    const VirelTexEnv& env = fromOld->m_SavedProperties.m_TexEnvs.at(Name(kMainTextureProperty));
    EXPECT_EQ(12, env.m_Texture.GetInstanceID());
    EXPECT_FLOAT_EQ(2.0f, env.m_Scale.x);
}

TEST_F(MaterialTransferTest, TheDescriptionAndTheReferences)
{
    Material* material = Fresh();
    material->m_Shader.SetInstanceID(7);
    material->m_SavedProperties.GetOrAddTexEnv(Name("_MainTex")).m_Texture.SetInstanceID(8);
    material->m_SavedProperties.GetOrAddTexEnv(Name("_MaterialDetail")).m_Texture.SetInstanceID(9);
    const TypeTree tree = SettingsTransfer::Tree(*material);
    // Lists the root fields as name and type in transfer order; adding, renaming or moving a field
    // in Material changes this list.
    EXPECT_EQ((std::vector<std::string>{"m_Name:string", "m_Shader:PPtr<Shader>", "m_ShaderKeywords:string",
                                        "m_LightmapFlags:unsigned int", "m_EnableInstancingVariants:bool",
                                        "m_DoubleSidedGI:bool", "m_CustomRenderQueue:int", "stringTagMap:map",
                                        "disabledShaderPasses:vector", "m_SavedProperties:VirelPropertySheet"}),
              SettingsTransfer::RootFields(tree));
    EXPECT_TRUE(SettingsTransfer::IsAligned(SettingsTransfer::Child(tree.Root(), "m_DoubleSidedGI")));
    const TypeTreeIterator sheet = SettingsTransfer::Child(tree.Root(), "m_SavedProperties");
    ASSERT_FALSE(sheet.IsNull());
    EXPECT_EQ(3, sheet.GetNode()->m_Version);
    for (const char* map : {"m_TexEnvs", "m_Floats", "m_Colors"})
        EXPECT_STREQ("map", SettingsTransfer::Child(sheet, map).Type()) << map;

    // The shader first, then each saved texture in map order, written back.
    SettingsTransfer::MapReferences remap;
    // Texture 9 is left out of the table on purpose of coverage: it must still turn up among the
    // visited ids.
    remap.table[8] = 80;
    remap.table[7] = 70;
    SettingsTransfer::Remap(*material, remap);
    // The map is keyed by name id, so its order depends on registration and cannot be written down
    // as a constant. Remapping changes the texture references and not the keys, so walking the map
    // afterwards still gives the order of the visit.
    std::vector<int32_t> expected = {7};
    for (const auto& entry : material->m_SavedProperties.m_TexEnvs)
        expected.push_back(entry.first == Name("_MainTex") ? 8 : 9);
    EXPECT_EQ(expected, remap.visited);
    EXPECT_EQ(70, material->GetShaderInstanceID());
    EXPECT_EQ(80, material->m_SavedProperties.m_TexEnvs.at(Name("_MainTex")).m_Texture.GetInstanceID());
}

TEST_F(MaterialTransferTest, AMaterialStoredBeforeItsBuildListsItsShadersProperties)
{
    Shader* shader = Built(material_test::TestShaderForm("Test/MaterialStored"));
    // Not made with Fresh, because the case needs a material that was never reset and so has no
    // shared data yet, which the assertion below confirms.
    Material* unbuilt = Track(Object::Produce<Material>());
    unbuilt->m_Shader = PPtr<Shader>(shader);
    ASSERT_EQ(nullptr, unbuilt->PeekSharedMaterialData());
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*unbuilt);
    Material* read = Fresh();
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *read));
    const VirelPropertySheet& saved = read->m_SavedProperties;
    // No property was ever set on the unbuilt material, so these values can only have come from
    // its shader during the write.
    EXPECT_FLOAT_EQ(0.5f, saved.m_Floats.at(Name("_Glossiness")));
    EXPECT_EQ(1u, saved.m_Floats.count(Name("_ZWriteProp")));
    EXPECT_FLOAT_EQ(0.75f, saved.m_Colors.at(Name("_Tint")).b);
    EXPECT_EQ(1u, saved.m_Colors.count(Name("_Color")));
    EXPECT_EQ(1u, saved.m_TexEnvs.count(Name(kMainTextureProperty)));
}

class MaterialCorruptFileTest : public MaterialTransferTest, public testing::WithParamInterface<bool>
{
};

TEST_P(MaterialCorruptFileTest, ADamagedMaterialIsLoggedAndTheOthersStillLoad)
{
    const char kPath[] = "materialtest/corrupt";
    PersistentManager& persistent = GetPersistentManager();
    // Local ids 1 and 2 have to match those in the entries below, since the reads later pick an
    // object by that number.
    Material* good = Track(Object::Produce<Material>(persistent.InstanceIdFromPathAndLocalId(kPath, 1)));
    Material* bad = Track(Object::Produce<Material>(persistent.InstanceIdFromPathAndLocalId(kPath, 2)));
    good->Reset();
    good->m_ShaderKeywords = "GOOD";
    bad->Reset();
    bad->m_ShaderKeywords = "DAMAGED_HERE";
    const ObjectWriteEntry entries[] = {{1, good}, {2, bad}};
    ObjectWritingOptions options;
    // The parameter decides whether the file carries type trees, so the damage is met both with
    // and without a description of the layout.
    options.typeTrees = GetParam();
    dynamic_array<uint8_t> written(kMemTempAlloc);
    ASSERT_TRUE(WriteObjectsToSerializedFile(kPath, entries, 2, options, written));
    std::vector<uint8_t> bytes(written.begin(), written.end());
    // The keyword text's length now runs far past the object.
    const size_t text = Find(bytes, "DAMAGED_HERE");
    // Without a match the offset arithmetic below would write outside the buffer.
    ASSERT_NE(std::string::npos, text);
    // Low byte first this is 0x7FFFFFF0, or 2147483632, still positive as a signed 32-bit length.
    // It replaces the four bytes just before the text, so the file keeps its size and the other
    // object its place.
    const uint8_t huge[4] = {0xF0, 0xFF, 0xFF, 0x7F};
    std::memcpy(bytes.data() + text - 4, huge, 4);

    MemorySerializedFile file(bytes);
    ASSERT_NE(nullptr, file.file);
    Material* damaged = Fresh();
    {
        // The capture covers only the failing read, so the message must come from that call.
        ConsoleCapture console;
        EXPECT_FALSE(ReadObjectFromFile(*file.file, 2, 0, true, nullptr, nullptr, *damaged));
        EXPECT_TRUE(console.Contains("could not be read")) << console.Text();
    }
    // Read from the same open file after the failure, which shows that a damaged object does not
    // spoil the file for the ones read later.
    Material* intact = Fresh();
    EXPECT_TRUE(ReadObjectFromFile(*file.file, 1, 0, true, nullptr, nullptr, *intact));
    EXPECT_STREQ("GOOD", intact->GetShaderKeywords().c_str());
    // The damaged one is still a material the engine can use.
    damaged->AwakeFromLoad(kDidLoadFromDisk);
    damaged->SetFloat(Name("_Glossiness"), 1.0f);
    EXPECT_NE(nullptr, damaged->PeekSharedMaterialData());
}

INSTANTIATE_TEST_SUITE_P(TypeTrees, MaterialCorruptFileTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info)
                         { return info.param ? std::string("WithTrees") : std::string("Plain"); });
} // namespace
