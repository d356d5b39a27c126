/*
 * Keeps a response body in one growing block of memory and ties both handler kinds to their script
 * wrappers and reference counts. OnReceiveContentLength may reserve storage ahead, OnReceiveData
 * appends and enlarges it when needed, and OnComplete sets the flag that turns progress to 1.
 * Readers of the size, progress and bytes take the same mutex as an append, so they see a size
 * that matches the storage.
 */
#include "Runtime/Networking/WebRequest/DownloadHandler.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Networking/WebRequest/HeaderHelper.h"
#include "Runtime/Player/TimeManager.h"

#include <cstring>

namespace
{
// Either handler kind: the old wrapper's handle goes (the handler told first), then the new
// wrapper is held strongly (the handler told after).
template <typename Handler> void AttachManagedObject(Handler& handler, ManagedHandle& handle, OzmirtObject* wrapper)
{
    if (handle.HasHandle())
    {
        handler.OnReleaseManagedObject();
        handle.Release();
    }
    if (wrapper != nullptr)
    {
        handle.AcquireStrong(wrapper);
        handler.OnSetManagedObject();
    }
}
} // namespace

DownloadHandler::DownloadHandler() = default;

DownloadHandler::~DownloadHandler()
{
    m_ManagedObject.Release();
}

void DownloadHandler::Release()
{
    // fetch_sub returns the count before the subtraction, so 1 means this call dropped the last
    // reference.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

int32_t DownloadHandler::OnStart()
{
    m_StartTime = GetTimeSinceStartup();
    return 0;
}

void DownloadHandler::SetManagedObject(OzmirtObject* wrapper)
{
    AttachManagedObject(*this, m_ManagedObject, wrapper);
}

void DownloadHandler::SetContentTypeFromHeaders(const HeaderHelper& headers)
{
    // Set even when the response has no Content-Type, so the flag can be true while the content
    // type is still unset.
    m_HeadersReceived.store(true, std::memory_order_release);
    if (const char* contentType = headers.GetValue("Content-Type"))
    {
        ScopedMutexLock lock(m_ContentTypeMutex);
        m_ContentType.assign(contentType);
    }
}

core::string DownloadHandler::GetContentType() const
{
    ScopedMutexLock lock(m_ContentTypeMutex);
    return m_ContentType;
}

DownloadHandlerBuffer::~DownloadHandlerBuffer()
{
    if (m_Data != nullptr)
        FreeWithLabel(m_Data, kMemWebRequest);
}

// Callers hold m_DataMutex. Storage only grows here, and the members change after the allocation
// succeeded, so a failure leaves the recorded pointer and capacity as they were.
bool DownloadHandlerBuffer::Reserve(size_t capacity)
{
    if (capacity <= m_Capacity)
        return true;
    void* grown =
        m_Data != nullptr
            ? ReallocateWithLabel(m_Data, capacity, 16, kMemWebRequest, kAllocateOptionMayFail, __FILE__, __LINE__)
            : AllocateWithLabel(capacity, 16, kMemWebRequest, kAllocateOptionMayFail, __FILE__, __LINE__);
    if (grown == nullptr)
        return false;
    m_Data = static_cast<uint8_t*>(grown);
    m_Capacity = capacity;
    return true;
}

size_t DownloadHandlerBuffer::OnReceiveData(const void* bytes, size_t length)
{
    if (length == 0)
        return 0;
    ScopedMutexLock lock(m_DataMutex);
    // Doubling keeps reallocations rare, while the exact need wins for large chunks. With 900 of
    // 1000 bytes used, 300 more need 1200 and reserve 2000; 5000 more need 5900 and reserve 5900.
    if (m_Size + length > m_Capacity)
    {
        const size_t doubled = m_Capacity * 2;
        const size_t needed = m_Size + length;
        // Out of memory is reported as 0 bytes taken, with the size and the counter unchanged.
        if (!Reserve(doubled > needed ? doubled : needed))
            return 0;
    }
    std::memcpy(m_Data + m_Size, bytes, length);
    m_Size += length;
    m_BytesReceived.fetch_add(static_cast<int64_t>(length), std::memory_order_acq_rel);
    return length;
}

void DownloadHandlerBuffer::OnReceiveContentLength(uint64_t length)
{
    // The announced length is only a hint: a server may lie, so a huge one reserves nothing.
    constexpr uint64_t kMaxReservation = 256ull * 1024 * 1024;
    if (length == 0 || length > kMaxReservation)
        return;
    ScopedMutexLock lock(m_DataMutex);
    // A failed reservation is ignored, since OnReceiveData grows the storage itself.
    Reserve(static_cast<size_t>(length));
}

void DownloadHandlerBuffer::OnComplete()
{
    m_Done.store(true, std::memory_order_release);
}

float DownloadHandlerBuffer::GetProgress() const
{
    if (IsDone())
        return 1.0f;
    ScopedMutexLock lock(m_DataMutex);
    if (m_Capacity == 0)
        return 0.0f;
    // The capacity serves as the total: after an announced 1024 bytes were reserved, 512 received
    // give 0.5.
    const float progress = static_cast<float>(m_Size) / static_cast<float>(m_Capacity);
    return progress < 1.0f ? progress : 1.0f;
}

uint64_t DownloadHandlerBuffer::GetSize() const
{
    ScopedMutexLock lock(m_DataMutex);
    return m_Size;
}

uint64_t DownloadHandlerBuffer::GetCapacity() const
{
    ScopedMutexLock lock(m_DataMutex);
    return m_Capacity;
}

core::string DownloadHandlerBuffer::CopyData() const
{
    ScopedMutexLock lock(m_DataMutex);
    // m_Data is null until something is reserved; the substitute gives the constructor a valid
    // pointer with length 0.
    return core::string(
        reinterpret_cast<const char*>(m_Data != nullptr ? m_Data : reinterpret_cast<const uint8_t*>("")), m_Size,
        kMemWebRequest);
}

UploadHandler::~UploadHandler()
{
    m_ManagedObject.Release();
}

void UploadHandler::Release()
{
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

void UploadHandler::SetManagedObject(OzmirtObject* wrapper)
{
    AttachManagedObject(*this, m_ManagedObject, wrapper);
}
