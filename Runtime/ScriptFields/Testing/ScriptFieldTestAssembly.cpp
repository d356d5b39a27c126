/*
 * Builds a small engine assembly and a script assembly in memory for the script-field tests and
 * hands out their class records. The first Get() starts the managed runtime if needed, fills the
 * shared s_Assemblies through DeclareCoreModule and then DeclareScripts, installs hooks that read
 * it, and fills the class caches. Field offsets come mainly from native structs, so a test can
 * cast a managed object to its struct and reach the fields directly. NewObject, WrapNativeObject
 * and NewArray make instances, and the managed callback bodies append to the log that
 * CallbackLog() returns.
 */
#include "Runtime/ScriptFields/Testing/ScriptFieldTestAssembly.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Interfaces/HookTable.h"
// The kit's declaration functions cannot yet give a value type or a generic definition type
// attributes, nor give a generic instance its type argument; the fixture sets those on the
// records directly (see MarkSerializable and InflateList).
#include "Kits/ozmirt/OzmirtMetadata.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Math/AnimationCurve.h"
#include "Runtime/Core/Math/Gradient.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/ManagedHandle.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestSupport.h"

#include <cstddef>
#include <cstdio>
#include <initializer_list>

namespace scriptfieldtest
{
namespace
{
// Filled in place by the two Declare functions and read by the hooks below, which therefore have
// to cope with members that are still null.
Assemblies s_Assemblies = {};
bool s_Declared = false;

// The native values made by managed constructors live as long as the process (the managed
// runtime here has no finalizers); the list keeps them reachable.
dynamic_array<void*>* s_NativeValues = nullptr;

// The managed constructors call this right after storing the pointer in m_Ptr. The list itself is
// made on the first call.
void KeepNativeValue(void* value)
{
    if (s_NativeValues == nullptr)
        s_NativeValues = VIREL_NEW(dynamic_array<void*>, kMemScriptManager)(kMemScriptManager);
    s_NativeValues->push_back(value);
}

OzmirtType* TypeOf(OzmirtClass* klass)
{
    return ozmirt::TypeOf(klass);
}

// Ors the bit in, so the attributes the declaration gave the class stay as they are. A null class
// is ignored, which lets a failed declaration pass through.
void MarkSerializable(OzmirtClass* klass)
{
    if (klass != nullptr)
        klass->flags |= kScriptClassAttrSerializable;
}

// One field to declare. The offset is relative to the base given to AddFields, so a row can use a
// plain offsetof whether or not its struct starts with an object header.
struct FieldRow
{
    const char* name;
    OzmirtType* type;
    int32_t offset;
    uint32_t flags;
};

// Adds the rows in the order given. Structs that mirror whole objects already contain the header
// and use base 0; structs that mirror value types hold bare data and need base kHeader.
void AddFields(OzmirtClass* klass, std::initializer_list<FieldRow> rows, int32_t base = 0)
{
    for (const FieldRow& row : rows)
        ozmirt::AddField(klass, row.name, row.type, base + row.offset, row.flags);
}

constexpr uint32_t kPublic = kOzmirtFieldAttrPublic;
constexpr uint32_t kPrivate = kOzmirtFieldAttrPrivate;
// Field offsets of value types are recorded as if the value were boxed, with the header in front,
// so the first field of a struct sits at kHeader and not at 0.
constexpr int32_t kHeader = kOzmirtObjectHeaderSize;

// Managed bodies.
void AnimationCurveConstruct(ManagedAnimationCurve* self)
{
    // Runs as the managed .ctor. The managed object holds nothing but this pointer, so a curve
    // allocated without its constructor has no native value behind it.
    self->m_Ptr = VIREL_NEW(AnimationCurve, kMemScriptManager)();
    KeepNativeValue(self->m_Ptr);
}

void GradientConstruct(ManagedGradient* self)
{
    self->m_Ptr = VIREL_NEW(Gradient, kMemScriptManager)();
    KeepNativeValue(self->m_Ptr);
}

void RectOffsetConstruct(ManagedRectOffset* self)
{
    self->m_Ptr = VIREL_NEW(RectOffset, kMemScriptManager)();
    KeepNativeValue(self->m_Ptr);
}

// Sets m_Value alone and leaves m_Name as the allocation left it, so the constant in m_Value shows
// that the constructor ran.
void NestedClassConstruct(NestedClass* self)
{
    self->m_Value = kNestedClassConstructedValue;
}

std::vector<std::string>* s_CallbackLog = nullptr;

// Appends one line per call, for example "CallbackNested.OnAfterDeserialize(7)" for a value of 7.
// The value is read at the moment of the call, so the log shows both the order of the callbacks
// and what the field held then.
void Record(const char* className, const char* method, int32_t value)
{
    char text[128];
    // snprintf cuts a line that would not fit and still ends it with a zero, so push_back gets a
    // valid string.
    snprintf(text, sizeof(text), "%s.%s(%d)", className, method, value);
    CallbackLog().push_back(text);
}

void CallbackScriptBefore(CallbackScript* self)
{
    Record("CallbackScript", "OnBeforeSerialize", self->m_Value);
}
void CallbackScriptAfter(CallbackScript* self)
{
    Record("CallbackScript", "OnAfterDeserialize", self->m_Value);
}
void CallbackNestedBefore(CallbackNested* self)
{
    Record("CallbackNested", "OnBeforeSerialize", self->m_Value);
}
void CallbackNestedAfter(CallbackNested* self)
{
    Record("CallbackNested", "OnAfterDeserialize", self->m_Value);
}
// CallbackStruct has no header member, as its field is declared at kHeader plus offsetof. Self
// must therefore point at the value's data and not at the start of a boxed object.
void CallbackStructBefore(CallbackStruct* self)
{
    Record("CallbackStruct", "OnBeforeSerialize", self->m_Value);
}
void CallbackStructAfter(CallbackStruct* self)
{
    Record("CallbackStruct", "OnAfterDeserialize", self->m_Value);
}

// Makes klass implement the callback interface with the two given bodies. The method names must
// match those declared on serializationReceiver, and that interface must already exist, so
// DeclareCoreModule has to run first.
template <auto Before, auto After> void AddCallbacks(OzmirtClass* klass)
{
    ozmirt::AddInterface(klass, s_Assemblies.core.serializationReceiver);
    const uint32_t flags = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    ozmirt::AddInstanceMethod<Before>(klass, "OnBeforeSerialize", flags);
    ozmirt::AddInstanceMethod<After>(klass, "OnAfterDeserialize", flags);
}

// Hooks the engine's higher layers install in a running player.
int ReadManagedInstanceId(OzmirtObject* object)
{
    // Only objects derived from the engine's Object have an m_InstanceID at this offset. Others,
    // such as an AnimationCurve or a string, give 0, because the cast would read unrelated memory.
    // The null test covers calls made before the engine classes are declared.
    OzmirtClass* engineObject = s_Assemblies.core.object;
    if (engineObject == nullptr || !ozmirt_class_is_subclass_of(ozmirt_object_get_class(object), engineObject, 0))
        return 0;
    return reinterpret_cast<ManagedObject*>(object)->m_InstanceID;
}

// The runtime's handles are unsigned while the hook table uses int32_t. The cast keeps the bits,
// and FreeHandle and GetTarget cast back to the same handle.
int32_t NewHandle(void* managedObject, bool weak)
{
    OzmirtObject* object = static_cast<OzmirtObject*>(managedObject);
    return int32_t(weak ? ozmirt_gchandle_new_weak(object, 0) : ozmirt_gchandle_new(object, 0));
}

void FreeHandle(int32_t handle)
{
    ozmirt_gchandle_free(uint32_t(handle));
}

void* GetTarget(int32_t handle)
{
    return ozmirt_gchandle_get_target(uint32_t(handle));
}

// Cuts the wrapper off from its native object but keeps m_InstanceID, so ReadManagedInstanceId
// still reports the old id afterwards.
void ClearWrapperNativePointer(void* wrapper)
{
    reinterpret_cast<ManagedObject*>(wrapper)->m_CachedPtr = nullptr;
}

// The initializer is positional, so the order must match the members of ManagedHandleFunctions.
// Get() passes the address of this table, which is why it has static storage.
const ManagedHandleFunctions kHandleFunctions = {&NewHandle, &FreeHandle, &GetTarget, &ClearWrapperNativePointer};

// The null test is needed because both image members are null until the assemblies are declared;
// without it a null image would compare equal and count as a script assembly.
bool IsTestAssembly(ScriptingImagePtr image)
{
    return image != nullptr && (image == s_Assemblies.scripts.image || image == s_Assemblies.core.image);
}

// Declares the engine types in dependency order: a parent comes before its children, and a value
// type before any type with a field of it, since TypeOf needs the finished class record.
void DeclareCoreModule()
{
    CoreClasses& c = s_Assemblies.core;
    OzmirtClass* systemObject = Corlib("Object");
    OzmirtClass* attribute = Corlib("Attribute");
    OzmirtClass* valueType = Corlib("ValueType");
    OzmirtType* single = TypeOf(Corlib("Single"));
    OzmirtType* int32 = TypeOf(Corlib("Int32"));
    OzmirtType* byte = TypeOf(Corlib("Byte"));

    c.image = ozmirt_image_create(kCoreModuleAssembly);
    OzmirtImage* image = c.image;
    c.object = ozmirt::DeclareClass(image, "VirelEngine", "Object", systemObject, sizeof(ManagedObject));
    AddFields(c.object, {{"m_CachedPtr", TypeOf(Corlib("IntPtr")), offsetof(ManagedObject, m_CachedPtr), kPrivate},
                         {"m_InstanceID", int32, offsetof(ManagedObject, m_InstanceID), kPrivate}});
    // These four classes add no fields, so they keep the size of ManagedObject and any of them can
    // be handled through that struct.
    c.component = ozmirt::DeclareClass(image, "VirelEngine", "Component", c.object, sizeof(ManagedObject));
    c.behaviour = ozmirt::DeclareClass(image, "VirelEngine", "Behaviour", c.component, sizeof(ManagedObject));
    c.monoBehaviour = ozmirt::DeclareClass(image, "VirelEngine", "MonoBehaviour", c.behaviour, sizeof(ManagedObject));
    c.scriptableObject =
        ozmirt::DeclareClass(image, "VirelEngine", "ScriptableObject", c.object, sizeof(ManagedObject));
    // The attribute classes carry no data, so an instance is just the object header.
    // DeclareScripts attaches them to fields and classes as markers.
    c.serializeField = ozmirt::DeclareClass(image, "VirelEngine", "SerializeField", attribute, kHeader);
    c.serializePrivateVariables =
        ozmirt::DeclareClass(image, "VirelEngine", "SerializePrivateVariables", attribute, kHeader);

    c.serializationReceiver = ozmirt::DeclareInterface(image, "VirelEngine", "ISerializationCallbackReceiver");
    const uint32_t abstractFlags = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual | kOzmirtMethodAttrAbstract;
    OzmirtType* voidType = TypeOf(Corlib("Void"));
    // The interface methods are abstract and have no body, hence the null pointer. Implementing
    // classes supply bodies through AddCallbacks, under the same names.
    c.onBeforeSerialize =
        ozmirt::AddMethod(c.serializationReceiver, "OnBeforeSerialize", voidType, {}, abstractFlags, nullptr);
    c.onAfterDeserialize =
        ozmirt::AddMethod(c.serializationReceiver, "OnAfterDeserialize", voidType, {}, abstractFlags, nullptr);

    // The size passed here is that of the bare data, without the object header, unlike the field
    // offsets, which include it.
    auto value = [&](const char* name, int32_t size)
    { return ozmirt::DeclareValueType(image, "VirelEngine", name, size); };
    // A value type made of fields of one scalar type, one after another from its start.
    auto packed = [&](const char* name, int32_t size, OzmirtType* type, int32_t width,
                      std::initializer_list<const char*> names, uint32_t flags)
    {
        OzmirtClass* klass = value(name, size);
        // Offsets start after the header and grow by width for each name. Vector3 with width 4
        // puts x at kHeader, y at kHeader + 4 and z at kHeader + 8; Color32 with width 1 puts its
        // four bytes at kHeader to kHeader + 3.
        int32_t offset = kHeader;
        for (const char* field : names)
        {
            ozmirt::AddField(klass, field, type, offset, flags);
            offset += width;
        }
        return klass;
    };
    c.vector2 = packed("Vector2", sizeof(Vector2), single, 4, {"x", "y"}, kPublic);
    c.vector3 = packed("Vector3", sizeof(Vector3), single, 4, {"x", "y", "z"}, kPublic);
    c.vector4 = packed("Vector4", sizeof(Vector4), single, 4, {"x", "y", "z", "w"}, kPublic);
    c.vector2Int = packed("Vector2Int", sizeof(Vector2Int), int32, 4, {"m_X", "m_Y"}, kPrivate);
    c.vector3Int = packed("Vector3Int", sizeof(Vector3Int), int32, 4, {"m_X", "m_Y", "m_Z"}, kPrivate);
    c.quaternion = packed("Quaternion", sizeof(Quaternion), single, 4, {"x", "y", "z", "w"}, kPublic);
    c.color = packed("Color", sizeof(Color), single, 4, {"r", "g", "b", "a"}, kPublic);
    c.color32 = packed("Color32", sizeof(Color32), byte, 1, {"r", "g", "b", "a"}, kPublic);
    c.rect = packed("Rect", sizeof(Rect), single, 4, {"m_XMin", "m_YMin", "m_Width", "m_Height"}, kPrivate);
    c.rectInt = packed("RectInt", sizeof(RectInt), int32, 4, {"m_XMin", "m_YMin", "m_Width", "m_Height"}, kPrivate);
    // Bounds is made of two Vector3 values and not of scalars, so it is declared by rows. The
    // offsetof values start at 0 in the bare struct, and the kHeader base moves them past the
    // header.
    c.bounds = value("Bounds", sizeof(Bounds));
    AddFields(c.bounds,
              {{"m_Center", TypeOf(c.vector3), offsetof(Bounds, m_Center), kPrivate},
               {"m_Extents", TypeOf(c.vector3), offsetof(Bounds, m_Extents), kPrivate}},
              kHeader);
    c.boundsInt = value("BoundsInt", sizeof(BoundsInt));
    AddFields(c.boundsInt,
              {{"m_Position", TypeOf(c.vector3Int), offsetof(BoundsInt, m_Position), kPrivate},
               {"m_Size", TypeOf(c.vector3Int), offsetof(BoundsInt, m_Size), kPrivate}},
              kHeader);
    // The names run down each column before moving to the next, so m10 is the second float at
    // kHeader + 4, m01 the fifth at kHeader + 16, and m33 the last at kHeader + 60. Changing the
    // order would transpose the matrix for anyone who looks fields up by name.
    c.matrix4x4 = packed("Matrix4x4", sizeof(Matrix4x4), single, 4,
                         {"m00", "m10", "m20", "m30", "m01", "m11", "m21", "m31", "m02", "m12", "m22", "m32", "m03",
                          "m13", "m23", "m33"},
                         kPublic);
    c.layerMask = value("LayerMask", sizeof(LayerMask));
    AddFields(c.layerMask, {{"m_Mask", int32, offsetof(LayerMask, m_Mask), kPrivate}}, kHeader);
    c.propertyName = value("PropertyName", sizeof(PropertyName));
    AddFields(c.propertyName, {{"id", int32, offsetof(PropertyName, id), kPrivate}}, kHeader);

    // Unlike the value types above, the generic definition is given a size that already includes
    // the header. DeclareScripts later inflates it for the m_Exposed field.
    c.exposedReference = ozmirt::DeclareGenericDefinition(image, "VirelEngine", "ExposedReference`1", valueType,
                                                          kHeader + int32_t(sizeof(ExposedReference)));
    MarkSerializable(c.exposedReference);
    // The type of defaultValue is the engine's Object itself and not a type parameter, so an
    // inflated instance needs no repair of this field as List does.
    AddFields(c.exposedReference,
              {{"exposedName", TypeOf(c.propertyName), offsetof(ExposedReference, exposedName), kPublic},
               {"defaultValue", TypeOf(c.object), offsetof(ExposedReference, defaultValue), kPublic}},
              kHeader);

    // The next three types derive from the system Object, not from the engine's. They have no
    // instance id and reach their native value through m_Ptr instead of m_CachedPtr.
    OzmirtType* intPtr = TypeOf(Corlib("IntPtr"));
    c.animationCurve =
        ozmirt::DeclareClass(image, "VirelEngine", "AnimationCurve", systemObject, sizeof(ManagedAnimationCurve));
    ozmirt::AddField(c.animationCurve, "m_Ptr", intPtr, offsetof(ManagedAnimationCurve, m_Ptr), kPrivate);
    // Instance constructors carry the name ".ctor" in managed metadata. Registering the body under
    // that name makes it the class's default constructor, the kind NewObject runs.
    ozmirt::AddInstanceMethod<&AnimationCurveConstruct>(c.animationCurve, ".ctor");
    c.gradient = ozmirt::DeclareClass(image, "VirelEngine", "Gradient", systemObject, sizeof(ManagedGradient));
    ozmirt::AddField(c.gradient, "m_Ptr", intPtr, offsetof(ManagedGradient, m_Ptr), kPrivate);
    ozmirt::AddInstanceMethod<&GradientConstruct>(c.gradient, ".ctor");
    c.rectOffset = ozmirt::DeclareClass(image, "VirelEngine", "RectOffset", systemObject, sizeof(ManagedRectOffset));
    ozmirt::AddField(c.rectOffset, "m_Ptr", intPtr, offsetof(ManagedRectOffset, m_Ptr), kPrivate);
    ozmirt::AddInstanceMethod<&RectOffsetConstruct>(c.rectOffset, ".ctor");
}

// Declares a class in the Game namespace without the serializable attribute. The image must
// already be stored in s_Assemblies, as DeclareScripts does in its first steps.
OzmirtClass* DeclareScript(const char* name, OzmirtClass* parent, int32_t size)
{
    return ozmirt::DeclareClass(s_Assemblies.scripts.image, "Game", name, parent, size);
}

// Passing flags replaces the default argument of DeclareClass, so the public attribute has to be
// given along with the serializable one. The namespace is a parameter because the Level classes
// are declared in the global one.
OzmirtClass* DeclareSerializableClass(const char* nameSpace, const char* name, int32_t size)
{
    return ozmirt::DeclareClass(s_Assemblies.scripts.image, nameSpace, name, Corlib("Object"), size,
                                kOzmirtTypeAttrPublic | kScriptClassAttrSerializable);
}

// Needs the classes from DeclareCoreModule as parents, field types and attributes. Types that
// refer to themselves or to each other are declared first and get their fields afterwards.
void DeclareScripts()
{
    const CoreClasses& core = s_Assemblies.core;
    ScriptClasses& s = s_Assemblies.scripts;
    s.image = ozmirt_image_create(kTestScriptsAssembly);
    OzmirtImage* image = s.image;

    OzmirtType* int32 = TypeOf(Corlib("Int32"));
    OzmirtType* single = TypeOf(Corlib("Single"));
    OzmirtType* string = TypeOf(Corlib("String"));
    OzmirtClass* fixedBufferAttribute = ManagedRuntime::FindClassInImage(
        ozmirt_get_corlib(), "System.Runtime.CompilerServices", "FixedBufferAttribute");
    OzmirtClass* nonSerialized = Corlib("NonSerializedAttribute");

    // The two enums differ in their underlying type, Int32 against Int64, so their fields take up
    // 4 and 8 bytes.
    s.mode = ozmirt::DeclareEnum(image, "Game", "Mode", Corlib("Int32"));
    s.bigMode = ozmirt::DeclareEnum(image, "Game", "BigMode", Corlib("Int64"));

    s.nestedClass = DeclareSerializableClass("Game", "NestedClass", sizeof(NestedClass));
    AddFields(s.nestedClass, {{"m_Value", int32, offsetof(NestedClass, m_Value), kPublic},
                              {"m_Name", string, offsetof(NestedClass, m_Name), kPublic}});
    ozmirt::AddInstanceMethod<&NestedClassConstruct>(s.nestedClass, ".ctor");

    // The struct is declared before its fixed-buffer types because they name it as their enclosing
    // type, and its own fields are added last because they use those buffer types.
    s.nestedStruct = ozmirt::DeclareValueType(image, "Game", "NestedStruct", sizeof(NestedStruct));
    MarkSerializable(s.nestedStruct);
    // In metadata a C# fixed buffer is a nested value type with a single field, FixedElementField,
    // for the first element. The other elements have no field of their own; only the size of the
    // type accounts for them.
    s.int32Buffer4 =
        ozmirt::DeclareValueType(image, "", "<m_Buffer>e__FixedBuffer", sizeof(Int32Buffer4), s.nestedStruct);
    ozmirt::AddField(s.int32Buffer4, "FixedElementField", int32, kHeader, kPublic);
    s.int16Buffer10 =
        ozmirt::DeclareValueType(image, "", "<m_Shorts>e__FixedBuffer", sizeof(Int16Buffer10), s.nestedStruct);
    ozmirt::AddField(s.int16Buffer10, "FixedElementField", TypeOf(Corlib("Int16")), kHeader, kPublic);
    AddFields(s.nestedStruct,
              {{"m_X", single, offsetof(NestedStruct, m_X), kPublic},
               {"m_Y", int32, offsetof(NestedStruct, m_Y), kPublic},
               {"m_Buffer", TypeOf(s.int32Buffer4), offsetof(NestedStruct, m_Buffer), kPublic},
               {"m_Shorts", TypeOf(s.int16Buffer10), offsetof(NestedStruct, m_Shorts), kPublic}},
              kHeader);
    // The attribute on the field, not on the buffer type, is what marks it as a fixed buffer, so
    // both buffer fields get it once they can be looked up by name.
    ozmirt::AddAttribute(ozmirt_class_get_field_from_name(s.nestedStruct, "m_Buffer"), fixedBufferAttribute);
    ozmirt::AddAttribute(ozmirt_class_get_field_from_name(s.nestedStruct, "m_Shorts"), fixedBufferAttribute);

    // The struct list has to come after nestedStruct, whose class record InflateList uses to build
    // the array type of the list's storage.
    s.floatList = InflateList(Corlib("Single"));
    s.structList = InflateList(s.nestedStruct);
    s.intList = InflateList(Corlib("Int32"));

    // One script with a field for each kind of value: scalars, engine structs, strings, an enum,
    // arrays, lists, nested classes and structs, and object references. Each offset comes from
    // offsetof, so a row and its struct member must be changed together, while the order of the
    // rows sets the order in which the fields are added.
    s.allFields = DeclareScript("AllFields", core.monoBehaviour, sizeof(AllFields));
    AddFields(s.allFields,
              {
                  {"m_Int32", int32, offsetof(AllFields, m_Int32), kPublic},
                  {"m_Boolean", TypeOf(Corlib("Boolean")), offsetof(AllFields, m_Boolean), kPublic},
                  {"m_Single", single, offsetof(AllFields, m_Single), kPublic},
                  {"m_String", string, offsetof(AllFields, m_String), kPublic},
                  {"m_Vector3", TypeOf(core.vector3), offsetof(AllFields, m_Vector3), kPublic},
                  {"m_Vector3Int", TypeOf(core.vector3Int), offsetof(AllFields, m_Vector3Int), kPublic},
                  {"m_Vector2", TypeOf(core.vector2), offsetof(AllFields, m_Vector2), kPublic},
                  {"m_Vector2Int", TypeOf(core.vector2Int), offsetof(AllFields, m_Vector2Int), kPublic},
                  {"m_Quaternion", TypeOf(core.quaternion), offsetof(AllFields, m_Quaternion), kPublic},
                  {"m_Color", TypeOf(core.color), offsetof(AllFields, m_Color), kPublic},
                  {"m_Bounds", TypeOf(core.bounds), offsetof(AllFields, m_Bounds), kPublic},
                  {"m_BoundsInt", TypeOf(core.boundsInt), offsetof(AllFields, m_BoundsInt), kPublic},
                  {"m_Byte", TypeOf(Corlib("Byte")), offsetof(AllFields, m_Byte), kPublic},
                  {"m_Int16", TypeOf(Corlib("Int16")), offsetof(AllFields, m_Int16), kPublic},
                  {"m_Int64", TypeOf(Corlib("Int64")), offsetof(AllFields, m_Int64), kPublic},
                  {"m_Char", TypeOf(Corlib("Char")), offsetof(AllFields, m_Char), kPublic},
                  {"m_Vector4", TypeOf(core.vector4), offsetof(AllFields, m_Vector4), kPublic},
                  {"m_Rect", TypeOf(core.rect), offsetof(AllFields, m_Rect), kPublic},
                  {"m_RectInt", TypeOf(core.rectInt), offsetof(AllFields, m_RectInt), kPublic},
                  {"m_Matrix4x4", TypeOf(core.matrix4x4), offsetof(AllFields, m_Matrix4x4), kPublic},
                  {"m_Color32", TypeOf(core.color32), offsetof(AllFields, m_Color32), kPublic},
                  {"m_LayerMask", TypeOf(core.layerMask), offsetof(AllFields, m_LayerMask), kPublic},
                  {"m_PropertyName", TypeOf(core.propertyName), offsetof(AllFields, m_PropertyName), kPublic},
                  {"m_AnimationCurve", TypeOf(core.animationCurve), offsetof(AllFields, m_AnimationCurve), kPublic},
                  {"m_Gradient", TypeOf(core.gradient), offsetof(AllFields, m_Gradient), kPublic},
                  {"m_RectOffset", TypeOf(core.rectOffset), offsetof(AllFields, m_RectOffset), kPublic},
                  {"m_SByte", TypeOf(Corlib("SByte")), offsetof(AllFields, m_SByte), kPublic},
                  {"m_UInt16", TypeOf(Corlib("UInt16")), offsetof(AllFields, m_UInt16), kPublic},
                  {"m_UInt32", TypeOf(Corlib("UInt32")), offsetof(AllFields, m_UInt32), kPublic},
                  {"m_UInt64", TypeOf(Corlib("UInt64")), offsetof(AllFields, m_UInt64), kPublic},
                  {"m_Double", TypeOf(Corlib("Double")), offsetof(AllFields, m_Double), kPublic},
                  {"m_Mode", TypeOf(s.mode), offsetof(AllFields, m_Mode), kPublic},
                  {"m_IntArray", ArrayTypeOf(Corlib("Int32")), offsetof(AllFields, m_IntArray), kPublic},
                  {"m_FloatList", TypeOf(s.floatList), offsetof(AllFields, m_FloatList), kPublic},
                  {"m_StringArray", ArrayTypeOf(Corlib("String")), offsetof(AllFields, m_StringArray), kPublic},
                  {"m_Nested", TypeOf(s.nestedClass), offsetof(AllFields, m_Nested), kPublic},
                  {"m_NestedStruct", TypeOf(s.nestedStruct), offsetof(AllFields, m_NestedStruct), kPublic},
                  {"m_NestedArray", ArrayTypeOf(s.nestedClass), offsetof(AllFields, m_NestedArray), kPublic},
                  {"m_StructList", TypeOf(s.structList), offsetof(AllFields, m_StructList), kPublic},
                  {"m_Reference", TypeOf(core.object), offsetof(AllFields, m_Reference), kPublic},
                  {"m_References", ArrayTypeOf(core.object), offsetof(AllFields, m_References), kPublic},
              });

    // Has no serializable attribute, unlike NestedClass. With no native struct to measure, the
    // size is written by hand: the header, 4 bytes for m_Value, and 4 more that round it up to 8.
    s.plainClass = DeclareScript("PlainClass", Corlib("Object"), kHeader + 8);
    ozmirt::AddField(s.plainClass, "m_Value", int32, kHeader, kPublic);
    // Each field differs in a trait that bears on whether it is serialized: private, private with
    // SerializeField, read-only, marked as not serialized, a dotted name, plain public, and a
    // class without the serializable attribute. The dotted field is backed by m_Dotted because a
    // C++ member name cannot contain a dot.
    s.privateFields = DeclareScript("PrivateFields", core.monoBehaviour, sizeof(PrivateFields));
    AddFields(
        s.privateFields,
        {{"m_Hidden", int32, offsetof(PrivateFields, m_Hidden), kPrivate},
         {"m_Shown", int32, offsetof(PrivateFields, m_Shown), kPrivate},
         {"m_ReadOnly", int32, offsetof(PrivateFields, m_ReadOnly), kPublic | kScriptFieldAttrInitOnly},
         {"m_NotSerialized", int32, offsetof(PrivateFields, m_NotSerialized), kPublic | kScriptFieldAttrNotSerialized},
         {"m_Explicit.Value", int32, offsetof(PrivateFields, m_Dotted), kPublic},
         {"m_Public", int32, offsetof(PrivateFields, m_Public), kPublic},
         {"m_Plain", TypeOf(s.plainClass), offsetof(PrivateFields, m_Plain), kPublic}});
    ozmirt::AddAttribute(ozmirt_class_get_field_from_name(s.privateFields, "m_Shown"), core.serializeField);
    // This field is marked twice, by the flag in its row and by the attribute here, so code that
    // looks at either one finds the mark.
    ozmirt::AddAttribute(ozmirt_class_get_field_from_name(s.privateFields, "m_NotSerialized"), nonSerialized);
    // Static fields live in a separate block per class. Its size is set first, and the offset 0 of
    // s_Static counts from the start of that block, with no object header.
    ozmirt::SetStaticDataSize(s.privateFields, 8);
    ozmirt::AddField(s.privateFields, "s_Static", int32, 0, kPublic | kOzmirtFieldAttrStatic);

    s.privateVariables = DeclareScript("PrivateVariables", core.monoBehaviour, sizeof(PrivateVariables));
    AddFields(s.privateVariables, {{"m_Hidden", int32, offsetof(PrivateVariables, m_Hidden), kPrivate},
                                   {"m_Public", int32, offsetof(PrivateVariables, m_Public), kPublic}});
    // Here the attribute sits on the class and not on a field, so m_Hidden has no mark of its own;
    // compare m_Hidden in PrivateFields, where the class has none either.
    ozmirt::AddAttribute(s.privateVariables, core.serializePrivateVariables);

    // The class record must exist before its fields, since m_Self takes its type from it. This is
    // a cycle of length one; CycleA and CycleB below form one of length two.
    s.selfReferencing = DeclareSerializableClass("Game", "SelfReferencing", sizeof(SelfReferencing));
    AddFields(s.selfReferencing, {{"m_Self", TypeOf(s.selfReferencing), offsetof(SelfReferencing, m_Self), kPublic},
                                  {"m_Value", int32, offsetof(SelfReferencing, m_Value), kPublic}});
    // Holds two kinds of self-reference: m_Other points to another engine object of the same
    // class, while m_Node is a plain serializable class that contains itself.
    s.selfBehaviour = DeclareScript("SelfBehaviour", core.monoBehaviour, sizeof(SelfBehaviour));
    AddFields(s.selfBehaviour, {{"m_Other", TypeOf(s.selfBehaviour), offsetof(SelfBehaviour, m_Other), kPublic},
                                {"m_Node", TypeOf(s.selfReferencing), offsetof(SelfBehaviour, m_Node), kPublic}});

    s.baseScript = DeclareScript("BaseScript", core.monoBehaviour, sizeof(BaseScript));
    ozmirt::AddField(s.baseScript, "m_BaseValue", int32, offsetof(BaseScript, m_BaseValue), kPublic);
    // Declares only its own field; m_BaseValue is found through the parent. The offset is still
    // measured from the start of the whole object, so it lies past the inherited part.
    s.derivedScript = DeclareScript("DerivedScript", s.baseScript, sizeof(DerivedScript));
    ozmirt::AddField(s.derivedScript, "m_DerivedValue", int32, offsetof(DerivedScript, m_DerivedValue), kPublic);

    s.callbackNested = DeclareSerializableClass("Game", "CallbackNested", sizeof(CallbackNested));
    ozmirt::AddField(s.callbackNested, "m_Value", int32, offsetof(CallbackNested, m_Value), kPublic);
    // The nested class and the script that holds it both implement the callbacks, so the log can
    // show in which order the outer and the inner object are called.
    AddCallbacks<&CallbackNestedBefore, &CallbackNestedAfter>(s.callbackNested);
    s.callbackScript = DeclareScript("CallbackScript", core.monoBehaviour, sizeof(CallbackScript));
    AddFields(s.callbackScript, {{"m_Value", int32, offsetof(CallbackScript, m_Value), kPublic},
                                 {"m_Nested", TypeOf(s.callbackNested), offsetof(CallbackScript, m_Nested), kPublic}});
    AddCallbacks<&CallbackScriptBefore, &CallbackScriptAfter>(s.callbackScript);
    s.callbackStruct = ozmirt::DeclareValueType(image, "Game", "CallbackStruct", sizeof(CallbackStruct));
    MarkSerializable(s.callbackStruct);
    // AddField has no base argument, so kHeader is added by hand here, as AddFields does for the
    // other value types.
    ozmirt::AddField(s.callbackStruct, "m_Value", int32, kHeader + offsetof(CallbackStruct, m_Value), kPublic);
    AddCallbacks<&CallbackStructBefore, &CallbackStructAfter>(s.callbackStruct);
    s.callbackStructScript = DeclareScript("CallbackStructScript", core.monoBehaviour, sizeof(CallbackStructScript));
    ozmirt::AddField(s.callbackStructScript, "m_Struct", TypeOf(s.callbackStruct),
                     offsetof(CallbackStructScript, m_Struct), kPublic);

    // The Int64 enum is followed by an Int32. Code that took the enum for 4 bytes would go wrong
    // at m_After too, not just in m_Big.
    s.bigEnumScript = DeclareScript("BigEnumScript", core.monoBehaviour, sizeof(BigEnumScript));
    AddFields(s.bigEnumScript, {{"m_Big", TypeOf(s.bigMode), offsetof(BigEnumScript, m_Big), kPublic},
                                {"m_After", int32, offsetof(BigEnumScript, m_After), kPublic}});

    // Level9 first so that every level can name the next one.
    s.levels[0] = nullptr;
    // Runs from 9 down to 1: Level9 gets m_Value alone, then Level8 gets m_Next of type Level9,
    // and so on until Level1 points to Level2. Every level has the size of Level, though Level9
    // describes just one of its fields.
    for (int level = 9; level >= 1; --level)
    {
        char name[16];
        snprintf(name, sizeof(name), "Level%d", level);
        OzmirtClass* klass = DeclareSerializableClass("", name, sizeof(Level));
        s.levels[level] = klass;
        ozmirt::AddField(klass, "m_Value", int32, offsetof(Level, m_Value), kPublic);
        // Level9 ends the chain; the row below would need index 10, which this loop does not fill.
        if (level == 9)
            continue;
        AddFields(klass, {{"m_Next", TypeOf(s.levels[level + 1]), offsetof(Level, m_Next), kPublic},
                          {"m_Values", ArrayTypeOf(Corlib("Int32")), offsetof(Level, m_Values), kPublic},
                          {"m_Position", TypeOf(core.vector3), offsetof(Level, m_Position), kPublic}});
    }
    // Starts the chain at Level1, so Level9 is reached after m_Level and eight steps through
    // m_Next. Each class on the way is different, so the depth does not come from a cycle.
    s.deepScript = DeclareScript("DeepScript", core.monoBehaviour, sizeof(DeepScript));
    ozmirt::AddField(s.deepScript, "m_Level", TypeOf(s.levels[1]), offsetof(DeepScript, m_Level), kPublic);

    // Both classes are declared before either gets fields, because each names the other. Starting
    // at CycleA, the same class returns after two steps, so comparing a class with its direct
    // parent alone would not notice the cycle.
    s.cycleA = DeclareSerializableClass("Game", "CycleA", sizeof(CycleA));
    s.cycleB = DeclareSerializableClass("Game", "CycleB", sizeof(CycleB));
    AddFields(s.cycleA, {{"m_B", TypeOf(s.cycleB), offsetof(CycleA, m_B), kPublic},
                         {"m_A", int32, offsetof(CycleA, m_A), kPublic}});
    AddFields(s.cycleB, {{"m_A", TypeOf(s.cycleA), offsetof(CycleB, m_A), kPublic},
                         {"m_B", int32, offsetof(CycleB, m_B), kPublic}});
    s.cycleScript = DeclareScript("CycleScript", core.monoBehaviour, sizeof(CycleScript));
    ozmirt::AddField(s.cycleScript, "m_Start", TypeOf(s.cycleA), offsetof(CycleScript, m_Start), kPublic);

    // The suffix `2 is the number of type parameters, part of a generic type's name in metadata,
    // so the lookup needs it. The instance is inflated without setting its type arguments.
    s.dictionary = ozmirt::InflateGeneric(
        ManagedRuntime::FindClassInImage(ozmirt_get_corlib(), "System.Collections.Generic", "Dictionary`2"));
    // A delegate type adds no fields of its own, so it takes over the instance size of
    // MulticastDelegate.
    s.notify = ozmirt::DeclareClass(image, "Game", "Notify", Corlib("MulticastDelegate"),
                                    ozmirt_class_instance_size(Corlib("MulticastDelegate")),
                                    kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    s.exposedObject = ozmirt::InflateGeneric(core.exposedReference);
    // The dictionary, the delegate and the exposed reference come before a plain m_Value, which
    // shows whether the fields after them are still handled correctly.
    s.collectionsScript = DeclareScript("CollectionsScript", core.monoBehaviour, sizeof(CollectionsScript));
    AddFields(s.collectionsScript,
              {{"m_Map", TypeOf(s.dictionary), offsetof(CollectionsScript, m_Map), kPublic},
               {"m_Callback", TypeOf(s.notify), offsetof(CollectionsScript, m_Callback), kPublic},
               {"m_Exposed", TypeOf(s.exposedObject), offsetof(CollectionsScript, m_Exposed), kPublic},
               {"m_Value", int32, offsetof(CollectionsScript, m_Value), kPublic}});

    OzmirtType* boolean = TypeOf(Corlib("Boolean"));
    s.boolStruct = ozmirt::DeclareValueType(image, "Game", "BoolStruct", sizeof(BoolStruct));
    MarkSerializable(s.boolStruct);
    // Follows the same order as NestedStruct: the struct, then the buffer type nested in it, then
    // the field, and last the attribute on that field.
    s.boolBuffer4 = ozmirt::DeclareValueType(image, "", "<m_Bits>e__FixedBuffer", sizeof(BoolBuffer4), s.boolStruct);
    ozmirt::AddField(s.boolBuffer4, "FixedElementField", boolean, kHeader, kPublic);
    ozmirt::AddField(s.boolStruct, "m_Bits", TypeOf(s.boolBuffer4), kHeader + offsetof(BoolStruct, m_Bits), kPublic);
    ozmirt::AddAttribute(ozmirt_class_get_field_from_name(s.boolStruct, "m_Bits"), fixedBufferAttribute);
    // Covers booleans in three places: a direct field, an array, and a fixed buffer inside a
    // struct.
    s.boolFields = DeclareScript("BoolFields", core.monoBehaviour, sizeof(BoolFields));
    AddFields(s.boolFields, {{"m_Flag", boolean, offsetof(BoolFields, m_Flag), kPublic},
                             {"m_Flags", ArrayTypeOf(Corlib("Boolean")), offsetof(BoolFields, m_Flags), kPublic},
                             {"m_Struct", TypeOf(s.boolStruct), offsetof(BoolFields, m_Struct), kPublic}});
}
} // namespace

// Creates the log on first use and returns it for change. Entries pile up across calls until the
// caller clears them, so a test that compares the whole log should start by emptying it.
std::vector<std::string>& CallbackLog()
{
    if (s_CallbackLog == nullptr)
        s_CallbackLog = new std::vector<std::string>();
    return *s_CallbackLog;
}

// Returns the declared assemblies, setting everything up on the first call. The order matters: the
// runtime first, since the declarations look up its core classes, then the engine types, the
// scripts, the hooks, and the class caches, which search for the declared classes.
const Assemblies& Get()
{
    if (!ozmirt_is_running())
        ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    if (s_Declared)
        return s_Assemblies;
    // Set before the declarations run, so a nested call to Get() returns the record as filled so
    // far and does not declare the types a second time.
    s_Declared = true;
    DeclareCoreModule();
    DeclareScripts();

    ManagedRuntime::SetInstanceIdHook(&ReadManagedInstanceId);
    // Handle functions that are already installed are kept; the simple ones from this unit are
    // used only when there are none.
    if (!FindHookTable("ManagedHandleFunctions")->IsInstalled())
        SetManagedHandleFunctions(&kHandleFunctions);
    SetIsLoadedScriptAssemblyFunction(&IsTestAssembly);

    // The cache also asks for many classes these stand-ins leave out; their "Unable to find"
    // messages are not what the tests look at.
    ConsoleCapture quiet;
    // When the engine module's builder is registered, all registered builders run; otherwise
    // asking for that one cache is enough. The capture above stays in force until the function
    // returns, so it covers both branches.
    if (IsClassCacheBuilderRegistered(&BuildCoreModuleClassCache))
        RunClassCacheBuilders();
    else
        GetCoreModuleClassCache();
    return s_Assemblies;
}

// Allocates and then runs the default constructor, so an AnimationCurve gets its native value and
// a NestedClass its constructed m_Value. WrapNativeObject skips the second step.
OzmirtObject* NewObject(OzmirtClass* klass)
{
    OzmirtObject* object = ManagedRuntime::NewObjectNoThrow(klass);
    ManagedRuntime::RunDefaultConstructor(object);
    return object;
}

// Makes a managed wrapper and links both sides: the wrapper gets the native pointer and id, and
// the native object remembers the wrapper. klass must derive from the engine's Object, because the
// memory is written as a ManagedObject. The result is null when the allocation fails, and no link
// is made then.
OzmirtObject* WrapNativeObject(Object* native, OzmirtClass* klass)
{
    ManagedObject* wrapper = reinterpret_cast<ManagedObject*>(ManagedRuntime::NewObjectNoThrow(klass));
    if (wrapper == nullptr)
        return nullptr;
    wrapper->m_CachedPtr = native;
    // A null native object is allowed and gives a wrapper with a null pointer and id 0, which
    // refers to no object.
    wrapper->m_InstanceID = native != nullptr ? native->GetInstanceID() : 0;
    if (native != nullptr)
        native->SetCachedScriptingObject(wrapper);
    return &wrapper->header;
}

// Takes the class of one element, not of the array. The element size is asked from the runtime, so
// callers need not know how wide the elements are.
OzmirtArray* NewArray(OzmirtClass* elementClass, int32_t length)
{
    return ManagedRuntime::NewArray(elementClass, ManagedRuntime::GetArrayElementSize(elementClass), length);
}

// Makes a List instance for one element class by giving its _items field the matching array type;
// for Single that is an array of Single. Lists with different elements need separate class
// records, because the change is made on the record itself, so this relies on InflateGeneric
// returning a new one for each call.
OzmirtClass* InflateList(OzmirtClass* elementClass)
{
    OzmirtClass* list = ozmirt::InflateGeneric(
        ManagedRuntime::FindClassInImage(ozmirt_get_corlib(), "System.Collections.Generic", "List`1"));
    if (list == nullptr)
        return nullptr;
    // Code that wants the element type can read it from this field. If the field is not found, the
    // list is returned with its type unchanged.
    if (OzmirtField* items = ozmirt_class_get_field_from_name(list, "_items"))
        items->type = ArrayTypeOf(elementClass);
    return list;
}
} // namespace scriptfieldtest
