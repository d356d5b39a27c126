/*
 * Exercises the runtime's stream operations as managed calls, so that an exception comes back as
 * an out value instead of escaping into the test. The suite setup declares a class whose static
 * methods forward to the native stream functions, and a stream subclass that overrides nothing but
 * the CanRead getter. The fixture's Call template looks such a method up by name, invokes it and
 * unboxes the result. One test follows reading, seeking and growth of memory streams; the other
 * checks which exception class each misuse raises.
 */
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/Tests/OzmirtTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace ozmirt_test;

// Both classes are set by SetUpTestSuite before a test runs. The runtime owns them, so nothing
// here frees them.
OzmirtClass* s_StreamCalls = nullptr;
OzmirtClass* s_WriteOnly = nullptr;

// A stream of its own that only takes writes: its ReadIntoBuffer is the base's, which has no body.
struct WriteOnlyObject
{
    // The header alone, which matches the kOzmirtObjectHeaderSize given as the instance size when
    // the class is declared.
    OzmirtObject header;
};
bool No(WriteOnlyObject*)
{
    return false;
}

// The returned array has no GC handle, so it lives only as long as something like the caller's
// stack refers to it.
OzmirtArray* Bytes(std::initializer_list<uint8_t> values)
{
    OzmirtArray* array = ozmirt_array_new(Corlib("System", "Byte"), uint32_t(values.size()));
    uint8_t* data = static_cast<uint8_t*>(ozmirt_array_addr(array, 1, 0));
    for (uint8_t value : values)
        *data++ = value;
    return array;
}

// Copies the first count bytes without comparing count with the array's length, so the caller must
// stay within it.
std::vector<uint8_t> Contents(OzmirtArray* array, int32_t count)
{
    const uint8_t* data = static_cast<uint8_t*>(ozmirt_array_addr(array, 1, 0));
    return std::vector<uint8_t>(data, data + count);
}

// The stream operations as managed code calls them.
int32_t ReadIntoBuffer(OzmirtObject* stream, OzmirtArray* buffer, int32_t offset, int32_t count)
{
    return ozmirt::StreamRead(stream, buffer, offset, count);
}
void Write(OzmirtObject* stream, OzmirtArray* buffer, int32_t offset, int32_t count)
{
    ozmirt::StreamWrite(stream, buffer, offset, count);
}
int64_t Seek(OzmirtObject* stream, int64_t offset, int32_t origin)
{
    return ozmirt::StreamSeek(stream, offset, origin);
}
bool CanRead(OzmirtObject* stream)
{
    return ozmirt::StreamCanRead(stream);
}

class OzmirtStreamTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        OzmirtImage* image = NewImageOnce("StreamTest.dll");
        // Null means the image is already loaded, and the class pointers still hold what the
        // earlier setup declared.
        if (image == nullptr)
            return;
        OzmirtClass* object = Corlib("System", "Object");
        s_StreamCalls = ozmirt::DeclareClass(image, "Kit.Streams", "Calls", object, kOzmirtObjectHeaderSize);
        OzmirtType* stream = ozmirt::TypeOf(ozmirt::StreamClass());
        OzmirtType* bytes = ozmirt::TypeOf(ozmirt_array_class_get(Corlib("System", "Byte"), 1));
        OzmirtType* int32 = ozmirt::TypeOf(Corlib("System", "Int32"));
        OzmirtType* int64 = ozmirt::TypeOf(Corlib("System", "Int64"));
        // The managed types are spelled out because the C++ parameters are only OzmirtObject* and
        // OzmirtArray*, which do not say Stream or Byte[].
        ozmirt::AddStaticMethodTyped<&ReadIntoBuffer>(s_StreamCalls, "Read", int32, {stream, bytes, int32, int32});
        ozmirt::AddStaticMethodTyped<&Write>(s_StreamCalls, "Write", ozmirt::TypeOf(Corlib("System", "Void")),
                                             {stream, bytes, int32, int32});
        ozmirt::AddStaticMethodTyped<&Seek>(s_StreamCalls, "Seek", int64, {stream, int64, int32});
        ozmirt::AddStaticMethodTyped<&CanRead>(s_StreamCalls, "CanRead", ozmirt::TypeOf(Corlib("System", "Boolean")),
                                               {stream});
        s_WriteOnly =
            ozmirt::DeclareClass(image, "Kit.Streams", "WriteOnly", ozmirt::StreamClass(), kOzmirtObjectHeaderSize);
        // Public and virtual under the name of the base's getter, so that StreamCanRead on such an
        // object ends in No.
        ozmirt::AddInstanceMethod<&No>(s_WriteOnly, "get_CanRead", kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
    }

    // Arguments follow the rule of ozmirt_runtime_invoke: the address of a value such as an
    // offset, but the reference itself for an object. T must have the size of the boxed result,
    // since that many bytes are copied out.
    template <typename T> T Call(const char* name, std::initializer_list<void*> arguments, OzmirtObject** exception)
    {
        // The elements of an initializer_list are const, while the invoke takes void**, hence the
        // copy.
        std::vector<void*> list(arguments);
        OzmirtObject* result = ozmirt_runtime_invoke(MethodNamed(s_StreamCalls, name), nullptr, list.data(), exception);
        // Stays zero when the invoke returns null, as it does for the void Write and after an
        // exception.
        T value{};
        if (result != nullptr)
            memcpy(&value, ozmirt_object_unbox(result), sizeof(T));
        return value;
    }
};

TEST_F(OzmirtStreamTest, MemoryStreamReadsSeeksAndGrowsThroughTheStreamOperations)
{
    OzmirtObject* exception = nullptr;
    OzmirtObject* fixed = ozmirt::MemoryStreamNew(Bytes({1, 2, 3, 4, 5}), false);
    OzmirtArray* buffer = Bytes({0, 0, 0, 0, 0, 0});
    // The offset counts within the buffer, not the stream: the first three stream bytes land at
    // indices 1 to 3.
    int32_t offset = 1, count = 3;
    EXPECT_EQ(3, Call<int32_t>("Read", {fixed, buffer, &offset, &count}, &exception));
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 2, 3, 0, 0}), Contents(buffer, 6));
    // Offset 1 plus count 5 just fits the six-byte buffer, but the stream stands at 3 of 5, so two
    // bytes come back.
    count = 5;
    EXPECT_EQ(2, Call<int32_t>("Read", {fixed, buffer, &offset, &count}, &exception)); // what is left
    EXPECT_EQ(0, Call<int32_t>("Read", {fixed, buffer, &offset, &count}, &exception));
    // Two before the end of five bytes is position 3.
    int64_t where = -2;
    int32_t origin = ozmirt::kSeekEnd;
    EXPECT_EQ(3, Call<int64_t>("Seek", {fixed, &where, &origin}, &exception));
    // Each invoke clears exception on entry, so this looks at the Seek alone; the reads are
    // checked by their results.
    EXPECT_EQ(nullptr, exception);
    EXPECT_EQ(5, ozmirt::StreamLength(fixed));
    EXPECT_EQ(3, ozmirt::StreamPosition(fixed));

    OzmirtObject* growing = ozmirt::MemoryStreamNew(nullptr, true);
    OzmirtArray* data = Bytes({9, 8, 7});
    offset = 0;
    count = 3;
    // One hundred writes of three bytes, starting from no array at all, force the stream to grow
    // up to 300 bytes.
    for (int i = 0; i < 100; ++i)
        Call<int32_t>("Write", {growing, data, &offset, &count}, &exception);
    EXPECT_EQ(nullptr, exception);
    EXPECT_EQ(300, ozmirt::StreamLength(growing));
    where = 297;
    origin = ozmirt::kSeekBegin;
    Call<int64_t>("Seek", {growing, &where, &origin}, &exception);
    OzmirtArray* back = Bytes({0, 0, 0, 0});
    // From position 297 only three of the four bytes asked for exist, so the last buffer byte
    // keeps its 0.
    count = 4;
    EXPECT_EQ(3, Call<int32_t>("Read", {growing, back, &offset, &count}, &exception));
    EXPECT_EQ((std::vector<uint8_t>{9, 8, 7, 0}), Contents(back, 4));
    EXPECT_TRUE(Call<bool>("CanRead", {growing}, &exception));
}

TEST_F(OzmirtStreamTest, StreamErrors)
{
    OzmirtObject* fixed = ozmirt::MemoryStreamNew(Bytes({1, 2, 3}), false);
    OzmirtObject* writeOnly = ozmirt_object_new(s_WriteOnly);
    OzmirtArray* buffer = Bytes({0, 0, 0});
    struct Row
    {
        const char* what;
        const char* method;
        OzmirtObject* stream;
        OzmirtArray* buffer;
        // The buffer offset for Read and Write, the distance to move for Seek.
        int64_t a;
        // The count for Read and Write, the origin for Seek.
        int32_t b;
        const char* exceptionClass;
    };
    // The arrays hold three bytes, so offset 1 with count 3 would end at 4, one too far. No row
    // moves the stream, so it is still at 0 when the Seek by -4 from the current position is
    // tried.
    const Row rows[] = {
        {"null buffer", "Read", fixed, nullptr, 0, 1, "ArgumentNullException"},
        {"negative offset", "Read", fixed, buffer, -1, 1, "ArgumentOutOfRangeException"},
        {"count past the end", "Read", fixed, buffer, 1, 3, "ArgumentException"},
        {"not writable", "Write", fixed, buffer, 0, 1, "NotSupportedException"},
        {"before the start", "Seek", fixed, nullptr, -4, ozmirt::kSeekCurrent, "IOException"},
        {"bad origin", "Seek", fixed, nullptr, 0, 7, "ArgumentException"},
        {"null stream", "Read", nullptr, buffer, 0, 1, "NullReferenceException"},
        {"a stream without Read", "Read", writeOnly, buffer, 0, 1, "MissingMethodException"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        OzmirtObject* exception = nullptr;
        int32_t offset = int32_t(row.a), count = row.b;
        int64_t where = row.a;
        int32_t origin = row.b;
        if (std::string(row.method) == "Seek")
            Call<int64_t>("Seek", {row.stream, &where, &origin}, &exception);
        else
            Call<int32_t>(row.method, {row.stream, row.buffer, &offset, &count}, &exception);
        // ClassNameOf gives "(none)" for null, so a row that raises nothing fails with a readable
        // text.
        EXPECT_EQ(row.exceptionClass, ClassNameOf(exception));
    }
    OzmirtObject* exception = nullptr;
    EXPECT_FALSE(Call<bool>("CanRead", {writeOnly}, &exception));
    EXPECT_EQ(nullptr, exception);
}
} // namespace
