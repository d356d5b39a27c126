/*
 * Fills a table that pairs managed classes with functions adding type-tree nodes for fields of
 * those classes. Value rows are template instances over a layout, which end in DescribeLayout;
 * array fields enter through DescribeArrayDispatch, which hands over to the descriptor's
 * elementTransfer. Nested classes run their own commands between a begin and an end call, so the
 * nodes of their fields become children. What the handlers share is the transfer carried by the
 * context, and its current node is the only position they have: each BeginTransfer or
 * BeginArrayTransfer needs its matching end before the handler returns, or later fields land under
 * the wrong parent.
 */
#include "Runtime/Serialize/ScriptFields/ScriptFieldSerialization.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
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

// One layout of the stored form. Every row of the kind table names one.
enum LayoutKind
{
    // Classes may share a layout: Boolean and Byte both use kLayoutUInt8, Char and UInt16 both use
    // kLayoutUInt16. A new enumerator also needs a case in DescribeLayout, whose switch has no
    // default and would add no node for it.
    kLayoutInt,
    kLayoutUInt8,
    kLayoutFloat,
    kLayoutString,
    kLayoutVector3f,
    kLayoutInt3,
    kLayoutVector2f,
    kLayoutInt2,
    kLayoutQuaternionf,
    kLayoutColorRGBA,
    kLayoutAABB,
    kLayoutBoundsInt,
    kLayoutSInt16,
    kLayoutSInt64,
    kLayoutUInt16,
    kLayoutVector4f,
    kLayoutRectf,
    kLayoutRectInt,
    kLayoutMatrix4x4f,
    kLayoutColorRGBA32,
    kLayoutBitField,
    kLayoutPropertyName,
    kLayoutAnimationCurve,
    kLayoutGradient,
    kLayoutRectOffset,
    kLayoutSInt8,
    kLayoutUInt32,
    kLayoutUInt64,
    kLayoutDouble,
};

// The 1- and 2-byte values leave the stream unaligned: whoever holds them aligns after them.
constexpr bool IsFollowedByAlign(LayoutKind layout)
{
    // DescribeValueField and DescribeArrayField ask this after closing their node. Layouts that
    // align themselves, such as strings and gradients, must stay out of the list, or they would be
    // aligned twice.
    return layout == kLayoutUInt8 || layout == kLayoutSInt8 || layout == kLayoutSInt16 || layout == kLayoutUInt16;
}

// The cast checks nothing at run time, so the handlers of this table may only run with a context
// whose transfer is a TypeTreeTransfer.
TypeTreeTransfer& TypeTreeTransferOf(const ScriptFieldContext* context)
{
    return *static_cast<TypeTreeTransfer*>(context->transfer);
}

// Members are described at their place in the managed value when there is one, so that the
// tree's byte offsets point into the managed instance; without data the offsets stay unset.
const void* MemberAddress(const void* base, size_t offset)
{
    // Null has to stay null: adding 12 to a null base would give a non-null address, which
    // BasicLeaf would then take for real storage.
    return base != nullptr ? static_cast<const uint8_t*>(base) + offset : nullptr;
}

// Leaves go through TransferBasicData so that their type names and sizes come from the one
// place that knows them. The transfer only takes the value's address, never its contents, so a
// field's own storage can stand for it; without data a local stand-in does.
template <typename T>
void BasicLeaf(TypeTreeTransfer& transfer, const char* name, uint32_t metaFlags, const void* address = nullptr)
{
    T standIn{};
    // Addresses travel as const void* because nothing here writes through them; the const_cast
    // only serves to form the reference that is passed on. T must match the type stored at the
    // address.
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

// Callers take a prefix by count: 2 gives x and y, 3 stops at z. The order matters as well as the
// names, since Floats and Ints derive each offset from the index.
const char* const kXYZW[] = {"x", "y", "z", "w"};
const char* const kRGBA[] = {"r", "g", "b", "a"};
const char* const kRectMembers[] = {"x", "y", "width", "height"};
const char* const kRectOffsetMembers[] = {"m_Left", "m_Right", "m_Top", "m_Bottom"};
// Indexed as row * 4 + column, so e12 is entry 1 * 4 + 2 = 6.
const char* const kMatrixMembers[] = {"e00", "e01", "e02", "e03", "e10", "e11", "e12", "e13",
                                      "e20", "e21", "e22", "e23", "e30", "e31", "e32", "e33"};
const char* const kGradientKeys[] = {"key0", "key1", "key2", "key3", "key4", "key5", "key6", "key7"};
const char* const kGradientColorTimes[] = {"ctime0", "ctime1", "ctime2", "ctime3",
                                           "ctime4", "ctime5", "ctime6", "ctime7"};
const char* const kGradientAlphaTimes[] = {"atime0", "atime1", "atime2", "atime3",
                                           "atime4", "atime5", "atime6", "atime7"};

// Leaves the node open so that the caller can add members; the caller must close it with
// EndTransfer.
void OpenCompact(TypeTreeTransfer& transfer, const char* name, const char* typeName, uint32_t metaFlags,
                 const void* address)
{
    transfer.BeginTransfer(name, typeName, address, metaFlags | kMetaCompactLayout);
}

// The metaFlags belong to the outer node and the memberFlags to each leaf, so flags from a
// descriptor do not spread to the members. The address serves both the node and its first member,
// which start at the same byte.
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
    // The components carry member flag 1, where the vector layouts pass 0; the flags are part of
    // the description, so the two cannot be swapped freely.
    DescribeCompact(transfer, name, "ColorRGBA", kRGBA, 4, false, metaFlags, 1, address);
}

void DescribeVector3f(TypeTreeTransfer& transfer, const char* name, uint32_t metaFlags, const void* address)
{
    DescribeCompact(transfer, name, "Vector3f", kXYZW, 3, false, metaFlags, 0, address);
}

void DescribeInt3(TypeTreeTransfer& transfer, const char* name, uint32_t metaFlags, const void* address)
{
    DescribeCompact(transfer, name, "int3_storage", kXYZW, 3, true, metaFlags, 0, address);
}

// Only the outer node gets the address: a managed string field holds a reference, so the
// characters are not at an offset from it. The Align comes after the array closes but inside the
// string node, which is why IsFollowedByAlign is false for strings.
void DescribeString(TypeTreeTransfer& transfer, const char* name, uint32_t metaFlags, const void* address)
{
    transfer.BeginTransfer(name, "string", address, metaFlags);
    transfer.BeginArrayTransfer("Array", "Array", nullptr, 1);
    BasicLeaf<char>(transfer, "data", 0);
    transfer.EndArrayTransfer();
    transfer.Align();
    transfer.EndTransfer();
}

// The nesting is curve, m_Curve, Array, then a single Keyframe of four floats. Everything below
// the outer node gets a null address, because the managed field refers to a curve object and does
// not contain the keys.
void DescribeAnimationCurve(TypeTreeTransfer& transfer, const char* name, uint32_t metaFlags, const void* address)
{
    static const char* const kKeyMembers[] = {"time", "value", "inSlope", "outSlope"};
    transfer.BeginTransfer(name, "AnimationCurve", address, metaFlags);
    transfer.SetVersion(2);
    transfer.BeginTransfer("m_Curve", "vector", nullptr, 1);
    transfer.BeginArrayTransfer("Array", "Array", nullptr, 0);
    transfer.BeginTransfer("data", "Keyframe", nullptr, 0);
    // This version is for the Keyframe node opened just above, while the earlier call was for the
    // curve itself. Each SetVersion has to follow its own BeginTransfer, before other nodes are
    // opened.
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

// All eight colour keys and all sixteen times are described, however many keys a gradient uses;
// the two count members at the end exist for that. No member gets an address, since the managed
// field holds only a reference.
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
    // One Align is enough for the 2-byte times and the 1-byte counts. The colours take 8 * 16 =
    // 128 bytes, the times 16 * 2 = 32 and the mode 4, so everything up to there ends on a
    // multiple of 4; only the two counts, ending at byte 166, leave it.
    transfer.Align();
    transfer.EndTransfer();
}

// Describes one value of the layout as the node `name` (and its members) under the current node;
// the align that the 1- and 2-byte layouts need is left to the caller. The address, when not
// null, is the value's place in managed memory.
void DescribeLayout(TypeTreeTransfer& transfer, LayoutKind layout, const char* name, uint32_t metaFlags,
                    const void* address)
{
    // Used both for whole fields, with the field's name and address, and for array elements, with
    // the name "data" and a null address. Each case must therefore work without an address and
    // leave the transfer at the node where it found it.
    switch (layout)
    {
    case kLayoutInt:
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
        DescribeCompact(transfer, name, "Vector2f", kXYZW, 2, false, metaFlags, 0, address);
        return;
    case kLayoutInt2:
        DescribeCompact(transfer, name, "int2_storage", kXYZW, 2, true, metaFlags, 0, address);
        return;
    case kLayoutQuaternionf:
        DescribeCompact(transfer, name, "Quaternionf", kXYZW, 4, false, metaFlags, 0, address);
        return;
    case kLayoutColorRGBA:
        DescribeColorRGBA(transfer, name, metaFlags, address);
        return;
    case kLayoutAABB:
        // The compact flag is on the two Vector3f children and not on this node. The extent starts
        // at byte 12, after the three 4-byte floats of the centre.
        transfer.BeginTransfer(name, "AABB", address, metaFlags);
        DescribeVector3f(transfer, "m_Center", 0, MemberAddress(address, 0));
        DescribeVector3f(transfer, "m_Extent", 0, MemberAddress(address, 12));
        transfer.EndTransfer();
        return;
    case kLayoutBoundsInt:
        // Same arrangement as the AABB but with integer members: the size follows the position's
        // three 4-byte integers at byte 12.
        transfer.BeginTransfer(name, "BoundsInt", address, metaFlags);
        DescribeInt3(transfer, "m_Position", 0, MemberAddress(address, 0));
        DescribeInt3(transfer, "m_Size", 0, MemberAddress(address, 12));
        transfer.EndTransfer();
        return;
    case kLayoutVector4f:
        DescribeCompact(transfer, name, "Vector4f", kXYZW, 4, false, metaFlags, 0, address);
        return;
    case kLayoutRectf:
        // The members hang directly under this node without the compact flag, so DescribeCompact
        // cannot be used. Unlike RectInt below, this layout also sets a version.
        transfer.BeginTransfer(name, "Rectf", address, metaFlags);
        transfer.SetVersion(2);
        Floats(transfer, kRectMembers, 4, 0, address);
        transfer.EndTransfer();
        return;
    case kLayoutRectInt:
        transfer.BeginTransfer(name, "RectInt", address, metaFlags);
        Ints(transfer, kRectMembers, 4, 0, address);
        transfer.EndTransfer();
        return;
    case kLayoutMatrix4x4f:
        // Floats cannot be used here, because name order and memory order differ: e01 (row 0,
        // column 1) lies at (1 * 4 + 0) * 4 = byte 16, while e10 lies at byte 4.
        transfer.BeginTransfer(name, "Matrix4x4f", address, metaFlags);
        // Named row by row; the managed matrix keeps its floats column by column.
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                BasicLeaf<float>(transfer, kMatrixMembers[row * 4 + column], 0,
                                 MemberAddress(address, static_cast<size_t>(column * 4 + row) * 4));
        transfer.EndTransfer();
        return;
    case kLayoutColorRGBA32:
        // The type name is the same as that of the four-float colour. The version and the single
        // "rgba" member are what tell the two apart in a tree.
        transfer.BeginTransfer(name, "ColorRGBA", address, metaFlags);
        transfer.SetVersion(2);
        BasicLeaf<uint32_t>(transfer, "rgba", 1, address);
        transfer.EndTransfer();
        return;
    case kLayoutBitField:
        // The bits are the mask's only described member, so the node and the leaf share one
        // address.
        transfer.BeginTransfer(name, "BitField", address, metaFlags);
        transfer.SetVersion(2);
        BasicLeaf<uint32_t>(transfer, "m_Bits", kMetaLayerMaskBits, address);
        transfer.EndTransfer();
        return;
    case kLayoutPropertyName:
        // The type name is "string", yet the content is a single 4-byte id with no Array below it.
        // Code that goes by the type name alone would confuse it with kLayoutString.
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
        // Passing the address on would place m_Top 8 bytes past the start of the reference, in
        // whatever follows the field.
        Ints(transfer, kRectOffsetMembers, 4, 0, nullptr);
        transfer.EndTransfer();
        return;
    }
}

// Null data is a normal case here, for instance inside the elements of DescribeNestedArray. The
// nodes are still added, only without an address.
const void* FieldAddressOrNull(const ScriptFieldDescriptor* descriptor, const ScriptFieldContext* context)
{
    return context->data != nullptr ? ScriptFieldAddress(descriptor, context) : nullptr;
}

// Taking the layout as a template argument gives every instance the plain handler signature that a
// table row stores, with no need to look the layout up from the descriptor.
template <LayoutKind kLayout>
void DescribeValueField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    TypeTreeTransfer& transfer = TypeTreeTransferOf(context);
    DescribeLayout(transfer, kLayout, descriptor->fieldName, descriptor->metaFlags,
                   FieldAddressOrNull(descriptor, context));
    if (IsFollowedByAlign(kLayout))
        transfer.Align();
}

// Arrays, lists and fixed buffers of a row: "vector", its "Array" with "size" and one "data".
template <LayoutKind kLayout>
void DescribeArrayField(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    // The array's contents and length are never consulted, so context->arrayState goes unused.
    // That also lets the same function serve as the fixed-buffer handler in AddRow.
    TypeTreeTransfer& transfer = TypeTreeTransferOf(context);
    transfer.BeginTransfer(descriptor->fieldName, "vector", FieldAddressOrNull(descriptor, context),
                           descriptor->metaFlags);
    transfer.BeginArrayTransfer("Array", "Array", nullptr, 0);
    // The descriptor's meta flags are on the outer node, so the element gets 0. Its address is
    // null because the elements of a managed array do not lie inside the field.
    DescribeLayout(transfer, kLayout, "data", 0, nullptr);
    transfer.EndArrayTransfer();
    // Closes the array's data. For the 1- and 2-byte layouts a second Align follows after the
    // vector node has ended, the same one that a single value of the layout gets.
    transfer.Align();
    transfer.EndTransfer();
    if (IsFollowedByAlign(kLayout))
        transfer.Align();
}

// "PPtr<$" + class name + ">", built in full whatever the length of the name.
core::string ReferenceTypeName(ScriptingClassPtr klass)
{
    // A class named Transform gives "PPtr<$Transform>"; a null class or a null name gives
    // "PPtr<$>".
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
    // Kept in a local because c_str() points into it: passing the temporary's pointer through a
    // variable instead would leave it dangling before BeginTransfer runs.
    const core::string typeName = ReferenceTypeName(descriptor->valueClass);
    transfer.BeginTransfer(descriptor->fieldName, typeName.c_str(), FieldAddressOrNull(descriptor, context),
                           descriptor->metaFlags);
    transfer.TransferPPtr();
    transfer.EndTransfer();
}

// The reference type names the "data" node, while the field's own node is a plain "vector". No
// Align follows the array, unlike in DescribeArrayField; the shape has to match the streamed
// write, so adding one here alone would make the two disagree.
void DescribeReferenceArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    TypeTreeTransfer& transfer = TypeTreeTransferOf(context);
    const core::string typeName = ReferenceTypeName(descriptor->valueClass);
    transfer.BeginTransfer(descriptor->fieldName, "vector", FieldAddressOrNull(descriptor, context),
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
    // Taking the sub-commands moves the outer cursor past them. Otherwise the outer run would go
    // on to describe the nested fields a second time, as siblings of this node.
    ScriptCommandCursor subCommands = TakeNestedCommands(descriptor, *context);
    TypeTreeTransfer& transfer = TypeTreeTransferOf(context);
    transfer.BeginTransfer(descriptor->fieldName, descriptor->typeName, FieldAddressOrNull(descriptor, context),
                           descriptor->metaFlags);
    // Must stay between the begin and end calls, since that is what makes the nested fields
    // children of this node. A nested class without commands still gets its own, empty node.
    RunNestedCommands(subCommands, context->transfer, target);
    transfer.EndTransfer();
}

// Differs from the value arrays in its names: the outer node takes the descriptor's
// elementTypeName instead of "vector", and "data" takes the element class's name, or "Generic
// Mono" when there is none. The sub-commands are run once, not once per element.
void DescribeNestedArray(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    ScriptCommandCursor subCommands = TakeNestedCommands(descriptor, *context);
    TypeTreeTransfer& transfer = TypeTreeTransferOf(context);
    transfer.BeginTransfer(descriptor->fieldName, descriptor->elementTypeName, FieldAddressOrNull(descriptor, context),
                           descriptor->metaFlags);
    transfer.BeginArrayTransfer("Array", "Array", nullptr, 0);
    const char* elementName =
        descriptor->valueClass != nullptr ? ManagedRuntime::GetClassName(descriptor->valueClass) : nullptr;
    transfer.BeginTransfer("data", elementName != nullptr ? elementName : "Generic Mono", nullptr, 0);
    // One element without data describes them all.
    ScriptFieldContext element = {};
    element.dataIsObject = 0;
    // The null carries down: fields of the element get null from FieldAddressOrNull, and an array
    // field inside it skips its accessor in DescribeArrayDispatch but still adds its nodes.
    element.data = nullptr;
    element.klass = descriptor->valueClass;
    element.inlineOffset = -1;
    element.commandCursor = context->commandCursor;
    // The handlers of the sub-commands find the tree through their context, so the element must
    // carry the same transfer for its nodes to land under "data".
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
    // Without data there is no managed object to read the array from, and the state stays
    // {nullptr, -1}. The array handlers of this table do not look at the state, so they describe
    // the same nodes either way.
    if (context->data != nullptr)
    {
        ScriptArrayAccessor accessor;
        accessor.Init(*context, descriptor->field);
        state = accessor.Get();
    }
    // Works on a copy so that the pointer to the local state never ends up in the caller's
    // context, where it would dangle after the return.
    ScriptFieldContext elementContext = *context;
    elementContext.arrayState = &state;
    // A descriptor with no element transfer adds no node at all for its field.
    if (descriptor->elementTransfer != nullptr)
        descriptor->elementTransfer(descriptor, &elementContext);
}

// Generating a tree never runs a script's serialization callbacks.
void IgnoreSerializationCallback(const ScriptFieldDescriptor*, ScriptFieldContext*) {}

// Returns null when the core library image is not available; AddRow accepts that and skips the
// row.
ScriptingClassPtr CorlibSystemClass(const char* name)
{
    ScriptingImagePtr corlib = ManagedRuntime::GetCorlibImage();
    return corlib != nullptr ? ManagedRuntime::FindClassInImage(corlib, "System", name) : nullptr;
}

// Fixed buffers are described exactly like arrays, so both slots hold the same function. Callers
// pass true for the primitive types that C# allows in a fixed buffer; for other rows the slot
// stays null.
template <LayoutKind kLayout>
void AddRow(ScriptFieldTransferTable& table, ScriptingClassPtr klass, bool hasFixedBuffer, uint32_t metaFlags = 0)
{
    // A class the loaded assemblies lack gets no row: a null class must never match a field.
    if (klass == nullptr)
        return;
    ScriptFieldTypeEntry entry = {klass,
                                  &DescribeValueField<kLayout>,
                                  &DescribeArrayField<kLayout>,
                                  hasFixedBuffer ? &DescribeArrayField<kLayout> : nullptr,
                                  metaFlags,
                                  false};
    table.entries.push_back(entry);
}
} // namespace

// Rebuilds the table from scratch: the entries are cleared first, so a second call leaves no
// duplicate rows. The rows follow the same order as in BuildScriptRemapTable, and a row added to
// one table needs its counterpart in the other.
void BuildScriptTypeTreeTable(ScriptFieldTransferTable& table)
{
    const CoreModuleClassCache* core = GetCoreModuleClassCache();
    // Stands in when there is no class cache. Its members are all null, so AddRow drops those rows
    // and only the core library types remain.
    const CoreModuleClassCache empty = {};
    const CoreModuleClassCache& classes = core != nullptr ? *core : empty;
    table.entries.clear();

    AddRow<kLayoutInt>(table, CorlibSystemClass("Int32"), true);
    // Shares its layout with Byte but carries a meta flag that Byte does not, so the two rows
    // cannot be merged. Char and UInt16 differ in the same way.
    AddRow<kLayoutUInt8>(table, CorlibSystemClass("Boolean"), true, kScriptFieldMetaBoolean);
    AddRow<kLayoutFloat>(table, CorlibSystemClass("Single"), true);
    AddRow<kLayoutString>(table, CorlibSystemClass("String"), false);
    AddRow<kLayoutVector3f>(table, classes.m_Vector3, false);
    AddRow<kLayoutInt3>(table, classes.m_Vector3Int, false);
    AddRow<kLayoutVector2f>(table, classes.m_Vector2, false);
    AddRow<kLayoutInt2>(table, classes.m_Vector2Int, false);
    AddRow<kLayoutQuaternionf>(table, classes.m_Quaternion, false);
    AddRow<kLayoutColorRGBA>(table, classes.m_Color, false);
    AddRow<kLayoutAABB>(table, classes.m_Bounds, false);
    AddRow<kLayoutBoundsInt>(table, classes.m_BoundsInt, false);
    AddRow<kLayoutUInt8>(table, CorlibSystemClass("Byte"), true);
    AddRow<kLayoutSInt16>(table, CorlibSystemClass("Int16"), true);
    AddRow<kLayoutSInt64>(table, CorlibSystemClass("Int64"), true);
    AddRow<kLayoutUInt16>(table, CorlibSystemClass("Char"), true, kScriptFieldMetaChar);
    AddRow<kLayoutVector4f>(table, classes.m_Vector4, false);
    AddRow<kLayoutRectf>(table, classes.m_Rect, false);
    AddRow<kLayoutRectInt>(table, classes.m_RectInt, false);
    AddRow<kLayoutMatrix4x4f>(table, classes.m_Matrix4x4, false);
    AddRow<kLayoutColorRGBA32>(table, classes.m_Color32, false);
    AddRow<kLayoutBitField>(table, classes.m_LayerMask, false);
    AddRow<kLayoutPropertyName>(table, classes.m_PropertyName, false);
    AddRow<kLayoutAnimationCurve>(table, classes.m_AnimationCurve, false);
    AddRow<kLayoutGradient>(table, classes.m_Gradient, false);
    AddRow<kLayoutRectOffset>(table, classes.m_RectOffset, false);
    AddRow<kLayoutSInt8>(table, CorlibSystemClass("SByte"), true);
    AddRow<kLayoutUInt16>(table, CorlibSystemClass("UInt16"), true);
    AddRow<kLayoutUInt32>(table, CorlibSystemClass("UInt32"), true);
    AddRow<kLayoutUInt64>(table, CorlibSystemClass("UInt64"), true);
    AddRow<kLayoutDouble>(table, CorlibSystemClass("Double"), true);
    // The style row needs the immediate-mode GUI module's style class, which no module here
    // provides yet; without it a GUIStyle field has no command and no node.

    table.serializationCallback = &IgnoreSerializationCallback;
    // Array fields start here, and the array functions stored in the rows are meant to be reached
    // through the descriptor's elementTransfer, after the state has been set up.
    table.arrayField = &DescribeArrayDispatch;
    // The class is null because this entry is not tied to one class; the handlers take the actual
    // class from the descriptor.
    table.nestedClassEntry = {nullptr, &DescribeNestedField, &DescribeNestedArray, nullptr, 0, false};
    // Without a class cache m_Object is null here too, though unlike the rows the entry itself is
    // still filled in.
    table.engineObjectEntry = {classes.m_Object, &DescribeReferenceField, &DescribeReferenceArray, nullptr, 0, true};
}
