// The Metal device's buffer operations: vertex, index and compute buffers as BufferMetal, the
// compute ones found by id, and the vertex declarations.
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/MetalBuffers.h"

// Creates, fills, looks up and destroys GPU buffers by forwarding to BufferMetal, while keeping
// the device's own bookkeeping in step. Creation links the buffer into the device and, for compute
// buffers, records it in m_ComputeBuffers; deletion undoes both before freeing the object. Calls
// that take a GfxBuffer pointer ignore null or return null, and those that take a
// ComputeBufferHandle go through FindComputeBuffer first.
GfxBuffer* GfxDeviceMetal::CreateBuffer(const GfxBufferDesc& desc, const void* initialData, int)
{
    BufferMetal* buffer = VIREL_NEW(BufferMetal, kMemGfxDevice)(desc, initialData, false);
    if (buffer->IsCompute())
        m_ComputeBuffers[desc.computeBuffer.m_ID] = buffer;
    if (initialData != nullptr)
        GetFrameStats().AddUploadedBytes(desc.target, desc.size);
    LinkBuffer(buffer);
    return buffer;
}

void GfxDeviceMetal::UpdateBuffer(GfxBuffer* buffer, const void* data, int)
{
    if (buffer == nullptr)
        return;
    // The whole desc.size is passed, so data must cover the full buffer; partial writes go through
    // BeginBufferWrite and EndBufferWrite.
    static_cast<BufferMetal*>(buffer)->Update(data, size_t(buffer->desc.size));
    GetFrameStats().AddUploadedBytes(buffer->desc.target, buffer->desc.size);
}

void* GfxDeviceMetal::BeginBufferWrite(GfxBuffer* buffer, size_t offset, size_t size)
{
    return buffer != nullptr ? static_cast<BufferMetal*>(buffer)->BeginWrite(offset, size) : nullptr;
}

void GfxDeviceMetal::EndBufferWrite(GfxBuffer* buffer, size_t bytesWritten)
{
    if (buffer == nullptr)
        return;
    static_cast<BufferMetal*>(buffer)->EndWrite();
    // Counts what the caller reports as written, which can differ from the size requested in
    // BeginBufferWrite.
    GetFrameStats().AddUploadedBytes(buffer->desc.target, bytesWritten);
}

void GfxDeviceMetal::DeleteBuffer(GfxBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    BufferMetal* metal = static_cast<BufferMetal*>(buffer);
    if (metal->IsCompute())
    {
        auto found = m_ComputeBuffers.find(buffer->desc.computeBuffer.m_ID);
        // The map keeps the latest buffer for an ID. If A and then B are created with ID 7,
        // deleting A must leave the entry, which now points to B.
        if (found != m_ComputeBuffers.end() && found->second == metal)
            m_ComputeBuffers.erase(found);
    }
    UnlinkBuffer(buffer);
    VIREL_DELETE(metal, kMemGfxDevice);
}

void GfxDeviceMetal::SetBufferDebugName(GfxBuffer* buffer, const char* name)
{
    if (buffer != nullptr)
        static_cast<BufferMetal*>(buffer)->SetDebugName(name);
}

void* GfxDeviceMetal::GetNativeVertexBufferPointer(GfxBuffer* buffer)
{
    return buffer != nullptr ? static_cast<BufferMetal*>(buffer)->GetNativeBuffer() : nullptr;
}

void* GfxDeviceMetal::GetNativeIndexBufferPointer(GfxBuffer* buffer)
{
    return GetNativeVertexBufferPointer(buffer);
}

BufferMetal* GfxDeviceMetal::FindComputeBuffer(ComputeBufferHandle buffer) const
{
    // Using find keeps the lookup const and avoids inserting a null entry for an unknown ID, as
    // operator[] would.
    auto found = m_ComputeBuffers.find(buffer.m_ID);
    return found != m_ComputeBuffers.end() ? found->second : nullptr;
}

void* GfxDeviceMetal::GetNativeComputeBufferPointer(ComputeBufferHandle buffer)
{
    BufferMetal* metal = FindComputeBuffer(buffer);
    return metal != nullptr ? metal->GetNativeBuffer() : nullptr;
}

void GfxDeviceMetal::SetComputeBufferData(ComputeBufferHandle buffer, const void* data, size_t size, size_t offset)
{
    if (BufferMetal* metal = FindComputeBuffer(buffer))
        metal->SetComputeData(*this, data, size, offset);
}

void GfxDeviceMetal::GetComputeBufferData(ComputeBufferHandle buffer, void* destination, size_t size, size_t offset)
{
    // With an unknown handle nothing is written, so destination keeps its previous contents and
    // the caller gets no error.
    if (BufferMetal* metal = FindComputeBuffer(buffer))
        metal->GetComputeData(*this, destination, size, offset);
}

void GfxDeviceMetal::SetComputeBufferCounterValue(ComputeBufferHandle buffer, uint32_t value)
{
    if (BufferMetal* metal = FindComputeBuffer(buffer))
        metal->SetCounterValue(*this, value);
}

VertexDeclaration* GfxDeviceMetal::GetVertexDeclaration(const VertexChannelLayout& layout)
{
    return m_VertexDeclarations.GetVertexDecl(layout);
}
