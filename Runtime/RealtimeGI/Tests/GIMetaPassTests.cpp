/*
 * Runs the post step on small hand-made images whose results can be worked out on paper, then runs
 * the albedo render and the meta draw on a device that draws nothing. The post step takes a source
 * image, its size, a destination, a number of halvings, a number of dilation passes and optional
 * chart ids; the tests vary these one or two at a time. The device test swaps process-wide state,
 * the current device and the global shader pass state, and puts it back at its end.
 */
#include "Runtime/RealtimeGI/GIMetaPass.h"

#include "Runtime/Core/Math/Half.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderPassState.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

namespace
{
// Texels are named by linear index, y * width + x, and those not listed stay zero, so their alpha
// of 0 marks them as empty. In a 2 x 2 image index 3 is (1, 1) and its four bytes start at 12.
std::vector<uint8_t> Image8(int width, int height, std::initializer_list<std::pair<int, std::array<uint8_t, 4>>> set)
{
    std::vector<uint8_t> image(size_t(width * height * 4), 0);
    for (const auto& texel : set)
        for (int c = 0; c < 4; ++c)
            image[size_t(texel.first * 4 + c)] = texel.second[size_t(c)];
    return image;
}

TEST(GIMetaPassPost, DilationSpreadsCoveredTexelsIntoEmptyNeighbours)
{
    // 4 x 2: one covered texel at (1, 0).
    const std::vector<uint8_t> image = Image8(4, 2, {{1, {200, 100, 50, 255}}});
    std::vector<uint8_t> out(image.size());
    DilateAndDownsampleRGBA8(image.data(), 4, 2, out.data(), 0, 1, nullptr);
    // These are the five texels touching (1, 0): 0 and 2 beside it, 5 below it, 4 and 6 on the
    // diagonals. With a single covered neighbour the weighted mean is that neighbour's own value,
    // so the copies are exact.
    for (int texel : {0, 2, 4, 5, 6})
    {
        EXPECT_EQ(out[size_t(texel * 4 + 0)], 200) << texel;
        EXPECT_EQ(out[size_t(texel * 4 + 1)], 100) << texel;
        EXPECT_EQ(out[size_t(texel * 4 + 2)], 50) << texel;
        EXPECT_EQ(out[size_t(texel * 4 + 3)], 255) << texel;
    }
    EXPECT_EQ(out[3 * 4 + 3], 0) << "two texels away stays empty after one pass";
    EXPECT_EQ(out[7 * 4 + 3], 0);

    // A fully covered image is unchanged.
    std::vector<uint8_t> full(4 * 4 * 4);
    // Alpha is 255 throughout while the colour bytes vary and wrap at 256, so a pass that blended
    // covered texels with their neighbours would show up as a difference.
    for (size_t i = 0; i < full.size(); ++i)
        full[i] = uint8_t(i % 4 == 3 ? 255 : i * 7);
    std::vector<uint8_t> same(full.size());
    DilateAndDownsampleRGBA8(full.data(), 4, 4, same.data(), 0, 2, nullptr);
    EXPECT_EQ(same, full);
}

TEST(GIMetaPassPost, ChartIdsKeepChartsApartAndAlphaAverages)
{
    // Texels 1 and 2 are empty and both touch the red texel 0 and the blue texel 3, so only the
    // chart ids decide which of the two they take.
    const std::vector<uint8_t> image = Image8(2, 2, {{0, {255, 0, 0, 255}}, {3, {0, 0, 255, 51}}});
    const int32_t charts[4] = {1, 1, 2, 2};
    std::vector<uint8_t> out(image.size());
    DilateAndDownsampleRGBA8(image.data(), 2, 2, out.data(), 0, 1, charts);
    // Texel 1 (chart 1) takes only texel 0; texel 2 (chart 2) only texel 3.
    EXPECT_EQ(out[1 * 4 + 0], 255);
    EXPECT_EQ(out[1 * 4 + 2], 0);
    EXPECT_EQ(out[2 * 4 + 0], 0);
    EXPECT_EQ(out[2 * 4 + 2], 255);
    EXPECT_EQ(out[2 * 4 + 3], 51);
    // Without charts both neighbours count: alpha is the mean of 255 and 51, the colour weighted.
    DilateAndDownsampleRGBA8(image.data(), 2, 2, out.data(), 0, 1, nullptr);
    // (255 + 51) / 2 = 153; the empty neighbour is left out, as counting it would give 102.
    EXPECT_EQ(out[1 * 4 + 3], 153);
    EXPECT_EQ(out[1 * 4 + 0], 212); // 1 x 1 / (1 + 0.2), truncated
}

TEST(GIMetaPassPost, DownsamplingAveragesTwoByTwoBlocks)
{
    // Neighbouring texels differ by 1 across and 4 down, which gives the four blocks different
    // means; a block read from the wrong place changes the result.
    std::vector<uint8_t> image(4 * 4 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 4; ++c)
                image[size_t((y * 4 + x) * 4 + c)] = uint8_t(c == 3 ? 255 : x + y * 4 + c);
    std::vector<uint8_t> out(2 * 2 * 4);
    // One halving and no dilation: 4 x 4 becomes 2 x 2.
    DilateAndDownsampleRGBA8(image.data(), 4, 4, out.data(), 1, 0, nullptr);
    // Top-left block: 0, 1, 4, 5 -> 10 / 4 = 2 (truncated).
    EXPECT_EQ(out[0], 2);
    // Bottom-right block: 10, 11, 14, 15 -> 50 / 4 = 12.
    EXPECT_EQ(out[3 * 4 + 0], 12);
    EXPECT_EQ(out[3 * 4 + 3], 255);

    std::vector<uint16_t> half(4 * 4 * 4);
    // i / 4 is an integer division giving the texel's index, 0 to 15, so its three colour channels
    // hold half that index. Alpha is 1 everywhere, which leaves the dilation pass nothing to fill.
    for (size_t i = 0; i < half.size(); ++i)
        half[i] = FloatToHalf(i % 4 == 3 ? 1.0f : float(i / 4) * 0.5f);
    std::vector<uint16_t> halfOut(4);
    DilateAndDownsampleRGBAHalf(half.data(), 4, 4, halfOut.data(), 2, 1, nullptr);
    // Two steps: the average of all sixteen texels' red, 0.5 x 7.5.
    EXPECT_FLOAT_EQ(HalfToFloat(halfOut[0]), 3.75f);
    EXPECT_FLOAT_EQ(HalfToFloat(halfOut[3]), 1.0f);
}

TEST(GIMetaPassPost, LargeImagesUseTheTemporaryAllocator)
{
    // 32 x 32 x 4 bytes is beyond the stack scratch.
    std::vector<uint8_t> image(32 * 32 * 4, 0);
    // Only (5, 5) is covered, texel 165 of the image.
    image[(5 * 32 + 5) * 4 + 0] = 90;
    image[(5 * 32 + 5) * 4 + 3] = 255;
    std::vector<uint8_t> out(16 * 16 * 4);
    DilateAndDownsampleRGBA8(image.data(), 32, 32, out.data(), 1, 1, nullptr);
    // The 2 x 2 block around (4, 4) to (5, 5) is covered after dilation.
    EXPECT_EQ(out[(2 * 16 + 2) * 4 + 0], 90);
}

TEST(GIMetaPass, AlbedoNeedsARealDeviceAndTheDrawResetsTheMetaControls)
{
    // Null stands for no device at the start, and that null is what the last line then restores.
    GfxDevice* saved = IsGfxDevicePresent() ? &GetGfxDevice() : nullptr;
    NullGfxDevice device;
    SetGfxDevice(&device);
    // A pass state that already exists belongs to someone else: it is used as found and not
    // destroyed at the end.
    const bool ownPassState = GetGlobalShaderPassState() == nullptr;
    if (ownPassState)
        CreateGlobalShaderPassState();

    uint8_t output[16] = {};
    {
        ConsoleCapture console;
        EXPECT_FALSE(RenderGIAlbedo(2, 2, nullptr, 0, output, 0, 0, kMetaPassAlbedo, true, nullptr));
        EXPECT_TRUE(console.Contains("Error: Global Illumination requires a graphics device to render albedo."));
    }
    EXPECT_EQ(FindMeshRendererById(0), nullptr);
    EXPECT_EQ(FindMetaPassIndex(static_cast<const Material*>(nullptr)), -1);

    // Ids that are not loaded mesh renderers draw nothing; the controls are reset all the same.
    const MetaPassRendererEntry missing = {123456, Vector4f(1, 1, 0, 0), Vector4f(1, 1, 0, 0)};
    DrawMetaPassRenderers(kMetaPassAlbedo | kMetaPassVertexBaked, &missing, 1, kMetaPassModeAlbedo);
    const ShaderPropertySheet& globals = GetGlobalShaderPassState()->GetProperties();
    for (const char* name : {"virel_MetaFragmentControl", "virel_MetaVertexControl"})
    {
        // A negative offset means the sheet has no such property, so it is ruled out before the
        // offset is added to the data pointer.
        const int offset = globals.GetVectorOffset(FastPropertyName::FromName(name));
        ASSERT_GE(offset, 0) << name;
        const float* value = reinterpret_cast<const float*>(globals.GetData() + offset);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(value[c], 0.0f) << name;
    }
    // Unlike the two controls, the output limit is not zeroed by the draw; it is left at 0.97.
    const int boost = globals.GetFloatOffset(FastPropertyName::FromName("virel_MaxOutputValue"));
    ASSERT_GE(boost, 0);
    EXPECT_FLOAT_EQ(*reinterpret_cast<const float*>(globals.GetData() + boost), 0.97f);

    if (ownPassState)
        DestroyGlobalShaderPassState();
    // The null device is a local of this test, so the global pointer has to leave it before the
    // scope ends.
    SetGfxDevice(saved);
}
} // namespace
