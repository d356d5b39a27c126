#include "Runtime/ScriptFields/ScriptFieldSerialization.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/AnimationCurve.h"
#include "Runtime/Core/Math/Gradient.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/ScriptFields/ScriptFieldKindSupport.h"
#include "Runtime/ScriptFields/ScriptFieldNativeTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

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

CheckedReadTransfer& CheckedReadTransferOf(const ScriptFieldContext* context)
{
    return ScriptTransferOf<CheckedReadTransfer>(context);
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

// A member that is itself a layout, matched by name alone.
void ReadNestedMembers(CheckedReadTransfer& transfer, const char* name, const char* typeName, bool integers,
                       uint8_t* base)
{
    if (transfer.BeginTransfer(name, typeName, nullptr, true) == CheckedReadTransfer::kFieldAbsent)
        return;
    if (integers)
        ReadIntMembers(transfer, kScriptLayoutXYZW, 3, base);
    else
        ReadFloatMembers(transfer, kScriptLayoutXYZW, 3, base);
    transfer.EndTransfer();
}

// The value of the open node into destination: a primitive directly, a layout member by member
// (so members that are not stored keep their values).
void ReadOpenLayout(CheckedReadTransfer& transfer, ScriptStoredLayout layout, uint8_t* destination)
{
    switch (layout)
    {
    case kLayoutVector3f:
        ReadFloatMembers(transfer, kScriptLayoutXYZW, 3, destination);
        return;
    case kLayoutInt3:
        ReadIntMembers(transfer, kScriptLayoutXYZW, 3, destination);
        return;
    case kLayoutVector2f:
        ReadFloatMembers(transfer, kScriptLayoutXYZW, 2, destination);
        return;
    case kLayoutInt2:
        ReadIntMembers(transfer, kScriptLayoutXYZW, 2, destination);
        return;
    case kLayoutQuaternionf:
    case kLayoutVector4f:
        ReadFloatMembers(transfer, kScriptLayoutXYZW, 4, destination);
        return;
    case kLayoutColorRGBA:
        ReadFloatMembers(transfer, kScriptLayoutRGBA, 4, destination);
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
        ReadFloatMembers(transfer, kScriptLayoutRectMembers, 4, destination);
        return;
    case kLayoutRectInt:
        ReadIntMembers(transfer, kScriptLayoutRectMembers, 4, destination);
        return;
    case kLayoutMatrix4x4f:
        for (int i = 0; i < 16; ++i)
            ReadPrimitiveChild(transfer, kScriptLayoutMatrixMembers[i], "float",
                               destination + ManagedMatrixIndex(i) * 4, 4);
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
        ReadOpenPrimitive(transfer, destination, StoredLayoutWidth(layout));
        return;
    }
}

// One field or element of the layout under the given name. Primitives are matched by type and
// converted; layouts by name alone. Answers whether anything was read.
bool ReadLayoutValue(CheckedReadTransfer& transfer, ScriptStoredLayout layout, const char* name, uint8_t* destination)
{
    if (IsPrimitiveLayout(layout))
        return ReadPrimitiveChild(transfer, name, StoredLayoutTypeName(layout), destination, StoredLayoutWidth(layout));
    if (transfer.BeginTransfer(name, StoredLayoutTypeName(layout), nullptr, true) == CheckedReadTransfer::kFieldAbsent)
        return false;
    ReadOpenLayout(transfer, layout, destination);
    transfer.EndTransfer();
    return true;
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
// element and answers true when it has read the rest as well. The transfer has already refused a
// count the stored data cannot hold.
template <typename Prepare, typename Visit>
void ForEachStoredElement(CheckedReadTransfer& transfer, const char* elementTypeName, bool convert, int32_t& count,
                          Prepare&& prepare, Visit&& visit)
{
    FieldConverter converter = nullptr;
    int result = CheckedReadTransfer::kFieldAbsent;
    if (count > 0)
    {
        result = transfer.BeginTransfer("data", elementTypeName, convert ? &converter : nullptr, !convert);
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
int32_t ReadLayoutArray(CheckedReadTransfer& transfer, ScriptStoredLayout layout, const char* name,
                        dynamic_array<uint8_t>& buffer)
{
    int32_t count = OpenStoredArray(transfer, name, "vector");
    if (count < 0)
        return -1;
    const size_t width = StoredLayoutWidth(layout);
    const bool primitive = IsPrimitiveLayout(layout);
    ForEachStoredElement(
        transfer, StoredLayoutTypeName(layout), primitive, count,
        [&](int32_t n) { return buffer.resize_initialized(static_cast<size_t>(n) * width, 0); },
        [&](int32_t i, int result, FieldConverter converter)
        {
            uint8_t* destination = buffer.data() + static_cast<size_t>(i) * width;
            if (primitive && result == CheckedReadTransfer::kFieldDirect && i == 0 &&
                transfer.GetCurrentStoredNode().GetNode()->m_ByteSize == static_cast<int32_t>(width))
            {
                // Fixed-size elements without padding lie one after another: one block read.
                if (transfer.ReadDirect(destination, static_cast<size_t>(count) * width) &&
                    (transfer.GetFlags() & kTransferOtherByteOrder) != 0)
                    SwapBytesOfUnits(destination, static_cast<size_t>(count) * width, width);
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

// Stored bools (converted ones too: a stored int keeps its low byte) become 0 or 1.
template <ScriptStoredLayout kLayout, bool kBoolean>
void ReadValueField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    uint8_t* address = ScriptFieldAddressOrNull(descriptor, context);
    if (address == nullptr)
        return;
    if (ReadLayoutValue(CheckedReadTransferOf(context), kLayout, descriptor->fieldName, address) && kBoolean)
        NormaliseStoredBools(address, StoredLayoutWidth(kLayout));
}

template <ScriptStoredLayout kLayout, bool kBoolean>
void ReadArrayField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    const int32_t count = ReadLayoutArray(CheckedReadTransferOf(context), kLayout, descriptor->fieldName, buffer);
    if constexpr (kBoolean)
        NormaliseStoredBools(buffer.data(), buffer.size());
    if (count < 0 || context->arrayState == nullptr || context->data == nullptr)
        return;
    ScriptArrayState& state = *context->arrayState;
    const int width = static_cast<int>(StoredLayoutWidth(kLayout));
    PrepareManagedArray(state, descriptor->valueClass, width, count);
    if (state.count != count || count == 0)
        return;
    std::memcpy(ManagedRuntime::GetArrayElementAddress(state.array, 0, width), buffer.data(),
                static_cast<size_t>(count) * static_cast<size_t>(width));
}

template <ScriptStoredLayout kLayout, bool kBoolean>
void ReadFixedBufferField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    const int32_t count = ReadLayoutArray(CheckedReadTransferOf(context), kLayout, descriptor->fieldName, buffer);
    if constexpr (kBoolean)
        NormaliseStoredBools(buffer.data(), buffer.size());
    uint8_t* address = ScriptFieldAddressOrNull(descriptor, context);
    if (count <= 0 || address == nullptr)
        return;
    const size_t width = StoredLayoutWidth(kLayout);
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

void ReadStringField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    core::string value(kMemString);
    if (!ReadStringChild(CheckedReadTransferOf(context), descriptor->fieldName, value))
        return;
    uint8_t* address = ScriptFieldAddressOrNull(descriptor, context);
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
        ManagedRuntime::SetArrayElementReference(state.array, i, NewManagedString(values[static_cast<size_t>(i)]));
}

// The class-backed rows: a managed object wrapping a native value that is read whole.
template <ScriptStoredLayout kLayout> struct WrappedRow
{
    typedef typename WrappedNativeOf<kLayout>::Type Native;
    static const char* TypeName() { return StoredLayoutTypeName(kLayout); }
    static void Read(CheckedReadTransfer& transfer, Native& value) { value.Transfer(transfer); }
};

template <> void WrappedRow<kLayoutRectOffset>::Read(CheckedReadTransfer& transfer, RectOffset& value)
{
    ReadPrimitiveChild(transfer, "m_Left", "int", &value.m_Left, 4);
    ReadPrimitiveChild(transfer, "m_Right", "int", &value.m_Right, 4);
    ReadPrimitiveChild(transfer, "m_Top", "int", &value.m_Top, 4);
    ReadPrimitiveChild(transfer, "m_Bottom", "int", &value.m_Bottom, 4);
}

// An object reference inside a style: its stored pair, matched by name alone.
void ReadStyleReference(CheckedReadTransfer& transfer, const char* name, const char* typeName, int32_t& instanceId)
{
    if (transfer.BeginTransfer(name, typeName, nullptr, true) == CheckedReadTransfer::kFieldAbsent)
        return;
    transfer.TransferPPtr(instanceId);
    transfer.EndTransfer();
}

void ReadStyleFlag(CheckedReadTransfer& transfer, const char* name, bool& flag)
{
    uint8_t stored = flag ? 1 : 0;
    if (ReadPrimitiveChild(transfer, name, "bool", &stored, 1))
        flag = stored != 0;
}

template <> void WrappedRow<kLayoutGUIStyle>::Read(CheckedReadTransfer& transfer, GUIStyleRecord& value)
{
    ReadStringChild(transfer, "m_Name", value.m_Name);
    for (size_t i = 0; i < 8; ++i)
    {
        GUIStyleStateRecord& state = value.*kGUIStyleStates[i];
        if (transfer.BeginTransfer(kGUIStyleStateNames[i], "GUIStyleState", nullptr, true) ==
            CheckedReadTransfer::kFieldAbsent)
            continue;
        ReadStyleReference(transfer, "m_Background", "PPtr<Texture2D>", state.m_Background);
        ReadLayoutValue(transfer, kLayoutColorRGBA, "m_TextColor", reinterpret_cast<uint8_t*>(state.m_TextColor));
        transfer.EndTransfer();
    }
    for (size_t i = 0; i < 4; ++i)
    {
        if (transfer.BeginTransfer(kGUIStyleOffsetNames[i], "RectOffset", nullptr, true) ==
            CheckedReadTransfer::kFieldAbsent)
            continue;
        WrappedRow<kLayoutRectOffset>::Read(transfer, value.*kGUIStyleOffsets[i]);
        transfer.EndTransfer();
    }
    ReadStyleReference(transfer, "m_Font", "PPtr<Font>", value.m_Font);
    ReadPrimitiveChild(transfer, "m_FontSize", "int", &value.m_FontSize, 4);
    ReadPrimitiveChild(transfer, "m_FontStyle", "int", &value.m_FontStyle, 4);
    ReadPrimitiveChild(transfer, "m_Alignment", "int", &value.m_Alignment, 4);
    ReadStyleFlag(transfer, "m_WordWrap", value.m_WordWrap);
    ReadStyleFlag(transfer, "m_RichText", value.m_RichText);
    ReadPrimitiveChild(transfer, "m_TextClipping", "int", &value.m_TextClipping, 4);
    ReadPrimitiveChild(transfer, "m_ImagePosition", "int", &value.m_ImagePosition, 4);
    ReadLayoutValue(transfer, kLayoutVector2f, "m_ContentOffset", reinterpret_cast<uint8_t*>(value.m_ContentOffset));
    ReadPrimitiveChild(transfer, "m_FixedWidth", "float", &value.m_FixedWidth, 4);
    ReadPrimitiveChild(transfer, "m_FixedHeight", "float", &value.m_FixedHeight, 4);
    ReadStyleFlag(transfer, "m_StretchWidth", value.m_StretchWidth);
    ReadStyleFlag(transfer, "m_StretchHeight", value.m_StretchHeight);
}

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
    uint8_t* address = ScriptFieldAddressOrNull(descriptor, context);
    if (address == nullptr)
        return;
    ScriptingObjectPtr object = LoadReference(address);
    if (object == nullptr)
        object = NewConstructedScriptObject(descriptor->valueClass);
    if (object == nullptr)
        return;
    CopyIntoWrapper<Row>(object, value);
    StoreReference(address, object);
    if constexpr (std::is_same<typename Row::Native, GUIStyleRecord>::value)
        CallGUIStyleAfterDeserialize(object);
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
        if (ScriptingObjectPtr element = GetOrCreateArrayElementObject(state.array, i, descriptor->valueClass))
            CopyIntoWrapper<Row>(element, values[static_cast<size_t>(i)]);
    }
    if constexpr (std::is_same<typename Row::Native, GUIStyleRecord>::value)
        for (int32_t i = 0; i < count; ++i)
            CallGUIStyleAfterDeserialize(*ScriptArrayObjectSlot(state.array, i));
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
    uint8_t* address = ScriptFieldAddressOrNull(descriptor, context);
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

void ReadSerializationCallback(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    const ScriptFieldCommand& command = CommandOfDescriptor(descriptor);
    if (command.runsBeforeWrite || context->data == nullptr)
        return;
    if ((CheckedReadTransferOf(context).GetFlags() & kScriptTransferNoSerializationCallbacks) != 0)
        return;
    InvokeSerializationCallback(command, *context);
}

struct CheckedReadRows
{
    template <ScriptFieldTypeRow kRow> static constexpr ScriptFieldRowCallbacks Row()
    {
        constexpr ScriptStoredLayout kLayout = ScriptFieldRowLayout(kRow);
        constexpr bool kBoolean = IsBooleanRow(kRow);
        if constexpr (kLayout == kLayoutString)
            return {&ReadStringField, &ReadStringArray, nullptr};
        else if constexpr (IsWrappedLayout(kLayout))
            return {&ReadWrappedField<WrappedRow<kLayout>>, &ReadWrappedArray<WrappedRow<kLayout>>, nullptr};
        else if constexpr (IsPrimitiveLayout(kLayout))
            return {&ReadValueField<kLayout, kBoolean>, &ReadArrayField<kLayout, kBoolean>,
                    &ReadFixedBufferField<kLayout, kBoolean>};
        else
            return {&ReadValueField<kLayout, false>, &ReadArrayField<kLayout, false>, nullptr};
    }
};
} // namespace

void BuildScriptCheckedReadTable(ScriptFieldTransferTable& table)
{
    const ScriptFieldKindCallbacks kind = {&ScriptRowCallbacksOf<CheckedReadRows>,
                                           &ReadSerializationCallback,
                                           &ReadArrayFieldAndStoreBack,
                                           &ReadNestedField,
                                           &ReadNestedArray,
                                           &ReadReferenceField,
                                           &ReadReferenceArray};
    FillScriptFieldTransferTable(table, kind);
}
