#pragma once
// The client's compute constant buffers. A ComputeBufferHandle is 32 bits wide, too narrow for
// the client's record, so the client hands out handles of its own table: each names one record
// {real handle, requested size} under the GfxThread label. The real handle is written into the
// record by whoever creates the real buffer: the render thread when it executes the creating
// command, or the client at once without one. Commands carry the records, never the handles.
//
// Threads: the table belongs to the thread that drives the client. A record leaves the table when
// its buffer is destroyed; the render thread frees it after its delete command, or the client
// frees it at once. Records still in the table when the client goes are freed with it.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/GenerationIndexPool.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

struct GfxClientConstantBuffer
{
    ComputeBufferHandle real;
    uint32_t size;

    static GfxClientConstantBuffer* Create(uint32_t size);
    static void Destroy(GfxClientConstantBuffer* record);
};

// The most constant buffers one create or destroy command carries: the render thread gathers
// them into arrays of this size.
constexpr int kGfxMaxConstantBuffersPerCommand = 16;

class GfxClientConstantBufferTable
{
public:
    explicit GfxClientConstantBufferTable(MemoryLabel label);
    ~GfxClientConstantBufferTable();
    GfxClientConstantBufferTable(const GfxClientConstantBufferTable&) = delete;
    GfxClientConstantBufferTable& operator=(const GfxClientConstantBufferTable&) = delete;

    // The record's new handle; none (logged) when no handle is left.
    ComputeBufferHandle Add(GfxClientConstantBuffer* record);
    // Null for none, an unknown or a stale handle.
    GfxClientConstantBuffer* Find(ComputeBufferHandle handle) const;
    // Takes the record out of the table and hands it back; null as Find.
    GfxClientConstantBuffer* Remove(ComputeBufferHandle handle);
    size_t GetCount() const { return m_Count; }
    // Frees every record still in the table.
    void DestroyAll();

private:
    GenerationIndexPool m_Handles;
    dynamic_array<GfxClientConstantBuffer*> m_Records;
    size_t m_Count;
};
