#pragma once
// MonoScript: the asset that names a script class by assembly file name, namespace and class
// name (a nested class as "Outer/Inner"), with the execution order handed to the class's shared
// MonoScriptCache and a hash of the script's serialized properties. When it is loaded (or
// created at run time for a class that has no asset) it finds its managed class through the
// script manager's loaded assemblies and holds one reference on the class's cache, registered
// in the script manager's registry. Script components refer to it by instance id (m_Script).
//
// Threads: the binding (RebuildFromClass) runs on the main thread or as the loading thread's
// after-load step; everything else is main thread. Failure: a class that cannot be found gives
// a cache with no class (script type kScriptTypeNoClass), and the behaviours using the script
// report it as missing. Nothing is thrown.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/ScriptComponents/TextAsset.h"

#include <cstdint>

class MonoScriptCache;

class MonoScript : public TextAsset
{
    VIREL_DECLARE_OBJECT_CLASS(MonoScript, TextAsset)
    VIREL_DECLARE_SERIALIZE(MonoScript)
    static constexpr int32_t kPersistentTypeID = 115;
    static constexpr int32_t kTypeVersion = 4;
    // Meta flags of the stored fields.
    static constexpr uint32_t kFieldMetaFlags = 16;
    static constexpr uint32_t kEditorScriptMetaFlags = 1;

    explicit MonoScript(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~MonoScript() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AwakeFromLoadThreaded() override;
    bool HasAssetClassFlag() const override { return true; }

    // The cache's class / script type; null and kScriptTypeNotInitialized without a cache.
    ScriptingClassPtr GetManagedClass() const;
    int32_t GetScriptType() const;
    MonoScriptCache* GetScriptCache() const { return m_ScriptCache; }

    const core::string& GetScriptClassName() const { return m_ClassName; }
    const core::string& GetNameSpace() const { return m_Namespace; }
    const core::string& GetAssemblyName() const { return m_AssemblyName; }
    // "Namespace.Class", or "Class" when the namespace is empty.
    core::string GetDisplayName() const;
    int32_t GetExecutionOrder() const { return m_ExecutionOrder; }
    void SetExecutionOrder(int32_t order) { m_ExecutionOrder = order; }
    const Hash128& GetPropertiesHash() const { return m_PropertiesHash; }
    void SetPropertiesHash(const Hash128& hash) { m_PropertiesHash = hash; }
    bool IsEditorScript() const { return m_IsEditorScript != 0; }

    // Sets the names by hand (the class is bound at the next RebuildFromClass).
    void Init(const char* className, const char* nameSpace, const char* assemblyName);

    // Finds the class and (re)attaches its cache, registered in the script manager.
    void RebuildFromClass();
    // Releases the cache reference and clears it.
    void ReleaseCache();
    // Fills the names from the class and registers the script with the script manager.
    void InitializeFromClass(ScriptingClassPtr klass);
    // A new registered script asset for the class, bound to it; null for a null class.
    static MonoScript* CreateForClass(ScriptingClassPtr klass);

    // The nested class name of a class: its enclosing classes from the outermost inward, each
    // followed by "/", then its own name.
    static core::string NestedClassName(ScriptingClassPtr klass);
    // The assembly file name an old asset's identifier stands for, with the namespace it
    // implies (empty when none).
    static void ConvertAssemblyIdentifier(const core::string& identifier, core::string& assemblyName,
                                          core::string& nameSpace);

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    int32_t m_ExecutionOrder;
    Hash128 m_PropertiesHash;
    MonoScriptCache* m_ScriptCache;
    core::string m_ClassName;
    core::string m_Namespace;
    core::string m_AssemblyName;
    uint8_t m_IsEditorScript;
};
