// Applying a pass on a recording device: the device calls and their order, the state cache by
// key, the override record, states rebuilt when they read undeclared properties, and the variant
// choice with its failures, the jobified-rendering rule and the error shader's fallback.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/Shaders/PassStateOverride.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/ShaderProgram.h"
#include "Runtime/Shaders/ShaderVariantChoice.h"
#include "Runtime/Shaders/Testing/ShaderVariantTestDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace
{
// The variants' type argument. Type 5 is an ordinary type until a test puts it into
// m_Device.failingTypes; only then does making its program fail, so a test that forgets the insert
// sees working variants.
const int kApplyWorkingType = 4;
const int kApplyFailingType = 5;

// Hands out distinct state handles (addresses in its own table) and can act as a device that
// is not threadable, like the recording client.
class PassApplyTestDevice : public VariantTestDevice
{
public:
    PassApplyTestDevice() : VariantTestDevice(kGfxRendererOpenGLES3x) {}
    void MakeNotThreadable() { SetThreadable(false); }
    // Leaves the device with a non-zero matrix change mask. Slot 30 is let through only around the
    // one SetViewMatrix call and closed again at once, so later calls are just recorded as before.
    void MarkMatrixChanged()
    {
        SetPassThrough(30, true);
        SetViewMatrix(Matrix4x4f::identity);
        SetPassThrough(30, false);
    }

    // Each of the four creators first calls the recording base, which logs the call with its
    // description, and drops the base's result. The handle returned is one of this device's own
    // addresses, so a test can tell which cache entry was bound by comparing pointers. It points
    // at a char, not at a state, and must not be read through.
    const CachedBlendState* CreateBlendState(const BlendStateDesc& desc) override
    {
        RecordingGfxDevice::CreateBlendState(desc);
        return reinterpret_cast<const CachedBlendState*>(NextHandle());
    }
    const CachedDepthState* CreateDepthState(const DepthStateDesc& desc) override
    {
        RecordingGfxDevice::CreateDepthState(desc);
        return reinterpret_cast<const CachedDepthState*>(NextHandle());
    }
    const CachedStencilState* CreateStencilState(const StencilStateDesc& desc) override
    {
        RecordingGfxDevice::CreateStencilState(desc);
        return reinterpret_cast<const CachedStencilState*>(NextHandle());
    }
    const CachedRasterState* CreateRasterState(const RasterStateDesc& desc) override
    {
        RecordingGfxDevice::CreateRasterState(desc);
        return reinterpret_cast<const CachedRasterState*>(NextHandle());
    }

private:
    // One counter serves all four kinds of state, so a blend handle differs from a raster handle
    // too. It steps before use: the first call returns &m_Handles[1], the 255th &m_Handles[255],
    // the 256th &m_Handles[0], and the 257th repeats the first. Tests that compare handles must
    // therefore stay within 256 states per device.
    const void* NextHandle()
    {
        m_NextHandle = (m_NextHandle + 1) % kHandleCount;
        return &m_Handles[m_NextHandle];
    }
    static const int kHandleCount = 256;
    char m_Handles[kHandleCount] = {};
    int m_NextHandle = 0;
};

// Slots of the recorded calls that the tests look for. StateSlots tests 17 to 21 as one range, so
// a value added or moved here can change its filter. The numbers don't give the order of the
// calls: raster is 18 and depth 19, yet Apply sets depth first.
enum PassApplySlot
{
    kApplySlotSetBlend = 17,
    kApplySlotSetRaster = 18,
    kApplySlotSetDepth = 19,
    kApplySlotSetStencil = 20,
    kApplySlotSetStencilRef = 21,
    kApplySlotSetShadersMainThread = 62,
    kApplySlotSetShadersThreadable = 251,
};

// What the fallback hooks hand out and what they hear. The error shader stays null until
// InstallErrorShader runs, and the shader pointers are stored only to be compared.
struct ApplyFallbackRecord
{
    RuntimeShader* errorShader = nullptr;
    std::vector<Shader*> rebuilds;
    std::vector<Shader*> resets;
};
// The hooks are lambdas without captures, so they reach the running test's record through this
// pointer. It is set only while a fixture exists, and the rebuild and reset hooks need it to be
// set.
ApplyFallbackRecord* s_ApplyFallback = nullptr;

const ShaderVariantFallbackHooks kApplyFallbackHooks = {
    []() -> RuntimeShader* { return s_ApplyFallback != nullptr ? s_ApplyFallback->errorShader : nullptr; },
    [](Shader* shader) { s_ApplyFallback->rebuilds.push_back(shader); },
    [](Shader* shader) { s_ApplyFallback->resets.push_back(shader); },
};

ShaderKeywordSet ApplyKeywords(std::initializer_list<int> bits)
{
    ShaderKeywordSet set;
    for (int bit : bits)
        set.Enable(bit);
    return set;
}

class ShaderPassApplyTest : public ::testing::Test
{
protected:
    ShaderPassApplyTest()
    {
        // The members are built before this body runs, so the record is complete when its address
        // is published. GoogleTest makes a new fixture for each test, so each starts with empty
        // lists.
        s_ApplyFallback = &m_Fallback;
        SetShaderVariantFallbackHooks(&kApplyFallbackHooks);
    }
    ~ShaderPassApplyTest() override
    {
        // The hooks go first, so that nothing released below can call into the record. This body
        // runs before the members are destroyed, which means the passes and the error shader are
        // released while the device and its scope still exist.
        SetShaderVariantFallbackHooks(nullptr);
        s_ApplyFallback = nullptr;
        if (m_Fallback.errorShader != nullptr)
            DestroyRuntimeShader(m_Fallback.errorShader);
        // The error shader's pass is not in this list: it belongs to that shader's sub-shader, and
        // listing it here as well would release it twice.
        for (ShaderPass* pass : m_Passes)
            pass->Release();
    }

    // The code is passed with its length less the closing zero, 10 bytes for "apply code". All
    // variants of a test share the fixture's property list. The caller hands the new variant to
    // AddSubProgram and does not free it.
    ShaderSubProgram* NewApplyVariant(const ShaderKeywordSet& keywords, int type)
    {
        static const char kCode[] = "apply code";
        return new ShaderSubProgram("apply test", type, reinterpret_cast<const uint8_t*>(kCode), sizeof(kCode) - 1,
                                    &m_PassPropertyIDs, keywords);
    }
    // Gives the pass a program in the stage with a variant per set, all of the type.
    void AddApplyProgram(ShaderPass& pass, int stage, const std::vector<ShaderKeywordSet>& variants,
                         int type = kApplyWorkingType)
    {
        ShaderProgram* program = VIREL_NEW(ShaderProgram, kMemShader)(kMemShader, variants.size(), stage);
        for (const ShaderKeywordSet& keywords : variants)
            program->AddSubProgram(NewApplyVariant(keywords, type));
        pass.m_State.SetProgram(stage, program);
        // Drops the reference held since the program was made. The pass's state keeps the program
        // alive from here on, so the order matters: SetProgram first, then Release.
        program->Release();
    }
    // Makes an empty pass, with no programs and no prepared states. The fixture keeps the pointer
    // and releases it at the end, so the reference stays good for the whole test.
    ShaderPass& NewApplyPass()
    {
        ShaderPass* pass = VIREL_NEW(ShaderPass, kMemShader)();
        m_Passes.push_back(pass);
        return *pass;
    }
    // A normal pass with a vertex and a fragment program of one empty-keyword variant each,
    // its entry 0 made on the device.
    ShaderPass& NewDrawablePass()
    {
        ShaderPass& pass = NewApplyPass();
        AddApplyProgram(pass, 1, {ShaderKeywordSet()});
        AddApplyProgram(pass, 2, {ShaderKeywordSet()});
        // Tests read m_StateCache[0] directly, and Apply falls back to this entry for keys it
        // doesn't find, so it must be made before the pass is applied.
        pass.m_State.PrepareStateCache(0, nullptr, &m_PassState.GetProperties());
        return pass;
    }
    // The error shader: one sub-shader whose first pass has a vertex and a fragment program.
    ShaderPass& InstallErrorShader()
    {
        RuntimeShader* shader = VIREL_NEW(RuntimeShader, kMemShader)();
        RuntimeSubShader* subShader = VIREL_NEW(RuntimeSubShader, kMemShader)();
        ShaderPass* pass = VIREL_NEW(ShaderPass, kMemShader)();
        // Two vertex variants make the fallback choose. Neither 90 nor 91 is enabled in the tests,
        // which expect the first variant to win.
        AddApplyProgram(*pass, 1, {ApplyKeywords({90}), ApplyKeywords({91})});
        AddApplyProgram(*pass, 2, {ApplyKeywords({92})});
        subShader->m_Passes.push_back(pass);
        shader->m_SubShaders.push_back(subShader);
        // From here the hook returns this shader, and the fixture's destructor destroys it.
        m_Fallback.errorShader = shader;
        return *pass;
    }
    // Picks the state and program setters out of the whole log and keeps them in call order. Other
    // calls, such as those that create states, are left out, so a test can compare the result with
    // an exact list.
    std::vector<int> StateSlots()
    {
        std::vector<int> slots;
        for (int slot : m_Device.GetLog().Slots())
            if ((slot >= kApplySlotSetBlend && slot <= kApplySlotSetStencilRef) ||
                slot == kApplySlotSetShadersMainThread || slot == kApplySlotSetShadersThreadable)
                slots.push_back(slot);
        return slots;
    }
    // Looks at the last call in the slot, so earlier applies don't disturb the result. A null
    // result means that no call was made; comparing with a real handle thus checks the call as
    // well as its argument.
    const void* ArgumentOf(int slot, size_t argument = 0)
    {
        std::vector<const GfxCallRecord*> calls = m_Device.GetLog().Calls(slot);
        return calls.empty() ? nullptr : calls.back()->arguments[argument].pointer;
    }
    int64_t IntegerArgumentOf(int slot, size_t argument)
    {
        std::vector<const GfxCallRecord*> calls = m_Device.GetLog().Calls(slot);
        // Zero is a stencil reference that tests expect, so a missing call returns a number none
        // of them uses and can't pass for a real zero.
        return calls.empty() ? -12345 : calls.back()->arguments[argument].integer;
    }

    PassApplyTestDevice m_Device;
    // Holds the device by reference, so it has to be declared after it; members are destroyed in
    // reverse order, and the scope ends before the device does.
    VariantTestDeviceScope m_Scope{m_Device};
    ShaderPassState m_PassState{kMemShader};
    ApplyFallbackRecord m_Fallback;
    dynamic_array<int32_t> m_PassPropertyIDs{kMemShader};
    std::vector<ShaderPass*> m_Passes;
    // An address that serves only as an identity for the hooks to record. There is no Shader
    // behind it, so code under test that read through it would fail.
    Shader* const m_Shader = reinterpret_cast<Shader*>(&m_Fallback);
};

TEST_F(ShaderPassApplyTest, SetsProgramsThenBlendDepthRasterAndStencilInThatOrder)
{
    ShaderPass& pass = NewDrawablePass();
    // 7.9 tells truncation (7) from rounding (8). It is set after entry 0 was prepared and still
    // reaches the device, which shows that Apply reads the reference itself and doesn't take it
    // from the cached entry.
    pass.m_State.m_StencilRef = ShaderStateValue(7.9f);
    m_Device.MarkMatrixChanged();
    ASSERT_NE(0, m_Device.GetMatrixChangeMask());
    const uint32_t passChanges = m_Device.GetFrameStats().m_Draw.setPassCalls;
    m_Device.GetLog().Clear();

    ShaderSubProgram* out[kShaderStageCount];
    // Only the vertex variant gets this mask, so the value returned by Apply must come from the
    // vertex stage. 0x83 also differs from the -1 returned when there is no vertex program.
    pass.m_State.m_Programs[1]->GetSubProgram(0)->m_ChannelMask = 0x83;
    EXPECT_EQ(0x83, pass.Apply(0, nullptr, m_PassState, m_Shader, nullptr, out, nullptr));

    const std::vector<int> expected = {kApplySlotSetShadersThreadable, kApplySlotSetBlend, kApplySlotSetDepth,
                                       kApplySlotSetRaster, kApplySlotSetStencil};
    EXPECT_EQ(expected, StateSlots());
    const ShaderStateCacheEntry& entry = pass.m_State.m_StateCache[0];
    EXPECT_EQ(entry.blend, ArgumentOf(kApplySlotSetBlend));
    EXPECT_EQ(entry.depth, ArgumentOf(kApplySlotSetDepth));
    EXPECT_EQ(entry.raster, ArgumentOf(kApplySlotSetRaster));
    EXPECT_EQ(entry.stencil, ArgumentOf(kApplySlotSetStencil));
    EXPECT_EQ(7, IntegerArgumentOf(kApplySlotSetStencil, 1)) << "the reference is truncated";
    EXPECT_EQ(0, m_Device.GetMatrixChangeMask());
    EXPECT_EQ(passChanges + 1, m_Device.GetFrameStats().m_Draw.setPassCalls);
    EXPECT_EQ(pass.m_State.m_Programs[1]->GetSubProgram(0), out[1]);
    EXPECT_EQ(pass.m_State.m_Programs[2]->GetSubProgram(0), out[2]);
    EXPECT_EQ(nullptr, out[0]);
    EXPECT_TRUE(m_Fallback.rebuilds.empty() && m_Fallback.resets.empty());
}

TEST_F(ShaderPassApplyTest, OnADeviceThatIsNotThreadableTheSheetsGoWithTheProgramsAndOnlyTheReferenceWithoutStencil)
{
    m_Device.MakeNotThreadable();
    ShaderPass& pass = NewDrawablePass();
    FastPropertyName refName;
    refName.SetFromName("_ApplyStencilRef");
    // The reference now comes from a property. Only the sheet given to Apply holds it, as 3.0, so
    // the 3 expected below proves that the sheet was read.
    pass.m_State.m_StencilRef.name = refName;
    ShaderPropertySheet* first = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    first->SetFloat(refName.index, 0, 3.0f);
    // With stencil application off, Apply sends the reference alone and no stencil state. The
    // expected list therefore ends with SetStencilRef, whose reference is argument 0, where
    // SetStencil has it as argument 1.
    m_PassState.SetApplyStencil(false);
    m_Device.GetLog().Clear();

    pass.Apply(0, first, m_PassState, m_Shader, nullptr, nullptr, nullptr);

    const std::vector<int> expected = {kApplySlotSetShadersMainThread, kApplySlotSetBlend, kApplySlotSetDepth,
                                       kApplySlotSetRaster, kApplySlotSetStencilRef};
    EXPECT_EQ(expected, StateSlots());
    EXPECT_EQ(first, ArgumentOf(kApplySlotSetShadersMainThread, 1));
    EXPECT_EQ(3, IntegerArgumentOf(kApplySlotSetStencilRef, 0));
    first->Release();
}

TEST_F(ShaderPassApplyTest, EachOverrideBitReplacesItsOwnState)
{
    ShaderPass& pass = NewDrawablePass();
    const ShaderStateCacheEntry entry = pass.m_State.m_StateCache[0];
    // Four local addresses, which can't equal any handle from the device's table, so an override
    // is never mistaken for the cached state.
    char handles[4];
    PassStateOverride override;
    override.blend = reinterpret_cast<const CachedBlendState*>(&handles[0]);
    override.depth = reinterpret_cast<const CachedDepthState*>(&handles[1]);
    override.raster = reinterpret_cast<const CachedRasterState*>(&handles[2]);
    override.stencil = reinterpret_cast<const CachedStencilState*>(&handles[3]);
    override.stencilRef = 42;
    // Runs through all 16 combinations of the four bits: 1 blend, 2 raster, 4 depth, 8 stencil
    // with its reference. Flags 5, for example, is 1 + 4: blend and depth come from the override,
    // raster and stencil from entry 0, and the reference stays 0. With flags 0 the override is
    // passed but changes nothing.
    for (uint32_t flags = 0; flags < 16; ++flags)
    {
        SCOPED_TRACE(flags);
        override.flags = flags;
        m_Device.GetLog().Clear();
        pass.Apply(0, nullptr, m_PassState, m_Shader, nullptr, nullptr, &override);
        EXPECT_EQ((flags & 1) ? override.blend : entry.blend, ArgumentOf(kApplySlotSetBlend));
        EXPECT_EQ((flags & 2) ? override.raster : entry.raster, ArgumentOf(kApplySlotSetRaster));
        EXPECT_EQ((flags & 4) ? override.depth : entry.depth, ArgumentOf(kApplySlotSetDepth));
        EXPECT_EQ((flags & 8) ? override.stencil : entry.stencil, ArgumentOf(kApplySlotSetStencil));
        EXPECT_EQ((flags & 8) ? 42 : 0, IntegerArgumentOf(kApplySlotSetStencil, 1));
    }
}

TEST_F(ShaderPassApplyTest, AKeyNotCachedUsesEntryZeroWithoutAddingOne)
{
    ShaderPass& pass = NewDrawablePass();
    // Key 5 is new, so it is appended as the second entry and the call returns true. Entry 0 stays
    // where it was.
    ASSERT_TRUE(pass.m_State.PrepareStateCache(5, nullptr, nullptr));
    const ShaderStateCacheEntry zero = pass.m_State.m_StateCache[0];
    const ShaderStateCacheEntry five = pass.m_State.m_StateCache[1];
    ASSERT_NE(zero.blend, five.blend);
    // Counted once both entries exist, so any state made by the two applies below would show up as
    // a difference.
    const int created = m_Device.GetLog().Count(13);

    // Nothing was prepared for key 9, so entry 0's states are bound. Key 5 follows to show that a
    // key which is present gets its own entry.
    pass.Apply(9, nullptr, m_PassState, m_Shader, nullptr, nullptr, nullptr);
    EXPECT_EQ(zero.blend, ArgumentOf(kApplySlotSetBlend));
    EXPECT_EQ(zero.stencil, ArgumentOf(kApplySlotSetStencil));
    pass.Apply(5, nullptr, m_PassState, m_Shader, nullptr, nullptr, nullptr);
    EXPECT_EQ(five.blend, ArgumentOf(kApplySlotSetBlend));
    EXPECT_EQ(five.raster, ArgumentOf(kApplySlotSetRaster));

    EXPECT_EQ(2u, pass.m_State.m_StateCache.size());
    EXPECT_EQ(created, m_Device.GetLog().Count(13)) << "no state is made for a cached pass";
}

TEST_F(ShaderPassApplyTest, StatesReadingUndeclaredPropertiesAreMadeAtEveryApplyFromTheSheets)
{
    ShaderPass& pass = NewDrawablePass();
    FastPropertyName cull;
    cull.SetFromName("_ApplyUndeclaredCull");
    pass.m_State.m_Culling.name = cull;
    // Entry 0 was made before the culling was tied to a property, so its raster state is out of
    // date. This flag makes Apply build states from the sheets instead of using the entry.
    pass.m_State.m_DependsOnUndeclaredProperties = true;
    ShaderPropertySheet* first = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    const int created = m_Device.GetLog().Count(16);

    for (float value : {0.0f, 1.0f, 2.0f})
    {
        first->SetFloat(cull.index, 0, value);
        pass.Apply(0, first, m_PassState, m_Shader, nullptr, nullptr, nullptr);
        const GfxCallRecord* made = m_Device.GetLog().Calls(16).back();
        // The log holds the description as raw bytes. The size is checked first, and the bytes are
        // copied into a real object, since a byte buffer can't simply be read as a
        // RasterStateDesc.
        RasterStateDesc desc;
        ASSERT_EQ(sizeof(desc), made->arguments[0].bytes.size());
        std::memcpy(&desc, made->arguments[0].bytes.data(), sizeof(desc));
        EXPECT_EQ(static_cast<int>(value), desc.cullMode);
    }
    // Three values give three creations in slot 16: states are made again at each apply and not
    // reused from the one before.
    EXPECT_EQ(created + 3, m_Device.GetLog().Count(16));
    EXPECT_EQ(1u, pass.m_State.m_StateCache.size()) << "nothing is cached";
    first->Release();
}

TEST_F(ShaderPassApplyTest, PassesThatAreNotNormalGiveNoProgramsAndNoChannelMask)
{
    ShaderPass& pass = NewDrawablePass();
    pass.m_Type = kShaderPassKindUse;
    ShaderSubProgram* out[kShaderStageCount];
    // Filled with a non-null address beforehand, so the nulls checked below must have been written
    // by Apply and can't be left over.
    for (ShaderSubProgram*& program : out)
        program = reinterpret_cast<ShaderSubProgram*>(&m_Fallback);
    m_Device.GetLog().Clear();
    EXPECT_EQ(-1, pass.Apply(0, nullptr, m_PassState, m_Shader, nullptr, out, nullptr));
    for (ShaderSubProgram* program : out)
        EXPECT_EQ(nullptr, program);
    EXPECT_TRUE(StateSlots().empty());

    // This pass is of the normal kind, but the channel mask comes from the vertex program, so
    // without one the result is -1 as well. A null output array is accepted.
    ShaderPass& fragmentOnly = NewApplyPass();
    AddApplyProgram(fragmentOnly, 2, {ShaderKeywordSet()});
    fragmentOnly.m_State.PrepareStateCache(0, nullptr, nullptr);
    EXPECT_EQ(-1, fragmentOnly.Apply(0, nullptr, m_PassState, m_Shader, nullptr, nullptr, nullptr))
        << "no vertex program";
}

TEST_F(ShaderPassApplyTest, AfterTenFailuresTheErrorShadersFirstPassIsUsedAndTheShaderQueuedForRebuild)
{
    ShaderPass& errorPass = InstallErrorShader();
    ShaderPass& pass = NewApplyPass();
    // Twelve variants, keywords 10 to 21, are two more than the limit of ten failures. The search
    // therefore stops at the limit and not because it ran out of variants, and two are left in the
    // program afterwards.
    std::vector<ShaderKeywordSet> variants;
    for (int keyword = 10; keyword < 22; ++keyword)
        variants.push_back(ApplyKeywords({keyword}));
    AddApplyProgram(pass, 1, variants, kApplyFailingType);
    m_Device.failingTypes.insert(kApplyFailingType);
    const int createdBefore = m_Device.createdCount.load();

    ShaderSubProgram* out[kShaderStageCount];
    pass.m_State.ChooseSubPrograms(m_Shader, out, m_PassState);

    // The counter includes attempts that failed: ten of the pass's own and one each for the error
    // shader's vertex and fragment variants make twelve.
    EXPECT_EQ(10 + 2, m_Device.createdCount.load() - createdBefore)
        << "ten failed programs, then no more tries; two for the stand-ins";
    EXPECT_EQ(errorPass.m_State.m_Programs[1]->GetSubProgram(0), out[1]);
    // The pass has no fragment program of its own, yet this stage is filled: the fallback takes
    // its stages from the error pass and does not mix them with the failed one.
    EXPECT_EQ(errorPass.m_State.m_Programs[2]->GetSubProgram(0), out[2]);
    EXPECT_NE(nullptr, out[1]->GetGpuProgram()) << "the stand-in's program is made";
    EXPECT_EQ(nullptr, out[0]);
    // Repeated failures queue the shader for a rebuild. The reset list belongs to the other
    // fallback, the missing vertex stage.
    EXPECT_EQ(std::vector<Shader*>{m_Shader}, m_Fallback.rebuilds);
    EXPECT_TRUE(m_Fallback.resets.empty());
    EXPECT_EQ(2u, pass.m_State.m_Programs[1]->GetSubProgramCount()) << "the ten failed variants are removed";
    EXPECT_GE(pass.m_State.m_FailedKeywordSets.size(), 11u);
}

TEST_F(ShaderPassApplyTest, AFailedVariantIsRetriedWithTheNextBestInEveryStage)
{
    ShaderPass& pass = NewApplyPass();
    // The fragment's best variant fails; the vertex program's matching variant is failed with it.
    AddApplyProgram(pass, 1, {ApplyKeywords({3}), ApplyKeywords({3, 4})});
    pass.m_State.m_Programs[2] = nullptr;
    // Built by hand because AddApplyProgram gives all variants of a program one type, and here
    // only the {3, 4} variant may fail.
    ShaderProgram* fragment = VIREL_NEW(ShaderProgram, kMemShader)(kMemShader, 2, 2);
    fragment->AddSubProgram(NewApplyVariant(ApplyKeywords({3}), kApplyWorkingType));
    fragment->AddSubProgram(NewApplyVariant(ApplyKeywords({3, 4}), kApplyFailingType));
    pass.m_State.SetProgram(2, fragment);
    fragment->Release();
    m_Device.failingTypes.insert(kApplyFailingType);
    // Traced: with 3 and 4 active both stages first pick {3, 4}. The fragment's program fails, so
    // that set is removed from both programs, although the vertex variant works. The second try
    // picks {3} in both stages, which keeps them matched.
    m_PassState.GetKeywords() = ApplyKeywords({3, 4});

    ShaderSubProgram* out[kShaderStageCount];
    pass.m_State.ChooseSubPrograms(m_Shader, out, m_PassState);

    ASSERT_NE(nullptr, out[1]);
    ASSERT_NE(nullptr, out[2]);
    EXPECT_EQ(ApplyKeywords({3}), out[1]->GetKeywords());
    EXPECT_EQ(ApplyKeywords({3}), out[2]->GetKeywords());
    EXPECT_EQ(1u, pass.m_State.m_Programs[1]->GetSubProgramCount()) << "the failed set's variants are removed";
    EXPECT_EQ(1u, pass.m_State.m_Programs[2]->GetSubProgramCount());
    // A single failure is far below the limit of ten and a working variant was left, so no
    // fallback is reported.
    EXPECT_TRUE(m_Fallback.rebuilds.empty() && m_Fallback.resets.empty());
}

TEST_F(ShaderPassApplyTest, WithJobifiedRenderingAStageWhoseVariantsAllFailedIsNullAndNothingIsRemoved)
{
    // Must exist before the choice is made, or the warning would go unrecorded.
    VariantTestLogRecorder log;
    ShaderPass& pass = NewApplyPass();
    AddApplyProgram(pass, 1, {ApplyKeywords({50})});
    AddApplyProgram(pass, 2, {ApplyKeywords({51}), ApplyKeywords({52})}, kApplyFailingType);
    m_Device.failingTypes.insert(kApplyFailingType);
    // In this mode variants are not removed from the program. Both fragment variants, 51 and 52,
    // fail and remain, the stage comes out null, and the vertex stage keeps its own choice. The
    // two failures give one warning between them.
    m_PassState.SetJobifiedRendering(true);

    ShaderSubProgram* out[kShaderStageCount];
    pass.m_State.ChooseSubPrograms(m_Shader, out, m_PassState);

    EXPECT_EQ(pass.m_State.m_Programs[1]->GetSubProgram(0), out[1]);
    EXPECT_EQ(nullptr, out[2]);
    EXPECT_EQ(2u, pass.m_State.m_Programs[2]->GetSubProgramCount());
    EXPECT_FALSE(pass.m_State.m_LostProgram);
    ASSERT_EQ(1u, log.Count(kJobifiedVariantRemovalWarning));
    const VariantTestLogRecorder::Entry warning = log.Matching(kJobifiedVariantRemovalWarning)[0];
    EXPECT_EQ(std::string(kJobifiedVariantRemovalWarning), warning.message);
    EXPECT_EQ(kLogModeWarning, warning.mode);
    EXPECT_EQ(0, warning.instanceId);
    EXPECT_EQ(0, warning.errorNumber);
    EXPECT_TRUE(m_Fallback.rebuilds.empty() && m_Fallback.resets.empty());

    // Both failed sets are known now: the stage is null at once, nothing fails again.
    pass.m_State.ChooseSubPrograms(m_Shader, out, m_PassState);
    EXPECT_EQ(nullptr, out[2]);
    EXPECT_EQ(1u, log.Count(kJobifiedVariantRemovalWarning));
}

TEST_F(ShaderPassApplyTest, WithoutAVertexStageOnlyACombinedFragmentProgramFallsBack)
{
    ShaderPass& errorPass = InstallErrorShader();
    struct Case
    {
        int kind;
        bool fallsBack;
    };
    // Each pass has only a fragment program; the device's program kind decides the outcome. The
    // GLSL kind, which holds both stages in one program, brings in the error shader, while for
    // kinds 2 and 1 the vertex stage is left null and the fragment choice stands.
    for (const Case& c : {Case{kGpuProgramKindGLSL, true}, Case{2, false}, Case{1, false}})
    {
        SCOPED_TRACE(c.kind);
        // The record lasts for the whole test, so an earlier case's reset would otherwise be
        // counted in the next one.
        m_Fallback.resets.clear();
        m_Device.programKind = c.kind;
        ShaderPass& pass = NewApplyPass();
        AddApplyProgram(pass, 2, {ShaderKeywordSet()});
        ShaderSubProgram* out[kShaderStageCount];
        pass.m_State.ChooseSubPrograms(m_Shader, out, m_PassState);
        if (c.fallsBack)
        {
            EXPECT_EQ(errorPass.m_State.m_Programs[1]->GetSubProgram(0), out[1]);
            // The missing vertex stage asks for a reset, not a rebuild, and does so exactly once
            // per choice.
            EXPECT_EQ(std::vector<Shader*>{m_Shader}, m_Fallback.resets);
        }
        else
        {
            EXPECT_EQ(nullptr, out[1]);
            EXPECT_EQ(pass.m_State.m_Programs[2]->GetSubProgram(0), out[2]);
            EXPECT_TRUE(m_Fallback.resets.empty());
        }
        EXPECT_TRUE(m_Fallback.rebuilds.empty());
    }
}

// InstallErrorShader is not called, so the hook returns null. The fragment variant is dropped too
// and all stages come out null, but the reset is still queued.
TEST_F(ShaderPassApplyTest, WithoutAnErrorShaderTheFallbackChoosesNothing)
{
    m_Device.programKind = kGpuProgramKindGLSL;
    ShaderPass& pass = NewApplyPass();
    AddApplyProgram(pass, 2, {ShaderKeywordSet()});
    ShaderSubProgram* out[kShaderStageCount];
    pass.m_State.ChooseSubPrograms(m_Shader, out, m_PassState);
    for (ShaderSubProgram* program : out)
        EXPECT_EQ(nullptr, program);
    EXPECT_EQ(1u, m_Fallback.resets.size());
}

TEST_F(ShaderPassApplyTest, TheParameterHashFollowsThePassTheKeywordsAndTheValuesRead)
{
    ShaderPass& pass = NewDrawablePass();
    // Built exactly like the first pass, so the different hash below can only come from the pass
    // itself.
    ShaderPass& other = NewDrawablePass();
    FastPropertyName color;
    color.SetFromName("_ApplyHashColor");
    // The sheet's values enter the hash through the parameters that the chosen variants declare.
    // The colour has to be declared here for the change from red to green to count, and Finalize
    // follows once the last parameter is added.
    pass.m_State.m_Programs[1]->GetSubProgram(0)->m_Parameters.AddVectorParam("_ApplyHashColor", 0, 0, 0, 4, -1,
                                                                              nullptr);
    pass.m_State.m_Programs[1]->GetSubProgram(0)->m_Parameters.Finalize();
    ShaderPropertySheet* first = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    const float red[4] = {1, 0, 0, 1};
    const float green[4] = {0, 1, 0, 1};
    first->SetVector(color.index, red, 0);

    const ShaderKeywordSet none;
    const uint32_t hash = pass.ComputeParameterHash(none, first, m_PassState);
    EXPECT_EQ(hash, pass.ComputeParameterHash(none, first, m_PassState));
    EXPECT_NE(hash, other.ComputeParameterHash(none, first, m_PassState));
    // The pass has one variant per stage, so the same ones are chosen whether or not keyword 7 is
    // on; the hash differs because the keyword set itself goes into it.
    EXPECT_NE(hash, pass.ComputeParameterHash(ApplyKeywords({7}), first, m_PassState));
    first->SetVector(color.index, green, 0);
    EXPECT_NE(hash, pass.ComputeParameterHash(none, first, m_PassState));
    first->Release();
}
} // namespace

namespace
{
TEST_F(ShaderPassApplyTest, WithoutHooksTheShaderAssetsOwnQueueHearsOfTheFallback)
{
    // Undoes what the fixture's constructor installed, so the default path runs. The destructor
    // clears the hooks again, which changes nothing.
    SetShaderVariantFallbackHooks(nullptr);
    m_Device.programKind = kGpuProgramKindGLSL;
    ShaderPass& pass = NewApplyPass();
    AddApplyProgram(pass, 2, {ShaderKeywordSet()});
    // The queues are shared by the process and may already hold entries, so the test compares
    // their growth and not their absolute sizes.
    const size_t resets = GetShaderResetQueueSize();
    const size_t rebuilds = GetShaderRebuildQueueSize();
    ShaderSubProgram* out[kShaderStageCount];
    // Null is passed in place of m_Shader, because that is not a real Shader and must not end up
    // in the real queue.
    pass.m_State.ChooseSubPrograms(nullptr, out, m_PassState);
    EXPECT_EQ(resets + 1, GetShaderResetQueueSize());
    EXPECT_EQ(rebuilds, GetShaderRebuildQueueSize());
    EXPECT_TRUE(m_Fallback.resets.empty()) << "the test's hooks are out of the way";
}
} // namespace
