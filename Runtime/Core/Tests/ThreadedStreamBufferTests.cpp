/*
 * Exercises a byte stream that passes items from one writer to one reader, either through a fixed
 * ring shared by two threads or through a growable or read-only block. The writer places items and
 * submits them to make them visible; the reader takes them in the same order with the same sizes
 * and alignments, then releases them so that their room can be reused. No layout information
 * travels with plain items, so both sides must derive the same placement. The tests cover that
 * agreement, the sleeping and waking of both sides, batched publication, growth and the handling
 * of misuse.
 */
#include "Runtime/Core/Threads/ThreadedStreamBuffer.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Threads/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

namespace
{
typedef ThreadedStreamBuffer::size_type size_type;

// Runs a function on an engine thread; joined at the latest when destroyed.
class FunctionThread
{
public:
    // Starts the thread while the object is being built, with this as its context. That works
    // because m_Thread is the last member, so m_Body is ready before Run can call Entry, and it
    // also means the object must not move.
    explicit FunctionThread(std::function<void()> body) : m_Body(std::move(body))
    {
        m_Thread.SetName("StreamTest");
        m_Started = m_Thread.Run(&Entry, this);
    }
    ~FunctionThread() { Join(); }
    // Waits without raising the quit flag, so the body has to end by itself. Bodies here capture
    // locals by reference, which is why the buffer and the flags are declared before the
    // FunctionThread that uses them. The destructor calls this again after an explicit Join and
    // then finds nothing to wait for.
    void Join() { m_Thread.WaitForExit(kThreadWaitNone); }
    bool Started() const { return m_Started; }

private:
    static void* Entry(void* self)
    {
        static_cast<FunctionThread*>(self)->m_Body();
        return nullptr;
    }
    std::function<void()> m_Body;
    bool m_Started = false;
    Thread m_Thread;
};

// Polls until the condition holds or ten seconds have passed. Returning false turns a missed
// wake-up into a failed check with a message rather than a hang at this point.
template <typename Condition> bool WaitFor(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Thread::Sleep(0.0002);
    }
    return true;
}

// Small deterministic generator so both sides can derive the same item sequence.
struct Sequence
{
    uint32_t state;
    // The state wraps modulo 2^32, and the shift drops the low eight bits, which repeat with short
    // periods in a generator of this kind. From state 1 the next state is 1015568748 and the
    // result 3967065, so the first command below has 3967065 % 301 = 186 bytes.
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// The sleep notifications and the spin callback take no context, so they count here.
std::atomic<int> s_WriterSleeps{0};
std::atomic<int> s_ReaderSleeps{0};
std::atomic<int> s_ReaderWakes{0};
std::atomic<int> s_SpinCalls{0};
// Holds -1 until a reader has gone to sleep, then the number of spin calls counted at its latest
// sleep.
std::atomic<int> s_SpinCallsAtSleep{-1};

void CountWriterSleep(bool sleeping)
{
    if (sleeping)
        s_WriterSleeps.fetch_add(1);
}

void CountReaderSleep(bool sleeping)
{
    if (sleeping)
    {
        // Stored before the sleep count goes up, so a test that has seen the count rise also sees
        // this value.
        s_SpinCallsAtSleep.store(s_SpinCalls.load());
        s_ReaderSleeps.fetch_add(1);
    }
    else
    {
        s_ReaderWakes.fetch_add(1);
    }
}

bool BusyForAWhile()
{
    // fetch_add returns the old value, so the 1 makes this the number of the current call: calls 1
    // to 20000 report work and call 20001 is the first idle one.
    return s_SpinCalls.fetch_add(1) + 1 <= 20000;
}

// The counters outlive a single test, so each test that waits on them resets them first, before it
// starts its own thread.
void ResetCounters()
{
    s_WriterSleeps = 0;
    s_ReaderSleeps = 0;
    s_ReaderWakes = 0;
    s_SpinCalls = 0;
    s_SpinCallsAtSleep = -1;
}

// The 16-byte alignment forces padding after the smaller items: following 8 bytes of header at the
// start of the ring, it begins at offset 16 and not at 8.
struct alignas(16) Wide
{
    uint64_t low;
    uint64_t high;
};
} // namespace

// Commands of varying length and alignment; the reader derives each command's layout from the
// same sequence, so a disagreement on item placement shows up as wrong values, not as a hang.
TEST(ThreadedStreamBuffer, ProducerAndConsumerAgreeOnManyVariableItems)
{
    constexpr uint32_t kCommands = 20000;
    ThreadedStreamBuffer buffer;
    // The ring is small against the traffic: 20000 commands averaging about 150 payload bytes lap
    // it hundreds of times, so items meet its end at many different offsets.
    ASSERT_TRUE(buffer.Create(ThreadedStreamBuffer::kModeThreaded, 4096));

    FunctionThread writer(
        [&]
        {
            Sequence sequence{1};
            for (uint32_t i = 0; i < kCommands; ++i)
            {
                const uint32_t length = sequence.Next() % 301;
                buffer.WriteValueType<uint32_t>(i);
                buffer.WriteValueType<uint32_t>(length);
                if (i % 3 == 0)
                    buffer.WriteValueType<double>(i * 0.5);
                if (i % 5 == 0)
                    buffer.WriteValueType(Wide{i, ~uint64_t(i)});
                // The bytes are filled in place before the next call on the buffer, because a
                // submit, or a later write that has to sleep, may publish them. The length can be
                // 0, and then neither side touches the pointer.
                uint8_t* bytes = static_cast<uint8_t*>(buffer.GetWriteDataPointer(length, 4));
                for (uint32_t k = 0; k < length; ++k)
                    bytes[k] = static_cast<uint8_t>(i + k);
                if (i % 4 == 3)
                    buffer.WriteSubmitData();
            }
            // With 20000 commands the last one, i = 19999, was already submitted by the branch
            // above, since 19999 % 4 = 3. This call covers counts that do not end on a multiple of
            // four.
            buffer.WriteSubmitData();
        });
    ASSERT_TRUE(writer.Started());

    // Starting from the writer's seed gives the same lengths without asking the stream for them;
    // the length in the stream is only checked against this one.
    Sequence sequence{1};
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < kCommands; ++i)
    {
        const uint32_t length = sequence.Next() % 301;
        wrong += buffer.ReadValueType<uint32_t>() != i;
        wrong += buffer.ReadValueType<uint32_t>() != length;
        if (i % 3 == 0)
            wrong += buffer.ReadValueType<double>() != i * 0.5;
        if (i % 5 == 0)
        {
            const Wide wide = buffer.ReadValueType<Wide>();
            wrong += wide.low != i || wide.high != ~uint64_t(i);
        }
        const uint8_t* bytes = static_cast<const uint8_t*>(buffer.GetReadDataPointer(length, 4));
        for (uint32_t k = 0; k < length; ++k)
            wrong += bytes[k] != static_cast<uint8_t>(i + k);
        // Releasing comes after the byte comparison, because the writer may overwrite released
        // room at once.
        buffer.ReadReleaseData();
        if (wrong != 0)
        {
            ADD_FAILURE() << "command " << i << " read back wrong";
            break;
        }
    }
    writer.Join();
    EXPECT_EQ(0u, wrong);
}

TEST(ThreadedStreamBuffer, StreamingTransferMovesEveryByte)
{
    struct Case
    {
        size_type chunk;
        bool skip;
    };
    // Default chunk (half the ring), a small one, one larger than the ring, and skipping.
    const Case cases[] = {{0, false}, {1000, false}, {3 * 65536, false}, {1000, true}};
    // The odd 13 bytes leave a short last piece: 4194317 bytes are 128 pieces of 32768 and 13
    // more, or 4194 pieces of 1000 and 317 more.
    constexpr size_type kSize = 4 * 1024 * 1024 + 13;
    std::vector<uint8_t> source(kSize);
    Sequence sequence{7};
    for (uint8_t& byte : source)
        byte = static_cast<uint8_t>(sequence.Next());

    for (const Case& c : cases)
    {
        ThreadedStreamBuffer buffer;
        ASSERT_TRUE(buffer.Create(ThreadedStreamBuffer::kModeThreaded, 65536));
        EXPECT_EQ(32768u, buffer.GetStreamingChunkSize());
        FunctionThread writer(
            [&]
            {
                buffer.WriteValueType<uint32_t>(0xC0FFEEu);
                // The alignment and the chunk size are not sent along, so the reader passes the
                // same 16 and c.chunk.
                buffer.WriteStreamingData(source.data(), kSize, 16, c.chunk);
                buffer.WriteValueType<uint32_t>(0xBEEFu);
                buffer.WriteSubmitData();
            });
        ASSERT_TRUE(writer.Started());

        std::vector<uint8_t> target(c.skip ? 0 : kSize, 0);
        EXPECT_EQ(0xC0FFEEu, buffer.ReadValueType<uint32_t>());
        // A null target skips the data but still walks through all of it, which lets the writer
        // finish a transfer far larger than the ring.
        buffer.ReadStreamingData(c.skip ? nullptr : target.data(), kSize, 16, c.chunk);
        // This marker was written right behind the streamed bytes, so reading it correctly shows
        // that the reader ended at the same position as the writer, also when skipping.
        EXPECT_EQ(0xBEEFu, buffer.ReadValueType<uint32_t>()) << "chunk " << c.chunk;
        buffer.ReadReleaseData();
        writer.Join();
        if (!c.skip)
        {
            EXPECT_TRUE(target == source) << "chunk " << c.chunk;
        }
    }
}

// One thread plays both sides so that every placement is known.
TEST(ThreadedStreamBuffer, ItemThatDoesNotFitStartsTheNextLapOnBothSides)
{
    ThreadedStreamBuffer buffer;
    ASSERT_TRUE(buffer.Create(ThreadedStreamBuffer::kModeThreaded, 64));
    const char* base = static_cast<const char*>(buffer.GetReadBufferData());
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(base) % 64);

    // Writes one item and publishes it at once, then returns its address so that the caller can
    // compare it with base.
    auto write = [&](size_type size, char fill)
    {
        char* target = static_cast<char*>(buffer.GetWriteDataPointer(size, 4));
        for (size_type i = 0; target != nullptr && i < size; ++i)
            target[i] = fill;
        buffer.WriteSubmitData();
        return static_cast<const char*>(target);
    };
    auto read = [&](size_type size, char fill)
    {
        const char* source = static_cast<const char*>(buffer.GetReadDataPointer(size, 4));
        for (size_type i = 0; source != nullptr && i < size; ++i)
            EXPECT_EQ(fill, source[i]) << "byte " << i << " of '" << fill << "'";
        return source;
    };

    EXPECT_EQ(base, write(24, 'a'));
    EXPECT_EQ(base + 24, write(24, 'b'));
    EXPECT_EQ(base, read(24, 'a'));
    EXPECT_EQ(base + 24, read(24, 'b'));
    // Gives back the first 48 bytes. Without it the next write would find the start of the ring
    // still occupied, and with a single thread nobody could ever free it.
    buffer.ReadReleaseData();

    // Items are not split across the end: 48 + 24 = 72 exceeds 64, so bytes 48 to 63 stay unused
    // and the item goes to offset 0. The reader skips the same gap by making the same calculation.
    EXPECT_EQ(base, write(24, 'c')) << "48 + 24 passes the end: next lap";
    EXPECT_EQ(base, read(24, 'c'));
    buffer.ReadReleaseData();
    // 24 + 40 = 64 touches the end without passing it. The following 4 bytes then wrap to offset
    // 0, room that the release of 'c' has just freed.
    EXPECT_EQ(base + 24, write(40, 'd')) << "an item ending exactly at the end stays";
    EXPECT_EQ(base, write(4, 'e'));
    EXPECT_EQ(base + 24, read(40, 'd'));
    EXPECT_EQ(base, read(4, 'e'));
    buffer.ReadReleaseData();
}

TEST(ThreadedStreamBuffer, WriterBlockedOnAFullRingWakesWhenTheReaderReleases)
{
    ResetCounters();
    // 64 items of 16 bytes are 1024 bytes, four times the ring, so the writer has to block as long
    // as nothing is released.
    constexpr uint64_t kItems = 64;
    ThreadedStreamBuffer buffer;
    ASSERT_TRUE(buffer.Create(ThreadedStreamBuffer::kModeThreaded, 256));
    buffer.SetWriterSleepNotification(&CountWriterSleep);
    std::atomic<bool> finished{false};
    FunctionThread writer(
        [&]
        {
            for (uint64_t i = 0; i < kItems; ++i)
            {
                buffer.WriteValueType(Wide{i, i * 3});
                buffer.WriteSubmitData();
            }
            finished = true;
        });
    ASSERT_TRUE(writer.Started());

    // Nothing is read until the writer is known to sleep, so the releases in the loop below must
    // really wake it.
    ASSERT_TRUE(WaitFor([] { return s_WriterSleeps.load() > 0; })) << "the writer never went to sleep";
    EXPECT_FALSE(finished.load());
    for (uint64_t i = 0; i < kItems; ++i)
    {
        const Wide wide = buffer.ReadValueType<Wide>();
        EXPECT_EQ(i, wide.low);
        EXPECT_EQ(i * 3, wide.high);
        // Releasing after each item hands room back 16 bytes at a time.
        buffer.ReadReleaseData();
    }
    writer.Join();
    EXPECT_TRUE(finished.load());
}

// A writer that fills the ring without submitting anything must still make its whole items
// visible before it sleeps, or neither side could move again.
TEST(ThreadedStreamBuffer, WriterThatNeverSubmittedPublishesWholeItemsBeforeSleeping)
{
    ResetCounters();
    constexpr uint64_t kItems = 64;
    ThreadedStreamBuffer buffer;
    ASSERT_TRUE(buffer.Create(ThreadedStreamBuffer::kModeThreaded, 256));
    FunctionThread writer(
        [&]
        {
            // Sixteen items fill the 256 bytes, so the submit after the loop cannot be reached
            // until the reader has taken some. The reader in turn can only get items that the
            // blocked write itself has published.
            for (uint64_t i = 0; i < kItems; ++i)
                buffer.WriteValueType(Wide{i, i + 7});
            buffer.WriteSubmitData();
        });
    ASSERT_TRUE(writer.Started());
    for (uint64_t i = 0; i < kItems; ++i)
    {
        const Wide wide = buffer.ReadValueType<Wide>();
        EXPECT_EQ(i, wide.low);
        EXPECT_EQ(i + 7, wide.high);
        buffer.ReadReleaseData();
    }
    writer.Join();
}

// The reader also gets a wake-up that carries no data first: it must go back to sleep and still
// be woken by the next publication.
TEST(ThreadedStreamBuffer, ReaderBlockedOnAnEmptyRingWakesOnTheNextPublication)
{
    ResetCounters();
    ThreadedStreamBuffer buffer;
    ASSERT_TRUE(buffer.Create(ThreadedStreamBuffer::kModeThreaded, 256));
    buffer.SetReaderSleepNotification(&CountReaderSleep);
    std::atomic<uint32_t> value{0};
    std::atomic<bool> finished{false};
    FunctionThread reader(
        [&]
        {
            value = buffer.ReadValueType<uint32_t>();
            buffer.ReadReleaseData();
            finished = true;
        });
    ASSERT_TRUE(reader.Started());

    ASSERT_TRUE(WaitFor([] { return s_ReaderSleeps.load() > 0; })) << "the reader never went to sleep";
    buffer.WakeReader();
    // A second sleep is proof that the reader woke, found nothing and went back to waiting.
    ASSERT_TRUE(WaitFor([] { return s_ReaderSleeps.load() > 1; })) << "a wake-up without data must not end the read";
    EXPECT_FALSE(finished.load());

    buffer.WriteValueType<uint32_t>(42);
    buffer.WriteSubmitData();
    // The outcome is stored before the rescue loop below, which would otherwise hide a missed
    // wake-up by ending the read itself.
    const bool woke = WaitFor([&] { return finished.load(); });
    EXPECT_TRUE(woke) << "the publication did not wake the sleeping reader";
    while (!finished.load())
    {
        buffer.WakeReader(); // free the reader so that the test can end
        Thread::Sleep(0.001);
    }
    reader.Join();
    EXPECT_EQ(42u, value.load());
    // Compared after the join, when both counts are final: each reported sleep must have its
    // matching wake report, the one without data included.
    EXPECT_EQ(s_ReaderSleeps.load(), s_ReaderWakes.load());
}

// A batched submit publishes once a quarter of a small ring (at most 4 KB) is unpublished, and
// at once when the reader sleeps waiting; a plain submit publishes whatever is written.
TEST(ThreadedStreamBuffer, BatchedSubmitsPublishOnceABatchHasGatheredOrTheReaderSleeps)
{
    // Expected batch sizes: 256 / 4 = 64 bytes for the small ring, while 65536 / 4 = 16384 is
    // capped at 4096.
    const struct
    {
        size_type ring;
        size_type batch;
    } rings[] = {{256, 64}, {1 << 16, 4096}};
    for (const auto& ring : rings)
    {
        SCOPED_TRACE(ring.ring);
        ThreadedStreamBuffer buffer;
        ASSERT_TRUE(buffer.Create(ThreadedStreamBuffer::kModeThreaded, ring.ring));
        size_type written = 0;
        // Stops one value short of a batch. For the 64-byte batch it writes 15 values, 60 bytes,
        // with nothing published; the sixteenth below reaches 64 and publishes them all together.
        while (written + 4 < ring.batch)
        {
            buffer.WriteValueType<uint32_t>(written);
            written += 4;
            buffer.WriteSubmitDataBatched();
            ASSERT_EQ(0u, buffer.GetPublishedSize()) << written;
        }
        buffer.WriteValueType<uint32_t>(written);
        written += 4;
        buffer.WriteSubmitDataBatched();
        EXPECT_EQ(written, buffer.GetPublishedSize());
        // These 4 bytes begin a new batch, so the published size stays where it was until the
        // plain submit.
        buffer.WriteValueType<uint32_t>(written);
        buffer.WriteSubmitDataBatched();
        EXPECT_EQ(written, buffer.GetPublishedSize());
        buffer.WriteSubmitData();
        EXPECT_EQ(written + 4, buffer.GetPublishedSize());
    }

    ResetCounters();
    ThreadedStreamBuffer buffer;
    ASSERT_TRUE(buffer.Create(ThreadedStreamBuffer::kModeThreaded, 1 << 16));
    buffer.SetReaderSleepNotification(&CountReaderSleep);
    std::atomic<uint32_t> value{0};
    std::atomic<bool> finished{false};
    FunctionThread reader(
        [&]
        {
            value = buffer.ReadValueType<uint32_t>();
            buffer.ReadReleaseData();
            finished = true;
        });
    ASSERT_TRUE(reader.Started());
    // The write must come after the reader sleeps. The 4 bytes are far below the 4096-byte batch,
    // so the sleeping reader is the only reason for the batched submit to publish them.
    ASSERT_TRUE(WaitFor([] { return s_ReaderSleeps.load() > 0; })) << "the reader never went to sleep";
    buffer.WriteValueType<uint32_t>(7);
    buffer.WriteSubmitDataBatched();
    const bool woke = WaitFor([&] { return finished.load(); });
    EXPECT_TRUE(woke) << "a batched submit left the sleeping reader waiting";
    if (!woke)
        buffer.WriteSubmitData(); // free the reader so that the test can end
    reader.Join();
    EXPECT_EQ(7u, value.load());
}

TEST(ThreadedStreamBuffer, SpinCallbackThatDidWorkRestartsTheSpin)
{
    ResetCounters();
    ThreadedStreamBuffer buffer;
    ASSERT_TRUE(buffer.Create(ThreadedStreamBuffer::kModeThreaded, 256));
    buffer.SetReaderSleepNotification(&CountReaderSleep);
    // Each true result starts the spin over, so the reader may sleep only after kSpinCount idle
    // calls in a row. The callback turns idle after 20000 calls, which makes the count at the
    // first sleep exact.
    buffer.SetReaderSpinCallback(&BusyForAWhile);
    std::atomic<uint32_t> value{0};
    FunctionThread reader(
        [&]
        {
            value = buffer.ReadValueType<uint32_t>();
            buffer.ReadReleaseData();
        });
    ASSERT_TRUE(reader.Started());

    ASSERT_TRUE(WaitFor([] { return s_ReaderSleeps.load() > 0; }));
    // 20000 calls that did work, then a full spin of idle ones.
    EXPECT_EQ(20000 + ThreadedStreamBuffer::kSpinCount, s_SpinCallsAtSleep.load());
    buffer.WriteValueType<uint32_t>(7);
    buffer.WriteSubmitData();
    reader.Join();
    EXPECT_EQ(7u, value.load());
}

TEST(ThreadedStreamBuffer, GrowableBufferGrowsToFourKilobytesThenDoublesOrFitsExactly)
{
    struct Step
    {
        size_type size;
        size_type end;
        size_type capacity;
    };
    // The new capacity is the largest of 4096, twice the old capacity and the end of the item.
    // Writing 5000 bytes ends at 5004, and 2 * 4096 = 8192 is enough. Writing 14996 more ends at
    // 20000, beyond 2 * 8192 = 16384, so the capacity becomes exactly 20000. The last 4 bytes
    // double it to 40000.
    const Step steps[] = {
        {4, 4, 4096},          // first write into an empty buffer
        {5000, 5004, 8192},    // twice the capacity is larger than the end
        {14996, 20000, 20000}, // the end is beyond twice the capacity
        {4, 20004, 40000},
    };
    ThreadedStreamBuffer buffer;
    ASSERT_TRUE(buffer.Create(ThreadedStreamBuffer::kModeGrowable, 0));
    EXPECT_EQ(0u, buffer.GetAllocatedSize());
    for (size_t s = 0; s < sizeof(steps) / sizeof(steps[0]); ++s)
    {
        // The pointer is used only within its own step, since the next write may grow the buffer
        // and move its contents.
        uint8_t* target = static_cast<uint8_t*>(buffer.GetWriteDataPointer(steps[s].size, 4));
        ASSERT_NE(nullptr, target);
        // Each step starts its pattern 31 higher than the one before, so bytes that end up in the
        // wrong item after growth are noticed.
        for (size_type i = 0; i < steps[s].size; ++i)
            target[i] = static_cast<uint8_t>(s * 31 + i);
        EXPECT_EQ(steps[s].end, buffer.GetCurrentSize()) << "step " << s;
        EXPECT_EQ(steps[s].capacity, buffer.GetAllocatedSize()) << "step " << s;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(buffer.GetReadBufferData()) % 64);
    }

    // Growth kept everything; a read-only view sees it all, then nothing more.
    ConsoleCapture log;
    ThreadedStreamBuffer view(buffer.GetReadBufferData(), buffer.GetCurrentSize());
    EXPECT_EQ(ThreadedStreamBuffer::kModeReadOnly, view.GetMode());
    uint32_t wrong = 0;
    for (size_t s = 0; s < sizeof(steps) / sizeof(steps[0]); ++s)
    {
        const uint8_t* source = static_cast<const uint8_t*>(view.GetReadDataPointer(steps[s].size, 4));
        ASSERT_NE(nullptr, source);
        for (size_type i = 0; i < steps[s].size; ++i)
            wrong += source[i] != static_cast<uint8_t>(s * 31 + i);
    }
    EXPECT_EQ(0u, wrong);
    EXPECT_EQ("", log.Text());
    // The stream is used up, so the read yields 0 and logs the range it asked for.
    EXPECT_EQ(0u, view.ReadValueType<uint32_t>());
    EXPECT_TRUE(log.Contains("reading bytes 20004 to 20008 of a read-only stream of 20004 bytes")) << log.Text();

    // The same thread may also read the growable buffer itself, and write it again from the start.
    uint8_t first[4];
    // No submit came before this read: in growable mode written data can be read directly. The
    // expected 0 and 3 are the first step's pattern, where s is 0 and each byte equals its index.
    EXPECT_TRUE(buffer.ReadData(first, 4));
    EXPECT_EQ(0u, first[0]);
    EXPECT_EQ(3u, first[3]);
    // Only the position goes back to 0; the 40000 bytes stay allocated for the next use.
    buffer.ResetWritePosition();
    EXPECT_EQ(0u, buffer.GetCurrentSize());
    EXPECT_EQ(40000u, buffer.GetAllocatedSize());
}

TEST(ThreadedStreamBuffer, MisuseIsLoggedAndTheStreamStaysUsable)
{
    ConsoleCapture log;

    ThreadedStreamBuffer unusable;
    EXPECT_FALSE(unusable.Create(ThreadedStreamBuffer::kModeThreaded, 0));
    EXPECT_TRUE(log.Contains("a threaded buffer cannot have 0 bytes"));

    // An item larger than the ring would wait forever for room.
    ThreadedStreamBuffer ring;
    ASSERT_TRUE(ring.Create(ThreadedStreamBuffer::kModeThreaded, 64));
    // Refused with a null pointer before anything moves. The reader's request for 100 bytes is
    // refused likewise, which is why the 5 written in between can still be read.
    EXPECT_EQ(nullptr, ring.GetWriteDataPointer(100, 4));
    EXPECT_TRUE(log.Contains("an item of 100 bytes does not fit in a ring of 64 bytes"));
    ring.WriteValueType<uint32_t>(5);
    ring.WriteSubmitData();
    EXPECT_EQ(nullptr, ring.GetReadDataPointer(100, 4));
    EXPECT_EQ(5u, ring.ReadValueType<uint32_t>()) << "the refused item did not move either side";

    const uint32_t words[2] = {1, 2};
    ThreadedStreamBuffer view(words, sizeof(words));
    EXPECT_EQ(nullptr, view.GetWriteDataPointer(4, 4));
    EXPECT_TRUE(log.Contains("cannot write into a read-only stream"));
    EXPECT_EQ(1u, view.ReadValueType<uint32_t>());
    EXPECT_EQ(2u, view.ReadValueType<uint32_t>());
    // Both words are consumed, so an 8-byte read at offset 8 of 8 passes the end and gives a zero
    // value.
    EXPECT_EQ(0u, view.ReadValueType<uint64_t>());
    EXPECT_EQ(1u, words[0]) << "the view never writes its data";

    // A reader expecting fewer streamed bytes than were sent gets what fits and stays in step.
    ThreadedStreamBuffer grown;
    ASSERT_TRUE(grown.Create(ThreadedStreamBuffer::kModeGrowable, 0));
    uint8_t sent[100];
    // Starting at 1 keeps each sent byte different from the zeros in received, so a byte that was
    // not written can be recognised.
    for (int i = 0; i < 100; ++i)
        sent[i] = static_cast<uint8_t>(i + 1);
    grown.WriteStreamingData(sent, 100);
    grown.WriteValueType<uint32_t>(0xABCDu);
    uint8_t received[60] = {};
    // The target has ten bytes more than the requested 50, and received[50] must stay 0. The 50
    // surplus bytes are passed over in the stream, so the next read finds the marker and not
    // streamed data.
    grown.ReadStreamingData(received, 50);
    EXPECT_TRUE(log.Contains("streaming data of 100 bytes read as 50 bytes"));
    EXPECT_EQ(50, received[49]);
    EXPECT_EQ(0, received[50]) << "nothing is written past the caller's size";
    EXPECT_EQ(0xABCDu, grown.ReadValueType<uint32_t>());
}
