#include "Runtime/ScriptFields/ScriptFieldSerialization.h"

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/ScriptFields/ScriptFieldKindSupport.h"
#include "Runtime/ScriptFields/ScriptFieldNativeTypes.h"

#include <cstdint>

// The remap kind: every engine-object reference in a managed object's serialized fields goes
// through the RemapTransfer's functor, and the field is set again to the managed object of the
// id that comes back (with write-back off that is the same id, so a reference whose native
// object is gone becomes null). The remap lists keep only commands that can reach a reference;
// the value rows exist so that every kind's table has the same rows, and do nothing here, but
// for the GUI style, whose states' backgrounds and font are references.

namespace
{
RemapTransfer& RemapTransferOf(const ScriptFieldContext* context)
{
    return ScriptTransferOf<RemapTransfer>(context);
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
    const int32_t count = UsableScriptArrayCount(state);
    if (count == 0)
        return;
    dynamic_array<int32_t> ids(kMemTempAlloc);
    ids.resize_uninitialized(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        ids[i] = ScriptingObjectToInstanceId(*ScriptArrayObjectSlot(state.array, i));
    {
        MetaFlagScope scope(transfer, descriptor->metaFlags);
        for (int32_t i = 0; i < count; ++i)
            transfer.TransferPPtr(ids[i], 0);
    }
    for (int32_t i = 0; i < count; ++i)
        *ScriptArrayObjectSlot(state.array, i) =
            InstanceIdToScriptingObject(ids[i], descriptor->valueClass, transfer.GetFlags());
}

void RemapNestedField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    MetaFlagScope scope(RemapTransferOf(context), descriptor->metaFlags);
    RunNestedFieldCommands(descriptor, context);
}

void RemapNestedArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    ScriptCommandCursor subCommands = TakeNestedCommands(descriptor, *context);
    const ScriptArrayState& state = *context->arrayState;
    const int32_t count = UsableScriptArrayCount(state);
    if (count == 0)
        return;
    MetaFlagScope scope(RemapTransferOf(context), descriptor->metaFlags);
    RunNestedArrayElements(descriptor, *context, state, count, subCommands);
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
    RunArrayElementTransfer(descriptor, *context, state);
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

// The nine references of a style: the eight backgrounds in state order, then the font.
void RemapStyleReferences(RemapTransfer& transfer, GUIStyleRecord& style)
{
    for (GUIStyleStateRecord GUIStyleRecord::*state : kGUIStyleStates)
        transfer.TransferPPtr((style.*state).m_Background, 0);
    transfer.TransferPPtr(style.m_Font, 0);
}

// The managed style in the slot (a new one stored there when it is null, so that a remapped
// style field or element is never null) and its native style; null when none can be made.
GUIStyleRecord* StyleInSlot(ScriptingObjectPtr* slot, ScriptingClassPtr styleClass)
{
    if (*slot == nullptr)
        *slot = NewConstructedScriptObject(styleClass);
    return static_cast<GUIStyleRecord*>(GetWrappedNativeValue(*slot));
}

// The references are remapped in a copy, which then replaces the style's native value.
void RemapStyleField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    if (context->data == nullptr)
        return;
    RemapTransfer& transfer = RemapTransferOf(context);
    auto* slot = reinterpret_cast<ScriptingObjectPtr*>(ScriptFieldAddress(descriptor, context));
    GUIStyleRecord* native = StyleInSlot(slot, descriptor->valueClass);
    if (native == nullptr)
        return;
    GUIStyleRecord copy = *native;
    {
        MetaFlagScope scope(transfer, descriptor->metaFlags);
        RemapStyleReferences(transfer, copy);
    }
    *native = copy;
}

void RemapStyleArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    RemapTransfer& transfer = RemapTransferOf(context);
    const ScriptArrayState& state = *context->arrayState;
    const int32_t count = UsableScriptArrayCount(state);
    if (count == 0)
        return;
    core::vector<GUIStyleRecord, kMemTempAlloc> copies(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
    {
        ScriptingObjectPtr element = *ScriptArrayObjectSlot(state.array, i);
        if (const void* native = element != nullptr ? GetWrappedNativeValue(element) : nullptr)
            copies[static_cast<size_t>(i)] = *static_cast<const GUIStyleRecord*>(native);
    }
    {
        MetaFlagScope scope(transfer, descriptor->metaFlags);
        for (GUIStyleRecord& copy : copies)
            RemapStyleReferences(transfer, copy);
    }
    for (int32_t i = 0; i < count; ++i)
        if (GUIStyleRecord* native = StyleInSlot(ScriptArrayObjectSlot(state.array, i), descriptor->valueClass))
            *native = copies[static_cast<size_t>(i)];
}

// A value row never reaches a reference, so only its fixed-buffer slot (fixed buffers enter
// every list) is ever called, and it does nothing either. The style is the one row that does.
ScriptFieldRowCallbacks RemapRowCallbacks(ScriptFieldTypeRow row)
{
    if (row == kScriptFieldRowGUIStyle)
        return {&RemapStyleField, &RemapStyleArray, nullptr};
    return {&RemapNothing, &RemapNothing, &RemapNothing};
}
} // namespace

void BuildScriptRemapTable(ScriptFieldTransferTable& table)
{
    const ScriptFieldKindCallbacks kind = {&RemapRowCallbacks,  &RemapSerializationCallback, &RemapArrayField,
                                           &RemapNestedField,   &RemapNestedArray,           &RemapReferenceField,
                                           &RemapReferenceArray};
    FillScriptFieldTransferTable(table, kind);
}
