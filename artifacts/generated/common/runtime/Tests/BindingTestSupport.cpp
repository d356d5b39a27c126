/*
 * Runs test bodies inside a managed method and reads back what they raised, and finds the native
 * function behind a managed signature. A body is parked in a shared pointer and called by the
 * native half of one static managed method, so an exception unwinds to the runtime's invoke. A
 * signature is resolved to an entry by the runtime, and the entry to a function through a map
 * filled by repeating the registration with a recorder installed. The fixture prepares the classes
 * before a test and deletes the objects made by it afterwards.
 */
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/BindingsLibrary.h"

#include <map>

namespace bindingstest
{
namespace
{
// Points at the caller's function object without owning it, so it is valid just while RunAsManaged
// is on the stack.
const std::function<void()>* s_Body = nullptr;

void RunBody()
{
    (*s_Body)();
}

OzmirtMethod* BoundaryMethod()
{
    // Kept for the whole process, so the image and its class are declared once however many bodies
    // run.
    static OzmirtMethod* s_Method = nullptr;
    if (s_Method == nullptr)
    {
        scriptstest::Get();
        OzmirtImage* image = ozmirt_image_create("BindingsTests.dll");
        OzmirtClass* klass = ozmirt::DeclareClass(image, "BindingsTests", "Boundary",
                                                  ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
        s_Method = ozmirt::AddStaticMethod<&RunBody>(klass, "Run");
    }
    return s_Method;
}

void RecordLogEntry(void* userData, const LogEntry* entry, LogType type, bool)
{
    static_cast<LogRecord*>(userData)->entries.push_back(std::string(entry->file) + ":" + std::to_string(entry->line) +
                                                         ":" + std::to_string(int(type)) + ":" + entry->message);
}

bool QuietConsole(int, const char*, va_list)
{
    return false;
}
} // namespace

LogRecord::LogRecord()
{
    // The record's own address is the user data, so it must not move while registered; the deleted
    // copy operations keep to that.
    GetGlobalCallbackTable().logMessage.Register(&RecordLogEntry, this);
    SetConsoleHook(&QuietConsole);
}

LogRecord::~LogRecord()
{
    SetConsoleHook(nullptr);
    // The function and pointer must be the pair given at registration for the entry to be found.
    GetGlobalCallbackTable().logMessage.Unregister(&RecordLogEntry, this);
}

std::string ToStd(OzmirtString* string)
{
    return std::string(ManagedRuntime::StringToEngineString(string).c_str());
}

Raised RunAsManaged(const std::function<void()>& body)
{
    OzmirtMethod* method = BoundaryMethod();
    // The outer body is saved because a body may itself call RunAsManaged; without the restore,
    // the outer pointer would be lost.
    const std::function<void()>* outer = s_Body;
    s_Body = &body;
    OzmirtObject* exception = nullptr;
    // An exception comes back through the last argument instead of unwinding through this
    // function, so the restore below runs either way.
    ozmirt_runtime_invoke(method, nullptr, nullptr, &exception);
    s_Body = outer;
    Raised raised;
    if (exception == nullptr)
        return raised;
    OzmirtClass* klass = ozmirt_object_get_class(exception);
    raised.className = std::string(ozmirt_class_get_namespace(klass)) + "." + ozmirt_class_get_name(klass);
    raised.message = ToStd(ozmirt_exception_get_message(exception));
    if (raised.className == "System.ArgumentNullException")
    {
        // The field belongs to the parent class, ArgumentException, so it is looked up there; its
        // offset counts from the start of the object.
        OzmirtField* field = ozmirt_class_get_field_from_name(ozmirt_class_get_parent(klass), "m_paramName");
        if (field != nullptr)
            raised.parameterName = ToStd(
                *reinterpret_cast<OzmirtString**>(reinterpret_cast<char*>(exception) + ozmirt_field_get_offset(field)));
    }
    return raised;
}

namespace
{
// The recorder callback takes no user data, so the map being filled is handed to it here.
std::map<const void*, const void*>* s_NativeFunctions = nullptr;

void RecordNativeFunction(const Bindings::InternalCallBinding& call)
{
    (*s_NativeFunctions)[call.entry] = call.function;
}

// The native function behind an entry the start-up step registers (registering the rows again
// puts the same entries under the same names).
const void* NativeFunctionOf(const void* entry)
{
    static std::map<const void*, const void*> s_Functions;
    if (s_Functions.empty())
    {
        s_NativeFunctions = &s_Functions;
        Bindings::SetInternalCallRecorder(&RecordNativeFunction);
        RegisterAllInternalCalls();
        Bindings::SetInternalCallRecorder(nullptr);
        s_NativeFunctions = nullptr;
    }
    // An entry that was registered by something else has no row in the map and gives null.
    const auto found = s_Functions.find(entry);
    return found != s_Functions.end() ? found->second : nullptr;
}
} // namespace

// Both checks record a failure without ending the test, so a caller must assert on the pointer
// before calling it.
const void* ResolveOrFail(const char* signature)
{
    scriptstest::Get();
    const void* entry = ozmirt_resolve_internal_call(signature);
    EXPECT_NE(nullptr, entry) << signature;
    if (entry == nullptr)
        return nullptr;
    const void* function = NativeFunctionOf(entry);
    EXPECT_NE(nullptr, function) << signature << " is not a binding of the engine's table";
    return function;
}

void UseEngineExceptionClass()
{
    const scriptstest::CoreClasses& core = scriptstest::Get().core;
    OzmirtClass* exception = ozmirt::CorlibClass("System", "Exception");
    // The size is that of System.Exception itself, so the class adds no instance fields.
    scriptstest::EnsureCoreClass("VirelException", exception, ozmirt_class_instance_size(exception));
    ManagedRuntime::SetEngineExceptionImage(core.image);
}

void BindingTest::SetUp()
{
    ASSERT_NE(nullptr, scriptstest::PrepareTypeRegistryWithTransforms());
    scriptstest::GetManager();
    Transform::InitializeClass();
    UseEngineExceptionClass();
}

// Objects are kept by instance ID, so one that the test has already deleted resolves to null and
// is skipped.
void BindingTest::TearDown()
{
    // Made fathers first: deleting backwards takes every child out of a live tree.
    for (size_t i = m_GameObjects.size(); i-- > 0;)
        if (Object* object = Object::IDToPointer(m_GameObjects[i]))
            ObjectTestSupport::DeleteGameObjectWithComponents(static_cast<GameObject*>(object));
    m_GameObjects.clear();
    Transform::CleanupClass();
}

GameObject* BindingTest::MakeGameObject(const char* name, GameObject* father, bool active)
{
    GameObject* go = scriptstest::MakeGameObjectWithTransform(name, father, active);
    m_GameObjects.push_back(go->GetInstanceID());
    return go;
}

OzmirtObject* BindingTest::Managed(Object* object)
{
    return ManagedRuntime::GetOrCreateManagedObject(object);
}
} // namespace bindingstest
