#pragma once
// Test support for the Metal device: the headless provider installed as the shell, the device
// made through the table of creators on lavapipe, reached directly or through a threaded device
// client (GfxDeviceTestFixture.h), with the texture-id table made when none exists. Device() is
// the Metal device itself, touched by a threaded test only once the render thread is idle
// (Sync()).

#include "Kits/Metal/MTLBuffer.h"
#include "Kits/Metal/MTLCommandQueue.h"
#include "Kits/Metal/MTLDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/metal/CreateGfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/HeadlessMetalProvider.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

typedef GfxDeviceTestMode MetalDeviceMode;

// Polls until the condition holds, for at most ten seconds; whether it held.
inline bool EventuallyTrue(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The device's kit calls from now on, through the recording back end (MTLCallLog.h).
inline void RecordMetalCalls()
{
    MTLCallLog& log = GetMetalDevice()->GetCallLog();
    log.Clear();
    log.SetRecording(true);
}

// The recorded calls that begin with the prefix, in order.
inline std::vector<std::string> RecordedMetalCalls(const char* prefix)
{
    std::vector<std::string> found;
    for (const std::string& entry : GetMetalDevice()->GetCallLog().GetEntries())
        if (entry.compare(0, std::strlen(prefix), prefix) == 0)
            found.push_back(entry);
    return found;
}

// The display a Metal device draws to in a test: the headless provider installed as the shell,
// size x size pixels, with the capability record reset and the texture-id table (through which
// texture ids find their device records) made when none exists.
struct MetalTestDisplay
{
    std::unique_ptr<HeadlessMetalProvider> provider;
    bool madeTextureTable = false;

    void Install(int size)
    {
        if (!TextureHandleTable::IsCreated())
            madeTextureTable = TextureHandleTable::Create();
        GetGraphicsCaps() = GraphicsCaps();
        provider.reset(new HeadlessMetalProvider(size, size));
        provider->Install();
    }
    // Completions held back at the end of a test are released before the device goes, whose
    // destruction waits for its frames.
    void ReleaseCompletions()
    {
        if (provider && provider->GetCommandQueue() != nullptr)
            provider->GetCommandQueue()->SetCompletionsHeld(false);
    }
    // Once the device is gone.
    void Remove()
    {
        provider.reset();
        GetGraphicsCaps() = GraphicsCaps();
        if (madeTextureTable)
            TextureHandleTable::Destroy();
        madeTextureTable = false;
    }
};

class GfxDeviceMetalTest : public GfxDeviceTestFixture
{
protected:
    enum
    {
        kSize = 32,
    };

    // The display is size x size pixels.
    void Create(MetalDeviceMode mode = MetalDeviceMode::kDirect, int size = kSize)
    {
        m_Display.Install(size);
        GfxDevice* real = MakeDevice(kGfxRendererMetal, mode);
        ASSERT_NE(nullptr, real) << "lavapipe must give a Metal device";
        m_Device = static_cast<GfxDeviceMetal*>(real);
    }
    void DestroyDevice()
    {
        if (m_Gfx == nullptr)
            return;
        m_Display.ReleaseCompletions();
        DeleteDevice();
        m_Device = nullptr;
    }
    void TearDown() override
    {
        DestroyDevice();
        m_Display.Remove();
    }

    GfxDeviceMetal& Device() { return *m_Device; }
    HeadlessMetalProvider& Provider() { return *m_Display.provider; }
    MTLCommandQueue* Queue() { return m_Display.provider ? m_Display.provider->GetCommandQueue() : nullptr; }

    MetalTestDisplay m_Display;
    GfxDeviceMetal* m_Device = nullptr;
};

class GfxDeviceMetalModesTest : public GfxDeviceMetalTest, public testing::WithParamInterface<MetalDeviceMode>
{
protected:
    void CreateInMode() { Create(GetParam()); }
};

inline std::string MetalModeName(const testing::TestParamInfo<MetalDeviceMode>& info)
{
    return GfxDeviceTestModeName(info.param);
}
