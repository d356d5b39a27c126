#pragma once
// For tests that draw cameras' or canvases' frames on a test device: the engine parts such a
// frame needs beyond the device. Each is made only when the process has none yet (an executable
// that runs its tests inside the engine's start-up has most of them) and taken down again only
// by the one that made it: the job scheduler, the global shader pass state, the persistent
// manager and the pool of temporary render textures; the shader asset hooks are installed. The
// graphics settings are the test's own, in their manager slot, the process's put back at the
// end. Create after the device; ReleaseBeforeDevice before the device goes (the settings, the
// pool's textures, the queued shaders and the pass state hold device resources),
// ReleaseAfterDevice after it. Main thread.

#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

class SceneDrawingParts
{
public:
    void Create()
    {
        if (GetJobScheduler() == nullptr)
            m_OwnScheduler = CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
        m_OwnPassState = GetGlobalShaderPassState() == nullptr;
        if (m_OwnPassState)
            CreateGlobalShaderPassState();
        InstallShaderAssetHooks();
        m_OwnPersistentManager = GetPersistentManagerPtr() == nullptr;
        if (m_OwnPersistentManager)
            CreatePersistentManager();
        m_OwnPool = GetTempRenderTexturePool() == nullptr;
        if (m_OwnPool)
            CreateTempRenderTexturePool();
        m_SavedSettings = GetManagerFromTableUnchecked(ManagerContext::kGraphicsSettings);
        m_Settings = Object::Produce<GraphicsSettings>();
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_Settings);
    }
    void ReleaseBeforeDevice()
    {
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_SavedSettings);
        DestroyObjectImmediate(m_Settings);
        m_Settings = nullptr;
        if (m_OwnPool)
        {
            GetTempRenderTexturePool()->DestroyAll();
            DestroyTempRenderTexturePool();
        }
        ProcessShaderQueues();
        if (m_OwnPassState)
            DestroyGlobalShaderPassState();
    }
    void ReleaseAfterDevice()
    {
        if (m_OwnPersistentManager)
            DestroyPersistentManager();
        if (m_OwnScheduler)
            DestroyJobScheduler();
    }

    GraphicsSettings& Settings() { return *m_Settings; }

private:
    GameManager* m_SavedSettings = nullptr;
    GraphicsSettings* m_Settings = nullptr;
    bool m_OwnScheduler = false;
    bool m_OwnPassState = false;
    bool m_OwnPersistentManager = false;
    bool m_OwnPool = false;
};
