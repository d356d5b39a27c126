/*
 * Declares the script-facing attribute classes and answers questions about which of them a script
 * class carries. The queries take a type object, turn it into its runtime class and, except for
 * the execution order, climb the parents until MonoBehaviour or the end of the chain, reading
 * attributes class by class. The attribute objects are plain structs laid over managed memory,
 * which is why declaration registers each field at its C++ offset. DeclareAttributeClasses must
 * run first: it fills the s_Class pointers that the queries and the helper's static initializer
 * depend on.
 */
#include "Managed/VirelEngine/AttributeHelperEngine.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/RuntimeChecks.h"
#include "Managed/VirelEngine/SceneObjects.h"

#include <cstddef>
#include <cstring>

namespace VirelEngine
{
namespace
{
// A null type gives a null class, which IsChainEnd counts as the end, so the walks below simply do
// nothing for it.
OzmirtClass* ClassOf(SystemType* type)
{
    return type != nullptr ? ozmirt_type_object_get_class(&type->header) : nullptr;
}

SystemType* TypeObjectOf(OzmirtClass* klass)
{
    return reinterpret_cast<SystemType*>(ozmirt_class_get_type_object(klass));
}

// MonoBehaviour itself is never examined by the walks. The null test ends the climb for a class
// that does not derive from it, after its topmost parent.
bool IsChainEnd(OzmirtClass* klass)
{
    return klass == nullptr || klass == MonoBehaviour::s_Class;
}

// The first element of the class's attributes of that class, with or without its bases'; null
// when it has none.
OzmirtObject* FirstAttribute(OzmirtClass* klass, OzmirtClass* attributeClass, bool inherit)
{
    OzmirtArray* attributes = ozmirt::GetCustomAttributes(klass, attributeClass, inherit);
    // A null array and an empty one both mean that there is no attribute.
    if (attributes == nullptr || ozmirt_array_length(attributes) == 0)
        return nullptr;
    return *static_cast<OzmirtObject**>(ozmirt_array_addr(attributes, sizeof(OzmirtObject*), 0));
}

// A growing list of types kept in a managed array, so the collector sees what it holds.
struct TypeList
{
    // Slots from count up to the array's length are spare; count never exceeds that length.
    OzmirtArray* items = nullptr;
    uint32_t count = 0;

    // Capacity goes 0, 4, 8, 16: the fifth type finds count 4 equal to capacity 4, so an array of
    // 8 is made, the four entries are copied and the new one lands in slot 4. items is replaced
    // only after the copy, so the old entries stay reachable until then.
    void Append(SystemType* type)
    {
        const uint32_t capacity = items != nullptr ? ozmirt_array_length(items) : 0;
        if (count == capacity)
        {
            OzmirtArray* grown = ozmirt_array_new(SystemType::s_Class, capacity == 0 ? 4 : capacity * 2);
            for (uint32_t i = 0; i < count; ++i)
                *Slot(grown, i) = *Slot(items, i);
            items = grown;
        }
        *Slot(items, count++) = type;
    }
    // Cuts off the spare slots: five types held in an array of 8 come back as an array of length
    // 5. With nothing appended the result is an empty array, not null.
    OzmirtArray* ToArray() const
    {
        OzmirtArray* result = ozmirt_array_new(SystemType::s_Class, count);
        for (uint32_t i = 0; i < count; ++i)
            *Slot(result, i) = *Slot(items, i);
        return result;
    }
    static SystemType** Slot(OzmirtArray* array, uint32_t index)
    {
        return static_cast<SystemType**>(ozmirt_array_addr(array, sizeof(SystemType*), index));
    }
};

// The shorter constructors leave the remaining type fields as the new object had them, and
// GetRequiredComponents skips the null ones when it builds its list.
void ConstructNeeds(NeedsComponentAttribute* self, SystemType* type)
{
    self->m_Type0 = type;
}
void ConstructNeedsTwo(NeedsComponentAttribute* self, SystemType* type0, SystemType* type1)
{
    self->m_Type0 = type0;
    self->m_Type1 = type1;
}
void ConstructNeedsThree(NeedsComponentAttribute* self, SystemType* type0, SystemType* type1, SystemType* type2)
{
    self->m_Type0 = type0;
    self->m_Type1 = type1;
    self->m_Type2 = type2;
}
void ConstructOrder(DefaultExecutionOrder* self, int32_t order)
{
    self->m_Order = order;
}
int32_t GetOrder(DefaultExecutionOrder* self)
{
    return self->m_Order;
}
void ConstructMenuPath(MenuPathAttribute* self, OzmirtString* path)
{
    self->m_Path = path;
    // A path given without an order gets order 0, the same as passing 0 to the longer constructor.
    self->m_Order = 0;
}
void ConstructMenuPathWithOrder(MenuPathAttribute* self, OzmirtString* path, int32_t order)
{
    self->m_Path = path;
    self->m_Order = order;
}
// Shared by the attributes whose mere presence is the information, so there is nothing to store.
void ConstructPlainAttribute(OzmirtObject*) {}
void ConstructToolLevel(ToolLevelAttribute* self)
{
    self->level = 1;
}
void ConstructDefaultValue(ToolDefaultValueAttribute* self, OzmirtObject* value)
{
    self->m_Value = value;
}
OzmirtObject* GetDefaultValue(ToolDefaultValueAttribute* self)
{
    return self->m_Value;
}
void ConstructNativeClassName(NativeClassNameAttribute* self, OzmirtString* name)
{
    self->m_Name = name;
}
OzmirtString* GetNativeClassName(NativeClassNameAttribute* self)
{
    return self->m_Name;
}
void SetNativeClassName(NativeClassNameAttribute* self, OzmirtString* name)
{
    self->m_Name = name;
}
void ConstructValueRange(ValueRangeAttribute* self, float min, float max)
{
    self->min = min;
    self->max = max;
}

// The value must not be null. Comparing the class pointer is enough because System.String is
// sealed and has no subclasses.
bool IsString(OzmirtObject* value)
{
    return ozmirt_object_get_class(value) == ozmirt::CorlibClass("System", "String");
}

// The value's own Equals or GetHashCode when its class has one; strings by their characters;
// anything else by identity.
OzmirtMethod* OwnMethod(OzmirtObject* value, const char* name, int parameterCount)
{
    // The climb starts at the value's own class, so an override is found before the method it
    // overrides.
    for (OzmirtClass* klass = ozmirt_object_get_class(value); klass != nullptr; klass = ozmirt_class_get_parent(klass))
    {
        void* iterator = nullptr;
        // The iterator must start at null for each class; the runtime advances it until the class
        // has no more methods. Candidates are matched by name, parameter count and being
        // non-static; parameter types are not compared.
        while (OzmirtMethod* method = ozmirt_class_get_methods(klass, &iterator))
            if (std::strcmp(ozmirt_method_get_name(method), name) == 0 &&
                int(ozmirt_method_get_param_count(method)) == parameterCount &&
                (ozmirt_method_get_flags(method) & kOzmirtMethodAttrStatic) == 0)
                return method;
    }
    return nullptr;
}

// Decides by the left value: its class selects the comparison, and its own Equals is the one
// called. ValueHash follows the same three cases in the same order, so a change to one needs the
// matching change in the other.
bool ValuesEqual(OzmirtObject* a, OzmirtObject* b)
{
    // Two nulls are equal and a null never equals an object; past this point both pointers can be
    // dereferenced.
    if (a == nullptr || b == nullptr)
        return a == b;
    if (IsString(a))
    {
        if (!IsString(b))
            return false;
        OzmirtString* x = reinterpret_cast<OzmirtString*>(a);
        OzmirtString* y = reinterpret_cast<OzmirtString*>(b);
        const int32_t length = ozmirt_string_length(x);
        // The lengths are compared first, so memcmp never reads past the shorter string. Lengths
        // count UTF-16 units, hence the two bytes per unit.
        return length == ozmirt_string_length(y) &&
               std::memcmp(ozmirt_string_chars(x), ozmirt_string_chars(y), size_t(length) * sizeof(uint16_t)) == 0;
    }
    if (OzmirtMethod* equals = OwnMethod(a, "Equals", 1))
    {
        // The parameter is a reference, so the object pointer itself is the argument, not its
        // address.
        void* arguments[] = {b};
        uint64_t result = 0;
        OzmirtObject* exception = nullptr;
        ozmirt_runtime_invoke_unboxed(equals, a, arguments, &result, &exception);
        // An exception from the script's Equals is raised again for the caller, and the comparison
        // counts as unequal.
        if (exception != nullptr)
        {
            ozmirt_raise_exception(exception);
            return false;
        }
        // A Boolean fills only the low byte of the 64-bit result, so the other bytes are masked
        // off before the test.
        return (result & 0xff) != 0;
    }
    return a == b;
}

// Gives equal values equal hashes as far as a class's own GetHashCode agrees with its Equals; null
// hashes to 0.
int32_t ValueHash(OzmirtObject* value)
{
    if (value == nullptr)
        return 0;
    if (IsString(value))
    {
        OzmirtString* text = reinterpret_cast<OzmirtString*>(value);
        const uint16_t* chars = ozmirt_string_chars(text);
        // Multiplies by 33 and adds each UTF-16 unit: "a" gives 5381 * 33 + 97 = 177670, and "ab"
        // gives 177670 * 33 + 98 = 5863208. The arithmetic is unsigned so that long strings wrap
        // around instead of overflowing a signed integer.
        uint32_t hash = 5381;
        for (int32_t i = 0; i < ozmirt_string_length(text); ++i)
            hash = hash * 33u + chars[i];
        return int32_t(hash);
    }
    if (OzmirtMethod* hashCode = OwnMethod(value, "GetHashCode", 0))
    {
        uint64_t result = 0;
        OzmirtObject* exception = nullptr;
        ozmirt_runtime_invoke_unboxed(hashCode, value, nullptr, &result, &exception);
        if (exception != nullptr)
            ozmirt_raise_exception(exception);
        // Keeps the low 32 bits of the result slot, the width of the managed Int32.
        return int32_t(uint32_t(result));
    }
    // Matches the identity comparison in ValuesEqual. The upper half of the address is folded into
    // the lower one, so address 0x100000010 gives 0x10 ^ 0x1 = 0x11.
    const uintptr_t address = reinterpret_cast<uintptr_t>(value);
    return int32_t(uint32_t(address ^ (address >> 32)));
}

bool DefaultValueEquals(ToolDefaultValueAttribute* self, OzmirtObject* other)
{
    // The method may be entered with a null instance, which has to become a managed
    // NullReferenceException before a field is read.
    if (self == nullptr)
    {
        RaiseNullReference();
        return false;
    }
    // The class test must come before the cast below, because m_Value would otherwise be read from
    // an object with a different layout.
    if (other == nullptr ||
        !ozmirt_class_is_subclass_of(ozmirt_object_get_class(other), ToolDefaultValueAttribute::s_Class, 0))
        return false;
    return ValuesEqual(self->m_Value, reinterpret_cast<ToolDefaultValueAttribute*>(other)->m_Value);
}

// Hashes the held value alone, just as DefaultValueEquals compares nothing else, so the two stay
// consistent.
int32_t DefaultValueHash(ToolDefaultValueAttribute* self)
{
    if (self == nullptr)
    {
        RaiseNullReference();
        return 0;
    }
    return ValueHash(self->m_Value);
}

// An array of the attribute's class holding one new attribute made by its parameterless
// constructor (or left with its fields zero when it has none).
OzmirtArray* OneAttribute(OzmirtClass* attributeClass)
{
    OzmirtArray* array = ozmirt_array_new(attributeClass, 1);
    OzmirtObject* attribute = ozmirt_object_new(attributeClass);
    if (array == nullptr || attribute == nullptr)
        return nullptr;
    // OwnMethod also looks through the base classes, so an inherited parameterless constructor can
    // be the one that runs.
    if (OzmirtMethod* constructor = OwnMethod(attribute, ".ctor", 0))
    {
        OzmirtObject* exception = nullptr;
        ozmirt_runtime_invoke(constructor, attribute, nullptr, &exception);
        // If the constructor raises, the exception is passed on and no array is returned, so a
        // half-built attribute is never handed out.
        if (exception != nullptr)
        {
            ozmirt_raise_exception(exception);
            return nullptr;
        }
    }
    *static_cast<OzmirtObject**>(ozmirt_array_addr(array, sizeof(OzmirtObject*), 0)) = attribute;
    return array;
}

// Runs as the helper's static constructor. It fetches the static data directly because Statics()
// would request the very initialization that is in progress. The three attribute classes must be
// declared by then, since each array is created from its s_Class.
void InitializeAttributeHelperStatics()
{
    auto* statics =
        static_cast<AttributeHelperEngineStatics*>(ozmirt_class_get_static_data(AttributeHelperEngine::s_Class));
    statics->singleInstanceAttributes = OneAttribute(SingleInstanceComponentAttribute::s_Class);
    statics->runInEditorAttributes = OneAttribute(RunInEditorAttribute::s_Class);
    statics->needsComponentAttributes = OneAttribute(NeedsComponentAttribute::s_Class);
}
} // namespace

// These stay null until DeclareAttributeClasses assigns them; the attribute lookups pass them as
// the class to search for.
OzmirtClass* NeedsComponentAttribute::s_Class = nullptr;
OzmirtClass* DefaultExecutionOrder::s_Class = nullptr;
OzmirtClass* MenuPathAttribute::s_Class = nullptr;
OzmirtClass* SingleInstanceComponentAttribute::s_Class = nullptr;
OzmirtClass* RunInEditorAttribute::s_Class = nullptr;
OzmirtClass* ToolLevelAttribute::s_Class = nullptr;
OzmirtClass* ToolDefaultValueAttribute::s_Class = nullptr;
OzmirtClass* NativeClassNameAttribute::s_Class = nullptr;
OzmirtClass* ValueRangeAttribute::s_Class = nullptr;
OzmirtClass* AttributeHelperEngine::s_Class = nullptr;

// Forces the static constructor to have run before the block is handed out, so callers do not see
// the arrays before they are filled.
AttributeHelperEngineStatics* AttributeHelperEngine::Statics()
{
    ozmirt::EnsureClassInitialized(s_Class);
    return static_cast<AttributeHelperEngineStatics*>(ozmirt_class_get_static_data(s_Class));
}

// Returns the topmost class below MonoBehaviour that itself carries the single-instance attribute,
// or null. If C derives from B, B from MonoBehaviour, and both are marked, depth is 2, level 1 is
// tried first and B is returned; if only C is marked, level 0 returns C. A null type has depth 0
// and gives null.
SystemType* AttributeHelperEngine::GetParentTypeDisallowingMultipleInclusion(SystemType* type)
{
    // The chain is read from its top (nearest MonoBehaviour) down: depth d is the class d steps
    // above the given one.
    OzmirtClass* start = ClassOf(type);
    int32_t depth = 0;
    for (OzmirtClass* klass = start; !IsChainEnd(klass); klass = ozmirt_class_get_parent(klass))
        ++depth;
    for (int32_t level = depth - 1; level >= 0; --level)
    {
        // Parents can only be followed upwards, so each level is reached again from the starting
        // class.
        OzmirtClass* klass = start;
        for (int32_t step = 0; step < level; ++step)
            klass = ozmirt_class_get_parent(klass);
        // Inherited attributes are excluded, so the type returned is the one that declares the
        // restriction and not a subclass of it.
        if (ozmirt::IsDefined(klass, SingleInstanceComponentAttribute::s_Class, false))
            return TypeObjectOf(klass);
    }
    return nullptr;
}

// Collects the component types named by NeedsComponentAttribute, the most derived class first and
// in field order within an attribute; duplicates are kept. The result has one of two shapes:
// exactly three slots that may contain nulls, from the shortcut in the loop, or a packed list
// without nulls. It is null when no class on the chain carries the attribute.
OzmirtArray* AttributeHelperEngine::GetRequiredComponents(SystemType* type)
{
    if (type == nullptr)
        return nullptr;
    TypeList list;
    bool listCreated = false;
    OzmirtClass* klass = ClassOf(type);
    while (!IsChainEnd(klass))
    {
        OzmirtArray* attributes = ozmirt::GetCustomAttributes(klass, NeedsComponentAttribute::s_Class, false);
        // Advanced before the attributes are handled, so inside the loop below klass is already
        // the parent of the class they came from.
        klass = ozmirt_class_get_parent(klass);
        // A null answer abandons the whole query, including types already gathered; a class
        // without attributes must therefore show up as an empty array for the climb to go on.
        if (attributes == nullptr)
            return nullptr;
        const uint32_t count = ozmirt_array_length(attributes);
        for (uint32_t i = 0; i < count; ++i)
        {
            NeedsComponentAttribute* needs = *static_cast<NeedsComponentAttribute**>(
                ozmirt_array_addr(attributes, sizeof(NeedsComponentAttribute*), i));
            // Taken when the only attribute found so far sits alone on the class directly below
            // MonoBehaviour, so nothing can follow it. One attribute naming only T returns {T,
            // null, null}. If D needs X and its base B needs Y, D's attribute has already started
            // the list when B is reached, and the result is the two-element {X, Y}.
            if (!listCreated && count == 1 && klass == MonoBehaviour::s_Class)
            {
                OzmirtArray* slots = ozmirt_array_new(SystemType::s_Class, 3);
                *TypeList::Slot(slots, 0) = needs->m_Type0;
                *TypeList::Slot(slots, 1) = needs->m_Type1;
                *TypeList::Slot(slots, 2) = needs->m_Type2;
                return slots;
            }
            // Set even if all three fields turn out null, in which case the caller gets an empty
            // array and not null.
            listCreated = true;
            for (SystemType* slot : {needs->m_Type0, needs->m_Type1, needs->m_Type2})
            {
                if (slot != nullptr)
                    list.Append(slot);
            }
        }
    }
    return listCreated ? list.ToArray() : nullptr;
}

// True as soon as the class or one of its parents below MonoBehaviour carries the attribute. Each
// level is asked without inheritance because the loop does the climbing; a null type gives false.
bool AttributeHelperEngine::CheckIsEditorScript(SystemType* type)
{
    for (OzmirtClass* klass = ClassOf(type); !IsChainEnd(klass); klass = ozmirt_class_get_parent(klass))
    {
        if (ozmirt::IsDefined(klass, RunInEditorAttribute::s_Class, false))
            return true;
    }
    return false;
}

// Unlike the other queries, this one raises NullReferenceException for a null type. A missing
// attribute gives 0, which callers cannot tell from an explicit order of 0.
int32_t AttributeHelperEngine::GetDefaultExecutionOrderFor(SystemType* type)
{
    OzmirtClass* klass = ClassOf(type);
    if (klass == nullptr)
    {
        RaiseNullReference();
        return 0;
    }
    // Inheritance is left to the attribute lookup here, so an order set on a base class also
    // applies to subclasses that set none.
    OzmirtObject* attribute = FirstAttribute(klass, DefaultExecutionOrder::s_Class, true);
    return attribute != nullptr ? reinterpret_cast<DefaultExecutionOrder*>(attribute)->m_Order : 0;
}
} // namespace VirelEngine

// Each class is declared before its members are added, and the attribute classes come before the
// helper, whose static fields are arrays of three of them.
void DeclareAttributeClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    OzmirtClass* attribute = CorlibClass("System", "Attribute");
    OzmirtClass* typeClass = CorlibClass("System", "Type");

    // The instance size is that of the C++ struct and the field offsets come from offsetof, so
    // managed code and the functions above read the same memory. A field added to such a struct
    // needs its own AddField call to be visible to the runtime.
    NeedsComponentAttribute::s_Class =
        DeclareClass(image, "VirelEngine", "NeedsComponentAttribute", attribute, sizeof(NeedsComponentAttribute));
    OzmirtClass* needs = NeedsComponentAttribute::s_Class;
    AddField(needs, "m_Type0", TypeOf(typeClass), offsetof(NeedsComponentAttribute, m_Type0));
    AddField(needs, "m_Type1", TypeOf(typeClass), offsetof(NeedsComponentAttribute, m_Type1));
    AddField(needs, "m_Type2", TypeOf(typeClass), offsetof(NeedsComponentAttribute, m_Type2));
    // The three constructors share one name and differ in their parameter count of one, two or
    // three types.
    AddInstanceMethod<&ConstructNeeds>(needs, ".ctor");
    AddInstanceMethod<&ConstructNeedsTwo>(needs, ".ctor");
    AddInstanceMethod<&ConstructNeedsThree>(needs, ".ctor");
    SetAttributeUsage(needs, true, true);

    DefaultExecutionOrder::s_Class =
        DeclareClass(image, "VirelEngine", "DefaultExecutionOrder", attribute, sizeof(DefaultExecutionOrder));
    AddField(DefaultExecutionOrder::s_Class, "m_Order", TypeOf(CorlibClass("System", "Int32")),
             offsetof(DefaultExecutionOrder, m_Order), kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&ConstructOrder>(DefaultExecutionOrder::s_Class, ".ctor");
    AddInstanceMethod<&GetOrder>(DefaultExecutionOrder::s_Class, "get_order");

    MenuPathAttribute::s_Class =
        DeclareClass(image, "VirelEngine", "MenuPathAttribute", attribute, sizeof(MenuPathAttribute));
    AddField(MenuPathAttribute::s_Class, "m_Path", TypeOf(CorlibClass("System", "String")),
             offsetof(MenuPathAttribute, m_Path), kOzmirtFieldAttrPrivate);
    AddField(MenuPathAttribute::s_Class, "m_Order", TypeOf(CorlibClass("System", "Int32")),
             offsetof(MenuPathAttribute, m_Order), kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&ConstructMenuPath>(MenuPathAttribute::s_Class, ".ctor");
    AddInstanceMethod<&ConstructMenuPathWithOrder>(MenuPathAttribute::s_Class, ".ctor");

    SingleInstanceComponentAttribute::s_Class = DeclareClass(image, "VirelEngine", "SingleInstanceComponentAttribute",
                                                             attribute, sizeof(SingleInstanceComponentAttribute));
    AddInstanceMethod<&ConstructPlainAttribute>(SingleInstanceComponentAttribute::s_Class, ".ctor");
    RunInEditorAttribute::s_Class =
        DeclareClass(image, "VirelEngine", "RunInEditorAttribute", attribute, sizeof(RunInEditorAttribute));
    AddInstanceMethod<&ConstructPlainAttribute>(RunInEditorAttribute::s_Class, ".ctor");

    OzmirtType* objectType = TypeOf(CorlibClass("System", "Object"));
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    // Attributes without data: the engine only asks whether a class, field or method carries them.
    struct PlainAttribute
    {
        const char* nameSpace;
        const char* name;
    };
    const PlainAttribute plainAttributes[] = {
        {"VirelEngine", "ToolOnlyAttribute"},
        {"VirelEngine", "KeepForToolsAttribute"},
        {"VirelEngine", "AssemblyIsEditorAssembly"},
        {"VirelEngine", "ContextMenu"},
        {"VirelEngine", "SerializePrivateVariables"},
        {"VirelEngine.Collections", "DeallocateOnJobCompletionAttribute"},
        {"VirelEngine.Collections", "NativeContainerAttribute"},
        {"VirelEngine.Collections", "NativeContainerSupportsAtomicWriteAttribute"},
        {"VirelEngine.Collections", "NativeContainerSupportsMinMaxWriteRestrictionAttribute"},
        {"VirelEngine.Collections", "ReadOnlyAttribute"},
        {"VirelEngine.Collections", "ReadWriteAttribute"},
        {"VirelEngine.Collections", "WriteOnlyAttribute"},
    };
    // An object header is the entire instance, as there are no fields, and one empty constructor
    // body serves the whole table. Their class pointers are not kept, so native code needing one
    // must look it up by name.
    for (const PlainAttribute& plain : plainAttributes)
        AddInstanceMethod<&ConstructPlainAttribute>(
            DeclareClass(image, plain.nameSpace, plain.name, attribute, kOzmirtObjectHeaderSize), ".ctor");
    ToolLevelAttribute::s_Class =
        DeclareClass(image, "VirelEngine", "ToolLevelAttribute", attribute, sizeof(ToolLevelAttribute));
    AddField(ToolLevelAttribute::s_Class, "level", TypeOf(CorlibClass("System", "Int32")),
             offsetof(ToolLevelAttribute, level));
    AddInstanceMethod<&ConstructToolLevel>(ToolLevelAttribute::s_Class, ".ctor");

    OzmirtClass* defaultValue = ToolDefaultValueAttribute::s_Class =
        DeclareClass(image, "VirelEngine", "ToolDefaultValueAttribute", attribute, sizeof(ToolDefaultValueAttribute));
    AddField(defaultValue, "m_Value", objectType, offsetof(ToolDefaultValueAttribute, m_Value),
             kOzmirtFieldAttrPrivate);
    // The value's type is given explicitly as System.Object, so the attribute can hold a default
    // of any type.
    AddInstanceMethodTyped<&ConstructDefaultValue>(defaultValue, ".ctor", TypeOf(CorlibClass("System", "Void")),
                                                   {objectType});
    AddInstanceMethodTyped<&GetDefaultValue>(defaultValue, "get_Value", objectType, {});
    // Equals and GetHashCode are declared virtual under the names System.Object uses, and they
    // belong together: replacing one alone would break the rule that equal attributes hash alike.
    AddInstanceMethodTyped<&DefaultValueEquals>(defaultValue, "Equals", TypeOf(CorlibClass("System", "Boolean")),
                                                {objectType}, kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
    AddInstanceMethod<&DefaultValueHash>(defaultValue, "GetHashCode",
                                         kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);

    OzmirtClass* nativeName = NativeClassNameAttribute::s_Class =
        DeclareClass(image, "VirelEngine", "NativeClassNameAttribute", attribute, sizeof(NativeClassNameAttribute));
    AddField(nativeName, "m_Name", stringType, offsetof(NativeClassNameAttribute, m_Name), kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&ConstructNativeClassName>(nativeName, ".ctor");
    AddInstanceMethod<&GetNativeClassName>(nativeName, "get_Name");
    AddInstanceMethod<&SetNativeClassName>(nativeName, "set_Name");

    ValueRangeAttribute::s_Class =
        DeclareClass(image, "VirelEngine", "ValueRangeAttribute", attribute, sizeof(ValueRangeAttribute));
    AddField(ValueRangeAttribute::s_Class, "min", TypeOf(CorlibClass("System", "Single")),
             offsetof(ValueRangeAttribute, min));
    AddField(ValueRangeAttribute::s_Class, "max", TypeOf(CorlibClass("System", "Single")),
             offsetof(ValueRangeAttribute, max));
    AddInstanceMethod<&ConstructValueRange>(ValueRangeAttribute::s_Class, ".ctor");

    // Abstract and sealed together are how a static class is marked in metadata: it can be neither
    // instantiated nor derived from.
    AttributeHelperEngine::s_Class =
        DeclareClass(image, "VirelEngine", "AttributeHelperEngine", CorlibClass("System", "Object"),
                     kOzmirtObjectHeaderSize, kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    OzmirtClass* helper = AttributeHelperEngine::s_Class;
    // Reserves the block that InitializeAttributeHelperStatics fills; the three fields below
    // describe its slots to the runtime as one-dimensional arrays of the respective attribute
    // class.
    SetStaticDataSize(helper, int32_t(sizeof(AttributeHelperEngineStatics)));
    const uint32_t privateStatic = kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic;
    AddField(helper, "s_SingleInstanceAttributes",
             TypeOf(ozmirt_array_class_get(SingleInstanceComponentAttribute::s_Class, 1)),
             offsetof(AttributeHelperEngineStatics, singleInstanceAttributes), privateStatic);
    AddField(helper, "s_RunInEditorAttributes", TypeOf(ozmirt_array_class_get(RunInEditorAttribute::s_Class, 1)),
             offsetof(AttributeHelperEngineStatics, runInEditorAttributes), privateStatic);
    AddField(helper, "s_NeedsComponentAttributes", TypeOf(ozmirt_array_class_get(NeedsComponentAttribute::s_Class, 1)),
             offsetof(AttributeHelperEngineStatics, needsComponentAttributes), privateStatic);
    // The name .cctor makes this the type initializer, which EnsureClassInitialized in Statics()
    // triggers.
    AddStaticMethod<&InitializeAttributeHelperStatics>(helper, ".cctor", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&AttributeHelperEngine::GetParentTypeDisallowingMultipleInclusion>(
        helper, "GetParentTypeDisallowingMultipleInclusion", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&AttributeHelperEngine::GetRequiredComponents>(helper, "GetRequiredComponents",
                                                                   kOzmirtMethodAttrPrivate);
    AddStaticMethod<&AttributeHelperEngine::CheckIsEditorScript>(helper, "CheckIsEditorScript",
                                                                 kOzmirtMethodAttrPrivate);
    AddStaticMethod<&AttributeHelperEngine::GetDefaultExecutionOrderFor>(helper, "GetDefaultExecutionOrderFor",
                                                                         kOzmirtMethodAttrPrivate);
}
