/*
 * Copies one texture image over another by drawing a textured quad in a render pass of its own, so
 * the sampler does the scaling and the pipeline the format conversion. Draw checks both textures,
 * makes a view of the source where one is needed, calls Prepare for the objects it draws with,
 * then encodes the pass on the caller's command context. Prepare also remembers its destination,
 * and DrawFromHandle draws into that one. As Draw calls Prepare too, drawing to another texture
 * moves the remembered destination.
 */
#include "Runtime/GfxDevice/metal/MetalFinalBlit.h"

#include "Kits/Metal/MTLBuffer.h"
#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Kits/Metal/MTLRenderPipelineState.h"
#include "Kits/Metal/MTLSamplerState.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/MetalCommandContext.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/MetalTextures.h"

#include <algorithm>

namespace
{
// Each vertex is (x, y, u, v): the top left corner has texture coordinate (0, 0), as Metal's
// textures start at their top row.
const float kQuad[16] = {-1, 1, 0, 0, -1, -1, 0, 1, 1, -1, 1, 1, 1, 1, 1, 0};
// The same corners with the rows turned over: the source's top row on the destination's bottom.
const float kFlippedQuad[16] = {-1, 1, 0, 1, -1, -1, 0, 0, 1, -1, 1, 0, 1, 1, 1, 1};
// The corners run top left, bottom left, bottom right, top right: 0, 1, 2 is the lower left
// triangle and 2, 3, 0 the upper right. Both vertex arrays keep this order, so one index buffer
// serves both.
const uint16_t kQuadIndices[6] = {0, 1, 2, 2, 3, 0};

// Prepare looks the functions up as vprog and fshader and feeds location 0 from a single Float4
// attribute, so these have to change together with it.
const char kFinalBlitSource[] = "#pragma virel_function vertex vprog\n"
                                "layout(location = 0) in vec4 corner;\n"
                                "layout(location = 0) out vec2 uv;\n"
                                "void main()\n"
                                "{\n"
                                "    gl_Position = vec4(corner.xy, 0.0, 1.0);\n"
                                "    uv = corner.zw;\n"
                                "}\n"
                                "#pragma virel_function fragment fshader\n"
                                "layout(set = 0, binding = 132) uniform texture2D source;\n"
                                "layout(set = 0, binding = 164) uniform sampler sourceSampler;\n"
                                "layout(location = 0) in vec2 uv;\n"
                                "layout(location = 0) out vec4 color;\n"
                                "void main() { color = texture(sampler2D(source, sourceSampler), uv); }\n";
} // namespace

// Defined here because the header only forward-declares the types held by the MTLStrong members,
// and releasing those needs the full types.
MetalFinalBlit::MetalFinalBlit() = default;
MetalFinalBlit::~MetalFinalBlit() = default;

// Works in two stages: the objects that suit any destination are made along with the library, then
// the pipeline, which is tied to one pixel format. A library that failed to compile is tried again
// on the next call, but its error is logged only the first time.
bool MetalFinalBlit::Prepare(MTLTexture* destination)
{
    MTLDevice* device = GetMetalDevice();
    if (device == nullptr || destination == nullptr)
        return false;
    if (!m_Library)
    {
        MTLCompileError* error = nullptr;
        m_Library = MTLStrong<MTLLibrary>::Adopt(
            device->NewLibraryWithSource(kFinalBlitSource, sizeof(kFinalBlitSource) - 1, nullptr, &error));
        if (error != nullptr)
        {
            if (!m_ReportedLibrary)
                ErrorStringMsg("Metal: the final blit program does not compile: %s",
                               error->localizedFailureReason.c_str());
            m_ReportedLibrary = true;
            error->Release();
        }
        if (!m_Library)
            return false;
        m_VertexBuffer = MTLStrong<MTLBuffer>::Adopt(device->NewBuffer(kQuad, sizeof(kQuad), 0));
        m_FlippedVertexBuffer = MTLStrong<MTLBuffer>::Adopt(device->NewBuffer(kFlippedQuad, sizeof(kFlippedQuad), 0));
        m_IndexBuffer = MTLStrong<MTLBuffer>::Adopt(device->NewBuffer(kQuadIndices, sizeof(kQuadIndices), 0));
        m_VertexDescriptor = MTLStrong<MTLVertexDescriptor>::Adopt(new MTLVertexDescriptor());
        m_VertexDescriptor->attributes[0] = MTLVertexAttributeDescriptor{MTLVertexFormatFloat4, 0, 0};
        m_VertexDescriptor->layouts[0] = MTLVertexBufferLayoutDescriptor{16, MTLVertexStepFunctionPerVertex, 1};
        MTLSamplerDescriptor linear;
        linear.minFilter = linear.magFilter = MTLSamplerMinMagFilterLinear;
        linear.label = "Final Blit";
        m_Sampler = MTLStrong<MTLSamplerState>::Adopt(device->NewSamplerState(&linear));
    }
    m_Destination.Set(destination);
    const MTLPixelFormat format = destination->GetPixelFormat();
    // The pipeline is tested as well as the format: after a failed build the format is already
    // recorded but the pipeline is null, so the next call tries again.
    if (m_PipelineFormat == format && m_Pipeline)
        return true;
    m_Pipeline.Set(nullptr);
    m_PipelineFormat = format;
    MTLStrong<MTLRenderPipelineDescriptor> d =
        MTLStrong<MTLRenderPipelineDescriptor>::Adopt(new MTLRenderPipelineDescriptor());
    d->vertexFunction = MTLStrong<MTLFunction>::Adopt(m_Library->NewFunctionWithName("vprog"));
    d->fragmentFunction = MTLStrong<MTLFunction>::Adopt(m_Library->NewFunctionWithName("fshader"));
    d->vertexDescriptor = m_VertexDescriptor;
    d->colorAttachments[0].pixelFormat = format;
    d->sampleCount = 1;
    d->label = "Final Blit";
    MTLCompileError* error = nullptr;
    m_Pipeline = MTLStrong<MTLRenderPipelineState>::Adopt(device->NewRenderPipelineState(d.Get(), &error));
    if (error != nullptr)
    {
        ErrorStringMsg("Metal: Error creating pipeline state: %s\n%s\n", error->localizedDescription.c_str(),
                       error->localizedFailureReason.c_str());
        error->Release();
    }
    return bool(m_Pipeline) && bool(m_Sampler) && bool(m_VertexBuffer) && bool(m_FlippedVertexBuffer) &&
           bool(m_IndexBuffer);
}

RectInt MetalFinalBlit::FitRect(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight)
{
    const int64_t w = sourceWidth, h = sourceHeight, W = destinationWidth, H = destinationHeight;
    // An empty source has no aspect ratio, and the divisions below would divide by zero, so it
    // gets the whole destination.
    if (w <= 0 || h <= 0)
        return RectInt{0, 0, destinationWidth, destinationHeight};
    // This is w / h < W / H without the division, in 64 bits so that the products of two int sizes
    // fit. An 800 x 600 source in 1920 x 1080 gives 864000 < 1152000: the width becomes 800 * 1080
    // / 600 = 1440 and x is (1920 - 1440) / 2 = 240.
    if (w * H < h * W)
    {
        const int64_t width = w * H / h;
        return RectInt{int((W - width) / 2), 0, int(width), destinationHeight};
    }
    // A 1920 x 1080 source in 1024 x 768 comes here: the height is 1080 * 1024 / 1920 = 576 and y
    // is (768 - 576) / 2 = 96. Equal ratios also come here and fill the destination exactly.
    const int64_t height = h * W / w;
    return RectInt{0, int((H - height) / 2), destinationWidth, int(height)};
}

bool MetalFinalBlit::Draw(MetalCommandContext& commands, MTLCommandQueue* queue, MTLTexture* source,
                          uint32_t sourceSlice, uint32_t sourceLevel, MTLTexture* destination,
                          uint32_t destinationSlice, uint32_t destinationLevel, bool fit, bool flipRows)
{
    // Each refusal from here down to Prepare comes before the command context is touched, so the
    // caller's open encoder stays as it was.
    if (source == nullptr || destination == nullptr || source->GetSampleCount() != 1 ||
        destination->GetSampleCount() != 1 || (source->GetUsage() & MTLTextureUsageShaderRead) == 0 ||
        (destination->GetUsage() & MTLTextureUsageRenderTarget) == 0 ||
        !IsMetalColorRenderableFormat(destination->GetPixelFormat()) || source->GetTextureType() == MTLTextureType3D ||
        destination->GetTextureType() == MTLTextureType3D)
        return false;
    if (sourceLevel >= source->GetMipmapLevelCount() || sourceSlice >= source->GetSliceCount() ||
        destinationLevel >= destination->GetMipmapLevelCount() || destinationSlice >= destination->GetSliceCount())
        return false;
    // The fragment function samples a plain 2D texture: any other slice, level or kind is drawn
    // through a view of just that image.
    MTLStrong<MTLTexture> view;
    MTLTexture* sampled = source;
    if (sourceSlice != 0 || sourceLevel != 0 || source->GetTextureType() != MTLTextureType2D)
    {
        if (!GetGraphicsCaps().hasTextureViewsWithLevels)
        {
            ErrorString("Metal: device doesn't support creating texture view with specific slice and level, skipping "
                        "blit\n");
            return false;
        }
        // The view holds one level and one slice, so the chosen image is its level 0 and its width
        // and height are those of the level, which FitRect is given below.
        view = MTLStrong<MTLTexture>::Adopt(
            source->NewTextureView(source->GetPixelFormat(), MTLTextureType2D, sourceLevel, 1, sourceSlice, 1));
        if (!view)
            return false;
        sampled = view.Get();
    }
    if (!Prepare(destination))
        return false;
    // Each level halves the size, rounded down but not below 1: a width of 5 is 2 at level 1, and
    // 1 at level 3, where 5 >> 3 would be 0.
    const auto levelSize = [](uint32_t size, uint32_t level) { return int(std::max<uint32_t>(size >> level, 1u)); };
    const int width = levelSize(destination->GetWidth(), destinationLevel);
    const int height = levelSize(destination->GetHeight(), destinationLevel);
    const RectInt rect = fit ? FitRect(int(sampled->GetWidth()), int(sampled->GetHeight()), width, height)
                             : RectInt{0, 0, width, height};
    const bool partial = rect.x != 0 || rect.y != 0 || rect.width != width || rect.height != height;
    commands.EnsureCommandBuffer(queue);
    MTLStrong<MTLRenderPassDescriptor> pass = MTLStrong<MTLRenderPassDescriptor>::Adopt(new MTLRenderPassDescriptor());
    pass->colorAttachments[0].texture.Set(destination);
    pass->colorAttachments[0].level = destinationLevel;
    pass->colorAttachments[0].slice = destinationSlice;
    // A quad over the whole image overwrites every pixel, so the old contents need not be loaded.
    // When it covers only part, the clear is what paints the bars around it.
    pass->colorAttachments[0].loadAction = partial ? MTLLoadActionClear : MTLLoadActionDontCare;
    pass->colorAttachments[0].clearColor = {0.0, 0.0, 0.0, 1.0};
    pass->colorAttachments[0].storeAction = MTLStoreActionStore;
    MTLRenderCommandEncoder* encoder = commands.BeginRenderEncoder(pass.Get());
    if (encoder == nullptr || !encoder->IsRendering())
    {
        commands.EndRenderEncoder();
        return false;
    }
    encoder->SetLabel("Final Blit");
    // A new encoder's viewport covers the whole attachment, so only a smaller rectangle has to be
    // set. The quad's corners at -1 and 1 then land on that rectangle's edges.
    if (partial)
        encoder->SetViewport(
            MTLViewport{double(rect.x), double(rect.y), double(rect.width), double(rect.height), 0.0, 1.0});
    encoder->SetRenderPipelineState(m_Pipeline.Get());
    encoder->SetCullMode(MTLCullModeNone);
    encoder->SetFragmentTexture(sampled, 0);
    encoder->SetFragmentSamplerState(m_Sampler.Get(), 0);
    encoder->SetVertexBuffer(flipRows ? m_FlippedVertexBuffer.Get() : m_VertexBuffer.Get(), 0, 0);
    encoder->DrawIndexedPrimitives(MTLPrimitiveTypeTriangle, 6, MTLIndexTypeUInt16, m_IndexBuffer.Get(), 0);
    commands.EndRenderEncoder();
    return true;
}

bool MetalFinalBlit::DrawFromHandle(MetalCommandContext& commands, MTLCommandQueue* queue, TextureHandle texture)
{
    MTLStrong<MTLTexture> source;
    // Draw refuses a multisampled source, so the resolve texture is preferred where the record has
    // one.
    if (const MetalTextureRecord* record = FindTextureRecord(texture))
        source = record->resolveTexture ? record->resolveTexture : record->texture;
    if (!source || !m_Destination)
        return false;
    return Draw(commands, queue, source.Get(), 0, 0, m_Destination.Get(), 0, 0, true);
}
