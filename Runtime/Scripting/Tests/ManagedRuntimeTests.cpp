/*
 * Exercises the ManagedRuntime functions against a small test assembly whose classes have matching
 * native structs, so lookups, layouts and object contents can be checked from both sides. The
 * fixture fetches the class pointers and routes console output into a per-test string, which lets
 * a test assert on what was logged as well as on what was returned. Lookup and class facts come
 * first, then object layout, conversion, constructors, exceptions, handles and internal calls, and
 * finally the liveness walk over a hand-built object graph. Several checks fix literal byte
 * offsets, so a change of object layout has to be made here too.
 */
#include "Runtime/Scripting/ManagedRuntime.h"

#include "Kits/ozmirt/OzmirtDeclare.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/UTF8.h"
#include "Runtime/Objects/ManagedHandle.h"
#include "Runtime/Scripting/Tests/TestAssembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The console hook gets no user pointer, so it reaches the running test's log through this one. It
// owns nothing: it points at the fixture's m_Log from SetUp to TearDown and is null otherwise.
std::string* s_Captured = nullptr;

bool CaptureConsole(int, const char* format, va_list args)
{
    // A message longer than 8191 characters is cut here, because vsnprintf keeps the last byte for
    // the terminator.
    char buffer[8192];
    vsnprintf(buffer, sizeof(buffer), format, args);
    if (s_Captured != nullptr)
        *s_Captured += buffer;
    return false;
}

// gtest builds a new fixture object for each test, so m_Log starts empty and an assertion on it
// sees only what that test logged.
class ManagedRuntimeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Classes = &testassembly::Get();
        // The target is set before the hook is installed, so the first message through the hook
        // already has somewhere to go.
        s_Captured = &m_Log;
        SetConsoleHook(CaptureConsole);
    }
    void TearDown() override
    {
        // m_Log is destroyed with the fixture soon after this, so both the hook and the pointer
        // have to be gone by then.
        SetConsoleHook(nullptr);
        s_Captured = nullptr;
    }
    const testassembly::Classes& C() const { return *m_Classes; }

    const testassembly::Classes* m_Classes = nullptr;
    std::string m_Log;
};

TEST_F(ManagedRuntimeTest, FindsClassesByNameAndPath)
{
    EXPECT_EQ(C().base, ManagedRuntime::FindClass("TestAssembly.dll", "Game", "Base"));
    // The path form separates nested classes with slashes, while the namespace stays a separate
    // argument with dots.
    EXPECT_EQ(C().inner, ManagedRuntime::FindClassByPath("TestAssembly.dll", "Game.Util", "Outer/Inner"));
    EXPECT_EQ(C().deep, ManagedRuntime::FindClassByPath("TestAssembly.dll", "Game.Util", "Outer/Inner/Deep"));
    // A trailing slash asks for a nested class with an empty name. That is a miss and does not
    // fall back to Outer/Inner.
    EXPECT_EQ(nullptr, ManagedRuntime::FindClassByPath("TestAssembly.dll", "Game.Util", "Outer/Inner/"));
    EXPECT_EQ(nullptr, ManagedRuntime::FindClassByPath("TestAssembly.dll", "Game.Util", "Outer/Missing"));
    EXPECT_EQ(nullptr, ManagedRuntime::FindClass("Other.dll", "Game", "Base"));
    // Namespace matching is case-sensitive, so "game" does not find "Game".
    EXPECT_EQ(nullptr, ManagedRuntime::FindClass("TestAssembly.dll", "game", "Base"));
    EXPECT_EQ(C().outer, ManagedRuntime::GetDeclaringClass(C().inner));
    EXPECT_EQ(nullptr, ManagedRuntime::GetDeclaringClass(C().outer));
    EXPECT_STREQ("TestAssembly.dll", ManagedRuntime::GetClassAssemblyName(C().deep));
    EXPECT_STREQ("mscorlib.dll",
                 ManagedRuntime::GetClassAssemblyName(ManagedRuntime::RequireCorlibClass("System", "String")));
    // The failed Find lookups above must leave no trace in the log. Reporting a miss is what sets
    // the Require functions apart.
    EXPECT_TRUE(m_Log.empty()) << m_Log;
}

TEST_F(ManagedRuntimeTest, FailedRequiredLookupsLogTheEngineMessages)
{
    struct Row
    {
        bool found;
        const char* expected;
    };
    // The lookups run while this table is being initialised, so all five messages are in m_Log
    // before the loop starts. Each row then searches the whole log for its own text.
    const Row rows[] = {
        {ManagedRuntime::RequireClass("TestAssembly.dll", "Game", "Nope") != nullptr,
         "Unable to find type [TestAssembly.dll]Game.Nope"},
        {ManagedRuntime::RequireMethod("TestAssembly.dll", "Game", "Base", "Fly") != nullptr,
         "Unable to find method Fly in [TestAssembly.dll]Game.Base"},
        {ManagedRuntime::RequireMethod("TestAssembly.dll", "Game", "Gone", "Fly") != nullptr,
         "Unable to find method Fly in [TestAssembly.dll]Game.Gone"},
        {ManagedRuntime::RequireCorlibClass("System", "Nope") != nullptr, "Unable to find corlib type System.Nope"},
        {ManagedRuntime::RequireCorlibMethod("System", "String", "Fly") != nullptr,
         "Unable to find method Fly in corlib System.String"},
    };
    for (const Row& row : rows)
    {
        EXPECT_FALSE(row.found) << row.expected;
        EXPECT_NE(std::string::npos, m_Log.find(row.expected)) << row.expected << "\nin:\n" << m_Log;
    }
    // The class argument may be a nested path here as well, not just a plain name.
    EXPECT_NE(nullptr, ManagedRuntime::RequireMethod("TestAssembly.dll", "Game.Util", "Outer/Inner/Deep", "Add"));
}

// A count of -1 accepts any number of parameters. When a class has the name but not the requested
// count, the search goes on to its parent: "Pick" with -1 stops at Derived, while "Pick" with 0 is
// found in Base.
TEST_F(ManagedRuntimeTest, MethodSearchFollowsCountAndFlags)
{
    ScriptingMethodPtr anyCount = ManagedRuntime::FindMethod(C().derived, "Pick", -1);
    ScriptingMethodPtr none = ManagedRuntime::FindMethod(C().derived, "Pick", 0);
    ASSERT_NE(nullptr, anyCount);
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(C().derived, ManagedRuntime::GetMethodClass(anyCount));
    EXPECT_EQ(C().base, ManagedRuntime::GetMethodClass(none));
    // The same search as for none, but barred from going up to Base, so it finds nothing.
    EXPECT_EQ(nullptr, ManagedRuntime::FindMethodWithFlags(C().derived, "Pick", 0, kMethodSearchThisClassOnly));

    // Starts as true so that the false expected below can only have been written by the call.
    bool isInstance = true;
    ScriptingMethodPtr choose =
        ManagedRuntime::FindMethodWithFlags(C().derived, "Choose", -1, kMethodSearchStaticOnly, &isInstance);
    ASSERT_NE(nullptr, choose);
    EXPECT_EQ(C().base, ManagedRuntime::GetMethodClass(choose));
    EXPECT_FALSE(isInstance);
    // Derived holds the instance "Choose" and Base the static one, so the flag alone decides which
    // class answers.
    EXPECT_EQ(C().derived, ManagedRuntime::GetMethodClass(ManagedRuntime::FindMethodWithFlags(
                               C().derived, "Choose", -1, kMethodSearchInstanceOnly)));
    // The parameterless flag overrides the open count of -1 and skips Derived's "Pick" in favour
    // of Base's.
    EXPECT_EQ(C().base, ManagedRuntime::GetMethodClass(
                            ManagedRuntime::FindMethodWithFlags(C().derived, "Pick", -1, kMethodSearchParameterless)));
    EXPECT_EQ(nullptr, ManagedRuntime::FindMethod(nullptr, "Pick", -1));
    // The last argument is an upper bound that is itself left out of the search. Null means no
    // bound, while a bound equal to the starting class leaves nothing to search, even though
    // Derived has a "Pick".
    EXPECT_EQ(C().base, ManagedRuntime::GetMethodClass(ManagedRuntime::FindMethodBelow("Pick", C().base, nullptr)));
    EXPECT_EQ(nullptr, ManagedRuntime::FindMethodBelow("Pick", C().derived, C().derived));

    ScriptingMethodPtr scale = ManagedRuntime::FindMethod(C().derived, "Scale", -1);
    ASSERT_EQ(2, ManagedRuntime::GetMethodParameterCount(scale));
    EXPECT_EQ(kOzmirtTypeR4, ManagedRuntime::GetTypeKind(ManagedRuntime::GetMethodParameterType(scale, 1)));
    // Parameter indexes start at 0, so for a method with two parameters index 2 is past the end
    // and gives null.
    EXPECT_EQ(nullptr, ManagedRuntime::GetMethodParameterType(scale, 2));
    EXPECT_FALSE(ManagedRuntime::IsInstanceMethod(scale));
    EXPECT_TRUE(ManagedRuntime::IsInstanceMethod(anyCount));
}

TEST_F(ManagedRuntimeTest, ClassFactsAndHierarchy)
{
    ScriptingClassPtr object = ManagedRuntime::RequireCorlibClass("System", "Object");
    EXPECT_EQ(C().base, ManagedRuntime::GetParentClass(C().derived));
    EXPECT_EQ(nullptr, ManagedRuntime::GetParentClass(object));
    EXPECT_TRUE(ManagedRuntime::IsSubclassOf(C().vec2, object));
    // IsSubclassOf counts implemented interfaces, while IsDerivedFrom follows parent classes only.
    // Speaker is an interface of Derived, so the two answers differ.
    EXPECT_TRUE(ManagedRuntime::IsSubclassOf(C().derived, C().speaker));
    EXPECT_FALSE(ManagedRuntime::IsDerivedFrom(C().derived, C().speaker));
    EXPECT_TRUE(ManagedRuntime::IsDerivedFrom(C().derived, C().base));
    EXPECT_FALSE(ManagedRuntime::IsDerivedFrom(C().base, C().derived));
    EXPECT_TRUE(ManagedRuntime::IsInterface(C().speaker));
    EXPECT_TRUE(ManagedRuntime::IsAbstract(C().speaker));
    EXPECT_TRUE(ManagedRuntime::IsValueType(C().vec2));
    EXPECT_FALSE(ManagedRuntime::IsValueType(C().base));
    EXPECT_TRUE(ManagedRuntime::IsEnum(C().mode));
    // The element type of an enum is its underlying integer type, which is Int16 for this one.
    EXPECT_EQ(ManagedRuntime::RequireCorlibClass("System", "Int16"), ManagedRuntime::GetElementType(C().mode));
    EXPECT_TRUE(ManagedRuntime::ClassHasAttribute(C().derived, C().marker));
    // An attribute is also matched through its base class: the marker on Derived answers a query
    // for System.Attribute.
    EXPECT_TRUE(
        ManagedRuntime::ClassHasAttribute(C().derived, ManagedRuntime::RequireCorlibClass("System", "Attribute")));
    EXPECT_FALSE(ManagedRuntime::ClassHasAttribute(C().base, C().marker));
    // The instance size includes the object header, as does the native struct it is compared with.
    EXPECT_EQ(int32_t(sizeof(testassembly::Derived)), ManagedRuntime::GetClassInstanceSize(C().derived));
    EXPECT_EQ(C().derived, ManagedRuntime::ClassFromTypeObject(ManagedRuntime::GetTypeObject(C().derived)));
    // Repeated calls give the same type object, so type objects can be compared by pointer.
    EXPECT_EQ(ManagedRuntime::GetTypeObject(C().derived), ManagedRuntime::GetTypeObject(C().derived));
    EXPECT_EQ(nullptr, ManagedRuntime::GetTypeObject(nullptr));

    char* name = ManagedRuntime::GetTypeName(ManagedRuntime::GetClassType(C().deep));
    // Type names join nested classes with a plus sign, unlike the slash used in lookup paths, so
    // this text cannot be passed back to FindClassByPath.
    EXPECT_STREQ("Game.Util.Outer+Inner+Deep", name);
    // The caller owns the returned name and has to give it back through FreeTypeName.
    ManagedRuntime::FreeTypeName(name);

    dynamic_array<ScriptingClassPtr> nested;
    ManagedRuntime::GetNestedClasses(C().outer, nested);
    // Only direct children are listed: Deep sits inside Inner and is therefore missing from
    // Outer's list.
    ASSERT_EQ(2u, nested.size());
    EXPECT_EQ(C().inner, nested[0]);
    EXPECT_EQ(C().color, nested[1]);

    ScriptingClassPtr list =
        ManagedRuntime::FindClassInImage(ManagedRuntime::GetCorlibImage(), "System.Collections.Generic", "List`1");
    ASSERT_NE(nullptr, list);
    EXPECT_TRUE(ManagedRuntime::IsGenericList(list));
    EXPECT_TRUE(ManagedRuntime::IsGenericTypeDefinition(list));
    EXPECT_STREQ("_items", ManagedRuntime::GetFieldName(ManagedRuntime::GetListItemsField(list)));
    EXPECT_EQ(nullptr, ManagedRuntime::GetListItemsField(C().base));
}

// Lists of two element types, asked in turns and from several threads: each answers its own
// three fields every time, and a class that is not a list answers none even after lists were
// asked.
TEST_F(ManagedRuntimeTest, ListFieldsAreEachListClassOwn)
{
    ScriptingClassPtr definition =
        ManagedRuntime::FindClassInImage(ManagedRuntime::GetCorlibImage(), "System.Collections.Generic", "List`1");
    ASSERT_NE(nullptr, definition);
    OzmirtClass* stringClass = ozmirt::CorlibClass("System", "String");
    OzmirtClass* baseClass = C().base;
    ScriptingClassPtr lists[] = {ozmirt_class_make_generic(definition, &stringClass, 1),
                                 ozmirt_class_make_generic(definition, &baseClass, 1)};
    ASSERT_NE(nullptr, lists[0]);
    ASSERT_NE(nullptr, lists[1]);
    ASSERT_NE(lists[0], lists[1]);
    // Compares the three fields in one answer with separate lookups on the same class. The null
    // checks matter because two failed lookups would otherwise compare equal.
    auto check = [&](ScriptingClassPtr list)
    {
        const ManagedRuntime::ListFields fields = ManagedRuntime::GetListFields(list);
        return fields.items == ManagedRuntime::GetListItemsField(list) &&
               fields.size == ManagedRuntime::FindField(list, "_size") &&
               fields.version == ManagedRuntime::FindField(list, "_version") && fields.items != nullptr &&
               fields.size != nullptr && fields.version != nullptr;
    };
    // The second round asks for the first list again after the other one has been answered, so an
    // answer left over from the wrong list would show.
    for (int round = 0; round < 2; ++round)
        for (ScriptingClassPtr list : lists)
            EXPECT_TRUE(check(list)) << "round " << round;

    // Asked after the lists on purpose: neither a class that is no list nor a null class may get
    // the fields of an earlier answer.
    for (ScriptingClassPtr other : {C().base, static_cast<ScriptingClassPtr>(nullptr)})
    {
        const ManagedRuntime::ListFields none = ManagedRuntime::GetListFields(other);
        EXPECT_EQ(nullptr, none.items);
        EXPECT_EQ(nullptr, none.size);
        EXPECT_EQ(nullptr, none.version);
    }

    // A list not asked before, first asked by all the threads at once.
    OzmirtClass* derivedClass = C().derived;
    ScriptingClassPtr fresh = ozmirt_class_make_generic(definition, &derivedClass, 1);
    ASSERT_NE(nullptr, fresh);
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the counters need no lock, and they are read
    // after the threads are joined.
    std::vector<int> right(4, 0);
    for (size_t t = 0; t < right.size(); ++t)
        threads.emplace_back(
            [&, t]
            {
                // The thread has to be attached before it calls into the managed runtime, and the
                // scope keeps it attached for the whole loop.
                ManagedThreadAttachScope attach;
                // Even rounds ask for the new list and odd rounds for one of the old ones: i = 3
                // picks lists[0], i = 1 and i = 5 pick lists[1]. That makes 100 questions about
                // the new list and 100 about the others, mixed in each thread.
                for (int i = 0; i < 200; ++i)
                    right[t] += check(i % 2 == 0 ? fresh : lists[i % 3 == 0 ? 0 : 1]) ? 1 : 0;
            });
    for (std::thread& thread : threads)
        thread.join();
    for (int count : right)
        EXPECT_EQ(200, count);
}

TEST_F(ManagedRuntimeTest, FieldsHaveTypesAndOffsetsCountingTheHeader)
{
    struct Row
    {
        const char* name;
        int kind;
        size_t offset;
    };
    // The rows have to stay in the order GetFields returns, since they are matched by index. Note
    // that the enum m_Mode has the kind of a value type, not that of its underlying integer.
    const Row rows[] = {
        {"m_Bool", kOzmirtTypeBoolean, offsetof(testassembly::AllTypes, m_Bool)},
        {"m_Char", kOzmirtTypeChar, offsetof(testassembly::AllTypes, m_Char)},
        {"m_SByte", kOzmirtTypeI1, offsetof(testassembly::AllTypes, m_SByte)},
        {"m_Byte", kOzmirtTypeU1, offsetof(testassembly::AllTypes, m_Byte)},
        {"m_Short", kOzmirtTypeI2, offsetof(testassembly::AllTypes, m_Short)},
        {"m_UShort", kOzmirtTypeU2, offsetof(testassembly::AllTypes, m_UShort)},
        {"m_Int", kOzmirtTypeI4, offsetof(testassembly::AllTypes, m_Int)},
        {"m_UInt", kOzmirtTypeU4, offsetof(testassembly::AllTypes, m_UInt)},
        {"m_Long", kOzmirtTypeI8, offsetof(testassembly::AllTypes, m_Long)},
        {"m_ULong", kOzmirtTypeU8, offsetof(testassembly::AllTypes, m_ULong)},
        {"m_Float", kOzmirtTypeR4, offsetof(testassembly::AllTypes, m_Float)},
        {"m_Double", kOzmirtTypeR8, offsetof(testassembly::AllTypes, m_Double)},
        {"m_String", kOzmirtTypeString, offsetof(testassembly::AllTypes, m_String)},
        {"m_Object", kOzmirtTypeObject, offsetof(testassembly::AllTypes, m_Object)},
        {"m_Vec", kOzmirtTypeValueType, offsetof(testassembly::AllTypes, m_Vec)},
        {"m_Mode", kOzmirtTypeValueType, offsetof(testassembly::AllTypes, m_Mode)},
        {"m_Ints", kOzmirtTypeSzArray, offsetof(testassembly::AllTypes, m_Ints)},
    };
    dynamic_array<ScriptingFieldPtr> fields;
    ManagedRuntime::GetFields(C().allTypes, fields);
    // Stops the test on a mismatch, because the loop below indexes rows by the number of fields
    // found.
    ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), fields.size());
    for (size_t i = 0; i < fields.size(); ++i)
    {
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(rows[i].name, ManagedRuntime::GetFieldName(fields[i]));
        EXPECT_EQ(fields[i], ManagedRuntime::FindField(C().allTypes, rows[i].name));
        EXPECT_EQ(rows[i].kind, ManagedRuntime::GetTypeKind(ManagedRuntime::GetFieldType(fields[i])));
        EXPECT_EQ(int32_t(rows[i].offset), ManagedRuntime::GetFieldOffset(fields[i]));
        EXPECT_EQ(C().allTypes, ManagedRuntime::GetFieldParent(fields[i]));
    }
    // Inherited fields are found from the class upward.
    ScriptingFieldPtr health = ManagedRuntime::FindField(C().derived, "m_Health");
    ASSERT_NE(nullptr, health);
    EXPECT_EQ(C().base, ManagedRuntime::GetFieldParent(health));
    // The first field of Base comes directly after the 16-byte object header.
    EXPECT_EQ(16, ManagedRuntime::GetFieldOffset(health));
    EXPECT_EQ(C().vec2, ManagedRuntime::ClassFromType(
                            ManagedRuntime::GetFieldType(ManagedRuntime::FindField(C().allTypes, "m_Vec"))));
    // For an array type this call gives the class of the elements, so an int array answers Int32.
    EXPECT_EQ(ManagedRuntime::RequireCorlibClass("System", "Int32"),
              ManagedRuntime::ClassOrElementClassFromType(
                  ManagedRuntime::GetFieldType(ManagedRuntime::FindField(C().allTypes, "m_Ints"))));
    // The message names the underlying type of the enum rather than the enum itself, and gives the
    // class without its namespace.
    EXPECT_EQ(
        "Unsupported enum type 'System.Int16' used for field 'm_Mode' in class 'AllTypes'",
        std::string(
            ManagedRuntime::FormatUnsupportedEnumMessage(ManagedRuntime::FindField(C().allTypes, "m_Mode")).c_str()));
}

// A value type takes the size of its data without a header, and a reference type takes one 8-byte
// pointer however large its instances are. Void is the odd one out with 0.
TEST_F(ManagedRuntimeTest, ArrayElementSizes)
{
    struct Row
    {
        const char* name;
        int size;
    };
    const Row corlibRows[] = {{"Void", 0},   {"Boolean", 1}, {"Byte", 1},   {"SByte", 1},  {"Char", 2},
                              {"Int16", 2},  {"UInt16", 2},  {"Int32", 4},  {"Single", 4}, {"Int64", 8},
                              {"Double", 8}, {"String", 8},  {"Object", 8}, {"IntPtr", 8}};
    for (const Row& row : corlibRows)
        EXPECT_EQ(row.size, ManagedRuntime::GetArrayElementSize(ManagedRuntime::RequireCorlibClass("System", row.name)))
            << row.name;
    // The enum over Int16 takes 2 bytes per element, the size of its underlying type.
    EXPECT_EQ(2, ManagedRuntime::GetArrayElementSize(C().mode));
    EXPECT_EQ(4, ManagedRuntime::GetArrayElementSize(C().color));
    EXPECT_EQ(8, ManagedRuntime::GetArrayElementSize(C().vec2));
    EXPECT_EQ(8, ManagedRuntime::GetArrayElementSize(C().base));
    // This variant takes the array class instead of the element class and has to give the same 8
    // bytes for Vec2.
    EXPECT_EQ(8, ManagedRuntime::GetArrayClassElementSize(ManagedRuntime::GetArrayClass(C().vec2, 1)));
}

TEST_F(ManagedRuntimeTest, ObjectsStringsAndArraysHaveTheRuntimeLayout)
{
    ScriptingObjectPtr object = ManagedRuntime::NewObjectNoThrow(C().allTypes);
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(C().allTypes, ManagedRuntime::GetObjectClass(object));
    const char* bytes = reinterpret_cast<const char*>(object);
    // A new object has all its fields zeroed, and no constructor has run yet. Only the header
    // before them holds data.
    for (size_t i = kOzmirtObjectHeaderSize; i < sizeof(testassembly::AllTypes); ++i)
        ASSERT_EQ(0, bytes[i]) << "byte " << i;
    // An interface cannot be instantiated, and the failure shows as a null result.
    EXPECT_EQ(nullptr, ManagedRuntime::NewObjectNoThrow(C().speaker));

    // The literal is split in two because a hex escape takes in every hex digit that follows:
    // without the break, the letter e would become part of \x9F.
    const char* text = "Gr\xC3\xBC\xC3\x9F"
                       "e \xF0\x9F\x8E\xB3";
    ScriptingStringPtr string = ManagedRuntime::NewString(text);
    ASSERT_NE(nullptr, string);
    EXPECT_EQ(8, ManagedRuntime::GetStringLength(string)); // the emoji is a surrogate pair
    // The 32-bit length is at offset 16, directly after the header, and the UTF-16 characters
    // start at offset 20.
    EXPECT_EQ(8, *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(string) + 16));
    EXPECT_EQ(uint16_t('G'), *reinterpret_cast<const uint16_t*>(reinterpret_cast<const char*>(string) + 20));
    EXPECT_STREQ(text, ManagedRuntime::StringToEngineString(string).c_str());
    EXPECT_STREQ("", ManagedRuntime::StringToEngineString(nullptr).c_str());
    EXPECT_EQ(0, ManagedRuntime::GetStringLength(nullptr));
    // The length argument decides how much is taken, so only the first three of six characters are
    // used.
    EXPECT_STREQ("abc", ManagedRuntime::StringToEngineString(ManagedRuntime::NewStringWithLength("abcdef", 3)).c_str());

    ScriptingClassPtr int32 = ManagedRuntime::RequireCorlibClass("System", "Int32");
    ScriptingArrayPtr array = ManagedRuntime::NewArray(int32, 4, 5);
    ASSERT_NE(nullptr, array);
    EXPECT_EQ(5, ManagedRuntime::GetArrayLength(array));
    EXPECT_EQ(5, *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(array) + 24));
    // Elements start at offset 32, after the length at 24, so element 3 of a 4-byte type is at 32
    // + 3 * 4 = 44.
    EXPECT_EQ(reinterpret_cast<char*>(array) + 32 + 3 * 4, ManagedRuntime::GetArrayElementAddress(array, 3, 4));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(0, *static_cast<int32_t*>(ManagedRuntime::GetArrayElementAddress(array, i, 4)));
    EXPECT_EQ(0, ManagedRuntime::GetArrayLength(nullptr));
    // A negative length gives null instead of an array.
    EXPECT_EQ(nullptr, ManagedRuntime::NewArray(int32, 4, -1));

    ScriptingArrayPtr objects = ManagedRuntime::NewArray(C().base, 8, 2);
    ScriptingObjectPtr element = ManagedRuntime::NewObjectNoThrow(C().base);
    ManagedRuntime::SetArrayElementReference(objects, 1, element);
    EXPECT_EQ(element, *static_cast<ScriptingObjectPtr*>(ManagedRuntime::GetArrayElementAddress(objects, 1, 8)));
}

TEST_F(ManagedRuntimeTest, StringConversionAgreesAcrossTheStackBufferLimit)
{
    // The two lengths lie on either side of the point where the conversion stops using its stack
    // buffer, and both have to give the same text.
    for (int length : {499, 500})
    {
        std::string text;
        // Every third character is a two-byte one that is still a single UTF-16 unit, so the
        // string length equals the loop count while the byte count is larger: 499 units make 499 +
        // 167 = 666 bytes.
        for (int i = 0; i < length; ++i)
            text += (i % 3 == 0) ? "\xC3\xA9" : "x";
        ScriptingStringPtr string = ManagedRuntime::NewString(text.c_str());
        ASSERT_EQ(length, ManagedRuntime::GetStringLength(string));
        // Four bytes per unit is more than enough, since one UTF-16 unit needs at most three bytes
        // in UTF-8.
        std::vector<char> direct(size_t(length) * 4);
        size_t count = 0;
        ASSERT_TRUE(UTF16ToUTF8(ManagedRuntime::GetStringChars(string), size_t(length), direct.data(), count));
        EXPECT_EQ(std::string(direct.data(), count), std::string(ManagedRuntime::StringToEngineString(string).c_str()));
        EXPECT_EQ(text, std::string(ManagedRuntime::StringToEngineString(string).c_str()));
    }
}

TEST_F(ManagedRuntimeTest, BoxAndUnbox)
{
    testassembly::Vec2 value = {3.0f, 4.0f};
    ScriptingObjectPtr boxed = ManagedRuntime::Box(C().vec2, &value);
    ASSERT_NE(nullptr, boxed);
    EXPECT_EQ(C().vec2, ManagedRuntime::GetObjectClass(boxed));
    // Unbox returns a pointer into the boxed object, just past the 16-byte header, and not a copy.
    EXPECT_EQ(reinterpret_cast<char*>(boxed) + 16, ManagedRuntime::Unbox(boxed));
    EXPECT_EQ(4.0f, static_cast<testassembly::Vec2*>(ManagedRuntime::Unbox(boxed))->y);
    const int16_t mode = -7;
    // The negative value shows that a two-byte enum keeps its sign through boxing.
    EXPECT_EQ(-7, *static_cast<int16_t*>(ManagedRuntime::Unbox(ManagedRuntime::Box(C().mode, &mode))));
}

TEST_F(ManagedRuntimeTest, RunDefaultConstructorRunsOrLogsAndReturns)
{
    ScriptingObjectPtr counter = ManagedRuntime::NewObjectNoThrow(C().counter);
    ScriptingFieldPtr value = ManagedRuntime::FindField(C().counter, "m_Value");
    // Allocation alone leaves m_Value at 0, so the 42 can only come from the constructor.
    ManagedRuntime::RunDefaultConstructor(counter);
    EXPECT_EQ(42,
              *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(counter) + ManagedRuntime::GetFieldOffset(value)));
    ManagedRuntime::RunDefaultConstructor(nullptr);
    // Has to be checked before the throwing constructor runs, which writes to the same log.
    // Passing null is accepted silently.
    EXPECT_TRUE(m_Log.empty()) << m_Log;

    ManagedRuntime::RunDefaultConstructor(ManagedRuntime::NewObjectNoThrow(C().thrower));
    // The constructor's exception does not reach the caller. It ends up in the log with its class
    // and the method it came from, and the call returns.
    EXPECT_NE(std::string::npos, m_Log.find("System.ArgumentNullException")) << m_Log;
    EXPECT_NE(std::string::npos, m_Log.find("Game.Thrower:.ctor ()")) << m_Log;
}

TEST_F(ManagedRuntimeTest, RaiseOutsideManagedCodeIsLoggedAndReturns)
{
    // With no managed caller to catch the exception, the call must log and come back, or the next
    // line would not be reached.
    ManagedRuntime::RaiseException(kManagedExceptionArgument, "bad %d", 3);
    EXPECT_NE(std::string::npos, m_Log.find("raised outside managed code")) << m_Log;
}

TEST_F(ManagedRuntimeTest, RaisedExceptionsHaveTheClassOfTheirKindAndTheFormattedMessage)
{
    // The engine exception's class, declared where the script manager would point.
    ScriptingClassPtr systemException = ManagedRuntime::RequireCorlibClass("System", "Exception");
    // The declared class stays in the image after the test, so it is looked up first in case the
    // test runs again in the same process. It adds no fields and can reuse the size of
    // System.Exception.
    if (ManagedRuntime::FindClassInImage(C().image, "VirelEngine", "VirelException") == nullptr)
        ozmirt::DeclareClass(C().image, "VirelEngine", "VirelException", systemException,
                             ManagedRuntime::GetClassInstanceSize(systemException));
    struct Row
    {
        ManagedExceptionKind kind;
        bool engineImageSet;
        const char* expectedClass;
    };
    // The engine kind depends on the image: without one it falls back to System.Exception, with
    // one it uses the engine's own class.
    const Row rows[] = {
        {kManagedExceptionNullReference, false, "System.NullReferenceException"},
        {kManagedExceptionArgument, false, "System.ArgumentException"},
        {kManagedExceptionInvalidOperation, false, "System.InvalidOperationException"},
        {kManagedExceptionEngine, false, "System.Exception"},
        {kManagedExceptionEngine, true, "VirelEngine.VirelException"},
    };
    ScriptingMethodPtr raise = ManagedRuntime::FindMethod(C().thrower, "RaiseKind", 2);
    ASSERT_NE(nullptr, raise);
    // Raises an exception from inside a managed call and returns its message, writing its full
    // class name to className. If nothing was raised, className is left as it was.
    auto raiseAndRead = [&](ManagedExceptionKind kind, const std::string& text, std::string& className)
    {
        int32_t kindValue = kind;
        // Value arguments are passed as a pointer to the value, while references such as the
        // string are passed as the object pointer itself.
        void* arguments[2] = {&kindValue, ManagedRuntime::NewString(text.c_str())};
        ScriptingObjectPtr exception = nullptr;
        // The instance is null because there is no target object. The raised exception comes back
        // through the last argument instead of being logged.
        ManagedRuntime::InvokeMethod(raise, nullptr, arguments, &exception);
        if (exception == nullptr)
            return std::string("(nothing raised)");
        ScriptingClassPtr klass = ManagedRuntime::GetObjectClass(exception);
        className = std::string(ManagedRuntime::GetClassNamespace(klass)) + "." + ManagedRuntime::GetClassName(klass);
        return std::string(
            ManagedRuntime::StringToEngineString(ManagedRuntime::GetExceptionMessage(exception)).c_str());
    };
    for (const Row& row : rows)
    {
        ManagedRuntime::SetEngineExceptionImage(row.engineImageSet ? C().image : nullptr);
        std::string className;
        // The text ends in a lone percent sign, which has to come back as it is and not be read as
        // the start of a format specifier.
        EXPECT_EQ("kind 100%", raiseAndRead(row.kind, "kind 100%", className)) << row.expectedClass;
        EXPECT_EQ(row.expectedClass, className);
    }
    // The image setting is global to the runtime and would otherwise carry over into later tests.
    ManagedRuntime::SetEngineExceptionImage(nullptr);

    std::string className;
    // Long messages are cut, not rejected: of 6000 characters the first 5119 arrive.
    const std::string message = raiseAndRead(kManagedExceptionArgument, std::string(6000, 'm'), className);
    EXPECT_EQ(std::string(5119, 'm'), message);
}

TEST_F(ManagedRuntimeTest, HandlesKeepOrForgetTheirObjects)
{
    ManagedHandle empty;
    // Acquiring null leaves m_Handle at -1, and such a handle can still be resolved and released.
    empty.Acquire(nullptr, kManagedHandleWeak);
    EXPECT_EQ(nullptr, empty.Resolve());
    EXPECT_EQ(-1, empty.m_Handle);
    empty.Release();
    EXPECT_EQ(kManagedHandleUnset, empty.m_Mode);

    // The objects are made on a thread that is gone by the collection, so no stack or register
    // of this thread can still point at them.
    constexpr int kCount = 64;
    // The vectors get their full size here, so the worker fills existing elements by index and
    // nothing is reallocated under it.
    std::vector<ManagedHandle> weak(kCount);
    std::vector<ManagedHandle> strong(kCount);
    std::vector<uintptr_t> strongAddresses(kCount);
    const ScriptingClassPtr klass = C().base;
    std::thread worker(
        [&]
        {
            ManagedThreadAttachScope attach;
            EXPECT_TRUE(ManagedRuntime::IsThreadAttached());
            for (int i = 0; i < kCount; ++i)
            {
                weak[i].Acquire(ManagedRuntime::NewObjectNoThrow(klass), kManagedHandleWeak);
                ScriptingObjectPtr kept = ManagedRuntime::NewObjectNoThrow(klass);
                // The index marks each object, so a handle that resolves to the wrong object or to
                // reused memory is noticed later.
                reinterpret_cast<testassembly::Base*>(kept)->m_Health = i;
                strong[i].AcquireStrong(kept);
                strongAddresses[i] = reinterpret_cast<uintptr_t>(kept);
            }
            // The thread ends attached: it is detached on its way out, or the collection below
            // would try to stop a thread that is gone.
        });
    worker.join();
    ManagedRuntime::CollectGarbage();
    ManagedRuntime::CollectGarbage();
    int cleared = 0;
    for (int i = 0; i < kCount; ++i)
    {
        if (weak[i].Resolve() == nullptr)
            ++cleared;
        ScriptingObjectPtr kept = strong[i].Resolve();
        // A strong handle keeps its object alive and at the same address across both collections.
        ASSERT_EQ(strongAddresses[i], reinterpret_cast<uintptr_t>(kept));
        EXPECT_EQ(kept, ManagedHandle::GetTarget(strong[i].m_Handle));
        EXPECT_EQ(i, reinterpret_cast<testassembly::Base*>(kept)->m_Health);
    }
    // All 64 weak targets have to be gone. A single stray reference to one of them would make this
    // count fall short.
    EXPECT_EQ(kCount, cleared);
    for (int i = 0; i < kCount; ++i)
    {
        weak[i].Release();
        strong[i].Release();
    }
}

TEST_F(ManagedRuntimeTest, InternalCallsReplaceOnReRegistration)
{
    // Only the addresses of these two variables matter. They stand in for native functions and are
    // not called.
    static int first = 0;
    static int second = 0;
    ManagedRuntime::AddInternalCall("Game.Base::Native", &first);
    ManagedRuntime::AddInternalCall("Game.Base::Native", &second);
    EXPECT_EQ(static_cast<const void*>(&second), ozmirt_lookup_internal_call("Game.Base::Native"));
    EXPECT_EQ(nullptr, ozmirt_lookup_internal_call("Game.Base::Other"));
}
} // namespace

namespace
{
// Passed as user data to the walk callbacks, so it has to live until EndLivenessWalk has returned.
struct WalkRecord
{
    std::vector<ScriptingObjectPtr> reported;
    std::vector<int> batchSizes;
    int hookCalls = 0;
};

void RecordBatch(OzmirtObject** objects, int count, void* userData)
{
    WalkRecord& record = *static_cast<WalkRecord*>(userData);
    record.batchSizes.push_back(count);
    // Batches are appended without removing repeats, so an object reported twice shows up as a
    // difference in the test.
    record.reported.insert(record.reported.end(), objects, objects + count);
}

void CountHook(void* userData)
{
    ++static_cast<WalkRecord*>(userData)->hookCalls;
}

// The cast works because the native Node struct starts with the object header, as a managed object
// does.
testassembly::Node* NewNode(ScriptingClassPtr klass)
{
    return reinterpret_cast<testassembly::Node*>(ManagedRuntime::NewObjectNoThrow(klass));
}

TEST_F(ManagedRuntimeTest, LivenessWalkReportsEachReachableFilteredObjectOnce)
{
    using testassembly::Node;
    Node* root = NewNode(C().node);
    Node* next = NewNode(C().node);
    Node* child1 = NewNode(C().node);
    Node* child2 = NewNode(C().node);
    Node* inSlot = NewNode(C().node);
    Node* behindOther = NewNode(C().node);
    Node* unreachable = NewNode(C().node);
    root->m_Next = next;
    // Slot 1 of the three is left null, so the walk has to step over empty elements.
    root->m_Children = ManagedRuntime::NewArray(C().node, 8, 3);
    ManagedRuntime::SetArrayElementReference(root->m_Children, 0, &child1->base.header);
    ManagedRuntime::SetArrayElementReference(root->m_Children, 2, &child2->base.header);
    // This reference sits in a struct embedded in the node, so the walk has to look inside
    // value-type fields as well.
    root->m_Slot.m_Target = inSlot;
    inSlot->m_Next = root; // a cycle
    // This object does not match the Base filter. It must not be reported, yet the walk has to go
    // through it to reach behindOther.
    ScriptingObjectPtr other = ManagedRuntime::NewObjectNoThrow(C().allTypes);
    reinterpret_cast<testassembly::AllTypes*>(other)->m_Object = &behindOther->base.header;
    next->m_Other = other;
    // References are followed forward only: pointing at root does not make this node reachable.
    unreachable->m_Next = root;

    WalkRecord record;
    ManagedRuntime::LivenessState* state =
        ManagedRuntime::BeginLivenessWalk(C().base, 2, RecordBatch, &record, CountHook, CountHook);
    ManagedRuntime::LivenessFromRoot(&root->base.header, state);
    ManagedRuntime::LivenessFromRoot(&next->base.header, state); // already reported
    ManagedRuntime::EndLivenessWalk(state);
    EXPECT_EQ(2, record.hookCalls);

    std::vector<ScriptingObjectPtr> expected = {&root->base.header,   &next->base.header,   &child1->base.header,
                                                &child2->base.header, &inSlot->base.header, &behindOther->base.header};
    // Both lists are sorted because the order of reporting is not part of the contract. Comparing
    // whole vectors also catches duplicates, which a search for each object would miss.
    std::sort(expected.begin(), expected.end());
    std::vector<ScriptingObjectPtr> reported = record.reported;
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(expected, reported);
    for (int size : record.batchSizes)
        EXPECT_LE(size, 2);

    // Static fields are roots too.
    auto* statics = static_cast<testassembly::NodeStatics*>(ozmirt_class_get_static_data(C().node));
    ASSERT_NE(nullptr, statics);
    // The formerly unreachable node becomes the static root and leads through m_Next to the
    // earlier graph, so the walk finds 1 + 6 = 7 nodes.
    statics->s_Root = unreachable;
    WalkRecord fromStatics;
    // Both hooks may be null.
    state = ManagedRuntime::BeginLivenessWalk(C().node, 100, RecordBatch, &fromStatics, nullptr, nullptr);
    ManagedRuntime::LivenessFromStatics(state);
    ManagedRuntime::EndLivenessWalk(state);
    // Static data outlives the test, and leaving the root set would keep the whole graph reachable
    // for later tests.
    statics->s_Root = nullptr;
    EXPECT_EQ(7u, fromStatics.reported.size());
    EXPECT_NE(fromStatics.reported.end(),
              std::find(fromStatics.reported.begin(), fromStatics.reported.end(), &unreachable->base.header));
}
} // namespace
