// The capability record as the Metal device fills it, over configured device answers and over
// lavapipe's own.
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLRuntime.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/MetalCaps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
// Metal objects are reference counted, so the unique_ptr has to give up its reference through
// Release instead of calling delete.
struct ReleaseDevice
{
    void operator()(MTLDevice* device) const { device->Release(); }
};

// The tests set the answers the device gives, fill a record from them and compare its fields.
// Settings have to be made before Fill, which reads the device at the moment it is called.
class MetalCapsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Device.reset(MTLCreateSystemDefaultDevice());
        ASSERT_NE(nullptr, m_Device) << "lavapipe must give a Metal device";
    }
    // Probe answers are set through a free function and do not belong to m_Device, so they would
    // carry over into the next test if they were not reset here.
    void TearDown() override { MTLResetProbeAnswers(); }
    // Starts from a new record each time, so no flag is left over from an earlier fill. The OS
    // version is one number, as in 100300, and the memory is in megabytes.
    GraphicsCaps Fill(int os = 100300, int memory = 2048)
    {
        GraphicsCaps caps;
        InitMetalGraphicsCaps(caps, *m_Device, os, memory);
        return caps;
    }
    std::unique_ptr<MTLDevice, ReleaseDevice> m_Device;
};

// Bit n stands for feature set n: {0, 1, 4} gives 1 + 2 + 16 = 0x13. The 64-bit constant keeps
// shifts above 31 valid.
uint64_t Sets(std::initializer_list<int> sets)
{
    uint64_t mask = 0;
    for (int set : sets)
        mask |= 1ull << set;
    return mask;
}

TEST_F(MetalCapsTest, TheGPUFamilyDecidesTargetsFormatsAndResolves)
{
    struct Case
    {
        const char* name;
        uint64_t sets;
        int maxRenderTargets;
        bool astc, storeAndResolve, msaaReload, depthResolve, wideColor;
    };
    // Read across the rows, one set goes with each answer: astc is true where set 1 is present,
    // msaaReload where set 2 is, depthResolve where set 4 is, and storeAndResolve and wideColor
    // where set 7 is.
    const Case cases[] = {
        {"family 1", Sets({0, 2, 5, 8}), 4, false, false, true, false, false},
        {"family 2", Sets({0, 1, 2, 3}), 8, true, false, true, false, false},
        {"family 3 v1", Sets({0, 1, 4}), 8, true, false, false, true, false},
        {"family 3 v2", Sets({0, 1, 4, 7}), 8, true, true, false, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Device->SetFeatureSets(c.sets);
        const GraphicsCaps caps = Fill();
        EXPECT_EQ(c.maxRenderTargets, caps.maxRenderTargets);
        // The two values differ only in bit 21 (0x200000), which comes and goes with the ASTC
        // formats 48 to 59 checked next.
        EXPECT_EQ(c.astc ? 0x20CFF7u : 0xCFF7u, caps.shaderCapabilityBits);
        for (int format = 48; format <= 59; ++format)
            EXPECT_EQ(c.astc, caps.supportsTextureFormat[format]) << format;
        EXPECT_EQ(c.astc, caps.isGPUFamily2);
        EXPECT_EQ(c.storeAndResolve, caps.hasStoreAndMultisampleResolve);
        EXPECT_EQ(c.msaaReload, caps.msaaReloadOnTargetChange);
        EXPECT_EQ(c.depthResolve, caps.hasMSAADepthResolve);
        EXPECT_EQ(c.depthResolve, caps.hasIndirectArguments);
        EXPECT_EQ(c.wideColor, caps.supportsWideColor);
        EXPECT_EQ(c.wideColor, caps.supportsRenderTextureFormat[26]);
        EXPECT_EQ(c.wideColor, caps.supportsRenderTextureFormat[27]);
        // From OS 10 on, render-texture set-up follows this fill's store-and-resolve answer.
        EXPECT_EQ(c.storeAndResolve, caps.renderTextureSetupFlag);
        // The same feature sets with an OS before 10: the flag stays off even in the last row,
        // where store-and-resolve itself is supported.
        EXPECT_FALSE(Fill(90300).renderTextureSetupFlag);
    }
}

TEST_F(MetalCapsTest, OSVersionsAtTheirThresholds)
{
    struct Case
    {
        int os;
        bool swapsStencilFaces, os10;
    };
    // The values lie on both sides of each limit: the stencil swap ends between 80099 and 80100,
    // and OS 10 begins between 99999 and 100000.
    for (const Case& c : {Case{80000, true, false}, Case{80099, true, false}, Case{80100, false, false},
                          Case{99999, false, false}, Case{100000, false, true}})
    {
        const GraphicsCaps caps = Fill(c.os);
        EXPECT_EQ(c.swapsStencilFaces, caps.swapsStencilFacesForFlip) << c.os;
        EXPECT_EQ(c.os10, caps.isOS10OrLater) << c.os;
    }
}

// The words are looked for anywhere in the name, not as whole words, and independently of each
// other: "pineapple amdgpu" sets both the Apple and the AMD flag. A name with none of them leaves
// all four off.
TEST_F(MetalCapsTest, VendorWordsAreFoundInAnyCase)
{
    struct Case
    {
        const char* name;
        bool amd, apple, intel, nvidia;
    };
    const Case cases[] = {
        {"Apple A9 GPU", false, true, false, false},    {"APPLE A8", false, true, false, false},
        {"AMD Radeon Pro", true, false, false, false},  {"Intel(R) Iris", false, false, true, false},
        {"NVIDIA GeForce", false, false, false, true},  {"llvmpipe (LLVM 15)", false, false, false, false},
        {"pineapple amdgpu", true, true, false, false},
    };
    for (const Case& c : cases)
    {
        m_Device->SetName(c.name);
        const GraphicsCaps caps = Fill();
        EXPECT_EQ(c.name, std::string(caps.rendererName.c_str()));
        EXPECT_EQ(c.amd, caps.isAMDGPU) << c.name;
        EXPECT_EQ(c.apple, caps.isAppleGPU) << c.name;
        EXPECT_EQ(c.intel, caps.isIntelGPU) << c.name;
        EXPECT_EQ(c.nvidia, caps.isNvidiaGPU) << c.name;
    }
}

TEST_F(MetalCapsTest, SampleCountsFillEveryTableUpToThirtyTwo)
{
    struct Case
    {
        bool answers;
        uint64_t supported, mask;
    };
    // Bit n stands for n samples: counts 1 and 4 give 2 + 16 = 0x12, and 1 and 32 give 2 + 2^32,
    // which needs a 64-bit mask. Bits 1 to 32 together are 2^33 - 2 = 0x1FFFFFFFE.
    const Case cases[] = {
        {false, 0, 0x1FFFFFFFEull}, // no answer: every count, bits 1 to 32
        {true, (1ull << 1) | (1ull << 4), 0x12ull},
        {true, (1ull << 1) | (1ull << 32), 0x100000002ull},
    };
    for (const Case& c : cases)
    {
        m_Device->SetAnswersSampleCountQuery(c.answers);
        // In the first case this sets 0 and the table is still full, so a device that does not
        // answer the query is not read as one without any count.
        m_Device->SetSampleCounts(c.supported);
        const GraphicsCaps caps = Fill();
        // Each entry of the three tables must hold the same mask, since the counts are asked of
        // the device and not per format.
        for (uint64_t counts : caps.renderTextureSampleCounts)
            EXPECT_EQ(c.mask, counts);
        for (uint64_t counts : caps.renderTextureSampleCountsAlt)
            EXPECT_EQ(c.mask, counts);
        for (uint64_t counts : caps.depthSampleCounts)
            EXPECT_EQ(c.mask, counts);
    }
}

TEST_F(MetalCapsTest, ProbedCallsFillTheirFlags)
{
    // The first fill shows that the flags are on by default, so the later false values can come
    // only from the three probe answers.
    GraphicsCaps caps = Fill();
    EXPECT_TRUE(caps.hasBufferOffsetRebind);
    EXPECT_TRUE(caps.hasTextureViewsWithLevels);
    EXPECT_TRUE(caps.hasTextureUsage);
    MTLSetProbeAnswer("MTLRenderCommandEncoder", "setVertexBufferOffset:atIndex:", 0);
    MTLSetProbeAnswer("MTLTexture", "newTextureViewWithPixelFormat:textureType:levels:slices:", 0);
    MTLSetProbeAnswer("MTLTextureDescriptor", "usage", 0);
    // Probe answers take effect at the next fill; the record already filled is not changed by
    // them.
    caps = Fill();
    EXPECT_FALSE(caps.hasBufferOffsetRebind);
    EXPECT_FALSE(caps.hasTextureViewsWithLevels);
    EXPECT_FALSE(caps.hasTextureUsage);
}

TEST_F(MetalCapsTest, FixedValuesAndMemory)
{
    const GraphicsCaps caps = Fill(100300, 1000);
    EXPECT_STREQ("Apple", caps.vendorName.c_str());
    EXPECT_STREQ("Metal", caps.driverVersionText.c_str());
    EXPECT_STREQ("Metal", caps.apiDescription.c_str());
    EXPECT_STREQ("Metal", caps.apiVersionText.c_str());
    EXPECT_EQ(256.0f, caps.videoMemoryMB) << "1000 MB rounds up to 1024, a quarter of it";
    // 2048 is not rounded up any further, so a quarter of it is 512.
    EXPECT_EQ(512.0f, Fill(100300, 2048).videoMemoryMB);
    EXPECT_TRUE(caps.usesReversedDepth);
    EXPECT_FALSE(caps.usesMinusOneToOneDepth);
    EXPECT_EQ(1, caps.deviceFilledMarker);
    EXPECT_EQ(16, caps.maxAnisotropy);
    EXPECT_EQ(31u, caps.maxTextureUnits);
    EXPECT_EQ(4096u, caps.maxTextureSize);
    EXPECT_EQ(2048u, caps.maxTextureArraySlices);
    EXPECT_EQ(8u, caps.maxRandomWriteTargets);
    EXPECT_EQ(0x86u, caps.suppliedVertexChannels);
    EXPECT_EQ(1, caps.shaderHardwareTier);
    EXPECT_EQ(15u, caps.vertexFormatDimensions[0]);
    EXPECT_EQ(14u, caps.vertexFormatDimensions[1]);
    EXPECT_EQ(14u, caps.vertexFormatDimensions[10]);
    EXPECT_EQ(15u, caps.vertexFormatDimensions[12]);
    EXPECT_FALSE(caps.addressModeFlags[3]);
    EXPECT_TRUE(caps.addressModeFlags[0]) << "the other modes keep their defaults";
    EXPECT_EQ(31u, caps.copyTextureSupport);
    EXPECT_EQ(2u, caps.npotSupport);
    // Samples from the format tables, not the full lists: some formats that must be on, then some
    // that must stay off.
    for (int format : {1, 9, 13, 22, 30, 33, 41, 47, 62, 63})
        EXPECT_TRUE(caps.supportsTextureFormat[format]) << format;
    for (int format : {10, 11, 12, 24, 25, 26, 27})
        EXPECT_FALSE(caps.supportsTextureFormat[format]) << format;
    for (int format : {0, 6, 8, 10, 19, 22, 25})
        EXPECT_TRUE(caps.supportsRenderTextureFormat[format]) << format;
}

// Configures no answers, so the expected values are tied to what lavapipe reports and may need a
// new look when the driver's abilities change.
TEST_F(MetalCapsTest, LavapipesOwnAnswers)
{
    const GraphicsCaps caps = Fill();
    EXPECT_STREQ(m_Device->GetName(), caps.rendererName.c_str());
    EXPECT_NE(nullptr, std::strstr(caps.rendererName.c_str(), "llvmpipe"));
    // Eight colour attachments and indirect draws from any instance: family 2 and the first
    // family 3 set, without the second's extended-range formats.
    EXPECT_TRUE(caps.isGPUFamily2);
    EXPECT_EQ(8, caps.maxRenderTargets);
    for (int format = 48; format <= 59; ++format)
        EXPECT_TRUE(caps.supportsTextureFormat[format]) << "ASTC " << format << " is stored decoded";
    EXPECT_TRUE(caps.hasMSAADepthResolve);
    EXPECT_TRUE(caps.hasIndirectArguments);
    EXPECT_FALSE(caps.hasStoreAndMultisampleResolve);
    EXPECT_FALSE(caps.supportsWideColor);
    EXPECT_FALSE(caps.supportsRenderTextureFormat[26]);
    // Both deferred paths, as the device set-up completes the record.
    GraphicsCaps resolved = caps;
    // Works on a copy, because resolving changes the record and the checks further down are about
    // the record as Fill left it.
    resolved.ResolveRenderingPathSupport(kGfxRendererMetal, 0);
    EXPECT_TRUE(resolved.supportsDeferredLighting);
    EXPECT_TRUE(resolved.supportsDeferredShading);
    // Bits 1 and 4: lavapipe offers one sample and four samples.
    EXPECT_EQ((1ull << 1) | (1ull << 4), caps.renderTextureSampleCounts[0]);
    // "llvmpipe" contains no vendor word, so using the Metal interface does not by itself make
    // this an Apple GPU, even though vendorName is always filled with "Apple".
    EXPECT_FALSE(caps.isAppleGPU);
    // Lavapipe has cube-array images; shadow maps are sampled through comparison samplers.
    EXPECT_TRUE(caps.hasTexture2DArrays);
    EXPECT_TRUE(caps.hasCubemapArrays);
    EXPECT_TRUE(caps.hasCubeRenderTextures);
    EXPECT_TRUE(caps.hasNativeShadowMaps);
    EXPECT_TRUE(caps.hasNativeDepthTextures);
}
} // namespace
