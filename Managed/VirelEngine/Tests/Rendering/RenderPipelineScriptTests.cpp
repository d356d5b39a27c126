// A render pipeline written in script code, driven as the engine drives it: the graphics settings
// name a script asset, the camera render manager renders its on-screen cameras through the
// pipeline, and the script side's manager (the real one of the core module) makes the asset's
// pipeline, keeps it while it lives, replaces it when it reports itself disposed and releases the
// asset's pipelines when the asset changes or goes. The pipeline renders with the native context
// of the render it was called from and the cameras of that render.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/PlayerConnection.h"
#include "Managed/VirelEngine/RenderPipelineManager.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/ScriptableRenderContext.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr const char kRenderingNamespace[] = "VirelEngine.Experimental.Rendering";

// What the script's assets and pipelines were asked, in order: "make A", "release A",
// "disposed? A1", "render A1 with 2 cameras".
std::vector<std::string> s_PipelineCalls;
// What each render was given: the context's native render state and the cameras.
struct PipelineRender
{
    ScriptableRenderContext* context;
    size_t reservedEntries; // of that context while the render ran
    std::vector<OzmirtObject*> cameras;
};
std::vector<PipelineRender> s_PipelineRenders;

struct ScriptPipelineAsset
{
    VirelEngine::ScriptableObject base;
    int32_t name;
    int32_t made;
};
struct ScriptPipeline
{
    OzmirtObject header;
    int32_t name; // the asset's letter, then the number of the pipeline it made
    bool disposed;
};

OzmirtClass* s_ScriptAssetClass = nullptr;
OzmirtClass* s_ScriptPipelineClass = nullptr;
// A script object that is no pipeline asset.
OzmirtClass* s_NotAnAssetClass = nullptr;

std::string PipelineName(const ScriptPipeline* pipeline)
{
    return std::string(1, char(pipeline->name >> 8)) + std::to_string(pipeline->name & 0xff);
}

OzmirtObject* MakeScriptPipeline(ScriptPipelineAsset* self)
{
    s_PipelineCalls.push_back(std::string("make ") + char(self->name));
    auto* pipeline = reinterpret_cast<ScriptPipeline*>(ozmirt_object_new(s_ScriptPipelineClass));
    pipeline->name = (self->name << 8) | ++self->made;
    return &pipeline->header;
}
void ReleaseScriptPipelines(ScriptPipelineAsset* self)
{
    s_PipelineCalls.push_back(std::string("release ") + char(self->name));
}
bool IsScriptPipelineDisposed(ScriptPipeline* self)
{
    s_PipelineCalls.push_back("disposed? " + PipelineName(self));
    return self->disposed;
}
void RenderScriptPipeline(ScriptPipeline* self, VirelEngine::Rendering::ScriptableRenderContext context,
                          OzmirtArray* cameras)
{
    const int count = cameras != nullptr ? int(ozmirt_array_length(cameras)) : -1;
    s_PipelineCalls.push_back("render " + PipelineName(self) + " with " + std::to_string(count) + " cameras");
    PipelineRender render{static_cast<ScriptableRenderContext*>(context.m_Ptr), 0, {}};
    if (render.context != nullptr)
        render.reservedEntries = render.context->GetReservedEntryCapacity();
    for (int i = 0; i < count; ++i)
        render.cameras.push_back(*static_cast<OzmirtObject**>(ozmirt_array_addr(cameras, sizeof(OzmirtObject*), i)));
    s_PipelineRenders.push_back(render);
}

void DeclareScriptPipelineClasses()
{
    if (s_ScriptAssetClass != nullptr)
        return;
    using namespace ozmirt;
    OzmirtClass* assetInterface = virelenginetest::CoreClass(kRenderingNamespace, "IScriptedPipelineAsset");
    OzmirtClass* pipelineInterface = virelenginetest::CoreClass(kRenderingNamespace, "IScriptedPipeline");
    ASSERT_TRUE(assetInterface && pipelineInterface);
    OzmirtImage* image = ozmirt_image_create("RenderPipelineScriptTests.dll");
    const uint32_t kOverride = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    s_ScriptAssetClass = DeclareClass(image, "Tests", "LanePipelineAsset", VirelEngine::ScriptableObject::s_Class,
                                      int32_t(sizeof(ScriptPipelineAsset)));
    AddInterface(s_ScriptAssetClass, assetInterface);
    s_NotAnAssetClass = DeclareClass(image, "Tests", "LaneSettings", VirelEngine::ScriptableObject::s_Class,
                                     int32_t(sizeof(ScriptPipelineAsset)));
    AddInstanceMethodTyped<&MakeScriptPipeline>(s_ScriptAssetClass, "MakePipeline", TypeOf(pipelineInterface), {},
                                                kOverride);
    AddInstanceMethod<&ReleaseScriptPipelines>(s_ScriptAssetClass, "ReleasePipelines", kOverride);
    s_ScriptPipelineClass =
        DeclareClass(image, "Tests", "LanePipeline", CorlibClass("System", "Object"), int32_t(sizeof(ScriptPipeline)));
    AddInterface(s_ScriptPipelineClass, pipelineInterface);
    AddInstanceMethod<&IsScriptPipelineDisposed>(s_ScriptPipelineClass, "IsDisposed", kOverride);
    AddInstanceMethodTyped<&RenderScriptPipeline>(s_ScriptPipelineClass, "Render",
                                                  TypeOf(CorlibClass("System", "Void")),
                                                  {TypeOf(VirelEngine::Rendering::ScriptableRenderContext::s_Class),
                                                   TypeOf(ozmirt_array_class_get(VirelEngine::Camera::s_Class, 1))},
                                                  kOverride);
}

class RenderPipelineScriptTest : public testing::Test
{
protected:
    void SetUp() override
    {
        virelenginetest::StartRuntime();
        m_Scripts = Object::Produce<MonoManager>();
        dynamic_array<core::string> names(kMemTempAlloc);
        for (const char* name : {kUmbrellaAssembly, kCoreModuleAssembly})
            names.push_back(core::string(name));
        m_Scripts->SetAssemblyNames(names);
        m_SavedScripts = GetManagerFromTableUnchecked(ManagerContext::kMonoManager);
        SetManagerInTable(ManagerContext::kMonoManager, m_Scripts);
        {
            // Classes of modules that do not exist here are reported missing.
            ConsoleCapture quiet;
            m_Scripts->AwakeFromLoad(kDefaultAwakeFromLoad);
        }
        InstallScriptManagerHooks();
        const CoreModuleClassCache* classes = GetCoreModuleClassCache();
        ASSERT_NE(nullptr, classes);
        ASSERT_NE(nullptr, classes->m_RenderPipelineManagerDoRenderLoopInternal);
        ASSERT_NE(nullptr, classes->m_RenderPipelineManagerCleanupRenderPipeline);
        DeclareScriptPipelineClasses();
        ASSERT_NE(nullptr, s_ScriptAssetClass);

        m_SavedSettings = GetManagerFromTableUnchecked(ManagerContext::kGraphicsSettings);
        m_Settings = Object::Produce<GraphicsSettings>();
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_Settings);
        CleanupThroughTheEngine();
        s_PipelineCalls.clear();
        s_PipelineRenders.clear();
    }
    void TearDown() override
    {
        CleanupThroughTheEngine();
        for (size_t i = m_Made.size(); i-- > 0;)
            if (Object* object = Object::IDToPointer(m_Made[i]))
                DestroyObjectImmediate(object);
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_SavedSettings);
        Object::Delete(m_Settings);
        SetManagerInTable(ManagerContext::kMonoManager, m_SavedScripts);
        Object::Delete(m_Scripts);
    }

    // The engine's call when the pipeline must go.
    static void CleanupThroughTheEngine()
    {
        ManagedCall call(GetCoreModuleClassCache()->m_RenderPipelineManagerCleanupRenderPipeline);
        call.Invoke();
    }
    static OzmirtObject* CurrentPipeline()
    {
        return virelenginetest::Call(VirelEngine::Rendering::RenderPipelineManager::s_Class, "get_currentPipeline",
                                     nullptr)
            .reference;
    }

    MonoBehaviour* NewAsset(char name, OzmirtClass* klass = s_ScriptAssetClass)
    {
        MonoBehaviour* asset = Object::Produce<MonoBehaviour>();
        m_Made.push_back(asset->GetInstanceID());
        asset->SetClass(klass);
        if (auto* instance = reinterpret_cast<ScriptPipelineAsset*>(asset->GetInstance()))
            instance->name = name;
        return asset;
    }
    void UseAsset(MonoBehaviour* asset) { m_Settings->m_CustomRenderPipeline = PPtr<MonoBehaviour>(asset); }
    Camera* NewCamera(const char* name, float depth)
    {
        GameObject* go = CreateGameObject(name, {"Transform", "Camera"});
        m_Made.push_back(go->GetInstanceID());
        Camera* camera = go->QueryComponent<Camera>();
        camera->SetDepth(depth);
        // Joins the manager's list again, at its depth's place.
        camera->RemoveFromManager();
        camera->AddToManager();
        return camera;
    }
    // One frame's render of the on-screen cameras of the first display; what it logged is added
    // to the log when one is given (the context's copy shader is not built here, which it logs).
    static void RenderFrame(std::string* log = nullptr)
    {
        ConsoleCapture console;
        GetCameraRenderManager()->RenderCameras(0);
        if (log != nullptr)
            *log += console.Text();
    }

    MonoManager* m_Scripts = nullptr;
    GameManager* m_SavedScripts = nullptr;
    GraphicsSettings* m_Settings = nullptr;
    GameManager* m_SavedSettings = nullptr;
    std::vector<int32_t> m_Made;
};

TEST_F(RenderPipelineScriptTest, TheCamerasRenderThroughOnePipelineWithTheNativeContextOfTheirRender)
{
    Camera* back = NewCamera("Back", 1.0f);
    Camera* front = NewCamera("Front", 0.0f);
    UseAsset(NewAsset('A'));
    RenderFrame();
    RenderFrame();
    EXPECT_EQ(
        (std::vector<std::string>{"make A", "render A1 with 2 cameras", "disposed? A1", "render A1 with 2 cameras"}),
        s_PipelineCalls);
    ASSERT_EQ(2u, s_PipelineRenders.size());
    for (const PipelineRender& render : s_PipelineRenders)
    {
        ASSERT_NE(nullptr, render.context);
        EXPECT_EQ(128u, render.reservedEntries) << "the render's own context, alive while it renders";
        EXPECT_EQ((std::vector<OzmirtObject*>{ManagedRuntime::GetOrCreateManagedObject(front),
                                              ManagedRuntime::GetOrCreateManagedObject(back)}),
                  render.cameras)
            << "by depth";
    }
}

TEST_F(RenderPipelineScriptTest, ADisposedPipelineIsReplacedAndAnotherAssetReleasesTheOldOnesPipelines)
{
    NewCamera("Only", 0.0f);
    MonoBehaviour* a = NewAsset('A');
    UseAsset(a);
    RenderFrame();
    auto* first = reinterpret_cast<ScriptPipeline*>(CurrentPipeline());
    ASSERT_NE(nullptr, first);
    first->disposed = true;
    s_PipelineCalls.clear();
    RenderFrame();
    EXPECT_EQ((std::vector<std::string>{"disposed? A1", "make A", "render A2 with 1 cameras"}), s_PipelineCalls)
        << "made again from the same asset, which is not released";

    UseAsset(NewAsset('B'));
    s_PipelineCalls.clear();
    RenderFrame();
    RenderFrame();
    EXPECT_EQ((std::vector<std::string>{"release A", "make B", "render B1 with 1 cameras", "disposed? B1",
                                        "render B1 with 1 cameras"}),
              s_PipelineCalls);

    // The asset goes: the render setup hands over no asset, so the pipelines go and nothing renders.
    DestroyObjectImmediate(Object::IDToPointer(m_Settings->m_CustomRenderPipeline.GetInstanceID()));
    s_PipelineCalls.clear();
    Camera* camera = NewCamera("Standalone", 0.0f);
    {
        ConsoleCapture quiet;
        RenderWithScriptableRenderPipeline(&camera, 1, nullptr, nullptr);
    }
    EXPECT_EQ((std::vector<std::string>{"release B"}), s_PipelineCalls);
    EXPECT_EQ(nullptr, CurrentPipeline());
}

TEST_F(RenderPipelineScriptTest, TheEnginesCleanupReleasesTheAssetOnceAndWithoutOneOnlyClearsThePipeline)
{
    NewCamera("Only", 0.0f);
    UseAsset(NewAsset('A'));
    RenderFrame();
    s_PipelineCalls.clear();
    CleanupThroughTheEngine();
    CleanupThroughTheEngine();
    EXPECT_EQ((std::vector<std::string>{"release A"}), s_PipelineCalls);
    EXPECT_EQ(nullptr, CurrentPipeline());

    // A pipeline a script set without an asset is only dropped.
    OzmirtObject* pipeline = ozmirt_object_new(s_ScriptPipelineClass);
    EXPECT_EQ(nullptr, virelenginetest::Call(VirelEngine::Rendering::RenderPipelineManager::s_Class,
                                             "set_currentPipeline", nullptr, {pipeline})
                           .exception);
    EXPECT_EQ(pipeline, CurrentPipeline());
    s_PipelineCalls.clear();
    CleanupThroughTheEngine();
    EXPECT_TRUE(s_PipelineCalls.empty());
    EXPECT_EQ(nullptr, CurrentPipeline());

    // And the next frame makes a pipeline from the asset afresh.
    RenderFrame();
    EXPECT_EQ((std::vector<std::string>{"make A", "render A2 with 1 cameras"}), s_PipelineCalls);
}

// A settings file may name a script object of any class: one that is no pipeline asset is
// reported once, renders nothing and ends nothing; naming a pipeline asset again renders again.
TEST_F(RenderPipelineScriptTest, AnObjectThatIsNoPipelineAssetIsReportedOnceAndRendersNothing)
{
    NewCamera("Only", 0.0f);
    UseAsset(NewAsset('A'));
    RenderFrame();
    MonoBehaviour* wrong = NewAsset('W', s_NotAnAssetClass);
    ASSERT_TRUE(wrong->HasInstance());
    UseAsset(wrong);
    s_PipelineCalls.clear();
    std::string log;
    RenderFrame(&log);
    RenderFrame(&log);
    const std::string message =
        "The render pipeline asset of class 'Tests.LaneSettings' is not an IScriptedPipelineAsset; nothing renders "
        "with it.";
    size_t reported = 0;
    for (size_t at = log.find(message); at != std::string::npos; at = log.find(message, at + 1))
        ++reported;
    EXPECT_EQ(1u, reported) << log;
    EXPECT_EQ((std::vector<std::string>{"release A"}), s_PipelineCalls) << "taken as no asset";
    EXPECT_EQ(nullptr, CurrentPipeline());

    UseAsset(NewAsset('B'));
    s_PipelineCalls.clear();
    RenderFrame();
    EXPECT_EQ((std::vector<std::string>{"make B", "render B1 with 1 cameras"}), s_PipelineCalls);
}
} // namespace
