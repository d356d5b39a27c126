#pragma once
// The part of the client tests' fixtures that they all share: the test's real-device factory
// installed while the test runs (and the render thread's entry, when the test plays the render
// thread itself), a client made by CreateGfxDevice for the renderer the tests use, and the
// client destroyed at the end. Destroying a threaded client quits its render thread once
// everything queued has run. The device globals and the capabilities the test changed are
// restored after it.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/Tests/GfxDeviceTestDevice.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <gtest/gtest.h>

class GfxDeviceClientFixture : public ::testing::Test
{
protected:
    explicit GfxDeviceClientFixture(RealGfxDeviceFactory factory, GfxDeviceClient::WorkerEntry entry = nullptr)
        : m_Factory(factory), m_Entry(entry)
    {
    }

    void SetUp() override
    {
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
    }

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
    GfxDeviceClient* m_Client = nullptr;

private:
    RealGfxDeviceFactory m_Factory;
    GfxDeviceClient::WorkerEntry m_Entry;
};
