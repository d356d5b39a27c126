#pragma once
// Test support for drawing on the Metal device: the colour programs of the OpenGL ES device's
// tests in the Metal kit's source form (the object's matrix and the view-projection applied to
// the position, the vertex colour out), with the layouts a shader asset would give them, bound
// directly (slot 251) or through the client; vertex buffers of clip-space positions and colours;
// frames begun on the display's surfaces and read back from the presented drawable.

#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsMetal.h"
#include "Runtime/GfxDevice/Testing/ColorQuads.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Testing/metal/GfxDeviceMetalTestSupport.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

typedef TestColorVertex TestVertexMetal;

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
    }

    static std::string Blob(const char* entryPoint, const char* source)
    {
        return MetalTestProgramBlob(entryPoint, source);
    }
    // A program of the device with its layout (kept by the fixture), which describe may add to.
    ShaderSubProgram* Program(int type, const char* entryPoint, const char* source, bool withMatrices,
                              void (*describe)(GpuProgramParamLayout& layout) = nullptr)
    {
        return StageProgram(type, Blob(entryPoint, source), type == kGpuProgramMetalVS ? 1 : 2,
                            [withMatrices, describe](GpuProgramParamLayout& layout)
                            {
                                if (withMatrices)
                                    DescribeMetalColorMatrices(layout);
                                if (describe != nullptr)
                                    describe(layout);
                            });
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
        ShaderSubProgram* stages[kGfxShaderStageCount] = {nullptr, m_Vertex, m_Fragment};
        BindStages(stages);
    }

    // A frame on the display's surfaces (handed over by the shell on the device's thread),
    // cleared to the tests' background, with identity view and projection and the world matrix.
    void BeginClearedFrame(const Matrix4x4f& world = Matrix4x4f::identity)
    {
        Sync();
        m_Device->BeginFrameWithSurfaces(Provider().GetColorSurface(), Provider().GetDepthSurface());
        ClearFrame(world);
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
    ShaderSubProgram* m_Vertex = nullptr;
    ShaderSubProgram* m_Fragment = nullptr;
};

class MetalDrawModesTest : public MetalDrawTest, public testing::WithParamInterface<MetalDeviceMode>
{
protected:
    void CreateInMode(int size = kImageSize) { CreateForDrawing(GetParam(), size); }
};
