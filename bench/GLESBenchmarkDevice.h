#pragma once
// The OpenGL ES device of the draw benchmarks on llvmpipe headless: an OpenGL ES 3 context made
// current, the device on it (a 256 x 256 back buffer unless asked otherwise) as the real and the current device, the
// programs compiled through it, and what a frame of small coloured triangles draws with. A
// benchmark whose setup fails aborts: its numbers would mean nothing.

#include "Kits/GLES/EAGLContext.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"

#include <cstdlib>
#include <cstring>
#include <memory>

// Makes the context current and the device on it.
inline GfxDeviceGLES* CreateBenchmarkDeviceGLES(EAGLContext*& context, int width = 256, int height = 256)
{
    context = EAGLContext::Create(EAGLContext::kAPIOpenGLES3);
    if (context == nullptr || !EAGLContext::SetCurrent(context))
        std::abort();
    GfxDeviceGLES::SetHeadlessBackBufferSize(width, height);
    GfxDeviceGLES* device = CreateGfxDeviceGLES(kGfxRendererOpenGLES3x);
    if (device == nullptr)
        std::abort();
    SetRealGfxDevice(device);
    SetGfxDevice(device);
    return device;
}

inline void DestroyBenchmarkDeviceGLES(GfxDeviceGLES*& device, EAGLContext*& context)
{
    SetGfxDevice(nullptr);
    SetRealGfxDevice(nullptr);
    VIREL_DELETE(device, kMemGfxDevice);
    device = nullptr;
    EAGLContext::Destroy(context);
    context = nullptr;
}

// A combined program of the device's factory; its layout is the caller's.
inline GpuProgram* CompileBenchmarkProgram(GfxDevice& device, const char* source,
                                           std::unique_ptr<GpuProgramParamLayout>& layout)
{
    GpuProgramCreationOutput output;
    GpuProgram* program = device.CreateGpuProgram(4, core::string(source), output);
    layout.reset(output.layout);
    if (program == nullptr || !program->IsSupported())
        std::abort();
    return program;
}

// Position and an RGBA8 colour.
struct BenchmarkVertex
{
    float x, y, z;
    uint8_t rgba[4];
};

// One triangle a few pixels large: the draws cost the device's work, not the rasterisation.
inline GfxBuffer* CreateBenchmarkTriangle(GfxDevice& device)
{
    const BenchmarkVertex triangle[3] = {{0.0f, 0.0f, 0.0f, {255, 0, 0, 255}},
                                         {0.02f, 0.0f, 0.0f, {0, 255, 0, 255}},
                                         {0.0f, 0.02f, 0.0f, {0, 0, 255, 255}}};
    GfxBufferDesc desc = {};
    desc.size = sizeof(triangle);
    desc.target = kGfxBufferTargetVertex;
    desc.stride = sizeof(BenchmarkVertex);
    return device.CreateBuffer(desc, triangle, 0);
}

// The declaration of BenchmarkVertex.
inline VertexDeclaration* BenchmarkVertexDeclaration(GfxDevice& device)
{
    VertexChannelLayout layout;
    std::memset(&layout, 0, sizeof(layout));
    layout.channels[0] = {0, 0, kGLVertexFloat, 3};
    layout.channels[2] = {0, 12, kGLVertexColor, 4};
    return device.GetVertexDeclaration(layout);
}

// Opaque, then alpha-blended: the two blend states a frame switches between.
inline void CreateBenchmarkBlendStates(GfxDevice& device, const CachedBlendState* (&blends)[2])
{
    BlendStateDesc blend;
    std::memset(&blend, 0, sizeof(blend));
    for (BlendTargetDesc& target : blend.renderTargets)
    {
        target.writeMask = 15;
        target.srcBlend = 1;
        target.srcBlendAlpha = 1;
    }
    blends[0] = device.CreateBlendState(blend);
    for (BlendTargetDesc& target : blend.renderTargets)
    {
        target.srcBlend = 5;
        target.dstBlend = 10;
    }
    blends[1] = device.CreateBlendState(blend);
}

// The place of the index-th object on a grid of 32 a row across the screen.
inline Matrix4x4f BenchmarkGridMatrix(int index)
{
    Matrix4x4f m = Matrix4x4f::identity;
    m.Get(0, 3) = -0.95f + 0.06f * static_cast<float>(index % 32);
    m.Get(1, 3) = -0.95f + 0.06f * static_cast<float>(index / 32);
    return m;
}
