/*
 * Keeps the link between native objects and the managed classes of the loaded assemblies. A load
 * reads the assembly names and script references; AwakeFromLoad then resolves the names to images,
 * refreshes the class caches, looks up the common classes, builds the tables pairing native types
 * with classes and installs the hooks through which other code reaches the manager. Images sit at
 * the same index as their names, and FindClass gives slot 0 a special role. The manager also owns
 * a registry of shared script caches, holding one reference per entry until it is released singly
 * or with the manager.
 */
#include "Runtime/ScriptComponents/ScriptManager.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Scripting/ExecutionOrder.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Scripting/MonoScriptCache.h"
#include "Runtime/Scripting/ScriptingManagerHooks.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/TextAsset.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Persistent/LoadQueues.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/CloneObject.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

VIREL_IMPLEMENT_OBJECT_CLASS(MonoManager, "", MonoManager::kPersistentTypeID)

namespace
{
bool s_PlayModeActive = false;

// Searched from the front, and the first namespace that has the class wins, so the order matters
// when two of them hold a class of the same name.
const char* const kEngineNamespaces[] = {
    "VirelEngine",           "VirelEngine.Audio",    "VirelEngine.Playables", "VirelEngine.Playables.Audio",
    "VirelEngine.U2D",       "VirelEngine.AI",       "VirelEngine.Profiling", "VirelEngine.XR",
    "VirelEngine.Rendering", "VirelEngine.Tilemaps", "VirelEngine.Video"};
constexpr const char kCorlibAssembly[] = "mscorlib.dll";

// The length is compared first, so the pointer arithmetic cannot start before the text when the
// suffix is the longer one.
bool EndsWith(const char* text, const char* suffix)
{
    const size_t length = strlen(text);
    const size_t suffixLength = strlen(suffix);
    return length >= suffixLength && strcmp(text + length - suffixLength, suffix) == 0;
}

// The last path component of a file name without its extension.
core::string FileStem(const char* fileName)
{
    // "Managed/Game.Core.dll" gives "Game.Core": only the part after the last dot is dropped. A
    // name without a dot is kept whole.
    const char* start = strrchr(fileName, '/');
    start = start != nullptr ? start + 1 : fileName;
    const char* dot = strrchr(start, '.');
    return core::string(start, dot != nullptr ? size_t(dot - start) : strlen(start), kMemTempAlloc);
}

// An assembly name stands for an image when it is the image's file name, or that name's last
// component without its extension.
bool AssemblyNameMatches(const char* assembly, const char* imageName)
{
    if (assembly == nullptr || imageName == nullptr)
        return false;
    // The full name is compared as it stands. For the image "lib/Game.dll" the names
    // "lib/Game.dll" and "Game" match, while "Game.dll" does not.
    if (strcmp(assembly, imageName) == 0)
        return true;
    return FileStem(imageName) == assembly;
}

// A class of the image by name, where the name may be a nested path "Outer/Inner".
ScriptingClassPtr FindClassPathInImage(ScriptingImagePtr image, const char* nameSpace, const char* name)
{
    if (image == nullptr || name == nullptr)
        return nullptr;
    const char* slash = strchr(name, '/');
    if (slash == nullptr)
        return ManagedRuntime::FindClassInImage(image, nameSpace, name);
    core::string component(name, size_t(slash - name), kMemTempAlloc);
    ScriptingClassPtr klass = ManagedRuntime::FindClassInImage(image, nameSpace, component.c_str());
    // For "A/B/C" the class A was found above with the namespace; the loop then looks for B among
    // A's nested classes and C among B's, by bare name. A missing step sets klass to null and ends
    // the loop, so a partly matching path gives null and not the enclosing class.
    while (klass != nullptr && slash != nullptr)
    {
        const char* start = slash + 1;
        slash = strchr(start, '/');
        component.assign(start, slash != nullptr ? size_t(slash - start) : strlen(start));
        dynamic_array<ScriptingClassPtr> nested(kMemTempAlloc);
        ManagedRuntime::GetNestedClasses(klass, nested);
        ScriptingClassPtr found = nullptr;
        for (ScriptingClassPtr candidate : nested)
        {
            if (strcmp(ManagedRuntime::GetClassName(candidate), component.c_str()) == 0)
            {
                found = candidate;
                break;
            }
        }
        klass = found;
    }
    return klass;
}

// The managed set of script references: a "set" node over the stored "Array" of PPtrs. The
// streamed kinds see the plain count-and-elements form of an array.
template <typename TransferFunction> void TransferScriptSet(TransferFunction& transfer, dynamic_array<int32_t>& ids)
{
    dynamic_array<PPtr<MonoScript>> references(kMemTempAlloc);
    // The ids are wrapped as PPtrs so that the transfer handles them as object references and not
    // as plain numbers.
    references.reserve(ids.size());
    for (int32_t id : ids)
        references.push_back(PPtr<MonoScript>(id));

    if constexpr (std::is_same<TransferFunction, TypeTreeTransfer>::value)
    {
        transfer.BeginTransfer("m_Scripts", "set", &ids, 0);
        transfer.BeginArrayTransfer("Array", "Array", nullptr, 0);
        // The type tree describes the layout, not the content, so one sample element is enough
        // whatever the number of scripts.
        PPtr<MonoScript> element;
        transfer.Transfer(element, "data");
        transfer.EndArrayTransfer();
        transfer.EndTransfer();
        return;
    }
    else if constexpr (std::is_same<TransferFunction, CheckedReadTransfer>::value)
    {
        if (transfer.BeginTransfer("m_Scripts", "set", nullptr, false) == CheckedReadTransfer::kFieldAbsent)
            return;
        int32_t count = 0;
        if (transfer.BeginArrayTransfer("Array", "Array", count) != CheckedReadTransfer::kFieldAbsent)
        {
            // Cleared only once the array is found. If the array is absent, the references built
            // from ids remain and the set comes out unchanged.
            references.clear();
            // The error test stops the loop once reading has failed, so a bad count does not go on
            // adding elements.
            for (int32_t i = 0; i < count && !transfer.HasError(); ++i)
            {
                PPtr<MonoScript> element;
                transfer.Transfer(element, "data");
                references.push_back(element);
            }
            transfer.EndArrayTransfer();
        }
        transfer.EndTransfer();
    }
    else
        transfer.Transfer(references, "m_Scripts");

    // A plain write leaves ids alone. After a read or a remap the ids may come in a different
    // order, so they are inserted one by one into sorted place; RemoveScript's binary search
    // relies on that.
    if (transfer.IsReading() || TransferRewritesReferences(transfer))
    {
        ids.clear();
        for (const PPtr<MonoScript>& reference : references)
            InsertSortedInstanceId(ids, reference.GetInstanceID());
    }
}

// An id that leads to no object, or to an object of another type, gives null, so the cast is made
// only on a MonoScript.
MonoScript* LiveScript(int32_t instanceId)
{
    Object* object = Object::IDToPointer(instanceId);
    if (object == nullptr || !object->Is<MonoScript>())
        return nullptr;
    return static_cast<MonoScript*>(object);
}
} // namespace

bool IsPlayModeActive()
{
    return s_PlayModeActive;
}

void SetPlayModeActive(bool active)
{
    s_PlayModeActive = active;
}

ScriptingManager::ScriptingManager(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_Scripts(kMemScriptManager), m_CommonClasses(),
      m_ClassPerNativeType(kMemScriptManager), m_ScriptCaches(), m_NativeTypePerClass(kMemScriptManager),
      m_AssemblyNames(kMemScriptManager), m_AssemblyTypes(kMemDynamicArray), m_Images(kMemScriptManager)
{
}

ScriptingManager::~ScriptingManager()
{
    ReleaseAllScriptCaches();
}

void ScriptingManager::AddScript(int32_t scriptInstanceId)
{
    // Zero stands for no script, as in the answer of ScriptInstanceIdForClass, so it is kept out
    // of the set.
    if (scriptInstanceId != 0)
        InsertSortedInstanceId(m_Scripts, scriptInstanceId);
}

void ScriptingManager::RemoveScript(int32_t scriptInstanceId)
{
    // The binary search needs the ascending order that AddScript keeps. An id that is not in the
    // set is ignored.
    int32_t* position = std::lower_bound(m_Scripts.begin(), m_Scripts.end(), scriptInstanceId);
    if (position != m_Scripts.end() && *position == scriptInstanceId)
        m_Scripts.erase(position);
}

void ScriptingManager::SetAssemblyNames(const dynamic_array<core::string>& names)
{
    // Only the names change here. The images keep their old slots until LoadAssemblies runs again.
    m_AssemblyNames.clear();
    for (const core::string& name : names)
        m_AssemblyNames.push_back(name);
}

int ScriptingManager::GetImageSlot(ScriptingImagePtr image) const
{
    // A slot is null when its assembly was not found, so without this test a null image would
    // match such a slot and count as loaded.
    if (image == nullptr)
        return -1;
    for (size_t i = 0; i < m_Images.size(); ++i)
    {
        if (m_Images[i] == image)
            return int(i);
    }
    return -1;
}

void ScriptingManager::LoadAssemblies()
{
    m_Images.clear();
    // Starts with one null slot per name. Names that are empty or not found keep their null slot,
    // so later images do not move down; FindClass depends on which image is in slot 0.
    m_Images.resize_initialized(m_AssemblyNames.size(), nullptr);
    for (size_t i = 0; i < m_AssemblyNames.size(); ++i)
    {
        const core::string& name = m_AssemblyNames[i];
        if (name.empty())
            continue;
        ManagedRuntime::GetRootDomain();
        ScriptingImagePtr image = ManagedRuntime::FindLoadedImage(name.c_str());
        // "Game" is tried as "Game", "Game.dll" and "Game.exe", in that order. A name that already
        // ends in one of the two extensions is tried only as written.
        if (image == nullptr && !EndsWith(name.c_str(), ".dll") && !EndsWith(name.c_str(), ".exe"))
        {
            core::string withExtension(name);
            withExtension += ".dll";
            image = ManagedRuntime::FindLoadedImage(withExtension.c_str());
            if (image == nullptr)
            {
                // Starts again from the bare name; appending to the previous attempt would give
                // "Game.dll.exe".
                withExtension.assign(name.c_str(), name.size());
                withExtension += ".exe";
                image = ManagedRuntime::FindLoadedImage(withExtension.c_str());
            }
        }
        m_Images[i] = image;
    }
}

ScriptingClassPtr ScriptingManager::FindClass(const char* assembly, const char* nameSpace, const char* name) const
{
    if (assembly == nullptr || name == nullptr)
        return nullptr;
    if (nameSpace == nullptr)
        nameSpace = "";
    // The core library is taken straight from the runtime, so it is found even when the project's
    // assembly list does not name it. Both "mscorlib" and "mscorlib.dll" lead here.
    if (AssemblyNameMatches(assembly, kCorlibAssembly))
        return FindClassPathInImage(ManagedRuntime::GetCorlibImage(), nameSpace, name);

    ScriptingClassPtr result = nullptr;
    int lastMatch = -1;
    // The loop does not stop at a match, so with several images of that name the last one decides
    // both the result and lastMatch.
    for (size_t i = 0; i < m_Images.size(); ++i)
    {
        ScriptingImagePtr image = m_Images[i];
        if (image == nullptr || !AssemblyNameMatches(assembly, ManagedRuntime::GetImageName(image)))
            continue;
        result = FindClassPathInImage(image, nameSpace, name);
        lastMatch = int(i);
    }
    if (result != nullptr)
        return result;
    // A miss goes on to the other assemblies only when the matching image is in slot 0. With
    // lastMatch at -1 (no such image) or at 2, the answer is null.
    if (lastMatch != 0)
        return nullptr;
    // The umbrella assembly's classes live in the engine's module assemblies: every loaded one is
    // searched, however many the project lists.
    for (size_t i = 1; i < m_Images.size(); ++i)
    {
        if (ScriptingClassPtr klass = FindClassPathInImage(m_Images[i], nameSpace, name))
            return klass;
    }
    return nullptr;
}

// The core library counts as loaded without a look at the slots. An empty name is refused, and
// unresolved slots are passed over.
bool ScriptingManager::IsAssemblyLoaded(const char* assembly) const
{
    if (assembly == nullptr || assembly[0] == '\0')
        return false;
    if (AssemblyNameMatches(assembly, kCorlibAssembly))
        return true;
    for (ScriptingImagePtr image : m_Images)
        if (image != nullptr && AssemblyNameMatches(assembly, ManagedRuntime::GetImageName(image)))
            return true;
    return false;
}

void ScriptingManager::BuildCommonClasses()
{
    ScriptingManagerCommonClasses& c = m_CommonClasses;
    // Emptied first, so a rebuild does not keep a class pointer from an earlier set of assemblies.
    c = ScriptingManagerCommonClasses();
    const CoreModuleClassCache* core = GetCoreModuleClassCache();
    // The engine image is the one holding the class in the core cache's m_Object. The class caches
    // therefore have to be built before this runs, or engineImage stays null.
    ScriptingClassPtr engineObject = core != nullptr ? core->m_Object : nullptr;
    c.engineImage = engineObject != nullptr ? ManagedRuntime::GetClassImage(engineObject) : nullptr;

    // The order of the lookups is the order of their error lines when the core library lacks
    // a class.
    c.iEnumerator = ManagedRuntime::RequireCorlibClass("System.Collections", "IEnumerator");
    c.systemObject = ManagedRuntime::RequireCorlibClass("System", "Object");
    c.systemType = ManagedRuntime::RequireCorlibClass("System", "Type");
    c.valueType = ManagedRuntime::RequireCorlibClass("System", "ValueType");
    c.attribute = ManagedRuntime::RequireCorlibClass("System", "Attribute");
    c.string = ManagedRuntime::RequireCorlibClass("System", "String");
    c.int32 = ManagedRuntime::RequireCorlibClass("System", "Int32");
    c.floatClass = ManagedRuntime::RequireCorlibClass("System", "Single");
    c.doubleClass = ManagedRuntime::RequireCorlibClass("System", "Double");
    c.sByte = ManagedRuntime::RequireCorlibClass("System", "SByte");
    c.byte = ManagedRuntime::RequireCorlibClass("System", "Byte");
    c.charClass = ManagedRuntime::RequireCorlibClass("System", "Char");
    c.intPtr = ManagedRuntime::RequireCorlibClass("System", "IntPtr");
    c.uInt16 = ManagedRuntime::RequireCorlibClass("System", "UInt16");
    c.uInt32 = ManagedRuntime::RequireCorlibClass("System", "UInt32");
    c.uInt64 = ManagedRuntime::RequireCorlibClass("System", "UInt64");
    c.int16 = ManagedRuntime::RequireCorlibClass("System", "Int16");
    c.int64 = ManagedRuntime::RequireCorlibClass("System", "Int64");
    c.uInt64 = ManagedRuntime::RequireCorlibClass("System", "UInt64");
    c.boolean = ManagedRuntime::RequireCorlibClass("System", "Boolean");
    c.multicastDelegate = ManagedRuntime::RequireCorlibClass("System", "MulticastDelegate");
    c.attributeUsageAttribute = ManagedRuntime::RequireCorlibClass("System", "AttributeUsageAttribute");
    c.hashtable = ManagedRuntime::RequireCorlibClass("System.Collections", "Hashtable");
    c.arrayList = ManagedRuntime::RequireCorlibClass("System.Collections", "ArrayList");
    c.iList = ManagedRuntime::RequireCorlibClass("System.Collections", "IList");
    c.iDictionary = ManagedRuntime::RequireCorlibClass("System.Collections", "IDictionary");
    c.dateTime = ManagedRuntime::RequireCorlibClass("System", "DateTime");
    c.fixedBufferAttribute =
        ManagedRuntime::RequireCorlibClass("System.Runtime.CompilerServices", "FixedBufferAttribute");
    c.iEnumeratorMoveNext = ManagedRuntime::RequireCorlibMethod("System.Collections", "IEnumerator", "MoveNext");
    c.iEnumeratorGetCurrent = ManagedRuntime::RequireCorlibMethod("System.Collections", "IEnumerator", "get_Current");
    c.iDisposableDispose = ManagedRuntime::RequireCorlibMethod("System", "IDisposable", "Dispose");
    c.systemEnum = ManagedRuntime::RequireCorlibClass("System", "Enum");
    // Derived from the Single class found above, so it has to follow that lookup and stays null
    // when the lookup failed. The 1 is the array's rank.
    c.floatArray = c.floatClass != nullptr ? ManagedRuntime::GetArrayClass(c.floatClass, 1) : nullptr;
}

void ScriptingManager::BuildClassTables()
{
    // Both tables are emptied before the registry is asked for, so without a registry the lookups
    // answer null and do not serve old pairs.
    m_ClassPerNativeType.clear();
    m_NativeTypePerClass.clear();
    TypeRegistry* registry = GetTypeRegistry();
    if (registry == nullptr)
        return;

    dynamic_array<const TypeRecord*> types(kMemTempAlloc);
    registry->FindAllDerivedTypes(Object::GetTypeStatic(), types, false);
    // One slot per runtime type, so a type's runtimeTypeIndex can be used directly as the index.
    // Slots that the loop below does not reach stay null.
    m_ClassPerNativeType.resize_initialized(registry->GetRuntimeTypeCount(), nullptr);

    ScriptingClassPtr objectClass = FindClass(kUmbrellaAssembly, "VirelEngine", "Object");
    // Tries the namespaces in order and settles on the first class found. With requireObject set,
    // a class of that name that does not derive from Object ends the search with null; the
    // remaining namespaces are not tried.
    auto engineClassNamed = [&](const char* name, bool requireObject) -> ScriptingClassPtr
    {
        for (const char* nameSpace : kEngineNamespaces)
        {
            ScriptingClassPtr klass = FindClass(kUmbrellaAssembly, nameSpace, name);
            if (klass == nullptr)
                continue;
            if (requireObject && (objectClass == nullptr || !ManagedRuntime::IsSubclassOf(klass, objectClass)))
                return nullptr;
            return klass;
        }
        return nullptr;
    };

    // A script class that shares its name with an engine class (the game's particle script beside
    // the native particle system) stays a script class: the pair is made only when both are
    // script kinds or neither is, as the lookup by class name decides.
    const CoreModuleClassCache* core = GetCoreModuleClassCache();
    const TypeRecord* scriptType = MonoBehaviour::GetTypeStatic();
    auto isScriptClass = [&](ScriptingClassPtr klass)
    {
        return core != nullptr &&
               ((core->m_MonoBehaviour != nullptr && ManagedRuntime::IsSubclassOf(klass, core->m_MonoBehaviour)) ||
                (core->m_ScriptableObject != nullptr && ManagedRuntime::IsSubclassOf(klass, core->m_ScriptableObject)));
    };
    // A null class passes, since there is nothing to refuse. What is refused is a script class
    // paired with a native type that does not derive from MonoBehaviour.
    auto sameKind = [&](const TypeRecord* type, ScriptingClassPtr klass)
    { return klass == nullptr || type->IsDerivedFrom(scriptType) || !isScriptClass(klass); };

    for (const TypeRecord* type : types)
    {
        ScriptingClassPtr own = type->className != nullptr ? engineClassNamed(type->className, true) : nullptr;
        if (!sameKind(type, own))
            own = nullptr;
        ScriptingClassPtr klass = own;
        // A type without a class of its own takes that of its nearest base that has one. If C
        // derives from B and B from A, and only A has a class, then B and C both get A's class.
        // The kind test is repeated at each base, so a refused class does not end the climb.
        for (const TypeRecord* base = type->base; klass == nullptr && base != nullptr; base = base->base)
        {
            klass = base->className != nullptr ? engineClassNamed(base->className, true) : nullptr;
            if (!sameKind(base, klass))
                klass = nullptr;
        }
        if (type->runtimeTypeIndex < m_ClassPerNativeType.size())
            m_ClassPerNativeType[type->runtimeTypeIndex] = klass;
        // Only a type's own class goes into the reverse table. With inherited ones added, A's
        // class in the case above would stand for A, B and C at once, and the way back from class
        // to type would be ambiguous.
        if (own != nullptr)
            m_NativeTypePerClass.push_back(ClassTypePair{own, type});
    }

    // The parameter types of engine messages.
    auto addPair = [&](ScriptingClassPtr klass, int32_t pseudoTypeId)
    {
        // A parameter type that the registry does not know, or whose class was not found, is left
        // out of the table.
        const TypeRecord* type = registry->FindByPersistentId(pseudoTypeId);
        if (klass != nullptr && type != nullptr)
            m_NativeTypePerClass.push_back(ClassTypePair{klass, type});
    };
    // Looked up without the Object test, because the parameter class of a message need not derive
    // from the engine's Object.
    addPair(engineClassNamed("Collision", false), 100004);
    addPair(engineClassNamed("Collision2D", false), 100007);
    // The next three read the common classes, so BuildCommonClasses has to run before this method.
    addPair(m_CommonClasses.boolean, 100001);
    addPair(m_CommonClasses.int32, 100000);
    addPair(m_CommonClasses.floatClass, 100002);

    // Sorted by class address for the binary search in NativeTypeForClass. The sort is stable and
    // unique keeps the first of equal entries, so when two types claim one class, the pair added
    // earlier stays: a registry type goes before a message parameter type.
    std::stable_sort(m_NativeTypePerClass.begin(), m_NativeTypePerClass.end(),
                     [](const ClassTypePair& a, const ClassTypePair& b)
                     { return reinterpret_cast<uintptr_t>(a.klass) < reinterpret_cast<uintptr_t>(b.klass); });
    ClassTypePair* last =
        std::unique(m_NativeTypePerClass.begin(), m_NativeTypePerClass.end(),
                    [](const ClassTypePair& a, const ClassTypePair& b) { return a.klass == b.klass; });
    // unique only moves the kept pairs to the front; this cuts off what is left behind them.
    m_NativeTypePerClass.resize_uninitialized(size_t(last - m_NativeTypePerClass.begin()));
}

ScriptingClassPtr ScriptingManager::ClassForNativeType(const TypeRecord* type) const
{
    // The index test also covers the time before the tables are built, when the table is empty.
    if (type == nullptr || type->runtimeTypeIndex >= m_ClassPerNativeType.size())
        return nullptr;
    return m_ClassPerNativeType[type->runtimeTypeIndex];
}

const TypeRecord* ScriptingManager::NativeTypeForClass(ScriptingClassPtr klass) const
{
    // Has to compare addresses the same way as the sort in BuildClassTables. Only the exact class
    // is found; a class derived from it gives null here, and NativeTypeByClassName is the lookup
    // that climbs to the parents.
    const ClassTypePair* position =
        std::lower_bound(m_NativeTypePerClass.begin(), m_NativeTypePerClass.end(), klass,
                         [](const ClassTypePair& pair, ScriptingClassPtr key)
                         { return reinterpret_cast<uintptr_t>(pair.klass) < reinterpret_cast<uintptr_t>(key); });
    if (position == m_NativeTypePerClass.end() || position->klass != klass)
        return nullptr;
    return position->type;
}

const TypeRecord* ScriptingManager::NativeTypeByClassName(ScriptingClassPtr klass) const
{
    const CoreModuleClassCache* core = GetCoreModuleClassCache();
    TypeRegistry* registry = GetTypeRegistry();
    if (core == nullptr || core->m_Object == nullptr || registry == nullptr)
        return nullptr;
    const TypeRecord* scriptType = MonoBehaviour::GetTypeStatic();
    // Climbs from the class through its parents and returns the first native type that has the
    // same name and is of the same kind. A game class "Player" with no native namesake is passed
    // over, and its parent is tried next. The climb ends with null once it leaves the classes
    // under the engine's Object.
    for (ScriptingClassPtr current = klass; current != nullptr && ManagedRuntime::IsSubclassOf(current, core->m_Object);
         current = ManagedRuntime::GetParentClass(current))
    {
        const char* name = ManagedRuntime::GetClassName(current);
        const char* nameSpace = ManagedRuntime::GetClassNamespace(current);
        // The managed ScriptableObject is looked up under the name "MonoBehaviour", so classes
        // derived from it can reach the native script type. The namespace is checked as well
        // before the name is replaced.
        if (core->m_ScriptableObject != nullptr && current == core->m_ScriptableObject && nameSpace != nullptr &&
            strcmp(nameSpace, "VirelEngine") == 0)
            name = "MonoBehaviour";
        const TypeRecord* type = registry->FindByName(name);
        if (type == nullptr)
            continue;
        const bool isScriptType = type->IsDerivedFrom(scriptType);
        const bool isScriptClass =
            (core->m_MonoBehaviour != nullptr && ManagedRuntime::IsSubclassOf(current, core->m_MonoBehaviour)) ||
            (core->m_ScriptableObject != nullptr && ManagedRuntime::IsSubclassOf(current, core->m_ScriptableObject));
        // When the kinds differ, the shared name is taken for a coincidence and the climb goes on
        // with the parent.
        if (isScriptType == isScriptClass)
            return type;
    }
    return nullptr;
}

MonoScriptCache* ScriptingManager::FindScriptCache(uintptr_t key) const
{
    // Uses find, because indexing the map would add an empty entry for each key that is merely
    // asked about. No reference is added for the caller.
    ScriptCacheMap::const_iterator found = m_ScriptCaches.find(key);
    return found != m_ScriptCaches.end() ? found->second : nullptr;
}

MonoScriptCache* ScriptingManager::RegisterScriptCache(MonoScriptCache* cache)
{
    if (cache == nullptr)
        return nullptr;
    // Indexing creates a null entry for a new key, which is then filled. If a cache is already
    // registered under the key it stays, and that one is returned, so the caller has to go on with
    // the returned pointer and not with the one it passed in.
    MonoScriptCache*& entry = m_ScriptCaches[cache->GetKey()];
    if (entry == nullptr)
        entry = cache;
    return entry;
}

void ScriptingManager::ReleaseScriptCache(uintptr_t key)
{
    ScriptCacheMap::iterator found = m_ScriptCaches.find(key);
    if (found == m_ScriptCaches.end() || found->second == nullptr)
        return;
    MonoScriptCache* cache = found->second;
    // Only the registry's own reference is left: the cache goes with its entry.
    if (cache->GetReferenceCount() < 2)
    {
        // The entry goes before the release, so a lookup made while the cache is being released
        // cannot find it. With one script still holding the cache the count is 2 and nothing
        // happens; at 1 the registry's reference is the last.
        m_ScriptCaches.erase(found);
        MonoScriptCache::Release(cache);
    }
}

void ScriptingManager::ReleaseAllScriptCaches()
{
    // The map is swapped into a local first. Code that reaches the registry during the releases
    // sees an empty map, and the loop's iterators are not disturbed.
    ScriptCacheMap caches;
    caches.swap(m_ScriptCaches);
    for (ScriptCacheMap::value_type& entry : caches)
        MonoScriptCache::Release(entry.second);
}

template <typename TransferFunction> void ScriptingManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The order of the fields from here on is the stored layout, and a binary stream carries no
    // names to sort them out by, so it has to stay the same for reading and writing.
    TransferScriptSet(transfer, m_Scripts);
    transfer.Transfer(m_AssemblyNames, "m_AssemblyNames");
    transfer.Transfer(m_AssemblyTypes, "m_AssemblyTypes");
    transfer.Align();
}

MonoManager::MonoManager(MemoryLabel label, ObjectCreationMode mode) : ScriptingManager(label, mode)
{
    // From here on GetMonoManagerPtr returns this object, although its tables are still empty.
    // Class lookups on it answer null until AwakeFromLoad has run.
    SetManagerInTable(ManagerContext::kMonoManager, this);
}

MonoManager::~MonoManager() {}

void MonoManager::MainThreadCleanup()
{
    // The hooks answer from the manager in the table slot, which the base cleanup empties.
    if (GetMonoManagerPtr() == this)
    {
        // Skipped when another manager has taken the slot: the hooks then answer from that one and
        // have to stay. It comes before the base cleanup, after which the comparison above would
        // no longer hold.
        SetStackTraceProvider(nullptr);
        UninstallScriptManagerHooks();
    }
    Super::MainThreadCleanup();
}

void MonoManager::VirtualTransferWrite(BinaryWriteTransfer& transfer)
{
    // The version is set before the body runs, so the fields are handled under it. The read, type
    // tree and checked read paths do the same; the remap path sets none.
    transfer.SetVersion(kTypeVersion);
    Transfer(transfer);
}
void MonoManager::VirtualTransferRead(BinaryReadTransfer& transfer)
{
    transfer.SetVersion(kTypeVersion);
    Transfer(transfer);
}
void MonoManager::VirtualTransferRemap(RemapTransfer& transfer)
{
    Transfer(transfer);
}
void MonoManager::VirtualTransferTypeTree(TypeTreeTransfer& transfer)
{
    transfer.SetVersion(kTypeVersion);
    Transfer(transfer);
}
void MonoManager::VirtualTransferCheckedRead(CheckedReadTransfer& transfer)
{
    transfer.SetVersion(kTypeVersion);
    Transfer(transfer);
}

void MonoManager::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The assembly names come from the data just read, so the images can be resolved only now. The
    // step after it looks classes up in those images.
    LoadAssemblies();
    InitializeAfterAssembliesLoaded();
}

void MonoManager::InitializeAfterAssembliesLoaded()
{
    // The caches built before the assemblies existed are refreshed first, so the managed
    // handlers below and every later lookup see the loaded classes.
    RunClassCacheBuilders();
    if (const CoreModuleClassCache* core = GetCoreModuleClassCache())
    {
        // First, so that console text written by the managed start-up below reaches the log.
        if (ScriptingMethodPtr initialize = core->m_ClassLibraryInitializerInit)
        {
            ManagedCall call(initialize);
            // An exception from this start-up method is to be logged; the steps below do not
            // depend on its result.
            call.SetLogExceptions(true);
            call.Invoke();
        }
        if (ScriptingMethodPtr initialize = core->m_VirelSynchronizationContextInitializeSynchronizationContext)
        {
            ManagedCall call(initialize);
            call.SetLogExceptions(true);
            call.Invoke();
        }
    }
    {
        // The engine declares the handler into the core module; an umbrella image's is still found.
        const CoreModuleClassCache* core = GetCoreModuleClassCache();
        ScriptingMethodPtr catcher = core != nullptr ? core->m_UnhandledExceptionHandlerRegisterUECatcher : nullptr;
        ManagedCall call = catcher != nullptr
                               ? ManagedCall(catcher)
                               : ManagedCall::ManagedCallByPath(kUmbrellaAssembly, "VirelEngine",
                                                                "UnhandledExceptionHandler", "RegisterUECatcher");
        // The lookup by path may come back without a method; the registration is then left out and
        // start-up goes on.
        if (call.GetMethod() != nullptr)
        {
            call.SetLogExceptions(true);
            call.Invoke();
        }
    }
    // The order of the next steps matters: the engine image is read from the common classes, and
    // the class tables use their Boolean, Int32 and Single entries.
    BuildCommonClasses();
    ManagedRuntime::SetEngineExceptionImage(m_CommonClasses.engineImage);
    BuildClassTables();
    // Installed after the tables are filled, so a hook called from other code finds the classes
    // and not an empty table.
    InstallScriptManagerHooks();
    SetStackTraceProvider(&ManagedRuntime::LogStackTraceHook);
    RegisterScriptFieldTransferTables();
    // Comes last, so the listeners can already use the classes, the hooks and the script field
    // tables.
    GetGlobalCallbackTable().scriptingLoaded.Invoke();
}

MonoScript* MonoManager::FindScriptByClass(ScriptingClassPtr klass) const
{
    if (klass == nullptr)
        return nullptr;
    // A linear search in ascending id order, so of two scripts bound to one class the one with the
    // lower id is returned. Scripts that are gone or not yet bound are passed over.
    for (int32_t id : m_Scripts)
    {
        MonoScript* script = PPtr<MonoScript>(id).Get();
        if (script != nullptr && script->GetManagedClass() == klass)
            return script;
    }
    return nullptr;
}

MonoScript* MonoManager::FindScriptByName(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    // Split at the last dot: "Game.UI.Menu" looks for class "Menu" in namespace "Game.UI". A plain
    // "Menu" matches in whatever namespace comes first in id order, while ".Menu" accepts only the
    // empty namespace. A nested class is given with its slash, as in "Game.Outer/Inner".
    const char* dot = strrchr(name, '.');
    core::string nameSpace(kMemTempAlloc);
    const char* className = name;
    if (dot != nullptr)
    {
        nameSpace.assign(name, size_t(dot - name));
        className = dot + 1;
    }
    for (int32_t id : m_Scripts)
    {
        MonoScript* script = PPtr<MonoScript>(id).Get();
        if (script == nullptr || script->GetScriptClassName() != className)
            continue;
        if (dot == nullptr || script->GetNameSpace() == nameSpace)
            return script;
    }
    return nullptr;
}

MonoManager* GetMonoManagerPtr()
{
    return static_cast<MonoManager*>(GetManagerFromTableUnchecked(ManagerContext::kMonoManager));
}

// The caller has to know that the manager exists. Code that may run earlier, or after its cleanup,
// takes GetMonoManagerPtr and tests for null.
MonoManager& GetMonoManager()
{
    return *GetMonoManagerPtr();
}

ScriptingManager& GetScriptingManager()
{
    return *GetMonoManagerPtr();
}

const ScriptingManagerCommonClasses& GetScriptingManagerCommonClasses()
{
    // A static empty set, so that there is something to refer to even while no manager exists.
    static const ScriptingManagerCommonClasses kNone = {};
    MonoManager* manager = GetMonoManagerPtr();
    return manager != nullptr ? manager->GetCommonClasses() : kNone;
}

void RegisterScriptClasses(TypeRegistry& registry)
{
    // The base class is registered ahead of MonoScript, which derives from it.
    TextAsset::RegisterClassType(registry);
    MonoScript::RegisterClassType(registry);
    TypeCallbacks behaviourCallbacks;
    behaviourCallbacks.initializer = &MonoBehaviour::InitializeClass;
    behaviourCallbacks.cleanup = &MonoBehaviour::CleanupClass;
    MonoBehaviour::RegisterClassType(registry, behaviourCallbacks);
    MonoManager::RegisterClassType(registry);
}

namespace
{
// Scripting manager hooks for the wrapper and cache code.
ScriptingClassPtr HookClassForNativeType(const TypeRecord* type)
{
    // The manager is fetched anew at each call and not remembered, so the hooks follow a replaced
    // manager and answer null while there is none. The hooks below work the same way.
    MonoManager* manager = GetMonoManagerPtr();
    return manager != nullptr ? manager->ClassForNativeType(type) : nullptr;
}
const TypeRecord* HookNativeTypeForClass(ScriptingClassPtr klass)
{
    MonoManager* manager = GetMonoManagerPtr();
    return manager != nullptr ? manager->NativeTypeForClass(klass) : nullptr;
}
const TypeRecord* HookNativeTypeByClassName(ScriptingClassPtr klass)
{
    MonoManager* manager = GetMonoManagerPtr();
    return manager != nullptr ? manager->NativeTypeByClassName(klass) : nullptr;
}
MonoScriptCache* HookFindScriptCache(uintptr_t key)
{
    MonoManager* manager = GetMonoManagerPtr();
    return manager != nullptr ? manager->FindScriptCache(key) : nullptr;
}
MonoScriptCache* HookRegisterScriptCache(MonoScriptCache* cache)
{
    MonoManager* manager = GetMonoManagerPtr();
    return manager != nullptr ? manager->RegisterScriptCache(cache) : nullptr;
}
void HookReleaseScriptCache(MonoScriptCache* cache)
{
    MonoManager* manager = GetMonoManagerPtr();
    // A cache that lost the registration to another one with the same key must not release the
    // winner's entry, so the registered pointer is compared first.
    if (manager != nullptr && cache != nullptr && manager->FindScriptCache(cache->GetKey()) == cache)
        manager->ReleaseScriptCache(cache->GetKey());
}
int32_t HookManagerInstanceId()
{
    MonoManager* manager = GetMonoManagerPtr();
    return manager != nullptr ? manager->GetInstanceID() : 0;
}

// Filled by position, so the order here has to match the order of the fields in
// ScriptingManagerHooks. The table is static because only its address is handed out.
const ScriptingManagerHooks kScriptingManagerHooks = {
    &HookClassForNativeType,  &HookNativeTypeForClass, &HookNativeTypeByClassName, &HookFindScriptCache,
    &HookRegisterScriptCache, &HookReleaseScriptCache, &HookManagerInstanceId};

// Producing a script component from a file: bind its script before the read, when the script
// is already bound to its class, so the read fills a live instance.
void BindProducedScript(Object& object, int32_t scriptInstanceId, Object* script)
{
    if (!object.Is<MonoBehaviour>() || script == nullptr || !script->Is<MonoScript>())
        return;
    // A script without a cache has not been bound to its class yet, so the component is left
    // without a binding here.
    if (static_cast<MonoScript*>(script)->GetScriptCache() == nullptr)
        return;
    static_cast<MonoBehaviour&>(object).SetScript(scriptInstanceId);
}
const ProducedScriptHooks kProducedScriptHooks = {&BindProducedScript};

int32_t PostLoadQueueOverride(const TypeRecord& type)
{
    // Translates between two ways of saying that there is no override: the execution order code
    // has a special value, while the loading code is given the number of kinds, which is one past
    // the last valid kind.
    const int32_t kind = ExecutionOrder::GetPostLoadQueueOverride(&type);
    return kind == ExecutionOrder::kNoPostLoadQueueOverride ? int32_t(kPostLoadKindCount) : kind;
}
int32_t ExecutionOrderForType(int32_t instanceId, const TypeRecord& type)
{
    return ExecutionOrder::GetForType(instanceId, &type);
}
const PostLoadOrderHooks kPostLoadOrderHooks = {&PostLoadQueueOverride, &ExecutionOrderForType};

void CopyScriptToEmptyClone(Object& source, Object& clone)
{
    // Both objects are tested, since both are cast.
    if (source.Is<MonoBehaviour>() && clone.Is<MonoBehaviour>())
        static_cast<MonoBehaviour&>(clone).CopyScriptFrom(static_cast<MonoBehaviour&>(source));
}
const CloneObjectHooks kCloneObjectHooks = {&CopyScriptToEmptyClone};

bool ScriptBehaviourClassName(const Object& behaviour, core::string& classNamespace, core::string& className)
{
    if (!behaviour.Is<MonoBehaviour>())
        return false;
    // The two output strings are written only on success; on a false return they keep what the
    // caller had in them.
    MonoScript* script = LiveScript(static_cast<const MonoBehaviour&>(behaviour).GetScriptInstanceId());
    if (script == nullptr)
        return false;
    classNamespace = script->GetNameSpace();
    className = script->GetScriptClassName();
    return true;
}

bool IsLoadedScriptAssembly(ScriptingImagePtr image)
{
    MonoManager* manager = GetMonoManagerPtr();
    return manager != nullptr && manager->GetImageSlot(image) >= 0;
}

int32_t ScriptInstanceIdForClass(ScriptingClassPtr klass)
{
    MonoManager* manager = GetMonoManagerPtr();
    MonoScript* script = manager != nullptr ? manager->FindScriptByClass(klass) : nullptr;
    // Zero tells the caller that no script asset is bound to the class.
    return script != nullptr ? script->GetInstanceID() : 0;
}

ScriptingObjectPtr ScriptingObjectForNative(Object* object)
{
    return ManagedRuntime::GetOrCreateManagedObject(object);
}
} // namespace

// Passes out the addresses of tables and functions that live as long as the program, so running it
// again after another load sets the same values. The functions themselves find the manager through
// its table slot.
void InstallScriptManagerHooks()
{
    SetScriptingManagerHooks(&kScriptingManagerHooks);
    SetProducedScriptHooks(&kProducedScriptHooks);
    SetPostLoadOrderHooks(&kPostLoadOrderHooks);
    SetCloneObjectHooks(&kCloneObjectHooks);
    SetScriptBehaviourClassNameFunction(&ScriptBehaviourClassName);
    SetIsLoadedScriptAssemblyFunction(&IsLoadedScriptAssembly);
    SetScriptInstanceIdForClassFunction(&ScriptInstanceIdForClass);
    SetScriptingObjectForNativeFunction(&ScriptingObjectForNative);
    MonoScriptCache::SetCommandListsReleaser(&ReleaseScriptClassCommandLists);
}

void UninstallScriptManagerHooks()
{
    SetScriptingManagerHooks(nullptr);
    SetProducedScriptHooks(nullptr);
    SetPostLoadOrderHooks(nullptr);
    SetCloneObjectHooks(nullptr);
    SetScriptBehaviourClassNameFunction(nullptr);
    SetIsLoadedScriptAssemblyFunction(nullptr);
    SetScriptInstanceIdForClassFunction(nullptr);
    SetScriptingObjectForNativeFunction(nullptr);
}

bool DescribeScriptObjectType(Object& object, TypeTree& tree, int32_t& scriptInstanceId, Hash128& scriptIdHash)
{
    if (!object.Is<MonoBehaviour>())
        return false;
    MonoBehaviour& behaviour = static_cast<MonoBehaviour&>(object);
    GenerateObjectTypeTree(object, tree, kTransferFileData);
    scriptInstanceId = behaviour.GetScriptInstanceId();
    // Stays at the default hash when the script is not in memory. The type tree is still filled
    // and the result is still true, so callers cannot take a true result as proof of a known
    // script.
    scriptIdHash = Hash128();
    if (MonoScript* script = LiveScript(scriptInstanceId))
    {
        // The class a script names is its identity: assembly, namespace and class name.
        core::string identity(script->GetAssemblyName());
        // "Game.dll", "Game" and "Player" give "Game.dll:Game:Player", and an empty namespace
        // gives "Game.dll::Player". The separators keep apart names that would run together into
        // the same text, such as "AB" with "C" and "A" with "BC". A change to this form would
        // change the hash of each script.
        identity += ":";
        identity += script->GetNameSpace();
        identity += ":";
        identity += script->GetScriptClassName();
        scriptIdHash = ComputeHash128(identity.data(), identity.size());
    }
    return true;
}
