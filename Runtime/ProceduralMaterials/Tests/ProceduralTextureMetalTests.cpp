// Procedural textures on the Metal device (lavapipe), directly and through the render thread: the
// one-pixel placeholder reaches the device's texture as the colour it stands for, as the kit reads
// it back.
#include "Runtime/GfxDevice/Testing/metal/GfxDeviceMetalTestSupport.h"
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"

#include <vector>

namespace
{
class ProceduralTextureMetalTest : public GfxDeviceMetalModesTest
{
protected:
    void SetUp() override { CreateInMode(); }
};

TEST_P(ProceduralTextureMetalTest, WithoutABakedImageTheOnePixelPlaceholderIsOpaqueRed)
{
    ASSERT_FALSE(HasFatalFailure());
    ProceduralTexture* texture = Object::Produce<ProceduralTexture>();
    texture->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(int32_t(kProceduralUploadPlaceholder), texture->GetOutputDesc().uploadState);
    Sync();
    const MetalTextureRecord* record = FindTextureRecord(texture->GetTextureID());
    ASSERT_NE(nullptr, record);
    ASSERT_TRUE(record->texture);
    ASSERT_EQ(MTLPixelFormatRGBA8Unorm, record->texture->GetPixelFormat());
    std::vector<uint8_t> texel(4);
    record->texture->GetBytes(texel.data(), 4, 0, MTLRegionMake2D(0, 0, 1, 1), 0, 0);
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}), texel);
    Object::Delete(texture);
}

INSTANTIATE_TEST_SUITE_P(Modes, ProceduralTextureMetalTest,
                         testing::Values(MetalDeviceMode::kDirect, MetalDeviceMode::kThreaded), MetalModeName);
} // namespace
