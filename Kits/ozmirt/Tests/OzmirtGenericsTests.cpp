/*
 * Checks generic classes whose instances are made at run time. A test definition with one type
 * parameter is declared with native bodies that work on object pointers, which instances over
 * reference types share, while the instance over Int32 is declared separately with its own layout
 * and constructor. The tests ask for instances through the C functions, by type name and from
 * managed calls, and compare class pointers, since asking twice for the same arguments must give
 * the same class. Bad requests are expected to give null from the C functions and a managed
 * exception from the class library.
 */
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/Tests/OzmirtTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace ozmirt_test;

// A definition over one reference type: a box of one T, made by .ctor(T).
struct BoxObject
{
    OzmirtObject header;
    // One pointer, whatever the reference type T is, which is what allows a single layout and a
    // single set of bodies for those instances.
    OzmirtObject* value;
};
// The number is stored in place of a pointer, so this instance cannot use the bodies written for
// BoxObject.
struct IntBoxObject
{
    OzmirtObject header;
    int32_t value;
};

// Set once by SetUpTestSuite and kept for the process; a later set-up that gets no new image
// leaves them as they are.
OzmirtClass* s_Box = nullptr;
OzmirtClass* s_GenericCalls = nullptr;
int32_t s_ConstructorCalls = 0;

// Null is refused before the field is written. The tests use this exception to see how an error
// inside a constructor reaches the caller.
void BoxConstruct(BoxObject* self, OzmirtObject* value)
{
    ++s_ConstructorCalls;
    if (value == nullptr)
        ozmirt::RaiseManaged("System", "ArgumentException", "no value");
    self->value = value;
}
OzmirtObject* BoxGet(BoxObject* self)
{
    return self->value;
}
void IntBoxConstruct(IntBoxObject* self, int32_t value)
{
    self->value = value;
}

// Managed code building a box over a class known by name, as a saved listener's argument type is.
OzmirtObject* MakeBoxOf(OzmirtString* typeName, OzmirtObject* value)
{
    OzmirtClass* argument = ozmirt::GetType(typeName, true, nullptr);
    OzmirtClass* instance = ozmirt::MakeGenericType(s_Box, &argument, 1);
    // The constructor is declared as .ctor(T), so the instance over String offers .ctor(String).
    // The lookup therefore has to use the argument's own type.
    OzmirtType* parameters[] = {ozmirt::TypeOf(argument)};
    OzmirtMethod* constructor =
        ozmirt_class_get_constructor(instance, kOzmirtBindingInstance | kOzmirtBindingPublic, parameters, 1);
    // The object pointer itself is the argument, as for any reference parameter. A value type
    // would need the address of its data, so this path is for reference types.
    void* arguments[] = {value};
    return ozmirt::ConstructObject(constructor, arguments);
}
// The array holds two arguments, so count may be at most 2. Passing 2 to a definition with one
// parameter provokes the mismatch error.
void MakeWith(OzmirtObject* definitionType, int32_t count)
{
    OzmirtClass* arguments[] = {Corlib("System", "String"), Corlib("System", "String")};
    ozmirt::MakeGenericType(ozmirt_type_object_get_class(definitionType), arguments, count);
}
// No instance over Int64 is declared, and a value type cannot fall back on the shared bodies, so
// this call is expected to raise.
void MakeOverInt()
{
    OzmirtClass* argument = Corlib("System", "Int64");
    ozmirt::MakeGenericType(s_Box, &argument, 1);
}

class OzmirtGenericsTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        OzmirtImage* image = NewImageOnce("GenericsTest.dll");
        if (image == nullptr)
            return;
        OzmirtClass* object = Corlib("System", "Object");
        s_Box = ozmirt::DeclareGenericDefinition(image, "Kit.Generics", "Box`1", object, sizeof(BoxObject));
        // Stands for T in the signatures below. An instance gets its real argument wherever t
        // appears in the field, the constructor and the getter.
        OzmirtType* t = ozmirt::GenericParameter(s_Box, 0);
        ozmirt::AddAttribute(s_Box, Corlib("System", "SerializableAttribute"));
        ozmirt::AddField(s_Box, "value", t, offsetof(BoxObject, value));
        ozmirt::AddInstanceMethodTyped<&BoxConstruct>(s_Box, ".ctor", ozmirt::TypeOf(Corlib("System", "Void")), {t});
        ozmirt::AddInstanceMethodTyped<&BoxGet>(s_Box, "get_Value", t, {});
        // Instances over value types have to be declared ahead with their own size; the field and
        // constructor that follow belong to this instance and not to the definition.
        OzmirtClass* intBox =
            ozmirt::DeclareGenericInstance(s_Box, {Corlib("System", "Int32")}, int32_t(sizeof(IntBoxObject)));
        ozmirt::AddField(intBox, "value", ozmirt::TypeOf(Corlib("System", "Int32")), offsetof(IntBoxObject, value));
        ozmirt::AddInstanceMethod<&IntBoxConstruct>(intBox, ".ctor");
        s_GenericCalls = ozmirt::DeclareClass(image, "Kit.Generics", "Calls", object, kOzmirtObjectHeaderSize);
        ozmirt::AddStaticMethod<&MakeBoxOf>(s_GenericCalls, "MakeBoxOf");
        ozmirt::AddStaticMethod<&MakeWith>(s_GenericCalls, "MakeWith");
        ozmirt::AddStaticMethod<&MakeOverInt>(s_GenericCalls, "MakeOverInt");
    }
};

TEST_F(OzmirtGenericsTest, SharedInstanceOverReferenceTypesIsMadeOnceWithItsTypesSubstituted)
{
    OzmirtClass* string = Corlib("System", "String");
    OzmirtClass* instance = ozmirt_class_make_generic(s_Box, &string, 1);
    ASSERT_NE(nullptr, instance);
    // The same definition and argument must give the same pointer, because classes are compared by
    // address throughout.
    EXPECT_EQ(instance, ozmirt_class_make_generic(s_Box, &string, 1));
    EXPECT_TRUE(ozmirt_class_is_inflated(instance));
    EXPECT_EQ(s_Box, ozmirt_class_get_generic_definition(instance));
    EXPECT_EQ(string, ozmirt_class_get_generic_argument(instance, 0));
    // The field was declared with the type T, so finding String here shows that the substitution
    // reached it; the next check does the same for a return type.
    EXPECT_EQ(string,
              ozmirt_type_get_class(ozmirt_field_get_type(ozmirt_class_get_field_from_name(instance, "value"))));
    EXPECT_EQ(string, ozmirt_type_get_class(ozmirt_method_get_return_type(MethodNamed(instance, "get_Value"))));
    char* name = ozmirt_type_get_name(ozmirt_class_get_type(instance));
    EXPECT_STREQ("Kit.Generics.Box`1[[System.String, mscorlib, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null]]",
                 name);
    // The name is a separate allocation owned by the caller, and it goes back through the
    // runtime's own free function.
    ozmirt_free(name);
    OzmirtClass* object = Corlib("System", "Object");
    // Sharing native bodies does not make two instances the same class: Box over Object and Box
    // over String stay distinct.
    EXPECT_NE(instance, ozmirt_class_make_generic(s_Box, &object, 1));
    // The attribute was added to the definition alone and must be visible on the instance too.
    EXPECT_TRUE(ozmirt::IsDefined(instance, Corlib("System", "SerializableAttribute"), false));

    // Constructors are found by the substituted parameter types only.
    const uint32_t flags = kOzmirtBindingInstance | kOzmirtBindingPublic;
    OzmirtType* stringParameter[] = {ozmirt::TypeOf(string)};
    OzmirtType* intParameter[] = {ozmirt::TypeOf(Corlib("System", "Int32"))};
    EXPECT_NE(nullptr, ozmirt_class_get_constructor(instance, flags, stringParameter, 1));
    EXPECT_EQ(nullptr, ozmirt_class_get_constructor(instance, flags, intParameter, 1));
}

// A list's backing array is typed by its element on each instance (what reads the element class
// of a list field sees), while the definition's shared bodies keep working on object[].
TEST_F(OzmirtGenericsTest, ListInstancesTypeTheirBackingArrayByTheirElement)
{
    OzmirtClass* list = Corlib("System.Collections.Generic", "List`1");
    OzmirtClass* string = Corlib("System", "String");
    OzmirtClass* object = Corlib("System", "Object");
    // Reads the class of the backing array from the type of the _items field, without creating a
    // list.
    auto itemsClass = [](OzmirtClass* klass)
    { return ozmirt_type_get_class(ozmirt_field_get_type(ozmirt_class_get_field_from_name(klass, "_items"))); };
    EXPECT_EQ(ozmirt_array_class_get(object, 1), itemsClass(list));
    OzmirtClass* strings = ozmirt_class_make_generic(list, &string, 1);
    ASSERT_NE(nullptr, strings);
    EXPECT_EQ(ozmirt_array_class_get(string, 1), itemsClass(strings));
    // Repeats the check with a class declared by this test, so the array type is not limited to
    // element classes of the core library.
    OzmirtClass* calls = ozmirt_class_make_generic(list, &s_GenericCalls, 1);
    ASSERT_NE(nullptr, calls);
    EXPECT_EQ(ozmirt_array_class_get(s_GenericCalls, 1), itemsClass(calls));
    // Asking twice for the array type of the parameter must give the same pointer, as with
    // instances.
    EXPECT_EQ(ozmirt::GenericParameterArray(list, 0), ozmirt::GenericParameterArray(list, 0));
}

TEST_F(OzmirtGenericsTest, InstanceNamesReadBackToTheInstance)
{
    OzmirtClass* string = Corlib("System", "String");
    OzmirtClass* instance = ozmirt_class_make_generic(s_Box, &string, 1);
    OzmirtClass* integer = Corlib("System", "Int32");
    OzmirtClass* intBox = ozmirt_class_make_generic(s_Box, &integer, 1);
    // The full name the runtime writes for an instance has to lead back to that very class when it
    // is parsed.
    char* name = ozmirt_type_get_assembly_qualified_name(ozmirt_class_get_type(instance));
    EXPECT_EQ(instance, ozmirt_class_from_type_name(name, nullptr)) << name;
    ozmirt_free(name);
    struct Row
    {
        const char* name;
        OzmirtClass* expected;
    };
    // Single brackets hold an argument by its plain name, double brackets one with its assembly;
    // spaces and a version are accepted. A [] after the arguments makes an array of the instance.
    // The nested name works because Box over Int32 is itself a reference type, so it can be the
    // argument of a shared instance. The last five rows are an unclosed outer bracket, a name that
    // breaks off, an unknown argument, two arguments for one parameter and a bracket too many;
    // they give null.
    const Row rows[] = {
        {"Kit.Generics.Box`1[System.String], GenericsTest", instance},
        {"Kit.Generics.Box`1[ [System.Int32, mscorlib] ], GenericsTest, Version=0.0.0.0", intBox},
        {"Kit.Generics.Box`1[[System.String, mscorlib]][], GenericsTest", ozmirt_array_class_get(instance, 1)},
        {"Kit.Generics.Box`1[[Kit.Generics.Box`1[System.Int32], GenericsTest]], GenericsTest",
         ozmirt_class_make_generic(s_Box, &intBox, 1)},
        {"Kit.Generics.Box`1[[System.String, mscorlib], GenericsTest", nullptr},
        {"Kit.Generics.Box`1[System.String", nullptr},
        {"Kit.Generics.Box`1[Nope], GenericsTest", nullptr},
        {"Kit.Generics.Box`1[System.String,System.String], GenericsTest", nullptr},
        {"Kit.Generics.Box`1[System.String]], GenericsTest", nullptr},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, ozmirt_class_from_type_name(row.name, nullptr));
    }
}

TEST_F(OzmirtGenericsTest, InstancesByNameAreConstructedAndTheirErrorsWrapped)
{
    OzmirtObject* exception = nullptr;
    OzmirtString* value = ozmirt_string_new("boxed");
    void* arguments[] = {ozmirt_string_new("System.String"), value};
    OzmirtObject* box = ozmirt_runtime_invoke(MethodNamed(s_GenericCalls, "MakeBoxOf"), nullptr, arguments, &exception);
    ASSERT_EQ(nullptr, exception);
    // The box must hold the very object that was passed in, so the addresses are compared and not
    // the text.
    EXPECT_EQ(&value->header, reinterpret_cast<BoxObject*>(box)->value);
    EXPECT_EQ(Corlib("System", "String"), ozmirt_class_get_generic_argument(ozmirt_object_get_class(box), 0));

    // An exception of the constructor arrives inside the class library's invocation exception.
    arguments[1] = nullptr;
    // Null now reaches BoxConstruct, which raises. The outer exception has a fixed message of its
    // own; the constructor's "no value" is found in the inner one.
    ozmirt_runtime_invoke(MethodNamed(s_GenericCalls, "MakeBoxOf"), nullptr, arguments, &exception);
    EXPECT_EQ("TargetInvocationException", ClassNameOf(exception));
    EXPECT_EQ("Exception has been thrown by the target of an invocation.",
              ToText(ozmirt_exception_get_message(exception)));
    EXPECT_EQ("no value",
              ToText(ozmirt_exception_get_message(reinterpret_cast<OzmirtException*>(exception)->innerException)));
}

TEST_F(OzmirtGenericsTest, ValueTypeInstancesAreTheDeclaredOnesAndBadRequestsRaise)
{
    OzmirtClass* integer = Corlib("System", "Int32");
    // Int32 was declared during set-up, so the request returns that class, with the size of
    // IntBoxObject.
    OzmirtClass* declared = ozmirt_class_make_generic(s_Box, &integer, 1);
    ASSERT_NE(nullptr, declared);
    EXPECT_EQ(int32_t(sizeof(IntBoxObject)), ozmirt_class_instance_size(declared));
    OzmirtClass* wide = Corlib("System", "Int64");
    // The C function answers an undeclared value type instance with null, while the same request
    // through the class library raises NotSupportedException in the first row below.
    EXPECT_EQ(nullptr, ozmirt_class_make_generic(s_Box, &wide, 1));

    struct Row
    {
        const char* method;
        OzmirtObject* definition;
        int32_t count;
        const char* exceptionClass;
    };
    // MakeOverInt takes no parameters, so the definition and count in its row are fillers. The
    // others pass two arguments for one parameter, a class that is not a generic definition, and
    // no definition at all.
    const Row rows[] = {
        {"MakeOverInt", nullptr, 0, "NotSupportedException"},
        {"MakeWith", ozmirt_class_get_type_object(s_Box), 2, "ArgumentException"},
        {"MakeWith", ozmirt_class_get_type_object(Corlib("System", "String")), 1, "InvalidOperationException"},
        {"MakeWith", nullptr, 1, "ArgumentNullException"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.exceptionClass);
        OzmirtObject* exception = nullptr;
        int32_t count = row.count;
        // The reference is passed as the pointer itself and the integer by its address, which is
        // why count is copied to a local that can be changed.
        void* arguments[] = {row.definition, &count};
        ozmirt_runtime_invoke(MethodNamed(s_GenericCalls, row.method), nullptr, arguments, &exception);
        EXPECT_EQ(row.exceptionClass, ClassNameOf(exception));
    }
}
} // namespace
