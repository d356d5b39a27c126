// The stored forms of procedural inputs, materials and textures in every transfer kind: field
// order and bytes, the read fix-ups, the format clamp, the flag clearing, defaults, and corrupt
// data refused without harm.
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/ProceduralMaterials/ProceduralTransfer.h"
#include "Runtime/ProceduralMaterials/Tests/ProceduralTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using procedural_test::ProceduralTest;
using procedural_test::ReadKind;

// An input record written under its own root, read back by either read kind.
std::vector<uint8_t> WriteInput(SubstanceInput& input, TypeTree& tree)
{
    // One call fills both the bytes and the tree that describes them; the tree is what a checked
    // read later matches fields against.
    std::vector<uint8_t> bytes;
    SettingsTransfer::StoredForm(input, "SubstanceInput", bytes, tree);
    return bytes;
}
// The streamed read takes the bytes in the record's own field order and needs no tree. The checked
// read finds fields through the tree, so it alone can cope with data that lacks some of them.
bool ReadInput(ReadKind kind, const std::vector<uint8_t>& bytes, const TypeTree& tree, SubstanceInput& input)
{
    return kind == ReadKind::kStreamed ? SettingsTransfer::ReadStoredRecord(bytes, input)
                                       : SettingsTransfer::CheckedReadStoredRecord(bytes, tree, input);
}

// Nearly every field differs from its default, so one that is skipped or read out of place shows
// up in the round trip. Tests elsewhere rely on its texture ID 44, its flags 0x17 and its name.
SubstanceInput SampleInput()
{
    SubstanceInput input;
    input.name = "$outputsize";
    input.label = "Size";
    input.group = "Base";
    input.visibleIf = "true";
    input.type = kSubstanceInputTypeEnum;
    input.value.scalar[0] = 3.0f;
    input.value.scalar[3] = -1.5f;
    input.value.texture.SetInstanceID(44);
    input.value.stringvalue = "text";
    input.internalType = 8;
    input.internalIndex = 2;
    input.internalIdentifier = 1234;
    // Set although it is not part of the stored form: a copy must carry 99, while a read must
    // leave 0.
    input.linkedIdentifier = 99;
    input.componentLabels = {core::string("X"), core::string("Y")};
    input.minimum = -2.0f;
    input.maximum = 12.0f;
    input.step = 0.5f;
    // Bits 0x10, 0x4, 0x2 and 0x1. A read clears 0x4 and sets 0x8, so the value is chosen to show
    // both changes and the bits that are kept.
    input.flags = 0x17;
    // Given out of order on purpose; the set keeps 3, 7, 9, which is also the order stored.
    input.alteredTexturesUID = {9, 3, 7};
    SubstanceEnumItem item;
    item.value = 3;
    item.text = "Eight";
    input.enumValues.push_back(item);
    return input;
}

// A stored input with only a name and flags.
struct OldInput
{
    core::string name = "Rough";
    uint32_t flags = 0;
    // Carries the current type's name, so the data passes for an input record that merely has
    // fewer fields.
    static const char* GetTypeString() { return "SubstanceInput"; }
    template <typename T> void Transfer(T& transfer)
    {
        transfer.Transfer(name, "name");
        transfer.Transfer(flags, "flags");
    }
};

// A stored texture with nothing but its storage kind.
struct TextureWithoutBakedData
{
    // A value inside the accepted range and different from 0, so a test can tell that this field
    // really was read.
    int32_t format = 1;
    static const char* GetTypeString() { return "ProceduralTexture"; }
    template <typename T> void Transfer(T& transfer) { transfer.Transfer(format, "Format"); }
};

// An empty fixture that supplies the read kind: each TEST_P body runs once streamed and once
// checked.
class ProceduralInputRoundTrip : public testing::TestWithParam<ReadKind>
{
};

TEST(ProceduralInputRecord, DefaultsCopiesAndTheSharedKitString)
{
    const SubstanceInput fresh;
    EXPECT_EQ(1, fresh.type);
    // Bit 0x8 is the dirty bit, so a new input starts out as changed.
    EXPECT_EQ(0x8u, fresh.flags);
    // Compared as bits to pin the exact values: 0xff7fffff is the lowest finite float and
    // 0x7f7fffff the highest, so a new input has no effective limits.
    uint32_t minimumBits = 0, maximumBits = 0;
    std::memcpy(&minimumBits, &fresh.minimum, 4);
    std::memcpy(&maximumBits, &fresh.maximum, 4);
    EXPECT_EQ(0xff7fffffu, minimumBits);
    EXPECT_EQ(0x7f7fffffu, maximumBits);
    EXPECT_EQ(0.0f, fresh.step);
    for (float scalar : fresh.value.scalar)
        EXPECT_EQ(0.0f, scalar);
    EXPECT_TRUE(fresh.value.texture.IsNull());
    EXPECT_TRUE(fresh.name.empty() && fresh.label.empty() && fresh.value.stringvalue.empty());
    EXPECT_TRUE(fresh.componentLabels.empty() && fresh.enumValues.empty() && fresh.alteredTexturesUID.empty());

    SubstanceInput first = SampleInput();
    first.SetKitString(SubstanceKitString::Create("Hé"));
    SubstanceKitString* record = first.kitStringValue;
    // Two characters and a terminator. The accented letter becomes the single unit 0xE9, so the
    // text is decoded into characters and not copied byte by byte.
    ASSERT_EQ(3u, record->units.size());
    EXPECT_EQ(0xE9u, record->units[1]);
    EXPECT_EQ(0u, record->units[2]) << "terminated";
    {
        // A copy shares the kit string record and raises its count to 2 instead of cloning it, so
        // the pointers must be equal. The inner block exists to end the copies before the last
        // check.
        SubstanceInput second(first);
        EXPECT_EQ(record, second.kitStringValue);
        EXPECT_EQ(2, record->references.load());
        EXPECT_EQ(99u, second.linkedIdentifier);
        EXPECT_EQ(first.alteredTexturesUID, second.alteredTexturesUID);
        // Through a reference, as aliasing code would reach it.
        SubstanceInput& alias = second;
        second = alias;
        // An assignment that released its own record before taking the source's could free it
        // here; the count has to stay at 2.
        EXPECT_EQ(2, record->references.load()) << "self-assignment changes nothing";
        SubstanceInput third;
        // Gives the target a record of its own first, so the assignment has one to release as well
        // as one to share. Afterwards first, second and third hold the same record, hence 3.
        third.SetKitString(SubstanceKitString::Create("other"));
        third = second;
        EXPECT_EQ(3, record->references.load()) << "the earlier record was released, this one shared";
    }
    // The copies released their shares when the block ended, leaving the one that first holds.
    EXPECT_EQ(1, record->references.load());
}

TEST_P(ProceduralInputRoundTrip, RoundTripsWithTheReadFixUp)
{
    SubstanceInput input = SampleInput();
    // 3 is already in the set, so this adds nothing and the stored count stays at three.
    input.alteredTexturesUID.insert(3);
    TypeTree tree;
    const std::vector<uint8_t> bytes = WriteInput(input, tree);
    SubstanceInput read;
    ASSERT_TRUE(ReadInput(GetParam(), bytes, tree, read));
    EXPECT_STREQ("$outputsize", read.name.c_str());
    EXPECT_STREQ("Size", read.label.c_str());
    EXPECT_STREQ("Base", read.group.c_str());
    EXPECT_STREQ("true", read.visibleIf.c_str());
    EXPECT_EQ(kSubstanceInputTypeEnum, read.type);
    EXPECT_EQ(3.0f, read.value.scalar[0]);
    EXPECT_EQ(-1.5f, read.value.scalar[3]);
    EXPECT_EQ(44, read.value.texture.GetInstanceID());
    EXPECT_STREQ("text", read.value.stringvalue.c_str());
    EXPECT_EQ(8, read.internalType);
    EXPECT_EQ(2u, read.internalIndex);
    EXPECT_EQ(1234u, read.internalIdentifier);
    // 99 was set before the write; the 0 is the default of the fresh record.
    EXPECT_EQ(0u, read.linkedIdentifier) << "never stored";
    ASSERT_EQ(2u, read.componentLabels.size());
    EXPECT_STREQ("Y", read.componentLabels[1].c_str());
    EXPECT_EQ(-2.0f, read.minimum);
    EXPECT_EQ(12.0f, read.maximum);
    EXPECT_EQ(0.5f, read.step);
    // 0x17 without the hint bit 0x4 is 0x13, and the dirty bit 0x8 makes it 0x1b. The fix-up
    // belongs to the read, so it must come out the same for both kinds.
    EXPECT_EQ(0x1bu, read.flags) << "hint cleared, dirty set, the rest kept";
    EXPECT_EQ((std::set<uint32_t>{3, 7, 9}), read.alteredTexturesUID);
    ASSERT_EQ(1u, read.enumValues.size());
    EXPECT_EQ(3, read.enumValues[0].value);
    EXPECT_STREQ("Eight", read.enumValues[0].text.c_str());
}

INSTANTIATE_TEST_SUITE_P(, ProceduralInputRoundTrip, testing::Values(ReadKind::kStreamed, ReadKind::kChecked),
                         &procedural_test::ReadKindName);

TEST(ProceduralInputRecord, StoredOrderSetsAndWhatEachKindTouches)
{
    SubstanceInput input = SampleInput();
    TypeTree tree;
    const std::vector<uint8_t> bytes = WriteInput(input, tree);
    // The order is part of the format: a streamed read has no names to go by, so moving or
    // inserting a field would shift everything stored after it.
    EXPECT_EQ((std::vector<std::string>{"name:string", "label:string", "group:string", "visibleIf:string", "type:int",
                                        "value:SubstanceValue", "internalType:int", "internalIndex:unsigned int",
                                        "internalIdentifier:unsigned int", "componentLabels:vector", "minimum:float",
                                        "maximum:float", "step:float", "flags:unsigned int", "alteredTexturesUID:set",
                                        "enumValues:vector"}),
              SettingsTransfer::RootFields(tree));
    // The vectors of labels and enum items are marked as aligned, so what follows starts on a
    // padded position; dropping the mark would change how the bytes are read.
    EXPECT_TRUE(SettingsTransfer::IsAligned(SettingsTransfer::Child(tree.Root(), "componentLabels")));
    EXPECT_TRUE(SettingsTransfer::IsAligned(SettingsTransfer::Child(tree.Root(), "enumValues")));
    // The set streams as a count and ascending values right after the flags.
    const uint32_t setBytes[4] = {3, 3, 7, 9};
    // Finds the set by its content, a count of 3 followed by 3, 7 and 9, so no offset has to be
    // worked out past the strings of varying length.
    const auto found = std::search(bytes.begin(), bytes.end(), reinterpret_cast<const uint8_t*>(setBytes),
                                   reinterpret_cast<const uint8_t*>(setBytes) + sizeof(setBytes));
    ASSERT_NE(bytes.end(), found);
    uint32_t flags = 0;
    // The flags are the field just before the set, so their word lies four bytes ahead of the
    // match.
    std::memcpy(&flags, &*(found - 4), 4);
    EXPECT_EQ(0x17u, flags) << "a write stores the flags as they stand";

    // Repeated stored identifiers collapse.
    std::vector<uint8_t> repeated = bytes;
    // The first 3 is the count, not an element: the stored values are 7, 7 and 9. The read must
    // still consume all three, or the enum values after them would be misread.
    const uint32_t twice[4] = {3, 7, 7, 9};
    std::memcpy(&repeated[size_t(found - bytes.begin())], twice, sizeof(twice));
    SubstanceInput read;
    ASSERT_TRUE(SettingsTransfer::ReadStoredRecord(repeated, read));
    EXPECT_EQ((std::set<uint32_t>{7, 9}), read.alteredTexturesUID);

    // The type-tree pass leaves the hint bit; remapping visits only the texture.
    SubstanceInput hinted;
    hinted.flags = kInputHint;
    TypeTree described;
    // Describing a type runs the same Transfer on a live object, so any change meant for reads has
    // to be kept out of this pass; the hint bit shows that it is.
    TypeTreeTransfer describe(described, 0);
    describe.TransferRoot(hinted, "SubstanceInput");
    EXPECT_EQ(uint32_t(kInputHint), hinted.flags);
    // Records each ID it is asked about and replaces those found in its table, here 44 with 46.
    SettingsTransfer::MapReferences functor;
    functor.table[44] = 46;
    RemapTransfer remap(0, &functor, true);
    input.Transfer(remap);
    // One visit in all: the texture is the only object reference in an input, and identifiers such
    // as alteredTexturesUID are plain numbers that remapping must not touch.
    EXPECT_EQ((std::vector<int32_t>{44}), functor.visited);
    EXPECT_EQ(46, input.value.texture.GetInstanceID());
}

TEST(ProceduralInputRecord, ACheckedReadKeepsWhatTheStoredDataLacks)
{
    OldInput old;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    SettingsTransfer::StoredForm(old, "SubstanceInput", bytes, tree);
    SubstanceInput input;
    // Set to values other than the defaults, so a field that was kept can be told from one that
    // was reset.
    input.alteredTexturesUID = {5};
    input.maximum = 4.0f;
    ASSERT_TRUE(SettingsTransfer::CheckedReadStoredRecord(bytes, tree, input));
    EXPECT_STREQ("Rough", input.name.c_str());
    EXPECT_EQ((std::set<uint32_t>{5}), input.alteredTexturesUID);
    EXPECT_EQ(4.0f, input.maximum);
    // The stored flags are 0, yet the dirty bit is set: the fix-up runs after the flags are read,
    // however little else the data holds.
    EXPECT_EQ(uint32_t(kInputDirty), input.flags);
}

// ---- Materials

class ProceduralMaterialStoredForm : public ProceduralTest
{
};

// These values matter after construction too: a checked read leaves the size as it was when the
// data lacks it, so a changed default would show up in materials loaded from older data.
TEST_F(ProceduralMaterialStoredForm, ANewMaterialHasTheDefaults)
{
    ProceduralMaterial* material = Track(Object::Produce<ProceduralMaterial>());
    EXPECT_EQ(9, material->m_Width);
    EXPECT_EQ(9, material->m_Height);
    EXPECT_TRUE(material->m_GenerateMipmaps);
    EXPECT_TRUE(material->m_Textures.empty());
    EXPECT_EQ(0u, material->GetState().m_Flags);
    EXPECT_EQ(int32_t(kLoadingGenerate), material->GetState().m_LoadingBehavior);
    EXPECT_TRUE(material->m_SubstancePackage.IsNull());
    EXPECT_TRUE(material->GetState().m_Inputs.empty());
    EXPECT_TRUE(material->GetState().m_PrototypeName.empty());
    EXPECT_EQ(42, material->m_AnimationUpdateRate);
    EXPECT_EQ(Hash128(), material->GetState().m_Hash);
    EXPECT_EQ(0, material->GetGenerationsInFlight());
}

// ProceduralTest is already a gtest fixture, so the parameter comes from WithParamInterface alone;
// TestWithParam would bring in a second Test base.
class ProceduralMaterialRoundTrip : public ProceduralTest, public testing::WithParamInterface<ReadKind>
{
};

TEST_P(ProceduralMaterialRoundTrip, FieldsFixUpsAndThePrototypeName)
{
    ProceduralMaterial* material = Track(Object::Produce<ProceduralMaterial>());
    material->SetName("Lane wood");
    material->m_Width = 256;
    material->m_Height = 128;
    material->m_GenerateMipmaps = false;
    material->m_Textures.push_back(PPtr<ProceduralTexture>(12));
    material->m_Textures.push_back(PPtr<ProceduralTexture>(14));
    // A reference into the material, so the checks after the write see what the transfer did to
    // the object in memory.
    SubstanceState& state = material->GetState();
    // One flag that must survive, one that is dropped before storing and one that is stored but
    // taken out by the read.
    state.m_Flags = kSubstanceAnimated | kSubstanceInputsChanged | kSubstanceLegacyGenerateAtLoad;
    state.m_LoadingBehavior = kLoadingGenerateAndCache;
    material->m_SubstancePackage.SetInstanceID(30);
    state.m_Inputs.push_back(SampleInput());
    material->m_AnimationUpdateRate = 100;
    // Bytes 1, 17, 33 up to 241 are all different, so a reordered hash would not compare equal.
    for (int i = 0; i < 16; ++i)
        state.m_Hash.bytes[i] = uint8_t(i * 16 + 1);

    // The description runs the transfer as well, so the flags and the prototype name checked below
    // are the result of both passes together.
    TypeTree tree = SettingsTransfer::Tree(*material);
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*material);
    EXPECT_EQ(uint32_t(kSubstanceAnimated | kSubstanceLegacyGenerateAtLoad), state.m_Flags)
        << "a write clears the inputs-changed bit in memory";
    EXPECT_STREQ("Lane wood", state.m_PrototypeName.c_str()) << "an empty prototype name takes the object's";

    ProceduralMaterial* read = Track(Object::Produce<ProceduralMaterial>());
    ASSERT_TRUE(procedural_test::ReadObject(GetParam(), bytes, tree, *read));
    EXPECT_STREQ("Lane wood", read->GetName());
    EXPECT_EQ(256, read->m_Width);
    EXPECT_EQ(128, read->m_Height);
    EXPECT_FALSE(read->m_GenerateMipmaps);
    ASSERT_EQ(2u, read->m_Textures.size());
    EXPECT_EQ(14, read->m_Textures[1].GetInstanceID());
    EXPECT_EQ(uint32_t(kSubstanceAnimated), read->GetState().m_Flags) << "bit 0x1 and inputs-changed taken out";
    // The legacy bit was stored too, but a stored loading behaviour takes precedence over it.
    EXPECT_EQ(int32_t(kLoadingGenerateAndCache), read->GetState().m_LoadingBehavior);
    EXPECT_EQ(30, read->m_SubstancePackage.GetInstanceID());
    ASSERT_EQ(1u, read->GetState().m_Inputs.size());
    // The inputs inside a material get the same fix-up as a record read alone: 0x17 becomes 0x1b.
    EXPECT_EQ(0x1bu, read->GetState().m_Inputs[0].flags);
    EXPECT_STREQ("Lane wood", read->GetState().m_PrototypeName.c_str());
    EXPECT_EQ(100, read->m_AnimationUpdateRate);
    EXPECT_EQ(state.m_Hash, read->GetState().m_Hash);
}

INSTANTIATE_TEST_SUITE_P(, ProceduralMaterialRoundTrip, testing::Values(ReadKind::kStreamed, ReadKind::kChecked),
                         &procedural_test::ReadKindName);

// The material fields as older data stored them, after Material's own.
struct OldProceduralMaterial
{
    int version = 2;
    bool withMaximumSize = true;
    bool withLoadingBehavior = false;
    int32_t maximumSize = 10;
    uint32_t flags = 0x20001;
    int32_t loadingBehavior = 3;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // The version goes into the description, where the reading side finds it and decides
        // whether the old fields count.
        transfer.SetVersion(version);
        core::string name("Old");
        transfer.Transfer(name, "m_Name");
        // A field that is not transferred is absent from the tree as well as from the bytes, which
        // is how one struct stands for several old layouts.
        if (withMaximumSize)
            transfer.Transfer(maximumSize, "m_MaximumSize");
        transfer.Transfer(flags, "m_Flags");
        if (withLoadingBehavior)
            transfer.Transfer(loadingBehavior, "m_LoadingBehavior");
    }
};

TEST_F(ProceduralMaterialStoredForm, OldFormsTakeTheSizeTheMipmapsAndTheLegacyBehaviour)
{
    struct Row
    {
        int version;
        bool withMaximumSize;
        bool withLoadingBehavior;
        uint32_t flags;
        int32_t expectedSize;
        int32_t expectedBehavior;
        uint32_t expectedFlags;
    };
    // In the first row 10 becomes both width and height, bit 0x1 turns into behaviour 1, and both
    // bits of 0x20001 are gone afterwards. In the third, with neither a stored behaviour nor bit
    // 0x1, the behaviour is 0 and the unrelated flag 0x4 is kept.
    const Row rows[] = {
        {2, true, false, 0x20001, 10, 1, 0}, // the size from "m_MaximumSize", behaviour from bit 0x1
        {2, false, true, 0x1, 77, 3, 0},     // no size stored: the size stays; a stored behaviour wins
        {6, true, false, 0x4, 77, 0, 0x4},   // a current version ignores "m_MaximumSize"
    };
    for (const Row& row : rows)
    {
        OldProceduralMaterial old;
        old.version = row.version;
        old.withMaximumSize = row.withMaximumSize;
        old.withLoadingBehavior = row.withLoadingBehavior;
        old.flags = row.flags;
        std::vector<uint8_t> bytes;
        TypeTree tree;
        SettingsTransfer::StoredForm(old, "ProceduralMaterial", bytes, tree);
        ProceduralMaterial* material = Track(Object::Produce<ProceduralMaterial>());
        // 77 is neither the default 9 nor the stored 10, so the result tells a size that was kept
        // from one that was reset or read.
        material->m_Width = material->m_Height = 77;
        // Switched off first, so the value seen after the read cannot be a leftover: unlike the
        // size, an absent mipmap setting is not kept but turned on, whatever the version.
        material->m_GenerateMipmaps = false;
        ASSERT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, *material)) << row.version;
        EXPECT_EQ(row.expectedSize, material->m_Width) << row.version;
        EXPECT_EQ(row.expectedSize, material->m_Height) << row.version;
        EXPECT_TRUE(material->m_GenerateMipmaps) << "missing mipmaps read as on";
        EXPECT_EQ(row.expectedBehavior, material->GetState().m_LoadingBehavior) << row.version;
        EXPECT_EQ(row.expectedFlags, material->GetState().m_Flags) << row.version;
        // These layouts store no prototype name, so the read fills it from the object's name.
        EXPECT_STREQ("Old", material->GetState().m_PrototypeName.c_str());
    }
}

TEST_F(ProceduralMaterialStoredForm, TheDescriptionAndTheReferences)
{
    ProceduralMaterial* material = Track(Object::Produce<ProceduralMaterial>());
    material->SetName("Ball");
    material->m_Textures.push_back(PPtr<ProceduralTexture>(12));
    material->m_SubstancePackage.SetInstanceID(30);
    material->GetState().m_Inputs.push_back(SampleInput());
    material->GetState().m_Flags = kSubstanceInputsChanged;
    const TypeTree tree = SettingsTransfer::Tree(*material);
    EXPECT_EQ(0u, material->GetState().m_Flags) << "describing clears the inputs-changed bit";
    const std::vector<std::string> fields = SettingsTransfer::RootFields(tree);
    // The list starts with the fields of the base classes; the last eleven are this class's own,
    // so a change in the base does not disturb the check.
    const std::vector<std::string> ours(fields.end() - 11, fields.end());
    EXPECT_EQ((std::vector<std::string>{"m_Width:int", "m_Height:int", "m_GenerateMipmaps:bool", "m_Textures:vector",
                                        "m_Flags:unsigned int", "m_LoadingBehavior:int",
                                        "m_SubstancePackage:PPtr<SubstanceArchive>", "m_Inputs:vector",
                                        "m_PrototypeName:string", "m_AnimationUpdateRate:int", "m_Hash:Hash128"}),
              ours);

    // Building the tree has already filled the name and cleared the flag, so both are put back to
    // see what remapping alone does.
    material->GetState().m_PrototypeName.clear();
    material->GetState().m_Flags = kSubstanceInputsChanged;
    SettingsTransfer::MapReferences functor;
    functor.table[12] = 112;
    SettingsTransfer::Remap(*material, functor);
    // References of the base class may be visited first, so just the last three are compared; 44
    // is the texture of the sample input.
    EXPECT_EQ((std::vector<int32_t>{12, 30, 44}),
              std::vector<int32_t>(functor.visited.end() - 3, functor.visited.end()))
        << "textures, package, then each input's texture";
    // 12 is in the table and becomes 112; the other visited IDs have no entry there.
    EXPECT_EQ(112, material->m_Textures[0].GetInstanceID());
    EXPECT_EQ(uint32_t(kSubstanceInputsChanged), material->GetState().m_Flags) << "remapping leaves the flags";
    EXPECT_STREQ("Ball", material->GetState().m_PrototypeName.c_str()) << "even remapping names the prototype";
}

TEST_F(ProceduralMaterialStoredForm, CorruptDataFailsTheReadWithoutHarm)
{
    ProceduralMaterial* material = Track(Object::Produce<ProceduralMaterial>());
    material->GetState().m_Inputs.push_back(SampleInput());
    material->m_Textures.push_back(PPtr<ProceduralTexture>(12));
    const TypeTree tree = SettingsTransfer::Tree(*material);
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*material);

    // The input count is the word after the package reference; a huge one must not allocate.
    const char name[] = "$outputsize";
    // The name is the first field of the first input and is stored as a length word and its
    // characters. So the four bytes before the text are that length, and the four before those are
    // the input count, at nameAt - 8. The terminator is left out of the search.
    const size_t nameAt = std::search(bytes.begin(), bytes.end(), name, name + sizeof(name) - 1) - bytes.begin();
    // A failed search gives the full size; stopping here keeps the offset below from pointing at
    // unrelated bytes.
    ASSERT_LT(nameAt, bytes.size());
    std::vector<uint8_t> hugeCount = bytes;
    const uint32_t huge = 0x7FFFFFF0u;
    std::memcpy(&hugeCount[nameAt - 8], &huge, 4);
    // Cut at half its length, so the data ends while fields are still to come.
    std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + bytes.size() / 2);
    // Two damaged forms and two read kinds make four reads, each into a new material so that none
    // sees the remains of another.
    for (const std::vector<uint8_t>* bad : {&hugeCount, &truncated})
        for (ReadKind kind : {ReadKind::kStreamed, ReadKind::kChecked})
        {
            ProceduralMaterial* read = Track(Object::Produce<ProceduralMaterial>());
            EXPECT_FALSE(procedural_test::ReadObject(kind, *bad, tree, *read)) << procedural_test::KindName(kind);
            // A failed read may leave the object partly filled, but it must not have grown the
            // list to the claimed count; one input was really stored.
            EXPECT_LE(read->GetState().m_Inputs.size(), 1u);
        }
}

// ---- Textures

class ProceduralTextureStoredForm : public ProceduralTest, public testing::WithParamInterface<ReadKind>
{
};

// Sets the fields to values other than their defaults, reads them back, then patches the stored
// format word to see the clamp on its own.
TEST_P(ProceduralTextureStoredForm, RoundTripsAndClampsTheFormat)
{
    ProceduralTexture* texture = Track(Object::Produce<ProceduralTexture>());
    EXPECT_EQ(1, texture->GetOutputDesc().AlphaSourceIsGrayscale);
    EXPECT_EQ(TextureParameters(), texture->m_TextureParameters);
    EXPECT_EQ(64, texture->m_BakedParameters.textureFormat);
    texture->SetName("Wood_diffuse");
    texture->m_SubstanceMaterial.SetInstanceID(40);
    ProceduralOutputDesc& desc = texture->GetOutputDesc();
    // Two identifiers in one value: the upper half, 7, is the assembly's and the lower half, 3,
    // the linked one.
    desc.m_SubstanceTextureUID = (uint64_t(7) << 32) | 3;
    desc.Type = 2;
    desc.AlphaSource = 5;
    desc.m_AlphaSourceUID = uint64_t(9) << 32;
    desc.AlphaSourceIsGrayscale = 0;
    desc.m_AlphaSourceIsInverted = 1;
    desc.m_Mipmaps = 4;
    desc.Format = 1;
    // Five bytes are no multiple of four, so the parameters after the block come back right only
    // if write and read agree on the padding.
    texture->m_BakedData = {1, 2, 3, 4, 5};
    texture->m_BakedParameters = {1, 1, 1, 4};
    texture->m_TextureParameters = {8, 8, 4, 4};
    texture->SetUsageMode(4);
    texture->SetStoredColorSpaceNoDirty(1);
    TypeTree tree = SettingsTransfer::Tree(*texture);
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*texture);

    ProceduralTexture* read = Track(Object::Produce<ProceduralTexture>());
    ASSERT_TRUE(procedural_test::ReadObject(GetParam(), bytes, tree, *read));
    const ProceduralOutputDesc& got = read->GetOutputDesc();
    EXPECT_STREQ("Wood_diffuse", read->GetName());
    EXPECT_EQ(40, read->m_SubstanceMaterial.GetInstanceID());
    EXPECT_EQ(7u, got.AssemblyUID());
    EXPECT_EQ(3u, got.LinkedUID());
    EXPECT_EQ(2, got.Type);
    EXPECT_EQ(5, got.AlphaSource);
    EXPECT_EQ(9u, got.AlphaAssemblyUID());
    EXPECT_EQ(0, got.AlphaSourceIsGrayscale);
    EXPECT_EQ(1, got.m_AlphaSourceIsInverted);
    EXPECT_EQ(4, got.m_Mipmaps);
    EXPECT_EQ(1, got.Format);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5}), read->m_BakedData);
    EXPECT_EQ((TextureParameters{1, 1, 1, 4}), read->m_BakedParameters);
    EXPECT_EQ((TextureParameters{8, 8, 4, 4}), read->m_TextureParameters);
    EXPECT_EQ(4, read->GetUsageMode());
    EXPECT_EQ(1, read->GetStoredColorSpace());

    // Format values outside 0..3 read as 0.
    const size_t formatAt = 4 + 12 + 12 + 8 + 8 + 4; // name "Wood_diffuse", reference, ids and enums, bools, mips
    // The word lies at byte 60: name 16, reference 12, UID 8, two enums 8, alpha UID 8, the padded
    // bools 4 and the mip count 4.
    int32_t stored = 0;
    std::memcpy(&stored, &bytes[formatAt + 12], 4);
    // Checks the offset against the known value 1 before anything is patched; if a field ahead of
    // it changed size, the test stops here.
    ASSERT_EQ(1, stored) << "the Format word's place";
    // One value above the range, one below it and the upper limit itself, which must be kept.
    for (int32_t value : {7, -1, 3})
    {
        std::vector<uint8_t> changed = bytes;
        std::memcpy(&changed[formatAt + 12], &value, 4);
        ProceduralTexture* clamped = Track(Object::Produce<ProceduralTexture>());
        ASSERT_TRUE(procedural_test::ReadObject(GetParam(), changed, tree, *clamped));
        EXPECT_EQ(value == 3 ? 3 : 0, clamped->GetOutputDesc().Format) << value;
    }
}

INSTANTIATE_TEST_SUITE_P(, ProceduralTextureStoredForm, testing::Values(ReadKind::kStreamed, ReadKind::kChecked),
                         &procedural_test::ReadKindName);

TEST_F(ProceduralMaterialStoredForm, TextureFieldsClampOnWriteAndRemapAndKeepMissingBakedData)
{
    ProceduralTexture* texture = Track(Object::Produce<ProceduralTexture>());
    texture->GetOutputDesc().Format = 5;
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*texture);
    // The stored word is still 5 while memory holds 0, so on a write the clamp comes after the
    // value has been transferred.
    EXPECT_EQ(0, texture->GetOutputDesc().Format) << "memory holds the clamped value";
    int32_t stored = 0;
    // empty name, material reference, UID, type, alpha source, alpha UID, bools, mips
    std::memcpy(&stored, &bytes[4 + 12 + 8 + 4 + 4 + 8 + 4 + 4], 4);
    // With an empty name the format lies at byte 48, twelve less than in the round trip, where the
    // name has twelve characters.
    EXPECT_EQ(5, stored) << "the write stores the value as it stood";
    // An empty baked block is a count of 0 and no padding: the parameters follow at once.
    const TypeTree tree = SettingsTransfer::Tree(*texture);
    EXPECT_EQ((std::vector<std::string>{
                  "m_Name:string", "m_SubstanceMaterial:PPtr<ProceduralMaterial>", "m_SubstanceTextureUID:UInt64",
                  "Type:int", "AlphaSource:int", "m_AlphaSourceUID:UInt64", "AlphaSourceIsGrayscale:bool",
                  "m_AlphaSourceIsInverted:bool", "m_Mipmaps:int", "Format:int", "m_TextureSettings:GLTextureSettings",
                  "m_BakedData:vector", "m_BakedParameters:TextureParameters", "m_TextureParameters:TextureParameters",
                  "m_LightmapFormat:int", "m_ColorSpace:int"}),
              SettingsTransfer::RootFields(tree));
    // 120 bytes in all. The baked block contributes just its count of 4, followed directly by the
    // two parameter records of 16 bytes each.
    EXPECT_EQ(bytes.size(), size_t(4 + 12 + 8 + 4 + 4 + 8 + 4 + 4 + 4 + 24 + 4 + 16 + 16 + 4 + 4));

    // Remapping is meant for references, yet it runs the same transfer and so clamps the format
    // too.
    texture->GetOutputDesc().Format = 9;
    SettingsTransfer::MapReferences functor;
    SettingsTransfer::Remap(*texture, functor);
    EXPECT_EQ(0, texture->GetOutputDesc().Format);

    TextureWithoutBakedData old;
    std::vector<uint8_t> oldBytes;
    TypeTree oldTree;
    SettingsTransfer::StoredForm(old, "ProceduralTexture", oldBytes, oldTree);
    // The stored form has no baked block, so these bytes must survive the read; the format of 1
    // checked last shows that the read did take what was there.
    texture->m_BakedData = {7, 8};
    ASSERT_TRUE(SettingsTransfer::CheckedRead(oldBytes, oldTree, *texture));
    EXPECT_EQ((std::vector<uint8_t>{7, 8}), texture->m_BakedData);
    EXPECT_EQ(1, texture->GetOutputDesc().Format);
}
} // namespace
