/*
 * Runs the per-draw lightmap, shadow-mask and decode-value set-up, and the choice of a
 * replacement's sub-shader, and checks the state they leave behind. The fixture makes a recording
 * device the global one and shares one light, one lightmap store and one pass state among the
 * cases of a test. A table case plants known values in the built-in block or the keywords, calls
 * the set-up function, then reads back texture ids, vectors, keywords and the dirty flag. Since
 * state survives from case to case, a case has to plant its starting values before the call.
 * Sub-shader selection needs shaders and materials instead, so it runs on the render-loop scene.
 */
#include "Runtime/Lighting/LightmapSetup.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/ResolvedParamValue.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Lighting/Tests/RenderLoopTestScene.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Texture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
// Differs from the texture ids the fixture hands out and from 0, so a slot that still reads 99 was
// not written, while a slot that reads 0 was cleared on purpose.
constexpr uint32_t kUntouched = 99;

// The result indexes the texture array without a check, so the name has to be one the built-in
// table knows.
int TextureSlot(const char* name)
{
    int index = -1;
    FindBuiltinTextureParam(name, &index);
    return index;
}

// Packs both lightmap indices as the set-up functions take them: static in the low 16 bits,
// dynamic in the high 16. Indices(0, 0xFFFF) gives 0xFFFF0000, baked set 0 and no realtime set.
// The cast comes before the shift because a uint16_t would be promoted to signed int, which 0xFFFF
// << 16 overflows.
uint32_t Indices(uint16_t staticIndex, uint16_t dynamicIndex)
{
    return uint32_t(staticIndex) | (uint32_t(dynamicIndex) << 16);
}

// The per-draw set-up on the recording device: one baked set (colour 11, directional 12, shadow
// mask 43) and one realtime set (21, 22, 23).
class LightmapSetupTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Asks for presence first, so a run without a device stores null and TearDown puts null
        // back.
        m_SavedDevice = IsGfxDevicePresent() ? &GetGfxDevice() : nullptr;
        SetGfxDevice(&m_Device);
        m_Lightmaps = VIREL_NEW(LightmapSharedData, kMemTempAlloc)(kMemTempAlloc);
        m_Lightmaps->bakedSets.push_back(LightmapTextureSet{TextureHandle(11), TextureHandle(12), TextureHandle(43)});
        m_Lightmaps->realtimeSets.push_back(
            LightmapTextureSet{TextureHandle(21), TextureHandle(22), TextureHandle(23)});
        m_Light = VIREL_NEW(SharedLightData, kMemTempAlloc)(kMemTempAlloc);
    }
    void TearDown() override
    {
        // Gives back the references taken by the two allocations in SetUp; both objects are
        // reference counted and are not deleted directly.
        m_Light->Release();
        m_Lightmaps->Release();
        // The recording device is a member and dies with the fixture, so the global pointer has to
        // leave it here.
        SetGfxDevice(m_SavedDevice);
    }

    // Every built-in texture slot holds kUntouched and the block is clean.
    void MarkSlots()
    {
        BuiltinShaderParams& builtins = m_Device.GetBuiltinParams();
        for (BuiltinTextureBinding& binding : builtins.textures)
            binding.texture = TextureHandle(kUntouched);
        // Cleared after the slots are filled, so a dirty block after the call under test comes
        // from that call and not from the marking.
        builtins.dirty = false;
    }
    uint32_t Slot(const char* name) { return m_Device.GetBuiltinParams().textures[TextureSlot(name)].texture.m_ID; }
    bool On(const char* keyword) { return m_PassState.GetKeywords().IsEnabled(GetShaderKeywordIndex(keyword)); }
    Vector4f Selector()
    {
        int index = -1;
        FindBuiltinVectorParam("virel_OcclusionMaskSelector", &index);
        return m_Device.GetBuiltinParams().vectors[index];
    }

    RecordingGfxDevice m_Device;
    GfxDevice* m_SavedDevice = nullptr;
    LightmapSharedData* m_Lightmaps = nullptr;
    SharedLightData* m_Light = nullptr;
    // Keywords set by one case are still on when the next begins, which lets the tests see whether
    // a set-up function also switches keywords off.
    ShaderPassState m_PassState{kMemTempAlloc};
};

// An index selects a set, and 0xFFFF and 0xFFFE both mean that there is none. A valid index binds
// that set's textures and turns its keyword on; a missing one turns the keyword off and leaves the
// slots alone.
TEST_F(LightmapSetupTest, LightmapsPointTheBuiltInTexturesAtTheNodesSetsAndSwitchTheKeywords)
{
    struct Case
    {
        const char* name;
        int32_t mode;
        int32_t combineMode;
        uint16_t staticIndex;
        uint16_t dynamicIndex;
        bool lightmapOn, combined, dynamicOn;
        // Texture ids expected in the four slots; u stands for a slot the call must not write.
        uint32_t lightmap, directional, dynamic, dynamicDirectionality;
    };
    const uint32_t u = kUntouched;
    // Binding and keyword are separate decisions. Baked non-directional still binds texture 12 but
    // leaves DIRLIGHTMAP_COMBINED off, as does combine mode 2, whereas realtime non-directional
    // leaves the directionality slot unwritten. Index 5 lies beyond the single baked set: its
    // keywords go on as for a valid index, and both baked slots receive texture 0 instead of
    // keeping the previous node's textures.
    const Case cases[] = {
        {"no lightmaps", 1, 1, 0xFFFF, 0xFFFF, false, false, false, u, u, u, u},
        {"the other marker", 1, 1, 0xFFFE, 0xFFFE, false, false, false, u, u, u, u},
        {"baked, directional", 1, 1, 0, 0xFFFF, true, true, false, 11, 12, u, u},
        {"baked, non-directional", 0, 1, 0, 0xFFFF, true, false, false, 11, 12, u, u},
        {"baked, directional kept apart", 1, 2, 0, 0xFFFF, true, false, false, 11, 12, u, u},
        {"baked past the end: texture 0", 1, 1, 5, 0xFFFF, true, true, false, 0, 0, u, u},
        {"realtime, directional", 1, 1, 0xFFFF, 0, false, true, true, u, u, 21, 22},
        {"realtime, non-directional", 0, 1, 0xFFFF, 0, false, false, true, u, u, 21, u},
        {"both", 1, 1, 0, 0, true, true, true, 11, 12, 21, 22},
    };
    for (const Case& c : cases)
    {
        m_Lightmaps->lightmapsMode = c.mode;
        m_Lightmaps->directionalCombineMode = c.combineMode;
        MarkSlots();
        // Keywords left on by the node before.
        for (const char* keyword : {"LIGHTMAP_ON", "DIRLIGHTMAP_COMBINED", "DYNAMICLIGHTMAP_ON"})
            m_PassState.GetKeywords().Enable(GetShaderKeywordIndex(keyword));
        SetupLightmaps(*m_Lightmaps, Indices(c.staticIndex, c.dynamicIndex), m_PassState);
        EXPECT_EQ(c.lightmapOn, On("LIGHTMAP_ON")) << c.name;
        EXPECT_EQ(c.combined, On("DIRLIGHTMAP_COMBINED")) << c.name;
        EXPECT_EQ(c.dynamicOn, On("DYNAMICLIGHTMAP_ON")) << c.name;
        EXPECT_EQ(c.lightmap, Slot("virel_Lightmap")) << c.name;
        EXPECT_EQ(c.directional, Slot("virel_LightmapInd")) << c.name;
        EXPECT_EQ(c.dynamic, Slot("virel_DynamicLightmap")) << c.name;
        EXPECT_EQ(c.dynamicDirectionality, Slot("virel_DynamicDirectionality")) << c.name;
        // The block becomes dirty exactly when some lightmap was bound; a node without lightmaps
        // must not cause an upload of unchanged values.
        EXPECT_EQ(c.lightmapOn || c.dynamicOn, m_Device.GetBuiltinParams().dirty) << c.name;
    }
}

// The selector has a 1 in the component of the light's mask channel, so channel 2 gives (0, 0, 1,
// 0). The keywords follow from the baking mask and, for a light with the channel bit, from the
// mixing flag.
TEST_F(LightmapSetupTest, ALightsShadowMaskChannelAndBakeTypeSetTheSelectorAndTheMaskKeywords)
{
    struct Case
    {
        const char* name;
        int32_t channel;
        int32_t lightmappingMask;
        bool mixingFlag;
        Vector4f selector;
        bool shadowMask, mixing;
    };
    // The 7 in w cannot come from a computed selector, so finding it afterwards shows that the
    // call left the vector alone.
    const Vector4f previous(0.0f, 0.0f, 0.0f, 7.0f);
    // With the channel bit set, mixing follows the flag. Without it, mixed and baked lights get
    // mixing even when the flag is false, and realtime lights get none even when it is true. A
    // stored channel is ignored without its bit: channel 3 on the baked light still gives (1, 0,
    // 0, 0).
    const Case cases[] = {
        {"shadow-mask channel 2, mixing", 2, kLightmappingMaskMixed | kLightmappingMaskShadowMaskChannel, true,
         Vector4f(0, 0, 1, 0), true, true},
        {"shadow-mask channel 1, no mixing", 1, kLightmappingMaskMixed | kLightmappingMaskShadowMaskChannel, false,
         Vector4f(0, 1, 0, 0), true, false},
        {"no channel bit: the selector's first component", -1, kLightmappingMaskMixed, true, Vector4f(1, 0, 0, 0),
         false, true},
        {"baked without a channel bit", 3, kLightmappingMaskBaked, false, Vector4f(1, 0, 0, 0), false, true},
        {"realtime", -1, kLightmappingMaskRealtime, true, Vector4f(1, 0, 0, 0), false, false},
        {"never baked counts as realtime", -1, 0, true, Vector4f(1, 0, 0, 0), false, false},
        {"a channel bit without a channel keeps the selector", -1,
         kLightmappingMaskMixed | kLightmappingMaskShadowMaskChannel, true, previous, true, true},
    };
    int selectorSlot = -1;
    FindBuiltinVectorParam("virel_OcclusionMaskSelector", &selectorSlot);
    for (const Case& c : cases)
    {
        m_Light->m_BakingOutput.occlusionMaskChannel = c.channel;
        m_Light->m_BakingOutput.lightmappingMask = c.lightmappingMask;
        m_Device.GetBuiltinParams().vectors[selectorSlot] = previous;
        SetupShadowMask(*m_Light, c.mixingFlag, m_PassState);
        EXPECT_EQ(c.selector, Selector()) << c.name;
        EXPECT_EQ(c.shadowMask, On("SHADOWS_SHADOWMASK")) << c.name;
        EXPECT_EQ(c.mixing, On("LIGHTMAP_SHADOW_MIXING")) << c.name;
    }
}

TEST_F(LightmapSetupTest, TheShadowMaskTextureIsTheNodesOrWhite)
{
    const Texture* white = FindBuiltinTexture("VirelWhite");
    // Falls back to id 0 when the built-in white texture cannot be found, so the expectations hold
    // in that case too.
    const uint32_t whiteID = white != nullptr ? white->GetTextureID().m_ID : 0;
    struct Case
    {
        const char* name;
        bool flag;
        uint16_t staticIndex;
        TextureHandle entryMask;
        bool keyword;
        uint32_t texture;
    };
    // The keyword follows the flag alone, while the texture also needs a valid entry that has a
    // mask. Index 4 is past the single set and gives white, unlike the lightmap slots, which get
    // texture 0 there. All four cases write the slot, so the block must be dirty each time.
    const Case cases[] = {
        {"the entry's mask", true, 0, TextureHandle(43), true, 43},
        {"an entry without a mask", true, 0, TextureHandle(), true, whiteID},
        {"past the end", true, 4, TextureHandle(43), true, whiteID},
        {"without the flag", false, 0, TextureHandle(43), false, whiteID},
    };
    for (const Case& c : cases)
    {
        m_Lightmaps->bakedSets[0].shadowMask = c.entryMask;
        MarkSlots();
        SetupShadowMaskTexture(c.flag, *m_Lightmaps, Indices(c.staticIndex, 0xFFFF), m_PassState);
        EXPECT_EQ(c.keyword, On("SHADOWS_SHADOWMASK")) << c.name;
        EXPECT_EQ(c.texture, Slot("virel_ShadowMask")) << c.name;
        EXPECT_TRUE(m_Device.GetBuiltinParams().dirty) << c.name;
    }
    // For a light: its keywords by the flag, the texture by its channel bit.
    m_Lightmaps->bakedSets[0].shadowMask = TextureHandle(43);
    m_Light->m_BakingOutput.occlusionMaskChannel = 0;
    m_Light->m_BakingOutput.lightmappingMask = kLightmappingMaskMixed | kLightmappingMaskShadowMaskChannel;
    SetupShadowMaskForLight(false, *m_Light, *m_Lightmaps, Indices(0, 0xFFFF), m_PassState);
    EXPECT_TRUE(On("SHADOWS_SHADOWMASK"));
    EXPECT_FALSE(On("LIGHTMAP_SHADOW_MIXING"));
    EXPECT_EQ(43u, Slot("virel_ShadowMask"));
    // Dropping the channel bit reverses both keywords although the flag stays false, and white
    // replaces the mask although the entry still holds texture 43.
    m_Light->m_BakingOutput.lightmappingMask = kLightmappingMaskMixed;
    SetupShadowMaskForLight(false, *m_Light, *m_Lightmaps, Indices(0, 0xFFFF), m_PassState);
    EXPECT_FALSE(On("SHADOWS_SHADOWMASK"));
    EXPECT_TRUE(On("LIGHTMAP_SHADOW_MIXING"));
    EXPECT_EQ(whiteID, Slot("virel_ShadowMask"));
}

// Decode values go into the pass state's property sheet and not into the built-in block, so they
// are looked up by name and type.
TEST_F(LightmapSetupTest, DecodeValuesAreGlobalVectorsAndDimensionMismatchesAreLoggedButKept)
{
    SetLightmapDecodeValues(Vector4f(2, 1, 0, 0), Vector4f(5, 1, 0, 0), m_PassState);
    const ShaderPropertySheet& globals = m_PassState.GetProperties();
    for (const auto& expected : {std::make_pair("virel_Lightmap_HDR", Vector4f(2, 1, 0, 0)),
                                 std::make_pair("virel_DynamicLightmap_HDR", Vector4f(5, 1, 0, 0))})
    {
        const int index = globals.FindPropertyIndex(FastPropertyName::FromName(expected.first), kShaderPropVector);
        // Has to stop the test on failure, because the index is used for the read that follows.
        ASSERT_GE(index, 0) << expected.first;
        Vector4f value;
        globals.GetVector(index, value.GetPtr());
        EXPECT_EQ(expected.second, value) << expected.first;
    }

    // A cubemap where the built-in lightmap slot was declared 2D: the words in that order.
    BuiltinTextureBinding& slot = m_Device.GetBuiltinParams().textures[TextureSlot("virel_Lightmap")];
    // Declares the slot as 2D; the call below passes dimension 4, a cubemap, to provoke the
    // mismatch.
    slot.words[0] = 2;
    ConsoleCapture console;
    TexturePropertyValue::Set(slot, TextureHandle(31), 4, 0,
                              int32_t(kBuiltinCodeTexture | uint32_t(TextureSlot("virel_Lightmap"))));
    EXPECT_EQ(1, console.Count("Error assigning cubemap texture to 2D texture property 'virel_Lightmap': Dimensions "
                               "must match"))
        << console.Text();
    // The mismatch is reported once but does not reject the assignment: the slot holds the new
    // texture and its new dimension.
    EXPECT_EQ(31u, slot.texture.m_ID);
    EXPECT_EQ(4, slot.dimension);
}

// Adds nothing to the scene; it gives these tests a suite name of their own.
class SelectSubShaderTest : public render_loop_test::RenderLoopTestScene
{
};

// Without a replacement the shader's own supported sub-shader is used. With one, the tag's value
// is matched against the replacement's sub-shaders, and -1 means there is nothing to match.
TEST_F(SelectSubShaderTest, TheReplacementsSubShaderFollowsTheMaterialsTagOrItsShaders)
{
    const int32_t renderType = GetShaderTagID("RenderType", 10);
    Shader* opaque = MakeShader("Test/Opaque", 2000, {{{"FORWARDBASE", 1}}}, "Opaque");
    Shader* untagged = MakeShader("Test/Untagged", 2000, {{{"FORWARDBASE", 1}}});
    // Sub-shader 0 is left without a RenderType value, so a result of 0 can be told apart from a
    // tag match.
    Shader* replacement =
        MakeShader("Test/Replacement", 2000, {{{"ALWAYS", 1}}, {{"ALWAYS", 2}}, {{"ALWAYS", 3}}}, nullptr);
    // Sub-shader 1 answers "Opaque", sub-shader 2 "Transparent".
    RuntimeShader& runtime = *replacement->GetRuntimeShader();
    runtime.m_SubShaders[1]->m_Tags[kShaderTagRenderType] = runtime_shader_test::Tag("Opaque");
    runtime.m_SubShaders[2]->m_Tags[kShaderTagRenderType] = runtime_shader_test::Tag("Transparent");
    SharedMaterialData& opaqueMaterial = *MaterialOf(opaque);
    SharedMaterialData& untaggedMaterial = *MaterialOf(untagged);

    EXPECT_EQ(opaque->GetSupportedSubShaderIndex(), SelectSubShader(*opaque, nullptr, renderType, opaqueMaterial));
    // Tag 0 means no matching at all, so the replacement's first sub-shader is taken although it
    // carries no RenderType.
    EXPECT_EQ(0, SelectSubShader(*opaque, replacement, 0, opaqueMaterial)) << "no tag";
    EXPECT_EQ(1, SelectSubShader(*opaque, replacement, renderType, opaqueMaterial));
    EXPECT_EQ(-1, SelectSubShader(*untagged, replacement, renderType, untaggedMaterial))
        << "neither the material nor its shader has a value";
}
} // namespace
