#pragma once
// The part of the client tests' fixtures that they all share: the test's real-device factory
// installed while the test runs (and the render thread's entry, when the test plays the render
// thread itself), the log the factory's devices record into (TestLog(), which outlives the
// devices), a client made by CreateGfxDevice for the renderer the tests use, and the client
// destroyed at the end. Destroying a threaded client quits its render thread once
// everything queued has run. The device globals and the capabilities the test changed are
// restored after it. With it, the render-target and pass setups the tests hand a client.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

class GfxDeviceClientFixture : public ::testing::Test
{
protected:
    explicit GfxDeviceClientFixture(RealGfxDeviceFactory factory, GfxDeviceClient::WorkerEntry entry = nullptr)
        : m_Factory(factory), m_Entry(entry)
    {
    }

    void SetUp() override
    {
        TestLog() = &m_Log;
        SetRealGfxDeviceFactory(m_Factory);
        if (m_Entry != nullptr)
            GfxDeviceClient::SetWorkerEntry(m_Entry);
    }
    void TearDown() override
    {
        DestroyClient();
        SetRealGfxDeviceFactory(nullptr);
        if (m_Entry != nullptr)
            GfxDeviceClient::SetWorkerEntry(nullptr);
        TestLog() = nullptr;
    }

public:
    // The running test's log, for its factory; null between tests.
    static GfxCallLog*& TestLog()
    {
        static GfxCallLog* s_Log = nullptr;
        return s_Log;
    }

protected:
    static uint32_t ThreadedFlags(bool threaded) { return threaded ? uint32_t(kGfxCreateThreaded) : 0u; }

    // The client of the flags in front of a new real device; null, with a failure, when none
    // could be made.
    GfxDeviceClient* CreateClient(uint32_t flags)
    {
        GfxDevice* device = CreateGfxDevice(kGfxRendererOpenGLES3x, flags);
        EXPECT_NE(device, nullptr);
        m_Client = dynamic_cast<GfxDeviceClient*>(device);
        if (device != nullptr && m_Client == nullptr)
        {
            ADD_FAILURE() << "the flags " << flags << " made a device without a client";
            VIREL_DELETE(device, kMemGfxDevice);
        }
        return m_Client;
    }
    void DestroyClient()
    {
        if (m_Client != nullptr)
            VIREL_DELETE(m_Client, kMemGfxDevice);
        m_Client = nullptr;
    }

    GfxDeviceTestScope m_Scope;
    GfxCallLog m_Log;
    GfxDeviceClient* m_Client = nullptr;

private:
    RealGfxDeviceFactory m_Factory;
    GfxDeviceClient::WorkerEntry m_Entry;
};

// The colour surfaces in order and the depth surface, whole (no cube face, no slice).
inline RenderTargetSetup Targets(std::initializer_list<RenderSurfaceBase*> colors, RenderSurfaceBase* depth)
{
    RenderTargetSetup setup;
    std::memset(static_cast<void*>(&setup), 0, sizeof(setup));
    int count = 0;
    for (RenderSurfaceBase* color : colors)
        setup.color[count++] = color;
    setup.colorCount = count;
    setup.depth = depth;
    setup.cubemapFace = -1;
    setup.depthSlice = -1;
    return setup;
}

// A pass over a colour and a depth attachment (the depth attachment second), both loaded with
// the action, in two sub-passes that draw into the colour, the second reading the depth.
inline RenderPassSetup TwoSubPassSetup(RenderSurfaceBase* color, RenderSurfaceBase* depth, int32_t loadAction = 0)
{
    RenderPassSetup setup;
    RenderPassAttachment attachment;
    std::memset(&attachment, 0, sizeof(attachment));
    attachment.loadAction = loadAction;
    attachment.surface = color;
    setup.attachments.push_back(attachment);
    attachment.surface = depth;
    setup.attachments.push_back(attachment);
    setup.depthAttachment = 1;
    RenderSubPass first;
    first.colors.push_back(0);
    setup.subPasses.push_back(first);
    RenderSubPass second;
    second.colors.push_back(0);
    second.readsDepth = 1;
    setup.subPasses.push_back(second);
    return setup;
}
