/*
 * Prepares the object model, the native bindings and a script manager before each test and takes
 * the test's game objects down after it. One script manager serves the whole process: the first
 * set-up makes it, later ones only rebuild its class tables, and a global test environment deletes
 * it at the end. Game objects are remembered by instance ID, not by pointer, so one that a test
 * has already destroyed is passed over. ScopedInputManager swaps one entry of the manager table
 * for the length of a scope.
 */
#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/Behaviour.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "artifacts/generated/common/runtime/BindingsLibrary.h"

namespace virelenginetest
{
namespace
{
MonoManager* s_Manager = nullptr;

// The script manager is made once and shared by every test of the process; it goes after the last
// test, while the object runtime and the managed runtime still stand, so that no object is left
// registered when the runtime shuts down.
class SharedScriptManagerRelease : public testing::Environment
{
public:
    void TearDown() override
    {
        // Deletes only while the engine still answers with this very manager; otherwise the
        // pointer is merely forgotten.
        if (s_Manager != nullptr && GetMonoManagerPtr() == s_Manager)
            Object::Delete(s_Manager);
        s_Manager = nullptr;
    }
};
// The test framework owns the environment and deletes it. The variable is there only so that the
// registration runs during static initialisation, before any test starts.
[[maybe_unused]] testing::Environment* const s_ManagerRelease =
    testing::AddGlobalTestEnvironment(new SharedScriptManagerRelease);

void RegisterClasses(TypeRegistry& registry)
{
    // The guarded groups are registered only when their class is not found yet, so classes already
    // in the registry are not added twice.
    if (registry.FindByPersistentId(Transform::kPersistentTypeID) == nullptr)
        RegisterTransformClasses(registry);
    RegisterScriptClasses(registry);
    if (registry.FindByPersistentId(Texture2D::kPersistentTypeID) == nullptr)
        RegisterTextureClasses(registry);
    if (registry.FindByPersistentId(BuildSettings::kPersistentTypeID) == nullptr)
        RegisterBuildSettingsClasses(registry);
}
} // namespace

void NativeBindingsTest::SetUp()
{
    StartRuntime();
    // A failed assertion here leaves SetUp at once; the framework then skips the test body but
    // still runs TearDown.
    ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(MonoManager::kPersistentTypeID, &RegisterClasses));
    GameObject::InitializeClass();
    Transform::InitializeClass();
    Behaviour::InitializeClass();
    MonoBehaviour::InitializeClass();
    RegisterAllInternalCalls();
    ManagedRuntime::InstallManagedWrapperHooks();
    // Classes of other layers the class caches look up are absent; their lines are not looked at.
    ConsoleCapture quiet;
    // The second condition covers a manager that was replaced since the last test: a new one is
    // made then, instead of calling into the remembered pointer.
    if (s_Manager == nullptr || GetMonoManagerPtr() != s_Manager)
    {
        s_Manager = Object::Produce<MonoManager>();
        dynamic_array<core::string> names(kMemTempAlloc);
        names.push_back(core::string(kUmbrellaAssembly));
        names.push_back(core::string(kCoreModuleAssembly));
        names.push_back(core::string(kAudioModuleAssembly));
        s_Manager->SetAssemblyNames(names);
        s_Manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    }
    else
        s_Manager->BuildClassTables();
    InstallScriptManagerHooks();
}

// The index is tested and then lowered in one step, so the unsigned counter ends properly: three
// IDs are visited as 2, 1, 0, and an empty list is not entered.
void NativeBindingsTest::TearDown()
{
    // Fathers were made first: deleting backwards takes every child out of a live tree.
    for (size_t i = m_GameObjects.size(); i-- > 0;)
        if (Object* object = Object::IDToPointer(m_GameObjects[i]))
            ObjectTestSupport::DeleteGameObjectWithComponents(static_cast<GameObject*>(object));
    m_GameObjects.clear();
    Transform::CleanupClass();
}

// The transform is added before the parenting, which works on transforms, and activation comes
// last, when the object has its component and its place in the tree. A father must have a
// Transform itself.
GameObject* NativeBindingsTest::MakeGameObject(const char* name, GameObject* father)
{
    GameObject* go = Object::Produce<GameObject>();
    go->SetName(name);
    go->AddComponentInternal(Object::Produce<Transform>());
    if (father != nullptr)
        go->QueryComponent<Transform>()->SetParent(father->QueryComponent<Transform>(), kSetParentKeepLocal);
    go->Activate();
    Keep(go);
    return go;
}

Transform* NativeBindingsTest::MakeTransform(const char* name, Transform* father)
{
    return MakeGameObject(name, father != nullptr ? &father->GetGameObject() : nullptr)->QueryComponent<Transform>();
}

void NativeBindingsTest::Keep(GameObject* go)
{
    m_GameObjects.push_back(go->GetInstanceID());
}

OzmirtObject* NativeBindingsTest::Managed(Object* object)
{
    return ManagedRuntime::GetOrCreateManagedObject(object);
}

ScopedInputManager::ScopedInputManager()
{
    TypeRegistry& registry = *GetTypeRegistry();
    // The runtime types are initialised again only when the class had to be added.
    if (registry.FindByPersistentId(InputManager::kPersistentTypeID) == nullptr)
    {
        RegisterInputManagerClasses(registry);
        registry.InitializeRuntimeTypes();
    }
    InputManager::InitializeClass();
    m_Input = Object::Produce<InputManager>();
    EXPECT_NE(nullptr, m_Input);
    // Read before the entry is overwritten; a null found here is put back as null.
    m_Previous = GetManagerFromTable(ManagerContext::kInputManager);
    SetManagerInTable(ManagerContext::kInputManager, m_Input);
}

ScopedInputManager::~ScopedInputManager()
{
    // The old entry goes back before the deletion, so the table does not name a deleted manager in
    // between.
    SetManagerInTable(ManagerContext::kInputManager, m_Previous);
    Object::Delete(m_Input);
    InputManager::CleanupClass();
}
} // namespace virelenginetest
