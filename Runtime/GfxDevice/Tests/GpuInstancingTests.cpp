/*
 * Checks how a program's reflected parameters become an instancing layout and how that layout
 * drives instanced draws. The base fixture declares parameters for two stages, finalizes both and
 * builds the layout, which the first tests question directly. The derived fixture adds a device
 * that records uploads and draws and a sheet of material defaults; its tests pass a user's sheet
 * to DrawMeshInstancedWithSheet and read back what the device received. Two further tests stand
 * apart: one for fade quantising, one for the cached support flag, which changes when the device
 * callback runs.
 */
#include "Runtime/GfxDevice/GpuInstancing.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/Testing/InstancingTestDevice.h"
#include "Runtime/GfxDevice/Tests/PropertyIdTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// A program of one per-instance buffer holding the named arrays (arrays of size count; a size
// of 0 makes a plain member) and loose values.
struct InstancingTestProgram
{
    GpuProgramParamLayout vertex;
    GpuProgramParamLayout fragment;
    // Six stage slots with the vertex layout in slot 0 and the fragment layout in slot 2; null
    // slots are stages the program lacks. The pointers aim into this same object, so a copied
    // program would still point at the layouts of the one it was copied from.
    const GpuProgramParamLayout* stages[6] = {&vertex, nullptr, &fragment, nullptr, nullptr, nullptr};
};

ShaderPropertySheet* NewInstancingSheet()
{
    return VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
}

class GpuInstancingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Vertex stage: VirelInstancing buffer with world matrices (8), inverses (8), fades (10),
        // a per-instance colour (12) and a plain member; loose "inst_loose".
        const int buffer = m_Program.vertex.AddConstantBuffer("VirelInstancing_Props", 2048, 0, true, nullptr);
        // The offsets follow from the array sizes: 8 matrices of 64 bytes end at 512, 8 inverses
        // at 1024, 10 fades at a 16-byte stride at 1184, and 12 colours of 16 bytes at 1376, where
        // the plain member sits.
        m_Program.vertex.AddMatrixParam("virel_ObjectToWorldArray", 0, 8, 0, 4, 4, buffer, nullptr);
        m_Program.vertex.AddMatrixParam("virel_WorldToObjectArray", 512, 8, 0, 4, 4, buffer, nullptr);
        m_Program.vertex.AddVectorParam("virel_LODFadeArray", 1024, 10, 0, 1, buffer, nullptr);
        m_Program.vertex.AddVectorParam("inst_color", 1184, 12, 0, 4, buffer, nullptr);
        m_Program.vertex.AddVectorParam("inst_notArray", 1376, 0, 0, 4, buffer, nullptr);
        m_Program.vertex.AddVectorParam("inst_loose", 0, 0, 0, 1, -1, nullptr);
        m_Program.vertex.Finalize();
        // Fragment stage: a plain buffer with "inst_tint" and the colour again as a loose value.
        const int plain = m_Program.fragment.AddConstantBuffer("Globals", 32, 1, false, nullptr);
        m_Program.fragment.AddVectorParam("inst_tint", 0, 0, 0, 4, plain, nullptr);
        // The same name as the per-instance array of the vertex stage, so Build has to choose
        // between the two.
        m_Program.fragment.AddVectorParam("inst_color", 0, 0, 0, 4, -1, nullptr);
        m_Program.fragment.Finalize();
        m_Layout.Build(m_Program.stages, 6);
    }

    InstancingTestProgram m_Program;
    InstancingLayout m_Layout;
};
} // namespace

TEST_F(GpuInstancingTest, BuildTakesTheSmallestArrayTheBuiltinsAndThePlainNames)
{
    // The arrays hold 8, 8, 10 and 12 elements, and a draw may not run past the shortest one.
    EXPECT_EQ(8, m_Layout.maxInstances);
    EXPECT_EQ(kInstancingObjectToWorld | kInstancingWorldToObject | kInstancingLODFade, m_Layout.builtinMask);
    // inst_color (per instance) + three built-ins; 16 + 64 + 64 + 4 bytes.
    EXPECT_EQ(4, m_Layout.propertyCount);
    EXPECT_EQ(148, m_Layout.bytesPerInstance);
    ASSERT_NE(nullptr, m_Layout.FindProperty(Id("inst_color")));
    EXPECT_EQ(kInstancingVector, m_Layout.FindProperty(Id("inst_color"))->kind) << "per instance wins over plain";
    for (const char* plain : {"inst_loose", "inst_tint"})
    {
        ASSERT_NE(nullptr, m_Layout.FindProperty(Id(plain))) << plain;
        EXPECT_EQ(kInstancingPlain, m_Layout.FindProperty(Id(plain))->kind) << plain;
    }
    EXPECT_EQ(nullptr, m_Layout.FindProperty(Id("inst_notArray")))
        << "members that are not arrays are not per instance";
    EXPECT_EQ(nullptr, m_Layout.FindProperty(Id("virel_LODFadeArray"))) << "built-ins live in the mask";
    for (size_t i = 1; i < m_Layout.properties.size(); ++i)
        EXPECT_LT(m_Layout.properties[i - 1].name, m_Layout.properties[i].name);
}

TEST_F(GpuInstancingTest, AProgramWithoutPerInstanceArraysIsNotInstanced)
{
    InstancingTestProgram program;
    program.vertex.AddVectorParam("inst_loose", 0, 0, 0, 1, -1, nullptr);
    const int buffer = program.vertex.AddConstantBuffer("VirelInstancing_Empty", 16, 0, true, nullptr);
    program.vertex.AddVectorParam("inst_notArray", 0, 0, 0, 4, buffer, nullptr);
    program.vertex.Finalize();
    // m_Layout still holds the build from SetUp, so the empty result also shows that a rebuild
    // drops the earlier one.
    m_Layout.Build(program.stages, 6);
    EXPECT_FALSE(m_Layout.IsInstanced());
    EXPECT_EQ(0u, m_Layout.builtinMask);
    EXPECT_TRUE(m_Layout.properties.empty());
}

TEST_F(GpuInstancingTest, OnlyBlocksOfPlainMatchingUnusedOrPerInstanceValuesAreCompatible)
{
    const float four[4] = {1, 2, 3, 4};
    const Matrix4x4f identity = Matrix4x4f::identity;
    struct Case
    {
        const char* what;
        // A plain function pointer, which the lambdas convert to only because they capture
        // nothing; the vector and matrix therefore come in as arguments.
        void (*fill)(ShaderPropertySheet&, const float*, const Matrix4x4f*);
        bool compatible;
    };
    // A float under a name the pass does not use is accepted, but the texture, buffer and array
    // cases are refused although their names are not in the layout either: for those the kind of
    // the property decides. For a name that is per instance the kind must match too, so inst_color
    // passes as a vector and fails as a float or a matrix.
    const Case cases[] = {
        {"empty", [](ShaderPropertySheet&, const float*, const Matrix4x4f*) {}, true},
        {"per-instance vector",
         [](ShaderPropertySheet& s, const float* v, const Matrix4x4f*) { s.SetVector(Id("inst_color"), v, 0); }, true},
        {"unused float",
         [](ShaderPropertySheet& s, const float*, const Matrix4x4f*) { s.SetFloat(Id("inst_unused"), 0, 1.0f); }, true},
        {"per-instance name as float",
         [](ShaderPropertySheet& s, const float*, const Matrix4x4f*) { s.SetFloat(Id("inst_color"), 0, 1.0f); }, false},
        {"per-instance name as matrix",
         [](ShaderPropertySheet& s, const float*, const Matrix4x4f* m) { s.SetMatrix(Id("inst_color"), m, 0); }, false},
        {"value the pass reads outside the buffer",
         [](ShaderPropertySheet& s, const float* v, const Matrix4x4f*) { s.SetVector(Id("inst_tint"), v, 0); }, false},
        {"loose value",
         [](ShaderPropertySheet& s, const float*, const Matrix4x4f*) { s.SetFloat(Id("inst_loose"), 0, 1.0f); }, false},
        {"texture",
         [](ShaderPropertySheet& s, const float*, const Matrix4x4f*)
         { s.SetTextureFromID(Id("inst_tex"), TextureHandle(5), 2, 0); },
         false},
        {"buffer",
         [](ShaderPropertySheet& s, const float*, const Matrix4x4f*)
         { s.SetBuffer(Id("inst_buf"), ComputeBufferHandle(3), 0); },
         false},
        {"array",
         [](ShaderPropertySheet& s, const float*, const Matrix4x4f*)
         { s.ReserveArrayProperty(Id("inst_arr"), kShaderPropFloat, 3); },
         false},
    };
    EXPECT_TRUE(m_Layout.IsCompatibleBlock(nullptr));
    for (const Case& c : cases)
    {
        ShaderPropertySheet* block = NewInstancingSheet();
        c.fill(*block, four, &identity);
        EXPECT_EQ(c.compatible, m_Layout.IsCompatibleBlock(block)) << c.what;
        block->Release();
    }
}

TEST_F(GpuInstancingTest, AnInstanceSheetReservesEveryArrayGroupedByKindWithTheInversesAfterTheWorlds)
{
    ShaderPropertySheet* sheet = m_Layout.CreateInstanceSheet(5);
    EXPECT_EQ(kMemTempJobAlloc, sheet->GetMemoryLabel());
    EXPECT_EQ(1, sheet->GetRefCount());
    ASSERT_EQ(4, sheet->GetPropertyCount());
    // The float and vector groups hold one array each here, so the start of the range is enough;
    // the matrix group holds two, and the inverses must come directly after the worlds.
    EXPECT_EQ(Id("virel_LODFadeArray"), sheet->GetNameID(sheet->GetRangeBegin(kShaderPropFloat)));
    EXPECT_EQ(Id("inst_color"), sheet->GetNameID(sheet->GetRangeBegin(kShaderPropVector)));
    const int matrices = sheet->GetRangeBegin(kShaderPropMatrix);
    EXPECT_EQ(Id("virel_ObjectToWorldArray"), sheet->GetNameID(matrices));
    EXPECT_EQ(Id("virel_WorldToObjectArray"), sheet->GetNameID(matrices + 1));
    for (int i = 0; i < sheet->GetPropertyCount(); ++i)
        EXPECT_EQ(5u, ShaderPropertySheet::GetArraySize(sheet->GetDescriptor(i)));
    EXPECT_EQ(5u * 148u, sheet->GetDataSize());
    sheet->Release();
}

TEST(GpuInstancingLODFade, FadesAreNegatedOrQuantisedToSixteenths)
{
    // A negative fade only loses its sign, as 0.3 is no multiple of a sixteenth. Others are cut
    // down to a whole sixteenth: 0.51 * 16 = 8.16 gives 8 / 16 = 0.5, and 0.0624 * 16 = 0.998
    // gives 0. The result is capped at 15 / 16 = 0.9375, which is what both 1 and 2 turn into.
    const struct
    {
        float fade;
        float uploaded;
    } cases[] = {{-0.3f, 0.3f}, {0.0f, 0.0f}, {0.51f, 0.5f}, {1.0f, 0.9375f}, {0.0624f, 0.0f}, {2.0f, 0.9375f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(c.uploaded, QuantizeInstancedLODFade(c.fade)) << c.fade;
}

// The command-buffer path: one mesh drawn as many instances as the user's world matrices.
class DrawMeshInstancedTest : public GpuInstancingTest
{
protected:
    void SetUp() override
    {
        GpuInstancingTest::SetUp();
        SetGfxDevice(&m_Device);
        m_Defaults = NewInstancingSheet();
        const float materialColor[4] = {0.25f, 0.5f, 0.75f, 1.0f};
        m_Defaults->SetVector(Id("inst_color"), materialColor, 0);
        m_Layout.defaults = m_Defaults;
        m_Range.topology = kPrimitiveTriangles;
        m_Range.indexCount = 3;
        m_Range.vertexCount = 3;
    }
    void TearDown() override
    {
        m_Defaults->Release();
        // The device is a member and dies with the fixture after TearDown, so the global pointer
        // is cleared while the device still exists.
        SetGfxDevice(nullptr);
    }
    // A user sheet of count world matrices (translation x = instance number).
    ShaderPropertySheet* UserSheet(uint32_t count)
    {
        ShaderPropertySheet* sheet = NewInstancingSheet();
        std::vector<Matrix4x4f> worlds(count, Matrix4x4f::identity);
        // Element 12 is the x translation of a column-major matrix, which lets a test read the
        // instance number from an uploaded world matrix and its negative from the inverse.
        for (uint32_t i = 0; i < count; ++i)
            worlds[i].m_Data[12] = static_cast<float>(i);
        sheet->SetArrayProperty(Id("virel_ObjectToWorldArray"), kShaderPropMatrix, worlds.data(), count);
        return sheet;
    }

    GfxDeviceTestScope m_Scope;
    InstancingTestDevice m_Device;
    ShaderPropertySheet* m_Defaults = nullptr;
    InstancedDrawBuffers m_Buffers;
    GfxDrawRange m_Range = {};
};

TEST_F(DrawMeshInstancedTest, ASheetWithoutWorldMatricesDrawsNothing)
{
    // The instance count comes from the world matrix array, so without one there is nothing to
    // draw, whatever else the sheet holds.
    ShaderPropertySheet* sheet = NewInstancingSheet();
    sheet->SetFloat(Id("inst_loose"), 0, 1.0f);
    EXPECT_EQ(0, DrawMeshInstancedWithSheet(m_Layout, *sheet, m_Buffers, m_Range));
    EXPECT_TRUE(m_Device.instancedDraws.empty());
    sheet->Release();
}

TEST_F(DrawMeshInstancedTest, InstancesAreDrawnInChunksWithTheirWorldsInversesAndPaddedShortArrays)
{
    // 19 instances, 8 per draw: chunks of 8, 8 and 3; the user's colours cover 10 instances.
    ShaderPropertySheet* sheet = UserSheet(19);
    std::vector<float> colors(40);
    for (size_t i = 0; i < colors.size(); ++i)
        colors[i] = static_cast<float>(i);
    sheet->SetArrayProperty(Id("inst_color"), kShaderPropVector, colors.data(), 10);

    EXPECT_EQ(3, DrawMeshInstancedWithSheet(m_Layout, *sheet, m_Buffers, m_Range));
    ASSERT_EQ(3u, m_Device.instancedDraws.size());
    const uint32_t counts[] = {8, 8, 3};
    for (int d = 0; d < 3; ++d)
    {
        EXPECT_EQ(counts[d], m_Device.instancedDraws[d].instanceCount) << d;
        EXPECT_EQ(0u, m_Device.instancedDraws[d].baseInstance) << d;
        EXPECT_FLOAT_EQ(0.0f, m_Device.instancedDraws[d].baseInstanceID) << d;
    }
    // Uploads: the user sheet itself and the inverses for the first chunk, then one sheet per
    // later chunk.
    ASSERT_EQ(4u, m_Device.uploads.size());
    // The first chunk draws from the user's own sheet, so all 19 matrices go up although that draw
    // uses 8.
    EXPECT_EQ(19u, m_Device.uploads[0].arrays[Id("virel_ObjectToWorldArray")].size() / 16);
    // The second chunk covers instances 8 to 15. The user has colours for 8 and 9, which fill
    // floats 0 to 7; instances 10 to 15 fill floats 8 to 31 from the material's colour, 0.25 in
    // its first component and 1 in its last.
    const std::vector<float>& second = m_Device.uploads[2].arrays[Id("inst_color")];
    ASSERT_EQ(32u, second.size());
    EXPECT_FLOAT_EQ(32.0f, second[0]) << "element 8 of the user's colours";
    EXPECT_FLOAT_EQ(39.0f, second[7]);
    EXPECT_FLOAT_EQ(0.25f, second[8]) << "past the user's array: the material's colour";
    EXPECT_FLOAT_EQ(1.0f, second[31]);
    const std::vector<float>& worlds = m_Device.uploads[3].arrays[Id("virel_ObjectToWorldArray")];
    ASSERT_EQ(48u, worlds.size());
    EXPECT_FLOAT_EQ(16.0f, worlds[12]) << "the third chunk starts at instance 16";
    const std::vector<float>& inverses = m_Device.uploads[3].arrays[Id("virel_WorldToObjectArray")];
    ASSERT_EQ(48u, inverses.size());
    // Element 12 of the third matrix belongs to instance 16 + 2 = 18, whose world matrix moves by
    // 18 and its inverse by -18.
    EXPECT_FLOAT_EQ(-18.0f, inverses[2 * 16 + 12]);
    sheet->Release();
}

TEST_F(DrawMeshInstancedTest, PropertiesTheUserLacksComeFromTheMaterialOnce)
{
    ShaderPropertySheet* sheet = UserSheet(4);
    EXPECT_EQ(1, DrawMeshInstancedWithSheet(m_Layout, *sheet, m_Buffers, m_Range));
    ASSERT_EQ(3u, m_Device.uploads.size()) << "defaults, the user's sheet, the inverses";
    // The defaults come first and repeat the material's colour for each of the 4 instances, 16
    // floats; index 4 * i + 1 is the second component, 0.5.
    const std::vector<float>& colors = m_Device.uploads[0].arrays[Id("inst_color")];
    ASSERT_EQ(16u, colors.size());
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(0.5f, colors[4 * i + 1]) << i;
    EXPECT_EQ(4u, m_Device.uploads[1].arrays[Id("virel_ObjectToWorldArray")].size() / 16);
    EXPECT_FLOAT_EQ(-3.0f, m_Device.uploads[2].arrays[Id("virel_WorldToObjectArray")][3 * 16 + 12]);
    EXPECT_EQ(4u, m_Device.instancedDraws[0].instanceCount);
    sheet->Release();
}

TEST(GpuInstancingSupport, TheCachedFlagFollowsTheInstancingBitWhenADeviceComesUp)
{
    GfxDeviceTestScope scope;
    // Starts the cached flag at false. The masks are ordered so that each changes the expected
    // answer, to true, false and true; two alike in a row would break the check made before the
    // refresh.
    GetGraphicsCaps().shaderCapabilityBits = 0;
    GetGlobalCallbackTable().initializedGfxDevice.Invoke();
    for (const uint32_t mask : {0x800u | 0x1u, 0x1u, 0x800u})
    {
        GetGraphicsCaps().shaderCapabilityBits = mask;
        EXPECT_NE((mask & 0x800u) != 0, IsGpuInstancingSupported()) << "not refreshed yet";
        GetGlobalCallbackTable().initializedGfxDevice.Invoke();
        EXPECT_EQ((mask & 0x800u) != 0, IsGpuInstancingSupported()) << mask;
    }
}
