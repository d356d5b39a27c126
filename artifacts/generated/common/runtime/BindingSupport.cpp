/*
 * Adds internal-call rows to the managed runtime and moves value records into and out of script
 * lists by working directly on the list object's own fields. FillValueList relies on
 * PrepareValueList to check and size the list and then copies, while ReadValueList changes nothing
 * and hands back a view. The runtime supplies the field positions for the list's class, and a
 * missing version field marks the object as no list.
 */
#include "artifacts/generated/common/runtime/BindingSupport.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <cstring>

namespace Bindings
{
namespace
{
// Kept across calls and read without a lock, so it has to be set before the registrations it
// should see; rows added earlier are not replayed.
InternalCallRecorder s_Recorder = nullptr;
}

void RegisterInternalCalls(const InternalCallBinding* calls, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        ManagedRuntime::AddInternalCall(calls[i].name, calls[i].entry);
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
    // The offset is applied to the object's own address, so it has to count from the start of the
    // object, header included.
    return reinterpret_cast<uint8_t*>(object) + ManagedRuntime::GetFieldOffset(field);
}

using ManagedRuntime::ListFields;

// Returns a reference to the field itself, so an assignment through it swaps the array inside the
// list.
ScriptingArrayPtr& ItemsOf(ScriptingObjectPtr list, const ListFields& fields)
{
    return *reinterpret_cast<ScriptingArrayPtr*>(FieldAddress(list, fields.items));
}

ScriptingClassPtr ClassOfArray(ScriptingArrayPtr array)
{
    return array != nullptr ? ManagedRuntime::GetObjectClass(reinterpret_cast<ScriptingObjectPtr>(array)) : nullptr;
}
} // namespace

bool PrepareValueList(ScriptingObjectPtr list, ScriptingClassPtr elementClass, int32_t count, int32_t elementSize,
                      void*& records)
{
    records = nullptr;
    ScriptingClassPtr listClass = ManagedRuntime::GetObjectClass(list);
    const ListFields fields = ManagedRuntime::GetListFields(listClass);
    if (fields.version == nullptr)
    {
        ErrorStringMsg("The results cannot be stored into an object of class %s, which is not a List.",
                       ManagedRuntime::GetClassName(listClass));
        return false;
    }
    ScriptingArrayPtr& items = ItemsOf(list, fields);
    ScriptingClassPtr itemsClass = ClassOfArray(items);
    // Records of 12 bytes are refused by an array of 16-byte elements; a null array has no size to
    // compare and passes.
    if (itemsClass != nullptr && ManagedRuntime::GetArrayClassElementSize(itemsClass) != elementSize)
    {
        ErrorStringMsg("The results cannot be stored into a List of %s, whose elements are not %d bytes.",
                       ManagedRuntime::GetClassName(ManagedRuntime::GetElementType(itemsClass)), int(elementSize));
        return false;
    }
    // For 5 records an array of 8 is kept, its elements 5 to 7 untouched, while one of 4 is
    // replaced by an array of 5.
    if (items == nullptr || ManagedRuntime::GetArrayLength(items) < count)
    {
        ScriptingClassPtr klass = elementClass != nullptr
                                      ? elementClass
                                      : (itemsClass != nullptr ? ManagedRuntime::GetElementType(itemsClass) : nullptr);
        ScriptingArrayPtr replacement =
            klass != nullptr ? ManagedRuntime::NewArray(klass, elementSize, count) : nullptr;
        // With neither an element class nor a backing array this fails even for count 0; the list
        // has not been written yet.
        if (replacement == nullptr)
        {
            ErrorStringMsg("The results list of %d records cannot be grown.", int(count));
            return false;
        }
        items = replacement;
    }
    if (count > 0)
        records = ManagedRuntime::GetArrayElementAddress(items, 0, elementSize);
    *reinterpret_cast<int32_t*>(FieldAddress(list, fields.size)) = count;
    // Raised for zero records too, since a List enumerator detects changes by comparing versions.
    ++*reinterpret_cast<int32_t*>(FieldAddress(list, fields.version));
    return true;
}

void FillValueList(ScriptingObjectPtr list, ScriptingClassPtr elementClass, const void* records, int32_t count,
                   int32_t elementSize)
{
    void* destination = nullptr;
    if (PrepareValueList(list, elementClass, count, elementSize, destination) && destination != nullptr)
        std::memcpy(destination, records, size_t(count) * size_t(elementSize));
}

bool ReadValueList(ScriptingObjectPtr list, int32_t elementSize, ValueListView& view)
{
    view = ValueListView{};
    if (list == nullptr)
        return false;
    const ListFields fields = ManagedRuntime::GetListFields(ManagedRuntime::GetObjectClass(list));
    if (fields.version == nullptr)
        return false;
    const int32_t count = *reinterpret_cast<const int32_t*>(FieldAddress(list, fields.size));
    ScriptingArrayPtr items = ItemsOf(list, fields);
    // An empty list succeeds before its array is examined, so that array may be null.
    if (count == 0)
        return true;
    ScriptingClassPtr itemsClass = ClassOfArray(items);
    // The null test guards the calls after it, and a count of -1 would slip past the length
    // comparison alone.
    if (itemsClass == nullptr || ManagedRuntime::GetArrayClassElementSize(itemsClass) != elementSize || count < 0 ||
        ManagedRuntime::GetArrayLength(items) < count)
        return false;
    // Points into the live array, so the view goes stale if the list's array is replaced.
    view.records = ManagedRuntime::GetArrayElementAddress(items, 0, elementSize);
    view.count = count;
    return true;
}
} // namespace Bindings
