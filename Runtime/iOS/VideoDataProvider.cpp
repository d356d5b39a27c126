/*
 * Reads a region of a file and feeds it to the resource loader's requests. Init fixes the region
 * and puts the file at its start; from then on Read goes by the file's own position and ReadAt by
 * the one it is given, both cut to the region by BytesLeftFrom. ServeVideoResourceRequest needs
 * only GetSize and ReadAt and keeps its own offset. While no file is open, reads give 0 and Seek
 * gives false.
 */
#include "Runtime/iOS/VideoDataProvider.h"

#include "Kits/AVFoundation/AVFoundation.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Files/File.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/iOS/VideoBufferPool.h"

VideoDataFileProvider::VideoDataFileProvider() : m_File(nullptr), m_Path(kMemVideo), m_RegionSize(0), m_RegionOffset(0)
{
}

VideoDataFileProvider::~VideoDataFileProvider()
{
    if (m_File != nullptr)
    {
        m_File->Close();
        VIREL_DELETE(m_File, kMemVideo);
    }
}

bool VideoDataFileProvider::Init(const core::string& path, uint64_t offset, uint64_t size)
{
    // The File object outlives a failed Init and is used again by the next one; the destructor
    // frees it.
    if (m_File == nullptr)
        m_File = VIREL_NEW(File, kMemVideo)();
    const core::string absolute = ResolveAbsolutePath(path.c_str());
    if (!m_File->Open(absolute.c_str(), FileRead))
        return false;
    // The check below subtracts because offset + size could wrap round 64 bits; testing offset
    // first keeps length - offset from wrapping. With 1000 bytes, offset 900 and size 200 fail, as
    // 200 > 100.
    const uint64_t length = m_File->GetFileLength();
    // A region outside the file would read bytes that are not the movie's, or none at all.
    if (offset > length || size > length - offset)
    {
        ErrorStringMsg("Video region of %llu bytes at offset %llu does not lie within '%s' (%llu bytes).",
                       static_cast<unsigned long long>(size), static_cast<unsigned long long>(offset), absolute.c_str(),
                       static_cast<unsigned long long>(length));
        m_File->Close();
        return false;
    }
    // An offset equal to the length with size 0 passes and gives an empty region, from which reads
    // return 0.
    m_RegionSize = size == 0 ? length - offset : size;
    m_RegionOffset = offset;
    m_Path = core::string(absolute.c_str(), kMemVideo);
    Seek(0);
    return true;
}

// Cuts a read to the region: with 100 bytes, position 90 and size 20 give 10. The early return
// keeps the subtraction from wrapping.
uint64_t VideoDataFileProvider::BytesLeftFrom(uint64_t position, uint64_t size) const
{
    if (position >= m_RegionSize)
        return 0;
    const uint64_t left = m_RegionSize - position;
    return size < left ? size : left;
}

uint64_t VideoDataFileProvider::Read(uint64_t size, void* buffer)
{
    if (m_File == nullptr || !m_File->IsOpen())
        return 0;
    const uint64_t count = BytesLeftFrom(GetPosition(), size);
    return count == 0 ? 0 : m_File->Read(buffer, count);
}

uint64_t VideoDataFileProvider::ReadAt(uint64_t position, uint64_t size, void* buffer)
{
    if (m_File == nullptr || !m_File->IsOpen())
        return 0;
    const uint64_t count = BytesLeftFrom(position, size);
    return count == 0 ? 0 : m_File->Read(m_RegionOffset + position, buffer, count);
}

bool VideoDataFileProvider::Seek(uint64_t position)
{
    if (m_File == nullptr || !m_File->IsOpen())
        return false;
    // A position past the region's end is accepted; the next Read then gets a count of 0.
    m_File->SetPosition(m_RegionOffset + position);
    return true;
}

uint64_t VideoDataFileProvider::GetPosition() const
{
    if (m_File == nullptr || !m_File->IsOpen() || m_File->GetPosition() < m_RegionOffset)
        return 0;
    return m_File->GetPosition() - m_RegionOffset;
}

bool ServeVideoResourceRequest(AVAssetResourceLoadingRequest* request, VideoDataProvider* provider, bool tracksReady)
{
    if (request == nullptr || provider == nullptr)
        return false;
    if (AVAssetResourceLoadingContentInformationRequest* information = request->GetContentInformationRequest())
    {
        information->contentType = "public.mpeg-4";
        // The length is the region's, not the file's, so the offsets requested later are relative
        // to the region, as ReadAt expects.
        information->contentLength = static_cast<int64_t>(provider->GetSize());
        information->byteRangeAccessSupported = true;
    }
    AVAssetResourceLoadingDataRequest* data = request->GetDataRequest();
    if (data == nullptr)
        return true;
    // A range the platform never asks for (negative) is not served.
    if (data->requestedOffset < 0 || data->requestedLength < 0)
        return false;

    // Stays fixed, so that requested - remaining is what this call has served.
    const uint64_t requested = static_cast<uint64_t>(data->requestedLength);
    uint64_t remaining = requested;
    uint64_t offset = static_cast<uint64_t>(data->requestedOffset);
    bool succeeded = false;
    for (;;)
    {
        // The cap equals the pool's buffer size (0x20000), so a read cannot run past the buffer.
        const uint64_t chunk = remaining < kVideoDataChunkSize ? remaining : kVideoDataChunkSize;
        void* buffer = VideoBufferPool::Take();
        const uint64_t read = provider->ReadAt(offset, chunk, buffer);
        // From here the data object owns the buffer and its deallocator returns it to the pool,
        // also when the read gave nothing and the data is not sent.
        AVRef<NSData> bytes = NSData::DataWithBytesNoCopy(buffer, static_cast<size_t>(read),
                                                          [](void* block, size_t) { VideoBufferPool::Return(block); });
        // A request for zero bytes succeeds with empty data; a read of 0 for a larger chunk is a
        // failure.
        succeeded = read > 0 || chunk == 0;
        if (succeeded)
        {
            request->RespondWithData(bytes);
            remaining -= read;
            offset += read;
        }
        // The byte limit is reached after 64 full chunks (0x800000 / 0x20000).
        if (tracksReady || !succeeded || remaining == 0 || request->IsCancelled() ||
            requested - remaining >= kVideoDataMaxBytesPerCall)
            break;
    }
    // Only the last chunk decides: those sent before a failed one stay with the request, which is
    // then left unfinished.
    if (!succeeded)
        return false;
    request->FinishLoading();
    return true;
}
