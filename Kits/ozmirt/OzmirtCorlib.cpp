// The core library "mscorlib.dll": the classes the runtime and the engine rely on.
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstddef>

namespace
{
using ozmirt::detail::DelegateObject;
using ozmirt::detail::MulticastDelegateObject;

// The layout of a System.Type instance. The class pointer is declared to managed code as the
// IntPtr field "_impl", a plain number and not an object reference.
struct TypeObject
{
    OzmirtObject header;
    OzmirtClass* klass;
};

// The exception comes first, so a pointer to this struct also serves as an OzmirtException
// pointer. ArgumentNullException and ArgumentOutOfRangeException use the same size, as they add no
// fields.
struct ArgumentExceptionObject
{
    OzmirtException base;
    OzmirtString* paramName;
};

// The declaration below takes its field offsets from this struct with offsetof, so a member moved
// here moves in the managed class too. elementType refers to a System.Type object.
struct FixedBufferAttributeObject
{
    OzmirtObject header;
    OzmirtObject* elementType;
    int32_t length;
};

// The instance layout behind List`1. The member order fixes the offsets that the managed fields
// "_items", "_size" and "_version" are declared with.
struct ListObject
{
    OzmirtObject header;
    OzmirtArray* items;
    int32_t size;
    int32_t version;
};

// Does nothing itself; it gives Object a virtual Finalize that derived classes can override.
void ObjectFinalize(OzmirtObject*) {}
OzmirtString* ObsoleteMessage(ozmirt::ObsoleteAttributeObject* self)
{
    return self->message;
}
bool ObsoleteIsError(ozmirt::ObsoleteAttributeObject* self)
{
    return self->error;
}

// Stores nothing, so the fields keep what the allocation left in them.
void ExceptionConstruct(OzmirtException*) {}

void ExceptionConstructWithMessage(OzmirtException* self, OzmirtString* message)
{
    self->message = message;
}

OzmirtString* ExceptionGetMessage(OzmirtException* self)
{
    return self->message;
}

OzmirtString* ExceptionGetStackTrace(OzmirtException* self)
{
    return self->stackTrace;
}

// The string argument is the parameter's name, not the message as in
// ExceptionConstructWithMessage. Constructed with "newOut", the exception reads "Value cannot be
// null." and its ParamName is "newOut".
void ArgumentNullConstruct(ArgumentExceptionObject* self, OzmirtString* paramName)
{
    self->base.message = ozmirt_string_new("Value cannot be null.");
    self->paramName = paramName;
}

OzmirtString* ArgumentGetParamName(ArgumentExceptionObject* self)
{
    return self->paramName;
}

// Declares a value type, then replaces its kind so that signatures see the primitive itself. The
// size is that of the bare value; DeclareValueType adds the object header. A refused declaration
// gives null, which is passed on.
OzmirtClass* Primitive(OzmirtImage* corlib, const char* name, int32_t size, int kind)
{
    OzmirtClass* klass = ozmirt::DeclareValueType(corlib, "System", name, size);
    if (klass != nullptr)
    {
        // The by-value and by-reference types are separate records, so both need the kind;
        // otherwise a ref parameter would disagree with its value form.
        klass->byValue.kind = kind;
        klass->byReference.kind = kind;
    }
    return klass;
}
} // namespace

namespace ozmirt
{
namespace detail
{
// Order matters throughout: a parent is declared before its children, and a class before any field
// or method whose type names it. The results go into the shared Corlib() table as they are made,
// where the later declaration functions and the type object functions below read them.
void DeclareCorlib(OzmirtImage* corlib)
{
    CorlibClasses& c = Corlib();
    const int32_t header = kOzmirtObjectHeaderSize;
    // The root of the hierarchy, hence the null parent. Object and String have kinds of their own,
    // set by hand as Primitive does for the value types.
    c.object = DeclareClass(corlib, "System", "Object", nullptr, header);
    c.object->byValue.kind = kOzmirtTypeObject;
    c.object->byReference.kind = kOzmirtTypeObject;
    c.valueType =
        DeclareClass(corlib, "System", "ValueType", c.object, header, kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    c.enumClass =
        DeclareClass(corlib, "System", "Enum", c.valueType, header, kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    // The size given is the fixed part up to the first character; the characters follow it, so a
    // real string takes more than this.
    c.string = DeclareClass(corlib, "System", "String", c.object, kOzmirtStringCharsOffset,
                            kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    c.string->byValue.kind = kOzmirtTypeString;
    c.string->byReference.kind = kOzmirtTypeString;
    c.array = DeclareClass(corlib, "System", "Array", c.object, kOzmirtArrayHeaderSize,
                           kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    c.type = DeclareClass(corlib, "System", "Type", c.object, int32_t(sizeof(TypeObject)));

    // Void has no value, so its size is 0. It exists to be named as a return type, as
    // DeclareConsoleClasses does.
    c.voidClass = Primitive(corlib, "Void", 0, kOzmirtTypeVoid);
    c.boolean = Primitive(corlib, "Boolean", 1, kOzmirtTypeBoolean);
    c.charClass = Primitive(corlib, "Char", 2, kOzmirtTypeChar);
    c.sbyte = Primitive(corlib, "SByte", 1, kOzmirtTypeI1);
    c.byte = Primitive(corlib, "Byte", 1, kOzmirtTypeU1);
    c.int16 = Primitive(corlib, "Int16", 2, kOzmirtTypeI2);
    c.uint16 = Primitive(corlib, "UInt16", 2, kOzmirtTypeU2);
    c.int32 = Primitive(corlib, "Int32", 4, kOzmirtTypeI4);
    c.uint32 = Primitive(corlib, "UInt32", 4, kOzmirtTypeU4);
    c.int64 = Primitive(corlib, "Int64", 8, kOzmirtTypeI8);
    c.uint64 = Primitive(corlib, "UInt64", 8, kOzmirtTypeU8);
    c.single = Primitive(corlib, "Single", 4, kOzmirtTypeR4);
    c.doubleClass = Primitive(corlib, "Double", 8, kOzmirtTypeR8);
    // The pointer-sized integers are 8 bytes, which fixes this library to 64-bit pointers.
    c.intPtr = Primitive(corlib, "IntPtr", 8, kOzmirtTypeI);
    c.uintPtr = Primitive(corlib, "UIntPtr", 8, kOzmirtTypeU);
    // A point in time as 100-nanosecond ticks since the start of year 1.
    DeclareValueType(corlib, "System", "DateTime", 8);
    // String and Type were declared before Int32 and IntPtr existed, so their fields can be added
    // only now.
    AddField(c.string, "m_stringLength", TypeOf(c.int32), offsetof(OzmirtString, length), kOzmirtFieldAttrPrivate);
    AddField(c.type, "_impl", TypeOf(c.intPtr), offsetof(TypeObject, klass), kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&ObjectFinalize>(c.object, "Finalize", kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);

    OzmirtClass* attribute =
        DeclareClass(corlib, "System", "Attribute", c.object, header, kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    OzmirtClass* fixedBuffer =
        DeclareClass(corlib, "System.Runtime.CompilerServices", "FixedBufferAttribute", attribute,
                     int32_t(sizeof(FixedBufferAttributeObject)), kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    // The field's type is System.Type, so it holds a type object such as
    // ozmirt_class_get_type_object returns, not a class pointer.
    AddField(fixedBuffer, "elementType", TypeOf(c.type), offsetof(FixedBufferAttributeObject, elementType),
             kOzmirtFieldAttrPrivate);
    AddField(fixedBuffer, "length", TypeOf(c.int32), offsetof(FixedBufferAttributeObject, length),
             kOzmirtFieldAttrPrivate);
    DeclareClass(corlib, "System", "AttributeUsageAttribute", attribute, header,
                 kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    DeclareClass(corlib, "System", "SerializableAttribute", attribute, header);
    OzmirtClass* obsolete =
        DeclareClass(corlib, "System", "ObsoleteAttribute", attribute, int32_t(sizeof(ozmirt::ObsoleteAttributeObject)),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    AddField(obsolete, "_message", TypeOf(c.string), offsetof(ozmirt::ObsoleteAttributeObject, message),
             kOzmirtFieldAttrPrivate);
    AddField(obsolete, "_error", TypeOf(c.boolean), offsetof(ozmirt::ObsoleteAttributeObject, error),
             kOzmirtFieldAttrPrivate);
    AddInstanceMethodTyped<&ObsoleteMessage>(obsolete, "get_Message", TypeOf(c.string), {});
    AddInstanceMethodTyped<&ObsoleteIsError>(obsolete, "get_IsError", TypeOf(c.boolean), {});
    SetAttributeUsage(obsolete, false, false);
    DeclareClass(corlib, "System", "NonSerializedAttribute", attribute, header);

    OzmirtClass* delegate = DeclareClass(corlib, "System", "Delegate", c.object, int32_t(sizeof(DelegateObject)),
                                         kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    AddField(delegate, "m_target", TypeOf(c.object), offsetof(DelegateObject, target), kOzmirtFieldAttrPrivate);
    AddField(delegate, "method", TypeOf(c.intPtr), offsetof(DelegateObject, method), kOzmirtFieldAttrPrivate);
    OzmirtClass* multicast =
        DeclareClass(corlib, "System", "MulticastDelegate", delegate, int32_t(sizeof(MulticastDelegateObject)),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    // The field is a one-dimensional array of Delegate, so Delegate has to be declared before its
    // array class can be asked for.
    AddField(multicast, "delegates", TypeOf(ozmirt_array_class_get(delegate, 1)),
             offsetof(MulticastDelegateObject, delegates), kOzmirtFieldAttrPrivate);

    // Interface methods are abstract and virtual with a null invoker, since the code comes from
    // the implementing class. A property such as Current is declared as its plain get_ method.
    OzmirtClass* enumerator = DeclareInterface(corlib, "System.Collections", "IEnumerator");
    AddMethod(enumerator, "MoveNext", TypeOf(c.boolean), {},
              kOzmirtMethodAttrPublic | kOzmirtMethodAttrAbstract | kOzmirtMethodAttrVirtual, nullptr);
    AddMethod(enumerator, "get_Current", TypeOf(c.object), {},
              kOzmirtMethodAttrPublic | kOzmirtMethodAttrAbstract | kOzmirtMethodAttrVirtual, nullptr);
    AddMethod(enumerator, "Reset", TypeOf(c.voidClass), {},
              kOzmirtMethodAttrPublic | kOzmirtMethodAttrAbstract | kOzmirtMethodAttrVirtual, nullptr);

    OzmirtClass* disposable = DeclareInterface(corlib, "System", "IDisposable");
    AddMethod(disposable, "Dispose", TypeOf(c.voidClass), {},
              kOzmirtMethodAttrPublic | kOzmirtMethodAttrAbstract | kOzmirtMethodAttrVirtual, nullptr);

    // The non-generic collections, as names the script manager's tables hold; they have no members.
    OzmirtClass* nonGenericList = DeclareInterface(corlib, "System.Collections", "IList");
    OzmirtClass* nonGenericDictionary = DeclareInterface(corlib, "System.Collections", "IDictionary");
    // The size is the bare object header: instances have no room for elements, and just the class
    // and its interface can be relied on.
    AddInterface(DeclareClass(corlib, "System.Collections", "ArrayList", c.object, header), nonGenericList);
    AddInterface(DeclareClass(corlib, "System.Collections", "Hashtable", c.object, header), nonGenericDictionary);

    // The number after the backtick is the count of type parameters, one here and two for the
    // dictionary, and is part of the name that lookups must use.
    OzmirtClass* list =
        DeclareGenericDefinition(corlib, "System.Collections.Generic", "List`1", c.object, int32_t(sizeof(ListObject)));
    // A static field's offset counts from the start of the class's static data, not from an object
    // header. This one takes bytes 0 to 3 of the 8 reserved below.
    AddField(list, "_defaultCapacity", TypeOf(c.int32), 0, kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    // The instances' backing arrays are typed by their element, which the script fields'
    // serializer reads a list's element class from.
    AddField(list, "_items", GenericParameterArray(list, 0), offsetof(ListObject, items), kOzmirtFieldAttrPrivate);
    AddField(list, "_size", TypeOf(c.int32), offsetof(ListObject, size), kOzmirtFieldAttrPrivate);
    AddField(list, "_version", TypeOf(c.int32), offsetof(ListObject, version), kOzmirtFieldAttrPrivate);
    SetStaticDataSize(list, 8);
    // Reserves 48 bytes after the object header; no field is declared over them here.
    DeclareGenericDefinition(corlib, "System.Collections.Generic", "Dictionary`2", c.object, header + 48);

    // Exceptions: the common fields, then ArgumentException's parameter name.
    const int32_t exceptionSize = int32_t(sizeof(OzmirtException));
    c.exception = DeclareClass(corlib, "System", "Exception", c.object, exceptionSize);
    AddField(c.exception, "_message", TypeOf(c.string), offsetof(OzmirtException, message), kOzmirtFieldAttrPrivate);
    AddField(c.exception, "_stackTraceString", TypeOf(c.string), offsetof(OzmirtException, stackTrace),
             kOzmirtFieldAttrPrivate);
    // The field's type is the class itself, which works because the class is declared first and
    // its fields are added afterwards.
    AddField(c.exception, "_innerException", TypeOf(c.exception), offsetof(OzmirtException, innerException),
             kOzmirtFieldAttrPrivate);
    // The two constructors share the name ".ctor" and differ by parameters, which are read from
    // the C++ signatures after the receiver: none here, one String in the next.
    AddInstanceMethod<&ExceptionConstruct>(c.exception, ".ctor");
    AddInstanceMethod<&ExceptionConstructWithMessage>(c.exception, ".ctor");
    // Virtual, so an exception class can compute its own message while callers keep using
    // Exception's method.
    AddInstanceMethod<&ExceptionGetMessage>(c.exception, "get_Message",
                                            kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
    AddInstanceMethod<&ExceptionGetStackTrace>(c.exception, "get_StackTrace",
                                               kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);

    OzmirtClass* system = DeclareClass(corlib, "System", "SystemException", c.exception, exceptionSize);
    // Larger than exceptionSize because of the parameter name. A class derived from this one must
    // be at least as large, which is why the next two do not use exceptionSize.
    OzmirtClass* argument =
        DeclareClass(corlib, "System", "ArgumentException", system, int32_t(sizeof(ArgumentExceptionObject)));
    AddField(argument, "m_paramName", TypeOf(c.string), offsetof(ArgumentExceptionObject, paramName),
             kOzmirtFieldAttrPrivate);
    // Declared once on ArgumentException; the two classes derived from it inherit the method along
    // with the field it reads.
    AddInstanceMethod<&ArgumentGetParamName>(argument, "get_ParamName");
    c.argumentNullException =
        DeclareClass(corlib, "System", "ArgumentNullException", argument, int32_t(sizeof(ArgumentExceptionObject)));
    AddInstanceMethod<&ArgumentNullConstruct>(c.argumentNullException, ".ctor");
    DeclareClass(corlib, "System", "ArgumentOutOfRangeException", argument, int32_t(sizeof(ArgumentExceptionObject)));
    // The parents decide what a catch matches: a handler for InvalidOperationException also takes
    // ObjectDisposedException, and one for ArithmeticException also takes division by zero and
    // overflow.
    OzmirtClass* invalidOperation = DeclareClass(corlib, "System", "InvalidOperationException", system, exceptionSize);
    DeclareClass(corlib, "System", "ObjectDisposedException", invalidOperation, exceptionSize);
    OzmirtClass* arithmetic = DeclareClass(corlib, "System", "ArithmeticException", system, exceptionSize);
    DeclareClass(corlib, "System", "DivideByZeroException", arithmetic, exceptionSize);
    DeclareClass(corlib, "System", "OverflowException", arithmetic, exceptionSize);
    OzmirtClass* missingMember = DeclareClass(corlib, "System", "MissingMemberException", system, exceptionSize);
    c.missingMethodException = DeclareClass(corlib, "System", "MissingMethodException", missingMember, exceptionSize);
    DeclareClass(corlib, "System", "MissingFieldException", missingMember, exceptionSize);
    // For classes in "System" that derive directly from SystemException and add no fields. One
    // with another parent, namespace or size needs a declaration of its own, like the two after
    // the loop. The names must match the text given to RaiseManaged, as with
    // "InvalidCastException" in ConsoleSetOut.
    static const char* const kPlainSystemExceptions[] = {
        "NullReferenceException",  "IndexOutOfRangeException", "InvalidCastException", "NotSupportedException",
        "NotImplementedException", "OutOfMemoryException",     "FormatException",      "ArrayTypeMismatchException",
    };
    for (const char* name : kPlainSystemExceptions)
        DeclareClass(corlib, "System", name, system, exceptionSize);
    DeclareClass(corlib, "System.Collections.Generic", "KeyNotFoundException", system, exceptionSize);
    DeclareClass(corlib, "System.Runtime.InteropServices", "MarshalDirectiveException", system, exceptionSize);

    // These run last because they build on the table filled above; DeclareConsoleClasses, for one,
    // reads the object, string, char and void classes from it.
    DeclareClassInitClasses(corlib);
    DeclareReflectionClasses(corlib);
    DeclareDelegateClasses(corlib);
    DeclareTextClasses(corlib);
    DeclareDiagnosticsClasses(corlib);
    DeclareWeakReferenceClasses(corlib);
    DeclareGuidClasses(corlib);
    DeclareGenericsClasses(corlib);
    DeclareStreamClasses(corlib);
    DeclareAppDomainClasses(corlib);
    DeclareConsoleClasses(corlib);
    DeclareQueueClasses(corlib);
    DeclareThreadingClasses(corlib);
}
} // namespace detail
} // namespace ozmirt

extern "C"
{

    OzmirtObject* ozmirt_class_get_type_object(OzmirtClass* klass)
    {
        if (klass == nullptr)
            return nullptr;
        // The object is made once and its strong handle keeps it (the heap never moves objects)
        // for the class's life, so once published it is read without the lock: generic members
        // ask for their type object on every call.
        if (OzmirtObject* published = __atomic_load_n(&klass->typeObject, __ATOMIC_ACQUIRE))
            return published;
        ozmirt::detail::LockMetadata();
        // Checked again under the lock: a thread that waited while another made the object finds
        // the handle set and allocates nothing, so a class gets a single type object.
        if (klass->typeObjectHandle == 0)
        {
            TypeObject* type = reinterpret_cast<TypeObject*>(ozmirt_object_new(ozmirt::detail::Corlib().type));
            if (type != nullptr)
            {
                // The class is filled in before the object is published, so a thread on the
                // lock-free path cannot see it unset. If the allocation failed, the handle stays 0
                // and the next caller to get this far tries again.
                type->klass = klass;
                klass->typeObjectHandle = ozmirt_gchandle_new(&type->header, 0);
            }
        }
        OzmirtObject* made = ozmirt_gchandle_get_target(klass->typeObjectHandle);
        // The release store pairs with the acquire load at the top. A thread that lost the race
        // stores the same pointer once more, which changes nothing.
        __atomic_store_n(&klass->typeObject, made, __ATOMIC_RELEASE);
        ozmirt::detail::UnlockMetadata();
        return made;
    }

    // The inverse of ozmirt_class_get_type_object. Two class pointers are involved: for Int32's
    // type object the header names System.Type and the struct's own field names Int32.
    OzmirtClass* ozmirt_type_object_get_class(OzmirtObject* typeObject)
    {
        // The cast below is valid just for this exact layout, so the object's class must be
        // System.Type itself. Null, any other object, or an instance of a class derived from Type
        // gives null.
        if (typeObject == nullptr || typeObject->klass != ozmirt::detail::Corlib().type)
            return nullptr;
        return reinterpret_cast<TypeObject*>(typeObject)->klass;
    }

} // extern "C"
