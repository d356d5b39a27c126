/*
 * Backs the engine's buffers with GL buffer objects recycled through a pool. A BufferGLES holds
 * the description and borrows a DataBufferGLES for the bytes; when that one is too small or still
 * in use by the GPU, it is handed back and another is taken. Returned buffers wait in flight until
 * their last frame has completed, then lie in free sets by usage and size until they are reused or
 * trimmed. AdvanceFrame must run once a frame, as its counters decide what is in use.
 */
#include "Runtime/GfxDevice/opengles/BuffersGLES.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

#include <algorithm>
#include <cstring>

namespace
{
// Indexed by buffer usage, so the order has to follow the usage enumeration, one hint for each
// value.
const GLenum kUsageHints[kGLBufferUsageCount] = {
    GL_STATIC_DRAW, GL_DYNAMIC_DRAW, GL_STREAM_DRAW,  GL_STATIC_COPY,  GL_STATIC_DRAW,  GL_DYNAMIC_DRAW,
    GL_STREAM_DRAW, GL_STATIC_DRAW,  GL_DYNAMIC_DRAW, GL_DYNAMIC_DRAW, GL_DYNAMIC_DRAW,
};

bool IsValidUsage(int usage)
{
    return usage >= 0 && usage < kGLBufferUsageCount;
}

DataBufferPoolGLES* g_Pool = nullptr;
} // namespace

// DataBufferGLES.

DataBufferGLES::DataBufferGLES(DataBufferPoolGLES& pool, uint64_t size, int usage, bool zeroFill)
    : m_Pool(&pool), m_GLName(0), m_Size(size), m_Usage(usage), m_UsageHint(GL_DYNAMIC_DRAW), m_StorageAllocated(0),
      m_ReadOnlyMapping(0), m_CreatedFrame(0), m_LastWriteFrame(0), m_LastUseFrame(0)
{
    // The hint must be set before ClearRange, because clearing maps the buffer and so allocates it
    // with that hint. Without zeroFill no GL buffer exists until an upload, a mapping or a copy
    // needs one.
    if (IsValidUsage(usage))
        m_UsageHint = kUsageHints[usage];
    else
        PrintConsole("ERROR: Invalid DataBufferGLES usage: %d\n", usage);
    if (zeroFill)
        ClearRange(0, size);
}

DataBufferGLES::~DataBufferGLES()
{
    if (m_GLName != 0)
        gGLApi->DeleteBuffer(m_GLName);
}

// An existing GL buffer keeps its name but gets new storage, so its old contents are lost. With
// null data the new bytes are undefined.
void DataBufferGLES::AllocateStorage(uint64_t size, const void* data)
{
    if (m_GLName == 0)
        m_GLName = gGLApi->CreateBuffer(m_Usage, size, data, m_UsageHint);
    else
        gGLApi->BufferData(m_GLName, m_Usage, size, data, m_UsageHint);
    m_Size = size;
    m_CreatedFrame = m_Pool->GetFrame();
    m_StorageAllocated = 1;
}

void DataBufferGLES::EnsureStorage(uint64_t size)
{
    if (!m_StorageAllocated || size > m_Size)
        AllocateStorage(size, nullptr);
}

void DataBufferGLES::Upload(uint64_t offset, uint64_t size, const void* data)
{
    if (!m_StorageAllocated)
    {
        // A first upload of the whole buffer allocates and fills it in one call. A partial one
        // needs storage of the full size first, so that BufferSubData has a range to write into.
        if (offset == 0 && size == m_Size)
        {
            AllocateStorage(size, data);
            return;
        }
        AllocateStorage(m_Size, nullptr);
    }
    if (data != nullptr)
        gGLApi->BufferSubData(m_GLName, m_Usage, offset, size, data);
    m_LastWriteFrame = m_Pool->GetFrame();
}

void* DataBufferGLES::Map(uint64_t offset, uint64_t length, GLbitfield access)
{
    // Taking the larger size makes the first allocation cover all of m_Size, even when only a
    // small range is mapped.
    EnsureStorage(std::max(m_Size, offset + length));
    m_ReadOnlyMapping = (access & GL_MAP_READ_BIT) != 0 && (access & GL_MAP_WRITE_BIT) == 0;
    return gGLApi->MapBufferRange(m_GLName, m_Usage, offset, length, access);
}

// The offset counts from the start of the mapped range, not from the start of the buffer.
void DataBufferGLES::FlushMappedRange(uint64_t offset, uint64_t length)
{
    if (GetGraphicsCaps().hasMapBufferRange)
        gGLApi->FlushMappedBufferRange(m_GLName, m_Usage, offset, length);
}

void DataBufferGLES::Unmap()
{
    gGLApi->UnmapBuffer(m_GLName, m_Usage);
    if (!m_ReadOnlyMapping)
        m_LastWriteFrame = m_Pool->GetFrame();
}

void DataBufferGLES::CopyFrom(DataBufferGLES& source, uint64_t sourceOffset, uint64_t destinationOffset, uint64_t size)
{
    EnsureStorage(std::max(m_Size, destinationOffset + size));
    gGLApi->CopyBufferSubData(source.m_GLName, m_GLName, sourceOffset, destinationOffset, size);
    m_LastWriteFrame = m_Pool->GetFrame();
}

void DataBufferGLES::ClearRange(uint64_t offset, uint64_t length)
{
    void* bytes = Map(offset, length, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
    if (bytes != nullptr)
        std::memset(bytes, 0, static_cast<size_t>(length));
    Unmap();
}

void DataBufferGLES::MarkWritten()
{
    m_LastWriteFrame = m_Pool->GetFrame();
}

void DataBufferGLES::MarkUsed()
{
    m_LastUseFrame = m_Pool->GetFrame();
}

// In use until the frame that last used the buffer has completed. Last used in frame 10 with frame
// 8 completed, it is busy; once frame 10 completes, it is not.
bool DataBufferGLES::IsInUse() const
{
    return m_Pool->GetFrame() >= m_LastUseFrame && m_Pool->GetCompletedFrame() < m_LastUseFrame;
}

// DataBufferPoolGLES.

DataBufferPoolGLES& DataBufferPoolGLES::Get()
{
    if (g_Pool == nullptr)
        g_Pool = VIREL_NEW(DataBufferPoolGLES, kMemGfxDevice)();
    return *g_Pool;
}

bool DataBufferPoolGLES::Exists()
{
    return g_Pool != nullptr;
}

void DataBufferPoolGLES::Shutdown()
{
    if (g_Pool == nullptr)
        return;
    g_Pool->DestroyAll(true);
    VIREL_DELETE(g_Pool, kMemGfxDevice);
    g_Pool = nullptr;
}

DataBufferPoolGLES::~DataBufferPoolGLES()
{
    DestroyAll(true);
}

DataBufferGLES* DataBufferPoolGLES::Acquire(uint64_t size, int usage, bool zeroFill)
{
    if (!IsValidUsage(usage))
    {
        PrintConsole("ERROR: Invalid DataBufferGLES usage: %d\n", usage);
        return nullptr;
    }
    const uint64_t minimum = GetGraphicsCaps().minBufferSize;
    FreeSet& free = m_Free[usage];
    // Finds the smallest free buffer of at least this size. Outside compute it may be half as
    // large again, or as large as the minimum: with a minimum of 256, a request for 1000 accepts
    // up to 1500 and one for 100 up to 256.
    FreeSet::iterator candidate = free.lower_bound(size);
    if (candidate != free.end())
    {
        // Compute buffers are bound by size in shaders: only an exact fit will do.
        const uint64_t limit = usage == kGLBufferCompute ? size : std::max(size * 3 / 2, minimum);
        if (candidate->first <= limit)
        {
            DataBufferGLES* buffer = candidate->second;
            free.erase(candidate);
            if (zeroFill)
                buffer->ClearRange(0, size);
            return buffer;
        }
    }
    const uint64_t newSize = usage == kGLBufferCompute ? size : std::max(size, minimum);
    return VIREL_NEW(DataBufferGLES, kMemGfxDevice)(*this, newSize, usage, zeroFill);
}

// Takes ownership of the buffer. It is filed under its present size, because AllocateStorage may
// have grown it since Acquire.
void DataBufferPoolGLES::Release(DataBufferGLES* buffer)
{
    if (buffer == nullptr)
        return;
    if (!IsValidUsage(buffer->GetUsage()))
    {
        // Made outside Acquire with a bad usage: there is no set to keep it in.
        VIREL_DELETE(buffer, kMemGfxDevice);
        return;
    }
    if (buffer->IsInUse())
        m_InFlight.push_back(buffer);
    else
        m_Free[buffer->GetUsage()].insert(FreeSet::value_type(buffer->GetSize(), buffer));
}

void DataBufferPoolGLES::AdvanceFrame()
{
    if (GetGraphicsCaps().hasFenceSync)
    {
        const GLEntryPoints& gl = gGLApi->gl;
        // The timeout of 0 makes this a poll that does not wait for the GPU. Fences signal in the
        // order they were issued, so the loop can stop at the first unsignalled one.
        while (!m_Fences.empty() && gl.glClientWaitSync(m_Fences.front().sync, 0, 0) == GL_ALREADY_SIGNALED)
        {
            m_CompletedFrame = m_Fences.front().frame;
            gl.glDeleteSync(m_Fences.front().sync);
            m_Fences.pop_front();
        }
        // Marks the end of the current frame, so it takes m_Frame before the increment below.
        m_Fences.push_back(Fence{gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0), m_Frame});
    }
    else
    {
        // Without fences the completed frame follows the current one at a fixed distance, as both
        // advance by one here.
        ++m_CompletedFrame;
    }
    ++m_Frame;

    size_t kept = 0;
    for (DataBufferGLES* buffer : m_InFlight)
    {
        if (buffer->IsInUse())
            m_InFlight[kept++] = buffer;
        else
            m_Free[buffer->GetUsage()].insert(FreeSet::value_type(buffer->GetSize(), buffer));
    }
    m_InFlight.resize(kept);

    if (m_Frame % kTrimInterval == 0)
        Trim();
}

void DataBufferPoolGLES::Trim()
{
    for (FreeSet& free : m_Free)
    {
        for (FreeSet::iterator it = free.begin(); it != free.end();)
        {
            DataBufferGLES* buffer = it->second;
            // Larger buffers go sooner. 300000 bytes earn the full bonus of 50 and may go 9 frames
            // after their last use; 6000 bytes earn 1 and stay for at least 58.
            const double age = static_cast<double>(m_Frame) - static_cast<double>(buffer->GetLastUseFrame());
            const double sizeBonus = std::min(static_cast<double>(buffer->GetSize()) / 6000.0, 50.0);
            if (!buffer->IsInUse() && age + sizeBonus >= 59.0)
            {
                VIREL_DELETE(buffer, kMemGfxDevice);
                it = free.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
}

void DataBufferPoolGLES::Forget()
{
    DestroyAll(false);
}

void DataBufferPoolGLES::DestroyAll(bool deleteGLObjects)
{
    auto destroy = [deleteGLObjects](DataBufferGLES* buffer)
    {
        // Must come before the delete, since the destructor would otherwise make a GL call for the
        // name.
        if (!deleteGLObjects)
            buffer->ForgetGLName();
        VIREL_DELETE(buffer, kMemGfxDevice);
    };
    for (DataBufferGLES* buffer : m_InFlight)
        destroy(buffer);
    m_InFlight.clear();
    for (FreeSet& free : m_Free)
    {
        for (FreeSet::value_type& entry : free)
            destroy(entry.second);
        free.clear();
    }
    if (deleteGLObjects && gGLApi != nullptr)
    {
        for (const Fence& fence : m_Fences)
            gGLApi->gl.glDeleteSync(fence.sync);
    }
    m_Fences.clear();
}

size_t DataBufferPoolGLES::GetFreeCount(int usage) const
{
    return IsValidUsage(usage) ? m_Free[usage].size() : 0;
}

// BufferGLES.

namespace
{
// Compute bits win over index, and index over vertex. The update mode then selects the usage: mode
// 1 gives kGLBufferIndexStatic + 1 for an index buffer and usage 1 for a vertex buffer. Modes
// beyond the range become dynamic.
int UsageForDescription(const GfxBufferDesc& description)
{
    if (description.target & kGfxBufferComputeKinds)
        return kGLBufferCompute;
    if (description.target & kGfxBufferTargetIndex)
        return description.updateMode < 3 ? static_cast<int>(description.updateMode) + kGLBufferIndexStatic
                                          : kGLBufferIndexDynamic;
    if (description.target & kGfxBufferTargetVertex)
        return description.updateMode < 4 ? static_cast<int>(description.updateMode) : kGLBufferVertexDynamic;
    return kGLBufferVertexStatic;
}
} // namespace

BufferGLES::BufferGLES(const GfxBufferDesc& description, const void* initialData)
    : m_Storage(nullptr), m_CounterStorage(nullptr), m_Usage(UsageForDescription(description)),
      m_Staging(kMemDynamicArray), m_Mapped(0), m_Writing(0), m_WriteOffset(0), m_WriteLength(0)
{
    // Unlinked until the device lists it: an unlinked element points to itself.
    prev = next = this;
    // Has to be set before EnsureStorage, which reads desc.target to decide whether new storage is
    // zeroed.
    desc = description;
    const bool compute = (description.target & kGfxBufferComputeKinds) != 0;
    if (compute && (GetGraphicsCaps().shaderCapabilityBits & kShaderRequirementCompute) == 0)
        return;
    EnsureStorage(kMainStorage, desc.size, m_Usage);
    if (description.target & kGfxBufferCounterKinds)
        EnsureStorage(kCounterStorage, 4, kGLBufferCompute);
    if (initialData != nullptr)
    {
        EnsureStorage(kMainStorage, desc.size, m_Usage);
        m_Storage->Upload(0, desc.size, initialData);
    }
}

BufferGLES::~BufferGLES()
{
    for (DataBufferGLES* storage : {m_Storage, m_CounterStorage})
    {
        if (DataBufferPoolGLES::Exists())
            DataBufferPoolGLES::Get().Release(storage);
        else if (storage != nullptr) // the pool went first: nothing would take the buffer back
            VIREL_DELETE(storage, kMemGfxDevice);
    }
}

// Leaves the slot with a buffer that is large enough and idle. When it is replaced, the old
// contents are not carried over.
void BufferGLES::EnsureStorage(Slot slot, uint64_t size, int usage)
{
    DataBufferGLES*& storage = slot == kMainStorage ? m_Storage : m_CounterStorage;
    DataBufferPoolGLES& pool = DataBufferPoolGLES::Get();
    if (storage != nullptr && (storage->GetSize() < size || storage->IsInUse()))
    {
        // The GPU may still read it, or it is too small: never rewrite it, take another.
        pool.Release(storage);
        storage = nullptr;
    }
    if (storage == nullptr)
        storage = pool.Acquire(size, usage, (desc.target & kGfxBufferComputeKinds) != 0);
    // Other usages can wait for the first upload or mapping to get GL storage. This one is written
    // by the GPU, so it must exist now.
    if (storage != nullptr && usage == kGLBufferVertexGPUWritten)
        storage->EnsureStorage(size);
}

void BufferGLES::Update(const void* data)
{
    EnsureStorage(kMainStorage, desc.size, m_Usage);
    if (m_Storage != nullptr)
        m_Storage->Upload(0, desc.size, data);
}

void* BufferGLES::BeginWrite(uint64_t offset, uint64_t length)
{
    // Compares with desc.size - offset, because offset + length could overflow; the first test
    // keeps that subtraction from wrapping.
    if (offset > desc.size || (length != 0 && length > desc.size - offset))
    {
        ErrorStringMsg("BufferGLES::BeginWrite: bytes %llu+%llu lie outside the buffer of %llu bytes",
                       static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length),
                       static_cast<unsigned long long>(desc.size));
        return nullptr;
    }
    if (length == 0)
        length = desc.size - offset;
    m_Mapped = 0;
    m_Writing = 0;
    void* pointer = nullptr;
    if (GetGraphicsCaps().hasMapBufferRange)
    {
        if (desc.updateMode == 1)
        {
            // Mode 1 starts afresh: a buffer still in use is swapped out first, which is what
            // allows an unsynchronised mapping that discards the old contents. The written bytes
            // count only once EndWrite flushes them.
            EnsureStorage(kMainStorage, offset + length, m_Usage);
            if (m_Storage != nullptr)
                pointer = m_Storage->Map(offset, length,
                                         GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT | GL_MAP_FLUSH_EXPLICIT_BIT |
                                             GL_MAP_UNSYNCHRONIZED_BIT);
        }
        else if (desc.updateMode == 2)
        {
            // Mode 2 fills one buffer step by step. Only a write at offset 0 may switch buffers;
            // later writes keep the earlier bytes, and the caller must stay clear of ranges the
            // GPU may be reading.
            if (offset == 0)
                EnsureStorage(kMainStorage, desc.size, m_Usage);
            if (m_Storage != nullptr)
                pointer = m_Storage->Map(offset, length,
                                         GL_MAP_WRITE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
        }
        m_Mapped = pointer != nullptr;
    }
    else
    {
        if (m_Staging.size() < desc.size)
            m_Staging.resize_initialized(static_cast<size_t>(desc.size), 0);
        pointer = m_Staging.data() + offset;
    }
    // Where range mapping is available, update modes other than 1 and 2 map nothing, so the caller
    // gets null and EndWrite will refuse.
    m_Writing = pointer != nullptr;
    m_WriteOffset = offset;
    m_WriteLength = length;
    return pointer;
}

void BufferGLES::EndWrite(uint64_t length)
{
    if (!m_Writing)
    {
        ErrorString("BufferGLES::EndWrite: no write was begun");
        return;
    }
    m_Writing = 0;
    if (length > m_WriteLength)
    {
        // More than was handed out would read past the bytes written (or the staging copy).
        ErrorStringMsg("BufferGLES::EndWrite: %llu bytes written where %llu were begun",
                       static_cast<unsigned long long>(length), static_cast<unsigned long long>(m_WriteLength));
        length = m_WriteLength;
    }
    if (m_Mapped)
    {
        // Starts at 0 because the range was mapped from m_WriteOffset and flush offsets are
        // relative to the mapping.
        m_Storage->FlushMappedRange(0, length);
        m_Storage->Unmap();
        m_Mapped = 0;
        return;
    }
    EnsureStorage(kMainStorage, m_WriteOffset + length, m_Usage);
    if (m_Storage != nullptr)
        m_Storage->Upload(m_WriteOffset, length, m_Staging.data() + m_WriteOffset);
    // Mode 0 keeps no staging copy between writes; the next BeginWrite allocates it again.
    if (desc.updateMode == 0)
        m_Staging.release_storage();
}
