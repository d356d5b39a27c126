// A pass state's device states, made on the recording device: the clamps of every value, the
// stencil faces by culling, the sheets values are read from, and the per-key cache.

#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Testing/RuntimeShaderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace runtime_shader_test;

namespace
{
// The slots under which the recording device logs the four create calls. The tests use them to
// read descriptions, count calls and set the answer a call returns.
enum
{
    kSlotCreateBlend = 13,
    kSlotCreateDepth = 14,
    kSlotCreateStencil = 15,
    kSlotCreateRaster = 16,
};

// Reads back the description handed to the most recent create call in a slot by copying the bytes
// of its first argument. T must be the plain struct passed to that call; a size mismatch, a
// missing call or a missing argument is reported as a failure.
template <typename T> T LastDescription(GfxCallLog& log, int slot)
{
    T desc;
    // Cleared first so that the failure path returns zeros instead of uninitialised memory, and
    // the caller can go on comparing.
    std::memset(&desc, 0, sizeof(desc));
    std::vector<const GfxCallRecord*> calls = log.Calls(slot);
    // The checks run left to right, so back() and arguments[0] are reached only when they exist.
    if (calls.empty() || calls.back()->arguments.empty() || calls.back()->arguments[0].bytes.size() != sizeof(T))
    {
        ADD_FAILURE() << "no description recorded for slot " << slot;
        return desc;
    }
    std::memcpy(&desc, calls.back()->arguments[0].bytes.data(), sizeof(T));
    return desc;
}

// Holds a recording device and two empty sheets that named state values are read from. The sheets
// are reference counted and released at the end of each test.
class ShaderStateDeviceStatesTest : public ::testing::Test
{
protected:
    ShaderStateDeviceStatesTest()
        : m_First(VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader)),
          m_Second(VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader))
    {
    }
    ~ShaderStateDeviceStatesTest() override
    {
        m_First->Release();
        m_Second->Release();
    }

    // A value read from the first sheet's property of that name.
    ShaderStateValue FromFirst(const char* name, float value)
    {
        ShaderStateValue named;
        // The name has to be set first, because the next line uses the id it produces as the key
        // in the sheet.
        named.name.SetFromName(name);
        m_First->SetFloat(named.name.index, 0, value);
        return named;
    }
    void Create(const ShaderState& state)
    {
        // The entry is dropped on return. What the tests check is the descriptions recorded in the
        // device log.
        ShaderStateCacheEntry entry;
        state.CreateDeviceStates(m_Device.Device(), m_First, m_Second, entry);
    }

    ScopedRecordingDevice m_Device;
    ShaderPropertySheet* m_First;
    ShaderPropertySheet* m_Second;
};

// Feeds each field a value outside its range or between two integers, partly as constants and
// partly through named properties, and checks the numbers that reach the device. For example, a
// source blend of 12 becomes 10, -3 becomes 0, 9.9 becomes 9 and a blend operation of 40 becomes
// 35.
TEST_F(ShaderStateDeviceStatesTest, ValuesAreTruncatedAndClampedToTheDeviceRanges)
{
    ShaderState state;
    state.m_Blend[0].srcBlend = FromFirst("_DevSrc", 12.0f);
    state.m_Blend[0].destBlend = FromFirst("_DevDst", -3.0f);
    state.m_Blend[0].srcBlendAlpha = ShaderStateValue(9.9f);
    // NaN has no place in a range and would be undefined if cast straight to an integer. It has to
    // come out as 0.
    state.m_Blend[0].destBlendAlpha = ShaderStateValue(std::numeric_limits<float>::quiet_NaN());
    state.m_Blend[0].blendOp = ShaderStateValue(40.0f);
    state.m_Blend[0].blendOpAlpha = ShaderStateValue(35.0f);
    state.m_Blend[0].colMask = FromFirst("_DevMask", 16.0f);
    state.m_Blend[1].srcBlend = ShaderStateValue(5.0f); // unused without separate blending
    // On/off values are not truncated first: 0.5 counts as on, where cutting it to an integer
    // would give 0. In the same way a depth clip of 3 becomes 1.
    state.m_AlphaToMask = ShaderStateValue(0.5f);
    state.m_ZWrite = ShaderStateValue(0.0f);
    state.m_ZTest = ShaderStateValue(9.0f);
    state.m_Culling = ShaderStateValue(-1.0f);
    // The units are cut to an integer, 2.7 to 2, while the factor below stays a float and keeps
    // its -1.5.
    state.m_OffsetUnits = FromFirst("_DevUnits", 2.7f);
    state.m_OffsetFactor = ShaderStateValue(-1.5f);
    state.m_ZClip = ShaderStateValue(3.0f);
    // The stencil masks keep their low eight bits and are not clamped. 256 has none of those bits
    // set and gives 0, and -1 has all of them set and gives 255. Clamping would give 255 and 0.
    state.m_StencilReadMask = FromFirst("_DevRead", 256.0f);
    state.m_StencilWriteMask = ShaderStateValue(-1.0f);
    Create(state);

    const BlendStateDesc blend = LastDescription<BlendStateDesc>(m_Device.Log(), kSlotCreateBlend);
    EXPECT_EQ(10, blend.renderTargets[0].srcBlend);
    EXPECT_EQ(0, blend.renderTargets[0].dstBlend);
    EXPECT_EQ(9, blend.renderTargets[0].srcBlendAlpha);
    EXPECT_EQ(0, blend.renderTargets[0].dstBlendAlpha);
    EXPECT_EQ(35, blend.renderTargets[0].blendOp);
    EXPECT_EQ(35, blend.renderTargets[0].blendOpAlpha);
    EXPECT_EQ(15, blend.renderTargets[0].writeMask);
    // Target 1 was given 5 above but shows the default 1, as only target 0 is resolved without
    // separate blending.
    EXPECT_EQ(1, blend.renderTargets[1].srcBlend);
    EXPECT_EQ(15, blend.renderTargets[1].writeMask);
    EXPECT_EQ(1, blend.alphaToMask);
    EXPECT_EQ(0, blend.separateMRTBlend);

    const DepthStateDesc depth = LastDescription<DepthStateDesc>(m_Device.Log(), kSlotCreateDepth);
    EXPECT_EQ(0, depth.depthWrite);
    EXPECT_EQ(8, depth.depthFunc);

    const RasterStateDesc raster = LastDescription<RasterStateDesc>(m_Device.Log(), kSlotCreateRaster);
    EXPECT_EQ(0, raster.cullMode);
    EXPECT_EQ(2, raster.depthBias);
    EXPECT_FLOAT_EQ(-1.5f, raster.slopeScaledDepthBias);
    EXPECT_EQ(1, raster.depthClip);

    const StencilStateDesc stencil = LastDescription<StencilStateDesc>(m_Device.Log(), kSlotCreateStencil);
    EXPECT_EQ(0, stencil.readMask);
    EXPECT_EQ(255, stencil.writeMask);
    // All stencil sets were left at their constant defaults, so the test is off and both faces
    // keep comparison 8.
    EXPECT_EQ(0, stencil.stencilEnable);
    EXPECT_EQ(8, stencil.front.func);
    EXPECT_EQ(8, stencil.back.func);
}

// With separate blending on, even the last target, number 7, must get its own values, and the flag
// must reach the description.
TEST_F(ShaderStateDeviceStatesTest, SeparateBlendResolvesEveryTarget)
{
    ShaderState state;
    state.m_SeparateBlend = true;
    state.m_Blend[7].srcBlend = ShaderStateValue(5.0f);
    state.m_Blend[7].colMask = ShaderStateValue(3.0f);
    Create(state);
    const BlendStateDesc blend = LastDescription<BlendStateDesc>(m_Device.Log(), kSlotCreateBlend);
    EXPECT_EQ(5, blend.renderTargets[7].srcBlend);
    EXPECT_EQ(3, blend.renderTargets[7].writeMask);
    EXPECT_EQ(1, blend.separateMRTBlend);
}

TEST_F(ShaderStateDeviceStatesTest, NamedValuesReadTheFirstSheetThenTheSecondThenZero)
{
    const int32_t both = FastPropertyName::FromName("_DevBoth");
    const int32_t second = FastPropertyName::FromName("_DevSecond");
    m_First->SetFloat(both, 0, 4.0f);
    m_Second->SetFloat(both, 0, 6.0f);
    m_Second->SetFloat(second, 0, 7.0f);
    // A vector of the name is not a float property.
    const float vector[4] = {3.0f, 3.0f, 3.0f, 3.0f};
    // The name exists only as a vector, so the depth test value that uses it must read 0 and not
    // 3.
    m_First->SetVector(FastPropertyName::FromName("_DevVector"), vector, 0);

    ShaderState state;
    state.m_Blend[0].srcBlend.name.index = both;
    state.m_Blend[0].destBlend.name.index = second;
    // A name that no sheet holds reads 0, not the constant default of the field. The write mask
    // therefore becomes 0, where an unset mask would give 15.
    state.m_Blend[0].colMask.name.SetFromName("_DevNowhere");
    state.m_ZTest.name.SetFromName("_DevVector");
    Create(state);
    const BlendStateDesc blend = LastDescription<BlendStateDesc>(m_Device.Log(), kSlotCreateBlend);
    EXPECT_EQ(4, blend.renderTargets[0].srcBlend);
    EXPECT_EQ(7, blend.renderTargets[0].dstBlend);
    EXPECT_EQ(0, blend.renderTargets[0].writeMask);
    EXPECT_EQ(0, LastDescription<DepthStateDesc>(m_Device.Log(), kSlotCreateDepth).depthFunc);
}

// Checks which of the three stencil sets reaches each face. The comparison numbers 3, 4 and 5
// serve as markers for the generic, front and back set.
TEST_F(ShaderStateDeviceStatesTest, StencilFacesFollowTheCulling)
{
    // Generic (comp 3), front (comp 4) and back (comp 5) sets; which face gets which.
    struct Case
    {
        const char* label;
        float cull;
        bool genericSet;
        int front, back;
    };
    // When the generic set is in use it covers both faces, except that culling front lets the
    // front face take the front set (4, 3) and culling back lets the back face take the back set
    // (3, 5). When the generic set is default, the faces take their own sets whatever the culling,
    // giving 4 and 5.
    const Case cases[] = {
        {"cull off", 0, true, 3, 3},
        {"cull front", 1, true, 4, 3},
        {"cull back", 2, true, 3, 5},
        {"generic default", 0, false, 4, 5},
        {"generic default, cull back", 2, false, 4, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        ShaderState state;
        state.m_Culling = ShaderStateValue(c.cull);
        if (c.genericSet)
        {
            state.m_StencilOp.comp = ShaderStateValue(3.0f);
            state.m_StencilOp.pass = ShaderStateValue(9.0f); // clamped to 7
        }
        state.m_StencilOpFront.comp = ShaderStateValue(4.0f);
        state.m_StencilOpBack.comp = ShaderStateValue(5.0f);
        state.m_StencilOpBack.zFail = ShaderStateValue(-2.0f);
        Create(state);
        const StencilStateDesc stencil = LastDescription<StencilStateDesc>(m_Device.Log(), kSlotCreateStencil);
        EXPECT_EQ(1, stencil.stencilEnable);
        EXPECT_EQ(c.front, stencil.front.func);
        EXPECT_EQ(c.back, stencil.back.func);
        // The clamped operations are checked only where the set holding them was chosen: pass 9
        // becomes 7 in the generic set, and zFail -2 becomes 0 in the back set.
        if (c.front == 3)
        {
            EXPECT_EQ(7, stencil.front.passOp);
        }
        if (c.back == 5)
        {
            EXPECT_EQ(0, stencil.back.zFailOp);
        }
    }
}

TEST_F(ShaderStateDeviceStatesTest, AStencilSetNamingAPropertyIsNeverDefault)
{
    ShaderState state;
    // The sheet value 8 equals the default comparison, and constant defaults leave the stencil
    // off. A named value can change with the sheet, so the set counts as used and the stencil
    // stays on.
    state.m_StencilOpBack.comp = FromFirst("_DevBackComp", 8.0f); // reads as the default values
    Create(state);
    const StencilStateDesc stencil = LastDescription<StencilStateDesc>(m_Device.Log(), kSlotCreateStencil);
    EXPECT_EQ(1, stencil.stencilEnable);
    EXPECT_EQ(8, stencil.back.func);
}

// Follows the cache through its life: empty, filled for key 0, filled for key 7, asked again for
// key 7 and asked for a key it does not hold.
TEST_F(ShaderStateDeviceStatesTest, CacheEntriesArePerKeyAndAMissingKeyGivesEntryZero)
{
    static const int kBlendObject = 1;
    static const int kStencilObject = 2;
    // The addresses of the two static ints are used only as distinct pointers, to see that the
    // device's answers are stored in the cache entry.
    m_Device.Device().SetAnswer(kSlotCreateBlend, reinterpret_cast<const CachedBlendState*>(&kBlendObject));
    m_Device.Device().SetAnswer(kSlotCreateStencil, reinterpret_cast<const CachedStencilState*>(&kStencilObject));

    ShaderState state;
    state.m_Blend[0].srcBlend.name.SetFromName("_DevKeyed");
    EXPECT_EQ(nullptr, state.FindStateCacheEntry(0));
    // Key 0 is prepared first and so becomes entry 0, the one later used as fallback. With both
    // sheets null the named blend value reads 0.
    EXPECT_TRUE(state.PrepareStateCache(0, nullptr, nullptr));
    m_First->SetFloat(state.m_Blend[0].srcBlend.name.index, 0, 5.0f);
    EXPECT_TRUE(state.PrepareStateCache(7, m_First, nullptr));
    // The key is already cached, so the call returns false and creates nothing, which leaves two
    // blend creations. The null sheets passed here do not disturb the 5 read earlier.
    EXPECT_FALSE(state.PrepareStateCache(7, nullptr, nullptr));
    EXPECT_EQ(2, m_Device.Log().Count(kSlotCreateBlend));
    ASSERT_EQ(2u, state.m_StateCache.size());

    const ShaderStateCacheEntry* keyed = state.FindStateCacheEntry(7);
    EXPECT_EQ(7, keyed->key);
    EXPECT_EQ(5, keyed->blendDesc.renderTargets[0].srcBlend);
    EXPECT_EQ(reinterpret_cast<const CachedBlendState*>(&kBlendObject), keyed->blend);
    EXPECT_EQ(reinterpret_cast<const CachedStencilState*>(&kStencilObject), keyed->stencil);

    // Key 99 was never prepared. The lookup hands back entry 0 and does not add one, so the size
    // stays 2.
    const ShaderStateCacheEntry* fallback = state.FindStateCacheEntry(99);
    EXPECT_EQ(&state.m_StateCache[0], fallback);
    EXPECT_EQ(0, fallback->blendDesc.renderTargets[0].srcBlend);
    EXPECT_EQ(2u, state.m_StateCache.size());
}

TEST_F(ShaderStateDeviceStatesTest, ShaderPreparesEveryPassOnce)
{
    RuntimeShaderPtr shader(VIREL_NEW(RuntimeShader, kMemShader)());
    ShaderPass* shared = MakeRuntimePass(kShaderPassKindNormal, nullptr);
    RuntimeSubShader* first = MakeRuntimeSubShader({shared, MakeRuntimePass(kShaderPassKindNormal, nullptr)});
    // Both subshaders hold this pass, so it needs a second reference; without it their releases
    // would outnumber the references.
    shared->Retain();
    RuntimeSubShader* second = MakeRuntimeSubShader({shared});
    shader->m_SubShaders.push_back(first);
    shader->m_SubShaders.push_back(second);

    shader->PrepareStateCaches(3, m_First, m_Second);
    // The shader has three pass places but two distinct passes. The shared one is met twice with
    // key 3 and creates its states the first time only, giving two blend creations.
    EXPECT_EQ(2, m_Device.Log().Count(kSlotCreateBlend));
    EXPECT_EQ(1u, shared->m_State.m_StateCache.size());
    EXPECT_EQ(3, first->m_Passes[1]->m_State.m_StateCache[0].key);
}
} // namespace
