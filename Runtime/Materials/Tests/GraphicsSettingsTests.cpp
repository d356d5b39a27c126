/*
 * Checks how the graphics settings object is stored, read back, remapped and reset, and how its
 * lookups pick an entry. A second description of the stored layout, the Stored structs, is written
 * to bytes and either compared with what the manager writes or read into the manager, so an error
 * in the manager's own transfer cannot cancel itself out. The fixture swaps the process-wide hooks
 * for ones that count light refreshes in s_LightRefreshes, and puts the former hooks back at the
 * end. Tests that count refreshes after using a setter first set that counter to zero.
 */
#include "Runtime/Materials/GraphicsSettings.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Materials/Testing/MaterialTestSupport.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Serialize/StoredMapTransfer.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace graphics_settings_test
{
using material_test::MaterialShaderTest;
using material_test::TestPass;
using material_test::TestShaderForm;

// The stored form written field by field, in the order the data has it: the reference the bytes
// of the manager are held to.
struct StoredBuiltin
{
    // A fresh or reset manager has mode 1 for each built-in shader, so an untouched record here
    // must start from the same value.
    int32_t mode = 1;
    PPtr<Shader> shader;
    static const char* GetTypeString() { return "BuiltinShaderSettings"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(mode, "m_Mode");
        transfer.Transfer(shader, "m_Shader");
    }
};

// One tier's record. The order of the calls in Transfer is the layout, so a member may move in the
// struct but its call may not.
struct StoredTier
{
    int32_t renderingPath = 0, hdrMode = 0, realtimeGICPUUsage = 0;
    bool cascaded = false, prefer32 = false, lppv = false, hdr = false;
    static const char* GetTypeString() { return "TierGraphicsSettings"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(renderingPath, "renderingPath");
        transfer.Transfer(hdrMode, "hdrMode");
        transfer.Transfer(realtimeGICPUUsage, "realtimeGICPUUsage");
        transfer.Transfer(cascaded, "useCascadedShadowMaps");
        transfer.Transfer(prefer32, "prefer32BitShadowMaps");
        transfer.Transfer(lppv, "enableLPPV");
        transfer.Transfer(hdr, "useHDR");
        // The alignment follows the last flag, so a type tree carries it on useHDR; the type tree
        // test looks for it there in the manager's own tree.
        transfer.Align();
    }
};

// The manager keeps one 32-bit word for each tier, while the stored record has an array of words
// for each. A form that is to match the manager therefore needs exactly one word pushed into each
// of the three arrays.
struct StoredDefines
{
    int32_t platform = 0;
    dynamic_array<uint32_t> tiers[3] = {dynamic_array<uint32_t>(kMemTempAlloc), dynamic_array<uint32_t>(kMemTempAlloc),
                                        dynamic_array<uint32_t>(kMemTempAlloc)};
    static const char* GetTypeString() { return "PlatformShaderDefines"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(platform, "shaderPlatform");
        const char* names[3] = {"defines_Tier1", "defines_Tier2", "defines_Tier3"};
        for (int i = 0; i < 3; ++i)
        {
            // The type name is given by hand because the tree must show "fixed_bitset" for these
            // arrays and not the usual "vector".
            TransferStoredArray(transfer, tiers[i], names[i], "fixed_bitset");
            transfer.Align();
        }
        // The last array has already been aligned, so this second call finds an aligned position
        // and adds no bytes.
        transfer.Align();
    }
};

// The whole record, used in both directions: StoredForm writes it to get reference bytes, and
// CheckedReadStoredRecord fills it from bytes the manager wrote.
struct StoredSettings
{
    // The version the manager writes today. The test of older data sets 10 or 11 here to have the
    // same fields stored under an earlier version.
    int version = 12;
    // By stored name, in the stored order.
    std::vector<std::pair<const char*, StoredBuiltin>> builtins = {
        {"m_Deferred", {}},     {"m_DeferredReflections", {}}, {"m_ScreenSpaceShadows", {}}, {"m_LegacyDeferred", {}},
        {"m_DepthNormals", {}}, {"m_MotionVectors", {}},       {"m_LightHalo", {}},          {"m_LensFlare", {}},
    };
    // References are held as PPtr<Object>, whatever type the manager uses. That does not matter to
    // a comparison of bytes; the exact type names are checked on the manager's own tree.
    dynamic_array<PPtr<Object>> alwaysIncluded{kMemTempAlloc};
    dynamic_array<PPtr<Object>> preloaded{kMemTempAlloc};
    PPtr<Object> spritesMaterial;
    PPtr<Object> pipeline;
    int32_t sortMode = 0;
    Vector3f sortAxis = Vector3f(0, 0, 1);
    StoredTier tiers[3];
    dynamic_array<StoredDefines> defines{kMemTempAlloc};
    bool linearIntensity = false;
    bool colorTemperature = false;
    // When false, both light flags are left out of the data altogether, which is not the same as
    // storing them as false: a reader then finds no such field.
    bool withLightFlags = true;

    static const char* GetTypeString() { return "GraphicsSettings"; }
    // Finds a record by its stored name, so a test need not know its position. An unknown name
    // marks the test as failed and yields the first record, since a reference has to refer to
    // something.
    StoredBuiltin& Builtin(const char* name)
    {
        // The names are compared as strings; comparing two const char pointers would compare
        // addresses.
        for (auto& entry : builtins)
            if (std::string(entry.first) == name)
                return entry.second;
        ADD_FAILURE() << name;
        return builtins[0].second;
    }

    // Serves writing, reading and building the type tree, so the calls below fix the layout for
    // all three. A call added or moved here has to match the manager's order, or the byte
    // comparison fails.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        for (auto& entry : builtins)
            transfer.Transfer(entry.second, entry.first);
        transfer.Transfer(alwaysIncluded, "m_AlwaysIncludedShaders");
        transfer.Align();
        transfer.Transfer(preloaded, "m_PreloadedShaders");
        transfer.Align();
        transfer.Transfer(spritesMaterial, "m_SpritesDefaultMaterial");
        transfer.Transfer(pipeline, "m_CustomRenderPipeline");
        transfer.Transfer(sortMode, "m_TransparencySortMode");
        // The same flag value is looked for in m_MetaFlag by the type tree test, on the manager's
        // node for this field.
        transfer.Transfer(sortAxis, "m_TransparencySortAxis", 0x200000);
        transfer.Transfer(tiers[0], "m_TierSettings_Tier1");
        transfer.Transfer(tiers[1], "m_TierSettings_Tier2");
        transfer.Transfer(tiers[2], "m_TierSettings_Tier3");
        transfer.Transfer(defines, "m_ShaderDefinesPerShaderCompiler");
        transfer.Align();
        // The two flags are the last fields, so leaving them out does not move any other field.
        if (withLightFlags)
        {
            transfer.Transfer(linearIntensity, "m_LightsUseLinearIntensity");
            transfer.Transfer(colorTemperature, "m_LightsUseColorTemperature");
        }
    }
};

// Kept outside the fixture because the counting lambda captures nothing and so can reach only
// variables of static duration.
int s_LightRefreshes = 0;

class GraphicsSettingsTest : public MaterialShaderTest
{
protected:
    void SetUp() override
    {
        MaterialShaderTest::SetUp();
        s_LightRefreshes = 0;
        // The lights' refresh counted here; the lighting library's own is tested with the lights.
        static const GraphicsSettingsHooks kCounting = {[] { ++s_LightRefreshes; }};
        // The hooks are kept by address. The current ones must be read before they are replaced,
        // and kCounting is static so that its address stays valid after SetUp returns.
        m_SavedHooks = &GetGraphicsSettingsHooks();
        SetGraphicsSettingsHooks(&kCounting);
    }
    void TearDown() override
    {
        // The hooks go back first, so whatever the base class does while tearing down reaches the
        // saved hooks and not the counter.
        SetGraphicsSettingsHooks(m_SavedHooks);
        MaterialShaderTest::TearDown();
    }

    GraphicsSettings* Fresh() { return Track(Object::Produce<GraphicsSettings>()); }

    // Every stored field away from its default.
    GraphicsSettings* Filled()
    {
        GraphicsSettings* settings = Fresh();
        for (int type = 0; type < kBuiltinShaderTypeCount; ++type)
        {
            // Each type gets its own pair of numbers: type 0 has mode 10 and shader id 100, type 5
            // has 15 and 105. Two types exchanged on the way through the data would therefore
            // show.
            settings->GetBuiltinShaderSettings(type).m_Mode = 10 + type;
            settings->GetBuiltinShaderSettings(type).m_Shader.SetInstanceID(100 + type);
        }
        // Each kind of reference has ids from its own hundred, so a list of visited ids tells
        // where each one came from. The tests using these values compare ids and need no objects
        // behind them.
        settings->m_AlwaysIncludedShaders = {PPtr<Shader>(201), PPtr<Shader>(202)};
        settings->m_PreloadedShaders = {PPtr<ShaderVariantCollection>(301)};
        settings->m_SpritesDefaultMaterial.SetInstanceID(401);
        settings->m_CustomRenderPipeline.SetInstanceID(501);
        settings->m_TransparencySortMode = 3;
        settings->m_TransparencySortAxis = Vector3f(0.5f, -1.0f, 2.0f);
        for (int tier = 0; tier < 3; ++tier)
        {
            TierGraphicsSettings& entry = settings->GetTierSettings(tier);
            // Rendering path 1, 2, 3 and GI usage 25, 50, 75 for tiers 0, 1, 2. The tier selection
            // test relies on the path being the tier index plus one.
            entry.renderingPath = 1 + tier;
            entry.hdrMode = 2;
            entry.realtimeGICPUUsage = 25 * (tier + 1);
            // Over tiers 0, 1, 2 the next three flags read on/off/on, off/on/off and off/off/on.
            // No two of these patterns are equal, so flags read in the wrong order are noticed.
            entry.useCascadedShadowMaps = tier != 1;
            entry.prefer32BitShadowMaps = tier == 1;
            entry.enableLPPV = tier == 2;
            entry.useHDR = true;
        }
        PlatformShaderDefines defines;
        defines.shaderPlatform = 9;
        defines.defines[0] = 0x1;
        // Uses the highest bit of the word, which a narrower or wrongly converted value would
        // lose.
        defines.defines[1] = 0x80000000u;
        defines.defines[2] = 0x1234;
        settings->m_ShaderDefinesPerShaderCompiler.push_back(defines);
        // The same variable is used for the second entry, so its words 1 and 2 repeat those of the
        // first; only the platform and word 0 differ.
        defines.shaderPlatform = 11;
        defines.defines[0] = 0xff;
        settings->m_ShaderDefinesPerShaderCompiler.push_back(defines);
        // These setters refresh the lights when they change a flag. Starting from a fresh object,
        // both calls count, so s_LightRefreshes has gone up by two when this method returns.
        settings->SetLightsUseLinearIntensity(true);
        settings->SetLightsUseColorTemperature(true);
        return settings;
    }

    const GraphicsSettingsHooks* m_SavedHooks = nullptr;
};

// The log entries of errors, with the instance id each names.
class ErrorEntries
{
public:
    // Collects from construction to destruction, so a test puts it in a block around the calls it
    // watches. The callback is a static function and finds its collector through s_Current, which
    // holds one pointer: two collectors must not be alive at once.
    ErrorEntries()
    {
        s_Current = this;
        GetGlobalCallbackTable().logMessage.Register(&Record);
    }
    ~ErrorEntries()
    {
        // Unregistering comes before the pointer is cleared, the reverse of the constructor, so
        // the callback is registered only while s_Current is set.
        GetGlobalCallbackTable().logMessage.Unregister(&Record);
        s_Current = nullptr;
    }
    std::vector<std::pair<std::string, int32_t>> entries;

private:
    // Receives log entries of other types too and keeps just the errors. A null message is stored
    // as an empty string, because a std::string must not be made from a null pointer.
    static void Record(const LogEntry* entry, LogType type, bool)
    {
        if (s_Current != nullptr && type == kLogTypeError)
            s_Current->entries.push_back({entry->message != nullptr ? entry->message : "", entry->instanceId});
    }
    static inline ErrorEntries* s_Current = nullptr;
};

TEST_F(GraphicsSettingsTest, TheStoredBytesAreThoseOfTheStoredForm)
{
    StoredSettings form;
    // The numbers follow stored positions: the first record gets mode 20 and the last 27, so each
    // position can be told from the others.
    for (int i = 0; i < 8; ++i)
        form.builtins[size_t(i)].second.mode = 20 + i;
    form.Builtin("m_ScreenSpaceShadows").shader.SetInstanceID(33);
    form.alwaysIncluded.push_back(PPtr<Object>(201));
    form.spritesMaterial.SetInstanceID(401);
    form.sortMode = 2;
    form.sortAxis = Vector3f(1, 2, 3);
    form.tiers[1].hdrMode = 2;
    form.tiers[1].hdr = true;
    // An empty entry is added first and then filled in place through its index.
    form.defines.push_back({});
    form.defines[0].platform = 9;
    // Gives the words 0x10, 0x20 and 0x40 for the three tiers, the same values the manager's entry
    // gets below.
    for (int i = 0; i < 3; ++i)
        form.defines[0].tiers[i].push_back(uint32_t(0x10u << i));
    // Of the two light flags only the later one is set, so exchanging them would change the bytes.
    form.colorTemperature = true;
    std::vector<uint8_t> expected;
    // StoredForm hands back a tree along with the bytes. This test compares the bytes alone; names
    // and types are the concern of the next one.
    TypeTree tree;
    SettingsTransfer::StoredForm(form, "GraphicsSettings", expected, tree);

    // Several fields are not touched on either side, such as the preloaded list, the pipeline and
    // tiers 0 and 2. The comparison thus also holds the defaults of a fresh manager to those of
    // the Stored structs.
    GraphicsSettings* settings = Fresh();
    // Stored positions 0..7 hold types 0, 1, 3, 2, 4, 5, 6, 7.
    const int typeAtStoredPosition[8] = {0, 1, 3, 2, 4, 5, 6, 7};
    // The manager is addressed by type and the form by position. Position 2 holds type 3, so type
    // 3 gets mode 22, and type 2, at position 3, gets 23.
    for (int i = 0; i < 8; ++i)
        settings->GetBuiltinShaderSettings(typeAtStoredPosition[i]).m_Mode = 20 + i;
    settings->GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows).m_Shader.SetInstanceID(33);
    settings->m_AlwaysIncludedShaders.push_back(PPtr<Shader>(201));
    settings->m_SpritesDefaultMaterial.SetInstanceID(401);
    settings->m_TransparencySortMode = 2;
    settings->m_TransparencySortAxis = Vector3f(1, 2, 3);
    settings->GetTierSettings(1).hdrMode = 2;
    settings->GetTierSettings(1).useHDR = true;
    PlatformShaderDefines defines;
    defines.shaderPlatform = 9;
    defines.defines[0] = 0x10;
    defines.defines[1] = 0x20;
    defines.defines[2] = 0x40;
    settings->m_ShaderDefinesPerShaderCompiler.push_back(defines);
    settings->SetLightsUseColorTemperature(true);
    EXPECT_EQ(expected, SettingsTransfer::Write(*settings));
}

// Bytes alone do not show names, type names or alignment marks, yet a checked read works from the
// tree. This test holds the manager's tree to the expected names and types.
TEST_F(GraphicsSettingsTest, TheTypeTreeNamesTheFieldsInStoredOrder)
{
    GraphicsSettings* settings = Fresh();
    const TypeTree tree = SettingsTransfer::Tree(*settings);
    EXPECT_EQ(12, tree.Root().GetNode()->m_Version);
    // Each string is a root field as "name:type", and the vector comparison makes the order count
    // as well as the contents.
    const std::vector<std::string> expected = {
        "m_Deferred:BuiltinShaderSettings",
        "m_DeferredReflections:BuiltinShaderSettings",
        "m_ScreenSpaceShadows:BuiltinShaderSettings",
        "m_LegacyDeferred:BuiltinShaderSettings",
        "m_DepthNormals:BuiltinShaderSettings",
        "m_MotionVectors:BuiltinShaderSettings",
        "m_LightHalo:BuiltinShaderSettings",
        "m_LensFlare:BuiltinShaderSettings",
        "m_AlwaysIncludedShaders:vector",
        "m_PreloadedShaders:vector",
        "m_SpritesDefaultMaterial:PPtr<Material>",
        "m_CustomRenderPipeline:PPtr<MonoBehaviour>",
        "m_TransparencySortMode:int",
        "m_TransparencySortAxis:Vector3f",
        "m_TierSettings_Tier1:TierGraphicsSettings",
        "m_TierSettings_Tier2:TierGraphicsSettings",
        "m_TierSettings_Tier3:TierGraphicsSettings",
        "m_ShaderDefinesPerShaderCompiler:vector",
        "m_LightsUseLinearIntensity:bool",
        "m_LightsUseColorTemperature:bool",
    };
    EXPECT_EQ(expected, SettingsTransfer::RootFields(tree));

    using SettingsTransfer::Child;
    const TypeTreeIterator root = tree.Root();
    const TypeTreeIterator deferred = Child(root, "m_Deferred");
    EXPECT_STREQ("m_Mode", deferred.Children().Name());
    EXPECT_STREQ("PPtr<Shader>", deferred.Children().Next().Type());
    // In the tree an array field has a child "Array", whose child "data" describes one element;
    // hence the two steps to reach the element type.
    const TypeTreeIterator preloaded = Child(Child(root, "m_PreloadedShaders"), "Array");
    EXPECT_STREQ("PPtr<ShaderVariantCollection>", Child(preloaded, "data").Type());
    EXPECT_TRUE(SettingsTransfer::IsAligned(Child(root, "m_AlwaysIncludedShaders")));
    EXPECT_TRUE(SettingsTransfer::IsAligned(Child(root, "m_PreloadedShaders")));
    // Masked to the one bit under test, so other flags on the node do not affect the result.
    EXPECT_EQ(0x200000u, Child(root, "m_TransparencySortAxis").GetNode()->m_MetaFlag & 0x200000u);
    EXPECT_TRUE(SettingsTransfer::IsAligned(Child(Child(root, "m_TierSettings_Tier2"), "useHDR")));
    // Three steps down: from the field to its array, to the element, which is one
    // PlatformShaderDefines record.
    const TypeTreeIterator element = Child(Child(Child(root, "m_ShaderDefinesPerShaderCompiler"), "Array"), "data");
    EXPECT_STREQ("PlatformShaderDefines", element.Type());
    const TypeTreeIterator tier3 = Child(element, "defines_Tier3");
    EXPECT_STREQ("fixed_bitset", tier3.Type());
    EXPECT_STREQ("unsigned int", Child(Child(tier3, "Array"), "data").Type());
    EXPECT_TRUE(SettingsTransfer::IsAligned(tier3));
    // The light flags end the record and no alignment follows them, so the last field must not
    // carry the mark.
    EXPECT_FALSE(SettingsTransfer::IsAligned(Child(root, "m_LightsUseColorTemperature")));
}

// The type numbers are not the stored order: each number must reach the settings stored under
// its own name.
TEST_F(GraphicsSettingsTest, EachTypeNumberSelectsTheSettingsStoredUnderItsName)
{
    // Types 2 and 3 are where the numbering departs from the stored order. The last two rows, -1
    // and 8, lie just outside the valid range 0 to 7 and must fall back to type 0.
    const std::pair<int, const char*> cases[] = {
        {0, "m_Deferred"},           {1, "m_DeferredReflections"}, {2, "m_LegacyDeferred"},
        {3, "m_ScreenSpaceShadows"}, {4, "m_DepthNormals"},        {5, "m_MotionVectors"},
        {6, "m_LightHalo"},          {7, "m_LensFlare"},           {-1, "m_Deferred"},
        {8, "m_Deferred"},
    };
    for (const auto& c : cases)
    {
        // A new object for each case, so that marks left by an earlier case cannot be taken for
        // this one's.
        GraphicsSettings* settings = Fresh();
        // The settings are reached through the free function, and the address check below makes
        // sure the member function gives the very same object, also for numbers out of range.
        BuiltinShaderSettings& selected = GetBuiltinShaderSettings(*settings, c.first);
        selected.m_Mode = 77;
        selected.m_Shader.SetInstanceID(78);
        EXPECT_EQ(&selected, &settings->GetBuiltinShaderSettings(c.first)) << c.first;

        const std::vector<uint8_t> bytes = SettingsTransfer::Write(*settings);
        const TypeTree tree = SettingsTransfer::Tree(*settings);
        // Read back through the independent record, whose entries are tied to stored names. This
        // shows the name under which the marks 77 and 78 were written, without asking the
        // manager's own lookup again.
        StoredSettings stored;
        ASSERT_TRUE(SettingsTransfer::CheckedReadStoredRecord(bytes, tree, stored)) << c.first;
        for (const auto& entry : stored.builtins)
        {
            const bool isSelected = std::string(entry.first) == c.second;
            // The other seven records must still have the defaults, mode 1 and shader id 0, so a
            // write that touched more than one record also fails.
            EXPECT_EQ(isSelected ? 77 : 1, entry.second.mode) << c.first << " " << entry.first;
            EXPECT_EQ(isSelected ? 78 : 0, entry.second.shader.GetInstanceID()) << c.first << " " << entry.first;
        }
    }
}

// The two ways of reading: kStreamed takes the bytes alone and so depends on the current layout,
// while kChecked is also given the type tree that describes them.
enum class ReadKind
{
    kStreamed,
    kChecked,
};

class GraphicsSettingsRoundTripTest : public GraphicsSettingsTest, public testing::WithParamInterface<ReadKind>
{
protected:
    // Hides the choice of reader from the test body. The tree is passed in both cases and ignored
    // by the streamed read.
    bool ReadBack(const std::vector<uint8_t>& bytes, const TypeTree& tree, GraphicsSettings& into)
    {
        return GetParam() == ReadKind::kStreamed ? SettingsTransfer::Read(bytes, into)
                                                 : SettingsTransfer::CheckedRead(bytes, tree, into);
    }
};

TEST_P(GraphicsSettingsRoundTripTest, EveryFieldComesBackAndWritesTheSameBytes)
{
    GraphicsSettings* settings = Filled();
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*settings);
    const TypeTree tree = SettingsTransfer::Tree(*settings);

    // The copy starts with defaults and the source has none, so a field that the read skipped
    // would keep a value that does not match.
    GraphicsSettings* copy = Fresh();
    ASSERT_TRUE(ReadBack(bytes, tree, *copy));
    for (int type = 0; type < kBuiltinShaderTypeCount; ++type)
    {
        EXPECT_EQ(10 + type, copy->GetBuiltinShaderSettings(type).m_Mode) << type;
        EXPECT_EQ(100 + type, copy->GetBuiltinShaderSettings(type).m_Shader.GetInstanceID()) << type;
    }
    // The sizes are asserted and not merely expected, because the lines after them index into the
    // arrays.
    ASSERT_EQ(2u, copy->m_AlwaysIncludedShaders.size());
    EXPECT_EQ(202, copy->m_AlwaysIncludedShaders[1].GetInstanceID());
    ASSERT_EQ(1u, copy->m_PreloadedShaders.size());
    EXPECT_EQ(301, copy->m_PreloadedShaders[0].GetInstanceID());
    EXPECT_EQ(401, copy->m_SpritesDefaultMaterial.GetInstanceID());
    EXPECT_EQ(501, copy->GetCustomRenderPipeline());
    EXPECT_EQ(3, copy->m_TransparencySortMode);
    EXPECT_EQ(Vector3f(0.5f, -1.0f, 2.0f), copy->m_TransparencySortAxis);
    for (int tier = 0; tier < 3; ++tier)
    {
        const TierGraphicsSettings& entry = copy->GetTierSettings(tier);
        EXPECT_EQ(1 + tier, entry.renderingPath) << tier;
        EXPECT_EQ(25 * (tier + 1), entry.realtimeGICPUUsage) << tier;
        EXPECT_EQ(tier != 1, entry.useCascadedShadowMaps) << tier;
        EXPECT_EQ(tier == 1, entry.prefer32BitShadowMaps) << tier;
        EXPECT_EQ(tier == 2, entry.enableLPPV) << tier;
        EXPECT_TRUE(entry.useHDR) << tier;
    }
    ASSERT_EQ(2u, copy->m_ShaderDefinesPerShaderCompiler.size());
    const PlatformShaderDefines& first = copy->m_ShaderDefinesPerShaderCompiler[0];
    EXPECT_EQ(9, first.shaderPlatform);
    EXPECT_EQ(0x1u, first.defines[0]);
    EXPECT_EQ(0x80000000u, first.defines[1]);
    EXPECT_EQ(0x1234u, first.defines[2]);
    EXPECT_EQ(0xffu, copy->m_ShaderDefinesPerShaderCompiler[1].defines[0]);
    EXPECT_TRUE(copy->GetLightsUseLinearIntensity());
    EXPECT_TRUE(copy->GetLightsUseColorTemperature());

    // Also covers what was not compared one by one above, such as hdrMode and the platform of the
    // second defines entry: a difference there would change the bytes.
    EXPECT_EQ(bytes, SettingsTransfer::Write(*copy));
}

// The lambda gives the two runs readable names, ending in Streamed and Checked in place of an
// index.
INSTANTIATE_TEST_SUITE_P(ReadKinds, GraphicsSettingsRoundTripTest,
                         testing::Values(ReadKind::kStreamed, ReadKind::kChecked),
                         [](const testing::TestParamInfo<ReadKind>& info)
                         { return info.param == ReadKind::kStreamed ? "Streamed" : "Checked"; });

TEST_F(GraphicsSettingsTest, RemappingVisitsTheReferencesInMemberOrder)
{
    GraphicsSettings* settings = Filled();
    SettingsTransfer::MapReferences functor;
    // One id is given a replacement, so the test can see that a mapped id is written back into the
    // settings and not just visited.
    functor.table[105] = 905;
    SettingsTransfer::Remap(*settings, functor);
    // Motion vectors (5) before depth normals (4), as the members lie; nothing but references.
    EXPECT_EQ((std::vector<int32_t>{100, 101, 103, 102, 105, 104, 106, 107, 201, 202, 301, 401, 501}), functor.visited);
    // The visited list holds the id as it was before the mapping, 105, while the settings now have
    // 905. The order above also differs from the stored one, where depth normals come before
    // motion vectors.
    EXPECT_EQ(905, settings->GetBuiltinShaderSettings(kBuiltinShaderMotionVectors).m_Shader.GetInstanceID());
}

TEST_F(GraphicsSettingsTest, ReadingALightFlagRefreshesTheLightsOnlyWhenItChanges)
{
    GraphicsSettings* settings = Fresh();
    StoredSettings form;
    // One flag is stored as set and the other as clear, so reading into a fresh object changes
    // exactly one of them.
    form.linearIntensity = true;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    SettingsTransfer::StoredForm(form, "GraphicsSettings", bytes, tree);

    ASSERT_TRUE(SettingsTransfer::Read(bytes, *settings));
    EXPECT_TRUE(settings->GetLightsUseLinearIntensity());
    EXPECT_EQ(1, s_LightRefreshes) << "one flag changed";
    // Both readers are tried with values the object already has. Neither may refresh the lights,
    // so the count stays at 1.
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *settings));
    ASSERT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, *settings));
    EXPECT_EQ(1, s_LightRefreshes) << "the same values again";
    // The setter follows the same rule as the reads: an equal value does nothing, and the change
    // of the other flag below brings the count to 2.
    settings->SetLightsUseLinearIntensity(true);
    EXPECT_EQ(1, s_LightRefreshes);
    settings->SetLightsUseColorTemperature(true);
    EXPECT_EQ(2, s_LightRefreshes);
}

TEST_F(GraphicsSettingsTest, ACheckedReadOfOlderDataTreatsTheLightFlags)
{
    struct Row
    {
        const char* what;
        int version;
        bool withFlags;
        bool before; // both flags before the read
        bool stored; // both flags as stored
        bool after;
        int refreshes; // each change of a flag refreshes the lights
    };
    // Refreshes are counted per flag. In the third row both flags go from false to the stored true
    // and are then cleared because of version 10: two changes for two flags, 4. In the fourth the
    // data has no flags, so just the clearing is counted, 2.
    const Row rows[] = {
        {"version 12 keeps the stored flags", 12, true, false, true, true, 2},
        {"version 11 keeps the stored flags", 11, true, false, true, true, 2},
        {"version 10 clears flags stored as 1", 10, true, false, true, false, 4},
        {"version 10 clears flags set before the read", 10, false, true, false, false, 2},
        {"absent flags keep their value in version 12 data", 12, false, true, false, true, 0},
    };
    for (const Row& row : rows)
    {
        GraphicsSettings* settings = Fresh();
        settings->SetLightsUseLinearIntensity(row.before);
        settings->SetLightsUseColorTemperature(row.before);
        StoredSettings form;
        // The version goes into the type tree with the fields. The checked read is used here
        // because it is the one given that tree.
        form.version = row.version;
        form.withLightFlags = row.withFlags;
        form.linearIntensity = form.colorTemperature = row.stored;
        std::vector<uint8_t> bytes;
        TypeTree tree;
        SettingsTransfer::StoredForm(form, "GraphicsSettings", bytes, tree);
        // Reset after the two setters above, which already refresh the lights in rows where the
        // flags start as true.
        s_LightRefreshes = 0;
        ASSERT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, *settings)) << row.what;
        EXPECT_EQ(row.after, settings->GetLightsUseLinearIntensity()) << row.what;
        EXPECT_EQ(row.after, settings->GetLightsUseColorTemperature()) << row.what;
        EXPECT_EQ(row.refreshes, s_LightRefreshes) << row.what;
    }
}

TEST_F(GraphicsSettingsTest, ResetRestoresTheSwitchesAndKeepsTheReferencesAndDefines)
{
    GraphicsSettings* settings = Filled();
    // Filled has set both light flags and so raised the counter; from here on it counts what Reset
    // does.
    s_LightRefreshes = 0;
    settings->Reset();
    for (int type = 0; type < kBuiltinShaderTypeCount; ++type)
    {
        // Within one record Reset treats the two members differently: the mode returns to 1 and
        // the shader reference stays.
        EXPECT_EQ(1, settings->GetBuiltinShaderSettings(type).m_Mode) << type;
        EXPECT_EQ(100 + type, settings->GetBuiltinShaderSettings(type).m_Shader.GetInstanceID()) << type;
    }
    // The preloaded list is the exception among the references: it is emptied, while the included
    // shaders, the sprites material and the pipeline are kept.
    EXPECT_TRUE(settings->m_PreloadedShaders.empty());
    EXPECT_EQ(2u, settings->m_AlwaysIncludedShaders.size());
    EXPECT_EQ(401, settings->m_SpritesDefaultMaterial.GetInstanceID());
    EXPECT_EQ(501, settings->GetCustomRenderPipeline());
    EXPECT_EQ(2u, settings->m_ShaderDefinesPerShaderCompiler.size());
    for (int tier = 0; tier < 3; ++tier)
    {
        EXPECT_EQ(0, settings->GetTierSettings(tier).renderingPath) << tier;
        EXPECT_FALSE(settings->GetTierSettings(tier).useHDR) << tier;
    }
    EXPECT_EQ(0, settings->m_TransparencySortMode);
    EXPECT_EQ(Vector3f(0, 0, 1), settings->m_TransparencySortAxis);
    EXPECT_FALSE(settings->GetLightsUseLinearIntensity());
    EXPECT_FALSE(settings->GetLightsUseColorTemperature());
    EXPECT_EQ(2, s_LightRefreshes) << "the lights follow the cleared flags";
}

TEST_F(GraphicsSettingsTest, TheDevicesTierPicksTheTierSettings)
{
    GraphicsSettings* settings = Filled();
    // Pairs of hardware tier and expected rendering path, which Filled set to the tier index plus
    // one. Tiers 3 and -1 have no settings of their own and get those of tier 0, path 1.
    const std::pair<int, int> cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 1}, {-1, 1}};
    for (const auto& c : cases)
    {
        GetGraphicsCaps().shaderHardwareTier = c.first;
        EXPECT_EQ(c.second, settings->GetCurrentTierSettings().renderingPath) << c.first;
    }
}

TEST_F(GraphicsSettingsTest, TheDefinesOfTheDevicesPlatformAreChosen)
{
    // Asked from the same function that maps renderers to platforms, so the test does not depend
    // on the number itself.
    const int32_t platform = int32_t(GetShaderCompilerPlatformForRenderer(kGfxRendererOpenGLES3x));
    GraphicsSettings* settings = Fresh();
    PlatformShaderDefines other;
    // One more than the wanted number, so this entry is certain not to match.
    other.shaderPlatform = platform + 1;
    other.defines[0] = 0xdead;
    settings->m_ShaderDefinesPerShaderCompiler.push_back(other);
    settings->SelectPlatformShaderDefines();
    // With no matching entry the current defines are an empty record, platform 0 and zero words,
    // and not the 0xdead of the entry that is there.
    EXPECT_EQ(0, settings->GetCurrentPlatformShaderDefines().shaderPlatform) << "no entry for the platform";
    EXPECT_EQ(0u, settings->GetCurrentPlatformShaderDefines().defines[0]);

    PlatformShaderDefines mine;
    mine.shaderPlatform = platform;
    mine.defines[1] = 0x42;
    // Two entries for one platform, with 0x42 first and 0x99 second, show which of them wins. The
    // selection has to be asked for again after the list has changed.
    settings->m_ShaderDefinesPerShaderCompiler.push_back(mine);
    mine.defines[1] = 0x99;
    settings->m_ShaderDefinesPerShaderCompiler.push_back(mine);
    settings->SelectPlatformShaderDefines();
    EXPECT_EQ(platform, settings->GetCurrentPlatformShaderDefines().shaderPlatform);
    EXPECT_EQ(0x42u, settings->GetCurrentPlatformShaderDefines().defines[1]) << "the first entry of the platform";
}

TEST_F(GraphicsSettingsTest, PreloadingWarmsEachCollectionThatResolvesOnce)
{
    // The collections as engine objects: the references resolve them by instance id.
    ShaderVariantCollection* first = Track(Object::Produce<ShaderVariantCollection>());
    // Produced but left out of the list, to show that warming follows the list and does not reach
    // each collection that exists.
    ShaderVariantCollection* second = Track(Object::Produce<ShaderVariantCollection>());
    Material* notACollection = NewMaterial(nullptr);
    GraphicsSettings* settings = Fresh();
    // In order: a collection, a null reference, a live object of another type, an id far from the
    // ones in use, and the first collection again. Entries that give no collection must be passed
    // over without ending the loop, and the repeated one must do no harm.
    settings->m_PreloadedShaders = {PPtr<ShaderVariantCollection>(first->GetInstanceID()),
                                    PPtr<ShaderVariantCollection>(0),
                                    PPtr<ShaderVariantCollection>(notACollection->GetInstanceID()),
                                    PPtr<ShaderVariantCollection>(first->GetInstanceID() + 100000),
                                    PPtr<ShaderVariantCollection>(first->GetInstanceID())};
    settings->PreloadShaders();
    EXPECT_TRUE(first->IsWarmedUp());
    EXPECT_FALSE(second->IsWarmedUp()) << "not listed";
}

TEST_F(GraphicsSettingsTest, TheSpritesDefaultMaterialIsNoneWhenAskedForNoDefault)
{
    GraphicsSettings* settings = Fresh();
    settings->m_SpritesDefaultMaterial.SetInstanceID(401);
    // The id is returned without an object being needed for it; nothing with id 401 is made here.
    // Passing true gives 0 even though the reference is set.
    EXPECT_EQ(401, settings->GetSpritesDefaultMaterial(false));
    EXPECT_EQ(0, settings->GetSpritesDefaultMaterial(true));
}

TEST_F(GraphicsSettingsTest, ACustomRenderPathShaderNeedsItsPassesBeforeItsMaterialIsMade)
{
    StartWithErrorShader();
    Shader* twoPasses = Built(TestShaderForm("Test/TwoPasses"));
    // The test form has two passes; cutting it to one gives a shader that is usable in itself but
    // too short for a request of two.
    SerializedShader onePassForm = TestShaderForm("Test/OnePass");
    onePassForm.m_SubShaders[0].m_Passes.resize(1);
    Shader* onePass = Built(onePassForm);

    BuiltinShaderSettings settings;
    // Passed by reference as the caller's slot. The function fills it when the shader qualifies,
    // and it has to start as null for the creation to be seen.
    Material* material = nullptr;
    EXPECT_EQ(nullptr, CheckCustomRenderPathShader(settings, material, 1)) << "no shader";
    EXPECT_EQ(nullptr, material);

    settings.m_Shader = onePass;
    {
        ErrorEntries errors;
        // The shader is returned even though it has too few passes. A caller learns of the failure
        // from the error and from the slot, which stays empty, and not from the return value.
        EXPECT_EQ(onePass, CheckCustomRenderPathShader(settings, material, 2));
        ASSERT_EQ(1u, errors.entries.size());
        EXPECT_EQ("This custom render path shader needs to have at least 2 passes.", errors.entries[0].first);
        EXPECT_EQ(onePass->GetInstanceID(), errors.entries[0].second);
    }
    EXPECT_EQ(nullptr, material) << "no material for an unusable shader";

    settings.m_Shader = twoPasses;
    settings.m_Mode = 0; // the mode is its users' affair
    EXPECT_EQ(twoPasses, CheckCustomRenderPathShader(settings, material, 2));
    ASSERT_NE(nullptr, material);
    Track(material);
    EXPECT_EQ(twoPasses, material->GetShader());
    EXPECT_EQ(uint32_t(Material::kDefaultMaterialHideFlags), material->GetHideFlags());
    // Kept to compare addresses: later calls must use the material in the slot again and not make
    // a new one for each call.
    Material* made = material;
    EXPECT_EQ(twoPasses, CheckCustomRenderPathShader(settings, material, 2));
    EXPECT_EQ(made, material) << "the slot keeps its material";

    // A material of another shader takes this one; an unusable shader leaves it alone.
    Shader* twoMore = Built(TestShaderForm("Test/TwoMore"));
    settings.m_Shader = twoMore;
    // The material stays the same object and is given the new shader, so pointers that others hold
    // to it remain valid.
    EXPECT_EQ(twoMore, CheckCustomRenderPathShader(settings, material, 1));
    EXPECT_EQ(made, material);
    EXPECT_EQ(twoMore, material->GetShader());
    settings.m_Shader = onePass;
    {
        ErrorEntries errors;
        // One pass against three required gives one error, and the material goes on using the last
        // shader that qualified.
        CheckCustomRenderPathShader(settings, material, 3);
        EXPECT_EQ(1u, errors.entries.size());
    }
    EXPECT_EQ(twoMore, material->GetShader());
}

} // namespace graphics_settings_test
