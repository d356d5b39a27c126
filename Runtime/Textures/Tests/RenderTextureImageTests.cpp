// Render textures on the OpenGL ES and Metal devices, directly and through the threaded client:
// a scene drawn into a render texture made active through RenderTexture::SetActive, then sampled
// on the back buffer; a multisampled one resolved as the screen takes over; the faces of a cube
// render texture; and a part of the screen grabbed into a render texture.

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Testing/TextureImageTestSupport.h"
#include "Runtime/Textures/Texture2D.h"

#include <cstring>
#include <vector>

namespace
{

class RenderTextureImages : public TextureImageTest
{
protected:
    void SetUp() override { CreateDevice(); }
};
VIREL_GFX_DEVICE_MODES(RenderTextureImages);

TEST_P(RenderTextureImages, ASceneDrawnIntoARenderTextureIsSampledOnTheScreen)
{
    ASSERT_FALSE(HasFatalFailure());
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

// A render texture of the size made from code, point-sampled when drawn.
RenderTexture* MakeTarget(int width, int height, int depthFormat, int samples = 1, int dimension = kTexDim2D)
{
    RenderTexture* target = Object::Produce<RenderTexture>(0, kMemTexture);
    target->SetWidth(width);
    target->SetHeight(height);
    target->SetDepthFormat(depthFormat);
    target->SetAntiAliasing(samples);
    target->SetDimension(dimension);
    target->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    target->GetSettings().m_FilterMode = kTexFilterNearest;
    return target;
}

// A triangle over a 16 x 16 target drawn with four samples: its slanted edges come out in
// between colours once resolved, and the magnified texture shows them.
TEST_P(RenderTextureImages, AMultisampledTargetIsResolvedWhenTheScreenTakesOver)
{
    ASSERT_FALSE(HasFatalFailure());
    Texture2D* quarters = MakeQuarters();
    RenderTexture* target = Keep(MakeTarget(16, 16, 0, 4));
    ConsoleCapture console;
    BeginImageFrame();
    ASSERT_TRUE(RenderTexture::SetActive(target));
    ASSERT_NE(nullptr, target->GetColorSurface());
    EXPECT_EQ(4, target->GetColorSurface()->samples);
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    Gfx().Clear(kGfxClearAll, black, 1.0f, 0);
    // Clockwise, the device's front faces.
    DrawStrip(quarters->GetTextureID(), {{-0.8f, -0.9f, 0, 0, 0, 0, 0, 0, 255},
                                         {-0.3f, 0.85f, 0, 0.5f, 1, 0, 0, 0, 255},
                                         {0.9f, -0.5f, 0, 1, 0, 0, 0, 0, 255}});
    ASSERT_TRUE(RenderTexture::SetActive(nullptr));
    DrawQuad(target->GetTextureID(), {-1.0f, -1.0f, 1.0f, 1.0f});
    EndAndCompare(TextureReferenceImage("render-texture-multisampled-resolved"));
    EXPECT_EQ("", console.Text());
}

// Each face of a 16 x 16 cube render texture cleared to its own colour, +X with the quarters
// texture drawn over its middle; the cube is then looked at along its six axes.
TEST_P(RenderTextureImages, EachFaceOfACubeRenderTextureHoldsWhatWasDrawnIntoIt)
{
    ASSERT_FALSE(HasFatalFailure());
    Texture2D* quarters = MakeQuarters();
    RenderTexture* cube = Keep(MakeTarget(16, 16, 0, 1, kTexDimCube));
    static const float kFaceColours[6][4] = {{0.9f, 0.2f, 0.2f, 1.0f}, {0.2f, 0.8f, 0.3f, 1.0f},
                                             {0.2f, 0.3f, 0.9f, 1.0f}, {0.9f, 0.9f, 0.2f, 1.0f},
                                             {0.8f, 0.2f, 0.8f, 1.0f}, {0.2f, 0.8f, 0.9f, 1.0f}};
    ConsoleCapture console;
    BeginImageFrame();
    for (int face = 0; face < 6; ++face)
    {
        // Slice 0 names the one face; without a slice the device binds every face at once.
        ASSERT_TRUE(RenderTexture::SetActive(cube, 0, face, 0));
        Gfx().Clear(kGfxClearAll, kFaceColours[face], 1.0f, 0);
        if (face == 0)
            DrawQuad(quarters->GetTextureID(), {-0.5f, -0.5f, 0.5f, 0.5f});
    }
    ASSERT_TRUE(RenderTexture::SetActive(nullptr));
    UseProgram(CubeAxisProgram());
    DrawSixAxes(cube->GetTextureID());
    EndAndCompare(TextureReferenceImage("render-texture-cube-faces"));
    EXPECT_EQ("", console.Text());
}

// The screen's lower left quarter grabbed into a render texture (the rectangle starts left of
// the screen and is cut to the texture) and drawn again over the upper right quarter.
TEST_P(RenderTextureImages, AGrabCopiesTheCurrentTargetIntoTheRenderTexture)
{
    ASSERT_FALSE(HasFatalFailure());
    Texture2D* quarters = MakeQuarters();
    RenderTexture* grab = Keep(MakeTarget(32, 32, 0));
    ConsoleCapture console;
    BeginImageFrame();
    DrawQuad(quarters->GetTextureID(), {-1.0f, -1.0f, -0.25f, -0.25f});
    const uint32_t grabsBefore = Gfx().GetFrameStats().m_Draw.renderTargetSwitches;
    RenderTexture::CopyFromCurrentTarget(*grab, -8, 0, 40, 32);
    EXPECT_TRUE(grab->IsCreated());
    EXPECT_EQ(grabsBefore + 1, Gfx().GetFrameStats().m_Draw.renderTargetSwitches);
    DrawQuad(grab->GetTextureID(), TopRightQuarter());
    EndAndCompare(TextureReferenceImage("render-texture-grab"));
    EXPECT_EQ("", console.Text());
}

} // namespace
