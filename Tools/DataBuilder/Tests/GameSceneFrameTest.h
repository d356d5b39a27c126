#pragma once
// The fixture of tests that render the game scene read back from the data folder on each device
// (Mesa's OpenGL ES and lavapipe's Metal, headless), directly and through the threaded client:
// the scene is loaded as the player loads it, with the engine parts a frame needs, and its
// on-screen cameras render a 64 x 64 frame as the player renders them. Everything is taken down
// again before the device goes, and the folder closed after it.

#include "Managed/Game/BallControllerNames.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Lighting/ScreenSpaceShadows.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Tools/DataBuilder/Tests/BuiltDataGLESTestSupport.h"

#include <memory>
#include <vector>

class GameSceneFrameTest : public BuiltDataGLESTest<GfxDeviceModesTest>
{
protected:
    void SetUp() override
    {
        m_SavedScreenSize = &GetRenderTextureScreenHooks();
        static const RenderTextureScreenHooks kTestScreen = {&FrameSize};
        SetRenderTextureScreenHooks(&kTestScreen);
        OpenBuiltFolder();
        ASSERT_FALSE(HasFatalFailure());
        Create();
        ASSERT_FALSE(HasFatalFailure());
        // As the player's graphics start-up does: from here messages such as the renderers'
        // will-render-object reach the scripts.
        MessageDispatchTable* messages = GetMessageDispatchTable();
        ASSERT_NE(nullptr, messages);
        if (!messages->IsBuilt())
            messages->Build();
        // The builtin textures (the white default of an unset texture among them) on this
        // device, as a player's are on its own.
        DeleteBuiltinTextures();
        InitializeBuiltinTextures();
        if (GetJobScheduler() == nullptr)
            m_OwnScheduler = CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
        m_OwnsPassState = GetGlobalShaderPassState() == nullptr;
        if (m_OwnsPassState)
            CreateGlobalShaderPassState();
        m_OwnPool = GetTempRenderTexturePool() == nullptr;
        if (m_OwnPool)
            CreateTempRenderTexturePool();
        m_Load = std::make_unique<bowlingdata::GameSceneLoad>();
        m_Load->Load();
        ASSERT_FALSE(HasFatalFailure());
        RememberShadowCollector();
        GameObject* camera = m_Load->Root(Bowling::names::kCamera);
        ASSERT_NE(nullptr, camera);
        m_Camera = camera->QueryComponent<Camera>();
        ASSERT_NE(nullptr, m_Camera);
    }
    void TearDown() override
    {
        DestroyMade();
        m_Load.reset();
        // The shadow collector's shader, which the first shadowed frame loaded, and the
        // builtin textures go before the device.
        CleanupScreenSpaceShadows();
        if (Object* collector = Object::IDToPointer(m_ShadowCollectorId))
            Object::Delete(collector);
        DeleteBuiltinTextures();
        DestroyWhiteTexture();
        bowlingdata::DeleteShaders();
        if (m_OwnPool)
        {
            GetTempRenderTexturePool()->DestroyAll();
            DestroyTempRenderTexturePool();
        }
        if (m_OwnsPassState)
            DestroyGlobalShaderPassState();
        GfxDeviceModesTest::TearDown();
        if (m_OwnScheduler)
            DestroyJobScheduler();
        CloseBuiltFolder();
        SetRenderTextureScreenHooks(m_SavedScreenSize);
    }

    // One frame of the on-screen cameras, as the player renders them, and what it showed.
    TestImage RenderFrame()
    {
        Gfx().BeginFrame();
        GetCameraRenderManager()->RenderCameras(0);
        Sync();
        Gfx().EndFrame();
        return ReadBack();
    }

    void DestroyMade()
    {
        for (int32_t id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                DestroyObjectImmediate(object);
        m_Made.clear();
    }

    std::unique_ptr<bowlingdata::GameSceneLoad> m_Load;
    Camera* m_Camera = nullptr;
    // Objects a test made, destroyed with it.
    std::vector<int32_t> m_Made;

private:
    static bool FrameSize(int& width, int& height)
    {
        width = 64;
        height = 64;
        return true;
    }
    // The shadow collector's shader, as the graphics settings name it (0 when they name none).
    void RememberShadowCollector()
    {
        if (GraphicsSettings* settings = GetGraphicsSettings())
            m_ShadowCollectorId =
                settings->GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows).m_Shader.GetInstanceID();
    }

    const RenderTextureScreenHooks* m_SavedScreenSize = nullptr;
    int32_t m_ShadowCollectorId = 0;
    bool m_OwnScheduler = false;
    bool m_OwnsPassState = false;
    bool m_OwnPool = false;
};
