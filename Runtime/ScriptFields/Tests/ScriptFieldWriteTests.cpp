/*
 * Checks the exact bytes that writing a script object's fields gives. A test fills a managed
 * object through a C++ struct laid over it, builds the expected stream by hand in Bytes, and
 * compares it with the result of WriteFields, which runs TransferScriptFields into an in-memory
 * writer. The expected values have to follow the order of the declared fields, since a missing one
 * shifts all bytes after it. Writing can also change the object, by creating nested instances or
 * running callbacks, so several tests look at the object afterwards. Script classes are declared
 * once and shared, as are the callback log and the reference hooks.
 */
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Math/AnimationCurve.h"
#include "Runtime/Core/Math/Gradient.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/PersistentReferenceHooks.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestAssembly.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace scriptfieldtest;

// The stored form, built by hand: little-endian values, Align to 4, strings and references.
class Bytes
{
public:
    // Appends the value's bytes as they lie in memory, so the host must be little-endian for the
    // stream to match. T sets the width: Put<uint8_t>(1) adds one byte, Put(1) adds four. That is
    // why most integer calls name their type.
    template <typename T> Bytes& Put(T value)
    {
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&value);
        m_Data.insert(m_Data.end(), raw, raw + sizeof(T));
        return *this;
    }
    Bytes& Raw(const void* data, size_t size)
    {
        const uint8_t* raw = static_cast<const uint8_t*>(data);
        m_Data.insert(m_Data.end(), raw, raw + size);
        return *this;
    }
    // Pads by the length of the whole stream and not of the last value. One byte put at offset 4
    // makes the size 5, and three zeros bring it to 8; a size that is already a multiple of 4 gets
    // nothing.
    Bytes& Align()
    {
        while (m_Data.size() % 4 != 0)
            m_Data.push_back(0);
        return *this;
    }
    // The length counts the characters before padding and without a terminator: "hello" is 4 + 5 +
    // 3 = 12 bytes. An empty string is just its four-byte zero length.
    Bytes& Str(const std::string& text)
    {
        Put<int32_t>(int32_t(text.size()));
        Raw(text.data(), text.size());
        return Align();
    }
    // Always 12 bytes: the path id follows the file id directly, without the gap a C++ struct with
    // these members would usually have.
    Bytes& Ref(int32_t fileId, int64_t pathId) { return Put(fileId).Put(pathId); }
    // Key count, four floats per key, then three ints, so two keys take 4 + 32 + 12 = 48 bytes.
    // The values are read from the curve itself, so slopes and defaults that a test does not set
    // still match.
    Bytes& Curve(const AnimationCurve& curve)
    {
        Put<int32_t>(curve.GetKeyCount());
        for (int i = 0; i < curve.GetKeyCount(); ++i)
        {
            const Keyframe& key = curve.GetKey(i);
            Put(key.time).Put(key.value).Put(key.inSlope).Put(key.outSlope);
        }
        Align();
        return Put<int32_t>(curve.GetPreInfinityInternal())
            .Put<int32_t>(curve.GetPostInfinityInternal())
            .Put<int32_t>(curve.GetRotationOrder());
    }
    // Writes all key slots whatever the counts say, which gives every gradient the same length.
    // The eight slots take 128 bytes for colors and 32 for times; the mode and two one-byte counts
    // make 166, padded to 168.
    Bytes& GradientForm(const Gradient& gradient)
    {
        for (int i = 0; i < Gradient::kMaxKeys; ++i)
        {
            const ColorRGBA& key = gradient.GetKey(i);
            Put(key.r).Put(key.g).Put(key.b).Put(key.a);
        }
        for (int i = 0; i < Gradient::kMaxKeys; ++i)
            Put<uint16_t>(gradient.GetColorTime(i));
        for (int i = 0; i < Gradient::kMaxKeys; ++i)
            Put<uint16_t>(gradient.GetAlphaTime(i));
        Put<int32_t>(gradient.GetMode());
        Put<uint8_t>(uint8_t(gradient.GetNumColorKeys())).Put<uint8_t>(uint8_t(gradient.GetNumAlphaKeys()));
        return Align();
    }
    const std::vector<uint8_t>& Data() const { return m_Data; }

private:
    std::vector<uint8_t> m_Data;
};

// Equal streams, or the first offset where they part.
::testing::AssertionResult SameBytes(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected)
{
    // The common part is compared before the lengths, so a missing or extra value is reported at
    // the first byte it disturbs and not just as a wrong total.
    const size_t common = actual.size() < expected.size() ? actual.size() : expected.size();
    // The bytes are cast to int for the message, because a uint8_t would be printed as a
    // character.
    for (size_t i = 0; i < common; ++i)
        if (actual[i] != expected[i])
            return ::testing::AssertionFailure() << "byte " << i << " is " << int(actual[i]) << ", expected "
                                                 << int(expected[i]) << " (stream of " << actual.size() << " bytes)";
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " bytes written, expected " << expected.size();
    return ::testing::AssertionSuccess();
}

// Writes the object's fields to memory and returns the stream. The object may come back changed:
// null nested classes are filled in, and OnBeforeSerialize runs unless the flags turn callbacks
// off.
std::vector<uint8_t> WriteFields(OzmirtObject* object, OzmirtClass* klass, uint32_t flags = 0)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(flags);
    transfer.GetCursor().Open(writer);
    TransferScriptFields(transfer, object, klass, nullptr);
    // Non-fatal, because the fatal ASSERT macros can't be used in a function that returns a value.
    // The length is read after Finish, once the stream is complete.
    EXPECT_TRUE(transfer.GetCursor().Finish());
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    writer.CopyTo(bytes.data());
    return bytes;
}

OzmirtString* Managed(const char* text)
{
    return ManagedRuntime::NewString(text);
}

// Small script classes of this suite's own, in the test scripts image.
struct OrderScript
{
    // First in each of these structs, so that a pointer to the managed object also points to the
    // struct.
    ManagedObject base;
    int32_t m_Value;
};

// Lies over the managed ArrayScript class. GetWriteClasses registers each member by offsetof in
// this order, which is also the order the array test expects in the stream.
struct WrittenArrayScript
{
    ManagedObject base;
    OzmirtArray* m_Shorts;    // short[]
    OzmirtArray* m_Flags;     // bool[]
    OzmirtArray* m_Matrices;  // Matrix4x4[]
    OzmirtArray* m_Offsets;   // RectOffset[]
    OzmirtArray* m_Curves;    // AnimationCurve[]
    OzmirtArray* m_Gradients; // Gradient[]
    OzmirtArray* m_Names;     // PropertyName[]
    ManagedList* m_Ints;      // List<int>
};

struct ReferenceScript
{
    ManagedObject base;
    ManagedObject* m_Ref;
};

// Filled on the first call of GetWriteClasses and shared by the tests from then on.
struct WriteClasses
{
    OzmirtClass* order = nullptr;
    OzmirtClass* arrays = nullptr;
    OzmirtClass* references = nullptr;
};

// The callback changes the field, so the bytes tell whether it ran before the field was written.
void OrderBefore(OrderScript* self)
{
    self->m_Value = 99;
}
// Sets a value that no case expects, so a stray call during a write would show in the field
// afterwards.
void OrderAfter(OrderScript* self)
{
    self->m_Value = -1;
}

// Declares this suite's script classes once and returns the same ones on later calls.
const WriteClasses& GetWriteClasses()
{
    static WriteClasses s_Classes;
    // One call declares all three classes, so looking at order covers the other two as well.
    if (s_Classes.order != nullptr)
        return s_Classes;
    const Assemblies& assemblies = Get();
    const CoreClasses& core = assemblies.core;
    OzmirtImage* image = assemblies.scripts.image;
    const uint32_t kPublic = kOzmirtFieldAttrPublic;

    s_Classes.order = ozmirt::DeclareClass(image, "WriteTests", "OrderScript", core.monoBehaviour, sizeof(OrderScript));
    ozmirt::AddField(s_Classes.order, "m_Value", ozmirt::TypeOf(Corlib("Int32")), offsetof(OrderScript, m_Value),
                     kPublic);
    // The class implements the receiver interface with both methods, so a write could call either
    // one. The test can then show that OnBeforeSerialize alone is run.
    ozmirt::AddInterface(s_Classes.order, core.serializationReceiver);
    const uint32_t virtualFlags = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    ozmirt::AddInstanceMethod<&OrderBefore>(s_Classes.order, "OnBeforeSerialize", virtualFlags);
    ozmirt::AddInstanceMethod<&OrderAfter>(s_Classes.order, "OnAfterDeserialize", virtualFlags);

    s_Classes.arrays =
        ozmirt::DeclareClass(image, "WriteTests", "ArrayScript", core.monoBehaviour, sizeof(WrittenArrayScript));
    ozmirt::AddField(s_Classes.arrays, "m_Shorts", ArrayTypeOf(Corlib("Int16")), offsetof(WrittenArrayScript, m_Shorts),
                     kPublic);
    ozmirt::AddField(s_Classes.arrays, "m_Flags", ArrayTypeOf(Corlib("Boolean")), offsetof(WrittenArrayScript, m_Flags),
                     kPublic);
    ozmirt::AddField(s_Classes.arrays, "m_Matrices", ArrayTypeOf(core.matrix4x4),
                     offsetof(WrittenArrayScript, m_Matrices), kPublic);
    ozmirt::AddField(s_Classes.arrays, "m_Offsets", ArrayTypeOf(core.rectOffset),
                     offsetof(WrittenArrayScript, m_Offsets), kPublic);
    ozmirt::AddField(s_Classes.arrays, "m_Curves", ArrayTypeOf(core.animationCurve),
                     offsetof(WrittenArrayScript, m_Curves), kPublic);
    ozmirt::AddField(s_Classes.arrays, "m_Gradients", ArrayTypeOf(core.gradient),
                     offsetof(WrittenArrayScript, m_Gradients), kPublic);
    ozmirt::AddField(s_Classes.arrays, "m_Names", ArrayTypeOf(core.propertyName), offsetof(WrittenArrayScript, m_Names),
                     kPublic);
    // The one list among the arrays; its type is a list class from the test assembly and not an
    // array type made here.
    ozmirt::AddField(s_Classes.arrays, "m_Ints", ozmirt::TypeOf(assemblies.scripts.intList),
                     offsetof(WrittenArrayScript, m_Ints), kPublic);

    s_Classes.references =
        ozmirt::DeclareClass(image, "WriteTests", "ReferenceScript", core.monoBehaviour, sizeof(ReferenceScript));
    // Typed as the core object class, so the field can hold the engine objects that the fixture
    // creates.
    ozmirt::AddField(s_Classes.references, "m_Ref", ozmirt::TypeOf(core.object), offsetof(ReferenceScript, m_Ref),
                     kPublic);
    return s_Classes;
}

// Prepares the native type registry and the transfer tables before each test. Engine objects come
// from a member that belongs to a single test, while the script classes are shared.
class ScriptFieldWrite : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Assemblies = &Get();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // the registry or the write table.
        ASSERT_NE(ObjectTestSupport::PrepareTypeRegistry(), nullptr);
        RegisterScriptFieldTransferTables();
        ASSERT_NE(GetScriptFieldTransferTable(kScriptWrite), nullptr);
        // Emptied per test, since NestedClassesAndStructsRunTheirOwnCallbacks compares the whole
        // log.
        CallbackLog().clear();
    }

    // A native engine object and its managed wrapper.
    ManagedObject* NewEngineObject(int32_t& instanceId) { return m_EngineObjects.New(0, &instanceId); }

    const Assemblies* m_Assemblies = nullptr;
    TestEngineObjects m_EngineObjects;
};

// Gives the fields values that tell neighbours apart, writes the object and compares the whole
// stream. The expected part below repeats the fields in the same order, so a new field in
// AllFields needs a line in both halves.
TEST_F(ScriptFieldWrite, AllFieldKindsProduceTheStoredFormByteForByte)
{
    const CoreClasses& core = m_Assemblies->core;
    const ScriptClasses& scripts = m_Assemblies->scripts;
    AllFields* f = As<AllFields>(NewObject(scripts.allFields));
    ASSERT_NE(f, nullptr);

    // The bytes of the wide hex constants differ from each other, so a wrong byte order fails too
    // and not just a wrong place.
    f->m_Int32 = 0x11223344;
    f->m_Boolean = true;
    f->m_Single = 1.5f;
    f->m_String = Managed("hello");
    f->m_Vector3 = {1.0f, 2.0f, 3.0f};
    f->m_Vector3Int = {4, 5, 6};
    f->m_Vector2 = {7.0f, 8.0f};
    f->m_Vector2Int = {9, 10};
    f->m_Quaternion = {0.1f, 0.2f, 0.3f, 0.4f};
    f->m_Color = {0.5f, 0.6f, 0.7f, 0.8f};
    f->m_Bounds = {{1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}};
    f->m_BoundsInt = {{-1, -2, -3}, {4, 5, 6}};
    f->m_Byte = 0xAB;
    f->m_Int16 = -2;
    f->m_Int64 = 0x0102030405060708LL;
    f->m_Char = u'Z';
    f->m_Vector4 = {11.0f, 12.0f, 13.0f, 14.0f};
    f->m_Rect = {1.0f, 2.0f, 30.0f, 40.0f};
    f->m_RectInt = {1, 2, 30, 40};
    // In memory the matrix goes column by column, and each value encodes its place as row * 10 +
    // column. Row 1, column 0 is at index 1 and holds 10; row 0, column 1 is at index 4 and holds
    // 1.
    float* matrix = &f->m_Matrix4x4.m00;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            matrix[column * 4 + row] = float(row * 10 + column);
    f->m_Color32 = {1, 2, 3, 4};
    f->m_LayerMask = {0x55};
    f->m_PropertyName = {77};

    f->m_AnimationCurve = As<ManagedAnimationCurve>(NewObject(core.animationCurve));
    // The native curve hangs off the managed wrapper and has to be there before keys can be added
    // through it.
    ASSERT_NE(f->m_AnimationCurve->m_Ptr, nullptr);
    AnimationCurve& curve = *f->m_AnimationCurve->m_Ptr;
    curve.AddKey(Keyframe(0.0f, 1.0f, 0.5f, 0.25f));
    // The slopes are left to the Keyframe constructor. Bytes::Curve reads them back from the key,
    // so the expected bytes follow.
    curve.AddKey(Keyframe(2.0f, 3.0f));
    curve.SetPreInfinityInternal(0);
    curve.SetPostInfinityInternal(1);
    f->m_Gradient = As<ManagedGradient>(NewObject(core.gradient));
    ASSERT_NE(f->m_Gradient->m_Ptr, nullptr);
    f->m_Gradient->m_Ptr->SetMode(1);
    f->m_RectOffset = As<ManagedRectOffset>(NewObject(core.rectOffset));
    ASSERT_NE(f->m_RectOffset->m_Ptr, nullptr);
    *f->m_RectOffset->m_Ptr = RectOffset{1, 2, 3, 4};

    f->m_SByte = -5;
    f->m_UInt16 = 0xBEEF;
    f->m_UInt32 = 0xDEADBEEFu;
    f->m_UInt64 = 0x8877665544332211ULL;
    f->m_Double = 2.25;
    f->m_Mode = 3;

    f->m_IntArray = NewArray(Corlib("Int32"), 3);
    for (int i = 0; i < 3; ++i)
        ElementAt<int32_t>(f->m_IntArray, i) = i + 1;
    // A list writes its size, not its capacity.
    f->m_FloatList = As<ManagedList>(NewObject(scripts.floatList));
    // Four slots with a _size of 2. The 99.0f in the third slot lies past the size and would show
    // up in the stream if the array's length were used instead.
    f->m_FloatList->_items = NewArray(Corlib("Single"), 4);
    f->m_FloatList->_size = 2;
    ElementAt<float>(f->m_FloatList->_items, 0) = 0.5f;
    ElementAt<float>(f->m_FloatList->_items, 1) = 0.25f;
    ElementAt<float>(f->m_FloatList->_items, 2) = 99.0f;
    // The second element stays null and is expected as an empty string, a plain zero length.
    f->m_StringArray = NewArray(Corlib("String"), 2);
    ElementAt<OzmirtString*>(f->m_StringArray, 0) = Managed("ab");

    f->m_Nested = As<NestedClass>(NewObject(scripts.nestedClass));
    f->m_Nested->m_Value = 42;
    f->m_Nested->m_Name = Managed("n");
    f->m_NestedStruct.m_X = 2.5f;
    f->m_NestedStruct.m_Y = 9;
    for (int i = 0; i < 4; ++i)
        f->m_NestedStruct.m_Buffer.values[i] = 100 + i;
    for (int i = 0; i < 10; ++i)
        f->m_NestedStruct.m_Shorts.values[i] = int16_t(-i);
    // Filled in at index 0 alone; the null at index 1 is what makes the write create an instance.
    f->m_NestedArray = NewArray(scripts.nestedClass, 2);
    NestedClass* first = As<NestedClass>(NewObject(scripts.nestedClass));
    first->m_Value = 1;
    first->m_Name = Managed("x");
    ElementAt<NestedClass*>(f->m_NestedArray, 0) = first;
    f->m_StructList = As<ManagedList>(NewObject(scripts.structList));
    f->m_StructList->_items = NewArray(scripts.nestedStruct, 1);
    f->m_StructList->_size = 1;
    // Struct elements lie in the array itself, so this reference changes the stored element
    // directly. Its two buffers are left at zero, as the expected bytes show.
    NestedStruct& listed = ElementAt<NestedStruct>(f->m_StructList->_items, 0);
    listed.m_X = -1.0f;
    listed.m_Y = -2;

    // Receives the id of the new engine object, which is what the stream must contain for it.
    int32_t referencedId = 0;
    f->m_Reference = NewEngineObject(referencedId);
    f->m_References = NewArray(core.object, 2);
    // The second reference stays null and is written as file id 0 and path id 0.
    ElementAt<ManagedObject*>(f->m_References, 0) = f->m_Reference;

    Bytes expected;
    expected.Put<int32_t>(0x11223344);
    // A one-byte value as a field of its own takes four bytes: 01 and three zeros.
    expected.Put<uint8_t>(1).Align();
    expected.Put(1.5f);
    expected.Str("hello");
    expected.Put(1.0f).Put(2.0f).Put(3.0f);
    expected.Put<int32_t>(4).Put<int32_t>(5).Put<int32_t>(6);
    expected.Put(7.0f).Put(8.0f);
    expected.Put<int32_t>(9).Put<int32_t>(10);
    expected.Put(0.1f).Put(0.2f).Put(0.3f).Put(0.4f);
    expected.Put(0.5f).Put(0.6f).Put(0.7f).Put(0.8f);
    expected.Put(1.0f).Put(2.0f).Put(3.0f).Put(4.0f).Put(5.0f).Put(6.0f);
    expected.Put<int32_t>(-1).Put<int32_t>(-2).Put<int32_t>(-3).Put<int32_t>(4).Put<int32_t>(5).Put<int32_t>(6);
    expected.Put<uint8_t>(0xAB).Align();
    expected.Put<int16_t>(-2).Align();
    expected.Put<int64_t>(0x0102030405060708LL);
    expected.Put<uint16_t>(u'Z').Align();
    expected.Put(11.0f).Put(12.0f).Put(13.0f).Put(14.0f);
    expected.Put(1.0f).Put(2.0f).Put(30.0f).Put(40.0f);
    expected.Put<int32_t>(1).Put<int32_t>(2).Put<int32_t>(30).Put<int32_t>(40);
    // The stream goes row by row, starting 0, 1, 2, 3, 10, 11, while memory goes by columns. A
    // plain copy of the 64 bytes would start 0, 10, 20, 30.
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            expected.Put(float(row * 10 + column));
    // Four single bytes in the order of the members, which need no padding because together they
    // fill the four bytes.
    expected.Put<uint8_t>(1).Put<uint8_t>(2).Put<uint8_t>(3).Put<uint8_t>(4);
    expected.Put<int32_t>(0x55);
    expected.Put<int32_t>(77);
    expected.Curve(curve);
    expected.GradientForm(*f->m_Gradient->m_Ptr);
    expected.Put<int32_t>(1).Put<int32_t>(2).Put<int32_t>(3).Put<int32_t>(4);
    expected.Put<int8_t>(-5).Align();
    expected.Put<uint16_t>(0xBEEF).Align();
    expected.Put<uint32_t>(0xDEADBEEFu);
    expected.Put<uint64_t>(0x8877665544332211ULL);
    expected.Put(2.25);
    expected.Put<int32_t>(3);
    // The first 3 is the element count; the 3 on the line before it is the value of m_Mode.
    expected.Put<int32_t>(3).Put<int32_t>(1).Put<int32_t>(2).Put<int32_t>(3);
    expected.Put<int32_t>(2).Put(0.5f).Put(0.25f);
    expected.Put<int32_t>(2).Str("ab").Str("");
    // The fields of a nested class follow directly, with no length or null marker before them. A
    // reader therefore depends on the field order alone.
    expected.Put<int32_t>(42).Str("n");
    expected.Put(2.5f).Put<int32_t>(9);
    // Fixed buffers are preceded by their length, 4 here and 10 below, although it can't vary.
    expected.Put<int32_t>(4);
    for (int i = 0; i < 4; ++i)
        expected.Put<int32_t>(100 + i);
    expected.Put<int32_t>(10);
    // Ten shorts are 20 bytes, already a multiple of 4, so no padding is expected after them.
    for (int i = 0; i < 10; ++i)
        expected.Put<int16_t>(int16_t(-i));
    // The null element is created with its constructor and written with its defaults.
    expected.Put<int32_t>(2).Put<int32_t>(1).Str("x").Put<int32_t>(kNestedClassConstructedValue).Str("");
    expected.Put<int32_t>(1).Put(-1.0f).Put<int32_t>(-2);
    expected.Put<int32_t>(4);
    for (int i = 0; i < 4; ++i)
        expected.Put<int32_t>(0);
    expected.Put<int32_t>(10);
    for (int i = 0; i < 10; ++i)
        expected.Put<int16_t>(0);
    // Without a file flag the instance id takes the place of the file id, and the path id is 0.
    expected.Ref(referencedId, 0);
    expected.Put<int32_t>(2).Ref(referencedId, 0).Ref(0, 0);

    EXPECT_TRUE(SameBytes(WriteFields(&f->base.header, scripts.allFields), expected.Data()));

    // Only the null nested element was filled in; nothing else of the object changed.
    NestedClass* created = ElementAt<NestedClass*>(f->m_NestedArray, 1);
    // The instance made for the null element was stored in the array, so the object differs after
    // the write.
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->m_Value, kNestedClassConstructedValue);
    EXPECT_EQ(f->m_FloatList->_size, 2);
    EXPECT_EQ(f->m_Nested->m_Value, 42);
}

// Writes an object exactly as it was created. Three outcomes are told apart: values replaced by
// defaults without being stored, nested classes that are created and kept, and arrays that stay
// null but count as empty.
TEST_F(ScriptFieldWrite, NullValuesAreWrittenAsTheirDefaults)
{
    const ScriptClasses& scripts = m_Assemblies->scripts;
    AllFields* f = As<AllFields>(NewObject(scripts.allFields));
    ASSERT_NE(f, nullptr);
    const std::vector<uint8_t> bytes = WriteFields(&f->base.header, scripts.allFields);

    // Null class-backed values are written as new instances' values, which stay unstored.
    EXPECT_EQ(f->m_AnimationCurve, nullptr);
    EXPECT_EQ(f->m_Gradient, nullptr);
    EXPECT_EQ(f->m_RectOffset, nullptr);
    // A null nested class is created, stored and written with its constructor's values.
    ASSERT_NE(f->m_Nested, nullptr);
    EXPECT_EQ(f->m_Nested->m_Value, kNestedClassConstructedValue);
    // A null array or List is written as empty and stays null.
    EXPECT_EQ(f->m_IntArray, nullptr);
    EXPECT_EQ(f->m_FloatList, nullptr);

    Bytes expected;
    expected.Put<int32_t>(0);
    expected.Put<uint8_t>(0).Align();
    expected.Put(0.0f);
    expected.Str("");
    // The eight fields from m_Vector3 to m_BoundsInt, counted in 4-byte members: 30 in all, or 120
    // bytes. Ints and floats can share the loop because 0.0f has the same four zero bytes as the
    // int 0.
    for (int i = 0; i < 3 + 3 + 2 + 2 + 4 + 4 + 6 + 6; ++i)
        expected.Put<int32_t>(0);
    expected.Put<uint8_t>(0).Align();
    expected.Put<int16_t>(0).Align();
    expected.Put<int64_t>(0);
    expected.Put<uint16_t>(0).Align();
    // The same for m_Vector4 up to m_PropertyName: 31 values of four bytes, with m_Color32 counted
    // as one of them.
    for (int i = 0; i < 4 + 4 + 4 + 16 + 1 + 1 + 1; ++i)
        expected.Put<int32_t>(0);
    // Default-constructed native objects supply the expected values for the null curve and
    // gradient, so the test does not repeat those defaults.
    expected.Curve(AnimationCurve());
    expected.GradientForm(Gradient());
    expected.Put<int32_t>(0).Put<int32_t>(0).Put<int32_t>(0).Put<int32_t>(0);
    expected.Put<int8_t>(0).Align();
    expected.Put<uint16_t>(0).Align();
    expected.Put<uint32_t>(0).Put<uint64_t>(0).Put(0.0);
    expected.Put<int32_t>(0);
    // Three zero counts, for m_IntArray, m_FloatList and m_StringArray.
    expected.Put<int32_t>(0).Put<int32_t>(0).Put<int32_t>(0);
    // Not zeros, because the nested instance is built by its constructor before it is written.
    expected.Put<int32_t>(kNestedClassConstructedValue).Str("");
    // A struct can't be null, so its zeroed fields are written as they are, and its buffers still
    // state their lengths of 4 and 10.
    expected.Put(0.0f).Put<int32_t>(0).Put<int32_t>(4);
    for (int i = 0; i < 4; ++i)
        expected.Put<int32_t>(0);
    expected.Put<int32_t>(10);
    for (int i = 0; i < 10; ++i)
        expected.Put<int16_t>(0);
    // Empty counts for m_NestedArray and m_StructList. The null reference after them still takes
    // its full 12 bytes, while the empty reference array is a count alone.
    expected.Put<int32_t>(0).Put<int32_t>(0);
    expected.Ref(0, 0);
    expected.Put<int32_t>(0);
    EXPECT_TRUE(SameBytes(bytes, expected.Data()));
}

TEST_F(ScriptFieldWrite, ArraysPadTheirElementsAndWriteNullElementsAsDefaults)
{
    const CoreClasses& core = m_Assemblies->core;
    const WriteClasses& classes = GetWriteClasses();
    WrittenArrayScript* s = As<WrittenArrayScript>(NewObject(classes.arrays));
    ASSERT_NE(s, nullptr);

    // Three shorts are 6 bytes, so two bytes of padding follow, for 4 + 6 + 2 = 12 in all. The
    // elements themselves are packed without gaps.
    s->m_Shorts = NewArray(Corlib("Int16"), 3);
    for (int i = 0; i < 3; ++i)
        ElementAt<int16_t>(s->m_Shorts, i) = int16_t(0x0101 * (i + 1));
    // Five one-byte elements need three bytes of padding. With the last one set to true, a wrong
    // start of the padding would be noticed.
    s->m_Flags = NewArray(Corlib("Boolean"), 5);
    ElementAt<bool>(s->m_Flags, 1) = true;
    ElementAt<bool>(s->m_Flags, 4) = true;
    s->m_Matrices = NewArray(core.matrix4x4, 1);
    Matrix4x4& m = ElementAt<Matrix4x4>(s->m_Matrices, 0);
    m.m01 = 1.0f; // row 0, column 1: second in the stream
    m.m10 = 2.0f; // row 1, column 0: fifth in the stream
    // Index 0 stays null and is expected as four zeros, ahead of the offsets 5 to 8 at index 1.
    s->m_Offsets = NewArray(core.rectOffset, 2);
    ManagedRectOffset* offset = As<ManagedRectOffset>(NewObject(core.rectOffset));
    *offset->m_Ptr = RectOffset{5, 6, 7, 8};
    ElementAt<ManagedRectOffset*>(s->m_Offsets, 1) = offset;
    s->m_Curves = NewArray(core.animationCurve, 2);
    ManagedAnimationCurve* curve = As<ManagedAnimationCurve>(NewObject(core.animationCurve));
    curve->m_Ptr->AddKey(Keyframe(1.0f, 2.0f));
    ElementAt<ManagedAnimationCurve*>(s->m_Curves, 0) = curve;
    s->m_Gradients = NewArray(core.gradient, 1);
    // Each name is handled as a single 4-byte id, so the array is written like an array of ints.
    s->m_Names = NewArray(core.propertyName, 2);
    ElementAt<int32_t>(s->m_Names, 0) = 5;
    ElementAt<int32_t>(s->m_Names, 1) = 6;

    Bytes expected;
    expected.Put<int32_t>(3).Put<int16_t>(0x0101).Put<int16_t>(0x0202).Put<int16_t>(0x0303).Align();
    expected.Put<int32_t>(5).Put<uint8_t>(0).Put<uint8_t>(1).Put<uint8_t>(0).Put<uint8_t>(0).Put<uint8_t>(1).Align();
    // The count, then the first row 0, 1, 0, 0 and the 2 that opens the second row. The loop adds
    // the other 11 floats, for 5 + 11 = 16.
    expected.Put<int32_t>(1).Put(0.0f).Put(1.0f).Put(0.0f).Put(0.0f).Put(2.0f);
    for (int i = 0; i < 11; ++i)
        expected.Put(0.0f);
    expected.Put<int32_t>(2).Put<int32_t>(0).Put<int32_t>(0).Put<int32_t>(0).Put<int32_t>(0);
    expected.Put<int32_t>(5).Put<int32_t>(6).Put<int32_t>(7).Put<int32_t>(8);
    expected.Put<int32_t>(2).Curve(*curve->m_Ptr).Curve(AnimationCurve());
    expected.Put<int32_t>(1).GradientForm(Gradient());
    expected.Put<int32_t>(2).Put<int32_t>(5).Put<int32_t>(6);
    // m_Ints was never set, and a null list is written as a count of zero.
    expected.Put<int32_t>(0);
    EXPECT_TRUE(SameBytes(WriteFields(&s->base.header, classes.arrays), expected.Data()));
    // Null elements were written, not replaced.
    EXPECT_EQ(ElementAt<ManagedRectOffset*>(s->m_Offsets, 0), nullptr);
    EXPECT_EQ(ElementAt<ManagedAnimationCurve*>(s->m_Curves, 1), nullptr);
}

TEST_F(ScriptFieldWrite, BaseClassFieldsComeFirst)
{
    const ScriptClasses& scripts = m_Assemblies->scripts;
    DerivedScript* s = As<DerivedScript>(NewObject(scripts.derivedScript));
    ASSERT_NE(s, nullptr);
    // The two values differ, so a stream with the derived field first would fail. Nothing is
    // written between the fields of the two classes.
    s->base.m_BaseValue = 1;
    s->m_DerivedValue = 2;
    Bytes expected;
    expected.Put<int32_t>(1).Put<int32_t>(2);
    EXPECT_TRUE(SameBytes(WriteFields(&s->base.base.header, scripts.derivedScript), expected.Data()));
}

// Instance id -> (file id, path id) for one object of the file being written.
int32_t s_MappedInstanceId = 0;
// Knows one object, the one in s_MappedInstanceId, and answers 0 and 0 for others. The test for id
// 0 keeps null unmapped even before that variable is set. The path id needs more than 32 bits, so
// a write that cut it short would be caught.
void FileReferenceForTest(int32_t instanceId, int32_t& fileId, int64_t& pathId)
{
    fileId = 0;
    pathId = 0;
    if (instanceId != 0 && instanceId == s_MappedInstanceId)
    {
        fileId = 2;
        pathId = 0x123456789LL;
    }
}
// Fills the other slot of the hook table, from file reference to instance id. Its arguments are
// unnamed because it answers 0 for any of them.
int32_t InstanceIdForTest(int32_t, int64_t)
{
    return 0;
}

TEST_F(ScriptFieldWrite, ReferencesAreInstanceIdsOrFileReferences)
{
    const WriteClasses& classes = GetWriteClasses();
    int32_t mappedId = 0;
    int32_t runtimeId = 0;
    ManagedObject* mapped = NewEngineObject(mappedId);
    ManagedObject* runtimeOnly = NewEngineObject(runtimeId);
    // Set before the first write, since the hook compares ids with it while the fields are being
    // written.
    s_MappedInstanceId = mappedId;
    // The hooks are process-wide. Removing them in a destructor also covers a fatal check that
    // leaves the test early, so they can't leak into later tests.
    struct HooksScope
    {
        HooksScope()
        {
            // Static, so the table whose address is handed over stays valid for the rest of the
            // program.
            static const PersistentReferenceHooks hooks = {&InstanceIdForTest, &FileReferenceForTest};
            SetPersistentReferenceHooks(&hooks);
        }
        ~HooksScope() { SetPersistentReferenceHooks(nullptr); }
    } hooksScope;

    struct Case
    {
        const char* name;
        ManagedObject* target;
        uint32_t flags;
        int32_t fileId;
        int64_t pathId;
    };
    // The flag decides the form, not the object. With kTransferFileData the hook's answer is
    // written, so an object it does not know becomes 0 and 0. Without the flag the instance id is
    // written even for the mapped object.
    const Case cases[] = {
        {"null", nullptr, 0, 0, 0},
        {"null in a file", nullptr, kTransferFileData, 0, 0},
        {"run-time object", runtimeOnly, 0, runtimeId, 0},
        {"run-time object in a file", runtimeOnly, kTransferFileData, 0, 0},
        {"object of the file", mapped, kTransferFileData, 2, 0x123456789LL},
        {"object of the file, not writing a file", mapped, 0, mappedId, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new script object per case, so nothing carries over from the one before.
        ReferenceScript* s = As<ReferenceScript>(NewObject(classes.references));
        ASSERT_NE(s, nullptr);
        s->m_Ref = c.target;
        Bytes expected;
        expected.Ref(c.fileId, c.pathId);
        EXPECT_TRUE(SameBytes(WriteFields(&s->base.header, classes.references, c.flags), expected.Data()));
    }
}

TEST_F(ScriptFieldWrite, OnBeforeSerializeRunsBeforeTheFieldsUnlessCallbacksAreOff)
{
    const WriteClasses& classes = GetWriteClasses();
    struct Case
    {
        uint32_t flags;
        int32_t written;
    };
    // The field starts at 5 and the callback sets it to 99. Finding 99 in the stream means the
    // callback ran before the field was written, and 5 means it did not run in time or at all.
    const Case cases[] = {{0, 99}, {kTransferNoScriptCallbacks, 5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flags);
        OrderScript* s = As<OrderScript>(NewObject(classes.order));
        ASSERT_NE(s, nullptr);
        s->m_Value = 5;
        Bytes expected;
        expected.Put<int32_t>(c.written);
        EXPECT_TRUE(SameBytes(WriteFields(&s->base.header, classes.order, c.flags), expected.Data()));
        // OnAfterDeserialize never runs in a write.
        EXPECT_EQ(s->m_Value, c.written);
    }
}

// Writes two objects and compares the log of both, which keeps the order of the calls. The outer
// script comes before its nested class, and each entry shows the value the field had at the time
// of the call.
TEST_F(ScriptFieldWrite, NestedClassesAndStructsRunTheirOwnCallbacks)
{
    const ScriptClasses& scripts = m_Assemblies->scripts;
    CallbackScript* s = As<CallbackScript>(NewObject(scripts.callbackScript));
    ASSERT_NE(s, nullptr);
    s->m_Value = 3;
    // The returned bytes are ignored; what matters here is the calls that the write makes.
    WriteFields(&s->base.header, scripts.callbackScript);
    CallbackStructScript* st = As<CallbackStructScript>(NewObject(scripts.callbackStructScript));
    ASSERT_NE(st, nullptr);
    st->m_Struct.m_Value = 8;
    WriteFields(&st->base.header, scripts.callbackStructScript);

    // The null nested instance was created before its callback ran.
    const std::vector<std::string> expected = {"CallbackScript.OnBeforeSerialize(3)",
                                               "CallbackNested.OnBeforeSerialize(0)",
                                               "CallbackStruct.OnBeforeSerialize(8)"};
    EXPECT_EQ(CallbackLog(), expected);
    EXPECT_NE(s->m_Nested, nullptr);
}
} // namespace
