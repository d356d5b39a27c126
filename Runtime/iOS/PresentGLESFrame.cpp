#include "Runtime/iOS/PresentGLESFrame.h"

#include "Kits/GLES/EAGLContext.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Core/Utilities/CommandLineSwitches.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ImageFilePNG.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLESHooks.h"
#include "Runtime/iOS/MasterGLContext.h"
#include "Runtime/iOS/ShellSlots.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
EAGLContextHandle CurrentContextHandle()
{
    return EAGLContext::GetCurrentHandle();
}

void InstallHooks(void*)
{
    static const GfxDeviceGLESHooks kHooks = {
        &AcquireMasterGLContext, &MakeMasterGLContextCurrent, &ClearCurrentGLContext, &ReleaseMasterGLContextObjects,
        &QueryGLContextLost,     &IsGLDeviceUsable,           &CurrentContextHandle,  &PresentGLESFrame};
    SetGfxDeviceGLESHooks(&kHooks);
}

void RemoveHooks(void*)
{
    SetGfxDeviceGLESHooks(nullptr);
}

// The request of the next frame to keep, and its suffix: armed on the thread that presents.
std::mutex s_KeepMutex;
bool s_KeepRequested = false;
char s_KeepSuffix[32] = {};
// Requests asked on the main thread through the render thread, by their number, until the
// render thread reaches them in the frames' commands and arms them.
struct AskedKeep
{
    int32_t number;
    char suffix[sizeof(s_KeepSuffix)];
};
std::deque<AskedKeep> s_AskedKeeps;
int32_t s_LastAskedKeep = 0;
std::atomic<int> s_KeptFrames{0};
// The numbers given to kept frames so far: a Metal frame is named at its present and written
// once it is shown, after later frames may have been named.
std::atomic<int> s_KeptFrameNumbers{0};

KeptFrameWriter s_KeptFrameWriter = nullptr;
void* s_KeptFrameWriterUser = nullptr;

// The path of the frame requested to be kept, taking the request; empty when none is.
core::string TakeRequestedFramePath()
{
    char suffix[sizeof(s_KeepSuffix)];
    {
        std::lock_guard<std::mutex> lock(s_KeepMutex);
        if (!s_KeepRequested)
            return core::string();
        s_KeepRequested = false;
        std::memcpy(suffix, s_KeepSuffix, sizeof(suffix));
    }
    const core::string folder = GetCommandLineSwitchValue("frames-png");
    if (folder.empty())
        return core::string();
    const int number = s_KeptFrameNumbers.fetch_add(1) + 1;
    char name[64];
    if (suffix[0] != 0)
        std::snprintf(name, sizeof(name), "/frame-%04d-%s.png", number, suffix);
    else
        std::snprintf(name, sizeof(name), "/frame-%04d.png", number);
    return folder + name;
}

void CountKeptFrame(bool written)
{
    if (written)
        s_KeptFrames.fetch_add(1);
}

// How long the count of kept frames waits for the Metal frames presented to be shown before it
// says that it still waits, and before it gives up on them: a frame takes well under a second
// to complete, even on two loaded cores, so one not shown by then never will be.
const int kShownFramesWaitSeconds = 30;
std::atomic<int> s_ShownFramesLimitSeconds{120};

// The kept frames of the Metal drawables presented and not yet shown or dropped, by their
// drawables' tags, oldest first.
struct PresentedMetalFrame
{
    uint64_t tag;
    core::string path;
};
std::mutex s_MetalFramesMutex;
std::deque<PresentedMetalFrame> s_MetalFramePaths;
uint64_t s_LastMetalFrameTag = 0;

bool WriteOpaqueTopFirst(const core::string& path, const uint8_t* rgba, int width, int height)
{
    std::vector<uint8_t> pixels(rgba, rgba + size_t(width) * size_t(height) * 4);
    return WriteOpaquePNGFile(path.c_str(), width, height, pixels.data(), size_t(width) * 4, false);
}

bool IsGLRenderer(int renderer)
{
    return renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES3x ||
           renderer == kGfxRendererOpenGLCore;
}
} // namespace

void FillVirelFrameStats(const GfxDeviceStats& stats, VirelFrameStats& out)
{
    std::memset(&out, 0, sizeof(out));
    const GfxDeviceStats::DrawCounters& draw = stats.m_Draw;
    // counters[0..6] are the player's frame timing values.
    out.counters[7] = stats.m_Client.platformCounter64;
    out.counters[8] = stats.m_Client.cameraRenderTicks;
    // values[0] is the player's 32-bit timing value.
    out.values[1] = static_cast<int>(draw.drawSubmissions);
    out.gpuTime = draw.platformCounter64;
    out.moreValues[0] = static_cast<int>(draw.drawCalls);
    out.moreValues[1] = static_cast<int>(draw.primitives);
    out.moreValues[2] = static_cast<int>(draw.vertices);
    out.frameTime = draw.dynamicBatchingTicks;
    out.lastValues[0] = static_cast<int>(draw.dynamicBatches);
    out.lastValues[1] = static_cast<int>(draw.dynamicBatchedMeshes);
    out.lastValues[2] = static_cast<int>(draw.dynamicBatchedPrimitives);
    out.lastValues[3] = static_cast<int>(draw.dynamicBatchedVertices);
    for (int i = 0; i < 4; ++i)
        out.lastValues[4 + i] = static_cast<int>(draw.platformCounters[i]);
}

void PresentGLESFrame()
{
    if (!IsRealGfxDevicePresent())
        return;
    GfxDevice& device = GetRealGfxDevice();
    core::string kept;
    if (IsGLRenderer(device.GetRenderer()))
    {
        const core::string path = GetCommandLineSwitchValue("frame-png");
        if (!path.empty())
            static_cast<GfxDeviceGLES&>(device).WriteCurrentTargetPNG(path.c_str());
        kept = TakeRequestedFramePath();
        if (!kept.empty() && s_KeptFrameWriter == nullptr)
            CountKeptFrame(static_cast<GfxDeviceGLES&>(device).WriteCurrentTargetPNG(kept.c_str()));
    }
    const ShellSlots& slots = GetShellSlots();
    if (slots.present != nullptr)
    {
        VirelFrameStats stats;
        FillVirelFrameStats(device.GetFrameStats(), stats);
        slots.present(&stats);
    }
    if (!kept.empty() && s_KeptFrameWriter != nullptr)
        CountKeptFrame(s_KeptFrameWriter(kept.c_str(), s_KeptFrameWriterUser));
}

uint64_t NoteMetalDrawablePresented()
{
    const core::string kept = TakeRequestedFramePath();
    std::lock_guard<std::mutex> lock(s_MetalFramesMutex);
    const uint64_t tag = ++s_LastMetalFrameTag;
    if (!kept.empty())
        s_MetalFramePaths.push_back(PresentedMetalFrame{tag, kept});
    return tag;
}

bool MetalFrameWantsPixels(uint64_t tag)
{
    if (IsCommandLineSwitchSet("frame-png"))
        return true;
    std::lock_guard<std::mutex> lock(s_MetalFramesMutex);
    for (const PresentedMetalFrame& frame : s_MetalFramePaths)
        if (frame.tag == tag)
            return true;
    return false;
}

void NoteMetalFramePresentedWithoutDrawable()
{
    const core::string kept = TakeRequestedFramePath();
    if (!kept.empty())
        WarningStringMsg("Metal: the frame kept as %s drew nothing on the screen; it is left out", kept.c_str());
}

core::string WriteShownMetalFrame(const uint8_t* rgba, int width, int height, uint64_t tag, bool fromPixels)
{
    core::string kept;
    {
        std::lock_guard<std::mutex> lock(s_MetalFramesMutex);
        for (const PresentedMetalFrame& frame : s_MetalFramePaths)
            if (frame.tag == tag)
                kept = frame.path;
    }
    core::string answer;
    if (rgba != nullptr && width > 0 && height > 0)
    {
        const core::string path = GetCommandLineSwitchValue("frame-png");
        if (!path.empty() && !WriteOpaqueTopFirst(path, rgba, width, height))
            ErrorStringMsg("Metal: cannot write the presented frame to %s", path.c_str());
        if (!kept.empty() && s_KeptFrameWriter != nullptr && !fromPixels)
            answer = kept;
        else if (!kept.empty())
            CountKeptFrame(WriteOpaqueTopFirst(kept, rgba, width, height));
    }
    else if (!kept.empty())
        WarningStringMsg("Metal: the frame kept as %s was never shown; it is left out", kept.c_str());
    // Taken from the list once written, so that a count waiting for the list finds it counted.
    std::lock_guard<std::mutex> lock(s_MetalFramesMutex);
    for (auto it = s_MetalFramePaths.begin(); it != s_MetalFramePaths.end(); ++it)
        if (it->tag == tag)
        {
            s_MetalFramePaths.erase(it);
            break;
        }
    return answer;
}

void ShowKeptMetalFrameThroughWriter(const core::string& path)
{
    if (!path.empty() && s_KeptFrameWriter != nullptr)
        CountKeptFrame(s_KeptFrameWriter(path.c_str(), s_KeptFrameWriterUser));
}

void SetKeptFrameWriter(KeptFrameWriter writer, void* user)
{
    s_KeptFrameWriter = writer;
    s_KeptFrameWriterUser = user;
}

namespace
{
void ArmKeptFrame(const char* suffix)
{
    s_KeepRequested = true;
    std::snprintf(s_KeepSuffix, sizeof(s_KeepSuffix), "%s", suffix != nullptr ? suffix : "");
}

// On the render thread, where the frames' commands have reached the request: the next present
// it performs is the frame the request was asked of.
void ArmAskedKeptFrame(int32_t number)
{
    std::lock_guard<std::mutex> lock(s_KeepMutex);
    while (!s_AskedKeeps.empty() && s_AskedKeeps.front().number != number)
        s_AskedKeeps.pop_front();
    if (s_AskedKeeps.empty())
        return;
    ArmKeptFrame(s_AskedKeeps.front().suffix);
    s_AskedKeeps.pop_front();
}
} // namespace

void KeepNextPresentedFrame(const char* suffix)
{
    // Through the render thread the main thread runs ahead of it, by as many frames as the render
    // thread lags: the request goes with the frame's commands, so that it is taken by the present
    // of the caller's next frame however slow the machine.
    if (CurrentThread::IsMainThread() && IsGfxDevicePresent() && IsRealGfxDevicePresent() &&
        &GetGfxDevice() != &GetRealGfxDevice())
    {
        int32_t number = 0;
        {
            std::lock_guard<std::mutex> lock(s_KeepMutex);
            AskedKeep asked = {};
            asked.number = number = ++s_LastAskedKeep;
            std::snprintf(asked.suffix, sizeof(asked.suffix), "%s", suffix != nullptr ? suffix : "");
            s_AskedKeeps.push_back(asked);
        }
        GetGfxDevice().RunPluginCallback(&ArmAskedKeptFrame, number);
        return;
    }
    std::lock_guard<std::mutex> lock(s_KeepMutex);
    ArmKeptFrame(suffix);
}

void SetKeptFramesShownLimit(int seconds)
{
    s_ShownFramesLimitSeconds.store(seconds > 0 ? seconds : 0);
}

int GetKeptFrameCount(bool* allShown)
{
    if (allShown != nullptr)
        *allShown = true;
    // Through the render thread the frames presented so far are performed first, and Metal
    // frames are written once shown: the count waits for both.
    if (CurrentThread::IsMainThread() && IsGfxDevicePresent() && IsRealGfxDevicePresent() &&
        &GetGfxDevice() != &GetRealGfxDevice())
        GetGfxDevice().FinishRendering();
    // Every drawable presented is shown or dropped, and either takes its frame from the list: the
    // wait ends however slow the machine is.
    const auto start = std::chrono::steady_clock::now();
    const auto limit = start + std::chrono::seconds(s_ShownFramesLimitSeconds.load());
    auto said = start;
    for (;;)
    {
        size_t waiting = 0;
        core::string paths;
        {
            std::lock_guard<std::mutex> lock(s_MetalFramesMutex);
            waiting = s_MetalFramePaths.size();
            if (waiting != 0 && std::chrono::steady_clock::now() >= limit)
            {
                // Given up on: a show that still comes writes nothing into a count already told.
                for (const PresentedMetalFrame& frame : s_MetalFramePaths)
                    paths += (paths.empty() ? "" : ", ") + frame.path;
                s_MetalFramePaths.clear();
            }
        }
        if (waiting == 0)
            break;
        if (!paths.empty())
        {
            ErrorStringMsg("Metal: %d kept frames presented were not shown within %d seconds, so they are left out "
                           "of the count: %s",
                           int(waiting), s_ShownFramesLimitSeconds.load(), paths.c_str());
            if (allShown != nullptr)
                *allShown = false;
            break;
        }
        if (std::chrono::steady_clock::now() - said > std::chrono::seconds(kShownFramesWaitSeconds))
        {
            WarningStringMsg("Metal: the count of kept frames still waits for %d presented to be shown", int(waiting));
            said = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return s_KeptFrames.load();
}

void RegisterGLESDeviceHookRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InstallHooks, &RemoveHooks, 0);
}
