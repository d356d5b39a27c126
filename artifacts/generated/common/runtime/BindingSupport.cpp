#include "artifacts/generated/common/runtime/BindingSupport.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <cstring>

namespace Bindings
{
namespace
{
InternalCallRecorder s_Recorder = nullptr;
}

void RegisterInternalCalls(const InternalCallBinding* calls, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        ManagedRuntime::AddInternalCall(calls[i].name, calls[i].function);
        if (s_Recorder != nullptr)
            s_Recorder(calls[i]);
    }
}

void SetInternalCallRecorder(InternalCallRecorder recorder)
{
    s_Recorder = recorder;
}
} // namespace Bindings

namespace Bindings
{
namespace
{
uint8_t* FieldAddress(ScriptingObjectPtr object, ScriptingFieldPtr field)
{
    return reinterpret_cast<uint8_t*>(object) + ManagedRuntime::GetFieldOffset(field);
}
} // namespace

void FillValueList(ScriptingObjectPtr list, ScriptingClassPtr elementClass, const void* records, int32_t count,
                   int32_t elementSize)
{
    ScriptingClassPtr listClass = ManagedRuntime::GetObjectClass(list);
    ScriptingFieldPtr itemsField = ManagedRuntime::GetListItemsField(listClass);
    ScriptingFieldPtr sizeField = itemsField != nullptr ? ManagedRuntime::FindField(listClass, "_size") : nullptr;
    ScriptingFieldPtr versionField = sizeField != nullptr ? ManagedRuntime::FindField(listClass, "_version") : nullptr;
    if (versionField == nullptr)
    {
        ErrorStringMsg("The results cannot be stored into an object of class %s, which is not a List.",
                       ManagedRuntime::GetClassName(listClass));
        return;
    }
    ScriptingArrayPtr& items = *reinterpret_cast<ScriptingArrayPtr*>(FieldAddress(list, itemsField));
    ScriptingClassPtr itemsClass =
        items != nullptr ? ManagedRuntime::GetObjectClass(reinterpret_cast<ScriptingObjectPtr>(items)) : nullptr;
    if (itemsClass != nullptr && ManagedRuntime::GetArrayClassElementSize(itemsClass) != elementSize)
    {
        ErrorStringMsg("The results cannot be stored into a List of %s, whose elements are not %d bytes.",
                       ManagedRuntime::GetClassName(ManagedRuntime::GetElementType(itemsClass)), int(elementSize));
        return;
    }
    if (items == nullptr || ManagedRuntime::GetArrayLength(items) < count)
    {
        ScriptingClassPtr klass = elementClass != nullptr
                                      ? elementClass
                                      : (itemsClass != nullptr ? ManagedRuntime::GetElementType(itemsClass) : nullptr);
        ScriptingArrayPtr replacement =
            klass != nullptr ? ManagedRuntime::NewArray(klass, elementSize, count) : nullptr;
        if (replacement == nullptr)
        {
            ErrorStringMsg("The results list of %d records cannot be grown.", int(count));
            return;
        }
        items = replacement;
    }
    if (count > 0)
        std::memcpy(ManagedRuntime::GetArrayElementAddress(items, 0, elementSize), records,
                    size_t(count) * size_t(elementSize));
    *reinterpret_cast<int32_t*>(FieldAddress(list, sizeField)) = count;
    ++*reinterpret_cast<int32_t*>(FieldAddress(list, versionField));
}
} // namespace Bindings
