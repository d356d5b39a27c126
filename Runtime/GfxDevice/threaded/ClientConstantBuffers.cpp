/*
 * Maps handles to heap records: the pool issues and validates the handles, and the index part of a
 * handle selects a slot in a parallel pointer array. Adding, removing and clearing change the
 * pool, the array and the count together, so these must stay in step. Removal passes ownership to
 * the caller; records that remain are freed by the destructor.
 */
#include "Runtime/GfxDevice/threaded/ClientConstantBuffers.h"

#include "Runtime/Core/Allocator/Allocation.h"

GfxClientConstantBuffer* GfxClientConstantBuffer::Create(uint32_t size)
{
    GfxClientConstantBuffer* record = VIREL_NEW(GfxClientConstantBuffer, kMemGfxThread)();
    record->real = ComputeBufferHandle();
    record->size = size;
    return record;
}

void GfxClientConstantBuffer::Destroy(GfxClientConstantBuffer* record)
{
    if (record != nullptr)
        VIREL_DELETE(record, kMemGfxThread);
}

GfxClientConstantBufferTable::GfxClientConstantBufferTable(MemoryLabel label)
    : m_Handles(label), m_Records(label), m_Count(0)
{
}

GfxClientConstantBufferTable::~GfxClientConstantBufferTable()
{
    DestroyAll();
}

ComputeBufferHandle GfxClientConstantBufferTable::Add(GfxClientConstantBuffer* record)
{
    if (record == nullptr)
        return ComputeBufferHandle();
    const uint32_t handle = m_Handles.AllocateHandle();
    // The record has not been stored at this point, so on failure it still belongs to the caller.
    if (handle == 0)
        return ComputeBufferHandle();
    const size_t index = GenerationIndexPool::GetIndex(handle);
    // Slots the array grows over start as null, which Find returns as no record and DestroyAll
    // passes over.
    if (m_Records.size() <= index)
        m_Records.resize_initialized(index + 1, nullptr);
    m_Records[index] = record;
    ++m_Count;
    return ComputeBufferHandle(handle);
}

GfxClientConstantBuffer* GfxClientConstantBufferTable::Find(ComputeBufferHandle handle) const
{
    if (!m_Handles.IsValid(handle.m_ID))
        return nullptr;
    const size_t index = GenerationIndexPool::GetIndex(handle.m_ID);
    return index < m_Records.size() ? m_Records[index] : nullptr;
}

GfxClientConstantBuffer* GfxClientConstantBufferTable::Remove(ComputeBufferHandle handle)
{
    GfxClientConstantBuffer* record = Find(handle);
    if (record == nullptr)
        return nullptr;
    // Emptying the slot keeps DestroyAll from freeing a record the caller now owns. The record
    // itself stays alive.
    m_Records[GenerationIndexPool::GetIndex(handle.m_ID)] = nullptr;
    m_Handles.FreeHandle(handle.m_ID);
    --m_Count;
    return record;
}

void GfxClientConstantBufferTable::DestroyAll()
{
    for (GfxClientConstantBuffer*& record : m_Records)
    {
        GfxClientConstantBuffer::Destroy(record);
        record = nullptr;
    }
    m_Handles.FreeAll();
    m_Count = 0;
}
