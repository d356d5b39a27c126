/*
 * Moves render commands in and out of a ThreadedStreamBuffer by interpreting one shared command
 * table. Compile-time checks first prove the table sound and in agreement with the device slot
 * list. ItemWalk then steps through a command's items, working out conditions, lengths and repeats
 * from the values seen so far, and hands each item to a WriterSide or ReaderSide. Writing walks
 * twice in effect: a check that touches nothing in the stream, then a write from the steps the
 * check noted. Reading must make the same choices from the same values, because the stream holds
 * no lengths or markers to recover by. A reader calls ReadId, then ReadPayload with that id.
 */
#include "Runtime/GfxDevice/threaded/GfxCommandStream.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDeviceSlots.h"
#include "Runtime/GfxDevice/threaded/GfxCommandEntries.h"

#include <cstring>

namespace
{
using namespace GfxItems;
using GfxCommandEntries::kCommands;
constexpr size_t kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

// Deepest item index a command uses.
constexpr uint32_t kMaxItems = 16;

// Evaluated by the compiler through the static_assert below, so the walk can index items and
// earlier values without checking at run time. The item limit also bounds ItemWalk's m_Latest
// array, which has one place per item index.
constexpr bool CheckTableShape()
{
    for (size_t i = 0; i < kCommandCount; ++i)
    {
        if (kCommands[i].id < kGfxCommandFirst || kCommands[i].id > kGfxCommandLast ||
            kCommands[i].itemCount > kMaxItems)
            return false;
        // Strictly ascending ids also rule out duplicates. MakeUnassigned depends on the order,
        // and MakeLookup would let a later duplicate replace an earlier entry.
        if (i > 0 && kCommands[i - 1].id >= kCommands[i].id)
            return false;
        for (uint32_t k = 0; k < kCommands[i].itemCount; ++k)
        {
            const GfxItemLayout& layout = kCommands[i].items[k];
            // These four references are the ones that can name another item. References with no
            // source or an external one carry no item index to check.
            const GfxItemRef refs[] = {layout.count, layout.factor, layout.when, layout.pointerFlag};
            for (const GfxItemRef& ref : refs)
                if ((ref.source == GfxItemRef::kValue || ref.source == GfxItemRef::kField) && ref.item >= k)
                    return false; // items only depend on earlier items
            // The body of an item is the bodyItems entries right after it and must end inside the
            // command. With 5 items, item 3 may have a body of 1 (3 + 1 + 1 = 5), while a body of
            // 2 gives 6 and is rejected.
            if (k + 1 + layout.bodyItems > kCommands[i].itemCount)
                return false;
        }
    }
    return true;
}
static_assert(CheckTableShape(), "command ids ascend within range and items name only earlier items");

// The slot list and the command table must agree: every slot's command names an entry of the
// same operation, and every entry that is not the client's own is some slot's command.
struct SlotCommand
{
    uint32_t id;
    const char* name;
};
// Keeps just the id and the stringized name of each slot; the other macro arguments are dropped.
#define VIREL_GFX_SLOT_COMMAND(slot, name, result, params, args, kind, id) {id, #name},
constexpr SlotCommand kSlotCommands[] = {VIREL_GFX_DEVICE_SLOTS(VIREL_GFX_SLOT_COMMAND)};
#undef VIREL_GFX_SLOT_COMMAND

// The render-target and render-pass slots carry an Impl suffix behind their checked entry points.
constexpr bool SameOperation(const char* command, const char* slot)
{
    // A slot name shorter than the command fails inside the loop, since its terminator differs
    // from the command's character. So "Draw" matches "Draw" and "DrawImpl", but not "DrawMesh" or
    // "Dra".
    size_t i = 0;
    for (; command[i] != 0; ++i)
        if (command[i] != slot[i])
            return false;
    const char* rest = slot + i;
    // The comparisons run left to right and stop at the first mismatch, so no character past the
    // slot name's terminator is read.
    return rest[0] == 0 || (rest[0] == 'I' && rest[1] == 'm' && rest[2] == 'p' && rest[3] == 'l' && rest[4] == 0);
}

constexpr bool CheckSlotsNameCommands()
{
    for (const SlotCommand& slot : kSlotCommands)
    {
        // Id 0 marks a slot that has no command, so there is nothing to match it with.
        if (slot.id == 0)
            continue;
        bool found = false;
        // Plain assignment to found is enough here because ids are unique in the table, so at most
        // one entry sets it. An entry marked as the client's own leaves it false, which means a
        // slot may not name such a command.
        for (const GfxCommandInfo& command : kCommands)
            if (command.id == slot.id)
                found = (command.marks & kGfxCmdClientOwn) == 0 && SameOperation(command.operation, slot.name);
        if (!found)
            return false;
    }
    return true;
}

constexpr bool CheckCommandsAreSlots()
{
    for (const GfxCommandInfo& command : kCommands)
    {
        if ((command.marks & kGfxCmdClientOwn) != 0)
            continue;
        bool found = false;
        // Results are accumulated with "or" here, unlike in the check above, because more than one
        // slot may carry the same id and one match is sufficient.
        for (const SlotCommand& slot : kSlotCommands)
            found = found || (slot.id == command.id && SameOperation(command.operation, slot.name));
        if (!found)
            return false;
    }
    return true;
}
static_assert(CheckSlotsNameCommands(), "a slot's command id names no command of its operation");
static_assert(CheckCommandsAreSlots(), "a command is neither a slot's operation nor the client's own");

struct UnassignedIds
{
    // Sized for the whole id range, so it could hold the ids even if none were assigned. Only the
    // first count entries mean anything.
    uint32_t ids[kGfxCommandLast - kGfxCommandFirst + 1];
    size_t count;
};
constexpr UnassignedIds MakeUnassigned()
{
    UnassignedIds result{};
    size_t next = 0;
    // A merge of the id range with the ascending table: next moves on only when its entry is met.
    // For a range of 10 to 13 with entries 10 and 12, the result is 11 and 13.
    for (uint32_t id = kGfxCommandFirst; id <= kGfxCommandLast; ++id)
    {
        if (next < kCommandCount && kCommands[next].id == id)
            ++next;
        else
            result.ids[result.count++] = id;
    }
    return result;
}
constexpr UnassignedIds kUnassigned = MakeUnassigned();

const GfxCommandInfo* const* MakeLookup()
{
    // Static storage starts out null, and places for unassigned ids stay null, which is how
    // FindGfxCommand reports them.
    static const GfxCommandInfo* table[kGfxCommandLast - kGfxCommandFirst + 1] = {};
    for (const GfxCommandInfo& command : kCommands)
        table[command.id - kGfxCommandFirst] = &command;
    return table;
}

typedef ThreadedStreamBuffer::size_type size_type;

// The walk over a command's items that both sides share: conditions, counts and repeats are
// evaluated here from the values seen so far, and the side moves the items.
template <class Side> class ItemWalk
{
public:
    ItemWalk(Side& side, const GfxCommandInfo& info) : m_Side(side), m_Info(info)
    {
        // -1 means that the item has produced no value so far in this command.
        for (int32_t& index : m_Latest)
            index = -1;
    }

    // False when the side failed; a refused count only marks the walk refused.
    bool Run() { return Walk(0, m_Info.itemCount); }
    bool Refused() const { return m_Refused; }

private:
    // Turns a reference into a number, using the caller's values on the writing side and the
    // values already read on the reading side. Both sides must get the same answer here, or they
    // would disagree about what follows in the stream.
    uint64_t Resolve(const GfxItemRef& ref) const
    {
        if (ref.source == GfxItemRef::kExternal)
            return m_Side.External();
        // An item that was skipped by its condition and never gave a value counts as 0, so a count
        // or condition that depends on it is also 0.
        if (ref.source == GfxItemRef::kNone || m_Latest[ref.item] < 0)
            return 0;
        const GfxCommandValues& values = m_Side.Values();
        const size_t index = static_cast<size_t>(m_Latest[ref.item]);
        if (ref.source == GfxItemRef::kValue)
            return values[index].scalar;
        // A field that reaches past the end of its block reads as 0 instead of running over. A
        // 4-byte field at offset 8 is read from a 12-byte block, but gives 0 for a 10-byte one.
        if (ref.offset + ref.width > values[index].size)
            return 0;
        // BlockData is used, not the value's data member, because during reading that member holds
        // an offset into the storage. The copies below avoid asking for any alignment of the
        // field.
        const uint8_t* bytes = static_cast<const uint8_t*>(values.BlockData(index)) + ref.offset;
        uint64_t value = 0;
        if (ref.width == 1)
            value = bytes[0];
        else if (ref.width == 4)
        {
            uint32_t word;
            std::memcpy(&word, bytes, 4);
            value = word;
        }
        else
            std::memcpy(&value, bytes, 8);
        return value;
    }

    uint64_t Length(const GfxItemLayout& layout) const
    {
        // Count times element size, times the factor if there is one: a count of 6, a size of 4
        // and a factor of 3 make 72 bytes. The test for a factor is needed because an absent
        // reference resolves to 0 and would wipe out the length.
        uint64_t length = Resolve(layout.count) * layout.size;
        if (layout.factor.source != GfxItemRef::kNone)
            length *= Resolve(layout.factor);
        return length;
    }

    // Handles the items from begin up to end, calling itself for the bodies of repeats. Returning
    // false abandons the whole command, through all nested levels.
    bool Walk(uint32_t begin, uint32_t end)
    {
        for (uint32_t k = begin; k < end; ++k)
        {
            const GfxItemLayout& layout = m_Info.items[k];
            const uint32_t bodyEnd = k + 1 + layout.bodyItems;
            if (layout.condition != kGfxAlways)
            {
                const uint64_t value = Resolve(layout.when);
                // True when the item is to be left out: a "non-zero" condition that meets 0, or
                // the opposite condition that meets anything else.
                if ((layout.condition == kGfxIfNonZero) != (value != 0))
                {
                    // Skips the item together with its body; the loop's own increment then lands
                    // on bodyEnd.
                    k = bodyEnd - 1;
                    continue;
                }
            }
            bool ok = true;
            switch (layout.kind)
            {
            case kGfxItemInt:
            case kGfxItemFloat:
            case kGfxItemFlag:
            case kGfxItemPtr:
            case kGfxItemLong:
                ok = m_Side.Scalar(layout);
                break;
            case kGfxItemRec:
                // A record has a fixed size and needs no count reference; passing it through
                // Length would make it 0 bytes when the count is absent.
                ok = m_Side.Block(layout, layout.size);
                break;
            case kGfxItemArray:
            case kGfxItemBytes:
            case kGfxItemString:
                ok = m_Side.Block(layout, Length(layout));
                break;
            case kGfxItemData:
            {
                // Only the lowest bit of the flag value decides, so 1 and 3 select the pointer
                // form and 2 does not.
                const bool byPointer =
                    layout.pointerFlag.source != GfxItemRef::kNone && (Resolve(layout.pointerFlag) & 1) != 0;
                ok = m_Side.Data(layout, Length(layout), byPointer);
                break;
            }
            case kGfxItemStreamed:
                ok = m_Side.Streamed(layout, Length(layout));
                break;
            case kGfxItemRepeat:
            {
                const uint64_t count = Resolve(layout.count);
                if (layout.maxCount != 0 && count > layout.maxCount)
                {
                    ErrorStringMsg("Gfx command %u: a count of %llu is above the %u the command takes", m_Info.id,
                                   static_cast<unsigned long long>(count), layout.maxCount);
                    // The two sides part here. The writer stops at once, as nothing has been
                    // written yet, while the reader goes on through all count repeats to get past
                    // bytes that are already in the stream.
                    m_Refused = true;
                    if (!m_Side.ConsumeRefused())
                        return false;
                }
                // A count of 0 leaves the body unvisited, and its items then keep whatever
                // m_Latest held before.
                for (uint64_t i = 0; i < count && ok; ++i)
                    ok = Walk(k + 1, bodyEnd);
                k = bodyEnd - 1;
                break;
            }
            case kGfxItemRepeatSet:
            {
                // Looks at layout.size fields placed 8 bytes apart, starting at the count
                // reference, and walks the body once for each that is not 0. With three fields
                // holding 5, 0 and 7, the body is walked twice.
                GfxItemRef field = layout.count;
                for (uint32_t i = 0; i < layout.size && ok; ++i, field.offset = static_cast<uint8_t>(field.offset + 8))
                    if (Resolve(field) != 0)
                        ok = Walk(k + 1, bodyEnd);
                k = bodyEnd - 1;
                break;
            }
            }
            if (!ok)
                return false;
            // A repeat gives no value of its own, so recording LastIndex for it would point at a
            // value of its body. Body items are recorded by the nested walk and overwritten on
            // each pass, so references inside a body see the current pass.
            if (layout.kind != kGfxItemRepeat && layout.kind != kGfxItemRepeatSet)
                m_Latest[k] = m_Side.LastIndex();
        }
        return true;
    }

    Side& m_Side;
    const GfxCommandInfo& m_Info;
    int32_t m_Latest[kMaxItems];
    bool m_Refused = false;
};

// Maps a table kind to the kind the value carries. GfxCommandValues::Block tags whatever it is
// given as a record, so arrays, strings and data are told apart by the table alone, and a wrong
// block shows up through its size.
GfxItemKind ValueKindOf(GfxItemKind kind)
{
    switch (kind)
    {
    case kGfxItemInt:
    case kGfxItemFloat:
    case kGfxItemFlag:
    case kGfxItemPtr:
    case kGfxItemLong:
        return kind;
    default:
        return kGfxItemRec; // every block is given the same way
    }
}

bool IsStreamedData(const ThreadedStreamBuffer& stream, uint64_t length)
{
    // Writer and reader both decide by this test, so they must see the same mode and allocated
    // size. With 0x800000 bytes allocated, a block of 0x400000 goes inline and one byte more is
    // streamed.
    return stream.GetMode() == ThreadedStreamBuffer::kModeThreaded && length > stream.GetAllocatedSize() / 2;
}

// How the writer puts one checked value into the stream; the check fills one step per value.
struct WriteStep
{
    // One entry for each way a value can be laid out. The two scalar operations imply their own
    // width and alignment, so WriteSteps ignores the other fields for them.
    enum Op : uint8_t
    {
        kScalar4,
        kScalar8,
        kBlock,
        kDataPointer,
        kDataInline,
        kStreamed,
    };
    Op op;
    uint8_t alignment;
    uint64_t size;
};
// Values a command's steps are kept for; a longer command is written by walking the table again.
constexpr size_t kMaxWriteSteps = 64;

// Writer side: the check walks the table over the caller's values and notes a step for each,
// and the write replays the steps (or, for a very long command, walks again with writing on).
class WriterSide
{
public:
    WriterSide(ThreadedStreamBuffer& stream, const GfxCommandValues& values, uint32_t id, uint64_t external, bool write)
        : m_Stream(stream), m_Values(values), m_Id(id), m_External(external), m_Write(write)
    {
    }
    const GfxCommandValues& Values() const { return m_Values; }
    // Take has already moved m_Next on by the time the walk asks, so the value just used is one
    // behind it.
    int32_t LastIndex() const { return static_cast<int32_t>(m_Next) - 1; }
    uint64_t External() const { return m_External; }
    bool ConsumeRefused() { return false; }
    void KeepSteps(WriteStep* steps) { m_Steps = steps; }
    // The steps noted for every value, or null when the command had more values than room.
    const WriteStep* Steps() const { return m_Next <= kMaxWriteSteps ? m_Steps : nullptr; }
    bool Done() const
    {
        // Catches surplus values after the walk; too few are caught earlier, in Take. Equality
        // also guarantees that WriteSteps finds a noted step for each value it visits.
        if (m_Next == m_Values.Count())
            return true;
        ErrorStringMsg("Gfx command %u: %u values given for %u items", m_Id, static_cast<unsigned>(m_Values.Count()),
                       static_cast<unsigned>(m_Next));
        return false;
    }

    bool Scalar(const GfxItemLayout& layout)
    {
        // Pointers and longs take 8 bytes at 8-byte alignment, the other scalars 4 at 4.
        // ReaderSide::Scalar has to use the same widths and alignments.
        const uint32_t width = layout.kind == kGfxItemPtr || layout.kind == kGfxItemLong ? 8 : 4;
        const GfxCommandValue* value = Take(layout.kind, width);
        if (value == nullptr)
            return false;
        if (m_Write)
        {
            if (layout.kind == kGfxItemPtr || layout.kind == kGfxItemLong)
                m_Stream.WriteValueType<uint64_t>(value->scalar, 8);
            else
                m_Stream.WriteValueType<uint32_t>(static_cast<uint32_t>(value->scalar), 4);
        }
        else
            Note(width == 8 ? WriteStep::kScalar8 : WriteStep::kScalar4, 4, 0);
        return true;
    }

    bool Block(const GfxItemLayout& layout, uint64_t size)
    {
        const GfxCommandValue* value = TakeBlock(layout, size);
        if (value == nullptr)
            return false;
        // The size is tested first so that an empty block does not index before its start. The
        // size includes the terminator, so "abc" has to be given as 4 bytes.
        if (layout.kind == kGfxItemString && (size == 0 || static_cast<const char*>(value->data)[size - 1] != 0))
        {
            ErrorStringMsg("Gfx command %u: a string item must end in its terminating zero", m_Id);
            return false;
        }
        if (!m_Write)
        {
            Note(WriteStep::kBlock, layout.alignment, size);
            return Fits(size);
        }
        if (size != 0)
            m_Stream.WriteData(value->data, static_cast<size_type>(size), layout.alignment);
        return true;
    }

    // Chooses pointer, streamed or inline, in that order. ReaderSide::Data tests in the same
    // order, and changing one without the other would put the two sides out of step.
    bool Data(const GfxItemLayout& layout, uint64_t size, bool byPointer)
    {
        const GfxCommandValue* value = TakeBlock(layout, size);
        if (value == nullptr)
            return false;
        if (byPointer)
        {
            if (m_Write)
            {
                // Just the address travels, so size is not held against the stream's capacity in
                // this form. The caller must keep the memory alive until the command has run.
                m_Stream.WriteValueType<uint64_t>(reinterpret_cast<uintptr_t>(value->data), 8);
                m_Stream.WriteSubmitData();
            }
            else
                Note(WriteStep::kDataPointer, 8, size);
            return true;
        }
        if (IsStreamedData(m_Stream, size))
            return WriteStreamed(value, size);
        if (!m_Write)
        {
            Note(WriteStep::kDataInline, 4, size);
            return Fits(size);
        }
        // Submitting first lets the reader have everything before the data, and the submit
        // afterwards hands over the data itself. WriteSteps repeats this sequence and must be
        // changed along with it.
        m_Stream.WriteSubmitData();
        if (size != 0)
            m_Stream.WriteData(value->data, static_cast<size_type>(size), 4);
        m_Stream.WriteSubmitData();
        return true;
    }

    bool Streamed(const GfxItemLayout& layout, uint64_t size)
    {
        const GfxCommandValue* value = TakeBlock(layout, size);
        return value != nullptr && WriteStreamed(value, size);
    }

private:
    const GfxCommandValue* Take(GfxItemKind kind, uint64_t)
    {
        // The position moves on only after both checks pass, which is why messages here use m_Next
        // while those in TakeBlock use m_Next - 1.
        if (m_Next >= m_Values.Count())
        {
            ErrorStringMsg("Gfx command %u: only %u values given", m_Id, static_cast<unsigned>(m_Values.Count()));
            return nullptr;
        }
        const GfxCommandValue& value = m_Values[m_Next];
        if (value.kind != ValueKindOf(kind))
        {
            ErrorStringMsg("Gfx command %u: value %u is of the wrong kind", m_Id, static_cast<unsigned>(m_Next));
            return nullptr;
        }
        ++m_Next;
        return &value;
    }

    const GfxCommandValue* TakeBlock(const GfxItemLayout& layout, uint64_t size)
    {
        const GfxCommandValue* value = Take(layout.kind, size);
        // The size has to match the table's length exactly, since the reader derives the length
        // from earlier items and would otherwise read a different number of bytes.
        if (value != nullptr && value->size != size)
        {
            ErrorStringMsg("Gfx command %u: value %u has %llu bytes where the command takes %llu", m_Id,
                           static_cast<unsigned>(m_Next - 1), static_cast<unsigned long long>(value->size),
                           static_cast<unsigned long long>(size));
            return nullptr;
        }
        // A null address is accepted for an empty block, because the write paths for blocks and
        // inline data skip the copy at size 0.
        if (value != nullptr && value->data == nullptr && size != 0)
        {
            ErrorStringMsg("Gfx command %u: value %u has no data", m_Id, static_cast<unsigned>(m_Next - 1));
            return nullptr;
        }
        return value;
    }

    bool Fits(uint64_t size) const
    {
        // The fixed maximum holds in any mode; the ring's capacity matters only in threaded mode.
        // With 1024 bytes allocated, an item of 1016 passes and one of 1017 is refused.
        if (size > ThreadedStreamBuffer::kMaximumSize ||
            (m_Stream.GetMode() == ThreadedStreamBuffer::kModeThreaded && size + 8 > m_Stream.GetAllocatedSize()))
        {
            ErrorStringMsg("Gfx command %u: an item of %llu bytes does not fit in the stream", m_Id,
                           static_cast<unsigned long long>(size));
            return false;
        }
        return true;
    }

    bool WriteStreamed(const GfxCommandValue* value, uint64_t size)
    {
        if (size > 0xFFFFFFFFu)
        {
            ErrorStringMsg("Gfx command %u: %llu bytes cannot be streamed", m_Id,
                           static_cast<unsigned long long>(size));
            return false;
        }
        // No Fits test is made for streamed data, since it goes through in chunks of
        // kGfxStreamChunkSize and may be larger than the ring.
        if (m_Write)
            m_Stream.WriteStreamingData(value->data, static_cast<size_type>(size), 4, kGfxStreamChunkSize);
        else
            Note(WriteStep::kStreamed, 4, size);
        return true;
    }

    // Called right after the value it is for was taken.
    void Note(WriteStep::Op op, uint32_t alignment, uint64_t size)
    {
        // Values past the room are not noted, but the walk goes on checking them. Exactly 64
        // values still use the steps; with 65, Steps returns null and the table is walked again
        // for writing.
        if (m_Steps != nullptr && m_Next <= kMaxWriteSteps)
            m_Steps[m_Next - 1] = WriteStep{op, static_cast<uint8_t>(alignment), size};
    }

    ThreadedStreamBuffer& m_Stream;
    const GfxCommandValues& m_Values;
    uint32_t m_Id;
    uint64_t m_External;
    bool m_Write;
    size_t m_Next = 0;
    WriteStep* m_Steps = nullptr;
};

// Writes checked values by their steps: the same bytes, submits and chunks as the write walk.
void WriteSteps(ThreadedStreamBuffer& stream, const GfxCommandValues& values, const WriteStep* steps)
{
    // Relies on a completed check of these same values: steps are matched by index, and sizes come
    // from the step. The values must not change in between.
    const size_t count = values.Count();
    for (size_t i = 0; i < count; ++i)
    {
        const GfxCommandValue& value = values[i];
        const WriteStep& step = steps[i];
        switch (step.op)
        {
        case WriteStep::kScalar4:
            stream.WriteValueType<uint32_t>(static_cast<uint32_t>(value.scalar), 4);
            break;
        case WriteStep::kScalar8:
            stream.WriteValueType<uint64_t>(value.scalar, 8);
            break;
        case WriteStep::kBlock:
            if (step.size != 0)
                stream.WriteData(value.data, static_cast<size_type>(step.size), step.alignment);
            break;
        case WriteStep::kDataPointer:
            stream.WriteValueType<uint64_t>(reinterpret_cast<uintptr_t>(value.data), 8);
            stream.WriteSubmitData();
            break;
        case WriteStep::kDataInline:
            stream.WriteSubmitData();
            if (step.size != 0)
                stream.WriteData(value.data, static_cast<size_type>(step.size), 4);
            stream.WriteSubmitData();
            break;
        case WriteStep::kStreamed:
            stream.WriteStreamingData(value.data, static_cast<size_type>(step.size), 4, kGfxStreamChunkSize);
            break;
        }
    }
}

// Reader side: the same items, appended to the reader's values.
class ReaderSide
{
public:
    ReaderSide(ThreadedStreamBuffer& stream, GfxCommandValues& values, uint32_t id,
               GfxCommandReader::ExternalLength external, void* user)
        : m_Stream(stream), m_Values(values), m_Id(id), m_External(external), m_User(user)
    {
    }
    const GfxCommandValues& Values() const { return m_Values; }
    int32_t LastIndex() const { return static_cast<int32_t>(m_Values.Count()) - 1; }
    // Asked with the items read so far, which name the object that knows the length.
    uint64_t External() const { return m_External != nullptr ? m_External(m_Id, m_Values, m_User) : 0; }
    // The items were written, so they are read to keep the stream in step.
    bool ConsumeRefused() { return true; }
    bool Ok() const { return m_Ok; }

    bool Scalar(const GfxItemLayout& layout)
    {
        uint64_t value;
        if (layout.kind == kGfxItemPtr || layout.kind == kGfxItemLong)
            value = m_Stream.ReadValueType<uint64_t>(8);
        else if (layout.kind == kGfxItemFlag)
            value = m_Stream.ReadValueType<uint32_t>(4) & 0xFFu; // only the first byte carries the flag
        else
            value = m_Stream.ReadValueType<uint32_t>(4);
        m_Values.AddScalarOfKind(layout.kind, value);
        return true;
    }

    bool Block(const GfxItemLayout& layout, uint64_t size)
    {
        if (!CheckSize(size))
            return false;
        // The address is used at once, because adding another block may move the storage.
        void* target = m_Values.AddOwnedBlock(kGfxItemRec, size);
        if (size != 0)
            m_Ok = m_Stream.ReadData(target, static_cast<size_type>(size), layout.alignment) && m_Ok;
        return m_Ok;
    }

    bool Data(const GfxItemLayout&, uint64_t size, bool byPointer)
    {
        if (byPointer)
        {
            // Nothing is copied in this form. The value is not marked as owned, so Finish leaves
            // its address alone.
            const uint64_t address = m_Stream.ReadValueType<uint64_t>(8);
            // The caller's memory itself, which stays valid until this command has run.
            m_Values.Block(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), size);
            return true;
        }
        if (IsStreamedData(m_Stream, size))
            return ReadStreamed(size);
        if (!CheckSize(size))
            return false;
        // Pairs with the submit that the writer issues just before inline data. The reader gives
        // up what it has consumed so far before it takes the data.
        m_Stream.ReadReleaseData();
        void* target = m_Values.AddOwnedBlock(kGfxItemRec, size);
        if (size != 0)
            m_Ok = m_Stream.ReadData(target, static_cast<size_type>(size), 4) && m_Ok;
        return m_Ok;
    }

    bool Streamed(const GfxItemLayout&, uint64_t size) { return ReadStreamed(size); }

private:
    bool CheckSize(uint64_t size)
    {
        // Sizes are computed from values in the stream, so they are bounded here before storage is
        // allocated. Once m_Ok is false it stays false, and the walk ends.
        if (size > ThreadedStreamBuffer::kMaximumSize)
        {
            ErrorStringMsg("Gfx command: an item of %llu bytes cannot be in the stream",
                           static_cast<unsigned long long>(size));
            m_Ok = false;
        }
        return m_Ok;
    }

    bool ReadStreamed(uint64_t size)
    {
        if (size > 0xFFFFFFFFu || !CheckSize(size))
            return m_Ok = false;
        void* target = m_Values.AddOwnedBlock(kGfxItemRec, size);
        m_Stream.ReadStreamingData(target, static_cast<size_type>(size), 4, kGfxStreamChunkSize);
        return true;
    }

    ThreadedStreamBuffer& m_Stream;
    GfxCommandValues& m_Values;
    uint32_t m_Id;
    GfxCommandReader::ExternalLength m_External;
    void* m_User;
    bool m_Ok = true;
};
} // namespace

const GfxCommandInfo* FindGfxCommand(uint32_t id)
{
    // The table is built on the first call, and C++ guarantees that this initialization runs once
    // even if several threads arrive together.
    static const GfxCommandInfo* const* lookup = MakeLookup();
    if (id < kGfxCommandFirst || id > kGfxCommandLast)
        return nullptr;
    return lookup[id - kGfxCommandFirst];
}

const GfxCommandInfo* GetGfxCommands(size_t& count)
{
    count = kCommandCount;
    return kCommands;
}

const uint32_t* GetUnassignedGfxCommandIds(size_t& count)
{
    count = kUnassigned.count;
    return kUnassigned.ids;
}

void GfxCommandValues::Clear()
{
    m_Values.clear();
    m_Storage.clear();
}

GfxCommandValues& GfxCommandValues::AddScalar(GfxItemKind kind, uint64_t value)
{
    m_Values.push_back(GfxCommandValue{kind, value, nullptr, 0, false});
    return *this;
}

GfxCommandValues& GfxCommandValues::Float(float value)
{
    uint32_t bits;
    // Carries the bit pattern, not a converted number: 1.0f is stored as 0x3F800000, and FloatAt
    // reverses this without loss.
    std::memcpy(&bits, &value, 4);
    return AddScalar(kGfxItemFloat, bits);
}

float GfxCommandValues::FloatAt(size_t index) const
{
    const uint32_t bits = static_cast<uint32_t>(m_Values[index].scalar);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

GfxCommandValues& GfxCommandValues::Ptr(const void* value)
{
    return AddScalar(kGfxItemPtr, reinterpret_cast<uintptr_t>(value));
}

GfxCommandValues& GfxCommandValues::Block(const void* data, uint64_t size)
{
    // Stores the address alone, so the caller's memory has to outlive the write, or the execution
    // of the command when the data goes by pointer.
    m_Values.push_back(GfxCommandValue{kGfxItemRec, 0, data, size, false});
    return *this;
}

GfxCommandValues& GfxCommandValues::String(const char* text)
{
    // The added 1 covers the terminator that WriterSide::Block insists on. The text must not be
    // null, since strlen reads it.
    return Block(text, std::strlen(text) + 1);
}

const void* GfxCommandValues::BlockData(size_t index) const
{
    const GfxCommandValue& value = m_Values[index];
    if (!value.owned)
        return value.data;
    // For an owned block the data member is an offset, not an address, and adding it to the
    // current storage base stays right even after the storage has grown.
    return m_Storage.data() + reinterpret_cast<uintptr_t>(value.data);
}

void* GfxCommandValues::AddOwnedBlock(GfxItemKind kind, uint64_t size)
{
    // The block is recorded by offset because later blocks can reallocate the storage and would
    // leave a stored address dangling.
    const size_t offset = m_Storage.size();
    // Every block starts 8-aligned so that records can be read in place.
    m_Storage.resize_uninitialized(offset + ((size + 7) & ~uint64_t(7)));
    m_Values.push_back(GfxCommandValue{kind, 0, reinterpret_cast<const void*>(offset), size, true});
    return m_Storage.data() + offset;
}

void GfxCommandValues::Finish()
{
    for (size_t i = 0; i < m_Values.size(); ++i)
    {
        if (m_Values[i].owned)
        {
            // BlockData has to be called while owned is still set, as it uses that mark to tell an
            // offset from an address. Clearing the mark afterwards makes a second Finish harmless.
            m_Values[i].data = BlockData(i);
            m_Values[i].owned = false;
        }
    }
}

// The whole command is checked before its id goes out, because a half-written command could not be
// recognised or skipped by the reader.
bool WriteGfxCommand(ThreadedStreamBuffer& stream, uint32_t id, const GfxCommandValues& values, uint64_t externalLength)
{
    const GfxCommandInfo* info = FindGfxCommand(id);
    if (info == nullptr)
    {
        ErrorStringMsg("Gfx command %u is not assigned and cannot be written", id);
        return false;
    }
    // Left uninitialized on purpose of cost-free setup being enough: WriteSteps reads only the
    // entries that a successful check has filled.
    WriteStep steps[kMaxWriteSteps];
    WriterSide check(stream, values, id, externalLength, false);
    check.KeepSteps(steps);
    {
        ItemWalk<WriterSide> walk(check, *info);
        if (!walk.Run() || walk.Refused() || !check.Done())
            return false;
    }
    stream.WriteValueType<uint32_t>(id, 4);
    if (const WriteStep* checked = check.Steps())
    {
        WriteSteps(stream, values, checked);
    }
    else
    {
        // A fresh side starts again at the first value, this time with writing on. Its result is
        // not tested because the same values have just passed the same walk.
        WriterSide writer(stream, values, id, externalLength, true);
        ItemWalk<WriterSide> walk(writer, *info);
        walk.Run();
    }
    SubmitGfxCommand(stream, info->marks);
    return true;
}

void SubmitGfxCommand(ThreadedStreamBuffer& stream, uint32_t marks)
{
    // The immediate submit takes precedence when both marks are set. With neither, the command
    // waits in the stream until something later submits it.
    if ((marks & kGfxCmdSubmit) != 0)
        stream.WriteSubmitData();
    else if ((marks & kGfxCmdSubmitBatched) != 0)
        stream.WriteSubmitDataBatched();
}

uint32_t GfxCommandReader::ReadId()
{
    return m_Stream.ReadValueType<uint32_t>(4);
}

bool GfxCommandReader::ReadPayload(uint32_t id, GfxCommandValues& values)
{
    values.Clear();
    // The previous id is saved before m_LastId is replaced, so the message can name the command
    // before the one that failed, which is often where the stream went out of step.
    const uint32_t lastId = m_LastId;
    m_LastId = id;
    const GfxCommandInfo* info = FindGfxCommand(id);
    if (info == nullptr)
    {
        ErrorStringMsg("Gfx command not handled: %d (Last command: %d)", static_cast<int>(id),
                       static_cast<int>(lastId));
        return false;
    }
    ReaderSide side(m_Stream, values, id, m_ExternalLength, m_ExternalUser);
    ItemWalk<ReaderSide> walk(side, *info);
    const bool ran = walk.Run();
    // Runs even after a failed or refused walk, so that no value is left holding an offset in
    // place of an address.
    values.Finish();
    return ran && side.Ok() && !walk.Refused();
}

ThreadedStreamBuffer* CreateGfxCommandStream(ThreadedStreamBuffer::Mode mode, uint32_t size, MemoryLabel bufferLabel)
{
    ThreadedStreamBuffer* stream = VIREL_NEW(ThreadedStreamBuffer, kMemGfxThread)(bufferLabel);
    // The object exists before its buffer does, so a failed Create must release it under the label
    // it was allocated with.
    if (!stream->Create(mode, size))
    {
        VIREL_DELETE(stream, kMemGfxThread);
        return nullptr;
    }
    return stream;
}

void DestroyGfxCommandStream(ThreadedStreamBuffer* stream)
{
    // Uses the same label as the allocation in CreateGfxCommandStream; the two have to stay
    // matched.
    VIREL_DELETE(stream, kMemGfxThread);
}
