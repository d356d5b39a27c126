#pragma once
// A byte stream of items between exactly one writer thread and one reader thread (mode 0: a
// lock-free ring that both sides lap), a read-only view over existing bytes (mode 1), or a
// growable buffer written and read by one thread (mode 2).
//
// Protocol: the writer places items (GetWriteDataPointer / WriteValueType / WriteData) and makes
// them visible with WriteSubmitData; the reader reads the same items in the same order with the
// same sizes and alignments (GetReadDataPointer / ReadValueType / ReadData) and hands their
// space back with ReadReleaseData. WriteSubmitDataBatched publishes only once a batch of bytes
// has gathered since the last publication (or the reader sleeps), so that a writer of many small
// items pays for the publication's fence once a batch; a writer that then stops, or waits for
// the reader, must WriteSubmitData first. Pointers into the buffer stay valid until the reader releases
// them. Each item starts at the position rounded up to its alignment when that is above 4 and
// ends rounded up to max(alignment, 4); an item that does not fit before the end of the ring
// starts the next lap at offset 0, on both sides. Everything one command writes must fit in the
// ring unpublished, and a reader must release at least every ring's worth: otherwise both sides
// wait for each other. Large data goes through WriteStreamingData / ReadStreamingData, which
// publish and release chunk by chunk.
//
// A side that cannot go on spins, then sleeps on its semaphore until the other side publishes or
// releases. Misuse (writing into a view, reading past the end of a view or a growable buffer, an
// item larger than the ring) is logged as an error; the write pointer is then null and reads give
// zeroes, and the stream stays where it was.

#include "Runtime/Core/Allocator/MemoryLabels.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

class Semaphore;

class ThreadedStreamBuffer
{
public:
    typedef uint32_t size_type;

    enum Mode : int32_t
    {
        kModeThreaded = 0,
        kModeReadOnly = 1,
        kModeGrowable = 2,
    };

    // Called with true just before a side sleeps and with false once it wakes.
    typedef void (*SleepNotification)(bool sleeping);
    // Called while the reader waits for data; true means it did some work, so keep spinning.
    typedef bool (*SpinCallback)();

    // Checks a waiting side makes before it goes to sleep.
    static constexpr int kSpinCount = 10000;
    static constexpr size_type kMinimumGrowth = 4096;
    static constexpr size_type kMaximumSize = 0x40000000;
    // Unpublished bytes at which WriteSubmitDataBatched publishes (a quarter of a smaller ring).
    static constexpr size_type kSubmitBatch = 4096;

    explicit ThreadedStreamBuffer(MemoryLabel label = kMemDefault);
    // A read-only view: all of data is readable at once. The data is not copied or owned and
    // must outlive the view.
    ThreadedStreamBuffer(const void* data, size_type size);
    virtual ~ThreadedStreamBuffer();
    ThreadedStreamBuffer(const ThreadedStreamBuffer&) = delete;
    ThreadedStreamBuffer& operator=(const ThreadedStreamBuffer&) = delete;

    // Empties the stream, keeping its buffer. Neither side may be using it.
    virtual void Reset();

    // (Re)allocates the buffer and empties the stream. Call before either side starts. False,
    // logged, when the size is unusable or the memory cannot be had.
    bool Create(Mode mode, size_type size);

    void SetWriterSleepNotification(SleepNotification notification) { m_WriterSleepNotification = notification; }
    void SetReaderSleepNotification(SleepNotification notification) { m_ReaderSleepNotification = notification; }
    void SetReaderSpinCallback(SpinCallback callback) { m_ReaderSpinCallback = callback; }

    // Writer side.
    void* GetWriteDataPointer(size_type size, size_type alignment);
    template <typename T> void WriteValueType(const T& value, size_type alignment = alignof(T));
    void WriteData(const void* data, size_type size, size_type alignment = 4);
    void WriteSubmitData();
    void WriteSubmitDataBatched();
    void WriteStreamingData(const void* data, size_type size, size_type alignment = 4, size_type chunkSize = 0);
    void WakeReader();

    // Reader side.
    const void* GetReadDataPointer(size_type size, size_type alignment);
    template <typename T> T ReadValueType(size_type alignment = alignof(T));
    // False when the item could not be read; data then holds zeroes.
    bool ReadData(void* data, size_type size, size_type alignment = 4);
    void ReadReleaseData();
    // data may be null to skip the bytes.
    void ReadStreamingData(void* data, size_type size, size_type alignment = 4, size_type chunkSize = 0);
    void WakeWriter();

    Mode GetMode() const { return m_Mode; }
    // Bytes written so far in mode 2, else the capacity.
    size_type GetCurrentSize() const { return m_Mode == kModeGrowable ? m_Writer.position : m_Writer.capacity; }
    size_type GetAllocatedSize() const { return m_Writer.capacity; }
    // The bytes the writer has published, over all laps.
    size_type GetPublishedSize() const { return m_SharedWriteTotal.load(std::memory_order_acquire); }
    // The chunk size streaming transfers use by default.
    size_type GetStreamingChunkSize() const { return m_Writer.capacity / 2; }
    const void* GetReadBufferData() const { return m_Reader.buffer; }
    // Lets a growable buffer be written again from the start.
    void ResetWritePosition() { m_Writer.position = 0; }

protected:
    // Called with an item's span [start, end) when it passes the current limit; may move the
    // item to the next lap. True once the span is readable/writable.
    virtual bool HandleReadOverflow(size_type& start, size_type& end);
    virtual bool HandleWriteOverflow(size_type& start, size_type& end);

private:
    static size_type ItemStart(size_type position, size_type alignment)
    {
        return alignment > 4 ? (position + alignment - 1) & ~(alignment - 1) : position;
    }
    static size_type ItemEnd(size_type start, size_type size, size_type alignment)
    {
        const size_type step = alignment > 4 ? alignment : 4;
        return (start + size + step - 1) & ~(step - 1);
    }

    void ClearState();
    bool Grow(size_type end);
    void UpdateWriteLimit(size_type readTotal);
    void UpdateReadLimit(size_type writeTotal);
    size_type GetChunkSize(size_type requested, size_type alignment, size_type ringSize) const;
    void FreeBuffer();

    Mode m_Mode;
    char* m_Buffer;
    MemoryLabel m_Label;
    bool m_OwnsBuffer;

    Semaphore* m_WriterSemaphore;
    Semaphore* m_ReaderSemaphore;

    SleepNotification m_WriterSleepNotification;
    SleepNotification m_ReaderSleepNotification;
    SpinCallback m_ReaderSpinCallback;

    // Bytes consumed over all laps; written by the reader only.
    alignas(64) std::atomic<size_type> m_SharedReadTotal;
    // Bytes produced over all laps; written by the writer only.
    alignas(64) std::atomic<size_type> m_SharedWriteTotal;

    struct alignas(64) ReaderState
    {
        char* buffer;
        size_type position;
        size_type limit;
        size_type bufferSize;
        size_type base; // the total at the start of the current lap
        // Raised by a sleeping writer, cleared by whichever side wakes it.
        std::atomic<int32_t> writerWaiting;
    };
    struct alignas(64) WriterState
    {
        char* buffer;
        size_type position;
        size_type limit;
        size_type capacity;
        size_type base;
        // The total at the last publication, and the unpublished bytes that make a batch.
        size_type published;
        size_type batch;
        // Raised by a sleeping reader, cleared by whichever side wakes it.
        std::atomic<int32_t> readerWaiting;
    };
    ReaderState m_Reader;
    WriterState m_Writer;
};

inline void* ThreadedStreamBuffer::GetWriteDataPointer(size_type size, size_type alignment)
{
    size_type start = ItemStart(m_Writer.position, alignment);
    size_type end = ItemEnd(start, size, alignment);
    if (end > m_Writer.limit || end < start)
    {
        if (!HandleWriteOverflow(start, end))
            return nullptr;
    }
    m_Writer.position = end;
    return m_Writer.buffer + start;
}

template <typename T> inline void ThreadedStreamBuffer::WriteValueType(const T& value, size_type alignment)
{
    static_assert(std::is_trivially_copyable<T>::value, "stream items are copied as bytes");
    if (void* target = GetWriteDataPointer(sizeof(T), alignment))
        std::memcpy(target, &value, sizeof(T));
}

inline void ThreadedStreamBuffer::WriteData(const void* data, size_type size, size_type alignment)
{
    if (void* target = GetWriteDataPointer(size, alignment))
        std::memcpy(target, data, size);
}

inline void ThreadedStreamBuffer::WriteSubmitData()
{
    // Sequentially consistent store and load: either the reader sees this total after raising
    // its flag, or this side sees the raised flag.
    m_Writer.published = m_Writer.base + m_Writer.position;
    m_SharedWriteTotal.store(m_Writer.published, std::memory_order_seq_cst);
    if (m_Writer.readerWaiting.load(std::memory_order_seq_cst) == 1)
    {
        int32_t expected = 1;
        if (m_Writer.readerWaiting.compare_exchange_strong(expected, 0))
            WakeReader();
    }
}

inline void ThreadedStreamBuffer::WriteSubmitDataBatched()
{
    // A reader that already sleeps is woken at once; one that raises its flag right now is woken
    // by the publication that ends the batch, or by the writer's next WriteSubmitData.
    if (m_Writer.base + m_Writer.position - m_Writer.published < m_Writer.batch &&
        m_Writer.readerWaiting.load(std::memory_order_relaxed) == 0)
        return;
    WriteSubmitData();
}

inline const void* ThreadedStreamBuffer::GetReadDataPointer(size_type size, size_type alignment)
{
    size_type start = ItemStart(m_Reader.position, alignment);
    size_type end = ItemEnd(start, size, alignment);
    if (end > m_Reader.limit || end < start)
    {
        if (!HandleReadOverflow(start, end))
            return nullptr;
    }
    m_Reader.position = end;
    return m_Reader.buffer + start;
}

template <typename T> inline T ThreadedStreamBuffer::ReadValueType(size_type alignment)
{
    static_assert(std::is_trivially_copyable<T>::value, "stream items are copied as bytes");
    T value;
    if (const void* source = GetReadDataPointer(sizeof(T), alignment))
        std::memcpy(&value, source, sizeof(T));
    else
        std::memset(&value, 0, sizeof(T));
    return value;
}

inline bool ThreadedStreamBuffer::ReadData(void* data, size_type size, size_type alignment)
{
    const void* source = GetReadDataPointer(size, alignment);
    if (source == nullptr)
    {
        std::memset(data, 0, size);
        return false;
    }
    std::memcpy(data, source, size);
    return true;
}

inline void ThreadedStreamBuffer::ReadReleaseData()
{
    m_SharedReadTotal.store(m_Reader.base + m_Reader.position, std::memory_order_seq_cst);
    if (m_Reader.writerWaiting.load(std::memory_order_seq_cst) == 1)
    {
        int32_t expected = 1;
        if (m_Reader.writerWaiting.compare_exchange_strong(expected, 0))
            WakeWriter();
    }
}
