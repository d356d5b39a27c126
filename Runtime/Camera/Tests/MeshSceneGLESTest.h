#pragma once
// The fixture of tests that draw a TestMeshScene on the OpenGL ES device, directly and through
// the threaded client: it starts a job scheduler when none runs (batches copy their geometry in
// jobs) and drops the scene before the device goes.

#include "Runtime/Camera/Tests/MeshBatchingTestSupport.h"
#include "Runtime/Core/Jobs/JobSystem.h"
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

    std::unique_ptr<TestMeshScene> m_Scene;
    bool m_OwnScheduler = false;
};
