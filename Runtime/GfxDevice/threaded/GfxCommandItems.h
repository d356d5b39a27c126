#pragma once
// The vocabulary of the render-thread command table: the kinds of payload item a command
// carries, how an item finds its count or its condition in the items before it, and the writer
// marks. GfxCommandTable.h writes the table with these; GfxCommandStream.h writes and reads it.

#include <cstdint>

enum GfxItemKind : uint8_t
{
    kGfxItemInt,       // 4 bytes at 4
    kGfxItemFloat,     // 4 bytes at 4
    kGfxItemFlag,      // 4 bytes at 4, the value in the first byte
    kGfxItemPtr,       // 8 bytes at 8
    kGfxItemLong,      // 8 bytes at 8
    kGfxItemRec,       // a fixed block, at 4 (rec) or 8 (rec8)
    kGfxItemArray,     // count x element size, at 4 or 8
    kGfxItemBytes,     // count bytes rounded up to 4, at 4
    kGfxItemString,    // the length-plus-one word's bytes rounded up to 4, at 4, zero included
    kGfxItemData,      // large data: pointer, inline or streamed form
    kGfxItemStreamed,  // a length word and chunks of 4096 bytes
    kGfxItemRepeat,    // the next body items, count times
    kGfxItemRepeatSet, // the next body items once for every non-null pointer field of a record
};

// Where an item's count, length, condition or pointer flag comes from: the latest value of an
// earlier item of the same command (items are numbered from 0 in table order, repeat bodies
// included), a field of an earlier record, or the caller (the buffer size of a buffer proxy).
struct GfxItemRef
{
    enum Source : uint8_t
    {
        kNone,
        kValue,    // the whole scalar item
        kField,    // width bytes at offset inside a record item
        kExternal, // given by the caller on both sides
    };
    Source source;
    uint8_t item;
    uint8_t offset;
    uint8_t width;
};

enum GfxItemCondition : uint8_t
{
    kGfxAlways,
    kGfxIfNonZero,
    kGfxIfZero,
};

struct GfxItemLayout
{
    GfxItemKind kind;
    uint8_t alignment;
    uint8_t bodyItems; // repeats: how many of the following items repeat
    GfxItemCondition condition;
    uint32_t size;          // rec: its size; array: element size; bytes-like: a factor on the count
    uint32_t maxCount;      // repeats and arrays: the largest count accepted, 0 for no bound
    GfxItemRef count;       // arrays, bytes, strings, data, streamed, repeats
    GfxItemRef factor;      // a second factor on the count
    GfxItemRef when;        // the value the condition tests
    GfxItemRef pointerFlag; // data: bit 0 selects the pointer form; kNone: never by pointer

    constexpr GfxItemLayout If(GfxItemRef ref) const
    {
        GfxItemLayout s = *this;
        s.condition = kGfxIfNonZero;
        s.when = ref;
        return s;
    }
    constexpr GfxItemLayout IfZero(GfxItemRef ref) const
    {
        GfxItemLayout s = *this;
        s.condition = kGfxIfZero;
        s.when = ref;
        return s;
    }
    constexpr GfxItemLayout By(GfxItemRef ref) const
    {
        GfxItemLayout s = *this;
        s.factor = ref;
        return s;
    }
    constexpr GfxItemLayout Times(uint32_t factor) const
    {
        GfxItemLayout s = *this;
        s.size = factor;
        return s;
    }
    constexpr GfxItemLayout Max(uint32_t count) const
    {
        GfxItemLayout s = *this;
        s.maxCount = count;
        return s;
    }
};

enum GfxCommandMarks : uint32_t
{
    kGfxCmdNoMarks = 0,
    kGfxCmdSubmit = 1 << 0,       // the writer submits right after the command
    kGfxCmdWait = 1 << 1,         // ... and then waits for the worker's completion signal
    kGfxCmdThreadedOnly = 1 << 2, // only written when a render thread exists
    kGfxCmdClientOwn = 1 << 3,    // not a device slot's command: the client's or the worker's own
    kGfxCmdNeverWritten = 1 << 4, // understood by the worker, never written by the client
    kGfxCmdPatchBlocks = 1 << 5,  // the display list's parameter patches follow, read by its player
    kGfxCmdReleaseReads = 1 << 6, // the reader hands back what it has read right after the command
    // The writer submits once a batch has gathered since its last submit, or when the reader
    // sleeps: for the commands a frame makes per object, whose every submit would cost a fence.
    kGfxCmdSubmitBatched = 1 << 7,
};

namespace GfxItems
{
constexpr GfxItemRef kNoRef = {GfxItemRef::kNone, 0, 0, 0};
constexpr GfxItemRef kExternal = {GfxItemRef::kExternal, 0, 0, 0};
// The value of item k.
constexpr GfxItemRef V(uint8_t k)
{
    return {GfxItemRef::kValue, k, 0, 0};
}
// A 32-bit, 64-bit or 8-bit field at an offset of record item k.
constexpr GfxItemRef F(uint8_t k, uint8_t offset)
{
    return {GfxItemRef::kField, k, offset, 4};
}
constexpr GfxItemRef F64(uint8_t k, uint8_t offset)
{
    return {GfxItemRef::kField, k, offset, 8};
}
constexpr GfxItemRef F8(uint8_t k, uint8_t offset)
{
    return {GfxItemRef::kField, k, offset, 1};
}

constexpr GfxItemLayout Item(GfxItemKind kind, uint8_t alignment, uint32_t size, GfxItemRef count = kNoRef)
{
    return {kind, alignment, 0, kGfxAlways, size, 0, count, kNoRef, kNoRef, kNoRef};
}
constexpr GfxItemLayout Int()
{
    return Item(kGfxItemInt, 4, 4);
}
constexpr GfxItemLayout Float()
{
    return Item(kGfxItemFloat, 4, 4);
}
constexpr GfxItemLayout Flag()
{
    return Item(kGfxItemFlag, 4, 4);
}
constexpr GfxItemLayout Ptr()
{
    return Item(kGfxItemPtr, 8, 8);
}
constexpr GfxItemLayout Long()
{
    return Item(kGfxItemLong, 8, 8);
}
constexpr GfxItemLayout Rec(uint32_t size)
{
    return Item(kGfxItemRec, 4, size);
}
constexpr GfxItemLayout Rec8(uint32_t size)
{
    return Item(kGfxItemRec, 8, size);
}
constexpr GfxItemLayout Array(uint32_t elementSize, GfxItemRef count)
{
    return Item(kGfxItemArray, 4, elementSize, count);
}
constexpr GfxItemLayout Array8(uint32_t elementSize, GfxItemRef count)
{
    return Item(kGfxItemArray, 8, elementSize, count);
}
constexpr GfxItemLayout Bytes(GfxItemRef count)
{
    return Item(kGfxItemBytes, 4, 1, count);
}
constexpr GfxItemLayout String(GfxItemRef lengthPlusOne)
{
    return Item(kGfxItemString, 4, 1, lengthPlusOne);
}
constexpr GfxItemLayout Data(GfxItemRef length, GfxItemRef pointerFlag)
{
    GfxItemLayout s = Item(kGfxItemData, 4, 1, length);
    s.pointerFlag = pointerFlag;
    return s;
}
constexpr GfxItemLayout Streamed(GfxItemRef length)
{
    return Item(kGfxItemStreamed, 4, 1, length);
}
constexpr GfxItemLayout Repeat(GfxItemRef count, uint8_t bodyItems)
{
    GfxItemLayout s = Item(kGfxItemRepeat, 4, 0, count);
    s.bodyItems = bodyItems;
    return s;
}
// The body once for each of fields pointer fields at offsets 0, 8, ... of record item k that
// is not null, in field order.
constexpr GfxItemLayout RepeatSet(uint8_t k, uint32_t fields, uint8_t bodyItems)
{
    GfxItemLayout s = Item(kGfxItemRepeatSet, 4, fields, {GfxItemRef::kField, k, 0, 8});
    s.bodyItems = bodyItems;
    return s;
}
} // namespace GfxItems
