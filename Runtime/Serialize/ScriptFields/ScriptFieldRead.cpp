#include "Runtime/Serialize/ScriptFields/ScriptFieldSerialization.h"

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/AnimationCurve.h"
#include "Runtime/Core/Math/Gradient.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/ScriptFields/ScriptFieldNativeTypes.h"
#include "Runtime/Serialize/SwappedBinaryReadTransfer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The streamed read of script fields, in both byte orders: every callback is a template over the
// transfer (BinaryReadTransfer or SwappedBinaryReadTransfer), whose ReadValue reverses the bytes
// of each multi-byte unit or not, so both tables run the same code.
//
// Every callback consumes the field's stored bytes even when there is no managed data to put them
// in (a nested instance the runtime could not create), so the stream stays in step. A stored
// count is checked against the bytes left in the object's range before anything is allocated for
// it: a count that cannot be stored data is logged, leaves the field as it was and makes the
// cursor fail, so every later field reads as zero. Once the cursor has failed, counts read as 0
// and strings as empty, as the cursor's zero-fill gives them.

void FillScriptReadTable(ScriptFieldTransferTable& table, bool swapBytes);

namespace
{
// The least number of stored bytes of one value of the class-backed types, used to bound counts:
// a curve is its key count and three int32; a gradient its keys, times, mode and key counts.
constexpr size_t kMinimumStoredCurveSize = 4 + 3 * 4;
constexpr size_t kMinimumStoredGradientSize = 8 * 16 + 16 * 2 + 4 + 2;
constexpr size_t kMinimumStoredRectOffsetSize = 4 * 4;
constexpr size_t kStoredReferenceSize = 4 + 8;
constexpr size_t kStoredLengthSize = 4;

template <class Transfer> Transfer& TransferOf(const ScriptFieldContext* context)
{
    return *static_cast<Transfer*>(context->transfer);
}

// The field's storage, null when there is no managed data to write into.
uint8_t* FieldStorage(const ScriptFieldDescriptor* descriptor, const ScriptFieldContext* context)
{
    return context->data != nullptr ? ScriptFieldAddress(descriptor, context) : nullptr;
}

ScriptingObjectPtr* ReferenceStorage(const ScriptFieldDescriptor* descriptor, const ScriptFieldContext* context)
{
    return reinterpret_cast<ScriptingObjectPtr*>(FieldStorage(descriptor, context));
}

const char* FieldNameOf(const ScriptFieldDescriptor* descriptor)
{
    return descriptor->fieldName != nullptr ? descriptor->fieldName : "<unnamed>";
}

// Reads a stored count of elements that take at least minimumElementSize bytes each. False when
// the count cannot be stored data (negative, or more elements than the bytes left can hold): that
// is logged, the cursor fails and the caller leaves the field as it is. A cursor that has failed
// already gives a count of 0.
template <class Transfer>
bool ReadStoredCount(Transfer& transfer, const char* fieldName, size_t minimumElementSize, int32_t& count)
{
    count = 0;
    if (transfer.HasError())
        return true;
    StreamReadCursor& cursor = transfer.GetCursor();
    int32_t stored = 0;
    transfer.ReadValue(stored);
    if (transfer.HasError())
        return true;
    const uint64_t position = cursor.GetPosition();
    const uint64_t left = cursor.GetRangeEnd() > position ? cursor.GetRangeEnd() - position : 0;
    if (!transfer.CheckStoredCount(stored, minimumElementSize))
    {
        ErrorStringMsg("The stored count %d of the script field '%s' does not fit in the %llu bytes left of the "
                       "object; the field keeps its value and the rest of the object reads as zero",
                       stored, fieldName, static_cast<unsigned long long>(left));
        return false;
    }
    count = stored;
    return true;
}

// One stored string: length, UTF-8 bytes, Align. False for a length that cannot be stored data.
template <class Transfer> bool ReadStoredString(Transfer& transfer, const char* fieldName, core::string& text)
{
    int32_t length = 0;
    if (!ReadStoredCount(transfer, fieldName, 1, length))
        return false;
    text.resize(static_cast<size_t>(length));
    if (length != 0)
        transfer.ReadDirect(&text[0], static_cast<size_t>(length));
    transfer.Align();
    return true;
}

ScriptingObjectPtr NewManagedString(const core::string& text)
{
    return reinterpret_cast<ScriptingObjectPtr>(
        ManagedRuntime::NewStringWithLength(text.c_str(), static_cast<int>(text.size())));
}

// The managed array an element run fills: the current one when its count equals the stored one
// (so references held elsewhere see the new values), else a new one of exactly count elements,
// which becomes the array state for the array command to store. Null when there is no managed
// data to fill.
ScriptingArrayPtr ArrayForCount(ScriptFieldContext* context, ScriptingClassPtr elementClass, int32_t count)
{
    if (context->data == nullptr || context->arrayState == nullptr)
        return nullptr;
    ScriptArrayState& state = *context->arrayState;
    if (state.array != nullptr && state.count == count && ManagedRuntime::GetArrayLength(state.array) >= count)
        return state.array;
    if (elementClass == nullptr)
        return nullptr;
    ScriptingArrayPtr array =
        ManagedRuntime::NewArray(elementClass, ManagedRuntime::GetArrayElementSize(elementClass), count);
    if (array == nullptr)
        return nullptr;
    state.array = array;
    state.count = count;
    return array;
}

ScriptingObjectPtr ArrayObjectElement(ScriptingArrayPtr array, int32_t index)
{
    return *static_cast<ScriptingObjectPtr*>(
        ManagedRuntime::GetArrayElementAddress(array, index, static_cast<int>(sizeof(ScriptingObjectPtr))));
}

// The stored layout of the fixed-width types: size bytes made of width-byte units (reversed one by
// one in the swapped read), Align after a single value or after each element of an array, and
// whether the value is a matrix stored row by row into column-major storage.
template <size_t kSizeValue, size_t kUnitWidth, bool kAlignValue, bool kAlignEachElement = false,
          bool kRowMajorMatrix = false>
struct PlainLayout
{
    static constexpr size_t kSize = kSizeValue;
    static constexpr size_t kWidth = kUnitWidth;
    static constexpr bool kAlign = kAlignValue;
    static constexpr bool kAlignEach = kAlignEachElement;
    static constexpr bool kMatrix = kRowMajorMatrix;
};

typedef PlainLayout<1, 1, true> ByteLayout;
typedef PlainLayout<2, 2, true> ShortLayout;
typedef PlainLayout<4, 4, false> WordLayout;
typedef PlainLayout<8, 8, false> LongLayout;
typedef PlainLayout<8, 4, false> Vector2Layout;
typedef PlainLayout<12, 4, false> Vector3Layout;
typedef PlainLayout<16, 4, false> Vector4Layout;
typedef PlainLayout<24, 4, false> BoundsLayout;
typedef PlainLayout<64, 4, false, false, true> MatrixLayout;
typedef PlainLayout<4, 1, false> Color32Layout;
typedef PlainLayout<4, 4, true, true> PropertyNameLayout;

// The stored bytes of one value in memory order.
template <class Transfer, class Layout> void ReadPlainBytes(Transfer& transfer, uint8_t* out)
{
    uint8_t stored[Layout::kSize];
    transfer.GetCursor().Read(stored, Layout::kSize);
    if constexpr (Transfer::kSwapsBytes && Layout::kWidth > 1)
        SwapBytesOfUnits(stored, Layout::kSize, Layout::kWidth);
    if constexpr (Layout::kMatrix)
    {
        // Stream element row * 4 + column is the element at (row, column) of the column-major matrix.
        float rowMajor[16];
        float columnMajor[16];
        std::memcpy(rowMajor, stored, sizeof(rowMajor));
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                columnMajor[column * 4 + row] = rowMajor[row * 4 + column];
        std::memcpy(out, columnMajor, sizeof(columnMajor));
    }
    else
        std::memcpy(out, stored, Layout::kSize);
}

template <class Transfer, class Layout>
void ReadPlainField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    Transfer& transfer = TransferOf<Transfer>(context);
    uint8_t value[Layout::kSize];
    ReadPlainBytes<Transfer, Layout>(transfer, value);
    if (Layout::kAlign)
        transfer.Align();
    if (uint8_t* storage = FieldStorage(descriptor, context))
        std::memcpy(storage, value, Layout::kSize);
}

template <class Transfer, class Layout>
void ReadPlainArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    Transfer& transfer = TransferOf<Transfer>(context);
    int32_t count = 0;
    if (!ReadStoredCount(transfer, FieldNameOf(descriptor), Layout::kSize, count))
        return;
    const size_t bytes = Layout::kSize * static_cast<size_t>(count);
    dynamic_array<uint8_t> elements(kMemTempAlloc);
    elements.resize_uninitialized(bytes);
    if (bytes != 0)
    {
        if constexpr (!Transfer::kSwapsBytes && !Layout::kAlignEach && !Layout::kMatrix)
            transfer.ReadDirect(elements.data(), bytes);
        else
        {
            for (int32_t i = 0; i < count; ++i)
            {
                ReadPlainBytes<Transfer, Layout>(transfer, elements.data() + Layout::kSize * static_cast<size_t>(i));
                if (Layout::kAlignEach)
                    transfer.Align();
            }
        }
    }
    transfer.Align();
    ScriptingArrayPtr array = ArrayForCount(context, descriptor->valueClass, count);
    if (array != nullptr && bytes != 0)
        std::memcpy(ManagedRuntime::GetArrayElementAddress(array, 0, static_cast<int>(Layout::kSize)), elements.data(),
                    bytes);
}

// A fixed-size buffer takes at most as many stored elements as it holds; the rest are dropped and
// buffer elements past the stored ones keep their values.
template <class Transfer, size_t kWidth>
void ReadFixedBuffer(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    typedef PlainLayout<kWidth, kWidth, false> Layout;
    Transfer& transfer = TransferOf<Transfer>(context);
    int32_t count = 0;
    if (!ReadStoredCount(transfer, FieldNameOf(descriptor), kWidth, count))
        return;
    const size_t bytes = kWidth * static_cast<size_t>(count);
    dynamic_array<uint8_t> elements(kMemTempAlloc);
    elements.resize_uninitialized(bytes);
    if (bytes != 0)
    {
        transfer.ReadDirect(elements.data(), bytes);
        if constexpr (Transfer::kSwapsBytes && Layout::kWidth > 1)
            SwapBytesOfUnits(elements.data(), bytes, kWidth);
    }
    transfer.Align();
    uint8_t* storage = FieldStorage(descriptor, context);
    if (storage == nullptr || descriptor->fieldClass == nullptr)
        return;
    const int32_t capacityBytes = ManagedRuntime::GetArrayElementSize(descriptor->fieldClass);
    const size_t capacity = capacityBytes > 0 ? static_cast<size_t>(capacityBytes) / kWidth : 0;
    const size_t kept = static_cast<size_t>(count) < capacity ? static_cast<size_t>(count) : capacity;
    if (kept != 0)
        std::memcpy(storage, elements.data(), kept * kWidth);
}

template <class Transfer> void ReadStringField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    Transfer& transfer = TransferOf<Transfer>(context);
    core::string text(kMemString);
    if (!ReadStoredString(transfer, FieldNameOf(descriptor), text))
        return;
    if (ScriptingObjectPtr* storage = ReferenceStorage(descriptor, context))
        *storage = NewManagedString(text);
}

template <class Transfer> void ReadStringArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    Transfer& transfer = TransferOf<Transfer>(context);
    const char* fieldName = FieldNameOf(descriptor);
    int32_t count = 0;
    if (!ReadStoredCount(transfer, fieldName, kStoredLengthSize, count))
        return;
    core::vector<core::string, kMemTempAlloc> texts;
    texts.resize(static_cast<size_t>(count));
    for (core::string& text : texts)
    {
        if (!ReadStoredString(transfer, fieldName, text))
            return;
    }
    transfer.Align();
    ScriptingArrayPtr array = ArrayForCount(context, descriptor->valueClass, count);
    if (array == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
        ManagedRuntime::SetArrayElementReference(array, i, NewManagedString(texts[static_cast<size_t>(i)]));
}

// Engine-object references: the stored pair becomes an instance id as every streamed read turns
// it (TransferPPtr), then the managed object of that id.
template <class Transfer> void ReadReferenceField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    Transfer& transfer = TransferOf<Transfer>(context);
    int32_t instanceId = 0;
    transfer.TransferPPtr(instanceId);
    if (ScriptingObjectPtr* storage = ReferenceStorage(descriptor, context))
        *storage = InstanceIdToScriptingObject(instanceId, descriptor->valueClass, transfer.GetFlags());
}

template <class Transfer> void ReadReferenceArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    Transfer& transfer = TransferOf<Transfer>(context);
    int32_t count = 0;
    if (!ReadStoredCount(transfer, FieldNameOf(descriptor), kStoredReferenceSize, count))
        return;
    dynamic_array<int32_t> instanceIds(kMemTempAlloc);
    instanceIds.resize_uninitialized(static_cast<size_t>(count));
    for (int32_t& instanceId : instanceIds)
        transfer.TransferPPtr(instanceId);
    transfer.Align();
    ScriptingArrayPtr array = ArrayForCount(context, descriptor->valueClass, count);
    if (array == nullptr)
        return;
    const uint32_t flags = transfer.GetFlags();
    for (int32_t i = 0; i < count; ++i)
        ManagedRuntime::SetArrayElementReference(
            array, i, InstanceIdToScriptingObject(instanceIds[static_cast<size_t>(i)], descriptor->valueClass, flags));
}

// Class-backed values: the stored form is read into a native value, which is then copied into the
// native value the managed object wraps.
template <class Native> struct WrappedTraits;
template <> struct WrappedTraits<AnimationCurve>
{
    static constexpr size_t kMinimumStoredSize = kMinimumStoredCurveSize;
    template <class Transfer> static void Read(Transfer& transfer, AnimationCurve& value) { value.Transfer(transfer); }
};
template <> struct WrappedTraits<Gradient>
{
    static constexpr size_t kMinimumStoredSize = kMinimumStoredGradientSize;
    template <class Transfer> static void Read(Transfer& transfer, Gradient& value) { value.Transfer(transfer); }
};
template <> struct WrappedTraits<RectOffset>
{
    static constexpr size_t kMinimumStoredSize = kMinimumStoredRectOffsetSize;
    template <class Transfer> static void Read(Transfer& transfer, RectOffset& value)
    {
        transfer.ReadValue(value.m_Left);
        transfer.ReadValue(value.m_Right);
        transfer.ReadValue(value.m_Top);
        transfer.ReadValue(value.m_Bottom);
    }
};

// A new managed instance with its default constructor run; null when the runtime cannot make one.
ScriptingObjectPtr NewConstructedObject(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return nullptr;
    ScriptingObjectPtr object = ManagedRuntime::NewObjectNoThrow(klass);
    if (object != nullptr)
        ManagedRuntime::RunDefaultConstructor(object);
    return object;
}

template <class Native> void CopyIntoWrapped(ScriptingObjectPtr object, const Native& value, const char* fieldName)
{
    void* native = GetWrappedNativeValue(object);
    if (native == nullptr)
    {
        ErrorStringMsg("The managed value of the script field '%s' wraps no native value; its stored value is dropped",
                       fieldName);
        return;
    }
    *static_cast<Native*>(native) = value;
}

template <class Transfer, class Native>
void ReadWrappedField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    Transfer& transfer = TransferOf<Transfer>(context);
    Native value = Native();
    WrappedTraits<Native>::Read(transfer, value);
    ScriptingObjectPtr* storage = ReferenceStorage(descriptor, context);
    if (storage == nullptr)
        return;
    ScriptingObjectPtr object = *storage != nullptr ? *storage : NewConstructedObject(descriptor->valueClass);
    if (object == nullptr)
        return;
    CopyIntoWrapped(object, value, FieldNameOf(descriptor));
    *storage = object;
}

template <class Transfer, class Native>
void ReadWrappedArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    Transfer& transfer = TransferOf<Transfer>(context);
    const char* fieldName = FieldNameOf(descriptor);
    int32_t count = 0;
    if (!ReadStoredCount(transfer, fieldName, WrappedTraits<Native>::kMinimumStoredSize, count))
        return;
    core::vector<Native, kMemTempAlloc> values;
    values.resize(static_cast<size_t>(count));
    for (Native& value : values)
        WrappedTraits<Native>::Read(transfer, value);
    transfer.Align();
    ScriptingArrayPtr array = ArrayForCount(context, descriptor->valueClass, count);
    if (array == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        ScriptingObjectPtr element = ArrayObjectElement(array, i);
        if (element == nullptr)
        {
            element = NewConstructedObject(descriptor->valueClass);
            if (element == nullptr)
                continue;
            ManagedRuntime::SetArrayElementReference(array, i, element);
        }
        CopyIntoWrapped(element, values[static_cast<size_t>(i)], fieldName);
    }
}

template <class Transfer> void ReadNestedField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context);
template <class Transfer> void ReadNestedArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context);
template <class Transfer> void ReadArrayField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context);
template <class Transfer>
void ReadSerializationCallback(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context);

// A lower bound of the bytes one run of these commands stores, so that a count of nested elements
// can be checked before any element is made. Arrays count their count alone (they may be empty)
// and their nested element commands are skipped; class-typed values count as a length, the least
// any of them (a string) stores.
template <class Transfer> size_t MinimumStoredSize(const ScriptFieldCommand* command, const ScriptFieldCommand* end)
{
    size_t total = 0;
    while (command < end)
    {
        const ScriptFieldDescriptor& descriptor = command->descriptor;
        if (command->execute == &ReadArrayField<Transfer>)
        {
            total += kStoredLengthSize;
            if (descriptor.elementTransfer == &ReadNestedArray<Transfer>)
                command += descriptor.nestedCommandCount;
        }
        else if (command->execute == &ReadNestedField<Transfer> ||
                 command->execute == &ReadSerializationCallback<Transfer>)
        {
            // A nested value stores nothing of its own; its sub-commands follow and are counted.
        }
        else if ((descriptor.metaFlags & kScriptFieldMetaFixedBuffer) != 0)
            total += kStoredLengthSize;
        else if (descriptor.valueClass != nullptr && ManagedRuntime::IsValueType(descriptor.valueClass))
        {
            const int size = ManagedRuntime::GetArrayElementSize(descriptor.valueClass);
            total += size > 0 ? static_cast<size_t>(size) : 0;
        }
        else
            total += kStoredLengthSize;
        ++command;
    }
    return total;
}

// A nested class field stores its fields in place, with nothing of its own; the sub-commands come
// off the outer cursor whatever happens, so the outer run goes on after them.
template <class Transfer> void ReadNestedField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    ScriptCommandCursor subCommands = TakeNestedCommands(descriptor, *context);
    const ScriptFieldContext target = GetNestedTarget(descriptor, *context);
    RunNestedCommands(subCommands, context->transfer, target);
}

template <class Transfer> void ReadNestedArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    ScriptCommandCursor subCommands = TakeNestedCommands(descriptor, *context);
    Transfer& transfer = TransferOf<Transfer>(context);
    // Elements that store no bytes cannot be told from a corrupt count: they count as one byte.
    size_t elementSize = MinimumStoredSize<Transfer>(subCommands.begin, subCommands.end);
    if (elementSize == 0)
        elementSize = 1;
    int32_t count = 0;
    if (!ReadStoredCount(transfer, FieldNameOf(descriptor), elementSize, count))
        return;
    ScriptArrayState* state = context->data != nullptr ? context->arrayState : nullptr;
    if (state != nullptr)
        ResizeManagedArray(*state, descriptor->valueClass, count);
    if (count == 0)
        return;
    if (state == nullptr || state->array == nullptr)
    {
        // No array to read into: the elements' bytes are still consumed.
        ScriptFieldContext nowhere = *context;
        nowhere.data = nullptr;
        nowhere.dataIsObject = 1;
        nowhere.inlineOffset = -1;
        nowhere.arrayState = nullptr;
        for (int32_t i = 0; i < count; ++i)
        {
            ScriptCommandCursor run = subCommands;
            RunNestedCommands(run, context->transfer, nowhere);
        }
        return;
    }
    ScriptArrayElementCursor elements(*state, descriptor->valueClass, subCommands);
    for (int32_t i = 0; i < count; ++i)
    {
        const ScriptFieldContext target = elements.Element(i, *context);
        RunNestedCommands(elements.SubCommands(), context->transfer, target);
    }
}

// Every array and List field: the element run fills the current array or makes a new one, which
// is then stored into the field (a List also gets its size and, when it was null, its object).
template <class Transfer> void ReadArrayField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    ScriptArrayState state = {nullptr, -1};
    ScriptArrayAccessor accessor;
    if (context->data != nullptr)
    {
        accessor.Init(*context, descriptor->field);
        state = accessor.Get();
    }
    ScriptFieldContext elementContext = *context;
    elementContext.arrayState = &state;
    if (descriptor->elementTransfer != nullptr)
        descriptor->elementTransfer(descriptor, &elementContext);
    if (context->data != nullptr && state.count != -1)
        accessor.Store(state);
}

// OnAfterDeserialize, last of its class's commands, so it sees every field of the class read.
template <class Transfer>
void ReadSerializationCallback(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    const ScriptFieldCommand& command = CommandOfDescriptor(descriptor);
    if (!command.runsAfterRead || context->data == nullptr)
        return;
    if ((TransferOf<Transfer>(context).GetFlags() & kScriptTransferNoSerializationCallbacks) != 0)
        return;
    InvokeSerializationCallback(command, *context);
}

ScriptingClassPtr CorlibClass(const char* name)
{
    ScriptingImagePtr corlib = ManagedRuntime::GetCorlibImage();
    return corlib != nullptr ? ManagedRuntime::FindClassInImage(corlib, "System", name) : nullptr;
}

void AddEntry(ScriptFieldTransferTable& table, ScriptingClassPtr klass, ScriptFieldCallback transferValue,
              ScriptFieldCallback transferArray, ScriptFieldCallback transferFixedBuffer, uint32_t metaFlags = 0)
{
    // A class the loaded assemblies lack gets no row: a null class must never match a field.
    if (klass == nullptr)
        return;
    ScriptFieldTypeEntry entry = {klass, transferValue, transferArray, transferFixedBuffer, metaFlags, false};
    table.entries.push_back(entry);
}

template <class Layout, class Transfer> void AddPlainEntry(ScriptFieldTransferTable& table, ScriptingClassPtr klass)
{
    AddEntry(table, klass, &ReadPlainField<Transfer, Layout>, &ReadPlainArray<Transfer, Layout>, nullptr);
}

template <class Transfer> void FillTable(ScriptFieldTransferTable& table)
{
    const CoreModuleClassCache* core = GetCoreModuleClassCache();
    table.entries.clear();

    ScriptFieldCallback const byteValue = &ReadPlainField<Transfer, ByteLayout>;
    ScriptFieldCallback const byteArray = &ReadPlainArray<Transfer, ByteLayout>;
    ScriptFieldCallback const byteBuffer = &ReadFixedBuffer<Transfer, 1>;
    ScriptFieldCallback const shortValue = &ReadPlainField<Transfer, ShortLayout>;
    ScriptFieldCallback const shortArray = &ReadPlainArray<Transfer, ShortLayout>;
    ScriptFieldCallback const shortBuffer = &ReadFixedBuffer<Transfer, 2>;
    ScriptFieldCallback const wordValue = &ReadPlainField<Transfer, WordLayout>;
    ScriptFieldCallback const wordArray = &ReadPlainArray<Transfer, WordLayout>;
    ScriptFieldCallback const wordBuffer = &ReadFixedBuffer<Transfer, 4>;
    ScriptFieldCallback const longValue = &ReadPlainField<Transfer, LongLayout>;
    ScriptFieldCallback const longArray = &ReadPlainArray<Transfer, LongLayout>;
    ScriptFieldCallback const longBuffer = &ReadFixedBuffer<Transfer, 8>;

    AddEntry(table, CorlibClass("Int32"), wordValue, wordArray, wordBuffer);
    AddEntry(table, CorlibClass("Boolean"), byteValue, byteArray, byteBuffer, kScriptFieldMetaBoolean);
    AddEntry(table, CorlibClass("Single"), wordValue, wordArray, wordBuffer);
    AddEntry(table, CorlibClass("String"), &ReadStringField<Transfer>, &ReadStringArray<Transfer>, nullptr);
    if (core != nullptr)
    {
        AddPlainEntry<Vector3Layout, Transfer>(table, core->m_Vector3);
        AddPlainEntry<Vector3Layout, Transfer>(table, core->m_Vector3Int);
        AddPlainEntry<Vector2Layout, Transfer>(table, core->m_Vector2);
        AddPlainEntry<Vector2Layout, Transfer>(table, core->m_Vector2Int);
        AddPlainEntry<Vector4Layout, Transfer>(table, core->m_Quaternion);
        AddPlainEntry<Vector4Layout, Transfer>(table, core->m_Color);
        AddPlainEntry<BoundsLayout, Transfer>(table, core->m_Bounds);
        AddPlainEntry<BoundsLayout, Transfer>(table, core->m_BoundsInt);
    }
    AddEntry(table, CorlibClass("Byte"), byteValue, byteArray, byteBuffer);
    AddEntry(table, CorlibClass("Int16"), shortValue, shortArray, shortBuffer);
    AddEntry(table, CorlibClass("Int64"), longValue, longArray, longBuffer);
    AddEntry(table, CorlibClass("Char"), shortValue, shortArray, shortBuffer, kScriptFieldMetaChar);
    if (core != nullptr)
    {
        AddPlainEntry<Vector4Layout, Transfer>(table, core->m_Vector4);
        AddPlainEntry<Vector4Layout, Transfer>(table, core->m_Rect);
        AddPlainEntry<Vector4Layout, Transfer>(table, core->m_RectInt);
        AddPlainEntry<MatrixLayout, Transfer>(table, core->m_Matrix4x4);
        AddPlainEntry<Color32Layout, Transfer>(table, core->m_Color32);
        AddPlainEntry<WordLayout, Transfer>(table, core->m_LayerMask);
        AddPlainEntry<PropertyNameLayout, Transfer>(table, core->m_PropertyName);
        AddEntry(table, core->m_AnimationCurve, &ReadWrappedField<Transfer, AnimationCurve>,
                 &ReadWrappedArray<Transfer, AnimationCurve>, nullptr);
        AddEntry(table, core->m_Gradient, &ReadWrappedField<Transfer, Gradient>, &ReadWrappedArray<Transfer, Gradient>,
                 nullptr);
        AddEntry(table, core->m_RectOffset, &ReadWrappedField<Transfer, RectOffset>,
                 &ReadWrappedArray<Transfer, RectOffset>, nullptr);
    }
    AddEntry(table, CorlibClass("SByte"), byteValue, byteArray, byteBuffer);
    AddEntry(table, CorlibClass("UInt16"), shortValue, shortArray, shortBuffer);
    AddEntry(table, CorlibClass("UInt32"), wordValue, wordArray, wordBuffer);
    AddEntry(table, CorlibClass("UInt64"), longValue, longArray, longBuffer);
    AddEntry(table, CorlibClass("Double"), longValue, longArray, longBuffer);
    // The style row needs the immediate-mode GUI module's style class and native style, which this
    // engine does not have; without them a GUIStyle field is not serialized at all.

    table.serializationCallback = &ReadSerializationCallback<Transfer>;
    table.arrayField = &ReadArrayField<Transfer>;
    table.nestedClassEntry = {nullptr, &ReadNestedField<Transfer>, &ReadNestedArray<Transfer>, nullptr, 0, false};
    table.engineObjectEntry = {core != nullptr ? core->m_Object : nullptr,
                               &ReadReferenceField<Transfer>,
                               &ReadReferenceArray<Transfer>,
                               nullptr,
                               0,
                               true};
}
} // namespace

void FillScriptReadTable(ScriptFieldTransferTable& table, bool swapBytes)
{
    if (swapBytes)
        FillTable<SwappedBinaryReadTransfer>(table);
    else
        FillTable<BinaryReadTransfer>(table);
}

void BuildScriptReadTable(ScriptFieldTransferTable& table)
{
    FillScriptReadTable(table, false);
}
