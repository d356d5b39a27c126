#include "Runtime/GfxDevice/metal/MetalFinalBlit.h"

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
#include "Runtime/GfxDevice/metal/MetalTextures.h"

namespace
{
// The four corners of the target from the vertex index as a strip, the top left with texture
// coordinate (0, 0): Metal's textures start at their top row. The flipped form puts the source's
// top row on the destination's bottom one.
const char kFinalBlitSource[] = "#pragma virel_function vertex vprog\n"
                                "layout(location = 0) out vec2 uv;\n"
                                "void main()\n"
                                "{\n"
                                "    vec2 corner = vec2(gl_VertexIndex >> 1, gl_VertexIndex & 1);\n"
                                "    gl_Position = vec4(corner.x * 2.0 - 1.0, 1.0 - corner.y * 2.0, 0.0, 1.0);\n"
                                "    uv = corner;\n"
                                "}\n"
                                "#pragma virel_function vertex vprogFlipped\n"
                                "layout(location = 0) out vec2 uv;\n"
                                "void main()\n"
                                "{\n"
                                "    vec2 corner = vec2(gl_VertexIndex >> 1, gl_VertexIndex & 1);\n"
                                "    gl_Position = vec4(corner.x * 2.0 - 1.0, corner.y * 2.0 - 1.0, 0.0, 1.0);\n"
                                "    uv = corner;\n"
                                "}\n"
                                "#pragma virel_function fragment fshader\n"
                                "layout(set = 0, binding = 132) uniform texture2D source;\n"
                                "layout(set = 0, binding = 164) uniform sampler sourceSampler;\n"
                                "layout(location = 0) in vec2 uv;\n"
                                "layout(location = 0) out vec4 color;\n"
                                "void main() { color = texture(sampler2D(source, sourceSampler), uv); }\n";
} // namespace

MetalFinalBlit::MetalFinalBlit() = default;
MetalFinalBlit::~MetalFinalBlit() = default;

bool MetalFinalBlit::Prepare(MTLTexture* destination, bool flipRows)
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
        MTLSamplerDescriptor linear;
        linear.minFilter = linear.magFilter = MTLSamplerMinMagFilterLinear;
        linear.label = "Final Blit";
        m_Sampler = MTLStrong<MTLSamplerState>::Adopt(device->NewSamplerState(&linear));
    }
    const MTLPixelFormat format = destination->GetPixelFormat();
    if (m_PipelineFormat == format && m_PipelineFlipsRows == flipRows && m_Pipeline)
        return true;
    m_Pipeline.Set(nullptr);
    m_PipelineFormat = format;
    m_PipelineFlipsRows = flipRows;
    MTLStrong<MTLRenderPipelineDescriptor> d =
        MTLStrong<MTLRenderPipelineDescriptor>::Adopt(new MTLRenderPipelineDescriptor());
    d->vertexFunction =
        MTLStrong<MTLFunction>::Adopt(m_Library->NewFunctionWithName(flipRows ? "vprogFlipped" : "vprog"));
    d->fragmentFunction = MTLStrong<MTLFunction>::Adopt(m_Library->NewFunctionWithName("fshader"));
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
    return bool(m_Pipeline) && bool(m_Sampler);
}

bool MetalFinalBlit::Draw(MetalCommandContext& commands, MTLCommandQueue* queue, MTLTexture* source,
                          MTLTexture* destination, bool flipRows)
{
    if (source == nullptr || destination == nullptr || source->GetTextureType() != MTLTextureType2D ||
        destination->GetTextureType() != MTLTextureType2D || (source->GetUsage() & MTLTextureUsageShaderRead) == 0 ||
        (destination->GetUsage() & MTLTextureUsageRenderTarget) == 0 ||
        !IsMetalColorRenderableFormat(destination->GetPixelFormat()))
        return false;
    if (!Prepare(destination, flipRows))
        return false;
    commands.EnsureCommandBuffer(queue);
    MTLStrong<MTLRenderPassDescriptor> pass = MTLStrong<MTLRenderPassDescriptor>::Adopt(new MTLRenderPassDescriptor());
    pass->colorAttachments[0].texture.Set(destination);
    pass->colorAttachments[0].loadAction = MTLLoadActionDontCare;
    pass->colorAttachments[0].storeAction = MTLStoreActionStore;
    MTLRenderCommandEncoder* encoder = commands.BeginRenderEncoder(pass.Get());
    if (encoder == nullptr || !encoder->IsRendering())
    {
        commands.EndRenderEncoder();
        return false;
    }
    encoder->SetLabel("Final Blit");
    encoder->SetRenderPipelineState(m_Pipeline.Get());
    encoder->SetCullMode(MTLCullModeNone);
    encoder->SetFragmentTexture(source, 0);
    encoder->SetFragmentSamplerState(m_Sampler.Get(), 0);
    encoder->DrawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
    commands.EndRenderEncoder();
    return true;
}
