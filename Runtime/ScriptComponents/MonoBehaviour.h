#pragma once
// MonoBehaviour: the native half of every script component, and of every script object that
// lives without a game object (classes deriving from the managed ScriptableObject). It binds a
// script asset (MonoScript) or a bare managed class to one managed instance of that class,
// holds one reference on the class's shared MonoScriptCache, owns the list nodes through which
// it sits in the per-frame update lists, and stores itself followed by the script's own fields.
//
// The managed instance is the object's cached scripting object (Object's ManagedHandle): a
// behaviour "has an instance" when that handle yields a non-null object. Binding a script
// (SetScript, SetClass, CopyScriptFrom) replaces the instance; a script that cannot be used
// leaves a cache without an instance, and every script call then does nothing.
//
// Threads: main thread, except the streamed read of a loading thread, which runs SetScript
// under the persistent manager's lock like every other produced object. Ownership: the
// instance belongs to the managed runtime (kept alive by the object's strong handle); the GUI
// state record and the list nodes belong to the behaviour. Failure: a missing script or class
// and an unusable script class are logged as warnings while play mode is active; constructor
// exceptions are logged with the behaviour's instance id; nothing is thrown.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Objects/Behaviour.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdint>

class MonoScript;
class MonoScriptCache;
class Coroutine;
struct MessageData;

// The intrusive list of a behaviour's running coroutines: the head lives in the behaviour, the
// other links in the Coroutine records. An empty list's head points at itself.
struct CoroutineListLink
{
    CoroutineListLink* next;
    CoroutineListLink* prev;

    void InitAsEmptyHead()
    {
        next = this;
        prev = this;
    }
    bool IsEmptyHead() const { return next == this; }
};

// The per-behaviour state record of the immediate-mode GUI module, created on first use. Its
// contents are the module's; the behaviour only owns the memory.
struct ObjectGUIState
{
    ObjectGUIState();
    ~ObjectGUIState();
    ObjectGUIState(const ObjectGUIState&) = delete;
    ObjectGUIState& operator=(const ObjectGUIState&) = delete;

    dynamic_array<void*> m_Entries;
    void* m_ModuleData = nullptr;
    // The behaviour's control ids for the GUI method being run, set afresh as each one starts:
    // the next id's index, the keyboard-focusable controls seen (first, last, before and after the
    // focused one; -1 for none), whether one of them holds the focus, and how many there were.
    int32_t m_ControlIndex = 1;
    int32_t m_FirstKeyControl = -1;
    int32_t m_LastKeyControl = -1;
    int32_t m_PreviousKeyControl = -1;
    int32_t m_NextKeyControl = -1;
    bool m_HasKeyControl = false;
    int32_t m_KeyControlCount = 0;
};

class MonoBehaviour : public Behaviour
{
    VIREL_DECLARE_OBJECT_CLASS(MonoBehaviour, Behaviour)
    VIREL_DECLARE_SERIALIZE(MonoBehaviour)
    static constexpr int32_t kPersistentTypeID = 114;
    // The meta flags of the stored name ("m_Name" and its array).
    static constexpr uint32_t kNameMetaFlags = 1;
    // The animation binding kind under which the m_Enabled binding is registered.
    static constexpr int32_t kAnimationBindingKind = 24;

    explicit MonoBehaviour(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~MonoBehaviour() override;

    // Class initialiser and cleanup: the message handler, the field renames, the animation
    // binding and the execution-order query.
    static void InitializeClass();
    static void CleanupClass();

    // Object slots.
    void MainThreadCleanup() override;
    void SmartReset() override;
    bool IsScriptComponent() const override { return true; }
    bool HasScriptFields() const override { return true; }
    const char* GetName() const override;
    void SetName(const char* name) override;

    // Script binding.
    int32_t GetScriptInstanceId() const { return m_Script; }
    // The script asset m_Script resolves to when it is loaded (never loads); null otherwise.
    MonoScript* GetScriptIfLoaded() const;
    // The script asset m_Script resolves to, loaded on demand; null when it names none.
    MonoScript* GetScript() const;
    // The cache's managed class; null without a cache.
    ScriptingClassPtr GetManagedClass() const;
    MonoScriptCache* GetScriptCache() const { return m_ScriptCache; }
    // The managed instance, or null.
    ScriptingObjectPtr GetInstance() const;
    bool HasInstance() const { return GetInstance() != nullptr; }
    // The cache's script type; kScriptTypeNotInitialized without a cache.
    int32_t GetScriptType() const;

    bool IsScriptAcceptable(int32_t scriptInstanceId) const;
    void SetScript(int32_t scriptInstanceId, ScriptingObjectPtr existing = nullptr);
    void SetClass(ScriptingClassPtr klass, ScriptingObjectPtr existing = nullptr);
    void CopyScriptFrom(const MonoBehaviour& source);
    void RebuildManagedInstance(ScriptingClassPtr klass, ScriptingObjectPtr existing = nullptr);
    void CreateManagedInstance(ScriptingClassPtr klass, ScriptingObjectPtr existing, MonoScript* script);
    void ReleaseManagedInstance();

    // Names for messages: the script's display name when its asset is loaded, else the cache
    // class's name ("Namespace.Class" for the display name); empty when there is neither.
    core::string GetScriptClassName() const;
    core::string GetScriptDisplayName() const;

    // Objects created from script code: reset, reset with context, then (with the flag) the
    // after-load call of objects made by code.
    static void InitializeNewObject(Object& object, bool callAfterLoad);

    ObjectGUIState& GetGUIState();
    bool HasGUIState() const { return m_GUIState != nullptr; }
    int32_t GetGUIId() const { return m_GUIId; }
    void SetGUIId(int32_t id) { m_GUIId = id; }
    void SetUseGUILayout(bool use) { m_UseGUILayout = use ? 1 : 0; }
    bool GetUseGUILayout() const { return m_UseGUILayout != 0; }

    // The method table of the bound class (null while there is no instance) and one entry of
    // it (null outside the table or without one).
    const dynamic_array<ScriptingMethodPtr>* GetMethods() const { return m_Methods; }
    ScriptingMethodPtr GetMethod(int32_t index) const;

    bool IsAwakeCalled() const { return m_AwakeCalled != 0; }
    bool IsStartCalled() const { return m_StartCalled != 0; }
    bool IsDestroying() const { return m_Destroying != 0; }

    // The update-list nodes; the lifecycle links and unlinks them.
    BehaviourListNode& GetUpdateNode() { return m_UpdateNode; }
    BehaviourListNode& GetFixedUpdateNode() { return m_FixedUpdateNode; }
    BehaviourListNode& GetLateUpdateNode() { return m_LateUpdateNode; }
    BehaviourListNode& GetGUINode() { return m_GUINode; }
    BehaviourListNode& GetRenderObjectNode() { return m_RenderObjectNode; }
    // Unlinks the update, fixed-update, late-update, GUI and render-object nodes.
    void LeaveUpdateLists();

    CoroutineListLink& GetCoroutineList() { return m_Coroutines; }

    // Deactivate stops every coroutine, then Behaviour's deactivate.
    void Deactivate(DeactivateOperation operation) override;

    // Stored form: Behaviour's part, "m_Script" (PPtr<MonoScript>), "m_Name" (string, meta
    // flags 1), aligned, then the script's fields when there is an instance. Reading binds the
    // script read (SetScript) before the script fields are read. Answers the script id
    // transferred.
    template <typename TransferFunction> int32_t TransferNativeFields(TransferFunction& transfer);

    // Lifecycle (MonoBehaviourLifecycle.cpp)
    // Calls a parameterless method on the instance (a method that declares parameters is not
    // called); true.
    bool CallParameterless(ScriptingMethodPtr method);
    // Calls the method at the index when the script has it; false when the instance is gone
    // afterwards, so the caller stops its sequence.
    bool CallIfPresentAndAlive(int32_t index, ScriptingObjectPtr instance);
    // A script object's OnDisable then its internal disable; false when the instance is gone
    // afterwards.
    bool CallScriptObjectDisable(ScriptingObjectPtr instance);
    void CallAwake();
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;
    static int32_t CallStartOnce(Object* object, void* userData);
    // Main then Start, once.
    void StartOnce();
    void InvokeFrameMethod(int32_t index);
    void Update() override;
    void FixedUpdate() override;
    void LateUpdate() override;
    void CallOnGUI(void* eventContext, int32_t valueA, int32_t valueB);
    void CallOnRenderObject();
    void RegisterImageEffect();
    static void RenderImageCallback(Object* behaviour, void* source, void* destination);
    static void HandleMessage(Virel::Component* receiver, int32_t messageIndex, MessageData& data);
    static bool CanHandleMessage(Virel::Component* receiver, int32_t messageIndex);
    // The special-message mask (the supported-messages slot).
    uint32_t GetSupportedMessages() override;
    ScriptingObjectPtr CallMethod(ScriptingMethodPtr method, ScriptingObjectPtr argument,
                                  ScriptingObjectPtr* exception);
    Coroutine* CallMethodOrStartCoroutine(ScriptingMethodPtr method, ScriptingObjectPtr argument);
    bool CallMethodByName(const char* name);
    ScriptingMethodPtr FindMethod(const char* name) const;
    void* GetAudioFilter() const;
    void* GetOrCreateAudioFilter();
    bool DisableBeforeUnload();
    void WillDestroyComponent() override;
    void WillDestroy();
    // Still alive after a call into script code: the instance still has its native object.
    // Only for a behaviour known to exist; code that calls scripts keeps the instance before
    // the call and asks it, since the call may free the behaviour.
    bool IsInstanceStillAlive() const;
    // What an image effect of a script (OnRenderImage) is called with.
    typedef void (*ImageEffectCallback)(Object* behaviour, void* source, void* destination);
    // Coroutines (Coroutine.cpp).
    Coroutine* TryStartCoroutine(ScriptingMethodPtr method, ScriptingObjectPtr result);
    void StopAllCoroutines();
    // StartCoroutine from script code: the managed Coroutine wrapper, or null.
    ScriptingObjectPtr StartCoroutineManaged(ScriptingObjectPtr enumerator);
    void StopCoroutineByEnumerator(ScriptingObjectPtr enumerator);
    void StopCoroutine(Coroutine* coroutine);
    // End of lifecycle block.

private:
    // Resolves the script of an id; a read on the loading thread never starts another read.
    static MonoScript* ResolveScript(int32_t scriptInstanceId, bool loadingThread);
    bool IsScriptAcceptable(const MonoScript* script) const;
    void BindScript(int32_t scriptInstanceId, ScriptingObjectPtr existing, bool loadingThread);
    // Leaves the update managers if added, creates the instance, rejoins.
    void CreateManagedInstanceKeepingRegistration(ScriptingClassPtr klass, ScriptingObjectPtr existing,
                                                  MonoScript* script);
    void CheckMissingScript() const;
    // Reports the cache's script-type problem (a cache without a class with the class the
    // script, when given, names) and, when the class can be used, creates or adopts the instance.
    void CreateInstanceForCache(ScriptingObjectPtr existing, const MonoScript* script);

    int32_t m_Script;
    core::string m_Name;
    MonoScriptCache* m_ScriptCache;
    const dynamic_array<ScriptingMethodPtr>* m_Methods;
    CoroutineListLink m_Coroutines;
    BehaviourListNode m_UpdateNode;
    BehaviourListNode m_FixedUpdateNode;
    BehaviourListNode m_LateUpdateNode;
    BehaviourListNode m_GUINode;
    BehaviourListNode m_RenderObjectNode;
    ObjectGUIState* m_GUIState;
    int32_t m_GUIId;
    // Written by the lifecycle (MonoBehaviourLifecycle.cpp).
    uint8_t m_AwakeCalled;
    uint8_t m_StartCalled;
    uint8_t m_UseGUILayout;
    uint8_t m_Destroying;
    void* m_AudioCustomFilter;
};

// The modules above this library that take part in a behaviour's lifecycle install their side
// at start-up and remove it at shutdown (main thread; kept by pointer), each its own table: the
// immediate-mode GUI, the camera rendering and the audio filters. A null member skips that work;
// the GUI and audio members are used only while their module interface slot is set.
struct MonoBehaviourGUIHooks
{
    int32_t (*registerGUIClass)(ScriptingClassPtr klass);
    void (*addGUINode)(BehaviourListNode& node);
    void (*runGUIMethod)(void* eventContext, ObjectGUIState& state, int32_t valueA, int32_t valueB,
                         ScriptingMethodPtr method, ScriptingObjectPtr instance, int32_t instanceId);
};
VIREL_DECLARE_HOOK_TABLE(MonoBehaviourGUIHooks);

struct MonoBehaviourCameraHooks
{
    void (*addRenderObjectNode)(BehaviourListNode& node);
    Virel::Component* (*findCamera)(GameObject& gameObject);
    void (*addImageEffect)(Virel::Component& camera, MonoBehaviour& behaviour,
                           MonoBehaviour::ImageEffectCallback callback, bool transformsToLDR, bool opaque);
    void (*removeImageEffect)(Virel::Component& camera, MonoBehaviour& behaviour,
                              MonoBehaviour::ImageEffectCallback callback);
};
VIREL_DECLARE_HOOK_TABLE(MonoBehaviourCameraHooks);

struct MonoBehaviourAudioHooks
{
    void* (*createAudioFilter)(MonoBehaviour& behaviour);
    void (*destroyAudioFilter)(void* filter);
    void* (*getAudioFilterDSP)(void* filter);
    void (*setAudioFilterBypass)(void* filter, bool bypass);
};
VIREL_DECLARE_HOOK_TABLE(MonoBehaviourAudioHooks);

// The message of the missing-script warning, for the game object's name ("<null>" for none).
core::string FormatMissingScriptMessage(const char* gameObjectName);

// The animation binding of a behaviour's m_Enabled.
struct MonoBehaviourPropertyBinding
{
    // Succeeds for "m_Enabled" on a curve that is not an object-reference curve.
    static bool Bind(const char* propertyName, bool isObjectReferenceCurve);
    static float GetValue(const Behaviour& target);
    static void SetValue(Behaviour& target, float value);
};
