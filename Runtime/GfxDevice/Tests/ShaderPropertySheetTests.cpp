#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
class ShaderPropertySheetTest : public ::testing::Test
{
protected:
    ShaderPropertySheetTest() : m_Sheet(VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice)) {}
    ~ShaderPropertySheetTest() override { m_Sheet->Release(); }

    ShaderPropertySheet* m_Sheet;
};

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
    sheet.SetBuffer(50, ComputeBufferHandle(99), 0);
    sheet.SetTextureFromID(40, TextureHandle(123), 2, 0);

    EXPECT_EQ(sheet.GetPropertyCount(), 6);
    const int begins[kShaderPropKindCount] = {0, 2, 3, 4, 5};
    for (int kind = 0; kind < kShaderPropKindCount; ++kind)
        EXPECT_EQ(sheet.GetRangeBegin(kind), begins[kind]) << kind;
    EXPECT_EQ(sheet.GetRangeEnd(kShaderPropBuffer), 6);
    EXPECT_EQ(sheet.FindProperty(11, kShaderPropFloat), 1);
    EXPECT_EQ(sheet.FindPropertyIndex(20, kShaderPropVector), 2);
    EXPECT_EQ(sheet.FindProperty(20, kShaderPropVector), 0);
    EXPECT_EQ(sheet.FindProperty(20, kShaderPropFloat), -1);
    EXPECT_TRUE(sheet.HasProperty(50));
    EXPECT_FALSE(sheet.HasProperty(51));

    // Values sit in order of addition; the descriptors say where.
    EXPECT_EQ(sheet.GetFloatOffset(10), 0);
    EXPECT_EQ(sheet.GetVectorOffset(20), 4);
    EXPECT_EQ(sheet.GetFloatOffset(11), 20);
    EXPECT_EQ(sheet.GetMatrixOffset(30), 24);
    EXPECT_EQ(sheet.FindTextureValueOffset(40), 24 + 64 + 4);
    EXPECT_EQ(sheet.GetVectorOffset(10), -1);
    EXPECT_EQ(sheet.GetDataSize(), 24u + 64u + 4u + 32u);
    EXPECT_EQ(sheet.GetFloat(1), 2.5f);
    float stored[4];
    std::memcpy(stored, sheet.GetData() + sheet.GetVectorOffset(20), sizeof(stored));
    EXPECT_EQ(stored[2], 0.3f);
    EXPECT_NE(sheet.GetDescriptor(2) & ShaderPropertySheet::kGammaFlag, 0u);
    EXPECT_EQ(ShaderPropertySheet::GetArraySize(sheet.GetDescriptor(0)), 1u);

    const ShaderPropertyTexture* texture = sheet.GetTextureValue(40);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->texture, TextureHandle(123));
    EXPECT_EQ(texture->dimension, 2);
    EXPECT_EQ(texture->declaredDimension, 1);
    EXPECT_EQ(texture->defaultName, -1);

    // Setting again replaces the value and keeps one property.
    sheet.SetFloat(10, 0, 3.5f);
    sheet.SetTextureFromID(40, TextureHandle(0), 0, 0);
    EXPECT_EQ(sheet.GetPropertyCount(), 6);
    EXPECT_EQ(sheet.GetFloat(0), 3.5f);
    EXPECT_EQ(sheet.GetTextureValue(40)->texture, TextureHandle());
}

TEST_F(ShaderPropertySheetTest, ArraysAreCappedAtTheMaximumAndAtTheirStoredSize)
{
    ShaderPropertySheet& sheet = *m_Sheet;
    ConsoleCapture console;
    EXPECT_EQ(sheet.SetArrayProperty(1, kShaderPropFloat, nullptr, 0), -1);
    const int index = sheet.SetArrayProperty(1, kShaderPropFloat, nullptr, 2000);
    ASSERT_GE(index, 0);
    EXPECT_EQ(ShaderPropertySheet::GetArraySize(sheet.GetDescriptor(index)), 1023u);
    EXPECT_TRUE(console.Contains("exceeds maximum allowed array size (2000). Cap to (1023)."));

    const float four[4] = {1, 2, 3, 4};
    sheet.SetArrayProperty(2, kShaderPropFloat, four, 4);
    float big[1023];
    for (int i = 0; i < 1023; ++i)
        big[i] = 9.0f;
    sheet.SetArrayProperty(2, kShaderPropFloat, big, 1023);
    EXPECT_TRUE(console.Contains("exceeds previous array size (1023 vs 4). Cap to previous size."));
    const int offset = sheet.GetFloatOffset(2);
    float stored[4];
    std::memcpy(stored, sheet.GetData() + offset, sizeof(stored));
    EXPECT_EQ(stored[3], 9.0f);
    EXPECT_EQ(sheet.GetDataSize(), (1023u + 4u) * 4u);

    // A shorter write keeps the stored elements past it.
    const float one = 5.0f;
    sheet.SetArrayProperty(2, kShaderPropFloat, &one, 1);
    std::memcpy(stored, sheet.GetData() + offset, sizeof(stored));
    EXPECT_EQ(stored[0], 5.0f);
    EXPECT_EQ(stored[1], 9.0f);

    sheet.AddArrayProperty(3, kShaderPropVector, 6);
    sheet.AddArrayProperty(3, kShaderPropVector, 8);
    EXPECT_EQ(ShaderPropertySheet::GetArraySize(sheet.GetDescriptor(sheet.FindPropertyIndex(3, kShaderPropVector))), 6u);
}
}
