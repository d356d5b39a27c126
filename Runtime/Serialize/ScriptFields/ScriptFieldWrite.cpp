/*
 * Holds the writing callbacks for script fields and the table that maps managed classes to them.
 * BuildScriptWriteTable fills the table; each callback then gets a field's descriptor and a
 * context with the transfer and the instance data. Array fields enter through WriteArrayField,
 * which reads the array and its count once and passes both on through the context's arrayState.
 * The array callbacks write a count ahead of the elements. Nested classes run their own commands
 * on the same transfer, so their fields land in line with the outer ones.
 */
#include "Runtime/Serialize/ScriptFields/ScriptFieldSerialization.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Math/AnimationCurve.h"
#include "Runtime/Core/Math/Gradient.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/ScriptFields/ScriptFieldNativeTypes.h"

#include <cstddef>
#include <cstdint>

// The write kind: every callback puts the field's value on the BinaryWriteTransfer's stream in
// the form the native read takes back. Where there is no managed data to take a value from (a
// nested instance the runtime could not create) the callbacks write the type's default form, so
// the stream keeps the layout the read expects.

namespace
{
// The context carries the transfer untyped and the cast checks nothing, so these callbacks may
// only run with a BinaryWriteTransfer.
BinaryWriteTransfer& WriteTransferOf(const ScriptFieldContext* context)
{
    return *static_cast<BinaryWriteTransfer*>(context->transfer);
}

// Sends zeros in pieces of at most 64 bytes, so any size works without an allocation: 100 bytes go
// out as 64 and then 36.
void WriteZeros(BinaryWriteTransfer& transfer, size_t size)
{
    static const uint8_t kZeros[64] = {};
    while (size != 0)
    {
        const size_t chunk = size < sizeof(kZeros) ? size : sizeof(kZeros);
        transfer.WriteDirect(kZeros, chunk);
        size -= chunk;
    }
}

void WriteCount(BinaryWriteTransfer& transfer, int32_t count)
{
    transfer.GetCursor().Write(count);
}

// The elements a transferArray callback may touch: a List's size never reaches past its backing
// array, and a missing array has none.
int32_t UsableCount(const ScriptArrayState& state)
{
    // The null test comes first, since GetArrayLength needs an array to ask. A List that claims 5
    // elements over a backing array of 4 gives 4, and a negative count gives 0.
    if (state.array == nullptr || state.count <= 0)
        return 0;
    const int32_t length = ManagedRuntime::GetArrayLength(state.array);
    return state.count < length ? state.count : length;
}

// Reads the reference held by a string, class or engine object field. Missing instance data gives
// null, just as an empty field does, so callers need one path for both.
ScriptingObjectPtr FieldObject(const ScriptFieldDescriptor* descriptor, const ScriptFieldContext* context)
{
    if (context->data == nullptr)
        return nullptr;
    return *reinterpret_cast<ScriptingObjectPtr*>(ScriptFieldAddress(descriptor, context));
}

ScriptingObjectPtr ArrayObjectElement(ScriptingArrayPtr array, int32_t index)
{
    return *static_cast<ScriptingObjectPtr*>(
        ManagedRuntime::GetArrayElementAddress(array, index, static_cast<int>(sizeof(ScriptingObjectPtr))));
}

// Fixed-width values: the bytes at the field address, then Align for 1- and 2-byte types.
template <size_t kSize, bool kAlign>
void WriteValueField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    // The same number of bytes goes out with or without data, and the alignment follows either
    // way: a Boolean without data is one zero byte and its padding.
    BinaryWriteTransfer& transfer = WriteTransferOf(context);
    if (context->data != nullptr)
        transfer.WriteDirect(ScriptFieldAddress(descriptor, context), kSize);
    else
        WriteZeros(transfer, kSize);
    if (kAlign)
        transfer.Align();
}

// Arrays of fixed-width values go out straight from the managed element storage.
template <size_t kSize, bool kAlignEach>
void WriteValueArray(const ScriptFieldDescriptor* /*descriptor*/, ScriptFieldContext* context)
{
    BinaryWriteTransfer& transfer = WriteTransferOf(context);
    const ScriptArrayState& state = *context->arrayState;
    const int32_t count = UsableCount(state);
    WriteCount(transfer, count);
    // An empty array has no element 0 whose address could be asked for; just the count and the
    // closing Align are written.
    if (count != 0)
    {
        const uint8_t* elements =
            static_cast<const uint8_t*>(ManagedRuntime::GetArrayElementAddress(state.array, 0, int(kSize)));
        // Without kAlignEach the elements are packed: three 2-byte values give 6 bytes together
        // and one Align at the end. The product is taken as size_t because 24 bytes times 100
        // million elements would overflow a signed 32-bit number.
        if (!kAlignEach)
            transfer.WriteDirect(elements, kSize * static_cast<size_t>(count));
        else
        {
            for (int32_t i = 0; i < count; ++i)
            {
                transfer.WriteDirect(elements + kSize * static_cast<size_t>(i), kSize);
                transfer.Align();
            }
        }
    }
    transfer.Align();
}

// A fixed buffer holds as many elements as its struct's bytes allow.
template <size_t kWidth> void WriteFixedBuffer(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    BinaryWriteTransfer& transfer = WriteTransferOf(context);
    // The count comes from the class and not from the instance, so it is the same without data: a
    // 16-byte struct of 4-byte values has 4 elements. A missing class gives 0, and no element
    // bytes follow.
    const int32_t bytes =
        descriptor->fieldClass != nullptr ? ManagedRuntime::GetArrayElementSize(descriptor->fieldClass) : 0;
    const int32_t count = bytes > 0 ? bytes / static_cast<int32_t>(kWidth) : 0;
    WriteCount(transfer, count);
    const size_t size = kWidth * static_cast<size_t>(count);
    if (context->data != nullptr)
        transfer.WriteDirect(ScriptFieldAddress(descriptor, context), size);
    else
        WriteZeros(transfer, size);
    transfer.Align();
}

// The managed matrix keeps the native column-major order; the stream holds it row by row.
void WriteMatrix(BinaryWriteTransfer& transfer, const float* columnMajor)
{
    // The element at row 1, column 2 is read from index 2 * 4 + 1 = 9 and becomes number 1 * 4 + 2
    // = 6 in the stream, counted from 0.
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            transfer.GetCursor().Write(columnMajor[column * 4 + row]);
}

void WriteMatrixField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    BinaryWriteTransfer& transfer = WriteTransferOf(context);
    if (context->data != nullptr)
        WriteMatrix(transfer, reinterpret_cast<const float*>(ScriptFieldAddress(descriptor, context)));
    else
        WriteZeros(transfer, 16 * sizeof(float));
}

void WriteMatrixArray(const ScriptFieldDescriptor* /*descriptor*/, ScriptFieldContext* context)
{
    BinaryWriteTransfer& transfer = WriteTransferOf(context);
    const ScriptArrayState& state = *context->arrayState;
    const int32_t count = UsableCount(state);
    WriteCount(transfer, count);
    const int elementSize = static_cast<int>(16 * sizeof(float));
    // Each matrix has to be reordered, so the array cannot go out as one block the way
    // WriteValueArray sends packed elements.
    for (int32_t i = 0; i < count; ++i)
        WriteMatrix(transfer,
                    static_cast<const float*>(ManagedRuntime::GetArrayElementAddress(state.array, i, elementSize)));
    transfer.Align();
}

void WriteManagedString(BinaryWriteTransfer& transfer, ScriptingObjectPtr string)
{
    core::string text = ManagedRuntime::StringToEngineString(reinterpret_cast<ScriptingStringPtr>(string));
    transfer.TransferString(text, "data", 0);
}

void WriteStringField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    WriteManagedString(WriteTransferOf(context), FieldObject(descriptor, context));
}

void WriteStringArray(const ScriptFieldDescriptor* /*descriptor*/, ScriptFieldContext* context)
{
    BinaryWriteTransfer& transfer = WriteTransferOf(context);
    const ScriptArrayState& state = *context->arrayState;
    const int32_t count = UsableCount(state);
    WriteCount(transfer, count);
    for (int32_t i = 0; i < count; ++i)
        WriteManagedString(transfer, ArrayObjectElement(state.array, i));
    transfer.Align();
}

// Class-backed values. A null field or element is written as what a newly constructed managed
// instance wraps (the instance is not kept); when even that gives no native value, as the
// native type's default.
void* WrappedValueOrFresh(ScriptingObjectPtr object, ScriptingClassPtr klass)
{
    // A fresh instance is needed in two cases: the object is null, or it exists but wraps no
    // native value. Without a class to construct, null is returned and WriteNative falls back to
    // the native default.
    void* native = object != nullptr ? GetWrappedNativeValue(object) : nullptr;
    if (native != nullptr || klass == nullptr)
        return native;
    ScriptingObjectPtr fresh = ManagedRuntime::NewObjectNoThrow(klass);
    if (fresh == nullptr)
        return nullptr;
    // The constructor runs before the wrapped value is asked for, since a value that it creates
    // would not be there yet.
    ManagedRuntime::RunDefaultConstructor(fresh);
    return GetWrappedNativeValue(fresh);
}

template <typename Native> void WriteNative(BinaryWriteTransfer& transfer, void* native)
{
    if (native != nullptr)
        static_cast<Native*>(native)->Transfer(transfer);
    else
    {
        Native defaultValue;
        defaultValue.Transfer(transfer);
    }
}

// RectOffset is written member by member, not through Transfer. A null native leaves the
// default-constructed value in place. The order left, right, top, bottom is part of the stored
// form.
template <> void WriteNative<RectOffset>(BinaryWriteTransfer& transfer, void* native)
{
    RectOffset value;
    if (native != nullptr)
        value = *static_cast<const RectOffset*>(native);
    transfer.GetCursor().Write(value.m_Left);
    transfer.GetCursor().Write(value.m_Right);
    transfer.GetCursor().Write(value.m_Top);
    transfer.GetCursor().Write(value.m_Bottom);
}

template <typename Native> void WriteWrappedField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    WriteNative<Native>(WriteTransferOf(context),
                        WrappedValueOrFresh(FieldObject(descriptor, context), descriptor->valueClass));
}

template <typename Native>
void WriteWrappedArray(const ScriptFieldDescriptor* /*descriptor*/, ScriptFieldContext* context)
{
    BinaryWriteTransfer& transfer = WriteTransferOf(context);
    const ScriptArrayState& state = *context->arrayState;
    const int32_t count = UsableCount(state);
    WriteCount(transfer, count);
    for (int32_t i = 0; i < count; ++i)
    {
        ScriptingObjectPtr element = ArrayObjectElement(state.array, i);
        // A null element, or one that wraps nothing, gets the default of the native type. No
        // managed instance is constructed here, unlike in WriteWrappedField.
        WriteNative<Native>(transfer, element != nullptr ? GetWrappedNativeValue(element) : nullptr);
    }
    transfer.Align();
}

// The stream gets a reference and not the object's contents: the managed object is turned into its
// instance id first, which is what TransferPPtr takes.
void WriteReferenceField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    WriteTransferOf(context).TransferPPtr(ScriptingObjectToInstanceId(FieldObject(descriptor, context)));
}

void WriteReferenceArray(const ScriptFieldDescriptor* /*descriptor*/, ScriptFieldContext* context)
{
    BinaryWriteTransfer& transfer = WriteTransferOf(context);
    const ScriptArrayState& state = *context->arrayState;
    const int32_t count = UsableCount(state);
    WriteCount(transfer, count);
    for (int32_t i = 0; i < count; ++i)
        transfer.TransferPPtr(ScriptingObjectToInstanceId(ArrayObjectElement(state.array, i)));
    transfer.Align();
}

void WriteNestedField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    // The sub-commands come off the outer cursor whatever happens, so the outer run goes on
    // after them.
    ScriptCommandCursor subCommands = TakeNestedCommands(descriptor, *context);
    const ScriptFieldContext target = GetNestedTarget(descriptor, *context);
    RunNestedCommands(subCommands, context->transfer, target);
}

void WriteNestedArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    // Must come before the return for an empty array, or the outer run would go on with the
    // element's commands as if they were its own.
    ScriptCommandCursor subCommands = TakeNestedCommands(descriptor, *context);
    BinaryWriteTransfer& transfer = WriteTransferOf(context);
    const ScriptArrayState& state = *context->arrayState;
    const int32_t count = UsableCount(state);
    WriteCount(transfer, count);
    if (count == 0)
        return;
    ScriptArrayElementCursor elements(state, descriptor->valueClass, subCommands);
    for (int32_t i = 0; i < count; ++i)
    {
        const ScriptFieldContext target = elements.Element(i, *context);
        RunNestedCommands(elements.SubCommands(), context->transfer, target);
    }
}

// Every array and List field: a missing array or List is written as an empty one, and nothing
// is stored back into the field.
void WriteArrayField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    // Lives for this call alone. Without instance data or an array it ends as a null array with
    // count 0, for which UsableCount gives 0.
    ScriptArrayState state = {nullptr, 0};
    if (context->data != nullptr)
    {
        ScriptArrayAccessor accessor;
        accessor.Init(*context, descriptor->field);
        state = accessor.Get();
        if (state.array == nullptr)
            state.count = 0;
    }
    // The pointer is set on a copy, so the caller's context is not left pointing at a local
    // variable after the return.
    ScriptFieldContext elementContext = *context;
    elementContext.arrayState = &state;
    // A descriptor without an element callback writes nothing, not even a count.
    if (descriptor->elementTransfer != nullptr)
        descriptor->elementTransfer(descriptor, &elementContext);
}

// Puts nothing on the stream itself. The script's callback is invoked when the command asks for it
// before writing, there is an instance to call it on and the transfer's flags do not forbid it.
void WriteSerializationCallback(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    const ScriptFieldCommand& command = CommandOfDescriptor(descriptor);
    if (!command.runsBeforeWrite || context->data == nullptr)
        return;
    if ((WriteTransferOf(context).GetFlags() & kScriptTransferNoSerializationCallbacks) != 0)
        return;
    InvokeSerializationCallback(command, *context);
}

// Gives null when there is no core library image; AddEntry drops such a row, so the table code
// needs no checks of its own.
ScriptingClassPtr CorlibClass(const char* name)
{
    ScriptingImagePtr corlib = ManagedRuntime::GetCorlibImage();
    return corlib != nullptr ? ManagedRuntime::FindClassInImage(corlib, "System", name) : nullptr;
}

// The fixed buffer callback is null for types that C# does not allow in a fixed buffer, such as
// strings and structs. The primitive types have all three callbacks.
void AddEntry(ScriptFieldTransferTable& table, ScriptingClassPtr klass, ScriptFieldCallback transferValue,
              ScriptFieldCallback transferArray, ScriptFieldCallback transferFixedBuffer, uint32_t metaFlags = 0)
{
    // A class the loaded assemblies lack gets no row: a null class must never match a field.
    if (klass == nullptr)
        return;
    ScriptFieldTypeEntry entry = {klass, transferValue, transferArray, transferFixedBuffer, metaFlags, false};
    table.entries.push_back(entry);
}
} // namespace

void BuildScriptWriteTable(ScriptFieldTransferTable& table)
{
    const CoreModuleClassCache* core = GetCoreModuleClassCache();
    // Emptied first, so that building again replaces the rows instead of doubling them. Without
    // the core module cache the table still gets its System rows.
    table.entries.clear();

    // These callbacks depend on width alone, so Int32 and Single can share one that copies 4 bytes
    // unchanged. A lone byte is aligned after its value, while a byte array is packed and aligned
    // once at its end.
    ScriptFieldCallback const byteValue = &WriteValueField<1, true>;
    ScriptFieldCallback const byteArray = &WriteValueArray<1, false>;
    ScriptFieldCallback const byteBuffer = &WriteFixedBuffer<1>;
    ScriptFieldCallback const shortValue = &WriteValueField<2, true>;
    ScriptFieldCallback const shortArray = &WriteValueArray<2, false>;
    ScriptFieldCallback const shortBuffer = &WriteFixedBuffer<2>;
    ScriptFieldCallback const wordValue = &WriteValueField<4, false>;
    ScriptFieldCallback const wordArray = &WriteValueArray<4, false>;
    ScriptFieldCallback const wordBuffer = &WriteFixedBuffer<4>;
    ScriptFieldCallback const longValue = &WriteValueField<8, false>;
    ScriptFieldCallback const longArray = &WriteValueArray<8, false>;
    ScriptFieldCallback const longBuffer = &WriteFixedBuffer<8>;

    AddEntry(table, CorlibClass("Int32"), wordValue, wordArray, wordBuffer);
    AddEntry(table, CorlibClass("Boolean"), byteValue, byteArray, byteBuffer, kScriptFieldMetaBoolean);
    AddEntry(table, CorlibClass("Single"), wordValue, wordArray, wordBuffer);
    AddEntry(table, CorlibClass("String"), &WriteStringField, &WriteStringArray, nullptr);
    if (core != nullptr)
    {
        // The sizes must equal those of the managed structs, because the bytes are copied as they
        // lie: 12 for three 4-byte members, 16 for four, 24 for six.
        AddEntry(table, core->m_Vector3, &WriteValueField<12, false>, &WriteValueArray<12, false>, nullptr);
        AddEntry(table, core->m_Vector3Int, &WriteValueField<12, false>, &WriteValueArray<12, false>, nullptr);
        AddEntry(table, core->m_Vector2, &WriteValueField<8, false>, &WriteValueArray<8, false>, nullptr);
        AddEntry(table, core->m_Vector2Int, &WriteValueField<8, false>, &WriteValueArray<8, false>, nullptr);
        AddEntry(table, core->m_Quaternion, &WriteValueField<16, false>, &WriteValueArray<16, false>, nullptr);
        AddEntry(table, core->m_Color, &WriteValueField<16, false>, &WriteValueArray<16, false>, nullptr);
        AddEntry(table, core->m_Bounds, &WriteValueField<24, false>, &WriteValueArray<24, false>, nullptr);
        AddEntry(table, core->m_BoundsInt, &WriteValueField<24, false>, &WriteValueArray<24, false>, nullptr);
    }
    AddEntry(table, CorlibClass("Byte"), byteValue, byteArray, byteBuffer);
    AddEntry(table, CorlibClass("Int16"), shortValue, shortArray, shortBuffer);
    AddEntry(table, CorlibClass("Int64"), longValue, longArray, longBuffer);
    AddEntry(table, CorlibClass("Char"), shortValue, shortArray, shortBuffer, kScriptFieldMetaChar);
    if (core != nullptr)
    {
        AddEntry(table, core->m_Vector4, &WriteValueField<16, false>, &WriteValueArray<16, false>, nullptr);
        AddEntry(table, core->m_Rect, &WriteValueField<16, false>, &WriteValueArray<16, false>, nullptr);
        AddEntry(table, core->m_RectInt, &WriteValueField<16, false>, &WriteValueArray<16, false>, nullptr);
        AddEntry(table, core->m_Matrix4x4, &WriteMatrixField, &WriteMatrixArray, nullptr);
        AddEntry(table, core->m_Color32, wordValue, wordArray, nullptr);
        AddEntry(table, core->m_LayerMask, wordValue, wordArray, nullptr);
        // The one row here whose array elements are aligned singly, so WriteValueArray sends them
        // one at a time.
        AddEntry(table, core->m_PropertyName, &WriteValueField<4, true>, &WriteValueArray<4, true>, nullptr);
        AddEntry(table, core->m_AnimationCurve, &WriteWrappedField<AnimationCurve>, &WriteWrappedArray<AnimationCurve>,
                 nullptr);
        AddEntry(table, core->m_Gradient, &WriteWrappedField<Gradient>, &WriteWrappedArray<Gradient>, nullptr);
        AddEntry(table, core->m_RectOffset, &WriteWrappedField<RectOffset>, &WriteWrappedArray<RectOffset>, nullptr);
    }
    AddEntry(table, CorlibClass("SByte"), byteValue, byteArray, byteBuffer);
    AddEntry(table, CorlibClass("UInt16"), shortValue, shortArray, shortBuffer);
    AddEntry(table, CorlibClass("UInt32"), wordValue, wordArray, wordBuffer);
    AddEntry(table, CorlibClass("UInt64"), longValue, longArray, longBuffer);
    AddEntry(table, CorlibClass("Double"), longValue, longArray, longBuffer);
    // The style row needs the immediate-mode GUI module's native style, which this engine does not
    // have yet; without it a GUIStyle field is not serialized at all.

    table.serializationCallback = &WriteSerializationCallback;
    table.arrayField = &WriteArrayField;
    // This entry has no class, as it serves the classes that scripts define themselves. It is kept
    // apart from the rows, so AddEntry's rule about null classes still holds for them.
    table.nestedClassEntry = {nullptr, &WriteNestedField, &WriteNestedArray, nullptr, 0, false};
    table.engineObjectEntry = {
        core != nullptr ? core->m_Object : nullptr, &WriteReferenceField, &WriteReferenceArray, nullptr, 0, true};
}
