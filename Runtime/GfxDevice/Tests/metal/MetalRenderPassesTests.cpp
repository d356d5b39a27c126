// The Metal device's render passes, checked through the kit's call log and by the pixels they
// leave: passes open lazily, the drawable is acquired by the first pass on the back buffer, load
// and store actions follow the setup and the surfaces, clears go through the load actions or a
// quad at the requested depth and stencil, the viewport and scissor flip on the back buffer, and
// native render passes give their subpasses' remap words.
#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLDepthStencilState.h"
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Kits/Metal/MTLRenderPipelineState.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/GfxDevice/RenderPassSetup.h"
#include "Runtime/GfxDevice/Testing/metal/GfxDeviceMetalTestSupport.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace
{
// Checks which Metal calls and pixels come out of clears, target changes, viewports and native
// render passes. SetUp creates the device and opens a frame on the display's surfaces; a test then
// sets targets, makes the pass open with Clear or EnsureRenderPass, and compares the recorded call
// log, the device's state or the presented picture with literal values. Recording starts just
// before the calls of interest, so that set-up work stays out of the counts. MetalClearQuadTest
// adds a probe draw that tests the depth and stencil a clear left behind.
class MetalRenderPassTest : public GfxDeviceMetalTest
{
protected:
    void SetUp() override
    {
        Create();
        // A fatal assertion inside Create returns from Create alone, so SetUp has to ask for it
        // here before it touches the device.
        ASSERT_FALSE(HasFatalFailure());
        // The shell hands over the display's surfaces.
        Device().BeginFrameWithSurfaces(Provider().GetColorSurface(), Provider().GetDepthSurface());
        Gfx().BeginFrame();
    }
    void TearDown() override
    {
        // googletest runs TearDown even when SetUp failed, so there may be no device to clean up.
        if (m_Device != nullptr)
        {
            // The order matters: the targets move off the test's surfaces, the rendering is
            // finished, and the surfaces are freed after that, so neither the current setup nor
            // unfinished work still refers to them.
            BackToBackBuffer();
            Device().FinishRendering();
            for (RenderSurfaceBase* surface : m_Surfaces)
                Device().DeallocRenderSurface(surface);
            m_Surfaces.clear();
        }
        GfxDeviceMetalTest::TearDown();
    }

    MTLCallLog& Log() { return GetMetalDevice()->GetCallLog(); }

    // The caller receives a reference it must give up, either with Release after handing the
    // texture on, as ColorSurface does, or by adopting it into an MTLStrong, as ProbePasses does.
    MTLTexture* NewTexture(MTLPixelFormat format, MTLTextureType type = MTLTextureType2D, uint32_t samples = 1,
                           uint32_t levels = 1)
    {
        MTLTextureDescriptor d;
        d.textureType = type;
        d.pixelFormat = format;
        d.width = d.height = kSize;
        d.sampleCount = samples;
        d.mipmapLevelCount = levels;
        d.usage = MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead;
        return GetMetalDevice()->NewTexture(&d);
    }
    // A colour surface of the device with its texture (and resolve texture when multisampled).
    RenderSurfaceMetal* ColorSurface(int dim = kTexDim2D, int samples = 1, uint32_t levels = 1)
    {
        RenderSurfaceMetal* surface = MetalSurface(Device().AllocRenderSurface(true));
        // Listed as soon as it is allocated, so TearDown frees it; tests must not deallocate it
        // themselves.
        m_Surfaces.push_back(surface);
        surface->width = surface->height = kSize;
        surface->depth = 1;
        surface->samples = samples;
        surface->dim = dim;
        const MTLTextureType type =
            dim == kTexDimCube ? MTLTextureTypeCube : (samples > 1 ? MTLTextureType2DMultisample : MTLTextureType2D);
        MTLTexture* texture = NewTexture(MTLPixelFormatRGBA8Unorm, type, uint32_t(samples), levels);
        SetMetalSurfaceTexture(surface->texture, texture);
        // Drops the creation reference now that the surface has been given the texture; without
        // this the texture would outlive the surface.
        texture->Release();
        if (samples > 1)
        {
            // The resolve target is single-sampled with one level: the samples of the multisampled
            // texture are averaged down into it.
            MTLTexture* resolve = NewTexture(MTLPixelFormatRGBA8Unorm);
            SetMetalSurfaceTexture(surface->resolveTexture, resolve);
            resolve->Release();
        }
        return surface;
    }
    static RenderTargetSetup Setup(RenderSurfaceBase* color, RenderSurfaceBase* depth = nullptr)
    {
        // Zeroed actions mean load and store: a plain Setup shows up in the log as "load 1 store
        // 1". Tests that want something else change the returned copy. The face of -1 stands for
        // no cube face.
        RenderTargetSetup setup = {};
        setup.color[0] = color;
        setup.depth = depth;
        setup.colorCount = 1;
        setup.cubemapFace = -1;
        return setup;
    }
    void BackToBackBuffer()
    {
        Gfx().SetRenderTargets(Setup(Device().GetBackBufferColorSurface(), Device().GetBackBufferDepthSurface()));
    }
    // The back buffer as the shell is shown it: presents the frame and waits for its picture.
    std::vector<uint32_t> PresentedFrame()
    {
        // The count is taken before presenting because the picture may reach the layer later, on
        // another thread; waiting for the count to rise keeps an earlier frame from being read. If
        // no frame arrives, the expectation fails but the function still returns, so callers check
        // the size before they index.
        const int before = Provider().GetLayer().GetPresentCount();
        Gfx().PresentToScreen();
        EXPECT_TRUE(EventuallyTrue([&] { return Provider().GetLayer().GetPresentCount() > before; }));
        int width = 0;
        int height = 0;
        const dynamic_array<uint8_t> frame = Provider().GetLayer().GetLastFrame(&width, &height);
        std::vector<uint32_t> pixels(size_t(width) * height);
        if (!frame.empty())
            std::memcpy(pixels.data(), frame.data(), pixels.size() * 4);
        return pixels;
    }

    std::vector<RenderSurfaceBase*> m_Surfaces;
};

const float kBlue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
const float kRed[4] = {1.0f, 0.0f, 0.0f, 1.0f};
const uint32_t kBluePixel = 0xffff0000u; // RGBA8 read as a little-endian word
// Red's bytes are ff 00 00 ff in memory; the last one, alpha, becomes the highest of the word.
const uint32_t kRedPixel = 0xff0000ffu;

TEST_F(MetalRenderPassTest, AClearBeforeAnyDrawIsThePassLoadActions)
{
    RecordMetalCalls();
    const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    // Nothing has been drawn and no pass is open yet, so this call has to open one. In the
    // expected log lines, load 2 is Metal's clear action and store 1 its store action, and the
    // stencil value 5 arrives unchanged.
    Gfx().Clear(kGfxClearAll, color, 1.0f, 5);
    EXPECT_TRUE(Device().IsRenderPassOpen());
    EXPECT_EQ(1, Log().Count("renderCommandEncoderWithDescriptor:"));
    EXPECT_EQ(0, Log().Count("drawPrimitives:vertexStart:vertexCount:instanceCount: "));
    EXPECT_EQ(std::vector<std::string>{"colorAttachment 0 load 2 store 1 level 0 slice 0 plane 0 samples 1 resolve 0 "
                                       "clear 0.25 0.5 0.75 1"},
              RecordedMetalCalls("colorAttachment"));
    // Depth 1 in the engine's terms is 0 in the attachment's (stored reversed).
    EXPECT_EQ(std::vector<std::string>{"depthAttachment load 2 store 1 format 252 clear 0"},
              RecordedMetalCalls("depthAttachment"));
    EXPECT_EQ(std::vector<std::string>{"stencilAttachment load 2 store 1 format 253 clear 5"},
              RecordedMetalCalls("stencilAttachment"));
    // A second clear before drawing is a quad in the open pass, not a second pass.
    Gfx().Clear(kGfxClearColor, kBlue, 1.0f, 0);
    EXPECT_EQ(1, Log().Count("renderCommandEncoderWithDescriptor:"));
    // The arguments are primitive type 4 (a triangle strip), first vertex 0, four vertices and one
    // instance: a quad.
    EXPECT_EQ(1, Log().Count("drawPrimitives:vertexStart:vertexCount:instanceCount: 4 0 4 1"));
    Log().SetRecording(false);
    const std::vector<uint32_t> frame = PresentedFrame();
    ASSERT_EQ(size_t(kSize * kSize), frame.size());
    // The picture must be blue throughout, which shows that the quad covered the colour set by the
    // load action.
    EXPECT_EQ(std::count(frame.begin(), frame.end(), kBluePixel), long(frame.size())) << std::hex << frame[0];
}

TEST_F(MetalRenderPassTest, TheDrawableIsAcquiredOnlyByTheFramesFirstPassOnTheBackBuffer)
{
    RenderSurfaceMetal* texture = ColorSurface();
    const int before = Provider().GetDrawableAcquireCount();
    // Setting targets opens no pass by itself; the clear that follows does. That is why each
    // change of target here is paired with a clear before the count is read.
    Gfx().SetRenderTargets(Setup(texture));
    Gfx().Clear(kGfxClearColor, kRed, 1.0f, 0);
    EXPECT_EQ(before, Provider().GetDrawableAcquireCount()) << "a render texture's pass needs no drawable";
    BackToBackBuffer();
    Gfx().Clear(kGfxClearColor, kBlue, 1.0f, 0);
    EXPECT_EQ(before + 1, Provider().GetDrawableAcquireCount());
    Gfx().SetRenderTargets(Setup(texture));
    Gfx().Clear(kGfxClearColor, kRed, 1.0f, 0);
    BackToBackBuffer();
    Gfx().Clear(kGfxClearColor, kBlue, 1.0f, 0);
    EXPECT_EQ(before + 1, Provider().GetDrawableAcquireCount()) << "once a frame";
    // Called for its present, not its pixels: it ends this frame's use of the drawable, so the
    // next back buffer pass has to acquire another.
    PresentedFrame();
    BackToBackBuffer();
    Gfx().Clear(kGfxClearColor, kBlue, 1.0f, 0);
    EXPECT_EQ(before + 2, Provider().GetDrawableAcquireCount()) << "and again in the next frame";
}

TEST_F(MetalRenderPassTest, SetRenderTargetsEndsThePassOnlyWhenTheTargetsChange)
{
    // Two mip levels, so that the case selecting level 1 names a level that exists.
    RenderSurfaceMetal* first = ColorSurface(kTexDim2D, 1, 2);
    RenderSurfaceMetal* second = ColorSurface();
    struct Case
    {
        const char* what;
        // A plain function pointer, so the lambdas can't capture anything; the second surface
        // reaches them as the parameter other.
        void (*change)(RenderTargetSetup& setup, RenderSurfaceBase* other);
        bool ends;
    };
    const Case cases[] = {
        {"the same targets", [](RenderTargetSetup&, RenderSurfaceBase*) {}, false},
        {"other actions and flags",
         [](RenderTargetSetup& s, RenderSurfaceBase*)
         {
             s.colorLoadAction[0] = 1;
             s.colorStoreAction[0] = 3;
             s.flags = kRenderTargetReadOnlyDepth;
         },
         false},
        {"another mip level", [](RenderTargetSetup& s, RenderSurfaceBase*) { s.mipLevel = 1; }, true},
        {"another colour surface", [](RenderTargetSetup& s, RenderSurfaceBase* other) { s.color[0] = other; }, true},
        {"another slice", [](RenderTargetSetup& s, RenderSurfaceBase*) { s.depthSlice = 1; }, true},
    };
    for (const Case& c : cases)
    {
        // Each case starts again from the first surface with a pass open. If the previous case
        // left other targets set, this call makes that switch, and it must happen before the
        // switch count is read and recording begins.
        Gfx().SetRenderTargets(Setup(first));
        Gfx().Clear(kGfxClearColor, kRed, 1.0f, 0);
        const uint32_t switches = Device().GetFrameStats().m_Draw.renderTargetSwitches;
        RecordMetalCalls();
        RenderTargetSetup setup = Setup(first);
        c.change(setup, second);
        Gfx().SetRenderTargets(setup);
        EXPECT_EQ(c.ends ? 1 : 0, Log().Count("endEncoding")) << c.what;
        EXPECT_EQ(!c.ends, Device().IsRenderPassOpen()) << c.what;
        EXPECT_EQ(switches + (c.ends ? 1u : 0u), Device().GetFrameStats().m_Draw.renderTargetSwitches) << c.what;
        if (!c.ends)
        {
            // The case with other actions asks for load action 1, yet the current setup still
            // reports the 0 the pass was opened with. The encoder already has its actions, so the
            // new ones come too late.
            EXPECT_EQ(0, Device().GetCurrentSetup().colorLoadAction[0]) << "an open pass keeps its actions";
        }
        Log().SetRecording(false);
    }
}

TEST_F(MetalRenderPassTest, NewActionsForTheSameTargetsReachAPassNotYetOpened)
{
    RenderSurfaceMetal* surface = ColorSurface();
    // No clear follows, so no pass opens and the actions can still be replaced. This is the
    // counterpart of the test above, where the open pass kept its old ones.
    Gfx().SetRenderTargets(Setup(surface));
    RenderTargetSetup dropped = Setup(surface);
    // Engine load action 2 and store action 3 both turn into Metal's 0, don't care. Had the first
    // setup's zeros survived, the log would read "load 1 store 1".
    dropped.colorLoadAction[0] = 2;
    dropped.colorStoreAction[0] = 3;
    Gfx().SetRenderTargets(dropped);
    RecordMetalCalls();
    Device().EnsureRenderPass();
    EXPECT_EQ(std::vector<std::string>{"colorAttachment 0 load 0 store 0 level 0 slice 0 plane 0 samples 1 resolve 0 "
                                       "clear 0 0 0 0"},
              RecordedMetalCalls("colorAttachment"));
}

TEST_F(MetalRenderPassTest, SurfacesPlaceTheirAttachmentsAndResolveAsTheDeviceCan)
{
    struct Case
    {
        const char* what;
        int dim;
        int samples;
        int face;
        bool keepContents;
        bool storeAndResolve;
        const char* attachment;
        const char* samplesDrawn;
    };
    // In the log, store 1 is store, 2 is multisample resolve and 3 is store and resolve. The two
    // middle cases differ in the capability alone, which turns 3 into 2. In the last case the
    // surface must keep its contents but the device can't do both, so the pass draws straight into
    // the resolve texture: one sample, plain store, nothing left to resolve.
    const Case cases[] = {
        {"cube face 7 is slice 5", kTexDimCube, 1, 7, false, true,
         "colorAttachment 0 load 1 store 1 level 0 slice 5 plane 0 samples 1 resolve 0 clear 0 0 0 0", "samples 1"},
        {"multisampled, stored and resolved", kTexDim2D, 4, -1, false, true,
         "colorAttachment 0 load 1 store 3 level 0 slice 0 plane 0 samples 4 resolve 1 clear 0 0 0 0", "samples 4"},
        {"multisampled, resolved only", kTexDim2D, 4, -1, false, false,
         "colorAttachment 0 load 1 store 2 level 0 slice 0 plane 0 samples 4 resolve 1 clear 0 0 0 0", "samples 4"},
        {"kept contents where the device cannot store and resolve: into the resolve texture", kTexDim2D, 4, -1, true,
         false, "colorAttachment 0 load 1 store 1 level 0 slice 0 plane 0 samples 1 resolve 0 clear 0 0 0 0",
         "samples 1"},
    };
    for (const Case& c : cases)
    {
        // Set before the targets and the pass, so that the choice of store action and attachment
        // sees this case's capability.
        GetGraphicsCaps().hasStoreAndMultisampleResolve = c.storeAndResolve;
        RenderSurfaceMetal* surface = ColorSurface(c.dim, c.samples);
        surface->metalFlags = c.keepContents ? kMetalSurfaceKeepContents : 0;
        RenderTargetSetup setup = Setup(surface);
        setup.cubemapFace = c.face;
        Gfx().SetRenderTargets(setup);
        RecordMetalCalls();
        Device().EnsureRenderPass();
        EXPECT_EQ(std::vector<std::string>{c.attachment}, RecordedMetalCalls("colorAttachment")) << c.what;
        // The attachment line shows what was bound; this one shows the sample count the pass
        // really draws with, which has to follow when the resolve texture takes the multisampled
        // one's place.
        const std::vector<std::string> begun = RecordedMetalCalls("beginRendering");
        ASSERT_EQ(1u, begun.size()) << c.what;
        EXPECT_NE(std::string::npos, begun[0].find(c.samplesDrawn)) << c.what << ": " << begun[0];
        Log().SetRecording(false);
    }
}

TEST_F(MetalRenderPassTest, TheViewportAndScissorFlipOnlyOnTheBackBuffer)
{
    RenderSurfaceMetal* texture = ColorSurface();
    struct Case
    {
        RectInt engine;
        RectInt backBuffer;
    };
    // On the back buffer y becomes height - y - rectangle height, with a height of 32: 32 - 0 - 8
    // = 24, then 32 - 20 - 12 = 0. The third gives 32 - 30 - 8 = -6; cutting off the six rows
    // below zero leaves y 0 and height 2.
    const Case cases[] = {
        {{0, 0, 16, 8}, {0, 24, 16, 8}},
        {{4, 20, 8, 12}, {4, 0, 8, 12}},
        {{0, 30, 16, 8}, {0, 0, 16, 2}}, // reaching past the top keeps what lies inside
    };
    for (const Case& c : cases)
    {
        for (bool back : {true, false})
        {
            if (back)
                BackToBackBuffer();
            else
                Gfx().SetRenderTargets(Setup(texture));
            // Opens the pass before recording, so the viewport set next goes to a live encoder and
            // can be counted in the log.
            Gfx().Clear(kGfxClearColor, kRed, 1.0f, 0);
            RecordMetalCalls();
            Gfx().SetViewport(c.engine);
            Gfx().SetScissorRect(c.engine);
            // A texture takes the engine's rectangle as it is, even the third one, which reaches
            // past its edge with its height still 8.
            const RectInt expected = back ? c.backBuffer : c.engine;
            const RectInt& viewport = Device().GetDeviceViewport();
            EXPECT_EQ(expected.y, viewport.y) << (back ? "back buffer " : "texture ") << c.engine.y;
            EXPECT_EQ(expected.height, viewport.height) << (back ? "back buffer " : "texture ") << c.engine.y;
            EXPECT_EQ(expected.y, Device().GetDeviceScissor().y);
            EXPECT_EQ(c.engine.y, Gfx().GetViewport().y) << "the engine's rectangle is kept as given";
            char text[96];
            std::snprintf(text, sizeof(text), "setViewport: %d %d %d %d 0 1", expected.x, expected.y, expected.width,
                          expected.height);
            EXPECT_EQ(1, Log().Count(text)) << text;
            Log().SetRecording(false);
        }
    }
    // Off: the whole target again, not reduced by a mip level.
    Gfx().DisableScissor();
    EXPECT_FALSE(Gfx().IsScissorEnabled());
    EXPECT_EQ(kSize, Device().GetDeviceScissor().height);
}

// Draws a probe quad into a fresh colour texture through a pass loading the depth surface's
// depth and stencil: whether it passed a depth test against z and a stencil test for equality
// with the reference.
class MetalClearQuadTest : public MetalRenderPassTest
{
protected:
    // Returns true if the probe's red reached the sampled pixel, meaning both tests passed there.
    // The vertex function passes positions through unchanged, so z is compared directly in the
    // attachment's reversed terms, not the engine's.
    bool ProbePasses(float z, MTLCompareFunction depthCompare, uint32_t reference)
    {
        static const char kSource[] = "#pragma virel_function vertex probe\n"
                                      "layout(location = 0) in vec4 position;\n"
                                      "void main() { gl_Position = position; }\n"
                                      "#pragma virel_function fragment red\n"
                                      "layout(location = 0) out vec4 color;\n"
                                      "void main() { color = vec4(1.0, 0.0, 0.0, 1.0); }\n";
        MTLDevice* device = GetMetalDevice();
        MTLStrong<MTLLibrary> library =
            MTLStrong<MTLLibrary>::Adopt(device->NewLibraryWithSource(kSource, sizeof(kSource) - 1, nullptr, nullptr));
        MTLStrong<MTLRenderPipelineDescriptor> d =
            MTLStrong<MTLRenderPipelineDescriptor>::Adopt(new MTLRenderPipelineDescriptor());
        d->vertexFunction = MTLStrong<MTLFunction>::Adopt(library->NewFunctionWithName("probe"));
        d->fragmentFunction = MTLStrong<MTLFunction>::Adopt(library->NewFunctionWithName("red"));
        d->vertexDescriptor = MTLStrong<MTLVertexDescriptor>::Adopt(new MTLVertexDescriptor());
        d->vertexDescriptor->attributes[0] = {MTLVertexFormatFloat4, 0, 0};
        d->vertexDescriptor->layouts[0].stride = 16;
        // These three formats must match the textures bound to the pass below, or Metal rejects
        // the pipeline for that pass.
        d->colorAttachments[0].pixelFormat = MTLPixelFormatRGBA8Unorm;
        d->depthAttachmentPixelFormat = MTLPixelFormatDepth32Float;
        d->stencilAttachmentPixelFormat = MTLPixelFormatStencil8;
        MTLStrong<MTLRenderPipelineState> pipeline =
            MTLStrong<MTLRenderPipelineState>::Adopt(device->NewRenderPipelineState(d.Get(), nullptr));
        MTLDepthStencilDescriptor test;
        test.depthCompareFunction = depthCompare;
        test.frontFaceStencil = MTLStrong<MTLStencilDescriptor>::Adopt(new MTLStencilDescriptor());
        test.frontFaceStencil->stencilCompareFunction = MTLCompareFunctionEqual;
        // Both faces share one descriptor, so the quad's winding has no effect on the stencil
        // test.
        test.backFaceStencil = test.frontFaceStencil;
        MTLStrong<MTLDepthStencilState> state =
            MTLStrong<MTLDepthStencilState>::Adopt(device->NewDepthStencilState(&test));
        const float quad[6][4] = {{-1, -1, z, 1}, {1, -1, z, 1}, {1, 1, z, 1},
                                  {-1, -1, z, 1}, {1, 1, z, 1},  {-1, 1, z, 1}};
        MTLStrong<MTLBuffer> vertices = MTLStrong<MTLBuffer>::Adopt(device->NewBuffer(quad, sizeof(quad), 0));
        MTLStrong<MTLTexture> color = MTLStrong<MTLTexture>::Adopt(NewTexture(MTLPixelFormatRGBA8Unorm));
        RenderSurfaceMetal* depth = MetalSurface(Device().GetBackBufferDepthSurface());
        EXPECT_TRUE(pipeline && color && depth->texture != nullptr && depth->stencilTexture != nullptr);
        // ASSERT can't be used in a function that returns a value, so the failure is recorded
        // above and the function leaves here before using a null object.
        if (!pipeline || !color)
            return false;

        MTLStrong<MTLRenderPassDescriptor> pass =
            MTLStrong<MTLRenderPassDescriptor>::Adopt(new MTLRenderPassDescriptor());
        pass->colorAttachments[0].texture = color;
        // Cleared rather than loaded, so a pixel whose test fails can't hold red left over in the
        // new texture.
        pass->colorAttachments[0].loadAction = MTLLoadActionClear;
        pass->depthAttachment.texture.Set(depth->texture);
        pass->depthAttachment.loadAction = MTLLoadActionLoad;
        pass->stencilAttachment.texture.Set(depth->stencilTexture);
        pass->stencilAttachment.loadAction = MTLLoadActionLoad;
        // A queue of its own: the device's queue has the device's next buffer open before it.
        MTLStrong<MTLCommandQueue> queue = MTLStrong<MTLCommandQueue>::Adopt(device->NewCommandQueue());
        MTLStrong<MTLCommandBuffer> buffer = MTLStrong<MTLCommandBuffer>::Adopt(queue->CommandBuffer());
        MTLRenderCommandEncoder* encoder = buffer->RenderCommandEncoder(pass.Get());
        encoder->SetRenderPipelineState(pipeline.Get());
        encoder->SetDepthStencilState(state.Get());
        encoder->SetStencilReferenceValue(reference);
        encoder->SetVertexBuffer(vertices.Get(), 0, 0);
        encoder->DrawPrimitives(MTLPrimitiveTypeTriangle, 0, 6);
        encoder->EndEncoding();
        buffer->Commit();
        // The texture can be read on the CPU once the GPU has finished with it; without the wait
        // the pixel could still be the old one.
        buffer->WaitUntilCompleted();
        uint32_t pixel = 0;
        // The point (8, 16) lies in the left half, the part the scissored clear wrote. A point in
        // the right half would show the first clear's values.
        color->GetBytes(&pixel, 4, 0, MTLRegionMake2D(kSize / 4, kSize / 2, 1, 1), 0, 0);
        return pixel == kRedPixel;
    }
};

TEST_F(MetalClearQuadTest, AClearInsideAnOpenPassDrawsAQuadAtTheRequestedDepthAndStencil)
{
    // Opens the pass and gives the whole target known values: blue, engine depth 1 (stored as 0)
    // and stencil 0.
    Gfx().Clear(kGfxClearAll, kBlue, 1.0f, 0);
    Gfx().SetScissorRect({0, 0, kSize / 2, kSize});
    RecordMetalCalls();
    // Depth 0.25 in the engine's terms is 0.75 in the attachment's.
    Gfx().Clear(kGfxClearAll, kRed, 0.25f, 9);
    EXPECT_EQ(0, Log().Count("renderCommandEncoderWithDescriptor:"));
    EXPECT_EQ(1, Log().Count("drawPrimitives:vertexStart:vertexCount:instanceCount: 4 0 4 1"));
    EXPECT_EQ(1, Log().Count("setStencilReferenceValue: 9"));
    Log().SetRecording(false);
    Gfx().DisableScissor();
    Device().EndRenderPass(true);
    // The probe runs on another queue, so the clears must be finished before it loads the depth
    // and stencil. The next line gives the device a new command buffer for the presenting further
    // down.
    Device().GetCommandContext().Commit(MetalCommandContext::kCommitWaitUntilCompleted);
    Device().GetCommandContext().EnsureCommandBuffer(Queue());
    struct Case
    {
        float z;
        MTLCompareFunction compare;
        uint32_t reference;
        bool passes;
    };
    // The first three cases place the stored depth between 0.7 and 0.8, as 0.75 requires. The last
    // repeats the first with reference 0 and must fail, which shows that the stencil no longer
    // holds the first clear's 0.
    const Case cases[] = {
        {0.7f, MTLCompareFunctionLess, 9, true},
        {0.8f, MTLCompareFunctionLess, 9, false},
        {0.8f, MTLCompareFunctionGreater, 9, true},
        {0.7f, MTLCompareFunctionLess, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.passes, ProbePasses(c.z, c.compare, c.reference))
            << "z " << c.z << " compare " << c.compare << " reference " << c.reference;
    // The scissor limited the colour to the left half.
    BackToBackBuffer();
    const std::vector<uint32_t> frame = PresentedFrame();
    ASSERT_EQ(size_t(kSize * kSize), frame.size());
    // Row 4, first and last columns: indices 128 and 159. The scissor spans the full height, so
    // the choice of row doesn't matter.
    EXPECT_EQ(kRedPixel, frame[kSize * 4]);
    EXPECT_EQ(kBluePixel, frame[kSize * 4 + kSize - 1]);
}

TEST_F(MetalRenderPassTest, NativeRenderPassSubpassesGetTheirRemapWords)
{
    RenderSurfaceMetal* colors[3] = {ColorSurface(), ColorSurface(), ColorSurface()};
    RenderSurfaceMetal* depth = MetalSurface(Device().GetBackBufferDepthSurface());
    (void)depth;
    struct Case
    {
        const char* what;
        int depthAttachment; // -1: none
        std::vector<int32_t> inputs;
        std::vector<int32_t> outputs;
        uint32_t inputNibble0;
        uint32_t outputNibble0;
    };
    // Remap entries count colour attachments, leaving the depth one out. With depth at 1,
    // attachment 2 is the second colour, hence 1; without depth it stays 2. Depth read as an input
    // has no colour index and gets 6.
    const Case cases[] = {
        {"reading attachment 2 past depth attachment 1", 1, {2}, {0}, 1, 0},
        {"no depth attachment: writing attachment 2", -1, {}, {2}, 0, 2},
        {"the depth attachment as an input", 1, {1}, {0}, 6, 0},
    };
    for (const Case& c : cases)
    {
        RenderPassSetup setup;
        for (int i = 0; i < 3; ++i)
        {
            RenderPassAttachment attachment = {};
            attachment.surface = c.depthAttachment == i ? Device().GetBackBufferDepthSurface() : colors[i];
            // The value that reached Metal as don't care above; these passes draw nothing, so the
            // old contents aren't needed.
            attachment.loadAction = 2;
            setup.attachments.push_back(attachment);
        }
        setup.depthAttachment = c.depthAttachment;
        RenderSubPass first;
        first.colors.push_back(0);
        RenderSubPass second;
        for (int32_t input : c.inputs)
            second.inputs.push_back(input);
        for (int32_t output : c.outputs)
            second.colors.push_back(output);
        setup.subPasses.push_back(first);
        setup.subPasses.push_back(second);
        Gfx().BeginRenderPass(setup);
        // The first subpass is the same in each case, so a wrong value after NextSubPass comes
        // from the second one's lists.
        EXPECT_EQ(0u, Device().GetOutputRemap() & 0xF) << c.what << ": the first subpass writes attachment 0";
        Gfx().NextSubPass();
        EXPECT_EQ(c.inputNibble0, Device().GetInputRemap() & 0xF) << c.what;
        EXPECT_EQ(c.outputNibble0, Device().GetOutputRemap() & 0xF) << c.what;
        // Entry 0 is the lowest nibble and entry 7 the highest, so the shift by 28 reads entry 7,
        // which no case assigns.
        EXPECT_EQ(7u, (Device().GetOutputRemap() >> 28) & 0xF) << c.what << ": the unused entries map to themselves";
        Gfx().EndRenderPass();
        EXPECT_EQ(0x01234567u, Device().GetInputRemap());
        EXPECT_EQ(0x01234567u, Device().GetOutputRemap());
    }
}
} // namespace
