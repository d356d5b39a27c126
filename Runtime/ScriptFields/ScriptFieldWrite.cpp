/*
 * Puts the fields of a managed script object on a binary stream, with separate callbacks for the
 * different kinds of field. BuildScriptWriteTable collects the callbacks in a table, and WriteRows
 * picks those for values, arrays and fixed buffers from the stored layout at compile time. A
 * callback finds its field through the descriptor and takes the managed data and the transfer from
 * the context. Array fields start in WriteArrayField, which fetches the array and passes it on;
 * the array callbacks then read it from context->arrayState. The order of values, counts and
 * aligns has to agree with the nodes described in ScriptFieldTypeTree.cpp.
 */
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Math/AnimationCurve.h"
#include "Runtime/Core/Math/Gradient.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/ScriptFields/ScriptFieldKindSupport.h"
#include "Runtime/ScriptFields/ScriptFieldNativeTypes.h"

#include <cstddef>
#include <cstdint>

// The write kind: every callback puts the field's value on the BinaryWriteTransfer's stream in
// the form the native read takes back. Where there is no managed data to take a value from (a
// nested instance the runtime could not create) the callbacks write the type's default form, so
// the stream keeps the layout the read expects.

namespace
{
BinaryWriteTransfer& WriteTransferOf(const ScriptFieldContext* context)
{
    return ScriptTransferOf<BinaryWriteTransfer>(context);
}

// Stands in for fixed-width data when there is no managed instance. It works in chunks of at most
// 64 bytes: a size of 100 goes out as 64 and then 36, and a size of 0 writes nothing.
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

// Yields null both for a null field and for a context without data, so the string, wrapped and
// reference callbacks need no separate branch for missing data.
ScriptingObjectPtr FieldObject(const ScriptFieldDescriptor* descriptor, const ScriptFieldContext* context)
{
    if (context->data == nullptr)
        return nullptr;
    return *reinterpret_cast<ScriptingObjectPtr*>(ScriptFieldAddress(descriptor, context));
}

// The array's usable count, then writeElement(transfer, array, index) for each element, then Align.
template <typename WriteElement> void WriteElements(ScriptFieldContext* context, WriteElement&& writeElement)
{
    // context->arrayState is dereferenced unchecked, here and in the other array callbacks, so it
    // must be set before they run.
    BinaryWriteTransfer& transfer = WriteTransferOf(context);
    const ScriptArrayState& state = *context->arrayState;
    const int32_t count = UsableScriptArrayCount(state);
    WriteCount(transfer, count);
    for (int32_t i = 0; i < count; ++i)
        writeElement(transfer, state.array, i);
    // One align closes the whole array, and it also runs when the count is 0.
    transfer.Align();
}

// Fixed-width values: the bytes at the field address, then Align for 1- and 2-byte types.
template <size_t kSize, bool kAlign>
void WriteValueField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    // The same number of bytes goes out with or without data, so a missing instance does not shift
    // the fields after it. A uint8_t, for example, is one byte and then an Align either way.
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
    const int32_t count = UsableScriptArrayCount(state);
    WriteCount(transfer, count);
    // An empty array may have no managed array object behind it, so no element address is asked
    // for when the count is 0.
    if (count != 0)
    {
        const uint8_t* elements =
            static_cast<const uint8_t*>(ManagedRuntime::GetArrayElementAddress(state.array, 0, int(kSize)));
        // Packed elements go out in a single write: three 2-byte values are 6 bytes, followed by
        // the one Align at the end. With kAlignEach the elements cannot be one block, because
        // padding may have to come between them.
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
    // The count comes from the field's class and not from the instance, so it is the same when
    // there is no data. The division rounds down: 16 bytes of 4-byte elements give 4, while 10
    // bytes give 2 and the last 2 bytes are not written. A missing class or a size of 0 gives an
    // empty buffer.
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
    // The loop runs in stream order and looks up the managed position of each float. The second
    // stored float, for instance, is row 0, column 1, which column-major storage keeps at index 4.
    for (int stored = 0; stored < 16; ++stored)
        transfer.GetCursor().Write(columnMajor[ManagedMatrixIndex(stored)]);
}

void WriteMatrixField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    // Without data this writes sixteen zero floats, not an identity matrix.
    BinaryWriteTransfer& transfer = WriteTransferOf(context);
    if (context->data != nullptr)
        WriteMatrix(transfer, reinterpret_cast<const float*>(ScriptFieldAddress(descriptor, context)));
    else
        WriteZeros(transfer, 16 * sizeof(float));
}

void WriteMatrixArray(const ScriptFieldDescriptor* /*descriptor*/, ScriptFieldContext* context)
{
    // Matrices go out one at a time because each has to be reordered; a block copy as in
    // WriteValueArray would leave them in column-major order.
    WriteElements(context,
                  [](BinaryWriteTransfer& transfer, ScriptingArrayPtr array, int32_t i)
                  {
                      const int elementSize = static_cast<int>(16 * sizeof(float));
                      WriteMatrix(transfer, static_cast<const float*>(
                                                ManagedRuntime::GetArrayElementAddress(array, i, elementSize)));
                  });
}

// The string may be null here, from an empty array slot or a field without data, and is handed to
// the conversion as it is.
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
    WriteElements(context, [](BinaryWriteTransfer& transfer, ScriptingArrayPtr array, int32_t i)
                  { WriteManagedString(transfer, *ScriptArrayObjectSlot(array, i)); });
}

// Class-backed values. A null field or element is written as what a newly constructed managed
// instance wraps (the instance is not kept); when even that gives no native value, as the
// native type's default.
void* WrappedValueOrFresh(ScriptingObjectPtr object, ScriptingClassPtr klass)
{
    // A fresh instance is constructed in two cases: when there is no object, and when the object
    // wraps no native value. The result can still be null, which WriteNative handles.
    void* native = object != nullptr ? GetWrappedNativeValue(object) : nullptr;
    if (native != nullptr)
        return native;
    return GetWrappedNativeValue(NewConstructedScriptObject(klass));
}

// The native type's own Transfer decides the stream form, for a real value and for a
// default-constructed one alike. RectOffset and GUIStyleRecord have specializations below that
// write their members one by one.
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

// The value starts as a default RectOffset and is replaced only if there is a native one. The
// order left, right, top, bottom is the one kRectOffsetMembers gives the type tree.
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

// The sequence of writes and aligns follows DescribeGUIStyle in the type tree; a member added or
// moved here needs the same change there.
template <> void WriteNative<GUIStyleRecord>(BinaryWriteTransfer& transfer, void* native)
{
    GUIStyleRecord style;
    if (native != nullptr)
        style = *static_cast<const GUIStyleRecord*>(native);
    StreamWriteCursor& cursor = transfer.GetCursor();
    transfer.TransferString(style.m_Name, "m_Name", 0);
    // The tree names these states from kGUIStyleStateNames, so both lists must keep the same
    // order. The same holds for kGUIStyleOffsets and kGUIStyleOffsetNames.
    for (GUIStyleStateRecord GUIStyleRecord::*state : kGUIStyleStates)
    {
        transfer.TransferPPtr((style.*state).m_Background);
        for (float component : (style.*state).m_TextColor)
            cursor.Write(component);
    }
    for (RectOffset GUIStyleRecord::*offset : kGUIStyleOffsets)
        WriteNative<RectOffset>(transfer, &(style.*offset));
    transfer.TransferPPtr(style.m_Font);
    cursor.Write(style.m_FontSize);
    cursor.Write(style.m_FontStyle);
    cursor.Write(style.m_Alignment);
    // Booleans are stored as one byte, 0 or 1. The two here share one Align, which has to come
    // before the 4-byte members that follow.
    cursor.Write(uint8_t(style.m_WordWrap ? 1 : 0));
    cursor.Write(uint8_t(style.m_RichText ? 1 : 0));
    transfer.Align();
    cursor.Write(style.m_TextClipping);
    cursor.Write(style.m_ImagePosition);
    cursor.Write(style.m_ContentOffset[0]);
    cursor.Write(style.m_ContentOffset[1]);
    cursor.Write(style.m_FixedWidth);
    cursor.Write(style.m_FixedHeight);
    cursor.Write(uint8_t(style.m_StretchWidth ? 1 : 0));
    cursor.Write(uint8_t(style.m_StretchHeight ? 1 : 0));
    transfer.Align();
}

// A null field, or a context without data, makes WrappedValueOrFresh construct an instance of
// descriptor->valueClass.
template <typename Native> void WriteWrappedField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    WriteNative<Native>(WriteTransferOf(context),
                        WrappedValueOrFresh(FieldObject(descriptor, context), descriptor->valueClass));
}

template <typename Native>
void WriteWrappedArray(const ScriptFieldDescriptor* /*descriptor*/, ScriptFieldContext* context)
{
    WriteElements(context,
                  [](BinaryWriteTransfer& transfer, ScriptingArrayPtr array, int32_t i)
                  {
                      ScriptingObjectPtr element = *ScriptArrayObjectSlot(array, i);
                      // A null element, or one that wraps nothing, reaches WriteNative as null and
                      // is written as the default of Native.
                      WriteNative<Native>(transfer, element != nullptr ? GetWrappedNativeValue(element) : nullptr);
                  });
}

void WriteReferenceField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    WriteTransferOf(context).TransferPPtr(ScriptingObjectToInstanceId(FieldObject(descriptor, context)));
}

void WriteReferenceArray(const ScriptFieldDescriptor* /*descriptor*/, ScriptFieldContext* context)
{
    WriteElements(context, [](BinaryWriteTransfer& transfer, ScriptingArrayPtr array, int32_t i)
                  { transfer.TransferPPtr(ScriptingObjectToInstanceId(*ScriptArrayObjectSlot(array, i))); });
}

void WriteNestedArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    // The nested commands are taken before the count is known, so an empty array takes them too,
    // although it runs none.
    ScriptCommandCursor subCommands = TakeNestedCommands(descriptor, *context);
    BinaryWriteTransfer& transfer = WriteTransferOf(context);
    const ScriptArrayState& state = *context->arrayState;
    const int32_t count = UsableScriptArrayCount(state);
    WriteCount(transfer, count);
    // No Align follows the elements, just as DescribeNestedArray describes none.
    if (count != 0)
        RunNestedArrayElements(descriptor, *context, state, count, subCommands);
}

// Every array and List field: a missing array or List is written as an empty one, and nothing
// is stored back into the field.
void WriteArrayField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    ScriptArrayState state = {nullptr, 0};
    if (context->data != nullptr)
    {
        ScriptArrayAccessor accessor;
        accessor.Init(*context, descriptor->field);
        state = accessor.Get();
        // Whatever count the accessor reports beside a missing array, the element callbacks get 0.
        if (state.array == nullptr)
            state.count = 0;
    }
    RunArrayElementTransfer(descriptor, *context, state);
}

void WriteSerializationCallback(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    // The callback needs three things: a command marked to run before a write, an instance to call
    // it on, and a transfer whose flags do not switch callbacks off.
    const ScriptFieldCommand& command = CommandOfDescriptor(descriptor);
    if (!command.runsBeforeWrite || context->data == nullptr)
        return;
    if ((WriteTransferOf(context).GetFlags() & kScriptTransferNoSerializationCallbacks) != 0)
        return;
    InvokeSerializationCallback(command, *context);
}

// Gives the callbacks for a value, an array and a fixed buffer, in that order; the third is null
// for layouts other than primitives. The matrix test has to come before the general branches,
// which would copy the floats without reordering them.
struct WriteRows
{
    template <ScriptFieldTypeRow kRow> static constexpr ScriptFieldRowCallbacks Row()
    {
        constexpr ScriptStoredLayout kLayout = ScriptFieldRowLayout(kRow);
        constexpr size_t kSize = StoredLayoutWidth(kLayout);
        if constexpr (kLayout == kLayoutString)
            return {&WriteStringField, &WriteStringArray, nullptr};
        else if constexpr (IsWrappedLayout(kLayout))
        {
            typedef typename WrappedNativeOf<kLayout>::Type Native;
            return {&WriteWrappedField<Native>, &WriteWrappedArray<Native>, nullptr};
        }
        else if constexpr (kLayout == kLayoutMatrix4x4f)
            return {&WriteMatrixField, &WriteMatrixArray, nullptr};
        else if constexpr (IsPrimitiveLayout(kLayout))
        {
            // The 1- and 2-byte primitives align after a single value, not after each element.
            return {&WriteValueField<kSize, (kSize < 4)>, &WriteValueArray<kSize, false>, &WriteFixedBuffer<kSize>};
        }
        else
        {
            // A property name aligns after its value and after each element as well.
            constexpr bool kAlign = kLayout == kLayoutPropertyName;
            // With a kSize of 12 and no align, an array of two elements is one 24-byte write. A
            // property name array takes the element-by-element path instead.
            return {&WriteValueField<kSize, kAlign>, &WriteValueArray<kSize, kAlign>, nullptr};
        }
    }
};
} // namespace

void BuildScriptWriteTable(ScriptFieldTransferTable& table)
{
    // The entries are matched by position, and those after the first share one signature, so two
    // swapped callbacks would still compile.
    const ScriptFieldKindCallbacks kind = {&ScriptRowCallbacksOf<WriteRows>,
                                           &WriteSerializationCallback,
                                           &WriteArrayField,
                                           &RunNestedFieldCommands,
                                           &WriteNestedArray,
                                           &WriteReferenceField,
                                           &WriteReferenceArray};
    FillScriptFieldTransferTable(table, kind);
}
