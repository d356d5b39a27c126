#pragma once
// The asynchronous texture-upload queue. Textures whose pixels lie in a resource file submit a
// request from their threaded after-load; the queue reads the bytes through the asynchronous
// read manager into one ring buffer and uploads them on the device thread in time slices.
//
// A request whose pixels the device cannot take at their size carries the layouts of the scaled
// and padded copies a direct upload would make; once its read lands a job (at once, on the
// device thread, without a job scheduler) converts the bytes into them, in the request's ring
// block after the bytes read. A job still running holds back the collection of later reads.
//
// Threads: AcquireRequest and Submit may run on any thread (loading or main). Process and the
// steps under it run on the device thread only (the render thread on a threaded device, where
// they arrive as device commands), which alone moves the ring positions and slot indices. The
// read manager completes slots on its own thread; the queue's mutex orders a slot's setup and
// reset against it. IsDone reads the fence without a lock: it changes once per completion.
//
// Failure: a failed read prints "async texture load: failed to load %s from %s\n" and finishes
// the request with nothing on the device; an unknown dimension logs "AsyncResourceUpload failed.".
// Either way the request's fence moves, so a waiter never blocks on it.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Jobs/JobTypes.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Textures/Texture2D.h"

#include <atomic>
#include <cstdint>

class GfxDevice;
class Object;

// The upload budget of the current quality level (its defaults, 2 ms and 4 MB, before the quality
// settings are loaded): milliseconds of uploads per frame and the ring size in MB.
int GetAsyncUploadTimeSlice();
int GetAsyncUploadBufferSize();

struct AsyncUploadTextureRequest
{
    TextureHandle texture;
    TextureHandle secondaryTexture;
    uint64_t byteSize = 0;      // bytes per image as read
    uint64_t bytesPerImage = 0; // stride between images (a cube's face)
    uint64_t sliceSize = 0;     // arrays: bytes of one face or slice
    int imageCount = 1;         // images read (1 for a cube: its six faces are one block)
    int cubemapCount = 0;       // cube arrays
    int depth = 1;              // volumes: depth; arrays: layer count
    int uploadWidth = 0;
    int uploadHeight = 0;
    int kind = 1; // the device upload's flags argument
    int format = 0;
    int mipCount = 1;
    int dimension = kTexDim2D;
    int usageMode = 0;
    int colorSpace = 0;
    GLTextureSettings settings;
    bool uploadSecondary = false;
    // Streamed pixels the device cannot take at their size are converted on a job before the
    // upload: into the scaled copy (none for usage mode 6) and the padded one, both laid out in
    // the request's ring block after the bytes read.
    bool convert = false;
    TextureImageChain scaled;
    TextureImageChain padded;
    JobTicket conversionJob;
    bool conversionStarted = false;
    uint8_t* data = nullptr;
    uint64_t fileOffset = 0;
    std::atomic<uint32_t> fence{1};
    uint32_t allocatedSize = 0;
    int count = 0;
    core::string path;
    core::string name;
    Texture* owner = nullptr;
};

class AsyncResourceUploadQueue
{
public:
    enum
    {
        kReadSlotCount = 32
    };

    AsyncResourceUploadQueue();
    ~AsyncResourceUploadQueue();
    AsyncResourceUploadQueue(const AsyncResourceUploadQueue&) = delete;
    AsyncResourceUploadQueue& operator=(const AsyncResourceUploadQueue&) = delete;

    AsyncUploadTextureRequest* AcquireRequest();
    // Hands a filled request to the queue; answers the fence to wait on.
    uint32_t Submit(AsyncUploadTextureRequest* request);
    // Returns a request that was acquired but never submitted.
    void ReleaseRequest(AsyncUploadTextureRequest* request);
    static bool IsDone(const AsyncUploadTextureRequest* request, uint32_t fence)
    {
        return request == nullptr || request->fence.load(std::memory_order_acquire) != fence;
    }

    // Collects finished reads, uploads for up to timeSliceMs (stopping after the request of
    // stopAfter when valid), resizes or frees the ring and issues new reads.
    void Process(GfxDevice& device, int timeSliceMs, int bufferSizeMB, TextureHandle stopAfter);
    // Processes in 2 ms slices, waiting on the oldest read in between, until the request is done.
    void WaitFor(GfxDevice& device, TextureHandle texture, const AsyncUploadTextureRequest* request, uint32_t fence,
                 int bufferSizeMB);

    // Blocks until the oldest issued read has landed (at once when none is in flight).
    void WaitForOldestRead();

    uint32_t GetRingSize() const { return m_RingSize; }
    uint32_t GetRingCapacity() const { return m_RingCapacity; }
    uint32_t GetWantedRingSize() const { return m_WantedRingSize; }
    uint32_t GetPeakRingSize() const { return m_PeakRingSize; }
    uint32_t GetStartedCount() const { return m_Started; }
    uint32_t GetFinishedCount() const { return m_Finished; }
    uint32_t GetSubmittedCount() const { return m_Submitted.load(); }
    bool HasHeldBackRequest() const { return m_HeldBack != nullptr; }

private:
    void CollectFinishedReads();
    void IssueReads();
    void ResizeRing(int bufferSizeMB);
    bool Upload(GfxDevice& device, AsyncUploadTextureRequest& request);
    void Finish(AsyncUploadTextureRequest& request);
    uint8_t* AllocateFromRing(uint32_t size);
    void ReleaseToRing(uint32_t size);
    void FreeRing();
    AsyncUploadTextureRequest* PopSubmitted();

    uint32_t m_Started = 0;
    uint32_t m_Finished = 0;
    std::atomic<uint32_t> m_Submitted{0};
    uint32_t m_RingSize = 0;
    uint32_t m_WantedRingSize = 0;
    uint32_t m_PeakRingSize = 0;
    int m_CompletionIndex = 0;
    int m_IssueIndex = 0;
    AsyncUploadTextureRequest* m_HeldBack = nullptr;

    // Submission may come from the loading thread, so the two queues and the pool are guarded;
    // each holds at most a few dozen pointers and is touched briefly.
    Mutex m_QueueMutex;
    dynamic_array<AsyncUploadTextureRequest*> m_SubmitQueue;
    size_t m_SubmitHead = 0;
    dynamic_array<AsyncUploadTextureRequest*> m_ReadyQueue; // device thread only
    size_t m_ReadyHead = 0;
    dynamic_array<AsyncUploadTextureRequest*> m_Pool;
    dynamic_array<AsyncUploadTextureRequest*> m_AllRequests;

    Mutex m_SlotMutex;
    AsyncReadCommand m_Slots[kReadSlotCount];
    bool m_SlotBusy[kReadSlotCount] = {};

    // The ring: blocks are contiguous and released in allocation order.
    uint8_t* m_RingData = nullptr;
    uint32_t m_RingCapacity = 0;
    uint32_t m_ReadPos = 0;
    uint32_t m_WritePos = 0;
    int m_Lapped = 0;
    uint32_t m_EndMark = 0;
};

// The process queue (null outside a runtime); made and destroyed by the textures library's
// runtime records, which also install the device hooks that run it.
AsyncResourceUploadQueue* GetAsyncResourceUploadQueue();
void CreateAsyncResourceUploadQueue();
void DestroyAsyncResourceUploadQueue();
// Process on the main device with the quality level's slice and buffer size.
void ProcessAsyncUploadsFrame();
// The texture's pending request, or null for an object that is no texture or has none.
const AsyncUploadTextureRequest* GetAsyncUploadRequestOfObject(Object* object, uint32_t& fence);

// Whether a stream reference from a file may be read: a relative path without "..", inside the
// data folder or a mounted archive, naming a file that holds offset + size bytes. Logs why not.
bool IsStreamReferenceReadable(const StreamingInfo& stream, const char* textureName, core::string& resolvedPath);
