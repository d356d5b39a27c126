/*
 * Sorts a class into a post-load kind and looks up its execution order, letting installed hooks
 * decide where they can. Find gathers the class records known here only by name, and
 * GetPostLoadKind tests a type against them once the override hook has had its say. The first
 * matching test wins, so the order of the tests is part of the result.
 */
#include "Runtime/Objects/PostLoadOrder.h"

#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/TypeRegistry.h"

namespace
{
bool DerivesFrom(const TypeRecord* type, const TypeRecord* base)
{
    // A null base means the class is not registered, so nothing derives from it.
    return base != nullptr && type->IsDerivedFrom(base);
}

// Matches the one class only; a class derived from it falls through to the later, broader tests.
bool Is(const TypeRecord* type, const TypeRecord* exact)
{
    return exact != nullptr && type == exact;
}
} // namespace

VIREL_DEFINE_HOOK_TABLE(PostLoadOrderHooks, kHookTableRequired, VIREL_HOOK_SLOT(getPostLoadQueueOverride),
                        VIREL_HOOK_SLOT(getExecutionOrderForType))

PostLoadKindClasses PostLoadKindClasses::Find()
{
    PostLoadKindClasses classes = {};
    const TypeRegistry* registry = GetTypeRegistry();
    // Without a registry every record stays null, and only the GameObject, Component and
    // GameManager tests can still match.
    if (registry == nullptr)
        return classes;
    classes.transform = registry->FindByName("Transform");
    classes.monoBehaviour = registry->FindByName("MonoBehaviour");
    classes.animator = registry->FindByName("Animator");
    classes.rigidbody = registry->FindByName("Rigidbody");
    classes.canvas = registry->FindByName("Canvas");
    classes.material = registry->FindByName("Material");
    classes.shader = registry->FindByName("Shader");
    classes.texture = registry->FindByName("Texture");
    return classes;
}

int32_t GetPostLoadKind(const TypeRecord* type, const PostLoadKindClasses& classes)
{
    if (type == nullptr)
        return kPostLoadOther;
    const PostLoadOrderHooks* hooks = &GetPostLoadOrderHooks();
    if (hooks->getPostLoadQueueOverride != nullptr)
    {
        const int32_t forced = hooks->getPostLoadQueueOverride(*type);
        // An entry outside the table would index past the kinds; it counts as no override.
        if (forced >= 0 && forced < kPostLoadKindCount)
            return forced;
    }
    // Must stay ahead of the general component test, which would otherwise claim any transform
    // that is a component.
    if (DerivesFrom(type, classes.transform))
        return kPostLoadTransforms;
    if (Is(type, classes.monoBehaviour))
        return kPostLoadScripts;
    if (type == GameObject::GetTypeStatic())
        return kPostLoadGameObjects;
    if (Is(type, classes.animator))
        return kPostLoadAnimators;
    if (Is(type, classes.rigidbody))
        return kPostLoadRigidbodies;
    if (Is(type, classes.canvas))
        return kPostLoadCanvases;
    // Takes the components left over, including those derived from a class that is matched exactly
    // above.
    if (DerivesFrom(type, Virel::Component::GetTypeStatic()))
        return kPostLoadComponents;
    if (DerivesFrom(type, GameManager::GetTypeStatic()))
        return kPostLoadGlobalManagers;
    if (Is(type, classes.material))
        return kPostLoadMaterials;
    if (Is(type, classes.shader))
        return kPostLoadShaders;
    if (DerivesFrom(type, classes.texture))
        return kPostLoadTextures;
    return kPostLoadOther;
}

int32_t GetPostLoadKind(const TypeRecord* type)
{
    // Repeats all eight name lookups on every call; to classify many types, call Find once and
    // pass the result.
    return GetPostLoadKind(type, PostLoadKindClasses::Find());
}

int32_t GetPostLoadExecutionOrder(int32_t instanceId, const TypeRecord* type)
{
    const PostLoadOrderHooks* hooks = &GetPostLoadOrderHooks();
    // The hook takes the type by reference, so a null type gets order 0 here.
    if (hooks->getExecutionOrderForType == nullptr || type == nullptr)
        return 0;
    return hooks->getExecutionOrderForType(instanceId, *type);
}
