#pragma once
// Test support for the Metal device: the headless provider installed as the shell, the device
// made through its creator on lavapipe, reached directly or through a threaded device client
// (whose render thread owns the device), with the texture-id table made when none exists. Gfx() is the device the test
// calls in either mode; Device() the Metal device itself, touched by a threaded test only once the render thread is
// idle (Sync()). Completions held back at the end of a test are released before the device
// goes, whose destruction waits for its frames.

#include "Kits/Metal/MTLBuffer.h"
#include "Kits/Metal/MTLCommandQueue.h"
#include "Kits/Metal/MTLDevice.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/metal/CreateGfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/HeadlessMetalProvider.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

enum class MetalDeviceMode
{
    kDirect,
    kThreaded,
};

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

class GfxDeviceMetalTest : public testing::Test
{
protected:
    enum
    {
        kSize = 32,
    };

    // The display is size x size pixels.
    void Create(MetalDeviceMode mode = MetalDeviceMode::kDirect, int size = kSize)
    {
        // Texture ids find their device records through the table, made with the device.
        if (!TextureHandleTable::IsCreated())
            m_MadeTextureTable = TextureHandleTable::Create();
        GetGraphicsCaps() = GraphicsCaps();
        m_Provider.reset(new HeadlessMetalProvider(size, size));
        m_Provider->Install();
        if (mode == MetalDeviceMode::kThreaded)
        {
            GfxDevice* device = CreateGfxDevice(kGfxRendererMetal, kGfxCreateThreaded);
            ASSERT_NE(nullptr, device) << "lavapipe must give a Metal device";
            m_Client = static_cast<GfxDeviceClient*>(device);
            m_Gfx = m_Client;
            m_Device = static_cast<GfxDeviceMetal*>(m_Client->GetRealDevice());
            ASSERT_TRUE(m_Client->IsThreaded());
        }
        else
        {
            m_Device = static_cast<GfxDeviceMetal*>(CreateGfxDeviceMetal(kGfxRendererMetal));
            ASSERT_NE(nullptr, m_Device) << "lavapipe must give a Metal device";
            m_Gfx = m_Device;
            SetRealGfxDevice(m_Device);
        }
        SetGfxDevice(m_Gfx);
    }
    void DestroyDevice()
    {
        if (m_Gfx == nullptr)
            return;
        if (Queue() != nullptr)
            Queue()->SetCompletionsHeld(false);
        SetGfxDevice(nullptr);
        if (m_Client != nullptr)
            VIREL_DELETE(m_Client, kMemGfxDevice);
        else
        {
            SetRealGfxDevice(nullptr);
            VIREL_DELETE(m_Device, kMemGfxDevice);
        }
        m_Client = nullptr;
        m_Device = nullptr;
        m_Gfx = nullptr;
    }
    void TearDown() override
    {
        DestroyDevice();
        m_Provider.reset();
        GetGraphicsCaps() = GraphicsCaps();
        if (m_MadeTextureTable)
            TextureHandleTable::Destroy();
        m_MadeTextureTable = false;
    }

    bool Threaded() const { return m_Client != nullptr; }
    GfxDevice& Gfx() { return *m_Gfx; }
    GfxDeviceMetal& Device() { return *m_Device; }
    HeadlessMetalProvider& Provider() { return *m_Provider; }
    MTLCommandQueue* Queue() { return m_Provider ? m_Provider->GetCommandQueue() : nullptr; }
    void Sync()
    {
        if (m_Client != nullptr)
            m_Client->FinishRendering();
    }

    std::unique_ptr<HeadlessMetalProvider> m_Provider;
    GfxDeviceClient* m_Client = nullptr;
    GfxDeviceMetal* m_Device = nullptr;
    GfxDevice* m_Gfx = nullptr;
    bool m_MadeTextureTable = false;
};

class GfxDeviceMetalModesTest : public GfxDeviceMetalTest, public testing::WithParamInterface<MetalDeviceMode>
{
protected:
    void CreateInMode() { Create(GetParam()); }
};

inline std::string MetalModeName(const testing::TestParamInfo<MetalDeviceMode>& info)
{
    return info.param == MetalDeviceMode::kDirect ? "Direct" : "Threaded";
}
