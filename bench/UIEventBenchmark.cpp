// 10,000 pointer events sent through the UI's ExecuteUpHierarchy from an object five levels
// below the one that receives them (the walk gathers the components of each object on the way
// and reaches the receiver through the click functor), against calling the receiver's click
// operation directly, as a virtual call on the same receiver. Both sides run on the real object
// model with the registered bindings; the ratio is the dispatch's time over the direct calls'.
// The dispatch run also counts what it allocates per event once its pools are warm (engine
// blocks and managed bytes, which must both stay 0).
#include "bench/AllocationCount.h"
#include "bench/BenchmarkMain.h"
#include "bench/UIScriptSupport.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Runtime/Objects/Behaviour.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Transform/Transform.h"
#include "artifacts/generated/common/runtime/BindingsLibrary.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using VirelEngineUI::IPointerClickReceiver;
using VirelEngineUI::PointerEventRecord;
using VirelEngineUI::UIEventDispatch;

constexpr int kEvents = 10000;
constexpr int kLevels = 5;

int64_t s_Clicks = 0;
std::vector<GameObject*> s_Chain; // the receiver's object first, the pressed object last
OzmirtObject* s_Receiver = nullptr;
VirelEngine::GameObject* s_Pressed = nullptr;
PointerEventRecord* s_Record = nullptr;
std::vector<uint32_t> s_Handles;
MonoManager* s_Scripts = nullptr;
OzmirtMethod* s_SendMethod = nullptr;
OzmirtMethod* s_DirectMethod = nullptr;

void CountClick(OzmirtObject*, PointerEventRecord*)
{
    ++s_Clicks;
}

void SendUpHierarchy()
{
    for (int i = 0; i < kEvents; ++i)
        UIEventDispatch::ExecuteUpHierarchy(VirelEngineUI::kIPointerClickReceiver, s_Pressed, s_Record);
}

void CallDirectly()
{
    for (int i = 0; i < kEvents; ++i)
        VirelEngineUI::managed::CallVoid(IPointerClickReceiver::s_Operation, s_Receiver, {s_Record});
}

// Runs the loop as scripts run, under a managed-call boundary; false when it raised.
void MakeRecord()
{
    s_Record = PointerEventRecord::New(nullptr);
}

void RegisterClasses(TypeRegistry& registry)
{
    if (registry.FindByPersistentId(Transform::kPersistentTypeID) == nullptr)
        RegisterTransformClasses(registry);
    RegisterScriptClasses(registry);
}

uint32_t Keep(OzmirtObject* object)
{
    s_Handles.push_back(ozmirt_gchandle_new(object, 1));
    return s_Handles.back();
}

void SetUp()
{
    ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    ObjectTestSupport::PrepareTypeRegistry(MonoManager::kPersistentTypeID, &RegisterClasses);
    GameObject::InitializeClass();
    Transform::InitializeClass();
    Behaviour::InitializeClass();
    MonoBehaviour::InitializeClass();
    RegisterAllInternalCalls();
    ManagedRuntime::InstallManagedWrapperHooks();
    s_Scripts = Object::Produce<MonoManager>();
    dynamic_array<core::string> names(kMemTempAlloc);
    names.push_back(core::string(kUmbrellaAssembly));
    names.push_back(core::string(kCoreModuleAssembly));
    s_Scripts->SetAssemblyNames(names);
    s_Scripts->AwakeFromLoad(kDefaultAwakeFromLoad);
    InstallScriptManagerHooks();

    using namespace ozmirt;
    OzmirtImage* image = ozmirt_image_create("UIEventBenchmark.dll");
    OzmirtClass* receiver = DeclareClass(image, "UIEventBenchmark", "ClickCounter", VirelEngine::MonoBehaviour::s_Class,
                                         sizeof(VirelEngine::MonoBehaviour));
    AddInstanceMethodTyped<&CountClick>(receiver, "OnPointerClick", TypeOf(CorlibClass("System", "Void")),
                                        {TypeOf(PointerEventRecord::s_Class)}, VirelEngineUI::managed::kVirtual);
    AddInterface(receiver, IPointerClickReceiver::s_Class);

    // Six objects, each below the one before: the receiver on the top one.
    for (int level = 0; level <= kLevels; ++level)
    {
        GameObject* go = Object::Produce<GameObject>();
        go->SetName("Level");
        go->AddComponentInternal(Object::Produce<Transform>());
        if (!s_Chain.empty())
            go->QueryComponent<Transform>()->SetParent(s_Chain.back()->QueryComponent<Transform>(),
                                                       kSetParentKeepLocal);
        go->Activate();
        s_Chain.push_back(go);
    }
    MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
    behaviour->SetClass(receiver);
    s_Chain.front()->AddComponentInternal(behaviour);
    s_Receiver = behaviour->GetInstance();
    Keep(s_Receiver);
    s_Pressed = reinterpret_cast<VirelEngine::GameObject*>(ManagedRuntime::GetOrCreateManagedObject(s_Chain.back()));
    Keep(&s_Pressed->header);
    s_SendMethod = AddStaticMethod<&SendUpHierarchy>(receiver, "SendUpHierarchy");
    s_DirectMethod = AddStaticMethod<&CallDirectly>(receiver, "CallDirectly");
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_invoke(AddStaticMethod<&MakeRecord>(receiver, "MakeRecord"), nullptr, nullptr, &exception);
    if (s_Record != nullptr)
        Keep(&s_Record->header);
}

void TearDown()
{
    for (uint32_t handle : s_Handles)
        ozmirt_gchandle_free(handle);
    for (size_t i = s_Chain.size(); i-- > 0;)
        ObjectTestSupport::DeleteGameObjectWithComponents(s_Chain[i]);
    Object::Delete(s_Scripts);
    Transform::CleanupClass();
    ManagedRuntime::Shutdown();
}

void BM_ExecuteUpHierarchy(benchmark::State& state)
{
    if (!RunScriptMethod(s_SendMethod)) // warms the pools
    {
        state.SkipWithError("the dispatch raised");
        return;
    }
    s_Clicks = 0;
    const AllocationCount before = AllocationCount::Now();
    for (auto _ : state)
        RunScriptMethod(s_SendMethod);
    ReportAllocations(state, before, "the dispatch allocates");
    if (s_Clicks != state.iterations() * kEvents)
        state.SkipWithError("not every event reached the receiver");
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_ExecuteUpHierarchy)->Unit(benchmark::kMillisecond);

void BM_DirectVirtualCalls(benchmark::State& state)
{
    s_Clicks = 0;
    for (auto _ : state)
        RunScriptMethod(s_DirectMethod);
    if (s_Clicks != state.iterations() * kEvents)
        state.SkipWithError("not every call reached the receiver");
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_DirectVirtualCalls)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"10,000 pointer events up five levels, UI dispatch time over direct virtual calls", "BM_ExecuteUpHierarchy",
         "BM_DirectVirtualCalls", kAtMost, 200.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
