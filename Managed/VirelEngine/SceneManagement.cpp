/*
 * Declares the scene classes to the script runtime and carries calls both ways between scripts and
 * the engine. A load request from either LoadSceneAsync overload ends in one internal call; a
 * notification travels the other way, from an Internal_ method through a delegate slot in the
 * static data of SceneManager to whatever a script stored there. DeclareSceneManagementClasses has
 * to run first, because it fills the class pointers and sizes the static data that the slots live
 * in. AsyncOperation must already be declared by then.
 */
#include "Managed/VirelEngine/SceneManagement.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/ValueTypeDeclare.h"

#include <cstddef>

namespace VirelEngine
{
namespace SceneManagement
{
namespace
{
constexpr const char kNamespace[] = "VirelEngine.SceneManagement";

// The text and the template arguments must agree in order and type. The load mode crosses as a
// Boolean, not as the enum.
const InternalCall<AsyncOperation*(OzmirtString*, int32_t, bool, bool)> s_LoadSceneAsyncNameIndexInternal(
    "VirelEngine.SceneManagement.SceneManager::LoadSceneAsyncNameIndexInternal(System.String,System.Int32,"
    "System.Boolean,System.Boolean)");

// Layout of the static data block. Each member is registered at its offsetof below, so native code
// and script code reach the same slot; a new member needs its own AddField call.
struct SceneManagerStatics
{
    OzmirtObject* sceneLoaded;
    OzmirtObject* sceneUnloaded;
    OzmirtObject* activeSceneChanged;
};

// Class initialization comes before the block is fetched, so no caller reads a slot ahead of it.
SceneManagerStatics* Statics()
{
    ozmirt::EnsureClassInitialized(SceneManager::s_Class);
    return static_cast<SceneManagerStatics*>(ozmirt_class_get_static_data(SceneManager::s_Class));
}

// A null handler is the normal state until a script assigns one. Each entry of arguments points to
// a value, not to a boxed object.
void InvokeIfSet(OzmirtObject* handler, void** arguments)
{
    if (handler != nullptr)
        ozmirt::InvokeDelegate(handler, arguments);
}

int32_t SceneGetHandle(Scene* self)
{
    return self->m_Handle;
}

// These two wrappers give the registration one unambiguous function each, since the address of the
// overloaded LoadSceneAsync does not name a single signature.
AsyncOperation* LoadByName(OzmirtString* sceneName)
{
    return SceneManager::LoadSceneAsync(sceneName);
}
AsyncOperation* LoadByNameAndMode(OzmirtString* sceneName, int32_t mode)
{
    return SceneManager::LoadSceneAsync(sceneName, mode);
}
} // namespace

OzmirtClass* Scene::s_Class = nullptr;
OzmirtClass* SceneManager::s_Class = nullptr;
OzmirtClass* SceneManager::s_LoadSceneModeClass = nullptr;
OzmirtClass* SceneManager::s_SceneLoadedClass = nullptr;
OzmirtClass* SceneManager::s_SceneUnloadedClass = nullptr;
OzmirtClass* SceneManager::s_ActiveSceneChangedClass = nullptr;

OzmirtObject** SceneManager::SceneLoadedField()
{
    return &Statics()->sceneLoaded;
}
OzmirtObject** SceneManager::SceneUnloadedField()
{
    return &Statics()->sceneUnloaded;
}
OzmirtObject** SceneManager::ActiveSceneChangedField()
{
    return &Statics()->activeSceneChanged;
}

// Passing false for additive gives the same request as the other overload with
// kLoadSceneModeSingle.
AsyncOperation* SceneManager::LoadSceneAsync(OzmirtString* sceneName)
{
    return LoadSceneAsyncNameIndexInternal(sceneName, -1, false, false);
}

// Only the exact additive value adds: mode 1 sends true, while 0 or an undeclared value such as 2
// sends false and loads as single.
AsyncOperation* SceneManager::LoadSceneAsync(OzmirtString* sceneName, int32_t mode)
{
    return LoadSceneAsyncNameIndexInternal(sceneName, -1, mode == kLoadSceneModeAdditive, false);
}

AsyncOperation* SceneManager::LoadSceneAsyncNameIndexInternal(OzmirtString* sceneName, int32_t buildIndex,
                                                              bool additive, bool mustCompleteNextFrame)
{
    return s_LoadSceneAsyncNameIndexInternal(sceneName, buildIndex, additive, mustCompleteNextFrame);
}

// The parameters are local copies, so their addresses hold for the whole call. The slot is read
// once, so the handler tested for null is the one invoked even if a listener replaces the field
// meanwhile.
void SceneManager::Internal_SceneLoaded(Scene scene, int32_t mode)
{
    void* arguments[] = {&scene, &mode};
    InvokeIfSet(*SceneLoadedField(), arguments);
}

void SceneManager::Internal_SceneUnloaded(Scene scene)
{
    void* arguments[] = {&scene};
    InvokeIfSet(*SceneUnloadedField(), arguments);
}

// Both arguments have the same type, so no type check would notice a swap: previous must stay
// first.
void SceneManager::Internal_ActiveSceneChanged(Scene previous, Scene next)
{
    void* arguments[] = {&previous, &next};
    InvokeIfSet(*ActiveSceneChangedField(), arguments);
}
} // namespace SceneManagement
} // namespace VirelEngine

// Order matters here: Scene and the mode enum come first, the delegate classes are built over
// them, and the static fields are typed by those delegates.
void DeclareSceneManagementClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    using namespace VirelEngine::SceneManagement;
    constexpr const char* ns = kNamespace;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* int32 = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* boolean = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* string = TypeOf(CorlibClass("System", "String"));

    Scene::s_Class = DeclareValueType(image, ns, "Scene", int32_t(sizeof(Scene)));
    OzmirtClass* mode = SceneManager::s_LoadSceneModeClass =
        DeclareEnum(image, ns, "LoadSceneMode", CorlibClass("System", "Int32"));
    SceneManager::s_Class =
        DeclareClass(image, ns, "SceneManager", CorlibClass("System", "Object"), kOzmirtObjectHeaderSize,
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    if (Scene::s_Class == nullptr || mode == nullptr || SceneManager::s_Class == nullptr ||
        AsyncOperation::s_Class == nullptr)
        return;

    OzmirtClass* scene = Scene::s_Class;
    // Instance offsets count from the start of the boxed object, so the header size is added:
    // m_Handle, at 0 in the struct, lands directly after the header.
    AddField(scene, "m_Handle", int32, kOzmirtObjectHeaderSize + int32_t(offsetof(Scene, m_Handle)),
             kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&SceneGetHandle>(scene, "get_handle", kOzmirtMethodAttrAssembly);
    declare::AddHashAndEquals<Scene>(scene);

    OzmirtType* modeType = TypeOf(mode);
    OzmirtType* sceneType = TypeOf(scene);
    OzmirtClass* manager = SceneManager::s_Class;
    // The notifications' delegates are the listener delegates over their argument types, so a
    // listener of an engine event with those arguments serves here too.
    OzmirtClass* const loadedArguments[] = {scene, mode};
    OzmirtClass* const changedArguments[] = {scene, scene};
    SceneManager::s_SceneLoadedClass = Events::ListenerDelegateOver(loadedArguments, 2);
    SceneManager::s_SceneUnloadedClass = Events::ListenerDelegateOver(&scene, 1);
    SceneManager::s_ActiveSceneChangedClass = Events::ListenerDelegateOver(changedArguments, 2);
    // Without all three delegate classes the static fields could not be typed, so the manager is
    // left with no fields or methods.
    if (SceneManager::s_SceneLoadedClass == nullptr || SceneManager::s_SceneUnloadedClass == nullptr ||
        SceneManager::s_ActiveSceneChangedClass == nullptr)
        return;
    SetStaticDataSize(manager, int32_t(sizeof(SceneManagerStatics)));
    const uint32_t privateStatic = kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic;
    // Static offsets count from the start of the static block, so no header is added: with 8-byte
    // pointers the three fields sit at 0, 8 and 16 of 24 bytes.
    AddField(manager, "sceneLoaded", TypeOf(SceneManager::s_SceneLoadedClass),
             offsetof(SceneManagerStatics, sceneLoaded), privateStatic);
    AddField(manager, "sceneUnloaded", TypeOf(SceneManager::s_SceneUnloadedClass),
             offsetof(SceneManagerStatics, sceneUnloaded), privateStatic);
    AddField(manager, "activeSceneChanged", TypeOf(SceneManager::s_ActiveSceneChangedClass),
             offsetof(SceneManagerStatics, activeSceneChanged), privateStatic);
    OzmirtType* operation = TypeOf(AsyncOperation::s_Class);
    // The typed form spells out the managed signature because the C++ mode is a plain int32_t,
    // which cannot say that scripts pass LoadSceneMode.
    AddStaticMethodTyped<&LoadByName>(manager, "LoadSceneAsync", operation, {string});
    AddStaticMethodTyped<&LoadByNameAndMode>(manager, "LoadSceneAsync", operation, {string, modeType});
    AddStaticMethodTyped<&SceneManager::LoadSceneAsyncNameIndexInternal>(manager, "LoadSceneAsyncNameIndexInternal",
                                                                         operation, {string, int32, boolean, boolean},
                                                                         kOzmirtMethodAttrPrivate);
    AddStaticMethodTyped<&SceneManager::Internal_SceneLoaded>(manager, "Internal_SceneLoaded", voidType,
                                                              {sceneType, modeType}, kOzmirtMethodAttrPrivate);
    AddStaticMethod<&SceneManager::Internal_SceneUnloaded>(manager, "Internal_SceneUnloaded", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&SceneManager::Internal_ActiveSceneChanged>(manager, "Internal_ActiveSceneChanged",
                                                                kOzmirtMethodAttrPrivate);
}
