#include "Runtime/Serialize/ScriptFields/ScriptFieldSerialization.h"

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Serialize/RemapTransfer.h"

#include <cstdint>

// The remap kind: every engine-object reference in a managed object's serialized fields goes
// through the RemapTransfer's functor, and the field is set again to the managed object of the
// id that comes back (with write-back off that is the same id, so a reference whose native
// object is gone becomes null). The remap lists keep only commands that can reach a reference;
// the value rows exist so that every kind's table has the same rows, and do nothing here.

namespace
{
RemapTransfer& RemapTransferOf(const ScriptFieldContext* context)
{
    return *static_cast<RemapTransfer*>(context->transfer);
}

// A descriptor's meta flags apply to everything visited inside it; the stack is left as found.
class MetaFlagScope
{
public:
    MetaFlagScope(RemapTransfer& transfer, uint32_t flags) : m_Transfer(transfer), m_Pushed(flags != 0)
    {
        if (m_Pushed)
            m_Transfer.PushMetaFlag(flags);
    }
    ~MetaFlagScope()
    {
        if (m_Pushed)
            m_Transfer.PopMetaFlag();
    }
    MetaFlagScope(const MetaFlagScope&) = delete;
    MetaFlagScope& operator=(const MetaFlagScope&) = delete;

private:
    RemapTransfer& m_Transfer;
    bool m_Pushed;
};

int32_t UsableCount(const ScriptArrayState& state)
{
    if (state.array == nullptr || state.count <= 0)
        return 0;
    const int32_t length = ManagedRuntime::GetArrayLength(state.array);
    return state.count < length ? state.count : length;
}

ScriptingObjectPtr* ArrayObjectSlot(ScriptingArrayPtr array, int32_t index)
{
    return static_cast<ScriptingObjectPtr*>(
        ManagedRuntime::GetArrayElementAddress(array, index, static_cast<int>(sizeof(ScriptingObjectPtr))));
}

void RemapNothing(const ScriptFieldDescriptor* /*descriptor*/, ScriptFieldContext* /*context*/) {}

void RemapReferenceField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    if (context->data == nullptr)
        return;
    RemapTransfer& transfer = RemapTransferOf(context);
    ScriptingObjectPtr* slot = reinterpret_cast<ScriptingObjectPtr*>(ScriptFieldAddress(descriptor, context));
    int32_t instanceId = ScriptingObjectToInstanceId(*slot);
    {
        MetaFlagScope scope(transfer, descriptor->metaFlags);
        transfer.TransferPPtr(instanceId, 0);
    }
    *slot = InstanceIdToScriptingObject(instanceId, descriptor->valueClass, transfer.GetFlags());
}

void RemapReferenceArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    RemapTransfer& transfer = RemapTransferOf(context);
    const ScriptArrayState& state = *context->arrayState;
    const int32_t count = UsableCount(state);
    if (count == 0)
        return;
    dynamic_array<int32_t> ids(kMemTempAlloc);
    ids.resize_uninitialized(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        ids[i] = ScriptingObjectToInstanceId(*ArrayObjectSlot(state.array, i));
    {
        MetaFlagScope scope(transfer, descriptor->metaFlags);
        for (int32_t i = 0; i < count; ++i)
            transfer.TransferPPtr(ids[i], 0);
    }
    for (int32_t i = 0; i < count; ++i)
        *ArrayObjectSlot(state.array, i) =
            InstanceIdToScriptingObject(ids[i], descriptor->valueClass, transfer.GetFlags());
}

void RemapNestedField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    // The sub-commands leave the outer cursor even when there is nothing to run them on.
    ScriptCommandCursor subCommands = TakeNestedCommands(descriptor, *context);
    const ScriptFieldContext target = GetNestedTarget(descriptor, *context);
    MetaFlagScope scope(RemapTransferOf(context), descriptor->metaFlags);
    RunNestedCommands(subCommands, context->transfer, target);
}

void RemapNestedArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    ScriptCommandCursor subCommands = TakeNestedCommands(descriptor, *context);
    const ScriptArrayState& state = *context->arrayState;
    const int32_t count = UsableCount(state);
    if (count == 0)
        return;
    MetaFlagScope scope(RemapTransferOf(context), descriptor->metaFlags);
    ScriptArrayElementCursor elements(state, descriptor->valueClass, subCommands);
    for (int32_t i = 0; i < count; ++i)
    {
        const ScriptFieldContext target = elements.Element(i, *context);
        RunNestedCommands(elements.SubCommands(), context->transfer, target);
    }
}

// Every array and List field. With write-back the array used is stored back, so a null array or
// List becomes an empty one.
void RemapArrayField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    RemapTransfer& transfer = RemapTransferOf(context);
    ScriptArrayState state = {nullptr, 0};
    ScriptArrayAccessor accessor;
    const bool hasData = context->data != nullptr;
    if (hasData)
    {
        accessor.Init(*context, descriptor->field);
        state = accessor.Get();
        if (state.array == nullptr && transfer.IsWriteBack() && descriptor->valueClass != nullptr)
        {
            state.array = ManagedRuntime::NewArray(descriptor->valueClass,
                                                   ManagedRuntime::GetArrayElementSize(descriptor->valueClass), 0);
            state.count = 0;
        }
        if (state.array == nullptr)
            state.count = 0;
    }
    ScriptFieldContext elementContext = *context;
    elementContext.arrayState = &state;
    if (descriptor->elementTransfer != nullptr)
        descriptor->elementTransfer(descriptor, &elementContext);
    if (hasData && transfer.IsWriteBack() && state.array != nullptr)
        accessor.Store(state);
}

void RemapSerializationCallback(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    const ScriptFieldCommand& command = CommandOfDescriptor(descriptor);
    if (context->data == nullptr)
        return;
    const RemapTransfer& transfer = RemapTransferOf(context);
    bool runs = false;
    if (command.runsBeforeWrite)
        runs = (transfer.GetFlags() & kScriptTransferNoSerializationCallbacks) == 0;
    else if (command.runsAfterRead)
        runs = transfer.IsWriteBack();
    if (runs)
        InvokeSerializationCallback(command, *context);
}

ScriptingClassPtr CorlibClass(const char* name)
{
    ScriptingImagePtr corlib = ManagedRuntime::GetCorlibImage();
    return corlib != nullptr ? ManagedRuntime::FindClassInImage(corlib, "System", name) : nullptr;
}

// A value row: it never reaches a reference, so only its fixed-buffer slot (fixed buffers enter
// every list) is ever called, and it does nothing either.
void AddValueEntry(ScriptFieldTransferTable& table, ScriptingClassPtr klass, bool fixedBuffer, uint32_t metaFlags = 0)
{
    if (klass == nullptr)
        return;
    ScriptFieldTypeEntry entry = {klass,     &RemapNothing, &RemapNothing, fixedBuffer ? &RemapNothing : nullptr,
                                  metaFlags, false};
    table.entries.push_back(entry);
}
} // namespace

void BuildScriptRemapTable(ScriptFieldTransferTable& table)
{
    const CoreModuleClassCache* core = GetCoreModuleClassCache();
    table.entries.clear();

    AddValueEntry(table, CorlibClass("Int32"), true);
    AddValueEntry(table, CorlibClass("Boolean"), true, kScriptFieldMetaBoolean);
    AddValueEntry(table, CorlibClass("Single"), true);
    AddValueEntry(table, CorlibClass("String"), false);
    if (core != nullptr)
    {
        AddValueEntry(table, core->m_Vector3, false);
        AddValueEntry(table, core->m_Vector3Int, false);
        AddValueEntry(table, core->m_Vector2, false);
        AddValueEntry(table, core->m_Vector2Int, false);
        AddValueEntry(table, core->m_Quaternion, false);
        AddValueEntry(table, core->m_Color, false);
        AddValueEntry(table, core->m_Bounds, false);
        AddValueEntry(table, core->m_BoundsInt, false);
    }
    AddValueEntry(table, CorlibClass("Byte"), true);
    AddValueEntry(table, CorlibClass("Int16"), true);
    AddValueEntry(table, CorlibClass("Int64"), true);
    AddValueEntry(table, CorlibClass("Char"), true, kScriptFieldMetaChar);
    if (core != nullptr)
    {
        AddValueEntry(table, core->m_Vector4, false);
        AddValueEntry(table, core->m_Rect, false);
        AddValueEntry(table, core->m_RectInt, false);
        AddValueEntry(table, core->m_Matrix4x4, false);
        AddValueEntry(table, core->m_Color32, false);
        AddValueEntry(table, core->m_LayerMask, false);
        AddValueEntry(table, core->m_PropertyName, false);
        AddValueEntry(table, core->m_AnimationCurve, false);
        AddValueEntry(table, core->m_Gradient, false);
        AddValueEntry(table, core->m_RectOffset, false);
    }
    AddValueEntry(table, CorlibClass("SByte"), true);
    AddValueEntry(table, CorlibClass("UInt16"), true);
    AddValueEntry(table, CorlibClass("UInt32"), true);
    AddValueEntry(table, CorlibClass("UInt64"), true);
    AddValueEntry(table, CorlibClass("Double"), true);
    // No style row: the immediate-mode GUI module's native style does not exist in this engine
    // yet, so its references cannot be reached.

    table.serializationCallback = &RemapSerializationCallback;
    table.arrayField = &RemapArrayField;
    table.nestedClassEntry = {nullptr, &RemapNestedField, &RemapNestedArray, nullptr, 0, false};
    table.engineObjectEntry = {
        core != nullptr ? core->m_Object : nullptr, &RemapReferenceField, &RemapReferenceArray, nullptr, 0, true};
}
