// Samplers and texture binding on the Metal device: the sampler cache and its labels, the
// default texture, skipped and repeated bindings, and the bindings a new render encoder gets,
// seen through the kit's recording back end.
#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLSamplerState.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/Testing/metal/GfxDeviceMetalTestSupport.h"
#include "Runtime/GfxDevice/metal/MetalSamplers.h"

#include <cstring>
#include <new>
#include <vector>

namespace
{
// Each test starts inside a frame with one render encoder open, and calls are recorded only from
// then on, so log counts cover what the test itself does. Texture() uploads a small texture and
// gives it sampling parameters, and Bind() sends it to one stage through the device. The checks
// then read the encoder's bindings for what ended up bound, or the call log for which calls were
// made. Fragment() reads the encoder opened in SetUp, so a test that ends that encoder must look
// at the next one instead.
class MetalSamplersTest : public GfxDeviceMetalTest
{
protected:
    void SetUp() override
    {
        Create();
        // A fatal assertion inside Create() only returns from Create(), so the failure has to be
        // checked here before the device is used.
        if (HasFatalFailure())
            return;
        Device().BeginFrameWithSurfaces(Provider().GetColorSurface(), Provider().GetDepthSurface());
        m_Encoder = Device().BeginRenderEncoder(nullptr);
        ASSERT_NE(nullptr, m_Encoder);
        // Recording starts after the encoder is open, because opening it sets a sampler in every
        // slot and those calls would spoil the counts.
        Log().SetRecording(true);
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that failed, when there may be no provider or no device
        // whose log could be switched off.
        if (m_Display.provider && Provider().GetDevice() != nullptr)
            Log().SetRecording(false);
        GfxDeviceMetalTest::TearDown();
    }
    MTLCallLog& Log() { return Provider().GetDevice()->GetCallLog(); }
    MetalTextureBindings& Bindings() { return Device().GetTextureBindings(); }
    // The defaults clamp U but repeat V and W, so swapped axes would show. A compareMode of 1
    // gives a sampler without comparison and 0 gives a comparing one.
    TextureHandle Texture(int filter = kTexFilterBilinear, int wrapU = kTexWrapClamp, int wrapV = kTexWrapRepeat,
                          int wrapW = kTexWrapRepeat, int anisotropy = 1, int compareMode = 1)
    {
        const TextureHandle handle = GfxDevice::NextTextureID();
        const std::vector<uint8_t> texels(4 * 4 * 4, 0x80);
        Device().UploadTexture2D(handle, 2, texels.data(), int(texels.size()), 4, 4,
                                 GetGfxFormatForTextureFormat(kTexFormatRGBA32, false), 1, 0, 0);
        GfxTextureParams params;
        params.filter = filter;
        params.wrapU = wrapU;
        params.wrapV = wrapV;
        params.wrapW = wrapW;
        params.anisotropy = anisotropy;
        params.compareMode = compareMode;
        Device().SetTextureParams(handle, params);
        return handle;
    }
    void Bind(int stage, int slot, int samplerSlot, TextureHandle handle)
    {
        const GfxTextureBinding binding = {slot, samplerSlot, handle};
        Device().SetTextures(stage, 1, &binding);
    }
    const MTLStageBindings& Fragment() const { return m_Encoder->GetFragmentBindings(); }
    MTLRenderCommandEncoder* m_Encoder = nullptr;
};

TEST_F(MetalSamplersTest, TexturesOfEqualSettingsShareOneLabelledSampler)
{
    const TextureHandle a = Texture();
    const TextureHandle b = Texture();
    // The encoder's slots hold the all-zero key's sampler already.
    const size_t before = Bindings().GetSamplerCount();
    Bind(kMetalStageFragment, 0, 0, a);
    Bind(kMetalStageFragment, 1, 1, b);
    // Two binds add one sampler: the first makes it and the second finds it under the same
    // settings.
    EXPECT_EQ(before + 1, Bindings().GetSamplerCount());
    ASSERT_TRUE(Fragment().samplers[0]);
    EXPECT_EQ(Fragment().samplers[0].Get(), Fragment().samplers[1].Get());
    // The label holds the filter and then the U, V and W wraps: bilinear gives 1, and clamp,
    // repeat, repeat give 100.
    EXPECT_STREQ("Sampler_flt1_wrap100", Fragment().samplers[0]->GetLabel());
    const MTLSamplerSettings& made = Fragment().samplers[0]->GetDescriptor();
    EXPECT_EQ(MTLSamplerMinMagFilterLinear, made.minFilter);
    EXPECT_EQ(MTLSamplerMipFilterNearest, made.mipFilter);
    EXPECT_EQ(MTLSamplerAddressModeClampToEdge, made.sAddressMode);
    EXPECT_EQ(MTLSamplerAddressModeRepeat, made.tAddressMode);
    EXPECT_EQ(GetNativeTexture(a), Fragment().textures[0].Get());
    EXPECT_EQ(GetNativeTexture(b), Fragment().textures[1].Get());
}

TEST_F(MetalSamplersTest, KeysDecideFiltersWrapsAnisotropyAndComparison)
{
    // The one wrap value goes to all three axes, and the loop checks it on R, the axis the sharing
    // test leaves out.
    struct Case
    {
        const char* name;
        int filter, wrap, anisotropy, compareMode;
        MTLSamplerMipFilter mip;
        MTLSamplerAddressMode address;
        uint32_t maxAnisotropy;
        MTLCompareFunction compare;
    };
    // Anisotropy of 0 and 1 both end as 1, while 32 is cut to 16. Only the last row, with
    // compareMode 0, expects a real comparison.
    const Case cases[] = {
        {"point", kTexFilterNearest, kTexWrapRepeat, 0, 1, MTLSamplerMipFilterNearest, MTLSamplerAddressModeRepeat, 1,
         MTLCompareFunctionNever},
        {"trilinear mirror", kTexFilterTrilinear, kTexWrapMirror, 1, 1, MTLSamplerMipFilterLinear,
         MTLSamplerAddressModeMirrorRepeat, 1, MTLCompareFunctionNever},
        {"mirror once samples as mirror", kTexFilterBilinear, kTexWrapMirrorOnce, 1, 1, MTLSamplerMipFilterNearest,
         MTLSamplerAddressModeMirrorRepeat, 1, MTLCompareFunctionNever},
        {"anisotropy 32 is 16", kTexFilterTrilinear, kTexWrapRepeat, 32, 1, MTLSamplerMipFilterLinear,
         MTLSamplerAddressModeRepeat, 16, MTLCompareFunctionNever},
        {"shadow maps compare in the reversed depth direction", kTexFilterBilinear, kTexWrapClamp, 1, 0,
         MTLSamplerMipFilterNearest, MTLSamplerAddressModeClampToEdge, 1, MTLCompareFunctionGreaterEqual},
    };
    int slot = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case takes its own slot, so what it reads back cannot be left over from the case
        // before.
        Bind(kMetalStageFragment, slot, slot, Texture(c.filter, c.wrap, c.wrap, c.wrap, c.anisotropy, c.compareMode));
        ASSERT_TRUE(Fragment().samplers[slot]);
        const MTLSamplerSettings& made = Fragment().samplers[slot]->GetDescriptor();
        EXPECT_EQ(c.mip, made.mipFilter);
        EXPECT_EQ(c.address, made.rAddressMode);
        EXPECT_EQ(c.maxAnisotropy, made.maxAnisotropy);
        EXPECT_EQ(c.compare, made.compareFunction);
        ++slot;
    }
    // The next texture pairs the nearest filter with comparison, which no earlier case did. Its
    // sampler is therefore made after this change and cannot be a cached one that compares the
    // other way.
    GetGraphicsCaps().usesReversedDepth = false;
    Bind(kMetalStageFragment, slot, slot,
         Texture(kTexFilterNearest, kTexWrapClamp, kTexWrapClamp, kTexWrapClamp, 1, 0));
    EXPECT_EQ(MTLCompareFunctionLessEqual, Fragment().samplers[slot]->GetDescriptor().compareFunction);
}

TEST_F(MetalSamplersTest, IdZeroBindsNothingAndAnUnknownIdTheDefaultTexture)
{
    const GfxTextureBinding none = {0, 0, TextureHandle()};
    // The direct call shows the return value and the next one takes the path through the device;
    // the empty log covers both.
    EXPECT_FALSE(Bindings().BindTexture(kMetalStageFragment, 0, 0, TextureHandle(), m_Encoder, nullptr));
    Device().SetTextures(kMetalStageFragment, 1, &none);
    EXPECT_TRUE(Log().GetEntries().empty());
    EXPECT_FALSE(Fragment().textures[0]);

    TextureHandle unknown;
    unknown.m_ID = 0x7777;
    // Texture slot 2 and sampler slot 3 differ, so mixing up the two indices would fail the checks
    // below.
    EXPECT_TRUE(Bindings().BindTexture(kMetalStageFragment, 2, 3, unknown, m_Encoder, nullptr));
    MTLTexture* fallback = Fragment().textures[2].Get();
    ASSERT_NE(nullptr, fallback);
    EXPECT_EQ(4u, fallback->GetWidth());
    EXPECT_EQ(MTLPixelFormatRGBA8Unorm, fallback->GetPixelFormat());
    // The buffer starts as 0xFF, so the zeros expected below can only come from the texture: 4
    // rows of 16 bytes, 64 in all.
    std::vector<uint8_t> texels(64, 0xFF);
    fallback->GetBytes(texels.data(), 16, 0, MTLRegionMake2D(0, 0, 4, 4), 0, 0);
    EXPECT_EQ(std::vector<uint8_t>(64, 0), texels) << "transparent black";
    ASSERT_TRUE(Fragment().samplers[3]);
    const MTLSamplerSettings& sampler = Fragment().samplers[3]->GetDescriptor();
    EXPECT_EQ(MTLSamplerMinMagFilterNearest, sampler.magFilter);
    // An untouched slot would hold a repeating sampler, so clamp shows that this bind did set slot
    // 3.
    EXPECT_EQ(MTLSamplerAddressModeClampToEdge, sampler.sAddressMode);
}

TEST_F(MetalSamplersTest, RepeatedBindingsAreSkippedButAReuploadedTextureIsBoundAgain)
{
    const TextureHandle handle = Texture();
    Bind(kMetalStageFragment, 0, 0, handle);
    Bind(kMetalStageFragment, 0, 0, handle);
    EXPECT_EQ(1, Log().Count("setFragmentTexture:atIndex: 0"));
    EXPECT_EQ(1, Log().Count("setFragmentSamplerState:atIndex: 0"));

    const std::vector<uint8_t> texels(8 * 8 * 4, 0x40);
    // The second upload leaves a different native texture under the same id. A skip decided by the
    // id alone would keep the encoder on the 4 by 4 one.
    Device().UploadTexture2D(handle, 2, texels.data(), int(texels.size()), 8, 8,
                             GetGfxFormatForTextureFormat(kTexFormatRGBA32, false), 1, 0, 0);
    Bind(kMetalStageFragment, 0, 0, handle);
    EXPECT_EQ(2, Log().Count("setFragmentTexture:atIndex: 0")) << "the same id now names another texture";
    EXPECT_EQ(GetNativeTexture(handle), Fragment().textures[0].Get());
    EXPECT_EQ(8u, Fragment().textures[0]->GetWidth());

    // The vertex stage keeps its own slots.
    Bind(kMetalStageVertex, 0, 0, handle);
    // Fragment slot 0 already holds this texture, so a record shared between the stages would have
    // skipped the call.
    EXPECT_EQ(1, Log().Count("setVertexTexture:atIndex: 0"));
    EXPECT_EQ(GetNativeTexture(handle), m_Encoder->GetVertexBindings().textures[0].Get());
}

TEST_F(MetalSamplersTest, ANewEncoderGetsEveryTextureAndEverySamplerSlot)
{
    Bind(kMetalStageFragment, 3, 2, Texture());
    Bind(kMetalStageVertex, 1, 0, Texture(kTexFilterNearest));
    // Clearing here leaves only the calls made by the change of encoder to be counted.
    Log().Clear();
    Device().EndRenderEncoder();
    // A Metal encoder inherits no bindings from the one before it, so the device has to set them
    // again from its own record.
    MTLRenderCommandEncoder* next = Device().BeginRenderEncoder(nullptr);
    ASSERT_NE(nullptr, next);
    // Without a slot number the text matches the calls for every slot, so this count and the next
    // together show that slot 3 alone was set.
    EXPECT_EQ(1, Log().Count("setFragmentTexture:atIndex: "));
    EXPECT_EQ(1, Log().Count("setFragmentTexture:atIndex: 3"));
    EXPECT_EQ(1, Log().Count("setVertexTexture:atIndex: 1"));
    EXPECT_EQ(16, Log().Count("setVertexSamplerState:atIndex: "));
    EXPECT_EQ(16, Log().Count("setFragmentSamplerState:atIndex: "));
    for (int slot = 0; slot < 16; ++slot)
        EXPECT_TRUE(next->GetFragmentBindings().samplers[slot]) << slot;
    // Slots never bound take the all-zero key: point filtering, repeat.
    EXPECT_STREQ("Sampler_flt0_wrap000", next->GetFragmentBindings().samplers[5]->GetLabel());
    EXPECT_STREQ("Sampler_flt1_wrap100", next->GetFragmentBindings().samplers[2]->GetLabel());
}

// The bindings start with no texture in any slot whatever their memory held before, so a new
// encoder binds nothing but the samplers.
TEST_F(MetalSamplersTest, BindingsMadeOverOldMemoryRebindNoTexture)
{
    alignas(MetalTextureBindings) unsigned char storage[sizeof(MetalTextureBindings)];
    std::memset(storage, 0xFF, sizeof(storage));
    // Without parentheses after the type, the language does not zero the memory first, so any
    // field the constructor left unset would still hold 0xFF bytes.
    MetalTextureBindings* bindings = new (storage) MetalTextureBindings;
    ConsoleCapture console;
    Log().Clear();
    bindings->ReapplyTextureBindings(m_Encoder);
    EXPECT_EQ(0, Log().Count("setFragmentTexture:atIndex: "));
    EXPECT_EQ(0, Log().Count("setVertexTexture:atIndex: "));
    // The encoder already has samplers from the device's own bindings, yet all 16 are set again:
    // reapplying does not skip.
    EXPECT_EQ(16, Log().Count("setFragmentSamplerState:atIndex: "));
    EXPECT_EQ("", console.Text());
    // The object lives in a local array, so nothing else runs its destructor.
    bindings->~MetalTextureBindings();
}

TEST_F(MetalSamplersTest, ComputeBindingsAreAlwaysSet)
{
    // A Metal command buffer allows one open encoder at a time, so the render encoder ends before
    // the compute one is made.
    Device().EndRenderEncoder();
    MTLComputeCommandEncoder* compute = Device().GetCommandContext().NewComputeEncoder();
    ASSERT_NE(nullptr, compute);
    const TextureHandle handle = Texture();
    Bind(kMetalStageCompute, 4, 1, handle);
    Bind(kMetalStageCompute, 4, 1, handle);
    // Two identical binds give two calls for both texture and sampler, where a render stage would
    // have skipped the second.
    EXPECT_EQ(2, Log().Count("setTexture:atIndex: 4"));
    EXPECT_EQ(2, Log().Count("setSamplerState:atIndex: 1"));
    EXPECT_EQ(GetNativeTexture(handle), compute->GetBindings().textures[4].Get());
}
} // namespace
