/*
 * Carries the slow paths of a stream whose fast paths are inline in the header: an item that
 * passes its side's private limit comes here. HandleWriteOverflow and HandleReadOverflow move the
 * item to the next lap if needed, then refresh the limit from the other side's shared total, first
 * spinning, then sleeping on a semaphore. Totals count bytes over all laps, so ring room and
 * readable bytes are plain differences. Create or the view constructor must supply the storage
 * before items can pass, and streaming transfers are built from ordinary items published chunk by
 * chunk.
 */
#include "Runtime/Core/Threads/ThreadedStreamBuffer.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/AtomicOps.h"
#include "Runtime/Core/Threads/Semaphore.h"

namespace
{
// Item offsets are rounded relative to the start of the buffer, so an address is only as aligned
// as the buffer itself. Items asking for more than 64 would not get it.
constexpr size_t kBufferAlignment = 64;

const char* ModeName(ThreadedStreamBuffer::Mode mode)
{
    switch (mode)
    {
    case ThreadedStreamBuffer::kModeThreaded:
        return "threaded";
    case ThreadedStreamBuffer::kModeReadOnly:
        return "read-only";
    case ThreadedStreamBuffer::kModeGrowable:
        return "growable";
    }
    return "unknown";
}

// Only a ring has a reader on another thread to spare the fences; a batch stays well inside it.
ThreadedStreamBuffer::size_type SubmitBatch(ThreadedStreamBuffer::Mode mode, ThreadedStreamBuffer::size_type capacity)
{
    // With a batch of 0 the unpublished byte count is never below it, so WriteSubmitDataBatched
    // then publishes on each call.
    if (mode != ThreadedStreamBuffer::kModeThreaded)
        return 0;
    // A ring of 1024 bytes publishes every 256 bytes, one of 65536 bytes every 4096.
    return capacity / 4 < ThreadedStreamBuffer::kSubmitBatch ? capacity / 4 : ThreadedStreamBuffer::kSubmitBatch;
}
} // namespace

// A new stream is a ring of capacity 0 without semaphores. Until Create runs, an item that takes
// bytes is rejected as larger than the ring, before either semaphore could be touched.
ThreadedStreamBuffer::ThreadedStreamBuffer(MemoryLabel label)
    : m_Mode(kModeThreaded), m_Buffer(nullptr), m_Label(label), m_OwnsBuffer(false), m_WriterSemaphore(nullptr),
      m_ReaderSemaphore(nullptr), m_WriterSleepNotification(nullptr), m_ReaderSleepNotification(nullptr),
      m_ReaderSpinCallback(nullptr)
{
    ClearState();
}

// The whole size counts as already written, so reads stay on the inline path until they pass the
// end. m_OwnsBuffer stays false from the delegated constructor, which keeps FreeBuffer from
// freeing the caller's data.
ThreadedStreamBuffer::ThreadedStreamBuffer(const void* data, size_type size) : ThreadedStreamBuffer(kMemDefault)
{
    m_Mode = kModeReadOnly;
    // The view never writes: the buffer is only ever read through the reader's pointer.
    m_Buffer = static_cast<char*>(const_cast<void*>(data));
    m_Reader.buffer = m_Buffer;
    m_Reader.bufferSize = size;
    m_Reader.limit = size;
    m_Writer.buffer = m_Buffer;
    m_Writer.capacity = size;
    m_Writer.position = size;
    // A limit of 0 sends any write that takes bytes to HandleWriteOverflow, which refuses it in
    // this mode.
    m_Writer.limit = 0;
    m_SharedWriteTotal.store(size, std::memory_order_relaxed);
}

// Both sides must have stopped using the stream, since a sleeping one would be waiting on a
// semaphore deleted here. The semaphores go back under kMemThread, the label Create allocates them
// with.
ThreadedStreamBuffer::~ThreadedStreamBuffer()
{
    FreeBuffer();
    VIREL_DELETE(m_WriterSemaphore, kMemThread);
    VIREL_DELETE(m_ReaderSemaphore, kMemThread);
}

// Drops the storage but leaves the cached pointers in m_Reader and m_Writer as they are, so a
// caller that goes on using the stream must follow with ClearState.
void ThreadedStreamBuffer::FreeBuffer()
{
    if (m_OwnsBuffer && m_Buffer != nullptr)
        FreeWithLabel(m_Buffer, m_Label);
    m_Buffer = nullptr;
    m_OwnsBuffer = false;
}

// Copies m_Buffer to both sides, so it has to run after m_Buffer is final. It also zeroes both
// capacities and limits, which the caller must then set for its mode. Relaxed stores are enough
// because neither side may be running.
void ThreadedStreamBuffer::ClearState()
{
    m_SharedReadTotal.store(0, std::memory_order_relaxed);
    m_SharedWriteTotal.store(0, std::memory_order_relaxed);
    m_Reader.buffer = m_Buffer;
    m_Reader.position = 0;
    m_Reader.limit = 0;
    m_Reader.bufferSize = 0;
    m_Reader.base = 0;
    m_Reader.writerWaiting.store(0, std::memory_order_relaxed);
    m_Writer.buffer = m_Buffer;
    m_Writer.position = 0;
    m_Writer.limit = 0;
    m_Writer.capacity = 0;
    m_Writer.base = 0;
    m_Writer.published = 0;
    m_Writer.batch = 0;
    m_Writer.readerWaiting.store(0, std::memory_order_relaxed);
}

void ThreadedStreamBuffer::Reset()
{
    // Saved first because ClearState zeroes it.
    const size_type capacity = m_Writer.capacity;
    ClearState();
    m_Reader.bufferSize = capacity;
    m_Writer.capacity = capacity;
    m_Writer.batch = SubmitBatch(m_Mode, capacity);
    if (m_Mode == kModeReadOnly)
    {
        // A view is rewound rather than emptied: all its bytes become readable again, while the
        // writer's limit stays at the 0 set by ClearState.
        m_Reader.limit = capacity;
        m_Writer.position = capacity;
        m_SharedWriteTotal.store(capacity, std::memory_order_relaxed);
    }
    else
    {
        m_Writer.limit = capacity;
    }
    // Wake-ups still pending belong to the old stream.
    if (m_WriterSemaphore != nullptr)
        m_WriterSemaphore->Reset();
    if (m_ReaderSemaphore != nullptr)
        m_ReaderSemaphore->Reset();
}

// The arguments are checked before anything changes, so a rejected mode or size leaves the stream
// as it was.
bool ThreadedStreamBuffer::Create(Mode mode, size_type size)
{
    if (mode != kModeThreaded && mode != kModeReadOnly && mode != kModeGrowable)
    {
        ErrorStringMsg("ThreadedStreamBuffer: unknown mode %d", static_cast<int>(mode));
        return false;
    }
    // Items end on multiples of at least 4, so a ring below 4 bytes could not hold even one. The
    // other modes accept 0; a growable buffer then gets its storage at the first write.
    if (size > kMaximumSize || (mode == kModeThreaded && size < 4))
    {
        ErrorStringMsg("ThreadedStreamBuffer: a %s buffer cannot have %u bytes", ModeName(mode), size);
        return false;
    }

    if (!m_OwnsBuffer)
        m_Buffer = nullptr; // a view's data is not ours to reallocate
    if (size == 0)
    {
        FreeBuffer();
    }
    else
    {
        void* buffer = m_Buffer != nullptr
                           ? ReallocateWithLabel(m_Buffer, size, kBufferAlignment, m_Label, 0, __FILE__, __LINE__)
                           : AllocateWithLabel(size, kBufferAlignment, m_Label, 0, __FILE__, __LINE__);
        if (buffer == nullptr)
        {
            ErrorStringMsg("ThreadedStreamBuffer: could not allocate %u bytes", size);
            return false;
        }
        m_Buffer = static_cast<char*>(buffer);
        m_OwnsBuffer = true;
    }

    m_Mode = mode;
    ClearState();
    m_Reader.bufferSize = size;
    m_Writer.capacity = size;
    m_Writer.limit = size;
    m_Writer.batch = SubmitBatch(mode, size);
    // The new buffer is presented as fully written, as in the view constructor, but here the
    // stream owns it.
    if (mode == kModeReadOnly)
    {
        m_Reader.limit = size;
        m_Writer.position = size;
        m_Writer.limit = 0;
        m_SharedWriteTotal.store(size, std::memory_order_relaxed);
    }

    if (mode == kModeThreaded)
    {
        // Kept from an earlier Create if there was one; only the ring mode ever sleeps on them.
        if (m_WriterSemaphore == nullptr)
            m_WriterSemaphore = VIREL_NEW(Semaphore, kMemThread)();
        if (m_ReaderSemaphore == nullptr)
            m_ReaderSemaphore = VIREL_NEW(Semaphore, kMemThread)();
    }
    return true;
}

// A wake-up that brings no new data is allowed: the loop in HandleReadOverflow checks its limit
// again and goes back to sleep. The pointer is null in a stream that was never a ring.
void ThreadedStreamBuffer::WakeReader()
{
    if (m_ReaderSemaphore != nullptr)
        m_ReaderSemaphore->Signal();
}

void ThreadedStreamBuffer::WakeWriter()
{
    if (m_WriterSemaphore != nullptr)
        m_WriterSemaphore->Signal();
}

// Makes room up to offset end. The members change only once the memory is there, so a failure
// leaves the stream at its old capacity. Reallocation may move the bytes, which is why both sides'
// buffer pointers are refreshed and why pointers handed out earlier must not be kept across a
// write that grows.
bool ThreadedStreamBuffer::Grow(size_type end)
{
    if (end > kMaximumSize)
    {
        ErrorStringMsg("ThreadedStreamBuffer: cannot grow to %u bytes", end);
        return false;
    }
    size_type capacity = end > kMinimumGrowth ? end : kMinimumGrowth;
    // Doubling keeps repeated small writes from reallocating each time: at capacity 4096, an end
    // of 4100 gives 8192, while an end of 10000 gives exactly 10000. The first test keeps the
    // doubled value within kMaximumSize.
    if (m_Writer.capacity <= kMaximumSize / 2 && m_Writer.capacity * 2 > capacity)
        capacity = m_Writer.capacity * 2;

    void* buffer = m_Buffer != nullptr
                       ? ReallocateWithLabel(m_Buffer, capacity, kBufferAlignment, m_Label, 0, __FILE__, __LINE__)
                       : AllocateWithLabel(capacity, kBufferAlignment, m_Label, 0, __FILE__, __LINE__);
    if (buffer == nullptr)
    {
        ErrorStringMsg("ThreadedStreamBuffer: could not grow to %u bytes", capacity);
        return false;
    }
    m_Buffer = static_cast<char*>(buffer);
    m_OwnsBuffer = true;
    m_Writer.buffer = m_Buffer;
    m_Writer.capacity = capacity;
    m_Writer.limit = capacity;
    m_Reader.buffer = m_Buffer;
    m_Reader.bufferSize = capacity;
    return true;
}

// Turns the reader's total into the highest offset the writer may fill in its current lap. With a
// capacity of 1024 and a base of 1024, a reader at 700 gives 700: the bytes from there on still
// hold the previous lap's unread data. The subtraction also holds when the 32-bit totals wrap
// around.
void ThreadedStreamBuffer::UpdateWriteLimit(size_type readTotal)
{
    // Signed: right after moving to a new lap the reader may still be a lap behind.
    int64_t room = static_cast<int32_t>(readTotal + m_Writer.capacity - m_Writer.base);
    if (room < 0)
        room = 0;
    // A lap ends with the ring: at base 0 with 300 bytes released the sum is 1324, but only 1024
    // offsets exist. The space beyond is reached by starting the next lap.
    if (room > m_Writer.capacity)
        room = m_Writer.capacity;
    m_Writer.limit = static_cast<size_type>(room);
}

// The reader's counterpart, giving the highest readable offset of its lap. In a ring of 1024, a
// reader that moves on to base 1024 while the writer's total is 1000 gets -24, taken as 0. A total
// of 1200 seen from base 0 is cut to 1024, the rest belonging to the next lap.
void ThreadedStreamBuffer::UpdateReadLimit(size_type writeTotal)
{
    int64_t available = static_cast<int32_t>(writeTotal - m_Reader.base);
    if (available < 0)
        available = 0;
    if (available > m_Reader.bufferSize)
        available = m_Reader.bufferSize;
    m_Reader.limit = static_cast<size_type>(available);
}

// Every rejection comes before the lap is changed, so a false return leaves the write position
// where it was. On success start and end may have moved, and GetWriteDataPointer stores the new
// end as the position.
bool ThreadedStreamBuffer::HandleWriteOverflow(size_type& start, size_type& end)
{
    // The 32-bit sum of position, size and rounding wrapped around.
    if (end < start)
    {
        ErrorStringMsg("ThreadedStreamBuffer: an item at %u is too large to place", start);
        return false;
    }
    if (m_Mode == kModeGrowable)
        return Grow(end);
    if (m_Mode != kModeThreaded)
    {
        ErrorString("ThreadedStreamBuffer: cannot write into a read-only stream");
        return false;
    }
    if (end - start > m_Writer.capacity)
    {
        // It would wait forever for room that cannot exist.
        ErrorStringMsg("ThreadedStreamBuffer: an item of %u bytes does not fit in a ring of %u bytes", end - start,
                       m_Writer.capacity);
        return false;
    }

    // Everything before this item is whole. It is published before the writer can sleep, or a
    // ring filled by items nobody submitted would leave both sides waiting for good.
    const size_type completedTotal = m_Writer.base + m_Writer.position;

    // In a ring of 1024, a 40-byte item at 1000 would end at 1040, so it becomes 0 to 40 of the
    // next lap. The base advances by the whole capacity, which counts the 24 skipped bytes as
    // used; the reader does the same when it reaches this item.
    if (end > m_Writer.capacity)
    {
        end -= start;
        start = 0;
        m_Writer.position = 0;
        m_Writer.base += m_Writer.capacity;
    }

    // Acquire pairs with the store in ReadReleaseData: the reader has finished with the released
    // bytes before they are overwritten.
    size_type lastReadTotal = m_SharedReadTotal.load(std::memory_order_acquire);
    UpdateWriteLimit(lastReadTotal);
    for (int check = 0; m_Writer.limit < end && check < kSpinCount; ++check)
    {
        AtomicPause();
        lastReadTotal = m_SharedReadTotal.load(std::memory_order_acquire);
        UpdateWriteLimit(lastReadTotal);
    }

    while (m_Writer.limit < end)
    {
        // Paired with the reader's flag below, as in WriteSubmitData.
        if (m_SharedWriteTotal.load(std::memory_order_relaxed) != completedTotal)
            m_SharedWriteTotal.store(completedTotal, std::memory_order_seq_cst);
        // Raised to 1 rather than incremented: a flag left at 1 by a WakeWriter wake-up must
        // still be clearable by the reader's 1-to-0 swap.
        // Sequentially consistent, like the publication it pairs with: either the reader sees
        // this flag, or the total loaded next shows its release.
        m_Reader.writerWaiting.store(1, std::memory_order_seq_cst);
        // The reader released something after the last check, perhaps before it could see the
        // flag. The writer takes its own flag back and signals itself, so the wait below returns
        // at once. If the swap fails, the reader has cleared the flag and sends the signal
        // instead.
        if (m_SharedReadTotal.load(std::memory_order_seq_cst) != lastReadTotal)
        {
            int32_t expected = 1;
            if (m_Reader.writerWaiting.compare_exchange_strong(expected, 0))
                m_WriterSemaphore->Signal();
        }
        // The total published above may be what a sleeping reader needs, and this path does not go
        // through WriteSubmitData, so the reader is woken here.
        int32_t readerExpected = 1;
        if (m_Writer.readerWaiting.compare_exchange_strong(readerExpected, 0))
            m_ReaderSemaphore->Signal();

        if (m_WriterSleepNotification != nullptr)
            m_WriterSleepNotification(true);
        m_WriterSemaphore->WaitForSignal();
        if (m_WriterSleepNotification != nullptr)
            m_WriterSleepNotification(false);

        lastReadTotal = m_SharedReadTotal.load(std::memory_order_acquire);
        UpdateWriteLimit(lastReadTotal);
    }
    return true;
}

// Mirrors HandleWriteOverflow and has to reach the same lap decisions, which it does only if items
// are read with the sizes and alignments they were written with. As there, a rejection leaves the
// position unchanged.
bool ThreadedStreamBuffer::HandleReadOverflow(size_type& start, size_type& end)
{
    if (end < start)
    {
        ErrorStringMsg("ThreadedStreamBuffer: an item at %u is too large to read", start);
        return false;
    }
    if (m_Mode == kModeGrowable)
    {
        // One thread does both sides: whatever has been written is readable.
        m_Reader.buffer = m_Writer.buffer;
        m_Reader.bufferSize = m_Writer.capacity;
        m_Reader.limit = m_Writer.position;
        if (end <= m_Reader.limit)
            return true;
    }
    if (m_Mode != kModeThreaded)
    {
        ErrorStringMsg("ThreadedStreamBuffer: reading bytes %u to %u of a %s stream of %u bytes", start, end,
                       ModeName(m_Mode), m_Reader.limit);
        return false;
    }
    if (end - start > m_Reader.bufferSize)
    {
        ErrorStringMsg("ThreadedStreamBuffer: an item of %u bytes does not fit in a ring of %u bytes", end - start,
                       m_Reader.bufferSize);
        return false;
    }

    // The same test as the writer's, so both sides skip the same tail without any marker in the
    // stream.
    if (end > m_Reader.bufferSize)
    {
        end -= start;
        start = 0;
        m_Reader.position = 0;
        m_Reader.base += m_Reader.bufferSize;
    }

    // Acquire pairs with the writer's publication, so the item's bytes are visible before the
    // limit admits them.
    size_type lastWriteTotal = m_SharedWriteTotal.load(std::memory_order_acquire);
    UpdateReadLimit(lastWriteTotal);
    for (int check = 0; m_Reader.limit < end && check < kSpinCount; ++check)
    {
        // The loop's increment turns -1 into 0, so the reader does not go to sleep as long as the
        // callback keeps finding work.
        if (m_ReaderSpinCallback != nullptr && m_ReaderSpinCallback())
            check = -1; // it did some work: start the spin over
        else
            AtomicPause();
        lastWriteTotal = m_SharedWriteTotal.load(std::memory_order_acquire);
        UpdateReadLimit(lastWriteTotal);
    }

    // Unlike the writer, the reader publishes nothing before it sleeps: bytes read but not yet
    // released may still be in use by the caller, so their space stays withheld from the writer.
    while (m_Reader.limit < end)
    {
        m_Writer.readerWaiting.store(1, std::memory_order_seq_cst);
        // The same self-wake as on the writer's side, for data published between the last check
        // and the raising of the flag.
        if (m_SharedWriteTotal.load(std::memory_order_seq_cst) != lastWriteTotal)
        {
            int32_t expected = 1;
            if (m_Writer.readerWaiting.compare_exchange_strong(expected, 0))
                m_ReaderSemaphore->Signal();
        }
        int32_t writerExpected = 1;
        if (m_Reader.writerWaiting.compare_exchange_strong(writerExpected, 0))
            m_WriterSemaphore->Signal();

        if (m_ReaderSleepNotification != nullptr)
            m_ReaderSleepNotification(true);
        m_ReaderSemaphore->WaitForSignal();
        if (m_ReaderSleepNotification != nullptr)
            m_ReaderSleepNotification(false);

        lastWriteTotal = m_SharedWriteTotal.load(std::memory_order_acquire);
        UpdateReadLimit(lastWriteTotal);
    }
    return true;
}

// Both sides compute the split on their own, so they must pass the same requested size and
// alignment. In a ring, a request of 100 with alignment 16 gives 96, and a request of 0 in a ring
// of 4096 gives 2048.
ThreadedStreamBuffer::size_type ThreadedStreamBuffer::GetChunkSize(size_type requested, size_type alignment,
                                                                   size_type ringSize) const
{
    const size_type step = alignment > 4 ? alignment : 4;
    size_type chunk = requested;
    if (m_Mode == kModeThreaded)
    {
        // At most half the ring: a chunk as large as the ring could never share it with the
        // items before it that are not yet published or released, and both sides would wait.
        if (chunk == 0 || chunk > ringSize / 2)
            chunk = ringSize / 2;
    }
    else if (chunk == 0)
    {
        return 0xFFFFFFFFu; // contiguous storage: one piece
    }
    // Whole steps keep the layout independent of the chunking in contiguous storage.
    chunk = chunk / step * step;
    // A request smaller than one step rounds down to 0, which would never advance the caller's
    // loop.
    return chunk != 0 ? chunk : step;
}

// Sends the size as an item of its own, then the data in chunks that are each published at once,
// so data larger than the ring can pass while the reader drains it. With a ring of 4096 and the
// default chunk, 5000 bytes go as 2048, 2048 and 904.
void ThreadedStreamBuffer::WriteStreamingData(const void* data, size_type size, size_type alignment,
                                              size_type chunkSize)
{
    if (data == nullptr && size != 0)
        ErrorStringMsg("ThreadedStreamBuffer: streaming %u bytes from no data; zeroes are sent instead", size);
    WriteValueType<uint32_t>(size);
    const char* source = static_cast<const char*>(data);
    const size_type chunk = GetChunkSize(chunkSize, alignment, m_Writer.capacity);
    for (size_type offset = 0; offset < size;)
    {
        const size_type remaining = size - offset;
        const size_type count = remaining < chunk ? remaining : chunk;
        void* target = GetWriteDataPointer(count, alignment);
        if (target == nullptr)
            return;
        // With no source the announced number of bytes is still sent, because the reader will
        // consume exactly that many.
        if (source != nullptr)
            std::memcpy(target, source + offset, count);
        else
            std::memset(target, 0, count);
        offset += count;
        WriteSubmitData();
    }
    // Needed for size 0, where the loop publishes nothing and the size item would stay unseen.
    WriteSubmitData();
}

void ThreadedStreamBuffer::ReadStreamingData(void* data, size_type size, size_type alignment, size_type chunkSize)
{
    // The stored size is what the writer sent; following it keeps the stream in step even when
    // the caller expected another size, and never writes past the caller's size.
    const size_type stored = ReadValueType<uint32_t>();
    if (stored != size)
        ErrorStringMsg("ThreadedStreamBuffer: streaming data of %u bytes read as %u bytes", stored, size);
    char* target = static_cast<char*>(data);
    const size_type chunk = GetChunkSize(chunkSize, alignment, m_Reader.bufferSize);
    for (size_type offset = 0; offset < stored;)
    {
        const size_type remaining = stored - offset;
        const size_type count = remaining < chunk ? remaining : chunk;
        const void* source = GetReadDataPointer(count, alignment);
        if (source == nullptr)
            return;
        // With 16 bytes stored and a caller's size of 10, 10 are copied and 6 are consumed unseen.
        // With fewer stored than expected, the rest of data is left untouched.
        if (target != nullptr && offset < size)
            std::memcpy(target + offset, source, count < size - offset ? count : size - offset);
        offset += count;
        // Must follow the copy, since the writer may overwrite the chunk as soon as it is
        // released. Releasing each chunk is what lets a writer waiting for room continue.
        ReadReleaseData();
    }
    // Without chunks the loop releases nothing, so the space of the size item is handed back here.
    if (stored == 0)
        ReadReleaseData();
}
