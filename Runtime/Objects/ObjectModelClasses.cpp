#include "Runtime/Objects/ObjectRuntime.h"

#include "Runtime/Objects/Behaviour.h"
#include "Runtime/Objects/BuiltinMessages.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/TagManager.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/FieldConverter.h"

namespace
{
// Class ids stored where a field now holds a type (the "Type*" converters) name classes of the
// process-wide registry.
const TypeRecord* TypeRecordOfClassId(int32_t classId)
{
    const TypeRegistry* registry = GetTypeRegistry();
    return registry != nullptr ? registry->FindByPersistentId(classId) : nullptr;
}
} // namespace

// Object itself is registered by the runtime record; every other class of this library is listed
// here, bases before the classes that derive from them.
void RegisterObjectModelClasses(TypeRegistry& registry)
{
    EditorExtension::RegisterClassType(registry);
    NamedObject::RegisterClassType(registry);
    TypeCallbacks gameObjectCallbacks;
    gameObjectCallbacks.initializer = &GameObject::InitializeClass;
    gameObjectCallbacks.cleanup = &GameObject::CleanupClass;
    GameObject::RegisterClassType(registry, gameObjectCallbacks);
    Virel::Component::RegisterClassType(registry);
    RegisterBuiltinMessages();
    TypeCallbacks behaviourCallbacks;
    behaviourCallbacks.initializer = &Behaviour::InitializeClass;
    behaviourCallbacks.cleanup = &Behaviour::CleanupClass;
    Behaviour::RegisterClassType(registry, behaviourCallbacks);
    GameManager::RegisterClassType(registry);
    GlobalGameManager::RegisterClassType(registry);
    LevelGameManager::RegisterClassType(registry);
    TagManager::RegisterClassType(registry);
    DelayedCallManager::RegisterClassType(registry);

    // The checked read of every class relies on the converters; registering them again
    // replaces each pair with the same function.
    RegisterBuiltinFieldConverters();
    SetFieldConverterTypeResolver(&TypeRecordOfClassId);
}
