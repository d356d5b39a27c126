// A pass state's programs: kept only with a variant, their failed keyword sets collected, the
// variants of failed sets removed, and what the programs mean for support and pass information.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/ShaderProgram.h"
#include "Runtime/Shaders/Testing/RuntimeShaderTestSupport.h"
#include "Runtime/Shaders/Testing/ShaderVariantTestDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

using namespace runtime_shader_test;

namespace
{
// A test gives types 6 and 7 their meaning by adding them to the fake device's unsupportedTypes or
// unusableTypes; until then they behave as type 4 does. An unusable type is declined before a
// program is made, while an unsupported one is found out through the program made from it.
const int kStateProgramType = 4;
const int kStateUnsupportedType = 6;
const int kStateUnusableType = 7;

// The single keyword is what tells one stored variant from another, since the code bytes are the
// same for all of them. The length leaves out the terminating zero.
SerializedSubProgram StoredStateVariant(int type, int keyword)
{
    SerializedSubProgram stored;
    stored.m_GpuProgramType = type;
    const char code[] = "stored code";
    stored.m_Code.assign(code, code + sizeof(code) - 1);
    stored.m_KeywordSet.Enable(keyword);
    return stored;
}

// A normal pass with the program slots of the mask; slots 1 and 2 get the variants' types.
SerializedPass StoredPassWithPrograms(uint32_t mask, std::initializer_list<int> vertexTypes,
                                      std::initializer_list<int> fragmentTypes, const char* lightMode = nullptr)
{
    SerializedPass pass = MakeStoredPass(kSerializedPassNormal, "Programs", lightMode);
    // Bit n of the mask asks for the program of slot n: 6 asks for slots 1 and 2, 2 for slot 1
    // alone, and 7 also for slot 0, for which no variants are stored here.
    pass.m_ProgramMask = mask;
    pass.m_State.gpuProgramID = 17;
    // The numbering runs on from the vertex list into the fragment list, so two vertex types and
    // one fragment type get keywords 40, 41 and 42. No two variants of a pass share a keyword set.
    int keyword = 40;
    for (int type : vertexTypes)
        pass.m_Programs[kShaderProgramVertex].m_SubPrograms.push_back(StoredStateVariant(type, keyword++));
    for (int type : fragmentTypes)
        pass.m_Programs[kShaderProgramFragment].m_SubPrograms.push_back(StoredStateVariant(type, keyword++));
    return pass;
}

ShaderKeywordSet StateKeywords(std::initializer_list<int> bits)
{
    ShaderKeywordSet set;
    for (int bit : bits)
        set.Enable(bit);
    return set;
}

// Owns what the tests create: m_Programs holds the test's own reference to a program made by
// NewStateProgram, and m_Passes holds the passes built by BuildStatePass. A pass or program made
// in another way has to be released by its test.
class ShaderStateProgramTest : public ::testing::Test
{
protected:
    // The destructor body runs after TearDown but before the members are destroyed, so the fake
    // device and its scope still exist when the last references to the programs go.
    ~ShaderStateProgramTest() override
    {
        for (ShaderProgram* program : m_Programs)
            program->Release();
    }

    // The variant is given the address of the fixture's id list rather than a list of its own, so
    // the list has to outlive the variants made here.
    ShaderSubProgram* NewStateVariant(const ShaderKeywordSet& keywords, int type = kStateProgramType)
    {
        static const char kCode[] = "code";
        return new ShaderSubProgram("state test", type, reinterpret_cast<const uint8_t*>(kCode), sizeof(kCode) - 1,
                                    &m_PassPropertyIDs, keywords);
    }
    // A program with a variant per set; the test's reference is released at the end.
    ShaderProgram* NewStateProgram(int stage, const std::vector<ShaderKeywordSet>& variants)
    {
        // A new program starts with one reference, which belongs to the test. SetProgram adds the
        // state's own on top when it keeps the program, so reference counts in the tests are read
        // as one for the test plus one for the state.
        ShaderProgram* program = VIREL_NEW(ShaderProgram, kMemShader)(kMemShader, variants.size(), stage);
        for (const ShaderKeywordSet& keywords : variants)
            program->AddSubProgram(NewStateVariant(keywords));
        m_Programs.push_back(program);
        return program;
    }

    ShaderPass* BuildStatePass(const SerializedPass& stored)
    {
        ShaderPass* pass = BuildShaderPass(stored, nullptr);
        m_Passes.push_back(pass);
        return pass;
    }
    void TearDown() override
    {
        for (ShaderPass* pass : m_Passes)
            pass->Release();
    }

    // The device is declared before the scope that installs it. Members are destroyed in reverse,
    // so the scope ends while the device is still alive; swapping the two would break both ends.
    VariantTestDevice m_Device{kGfxRendererOpenGLES3x};
    VariantTestDeviceScope m_Scope{m_Device};
    ScopedShaderCaps m_Caps;
    ConsoleCapture m_Console;
    dynamic_array<int32_t> m_PassPropertyIDs{kMemShader};
    std::vector<ShaderProgram*> m_Programs;
    std::vector<ShaderPass*> m_Passes;
};

// A program is lost when the mask asks for a slot that ends up without a usable variant. Whether
// the slot had no stored variants or had them all declined makes no difference.
TEST_F(ShaderStateProgramTest, ABuiltPassLosesAStageWithoutAUsableVariant)
{
    m_Device.unusableTypes.insert(kStateUnusableType);
    const int usable = kStateProgramType;
    struct Case
    {
        const char* label;
        SerializedPass stored;
        bool lost;
        bool vertex, fragment;
    };
    // With mask 7 both real stages survive, yet slot 0 was asked for and has nothing stored, so
    // the pass counts as having lost a program. With mask 2 the stored fragment variant is ignored
    // and nothing is lost, but the pass is still unsupported because a normal pass needs a
    // fragment program.
    const Case cases[] = {
        {"both usable", StoredPassWithPrograms(6, {usable}, {usable}), false, true, true},
        {"slot 0 asked for", StoredPassWithPrograms(7, {usable}, {usable}), true, true, true},
        {"vertex variants all declined", StoredPassWithPrograms(6, {kStateUnusableType}, {usable}), true, false, true},
        {"vertex without stored variants", StoredPassWithPrograms(6, {}, {usable}), true, false, true},
        {"fragment not asked for", StoredPassWithPrograms(2, {usable}, {usable}), false, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        ShaderPass* pass = BuildStatePass(c.stored);
        ASSERT_NE(nullptr, pass);
        EXPECT_EQ(c.lost, pass->m_State.m_LostProgram);
        EXPECT_EQ(nullptr, pass->m_State.m_Programs[0]);
        EXPECT_EQ(c.vertex, pass->m_State.m_Programs[1] != nullptr);
        EXPECT_EQ(c.fragment, pass->m_State.m_Programs[2] != nullptr);
        for (const ShaderProgram* program : pass->m_State.m_Programs)
        {
            if (program != nullptr)
            {
                EXPECT_EQ(1, program->GetRefCount()) << "the state's reference only";
            }
        }
        EXPECT_EQ(!c.lost && c.fragment, pass->IsSupported("Programs"));
    }
}

// Building a pass makes the GPU program of the first variant in each stage and leaves later
// variants to be made on demand. The device's creation counter and the null program of the second
// vertex variant both show it.
TEST_F(ShaderStateProgramTest, TheFirstVariantOfAProgramGetsItsGpuProgramAtOnce)
{
    ShaderPass* pass =
        BuildStatePass(StoredPassWithPrograms(6, {kStateProgramType, kStateProgramType}, {kStateProgramType}));
    // Three variants are stored but two programs are made: the first vertex variant and the first
    // fragment variant.
    EXPECT_EQ(2, m_Device.createdCount.load());
    ASSERT_NE(nullptr, pass->m_State.m_Programs[1]);
    const ShaderProgram& vertex = *pass->m_State.m_Programs[1];
    ASSERT_EQ(2u, vertex.GetSubProgramCount());
    EXPECT_NE(nullptr, vertex.GetSubProgram(0)->GetGpuProgram());
    EXPECT_EQ(nullptr, vertex.GetSubProgram(1)->GetGpuProgram());
    EXPECT_EQ(17, vertex.GetGpuProgramID());
}

// The type passes the usability check, so the variant is created, and the rejection shows when the
// build makes the program of the first variant. That was the stage's one variant, so the vertex
// slot ends up null and the pass is unsupported.
TEST_F(ShaderStateProgramTest, AProgramTheDeviceRejectsFailsItsKeywordsAndIsLost)
{
    m_Device.unsupportedTypes.insert(kStateUnsupportedType);
    ShaderPass* pass = BuildStatePass(StoredPassWithPrograms(6, {kStateUnsupportedType}, {kStateProgramType}));
    EXPECT_TRUE(pass->m_State.m_LostProgram);
    EXPECT_EQ(nullptr, pass->m_State.m_Programs[1]);
    EXPECT_FALSE(pass->IsSupported("Programs"));
}

TEST_F(ShaderStateProgramTest, AShaderWhosePassLostAProgramFallsToItsNextSubShader)
{
    ShaderLibrary library;
    LibraryShader& shader = library.Add("Lossy");
    SerializedSubShader lossy;
    lossy.m_Passes.push_back(StoredPassWithPrograms(6, {kStateUnusableType}, {kStateProgramType}));
    SerializedSubShader working;
    // The light mode tag is given to the working pass alone, so that the test can tell which of
    // the two stored sub shaders survived.
    working.m_Passes.push_back(StoredPassWithPrograms(6, {kStateProgramType}, {kStateProgramType}, "FORWARDBASE"));
    shader.serialized.m_SubShaders.push_back(lossy);
    shader.serialized.m_SubShaders.push_back(working);
    // The set has to be filled before Build, because variants are declined while the passes are
    // being built.
    m_Device.unusableTypes.insert(kStateUnusableType);

    RuntimeShader* runtime = library.Build("Lossy");
    // The sub shader with the lost program is dropped during the build, so the second stored one
    // moves to index 0. The active and forward indices below count the survivors, not the stored
    // sub shaders.
    ASSERT_EQ(1u, runtime->m_SubShaders.size());
    runtime->SelectSubShaders(nullptr);
    EXPECT_EQ(0, runtime->m_ActiveSubShader);
    EXPECT_EQ(0, runtime->m_CategorySubShader[kPassCategoryForward]);
    EXPECT_EQ(Tag("FORWARDBASE"), runtime->m_SubShaders[0]->m_Passes[0]->FindTag(kShaderTagLightMode));
    EXPECT_TRUE(m_Console.Contains("Unsupported: 'Lossy' - Pass 'Programs' has no vertex shader\n"));
}

TEST_F(ShaderStateProgramTest, AProgramIsKeptOnlyWithAVariant)
{
    ShaderState state;
    ShaderProgram* kept = NewStateProgram(1, {StateKeywords({40})});
    // The failed set is recorded before SetProgram because that call gathers a program's failed
    // sets into the state. Keyword 41 has no variant in this program, which shows that the set is
    // collected on its own account.
    kept->AddFailedKeywordSet(StateKeywords({41}));
    state.SetProgram(1, kept);
    EXPECT_EQ(kept, state.m_Programs[1]);
    EXPECT_EQ(2, kept->GetRefCount());
    EXPECT_FALSE(state.m_LostProgram);
    ASSERT_EQ(1u, state.m_FailedKeywordSets.size());
    EXPECT_EQ(StateKeywords({41}), state.m_FailedKeywordSets[0]);

    ShaderState neverOffered;
    // A program without variants is not stored in the slot, and the missing stage is remembered in
    // m_LostProgram.
    neverOffered.SetProgram(2, NewStateProgram(2, {}));
    EXPECT_EQ(nullptr, neverOffered.m_Programs[2]);
    EXPECT_TRUE(neverOffered.m_LostProgram);

    // Every variant offered was refused by the device.
    m_Device.unsupportedTypes.insert(kStateUnsupportedType);
    ShaderProgram* refused = NewStateProgram(2, {});
    ShaderSubProgram* variant = NewStateVariant(StateKeywords({40}), kStateUnsupportedType);
    // The GPU program is made before the variant is offered, so the device's refusal is already
    // known when the variant is added and the state examines the program.
    variant->EnsureGpuProgram();
    refused->AddSubProgram(variant);
    ShaderState allRefused;
    allRefused.SetProgram(2, refused);
    EXPECT_EQ(nullptr, allRefused.m_Programs[2]);
    EXPECT_TRUE(allRefused.m_LostProgram);
    // The one reference left is the test's, so a state that turns a program down does not hold on
    // to it.
    EXPECT_EQ(1, refused->GetRefCount());
}

// Failed sets are pooled across the stages of a state. Set {40} failed in the vertex program
// alone, yet the fragment variant with {40} goes too, since a variant is of no use when another
// stage cannot supply the same keywords.
TEST_F(ShaderStateProgramTest, VariantsOfFailedKeywordSetsAreRemovedAndAnEmptiedProgramIsLost)
{
    ShaderState state;
    ShaderProgram* vertex = NewStateProgram(1, {StateKeywords({40}), StateKeywords({41})});
    vertex->AddFailedKeywordSet(StateKeywords({40}));
    ShaderProgram* fragment = NewStateProgram(2, {StateKeywords({40})});
    state.SetProgram(1, vertex);
    state.SetProgram(2, fragment);
    state.RemoveVariantsOfFailedKeywordSets();
    ASSERT_EQ(1u, vertex->GetSubProgramCount());
    EXPECT_EQ(StateKeywords({41}), vertex->GetKeywordSet(0));
    // The fragment program goes from one variant to none, which marks the state as having lost a
    // program even though it was complete when it was set.
    EXPECT_EQ(0u, fragment->GetSubProgramCount());
    EXPECT_TRUE(state.m_LostProgram);
}

// Support is worked out afresh at each IsSupported call, so the same pass goes from unsupported to
// supported and back as its state changes.
TEST_F(ShaderStateProgramTest, NormalPassNeedsVertexAndFragmentPrograms)
{
    ShaderPass* pass = MakeRuntimePass(kShaderPassKindNormal, "FORWARDBASE", "Lit");
    pass->m_State.PrepareStateCache(0, nullptr, nullptr);
    pass->m_State.SetProgram(1, NewStateProgram(1, {ShaderKeywordSet()}));
    EXPECT_FALSE(pass->IsSupported("Programs"));
    EXPECT_TRUE(m_Console.Contains("Unsupported: 'Programs' - Pass 'Lit' has no fragment shader\n"));
    pass->m_State.SetProgram(2, NewStateProgram(2, {ShaderKeywordSet()}));
    EXPECT_TRUE(pass->IsSupported("Programs"));
    // The flag outweighs the programs present: both stages are still set, but the pass is refused.
    pass->m_State.m_LostProgram = true;
    EXPECT_FALSE(pass->IsSupported("Programs"));
    // This pass was not made by BuildStatePass, so TearDown does not know of it and the test drops
    // the reference itself.
    pass->Release();
}

TEST_F(ShaderStateProgramTest, ForwardAddShadowsComeFromShadowVariantsOrTheTag)
{
    SubShaderPtr subShader(MakeRuntimeSubShader({MakeRuntimePass(kShaderPassKindNormal, "FORWARDADD")}));
    ShaderPass* pass = subShader->m_Passes[0];
    // The pass type is set before ComputeInfo, which has to recognise the pass as a forward add
    // pass.
    pass->ComputePassType();
    pass->m_State.SetProgram(2, NewStateProgram(2, {StateKeywords({40})}));
    subShader->ComputeInfo(nullptr);
    EXPECT_TRUE(subShader->m_HasForwardAddPass);
    EXPECT_FALSE(subShader->m_ForwardAddShadows);

    pass->m_State.SetProgram(1, NewStateProgram(1, {StateKeywords({6})})); // a shadow keyword
    // The shadow flag is a computed result, so ComputeInfo runs again after the vertex program is
    // added. One stage with a shadow variant is enough; the fragment program still has keyword 40
    // alone.
    subShader->ComputeInfo(nullptr);
    EXPECT_TRUE(subShader->m_ForwardAddShadows);
}
} // namespace

namespace
{
// Stands outside the fixture because it needs a Metal device, while the fixture's is an OpenGL ES
// one. The whole path is run from the stored shader through the library build, to show that the
// shader's identity reaches the creation of its variants.
TEST(ShaderStateProgramOwnerTest, CreationHearsOfTheOwningShaderAndFillsThePassList)
{
    // The renderer that fills the stereo buffers warns about one of the wrong size, naming the
    // shader and its instance id.
    VariantTestDevice device(kGfxRendererMetal);
    VariantTestDeviceScope scope(device);
    ScopedShaderCaps caps;
    VariantTestLogRecorder log;
    ShaderLibrary library;
    LibraryShader& shader = library.Add("Owned");
    shader.instanceId = 4711;

    SerializedPass pass = StoredPassWithPrograms(6, {kStateProgramType}, {kStateProgramType}, "FORWARDBASE");
    SerializedSubProgram& vertex = pass.m_Programs[kShaderProgramVertex].m_SubPrograms[0];
    vertex.m_ConstantBuffers.emplace_back();
    vertex.m_ConstantBuffers.back().m_Name = "VirelStereoGlobals";
    // 1000 rounds up to 1008, which is not the 1088 expected for this buffer, so creating the
    // vertex variant logs the warning.
    vertex.m_ConstantBuffers.back().m_Size = 1000;
    VectorParameter parameter;
    parameter.m_Name = "_StateOwnedColor";
    parameter.m_Dim = 4;
    vertex.m_VectorParams.push_back(parameter);
    SerializedSubShader subShader;
    subShader.m_Passes.push_back(pass);
    shader.serialized.m_SubShaders.push_back(subShader);

    RuntimeShader* runtime = library.Build("Owned");
    ASSERT_EQ(1u, runtime->m_SubShaders.size());
    const std::vector<VariantTestLogRecorder::Entry> warnings = log.Matching("in shader 'Owned'");
    // The fragment variant has no constant buffer, so the two variants of the pass give a single
    // warning.
    ASSERT_EQ(1u, warnings.size());
    EXPECT_EQ(4711, warnings[0].instanceId);
    const dynamic_array<int32_t>& ids = runtime->m_SubShaders[0]->m_Passes[0]->m_PropertyIDs;
    EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), FastPropertyName::FromName("_StateOwnedColor")));
}
} // namespace
