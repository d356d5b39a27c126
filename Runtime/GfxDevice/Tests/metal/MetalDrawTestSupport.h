#pragma once
// Test support for drawing on the Metal device: the colour programs of the OpenGL ES device's
// tests in the Metal kit's source form (the object's matrix and the view-projection applied to
// the position, the vertex colour out), with the layouts a shader asset would give them, bound
// directly (slot 251) or through the client; vertex buffers of clip-space positions and colours;
// frames begun on the display's surfaces and read back from the presented drawable.

#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/GfxDevice/Testing/ColorQuads.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Tests/metal/GfxDeviceMetalTestSupport.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

typedef TestColorVertex TestVertexMetal;

// The constants at buffer index 0 of the vertex stage, the vertex streams after them.
const char kColorVertexMetal[] =
    "layout(set = 0, binding = 0, std430) readonly buffer VirelConstants\n"
    "{\n"
    "    layout(offset = 0) mat4 virel_ObjectToWorld;\n"
    "    layout(offset = 64) mat4 virel_MatrixVP;\n"
    "} constants;\n"
    "#pragma virel_function vertex vertexMain\n"
    "layout(location = 0) in vec4 _glesVertex;\n"
    "layout(location = 2) in vec4 _glesColor;\n"
    "layout(location = 0) out vec4 color;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = constants.virel_MatrixVP * (constants.virel_ObjectToWorld * _glesVertex);\n"
    "    color = _glesColor;\n"
    "}\n";
const char kColorFragmentMetal[] = "#pragma virel_function fragment fragmentMain\n"
                                   "layout(location = 0) in vec4 color;\n"
                                   "layout(location = 0) out vec4 fragColor;\n"
                                   "void main() { fragColor = color; }\n";

class MetalDrawTest : public GfxDeviceMetalTest
{
protected:
    enum
    {
        kImageSize = 64,
    };

    void CreateForDrawing(MetalDeviceMode mode, int size = kImageSize)
    {
        Create(mode, size);
        if (HasFatalFailure())
            return;
        m_Size = size;
        m_Properties = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
    }
    void TearDown() override
    {
        if (m_Gfx != nullptr)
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
            for (TextureHandle texture : m_Textures)
                m_Gfx->DeleteTexture(texture);
            for (GfxBuffer* buffer : m_Buffers)
                m_Gfx->DeleteBuffer(buffer);
            for (const std::unique_ptr<ShaderSubProgram>& sub : m_SubPrograms)
            {
                m_Gfx->DestroyGpuProgram(sub->m_GpuProgram);
                sub->m_GpuProgram = nullptr;
            }
            Sync();
        }
        m_Buffers.clear();
        m_Surfaces.clear();
        m_Textures.clear();
        GfxDeviceMetalTest::TearDown();
        m_SubPrograms.clear();
        if (m_Properties != nullptr)
            m_Properties->Release();
        m_Properties = nullptr;
    }

    static std::string Blob(const char* entryPoint, const char* source)
    {
        const uint32_t offset = uint32_t(4 + std::strlen(entryPoint) + 1);
        std::string blob(4, '\0');
        std::memcpy(&blob[0], &offset, 4);
        return blob + entryPoint + std::string(1, '\0') + source;
    }
    // A program of the device with its layout (kept by the fixture), which describe may add to.
    ShaderSubProgram* Program(int type, const char* entryPoint, const char* source, bool withMatrices,
                              void (*describe)(GpuProgramParamLayout& layout) = nullptr)
    {
        std::unique_ptr<ShaderSubProgram> sub(new ShaderSubProgram());
        if (withMatrices)
        {
            const int buffer = sub->m_Parameters.AddConstantBuffer("VirelConstants", 128, 0, false, nullptr);
            sub->m_Parameters.AddMatrixParam("virel_ObjectToWorld", 0, 0, 0, 4, 4, buffer, nullptr);
            sub->m_Parameters.AddMatrixParam("virel_MatrixVP", 64, 0, 0, 4, 4, buffer, nullptr);
        }
        if (describe != nullptr)
            describe(sub->m_Parameters);
        sub->m_Parameters.Finalize();
        GpuProgramCreationOutput output;
        output.name = "metal draw test";
        const std::string blob = Blob(entryPoint, source);
        sub->m_GpuProgram = m_Gfx->CreateGpuProgram(type, core::string(blob.data(), blob.size()), output);
        EXPECT_NE(nullptr, sub->m_GpuProgram);
        m_SubPrograms.push_back(std::move(sub));
        return m_SubPrograms.back().get();
    }
    void MakeColorPrograms()
    {
        m_Vertex = Program(kGpuProgramMetalVS, "vertexMain", kColorVertexMetal, true);
        m_Fragment = Program(kGpuProgramMetalFS, "fragmentMain", kColorFragmentMetal, false);
    }
    // Binds the colour programs: directly through slot 251, or as the engine binds a pass
    // through the client.
    void BindColorPrograms()
    {
        if (m_Client == nullptr)
        {
            GpuProgram* programs[kGfxShaderStageCount] = {nullptr, m_Vertex->m_GpuProgram, m_Fragment->m_GpuProgram};
            const GpuProgramParamLayout* layouts[kGfxShaderStageCount] = {nullptr, &m_Vertex->m_Parameters,
                                                                          &m_Fragment->m_Parameters};
            m_Device->SetShadersThreadable(programs, layouts, nullptr);
            return;
        }
        GfxShaderPrograms programs = {};
        programs.stages[1] = m_Vertex;
        programs.stages[2] = m_Fragment;
        const GfxPassParameters pass = {nullptr};
        m_Client->SetShadersMainThread(programs, *m_Properties, pass);
    }

    // A 2D render surface the fixture destroys; a colour surface has a texture id of its own.
    RenderSurfaceBase* RenderSurface(bool color, int width, int height, int format)
    {
        RenderSurfaceBase* surface = nullptr;
        if (color)
        {
            const TextureHandle texture = m_Gfx->CreateTextureID();
            m_Textures.push_back(texture);
            surface = m_Gfx->CreateRenderColorSurface(texture, width, height, 1, 1, kTexDim2D, format, 0);
        }
        else
            surface = m_Gfx->CreateRenderDepthSurface(TextureHandle(), width, height, 1, 1, kTexDim2D, format, 0);
        EXPECT_NE(nullptr, surface);
        m_Surfaces.push_back(surface);
        return surface;
    }

    GfxBuffer* VertexBuffer(const std::vector<TestVertexMetal>& vertices)
    {
        GfxBufferDesc desc = {};
        desc.size = vertices.size() * sizeof(TestVertexMetal);
        desc.target = kGfxBufferTargetVertex;
        desc.stride = sizeof(TestVertexMetal);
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
        layout.channels[0] = {0, 0, kChannelFormatFloat, 3};
        layout.channels[2] = {0, 12, kChannelFormatColor, 4};
        return m_Gfx->GetVertexDeclaration(layout);
    }
    void Draw(GfxBuffer* vertices, uint32_t vertexCount, int topology = kPrimitiveTriangles, uint32_t instances = 0)
    {
        const GfxVertexStream stream = {vertices, sizeof(TestVertexMetal)};
        GfxDrawRange range = {};
        range.topology = topology;
        range.vertexCount = vertexCount;
        range.instanceCount = instances;
        m_Gfx->DrawBuffers(nullptr, &stream, 1, &range, 1, Declaration(), 0x5u);
    }

    // A frame on the display's surfaces (handed over by the shell on the device's thread),
    // cleared to the tests' background, with identity view and projection and the world matrix.
    void BeginClearedFrame(const Matrix4x4f& world = Matrix4x4f::identity)
    {
        Sync();
        m_Device->BeginFrameWithSurfaces(Provider().GetColorSurface(), Provider().GetDepthSurface());
        GfxDevice& device = *m_Gfx;
        device.BeginFrame();
        const float background[4] = {0.1f, 0.1f, 0.2f, 1.0f};
        device.Clear(kGfxClearAll, background, 1.0f, 0);
        device.SetViewMatrix(Matrix4x4f::identity);
        device.SetProjectionMatrix(Matrix4x4f::identity);
        device.UpdateViewProjectionMatrix();
        device.SetWorldMatrix(world);
    }
    // Presents the frame and gives the picture the shell was shown, top row first.
    TestImage PresentedImage()
    {
        const int before = Provider().GetLayer().GetPresentCount();
        m_Gfx->EndFrame();
        m_Gfx->PresentToScreen();
        Sync();
        EXPECT_TRUE(EventuallyTrue([&] { return Provider().GetLayer().GetPresentCount() > before; }));
        int width = 0;
        int height = 0;
        const dynamic_array<uint8_t> frame = Provider().GetLayer().GetLastFrame(&width, &height);
        TestImage image(width, height);
        if (!frame.empty())
            std::memcpy(image.pixels.data(), frame.data(), image.pixels.size());
        return image;
    }
    // The RGB of a pixel, y counted from the bottom as the OpenGL ES tests count it.
    static std::vector<int> PixelAt(const TestImage& image, int x, int y)
    {
        const uint8_t* p = image.At(x, image.height - 1 - y);
        return {p[0], p[1], p[2]};
    }

    int m_Size = kImageSize;
    ShaderPropertySheet* m_Properties = nullptr;
    ShaderSubProgram* m_Vertex = nullptr;
    ShaderSubProgram* m_Fragment = nullptr;
    std::vector<GfxBuffer*> m_Buffers;
    std::vector<RenderSurfaceBase*> m_Surfaces;
    std::vector<TextureHandle> m_Textures;
    std::vector<std::unique_ptr<ShaderSubProgram>> m_SubPrograms;
};

class MetalDrawModesTest : public MetalDrawTest, public testing::WithParamInterface<MetalDeviceMode>
{
protected:
    void CreateInMode(int size = kImageSize) { CreateForDrawing(GetParam(), size); }
};
