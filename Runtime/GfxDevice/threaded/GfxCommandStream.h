#pragma once
// Writing and reading render-thread commands in the stream format of the command table
// (GfxCommandTable.h) over the core's ThreadedStreamBuffer.
//
// A command is its 4-byte id followed by its payload items; there is no length and no marker,
// so both sides walk the same item list. The writer takes the items as GfxCommandValues in
// table order, checks them against the table before it writes anything, and keeps the large
// data rule: data travels as a pointer when the command's pointer flag is set, streamed in 4096
// byte chunks when it is larger than half a ring, and inline otherwise (submitted before and
// after). The reader yields the same items into GfxCommandValues of its own.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Threads/ThreadedStreamBuffer.h"
#include "Runtime/GfxDevice/threaded/GfxCommandTable.h"

#include <cstddef>
#include <cstdint>

struct GfxCommandInfo
{
    uint32_t id;
    const char* operation;
    uint32_t marks;
    const GfxItemLayout* items;
    uint32_t itemCount;
};

// The table entry of an id, null for an id that is not assigned.
const GfxCommandInfo* FindGfxCommand(uint32_t id);
// Every entry, in id order.
const GfxCommandInfo* GetGfxCommands(size_t& count);
// The ids between the first and the last command that no entry assigns, in order.
const uint32_t* GetUnassignedGfxCommandIds(size_t& count);

constexpr uint32_t kGfxStreamChunkSize = 4096;
constexpr uint32_t kGfxLiveStreamSize = 0x800000;

// One item's value: scalars in the value, blocks (records, arrays, bytes, strings, data) as an
// address and a size.
struct GfxCommandValue
{
    GfxItemKind kind;
    uint64_t scalar;
    const void* data; // for a reader's own copy: its offset in the values' storage until Finish
    uint64_t size;
    bool owned;
};

// The items of one command in table order. A writer's values point at the caller's memory; a
// reader's values own copies of the blocks, valid until the next read into them.
class GfxCommandValues
{
public:
    explicit GfxCommandValues(MemoryLabel label = kMemGfxThread) : m_Values(label), m_Storage(label) {}

    void Clear();

    GfxCommandValues& Int(uint32_t value) { return AddScalar(kGfxItemInt, value); }
    GfxCommandValues& Float(float value);
    GfxCommandValues& Flag(bool value) { return AddScalar(kGfxItemFlag, value ? 1 : 0); }
    GfxCommandValues& Ptr(const void* value);
    GfxCommandValues& Long(uint64_t value) { return AddScalar(kGfxItemLong, value); }
    // A record, an array, bytes, or large or streamed data.
    GfxCommandValues& Block(const void* data, uint64_t size);
    template <typename T> GfxCommandValues& Record(const T& value) { return Block(&value, sizeof(T)); }
    // A string item: the characters and the terminating zero.
    GfxCommandValues& String(const char* text);

    size_t Count() const { return m_Values.size(); }
    const GfxCommandValue& operator[](size_t index) const { return m_Values[index]; }
    float FloatAt(size_t index) const;
    const void* PtrAt(size_t index) const
    {
        return reinterpret_cast<const void*>(static_cast<uintptr_t>(m_Values[index].scalar));
    }

    // A block's bytes, also while a reader is still adding items.
    const void* BlockData(size_t index) const;

    // Reader side: room for a block of the values' own; the address holds until the next add.
    void* AddOwnedBlock(GfxItemKind kind, uint64_t size);
    void AddScalarOfKind(GfxItemKind kind, uint64_t value) { AddScalar(kind, value); }
    // Resolves owned blocks to their addresses once the storage stops moving.
    void Finish();
    // The bytes kept for the blocks of a reader's values, and letting them go (large data).
    size_t GetStorageCapacity() const { return m_Storage.capacity(); }
    void ReleaseStorage()
    {
        m_Values.clear();
        m_Storage.release_storage();
    }

private:
    GfxCommandValues& AddScalar(GfxItemKind kind, uint64_t value);

    dynamic_array<GfxCommandValue> m_Values;
    dynamic_array<uint8_t, 8> m_Storage;
};

// Writes one command into the stream. externalLength is the data length the table leaves to
// the caller (a buffer's size for 10114 and 10116). False, logged, with nothing written when the
// id is not one the client writes or the values do not match the table.
bool WriteGfxCommand(ThreadedStreamBuffer& stream, uint32_t id, const GfxCommandValues& values,
                     uint64_t externalLength = 0);

// The submit after a command written, as its marks ask (WriteGfxCommand does it itself).
void SubmitGfxCommand(ThreadedStreamBuffer& stream, uint32_t marks);

// Reads commands from one stream on its reading thread.
class GfxCommandReader
{
public:
    // The length the table leaves to the caller, asked with the items read so far.
    typedef uint64_t (*ExternalLength)(uint32_t id, const GfxCommandValues& itemsSoFar, void* user);

    explicit GfxCommandReader(ThreadedStreamBuffer& stream) : m_Stream(stream) {}
    void SetExternalLength(ExternalLength callback, void* user)
    {
        m_ExternalLength = callback;
        m_ExternalUser = user;
    }

    uint32_t ReadId();
    // Reads the payload of id into values. False, logged, for an id that is not assigned (the
    // stream's position is then undefined) and for a payload the table refuses (its items are
    // consumed, so the stream stays in step).
    bool ReadPayload(uint32_t id, GfxCommandValues& values);
    uint32_t GetLastId() const { return m_LastId; }

private:
    ThreadedStreamBuffer& m_Stream;
    ExternalLength m_ExternalLength = nullptr;
    void* m_ExternalUser = nullptr;
    uint32_t m_LastId = 0;
};

// Streams of the render-thread machinery: the object under the GfxThread label, its bytes
// 64-byte aligned under bufferLabel. Null, logged, when the storage cannot be had.
ThreadedStreamBuffer* CreateGfxCommandStream(ThreadedStreamBuffer::Mode mode, uint32_t size, MemoryLabel bufferLabel);
void DestroyGfxCommandStream(ThreadedStreamBuffer* stream);
