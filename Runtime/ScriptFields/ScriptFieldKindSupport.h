#pragma once
// Small pieces the transfer kinds share with each other and with the command model: only this
// library includes it. Every helper works on its arguments alone, on the thread running the
// command list, and keeps nothing.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"

#include <cstddef>
#include <cstdint>
#include <utility>

// The kind's transfer, as the entry point put it into the context.
template <class Transfer> Transfer& ScriptTransferOf(const ScriptFieldContext* context)
{
    return *static_cast<Transfer*>(context->transfer);
}

inline ScriptingObjectPtr NewManagedString(const core::string& text)
{
    return reinterpret_cast<ScriptingObjectPtr>(
        ManagedRuntime::NewStringWithLength(text.c_str(), static_cast<int>(text.size())));
}

// A stored matrix lists its floats row by row (element storedIndex is row * 4 + column); the
// managed matrix keeps them column by column. The index of that float in the managed matrix.
constexpr int ManagedMatrixIndex(int storedIndex)
{
    return (storedIndex % 4) * 4 + storedIndex / 4;
}

// Member names of the stored layouts, in the order their values lie in managed memory.
inline constexpr const char* kScriptLayoutXYZW[] = {"x", "y", "z", "w"};
inline constexpr const char* kScriptLayoutRGBA[] = {"r", "g", "b", "a"};
inline constexpr const char* kScriptLayoutRectMembers[] = {"x", "y", "width", "height"};
// In stored order, row by row.
inline constexpr const char* kScriptLayoutMatrixMembers[] = {"e00", "e01", "e02", "e03", "e10", "e11", "e12", "e13",
                                                             "e20", "e21", "e22", "e23", "e30", "e31", "e32", "e33"};

// The stored form of a row's value: primitives first, then the engine structs, then the values
// kept behind a managed reference.
enum ScriptStoredLayout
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
    kLayoutString,
    kLayoutAnimationCurve,
    kLayoutGradient,
    kLayoutRectOffset,
    kLayoutGUIStyle,
};

constexpr ScriptStoredLayout ScriptFieldRowLayout(ScriptFieldTypeRow row)
{
#define VIREL_SCRIPT_FIELD_SYSTEM_ROW_LAYOUT(Name, layout, metaFlags) kLayout##layout,
#define VIREL_SCRIPT_FIELD_ENGINE_ROW_LAYOUT(Name, layout) kLayout##layout,
    constexpr ScriptStoredLayout kLayouts[] = {VIREL_SCRIPT_FIELD_TYPE_ROWS(
        VIREL_SCRIPT_FIELD_SYSTEM_ROW_LAYOUT, VIREL_SCRIPT_FIELD_ENGINE_ROW_LAYOUT) kLayoutGUIStyle};
#undef VIREL_SCRIPT_FIELD_SYSTEM_ROW_LAYOUT
#undef VIREL_SCRIPT_FIELD_ENGINE_ROW_LAYOUT
    static_assert(sizeof(kLayouts) / sizeof(kLayouts[0]) == kScriptFieldTypeRowCount, "one layout a row");
    return kLayouts[row < kScriptFieldTypeRowCount ? row : 0];
}

// A stored bool is one byte that may hold anything after damage; a managed bool must only ever
// hold 0 or 1, so every kind that reads turns the bytes of the Boolean row into that.
constexpr bool IsBooleanRow(ScriptFieldTypeRow row)
{
    return row == kScriptFieldRowBoolean;
}

inline void NormaliseStoredBools(uint8_t* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        values[i] = values[i] != 0 ? 1 : 0;
}

constexpr bool IsPrimitiveLayout(ScriptStoredLayout layout)
{
    return layout <= kLayoutDouble;
}

// Values kept behind a managed reference: a string, or a managed object wrapping a native value.
constexpr bool IsReferenceLayout(ScriptStoredLayout layout)
{
    return layout >= kLayoutString;
}

// A managed object wrapping a native value, which is transferred whole.
constexpr bool IsWrappedLayout(ScriptStoredLayout layout)
{
    return layout > kLayoutString;
}

class AnimationCurve;
class Gradient;
struct RectOffset;
struct GUIStyleRecord;

// The native type a wrapped layout's managed object holds.
template <ScriptStoredLayout kLayout> struct WrappedNativeOf;
template <> struct WrappedNativeOf<kLayoutAnimationCurve>
{
    typedef AnimationCurve Type;
};
template <> struct WrappedNativeOf<kLayoutGradient>
{
    typedef Gradient Type;
};
template <> struct WrappedNativeOf<kLayoutRectOffset>
{
    typedef RectOffset Type;
};
template <> struct WrappedNativeOf<kLayoutGUIStyle>
{
    typedef GUIStyleRecord Type;
};

// Bytes one value takes in managed memory and, for the fixed layouts, in the streamed form; 0 for
// the layouts kept behind a reference.
constexpr size_t StoredLayoutWidth(ScriptStoredLayout layout)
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
    case kLayoutString:
    case kLayoutAnimationCurve:
    case kLayoutGradient:
    case kLayoutRectOffset:
    case kLayoutGUIStyle:
        break;
    }
    return 0;
}

// The type name a stored node of the layout carries.
constexpr const char* StoredLayoutTypeName(ScriptStoredLayout layout)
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
    case kLayoutString:
        return "string";
    case kLayoutAnimationCurve:
        return "AnimationCurve";
    case kLayoutGradient:
        return "Gradient";
    case kLayoutRectOffset:
        return "RectOffset";
    case kLayoutGUIStyle:
        return "GUIStyle";
    }
    return "";
}

// A kind whose callbacks follow from the row at compile time: Rows::Row<kRow>() gives them.
// Pass &ScriptRowCallbacksOf<Rows> to FillScriptFieldTypeEntries.
template <class Rows, size_t... kRows>
ScriptFieldRowCallbacks ScriptRowCallbacksAt(ScriptFieldTypeRow row, std::index_sequence<kRows...>)
{
    static constexpr ScriptFieldRowCallbacks kCallbacks[] = {Rows::template Row<ScriptFieldTypeRow(kRows)>()...};
    return row < kScriptFieldTypeRowCount ? kCallbacks[row] : ScriptFieldRowCallbacks{};
}

template <class Rows> ScriptFieldRowCallbacks ScriptRowCallbacksOf(ScriptFieldTypeRow row)
{
    return ScriptRowCallbacksAt<Rows>(row, std::make_index_sequence<kScriptFieldTypeRowCount>());
}
