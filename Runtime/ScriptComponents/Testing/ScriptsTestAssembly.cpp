/*
 * Builds the managed and native fixtures that the script tests run on. Get declares the core
 * classes and then the game classes derived from them, with C++ functions as their method bodies;
 * those bodies leave their traces in process-wide logs and counters. GetManager calls Get,
 * prepares the native type registry and keeps one shared script manager, which a global test
 * environment deletes after the last test. The Make functions go through GetManager first, so a
 * test can start with any of them. The remaining helpers push a native object through the write,
 * read, checked-read and type-tree transfers.
 */
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/Behaviour.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/Testing/ComponentRulesTestClasses.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <cstddef>

namespace scriptstest
{
namespace
{
// Zeroed until Get has run. Both declare functions fill it in place, and later declarations read
// their parent classes out of it.
Assemblies s_Assemblies = {};
bool s_Declared = false;
std::vector<std::string>* s_CallLog = nullptr;
std::vector<Object*>* s_DrivenPropertiesTargets = nullptr;
int s_ClassLibraryInitializations = 0;
MonoManager* s_Manager = nullptr;
// Kept beside the pointer so that teardown can ask whether the manager still exists without
// touching an object that may be gone.
int32_t s_ManagerId = 0;

constexpr uint32_t kPrivate = kOzmirtFieldAttrPrivate;
constexpr uint32_t kPublic = kOzmirtFieldAttrPublic;

// Finds classes of the System namespace only; a class from another namespace needs its own lookup.
OzmirtClass* Corlib(const char* name)
{
    return ozmirt::CorlibClass("System", name);
}

// The class name is a literal at each call, not read from the object, so a renamed class needs its
// strings changed too.
void Record(const char* className, const char* method)
{
    CallLog().push_back(std::string(className) + "." + method);
}

// Writes straight into the managed object through the mirrored struct. It adds nothing to the call
// log, so construction never shows up in an expected call sequence.
void MoverConstruct(Mover* self)
{
    self->m_Speed = kMoverConstructedSpeed;
}
// This and the other lifecycle bodies only log; they ignore the instance, so two Movers give
// identical entries and tests tell them apart by order alone.
void MoverAwake(Mover*)
{
    Record("Mover", "Awake");
}
void MoverOnEnable(Mover*)
{
    Record("Mover", "OnEnable");
}
void MoverStart(Mover*)
{
    Record("Mover", "Start");
}
void MoverUpdate(Mover*)
{
    Record("Mover", "Update");
}
void MoverLateUpdate(Mover*)
{
    Record("Mover", "LateUpdate");
}
void MoverFixedUpdate(Mover*)
{
    Record("Mover", "FixedUpdate");
}
void MoverOnDisable(Mover*)
{
    Record("Mover", "OnDisable");
}
void MoverOnDestroy(Mover*)
{
    Record("Mover", "OnDestroy");
}

void SettingsAwake(Settings*)
{
    Record("Settings", "Awake");
}
void SettingsOnEnable(Settings*)
{
    Record("Settings", "OnEnable");
}
void SettingsOnDisable(Settings*)
{
    Record("Settings", "OnDisable");
}
void SettingsOnDestroy(Settings*)
{
    Record("Settings", "OnDestroy");
}

// Adds one entry to each list per call, so the nth target belongs to the nth log entry of this
// name, whatever other calls the log holds in between.
void SendReapplyDrivenProperties(OzmirtObject* transform)
{
    Record("RectTransform", "SendReapplyDrivenProperties");
    DrivenPropertiesTargets().push_back(ManagedRuntime::GetCachedPtr(transform));
}

// Counted apart from the call log, so loading the assemblies does not disturb a test's expected
// entries.
void InitClassLibrary()
{
    ++s_ClassLibraryInitializations;
}

// Leaves by a managed exception, which gives tests a script class whose instances cannot be
// constructed normally.
void ThrowingConstruct(ManagedObject*)
{
    ozmirt::RaiseManaged("System", "InvalidOperationException", "the constructor refused");
}

// Parents are declared before their subclasses, because each declaration takes the parent's class
// pointer from the struct; moved up, it would receive null.
void DeclareCore()
{
    CoreClasses& c = s_Assemblies.core;
    OzmirtClass* systemObject = Corlib("Object");
    c.umbrellaImage = ozmirt_image_create(kUmbrellaAssembly);
    // A suite of the same process may have declared core classes of its own into the image first.
    c.image = ozmirt_image_loaded(kCoreModuleAssembly);
    if (c.image == nullptr)
        c.image = ozmirt_image_create(kCoreModuleAssembly);
    OzmirtImage* image = c.image;
    // The instance size and field offsets come from the C++ struct, so native code can cast a
    // managed object to ManagedObject and read the same memory. A change to the struct carries
    // over to the declaration by itself.
    c.object = ozmirt::DeclareClass(image, "VirelEngine", "Object", systemObject, sizeof(ManagedObject));
    ozmirt::AddField(c.object, "m_CachedPtr", ozmirt::TypeOf(Corlib("IntPtr")), offsetof(ManagedObject, m_CachedPtr),
                     kPrivate);
    ozmirt::AddField(c.object, "m_InstanceID", ozmirt::TypeOf(Corlib("Int32")), offsetof(ManagedObject, m_InstanceID),
                     kPrivate);
    c.component = ozmirt::DeclareClass(image, "VirelEngine", "Component", c.object, sizeof(ManagedObject));
    c.behaviour = ozmirt::DeclareClass(image, "VirelEngine", "Behaviour", c.component, sizeof(ManagedObject));
    c.monoBehaviour = ozmirt::DeclareClass(image, "VirelEngine", "MonoBehaviour", c.behaviour, sizeof(ManagedObject));
    c.scriptableObject =
        ozmirt::DeclareClass(image, "VirelEngine", "ScriptableObject", c.object, sizeof(ManagedObject));
    c.transform = ozmirt::DeclareClass(image, "VirelEngine", "Transform", c.component, sizeof(ManagedObject));
    c.rectTransform = ozmirt::DeclareClass(image, "VirelEngine", "RectTransform", c.transform, sizeof(ManagedObject));
    ozmirt::AddStaticMethod<&SendReapplyDrivenProperties>(c.rectTransform, "SendReapplyDrivenProperties");
    c.gameObject = ozmirt::DeclareClass(image, "VirelEngine", "GameObject", c.object, sizeof(ManagedObject));
    c.textAsset = ozmirt::DeclareClass(image, "VirelEngine", "TextAsset", c.object, sizeof(ManagedObject));
    // Has no instance fields, so the object header is its whole size.
    c.serializeField =
        ozmirt::DeclareClass(image, "VirelEngine", "SerializeField", Corlib("Attribute"), kOzmirtObjectHeaderSize);
    c.classLibraryInitializer =
        ozmirt::DeclareClass(image, "VirelEngine", "ClassLibraryInitializer", systemObject, kOzmirtObjectHeaderSize);
    ozmirt::AddStaticMethod<&InitClassLibrary>(c.classLibraryInitializer, "Init");
}

// Needs DeclareCore to have run, since every script class here takes its base from the core
// struct.
void DeclareGame()
{
    const CoreClasses& c = s_Assemblies.core;
    GameClasses& g = s_Assemblies.game;
    g.image = ozmirt_image_create(kGameAssembly);
    OzmirtImage* image = g.image;

    // Mover embeds ManagedObject first, so the inherited fields keep their offsets and its own
    // follow: m_Speed at sizeof(ManagedObject), m_Scale 4 bytes later, m_Label 8 bytes later. A
    // field added to the struct stays unknown to the managed side until it is declared here.
    g.mover = ozmirt::DeclareClass(image, "Game", "Mover", c.monoBehaviour, sizeof(Mover));
    ozmirt::AddField(g.mover, "m_Speed", ozmirt::TypeOf(Corlib("Int32")), offsetof(Mover, m_Speed), kPublic);
    ozmirt::AddField(g.mover, "m_Scale", ozmirt::TypeOf(Corlib("Single")), offsetof(Mover, m_Scale), kPublic);
    ozmirt::AddField(g.mover, "m_Label", ozmirt::TypeOf(Corlib("String")), offsetof(Mover, m_Label), kPublic);
    ozmirt::AddInstanceMethod<&MoverConstruct>(g.mover, ".ctor");
    ozmirt::AddInstanceMethod<&MoverAwake>(g.mover, "Awake");
    ozmirt::AddInstanceMethod<&MoverOnEnable>(g.mover, "OnEnable");
    ozmirt::AddInstanceMethod<&MoverStart>(g.mover, "Start");
    ozmirt::AddInstanceMethod<&MoverUpdate>(g.mover, "Update");
    ozmirt::AddInstanceMethod<&MoverLateUpdate>(g.mover, "LateUpdate");
    ozmirt::AddInstanceMethod<&MoverFixedUpdate>(g.mover, "FixedUpdate");
    ozmirt::AddInstanceMethod<&MoverOnDisable>(g.mover, "OnDisable");
    ozmirt::AddInstanceMethod<&MoverOnDestroy>(g.mover, "OnDestroy");

    // Together with Game.Mover these make three classes with one simple name, so a lookup that
    // ignores the namespace can pick the wrong one. They declare no methods and never write to the
    // call log.
    g.otherMover = ozmirt::DeclareClass(image, "Other", "Mover", c.monoBehaviour, sizeof(ManagedObject));
    g.deepMover = ozmirt::DeclareClass(image, "Game.Deep", "Mover", c.monoBehaviour, sizeof(ManagedObject));

    g.settings = ozmirt::DeclareClass(image, "Game", "Settings", c.scriptableObject, sizeof(Settings));
    ozmirt::AddField(g.settings, "m_Level", ozmirt::TypeOf(Corlib("Int32")), offsetof(Settings, m_Level), kPublic);
    ozmirt::AddInstanceMethod<&SettingsAwake>(g.settings, "Awake");
    ozmirt::AddInstanceMethod<&SettingsOnEnable>(g.settings, "OnEnable");
    ozmirt::AddInstanceMethod<&SettingsOnDisable>(g.settings, "OnDisable");
    ozmirt::AddInstanceMethod<&SettingsOnDestroy>(g.settings, "OnDestroy");
    g.moreSettings = ozmirt::DeclareClass(image, "Game", "MoreSettings", c.scriptableObject, sizeof(ManagedObject));

    // Passing attributes replaces the default ones, so public is stated again beside abstract.
    g.abstractScript = ozmirt::DeclareClass(image, "Game", "AbstractScript", c.monoBehaviour, sizeof(ManagedObject),
                                            kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    // Eight bytes of instance data follow the header, though no field is declared for them.
    g.plain = ozmirt::DeclareClass(image, "Game", "Plain", Corlib("Object"), kOzmirtObjectHeaderSize + 8);
    g.throwing = ozmirt::DeclareClass(image, "Game", "Throwing", c.monoBehaviour, sizeof(ManagedObject));
    ozmirt::AddInstanceMethod<&ThrowingConstruct>(g.throwing, ".ctor");
    g.fakeTransform = ozmirt::DeclareClass(image, "Game", "Transform", c.monoBehaviour, sizeof(ManagedObject));

    g.outer = ozmirt::DeclareClass(image, "Game", "Outer", c.monoBehaviour, sizeof(ManagedObject));
    // The last argument is the enclosing class, separate from the base class. Outer must therefore
    // exist before Middle, and Middle before Inner.
    g.middle = ozmirt::DeclareClass(image, "Game", "Middle", c.monoBehaviour, sizeof(ManagedObject),
                                    kOzmirtTypeAttrNestedPublic, g.outer);
    g.inner = ozmirt::DeclareClass(image, "Game", "Inner", c.monoBehaviour, sizeof(ManagedObject),
                                   kOzmirtTypeAttrNestedPublic, g.middle);
}

// Handed to the registry preparation as a callback. The rule test classes come last because one of
// them derives from Transform, which has to be registered by then.
void RegisterScriptTestClasses(TypeRegistry& registry)
{
    // Another suite may have registered the transform classes already, so they are added only when
    // their id is unknown.
    if (registry.FindByPersistentId(Transform::kPersistentTypeID) == nullptr)
        RegisterTransformClasses(registry);
    RegisterScriptClasses(registry);
    RegisterComponentRulesTestClasses(registry);
}
} // namespace

// Created on first use and never freed, so it can be used during static initialization and
// shutdown. Entries pile up across tests; the reference lets a test clear them before it starts.
std::vector<std::string>& CallLog()
{
    if (s_CallLog == nullptr)
        s_CallLog = new std::vector<std::string>();
    return *s_CallLog;
}

// Returned by reference so that a test can set the count back before measuring.
int& ClassLibraryInitializations()
{
    return s_ClassLibraryInitializations;
}

std::vector<Object*>& DrivenPropertiesTargets()
{
    if (s_DrivenPropertiesTargets == nullptr)
        s_DrivenPropertiesTargets = new std::vector<Object*>();
    return *s_DrivenPropertiesTargets;
}

// The runtime comes first, since the declarations look up core library classes, and the wrapper
// hooks go in once the classes exist.
const Assemblies& Get()
{
    if (!ozmirt_is_running())
        ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    if (s_Declared)
        return s_Assemblies;
    // Set before declaring, so a nested call returns the partly filled struct instead of declaring
    // the classes twice.
    s_Declared = true;
    DeclareCore();
    DeclareGame();
    ManagedRuntime::InstallManagedWrapperHooks();
    return s_Assemblies;
}

// Safe to call repeatedly: the first call creates and loads the manager, later ones only refresh
// what a renumbering of the types has outdated.
MonoManager& GetManager()
{
    Get();
    // Suites renumber the runtime types before each test; the class tables follow.
    TypeRegistry* registry =
        ObjectTestSupport::PrepareTypeRegistry(MonoManager::kPersistentTypeID, &RegisterScriptTestClasses);
    GameObject::InitializeClass();
    Transform::InitializeClass();
    Behaviour::InitializeClass();
    MonoBehaviour::InitializeClass();
    // The stand-in core library lacks many classes the caches and the common record look up;
    // their "Unable to find" lines are not what these tests look at.
    ConsoleCapture quiet;
    // Compares pointers without dereferencing the old one, so a manager that was destroyed or
    // replaced by another suite leads to a new one here.
    if (s_Manager == nullptr || GetMonoManagerPtr() != s_Manager)
    {
        s_Manager = Object::Produce<MonoManager>();
        s_ManagerId = s_Manager->GetInstanceID();
        dynamic_array<core::string> names(kMemTempAlloc);
        names.push_back(core::string(kUmbrellaAssembly));
        names.push_back(core::string(kCoreModuleAssembly));
        names.push_back(core::string());
        names.push_back(core::string(kGameAssembly));
        // The names must be set before the after-load pass below, the only step here that can act
        // on them. The empty third name keeps its slot, so the game assembly has index 3, not 2.
        s_Manager->SetAssemblyNames(names);
        s_Manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    }
    else if (registry != nullptr)
        s_Manager->BuildClassTables();
    InstallScriptManagerHooks();
    return *s_Manager;
}

namespace
{
// The shared script manager goes after the last test, while the runtimes still stand, so that the
// object runtime finds nothing left registered when it shuts down.
class SharedScriptManagerRelease : public testing::Environment
{
public:
    void TearDown() override
    {
        // The id lookup comes first because a test may have deleted the manager; the stored
        // pointer is only compared until the lookup confirms it.
        if (s_Manager != nullptr && Object::IDToPointer(s_ManagerId) == s_Manager)
            Object::Delete(s_Manager);
        s_Manager = nullptr;
    }
};
// The variable exists to run the registration during static initialization, before the tests
// start. GoogleTest takes ownership of the environment, so it must not be deleted here.
[[maybe_unused]] testing::Environment* const s_ManagerRelease =
    testing::AddGlobalTestEnvironment(new SharedScriptManagerRelease);
} // namespace

// The class and the execution order are both set before the after-load pass, so that pass already
// sees the final values.
MonoScript* MakeScript(OzmirtClass* klass, int32_t executionOrder)
{
    GetManager();
    MonoScript* script = Object::Produce<MonoScript>();
    script->Reset();
    script->InitializeFromClass(klass);
    script->SetExecutionOrder(executionOrder);
    script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return script;
}

MonoScript* MakeScript(const char* nameSpace, const char* className, const char* assembly)
{
    MonoManager& manager = GetManager();
    MonoScript* script = Object::Produce<MonoScript>();
    // Init takes the class name before the namespace, the reverse of this function's own
    // parameters; both are strings, so a swap would compile.
    script->Init(className, nameSpace, assembly);
    // This path registers the asset by its id explicitly, ahead of the after-load pass.
    manager.AddScript(script->GetInstanceID());
    script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return script;
}

MonoBehaviour* MakeBehaviourOnGameObject(const char* name, int32_t scriptInstanceId)
{
    GetManager();
    GameObject* go = Object::Produce<GameObject>();
    go->SetName(name);
    MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
    // The component is attached before it gets its script, so SetScript runs on a behaviour that
    // already has its game object.
    go->AddComponentInternal(behaviour);
    if (scriptInstanceId != 0)
        behaviour->SetScript(scriptInstanceId);
    return behaviour;
}

MonoBehaviour* MakeDetachedBehaviour()
{
    GetManager();
    return Object::Produce<MonoBehaviour>();
}

// Null is ignored. The pointer is dead afterwards on both paths, and so are any sibling components
// on the same game object.
void DestroyBehaviour(MonoBehaviour* behaviour)
{
    if (behaviour == nullptr)
        return;
    if (GameObject* go = behaviour->GetGameObjectPtr())
        ObjectTestSupport::DeleteGameObjectWithComponents(go);
    else
        Object::Delete(behaviour);
}
std::vector<uint8_t> WriteObject(Object& object, uint32_t flags)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer write(flags);
    write.GetCursor().Open(writer);
    object.VirtualTransferWrite(write);
    // Finish comes before the length is taken, so that everything the cursor wrote is counted and
    // copied.
    write.GetCursor().Finish();
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    writer.CopyTo(bytes.data());
    return bytes;
}

// Stricter than a plain error check: the read must also end exactly at the last byte. If an object
// takes 8 of 12 bytes without an error, the result is still false.
bool ReadObject(Object& object, const std::vector<uint8_t>& bytes, uint32_t flags)
{
    std::vector<uint8_t> storage = bytes;
    // Gives the reader a real block even for empty input. The cursor is opened with the original
    // size of 0, so the extra byte lies outside the readable range.
    if (storage.empty())
        storage.push_back(0);
    const uint8_t* blocks[] = {storage.data()};
    MemoryCacherReadBlocks reader(blocks, storage.size(), storage.size());
    BinaryReadTransfer read(flags);
    read.GetCursor().Open(reader, 0, bytes.size());
    object.VirtualTransferRead(read);
    const bool ok = !read.HasError();
    const uint64_t end = read.GetCursor().Close();
    return ok && end == bytes.size();
}

void DescribeObject(Object& object, TypeTree& tree, uint32_t flags)
{
    GenerateObjectTypeTree(object, tree, flags);
}

// Returns no verdict, as leftover or missing data is not reported; a test has to inspect the
// object afterwards.
void ReadObjectChecked(Object& object, const TypeTree& tree, const std::vector<uint8_t>& bytes, uint32_t flags)
{
    std::vector<uint8_t> storage = bytes;
    if (storage.empty())
        storage.push_back(0);
    const uint8_t* blocks[] = {storage.data()};
    MemoryCacherReadBlocks reader(blocks, storage.size(), storage.size());
    CheckedReadTransfer transfer(flags);
    // The range uses the size of the original bytes, not of the padded copy, so the filler byte of
    // an empty input is never part of it.
    transfer.SetupRead(reader, 0, bytes.size(), tree);
    TransferObjectCheckedRead(object, transfer);
    transfer.EndRead();
}

// Searches direct children only and returns the first match when a name occurs twice.
TypeTreeIterator FindChild(const TypeTreeIterator& node, const char* name)
{
    TypeTreeIterator child = node.Children();
    while (!child.IsNull() && std::strcmp(name, child.Name()) != 0)
        child = child.Next();
    return child;
}

// A null path means the root, like an empty one. A step that is not found ends the walk and gives
// an empty list, the same result as a node without children.
std::vector<std::string> ChildNames(const TypeTree& tree, const char* path)
{
    // path: child names separated by "/" below the root ("" for the root itself).
    TypeTreeIterator node = tree.Root();
    std::string rest = path != nullptr ? path : "";
    while (!rest.empty() && !node.IsNull())
    {
        const size_t slash = rest.find('/');
        // For "a/b" the first pass takes "a" and leaves "b". The second finds no slash, so substr
        // up to npos takes all of "b" and the rest becomes empty, which ends the loop.
        const std::string name = rest.substr(0, slash);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
        node = FindChild(node, name.c_str());
    }
    std::vector<std::string> names;
    if (node.IsNull())
        return names;
    for (TypeTreeIterator child = node.Children(); !child.IsNull(); child = child.Next())
        names.push_back(child.Name());
    return names;
}
} // namespace scriptstest
