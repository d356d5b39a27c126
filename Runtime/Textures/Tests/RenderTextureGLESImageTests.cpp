// Render textures on the OpenGL ES device (Mesa, headless), directly and through the threaded
// client: a scene drawn into a render texture made active through RenderTexture::SetActive, then
// sampled on the back buffer.

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Tests/TextureGLESImageTestSupport.h"
#include "Runtime/Textures/Texture2D.h"

#include <cstring>
#include <vector>

namespace
{

class RenderTextureGLESImages : public TextureGLESImageTest
{
protected:
    void SetUp() override { CreateDevice(); }

    // A 4 x 4 texture of four coloured quarters, sampled point by point.
    Texture2D* MakeQuarters()
    {
        Texture2D* texture = Keep(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        EXPECT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, 0, 1));
        static const uint8_t kColours[4][4] = {
            {220, 40, 40, 255}, {40, 200, 60, 255}, {50, 80, 230, 255}, {230, 220, 40, 255}};
        uint8_t* pixels = texture->GetRawImageDataForWrite();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                std::memcpy(pixels + (y * 4 + x) * 4, kColours[(y / 2) * 2 + x / 2], 4);
        texture->GetSettings().m_FilterMode = kTexFilterNearest;
        texture->Apply(false, false);
        return texture;
    }
};
VIREL_GLES_DEVICE_MODES(RenderTextureGLESImages);

TEST_P(RenderTextureGLESImages, ASceneDrawnIntoARenderTextureIsSampledOnTheScreen)
{
    ASSERT_NE(nullptr, m_Program);
    Texture2D* quarters = MakeQuarters();
    RenderTexture* target = Keep(Object::Produce<RenderTexture>(0, kMemTexture));
    target->SetWidth(32);
    target->SetHeight(32);
    target->SetDepthFormat(2);
    target->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    target->GetSettings().m_FilterMode = kTexFilterNearest;

    ConsoleCapture console;
    BeginImageFrame();
    // Into the render texture: a grey background with the quarters texture over its middle.
    ASSERT_TRUE(RenderTexture::SetActive(target));
    ASSERT_TRUE(target->IsCreated());
    EXPECT_EQ(RenderTexture::GetActive(), target);
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    Gfx().Clear(kGfxClearAll, grey, 1.0f, 0);
    DrawQuad(quarters->GetTextureID(), {-0.5f, -0.5f, 0.5f, 0.5f});

    // Back to the screen: the render texture over the left half, the source beside it.
    ASSERT_TRUE(RenderTexture::SetActive(nullptr));
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);
    DrawQuad(target->GetTextureID(), {-1.0f, -1.0f, 0.0f, 1.0f});
    DrawQuad(quarters->GetTextureID(), {0.25f, -0.25f, 0.75f, 0.25f});
    EndAndCompare(TextureReferenceImage("render-texture-sampled"));
    EXPECT_EQ("", console.Text());
}

} // namespace
