/*
 * Runs static script methods listed in serialized tables, in one phase before and one after the
 * start-up scene is activated. A scene integration callback, registered by the class initialiser,
 * starts the first phase, and OnSceneActivated starts the second; both ignore load modes that do
 * not qualify. Each phase walks two lists of method indices. An index leads to a method record,
 * from there to a class record, and from there to the assembly and namespace names with which the
 * script manager finds the class. A link that does not resolve drops that entry alone.
 */
#include "Runtime/Player/RuntimeInitializeOnLoadManager.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/LoadSceneOperation.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

VIREL_IMPLEMENT_OBJECT_CLASS(RuntimeInitializeOnLoadManager, "", RuntimeInitializeOnLoadManager::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(RuntimeInitializeOnLoadManager)

namespace
{
// The load modes whose loads run the tables: the player's start-up load of the first scene, and
// mode 4, which nothing in this player issues.
bool RunsInitializeOnLoad(int loadMode)
{
    // Any other mode gives false, so such a load runs neither phase.
    return loadMode == LoadSceneOperation::kLoadFirstScene || loadMode == 4;
}

// Bounds-checked lookup for indices that come from data. For a table of three elements, 0 to 2
// give a pointer and -1 or 3 give null. The pointer refers into the table and goes stale when the
// table is resized.
template <typename Element> const Element* At(const dynamic_array<Element>& table, int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < table.size() ? &table[static_cast<size_t>(index)] : nullptr;
}

// Whether the class comes from one of the assemblies the script manager loaded.
bool IsFromLoadedAssembly(const ScriptingManager& scripts, ScriptingClassPtr klass)
{
    // Each test guards the next: a null class has no image to ask for, and the core library is
    // ruled out before the slot is looked up. A negative slot means the script manager does not
    // list the image.
    ScriptingImagePtr image = klass != nullptr ? ManagedRuntime::GetClassImage(klass) : nullptr;
    return image != nullptr && image != ManagedRuntime::GetCorlibImage() && scripts.GetImageSlot(image) >= 0;
}
} // namespace

template <typename TransferFunction>
void RuntimeInitializeOnLoadManager::ClassInfo::Transfer(TransferFunction& transfer)
{
    // The order of the calls is the stored layout, so fields cannot be swapped without changing
    // the format.
    transfer.Transfer(m_AssemblyNameIndex, "m_AssemblyNameIndex");
    transfer.Transfer(m_NamespaceIndex, "m_NamespaceIndex");
    transfer.Align();
    transfer.Transfer(m_ClassName, "m_ClassName");
    transfer.Align();
    transfer.Transfer(m_NumOfMethods, "m_NumOfMethods");
    transfer.Transfer(m_MethodIndex, "m_MethodIndex");
    transfer.Align();
    transfer.Transfer(m_IsVirelClass, "m_IsVirelClass");
    transfer.Align();
}

template <typename TransferFunction>
void RuntimeInitializeOnLoadManager::ClassMethodInfo::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_ClassIndex, "m_ClassIndex");
    transfer.Transfer(m_MethodName, "m_MethodName");
    transfer.Align();
    // Carried with the record, but it does not steer the calls: ExecuteMethods follows the
    // sequence of the index lists.
    transfer.Transfer(m_OrderNumber, "m_OrderNumber");
    transfer.Align();
}

RuntimeInitializeOnLoadManager::RuntimeInitializeOnLoadManager(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_AssemblyNames(kMemManager), m_NamespaceNames(kMemManager), m_ClassInfos(kMemManager),
      m_ClassMethodInfos(kMemManager), m_BeforeVirelMethodExecutionOrders(kMemManager),
      m_AfterVirelMethodExecutionOrders(kMemManager), m_BeforeMethodExecutionOrders(kMemManager),
      m_AfterMethodExecutionOrders(kMemManager)
{
}

RuntimeInitializeOnLoadManager::~RuntimeInitializeOnLoadManager() = default;

template <typename TransferFunction> void RuntimeInitializeOnLoadManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializedVersion);
    // No field refers to an object.
    if (transfer.IsRemapping())
        return;
    // Class records refer to these two arrays by position, so inserting or reordering a name means
    // renumbering m_AssemblyNameIndex or m_NamespaceIndex.
    transfer.Transfer(m_AssemblyNames, "m_AssemblyNames");
    transfer.Align();
    transfer.Transfer(m_NamespaceNames, "m_NamespaceNames");
    transfer.Align();
    transfer.Align();
    transfer.Transfer(m_ClassInfos, "m_ClassInfos");
    transfer.Align();
    transfer.Transfer(m_ClassMethodInfos, "m_ClassMethodInfos");
    transfer.Align();
    // The values in the four order lists are positions in m_ClassMethodInfos, and the sequence
    // within a list is the sequence of the calls.
    transfer.Transfer(m_BeforeVirelMethodExecutionOrders, "m_BeforeVirelMethodExecutionOrders");
    transfer.Align();
    transfer.Transfer(m_AfterVirelMethodExecutionOrders, "m_AfterVirelMethodExecutionOrders");
    transfer.Align();
    transfer.Transfer(m_BeforeMethodExecutionOrders, "m_BeforeMethodExecutionOrders");
    transfer.Align();
    transfer.Transfer(m_AfterMethodExecutionOrders, "m_AfterMethodExecutionOrders");
    transfer.Align();
    transfer.Align();
}

void RuntimeInitializeOnLoadManager::InitializeClass()
{
    // Registered for the class, not for an instance: the callback looks the manager up when it
    // fires, so it does not depend on when the manager is created or replaced. CleanupClass has to
    // pass the same function to take it out again.
    GetGlobalCallbackTable().duringSceneIntegration.Register(&OnSceneObjectsLoaded);
}

void RuntimeInitializeOnLoadManager::CleanupClass()
{
    GetGlobalCallbackTable().duringSceneIntegration.Unregister(&OnSceneObjectsLoaded);
}

void RuntimeInitializeOnLoadManager::OnSceneObjectsLoaded(int /*sceneHandle*/, void* /*loadData*/, int loadMode)
{
    if (!RunsInitializeOnLoad(loadMode))
        return;
    if (RuntimeInitializeOnLoadManager* manager = GetRuntimeInitializeOnLoadManager())
        manager->ExecuteInitializeOnLoad(kBeforeSceneLoad);
}

void RuntimeInitializeOnLoadManager::OnSceneActivated(int loadMode)
{
    if (!RunsInitializeOnLoad(loadMode))
        return;
    if (RuntimeInitializeOnLoadManager* manager = GetRuntimeInitializeOnLoadManager())
        manager->ExecuteInitializeOnLoad(kAfterSceneLoad);
}

void RuntimeInitializeOnLoadManager::ExecuteInitializeOnLoad(Phase phase)
{
    // Copies: a method may change the manager's tables while its list runs.
    dynamic_array<int32_t> virel(phase == kBeforeSceneLoad ? m_BeforeVirelMethodExecutionOrders
                                                           : m_AfterVirelMethodExecutionOrders,
                                 kMemTempAlloc);
    ExecuteMethods(virel);
    // Copied after the engine's list has run, so changes which those methods make to the project
    // list take effect in this phase.
    dynamic_array<int32_t> project(
        phase == kBeforeSceneLoad ? m_BeforeMethodExecutionOrders : m_AfterMethodExecutionOrders, kMemTempAlloc);
    ExecuteMethods(project);
}

void RuntimeInitializeOnLoadManager::ExecuteMethods(const dynamic_array<int32_t>& methodIndices)
{
    for (int32_t index : methodIndices)
        ExecuteMethod(index);
}

// Follows the tables from index to call. If methodIndex is 3 and record 3 has m_ClassIndex 1, the
// class name and the two name indices come from m_ClassInfos[1]. The pointers taken here refer to
// the manager's own arrays, which the called method may change, so nothing is read through them
// after the call.
void RuntimeInitializeOnLoadManager::ExecuteMethod(int32_t methodIndex)
{
    const ClassMethodInfo* method = At(m_ClassMethodInfos, methodIndex);
    const ClassInfo* klassInfo = method != nullptr ? At(m_ClassInfos, method->m_ClassIndex) : nullptr;
    if (klassInfo == nullptr)
        return;
    const core::string* assembly = At(m_AssemblyNames, klassInfo->m_AssemblyNameIndex);
    const core::string* nameSpace = At(m_NamespaceNames, klassInfo->m_NamespaceIndex);
    const ScriptingManager* scripts = GetMonoManagerPtr();
    if (assembly == nullptr || nameSpace == nullptr || scripts == nullptr)
        return;
    ScriptingClassPtr klass = scripts->FindClass(assembly->c_str(), nameSpace->c_str(), klassInfo->m_ClassName.c_str());
    if (!IsFromLoadedAssembly(*scripts, klass))
        return;
    // Found in the class or up its chain; a base class of the class library does not count.
    ScriptingMethodPtr found = ManagedRuntime::FindMethodWithFlags(
        klass, method->m_MethodName.c_str(), 0, kMethodSearchStaticOnly | kMethodSearchParameterless);
    // The class itself has passed the test already; this one is for the declaring class, which
    // differs when the method is inherited.
    if (found == nullptr || !IsFromLoadedAssembly(*scripts, ManagedRuntime::GetMethodClass(found)))
        return;
    ManagedCall call(found);
    // Not examined after the call; control goes back to ExecuteMethods, which takes the next
    // index.
    ScriptingObjectPtr exception = nullptr;
    call.Invoke(&exception);
}

RuntimeInitializeOnLoadManager* GetRuntimeInitializeOnLoadManager()
{
    return GetManagerFromTableAs<RuntimeInitializeOnLoadManager>(ManagerContext::kRuntimeInitializeOnLoadManager);
}

void RegisterRuntimeInitializeOnLoadManagerClasses(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &RuntimeInitializeOnLoadManager::InitializeClass;
    callbacks.cleanup = &RuntimeInitializeOnLoadManager::CleanupClass;
    RuntimeInitializeOnLoadManager::RegisterClassType(registry, callbacks);
}
