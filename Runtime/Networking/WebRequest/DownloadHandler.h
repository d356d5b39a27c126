#pragma once
// Download and upload handlers of web requests. A download handler receives the body of a
// response; an upload handler supplies the body a request sends. Both are reference counted
// (atomic; the script wrapper holds the first reference, an attached request another) and keep
// their script wrapper alive through a strong handle until the destroy binding detaches it.
//
// Threads: OnReceiveContentLength and OnReceiveData run on the transport's callback thread (HTTP)
// or the request's worker (files); the start, completion and abort operations on the worker;
// GetProgress and the data and content-type reads on the main thread, also while a transfer
// runs. The buffer handler guards its bytes with a mutex so a read from the main thread never
// meets storage that an append frees.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Objects/ManagedHandle.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class HeaderHelper;

class DownloadHandler
{
public:
    DownloadHandler();
    virtual ~DownloadHandler();
    DownloadHandler(const DownloadHandler&) = delete;
    DownloadHandler& operator=(const DownloadHandler&) = delete;

    virtual void OnReleaseManagedObject() {}
    virtual void OnSetManagedObject() {}
    virtual size_t OnReceiveData(const void* bytes, size_t length) = 0;
    virtual void OnReceiveContentLength(uint64_t length) = 0;
    virtual void OnBeforeComplete() {}
    virtual void OnComplete() = 0;
    virtual bool NeedsMainThreadCompletion() const { return false; }
    virtual float GetProgress() const = 0;
    virtual uint64_t GetSize() const = 0;
    virtual int32_t OnStart();
    virtual void OnAbort() {}
    virtual bool IsDone() const { return m_Done.load(std::memory_order_acquire); }
    virtual int32_t GetFinalError() const { return 0; }
    virtual bool IsBusy() const { return false; }

    void Retain() { m_RefCount.fetch_add(1, std::memory_order_acq_rel); }
    void Release();

    // Main thread: the wrapper (null detaches it).
    void SetManagedObject(OzmirtObject* wrapper);
    OzmirtObject* GetManagedObject() const { return m_ManagedObject.Resolve(); }
    bool HasManagedObject() const { return m_ManagedObject.HasHandle(); }

    // The response's "Content-Type", when the store has one; marks the headers as received.
    void SetContentTypeFromHeaders(const HeaderHelper& headers);
    core::string GetContentType() const;
    bool HaveHeadersBeenReceived() const { return m_HeadersReceived.load(std::memory_order_acquire); }
    int64_t GetBytesReceived() const { return m_BytesReceived.load(std::memory_order_acquire); }

protected:
    ManagedHandle m_ManagedObject;
    std::atomic<bool> m_HeadersReceived{false};
    std::atomic<bool> m_Done{false};
    std::atomic<int32_t> m_RefCount{1};
    std::atomic<int64_t> m_BytesReceived{0};
    double m_StartTime = 0.0;
    mutable Mutex m_ContentTypeMutex;
    core::string m_ContentType{kMemWebRequest};
};

// Keeps the whole body in memory.
class DownloadHandlerBuffer : public DownloadHandler
{
public:
    DownloadHandlerBuffer() = default;
    ~DownloadHandlerBuffer() override;

    size_t OnReceiveData(const void* bytes, size_t length) override;
    void OnReceiveContentLength(uint64_t length) override;
    void OnComplete() override;
    float GetProgress() const override;
    uint64_t GetSize() const override;
    uint64_t GetCapacity() const;
    // A copy of the bytes received so far.
    core::string CopyData() const;

private:
    bool Reserve(size_t capacity);

    mutable Mutex m_DataMutex;
    uint8_t* m_Data = nullptr;
    size_t m_Size = 0;
    size_t m_Capacity = 0;
};

// Supplies a request's body. No kind exists yet; the request and the transport use this face.
class UploadHandler
{
public:
    UploadHandler() = default;
    virtual ~UploadHandler();
    UploadHandler(const UploadHandler&) = delete;
    UploadHandler& operator=(const UploadHandler&) = delete;

    virtual void OnReleaseManagedObject() {}
    virtual void OnSetManagedObject() {}
    virtual void PrepareTransmission() {}
    // Bytes read into destination; kReadFailed on failure, 0 at the end of the body.
    virtual uint32_t Read(void* destination, uint32_t elementSize, uint32_t count) = 0;
    virtual uint64_t GetSize() const = 0;
    virtual uint64_t GetUploadedBytes() const = 0;
    virtual float GetProgress() const = 0;
    virtual void OnBytesSent(uint64_t totalBytesWritten) = 0;
    virtual core::string GetContentType() const { return core::string(kMemWebRequest); }

    static constexpr uint32_t kReadFailed = 0xFFFFFFFFu;

    void Retain() { m_RefCount.fetch_add(1, std::memory_order_acq_rel); }
    void Release();
    void SetManagedObject(OzmirtObject* wrapper);
    OzmirtObject* GetManagedObject() const { return m_ManagedObject.Resolve(); }
    bool HasManagedObject() const { return m_ManagedObject.HasHandle(); }

protected:
    std::atomic<int32_t> m_RefCount{1};
    ManagedHandle m_ManagedObject;
};
