/*
 * Binds a script asset to the managed class that its three names point at, and holds one reference
 * on that class's shared cache. On load, Transfer fills the names and an awake step then calls
 * RebuildFromClass, which looks the class up, drops the old cache and acquires a new one. For a
 * class without an asset, CreateForClass takes the names from the class itself and goes through
 * the same awake step. The names and the execution order have to be in place before the binding
 * runs: a later change does not reach the cache until RebuildFromClass is called again.
 */
#include "Runtime/ScriptComponents/MonoScript.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Scripting/MonoScriptCache.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <type_traits>

VIREL_IMPLEMENT_OBJECT_CLASS(MonoScript, "", MonoScript::kPersistentTypeID)

namespace
{
// Entry i has to name byte i. The names belong to the stored layout, so a changed name would keep
// a read that goes by field name from finding its byte.
const char* const kHashByteNames[16] = {"bytes[0]",  "bytes[1]",  "bytes[2]",  "bytes[3]", "bytes[4]",  "bytes[5]",
                                        "bytes[6]",  "bytes[7]",  "bytes[8]",  "bytes[9]", "bytes[10]", "bytes[11]",
                                        "bytes[12]", "bytes[13]", "bytes[14]", "bytes[15]"};

// The stored form of the properties hash: sixteen UInt8 fields.
struct StoredHash128
{
    // A reference, so a read through this wrapper writes straight into the script's own hash and
    // needs no copy back.
    Hash128& hash;

    static const char* GetTypeString() { return "Hash128"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        for (int i = 0; i < 16; ++i)
            transfer.Transfer(hash.bytes[i], kHashByteNames[i]);
    }
};

constexpr const char kEngineSpecialIdentifier[] = "Virel Engine Special";
constexpr const char kEditorSpecialIdentifier[] = "Virel Editor Special";
} // namespace

MonoScript::MonoScript(MemoryLabel label, ObjectCreationMode mode)
    : TextAsset(label, mode), m_ExecutionOrder(0), m_PropertiesHash(), m_ScriptCache(nullptr), m_ClassName(label),
      m_Namespace(label), m_AssemblyName(label), m_IsEditorScript(0)
{
}

MonoScript::~MonoScript()
{
    // Cleanup released the cache; a script never registered still may hold one.
    ReleaseCache();
}

void MonoScript::MainThreadCleanup()
{
    ReleaseCache();
    Super::MainThreadCleanup();
}

void MonoScript::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The loading path ran the threaded half already.
    if (mode != kDidLoadThreaded)
        RebuildFromClass();
}

void MonoScript::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    RebuildFromClass();
}

ScriptingClassPtr MonoScript::GetManagedClass() const
{
    return m_ScriptCache != nullptr ? m_ScriptCache->GetClass() : nullptr;
}

int32_t MonoScript::GetScriptType() const
{
    return m_ScriptCache != nullptr ? m_ScriptCache->GetScriptType() : kScriptTypeNotInitialized;
}

// With namespace "Game" the class "Outer/Inner" gives "Game.Outer/Inner": the nesting slash is
// kept as stored.
core::string MonoScript::GetDisplayName() const
{
    if (m_Namespace.empty())
        return m_ClassName;
    core::string name(m_Namespace);
    name += ".";
    name += m_ClassName;
    return name;
}

void MonoScript::Init(const char* className, const char* nameSpace, const char* assemblyName)
{
    m_ClassName = className != nullptr ? className : "";
    m_Namespace = nameSpace != nullptr ? nameSpace : "";
    m_AssemblyName = assemblyName != nullptr ? assemblyName : "";
}

void MonoScript::RebuildFromClass()
{
    ScriptingClassPtr klass = nullptr;
    if (!m_ClassName.empty())
    {
        // The manager searches the images it has loaded; without one the runtime is asked
        // directly. An empty class name skips both and leaves klass null.
        if (MonoManager* manager = GetMonoManagerPtr())
            klass = manager->FindClass(m_AssemblyName.c_str(), m_Namespace.c_str(), m_ClassName.c_str());
        else
            klass = ManagedRuntime::FindClassByPath(m_AssemblyName.c_str(), m_Namespace.c_str(), m_ClassName.c_str());
    }
    // The old reference is given back before the new one is taken, so repeated calls do not pile
    // up references on a cache.
    ReleaseCache();
    // Acquire registers the cache with the script manager through its hooks.
    m_ScriptCache = MonoScriptCache::Acquire(klass, m_ExecutionOrder, this);
}

void MonoScript::ReleaseCache()
{
    // The field is cleared before the release, so code reached from Release cannot find a pointer
    // to a cache that may be gone. A second call, such as the destructor's after
    // MainThreadCleanup, passes null.
    MonoScriptCache* cache = m_ScriptCache;
    m_ScriptCache = nullptr;
    MonoScriptCache::Release(cache);
}

core::string MonoScript::NestedClassName(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return core::string();
    core::string name(ManagedRuntime::GetClassName(klass));
    // Walks outward and puts each enclosing name in front: for C inside B inside A the name grows
    // from "C" to "B/C" to "A/B/C". The class lookup splits the path at the same slashes.
    for (ScriptingClassPtr outer = ManagedRuntime::GetDeclaringClass(klass); outer != nullptr;
         outer = ManagedRuntime::GetDeclaringClass(outer))
    {
        core::string prefix(ManagedRuntime::GetClassName(outer));
        prefix += "/";
        name = prefix + name;
    }
    return name;
}

// A null class leaves three empty names. The cache is not touched here, so the class is bound only
// by a later RebuildFromClass.
void MonoScript::InitializeFromClass(ScriptingClassPtr klass)
{
    m_ClassName = NestedClassName(klass);
    // A nested class's namespace is its outermost class's.
    ScriptingClassPtr outermost = klass;
    while (outermost != nullptr && ManagedRuntime::GetDeclaringClass(outermost) != nullptr)
        outermost = ManagedRuntime::GetDeclaringClass(outermost);
    const char* nameSpace = outermost != nullptr ? ManagedRuntime::GetClassNamespace(outermost) : nullptr;
    const char* assembly = klass != nullptr ? ManagedRuntime::GetClassAssemblyName(klass) : nullptr;
    m_Namespace = nameSpace != nullptr ? nameSpace : "";
    m_AssemblyName = assembly != nullptr ? assembly : "";
    m_Script.clear();
    m_IsEditorScript = 0;
    m_PropertiesHash.Reset();
    // Only the instance id is recorded. Until the script is bound, GetManagedClass gives null and
    // FindScriptByClass passes it over.
    if (MonoManager* manager = GetMonoManagerPtr())
        manager->AddScript(GetInstanceID());
}

MonoScript* MonoScript::CreateForClass(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return nullptr;
    MonoScript* script = Object::Produce<MonoScript>(0, kMemBaseObject);
    if (script == nullptr)
        return nullptr;
    script->Reset();
    script->InitializeFromClass(klass);
    // Has to come last, because the binding it starts reads the names set just above. The mode is
    // not kDidLoadThreaded, so RebuildFromClass does run.
    script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return script;
}

void MonoScript::ConvertAssemblyIdentifier(const core::string& identifier, core::string& assemblyName,
                                           core::string& nameSpace)
{
    if (identifier == kEngineSpecialIdentifier)
    {
        assemblyName = kUmbrellaAssembly;
        nameSpace = "VirelEngine";
    }
    else if (identifier == kEditorSpecialIdentifier)
    {
        assemblyName = "VirelEditor.dll";
        nameSpace = "VirelEditor";
    }
    else
    {
        // The identifier becomes the middle of the file name: "CSharp" gives "Assembly -
        // CSharp.dll".
        assemblyName = "Assembly - ";
        assemblyName += identifier;
        assemblyName += ".dll";
    }
}

template <typename TransferFunction> void MonoScript::Transfer(TransferFunction& transfer)
{
    // The text of a TextAsset is not part of a script's stored form.
    TransferNameOnly(transfer);
    // Declared before the fields, since the test for old data further down depends on it.
    transfer.SetVersion(kTypeVersion);
    transfer.Transfer(m_ExecutionOrder, "m_ExecutionOrder", kFieldMetaFlags);
    if constexpr (std::is_same<TransferFunction, CheckedReadTransfer>::value)
    {
        // The hash is taken whatever type name it was stored under.
        if (transfer.BeginTransfer("m_PropertiesHash", "Hash128", nullptr, true) != CheckedReadTransfer::kFieldAbsent)
        {
            // The sixteen bytes are read inside the node opened above, so EndTransfer belongs to
            // this branch alone. When the field is absent the hash keeps its value.
            StoredHash128 stored{m_PropertiesHash};
            stored.Transfer(transfer);
            transfer.EndTransfer();
        }
    }
    else
    {
        StoredHash128 stored{m_PropertiesHash};
        transfer.Transfer(stored, "m_PropertiesHash", kFieldMetaFlags);
    }
    transfer.Transfer(m_ClassName, "m_ClassName", kFieldMetaFlags);
    transfer.Transfer(m_Namespace, "m_Namespace", kFieldMetaFlags);
    transfer.Transfer(m_AssemblyName, "m_AssemblyName", kFieldMetaFlags);
    // Data of version 1 or older names its assembly by an identifier, so the converted name
    // replaces what the fields above left. If the identifier was not read, the names stay as they
    // are.
    if (transfer.IsVersionOlderOrSame(1))
    {
        core::string identifier(kMemTempAlloc);
        transfer.Transfer(identifier, "m_AssemblyIdentifier");
        if (transfer.DidReadLastProperty())
            ConvertAssemblyIdentifier(identifier, m_AssemblyName, m_Namespace);
    }
    // The stored form is a bool while the member is a byte; going through a local also brings the
    // member back to 0 or 1.
    bool isEditorScript = m_IsEditorScript != 0;
    transfer.Transfer(isEditorScript, "m_IsEditorScript", kEditorScriptMetaFlags);
    m_IsEditorScript = isEditorScript ? 1 : 0;
}

VIREL_IMPLEMENT_SERIALIZE(MonoScript)
