#include "Runtime/ScriptComponents/ScriptObjectCreation.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Objects/Behaviour.h"
#include "Runtime/Objects/BuiltinMessages.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Scripting/MonoScriptCache.h"
#include "Runtime/ScriptComponents/ManagedAttributeManager.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Transform/Transform.h"

#include <cmath>
#include <cstdarg>

namespace
{
const char kDefaultGameObjectName[] = "New Game Object";

void LogError(int32_t instanceId, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogError(int32_t instanceId, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const core::string message = VFormat(format, args);
    va_end(args);
    ErrorStringObject(message.c_str(), instanceId);
}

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
        Object* object = Object::IDToPointer(id);
        if (object != nullptr && object->Is<GameObject>())
            DisableBehaviours(static_cast<GameObject&>(*object));
    }
}

// The reason a found script cannot be added, or null.
const char* ScriptRefusalFormat(const MonoScript& script)
{
    const int32_t code = script.GetScriptType();
    if (code == kScriptTypeMonoBehaviour)
        return nullptr;
    if (code == kScriptTypeClassDoesNotExist)
        return "Can't add script behaviour %s. The scripts file name does not match the name of the class defined in "
               "the script!";
    if (script.IsEditorScript())
        return "Can't add script behaviour %s because it is an editor script. To attach a script it needs to be "
               "outside the 'Editor' folder.";
    switch (code)
    {
    case kScriptTypeClassIsInterface:
        return "Can't add script behaviour %s. The script can't be an interface!";
    case kScriptTypeClassIsAbstract:
        return "Can't add script behaviour %s. The script class can't be abstract!";
    case kScriptTypeNotInitialized:
        return "Script %s has not finished compilation yet. Please wait until compilation of the script has finished "
               "and try again.";
    case kScriptTypeClassIsGeneric:
        return "Can't add script behaviour %s. Generic MonoBehaviours are not supported!";
    default:
        return "Can't add script behaviour %s. The script needs to derive from MonoBehaviour!";
    }
}

// The single-instance declaration of the script class's ancestry, checked against the script
// components already on the game object.
bool CheckSingleInstanceScript(GameObject& gameObject, const MonoScript& script, ScriptingClassPtr klass)
{
    ManagedAttributeManager* attributes = GetManagedAttributeManager();
    ScriptingClassPtr declaring =
        attributes != nullptr ? attributes->GetParentTypeDisallowingMultipleInclusion(klass) : nullptr;
    if (declaring == nullptr)
        return true;
    for (size_t i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Virel::Component& component = gameObject.GetComponentAtIndex(i);
        if (!component.IsScriptComponent())
            continue;
        ScriptingClassPtr existing = static_cast<MonoBehaviour&>(component).GetManagedClass();
        if (existing == nullptr || !ManagedRuntime::IsDerivedFrom(existing, declaring))
            continue;
        const char* scriptName = script.GetScriptClassName().c_str();
        const char* existingName = ManagedRuntime::GetClassName(existing);
        if (existing == declaring)
            LogError(gameObject.GetInstanceID(),
                     "Can't add '%s' to %s because a '%s' is already added to the game object!", scriptName,
                     gameObject.GetName(), existingName);
        else
            LogError(gameObject.GetInstanceID(),
                     "Can't add '%s' to %s because a '%s' is already added to the game object!\nA GameObject can only "
                     "contain one '%s' component.",
                     scriptName, gameObject.GetName(), existingName, ManagedRuntime::GetClassName(declaring));
        return false;
    }
    return true;
}

// The rules a new component of the type must pass on the game object; refusals are logged.
bool ValidateAddition(GameObject& gameObject, const TypeRecord& type)
{
    const int32_t id = gameObject.GetInstanceID();
    if (gameObject.IsBeingDestroyed())
    {
        LogError(id, "Can't add component to object that is being destroyed.");
        return false;
    }
    if (!type.IsDerivedFrom(Virel::Component::GetTypeStatic()))
    {
        LogError(id, "Can't add component because '%s' is not derived from Component.", type.className);
        return false;
    }
    const bool isTransform = type.IsDerivedFrom(Transform::GetTypeStatic());
    if (isTransform && gameObject.QueryComponent<Transform>() != nullptr)
    {
        // Swapping a transform for one of another class keeps the tree; that path is the
        // player's component rules, which are not here yet.
        LogError(id, "Can't add a %s component because one is already added.", Transform::GetTypeStatic()->className);
        return false;
    }
    // Script components are the one kind a game object may hold any number of here.
    if (&type != MonoBehaviour::GetTypeStatic() && gameObject.FindComponentOfType(&type) != nullptr)
    {
        LogError(id, "Can't add component '%s' to %s because such a component is already added to the game object!",
                 type.className, gameObject.GetName());
        return false;
    }
    if (type.isAbstract != 0)
    {
        LogError(id,
                 "Cannot add component of type '%s' because it is abstract. Add component of type that is derived from "
                 "'%s' instead.",
                 type.className, type.className);
        return false;
    }
    return true;
}

Virel::Component* CreateAndAttach(GameObject& gameObject, const TypeRecord& type, MonoScript* script)
{
    Object* created =
        Object::CreateByType(Virel::Component::GetTypeStatic(), &type, 0, kMemBaseObject, kCreateObjectDefault);
    if (created == nullptr)
    {
        LogError(gameObject.GetInstanceID(), "Failure to create component of type '%s' (0x%08X)", type.className,
                 static_cast<uint32_t>(type.persistentTypeID));
        return nullptr;
    }
    Virel::Component* component = static_cast<Virel::Component*>(created);
    const int32_t componentId = component->GetInstanceID();
    component->Reset();
    if (type.IsDerivedFrom(Transform::GetTypeStatic()))
        gameObject.InsertComponentFirst(component);
    else
        gameObject.AddComponentInternal(component);
    if (script != nullptr && component->IsScriptComponent())
    {
        // Binding runs Awake and OnEnable, which may destroy what was just made.
        static_cast<MonoBehaviour*>(component)->SetScript(script->GetInstanceID());
        if (Object::IDToPointer(componentId) == nullptr)
            return nullptr;
    }
    component->Reset();
    component->SmartReset();
    MessageData data;
    data.SetPointer(Virel::Component::GetTypeStatic(), component);
    gameObject.SendMessage(kDidAddComponent, data);
    if (Object::IDToPointer(componentId) == nullptr)
        return nullptr;
    component->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return Object::IDToPointer(componentId) != nullptr ? component : nullptr;
}

MonoBehaviour* CreateScriptObject()
{
    return Object::Produce<MonoBehaviour>(0, kMemBaseObject);
}
} // namespace

bool CheckDestroyAllowed(Object* object)
{
    if (object == nullptr || (object->GetHideFlags() & kHideFlagDontDestroy) == 0)
        return true;
    LogError(object->GetInstanceID(), "Destroying object \"%s\" is not allowed at this time.", object->GetName());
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
    if (std::isnan(delay))
    {
        // The delayed calls are ordered by due time; one that compares with nothing breaks it.
        LogError(instanceId, "Destroy was given a delay that is not a number; the object is kept.");
        return;
    }
    Object* object = PPtr<Object>::Resolve(instanceId);
    if (object == nullptr)
        return;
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
    if (CheckDestroyAllowed(object))
        ScheduleGameObjectDestroy(object, delay);
}

void DestroyObjectFromScript(Object* object, bool /*allowDestroyingAssets*/)
{
    if (object == nullptr || !CheckDestroyAllowed(object))
        return;
    DestroyObjectImmediateFunction destroy = GetDestroyObjectImmediateHook();
    if (destroy == nullptr)
    {
        LogError(object->GetInstanceID(),
                 "The object \"%s\" cannot be destroyed: the player's destroy is not installed.", object->GetName());
        return;
    }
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
        if (Object::IDToPointer(id) == nullptr)
            return nullptr;
    }
    return behaviour->GetInstance();
}

void CreateScriptableObjectForManagedObject(ScriptingObjectPtr managed)
{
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
    GameObject* gameObject = Object::Produce<GameObject>(0, kMemBaseObject);
    if (gameObject == nullptr)
        return nullptr;
    const int32_t id = gameObject->GetInstanceID();
    gameObject->Reset();
    gameObject->SetName(name != nullptr ? name : kDefaultGameObjectName);
    gameObject->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    gameObject->Activate();
    CreateAndAttach(*gameObject, *Transform::GetTypeStatic(), nullptr);
    return static_cast<GameObject*>(Object::IDToPointer(id));
}

void CreateGameObjectForManagedObject(ScriptingObjectPtr managed, const char* name)
{
    GameObject* gameObject = CreateGameObjectForScript(name);
    if (gameObject != nullptr && managed != nullptr)
        ManagedRuntime::BindManagedObject(managed, gameObject);
}

ScriptingObjectPtr AddComponentForScript(GameObject& gameObject, ScriptingObjectPtr type)
{
    ScriptingClassPtr klass = type != nullptr ? ManagedRuntime::ClassFromTypeObject(type) : nullptr;
    if (klass == nullptr)
    {
        LogError(gameObject.GetInstanceID(), "AddComponent was given no type.");
        return nullptr;
    }
    const CoreModuleClassCache* core = GetCoreModuleClassCache();
    if (core != nullptr && klass == core->m_MonoBehaviour)
    {
        LogError(gameObject.GetInstanceID(), "AddComponent with MonoBehaviour is not allowed. Create a class that "
                                             "derives from MonoBehaviour and add it instead.");
        return nullptr;
    }
    MonoManager* manager = GetMonoManagerPtr();
    const TypeRecord* nativeType = manager != nullptr ? manager->NativeTypeByClassName(klass) : nullptr;
    if (nativeType == nullptr)
    {
        LogError(gameObject.GetInstanceID(), "Can't add component because '%s' is not derived from Component.",
                 ManagedRuntime::GetClassName(klass));
        return nullptr;
    }
    if (!ValidateAddition(gameObject, *nativeType))
        return nullptr;

    MonoScript* script = nullptr;
    if (nativeType == MonoBehaviour::GetTypeStatic())
    {
        script = manager->FindScriptByClass(klass);
        const bool madeHere = script == nullptr;
        if (madeHere)
            script = MonoScript::CreateForClass(klass);
        if (script == nullptr)
            return nullptr;
        bool accepted = true;
        if (const char* refusal = ScriptRefusalFormat(*script))
        {
            LogError(gameObject.GetInstanceID(), refusal, script->GetScriptClassName().c_str());
            accepted = false;
        }
        else
            accepted = CheckSingleInstanceScript(gameObject, *script, klass);
        if (!accepted)
        {
            // A script asset made only for this refused call would be left for nobody.
            if (madeHere)
            {
                manager->RemoveScript(script->GetInstanceID());
                Object::Delete(script);
            }
            return nullptr;
        }
    }
    return ManagedRuntime::GetOrCreateManagedObject(CreateAndAttach(gameObject, *nativeType, script));
}
