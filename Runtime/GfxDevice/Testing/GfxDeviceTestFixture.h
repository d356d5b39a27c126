#pragma once
// What the device tests of every back end share: the device made through the table of creators
// by renderer type, reached directly or through a threaded device client (whose render thread
// owns the real device), and what a test draws with on it: vertex and index buffers of the
// reference images' coloured vertices, render surfaces, programs with their layouts bound
// directly (slot 251) or as the engine binds a pass through the client, and the back buffer
// read back as an image. Everything the fixture made is destroyed with the device.
//
// Gfx() is the device the test calls in either mode. A back end's fixture adds what its device
// needs around it (a context, a display) and the real device itself, which a threaded test
// touches only once the render thread is idle (Sync()).

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsHelper.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/GfxDevice/Testing/ColorQuads.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// How a test reaches the device: directly, or through the client and its render thread.
enum class GfxDeviceTestMode
{
    kDirect,
    kThreaded,
};

inline void PrintTo(GfxDeviceTestMode mode, std::ostream* out)
{
    *out << (mode == GfxDeviceTestMode::kThreaded ? "threaded" : "direct");
}

inline std::string GfxDeviceTestModeName(GfxDeviceTestMode mode)
{
    return mode == GfxDeviceTestMode::kThreaded ? "Threaded" : "Direct";
}

class GfxDeviceTestFixture : public testing::Test
{
protected:
    // The device of the renderer type through its creator, reached in the mode; null (a test
    // failure) when it cannot be made.
    GfxDevice* MakeDevice(int renderer, GfxDeviceTestMode mode)
    {
        if (mode == GfxDeviceTestMode::kThreaded)
        {
            GfxDevice* device = CreateGfxDevice(renderer, kGfxCreateThreaded);
            EXPECT_NE(nullptr, device) << "renderer " << renderer;
            if (device == nullptr)
                return nullptr;
            m_Client = static_cast<GfxDeviceClient*>(device);
            EXPECT_TRUE(m_Client->IsThreaded()) << "the render thread must run the device";
            m_Gfx = m_Client;
        }
        else
        {
            m_Gfx = CreateGfxDevice(renderer, kGfxCreateRealDeviceOnly);
            EXPECT_NE(nullptr, m_Gfx) << "renderer " << renderer;
            if (m_Gfx == nullptr)
                return nullptr;
        }
        SetGfxDevice(m_Gfx);
        m_Properties = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
        return m_Client != nullptr ? m_Client->GetRealDevice() : m_Gfx;
    }
    // Destroys what the fixture made on the device, then the device (the client quits its render
    // thread, whose worker destroys the real device).
    void DeleteDevice()
    {
        if (m_Gfx == nullptr)
            return;
        ReleaseResources();
        SetGfxDevice(nullptr);
        if (m_Client != nullptr)
            VIREL_DELETE(m_Client, kMemGfxDevice);
        else
        {
            SetRealGfxDevice(nullptr);
            VIREL_DELETE(m_Gfx, kMemGfxDevice);
        }
        m_Client = nullptr;
        m_Gfx = nullptr;
        m_SubPrograms.clear();
        if (m_Properties != nullptr)
            m_Properties->Release();
        m_Properties = nullptr;
    }
    void ReleaseResources()
    {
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
        Sync();
    }

    bool Threaded() const { return m_Client != nullptr; }
    // The device the test calls: the real device, or the client in front of it.
    GfxDevice& Gfx() { return *m_Gfx; }
    // The real device behind it; with a render thread, only between Sync() and the next call.
    GfxDevice& RealGfx() { return m_Client != nullptr ? *m_Client->GetRealDevice() : *m_Gfx; }
    // Waits until the render thread has performed everything recorded so far.
    void Sync()
    {
        if (m_Client != nullptr)
            m_Client->FinishRendering();
    }

    // Starts a frame cleared to the tests' background, with identity view and projection and the
    // given world matrix: what the reference images of untransformed draws are made under.
    void ClearFrame(const Matrix4x4f& world = Matrix4x4f::identity)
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

    // A program of the device's factory made from the source for the stage (0 for a linked
    // program), its layout kept by the fixture: filled by the device from the program, or by
    // describe (as a shader asset's records fill it) when given.
    ShaderSubProgram* StageProgram(int type, const std::string& source, int stage,
                                   const std::function<void(GpuProgramParamLayout& layout)>& describe = {},
                                   uint32_t* channelMask = nullptr)
    {
        std::unique_ptr<ShaderSubProgram> sub(new ShaderSubProgram());
        if (describe)
        {
            describe(sub->m_Parameters);
            sub->m_Parameters.Finalize();
        }
        GpuProgramCreationOutput output;
        output.name = "device test";
        if (!describe)
            output.layout = &sub->m_Parameters;
        GpuProgram* program = m_Gfx->CreateGpuProgram(type, core::string(source.data(), source.size()), output);
        EXPECT_NE(nullptr, program) << "a program for stage " << stage;
        if (program == nullptr)
            return nullptr;
        m_Programs.push_back(program);
        sub->m_GpuProgram = program;
        if (channelMask != nullptr)
            *channelMask = output.channelMask;
        m_Stages.push_back(stage);
        m_SubPrograms.push_back(std::move(sub));
        return m_SubPrograms.back().get();
    }
    // Binds the stages' programs with the values their layouts read from the properties (none
    // when null): directly through slot 251, or as the engine binds a pass through the client.
    void BindStages(ShaderSubProgram* const stages[kGfxShaderStageCount],
                    const ShaderPropertySheet* properties = nullptr)
    {
        if (m_Client == nullptr)
        {
            // Both back ends are threadable devices.
            GfxThreadableDevice& device = *static_cast<GfxThreadableDevice*>(m_Gfx);
            GpuProgram* programs[kGfxShaderStageCount] = {};
            const GpuProgramParamLayout* layouts[kGfxShaderStageCount] = {};
            for (int i = 0; i < kGfxShaderStageCount; ++i)
            {
                programs[i] = stages[i] != nullptr ? stages[i]->GetGpuProgram() : nullptr;
                layouts[i] = stages[i] != nullptr ? &stages[i]->m_Parameters : nullptr;
            }
            if (properties == nullptr)
            {
                device.SetShadersThreadable(programs, layouts, nullptr);
                return;
            }
            dynamic_array<uint8_t> values(kMemTempAlloc);
            size_t offsets[kGfxShaderStageCount] = {};
            GraphicsHelper::PrepareShaderParameters(values, programs, layouts, offsets, stages, properties, nullptr);
            device.SetShadersThreadable(programs, layouts, values.data());
            return;
        }
        GfxShaderPrograms programs = {};
        for (int i = 0; i < kGfxShaderStageCount; ++i)
            programs.stages[i] = stages[i];
        const GfxPassParameters pass = {nullptr};
        m_Client->SetShadersMainThread(programs, properties != nullptr ? *properties : *m_Properties, pass);
    }
    // Binds one program of the fixture by its GPU program and layout, at the stage it was made for.
    void BindProgram(GpuProgram* program, const GpuProgramParamLayout* layout,
                     const ShaderPropertySheet* properties = nullptr)
    {
        for (size_t i = 0; i < m_SubPrograms.size(); ++i)
        {
            ShaderSubProgram* sub = m_SubPrograms[i].get();
            if (sub->m_GpuProgram != program || &sub->m_Parameters != layout)
                continue;
            ShaderSubProgram* stages[kGfxShaderStageCount] = {};
            stages[m_Stages[i]] = sub;
            BindStages(stages, properties);
            return;
        }
        ADD_FAILURE() << "a program bound by the fixture is one of its own";
    }
    const GpuProgramParamLayout* LayoutOf(size_t programIndex) const
    {
        return &m_SubPrograms[programIndex]->m_Parameters;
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

    GfxBuffer* VertexBuffer(const std::vector<TestColorVertex>& vertices)
    {
        GfxBufferDesc desc = {};
        desc.size = vertices.size() * sizeof(TestColorVertex);
        desc.target = kGfxBufferTargetVertex;
        desc.stride = sizeof(TestColorVertex);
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
    // The coloured vertex's channels: a float position, colour bytes.
    VertexDeclaration* Declaration()
    {
        VertexChannelLayout layout;
        std::memset(&layout, 0, sizeof(layout));
        layout.channels[0] = {0, 0, kChannelFormatFloat, 3};
        layout.channels[2] = {0, 12, kChannelFormatColor, 4};
        return m_Gfx->GetVertexDeclaration(layout);
    }
    // Draws the vertices as triangles (or the topology) from one vertex buffer, non-indexed.
    void Draw(GfxBuffer* vertices, uint32_t vertexCount, int topology = kPrimitiveTriangles, uint32_t instances = 0)
    {
        const GfxVertexStream stream = {vertices, sizeof(TestColorVertex)};
        GfxDrawRange range = {};
        range.topology = topology;
        range.vertexCount = vertexCount;
        range.instanceCount = instances;
        m_Gfx->DrawBuffers(nullptr, &stream, 1, &range, 1, Declaration(), 0x5u);
    }

    // A compute buffer of the kinds (target bits 2-6) with 4-byte elements, deleted with the
    // device, and count values read from it at the byte offset (0xDEAD where nothing was read).
    ComputeBufferHandle MakeComputeBuffer(uint64_t size, uint32_t kinds, const void* data = nullptr)
    {
        GfxBufferDesc desc = {};
        desc.size = size;
        desc.target = kinds;
        desc.stride = 4;
        desc.computeBuffer = m_Gfx->CreateComputeBufferID();
        m_Buffers.push_back(m_Gfx->CreateBuffer(desc, data, 0));
        return desc.computeBuffer;
    }
    template <typename T> std::vector<T> ReadComputeBuffer(ComputeBufferHandle buffer, size_t count, size_t offset)
    {
        std::vector<T> values(count, T(0xDEAD));
        m_Gfx->GetComputeBufferData(buffer, values.data(), count * sizeof(T), offset);
        return values;
    }

    // The back buffer's pixels (size x size from the lower left), top row first.
    TestImage ReadBackBuffer(int size)
    {
        std::vector<uint8_t> pixels(size_t(size) * size * 4);
        EXPECT_TRUE(m_Gfx->CaptureScreenshot(0, 0, size, size, pixels.data()));
        return TestImage::FromBottomUp(pixels.data(), size, size);
    }
    // The RGBA of the back buffer's pixel at (x, y), y counted from the bottom.
    std::vector<int> PixelAt(int x, int y)
    {
        uint8_t rgba[4] = {};
        m_Gfx->CaptureScreenshot(x, y, 1, 1, rgba);
        return {rgba[0], rgba[1], rgba[2], rgba[3]};
    }

    GfxDeviceClient* m_Client = nullptr;
    GfxDevice* m_Gfx = nullptr;
    ShaderPropertySheet* m_Properties = nullptr;
    // Destroyed with the device; a test that destroys one itself takes it out first.
    std::vector<RenderSurfaceBase*> m_Surfaces;
    std::vector<TextureHandle> m_Textures;
    std::vector<GfxBuffer*> m_Buffers;
    std::vector<GpuProgram*> m_Programs;
    std::vector<std::unique_ptr<ShaderSubProgram>> m_SubPrograms;
    // The stage each sub-program was made for.
    std::vector<int> m_Stages;
};
