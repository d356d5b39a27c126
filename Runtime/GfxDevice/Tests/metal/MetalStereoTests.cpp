// Stereo on the Metal device: multi-pass stereo draws each draw once per active eye, in the
// eye's viewport, with the eye index buffer telling the eye; the stereo globals hold each eye's
// matrices while drawing per eye and the mono ones otherwise.
#include "Runtime/GfxDevice/Tests/metal/MetalDrawTestSupport.h"

#include <cstring>
#include <vector>

namespace
{
// Red for the left eye, blue for the right, read from the eye index buffer at fragment buffer
// index 0.
const char kEyeFragmentMetal[] = "layout(set = 0, binding = 100, std430) readonly buffer VirelStereoEyeIndex\n"
                                 "{\n"
                                 "    int eye;\n"
                                 "} stereoEye;\n"
                                 "#pragma virel_function fragment fragmentMain\n"
                                 "layout(location = 0) in vec4 color;\n"
                                 "layout(location = 0) out vec4 fragColor;\n"
                                 "void main()\n"
                                 "{\n"
                                 "    fragColor = stereoEye.eye == 0 ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(0.0, 0.0, "
                                 "1.0, 1.0);\n"
                                 "}\n";

// Sets up a device for drawing in direct mode and makes sure that stereo is off again after each
// test, even one that stopped at a failed assertion.
class MetalStereoTest : public MetalDrawTest
{
protected:
    void SetUp() override
    {
        CreateForDrawing(MetalDeviceMode::kDirect);
        // A fatal assertion inside CreateForDrawing returns from that function alone, so the
        // failure is asked for here. GoogleTest then skips the test body but still runs TearDown,
        // where the device may be null.
        ASSERT_FALSE(HasFatalFailure());
    }
    void TearDown() override
    {
        if (m_Device != nullptr)
            m_Device->SetStereoMode(kStereoRenderingOff);
        MetalDrawTest::TearDown();
    }
    // Only element 0 differs from identity, so reading that one element tells which matrix
    // arrived. The inverse of a scale of 2 reads 0.5 there.
    static Matrix4x4f Scaled(float scale)
    {
        Matrix4x4f matrix = Matrix4x4f::identity;
        matrix[0] = scale;
        return matrix;
    }
    // Each matrix entry of the block is a pair, left eye first. A matrix is 16 floats or 64 bytes,
    // so the right eye's copy starts 64 bytes after the offset. Copying the bytes avoids reading
    // the buffer through a matrix pointer.
    static Matrix4x4f Read(const uint8_t* block, uint32_t offset, int eye)
    {
        Matrix4x4f matrix;
        std::memcpy(matrix.GetPtr(), block + offset + uint32_t(eye) * 64, 64);
        return matrix;
    }
};

TEST_F(MetalStereoTest, MultiPassDrawsOncePerEyeInItsViewportWithItsEyeIndex)
{
    m_Vertex = Program(kGpuProgramMetalVS, "vertexMain", kColorVertexMetal, true);
    m_Fragment = Program(kGpuProgramMetalFS, "fragmentMain", kEyeFragmentMetal, false,
                         [](GpuProgramParamLayout& layout)
                         { layout.AddConstantBuffer("VirelStereoEyeIndex", 16, 0, false, nullptr); });
    BeginClearedFrame();
    const int half = m_Size / 2;
    // The eyes share one target side by side, each with half the width and the full height, so the
    // column of a pixel tells which eye drew it.
    m_Gfx->SetStereoViewport(kStereoscopicEyeLeft, RectInt{0, 0, half, m_Size});
    m_Gfx->SetStereoViewport(kStereoscopicEyeRight, RectInt{half, 0, half, m_Size});
    m_Gfx->SetStereoMode(kStereoRenderingMultiPass);
    // Turning multi-pass on selects eye 0 before any draw. With stereo off, the current eye reads
    // 2, as checked further down.
    EXPECT_EQ(0, m_Device->GetCurrentEye());
    BindColorPrograms();
    // One quad over the whole viewport, drawn by one call.
    const std::vector<TestVertexMetal> quad = {
        {-1, -1, 0, 255, 255, 255, 255}, {1, -1, 0, 255, 255, 255, 255}, {1, 1, 0, 255, 255, 255, 255},
        {-1, -1, 0, 255, 255, 255, 255}, {1, 1, 0, 255, 255, 255, 255},  {-1, 1, 0, 255, 255, 255, 255},
    };
    MTLCallLog& log = GetMetalDevice()->GetCallLog();
    // The log is cleared and recorded around the single draw, so the count below cannot include
    // calls from the setup.
    log.Clear();
    log.SetRecording(true);
    Draw(VertexBuffer(quad), 6);
    log.SetRecording(false);
    // The numbers are the triangle type 3, first vertex 0, six vertices and one instance. Seeing
    // the call twice shows that one engine draw was repeated for each eye, not drawn once with two
    // instances.
    EXPECT_EQ(2, log.Count("drawPrimitives:vertexStart:vertexCount:instanceCount: 3 0 6 1"));
    m_Gfx->SetStereoMode(kStereoRenderingOff);
    EXPECT_EQ(2, m_Device->GetCurrentEye());
    const TestImage image = PresentedImage();
    // The vertices are white, so red and blue can come only from the eye index. Two of the samples
    // lie two columns from the seam, where a viewport that is too wide or misplaced would show the
    // wrong colour.
    EXPECT_EQ((std::vector<int>{255, 0, 0}), PixelAt(image, 2, m_Size / 2));
    EXPECT_EQ((std::vector<int>{255, 0, 0}), PixelAt(image, half - 2, 3));
    EXPECT_EQ((std::vector<int>{0, 0, 255}), PixelAt(image, half + 2, m_Size / 2));
    EXPECT_EQ((std::vector<int>{0, 0, 255}), PixelAt(image, m_Size - 3, m_Size - 3));
}

TEST_F(MetalStereoTest, EachEyeDrawsInsideItsOwnScissorRectangle)
{
    m_Vertex = Program(kGpuProgramMetalVS, "vertexMain", kColorVertexMetal, true);
    m_Fragment = Program(kGpuProgramMetalFS, "fragmentMain", kEyeFragmentMetal, false,
                         [](GpuProgramParamLayout& layout)
                         { layout.AddConstantBuffer("VirelStereoEyeIndex", 16, 0, false, nullptr); });
    BeginClearedFrame();
    const int half = m_Size / 2;
    m_Gfx->SetStereoViewport(kStereoscopicEyeLeft, RectInt{0, 0, half, m_Size});
    m_Gfx->SetStereoViewport(kStereoscopicEyeRight, RectInt{half, 0, half, m_Size});
    m_Gfx->SetStereoMode(kStereoRenderingMultiPass);
    // The left eye's lower half, the right eye's upper half (rows counted from the bottom).
    const RectInt scissors[2] = {{0, 0, half, half}, {half, half, half, half}};
    // One rectangle is given per eye, in target coordinates like the viewports, so the right eye's
    // starts at half and not at 0.
    m_Gfx->SetStereoScissorRects(scissors);
    BindColorPrograms();
    const std::vector<TestVertexMetal> quad = {
        {-1, -1, 0, 255, 255, 255, 255}, {1, -1, 0, 255, 255, 255, 255}, {1, 1, 0, 255, 255, 255, 255},
        {-1, -1, 0, 255, 255, 255, 255}, {1, 1, 0, 255, 255, 255, 255},  {-1, 1, 0, 255, 255, 255, 255},
    };
    Draw(VertexBuffer(quad), 6);
    m_Gfx->SetStereoMode(kStereoRenderingOff);
    m_Gfx->DisableScissor();
    const TestImage image = PresentedImage();
    // This sample lies in the left eye's viewport but above its scissor rectangle, so it should
    // show the clear colour.
    const std::vector<int> background = PixelAt(image, 1, m_Size - 2);
    EXPECT_EQ((std::vector<int>{255, 0, 0}), PixelAt(image, 4, 4));
    // If the left scissor were ignored, the quad would have covered the sample and the background
    // would be red. This check also keeps the last comparison meaningful.
    EXPECT_NE((std::vector<int>{255, 0, 0}), background);
    EXPECT_EQ((std::vector<int>{0, 0, 255}), PixelAt(image, m_Size - 4, m_Size - 4));
    EXPECT_EQ(background, PixelAt(image, m_Size - 4, 4));
}

TEST_F(MetalStereoTest, TheStereoGlobalsHoldEachEyesMatricesOnlyWhileDrawingPerEye)
{
    m_Gfx->SetViewMatrix(Scaled(2.0f));
    m_Gfx->SetProjectionMatrix(Matrix4x4f::identity);
    m_Gfx->UpdateViewProjectionMatrix();
    // Identity projections make each eye's view-projection equal to its view, so the same scale
    // can be expected in both.
    for (int eye : {kStereoscopicEyeLeft, kStereoscopicEyeRight})
        m_Gfx->SetStereoMatrix(eye, kShaderMatProj, Matrix4x4f::identity);
    m_Gfx->SetStereoMatrix(kStereoscopicEyeLeft, kShaderMatView, Scaled(3.0f));
    m_Gfx->SetStereoMatrix(kStereoscopicEyeRight, kShaderMatView, Scaled(5.0f));
    m_Gfx->SetStereoMatrix(kStereoscopicEyeRight, kShaderMatCameraProjection, Scaled(7.0f));
    Matrix4x4f cameraToWorld = Matrix4x4f::identity;
    // Element 12 is the x translation of a column-major matrix; it should come back as the x of
    // the left eye's camera position.
    cameraToWorld[12] = 4.0f;
    m_Gfx->SetStereoMatrix(kStereoscopicEyeLeft, kShaderMatCameraToWorld, cameraToWorld);
    std::vector<uint8_t> block(kStereoBlockSize);
    // This views the same bytes as floats, so byte offsets are divided by 4. It sees each later
    // fill because the vector is never resized.
    const float* floats = reinterpret_cast<const float*>(block.data());

    // Stereo off: both eyes see the mono view, and the whole target.
    m_Device->FillStereoGlobals(block.data());
    EXPECT_EQ(2.0f, Read(block.data(), kStereoBlockView, 0)[0]);
    EXPECT_EQ(2.0f, Read(block.data(), kStereoBlockView, 1)[0]);
    EXPECT_EQ(0.5f, Read(block.data(), kStereoBlockInverseView, 1)[0]);
    // Each eye has four floats here, scale x and y and then offset x and y. Index 0 is the left
    // eye's x scale and index 6, 4 + 2, the right eye's x offset.
    EXPECT_EQ(1.0f, floats[kStereoBlockScaleOffset / 4]);
    EXPECT_EQ(0.0f, floats[kStereoBlockScaleOffset / 4 + 6]);

    // Multi-pass: each eye's own.
    m_Gfx->SetStereoMode(kStereoRenderingMultiPass);
    m_Device->FillStereoGlobals(block.data());
    EXPECT_EQ(3.0f, Read(block.data(), kStereoBlockView, 0)[0]);
    EXPECT_EQ(5.0f, Read(block.data(), kStereoBlockView, 1)[0]);
    // The right view scales by 5, so its inverse reads 1 / 5 = 0.2.
    EXPECT_EQ(0.2f, Read(block.data(), kStereoBlockInverseView, 1)[0]);
    EXPECT_EQ(7.0f, Read(block.data(), kStereoBlockCameraProjection, 1)[0]);
    EXPECT_EQ(5.0f, Read(block.data(), kStereoBlockViewProjection, 1)[0]);
    EXPECT_EQ(4.0f, floats[kStereoBlockCameraPosition / 4]);
    EXPECT_EQ(1.0f, floats[kStereoBlockCameraPosition / 4 + 3]);
    // Each eye now covers half the width, and the right one starts halfway across.
    EXPECT_EQ(0.5f, floats[kStereoBlockScaleOffset / 4]);
    EXPECT_EQ(0.5f, floats[kStereoBlockScaleOffset / 4 + 6]);

    // Single-pass drawing to the left eye alone: the right eye's projections are zero.
    m_Gfx->SetStereoMode(kStereoRenderingSinglePassInstanced);
    // The 1 here selects the left eye, while an eye index of 1 in Read means the right one. The
    // checks below follow that: eye 0 keeps its scale of 3 and eye 1 loses its projections.
    m_Gfx->SetStereoActiveEye(1);
    m_Device->FillStereoGlobals(block.data());
    EXPECT_EQ(5.0f, Read(block.data(), kStereoBlockView, 1)[0]);
    // Element 15 of the identity projection set earlier is 1, so a 0 here shows that the matrix
    // was cleared. The right eye's view above still reads 5, since only projections are blanked.
    EXPECT_EQ(0.0f, Read(block.data(), kStereoBlockProjection, 1)[15]);
    EXPECT_EQ(0.0f, Read(block.data(), kStereoBlockViewProjection, 1)[0]);
    EXPECT_EQ(3.0f, Read(block.data(), kStereoBlockViewProjection, 0)[0]);
    // TearDown resets the stereo mode but not the active eye, so the test puts both eyes back
    // itself.
    m_Gfx->SetStereoActiveEye(kStereoscopicEyeActiveBoth);
}
} // namespace
