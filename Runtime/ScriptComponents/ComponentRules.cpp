/*
 * Adds components to game objects in two phases, and decides whether a component may be taken off
 * again. ValidateComponentAddition first walks the requested class and everything it needs without
 * creating anything, and fills a creation list with requirements ahead of the classes that need
 * them. AddComponent then passes that list, entry by entry, to CreateAndAttachComponent, which
 * creates, attaches, announces and awakens each one. The entry points that take names resolve them
 * to a native class or a script class and join the same path; CreateComponentUnchecked bypasses
 * it. Script code may run during creation and destroy objects, so survival is tested by instance
 * id, not by pointer.
 */
#include "Runtime/ScriptComponents/ComponentRules.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Objects/BuiltinMessages.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/ScriptComponents/ComponentRequirementTable.h"
#include "Runtime/ScriptComponents/ManagedAttributeManager.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/MonoScriptCache.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace
{
const char kEngineNamespace[] = "VirelEngine";
// The trailing dot is what separates nested namespaces from names that merely begin alike:
// "VirelEngine.UI" matches, "VirelEngineTools" does not.
const char kEngineNamespacePrefix[] = "VirelEngine.";
// Hide flag 8 on a persistent game object: an imported asset that only its importer may change.
const uint32_t kHideFlagNotEditable = 1u << 3;

// The attribute lets the compiler check each call's arguments against its format string. It sits
// on a separate declaration because GCC does not accept it after the declarator of a function
// definition.
void SetError(core::string* error, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SetError(core::string* error, const char* format, ...)
{
    // Callers pass their error pointer on unchecked, so null has to be accepted here; the
    // formatting work is then skipped too. Otherwise the text is replaced, not appended to, which
    // is why AddComponent collects each creation message in a string of its own.
    if (error == nullptr)
        return;
    va_list args;
    va_start(args, format);
    *error = VFormat(format, args);
    va_end(args);
}

bool ListContains(const ComponentTypeList* list, const TypeRecord* type)
{
    // The binary search holds only because table entries are kept sorted by record address. A list
    // in any other order would miss members without any sign of it. A null list, meaning the class
    // has no entry, counts as empty.
    return list != nullptr && std::binary_search(list->begin(), list->end(), type);
}

// A pending class derived from the base is enough, so a requirement for a base class is met by a
// more specific class that the same request already adds.
bool AnyPendingDerivesFrom(const PendingComponentList& pending, const TypeRecord* base)
{
    for (const PendingComponent& entry : pending)
        if (entry.type->IsDerivedFrom(base))
            return true;
    return false;
}

// The managed class a pending entry stands for: its script class, or the class the script
// manager keeps for the native type.
ScriptingClassPtr ManagedClassOf(const PendingComponent& entry)
{
    if (entry.klass != nullptr)
        return entry.klass;
    const MonoManager* manager = GetMonoManagerPtr();
    return manager != nullptr ? manager->ClassForNativeType(entry.type) : nullptr;
}

ScriptingClassPtr ManagedClassOf(const Virel::Component& component)
{
    // A script component answers with its own managed class, which may be null; the script
    // manager's mapping is used for native components only. Callers pass the result to
    // IsClassOrDerived, which accepts null.
    if (component.IsScriptComponent())
        return static_cast<const MonoBehaviour&>(component).GetManagedClass();
    const MonoManager* manager = GetMonoManagerPtr();
    return manager != nullptr ? manager->ClassForNativeType(component.GetType()) : nullptr;
}

bool IsClassOrDerived(ScriptingClassPtr klass, ScriptingClassPtr base)
{
    // The null test comes first so that a component without a managed class matches nothing, not
    // even a null base.
    return klass != nullptr && (klass == base || ManagedRuntime::IsDerivedFrom(klass, base));
}

// A requirement must be a class that can be created; for an abstract one the message lists the
// classes that would do.
bool CheckInstantiable(const GameObject& gameObject, const TypeRecord* required, core::string* error)
{
    if (required->isAbstract == 0)
        return true;
    core::string choices;
    if (const TypeRegistry* registry = GetTypeRegistry())
    {
        dynamic_array<const TypeRecord*> concrete(kMemTempAlloc);
        registry->FindAllDerivedTypes(required, concrete, true);
        for (const TypeRecord* type : concrete)
        {
            // The separator goes in front of every name but the first, so concrete classes A and B
            // give "'A' or 'B'". With no registry or no such class the list stays empty, and the
            // addition is refused all the same.
            if (!choices.empty())
                choices += " or ";
            choices += "'";
            choices += type->className;
            choices += "'";
        }
    }
    SetError(error, "Adding component failed. Add required component of type %s to the game object '%s' first.",
             choices.c_str(), gameObject.GetName());
    return false;
}

bool ValidateRequirement(GameObject& gameObject, const TypeRecord* required, ScriptingClassPtr klass,
                         PendingComponentList& toCreate, PendingComponentList& pending, core::string* error)
{
    // Closes the recursion: the validator calls this for each unmet requirement, and this calls
    // the validator. The abstract test must run first, because its message lists the usable
    // classes, while the validator's own abstract test would only name the base. The short circuit
    // also keeps that message from being overwritten.
    return CheckInstantiable(gameObject, required, error) &&
           ValidateComponentAddition(gameObject, required, klass, toCreate, pending, error);
}

bool CheckSingleInstanceScript(const GameObject& gameObject, const char* scriptName, ScriptingClassPtr klass,
                               core::string* error)
{
    const ManagedAttributeManager* attributes = GetManagedAttributeManager();
    // The answer is the class that carries the declaration, which may be a base of klass, and the
    // limit applies to that whole family. If Base declares it and A and B derive from Base, adding
    // B is refused while A is attached, because A also derives from Base. Null means that the
    // class sets no limit.
    ScriptingClassPtr declaring =
        attributes != nullptr ? attributes->GetParentTypeDisallowingMultipleInclusion(klass) : nullptr;
    if (declaring == nullptr)
        return true;
    for (size_t i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        const Virel::Component& component = gameObject.GetComponentAtIndex(i);
        if (!component.IsScriptComponent())
            continue;
        ScriptingClassPtr existing = static_cast<const MonoBehaviour&>(component).GetManagedClass();
        if (!IsClassOrDerived(existing, declaring))
            continue;
        const char* existingName = ManagedRuntime::GetClassName(existing);
        // When the attached script is the declaring class itself, its name says enough. Otherwise
        // the attached and the declaring class differ, and the longer message names both, so the
        // user can see why two different classes exclude each other.
        if (existing == declaring)
            SetError(error, "Can't add '%s' to %s because a '%s' is already added to the game object!", scriptName,
                     gameObject.GetName(), existingName);
        else
            SetError(error,
                     "Can't add '%s' to %s because a '%s' is already added to the game object!\nA GameObject can only "
                     "contain one '%s' component.",
                     scriptName, gameObject.GetName(), existingName, ManagedRuntime::GetClassName(declaring));
        return false;
    }
    return true;
}

// Compares managed classes instead of type records, because script classes share the MonoBehaviour
// record and could not be told apart by it. Native components take part through the class the
// script manager maps to them. Pending entries count as present, so two scripts that require each
// other do not recurse without end: the first is already pending when the second asks for it.
bool IsRequirementMet(const GameObject& gameObject, const PendingComponentList& pending, ScriptingClassPtr required)
{
    for (const PendingComponent& entry : pending)
        if (IsClassOrDerived(ManagedClassOf(entry), required))
            return true;
    for (size_t i = 0; i < gameObject.GetComponentCount(); ++i)
        if (IsClassOrDerived(ManagedClassOf(gameObject.GetComponentAtIndex(i)), required))
            return true;
    return false;
}

bool IsEngineNamespace(const char* nameSpace)
{
    if (nameSpace == nullptr)
        return false;
    // The bare namespace is compared without regard to case; the nested form below must match the
    // prefix exactly.
    if (CompareNoCase(nameSpace, kEngineNamespace) == 0)
        return true;
    return std::strncmp(nameSpace, kEngineNamespacePrefix, sizeof(kEngineNamespacePrefix) - 1) == 0;
}

// The component types the script class declares it needs, each added first unless present.
bool ValidateScriptRequirements(GameObject& gameObject, ScriptingClassPtr klass, PendingComponentList& toCreate,
                                PendingComponentList& pending, core::string* error)
{
    // Without an attribute manager, or with no declared types, there is nothing to require and the
    // script passes.
    const ManagedAttributeManager* attributes = GetManagedAttributeManager();
    ScriptingArrayPtr types = attributes != nullptr ? attributes->GetRequiredComponents(klass) : nullptr;
    if (types == nullptr)
        return true;
    const MonoManager* manager = GetMonoManagerPtr();
    const TypeRegistry* registry = GetTypeRegistry();
    const int count = ManagedRuntime::GetArrayLength(types);
    for (int i = 0; i < count; ++i)
    {
        // The array holds object references, so the element address points at a slot of pointer
        // size that has to be read once more to reach the type object.
        ScriptingObjectPtr typeObject =
            *static_cast<ScriptingObjectPtr*>(ManagedRuntime::GetArrayElementAddress(types, i, sizeof(void*)));
        ScriptingClassPtr required = typeObject != nullptr ? ManagedRuntime::ClassFromTypeObject(typeObject) : nullptr;
        // The test is repeated for each element because validating an earlier one extends pending.
        // A type that is listed twice, or that an earlier requirement already brought in, is
        // therefore added once. Null elements are passed over.
        if (required == nullptr || IsRequirementMet(gameObject, pending, required))
            continue;
        // The registry is searched by the short class name alone, so the namespace test has to
        // come first. Without it, a user script that shares its name with a native class would be
        // taken for that native class. An engine class that is not a native component falls
        // through to the script lookup.
        if (IsEngineNamespace(ManagedRuntime::GetClassNamespace(required)) && registry != nullptr)
        {
            const TypeRecord* native = registry->FindByName(ManagedRuntime::GetClassName(required));
            if (native != nullptr && native->IsDerivedFrom(Virel::Component::GetTypeStatic()))
            {
                if (!ValidateRequirement(gameObject, native, nullptr, toCreate, pending, error))
                    return false;
                continue;
            }
        }
        const MonoScript* script = manager != nullptr ? manager->FindScriptByClass(required) : nullptr;
        // A required class with no known script cannot be bound to a component. It is left out,
        // and the addition goes on without it.
        if (script == nullptr)
            continue;
        // The type record is MonoBehaviour for every script requirement; the managed class passed
        // beside it tells which script is meant.
        if (!ValidateRequirement(gameObject, MonoBehaviour::GetTypeStatic(), required, toCreate, pending, error))
            return false;
    }
    return true;
}

bool ValidateScriptClass(GameObject& gameObject, ScriptingClassPtr klass, PendingComponentList& toCreate,
                         PendingComponentList& pending, core::string* error)
{
    const MonoManager* manager = GetMonoManagerPtr();
    const MonoScript* script = manager != nullptr && klass != nullptr ? manager->FindScriptByClass(klass) : nullptr;
    if (script != nullptr)
    {
        if (const char* refusal = ScriptAdditionRefusalFormat(*script))
        {
            // The refusal is itself a format string, and its single %s takes the script's class
            // name.
            if (error != nullptr)
                *error = Format(refusal, script->GetScriptClassName().c_str());
            return false;
        }
    }
    // A MonoBehaviour may be requested without a managed class. There is then no script to judge
    // and no declaration to read, so it passes.
    if (klass == nullptr)
        return true;
    const char* scriptName =
        script != nullptr ? script->GetScriptClassName().c_str() : ManagedRuntime::GetClassName(klass);
    return CheckSingleInstanceScript(gameObject, scriptName, klass, error) &&
           ValidateScriptRequirements(gameObject, klass, toCreate, pending, error);
}

// The new transform takes the old one's place in the tree and at the front of the list; the old
// one is deleted. Answers the old one's local position.
Vector3f ReplaceTransform(GameObject& gameObject, Transform& replacement)
{
    // The caller must have made sure that a transform is present, since the pointer is used
    // without a test. The position is read before the merge hook gets the old transform, so it is
    // the value from before the replacement.
    Transform* old = gameObject.QueryComponent<Transform>();
    const Vector3f inheritedPosition = old->GetLocalPosition();
    const TransformHooks* hooks = &GetTransformHooks();
    if (hooks->mergeInto != nullptr)
        hooks->mergeInto(&replacement, old, true);
    // The old transform leaves the list and loses its game object before it is deleted, and the
    // replacement goes in at the front, so the game object's list never holds both. Attaching does
    // not awaken the replacement; CreateAndAttachComponent does that later, once, as for every
    // other component.
    dynamic_array<ComponentPair>& list = gameObject.GetComponentListInternal();
    const int32_t at = gameObject.IndexOfComponent(old);
    if (at >= 0)
        list.erase(list.begin() + at);
    old->SetGameObjectInternal(nullptr);
    gameObject.InsertComponentFirst(&replacement, GameObject::kNoAwakeOnAttach);
    Object::Delete(old);
    return inheritedPosition;
}

// A rectangle transform keeps its position in the anchored position, which follows the inherited
// one once the transform is awake (and so hears its own changes); then it takes its own anchors.
void SettleReplacingRectTransform(UI::RectTransform& replacement, const Vector3f& inheritedPosition)
{
    replacement.SetLocalPosition(inheritedPosition);
    replacement.ResetAnchoringAndFit();
}

// The one after-load pass of a component added at run time: made from code, and, on a game object
// active in the hierarchy, also an activation (a body then takes in the colliders already there).
AwakeFromLoadMode AddedComponentAwakeMode(const GameObject& gameObject)
{
    return static_cast<AwakeFromLoadMode>(kInstantiateOrCreateFromCodeAwakeFromLoad |
                                          (gameObject.IsActiveInHierarchy() ? kActivateAwakeFromLoad : 0));
}
} // namespace

const char* ScriptAdditionRefusalFormat(const MonoScript& script)
{
    // The order of the tests picks the message: an editor script whose class is also abstract is
    // reported as an editor script. Every text returned here must contain exactly one %s, because
    // ValidateScriptClass formats it with the class name as the only argument.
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

// Works depth first and creates nothing, so a refusal leaves the game object as it was. The two
// lists may then be partly filled and must be discarded. If A requires B and B requires C, pending
// grows as A, B, C while toCreate ends as C, B, A.
bool ValidateComponentAddition(GameObject& gameObject, const TypeRecord* type, ScriptingClassPtr klass,
                               PendingComponentList& toCreate, PendingComponentList& pending, core::string* error)
{
    const char* name = gameObject.GetName();
    if (gameObject.IsBeingDestroyed())
    {
        SetError(error, "Can't add component to object that is being destroyed.");
        return false;
    }
    if (!type->IsDerivedFrom(Virel::Component::GetTypeStatic()))
    {
        SetError(error, "Can't add component because '%s' is not derived from Component.", type->className);
        return false;
    }
    // Only the entry of the class being added is read. X is refused beside Y when X's entry names
    // Y or a base of Y; whether Y is refused beside X depends on Y's own entry.
    const ComponentTypeList* conflicts = FindConflictingComponents(type);
    if (conflicts != nullptr)
    {
        for (size_t i = 0; i < gameObject.GetComponentCount(); ++i)
        {
            const Virel::Component& existing = gameObject.GetComponentAtIndex(i);
            for (const TypeRecord* conflict : *conflicts)
            {
                if (!existing.IsDerivedFrom(conflict))
                    continue;
                SetError(
                    error,
                    "Can't add component '%s' to %s because it conflicts with the existing '%s' derived component!",
                    type->className, name, existing.GetClassName());
                return false;
            }
        }
        // Pending holds the classes that led to this one and the requirements accepted so far, so
        // a requirement that conflicts with its own requester is refused before anything has been
        // created.
        for (const PendingComponent& entry : pending)
        {
            for (const TypeRecord* conflict : *conflicts)
            {
                if (!entry.type->IsDerivedFrom(conflict))
                    continue;
                SetError(error, "Can't add component '%s' to %s because it conflicts with the '%s' derived component!",
                         type->className, name, conflict->className);
                return false;
            }
        }
    }
    // Looks at attached components only. Repeats within one request are kept out by the callers,
    // which test pending before they validate a requirement.
    if (gameObject.FindComponentOfType(type) != nullptr && !IsMultipleComponentsAllowed(type))
    {
        SetError(error, "Can't add component '%s' to %s because such a component is already added to the game object!",
                 type->className, name);
        return false;
    }
    // Both conditions are needed: a game object that carries the flag but is not persistent still
    // accepts components.
    if (gameObject.IsPersistent() && (gameObject.GetHideFlags() & kHideFlagNotEditable) != 0)
    {
        SetError(error,
                 "Can't add component '%s' to %s because the game object is a generated prefab and can only be "
                 "modified through an AssetPostprocessor.",
                 type->className, name);
        return false;
    }
    // Reached by a class that was requested directly; an abstract requirement has already been
    // refused by ValidateRequirement with a list of alternatives.
    if (type->isAbstract != 0)
    {
        SetError(error,
                 "Cannot add component of type '%s' because it is abstract. Add component of type that is derived from "
                 "'%s' instead.",
                 type->className, type->className);
        return false;
    }
    // Must come before the requirements are walked. A requirement that leads back to this class
    // then finds it pending and stops, where otherwise the recursion would not end.
    pending.push_back(PendingComponent{type, klass});

    if (const ComponentTypeList* requirements = FindRequiredComponents(type))
    {
        for (const TypeRecord* required : *requirements)
        {
            // Each recursive call extends pending, so when two requirements share a third class,
            // the second finds it there and it is created once.
            if (gameObject.FindComponentOfType(required) != nullptr || AnyPendingDerivesFrom(pending, required))
                continue;
            if (!ValidateRequirement(gameObject, required, nullptr, toCreate, pending, error))
                return false;
        }
    }
    // Script checks come after the native requirements and apply to the exact MonoBehaviour record
    // only.
    if (type == MonoBehaviour::GetTypeStatic() && !ValidateScriptClass(gameObject, klass, toCreate, pending, error))
        return false;
    // Appended only after everything it needs has been appended, which gives the creation order
    // and makes the requested class the last entry. AddComponent relies on that for its result.
    toCreate.push_back(PendingComponent{type, klass});
    return true;
}

Virel::Component* CreateAndAttachComponent(GameObject& gameObject, const TypeRecord* type, ScriptingClassPtr klass,
                                           MonoScript* script, core::string* error)
{
    const TypeRecord* transformType = Transform::GetTypeStatic();
    // Tests for the exact class: a second plain Transform is refused, while a class derived from
    // it goes on and replaces the transform that is there.
    if (type == transformType && gameObject.FindComponentOfExactType(transformType) != nullptr)
    {
        SetError(error, "Can't add a %s component because one is already added.", transformType->className);
        return nullptr;
    }
    Object* created =
        Object::CreateByType(Virel::Component::GetTypeStatic(), type, 0, kMemBaseObject, kCreateObjectDefault);
    if (created == nullptr)
    {
        SetError(error, "Failure to create component of type '%s' (0x%08X)", type->className,
                 static_cast<uint32_t>(type->persistentTypeID));
        return nullptr;
    }
    Virel::Component* component = static_cast<Virel::Component*>(created);
    // Taken while the object is certain to exist. After callbacks have run, the pointer may
    // dangle, and only the id can tell whether the component is still alive.
    const int32_t componentId = component->GetInstanceID();
    component->Reset();
    bool replacedTransform = false;
    Vector3f inheritedPosition(0.0f, 0.0f, 0.0f);
    if (type->IsDerivedFrom(transformType))
    {
        // Has to be asked before the new component is attached, since the query would then find
        // the new one. The replacing branch has no second Reset or SmartReset, so the state taken
        // over in the merge is not reset afterwards.
        replacedTransform = gameObject.QueryComponent<Transform>() != nullptr;
        if (replacedTransform)
            inheritedPosition = ReplaceTransform(gameObject, *static_cast<Transform*>(component));
        else
        {
            // The game object's first transform also goes to the front of the list, the same place
            // a replacement takes.
            gameObject.InsertComponentFirst(component, GameObject::kNoAwakeOnAttach);
            component->Reset();
            component->SmartReset();
        }
    }
    else
    {
        gameObject.AddComponentInternal(component, GameObject::kNoAwakeOnAttach);
        if (component->IsScriptComponent())
        {
            // Binding runs Awake and OnEnable, which may destroy what was just made.
            MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(component);
            const MonoManager* manager = GetMonoManagerPtr();
            if (script == nullptr && klass != nullptr && manager != nullptr)
                script = manager->FindScriptByClass(klass);
            // Binding through the script object is preferred; the bare class is used only when no
            // script is known for it. With neither, the component stays unbound.
            if (script != nullptr)
                behaviour->SetScript(script->GetInstanceID());
            else if (klass != nullptr)
                behaviour->SetClass(klass);
            if (Object::IDToPointer(componentId) == nullptr)
                return nullptr;
        }
        component->Reset();
        component->SmartReset();
    }
    // Sent when the component is attached and reset but not yet awake. Receivers may destroy it,
    // hence the id lookup before AwakeFromLoad; the awake pass can do the same, hence the lookup
    // after it.
    MessageData data;
    data.SetPointer(Virel::Component::GetTypeStatic(), component);
    gameObject.SendMessage(kDidAddComponent, data);
    if (Object::IDToPointer(componentId) == nullptr)
        return nullptr;
    component->AwakeFromLoad(AddedComponentAwakeMode(gameObject));
    if (Object::IDToPointer(componentId) == nullptr)
        return nullptr;
    if (replacedTransform && component->Is<UI::RectTransform>())
        SettleReplacingRectTransform(*static_cast<UI::RectTransform*>(component), inheritedPosition);
    return component;
}

Virel::Component* AddComponent(GameObject& gameObject, const TypeRecord* type, ScriptingClassPtr klass,
                               core::string* error)
{
    // A null class gives null and leaves the error text untouched.
    if (type == nullptr)
        return nullptr;
    PendingComponentList toCreate(kMemTempAlloc);
    PendingComponentList pending(kMemTempAlloc);
    if (!ValidateComponentAddition(gameObject, type, klass, toCreate, pending, error) || toCreate.empty())
        return nullptr;
    // Kept for the test in the loop: once a script has destroyed the game object, the reference
    // must not be used, not even to ask for its id.
    const int32_t gameObjectId = gameObject.GetInstanceID();
    Virel::Component* result = nullptr;
    for (const PendingComponent& entry : toCreate)
    {
        core::string message;
        // Each creation writes to a fresh string that is then appended, so the caller's text keeps
        // what it held. If creation fails partway, components made earlier in the loop stay
        // attached. Null can also come back with no message, when a script destroyed the new
        // component or the game object.
        result = CreateAndAttachComponent(gameObject, entry.type, entry.klass, nullptr,
                                          error != nullptr ? &message : nullptr);
        if (error != nullptr)
            *error += message;
        // A class whose requirement could not be made is not added without it; scripts run by
        // the creation may also have destroyed the game object.
        if (result == nullptr || Object::IDToPointer(gameObjectId) == nullptr)
            return nullptr;
    }
    return result;
}

Virel::Component* AddComponentByName(GameObject& gameObject, const char* name, core::string* error)
{
    if (name == nullptr)
        return nullptr;
    // Drops the 12 characters of the prefix, its terminating zero not counted:
    // "VirelEngine.Camera" becomes "Camera". The shortened name is used for both lookups and in
    // the messages.
    if (std::strncmp(name, kEngineNamespacePrefix, sizeof(kEngineNamespacePrefix) - 1) == 0)
        name += sizeof(kEngineNamespacePrefix) - 1;
    const TypeRegistry* registry = GetTypeRegistry();
    const TypeRecord* native = registry != nullptr ? registry->FindByName(name) : nullptr;
    // A native component class wins over a script of the same name. A native class that is not a
    // component does not end the search, as a script may still answer to the name.
    if (native != nullptr && native->IsDerivedFrom(Virel::Component::GetTypeStatic()))
        return AddComponent(gameObject, native, nullptr, error);
    const MonoManager* manager = GetMonoManagerPtr();
    const MonoScript* script = manager != nullptr ? manager->FindScriptByName(name) : nullptr;
    // A script without a managed class cannot be added and ends in the messages below.
    if (script != nullptr && script->GetManagedClass() != nullptr)
        return AddComponent(gameObject, MonoBehaviour::GetTypeStatic(), script->GetManagedClass(), error);
    if (native != nullptr)
        SetError(error, "Can't add component because '%s' is not derived from Component.", name);
    else
        SetError(error, "Can't add component because class '%s' doesn't exist!", name);
    return nullptr;
}

void AddComponentsByName(GameObject& gameObject, std::initializer_list<const char*> names)
{
    const int32_t id = gameObject.GetInstanceID();
    for (const char* name : names)
    {
        // A script's Awake may have destroyed the game object.
        if (Object::IDToPointer(id) != &gameObject)
            return;
        core::string error;
        if (AddComponentByName(gameObject, name, &error) == nullptr)
            ErrorString(error.c_str());
    }
}

GameObject* CreateGameObjectWithHideFlags(const char* name, bool activate, uint32_t hideFlags,
                                          std::initializer_list<const char*> componentNames)
{
    GameObject* gameObject = Object::Produce<GameObject>(0, kMemBaseObject);
    if (gameObject == nullptr)
        return nullptr;
    const int32_t id = gameObject->GetInstanceID();
    gameObject->SetHideFlags(hideFlags);
    gameObject->Reset();
    gameObject->SetName(name != nullptr ? name : "");
    // The order matters for the components that follow: the game object is awake and, if asked,
    // activated before they are added, so AddedComponentAwakeMode can include activation in their
    // after-load pass.
    gameObject->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    if (activate)
        gameObject->Activate();
    AddComponentsByName(*gameObject, componentNames);
    // Scripts among the named components may have destroyed the game object, so it is looked up
    // again by id, and the result can be null.
    return static_cast<GameObject*>(Object::IDToPointer(id));
}

GameObject* CreateGameObject(const char* name, std::initializer_list<const char*> componentNames)
{
    return CreateGameObjectWithHideFlags(name, true, 0, componentNames);
}

// Beyond skipping the rules, this gives a transform class no special treatment, neither replacing
// the old one nor going to the front, and binds no script. The caller has to know that the class
// fits the game object.
Virel::Component* CreateComponentUnchecked(GameObject& gameObject, const TypeRecord* type)
{
    Object* created =
        Object::CreateByType(Virel::Component::GetTypeStatic(), type, 0, kMemBaseObject, kCreateObjectDefault);
    if (created == nullptr)
        return nullptr;
    Virel::Component* component = static_cast<Virel::Component*>(created);
    const int32_t componentId = component->GetInstanceID();
    component->Reset();
    gameObject.AddComponentInternal(component, GameObject::kNoAwakeOnAttach);
    component->Reset();
    component->SmartReset();
    component->AwakeFromLoad(AddedComponentAwakeMode(gameObject));
    return Object::IDToPointer(componentId) != nullptr ? component : nullptr;
}

bool CanRemoveComponent(const Virel::Component& component, core::string* error)
{
    const GameObject* gameObject = component.GetGameObjectPtr();
    // A component that is not in its game object's list is refused without a message, and the
    // error text stays as it was.
    if (gameObject == nullptr || gameObject->IndexOfComponent(&component) < 0)
        return false;
    const TypeRecord* type = component.GetType();
    if (type == Transform::GetTypeStatic())
    {
        SetError(error,
                 "Can't destroy Transform component of '%s'. If you want to destroy the game object, please call "
                 "'Destroy' on the game object instead. Destroying the transform component is not allowed.",
                 gameObject->GetName());
        return false;
    }
    const bool isScript = component.IsScriptComponent();
    ScriptingClassPtr scriptClass = isScript ? static_cast<const MonoBehaviour&>(component).GetManagedClass() : nullptr;
    core::string dependents;
    // Counts the component itself, so 1 means it is the last of its kind. With two X and one Y
    // that requires X, the count is 2 and either X may go; for the remaining X it is 1, and Y
    // blocks the removal.
    int sameKind = 0;
    for (size_t i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        const Virel::Component& other = gameObject->GetComponentAtIndex(i);
        // Reads the requirement table by the other component's native class; types that script
        // classes declare as required are not consulted here.
        if (ListContains(FindRequiredComponents(other.GetType()), type))
        {
            if (!dependents.empty())
                dependents += ", ";
            dependents += other.GetClassName();
        }
        // Scripts share one type record, so they are of the same kind only when their managed
        // classes are equal. A script without a managed class is not counted, not even against
        // itself.
        if (isScript)
        {
            if (other.IsScriptComponent() && scriptClass != nullptr &&
                static_cast<const MonoBehaviour&>(other).GetManagedClass() == scriptClass)
                ++sameKind;
        }
        else if (other.GetType() == type)
            ++sameKind;
    }
    if (!dependents.empty() && sameKind < 2)
    {
        core::string shown = isScript ? static_cast<const MonoBehaviour&>(component).GetScriptClassName() + " (Script)"
                                      : core::string(type->className, kMemString);
        SetError(error, "Can't remove %s because %s depends on it", shown.c_str(), dependents.c_str());
        return false;
    }
    if (error != nullptr)
        error->clear();
    return true;
}
