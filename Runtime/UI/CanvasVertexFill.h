// The vertex fill of a canvas's batches: the records the batch build writes of each element,
// and the job that writes their vertices and indices into the canvas's mapped buffers. Private
// to the canvas's job chain (CanvasBatchJobs.cpp); the contract of the chain is in
// CanvasRenderData.h.
#pragma once

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/UI/CanvasRenderData.h"

#include <atomic>
#include <cstdint>

struct ColorRGBA;
class SharedMeshContents;

namespace UI
{
// What the fill writes of one element. A fill may run after the main thread has changed the
// renderables again (a render thread finishes it later), so the record carries its own matrix
// and a reference on the mesh; only the tint comes apart, from the colours of its rebuild.
struct CanvasVertexRecord
{
    SharedMeshContents* mesh;
    Matrix4x4f matrix;
    uint32_t firstVertex;
    uint32_t vertexCount;
    uint32_t firstIndexByte;
    uint32_t indexCount;
    // Where its vertices and indices go in the canvas's buffers: record ranges fill apart.
    uint32_t outVertex;
    uint32_t outIndex;
    // Added to each mesh index: its vertex's place in the draw record less the first vertex.
    int32_t indexShift;
    // The renderable whose colour tints it.
    uint32_t renderable;
    // Where a record of a canvas without extra channels reads its mesh's positions, colours,
    // first texture coordinates and indices, when the mesh holds them as the fill writes them
    // (floats and colour bytes, or no colours): the fill then reads neither the mesh's head nor
    // its layout, which the retained mesh keeps as they are.
    const uint8_t* positions;
    const uint8_t* colors;
    const uint8_t* uvs;
    const uint16_t* indices;
    uint32_t positionStride;
    uint32_t colorStride;
    uint32_t uvStride;
    uint8_t plain;
    uint8_t valid;
};

// The vertex records of one batch build. While only colours change, later rebuilds fill from
// the same records with new colours, so the records are shared by the canvas's scratch and
// every fill made from them; the last one to let go drops the mesh references and frees them.
// A canvas that stays as it is keeps its records for as many frames as it stays, so they are
// the canvas's memory, as its scratch is, and not job-temporary memory, which must be given
// back within a few frames.
constexpr MemoryLabel kVertexRecordsLabel = kMemRenderer;

struct CanvasVertexRecords
{
    std::atomic<int32_t> references;
    uint32_t count;

    CanvasVertexRecord* Get() { return reinterpret_cast<CanvasVertexRecord*>(this + 1); }
    const CanvasVertexRecord* Get() const { return reinterpret_cast<const CanvasVertexRecord*>(this + 1); }
};
static_assert(sizeof(CanvasVertexRecords) % alignof(CanvasVertexRecord) == 0, "records follow the head");

// Records of count elements, with one reference held by the caller.
CanvasVertexRecords* CreateVertexRecords(uint32_t count);
// Adds a reference (none for null) and returns the records.
CanvasVertexRecords* RetainVertexRecords(CanvasVertexRecords* records);
// Drops a reference (none for null); the last one drops the mesh references and frees them.
void ReleaseVertexRecords(CanvasVertexRecords* records);

// The head is the device's: it writes the mapped destinations there before the job runs. The
// fill holds one reference on the records, owns the colours (one per record) and frees both.
struct FillJobData
{
    GeometryJobTarget target;
    JobTicket fence;
    CanvasVertexRecords* records;
    ColorRGBA* colors;
    bool linear;
    int32_t channelFlags;
    uint32_t stride;
};

// The record's sources when its mesh holds positions, colours and first texture coordinates as
// a canvas without extra channels writes them; false otherwise.
bool OpenPlainSources(const SharedMeshContents& mesh, CanvasVertexRecord& record);

// The fill's job: waits for the fence, writes the records into the target's destinations when
// both are mapped, then lets go of the records and frees the colours and the FillJobData.
void FillCanvasVerticesJob(void* userData);
} // namespace UI
