/*
 * Streams texture bytes from disk to the graphics device in the background, through one ring
 * buffer that holds the bytes between read and upload. A request is acquired, filled in and
 * submitted under a lock; Process then moves it on: IssueReads gives it ring space and a read
 * slot, CollectFinishedReads picks up finished reads in slot order and runs a conversion job where
 * one is wanted, and Upload hands the bytes to the device. Finish returns the ring space, advances
 * the request's fence and pools the record again. Waiters hold a request together with the fence
 * it had at submission. The hooks at the end connect the queue to the device layer and the loader.
 */
#include "Runtime/Textures/AsyncUploadQueue.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace
{
// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, while 6 & 5 is 4.
// Zero and negative sizes do not count.
bool IsPowerOfTwo(int value)
{
    return value > 0 && (value & (value - 1)) == 0;
}

// Null until CreateAsyncResourceUploadQueue and again after the destroy call; the hooks below test
// it before use.
AsyncResourceUploadQueue* s_Queue = nullptr;

constexpr int kPreparedRequestCount = 32;

// Rounds up, so 17 gives 32 and 0 gives 1. The second loop condition stops at the top bit: one
// more shift would make the result 0 and the loop would never end.
uint32_t NextPowerOfTwo32(uint32_t value)
{
    uint32_t result = 1;
    while (result < value && result < 0x80000000u)
        result <<= 1;
    return result;
}

// Size of the spare pixel kept behind a block of images; block-compressed formats have no single
// pixel to measure and get none.
uint32_t OnePixelOf(int format)
{
    if (IsBlockCompressedTextureFormat(format))
        return 0;
    return static_cast<uint32_t>(ComputeTextureLevelSize(1, 1, static_cast<TextureFormat>(format)));
}

uint64_t AlignTo4(uint64_t size)
{
    // Adds 3 and clears the two low bits: 13 becomes 16, and 16 stays 16.
    return (size + 3) & ~uint64_t(3);
}

// Bytes of a conversion copy in the ring: its images and one spare pixel, aligned for the next.
uint64_t ChainBlockSize(const TextureImageChain& chain)
{
    return AlignTo4(uint64_t(chain.bytesPerImage) * uint64_t(std::max(0, chain.imageCount)) + OnePixelOf(chain.format));
}

// The conversion job: the scaled and padded copies of the bytes read.
void ConvertUploadImages(void* userData)
{
    // Runs as a job, so it touches just this request and its ring block. The request must not be
    // finished or pooled before WaitForConversion has returned.
    AsyncUploadTextureRequest& request = *static_cast<AsyncUploadTextureRequest*>(userData);
    TextureImageChain source;
    source.data = request.data;
    source.bytesPerImage = size_t(request.bytesPerImage);
    source.width = request.uploadWidth;
    source.height = request.uploadHeight;
    source.mipCount = request.mipCount;
    source.imageCount = std::max(1, request.imageCount);
    source.format = static_cast<TextureFormat>(request.format);
    // A null scaled target tells the converter that no scaled copy is wanted; the ring block was
    // laid out from the same image count.
    ConvertImagesForDevice(source, request.scaled.imageCount > 0 ? &request.scaled : nullptr, request.padded,
                           request.name.c_str());
}

void WaitForConversion(AsyncUploadTextureRequest& request)
{
    // Without a started job there is no ticket to wait on. Clearing the flag afterwards lets the
    // pooled record start a new conversion on its next use.
    if (request.conversionStarted)
        WaitForJobTicket(request.conversionJob);
    request.conversionStarted = false;
}
} // namespace

int GetAsyncUploadTimeSlice()
{
    return GetCurrentQualityOrDefaults().asyncUploadTimeSlice;
}

int GetAsyncUploadBufferSize()
{
    // In megabytes: ResizeRing shifts it left by 20 to get bytes.
    return GetCurrentQualityOrDefaults().asyncUploadBufferSize;
}

AsyncResourceUploadQueue::AsyncResourceUploadQueue()
    : m_SubmitQueue(kMemGfxDevice), m_ReadyQueue(kMemGfxDevice), m_Pool(kMemGfxDevice), m_AllRequests(kMemGfxDevice)
{
    // Made ahead so that a steady stream of uploads allocates nothing.
    m_SubmitQueue.reserve(kPreparedRequestCount);
    m_ReadyQueue.reserve(kPreparedRequestCount);
    // m_AllRequests owns each record until the destructor, while m_Pool merely lists the ones free
    // for use. Records are therefore never deleted early, and a waiter's pointer stays valid after
    // its request was recycled.
    for (int i = 0; i < kPreparedRequestCount; ++i)
    {
        AsyncUploadTextureRequest* request = VIREL_NEW(AsyncUploadTextureRequest, kMemGfxDevice)();
        m_AllRequests.push_back(request);
        m_Pool.push_back(request);
    }
}

AsyncResourceUploadQueue::~AsyncResourceUploadQueue()
{
    // Reads still in flight write into the ring: let them land before it goes.
    for (AsyncReadCommand& slot : m_Slots)
        AsyncReadWaitForCommand(slot);
    // Conversion jobs read and write the ring too, so they have to end before FreeRing, and before
    // the records they work on are deleted.
    for (AsyncUploadTextureRequest* request : m_AllRequests)
        WaitForConversion(*request);
    FreeRing();
    for (AsyncUploadTextureRequest* request : m_AllRequests)
        VIREL_DELETE(request, kMemGfxDevice);
}

// Takes a pooled record, or makes one when the pool is empty. The caller fills it in and passes it
// either to Submit or, if it changes its mind, to ReleaseRequest.
AsyncUploadTextureRequest* AsyncResourceUploadQueue::AcquireRequest()
{
    ScopedMutexLock lock(m_QueueMutex);
    AsyncUploadTextureRequest* request = nullptr;
    if (!m_Pool.empty())
    {
        request = m_Pool.back();
        m_Pool.pop_back();
    }
    else
    {
        request = VIREL_NEW(AsyncUploadTextureRequest, kMemGfxDevice)();
        m_AllRequests.push_back(request);
    }
    // Zero is kept out of use as a fence value: a fresh record starts at 1, and Finish skips 0
    // when the counter wraps.
    if (request->fence.load() == 0)
        request->fence.store(1);
    return request;
}

// For acquired records that were not submitted: the fence and the counters stay as they are. A
// submitted record is pooled by Finish, and returning it here as well would hand it out twice.
void AsyncResourceUploadQueue::ReleaseRequest(AsyncUploadTextureRequest* request)
{
    if (request == nullptr)
        return;
    ScopedMutexLock lock(m_QueueMutex);
    m_Pool.push_back(request);
}

uint32_t AsyncResourceUploadQueue::Submit(AsyncUploadTextureRequest* request)
{
    // Read before the request is queued: once it is in the list the processing side may finish it
    // and advance the fence, and the caller would then wait for the wrong value.
    const uint32_t fence = request->fence.load();
    ScopedMutexLock lock(m_QueueMutex);
    m_SubmitQueue.push_back(request);
    m_Submitted.fetch_add(1);
    return fence;
}

// First in, first out. The head index moves instead of the elements, and the array is cleared,
// keeping its storage for reuse, once the last entry has been taken.
AsyncUploadTextureRequest* AsyncResourceUploadQueue::PopSubmitted()
{
    ScopedMutexLock lock(m_QueueMutex);
    if (m_SubmitHead >= m_SubmitQueue.size())
        return nullptr;
    AsyncUploadTextureRequest* request = m_SubmitQueue[m_SubmitHead++];
    if (m_SubmitHead == m_SubmitQueue.size())
    {
        m_SubmitQueue.clear();
        m_SubmitHead = 0;
    }
    return request;
}

// Ends a request whether it was uploaded, failed or was too large to read. Counting all of these
// keeps m_Started and m_Finished comparable, which ResizeRing relies on to know that nothing is in
// flight.
void AsyncResourceUploadQueue::Finish(AsyncUploadTextureRequest& request)
{
    ++m_Finished;
    ReleaseToRing(request.allocatedSize);
    request.allocatedSize = 0;
    request.data = nullptr;
    request.owner = nullptr;
    request.convert = false;
    request.scaled = request.padded = TextureImageChain();
    // Wraps past zero: after 0xFFFFFFFF the next fence is 1.
    uint32_t next = request.fence.load() + 1;
    if (next == 0)
        next = 1;
    // The release store comes after the clean-up above, so a thread that acquires the new value
    // also sees that work. Pooling comes last, because from then on another thread may take the
    // record and refill it.
    request.fence.store(next, std::memory_order_release);
    ScopedMutexLock lock(m_QueueMutex);
    m_Pool.push_back(&request);
}

// One pass of the queue on the device side: collect reads, upload until the time is used up, then
// resize the ring and issue new reads. Resizing must come before issuing, since IssueReads does
// nothing without a ring. stopAfter ends the upload loop early once that texture has been handled.
void AsyncResourceUploadQueue::Process(GfxDevice& device, int timeSliceMs, int bufferSizeMB, TextureHandle stopAfter)
{
    const uint64_t start = TicksToNanoseconds(GetPlatformTicks());
    // A slice of 2 gives 2,000,000 ns. With a slice of 0 the loop body never runs, but reads are
    // still collected and issued. The clock is checked between uploads, so one large upload can
    // overrun the slice.
    const uint64_t budget = timeSliceMs > 0 ? uint64_t(timeSliceMs) * 1000000u : 0;
    CollectFinishedReads();
    while (TicksToNanoseconds(GetPlatformTicks()) - start < budget)
    {
        if (m_ReadyHead >= m_ReadyQueue.size())
            break;
        // The queue holds pointers, so the reference outlives the clear just below.
        AsyncUploadTextureRequest& request = *m_ReadyQueue[m_ReadyHead++];
        if (m_ReadyHead == m_ReadyQueue.size())
        {
            m_ReadyQueue.clear();
            m_ReadyHead = 0;
        }
        // The device thread helps run jobs while it waits.
        WaitForConversion(request);
        if (!Upload(device, request))
            ErrorString("AsyncResourceUpload failed.");
        if (!request.name.empty())
            device.SetTextureDebugName(request.texture, request.name.c_str());
        // Decided before Finish, after which another thread may already be reusing the record for
        // a different texture.
        const bool stop = stopAfter.IsValid() && request.texture == stopAfter;
        Finish(request);
        if (stop)
            break;
    }
    ResizeRing(bufferSizeMB);
    IssueReads();
}

namespace
{
// The device side of one request per texture dimension. Each uploads the request's bytes to its
// texture id (and the secondary one where the kind has a padded copy) and applies the sampler
// settings; false when the request cannot be uploaded as it stands.
bool Upload2D(GfxDevice& device, const AsyncUploadTextureRequest& request, const GLTextureSettings& settings)
{
    const auto upload = [&](TextureHandle texture, const TextureImageChain& image)
    {
        device.DeleteTexture(texture);
        UploadTexture2DData(device, texture, image.data, image.bytesPerImage, image.width, image.height, image.mipCount,
                            image.format, uint32_t(request.kind), request.usageMode, request.colorSpace,
                            Texture::GetGlobalMipmapLimit());
        settings.Apply(device, texture, kTexDim2D, image.mipCount > 1, request.colorSpace, 2,
                       !IsPowerOfTwo(image.width) || !IsPowerOfTwo(image.height));
    };
    // Without conversion the whole block is one image with its mips, and both texture ids receive
    // the same bytes.
    if (!request.convert)
    {
        TextureImageChain read;
        read.data = request.data;
        read.bytesPerImage = size_t(request.byteSize);
        read.width = request.uploadWidth;
        read.height = request.uploadHeight;
        read.mipCount = request.mipCount;
        read.imageCount = 1;
        read.format = static_cast<TextureFormat>(request.format);
        upload(request.texture, read);
        if (request.uploadSecondary)
            upload(request.secondaryTexture, read);
    }
    else if (request.usageMode == Texture2D::kUsageModePaddedOnly)
        upload(request.texture, request.padded);
    else
    {
        // The main id gets the scaled copy and the secondary one the padded copy; only the
        // padded-only usage mode above puts the padded copy under the main id.
        upload(request.texture, request.scaled);
        if (request.uploadSecondary)
            upload(request.secondaryTexture, request.padded);
    }
    return true;
}

bool UploadCube(GfxDevice& device, const AsyncUploadTextureRequest& request, const GLTextureSettings& settings)
{
    // The device reads six faces of bytesPerImage from the block: anything else is not a cube.
    if (request.uploadWidth != request.uploadHeight || request.uploadWidth <= 0 ||
        request.byteSize != request.bytesPerImage * Cubemap::kFaceCount || request.byteSize > uint64_t(INT32_MAX))
        return false;
    device.DeleteTexture(request.texture);
    // Colour space 1 selects the sRGB variant of the format.
    const GfxFormat format =
        GetGfxFormatForTextureFormat(static_cast<TextureFormat>(request.format), request.colorSpace == 1);
    device.UploadTextureCube(request.texture, request.data, int(request.byteSize), int(request.bytesPerImage),
                             request.uploadWidth, format, request.mipCount, uint32_t(request.kind), request.colorSpace);
    settings.Apply(device, request.texture, kTexDimCube, request.mipCount > 1, request.colorSpace, 2, false);
    return true;
}
// Volumes, arrays and cube-map arrays: nothing is uploaded (and the request still succeeds) where
// the device lacks the kind. The block read must be exactly the images the sizes call for.
bool UploadVolume(GfxDevice& device, const AsyncUploadTextureRequest& request, const GLTextureSettings& settings)
{
    if (!GetGraphicsCaps().has3DTextures)
        return true;
    if (request.uploadWidth <= 0 || request.uploadHeight <= 0 || request.depth <= 0 || request.byteSize == 0 ||
        request.byteSize > uint64_t(INT32_MAX))
        return false;
    // Volumes hold linear data: never the sRGB format.
    const GfxFormat format = GetGfxFormatForTextureFormat(static_cast<TextureFormat>(request.format), false);
    device.UploadTexture3D(request.texture, request.data, int(request.byteSize), request.uploadWidth,
                           request.uploadHeight, request.depth, format, request.mipCount, uint32_t(request.kind));
    settings.Apply(device, request.texture, kTexDim3D, request.mipCount > 1, request.colorSpace, 2, false);
    return true;
}

bool UploadArray(GfxDevice& device, const AsyncUploadTextureRequest& request, const GLTextureSettings& settings,
                 bool cubes)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!(cubes ? caps.hasCubemapArrays : caps.hasTexture2DArrays))
        return true;
    // A cube counts as six images, so 2 cubes need 12 slices. Clamping negative counts to 0 first
    // keeps them from turning into huge unsigned numbers; 0 images is then rejected below.
    const uint64_t images =
        cubes ? uint64_t(std::max(0, request.cubemapCount)) * 6u : uint64_t(std::max(0, request.depth));
    // The block must hold exactly the slices the device will read: 12 slices of 1000 bytes need
    // 12000. Cube faces must also be square, and the total has to fit an int.
    if (request.uploadWidth <= 0 || request.uploadHeight <= 0 || images == 0 || request.sliceSize == 0 ||
        request.byteSize != request.sliceSize * images || request.byteSize > uint64_t(INT32_MAX) ||
        (cubes && request.uploadWidth != request.uploadHeight))
        return false;
    const GfxFormat format =
        GetGfxFormatForTextureFormat(static_cast<TextureFormat>(request.format), request.colorSpace == 1);
    if (cubes)
        device.UploadTextureCubeArray(request.texture, request.data, int(request.sliceSize), request.uploadWidth,
                                      request.cubemapCount, format, request.mipCount, uint32_t(request.kind));
    else
        device.UploadTexture2DArray(request.texture, request.data, int(request.sliceSize), request.uploadWidth,
                                    request.uploadHeight, request.depth, format, request.mipCount,
                                    uint32_t(request.kind));
    settings.Apply(device, request.texture, cubes ? kTexDimCubeArray : kTexDim2DArray, request.mipCount > 1,
                   request.colorSpace, 2, false);
    return true;
}
} // namespace

bool AsyncResourceUploadQueue::Upload(GfxDevice& device, AsyncUploadTextureRequest& request)
{
    // Works on a copy, so that adjusting the settings for the format leaves the request's own
    // settings unchanged.
    GLTextureSettings settings = request.settings;
    settings.InvalidateForTextureFormat(request.format);
    switch (request.dimension)
    {
    case kTexDim2D:
        return Upload2D(device, request, settings);
    case kTexDimCube:
        return UploadCube(device, request, settings);
    case kTexDim3D:
        return UploadVolume(device, request, settings);
    case kTexDim2DArray:
        return UploadArray(device, request, settings, false);
    case kTexDimCubeArray:
        return UploadArray(device, request, settings, true);
    // An unknown dimension fails; Process logs it and still finishes the request, so its waiters
    // are released.
    default:
        return false;
    }
}

// Walks the read slots from the oldest and stops at the first that is idle or not ready, even if
// later reads have landed. Slots are filled in turn, so an idle one means that nothing is
// outstanding behind it. The loop goes round the slots at most once.
void AsyncResourceUploadQueue::CollectFinishedReads()
{
    for (int n = 0; n < kReadSlotCount; ++n)
    {
        AsyncReadCommand& slot = m_Slots[m_CompletionIndex];
        if (!m_SlotBusy[m_CompletionIndex])
            return;
        const AsyncReadStatus status = slot.GetStatus();
        AsyncUploadTextureRequest* request = static_cast<AsyncUploadTextureRequest*>(slot.userData);
        if (status == kAsyncReadDone && request != nullptr)
        {
            if (request->convert)
            {
                // Without workers the job runs here and now. A job still running holds back the
                // later slots, so that uploads (and ring releases) keep the order of the reads.
                if (!request->conversionStarted)
                {
                    // Set before submitting, because this slot is visited again on later passes
                    // until the job is done and must not start a second one.
                    request->conversionStarted = true;
                    SubmitJob(request->conversionJob, &ConvertUploadImages, request);
                }
                if (!IsJobTicketDone(request->conversionJob))
                    return;
            }
            m_ReadyQueue.push_back(request);
        }
        else if (status == kAsyncReadFailed && request != nullptr)
        {
            PrintConsole("async texture load: failed to load %s from %s\n", request->name.c_str(),
                         request->path.c_str());
            // Nothing is uploaded, but the fence advances, so a waiter does not hang on a missing
            // or broken file.
            Finish(*request);
        }
        else
            return;
        {
            // The slot is free for another read even though the upload is still to come: the
            // request keeps its own data pointer and its ring bytes until Finish.
            ScopedMutexLock lock(m_SlotMutex);
            m_SlotBusy[m_CompletionIndex] = false;
            slot.path.clear();
            slot.buffer = nullptr;
            slot.size = 0;
            slot.userData = nullptr;
        }
        m_CompletionIndex = (m_CompletionIndex + 1) % kReadSlotCount;
    }
}

// Starts reads until the submissions, the slots or the ring space run out. A request that cannot
// start yet is parked in m_HeldBack and tried first next time, so a smaller later one cannot
// overtake it.
void AsyncResourceUploadQueue::IssueReads()
{
    if (m_RingData == nullptr)
        return;
    for (;;)
    {
        AsyncUploadTextureRequest* request = m_HeldBack != nullptr ? m_HeldBack : PopSubmitted();
        if (request == nullptr)
            return;
        m_HeldBack = nullptr;
        AsyncReadCommand& slot = m_Slots[m_IssueIndex];
        if (m_SlotBusy[m_IssueIndex])
        {
            m_HeldBack = request;
            return;
        }
        const uint64_t bytes = request->byteSize * uint64_t(std::max(1, request->imageCount));
        // The spare pixel follows the bytes read, and the sum is aligned: 10 bytes and a 4-byte
        // pixel take 16. Only the bytes themselves are read from the file.
        const uint64_t readBlock = AlignTo4(bytes + OnePixelOf(request->format));
        uint64_t total = readBlock;
        if (request->convert)
            total += ChainBlockSize(request->scaled) + ChainBlockSize(request->padded);
        if (total >= 0x80000000u)
        {
            // Never fits a ring: finish it as a failed read rather than hold the queue forever.
            PrintConsole("async texture load: failed to load %s from %s\n", request->name.c_str(),
                         request->path.c_str());
            // Finish adds to m_Finished, so this request has to count as started too, or the two
            // counters would never meet again.
            ++m_Started;
            Finish(*request);
            continue;
        }
        // Remembers the size for the next resize, which happens once nothing is in flight. The
        // allocation is still tried now, because the capacity is rounded up to a power of two and
        // may have room.
        if (total >= m_RingSize)
            m_WantedRingSize = std::max(m_WantedRingSize, uint32_t(total));
        uint8_t* data = AllocateFromRing(uint32_t(total));
        if (data == nullptr)
        {
            m_HeldBack = request;
            return;
        }
        {
            ScopedMutexLock lock(m_SlotMutex);
            request->allocatedSize = uint32_t(total);
            request->data = data;
            if (request->convert)
            {
                // One ring block holds three parts in a row: the bytes read, the scaled copy, then
                // the padded copy. A single allocation therefore covers the request, and Finish
                // releases it by its total size.
                request->scaled.data = data + readBlock;
                request->padded.data = request->scaled.data + ChainBlockSize(request->scaled);
            }
            slot.path = request->path;
            slot.buffer = data;
            slot.size = bytes;
            slot.offset = request->fileOffset;
            slot.userData = request;
            m_SlotBusy[m_IssueIndex] = true;
        }
        // Issued only after the slot is completely filled in and marked busy, since the read may
        // complete at once.
        AsyncReadRequest(slot);
        ++m_Started;
        m_IssueIndex = (m_IssueIndex + 1) % kReadSlotCount;
    }
}

// Returns n contiguous bytes, or null when there is no room. Example with a capacity of 1024:
// blocks of 600 and 300 put the write position at 900. Once the first is released, a request for
// 200 finds a tail of 124 but 600 bytes at the front, so it starts at 0, with 900 kept as the end
// mark and the write position at 200.
uint8_t* AsyncResourceUploadQueue::AllocateFromRing(uint32_t n)
{
    if (m_RingData == nullptr)
        return nullptr;
    uint32_t space = 0;
    uint32_t position = m_WritePos;
    // After a wrap, free space runs from the write position up to one byte short of the read
    // position.
    if (m_Lapped != 0)
        space = m_ReadPos > m_WritePos ? m_ReadPos - m_WritePos - 1 : 0;
    else if (m_ReadPos > m_WritePos)
        space = 0;
    else
    {
        const uint32_t tail = m_RingCapacity - m_WritePos;
        // Equal positions without a lap mean an empty ring, so the whole capacity is usable from
        // the front.
        const uint32_t head = m_ReadPos < m_WritePos ? m_ReadPos : m_RingCapacity;
        if (tail >= n || head < n)
            space = tail;
        else
        {
            space = head;
            position = 0;
        }
    }
    if (space < n)
        return nullptr;
    if (position == 0 && m_WritePos != 0)
    {
        // The end mark records where valid data stops, so that the reading side skips the unused
        // tail instead of counting it as released.
        m_EndMark = m_WritePos;
        m_WritePos = 0;
        ++m_Lapped;
    }
    m_WritePos += n;
    return m_RingData + position;
}

// Moves the read position forward by n bytes; it knows sizes, not blocks. Continuing the example
// above: releasing 300 takes it from 600 to the end mark at 900. Releasing 200 then jumps to 0,
// ends the lap and stops at 200, level with the write position, so the ring is empty.
void AsyncResourceUploadQueue::ReleaseToRing(uint32_t n)
{
    if (m_RingData == nullptr || n == 0)
        return;
    uint32_t available = 0;
    if (m_Lapped != 0)
    {
        if (m_ReadPos >= m_EndMark && m_WritePos != 0)
        {
            m_ReadPos = 0;
            --m_Lapped;
            available = m_WritePos;
        }
        else
            available = m_ReadPos > m_EndMark ? 0 : m_EndMark - m_ReadPos;
    }
    else
        available = m_ReadPos >= m_WritePos ? 0 : m_WritePos - m_ReadPos;
    // Clamped, so the read position cannot run past the data that was written.
    m_ReadPos += std::min(n, available);
}

// Leaves m_WantedRingSize alone, because ResizeRing frees the old ring just before it allocates
// one of that size.
void AsyncResourceUploadQueue::FreeRing()
{
    if (m_RingData != nullptr)
        VIREL_FREE(kMemGfxDevice, m_RingData);
    m_RingData = nullptr;
    m_RingCapacity = 0;
    m_RingSize = 0;
    m_ReadPos = m_WritePos = m_EndMark = 0;
    m_Lapped = 0;
}

void AsyncResourceUploadQueue::ResizeRing(int bufferSizeMB)
{
    // Reads, jobs and waiting uploads hold pointers into the ring, so it may be replaced only when
    // every started request has finished.
    if (m_Started != m_Finished)
        return;
    if (m_Submitted.load() == m_Started)
    {
        // Idle: the ring goes. Another thread may submit meanwhile; only what was started is
        // taken off the count, so such a request still gets a ring and its read next time
        // instead of waiting for good.
        FreeRing();
        m_WantedRingSize = 0;
        m_Submitted.fetch_sub(m_Started);
        m_Started = m_Finished = 0;
        return;
    }
    const uint64_t configured = uint64_t(std::max(0, bufferSizeMB)) << 20;
    // Takes the larger of the configured size and the largest need seen since the queue was last
    // idle, so the ring grows but does not shrink while work remains.
    m_WantedRingSize = uint32_t(std::min<uint64_t>(std::max<uint64_t>(m_WantedRingSize, configured), 0x80000000u));
    if (m_WantedRingSize <= m_RingSize && m_RingData != nullptr)
        return;
    FreeRing();
    // A wanted size of 5 MB gets a capacity of 8 MB. If the allocation fails, the ring stays null,
    // no reads are issued and the next pass tries again.
    const uint32_t capacity = NextPowerOfTwo32(std::max<uint32_t>(m_WantedRingSize, 16));
    m_RingData = static_cast<uint8_t*>(VIREL_MALLOC_ALIGNED(kMemGfxDevice, capacity, 16));
    if (m_RingData == nullptr)
        return;
    m_RingCapacity = capacity;
    m_RingSize = m_WantedRingSize;
    m_PeakRingSize = std::max(m_PeakRingSize, m_WantedRingSize);
}

void AsyncResourceUploadQueue::WaitFor(GfxDevice& device, TextureHandle texture,
                                       const AsyncUploadTextureRequest* request, uint32_t fence, int bufferSizeMB)
{
    while (!IsDone(request, fence))
    {
        // Short slices that stop at the wanted texture. While requests are outstanding the wait
        // then blocks on the oldest read instead of spinning.
        Process(device, 2, bufferSizeMB, texture);
        if (m_Submitted.load() != 0)
            WaitForOldestRead();
    }
}

namespace
{
void ProcessHook(GfxDevice& device, int timeSliceMs, int bufferSize, TextureHandle stopAfter)
{
    if (s_Queue == nullptr)
        return;
    s_Queue->Process(device, timeSliceMs, bufferSize, stopAfter);
    // A waiter processes in short slices: rather than spin, block on the oldest read.
    if (stopAfter.IsValid() && s_Queue->GetSubmittedCount() != 0)
        s_Queue->WaitForOldestRead();
}

bool IsDoneHook(const void* record, uint64_t version)
{
    // The device layer knows the request only as an untyped record; the version is narrowed
    // because fences are 32 bits wide.
    return AsyncResourceUploadQueue::IsDone(static_cast<const AsyncUploadTextureRequest*>(record),
                                            static_cast<uint32_t>(version));
}

// The loader's wait for a texture it read: the device works the queue up to the texture's own
// request, in slices no longer than the time left. A threaded device gets the work as commands;
// the fence lets the wait see what they did before it looks at the clock again.
bool WaitForLoadedObjectUpload(Object* object, uint64_t deadlineNanoseconds)
{
    uint32_t fence = 0;
    const AsyncUploadTextureRequest* request = GetAsyncUploadRequestOfObject(object, fence);
    Texture* texture = dynamic_cast<Texture*>(object);
    while (!AsyncResourceUploadQueue::IsDone(request, fence))
    {
        // Without a queue or a device nothing would ever land: the after-load deals with it.
        if (s_Queue == nullptr || !IsGfxDevicePresent() || texture == nullptr)
            return true;
        const uint64_t now = TicksToNanoseconds(GetPlatformTicks());
        if (now >= deadlineNanoseconds)
            return false;
        // Rounds up to whole milliseconds: 2,500,000 ns left gives 3, and a single nanosecond
        // gives 1. A slice of 0 would upload nothing.
        const int sliceMs = int(std::min<uint64_t>((deadlineNanoseconds - now + 999999) / 1000000, INT_MAX));
        GfxDevice& device = GetGfxDevice();
        device.ProcessAsyncTextureUploads(sliceMs, GetAsyncUploadBufferSize(), texture->GetStoredTextureID());
        device.WaitOnCPUFence(device.InsertCPUFence());
    }
    return true;
}
} // namespace

// Waits for the read alone; Process still has to collect and upload it. Returns at once when the
// slot next in turn is idle.
void AsyncResourceUploadQueue::WaitForOldestRead()
{
    if (m_SlotBusy[m_CompletionIndex])
        AsyncReadWaitForCommand(m_Slots[m_CompletionIndex]);
}

AsyncResourceUploadQueue* GetAsyncResourceUploadQueue()
{
    return s_Queue;
}

const GfxDeviceAsyncUploadHooks kAsyncUploadHooks = {&ProcessHook, &IsDoneHook};

void CreateAsyncResourceUploadQueue()
{
    if (s_Queue != nullptr)
        return;
    s_Queue = VIREL_NEW(AsyncResourceUploadQueue, kMemManager)();
    SetGfxDeviceAsyncUploadHooks(&kAsyncUploadHooks);
    SetLoadedObjectUploadWait(&WaitForLoadedObjectUpload);
}

void DestroyAsyncResourceUploadQueue()
{
    if (s_Queue == nullptr)
        return;
    // Both hooks are removed before the queue goes, and only if they are still the ones set here.
    // The destructor then waits for reads and jobs in flight.
    if (&GetGfxDeviceAsyncUploadHooks() == &kAsyncUploadHooks)
        SetGfxDeviceAsyncUploadHooks(nullptr);
    if (GetLoadedObjectUploadWait() == &WaitForLoadedObjectUpload)
        SetLoadedObjectUploadWait(nullptr);
    VIREL_DELETE(s_Queue, kMemManager);
    s_Queue = nullptr;
}

void ProcessAsyncUploadsFrame()
{
    if (s_Queue == nullptr || !IsGfxDevicePresent())
        return;
    // The invalid handle means no texture to stop at, so ProcessHook does not block the frame on a
    // read.
    GetGfxDevice().ProcessAsyncTextureUploads(GetAsyncUploadTimeSlice(), GetAsyncUploadBufferSize(), TextureHandle());
}

const AsyncUploadTextureRequest* GetAsyncUploadRequestOfObject(Object* object, uint32_t& fence)
{
    fence = 0;
    Texture* texture = dynamic_cast<Texture*>(object);
    if (texture == nullptr)
        return nullptr;
    fence = texture->GetAsyncUploadFence();
    return texture->GetAsyncUploadRequest();
}

bool IsStreamReferenceReadable(const StreamingInfo& stream, const char* textureName, core::string& resolvedPath)
{
    const char* path = stream.path.c_str();
    if (IsAbsolutePath(path) && std::strncmp(path, "archive:", 8) != 0)
    {
        ErrorStringMsg("Texture '%s' refuses its stream path '%s': absolute paths are not read.", textureName, path);
        return false;
    }
    if (HasDotDotComponent(path))
    {
        ErrorStringMsg("Texture '%s' refuses its stream path '%s': it leaves its folder.", textureName, path);
        return false;
    }
    resolvedPath = ResolveAbsolutePath(path);
    PersistentManager* manager = GetPersistentManagerPtr();
    if (manager != nullptr && !manager->IsPathInsideDataFolder(resolvedPath))
    {
        ErrorStringMsg("Texture '%s' refuses its stream path '%s': it lies outside the data folder and the mounted "
                       "archives.",
                       textureName, path);
        return false;
    }
    if (!FileExists(resolvedPath.c_str()))
    {
        ErrorStringMsg("Texture '%s' cannot read its stream file '%s': it does not exist.", textureName, path);
        return false;
    }
    const uint64_t length = GetFileLength(resolvedPath.c_str());
    // Compares by subtraction, after the offset is known to lie within the file, so a large offset
    // and size cannot wrap. In a file of 1000 bytes, offset 900 leaves 100, and a size of 200 is
    // refused.
    if (uint64_t(stream.offset) > length || uint64_t(stream.size) > length - uint64_t(stream.offset))
    {
        ErrorStringMsg("Texture '%s' refuses its stream range (offset %u, size %u): the file '%s' holds %llu bytes.",
                       textureName, stream.offset, stream.size, path, static_cast<unsigned long long>(length));
        return false;
    }
    return true;
}
