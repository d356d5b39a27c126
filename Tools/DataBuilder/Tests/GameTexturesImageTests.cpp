// The bowling game's textures read from the data folder its build writes, on each device (Mesa's
// OpenGL ES and lavapipe's Metal, headless), directly and through the threaded client: each ball skin, streamed from
// its resource file through the upload queue, goes to the device with its mips and settings, keeps no CPU copy, and
// draws its reference image; when the game scene loads, its banner pictures are on the device, and so are the skins by
// the paths the ball controller loads them by.

#include "Managed/Game/BallController.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Textures/Testing/TextureImageTestSupport.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tools/DataBuilder/Tests/BuiltDataGLESTestSupport.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
class GameTextureImages : public BuiltDataGLESTest<TextureImageTest>
{
protected:
    void SetUp() override
    {
        OpenBuiltFolder();
        ASSERT_FALSE(HasFatalFailure());
        CreateDevice();
    }
    void TearDown() override
    {
        // What was loaded goes while the device that holds its textures and programs is there.
        if (GetPersistentManagerPtr() != nullptr)
        {
            bowlingdata::DeleteLoaded();
            bowlingdata::DeleteShaders();
        }
        TextureImageTest::TearDown();
        CloseBuiltFolder();
    }

    // The texture went to the device with every level, under its own id that the registry finds
    // it by, and keeps no CPU copy.
    void ExpectOnDeviceOnly(const Texture2D& texture, int levels)
    {
        SCOPED_TRACE(texture.GetName());
        EXPECT_TRUE(texture.IsUploaded());
        EXPECT_FALSE(texture.GetIsReadable());
        EXPECT_EQ(nullptr, texture.GetTexturePixelData()) << "no script reads the pixels";
        EXPECT_EQ(levels, texture.GetMipmapCount());
        EXPECT_NE(TextureHandle(), texture.GetTextureID());
        EXPECT_EQ(&texture, Texture::FindTextureByID(texture.GetTextureID()));
    }
};
VIREL_GFX_DEVICE_MODES(GameTextureImages);

// The sixteen skins, each read from the resources and drawn in its own cell of a 4 x 4 grid at a
// quarter of its size (so its mips show), the first page in the lower rows. Repeated round the
// ball, clamped at its poles, trilinear.
TEST_P(GameTextureImages, EachBallSkinFromTheDataFolderDrawsItsReferenceImage)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    std::vector<Texture2D*> skins;
    for (int i = 0; i < Bowling::kSkins; ++i)
    {
        Texture2D* skin = PPtr<Texture2D>(bowlingdata::InstanceIdOf(BowlingProject::kResourcesFile, 1 + i));
        ASSERT_NE(nullptr, skin) << i;
        EXPECT_EQ("Ball" + std::to_string(i), std::string(skin->GetName()));
        ExpectOnDeviceOnly(*skin, 7);
        // Its pixels came through the upload queue from the skins' resource file.
        EXPECT_STREQ(BowlingProject::kSkinPixelsFile, skin->GetStreamData().path.c_str()) << i;
        const GLTextureSettings& settings = skin->GetSettings();
        EXPECT_EQ(kTexFilterTrilinear, settings.m_FilterMode) << i;
        EXPECT_EQ(kTexWrapRepeat, settings.m_WrapU) << i;
        EXPECT_EQ(kTexWrapClamp, settings.m_WrapV) << i;
        skins.push_back(skin);
    }
    BeginImageFrame();
    for (int i = 0; i < Bowling::kSkins; ++i)
    {
        const float x = -1.0f + 0.5f * float(i % 4), y = -1.0f + 0.5f * float(i / 4);
        DrawQuad(skins[size_t(i)]->GetTextureID(), {x, y, x + 0.5f, y + 0.5f});
    }
    EndAndCompare("Tools/DataBuilder/Tests/fixtures/ball-skins.png");
    EXPECT_TRUE(console.Text().empty()) << console.Text();
}

// Loading the game scene puts its banner and interface pictures on the device; the skins, looked up by the
// paths the ball controller loads them by, come up as device textures too.
TEST_P(GameTextureImages, TheGameSceneLoadsItsBannersAndSkinsOntoTheDevice)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    bowlingdata::Load("globalgamemanagers");
    bowlingdata::Load("level1");
    ASSERT_FALSE(HasFatalFailure());

    // Each banner drawn in a band of its own shows its colour in the middle, from the device;
    // the interface's pictures are there too, drawn at about their size, without mips.
    std::vector<Texture2D*> banners;
    size_t pictures = 0;
    for (Object* object : bowlingdata::ObjectsOf("sharedassets1.assets"))
        if (Texture2D* texture = dynamic_cast<Texture2D*>(object))
        {
            const std::string name = texture->GetName();
            const bool banner = name.size() > 6 && name.compare(name.size() - 6, 6, "Banner") == 0;
            if (banner)
                banners.push_back(texture);
            else
                ++pictures;
            ExpectOnDeviceOnly(*texture, banner ? 10 : 1);
            EXPECT_EQ(kTexFilterBilinear, texture->GetSettings().m_FilterMode) << name;
            EXPECT_EQ(kTexWrapClamp, texture->GetSettings().m_WrapU) << name;
            EXPECT_EQ(kTexWrapClamp, texture->GetSettings().m_WrapV) << name;
        }
    ASSERT_EQ(8u, banners.size()) << "the five result banners, the congratulation and the titles of the menu and "
                                     "the pause screen";
    EXPECT_EQ(7u, pictures) << "panel, button, check mark, the slider's track, fill and handle, the score cells' box";
    BeginImageFrame();
    for (size_t i = 0; i < 5; ++i)
        DrawQuad(banners[i]->GetTextureID(), {-1.0f, 1.0f - 0.4f * float(i + 1), 1.0f, 1.0f - 0.4f * float(i)});
    Gfx().EndFrame();
    Sync();
    // Strike, spare, two and three strikes in a row, gutter ball, from the top down: each band
    // shows its bar's colour round its words, which are far lighter.
    const int colours[5][3] = {{230, 60, 40}, {40, 120, 230}, {240, 170, 30}, {150, 60, 200}, {110, 110, 110}};
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(banners[size_t(i)]->GetName());
        int nearest = 255 * 3;
        int lightest = 0;
        const int top = kSize - 1 - (kSize * i) / 5;
        for (int y = top - 9; y <= top - 3; ++y)
            for (int x = 2; x < kSize - 2; ++x)
            {
                const std::vector<int> pixel = PixelAt(x, y);
                int distance = 0;
                for (int c = 0; c < 3; ++c)
                    distance = std::max(distance, std::abs(pixel[c] - colours[i][c]));
                nearest = std::min(nearest, distance);
                lightest = std::max(lightest, pixel[0] + pixel[1] + pixel[2]);
            }
        EXPECT_LE(nearest, 6) << "the bar's colour";
        EXPECT_GE(lightest, colours[i][0] + colours[i][1] + colours[i][2] + 120) << "its words";
    }

    // The skins by the paths the ball controller loads them by (the container keeps them in
    // lower case), each a device texture once loaded.
    ResourceManager* resources = GetResourceManager();
    ASSERT_NE(nullptr, resources);
    for (int i = 0; i < Bowling::kSkins; ++i)
    {
        std::string path = Bowling::kSkinResourcePrefix + std::to_string(i);
        for (char& c : path)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        ResourceManager::Range range = resources->FindByPath(core::string(path.c_str()));
        ASSERT_TRUE(range.first != range.second) << path;
        Texture2D* skin = PPtr<Texture2D>(range.first->second.GetInstanceID());
        ASSERT_NE(nullptr, skin) << path;
        ExpectOnDeviceOnly(*skin, 7);
    }
    EXPECT_FALSE(console.Contains("rror")) << console.Text();
}
} // namespace
