/*
 * Checks the path of shader parameters from a layout to a stream of bytes. Parameters are added to
 * a layout, Finalize sorts them, and WriteValues looks them up in a first and then a second
 * property sheet and appends value, texture, buffer and sampler sections to the stream. Many tests
 * compare that stream word by word; others check the patch lists that tell where values outside
 * the first sheet were written, the reading of the texture and sampler sections, the uniform cache
 * and the name ids.
 */
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/ResolvedParamValue.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"
#include "Runtime/GfxDevice/Tests/PropertyIdTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
std::vector<uint32_t> LayoutWords(const dynamic_array<uint8_t>& bytes)
{
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

class GpuProgramParamLayoutTest : public ::testing::Test
{
protected:
    GpuProgramParamLayoutTest()
        : m_First(VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice)),
          m_Second(VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice))
    {
        SetGfxDevice(&m_Device);
    }
    ~GpuProgramParamLayoutTest() override
    {
        m_First->Release();
        m_Second->Release();
    }

    dynamic_array<uint8_t> Write(const GpuProgramParamLayout& layout, GpuProgramPatchLists* patches = nullptr,
                                 bool* invalid = nullptr)
    {
        dynamic_array<uint8_t> out;
        layout.WriteValues(m_First, m_Second, out, 0, patches, invalid);
        EXPECT_LE(out.size(), layout.GetSizeBound());
        return out;
    }

    GfxDeviceTestScope m_Scope;
    TestDevice m_Device;
    ShaderPropertySheet* m_First;
    ShaderPropertySheet* m_Second;
};

TEST_F(GpuProgramParamLayoutTest, TwoFloatsAndAVectorWriteTenWordsInListOrder)
{
    GpuProgramParamLayout layout;
    layout.AddVectorParam("layout_v", 2, 0, 0, 4, -1, nullptr);
    layout.AddVectorParam("layout_a", 0, 0, 0, 1, -1, nullptr);
    layout.AddVectorParam("layout_b", 1, 0, 0, 1, -1, nullptr);
    layout.Finalize();
    m_First->SetFloat(Id("layout_a"), 0, 1.5f);
    m_First->SetFloat(Id("layout_b"), 0, 2.5f);
    const float v[4] = {1, 2, 3, 4};
    m_First->SetVector(Id("layout_v"), v, 0);

    // A record starts with a header word, the element count in the upper 16 bits and the position
    // in the lower 16, so 0x10002 is one element at position 2. 0xFFFF ends the values, the next
    // word counts textures, 0xFFFFFFFF ends the buffers and the last word counts samplers.
    const std::vector<uint32_t> words = LayoutWords(Write(layout));
    // The vector sorts after the floats; empty texture, buffer and sampler sections follow.
    const std::vector<uint32_t> expected = {0x10000, Bits(1.5f), 0x10001, Bits(2.5f), 0x10002,    Bits(1), Bits(2),
                                            Bits(3), Bits(4),    0xFFFF,  0,          0xFFFFFFFF, 0};
    EXPECT_EQ(expected, words);
    EXPECT_EQ(2, layout.GlobalValues().floatCount);
    EXPECT_EQ(1, layout.GlobalValues().vectorCount);
}

TEST_F(GpuProgramParamLayoutTest, RecordsSortToFloatVectorMatrix)
{
    GpuProgramParamLayout layout;
    // The positions run against the expected order, the float having the highest, so only the type
    // can have put it first.
    layout.AddVectorParam("sort_v", 0, 0, 0, 4, -1, nullptr);
    layout.AddMatrixParam("sort_m", 1, 0, 0, 4, 4, -1, nullptr);
    layout.AddVectorParam("sort_f", 2, 0, 0, 1, -1, nullptr);
    layout.Finalize();
    const dynamic_array<GpuProgramValueParam>& values = layout.GlobalValues().values;
    ASSERT_EQ(3u, values.size());
    EXPECT_EQ(Id("sort_f"), values[0].name);
    EXPECT_EQ(Id("sort_v"), values[1].name);
    EXPECT_EQ(Id("sort_m"), values[2].name);
    EXPECT_EQ(1, layout.GlobalValues().floatCount);
    EXPECT_EQ(1, layout.GlobalValues().vectorCount);
    EXPECT_EQ(1, layout.GlobalValues().matrixCount);
}

TEST_F(GpuProgramParamLayoutTest, ShortArraysAreZeroFilledAndMissingMatricesAreIdentity)
{
    GpuProgramParamLayout layout;
    layout.AddVectorParam("fill_array", 0, 4, 0, 1, -1, nullptr);
    layout.AddMatrixParam("fill_missing", 1, 0, 0, 4, 4, -1, nullptr);
    layout.Finalize();
    const float two[2] = {7.0f, 8.0f};
    m_First->SetArrayProperty(Id("fill_array"), kShaderPropFloat, two, 2);

    const std::vector<uint32_t> words = LayoutWords(Write(layout));
    // The array takes a header and its four declared elements, words 0 to 4; the matrix a header
    // at 5 and 16 values up to 21; the end marker is word 22.
    ASSERT_GE(words.size(), 23u);
    EXPECT_EQ(0x40000u, words[0]); // position 0, four elements declared
    EXPECT_EQ(Bits(7.0f), words[1]);
    EXPECT_EQ(Bits(8.0f), words[2]);
    EXPECT_EQ(0u, words[3]);
    EXPECT_EQ(0u, words[4]);
    EXPECT_EQ(0x10001u, words[5]);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Bits(i % 5 == 0 ? 1.0f : 0.0f), words[6 + i]) << i;
    EXPECT_EQ(0xFFFFu, words[22]);
}

TEST_F(GpuProgramParamLayoutTest, ObjectAndWorldMatricesOnlyFillTheBuiltinTable)
{
    GpuProgramParamLayout layout;
    layout.AddMatrixParam("virel_ObjectToWorld", 3, 0, 0, 4, 4, -1, nullptr);
    layout.AddMatrixParam("virel_WorldToObject", 7, 0, 0, 4, 4, -1, nullptr, kGpuParamMatrix | kGpuParamVectorArray);
    layout.AddMatrixParam("virel_MatrixVP", 9, 0, 0, 4, 4, -1, nullptr);
    layout.Finalize();
    // The object and world matrices leave no value record. The view-projection matrix gets both, a
    // record named by its built-in code and an entry in the table.
    ASSERT_EQ(1u, layout.GlobalValues().values.size());
    EXPECT_EQ(static_cast<int32_t>(kBuiltinCodeMatrix | 3u), layout.GlobalValues().values[0].name);
    EXPECT_EQ(3, layout.BuiltinMatrix(kPerDrawObjectToWorld).index);
    EXPECT_EQ(0, layout.BuiltinMatrix(kPerDrawObjectToWorld).vectorArray);
    EXPECT_EQ(7, layout.BuiltinMatrix(kPerDrawWorldToObject).index);
    EXPECT_EQ(1, layout.BuiltinMatrix(kPerDrawWorldToObject).vectorArray);
    EXPECT_EQ(9, layout.BuiltinMatrix(kPerDrawViewProjection).index);
    EXPECT_EQ(-1, layout.BuiltinMatrix(kPerDrawView).index);
}

TEST_F(GpuProgramParamLayoutTest, UsedNamesHoldOrdinaryIdsOnceAndSorted)
{
    GpuProgramParamLayout layout;
    dynamic_array<int32_t> used;
    // The list is filled while parameters are added, so it needs no Finalize. used_b comes in as a
    // vector and again as a texture but is listed once, and the built-in virel_MatrixV is not
    // listed.
    layout.AddVectorParam("used_b", 0, 0, 0, 4, -1, &used);
    layout.AddVectorParam("used_a", 1, 0, 0, 4, -1, &used);
    layout.AddTextureParam("used_b", 0, -1, 2, &used);
    layout.AddMatrixParam("virel_MatrixV", 2, 0, 0, 4, 4, -1, &used);
    ASSERT_EQ(2u, used.size());
    EXPECT_LT(used[0], used[1]);
    for (int32_t id : used)
        EXPECT_TRUE(id == Id("used_a") || id == Id("used_b"));
}

TEST_F(GpuProgramParamLayoutTest, PatchesComeOnlyForValuesOutsideTheFirstSheet)
{
    GpuProgramParamLayout layout;
    layout.AddVectorParam("patch_first", 0, 0, 0, 1, -1, nullptr);
    layout.AddVectorParam("patch_second", 1, 0, 0, 1, -1, nullptr);
    layout.AddVectorParam("patch_nowhere", 2, 0, 0, 1, -1, nullptr);
    layout.Finalize();
    m_First->SetFloat(Id("patch_first"), 0, 1.0f);
    m_Second->SetFloat(Id("patch_other"), 0, 5.0f);
    m_Second->SetFloat(Id("patch_second"), 0, 2.0f);

    GpuProgramPatchLists patches;
    // Starts true so that the check at the end proves WriteValues cleared it.
    bool invalid = true;
    dynamic_array<uint8_t> out;
    // 1000 is added to each patch's byteOffset, so a patch at word 3 carries 1012; the loop takes
    // it off before indexing words.
    layout.WriteValues(m_First, m_Second, out, 1000, &patches, &invalid);
    const std::vector<uint32_t> words = LayoutWords(out);

    const dynamic_array<DisplayListPatch>& floats = patches.patches[kPatchFloat];
    ASSERT_EQ(2u, floats.size());
    // The list is sorted by name id among equal keys only by insertion; find each by name.
    for (const DisplayListPatch& patch : floats)
    {
        // The reference packs two numbers: the name id in the low half and the value's offset in
        // the second sheet in the high half, -1 when that sheet lacks it too. Such a value is
        // written as zero but still gets its patch.
        const int32_t name = static_cast<int32_t>(patch.propertyReference & 0xFFFFFFFFu);
        const int32_t lookup = static_cast<int32_t>(patch.propertyReference >> 32);
        const size_t word = (patch.byteOffset - 1000) / 4;
        if (name == Id("patch_second"))
        {
            EXPECT_EQ(m_Second->GetFloatOffset(name), lookup);
            EXPECT_EQ(Bits(2.0f), words[word]);
        }
        else
        {
            EXPECT_EQ(Id("patch_nowhere"), name);
            EXPECT_EQ(-1, lookup);
            EXPECT_EQ(0u, words[word]);
        }
        EXPECT_EQ(1, patch.valueCount);
    }
    EXPECT_EQ(2u, patches.valueTotals[kPatchFloat]);
    EXPECT_FALSE(invalid);
}

TEST_F(GpuProgramParamLayoutTest, ATextureFoundNowhereTakesTheDefaultAndMarksTheRecordingInvalid)
{
    GpuProgramParamLayout layout;
    layout.AddTextureParam("tex_missing", 3, 5, 2, nullptr);
    layout.Finalize();

    bool invalid = true;
    // The missing texture does not raise the flag here, because no patch lists were given; the
    // initial true shows that the flag is written all the same. The stream has no values, one
    // texture and its two binding words 3 and 5; the texture id that follows is left unchecked.
    std::vector<uint32_t> words = LayoutWords(Write(layout, nullptr, &invalid));
    EXPECT_FALSE(invalid) << "without patch lists the flag stays false";
    ASSERT_GE(words.size(), 6u);
    EXPECT_EQ(0xFFFFu, words[0]);
    EXPECT_EQ(1u, words[1]);
    EXPECT_EQ(3u, words[2]);
    EXPECT_EQ(5u, words[3]);

    GpuProgramPatchLists patches;
    words = LayoutWords(Write(layout, &patches, &invalid));
    EXPECT_TRUE(invalid);
    // Unlike a missing float, a missing texture leaves no patch behind; the invalid flag reports
    // it instead.
    EXPECT_EQ(0u, patches.patches[kPatchTexture].size());
}

TEST_F(GpuProgramParamLayoutTest, ATextureOfTheSecondSheetIsPatchedWithItsUnits)
{
    GpuProgramParamLayout layout;
    layout.AddTextureParam("tex_second", 4, 6, 2, nullptr);
    layout.Finalize();
    m_Second->SetTextureFromID(Id("tex_second"), TextureHandle(77), 2, 0);

    GpuProgramPatchLists patches;
    bool invalid = true;
    const std::vector<uint32_t> words = LayoutWords(Write(layout, &patches, &invalid));
    EXPECT_FALSE(invalid);
    ASSERT_EQ(1u, patches.patches[kPatchTexture].size());
    const DisplayListPatch& patch = patches.patches[kPatchTexture][0];
    EXPECT_EQ(4u, patch.bindingWord0);
    EXPECT_EQ(6, patch.bindingWord1);
    EXPECT_EQ(static_cast<uint32_t>(Id("tex_second")), static_cast<uint32_t>(patch.propertyReference));
    // The patch points at the start of the three-word texture entry; the id comes after the two
    // binding words.
    EXPECT_EQ(77u, words[patch.byteOffset / 4 + 2]);
}

TEST_F(GpuProgramParamLayoutTest, BuffersFallBackToTheSecondSheetThenZero)
{
    GpuProgramParamLayout layout;
    layout.AddBufferParam("buf_a", 0, 0, 0, nullptr);
    layout.AddBufferParam("buf_b", 1, 0, 0, nullptr);
    layout.Finalize();
    // A zero handle counts as not set: buf_a goes on to the second sheet and finds 42, while buf_b
    // finds nothing there and is written as 0.
    m_First->SetBuffer(Id("buf_a"), ComputeBufferHandle(0), 0);
    m_Second->SetBuffer(Id("buf_a"), ComputeBufferHandle(42), 0);
    m_First->SetBuffer(Id("buf_b"), ComputeBufferHandle(0), 0);

    const std::vector<uint32_t> words = LayoutWords(Write(layout));
    // Globals end, no textures, then the buffer pairs, the end marker and no samplers.
    const std::vector<uint32_t> expected = {0xFFFF, 0, 0, 42, 1, 0, 0xFFFFFFFF, 0};
    EXPECT_EQ(expected, words);
}

TEST_F(GpuProgramParamLayoutTest, SheetValuesHoldOnlyWhatTheSheetHasWithoutFilling)
{
    GpuProgramParamLayout layout;
    layout.AddVectorParam("sheet_array", 0, 4, 0, 1, -1, nullptr);
    layout.AddVectorParam("sheet_absent", 1, 0, 0, 1, -1, nullptr);
    layout.AddTextureParam("sheet_tex", 0, -1, 2, nullptr);
    layout.AddTextureParam("sheet_tex3d", 1, -1, 3, nullptr);
    layout.Finalize();
    const float two[2] = {3.0f, 4.0f};
    m_First->SetArrayProperty(Id("sheet_array"), kShaderPropFloat, two, 2);
    m_First->SetTextureFromID(Id("sheet_tex"), TextureHandle(12), 2, 0);
    m_First->SetTextureFromID(Id("sheet_tex3d"), TextureHandle(13), 2, 0); // wrong dimension: left out

    dynamic_array<uint8_t> out;
    layout.WriteSheetValues(*m_First, out);
    const std::vector<uint32_t> words = LayoutWords(out);
    // The header carries the 2 elements the sheet has, not the 4 declared, and sheet_absent leaves
    // no record. The first 0xFFFFFFFF is the texture's second binding word, -1; the second one
    // ends the buffers.
    const std::vector<uint32_t> expected = {0x20000, Bits(3.0f), Bits(4.0f), 0xFFFF,     1,
                                            0,       0xFFFFFFFF, 12,         0xFFFFFFFF, 0};
    EXPECT_EQ(expected, words);
}

TEST_F(GpuProgramParamLayoutTest, ConstantBuffersWriteTheirOwnSectionsUnlessFilledElsewhere)
{
    GpuProgramParamLayout layout;
    const int cb = layout.AddConstantBuffer("cb_values", 16, 0, false, nullptr);
    const int other = layout.AddConstantBuffer("cb_other", 16, 1, false, nullptr);
    layout.AddVectorParam("cb_f", 0, 0, 0, 1, cb, nullptr);
    layout.AddVectorParam("cb_g", 0, 0, 0, 1, other, nullptr);
    layout.SetConstantBufferMode(other, 1);
    layout.Finalize();
    m_First->SetFloat(Id("cb_f"), 0, 9.0f);
    const std::vector<uint32_t> words = LayoutWords(Write(layout));
    // An end marker closes the empty globals, then cb_values writes its record and marker.
    // cb_other, in mode 1, writes its marker alone, without a record for cb_g.
    const std::vector<uint32_t> expected = {0xFFFF, 0x10000, Bits(9.0f), 0xFFFF, 0xFFFF, 0, 0xFFFFFFFF, 0};
    EXPECT_EQ(expected, words);
}

TEST(GpuProgramSections, TexturesAndSamplersReachTheDeviceOnlyWhenPresent)
{
    GfxDeviceTestScope scope;
    GfxCallLog log;
    TestDevice device(&log);
    // An empty texture section, one of two textures with three words each, and one sampler with
    // two words. They end at bytes 4, 4 + 4 + 24 = 32 and 32 + 4 + 8 = 44.
    const uint32_t section[] = {0, 2, 1, 2, 3, 4, 5, 6, 1, 0xAB, 0};
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(section);
    const uint8_t* next = ApplyTextureSection(bytes, device, 1);
    EXPECT_EQ(bytes + 4, next);
    EXPECT_EQ(0, log.Count(56));
    next = ApplyTextureSection(next, device, 1);
    EXPECT_EQ(bytes + 32, next);
    EXPECT_EQ(1, log.Count(56));
    next = ApplySamplerSection(next, device, 1);
    EXPECT_EQ(bytes + 44, next);
    EXPECT_EQ(1, log.Count(57));
}

TEST(GpuProgramUniformCache, OneOffsetPerRecordAndEveryValueNaN)
{
    GpuProgramParamLayout layout;
    layout.AddVectorParam("cache_f", 0, 0, 0, 1, -1, nullptr);
    layout.AddVectorParam("cache_v", 1, 3, 0, 4, -1, nullptr);
    const int cb = layout.AddConstantBuffer("cache_cb", 64, 0, false, nullptr);
    layout.AddMatrixParam("cache_m", 0, 0, 0, 4, 4, cb, nullptr);
    layout.Finalize();
    UniformValueCache cache;
    BuildUniformValueCache(cache, layout);
    ASSERT_EQ(3u, cache.offsets.size());
    // The globals come before the constant buffer: one float at 0, three vectors of 4 from 1, the
    // matrix of 16 from 13, 29 values in all. NaN compares unequal to every number, so a fresh
    // entry cannot pass for a value that was already set.
    EXPECT_EQ(0u, cache.offsets[0]);
    EXPECT_EQ(1u, cache.offsets[1]);
    EXPECT_EQ(13u, cache.offsets[2]);
    ASSERT_EQ(29u, cache.values.size());
    for (float value : cache.values)
        EXPECT_TRUE(std::isnan(value));
}

TEST(GpuProgramUniformNames, ArraysByReflectedSizeOrSuffix)
{
    struct Case
    {
        const char* name;
        int size;
        bool isArray;
        bool suffix;
    };
    // An array shows by a reflected size above 1 or by a trailing [0]. The suffix needs at least
    // one character before it, so x[0] counts and [0] alone does not.
    const Case cases[] = {
        {"lights[0]", 1, true, true}, {"lights", 4, true, false},  {"[0]", 1, false, false},
        {"x[0]", 1, true, true},      {"scalar", 1, false, false},
    };
    for (const Case& c : cases)
    {
        // Starts as the opposite of the expected value, so a call that did not write it would
        // fail.
        bool suffix = !c.suffix;
        EXPECT_EQ(c.isArray, IsArrayUniformName(c.name, std::strlen(c.name), c.size, &suffix)) << c.name;
        EXPECT_EQ(c.suffix, suffix) << c.name;
    }
}

TEST(FastPropertyNames, BuiltinNamesHaveTheirTableCodesAndOthersDenseIds)
{
    // Built-in codes carry a kind in their top bits. 0x8 and 0xC make the id negative as a signed
    // integer while 0x4 leaves it positive, so the sign does not tell built-in names from ordinary
    // ones.
    EXPECT_EQ(static_cast<int32_t>(0x80000001u), FastPropertyName::FromName("virel_MatrixV"));
    EXPECT_EQ(static_cast<int32_t>(0xC0000000u), FastPropertyName::FromName("white"));
    EXPECT_EQ(static_cast<int32_t>(0x40000009u), FastPropertyName::FromName("glstate_light1_position"));
    EXPECT_EQ(-1, FastPropertyName::FromName("<noninit>"));
    EXPECT_EQ(0, FastPropertyName::FromName(""));
    const int32_t id = FastPropertyName::FromName("fast_name_test");
    EXPECT_GT(id, 0);
    EXPECT_EQ(id, FastPropertyName::FromName("fast_name_test"));
    EXPECT_STREQ("fast_name_test", FastPropertyName::GetName(id));
    EXPECT_STREQ("virel_MatrixV", FastPropertyName::GetName(static_cast<int32_t>(0x80000001u)));
    EXPECT_STREQ("<noninit>", FastPropertyName::GetName(static_cast<int32_t>(0x80000016u)));
}
} // namespace
