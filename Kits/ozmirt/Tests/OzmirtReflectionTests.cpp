/*
 * Checks how ozmirt's reflection finds methods, constructors, types and fields, and which
 * overrides virtual lookup picks. The fixture declares a small class family once and keeps its
 * handles in s_Classes, which the tests compare against lookup results by pointer. Where an
 * exception is expected, a small static function is registered as a method and run through
 * ozmirt_runtime_invoke, which hands the exception back to the test. The virtual and field tests
 * declare images of their own and do not use the fixture.
 */
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/Tests/OzmirtTestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace
{
using namespace ozmirt_test;

// Native layout of an instance with no fields beyond the object header; its size is the instance
// size given to the fixture's classes and to the virtual lookup test's.
struct Plain
{
    OzmirtObject header;
};

// Every method body is the same: only which one the lookup finds matters.
void Body(Plain*) {}
// The template argument sets the parameter type that AddInstanceMethod declares: BodyOf<int32_t>
// gives a method taking System.Int32, and BodyOf<OzmirtObject*> one taking System.Object.
template <typename T> void BodyOf(Plain*, T) {}
void BodyOfTwo(Plain*, OzmirtObject*, OzmirtObject*) {}
void StaticBody() {}

// Handles to what SetUpTestSuite declares. A lookup test passes when it returns the very pointer
// stored here, so two overloads of one name stay distinguishable.
struct Classes
{
    OzmirtClass* base;
    OzmirtClass* derived;
    OzmirtClass* nested;
    OzmirtMethod* baseTakesInt;
    OzmirtMethod* baseTakesObject;
    OzmirtMethod* baseSecret;
    OzmirtMethod* baseProtected;
    OzmirtMethod* baseStatic;
    OzmirtMethod* baseVirtual;
    OzmirtMethod* derivedVirtual;
    OzmirtMethod* derivedTakesLong;
    OzmirtMethod* derivedTakesBase;
    OzmirtMethod* derivedTakesDerived;
    OzmirtMethod* derivedCtor;
    OzmirtMethod* twinA;
    OzmirtMethod* twinB;
};

// Global because AskType and AskCross run as registered methods and have no other way to reach the
// handles.
Classes s_Classes;

// Runs inside an invoke so that an exception from GetType reaches the test. It passes Base's image
// as the calling one, which lets names without an assembly find the fixture's types.
OzmirtObject* AskType(OzmirtString* name, bool throwOnError)
{
    return ozmirt_class_get_type_object(ozmirt::GetType(name, throwOnError, ozmirt_class_get_image(s_Classes.base)));
}

// The result is dropped because the call is made for its exception: two Base arguments fit both
// Cross overloads equally well.
void AskCross()
{
    OzmirtType* pair[] = {ozmirt::TypeOf(s_Classes.base), ozmirt::TypeOf(s_Classes.base)};
    ozmirt::GetMethod(s_Classes.derived, "Cross", kOzmirtBindingInstance | kOzmirtBindingPublic, pair, 2);
}

OzmirtType* T(const char* nameSpace, const char* name)
{
    return ozmirt::TypeOf(Corlib(nameSpace, name));
}

class OzmirtReflectionTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A null image means there is nothing to declare into, so s_Classes keeps the handles it
        // already has.
        OzmirtImage* image = NewImageOnce("ReflectionTest.dll");
        if (image == nullptr)
            return;
        Classes& c = s_Classes;
        const int32_t size = int32_t(sizeof(Plain));
        // Parents come first, since each later declaration takes an earlier handle as its base or
        // outer class.
        c.base = ozmirt::DeclareClass(image, "Kit.Reflection", "Base", Corlib("System", "Object"), size);
        c.derived = ozmirt::DeclareClass(image, "Kit.Reflection", "Derived", c.base, size);
        // Inner sits inside Derived but inherits from Base. Its namespace is empty because the
        // full name is built from the outer class: Kit.Reflection.Derived+Inner.
        c.nested = ozmirt::DeclareClass(image, "", "Inner", c.base, size, kOzmirtTypeAttrNestedPublic, c.derived);
        // Both Take overloads live on Base only, so a search that starts at Derived finds them
        // through inheritance, and one limited to declared members does not.
        c.baseTakesInt = ozmirt::AddInstanceMethod<&BodyOf<int32_t>>(c.base, "Take");
        c.baseTakesObject = ozmirt::AddInstanceMethod<&BodyOf<OzmirtObject*>>(c.base, "Take");
        c.baseSecret = ozmirt::AddInstanceMethod<&Body>(c.base, "Secret", kOzmirtMethodAttrPrivate);
        c.baseProtected = ozmirt::AddInstanceMethod<&Body>(c.base, "Guarded", kOzmirtMethodAttrFamily);
        c.baseStatic = ozmirt::AddStaticMethod<&StaticBody>(c.base, "Make");
        c.baseVirtual =
            ozmirt::AddInstanceMethod<&Body>(c.base, "Run", kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
        // Same name and same empty parameter list as Base's Run, so a search from Derived must
        // return this one and not report two candidates.
        c.derivedVirtual =
            ozmirt::AddInstanceMethod<&Body>(c.derived, "Run", kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
        c.derivedTakesLong = ozmirt::AddInstanceMethod<&BodyOf<int64_t>>(c.derived, "Wide");
        // The body sees a plain object pointer, so the declared parameter type is given
        // explicitly. Without it both Pick overloads would be declared as taking System.Object.
        c.derivedTakesBase = ozmirt::AddInstanceMethodTyped<&BodyOf<OzmirtObject*>>(
            c.derived, "Pick", ozmirt::TypeOf(Corlib("System", "Void")), {ozmirt::TypeOf(c.base)});
        c.derivedTakesDerived = ozmirt::AddInstanceMethodTyped<&BodyOf<OzmirtObject*>>(
            c.derived, "Pick", ozmirt::TypeOf(Corlib("System", "Void")), {ozmirt::TypeOf(c.derived)});
        c.derivedCtor = ozmirt::AddInstanceMethod<&BodyOf<int32_t>>(c.derived, ".ctor");
        // Two overloads no argument list can tell apart.
        c.twinA = ozmirt::AddInstanceMethodTyped<&BodyOf<OzmirtObject*>>(
            c.derived, "Twin", ozmirt::TypeOf(Corlib("System", "Void")), {T("System", "String")});
        // A String argument also fits this overload, but twinA names String exactly and is the one
        // the lookup table expects.
        c.twinB = ozmirt::AddInstanceMethodTyped<&BodyOf<OzmirtObject*>>(
            c.derived, "Twin", ozmirt::TypeOf(Corlib("System", "Void")), {T("System", "Object")});
        // Registered so that the tests can find these two by name and invoke them.
        ozmirt::AddStaticMethod<&AskCross>(c.derived, "AskCross");
        ozmirt::AddStaticMethod<&AskType>(c.derived, "AskType");
        // The two Cross overloads mirror each other, (Base, Object) and (Object, Base). For
        // arguments (Base, Base) the first is better in position one and the second in position
        // two, so neither wins.
        ozmirt::AddInstanceMethodTyped<&BodyOfTwo>(c.derived, "Cross", ozmirt::TypeOf(Corlib("System", "Void")),
                                                   {ozmirt::TypeOf(c.base), T("System", "Object")});
        ozmirt::AddInstanceMethodTyped<&BodyOfTwo>(c.derived, "Cross", ozmirt::TypeOf(Corlib("System", "Void")),
                                                   {T("System", "Object"), ozmirt::TypeOf(c.base)});
    }
};

TEST_F(OzmirtReflectionTest, MethodLookupFollowsBindingFlagsAndTheDefaultBinder)
{
    const Classes& c = s_Classes;
    const uint32_t instanceAny = kOzmirtBindingInstance | kOzmirtBindingPublic | kOzmirtBindingNonPublic;
    const uint32_t instancePublic = kOzmirtBindingInstance | kOzmirtBindingPublic;
    // Gives parameterless rows a real array to point at, as begin() of an empty initializer_list
    // may be null. Count 0 asks for a method without parameters; null types with count -1, used in
    // the next test, ask by name alone.
    OzmirtType* const none[] = {nullptr};
    struct Row
    {
        const char* what;
        OzmirtClass* klass;
        const char* name;
        uint32_t flags;
        // An initializer_list does not own its elements. Bracing the rows in place keeps their
        // backing arrays alive as long as the table; a Row filled by assignment would be left
        // pointing at a dead array.
        std::initializer_list<OzmirtType*> types;
        OzmirtMethod* expected;
        // False in all rows of this table; lookups that end in a tie are covered by the next test.
        bool ambiguous;
    };
    // The less obvious rows: Single does not convert to Int32, so Take(Object) wins by boxing, and
    // Int64 goes the same way because it may not narrow. Inner picks Pick(Base) because being
    // nested in Derived does not make it a Derived. A static of Base is seen from Derived only
    // with the flatten flag, and a private method of Base is not seen from Derived even with the
    // non-public flag.
    const Row rows[] = {
        {"exact primitive", c.derived, "Take", instanceAny, {T("System", "Int32")}, c.baseTakesInt, false},
        {"primitive boxed to object",
         c.derived,
         "Take",
         instanceAny,
         {T("System", "Single")},
         c.baseTakesObject,
         false},
        {"reference to object", c.derived, "Take", instanceAny, {T("System", "String")}, c.baseTakesObject, false},
        {"widening int to long", c.derived, "Wide", instanceAny, {T("System", "Int32")}, c.derivedTakesLong, false},
        {"no narrowing long to int", c.base, "Take", instanceAny, {T("System", "Int64")}, c.baseTakesObject, false},
        {"wrong parameter type misses", c.derived, "Wide", instanceAny, {T("System", "String")}, nullptr, false},
        {"wrong parameter count misses", c.derived, "Wide", instanceAny, {}, nullptr, false},
        {"override hides the base", c.derived, "Run", instanceAny, {}, c.derivedVirtual, false},
        {"base asked directly", c.base, "Run", instanceAny, {}, c.baseVirtual, false},
        {"private of a base unseen", c.derived, "Secret", instanceAny, {}, nullptr, false},
        {"private of the class itself", c.base, "Secret", instanceAny, {}, c.baseSecret, false},
        {"protected of a base seen", c.derived, "Guarded", instanceAny, {}, c.baseProtected, false},
        {"non-public needs the flag", c.base, "Guarded", instancePublic, {}, nullptr, false},
        {"static not an instance method", c.base, "Make", instanceAny, {}, nullptr, false},
        {"static of the class", c.base, "Make", kOzmirtBindingStatic | kOzmirtBindingPublic, {}, c.baseStatic, false},
        {"base static needs flattening",
         c.derived,
         "Make",
         kOzmirtBindingStatic | kOzmirtBindingPublic,
         {},
         nullptr,
         false},
        {"flattened base static",
         c.derived,
         "Make",
         kOzmirtBindingStatic | kOzmirtBindingPublic | kOzmirtBindingFlattenHierarchy,
         {},
         c.baseStatic,
         false},
        {"declared only",
         c.derived,
         "Take",
         instanceAny | kOzmirtBindingDeclaredOnly,
         {T("System", "Int32")},
         nullptr,
         false},
        {"ignore case",
         c.derived,
         "wIDE",
         instanceAny | kOzmirtBindingIgnoreCase,
         {T("System", "Int64")},
         c.derivedTakesLong,
         false},
        {"case matters", c.derived, "wide", instanceAny, {T("System", "Int64")}, nullptr, false},
        {"most specific reference",
         c.derived,
         "Pick",
         instanceAny,
         {ozmirt::TypeOf(c.nested)},
         c.derivedTakesBase,
         false},
        {"exact reference", c.derived, "Pick", instanceAny, {ozmirt::TypeOf(c.derived)}, c.derivedTakesDerived, false},
        {"string beats object", c.derived, "Twin", instanceAny, {T("System", "String")}, c.twinA, false},
        {"constructors are not methods", c.derived, ".ctor", instanceAny, {T("System", "Int32")}, nullptr, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Starts at -1, which is neither expected value, so a lookup that leaves the flag
        // unwritten fails the check.
        int ambiguous = -1;
        OzmirtMethod* found = ozmirt_class_get_method_by_signature(row.klass, row.name, row.flags,
                                                                   row.types.size() != 0 ? row.types.begin() : none,
                                                                   int32_t(row.types.size()), &ambiguous);
        EXPECT_EQ(row.expected, found);
        EXPECT_EQ(row.ambiguous ? 1 : 0, ambiguous);
    }
}

TEST_F(OzmirtReflectionTest, AmbiguousAndNameOnlyLookups)
{
    const Classes& c = s_Classes;
    const uint32_t flags = kOzmirtBindingInstance | kOzmirtBindingPublic;
    int ambiguous = 0;
    // Each overload fits one argument better than the other.
    OzmirtType* pair[] = {ozmirt::TypeOf(c.base), ozmirt::TypeOf(c.base)};
    // A tie returns null just as a miss does; only the ambiguous flag tells the two apart.
    EXPECT_EQ(nullptr, ozmirt_class_get_method_by_signature(c.derived, "Cross", flags, pair, 2, &ambiguous));
    EXPECT_EQ(1, ambiguous);
    OzmirtObject* exception = nullptr;
    // The same tie through ozmirt::GetMethod raises an exception instead of setting a flag, so it
    // is run through an invoke that can catch it.
    ozmirt_runtime_invoke(MethodNamed(s_Classes.derived, "AskCross"), nullptr, nullptr, &exception);
    EXPECT_EQ("AmbiguousMatchException", ClassNameOf(exception));
    EXPECT_EQ("Ambiguous match found.", ToText(ozmirt_exception_get_message(exception)));
    // With count -1 the parameter types are ignored: Take has two overloads and is ambiguous,
    // while Wide has one and is found.
    EXPECT_EQ(nullptr, ozmirt_class_get_method_by_signature(c.derived, "Take", flags, nullptr, -1, &ambiguous));
    EXPECT_EQ(1, ambiguous);
    EXPECT_EQ(c.derivedTakesLong,
              ozmirt_class_get_method_by_signature(c.derived, "Wide", flags, nullptr, -1, &ambiguous));
    // The flag was 1 after the Take lookup, so 0 here shows that a successful lookup clears it.
    EXPECT_EQ(0, ambiguous);

    OzmirtType* integer[] = {T("System", "Int32")};
    EXPECT_EQ(c.derivedCtor, ozmirt_class_get_constructor(c.derived, flags, integer, 1));
    EXPECT_EQ(nullptr, ozmirt_class_get_constructor(c.nested, flags, integer, 1)); // never inherited
}

TEST_F(OzmirtReflectionTest, TypesByNameAndAssemblyQualifiedName)
{
    const Classes& c = s_Classes;
    OzmirtImage* image = ozmirt_class_get_image(c.base);
    struct Row
    {
        const char* name;
        // The image searched for names that carry no assembly; null leaves only the core library.
        OzmirtImage* calling;
        OzmirtClass* expected;
    };
    // An assembly after the comma decides where to look: with NoSuchAssembly the result is null
    // although the calling image does hold the type. A plus sign steps into a nested class, and an
    // empty type name gives null with or without an assembly.
    const Row rows[] = {
        {"Kit.Reflection.Base", image, c.base},
        {"Kit.Reflection.Base", nullptr, nullptr}, // neither the caller's image nor the core library
        {"Kit.Reflection.Base, ReflectionTest", nullptr, c.base},
        {"Kit.Reflection.Derived, ReflectionTest, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null", nullptr,
         c.derived},
        {"Kit.Reflection.Derived+Inner, ReflectionTest", nullptr, c.nested},
        {"Kit.Reflection.Derived+Missing, ReflectionTest", nullptr, nullptr},
        {"Kit.Reflection.Base, NoSuchAssembly", image, nullptr},
        {"System.Int32", image, Corlib("System", "Int32")},
        {"System.String, mscorlib", nullptr, Corlib("System", "String")},
        {"System.Int32[]", nullptr, ozmirt_array_class_get(Corlib("System", "Int32"), 1)},
        {"", image, nullptr},
        {", ReflectionTest", image, nullptr},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, ozmirt_class_from_type_name(row.name, row.calling));
    }

    // The returned text belongs to the caller and is released with ozmirt_free. It names its
    // assembly, so it resolves back to the same class even with a null calling image.
    char* name = ozmirt_type_get_assembly_qualified_name(ozmirt::TypeOf(c.nested));
    EXPECT_STREQ("Kit.Reflection.Derived+Inner, ReflectionTest, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null",
                 name);
    EXPECT_EQ(c.nested, ozmirt_class_from_type_name(name, nullptr));
    ozmirt_free(name);

    // One call to GetType: the class it should give and the exception message it should raise,
    // null for none.
    struct Ask
    {
        const char* name;
        bool throwOnError;
        OzmirtClass* expected;
        const char* exception;
    };
    // An unknown name raises only when throwOnError is set, whereas a null name raises even when
    // it is not.
    const Ask asks[] = {
        {"Kit.Reflection.Derived+Inner", true, c.nested, nullptr},
        {"Kit.Reflection.Nothing", false, nullptr, nullptr},
        {"Kit.Reflection.Nothing", true, nullptr, "Could not load type 'Kit.Reflection.Nothing'."},
        {nullptr, false, nullptr, "Value cannot be null."},
    };
    for (const Ask& ask : asks)
    {
        SCOPED_TRACE(ask.name != nullptr ? ask.name : "null");
        OzmirtString* text = ask.name != nullptr ? ozmirt_string_new(ask.name) : nullptr;
        bool throwOnError = ask.throwOnError;
        // Invoke takes a reference argument as the pointer itself and a value argument as the
        // address of its value. The flag is copied to a local because the row is const and the
        // array holds plain void pointers.
        void* arguments[] = {text, &throwOnError};
        OzmirtObject* exception = nullptr;
        OzmirtObject* type = ozmirt_runtime_invoke(MethodNamed(c.derived, "AskType"), nullptr, arguments, &exception);
        EXPECT_EQ(ask.expected, ozmirt_type_object_get_class(type));
        // ToText gives "(null)" when there is no message, so rows without an exception compare
        // against that text.
        EXPECT_EQ(ask.exception != nullptr ? ask.exception : "(null)", ToText(ozmirt_exception_get_message(exception)));
    }
}
// An override is found by its parameter types: overloads of one arity are not taken for each
// other, whichever the derived class declares first.
TEST(OzmirtVirtualLookupTest, OverloadsOfOneArityResolveToTheOverrideWithTheSameTypes)
{
    OzmirtImage* image = NewImageOnce("VirtualLookupTest.dll");
    ASSERT_NE(nullptr, image);
    const int32_t size = int32_t(sizeof(Plain));
    const uint32_t flags = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    OzmirtClass* base = ozmirt::DeclareClass(image, "Kit.Virtual", "Writer", Corlib("System", "Object"), size);
    OzmirtClass* derived = ozmirt::DeclareClass(image, "Kit.Virtual", "LogWriter", base, size);
    OzmirtMethod* putInt = ozmirt::AddInstanceMethod<&BodyOf<int32_t>>(base, "Put", flags);
    OzmirtMethod* putObject = ozmirt::AddInstanceMethod<&BodyOf<OzmirtObject*>>(base, "Put", flags);
    // Declared in the opposite order to Writer's pair. A lookup that took the first Put with one
    // parameter would return this method for putInt, and the check on overrideInt would fail.
    OzmirtMethod* overrideObject = ozmirt::AddInstanceMethod<&BodyOf<OzmirtObject*>>(derived, "Put", flags);
    OzmirtMethod* overrideInt = ozmirt::AddInstanceMethod<&BodyOf<int32_t>>(derived, "Put", flags);
    OzmirtObject* writer = ozmirt_object_new(derived);
    ASSERT_NE(nullptr, writer);

    EXPECT_EQ(overrideInt, ozmirt_object_get_virtual_method(writer, putInt));
    EXPECT_EQ(overrideObject, ozmirt_object_get_virtual_method(writer, putObject));
    // An instance of the base class has no override to find, so the method resolves to itself.
    OzmirtObject* plain = ozmirt_object_new(base);
    EXPECT_EQ(putInt, ozmirt_object_get_virtual_method(plain, putInt));
}

// Type.GetField and FieldInfo.GetValue: fields by name under the binding flags, values boxed or
// as the reference they hold, and the target checked for instance fields.
struct FieldHolder
{
    // Must stay first: the test casts an object pointer straight to FieldHolder, and the offsets
    // given to AddField are measured from the start of this struct.
    OzmirtObject header;
    int32_t count;
    OzmirtObject* label;
    int32_t hidden;
};

// These two carry the field and the target into the parameterless functions below. They have to be
// set before those functions are invoked.
OzmirtField* s_CountField = nullptr;
OzmirtObject* s_Stranger = nullptr;

void ReadWithoutTarget()
{
    ozmirt::GetFieldValue(s_CountField, nullptr);
}

void ReadFromStranger()
{
    // The target is a real object of the same size, but its class does not derive from Holder, so
    // it has to be refused by type.
    ozmirt::GetFieldValue(s_CountField, s_Stranger);
}

TEST(OzmirtFieldReflectionTest, FieldsByNameAndTheirValues)
{
    OzmirtImage* image = NewImageOnce("FieldReflectionTest.dll");
    ASSERT_NE(nullptr, image);
    const int32_t size = int32_t(sizeof(FieldHolder));
    OzmirtClass* holder = ozmirt::DeclareClass(image, "Kit.Fields", "Holder", Corlib("System", "Object"), size);
    // Adds no fields of its own, so Holder's size and offsets hold for it unchanged.
    OzmirtClass* child = ozmirt::DeclareClass(image, "Kit.Fields", "Child", holder, size);
    OzmirtClass* stranger = ozmirt::DeclareClass(image, "Kit.Fields", "Stranger", Corlib("System", "Object"), size);
    OzmirtType* int32Type = ozmirt::TypeOf(Corlib("System", "Int32"));
    OzmirtField* count = ozmirt::AddField(holder, "Count", int32Type, int32_t(offsetof(FieldHolder, count)));
    OzmirtField* label = ozmirt::AddField(holder, "Label", ozmirt::TypeOf(Corlib("System", "String")),
                                          int32_t(offsetof(FieldHolder, label)));
    OzmirtField* hidden =
        ozmirt::AddField(holder, "hidden", int32Type, int32_t(offsetof(FieldHolder, hidden)), kOzmirtFieldAttrPrivate);
    // Reserves the four bytes that Total uses. Its offset 0 counts from the class's static
    // storage, not from the start of an object, so it does not clash with the header.
    ozmirt::SetStaticDataSize(holder, int32_t(sizeof(int32_t)));
    OzmirtField* total =
        ozmirt::AddField(holder, "Total", int32Type, 0, kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic);
    ozmirt::AddStaticMethod<&ReadWithoutTarget>(holder, "ReadWithoutTarget");
    ozmirt::AddStaticMethod<&ReadFromStranger>(holder, "ReadFromStranger");
    s_CountField = count;

    const uint32_t publicInstance = kOzmirtBindingInstance | kOzmirtBindingPublic;
    const uint32_t publicStatic = kOzmirtBindingStatic | kOzmirtBindingPublic;
    // A field is found only if the flags admit both its kind, instance or static, and its
    // visibility. Count therefore misses under publicStatic, and hidden misses without the
    // non-public flag.
    EXPECT_EQ(count, ozmirt::GetField(holder, "Count", publicInstance));
    EXPECT_EQ(nullptr, ozmirt::GetField(holder, "count", publicInstance));
    EXPECT_EQ(count, ozmirt::GetField(holder, "count", publicInstance | kOzmirtBindingIgnoreCase));
    EXPECT_EQ(nullptr, ozmirt::GetField(holder, "Count", publicStatic));
    EXPECT_EQ(nullptr, ozmirt::GetField(holder, "hidden", publicInstance));
    EXPECT_EQ(hidden, ozmirt::GetField(holder, "hidden", kOzmirtBindingInstance | kOzmirtBindingNonPublic));
    EXPECT_EQ(total, ozmirt::GetField(holder, "Total", publicStatic));
    EXPECT_EQ(nullptr, ozmirt::GetField(holder, "Total", publicInstance));
    // Inherited: public instance fields are found, private ones and statics (unflattened) are not.
    EXPECT_EQ(count, ozmirt::GetField(child, "Count", publicInstance));
    EXPECT_EQ(nullptr, ozmirt::GetField(child, "Count", publicInstance | kOzmirtBindingDeclaredOnly));
    EXPECT_EQ(nullptr, ozmirt::GetField(child, "hidden", kOzmirtBindingInstance | kOzmirtBindingNonPublic));
    EXPECT_EQ(nullptr, ozmirt::GetField(child, "Total", publicStatic));
    EXPECT_EQ(total, ozmirt::GetField(child, "Total", publicStatic | kOzmirtBindingFlattenHierarchy));
    EXPECT_EQ(nullptr, ozmirt::GetField(holder, "Missing", publicInstance | publicStatic));

    // Made from Child, so the reads below also show that a field declared on Holder accepts an
    // instance of a derived class.
    OzmirtObject* object = ozmirt_object_new(child);
    ASSERT_NE(nullptr, object);
    FieldHolder* fields = reinterpret_cast<FieldHolder*>(object);
    fields->count = 42;
    OzmirtString* text = ozmirt_string_new("pins");
    fields->label = reinterpret_cast<OzmirtObject*>(text);
    // An int32 field comes back as a new boxed Int32, while a reference field gives the very
    // pointer it stores, hence the identity check on label.
    OzmirtObject* boxed = ozmirt::GetFieldValue(count, object);
    ASSERT_NE(nullptr, boxed);
    EXPECT_EQ("Int32", ClassNameOf(boxed));
    EXPECT_EQ(42, *static_cast<int32_t*>(ozmirt_object_unbox(boxed)));
    EXPECT_EQ(reinterpret_cast<OzmirtObject*>(text), ozmirt::GetFieldValue(label, object));
    fields->label = nullptr;
    // A null reference in the field is a valid value and is returned as null.
    EXPECT_EQ(nullptr, ozmirt::GetFieldValue(label, object));

    // A static field needs no target, so null is accepted here where an instance field raises.
    OzmirtObject* staticValue = ozmirt::GetFieldValue(total, nullptr);
    ASSERT_NE(nullptr, staticValue);
    int32_t* storage = static_cast<int32_t*>(ozmirt_class_get_static_data(holder));
    ASSERT_NE(nullptr, storage);
    *storage = 7;
    // Reads the 7 just written to static storage. The object passed as target plays no part for a
    // static field.
    EXPECT_EQ(7, *static_cast<int32_t*>(ozmirt_object_unbox(ozmirt::GetFieldValue(total, object))));

    // Has to exist before the loop, as ReadFromStranger takes its target from this global.
    s_Stranger = ozmirt_object_new(stranger);
    // Paired by index with the messages: both calls raise ArgumentException, so only the text
    // tells a missing target from a wrong one.
    const char* calls[] = {"ReadWithoutTarget", "ReadFromStranger"};
    const char* messages[] = {"Non-static field requires a target.",
                              "Field is not defined on the target object's type."};
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(calls[i]);
        OzmirtObject* exception = nullptr;
        ozmirt_runtime_invoke(MethodNamed(holder, calls[i]), nullptr, nullptr, &exception);
        EXPECT_EQ("ArgumentException", ClassNameOf(exception));
        EXPECT_EQ(messages[i], ToText(ozmirt_exception_get_message(exception)));
    }
    // Resets both globals so that no pointer from this test stays in them.
    s_Stranger = nullptr;
    s_CountField = nullptr;
}
} // namespace
