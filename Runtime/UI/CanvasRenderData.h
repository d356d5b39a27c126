#pragma once
// The render data of a canvas: one renderable per registered canvas-renderer slot and per nested
// canvas placeholder, in the depth-first order of the transform hierarchy, and the batches built
// from them. When a canvas's geometry changed, a chain of jobs rebuilds its batches:
// CollectCanvasElementsJob (per range of renderables) and CombineCanvasElementsJob gather the
// drawable sub-mesh elements, SortCanvasElementsJob gives each a depth from a 2D overlap grid and
// sorts by depth, material and texture, BuildCanvasBatchesJob cuts the sorted list into batches
// and draw records, and FillCanvasVerticesJob, a geometry job of the graphics device, writes one
// vertex and one index buffer for the whole canvas.
//
// Threads: the render data is changed on the main thread only, and only while no batch fence is
// pending: every path that writes renderables, slots or batch data waits for the fence first
// (WaitForCanvasBatches). The jobs read the renderables and write the batch data in place.
// Batches, draw records and buffers are read by drawing only after WaitForCanvasBatches, which
// also asks the device to finish the fill job. Mesh contents and property sheets are shared by
// atomic reference counts; a sheet still held by someone else (a camera's intermediate renderer)
// is replaced, never changed.
//
// Failure: nothing is reported. A renderable that lacks a mesh, a loaded material, vertices,
// indices or alpha only gives no element; a canvas without elements gets no batches.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Jobs/JobTypes.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GfxResourceHandle.h"
#include "Runtime/Meshes/SubMesh.h"

#include <cstdint>

class ScopedGfxBuffer;
class ShaderPropertySheet;
class SharedMeshContents;
class VertexDeclaration;

namespace UI
{
struct CanvasData;
struct CanvasBatchScratch;

// At most this many sub-meshes and materials of a renderer are drawn.
constexpr int kMaxCanvasSubMeshes = 8;
// A draw record addresses at most this many vertices with 16-bit indices.
constexpr uint32_t kCanvasMaxDrawRecordVertices = 65535;

// A canvas renderer's registration in a canvas's render data (two per renderer: the main slot
// and the pop slot, registered after the renderer's children): the data (null while
// unregistered), the index of its renderable and of its entry in the slot list, and its place in
// drawing order over the sorting owner's whole tree.
struct CanvasRendererSlot
{
    CanvasData* owner = nullptr;
    int32_t renderableIndex = -1;
    int32_t slotIndex = -1;
    int32_t absoluteDepth = -1;

    bool IsRegistered() const { return owner != nullptr; }
    void Reset() { *this = CanvasRendererSlot(); }
};

// What a canvas batches of one registered slot (or of a nested canvas, which draws in its
// place). Plain data: the mesh reference is taken and dropped through SetMesh, and the render
// data drops it when the renderable goes.
struct CanvasRenderable
{
    // Replaces the held mesh reference (null for none).
    void SetMesh(SharedMeshContents* contents);
    // Canvas bounds = the local bounds through the matrix (eight corners), then the rect forms
    // and the flat flag from them.
    void UpdateCanvasBounds();
    // The rect forms and flat flag of the given canvas bounds.
    void SetCanvasBounds(const MinMaxAABB& bounds);

    // Instance ids of the first materials of the slot's list.
    int32_t materialIds[kMaxCanvasSubMeshes] = {};
    SubMesh subMeshes[kMaxCanvasSubMeshes] = {};
    // min(mesh sub-mesh count, material count, kMaxCanvasSubMeshes).
    int32_t subMeshCount = 0;
    TextureHandle texture = TextureHandle(0);
    TextureHandle alphaTexture = TextureHandle(0);
    // Texel width and height, then width and height of the main texture.
    Vector4f texelInfo = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    SharedMeshContents* meshContents = nullptr; // one reference while set
    // The renderer's local-to-world matrix taken into canvas space.
    Matrix4x4f matrix = Matrix4x4f::identity;
    MinMaxAABB localBounds;
    MinMaxAABB canvasBounds;
    // From the canvas bounds: A = (min.x, min.y, -max.x, -max.y), B = (max.x, max.y, -min.x,
    // -min.y); two rectangles overlap when every lane of one's B is greater than the other's A.
    Vector4f rectA = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    Vector4f rectB = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    ColorRGBA color = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
    // The product of the canvas-group alphas between the renderer and its canvas.
    float groupAlpha = 1.0f;
    // In canvas space.
    Rectf clipRect = Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    // The main texture is exactly a Texture2D of the alpha-only format.
    uint8_t alphaOnly = 0;
    uint8_t clipEnabled = 0;
    uint8_t nestedCanvas = 0;
    // Both canvas-bounds z values within 0.001 of 0.
    uint8_t flat = 1;
    uint8_t cull = 0;
};

// One draw of a batch: a per-draw property sheet and a range of the canvas's buffers.
struct CanvasDrawRecord
{
    ShaderPropertySheet* properties = nullptr; // one reference, label Shader
    GfxDrawRange range = {-1, 0, 0, 0, 0, 0, 0, 0};
};

struct CanvasBatch
{
    // 1: stands for a nested canvas, which draws here; it has no draw records.
    uint32_t placeholder;
    int32_t materialId;
    int32_t firstDrawRecord;
    int32_t drawRecordCount;
};

struct CanvasBatchData
{
    CanvasBatchData();
    ~CanvasBatchData();
    CanvasBatchData(const CanvasBatchData&) = delete;
    CanvasBatchData& operator=(const CanvasBatchData&) = delete;

    dynamic_array<CanvasBatch> batches;
    // Grows only: records and their sheets are reused by index from rebuild to rebuild.
    dynamic_array<CanvasDrawRecord> drawRecords;
    uint32_t drawRecordsInUse;
    // The batched elements' canvas bounds.
    MinMaxAABB bounds;
    ScopedGfxBuffer* vertexBuffer;
    ScopedGfxBuffer* indexBuffer;
    uint32_t vertexStride;
    VertexDeclaration* vertexDeclaration;
    JobTicket fence;
    // The device's geometry-job handle of the fill job; 0 for none.
    uint32_t geometryJob;
    // The job chain's arrays, kept from rebuild to rebuild; null until the first one.
    CanvasBatchScratch* scratch;
    // The last rebuild took its elements and their drawing order from the one before, the
    // renderables having changed only their colours since.
    bool keptOrder;
};

// What a rebuild of one canvas is asked for.
struct CanvasBatchSettings
{
    // Elements of zero width or height are skipped unless the canvas is in world space.
    bool notWorldSpace = true;
    // The depth grid's cell size as a fraction of the batched bounds' larger side.
    float bucket = 0.1f;
    // The least cell size.
    int32_t rectCellSize = 120;
    // The canvas's extra shader channels (CanvasShaderChannel bits).
    int32_t channelFlags = 0;
};

// Dirty bits of CanvasData::dirtyBits: rebuild the batches at the next update, and regather the
// renderers below the canvas before that.
constexpr uint32_t kCanvasDirtyGeometry = 2;
constexpr uint32_t kCanvasDirtyOrder = 4;
constexpr uint32_t kCanvasDirtyAll = kCanvasDirtyGeometry | kCanvasDirtyOrder;

struct CanvasData
{
    CanvasData();
    ~CanvasData();
    CanvasData(const CanvasData&) = delete;
    CanvasData& operator=(const CanvasData&) = delete;

    // Registers the slot and appends a fresh renderable for it; sets both dirty bits.
    void AddRenderable(CanvasRendererSlot& slot);
    // Unregisters a slot registered here: its renderable drops its mesh and stays in place until
    // the next reset; sets both dirty bits. Waits for a pending batch fence first.
    void RemoveRenderable(CanvasRendererSlot& slot);
    // Waits for the fence, unregisters every slot, drops every renderable, zeroes the totals and
    // the dirty bits; freeMemory also frees both arrays.
    void Reset(bool freeMemory = false);

    // The renderable of a registered slot of this render data, else null.
    CanvasRenderable* GetRenderable(const CanvasRendererSlot& slot);

    // The root's world-to-local matrix: all geometry is built in this space.
    Matrix4x4f worldToCanvas;
    // Registered slots in registration order; a removed slot leaves a null entry.
    dynamic_array<CanvasRendererSlot*> slots;
    // In registration (depth-first) order; a removed slot leaves its renderable in place.
    dynamic_array<CanvasRenderable> renderables;
    // Sums of what the registered renderers count: the sizes of the device buffers.
    uint32_t vertexTotal;
    uint32_t indexTotal;
    uint32_t dirtyBits;
    // What the renderer syncs changed since the last rebuild was scheduled: colours only (no
    // alpha reaching or leaving 0), or anything else; slots added or removed count as the
    // latter. A rebuild after colour changes alone keeps the last one's sorted elements.
    bool colourChanges;
    bool layoutChanges;
    CanvasBatchData batchData;
};

// The vertex layout of a canvas's batches for its extra channel flags: position, colour and
// texture coordinates 0 always, normal with flag 8, texture coordinates 1 to 3 with flags 1, 2
// and 4, tangent with flag 16, packed in one stream in channel order (24 to 76 bytes).
uint32_t GetCanvasVertexChannelMask(int32_t channelFlags);
uint32_t GetCanvasVertexStride(int32_t channelFlags);

// Starts the rebuild of the batches of the first renderableCount renderables: finishes the
// previous fill job, reserves the buffers for the totals, and submits the job chain, whose last
// job's ticket becomes the batch fence. A count, vertex total or index total of 0 leaves the
// canvas without batches (the canvas alpha at 0 is given as a count of 0). Main thread.
void ScheduleCanvasBatchJobs(CanvasData& data, uint32_t renderableCount, const CanvasBatchSettings& settings,
                             float canvasAlpha);
// Waits for the batch fence and asks the device to finish the fill job; afterwards the batches,
// draw records and buffers are complete. Main thread.
void WaitForCanvasBatches(CanvasBatchData& batchData);
// Returns the batch data to its empty state: no batches or records, sheets, buffers and the job
// chain's arrays dropped.
void ReleaseCanvasBatchData(CanvasBatchData& batchData);
void DestroyCanvasBatchScratch(CanvasBatchScratch* scratch);

// Debug switch: the fill job converts every vertex channel by channel, as it does for meshes
// whose channels are not floats and colour bytes, instead of reading them in place; tests check
// that both give the same vertices.
extern bool g_CanvasFillConvertsEveryVertex;

} // namespace UI
