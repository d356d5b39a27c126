/*
 * Tests that script fields are filled correctly from a stored binary stream, in native and in
 * swapped byte order. A test sets the values it wants in AllFieldsData, BuildAllFields lays them
 * out as bytes and remembers field offsets, and ReadFields runs the matching transfer over those
 * bytes into a managed object. The expectation helpers then compare the object with the same data.
 * Later tests damage or shorten the stream at a remembered offset, so the order of writes in
 * BuildAllFields has to match the order in which the fields are read. The fixture supplies the
 * test classes and registers the transfer tables before each test.
 */
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"

#include "Runtime/Core/Math/AnimationCurve.h"
#include "Runtime/Core/Math/Gradient.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestAssembly.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestSupport.h"
#include "Runtime/Serialize/SwappedBinaryReadTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
using namespace scriptfieldtest;

// Writes a stored stream by hand, in little- or big-endian order, byte by byte (independent of
// the reader's own swapping), and remembers where each marked field starts.
class StreamBuilder
{
public:
    // The order is fixed for the whole stream, so a test that needs both orders builds the stream
    // twice from the same data.
    explicit StreamBuilder(bool bigEndian) : m_BigEndian(bigEndian) {}

    // Takes a value apart by shifting rather than copying it out, so the byte order depends only
    // on the flag. For example, the int32 258 (0x00000102) gives 02 01 00 00 in little-endian
    // order and 00 00 01 02 in big-endian order. No filler is added; callers pad with Align.
    template <typename T> void Put(T value)
    {
        // The value is copied into a 64-bit integer below, so a wider type would overrun it.
        static_assert(sizeof(T) <= 8, "one value at a time");
        uint64_t raw = 0;
        // Copying bits keeps floats and negative numbers exact. The shifts below count on the
        // value landing in the low bytes of raw, which holds on a little-endian host.
        std::memcpy(&raw, &value, sizeof(T));
        for (size_t i = 0; i < sizeof(T); ++i)
        {
            // For four bytes the big-endian shifts run 24, 16, 8, 0 and the little-endian ones 0,
            // 8, 16, 24.
            const size_t shift = m_BigEndian ? (sizeof(T) - 1 - i) * 8 : i * 8;
            bytes.push_back(static_cast<uint8_t>(raw >> shift));
        }
    }
    // Pads with zeros to the next multiple of four, counted from the start of the stream. It adds
    // nothing when the size is already a multiple of four, so calling it twice is harmless.
    void Align()
    {
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
    }
    // Records the offset of the next byte to be written, so it must be called before the field is
    // put. Marking a name again replaces the earlier offset.
    void Mark(const std::string& name) { marks[name] = bytes.size(); }
    // The length counts bytes and comes first, with no terminator after the text. "hello" takes 12
    // bytes: four for the length, five of text and three of filler. An empty string is just a zero
    // length.
    void String(const std::string& text)
    {
        Put<int32_t>(static_cast<int32_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
        Align();
    }
    // A reference is always 12 bytes, with the 64-bit id directly after the 32-bit one and no
    // filler to bring it to an 8-byte boundary.
    void Reference(int32_t fileId, int64_t pathId)
    {
        Put(fileId);
        Put(pathId);
    }

    std::vector<uint8_t> bytes;
    std::map<std::string, size_t> marks;

private:
    bool m_BigEndian;
};

// Members are in stored order, 16 bytes a key.
struct StoredKey
{
    float time, value, inSlope, outSlope;
};

// The stored form of NestedStruct. The vectors may hold more or fewer elements than the managed
// fixed buffers, which lets a test store counts that differ from the capacity.
struct StructData
{
    float x;
    int32_t y;
    std::vector<int32_t> buffer;
    std::vector<int16_t> shorts;
};

// The values of every field of Game.AllFields as they are stored.
struct AllFieldsData
{
    // The defaults are mostly distinct and nonzero, so a skipped field or one read from a wrong
    // offset shows up as a wrong value.
    int32_t int32 = -123456;
    uint8_t boolean = 1;
    float single = 2.5f;
    std::string string = "hello";
    float vector3[3] = {1.0f, 2.0f, 3.0f};
    int32_t vector3Int[3] = {-1, -2, -3};
    float vector2[2] = {4.0f, 5.0f};
    int32_t vector2Int[2] = {6, -7};
    float quaternion[4] = {0.1f, 0.2f, 0.3f, 0.9f};
    float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    float bounds[6] = {1, 2, 3, 4, 5, 6};
    int32_t boundsInt[6] = {7, 8, 9, 10, 11, 12};
    uint8_t byteValue = 0xAB;
    int16_t int16 = -2;
    // Each byte is different, so any misplaced byte changes the value.
    int64_t int64 = 0x0102030405060708ll;
    uint16_t charValue = 0x263A;
    float vector4[4] = {9, 8, 7, 6};
    float rect[4] = {1.5f, 2.5f, 30, 40};
    int32_t rectInt[4] = {1, 2, 3, 4};
    // Each element is ten times its row plus its column, so a transposed read is visible: row 0,
    // column 1 holds 1 while row 1, column 0 holds 10.
    float matrixRowMajor[16] = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33};
    uint8_t color32[4] = {10, 20, 30, 40};
    int32_t layerMask = 0xF0;
    int32_t propertyName = 77;
    std::vector<StoredKey> curveKeys = {{0.0f, 1.0f, 0.0f, 0.0f}, {1.0f, 2.0f, 0.5f, 0.5f}};
    int32_t curvePreInfinity = 0;
    int32_t curvePostInfinity = 1;
    int32_t curveRotationOrder = 4;
    // The six rows not listed are zero. They are still stored, because the gradient has a fixed
    // eight slots whatever its key counts say.
    float gradientKeys[8][4] = {{1, 0, 0, 1}, {0, 0, 1, 0.5f}};
    uint16_t gradientColorTimes[8] = {0, 65535};
    uint16_t gradientAlphaTimes[8] = {0, 65535};
    int32_t gradientMode = 1;
    uint8_t gradientColorKeys = 2;
    uint8_t gradientAlphaKeys = 2;
    int32_t rectOffset[4] = {1, 2, 3, 4};
    int8_t sbyte = -5;
    uint16_t uint16 = 65000;
    // Above the largest int32, so reading it as signed would give a different number.
    uint32_t uint32 = 4000000000u;
    // The top and the lowest bit are both set, so losing the upper half or passing the value
    // through a double would change it.
    uint64_t uint64 = 0xF000000000000001ull;
    double doubleValue = 3.25;
    int32_t mode = 2;
    std::vector<int32_t> intArray = {1, 2, 3};
    std::vector<float> floatList = {0.5f, 1.5f};
    // Covers a padded short string, an empty one and one longer than four bytes.
    std::vector<std::string> stringArray = {"a", "", "xyz12"};
    int32_t nestedValue = 11;
    std::string nestedName = "inner";
    // Four and ten elements fill the two fixed buffers exactly.
    StructData nestedStruct = {1.25f, 99, {1, 2, 3, 4}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    std::vector<std::pair<int32_t, std::string>> nestedArray = {{21, "n0"}, {22, "n1"}};
    std::vector<StructData> structList = {{-1.0f, 5, {4, 3}, {}}};
    // Zero ids stand for a null reference, so tests that don't care about references need no
    // engine objects.
    std::pair<int32_t, int64_t> reference = {0, 0};
    // Empty by default, which makes its four-byte count the last thing in the stream. The count
    // and truncation tests rely on that.
    std::vector<std::pair<int32_t, int64_t>> references;
};

// The prefix keeps marks apart when the struct is written in several places. With no elements the
// struct takes 16 bytes: the two values and two zero counts.
void PutStruct(StreamBuilder& out, const StructData& data, const std::string& prefix)
{
    out.Put(data.x);
    out.Put(data.y);
    out.Mark(prefix + "m_Buffer");
    out.Put<int32_t>(static_cast<int32_t>(data.buffer.size()));
    for (int32_t value : data.buffer)
        out.Put(value);
    out.Align();
    out.Mark(prefix + "m_Shorts");
    out.Put<int32_t>(static_cast<int32_t>(data.shorts.size()));
    for (int16_t value : data.shorts)
        out.Put(value);
    // Needed for an odd number of shorts: three take six bytes and are followed by two bytes of
    // filler.
    out.Align();
}

// Writes a fixed-size array without a count, since the reader knows the number of elements from
// the type. It doesn't pad either.
template <typename T, size_t N> void PutAll(StreamBuilder& out, const T (&values)[N])
{
    for (const T& value : values)
        out.Put(value);
}

// Writes the fields in the order the reader visits them, with nothing in the stream to name them.
// Adding, moving or resizing a field here shifts every field behind it, so it must go together
// with the same change in the AllFields class. Marks exist where a test needs to patch, cut or
// inspect the bytes.
StreamBuilder BuildAllFields(const AllFieldsData& d, bool bigEndian)
{
    StreamBuilder out(bigEndian);
    out.Mark("m_Int32");
    out.Put(d.int32);
    out.Mark("m_Boolean");
    out.Put(d.boolean);
    out.Align();
    out.Mark("m_Single");
    out.Put(d.single);
    out.Mark("m_String");
    out.String(d.string);
    PutAll(out, d.vector3);
    PutAll(out, d.vector3Int);
    PutAll(out, d.vector2);
    PutAll(out, d.vector2Int);
    PutAll(out, d.quaternion);
    PutAll(out, d.color);
    PutAll(out, d.bounds);
    PutAll(out, d.boundsInt);
    out.Put(d.byteValue);
    // Values smaller than four bytes are padded one by one here, while the elements of an array
    // are packed and padded once at the end.
    out.Align();
    out.Mark("m_Int16");
    out.Put(d.int16);
    out.Align();
    out.Mark("m_Int64");
    out.Put(d.int64);
    out.Put(d.charValue);
    out.Align();
    PutAll(out, d.vector4);
    PutAll(out, d.rect);
    PutAll(out, d.rectInt);
    out.Mark("m_Matrix4x4");
    PutAll(out, d.matrixRowMajor);
    out.Mark("m_Color32");
    // The components are put as single bytes, so they come out in the same order in both kinds of
    // stream.
    for (uint8_t component : d.color32)
        out.Put(component);
    out.Put(d.layerMask);
    out.Put(d.propertyName);
    out.Align();
    out.Mark("m_AnimationCurve");
    out.Put<int32_t>(static_cast<int32_t>(d.curveKeys.size()));
    for (const StoredKey& key : d.curveKeys)
    {
        out.Put(key.time);
        out.Put(key.value);
        out.Put(key.inSlope);
        out.Put(key.outSlope);
    }
    out.Align();
    out.Put(d.curvePreInfinity);
    out.Put(d.curvePostInfinity);
    out.Put(d.curveRotationOrder);
    out.Mark("m_Gradient");
    // All eight colour slots, then all eight times of each kind, are written before the counts
    // that say how many are used. The whole gradient takes 168 bytes: 128 for colours, 32 for
    // times, four for the mode, two for the counts and two of filler.
    for (const auto& key : d.gradientKeys)
        PutAll(out, key);
    PutAll(out, d.gradientColorTimes);
    PutAll(out, d.gradientAlphaTimes);
    out.Put(d.gradientMode);
    out.Put(d.gradientColorKeys);
    out.Put(d.gradientAlphaKeys);
    out.Align();
    PutAll(out, d.rectOffset);
    out.Put(d.sbyte);
    out.Align();
    out.Put(d.uint16);
    out.Align();
    out.Put(d.uint32);
    out.Mark("m_UInt64");
    out.Put(d.uint64);
    out.Put(d.doubleValue);
    out.Put(d.mode);
    out.Mark("m_IntArray");
    out.Put<int32_t>(static_cast<int32_t>(d.intArray.size()));
    for (int32_t value : d.intArray)
        out.Put(value);
    out.Align();
    out.Mark("m_FloatList");
    out.Put<int32_t>(static_cast<int32_t>(d.floatList.size()));
    for (float value : d.floatList)
        out.Put(value);
    out.Align();
    out.Mark("m_StringArray");
    out.Put<int32_t>(static_cast<int32_t>(d.stringArray.size()));
    for (const std::string& text : d.stringArray)
        out.String(text);
    out.Align();
    out.Mark("m_Nested");
    out.Put(d.nestedValue);
    out.Mark("m_Nested.m_Name");
    out.String(d.nestedName);
    PutStruct(out, d.nestedStruct, "m_NestedStruct.");
    out.Mark("m_NestedArray");
    out.Put<int32_t>(static_cast<int32_t>(d.nestedArray.size()));
    for (const auto& element : d.nestedArray)
    {
        out.Put(element.first);
        out.String(element.second);
    }
    out.Mark("m_StructList");
    out.Put<int32_t>(static_cast<int32_t>(d.structList.size()));
    // The elements share one prefix, so the marks under it point into the last element.
    for (const StructData& element : d.structList)
        PutStruct(out, element, "m_StructList[].");
    out.Mark("m_Reference");
    out.Reference(d.reference.first, d.reference.second);
    out.Mark("m_References");
    out.Put<int32_t>(static_cast<int32_t>(d.references.size()));
    for (const auto& reference : d.references)
        out.Reference(reference.first, reference.second);
    out.Align();
    out.Mark("end");
    return out;
}

// What the transfer reports after a read: whether it hit an error, and the position at which its
// cursor was closed.
struct ReadOutcome
{
    bool error;
    uint64_t end;
};

// Reads through 16-byte blocks, so that values, strings and element runs cross block ends.
ReadOutcome ReadFields(OzmirtObject* object, OzmirtClass* klass, const std::vector<uint8_t>& bytes, bool swapped,
                       uint32_t flags = 0)
{
    // Small enough that ordinary fields straddle a boundary. With the default data m_Vector3
    // occupies bytes 24 to 35 and so crosses the block end at 32.
    const size_t kBlock = 16;
    // Every block is a separate allocation, as its bytes must not be reachable by simply reading
    // on past the end of the block before it. A 40-byte stream gives blocks of 16, 16 and 8 bytes.
    // The storage has to outlive the reader, which is given pointers into it.
    std::vector<std::vector<uint8_t>> storage;
    std::vector<const uint8_t*> blocks;
    for (size_t at = 0; at < bytes.size(); at += kBlock)
        storage.emplace_back(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + kBlock));
    for (std::vector<uint8_t>& block : storage)
        blocks.push_back(block.data());
    MemoryCacherReadBlocks reader(blocks.data(), bytes.size(), kBlock);
    ReadOutcome outcome = {};
    // The two transfers are separate types with separate entry points, so each branch repeats the
    // same steps: open the cursor over the whole stream, transfer, note the error, close.
    if (swapped)
    {
        SwappedBinaryReadTransfer transfer(flags);
        transfer.GetCursor().Open(reader, 0, bytes.size());
        TransferScriptFieldsSwapped(transfer, object, klass);
        outcome.error = transfer.HasError();
        // Closing yields the end position, which callers compare with the stream size to find
        // fields that read too much or too little.
        outcome.end = transfer.GetCursor().Close();
    }
    else
    {
        BinaryReadTransfer transfer(flags);
        transfer.GetCursor().Open(reader, 0, bytes.size());
        TransferScriptFields(transfer, object, klass, nullptr);
        outcome.error = transfer.HasError();
        outcome.end = transfer.GetCursor().Close();
    }
    return outcome;
}

// Copies the first count elements into a vector so that gtest can compare and print them. The
// count isn't checked against the array length, so the caller must know that it fits. Lists need
// this form because their backing array may be longer than their size.
template <typename T> std::vector<T> ArrayValues(OzmirtArray* array, int32_t count)
{
    const T* first = Elements<T>(array);
    return std::vector<T>(first, first + count);
}

// Takes the whole array, so a wrong length fails the comparison as well as a wrong element.
template <typename T> std::vector<T> ArrayValues(OzmirtArray* array)
{
    return ArrayValues<T>(array, ManagedRuntime::GetArrayLength(array));
}

// Compares only elements that were stored and that fit: at most 4 and 10, the capacities of the
// buffers. What happens to the other elements is tested separately, by filling the buffers
// beforehand.
void ExpectStruct(const NestedStruct& actual, const StructData& expected)
{
    EXPECT_EQ(actual.m_X, expected.x);
    EXPECT_EQ(actual.m_Y, expected.y);
    for (size_t i = 0; i < expected.buffer.size() && i < 4; ++i)
        EXPECT_EQ(actual.m_Buffer.values[i], expected.buffer[i]) << "buffer element " << i;
    for (size_t i = 0; i < expected.shorts.size() && i < 10; ++i)
        EXPECT_EQ(actual.m_Shorts.values[i], expected.shorts[i]) << "shorts element " << i;
}

// Larger values are sampled by a component or two, often the last one, which also shows that the
// components before it had the right size. References are left to the tests, as their expected
// objects exist only there. A failed ASSERT leaves just this function, so the calling test carries
// on after it.
void ExpectAllFields(const AllFields& o, const AllFieldsData& d)
{
    EXPECT_EQ(o.m_Int32, d.int32);
    EXPECT_EQ(static_cast<uint8_t>(o.m_Boolean), d.boolean);
    EXPECT_EQ(o.m_Single, d.single);
    EXPECT_EQ(Text(o.m_String), d.string);
    EXPECT_EQ(o.m_Vector3.x, d.vector3[0]);
    EXPECT_EQ(o.m_Vector3.z, d.vector3[2]);
    EXPECT_EQ(o.m_Vector3Int.m_Y, d.vector3Int[1]);
    EXPECT_EQ(o.m_Vector2.y, d.vector2[1]);
    EXPECT_EQ(o.m_Vector2Int.m_Y, d.vector2Int[1]);
    EXPECT_EQ(o.m_Quaternion.w, d.quaternion[3]);
    EXPECT_EQ(o.m_Color.g, d.color[1]);
    EXPECT_EQ(o.m_Bounds.m_Extents.z, d.bounds[5]);
    EXPECT_EQ(o.m_BoundsInt.m_Position.m_X, d.boundsInt[0]);
    EXPECT_EQ(o.m_BoundsInt.m_Size.m_Z, d.boundsInt[5]);
    EXPECT_EQ(o.m_Byte, d.byteValue);
    EXPECT_EQ(o.m_Int16, d.int16);
    EXPECT_EQ(o.m_Int64, d.int64);
    EXPECT_EQ(static_cast<uint16_t>(o.m_Char), d.charValue);
    EXPECT_EQ(o.m_Vector4.x, d.vector4[0]);
    EXPECT_EQ(o.m_Rect.m_Height, d.rect[3]);
    EXPECT_EQ(o.m_RectInt.m_Width, d.rectInt[2]);
    // Stored row by row into the column-major managed matrix.
    EXPECT_EQ(o.m_Matrix4x4.m01, d.matrixRowMajor[1]);
    // Index 4 is the first element of the second row, so it belongs in m10, and index 14 (3 * 4 +
    // 2) belongs in m32.
    EXPECT_EQ(o.m_Matrix4x4.m10, d.matrixRowMajor[4]);
    EXPECT_EQ(o.m_Matrix4x4.m23, d.matrixRowMajor[11]);
    EXPECT_EQ(o.m_Matrix4x4.m32, d.matrixRowMajor[14]);
    EXPECT_EQ(o.m_Color32.r, d.color32[0]);
    EXPECT_EQ(o.m_Color32.a, d.color32[3]);
    EXPECT_EQ(o.m_LayerMask.m_Mask, d.layerMask);
    EXPECT_EQ(o.m_PropertyName.id, d.propertyName);

    ASSERT_NE(o.m_AnimationCurve, nullptr);
    // The curve, gradient and rect offset are managed objects around a native one. Both pointers
    // are checked before the native value is looked at.
    ASSERT_NE(o.m_AnimationCurve->m_Ptr, nullptr);
    const AnimationCurve& curve = *o.m_AnimationCurve->m_Ptr;
    ASSERT_EQ(curve.GetKeyCount(), static_cast<int>(d.curveKeys.size()));
    for (size_t i = 0; i < d.curveKeys.size(); ++i)
    {
        EXPECT_EQ(curve.GetKey(static_cast<int>(i)).time, d.curveKeys[i].time);
        EXPECT_EQ(curve.GetKey(static_cast<int>(i)).outSlope, d.curveKeys[i].outSlope);
    }
    EXPECT_EQ(curve.GetPostInfinityInternal(), d.curvePostInfinity);
    EXPECT_EQ(curve.GetRotationOrder(), d.curveRotationOrder);

    ASSERT_NE(o.m_Gradient, nullptr);
    ASSERT_NE(o.m_Gradient->m_Ptr, nullptr);
    const Gradient& gradient = *o.m_Gradient->m_Ptr;
    EXPECT_EQ(gradient.GetMode(), d.gradientMode);
    EXPECT_EQ(gradient.GetNumColorKeys(), d.gradientColorKeys);
    EXPECT_EQ(gradient.GetColorTime(1), d.gradientColorTimes[1]);
    // Stored colours are r, g, b, a, so index 2 of the second key is its blue component.
    EXPECT_EQ(gradient.GetKey(1).b, d.gradientKeys[1][2]);

    ASSERT_NE(o.m_RectOffset, nullptr);
    ASSERT_NE(o.m_RectOffset->m_Ptr, nullptr);
    EXPECT_EQ(o.m_RectOffset->m_Ptr->m_Left, d.rectOffset[0]);
    EXPECT_EQ(o.m_RectOffset->m_Ptr->m_Bottom, d.rectOffset[3]);

    EXPECT_EQ(o.m_SByte, d.sbyte);
    EXPECT_EQ(o.m_UInt16, d.uint16);
    EXPECT_EQ(o.m_UInt32, d.uint32);
    EXPECT_EQ(o.m_UInt64, d.uint64);
    EXPECT_EQ(o.m_Double, d.doubleValue);
    EXPECT_EQ(o.m_Mode, d.mode);

    ASSERT_NE(o.m_IntArray, nullptr);
    EXPECT_EQ(ArrayValues<int32_t>(o.m_IntArray), d.intArray);
    ASSERT_NE(o.m_FloatList, nullptr);
    // The size is compared before the elements are copied, because it decides how many are read
    // from the backing array.
    ASSERT_EQ(o.m_FloatList->_size, static_cast<int32_t>(d.floatList.size()));
    ASSERT_NE(o.m_FloatList->_items, nullptr);
    EXPECT_EQ(ArrayValues<float>(o.m_FloatList->_items, o.m_FloatList->_size), d.floatList);
    ASSERT_NE(o.m_StringArray, nullptr);
    ASSERT_EQ(ManagedRuntime::GetArrayLength(o.m_StringArray), static_cast<int>(d.stringArray.size()));
    for (size_t i = 0; i < d.stringArray.size(); ++i)
        EXPECT_EQ(Text(Elements<OzmirtString*>(o.m_StringArray)[i]), d.stringArray[i]);

    ASSERT_NE(o.m_Nested, nullptr);
    EXPECT_EQ(o.m_Nested->m_Value, d.nestedValue);
    EXPECT_EQ(Text(o.m_Nested->m_Name), d.nestedName);
    ExpectStruct(o.m_NestedStruct, d.nestedStruct);

    ASSERT_NE(o.m_NestedArray, nullptr);
    ASSERT_EQ(ManagedRuntime::GetArrayLength(o.m_NestedArray), static_cast<int>(d.nestedArray.size()));
    for (size_t i = 0; i < d.nestedArray.size(); ++i)
    {
        // Elements of a class array are pointers and may be null, unlike those of m_StructList
        // below, which lie in the backing array by value.
        const NestedClass* element = Elements<NestedClass*>(o.m_NestedArray)[i];
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->m_Value, d.nestedArray[i].first);
        EXPECT_EQ(Text(element->m_Name), d.nestedArray[i].second);
    }
    ASSERT_NE(o.m_StructList, nullptr);
    ASSERT_EQ(o.m_StructList->_size, static_cast<int32_t>(d.structList.size()));
    for (size_t i = 0; i < d.structList.size(); ++i)
        ExpectStruct(Elements<NestedStruct>(o.m_StructList->_items)[i], d.structList[i]);
}

// Holds what the tests share: the loaded test classes, a factory for the object under test, and
// engine objects that references can point to.
class ScriptFieldReadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The assemblies come first because NewAllFields and ReadCleanly look up their classes
        // through this pointer.
        m_Assemblies = &Get();
        RegisterScriptFieldTransferTables();
        ASSERT_NE(ObjectTestSupport::PrepareTypeRegistry(), nullptr);
    }
    // The cast relies on the AllFields struct matching the layout of the managed class.
    AllFields* NewAllFields() { return reinterpret_cast<AllFields*>(NewObject(m_Assemblies->scripts.allFields)); }

    // A native engine object with its managed wrapper; deleted after the test.
    OzmirtObject* NewEngineObject(int32_t instanceId = 0) { return &m_EngineObjects.New(instanceId)->header; }

    // Reads the stream into the object and checks that it consumed every byte cleanly.
    void ReadCleanly(AllFields* object, const std::vector<uint8_t>& bytes, bool swapped, uint32_t flags = 0)
    {
        const ReadOutcome outcome =
            ReadFields(&object->base.header, m_Assemblies->scripts.allFields, bytes, swapped, flags);
        EXPECT_FALSE(outcome.error);
        // An exact end position catches a field that was read with the wrong size even when its
        // own value looks right.
        EXPECT_EQ(outcome.end, bytes.size());
    }

    const Assemblies* m_Assemblies = nullptr;
    TestEngineObjects m_EngineObjects;
};

// Both byte orders of the same stored values give the same managed values.
TEST_F(ScriptFieldReadTest, EveryFieldKindReadsInBothByteOrders)
{
    for (bool swapped : {false, true})
    {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        AllFieldsData data;
        OzmirtObject* first = NewEngineObject();
        OzmirtObject* second = NewEngineObject();
        // Without the file flag the first number of a reference is taken as an instance id, so the
        // id of a live object leads straight back to that object.
        data.reference = {reinterpret_cast<ManagedObject*>(first)->m_InstanceID, 0};
        // The second element is a null reference, to show that it still takes up its place in the
        // array.
        data.references = {{reinterpret_cast<ManagedObject*>(second)->m_InstanceID, 0}, {0, 0}};
        AllFields* object = NewAllFields();
        ReadCleanly(object, BuildAllFields(data, swapped).bytes, swapped);
        ExpectAllFields(*object, data);
        EXPECT_EQ(reinterpret_cast<OzmirtObject*>(object->m_Reference), first);
        ASSERT_NE(object->m_References, nullptr);
        ASSERT_EQ(ManagedRuntime::GetArrayLength(object->m_References), 2);
        EXPECT_EQ(Elements<OzmirtObject*>(object->m_References)[0], second);
        EXPECT_EQ(Elements<OzmirtObject*>(object->m_References)[1], nullptr);
    }
}

TEST_F(ScriptFieldReadTest, SmallValuesArePaddedToFourBytes)
{
    AllFieldsData data;
    const StreamBuilder stream = BuildAllFields(data, false);
    // Boolean then Single: the byte, three skipped bytes, then the next value.
    EXPECT_EQ(stream.marks.at("m_Single") - stream.marks.at("m_Boolean"), 4u);
    // Works on a copy, so that the marks of the untouched stream still apply.
    std::vector<uint8_t> bytes = stream.bytes;
    // Filler bytes are skipped whatever they hold.
    for (size_t i = 1; i < 4; ++i)
        bytes[stream.marks.at("m_Boolean") + i] = 0xEE;
    AllFields* object = NewAllFields();
    ReadCleanly(object, bytes, false);
    EXPECT_TRUE(object->m_Boolean);
    EXPECT_EQ(object->m_Single, data.single);
}

TEST_F(ScriptFieldReadTest, ArraysOfTheStoredLengthAreFilledInPlace)
{
    AllFieldsData data;
    data.intArray = {1, 2, 3};
    data.floatList = {0.5f, 1.5f};
    AllFields* object = NewAllFields();
    // The same length as the three stored values, which is the condition for keeping the array.
    OzmirtArray* same = NewArray(Corlib("Int32"), 3);
    ASSERT_NE(same, nullptr);
    object->m_IntArray = same;
    // A list of the stored size keeps its backing array, however long that is.
    ManagedList* list = reinterpret_cast<ManagedList*>(NewObject(m_Assemblies->scripts.floatList));
    OzmirtArray* backing = NewArray(Corlib("Single"), 8);
    list->_items = backing;
    // Two elements in use out of eight. Only this size is matched against the stored count, not
    // the length of the backing array.
    list->_size = 2;
    object->m_FloatList = list;
    ReadCleanly(object, BuildAllFields(data, false).bytes, false);
    // Comparing pointers shows that the array was reused; an equal replacement would pass the
    // value check alone.
    EXPECT_EQ(object->m_IntArray, same);
    EXPECT_EQ(ArrayValues<int32_t>(same), data.intArray);
    EXPECT_EQ(object->m_FloatList, list);
    EXPECT_EQ(list->_items, backing);
    EXPECT_EQ(ArrayValues<float>(backing, 2), data.floatList);
}

TEST_F(ScriptFieldReadTest, ArraysOfAnotherLengthAreReplacedByExactOnes)
{
    AllFieldsData data;
    data.intArray = {5, 6};
    data.floatList = {1.0f, 2.0f, 3.0f};
    AllFields* object = NewAllFields();
    OzmirtArray* old = NewArray(Corlib("Int32"), 3);
    object->m_IntArray = old;
    ManagedList* list = reinterpret_cast<ManagedList*>(NewObject(m_Assemblies->scripts.floatList));
    list->_items = NewArray(Corlib("Single"), 8);
    // The backing array has room for the three stored elements, but the size of 1 differs from 3,
    // so it is replaced by an array of exactly three. The list object itself stays.
    list->_size = 1;
    object->m_FloatList = list;
    ReadCleanly(object, BuildAllFields(data, false).bytes, false);
    EXPECT_NE(object->m_IntArray, old);
    EXPECT_EQ(ArrayValues<int32_t>(object->m_IntArray), data.intArray);
    EXPECT_EQ(object->m_FloatList, list);
    EXPECT_EQ(list->_size, 3);
    EXPECT_EQ(ManagedRuntime::GetArrayLength(list->_items), 3);
}

TEST_F(ScriptFieldReadTest, NullListIsCreatedWithTheExactCount)
{
    AllFieldsData data;
    data.floatList = {0.25f, 0.5f, 0.75f};
    AllFields* object = NewAllFields();
    object->m_FloatList = nullptr;
    object->m_StructList = nullptr;
    ReadCleanly(object, BuildAllFields(data, false).bytes, false);
    ASSERT_NE(object->m_FloatList, nullptr);
    EXPECT_EQ(object->m_FloatList->_size, 3);
    ASSERT_NE(object->m_FloatList->_items, nullptr);
    EXPECT_EQ(ManagedRuntime::GetArrayLength(object->m_FloatList->_items), 3);
    EXPECT_EQ(ArrayValues<float>(object->m_FloatList->_items), data.floatList);
    ASSERT_NE(object->m_StructList, nullptr);
    // The default data stores one struct, so a null list of structs is created in the same way as
    // one of floats.
    EXPECT_EQ(object->m_StructList->_size, 1);
}

TEST_F(ScriptFieldReadTest, EmptyStringsAreEmptyNotNull)
{
    AllFieldsData data;
    data.string = "";
    data.nestedName = "";
    AllFields* object = NewAllFields();
    ReadCleanly(object, BuildAllFields(data, false).bytes, false);
    // Checked separately from the text, because a null string and an empty one are different
    // values to a script.
    ASSERT_NE(object->m_String, nullptr);
    EXPECT_EQ(ManagedRuntime::GetStringLength(object->m_String), 0);
    ASSERT_NE(object->m_Nested, nullptr);
    ASSERT_NE(object->m_Nested->m_Name, nullptr);
    EXPECT_EQ(Text(object->m_Nested->m_Name), "");
    // The empty element of the string array too.
    EXPECT_NE(Elements<OzmirtString*>(object->m_StringArray)[1], nullptr);
}

TEST_F(ScriptFieldReadTest, FixedBuffersTakeAtMostTheirCapacity)
{
    // Elements beyond the capacity have to be skipped in the stream, not just ignored. With six
    // stored and room for four, the last two must be passed over before the count of the next
    // buffer can be read.
    struct Case
    {
        const char* name;
        std::vector<int32_t> stored;
        std::vector<int32_t> expected; // the 4 elements of the buffer after the read
    };
    const Case cases[] = {
        {"more than it holds", {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4}},
        {"fewer than it holds", {1, 2}, {1, 2, 90, 90}},
        {"none", {}, {90, 90, 90, 90}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AllFieldsData data;
        data.nestedStruct.buffer = c.stored;
        data.nestedStruct.shorts = {10, 11};
        AllFields* object = NewAllFields();
        // Fill values that are not in the stream, so elements that the read left alone can be told
        // from elements it wrote.
        for (int32_t& value : object->m_NestedStruct.m_Buffer.values)
            value = 90;
        for (int16_t& value : object->m_NestedStruct.m_Shorts.values)
            value = 50;
        ReadCleanly(object, BuildAllFields(data, false).bytes, false);
        EXPECT_EQ(
            std::vector<int32_t>(object->m_NestedStruct.m_Buffer.values, object->m_NestedStruct.m_Buffer.values + 4),
            c.expected);
        // Nothing spills into the buffer stored after it, whose unstored elements keep their values.
        const std::vector<int16_t> shorts(object->m_NestedStruct.m_Shorts.values,
                                          object->m_NestedStruct.m_Shorts.values + 10);
        EXPECT_EQ(shorts, (std::vector<int16_t>{10, 11, 50, 50, 50, 50, 50, 50, 50, 50}));
    }
}

TEST_F(ScriptFieldReadTest, NestedArrayElementsAreKeptOrCreated)
{
    AllFieldsData data;
    data.nestedArray = {{31, "kept"}, {32, "made"}};
    // The array has the stored length, but only its first slot holds an object. One read therefore
    // covers both outcomes: slot 0 is read into the existing object and slot 1 gets a new one.
    AllFields* object = NewAllFields();
    OzmirtArray* array = NewArray(m_Assemblies->scripts.nestedClass, 2);
    NestedClass* kept = reinterpret_cast<NestedClass*>(NewObject(m_Assemblies->scripts.nestedClass));
    ManagedRuntime::SetArrayElementReference(array, 0, &kept->header);
    object->m_NestedArray = array;
    NestedClass* nested = reinterpret_cast<NestedClass*>(NewObject(m_Assemblies->scripts.nestedClass));
    object->m_Nested = nested;
    ReadCleanly(object, BuildAllFields(data, false).bytes, false);
    EXPECT_EQ(object->m_NestedArray, array);
    EXPECT_EQ(Elements<NestedClass*>(array)[0], kept);
    EXPECT_EQ(kept->m_Value, 31);
    NestedClass* made = Elements<NestedClass*>(array)[1];
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->m_Value, 32);
    EXPECT_EQ(Text(made->m_Name), "made");
    // A nested field that holds an object is read into that object.
    EXPECT_EQ(object->m_Nested, nested);
    EXPECT_EQ(nested->m_Value, data.nestedValue);
}

TEST_F(ScriptFieldReadTest, ClassBackedValuesAreCopiedIntoTheExistingObjects)
{
    AllFieldsData data;
    AllFields* object = NewAllFields();
    // Creating the managed object also gives it a native one, which the checks below confirm
    // before the read copies values into it.
    ManagedAnimationCurve* curve =
        reinterpret_cast<ManagedAnimationCurve*>(NewObject(m_Assemblies->core.animationCurve));
    ManagedRectOffset* offset = reinterpret_cast<ManagedRectOffset*>(NewObject(m_Assemblies->core.rectOffset));
    ASSERT_NE(curve->m_Ptr, nullptr);
    ASSERT_NE(offset->m_Ptr, nullptr);
    object->m_AnimationCurve = curve;
    object->m_RectOffset = offset;
    // The one left null shows the other outcome: the object is created and then filled.
    object->m_Gradient = nullptr;
    ReadCleanly(object, BuildAllFields(data, false).bytes, false);
    EXPECT_EQ(object->m_AnimationCurve, curve);
    EXPECT_EQ(curve->m_Ptr->GetKeyCount(), 2);
    EXPECT_EQ(object->m_RectOffset, offset);
    EXPECT_EQ(offset->m_Ptr->m_Top, data.rectOffset[2]);
    ASSERT_NE(object->m_Gradient, nullptr);
    EXPECT_EQ(object->m_Gradient->m_Ptr->GetMode(), data.gradientMode);
}

TEST_F(ScriptFieldReadTest, ReferencesFromAFileGoThroughItsReferences)
{
    // File references are resolved through the persistent manager, so it must exist, know the file
    // and have it set as the one being read before any read with the file flag.
    CreatePersistentManager();
    PersistentManager& manager = GetPersistentManager();
    const int32_t file = manager.InsertPathName("scriptfieldread.assets", true);
    manager.SetFileBeingRead(file);
    // Asks which instance id belongs to object 5 of the file, then creates an engine object under
    // that id so the reference has something to find.
    const int32_t storedId = manager.InstanceIdFromPathAndLocalId("scriptfieldread.assets", 5);
    OzmirtObject* inFile = NewEngineObject(storedId);
    OzmirtObject* runtime = NewEngineObject();
    const int32_t runtimeId = reinterpret_cast<ManagedObject*>(runtime)->m_InstanceID;

    struct Case
    {
        const char* name;
        uint32_t flags;
        std::pair<int32_t, int64_t> stored;
        OzmirtObject* expected;
    };
    // A stored file id of 0 means the file being read, so {0, 5} finds the object made above. The
    // same pair of numbers means different things by flag: {runtimeId, 0} is null in a file but
    // finds the live object outside one. Outside a file the second number has no effect when the
    // first is 0, as in {0, 12}.
    const Case cases[] = {
        {"file reference to this file", kTransferFileData, {0, 5}, inFile},
        {"path id 0 in a file is null", kTransferFileData, {runtimeId, 0}, nullptr},
        {"unknown external file is null", kTransferFileData, {3, 5}, nullptr},
        {"outside a file the id is the instance id", 0, {runtimeId, 0}, runtime},
        {"instance id 0 is null", 0, {0, 12}, nullptr},
    };
    for (bool swapped : {false, true})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (swapped ? " (swapped)" : ""));
            AllFieldsData data;
            data.reference = c.stored;
            data.references = {c.stored};
            AllFields* object = NewAllFields();
            // Starts from a live object, so an expected null must have been written by the read
            // and can't be a leftover.
            object->m_Reference = reinterpret_cast<ManagedObject*>(runtime);
            ReadCleanly(object, BuildAllFields(data, swapped).bytes, swapped, c.flags);
            EXPECT_EQ(reinterpret_cast<OzmirtObject*>(object->m_Reference), c.expected);
            ASSERT_NE(object->m_References, nullptr);
            EXPECT_EQ(Elements<OzmirtObject*>(object->m_References)[0], c.expected);
        }
    }
    // The engine objects are cleared here rather than left to the fixture, so they are gone before
    // the manager is destroyed.
    manager.SetFileBeingRead(-1);
    m_EngineObjects.Clear();
    DestroyPersistentManager();
}

TEST_F(ScriptFieldReadTest, AfterDeserializeRunsLastUnlessSuppressed)
{
    const ScriptClasses& scripts = m_Assemblies->scripts;
    for (bool suppressed : {false, true})
    {
        SCOPED_TRACE(suppressed ? "with 0x80" : "without 0x80");
        // The log is shared by all callbacks and persists between passes, so it has to be emptied
        // for each one.
        CallbackLog().clear();
        CallbackScript* script = reinterpret_cast<CallbackScript*>(NewObject(scripts.callbackScript));
        StreamBuilder stream(false);
        stream.Put<int32_t>(1); // m_Value
        stream.Put<int32_t>(2); // m_Nested.m_Value
        const ReadOutcome outcome = ReadFields(&script->base.header, scripts.callbackScript, stream.bytes, false,
                                               suppressed ? kTransferNoScriptCallbacks : 0u);
        EXPECT_FALSE(outcome.error);
        // The nested object is null in the new script unless the read creates it, and its value
        // must arrive whether or not callbacks run.
        ASSERT_NE(script->m_Nested, nullptr);
        EXPECT_EQ(script->m_Nested->m_Value, 2);

        CallbackStructScript* holder = reinterpret_cast<CallbackStructScript*>(NewObject(scripts.callbackStructScript));
        StreamBuilder structStream(false);
        structStream.Put<int32_t>(3);
        // The same check for a callback on a struct held by value instead of on an object.
        ReadFields(&holder->base.header, scripts.callbackStructScript, structStream.bytes, false,
                   suppressed ? kTransferNoScriptCallbacks : 0u);
        EXPECT_EQ(holder->m_Struct.m_Value, 3);

        // Each entry carries the value the callback saw, which shows that the fields were filled
        // by then. The nested object is called before the script that owns it.
        const std::vector<std::string> expected =
            suppressed ? std::vector<std::string>()
                       : std::vector<std::string>{"CallbackNested.OnAfterDeserialize(2)",
                                                  "CallbackScript.OnAfterDeserialize(1)",
                                                  "CallbackStruct.OnAfterDeserialize(3)"};
        EXPECT_EQ(CallbackLog(), expected);
    }
}

// Byte-swapped stored values, given as the bytes of the stream.
TEST_F(ScriptFieldReadTest, SwappedReadReversesEachValueOnItsOwn)
{
    // A field to change, the bytes it must produce and the value that must come back. Checking the
    // bytes against a literal keeps a mistake shared by the builder and the reader from cancelling
    // out.
    struct Case
    {
        const char* name;
        const char* mark;
        std::function<void(AllFieldsData&)> store;
        // Compared from the mark onwards. It may cover just the beginning of a field, as with the
        // matrix, where eight bytes hold the first two elements.
        std::vector<uint8_t> storedBytes;
        std::function<void(const AllFields&)> check;
    };
    // Each element is reversed by its own size, never a run as a whole: the shorts 0x0102 and 3
    // are stored as 01 02 00 03 after their count. Counts and string lengths are reversed too,
    // while text and Color32 are bytes and keep their order.
    const std::vector<Case> cases = {
        {"Int32",
         "m_Int32",
         [](AllFieldsData& d) { d.int32 = 258; },
         {0x00, 0x00, 0x01, 0x02},
         [](const AllFields& o) { EXPECT_EQ(o.m_Int32, 258); }},
        {"Int16 and its filler",
         "m_Int16",
         [](AllFieldsData& d) { d.int16 = 256; },
         {0x01, 0x00, 0x00, 0x00},
         [](const AllFields& o) { EXPECT_EQ(o.m_Int16, 256); }},
        {"Int64",
         "m_Int64",
         [](AllFieldsData& d) { d.int64 = 0x0001020304050607ll; },
         {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07},
         [](const AllFields& o) { EXPECT_EQ(o.m_Int64, 0x0001020304050607ll); }},
        {"Color32 keeps its byte order",
         "m_Color32",
         [](AllFieldsData& d)
         {
             const uint8_t stored[4] = {0xFF, 0x00, 0x00, 0x80};
             std::memcpy(d.color32, stored, 4);
         },
         {0xFF, 0x00, 0x00, 0x80},
         [](const AllFields& o)
         {
             EXPECT_EQ(o.m_Color32.r, 255);
             EXPECT_EQ(o.m_Color32.g, 0);
             EXPECT_EQ(o.m_Color32.b, 0);
             EXPECT_EQ(o.m_Color32.a, 128);
         }},
        {"string",
         "m_String",
         [](AllFieldsData& d) { d.string = "abc"; },
         {0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c', 0x00},
         [](const AllFields& o) { EXPECT_EQ(Text(o.m_String), "abc"); }},
        {"Int32 array",
         "m_IntArray",
         [](AllFieldsData& d) {
             d.intArray = {1, 0x01020304};
         },
         {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04},
         [](const AllFields& o) {
             EXPECT_EQ(ArrayValues<int32_t>(o.m_IntArray), (std::vector<int32_t>{1, 0x01020304}));
         }},
        {"fixed buffer of Int16",
         "m_NestedStruct.m_Shorts",
         [](AllFieldsData& d) {
             d.nestedStruct.shorts = {0x0102, 3};
         },
         {0x00, 0x00, 0x00, 0x02, 0x01, 0x02, 0x00, 0x03},
         [](const AllFields& o)
         {
             EXPECT_EQ(o.m_NestedStruct.m_Shorts.values[0], 0x0102);
             EXPECT_EQ(o.m_NestedStruct.m_Shorts.values[1], 3);
         }},
        {"matrix elements",
         "m_Matrix4x4",
         [](AllFieldsData& d) { d.matrixRowMajor[1] = 1.0f; },
         {0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00},
         [](const AllFields& o) { EXPECT_EQ(o.m_Matrix4x4.m01, 1.0f); }},
        {"gradient colour key",
         "m_Gradient",
         [](AllFieldsData& d) { d.gradientKeys[0][0] = 1.0f; },
         {0x3F, 0x80, 0x00, 0x00},
         [](const AllFields& o) { EXPECT_EQ(o.m_Gradient->m_Ptr->GetKey(0).r, 1.0f); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AllFieldsData data;
        c.store(data);
        const StreamBuilder stream = BuildAllFields(data, true);
        const size_t at = stream.marks.at(c.mark);
        ASSERT_LE(at + c.storedBytes.size(), stream.bytes.size());
        // Stops before the read if the stream isn't what the case describes, since the result
        // would then say nothing about swapping.
        ASSERT_EQ(std::vector<uint8_t>(stream.bytes.begin() + at, stream.bytes.begin() + at + c.storedBytes.size()),
                  c.storedBytes);
        AllFields* object = NewAllFields();
        ReadCleanly(object, stream.bytes, true);
        c.check(*object);
        // Everything after the case's field is still read from the right place.
        EXPECT_EQ(object->m_Mode, data.mode);
        EXPECT_EQ(object->m_StructList->_size, 1);
    }
}

// Calls the curve's own Transfer instead of going through a script field, so the swapped transfer
// is tested with a native type directly.
TEST_F(ScriptFieldReadTest, SwappedTransferReadsCurvesThroughTheirOwnTransfer)
{
    StreamBuilder stream(true);
    // One key, followed by the infinity modes 0 and 2 and the rotation order. That makes 32 bytes:
    // four for the count, 16 for the key and 12 for the rest.
    stream.Put<int32_t>(1);
    stream.Put(0.5f);
    stream.Put(2.0f);
    stream.Put(0.0f);
    stream.Put(-1.0f);
    stream.Put<int32_t>(0);
    stream.Put<int32_t>(2);
    stream.Put<int32_t>(4);
    const std::vector<const uint8_t*> blocks = {stream.bytes.data()};
    // A single block as long as the stream, so block ends play no part here.
    MemoryCacherReadBlocks reader(blocks.data(), stream.bytes.size(), stream.bytes.size());
    SwappedBinaryReadTransfer transfer;
    transfer.GetCursor().Open(reader, 0, stream.bytes.size());
    AnimationCurve curve;
    curve.Transfer(transfer);
    EXPECT_FALSE(transfer.HasError());
    EXPECT_EQ(transfer.GetCursor().Close(), stream.bytes.size());
    ASSERT_EQ(curve.GetKeyCount(), 1);
    EXPECT_EQ(curve.GetKey(0).value, 2.0f);
    EXPECT_EQ(curve.GetKey(0).outSlope, -1.0f);
    EXPECT_EQ(curve.GetPostInfinityInternal(), 2);
}

// Damaged data: the count or length is refused before anything is allocated for it, the field
// keeps its value, the error is logged and the rest of the object reads as zero.
TEST_F(ScriptFieldReadTest, CountsThatCannotBeStoredAreRefused)
{
    struct Case
    {
        const char* name;
        const char* mark;
        int32_t storedCount;
    };
    // The last cases depend on the default data. After the count of m_NestedArray 68 bytes remain:
    // 20 elements would pass at one byte each, but each needs at least 8, so 160. After the count
    // of m_StructList 40 bytes remain, and 10 structs need at least 16 each. A single reference
    // needs 12 bytes where none are left. As for the huge counts, 0x40000000 floats take 2^32
    // bytes, a product that becomes 0 in 32 bits.
    const Case cases[] = {
        {"huge Int32 array", "m_IntArray", 0x7FFFFFFF},
        {"negative Int32 array", "m_IntArray", -1},
        {"huge List", "m_FloatList", 0x40000000},
        {"huge string array", "m_StringArray", 0x7FFFFFF0},
        {"huge nested string", "m_Nested.m_Name", 0x7FFFFFFF},
        {"negative nested string", "m_Nested.m_Name", -7},
        {"huge fixed buffer", "m_NestedStruct.m_Buffer", 0x7FFFFFFF},
        {"huge nested class array", "m_NestedArray", 0x7FFFFFFF},
        {"huge struct list", "m_StructList", 0x7FFFFFFF},
        // Each element stores at least its fields' fixed parts, whatever the bytes left would
        // hold at one byte an element.
        {"nested class array longer than the bytes left", "m_NestedArray", 20},
        {"struct list longer than the bytes left", "m_StructList", 10},
        {"huge reference array", "m_References", 0x7FFFFFFF},
        {"count just past the end", "m_References", 1},
    };
    for (bool swapped : {false, true})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (swapped ? " (swapped)" : ""));
            AllFieldsData data;
            StreamBuilder stream = BuildAllFields(data, swapped);
            StreamBuilder count(swapped);
            count.Put(c.storedCount);
            // Overwrites the four count bytes in place. Nothing moves, so the other marks and the
            // data before the count stay valid.
            std::copy(count.bytes.begin(), count.bytes.end(), stream.bytes.begin() + stream.marks.at(c.mark));

            AllFields* object = NewAllFields();
            // Values that the stream doesn't contain, set before the read to tell a field that
            // kept its value from one that was written.
            OzmirtArray* ints = NewArray(Corlib("Int32"), 2);
            Elements<int32_t>(ints)[1] = 44;
            object->m_IntArray = ints;
            NestedClass* nested = reinterpret_cast<NestedClass*>(NewObject(m_Assemblies->scripts.nestedClass));
            OzmirtString* name = ManagedRuntime::NewString("before");
            nested->m_Name = name;
            object->m_Nested = nested;
            object->m_NestedStruct.m_Buffer.values[0] = 66;
            // Not zero, so that a later zero in this field must come from the read.
            object->m_NestedStruct.m_Y = -1;
            object->m_References = nullptr;

            // Capturing starts just before the read, so the messages checked below come from it.
            ConsoleCapture console;
            const ReadOutcome outcome =
                ReadFields(&object->base.header, m_Assemblies->scripts.allFields, stream.bytes, swapped);
            EXPECT_TRUE(outcome.error);
            EXPECT_TRUE(console.Contains("does not fit in the")) << console.Text();
            EXPECT_TRUE(console.Contains("is corrupted")) << console.Text();
            // Fields before the bad count are read.
            EXPECT_EQ(object->m_Int32, data.int32);
            EXPECT_EQ(object->m_Double, data.doubleValue);
            const std::string mark = c.mark;
            if (mark == "m_IntArray")
            {
                // The same array object with its old element: the refused count neither replaced
                // nor cleared it.
                EXPECT_EQ(object->m_IntArray, ints);
                EXPECT_EQ(Elements<int32_t>(ints)[1], 44);
                // The rest reads as zero.
                EXPECT_EQ(nested->m_Value, 0);
            }
            if (mark == "m_Nested.m_Name")
            {
                // The same string object as before. The struct stored after the name falls in the
                // part that reads as zero.
                EXPECT_EQ(nested->m_Name, name);
                EXPECT_EQ(object->m_NestedStruct.m_Y, 0);
            }
            if (mark == "m_NestedStruct.m_Buffer")
            {
                EXPECT_EQ(object->m_NestedStruct.m_Buffer.values[0], 66);
            }
            if (mark == "m_References")
            {
                EXPECT_EQ(object->m_References, nullptr);
            }
        }
    }
}

TEST_F(ScriptFieldReadTest, TruncatedDataReadsTheRestAsZero)
{
    AllFieldsData data;
    const StreamBuilder stream = BuildAllFields(data, false);
    // In order, the cuts fall two bytes into the text of the string, inside the first float of the
    // gradient, inside the count of the nested array, and one byte short of the end, inside the
    // last count.
    const size_t cuts[] = {stream.marks.at("m_String") + 6, stream.marks.at("m_Gradient") + 3,
                           stream.marks.at("m_NestedArray") + 2, stream.bytes.size() - 1};
    for (size_t cut : cuts)
    {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> bytes(stream.bytes.begin(), stream.bytes.begin() + cut);
        AllFields* object = NewAllFields();
        // Not zero and not the stored value, so the check below can tell a field read as zero from
        // one that was never touched.
        object->m_UInt64 = 5;
        ConsoleCapture console;
        const ReadOutcome outcome = ReadFields(&object->base.header, m_Assemblies->scripts.allFields, bytes, false);
        EXPECT_TRUE(outcome.error);
        EXPECT_TRUE(console.Contains("is corrupted")) << console.Text();
        EXPECT_EQ(object->m_Int32, data.int32);
        // True for the first two cuts only. In the other two the field lies before the cut and
        // gets its stored value.
        if (cut < stream.marks.at("m_UInt64"))
        {
            EXPECT_EQ(object->m_UInt64, 0u);
        }
    }
}
} // namespace
