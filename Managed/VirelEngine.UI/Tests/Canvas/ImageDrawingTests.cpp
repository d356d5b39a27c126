// Images drawn on the OpenGL ES device, directly and through the render thread, compared with
// reference images: one sprite (a blue frame three texels wide round an orange and red checker,
// its border the frame) shown in each draw mode, then the five fill modes at three fractions.
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasDrawingTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace imagedrawingtest
{
using namespace canvastest;
using VirelEngineUI::Image;

const char kFixtures[] = "Managed/VirelEngine.UI/Tests/fixtures/";
constexpr int kTexels = 12;
constexpr float kFrameTexels = 3.0f;

class ImageDrawingTest : public CanvasDrawingTest
{
protected:
    void SetUp() override
    {
        CanvasDrawingTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NE(nullptr, Image::s_Class);
        m_Sprite = TexelSprite(kTexels, kFrameTexels,
                               [](int x, int y, uint8_t* rgba)
                               {
                                   const uint8_t blue[4] = {40, 120, 220, 255}, orange[4] = {240, 180, 40, 255},
                                                 red[4] = {200, 50, 40, 255};
                                   const int frame = int(kFrameTexels);
                                   const bool edge =
                                       x < frame || y < frame || x >= kTexels - frame || y >= kTexels - frame;
                                   const uint8_t* colour = edge ? blue : (((x / 2) + (y / 2)) % 2 == 1 ? red : orange);
                                   for (int c = 0; c < 4; ++c)
                                       rgba[c] = colour[c];
                               });
    }

    // An image of the sprite, its lower-left corner at (x, y) of the 64-pixel frame, set up by
    // the script calls in the body.
    template <typename Body> Image* Picture(float x, float y, float width, float height, Body body)
    {
        Image* image = reinterpret_cast<Image*>(MakeGraphic("Image", width, height, Image::s_Class));
        UI::RectTransform* rect = NativeGo(image).QueryComponent<UI::RectTransform>();
        rect->SetPivot(Vector2f(0, 0));
        rect->SetAnchoredPosition(Vector2f(x - canvasimagetest::kFrame / 2, y - canvasimagetest::kFrame / 2));
        EXPECT_EQ(nullptr, virelenginetest::RunAsManaged(
                               [&]
                               {
                                   Image::SetSprite(image, m_Sprite);
                                   body(image);
                               }));
        return image;
    }

    VE::Sprite* m_Sprite = nullptr;
};

VIREL_GFX_DEVICE_MODES(ImageDrawingTest);

TEST_P(ImageDrawingTest, EachDrawModeShowsTheSprite)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    // Bottom left, simple and stretched; bottom right, simple keeping the square aspect in a wide
    // rect, at its pivot on the left; top left, sliced, its frame kept three pixels wide; top right, tiled: six-pixel
    // middles, the last ones cut at the right and the top; across the middle, half a bar.
    Picture(2, 2, 28, 20, [](Image*) {});
    Picture(34, 2, 28, 20, [](Image* i) { Image::SetKeepAspect(i, true); });
    Picture(2, 34, 28, 28, [](Image* i) { Image::SetDrawMode(i, VirelEngineUI::kImageSliced); });
    Picture(34, 34, 28, 28, [](Image* i) { Image::SetDrawMode(i, VirelEngineUI::kImageTiled); });
    Picture(8, 25, 48, 6,
            [](Image* i)
            {
                Image::SetDrawMode(i, VirelEngineUI::kImageFilled);
                Image::SetFillMode(i, VirelEngineUI::kFillHorizontal);
                Image::SetFillFraction(i, 0.5f);
            });
    EXPECT_TRUE(MatchesReferenceImage(DrawFrame(), std::string(kFixtures) + "image-modes.png"));
    EXPECT_EQ("", console.Text());
}

TEST_P(ImageDrawingTest, TheFillModesDrawTheirFractions)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    // Rows from the bottom: horizontal from the right, vertical from the bottom, radial 90 round
    // the lower left, radial 180 round the bottom's middle, radial 360 from the bottom, all
    // clockwise; columns: a fifth, a half, four fifths.
    const int32_t modes[5] = {VirelEngineUI::kFillHorizontal, VirelEngineUI::kFillVertical,
                              VirelEngineUI::kFillRadial90, VirelEngineUI::kFillRadial180,
                              VirelEngineUI::kFillRadial360};
    const int32_t starts[5] = {1, 0, 0, 0, 0};
    const float fractions[3] = {0.2f, 0.5f, 0.8f};
    for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 3; ++column)
            Picture(2.0f + column * 21.0f, 1.0f + row * 12.5f, 19.0f, 11.5f,
                    [&](Image* i)
                    {
                        Image::SetDrawMode(i, VirelEngineUI::kImageFilled);
                        Image::SetFillMode(i, modes[row]);
                        Image::SetFillStart(i, starts[row]);
                        Image::SetFillFraction(i, fractions[column]);
                    });
    // Half the rows' edges run through pixel centres (y = n + 0.5), where the two rasterisers
    // break the tie apart: OpenGL ES counts rows up from the bottom, Metal down from the top, so
    // on Metal those lines of edge pixels (under 5 % of the frame) fall on the other side.
    ImageTolerance tolerance;
    if (IsMetal())
        tolerance.differingShare = 0.05;
    EXPECT_TRUE(MatchesReferenceImage(DrawFrame(), std::string(kFixtures) + "image-filled.png", tolerance));
    EXPECT_EQ("", console.Text());
}
} // namespace imagedrawingtest
