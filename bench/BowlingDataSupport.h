#pragma once
// What the benchmarks that draw with the bowling game's data share: the data folder, built at
// start by the data builder into a temporary folder (so a benchmark run needs nothing built
// before it), opened as the player opens it (the current directory and the persistent manager's
// data folder), its global managers loaded into the manager table, and the game's shaders by
// name; and the engine's graphics pieces a camera render needs on a device made by the caller
// (the job scheduler, the message table, the built-in textures, the global pass state and the
// temporary render-texture pool). A step that fails aborts with its reason: the numbers of a
// benchmark without its data would mean nothing.
//
// Main thread.

#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLESHooks.h"
#include "Runtime/Lighting/ScreenSpaceShadows.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/RuntimeSceneManager.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Tools/DataBuilder/BowlingProject.h"
#include "Tools/DataBuilder/GameShaders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bowlingbench
{
[[noreturn]] inline void Fail(const char* what)
{
    std::fprintf(stderr, "bowling benchmark set-up: %s\n", what);
    std::abort();
}

class BowlingDataFolder
{
public:
    // Builds the data, opens the folder and loads the global managers.
    void Open()
    {
        if (!m_Root.Create("bench-bowling"))
            Fail("no temporary folder for the data");
        const std::string data = m_Root.PathOf("Data");
        CreatePersistentManager();
        GetPersistentManager().SetDataFolder(data.c_str());
        const bool built = BowlingProject::Build(data.c_str());
        DestroyPersistentManager();
        if (!built)
            Fail("the data builder could not build the bowling data");
        m_PreviousDirectory = GetFileSystem()->GetCurrentDirectory().c_str();
        GetFileSystem()->SetCurrentDirectory(data.c_str());
        CreatePersistentManager();
        GetPersistentManager().SetDataFolder(data.c_str());
        // Each manager at local id slot + 1, in the table as the player's start-up leaves it.
        for (int slot = 0; slot < ManagerContext::kGlobalManagerCount; ++slot)
        {
            if (GetExpectedManagerType(slot) == nullptr)
                continue;
            GameManager* manager = PPtr<GameManager>(InstanceId("globalgamemanagers", slot + 1));
            if (manager == nullptr)
                Fail("a global manager of the data could not be read");
            SetManagerInTable(slot, manager);
        }
        if (GraphicsSettings* settings = GetGraphicsSettings())
            m_ShadowCollectorId =
                settings->GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows).m_Shader.GetInstanceID();
    }

    // The game's shader of that name, loaded.
    Shader* GameShader(const char* name)
    {
        size_t count = 0;
        const ::GameShader* shaders = GetGameShaders(count);
        for (size_t i = 0; i < count; ++i)
            if (std::strcmp(shaders[i].name, name) == 0)
                if (Shader* shader = PPtr<Shader>(InstanceId(kGameShaderFile, shaders[i].localId)))
                {
                    m_Loaded.push_back(shader->GetInstanceID());
                    return shader;
                }
        Fail("a game shader is missing from the data");
    }

    // The loaded shaders and the shadow collector's shader (which the first shadowed frame
    // loaded) go; the device must still be there. The managers stay in the table, read from the
    // folder, until the persistent manager goes with Close.
    void UnloadShaders()
    {
        CleanupScreenSpaceShadows();
        if (Object* collector = Object::IDToPointer(m_ShadowCollectorId))
            Object::Delete(collector);
        for (int32_t id : m_Loaded)
            if (Object* object = Object::IDToPointer(id))
                Object::Delete(object);
        m_Loaded.clear();
    }

    void Close()
    {
        if (GetPersistentManagerPtr() != nullptr)
            DestroyPersistentManager();
        if (!m_PreviousDirectory.empty())
            GetFileSystem()->SetCurrentDirectory(m_PreviousDirectory.c_str());
        m_PreviousDirectory.clear();
    }

    const std::string& Path() const { return m_Root.Path(); }

    static int32_t InstanceId(const char* file, int64_t localId)
    {
        return GetPersistentManager().InstanceIdFromPathAndLocalId(file, localId);
    }

private:
    ScopedTempDirectory m_Root;
    std::string m_PreviousDirectory;
    std::vector<int32_t> m_Loaded;
    int32_t m_ShadowCollectorId = 0;
};

// The pieces a camera render needs beyond the device, made where nobody made them before and
// taken down again in reverse order; the built-in textures are made on the current device.
class CameraRenderPieces
{
public:
    void Create()
    {
        if (GetJobScheduler() == nullptr)
            m_OwnScheduler = CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
        // Messages such as the renderers' will-render-object reach their handlers.
        MessageDispatchTable* messages = GetMessageDispatchTable();
        if (messages != nullptr && !messages->IsBuilt())
            messages->Build();
        DeleteBuiltinTextures();
        InitializeBuiltinTextures();
        m_OwnPassState = GetGlobalShaderPassState() == nullptr;
        if (m_OwnPassState)
            CreateGlobalShaderPassState();
        m_OwnPool = GetTempRenderTexturePool() == nullptr;
        if (m_OwnPool)
            CreateTempRenderTexturePool();
    }

    void Destroy()
    {
        if (m_OwnPool)
        {
            GetTempRenderTexturePool()->DestroyAll();
            DestroyTempRenderTexturePool();
        }
        if (m_OwnPassState)
            DestroyGlobalShaderPassState();
        DeleteBuiltinTextures();
        if (m_OwnScheduler)
            DestroyJobScheduler();
        m_OwnPool = m_OwnPassState = m_OwnScheduler = false;
    }

private:
    bool m_OwnScheduler = false;
    bool m_OwnPassState = false;
    bool m_OwnPool = false;
};
} // namespace bowlingbench
