/*
 * Checks how the launch screen is chosen, shown and taken down. The first tests give plain values
 * to the functions that name the launch image and settle the splash's orientations. The fixture's
 * tests build a temporary bundle, point the command line at it and let ShowSplashScreen find the
 * image there. The splash, its controller and the activity indicator are reached through static
 * Instance calls, and the bundle and command line are shared by the process, so TearDown hides the
 * views and puts the command line back.
 */
#include "Classes/ShellPlatform.h"
#include "Classes/UI/SplashScreen.h"
#include "Kits/Foundation/Bundle.h"
#include "Kits/UIKit/SDLBackend.h"
#include "Kits/UIKit/Testing/SolidPNG.h"
#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Core/Utilities/CommandLine.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Makes the state of a splash that turns with the device. Landscape sets only the right-hand flag,
// which is enough for the names that depend on it.
SplashState Rotating(int idiom, bool portrait, bool landscape)
{
    SplashState state = {};
    state.portrait = portrait;
    state.landscapeRight = landscape;
    state.splashRotates = true;
    state.idiom = idiom;
    return state;
}

TEST(LaunchImageNames, FollowTheDeviceTheScreenAndTheOrientation)
{
    // The zeroed state is idiom 0 with a splash that does not turn, so its names carry no
    // orientation. A turning splash takes one, limited by its flags: a pad allowing only portrait
    // gets Portrait even when asked for orientation 3, and one without portrait gets Landscape
    // when asked for 1. Scale is limited too: 375 x 667 at scale 3 still names the @2x file.
    const SplashState phone = {};
    const struct
    {
        SplashState state;
        double width, height, scale;
        int orientation;
        bool atLeast7;
        const char* file;
    } cases[] = {
        {phone, 320, 568, 2, 1, true, "LaunchImage-700-568h@2x"},
        {phone, 375, 667, 2, 1, true, "LaunchImage-800-667h@2x"},
        {phone, 375, 667, 3, 1, true, "LaunchImage-800-667h@2x"},
        {Rotating(0, true, false), 414, 736, 3, 1, true, "LaunchImage-800-Portrait-736h@3x"},
        {Rotating(0, true, true), 736, 414, 3, 3, true, "LaunchImage-800-Landscape-736h@3x"},
        {Rotating(1, true, true), 1024, 768, 2, 4, true, "LaunchImage-700-Landscape@2x~ipad"},
        {Rotating(1, true, false), 768, 1024, 3, 3, true, "LaunchImage-700-Portrait@2x~ipad"},
        {Rotating(1, false, false), 768, 1024, 1, 1, false, "LaunchImage-Landscape~ipad"},
        {phone, 320, 480, 1, 1, false, "LaunchImage"},
        {phone, 320, 480, 2, 1, true, "LaunchImage-700@2x"},
        {phone, 320, 568, 2, 1, false, "LaunchImage-568h@2x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            std::string(LaunchImageFileName(c.state, c.width, c.height, c.scale, c.orientation, c.atLeast7).c_str()),
            c.file)
            << c.file;

    // For idiom 0 the longer side picks the suffix, so 667 x 375 gives 667h just as the upright
    // screen would. Idiom 1 has one name whatever the size, and idiom 2 gets the plain name even
    // at 320 x 568.
    const struct
    {
        int idiom;
        double width, height;
        const char* asset;
    } assets[] = {{0, 320, 568, "LaunchImage~568h"}, {0, 667, 375, "LaunchImage~667h"},
                  {0, 414, 736, "LaunchImage~736h"}, {0, 320, 480, "LaunchImage"},
                  {1, 320, 568, "LaunchImage~iPad"}, {2, 320, 568, "LaunchImage"}};
    for (const auto& c : assets)
        EXPECT_STREQ(LaunchImageAssetName(c.idiom, c.width, c.height), c.asset) << c.asset;
}

SplashFacts Facts(bool portrait, bool upsideDown, bool right, bool left, int idiom, double width, double height,
                  const char* storyboard)
{
    return SplashFacts{portrait, upsideDown, right, left, idiom, CGRect{{0, 0}, {width, height}}, storyboard, true};
}

// Packs the four flags into one number, each bit being 1 shifted by the orientation's number:
// portrait 1 gives 2 and landscape right 3 gives 8. Portrait with both landscapes is 2 + 8 + 16 =
// 26.
unsigned Mask(const SplashState& state)
{
    return (state.portrait ? 2u : 0u) | (state.portraitUpsideDown ? 4u : 0u) | (state.landscapeRight ? 8u : 0u) |
           (state.landscapeLeft ? 16u : 0u);
}

TEST(SplashState, TheOrientationFlagsAreCutDownForASplashThatDoesNotTurn)
{
    // A splash that does not turn keeps one orientation: portrait if allowed (mask 2), otherwise
    // landscape right (8) before left (16). The storyboard counts only if its suffix fits the
    // idiom; the iPad one on idiom 0 is not used, and there both landscape flags stay, 8 + 16 =
    // 24. Pads and 736-point phones turn and keep all they were given.
    const struct
    {
        const char* name;
        SplashFacts facts;
        bool rotates;
        bool nib;
        int defaultOrientation;
        unsigned mask;
    } cases[] = {
        {"landscape with the nib", Facts(false, false, true, true, 0, 320, 568, "LaunchScreen-iPhone"), false, true, 3,
         8},
        {"landscape left only", Facts(false, false, false, true, 0, 320, 568, "LaunchScreen-iPhone"), false, true, 4,
         16},
        {"portrait and landscape", Facts(true, false, true, true, 0, 320, 568, nullptr), false, false, 1, 2},
        {"another idiom's nib", Facts(false, false, true, true, 0, 320, 568, "LaunchScreen-iPad"), false, false, 1, 24},
        {"a pad turns", Facts(true, false, true, true, 1, 768, 1024, "LaunchScreen-iPad"), true, true, 1, 26},
        {"a 736 phone turns", Facts(true, true, true, true, 0, 414, 736, nullptr), true, false, 1, 30},
    };
    for (const auto& c : cases)
    {
        const SplashState state = DecideSplashState(c.facts);
        EXPECT_EQ(state.splashRotates, c.rotates) << c.name;
        EXPECT_EQ(state.useLaunchNib, c.nib) << c.name;
        EXPECT_EQ(state.defaultSplashOrientation, c.defaultOrientation) << c.name;
        EXPECT_EQ(Mask(state), c.mask) << c.name;
    }
    // Before iOS 8 there is no launch nib.
    SplashFacts old = Facts(false, false, true, true, 0, 320, 568, "LaunchScreen-iPhone");
    // These are the facts of the first case above, which does use the nib, so the system version
    // alone makes the difference.
    old.atLeastIOS8 = false;
    EXPECT_FALSE(DecideSplashState(old).useLaunchNib);
}

// One opaque colour fills the image, so a single pixel tells which file was loaded.
std::vector<uint8_t> LaunchPNG(uint8_t red, uint8_t green, uint8_t blue)
{
    const uint8_t rgba[4] = {red, green, blue, 255};
    return SolidPNG(8, 8, rgba);
}

// A bundle folder of its own, a 375 x 667 phone screen at scale 2 and a window.
class SplashScreenTest : public testing::Test
{
protected:
    void SetUp() override
    {
        InitShellPlatformFlags();
        ASSERT_TRUE(m_Bundle.Create("splash"));
        std::filesystem::create_directory(m_Bundle.PathOf("Assets"));
        // Portrait is the only orientation listed, and the splash controller's mask is checked
        // against it.
        const std::string info = "UISupportedInterfaceOrientations=UIInterfaceOrientationPortrait\n";
        m_Bundle.WriteFile("Info.txt", info.data(), info.size());
        // The old arguments are saved before SetupCommandLine replaces them, since TearDown has to
        // hand them back.
        m_SavedCount = GetCommandLineArgumentCount();
        m_SavedArguments = GetCommandLineArguments();
        m_Path = m_Bundle.Path();
        // The argument points into m_Path, so that string must stay unchanged for as long as the
        // command line is in use.
        m_Arguments[2] = m_Path.c_str();
        SetupCommandLine(3, m_Arguments);
        // A bundle opened earlier is dropped, so the next lookup starts from the folder just
        // named.
        CloseMainBundle();
        UIScreen::Main().Configure(375.0, 667.0, 2.0);
    }
    void TearDown() override
    {
        // The indicator goes first because it may be a subview of the splash. The bundle is closed
        // after the old arguments are back, so nothing goes on using the temporary folder.
        HideActivityIndicator();
        HideSplashScreen();
        SetupCommandLine(m_SavedCount, const_cast<const char**>(m_SavedArguments));
        CloseMainBundle();
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        m_Bundle.WriteFile(name, bytes.data(), bytes.size());
    }
    // Null can mean no splash, no image view or no image, so a test for a missing image should
    // first check that the splash itself exists.
    static const UIImage* ShownImage()
    {
        const SplashScreen* splash = SplashScreen::Instance();
        return splash != nullptr && splash->GetImageView() != nullptr ? splash->GetImageView()->GetImage() : nullptr;
    }

    ScopedTempDirectory m_Bundle;
    std::string m_Path;
    const char* m_Arguments[3] = {"player", "-bundle", nullptr};
    int m_SavedCount = 0;
    const char* const* m_SavedArguments = nullptr;
    UIWindow m_Window{CGRect{{0, 0}, {375, 667}}};
};

TEST_F(SplashScreenTest, TheAssetCatalogsImageComesFirstAndTheFileAfter)
{
    Write("Assets/LaunchImage~667h.png", LaunchPNG(10, 20, 30));
    Write("LaunchImage-800-667h@2x.png", LaunchPNG(200, 0, 0));
    ShowSplashScreen(&m_Window);
    ASSERT_NE(ShownImage(), nullptr);
    // The first byte is the red of the first pixel: 10 marks the catalog's image and 200 the loose
    // file, both of which are present here.
    EXPECT_EQ(ShownImage()->GetPixels()[0], 10);
    EXPECT_EQ(SplashScreen::Instance()->GetSuperview(), &m_Window);
    EXPECT_EQ(m_Window.GetRootViewController(), SplashScreenController::Instance());
    // Portrait only: what the splash controller supports.
    EXPECT_EQ(SplashScreenController::Instance()->SupportedInterfaceOrientations(), 2u);
    HideSplashScreen();
    EXPECT_EQ(SplashScreen::Instance(), nullptr);
    EXPECT_EQ(SplashScreenController::Instance(), nullptr);
    EXPECT_EQ(m_Window.GetSubviewCount(), 0u);

    // With the catalog image gone, the same call has to fall through to the loose file.
    std::filesystem::remove(m_Bundle.PathOf("Assets/LaunchImage~667h.png"));
    ShowSplashScreen(&m_Window);
    ASSERT_NE(ShownImage(), nullptr);
    EXPECT_EQ(ShownImage()->GetPixels()[0], 200);
    EXPECT_EQ(ShownImage()->GetScale(), 2.0);
}

TEST_F(SplashScreenTest, ACorruptOrMissingLaunchImageShowsNone)
{
    std::vector<uint8_t> png = LaunchPNG(1, 2, 3);
    // Half a PNG can be opened but not decoded. That is reported once, and the splash is still
    // shown, without an image.
    png.resize(png.size() / 2);
    Write("LaunchImage-800-667h@2x.png", png);
    ConsoleCapture console;
    ShowSplashScreen(&m_Window);
    ASSERT_NE(SplashScreen::Instance(), nullptr);
    EXPECT_EQ(ShownImage(), nullptr);
    ASSERT_EQ(console.Writes().size(), 1u);
    EXPECT_NE(console.Writes()[0].text.find("LaunchImage-800-667h@2x.png' could not be decoded"), std::string::npos);
    HideSplashScreen();

    std::filesystem::remove(m_Bundle.PathOf("LaunchImage-800-667h@2x.png"));
    ShowSplashScreen(&m_Window);
    EXPECT_EQ(ShownImage(), nullptr);
    // A missing image is no error, so the count stays at the one warning from the corrupt file.
    EXPECT_EQ(console.Writes().size(), 1u);
}

TEST_F(SplashScreenTest, TheIndicatorTakesItsStyleAndSitsInTheCentre)
{
    ShowSplashScreen(&m_Window);
    // Negative styles mean no indicator, and nothing is created for them.
    for (int style : {-1, -5})
    {
        ShowActivityIndicator(SplashScreen::Instance(), style);
        EXPECT_EQ(ActivityIndicator::Instance(), nullptr) << style;
    }
    for (int style : {0, 1, 2})
    {
        ShowActivityIndicator(SplashScreen::Instance(), style);
        ActivityIndicator* indicator = ActivityIndicator::Instance();
        ASSERT_NE(indicator, nullptr) << style;
        EXPECT_EQ(indicator->GetStyle(), style);
        EXPECT_TRUE(indicator->IsAnimating());
        EXPECT_EQ(indicator->GetSuperview(), SplashScreen::Instance());
        EXPECT_EQ(indicator->GetCenter().x, 375.0 / 2.0);
        EXPECT_EQ(indicator->GetCenter().y, 667.0 / 2.0);
        EXPECT_EQ(indicator->GetContentScaleFactor(), 2.0);
        // One at a time.
        ShowActivityIndicator(SplashScreen::Instance(), 2);
        EXPECT_EQ(ActivityIndicator::Instance(), indicator);
        // Hidden before the next style is tried, because an indicator that is already up keeps its
        // old style.
        HideActivityIndicator();
        EXPECT_EQ(ActivityIndicator::Instance(), nullptr);
    }
    // Hiding with nothing shown must be harmless.
    HideActivityIndicator();
}

TEST_F(SplashScreenTest, InAWindowTheImageFillsItAsAFrame)
{
    // SDL picks its video driver when it starts up, so the variable has to be set before the back
    // end starts.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    Write("LaunchImage-800-667h@2x.png", LaunchPNG(0, 0, 250));
    SDLBackend backend(375, 667, "splash");
    core::string failure;
    ASSERT_TRUE(backend.Start(failure)) << failure.c_str();
    // Set again after Start, so that the 667h@2x name is looked up whatever size the back end has
    // given the main screen.
    UIScreen::Main().Configure(375.0, 667.0, 2.0);
    UIApplicationDelegate delegate;
    {
        UIApplication application(delegate, backend);
        ShowSplashScreen(&m_Window);
        // Showing the splash presents the frame by itself; no run loop turns in this test.
        EXPECT_EQ(backend.GetPresentedFrameCount(), 1);
        SDL_Surface* surface = SDL_GetWindowSurface(backend.GetWindow());
        ASSERT_NE(surface, nullptr);
        SDL_LockSurface(surface);
        Uint32 pixel = 0;
        // Rows are stepped by the pitch, which may include padding, and not by width times pixel
        // size. The copy below takes only as many bytes as a pixel has, into a zeroed value, so it
        // fits formats narrower than 32 bits.
        const uint8_t* middle = static_cast<const uint8_t*>(surface->pixels) + (surface->h / 2) * surface->pitch;
        std::memcpy(&pixel, middle + (surface->w / 2) * surface->format->BytesPerPixel, surface->format->BytesPerPixel);
        SDL_UnlockSurface(surface);
        Uint8 r = 0, g = 0, b = 0;
        SDL_GetRGB(pixel, surface->format, &r, &g, &b);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(b, 250);
        HideSplashScreen();
    }
    backend.Stop();
    unsetenv("SDL_VIDEODRIVER");
}
} // namespace
