// Choosing from a runtime shader: render-queue texts, pass types, pruning of what the device
// cannot run, blend-operation support, collected state properties, and the sub-shader chosen
// for each rendering path.

#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Testing/RuntimeShaderTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace runtime_shader_test;

namespace
{
// A failed parse must return false and leave the output argument alone. Matching ignores case, and
// the number after a name may follow a sign, a blank or nothing at all.
TEST(RuntimeShaderQueueText, ParsesNamesWithOffsets)
{
    // For a rejected text, queue holds the value that the variable had before the call, not a
    // parse result.
    struct Case
    {
        const char* text;
        bool parsed;
        int32_t queue;
    };
    // "transparent-100" gives 3000 - 100 = 2900, and "AlphaTest1x" gives 2450 + 1 because text
    // after the digits is ignored. A sign without digits, or a letter straight after the name,
    // rejects the text. Oversized offsets saturate instead of wrapping: the Background row ends at
    // INT32_MIN + 1000, which fits an offset held at INT32_MIN before the base of 1000 is added,
    // while the Geometry row stays at INT32_MAX although its base is positive.
    const Case cases[] = {
        {"Geometry", true, 2000},
        {"Geometry+1", true, 2001},
        {"transparent-100", true, 2900},
        {"Overlay", true, 4000},
        {"Geometry 5", true, 2005},
        {"Background", true, 1000},
        {"AlphaTest1x", true, 2451},
        {"AlphaTest", true, 2450},
        {"Geometry+", false, -7},
        {"Opaque", false, -7},
        {"AlphaTestX", false, -7},
        {"", false, -7},
        {"Geometry+99999999999999999999", true, INT32_MAX},
        {"Background-99999999999999999999", true, INT32_MIN + 1000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // No row parses to -7, so finding it afterwards proves that a failed parse did not write
        // to the argument.
        int32_t queue = -7;
        EXPECT_EQ(c.parsed, ParseRenderQueue(c.text, queue));
        EXPECT_EQ(c.queue, queue);
    }
}

TEST(RuntimeShaderPassCategories, TheTableAndThePassTypeMaskAgree)
{
    // Indexed by pass type, with the category as the value. For example, type 4 maps to category 2
    // and type 2 to category 1, the numbers that the pruning cases further down rely on.
    const int32_t expected[kShaderPassTypeCount] = {6, 0, 1, 1, 2, 2, 3, 3, 6, 6, 4, 6, 5, 6};
    for (int type = 0; type < kShaderPassTypeCount; ++type)
    {
        SCOPED_TRACE(type);
        EXPECT_EQ(expected[type], kShaderPassCategoryOfType[type]);
        // The mask states the same fact as the table a second time, one bit per type. A type that
        // gains or loses a category in one place but not in the other fails here.
        EXPECT_EQ(kShaderPassCategoryOfType[type] != kShaderPassCategoryNone,
                  ((kShaderPassTypesWithCategoryMask >> type) & 1) != 0);
    }
}

// Gives each test an empty shader of its own plus a recording device, device capabilities and a
// console capture. Tests fill the shader through the helpers, or build loose passes and
// sub-shaders that they release themselves.
class RuntimeShaderSelectionTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Shader = VIREL_NEW(RuntimeShader, kMemShader)(); }
    // Runs before the fixture's members are destroyed, so the shader goes away while the device,
    // capabilities and console capture still exist. It takes whatever m_Shader points at by then,
    // which lets a test replace the shader.
    void TearDown() override { DestroyRuntimeShader(m_Shader); }

    // The shader keeps the sub-shader, and the returned pointer is for setup and checks; no test
    // releases it. Pass types are not computed here, so passes that need one must have it set
    // before information or selection is asked for.
    RuntimeSubShader* AddSubShader(std::initializer_list<ShaderPass*> passes)
    {
        RuntimeSubShader* subShader = MakeRuntimeSubShader(passes);
        m_Shader->m_SubShaders.push_back(subShader);
        return subShader;
    }
    // A sub-shader of grab passes with the light modes (computed as pruning would).
    RuntimeSubShader* AddSubShaderOfModes(std::initializer_list<const char*> lightModes)
    {
        RuntimeSubShader* subShader = AddSubShader({});
        for (const char* mode : lightModes)
        {
            // A grab pass is accepted without a vertex program, so the light mode alone decides
            // how these passes are treated.
            ShaderPass* pass = MakeRuntimePass(kShaderPassKindGrab, mode);
            pass->ComputePassType();
            subShader->m_Passes.push_back(pass);
        }
        // Pushing into m_Passes directly does not touch the count, and selection goes by the
        // count: a sub-shader with a pass but a count of 0 is treated as unusable.
        subShader->m_PassCount = static_cast<int32_t>(subShader->m_Passes.size());
        return subShader;
    }
    // The light-mode tags of the passes, as ids: tag names keep their first registered spelling.
    static std::vector<ShaderTagID> PassModes(const RuntimeSubShader& subShader)
    {
        std::vector<ShaderTagID> modes;
        for (const ShaderPass* pass : subShader.m_Passes)
            modes.push_back(pass->FindTag(kShaderTagLightMode));
        return modes;
    }
    // Comparing ids instead of text keeps the result independent of which spelling, "ForwardBase"
    // or "FORWARDBASE", was registered first in the process.
    static std::vector<ShaderTagID> Modes(const std::vector<const char*>& names)
    {
        std::vector<ShaderTagID> modes;
        for (const char* name : names)
            modes.push_back(Tag(name));
        return modes;
    }

    // Members are destroyed in reverse order, so the device outlives the capabilities and the
    // console capture.
    ScopedRecordingDevice m_Device;
    ScopedShaderCaps m_Caps;
    ConsoleCapture m_Console;
    RuntimeShader* m_Shader = nullptr;
};

TEST_F(RuntimeShaderSelectionTest, PassTypeComesFromTheLightModeAndFlagsFromOptionTags)
{
    struct Case
    {
        const char* lightMode;
        int32_t type;
    };
    // A missing light mode counts as Always, while an unknown one gives a type that is never
    // executed. A misspelled tag therefore disables a pass instead of falling back to the default.
    const Case cases[] = {
        {nullptr, kPassAlways},
        {"Always", kPassAlways},
        {"Vertex", kPassVertex},
        {"VertexLMRGBM", kPassVertexLMRGBM},
        {"ForwardAdd", kPassForwardAdd},
        {"ShadowCaster", kPassShadowCaster},
        {"Deferred", kPassDeferred},
        {"MotionVectors", kPassMotionVectors},
        {"SomethingElse", kPassNeverExecuted},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lightMode != nullptr ? c.lightMode : "none");
        ShaderPass* pass = MakeRuntimePass(kShaderPassKindGrab, c.lightMode);
        pass->ComputePassType();
        EXPECT_EQ(c.type, pass->m_State.m_PassType);
        EXPECT_EQ(0, pass->m_Flags);
        // This pass was never put into a sub-shader, so the test has to release it.
        pass->Release();
    }

    ShaderPass* pass = MakeRuntimePass(kShaderPassKindGrab, "ForwardBase");
    // The option is found inside a longer text, so the words around it do not matter.
    pass->m_Tags[kShaderTagRequireOptions] = Tag("needs softVegetation here");
    pass->m_Tags[kShaderTagPassFlags] = Tag("OnlyDirectional");
    pass->ComputePassType();
    EXPECT_EQ(kShaderPassFlagSoftVegetation | kShaderPassFlagOnlyDirectional, pass->m_Flags);
    // A shortened option name does not match. The soft vegetation flag set by the previous call
    // must also disappear, which shows that ComputePassType rebuilds the flags from the tags
    // instead of adding to the old ones.
    pass->m_Tags[kShaderTagRequireOptions] = Tag("SoftVeg");
    pass->ComputePassType();
    EXPECT_EQ(kShaderPassFlagOnlyDirectional, pass->m_Flags);
    pass->Release();
}

// With one of these light modes, or none, a single unsupported pass rejects the whole sub-shader
// even though a usable pass stands beside it. The pass is still reported; what stays silent is the
// removal of the sub-shader.
TEST_F(RuntimeShaderSelectionTest, UnsupportedPassWithoutLightModeRemovesTheSubShaderSilently)
{
    // The cast gives the list one element type. A bare nullptr next to string literals would leave
    // the type of the braced list impossible to deduce.
    for (const char* mode : {static_cast<const char*>(nullptr), "Vertex", "VertexLM", "VertexLMRGBM"})
    {
        SCOPED_TRACE(mode != nullptr ? mode : "none");
        m_Console.Clear();
        // The grab pass comes first and is supported, so the rejection can come from the broken
        // pass alone. The pass types are not computed here; pruning does that itself.
        SubShaderPtr subShader(MakeRuntimeSubShader({MakeRuntimePass(kShaderPassKindGrab, "FORWARDBASE"),
                                                     MakeRuntimePass(kShaderPassKindNormal, mode, "Broken")}));
        EXPECT_FALSE(subShader->RemoveUnsupportedPasses("Pruned"));
        EXPECT_TRUE(m_Console.Contains("Unsupported: 'Pruned' - Pass 'Broken' has no vertex shader\n"));
        EXPECT_FALSE(m_Console.Contains("All passes removed"));
    }
}

TEST_F(RuntimeShaderSelectionTest, UnsupportedPassTakesThePassesItsTypeAndCategoryBitsMeet)
{
    struct Case
    {
        const char* unsupported;
        std::vector<const char*> kept;
    };
    // FORWARDADD goes with FORWARDBASE because both have category 2. In the second row just the
    // two SHADOWCASTER passes go, the unsupported one and the grab pass of the same type.
    const Case cases[] = {
        // FORWARDBASE: type bit 4 and category bit 2, so also VERTEXLM (type 2) and DEFERRED
        // (category 4).
        {"FORWARDBASE", {"VERTEX", "SHADOWCASTER", "ALWAYS"}},
        {"SHADOWCASTER", {"VERTEX", "VERTEXLM", "FORWARDADD", "DEFERRED", "ALWAYS"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.unsupported);
        SubShaderPtr subShader(MakeRuntimeSubShader({
            MakeRuntimePass(kShaderPassKindGrab, "VERTEX"),
            MakeRuntimePass(kShaderPassKindNormal, c.unsupported),
            MakeRuntimePass(kShaderPassKindGrab, "VERTEXLM"),
            MakeRuntimePass(kShaderPassKindGrab, "FORWARDADD"),
            MakeRuntimePass(kShaderPassKindGrab, "DEFERRED"),
            MakeRuntimePass(kShaderPassKindGrab, "SHADOWCASTER"),
            MakeRuntimePass(kShaderPassKindGrab, "ALWAYS"),
        }));
        // Removal shifts the pass indices, so the stored one has to be found again. In the first
        // row the remaining caster moves from index 5 to 1. In the second row none remains and
        // index 1 is VERTEXLM, so keeping the old value would name the wrong pass.
        subShader->m_ShadowCasterPass = 1;
        EXPECT_TRUE(subShader->RemoveUnsupportedPasses("Pruned"));
        EXPECT_EQ(Modes(c.kept), PassModes(*subShader));
        EXPECT_EQ(static_cast<int32_t>(c.kept.size()), subShader->m_PassCount);
        EXPECT_EQ(subShader->FindShadowCasterPass(), subShader->m_ShadowCasterPass);
    }
}

// Losing the FORWARDBASE pass leaves one grab pass, which draws nothing by itself, so the
// sub-shader is rejected and its count falls to 0. The test above ends with several grab passes
// and is accepted, so being made of grab passes is not enough for rejection.
TEST_F(RuntimeShaderSelectionTest, SubShaderLeftWithAGrabPassOnlyIsRemovedWithTheWarning)
{
    SubShaderPtr subShader(MakeRuntimeSubShader(
        {MakeRuntimePass(kShaderPassKindNormal, "FORWARDBASE"), MakeRuntimePass(kShaderPassKindGrab, "ALWAYS")}));
    EXPECT_FALSE(subShader->RemoveUnsupportedPasses("Grabby"));
    EXPECT_EQ(0, subShader->m_PassCount);
    EXPECT_EQ(2, m_Console.Count("WARNING: Shader ")); // one for the pass, one for the sub-shader
    EXPECT_TRUE(m_Console.Contains("Unsupported: 'Grabby' - All passes removed\n"));
}

TEST_F(RuntimeShaderSelectionTest, GrabPassesNeedRenderTargetsOfAnySize)
{
    GetGraphicsCaps().npotRenderTargetSupport = 0;
    ShaderPass* grab = MakeRuntimePass(kShaderPassKindGrab, nullptr);
    EXPECT_FALSE(grab->IsSupported("Grabby"));
    GetGraphicsCaps().npotRenderTargetSupport = 1;
    EXPECT_TRUE(grab->IsSupported("Grabby"));
    // The capability is still on and the pass is the same object, so this refusal comes from the
    // pass kind.
    grab->m_Type = kShaderPassKindUse;
    EXPECT_FALSE(grab->IsSupported("Grabby"));
    grab->Release();
}

TEST_F(RuntimeShaderSelectionTest, PruningMovesUnusableSubShadersOutAndKeepsTheOrder)
{
    RuntimeSubShader* first = AddSubShaderOfModes({"FORWARDBASE", "FORWARDADD"});
    // A normal pass without a program and without a light mode makes this sub-shader unusable. The
    // last one added below is unusable because it has no passes.
    AddSubShader({MakeRuntimePass(kShaderPassKindNormal, nullptr)});
    RuntimeSubShader* third = AddSubShaderOfModes({"ALWAYS", "SHADOWCASTER"});
    AddSubShader({});
    // Rejected sub-shaders are set aside in m_RemovedSubShaders, and the survivors close up in
    // their old order. That order matters because selection prefers earlier sub-shaders.
    m_Shader->RemoveUnsupportedSubShaders();
    ASSERT_EQ(2u, m_Shader->m_SubShaders.size());
    EXPECT_EQ(first, m_Shader->m_SubShaders[0]);
    EXPECT_EQ(third, m_Shader->m_SubShaders[1]);
    EXPECT_EQ(2u, m_Shader->m_RemovedSubShaders.size());
    // This call also empties the list of removed sub-shaders. Running it on a shader that is
    // already pruned must not drop any survivor.
    m_Shader->PruneUnsupported();
    EXPECT_TRUE(m_Shader->m_RemovedSubShaders.empty());
    EXPECT_EQ(2u, m_Shader->m_SubShaders.size());
}

TEST_F(RuntimeShaderSelectionTest, BlendOperationsNeedTheirDeviceSupport)
{
    struct Case
    {
        const char* label;
        float op, opAlpha;
        bool minMax, logic, advanced;
        bool supported;
    };
    // The three groups follow different rules. Min and max need support whether they are used for
    // colour or alpha. Logic operations are checked for colour, so operation 5 on alpha alone
    // passes without support. Advanced operations need support and the same operation on both: 21
    // with 21 passes, while 21 with 0 or 22 with 23 fails even when the device has the feature.
    const Case cases[] = {
        {"min colour without min/max", 3, 0, false, true, true, false},
        {"max alpha without min/max", 0, 4, false, true, true, false},
        {"min colour with min/max", 3, 0, true, false, false, true},
        {"logic alpha alone", 0, 5, false, false, false, true},
        {"logic colour without logic ops", 5, 5, true, false, true, false},
        {"logic colour with logic ops", 20, 0, false, true, false, true},
        {"advanced on both", 21, 21, false, false, true, true},
        {"advanced without support", 21, 21, true, true, false, false},
        {"advanced colour only", 21, 0, true, true, true, false},
        {"advanced alpha only", 0, 35, true, true, true, false},
        {"advanced differing", 22, 23, true, true, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.supportsBlendMinMax = c.minMax;
        caps.supportsBlendLogicOps = c.logic;
        caps.supportsAdvancedBlendModes = c.advanced;
        ShaderState state;
        state.m_Blend[0].blendOp = ShaderStateValue(c.op);
        state.m_Blend[0].blendOpAlpha = ShaderStateValue(c.opAlpha);
        // The support check takes no property sheet, so the blend operations must be resolved into
        // the state first.
        state.PrepareStateCache(0, nullptr, nullptr);
        EXPECT_EQ(c.supported, state.IsSupportedByDevice());
    }
}

TEST_F(RuntimeShaderSelectionTest, SupportReadsEntryZerosResolvedBlendAndTheStateFlags)
{
    ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    // 3 is the min operation in the table above. The state refers to it by property name, so the
    // refusal below shows that the resolved value is checked and not the one written in the state.
    sheet->SetFloat(FastPropertyName::FromName("_SelectOp"), 0, 3.0f);
    GetGraphicsCaps().supportsBlendMinMax = false;
    {
        ShaderState state;
        state.m_Blend[0].blendOp.name.SetFromName("_SelectOp");
        state.PrepareStateCache(0, sheet, nullptr);
        EXPECT_FALSE(state.IsSupportedByDevice());
    }
    sheet->Release();
    {
        ShaderState state;
        state.m_SeparateBlend = true;
        // With separate blending on, targets beyond the first count too: the max operation on
        // entry 7 is enough to fail without min/max support.
        state.m_Blend[7].blendOp = ShaderStateValue(4.0f);
        state.PrepareStateCache(0, nullptr, nullptr);
        EXPECT_FALSE(state.IsSupportedByDevice());
        // The state is not prepared again between these checks, so the capabilities are read at
        // the time of the question. Separate blending then needs independent blend support of its
        // own, even when the operation itself is available.
        GetGraphicsCaps().supportsBlendMinMax = true;
        EXPECT_TRUE(state.IsSupportedByDevice());
        GetGraphicsCaps().supportsIndependentBlend = false;
        EXPECT_FALSE(state.IsSupportedByDevice());
    }
    {
        ShaderState state;
        state.PrepareStateCache(0, nullptr, nullptr);
        // Set after the cache was prepared, so the flag is read directly and refuses the state
        // whatever its blend values are.
        state.m_LostProgram = true;
        EXPECT_FALSE(state.IsSupportedByDevice());
    }
}

TEST_F(RuntimeShaderSelectionTest, CollectedStatePropertiesAndUndeclaredOnes)
{
    const int32_t declared = FastPropertyName::FromName("_SelectDeclared");
    const int32_t undeclared = FastPropertyName::FromName("_SelectUndeclared");
    const int32_t reference = FastPropertyName::FromName("_SelectRef");
    // Handed over to the shader, so unlike the sheet in the test above it is not released here.
    m_Shader->m_DefaultProperties = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    m_Shader->m_DefaultProperties->SetFloat(declared, 0, 1.0f);
    m_Shader->m_StatePropertyIDs.push_back(declared);

    ShaderState state;
    state.m_PropertyIDs.push_back(999); // emptied first
    // The same property drives two state values and must still be listed once.
    state.m_Blend[0].srcBlend.name.index = declared;
    state.m_StencilOpBack.zFail.name.index = declared;
    state.m_Blend[3].destBlend.name.index = undeclared; // target 3 unused without separate blend
    state.m_StencilRef.name.index = reference;          // not a state value collected here
    // A built-in property is neither collected nor counted as undeclared, although the default
    // sheet does not contain it.
    state.m_ZTest.name.index = kFirstBuiltinPropertyID | 2;
    state.CollectStateProperties(m_Shader->m_DefaultProperties, m_Shader->m_StatePropertyIDs);
    EXPECT_EQ(std::vector<int32_t>({declared}),
              std::vector<int32_t>(state.m_PropertyIDs.begin(), state.m_PropertyIDs.end()));
    EXPECT_FALSE(state.m_DependsOnUndeclaredProperties);
    EXPECT_EQ(1u, m_Shader->m_StatePropertyIDs.size());

    // Target 3 now counts, so its property is collected. Since the default sheet lacks it, the
    // state is marked and the id is also appended to the shader's list, where the declared id must
    // not appear a second time.
    state.m_SeparateBlend = true;
    state.CollectStateProperties(m_Shader->m_DefaultProperties, m_Shader->m_StatePropertyIDs);
    EXPECT_EQ(std::vector<int32_t>({declared, undeclared}),
              std::vector<int32_t>(state.m_PropertyIDs.begin(), state.m_PropertyIDs.end()));
    EXPECT_TRUE(state.m_DependsOnUndeclaredProperties);
    EXPECT_EQ(std::vector<int32_t>({declared, undeclared}),
              std::vector<int32_t>(m_Shader->m_StatePropertyIDs.begin(), m_Shader->m_StatePropertyIDs.end()));
}

TEST_F(RuntimeShaderSelectionTest, InfoOfPassesAndTags)
{
    RuntimeSubShader* subShader = AddSubShaderOfModes({"FORWARDBASE", "FORWARDADD", "SHADOWCASTER"});
    // Set after the helper computed the pass types. ComputeInfo has to use the flags as they
    // stand, since computing the type again would clear this one for want of a matching tag.
    subShader->m_Passes[0]->m_Flags = kShaderPassFlagOnlyDirectional;
    subShader->m_Passes[1]->m_Tags[kShaderTagShadowSupport] = Tag("true");
    subShader->m_Tags[kShaderTagForceNoShadowCasting] = Tag("true");
    subShader->m_Tags[kShaderTagQueue] = Tag("Transparent+1");
    subShader->ComputeInfo(nullptr);
    // The shadow caster adds no category bit; it is tracked by its index, 2, instead.
    EXPECT_EQ(1 << kPassCategoryForward, subShader->m_CategoryMask);
    EXPECT_TRUE(subShader->m_HasLitPasses);
    EXPECT_TRUE(subShader->m_ForwardBaseOnlyDirectional);
    EXPECT_TRUE(subShader->m_HasForwardAddPass);
    EXPECT_TRUE(subShader->m_ForwardAddShadows);
    // The sub-shader's tag wins over the presence of a shadow caster pass, whose index is still
    // recorded below.
    EXPECT_FALSE(subShader->m_CastsShadows);
    EXPECT_EQ(2, subShader->m_ShadowCasterPass);
    EXPECT_EQ(3001, subShader->m_RenderQueue);
    EXPECT_EQ(3001, m_Shader->GetSubShaderRenderQueue(0));

    // An ALWAYS pass serves both the vertex-lit and the forward category but does not count as
    // lit.
    RuntimeSubShader* unlit = AddSubShaderOfModes({"ALWAYS", "ALWAYS"});
    unlit->ComputeInfo(nullptr);
    EXPECT_EQ((1 << kPassCategoryVertexLit) | (1 << kPassCategoryForward), unlit->m_CategoryMask);
    EXPECT_FALSE(unlit->m_HasLitPasses);
    EXPECT_EQ(-1, unlit->m_ShadowCasterPass);
    // -1 means that no queue was given. The shader's getter turns it into 2000, the Geometry
    // queue, so the raw field and the getter differ here.
    EXPECT_EQ(-1, unlit->m_RenderQueue);
    EXPECT_EQ(2000, m_Shader->GetSubShaderRenderQueue(1));

    // META adds no category, and a deferred pass does not set the lit flag.
    RuntimeSubShader* deferred = AddSubShaderOfModes({"DEFERRED", "META"});
    deferred->ComputeInfo(nullptr);
    EXPECT_EQ(1 << kPassCategoryDeferred, deferred->m_CategoryMask);
    EXPECT_FALSE(deferred->m_HasLitPasses);
}

TEST_F(RuntimeShaderSelectionTest, UndefinedQueueIsLoggedAndTheDefaultKept)
{
    RuntimeSubShader* subShader = AddSubShaderOfModes({"FORWARDBASE"});
    subShader->m_Tags[kShaderTagQueue] = Tag("Opaque");
    ErrorLogCounter errors;
    m_Shader->SelectSubShaders(nullptr);
    EXPECT_EQ(2, errors.Count()); // the sub-shader's information and the shader's queue
    // The shader was never given a name, hence "Unknown" in the message.
    EXPECT_EQ("Shader Unknown uses undefined Queue: 'Opaque'", errors.Last());
    EXPECT_EQ(-1, subShader->m_RenderQueue);
    EXPECT_EQ(2000, m_Shader->m_RenderQueue);
}

TEST_F(RuntimeShaderSelectionTest, CategoryChoicesFollowTheListOrder)
{
    struct Case
    {
        const char* label;
        std::vector<std::vector<const char*>> subShaders;
        int32_t expected[kShaderPassCategoryCount];
        int32_t active;
    };
    // The expected list is indexed by category: 0 is vertex-lit, 2 forward and 4 deferred. Each
    // category takes the first sub-shader that serves it, so in the first row deferred gets 0 and
    // forward gets 1. A later sub-shader can still lose its place: deferred after forward is
    // dropped, while VERTEXLM after VERTEX is kept. With no sub-shaders the active index is still
    // 0, so that index alone does not prove that one exists.
    const Case cases[] = {
        {"deferred only, then forward and deferred",
         {{"DEFERRED"}, {"FORWARDBASE", "DEFERRED"}},
         {-1, -1, 1, -1, 0, -1},
         0},
        {"forward, then deferred", {{"FORWARDBASE"}, {"DEFERRED"}}, {-1, -1, 0, -1, -1, -1}, 0},
        {"always only", {{"ALWAYS"}}, {0, -1, 0, -1, -1, -1}, 0},
        {"lightmapped later survives", {{"VERTEX"}, {"VERTEXLM"}}, {0, 1, -1, -1, -1, -1}, 0},
        {"motion vectors after vertex-lit dropped", {{"VERTEX"}, {"MOTIONVECTORS"}}, {0, -1, -1, -1, -1, -1}, 0},
        {"none", {}, {-1, -1, -1, -1, -1, -1}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Each row needs a shader without earlier sub-shaders. The fixture's pointer is replaced,
        // so TearDown destroys the last one.
        DestroyRuntimeShader(m_Shader);
        m_Shader = VIREL_NEW(RuntimeShader, kMemShader)();
        for (const std::vector<const char*>& modes : c.subShaders)
        {
            // Built by hand because AddSubShaderOfModes takes an initializer list, which cannot be
            // made from a vector.
            RuntimeSubShader* subShader = AddSubShader({});
            for (const char* mode : modes)
            {
                ShaderPass* pass = MakeRuntimePass(kShaderPassKindGrab, mode);
                pass->ComputePassType();
                subShader->m_Passes.push_back(pass);
            }
            subShader->m_PassCount = static_cast<int32_t>(subShader->m_Passes.size());
        }
        m_Shader->SelectSubShaders(nullptr);
        for (int category = 0; category < kShaderPassCategoryCount; ++category)
            EXPECT_EQ(c.expected[category], m_Shader->m_CategorySubShader[category]) << "category " << category;
        EXPECT_EQ(c.active, m_Shader->m_ActiveSubShader);
    }
}

// The first three sub-shaders each have one reason to be passed over: a render pipeline tag that
// does not match, a level of detail of 600 above the maximum of 500, and a pass count of 0. That
// leaves index 3, whose tags supply the shader's values.
TEST_F(RuntimeShaderSelectionTest, UnusableSubShadersAreNeverChosen)
{
    RuntimeSubShader* pipeline = AddSubShaderOfModes({"FORWARDBASE"});
    pipeline->m_Tags[kShaderTagRenderPipeline] = Tag("SomePipeline");
    RuntimeSubShader* detailed = AddSubShaderOfModes({"FORWARDBASE"});
    detailed->m_LOD = 600;
    RuntimeSubShader* empty = AddSubShaderOfModes({"FORWARDBASE"});
    // The pass itself stays in m_Passes; the count is what makes the sub-shader unusable.
    empty->m_PassCount = 0;
    RuntimeSubShader* plain = AddSubShaderOfModes({"FORWARDBASE"});
    plain->m_LOD = 200;
    plain->m_Tags[kShaderTagRenderPipeline] = kShaderTagNone; // an empty name matches
    plain->m_Tags[kShaderTagIgnoreProjector] = Tag("true");
    plain->m_Tags[kShaderTagDisableBatching] = Tag("LodFading");
    plain->m_Tags[kShaderTagQueue] = Tag("AlphaTest+1");

    m_Shader->m_MaximumLOD = 500;
    m_Shader->SelectSubShaders(nullptr);
    EXPECT_EQ(3, m_Shader->m_ActiveSubShader);
    EXPECT_EQ(3, m_Shader->m_CategorySubShader[kPassCategoryForward]);
    // AlphaTest is 2450, and the tag adds 1.
    EXPECT_EQ(2451, m_Shader->m_RenderQueue);
    EXPECT_TRUE(m_Shader->m_IgnoreProjector);
    EXPECT_EQ(2, m_Shader->m_DisableBatching);
    EXPECT_TRUE(m_Shader->m_HasLitPasses);
    EXPECT_EQ(Tag("true"), m_Shader->FindTag(kShaderTagIgnoreProjector, true));
    // With false the search reaches sub-shaders that were not chosen and finds the tag of the
    // first one. With true it is limited to the active sub-shader, whose pipeline tag is empty.
    EXPECT_EQ(Tag("SomePipeline"), m_Shader->FindTag(kShaderTagRenderPipeline, false));
    EXPECT_EQ(kShaderTagNone, m_Shader->FindTag(kShaderTagRenderPipeline, true));

    // The global maximum applies when the shader's own is -1.
    m_Shader->m_MaximumLOD = -1;
    EnsureGlobalMaximumShaderLOD();
    EXPECT_EQ(kGlobalMaximumShaderLODDefault, GetGlobalMaximumShaderLOD());
    // The default global maximum lets the sub-shader with level 600 in, and it precedes the plain
    // one, so index 1 becomes active. It has no queue or batching tag, so both values must return
    // to their defaults instead of keeping 2451 and 2 from the earlier selection.
    m_Shader->SelectSubShaders(nullptr);
    EXPECT_EQ(1, m_Shader->m_ActiveSubShader);
    EXPECT_EQ(0, m_Shader->m_DisableBatching);
    EXPECT_EQ(2000, m_Shader->m_RenderQueue);
}
} // namespace
