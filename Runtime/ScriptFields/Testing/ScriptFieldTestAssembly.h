#pragma once
// Test support for the script-field serializer: managed assemblies declared in C++ once per
// process, on the main thread. "VirelEngine.CoreModule.dll" holds the engine classes the
// serializer and its kinds look up through the core module class cache (rebuilt once they are
// declared); "TestScripts.dll" holds script classes with every supported field kind and small
// classes for the edge cases. Both images count as loaded script assemblies. The fixture also
// installs, when nothing else has, the instance-id hook (the managed Object's "m_InstanceID")
// and managed-handle functions so that native test objects can carry managed wrappers.
// The C++ structs below are the managed layouts: tests fill and compare objects through them.
// Managed objects are kept alive only by references on the test's stack.

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/ScriptFields/ScriptFieldNativeTypes.h"

#include <cstdint>
#include <string>
#include <vector>

class AnimationCurve;
class Gradient;
class Object;

namespace scriptfieldtest
{
inline constexpr const char kTestScriptsAssembly[] = "TestScripts.dll";

// Core module value types, in the managed field order.
struct Vector2
{
    float x, y;
};
struct Vector3
{
    float x, y, z;
};
struct Vector4
{
    float x, y, z, w;
};
struct Vector2Int
{
    int32_t m_X, m_Y;
};
struct Vector3Int
{
    int32_t m_X, m_Y, m_Z;
};
struct Quaternion
{
    float x, y, z, w;
};
struct Color
{
    float r, g, b, a;
};
struct Color32
{
    uint8_t r, g, b, a;
};
struct Rect
{
    float m_XMin, m_YMin, m_Width, m_Height;
};
struct RectInt
{
    int32_t m_XMin, m_YMin, m_Width, m_Height;
};
struct Bounds
{
    Vector3 m_Center;
    Vector3 m_Extents;
};
struct BoundsInt
{
    Vector3Int m_Position;
    Vector3Int m_Size;
};
// Column-major: m<row><column>, fields in the order m00, m10, m20, m30, m01, ...
struct Matrix4x4
{
    float m00, m10, m20, m30;
    float m01, m11, m21, m31;
    float m02, m12, m22, m32;
    float m03, m13, m23, m33;
};
struct LayerMask
{
    int32_t m_Mask;
};
struct PropertyName
{
    int32_t id;
};
// ExposedReference<T>: the name it is exposed under and the fallback object.
struct ExposedReference
{
    PropertyName exposedName;
    int32_t padding;
    OzmirtObject* defaultValue;
};

// VirelEngine.Object and everything deriving from it without fields of its own (Component,
// Behaviour, MonoBehaviour, ScriptableObject).
struct ManagedObject
{
    OzmirtObject header;
    Object* m_CachedPtr;
    int32_t m_InstanceID;
    int32_t m_Padding;
};

// Managed wrappers of native values; their constructors create the value.
struct ManagedAnimationCurve
{
    OzmirtObject header;
    AnimationCurve* m_Ptr;
};
struct ManagedGradient
{
    OzmirtObject header;
    Gradient* m_Ptr;
};
struct ManagedRectOffset
{
    OzmirtObject header;
    RectOffset* m_Ptr;
};

// System.Collections.Generic.List<T>.
struct ManagedList
{
    OzmirtObject header;
    OzmirtArray* _items;
    int32_t _size;
    int32_t _version;
};

// Script classes ("TestScripts.dll", namespace "Game" unless noted).
enum : int32_t
{
    kNestedClassConstructedValue = 7,
};

// [Serializable] class; its constructor sets m_Value to kNestedClassConstructedValue.
struct NestedClass
{
    OzmirtObject header;
    int32_t m_Value;
    OzmirtString* m_Name;
};

// The compiler-made struct of `fixed int m_Buffer[4]` (field "FixedElementField").
struct Int32Buffer4
{
    int32_t values[4];
};
// `fixed short m_Shorts[10]`.
struct Int16Buffer10
{
    int16_t values[10];
};

// [Serializable] struct with two fixed buffers.
struct NestedStruct
{
    float m_X;
    int32_t m_Y;
    Int32Buffer4 m_Buffer;
    Int16Buffer10 m_Shorts;
};

// Game.AllFields : MonoBehaviour, one public field of each supported kind, in this order.
struct AllFields
{
    ManagedObject base;
    int32_t m_Int32;
    bool m_Boolean;
    float m_Single;
    OzmirtString* m_String;
    Vector3 m_Vector3;
    Vector3Int m_Vector3Int;
    Vector2 m_Vector2;
    Vector2Int m_Vector2Int;
    Quaternion m_Quaternion;
    Color m_Color;
    Bounds m_Bounds;
    BoundsInt m_BoundsInt;
    uint8_t m_Byte;
    int16_t m_Int16;
    int64_t m_Int64;
    char16_t m_Char;
    Vector4 m_Vector4;
    Rect m_Rect;
    RectInt m_RectInt;
    Matrix4x4 m_Matrix4x4;
    Color32 m_Color32;
    LayerMask m_LayerMask;
    PropertyName m_PropertyName;
    ManagedAnimationCurve* m_AnimationCurve;
    ManagedGradient* m_Gradient;
    ManagedRectOffset* m_RectOffset;
    int8_t m_SByte;
    uint16_t m_UInt16;
    uint32_t m_UInt32;
    uint64_t m_UInt64;
    double m_Double;
    int32_t m_Mode;              // Game.Mode (Int32 enum)
    OzmirtArray* m_IntArray;     // int[]
    ManagedList* m_FloatList;    // List<float>
    OzmirtArray* m_StringArray;  // string[]
    NestedClass* m_Nested;       // Game.NestedClass
    NestedStruct m_NestedStruct; // Game.NestedStruct
    OzmirtArray* m_NestedArray;  // Game.NestedClass[]
    ManagedList* m_StructList;   // List<Game.NestedStruct>
    ManagedObject* m_Reference;  // VirelEngine.Object
    OzmirtArray* m_References;   // VirelEngine.Object[]
};
// The number of fields AllFields declares (all of them serialized).
inline constexpr int kAllFieldsFieldCount = 41;

// Game.PrivateFields : MonoBehaviour: only m_Shown and m_Public are serialized.
struct PrivateFields
{
    ManagedObject base;
    int32_t m_Hidden;        // private
    int32_t m_Shown;         // private, [SerializeField]
    int32_t m_ReadOnly;      // public readonly
    int32_t m_NotSerialized; // public, [NonSerialized]
    int32_t m_Dotted;        // public, named "m_Explicit.Value"
    int32_t m_Public;        // public
    OzmirtObject* m_Plain;   // public, a class without [Serializable]
    // plus public static int s_Static
};

// [SerializePrivateVariables] Game.PrivateVariables : MonoBehaviour: both fields serialized.
struct PrivateVariables
{
    ManagedObject base;
    int32_t m_Hidden; // private
    int32_t m_Public; // public
};

// [Serializable] Game.SelfReferencing: m_Self (its own type) is skipped.
struct SelfReferencing
{
    OzmirtObject header;
    SelfReferencing* m_Self;
    int32_t m_Value;
};

// Game.SelfBehaviour : MonoBehaviour: an engine object may reference its own class.
struct SelfBehaviour
{
    ManagedObject base;
    SelfBehaviour* m_Other;
    SelfReferencing* m_Node;
};

// Game.BaseScript : MonoBehaviour and Game.DerivedScript : BaseScript.
struct BaseScript
{
    ManagedObject base;
    int32_t m_BaseValue;
};
struct DerivedScript
{
    BaseScript base;
    int32_t m_DerivedValue;
};

// [Serializable] Game.CallbackNested : ISerializationCallbackReceiver.
struct CallbackNested
{
    OzmirtObject header;
    int32_t m_Value;
};
// Game.CallbackScript : MonoBehaviour, ISerializationCallbackReceiver.
struct CallbackScript
{
    ManagedObject base;
    int32_t m_Value;
    CallbackNested* m_Nested;
};
// [Serializable] struct Game.CallbackStruct : ISerializationCallbackReceiver, and
// Game.CallbackStructScript : MonoBehaviour holding one.
struct CallbackStruct
{
    int32_t m_Value;
};
struct CallbackStructScript
{
    ManagedObject base;
    CallbackStruct m_Struct;
};

// What the callback implementers recorded: "<Class>.<Method>(<m_Value>)" in call order.
std::vector<std::string>& CallbackLog();

// Game.BigEnumScript : MonoBehaviour: m_Big is an Int64 enum (Game.BigMode), m_After an int.
struct BigEnumScript
{
    ManagedObject base;
    int64_t m_Big;
    int32_t m_After;
};

// The nesting chain: [Serializable] classes Level1 ... Level9 in the empty namespace, each
// {int m_Value; Level<n+1> m_Next; int[] m_Values; Vector3 m_Position}; Level9 has m_Value only.
// Game.DeepScript : MonoBehaviour {Level1 m_Level}. The fields of Level8 sit at depth 8.
struct Level
{
    OzmirtObject header;
    int32_t m_Value;
    Level* m_Next;
    OzmirtArray* m_Values;
    Vector3 m_Position;
};
struct DeepScript
{
    ManagedObject base;
    Level* m_Level;
};

// A composition cycle: [Serializable] Game.CycleA {CycleB m_B; int m_A}, Game.CycleB
// {CycleA m_A; int m_B}; Game.CycleScript : MonoBehaviour {CycleA m_Start}.
struct CycleA;
struct CycleB
{
    OzmirtObject header;
    CycleA* m_A;
    int32_t m_B;
};
struct CycleA
{
    OzmirtObject header;
    CycleB* m_B;
    int32_t m_A;
};
struct CycleScript
{
    ManagedObject base;
    CycleA* m_Start;
};

// Game.CollectionsScript : MonoBehaviour: a Dictionary<int,int>, a delegate (Game.Notify), an
// ExposedReference<Object>, then an int.
struct CollectionsScript
{
    ManagedObject base;
    OzmirtObject* m_Map;
    OzmirtObject* m_Callback;
    ExposedReference m_Exposed;
    int32_t m_Value;
};

// Game.BoolFields : MonoBehaviour: a bool, a bool[] and a [Serializable] struct Game.BoolStruct
// with `fixed bool m_Bits[4]`. The bools are seen as bytes, so a test may look at any value.
struct BoolBuffer4
{
    uint8_t values[4];
};
struct BoolStruct
{
    BoolBuffer4 m_Bits;
};
struct BoolFields
{
    ManagedObject base;
    uint8_t m_Flag;
    OzmirtArray* m_Flags;
    BoolStruct m_Struct;
};

struct CoreClasses
{
    OzmirtImage* image;
    OzmirtClass* object;
    OzmirtClass* component;
    OzmirtClass* behaviour;
    OzmirtClass* monoBehaviour;
    OzmirtClass* scriptableObject;
    OzmirtClass* serializeField;
    OzmirtClass* serializePrivateVariables;
    OzmirtClass* serializationReceiver;
    OzmirtMethod* onBeforeSerialize;
    OzmirtMethod* onAfterDeserialize;
    OzmirtClass* exposedReference; // generic definition
    OzmirtClass* vector2;
    OzmirtClass* vector3;
    OzmirtClass* vector4;
    OzmirtClass* vector2Int;
    OzmirtClass* vector3Int;
    OzmirtClass* quaternion;
    OzmirtClass* color;
    OzmirtClass* color32;
    OzmirtClass* rect;
    OzmirtClass* rectInt;
    OzmirtClass* bounds;
    OzmirtClass* boundsInt;
    OzmirtClass* matrix4x4;
    OzmirtClass* layerMask;
    OzmirtClass* propertyName;
    OzmirtClass* animationCurve;
    OzmirtClass* gradient;
    OzmirtClass* rectOffset;
};

struct ScriptClasses
{
    OzmirtImage* image;
    OzmirtClass* mode;    // enum : Int32
    OzmirtClass* bigMode; // enum : Int64
    OzmirtClass* nestedClass;
    OzmirtClass* nestedStruct;
    OzmirtClass* int32Buffer4;
    OzmirtClass* int16Buffer10;
    OzmirtClass* floatList;  // List<float>
    OzmirtClass* structList; // List<NestedStruct>
    OzmirtClass* intList;    // List<int>
    OzmirtClass* allFields;
    OzmirtClass* privateFields;
    OzmirtClass* privateVariables;
    OzmirtClass* plainClass;
    OzmirtClass* selfReferencing;
    OzmirtClass* selfBehaviour;
    OzmirtClass* baseScript;
    OzmirtClass* derivedScript;
    OzmirtClass* callbackNested;
    OzmirtClass* callbackScript;
    OzmirtClass* callbackStruct;
    OzmirtClass* callbackStructScript;
    OzmirtClass* bigEnumScript;
    OzmirtClass* levels[10]; // levels[1..9]; levels[0] is null
    OzmirtClass* deepScript;
    OzmirtClass* cycleA;
    OzmirtClass* cycleB;
    OzmirtClass* cycleScript;
    OzmirtClass* dictionary;    // Dictionary<int,int>
    OzmirtClass* notify;        // delegate
    OzmirtClass* exposedObject; // ExposedReference<Object>
    OzmirtClass* collectionsScript;
    OzmirtClass* boolBuffer4;
    OzmirtClass* boolStruct;
    OzmirtClass* boolFields;
};

struct Assemblies
{
    CoreClasses core;
    ScriptClasses scripts;
};

// Starts the managed runtime when needed, declares both assemblies once and rebuilds the class
// caches; later calls return the same classes.
const Assemblies& Get();

// A new managed object of the class with its default constructor run.
OzmirtObject* NewObject(OzmirtClass* klass);
// A managed engine object of the class (VirelEngine.Object or a subclass) bound to the native
// object: its "m_CachedPtr" and "m_InstanceID" are set and the native object keeps it as its
// cached managed object.
OzmirtObject* WrapNativeObject(Object* native, OzmirtClass* klass);
// A new zero-filled managed array of the element class (element size from the class).
OzmirtArray* NewArray(OzmirtClass* elementClass, int32_t length);
// A new List<T> instance whose backing array is typed T[], as a compiled generic instance's is.
OzmirtClass* InflateList(OzmirtClass* elementClass);
} // namespace scriptfieldtest
