// Render states on the Metal device: one handle per descriptor, the dirty flags of the current
// states, the translation tables, the depth-stencil states with their labels and stencil faces,
// and the render-pass format table.
#include "Kits/Metal/MTLDepthStencilState.h"
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/GfxDevice/Testing/metal/GfxDeviceMetalTestSupport.h"
#include "Runtime/GfxDevice/metal/MetalStateCaches.h"
#include "Runtime/GfxDevice/metal/MetalStateTables.h"

#include <cstring>

namespace
{
// Gives a blend descriptor whose targets write all four channels with source factor one and
// destination factor zero. Two calls must give equal descriptors, since a test looks up one handle
// through two separate calls.
BlendStateDesc PassThroughBlend()
{
    BlendStateDesc desc;
    // Zeroing the whole struct first fixes any padding and each field not set below, the
    // destination factors among them, so no stack garbage can make two equal descriptors differ.
    std::memset(&desc, 0, sizeof(desc));
    for (BlendTargetDesc& target : desc.renderTargets)
    {
        target.writeMask = 15;
        target.srcBlend = target.srcBlendAlpha = 1;
    }
    return desc;
}

// Builds an enabled two-sided stencil descriptor. Each face lists its compare number and then its
// pass, fail and depth-fail operations. The two faces use different operations, so a test can tell
// which face ended up where.
StencilStateDesc Stencil(uint8_t frontFunc, uint8_t backFunc)
{
    StencilStateDesc desc = {};
    desc.stencilEnable = 1;
    // The two masks share no bit, so a mix-up of read and write mask would show in the checks on
    // 0x0F and 0xF0.
    desc.readMask = 0x0F;
    desc.writeMask = 0xF0;
    desc.front = {frontFunc, 2, 1, 3};
    desc.back = {backFunc, 7, 6, 5};
    return desc;
}

TEST(MetalStateHandles, EqualDescriptorsGiveOneHandleThatKeepsItsDescriptor)
{
    MetalStateHandles handles;
    BlendStateDesc blend = PassThroughBlend();
    const CachedBlendState* opaque = handles.CreateBlendState(blend);
    // Just one field of the fourth target changes, so a comparison that looked only at the first
    // target would wrongly return the opaque handle.
    blend.renderTargets[3].writeMask = 7;
    const CachedBlendState* masked = handles.CreateBlendState(blend);
    EXPECT_NE(opaque, masked);
    // The local descriptor has been edited since the first handle was made. A fresh equal
    // descriptor must still find that handle, so the stored copy cannot depend on the caller's
    // struct.
    EXPECT_EQ(opaque, handles.CreateBlendState(PassThroughBlend()));
    EXPECT_EQ(7, MetalStateHandles::GetDesc(masked).renderTargets[3].writeMask);
    // Three creations with two distinct descriptors leave two states; a repeated lookup adds
    // nothing.
    EXPECT_EQ(2u, handles.GetBlendStateCount());

    // The first number is the depth write flag and the second the compare number, as the reads
    // through GetDesc below show.
    const DepthStateDesc lessWrite = {1, 2};
    const CachedDepthState* depth = handles.CreateDepthState(lessWrite);
    // Many more states later, the first handle is the same and still reads its descriptor.
    for (int i = 0; i < 200; ++i)
        handles.CreateDepthState(DepthStateDesc{uint8_t(i & 1), uint8_t(i)});
    // The loop pairs even numbers with write flag 0 and odd ones with 1, so compare 2 came up as
    // {0, 2} and never as {1, 2}. This lookup therefore has to find the state made before the
    // loop, at an address that all the additions left unchanged.
    EXPECT_EQ(depth, handles.CreateDepthState(lessWrite));
    EXPECT_EQ(2, MetalStateHandles::GetDesc(depth).depthFunc);
    EXPECT_EQ(1, MetalStateHandles::GetDesc(depth).depthWrite);

    const CachedStencilState* stencil = handles.CreateStencilState(Stencil(3, 4));
    EXPECT_EQ(stencil, handles.CreateStencilState(Stencil(3, 4)));
    // Only the compare number of the back face differs, so both faces have to take part in the
    // comparison.
    EXPECT_NE(stencil, handles.CreateStencilState(Stencil(3, 5)));

    // The raster descriptor's padding is not part of what it is known by.
    RasterStateDesc a, b;
    // Different fill bytes leave a and b unequal wherever there is padding, while the loop gives
    // their four fields the same values. A lookup on raw bytes could make two states here, and the
    // count below would be 2.
    std::memset(&a, 0x00, sizeof(a));
    std::memset(&b, 0xAB, sizeof(b));
    for (RasterStateDesc* r : {&a, &b})
    {
        r->cullMode = 2;
        r->depthBias = -3;
        r->slopeScaledDepthBias = 1.5f;
        r->depthClip = 1;
    }
    const CachedRasterState* raster = handles.CreateRasterState(a);
    EXPECT_EQ(raster, handles.CreateRasterState(b));
    EXPECT_EQ(1u, handles.GetRasterStateCount());
    EXPECT_EQ(-3, MetalStateHandles::GetDesc(raster).depthBias);
}

TEST(MetalStateTables, TranslateTheEngineNumbers)
{
    // The position in this array is the engine number, so the order of the entries is the thing
    // being tested: 5 is source alpha and 10 is one minus source alpha.
    const MTLBlendFactor factors[] = {MTLBlendFactorZero,
                                      MTLBlendFactorOne,
                                      MTLBlendFactorDestinationColor,
                                      MTLBlendFactorSourceColor,
                                      MTLBlendFactorOneMinusDestinationColor,
                                      MTLBlendFactorSourceAlpha,
                                      MTLBlendFactorOneMinusSourceColor,
                                      MTLBlendFactorDestinationAlpha,
                                      MTLBlendFactorOneMinusDestinationAlpha,
                                      MTLBlendFactorSourceAlphaSaturated,
                                      MTLBlendFactorOneMinusSourceAlpha};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(factors[i], GetMetalBlendFactor(i)) << i;
    // 11 is the first number past the table and falls back to the zero factor.
    EXPECT_EQ(MTLBlendFactorZero, GetMetalBlendFactor(11));

    const MTLBlendOperation operations[] = {MTLBlendOperationAdd, MTLBlendOperationSubtract,
                                            MTLBlendOperationReverseSubtract, MTLBlendOperationMin,
                                            MTLBlendOperationMax};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(operations[i], GetMetalBlendOperation(i)) << i;
    // Numbers past the five operations fall back to Add, both just beyond the end and far from it.
    for (int i : {5, 20, 35})
        EXPECT_EQ(MTLBlendOperationAdd, GetMetalBlendOperation(i)) << i;

    // One engine number is translated by two functions. Depth is reversed, so the depth column
    // mirrors the ordered compares, while stencil values keep their plain meaning.
    struct Compare
    {
        int engine;
        MTLCompareFunction stencil;
        MTLCompareFunction depth;
    };
    // Less, 2, becomes Greater for depth, and less-equal, 4, becomes greater-equal; equal,
    // not-equal, never and always have no direction and stay. The two columns also part at -1,
    // where stencil passes always and depth never passes.
    const Compare compares[] = {
        {-1, MTLCompareFunctionAlways, MTLCompareFunctionNever},
        {0, MTLCompareFunctionAlways, MTLCompareFunctionAlways},
        {1, MTLCompareFunctionNever, MTLCompareFunctionNever},
        {2, MTLCompareFunctionLess, MTLCompareFunctionGreater},
        {3, MTLCompareFunctionEqual, MTLCompareFunctionEqual},
        {4, MTLCompareFunctionLessEqual, MTLCompareFunctionGreaterEqual},
        {5, MTLCompareFunctionGreater, MTLCompareFunctionLess},
        {6, MTLCompareFunctionNotEqual, MTLCompareFunctionNotEqual},
        {7, MTLCompareFunctionGreaterEqual, MTLCompareFunctionLessEqual},
        {8, MTLCompareFunctionAlways, MTLCompareFunctionAlways},
    };
    for (const Compare& c : compares)
    {
        EXPECT_EQ(c.stencil, GetMetalCompareFunction(c.engine)) << c.engine;
        EXPECT_EQ(c.depth, GetMetalDepthCompareFunction(c.engine)) << c.engine;
    }

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(MTLStencilOperation(i), GetMetalStencilOperation(i)) << i; // numbered alike
    // A number past the eight operations gives Keep, which leaves the stored stencil value alone.
    EXPECT_EQ(MTLStencilOperationKeep, GetMetalStencilOperation(8));

    EXPECT_EQ(MTLCullModeNone, GetMetalCullMode(0));
    EXPECT_EQ(MTLCullModeFront, GetMetalCullMode(1));
    EXPECT_EQ(MTLCullModeBack, GetMetalCullMode(2));

    // Numbers 0 and 2 both become plain triangles, so the engine number cannot be recovered from
    // the Metal type.
    const MTLPrimitiveType topologies[] = {MTLPrimitiveTypeTriangle,  MTLPrimitiveTypeTriangleStrip,
                                           MTLPrimitiveTypeTriangle,  MTLPrimitiveTypeLine,
                                           MTLPrimitiveTypeLineStrip, MTLPrimitiveTypePoint};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(topologies[i], GetMetalPrimitiveType(i)) << i;

    // A vertex format is chosen by a component type number together with a component count.
    struct Vertex
    {
        int format, dimension;
        MTLVertexFormat metal;
    };
    // The rows sample each type number rather than every pairing. A count of 0 or 5 is invalid,
    // and so is type 13, one past the last. Type 1 with a single component is invalid too,
    // although the same type with two components works.
    const Vertex vertices[] = {
        {0, 1, MTLVertexFormatFloat},
        {0, 4, MTLVertexFormatFloat4},
        {1, 1, MTLVertexFormatInvalid},
        {1, 2, MTLVertexFormatHalf2},
        {2, 4, MTLVertexFormatUChar4Normalized},
        {3, 3, MTLVertexFormatUChar3Normalized},
        {4, 2, MTLVertexFormatChar2Normalized},
        {5, 4, MTLVertexFormatUShort4Normalized},
        {6, 3, MTLVertexFormatShort3Normalized},
        {7, 4, MTLVertexFormatUChar4},
        {8, 2, MTLVertexFormatChar2},
        {9, 3, MTLVertexFormatUShort3},
        {10, 4, MTLVertexFormatShort4},
        {11, 1, MTLVertexFormatUInt},
        {12, 3, MTLVertexFormatInt3},
        {0, 0, MTLVertexFormatInvalid},
        {0, 5, MTLVertexFormatInvalid},
        {13, 1, MTLVertexFormatInvalid},
    };
    for (const Vertex& v : vertices)
        EXPECT_EQ(v.metal, GetMetalVertexFormat(v.format, v.dimension)) << v.format << " x " << v.dimension;
}

// Gives each test a fresh device, access to its call log and small textures that live as long as
// the fixture object.
class MetalStateCachesTest : public GfxDeviceMetalTest
{
protected:
    void SetUp() override { Create(); }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after SetUp has failed, so the provider and the device are
        // checked before the log is reached. Recording is turned off before the base class tears
        // down.
        if (m_Display.provider && Provider().GetDevice() != nullptr)
            Log().SetRecording(false);
        GfxDeviceMetalTest::TearDown();
    }
    MTLCallLog& Log() { return Provider().GetDevice()->GetCallLog(); }
    // Makes a 4x4 render target. More than one sample changes the texture type and the storage
    // mode along with the count. The returned pointer is borrowed, because the fixture holds the
    // reference.
    MTLTexture* Texture(MTLPixelFormat format, uint32_t samples = 1)
    {
        MTLTextureDescriptor descriptor;
        descriptor.pixelFormat = format;
        descriptor.width = descriptor.height = 4;
        descriptor.sampleCount = samples;
        descriptor.textureType = samples > 1 ? MTLTextureType2DMultisample : MTLTextureType2D;
        descriptor.storageMode = samples > 1 ? MTLStorageModePrivate : MTLStorageModeShared;
        descriptor.usage = MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead;
        MTLTexture* texture = Provider().GetDevice()->NewTexture(&descriptor);
        // Adopt takes over the reference that came from NewTexture, so callers must not release
        // the texture themselves.
        m_Textures.push_back(MTLStrong<MTLTexture>::Adopt(texture));
        return texture;
    }
    // The target descriptions in the tests hold plain pointers, so this list is what keeps their
    // textures alive until the test is over.
    std::vector<MTLStrong<MTLTexture>> m_Textures;
};

TEST_F(MetalStateCachesTest, OnlyAChangedDepthOrStencilStateMakesTheDepthStencilStateDirty)
{
    GfxDeviceMetal& device = Device();
    const CachedDepthState* less = device.CreateDepthState(DepthStateDesc{1, 2});
    const CachedDepthState* always = device.CreateDepthState(DepthStateDesc{0, 8});
    const CachedStencilState* stencil = device.CreateStencilState(Stencil(3, 3));
    const CachedRasterState* back = device.CreateRasterState(RasterStateDesc{2, 0, 0.0f, 1});
    device.SetDepthState(less);
    device.SetStencilState(stencil, 1);
    device.SetRasterState(back);
    // The first calls may themselves have marked the states as changed. Clearing here gives a
    // known start, so the checks below see just the effect of later calls.
    device.ClearRenderStateDirtyFlags();

    // The same handles and the same reference value are set again. Because equal descriptors share
    // a handle, a repeated set can be recognised as no change.
    device.SetDepthState(less);
    device.SetStencilState(stencil, 1);
    device.SetRasterState(back);
    EXPECT_FALSE(device.IsDepthStencilStateDirty());
    EXPECT_FALSE(device.IsRasterStateDirty());

    device.SetDepthState(always);
    EXPECT_TRUE(device.IsDepthStencilStateDirty());
    // Without this clear, the flag left by the depth change would hide whether the reference value
    // alone sets it.
    device.ClearRenderStateDirtyFlags();
    device.SetStencilState(stencil, 2); // a new reference value alone
    EXPECT_TRUE(device.IsDepthStencilStateDirty());
    EXPECT_EQ(2, device.GetCurrentStencilRef());
    // Depth and stencil changes were made since the clear, yet the raster flag is still down: the
    // two flags are independent.
    EXPECT_FALSE(device.IsRasterStateDirty());
    device.SetRasterState(device.CreateRasterState(RasterStateDesc{0, 0, 0.0f, 1}));
    EXPECT_TRUE(device.IsRasterStateDirty());

    const CachedBlendState* blend = device.CreateBlendState(PassThroughBlend());
    device.SetBlendState(blend);
    EXPECT_EQ(blend, device.GetCurrentBlendState());
}

TEST_F(MetalStateCachesTest, ADepthStencilStateIsMadeOncePerKeyAndLabelledInOrder)
{
    GfxDeviceMetal& device = Device();
    // Recording has to start before the first state is made, or the creation count at the end
    // would miss it.
    Log().SetRecording(true);
    const CachedDepthState* lessWrite = device.CreateDepthState(DepthStateDesc{1, 2});
    // In a byte, -1 is stored as 255. The state made from it is still expected to compare as
    // Never, like -1 in the translation table.
    const CachedDepthState* never = device.CreateDepthState(DepthStateDesc{0, uint8_t(-1)});
    // The key takes the depth handle, the stencil handle or null for none, then whether the
    // projection is flipped, whether there is a depth attachment and whether there is a stencil
    // attachment.
    MTLDepthStencilState* first =
        device.GetDepthStencilState(MakeMetalDepthStencilKey(lessWrite, nullptr, false, true, false));
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("DepthState_#0", first->GetLabel());
    EXPECT_EQ(first, device.GetDepthStencilState(MakeMetalDepthStencilKey(lessWrite, nullptr, false, true, false)));
    MTLDepthStencilState* second =
        device.GetDepthStencilState(MakeMetalDepthStencilKey(never, nullptr, false, true, false));
    ASSERT_NE(nullptr, second);
    // The label number counts states made, not lookups. The repeated lookup in between used up no
    // number, so the second state is #1 and not #2.
    EXPECT_STREQ("DepthState_#1", second->GetLabel());
    EXPECT_EQ(2u, device.GetDepthStencilStateCount());
    // Three lookups reached the Metal device twice, since the repeated key was answered from the
    // cache.
    EXPECT_EQ(2, Log().Count("newDepthStencilStateWithDescriptor: "));

    // Less under reversed depth is Greater; -1 never passes.
    EXPECT_EQ(uint32_t(MTLCompareFunctionGreater), first->GetVulkanState().depthCompareOp);
    EXPECT_TRUE(first->GetVulkanState().depthWriteEnable);
    EXPECT_EQ(uint32_t(MTLCompareFunctionNever), second->GetVulkanState().depthCompareOp);

    // Without a depth attachment nothing is written.
    MTLDepthStencilState* noDepth =
        device.GetDepthStencilState(MakeMetalDepthStencilKey(lessWrite, nullptr, false, false, false));
    ASSERT_NE(nullptr, noDepth);
    // The two keys differ only in the depth attachment flag. If the flag were left out of the key,
    // this lookup would return the first state, which writes depth.
    EXPECT_NE(first, noDepth);
    EXPECT_FALSE(noDepth->GetVulkanState().depthWriteEnable);
}

TEST_F(MetalStateCachesTest, StencilFacesNeedAStencilAttachmentAndSwapUnderAFlippedProjection)
{
    GfxDeviceMetal& device = Device();
    // Depth always passes and is not written, so the states in this test differ in their stencil
    // part alone.
    const CachedDepthState* depth = device.CreateDepthState(DepthStateDesc{0, 8});
    // Front compare 0 leaves the front face untested.
    const CachedStencilState* backOnly = device.CreateStencilState(Stencil(0, 3));
    const CachedStencilState* both = device.CreateStencilState(Stencil(2, 7));

    // The descriptor enables stencil, but the key says there is no stencil attachment, and that
    // wins.
    MTLDepthStencilState* noAttachment =
        device.GetDepthStencilState(MakeMetalDepthStencilKey(depth, both, false, true, false));
    ASSERT_NE(nullptr, noAttachment);
    EXPECT_FALSE(noAttachment->GetVulkanState().stencilTestEnable);

    MTLDepthStencilState* back =
        device.GetDepthStencilState(MakeMetalDepthStencilKey(depth, backOnly, false, true, true));
    ASSERT_NE(nullptr, back);
    const MTLVulkanDepthStencil& b = back->GetVulkanState();
    EXPECT_TRUE(b.stencilTestEnable);
    // An untested face does not take its operations from the descriptor either: the front asks for
    // Replace, 2, on pass and gets Keep.
    EXPECT_EQ(uint32_t(MTLCompareFunctionAlways), b.front.compareOp);
    EXPECT_EQ(uint32_t(MTLStencilOperationKeep), b.front.passOp);
    // Stencil compare 3 is Equal. The operations 7, 6 and 5 of the back face then arrive as pass,
    // fail and depth-fail.
    EXPECT_EQ(uint32_t(MTLCompareFunctionEqual), b.back.compareOp);
    EXPECT_EQ(uint32_t(MTLStencilOperationDecrementWrap), b.back.passOp);
    EXPECT_EQ(uint32_t(MTLStencilOperationIncrementWrap), b.back.failOp);
    EXPECT_EQ(uint32_t(MTLStencilOperationInvert), b.back.depthFailOp);
    EXPECT_EQ(0x0Fu, b.back.compareMask);
    EXPECT_EQ(0xF0u, b.back.writeMask);

    struct Case
    {
        bool swaps, invert;
        MTLCompareFunction front, back;
    };
    // Front compare 2 is Less and back compare 7 is GreaterEqual. The faces trade places only in
    // the last row, where the swap argument and the flipped projection are both set; either one
    // alone changes nothing.
    const Case cases[] = {
        {false, false, MTLCompareFunctionLess, MTLCompareFunctionGreaterEqual},
        {false, true, MTLCompareFunctionLess, MTLCompareFunctionGreaterEqual},
        {true, false, MTLCompareFunctionLess, MTLCompareFunctionGreaterEqual},
        {true, true, MTLCompareFunctionGreaterEqual, MTLCompareFunctionLess},
    };
    for (const Case& c : cases)
    {
        // The second and fourth rows build the same key and differ only in the swap argument. With
        // one cache for all rows, the fourth could get back the unswapped state of the second, so
        // each row starts with an empty cache.
        MetalDepthStencilCache cache;
        MTLDepthStencilState* state =
            cache.Get(Provider().GetDevice(), MakeMetalDepthStencilKey(depth, both, c.invert, true, true), c.swaps);
        ASSERT_NE(nullptr, state);
        EXPECT_EQ(uint32_t(c.front), state->GetVulkanState().front.compareOp) << c.swaps << c.invert;
        EXPECT_EQ(uint32_t(c.back), state->GetVulkanState().back.compareOp) << c.swaps << c.invert;
        // The whole face moves, its operations with its compare.
        const bool swapped = c.swaps && c.invert;
        // Replace is the pass operation of the descriptor's front face and DecrementWrap that of
        // its back face, so this shows which face was moved to the front.
        EXPECT_EQ(uint32_t(swapped ? MTLStencilOperationDecrementWrap : MTLStencilOperationReplace),
                  state->GetVulkanState().front.passOp);
    }
}

TEST_F(MetalStateCachesTest, EachLayoutOfTargetFormatsHasOneIndexInOrderOfFirstAppearance)
{
    GfxDeviceMetal& device = Device();
    MetalRenderTargetFormats targets = {};
    targets.colorCount = 1;
    targets.colors[0] = Texture(MTLPixelFormatBGRA8Unorm);
    targets.depth = Texture(MTLPixelFormatDepth32Float_Stencil8);
    // The format holds depth and stencil together, so one texture serves as both attachments and
    // the record repeats its format.
    targets.stencil = targets.depth;
    device.SetRenderTargetFormats(targets);
    EXPECT_EQ(0, device.FindRenderPassFormat());
    const MetalRenderPassFormat& record = device.GetRenderPassFormats().Get(0);
    EXPECT_EQ(uint16_t(MTLPixelFormatBGRA8Unorm), record.colorFormats[0]);
    // Colour slots beyond the count hold 0, so unused slots compare equal between layouts.
    EXPECT_EQ(0, record.colorFormats[1]);
    EXPECT_EQ(uint16_t(MTLPixelFormatDepth32Float_Stencil8), record.depthFormat);
    EXPECT_EQ(uint16_t(MTLPixelFormatDepth32Float_Stencil8), record.stencilFormat);
    EXPECT_EQ(1, record.sampleCount);
    EXPECT_EQ(1, record.colorCount);

    // Another colour format in the same layout is another format; the first comes back.
    MetalRenderTargetFormats hdr = targets;
    hdr.colors[0] = Texture(MTLPixelFormatRGBA16Float);
    device.SetRenderTargetFormats(hdr);
    EXPECT_EQ(1, device.FindRenderPassFormat());
    // Setting the first targets again must find index 0 and add nothing, which is why the count
    // stays 2 after three lookups.
    device.SetRenderTargetFormats(targets);
    EXPECT_EQ(0, device.FindRenderPassFormat());
    EXPECT_EQ(2, device.GetRenderPassFormats().GetCount());

    // A surface of failed creation has format 0; a second target makes a new layout.
    MetalRenderTargetFormats two = targets;
    // The second colour slot is still null from the zeroed struct, so its format is 0, just as in
    // the first record. The colour count alone sets this layout apart and earns it index 2.
    two.colorCount = 2;
    device.SetRenderTargetFormats(two);
    EXPECT_EQ(2, device.FindRenderPassFormat());
    EXPECT_EQ(2, device.GetRenderPassFormats().Get(2).colorCount);
    EXPECT_EQ(0, device.GetRenderPassFormats().Get(2).colorFormats[1]);
}

TEST(MetalRenderPassFormat, AKeptMultisampledSurfaceCountsOneSampleWithoutStoreAndResolve)
{
    // This test needs only a texture and the function that builds the record, so it uses a bare
    // Metal device without the fixture and has to release what it creates.
    MTLDevice* device = MTLCreateSystemDefaultDevice();
    ASSERT_NE(nullptr, device);
    MTLTextureDescriptor descriptor;
    descriptor.pixelFormat = MTLPixelFormatRGBA8Unorm;
    descriptor.textureType = MTLTextureType2DMultisample;
    descriptor.sampleCount = 4;
    descriptor.storageMode = MTLStorageModePrivate;
    descriptor.usage = MTLTextureUsageRenderTarget;
    MTLTexture* msaa = device->NewTexture(&descriptor);
    ASSERT_NE(nullptr, msaa);
    MetalRenderTargetFormats targets = {};
    targets.colors[0] = msaa;
    targets.colorCount = 1;
    struct Case
    {
        bool keeps, storeAndResolve;
        int samples;
    };
    // The texture has four samples throughout. The count drops to 1 only when the surface keeps
    // its contents and store-and-resolve is not available; with it, a kept surface still counts 4.
    for (const Case& c : {Case{false, false, 4}, Case{true, true, 4}, Case{true, false, 1}})
    {
        targets.firstColorKeepsContents = c.keeps;
        EXPECT_EQ(c.samples, MakeMetalRenderPassFormat(targets, c.storeAndResolve).sampleCount)
            << c.keeps << c.storeAndResolve;
    }
    // No fixture holds these references, so they are given back by hand, the texture before the
    // device that made it.
    msaa->Release();
    device->Release();
}
} // namespace
