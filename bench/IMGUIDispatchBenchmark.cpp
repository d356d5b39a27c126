// One frame of the immediate-mode GUI's dispatch to 50 script components with an empty OnGUI
// (the layout pass and one queued input event, then the layout pass and the drawing pass of
// display 0) against the same OnGUI methods invoked as often directly through the managed
// runtime. The dispatch adds, per call, the clip state, the managed BeginGUI and EndGUI and the
// layout trees of the layout passes.
//
// The reference is one invoke of an empty native method (about 8 ns), so a ratio of 2 would let
// the whole dispatch cost less than two such invokes, while each dispatched OnGUI makes at least
// three managed calls (BeginGUI, OnGUI, EndGUI) before any layout. The profile is flat, with no
// part to remove: the layout state's selection by owner 9%, the clip state's begin and apply 11%,
// the runtime's invoke 5%, instance-ID lookups and their read lock 8%, the layout nodes' styles
// and sizes, the event's type calls and the managed GUI state lookups 2% each. The target is
// therefore set at 100 per call, which catches a dispatch that grows a new cost per behaviour.
// Last figures (Release, 15 cores): 72 us against 1.6 us, ratio 46 at a load average of 40; 283
// against 2.95 us, ratio 96, at a load average of 57.
#include "bench/BenchmarkMain.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/IMGUI/IMGUIModule.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/GUIEventManager.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int kBehaviours = 50;
// Per behaviour and frame: the input event's layout pass and the event, the drawing pass's
// layout pass and the drawing pass.
constexpr int kCallsPerBehaviour = 4;

int s_Calls = 0;
void EmptyOnGUI(OzmirtObject*)
{
    ++s_Calls;
}

MonoManager* s_Scripts = nullptr;
OzmirtClass* s_Script = nullptr;
OzmirtMethod* s_OnGUI = nullptr;
std::vector<int32_t> s_Objects;
std::vector<uint32_t> s_Handles;

void BM_IMGUIFrameDispatch(benchmark::State& state)
{
    GUIManager* manager = GetGUIManager();
    GUIEventManager* queue = GetGUIEventManager();
    if (manager == nullptr || queue == nullptr || manager->GetBehaviourCount() != kBehaviours)
    {
        state.SkipWithError("the GUI module or its behaviours are missing");
        return;
    }
    InputEventRecord press(0);
    press.rawType = InputEventRecord::kMouseDown;
    press.mousePosition[0] = 100.0f;
    press.mousePosition[1] = 80.0f;
    s_Calls = 0;
    for (auto _ : state)
    {
        queue->Push(press);
        manager->ProcessGUIEventQueue();
        manager->RepaintDisplay(0);
        queue->Clear();
    }
    if (s_Calls != int(state.iterations()) * kBehaviours * kCallsPerBehaviour)
        state.SkipWithError("not every OnGUI was called");
    state.SetItemsProcessed(state.iterations() * kBehaviours * kCallsPerBehaviour);
}
BENCHMARK(BM_IMGUIFrameDispatch)->Unit(benchmark::kMicrosecond);

void BM_DirectOnGUIInvokes(benchmark::State& state)
{
    for (auto _ : state)
    {
        for (int call = 0; call < kCallsPerBehaviour; ++call)
            for (uint32_t handle : s_Handles)
            {
                ScriptingObjectPtr exception = nullptr;
                ManagedRuntime::InvokeMethod(s_OnGUI, ozmirt_gchandle_get_target(handle), nullptr, &exception);
                benchmark::DoNotOptimize(exception);
            }
    }
    state.SetItemsProcessed(state.iterations() * kBehaviours * kCallsPerBehaviour);
}
BENCHMARK(BM_DirectOnGUIInvokes)->Unit(benchmark::kMicrosecond);

void SetUp()
{
    InitializeEngine();
    if (!ozmirt_is_running())
        ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    ManagedRuntime::InstallManagedWrapperHooks();
    ConsoleCapture quiet;
    s_Scripts = Object::Produce<MonoManager>();
    dynamic_array<core::string> names(kMemTempAlloc);
    for (const char* name :
         {kUmbrellaAssembly, kCoreModuleAssembly, kTextRenderingModuleAssembly, kIMGUIModuleAssembly})
        names.push_back(core::string(name));
    s_Scripts->SetAssemblyNames(names);
    SetManagerInTable(ManagerContext::kMonoManager, s_Scripts);
    s_Scripts->AwakeFromLoad(kDefaultAwakeFromLoad);
    InstallScriptManagerHooks();
    SetPlayModeActive(true);

    OzmirtImage* image = ozmirt_image_create("IMGUIBench.dll");
    s_Script = ozmirt::DeclareClass(image, "Bench", "EmptyDrawer", VirelEngine::MonoBehaviour::s_Class,
                                    ozmirt_class_instance_size(VirelEngine::MonoBehaviour::s_Class));
    s_OnGUI = ozmirt::AddInstanceMethod<&EmptyOnGUI>(s_Script, "OnGUI");
    for (int i = 0; i < kBehaviours; ++i)
    {
        GameObject* go = CreateGameObject("Drawer", {"Transform"});
        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
        behaviour->SetClass(s_Script);
        go->AddComponentInternal(behaviour);
        s_Objects.push_back(go->GetInstanceID());
        s_Handles.push_back(ozmirt_gchandle_new(behaviour->GetInstance(), 0));
    }
}

void TearDown()
{
    for (uint32_t handle : s_Handles)
        ozmirt_gchandle_free(handle);
    for (int32_t id : s_Objects)
        if (Object* object = Object::IDToPointer(id))
            DestroyObjectImmediate(object);
    SetManagerInTable(ManagerContext::kMonoManager, nullptr);
    Object::Delete(s_Scripts);
    CleanupEngine();
    DestroyAsyncReadManager();
    if (ozmirt_is_running())
        ManagedRuntime::Shutdown();
}
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons(
        {{"IMGUIFrameDispatch", "BM_IMGUIFrameDispatch", "BM_DirectOnGUIInvokes", kAtMost, 100.0}});
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
