#pragma once
// The fixture of tests that draw a TestMeshScene on each device, directly and through the
// threaded client: it starts a job scheduler when none runs (batches copy their geometry in
// jobs), drops the scene before the device goes, and frames each picture: a cleared frame with
// identity view and projection, then the device's draw count and the read-back image.

#include "Runtime/Camera/Testing/MeshBatchingTestSupport.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"

#include <memory>

class MeshSceneDeviceTest : public GfxDeviceModesTest
{
protected:
    void SetUp() override
    {
        if (GetJobScheduler() == nullptr)
            m_OwnScheduler = CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
    }
    void TearDown() override
    {
        m_Scene.reset();
        GfxDeviceModesTest::TearDown();
        if (m_OwnScheduler)
            DestroyJobScheduler();
    }

    // Begins a frame cleared to dark blue with identity view and projection, the colour program
    // made on first use.
    GfxDevice& BeginSceneFrame()
    {
        if (m_Program.stages[0] == nullptr && m_Program.stages[1] == nullptr)
            m_Program = ColorProgram();
        ClearFrame();
        return Gfx();
    }
    // Ends the frame: the device's own draw count (with a render thread the client keeps
    // statistics of its own) and the picture.
    TestImage EndSceneFrame(GfxDevice& device, uint32_t* drawCalls)
    {
        Sync();
        *drawCalls = RealGfx().GetFrameStats().m_Draw.drawCalls;
        device.EndFrame();
        return ReadBack();
    }

    std::unique_ptr<TestMeshScene> m_Scene;
    GfxTestProgram m_Program;
    bool m_OwnScheduler = false;
};
