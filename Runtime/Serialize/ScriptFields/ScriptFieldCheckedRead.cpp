#include "Runtime/Serialize/ScriptFields/ScriptFieldSerialization.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/AnimationCurve.h"
#include "Runtime/Core/Math/Gradient.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Serialize/ScriptFields/ScriptFieldNativeTypes.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

// The converting read: every command looks its field up by name among the stored children of
// the enclosing node (former names through the rename registries, which the transfer consults),
// converts numbers stored under another type through the registered converters, reads layouts
// member by member and leaves a field that is not stored, or stored in a form it cannot take, as
// it was. Values come from the stored node's position, so skipped children cost nothing. Every
// temporary lives only while one field is read.

namespace
{
// The layer mask's stored node: version 1 masks kept bit 5 for what later spans bits 16 to 31.
const int kLayerMaskVersion = 2;
const uint32_t kLayerMaskOldWideBit = 1u << 5;
const uint32_t kLayerMaskOldWideBits = 0xFFFF0000u;

enum LayoutKind
{
    kLayoutInt32,
    kLayoutUInt8,
    kLayoutFloat,
    kLayoutSInt16,
    kLayoutSInt64,
    kLayoutUInt16,
    kLayoutSInt8,
    kLayoutUInt32,
    kLayoutUInt64,
    kLayoutDouble,
    kLayoutVector3f,
    kLayoutInt3,
    kLayoutVector2f,
    kLayoutInt2,
    kLayoutQuaternionf,
    kLayoutColorRGBA,
    kLayoutAABB,
    kLayoutBoundsInt,
    kLayoutVector4f,
    kLayoutRectf,
    kLayoutRectInt,
    kLayoutMatrix4x4f,
    kLayoutColorRGBA32,
    kLayoutBitField,
    kLayoutPropertyName,
};

constexpr bool IsPrimitive(LayoutKind layout)
{
    return layout <= kLayoutDouble;
}

// Bytes one value takes in managed memory (and, for primitives, in the stored data).
constexpr size_t LayoutWidth(LayoutKind layout)
{
    switch (layout)
    {
    case kLayoutUInt8:
    case kLayoutSInt8:
        return 1;
    case kLayoutSInt16:
    case kLayoutUInt16:
        return 2;
    case kLayoutInt32:
    case kLayoutFloat:
    case kLayoutUInt32:
    case kLayoutColorRGBA32:
    case kLayoutBitField:
    case kLayoutPropertyName:
        return 4;
    case kLayoutSInt64:
    case kLayoutUInt64:
    case kLayoutDouble:
    case kLayoutVector2f:
    case kLayoutInt2:
        return 8;
    case kLayoutVector3f:
    case kLayoutInt3:
        return 12;
    case kLayoutQuaternionf:
    case kLayoutColorRGBA:
    case kLayoutVector4f:
    case kLayoutRectf:
    case kLayoutRectInt:
        return 16;
    case kLayoutAABB:
    case kLayoutBoundsInt:
        return 24;
    case kLayoutMatrix4x4f:
        return 64;
    }
    return 0;
}

// The type name a field of the layout is expected under.
constexpr const char* LayoutTypeName(LayoutKind layout)
{
    switch (layout)
    {
    case kLayoutInt32:
        return "int";
    case kLayoutUInt8:
        return "UInt8";
    case kLayoutFloat:
        return "float";
    case kLayoutSInt16:
        return "SInt16";
    case kLayoutSInt64:
        return "SInt64";
    case kLayoutUInt16:
        return "UInt16";
    case kLayoutSInt8:
        return "SInt8";
    case kLayoutUInt32:
        return "unsigned int";
    case kLayoutUInt64:
        return "UInt64";
    case kLayoutDouble:
        return "double";
    case kLayoutVector3f:
        return "Vector3f";
    case kLayoutInt3:
        return "int3_storage";
    case kLayoutVector2f:
        return "Vector2f";
    case kLayoutInt2:
        return "int2_storage";
    case kLayoutQuaternionf:
        return "Quaternionf";
    case kLayoutColorRGBA:
    case kLayoutColorRGBA32:
        return "ColorRGBA";
    case kLayoutAABB:
        return "AABB";
    case kLayoutBoundsInt:
        return "BoundsInt";
    case kLayoutVector4f:
        return "Vector4f";
    case kLayoutRectf:
        return "Rectf";
    case kLayoutRectInt:
        return "RectInt";
    case kLayoutMatrix4x4f:
        return "Matrix4x4f";
    case kLayoutBitField:
        return "BitField";
    case kLayoutPropertyName:
        return "string";
    }
    return "";
}

CheckedReadTransfer& CheckedReadTransferOf(const ScriptFieldContext* context)
{
    return *static_cast<CheckedReadTransfer*>(context->transfer);
}

void SwapBytes(uint8_t* bytes, size_t size)
{
    for (size_t i = 0; i < size / 2; ++i)
    {
        const uint8_t t = bytes[i];
        bytes[i] = bytes[size - 1 - i];
        bytes[size - 1 - i] = t;
    }
}

// The open node's value as one primitive of the given width, straight from its stored position.
// A stored node whose size contradicts its type name describes other data: it is refused rather
// than read across the neighbouring bytes.
bool ReadOpenPrimitive(CheckedReadTransfer& transfer, void* destination, size_t width)
{
    const TypeTreeNode* node = transfer.GetCurrentStoredNode().GetNode();
    if (node == nullptr || node->m_ByteSize != static_cast<int32_t>(width))
    {
        ErrorStringMsg("The stored field '%s' has %d bytes where its type takes %d; the field keeps its value.",
                       transfer.GetCurrentStoredNode().Name() != nullptr ? transfer.GetCurrentStoredNode().Name() : "",
                       node != nullptr ? static_cast<int>(node->m_ByteSize) : -1, static_cast<int>(width));
        return false;
    }
    return transfer.ReadStoredValue(destination, width);
}

// One primitive child by (name, type): read when the types match, converted when a converter
// exists for the stored type, left alone otherwise. Answers whether the destination was written.
bool ReadPrimitiveChild(CheckedReadTransfer& transfer, const char* name, const char* typeName, void* destination,
                        size_t width)
{
    FieldConverter converter = nullptr;
    const int result = transfer.BeginTransfer(name, typeName, &converter, false);
    if (result == CheckedReadTransfer::kFieldAbsent)
        return false;
    bool written = false;
    if (result == CheckedReadTransfer::kFieldOtherType)
        written = converter != nullptr && converter(destination, transfer);
    else
        written = ReadOpenPrimitive(transfer, destination, width);
    transfer.EndTransfer();
    return written;
}

void ReadFloatMembers(CheckedReadTransfer& transfer, const char* const* names, int count, uint8_t* base)
{
    for (int i = 0; i < count; ++i)
        ReadPrimitiveChild(transfer, names[i], "float", base + 4 * i, 4);
}

void ReadIntMembers(CheckedReadTransfer& transfer, const char* const* names, int count, uint8_t* base)
{
    for (int i = 0; i < count; ++i)
        ReadPrimitiveChild(transfer, names[i], "int", base + 4 * i, 4);
}

const char* const kXYZW[] = {"x", "y", "z", "w"};
const char* const kRGBA[] = {"r", "g", "b", "a"};
const char* const kRectMembers[] = {"x", "y", "width", "height"};
const char* const kMatrixMembers[] = {"e00", "e01", "e02", "e03", "e10", "e11", "e12", "e13",
                                      "e20", "e21", "e22", "e23", "e30", "e31", "e32", "e33"};

// A member that is itself a layout, matched by name alone.
void ReadNestedMembers(CheckedReadTransfer& transfer, const char* name, const char* typeName, bool integers,
                       uint8_t* base)
{
    if (transfer.BeginTransfer(name, typeName, nullptr, true) == CheckedReadTransfer::kFieldAbsent)
        return;
    if (integers)
        ReadIntMembers(transfer, kXYZW, 3, base);
    else
        ReadFloatMembers(transfer, kXYZW, 3, base);
    transfer.EndTransfer();
}

// The value of the open node into destination: a primitive directly, a layout member by member
// (so members that are not stored keep their values).
void ReadOpenLayout(CheckedReadTransfer& transfer, LayoutKind layout, uint8_t* destination)
{
    switch (layout)
    {
    case kLayoutVector3f:
        ReadFloatMembers(transfer, kXYZW, 3, destination);
        return;
    case kLayoutInt3:
        ReadIntMembers(transfer, kXYZW, 3, destination);
        return;
    case kLayoutVector2f:
        ReadFloatMembers(transfer, kXYZW, 2, destination);
        return;
    case kLayoutInt2:
        ReadIntMembers(transfer, kXYZW, 2, destination);
        return;
    case kLayoutQuaternionf:
    case kLayoutVector4f:
        ReadFloatMembers(transfer, kXYZW, 4, destination);
        return;
    case kLayoutColorRGBA:
        ReadFloatMembers(transfer, kRGBA, 4, destination);
        return;
    case kLayoutAABB:
        ReadNestedMembers(transfer, "m_Center", "Vector3f", false, destination);
        ReadNestedMembers(transfer, "m_Extent", "Vector3f", false, destination + 12);
        return;
    case kLayoutBoundsInt:
        ReadNestedMembers(transfer, "m_Position", "int3_storage", true, destination);
        ReadNestedMembers(transfer, "m_Size", "int3_storage", true, destination + 12);
        return;
    case kLayoutRectf:
        ReadFloatMembers(transfer, kRectMembers, 4, destination);
        return;
    case kLayoutRectInt:
        ReadIntMembers(transfer, kRectMembers, 4, destination);
        return;
    case kLayoutMatrix4x4f:
        // Stored row by row; the managed matrix keeps its floats column by column.
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                ReadPrimitiveChild(transfer, kMatrixMembers[row * 4 + column], "float",
                                   destination + (column * 4 + row) * 4, 4);
        return;
    case kLayoutColorRGBA32:
        ReadPrimitiveChild(transfer, "rgba", "unsigned int", destination, 4);
        return;
    case kLayoutBitField:
    {
        uint32_t bits = 0;
        std::memcpy(&bits, destination, sizeof(bits));
        if (ReadPrimitiveChild(transfer, "m_Bits", "unsigned int", &bits, sizeof(bits)))
        {
            transfer.SetVersion(kLayerMaskVersion);
            if (transfer.IsOldVersion(1) && (bits & kLayerMaskOldWideBit) != 0)
                bits |= kLayerMaskOldWideBits;
            std::memcpy(destination, &bits, sizeof(bits));
        }
        return;
    }
    case kLayoutPropertyName:
        ReadPrimitiveChild(transfer, "id", "int", destination, 4);
        return;
    default:
        ReadOpenPrimitive(transfer, destination, LayoutWidth(layout));
        return;
    }
}

// One field or element of the layout under the given name. Primitives are matched by type and
// converted; layouts by name alone. Answers whether anything was read.
bool ReadLayoutValue(CheckedReadTransfer& transfer, LayoutKind layout, const char* name, uint8_t* destination)
{
    if (IsPrimitive(layout))
        return ReadPrimitiveChild(transfer, name, LayoutTypeName(layout), destination, LayoutWidth(layout));
    if (transfer.BeginTransfer(name, LayoutTypeName(layout), nullptr, true) == CheckedReadTransfer::kFieldAbsent)
        return false;
    ReadOpenLayout(transfer, layout, destination);
    transfer.EndTransfer();
    return true;
}

uint8_t* FieldAddressOrNull(const ScriptFieldDescriptor* descriptor, const ScriptFieldContext* context)
{
    return context->data != nullptr ? ScriptFieldAddress(descriptor, context) : nullptr;
}

ScriptingObjectPtr LoadReference(const void* address)
{
    ScriptingObjectPtr object = nullptr;
    std::memcpy(&object, address, sizeof(object));
    return object;
}

void StoreReference(void* address, const void* object)
{
    std::memcpy(address, &object, sizeof(object));
}

ScriptingObjectPtr ArrayElementReference(ScriptingArrayPtr array, int32_t index)
{
    return LoadReference(ManagedRuntime::GetArrayElementAddress(array, index, sizeof(ScriptingObjectPtr)));
}

// Elements that take no stored bytes let any count through the transfer's check against the
// bytes left; such counts are bounded here before anything is sized from them.
const int32_t kMaxZeroSizeElements = 1 << 16;

// Opens the field's "vector" node and its "Array". Answers the stored count, or -1 (with nothing
// left open) when either is not stored. A count of more elements than the stored bytes hold has
// already been refused by the transfer.
int32_t OpenStoredArray(CheckedReadTransfer& transfer, const char* name, const char* arrayTypeName)
{
    if (transfer.BeginTransfer(name, arrayTypeName, nullptr, true) == CheckedReadTransfer::kFieldAbsent)
        return -1;
    int32_t count = 0;
    if (transfer.BeginArrayTransfer("Array", "Array", count) == CheckedReadTransfer::kFieldAbsent)
    {
        transfer.EndTransfer();
        return -1;
    }
    return count > 0 ? count : 0;
}

void CloseStoredArray(CheckedReadTransfer& transfer)
{
    transfer.EndArrayTransfer();
    transfer.EndTransfer();
}

// Walks the stored elements of the open array. prepare(count) sizes the temporaries once the
// count is believed (false: nothing is read); visit(index, result, converter) reads one open
// element and answers true when it has read the rest as well. The first element is opened before
// prepare, because its stored size tells whether the count can be believed.
template <typename Prepare, typename Visit>
void ForEachStoredElement(CheckedReadTransfer& transfer, const char* elementTypeName, bool convert, int32_t& count,
                          Prepare&& prepare, Visit&& visit)
{
    FieldConverter converter = nullptr;
    int result = CheckedReadTransfer::kFieldAbsent;
    if (count > 0)
    {
        result = transfer.BeginTransfer("data", elementTypeName, convert ? &converter : nullptr, !convert);
        const TypeTreeNode* node =
            result != CheckedReadTransfer::kFieldAbsent ? transfer.GetCurrentStoredNode().GetNode() : nullptr;
        if (node != nullptr && node->m_ByteSize == 0 && count > kMaxZeroSizeElements)
        {
            ErrorStringMsg("The stored array claims %d elements that take no bytes; it is read as empty.",
                           static_cast<int>(count));
            transfer.EndTransfer();
            result = CheckedReadTransfer::kFieldAbsent;
            count = 0;
        }
    }
    if (!prepare(count))
    {
        if (result != CheckedReadTransfer::kFieldAbsent)
            transfer.EndTransfer();
        count = 0;
        return;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        if (i > 0)
        {
            converter = nullptr;
            result = transfer.BeginTransfer("data", elementTypeName, convert ? &converter : nullptr, !convert);
        }
        if (result == CheckedReadTransfer::kFieldAbsent)
        {
            // Without a first element there is no element node at all.
            if (i == 0)
                break;
            continue;
        }
        const bool readAll = visit(i, result, converter);
        transfer.EndTransfer();
        if (readAll)
            break;
    }
}

// The stored elements of an array of a layout row into buffer (count × width bytes, zero where
// an element is not stored). Answers the count, or -1 when the array is not stored.
int32_t ReadLayoutArray(CheckedReadTransfer& transfer, LayoutKind layout, const char* name,
                        dynamic_array<uint8_t>& buffer)
{
    int32_t count = OpenStoredArray(transfer, name, "vector");
    if (count < 0)
        return -1;
    const size_t width = LayoutWidth(layout);
    const bool primitive = IsPrimitive(layout);
    ForEachStoredElement(
        transfer, LayoutTypeName(layout), primitive, count,
        [&](int32_t n) { return buffer.resize_initialized(static_cast<size_t>(n) * width, 0); },
        [&](int32_t i, int result, FieldConverter converter)
        {
            uint8_t* destination = buffer.data() + static_cast<size_t>(i) * width;
            if (primitive && result == CheckedReadTransfer::kFieldDirect && i == 0 &&
                transfer.GetCurrentStoredNode().GetNode()->m_ByteSize == static_cast<int32_t>(width))
            {
                // Fixed-size elements without padding lie one after another: one block read.
                if (transfer.ReadDirect(destination, static_cast<size_t>(count) * width) &&
                    (transfer.GetFlags() & kTransferOtherByteOrder) != 0 && width > 1)
                {
                    for (int32_t e = 0; e < count; ++e)
                        SwapBytes(destination + static_cast<size_t>(e) * width, width);
                }
                return true;
            }
            if (result == CheckedReadTransfer::kFieldOtherType)
            {
                if (converter != nullptr)
                    converter(destination, transfer);
            }
            else if (primitive)
                ReadOpenPrimitive(transfer, destination, width);
            else
                ReadOpenLayout(transfer, layout, destination);
            return false;
        });
    CloseStoredArray(transfer);
    return count;
}

// The managed array that receives count elements: the current one when its count matches (so
// whoever holds it sees the new values), else a new one.
void PrepareManagedArray(ScriptArrayState& state, ScriptingClassPtr elementClass, int elementSize, int32_t count)
{
    if (state.array != nullptr && state.count == count)
        return;
    ScriptingArrayPtr array = ManagedRuntime::NewArray(elementClass, elementSize, count);
    if (array == nullptr)
    {
        ErrorStringMsg("A managed array of %d elements could not be created; the field keeps its value.",
                       static_cast<int>(count));
        return;
    }
    state.array = array;
    state.count = count;
}

ScriptingObjectPtr NewManagedInstance(ScriptingClassPtr klass)
{
    ScriptingObjectPtr object = klass != nullptr ? ManagedRuntime::NewObjectNoThrow(klass) : nullptr;
    if (object != nullptr)
        ManagedRuntime::RunDefaultConstructor(object);
    return object;
}

template <LayoutKind kLayout> void ReadValueField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    uint8_t* address = FieldAddressOrNull(descriptor, context);
    if (address == nullptr)
        return;
    ReadLayoutValue(CheckedReadTransferOf(context), kLayout, descriptor->fieldName, address);
}

template <LayoutKind kLayout> void ReadArrayField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    const int32_t count = ReadLayoutArray(CheckedReadTransferOf(context), kLayout, descriptor->fieldName, buffer);
    if (count < 0 || context->arrayState == nullptr || context->data == nullptr)
        return;
    ScriptArrayState& state = *context->arrayState;
    const int width = static_cast<int>(LayoutWidth(kLayout));
    PrepareManagedArray(state, descriptor->valueClass, width, count);
    if (state.count != count || count == 0)
        return;
    std::memcpy(ManagedRuntime::GetArrayElementAddress(state.array, 0, width), buffer.data(),
                static_cast<size_t>(count) * static_cast<size_t>(width));
}

template <LayoutKind kLayout>
void ReadFixedBufferField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    const int32_t count = ReadLayoutArray(CheckedReadTransferOf(context), kLayout, descriptor->fieldName, buffer);
    uint8_t* address = FieldAddressOrNull(descriptor, context);
    if (count <= 0 || address == nullptr)
        return;
    const size_t width = LayoutWidth(kLayout);
    const int bufferBytes = ManagedRuntime::GetArrayElementSize(descriptor->fieldClass);
    const size_t capacity = bufferBytes > 0 ? static_cast<size_t>(bufferBytes) / width : 0;
    const size_t copied = static_cast<size_t>(count) < capacity ? static_cast<size_t>(count) : capacity;
    std::memcpy(address, buffer.data(), copied * width);
}

// A string's characters, inside its open node; false when the node holds no characters array.
bool ReadOpenString(CheckedReadTransfer& transfer, core::string& value)
{
    int32_t length = 0;
    if (transfer.BeginArrayTransfer("Array", "Array", length) == CheckedReadTransfer::kFieldAbsent)
        return false;
    value.clear();
    if (length > 0 && transfer.BeginTransfer("data", "char", nullptr, true) != CheckedReadTransfer::kFieldAbsent)
    {
        // The transfer has checked the length against the bytes left.
        value.resize(static_cast<size_t>(length));
        if (!transfer.ReadDirect(&value[0], static_cast<size_t>(length)))
            value.clear();
        transfer.EndTransfer();
    }
    transfer.EndArrayTransfer();
    return true;
}

// Reads a string child into value; answers whether it was stored in a readable form.
bool ReadStringChild(CheckedReadTransfer& transfer, const char* name, core::string& value)
{
    FieldConverter converter = nullptr;
    const int result = transfer.BeginTransfer(name, "string", &converter, false);
    if (result == CheckedReadTransfer::kFieldAbsent)
        return false;
    bool read = false;
    if (result == CheckedReadTransfer::kFieldOtherType)
        read = converter != nullptr && converter(&value, transfer);
    else
        read = ReadOpenString(transfer, value);
    transfer.EndTransfer();
    return read;
}

ScriptingStringPtr NewManagedString(const core::string& value)
{
    return ManagedRuntime::NewStringWithLength(value.c_str(), static_cast<int>(value.size()));
}

void ReadStringField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    core::string value(kMemString);
    if (!ReadStringChild(CheckedReadTransferOf(context), descriptor->fieldName, value))
        return;
    uint8_t* address = FieldAddressOrNull(descriptor, context);
    if (address != nullptr)
        StoreReference(address, NewManagedString(value));
}

void ReadStringArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    CheckedReadTransfer& transfer = CheckedReadTransferOf(context);
    int32_t count = OpenStoredArray(transfer, descriptor->fieldName, "vector");
    if (count < 0)
        return;
    dynamic_array<core::string> values(kMemTempAlloc);
    ForEachStoredElement(
        transfer, "string", true, count,
        [&](int32_t n) { return values.resize_initialized(static_cast<size_t>(n), core::string(kMemString)); },
        [&](int32_t i, int result, FieldConverter converter)
        {
            core::string& value = values[static_cast<size_t>(i)];
            if (result != CheckedReadTransfer::kFieldOtherType)
                ReadOpenString(transfer, value);
            else if (converter != nullptr)
                converter(&value, transfer);
            return false;
        });
    CloseStoredArray(transfer);
    if (context->arrayState == nullptr || context->data == nullptr)
        return;
    ScriptArrayState& state = *context->arrayState;
    PrepareManagedArray(state, descriptor->valueClass, sizeof(ScriptingObjectPtr), count);
    if (state.count != count)
        return;
    for (int32_t i = 0; i < count; ++i)
        ManagedRuntime::SetArrayElementReference(
            state.array, i, reinterpret_cast<ScriptingObjectPtr>(NewManagedString(values[static_cast<size_t>(i)])));
}

// The class-backed rows: a managed object wrapping a native value that is read whole.
struct CurveRow
{
    typedef AnimationCurve Native;
    static const char* TypeName() { return "AnimationCurve"; }
    static void Read(CheckedReadTransfer& transfer, Native& value) { value.Transfer(transfer); }
};

struct GradientRow
{
    typedef Gradient Native;
    static const char* TypeName() { return "Gradient"; }
    static void Read(CheckedReadTransfer& transfer, Native& value) { value.Transfer(transfer); }
};

struct RectOffsetRow
{
    typedef RectOffset Native;
    static const char* TypeName() { return "RectOffset"; }
    static void Read(CheckedReadTransfer& transfer, Native& value)
    {
        ReadPrimitiveChild(transfer, "m_Left", "int", &value.m_Left, 4);
        ReadPrimitiveChild(transfer, "m_Right", "int", &value.m_Right, 4);
        ReadPrimitiveChild(transfer, "m_Top", "int", &value.m_Top, 4);
        ReadPrimitiveChild(transfer, "m_Bottom", "int", &value.m_Bottom, 4);
    }
};

// The whole native value replaces the wrapped one, so a member the stored data lacks takes the
// type's default rather than the value the object had.
template <typename Row> void CopyIntoWrapper(ScriptingObjectPtr object, const typename Row::Native& value)
{
    void* native = GetWrappedNativeValue(object);
    if (native != nullptr)
        *static_cast<typename Row::Native*>(native) = value;
}

template <typename Row> void ReadWrappedField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    CheckedReadTransfer& transfer = CheckedReadTransferOf(context);
    typename Row::Native value{};
    if (transfer.BeginTransfer(descriptor->fieldName, Row::TypeName(), nullptr, true) ==
        CheckedReadTransfer::kFieldAbsent)
        return;
    Row::Read(transfer, value);
    transfer.EndTransfer();
    uint8_t* address = FieldAddressOrNull(descriptor, context);
    if (address == nullptr)
        return;
    ScriptingObjectPtr object = LoadReference(address);
    if (object == nullptr)
        object = NewManagedInstance(descriptor->valueClass);
    if (object == nullptr)
        return;
    CopyIntoWrapper<Row>(object, value);
    StoreReference(address, object);
}

template <typename Row> void ReadWrappedArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    CheckedReadTransfer& transfer = CheckedReadTransferOf(context);
    int32_t count = OpenStoredArray(transfer, descriptor->fieldName, "vector");
    if (count < 0)
        return;
    dynamic_array<typename Row::Native> values(kMemTempAlloc);
    ForEachStoredElement(
        transfer, Row::TypeName(), false, count,
        [&](int32_t n) { return values.resize_initialized(static_cast<size_t>(n)); },
        [&](int32_t i, int, FieldConverter)
        {
            Row::Read(transfer, values[static_cast<size_t>(i)]);
            return false;
        });
    CloseStoredArray(transfer);
    if (context->arrayState == nullptr || context->data == nullptr)
        return;
    ScriptArrayState& state = *context->arrayState;
    PrepareManagedArray(state, descriptor->valueClass, sizeof(ScriptingObjectPtr), count);
    if (state.count != count)
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        ScriptingObjectPtr element = ArrayElementReference(state.array, i);
        if (element == nullptr)
        {
            element = NewManagedInstance(descriptor->valueClass);
            if (element == nullptr)
                continue;
            ManagedRuntime::SetArrayElementReference(state.array, i, element);
        }
        CopyIntoWrapper<Row>(element, values[static_cast<size_t>(i)]);
    }
}

// References are matched by name alone: a field retyped to another engine class still takes
// the stored reference, and the object lookup refuses one of the wrong class.
const char kReferenceTypeName[] = "PPtr<$>";

void ReadReferenceField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    CheckedReadTransfer& transfer = CheckedReadTransferOf(context);
    if (transfer.BeginTransfer(descriptor->fieldName, kReferenceTypeName, nullptr, true) ==
        CheckedReadTransfer::kFieldAbsent)
        return;
    int32_t instanceId = 0;
    transfer.TransferPPtr(instanceId);
    transfer.EndTransfer();
    uint8_t* address = FieldAddressOrNull(descriptor, context);
    if (address != nullptr)
        StoreReference(address, InstanceIdToScriptingObject(instanceId, descriptor->valueClass, transfer.GetFlags()));
}

void ReadReferenceArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    CheckedReadTransfer& transfer = CheckedReadTransferOf(context);
    int32_t count = OpenStoredArray(transfer, descriptor->fieldName, "vector");
    if (count < 0)
        return;
    dynamic_array<int32_t> ids(kMemTempAlloc);
    ForEachStoredElement(
        transfer, kReferenceTypeName, false, count,
        [&](int32_t n) { return ids.resize_initialized(static_cast<size_t>(n), 0); },
        [&](int32_t i, int, FieldConverter)
        {
            transfer.TransferPPtr(ids[static_cast<size_t>(i)]);
            return false;
        });
    CloseStoredArray(transfer);
    if (context->arrayState == nullptr || context->data == nullptr)
        return;
    ScriptArrayState& state = *context->arrayState;
    PrepareManagedArray(state, descriptor->valueClass, sizeof(ScriptingObjectPtr), count);
    if (state.count != count)
        return;
    for (int32_t i = 0; i < count; ++i)
        ManagedRuntime::SetArrayElementReference(
            state.array, i,
            InstanceIdToScriptingObject(ids[static_cast<size_t>(i)], descriptor->valueClass, transfer.GetFlags()));
}

void ReadNestedField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    // The target first: a null class-typed field holds a new default object afterwards, whether
    // or not the stored data has the field.
    const ScriptFieldContext target = GetNestedTarget(descriptor, *context);
    ScriptCommandCursor subCommands = TakeNestedCommands(descriptor, *context);
    CheckedReadTransfer& transfer = CheckedReadTransferOf(context);
    // Opened under the nested class's name, which is also the key of its fields' former names.
    if (transfer.BeginTransfer(descriptor->fieldName, descriptor->typeName, nullptr, true) ==
        CheckedReadTransfer::kFieldAbsent)
        return;
    RunNestedCommands(subCommands, context->transfer, target);
    transfer.EndTransfer();
}

void ReadNestedArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    ScriptCommandCursor subCommands = TakeNestedCommands(descriptor, *context);
    CheckedReadTransfer& transfer = CheckedReadTransferOf(context);
    int32_t count = OpenStoredArray(transfer, descriptor->fieldName, descriptor->elementTypeName);
    if (count < 0)
        return;
    const char* elementName =
        descriptor->valueClass != nullptr ? ManagedRuntime::GetClassName(descriptor->valueClass) : nullptr;
    if (elementName == nullptr)
        elementName = "Generic Mono";

    ScriptArrayState unused = {nullptr, -1};
    const bool hasData = context->data != nullptr && context->arrayState != nullptr;
    ScriptArrayState& state = hasData ? *context->arrayState : unused;
    std::optional<ScriptArrayElementCursor> elements;
    ForEachStoredElement(
        transfer, elementName, false, count,
        [&](int32_t n)
        {
            if (!hasData)
                return true;
            // Equal lengths keep the array and its element objects.
            if (state.count != n)
                ResizeManagedArray(state, descriptor->valueClass, n);
            if (state.count == n && (state.array != nullptr || n == 0))
                elements.emplace(state, descriptor->valueClass, subCommands);
            return true;
        },
        [&](int32_t i, int, FieldConverter)
        {
            if (elements.has_value())
            {
                const ScriptFieldContext element = elements->Element(i, *context);
                RunNestedCommands(elements->SubCommands(), context->transfer, element);
            }
            return false;
        });
    CloseStoredArray(transfer);
}

void ReadArrayDispatch(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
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

void ReadSerializationCallback(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    const ScriptFieldCommand& command = CommandOfDescriptor(descriptor);
    if (command.runsBeforeWrite || context->data == nullptr)
        return;
    if ((CheckedReadTransferOf(context).GetFlags() & kScriptTransferNoSerializationCallbacks) != 0)
        return;
    InvokeSerializationCallback(command, *context);
}

ScriptingClassPtr CorlibSystemClass(const char* name)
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

template <LayoutKind kLayout>
void AddPrimitiveRow(ScriptFieldTransferTable& table, ScriptingClassPtr klass, uint32_t metaFlags = 0)
{
    AddEntry(table, klass, &ReadValueField<kLayout>, &ReadArrayField<kLayout>, &ReadFixedBufferField<kLayout>,
             metaFlags);
}

template <LayoutKind kLayout> void AddLayoutRow(ScriptFieldTransferTable& table, ScriptingClassPtr klass)
{
    AddEntry(table, klass, &ReadValueField<kLayout>, &ReadArrayField<kLayout>, nullptr);
}
} // namespace

void BuildScriptCheckedReadTable(ScriptFieldTransferTable& table)
{
    const CoreModuleClassCache* core = GetCoreModuleClassCache();
    const CoreModuleClassCache empty = {};
    const CoreModuleClassCache& classes = core != nullptr ? *core : empty;
    table.entries.clear();

    AddPrimitiveRow<kLayoutInt32>(table, CorlibSystemClass("Int32"));
    AddPrimitiveRow<kLayoutUInt8>(table, CorlibSystemClass("Boolean"), kScriptFieldMetaBoolean);
    AddPrimitiveRow<kLayoutFloat>(table, CorlibSystemClass("Single"));
    AddEntry(table, CorlibSystemClass("String"), &ReadStringField, &ReadStringArray, nullptr);
    AddLayoutRow<kLayoutVector3f>(table, classes.m_Vector3);
    AddLayoutRow<kLayoutInt3>(table, classes.m_Vector3Int);
    AddLayoutRow<kLayoutVector2f>(table, classes.m_Vector2);
    AddLayoutRow<kLayoutInt2>(table, classes.m_Vector2Int);
    AddLayoutRow<kLayoutQuaternionf>(table, classes.m_Quaternion);
    AddLayoutRow<kLayoutColorRGBA>(table, classes.m_Color);
    AddLayoutRow<kLayoutAABB>(table, classes.m_Bounds);
    AddLayoutRow<kLayoutBoundsInt>(table, classes.m_BoundsInt);
    AddPrimitiveRow<kLayoutUInt8>(table, CorlibSystemClass("Byte"));
    AddPrimitiveRow<kLayoutSInt16>(table, CorlibSystemClass("Int16"));
    AddPrimitiveRow<kLayoutSInt64>(table, CorlibSystemClass("Int64"));
    AddPrimitiveRow<kLayoutUInt16>(table, CorlibSystemClass("Char"), kScriptFieldMetaChar);
    AddLayoutRow<kLayoutVector4f>(table, classes.m_Vector4);
    AddLayoutRow<kLayoutRectf>(table, classes.m_Rect);
    AddLayoutRow<kLayoutRectInt>(table, classes.m_RectInt);
    AddLayoutRow<kLayoutMatrix4x4f>(table, classes.m_Matrix4x4);
    AddLayoutRow<kLayoutColorRGBA32>(table, classes.m_Color32);
    AddLayoutRow<kLayoutBitField>(table, classes.m_LayerMask);
    AddLayoutRow<kLayoutPropertyName>(table, classes.m_PropertyName);
    AddEntry(table, classes.m_AnimationCurve, &ReadWrappedField<CurveRow>, &ReadWrappedArray<CurveRow>, nullptr);
    AddEntry(table, classes.m_Gradient, &ReadWrappedField<GradientRow>, &ReadWrappedArray<GradientRow>, nullptr);
    AddEntry(table, classes.m_RectOffset, &ReadWrappedField<RectOffsetRow>, &ReadWrappedArray<RectOffsetRow>, nullptr);
    AddPrimitiveRow<kLayoutSInt8>(table, CorlibSystemClass("SByte"));
    AddPrimitiveRow<kLayoutUInt16>(table, CorlibSystemClass("UInt16"));
    AddPrimitiveRow<kLayoutUInt32>(table, CorlibSystemClass("UInt32"));
    AddPrimitiveRow<kLayoutUInt64>(table, CorlibSystemClass("UInt64"));
    AddPrimitiveRow<kLayoutDouble>(table, CorlibSystemClass("Double"));
    // The style row needs the immediate-mode GUI module's style class, which no module here
    // provides yet; without it a GUIStyle field has no command.

    table.serializationCallback = &ReadSerializationCallback;
    table.arrayField = &ReadArrayDispatch;
    table.nestedClassEntry = {nullptr, &ReadNestedField, &ReadNestedArray, nullptr, 0, false};
    table.engineObjectEntry = {classes.m_Object, &ReadReferenceField, &ReadReferenceArray, nullptr, 0, true};
}
