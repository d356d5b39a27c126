// A Metal frame at 1280 x 720 on lavapipe shown three ways, as the player shows its frames: a
// render pass clears the layer's drawable and the command buffer presents it; the frame ends once
// the layer has shown the drawable. Headless, the layer reads the frame back and that is all;
// "window", the frame read back is turned bottom row first and copied into an SDL2 window through
// SDL's software renderer (the player's default); "window surface", the layer presents the
// drawable into a Vulkan swapchain of the window's X surface and reads nothing back, as the
// player's -window-surface shows a frame it does not keep (argument 2), or reads it back after
// the present, as it shows a kept one (argument 3). The window variants run only where a display is (xvfb-run -a).
// Compared: each window variant's frame over the headless one.
//
// Measured in one run under Xvfb (Release, the shared 15-core machine at a load average of about
// 25 to 30, Mesa 22.3, lavapipe, three repetitions, medians): headless 8.0 ms, window 8.9 ms,
// window surface 6.3 ms, window surface read back 12.5 ms. The headless frame is mostly the
// read-back of its 3.5 MB; the copy adds the rows turned over and SDL's software blit; the
// swapchain (acquire, the copy into its image on the queue, the present through MIT-SHM and a
// round trip to the X server) costs less than the read-back it replaces, so a frame that is not
// kept shows in the window faster than a headless frame is read back, and a kept frame pays both.
// So a window run's Metal frames go into the swapchain unless -window-copy asks for the copy.
// An earlier run at a load average of 43, before frames presented into the window stopped being
// read back: headless 7.5 ms, window 9.6 ms, window surface (read back) 12.4 ms.
#include "bench/BenchmarkMain.h"
#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLCommandQueue.h"
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLTexture.h"
#include "Kits/QuartzCore/CAMetalLayer.h"
#include "Kits/UIKit/SDLBackend.h"
#include "Runtime/Core/Containers/DynamicArray.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace
{
const int kWidth = 1280;
const int kHeight = 720;

enum FrameEnd
{
    kHeadless = 0,
    kWindowCopy = 1,
    kWindowSurface = 2,
    kWindowSurfaceReadBack = 3,
};

bool NoPixelsWanted(uint64_t, void*)
{
    return false;
}

MTLDevice* s_Device = nullptr;
MTLCommandQueue* s_Queue = nullptr;
std::unique_ptr<SDLBackend> s_Window;

struct Shown
{
    FrameEnd end = kHeadless;
    dynamic_array<uint8_t> rows{kMemUtility};
};

// On the completion thread: the copy turns the frame bottom row first, as the window takes it.
void ShowFrame(const uint8_t* rgba, int width, int height, uint64_t, void* user)
{
    Shown& shown = *static_cast<Shown*>(user);
    if (rgba == nullptr || shown.end != kWindowCopy)
        return;
    const size_t rowBytes = size_t(width) * 4;
    shown.rows.resize_uninitialized(rowBytes * size_t(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(shown.rows.data() + size_t(height - 1 - y) * rowBytes, rgba + size_t(y) * rowBytes, rowBytes);
}

void SetUp()
{
    s_Device = MTLCreateSystemDefaultDevice();
    if (s_Device != nullptr)
        s_Queue = s_Device->NewCommandQueue();
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0')
    {
        std::printf("No display (DISPLAY is unset): the window variants are not run; run the benchmark under "
                    "xvfb-run -a for them.\n");
        return;
    }
    s_Window = std::make_unique<SDLBackend>(kWidth, kHeight, "Metal window present");
    core::string failure;
    if (!s_Window->Start(failure))
    {
        std::printf("The window variants are not run: %s\n", failure.c_str());
        s_Window.reset();
    }
}

void TearDown()
{
    if (s_Window)
        s_Window->Stop();
    s_Window.reset();
    if (s_Queue != nullptr)
        s_Queue->Release();
    if (s_Device != nullptr)
        s_Device->Release();
}

// Arguments: the frame's end (a FrameEnd).
void BM_MetalWindowPresent(benchmark::State& state)
{
    const FrameEnd end = FrameEnd(state.range(0));
    if (s_Queue == nullptr)
    {
        state.SkipWithError("no Metal device");
        return;
    }
    if (end != kHeadless && (!s_Window || s_Window->GetNativeWindow() == 0))
    {
        state.SkipWithError("the window did not open");
        return;
    }
    Shown shown;
    shown.end = end;
    CAMetalLayer layer;
    layer.SetDevice(s_Device);
    layer.SetDrawableSize(kWidth, kHeight);
    layer.SetPresentHandler(&ShowFrame, &shown);
    if (end == kWindowSurface || end == kWindowSurfaceReadBack)
        layer.SetWindow(s_Window->GetNativeWindow());
    if (end == kWindowSurface)
        layer.SetPixelsWanted(&NoPixelsWanted, nullptr);
    int frame = 0;
    for (auto _ : state)
    {
        CAMetalDrawable* drawable = layer.NextDrawable();
        MTLCommandBuffer* commands = s_Queue->CommandBuffer();
        if (drawable == nullptr || commands == nullptr)
        {
            state.SkipWithError("no command buffer or drawable");
            break;
        }
        MTLStrong<MTLRenderPassDescriptor> pass =
            MTLStrong<MTLRenderPassDescriptor>::Adopt(new MTLRenderPassDescriptor());
        pass->colorAttachments[0].texture.Set(drawable->GetTexture());
        pass->colorAttachments[0].loadAction = MTLLoadActionClear;
        const double shade = double(frame++ % 8) / 8.0;
        pass->colorAttachments[0].clearColor = {shade, 0.5, 1.0 - shade, 1.0};
        MTLRenderCommandEncoder* encoder = commands->RenderCommandEncoder(pass.Get());
        encoder->EndEncoding();
        const int presented = layer.GetPresentCount();
        commands->PresentDrawable(drawable);
        commands->Commit();
        while (layer.GetPresentCount() == presented)
            std::this_thread::yield();
        commands->Release();
        if (end == kWindowCopy)
            s_Window->PresentFrame(shown.rows.data(), kWidth, kHeight);
        else if (end != kHeadless)
            s_Window->FrameShownInWindow();
    }
    if (end >= kWindowSurface && !layer.LastFrameShownInWindow())
        state.SkipWithError("the frames were not presented into the window");
}
BENCHMARK(BM_MetalWindowPresent)
    ->Arg(kHeadless)
    ->Arg(kWindowCopy)
    ->Arg(kWindowSurface)
    ->Arg(kWindowSurfaceReadBack)
    ->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"a Metal frame copied into the window over the headless frame", "BM_MetalWindowPresent/1",
         "BM_MetalWindowPresent/0", kAtMost, 1.5},
        {"a Metal frame presented into the window's swapchain over the headless frame", "BM_MetalWindowPresent/2",
         "BM_MetalWindowPresent/0", kAtMost, 1.5},
        {"a Metal frame presented into the window's swapchain and read back over the headless frame",
         "BM_MetalWindowPresent/3", "BM_MetalWindowPresent/0", kAtMost, 1.5},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
