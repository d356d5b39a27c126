/*
 * Keeps the list of renderables a canvas batches from, and the lifetime of the batches built out
 * of them. Slots and renderables are appended in step and refer to each other by index, so removal
 * leaves gaps that last until Reset. The jobs read these arrays in place, which is why removal,
 * reset and release go through WaitForCanvasBatches before they touch shared memory. Mesh
 * contents, property sheets and device buffers are reference counted, and each holder gives up its
 * reference through ReleaseShared.
 */
#include "Runtime/UI/CanvasRenderData.h"

#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/GfxDevice/ChannelLayout.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ScopedGfxBuffer.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/UI/Canvas.h"

#include <cmath>
#include <cstring>

namespace UI
{
namespace
{
constexpr float kFlatTolerance = 0.001f;

template <typename T> void ReleaseShared(T*& record)
{
    // Takes the pointer by reference so that the holder's own field becomes null; a second release
    // then does nothing.
    if (record != nullptr)
        record->Release();
    record = nullptr;
}
} // namespace

// Renderables

void CanvasRenderable::SetMesh(SharedMeshContents* contents)
{
    // Setting the held mesh again leaves its reference count untouched.
    if (contents == meshContents)
        return;
    if (contents != nullptr)
        contents->AddRef();
    ReleaseShared(meshContents);
    meshContents = contents;
}

void CanvasRenderable::SetCanvasBounds(const MinMaxAABB& bounds)
{
    canvasBounds = bounds;
    const Vector3f& lo = bounds.m_Min;
    const Vector3f& hi = bounds.m_Max;
    // Negating the maxima turns the whole overlap test into one "greater than" per lane. For
    // (0,0)-(10,5) B is (10,5,0,0); for (8,2)-(20,9) A is (8,2,-20,-9), and every lane of B is
    // greater, so they overlap. Rectangles that merely touch do not.
    rectA = Vector4f(lo.x, lo.y, -hi.x, -hi.y);
    rectB = Vector4f(hi.x, hi.y, -lo.x, -lo.y);
    flat = std::fabs(lo.z) <= kFlatTolerance && std::fabs(hi.z) <= kFlatTolerance ? 1 : 0;
}

void CanvasRenderable::UpdateCanvasBounds()
{
    MinMaxAABB bounds;
    TransformMinMaxAABB(localBounds, matrix, bounds);
    SetCanvasBounds(bounds);
}

// Render data

CanvasData::CanvasData()
    : worldToCanvas(Matrix4x4f::identity), slots(kMemDynamicArray), renderables(kMemDynamicArray), vertexTotal(0),
      indexTotal(0), dirtyBits(0), colourChanges(false), layoutChanges(false)
{
}

CanvasData::~CanvasData()
{
    // Reset waits for the jobs before it frees the arrays they read. The batch data's own
    // destructor later releases again and finds it already empty.
    Reset(true);
    ReleaseCanvasBatchData(batchData);
}

void CanvasData::AddRenderable(CanvasRendererSlot& slot)
{
    // The slot's address is kept in the list, so the slot must stay where it is until it is
    // removed or reset. Both indices are the sizes before the append.
    slot.owner = this;
    slot.slotIndex = int32_t(slots.size());
    slot.renderableIndex = int32_t(renderables.size());
    renderables.emplace_back();
    slots.push_back(&slot);
    dirtyBits |= kCanvasDirtyAll;
    layoutChanges = true;
}

void CanvasData::RemoveRenderable(CanvasRendererSlot& slot)
{
    if (slot.owner != this)
        return;
    WaitForCanvasBatches(batchData);
    if (slot.renderableIndex >= 0 && size_t(slot.renderableIndex) < renderables.size())
        renderables[size_t(slot.renderableIndex)].SetMesh(nullptr);
    // The entry is nulled, not erased, so the other slots' indices stay valid: removing slot 1 of
    // three leaves the last one at 2.
    if (slot.slotIndex >= 0 && size_t(slot.slotIndex) < slots.size())
        slots[size_t(slot.slotIndex)] = nullptr;
    // Comes last, since it sets to -1 the indices used above.
    slot.Reset();
    dirtyBits |= kCanvasDirtyAll;
    layoutChanges = true;
}

void CanvasData::Reset(bool freeMemory)
{
    WaitForCanvasBatches(batchData);
    for (CanvasRendererSlot* slot : slots)
        if (slot != nullptr)
            slot->Reset();
    for (CanvasRenderable& renderable : renderables)
        renderable.SetMesh(nullptr);
    if (freeMemory)
    {
        slots.release_storage();
        renderables.release_storage();
    }
    else
    {
        slots.clear();
        renderables.clear();
    }
    vertexTotal = 0;
    indexTotal = 0;
    dirtyBits = 0;
    // Set although the dirty bits are cleared, so that the next rebuild does not reuse the sorted
    // elements of renderables that are gone.
    layoutChanges = true;
}

CanvasRenderable* CanvasData::GetRenderable(const CanvasRendererSlot& slot)
{
    if (slot.owner != this || slot.renderableIndex < 0 || size_t(slot.renderableIndex) >= renderables.size())
        return nullptr;
    // Points into the array, so it must not be held across AddRenderable or Reset, which can move
    // or free the storage.
    return &renderables[size_t(slot.renderableIndex)];
}

// Vertex layout

uint32_t GetCanvasVertexChannelMask(int32_t channelFlags)
{
    uint32_t mask = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
    if ((channelFlags & kCanvasChannelNormal) != 0)
        mask |= 1u << kShaderChannelNormal;
    if ((channelFlags & kCanvasChannelTexCoord1) != 0)
        mask |= 1u << kShaderChannelTexCoord1;
    if ((channelFlags & kCanvasChannelTexCoord2) != 0)
        mask |= 1u << kShaderChannelTexCoord2;
    if ((channelFlags & kCanvasChannelTexCoord3) != 0)
        mask |= 1u << kShaderChannelTexCoord3;
    if ((channelFlags & kCanvasChannelTangent) != 0)
        mask |= 1u << kShaderChannelTangent;
    return mask;
}

uint32_t GetCanvasVertexStride(int32_t channelFlags)
{
    // The offsets are not wanted here, just the total size, hence the null.
    return ComputeChannelOffsets(GetCanvasVertexChannelMask(channelFlags), kDefaultChannelFormats, nullptr);
}

// Batch data

CanvasBatchData::CanvasBatchData()
    : batches(kMemDynamicArray), drawRecords(kMemDynamicArray), drawRecordsInUse(0), vertexBuffer(nullptr),
      indexBuffer(nullptr), vertexStride(0), vertexDeclaration(nullptr), geometryJob(0), scratch(nullptr),
      keptOrder(false)
{
}

CanvasBatchData::~CanvasBatchData()
{
    ReleaseCanvasBatchData(*this);
}

void WaitForCanvasBatches(CanvasBatchData& batchData)
{
    // The fence covers the job chain and comes first; the device is then asked to finish the fill
    // job.
    if (!batchData.fence.IsEmpty())
        WaitForJobTicket(batchData.fence);
    if (batchData.geometryJob != 0)
    {
        if (IsGfxDevicePresent())
            GetGfxDevice().SyncGeometryJob(batchData.geometryJob);
        // Cleared even when no device is present, so a later wait does not sync an old handle.
        batchData.geometryJob = 0;
    }
}

void ReleaseCanvasBatchData(CanvasBatchData& batchData)
{
    WaitForCanvasBatches(batchData);
    // Walks all records, not just those in use, because records beyond drawRecordsInUse may still
    // hold sheets from a larger rebuild.
    for (CanvasDrawRecord& record : batchData.drawRecords)
        ReleaseShared(record.properties);
    batchData.drawRecords.release_storage();
    batchData.batches.release_storage();
    batchData.drawRecordsInUse = 0;
    batchData.bounds.Init();
    ReleaseShared(batchData.vertexBuffer);
    ReleaseShared(batchData.indexBuffer);
    batchData.vertexStride = 0;
    batchData.vertexDeclaration = nullptr;
    DestroyCanvasBatchScratch(batchData.scratch);
    batchData.scratch = nullptr;
}

} // namespace UI
