#pragma once
// The stream the kit's readers read from and its writers write to. A stream counts in elements:
// Read and Write return how many whole elements they moved, and a stream that cannot move them
// all clears its ok flag. Streams are used by one thread at a time.
//
// GeoMemoryStream is a stream over a growing byte buffer (kit memory), for the writer and tests.

#include <cstddef>
#include <cstdint>

namespace Geo
{
class IGeoStream
{
public:
    virtual ~IGeoStream() {}
    virtual size_t Read(void* destination, size_t elementSize, size_t count) = 0;
    // Reads chunks of up to 1024 bytes (never more than GetRemaining) until the end flag is set,
    // growing a kit block as it goes; the caller frees *data with GeoAlignedFree. Returns the byte
    // count (0 with *data null when nothing was read).
    virtual size_t ReadToEnd(void** data);
    virtual uint64_t Tell() const = 0;
    virtual bool Seek(uint64_t position) = 0;
    virtual bool IsEof() const = 0;
    virtual bool IsOk() const = 0;
    virtual size_t Write(const void* source, size_t elementSize, size_t count) = 0;
    // The bytes left between the position and the end, or -1 when the stream cannot tell; readers
    // check lengths taken from the data against it before they allocate.
    virtual int64_t GetRemaining() const { return -1; }
};

class GeoMemoryStream : public IGeoStream
{
public:
    GeoMemoryStream() {}
    // Reads from a copy of the bytes.
    GeoMemoryStream(const void* data, size_t size);
    ~GeoMemoryStream() override;
    GeoMemoryStream(const GeoMemoryStream&) = delete;
    GeoMemoryStream& operator=(const GeoMemoryStream&) = delete;

    size_t Read(void* destination, size_t elementSize, size_t count) override;
    uint64_t Tell() const override { return m_Position; }
    bool Seek(uint64_t position) override;
    bool IsEof() const override { return m_Position >= m_Size; }
    bool IsOk() const override { return m_Ok; }
    size_t Write(const void* source, size_t elementSize, size_t count) override;
    int64_t GetRemaining() const override { return int64_t(m_Size - (m_Position < m_Size ? m_Position : m_Size)); }

    const uint8_t* GetData() const { return m_Data; }
    size_t GetSize() const { return m_Size; }

private:
    uint8_t* m_Data = nullptr;
    size_t m_Size = 0;
    size_t m_Capacity = 0;
    uint64_t m_Position = 0;
    bool m_Ok = true;
};

// Reads one plain value; false (the stream's ok flag cleared by the stream) when it is not there.
template <typename T> bool ReadValue(IGeoStream& stream, T& value)
{
    return stream.Read(&value, sizeof(T), 1) == 1;
}
template <typename T> bool WriteValue(IGeoStream& stream, const T& value)
{
    return stream.Write(&value, sizeof(T), 1) == 1;
}
} // namespace Geo
