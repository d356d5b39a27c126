/*
 * Tests the command stream between a writing and a reading side, and the table that describes the
 * payload of each command id. SampleBuilder walks a table entry to make values that agree with its
 * counts, conditions and pointer flags; WriteGfxCommand encodes them, and ExpectSame reads them
 * back through GfxCommandReader and compares item by item. Around these round trips, single tests
 * pin down padding, the forms large data takes, wrapping at the ring's end and the refusal of bad
 * input. Ring streams that could fill up are read on a second thread, while growable ones are
 * written whole and read afterwards.
 */
#include "Runtime/GfxDevice/threaded/GfxCommandStream.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Threads/Thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
typedef ThreadedStreamBuffer::size_type size_type;

// Streams come from CreateGfxCommandStream, so they must go back through its counterpart and not
// through plain delete.
struct StreamDeleter
{
    void operator()(ThreadedStreamBuffer* stream) const { DestroyGfxCommandStream(stream); }
};
typedef std::unique_ptr<ThreadedStreamBuffer, StreamDeleter> StreamPtr;

StreamPtr MakeStream(ThreadedStreamBuffer::Mode mode, uint32_t size)
{
    return StreamPtr(CreateGfxCommandStream(mode, size, kMemGfxDevice));
}

// Runs a function on its own thread and waits for it in the destructor. Whatever the function
// captures by reference must therefore be declared before this object, so that it outlives the
// thread.
class FunctionThread
{
public:
    explicit FunctionThread(std::function<void()> body) : m_Body(std::move(body))
    {
        m_Thread.SetName("GfxStreamTest");
        m_Thread.Run(&Entry, this);
    }
    ~FunctionThread() { m_Thread.WaitForExit(kThreadWaitNone); }

private:
    static void* Entry(void* self)
    {
        static_cast<FunctionThread*>(self)->m_Body();
        return nullptr;
    }
    std::function<void()> m_Body;
    Thread m_Thread;
};

// Distinct values for every item of a command, with the counts, conditions and pointer flags
// that the table reads from earlier items set to small, chosen values. Odd variants turn the
// conditions off and pick the pointer form where a command offers it.
struct CommandSample
{
    uint32_t id = 0;
    GfxCommandValues values{kMemDefault};
    // Owns the bytes behind the block values. The values keep only addresses, and the pointer form
    // sends such an address through the stream, so these must live until the command has been
    // read.
    std::vector<std::unique_ptr<std::vector<uint8_t>>> blocks;
    // A length that some items take from outside the payload; the writer gets it as an argument
    // and the reader through a callback.
    uint64_t external = 0;
};

// What the fields and scalars that other items name must hold.
struct Wanted
{
    std::map<std::pair<int, int>, std::pair<uint64_t, int>> fields; // (item, offset) -> (value, width)
};

// Records a value that a later item will look up. A whole scalar is keyed by offset -1 with width
// 0, where Scalar finds it; a field inside a record keeps its byte offset and width, for Block to
// patch in. A second call for the same key replaces the first, and references of other sources are
// ignored.
void Want(Wanted& wanted, const GfxItemRef& ref, uint64_t value)
{
    if (ref.source == GfxItemRef::kValue)
        wanted.fields[{ref.item, -1}] = {value, 0};
    else if (ref.source == GfxItemRef::kField)
        wanted.fields[{ref.item, ref.offset}] = {value, ref.width};
}

// Makes one consistent sample in two passes. The constructor goes over the table to settle the
// values that other items depend on; Build then emits the items in table order, using those values
// where they are set and generated ones elsewhere.
class SampleBuilder
{
public:
    SampleBuilder(const GfxCommandInfo& info, uint32_t variant, uint32_t bigLength) : m_Info(info), m_Variant(variant)
    {
        const bool odd = (variant & 1) != 0;
        // Even variants meet the conditions and odd ones fail them: an item under kGfxIfNonZero
        // gets 1 on even and 0 on odd, an item under the opposite condition 0 and 1.
        for (uint32_t k = 0; k < info.itemCount; ++k)
        {
            const GfxItemLayout& layout = info.items[k];
            // Conditions first, so that a count on the same value wins on even variants.
            if (layout.condition != kGfxAlways)
                Want(m_Wanted, layout.when, (layout.condition == kGfxIfNonZero) != odd ? 1 : 0);
        }
        for (uint32_t k = 0; k < info.itemCount; ++k)
        {
            const GfxItemLayout& layout = info.items[k];
            const bool streamed = layout.kind == kGfxItemStreamed || layout.kind == kGfxItemData;
            // Ordinary counts stay between 2 and 4: item 4 in variant 1 gets 2 + 5 % 3 = 4. A big
            // length replaces the count only for streamed and data items, so that arrays and
            // repeats stay short.
            uint64_t count = streamed && bigLength != 0 ? bigLength : 2 + (k + variant) % 3;
            if (layout.kind == kGfxItemRepeatSet)
            {
                // Here layout.size is the number of 8-byte fields in the record that the count
                // names. Every second one is non-zero: variant 0 sets fields 0, 2, 4 and clears 1,
                // 3, 5, and variant 1 does the reverse.
                for (uint32_t f = 0; f < layout.size; ++f)
                    m_Wanted.fields[{layout.count.item, static_cast<int>(f * 8)}] = {
                        f % 2 == variant % 2 ? 0x1000u + f : 0u, 8};
                continue;
            }
            // The factor multiplies the length once more, so 4 elements of 8 bytes become 4 * 8 *
            // 3 = 96 bytes.
            if (layout.factor.source != GfxItemRef::kNone)
                Want(m_Wanted, layout.factor, 3);
            if (layout.count.source == GfxItemRef::kExternal)
                m_External = count;
            // When count and condition name the same value, writing the count on an odd variant
            // would overwrite the value that turns the condition off, so the count is left out
            // there.
            const bool conditioned = layout.condition != kGfxAlways && layout.when.item == layout.count.item &&
                                     layout.when.offset == layout.count.offset;
            if (layout.count.source != GfxItemRef::kNone && layout.count.source != GfxItemRef::kExternal &&
                !(conditioned && odd))
                Want(m_Wanted, layout.count, count);
            // The flag is set on odd variants, which makes them send the address in place of the
            // bytes.
            if (layout.pointerFlag.source != GfxItemRef::kNone)
                Want(m_Wanted, layout.pointerFlag, odd ? 1 : 0);
        }
    }

    void Build(CommandSample& sample)
    {
        sample.id = m_Info.id;
        sample.external = m_External;
        m_Sample = &sample;
        // An index of -1 marks an item that has not been emitted, either because its turn has not
        // come or because its condition failed.
        m_Latest.assign(m_Info.itemCount, -1);
        Walk(0, m_Info.itemCount);
    }

private:
    // Looks a reference up in the values emitted so far, not in the wanted ones, so lengths follow
    // what the sample really holds. An absent reference or an item that was not emitted counts as
    // 0.
    uint64_t Resolve(const GfxItemRef& ref) const
    {
        if (ref.source == GfxItemRef::kExternal)
            return m_External;
        if (ref.source == GfxItemRef::kNone || m_Latest[ref.item] < 0)
            return 0;
        const GfxCommandValue& value = m_Sample->values[static_cast<size_t>(m_Latest[ref.item])];
        if (ref.source == GfxItemRef::kValue)
            return value.scalar;
        uint64_t result = 0;
        // Copying fewer than 8 bytes to the front of a zeroed 64-bit integer gives the number
        // itself on a little-endian machine. Block relies on the same order when it patches fields
        // in.
        std::memcpy(&result, static_cast<const uint8_t*>(value.data) + ref.offset, ref.width);
        return result;
    }

    // Command ids start 97 steps apart and variants 7919, so the same item of neighbouring
    // commands starts from a different number and a mix-up shows in the comparison.
    uint64_t Next() { return 0x1234567ull * (++m_Counter + 97 * m_Info.id + 7919 * m_Variant); }

    void Scalar(uint32_t k, const GfxItemLayout& layout)
    {
        auto wanted = m_Wanted.fields.find({static_cast<int>(k), -1});
        const uint64_t value = wanted != m_Wanted.fields.end() ? wanted->second.first : Next();
        switch (layout.kind)
        {
        case kGfxItemInt:
            m_Sample->values.Int(static_cast<uint32_t>(value));
            break;
        case kGfxItemFloat:
            // Below 100000 a quarter is exact in a float, so the value compares equal after the
            // trip without any tolerance.
            m_Sample->values.Float(static_cast<float>(value % 100000) + 0.25f);
            break;
        case kGfxItemFlag:
            // A wanted flag is on for any non-zero value; a free one takes the low bit of the
            // generated number.
            m_Sample->values.Flag(wanted != m_Wanted.fields.end() ? value != 0 : (value & 1) != 0);
            break;
        case kGfxItemPtr:
            // Setting bit 3 keeps the made-up address from being null. It is only compared, never
            // followed.
            m_Sample->values.Ptr(reinterpret_cast<const void*>(static_cast<uintptr_t>(value | 8)));
            break;
        default:
            m_Sample->values.Long(value);
            break;
        }
    }

    // Fills a block in three steps whose order matters: generated bytes, then the wanted fields
    // over them, then letters if it is a string. Patching before the fill would lose the counts
    // that later items read from this record.
    void Block(uint32_t k, const GfxItemLayout& layout, uint64_t size)
    {
        auto block = std::make_unique<std::vector<uint8_t>>(size);
        for (uint64_t i = 0; i < size; ++i)
            (*block)[i] = static_cast<uint8_t>(Next() >> 13);
        for (const auto& field : m_Wanted.fields)
            if (field.first.first == static_cast<int>(k) && field.first.second >= 0)
                std::memcpy(block->data() + field.first.second, &field.second.first, field.second.second);
        // The size includes the closing zero, which the writer insists on: a string of size 4
        // becomes three letters and a zero.
        if (layout.kind == kGfxItemString && size != 0)
        {
            for (uint64_t i = 0; i + 1 < size; ++i)
                (*block)[i] = static_cast<uint8_t>('a' + (i + k) % 26);
            (*block)[size - 1] = 0;
        }
        // The address stays good when the block moves into the sample below, since moving the
        // unique_ptr leaves the vector where it is.
        m_Sample->values.Block(block->data(), size);
        m_Sample->blocks.push_back(std::move(block));
    }

    // Emits the items from begin up to but not including end, calling itself for the bodies of
    // repeats. It has to take the same branches as the table's writer and reader, or the sample
    // would have the wrong number of values.
    void Walk(uint32_t begin, uint32_t end)
    {
        for (uint32_t k = begin; k < end; ++k)
        {
            const GfxItemLayout& layout = m_Info.items[k];
            // The body of an item follows it directly: with k = 3 and 2 body items it covers 4 and
            // 5, and bodyEnd is 6. Without a body bodyEnd is k + 1.
            const uint32_t bodyEnd = k + 1 + layout.bodyItems;
            if (layout.condition != kGfxAlways && (layout.condition == kGfxIfNonZero) != (Resolve(layout.when) != 0))
            {
                // A failed condition drops the item together with its body. The loop adds one
                // more, hence the -1.
                k = bodyEnd - 1;
                continue;
            }
            // For items without a count this is 0; records and scalars do not use it.
            uint64_t length = Resolve(layout.count) * layout.size;
            if (layout.factor.source != GfxItemRef::kNone)
                length *= Resolve(layout.factor);
            switch (layout.kind)
            {
            case kGfxItemRec:
                Block(k, layout, layout.size);
                break;
            case kGfxItemArray:
            case kGfxItemBytes:
            case kGfxItemString:
            case kGfxItemData:
            case kGfxItemStreamed:
                Block(k, layout, length);
                break;
            case kGfxItemRepeat:
                // Each pass emits the body again, and m_Latest moves along with it, so a reference
                // inside the body finds the item of the current pass.
                for (uint64_t i = 0; i < Resolve(layout.count); ++i)
                    Walk(k + 1, bodyEnd);
                k = bodyEnd - 1;
                continue;
            case kGfxItemRepeatSet:
                // The body runs once for each non-zero field of the record, so a record holding
                // 0x1000, 0, 0x1002, 0 gives two passes.
                for (uint32_t f = 0; f < layout.size; ++f)
                    if (Resolve({GfxItemRef::kField, layout.count.item, static_cast<uint8_t>(f * 8), 8}) != 0)
                        Walk(k + 1, bodyEnd);
                k = bodyEnd - 1;
                continue;
            default:
                Scalar(k, layout);
                break;
            }
            // Every kind that gets here has added exactly one value, so the last index belongs to
            // item k. Repeats add none themselves and skip this line through continue.
            m_Latest[k] = static_cast<int>(m_Sample->values.Count()) - 1;
        }
    }

    const GfxCommandInfo& m_Info;
    uint32_t m_Variant;
    Wanted m_Wanted;
    uint64_t m_External = 0;
    CommandSample* m_Sample = nullptr;
    std::vector<int> m_Latest;
    uint64_t m_Counter = 0;
};

uint64_t SampleExternal(uint32_t, const GfxCommandValues&, void* user)
{
    return *static_cast<uint64_t*>(user);
}

// Reads one command and compares every item with what was written.
void ExpectSame(GfxCommandReader& reader, const CommandSample& sample, GfxCommandValues& read)
{
    const uint32_t id = reader.ReadId();
    ASSERT_EQ(sample.id, id);
    // The reader is given the address of this local through the callback, so it has to stay in
    // scope during ReadPayload.
    uint64_t external = sample.external;
    reader.SetExternalLength(&SampleExternal, &external);
    ASSERT_TRUE(reader.ReadPayload(id, read)) << id;
    ASSERT_EQ(sample.values.Count(), read.Count()) << id;
    for (size_t i = 0; i < read.Count(); ++i)
    {
        const GfxCommandValue& want = sample.values[i];
        const GfxCommandValue& got = read[i];
        EXPECT_EQ(want.kind, got.kind) << id << " item " << i;
        EXPECT_EQ(want.scalar, got.scalar) << id << " item " << i;
        ASSERT_EQ(want.size, got.size) << id << " item " << i;
        // In the pointer form both sides hold the same address and there is nothing to compare;
        // empty blocks are left out because their pointers need not be valid for memcmp.
        if (want.size != 0 && got.data != want.data)
        {
            EXPECT_EQ(0, std::memcmp(want.data, got.data, want.size)) << id << " item " << i;
        }
    }
}

// Gives one sample per command and variant, all commands of variant 0 first. Writer and reader
// both walk this list in order, which is how the reader knows what to expect next.
std::vector<std::unique_ptr<CommandSample>> MakeSamples(uint32_t variants, uint32_t bigLength = 0)
{
    std::vector<std::unique_ptr<CommandSample>> samples;
    size_t count = 0;
    const GfxCommandInfo* commands = GetGfxCommands(count);
    for (uint32_t variant = 0; variant < variants; ++variant)
    {
        for (size_t i = 0; i < count; ++i)
        {
            samples.push_back(std::make_unique<CommandSample>());
            SampleBuilder(commands[i], variant, bigLength).Build(*samples.back());
        }
    }
    return samples;
}

TEST(GfxCommandTable, AssignsEveryIdButTheReservedOnes)
{
    size_t count = 0;
    const uint32_t* ids = GetUnassignedGfxCommandIds(count);
    std::vector<uint32_t> expected = {10045, 10118};
    for (uint32_t id = 10126; id <= 10133; ++id)
        expected.push_back(id);
    for (uint32_t id = 10139; id <= 10147; ++id)
        expected.push_back(id);
    expected.push_back(10184);
    EXPECT_EQ(expected, std::vector<uint32_t>(ids, ids + count));
    for (uint32_t id : expected)
        EXPECT_EQ(nullptr, FindGfxCommand(id));
    size_t assigned = 0;
    GetGfxCommands(assigned);
    // The 20 unassigned ids (2 + 8 + 9 + 1) leave 173 commands in the table.
    EXPECT_EQ(193u, assigned + count);
    ASSERT_NE(nullptr, FindGfxCommand(kGfxCmdSetRenderTargets));
    EXPECT_STREQ("SetRenderTargets", FindGfxCommand(10067)->operation);
    // Masking both sides and comparing for equality demands both marks; a plain test for non-zero
    // would accept either one.
    EXPECT_EQ(kGfxCmdSubmit | kGfxCmdWait, FindGfxCommand(10092)->marks & (kGfxCmdSubmit | kGfxCmdWait));
}

// The bytes a command occupies in a growable stream, where nothing wraps.
size_type WrittenSize(uint32_t id, const GfxCommandValues& values, uint64_t external = 0)
{
    StreamPtr stream = MakeStream(ThreadedStreamBuffer::kModeGrowable, 0);
    EXPECT_TRUE(WriteGfxCommand(*stream, id, values, external));
    return stream->GetCurrentSize();
}

TEST(GfxCommandStream, ItemsAreAlignedAndPadded)
{
    int pointee = 0;
    struct Case
    {
        const char* what;
        uint32_t id;
        GfxCommandValues values{kMemGfxThread};
        size_type size;
    };
    // Sizes include the 4-byte id. The first case is 4 + 4 padding + 8 = 16, and the stencil case
    // adds an int for 20. Three bytes of data round up to 4 after id, padding and long, giving 16
    // + 4.
    Case cases[] = {
        {"a pointer after the id is padded to 8", kGfxCmdCreateBlendState, GfxCommandValues(), 16},
        {"an int after a pointer needs no padding", kGfxCmdSetStencilState, GfxCommandValues(), 20},
        {"a long at a multiple of 8 has no padding", kGfxCmdApplyShaderProperties, GfxCommandValues(), 16 + 4},
        {"an int, two longs and a pointer need no padding", kGfxCmdGetComputeBufferData, GfxCommandValues(), 32},
        {"a 12-byte record", kGfxCmdPresentFrameWithArgument, GfxCommandValues(), 16},
        {"a string of length 0 takes 4 bytes", kGfxCmdSetTextureDebugName, GfxCommandValues(), 4 + 8 + 4},
        {"a string of length 3 takes 4 bytes", kGfxCmdSetTextureDebugName, GfxCommandValues(), 4 + 8 + 4},
        {"a string of length 4 takes 8 bytes", kGfxCmdSetTextureDebugName, GfxCommandValues(), 4 + 8 + 8},
        {"a sparse tile of size 0 carries no bytes", kGfxCmdUpdateSparseTextureTile, GfxCommandValues(), 4 + 24},
    };
    cases[0].values.Ptr(&pointee);
    cases[1].values.Ptr(&pointee).Int(7);
    static const uint8_t bytes[3] = {1, 2, 3};
    cases[2].values.Long(3).Block(bytes, 3);
    cases[3].values.Int(1).Long(2).Long(3).Ptr(&pointee);
    const int32_t present[3] = {1, -1, 2};
    cases[4].values.Block(present, sizeof(present));
    const char* names[] = {"", "abc", "abcd"};
    // Declared outside the loop because the values keep the addresses of the headers until the
    // sizes are measured below.
    int32_t headers[3][2];
    for (int i = 0; i < 3; ++i)
    {
        headers[i][0] = 40 + i;
        // The length counts the closing zero: "abc" needs 4 bytes and fits one word, while "abcd"
        // needs 5 and is padded to 8.
        headers[i][1] = static_cast<int32_t>(std::strlen(names[i]) + 1);
        cases[5 + i].values.Block(headers[i], 8).String(names[i]);
    }
    const int32_t tile[6] = {1, 2, 3, 4, 0, 6};
    cases[8].values.Block(tile, sizeof(tile));
    for (Case& c : cases)
        EXPECT_EQ(c.size, WrittenSize(c.id, c.values)) << c.what;

    // The pointer sits at offset 8 behind 4 bytes of padding; a record written at offset 4
    // follows the id directly.
    StreamPtr stream = MakeStream(ThreadedStreamBuffer::kModeGrowable, 0);
    ASSERT_TRUE(WriteGfxCommand(*stream, kGfxCmdSetStencilState, cases[1].values));
    const uint8_t* raw = static_cast<const uint8_t*>(stream->GetReadBufferData());
    uint64_t address = 0;
    std::memcpy(&address, raw + 8, 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&pointee), address);
    int32_t reference = 0;
    std::memcpy(&reference, raw + 16, 4);
    EXPECT_EQ(7, reference);
}

TEST(GfxCommandStream, AFlagIsReadFromItsFirstByte)
{
    StreamPtr stream = MakeStream(ThreadedStreamBuffer::kModeGrowable, 0);
    stream->WriteValueType<uint32_t>(kGfxCmdSetWireframe);
    stream->WriteValueType<uint32_t>(0xA5A5A501u); // the other bytes mean nothing
    stream->WriteValueType<uint32_t>(kGfxCmdSetWireframe);
    // On a little-endian machine the first byte of this word is 00, so the flag reads as off
    // although the word is not zero; the first byte of the earlier word is 01.
    stream->WriteValueType<uint32_t>(0xFFFFFF00u);
    GfxCommandReader reader(*stream);
    GfxCommandValues read;
    ASSERT_EQ(static_cast<uint32_t>(kGfxCmdSetWireframe), reader.ReadId());
    ASSERT_TRUE(reader.ReadPayload(kGfxCmdSetWireframe, read));
    EXPECT_EQ(1u, read[0].scalar);
    ASSERT_EQ(static_cast<uint32_t>(kGfxCmdSetWireframe), reader.ReadId());
    ASSERT_TRUE(reader.ReadPayload(kGfxCmdSetWireframe, read));
    EXPECT_EQ(0u, read[0].scalar);
}

// The large-data forms on a ring, seen from the raw items behind a sub-data upload's record.
TEST(GfxCommandStream, LargeDataTakesItsFormFromLengthAndFlag)
{
    // Half the ring is the limit: 512 bytes still go inline and 513 are streamed.
    constexpr uint32_t kRing = 1024;
    struct Case
    {
        const char* what;
        uint32_t id;
        uint32_t length;
        bool byPointer;
        const char* form;
    };
    const Case cases[] = {
        {"half the ring travels inline", kGfxCmdUploadTextureSubData2D, kRing / 2, false, "inline"},
        {"one byte more travels streamed", kGfxCmdUploadTextureSubData2D, kRing / 2 + 1, false, "streamed"},
        {"small data by pointer", kGfxCmdUploadTexture2D, 16, true, "pointer"},
        {"data far larger than the ring by pointer", kGfxCmdUploadTexture2D, 1u << 20, true, "pointer"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StreamPtr stream = MakeStream(ThreadedStreamBuffer::kModeThreaded, kRing);
        std::vector<uint8_t> data(c.length);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(0xC0 + i % 7);
        GfxCommandValues values;
        // Both records share this array. The sub-data one uses 32 bytes with the length in rec[1];
        // the other uses 36, with the length in rec[2] and the pointer flag in rec[7].
        uint32_t rec[9] = {};
        size_t recSize = 0;
        if (c.id == kGfxCmdUploadTextureSubData2D)
        {
            rec[1] = c.length;
            recSize = 32;
        }
        else
        {
            rec[2] = c.length;
            rec[7] = c.byPointer ? 1 : 0;
            recSize = 36;
        }
        values.Block(rec, recSize).Block(data.data(), data.size());
        // Writer and reader share one thread here, so nothing may wait for room. The 513 streamed
        // bytes still fit the ring as a whole, and the megabyte case passes because only its
        // address is written.
        ASSERT_TRUE(WriteGfxCommand(*stream, c.id, values));
        // No submit of its own: what the reader sees was published by the data rule.
        EXPECT_EQ(c.id, stream->ReadValueType<uint32_t>());
        stream->GetReadDataPointer(static_cast<size_type>(recSize), 4);
        const std::string form = c.byPointer ? "pointer" : (c.length > kRing / 2 ? "streamed" : "inline");
        EXPECT_EQ(std::string(c.form), form);
        if (c.byPointer)
        {
            // The address is aligned to 8: the id and a 36-byte record end at 40, so no padding
            // comes before it.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(data.data()), stream->ReadValueType<uint64_t>(8));
        }
        else if (c.length > kRing / 2)
        {
            std::vector<uint8_t> back(c.length);
            stream->ReadStreamingData(back.data(), c.length, 4, kGfxStreamChunkSize);
            EXPECT_EQ(data, back);
        }
        else
        {
            stream->ReadReleaseData();
            const void* inPlace = stream->GetReadDataPointer(c.length, 4);
            ASSERT_NE(nullptr, inPlace);
            EXPECT_EQ(0, std::memcmp(inPlace, data.data(), c.length));
        }
    }
}

TEST(GfxCommandStream, AReservationCrossingTheEndStartsAtOffsetZero)
{
    StreamPtr stream = MakeStream(ThreadedStreamBuffer::kModeThreaded, 128);
    float first[16], second[16];
    for (int i = 0; i < 16; ++i)
    {
        first[i] = static_cast<float>(i);
        second[i] = static_cast<float>(100 + i);
    }
    GfxCommandValues a, b;
    a.Block(first, sizeof(first));
    b.Block(second, sizeof(second));
    // 68 bytes each: the second matrix would end at 136, past the ring's 128.
    ASSERT_TRUE(WriteGfxCommand(*stream, kGfxCmdSetWorldMatrix, a));
    stream->WriteSubmitData();
    EXPECT_EQ(static_cast<uint32_t>(kGfxCmdSetWorldMatrix), stream->ReadValueType<uint32_t>());
    EXPECT_EQ(static_cast<const char*>(stream->GetReadBufferData()) + 4, stream->GetReadDataPointer(64, 4));
    // Gives the first 68 bytes back. The second matrix is to land at the start of the ring, and
    // with both sides on one thread nobody else could free that room for a waiting writer.
    stream->ReadReleaseData();

    ASSERT_TRUE(WriteGfxCommand(*stream, kGfxCmdSetViewMatrix, b));
    stream->WriteSubmitData();
    GfxCommandReader reader(*stream);
    GfxCommandValues read;
    ASSERT_EQ(static_cast<uint32_t>(kGfxCmdSetViewMatrix), reader.ReadId());
    ASSERT_TRUE(reader.ReadPayload(kGfxCmdSetViewMatrix, read));
    EXPECT_EQ(0, std::memcmp(second, read[0].data, sizeof(second)));
    // The id stood at 68; the matrix moved to the start of the ring. Read again in place:
    // both sides placed it there.
    const float* inRing = static_cast<const float*>(stream->GetReadBufferData());
    EXPECT_EQ(100.0f, inRing[0]);
    EXPECT_EQ(115.0f, inRing[15]);
}

TEST(GfxCommandStream, StreamedDataPassesARingSmallerThanIt)
{
    // 10000 bytes through an 8 KB ring: a length word and pieces of 4096, 4096 and 1808 bytes,
    // each published and released before the next.
    StreamPtr stream = MakeStream(ThreadedStreamBuffer::kModeThreaded, 8192);
    std::vector<uint8_t> data(10000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31);
    GfxCommandValues values;
    values.Int(5).Long(data.size()).Long(0).Block(data.data(), data.size());
    std::vector<size_type> pieces;
    // Needs its own thread: the ring cannot hold two pieces of 4096 besides the 28 bytes before
    // them, so the writer has to wait for releases.
    FunctionThread reader(
        [&]
        {
            EXPECT_EQ(static_cast<uint32_t>(kGfxCmdSetComputeBufferData), stream->ReadValueType<uint32_t>());
            stream->ReadValueType<uint32_t>();
            stream->ReadValueType<uint64_t>(8);
            stream->ReadValueType<uint64_t>(8);
            EXPECT_EQ(10000u, stream->ReadValueType<uint32_t>());
            std::vector<uint8_t> back;
            for (size_type left = 10000; left > 0;)
            {
                const size_type piece = left < kGfxStreamChunkSize ? left : kGfxStreamChunkSize;
                const uint8_t* bytes = static_cast<const uint8_t*>(stream->GetReadDataPointer(piece, 4));
                ASSERT_NE(nullptr, bytes);
                // The bytes are copied out before the release, after which the writer may
                // overwrite them.
                back.insert(back.end(), bytes, bytes + piece);
                stream->ReadReleaseData();
                pieces.push_back(piece);
                left -= piece;
            }
            EXPECT_EQ(data, back);
        });
    ASSERT_TRUE(WriteGfxCommand(*stream, kGfxCmdSetComputeBufferData, values));
    stream->WriteSubmitData();
}

// Every assigned id, written with distinct values through the table's writer, read back with
// its reader item by item, with a marker behind each to show the stream stayed in step.
void RoundTrip(ThreadedStreamBuffer& stream, const std::vector<std::unique_ptr<CommandSample>>& samples)
{
    FunctionThread readerThread(
        [&]
        {
            GfxCommandReader reader(stream);
            GfxCommandValues read;
            for (const auto& sample : samples)
            {
                ExpectSame(reader, *sample, read);
                ASSERT_EQ(static_cast<uint32_t>(kGfxCmdSetMaxBufferedFrames), reader.ReadId()) << sample->id;
                ASSERT_TRUE(reader.ReadPayload(kGfxCmdSetMaxBufferedFrames, read));
                ASSERT_EQ(sample->id, read[0].scalar);
                // Released only once sample and marker have been compared, because block values
                // may still point into the ring.
                stream.ReadReleaseData();
            }
        });
    for (const auto& sample : samples)
    {
        ASSERT_TRUE(WriteGfxCommand(stream, sample->id, sample->values, sample->external)) << sample->id;
        GfxCommandValues marker;
        marker.Int(sample->id);
        ASSERT_TRUE(WriteGfxCommand(stream, kGfxCmdSetMaxBufferedFrames, marker));
        // Submitting after each sample lets the reader catch up and free space, so the whole list
        // can pass through a ring much smaller than it.
        stream.WriteSubmitData();
    }
}

TEST(GfxCommandStream, EveryCommandRoundTripsOverASmallRingOnTwoThreads)
{
    StreamPtr stream = MakeStream(ThreadedStreamBuffer::kModeThreaded, 2048);
    // Four variants cover both the even and the odd form, and give each ordinary count the values
    // 2, 3 and 4. That makes 4 * 173 = 692 samples, each with a marker behind it.
    RoundTrip(*stream, MakeSamples(4));
}

TEST(GfxCommandStream, EveryCommandRoundTripsWithDataLargerThanTheRing)
{
    StreamPtr stream = MakeStream(ThreadedStreamBuffer::kModeThreaded, 4096);
    // 6000 bytes exceed the 4096 of the ring, so this data can only pass in pieces on the even
    // variant, or by address on the odd one where the command has a pointer flag.
    RoundTrip(*stream, MakeSamples(2, 6000));
}

TEST(GfxCommandStream, EveryCommandRoundTripsThroughAGrowableStream)
{
    StreamPtr stream = MakeStream(ThreadedStreamBuffer::kModeGrowable, 0);
    const auto samples = MakeSamples(2, 6000);
    for (const auto& sample : samples)
        ASSERT_TRUE(WriteGfxCommand(*stream, sample->id, sample->values, sample->external)) << sample->id;
    // A display list is read back from a copy of the recorded bytes.
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(stream->GetReadBufferData()),
                               static_cast<const uint8_t*>(stream->GetReadBufferData()) + stream->GetCurrentSize());
    // Reading at a different address shows that the recording does not depend on where its own
    // buffer lay. The blocks sent by pointer are still alive in samples.
    ThreadedStreamBuffer view(bytes.data(), static_cast<size_type>(bytes.size()));
    GfxCommandReader reader(view);
    GfxCommandValues read;
    for (const auto& sample : samples)
        ExpectSame(reader, *sample, read);
}

TEST(GfxCommandStream, UnassignedIdsAreRefused)
{
    StreamPtr stream = MakeStream(ThreadedStreamBuffer::kModeGrowable, 0);
    GfxCommandValues none;
    {
        // The inner scope ends this capture before the second one starts, so each sees only its
        // own message.
        ConsoleCapture console;
        EXPECT_FALSE(WriteGfxCommand(*stream, 10045, none));
        EXPECT_TRUE(console.Contains("10045"));
    }
    EXPECT_EQ(0u, stream->GetCurrentSize());
    stream->WriteValueType<uint32_t>(kGfxCmdFlush);
    // Written as a raw word because WriteGfxCommand refuses this id, as shown above. The flush
    // before it is read first and becomes the last command named in the message.
    stream->WriteValueType<uint32_t>(10184);
    GfxCommandReader reader(*stream);
    GfxCommandValues read;
    ASSERT_TRUE(reader.ReadPayload(reader.ReadId(), read));
    ConsoleCapture console;
    EXPECT_FALSE(reader.ReadPayload(reader.ReadId(), read));
    EXPECT_TRUE(console.Contains("Gfx command not handled: 10184 (Last command: 10091)"));
}

TEST(GfxCommandStream, ValuesThatDoNotMatchTheTableWriteNothing)
{
    // One stream serves all the cases, so its size shows whether any of them left a partial
    // command behind. That holds only if the values are checked before the first byte is written.
    StreamPtr stream = MakeStream(ThreadedStreamBuffer::kModeGrowable, 0);
    const float matrix[16] = {};
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    const int32_t header[2] = {1, 4};
    struct Case
    {
        const char* what;
        uint32_t id;
        GfxCommandValues values{kMemGfxThread};
    };
    Case cases[] = {
        {"a record of the wrong size", kGfxCmdSetViewMatrix, GfxCommandValues()},
        {"an int where a float goes", kGfxCmdSetGlobalDepthBias, GfxCommandValues()},
        {"a value too many", kGfxCmdFlush, GfxCommandValues()},
        {"a value missing", kGfxCmdSetStencilState, GfxCommandValues()},
        {"a string without its zero", kGfxCmdSetTextureDebugName, GfxCommandValues()},
    };
    // A matrix takes 64 bytes; 60 leaves out the last float.
    cases[0].values.Block(matrix, 60);
    cases[1].values.Int(1).Float(2.0f);
    cases[2].values.Int(1);
    cases[3].values.Ptr(matrix);
    // The header's length of 4 agrees with the block, so the missing zero is the only thing wrong.
    cases[4].values.Block(header, 8).Block(unterminated, 4);
    for (Case& c : cases)
    {
        ConsoleCapture console;
        EXPECT_FALSE(WriteGfxCommand(*stream, c.id, c.values)) << c.what;
        EXPECT_FALSE(console.Text().empty()) << c.what;
        EXPECT_EQ(0u, stream->GetCurrentSize()) << c.what;
    }
}

TEST(GfxCommandStream, ConstantBufferCountsAboveSixteenAreRefused)
{
    for (uint32_t id : {static_cast<uint32_t>(kGfxCmdCreateComputeConstantBuffers),
                        static_cast<uint32_t>(kGfxCmdDestroyComputeConstantBuffers)})
    {
        SCOPED_TRACE(id);
        StreamPtr stream = MakeStream(ThreadedStreamBuffer::kModeGrowable, 0);
        // Only the addresses of these are used; their contents are never read.
        int records[17];
        GfxCommandValues values;
        values.Int(17);
        for (int& record : records)
            values.Ptr(&record);
        {
            ConsoleCapture console;
            EXPECT_FALSE(WriteGfxCommand(*stream, id, values));
            EXPECT_TRUE(console.Contains("above the 16"));
        }
        EXPECT_EQ(0u, stream->GetCurrentSize());

        // Sixteen pass; seventeen written by hand are refused yet consumed, so the next command
        // is still read.
        GfxCommandValues sixteen;
        sixteen.Int(16);
        for (int i = 0; i < 16; ++i)
            sixteen.Ptr(&records[i]);
        ASSERT_TRUE(WriteGfxCommand(*stream, id, sixteen));
        stream->WriteValueType<uint32_t>(id);
        stream->WriteValueType<uint32_t>(17);
        for (int& record : records)
            stream->WriteValueType<uint64_t>(reinterpret_cast<uintptr_t>(&record), 8);
        stream->WriteValueType<uint32_t>(kGfxCmdFlush);

        GfxCommandReader reader(*stream);
        GfxCommandValues read;
        ASSERT_TRUE(reader.ReadPayload(reader.ReadId(), read));
        // The count comes first and is a value too: 1 + 16 = 17 values, with the last pointer at
        // index 16.
        EXPECT_EQ(17u, read.Count());
        EXPECT_EQ(&records[15], read.PtrAt(16));
        ConsoleCapture console;
        EXPECT_FALSE(reader.ReadPayload(reader.ReadId(), read));
        EXPECT_TRUE(console.Contains("above the 16"));
        EXPECT_EQ(static_cast<uint32_t>(kGfxCmdFlush), reader.ReadId());
    }
}

TEST(GfxCommandStream, SubmitMarkedCommandsPublishAtOnce)
{
    StreamPtr stream = MakeStream(ThreadedStreamBuffer::kModeThreaded, 256);
    GfxCommandValues none;
    // Both sides run on this thread, so the read below gets the id only because the write has
    // already published it.
    ASSERT_TRUE(WriteGfxCommand(*stream, kGfxCmdFinishRendering, none));
    // Readable without a further submit.
    EXPECT_EQ(static_cast<uint32_t>(kGfxCmdFinishRendering), stream->ReadValueType<uint32_t>());
}
} // namespace
