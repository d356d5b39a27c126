/*
 * Covers the way textures and saved material values move into and out of a ShaderPropertySheet.
 * The texture tests assign a texture and read back its entry and the derived "_TexelSize", "_HDR"
 * and "_ST" vectors. The saved-sheet tests collect values from a declared sheet, change them,
 * write them into a second sheet and also merge and sort saved sets. Small owning pointers and
 * helpers create and free the sheets and textures.
 */
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderPropertySheetTextures.h"
#include "Runtime/Shaders/VirelPropertySheet.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Textures are engine objects and have to go through Object::Delete, so the default deleter of
// unique_ptr would be wrong for them.
struct ObjectDeleter
{
    void operator()(Object* object) const { Object::Delete(object); }
};
typedef std::unique_ptr<Texture2D, ObjectDeleter> TexturePtr;

// Gives up the reference from NewSheet with Release instead of deleting the sheet directly.
struct SheetReleaser
{
    void operator()(ShaderPropertySheet* sheet) const { sheet->Release(); }
};
typedef std::unique_ptr<ShaderPropertySheet, SheetReleaser> SheetPtr;

SheetPtr NewSheet()
{
    return SheetPtr(VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader));
}

int32_t Id(const char* name)
{
    return FastPropertyName::FromName(name);
}

// Copies a vector property out so that it can be compared in one expression. The index is passed
// on without a check, so the name has to exist in the sheet as a vector.
std::vector<float> Vector(const ShaderPropertySheet& sheet, const char* name)
{
    float value[4];
    sheet.GetVector(sheet.FindPropertyIndex(Id(name), kShaderPropVector), value);
    return std::vector<float>(value, value + 4);
}

TexturePtr MakeTexture(int width, int height)
{
    TexturePtr texture(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatRGBA32, 0, 1));
    // The handle is set by hand, which gives the tests a known id to look for. Each texture made
    // here gets the same id 41.
    texture->SetStoredTextureID(TextureHandle(41));
    return texture;
}

TEST(ShaderSheetTextures, ATextureGivesItsIdSizesAndDecodeValues)
{
    TexturePtr texture = MakeTexture(4, 2);
    texture->SetUsageMode(2);
    SheetPtr sheet = NewSheet();
    const TexturePropertyNames names(Id("_ConvMainTex"));
    SetSheetTexture(*sheet, names, texture.get());
    const ShaderPropertyTexture* entry = sheet->GetTextureValue(names.name);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(TextureHandle(41), entry->texture);
    EXPECT_EQ(2, entry->dimension);
    // The texel size holds 1/width, 1/height, width, height: 1/4, 1/2, 4, 2 for this 4 by 2
    // texture.
    EXPECT_EQ((std::vector<float>{0.25f, 0.5f, 4, 2}), Vector(*sheet, "_ConvMainTex_TexelSize"));
    // Usage mode 2 gives a factor of 5 here. With the linear flag set, the table in the next test
    // expects 34.493244 and 2.2 for the same mode.
    EXPECT_EQ((std::vector<float>{5, 1, 0, 1}), Vector(*sheet, "_ConvMainTex_HDR"));
    EXPECT_EQ((std::vector<float>{1, 1, 0, 0}), Vector(*sheet, "_ConvMainTex_ST"));

    const float scale[2] = {2, 2};
    const float offset[2] = {0.5f, 0.25f};
    SetSheetTextureWithScaleOffsetFromDevice(*sheet, names, texture.get(), scale, offset);
    // The vector packs the scale into x and y and the offset into z and w.
    EXPECT_EQ((std::vector<float>{2, 2, 0.5f, 0.25f}), Vector(*sheet, "_ConvMainTex_ST"));

    // No texture keeps the property, with none and the neutral vectors; "_ST" stays.
    SetSheetTexture(*sheet, names, nullptr);
    EXPECT_EQ(TextureHandle(), sheet->GetTextureValue(names.name)->texture);
    EXPECT_EQ(0, sheet->GetTextureValue(names.name)->dimension);
    EXPECT_EQ((std::vector<float>{1, 1, 1, 1}), Vector(*sheet, "_ConvMainTex_TexelSize"));
    EXPECT_EQ((std::vector<float>{1, 1, 0, 0}), Vector(*sheet, "_ConvMainTex_HDR"));
    EXPECT_EQ((std::vector<float>{2, 2, 0.5f, 0.25f}), Vector(*sheet, "_ConvMainTex_ST"));
}

TEST(ShaderSheetTextures, TheDecodeValuesFollowTheUsageMode)
{
    struct Case
    {
        int mode;
        int linear;
        std::vector<float> values;
    };
    // The linear rows carry the gamma of 2.2 in their numbers: mode 7 has 2 to the power 2.2,
    // about 4.594794, and mode 2 has 5 to the power 2.2, about 34.493244. Modes 0 and 3 give the
    // neutral 1, 1, 0, 0. The comparison is exact, so the constants must match to the last bit of
    // a float.
    const Case cases[] = {
        {0, 0, {1, 1, 0, 0}}, {1, 0, {2, 1, 0, 0}},  {7, 1, {4.594794f, 1, 0, 0}}, {2, 1, {34.493244f, 2.2f, 0, 1}},
        {5, 0, {5, 1, 0, 1}}, {4, 1, {2, 1, -1, 0}}, {3, 0, {1, 1, 0, 0}},
    };
    for (const Case& c : cases)
    {
        float values[4];
        TextureHDRDecodeValues(c.mode, c.linear, values);
        EXPECT_EQ(c.values, std::vector<float>(values, values + 4)) << c.mode << " " << c.linear;
    }
}

// A sheet a shader would declare: a float, a colour, a plain vector, a texture.
SheetPtr DeclaredSheet()
{
    SheetPtr sheet = NewSheet();
    sheet->SetFloat(Id("_ConvGlossiness"), 0, 0.25f);
    const float color[4] = {0.5f, 0.25f, 1.0f, 0.75f};
    // The colour flag marks this vector for colour space handling. The plain vector below has no
    // flag and must come back as 1, 2, 3, 4.
    sheet->SetVector(Id("_ConvColor"), color, ShaderPropertySheet::kFlagColor);
    const float plain[4] = {1, 2, 3, 4};
    sheet->SetVector(Id("_ConvParams"), plain, 0);
    const float scale[2] = {3, 4};
    const float offset[2] = {0.5f, 0.5f};
    // Declares the texture slot with a scale and offset but no texture, so a saved copy starts
    // with an empty reference.
    sheet->SetTextureScaleOffsetOnly(TexturePropertyNames(Id("_ConvBump")), scale, offset);
    return sheet;
}

TEST(VirelPropertySheet, SavedValuesComeFromASheetAndGoBackWithEveryValue)
{
    const int previous = GetActiveColorSpace();
    // Linear space is chosen so that colours have to be converted on the way out and back. That is
    // why red is compared with a tolerance, while alpha, which is not converted, is compared
    // exactly.
    SetActiveColorSpace(kLinearColorSpace);
    SheetPtr source = DeclaredSheet();
    VirelPropertySheet saved;
    EXPECT_TRUE(saved.AddMissingFromSheet(*source));
    EXPECT_FALSE(saved.AddMissingFromSheet(*source)) << "nothing is missing the second time";
    ASSERT_EQ(1u, saved.m_Floats.size());
    EXPECT_EQ(0.25f, saved.m_Floats[Id("_ConvGlossiness")]);
    // The derived texture vectors are not colours.
    ASSERT_EQ(2u, saved.m_Colors.size());
    // The two saved colours are _ConvColor and the plain _ConvParams, so unflagged vectors are
    // saved there as well. The "_ST" vector is left out because the texture slot already carries
    // its scale and offset.
    EXPECT_EQ(0u, saved.m_Colors.count(Id("_ConvBump_ST")));
    EXPECT_NEAR(0.5f, saved.m_Colors[Id("_ConvColor")].r, 1e-5f) << "saved in the user's colour space";
    EXPECT_EQ(0.75f, saved.m_Colors[Id("_ConvColor")].a);
    ASSERT_EQ(1u, saved.m_TexEnvs.size());
    const VirelTexEnv& slot = saved.m_TexEnvs[Id("_ConvBump")];
    EXPECT_EQ(3.0f, slot.m_Scale.x);
    EXPECT_EQ(0.5f, slot.m_Offset.y);
    EXPECT_EQ(0, slot.m_Texture.GetInstanceID());

    // Changed values written into a sheet that declares them, and one it does not declare.
    TexturePtr texture = MakeTexture(8, 8);
    saved.GetOrAddFloat(Id("_ConvGlossiness")) = 0.5f;
    saved.GetOrAddColor(Id("_ConvColor")) = ColorRGBA(0.5f, 0.5f, 0.5f, 1.0f);
    saved.GetOrAddTexEnv(Id("_ConvBump")).m_Texture = PPtr<Texture>(texture.get());
    saved.GetOrAddFloat(Id("_ConvUndeclared")) = 7.0f;
    SheetPtr target = DeclaredSheet();
    // Counted before the values are written, because _ConvUndeclared must be skipped and not
    // added. The count also stays equal although the texel size is filled in, so the sheet has to
    // hold the derived texture vectors from its declaration.
    const int properties = target->GetPropertyCount();
    saved.AssignToSheet(*target);
    EXPECT_EQ(properties, target->GetPropertyCount());
    EXPECT_EQ(0.5f, target->GetFloat(target->FindPropertyIndex(Id("_ConvGlossiness"), kShaderPropFloat)));
    EXPECT_NEAR(0.5f, Vector(*target, "_ConvColor")[0], 1e-5f);
    EXPECT_EQ((std::vector<float>{1, 2, 3, 4}), Vector(*target, "_ConvParams"));
    EXPECT_EQ(TextureHandle(41), target->GetTextureValue(Id("_ConvBump"))->texture);
    EXPECT_EQ((std::vector<float>{3, 4, 0.5f, 0.5f}), Vector(*target, "_ConvBump_ST"));
    // 1/8 is 0.125, so these numbers come from the newly assigned 8 by 8 texture.
    EXPECT_EQ((std::vector<float>{0.125f, 0.125f, 8, 8}), Vector(*target, "_ConvBump_TexelSize"));
    SetActiveColorSpace(previous);
}

TEST(VirelPropertySheet, MergingKeepsWhatIsThereAndSortingFollowsTheNameText)
{
    VirelPropertySheet saved;
    saved.GetOrAddFloat(Id("_ConvB")) = 1.0f;
    VirelPropertySheet other;
    other.GetOrAddFloat(Id("_ConvB")) = 2.0f;
    other.GetOrAddFloat(Id("_ConvA")) = 3.0f;
    other.GetOrAddColor(Id("_ConvZ")) = ColorRGBA(1, 0, 0, 1);
    // _ConvB exists on both sides and keeps its 1, not the 2 from the other set. _ConvA and the
    // colour are missing and get copied.
    saved.AddMissing(other);
    EXPECT_EQ(1.0f, saved.m_Floats[Id("_ConvB")]);
    EXPECT_EQ(3.0f, saved.m_Floats[Id("_ConvA")]);
    EXPECT_EQ(1u, saved.m_Colors.size());

    // Ids in the other order than the names.
    Id("_ConvSortLater");
    Id("_ConvSortEarlier");
    saved.GetOrAddFloat(Id("_ConvSortLater")) = 4.0f;
    saved.GetOrAddFloat(Id("_ConvSortEarlier")) = 5.0f;
    dynamic_array<std::pair<int32_t, float>> sorted(kMemTempAlloc);
    // The saved values are keyed by id, and ids follow the order of registration, so output meant
    // to be stable needs a sort by text. Here _ConvA comes before _ConvB although _ConvB was
    // registered first.
    saved.SortedFloats(sorted);
    std::vector<std::string> names;
    for (const auto& entry : sorted)
        names.push_back(FastPropertyName::GetName(entry.first));
    EXPECT_EQ((std::vector<std::string>{"_ConvA", "_ConvB", "_ConvSortEarlier", "_ConvSortLater"}), names);
}
} // namespace
