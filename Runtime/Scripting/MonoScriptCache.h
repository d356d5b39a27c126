#pragma once
// MonoScriptCache: the one shared record per managed script class: what kind of script the
// class is (or why it cannot be one), its execution order, and the table of method handles
// the engine calls by name (the fixed lifecycle methods, then one entry per registered engine
// message). It is built once with explicit script-error messages, shared by every script asset
// and script component of the class, and kept in the script manager's registry (reached
// through ScriptingManagerHooks.h) while anyone holds it.
//
// Threads: building, acquiring and the registry run on the main thread; the reference count
// is atomic, so a reference may be dropped on any thread. The method-name registry is filled
// before any record is built (built-in names are constant data; the animation module adds its
// names when it initialises) and is read-only afterwards.
//
// Ownership: Acquire hands out one reference, returned with Release; the record frees itself
// (with the script-manager memory label) when the last reference goes. Failure: invalid
// classes get a negative script type and no methods; invalid methods are logged when the record
// is built and left out of the table. Nothing is thrown.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <atomic>
#include <cstdint>

class Object;
// The script-field serializer's per-class command lists, built on first use by that layer.
struct ScriptClassCommandLists;

enum ScriptType : int32_t
{
    kScriptTypeMonoBehaviour = 0,
    kScriptTypeScriptableObject = 1,
    // Accepted like a ScriptableObject wherever the kinds are tested; never assigned here.
    kScriptTypeEditorScriptableObject = 2,
    kScriptTypeNotInitialized = -1,
    kScriptTypeClassNotDerived = -2,
    kScriptTypeClassDoesNotExist = -3,
    kScriptTypeClassIsAbstract = -4,
    kScriptTypeClassIsInterface = -5,
    kScriptTypeClassIsGeneric = -6,
    kScriptTypeNoClass = -7,
};

// Indices of the fixed part of the method table.
enum ScriptMethodIndex : int32_t
{
    kScriptMethodUpdate = 0,
    kScriptMethodLateUpdate = 1,
    kScriptMethodFixedUpdate = 2,
    kScriptMethodAwake = 3,
    kScriptMethodInternalAwake = 4,
    kScriptMethodStart = 5,
    kScriptMethodMain = 6,
    kScriptMethodOnRenderObject = 7,
    kScriptMethodOnEnable = 8,
    kScriptMethodOnDisable = 9,
    kScriptMethodOnDisableInternal = 10,
    kScriptMethodCoroutineStart = 11,
    kScriptMethodCoroutineMain = 12,
    kScriptMethodOnRenderImage = 13,
    kScriptMethodOnDrawGizmos = 14,
    kScriptMethodOnGUI = 15,
    kScriptMethodOnValidate = 16,
    kScriptMethodOnSerializeNetworkView = 17,
    kScriptMethodOnNetworkInstantiate = 18,
    kScriptMethodOnDestroy = 19,
    kScriptMethodOnAudioFilterRead = 20,
    kScriptMethodOnDidApplyAnimationProperties = 21,
    // 22..28 belong to the animation module.
    kScriptMethodFirstAnimation = 22,
    kScriptMethodFixedCount = 29,
    kScriptMethodNameSlots = 30,
};

inline bool IsValidScriptType(int32_t type)
{
    return type >= kScriptTypeMonoBehaviour && type <= kScriptTypeEditorScriptableObject;
}
inline bool IsScriptableObjectScriptType(int32_t type)
{
    return type == kScriptTypeScriptableObject || type == kScriptTypeEditorScriptableObject;
}

class MonoScriptCache
{
public:
    // Checks a named method found on the class; returns the method to keep, or null.
    typedef ScriptingMethodPtr (*MethodValidator)(ScriptingMethodPtr method, ScriptingClassPtr klass,
                                                  const Object* context);

    // The registry's record for the class, else a newly built one (registered when the registry
    // exists), with one reference for the caller. A found record takes a non-zero order.
    static MonoScriptCache* Acquire(ScriptingClassPtr klass, int32_t executionOrder, const Object* context = nullptr);
    // Drops one reference; see the registry hooks for the last one. Null is ignored.
    static void Release(MonoScriptCache* cache);
    // A new record with one reference and nothing registered.
    static MonoScriptCache* Build(ScriptingClassPtr klass, int32_t executionOrder, const Object* context);

    // Fills one name slot (0..29); a null name empties it. Out-of-range slots are logged.
    static void RegisterMethodName(int32_t index, MethodValidator validator, const char* name);
    static const char* GetMethodName(int32_t index);

    // True when the method takes exactly the expected parameter classes (each may also be
    // System.Object or a base of the expected class); else logs the script error and answers false.
    static bool ValidateParameters(ScriptingMethodPtr method, ScriptingClassPtr klass,
                                   const ScriptingClassPtr* expected, int32_t expectedCount, const Object* context);
    // The managed helper's array of component types the class requires; null without the helper.
    static ScriptingArrayPtr GetRequiredComponents(ScriptingClassPtr klass);
    // The message of a script type for the class's display name ("Unknown" when empty); empty
    // for the valid types.
    static core::string GetScriptTypeMessage(int32_t scriptType, const char* displayName);

    void AddReference() { m_ReferenceCount.fetch_add(1, std::memory_order_relaxed); }
    int32_t GetReferenceCount() const { return m_ReferenceCount.load(std::memory_order_acquire); }

    ScriptingClassPtr GetClass() const { return m_Class; }
    int32_t GetScriptType() const { return m_ScriptType; }
    bool IsValid() const { return IsValidScriptType(m_ScriptType); }
    uintptr_t GetKey() const { return m_Key; }
    static uintptr_t KeyForClass(ScriptingClassPtr klass) { return ~reinterpret_cast<uintptr_t>(klass); }
    int32_t GetExecutionOrder() const { return m_ExecutionOrder; }
    void SetExecutionOrder(int32_t order) { m_ExecutionOrder = order; }

    // kScriptMethodFixedCount fixed entries, then one per registered message; empty for an
    // invalid class.
    const dynamic_array<ScriptingMethodPtr>& GetMethods() const { return m_Methods; }
    // Null for a missing method and outside the table.
    ScriptingMethodPtr GetMethod(int32_t index) const
    {
        return index >= 0 && size_t(index) < m_Methods.size() ? m_Methods[size_t(index)] : nullptr;
    }
    ScriptingMethodPtr GetMessageMethod(int32_t messageIndex) const
    {
        return GetMethod(kScriptMethodFixedCount + messageIndex);
    }

    // Filled and owned by the script-field serializer. Whoever brings that layer up installs
    // the function that frees the lists and empties the slot when the record goes (main thread,
    // before any record is built); it has the signature of the serializer's own release.
    std::atomic<ScriptClassCommandLists*> m_CommandLists{nullptr};
    typedef void (*CommandListsReleaser)(std::atomic<ScriptClassCommandLists*>* slot);
    static void SetCommandListsReleaser(CommandListsReleaser releaser);

private:
    MonoScriptCache(ScriptingClassPtr klass, int32_t executionOrder);
    ~MonoScriptCache();
    MonoScriptCache(const MonoScriptCache&) = delete;
    MonoScriptCache& operator=(const MonoScriptCache&) = delete;

    void Classify();
    void FillMethods(const Object* context);

    std::atomic<int32_t> m_ReferenceCount;
    ScriptingClassPtr m_Class;
    dynamic_array<ScriptingMethodPtr> m_Methods;
    int32_t m_ScriptType;
    uintptr_t m_Key;
    int32_t m_ExecutionOrder;
};
