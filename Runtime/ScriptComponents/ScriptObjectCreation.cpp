/*
 * Carries out what script code asks for when it destroys objects, creates scriptable objects and
 * game objects, or adds components. The destroy functions check a hide flag and then hand the
 * object on, either to the delayed-call queue or to an installed hook. The functions that create
 * objects make the native object first and tie a managed instance to it afterwards. Disabling and
 * start-up calls can run script code that destroys the very object being worked on, so its
 * instance id is kept and looked up again before the object is used further.
 */
#include "Runtime/ScriptComponents/ScriptObjectCreation.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Objects/Behaviour.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Transform/Transform.h"

#include <cmath>

namespace
{
const char kDefaultGameObjectName[] = "New Game Object";

void DisableBehaviours(GameObject& gameObject)
{
    // Disabling runs OnDisable in scripts, which may remove components: the count is read again.
    for (size_t i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Virel::Component& component = gameObject.GetComponentAtIndex(i);
        if (component.Is<Behaviour>())
            static_cast<Behaviour&>(component).SetEnabled(false);
    }
}

// The behaviours of the game object and of its direct children (not deeper), by id, so that a
// script that destroys something while being disabled leaves nothing dangling here.
void DisableBehavioursOfGameObjectAndChildren(GameObject& gameObject)
{
    dynamic_array<int32_t> ids(kMemTempAlloc);
    // The object itself goes in first, so its behaviours are disabled before those of its
    // children. With two children the list holds three ids.
    ids.push_back(gameObject.GetInstanceID());
    if (Transform* transform = gameObject.QueryComponent<Transform>())
    {
        for (size_t i = 0; i < transform->GetChildCount(); ++i)
        {
            GameObject* child = transform->GetChild(i)->GetGameObjectPtr();
            if (child != nullptr)
                ids.push_back(child->GetInstanceID());
        }
    }
    for (int32_t id : ids)
    {
        // An id whose object has gone by now gives null and is passed over; the type test is what
        // permits the cast below.
        Object* object = Object::IDToPointer(id);
        if (object != nullptr && object->Is<GameObject>())
            DisableBehaviours(static_cast<GameObject&>(*object));
    }
}

// Both ways of creating a scriptable object get their native half here. The caller has to test for
// null and then call SetClass.
MonoBehaviour* CreateScriptObject()
{
    return Object::Produce<MonoBehaviour>(0, kMemBaseObject);
}
} // namespace

bool CheckDestroyAllowed(Object* object)
{
    // Null passes, so a caller that goes on to use the object needs its own null test. The flag is
    // one bit, 1u << 6 or 64: hide flags of 65 are refused, hide flags of 1 are not.
    if (object == nullptr || (object->GetHideFlags() & kHideFlagDontDestroy) == 0)
        return true;
    ErrorStringObjectMsg(object->GetInstanceID(), "Destroying object \"%s\" is not allowed at this time.",
                         object->GetName());
    return false;
}

void DestroyObjectDelayed(int32_t instanceId, float delay)
{
    if (!IsPlayModeActive())
    {
        ErrorString("Destroy may not be called from edit mode! Use DestroyImmediate instead.\nAlso think twice if you "
                    "really want to destroy something in edit mode. Since this will destroy objects permanently.");
        return;
    }
    if (instanceId == 0)
        return;
    // A NaN also fails the delay <= 0 test further down, so without this exit it would go straight
    // to the queue.
    if (std::isnan(delay))
    {
        // The delayed calls are ordered by due time; one that compares with nothing breaks it.
        ErrorStringObjectMsg(instanceId, "Destroy was given a delay that is not a number; the object is kept.");
        return;
    }
    // Resolving may load the object, so it waits until the mode, the id and the delay have been
    // accepted.
    Object* object = PPtr<Object>::Resolve(instanceId);
    if (object == nullptr)
        return;
    // Zero and negative delays both mean now: 0 and -1 disable at once, while 0.5 leaves the
    // behaviours enabled here and only queues the destruction.
    if (delay <= 0.0f)
    {
        if (object->Is<Behaviour>())
            static_cast<Behaviour*>(object)->SetEnabled(false);
        else if (object->Is<GameObject>())
            DisableBehavioursOfGameObjectAndChildren(static_cast<GameObject&>(*object));
        // OnDisable ran in scripts; the object may be gone already.
        object = Object::IDToPointer(instanceId);
        if (object == nullptr)
            return;
    }
    // The protection check comes last and uses the pointer looked up again, so it sees the hide
    // flags as OnDisable left them.
    if (CheckDestroyAllowed(object))
        ScheduleGameObjectDestroy(object, delay);
}

void DestroyObjectFromScript(Object* object, bool /*allowDestroyingAssets*/)
{
    if (object == nullptr || !CheckDestroyAllowed(object))
        return;
    // Fetched only after the protection check, so a protected object logs its own refusal even
    // when no hook is installed.
    DestroyObjectImmediateFunction destroy = GetDestroyObjectImmediateHook();
    if (destroy == nullptr)
    {
        ErrorStringObjectMsg(object->GetInstanceID(),
                             "The object \"%s\" cannot be destroyed: the player's destroy is not installed.",
                             object->GetName());
        return;
    }
    // The second argument is fixed at false; the flag passed by the script is never read.
    destroy(object, false);
}

ScriptingObjectPtr CreateScriptableObjectFromType(ScriptingObjectPtr type, bool awake)
{
    ScriptingClassPtr klass = type != nullptr ? ManagedRuntime::ClassFromTypeObject(type) : nullptr;
    if (klass == nullptr)
        return nullptr;
    MonoBehaviour* behaviour = CreateScriptObject();
    if (behaviour == nullptr)
        return nullptr;
    // Taken while the object surely exists: after script code has run, the pointer can no longer
    // be asked for its id.
    const int32_t id = behaviour->GetInstanceID();
    behaviour->SetClass(klass);
    if (!behaviour->HasInstance())
    {
        // Nothing can reach an object without an instance: it would only linger.
        Object::Delete(behaviour);
        return nullptr;
    }
    if (awake)
    {
        MonoBehaviour::InitializeNewObject(*behaviour, true);
        // The start-up calls may have destroyed the object. The lookup by id finds that out
        // without touching the old pointer.
        if (Object::IDToPointer(id) == nullptr)
            return nullptr;
    }
    return behaviour->GetInstance();
}

// Here the managed object came first, so SetClass is handed that object as the instance. The
// start-up calls run in every case, while CreateScriptableObjectFromType leaves them to its awake
// argument.
void CreateScriptableObjectForManagedObject(ScriptingObjectPtr managed)
{
    // A cached pointer means that the managed object already has its native half; going on would
    // make a second one.
    if (managed == nullptr || ManagedRuntime::GetCachedPtr(managed) != nullptr)
        return;
    ScriptingClassPtr klass = ManagedRuntime::GetObjectClass(managed);
    const char* nameSpace = ManagedRuntime::GetClassNamespace(klass);
    const char* name = ManagedRuntime::GetClassName(klass);
    if (nameSpace == nullptr)
        nameSpace = "";
    WarningStringMsg("%s%s%s must be instantiated using the ScriptableObject.CreateInstance method instead of new %s.",
                     nameSpace, nameSpace[0] != '\0' ? "." : "", name, name);
    MonoBehaviour* behaviour = CreateScriptObject();
    if (behaviour == nullptr)
        return;
    behaviour->SetClass(klass, managed);
    MonoBehaviour::InitializeNewObject(*behaviour, true);
}

GameObject* CreateGameObjectForScript(const char* name)
{
    // Only null takes the default name. An empty string is passed on as it is.
    return CreateGameObject(name != nullptr ? name : kDefaultGameObjectName, {"Transform"});
}

void CreateGameObjectForManagedObject(ScriptingObjectPtr managed, const char* name)
{
    GameObject* gameObject = CreateGameObjectForScript(name);
    if (gameObject != nullptr && managed != nullptr)
        ManagedRuntime::BindManagedObject(managed, gameObject);
}

// Narrows the request step by step, from type object to class, from class to native type and, for
// a script class, to its script asset. AddComponent is called only when all of these are known, so
// the early returns leave the game object unchanged.
ScriptingObjectPtr AddComponentForScript(GameObject& gameObject, ScriptingObjectPtr type)
{
    ScriptingClassPtr klass = type != nullptr ? ManagedRuntime::ClassFromTypeObject(type) : nullptr;
    if (klass == nullptr)
    {
        WarningStringObject("AddComponent asking for invalid type", gameObject.GetInstanceID());
        return nullptr;
    }
    const CoreModuleClassCache* core = GetCoreModuleClassCache();
    if (core != nullptr && klass == core->m_MonoBehaviour)
    {
        ErrorStringObjectMsg(gameObject.GetInstanceID(),
                             "AddComponent with MonoBehaviour is not allowed. Create a class that "
                             "derives from MonoBehaviour and add it instead.");
        return nullptr;
    }
    MonoManager* manager = GetMonoManagerPtr();
    // Without a script manager no native type can be found, so the request ends in the same
    // warning as an unknown class.
    const TypeRecord* nativeType = manager != nullptr ? manager->NativeTypeByClassName(klass) : nullptr;
    if (nativeType == nullptr)
    {
        LogMessageFormat(kLogModeWarning, gameObject.GetInstanceID(), __FILE__, __LINE__,
                         "AddComponent asking for \"%s\" which is not a Virel engine type.",
                         ManagedRuntime::GetClassName(klass));
        return nullptr;
    }
    MonoScript* script = nullptr;
    bool madeHere = false;
    // A native type was found, which means the manager is not null; it is used without another
    // test here and in the cleanup below.
    if (nativeType == MonoBehaviour::GetTypeStatic())
    {
        script = manager->FindScriptByClass(klass);
        // Remembered so that the cleanup takes back only an asset made by this call. One that was
        // already registered must stay.
        madeHere = script == nullptr;
        if (madeHere)
            script = MonoScript::CreateForClass(klass);
        if (script == nullptr)
            return nullptr;
    }
    core::string error;
    Virel::Component* component =
        AddComponent(gameObject, nativeType, nativeType == MonoBehaviour::GetTypeStatic() ? klass : nullptr, &error);
    // The refusal's reason is shown as a plain message pointing at the game object.
    if (!error.empty())
        LogMessageFormat(kLogModeLog, gameObject.GetInstanceID(), __FILE__, __LINE__, "%s", error.c_str());
    // A missing component with an empty error text does not count as a refusal, and the asset then
    // stays registered.
    if (component == nullptr && madeHere && !error.empty())
    {
        // A script asset made only for this refused call would be left for nobody.
        manager->RemoveScript(script->GetInstanceID());
        // Deleted after RemoveScript, because the id for that call is read from the script while
        // it still exists.
        Object::Delete(script);
    }
    return ManagedRuntime::GetOrCreateManagedObject(component);
}
