#pragma once
// The script manager: the project-wide manager of the scripting bridge (slot 5 of the manager
// table), read from the global managers file like the other global managers. Its stored data
// lists the project's script assets (m_Scripts) and the file names of the managed assemblies
// to load. Its after-load loads those assemblies, lets the managed side install its
// synchronization context and unhandled-exception catcher, rebuilds the module class caches,
// builds the common classes record and the two tables that pair native types with managed
// classes, prepares the script-field serialization tables and announces that scripting is
// loaded. It also finds classes in the loaded assemblies, keeps the registry of per-class
// script caches and answers the script lookups by class and by name.
//
// ScriptingManager holds the data and the queries; MonoManager is the registered class
// ("MonoManager", id 116) and adds the start-up sequence.
//
// Threads: built on the main thread while loading; afterwards read-only from any attached
// thread, except the script list and the cache registry, which change on the main thread.
// Ownership: the manager owns its tables and holds one reference on every registered cache.
// Failure: missing assemblies leave null image slots, missing core-library classes are logged by
// the runtime's Require lookups and stay null; nothing is thrown.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdint>

class MonoScript;
class MonoScriptCache;
class TypeRegistry;
class TypeTree;
struct Hash128;
struct TypeRecord;

// The engine image and core-library classes the bridge uses everywhere, in stored order.
struct ScriptingManagerCommonClasses
{
    ScriptingImagePtr engineImage;
    ScriptingClassPtr systemEnum;
    ScriptingClassPtr iEnumerator;
    ScriptingClassPtr systemObject;
    ScriptingClassPtr systemType;
    ScriptingClassPtr valueType;
    ScriptingClassPtr attribute;
    ScriptingClassPtr fixedBufferAttribute;
    ScriptingClassPtr intPtr;
    ScriptingClassPtr uInt16;
    ScriptingClassPtr uInt32;
    ScriptingClassPtr uInt64;
    ScriptingClassPtr int16;
    ScriptingClassPtr int32;
    ScriptingClassPtr int64;
    ScriptingClassPtr boolean;
    ScriptingClassPtr multicastDelegate;
    ScriptingClassPtr attributeUsageAttribute;
    ScriptingClassPtr hashtable;
    ScriptingClassPtr arrayList;
    ScriptingClassPtr dateTime;
    ScriptingClassPtr iDictionary;
    ScriptingClassPtr iList;
    ScriptingClassPtr sByte;
    ScriptingClassPtr byte;
    ScriptingClassPtr charClass;
    ScriptingClassPtr string;
    ScriptingClassPtr floatClass;
    ScriptingClassPtr floatArray;
    ScriptingClassPtr doubleClass;
    ScriptingMethodPtr iEnumeratorMoveNext;
    ScriptingMethodPtr iEnumeratorGetCurrent;
    ScriptingMethodPtr iDisposableDispose;
};

class ScriptingManager : public GlobalGameManager
{
public:
    explicit ScriptingManager(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~ScriptingManager() override;

    // Script assets, kept sorted by instance id without duplicates.
    const dynamic_array<int32_t>& GetScripts() const { return m_Scripts; }
    void AddScript(int32_t scriptInstanceId);
    void RemoveScript(int32_t scriptInstanceId);

    const dynamic_array<core::string>& GetAssemblyNames() const { return m_AssemblyNames; }
    void SetAssemblyNames(const dynamic_array<core::string>& names);
    const dynamic_array<int32_t>& GetAssemblyTypes() const { return m_AssemblyTypes; }
    void SetAssemblyTypes(const dynamic_array<int32_t>& types) { m_AssemblyTypes = types; }

    // The loaded images, one per assembly name (null where loading failed or the name was empty).
    const dynamic_array<ScriptingImagePtr>& GetImages() const { return m_Images; }
    // Index of the image in the image table; -1 when it is not there.
    int GetImageSlot(ScriptingImagePtr image) const;
    // Sizes the image table to the names and loads each non-empty one; nothing is logged for a
    // missing assembly.
    void LoadAssemblies();

    // Class lookup over the loaded assemblies (see the .cpp for the matching rules).
    ScriptingClassPtr FindClass(const char* assembly, const char* nameSpace, const char* name) const;
    // Whether an assembly of the name (with or without its extension) is loaded.
    bool IsAssemblyLoaded(const char* assembly) const;

    // Class tables.
    void BuildCommonClasses();
    void BuildClassTables();
    const ScriptingManagerCommonClasses& GetCommonClasses() const { return m_CommonClasses; }
    // The managed class of the native type (its own or its nearest described base's); may be null.
    ScriptingClassPtr ClassForNativeType(const TypeRecord* type) const;
    // The native type paired with exactly this class; null when none.
    const TypeRecord* NativeTypeForClass(ScriptingClassPtr klass) const;
    // The native type to create for a managed class; null when its chain has none.
    const TypeRecord* NativeTypeByClassName(ScriptingClassPtr klass) const;

    // Script cache registry.
    MonoScriptCache* FindScriptCache(uintptr_t key) const;
    MonoScriptCache* RegisterScriptCache(MonoScriptCache* cache);
    void ReleaseScriptCache(uintptr_t key);
    size_t GetScriptCacheCount() const { return m_ScriptCaches.size(); }

    // Stored form: "m_Scripts" (set of PPtr<MonoScript>), "m_AssemblyNames", "m_AssemblyTypes".
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

protected:
    typedef core::map<uintptr_t, MonoScriptCache*, std::less<uintptr_t>, kMemScriptManager> ScriptCacheMap;
    struct ClassTypePair
    {
        ScriptingClassPtr klass;
        const TypeRecord* type;
    };

    void ReleaseAllScriptCaches();

    dynamic_array<int32_t> m_Scripts;
    ScriptingManagerCommonClasses m_CommonClasses;
    dynamic_array<ScriptingClassPtr> m_ClassPerNativeType;
    ScriptCacheMap m_ScriptCaches;
    dynamic_array<ClassTypePair> m_NativeTypePerClass;
    dynamic_array<core::string> m_AssemblyNames;
    dynamic_array<int32_t> m_AssemblyTypes;
    dynamic_array<ScriptingImagePtr> m_Images;
};

class MonoManager : public ScriptingManager
{
    VIREL_DECLARE_OBJECT_CLASS(MonoManager, ScriptingManager)
    VIREL_DECLARE_SERIALIZE(MonoManager)
    static constexpr int32_t kPersistentTypeID = 116;
    static constexpr int32_t kTypeVersion = 3;

    // Also stores the manager into its slot of the manager table.
    explicit MonoManager(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~MonoManager() override;

    // Removes the hooks and the stack-trace provider when this is the installed manager.
    void MainThreadCleanup() override;
    // The start-up sequence: assemblies, managed handlers, class caches, tables, serialization
    // tables, hooks, the scripting-loaded announcement.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    // The part of the sequence after the assemblies are loaded (tests with hand-made images).
    void InitializeAfterAssembliesLoaded();

    // The first registered script, in list order, that resolves and whose class is klass.
    MonoScript* FindScriptByClass(ScriptingClassPtr klass) const;
    // By class name, or "Namespace.Class" split at the last dot.
    MonoScript* FindScriptByName(const char* name) const;

    // The per-frame hook of managers; nothing to do.
    bool Update() { return false; }
};

ScriptingManager& GetScriptingManager();
MonoManager& GetMonoManager();
// The unchecked table read; null before the manager exists.
MonoManager* GetMonoManagerPtr();
const ScriptingManagerCommonClasses& GetScriptingManagerCommonClasses();

// Whether the world is playing (true in the player while it runs). The player loop sets it;
// until then it is false and the play-mode-only warnings stay quiet.
bool IsPlayModeActive();
void SetPlayModeActive(bool active);

// Registers TextAsset, MonoScript, MonoBehaviour and MonoManager (before the runtime types are
// numbered); the class initialisers run with the registry's.
void RegisterScriptClasses(TypeRegistry& registry);

// Installs, for the persistent manager, cloning, the post-load queues, the object reader, the
// script-field serializer and the wrapper code, what they need of the script layer; the
// uninstall removes them. Main thread; idempotent.
void InstallScriptManagerHooks();
void UninstallScriptManagerHooks();

// The writer's describeScriptType hook: the type tree of a script object (native fields and the
// script's fields), its script's instance id and the script's identity hash. False for an object
// that is not a script component.
bool DescribeScriptObjectType(Object& object, TypeTree& tree, int32_t& scriptInstanceId, Hash128& scriptIdHash);
