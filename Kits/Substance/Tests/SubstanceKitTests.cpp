/*
 * Drives the substance linker and engine together through small built assemblies. The fixture
 * opens both contexts and a linker handle; a test pushes assemblies, formats or selects outputs,
 * then links and opens an engine handle on a copy of the block. Formats, constants and selections
 * have to come before LinkAndOpen, as the engine handle works on the block linked at that moment.
 * Computed outputs come back through a callback that copies their bytes and frees the buffer, so
 * tests compare the copies.
 */
#include "Kits/Substance/Substance.h"

#include "Kits/Substance/Testing/SubstanceAssemblyBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

namespace
{
// Tests compare bytes; output.buffer is already freed by the time a test sees the record.
struct Delivered
{
    uint32_t uid;
    GeneratedOutput output;
    std::vector<uint8_t> bytes;
};

// The output callback is a plain function pointer, so its lambda can capture nothing and reaches
// the running test's list through this global. SetUp points it at the fixture's member and
// TearDown clears it.
std::vector<Delivered>* g_Delivered = nullptr;

// aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up: 20
// bytes at alignment 16 become 32. An alignment of 0 would divide by zero.
void* TestMalloc(size_t size, size_t alignment)
{
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void TestFree(void* pointer)
{
    std::free(pointer);
}
// Sums the levels, halving each side down to at least 1: two levels of an 8 x 4 RGBA8 image take
// 128 + 32 = 160 bytes. A format other than RGBA8 counts as 16 bytes a texel, which is the size of
// the float format.
size_t ImageBytes(const GeneratedOutput& output, int mips)
{
    const size_t texel = output.pixelFormat == kSubstancePixelFormatRGBA8 ? 4 : 16;
    size_t total = 0;
    for (int m = 0; m < mips; ++m)
        total += size_t(std::max(1, output.width >> m)) * std::max(1, output.height >> m) * texel;
    return total;
}

class SubstanceKit : public testing::Test
{
protected:
    void SetUp() override
    {
        g_Delivered = &m_Delivered;
        SubstanceContextCallbacks callbacks;
        callbacks.malloc = &TestMalloc;
        callbacks.free = &TestFree;
        callbacks.outputCompleted = [](SubstanceHandle*, void*, uint32_t uid, const GeneratedOutput& output)
        {
            // A count of 0 stands for the full chain, but only its first level is copied then, so
            // tests that ask for 0 look at mip 0 alone.
            const int mips = output.mipCount;
            std::vector<uint8_t> bytes(static_cast<uint8_t*>(output.buffer),
                                       static_cast<uint8_t*>(output.buffer) + ImageBytes(output, mips == 0 ? 1 : mips));
            g_Delivered->push_back({uid, output, bytes});
            TestFree(output.buffer);
        };
        ASSERT_EQ(0u, substanceContextInit(&m_Context, callbacks));
        ASSERT_EQ(0u, substanceLinkerContextInit(&m_LinkerContext, kSubstanceLinkerVersion, kSubstanceLinkerMode));
        ASSERT_EQ(0u, substanceLinkerContextSetCallback(
                          m_LinkerContext, kSubstanceLinkerCallbackUIDCollision,
                          [](void* user, uint32_t kind, uint32_t from, uint32_t to)
                          { static_cast<SubstanceKit*>(user)->m_Collisions.emplace_back(kind, from, to); },
                          this));
        ASSERT_EQ(0u, substanceLinkerHandleInit(&m_Linker, m_LinkerContext));
    }
    // Handles are released before the contexts they were made from. The engine handle exists only
    // in tests that called LinkAndOpen, hence the null check.
    void TearDown() override
    {
        if (m_Handle != nullptr)
            substanceHandleRelease(m_Handle);
        substanceLinkerHandleRelease(m_Linker);
        substanceLinkerContextRelease(m_LinkerContext);
        substanceContextRelease(m_Context);
        g_Delivered = nullptr;
    }
    // A failed ASSERT leaves only this helper; the calling test goes on without the assembly.
    void Push(const std::vector<uint8_t>& assembly)
    {
        ASSERT_EQ(0u, substanceLinkerHandlePushAssemblyMemory(m_Linker, assembly.data(), assembly.size()));
    }
    // Links and opens an engine handle on a 16-byte aligned copy of the block.
    void LinkAndOpen()
    {
        const uint8_t* bytes = nullptr;
        size_t size = 0;
        ASSERT_EQ(0u, substanceLinkerHandleLink(m_Linker, &bytes, &size));
        // Whole blocks round the size up: 40 bytes take (40 + 15) / 16 = 3 blocks. The engine is
        // still given the exact size, since the padding is not part of the linked data.
        m_Linked.assign((size + 15) / 16, {});
        std::memcpy(m_Linked.data(), bytes, size);
        ASSERT_EQ(0u, substanceHandleInit(&m_Handle, m_Context, m_Linked.data(), size, nullptr));
    }
    std::vector<uint32_t> ExposedOutputs()
    {
        uint32_t count = 0;
        // The first call has no room for UIDs and asks for the count alone; the second fills a
        // buffer of that size.
        EXPECT_EQ(0u, substanceHandleGetOutputUIDs(m_Handle, nullptr, 0, &count));
        std::vector<uint32_t> uids(count);
        EXPECT_EQ(0u, substanceHandleGetOutputUIDs(m_Handle, uids.data(), count, &count));
        return uids;
    }
    void Compute(std::vector<uint32_t> uids)
    {
        // Emptied first, so the list holds only this call's outputs; a test that needs earlier
        // bytes must copy them before.
        m_Delivered.clear();
        ASSERT_EQ(0u,
                  substanceHandlePushOutputs(m_Handle, kSubstancePushOutputs, uids.data(), uint32_t(uids.size()), 0));
        ASSERT_EQ(0u, substanceHandleStart(m_Handle, 0));
    }
    // Returns the UID of the formatted copy, which is the one to compute; the source output keeps
    // its own UID.
    uint32_t Format(const SubstanceShuffle& shuffle, uint32_t pixelFormat, uint32_t mips)
    {
        uint32_t formatted = 0;
        EXPECT_EQ(0u, substanceLinkerHandleSetOutputFormat(m_Linker, &formatted, pixelFormat, mips, 2, &shuffle));
        return formatted;
    }
    // Each channel reads the same channel of the one source. remap stays 0, so the values 0 and 1
    // given here have no effect until a test sets it.
    static SubstanceShuffle Identity(uint32_t uid)
    {
        SubstanceShuffle shuffle;
        for (uint32_t c = 0; c < 4; ++c)
            shuffle.channels[c] = {uid, c, 0.0f, 1.0f};
        return shuffle;
    }

    SubstanceContext* m_Context = nullptr;
    SubstanceLinkerContext* m_LinkerContext = nullptr;
    SubstanceLinkerHandle* m_Linker = nullptr;
    SubstanceHandle* m_Handle = nullptr;
    // Kind, old UID and new UID of each rename, in the order the callback reported them.
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> m_Collisions;
    std::vector<Delivered> m_Delivered;
    // A vector of plain bytes promises no 16-byte alignment, so the storage is made of aligned
    // elements.
    struct alignas(16) Block
    {
        uint8_t bytes[16];
    };
    std::vector<Block> m_Linked;
};

TEST_F(SubstanceKit, JoinedAssembliesRenameCollidingUIDsAndTellTheCallback)
{
    // Both assemblies use UIDs 1 and 2. The first keeps them; the second's input becomes 3 and its
    // output 4, the next free numbers.
    Push(SubstanceAssemblyBuilder().FloatInput(1, kSubstanceInputFloat4, 1, 0, 0, 1).Output(2, 0, 4, 4, 1).Build());
    Push(SubstanceAssemblyBuilder().FloatInput(1, kSubstanceInputFloat4, 0, 0, 1, 1).Output(2, 0, 4, 4, 1).Build());
    ASSERT_EQ(2u, m_Collisions.size());
    EXPECT_EQ(std::make_tuple(1u, 1u, 3u), m_Collisions[0]) << "the input first";
    EXPECT_EQ(std::make_tuple(0u, 2u, 4u), m_Collisions[1]);
    LinkAndOpen();
    EXPECT_EQ((std::vector<uint32_t>{2, 4}), ExposedOutputs()) << "no selection exposes every output";

    // The renamed output still reads its own assembly's input: blue, not the first one's red.
    Compute({2, 4});
    ASSERT_EQ(2u, m_Delivered.size());
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}),
              std::vector<uint8_t>(m_Delivered[0].bytes.begin(), m_Delivered[0].bytes.begin() + 4));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 255, 255}),
              std::vector<uint8_t>(m_Delivered[1].bytes.begin(), m_Delivered[1].bytes.begin() + 4));
}

TEST_F(SubstanceKit, FormattedOutputsShuffleChannelsAndOnlySelectedOnesAreExposed)
{
    Push(SubstanceAssemblyBuilder()
             .FloatInput(1, kSubstanceInputFloat4, 0.2f, 0.4f, 0.6f, 0.8f)
             .FloatInput(2, kSubstanceInputFloat4, 1.0f, 0.0f, 0.0f, 0.5f)
             .Output(10, kSubstancePatternSolid, 8, 4, 1)
             .Output(11, kSubstancePatternSolid, 8, 4, 2)
             .Build());
    // Alpha taken from the second output's red channel, and the colour inverted.
    SubstanceShuffle shuffle = Identity(10);
    shuffle.channels[3] = {11, 0, 0.0f, 1.0f};
    for (int c = 0; c < 3; ++c)
        shuffle.channels[c].value0 = 1.0f, shuffle.channels[c].value1 = 0.0f;
    // Without this flag the swapped values set above would be ignored and the colour would stay as
    // it is.
    shuffle.remap = 1;
    const uint32_t formatted = Format(shuffle, kSubstancePixelFormatRGBA8, 0);
    EXPECT_EQ(12u, formatted);
    // After the clear only output 10 is chosen, which brings its copy 12 along. Output 11 still
    // feeds the copy's alpha although it is not exposed itself.
    ASSERT_EQ(0u, substanceLinkerHandleSelectOutputs(m_Linker, kSubstanceSelectClear, 0));
    ASSERT_EQ(0u, substanceLinkerHandleSelectOutputs(m_Linker, kSubstanceSelectOne, 10));
    EXPECT_EQ(kSubstanceErrorUnknownUID, substanceLinkerHandleSelectOutputs(m_Linker, kSubstanceSelectOne, 99));
    LinkAndOpen();
    EXPECT_EQ((std::vector<uint32_t>{10, 12}), ExposedOutputs()) << "an output and its formatted copy";
    uint32_t unselected = 11;
    EXPECT_EQ(kSubstanceErrorNotSelected,
              substanceHandlePushOutputs(m_Handle, kSubstancePushOutputs, &unselected, 1, 0));

    Compute({12});
    ASSERT_EQ(1u, m_Delivered.size());
    const GeneratedOutput& output = m_Delivered[0].output;
    EXPECT_EQ(8, output.width);
    EXPECT_EQ(4, output.height);
    EXPECT_EQ(0, output.mipCount) << "the full chain, as asked";
    ASSERT_EQ(ImageBytes(output, 1), m_Delivered[0].bytes.size());
    const std::vector<uint8_t> pixel(m_Delivered[0].bytes.begin(), m_Delivered[0].bytes.begin() + 4);
    // The inverted colour is 0.8, 0.6 and 0.4, which gives 204, 153 and 102. Alpha is output 11's
    // red, 1.0 mapped to itself, so 255 and not the 0.8 of output 10.
    EXPECT_EQ((std::vector<uint8_t>{204, 153, 102, 255}), pixel);
}

TEST_F(SubstanceKit, ConstantInputsAreFixedAndHiddenWhileOthersAreSetByIndex)
{
    Push(SubstanceAssemblyBuilder()
             .IntInput(1, kSubstanceInputInteger2, 2, 1)
             .FloatInput(2, kSubstanceInputFloat4, 0, 0, 0, 1)
             .FloatInput(3, kSubstanceInputFloat4, 1, 1, 1, 1)
             .Output(5, kSubstancePatternGradient, 16, 16, 2, 3, 1)
             .Build());
    // As log2 sizes, 3 and 2 give 8 x 4. The input's default of 2 and 1 would give 4 x 2 and the
    // output record says 16 x 16, so the size checked below can come only from this constant.
    const int32_t size[4] = {3, 2, 0, 0};
    ASSERT_EQ(0u, substanceLinkerHandleSetConstInput(m_Linker, 1, size));
    EXPECT_EQ(kSubstanceErrorUnknownUID, substanceLinkerHandleSetConstInput(m_Linker, 77, size));
    const uint32_t formatted = Format(Identity(5), kSubstancePixelFormatRGBA8, 2);
    LinkAndOpen();

    uint32_t uid = 0, type = 0;
    const void* value = nullptr;
    ASSERT_EQ(0u, substanceHandleGetInputDesc(m_Handle, 0, &uid, &type, &value));
    EXPECT_EQ(2u, uid) << "the constant size input is not exposed";
    EXPECT_EQ(uint32_t(kSubstanceInputFloat4), type);
    // Inputs 2 and 3 sit at indices 0 and 1, so index 2 is the first one out of range.
    EXPECT_EQ(kSubstanceErrorIndexOutOfRange, substanceHandleGetInputDesc(m_Handle, 2, &uid, &type, &value));

    const float red[4] = {1, 0, 0, 1};
    // A refused value must not be counted: valuesSet is expected to be 1 at the end, from the next
    // call alone.
    EXPECT_EQ(kSubstanceErrorTypeMismatch, substanceHandleSetInput(m_Handle, 0, 0, kSubstanceInputInteger, red, 0));
    ASSERT_EQ(0u, substanceHandleSetInput(m_Handle, 0, 0, kSubstanceInputFloat4, red, 0));
    // A hint carries no value, and it counts under hintsSet instead of valuesSet.
    ASSERT_EQ(0u, substanceHandleSetInput(m_Handle, kSubstanceSetInputHint, 1, kSubstanceInputFloat4, nullptr, 0));

    Compute({formatted});
    ASSERT_EQ(1u, m_Delivered.size());
    const GeneratedOutput& output = m_Delivered[0].output;
    EXPECT_EQ(8, output.width) << "log2 sizes from the fixed input";
    EXPECT_EQ(4, output.height);
    EXPECT_EQ(2, output.mipCount);
    ASSERT_EQ(ImageBytes(output, 2), m_Delivered[0].bytes.size());
    EXPECT_EQ(255, m_Delivered[0].bytes[0]) << "left column: the red set at run time";
    EXPECT_EQ(0, m_Delivered[0].bytes[1]);
    // Byte 29 is the green of the eighth pixel in the top row. Green tells the two ends apart,
    // since red is 255 in both colours.
    EXPECT_EQ(255, m_Delivered[0].bytes[7 * 4 + 1]) << "right column: white";
    SubstanceHandleStats stats;
    ASSERT_EQ(0u, substanceHandleGetStats(m_Handle, &stats));
    EXPECT_EQ(1u, stats.valuesSet);
    EXPECT_EQ(1u, stats.hintsSet);
    EXPECT_EQ(1u, stats.computedOutputs);
}

TEST_F(SubstanceKit, FloatOutputsMipsAndTheMemoryBudget)
{
    Push(SubstanceAssemblyBuilder()
             .IntInput(1, kSubstanceInputInteger, 7)
             .Output(2, kSubstancePatternNoise, 4, 4, 1)
             .Build());
    const uint32_t formatted = Format(Identity(2), kSubstancePixelFormatRGBAFloat, 0);
    // The linker takes this format code and the output can even be pushed; the refusal comes when
    // the computation starts.
    const uint32_t compressed = Format(Identity(2), 17, 1);
    LinkAndOpen();
    Compute({formatted});
    ASSERT_EQ(1u, m_Delivered.size());
    // A copy, because the next Compute clears m_Delivered.
    const std::vector<uint8_t> first = m_Delivered[0].bytes;
    float alpha = 0.0f;
    // A texel is four floats, so the first pixel's alpha starts at byte 12.
    std::memcpy(&alpha, first.data() + 12, 4);
    EXPECT_EQ(1.0f, alpha);
    Compute({formatted});
    EXPECT_EQ(first, m_Delivered[0].bytes) << "deterministic";

    uint32_t uid = compressed;
    ASSERT_EQ(0u, substanceHandlePushOutputs(m_Handle, kSubstancePushOutputs, &uid, 1, 0));
    EXPECT_EQ(kSubstanceErrorFormatUnsupported, substanceHandleStart(m_Handle, 0));

    uint8_t record[kSubstanceMemoryBudgetRecordSize] = {};
    // Nonzero bytes give the comparison below its meaning, as the stored budget starts out all
    // zeros.
    record[4] = 9;
    record[72] = 1;
    ASSERT_EQ(0u, substanceHandleSetMemoryBudget(m_Handle, 0, record, nullptr, 0));
    SubstanceHandleStats stats;
    ASSERT_EQ(0u, substanceHandleGetStats(m_Handle, &stats));
    EXPECT_EQ(0, std::memcmp(record, stats.budget, sizeof(record)));
    EXPECT_EQ(1u, stats.budgetsSet);
}

TEST_F(SubstanceKit, CorruptAssembliesAndBlocksAreRefused)
{
    std::vector<uint8_t> good = SubstanceAssemblyBuilder().Output(2, kSubstancePatternSolid, 4, 4).Build();
    // The assembly is ten words long; dropping the last four bytes cuts off the output's size
    // input.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 4);
    std::vector<uint8_t> hugeCount = good;
    // Bytes 4 to 7 are the input count, low byte first. It becomes 0x7F0000FF, far more inputs
    // than 40 bytes can hold.
    hugeCount[4] = 0xFF;
    hugeCount[7] = 0x7F;
    // The patterns end at 3, so 9 is out of range while the rest of the assembly is well formed.
    std::vector<uint8_t> badPattern = SubstanceAssemblyBuilder().Output(2, 9, 4, 4).Build();
    for (const std::vector<uint8_t>* bad : {&truncated, &hugeCount, &badPattern})
        EXPECT_EQ(kSubstanceErrorCorruptData,
                  substanceLinkerHandlePushAssemblyMemory(m_Linker, bad->data(), bad->size()));
    EXPECT_EQ(kSubstanceErrorCorruptData, substanceLinkerHandlePushAssemblyMemory(m_Linker, nullptr, 0));
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    // The refused pushes must leave nothing behind in the linker handle.
    EXPECT_EQ(kSubstanceErrorNothingToLink, substanceLinkerHandleLink(m_Linker, &bytes, &size));

    Push(good);
    ASSERT_EQ(0u, substanceLinkerHandleLink(m_Linker, &bytes, &size));
    // An aligned copy of its own lets the test pass a wrong size and a shifted start, which
    // LinkAndOpen cannot do.
    alignas(16) uint8_t copy[256] = {};
    ASSERT_LE(size, sizeof(copy));
    std::memcpy(copy, bytes, size);
    SubstanceHandle* handle = nullptr;
    EXPECT_EQ(kSubstanceErrorCorruptData, substanceHandleInit(&handle, m_Context, copy, size - 1, nullptr));
    // The shifted block is wrong in its content too, so getting the argument error shows that
    // alignment is judged before content.
    EXPECT_EQ(kSubstanceErrorArgument, substanceHandleInit(&handle, m_Context, copy + 1, size - 1, nullptr))
        << "the block must be 16-byte aligned";
    EXPECT_EQ(nullptr, handle);
}
} // namespace
