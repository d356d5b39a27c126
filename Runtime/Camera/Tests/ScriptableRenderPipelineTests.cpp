// A custom render pipeline given by a small managed pipeline asset: its default materials by kind,
// and cameras rendered by handing them with a native render context to the script side; also
// with the managed runtime absent.

#include "Runtime/Camera/ScriptableRenderContext.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Tests/ManagedCameraTestClass.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/BatchDelete.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Renderers/SpriteRenderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Scripting/ScriptingManagerHooks.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

#include <functional>
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace
{
// What the script side's render loop was called with.
struct RenderLoopCall
{
    OzmirtObject* asset;
    std::vector<OzmirtObject*> cameras;
    ScriptableRenderContext* context;
};
std::vector<RenderLoopCall> s_RenderLoopCalls;
// Taken from the pool during the render and left in the context (the script forgets it).
RenderTexture* s_ForgottenTemporary = nullptr;
bool s_TakeTemporary = false;
// Run inside the render, as the pipeline's script would.
std::function<void()> s_DuringRenderLoop;

void DoRenderLoop(OzmirtObject* asset, OzmirtArray* cameras, void* context)
{
    RenderLoopCall call{asset, {}, static_cast<ScriptableRenderContext*>(context)};
    const int count = cameras != nullptr ? int(ozmirt_array_length(cameras)) : -1;
    for (int i = 0; i < count; ++i)
        call.cameras.push_back(*static_cast<OzmirtObject**>(
            ManagedRuntime::GetArrayElementAddress(cameras, i, int(sizeof(OzmirtObject*)))));
    if (cameras == nullptr)
        call.cameras.push_back(nullptr);
    s_RenderLoopCalls.push_back(call);
    if (s_TakeTemporary && call.context != nullptr)
    {
        if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
            s_ForgottenTemporary = pool->AcquireSimple(16, 16, 0, 0);
        call.context->AddTemporaryTexture(1, s_ForgottenTemporary);
    }
    if (const std::function<void()> during = s_DuringRenderLoop)
        during();
}

// The asset's answers: the objects handed back for the default and the 2D material, a plain
// managed object for the line material; no terrain method at all.
OzmirtObject* s_DefaultMaterialAnswer = nullptr;
OzmirtObject* s_2DMaterialAnswer = nullptr;
int s_AssetCalls = 0;

OzmirtObject* AnswerDefaultMaterial(OzmirtObject*)
{
    ++s_AssetCalls;
    return s_DefaultMaterialAnswer;
}

OzmirtObject* Answer2DMaterial(OzmirtObject*)
{
    ++s_AssetCalls;
    return s_2DMaterialAnswer;
}

OzmirtObject* AnswerLineMaterial(OzmirtObject*)
{
    ++s_AssetCalls;
    return ozmirt_object_new(ozmirt::CorlibClass("System", "Object"));
}

struct PipelineClasses
{
    OzmirtClass* camera;
    OzmirtClass* asset;
    OzmirtClass* material;
};

const PipelineClasses& DeclarePipelineClasses()
{
    static PipelineClasses s_Classes = {};
    if (s_Classes.asset != nullptr)
        return s_Classes;
    s_Classes.camera = DeclareManagedCameraClass();
    OzmirtImage* core = ManagedCoreTestImage();
    OzmirtClass* object = ozmirt::CorlibClass("System", "Object");
    OzmirtClass* manager = ozmirt::DeclareClass(core, "VirelEngine.Experimental.Rendering", "RenderPipelineManager",
                                                object, kOzmirtObjectHeaderSize);
    ozmirt::AddStaticMethod<&DoRenderLoop>(manager, "DoRenderLoop_Internal", kOzmirtMethodAttrAssembly);

    OzmirtImage* image = ozmirt_image_create("PipelineTests.dll");
    const int32_t wrapperSize = int32_t(kManagedObjectHeaderSize + sizeof(void*));
    s_Classes.material = ozmirt::DeclareClass(image, "Tests", "MaterialWrapper", object, wrapperSize);
    // A pipeline asset is a script object.
    OzmirtClass* scriptableObject = ozmirt_class_from_name(core, "VirelEngine", "ScriptableObject");
    if (scriptableObject == nullptr)
        scriptableObject = ozmirt::DeclareClass(core, "VirelEngine", "ScriptableObject", object, wrapperSize);
    // The script components' suites may have declared it first, with fields of their own after the
    // native pointer.
    s_Classes.asset = ozmirt::DeclareClass(image, "Tests", "PipelineAsset", scriptableObject,
                                           std::max(wrapperSize, ozmirt_class_instance_size(scriptableObject)));
    ozmirt::AddInstanceMethod<&AnswerDefaultMaterial>(s_Classes.asset, "GetDefaultMaterial");
    ozmirt::AddInstanceMethod<&AnswerLineMaterial>(s_Classes.asset, "GetDefaultLineMaterial");
    ozmirt::AddInstanceMethod<&Answer2DMaterial>(s_Classes.asset, "GetDefault2DMaterial");
    return s_Classes;
}

ScriptingClassPtr ManagedClassOfNativeType(const TypeRecord* type)
{
    if (type == Camera::GetTypeStatic())
        return DeclarePipelineClasses().camera;
    if (type == Material::GetTypeStatic())
        return DeclarePipelineClasses().material;
    return nullptr;
}

class ScriptableRenderPipelineTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Classes = &DeclarePipelineClasses();
        m_PreviousScripts = GetManagerFromTable(ManagerContext::kMonoManager);
        m_Scripts = Object::Produce<MonoManager>();
        SetManagerInTable(ManagerContext::kMonoManager, m_Scripts);
        m_PreviousHooks = &GetScriptingManagerHooks();
        static const ScriptingManagerHooks kClasses = {
            &ManagedClassOfNativeType, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        SetScriptingManagerHooks(&kClasses);
        {
            // The rest of the cache's classes are not declared here.
            ConsoleCapture quiet;
            BuildCoreModuleClassCache();
        }
        ASSERT_NE(nullptr, GetCoreModuleClassCache()->m_RenderPipelineManagerDoRenderLoopInternal);

        m_PreviousGraphics = GetManagerFromTable(ManagerContext::kGraphicsSettings);
        m_Graphics = Object::Produce<GraphicsSettings>();
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_Graphics);
        m_Asset = Object::Produce<MonoBehaviour>();
        m_Asset->SetClass(m_Classes->asset);
        ASSERT_TRUE(m_Asset->HasInstance());
        m_Graphics->m_CustomRenderPipeline = PPtr<MonoBehaviour>(m_Asset);

        s_RenderLoopCalls.clear();
        s_AssetCalls = 0;
        s_DefaultMaterialAnswer = nullptr;
        s_2DMaterialAnswer = nullptr;
        s_TakeTemporary = false;
        s_ForgottenTemporary = nullptr;
    }
    void TearDown() override
    {
        for (Object* object : m_Made)
            DestroyObjectImmediate(object);
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_PreviousGraphics);
        DestroyObjectImmediate(m_Graphics);
        DestroyObjectImmediate(m_Asset);
        ReleaseCoreModuleClassCache();
        SetScriptingManagerHooks(m_PreviousHooks);
        SetManagerInTable(ManagerContext::kMonoManager, m_PreviousScripts);
        Object::Delete(m_Scripts);
    }
    // The managed runtime goes away as far as the engine can tell: no script manager in its slot
    // (an earlier suite may have left one of its own there, which comes back after the test).
    void RemoveManagedRuntime() { SetManagerInTable(ManagerContext::kMonoManager, nullptr); }

    Camera* NewCamera(const char* name)
    {
        GameObject* go = CreateGameObject(name, {"Transform", "Camera"});
        m_Made.push_back(go);
        return go->QueryComponent<Camera>();
    }

    const PipelineClasses* m_Classes = nullptr;
    GameManager* m_PreviousScripts = nullptr;
    MonoManager* m_Scripts = nullptr;
    const ScriptingManagerHooks* m_PreviousHooks = nullptr;
    GameManager* m_PreviousGraphics = nullptr;
    GraphicsSettings* m_Graphics = nullptr;
    MonoBehaviour* m_Asset = nullptr;
    std::vector<Object*> m_Made;
};

TEST_F(ScriptableRenderPipelineTest, DefaultMaterialsComeFromThePipelineAssetByKind)
{
    Material* material = Material::NewForShader(nullptr);
    m_Made.push_back(material);
    s_DefaultMaterialAnswer = ManagedRuntime::GetOrCreateManagedObject(material);
    ASSERT_NE(nullptr, s_DefaultMaterialAnswer);
    EXPECT_TRUE(HasCustomRenderPipeline());

    const struct
    {
        int kind;
        Material* expected;
        int assetCalls;
    } cases[] = {
        {kRenderPipelineDefaultMaterial, material, 1},
        // A managed object that is no engine material.
        {kRenderPipelineLineMaterial, nullptr, 1},
        // The asset's class has no such method.
        {kRenderPipelineTerrainMaterial, nullptr, 0},
        // Kinds outside the table never reach the asset.
        {-1, nullptr, 0},
        {kRenderPipelineMaterialKindCount, nullptr, 0},
    };
    for (const auto& c : cases)
    {
        s_AssetCalls = 0;
        EXPECT_EQ(c.expected, GetRenderPipelineDefaultMaterial(c.kind)) << "kind " << c.kind;
        EXPECT_EQ(c.assetCalls, s_AssetCalls) << "kind " << c.kind;
    }
    EXPECT_STREQ("GetDefaultUIETC1SupportedMaterial",
                 GetRenderPipelineMaterialMethodName(kRenderPipelineUIETC1SupportedMaterial));
    EXPECT_STREQ("GetDefault2DMaterial", GetRenderPipelineMaterialMethodName(kRenderPipeline2DMaterial));
    // Asked anew each time, and the engine's default follows the pipeline's.
    EXPECT_EQ(material, GetDefaultMaterial());
    s_DefaultMaterialAnswer = nullptr;
    EXPECT_EQ(nullptr, GetRenderPipelineDefaultMaterial(kRenderPipelineDefaultMaterial));
}

// A sprite renderer reset in the editor's way takes the pipeline's 2D material, and the graphics
// settings' sprite material when the pipeline has none or no pipeline is set.
TEST_F(ScriptableRenderPipelineTest, ASmartResetSpriteRendererTakesThePipelines2DMaterialFirst)
{
    Material* pipelineSprites = Material::NewForShader(nullptr);
    Material* settingsSprites = Material::NewForShader(nullptr);
    m_Made.push_back(pipelineSprites);
    m_Made.push_back(settingsSprites);
    m_Graphics->m_SpritesDefaultMaterial = PPtr<Material>(settingsSprites);
    GameObject* go = CreateGameObject("Sprite", {"Transform", "SpriteRenderer"});
    m_Made.push_back(go);
    SpriteRenderer* renderer = go->QueryComponent<SpriteRenderer>();
    ASSERT_NE(nullptr, renderer);

    const struct
    {
        const char* what;
        Object* answer;
        bool pipelineSet;
        Material* expected;
    } cases[] = {
        {"the pipeline's 2D material", pipelineSprites, true, pipelineSprites},
        {"the pipeline answers none", nullptr, true, settingsSprites},
        {"the pipeline answers no material", m_Asset, true, settingsSprites},
        {"no pipeline", pipelineSprites, false, settingsSprites},
    };
    for (const auto& c : cases)
    {
        s_2DMaterialAnswer = c.answer != nullptr ? ManagedRuntime::GetOrCreateManagedObject(c.answer) : nullptr;
        m_Graphics->m_CustomRenderPipeline = c.pipelineSet ? PPtr<MonoBehaviour>(m_Asset) : PPtr<MonoBehaviour>();
        renderer->SetMaterial(0, 0);
        renderer->SmartReset();
        ASSERT_EQ(1, renderer->GetMaterialCount()) << c.what;
        EXPECT_EQ(c.expected, renderer->GetMaterial(0)) << c.what;
    }
}

TEST_F(ScriptableRenderPipelineTest, WithoutAPipelineOrARuntimeThereAreNoPipelineMaterials)
{
    s_DefaultMaterialAnswer = ManagedRuntime::GetOrCreateManagedObject(m_Asset);
    m_Graphics->m_CustomRenderPipeline = PPtr<MonoBehaviour>();
    EXPECT_FALSE(HasCustomRenderPipeline());
    EXPECT_EQ(nullptr, GetRenderPipelineDefaultMaterial(kRenderPipelineDefaultMaterial));

    m_Graphics->m_CustomRenderPipeline = PPtr<MonoBehaviour>(m_Asset);
    RemoveManagedRuntime();
    EXPECT_FALSE(HasCustomRenderPipeline());
    EXPECT_EQ(nullptr, GetRenderPipelineDefaultMaterial(kRenderPipelineDefaultMaterial));
    EXPECT_EQ(0, s_AssetCalls);
}

TEST_F(ScriptableRenderPipelineTest, CamerasAreHandedToTheScriptSideWithTheContext)
{
    Camera* cameras[2] = {NewCamera("First"), NewCamera("Second")};
    ConsoleCapture console;
    RenderWithScriptableRenderPipeline(cameras, 2, nullptr, nullptr);
    ASSERT_EQ(1u, s_RenderLoopCalls.size());
    const RenderLoopCall& call = s_RenderLoopCalls[0];
    EXPECT_EQ(m_Asset->GetInstance(), call.asset);
    ASSERT_EQ(2u, call.cameras.size());
    EXPECT_EQ(ManagedRuntime::GetOrCreateManagedObject(cameras[0]), call.cameras[0]);
    EXPECT_EQ(ManagedRuntime::GetOrCreateManagedObject(cameras[1]), call.cameras[1]);
    EXPECT_NE(nullptr, call.context);

    // No cameras: the script side still hears of the render, with an empty array.
    RenderWithScriptableRenderPipeline(nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(2u, s_RenderLoopCalls.size());
    EXPECT_TRUE(s_RenderLoopCalls[1].cameras.empty());
}

TEST_F(ScriptableRenderPipelineTest, ATemporaryTheScriptForgetsGoesBackToThePoolWithTheContext)
{
    const bool ownPool = GetTempRenderTexturePool() == nullptr;
    if (ownPool)
        CreateTempRenderTexturePool();
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    const int inUse = pool->GetInUseCount();
    s_TakeTemporary = true;
    Camera* camera = NewCamera("Only");
    ConsoleCapture quiet;
    RenderWithScriptableRenderPipeline(&camera, 1, nullptr, nullptr);
    ASSERT_NE(nullptr, s_ForgottenTemporary) << "the pool gave the script a texture";
    EXPECT_EQ(inUse, pool->GetInUseCount());
    if (ownPool)
    {
        pool->DestroyAll();
        DestroyTempRenderTexturePool();
    }
}

TEST_F(ScriptableRenderPipelineTest, WithoutTheRuntimeTheContextIsStillMadeButNoScriptIsCalled)
{
    RemoveManagedRuntime();
    Camera* camera = NewCamera("Only");
    ConsoleCapture console;
    RenderWithScriptableRenderPipeline(&camera, 1, nullptr, nullptr);
    EXPECT_TRUE(s_RenderLoopCalls.empty());
    // The context's copy shader is missing here; its message is not the blit's.
    EXPECT_TRUE(console.Contains("Unable to use Blit. Shader is not yet initialized!")) << console.Text();
    EXPECT_FALSE(console.Contains("Unable to blit. Shader is not yet initialized!")) << console.Text();
    EXPECT_EQ(nullptr, GetScriptableRenderContextCopyMaterial());
}

void CountAfterEverything(Camera&, void* userData)
{
    ++*static_cast<int*>(userData);
}

// A standalone render (a script's Camera.Render) of a camera while a pipeline is set hands that
// camera alone to the script side, and the camera's last render event still runs; without the
// runtime the engine culls and renders the camera itself.
TEST_F(ScriptableRenderPipelineTest, AStandaloneRenderHandsTheCameraAloneToThePipeline)
{
    RecordingGfxDevice device;
    const int kIsValidStateSlot = 149;
    device.SetAnswer(kIsValidStateSlot, true);
    SetGfxDevice(&device);
    const bool ownPassState = GetGlobalShaderPassState() == nullptr;
    if (ownPassState)
        CreateGlobalShaderPassState();
    NewCamera("Listed");
    Camera* camera = NewCamera("Alone");
    camera->SetEnabled(false);
    int afterEverything = 0;
    camera->AddRenderEventCallback(&CountAfterEverything, &afterEverything, 20);

    ConsoleCapture console;
    camera->StandaloneRender(kRenderFlagSetupTarget, nullptr, nullptr);
    ASSERT_EQ(1u, s_RenderLoopCalls.size());
    ASSERT_EQ(1u, s_RenderLoopCalls[0].cameras.size());
    EXPECT_EQ(ManagedRuntime::GetOrCreateManagedObject(camera), s_RenderLoopCalls[0].cameras[0]);
    EXPECT_EQ(1, afterEverything);
    EXPECT_FALSE(camera->IsRendering());

    RemoveManagedRuntime();
    camera->StandaloneRender(kRenderFlagSetupTarget, nullptr, nullptr);
    EXPECT_EQ(1u, s_RenderLoopCalls.size());
    EXPECT_EQ(2, afterEverything);
    if (ownPassState)
        DestroyGlobalShaderPassState();
    SetGfxDevice(nullptr);
}

// The pipeline's script may destroy the camera a standalone render handed it: the camera is not
// read again (its last render event does not run), and the device's frame ends as it began. The
// objects are deleted at once rather than on the deleting thread, so that a read of the
// destroyed camera is caught every time.
TEST_F(ScriptableRenderPipelineTest, ACameraThePipelineDestroysInAStandaloneRenderIsNotReadAgain)
{
    RecordingGfxDevice device;
    const int kIsValidStateSlot = 149;
    device.SetAnswer(kIsValidStateSlot, true);
    SetGfxDevice(&device);
    const bool ownPassState = GetGlobalShaderPassState() == nullptr;
    if (ownPassState)
        CreateGlobalShaderPassState();
    Camera* camera = NewCamera("Doomed");
    m_Made.pop_back();
    const int32_t id = camera->GetGameObject().GetInstanceID();
    int afterEverything = 0;
    camera->AddRenderEventCallback(&CountAfterEverything, &afterEverything, 20);
    s_DuringRenderLoop = [id]()
    {
        if (Object* go = Object::IDToPointer(id))
            DestroyObjectImmediate(go);
    };

    StopBatchDeleteThread();
    camera->StandaloneRender(kRenderFlagSetupTarget, nullptr, nullptr);
    StartBatchDeleteThread();
    s_DuringRenderLoop = nullptr;
    EXPECT_EQ(1u, s_RenderLoopCalls.size());
    EXPECT_EQ(nullptr, Object::IDToPointer(id));
    EXPECT_EQ(0, afterEverything);
    EXPECT_FALSE(device.IsInsideFrame());
    if (ownPassState)
        DestroyGlobalShaderPassState();
    SetGfxDevice(nullptr);
}
} // namespace
