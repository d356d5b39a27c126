/*
 * Declares managed test classes whose methods are native functions, and implements the fixture
 * that puts them on game objects and steps frames by hand. Receivers and modules write what
 * reaches them to a shared log as "object name:event", which a test takes with TakeEvents, while
 * raycasters answer from a table keyed by their instance. These shared tables are emptied in
 * SetUp, so a test fills them afterwards. The classes are declared once and reused, whereas the
 * input, the time manager and the console capture are set up and removed around each test. Time
 * moves only when Frame is called.
 */
#include "Managed/VirelEngine.UI/Tests/Native/EventSystemTestSupport.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/EventSystem/UIComponentBase.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/Behaviour.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedWrappers.h"

#include <algorithm>

namespace uievents
{
using VirelEngineUI::EventKind;
using VirelEngineUI::InputModuleBase;
using VirelEngineUI::kEventKindCount;
using VirelEngineUI::ManagedList;
using VirelEngineUI::PointerEventRecord;
using VirelEngineUI::RaycasterBase;
using VirelEngineUI::RaycastResult;
using VirelEngineUI::UIComponentBase;
using VirelEngineUI::UIEventDispatch;
using VirelEngineUI::UIEventHub;
using VirelEngineUI::UsableEventRecord;
namespace managed = VirelEngineUI::managed;

// Null until DeclareTestClasses runs from the first SetUp, so tests may read these only after
// SetUp.
OzmirtClass* FixedRaycaster::s_Class = nullptr;
OzmirtClass* ScriptedModule::s_Class = nullptr;

std::vector<std::string>& EventLog()
{
    static std::vector<std::string> s_Log;
    return s_Log;
}
// Holds complete log entries such as "A:Select". When Log writes an entry found here, it raises a
// managed exception from that receiver or module.
std::set<std::string>& Throwing()
{
    static std::set<std::string> s_Throwing;
    return s_Throwing;
}
std::vector<int32_t>& ClickCounts()
{
    static std::vector<int32_t> s_Counts;
    return s_Counts;
}
// Called by a select receiver after it has logged. Empty means that nothing extra happens.
std::function<void()>& OnSelect()
{
    static std::function<void()> s_Hook;
    return s_Hook;
}
// Keyed by the managed instance. The functions below read it with operator[], so a raycaster
// without a setup gets a default one instead of failing.
std::map<OzmirtObject*, RaycasterSetup>& Raycasters()
{
    static std::map<OzmirtObject*, RaycasterSetup> s_Setups;
    return s_Setups;
}

namespace
{
// Also serves as the mark that the test classes have been declared: SetUp declares them only while
// this is null.
OzmirtClass* s_Receiver = nullptr;
OzmirtClass* s_PressReceiver = nullptr;
OzmirtClass* s_DerivedSource = nullptr;

// Gives the name of the game object that holds the component, not that of its class, so two
// components on one object share the same prefix in the log.
std::string NameOf(void* component)
{
    return VirelEngine::ScriptText::Utf8(VirelEngine::Object::GetName(
        VirelEngine::Component::GetGameObject(static_cast<VirelEngine::Component*>(component))));
}

void Log(void* component, const char* what)
{
    const std::string entry = NameOf(component) + ":" + what;
    // The entry is stored before the exception is raised, so a receiver that throws still shows in
    // the log. With "A:Select" in Throwing, the log gets "A:Select" and the exception says "thrown
    // by A:Select".
    EventLog().push_back(entry);
    if (Throwing().count(entry) != 0)
        managed::RaiseSystem("InvalidOperationException", ("thrown by " + entry).c_str());
}

// One body serves every event kind, and the template argument picks the name to log. The click
// count is stored before Log is called, so it is kept even if that click is set to throw.
template <int Kind> void Receive(OzmirtObject* self, UsableEventRecord* record)
{
    if (Kind == VirelEngineUI::kIPointerClickReceiver)
        ClickCounts().push_back(reinterpret_cast<PointerEventRecord*>(record)->m_ClickCount);
    // Indexed by the kind's number, so the names must stay in the order of the event kinds.
    static const char* const kNames[] = {"Enter",     "Exit",     "Down",    "Up",     "Click",  "InitDrag",
                                         "BeginDrag", "Drag",     "EndDrag", "Drop",   "Scroll", "UpdateSelected",
                                         "Select",    "Deselect", "Move",    "Submit", "Cancel"};
    Log(self, kNames[Kind]);
    // Reached only if Log did not raise. The test for an empty hook is needed because calling an
    // empty std::function throws.
    if (Kind == VirelEngineUI::kISelectReceiver && OnSelect())
        OnSelect()();
}

// Gives a class a method and the matching receiver interface for each kind in the pack.
template <int... Kinds> void AddReceiverMethods(OzmirtClass* klass, std::integer_sequence<int, Kinds...>)
{
    OzmirtType* voidType = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void"));
    // Both tables cover every kind and are indexed by its number, so a class that takes only a few
    // kinds still gets the right record and method name. The class pointers are read at this
    // moment, so the library's classes must have been declared before.
    OzmirtClass* records[] = {
#define VIREL_UI_RECORD_OF(index, receiver, operation, record, functor) VirelEngineUI::record::s_Class,
        VIREL_UI_EVENT_KINDS(VIREL_UI_RECORD_OF)
#undef VIREL_UI_RECORD_OF
    };
    const char* operations[] = {
#define VIREL_UI_OPERATION_OF(index, receiver, operation, record, functor) #operation,
        VIREL_UI_EVENT_KINDS(VIREL_UI_OPERATION_OF)
#undef VIREL_UI_OPERATION_OF
    };
    ((ozmirt::AddInstanceMethodTyped<&Receive<Kinds>>(klass, operations[Kinds], voidType,
                                                      {ozmirt::TypeOf(records[Kinds])}, managed::kVirtual)),
     ...);
    ((ozmirt::AddInterface(klass, UIEventDispatch::ReceiverInterface(EventKind(Kinds)))), ...);
}

// Adds the hits set up for this raycaster to the list, in the order given and without sorting, so
// that any order seen afterwards is the hub's doing.
void FixedRaycast(FixedRaycaster* self, PointerEventRecord* record, ManagedList* results)
{
    const RaycasterSetup& setup = Raycasters()[&self->header];
    for (const Hit& hit : setup.hits)
    {
        RaycastResult result{};
        result.m_GameObject =
            reinterpret_cast<VirelEngine::GameObject*>(ManagedRuntime::GetOrCreateManagedObject(hit.object));
        result.raycaster = self;
        result.distance = hit.distance;
        // Counts on from the hits already in the list, including those of other raycasters: with
        // four entries present the next hit gets 4.
        result.index = float(results->size);
        result.depth = hit.depth;
        result.sortingLayer = hit.sortingLayer;
        result.sortingOrder = hit.sortingOrder;
        // The record may be null, and the hit then takes a default position.
        result.screenPosition = record != nullptr ? record->m_Position : VirelEngine::Vector2();
        managed::ValueListAppend(results, &result);
    }
}
// A raycaster set up without a camera reports null, and its hits are then ordered without a camera
// depth.
VirelEngine::Camera* EventCamera(FixedRaycaster* self)
{
    ::Camera* camera = Raycasters()[&self->header].camera;
    return camera != nullptr ? reinterpret_cast<VirelEngine::Camera*>(ManagedRuntime::GetOrCreateManagedObject(camera))
                             : nullptr;
}
int32_t SortOrder(FixedRaycaster* self)
{
    return Raycasters()[&self->header].sortOrderPriority;
}
int32_t RenderOrder(FixedRaycaster* self)
{
    return Raycasters()[&self->header].renderOrderPriority;
}

bool ModuleSupported(ScriptedModule* self)
{
    return self->supported;
}
bool ModuleWantsActivation(ScriptedModule* self)
{
    // The flag can only hold the module back. When it is true, the base class still has the last
    // word.
    return self->wantsActivation && InputModuleBase::ShouldActivateModule(self);
}
// This and the two methods below do not call their base versions, so the log entry is all they do.
void ModuleActivate(ScriptedModule* self)
{
    Log(self, "Activate");
}
void ModuleDeactivate(ScriptedModule* self)
{
    Log(self, "Deactivate");
}
void ModuleProcess(ScriptedModule* self)
{
    Log(self, "Process");
}
// No C++ constructor runs for a managed instance, so the flags get their values here, after the
// base part is constructed.
void ModuleConstruct(ScriptedModule* self)
{
    InputModuleBase::Construct(self);
    self->supported = true;
    self->wantsActivation = true;
}

// Takes its base classes from the library's s_Class pointers, so it may run only after those are
// set, which SetUp asserts for the hub.
void DeclareTestClasses()
{
    using namespace ozmirt;
    OzmirtImage* image = ozmirt_image_create("UIEventSystemTests.dll");
    s_Receiver = DeclareClass(image, "UIEventTests", "Receiver", UIComponentBase::s_Class, sizeof(UIComponentBase));
    AddInstanceMethod<&UIComponentBase::Construct>(s_Receiver, ".ctor");
    // The sequence runs from 0 to kEventKindCount - 1, so this class receives every kind.
    AddReceiverMethods(s_Receiver, std::make_integer_sequence<int, kEventKindCount>{});
    s_PressReceiver =
        DeclareClass(image, "UIEventTests", "PressReceiver", UIComponentBase::s_Class, sizeof(UIComponentBase));
    AddInstanceMethod<&UIComponentBase::Construct>(s_PressReceiver, ".ctor");
    // Receives only press, release and click, for cases in which an object must not answer the
    // other events.
    AddReceiverMethods(
        s_PressReceiver,
        std::integer_sequence<int, VirelEngineUI::kIPointerDownReceiver, VirelEngineUI::kIPointerUpReceiver,
                              VirelEngineUI::kIPointerClickReceiver>{});
    s_DerivedSource = DeclareClass(image, "UIEventTests", "DerivedSource", VirelEngineUI::UIInputSource::s_Class,
                                   sizeof(VirelEngineUI::UIInputSource));
    AddInstanceMethod<&UIComponentBase::Construct>(s_DerivedSource, ".ctor");

    OzmirtClass* raycaster = FixedRaycaster::s_Class =
        DeclareClass(image, "UIEventTests", "FixedRaycaster", RaycasterBase::s_Class, sizeof(FixedRaycaster));
    AddInstanceMethod<&UIComponentBase::Construct>(raycaster, ".ctor");
    // The name and the parameter types have to match the base class's method, so that a call
    // through RaycasterBase arrives here.
    AddInstanceMethodTyped<&FixedRaycast>(
        raycaster, "Raycast", TypeOf(CorlibClass("System", "Void")),
        {TypeOf(PointerEventRecord::s_Class), TypeOf(VirelEngine::Events::ManagedListClassOf(RaycastResult::s_Class))},
        managed::kVirtual);
    AddInstanceMethod<&EventCamera>(raycaster, "get_eventCamera", managed::kVirtual);
    AddInstanceMethod<&SortOrder>(raycaster, "get_sortOrderPriority", managed::kVirtual);
    AddInstanceMethod<&RenderOrder>(raycaster, "get_renderOrderPriority", managed::kVirtual);

    OzmirtClass* module = ScriptedModule::s_Class =
        DeclareClass(image, "UIEventTests", "ScriptedModule", InputModuleBase::s_Class, sizeof(ScriptedModule));
    AddInstanceMethod<&ModuleConstruct>(module, ".ctor");
    AddInstanceMethod<&ModuleSupported>(module, "IsModuleSupported", managed::kVirtual);
    AddInstanceMethod<&ModuleWantsActivation>(module, "ShouldActivateModule", managed::kVirtual);
    AddInstanceMethod<&ModuleActivate>(module, "ActivateModule", managed::kVirtual);
    AddInstanceMethod<&ModuleDeactivate>(module, "DeactivateModule", managed::kVirtual);
    AddInstanceMethod<&ModuleProcess>(module, "Process", managed::kVirtual);
}

// The context is the fixture's m_Clock, so the time manager sees time pass only when Frame adds to
// it.
double ReadClock(void* context)
{
    return *static_cast<double*>(context);
}
} // namespace

// Leaves out ended, cancelled and indirect touches. With one moving, one ended and one indirect
// touch the count is 1.
int ScriptedTouches::GetActiveTouchCount() const
{
    int active = 0;
    for (const TouchRecord& touch : touches)
        if (touch.phase != TouchRecord::kEnded && touch.phase != TouchRecord::kCanceled &&
            touch.type != TouchRecord::kIndirectType)
            ++active;
    return active;
}

// The index runs over all stored touches, including those the active count leaves out. Out of
// range it returns false and leaves the output as it was.
bool ScriptedTouches::GetTouch(int index, TouchRecord& touch) const
{
    if (index < 0 || index >= int(touches.size()))
        return false;
    touch = touches[size_t(index)];
    return true;
}

void EventSystemTest::SetUp()
{
    NativeBindingsTest::SetUp();
    ASSERT_NE(nullptr, UIEventHub::s_Class) << "the UI library's event classes are declared";
    // The scripts' assemblies include the UI library's, as the game's data lists them: without
    // it the library's own serializable classes (a trigger table's entries) are neither stored
    // nor copied with their objects.
    MonoManager* scripts = GetMonoManagerPtr();
    ASSERT_NE(nullptr, scripts);
    // A negative slot means that the library is not yet in the script manager's list. Later tests
    // that find it there skip the reload.
    if (scripts->GetImageSlot(ozmirt_image_loaded(VirelEngineUI::kAssembly)) < 0)
    {
        // Starts from the names already listed and adds the library at the end, so the others keep
        // their places. The class tables are built last, from the assemblies just loaded.
        dynamic_array<core::string> names(scripts->GetAssemblyNames());
        names.push_back(core::string(VirelEngineUI::kAssembly));
        scripts->SetAssemblyNames(names);
        scripts->LoadAssemblies();
        scripts->BuildClassTables();
    }
    ASSERT_LE(0, scripts->GetImageSlot(ozmirt_image_loaded(VirelEngineUI::kAssembly)));
    if (s_Receiver == nullptr)
        DeclareTestClasses();
    m_Input.emplace();
    // The source is a member of this fixture, so TearDown has to unset it before the fixture goes
    // away.
    SetTouchSource(&m_Touches);
    TypeRegistry& registry = *GetTypeRegistry();
    // The type has to be registered before a TimeManager can be produced. The registry outlives a
    // test, so this happens only if the type is not there yet.
    if (registry.FindByPersistentId(TimeManager::kPersistentTypeID) == nullptr)
    {
        RegisterTimeManagerClasses(registry);
        registry.InitializeRuntimeTypes();
    }
    m_Time = Object::Produce<TimeManager>();
    // Read before it is replaced, so that TearDown can put it back.
    m_PreviousTime = GetManagerFromTable(ManagerContext::kTimeManager);
    SetManagerInTable(ManagerContext::kTimeManager, m_Time);
    // The clock is set to 0 before the time manager is given it and reset, so each test begins at
    // the same time.
    m_Clock = 0.0;
    m_Time->SetPlatformClock(&ReadClock, &m_Clock);
    m_Time->ResetTime(true);
    m_Console.reset(new ConsoleCapture());
    // Notes the scripts that exist before the test, so that TearDown deletes only those added
    // since.
    m_ScriptsBefore.assign(GetMonoManagerPtr()->GetScripts().begin(), GetMonoManagerPtr()->GetScripts().end());
    EventLog().clear();
    Throwing().clear();
    ClickCounts().clear();
    OnSelect() = nullptr;
    Raycasters().clear();
}

void EventSystemTest::TearDown()
{
    NativeBindingsTest::TearDown();
    // A copy, because RemoveScript changes the manager's own list while the loop runs.
    const std::vector<int32_t> scripts(GetMonoManagerPtr()->GetScripts().begin(),
                                       GetMonoManagerPtr()->GetScripts().end());
    for (int32_t id : scripts)
        if (std::find(m_ScriptsBefore.begin(), m_ScriptsBefore.end(), id) == m_ScriptsBefore.end())
            if (Object* script = Object::IDToPointer(id))
            {
                // Taken off the manager's list first, so that the list does not keep the id of a
                // deleted script.
                GetMonoManagerPtr()->RemoveScript(id);
                Object::Delete(script);
            }
    // The earlier manager goes back into the table before the test's own is deleted.
    SetManagerInTable(ManagerContext::kTimeManager, m_PreviousTime);
    Object::Delete(m_Time);
    SetTouchSource(nullptr);
    m_Input.reset();
    m_Console.reset();
    m_Hubs.clear();
    Raycasters().clear();
}

OzmirtClass* EventSystemTest::ReceiverClass()
{
    return s_Receiver;
}
OzmirtClass* EventSystemTest::PressReceiverClass()
{
    return s_PressReceiver;
}
OzmirtClass* EventSystemTest::DerivedSourceClass()
{
    return s_DerivedSource;
}

// The class is set before the behaviour joins the game object, and the managed instance is fetched
// after that.
OzmirtObject* EventSystemTest::AddScript(::GameObject* go, OzmirtClass* klass)
{
    MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
    behaviour->SetClass(klass);
    go->AddComponentInternal(behaviour);
    OzmirtObject* instance = behaviour->GetInstance();
    // Frame updates only what is noted here. The id is stored instead of a pointer, so a hub
    // destroyed during a test can be recognised and skipped.
    if (klass == UIEventHub::s_Class)
        m_Hubs.push_back(behaviour->GetInstanceID());
    return instance;
}

// Tests compare the returned pointer with the hub's fields, which relies on repeated calls for one
// object giving the same wrapper.
VirelEngine::GameObject* EventSystemTest::ManagedGo(::GameObject* go)
{
    return reinterpret_cast<VirelEngine::GameObject*>(ManagedRuntime::GetOrCreateManagedObject(go));
}

::Camera* EventSystemTest::MakeCamera(const char* name, float depth)
{
    TypeRegistry& registry = *GetTypeRegistry();
    // Camera types are registered when a test first asks for a camera, since most tests of the hub
    // do without one.
    if (registry.FindByPersistentId(::Camera::kPersistentTypeID) == nullptr)
    {
        RegisterCameraClasses(registry);
        registry.InitializeRuntimeTypes();
    }
    ::Camera* camera = Object::Produce<::Camera>();
    camera->SetDepth(depth);
    MakeGameObject(name)->AddComponentInternal(camera);
    return camera;
}

::Behaviour* EventSystemTest::NativeBehaviour(OzmirtObject* component)
{
    // Neither cast is checked, so the component must have a living native side that is a
    // Behaviour.
    return static_cast<::Behaviour*>(
        static_cast<Object*>(reinterpret_cast<VirelEngine::Object*>(component)->m_NativeObject));
}

// Runs the body as managed code and reports an exception as a test failure without ending the
// test. Values the body was to set may therefore be unset afterwards. The message is built only on
// failure, so a null exception is not asked for its class.
void EventSystemTest::AsScript(const std::function<void()>& body)
{
    OzmirtObject* raised = virelenginetest::RunAsManaged(body);
    EXPECT_EQ(nullptr, raised) << virelenginetest::ClassNameOf(raised) << ": " << virelenginetest::MessageOf(raised);
}

// The order matters: the clock moves first, then the time manager reads it, then the input axes
// are updated, and only then do the hubs run, so they see the time and input of this frame.
void EventSystemTest::Frame(float seconds)
{
    m_Clock += double(seconds);
    m_Time->UpdateFrameTime();
    m_Input->Get()->UpdateAxes(seconds);
    OzmirtMethod* update = virelenginetest::FindMethod(UIEventHub::s_Class, "Update", 0);
    for (int32_t id : m_Hubs)
    {
        // The engine updates enabled behaviours of active objects only.
        auto* hub = dynamic_cast<MonoBehaviour*>(Object::IDToPointer(id));
        // A destroyed hub gives null from the lookup and is passed over, like a disabled one or
        // one on an inactive object.
        if (hub == nullptr || !hub->GetEnabled() || !hub->GetGameObject().IsActiveInHierarchy())
            continue;
        const virelenginetest::CallResult result = virelenginetest::Call(update, hub->GetInstance());
        // An exception from one hub is reported, and the remaining hubs still get their update.
        EXPECT_EQ(nullptr, result.exception) << virelenginetest::MessageOf(result.exception);
    }
    // Comes after the hubs, so that they have read this frame's input before it is closed.
    m_Input->Get()->EndFrame();
}

std::vector<std::string> EventSystemTest::TakeEvents()
{
    std::vector<std::string> events;
    // The swap empties the shared log, so each call returns only what was logged since the one
    // before.
    events.swap(EventLog());
    return events;
}
} // namespace uievents
