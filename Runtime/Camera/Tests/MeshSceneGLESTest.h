#pragma once
// The fixture of tests that draw a TestMeshScene on the OpenGL ES device, directly and through
// the threaded client: it starts a job scheduler when none runs (batches copy their geometry in
// jobs), drops the scene before the device goes, and frames each picture: a cleared frame with
// identity view and projection, then the device's draw count and the read-back image.

#include "Runtime/Camera/Tests/MeshBatchingTestSupport.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"
#include "Runtime/GfxDevice/Tests/opengles/GfxDeviceGLESTestSupport.h"

#include <memory>

class MeshSceneGLESTest : public GfxDeviceGLESModesTest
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
        GfxDeviceGLESModesTest::TearDown();
        if (m_OwnScheduler)
            DestroyJobScheduler();
    }

    // Begins a frame cleared to dark blue with identity view and projection, the colour program
    // made on first use.
    GfxDevice& BeginSceneFrame()
    {
        GfxDevice& device = Gfx();
        if (m_Program == nullptr)
            m_Program = Program(kColorProgramES3);
        device.BeginFrame();
        const float background[4] = {0.1f, 0.1f, 0.2f, 1.0f};
        device.Clear(kGfxClearAll, background, 1.0f, 0);
        device.SetViewMatrix(Matrix4x4f::identity);
        device.SetProjectionMatrix(Matrix4x4f::identity);
        device.UpdateViewProjectionMatrix();
        return device;
    }
    // Ends the frame: the device's own draw count (with a render thread the client keeps
    // statistics of its own) and the picture.
    TestImage EndSceneFrame(GfxDevice& device, uint32_t* drawCalls)
    {
        Sync();
        *drawCalls = Device().GetFrameStats().m_Draw.drawCalls;
        device.EndFrame();
        return ReadBack();
    }

    std::unique_ptr<TestMeshScene> m_Scene;
    GpuProgram* m_Program = nullptr;
    bool m_OwnScheduler = false;
};
