#pragma once
// The stream the realtime-GI kit's readers read a GI data file through. Small reads come from a
// 4096-byte buffer filled a page at a time (the page of the file the read starts in); reads that
// do not fit one page go straight from the file to the destination, in chunks of at most
// 512 MiB. Writes collect in the same buffer while they continue one another inside a page and
// are written out when they stop doing so, on FlushBuffer and on destruction.
//
// A read never asks for bytes past the end of the file: it fails instead, and any failure clears
// the ok flag and returns 0. The end flag is set once the position reaches the end of the file.
// The stream borrows the open file for its lifetime; one thread at a time.

#include "Kits/Enlighten/GeoStream.h"

#include <cstdint>

class FileAccessor;

class VirelGeoStream : public Geo::IGeoStream
{
public:
    enum : uint64_t
    {
        kPageSize = 4096,
        kMaxDirectChunk = 536870912,
    };

    explicit VirelGeoStream(FileAccessor& file);
    ~VirelGeoStream() override;
    VirelGeoStream(const VirelGeoStream&) = delete;
    VirelGeoStream& operator=(const VirelGeoStream&) = delete;

    size_t Read(void* destination, size_t elementSize, size_t count) override;
    uint64_t Tell() const override { return m_Position; }
    bool Seek(uint64_t position) override;
    bool IsEof() const override { return m_End; }
    bool IsOk() const override { return m_Ok; }
    size_t Write(const void* source, size_t elementSize, size_t count) override;
    int64_t GetRemaining() const override;

    // Writes out buffered bytes that were written but not yet stored; false (ok flag cleared)
    // when the file takes fewer than all of them.
    bool FlushBuffer();

    // For tests: the file offset and length of the buffered bytes.
    uint64_t GetBufferStart() const { return m_BufferStart; }
    uint64_t GetBufferedLength() const { return m_BufferedLength; }

private:
    bool Fail();
    void UpdateEnd() { m_End = m_Position >= m_FileSize; }

    FileAccessor& m_File;
    bool m_Ok = true;
    bool m_End = false;
    bool m_Dirty = false;
    uint64_t m_Position = 0;
    uint64_t m_BufferStart = 0;
    uint64_t m_BufferedLength = 0;
    uint64_t m_FileSize = 0;
    uint8_t m_Buffer[kPageSize];
};
