/*
 * Checks what reaches the shell when a frame is presented: the frame's statistics, passed to the
 * present slot, and PNG files when the command line asks for them. The fixture puts a recording
 * function into a copy of the shell's slots, and the tests read the two file-level variables it
 * fills. One test calls PresentGLESFrame directly over a recording device with chosen numbers. The
 * other drives a headless GLES device through BeginFrame, Clear, EndFrame and PresentToScreen,
 * then reads the files back. The real device has to be set before a present, or the shell hears
 * nothing.
 */
#include "Runtime/iOS/PresentGLESFrame.h"

#include "Kits/GLES/EAGLContext.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Utilities/CommandLine.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ImageFilePNG.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLESHooks.h"
#include "Runtime/iOS/MasterGLContext.h"
#include "Runtime/iOS/ShellSlots.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// At file level because the present slot takes a plain function pointer, which cannot carry a test
// object along.
VirelFrameStats s_Presented;
int s_PresentCount = 0;

void RecordPresent(const VirelFrameStats* stats)
{
    s_Presented = *stats;
    ++s_PresentCount;
}

// Bytes run in RGBA order, so byte 6 is channel 2 of pixel 1.
testing::AssertionResult AllPixelsAre(const dynamic_array<uint8_t>& rgba, int r, int g, int b, int a)
{
    const int expected[4] = {r, g, b, a};
    for (size_t i = 0; i < rgba.size(); ++i)
        if (rgba[i] != expected[i % 4])
            return testing::AssertionFailure() << "pixel " << i / 4 << " channel " << i % 4 << " is " << int(rgba[i])
                                               << ", not " << expected[i % 4];
    // The loop passes an empty buffer without comparing anything, so emptiness has to fail here.
    if (rgba.empty())
        return testing::AssertionFailure() << "no pixels";
    return testing::AssertionSuccess();
}

class PresentGLESFrameTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Saved = GetShellSlots();
        ShellSlots slots = m_Saved;
        slots.present = &RecordPresent;
        InstallShellSlots(&slots);
        s_PresentCount = 0;
    }
    void TearDown() override
    {
        SetRealGfxDevice(nullptr);
        SetGfxDevice(nullptr);
        InstallShellSlots(&m_Saved);
    }
    ShellSlots m_Saved;
};
} // namespace

TEST_F(PresentGLESFrameTest, TheShellReceivesTheFrameStatisticsInItsRecordOrder)
{
    RecordingGfxDevice device;
    GfxDeviceStats& stats = device.GetFrameStats();
    // The values differ from one another so that two swapped fields cannot pass.
    stats.m_Draw.drawSubmissions = 2;
    stats.m_Draw.drawCalls = 5;
    stats.m_Draw.primitives = 7;
    stats.m_Draw.vertices = 21;
    stats.m_Draw.dynamicBatches = 3;
    stats.m_Draw.dynamicBatchedVertices = 40;
    stats.m_Draw.dynamicBatchingTicks = 900;
    stats.m_Client.cameraRenderTicks = 1234;
    PresentGLESFrame();
    EXPECT_EQ(0, s_PresentCount) << "no device, nothing presented";

    SetRealGfxDevice(&device);
    PresentGLESFrame();
    ASSERT_EQ(1, s_PresentCount);
    EXPECT_EQ(1234u, s_Presented.counters[8]);
    EXPECT_EQ(2, s_Presented.values[1]);
    EXPECT_EQ(5, s_Presented.moreValues[0]);
    EXPECT_EQ(7, s_Presented.moreValues[1]);
    EXPECT_EQ(21, s_Presented.moreValues[2]);
    EXPECT_EQ(900u, s_Presented.frameTime);
    EXPECT_EQ(3, s_Presented.lastValues[0]);
    EXPECT_EQ(40, s_Presented.lastValues[3]);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(0u, s_Presented.counters[i]) << "the player's timing values are not kept yet";
}

// The platform's hooks give the device its master context; presenting goes through them to the
// shell and, asked on the command line, writes the frame as PNG.
TEST_F(PresentGLESFrameTest, AHeadlessFrameIsWrittenAsPNGThroughTheInstalledHooks)
{
    ASSERT_NE(nullptr, GetGfxDeviceGLESHooks().presentGLESFrame) << "installed by the platform's start-up";
    SelectRenderingAPI(kRenderingAPIOpenGLES3);
    char folder[] = "/tmp/virel-present-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string path = std::string(folder) + "/frame.png";
    const int savedCount = GetCommandLineArgumentCount();
    const char* const* saved = GetCommandLineArguments();
    const char* arguments[] = {"tests", "-frame-png", path.c_str(), "-frames-png", folder};
    SetupCommandLine(5, arguments);
    // Read as a baseline rather than assumed to be zero, since the count is not tied to this
    // test's device.
    const int keptBefore = GetKeptFrameCount();

    GetGraphicsCaps() = GraphicsCaps();
    // Set before the device is created; the unequal sides would show up a swapped width and
    // height.
    GfxDeviceGLES::SetHeadlessBackBufferSize(16, 8);
    GfxDeviceGLES* device = CreateGfxDeviceGLES(kGfxRendererOpenGLES3x);
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(GetMasterGLContext(), EAGLContext::GetCurrent()) << "the device runs on the master context";
    SetRealGfxDevice(device);
    device->BeginFrame();
    // A quarter alpha, as an interface leaves where it draws translucently: a screen shows it
    // opaque, with the colour as drawn.
    const float green[4] = {0.0f, 1.0f, 0.0f, 0.25f};
    device->Clear(kGfxClearColor, green, 1.0f, 0);
    device->EndFrame();
    device->PresentToScreen();
    EXPECT_EQ(1, s_PresentCount);

    int width = 0;
    int height = 0;
    dynamic_array<uint8_t> pixels;
    ASSERT_TRUE(ReadPNGFile(path.c_str(), width, height, pixels));
    EXPECT_EQ(16, width);
    EXPECT_EQ(8, height);
    // An alpha of 0.25 would be about 64 in a byte; 255 shows that the file holds the opaque
    // picture.
    EXPECT_TRUE(AllPixelsAre(pixels, 0, 255, 0, 255));

    // Numbered frames are kept only when asked for, from the next present on.
    EXPECT_EQ(keptBefore, GetKeptFrameCount());
    // One request, two presents: the count below rises by one, so a request is used up by the next
    // present.
    KeepNextPresentedFrame("game-over");
    device->BeginFrame();
    device->Clear(kGfxClearColor, green, 1.0f, 0);
    device->EndFrame();
    device->PresentToScreen();
    device->BeginFrame();
    device->EndFrame();
    device->PresentToScreen();
    EXPECT_EQ(keptBefore + 1, GetKeptFrameCount());
    char kept[96];
    std::snprintf(kept, sizeof(kept), "%s/frame-%04d-game-over.png", folder, keptBefore + 1);
    ASSERT_TRUE(ReadPNGFile(kept, width, height, pixels)) << kept;
    EXPECT_EQ(16, width);
    EXPECT_TRUE(AllPixelsAre(pixels, 0, 255, 0, 255)) << kept;
    std::remove(kept);

    // Where a window shows the frames, its writer keeps the next one once the shell has presented
    // it, under the next number; a frame it could not write is not counted.
    struct Writes
    {
        std::vector<std::string> paths;
        int presentsBefore = -1;
        bool answer = true;
    } writes;
    // The lambda captures nothing so that it converts to a function pointer; its state travels
    // through the user pointer.
    SetKeptFrameWriter(
        [](const char* written, void* user)
        {
            Writes& into = *static_cast<Writes*>(user);
            into.paths.push_back(written);
            into.presentsBefore = s_PresentCount;
            return into.answer;
        },
        &writes);
    KeepNextPresentedFrame(nullptr);
    device->BeginFrame();
    device->EndFrame();
    device->PresentToScreen();
    ASSERT_EQ(1u, writes.paths.size());
    // A null label leaves the suffix out, giving frame-0002.png from a baseline of 0.
    std::snprintf(kept, sizeof(kept), "%s/frame-%04d.png", folder, keptBefore + 2);
    EXPECT_EQ(kept, writes.paths[0]);
    // A writer called before the shell's present would have stored a count one lower.
    EXPECT_EQ(s_PresentCount, writes.presentsBefore) << "written after the shell presented the frame";
    EXPECT_EQ(keptBefore + 2, GetKeptFrameCount());
    EXPECT_NE(0, access(kept, F_OK)) << "the device wrote no file of its own";
    writes.answer = false;
    KeepNextPresentedFrame("rolling");
    device->BeginFrame();
    device->EndFrame();
    device->PresentToScreen();
    // The writer is called again but answers false, so the count below stays where it was.
    ASSERT_EQ(2u, writes.paths.size());
    EXPECT_EQ(keptBefore + 2, GetKeptFrameCount());
    // The writes record is a local, so its pointer must be withdrawn before the test returns.
    SetKeptFrameWriter(nullptr, nullptr);

    // Cleared first so that the global does not point at a deleted device.
    SetRealGfxDevice(nullptr);
    VIREL_DELETE(device, kMemGfxDevice);
    EXPECT_EQ(nullptr, GetMasterGLContext()) << "the device's end releases the master context";
    GfxDeviceGLES::SetHeadlessBackBufferSize(0, 0);
    SetupCommandLine(savedCount, const_cast<const char**>(saved));
    SelectRenderingAPI(kRenderingAPINone);
    GetGraphicsCaps() = GraphicsCaps();
    std::remove(path.c_str());
    // rmdir removes just an empty folder, so both PNG files are deleted before it.
    rmdir(folder);
}
