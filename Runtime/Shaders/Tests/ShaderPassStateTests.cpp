/*
 * Checks the pass state that carries a state word, keywords, two flags and a property sheet into
 * shader passes. The global state shares the global property sheet by reference, while a state
 * built from a memory label has a sheet of its own that CopyFrom fills. SetPassStateTexture writes
 * a texture together with the vectors derived from it into such a sheet. The tests watch reference
 * counts and sheet addresses to tell sharing from copying.
 */
#include "Runtime/Shaders/ShaderPassState.h"

#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

namespace
{
TEST(ShaderPassStateTest, TheGlobalStateReadsTheGlobalPropertiesFromGraphicsStartUpToShutdown)
{
    // Drops a global state that may be left from before, so that the null check and the reference
    // count start from a known point.
    DestroyGlobalShaderPassState();
    EXPECT_EQ(GetGlobalShaderPassState(), nullptr);
    const int references = GetGlobalShaderProperties().GetRefCount();
    CreateGlobalShaderPassState();
    EXPECT_EQ(GetGlobalShaderProperties().GetRefCount(), references + 1);
    ShaderPassState* global = GetGlobalShaderPassState();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->GetStateWord(), 0);
    EXPECT_EQ(global->GetKeywords(), ShaderKeywordSet());
    EXPECT_TRUE(global->GetApplyStencil());
    EXPECT_FALSE(global->GetJobifiedRendering());
    // What the device and scripts set as globals is what passes read.
    EXPECT_EQ(&global->GetProperties(), &GetGlobalShaderProperties());
    // Creating again while a state exists keeps the same object, so pointers already handed out
    // stay good.
    CreateGlobalShaderPassState();
    EXPECT_EQ(GetGlobalShaderPassState(), global);
    DestroyGlobalShaderPassState();
    EXPECT_EQ(GetGlobalShaderPassState(), nullptr);
    // The sheet outlives the pass state's hold on it.
    EXPECT_EQ(GetGlobalShaderProperties().GetRefCount(), references);
}

TEST(ShaderPassStateTest, CopyFromTakesEveryFieldIntoTheCopysOwnSheet)
{
    const int32_t tint = FastPropertyName::FromName("_PassStateTint");
    ShaderPassState source(kMemShader);
    source.SetStateWord(7);
    source.GetKeywords().Enable(3);
    source.GetKeywords().Enable(200);
    source.SetApplyStencil(false);
    source.SetJobifiedRendering(true);
    source.GetProperties().SetFloat(tint, 0, 0.5f);

    ShaderPassState copy(kMemShader);
    // This property is missing from the source. The count of 1 after the copy shows that the
    // sheet's contents are replaced and not merged.
    copy.GetProperties().SetFloat(FastPropertyName::FromName("_PassStateStale"), 0, 1.0f);
    copy.CopyFrom(source);
    EXPECT_EQ(copy.GetStateWord(), 7);
    EXPECT_EQ(copy.GetKeywords(), source.GetKeywords());
    EXPECT_FALSE(copy.GetApplyStencil());
    EXPECT_TRUE(copy.GetJobifiedRendering());
    EXPECT_NE(&copy.GetProperties(), &source.GetProperties());
    EXPECT_EQ(copy.GetProperties().GetPropertyCount(), 1);
    const int index = copy.GetProperties().FindPropertyIndex(tint, kShaderPropFloat);
    ASSERT_GE(index, 0);
    EXPECT_EQ(copy.GetProperties().GetFloat(index), 0.5f);

    // The copy is independent of its source afterwards, and copying onto itself keeps it.
    source.GetProperties().SetFloat(tint, 0, 0.25f);
    source.GetKeywords().Disable(3);
    EXPECT_EQ(copy.GetProperties().GetFloat(index), 0.5f);
    EXPECT_TRUE(copy.GetKeywords().IsEnabled(3));
    copy.CopyFrom(copy);
    EXPECT_EQ(copy.GetStateWord(), 7);
    EXPECT_EQ(copy.GetProperties().GetPropertyCount(), 1);

    // Two states sharing one sheet copy the rest.
    ShaderPassState sharing(copy.GetProperties());
    // Source and destination sheet are the same object here, so the copy must not empty the
    // destination first.
    sharing.CopyFrom(copy);
    EXPECT_EQ(sharing.GetStateWord(), 7);
    // One reference belongs to copy and one to sharing, and copying adds none.
    EXPECT_EQ(copy.GetProperties().GetRefCount(), 2);
}

TEST(ShaderPassStateTest, APassStateTextureCarriesItsSizesWithUnitScaleAndNoOffset)
{
    Texture2D* texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    ASSERT_NE(texture, nullptr);
    ASSERT_TRUE(texture->InitTexture(8, 4, kTexFormatARGB32, 0, 1));
    // The sheet stores only the handle, so an arbitrary number is enough to recognise it by.
    texture->SetStoredTextureID(TextureHandle(55));
    const int32_t name = FastPropertyName::FromName("_PassStateTex");
    ShaderPassState state(kMemShader);
    SetPassStateTexture(texture, name, state);

    const ShaderPropertySheet& sheet = state.GetProperties();
    const ShaderPropertyTexture* entry = sheet.GetTextureValue(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->texture, TextureHandle(55));
    EXPECT_EQ(entry->dimension, kTexDim2D);
    struct Derived
    {
        int32_t index;
        float expected[4];
    };
    // For an 8 by 4 texture the texel size is 1/8, 1/4, 8, 4. The other vector is scale 1, 1
    // followed by offset 0, 0.
    for (const Derived& d :
         {Derived{entry->scaleOffsetIndex, {1, 1, 0, 0}}, Derived{entry->texelSizeIndex, {0.125f, 0.25f, 8, 4}}})
    {
        ASSERT_GE(d.index, 0);
        float value[4];
        // The indexes in the texture entry count from the start of the sheet's vector range, so
        // the start of that range has to be added before reading.
        sheet.GetVector(sheet.GetRangeBegin(kShaderPropVector) + d.index, value);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(value[i], d.expected[i]) << d.index << " " << i;
    }
    // Setting null keeps the entry under its name but resets its handle, so the lookup still finds
    // something to read.
    SetPassStateTexture(nullptr, name, state);
    EXPECT_EQ(sheet.GetTextureValue(name)->texture, TextureHandle());
    Object::Delete(texture);
}
} // namespace
