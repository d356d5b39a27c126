/*
 * Binds a native behaviour to a script class and to one managed instance of it, and carries both
 * through storing, loading and teardown. Binding by script id goes through BindScript and binding
 * by class through SetClass; a replacement ends in CreateManagedInstance, which drops the old
 * instance and cache reference, acquires a cache for the new class and then creates or adopts an
 * instance. Reads bind the script between the native fields and the script fields, because the
 * latter live in the managed instance. The method table pointer refers into the script cache, so
 * the two are set and cleared together.
 */
#include "Runtime/ScriptComponents/MonoBehaviour.h"

#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Scripting/ExecutionOrder.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/MonoScriptCache.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <cstring>

VIREL_IMPLEMENT_OBJECT_CLASS(MonoBehaviour, "", MonoBehaviour::kPersistentTypeID)

ObjectGUIState::ObjectGUIState() : m_Entries(kMemScriptManager) {}

ObjectGUIState::~ObjectGUIState() {}

namespace
{
// The script of an id without loading anything; null unless it is a live script asset.
MonoScript* LoadedScript(int32_t instanceId)
{
    if (instanceId == 0)
        return nullptr;
    Object* object = Object::IDToPointer(instanceId);
    // An id can name an object of another type, so the type is tested before the cast.
    if (object == nullptr || !object->Is<MonoScript>())
        return nullptr;
    return static_cast<MonoScript*>(object);
}

// Installed as the execution-order query by InitializeClass. Objects that are not MonoBehaviours
// give null, as does a behaviour without a cache.
const MonoScriptCache* ScriptCacheOfComponent(const Object* object)
{
    if (object == nullptr || !object->Is<MonoBehaviour>())
        return nullptr;
    return static_cast<const MonoBehaviour*>(object)->GetScriptCache();
}
} // namespace

core::string FormatMissingScriptMessage(const char* gameObjectName)
{
    // An empty name is treated like a missing one, so the quotes in the message always hold some
    // text.
    const char* name = gameObjectName != nullptr && gameObjectName[0] != '\0' ? gameObjectName : "<null>";
    return FormatString("The referenced script on this Behaviour (Game Object '%s') is missing!", name);
}

// What the missing-script lines lack, after them: the class the behaviour's script names and why
// it is not there, so the damaged or outdated script record can be found. Empty without a script
// or while the script names no class (it may not have been read yet).
core::string MissingScriptClassReason(const MonoScript* script)
{
    if (script == nullptr || script->GetScriptClassName().empty())
        return core::string();
    const core::string name = script->GetDisplayName();
    const char* assembly = script->GetAssemblyName().c_str();
    const MonoManager* manager = GetMonoManagerPtr();
    // The cases run from a missing assembly, to a loaded assembly without the class, to no manager
    // that could be asked. The last one can therefore only say that the class cannot be found.
    if (manager != nullptr && !manager->IsAssemblyLoaded(assembly))
        return FormatString(" Its script names the class '%s' of the assembly '%s', which is not loaded.", name.c_str(),
                            assembly);
    if (manager != nullptr)
        return FormatString(" Its script names the class '%s', which the assembly '%s' does not hold.", name.c_str(),
                            assembly);
    return FormatString(" Its script names the class '%s' of the assembly '%s', which cannot be found.", name.c_str(),
                        assembly);
}

MonoBehaviour::MonoBehaviour(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_Script(0), m_Name(label), m_ScriptCache(nullptr), m_Methods(nullptr),
      m_UpdateNode(this), m_FixedUpdateNode(this), m_LateUpdateNode(this), m_GUINode(this), m_RenderObjectNode(this),
      m_GUIState(nullptr), m_GUIId(1), m_AwakeCalled(0), m_StartCalled(0), m_UseGUILayout(1), m_Destroying(0),
      m_AudioCustomFilter(nullptr)
{
    // An empty list is a head that points at itself, so the links must be set before anything
    // tests or walks the list.
    m_Coroutines.InitAsEmptyHead();
}

MonoBehaviour::~MonoBehaviour()
{
    // Only the GUI state is freed here. The cache reference and the audio filter are given up in
    // MainThreadCleanup, which therefore has to run before the behaviour is deleted.
    if (m_GUIState != nullptr)
        VIREL_DELETE(m_GUIState, kMemScriptManager);
    m_GUIState = nullptr;
    // This resets the head's own two pointers and does not touch any coroutine record; running
    // coroutines are dealt with by StopAllCoroutines during cleanup.
    m_Coroutines.InitAsEmptyHead();
}

void MonoBehaviour::InitializeClass()
{
    if (MessageDispatchTable* table = GetMessageDispatchTable())
        table->SetDefaultHandler(GetTypeStatic(), &MonoBehaviour::HandleMessage, &MonoBehaviour::CanHandleMessage);
    RegisterFieldRename("GUISkin", "customStyles", "m_CustomStyles");
    RegisterFieldRename("MonoBehaviour", "m_EditorClassIdentifier", "m_ScriptingClassIdentifier");
    // The execution-order code reaches a component's cache through this function pointer until
    // CleanupClass sets it back to null.
    ExecutionOrder::SetScriptCacheQuery(&ScriptCacheOfComponent);
}

void MonoBehaviour::CleanupClass()
{
    ExecutionOrder::SetScriptCacheQuery(nullptr);
}

void MonoBehaviour::MainThreadCleanup()
{
    // Behaviour's cleanup may still call RemoveFromManager, which needs the method table, so the
    // cache goes last.
    Super::MainThreadCleanup();
    // A behaviour deleted without being disabled first still owns running coroutines, whose
    // records point back at it.
    StopAllCoroutines();
    LeaveUpdateLists();
    // The filter is handed back only while the audio hook is installed and the audio interface is
    // present. The pointer is cleared in either case, so nothing uses the filter through this
    // behaviour afterwards.
    if (m_AudioCustomFilter != nullptr)
    {
        const MonoBehaviourAudioHooks* hooks = &GetMonoBehaviourAudioHooks();
        if (hooks->destroyAudioFilter != nullptr && GetAudioInterface() != nullptr)
            hooks->destroyAudioFilter(m_AudioCustomFilter);
        m_AudioCustomFilter = nullptr;
    }
    // The table belongs to the cache, so the pointer to it is dropped before the reference that
    // keeps the cache.
    m_Methods = nullptr;
    MonoScriptCache::Release(m_ScriptCache);
    m_ScriptCache = nullptr;
}

void MonoBehaviour::SmartReset()
{
    Super::SmartReset();
    // The script's own Reset runs only outside play mode, and only when there is an instance to
    // call it on.
    if (HasInstance() && !IsPlayModeActive())
        CallMethodByName("Reset");
}

const char* MonoBehaviour::GetName() const
{
    // On a game object the component reports that object's name; m_Name counts only for a
    // behaviour without one.
    if (GameObject* go = GetGameObjectPtr())
        return go->GetName();
    return m_Name.c_str();
}

void MonoBehaviour::SetName(const char* name)
{
    if (name == nullptr)
    {
        ErrorString("A script component's name cannot be set to null.");
        return;
    }
    // Mirrors GetName: with a game object this renames the whole object and leaves m_Name as it
    // was.
    if (GameObject* go = GetGameObjectPtr())
        go->SetName(name);
    else
        m_Name = name;
}

MonoScript* MonoBehaviour::GetScriptIfLoaded() const
{
    return LoadedScript(m_Script);
}

MonoScript* MonoBehaviour::GetScript() const
{
    return PPtr<MonoScript>(m_Script).Get();
}

ScriptingClassPtr MonoBehaviour::GetManagedClass() const
{
    return m_ScriptCache != nullptr ? m_ScriptCache->GetClass() : nullptr;
}

ScriptingObjectPtr MonoBehaviour::GetInstance() const
{
    // A handle can be present and still resolve to null, so HasInstance tests the resolved object
    // and not the handle.
    const ManagedHandle& handle = GetManagedHandle();
    if (!handle.HasHandle())
        return nullptr;
    return handle.Resolve();
}

int32_t MonoBehaviour::GetScriptType() const
{
    return m_ScriptCache != nullptr ? m_ScriptCache->GetScriptType() : kScriptTypeNotInitialized;
}

ScriptingMethodPtr MonoBehaviour::GetMethod(int32_t index) const
{
    // Any index may be passed: -1 or an index equal to the table's size gives null, and so does a
    // behaviour whose table was never set.
    if (m_Methods == nullptr || index < 0 || size_t(index) >= m_Methods->size())
        return nullptr;
    return (*m_Methods)[size_t(index)];
}

MonoScript* MonoBehaviour::ResolveScript(int32_t scriptInstanceId, bool loadingThread)
{
    // A read must not start another read: the script is found, or produced to be read next.
    return ResolveReference(PPtr<MonoScript>(scriptInstanceId), loadingThread);
}

bool MonoBehaviour::IsScriptAcceptable(int32_t scriptInstanceId) const
{
    // Resolving through the PPtr may load the asset. BindScript uses the other overload with a
    // script it has already resolved, so a loading thread does not start a second read here.
    return IsScriptAcceptable(PPtr<MonoScript>(scriptInstanceId).Get());
}

bool MonoBehaviour::IsScriptAcceptable(const MonoScript* script) const
{
    // A script that does not resolve is accepted here and reported as missing later.
    if (script == nullptr)
        return true;
    const int32_t type = script->GetScriptType();
    // A game object refuses ScriptableObject scripts. Without one, the current binding decides: no
    // script id accepts everything, a ScriptableObject script refuses only
    // kScriptTypeMonoBehaviour, and any other state refuses ScriptableObject scripts. So a script
    // object can move from one ScriptableObject script to another, but cannot become a
    // MonoBehaviour.
    if (GetGameObjectPtr() != nullptr)
        return !IsScriptableObjectScriptType(type);
    if (m_Script == 0)
        return true;
    if (m_ScriptCache == nullptr || !IsScriptableObjectScriptType(m_ScriptCache->GetScriptType()))
        return !IsScriptableObjectScriptType(type);
    return type != kScriptTypeMonoBehaviour;
}

void MonoBehaviour::CheckMissingScript() const
{
    if (!IsPlayModeActive())
        return;
    // A cache can exist without a class, for instance after binding a script that did not resolve,
    // so both are tested.
    if (m_ScriptCache != nullptr && m_ScriptCache->GetClass() != nullptr)
        return;
    GameObject* go = GetGameObjectPtr();
    // The reason is taken from the script only if it is already loaded, so giving the warning
    // never starts a load.
    const core::string message = FormatMissingScriptMessage(go != nullptr ? go->GetName() : nullptr) +
                                 MissingScriptClassReason(LoadedScript(m_Script));
    WarningStringObject(message.c_str(), GetInstanceID());
}

void MonoBehaviour::SetScript(int32_t scriptInstanceId, ScriptingObjectPtr existing)
{
    // The read transfers call BindScript directly instead, because they have to pass on whether
    // they run on the loading thread.
    BindScript(scriptInstanceId, existing, false);
}

void MonoBehaviour::BindScript(int32_t scriptInstanceId, ScriptingObjectPtr existing, bool loadingThread)
{
    MonoScript* script = ResolveScript(scriptInstanceId, loadingThread);
    // Binding the same id again keeps an existing instance, and the passed object is then not
    // used. Without an instance, the script's class is compared with the cached one to see whether
    // a class has turned up since the last bind.
    if (scriptInstanceId == m_Script)
    {
        // A script bound to its class after this behaviour took it (read later in the same
        // load) is picked up now; a behaviour with an instance keeps it.
        ScriptingClassPtr klass = script != nullptr ? script->GetManagedClass() : nullptr;
        if (!HasInstance() && klass != nullptr && klass != GetManagedClass())
        {
            CreateManagedInstanceKeepingRegistration(klass, existing, script);
            return;
        }
        CheckMissingScript();
        return;
    }
    // An id whose script does not resolve is accepted too, so m_Script keeps it and a later bind
    // of the same id can still pick up the class.
    if (IsScriptAcceptable(script))
        m_Script = scriptInstanceId;
    else
    {
        m_Script = 0;
        // The refused script reports no class until its next after-load rebuilds its cache.
        if (script != nullptr)
            script->ReleaseCache();
        script = nullptr;
    }
    // For a refused or unresolved script the class is null. The old instance is still released, so
    // the behaviour does not go on running the previous script.
    CreateManagedInstanceKeepingRegistration(script != nullptr ? script->GetManagedClass() : nullptr, existing, script);
}

void MonoBehaviour::SetClass(ScriptingClassPtr klass, ScriptingObjectPtr existing)
{
    if (klass == nullptr)
    {
        CheckMissingScript();
        return;
    }
    MonoScript* script = nullptr;
    // A script asset is preferred over the bare class, because binding through it records the id
    // in m_Script and brings the script's execution order.
    if (MonoManager* manager = GetMonoManagerPtr())
        script = manager->FindScriptByClass(klass);
    if (script != nullptr)
    {
        const int32_t type = script->GetScriptType();
        if (type == kScriptTypeClassIsAbstract)
        {
            ErrorStringMsg("Can not create instance of abstract class '%s'.", ManagedRuntime::GetClassName(klass));
            script = nullptr;
        }
        else if (!IsValidScriptType(type))
        {
            ErrorStringMsg("Instance of %s couldn't be created. The the script class needs to derive from "
                           "ScriptableObject.",
                           ManagedRuntime::GetClassName(klass));
            script = nullptr;
        }
    }
    // A script rejected above does not end the call: the class path still releases the old
    // instance, and the type in the new cache decides whether another is created. That path leaves
    // m_Script unchanged.
    if (script != nullptr)
        SetScript(script->GetInstanceID(), existing);
    else
        RebuildManagedInstance(klass, existing);
}

void MonoBehaviour::CopyScriptFrom(const MonoBehaviour& source)
{
    // A source without a script asset is copied by its class. If that is null as well, SetClass
    // keeps this behaviour's binding and only checks for a missing script.
    if (MonoScript* script = source.GetScript())
        SetScript(script->GetInstanceID());
    else
        SetClass(source.GetManagedClass());
}

void MonoBehaviour::RebuildManagedInstance(ScriptingClassPtr klass, ScriptingObjectPtr existing)
{
    // The script named by m_Script is passed along, so the new cache uses that script's execution
    // order if there is one.
    CreateManagedInstanceKeepingRegistration(klass, existing, GetScript());
}

void MonoBehaviour::CreateManagedInstanceKeepingRegistration(ScriptingClassPtr klass, ScriptingObjectPtr existing,
                                                             MonoScript* script)
{
    // Leaving the managers needs the method table of the old class, so it must happen before the
    // swap; rejoining waits until the new binding is in place. A behaviour that was not registered
    // stays unregistered.
    const bool wasAdded = IsAddedToManager();
    if (wasAdded)
        RemoveFromManager();
    CreateManagedInstance(klass, existing, script);
    if (wasAdded)
        AddToManager();
}

void MonoBehaviour::ReleaseManagedInstance()
{
    // The test is on the handle rather than the resolved object, so a handle that no longer yields
    // an object is cleared as well.
    if (GetManagedHandle().HasHandle())
        SetCachedScriptingObject(nullptr);
    m_Methods = nullptr;
    MonoScriptCache::Release(m_ScriptCache);
    m_ScriptCache = nullptr;
}

void MonoBehaviour::CreateManagedInstance(ScriptingClassPtr klass, ScriptingObjectPtr existing, MonoScript* script)
{
    // The old reference has to be released first, because the next statement overwrites
    // m_ScriptCache and the reference could no longer be given back.
    ReleaseManagedInstance();
    // A script asset brings its own execution order; a bare class runs at the default order.
    m_ScriptCache = script != nullptr ? MonoScriptCache::Acquire(klass, script->GetExecutionOrder(), this)
                                      : MonoScriptCache::Acquire(klass, 0, this);
    CreateInstanceForCache(existing, script);
}

void MonoBehaviour::CreateInstanceForCache(ScriptingObjectPtr existing, const MonoScript* script)
{
    if (m_ScriptCache == nullptr)
        return;
    const int32_t type = m_ScriptCache->GetScriptType();
    // With an unusable type the function stops before m_Methods is set, so GetMethod gives null
    // and there is no instance. The cache is kept, so GetScriptType can still tell what was wrong.
    // Outside play mode this happens silently.
    if (!IsValidScriptType(type))
    {
        if (IsPlayModeActive())
        {
            core::string message = MonoScriptCache::GetScriptTypeMessage(type, GetScriptDisplayName().c_str());
            // Only a cache without a class gets the extra reason. It comes from the script being
            // bound, or else from the loaded script of m_Script.
            if (type == kScriptTypeNoClass)
                message += MissingScriptClassReason(script != nullptr ? script : LoadedScript(m_Script));
            WarningStringObject(message.c_str(), GetInstanceID());
        }
        return;
    }
    // This points into the cache's own table and is valid only while the cache reference is held,
    // which is why ReleaseManagedInstance clears both.
    m_Methods = &m_ScriptCache->GetMethods();
    ScriptingClassPtr klass = m_ScriptCache->GetClass();
    // An adopted object already exists, so it is only tied to this behaviour and no constructor is
    // called here.
    if (existing != nullptr)
    {
        ManagedRuntime::BindManagedObject(existing, this);
        return;
    }
    ScriptingObjectPtr exception = nullptr;
    ScriptingObjectPtr instance = ManagedRuntime::NewManagedWrapperWithConstructor(klass, this, &exception);
    // A constructor exception is logged but does not undo the binding by itself; the warning below
    // depends only on whether an instance came back.
    if (exception != nullptr)
        ManagedRuntime::LogException(exception, GetInstanceID());
    if (instance == nullptr && IsPlayModeActive())
    {
        const core::string name = GetScriptDisplayName();
        const core::string message = FormatString("The script behaviour '%s' could not be instantiated!", name.c_str());
        WarningStringObject(message.c_str(), GetInstanceID());
    }
}

core::string MonoBehaviour::GetScriptClassName() const
{
    if (MonoScript* script = LoadedScript(m_Script))
        return script->GetDisplayName();
    // The two name functions differ only in this fallback: for a class Door in the namespace Game
    // this one gives "Door", while GetScriptDisplayName gives "Game.Door".
    if (ScriptingClassPtr klass = GetManagedClass())
        return core::string(ManagedRuntime::GetClassName(klass));
    return core::string();
}

core::string MonoBehaviour::GetScriptDisplayName() const
{
    if (MonoScript* script = LoadedScript(m_Script))
        return script->GetDisplayName();
    if (ScriptingClassPtr klass = GetManagedClass())
    {
        const char* nameSpace = ManagedRuntime::GetClassNamespace(klass);
        const char* name = ManagedRuntime::GetClassName(klass);
        if (nameSpace != nullptr && nameSpace[0] != '\0')
            return FormatString("%s.%s", nameSpace, name);
        return core::string(name);
    }
    return core::string();
}

void MonoBehaviour::InitializeNewObject(Object& object, bool callAfterLoad)
{
    object.Reset();
    // For a behaviour this step may call the script's Reset, which is skipped without an instance,
    // so the script has to be bound before this function is called.
    object.SmartReset();
    if (callAfterLoad)
        object.AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
}

ObjectGUIState& MonoBehaviour::GetGUIState()
{
    // Asking for the state allocates it; HasGUIState tells whether it exists without doing so.
    if (m_GUIState == nullptr)
        m_GUIState = VIREL_NEW(ObjectGUIState, kMemScriptManager)();
    return *m_GUIState;
}

void MonoBehaviour::LeaveUpdateLists()
{
    // The nodes are members of the behaviour, so one still linked when the behaviour is freed
    // would leave a list pointing into freed memory.
    m_UpdateNode.RemoveFromList();
    m_FixedUpdateNode.RemoveFromList();
    m_LateUpdateNode.RemoveFromList();
    m_GUINode.RemoveFromList();
    m_RenderObjectNode.RemoveFromList();
}

void MonoBehaviour::Deactivate(DeactivateOperation operation)
{
    // Coroutines are stopped for every kind of deactivation, before the base class does its part.
    StopAllCoroutines();
    Super::Deactivate(operation);
}

template <typename TransferFunction> int32_t MonoBehaviour::TransferNativeFields(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The script is bound by the caller once the id is known: binding may replace the instance
    // whose fields follow.
    PPtr<MonoScript> script(m_Script);
    // A read fills only the local pointer and m_Script keeps the old id. BindScript compares the
    // two to tell whether the script changed; storing the id here would make every read look like
    // a rebind of the same script.
    transfer.Transfer(script, "m_Script");
    transfer.Transfer(m_Name, "m_Name", kNameMetaFlags);
    // The name varies in length, so the stream is aligned before the script fields that follow.
    transfer.Align();
    return script.GetInstanceID();
}

void MonoBehaviour::VirtualTransferWrite(BinaryWriteTransfer& transfer)
{
    TransferNativeFields(transfer);
    // Without an instance only the native fields are written. Here and in the other transfers the
    // cache is used without a test, which relies on an instance never existing without one.
    if (ScriptingObjectPtr instance = GetInstance())
        TransferScriptFields(transfer, instance, GetManagedClass(), &m_ScriptCache->m_CommandLists);
}

void MonoBehaviour::VirtualTransferRead(BinaryReadTransfer& transfer)
{
    // The arguments are evaluated first, so the native fields are read before the bind. The bind
    // may create or replace the instance, so GetInstance must be asked afterwards.
    BindScript(TransferNativeFields(transfer), nullptr, (transfer.GetFlags() & kTransferLoadingThread) != 0);
    if (ScriptingObjectPtr instance = GetInstance())
        TransferScriptFields(transfer, instance, GetManagedClass(), &m_ScriptCache->m_CommandLists);
}

void MonoBehaviour::VirtualTransferRemap(RemapTransfer& transfer)
{
    const int32_t script = TransferNativeFields(transfer);
    // The script is rebound only when the transfer writes ids back. If id 10 becomes 25,
    // SetScript(25) finds it different from m_Script and replaces the instance before the script
    // fields are visited; a pass that only looks at ids changes no binding.
    if (transfer.IsWriteBack())
        SetScript(script);
    if (ScriptingObjectPtr instance = GetInstance())
        TransferScriptFields(transfer, instance, GetManagedClass(), &m_ScriptCache->m_CommandLists);
}

void MonoBehaviour::VirtualTransferTypeTree(TypeTreeTransfer& transfer)
{
    // Describing the layout must not change the binding, so the returned script id is not used.
    TransferNativeFields(transfer);
    if (ScriptingObjectPtr instance = GetInstance())
    {
        // The script fields live in the managed instance: described against it, their nodes
        // get their offsets there.
        transfer.SetManagedRange(instance, ManagedRuntime::GetClassInstanceSize(GetManagedClass()));
        TransferScriptFields(transfer, instance, GetManagedClass(), &m_ScriptCache->m_CommandLists);
    }
}

void MonoBehaviour::VirtualTransferCheckedRead(CheckedReadTransfer& transfer)
{
    BindScript(TransferNativeFields(transfer), nullptr, (transfer.GetFlags() & kTransferLoadingThread) != 0);
    if (ScriptingObjectPtr instance = GetInstance())
    {
        // The native fields come first and the class is known only after binding, so the type name
        // is set just before the script's fields are read.
        transfer.SetCurrentTypeName(ManagedRuntime::GetClassName(GetManagedClass()));
        TransferScriptFields(transfer, instance, GetManagedClass(), &m_ScriptCache->m_CommandLists);
    }
}

bool MonoBehaviourPropertyBinding::Bind(const char* propertyName, bool isObjectReferenceCurve)
{
    // The null test has to precede strcmp, which needs a valid string.
    return !isObjectReferenceCurve && propertyName != nullptr && strcmp(propertyName, "m_Enabled") == 0;
}

float MonoBehaviourPropertyBinding::GetValue(const Behaviour& target)
{
    return target.GetEnabled() ? 1.0f : 0.0f;
}

void MonoBehaviourPropertyBinding::SetValue(Behaviour& target, float value)
{
    // Any value further than 0.001 from zero enables the behaviour, on either side: 1, 0.5 and
    // -0.5 enable it, while 0 and 0.0005 disable it. The 1 and 0 that GetValue returns therefore
    // restore the same state.
    target.SetEnabled(value > 0.001f || value < -0.001f);
}
