/*
 * Checks how a property sheet stores shader values and gives them back. A sheet keeps two orders
 * at once: descriptors are grouped by kind, while the value bytes lie in the order in which
 * properties were added, so the tests look at both indexes and byte offsets. Two helpers read a
 * vector either as the raw stored bytes or as a caller gets it back, which differ for colours in a
 * linear project. Later tests build on this layout with texture properties and their derived
 * vectors, copies, hashes, the flat block form and the limit on value bytes.
 */
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/LabelCountingAllocator.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// gtest builds a new fixture for each test, so small ids such as 1 or 10 can be used again in the
// next test without meeting older values.
class ShaderPropertySheetTest : public ::testing::Test
{
protected:
    ShaderPropertySheetTest() : m_Sheet(VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice)) {}
    // A heap sheet is reference counted, so it is given up with Release and not with delete.
    // Sheets that a test creates with VIREL_NEW need the same call at the end of that test.
    ~ShaderPropertySheetTest() override { m_Sheet->Release(); }

    ShaderPropertySheet* m_Sheet;
};

// Turns a name into the integer id that a sheet uses as its key. Tests ask for the same name again
// when they read, so they rely on equal strings giving equal ids.
int32_t Id(const char* name)
{
    return FastPropertyName::FromName(name);
}

// The project's colour space for one test.
struct ScopedColorSpace
{
    // The initialiser list saves the active space before the body replaces it. Setting it first
    // would make the destructor restore the test's own value.
    explicit ScopedColorSpace(int space) : m_Previous(GetActiveColorSpace()) { SetActiveColorSpace(space); }
    // The destructor also runs when an ASSERT macro leaves the test early, so a changed colour
    // space does not leak into the tests that follow.
    ~ScopedColorSpace() { SetActiveColorSpace(m_Previous); }
    int m_Previous;
};

// Copies the four floats straight out of the value bytes, so a colour comes back in its stored,
// possibly linear, form. The name must already be a vector in the sheet: the offset of a missing
// one is -1, which would read before the data.
std::vector<float> StoredVector(const ShaderPropertySheet& sheet, int32_t name)
{
    float value[4];
    std::memcpy(value, sheet.GetData() + sheet.GetVectorOffset(name), sizeof(value));
    return std::vector<float>(value, value + 4);
}

// Goes through GetVector, which converts a colour back to the space the caller gave it in.
// Comparing this with StoredVector shows whether a conversion took place.
std::vector<float> UserVector(const ShaderPropertySheet& sheet, int32_t name)
{
    float value[4];
    sheet.GetVector(sheet.FindPropertyIndex(name, kShaderPropVector), value);
    return std::vector<float>(value, value + 4);
}

// Adds six properties of five kinds in mixed order, then checks that descriptors are sorted by
// kind while offsets follow the order of the calls.
TEST_F(ShaderPropertySheetTest, KindsKeepTheirRangesAndValuesTheirOffsets)
{
    ShaderPropertySheet& sheet = *m_Sheet;
    EXPECT_TRUE(sheet.IsEmpty());
    sheet.SetFloat(10, 0, 1.5f);
    const float color[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    sheet.SetVector(20, color, ShaderPropertySheet::kFlagColor);
    sheet.SetFloat(11, 0, 2.5f);
    Matrix4x4f matrix = Matrix4x4f::identity;
    matrix[12] = 7.0f;
    sheet.SetMatrix(30, &matrix, 0);
    // The buffer is added before the texture although its kind comes later. Its index therefore
    // ends up as 5, behind the texture's 4, while its value lies in front of the texture's.
    sheet.SetBuffer(50, ComputeBufferHandle(99), 0);
    sheet.SetTextureFromID(40, TextureHandle(123), 2, 0);

    EXPECT_EQ(sheet.GetPropertyCount(), 6);
    // Two floats take indexes 0 and 1, then come one vector, one matrix, one texture and one
    // buffer. Float 11 was added after the vector, so it pushed the vector from index 1 to 2.
    const int begins[kShaderPropKindCount] = {0, 2, 3, 4, 5};
    for (int kind = 0; kind < kShaderPropKindCount; ++kind)
        EXPECT_EQ(sheet.GetRangeBegin(kind), begins[kind]) << kind;
    EXPECT_EQ(sheet.GetRangeEnd(kShaderPropBuffer), 6);
    EXPECT_EQ(sheet.FindProperty(11, kShaderPropFloat), 1);
    // FindPropertyIndex counts over the whole sheet, while FindProperty counts from the start of
    // the kind's range. The only vector is thus 2 for the first and 0 for the second.
    EXPECT_EQ(sheet.FindPropertyIndex(20, kShaderPropVector), 2);
    EXPECT_EQ(sheet.FindProperty(20, kShaderPropVector), 0);
    // The kind is part of the lookup: an id that exists as a vector is not found as a float.
    EXPECT_EQ(sheet.FindProperty(20, kShaderPropFloat), -1);
    EXPECT_TRUE(sheet.HasProperty(50));
    EXPECT_FALSE(sheet.HasProperty(51));

    // Values sit in order of addition; the descriptors say where.
    EXPECT_EQ(sheet.GetFloatOffset(10), 0);
    // A float takes 4 bytes and a vector 16, so the vector runs from 4 to 20 and the second float
    // from 20 to 24. The matrix adds 64 and the buffer 4, which puts the texture entry at 92. That
    // entry is 32 bytes long, for a total of 124.
    EXPECT_EQ(sheet.GetVectorOffset(20), 4);
    EXPECT_EQ(sheet.GetFloatOffset(11), 20);
    EXPECT_EQ(sheet.GetMatrixOffset(30), 24);
    EXPECT_EQ(sheet.FindTextureValueOffset(40), 24 + 64 + 4);
    EXPECT_EQ(sheet.GetVectorOffset(10), -1);
    EXPECT_EQ(sheet.GetDataSize(), 24u + 64u + 4u + 32u);
    // GetFloat takes an index in the sheet and not an id; index 1 is the float with id 11.
    EXPECT_EQ(sheet.GetFloat(1), 2.5f);
    float stored[4];
    std::memcpy(stored, sheet.GetData() + sheet.GetVectorOffset(20), sizeof(stored));
    EXPECT_EQ(stored[2], 0.3f);
    // Index 2 is the vector that was set with kFlagColor. The flag is remembered in the
    // descriptor, which is what lets later sets without the flag convert too.
    EXPECT_NE(sheet.GetDescriptor(2) & ShaderPropertySheet::kGammaFlag, 0u);
    EXPECT_EQ(ShaderPropertySheet::GetArraySize(sheet.GetDescriptor(0)), 1u);

    const ShaderPropertyTexture* texture = sheet.GetTextureValue(40);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->texture, TextureHandle(123));
    EXPECT_EQ(texture->dimension, 2);
    // A texture that is set without having been declared gets dimension 1, which accepts textures
    // of other dimensions without an error, and -1 as the name of its default.
    EXPECT_EQ(texture->declaredDimension, 1);
    EXPECT_EQ(texture->defaultName, -1);

    // Setting again replaces the value and keeps one property.
    sheet.SetFloat(10, 0, 3.5f);
    // Handle 0 equals a default-made handle, meaning no texture. The property itself stays in the
    // sheet, so the count is still 6.
    sheet.SetTextureFromID(40, TextureHandle(0), 0, 0);
    EXPECT_EQ(sheet.GetPropertyCount(), 6);
    EXPECT_EQ(sheet.GetFloat(0), 3.5f);
    EXPECT_EQ(sheet.GetTextureValue(40)->texture, TextureHandle());
}

// Two separate limits apply: a new array is cut to 1023 elements, and an existing array keeps the
// size it was created with.
TEST_F(ShaderPropertySheetTest, ArraysAreCappedAtTheMaximumAndAtTheirStoredSize)
{
    ShaderPropertySheet& sheet = *m_Sheet;
    ConsoleCapture console;
    // An array without elements is refused with -1 and adds no property.
    EXPECT_EQ(sheet.SetArrayProperty(1, kShaderPropFloat, nullptr, 0), -1);
    // Null data is accepted and still makes the property; here only its capped size is of
    // interest.
    const int index = sheet.SetArrayProperty(1, kShaderPropFloat, nullptr, 2000);
    ASSERT_GE(index, 0);
    EXPECT_EQ(ShaderPropertySheet::GetArraySize(sheet.GetDescriptor(index)), 1023u);
    EXPECT_TRUE(console.Contains(std::string("Property (") + FastPropertyName::GetName(1) +
                                 ") exceeds maximum allowed array size (2000). Cap to (1023)."))
        << console.Text();

    const float four[4] = {1, 2, 3, 4};
    sheet.SetArrayProperty(2, kShaderPropFloat, four, 4);
    float big[1023];
    for (int i = 0; i < 1023; ++i)
        big[i] = 9.0f;
    // The property was made with 4 elements, so only the first 4 of these 1023 are stored. Growing
    // it in place would run over whatever values were added behind it.
    sheet.SetArrayProperty(2, kShaderPropFloat, big, 1023);
    EXPECT_TRUE(console.Contains(std::string("Property (") + FastPropertyName::GetName(2) +
                                 ") exceeds previous array size (1023 vs 4). Cap to previous size."))
        << console.Text();
    // This offset is used again after the next write, which works because replacing a value does
    // not move it.
    const int offset = sheet.GetFloatOffset(2);
    float stored[4];
    std::memcpy(stored, sheet.GetData() + offset, sizeof(stored));
    EXPECT_EQ(stored[3], 9.0f);
    // The first array holds 1023 floats and the second still 4, so 1027 * 4 = 4108 bytes.
    EXPECT_EQ(sheet.GetDataSize(), (1023u + 4u) * 4u);

    // A shorter write keeps the stored elements past it.
    const float one = 5.0f;
    sheet.SetArrayProperty(2, kShaderPropFloat, &one, 1);
    std::memcpy(stored, sheet.GetData() + offset, sizeof(stored));
    EXPECT_EQ(stored[0], 5.0f);
    EXPECT_EQ(stored[1], 9.0f);

    // Reserving follows the same rule as setting: the first call fixes the size at 6, and the
    // request for 8 does not enlarge it.
    sheet.ReserveArrayProperty(3, kShaderPropVector, 6);
    sheet.ReserveArrayProperty(3, kShaderPropVector, 8);
    EXPECT_EQ(ShaderPropertySheet::GetArraySize(sheet.GetDescriptor(sheet.FindPropertyIndex(3, kShaderPropVector))),
              6u);
}
} // namespace

namespace
{
// Each case sets a colour under one colour space and compares the stored bytes with the value read
// back. Conversion happens on the way in and is undone on the way out.
TEST_F(ShaderPropertySheetTest, ColoursAreKeptLinearInALinearProject)
{
    struct Case
    {
        int space;
        float given;
        float stored;
    };
    // Up to 1 the sRGB curve applies: 0.04 is on its straight part and is divided by 12.92, and
    // 0.5 becomes 0.2140412. Above 1 a plain power of 2.2 is used, so 2 becomes 4.594794. In gamma
    // and uninitialised spaces the value is stored unchanged.
    const Case cases[] = {
        {kLinearColorSpace, 0.5f, 0.2140412f}, {kLinearColorSpace, 0.04f, 0.04f / 12.92f},
        {kLinearColorSpace, 1.0f, 1.0f},       {kLinearColorSpace, 2.0f, 4.594794f},
        {kGammaColorSpace, 0.5f, 0.5f},        {kUninitializedColorSpace, 0.5f, 0.5f},
    };
    for (const Case& c : cases)
    {
        ScopedColorSpace space(c.space);
        ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
        const float color[4] = {c.given, c.given, c.given, 0.5f};
        sheet->SetVector(1, color, ShaderPropertySheet::kFlagColor);
        const std::vector<float> stored = StoredVector(*sheet, 1);
        EXPECT_NEAR(c.stored, stored[0], 1e-5f) << c.space << " " << c.given;
        EXPECT_NEAR(c.stored, stored[2], 1e-5f) << c.space << " " << c.given;
        EXPECT_EQ(0.5f, stored[3]) << "alpha is never converted";
        EXPECT_NEAR(c.given, UserVector(*sheet, 1)[0], 1e-5f) << c.space << " " << c.given;
        // The colour flag sticks: a later plain set of the same property converts too.
        const float again[4] = {c.given, 0.0f, 0.0f, 1.0f};
        sheet->SetVector(1, again, 0);
        EXPECT_NEAR(c.stored, StoredVector(*sheet, 1)[0], 1e-5f);
        // A single float can carry the colour flag as well, and reading it by index gives back the
        // value that was passed in.
        sheet->SetFloat(2, ShaderPropertySheet::kFlagColor, c.given);
        EXPECT_NEAR(c.given, sheet->GetFloat(sheet->FindPropertyIndex(2, kShaderPropFloat)), 1e-5f);
        // A value that is not a colour is stored as given.
        sheet->SetVector(3, color, 0);
        EXPECT_EQ(c.given, StoredVector(*sheet, 3)[0]);
        sheet->Release();
    }
}

// Writing one component of a missing vector creates it from the defaults. Whether those defaults
// are converted depends on which component is written.
TEST_F(ShaderPropertySheetTest, VectorComponentsStartFromTheDefaults)
{
    ScopedColorSpace space(kLinearColorSpace);
    const float defaults[4] = {0.5f, 1.0f, 0.0f, 0.25f};
    // Component 3 is alpha. The write creates the vector with red 0.5 exactly as given, although
    // the project is linear and the colour flag is set.
    m_Sheet->SetVectorComponent(1, 3, defaults, ShaderPropertySheet::kFlagColor, 0.75f);
    const std::vector<float> stored = StoredVector(*m_Sheet, 1);
    // Alpha is written as given, and the defaults' colour stays unconverted for an alpha write.
    EXPECT_EQ((std::vector<float>{0.5f, 1.0f, 0.0f, 0.75f}), stored);
    // The flags are 0 here, yet 0.5 is stored as 0.2140412, because the first write already marked
    // the property as a colour.
    m_Sheet->SetVectorComponent(1, 0, defaults, 0, 0.5f);
    EXPECT_NEAR(0.2140412f, StoredVector(*m_Sheet, 1)[0], 1e-6f);
    // A new property whose first write is to green: the default red of 0.5 is converted along with
    // the written green, unlike in the alpha case.
    m_Sheet->SetVectorComponent(4, 1, defaults, ShaderPropertySheet::kFlagColor, 0.5f);
    EXPECT_NEAR(0.2140412f, StoredVector(*m_Sheet, 4)[0], 1e-6f) << "the defaults convert for a colour component";
    EXPECT_NEAR(0.2140412f, StoredVector(*m_Sheet, 4)[1], 1e-6f);
}

// A texture property brings three vectors with it, named after the texture with the suffixes _ST,
// _TexelSize and _HDR. The test follows them through declaring, assigning, rescaling and clearing
// the texture.
TEST_F(ShaderPropertySheetTest, TexturePropertiesKeepTheirDerivedVectors)
{
    ShaderPropertySheet& sheet = *m_Sheet;
    // This float makes the vector range start at 1 instead of 0, so an index within the range can
    // be told apart from an index in the whole sheet.
    sheet.SetFloat(Id("_Cutoff"), 0, 0.5f);
    const int32_t main = Id("_SheetMainTex");
    // Holds the name of the default texture and the declared dimension; both are read back from
    // the texture entry below.
    const ShaderTextureDefault declared = {Id("white"), 4};
    ASSERT_GE(sheet.AddTextureProperty(TexturePropertyNames(main), &declared), 0);
    EXPECT_EQ((std::vector<float>{1, 1, 0, 0}), StoredVector(sheet, Id("_SheetMainTex_ST")));
    EXPECT_EQ((std::vector<float>{1, 1, 1, 1}), StoredVector(sheet, Id("_SheetMainTex_TexelSize")));
    EXPECT_EQ((std::vector<float>{1, 1, 0, 0}), StoredVector(sheet, Id("_SheetMainTex_HDR")));
    for (const char* derived : {"_SheetMainTex_ST", "_SheetMainTex_TexelSize", "_SheetMainTex_HDR"})
        EXPECT_NE(0u, sheet.GetDescriptor(sheet.FindPropertyIndex(Id(derived), kShaderPropVector)) &
                          ShaderPropertySheet::kDerivedFlag)
            << derived;
    const ShaderPropertyTexture* entry = sheet.GetTextureValue(main);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(4, entry->declaredDimension);
    EXPECT_EQ(Id("white"), entry->defaultName);
    // scaleOffsetIndex counts from the start of the vector range. It stays right when floats are
    // added in front, but has to be added to the range's begin to get an index in the sheet.
    EXPECT_EQ(Id("_SheetMainTex_ST"),
              sheet.GetNameID(sheet.GetRangeBegin(kShaderPropVector) + entry->scaleOffsetIndex));

    // A vector added later does not move the derived vectors' indexes.
    const float tint[4] = {1, 2, 3, 4};
    sheet.SetVector(Id("_Tint"), tint, 0);
    // In order: handle, dimension, secondary, texel size and HDR values. Dimension 4 matches the
    // declared one.
    const ShaderTextureInfo info = {TextureHandle(77), 4, 5, {0.25f, 0.5f, 4.0f, 2.0f}, {2.0f, 1.0f, 0.0f, 0.0f}};
    sheet.SetTextureFromInfo(TexturePropertyNames(main), info);
    EXPECT_EQ((std::vector<float>{0.25f, 0.5f, 4.0f, 2.0f}), StoredVector(sheet, Id("_SheetMainTex_TexelSize")));
    EXPECT_EQ((std::vector<float>{2, 1, 0, 0}), StoredVector(sheet, Id("_SheetMainTex_HDR")));
    EXPECT_EQ((std::vector<float>{1, 2, 3, 4}), StoredVector(sheet, Id("_Tint")));
    EXPECT_EQ(TextureHandle(77), sheet.GetTextureValue(main)->texture);
    EXPECT_EQ(5, sheet.GetTextureValue(main)->secondary);

    struct Snap
    {
        float scale[2];
        float offset[2];
        std::vector<float> stored;
    };
    // Scale and offset snap to exactly 1, 1, 0, 0 only when all four are nearly there. In the
    // second row the scale of 2 prevents that, so even 1.0000005 is kept as given.
    const Snap snaps[] = {
        {{1.0000005f, 1.0f}, {0.0000005f, -0.0000005f}, {1, 1, 0, 0}},
        {{1.0000005f, 2.0f}, {0.0000005f, 0.5f}, {1.0000005f, 2.0f, 0.0000005f, 0.5f}},
        {{3.0f, 0.5f}, {0.25f, 0.0f}, {3.0f, 0.5f, 0.25f, 0.0f}},
    };
    for (const Snap& snap : snaps)
    {
        sheet.SetTextureScaleOffsetOnly(TexturePropertyNames(main), snap.scale, snap.offset);
        EXPECT_EQ(snap.stored, StoredVector(sheet, Id("_SheetMainTex_ST")));
    }
    // Without a texture the given size of 64 by 32 is ignored: the texel size goes back to four
    // ones and the dimension to 0.
    sheet.SetTextureFromIDWithSize(TexturePropertyNames(main), TextureHandle(), 64, 32, 1.0f / 64, 1.0f / 32);
    EXPECT_EQ((std::vector<float>{1, 1, 1, 1}), StoredVector(sheet, Id("_SheetMainTex_TexelSize")));
    EXPECT_EQ(0, sheet.GetTextureValue(main)->dimension);
    const int properties = sheet.GetPropertyCount();
    // Forgetting the empty handle matches a property that holds no texture; the property must
    // survive this.
    sheet.ForgetTexture(TextureHandle());
    EXPECT_EQ(properties, sheet.GetPropertyCount());
}

// A dimension mismatch is logged, but the assignment still takes effect. The messages name
// dimension 2 as 2D and dimension 4 as cubemap.
TEST_F(ShaderPropertySheetTest, AssigningATextureOfAnotherDimensionIsReportedAndKept)
{
    const int32_t cube = Id("_SheetCube");
    const ShaderTextureDefault declared = {Id("blackCube"), 4};
    m_Sheet->AddTextureProperty(TexturePropertyNames(cube), &declared);
    ConsoleCapture console;
    m_Sheet->SetTextureFromID(cube, TextureHandle(12), 2, 0);
    EXPECT_EQ(
        1, console.Count("Error assigning 2D texture to cubemap texture property '_SheetCube': Dimensions must match"))
        << console.Text();
    EXPECT_EQ(TextureHandle(12), m_Sheet->GetTextureValue(cube)->texture);
    m_Sheet->SetTextureFromID(cube, TextureHandle(13), 4, 0);
    m_Sheet->SetTextureFromID(cube, TextureHandle(), 0, 0);
    EXPECT_EQ(1u, console.Size()) << "a matching dimension and none are not errors";
    // A property declared as any dimension takes every texture.
    m_Sheet->SetTextureFromID(Id("_SheetAny"), TextureHandle(14), 3, 0);
    EXPECT_EQ(1u, console.Size());
}

// Copying one texture property between sheets must bring its derived vectors and their flag,
// although the two sheets place them at different indexes.
TEST_F(ShaderPropertySheetTest, CopiedTexturesBringTheirVectorsAndForgottenOnesGoToNone)
{
    const int32_t main = Id("_SheetCopiedTex");
    const ShaderTextureInfo info = {TextureHandle(21), 2, 0, {0.5f, 0.5f, 2.0f, 2.0f}, {1, 1, 0, 0}};
    m_Sheet->SetTextureFromInfo(TexturePropertyNames(main), info);
    const float scale[2] = {2.0f, 3.0f};
    const float offset[2] = {0.5f, 0.0f};
    m_Sheet->SetTextureScaleOffsetOnly(TexturePropertyNames(main), scale, offset);

    ShaderPropertySheet* copy = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
    // The extra float gives the destination a different layout from the source, so indexes taken
    // over unchanged from the source would not be enough.
    copy->SetFloat(Id("_Other"), 0, 1.0f);
    copy->CopyTextureFrom(TexturePropertyNames(main), *m_Sheet);
    EXPECT_EQ(TextureHandle(21), copy->GetTextureValue(main)->texture);
    EXPECT_EQ((std::vector<float>{2, 3, 0.5f, 0}), StoredVector(*copy, Id("_SheetCopiedTex_ST")));
    EXPECT_EQ((std::vector<float>{0.5f, 0.5f, 2, 2}), StoredVector(*copy, Id("_SheetCopiedTex_TexelSize")));
    EXPECT_NE(0u, copy->GetDescriptor(copy->FindPropertyIndex(Id("_SheetCopiedTex_ST"), kShaderPropVector)) &
                      ShaderPropertySheet::kDerivedFlag);
    // The copy's derived indexes are found again by name on its next update.
    const float later[2] = {4.0f, 4.0f};
    // The number of vectors is taken before the update. A failed search by name would add a second
    // _ST vector and raise it.
    const int vectors = copy->GetRangeEnd(kShaderPropVector) - copy->GetRangeBegin(kShaderPropVector);
    copy->SetTextureScaleOffsetOnly(TexturePropertyNames(main), later, offset);
    EXPECT_EQ(vectors, copy->GetRangeEnd(kShaderPropVector) - copy->GetRangeBegin(kShaderPropVector));
    EXPECT_EQ((std::vector<float>{4, 4, 0.5f, 0}), StoredVector(*copy, Id("_SheetCopiedTex_ST")));

    // Forgetting clears the handle in this sheet only; the source keeps its own entry.
    copy->ForgetTexture(TextureHandle(21));
    EXPECT_EQ(TextureHandle(), copy->GetTextureValue(main)->texture);
    EXPECT_EQ(TextureHandle(21), m_Sheet->GetTextureValue(main)->texture);
    copy->Release();
}

// The layout hash depends on which properties exist, the content hash on their values too. Both
// are brought up to date by ComputeHash, so each change is followed by that call before the hashes
// are compared.
TEST_F(ShaderPropertySheetTest, CopiesAndHashesFollowTheContents)
{
    ShaderPropertySheet& sheet = *m_Sheet;
    sheet.ComputeHash();
    EXPECT_EQ(0u, sheet.GetLayoutHash());
    EXPECT_EQ(0u, sheet.GetContentHash());
    auto fill = [](ShaderPropertySheet& target, float value)
    {
        target.SetFloat(Id("_HashFloat"), 0, value);
        const float vector[4] = {1, 2, 3, 4};
        target.SetVector(Id("_HashVector"), vector, 0);
        target.SetTextureFromID(Id("_HashTex"), TextureHandle(5), 2, 0);
        target.ComputeHash();
    };
    fill(sheet, 1.0f);
    ShaderPropertySheet* same = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
    fill(*same, 1.0f);
    ShaderPropertySheet* otherValue = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
    fill(*otherValue, 2.0f);
    EXPECT_NE(0u, sheet.GetLayoutHash());
    EXPECT_EQ(sheet.GetLayoutHash(), same->GetLayoutHash());
    EXPECT_EQ(sheet.GetContentHash(), same->GetContentHash());
    // Only the value of one float differs between these two sheets, 1 against 2, so the layouts
    // agree while the contents do not.
    EXPECT_EQ(sheet.GetLayoutHash(), otherValue->GetLayoutHash());
    EXPECT_NE(sheet.GetContentHash(), otherValue->GetContentHash());
    same->SetFloat(Id("_HashExtra"), 0, 1.0f);
    same->ComputeHash();
    EXPECT_NE(sheet.GetLayoutHash(), same->GetLayoutHash());

    // The copy lives under another memory label and starts with its own single reference. Its
    // hashes come over from the source, since ComputeHash is not called on it.
    ShaderPropertySheet* copy = VIREL_NEW(ShaderPropertySheet, kMemShader)(sheet, kMemShader);
    EXPECT_EQ(1, copy->GetRefCount());
    EXPECT_EQ(sheet.GetContentHash(), copy->GetContentHash());
    EXPECT_EQ(0, std::memcmp(sheet.GetData(), copy->GetData(), sheet.GetDataSize()));
    // CopyFrom replaces what the target held: its three properties give way to the source's set,
    // including the extra float.
    otherValue->CopyFrom(*same);
    EXPECT_EQ(same->GetPropertyCount(), otherValue->GetPropertyCount());
    EXPECT_EQ(same->GetLayoutHash(), otherValue->GetLayoutHash());
    otherValue->Clear(true);
    EXPECT_TRUE(otherValue->IsEmpty());
    EXPECT_EQ(0u, otherValue->GetDataSize());
    EXPECT_EQ(0u, otherValue->GetContentHash());
    copy->Release();
    same->Release();
    otherValue->Release();
}

// Writes a sheet into one block of memory and attaches a view to it. The view must answer like the
// sheet while making no storage of its own.
TEST_F(ShaderPropertySheetTest, TheFlatFormRoundTripsAndAttachesWithoutAllocating)
{
    ShaderPropertySheet& sheet = *m_Sheet;
    sheet.SetFloat(Id("_FlatFloat"), 0, 1.5f);
    const float four[4] = {1, 2, 3, 4};
    sheet.SetVector(Id("_FlatVector"), four, ShaderPropertySheet::kFlagColor);
    Matrix4x4f matrix = Matrix4x4f::identity;
    sheet.SetMatrix(Id("_FlatMatrix"), &matrix, 0);
    sheet.SetArrayProperty(Id("_FlatArray"), kShaderPropFloat, four, 4);
    sheet.SetTextureFromInfo(TexturePropertyNames(Id("_FlatTex")),
                             ShaderTextureInfo{TextureHandle(9), 2, 0, {0.5f, 0.5f, 2, 2}, {1, 1, 0, 0}});
    sheet.SetBuffer(Id("_FlatBuffer"), ComputeBufferHandle(33), 0);
    sheet.ComputeHash();
    const size_t count = static_cast<size_t>(sheet.GetPropertyCount());
    // Each property costs 8 bytes beside its value, and the block has 32 bytes of fixed size in
    // addition.
    ASSERT_EQ(sheet.GetDataSize() + 8 * count + 32, sheet.GetFlatSize());
    // Words of 32 bits give the block the alignment that AttachFlat demands; the byte size is
    // rounded up to whole words.
    std::vector<uint32_t> block((sheet.GetFlatSize() + 3) / 4);
    sheet.WriteFlat(block.data());

    // The render thread's view lives on its stack; under a counting label, any storage its
    // arrays made would be counted.
    ScopedCountingLabel counting;
    {
        FlatShaderPropertySheet stackView(counting.label);
        FlatShaderPropertySheet* view = &stackView;
        // The view reads from the block directly, so the block has to outlive it. That is why the
        // view sits in the inner scope.
        ASSERT_TRUE(view->AttachFlat(block.data(), sheet.GetFlatSize()));
        EXPECT_EQ(0, counting.allocator.allocations);
        EXPECT_EQ(0, counting.allocator.reallocations);
        EXPECT_EQ(sheet.GetPropertyCount(), view->GetPropertyCount());
        for (int kind = 0; kind < kShaderPropKindCount; ++kind)
            EXPECT_EQ(sheet.GetRangeBegin(kind), view->GetRangeBegin(kind));
        EXPECT_EQ(sheet.GetContentHash(), view->GetContentHash());
        EXPECT_EQ(sheet.GetLayoutHash(), view->GetLayoutHash());
        EXPECT_EQ(1.5f, view->GetFloat(view->FindPropertyIndex(Id("_FlatFloat"), kShaderPropFloat)));
        EXPECT_EQ(UserVector(sheet, Id("_FlatVector")), UserVector(*view, Id("_FlatVector")));
        EXPECT_EQ(sheet.GetVectorOffset(Id("_FlatTex_TexelSize")), view->GetVectorOffset(Id("_FlatTex_TexelSize")));
        EXPECT_EQ(TextureHandle(9), view->GetTextureValue(Id("_FlatTex"))->texture);
        EXPECT_EQ(0, std::memcmp(sheet.GetData(), view->GetData(), sheet.GetDataSize()));
        // The view is data a copy can be taken from, and the block stays untouched by it.
        ShaderPropertySheet* copy = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(*view, kMemGfxDevice);
        // The copy owns its storage, so writing 9 to it must leave the view at 1.5. It is
        // allocated under another label and does not disturb the counter.
        copy->SetFloat(Id("_FlatFloat"), 0, 9.0f);
        EXPECT_EQ(1.5f, view->GetFloat(view->FindPropertyIndex(Id("_FlatFloat"), kShaderPropFloat)));
        copy->Release();
    }
    // Checked again after the view is gone, so the reads and the destruction are covered as well
    // as the attaching.
    EXPECT_EQ(0, counting.allocator.allocations);
}

// Patches one word of a valid block at a time. A refused block must be logged and must leave the
// view empty.
TEST_F(ShaderPropertySheetTest, FlatBlocksThatAreNoSheetAreRefused)
{
    m_Sheet->SetFloat(Id("_FlatBad"), 0, 1.0f);
    m_Sheet->SetVector(Id("_FlatBadVector"), std::vector<float>{1, 2, 3, 4}.data(), 0);
    const size_t size = m_Sheet->GetFlatSize();
    std::vector<uint32_t> good((size + 3) / 4);
    m_Sheet->WriteFlat(good.data());
    struct Case
    {
        const char* what;
        size_t wordIndex; // patched word, or SIZE_MAX for none
        uint32_t word;
        size_t size;
    };
    const size_t count = static_cast<size_t>(m_Sheet->GetPropertyCount());
    // Words 0 to 5 hold the range bounds, here 0, 1, 2, 2, 2, 2. With two properties, words 6 and
    // 7 come next and the descriptors start at word 8. A descriptor has the offset in its low 20
    // bits and the array size from bit 20, so 0x7FFF0 points far past the 20 bytes of values.
    const Case cases[] = {
        {"too short", SIZE_MAX, 0, 16},
        {"one byte short", SIZE_MAX, 0, size - 1},
        {"ranges not starting at 0", 0, 1, size},
        {"decreasing ranges", 2, 0, size},
        {"more properties than bytes", 5, 1000, size},
        {"a value outside the data", 6 + count + 1, 0x7FFF0u | (1u << 20), size},
        {"an array size of 0", 6 + count, 0, size},
    };
    for (const Case& c : cases)
    {
        std::vector<uint32_t> block = good;
        if (c.wordIndex != SIZE_MAX)
            block[c.wordIndex] = c.word;
        FlatShaderPropertySheet* view = VIREL_NEW(FlatShaderPropertySheet, kMemGfxDevice)();
        ConsoleCapture console;
        EXPECT_FALSE(view->AttachFlat(block.data(), c.size)) << c.what;
        EXPECT_TRUE(console.Contains("is not a property sheet")) << c.what;
        EXPECT_TRUE(view->IsEmpty()) << c.what;
        view->Release();
    }
    FlatShaderPropertySheet* view = VIREL_NEW(FlatShaderPropertySheet, kMemGfxDevice)();
    // Starting one byte into the block breaks the 4-byte alignment, which is a reason for refusal
    // by itself.
    EXPECT_FALSE(view->AttachFlat(reinterpret_cast<const uint8_t*>(good.data()) + 1, size - 1)) << "misaligned";
    view->Release();
}
} // namespace

namespace
{
// Offsets have 20 bits: the values may fill 1 MiB exactly, and an addition past it is refused
// instead of wrapping an offset onto values stored earlier.
TEST_F(ShaderPropertySheetTest, AdditionsPastOneMebibyteOfValuesAreRefused)
{
    ShaderPropertySheet& sheet = *m_Sheet;
    const size_t kLimit = size_t(1) << 20;
    // The largest single addition: 1023 matrices of 64 bytes make 65472 bytes.
    const size_t arrayBytes = 1023 * 64;
    int arrays = 0;
    for (; sheet.GetDataSize() + arrayBytes <= kLimit; ++arrays)
        ASSERT_GE(sheet.SetArrayProperty(1000 + arrays, kShaderPropMatrix, nullptr, 1023), 0);
    // Sixteen such arrays take 1047552 bytes, which leaves 1024, or exactly 16 matrices, to reach
    // the limit.
    const uint32_t rest = static_cast<uint32_t>((kLimit - sheet.GetDataSize()) / 64);
    std::vector<float> marks(rest * 16, 7.0f);
    ConsoleCapture console;
    ASSERT_GE(sheet.SetArrayProperty(999, kShaderPropMatrix, marks.data(), rest), 0) << console.Text();
    EXPECT_EQ(kLimit, sheet.GetDataSize());
    EXPECT_EQ(0u, console.Size());

    const int properties = sheet.GetPropertyCount();
    // None of these three additions may leave a trace. For the texture this includes its derived
    // vectors: the property count must not change at all.
    sheet.SetFloat(1, 0, 3.0f);
    sheet.SetTextureFromInfo(TexturePropertyNames(Id("_PastTheLimitTex")),
                             ShaderTextureInfo{TextureHandle(1), 2, 0, {1, 1, 1, 1}, {1, 1, 0, 0}});
    EXPECT_EQ(-1, sheet.SetArrayProperty(2, kShaderPropFloat, nullptr, 4));
    EXPECT_EQ(properties, sheet.GetPropertyCount());
    EXPECT_EQ(kLimit, sheet.GetDataSize());
    EXPECT_EQ(-1, sheet.FindPropertyIndex(1, kShaderPropFloat));
    EXPECT_TRUE(console.Contains("Shader property sheet cannot hold more than 1048576 bytes of values"))
        << console.Text();
    // The last values stored are intact.
    float last;
    // This is the last float below the limit. It belongs to the marked array, so any value wrapped
    // or written over it would show as something other than 7.
    std::memcpy(&last, sheet.GetData() + kLimit - sizeof(float), sizeof(last));
    EXPECT_EQ(7.0f, last);
    float first;
    std::memcpy(&first, sheet.GetData() + sheet.GetMatrixOffset(999), sizeof(first));
    EXPECT_EQ(7.0f, first);
}
} // namespace
