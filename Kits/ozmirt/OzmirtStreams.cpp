// System.IO.Stream, the abstract byte stream whose subclasses give its operations, and
// System.IO.MemoryStream over a byte array.
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"

#include <cstring>

namespace
{
// Registers the managed stream classes with the core library and lets native code call a stream of
// whatever class. DeclareStreamClasses fills s_Streams, so it has to run before MemoryStreamNew or
// the calls that dispatch. A call such as StreamRead packs its arguments, Dispatch finds the
// override for the object's class, and DispatchValue unboxes the result, so MemoryStream and a
// managed subclass take the same path. For a MemoryStream that path ends in a Memory function
// working on this struct. Errors are raised as managed exceptions, after which the native function
// still returns a plain value such as 0.
struct MemoryStreamObject
{
    // Has to stay the first member: MemoryStreamNew hands out its address as the object, and
    // AsMemory casts an object's address straight back to this struct.
    OzmirtObject header;
    // Its array length is the capacity. Null in a stream made without an array until a write needs
    // room.
    OzmirtArray* buffer;
    // May lie beyond length after a seek; MemoryRead then finds nothing to copy.
    int32_t position;
    // Bytes in use, which can be fewer than the array holds once MemoryWrite has grown it.
    int32_t length;
    bool writable;
    // Set when the stream was made without an array; MemoryWrite may then swap the buffer for a
    // larger one.
    bool expandable;
};

// The operations of System.IO.Stream, in the order of kStreamOperations.
enum StreamOperation
{
    kCanRead,
    kCanSeek,
    kCanWrite,
    kLength,
    kPosition,
    kRead,
    kWrite,
    kSeek,
    // Sizes the operations table of StreamClasses, so a new operation goes before it and also
    // needs an entry in DeclareStreamClasses.
    kOperationCount,
};

struct StreamClasses
{
    OzmirtClass* stream = nullptr;
    OzmirtClass* memoryStream = nullptr;
    OzmirtClass* seekOrigin = nullptr;
    // The abstract methods of Stream, indexed by StreamOperation. Dispatch uses them as keys to
    // look up the override on the object's own class.
    OzmirtMethod* operations[kOperationCount] = {};
};
StreamClasses s_Streams;

const char* const kOutOfBounds = "Offset and length were out of bounds for the array or count is greater than the "
                                 "number of elements from index to the end of the source collection.";

MemoryStreamObject* AsMemory(void* self)
{
    return static_cast<MemoryStreamObject*>(self);
}

// The checks of Read and Write on (buffer, offset, count); false after raising.
bool CheckRange(OzmirtArray* buffer, int32_t offset, int32_t count)
{
    if (buffer == nullptr)
    {
        ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null("buffer")));
        return false;
    }
    // Signs are checked before the subtraction below, and before the callers cast offset to
    // uint32_t, where a negative value would turn into a huge index.
    if (offset < 0 || count < 0)
    {
        ozmirt::RaiseManaged("System", "ArgumentOutOfRangeException", "Non-negative number required.");
        return false;
    }
    // Subtracting from the length in 64 bits avoids the overflow that offset + count could have.
    // With 10 elements and offset 8, 2 remain, so a count of 3 is refused and a count of 2 passes.
    if (int64_t(ozmirt_array_length(buffer)) - offset < count)
    {
        ozmirt::RaiseManaged("System", "ArgumentException", kOutOfBounds);
        return false;
    }
    return true;
}

bool MemoryCanRead(MemoryStreamObject*)
{
    return true;
}
bool MemoryCanSeek(MemoryStreamObject*)
{
    return true;
}
bool MemoryCanWrite(MemoryStreamObject* self)
{
    return self->writable;
}
// Widened to 64 bits because get_Length is declared as int64 and DispatchValue copies eight bytes
// out of the boxed result.
int64_t MemoryLength(MemoryStreamObject* self)
{
    return self->length;
}
int64_t MemoryPosition(MemoryStreamObject* self)
{
    return self->position;
}

// Copies what is left up to count and moves the position by that amount; 0 means the end was
// reached, count was 0 or the arguments were refused.
int32_t MemoryRead(MemoryStreamObject* self, OzmirtArray* buffer, int32_t offset, int32_t count)
{
    if (!CheckRange(buffer, offset, count))
        return 0;
    const int32_t available = self->length - self->position;
    // A position beyond the end makes available negative, which is clamped to 0. With length 10
    // and position 7, a count of 5 gives 3; at position 12 it gives 0.
    const int32_t n = available < count ? (available > 0 ? available : 0) : count;
    // The guard also covers a stream that has no buffer yet: its length is 0, so n is 0 and the
    // null array is not touched.
    if (n > 0)
        memcpy(ozmirt_array_addr(buffer, 1, uint32_t(offset)),
               ozmirt_array_addr(self->buffer, 1, uint32_t(self->position)), size_t(n));
    self->position += n;
    return n;
}

// Works in the order check, grow, copy, advance: each refusal returns before position, length or
// buffer has changed, so a failed write leaves the stream as it was.
void MemoryWrite(MemoryStreamObject* self, OzmirtArray* buffer, int32_t offset, int32_t count)
{
    if (!CheckRange(buffer, offset, count))
        return;
    if (!self->writable)
    {
        ozmirt::RaiseManaged("System", "NotSupportedException", "Stream does not support writing.");
        return;
    }
    // Computed in 64 bits so that the sum cannot wrap before it is compared with the int32_t limit
    // of position and length.
    const int64_t end = int64_t(self->position) + count;
    if (end > 0x7fffffff)
    {
        ozmirt::RaiseManaged("System.IO", "IOException", "Stream was too long.");
        return;
    }
    const uint32_t capacity = self->buffer != nullptr ? ozmirt_array_length(self->buffer) : 0;
    if (uint64_t(end) > capacity)
    {
        if (!self->expandable)
        {
            ozmirt::RaiseManaged("System", "NotSupportedException", "Memory stream is not expandable.");
            return;
        }
        // Doubling keeps the number of copies low when many small writes follow each other. From
        // capacity 0, a write ending at 10 gives 256 and one ending at 1000 gives 1000; from 256,
        // one ending at 300 gives 512.
        int64_t grown = capacity < 256 ? 256 : int64_t(capacity) * 2;
        if (grown < end)
            grown = end;
        // Doubling can pass the limit, for instance from 0x40000000 to 0x80000000. The cap still
        // leaves room, since end was checked against the same limit above.
        if (grown > 0x7fffffff)
            grown = 0x7fffffff;
        OzmirtArray* larger = ozmirt_array_new(ozmirt::detail::Corlib().byte, uint32_t(grown));
        if (larger == nullptr)
        {
            ozmirt::RaiseManaged("System", "OutOfMemoryException", "The memory stream could not grow");
            return;
        }
        // A stream that has had nothing written may have no old buffer, so the copy depends on
        // length being positive.
        if (self->length > 0)
            memcpy(ozmirt_array_addr(larger, 1, 0), ozmirt_array_addr(self->buffer, 1, 0), size_t(self->length));
        self->buffer = larger;
    }
    if (count > 0)
        memcpy(ozmirt_array_addr(self->buffer, 1, uint32_t(self->position)),
               ozmirt_array_addr(buffer, 1, uint32_t(offset)), size_t(count));
    self->position = int32_t(end);
    // Overwriting bytes inside the stream leaves the length alone: with length 10, writing 4 bytes
    // at position 2 ends at 6 and the length stays 10.
    if (self->position > self->length)
        self->length = self->position;
}

// Moves the position without touching length or buffer, so a target past the end is accepted and
// room for it is made by the next write. Returns the new position, or 0 after raising.
int64_t MemorySeek(MemoryStreamObject* self, int64_t offset, int32_t origin)
{
    // Bounding the offset first keeps the 64-bit sum below from overflowing, whatever the caller
    // passes.
    if (offset > 0x7fffffff || offset < -0x7fffffffLL)
    {
        ozmirt::RaiseManaged("System", "ArgumentOutOfRangeException",
                             "MemoryStream length must be non-negative and less than 2^31 - 1 - origin.");
        return 0;
    }
    int64_t base = 0;
    switch (origin)
    {
    case ozmirt::kSeekBegin:
        break;
    case ozmirt::kSeekCurrent:
        base = self->position;
        break;
    case ozmirt::kSeekEnd:
        base = self->length;
        break;
    default:
        ozmirt::RaiseManaged("System", "ArgumentException", "Invalid seek origin.");
        return 0;
    }
    // With length 10, an offset of -4 from the end gives 6, while -11 gives -1 and is refused
    // below.
    const int64_t position = base + offset;
    if (position < 0)
    {
        ozmirt::RaiseManaged("System.IO", "IOException",
                             "An attempt was made to move the position before the beginning of the stream.");
        return 0;
    }
    if (position > 0x7fffffff)
    {
        ozmirt::RaiseManaged("System", "ArgumentOutOfRangeException",
                             "MemoryStream length must be non-negative and less than 2^31 - 1 - origin.");
        return 0;
    }
    self->position = int32_t(position);
    return position;
}

// Calls the stream's own implementation of the operation.
OzmirtObject* Dispatch(OzmirtObject* stream, StreamOperation operation, void** args)
{
    if (stream == nullptr)
    {
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object");
        return nullptr;
    }
    // The table holds Stream's abstract method; the lookup turns it into the implementation that
    // belongs to this object's class.
    OzmirtMethod* method = ozmirt_object_get_virtual_method(stream, s_Streams.operations[operation]);
    return ozmirt::CallManaged(method, stream, args);
}

// T has to match the declared return type of the operation, because sizeof(T) bytes are copied
// from the box. A null result, as after a null stream, gives a zero value.
template <typename T> T DispatchValue(OzmirtObject* stream, StreamOperation operation, void** args)
{
    OzmirtObject* result = Dispatch(stream, operation, args);
    T value{};
    if (result != nullptr)
        memcpy(&value, ozmirt_object_unbox(result), sizeof(T));
    return value;
}
} // namespace

namespace ozmirt
{
namespace detail
{
void DeclareStreamClasses(OzmirtImage* corlib)
{
    const CorlibClasses& c = Corlib();
    OzmirtType* boolean = TypeOf(c.boolean);
    OzmirtType* int32 = TypeOf(c.int32);
    OzmirtType* int64 = TypeOf(c.int64);
    OzmirtType* bytes = TypeOf(ozmirt_array_class_get(c.byte, 1));
    DeclareClass(corlib, "System.IO", "IOException", c.exception, int32_t(sizeof(OzmirtException)));
    // Declared ahead of Stream and MemoryStream because the signature of Seek refers to this type.
    s_Streams.seekOrigin = DeclareEnum(corlib, "System.IO", "SeekOrigin", c.int32);
    static const char* const kOrigins[] = {"Begin", "Current", "End"};
    // One four-byte slot for each name: Begin at offset 0, Current at 4 and End at 8, holding 0, 1
    // and 2.
    SetStaticDataSize(s_Streams.seekOrigin, 3 * 4);
    for (int32_t i = 0; i < 3; ++i)
    {
        AddField(s_Streams.seekOrigin, kOrigins[i], TypeOf(s_Streams.seekOrigin), i * 4,
                 kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic);
        static_cast<int32_t*>(ozmirt_class_get_static_data(s_Streams.seekOrigin))[i] = i;
    }
    s_Streams.stream = DeclareClass(corlib, "System.IO", "Stream", c.object, kOzmirtObjectHeaderSize,
                                    kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    // These methods have no native body, hence the nullptr; they exist to be overridden and to
    // serve as lookup keys for Dispatch.
    const uint32_t abstractFlags = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual | kOzmirtMethodAttrAbstract;
    OzmirtMethod** ops = s_Streams.operations;
    ops[kCanRead] = AddMethod(s_Streams.stream, "get_CanRead", boolean, {}, abstractFlags, nullptr);
    ops[kCanSeek] = AddMethod(s_Streams.stream, "get_CanSeek", boolean, {}, abstractFlags, nullptr);
    ops[kCanWrite] = AddMethod(s_Streams.stream, "get_CanWrite", boolean, {}, abstractFlags, nullptr);
    ops[kLength] = AddMethod(s_Streams.stream, "get_Length", int64, {}, abstractFlags, nullptr);
    ops[kPosition] = AddMethod(s_Streams.stream, "get_Position", int64, {}, abstractFlags, nullptr);
    ops[kRead] = AddMethod(s_Streams.stream, "Read", int32, {bytes, int32, int32}, abstractFlags, nullptr);
    ops[kWrite] =
        AddMethod(s_Streams.stream, "Write", TypeOf(c.voidClass), {bytes, int32, int32}, abstractFlags, nullptr);
    ops[kSeek] =
        AddMethod(s_Streams.stream, "Seek", int64, {int64, TypeOf(s_Streams.seekOrigin)}, abstractFlags, nullptr);

    OzmirtClass* memory =
        DeclareClass(corlib, "System.IO", "MemoryStream", s_Streams.stream, int32_t(sizeof(MemoryStreamObject)));
    s_Streams.memoryStream = memory;
    // Offsets are taken from the struct, so managed field access and the Memory functions see the
    // same storage even if members are moved.
    AddField(memory, "_buffer", bytes, offsetof(MemoryStreamObject, buffer), kOzmirtFieldAttrPrivate);
    AddField(memory, "_position", int32, offsetof(MemoryStreamObject, position), kOzmirtFieldAttrPrivate);
    AddField(memory, "_length", int32, offsetof(MemoryStreamObject, length), kOzmirtFieldAttrPrivate);
    AddField(memory, "_writable", boolean, offsetof(MemoryStreamObject, writable), kOzmirtFieldAttrPrivate);
    AddField(memory, "_expandable", boolean, offsetof(MemoryStreamObject, expandable), kOzmirtFieldAttrPrivate);
    const uint32_t overrideFlags = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    // Names and signatures have to match the abstract methods above for these to act as their
    // overrides.
    AddInstanceMethod<&MemoryCanRead>(memory, "get_CanRead", overrideFlags);
    AddInstanceMethod<&MemoryCanSeek>(memory, "get_CanSeek", overrideFlags);
    AddInstanceMethod<&MemoryCanWrite>(memory, "get_CanWrite", overrideFlags);
    AddInstanceMethod<&MemoryLength>(memory, "get_Length", overrideFlags);
    AddInstanceMethod<&MemoryPosition>(memory, "get_Position", overrideFlags);
    // Parameter types are spelled out because OzmirtArray* does not tell the element type, nor
    // int32_t that the origin of Seek is an enum.
    AddInstanceMethodTyped<&MemoryRead>(memory, "Read", int32, {bytes, int32, int32}, overrideFlags);
    AddInstanceMethodTyped<&MemoryWrite>(memory, "Write", TypeOf(c.voidClass), {bytes, int32, int32}, overrideFlags);
    AddInstanceMethodTyped<&MemorySeek>(memory, "Seek", int64, {int64, TypeOf(s_Streams.seekOrigin)}, overrideFlags);
}
} // namespace detail

OzmirtClass* StreamClass()
{
    return s_Streams.stream;
}

// With an array, the stream covers all of it at a fixed capacity and works on that very array, so
// writes show up in the caller's data. Without one it starts empty, can grow and is writable
// whatever the flag says.
OzmirtObject* MemoryStreamNew(OzmirtArray* buffer, bool writable)
{
    MemoryStreamObject* stream = AsMemory(ozmirt_object_new(s_Streams.memoryStream));
    if (stream == nullptr)
    {
        RaiseManaged("System", "OutOfMemoryException", "A memory stream could not be allocated");
        return nullptr;
    }
    stream->buffer = buffer;
    stream->length = buffer != nullptr ? int32_t(ozmirt_array_length(buffer)) : 0;
    stream->writable = buffer == nullptr || writable;
    stream->expandable = buffer == nullptr;
    return &stream->header;
}

bool StreamCanRead(OzmirtObject* stream)
{
    return DispatchValue<bool>(stream, kCanRead, nullptr);
}

bool StreamCanSeek(OzmirtObject* stream)
{
    return DispatchValue<bool>(stream, kCanSeek, nullptr);
}

bool StreamCanWrite(OzmirtObject* stream)
{
    return DispatchValue<bool>(stream, kCanWrite, nullptr);
}

int64_t StreamLength(OzmirtObject* stream)
{
    return DispatchValue<int64_t>(stream, kLength, nullptr);
}

int64_t StreamPosition(OzmirtObject* stream)
{
    return DispatchValue<int64_t>(stream, kPosition, nullptr);
}

int32_t StreamRead(OzmirtObject* stream, OzmirtArray* buffer, int32_t offset, int32_t count)
{
    // A reference argument is passed as the object pointer itself, a value argument as the address
    // of its value. The locals outlive the call, so their addresses stay valid.
    void* args[] = {buffer, &offset, &count};
    return DispatchValue<int32_t>(stream, kRead, args);
}

void StreamWrite(OzmirtObject* stream, OzmirtArray* buffer, int32_t offset, int32_t count)
{
    void* args[] = {buffer, &offset, &count};
    Dispatch(stream, kWrite, args);
}

int64_t StreamSeek(OzmirtObject* stream, int64_t offset, int32_t origin)
{
    void* args[] = {&offset, &origin};
    return DispatchValue<int64_t>(stream, kSeek, args);
}
} // namespace ozmirt
