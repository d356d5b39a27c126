/*
 * Checks how CreateShaderSubProgram turns a stored variant record into a sub program, or returns
 * null when the device cannot take it. A record is held against the device's tier, capability
 * bits, program types and resource limits; its code, keywords and parameters come from a blob
 * entry when one can be read, and from the record otherwise. Parameter names go to an id list
 * shared by the pass. The GPU program normally follows later through EnsureGpuProgram, though one
 * renderer makes it during creation. The fixture sets the global graphics caps and clears the
 * log-once set before a test, then restores the caps, while a fake device and a log recorder
 * supply the evidence.
 */
#include "Runtime/Shaders/ShaderSubProgramCreation.h"

#include "Runtime/Core/Log/LogMessageOnce.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"
#include "Runtime/Shaders/ShaderBlobWriter.h"
#include "Runtime/Shaders/Testing/ShaderVariantTestDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
const int kCreationProgramType = 4;
const char kCreationShaderName[] = "Creation/Test";

// Sub programs go back through DestroyShaderSubProgram, the counterpart of the creating call,
// which also lets the device count them. A plain delete would bypass that step.
struct CreatedSubProgramDeleter
{
    void operator()(ShaderSubProgram* subProgram) const { DestroyShaderSubProgram(subProgram); }
};
typedef std::unique_ptr<ShaderSubProgram, CreatedSubProgramDeleter> CreatedSubProgram;

// A stored variant of every tier, no requirements, usable type, with a little code.
SerializedSubProgram PlainCreationRecord()
{
    // The text "record code" and keyword 44 serve as markers: finding them in a created variant
    // shows that it was made from the record and not from a blob entry.
    SerializedSubProgram record;
    record.m_GpuProgramType = kCreationProgramType;
    const char code[] = "record code";
    record.m_Code.assign(code, code + sizeof(code) - 1);
    record.m_KeywordSet.Enable(44);
    return record;
}

VectorParameter CreationVector(const char* name, int index, int dim)
{
    VectorParameter vector;
    vector.m_Name = name;
    vector.m_Index = index;
    vector.m_Dim = dim;
    return vector;
}

// Derives from TestWithParam so that one fixture serves both the plain and the per-renderer tests.
// GetParam may be called only in tests run through TEST_P, so the renderer is handed to the
// constructor and not fetched here.
class ShaderSubProgramCreationTest : public testing::TestWithParam<GfxRendererType>
{
protected:
    // The caps are saved in the initializer list, before the body overwrites them. They are
    // global, so whatever a test changes has to be put back for the tests that follow.
    explicit ShaderSubProgramCreationTest(GfxRendererType renderer = kGfxRendererOpenGLES3x)
        : m_Device(renderer), m_SavedTier(GetGraphicsCaps().shaderHardwareTier),
          m_SavedBits(GetGraphicsCaps().shaderCapabilityBits), m_SavedTextures(GetGraphicsCaps().maxTextureUnits),
          m_SavedRandomWrites(GetGraphicsCaps().maxRandomWriteTargets)
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.shaderHardwareTier = 1;
        // 0x5 sets bits 0 and 2; the expected results of the capability test are worked out from
        // this value.
        caps.shaderCapabilityBits = 0x5u;
        caps.maxTextureUnits = 16;
        caps.maxRandomWriteTargets = 8;
        m_Owner.shaderName = kCreationShaderName;
        m_Owner.assetName = "CreationAsset";
        m_Owner.instanceId = 4321;
        // Warnings that are logged once are remembered by their text beyond a single test. Without
        // this call a text logged earlier would be suppressed and the counts here would come out
        // too low.
        ClearLogMessageOnceSet();
    }
    // Restoring in the destructor covers a test that leaves early through a failed ASSERT as well.
    ~ShaderSubProgramCreationTest() override
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.shaderHardwareTier = m_SavedTier;
        caps.shaderCapabilityBits = m_SavedBits;
        caps.maxTextureUnits = m_SavedTextures;
        caps.maxRandomWriteTargets = m_SavedRandomWrites;
        ClearLogMessageOnceSet();
    }

    CreatedSubProgram Create(const SerializedSubProgram& record, const ShaderSubProgramOwner* owner)
    {
        // The same id list is passed for all variants made in a test, so names add up over several
        // calls, as they do for the variants of one pass.
        return CreatedSubProgram(CreateShaderSubProgram(record, &m_PassPropertyIDs, owner));
    }
    CreatedSubProgram Create(const SerializedSubProgram& record) { return Create(record, &m_Owner); }
    void UseBlob(const ShaderBlobTestBytes& blob)
    {
        // The bytes are copied first and the owner is pointed at the copy, because the owner keeps
        // a bare pointer and callers pass temporaries. A second call replaces the blob and
        // refreshes both pointer and size.
        m_Blob = blob;
        m_Owner.programBlob = m_Blob.data();
        m_Owner.programBlobSize = m_Blob.size();
    }
    bool PassListHas(const char* name) const
    {
        const int32_t id = FastPropertyName::FromName(name);
        return std::find(m_PassPropertyIDs.begin(), m_PassPropertyIDs.end(), id) != m_PassPropertyIDs.end();
    }
    static std::string CodeOf(const ShaderSubProgram& subProgram)
    {
        // The string is built from pointer and length, as the code is stored without a terminating
        // zero.
        return std::string(reinterpret_cast<const char*>(subProgram.m_Code.data()), subProgram.m_Code.size());
    }

    VariantTestDevice m_Device;
    VariantTestDeviceScope m_Scope{m_Device};
    VariantTestLogRecorder m_Log;
    ShaderSubProgramOwner m_Owner;
    ShaderBlobTestBytes m_Blob;
    // Created sub programs keep a pointer to this list, so they must be gone before the fixture
    // is. Holding them in locals of the test body ensures that.
    dynamic_array<int32_t> m_PassPropertyIDs{kMemShader};
    int32_t m_SavedTier;
    uint32_t m_SavedBits;
    uint32_t m_SavedTextures;
    uint32_t m_SavedRandomWrites;
};

// The renderer is fixed when the device member is constructed, so a test that needs another one
// uses a subclass and cannot switch later.
class ShaderSubProgramCreationNullDeviceTest : public ShaderSubProgramCreationTest
{
protected:
    ShaderSubProgramCreationNullDeviceTest() : ShaderSubProgramCreationTest(kGfxRendererNull) {}
};

// GoogleTest sets the parameter before it constructs the fixture, which is why GetParam can
// already be used in this initializer.
class ShaderSubProgramCreationOnRendererTest : public ShaderSubProgramCreationTest
{
protected:
    ShaderSubProgramCreationOnRendererTest() : ShaderSubProgramCreationTest(GetParam()) {}
};

TEST_F(ShaderSubProgramCreationTest, AVariantAppliesToItsOwnTierOrToEveryTier)
{
    struct Case
    {
        int variantTier;
        int deviceTier;
        bool applies;
    };
    // The variant's tier is not a minimum. Values 3 and 7 apply on the tiers tried, 1 and 2 need a
    // device of exactly that tier, and 0 and -1 are declined on tier 1.
    const Case cases[] = {{3, 0, true},  {3, 2, true},  {7, 1, true}, {1, 1, true},
                          {1, 2, false}, {0, 1, false}, {2, 2, true}, {-1, 1, false}};
    for (const Case& c : cases)
    {
        GetGraphicsCaps().shaderHardwareTier = c.deviceTier;
        SerializedSubProgram record = PlainCreationRecord();
        record.m_ShaderHardwareTier = c.variantTier;
        EXPECT_EQ(c.applies, Create(record) != nullptr) << c.variantTier << " on tier " << c.deviceTier;
    }
}

TEST_F(ShaderSubProgramCreationTest, AVariantNeedingACapabilityTheDeviceLacksIsDeclined)
{
    struct Case
    {
        int32_t requirements;
        bool applies;
    };
    // The device has bits 0 and 2.
    const Case cases[] = {{0, true},    {0x1, true},  {0x5, true},
                          {0x2, false}, {0x7, false}, {int32_t(0x80000000), false}};
    for (const Case& c : cases)
    {
        SerializedSubProgram record = PlainCreationRecord();
        record.m_ShaderRequirements = c.requirements;
        EXPECT_EQ(c.applies, Create(record) != nullptr) << c.requirements;
    }
}

TEST_F(ShaderSubProgramCreationTest, AProgramTypeTheDeviceCannotUseIsDeclined)
{
    m_Device.unusableTypes.insert(kCreationProgramType);
    // The neighbouring type stays usable, so the refusal below comes from the type in the set and
    // not from a device that refuses everything.
    EXPECT_FALSE(IsGpuProgramTypeUsable(kCreationProgramType));
    EXPECT_TRUE(IsGpuProgramTypeUsable(kCreationProgramType + 1));
    EXPECT_EQ(nullptr, Create(PlainCreationRecord()));
    EXPECT_EQ(0u, m_Log.Entries().size()) << "declined silently";
}

TEST_F(ShaderSubProgramCreationTest, ASubProgramHoldsItsRecordsCodeKeywordsAndTheShadersName)
{
    CreatedSubProgram created = Create(PlainCreationRecord());
    ASSERT_NE(nullptr, created);
    EXPECT_EQ("record code", CodeOf(*created));
    EXPECT_EQ(kCreationProgramType, created->GetGpuProgramType());
    EXPECT_TRUE(created->GetKeywords().IsEnabled(44));
    EXPECT_STREQ(kCreationShaderName, created->GetName().c_str());
    EXPECT_EQ(&m_PassPropertyIDs, created->m_PassPropertyIDs);
    EXPECT_EQ(nullptr, created->GetGpuProgram()) << "made on first use, not here";

    // An owner is optional: without one the variant is still created and a placeholder stands in
    // for the shader's name.
    CreatedSubProgram unowned = Create(PlainCreationRecord(), nullptr);
    ASSERT_NE(nullptr, unowned);
    EXPECT_STREQ("<unknown shader>", unowned->GetName().c_str());
}

TEST_F(ShaderSubProgramCreationTest, ABlobEntryGivesTheVariantItsCodeAndParameters)
{
    // Index 1 picks the second entry. The first has another type, so reading the wrong entry would
    // show in the code and keywords checked below.
    UseBlob(MakeShaderBlobTestTable({MakeShaderBlobTestEntry(3), MakeShaderBlobTestEntry(kCreationProgramType, 9)}));
    SerializedSubProgram record = PlainCreationRecord();
    record.m_BlobIndex = 1;
    CreatedSubProgram created = Create(record);
    ASSERT_NE(nullptr, created);
    ShaderBlobTestBytes code(9);
    // The expected bytes follow the pattern the test entry is filled with: 1, 8, 15 and so on up
    // to 57 for the ninth byte.
    for (size_t i = 0; i < code.size(); ++i)
        code[i] = static_cast<uint8_t>(i * 7 + 1);
    EXPECT_EQ(std::string(code.begin(), code.end()), CodeOf(*created));
    EXPECT_TRUE(created->GetKeywords().IsEnabled(FindShaderKeywordIndex("FOG_EXP2")));
    EXPECT_FALSE(created->GetKeywords().IsEnabled(44)) << "the entry's keywords, not the record's";
    // The second entry starts after the 20 bytes at the head of this two-entry table and the whole
    // of the first entry. Reading it directly gives the source map to compare with, so the test
    // does not repeat the value by hand.
    SerializedSubProgram* read =
        ReadBinarySubProgram(m_Blob.data() + 4 + 16 + MakeShaderBlobTestEntry(3).size(), m_Blob.data() + m_Blob.size());
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(read->m_Channels.m_SourceMap, created->m_ChannelMask);
    // The record read here belongs to the test and has its own release function; it is independent
    // of the created variant.
    DeleteBinarySubProgram(read);
    EXPECT_TRUE(PassListHas("_Color") && PassListHas("_Tint") && PassListHas("_MainTex"));
    ASSERT_EQ(1u, created->m_Parameters.ConstantBuffers().size());
    EXPECT_EQ(48, created->m_Parameters.ConstantBuffers()[0].size) << "36 bytes rounded to 16";
    EXPECT_EQ(1, created->m_Parameters.ConstantBuffers()[0].bindIndex);
    EXPECT_EQ(0u, m_Log.Count("binary shader data"));
}

// The program type is checked in two places, on the record and on the blob entry, and a refusal at
// either one declines the variant without a log message.
TEST_F(ShaderSubProgramCreationTest, ABlobEntryOfAnUnusableTypeDeclinesTheVariant)
{
    m_Device.unusableTypes.insert(9);
    UseBlob(MakeShaderBlobTestTable({MakeShaderBlobTestEntry(9)}));
    SerializedSubProgram record = PlainCreationRecord();
    record.m_BlobIndex = 0;
    record.m_GpuProgramType = 0; // the record leaves the type to its entry
    EXPECT_EQ(nullptr, Create(record));
    // A record of an unusable type is declined before its entry is looked at.
    m_Device.unusableTypes.insert(kCreationProgramType);
    // The entry's type 3 is usable, so the refusal can only come from the record's own type.
    UseBlob(MakeShaderBlobTestTable({MakeShaderBlobTestEntry(3)}));
    record.m_GpuProgramType = kCreationProgramType;
    EXPECT_EQ(nullptr, Create(record));
    EXPECT_EQ(0u, m_Log.Entries().size());
}

// A blob that fails to deliver is not fatal: the variant is made from the record's own code, and a
// warning tells which of the two things went wrong, finding the entry or reading it.
TEST_F(ShaderSubProgramCreationTest, AMissingOrUnreadableEntryIsReportedAndTheRecordIsUsed)
{
    ShaderBlobTestBytes truncated = MakeShaderBlobTestEntry(kCreationProgramType);
    // The entry is cut short before the table is built, so the table still lists it and the lookup
    // succeeds; the failure comes when its contents are read.
    truncated.resize(40);
    struct Case
    {
        const char* name;
        ShaderBlobTestBytes blob;
        uint32_t index;
        const char* warning;
    };
    const Case cases[] = {
        {"an index past the entries", MakeShaderBlobTestTable({MakeShaderBlobTestEntry(kCreationProgramType)}), 1,
         "Failed to find expected binary shader data in 'Creation/Test'."},
        {"no blob", {}, 0, "Failed to find expected binary shader data in 'Creation/Test'."},
        {"an entry that does not read", MakeShaderBlobTestTable({truncated}), 0,
         "Failed to load GpuProgram from binary shader data in 'Creation/Test'."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UseBlob(c.blob);
        SerializedSubProgram record = PlainCreationRecord();
        record.m_BlobIndex = c.index;
        // The first two cases log the same text and the recorder is not cleared between them, so
        // the count before the call is needed. The second case starts at 1 and has to end at 2.
        const size_t before = m_Log.Count(c.warning);
        CreatedSubProgram created = Create(record);
        ASSERT_NE(nullptr, created);
        EXPECT_EQ("record code", CodeOf(*created));
        const std::vector<VariantTestLogRecorder::Entry> warnings = m_Log.Matching(c.warning);
        ASSERT_EQ(before + 1, warnings.size());
        // The last match is the one this case added.
        EXPECT_EQ(4321, warnings.back().instanceId);
        EXPECT_EQ(kLogModeWarning, warnings.back().mode);
        EXPECT_EQ(0, warnings.back().errorNumber);
    }

    // Without a shader the warning names none.
    SerializedSubProgram record = PlainCreationRecord();
    // With no owner there is no blob either, so an index that asks for an entry cannot be met. The
    // warning falls back to the placeholder name and instance id 0.
    record.m_BlobIndex = 3;
    ASSERT_NE(nullptr, Create(record, nullptr));
    const std::vector<VariantTestLogRecorder::Entry> warnings =
        m_Log.Matching("Failed to find expected binary shader data in '<unknown shader>'.");
    ASSERT_EQ(1u, warnings.size());
    EXPECT_EQ(0, warnings[0].instanceId);
}

TEST_F(ShaderSubProgramCreationNullDeviceTest, TheNullDeviceExpectsNoBinaryData)
{
    UseBlob(MakeShaderBlobTestTable({MakeShaderBlobTestEntry(kCreationProgramType)}));
    SerializedSubProgram record = PlainCreationRecord();
    // Index 5 is past the single entry, which on the OpenGL ES device of the base fixture gives a
    // warning. The null device takes the record's code and stays quiet.
    record.m_BlobIndex = 5;
    CreatedSubProgram created = Create(record);
    ASSERT_NE(nullptr, created);
    EXPECT_EQ("record code", CodeOf(*created));
    EXPECT_EQ(0u, m_Log.Count("binary shader data"));
}

// The kind depends on the buffer's name, its size and the renderer. Kind 2 is given to the stereo
// and draw call buffers on Metal alone, kind 1 to the instancing buffers on all four renderers,
// and kind 0 to the rest.
TEST_P(ShaderSubProgramCreationOnRendererTest, ConstantBuffersGetTheirKindAndTheDeviceIsToldOfThem)
{
    const GfxRendererType renderer = GetParam();
    const bool fillsStereo = renderer == kGfxRendererMetal;
    struct Case
    {
        const char* name;
        int32_t size;
        int roundedSize;
        int kindWhereFilled; // on the renderer that fills the stereo buffers
        int kindElsewhere;
        bool warnsWhereFilled;
    };
    // Sizes are rounded up to a multiple of 16 before they are compared. VirelStereoGlobals of
    // 1000 becomes 1008, misses the expected 1088, drops to kind 0 and warns on Metal.
    // VirelDrawCallInfo of 4 becomes 16 and keeps kind 2. Instancing buffers go by the start of
    // the name, so "VirelInstancingPerDraw2" counts and "VirelInstancin", one letter short, does
    // not.
    const Case cases[] = {
        {"VirelStereoGlobals", 1088, 1088, 2, 0, false},  {"VirelStereoGlobals", 1000, 1008, 0, 0, true},
        {"VirelStereoEyeIndex", 16, 16, 2, 0, false},     {"VirelStereoEyeIndex", 20, 32, 0, 0, true},
        {"VirelStereoEyeIndices", 32, 32, 2, 0, false},   {"VirelDrawCallInfo", 16, 16, 2, 0, false},
        {"VirelDrawCallInfo", 4, 16, 2, 0, false},        {"VirelInstancing", 64, 64, 1, 1, false},
        {"VirelInstancingPerDraw2", 70, 80, 1, 1, false}, {"VirelInstancin", 64, 64, 0, 0, false},
        {"OrdinaryBuffer", 36, 48, 0, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.size));
        // The device's call log is emptied for each case, so a single declaration is expected
        // below. The message log keeps growing, which is why its count is taken before and
        // subtracted after.
        m_Device.GetLog().Clear();
        const size_t warningsBefore = m_Log.Count("Stereo rendering may not work.");
        SerializedSubProgram record = PlainCreationRecord();
        record.m_ConstantBuffers.emplace_back();
        record.m_ConstantBuffers.back().m_Name = c.name;
        record.m_ConstantBuffers.back().m_Size = c.size;
        record.m_ConstantBuffers.back().m_VectorParams.push_back(CreationVector("_CreationInBuffer", 0, 4));
        CreatedSubProgram created = Create(record);
        ASSERT_NE(nullptr, created);
        const GpuProgramParamLayout& layout = created->m_Parameters;
        ASSERT_EQ(1u, layout.ConstantBuffers().size());
        const GpuProgramConstantBuffer& buffer = layout.ConstantBuffers()[0];
        const int kind = fillsStereo ? c.kindWhereFilled : c.kindElsewhere;
        EXPECT_EQ(kind, buffer.mode);
        EXPECT_EQ(kind == 1, buffer.isInstancing);
        EXPECT_EQ(c.roundedSize, buffer.size);
        EXPECT_EQ(FastPropertyName::FromName(c.name), buffer.name);
        // The record lists no bindings, and -1 stands for a buffer without a bind point.
        EXPECT_EQ(-1, buffer.bindIndex);
        EXPECT_EQ(1u, buffer.list.values.size()) << "the buffer's own parameters";

        const std::vector<const GfxCallRecord*> declared = m_Device.GetLog().Calls(66);
        ASSERT_EQ(1u, declared.size());
        EXPECT_EQ(buffer.name, declared[0]->arguments[0].integer);
        // The device is told the rounded size, the same one the layout holds, and not the size
        // stored in the record.
        EXPECT_EQ(c.roundedSize, declared[0]->arguments[1].integer);
        EXPECT_EQ(nullptr, declared[0]->arguments[2].pointer);

        const size_t warnings = m_Log.Count("Stereo rendering may not work.") - warningsBefore;
        EXPECT_EQ(fillsStereo && c.warnsWhereFilled ? 1u : 0u, warnings);
    }
}

INSTANTIATE_TEST_SUITE_P(Renderers, ShaderSubProgramCreationOnRendererTest,
                         testing::Values(kGfxRendererMetal, kGfxRendererOpenGLES20, kGfxRendererOpenGLES3x,
                                         kGfxRendererNull));

TEST_F(ShaderSubProgramCreationTest, TheStereoSizeWarningNamesBothSizesAndTheShader)
{
    // A second device is installed over the fixture's for the length of this test. Its scope and
    // the device itself are locals, so they end before the fixture's own scope does.
    VariantTestDevice metal(kGfxRendererMetal);
    VariantTestDeviceScope scope(metal);
    SerializedSubProgram record = PlainCreationRecord();
    record.m_ConstantBuffers.emplace_back();
    record.m_ConstantBuffers.back().m_Name = "VirelStereoGlobals";
    record.m_ConstantBuffers.back().m_Size = 1000;
    ASSERT_NE(nullptr, Create(record));
    // The same record is created twice on purpose: this warning is repeated for each variant,
    // unlike the resource limit warnings, which are logged once per text.
    ASSERT_NE(nullptr, Create(record));
    const std::vector<VariantTestLogRecorder::Entry> warnings =
        m_Log.Matching("Expected size of VirelStereoGlobals constant buffer is 1088, but found 1008 in shader "
                       "'Creation/Test'. Stereo rendering may not work.");
    ASSERT_EQ(2u, warnings.size()) << "logged every time";
    EXPECT_EQ(4321, warnings[0].instanceId);
}

TEST_F(ShaderSubProgramCreationTest, AConstantBufferTakesTheLastBindingOfItsName)
{
    SerializedSubProgram record = PlainCreationRecord();
    for (const char* name : {"FirstBuffer", "SecondBuffer"})
    {
        record.m_ConstantBuffers.emplace_back();
        record.m_ConstantBuffers.back().m_Name = name;
        record.m_ConstantBuffers.back().m_Size = 16;
    }
    // Bindings are matched to buffers by name and a later one overrides an earlier one:
    // SecondBuffer gets 3 and then 5. FirstBuffer has no binding and stays at -1, and the binding
    // named Unrelated matches no buffer and has no effect.
    const std::pair<const char*, int> bindings[] = {{"SecondBuffer", 3}, {"Unrelated", 9}, {"SecondBuffer", 5}};
    for (const auto& binding : bindings)
    {
        BufferBinding stored;
        stored.m_Name = binding.first;
        stored.m_Index = binding.second;
        record.m_ConstantBufferBindings.push_back(stored);
    }
    CreatedSubProgram created = Create(record);
    ASSERT_NE(nullptr, created);
    ASSERT_EQ(2u, created->m_Parameters.ConstantBuffers().size());
    EXPECT_EQ(-1, created->m_Parameters.ConstantBuffers()[0].bindIndex);
    EXPECT_EQ(5, created->m_Parameters.ConstantBuffers()[1].bindIndex);
}

// One parameter of each kind is stored with its own numbers, so that a field copied to the wrong
// place in the layout shows up as a wrong value.
TEST_F(ShaderSubProgramCreationTest, EveryKindOfParameterIsRegisteredAndItsNameGoesToThePass)
{
    SerializedSubProgram record = PlainCreationRecord();
    record.m_VectorParams.push_back(CreationVector("_CreationVector", 16, 3));
    MatrixParameter matrix;
    matrix.m_Name = "_CreationMatrix";
    matrix.m_Index = 32;
    matrix.m_RowCount = 3;
    matrix.m_ArraySize = 2;
    record.m_MatrixParams.push_back(matrix);
    TextureParameter texture;
    texture.m_Name = "_CreationTexture";
    texture.m_Index = 2;
    texture.m_SamplerIndex = 4;
    texture.m_Dim = 3;
    record.m_TextureParams.push_back(texture);
    UAVParameter target;
    target.m_Name = "_CreationTarget";
    target.m_Index = 1;
    target.m_OriginalIndex = 6;
    record.m_UAVParams.push_back(target);
    BufferBinding buffer;
    buffer.m_Name = "_CreationBuffer";
    buffer.m_Index = 7;
    record.m_BufferParams.push_back(buffer);
    SamplerParameter sampler;
    sampler.sampler = 0x12;
    sampler.bindPoint = 3;
    record.m_Samplers.push_back(sampler);

    CreatedSubProgram created = Create(record);
    ASSERT_NE(nullptr, created);
    const GpuProgramParamLayout& layout = created->m_Parameters;
    const GpuProgramValueList& globals = layout.GlobalValues();
    ASSERT_EQ(2u, globals.values.size());
    EXPECT_EQ(1, globals.vectorCount);
    EXPECT_EQ(1, globals.matrixCount);
    // Vectors and matrices share one value list, so the entries are told apart by kind and no
    // order between them is assumed.
    for (const GpuProgramValueParam& value : globals.values)
    {
        if (value.IsMatrix())
        {
            EXPECT_EQ(FastPropertyName::FromName("_CreationMatrix"), value.name);
            EXPECT_EQ(32, value.index);
            EXPECT_EQ(2, value.arraySize);
            EXPECT_EQ(3, value.rows);
            // The record stores a row count alone; the layout gives the matrix four columns.
            EXPECT_EQ(4, value.columns);
        }
        else
        {
            EXPECT_EQ(FastPropertyName::FromName("_CreationVector"), value.name);
            EXPECT_EQ(16, value.index);
            EXPECT_EQ(3, value.columns);
        }
    }
    ASSERT_EQ(1u, layout.Textures().size());
    EXPECT_EQ(2, layout.Textures()[0].unit);
    EXPECT_EQ(4, layout.Textures()[0].samplerUnit);
    EXPECT_EQ(3, layout.Textures()[0].dimension);
    // A random write target becomes an indexed parameter, with its index as the slot and its
    // original index as the value.
    ASSERT_EQ(1u, layout.IndexedParams().size());
    EXPECT_EQ(1, layout.IndexedParams()[0].index);
    EXPECT_EQ(6, layout.IndexedParams()[0].value);
    ASSERT_EQ(1u, layout.Buffers().size());
    EXPECT_EQ(7, layout.Buffers()[0].index);
    ASSERT_EQ(1u, layout.Samplers().size());
    // A sampler is packed into 64 bits, the sampler value in the high half and the bind point in
    // the low half, here 0x1200000003. The cast has to come before the shift, as shifting a 32-bit
    // value by 32 is undefined.
    EXPECT_EQ((uint64_t(0x12) << 32) | 3u, layout.Samplers()[0]);
    for (const char* name :
         {"_CreationVector", "_CreationMatrix", "_CreationTexture", "_CreationTarget", "_CreationBuffer"})
        EXPECT_TRUE(PassListHas(name)) << name;
    // The parameters were stored in no alphabetical or id order, yet the id list has to end up
    // sorted.
    EXPECT_TRUE(std::is_sorted(m_PassPropertyIDs.begin(), m_PassPropertyIDs.end()));
}

TEST_F(ShaderSubProgramCreationTest, TooManyTexturesOrRandomWriteTargetsDeclineTheVariantWithOneWarning)
{
    GetGraphicsCaps().maxTextureUnits = 31;
    GetGraphicsCaps().maxRandomWriteTargets = 2;
    // Names and units differ from texture to texture, so the number of distinct parameters equals
    // the count asked for.
    auto withTextures = [](int count)
    {
        SerializedSubProgram record = PlainCreationRecord();
        for (int i = 0; i < count; ++i)
        {
            TextureParameter texture;
            texture.m_Name = ("_CreationLimitTexture" + std::to_string(i)).c_str();
            texture.m_Index = i;
            record.m_TextureParams.push_back(texture);
        }
        return record;
    };
    auto withTargets = [](int count)
    {
        SerializedSubProgram record = PlainCreationRecord();
        for (int i = 0; i < count; ++i)
        {
            UAVParameter target;
            target.m_Name = ("_CreationLimitTarget" + std::to_string(i)).c_str();
            target.m_Index = i;
            record.m_UAVParams.push_back(target);
        }
        return record;
    };
    const char kTextureWarning[] = "Shader 'CreationAsset' uses 32 texture parameters, more than the 31 supported by "
                                   "the current graphics device.";
    const char kTargetWarning[] = "Shader 'CreationAsset' uses 3 random write textures, more than the 2 supported by "
                                  "the current graphics device.";

    // The limits are inclusive: exactly 31 textures or 2 targets are still accepted, and one more
    // is declined.
    EXPECT_NE(nullptr, Create(withTextures(31)));
    EXPECT_NE(nullptr, Create(withTargets(2)));
    // Taken after the two accepted variants, whose temporaries have already been destroyed. The 6
    // added below are therefore the three texture and three target refusals.
    const int destroyedBefore = m_Device.destroyedSubProgramCount.load();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(nullptr, Create(withTextures(32)));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(nullptr, Create(withTargets(3)));
    // Three refusals with the same text leave one message, because the text is what the log-once
    // set remembers. The variant itself is declined again each time.
    const std::vector<VariantTestLogRecorder::Entry> textures = m_Log.Matching(kTextureWarning);
    ASSERT_EQ(1u, textures.size());
    EXPECT_EQ(kLogModeWarning, textures[0].mode);
    EXPECT_EQ(4321, textures[0].instanceId);
    EXPECT_EQ(1u, m_Log.Count(kTargetWarning));
    EXPECT_EQ(destroyedBefore + 6, m_Device.destroyedSubProgramCount.load())
        << "declined variants go back through the device";

    // Another count is another text; without an asset name the shader's name stands in.
    EXPECT_EQ(nullptr, Create(withTextures(33)));
    // Removing the asset name changes the message, so a count of 32 that was already reported for
    // the asset is logged again under the shader's name.
    m_Owner.assetName = "";
    EXPECT_EQ(nullptr, Create(withTextures(32)));
    EXPECT_EQ(1u, m_Log.Count("Shader 'CreationAsset' uses 33 texture parameters"));
    EXPECT_EQ(1u, m_Log.Count("Shader 'Creation/Test' uses 32 texture parameters"));
}

// An input slot is the binding's target less 12, filed under the binding's source. Targets outside
// 12 to 27 and sources outside the slot table are skipped, and a channel without a slot keeps
// 0xFF.
TEST_F(ShaderSubProgramCreationTest, BindingsToTheProgramInputsGiveTheInputSlotsAndTheSourceMapTheMask)
{
    struct Binding
    {
        int32_t source;
        int32_t target;
    };
    // Source 3 with target 12 gives slot 0, 5 with 27 gives 15, and 31 with 20 gives 8. Targets 11
    // and 28 lie just outside the range, while -1 and 40 are sources without a place in the table;
    // writing those would go beyond the array.
    const Binding bindings[] = {{3, 12}, {5, 27}, {6, 11}, {7, 28}, {-1, 15}, {40, 14}, {31, 20}};
    SerializedSubProgram record = PlainCreationRecord();
    for (const Binding& binding : bindings)
    {
        ShaderBindChannel channel;
        channel.source = binding.source;
        channel.target = binding.target;
        record.m_Channels.m_Channels.push_back(channel);
    }
    record.m_Channels.m_SourceMap = 0x13;
    CreatedSubProgram created = Create(record);
    ASSERT_NE(nullptr, created);
    uint8_t expected[kShaderInputSlotCount];
    std::memset(expected, 0xFF, sizeof(expected));
    expected[3] = 0;
    expected[5] = 15;
    expected[31] = 8;
    for (int channel = 0; channel < kShaderInputSlotCount; ++channel)
        EXPECT_EQ(expected[channel], created->m_InputSlots[channel]) << channel;
    // The mask is copied from the source map and not worked out from the bindings, which name
    // other channels.
    EXPECT_EQ(0x13, created->m_ChannelMask);

    record.m_Channels.m_SourceMap = 0;
    CreatedSubProgram unmapped = Create(record);
    ASSERT_NE(nullptr, unmapped);
    EXPECT_EQ(1, unmapped->m_ChannelMask) << "a source map of 0 reads as the first channel";
}

// Selects, by number, a renderer on which CreateShaderSubProgram makes the GPU program itself
// instead of leaving it to EnsureGpuProgram.
class ShaderSubProgramCreationEagerRendererTest : public ShaderSubProgramCreationTest
{
protected:
    ShaderSubProgramCreationEagerRendererTest() : ShaderSubProgramCreationTest(static_cast<GfxRendererType>(13)) {}
};

TEST_F(ShaderSubProgramCreationEagerRendererTest, TheProgramIsMadeAtOnceAndAnUnsupportedOneDeclinesTheVariant)
{
    CreatedSubProgram created = Create(PlainCreationRecord());
    ASSERT_NE(nullptr, created);
    EXPECT_NE(nullptr, created->GetGpuProgram());
    EXPECT_EQ(1, m_Device.createdCount.load());

    m_Device.unsupportedTypes.insert(kCreationProgramType);
    // The program has to be made before its lack of support is known, so this refusal must undo
    // finished work: the variant goes back through the device and takes its program with it. The
    // one program still alive belongs to the first variant, which the test holds.
    EXPECT_EQ(nullptr, Create(PlainCreationRecord()));
    EXPECT_EQ(1, m_Device.destroyedSubProgramCount.load());
    EXPECT_EQ(1, m_Device.liveProgramCount.load()) << "the unsupported program was destroyed with it";
}

// Selects, by number, a renderer for which creation skips the stored parameters and channels
// altogether.
class ShaderSubProgramCreationSelfReflectingRendererTest : public ShaderSubProgramCreationTest
{
protected:
    ShaderSubProgramCreationSelfReflectingRendererTest()
        : ShaderSubProgramCreationTest(static_cast<GfxRendererType>(15))
    {
    }
};

// The record is filled with data that would have an effect on the other renderers: a vector, a
// source map of 0x3, and a binding that would give channel 2 the slot 1.
TEST_F(ShaderSubProgramCreationSelfReflectingRendererTest, NoParametersAreRegistered)
{
    SerializedSubProgram record = PlainCreationRecord();
    record.m_VectorParams.push_back(CreationVector("_CreationUnregistered", 0, 4));
    record.m_Channels.m_SourceMap = 0x3;
    ShaderBindChannel channel;
    channel.source = 2;
    channel.target = 13;
    record.m_Channels.m_Channels.push_back(channel);
    CreatedSubProgram created = Create(record);
    ASSERT_NE(nullptr, created);
    EXPECT_TRUE(created->m_Parameters.GlobalValues().values.empty());
    // The mask stays 0 here, whereas elsewhere a source map of 0 is turned into 1, so the whole
    // channel step is skipped and not just the copy of the map.
    EXPECT_EQ(0, created->m_ChannelMask);
    EXPECT_EQ(0xFF, created->m_InputSlots[2]);
    EXPECT_FALSE(PassListHas("_CreationUnregistered"));
}

// The device is set up to report a channel mask, a reflected texture and two property ids when it
// makes a program. EnsureGpuProgram has to merge these into a variant that already has values from
// its record.
TEST_F(ShaderSubProgramCreationTest, MakingTheGpuProgramTakesWhatTheCreationReports)
{
    m_Device.reportChannelMask = true;
    m_Device.reportedChannelMask = 0x9;
    m_Device.reflectedTextures = {"_CreationReflected"};
    const int32_t reportedA = FastPropertyName::FromName("_CreationReportedA");
    const int32_t reportedB = FastPropertyName::FromName("_CreationReportedB");
    // The ids are reported in the order B, A, so that adding them in the order received would not
    // be enough to keep the list sorted.
    m_Device.reportedPropertyIds = {reportedB, reportedA};
    SerializedSubProgram record = PlainCreationRecord();
    record.m_Channels.m_SourceMap = 0x3;
    ShaderBindChannel channel;
    channel.source = 1;
    channel.target = 14;
    record.m_Channels.m_Channels.push_back(channel);
    record.m_VectorParams.push_back(CreationVector("_CreationRegistered", 0, 4));
    CreatedSubProgram created = Create(record);
    ASSERT_NE(nullptr, created);
    // One reported id is put in the list beforehand to show that it is not added twice. The list
    // is sorted again by hand because a push at the end may break the order it is kept in.
    m_PassPropertyIDs.push_back(reportedA);
    std::sort(m_PassPropertyIDs.begin(), m_PassPropertyIDs.end());

    created->EnsureGpuProgram();
    GpuProgram* program = created->GetGpuProgram();
    ASSERT_NE(nullptr, program);
    ASSERT_EQ(1u, m_Device.createdSources.size());
    EXPECT_EQ("record code", m_Device.createdSources[0]);
    EXPECT_FALSE(m_Device.createdPluginFlags[0]);
    ASSERT_EQ(1u, m_Device.debugNames.size());
    EXPECT_EQ(kCreationShaderName, m_Device.debugNames[0]);
    // Target 14 less 12 gives slot 2 for channel 1. The slots worked out at creation are handed on
    // to the program, with 0xFF for the unbound channel 0.
    EXPECT_EQ(2u, program->GetInputSlots()[1]);
    EXPECT_EQ(0xFFu, program->GetInputSlots()[0]);
    // The reported mask 0x9 replaces the 0x3 taken from the source map; the two are not combined.
    EXPECT_EQ(0x9, created->m_ChannelMask);
    // The layout the creation reflected into replaces the registered one: it holds both.
    EXPECT_EQ(1u, created->m_Parameters.GlobalValues().values.size());
    EXPECT_EQ(1u, created->m_Parameters.Textures().size());
    EXPECT_EQ(1, std::count(m_PassPropertyIDs.begin(), m_PassPropertyIDs.end(), reportedA)) << "each id once";
    EXPECT_TRUE(PassListHas("_CreationReportedB"));
    EXPECT_TRUE(std::is_sorted(m_PassPropertyIDs.begin(), m_PassPropertyIDs.end()));
    EXPECT_TRUE(created->m_Code.empty() && created->GetName().empty()) << "freed once the program exists";

    // A second call finds the program and returns without asking the device. It has to, since the
    // code needed to make another has been freed.
    created->EnsureGpuProgram();
    EXPECT_EQ(1, m_Device.createdCount.load()) << "made once";
}

// Here the device returns no program at all, unlike an unsupported type, for which a program
// exists. Code and name are kept in that case, as a later attempt needs them.
TEST_F(ShaderSubProgramCreationTest, AProgramTheDeviceCannotMakeLeavesTheVariantAsItWas)
{
    m_Device.failingTypes.insert(kCreationProgramType);
    CreatedSubProgram created = Create(PlainCreationRecord());
    ASSERT_NE(nullptr, created);
    const int32_t mask = created->m_ChannelMask;
    created->EnsureGpuProgram();
    EXPECT_EQ(nullptr, created->GetGpuProgram());
    EXPECT_EQ("record code", CodeOf(*created));
    EXPECT_STREQ(kCreationShaderName, created->GetName().c_str());
    EXPECT_EQ(mask, created->m_ChannelMask) << "the creation reported no mask";
    EXPECT_TRUE(m_Device.debugNames.empty());
    created->EnsureGpuProgram();
    // The counter takes in failed attempts, so 2 means that the failure was not remembered and the
    // second call went to the device again.
    EXPECT_EQ(2, m_Device.createdCount.load()) << "tried again";
}
} // namespace
