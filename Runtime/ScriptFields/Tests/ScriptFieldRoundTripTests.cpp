/*
 * Scripted objects are filled with recognisable values, written with the binary writer, read back
 * into a second object of the same class and compared kind by kind. WriteThenRead carries the data
 * through both transfers, and the ExpectSame helpers judge the outcome. The fixture prepares the
 * type registry and the transfer tables before each test body runs. Persistent reference hooks and
 * the GUI module are process-wide settings, which tests install through scope objects that must be
 * alive before the transfer that needs them. One test cuts the written bytes short to see how a
 * read ends.
 */
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Math/AnimationCurve.h"
#include "Runtime/Core/Math/Gradient.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/PersistentReferenceHooks.h"
#include "Runtime/ScriptFields/Tests/ScriptFieldStyleSupport.h"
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

// A null string is stored as an empty one, so the two compare equal after a round trip.
std::string StoredText(OzmirtString* string)
{
    // The null check comes first because Text is only meant for a real string here; a null array
    // element and an empty one both become an empty std::string.
    return string != nullptr ? Text(string) : std::string();
}

// Writes the object's fields and reads them into the target through the block writer's
// blocks, so that values cross block ends as they do in a file.
void WriteThenRead(OzmirtObject* source, OzmirtObject* target, OzmirtClass* klass, uint32_t flags = 0)
{
    // The same flags go to the writer and the reader, because they select the form of the
    // references; a mismatch would make the read interpret the bytes differently from how they
    // were written.
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer write(flags);
    write.GetCursor().Open(writer);
    TransferScriptFields(write, source, klass, nullptr);
    // A fatal assertion returns from this helper only. The calling test carries on and compares a
    // target that was never read, so further failures after this one are a consequence of it.
    ASSERT_TRUE(write.GetCursor().Finish());

    const uint64_t length = writer.GetFileLength();
    // The reader borrows the writer's own blocks, so the writer has to outlive the read. The total
    // length is passed beside the block size because the last block need not be full.
    MemoryCacherReadBlocks reader(writer.GetBlocks(), length, BlockMemoryCacheWriter::kBlockSize);
    BinaryReadTransfer read(flags);
    read.GetCursor().Open(reader, 0, length);
    TransferScriptFields(read, target, klass, nullptr);
    EXPECT_FALSE(read.HasError());
    // The read takes exactly what the write put out.
    EXPECT_EQ(read.GetCursor().Close(), length);
}

// Fixed-width fields compared byte for byte, named for the failure message.
struct ValueField
{
    // Points at the string literal the macro makes from the member's name, so it needs no storage
    // of its own.
    const char* name;
    size_t offset;
    size_t size;
};
// Name, offset and size all come from one token, so a row cannot pair the name of one member with
// the place of another.
#define ALL_FIELDS_VALUE(name)                                                                                         \
    {                                                                                                                  \
#name, offsetof(AllFields, name), sizeof(AllFields::name)                                                      \
    }
// This table drives both the filling in NewFilledAllFields and the comparison in
// ExpectSameAllFields. A fixed-width member added to AllFields is neither filled nor checked until
// it has a row here. Strings, arrays, lists and class-backed members stay out, since their slots
// hold pointers that differ between source and target.
const ValueField kAllFieldsValues[] = {
    ALL_FIELDS_VALUE(m_Int32),        ALL_FIELDS_VALUE(m_Boolean),      ALL_FIELDS_VALUE(m_Single),
    ALL_FIELDS_VALUE(m_Vector3),      ALL_FIELDS_VALUE(m_Vector3Int),   ALL_FIELDS_VALUE(m_Vector2),
    ALL_FIELDS_VALUE(m_Vector2Int),   ALL_FIELDS_VALUE(m_Quaternion),   ALL_FIELDS_VALUE(m_Color),
    ALL_FIELDS_VALUE(m_Bounds),       ALL_FIELDS_VALUE(m_BoundsInt),    ALL_FIELDS_VALUE(m_Byte),
    ALL_FIELDS_VALUE(m_Int16),        ALL_FIELDS_VALUE(m_Int64),        ALL_FIELDS_VALUE(m_Char),
    ALL_FIELDS_VALUE(m_Vector4),      ALL_FIELDS_VALUE(m_Rect),         ALL_FIELDS_VALUE(m_RectInt),
    ALL_FIELDS_VALUE(m_Matrix4x4),    ALL_FIELDS_VALUE(m_Color32),      ALL_FIELDS_VALUE(m_LayerMask),
    ALL_FIELDS_VALUE(m_PropertyName), ALL_FIELDS_VALUE(m_SByte),        ALL_FIELDS_VALUE(m_UInt16),
    ALL_FIELDS_VALUE(m_UInt32),       ALL_FIELDS_VALUE(m_UInt64),       ALL_FIELDS_VALUE(m_Double),
    ALL_FIELDS_VALUE(m_Mode),         ALL_FIELDS_VALUE(m_NestedStruct),
};
#undef ALL_FIELDS_VALUE

// Compares the keys as raw bytes, so every member of a Keyframe is covered without being named,
// and then the settings that belong to the curve as a whole.
void ExpectSameCurve(const AnimationCurve& actual, const AnimationCurve& expected)
{
    // Has to be fatal: the loop below indexes both curves by the expected count, and a shorter
    // actual curve would be read past its last key.
    ASSERT_EQ(actual.GetKeyCount(), expected.GetKeyCount());
    for (int i = 0; i < expected.GetKeyCount(); ++i)
        EXPECT_EQ(0, std::memcmp(&actual.GetKey(i), &expected.GetKey(i), sizeof(Keyframe))) << "key " << i;
    EXPECT_EQ(actual.GetPreInfinityInternal(), expected.GetPreInfinityInternal());
    EXPECT_EQ(actual.GetPostInfinityInternal(), expected.GetPostInfinityInternal());
    EXPECT_EQ(actual.GetRotationOrder(), expected.GetRotationOrder());
}

// Compares all kMaxKeys slots and not just those in use. With three colour keys set, the slots
// after the third must come back equal too, so the stored form has to carry the whole fixed table.
void ExpectSameGradient(const Gradient& actual, const Gradient& expected)
{
    for (int i = 0; i < Gradient::kMaxKeys; ++i)
    {
        EXPECT_EQ(0, std::memcmp(&actual.GetKey(i), &expected.GetKey(i), sizeof(ColorRGBA))) << "key " << i;
        EXPECT_EQ(actual.GetColorTime(i), expected.GetColorTime(i)) << "colour time " << i;
        EXPECT_EQ(actual.GetAlphaTime(i), expected.GetAlphaTime(i)) << "alpha time " << i;
    }
    // The counts are checked apart from the slots, because equal slots with a different count
    // would still describe a different gradient.
    EXPECT_EQ(actual.GetMode(), expected.GetMode());
    EXPECT_EQ(actual.GetNumColorKeys(), expected.GetNumColorKeys());
    EXPECT_EQ(actual.GetNumAlphaKeys(), expected.GetNumAlphaKeys());
}

// Compares member by member, so a failure shows which side is wrong and both of its values.
void ExpectSameRectOffset(const RectOffset& actual, const RectOffset& expected)
{
    EXPECT_EQ(actual.m_Left, expected.m_Left);
    EXPECT_EQ(actual.m_Right, expected.m_Right);
    EXPECT_EQ(actual.m_Top, expected.m_Top);
    EXPECT_EQ(actual.m_Bottom, expected.m_Bottom);
}

// Arrays of every element kind the entries give arrays for, beyond those of AllFields.
struct ArrayScript
{
    // The managed object's base part comes first, so the field offsets taken with offsetof below
    // count from the start of the object.
    ManagedObject base;
    OzmirtArray* m_Shorts;    // short[]
    OzmirtArray* m_Flags;     // bool[]
    OzmirtArray* m_Doubles;   // double[]
    OzmirtArray* m_Vectors;   // Vector3[]
    OzmirtArray* m_Matrices;  // Matrix4x4[]
    OzmirtArray* m_Colors;    // Color32[]
    OzmirtArray* m_Names;     // PropertyName[]
    OzmirtArray* m_Offsets;   // RectOffset[]
    OzmirtArray* m_Curves;    // AnimationCurve[]
    OzmirtArray* m_Gradients; // Gradient[]
};

// Declares the managed counterpart of ArrayScript on the first call and returns the same class
// afterwards, so objects made at different times share one class and it is declared only once.
OzmirtClass* ArrayScriptClass()
{
    static OzmirtClass* s_Class = nullptr;
    if (s_Class != nullptr)
        return s_Class;
    const Assemblies& assemblies = Get();
    const CoreClasses& core = assemblies.core;
    // The instance size is that of the native struct, which lets As<ArrayScript> view a managed
    // object of this class directly. Struct and declaration must therefore change together.
    s_Class = ozmirt::DeclareClass(assemblies.scripts.image, "RoundTripTests", "ArrayScript", core.monoBehaviour,
                                   sizeof(ArrayScript));
    // One managed field: its name, the class of one element (not of the array) and its place in
    // ArrayScript.
    struct Row
    {
        const char* name;
        OzmirtClass* element;
        size_t offset;
    };
    // Each array member of ArrayScript needs a row here; without one the class has no such field
    // and a transfer would pass over it.
    const Row rows[] = {
        {"m_Shorts", Corlib("Int16"), offsetof(ArrayScript, m_Shorts)},
        {"m_Flags", Corlib("Boolean"), offsetof(ArrayScript, m_Flags)},
        {"m_Doubles", Corlib("Double"), offsetof(ArrayScript, m_Doubles)},
        {"m_Vectors", core.vector3, offsetof(ArrayScript, m_Vectors)},
        {"m_Matrices", core.matrix4x4, offsetof(ArrayScript, m_Matrices)},
        {"m_Colors", core.color32, offsetof(ArrayScript, m_Colors)},
        {"m_Names", core.propertyName, offsetof(ArrayScript, m_Names)},
        {"m_Offsets", core.rectOffset, offsetof(ArrayScript, m_Offsets)},
        {"m_Curves", core.animationCurve, offsetof(ArrayScript, m_Curves)},
        {"m_Gradients", core.gradient, offsetof(ArrayScript, m_Gradients)},
    };
    // ArrayTypeOf turns the element class into the field's array type. The fields are declared
    // public, as script fields meant for serialization usually are.
    for (const Row& row : rows)
        ozmirt::AddField(s_Class, row.name, ArrayTypeOf(row.element), int32_t(row.offset), kOzmirtFieldAttrPublic);
    return s_Class;
}

// References travel as (file 1, path id + 1000) when a file is written and come back the same way.
int32_t InstanceIdFromTestReference(int32_t fileId, int64_t pathId)
{
    // Undoes TestReferenceFromInstanceId: (1, 1005) gives 5. A file id other than 1, such as the 0
    // written for a null reference, gives instance id 0.
    return fileId == 1 ? int32_t(pathId - 1000) : 0;
}
// Instance id 5 becomes (1, 1005), and 0 becomes (0, 0). The shift by 1000 makes a path id differ
// from its instance id, so a reference that skipped the conversion on one side would show as a
// wrong id. The sum is made in 64 bits, so a large instance id does not overflow.
void TestReferenceFromInstanceId(int32_t instanceId, int32_t& fileId, int64_t& pathId)
{
    fileId = instanceId != 0 ? 1 : 0;
    pathId = instanceId != 0 ? int64_t(instanceId) + 1000 : 0;
}

// The test references are the persistent references while it lives.
struct TestReferenceHooks
{
    TestReferenceHooks()
    {
        // The table is static because its address is handed over; it stays valid for as long as
        // the hooks are installed, whichever scope installed them.
        static const PersistentReferenceHooks hooks = {&InstanceIdFromTestReference, &TestReferenceFromInstanceId};
        SetPersistentReferenceHooks(&hooks);
    }
    // Clears the hooks and does not put earlier ones back, so scopes of this type must not be
    // nested: the end of the inner one would leave the outer one without hooks.
    ~TestReferenceHooks() { SetPersistentReferenceHooks(nullptr); }
    // A copy would clear the hooks when it is destroyed, while the first object still counts on
    // them.
    TestReferenceHooks(const TestReferenceHooks&) = delete;
    TestReferenceHooks& operator=(const TestReferenceHooks&) = delete;
};

// Shared ground for the tests: the declared assemblies, the engine objects that references point
// at, and the building and comparing of a full AllFields. GoogleTest makes a new fixture for each
// test, so the engine objects are not shared between tests.
class ScriptFieldRoundTrip : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Assemblies = &Get();
        // Fatal, since GoogleTest skips the test body when SetUp fails fatally, and no transfer is
        // then tried without a type registry.
        ASSERT_NE(ObjectTestSupport::PrepareTypeRegistry(), nullptr);
        // Builds the tables while no GUI module is installed. A test that wants styles builds them
        // again through StyleModuleScope.
        RegisterScriptFieldTransferTables();
    }

    ManagedObject* NewEngineObject() { return m_EngineObjects.New(); }

    // Builds an object with a recognisable value in the fields that ExpectSameAllFields looks at.
    // Null elements, a list with spare capacity and a shared reference are put in on purpose, as
    // those are the cases a plain copy of values would not exercise.
    AllFields* NewFilledAllFields()
    {
        const CoreClasses& core = m_Assemblies->core;
        const ScriptClasses& scripts = m_Assemblies->scripts;
        AllFields* f = As<AllFields>(NewObject(scripts.allFields));
        uint8_t* raw = reinterpret_cast<uint8_t*>(f);
        // Every fixed-width field gets bytes of its own, so a swapped or shifted field shows.
        uint8_t next = 1;
        for (const ValueField& field : kAllFieldsValues)
            for (size_t i = 0; i < field.size; ++i)
                raw[field.offset + i] = next++;
        // Replaces the counter's byte, because a bool may hold only 0 or 1 and any other byte
        // might not come back unchanged.
        f->m_Boolean = true;
        // Five characters but six bytes in UTF-8, so a mix-up of character count and byte count
        // cuts the text or shifts what follows it.
        f->m_String = ManagedRuntime::NewString("h\xC3\xA9llo");

        f->m_AnimationCurve = As<ManagedAnimationCurve>(NewObject(core.animationCurve));
        // The last two values have opposite signs, so exchanging them would show in the byte
        // comparison.
        f->m_AnimationCurve->m_Ptr->AddKey(Keyframe(0.0f, 1.0f, 0.5f, -0.5f));
        f->m_AnimationCurve->m_Ptr->AddKey(Keyframe(1.0f, 2.0f));
        f->m_AnimationCurve->m_Ptr->SetPostInfinityInternal(0);
        f->m_Gradient = As<ManagedGradient>(NewObject(core.gradient));
        const GradientColorKey colors[] = {{ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f), 0.0f},
                                           {ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f), 0.5f},
                                           {ColorRGBA(0.0f, 0.0f, 1.0f, 1.0f), 1.0f}};
        f->m_Gradient->m_Ptr->SetColorKeys(colors, 3);
        f->m_Gradient->m_Ptr->SetMode(1);
        // Four different numbers, two of them negative, reveal both exchanged sides and a lost
        // sign.
        f->m_RectOffset = As<ManagedRectOffset>(NewObject(core.rectOffset));
        *f->m_RectOffset->m_Ptr = RectOffset{1, -2, 3, -4};

        f->m_IntArray = NewArray(Corlib("Int32"), 3);
        for (int i = 0; i < 3; ++i)
            ElementAt<int32_t>(f->m_IntArray, i) = (i + 1) * 111;
        f->m_FloatList = As<ManagedList>(NewObject(scripts.floatList));
        // Capacity 4 with a size of 3: only 0.5, 1.0 and 1.5 belong to the list. The comparison
        // expects a size of 3 back, so a writer that took the length from _items would be caught.
        f->m_FloatList->_items = NewArray(Corlib("Single"), 4);
        f->m_FloatList->_size = 3;
        for (int i = 0; i < 3; ++i)
            ElementAt<float>(f->m_FloatList->_items, i) = 0.5f * float(i + 1);
        // Element 1 stays null and is expected back as an empty string, which StoredText treats as
        // equal.
        f->m_StringArray = NewArray(Corlib("String"), 3);
        ElementAt<OzmirtString*>(f->m_StringArray, 0) = ManagedRuntime::NewString("one");
        ElementAt<OzmirtString*>(f->m_StringArray, 2) = ManagedRuntime::NewString("three");
        f->m_Nested = As<NestedClass>(NewObject(scripts.nestedClass));
        f->m_Nested->m_Value = -9;
        f->m_Nested->m_Name = ManagedRuntime::NewString("nested");
        // The elements are objects of their own, with values 20 and 21, and their names are left
        // null.
        f->m_NestedArray = NewArray(scripts.nestedClass, 2);
        for (int i = 0; i < 2; ++i)
        {
            NestedClass* element = As<NestedClass>(NewObject(scripts.nestedClass));
            element->m_Value = 20 + i;
            ElementAt<NestedClass*>(f->m_NestedArray, i) = element;
        }
        f->m_StructList = As<ManagedList>(NewObject(scripts.structList));
        // Here the elements are structs lying inside the array itself, so they are filled in place
        // through a reference and need no NewObject.
        f->m_StructList->_items = NewArray(scripts.nestedStruct, 2);
        f->m_StructList->_size = 2;
        for (int i = 0; i < 2; ++i)
        {
            NestedStruct& element = ElementAt<NestedStruct>(f->m_StructList->_items, i);
            element.m_X = float(i) + 0.25f;
            element.m_Y = i * 7;
            // Writing at index 3 and index 9 of the fixed buffers shows whether elements beyond
            // the first are carried, and in their right place.
            element.m_Buffer.values[3] = 40 + i;
            element.m_Shorts.values[9] = int16_t(-30 - i);
        }
        f->m_Reference = NewEngineObject();
        // Element 1 stays null and element 2 repeats m_Reference, so the test covers an empty
        // reference between two set ones and one object that is referred to twice.
        f->m_References = NewArray(core.object, 3);
        ElementAt<ManagedObject*>(f->m_References, 0) = NewEngineObject();
        ElementAt<ManagedObject*>(f->m_References, 2) = f->m_Reference;
        return f;
    }

    // Takes the object that was read first and the filled source second. The fatal checks on null
    // and length guard the element accesses that follow them; a mismatch in a plain value is only
    // noted, so one run reports as many differing fields as possible.
    void ExpectSameAllFields(const AllFields* actual, const AllFields* expected)
    {
        const uint8_t* a = reinterpret_cast<const uint8_t*>(actual);
        const uint8_t* e = reinterpret_cast<const uint8_t*>(expected);
        // Bytes are compared because the filled patterns are arbitrary: a float whose bytes happen
        // to form a NaN would not equal itself under ==.
        for (const ValueField& field : kAllFieldsValues)
            EXPECT_EQ(0, std::memcmp(a + field.offset, e + field.offset, field.size)) << field.name;
        EXPECT_EQ(StoredText(actual->m_String), StoredText(expected->m_String));

        // The source's wrappers are known to be set by NewFilledAllFields; only the target's need
        // a null check, as it started out without these values.
        ASSERT_NE(actual->m_AnimationCurve, nullptr);
        ExpectSameCurve(*actual->m_AnimationCurve->m_Ptr, *expected->m_AnimationCurve->m_Ptr);
        ASSERT_NE(actual->m_Gradient, nullptr);
        ExpectSameGradient(*actual->m_Gradient->m_Ptr, *expected->m_Gradient->m_Ptr);
        ASSERT_NE(actual->m_RectOffset, nullptr);
        ExpectSameRectOffset(*actual->m_RectOffset->m_Ptr, *expected->m_RectOffset->m_Ptr);

        ASSERT_NE(actual->m_IntArray, nullptr);
        ASSERT_EQ(ManagedRuntime::GetArrayLength(actual->m_IntArray), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ElementAt<int32_t>(actual->m_IntArray, i), ElementAt<int32_t>(expected->m_IntArray, i));
        ASSERT_NE(actual->m_FloatList, nullptr);
        ASSERT_EQ(actual->m_FloatList->_size, expected->m_FloatList->_size);
        // Goes by _size and not by the length of _items, since the target's list may have a
        // different capacity.
        for (int i = 0; i < expected->m_FloatList->_size; ++i)
            EXPECT_EQ(ElementAt<float>(actual->m_FloatList->_items, i),
                      ElementAt<float>(expected->m_FloatList->_items, i));
        ASSERT_NE(actual->m_StringArray, nullptr);
        ASSERT_EQ(ManagedRuntime::GetArrayLength(actual->m_StringArray), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(StoredText(ElementAt<OzmirtString*>(actual->m_StringArray, i)),
                      StoredText(ElementAt<OzmirtString*>(expected->m_StringArray, i)));

        ASSERT_NE(actual->m_Nested, nullptr);
        EXPECT_EQ(actual->m_Nested->m_Value, expected->m_Nested->m_Value);
        EXPECT_EQ(StoredText(actual->m_Nested->m_Name), StoredText(expected->m_Nested->m_Name));
        ASSERT_NE(actual->m_NestedArray, nullptr);
        ASSERT_EQ(ManagedRuntime::GetArrayLength(actual->m_NestedArray), 2);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(ElementAt<NestedClass*>(actual->m_NestedArray, i)->m_Value,
                      ElementAt<NestedClass*>(expected->m_NestedArray, i)->m_Value);
        ASSERT_NE(actual->m_StructList, nullptr);
        ASSERT_EQ(actual->m_StructList->_size, 2);
        // The struct elements are compared whole, fixed buffers included, so a value that landed
        // in a wrong buffer slot shows up.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(0, std::memcmp(&ElementAt<NestedStruct>(actual->m_StructList->_items, i),
                                     &ElementAt<NestedStruct>(expected->m_StructList->_items, i), sizeof(NestedStruct)))
                << "struct list element " << i;

        // Compares pointers: a reference must lead back to the very same managed object and not to
        // an equal copy of it.
        EXPECT_EQ(actual->m_Reference, expected->m_Reference);
        ASSERT_NE(actual->m_References, nullptr);
        ASSERT_EQ(ManagedRuntime::GetArrayLength(actual->m_References), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ElementAt<ManagedObject*>(actual->m_References, i),
                      ElementAt<ManagedObject*>(expected->m_References, i))
                << "reference " << i;
    }

    const Assemblies* m_Assemblies = nullptr;
    TestEngineObjects m_EngineObjects;
};

TEST_F(ScriptFieldRoundTrip, EveryFieldKindComesBackEqual)
{
    const ScriptClasses& scripts = m_Assemblies->scripts;
    TestReferenceHooks hooks;

    // Both reference forms: instance ids in memory, file references in a file.
    for (uint32_t flags : {uint32_t(0), uint32_t(kTransferFileData)})
    {
        SCOPED_TRACE(flags);
        // Both objects are made anew in each pass, so a field the second read failed to fill
        // cannot pass on what the first one left there.
        AllFields* source = NewFilledAllFields();
        AllFields* target = As<AllFields>(NewObject(scripts.allFields));
        WriteThenRead(&source->base.header, &target->base.header, scripts.allFields, flags);
        ExpectSameAllFields(target, source);
    }
}

TEST_F(ScriptFieldRoundTrip, GUIStylesComeBackEqualAndAreToldOnceEachIsRead)
{
    // Has to come before the transfer, as it installs the module and rebuilds the tables with the
    // style row that these fields need.
    StyleModuleScope module;
    TestReferenceHooks hooks;
    for (uint32_t flags : {uint32_t(0), uint32_t(kTransferFileData)})
    {
        SCOPED_TRACE(flags);
        StyleScript* source = NewFilledStyleScript();
        StyleScript* target = As<StyleScript>(NewObject(StyleScriptClass()));
        // The target starts with a default style of its own, so the check below can tell filling
        // it from replacing it.
        ManagedStyle* kept = NewStyle(GUIStyleRecord());
        target->m_Style = kept;
        // Drops what the previous pass logged; the expected list covers a single read.
        AfterDeserializeLog().clear();
        WriteThenRead(&source->base.header, &target->base.header, StyleScriptClass(), flags);

        EXPECT_EQ(kept, target->m_Style) << "a style in the field is filled, not replaced";
        // The style's references are plain ids here, 101 to 109 for seed 1. In the file pass 101
        // travels as (1, 1101) and returns as 101.
        ExpectSameStyle(*target->m_Style->m_NativeStyle, *source->m_Style->m_NativeStyle);
        ASSERT_NE(nullptr, target->m_Unset) << "a null style is stored as the default one";
        ExpectSameStyle(*target->m_Unset->m_NativeStyle, GUIStyleRecord());
        ASSERT_NE(nullptr, target->m_Styles);
        ASSERT_EQ(2, ManagedRuntime::GetArrayLength(target->m_Styles));
        ExpectSameStyle(*ElementAt<ManagedStyle*>(target->m_Styles, 0)->m_NativeStyle,
                        *ElementAt<ManagedStyle*>(source->m_Styles, 0)->m_NativeStyle);
        ASSERT_NE(nullptr, ElementAt<ManagedStyle*>(target->m_Styles, 1));
        ExpectSameStyle(*ElementAt<ManagedStyle*>(target->m_Styles, 1)->m_NativeStyle, GUIStyleRecord());
        // The order is that of the fields: m_Style, m_Unset, then the two elements of m_Styles.
        // The two null styles were stored as default ones, so they are read and logged as well,
        // with an empty name.
        EXPECT_EQ((std::vector<std::string>{"Button", "", "Item", ""}), AfterDeserializeLog());
    }
}

// No StyleModuleScope is made here, so the tables from SetUp are in force. The file length of 0
// proves that not even the length of the m_Styles array is written.
TEST_F(ScriptFieldRoundTrip, GUIStylesAreLeftOutWithoutTheGUIModule)
{
    StyleScript* source = NewFilledStyleScript();
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer write(0);
    write.GetCursor().Open(writer);
    TransferScriptFields(write, &source->base.header, StyleScriptClass(), nullptr);
    ASSERT_TRUE(write.GetCursor().Finish());
    EXPECT_EQ(0u, writer.GetFileLength());
}

TEST_F(ScriptFieldRoundTrip, ATruncatedGUIStyleReadsAsFarAsItGoesAndTheRestAsZero)
{
    StyleModuleScope module;
    StyleScript* source = NewFilledStyleScript();
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer write(0);
    write.GetCursor().Open(writer);
    TransferScriptFields(write, &source->base.header, StyleScriptClass(), nullptr);
    ASSERT_TRUE(write.GetCursor().Finish());
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    // Joins the writer's blocks into one contiguous buffer, which can then be offered to the
    // reader as a single shortened block.
    writer.CopyTo(bytes.data());
    // The name and the first states only.
    const size_t kept = 40;
    // Makes sure that the cut really removes something; otherwise the error expected below would
    // have no cause.
    ASSERT_GT(bytes.size(), kept);
    const uint8_t* blocks[] = {bytes.data()};
    // Length and block size are both 40, so the one block is exactly the whole file.
    MemoryCacherReadBlocks reader(blocks, kept, kept);
    BinaryReadTransfer read(0);
    read.GetCursor().Open(reader, 0, kept);
    StyleScript* target = As<StyleScript>(NewObject(StyleScriptClass()));
    TransferScriptFields(read, &target->base.header, StyleScriptClass(), nullptr);
    // The read notes the error yet still returns, leaving behind the part that it could fill,
    // which the next checks look at.
    EXPECT_TRUE(read.HasError());
    ASSERT_NE(nullptr, target->m_Style);
    EXPECT_STREQ("Button", target->m_Style->m_NativeStyle->m_Name.c_str());
    // The source's font is 109, so a 0 here can only mean that the value was not read.
    EXPECT_EQ(0, target->m_Style->m_NativeStyle->m_Font) << "what lies past the end reads as zero";
}

TEST_F(ScriptFieldRoundTrip, ArraysOfEveryElementKindComeBackEqual)
{
    const CoreClasses& core = m_Assemblies->core;
    OzmirtClass* klass = ArrayScriptClass();
    ArrayScript* source = As<ArrayScript>(NewObject(klass));
    // The 6 bytes of shorts and 5 bytes of flags are no multiples of four, so the arrays after
    // them come back right only if writer and reader agree on any padding.
    source->m_Shorts = NewArray(Corlib("Int16"), 3);
    source->m_Flags = NewArray(Corlib("Boolean"), 5);
    source->m_Doubles = NewArray(Corlib("Double"), 2);
    source->m_Vectors = NewArray(core.vector3, 2);
    source->m_Matrices = NewArray(core.matrix4x4, 2);
    source->m_Colors = NewArray(core.color32, 3);
    source->m_Names = NewArray(core.propertyName, 2);
    OzmirtArray* blittable[] = {source->m_Shorts,   source->m_Flags,  source->m_Doubles, source->m_Vectors,
                                source->m_Matrices, source->m_Colors, source->m_Names};
    // The counter runs on from array to array and wraps after 255, so neighbouring arrays do not
    // start with the same pattern.
    uint8_t next = 1;
    for (OzmirtArray* array : blittable)
    {
        const int32_t elementSize = ManagedRuntime::GetArrayClassElementSize(
            ManagedRuntime::GetObjectClass(reinterpret_cast<OzmirtObject*>(array)));
        // Elements lie next to each other, so the address of element 0 with the total size covers
        // the whole array.
        uint8_t* bytes = static_cast<uint8_t*>(ManagedRuntime::GetArrayElementAddress(array, 0, elementSize));
        const int32_t size = elementSize * ManagedRuntime::GetArrayLength(array);
        for (int32_t i = 0; i < size; ++i)
            bytes[i] = next++;
    }
    // Puts valid bools (true, false, true, false, true) over the counter's bytes.
    for (int i = 0; i < 5; ++i)
        ElementAt<bool>(source->m_Flags, i) = (i % 2) == 0;

    source->m_Offsets = NewArray(core.rectOffset, 2);
    ManagedRectOffset* offset = As<ManagedRectOffset>(NewObject(core.rectOffset));
    *offset->m_Ptr = RectOffset{9, 8, 7, 6};
    ElementAt<ManagedRectOffset*>(source->m_Offsets, 0) = offset;
    // Element 0 is the null one here, while in m_Offsets it is element 1, so a null is tried both
    // before and after a set element.
    source->m_Curves = NewArray(core.animationCurve, 2);
    ManagedAnimationCurve* curve = As<ManagedAnimationCurve>(NewObject(core.animationCurve));
    curve->m_Ptr->AddKey(Keyframe(0.5f, 5.0f));
    ElementAt<ManagedAnimationCurve*>(source->m_Curves, 1) = curve;
    source->m_Gradients = NewArray(core.gradient, 1);
    ManagedGradient* gradient = As<ManagedGradient>(NewObject(core.gradient));
    gradient->m_Ptr->SetMode(1);
    ElementAt<ManagedGradient*>(source->m_Gradients, 0) = gradient;

    ArrayScript* target = As<ArrayScript>(NewObject(klass));
    WriteThenRead(&source->base.header, &target->base.header, klass);

    // Pointers to members pick the same array from source and target, so each pair is compared by
    // one loop body.
    OzmirtArray* const ArrayScript::*kBlittable[] = {
        &ArrayScript::m_Shorts,   &ArrayScript::m_Flags,  &ArrayScript::m_Doubles, &ArrayScript::m_Vectors,
        &ArrayScript::m_Matrices, &ArrayScript::m_Colors, &ArrayScript::m_Names};
    for (OzmirtArray* const ArrayScript::*member : kBlittable)
    {
        OzmirtArray* expected = source->*member;
        OzmirtArray* actual = target->*member;
        ASSERT_NE(actual, nullptr);
        const int32_t length = ManagedRuntime::GetArrayLength(expected);
        ASSERT_EQ(ManagedRuntime::GetArrayLength(actual), length);
        const int32_t elementSize = ManagedRuntime::GetArrayClassElementSize(
            ManagedRuntime::GetObjectClass(reinterpret_cast<OzmirtObject*>(expected)));
        // Address and byte count are both based on the expected array's element size; the length
        // check above keeps the comparison within the actual array.
        EXPECT_EQ(0, std::memcmp(ManagedRuntime::GetArrayElementAddress(actual, 0, elementSize),
                                 ManagedRuntime::GetArrayElementAddress(expected, 0, elementSize),
                                 size_t(elementSize) * size_t(length)))
            << "array of " << length << " elements of " << elementSize << " bytes";
    }

    // Null class-backed elements come back as default values.
    ASSERT_NE(target->m_Offsets, nullptr);
    ASSERT_EQ(ManagedRuntime::GetArrayLength(target->m_Offsets), 2);
    ExpectSameRectOffset(*ElementAt<ManagedRectOffset*>(target->m_Offsets, 0)->m_Ptr, *offset->m_Ptr);
    // The source had null here, and the target must hold a real object with default values, since
    // the stored form has no mark for null.
    ExpectSameRectOffset(*ElementAt<ManagedRectOffset*>(target->m_Offsets, 1)->m_Ptr, RectOffset());
    ASSERT_NE(target->m_Curves, nullptr);
    ASSERT_EQ(ManagedRuntime::GetArrayLength(target->m_Curves), 2);
    ExpectSameCurve(*ElementAt<ManagedAnimationCurve*>(target->m_Curves, 0)->m_Ptr, AnimationCurve());
    ExpectSameCurve(*ElementAt<ManagedAnimationCurve*>(target->m_Curves, 1)->m_Ptr, *curve->m_Ptr);
    ASSERT_NE(target->m_Gradients, nullptr);
    ASSERT_EQ(ManagedRuntime::GetArrayLength(target->m_Gradients), 1);
    ExpectSameGradient(*ElementAt<ManagedGradient*>(target->m_Gradients, 0)->m_Ptr, *gradient->m_Ptr);
}
} // namespace
