/*
 * Checks what the device says of itself, how tests can replace those answers, and several objects
 * and lookups around it. The device reports its name, feature sets and sample counts from the
 * Vulkan driver until a setter overrides them for that one device. Probe answers, by contrast, are
 * set through free functions and not through a device, so the test that changes them also resets
 * them. Further tests cover validation messages, class lookup by name, mipmap counts and sampler
 * creation.
 */
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLRuntime.h"
#include "Kits/Metal/MTLSamplerState.h"
#include "Kits/Metal/Testing/MTLTestDevice.h"
#include "Kits/Metal/VulkanContext.h"
#include "Runtime/Core/Testing/GraphicsValidationCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
TEST(MTLDevice, AnswersLavapipesNameFeatureSetsAndSampleCounts)
{
    MTLTestDevice test;
    ASSERT_NE(nullptr, test.device);
    MTLDevice* device = test.device;
    // Lavapipe reports a device name that contains llvmpipe, the name of the rasteriser it is
    // built on.
    EXPECT_NE(nullptr, std::strstr(device->GetName(), "llvmpipe")) << device->GetName();
    // Lavapipe's eight colour attachments make family 2 (ASTC is stored decoded) and its indirect
    // draws from any instance the first family 3 set; the later ones need extended-range formats.
    for (int set : {MTLFeatureSet_iOS_GPUFamily1_v1, MTLFeatureSet_iOS_GPUFamily1_v2, MTLFeatureSet_iOS_GPUFamily1_v3,
                    MTLFeatureSet_iOS_GPUFamily1_v4, MTLFeatureSet_iOS_GPUFamily2_v1, MTLFeatureSet_iOS_GPUFamily2_v2,
                    MTLFeatureSet_iOS_GPUFamily2_v3, MTLFeatureSet_iOS_GPUFamily2_v4, MTLFeatureSet_iOS_GPUFamily3_v1})
        EXPECT_TRUE(device->SupportsFeatureSet(set)) << set;
    for (int set : {MTLFeatureSet_iOS_GPUFamily3_v2, MTLFeatureSet_iOS_GPUFamily3_v3})
        EXPECT_FALSE(device->SupportsFeatureSet(set)) << set;
    // Feature sets are bits of a 64-bit mask, so -1 and 64 have no bit; shifting by either would
    // be undefined, and the answer must be a plain no.
    EXPECT_FALSE(device->SupportsFeatureSet(-1));
    EXPECT_FALSE(device->SupportsFeatureSet(64));
    EXPECT_TRUE(device->RespondsToSupportsTextureSampleCount());
    EXPECT_TRUE(device->SupportsTextureSampleCount(1));
    EXPECT_TRUE(device->SupportsTextureSampleCount(4));
    // 0 and 3 are not sample counts a device can have, while 64 and 65 lie past the last bit of
    // the 64-bit mask in which bit n stands for n samples.
    for (int count : {0, 3, 64, 65})
        EXPECT_FALSE(device->SupportsTextureSampleCount(count)) << count;
}

// Asks the Vulkan loader directly, apart from the kit, so that the test can compare the context's
// own answer with it.
bool ValidationLayerInstalled()
{
    uint32_t count = 0;
    // The usual two calls: the first gives the number of layers, the second fills the array and
    // sets count to the number written. With no layers the loop does not run.
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    for (uint32_t i = 0; i < count; ++i)
        if (std::strcmp(layers[i].layerName, "VK_LAYER_KHRONOS_validation") == 0)
            return true;
    return false;
}

// Every device a test makes runs under the validation layer where it is installed, and what the
// layer says reaches the running test (held here, where the misuse is on purpose).
TEST(MTLDevice, RunsUnderTheValidationLayerWhichReportsAMisuseToTheTest)
{
    MTLTestDevice test;
    ASSERT_NE(nullptr, test.device);
    VulkanContext* vulkan = test.device->GetVulkan();
    // Must agree both ways: validated where the layer is installed, and not validated where it is
    // missing. Only then may the test skip itself.
    ASSERT_EQ(ValidationLayerInstalled(), vulkan->Validated());
    if (!vulkan->Validated())
        GTEST_SKIP() << "the validation layer is not installed";
    // Has to exist before the misuse below; messages that arrive while it is in scope are kept in
    // it instead of failing the test.
    ExpectedGraphicsMessages expected;
    VkBufferCreateInfo info = VulkanInfo<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = 0; // buffers have bytes
    info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    // The layer reports the misuse but does not stop the call, so the driver may still make a
    // buffer, which then has to be destroyed.
    if (vkCreateBuffer(vulkan->device, &info, nullptr, &buffer) == VK_SUCCESS)
        vkDestroyBuffer(vulkan->device, buffer, nullptr);
    // One misuse may bring several messages, so the count is a lower bound and the text is
    // searched for the rule that was broken.
    EXPECT_GE(expected.Count(), 1);
    EXPECT_NE(std::string::npos, expected.Messages().find("VUID-VkBufferCreateInfo-size")) << expected.Messages();
}

TEST(MTLDevice, TestsSetItsAnswers)
{
    MTLTestDevice test;
    ASSERT_NE(nullptr, test.device);
    test.device->SetName("Apple A9 GPU");
    // Bit n stands for the feature set numbered n. The mask replaces the device's own answers and
    // is not added to them: the family 2 set asked for below is one that lavapipe supports by
    // itself.
    test.device->SetFeatureSets((1ull << MTLFeatureSet_iOS_GPUFamily3_v2) | 1ull);
    // Here bit n stands for n samples, so this allows 1, 2 and 32. A count of 4, which the device
    // supports unaided, is now refused.
    test.device->SetSampleCounts((1ull << 1) | (1ull << 2) | (1ull << 32));
    test.device->SetAnswersSampleCountQuery(false);
    EXPECT_STREQ("Apple A9 GPU", test.device->GetName());
    EXPECT_TRUE(test.device->SupportsFeatureSet(MTLFeatureSet_iOS_GPUFamily3_v2));
    EXPECT_FALSE(test.device->SupportsFeatureSet(MTLFeatureSet_iOS_GPUFamily2_v1));
    EXPECT_TRUE(test.device->SupportsTextureSampleCount(32));
    EXPECT_FALSE(test.device->SupportsTextureSampleCount(4));
    EXPECT_FALSE(test.device->RespondsToSupportsTextureSampleCount());
}

TEST(MTLRuntime, FindsDescriptorClassesByNameAndAnswersProbes)
{
    const MTLBundle* bundle = MTLGetFrameworkBundle();
    ASSERT_NE(nullptr, bundle);
    const MTLClass* textureClass = bundle->ClassNamed("MTLTextureDescriptor");
    ASSERT_NE(nullptr, textureClass);
    MTLObject* made = textureClass->New();
    // The lookup returns the base type, so the cast proves that the name led to the right class.
    ASSERT_NE(nullptr, dynamic_cast<MTLTextureDescriptor*>(made));
    made->Release();
    EXPECT_NE(nullptr, bundle->ClassNamed("MTLSamplerDescriptor"));
    // Names the bundle does not know, and a null name, give null rather than an error.
    EXPECT_EQ(nullptr, bundle->ClassNamed("NSObject"));
    EXPECT_EQ(nullptr, bundle->ClassNamed(nullptr));

    EXPECT_TRUE(MTLProtocolHasRequiredInstanceMethod("MTLRenderCommandEncoder", "setVertexBufferOffset:atIndex:"));
    EXPECT_TRUE(MTLClassHasProperty("MTLTextureDescriptor", "usage"));
    EXPECT_FALSE(MTLClassHasProperty("MTLTextureDescriptor", "swizzle"));
    // The answer set here is not tied to an object of this test and would carry over into later
    // tests in the same process. The checks up to the reset are EXPECTs, which do not return
    // early, so the reset is always reached.
    MTLSetProbeAnswer("MTLTextureDescriptor", "usage", 0);
    EXPECT_FALSE(MTLClassHasProperty("MTLTextureDescriptor", "usage"));
    MTLResetProbeAnswers();
    EXPECT_TRUE(MTLClassHasProperty("MTLTextureDescriptor", "usage"));
}

// The larger side sets the number of levels, halved and rounded down until it is 1. From 256 that
// takes 8 halvings, so 9 levels, also for 256 x 16; 5 x 3 goes 5, 2, 1 and has 3. Without mipmaps
// there is one level whatever the size.
TEST(MTLTextureDescriptor, Texture2DDescriptorCountsLevelsDownToOnePixel)
{
    struct Case
    {
        uint32_t width, height;
        bool mipmapped;
        uint32_t levels;
    };
    for (const Case& c : {Case{256, 256, true, 9}, Case{256, 16, true, 9}, Case{5, 3, true, 3}, Case{1, 1, true, 1},
                          Case{256, 256, false, 1}})
    {
        MTLTextureDescriptor* descriptor =
            MTLTextureDescriptor::Texture2DDescriptor(MTLPixelFormatRGBA8Unorm, c.width, c.height, c.mipmapped);
        EXPECT_EQ(c.levels, descriptor->mipmapLevelCount) << c.width << "x" << c.height;
        EXPECT_EQ(MTLTextureType2D, descriptor->textureType);
        descriptor->Release();
    }
}
} // namespace

namespace
{
TEST(MTLSamplerState, IsMadeFromItsDescriptorWithAnisotropyUpToSixteen)
{
    MTLTestDevice test;
    ASSERT_NE(nullptr, test.device);
    MTLSamplerDescriptor descriptor;
    descriptor.minFilter = descriptor.magFilter = MTLSamplerMinMagFilterLinear;
    descriptor.mipFilter = MTLSamplerMipFilterLinear;
    // Twice the limit, so the value read back from the sampler must be 16. The sampler's stored
    // descriptor is therefore what it really uses, not a plain copy of the request.
    descriptor.maxAnisotropy = 32;
    descriptor.sAddressMode = MTLSamplerAddressModeMirrorClampToEdge;
    descriptor.compareFunction = MTLCompareFunctionGreaterEqual;
    descriptor.label = "Shadow";
    MTLSamplerState* sampler = test.device->NewSamplerState(&descriptor);
    ASSERT_NE(nullptr, sampler);
    EXPECT_NE(nullptr, sampler->GetVulkanSampler());
    EXPECT_STREQ("Shadow", sampler->GetLabel());
    EXPECT_EQ(16u, sampler->GetDescriptor().maxAnisotropy);
    EXPECT_EQ(MTLCompareFunctionGreaterEqual, sampler->GetDescriptor().compareFunction);
    sampler->Release();
    // A missing descriptor gives no sampler.
    EXPECT_EQ(nullptr, test.device->NewSamplerState(nullptr));
}
} // namespace
