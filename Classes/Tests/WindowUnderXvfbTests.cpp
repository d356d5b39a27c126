// The game in a window on the X server the test runs under (ctest starts it through xvfb-run):
// the player opens its window played as a headless run is ("-as-headless"), the menu's buttons
// are clicked through the server's XTEST extension at the window positions where a headless run
// of the same seed finds them, and the frames read back from the window match that headless
// run's frames of the same numbers, before the clicks and after them. No sound device exists
// there: SDL's disk audio driver takes what the window run plays, and it is not silence.
// A frame of the Metal device, presented on the main display's Metal layer in the shell's own
// process, shows in an SDL2 window there too, the right way up. Keys pressed on a window of the
// shell's own process, through XTEST, reach the GUI event queue as key records.

#include "Classes/Tests/DisplayShellTestSupport.h"
#include "Classes/Tests/MetalDisplayTestSupport.h"
#include "Classes/Virel/MetalHelper.h"
#include "Classes/WindowKeys.h"
#include "Kits/Foundation/MainQueue.h"
#include "Kits/GLES/EAGLContext.h"
#include "Kits/QuartzCore/CAMetalLayer.h"
#include "Kits/UIKit/SDLBackend.h"
#include "Kits/UIKit/UIApplication.h"
#include "Runtime/Core/Testing/ChildProcess.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/Core/Testing/ScopedEnvironment.h"
#include "Runtime/Core/Utilities/CommandLine.h"
#include "Runtime/iOS/PresentGLESFrame.h"
#include "Runtime/GfxDevice/ImageFilePNG.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/Player/GUIEventManager.h"

#include <GLES3/gl3.h>
#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef VIREL_PLAYER_EXECUTABLE
#error "the test runs the player executable"
#endif
#ifndef VIREL_DATABUILDER_EXECUTABLE
#error "the test builds the game's data with the data builder"
#endif

namespace
{
// The player's screen in points, headless and in the window.
const double kScreenWidthPoints = 375.0;
// Frames of 1/60 s: a little over four seconds, a frame kept every second of game time.
const int kFrameCount = 250;
const char* const kKeptEvery = "1";
// The menu's frame, named for it, is kept once the menu has come to rest (the lane has loaded and
// the menu has slid in), after the frames at no and one second; the one at four seconds, after
// those at two and three, shows the game started from it.
const char* const kMenuFrame = "frame-0003-menu.png";
const char* const kStartedFrame = "frame-0006.png";
// The headless run taps the start path between them; the window's clicks come after the menu's
// frame is kept, by the clock of the window run, whenever that is.
const char* const kStartPath = "2.2 button OnePlayerButton\n"
                               "2.5 button StartGameButton\n";
const char* const kButtons[] = {"OnePlayerButton", "StartGameButton"};

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path)
{
    struct stat info = {};
    return stat(path.c_str(), &info) == 0;
}

template <typename Condition> bool WaitFor(Condition condition, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        usleep(20000);
    }
    return true;
}

// The centre a headless run printed for the button ("Button tapped: <name> at (x, y)"), in points.
bool TappedCentre(const std::string& log, const std::string& name, double& x, double& y)
{
    const std::string head = "Button tapped: " + name + " at (";
    const size_t at = log.find(head);
    return at != std::string::npos && std::sscanf(log.c_str() + at + head.size(), "%lf, %lf)", &x, &y) == 2;
}

// The line of the log that starts with the text, without its end of line; empty when none does.
std::string LineStarting(const std::string& log, const std::string& start)
{
    const size_t at = log.find("\n" + start);
    if (at == std::string::npos)
        return std::string();
    const size_t end = log.find('\n', at + 1);
    return log.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// The top-level window of the name, searched depth first; 0 when none shows.
Window FindWindowNamed(Display* display, Window under, const char* name)
{
    char* title = nullptr;
    if (XFetchName(display, under, &title) != 0 && title != nullptr)
    {
        const bool found = std::strcmp(title, name) == 0;
        XFree(title);
        if (found)
            return under;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, under, &root, &parent, &children, &count) == 0)
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
        found = FindWindowNamed(display, children[i], name);
    if (children != nullptr)
        XFree(children);
    return found;
}

// The left button pressed and released at the screen's pixel, as a hand on a mouse would: the
// pointer goes there first, and the button stays down a moment.
void ClickThroughXTest(Display* display, int x, int y)
{
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
    usleep(50000);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    usleep(100000);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

// The pixels of the PNG file.
TestImage ReadColours(const std::string& path)
{
    TestImage image;
    dynamic_array<uint8_t> pixels(kMemTempAlloc);
    if (!ReadPNGFile(path.c_str(), image.width, image.height, pixels))
        return TestImage();
    image.pixels.assign(pixels.begin(), pixels.end());
    return image;
}

// A kept frame is what a screen shows, and a screen shows no alpha: every pixel is opaque.
testing::AssertionResult IsOpaque(const std::string& path)
{
    const TestImage image = ReadColours(path);
    if (image.width == 0)
        return testing::AssertionFailure() << "cannot read " << path;
    size_t translucent = 0;
    for (size_t i = 3; i < image.pixels.size(); i += 4)
        translucent += image.pixels[i] != 255 ? 1 : 0;
    if (translucent == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << translucent << " pixels of " << path << " are not opaque";
}

// Whether the window's frame shows the headless frame's colours within the tolerance; when not,
// the difference image is left beside the window's frame.
testing::AssertionResult ShowsTheSameColours(const std::string& shownPath, const std::string& headlessPath,
                                             const ImageTolerance& tolerance)
{
    const TestImage shown = ReadColours(shownPath);
    const TestImage headless = ReadColours(headlessPath);
    if (shown.width == 0 || headless.width == 0)
        return testing::AssertionFailure() << "cannot read " << (shown.width == 0 ? shownPath : headlessPath);
    const ImageComparison comparison = CompareImages(shown, headless, tolerance.channelTolerance);
    if (!comparison.sizesMatch)
        return testing::AssertionFailure() << shownPath << " is " << shown.width << " x " << shown.height << " pixels, "
                                           << headlessPath << " " << headless.width << " x " << headless.height;
    const double allowed = tolerance.differingShare * double(shown.width) * double(shown.height);
    if (double(comparison.differingPixels) <= allowed)
        return testing::AssertionSuccess();
    const std::string difference = shownPath + ".difference.png";
    const TestImage image = MakeDifferenceImage(shown, headless, tolerance.channelTolerance);
    WritePNGFile(difference.c_str(), image.width, image.height, image.pixels.data(), size_t(image.width) * 4, false);
    return testing::AssertionFailure() << comparison.differingPixels << " pixels of " << shownPath << " differ from "
                                       << headlessPath << " by more than " << tolerance.channelTolerance
                                       << " (largest difference " << comparison.largestDifference
                                       << "); the difference: " << difference;
}

// The largest magnitude among 32-bit float samples in the machine's order, as SDL's disk driver
// writes the window's output (its format is the one the mixer opened the device with).
float PeakOfFloatSamples(const std::string& bytes, size_t& count)
{
    count = bytes.size() / sizeof(float);
    float peak = 0.0f;
    for (size_t i = 0; i < count; ++i)
    {
        float sample = 0.0f;
        std::memcpy(&sample, bytes.data() + i * sizeof(float), sizeof(float));
        if (std::isfinite(sample))
            peak = std::max(peak, std::fabs(sample));
    }
    return peak;
}

class ShellWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/virel-window-play-XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(nullptr, made);
        m_Folder = made;
    }
    void TearDown() override
    {
        if (!m_Folder.empty() && !HasFailure())
            RunCommand("rm -rf " + m_Folder);
    }

    // A first run of the game on preferences of its own, seeded alike, for the frame count.
    std::string Player(const std::string& name, const std::string& environment, const std::string& arguments) const
    {
        const std::string home = m_Folder + "/home-" + name;
        return "mkdir -p " + home + " && env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME=" + home + " " +
               environment + " " + VIREL_PLAYER_EXECUTABLE + " " + m_Folder + "/Data " + std::to_string(kFrameCount) +
               " -seed 1 " + arguments;
    }
    // The same keeping its frames into the folder <name>, its output into <name>.log and its exit
    // status into <name>.status.
    std::string KeepingFrames(const std::string& name, const std::string& environment,
                              const std::string& arguments) const
    {
        const std::string frames = m_Folder + "/" + name;
        return "mkdir -p " + frames + " && " +
               Player(name, environment,
                      "-frames-png " + frames + " -frames-png-interval " + kKeptEvery + " " + arguments) +
               " >" + frames + ".log 2>&1; echo $? >" + frames + ".status";
    }

    std::string m_Folder;
};

TEST_F(ShellWindow, TheGameIsPlayedWithTheMouseUnderXvfb)
{
    const char* displayName = std::getenv("DISPLAY");
    ASSERT_TRUE(displayName != nullptr && displayName[0] != '\0')
        << "no X server: the test runs under xvfb-run (as ctest starts it)";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, display) << "the X server " << displayName << " does not answer";
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor))
        << "the X server has no XTEST extension to click with";

    const CommandOutcome build = RunCommand(std::string(VIREL_DATABUILDER_EXECUTABLE) + " " + m_Folder + "/Data");
    ASSERT_EQ(0, build.status) << build.output;
    const std::string script = m_Folder + "/start-path.txt";
    std::ofstream(script, std::ios::binary) << kStartPath;

    // Where the buttons show, from a quick run in batch mode; the frames to compare with come from
    // a rendered headless run beside the window's.
    const CommandOutcome locating = RunCommand(Player("locating", "CI=1", "-batchmode -headless-events " + script));
    double centres[2][2] = {};
    const bool located = TappedCentre(locating.output, kButtons[0], centres[0][0], centres[0][1]) &&
                         TappedCentre(locating.output, kButtons[1], centres[1][0], centres[1][1]);
    ASSERT_TRUE(located) << "the start path's buttons are not found\n" << locating.output;
    std::thread headless([&] { RunCommand(KeepingFrames("headless", "CI=1", "-headless-events " + script)); });
    const std::string audio = m_Folder + "/disk-audio.raw";
    std::thread windowed(
        [&]
        {
            RunCommand(KeepingFrames("window", "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + audio,
                                     "-window -as-headless -window-surface"));
        });

    // Once the window run has kept its menu frame, the buttons are clicked where they show.
    Window window = 0;
    XWindowAttributes attributes = {};
    int left = 0;
    int top = 0;
    const bool menuShown = WaitFor([&] { return Exists(m_Folder + "/window/" + kMenuFrame); }, 120.0);
    if (menuShown)
    {
        window = FindWindowNamed(display, DefaultRootWindow(display), "Virel");
        Window child = 0;
        if (window != 0 && XGetWindowAttributes(display, window, &attributes) != 0 &&
            XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &left, &top, &child))
        {
            const double pixelsPerPoint = attributes.width / kScreenWidthPoints;
            for (const double* centre : centres)
            {
                ClickThroughXTest(display, left + int(std::lround(centre[0] * pixelsPerPoint)),
                                  top + int(std::lround(centre[1] * pixelsPerPoint)));
                usleep(300000);
            }
        }
    }
    windowed.join();
    headless.join();
    XCloseDisplay(display);

    const std::string headlessOutput = FileBytes(m_Folder + "/headless.log");
    const std::string windowOutput = FileBytes(m_Folder + "/window.log");
    for (const char* button : kButtons)
        EXPECT_EQ(LineStarting(locating.output, std::string("Button tapped: ") + button),
                  LineStarting(headlessOutput, std::string("Button tapped: ") + button))
            << "the rendered run taps where the run in batch mode found the button";
    ASSERT_TRUE(menuShown) << "the window run kept no menu frame\n" << windowOutput;
    ASSERT_NE(0u, window) << "no window named Virel on the X server\n" << windowOutput;
    EXPECT_EQ(750, attributes.width) << "the window shows the headless screen at its pixels";
    EXPECT_EQ("0\n", FileBytes(m_Folder + "/headless.status")) << headlessOutput;
    EXPECT_EQ("0\n", FileBytes(m_Folder + "/window.status")) << windowOutput;
    EXPECT_NE(std::string::npos, windowOutput.find("In a window played as headless")) << windowOutput;
    EXPECT_EQ(std::string::npos, windowOutput.find("the game plays headless")) << windowOutput;
    // Asked to, the OpenGL ES frames go into the window's own surface, not through a copy.
    EXPECT_NE(std::string::npos, windowOutput.find("Frames are drawn straight into the window.")) << windowOutput;
    EXPECT_EQ(std::string::npos, windowOutput.find("copied into the window")) << windowOutput;
    // Both ran the same frames at the same times, and kept the same ones.
    const std::string ran = "Ran " + std::to_string(kFrameCount) + " frames.";
    EXPECT_NE(std::string::npos, windowOutput.find(ran)) << windowOutput;
    EXPECT_EQ(LineStarting(headlessOutput, "Game time:"), LineStarting(windowOutput, "Game time:")) << windowOutput;
    EXPECT_EQ(LineStarting(headlessOutput, "Frames kept:"), LineStarting(windowOutput, "Frames kept:")) << windowOutput;

    for (const char* frame : {kMenuFrame, kStartedFrame})
    {
        EXPECT_TRUE(IsOpaque(m_Folder + "/window/" + frame));
        EXPECT_TRUE(IsOpaque(m_Folder + "/headless/" + frame));
        EXPECT_TRUE(
            ShowsTheSameColours(m_Folder + "/window/" + frame, m_Folder + "/headless/" + frame, ImageTolerance()))
            << windowOutput;
    }
    // The start path changed the screen: the frames compared are not one picture twice.
    const TestImage menu = ReadColours(m_Folder + "/headless/" + kMenuFrame);
    const TestImage started = ReadColours(m_Folder + "/headless/" + kStartedFrame);
    const ImageComparison change = CompareImages(started, menu, ImageTolerance().channelTolerance);
    EXPECT_TRUE(change.sizesMatch);
    EXPECT_GT(change.differingPixels, menu.width * menu.height / 20) << "the menu is gone once the game starts";

    size_t samples = 0;
    const float peak = PeakOfFloatSamples(FileBytes(audio), samples);
    EXPECT_GT(samples, 4800u) << "SDL's disk driver wrote the window run's sound to " << audio;
    EXPECT_GT(peak, 0.01f) << "the menu's music plays through SDL's audio output";
}

// A 64 x 48 SDL2 window with the Metal device drawing into its display, frames started; its
// frames copied into the window (-window-copy) unless the fixture is made for the default.
class ShellMetalWindow : public testing::Test
{
protected:
    explicit ShellMetalWindow(bool copy = true)
        : m_Backend(64, 48, "Virel Metal"), m_Controller("", nullptr), m_Application(m_Controller, m_Backend)
    {
        m_SavedCount = GetCommandLineArgumentCount();
        m_Saved = GetCommandLineArguments();
        static const char* arguments[] = {"tests", "-window-copy"};
        SetupCommandLine(copy ? 2 : 1, arguments);
    }
    ~ShellMetalWindow() override { SetupCommandLine(m_SavedCount, const_cast<const char**>(m_Saved)); }
    void SetUp() override
    {
        const char* displayName = std::getenv("DISPLAY");
        ASSERT_TRUE(displayName != nullptr && displayName[0] != '\0')
            << "no X server: the test runs under xvfb-run (as ctest starts it)";
        core::string failure;
        ASSERT_TRUE(m_Backend.Start(failure)) << failure.c_str();
        m_Started = true;
        ASSERT_TRUE(m_Displays.Enter(64.0, 48.0));
        m_Device = StartMetalDisplayDevice(m_Controller);
        ASSERT_NE(m_Device, nullptr);
        m_Surface = DisplayManager::Instance().GetMainDisplay()->GetSurfaceMTL();
        ASSERT_NE(m_Surface, nullptr);
        StartMetalDisplayFrame();
    }
    void TearDown() override
    {
        if (m_Device != nullptr)
            StopMetalDisplayDevice(m_Device, m_Controller);
        m_Displays.Leave();
        if (m_Started)
            m_Backend.Stop();
    }
    // The frame presented, the GPU waited for and the main queue drained until the window shows
    // count frames more than before.
    bool PresentAndShow(int count)
    {
        const int shown = m_Backend.GetPresentedFrameCount();
        m_Device->PresentToScreen();
        WaitForMetalGPU(*m_Device);
        // The layer has the frame on the kit's completion thread; the main queue shows it.
        return WaitFor(
            [&]
            {
                DrainMainQueue();
                return m_Backend.GetPresentedFrameCount() >= shown + count;
            },
            10.0);
    }
    void Fill(const float color[4])
    {
        m_Device->SetViewport(RectInt{0, 0, int(m_Surface->targetWidth), int(m_Surface->targetHeight)});
        m_Device->Clear(kGfxClearColor, color, 1.0f, 0);
    }

    SDLBackend m_Backend;
    VirelAppController m_Controller;
    UIApplication m_Application;
    DisplayShellTestScope m_Displays;
    GfxDeviceMetal* m_Device = nullptr;
    VirelDisplaySurfaceMTL* m_Surface = nullptr;
    bool m_Started = false;
    int m_SavedCount = 0;
    const char* const* m_Saved = nullptr;

    void CheckKeptFrameIsTheOneAskedFor();
};

TEST_F(ShellMetalWindow, AMetalFrameShowsInTheWindow)
{
    // Green, with red in the engine's lower left quarter (its y grows upwards).
    const int w = int(m_Surface->targetWidth);
    const int h = int(m_Surface->targetHeight);
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    Fill(green);
    m_Device->SetViewport(RectInt{0, 0, w / 2, h / 2});
    m_Device->Clear(kGfxClearColor, red, 1.0f, 0);
    m_Device->SetViewport(RectInt{0, 0, w, h});
    ASSERT_TRUE(PresentAndShow(1)) << "no Metal frame reached the window";
    EXPECT_FALSE(m_Surface->layer->LastFrameShownInWindow()) << "-window-copy asks for the copy";
    dynamic_array<uint8_t> rgba(kMemTempAlloc);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(m_Backend.ReadShownFrame(rgba, width, height));
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    // Top row first: the red quarter shows at the bottom left, green above and to the right.
    const uint8_t* bottomLeft = rgba.data() + (size_t(height * 3 / 4) * size_t(width) + size_t(width / 4)) * 4;
    const uint8_t* topRight = rgba.data() + (size_t(height / 4) * size_t(width) + size_t(width * 3 / 4)) * 4;
    EXPECT_GT(bottomLeft[0], 200);
    EXPECT_LT(bottomLeft[1], 50);
    EXPECT_LT(topRight[0], 50);
    EXPECT_GT(topRight[1], 200);
}

// A kept frame of a window run is read back from the window, on the main thread, while the
// window shows that frame: a later frame that reached the window's queue first does not take
// its place.
std::thread::id s_WindowThread;
bool WriteFromWindow(const char* path, void* backend)
{
    EXPECT_EQ(std::this_thread::get_id(), s_WindowThread) << "the window is read on its own thread";
    dynamic_array<uint8_t> pixels(kMemTempAlloc);
    int width = 0;
    int height = 0;
    return static_cast<SDLBackend*>(backend)->ReadShownFrame(pixels, width, height) &&
           WriteOpaquePNGFile(path, width, height, pixels.data(), size_t(width) * 4, false);
}

void ShellMetalWindow::CheckKeptFrameIsTheOneAskedFor()
{
    char folder[] = "/tmp/virel-metal-window-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const int savedCount = GetCommandLineArgumentCount();
    const char* const* saved = GetCommandLineArguments();
    const char* arguments[] = {"tests", "-frames-png", folder};
    SetupCommandLine(3, arguments);
    s_WindowThread = std::this_thread::get_id();
    SetKeptFrameWriter(&WriteFromWindow, &m_Backend);
    const int keptBefore = GetKeptFrameCount();
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    KeepNextPresentedFrame("red");
    Fill(red);
    m_Device->PresentToScreen();
    WaitForMetalGPU(*m_Device);
    // The green frame follows before the main thread shows either.
    Fill(green);
    const bool shown = PresentAndShow(2);
    SetKeptFrameWriter(nullptr, nullptr);
    SetupCommandLine(savedCount, const_cast<const char**>(saved));
    ASSERT_TRUE(shown);
    EXPECT_EQ(GetKeptFrameCount(), keptBefore + 1);

    char kept[160];
    std::snprintf(kept, sizeof(kept), "%s/frame-%04d-red.png", folder, keptBefore + 1);
    int width = 0;
    int height = 0;
    dynamic_array<uint8_t> pixels(kMemTempAlloc);
    ASSERT_TRUE(ReadPNGFile(kept, width, height, pixels)) << kept;
    ASSERT_GT(pixels.size(), 4u);
    EXPECT_GT(pixels[0], 200) << "the kept frame is the red one";
    EXPECT_LT(pixels[1], 50);
    std::remove(kept);
    rmdir(folder);
}

TEST_F(ShellMetalWindow, AKeptFrameIsReadFromTheWindowWhileItShowsThatFrame)
{
    CheckKeptFrameIsTheOneAskedFor();
}

// The shell's Metal window as the player makes it by default: the main display's layer presents
// its drawables into the window through a swapchain of the window's Vulkan surface.
class ShellMetalWindowSurface : public ShellMetalWindow
{
protected:
    ShellMetalWindowSurface() : ShellMetalWindow(false) {}
    CAMetalLayer* Layer() const { return m_Surface->layer; }
};

TEST_F(ShellMetalWindowSurface, AFrameIsPresentedStraightIntoTheWindowTheRightWayUp)
{
    ErrorLogCounter errors;
    // Green, with red in the engine's lower left quarter (its y grows upwards).
    const int w = int(m_Surface->targetWidth);
    const int h = int(m_Surface->targetHeight);
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    Fill(green);
    m_Device->SetViewport(RectInt{0, 0, w / 2, h / 2});
    m_Device->Clear(kGfxClearColor, red, 1.0f, 0);
    m_Device->SetViewport(RectInt{0, 0, w, h});
    ASSERT_TRUE(PresentAndShow(1)) << "no Metal frame reached the window";
    ASSERT_NE(nullptr, Layer());
    EXPECT_TRUE(Layer()->LastFrameShownInWindow()) << "the frame was not presented into the window: " << errors.Last();
    EXPECT_EQ(0u, Layer()->GetLastFrame(nullptr, nullptr).size()) << "a frame nobody keeps is read back";
    dynamic_array<uint8_t> rgba(kMemTempAlloc);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(m_Backend.ReadShownFrame(rgba, width, height));
    ASSERT_EQ(64, width);
    ASSERT_EQ(48, height);
    // Rows come top first from the X server: the red quarter at the bottom left, every pixel.
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const uint8_t* pixel = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            const bool isRed = y >= height / 2 && x < width / 2;
            wrong += pixel[0] != (isRed ? 255 : 0) || pixel[1] != (isRed ? 0 : 255) || pixel[2] != 0 ? 1 : 0;
        }
    EXPECT_EQ(0, wrong) << "pixels of the window that do not show the frame";
    EXPECT_EQ(0, errors.Count()) << errors.Last();
}

TEST_F(ShellMetalWindowSurface, AKeptFrameIsTheOneAskedForThoughTheWindowShowsALaterOne)
{
    ErrorLogCounter errors;
    CheckKeptFrameIsTheOneAskedFor();
    EXPECT_TRUE(Layer()->LastFrameShownInWindow()) << errors.Last();
    EXPECT_EQ(0, errors.Count()) << errors.Last();
}

TEST_F(ShellMetalWindowSurface, AWindowTheSwapchainCannotReachIsSaidOnceAndFramesAreCopied)
{
    ErrorLogCounter errors;
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    {
        // The layer's presenter connects to the X server as the first frame is presented; none
        // answers there.
        ScopedEnvironment display("DISPLAY", ":31999");
        Fill(green);
        ASSERT_TRUE(PresentAndShow(1)) << "no Metal frame reached the window";
    }
    Fill(green);
    ASSERT_TRUE(PresentAndShow(1)) << "no Metal frame reached the window";
    EXPECT_FALSE(Layer()->LastFrameShownInWindow());
    EXPECT_EQ(1, errors.Count()) << "the reason is said once";
    EXPECT_NE(std::string::npos, errors.Last().find("frames are copied into the window")) << errors.Last();
    dynamic_array<uint8_t> rgba(kMemTempAlloc);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(m_Backend.ReadShownFrame(rgba, width, height));
    ASSERT_GT(rgba.size(), 4u);
    EXPECT_LT(rgba[0], 50);
    EXPECT_GT(rgba[1], 200) << "the copy shows the frame";
}

// A key of the keysym pressed and released on the focused window, as a hand on a keyboard would.
void TypeThroughXTest(Display* display, KeySym key)
{
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XFlush(display);
    usleep(30000);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
    usleep(30000);
}

// Keys typed on a window of the shell's process, the on-screen keyboard down: a shifted letter
// and an arrow become key-down and key-up records of the GUI event queue with the engine's key
// codes, what the letter types and the modifiers held; the shift key itself is no record.
// A 64 x 48 SDL2 window, open for the suite; MakeFrame makes an OpenGL ES 3 context, current, on
// the display the kit opens once it was asked for the window's, with a frame buffer of the
// window's size whose bottom half is red and top half green.
class ShellGLESWindow : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_Backend = new SDLBackend(64, 48, "Virel GLES");
        core::string failure;
        s_Started = s_Backend->Start(failure);
        s_Failure = failure.c_str();
    }
    static void TearDownTestSuite()
    {
        delete s_Backend;
        s_Backend = nullptr;
    }
    void SetUp() override
    {
        const char* displayName = std::getenv("DISPLAY");
        ASSERT_TRUE(displayName != nullptr && displayName[0] != '\0')
            << "no X server: the test runs under xvfb-run (as ctest starts it)";
        ASSERT_TRUE(s_Started) << s_Failure;
        ASSERT_NE(0ul, s_Backend->GetNativeWindow())
            << "SDL's video driver " << s_Backend->GetVideoDriver() << ": " << SDL_GetError();
        EAGLContext::CloseDisplay();
    }
    void MakeFrame()
    {
        EAGLContext::PreferWindowDisplay();
        m_Context = EAGLContext::Create(EAGLContext::kAPIOpenGLES3);
        ASSERT_NE(nullptr, m_Context);
        ASSERT_TRUE(EAGLContext::SetCurrent(m_Context));
        glGenRenderbuffers(1, &m_Color);
        glBindRenderbuffer(GL_RENDERBUFFER, m_Color);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 64, 48);
        glGenFramebuffers(1, &m_Framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_Framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_Color);
        ASSERT_EQ(GLenum(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 64, 24);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glScissor(0, 24, 64, 24);
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // The present must not be clipped by the caller's scissor.
        glScissor(0, 0, 1, 1);
    }
    void TearDown() override
    {
        if (m_Context != nullptr)
        {
            glDeleteFramebuffers(1, &m_Framebuffer);
            glDeleteRenderbuffers(1, &m_Color);
            EAGLContext::Destroy(m_Context);
        }
        EAGLContext::CloseDisplay();
    }

    static inline SDLBackend* s_Backend = nullptr;
    static inline bool s_Started = false;
    static inline std::string s_Failure;
    EAGLContext* m_Context = nullptr;
    GLuint m_Color = 0;
    GLuint m_Framebuffer = 0;
};

TEST_F(ShellGLESWindow, AFrameIsDrawnStraightIntoTheWindowTheRightWayUp)
{
    ErrorLogCounter errors;
    MakeFrame();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(EAGLContext::DrawsIntoWindows()) << "the context is not on the X display: " << errors.Last();
    ASSERT_TRUE(m_Context->PresentFramebufferToWindow(m_Framebuffer, 64, 48, s_Backend->GetNativeWindow()));
    s_Backend->FrameShownInWindow();
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLint(m_Framebuffer), bound) << "the caller's binding is kept";
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST)) << "the caller's scissor is kept";
    dynamic_array<uint8_t> rgba(kMemTempAlloc);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(s_Backend->ReadShownFrame(rgba, width, height));
    ASSERT_EQ(64, width);
    ASSERT_EQ(48, height);
    // Rows come top first from the window: green above, red below, every pixel.
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const uint8_t* pixel = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            const bool top = y < 24;
            wrong += pixel[0] != (top ? 0 : 255) || pixel[1] != (top ? 255 : 0) || pixel[2] != 0 ? 1 : 0;
        }
    EXPECT_EQ(0, wrong) << "pixels of the window that do not show the frame";
    EXPECT_EQ(0, errors.Count()) << errors.Last();
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
}

TEST_F(ShellGLESWindow, AnXDisplayEGLCannotOpenIsSaidOnceAndTheContextsDrawHeadless)
{
    ErrorLogCounter errors;
    {
        // No X server answers there.
        ScopedEnvironment display("DISPLAY", ":31999");
        MakeFrame();
    }
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(EAGLContext::DrawsIntoWindows());
    EXPECT_EQ(1, errors.Count());
    EXPECT_NE(std::string::npos, errors.Last().find("copied into the window")) << errors.Last();
    EXPECT_FALSE(m_Context->PresentFramebufferToWindow(m_Framebuffer, 64, 48, s_Backend->GetNativeWindow()));
    EXPECT_EQ(1, errors.Count()) << "the reason is said once";
    // The context draws offscreen as ever.
    uint8_t pixel[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(255, pixel[0]);
    EXPECT_EQ(0, pixel[1]);
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
}

TEST(ShellKeyWindow, KeysTheKeyboardLeavesReachTheGUIEventQueue)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, display) << "no X server: the test runs under xvfb-run (as ctest starts it)";
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor));
    GUIEventManager* queue = GetGUIEventManager();
    ASSERT_NE(nullptr, queue);
    queue->Clear();
    SDLBackend backend(200, 120, "VirelKeys");
    core::string failure;
    ASSERT_TRUE(backend.Start(failure)) << failure.c_str();
    ConnectWindowKeysToGUIEvents(backend);
    UIApplicationDelegate appDelegate;
    {
        UIApplication application(appDelegate, backend);
        Window window = 0;
        ASSERT_TRUE(WaitFor(
            [&]
            {
                application.AcceptWaitingInput();
                window = FindWindowNamed(display, DefaultRootWindow(display), "VirelKeys");
                XWindowAttributes attributes = {};
                return window != 0 && XGetWindowAttributes(display, window, &attributes) != 0 &&
                       attributes.map_state == IsViewable;
            },
            10.0))
            << "the window does not show";
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
        XTestFakeKeyEvent(display, shift, True, CurrentTime);
        TypeThroughXTest(display, XK_g);
        XTestFakeKeyEvent(display, shift, False, CurrentTime);
        TypeThroughXTest(display, XK_Left);
        const auto keys = [&]
        {
            int count = 0;
            for (int i = 0; i < queue->Size(); ++i)
                count += queue->At(i)->rawType == InputEventRecord::kKeyDown ||
                                 queue->At(i)->rawType == InputEventRecord::kKeyUp
                             ? 1
                             : 0;
            return count;
        };
        EXPECT_TRUE(WaitFor(
            [&]
            {
                application.AcceptWaitingInput();
                return keys() >= 4;
            },
            10.0));
    }
    backend.SetKeyHandler(nullptr);
    backend.Stop();
    XCloseDisplay(display);
    ASSERT_EQ(4, queue->Size());
    const struct
    {
        int32_t type;
        uint16_t keyCode;
        uint16_t character;
        int32_t modifiers;
    } expected[] = {{InputEventRecord::kKeyDown, 103, 'G', 1},
                    {InputEventRecord::kKeyUp, 103, 'G', 1},
                    {InputEventRecord::kKeyDown, 276, 0, 64},
                    {InputEventRecord::kKeyUp, 276, 0, 64}};
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        const InputEventRecord& record = *queue->At(i);
        EXPECT_EQ(expected[i].type, record.rawType);
        EXPECT_EQ(expected[i].keyCode, record.keyCode);
        EXPECT_EQ(expected[i].character, record.character);
        EXPECT_EQ(expected[i].modifiers, record.modifiers);
        EXPECT_EQ(0, record.displayIndex);
    }
    queue->Clear();
}
} // namespace
