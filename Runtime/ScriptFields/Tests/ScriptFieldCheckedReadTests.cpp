/*
 * Stores objects as bytes plus a type tree, reads them into managed objects through the checked
 * read, and compares the fields with what the stored layout should give. Stored data comes either
 * from a managed object written by the script-field code or from native structs that stand for
 * older layouts, so that renames, conversions, reordering and missing fields can be set up at
 * will. Other tests edit the bytes or the tree after storing, to check byte order, damaged counts
 * and contradicting sizes. Targets are usually prefilled, because a field that keeps its value
 * must be told apart from one that was read.
 */
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Math/AnimationCurve.h"
#include "Runtime/Core/Math/Gradient.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/FieldConverter.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/ScriptFields/Tests/ScriptFieldStyleSupport.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestAssembly.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestSupport.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace scriptfieldtest;

// What a file holds for one object: its bytes and the type tree stored for its class.
struct StoredData
{
    // Describes the bytes below. The two must come from the same layout unless a test changes one
    // of them on purpose.
    TypeTree tree;
    // Holds the root's fields only, in the order of the tree, with no header in front.
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> CheckedWrittenBytes(const BlockMemoryCacheWriter& writer)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    writer.CopyTo(bytes.data());
    return bytes;
}

// The stored form of an "old" class, described by a native struct's own Transfer, so that the
// stored data does not come from the code under test.
template <typename T> StoredData StoreNative(T& value, const char* typeName)
{
    // The same Transfer runs twice, once to describe the fields and once to write them, so the
    // tree and the bytes cannot disagree on order or type. T needs a Transfer template; nested
    // types also bring a type string.
    StoredData stored;
    TypeTreeTransfer describe(stored.tree, 0);
    describe.TransferRoot(value, typeName);
    BlockMemoryCacheWriter writer(kMemSerialization);
    BinaryWriteTransfer write(0);
    write.GetCursor().Open(writer);
    value.Transfer(write);
    write.GetCursor().Finish();
    stored.bytes = CheckedWrittenBytes(writer);
    return stored;
}

// The stored form of a managed object as the current class writes and describes it.
StoredData StoreScript(OzmirtObject* object, OzmirtClass* klass)
{
    // Describing and writing both go through TransferScriptFields. A fault shared by writer and
    // reader could therefore cancel out, which is why the old-layout tests use StoreNative
    // instead.
    StoredData stored;
    {
        TypeTreeTransfer describe(stored.tree, 0);
        describe.BeginTransfer("Base", ManagedRuntime::GetClassName(klass), nullptr, 0);
        TransferScriptFields(describe, object, klass, nullptr);
        describe.EndTransfer();
    }
    BlockMemoryCacheWriter writer(kMemSerialization);
    BinaryWriteTransfer write(0);
    write.GetCursor().Open(writer);
    TransferScriptFields(write, object, klass, nullptr);
    write.GetCursor().Finish();
    stored.bytes = CheckedWrittenBytes(writer);
    return stored;
}

// Reads the stored data into the managed object the way the script component's checked read
// does: the root opened under the script class's name, then the script fields.
void ReadChecked(const StoredData& stored, OzmirtObject* object, OzmirtClass* klass, uint32_t flags = 0,
                 const FieldRenameRegistry* renames = nullptr)
{
    // An empty vector may have a null data pointer, so one spare byte gives the reader a real
    // block. SetupRead below still receives the true size from the stored data, so the spare byte
    // is never part of it.
    std::vector<uint8_t> bytes = stored.bytes;
    if (bytes.empty())
        bytes.push_back(0);
    const uint8_t* blocks[] = {bytes.data()};
    MemoryCacherReadBlocks reader(blocks, bytes.size(), bytes.size());
    CheckedReadTransfer transfer(flags);
    // Set before the root is opened, so that former names are known when the fields are looked up.
    // Null means no renames.
    transfer.SetRenameRegistry(renames);
    transfer.SetupRead(reader, 0, stored.bytes.size(), stored.tree);
    transfer.BeginTransfer("Base", ManagedRuntime::GetClassName(klass), nullptr, true);
    TransferScriptFields(transfer, object, klass, nullptr);
    transfer.EndTransfer();
    transfer.EndRead();
}

// Callers pass at least one value, because Elements forms the address of element 0.
OzmirtArray* IntArray(std::initializer_list<int32_t> values)
{
    OzmirtArray* array = NewArray(Corlib("Int32"), static_cast<int32_t>(values.size()));
    std::copy(values.begin(), values.end(), Elements<int32_t>(array));
    return array;
}

// The elements are references, so each one is stored through the runtime instead of being copied
// as raw memory like the ints above.
OzmirtArray* StringArray(std::initializer_list<const char*> values)
{
    OzmirtArray* array = NewArray(Corlib("String"), static_cast<int32_t>(values.size()));
    int index = 0;
    for (const char* value : values)
        ManagedRuntime::SetArrayElementReference(
            array, index++, reinterpret_cast<ScriptingObjectPtr>(ManagedRuntime::NewString(value)));
    return array;
}

// Replaces the list's backing array with one of exactly the given length, so capacity and _size
// are equal. Both have to be set together, since _size alone says how many elements count.
ManagedList* FloatList(OzmirtClass* listClass, std::initializer_list<float> values)
{
    ManagedList* list = reinterpret_cast<ManagedList*>(NewObject(listClass));
    list->_items = NewArray(Corlib("Single"), static_cast<int32_t>(values.size()));
    std::copy(values.begin(), values.end(), Elements<float>(list->_items));
    list->_size = static_cast<int32_t>(values.size());
    return list;
}

class ScriptFieldCheckedReadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Assemblies = &Get();
        RegisterScriptFieldTransferTables();
        RegisterBuiltinFieldConverters();
        // The log is shared by the whole process, so entries from an earlier test would otherwise
        // show up in this one.
        CallbackLog().clear();
    }

    AllFields* NewAllFields() { return reinterpret_cast<AllFields*>(NewObject(m_Assemblies->scripts.allFields)); }

    // Reads under the class AllFields, so stored data passed here should describe a root of that
    // type.
    void Read(const StoredData& stored, AllFields* object, uint32_t flags = 0,
              const FieldRenameRegistry* renames = nullptr)
    {
        ReadChecked(stored, &object->base.header, m_Assemblies->scripts.allFields, flags, renames);
    }

    const Assemblies* m_Assemblies = nullptr;
};

// Every field kind goes through the converting read unchanged when the stored tree is the one
// the class generates itself.
TEST_F(ScriptFieldCheckedReadTest, CurrentLayoutReadsEveryFieldBack)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    AllFields* source = NewAllFields();
    ASSERT_NE(source, nullptr);
    source->m_Int32 = -12;
    source->m_Boolean = true;
    source->m_Single = 1.25f;
    source->m_String = ManagedRuntime::NewString("stored text");
    source->m_Vector3 = {1, 2, 3};
    source->m_Vector3Int = {4, 5, 6};
    source->m_Vector2 = {7, 8};
    source->m_Vector2Int = {9, 10};
    source->m_Quaternion = {0.5f, 0.25f, 0.125f, 1};
    source->m_Color = {0.1f, 0.2f, 0.3f, 0.4f};
    source->m_Bounds = {{1, 1, 1}, {2, 3, 4}};
    source->m_BoundsInt = {{-1, -2, -3}, {5, 6, 7}};
    source->m_Byte = 200;
    source->m_Int16 = -300;
    source->m_Int64 = -5000000000ll;
    source->m_Char = u'Z';
    source->m_Vector4 = {1, 2, 3, 4};
    source->m_Rect = {1, 2, 30, 40};
    source->m_RectInt = {-1, -2, 30, 40};
    float* matrix = &source->m_Matrix4x4.m00;
    // Filled in memory order, which is column by column: m00 is 1, m10 is 2, m01 is 5 and m33 is
    // 16. All values differ, so a transposed read would fail the comparison.
    for (int i = 0; i < 16; ++i)
        matrix[i] = static_cast<float>(i + 1);
    source->m_Color32 = {10, 20, 30, 40};
    source->m_LayerMask.m_Mask = 0x0F0F;
    source->m_PropertyName.id = 321;
    const CoreClasses& core = m_Assemblies->core;
    source->m_AnimationCurve = reinterpret_cast<ManagedAnimationCurve*>(NewObject(core.animationCurve));
    source->m_Gradient = reinterpret_cast<ManagedGradient*>(NewObject(core.gradient));
    source->m_RectOffset = reinterpret_cast<ManagedRectOffset*>(NewObject(core.rectOffset));
    source->m_Nested = reinterpret_cast<NestedClass*>(NewObject(s.nestedClass));
    // The wrapper's constructor has already created the native curve, so m_Ptr can be used at
    // once. The same holds for the gradient and the rect offset.
    source->m_AnimationCurve->m_Ptr->AddKey(Keyframe(0.0f, 1.0f));
    source->m_AnimationCurve->m_Ptr->AddKey(Keyframe(2.0f, 5.0f, 0.5f, -0.5f));
    const GradientColorKey colorKeys[] = {{ColorRGBA(1, 0, 0, 1), 0.0f}, {ColorRGBA(0, 0, 1, 1), 1.0f}};
    source->m_Gradient->m_Ptr->SetColorKeys(colorKeys, 2);
    *source->m_RectOffset->m_Ptr = RectOffset{1, 2, 3, 4};
    source->m_SByte = -7;
    // These three lie above the signed maximum of their width, for example 60000 against 32767, so
    // a read through a signed or narrower type would show.
    source->m_UInt16 = 60000;
    source->m_UInt32 = 4000000000u;
    source->m_UInt64 = 18000000000000000000ull;
    source->m_Double = -0.001;
    source->m_Mode = 3;
    source->m_IntArray = IntArray({5, 6, 7});
    source->m_FloatList = FloatList(s.floatList, {0.5f, 1.5f});
    source->m_StringArray = StringArray({"a", "", "bcdef"});
    source->m_Nested->m_Value = 11;
    source->m_Nested->m_Name = ManagedRuntime::NewString("inner");
    source->m_NestedStruct.m_X = 2.5f;
    source->m_NestedStruct.m_Y = -3;
    for (int i = 0; i < 4; ++i)
        source->m_NestedStruct.m_Buffer.values[i] = 100 + i;
    for (int i = 0; i < 10; ++i)
        source->m_NestedStruct.m_Shorts.values[i] = static_cast<int16_t>(-i);
    // Only index 1 is filled below; index 0 stays null to see what the writer stores for a null
    // element of a serializable class.
    source->m_NestedArray = NewArray(s.nestedClass, 2);
    NestedClass* second = reinterpret_cast<NestedClass*>(NewObject(s.nestedClass));
    second->m_Value = 22;
    second->m_Name = ManagedRuntime::NewString("second");
    ManagedRuntime::SetArrayElementReference(source->m_NestedArray, 1, &second->header);

    const StoredData stored = StoreScript(&source->base.header, s.allFields);

    AllFields* target = NewAllFields();
    ASSERT_NE(target, nullptr);
    Read(stored, target);

    EXPECT_EQ(target->m_Int32, -12);
    EXPECT_TRUE(target->m_Boolean);
    EXPECT_EQ(target->m_Single, 1.25f);
    EXPECT_EQ(Text(target->m_String), "stored text");
    // The value structs are compared bit by bit, so even a rounding difference in a float member
    // fails.
    EXPECT_EQ(0, std::memcmp(&target->m_Vector3, &source->m_Vector3, sizeof(Vector3)));
    EXPECT_EQ(0, std::memcmp(&target->m_Vector3Int, &source->m_Vector3Int, sizeof(Vector3Int)));
    EXPECT_EQ(0, std::memcmp(&target->m_Vector2, &source->m_Vector2, sizeof(Vector2)));
    EXPECT_EQ(0, std::memcmp(&target->m_Vector2Int, &source->m_Vector2Int, sizeof(Vector2Int)));
    EXPECT_EQ(0, std::memcmp(&target->m_Quaternion, &source->m_Quaternion, sizeof(Quaternion)));
    EXPECT_EQ(0, std::memcmp(&target->m_Color, &source->m_Color, sizeof(Color)));
    EXPECT_EQ(0, std::memcmp(&target->m_Bounds, &source->m_Bounds, sizeof(Bounds)));
    EXPECT_EQ(0, std::memcmp(&target->m_BoundsInt, &source->m_BoundsInt, sizeof(BoundsInt)));
    EXPECT_EQ(target->m_Byte, 200);
    EXPECT_EQ(target->m_Int16, -300);
    EXPECT_EQ(target->m_Int64, -5000000000ll);
    EXPECT_EQ(target->m_Char, u'Z');
    EXPECT_EQ(0, std::memcmp(&target->m_Vector4, &source->m_Vector4, sizeof(Vector4)));
    EXPECT_EQ(0, std::memcmp(&target->m_Rect, &source->m_Rect, sizeof(Rect)));
    EXPECT_EQ(0, std::memcmp(&target->m_RectInt, &source->m_RectInt, sizeof(RectInt)));
    EXPECT_EQ(0, std::memcmp(&target->m_Matrix4x4, &source->m_Matrix4x4, sizeof(Matrix4x4)));
    EXPECT_EQ(0, std::memcmp(&target->m_Color32, &source->m_Color32, sizeof(Color32)));
    EXPECT_EQ(target->m_LayerMask.m_Mask, 0x0F0F);
    EXPECT_EQ(target->m_PropertyName.id, 321);
    ASSERT_NE(target->m_AnimationCurve, nullptr);
    // An assertion rather than an expectation, because the next line reads key 1 and needs both
    // keys to exist.
    ASSERT_EQ(target->m_AnimationCurve->m_Ptr->GetKeyCount(), 2);
    EXPECT_EQ(target->m_AnimationCurve->m_Ptr->GetKey(1), Keyframe(2.0f, 5.0f, 0.5f, -0.5f));
    ASSERT_NE(target->m_Gradient, nullptr);
    EXPECT_EQ(target->m_Gradient->m_Ptr->GetNumColorKeys(), 2);
    EXPECT_EQ(target->m_Gradient->m_Ptr->GetKey(1).b, 1.0f);
    ASSERT_NE(target->m_RectOffset, nullptr);
    EXPECT_EQ(target->m_RectOffset->m_Ptr->m_Bottom, 4);
    EXPECT_EQ(target->m_SByte, -7);
    EXPECT_EQ(target->m_UInt16, 60000);
    EXPECT_EQ(target->m_UInt32, 4000000000u);
    EXPECT_EQ(target->m_UInt64, 18000000000000000000ull);
    EXPECT_EQ(target->m_Double, -0.001);
    EXPECT_EQ(target->m_Mode, 3);
    ASSERT_NE(target->m_IntArray, nullptr);
    ASSERT_EQ(ManagedRuntime::GetArrayLength(target->m_IntArray), 3);
    EXPECT_EQ(Elements<int32_t>(target->m_IntArray)[2], 7);
    ASSERT_NE(target->m_FloatList, nullptr);
    ASSERT_EQ(target->m_FloatList->_size, 2);
    EXPECT_EQ(Elements<float>(target->m_FloatList->_items)[1], 1.5f);
    ASSERT_NE(target->m_StringArray, nullptr);
    ASSERT_EQ(ManagedRuntime::GetArrayLength(target->m_StringArray), 3);
    // Text gives "<null>" for a null reference, so this also proves that the empty string came
    // back as a string object.
    EXPECT_EQ(Text(Elements<OzmirtString*>(target->m_StringArray)[1]), "");
    EXPECT_EQ(Text(Elements<OzmirtString*>(target->m_StringArray)[2]), "bcdef");
    ASSERT_NE(target->m_Nested, nullptr);
    EXPECT_EQ(target->m_Nested->m_Value, 11);
    EXPECT_EQ(Text(target->m_Nested->m_Name), "inner");
    EXPECT_EQ(target->m_NestedStruct.m_X, 2.5f);
    EXPECT_EQ(target->m_NestedStruct.m_Y, -3);
    EXPECT_EQ(0, std::memcmp(&target->m_NestedStruct.m_Buffer, &source->m_NestedStruct.m_Buffer, sizeof(Int32Buffer4)));
    EXPECT_EQ(0,
              std::memcmp(&target->m_NestedStruct.m_Shorts, &source->m_NestedStruct.m_Shorts, sizeof(Int16Buffer10)));
    ASSERT_NE(target->m_NestedArray, nullptr);
    ASSERT_EQ(ManagedRuntime::GetArrayLength(target->m_NestedArray), 2);
    NestedClass* first = Elements<NestedClass*>(target->m_NestedArray)[0];
    NestedClass* read = Elements<NestedClass*>(target->m_NestedArray)[1];
    // The writer stored a default element for the null one.
    ASSERT_NE(first, nullptr);
    // The value 7 shows that the stored default element was built by its constructor; a merely
    // zero-filled one would read back as 0.
    EXPECT_EQ(first->m_Value, kNestedClassConstructedValue);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->m_Value, 22);
    EXPECT_EQ(Text(read->m_Name), "second");
    // The source never set this field, so a null reference has to survive the round trip as null.
    EXPECT_EQ(target->m_Reference, nullptr);
}

// An "old" version of Game.AllFields: fields stored in another order, under a former name,
// with other types, one the class no longer has, and many the class has but the data lacks.
struct OldVector3
{
    // Written as z, q, x: reversed, with an unknown member in the middle and without y. Reading
    // three floats in a row would put 30 into x and 99 into y.
    float x = 10;
    float q = 99;
    float z = 30;
    static const char* GetTypeString() { return "Vector3f"; }
    template <typename T> void Transfer(T& transfer)
    {
        transfer.Transfer(z, "z");
        transfer.Transfer(q, "q");
        transfer.Transfer(x, "x");
    }
};

// m_Count has no counterpart in the managed class; it reaches m_Value only through the rename
// registered for NestedClass.
struct OldNested
{
    core::string m_Name = "renamed inside";
    int32_t m_Count = 55;
    static const char* GetTypeString() { return "NestedClass"; }
    template <typename T> void Transfer(T& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Count, "m_Count");
    }
};

// The order inside Transfer, not the order of declaration, decides how the fields are stored. It
// differs from the managed class on purpose, so each field must be found by name.
struct OldAllFields
{
    // Has no matching managed field. Its four bytes lie between m_Total and m_Int32, so the read
    // has to step over them to find the later fields.
    int32_t m_Removed = 99;
    double m_Single = 2.5;
    float m_Double = 0.25f;
    int32_t m_Int16 = 0x12345;
    int32_t m_Boolean = 256;
    int64_t m_Int32 = 77;
    uint32_t m_Total = 4000000000u;
    OldVector3 m_Vector3;
    dynamic_array<int16_t> m_IntArray;
    dynamic_array<float> m_FloatList;
    core::string m_String;
    OldNested m_Nested;
    int32_t m_Char = 65;
    uint8_t m_Byte = 7;

    template <typename T> void Transfer(T& transfer)
    {
        transfer.Transfer(m_Nested, "m_Nested");
        transfer.Transfer(m_Char, "m_Char");
        transfer.Transfer(m_Byte, "m_Byte");
        transfer.Transfer(m_String, "m_String");
        transfer.Transfer(m_FloatList, "m_FloatList");
        transfer.Transfer(m_IntArray, "m_IntArray");
        transfer.Transfer(m_Vector3, "m_Vector3");
        transfer.Transfer(m_Total, "m_Total");
        transfer.Transfer(m_Removed, "m_Removed");
        transfer.Transfer(m_Int32, "m_Int32");
        transfer.Transfer(m_Boolean, "m_Boolean");
        transfer.Transfer(m_Int16, "m_Int16");
        transfer.Transfer(m_Double, "m_Double");
        transfer.Transfer(m_Single, "m_Single");
    }
};

TEST_F(ScriptFieldCheckedReadTest, OldLayoutIsRenamedRetypedAndReordered)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    OldAllFields old;
    // Stored as 16-bit elements for an int array. The negative values check that the sign is
    // extended: -1 must not become 65535.
    for (int16_t value : {-1, 2, -3})
        old.m_IntArray.push_back(value);
    for (float value : {1, 2, 3, 4, 5})
        old.m_FloatList.push_back(value);
    const StoredData stored = StoreNative(old, "AllFields");

    FieldRenameRegistry renames;
    // The arguments are the class name, the former field name and the current one. Renames apply
    // per class, so the nested class needs an entry of its own.
    renames.Add("AllFields", "m_Total", "m_UInt32");
    renames.Add("NestedClass", "m_Count", "m_Value");

    AllFields* target = NewAllFields();
    ASSERT_NE(target, nullptr);
    // The values set from here on differ from the stored ones, so the checks below can tell a
    // converted field from a kept one.
    target->m_Int32 = 5;
    target->m_Boolean = true;
    target->m_Int64 = 1234;
    target->m_Vector3 = {1, 2, 3};
    target->m_String = ManagedRuntime::NewString("before");
    // The references are held separately, since the checks compare identity: whether the read
    // reused the object, not just whether the contents match.
    OzmirtArray* intArray = IntArray({9, 9, 9});
    target->m_IntArray = intArray;
    target->m_FloatList = FloatList(s.floatList, {8, 8, 8});
    OzmirtArray* oldItems = target->m_FloatList->_items;
    OzmirtArray* strings = StringArray({"kept"});
    target->m_StringArray = strings;

    Read(stored, target, 0, &renames);

    // Converted through the registered converters.
    EXPECT_EQ(target->m_Single, 2.5f);
    EXPECT_EQ(target->m_Double, 0.25);
    // 0x12345 cut to its low 16 bits is 0x2345. Likewise 256 is 0x100, whose low byte is 0, so the
    // Boolean below becomes false although the stored int is not zero.
    EXPECT_EQ(target->m_Int16, 0x2345);
    EXPECT_FALSE(target->m_Boolean);
    EXPECT_EQ(target->m_Char, u'A');
    EXPECT_EQ(target->m_Byte, 7);
    // No converter from a 64-bit integer to an int: the field keeps its value.
    EXPECT_EQ(target->m_Int32, 5);
    // Found under its former name.
    EXPECT_EQ(target->m_UInt32, 4000000000u);
    // Members matched by name; the missing one keeps its value.
    EXPECT_EQ(target->m_Vector3.x, 10);
    EXPECT_EQ(target->m_Vector3.y, 2);
    EXPECT_EQ(target->m_Vector3.z, 30);
    // An empty stored string is an empty managed string.
    ASSERT_NE(target->m_String, nullptr);
    EXPECT_EQ(Text(target->m_String), "");
    // Same length: the same array, elements converted one by one.
    EXPECT_EQ(target->m_IntArray, intArray);
    EXPECT_EQ(Elements<int32_t>(intArray)[0], -1);
    EXPECT_EQ(Elements<int32_t>(intArray)[2], -3);
    // Another length: a new backing array of exactly the stored count.
    ASSERT_NE(target->m_FloatList->_items, oldItems);
    EXPECT_EQ(target->m_FloatList->_size, 5);
    EXPECT_EQ(ManagedRuntime::GetArrayLength(target->m_FloatList->_items), 5);
    EXPECT_EQ(Elements<float>(target->m_FloatList->_items)[4], 5.0f);
    // Inside the nested class, its own renames apply.
    ASSERT_NE(target->m_Nested, nullptr);
    EXPECT_EQ(target->m_Nested->m_Value, 55);
    EXPECT_EQ(Text(target->m_Nested->m_Name), "renamed inside");
    // Not stored: kept.
    EXPECT_EQ(target->m_Int64, 1234);
    EXPECT_EQ(target->m_StringArray, strings);
}

// The field name is a runtime value, so one template can stand for a stored class with any single
// field.
template <typename T> struct OneField
{
    const char* name;
    T value;
    template <typename X> void Transfer(X& transfer) { transfer.Transfer(value, name); }
};

// The root is named AllFields, so that the read accepts it as the script class and then looks for
// the one named field.
template <typename T> StoredData StoreOne(const char* name, T value)
{
    OneField<T> field = {name, value};
    return StoreNative(field, "AllFields");
}

// Copies the value's own bytes into a zeroed 64-bit word without converting it: the int16 value -2
// becomes 0xFFFE, not a sign-extended 64-bit number. This lets one table hold ints, floats and
// doubles alike.
template <typename T> uint64_t Bits(T value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(T));
    return bits;
}

struct ConversionCase
{
    const char* what;
    StoredData stored;
    // Byte position and size of the field inside AllFields. Only these bytes are set and compared,
    // so they must match the field's real type.
    size_t offset;
    size_t width;
    // What the field holds before the read. In the cases without a converter it equals expected,
    // which means the field must come through untouched.
    uint64_t before;
    uint64_t expected;
};

TEST_F(ScriptFieldCheckedReadTest, NumbersStoredUnderAnotherTypeConvertOrKeepTheirValue)
{
    // Plain numbers among the before and expected values rely on the low byte coming first in
    // memory, as on little-endian hosts, because only the first width bytes are copied.
    const ConversionCase cases[] = {
        {"int to Int16 keeps the low 16 bits", StoreOne<int32_t>("m_Int16", 0x12345), offsetof(AllFields, m_Int16), 2,
         Bits<int16_t>(1), Bits<int16_t>(0x2345)},
        {"bool to Boolean", StoreOne<bool>("m_Boolean", true), offsetof(AllFields, m_Boolean), 1, 0, 1},
        {"int 256 to Boolean keeps the low byte", StoreOne<int32_t>("m_Boolean", 256), offsetof(AllFields, m_Boolean),
         1, 1, 0},
        {"SInt64 to Int32 has no converter", StoreOne<int64_t>("m_Int32", 77), offsetof(AllFields, m_Int32), 4,
         Bits<int32_t>(5), Bits<int32_t>(5)},
        {"float to Double", StoreOne<float>("m_Double", 1.5f), offsetof(AllFields, m_Double), 8, Bits(9.0), Bits(1.5)},
        {"double to Single", StoreOne<double>("m_Single", 2.25), offsetof(AllFields, m_Single), 4, Bits(9.0f),
         Bits(2.25f)},
        {"int to Single", StoreOne<int32_t>("m_Single", -4), offsetof(AllFields, m_Single), 4, Bits(9.0f), Bits(-4.0f)},
        {"SInt16 to Single has no converter", StoreOne<int16_t>("m_Single", 3), offsetof(AllFields, m_Single), 4,
         Bits(9.0f), Bits(9.0f)},
        {"UInt8 to UInt64 widens", StoreOne<uint8_t>("m_UInt64", 200), offsetof(AllFields, m_UInt64), 8, 1, 200},
        {"same type reads straight", StoreOne<int16_t>("m_Int16", -2), offsetof(AllFields, m_Int16), 2,
         Bits<int16_t>(1), Bits<int16_t>(-2)},
    };
    for (const ConversionCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        AllFields* target = NewAllFields();
        ASSERT_NE(target, nullptr);
        uint8_t* field = reinterpret_cast<uint8_t*>(target) + c.offset;
        std::memcpy(field, &c.before, c.width);
        Read(c.stored, target);
        // Starts at zero so that the bytes beyond the field's width match the zeroed upper bytes
        // of expected.
        uint64_t after = 0;
        std::memcpy(&after, field, c.width);
        EXPECT_EQ(after, c.expected);
    }
}

TEST_F(ScriptFieldCheckedReadTest, FieldsTheDataLacksKeepTheirValues)
{
    const StoredData stored = StoreOne<int32_t>("m_Int32", 3);
    AllFields* target = NewAllFields();
    ASSERT_NE(target, nullptr);
    // Set to null explicitly, so the outcome does not depend on what the constructor puts into
    // these fields.
    target->m_Nested = nullptr;
    target->m_FloatList = nullptr;
    target->m_IntArray = nullptr;
    OzmirtString* text = ManagedRuntime::NewString("kept");
    target->m_String = text;
    ManagedAnimationCurve* curve =
        reinterpret_cast<ManagedAnimationCurve*>(NewObject(m_Assemblies->core.animationCurve));
    target->m_AnimationCurve = curve;
    Read(stored, target);
    EXPECT_EQ(target->m_Int32, 3);
    // A class-typed nested field that was null holds a new default object all the same.
    ASSERT_NE(target->m_Nested, nullptr);
    EXPECT_EQ(target->m_Nested->m_Value, kNestedClassConstructedValue);
    // Unlike the nested class, collections missing from the data are not created: null stays null.
    EXPECT_EQ(target->m_FloatList, nullptr);
    EXPECT_EQ(target->m_IntArray, nullptr);
    // Compares references: the very same string object must still be there, not a copy with equal
    // text.
    EXPECT_EQ(target->m_String, text);
    EXPECT_EQ(target->m_AnimationCurve, curve);
}

// Uses a growable array in place of the fixed buffer, so the stored count can be smaller or larger
// than the managed capacity of four.
struct OldBuffer
{
    dynamic_array<int32_t> m_Buffer;
    static const char* GetTypeString() { return "NestedStruct"; }
    template <typename T> void Transfer(T& transfer) { transfer.Transfer(m_Buffer, "m_Buffer"); }
};

struct OldBufferHolder
{
    OldBuffer m_NestedStruct;
    template <typename T> void Transfer(T& transfer) { transfer.Transfer(m_NestedStruct, "m_NestedStruct"); }
};

TEST_F(ScriptFieldCheckedReadTest, FixedBufferTakesAtMostItsCapacity)
{
    struct Case
    {
        std::vector<int32_t> stored;
        std::vector<int32_t> expected;
    };
    // Six stored values fill the four slots and the surplus is dropped; two leave the tail at -1;
    // none leaves the whole buffer as it was.
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4}},
        {{1, 2}, {1, 2, -1, -1}},
        {{}, {-1, -1, -1, -1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored.size());
        OldBufferHolder old;
        for (int32_t value : c.stored)
            old.m_NestedStruct.m_Buffer.push_back(value);
        const StoredData stored = StoreNative(old, "AllFields");
        AllFields* target = NewAllFields();
        ASSERT_NE(target, nullptr);
        for (int32_t& value : target->m_NestedStruct.m_Buffer.values)
            value = -1;
        // Lies directly before the buffer and is missing from the data, so it shows both a stray
        // write in front of the buffer and a struct that was reset as a whole.
        target->m_NestedStruct.m_Y = 8;
        Read(stored, target);
        EXPECT_EQ(
            std::vector<int32_t>(target->m_NestedStruct.m_Buffer.values, target->m_NestedStruct.m_Buffer.values + 4),
            c.expected);
        EXPECT_EQ(target->m_NestedStruct.m_Y, 8);
    }
}

// The version ends up in the stored type description, which lets the reader tell the old meaning
// of the same bits from the new one.
template <int kVersion> struct StoredMask
{
    uint32_t m_Bits;
    static const char* GetTypeString() { return "BitField"; }
    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(kVersion);
        transfer.Transfer(m_Bits, "m_Bits");
    }
};

TEST_F(ScriptFieldCheckedReadTest, OldLayerMaskWidensItsFifthBit)
{
    struct Case
    {
        StoredData stored;
        uint32_t expected;
    };
    // 0x21 has bits 0 and 5 set. In version 1, bit 5 also switches on the upper 16 bits, giving
    // 0xFFFF0021; 0x01 lacks that bit and stays as it is, and so does 0x21 stored as version 2.
    const Case cases[] = {
        {StoreOne<StoredMask<1>>("m_LayerMask", {0x21}), 0xFFFF0021u},
        {StoreOne<StoredMask<1>>("m_LayerMask", {0x01}), 0x01u},
        {StoreOne<StoredMask<2>>("m_LayerMask", {0x21}), 0x21u},
    };
    for (const Case& c : cases)
    {
        AllFields* target = NewAllFields();
        ASSERT_NE(target, nullptr);
        Read(c.stored, target);
        // The managed mask is signed, and 0xFFFF0021 would be negative there, so it is compared as
        // unsigned.
        EXPECT_EQ(static_cast<uint32_t>(target->m_LayerMask.m_Mask), c.expected);
    }
}

// Stands in for an object reference without needing an engine object: it carries just an instance
// id behind a getter and a setter.
struct StoredReference
{
    int32_t m_InstanceID;
    int32_t GetInstanceID() const { return m_InstanceID; }
    void SetInstanceID(int32_t id) { m_InstanceID = id; }
};

TEST_F(ScriptFieldCheckedReadTest, GUIStylesReadBackByNameAndOnlyWhenStored)
{
    StyleScript* source = NewFilledStyleScript();
    // Stored before the GUI module is there: the data holds no style.
    const StoredData withoutStyles = StoreScript(&source->base.header, StyleScriptClass());
    // Has to be created after the first store and live to the end of the test: both reads run with
    // the module present, so only the stored data makes the difference.
    StyleModuleScope module;
    const StoredData stored = StoreScript(&source->base.header, StyleScriptClass());

    StyleScript* target = As<StyleScript>(NewObject(StyleScriptClass()));
    ReadChecked(stored, &target->base.header, StyleScriptClass());
    ASSERT_NE(nullptr, target->m_Style);
    ExpectSameStyle(*target->m_Style->m_NativeStyle, *source->m_Style->m_NativeStyle);
    ASSERT_NE(nullptr, target->m_Unset);
    ExpectSameStyle(*target->m_Unset->m_NativeStyle, GUIStyleRecord());
    ASSERT_NE(nullptr, target->m_Styles);
    ASSERT_EQ(2, ManagedRuntime::GetArrayLength(target->m_Styles));
    ExpectSameStyle(*ElementAt<ManagedStyle*>(target->m_Styles, 0)->m_NativeStyle,
                    *ElementAt<ManagedStyle*>(source->m_Styles, 0)->m_NativeStyle);
    ExpectSameStyle(*ElementAt<ManagedStyle*>(target->m_Styles, 1)->m_NativeStyle, GUIStyleRecord());
    // Four entries for the four styles read: the two single fields and the two array elements.
    EXPECT_EQ((std::vector<std::string>{"Button", "", "Item", ""}), AfterDeserializeLog());

    // Drops the entries of the first read, as the last check expects the second read to add none.
    AfterDeserializeLog().clear();
    StyleScript* untouched = As<StyleScript>(NewObject(StyleScriptClass()));
    ManagedStyle* kept = NewStyle(FilledStyle("Kept", 3));
    untouched->m_Style = kept;
    ReadChecked(withoutStyles, &untouched->base.header, StyleScriptClass());
    // The same wrapper object must remain, with its native style unchanged. A field that was null
    // also stays null, as no style was stored for it.
    EXPECT_EQ(kept, untouched->m_Style);
    ExpectSameStyle(*untouched->m_Style->m_NativeStyle, FilledStyle("Kept", 3));
    EXPECT_EQ(nullptr, untouched->m_Unset);
    EXPECT_TRUE(AfterDeserializeLog().empty());
}

TEST_F(ScriptFieldCheckedReadTest, NullReferenceIsStoredToo)
{
    const StoredData stored = StoreOne<StoredReference>("m_Reference", {0});
    AllFields* target = NewAllFields();
    ASSERT_NE(target, nullptr);
    // Starts as a real object, so the null checked below can only come from the stored id 0.
    target->m_Reference = reinterpret_cast<ManagedObject*>(NewObject(m_Assemblies->core.object));
    Read(stored, target);
    EXPECT_EQ(target->m_Reference, nullptr);
}

TEST_F(ScriptFieldCheckedReadTest, OtherByteOrderIsSwappedAfterReading)
{
    OneField<int32_t> field = {"m_Int32", 0};
    StoredData stored = StoreNative(field, "AllFields");
    // Replaces the written bytes but keeps the tree. Read with the highest byte first they are
    // 0x00000102, which is 258; without the swap the value would be 0x02010000.
    stored.bytes = {0x00, 0x00, 0x01, 0x02};
    AllFields* target = NewAllFields();
    ASSERT_NE(target, nullptr);
    Read(stored, target, kTransferOtherByteOrder);
    EXPECT_EQ(target->m_Int32, 258);

    // A block of fixed-size elements is swapped element by element.
    OneField<dynamic_array<int32_t>> ints = {"m_IntArray", dynamic_array<int32_t>(kMemTempAlloc)};
    // The two zeros are only placeholders that give the array a valid description; the bytes are
    // replaced below.
    ints.value.push_back(0);
    ints.value.push_back(0);
    StoredData array = StoreNative(ints, "AllFields");
    // A count of 2, then 0x00000100, which is 256, then 3. The count needs swapping as well, or it
    // would read as 0x02000000 elements.
    array.bytes = {0, 0, 0, 2, 0, 0, 1, 0, 0, 0, 0, 3};
    Read(array, target, kTransferOtherByteOrder);
    ASSERT_NE(target->m_IntArray, nullptr);
    ASSERT_EQ(ManagedRuntime::GetArrayLength(target->m_IntArray), 2);
    EXPECT_EQ(Elements<int32_t>(target->m_IntArray)[0], 256);
    EXPECT_EQ(Elements<int32_t>(target->m_IntArray)[1], 3);
}

TEST_F(ScriptFieldCheckedReadTest, AfterDeserializeRunsPerObjectUnlessSuppressed)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    CallbackScript* source = reinterpret_cast<CallbackScript*>(NewObject(s.callbackScript));
    ASSERT_NE(source, nullptr);
    source->m_Value = 3;
    source->m_Nested = reinterpret_cast<CallbackNested*>(NewObject(s.callbackNested));
    source->m_Nested->m_Value = 4;
    const StoredData stored = StoreScript(&source->base.header, s.callbackScript);

    // Storing the source may have logged calls too; from here on the log shows only what the read
    // does.
    CallbackLog().clear();
    CallbackScript* target = reinterpret_cast<CallbackScript*>(NewObject(s.callbackScript));
    ReadChecked(stored, &target->base.header, s.callbackScript);
    // The nested object is notified before its owner, so the owner's callback can rely on finished
    // children.
    EXPECT_EQ(CallbackLog(), (std::vector<std::string>{"CallbackNested.OnAfterDeserialize(4)",
                                                       "CallbackScript.OnAfterDeserialize(3)"}));

    CallbackLog().clear();
    CallbackScript* quiet = reinterpret_cast<CallbackScript*>(NewObject(s.callbackScript));
    ReadChecked(stored, &quiet->base.header, s.callbackScript, kTransferNoScriptCallbacks);
    EXPECT_TRUE(CallbackLog().empty());
    // The flag suppresses only the callbacks; the values must still arrive at both levels.
    EXPECT_EQ(quiet->m_Value, 3);
    ASSERT_NE(quiet->m_Nested, nullptr);
    EXPECT_EQ(quiet->m_Nested->m_Value, 4);
}

TEST_F(ScriptFieldCheckedReadTest, ArraysOfNestedClassesReuseOrResize)
{
    const ScriptClasses& s = m_Assemblies->scripts;
    AllFields* source = NewAllFields();
    ASSERT_NE(source, nullptr);
    source->m_NestedArray = NewArray(s.nestedClass, 2);
    for (int i = 0; i < 2; ++i)
    {
        NestedClass* element = reinterpret_cast<NestedClass*>(NewObject(s.nestedClass));
        element->m_Value = 40 + i;
        ManagedRuntime::SetArrayElementReference(source->m_NestedArray, i, &element->header);
    }
    const StoredData stored = StoreScript(&source->base.header, s.allFields);

    // Same length: the array and its element objects stay.
    AllFields* same = NewAllFields();
    ASSERT_NE(same, nullptr);
    OzmirtArray* array = NewArray(s.nestedClass, 2);
    NestedClass* kept = reinterpret_cast<NestedClass*>(NewObject(s.nestedClass));
    // Only index 0 gets an object. The read must fill that object in place and create a new one
    // for the null at index 1.
    ManagedRuntime::SetArrayElementReference(array, 0, &kept->header);
    same->m_NestedArray = array;
    Read(stored, same);
    EXPECT_EQ(same->m_NestedArray, array);
    EXPECT_EQ(Elements<NestedClass*>(array)[0], kept);
    EXPECT_EQ(kept->m_Value, 40);
    ASSERT_NE(Elements<NestedClass*>(array)[1], nullptr);
    EXPECT_EQ(Elements<NestedClass*>(array)[1]->m_Value, 41);

    // Another length: a new array.
    AllFields* other = NewAllFields();
    ASSERT_NE(other, nullptr);
    // Longer than the stored two elements, so the read has to shrink by replacing the array, not
    // by leaving three old slots behind.
    OzmirtArray* longer = NewArray(s.nestedClass, 5);
    other->m_NestedArray = longer;
    Read(stored, other);
    ASSERT_NE(other->m_NestedArray, longer);
    ASSERT_EQ(ManagedRuntime::GetArrayLength(other->m_NestedArray), 2);
    EXPECT_EQ(Elements<NestedClass*>(other->m_NestedArray)[1]->m_Value, 41);
}

struct DamageLayout
{
    // Comes before the damaged parts in the data, so it must read as 6 in each case.
    int32_t m_Int32 = 6;
    dynamic_array<int32_t> m_IntArray;
    core::string m_String = "abc";
    template <typename T> void Transfer(T& transfer)
    {
        transfer.Transfer(m_Int32, "m_Int32");
        transfer.Transfer(m_IntArray, "m_IntArray");
        transfer.Transfer(m_String, "m_String");
    }
};

// Damaged data: a clear error, no crash, and the fields the damage does not reach still read.
TEST_F(ScriptFieldCheckedReadTest, DamagedDataIsReportedAndSkipped)
{
    DamageLayout layout;
    layout.m_IntArray.push_back(1);
    const StoredData good = StoreNative(layout, "AllFields");
    // The bytes are: the int at 0, the array count at 4, its single element at 8, the string
    // length at 12 and the characters from 16. Changing the fields or the element count of the
    // layout moves these offsets.
    const size_t countAt = 4;
    const size_t lengthAt = 12;

    struct Case
    {
        const char* what;
        size_t at;
        int32_t value;
        // Length to cut the data to after the value is written; 0 keeps it whole.
        size_t keepBytes;
    };
    // The last case writes the correct count of 1 and then cuts at byte 6, which leaves the int
    // whole and only two of the count's four bytes.
    const Case cases[] = {
        {"array count beyond the data", countAt, 0x7FFFFFFF, 0},
        {"negative array count", countAt, -5, 0},
        {"string length beyond the data", lengthAt, 0x40000000, 0},
        {"negative string length", lengthAt, -1, 0},
        {"data cut inside the array", countAt, 1, 6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StoredData damaged;
        damaged.tree = good.tree;
        damaged.bytes = good.bytes;
        // Done before the cut, while the four bytes at the offset still exist in full.
        std::memcpy(&damaged.bytes[c.at], &c.value, sizeof(c.value));
        if (c.keepBytes != 0)
            damaged.bytes.resize(c.keepBytes);
        AllFields* target = NewAllFields();
        ASSERT_NE(target, nullptr);
        OzmirtString* before = ManagedRuntime::NewString("before");
        target->m_String = before;
        // One capture per case, so each kind of damage has to produce a message of its own.
        ConsoleCapture console;
        Read(damaged, target);
        EXPECT_FALSE(console.Text().empty());
        EXPECT_EQ(target->m_Int32, 6);
        // The array may stay null or be replaced; what matters is that it never gets longer than
        // the one element really stored.
        if (target->m_IntArray != nullptr)
        {
            EXPECT_LE(ManagedRuntime::GetArrayLength(target->m_IntArray), 1);
        }
        // Either the old string object is kept or a new one holds at most the three stored
        // characters.
        if (target->m_String != before)
        {
            EXPECT_LE(Text(target->m_String).size(), 3u);
        }
    }
}

// A stored class without fields: its elements take no bytes, so the bytes left cannot bound
// their count.
struct EmptyNested
{
    static const char* GetTypeString() { return "NestedClass"; }
    template <typename T> void Transfer(T&) {}
};

TEST_F(ScriptFieldCheckedReadTest, ElementsWithoutBytesCannotClaimAHugeCount)
{
    // One element without fields takes no bytes, so the stored data is just the four-byte count,
    // as the assertion below confirms. That leaves the count free to be overwritten.
    OneField<dynamic_array<EmptyNested>> field = {"m_NestedArray", dynamic_array<EmptyNested>(kMemTempAlloc)};
    field.value.resize_initialized(1);
    StoredData stored = StoreNative(field, "AllFields");
    ASSERT_EQ(stored.bytes.size(), 4u);
    const int32_t huge = 0x7FFFFFFF;
    std::memcpy(stored.bytes.data(), &huge, sizeof(huge));
    AllFields* target = NewAllFields();
    ASSERT_NE(target, nullptr);
    ConsoleCapture console;
    Read(stored, target);
    EXPECT_NE(console.Text().find("claims 2147483647 elements, more than its data holds"), std::string::npos)
        << console.Text();
    // Both a field left null and an empty array are accepted, but no elements may be made from the
    // refused count.
    if (target->m_NestedArray != nullptr)
    {
        EXPECT_EQ(ManagedRuntime::GetArrayLength(target->m_NestedArray), 0);
    }

    // A believable count of such elements is read.
    const int32_t three = 3;
    // The limit must not turn away such elements altogether: three of them still give an array of
    // length 3, although no data follows the count.
    std::memcpy(stored.bytes.data(), &three, sizeof(three));
    AllFields* small = NewAllFields();
    ASSERT_NE(small, nullptr);
    Read(stored, small);
    ASSERT_NE(small->m_NestedArray, nullptr);
    EXPECT_EQ(ManagedRuntime::GetArrayLength(small->m_NestedArray), 3);
}

TEST_F(ScriptFieldCheckedReadTest, StoredSizeContradictingTheTypeIsRefused)
{
    StoredData stored = StoreOne<int32_t>("m_Int32", 0x01010101);
    TypeTree& tree = stored.tree;
    // The first child of the root is the node of m_Int32, the only field stored here.
    TypeTreeNode* node = tree.GetNode(tree.Root().Children());
    ASSERT_NE(node, nullptr);
    // The node still names a four-byte type but now claims one byte. Trusting either side alone
    // could misplace what follows, so the field is refused with a message naming it.
    node->m_ByteSize = 1;
    AllFields* target = NewAllFields();
    ASSERT_NE(target, nullptr);
    target->m_Int32 = 5;
    ConsoleCapture console;
    Read(stored, target);
    EXPECT_NE(console.Text().find("m_Int32"), std::string::npos) << console.Text();
    // Each byte of the stored value is 1, so reading even a single byte of it would have changed
    // the 5.
    EXPECT_EQ(target->m_Int32, 5);
}
} // namespace
