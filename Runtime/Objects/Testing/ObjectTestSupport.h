#pragma once

// Set-up shared by the object-model test fixtures (and the layers above that build on them).
// Called from a fixture's SetUp/TearDown on the main thread. The type registry belongs to the
// core runtime; the game objects handed to DeleteGameObjectWithComponents belong to the caller
// and are gone afterwards. A missing registry is reported by returning null, so the fixture can
// ASSERT on it.

#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"

namespace ObjectTestSupport
{
// Registers the object model's classes the first time any fixture asks, lets the fixture add
// its own test classes, and numbers the runtime types again: suites with registries of their
// own renumber the shared records, so this runs before every test.
template <typename RegisterTestClasses> TypeRegistry* PrepareTypeRegistry(RegisterTestClasses&& registerTestClasses)
{
    TypeRegistry* registry = GetTypeRegistry();
    if (registry == nullptr)
        return nullptr;
    if (registry->FindByPersistentId(GameObject::kPersistentTypeID) == nullptr)
        RegisterObjectModelClasses(*registry);
    registerTestClasses(*registry);
    registry->InitializeRuntimeTypes();
    return registry;
}

inline TypeRegistry* PrepareTypeRegistry()
{
    return PrepareTypeRegistry([](TypeRegistry&) {});
}

// As above, with the test classes registered only while `probePersistentId` (one of them) is
// still unknown: registering a class twice is an error.
inline TypeRegistry* PrepareTypeRegistry(int32_t probePersistentId, void (*registerTestClasses)(TypeRegistry&))
{
    return PrepareTypeRegistry(
        [=](TypeRegistry& registry)
        {
            if (registry.FindByPersistentId(probePersistentId) == nullptr)
                registerTestClasses(registry);
        });
}

// Takes each component off the game object, last first, deletes it, then deletes the game
// object: what destroying a built-up game object comes to, without the messages.
inline void DeleteGameObjectWithComponents(GameObject* go)
{
    for (size_t i = go->GetComponentCount(); i-- > 0;)
    {
        Virel::Component* component = &go->GetComponentAtIndex(i);
        go->GetComponentListInternal().erase(go->GetComponentListInternal().begin() + i);
        Object::Delete(component);
    }
    Object::Delete(go);
}
} // namespace ObjectTestSupport
