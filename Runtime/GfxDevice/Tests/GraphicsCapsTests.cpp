/*
 * Checks the global capabilities record: its construction, the release of its strings with the
 * device, and the decisions it draws from its fields. Tests write fields straight into the record
 * GetGraphicsCaps returns and then ask for the requirement text, the deferred rendering paths, a
 * fallback format or the support of a usage. The fixture copies the record before its tests and
 * puts it back afterwards, as they share it. Renderer and memory are passed in directly or, in the
 * forms without arguments, taken from the real device and the platform hooks, which tests replace.
 */
#include "Runtime/GfxDevice/GraphicsCaps.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace
{
// Puts the global record and the device globals back as the test found them.
class GraphicsCapsTest : public testing::Test
{
protected:
    GraphicsCapsTest() : m_Saved(GetGraphicsCaps()) {}
    ~GraphicsCapsTest() override { GetGraphicsCaps() = m_Saved; }

    GraphicsCaps m_Saved;
    GfxDeviceTestScope m_Scope;
};

// A recording device that says it is of a renderer type.
class CapsRendererDevice : public RecordingGfxDevice
{
public:
    // The type is set on the base device, where checks that ask the real device for its renderer
    // find it.
    explicit CapsRendererDevice(GfxRendererType type) { SetRendererType(type); }
};

TEST(GraphicsCapsRecord, TheConstructorSetsEveryFieldWhateverTheMemoryHeld)
{
    // The storage is filled with a pattern before the constructor runs, so a field it leaves alone
    // keeps 0xA5 bytes and fails its check. alignas is needed because a char array by itself
    // promises no alignment that would suit the object.
    alignas(GraphicsCaps) unsigned char memory[sizeof(GraphicsCaps)];
    std::memset(memory, 0xA5, sizeof(memory));
    GraphicsCaps* caps = new (memory) GraphicsCaps();
    EXPECT_TRUE(caps->rendererName.empty() && caps->vendorName.empty() && caps->apiVersionText.empty() &&
                caps->apiDescription.empty() && caps->driverVersionText.empty());
    EXPECT_EQ(0u, caps->hardwareIds);
    EXPECT_EQ(1u, caps->shaderCapabilityBits);
    EXPECT_EQ(2, caps->shaderHardwareTier);
    EXPECT_EQ(4u, caps->suppliedVertexChannels);
    EXPECT_EQ(16.0f, caps->videoMemoryMB);
    EXPECT_EQ(1, caps->maxAnisotropy);
    EXPECT_EQ(8u, caps->maxTextureUnits);
    EXPECT_EQ(256u, caps->maxTextureSize);
    EXPECT_EQ(64u, caps->maxCubemapSize);
    EXPECT_EQ(128u, caps->maxRenderTextureSize);
    EXPECT_EQ(1u, caps->maxTextureArraySlices);
    EXPECT_EQ(1, caps->maxRenderTargets);
    EXPECT_EQ(0u, caps->maxRandomWriteTargets);
    EXPECT_TRUE(caps->hasDesktopGLLevel && caps->supportsBlendMinMax && caps->spareCapsFlag && caps->renderTextureFlag);
    EXPECT_TRUE(caps->clearTargetFlag && caps->shadowFlagA && caps->hasShadowComparison && caps->shadowComparisonCopy &&
                caps->shadowFlagB && caps->renderLoopFlagB);
    EXPECT_FALSE(caps->hasSRGBTextures || caps->usesReversedDepth || caps->hasDepthTextures || caps->cameraClearFlag);
    for (int format = 0; format < GraphicsCaps::kGraphicsFormatCount; ++format)
        EXPECT_EQ(0u, caps->formatUsageBits[format]) << format;
    for (int format = 0; format < GraphicsCaps::kTextureFormatCount; ++format)
        EXPECT_FALSE(caps->supportsTextureFormat[format]) << format;
    for (int format = 0; format < GraphicsCaps::kRenderTextureFormatCount; ++format)
    {
        // Render texture formats 7 and 9 alone start as supported, while the second table starts
        // all true and the sample-count masks have every bit set.
        EXPECT_EQ(format == 7 || format == 9, caps->supportsRenderTextureFormat[format]) << format;
        EXPECT_TRUE(caps->supportsRenderTextureFormatAlt[format]) << format;
        EXPECT_EQ(~uint64_t(0), caps->renderTextureSampleCounts[format]) << format;
        EXPECT_EQ(~uint64_t(0), caps->renderTextureSampleCountsAlt[format]) << format;
    }
    for (uint64_t counts : caps->depthSampleCounts)
        EXPECT_EQ(~uint64_t(0), counts);
    for (bool mode : caps->addressModeFlags)
        EXPECT_TRUE(mode);
    EXPECT_FALSE(caps->supportsDeferredLighting || caps->supportsDeferredShading);
    EXPECT_EQ(1.0f, caps->depthBiasScale);
    // The blocks at the end belong to the back ends and start empty.
    EXPECT_EQ(0, caps->glContextLevel);
    EXPECT_EQ(0, caps->glMajorVersion);
    EXPECT_EQ(0, caps->glMinorVersion);
    EXPECT_FALSE(caps->isGPUFamily2);
    // Placement new has no matching delete, so the destructor is called by hand to let the strings
    // go; the storage itself is on the stack.
    caps->~GraphicsCaps();
}

TEST_F(GraphicsCapsTest, ReleasingTheStringsGivesTheirMemoryBack)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    // 200 characters do not fit a string's inline storage, which the ASSERT below confirms; with a
    // shorter name the capacity check after destruction would prove nothing.
    const std::string longName(200, 'x');
    for (core::string* text :
         {&caps.rendererName, &caps.vendorName, &caps.apiVersionText, &caps.apiDescription, &caps.driverVersionText})
        *text = longName.c_str();
    const size_t inlineCapacity = core::string().capacity();
    ASSERT_GT(caps.rendererName.capacity(), inlineCapacity);
    caps.maxTextureSize = 4096;

    // Device destruction releases them with the device.
    SetGfxDevice(VIREL_NEW(RecordingGfxDevice, kMemGfxDevice)());
    DestroyGfxDevice();
    for (const core::string* text :
         {&caps.rendererName, &caps.vendorName, &caps.apiVersionText, &caps.apiDescription, &caps.driverVersionText})
    {
        EXPECT_TRUE(text->empty());
        EXPECT_EQ(inlineCapacity, text->capacity()) << "the block went back";
    }
    EXPECT_EQ(4096u, caps.maxTextureSize) << "only the strings change";
}

struct RequirementCase
{
    const char* what;
    int renderer;
    int level;
    int major, minor;
    bool sRGB;
    int colorSpace;
    // An empty text means that the requirements are met.
    const char* expected;
};

TEST_F(GraphicsCapsTest, RequirementTextsByRendererLevelAndVersion)
{
    const int kGamma = kGammaColorSpace;
    const int kLinear = kLinearColorSpace;
    // The colour space is tested first, so linear without sRGB fails before the version is looked
    // at. Then the level picks the version: on renderers 8 and 11 level 1 needs 2.0, level 2 needs
    // 3.0, levels 3 and 4 need 3.1; on renderer 17 level 6 needs 3.2. Level 3 on 3.0 fails, as the
    // majors agree and 0 is below 1. A version of 0.0 gets a text of its own at level 2 but is
    // printed as 0.0 at level 1.
    const RequirementCase cases[] = {
        {"linear without sRGB fails even on ES 3", 11, 2, 3, 2, false, kLinear,
         "Your GPU (Test GPU) or driver doesn't support linear rendering"},
        {"linear without sRGB on Metal", 16, 0, 0, 0, false, kLinear,
         "Your GPU (Test GPU) or driver doesn't support linear rendering"},
        {"gamma without sRGB passes that step", 11, 2, 3, 2, false, kGamma, ""},
        {"the null renderer never needs sRGB", 4, 0, 0, 0, false, kLinear, ""},
        {"linear with sRGB", 11, 2, 3, 0, true, kLinear, ""},
        {"linear text before the version", 11, 2, 0, 0, false, kLinear,
         "Your GPU (Test GPU) or driver doesn't support linear rendering"},
        {"ES 3 level, no version", 11, 2, 0, 0, true, kGamma,
         "Your GPU (Test GPU) or driver doesn't support OpenGL ES 3"},
        {"ES 3 level on 2.0", 11, 2, 2, 0, true, kGamma,
         "OpenGL ES 3.0 is required. Your GPU (Test GPU) or OpenGL ES drivers only supports OpenGL 2.0"},
        {"ES 3 level on 2.9", 8, 2, 2, 9, true, kGamma,
         "OpenGL ES 3.0 is required. Your GPU (Test GPU) or OpenGL ES drivers only supports OpenGL 2.9"},
        {"ES 3 level on 3.0", 11, 2, 3, 0, true, kGamma, ""},
        {"ES 3.1 level on 3.0", 11, 3, 3, 0, true, kGamma,
         "OpenGL ES 3.1 is required. Your GPU (Test GPU) or OpenGL ES drivers only supports OpenGL 3.0"},
        {"ES 3.1 extension-pack level on 3.0", 11, 4, 3, 0, true, kGamma,
         "OpenGL ES 3.1 is required. Your GPU (Test GPU) or OpenGL ES drivers only supports OpenGL 3.0"},
        {"ES 3.1 level on 3.1", 11, 3, 3, 1, true, kGamma, ""},
        {"ES 3.1 extension-pack level on 3.2", 11, 4, 3, 2, true, kGamma, ""},
        {"ES 2 level on 1.9", 8, 1, 1, 9, true, kGamma,
         "OpenGL ES 2.0 is required. Your GPU (Test GPU) or OpenGL ES drivers only supports OpenGL 1.9"},
        {"ES 2 level, no version", 8, 1, 0, 0, true, kGamma,
         "OpenGL ES 2.0 is required. Your GPU (Test GPU) or OpenGL ES drivers only supports OpenGL 0.0"},
        {"ES 2 level on 2.0", 8, 1, 2, 0, true, kGamma, ""},
        {"a desktop level on an ES renderer", 11, 7, 0, 0, true, kGamma, ""},
        {"no level", 8, 0, 0, 0, true, kGamma, ""},
        {"desktop 3.1", 17, 6, 3, 1, true, kGamma,
         "OpenGL 3.2 is required. Your GPU (Test GPU) or OpenGL drivers only supports OpenGL 3.1"},
        {"desktop 3.2", 17, 6, 3, 2, true, kGamma, ""},
        {"Metal is not asked for a GL version", 16, 2, 0, 0, true, kGamma, ""},
    };
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.rendererName = "Test GPU";
    for (const RequirementCase& c : cases)
    {
        caps.glContextLevel = c.level;
        caps.glMajorVersion = c.major;
        caps.glMinorVersion = c.minor;
        caps.hasSRGBTextures = c.sRGB;
        EXPECT_STREQ(c.expected, caps.CheckRequirements(c.renderer, c.colorSpace).c_str()) << c.what;
    }
}

TEST_F(GraphicsCapsTest, ThePlayersCheckAsksAboutTheRealDevice)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.rendererName = "Test GPU";
    caps.hasSRGBTextures = true;
    // Level 2 with version 0.0 fails on an ES renderer, so the pass below shows that the null
    // renderer is assumed when no device is set.
    caps.glContextLevel = 2;
    caps.glMajorVersion = 0;
    caps.glMinorVersion = 0;
    // Without a device the null renderer passes.
    EXPECT_STREQ("", CheckGraphicsRequirementsForPlayer());

    CapsRendererDevice device(kGfxRendererOpenGLES3x);
    // The device lives on this test's stack, so the pointer has to be cleared before the test
    // returns.
    SetRealGfxDevice(&device);
    EXPECT_STREQ("Your GPU (Test GPU) or driver doesn't support OpenGL ES 3", caps.CheckRequirements().c_str());
    EXPECT_STREQ("Your GPU (Test GPU) or driver doesn't support OpenGL ES 3", CheckGraphicsRequirementsForPlayer());

    // The player's text is kept whole up to its buffer and cut there, terminated.
    const std::string longName(2000, 'g');
    caps.rendererName = longName.c_str();
    // Copied into a string because the next check rewrites the player's text. The full text would
    // exceed 2000 characters; 1023 remain, which with the terminator makes 1024 bytes.
    const std::string text = CheckGraphicsRequirementsForPlayer();
    EXPECT_EQ(1023u, text.size());
    EXPECT_EQ(0u, text.find("Your GPU (ggg"));

    caps.glMajorVersion = 3;
    EXPECT_STREQ("", CheckGraphicsRequirementsForPlayer()) << "a passing check empties the text";
    SetRealGfxDevice(nullptr);
}

// Filled by the listener below, which is registered as a plain function and so has nowhere of its
// own to put its findings.
std::vector<std::string> s_CapsReadyPaths;
void RecordCapsReadyPaths()
{
    // Reads the flags at the moment of the callback, which is how the test tells that they were
    // set before the listeners ran.
    const GraphicsCaps& caps = GetGraphicsCaps();
    s_CapsReadyPaths.push_back(std::string(caps.supportsDeferredLighting ? "lighting" : "-") + "," +
                               (caps.supportsDeferredShading ? "shading" : "-"));
}

struct DeferredCase
{
    const char* what;
    uint32_t shaderBits;
    bool depthTarget;
    int renderTargets;
    int renderer;
    bool gpuFamily2;
    int memoryMB;
    bool lighting;
    bool shading;
};

TEST_F(GraphicsCapsTest, DeferredPathsFollowMemoryCapabilitiesAndTheRenderer)
{
    const uint32_t kBits = 0x81;
    // Lighting needs at least 450 MB, or 0 for unknown, together with capability bit 7 and a depth
    // render texture. Shading needs all of that and 4 render targets, and on renderer 16 the GPU
    // family flag too. The rows at 449 and 450 MB and at 3 and 4 targets pin both limits.
    const DeferredCase cases[] = {
        {"449 MB is too little", kBits, true, 4, 11, false, 449, false, false},
        {"450 MB", kBits, true, 4, 11, false, 450, true, true},
        {"unknown memory counts as enough", kBits, true, 4, 11, false, 0, true, true},
        {"three render targets: lighting only", kBits, true, 3, 11, false, 4096, true, false},
        {"no capability bit 7", 0x7F, true, 8, 11, true, 4096, false, false},
        {"no depth render texture", kBits, false, 8, 11, true, 4096, false, false},
        {"Metal without GPU family 2: lighting only", kBits, true, 8, 16, false, 4096, true, false},
        {"Metal with GPU family 2", kBits, true, 8, 16, true, 4096, true, true},
        {"Metal with too little memory", kBits, true, 8, 16, true, 300, false, false},
        {"the family flag is Metal's alone", kBits, true, 8, 8, false, 1024, true, true},
    };
    // The callback table is global, so the listener is unregistered at the end; left in, it would
    // go on recording in later tests.
    GetGlobalCallbackTable().initializedGfxDevice.Register(&RecordCapsReadyPaths);
    GraphicsCaps& caps = GetGraphicsCaps();
    for (const DeferredCase& c : cases)
    {
        caps.shaderCapabilityBits = c.shaderBits;
        caps.supportsRenderTextureFormat[kRTFormatDepth] = c.depthTarget;
        caps.maxRenderTargets = c.renderTargets;
        caps.isGPUFamily2 = c.gpuFamily2;
        // What an earlier resolution left must not stand.
        caps.supportsDeferredLighting = !c.lighting;
        caps.supportsDeferredShading = !c.shading;
        // Cleared for each row, so that the comparison with a one-element vector below checks the
        // number of calls as well as the flags.
        s_CapsReadyPaths.clear();
        caps.ResolveRenderingPathSupport(c.renderer, c.memoryMB);
        EXPECT_EQ(c.lighting, caps.supportsDeferredLighting) << c.what;
        EXPECT_EQ(c.shading, caps.supportsDeferredShading) << c.what;
        // The listeners hear of the capabilities once, with the paths already resolved.
        const std::string resolved = std::string(c.lighting ? "lighting" : "-") + "," + (c.shading ? "shading" : "-");
        EXPECT_EQ(std::vector<std::string>{resolved}, s_CapsReadyPaths) << c.what;
    }
    GetGlobalCallbackTable().initializedGfxDevice.Unregister(&RecordCapsReadyPaths);
}

int s_CapsTestMemoryMB = 0;

TEST_F(GraphicsCapsTest, TheResolutionAsksThePlatformForMemoryAndTheRealDeviceForItsRenderer)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.shaderCapabilityBits = 0x81;
    caps.supportsRenderTextureFormat[kRTFormatDepth] = true;
    caps.maxRenderTargets = 8;
    caps.isGPUFamily2 = false;

    // No platform query and no device: unknown memory, not Metal.
    SetGfxDevicePlatformHooks(nullptr);
    caps.ResolveRenderingPathSupport();
    EXPECT_TRUE(caps.supportsDeferredLighting && caps.supportsDeferredShading);

    // Static, so the hooks outlive the calls that use them through the pointer. The lambda reads a
    // global and captures nothing, so the memory size can change below without installing new
    // hooks.
    static const GfxDevicePlatformHooks kMemoryQuery = {nullptr, [] { return s_CapsTestMemoryMB; }, nullptr, nullptr,
                                                        nullptr};
    SetGfxDevicePlatformHooks(&kMemoryQuery);
    s_CapsTestMemoryMB = 449;
    caps.ResolveRenderingPathSupport();
    EXPECT_FALSE(caps.supportsDeferredLighting || caps.supportsDeferredShading);
    s_CapsTestMemoryMB = 450;
    caps.ResolveRenderingPathSupport();
    EXPECT_TRUE(caps.supportsDeferredLighting && caps.supportsDeferredShading);

    // Memory stays at 450 MB and the family flag at false, so the device is the one thing that
    // changes; with it installed shading goes off and lighting stays.
    CapsRendererDevice metal(kGfxRendererMetal);
    SetRealGfxDevice(&metal);
    caps.ResolveRenderingPathSupport();
    EXPECT_TRUE(caps.supportsDeferredLighting);
    EXPECT_FALSE(caps.supportsDeferredShading) << "Metal without GPU family 2";
    SetRealGfxDevice(nullptr);
}

// The fallback walk over formats 1 -> 2 -> 3 -> 1, which no real table may hold.
GfxFormat CyclicFallback(GfxFormat format)
{
    return static_cast<GfxFormat>(format % 3 + 1);
}
int s_CyclicFallbackCalls = 0;
GfxFormat CountedCyclicFallback(GfxFormat format)
{
    ++s_CyclicFallbackCalls;
    return CyclicFallback(format);
}

TEST_F(GraphicsCapsTest, FallbackSearchFindsTheFirstSupportedFormatOfTheChain)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    // No format has any usage at first; the fixture's destructor brings the saved bits back.
    std::memset(caps.formatUsageBits, 0, sizeof(caps.formatUsageBits));
    const uint32_t kSample = 1u << 1;
    // RGB9E5 falls back to RGB16 float, RGBA16 float, then RGBA32 float, which ends the chain.
    ASSERT_EQ(kGfxFormatRGB16_SFloat, GetGfxFormatDesc(kGfxFormatRGB9E5_UFloat).fallbackFormat);
    ASSERT_EQ(kGfxFormatRGBA16_SFloat, GetGfxFormatDesc(kGfxFormatRGB16_SFloat).fallbackFormat);
    ASSERT_EQ(kGfxFormatRGBA32_SFloat, GetGfxFormatDesc(kGfxFormatRGBA16_SFloat).fallbackFormat);
    ASSERT_EQ(kGfxFormatNone, GetGfxFormatDesc(kGfxFormatRGBA32_SFloat).fallbackFormat);

    EXPECT_EQ(kGfxFormatNone, caps.FindSupportedSampleFormat(kGfxFormatRGB9E5_UFloat)) << "nothing on the chain";
    // Support is added from the end of the chain towards its start, and the answer moves with it
    // each time: the walk begins at the format asked for and stops at the first one that has the
    // bit.
    caps.formatUsageBits[kGfxFormatRGBA32_SFloat] = kSample;
    EXPECT_EQ(kGfxFormatRGBA32_SFloat, caps.FindSupportedSampleFormat(kGfxFormatRGB9E5_UFloat));
    caps.formatUsageBits[kGfxFormatRGBA16_SFloat] = kSample;
    EXPECT_EQ(kGfxFormatRGBA16_SFloat, caps.FindSupportedSampleFormat(kGfxFormatRGB9E5_UFloat));
    caps.formatUsageBits[kGfxFormatRGB9E5_UFloat] = kSample;
    EXPECT_EQ(kGfxFormatRGB9E5_UFloat, caps.FindSupportedSampleFormat(kGfxFormatRGB9E5_UFloat));
    // Another bit is another question.
    EXPECT_EQ(kGfxFormatNone, caps.FindSupportedFormat(kGfxFormatRGB9E5_UFloat, 3));
    // Format none, a number outside the table and bit 40, which a 32-bit word does not have, give
    // no format.
    EXPECT_EQ(kGfxFormatNone, caps.FindSupportedFormat(kGfxFormatNone, 1));
    EXPECT_EQ(kGfxFormatNone, caps.FindSupportedFormat(static_cast<GfxFormat>(500), 1));
    EXPECT_EQ(kGfxFormatNone, caps.FindSupportedFormat(kGfxFormatRGB9E5_UFloat, 40));
}

TEST_F(GraphicsCapsTest, AFallbackChainThatLoopsEndsWithNoFormat)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    std::memset(caps.formatUsageBits, 0, sizeof(caps.formatUsageBits));
    s_CyclicFallbackCalls = 0;
    // Nothing on the loop is supported, so only a bound on the steps can end the walk. A chain
    // without a loop cannot visit more formats than there are, which makes that count a bound that
    // cuts no real chain short.
    EXPECT_EQ(kGfxFormatNone, caps.FindSupportedFormat(static_cast<GfxFormat>(1), 1, &CountedCyclicFallback));
    EXPECT_LE(s_CyclicFallbackCalls, int(GraphicsCaps::kGraphicsFormatCount));
    // A supported format on the loop is still found.
    caps.formatUsageBits[3] = 1u << 1;
    EXPECT_EQ(static_cast<GfxFormat>(3), caps.FindSupportedFormat(static_cast<GfxFormat>(1), 1, &CyclicFallback));
}

TEST_F(GraphicsCapsTest, TheFormatTablesChainsAllEnd)
{
    // With nothing supported every walk runs to the end of its chain; one that ended only at the
    // bound would be a loop in the table.
    for (int start = 1; start < GraphicsCaps::kGraphicsFormatCount; ++start)
    {
        GfxFormat format = static_cast<GfxFormat>(start);
        int steps = 0;
        // The step limit keeps this loop finite on a bad table; a chain that used it up still
        // holds a format other than none, which the check reports.
        while (format != kGfxFormatNone && steps <= GraphicsCaps::kGraphicsFormatCount)
        {
            format = GetGfxFormatDesc(format).fallbackFormat;
            ++steps;
        }
        EXPECT_EQ(kGfxFormatNone, format) << "the chain from " << start << " loops";
    }
}

struct SupportCase
{
    const char* what;
    int mode;
    uint32_t ownBits;
    uint32_t fallbackBits;
    bool sampling;
    bool alt;
    bool render1;
};

TEST_F(GraphicsCapsTest, SupportQueriesByFallbackMode)
{
    // RGB9E5 (own word) has RGBA16 float (fallback word) two steps along its chain.
    const uint32_t kSample = 1u << 1;
    const uint32_t kAlt = 1u << 2;
    const uint32_t kRender1 = 1u << 4;
    // In these rows mode 1 alone looks along the chain; modes 0, 2 and -1 read the format's own
    // word. Bit 1 answers for SupportsSampling, bit 2 for SupportsRenderTextureAlt and bit 4 for
    // usage 1.
    const SupportCase cases[] = {
        {"mode 0, own bits", 0, kSample | kAlt | kRender1, 0, true, true, true},
        {"mode 0 ignores the fallback", 0, 0, kSample | kAlt | kRender1, false, false, false},
        {"mode 1 accepts the fallback", 1, 0, kSample | kAlt | kRender1, true, true, true},
        {"mode 1, nothing on the chain", 1, 0, 0, false, false, false},
        {"mode 2 does not search", 2, 0, kSample | kAlt | kRender1, false, false, false},
        {"mode 2, own bits", 2, kSample | kRender1, 0, true, false, true},
        {"mode -1 does not search", -1, 0, kSample, false, false, false},
    };
    GraphicsCaps& caps = GetGraphicsCaps();
    for (const SupportCase& c : cases)
    {
        // The RGB16 float word between the two stays empty, so mode 1 has to take both steps to
        // reach the fallback bits.
        std::memset(caps.formatUsageBits, 0, sizeof(caps.formatUsageBits));
        caps.formatUsageBits[kGfxFormatRGB9E5_UFloat] = c.ownBits;
        caps.formatUsageBits[kGfxFormatRGBA16_SFloat] = c.fallbackBits;
        EXPECT_EQ(c.sampling, caps.SupportsSampling(kGfxFormatRGB9E5_UFloat, c.mode)) << c.what;
        EXPECT_EQ(c.alt, caps.SupportsRenderTextureAlt(kGfxFormatRGB9E5_UFloat, c.mode)) << c.what;
        EXPECT_EQ(c.render1, caps.SupportsUsage(kGfxFormatRGB9E5_UFloat, 1, c.mode)) << c.what;
        // Usage 1 is bit 4 only: the render-target usage 0 (bit 3) is not it.
        EXPECT_FALSE(caps.SupportsUsage(kGfxFormatRGB9E5_UFloat, 0, c.mode)) << c.what;
    }
    // With every bit set, usages 4 and -1, format none and the number past the table are refused
    // for what they are, not for a missing bit.
    std::memset(caps.formatUsageBits, 0xFF, sizeof(caps.formatUsageBits));
    for (int usage = 0; usage < 4; ++usage)
        EXPECT_TRUE(caps.SupportsUsage(kGfxFormatRGBA8_UNorm, usage, 0)) << usage;
    EXPECT_FALSE(caps.SupportsUsage(kGfxFormatRGBA8_UNorm, 4, 0)) << "no usage 4";
    EXPECT_FALSE(caps.SupportsUsage(kGfxFormatRGBA8_UNorm, -1, 0));
    EXPECT_FALSE(caps.SupportsSampling(kGfxFormatNone, 1));
    EXPECT_FALSE(caps.SupportsSampling(static_cast<GfxFormat>(kGfxFormatCount), 1)) << "outside the table";
}

TEST(GraphicsCapsConstantBuffers, TheBuiltinBufferNamesHaveIdsInTheirOrder)
{
    const char* const names[] = {
        "VirelStereoGlobals",
        "VirelStereoGlobals_LeftRight",
        "VirelStereoEyeIndex",
        "VirelEyeIndex_Left",
        "VirelEyeIndex_Right",
        "VirelStereoEyeIndices",
        "VirelStereoEyeIndices_LeftRight",
        "VirelDrawCallInfo",
    };
    // Checked first because the loop below indexes names by the enum's count.
    ASSERT_EQ(int(sizeof(names) / sizeof(names[0])), int(kBuiltinConstantBufferCount));
    // -1 is also the id given for no such buffer, so the first real id has to be above it, and
    // strictly rising ids leave no two names sharing one.
    int32_t previous = -1;
    for (int i = 0; i < kBuiltinConstantBufferCount; ++i)
    {
        EXPECT_STREQ(names[i], GetBuiltinConstantBufferName(i));
        const int32_t id = GetBuiltinConstantBufferId(i);
        EXPECT_NE(-1, id) << names[i] << " is registered at start-up";
        EXPECT_STREQ(names[i], FastPropertyName::GetName(id));
        EXPECT_EQ(FastPropertyName::FromName(names[i]), id);
        EXPECT_GT(id, previous) << names[i] << " comes after the one before it";
        previous = id;
    }
    EXPECT_EQ(-1, GetBuiltinConstantBufferId(kBuiltinConstantBufferCount));
    EXPECT_EQ(-1, GetBuiltinConstantBufferId(-1));
    EXPECT_EQ(nullptr, GetBuiltinConstantBufferName(kBuiltinConstantBufferCount));
}
} // namespace
