#pragma once
// RuntimeInitializeOnLoadManager: the project-wide manager (manager-table slot 18) that replays
// the tables of static script methods the build marked to run once the player starts: the
// "before" methods while the first scene's objects are about to be awakened, the "after"
// methods once that scene is activated. Each phase runs the engine's list, then the project's.
//
// A method is named by assembly, namespace, class and method name through the two index tables.
// Only a static method without parameters is called, and only when both its class and the class
// that declares it come from an assembly the script manager loaded (the engine's or the game's):
// a method that needs a receiver or arguments cannot be called from a table, and a data file
// must not run the class library. Everything else, and every entry whose indices lie outside
// their tables, is skipped without a message; the following entries still run.
//
// Threads: main thread. Ownership: the tables belong to the manager. Failure: nothing is
// reported; an exception thrown by a method follows the scripting bridge's rule.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Objects/GameManager.h"

#include <cstdint>

class TypeRegistry;

class RuntimeInitializeOnLoadManager : public GlobalGameManager
{
    VIREL_DECLARE_OBJECT_CLASS(RuntimeInitializeOnLoadManager, GlobalGameManager)
    VIREL_DECLARE_SERIALIZE(RuntimeInitializeOnLoadManager)
    static constexpr int32_t kPersistentTypeID = 300;
    static constexpr int kSerializedVersion = 1;

    enum Phase
    {
        kBeforeSceneLoad = 0,
        kAfterSceneLoad = 1,
    };

    struct ClassInfo
    {
        int32_t m_AssemblyNameIndex = 0;
        int32_t m_NamespaceIndex = 0;
        core::string m_ClassName;
        int32_t m_NumOfMethods = 0;
        int32_t m_MethodIndex = 0;
        bool m_IsVirelClass = false;

        static const char* GetTypeString() { return "ClassInfo"; }
        template <typename TransferFunction> void Transfer(TransferFunction& transfer);
    };

    struct ClassMethodInfo
    {
        int32_t m_ClassIndex = 0;
        core::string m_MethodName;
        int32_t m_OrderNumber = 0;

        static const char* GetTypeString() { return "ClassMethodInfo"; }
        template <typename TransferFunction> void Transfer(TransferFunction& transfer);
    };

    RuntimeInitializeOnLoadManager(MemoryLabel label, ObjectCreationMode mode);
    ~RuntimeInitializeOnLoadManager() override;

    // Class initialiser and cleanup: the scene-load integration callback.
    static void InitializeClass();
    static void CleanupClass();
    // The integration callback: the before phase for the start-up load (mode 2) and mode 4.
    static void OnSceneObjectsLoaded(int sceneHandle, void* loadData, int loadMode);
    // The after phase for the same modes; the scene loader calls it at the end of activation.
    static void OnSceneActivated(int loadMode);

    // Runs the phase's engine list, then its project list, each from a copy.
    void ExecuteInitializeOnLoad(Phase phase);
    void ExecuteMethods(const dynamic_array<int32_t>& methodIndices);

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

    // Stored fields, in stored order.
    dynamic_array<core::string> m_AssemblyNames;
    dynamic_array<core::string> m_NamespaceNames;
    dynamic_array<ClassInfo> m_ClassInfos;
    dynamic_array<ClassMethodInfo> m_ClassMethodInfos;
    dynamic_array<int32_t> m_BeforeVirelMethodExecutionOrders;
    dynamic_array<int32_t> m_AfterVirelMethodExecutionOrders;
    dynamic_array<int32_t> m_BeforeMethodExecutionOrders;
    dynamic_array<int32_t> m_AfterMethodExecutionOrders;

private:
    void ExecuteMethod(int32_t methodIndex);
};

// The manager in slot 18, or null when the slot is empty or holds another class.
RuntimeInitializeOnLoadManager* GetRuntimeInitializeOnLoadManager();

void RegisterRuntimeInitializeOnLoadManagerClasses(TypeRegistry& registry);
