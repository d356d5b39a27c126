/*
 * Connects an engine object to the serialized file reader. ReadObjectFromFile wraps the object in
 * an ObjectTarget, and SerializedFile::ReadObject works on the object through that interface
 * without knowing its class. Type tree generation and the checked read each open a root node
 * around the object's own transfer slot, and both use the same root name. The mismatch report
 * tries the most specific description of the class first and falls back step by step to a message
 * without any class.
 */
#include "Runtime/Persistent/ObjectReading.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

namespace
{
const uint32_t kBuiltinResourceHideFlags = 0x3F;
// Shared by the tree generator and the checked read: the name under which a tree's root is written
// has to be the one the read asks for.
const char kRootName[] = "Base";
const char kScriptBehaviourClassName[] = "MonoBehaviour";

// Null until a hook is installed; the mismatch report then keeps its generic wording for script
// behaviours.
ScriptBehaviourClassNameFunction s_ScriptBehaviourClassName = nullptr;

// Forwards each request of the file reader to the wrapped object. It holds a plain reference and
// owns nothing, so the object must outlive it; ReadObjectFromFile keeps it on the stack for a
// single call.
class ObjectTarget : public SerializedObjectTarget
{
public:
    explicit ObjectTarget(Object& object) : m_Object(object) {}

    void ResetToDefaults() override { m_Object.Reset(); }
    void TransferRead(BinaryReadTransfer& transfer) override { m_Object.VirtualTransferRead(transfer); }
    // Goes through the function below, which opens the root node first, whereas the plain binary
    // read above calls the object's slot directly.
    void TransferCheckedRead(CheckedReadTransfer& transfer) override { TransferObjectCheckedRead(m_Object, transfer); }
    void GenerateTypeTree(TypeTreeTransfer& transfer) override { GenerateObjectTypeTree(m_Object, transfer); }
    void SetLoadedFromFile(bool loaded) override { m_Object.SetIsPersistent(loaded); }
    void SetBuiltinResourceHideFlags() override { m_Object.SetHideFlags(kBuiltinResourceHideFlags); }
    MemoryLabel GetMemoryLabel() const override { return m_Object.GetMemoryLabel(); }
    void ReportLayoutMismatch(int32_t classId, int64_t bytesRead, int64_t expectedBytes) override
    {
        ReportObjectLayoutMismatch(m_Object, classId, bytesRead, expectedBytes);
    }

private:
    Object& m_Object;
};

// Accepts the fixed class id, or the id under which the registry holds the class of that name.
// Without a registry the fixed id alone decides.
bool IsScriptBehaviourClass(const TypeRegistry* registry, int32_t classId)
{
    if (classId == kSerializedMonoBehaviourClassID)
        return true;
    const TypeRecord* behaviour = registry != nullptr ? registry->FindByName(kScriptBehaviourClassName) : nullptr;
    return behaviour != nullptr && behaviour->persistentTypeID == classId;
}
} // namespace

void SetScriptBehaviourClassNameFunction(ScriptBehaviourClassNameFunction function)
{
    s_ScriptBehaviourClassName = function;
}

bool ReadObjectFromFile(SerializedFile& file, int64_t localId, int readMode, bool loadedFromFile,
                        const TypeTree** outTypeTree, bool* outLayoutChanged, Object& object)
{
    ObjectTarget target(object);
    return file.ReadObject(localId, readMode, loadedFromFile, outTypeTree, outLayoutChanged, target);
}

void GenerateObjectTypeTree(Object& object, TypeTreeTransfer& transfer)
{
    const TypeRecord* type = object.GetType();
    // The range is set before the root is opened, and a type size that is not positive is passed
    // as 0.
    transfer.SetObjectRange(&object, type->size > 0 ? type->size : 0);
    transfer.BeginTransfer(kRootName, type->className, &object, 0);
    object.VirtualTransferTypeTree(transfer);
    transfer.EndTransfer();
}

void GenerateObjectTypeTree(Object& object, TypeTree& tree, uint32_t transferFlags)
{
    TypeTreeTransfer transfer(tree, transferFlags);
    GenerateObjectTypeTree(object, transfer);
}

void TransferObjectCheckedRead(Object& object, CheckedReadTransfer& transfer)
{
    // When the root is absent nothing was opened, so EndTransfer must not run; the object's read
    // slot is not called either.
    if (transfer.BeginTransfer(kRootName, object.GetClassName(), nullptr, false) == CheckedReadTransfer::kFieldAbsent)
        return;
    object.VirtualTransferCheckedRead(transfer);
    transfer.EndTransfer();
}

void ReportObjectLayoutMismatch(const Object& object, int32_t classId, int64_t bytesRead, int64_t expectedBytes)
{
    // Narrowed to int to match the %d in the message formats below.
    const int read = static_cast<int>(bytesRead);
    const int expected = static_cast<int>(expectedBytes);
    const int instanceId = object.GetInstanceID();
    TypeRegistry* registry = GetTypeRegistry();

    if (IsScriptBehaviourClass(registry, classId))
    {
        // This wording stays when no hook is installed or when the hook cannot name the script.
        core::string subject("script unknown or not yet loaded", kMemTempAlloc);
        core::string classNamespace(kMemTempAlloc);
        core::string className(kMemTempAlloc);
        if (s_ScriptBehaviourClassName != nullptr && s_ScriptBehaviourClassName(object, classNamespace, className))
        {
            // Namespace "Game" and class "Enemy" give "probably Game.Enemy?"; an empty namespace
            // gives "probably Enemy?" with no leading dot.
            core::string fullName(kMemTempAlloc);
            if (!classNamespace.empty())
            {
                fullName = classNamespace;
                fullName += ".";
            }
            fullName += className;
            subject = "probably ";
            subject += fullName;
            subject += "?";
        }
        LogMessageFormat(kLogModeError, instanceId, __FILE__, __LINE__,
                         "A script behaviour (%s) has a different serialization layout when loading. (Read %d bytes "
                         "but expected %d bytes)\nDid you #ifdef VIREL_EDITOR a section of your serialized properties "
                         "in any of your scripts?",
                         subject.c_str(), read, expected);
        return;
    }

    // Reached for classes that are not script behaviours; a registered class can be reported by
    // name.
    const TypeRecord* registered = registry != nullptr ? registry->FindByPersistentId(classId) : nullptr;
    if (registered != nullptr)
    {
        LogMessageFormat(kLogModeError, instanceId, __FILE__, __LINE__,
                         "Mismatched serialization in the builtin class '%s'. (Read %d bytes but expected %d bytes)",
                         registered->className, read, expected);
        return;
    }
    // The placeholder record serves just as a test here: the message prints the id itself. The
    // value for "no class" is kept away from the registry, so no record is requested for it.
    const TypeRecord* placeholder =
        registry != nullptr && classId != kSerializedNoClassID ? registry->FindOrCreateUnregistered(classId) : nullptr;
    if (placeholder != nullptr)
    {
        LogMessageFormat(kLogModeError, instanceId, __FILE__, __LINE__,
                         "Mismatched serialization in the unknown class with type id '%d'. (Read %d bytes but expected "
                         "%d bytes)",
                         classId, read, expected);
        return;
    }
    // Left for a missing registry, a stored object without a class id, or an id that yielded no
    // placeholder.
    LogMessageFormat(kLogModeError, instanceId, __FILE__, __LINE__,
                     "Mismatched serialization in an unknown class. (Read %d bytes but expected %d bytes)", read,
                     expected);
}
