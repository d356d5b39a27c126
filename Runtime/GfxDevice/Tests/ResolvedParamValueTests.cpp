/*
 * Checks how a shader parameter's name is turned into a pointer to its value, together with a note
 * of where that value came from. A lookup tries the first property sheet, then the second, then a
 * default, while builtin codes go to the current device's own parameters. The fixture supplies two
 * sheets and a recording device. Results point into sheet or device storage, so a test reads them
 * before it changes that storage.
 */
#include "Runtime/Core/Testing/ScopedHookRecord.h"
#include "Runtime/GfxDevice/ResolvedParamValue.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Copies the bytes out, since value is untyped and may point into a sheet's packed data.
float FloatAt(const ResolvedParamValue& resolved)
{
    float value;
    std::memcpy(&value, resolved.value, sizeof(value));
    return value;
}

// Builds the kind of code that takes the place of a property id: kind bits combined with an index
// into the device's builtin vectors. The resolve functions take ids and codes through the same
// argument.
int32_t VectorCode(int index)
{
    return static_cast<int32_t>(kBuiltinCodeVector | static_cast<uint32_t>(index));
}
int32_t MatrixCode(int index)
{
    return static_cast<int32_t>(kBuiltinCodeMatrix | static_cast<uint32_t>(index));
}
int32_t TextureCode(int index)
{
    return static_cast<int32_t>(kBuiltinCodeTexture | static_cast<uint32_t>(index));
}

class ResolvedParamValueTest : public ::testing::Test
{
protected:
    ResolvedParamValueTest()
        : m_First(VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice)),
          m_Second(VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice))
    {
        // Builtin codes are resolved against the current device, so it has to be set before any
        // test body runs.
        SetGfxDevice(&m_Device);
    }
    ~ResolvedParamValueTest() override
    {
        // The fixture holds a reference to each sheet from its creation and gives it back here
        // instead of deleting the sheet.
        m_First->Release();
        m_Second->Release();
    }

    GfxDeviceTestScope m_Scope;
    RecordingGfxDevice m_Device;
    ShaderPropertySheet* m_First;
    ShaderPropertySheet* m_Second;
};

TEST_F(ResolvedParamValueTest, FirstSheetThenSecondThenDefault)
{
    // Name 1 is in both sheets with different values, name 2 in the second alone, so the results
    // show both the priority and the step to the next sheet.
    m_First->SetFloat(1, 0, 1.0f);
    m_Second->SetFloat(1, 0, 2.0f);
    m_Second->SetFloat(2, 0, 3.0f);
    const float lights[8] = {};
    m_Second->SetArrayProperty(3, kShaderPropFloat, lights, 8);

    ResolvedParamValue first = ResolveFloatParamValue(m_First, m_Second, 1);
    EXPECT_EQ(first.source, kResolvedFromFirstSheet);
    EXPECT_EQ(FloatAt(first), 1.0f);
    // For a value found in a sheet, lookup is its offset there.
    EXPECT_EQ(first.lookup, m_First->GetFloatOffset(1));
    EXPECT_EQ(first.count, 1);
    ResolvedParamValue second = ResolveFloatParamValue(m_First, m_Second, 2);
    EXPECT_EQ(second.source, kResolvedFromSecondSheet);
    EXPECT_EQ(FloatAt(second), 3.0f);
    // A null sheet is passed over, and count is the array's length, not 1.
    EXPECT_EQ(ResolveFloatParamValue(nullptr, m_Second, 3).count, 8);

    // A miss still yields a readable value, zero for a float, so callers need no null check here;
    // source and lookup are what tell it apart.
    ResolvedParamValue nowhere = ResolveFloatParamValue(m_First, m_Second, 4);
    EXPECT_EQ(nowhere.source, kResolvedNowhere);
    EXPECT_EQ(nowhere.lookup, -1);
    EXPECT_EQ(nowhere.count, 1);
    EXPECT_EQ(FloatAt(nowhere), 0.0f);
    // An id of -1 means that there is no name to look up, and is reported differently from a name
    // that no sheet holds.
    EXPECT_EQ(ResolveFloatParamValue(m_First, m_Second, -1).source, kResolvedUnnamed);
    // The matrix default is the identity; a float of the same name is no matrix.
    ResolvedParamValue matrix = ResolveMatrixParamValue(m_First, m_Second, 1);
    EXPECT_EQ(matrix.source, kResolvedNowhere);
    EXPECT_TRUE(static_cast<const Matrix4x4f*>(matrix.value)->IsIdentity());
}

TEST_F(ResolvedParamValueTest, BuiltinCodesReadTheMainThreadDevice)
{
    BuiltinShaderParams& builtins = m_Device.GetBuiltinParams();
    builtins.vectors[38].x = 5.0f;
    builtins.matrices[6].m_Data[0] = 2.0f;
    ResolvedParamValue vector = ResolveVectorParamValue(m_First, nullptr, VectorCode(38));
    EXPECT_EQ(vector.source, kResolvedFromBuiltin);
    // The result points at the device's own entry, not a copy, so it follows later changes to the
    // builtin.
    EXPECT_EQ(vector.value, &builtins.vectors[38]);
    EXPECT_EQ(vector.lookup, 38);
    EXPECT_EQ(vector.count, 1);
    // Some builtins stand for a run of entries: vector 8 reports 8 elements and matrix 6 reports
    // 4, where vector 38 is single.
    EXPECT_EQ(ResolveVectorParamValue(nullptr, nullptr, VectorCode(8)).count, 8);
    ResolvedParamValue matrix = ResolveMatrixParamValue(nullptr, nullptr, MatrixCode(6));
    EXPECT_EQ(matrix.value, &builtins.matrices[6]);
    EXPECT_EQ(matrix.count, 4);
    // The count is one past the last valid index, so this must miss instead of reading beyond the
    // array.
    EXPECT_EQ(ResolveVectorParamValue(nullptr, nullptr, VectorCode(kBuiltinVectorCount)).source, kResolvedNowhere);
    // The same code that resolved above finds nothing once no device is set.
    SetGfxDevice(nullptr);
    EXPECT_EQ(ResolveVectorParamValue(nullptr, nullptr, VectorCode(38)).source, kResolvedNowhere);
}

TEST_F(ResolvedParamValueTest, TexturesMatchByDimensionAndFallBackToTheirBuiltinDefault)
{
    BuiltinShaderParams& builtins = m_Device.GetBuiltinParams();
    builtins.textures[0].texture = TextureHandle(500); // "white"
    builtins.textures[0].dimension = 2;
    // Static so that the lambdas below can reach it without a capture, which they need to convert
    // to plain function pointers.
    static const ShaderPropertyTexture s_DefaultCube = {TextureHandle(900), 4, 4, 0, -1, -1, -1, -1};
    // The two lambdas answer with different handles, 900 in the property and 901 directly, so the
    // checks show which of them was asked.
    static const GfxDeviceTextureHooks kDefaultCube = {
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        [](int dimension) -> const void* { return dimension == 4 ? &s_DefaultCube : nullptr; },
        [](int dimension) -> TextureHandle { return TextureHandle(dimension == 4 ? 901u : 0u); }};
    ScopedHookRecord defaults(&GetGfxDeviceTextureHooks, &SetGfxDeviceTextureHooks, &kDefaultCube);

    m_First->SetTextureFromID(10, TextureHandle(77), 2, 0);
    ResolvedParamValue found = ResolveTextureParamValue(m_First, m_Second, 10, 2);
    EXPECT_EQ(found.source, kResolvedFromFirstSheet);
    EXPECT_EQ(static_cast<const ShaderPropertyTexture*>(found.value)->texture, TextureHandle(77));
    // Dimension 1 accepts the texture of dimension 2, while the request for 4 further down does
    // not.
    EXPECT_EQ(ResolveTextureParamValue(m_First, m_Second, 10, 1).source, kResolvedFromFirstSheet);

    // A property that holds nothing usable leads to the builtin it names as its default.
    m_Second->SetTextureFromID(11, TextureHandle(0), 0, 0);
    // Points straight into the sheet's data, so it is written at once, before another property is
    // set.
    ShaderPropertyTexture* entry =
        reinterpret_cast<ShaderPropertyTexture*>(m_Second->GetData() + m_Second->FindTextureValueOffset(11));
    entry->defaultName = TextureCode(0);
    ResolvedParamValue builtin = ResolveTextureParamValue(m_First, m_Second, 11, 2);
    EXPECT_EQ(builtin.source, kResolvedFromBuiltin);
    EXPECT_EQ(builtin.lookup, 0);
    EXPECT_EQ(builtin.value, &builtins.textures[0]);

    // The wrong dimension matches nothing: the default texture of the declared dimension.
    ResolvedParamValue cube = ResolveTextureParamValue(m_First, m_Second, 10, 4);
    EXPECT_EQ(cube.source, kResolvedNowhere);
    EXPECT_EQ(cube.lookup, -1);
    EXPECT_EQ(cube.value, &s_DefaultCube);
    EXPECT_EQ(ResolveTextureParamValue(m_First, m_Second, TextureCode(0), 2).source, kResolvedFromBuiltin);
    // A builtin must fit the requested dimension too: entry 0 has dimension 2, so asking for 3
    // misses.
    EXPECT_EQ(ResolveTextureParamValue(m_First, m_Second, TextureCode(0), 3).source, kResolvedNowhere);

    GfxTextureBinding binding;
    // The entry found earlier in the first sheet is still usable, as that sheet has not changed
    // since.
    MakeTextureBinding(found.value, 3, 4, binding);
    EXPECT_EQ(binding.textureUnit, 3);
    EXPECT_EQ(binding.samplerUnit, 4);
    EXPECT_EQ(binding.texture, TextureHandle(77));
    const ShaderPropertyTexture emptyCube = {TextureHandle(0), 4, 4, 0, -1, -1, -1, -1};
    MakeTextureBinding(&emptyCube, 0, 0, binding);
    // The property's handle is 0, so the binding takes the default handle for dimension 4.
    EXPECT_EQ(binding.texture, TextureHandle(901));
}

TEST_F(ResolvedParamValueTest, BuffersOfZeroCountAsAbsent)
{
    // The name exists in the first sheet but holds handle 0, so the search goes on and finds 7 in
    // the second.
    m_First->SetBuffer(20, ComputeBufferHandle(0), 0);
    m_Second->SetBuffer(20, ComputeBufferHandle(7), 0);
    ResolvedParamValue buffer = ResolveBufferParamValue(m_First, m_Second, 20);
    EXPECT_EQ(buffer.source, kResolvedFromSecondSheet);
    uint32_t value = 0;
    std::memcpy(&value, buffer.value, sizeof(value));
    EXPECT_EQ(value, 7u);
    // Without a second sheet the zero handle is not returned as a find; the result is the same as
    // for an absent name.
    EXPECT_EQ(ResolveBufferParamValue(m_First, nullptr, 20).source, kResolvedNowhere);
    EXPECT_EQ(ResolveBufferParamValue(m_First, m_Second, -1).source, kResolvedUnnamed);
}
} // namespace
