#pragma once
// Test support for the OpenGL ES device: a Mesa context made current, the device created on it
// through its factory (headless back buffer of 64 x 64), small GLSL programs (the colour
// programs of Testing/ColorProgramsGLES.h among them), vertex buffers and declarations, and the
// back buffer read back as an image.
//
// A test may reach the device in one of two modes: directly, or through a threaded device
// client (CreateGfxDevice with the render-thread flag), whose render thread owns the device and
// takes the context through the device's ownership calls, which the fixture's context hooks
// serve. Gfx() is the device the test calls in either mode; Device() is the OpenGL ES device
// itself, which a threaded test touches only once the render thread is idle (Sync()).

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"
#include "Runtime/GfxDevice/Testing/ColorQuads.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLESHooks.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Position in clip space and an RGBA8 colour.
typedef TestColorVertex TestVertexGLES;

enum class GLESDeviceMode
{
    kDirect,
    kThreaded,
};

class GfxDeviceGLESTest : public testing::Test
{
protected:
    enum
    {
        kSize = 64,
    };

    // Makes a context of the API and the device for the renderer on it, reached in the mode.
    void Create(int api = EAGLContext::kAPIOpenGLES3, int renderer = kGfxRendererOpenGLES3x,
                GLESDeviceMode mode = GLESDeviceMode::kDirect)
    {
        m_Context = EAGLContext::Create(api);
        ASSERT_NE(nullptr, m_Context) << "Mesa's EGL must serve OpenGL ES " << api;
        ASSERT_TRUE(EAGLContext::SetCurrent(m_Context));
        GetGraphicsCaps() = GraphicsCaps();
        GfxDeviceGLES::SetHeadlessBackBufferSize(kSize, kSize);
        if (mode == GLESDeviceMode::kThreaded)
        {
            // The hooks a test installed before stay; the context moves between the threads. The
            // device starts on the context the render thread makes current: an acquire of its own
            // (the engine's makes a master context) would leave the render thread on a context
            // whose state the device never set.
            HookContext() = m_Context;
            GfxDeviceGLESHooks hooks = GetGfxDeviceGLESHooks();
            hooks.acquireMasterGLContext = [] { return EAGLContext::SetCurrent(HookContext()); };
            hooks.makeMasterGLContextCurrent = [] { return EAGLContext::SetCurrent(HookContext()); };
            hooks.clearCurrentGLContext = [] { EAGLContext::SetCurrent(nullptr); };
            InstallGfxDeviceGLESHooks(&hooks);
            GfxDevice* device = CreateGfxDevice(renderer, kGfxCreateThreaded);
            ASSERT_NE(nullptr, device);
            m_Client = static_cast<GfxDeviceClient*>(device);
            m_Gfx = m_Client;
            m_Device = static_cast<GfxDeviceGLES*>(m_Client->GetRealDevice());
            ASSERT_TRUE(m_Client->IsThreaded()) << "the render thread must run the device";
        }
        else
        {
            m_Device = CreateGfxDeviceGLES(renderer);
            ASSERT_NE(nullptr, m_Device);
            m_Gfx = m_Device;
            SetRealGfxDevice(m_Device);
        }
        SetGfxDevice(m_Gfx);
        m_Properties = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
    }
    void DestroyDevice()
    {
        if (m_Gfx == nullptr)
            return;
        if (!m_Surfaces.empty())
        {
            // None of them stays a target while it goes.
            RenderTargetSetup back = {};
            back.color[0] = m_Gfx->GetBackBufferColorSurface();
            back.colorCount = 1;
            back.depth = m_Gfx->GetBackBufferDepthSurface();
            back.cubemapFace = -1;
            m_Gfx->SetRenderTargets(back);
        }
        for (RenderSurfaceBase* surface : m_Surfaces)
            m_Gfx->DestroyRenderSurface(surface);
        m_Surfaces.clear();
        for (TextureHandle texture : m_Textures)
            m_Gfx->DeleteTexture(texture);
        m_Textures.clear();
        for (GfxBuffer* buffer : m_Buffers)
            m_Gfx->DeleteBuffer(buffer);
        m_Buffers.clear();
        // The fixture destroys its programs itself; its sub-programs only hold them.
        for (const std::unique_ptr<ShaderSubProgram>& sub : m_SubPrograms)
            sub->m_GpuProgram = nullptr;
        for (GpuProgram* program : m_Programs)
            m_Gfx->DestroyGpuProgram(program);
        m_Programs.clear();
        SetGfxDevice(nullptr);
        if (m_Client != nullptr)
        {
            // The client quits its render thread, whose worker destroys the device with its
            // context made current here again.
            VIREL_DELETE(m_Client, kMemGfxDevice);
            m_Client = nullptr;
            EXPECT_EQ(m_Context, EAGLContext::GetCurrent()) << "the device was destroyed with its context";
        }
        else
        {
            SetRealGfxDevice(nullptr);
            VIREL_DELETE(m_Device, kMemGfxDevice);
        }
        m_SubPrograms.clear();
        m_Device = nullptr;
        m_Gfx = nullptr;
        if (m_Properties != nullptr)
            m_Properties->Release();
        m_Properties = nullptr;
    }
    void TearDown() override
    {
        DestroyDevice();
        if (m_Context != nullptr)
        {
            EAGLContext::SetCurrent(nullptr);
            EAGLContext::Destroy(m_Context);
            m_Context = nullptr;
        }
        HookContext() = nullptr;
        InstallGfxDeviceGLESHooks(nullptr);
        GetGfxDeviceHooks().getSelectedRenderingAPI = nullptr;
        GetGraphicsCaps() = GraphicsCaps();
    }

    bool Threaded() const { return m_Client != nullptr; }
    // The device the test calls: the OpenGL ES device, or the client in front of it.
    GfxDevice& Gfx() { return *m_Gfx; }
    // The OpenGL ES device; with a render thread, only between Sync() and the next call.
    GfxDeviceGLES& Device() { return *m_Device; }
    // Waits until the render thread has performed everything recorded so far.
    void Sync()
    {
        if (m_Client != nullptr)
            m_Client->FinishRendering();
    }

    // Starts a frame cleared to the tests' background, with identity view and projection and the
    // given world matrix: what the reference images of untransformed draws are made under.
    void BeginClearedFrame(const Matrix4x4f& world = Matrix4x4f::identity)
    {
        GfxDevice& device = *m_Gfx;
        device.BeginFrame();
        const float background[4] = {0.1f, 0.1f, 0.2f, 1.0f};
        device.Clear(kGfxClearAll, background, 1.0f, 0);
        device.SetViewMatrix(Matrix4x4f::identity);
        device.SetProjectionMatrix(Matrix4x4f::identity);
        device.UpdateViewProjectionMatrix();
        device.SetWorldMatrix(world);
    }

    // A program of the device's factory; its layout is kept by the test.
    GpuProgram* Program(const char* source, uint32_t* channelMask = nullptr, int type = 4)
    {
        std::unique_ptr<ShaderSubProgram> sub(new ShaderSubProgram());
        GpuProgramCreationOutput output;
        output.name = "device test";
        output.layout = &sub->m_Parameters;
        GpuProgram* program = m_Gfx->CreateGpuProgram(type, core::string(source), output);
        EXPECT_NE(nullptr, program);
        if (program == nullptr)
            return nullptr;
        m_Programs.push_back(program);
        sub->m_GpuProgram = program;
        m_SubPrograms.push_back(std::move(sub));
        if (channelMask != nullptr)
            *channelMask = output.channelMask;
        return program;
    }
    const GpuProgramParamLayout* LayoutOf(size_t programIndex) const
    {
        return &m_SubPrograms[programIndex]->m_Parameters;
    }

    // Binds the program with the values its layout reads from the properties (none when null):
    // directly through slot 251, or as the engine binds a pass through the client.
    void Bind(GpuProgram* program, const GpuProgramParamLayout* layout, const ShaderPropertySheet* properties = nullptr)
    {
        if (m_Client == nullptr)
        {
            GpuProgram* programs[kGfxShaderStageCount] = {program};
            const GpuProgramParamLayout* layouts[kGfxShaderStageCount] = {layout};
            dynamic_array<uint8_t> values(kMemTempAlloc);
            if (properties != nullptr)
                layout->WriteValues(properties, nullptr, values, 0, nullptr, nullptr);
            m_Device->SetShadersThreadable(programs, layouts, properties != nullptr ? values.data() : nullptr);
            return;
        }
        for (const std::unique_ptr<ShaderSubProgram>& sub : m_SubPrograms)
        {
            if (sub->m_GpuProgram != program || &sub->m_Parameters != layout)
                continue;
            GfxShaderPrograms programs = {};
            programs.stages[0] = sub.get();
            const GfxPassParameters pass = {nullptr};
            m_Client->SetShadersMainThread(programs, properties != nullptr ? *properties : *m_Properties, pass);
            return;
        }
        ADD_FAILURE() << "a program bound through the client is one of the fixture's";
    }

    // A render surface the fixture destroys, with a texture id of its own for a colour surface
    // (which the fixture deletes) unless withTexture is false.
    RenderSurfaceBase* RenderSurface(bool color, int width, int height, int format, uint32_t flags = 0, int samples = 1,
                                     bool withTexture = true)
    {
        RenderSurfaceBase* surface = nullptr;
        if (color)
        {
            const TextureHandle texture = withTexture ? m_Gfx->CreateTextureID() : TextureHandle();
            if (withTexture)
                m_Textures.push_back(texture);
            surface = m_Gfx->CreateRenderColorSurface(texture, width, height, samples, 1, kTexDim2D, format, flags);
        }
        else
            surface =
                m_Gfx->CreateRenderDepthSurface(TextureHandle(), width, height, samples, 1, kTexDim2D, format, flags);
        m_Surfaces.push_back(surface);
        return surface;
    }

    GfxBuffer* VertexBuffer(const std::vector<TestVertexGLES>& vertices)
    {
        GfxBufferDesc desc = {};
        desc.size = vertices.size() * sizeof(TestVertexGLES);
        desc.target = kGfxBufferTargetVertex;
        desc.stride = sizeof(TestVertexGLES);
        GfxBuffer* buffer = m_Gfx->CreateBuffer(desc, vertices.data(), 0);
        m_Buffers.push_back(buffer);
        return buffer;
    }
    GfxBuffer* IndexBuffer(const std::vector<uint16_t>& indices)
    {
        GfxBufferDesc desc = {};
        desc.size = indices.size() * sizeof(uint16_t);
        desc.target = kGfxBufferTargetIndex;
        desc.stride = 2;
        GfxBuffer* buffer = m_Gfx->CreateBuffer(desc, indices.data(), 0);
        m_Buffers.push_back(buffer);
        return buffer;
    }
    VertexDeclaration* Declaration()
    {
        VertexChannelLayout layout;
        std::memset(&layout, 0, sizeof(layout));
        layout.channels[0] = {0, 0, kGLVertexFloat, 3};
        layout.channels[2] = {0, 12, kGLVertexColor, 4};
        return m_Gfx->GetVertexDeclaration(layout);
    }
    // Draws the vertices as triangles (or the topology) from one vertex buffer, non-indexed.
    void Draw(GfxBuffer* vertices, uint32_t vertexCount, int topology = kPrimitiveTriangles, uint32_t instances = 0)
    {
        const GfxVertexStream stream = {vertices, sizeof(TestVertexGLES)};
        GfxDrawRange range = {};
        range.topology = topology;
        range.vertexCount = vertexCount;
        range.instanceCount = instances;
        m_Gfx->DrawBuffers(nullptr, &stream, 1, &range, 1, Declaration(), 0x5u);
    }

    // The back buffer's pixels, top row first.
    TestImage ReadBack()
    {
        std::vector<uint8_t> pixels(kSize * kSize * 4);
        EXPECT_TRUE(m_Gfx->CaptureScreenshot(0, 0, kSize, kSize, pixels.data()));
        return TestImage::FromBottomUp(pixels.data(), kSize, kSize);
    }
    // The RGBA of the pixel at (x, y), y counted from the bottom as GL does.
    std::vector<int> PixelAt(int x, int y)
    {
        uint8_t rgba[4] = {};
        m_Gfx->CaptureScreenshot(x, y, 1, 1, rgba);
        return {rgba[0], rgba[1], rgba[2], rgba[3]};
    }

    // The context the hooks make current, on whichever thread owns the device.
    static EAGLContext*& HookContext()
    {
        static EAGLContext* s_Context = nullptr;
        return s_Context;
    }

    EAGLContext* m_Context = nullptr;
    GfxDeviceGLES* m_Device = nullptr;
    GfxDeviceClient* m_Client = nullptr;
    GfxDevice* m_Gfx = nullptr;
    ShaderPropertySheet* m_Properties = nullptr;
    // Destroyed with the device; a test that destroys one itself takes it out first.
    std::vector<RenderSurfaceBase*> m_Surfaces;
    std::vector<TextureHandle> m_Textures;
    std::vector<GfxBuffer*> m_Buffers;
    std::vector<GpuProgram*> m_Programs;
    std::vector<std::unique_ptr<ShaderSubProgram>> m_SubPrograms;
};

// The fixture over both modes: a test of it runs once directly and once through the threaded
// client, and must give the same pixels in both.
class GfxDeviceGLESModesTest : public GfxDeviceGLESTest, public testing::WithParamInterface<GLESDeviceMode>
{
protected:
    void Create(int api = EAGLContext::kAPIOpenGLES3, int renderer = kGfxRendererOpenGLES3x)
    {
        GfxDeviceGLESTest::Create(api, renderer, GetParam());
    }
};

inline void PrintTo(GLESDeviceMode mode, std::ostream* out)
{
    *out << (mode == GLESDeviceMode::kThreaded ? "threaded" : "direct");
}

inline std::string GLESDeviceModeName(const testing::TestParamInfo<GLESDeviceMode>& info)
{
    return info.param == GLESDeviceMode::kThreaded ? "Threaded" : "Direct";
}

#define VIREL_GLES_DEVICE_MODES(suite)                                                                                 \
    INSTANTIATE_TEST_SUITE_P(, suite, testing::Values(GLESDeviceMode::kDirect, GLESDeviceMode::kThreaded),             \
                             &GLESDeviceModeName)
