#pragma once
// Test support for the OpenGL ES device: a Mesa context made current, the device created on it
// through its factory (headless back buffer of 64 x 64), small GLSL programs, vertex buffers and
// declarations, and the back buffer read back as an image.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLESHooks.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Position in clip space and an RGBA8 colour.
struct TestVertexGLES
{
    float x, y, z;
    uint8_t r, g, b, a;
};

// The combined GLSL ES 3.00 program of the device tests: the object's matrix and the
// view-projection applied to the position, the vertex colour out.
extern const char kColorProgramES3[];
// The same in GLSL ES 1.00.
extern const char kColorProgramES2[];

class GfxDeviceGLESTest : public testing::Test
{
protected:
    enum
    {
        kSize = 64,
    };

    // Makes a context of the API and the device for the renderer on it.
    void Create(int api = EAGLContext::kAPIOpenGLES3, int renderer = kGfxRendererOpenGLES3x)
    {
        m_Context = EAGLContext::Create(api);
        ASSERT_NE(nullptr, m_Context) << "Mesa's EGL must serve OpenGL ES " << api;
        ASSERT_TRUE(EAGLContext::SetCurrent(m_Context));
        GetGraphicsCaps() = GraphicsCaps();
        GfxDeviceGLES::SetHeadlessBackBufferSize(kSize, kSize);
        m_Device = CreateGfxDeviceGLES(renderer);
        ASSERT_NE(nullptr, m_Device);
        SetRealGfxDevice(m_Device);
        SetGfxDevice(m_Device);
    }
    void DestroyDevice()
    {
        if (m_Device == nullptr)
            return;
        for (GfxBuffer* buffer : m_Buffers)
            m_Device->DeleteBuffer(buffer);
        m_Buffers.clear();
        for (GpuProgram* program : m_Programs)
            m_Device->DestroyGpuProgram(program);
        m_Programs.clear();
        m_Layouts.clear();
        SetGfxDevice(nullptr);
        SetRealGfxDevice(nullptr);
        VIREL_DELETE(m_Device, kMemGfxDevice);
        m_Device = nullptr;
    }
    void TearDown() override
    {
        DestroyDevice();
        if (m_Context != nullptr)
        {
            EAGLContext::Destroy(m_Context);
            m_Context = nullptr;
        }
        InstallGfxDeviceGLESHooks(nullptr);
        GetGraphicsCaps() = GraphicsCaps();
    }

    GfxDeviceGLES& Device() { return *m_Device; }

    // A program of the device's factory; its layout is kept by the test.
    GpuProgram* Program(const char* source, uint32_t* channelMask = nullptr, int type = 4)
    {
        GpuProgramCreationOutput output;
        output.name = "device test";
        GpuProgram* program = m_Device->CreateGpuProgram(type, core::string(source), output);
        EXPECT_NE(nullptr, program);
        if (program == nullptr)
            return nullptr;
        m_Programs.push_back(program);
        m_Layouts.emplace_back(output.layout);
        if (channelMask != nullptr)
            *channelMask = output.channelMask;
        return program;
    }
    const GpuProgramParamLayout* LayoutOf(size_t programIndex) const { return m_Layouts[programIndex].get(); }

    // Binds the program through slot 251 with no parameter values.
    void Bind(GpuProgram* program, const GpuProgramParamLayout* layout)
    {
        GpuProgram* programs[1] = {program};
        const GpuProgramParamLayout* layouts[1] = {layout};
        m_Device->SetShadersThreadable(programs, layouts, nullptr);
    }

    GfxBuffer* VertexBuffer(const std::vector<TestVertexGLES>& vertices)
    {
        GfxBufferDesc desc = {};
        desc.size = vertices.size() * sizeof(TestVertexGLES);
        desc.target = kGfxBufferTargetVertex;
        desc.stride = sizeof(TestVertexGLES);
        GfxBuffer* buffer = m_Device->CreateBuffer(desc, vertices.data(), 0);
        m_Buffers.push_back(buffer);
        return buffer;
    }
    GfxBuffer* IndexBuffer(const std::vector<uint16_t>& indices)
    {
        GfxBufferDesc desc = {};
        desc.size = indices.size() * sizeof(uint16_t);
        desc.target = kGfxBufferTargetIndex;
        desc.stride = 2;
        GfxBuffer* buffer = m_Device->CreateBuffer(desc, indices.data(), 0);
        m_Buffers.push_back(buffer);
        return buffer;
    }
    VertexDeclaration* Declaration()
    {
        VertexChannelLayout layout;
        std::memset(&layout, 0, sizeof(layout));
        layout.channels[0] = {0, 0, kGLVertexFloat, 3};
        layout.channels[2] = {0, 12, kGLVertexColor, 4};
        return m_Device->GetVertexDeclaration(layout);
    }
    // Draws the vertices as triangles (or the topology) from one vertex buffer, non-indexed.
    void Draw(GfxBuffer* vertices, uint32_t vertexCount, int topology = kPrimitiveTriangles, uint32_t instances = 0)
    {
        const GfxVertexStream stream = {vertices, sizeof(TestVertexGLES)};
        GfxDrawRange range = {};
        range.topology = topology;
        range.vertexCount = vertexCount;
        range.instanceCount = instances;
        m_Device->DrawBuffers(nullptr, &stream, 1, &range, 1, Declaration(), 0x5u);
    }

    // The back buffer's pixels, top row first.
    TestImage ReadBack()
    {
        std::vector<uint8_t> pixels(kSize * kSize * 4);
        EXPECT_TRUE(m_Device->CaptureScreenshot(0, 0, kSize, kSize, pixels.data()));
        return TestImage::FromBottomUp(pixels.data(), kSize, kSize);
    }
    // The RGBA of the pixel at (x, y), y counted from the bottom as GL does.
    std::vector<int> PixelAt(int x, int y)
    {
        uint8_t rgba[4] = {};
        m_Device->CaptureScreenshot(x, y, 1, 1, rgba);
        return {rgba[0], rgba[1], rgba[2], rgba[3]};
    }

    EAGLContext* m_Context = nullptr;
    GfxDeviceGLES* m_Device = nullptr;
    std::vector<GfxBuffer*> m_Buffers;
    std::vector<GpuProgram*> m_Programs;
    std::vector<std::unique_ptr<GpuProgramParamLayout>> m_Layouts;
};
