#include "Runtime/ScriptFields/ScriptFieldSerialization.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/ScriptFields/ScriptFieldKindSupport.h"
#include "Runtime/ScriptFields/ScriptFieldNativeTypes.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <cstddef>
#include <cstdint>

// The type-tree kind: every command describes its field as nodes of the TypeTreeTransfer's tree,
// in exactly the shape the streamed write gives its bytes, so that a stored tree can be compared
// with the class's current one and the converting read can find every field by name. No value of
// a field is read; arrays always describe exactly one element, whatever their length.

namespace
{
// Marks the compact vector and colour layouts.
const uint32_t kMetaCompactLayout = 0x200000;
// The layer mask's bits member.
const uint32_t kMetaLayerMaskBits = 0x400001;

// The 1- and 2-byte values leave the stream unaligned: whoever holds them aligns after them.
constexpr bool IsFollowedByAlign(ScriptStoredLayout layout)
{
    return layout == kLayoutUInt8 || layout == kLayoutSInt8 || layout == kLayoutSInt16 || layout == kLayoutUInt16;
}

TypeTreeTransfer& TypeTreeTransferOf(const ScriptFieldContext* context)
{
    return ScriptTransferOf<TypeTreeTransfer>(context);
}

// Members are described at their place in the managed value when there is one, so that the
// tree's byte offsets point into the managed instance; without data the offsets stay unset.
const void* MemberAddress(const void* base, size_t offset)
{
    return base != nullptr ? static_cast<const uint8_t*>(base) + offset : nullptr;
}

// Leaves go through TransferBasicData so that their type names and sizes come from the one
// place that knows them. The transfer only takes the value's address, never its contents, so a
// field's own storage can stand for it; without data a local stand-in does.
template <typename T>
void BasicLeaf(TypeTreeTransfer& transfer, const char* name, uint32_t metaFlags, const void* address = nullptr)
{
    T standIn{};
    T& value = address != nullptr ? *static_cast<T*>(const_cast<void*>(address)) : standIn;
    transfer.TransferBasicData(value, name, metaFlags);
}

// Consecutive 4-byte members, laid out in the managed struct in the order named.
void Floats(TypeTreeTransfer& transfer, const char* const* names, int count, uint32_t metaFlags, const void* base)
{
    for (int i = 0; i < count; ++i)
        BasicLeaf<float>(transfer, names[i], metaFlags, MemberAddress(base, 4 * static_cast<size_t>(i)));
}

void Ints(TypeTreeTransfer& transfer, const char* const* names, int count, uint32_t metaFlags, const void* base)
{
    for (int i = 0; i < count; ++i)
        BasicLeaf<int32_t>(transfer, names[i], metaFlags, MemberAddress(base, 4 * static_cast<size_t>(i)));
}

const char* const kRectOffsetMembers[] = {"m_Left", "m_Right", "m_Top", "m_Bottom"};
const char* const kGradientKeys[] = {"key0", "key1", "key2", "key3", "key4", "key5", "key6", "key7"};
const char* const kGradientColorTimes[] = {"ctime0", "ctime1", "ctime2", "ctime3",
                                           "ctime4", "ctime5", "ctime6", "ctime7"};
const char* const kGradientAlphaTimes[] = {"atime0", "atime1", "atime2", "atime3",
                                           "atime4", "atime5", "atime6", "atime7"};

void OpenCompact(TypeTreeTransfer& transfer, const char* name, const char* typeName, uint32_t metaFlags,
                 const void* address)
{
    transfer.BeginTransfer(name, typeName, address, metaFlags | kMetaCompactLayout);
}

void DescribeCompact(TypeTreeTransfer& transfer, const char* name, const char* typeName, const char* const* members,
                     int count, bool integers, uint32_t metaFlags, uint32_t memberFlags, const void* address)
{
    OpenCompact(transfer, name, typeName, metaFlags, address);
    if (integers)
        Ints(transfer, members, count, memberFlags, address);
    else
        Floats(transfer, members, count, memberFlags, address);
    transfer.EndTransfer();
}

void DescribeColorRGBA(TypeTreeTransfer& transfer, const char* name, uint32_t metaFlags, const void* address)
{
    DescribeCompact(transfer, name, "ColorRGBA", kScriptLayoutRGBA, 4, false, metaFlags, 1, address);
}

void DescribeVector3f(TypeTreeTransfer& transfer, const char* name, uint32_t metaFlags, const void* address)
{
    DescribeCompact(transfer, name, "Vector3f", kScriptLayoutXYZW, 3, false, metaFlags, 0, address);
}

void DescribeInt3(TypeTreeTransfer& transfer, const char* name, uint32_t metaFlags, const void* address)
{
    DescribeCompact(transfer, name, "int3_storage", kScriptLayoutXYZW, 3, true, metaFlags, 0, address);
}

void DescribeString(TypeTreeTransfer& transfer, const char* name, uint32_t metaFlags, const void* address)
{
    transfer.BeginTransfer(name, "string", address, metaFlags);
    transfer.BeginArrayTransfer("Array", "Array", nullptr, 1);
    BasicLeaf<char>(transfer, "data", 0);
    transfer.EndArrayTransfer();
    transfer.Align();
    transfer.EndTransfer();
}

void DescribeAnimationCurve(TypeTreeTransfer& transfer, const char* name, uint32_t metaFlags, const void* address)
{
    static const char* const kKeyMembers[] = {"time", "value", "inSlope", "outSlope"};
    transfer.BeginTransfer(name, "AnimationCurve", address, metaFlags);
    transfer.SetVersion(2);
    transfer.BeginTransfer("m_Curve", "vector", nullptr, 1);
    transfer.BeginArrayTransfer("Array", "Array", nullptr, 0);
    transfer.BeginTransfer("data", "Keyframe", nullptr, 0);
    transfer.SetVersion(2);
    Floats(transfer, kKeyMembers, 4, 0, nullptr);
    transfer.EndTransfer();
    transfer.EndArrayTransfer();
    transfer.Align();
    transfer.EndTransfer();
    BasicLeaf<int32_t>(transfer, "m_PreInfinity", 1);
    BasicLeaf<int32_t>(transfer, "m_PostInfinity", 1);
    BasicLeaf<int32_t>(transfer, "m_RotationOrder", 1);
    transfer.EndTransfer();
}

void DescribeGradient(TypeTreeTransfer& transfer, const char* name, uint32_t metaFlags, const void* address)
{
    transfer.BeginTransfer(name, "Gradient", address, metaFlags);
    transfer.SetVersion(2);
    for (const char* key : kGradientKeys)
        DescribeColorRGBA(transfer, key, 1, nullptr);
    for (const char* time : kGradientColorTimes)
        BasicLeaf<uint16_t>(transfer, time, 1);
    for (const char* time : kGradientAlphaTimes)
        BasicLeaf<uint16_t>(transfer, time, 1);
    BasicLeaf<int32_t>(transfer, "m_Mode", 1);
    BasicLeaf<uint8_t>(transfer, "m_NumColorKeys", 1);
    BasicLeaf<uint8_t>(transfer, "m_NumAlphaKeys", 1);
    transfer.Align();
    transfer.EndTransfer();
}

void DescribeStyleReference(TypeTreeTransfer& transfer, const char* name, const char* typeName)
{
    transfer.BeginTransfer(name, typeName, nullptr, 0);
    transfer.TransferPPtr();
    transfer.EndTransfer();
}

// The style's members carry no flags of their own: the style node's reach them by inheritance.
void DescribeGUIStyle(TypeTreeTransfer& transfer, const char* name, uint32_t metaFlags, const void* address)
{
    transfer.BeginTransfer(name, "GUIStyle", address, metaFlags);
    DescribeString(transfer, "m_Name", 0, nullptr);
    transfer.Align();
    for (const char* state : kGUIStyleStateNames)
    {
        transfer.BeginTransfer(state, "GUIStyleState", nullptr, 0);
        DescribeStyleReference(transfer, "m_Background", "PPtr<Texture2D>");
        DescribeColorRGBA(transfer, "m_TextColor", 0, nullptr);
        transfer.EndTransfer();
    }
    for (const char* offset : kGUIStyleOffsetNames)
    {
        transfer.BeginTransfer(offset, "RectOffset", nullptr, 0);
        Ints(transfer, kRectOffsetMembers, 4, 0, nullptr);
        transfer.EndTransfer();
    }
    DescribeStyleReference(transfer, "m_Font", "PPtr<Font>");
    for (const char* member : {"m_FontSize", "m_FontStyle", "m_Alignment"})
        BasicLeaf<int32_t>(transfer, member, 0);
    BasicLeaf<bool>(transfer, "m_WordWrap", 0);
    BasicLeaf<bool>(transfer, "m_RichText", 0);
    transfer.Align();
    BasicLeaf<int32_t>(transfer, "m_TextClipping", 0);
    BasicLeaf<int32_t>(transfer, "m_ImagePosition", 0);
    DescribeCompact(transfer, "m_ContentOffset", "Vector2f", kScriptLayoutXYZW, 2, false, 0, 0, nullptr);
    BasicLeaf<float>(transfer, "m_FixedWidth", 0);
    BasicLeaf<float>(transfer, "m_FixedHeight", 0);
    BasicLeaf<bool>(transfer, "m_StretchWidth", 0);
    BasicLeaf<bool>(transfer, "m_StretchHeight", 0);
    transfer.Align();
    transfer.EndTransfer();
}

// Describes one value of the layout as the node `name` (and its members) under the current node;
// the align that the 1- and 2-byte layouts need is left to the caller. The address, when not
// null, is the value's place in managed memory.
void DescribeLayout(TypeTreeTransfer& transfer, ScriptStoredLayout layout, const char* name, uint32_t metaFlags,
                    const void* address)
{
    switch (layout)
    {
    case kLayoutInt32:
        BasicLeaf<int32_t>(transfer, name, metaFlags, address);
        return;
    case kLayoutUInt8:
        BasicLeaf<uint8_t>(transfer, name, metaFlags, address);
        return;
    case kLayoutFloat:
        BasicLeaf<float>(transfer, name, metaFlags, address);
        return;
    case kLayoutSInt16:
        BasicLeaf<int16_t>(transfer, name, metaFlags, address);
        return;
    case kLayoutSInt64:
        BasicLeaf<int64_t>(transfer, name, metaFlags, address);
        return;
    case kLayoutUInt16:
        BasicLeaf<uint16_t>(transfer, name, metaFlags, address);
        return;
    case kLayoutSInt8:
        BasicLeaf<int8_t>(transfer, name, metaFlags, address);
        return;
    case kLayoutUInt32:
        BasicLeaf<uint32_t>(transfer, name, metaFlags, address);
        return;
    case kLayoutUInt64:
        BasicLeaf<uint64_t>(transfer, name, metaFlags, address);
        return;
    case kLayoutDouble:
        BasicLeaf<double>(transfer, name, metaFlags, address);
        return;
    case kLayoutString:
        DescribeString(transfer, name, metaFlags, address);
        return;
    case kLayoutVector3f:
        DescribeVector3f(transfer, name, metaFlags, address);
        return;
    case kLayoutInt3:
        DescribeInt3(transfer, name, metaFlags, address);
        return;
    case kLayoutVector2f:
        DescribeCompact(transfer, name, "Vector2f", kScriptLayoutXYZW, 2, false, metaFlags, 0, address);
        return;
    case kLayoutInt2:
        DescribeCompact(transfer, name, "int2_storage", kScriptLayoutXYZW, 2, true, metaFlags, 0, address);
        return;
    case kLayoutQuaternionf:
        DescribeCompact(transfer, name, "Quaternionf", kScriptLayoutXYZW, 4, false, metaFlags, 0, address);
        return;
    case kLayoutColorRGBA:
        DescribeColorRGBA(transfer, name, metaFlags, address);
        return;
    case kLayoutAABB:
        transfer.BeginTransfer(name, "AABB", address, metaFlags);
        DescribeVector3f(transfer, "m_Center", 0, MemberAddress(address, 0));
        DescribeVector3f(transfer, "m_Extent", 0, MemberAddress(address, 12));
        transfer.EndTransfer();
        return;
    case kLayoutBoundsInt:
        transfer.BeginTransfer(name, "BoundsInt", address, metaFlags);
        DescribeInt3(transfer, "m_Position", 0, MemberAddress(address, 0));
        DescribeInt3(transfer, "m_Size", 0, MemberAddress(address, 12));
        transfer.EndTransfer();
        return;
    case kLayoutVector4f:
        DescribeCompact(transfer, name, "Vector4f", kScriptLayoutXYZW, 4, false, metaFlags, 0, address);
        return;
    case kLayoutRectf:
        transfer.BeginTransfer(name, "Rectf", address, metaFlags);
        transfer.SetVersion(2);
        Floats(transfer, kScriptLayoutRectMembers, 4, 0, address);
        transfer.EndTransfer();
        return;
    case kLayoutRectInt:
        transfer.BeginTransfer(name, "RectInt", address, metaFlags);
        Ints(transfer, kScriptLayoutRectMembers, 4, 0, address);
        transfer.EndTransfer();
        return;
    case kLayoutMatrix4x4f:
        transfer.BeginTransfer(name, "Matrix4x4f", address, metaFlags);
        for (int i = 0; i < 16; ++i)
            BasicLeaf<float>(transfer, kScriptLayoutMatrixMembers[i], 0,
                             MemberAddress(address, static_cast<size_t>(ManagedMatrixIndex(i)) * 4));
        transfer.EndTransfer();
        return;
    case kLayoutColorRGBA32:
        transfer.BeginTransfer(name, "ColorRGBA", address, metaFlags);
        transfer.SetVersion(2);
        BasicLeaf<uint32_t>(transfer, "rgba", 1, address);
        transfer.EndTransfer();
        return;
    case kLayoutBitField:
        transfer.BeginTransfer(name, "BitField", address, metaFlags);
        transfer.SetVersion(2);
        BasicLeaf<uint32_t>(transfer, "m_Bits", kMetaLayerMaskBits, address);
        transfer.EndTransfer();
        return;
    case kLayoutPropertyName:
        transfer.BeginTransfer(name, "string", address, metaFlags);
        BasicLeaf<int32_t>(transfer, "id", 0, address);
        transfer.Align();
        transfer.EndTransfer();
        return;
    case kLayoutAnimationCurve:
        DescribeAnimationCurve(transfer, name, metaFlags, address);
        return;
    case kLayoutGradient:
        DescribeGradient(transfer, name, metaFlags, address);
        return;
    case kLayoutRectOffset:
        // The field holds a reference to the wrapper, not the four integers.
        transfer.BeginTransfer(name, "RectOffset", address, metaFlags);
        Ints(transfer, kRectOffsetMembers, 4, 0, nullptr);
        transfer.EndTransfer();
        return;
    case kLayoutGUIStyle:
        // As the offsets: the field holds the wrapper, so no member has an address in it.
        DescribeGUIStyle(transfer, name, metaFlags, address);
        return;
    }
}

template <ScriptStoredLayout kLayout>
void DescribeValueField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    TypeTreeTransfer& transfer = TypeTreeTransferOf(context);
    DescribeLayout(transfer, kLayout, descriptor->fieldName, descriptor->metaFlags,
                   ScriptFieldAddressOrNull(descriptor, context));
    if (IsFollowedByAlign(kLayout))
        transfer.Align();
}

// Arrays, lists and fixed buffers of a row: "vector", its "Array" with "size" and one "data".
template <ScriptStoredLayout kLayout>
void DescribeArrayField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    TypeTreeTransfer& transfer = TypeTreeTransferOf(context);
    transfer.BeginTransfer(descriptor->fieldName, "vector", ScriptFieldAddressOrNull(descriptor, context),
                           descriptor->metaFlags);
    transfer.BeginArrayTransfer("Array", "Array", nullptr, 0);
    DescribeLayout(transfer, kLayout, "data", 0, nullptr);
    transfer.EndArrayTransfer();
    transfer.Align();
    transfer.EndTransfer();
    if (IsFollowedByAlign(kLayout))
        transfer.Align();
}

// "PPtr<$" + class name + ">", built in full whatever the length of the name.
core::string ReferenceTypeName(ScriptingClassPtr klass)
{
    core::string typeName("PPtr<$", kMemTempAlloc);
    const char* className = klass != nullptr ? ManagedRuntime::GetClassName(klass) : nullptr;
    if (className != nullptr)
        typeName += className;
    typeName += ">";
    return typeName;
}

void DescribeReferenceField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    TypeTreeTransfer& transfer = TypeTreeTransferOf(context);
    const core::string typeName = ReferenceTypeName(descriptor->valueClass);
    transfer.BeginTransfer(descriptor->fieldName, typeName.c_str(), ScriptFieldAddressOrNull(descriptor, context),
                           descriptor->metaFlags);
    transfer.TransferPPtr();
    transfer.EndTransfer();
}

void DescribeReferenceArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    TypeTreeTransfer& transfer = TypeTreeTransferOf(context);
    const core::string typeName = ReferenceTypeName(descriptor->valueClass);
    transfer.BeginTransfer(descriptor->fieldName, "vector", ScriptFieldAddressOrNull(descriptor, context),
                           descriptor->metaFlags);
    transfer.BeginArrayTransfer("Array", "Array", nullptr, 0);
    transfer.BeginTransfer("data", typeName.c_str(), nullptr, 0);
    transfer.TransferPPtr();
    transfer.EndTransfer();
    transfer.EndArrayTransfer();
    transfer.EndTransfer();
}

void DescribeNestedField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    // The target first: a null class-typed field receives its new instance even though the tree
    // itself needs no value.
    const ScriptFieldContext target = GetNestedTarget(descriptor, *context);
    ScriptCommandCursor subCommands = TakeNestedCommands(descriptor, *context);
    TypeTreeTransfer& transfer = TypeTreeTransferOf(context);
    transfer.BeginTransfer(descriptor->fieldName, descriptor->typeName, ScriptFieldAddressOrNull(descriptor, context),
                           descriptor->metaFlags);
    RunNestedCommands(subCommands, context->transfer, target);
    transfer.EndTransfer();
}

void DescribeNestedArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    ScriptCommandCursor subCommands = TakeNestedCommands(descriptor, *context);
    TypeTreeTransfer& transfer = TypeTreeTransferOf(context);
    transfer.BeginTransfer(descriptor->fieldName, descriptor->elementTypeName,
                           ScriptFieldAddressOrNull(descriptor, context), descriptor->metaFlags);
    transfer.BeginArrayTransfer("Array", "Array", nullptr, 0);
    const char* elementName =
        descriptor->valueClass != nullptr ? ManagedRuntime::GetClassName(descriptor->valueClass) : nullptr;
    transfer.BeginTransfer("data", elementName != nullptr ? elementName : "Generic Mono", nullptr, 0);
    // One element without data describes them all.
    ScriptFieldContext element = {};
    element.dataIsObject = 0;
    element.data = nullptr;
    element.klass = descriptor->valueClass;
    element.inlineOffset = -1;
    element.commandCursor = context->commandCursor;
    element.transfer = context->transfer;
    element.arrayState = nullptr;
    RunNestedCommands(subCommands, context->transfer, element);
    transfer.EndTransfer();
    transfer.EndArrayTransfer();
    transfer.EndTransfer();
}

void DescribeArrayDispatch(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    // The array's current contents are fetched for the element transfer, which describes one
    // element regardless; nothing is stored back.
    ScriptArrayState state = {nullptr, -1};
    if (context->data != nullptr)
    {
        ScriptArrayAccessor accessor;
        accessor.Init(*context, descriptor->field);
        state = accessor.Get();
    }
    RunArrayElementTransfer(descriptor, *context, state);
}

// Generating a tree never runs a script's serialization callbacks.
void IgnoreSerializationCallback(const ScriptFieldDescriptor*, ScriptFieldContext*) {}

struct TypeTreeRows
{
    // Every row describes its arrays and fixed buffers alike.
    template <ScriptFieldTypeRow kRow> static constexpr ScriptFieldRowCallbacks Row()
    {
        constexpr ScriptStoredLayout kLayout = ScriptFieldRowLayout(kRow);
        return {&DescribeValueField<kLayout>, &DescribeArrayField<kLayout>, &DescribeArrayField<kLayout>};
    }
};
} // namespace

void BuildScriptTypeTreeTable(ScriptFieldTransferTable& table)
{
    const ScriptFieldKindCallbacks kind = {&ScriptRowCallbacksOf<TypeTreeRows>,
                                           &IgnoreSerializationCallback,
                                           &DescribeArrayDispatch,
                                           &DescribeNestedField,
                                           &DescribeNestedArray,
                                           &DescribeReferenceField,
                                           &DescribeReferenceArray};
    FillScriptFieldTransferTable(table, kind);
}
