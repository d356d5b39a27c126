#include "Runtime/ScriptFields/ScriptFieldSerialization.h"

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/AnimationCurve.h"
#include "Runtime/Core/Math/Gradient.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/ScriptFields/ScriptFieldKindSupport.h"
#include "Runtime/ScriptFields/ScriptFieldNativeTypes.h"
#include "Runtime/Serialize/SwappedBinaryReadTransfer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

namespace
{
// The least number of stored bytes of one value of the class-backed types, used to bound counts:
// a curve is its key count and three int32; a gradient its keys, times, mode and key counts.
constexpr size_t kMinimumStoredCurveSize = 4 + 3 * 4;
constexpr size_t kMinimumStoredGradientSize = 8 * 16 + 16 * 2 + 4 + 2;
constexpr size_t kMinimumStoredRectOffsetSize = 4 * 4;
constexpr size_t kStoredReferenceSize = 4 + 8;
constexpr size_t kStoredLengthSize = 4;
// A style with an empty name: the length, eight states (a reference and a colour), four offsets,
// the font, three int32, two flags aligned, two int32, the content offset, two sizes and two
// flags aligned.
constexpr size_t kMinimumStoredStyleSize = kStoredLengthSize + 8 * (kStoredReferenceSize + 16) + 4 * 16 +
                                           kStoredReferenceSize + 3 * 4 + 4 + 2 * 4 + 8 + 2 * 4 + 4;

ScriptingObjectPtr* ReferenceStorage(const ScriptFieldDescriptor* descriptor, const ScriptFieldContext* context)
{
    return reinterpret_cast<ScriptingObjectPtr*>(ScriptFieldAddressOrNull(descriptor, context));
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

// The plain layout of a stored layout: a primitive is one unit, aligned after it when it takes
// fewer than 4 bytes; the structs are made of 4-byte units but for the colour's four bytes, and a
// property name aligns after its value and after each element too.
template <ScriptStoredLayout kLayout>
using PlainLayoutOf =
    PlainLayout<StoredLayoutWidth(kLayout),
                IsPrimitiveLayout(kLayout) ? StoredLayoutWidth(kLayout) : (kLayout == kLayoutColorRGBA32 ? 1 : 4),
                IsPrimitiveLayout(kLayout) ? StoredLayoutWidth(kLayout) < 4 : kLayout == kLayoutPropertyName,
                kLayout == kLayoutPropertyName, kLayout == kLayoutMatrix4x4f>;

// The stored bytes of one value in memory order.
template <class Transfer, class Layout> void ReadPlainBytes(Transfer& transfer, uint8_t* out)
{
    uint8_t stored[Layout::kSize];
    transfer.GetCursor().Read(stored, Layout::kSize);
    if constexpr (Transfer::kSwapsBytes && Layout::kWidth > 1)
        SwapBytesOfUnits(stored, Layout::kSize, Layout::kWidth);
    if constexpr (Layout::kMatrix)
    {
        float rowMajor[16];
        float columnMajor[16];
        std::memcpy(rowMajor, stored, sizeof(rowMajor));
        for (int i = 0; i < 16; ++i)
            columnMajor[ManagedMatrixIndex(i)] = rowMajor[i];
        std::memcpy(out, columnMajor, sizeof(columnMajor));
    }
    else
        std::memcpy(out, stored, Layout::kSize);
}

template <class Transfer, class Layout, bool kBoolean>
void ReadPlainField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    Transfer& transfer = ScriptTransferOf<Transfer>(context);
    uint8_t value[Layout::kSize];
    ReadPlainBytes<Transfer, Layout>(transfer, value);
    if constexpr (kBoolean)
        NormaliseStoredBools(value, Layout::kSize);
    if (Layout::kAlign)
        transfer.Align();
    if (uint8_t* storage = ScriptFieldAddressOrNull(descriptor, context))
        std::memcpy(storage, value, Layout::kSize);
}

template <class Transfer, class Layout, bool kBoolean>
void ReadPlainArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    Transfer& transfer = ScriptTransferOf<Transfer>(context);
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
    if constexpr (kBoolean)
        NormaliseStoredBools(elements.data(), bytes);
    ScriptingArrayPtr array = ArrayForCount(context, descriptor->valueClass, count);
    if (array != nullptr && bytes != 0)
        std::memcpy(ManagedRuntime::GetArrayElementAddress(array, 0, static_cast<int>(Layout::kSize)), elements.data(),
                    bytes);
}

// A fixed-size buffer takes at most as many stored elements as it holds; the rest are dropped and
// buffer elements past the stored ones keep their values.
template <class Transfer, size_t kWidth, bool kBoolean>
void ReadFixedBuffer(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    typedef PlainLayout<kWidth, kWidth, false> Layout;
    Transfer& transfer = ScriptTransferOf<Transfer>(context);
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
    if constexpr (kBoolean)
        NormaliseStoredBools(elements.data(), bytes);
    uint8_t* storage = ScriptFieldAddressOrNull(descriptor, context);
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
    Transfer& transfer = ScriptTransferOf<Transfer>(context);
    core::string text(kMemString);
    if (!ReadStoredString(transfer, FieldNameOf(descriptor), text))
        return;
    if (ScriptingObjectPtr* storage = ReferenceStorage(descriptor, context))
        *storage = NewManagedString(text);
}

template <class Transfer> void ReadStringArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    Transfer& transfer = ScriptTransferOf<Transfer>(context);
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
    Transfer& transfer = ScriptTransferOf<Transfer>(context);
    int32_t instanceId = 0;
    transfer.TransferPPtr(instanceId);
    if (ScriptingObjectPtr* storage = ReferenceStorage(descriptor, context))
        *storage = InstanceIdToScriptingObject(instanceId, descriptor->valueClass, transfer.GetFlags());
}

template <class Transfer> void ReadReferenceArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    Transfer& transfer = ScriptTransferOf<Transfer>(context);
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

// A stored flag byte, which may hold anything after damage, as a bool.
template <class Transfer> bool ReadStoredFlag(Transfer& transfer)
{
    uint8_t stored = 0;
    transfer.ReadValue(stored);
    return stored != 0;
}

template <> struct WrappedTraits<GUIStyleRecord>
{
    static constexpr size_t kMinimumStoredSize = kMinimumStoredStyleSize;
    template <class Transfer> static void Read(Transfer& transfer, GUIStyleRecord& value)
    {
        // A name whose length cannot be stored data fails the cursor: the rest reads as zero.
        ReadStoredString(transfer, "m_Name", value.m_Name);
        for (GUIStyleStateRecord GUIStyleRecord::*state : kGUIStyleStates)
        {
            transfer.TransferPPtr((value.*state).m_Background);
            for (float& component : (value.*state).m_TextColor)
                transfer.ReadValue(component);
        }
        for (RectOffset GUIStyleRecord::*offset : kGUIStyleOffsets)
            WrappedTraits<RectOffset>::Read(transfer, value.*offset);
        transfer.TransferPPtr(value.m_Font);
        transfer.ReadValue(value.m_FontSize);
        transfer.ReadValue(value.m_FontStyle);
        transfer.ReadValue(value.m_Alignment);
        value.m_WordWrap = ReadStoredFlag(transfer);
        value.m_RichText = ReadStoredFlag(transfer);
        transfer.Align();
        transfer.ReadValue(value.m_TextClipping);
        transfer.ReadValue(value.m_ImagePosition);
        transfer.ReadValue(value.m_ContentOffset[0]);
        transfer.ReadValue(value.m_ContentOffset[1]);
        transfer.ReadValue(value.m_FixedWidth);
        transfer.ReadValue(value.m_FixedHeight);
        value.m_StretchWidth = ReadStoredFlag(transfer);
        value.m_StretchHeight = ReadStoredFlag(transfer);
        transfer.Align();
    }
};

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
    Transfer& transfer = ScriptTransferOf<Transfer>(context);
    Native value = Native();
    WrappedTraits<Native>::Read(transfer, value);
    ScriptingObjectPtr* storage = ReferenceStorage(descriptor, context);
    if (storage == nullptr)
        return;
    ScriptingObjectPtr object = *storage != nullptr ? *storage : NewConstructedScriptObject(descriptor->valueClass);
    if (object == nullptr)
        return;
    CopyIntoWrapped(object, value, FieldNameOf(descriptor));
    *storage = object;
    if constexpr (std::is_same<Native, GUIStyleRecord>::value)
        CallGUIStyleAfterDeserialize(object);
}

template <class Transfer, class Native>
void ReadWrappedArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    Transfer& transfer = ScriptTransferOf<Transfer>(context);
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
        if (ScriptingObjectPtr element = GetOrCreateArrayElementObject(array, i, descriptor->valueClass))
            CopyIntoWrapped(element, values[static_cast<size_t>(i)], fieldName);
    }
    if constexpr (std::is_same<Native, GUIStyleRecord>::value)
        for (int32_t i = 0; i < count; ++i)
            CallGUIStyleAfterDeserialize(*ScriptArrayObjectSlot(array, i));
}

template <class Transfer> void ReadNestedArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context);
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
        if (command->execute == &ReadArrayFieldAndStoreBack)
        {
            total += kStoredLengthSize;
            if (descriptor.elementTransfer == &ReadNestedArray<Transfer>)
                command += descriptor.nestedCommandCount;
        }
        else if (command->execute == &RunNestedFieldCommands ||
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

template <class Transfer> void ReadNestedArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    ScriptCommandCursor subCommands = TakeNestedCommands(descriptor, *context);
    Transfer& transfer = ScriptTransferOf<Transfer>(context);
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
    RunNestedArrayElements(descriptor, *context, *state, count, subCommands);
}

// OnAfterDeserialize, last of its class's commands, so it sees every field of the class read.
template <class Transfer>
void ReadSerializationCallback(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    const ScriptFieldCommand& command = CommandOfDescriptor(descriptor);
    if (!command.runsAfterRead || context->data == nullptr)
        return;
    if ((ScriptTransferOf<Transfer>(context).GetFlags() & kScriptTransferNoSerializationCallbacks) != 0)
        return;
    InvokeSerializationCallback(command, *context);
}

template <class Transfer> struct ReadRows
{
    template <ScriptFieldTypeRow kRow> static constexpr ScriptFieldRowCallbacks Row()
    {
        constexpr ScriptStoredLayout kLayout = ScriptFieldRowLayout(kRow);
        constexpr bool kBoolean = IsBooleanRow(kRow);
        typedef PlainLayoutOf<kLayout> Layout;
        if constexpr (kLayout == kLayoutString)
            return {&ReadStringField<Transfer>, &ReadStringArray<Transfer>, nullptr};
        else if constexpr (IsWrappedLayout(kLayout))
        {
            typedef typename WrappedNativeOf<kLayout>::Type Native;
            return {&ReadWrappedField<Transfer, Native>, &ReadWrappedArray<Transfer, Native>, nullptr};
        }
        else if constexpr (IsPrimitiveLayout(kLayout))
            return {&ReadPlainField<Transfer, Layout, kBoolean>, &ReadPlainArray<Transfer, Layout, kBoolean>,
                    &ReadFixedBuffer<Transfer, Layout::kSize, kBoolean>};
        else
            return {&ReadPlainField<Transfer, Layout, false>, &ReadPlainArray<Transfer, Layout, false>, nullptr};
    }
};

template <class Transfer> void FillTable(ScriptFieldTransferTable& table)
{
    const ScriptFieldKindCallbacks kind = {&ScriptRowCallbacksOf<ReadRows<Transfer>>,
                                           &ReadSerializationCallback<Transfer>,
                                           &ReadArrayFieldAndStoreBack,
                                           &RunNestedFieldCommands,
                                           &ReadNestedArray<Transfer>,
                                           &ReadReferenceField<Transfer>,
                                           &ReadReferenceArray<Transfer>};
    FillScriptFieldTransferTable(table, kind);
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
