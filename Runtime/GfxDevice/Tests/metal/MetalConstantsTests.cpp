// The Metal device's constants: the uploader lays constant buffers out in 64-byte steps inside
// regions of the scratch pool and takes a new region when a block does not fit, and every draw
// leaves its block behind, so a property changed after a draw leaves that draw's pixels alone.
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/Tests/metal/MetalDrawTestSupport.h"
#include "Runtime/GfxDevice/metal/MetalConstantBuffers.h"

#include <cstring>
#include <vector>

namespace
{
class MetalUploaderTest : public GfxDeviceMetalTest
{
protected:
    void SetUp() override
    {
        Create();
        ASSERT_FALSE(HasFatalFailure());
    }
};

TEST_F(MetalUploaderTest, BuffersTakeSixtyFourByteStepsAndABlockThatDoesNotFitStartsANewRegion)
{
    MetalConstantBufferUploader uploader(Device().GetScratchPool());
    uploader.FrameReset();
    ASSERT_NE(nullptr, uploader.GetBlock());
    EXPECT_EQ(uint32_t(MetalConstantBufferUploader::kRegionGranule), uploader.GetRegionSize());

    uploader.BeginLayout();
    uploader.AddBuffer(1, 100, 0);
    uploader.AddBuffer(2, 16, 3);
    uploader.FinishLayout();
    EXPECT_EQ(0u, uploader.GetOffsets(1)[0]);
    EXPECT_EQ(128u, uploader.GetOffsets(2)[3]);
    EXPECT_EQ(192u, uploader.GetBlockSize());
    EXPECT_EQ(0u, uploader.GetBlockPosition());

    // A copy forward duplicates the block right after it, and the copy becomes the current one.
    std::memset(uploader.GetBlock(), 0x5a, 192);
    MTLBuffer* region = uploader.GetBuffer();
    uploader.CopyForward();
    EXPECT_EQ(192u, uploader.GetBlockPosition());
    EXPECT_EQ(region, uploader.GetBuffer());
    EXPECT_EQ(std::vector<uint8_t>(192, 0x5a), std::vector<uint8_t>(uploader.GetBlock(), uploader.GetBlock() + 192));
    EXPECT_EQ(uploader.GetBufferOffset(1, 0) + 128, uploader.GetBufferOffset(2, 3));

    // A layout larger than what is left of the region goes to a new one, at its start.
    const uint8_t* firstRegion = uploader.GetBlock() - uploader.GetBlockPosition();
    uploader.BeginLayout();
    uploader.AddBuffer(1, MetalConstantBufferUploader::kRegionGranule - 64, 0);
    uploader.FinishLayout();
    EXPECT_EQ(0u, uploader.GetBlockPosition());
    EXPECT_NE(firstRegion, uploader.GetBlock());
    EXPECT_EQ(uint32_t(MetalConstantBufferUploader::kRegionGranule), uploader.GetRegionSize());

    // A commit ends the region: the next layout takes a new one.
    uploader.ReleaseAllocation();
    EXPECT_EQ(nullptr, uploader.GetBlock());
    uploader.BeginLayout();
    uploader.AddBuffer(1, 64, 0);
    uploader.FinishLayout();
    EXPECT_NE(nullptr, uploader.GetBlock());
    EXPECT_EQ(0u, uploader.GetBlockPosition());
}

TEST_F(MetalUploaderTest, PopContinuesTheInterruptedBlockInACopy)
{
    MetalConstantBufferUploader uploader(Device().GetScratchPool());
    uploader.FrameReset();
    uploader.BeginLayout();
    uploader.AddBuffer(1, 64, 2);
    uploader.FinishLayout();
    std::memset(uploader.GetBlock(), 0x11, 64);
    uploader.Push();
    // Another layout in between writes its own block.
    uploader.BeginLayout();
    uploader.AddBuffer(2, 128, 0);
    uploader.FinishLayout();
    std::memset(uploader.GetBlock(), 0x22, 128);
    uploader.Pop();
    EXPECT_EQ(64u, uploader.GetBlockSize());
    EXPECT_EQ(0u, uploader.GetOffsets(1)[2]);
    EXPECT_EQ(192u, uploader.GetBlockPosition());
    EXPECT_EQ(std::vector<uint8_t>(64, 0x11), std::vector<uint8_t>(uploader.GetBlock(), uploader.GetBlock() + 64));
}

// A fragment colour read from a constant, at fragment buffer index 0.
const char kTintFragmentMetal[] = "layout(set = 0, binding = 100, std430) readonly buffer TintConstants\n"
                                  "{\n"
                                  "    layout(offset = 0) vec4 _Tint;\n"
                                  "} tint;\n"
                                  "#pragma virel_function fragment fragmentMain\n"
                                  "layout(location = 0) in vec4 color;\n"
                                  "layout(location = 0) out vec4 fragColor;\n"
                                  "void main() { fragColor = tint._Tint; }\n";

class MetalCopyForwardTest : public MetalDrawModesTest
{
};

TEST_P(MetalCopyForwardTest, APropertyChangedAfterADrawLeavesItsPixelsAlone)
{
    CreateInMode();
    ASSERT_FALSE(HasFatalFailure());
    m_Vertex = Program(kGpuProgramMetalVS, "vertexMain", kColorVertexMetal, true);
    m_Fragment = Program(kGpuProgramMetalFS, "fragmentMain", kTintFragmentMetal, false,
                         [](GpuProgramParamLayout& layout)
                         {
                             const int buffer = layout.AddConstantBuffer("TintConstants", 16, 0, false, nullptr);
                             layout.AddVectorParam("_Tint", 0, 0, 0, 4, buffer, nullptr);
                         });
    BeginClearedFrame();
    const int tint = FastPropertyName::FromName("_Tint");
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
    sheet->SetVector(tint, red, 0);
    BindColorPrograms();
    m_Gfx->ApplyShaderProperties(*sheet);
    // The left half, then the right half with the other tint; both draws are read by the GPU
    // only when the frame's command buffer runs.
    const std::vector<TestVertexMetal> left = {
        {-1, -1, 0, 255, 255, 255, 255}, {0, -1, 0, 255, 255, 255, 255}, {0, 1, 0, 255, 255, 255, 255},
        {-1, -1, 0, 255, 255, 255, 255}, {0, 1, 0, 255, 255, 255, 255},  {-1, 1, 0, 255, 255, 255, 255},
    };
    GfxBuffer* quad = VertexBuffer(left);
    Draw(quad, 6);
    sheet->SetVector(tint, blue, 0);
    m_Gfx->ApplyShaderProperties(*sheet);
    Matrix4x4f right = Matrix4x4f::identity;
    right[12] = 1.0f;
    m_Gfx->SetWorldMatrix(right);
    Draw(quad, 6);
    sheet->Release();
    const TestImage image = PresentedImage();
    EXPECT_EQ((std::vector<int>{255, 0, 0}), PixelAt(image, m_Size / 4, m_Size / 2));
    EXPECT_EQ((std::vector<int>{0, 0, 255}), PixelAt(image, m_Size * 3 / 4, m_Size / 2));
}

INSTANTIATE_TEST_SUITE_P(Metal, MetalCopyForwardTest,
                         testing::Values(MetalDeviceMode::kDirect, MetalDeviceMode::kThreaded), MetalModeName);
} // namespace
