// Render passes and their encoders on lavapipe, checked by the pixels they leave: load, store and
// clear actions, Metal's clip space, viewport and winding, multisample resolves, separate depth
// and stencil textures, memoryless attachments, and the plain, 16-bit indexed and indirect draws.
#include "Kits/Metal/MTLBuffer.h"
#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLCommandQueue.h"
#include "Kits/Metal/MTLDepthStencilState.h"
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Kits/Metal/MTLRenderPipelineState.h"
#include "Kits/Metal/MTLTexture.h"
#include "Kits/Metal/Testing/MTLTestDevice.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Positions straight into clip space; one colour from a fragment constant buffer.
const char kSource[] = "layout(set = 0, binding = 100) uniform Tint { vec4 color; } tint;\n"
                       "#pragma virel_function vertex positions\n"
                       "layout(location = 0) in vec4 position;\n"
                       "void main() { gl_Position = position; }\n"
                       "#pragma virel_function fragment tinted\n"
                       "layout(location = 0) out vec4 color;\n"
                       "void main() { color = tint.color; }\n";

// Serves both as a clip-space position and as a colour. Its 16 bytes match the float4 vertex
// attribute and the vec4 in the fragment's constant buffer.
typedef std::array<float, 4> Vertex;

// The fixture holds one library and one queue per test. A test makes textures and a pipeline,
// describes a pass with ColorPass, hands Pass a callback that binds and draws, and then compares
// what Pixels reads back. Pass waits for the GPU, so the readback needs no synchronisation of its
// own.
class MTLRenderEncoderTest : public testing::Test
{
public:
    enum
    {
        // The width and height of every texture made here. Being even, it puts the middle of clip
        // space on the border between pixels 3 and 4, so half-target quads cover whole pixels.
        kSize = 8,
    };
    void SetUp() override
    {
        ASSERT_NE(nullptr, test.device);
        MTLCompileError* error = nullptr;
        library = MTLStrong<MTLLibrary>::Adopt(
            test.device->NewLibraryWithSource(kSource, sizeof(kSource) - 1, nullptr, &error));
        if (error != nullptr)
        {
            ADD_FAILURE() << error->localizedFailureReason;
            error->Release();
        }
        // Fatal, unlike the error report above, so gtest skips the test body when there is no
        // library to take functions from.
        ASSERT_TRUE(library);
        queue = MTLStrong<MTLCommandQueue>::Adopt(test.device->NewCommandQueue());
        ASSERT_TRUE(queue);
    }

    // More than one sample also switches the texture type, since multisampled textures have a type
    // of their own. Callers check the result, which is null if the texture could not be made.
    MTLStrong<MTLTexture> Texture(MTLPixelFormat format, uint32_t samples = 1,
                                  MTLStorageMode storage = MTLStorageModeShared)
    {
        MTLTextureDescriptor d;
        d.textureType = samples > 1 ? MTLTextureType2DMultisample : MTLTextureType2D;
        d.pixelFormat = format;
        d.width = d.height = kSize;
        d.sampleCount = samples;
        d.storageMode = storage;
        // A memoryless texture has no contents outside the pass, so it is asked for as a render
        // target only and not for reading in shaders.
        d.usage = storage == MTLStorageModeMemoryless ? MTLTextureUsageRenderTarget
                                                      : MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead;
        return MTLStrong<MTLTexture>::Adopt(test.device->NewTexture(&d));
    }

    // The formats and the sample count have to match the pass the state is used in. By default it
    // suits a pass with a single-sampled RGBA8 colour attachment and neither depth nor stencil.
    MTLStrong<MTLRenderPipelineState> Pipeline(MTLPixelFormat depth = MTLPixelFormatInvalid,
                                               MTLPixelFormat stencil = MTLPixelFormatInvalid, uint32_t samples = 1)
    {
        MTLStrong<MTLRenderPipelineDescriptor> d =
            MTLStrong<MTLRenderPipelineDescriptor>::Adopt(new MTLRenderPipelineDescriptor());
        d->vertexFunction = MTLStrong<MTLFunction>::Adopt(library->NewFunctionWithName("positions"));
        d->fragmentFunction = MTLStrong<MTLFunction>::Adopt(library->NewFunctionWithName("tinted"));
        d->vertexDescriptor = MTLStrong<MTLVertexDescriptor>::Adopt(new MTLVertexDescriptor());
        // Attribute 0 is the vertex function's location 0. It is a whole float4, so tests choose z
        // and w themselves.
        d->vertexDescriptor->attributes[0] = {MTLVertexFormatFloat4, 0, 0};
        d->vertexDescriptor->layouts[0].stride = sizeof(Vertex);
        d->colorAttachments[0].pixelFormat = MTLPixelFormatRGBA8Unorm;
        d->depthAttachmentPixelFormat = depth;
        d->stencilAttachmentPixelFormat = stencil;
        d->sampleCount = samples;
        MTLCompileError* error = nullptr;
        MTLStrong<MTLRenderPipelineState> state =
            MTLStrong<MTLRenderPipelineState>::Adopt(test.device->NewRenderPipelineState(d.Get(), &error));
        if (error != nullptr)
        {
            // Reported without ending the test, and the null state is still returned, so callers
            // assert on it before they draw.
            ADD_FAILURE() << error->localizedFailureReason;
            error->Release();
        }
        return state;
    }

    MTLStrong<MTLBuffer> Buffer(const void* bytes, size_t size)
    {
        return MTLStrong<MTLBuffer>::Adopt(test.device->NewBuffer(bytes, size, 0));
    }

    // Sets the pipeline, the vertices at buffer 0 and the colour at fragment buffer 0.
    void Bind(MTLRenderCommandEncoder* encoder, MTLRenderPipelineState* state, const std::vector<Vertex>& vertices,
              const Vertex& color)
    {
        // A new pair of buffers is made for each call, so a second Bind in the same pass leaves
        // the data of an earlier draw alone. These references end when Bind returns, before the
        // pass is committed, so the encoder has to keep what is bound to it.
        MTLStrong<MTLBuffer> positions = Buffer(vertices.data(), vertices.size() * sizeof(Vertex));
        MTLStrong<MTLBuffer> tint = Buffer(color.data(), sizeof(color));
        encoder->SetRenderPipelineState(state);
        encoder->SetVertexBuffer(positions.Get(), 0, 0);
        // Fragment buffer 0 is what the shader declares as binding 100, while vertex data at
        // buffer 0 arrives through the vertex descriptor.
        encoder->SetFragmentBuffer(tint.Get(), 0, 0);
    }

    // Encodes one pass and waits for it.
    void Pass(MTLRenderPassDescriptor* pass, const std::function<void(MTLRenderCommandEncoder*)>& draw)
    {
        // Each pass gets a command buffer of its own, so passes run strictly one after another and
        // a later one can load what an earlier one stored.
        MTLStrong<MTLCommandBuffer> buffer = MTLStrong<MTLCommandBuffer>::Adopt(queue->CommandBuffer());
        MTLRenderCommandEncoder* encoder = buffer->RenderCommandEncoder(pass);
        // In a helper a fatal assertion returns from the helper only, so the calling test goes on
        // to its pixel checks.
        ASSERT_NE(nullptr, encoder);
        draw(encoder);
        // Metal requires an encoder to be ended before its command buffer is committed.
        encoder->EndEncoding();
        buffer->Commit();
        buffer->WaitUntilCompleted();
        EXPECT_EQ(MTLCommandBufferStatusCompleted, buffer->GetStatus());
    }

    // RGBA8 texels, top row first.
    std::vector<uint32_t> Pixels(MTLTexture* texture)
    {
        std::vector<uint32_t> pixels(kSize * kSize);
        // A row is 8 texels of 4 bytes, so 32 bytes, with no padding. The pixel at a given row and
        // column is therefore at row * kSize + column.
        texture->GetBytes(pixels.data(), kSize * 4, 0, MTLRegionMake2D(0, 0, kSize, kSize), 0, 0);
        return pixels;
    }

    static std::vector<Vertex> Quad(float x0, float y0, float x1, float y1, float z = 0.0f)
    {
        // Two triangles that share the diagonal from (x0, y0) to (x1, y1), so drawing one takes
        // six vertices. Both wind counter-clockwise with y up when x0 < x1 and y0 < y1. A w of 1
        // keeps the coordinates unchanged by the perspective divide.
        return {{x0, y0, z, 1}, {x1, y0, z, 1}, {x1, y1, z, 1}, {x0, y0, z, 1}, {x1, y1, z, 1}, {x0, y1, z, 1}};
    }

    // Declared first and so destroyed last: the library and the queue are let go while the device
    // holder still exists.
    MTLTestDevice test;
    MTLStrong<MTLLibrary> library;
    MTLStrong<MTLCommandQueue> queue;
};

const uint32_t kRed = 0xff0000ffu; // RGBA8 read as a little-endian word
const uint32_t kGreen = 0xff00ff00u;
// The same blue as ColorPass's default clear colour, so in these tests a blue pixel is one that no
// draw reached.
const uint32_t kBlue = 0xffff0000u;
const Vertex kRedColor = {1, 0, 0, 1};
const Vertex kGreenColor = {0, 1, 0, 1};

// Builds a pass with colour attachment 0 alone; tests add resolve, depth or stencil textures to
// the result. The clear colour matters only when the load action is a clear.
MTLStrong<MTLRenderPassDescriptor> ColorPass(MTLTexture* texture, MTLLoadAction load, MTLStoreAction store,
                                             MTLClearColor clear = {0, 0, 1, 1})
{
    MTLStrong<MTLRenderPassDescriptor> pass = MTLStrong<MTLRenderPassDescriptor>::Adopt(new MTLRenderPassDescriptor());
    // Set rather than Adopt, because the caller keeps its own reference to the texture.
    pass->colorAttachments[0].texture.Set(texture);
    pass->colorAttachments[0].loadAction = load;
    pass->colorAttachments[0].storeAction = store;
    pass->colorAttachments[0].clearColor = clear;
    return pass;
}
} // namespace

TEST_F(MTLRenderEncoderTest, LoadAndStoreActionsDecideWhatThePassStartsWithAndKeeps)
{
    MTLStrong<MTLTexture> target = Texture(MTLPixelFormatRGBA8Unorm);
    ASSERT_TRUE(target);
    // A clear with no draws still clears.
    Pass(ColorPass(target.Get(), MTLLoadActionClear, MTLStoreActionStore).Get(), [](MTLRenderCommandEncoder*) {});
    EXPECT_EQ(std::vector<uint32_t>(kSize * kSize, kBlue), Pixels(target.Get()));

    // Loaded contents stay under a draw over the left half.
    MTLStrong<MTLRenderPipelineState> state = Pipeline();
    ASSERT_TRUE(state);
    // The descriptor is a temporary that lives until the whole statement ends, so the pointer
    // stays valid for as long as Pass runs.
    Pass(ColorPass(target.Get(), MTLLoadActionLoad, MTLStoreActionStore).Get(),
         [&](MTLRenderCommandEncoder* encoder)
         {
             Bind(encoder, state.Get(), Quad(-1, -1, 0, 1), kRedColor);
             encoder->DrawPrimitives(MTLPrimitiveTypeTriangle, 0, 6);
         });
    std::vector<uint32_t> pixels = Pixels(target.Get());
    // The quad spans x from -1 to 0, which is columns 0 to 3. Pixel 0 is therefore drawn, and
    // pixel 7, at the other end of the top row, is not.
    EXPECT_EQ(kRed, pixels[0]);
    EXPECT_EQ(kBlue, pixels[kSize - 1]);
}

// Two overlapping draws tell the conventions apart: a red upper half shows which way y points, and
// a green quarter over it shows which corner the viewport is measured from.
TEST_F(MTLRenderEncoderTest, ClipSpaceHasYUpAndViewportsCountFromTheTopLeft)
{
    MTLStrong<MTLTexture> target = Texture(MTLPixelFormatRGBA8Unorm);
    MTLStrong<MTLRenderPipelineState> state = Pipeline();
    ASSERT_TRUE(target && state);
    Pass(ColorPass(target.Get(), MTLLoadActionClear, MTLStoreActionStore).Get(),
         [&](MTLRenderCommandEncoder* encoder)
         {
             // The upper half of clip space.
             Bind(encoder, state.Get(), Quad(-1, 0, 1, 1), kRedColor);
             encoder->DrawPrimitives(MTLPrimitiveTypeTriangle, 0, 6);
             // A full quad through the top-left quarter's viewport.
             encoder->SetViewport(MTLViewport{0, 0, kSize / 2, kSize / 2, 0, 1});
             // Drawn second, so green replaces red where they overlap, in rows 0 to 3 and columns
             // 0 to 3.
             Bind(encoder, state.Get(), Quad(-1, -1, 1, 1), kGreenColor);
             encoder->DrawPrimitives(MTLPrimitiveTypeTriangle, 0, 6);
         });
    const std::vector<uint32_t> pixels = Pixels(target.Get());
    EXPECT_EQ(kGreen, pixels[0]);                  // top left
    EXPECT_EQ(kRed, pixels[kSize - 1]);            // top right
    EXPECT_EQ(kBlue, pixels[(kSize - 1) * kSize]); // bottom left
    // Index 31, the right end of row 3 and the last row of the red half. The next check reads
    // index 39, just below it in row 4, so together they place the edge exactly between the two
    // rows.
    EXPECT_EQ(kRed, pixels[(kSize / 2 - 1) * kSize + kSize - 1]);
    EXPECT_EQ(kBlue, pixels[(kSize / 2) * kSize + kSize - 1]);
}

TEST_F(MTLRenderEncoderTest, FrontFacesWindAsTheEncoderSaysInYUpClipSpace)
{
    // Counter-clockwise as seen with y up.
    const std::vector<Vertex> counterClockwise = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {-1, 1, 0, 1}};
    struct Case
    {
        MTLWinding winding;
        MTLCullMode cull;
        bool drawn;
    };
    // The triangle stays the same and only the encoder's settings change. With clockwise fronts it
    // counts as a back face, so back culling removes it; with counter-clockwise fronts it takes
    // front culling to do so. Without culling the winding makes no difference.
    const Case cases[] = {
        {MTLWindingClockwise, MTLCullModeBack, false},
        {MTLWindingCounterClockwise, MTLCullModeBack, true},
        {MTLWindingCounterClockwise, MTLCullModeFront, false},
        {MTLWindingClockwise, MTLCullModeNone, true},
    };
    MTLStrong<MTLTexture> target = Texture(MTLPixelFormatRGBA8Unorm);
    MTLStrong<MTLRenderPipelineState> state = Pipeline();
    ASSERT_TRUE(target && state);
    for (const Case& c : cases)
    {
        // Clearing for each case keeps a triangle drawn by one case from showing up in the next.
        Pass(ColorPass(target.Get(), MTLLoadActionClear, MTLStoreActionStore).Get(),
             [&](MTLRenderCommandEncoder* encoder)
             {
                 encoder->SetFrontFacingWinding(c.winding);
                 encoder->SetCullMode(c.cull);
                 Bind(encoder, state.Get(), counterClockwise, kRedColor);
                 encoder->DrawPrimitives(MTLPrimitiveTypeTriangle, 0, 3);
             });
        // The bottom-left pixel lies well inside the triangle, next to its right angle. The
        // top-left pixel would be a poor choice, as its centre at (-0.875, 0.875) falls exactly on
        // the long edge.
        EXPECT_EQ(c.drawn ? kRed : kBlue, Pixels(target.Get())[(kSize - 1) * kSize])
            << "winding " << c.winding << " cull " << c.cull;
    }
}

TEST_F(MTLRenderEncoderTest, MultisampledAttachmentsResolveIntoTheirResolveTextures)
{
    MTLStrong<MTLTexture> samples = Texture(MTLPixelFormatRGBA8Unorm, 4);
    MTLStrong<MTLTexture> memoryless = Texture(MTLPixelFormatRGBA8Unorm, 4, MTLStorageModeMemoryless);
    MTLStrong<MTLTexture> resolved = Texture(MTLPixelFormatRGBA8Unorm);
    // Four samples, to match both multisampled textures; the resolve texture has a single sample.
    MTLStrong<MTLRenderPipelineState> state = Pipeline(MTLPixelFormatInvalid, MTLPixelFormatInvalid, 4);
    ASSERT_TRUE(samples && memoryless && resolved && state);
    // Both textures are tried with both store actions, four passes in all, and only one of these
    // is expected to log a refusal.
    for (MTLTexture* texture : {samples.Get(), memoryless.Get()})
    {
        for (MTLStoreAction store : {MTLStoreActionMultisampleResolve, MTLStoreActionStoreAndMultisampleResolve})
        {
            MTLStrong<MTLRenderPassDescriptor> pass = ColorPass(texture, MTLLoadActionClear, store);
            // All the passes share this texture. Each one clears its samples first, so its resolve
            // overwrites what the previous pass left.
            pass->colorAttachments[0].resolveTexture.Set(resolved.Get());
            // Created inside the loop, so the text checked below belongs to this pass alone.
            ConsoleCapture console;
            Pass(pass.Get(),
                 [&](MTLRenderCommandEncoder* encoder)
                 {
                     // The encoder takes its sample count from the pass's attachments, before any
                     // pipeline is set.
                     EXPECT_EQ(4u, encoder->GetSampleCount());
                     // The quad's edge falls between columns 3 and 4, so all four samples of a
                     // pixel agree and the resolved colours are exact instead of mixed.
                     Bind(encoder, state.Get(), Quad(-1, -1, 0, 1), kRedColor);
                     encoder->DrawPrimitives(MTLPrimitiveTypeTriangle, 0, 6);
                 });
            const std::vector<uint32_t> pixels = Pixels(resolved.Get());
            EXPECT_EQ(kRed, pixels[0]) << "store " << store;
            EXPECT_EQ(kBlue, pixels[kSize - 1]) << "store " << store;
            // A memoryless texture keeps nothing: storing it is logged and dropped.
            const bool refused = console.Text().find("memoryless colour attachment cannot store") != std::string::npos;
            // Resolving without storing asks nothing of the memoryless texture after the pass, so
            // that passes silently. With store and resolve the store is dropped, yet the checks
            // above still expect the resolved pixels.
            EXPECT_EQ(texture == memoryless.Get() && store == MTLStoreActionStoreAndMultisampleResolve, refused)
                << console.Text();
        }
    }
}

// Known depth and stencil values are stored by one pass and loaded by later ones. Whether a test
// quad appears then tells what was loaded, without reading either texture back.
TEST_F(MTLRenderEncoderTest, SeparateDepthAndStencilTexturesLoadAndStoreEachAspect)
{
    MTLStrong<MTLTexture> color = Texture(MTLPixelFormatRGBA8Unorm);
    MTLStrong<MTLTexture> depth = Texture(MTLPixelFormatDepth32Float);
    MTLStrong<MTLTexture> stencil = Texture(MTLPixelFormatStencil8);
    MTLStrong<MTLTexture> otherStencil = Texture(MTLPixelFormatStencil8);
    MTLStrong<MTLRenderPipelineState> state = Pipeline(MTLPixelFormatDepth32Float, MTLPixelFormatStencil8);
    ASSERT_TRUE(color && depth && stencil && otherStencil && state);
    // Depth and stencil get the same load action, while colour is cleared in every pass so that
    // each case starts from blue. The clear values below take effect only when the load action is
    // a clear.
    auto pass = [&](MTLTexture* stencilTexture, MTLLoadAction load)
    {
        MTLStrong<MTLRenderPassDescriptor> p = ColorPass(color.Get(), MTLLoadActionClear, MTLStoreActionStore);
        p->depthAttachment.texture.Set(depth.Get());
        p->depthAttachment.loadAction = load;
        p->depthAttachment.storeAction = MTLStoreActionStore;
        p->depthAttachment.clearDepth = 0.25;
        p->stencilAttachment.texture.Set(stencilTexture);
        p->stencilAttachment.loadAction = load;
        p->stencilAttachment.storeAction = MTLStoreActionStore;
        p->stencilAttachment.clearStencil = 7;
        return p;
    };
    // Makes a state that passes where the depth comparison holds and the stored stencil equals the
    // reference. Inside this test the name hides the fixture's member of the same name.
    auto test = [&](MTLCompareFunction depthCompare, uint32_t reference)
    {
        MTLDepthStencilDescriptor d;
        d.depthCompareFunction = depthCompare;
        d.frontFaceStencil = MTLStrong<MTLStencilDescriptor>::Adopt(new MTLStencilDescriptor());
        d.frontFaceStencil->stencilCompareFunction = MTLCompareFunctionEqual;
        // Both faces share one stencil descriptor, so the result does not depend on which way the
        // quad faces.
        d.backFaceStencil = d.frontFaceStencil;
        MTLStrong<MTLDepthStencilState> s = MTLStrong<MTLDepthStencilState>::Adopt(MTLDepthStencilState::Create(d));
        return std::make_pair(s, reference);
    };
    // Cleared and stored into both textures.
    Pass(pass(stencil.Get(), MTLLoadActionClear).Get(), [](MTLRenderCommandEncoder*) {});
    // Loaded again, through a pair made for another stencil texture first: the depth comes from
    // the depth texture itself.
    Pass(pass(otherStencil.Get(), MTLLoadActionClear).Get(), [](MTLRenderCommandEncoder*) {});
    // One row of the table: how the quad's depth is compared, the stencil reference to test with,
    // and whether the quad should show.
    struct Case
    {
        MTLCompareFunction depth;
        uint32_t reference;
        bool drawn;
    };
    // The first case matches on both aspects. Each of the others changes one of them, so a wrong
    // load of either the depth or the stencil shows up on its own.
    const Case cases[] = {
        {MTLCompareFunctionGreater, 7, true},  // 0.5 is behind the loaded 0.25, stencil 7 matches
        {MTLCompareFunctionLess, 7, false},    // the loaded depth hides it
        {MTLCompareFunctionGreater, 6, false}, // the loaded stencil refuses it
    };
    for (const Case& c : cases)
    {
        // Each case loads the stored values and stores them again, so a case that altered depth or
        // stencil would change what the next one starts from.
        Pass(pass(stencil.Get(), MTLLoadActionLoad).Get(),
             [&](MTLRenderCommandEncoder* encoder)
             {
                 // The pair owns the depth-stencil state only until the callback returns, which is
                 // before the pass is committed.
                 auto s = test(c.depth, c.reference);
                 encoder->SetDepthStencilState(s.first.Get());
                 encoder->SetStencilReferenceValue(s.second);
                 // The quad's z of 0.5 lies between the loaded 0.25 and the far plane, so Greater
                 // and Less give opposite answers.
                 Bind(encoder, state.Get(), Quad(-1, -1, 1, 1, 0.5f), kRedColor);
                 encoder->DrawPrimitives(MTLPrimitiveTypeTriangle, 0, 6);
             });
        EXPECT_EQ(c.drawn ? kRed : kBlue, Pixels(color.Get())[0])
            << "compare " << c.depth << " reference " << c.reference;
    }
}

TEST_F(MTLRenderEncoderTest, IndexedAndIndirectDrawsReadTheirIndicesAndArguments)
{
    MTLStrong<MTLTexture> target = Texture(MTLPixelFormatRGBA8Unorm);
    MTLStrong<MTLRenderPipelineState> state = Pipeline();
    ASSERT_TRUE(target && state);
    // Corners of the left and right halves; indices of each half's two triangles.
    const std::vector<Vertex> corners = {{-1, -1, 0, 1}, {0, -1, 0, 1}, {0, 1, 0, 1},
                                         {-1, 1, 0, 1},  {1, -1, 0, 1}, {1, 1, 0, 1}};
    // The first six indices make the left half and the last six the right half. At two bytes each
    // the right half starts at byte 12, and the whole array takes 24 bytes.
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2};
    MTLStrong<MTLBuffer> indexBuffer = Buffer(indices, sizeof(indices));
    // The two flags name the halves that should turn red. The left flag also chooses which
    // vertices are bound.
    struct Case
    {
        const char* what;
        std::function<void(MTLRenderCommandEncoder*)> draw;
        bool left, right;
    };
    // {vertex count, instances, start, base instance}; {index count, instances, start, base vertex, base instance}.
    const uint32_t plainArguments[] = {0, 0, 0, 0, 6, 1, 0, 0};
    // The start value counts indices and not bytes, so 6 selects the right half, as byte offset 12
    // does in the direct draw.
    const uint32_t indexedArguments[] = {6, 1, 6, 0, 0};
    // The first four words describe an empty draw and the real arguments begin at byte 16. Reading
    // from the start by mistake would draw nothing and fail the case.
    MTLStrong<MTLBuffer> plain = Buffer(plainArguments, sizeof(plainArguments));
    MTLStrong<MTLBuffer> indexed = Buffer(indexedArguments, sizeof(indexedArguments));
    // The unindexed draw takes six vertices in order, so it needs the quad spelled out and not the
    // shared corners.
    const std::vector<Vertex> leftHalf = Quad(-1, -1, 0, 1);
    // The refused draws overrun by little. Arguments at offset 20 need 16 bytes and would end at
    // 36 in a 32-byte buffer; twelve 16-bit indices from byte 2 would end at 26 in a 24-byte one.
    const Case cases[] = {
        {"16-bit indices from the second half of the buffer",
         [&](MTLRenderCommandEncoder* e)
         { e->DrawIndexedPrimitives(MTLPrimitiveTypeTriangle, 6, MTLIndexTypeUInt16, indexBuffer.Get(), 12); },
         false, true},
        {"indirect arguments at an offset",
         [&](MTLRenderCommandEncoder* e) { e->DrawPrimitivesIndirect(MTLPrimitiveTypeTriangle, plain.Get(), 16); },
         true, false},
        {"indexed indirect arguments",
         [&](MTLRenderCommandEncoder* e)
         {
             // Both byte offsets are 0 here, so the choice of the right half comes entirely from
             // the start index in the arguments.
             e->DrawIndexedPrimitivesIndirect(MTLPrimitiveTypeTriangle, MTLIndexTypeUInt16, indexBuffer.Get(), 0,
                                              indexed.Get(), 0);
         },
         false, true},
        {"indirect arguments past the buffer's end are refused",
         [&](MTLRenderCommandEncoder* e) { e->DrawPrimitivesIndirect(MTLPrimitiveTypeTriangle, plain.Get(), 20); },
         false, false},
        {"indices past the buffer's end are refused",
         [&](MTLRenderCommandEncoder* e)
         { e->DrawIndexedPrimitives(MTLPrimitiveTypeTriangle, 12, MTLIndexTypeUInt16, indexBuffer.Get(), 2); },
         false, false},
    };
    for (const Case& c : cases)
    {
        Pass(ColorPass(target.Get(), MTLLoadActionClear, MTLStoreActionStore).Get(),
             [&](MTLRenderCommandEncoder* encoder)
             {
                 Bind(encoder, state.Get(), c.left ? leftHalf : corners, kRedColor);
                 c.draw(encoder);
             });
        const std::vector<uint32_t> pixels = Pixels(target.Get());
        // Pixel 0 stands for the left half and pixel 7 for the right. For a refused draw both have
        // to keep the clear colour, which shows that nothing was drawn.
        EXPECT_EQ(c.left ? kRed : kBlue, pixels[0]) << c.what;
        EXPECT_EQ(c.right ? kRed : kBlue, pixels[kSize - 1]) << c.what;
    }
}

TEST_F(MTLRenderEncoderTest, DrawsThatCannotRunAreSkippedAndLoggedOnce)
{
    MTLStrong<MTLTexture> target = Texture(MTLPixelFormatRGBA8Unorm);
    MTLStrong<MTLRenderPipelineState> state = Pipeline();
    ASSERT_TRUE(target && state);
    // Set up before the pass, so that it catches what the encoder logs while the draws are
    // recorded.
    ConsoleCapture console;
    Pass(ColorPass(target.Get(), MTLLoadActionClear, MTLStoreActionStore).Get(),
         [&](MTLRenderCommandEncoder* encoder)
         {
             // Nothing is set on the encoder yet, so the missing pipeline is the reason that gets
             // logged.
             encoder->DrawPrimitives(MTLPrimitiveTypeTriangle, 0, 3);
             // The colour buffer the fragment function reads is missing.
             encoder->SetRenderPipelineState(state.Get());
             // The vertices are bound by hand because Bind would also fill the fragment buffer
             // slot that has to stay empty.
             const std::vector<Vertex> quad = Quad(-1, -1, 1, 1);
             MTLStrong<MTLBuffer> positions = Buffer(quad.data(), quad.size() * sizeof(Vertex));
             encoder->SetVertexBuffer(positions.Get(), 0, 0);
             encoder->DrawPrimitives(MTLPrimitiveTypeTriangle, 0, 6);
         });
    // Neither draw may leave a mark, and the skipped draws must not stop the pass from clearing.
    EXPECT_EQ(std::vector<uint32_t>(kSize * kSize, kBlue), Pixels(target.Get()));
    EXPECT_NE(std::string::npos, console.Text().find("drawPrimitives: skipped: no render pipeline state is set"))
        << console.Text();
    // The second draw is skipped for a different reason, but the encoder has already logged one
    // skipped draw, so this message must not appear.
    EXPECT_EQ(std::string::npos, console.Text().find("reads an empty slot")) << "logged once per encoder";

    // A pass without attachments records bindings and draws nothing.
    MTLStrong<MTLCommandBuffer> buffer = MTLStrong<MTLCommandBuffer>::Adopt(queue->CommandBuffer());
    // A null descriptor still gives an encoder, so callers can go on encoding without checking for
    // null; IsRendering is what tells the two kinds apart.
    MTLRenderCommandEncoder* bare = buffer->RenderCommandEncoder(nullptr);
    ASSERT_NE(nullptr, bare);
    EXPECT_FALSE(bare->IsRendering());
    // A null buffer is accepted as a way to empty a slot, even when no pass is being rendered.
    bare->SetFragmentBuffer(nullptr, 0, 3);
    bare->EndEncoding();
    // The command buffer has to complete normally although its one encoder recorded no rendering.
    buffer->Commit();
    buffer->WaitUntilCompleted();
    EXPECT_EQ(MTLCommandBufferStatusCompleted, buffer->GetStatus());
}

// No vertex descriptor is set on the pipeline. That is allowed because the vertex function
// declares no inputs; one that reads an attribute would be refused.
TEST_F(MTLRenderEncoderTest, APipelineWithoutVertexInputDrawsFromTheVertexIndex)
{
    // The low bit of the vertex index gives x and the next bit gives y: indices 0 to 3 become (-1,
    // -1), (1, -1), (-1, 1) and (1, 1). Both stages declare the same block, at binding 0 for the
    // vertex stage and at 100 for the fragment stage.
    static const char kCorners[] = "#pragma virel_function vertex corners\n"
                                   "layout(set = 0, binding = 0) uniform Values { vec4 color; vec4 depth; } values;\n"
                                   "void main()\n"
                                   "{\n"
                                   "    vec2 corner = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1) * 2.0 - 1.0;\n"
                                   "    gl_Position = vec4(corner, values.depth.x, 1.0);\n"
                                   "}\n"
                                   "#pragma virel_function fragment flat\n"
                                   "layout(set = 0, binding = 100) uniform Values { vec4 color; vec4 depth; } values;\n"
                                   "layout(location = 0) out vec4 color;\n"
                                   "void main() { color = values.color; }\n";
    MTLCompileError* error = nullptr;
    MTLStrong<MTLLibrary> corners = MTLStrong<MTLLibrary>::Adopt(
        test.device->NewLibraryWithSource(kCorners, sizeof(kCorners) - 1, nullptr, &error));
    ASSERT_TRUE(corners);
    MTLStrong<MTLRenderPipelineDescriptor> d =
        MTLStrong<MTLRenderPipelineDescriptor>::Adopt(new MTLRenderPipelineDescriptor());
    d->vertexFunction = MTLStrong<MTLFunction>::Adopt(corners->NewFunctionWithName("corners"));
    d->fragmentFunction = MTLStrong<MTLFunction>::Adopt(corners->NewFunctionWithName("flat"));
    d->colorAttachments[0].pixelFormat = MTLPixelFormatRGBA8Unorm;
    MTLStrong<MTLRenderPipelineState> state =
        MTLStrong<MTLRenderPipelineState>::Adopt(test.device->NewRenderPipelineState(d.Get(), &error));
    ASSERT_TRUE(state);
    MTLStrong<MTLTexture> target = Texture(MTLPixelFormatRGBA8Unorm);
    // The first four floats are the block's colour, an opaque red. The fifth is depth.x, which
    // puts the corners at a z of 0.5, inside the clip volume.
    const float values[8] = {1, 0, 0, 1, 0.5f, 0, 0, 0};
    MTLStrong<MTLBuffer> buffer = Buffer(values, sizeof(values));
    Pass(ColorPass(target.Get(), MTLLoadActionClear, MTLStoreActionStore).Get(),
         [&](MTLRenderCommandEncoder* encoder)
         {
             encoder->SetRenderPipelineState(state.Get());
             // One buffer serves both stages. Here index 0 reaches the shader as a constant
             // buffer, since the pipeline has no vertex layout to fetch through it.
             encoder->SetVertexBuffer(buffer.Get(), 0, 0);
             encoder->SetFragmentBuffer(buffer.Get(), 0, 0);
             // As a strip, the four corners make two triangles that share an edge and together
             // cover the target.
             encoder->DrawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
         });
    // Every pixel is compared, so a gap along the shared edge or a missing triangle would show as
    // the blue of the clear.
    EXPECT_EQ(std::vector<uint32_t>(kSize * kSize, kRed), Pixels(target.Get()));
}
