// The job chain that rebuilds a canvas's batches (contract in CanvasRenderData.h).
#include "Runtime/UI/CanvasRenderData.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/GenerationIndexPool.h"
#include "Runtime/Core/Jobs/JobRanges.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/GfxDevice/ChannelLayout.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/GfxDevice/ScopedGfxBuffer.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Objects/Object.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace UI
{
bool g_CanvasFillConvertsEveryVertex = false;

namespace
{
constexpr uint32_t kElementsPerRenderable = kMaxCanvasSubMeshes;
constexpr uint64_t kMinRenderablesPerJob = 1024;
constexpr float kDefaultCellSize = 120.0f;
constexpr float kLargestCellSize = 2147483520.0f;
constexpr float kClipRectEpsilon = 0.000001f;

struct CanvasPropertyNames
{
    int32_t mainTex;
    int32_t mainTexTexelSize;
    int32_t alphaTex;
    int32_t textureSampleAdd;
    int32_t useClipRect;
    int32_t clipRect;
};

// Resolved on the main thread when the first rebuild is scheduled, before any job reads them.
const CanvasPropertyNames& GetCanvasPropertyNames()
{
    static const CanvasPropertyNames names = {
        FastPropertyName::FromName("_MainTex"),     FastPropertyName::FromName("_MainTex_TexelSize"),
        FastPropertyName::FromName("_AlphaTex"),    FastPropertyName::FromName("_TextureSampleAdd"),
        FastPropertyName::FromName("_UseClipRect"), FastPropertyName::FromName("_ClipRect"),
    };
    return names;
}

// What an element draws of its sub-mesh record.
struct ElementRange
{
    uint32_t firstByte;
    uint32_t indexCount;
    uint32_t firstVertex;
    uint32_t vertexCount;
};

// One drawable sub-mesh of a renderable, kept small: the collect writes one per sub-mesh, the
// combine moves them together and the depth grid streams through them. What else a step needs
// it reads from the renderable, which no one changes while the batch fence is pending.
struct CanvasDrawElement
{
    uint32_t renderable;
    int32_t materialId;
    uint32_t texture;
    uint8_t subMesh;
    uint8_t flat;
    uint8_t nestedCanvas;
    uint8_t valid;
};

struct CanvasDepthKey
{
    int32_t elementIndex;
    int32_t depth;
    int32_t materialId;
    uint32_t texture;
};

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

CanvasVertexRecords* CreateVertexRecords(uint32_t count)
{
    void* memory = VIREL_MALLOC(kVertexRecordsLabel, sizeof(CanvasVertexRecords) + sizeof(CanvasVertexRecord) * count);
    CanvasVertexRecords* records = new (memory) CanvasVertexRecords();
    records->references.store(1, std::memory_order_relaxed);
    records->count = count;
    return records;
}

CanvasVertexRecords* RetainVertexRecords(CanvasVertexRecords* records)
{
    if (records != nullptr)
        records->references.fetch_add(1, std::memory_order_relaxed);
    return records;
}

void ReleaseVertexRecords(CanvasVertexRecords* records)
{
    if (records == nullptr || records->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    const CanvasVertexRecord* record = records->Get();
    for (uint32_t n = 0; n < records->count; ++n)
        if (record[n].valid != 0)
            record[n].mesh->Release();
    records->~CanvasVertexRecords();
    VIREL_FREE(kVertexRecordsLabel, records);
}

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

struct CollectRange
{
    uint32_t start;
    uint32_t count;
    uint32_t validCount;
    uint32_t vertexSum;
    uint32_t indexSum;
    // Elements left out only because their material is not loaded: it may be by the next one.
    uint32_t unloadedMaterials;
    MinMaxAABB bounds;
};

template <typename T> T* AllocateJobRecords(size_t count)
{
    return static_cast<T*>(VIREL_MALLOC(kMemTempJobAlloc, sizeof(T) * (count > 0 ? count : 1)));
}

// Whether material ids name loaded objects, the last answer kept: neighbouring elements mostly
// share their material, and each lookup takes the object registry's lock.
struct MaterialLookup
{
    int32_t lastId = 0;
    bool lastLoaded = false;

    bool IsLoaded(int32_t instanceId)
    {
        if (instanceId == 0)
            return false;
        if (instanceId != lastId)
        {
            lastId = instanceId;
            lastLoaded = Object::IDToPointer(instanceId) != nullptr;
        }
        return lastLoaded;
    }
};

// The 2D overlap grid of the depth assignment: integer cells, each with the elements registered
// in it. An open-addressed table of cells, each the head of a list of chunks of entries: the
// entries of a chunk lie side by side, so that a cell's walk compares them without waiting on
// one link after another. Kept from rebuild to rebuild with its storage; a clear resets only
// the cells in use.
class CanvasDepthGrid
{
public:
    static constexpr int kChunkEntries = 8;

    // A chunk's entries by lane: the registered elements' rect forms A, indices and depths.
    struct Chunk
    {
        float ax[kChunkEntries];
        float ay[kChunkEntries];
        float az[kChunkEntries];
        float aw[kChunkEntries];
        int32_t element[kChunkEntries];
        int32_t depth[kChunkEntries];
        int32_t count;
        int32_t next;
    };

    CanvasDepthGrid() : m_Cells(kMemRenderer), m_Chunks(kMemRenderer), m_UsedCells(kMemRenderer) {}

    void Clear()
    {
        for (uint32_t at : m_UsedCells)
            m_Cells[at].head = -1;
        m_UsedCells.clear();
        m_Chunks.clear();
    }

    // The cell's first chunk, -1 for an empty or missing cell.
    int32_t Find(int32_t i, int32_t j) const
    {
        if (m_Cells.empty())
            return -1;
        const size_t mask = m_Cells.size() - 1;
        for (size_t at = Hash(i, j) & mask;; at = (at + 1) & mask)
        {
            const Cell& cell = m_Cells[at];
            if (cell.head < 0)
                return -1;
            if (cell.i == i && cell.j == j)
                return cell.head;
        }
    }
    const Chunk& GetChunk(int32_t index) const { return m_Chunks[size_t(index)]; }

    void Add(int32_t i, int32_t j, int32_t element, int32_t depth, const Vector4f& rectA)
    {
        if ((m_UsedCells.size() + 1) * 2 > m_Cells.size())
            Grow();
        const size_t mask = m_Cells.size() - 1;
        size_t at = Hash(i, j) & mask;
        while (m_Cells[at].head >= 0 && !(m_Cells[at].i == i && m_Cells[at].j == j))
            at = (at + 1) & mask;
        Cell& cell = m_Cells[at];
        if (cell.head < 0)
        {
            cell.i = i;
            cell.j = j;
            m_UsedCells.push_back(uint32_t(at));
        }
        if (cell.head < 0 || m_Chunks[size_t(cell.head)].count == kChunkEntries)
        {
            m_Chunks.emplace_back();
            m_Chunks.back().count = 0;
            m_Chunks.back().next = cell.head;
            cell.head = int32_t(m_Chunks.size() - 1);
        }
        Chunk& chunk = m_Chunks[size_t(cell.head)];
        const int k = chunk.count++;
        chunk.ax[k] = rectA.x;
        chunk.ay[k] = rectA.y;
        chunk.az[k] = rectA.z;
        chunk.aw[k] = rectA.w;
        chunk.element[k] = element;
        chunk.depth[k] = depth;
    }

private:
    struct Cell
    {
        int32_t i;
        int32_t j;
        int32_t head;
    };

    static size_t Hash(int32_t i, int32_t j)
    {
        const uint64_t key = (uint64_t(uint32_t(i)) << 32) | uint32_t(j);
        return size_t((key * 0x9E3779B97F4A7C15ull) >> 32);
    }

    void Grow()
    {
        dynamic_array<Cell> old(kMemRenderer);
        old.swap(m_Cells);
        m_Cells.resize_initialized(std::max<size_t>(64, old.size() * 2), Cell{0, 0, -1});
        const size_t mask = m_Cells.size() - 1;
        m_UsedCells.clear();
        for (const Cell& cell : old)
        {
            if (cell.head < 0)
                continue;
            size_t at = Hash(cell.i, cell.j) & mask;
            while (m_Cells[at].head >= 0)
                at = (at + 1) & mask;
            m_Cells[at] = cell;
            m_UsedCells.push_back(uint32_t(at));
        }
    }

    dynamic_array<Cell> m_Cells;
    dynamic_array<Chunk> m_Chunks;
    dynamic_array<uint32_t> m_UsedCells;
};
} // namespace

// What the job chain of one canvas works in, kept with the canvas's batch data so that a
// rebuild allocates nothing once the arrays have grown. The main thread sets it up while no
// fence is pending; from the submit to the batch fence only the jobs touch it.
struct CanvasBatchScratch
{
    CanvasBatchScratch() : elements(kMemRenderer), keys(kMemRenderer), sorted(false), records(nullptr) {}
    ~CanvasBatchScratch() { ReleaseVertexRecords(records); }
    CanvasBatchScratch(const CanvasBatchScratch&) = delete;
    CanvasBatchScratch& operator=(const CanvasBatchScratch&) = delete;

    // The chain's input.
    const CanvasRenderable* renderables;
    CanvasBatchData* batchData;
    FillJobData* fill;
    bool notWorldSpace;
    float bucket;
    int32_t rectCellSize;
    uint32_t packedColor;
    bool linear;
    int32_t channelFlags;
    // What the buffers were reserved for: the batch build takes no element beyond them.
    uint32_t vertexCapacity;
    uint32_t indexCapacity;
    int rangeCount;
    CollectRange ranges[kMaxJobRanges];

    // The collect's output: each range writes from kElementsPerRenderable places per renderable
    // of its start, and the combine moves them together.
    dynamic_array<CanvasDrawElement> elements;
    uint32_t elementCount;
    uint32_t vertexTotal;
    uint32_t indexTotal;
    MinMaxAABB bounds;
    uint32_t unloadedMaterials;
    // The sort's output: the elements' indices in drawing order are keys[n].elementIndex.
    dynamic_array<CanvasDepthKey> keys;
    CanvasDepthGrid grid;

    // What the elements and keys were collected and sorted from, for a rebuild after colour
    // changes alone: the same renderables, count, settings and buffer sizes give the same ones.
    bool sorted;
    const CanvasRenderable* sortedRenderables;
    uint32_t sortedCount;
    CanvasBatchSettings sortedSettings;
    uint32_t sortedVertexCapacity;
    uint32_t sortedIndexCapacity;
    // The last build's vertex records (one reference), which a rebuild after colour changes
    // alone fills from again.
    CanvasVertexRecords* records;
};

void DestroyCanvasBatchScratch(CanvasBatchScratch* scratch)
{
    if (scratch != nullptr)
        VIREL_DELETE(scratch, kMemRenderer);
}

namespace
{
// Collect

// Whether sub-mesh k of renderable u has anything to draw; its material is looked at apart.
bool IsDrawable(const CanvasRenderable& u, int k, bool notWorldSpace)
{
    if (u.cull != 0 || u.meshContents == nullptr || k >= u.subMeshCount)
        return false;
    if (notWorldSpace && (u.rectB[0] - u.rectA[0] <= 0.0f || u.rectB[1] - u.rectA[1] <= 0.0f))
        return false;
    if (!(u.groupAlpha > 0.0f) || !(u.color.a > 0.0f))
        return false;
    const SubMesh& subMesh = u.subMeshes[k];
    if (subMesh.vertexCount == 0 || subMesh.indexCount == 0)
        return false;
    // Ranges past the mesh's own vertices or indices (a record that does not fit its mesh) would
    // be read out of bounds.
    const SharedMeshContents& mesh = *u.meshContents;
    return uint64_t(subMesh.firstVertex) + subMesh.vertexCount <= mesh.vertexData.GetVertexCount() &&
           uint64_t(subMesh.firstByte / 2) + subMesh.indexCount <= mesh.GetIndexCount();
}

void CollectCanvasElementsJob(void* userData, uint32_t rangeIndex)
{
    CanvasBatchScratch& scratch = *static_cast<CanvasBatchScratch*>(userData);
    CollectRange& range = scratch.ranges[rangeIndex];
    CanvasDrawElement* out = scratch.elements.data() + size_t(range.start) * kElementsPerRenderable;
    MaterialLookup materials;
    uint32_t valid = 0;
    for (uint32_t r = 0; r < range.count; ++r)
    {
        const uint32_t index = range.start + r;
        const CanvasRenderable& u = scratch.renderables[index];
        if (u.nestedCanvas != 0)
        {
            // A nested canvas stands for itself once, with no material, texture or sub-mesh.
            out[valid++] = CanvasDrawElement{index, 0, 0, 0, u.flat, 1, 1};
            continue;
        }
        const int subMeshes = std::min(u.subMeshCount, kMaxCanvasSubMeshes);
        for (int k = 0; k < subMeshes; ++k)
        {
            if (!IsDrawable(u, k, scratch.notWorldSpace))
                continue;
            if (!materials.IsLoaded(u.materialIds[k]))
            {
                ++range.unloadedMaterials;
                continue;
            }
            out[valid++] = CanvasDrawElement{index, u.materialIds[k], u.texture.m_ID, uint8_t(k), u.flat, 0, 1};
            range.vertexSum += u.subMeshes[k].vertexCount;
            range.indexSum += u.subMeshes[k].indexCount;
            range.bounds.Encapsulate(u.canvasBounds);
        }
    }
    range.validCount = valid;
}

void CombineCanvasElementsJob(void* userData)
{
    CanvasBatchScratch& scratch = *static_cast<CanvasBatchScratch*>(userData);
    CanvasDrawElement* elements = scratch.elements.data();
    uint32_t count = 0;
    for (int i = 0; i < scratch.rangeCount; ++i)
    {
        const CollectRange& range = scratch.ranges[i];
        CanvasDrawElement* from = elements + size_t(range.start) * kElementsPerRenderable;
        if (from != elements + count && range.validCount > 0)
            std::memmove(elements + count, from, sizeof(CanvasDrawElement) * range.validCount);
        count += range.validCount;
        scratch.vertexTotal += range.vertexSum;
        scratch.indexTotal += range.indexSum;
        scratch.unloadedMaterials += range.unloadedMaterials;
        if (range.vertexSum != 0)
            scratch.bounds.Encapsulate(range.bounds);
    }
    scratch.elementCount = count;
}

// Sort

bool ClipRectsDiffer(const Rectf& a, const Rectf& b)
{
    const float da[4] = {a.x, a.y, a.width, a.height};
    const float db[4] = {b.x, b.y, b.width, b.height};
    for (int i = 0; i < 4; ++i)
        if (std::fabs(da[i] - db[i]) > kClipRectEpsilon)
            return true;
    return false;
}

// Whether other can share a draw with first.
bool ElementsBatch(const CanvasRenderable* renderables, const CanvasDrawElement& first, const CanvasDrawElement& other)
{
    if (other.flat == 0 || other.nestedCanvas != 0)
        return false;
    if (first.materialId != other.materialId || first.texture != other.texture)
        return false;
    const CanvasRenderable& a = renderables[first.renderable];
    const CanvasRenderable& b = renderables[other.renderable];
    if (a.clipEnabled != b.clipEnabled || a.alphaOnly != b.alphaOnly)
        return false;
    if (a.clipEnabled != 0 && ClipRectsDiffer(a.clipRect, b.clipRect))
        return false;
    return true;
}

// The cells [first, last] an extent covers on one axis; false when it covers none.
bool CoveredCells(float lo, float hi, float cell, int32_t& first, int32_t& last)
{
    const double a = std::floor(double(lo) / cell);
    const double b = std::ceil(double(hi) / cell) - 1.0;
    // Extents that are not numbers or lie beyond the integer cells cover nothing.
    if (!(a <= b) || a < double(std::numeric_limits<int32_t>::min()) || b > double(std::numeric_limits<int32_t>::max()))
        return false;
    first = int32_t(a);
    last = int32_t(b);
    return true;
}

void AssignCanvasDepths(const CanvasRenderable* renderables, const CanvasDrawElement* elements, uint32_t count,
                        float cell, CanvasDepthGrid& grid, CanvasDepthKey* keys)
{
    grid.Clear();
    int32_t base = 0;
    int32_t maxDepth = 0;
    bool afterBarrier = false;
    for (uint32_t n = 0; n < count; ++n)
    {
        const CanvasDrawElement& e = elements[n];
        CanvasDepthKey& key = keys[n];
        key.elementIndex = int32_t(n);
        key.materialId = e.materialId;
        key.texture = e.texture;
        if (e.flat == 0 || e.nestedCanvas != 0)
        {
            key.depth = ++maxDepth;
            afterBarrier = true;
            continue;
        }
        if (afterBarrier)
        {
            grid.Clear();
            base = maxDepth + 1;
            afterBarrier = false;
        }
        const CanvasRenderable& u = renderables[e.renderable];
        const MinMaxAABB& bounds = u.canvasBounds;
        int32_t i0 = 0, i1 = -1, j0 = 0, j1 = -1;
        const bool covers = CoveredCells(bounds.m_Min.x, bounds.m_Max.x, cell, i0, i1) &&
                            CoveredCells(bounds.m_Min.y, bounds.m_Max.y, cell, j0, j1);
        int32_t relative = 0;
        if (covers)
        {
            const Vector4f rectA = u.rectA;
            const Vector4f rectB = u.rectB;
            for (int32_t i = i0; i <= i1; ++i)
                for (int32_t j = j0; j <= j1; ++j)
                {
                    int32_t top = -1;
                    bool apart = false;
                    for (int32_t at = grid.Find(i, j); at >= 0;)
                    {
                        const CanvasDepthGrid::Chunk& chunk = grid.GetChunk(at);
                        // Which entries overlap, all lanes at once; then only those are looked at.
                        uint32_t overlapping = 0;
                        for (int k = 0; k < CanvasDepthGrid::kChunkEntries; ++k)
                            overlapping |= uint32_t((rectB.x > chunk.ax[k]) & (rectB.y > chunk.ay[k]) &
                                                    (rectB.z > chunk.az[k]) & (rectB.w > chunk.aw[k]))
                                           << k;
                        overlapping &= (1u << chunk.count) - 1u;
                        for (; overlapping != 0; overlapping &= overlapping - 1)
                        {
                            const int k = __builtin_ctz(overlapping);
                            const int32_t depth = chunk.depth[k];
                            if (depth < top)
                                continue;
                            if (depth > top)
                            {
                                top = depth;
                                apart = false;
                            }
                            if (!apart && !ElementsBatch(renderables, e, elements[chunk.element[k]]))
                                apart = true;
                        }
                        at = chunk.next;
                    }
                    if (top >= 0)
                        relative = std::max(relative, top + (apart ? 1 : 0));
                }
            for (int32_t i = i0; i <= i1; ++i)
                for (int32_t j = j0; j <= j1; ++j)
                    grid.Add(i, j, int32_t(n), relative, rectA);
        }
        key.depth = base + relative;
        maxDepth = std::max(maxDepth, key.depth);
    }
}

bool DepthKeyLess(const CanvasDepthKey& a, const CanvasDepthKey& b)
{
    if (a.depth != b.depth)
        return a.depth < b.depth;
    if (a.materialId != b.materialId)
        return a.materialId < b.materialId;
    if (a.texture != b.texture)
        return a.texture < b.texture;
    return a.elementIndex < b.elementIndex;
}

float ComputeCellSize(const CanvasBatchScratch& scratch)
{
    float cell = kDefaultCellSize;
    if (scratch.elementCount > 0 && scratch.bounds.IsValid())
    {
        const Vector3f size = scratch.bounds.GetSize();
        const float side = std::fabs(std::max(size.x, size.y)) * scratch.bucket;
        // A NaN side has no integer cell: it keeps the default one.
        if (side >= 0.0f)
            cell = float(int32_t(std::min(side, kLargestCellSize)));
    }
    return std::max(cell, float(scratch.rectCellSize));
}

void SortCanvasElementsJob(void* userData)
{
    CanvasBatchScratch& scratch = *static_cast<CanvasBatchScratch*>(userData);
    const uint32_t count = scratch.elementCount;
    scratch.keys.resize_uninitialized(count);
    AssignCanvasDepths(scratch.renderables, scratch.elements.data(), count, ComputeCellSize(scratch), scratch.grid,
                       scratch.keys.data());
    std::sort(scratch.keys.begin(), scratch.keys.end(), &DepthKeyLess);
}

// Batch build

float ColorToLinear(float value, bool linear)
{
    return linear ? GammaToLinearSpace(value) : value;
}

ShaderPropertySheet* PrepareRecordSheet(CanvasDrawRecord& record)
{
    if (record.properties != nullptr && !record.properties->IsUnique())
    {
        record.properties->Release();
        record.properties = nullptr;
    }
    if (record.properties == nullptr)
        record.properties = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    record.properties->Clear(true);
    record.properties->ReserveProperties(6);
    return record.properties;
}

void FillRecordSheet(ShaderPropertySheet& sheet, const CanvasRenderable& first)
{
    const CanvasPropertyNames& names = GetCanvasPropertyNames();
    sheet.SetTextureFromID(names.mainTex, first.texture, kTexDim2D, 0);
    sheet.SetVector(names.mainTexTexelSize, first.texelInfo.GetPtr(), 0);
    sheet.SetTextureFromID(names.alphaTex, first.alphaTexture, kTexDim2D, 0);
    const float sampleAdd[4] = {first.alphaOnly != 0 ? 1.0f : 0.0f, first.alphaOnly != 0 ? 1.0f : 0.0f,
                                first.alphaOnly != 0 ? 1.0f : 0.0f, 0.0f};
    sheet.SetVector(names.textureSampleAdd, sampleAdd, 0);
    sheet.SetFloat(names.useClipRect, 0, first.clipEnabled != 0 ? 1.0f : 0.0f);
    if (first.clipEnabled != 0)
    {
        const Rectf& r = first.clipRect;
        const float clip[4] = {r.x, r.y, r.x + r.width, r.y + r.height};
        sheet.SetVector(names.clipRect, clip, 0);
    }
    else
    {
        const float clip[4] = {-HUGE_VALF, -HUGE_VALF, HUGE_VALF, HUGE_VALF};
        sheet.SetVector(names.clipRect, clip, 0);
    }
}

CanvasDrawRecord& NextDrawRecord(CanvasBatchData& batchData)
{
    if (batchData.drawRecordsInUse == batchData.drawRecords.size())
        batchData.drawRecords.emplace_back();
    return batchData.drawRecords[batchData.drawRecordsInUse++];
}

// A record that writes nothing, placed where the next one goes: the fill splits its work by
// where the records' vertices go.
void LeaveOutRecord(CanvasVertexRecord& record, uint32_t vertices, uint32_t indices)
{
    record.valid = 0;
    record.plain = 0;
    record.outVertex = vertices;
    record.outIndex = indices;
    record.vertexCount = 0;
}

// Leaves out an element that no record takes.
void SkipElement(CanvasDrawElement& e, CanvasVertexRecord& record, uint32_t vertices, uint32_t indices)
{
    LeaveOutRecord(record, vertices, indices);
    e.valid = 0;
}

bool OpenPlainSources(const SharedMeshContents& mesh, CanvasVertexRecord& record);

void BuildCanvasBatches(CanvasBatchScratch& scratch, CanvasVertexRecord* records)
{
    CanvasBatchData& batchData = *scratch.batchData;
    const CanvasRenderable* renderables = scratch.renderables;
    CanvasDrawElement* elements = scratch.elements.data();
    const CanvasDepthKey* order = scratch.keys.data();
    const uint32_t count = scratch.elementCount;
    const auto elementAt = [&](uint32_t i) -> CanvasDrawElement& { return elements[order[i].elementIndex]; };
    const auto subMeshOf = [&](const CanvasDrawElement& e) -> const SubMesh&
    { return renderables[e.renderable].subMeshes[e.subMesh]; };

    uint32_t vertices = 0;
    uint32_t indices = 0;
    uint32_t i = 0;
    while (i < count)
    {
        CanvasBatch batch = {0, 0, int32_t(batchData.drawRecordsInUse), 0};
        if (elementAt(i).nestedCanvas != 0)
        {
            batch.placeholder = 1;
            LeaveOutRecord(records[i], vertices, indices);
            ++i;
            batchData.batches.push_back(batch);
            continue;
        }
        batch.materialId = elementAt(i).materialId;
        while (i < count && elementAt(i).nestedCanvas == 0 && elementAt(i).materialId == batch.materialId)
        {
            CanvasDrawElement& first = elementAt(i);
            const SubMesh& firstSubMesh = subMeshOf(first);
            // An element no record can address, or one past what the buffers were reserved for,
            // is left out so the build always moves on.
            if (first.valid == 0 || renderables[first.renderable].meshContents == nullptr ||
                firstSubMesh.vertexCount > kCanvasMaxDrawRecordVertices ||
                vertices + firstSubMesh.vertexCount > scratch.vertexCapacity ||
                indices + firstSubMesh.indexCount > scratch.indexCapacity)
            {
                SkipElement(first, records[i], vertices, indices);
                ++i;
                continue;
            }
            CanvasDrawRecord& record = NextDrawRecord(batchData);
            FillRecordSheet(*PrepareRecordSheet(record), renderables[first.renderable]);
            const uint32_t baseVertex = vertices;
            const uint32_t firstIndex = indices;
            bool joinedAny = false;
            while (i < count)
            {
                CanvasDrawElement& e = elementAt(i);
                if (joinedAny && (e.nestedCanvas != 0 || !ElementsBatch(renderables, first, e)))
                    break;
                if (e.valid == 0)
                {
                    LeaveOutRecord(records[i], vertices, indices);
                    ++i;
                    continue;
                }
                const CanvasRenderable& u = renderables[e.renderable];
                const SubMesh& subMesh = u.subMeshes[e.subMesh];
                if (vertices - baseVertex + subMesh.vertexCount > kCanvasMaxDrawRecordVertices)
                    break;
                // Kept elements stand for renderables that only changed colour; one that lost its
                // mesh all the same is left out rather than read.
                if (u.meshContents == nullptr)
                {
                    SkipElement(e, records[i], vertices, indices);
                    ++i;
                    continue;
                }
                if (vertices + subMesh.vertexCount > scratch.vertexCapacity ||
                    indices + subMesh.indexCount > scratch.indexCapacity)
                {
                    SkipElement(e, records[i], vertices, indices);
                    ++i;
                    continue;
                }
                CanvasVertexRecord& out = records[i];
                out.mesh = u.meshContents;
                out.mesh->AddRef();
                out.firstVertex = subMesh.firstVertex;
                out.vertexCount = subMesh.vertexCount;
                out.firstIndexByte = subMesh.firstByte;
                out.indexCount = subMesh.indexCount;
                out.matrix = u.matrix;
                out.outVertex = vertices;
                out.outIndex = indices;
                out.indexShift = int32_t(vertices - baseVertex) - int32_t(subMesh.firstVertex);
                out.renderable = e.renderable;
                out.plain = scratch.channelFlags == 0 && OpenPlainSources(*u.meshContents, out) ? 1 : 0;
                out.valid = 1;
                vertices += subMesh.vertexCount;
                indices += subMesh.indexCount;
                batchData.bounds.Encapsulate(u.canvasBounds);
                joinedAny = true;
                ++i;
            }
            record.range.topology = kPrimitiveTriangles;
            record.range.firstIndexByte = firstIndex * 2;
            record.range.indexCount = indices - firstIndex;
            record.range.baseVertex = baseVertex;
            record.range.firstVertex = 0;
            record.range.vertexCount = vertices - baseVertex;
            record.range.instanceCount = 0;
            record.range.baseInstance = 0;
            ++batch.drawRecordCount;
        }
        if (batch.drawRecordCount > 0)
            batchData.batches.push_back(batch);
    }
}

// The record colour: the job colour (white at the canvas alpha) times the renderer's colour and
// group alpha, r, g and b taken to linear space first when the colour space is linear.
struct RecordTint
{
    float jobAlpha;
    float jobRGB;
    bool linear;
    // Neighbouring elements mostly share their colour: the last answer is kept, as the curve
    // costs a power per channel.
    bool known = false;
    ColorRGBA lastColor = ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
    float lastGroupAlpha = 0.0f;
    ColorRGBA lastTint = ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);

    RecordTint(uint32_t packedColor, bool linearSpace)
        : jobAlpha(float(packedColor >> 24) / 255.0f), jobRGB(ColorToLinear(1.0f, linearSpace)), linear(linearSpace)
    {
    }

    const ColorRGBA& Of(const CanvasRenderable& u)
    {
        if (!known || u.color.r != lastColor.r || u.color.g != lastColor.g || u.color.b != lastColor.b ||
            u.color.a != lastColor.a || u.groupAlpha != lastGroupAlpha)
        {
            known = true;
            lastColor = u.color;
            lastGroupAlpha = u.groupAlpha;
            lastTint.r = jobRGB * ColorToLinear(u.color.r, linear);
            lastTint.g = jobRGB * ColorToLinear(u.color.g, linear);
            lastTint.b = jobRGB * ColorToLinear(u.color.b, linear);
            lastTint.a = jobAlpha * u.color.a * u.groupAlpha;
        }
        return lastTint;
    }
};

// The colours of a fill from the renderables its records tint: after a build, and alone when a
// rebuild after colour changes keeps the last build's records.
ColorRGBA* ComputeRecordColors(const CanvasBatchScratch& scratch, const CanvasVertexRecords& records)
{
    ColorRGBA* colors = AllocateJobRecords<ColorRGBA>(records.count);
    RecordTint tint(scratch.packedColor, scratch.linear);
    const CanvasVertexRecord* record = records.Get();
    for (uint32_t n = 0; n < records.count; ++n)
        if (record[n].valid != 0)
            colors[n] = tint.Of(scratch.renderables[record[n].renderable]);
    return colors;
}

void BuildCanvasBatchesJob(void* userData)
{
    CanvasBatchScratch& scratch = *static_cast<CanvasBatchScratch*>(userData);
    CanvasVertexRecords* records = CreateVertexRecords(scratch.elementCount);
    BuildCanvasBatches(scratch, records->Get());
    ReleaseVertexRecords(scratch.records);
    scratch.records = records;
    scratch.fill->records = RetainVertexRecords(records);
    scratch.fill->colors = ComputeRecordColors(scratch, *records);
}

// A canvas of a single collect range: each step waking another worker would cost more than the
// step itself, so one job runs the collect, the combine, the sort and the build in their order.
void RunCanvasChainSeriallyJob(void* userData)
{
    CollectCanvasElementsJob(userData, 0);
    CombineCanvasElementsJob(userData);
    SortCanvasElementsJob(userData);
    BuildCanvasBatchesJob(userData);
}

// Fill

// count floats of a float channel (the rest from fallback) or the fallback when it is absent.
void ReadFloats(const uint8_t* channel, const ChannelInfo& info, int count, const float* fallback, float* out)
{
    if (channel == nullptr || info.format != kChannelFormatFloat)
    {
        std::memcpy(out, fallback, sizeof(float) * size_t(count));
        return;
    }
    const int have = std::min<int>(info.dimension, count);
    std::memcpy(out, channel, sizeof(float) * size_t(have));
    for (int c = have; c < count; ++c)
        out[c] = fallback[c];
}

uint8_t ToColorByte(float value)
{
    // Written so that it compiles without branches; a NaN becomes 0.
    float clamped = value > 0.0f ? value : 0.0f;
    clamped = clamped < 1.0f ? clamped : 1.0f;
    return uint8_t(clamped * 255.0f + 0.5f);
}

constexpr float kByteToUnit = 1.0f / 255.0f;

// The mesh colour as bytes: colour bytes as they are, floats converted, else opaque white.
void ReadColorBytes(const uint8_t* channel, const ChannelInfo& info, uint8_t out[4])
{
    out[0] = out[1] = out[2] = out[3] = 255;
    if (channel == nullptr)
        return;
    if (info.format == kChannelFormatColor && info.dimension >= 4)
        std::memcpy(out, channel, 4);
    else if (info.format == kChannelFormatFloat)
    {
        float c[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        std::memcpy(c, channel, sizeof(float) * size_t(std::min<int>(info.dimension, 4)));
        for (int i = 0; i < 4; ++i)
            out[i] = ToColorByte(c[i]);
    }
}

struct ChannelCursor
{
    const uint8_t* pointer = nullptr;
    uint32_t stride = 0;
    ChannelInfo info = {};

    void Open(const VertexData& vertices, int channel, uint32_t firstVertex)
    {
        pointer = vertices.GetChannelPointer(channel, firstVertex, stride);
        info = vertices.GetChannel(channel);
    }
    const uint8_t* At(uint32_t vertex) const
    {
        return pointer != nullptr ? pointer + size_t(stride) * vertex : nullptr;
    }
};

const float kNoPosition[3] = {0.0f, 0.0f, 0.0f};
const float kNoNormal[3] = {0.0f, 0.0f, -1.0f};
const float kNoTangent[4] = {1.0f, 0.0f, 0.0f, -1.0f};
const float kNoUV[2] = {0.0f, 0.0f};
const uint8_t kWhite[4] = {255, 255, 255, 255};

// A vertex channel read in place: a stride of 0 repeats one value (a default for a channel the
// mesh lacks).
struct ChannelSource
{
    const uint8_t* data = nullptr;
    uint32_t stride = 0;

    const uint8_t* At(uint32_t vertex) const { return data + size_t(stride) * vertex; }
};

// A float channel of at least the dimension, or its default when absent; false for any other
// layout, which the general path converts.
bool OpenFloats(const VertexData& vertices, int channel, uint32_t firstVertex, int dimension, const float* fallback,
                ChannelSource& out)
{
    uint32_t stride = 0;
    const uint8_t* data = vertices.GetChannelPointer(channel, firstVertex, stride);
    if (data == nullptr)
    {
        out = ChannelSource{reinterpret_cast<const uint8_t*>(fallback), 0};
        return true;
    }
    const ChannelInfo& info = vertices.GetChannel(channel);
    out = ChannelSource{data, stride};
    return info.format == kChannelFormatFloat && info.dimension >= dimension;
}

bool OpenColors(const VertexData& vertices, uint32_t firstVertex, ChannelSource& out)
{
    uint32_t stride = 0;
    const uint8_t* data = vertices.GetChannelPointer(kShaderChannelColor, firstVertex, stride);
    if (data == nullptr)
    {
        out = ChannelSource{kWhite, 0};
        return true;
    }
    const ChannelInfo& info = vertices.GetChannel(kShaderChannelColor);
    out = ChannelSource{data, stride};
    return info.format == kChannelFormatColor && info.dimension >= 4;
}

// The record's sources when its mesh holds positions, colours and first texture coordinates as
// a canvas without extra channels writes them; false otherwise.
bool OpenPlainSources(const SharedMeshContents& mesh, CanvasVertexRecord& record)
{
    const VertexData& vertices = mesh.vertexData;
    ChannelSource position, color, uv;
    if (!OpenFloats(vertices, kShaderChannelVertex, record.firstVertex, 3, kNoPosition, position) ||
        !OpenColors(vertices, record.firstVertex, color) ||
        !OpenFloats(vertices, kShaderChannelTexCoord0, record.firstVertex, 2, kNoUV, uv))
        return false;
    record.positions = position.data;
    record.positionStride = position.stride;
    record.colors = color.data;
    record.colorStride = color.stride;
    record.uvs = uv.data;
    record.uvStride = uv.stride;
    record.indices = mesh.GetIndices() + record.firstIndexByte / 2;
    return true;
}

// The sRGB curve of each colour byte.
const float* GetLinearByteTable()
{
    struct Table
    {
        float values[256];
        Table()
        {
            for (int i = 0; i < 256; ++i)
                values[i] = GammaToLinearSpace(float(i) / 255.0f);
        }
    };
    static const Table table;
    return table.values;
}

struct FillLayout
{
    uint32_t mask;
    uint32_t stride;
    uint8_t offsets[kShaderChannelCount];
    bool linear;
};

// One vertex of any mesh layout: each channel converted as it comes.
void WriteVertexConverting(const FillLayout& layout, const CanvasVertexRecord& record, const ColorRGBA& tint,
                           const VertexData& source, uint32_t v, uint8_t* out)
{
    const uint32_t mask = layout.mask;
    const Matrix4x4f& m = record.matrix;
    ChannelCursor cursors[kShaderChannelCount];
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
        if ((mask & (1u << channel)) != 0)
            cursors[channel].Open(source, channel, record.firstVertex + v);
    float p[3];
    ReadFloats(cursors[kShaderChannelVertex].At(0), cursors[kShaderChannelVertex].info, 3, kNoPosition, p);
    const Vector3f position = m.MultiplyPoint3(Vector3f(p[0], p[1], p[2]));
    std::memcpy(out + layout.offsets[kShaderChannelVertex], &position.x, 12);
    if ((mask & (1u << kShaderChannelNormal)) != 0)
    {
        float normal[3];
        ReadFloats(cursors[kShaderChannelNormal].At(0), cursors[kShaderChannelNormal].info, 3, kNoNormal, normal);
        const Vector3f turned = m.MultiplyVector3(Vector3f(normal[0], normal[1], normal[2]));
        std::memcpy(out + layout.offsets[kShaderChannelNormal], &turned.x, 12);
    }
    uint8_t bytes[4];
    ReadColorBytes(cursors[kShaderChannelColor].At(0), cursors[kShaderChannelColor].info, bytes);
    const float rgba[4] = {(layout.linear ? GetLinearByteTable()[bytes[0]] : float(bytes[0]) * kByteToUnit) * tint.r,
                           (layout.linear ? GetLinearByteTable()[bytes[1]] : float(bytes[1]) * kByteToUnit) * tint.g,
                           (layout.linear ? GetLinearByteTable()[bytes[2]] : float(bytes[2]) * kByteToUnit) * tint.b,
                           float(bytes[3]) * kByteToUnit * tint.a};
    uint8_t* color = out + layout.offsets[kShaderChannelColor];
    for (int c = 0; c < 4; ++c)
        color[c] = ToColorByte(rgba[c]);
    for (int channel = kShaderChannelTexCoord0; channel <= kShaderChannelTexCoord3; ++channel)
    {
        if ((mask & (1u << channel)) == 0)
            continue;
        float uv[2];
        ReadFloats(cursors[channel].At(0), cursors[channel].info, 2, kNoUV, uv);
        std::memcpy(out + layout.offsets[channel], uv, 8);
    }
    if ((mask & (1u << kShaderChannelTangent)) != 0)
    {
        float t[4];
        ReadFloats(cursors[kShaderChannelTangent].At(0), cursors[kShaderChannelTangent].info, 4, kNoTangent, t);
        const Vector3f turned = m.MultiplyVector3(Vector3f(t[0], t[1], t[2]));
        const float tangent[4] = {turned.x, turned.y, turned.z, t[3]};
        std::memcpy(out + layout.offsets[kShaderChannelTangent], tangent, 16);
    }
}

// Position, colour and the first texture coordinates: the channels of a canvas without extra ones.
constexpr uint32_t kPlainCanvasChannels =
    (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
constexpr uint32_t kPlainCanvasStride = 24;

// A mesh colour (4 bytes) times the tint, as packed bytes; curve: the sRGB curve of the bytes in
// linear colour space, else null.
uint32_t TintColorBytes(uint32_t word, const float* curve, const float* tint)
{
    uint8_t in[4];
    std::memcpy(in, &word, 4);
    uint8_t c[4];
    if (curve != nullptr)
    {
        for (int i = 0; i < 3; ++i)
            c[i] = ToColorByte(curve[in[i]] * tint[i]);
    }
    else
    {
        for (int i = 0; i < 3; ++i)
            c[i] = ToColorByte(float(in[i]) * kByteToUnit * tint[i]);
    }
    c[3] = ToColorByte(float(in[3]) * kByteToUnit * tint[3]);
    uint32_t out;
    std::memcpy(&out, c, 4);
    return out;
}

// The tinted bytes of the last mesh colour, kept from vertex to vertex and from record to
// record: neighbouring vertices, and mostly neighbouring elements, share their colours.
struct TintCache
{
    const float* curve = nullptr;
    bool known = false;
    float tint[4] = {};
    uint32_t lastIn = 0;
    uint32_t lastOut = 0;

    void Use(const ColorRGBA& color)
    {
        if (known && color.r == tint[0] && color.g == tint[1] && color.b == tint[2] && color.a == tint[3])
            return;
        known = true;
        tint[0] = color.r;
        tint[1] = color.g;
        tint[2] = color.b;
        tint[3] = color.a;
        lastIn = 0xFFFFFFFFu;
        lastOut = TintColorBytes(lastIn, curve, tint);
    }
};

// The vertices of a canvas without extra channels from float positions and texture coordinates
// and colour bytes. Each value goes straight from its register to the buffer: a vertex put
// together in a local and copied as a whole would be read back before its parts were written
// through.
void WritePlainVertices(const Matrix4x4f& matrix, ChannelSource position, ChannelSource color, ChannelSource uv,
                        uint32_t count, TintCache& tints, uint8_t* out)
{
    // Locals, so that the writes through the byte pointer cannot make the compiler read them
    // again for every vertex.
    const Matrix4x4f m = matrix;
    const float* curve = tints.curve;
    const float tint[4] = {tints.tint[0], tints.tint[1], tints.tint[2], tints.tint[3]};
    uint32_t lastIn = tints.lastIn;
    uint32_t lastOut = tints.lastOut;
    for (uint32_t v = 0; v < count; ++v, out += kPlainCanvasStride)
    {
        float p[3];
        std::memcpy(p, position.At(v), 12);
        const Vector3f moved = m.MultiplyPoint3(Vector3f(p[0], p[1], p[2]));
        std::memcpy(out, &moved.x, 4);
        std::memcpy(out + 4, &moved.y, 4);
        std::memcpy(out + 8, &moved.z, 4);
        uint32_t word;
        std::memcpy(&word, color.At(v), 4);
        if (word != lastIn)
        {
            lastIn = word;
            lastOut = TintColorBytes(word, curve, tint);
        }
        std::memcpy(out + 12, &lastOut, 4);
        uint64_t coordinates;
        std::memcpy(&coordinates, uv.At(v), 8);
        std::memcpy(out + 16, &coordinates, 8);
    }
    tints.lastIn = lastIn;
    tints.lastOut = lastOut;
}

// The vertices of a record whose channels are floats (colour bytes) or absent, read in place:
// what UI meshes always are. Any other layout goes through WriteVertexConverting.
bool WriteVerticesInPlace(const FillLayout& layout, const CanvasVertexRecord& record, TintCache& tints,
                          const VertexData& source, uint8_t* out)
{
    const uint32_t mask = layout.mask;
    const uint32_t first = record.firstVertex;
    ChannelSource position, normal, color, tangent;
    ChannelSource uv[4];
    bool inPlace = OpenFloats(source, kShaderChannelVertex, first, 3, kNoPosition, position);
    inPlace &= OpenColors(source, first, color);
    if ((mask & (1u << kShaderChannelNormal)) != 0)
        inPlace &= OpenFloats(source, kShaderChannelNormal, first, 3, kNoNormal, normal);
    if ((mask & (1u << kShaderChannelTangent)) != 0)
        inPlace &= OpenFloats(source, kShaderChannelTangent, first, 4, kNoTangent, tangent);
    for (int set = 0; set < 4; ++set)
        if ((mask & (1u << (kShaderChannelTexCoord0 + set))) != 0)
            inPlace &= OpenFloats(source, kShaderChannelTexCoord0 + set, first, 2, kNoUV, uv[set]);
    if (!inPlace)
        return false;

    // Locals, so that the writes through the byte pointer cannot make the compiler read them
    // again for every vertex.
    const Matrix4x4f m = record.matrix;
    const float* curve = tints.curve;
    const float tint[4] = {tints.tint[0], tints.tint[1], tints.tint[2], tints.tint[3]};
    const uint32_t stride = layout.stride;
    const uint32_t positionAt = layout.offsets[kShaderChannelVertex];
    const uint32_t colorAt = layout.offsets[kShaderChannelColor];
    const uint32_t normalAt = layout.offsets[kShaderChannelNormal];
    const uint32_t tangentAt = layout.offsets[kShaderChannelTangent];
    const bool hasNormal = (mask & (1u << kShaderChannelNormal)) != 0;
    const bool hasTangent = (mask & (1u << kShaderChannelTangent)) != 0;
    int uvSets = 0;
    uint32_t uvAt[4];
    ChannelSource uvFrom[4];
    for (int set = 0; set < 4; ++set)
        if ((mask & (1u << (kShaderChannelTexCoord0 + set))) != 0)
        {
            uvAt[uvSets] = layout.offsets[kShaderChannelTexCoord0 + set];
            uvFrom[uvSets++] = uv[set];
        }
    // In locals, so that they stay in registers.
    uint32_t lastIn = tints.lastIn;
    uint32_t lastOut = tints.lastOut;
    auto TintedColorAt = [&](uint32_t v)
    {
        uint32_t word;
        std::memcpy(&word, color.At(v), 4);
        if (word != lastIn)
        {
            lastIn = word;
            lastOut = TintColorBytes(word, curve, tint);
        }
        return lastOut;
    };
    if (mask == kPlainCanvasChannels && uvSets == 1 && stride == kPlainCanvasStride && positionAt == 0 &&
        colorAt == 12 && uvAt[0] == 16)
    {
        WritePlainVertices(m, position, color, uvFrom[0], record.vertexCount, tints, out);
        return true;
    }
    for (uint32_t v = 0; v < record.vertexCount; ++v, out += stride)
    {
        float p[3];
        std::memcpy(p, position.At(v), 12);
        const Vector3f moved = m.MultiplyPoint3(Vector3f(p[0], p[1], p[2]));
        std::memcpy(out + positionAt, &moved.x, 12);
        if (hasNormal)
        {
            float n[3];
            std::memcpy(n, normal.At(v), 12);
            const Vector3f turned = m.MultiplyVector3(Vector3f(n[0], n[1], n[2]));
            std::memcpy(out + normalAt, &turned.x, 12);
        }
        const uint32_t tinted = TintedColorAt(v);
        std::memcpy(out + colorAt, &tinted, 4);
        for (int set = 0; set < uvSets; ++set)
            std::memcpy(out + uvAt[set], uvFrom[set].At(v), 8);
        if (hasTangent)
        {
            float t[4];
            std::memcpy(t, tangent.At(v), 16);
            const Vector3f turned = m.MultiplyVector3(Vector3f(t[0], t[1], t[2]));
            const float turnedTangent[4] = {turned.x, turned.y, turned.z, t[3]};
            std::memcpy(out + tangentAt, turnedTangent, 16);
        }
    }
    tints.lastIn = lastIn;
    tints.lastOut = lastOut;
    return true;
}

// Every element's mesh is an allocation of its own, seldom still in the cache after the
// collect and the sort: the fill asks for the meshes of the records a few places ahead (their
// headers first, then the start of their vertices and indices) so that it rarely waits on them.
constexpr uint32_t kPrefetchHeaderAhead = 8;
constexpr uint32_t kPrefetchDataAhead = 4;
constexpr size_t kPrefetchDataBytes = 256;

void PrefetchRecordSources(const CanvasVertexRecord* records, uint32_t n, uint32_t end)
{
    if (n + kPrefetchHeaderAhead < end)
    {
        const CanvasVertexRecord& ahead = records[n + kPrefetchHeaderAhead];
        if (ahead.valid != 0 && ahead.plain == 0)
        {
            // The vertex data's head spans up to three lines; the index array's head follows it.
            const uint8_t* head = reinterpret_cast<const uint8_t*>(&ahead.mesh->vertexData);
            const uint8_t* end = reinterpret_cast<const uint8_t*>(&ahead.mesh->indexBuffer + 1);
            for (; head < end; head += 64)
                __builtin_prefetch(head);
            __builtin_prefetch(end - 1);
        }
    }
    if (n + kPrefetchDataAhead < end)
    {
        const CanvasVertexRecord& ahead = records[n + kPrefetchDataAhead];
        if (ahead.valid != 0 && ahead.plain != 0)
        {
            __builtin_prefetch(ahead.positions);
            __builtin_prefetch(ahead.positions + 64);
            __builtin_prefetch(ahead.colors);
            __builtin_prefetch(ahead.uvs);
            __builtin_prefetch(ahead.indices);
        }
        else if (ahead.valid != 0)
        {
            const VertexData& vertices = ahead.mesh->vertexData;
            const uint8_t* data = vertices.GetDataPtr();
            const size_t bytes = std::min(vertices.GetDataSize(), kPrefetchDataBytes);
            for (size_t at = 0; at < bytes; at += 64)
                __builtin_prefetch(data + at);
            __builtin_prefetch(ahead.mesh->GetIndices() + ahead.firstIndexByte / 2);
        }
    }
}

// A canvas of many records fills them in ranges on several workers: the fill mostly waits on
// the meshes' memory, and those waits overlap. The ranges are cut by their share of the work,
// its vertices plus a share for each record, since a few large meshes (text) may hold most of
// the vertices of a canvas of many small ones (images); less work fills in one go.
constexpr uint64_t kFillWorkPerRecord = 16;
constexpr uint64_t kMinFillWorkPerJob = 32768;

struct FillRanges
{
    const FillJobData* fill;
    FillLayout layout;
    uint8_t* vertexOut;
    uint16_t* indexOut;
    JobRange ranges[kMaxJobRanges];
};

// The indices of a record, moved to where its vertices went.
void WriteRecordIndices(const CanvasVertexRecord& record, const uint16_t* __restrict meshIndices,
                        uint16_t* __restrict out)
{
    const uint32_t count = record.indexCount;
    const int32_t shift = record.indexShift;
    for (uint32_t k = 0; k < count; ++k)
        out[k] = uint16_t(int32_t(meshIndices[k]) + shift);
}

// Writes the records of one range where the build placed them.
void FillCanvasRecordRange(void* userData, uint32_t rangeIndex)
{
    const FillRanges& fills = *static_cast<const FillRanges*>(userData);
    const FillJobData& fill = *fills.fill;
    const CanvasVertexRecord* records = fill.records->Get();
    const FillLayout& layout = fills.layout;
    const uint32_t begin = uint32_t(fills.ranges[rangeIndex].start);
    const uint32_t end = begin + uint32_t(fills.ranges[rangeIndex].count);
    TintCache tints;
    tints.curve = layout.linear ? GetLinearByteTable() : nullptr;
    const bool plainLayout =
        layout.mask == kPlainCanvasChannels && layout.stride == kPlainCanvasStride && !g_CanvasFillConvertsEveryVertex;
    for (uint32_t n = begin; n < end; ++n)
    {
        PrefetchRecordSources(records, n, end);
        const CanvasVertexRecord& record = records[n];
        if (record.valid == 0)
            continue;
        uint8_t* out = fills.vertexOut + size_t(record.outVertex) * layout.stride;
        tints.Use(fill.colors[n]);
        if (record.plain != 0 && plainLayout)
        {
            WritePlainVertices(record.matrix, ChannelSource{record.positions, record.positionStride},
                               ChannelSource{record.colors, record.colorStride},
                               ChannelSource{record.uvs, record.uvStride}, record.vertexCount, tints, out);
            WriteRecordIndices(record, record.indices, fills.indexOut + record.outIndex);
            continue;
        }
        const SharedMeshContents& mesh = *record.mesh;
        const bool inPlace =
            !g_CanvasFillConvertsEveryVertex && WriteVerticesInPlace(layout, record, tints, mesh.vertexData, out);
        if (!inPlace)
            for (uint32_t v = 0; v < record.vertexCount; ++v)
                WriteVertexConverting(layout, record, fill.colors[n], mesh.vertexData, v,
                                      out + size_t(v) * layout.stride);
        // The element's ranges lie within the mesh (the collect checked them).
        WriteRecordIndices(record, mesh.GetIndices() + record.firstIndexByte / 2, fills.indexOut + record.outIndex);
    }
}

// The work before record n: the vertices placed before it and a share for each record.
uint64_t FillWorkBefore(const CanvasVertexRecord* records, uint32_t n)
{
    return uint64_t(records[n].outVertex) + uint64_t(n) * kFillWorkPerRecord;
}

int BuildFillRanges(const CanvasVertexRecords& records, JobRange* ranges)
{
    const CanvasVertexRecord* record = records.Get();
    const uint32_t count = records.count;
    const uint64_t work = FillWorkBefore(record, count - 1) + record[count - 1].vertexCount + kFillWorkPerRecord;
    // Every range gets at least the least work of a job.
    const uint64_t wanted = std::max<uint64_t>(1, work / kMinFillWorkPerJob);
    JobRange shares[kMaxJobRanges];
    const int rangeCount = BuildJobRanges(shares, work, (work + wanted - 1) / wanted);
    // Each range starts at the first record whose work lies at or after its share's start.
    uint32_t starts[kMaxJobRanges + 1];
    for (int r = 0; r < rangeCount; ++r)
    {
        uint32_t lo = r > 0 ? starts[r - 1] : 0;
        uint32_t hi = count;
        while (lo < hi)
        {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (FillWorkBefore(record, mid) < shares[r].start)
                lo = mid + 1;
            else
                hi = mid;
        }
        starts[r] = r > 0 ? lo : 0;
    }
    starts[rangeCount] = count;
    for (int r = 0; r < rangeCount; ++r)
        ranges[r] = JobRange{starts[r], starts[r + 1] - starts[r], uint64_t(rangeCount)};
    return rangeCount;
}

void FillCanvasVertices(const FillJobData& fill, uint8_t* vertexOut, uint16_t* indexOut)
{
    FillRanges fills;
    fills.fill = &fill;
    fills.layout.mask = GetCanvasVertexChannelMask(fill.channelFlags);
    fills.layout.stride = fill.stride;
    std::memset(fills.layout.offsets, 0, sizeof(fills.layout.offsets));
    ComputeChannelOffsets(fills.layout.mask, kDefaultChannelFormats, fills.layout.offsets);
    fills.layout.linear = fill.linear;
    fills.vertexOut = vertexOut;
    fills.indexOut = indexOut;
    const int rangeCount = BuildFillRanges(*fill.records, fills.ranges);
    if (rangeCount <= 1)
    {
        FillCanvasRecordRange(&fills, 0);
        return;
    }
    // The ranges live on this stack: the wait keeps them there until every one is done.
    JobTicket filled;
    SubmitJobForEach(filled, &FillCanvasRecordRange, &fills, rangeCount, nullptr);
    WaitForJobTicket(filled);
}

void FillCanvasVerticesJob(void* userData)
{
    FillJobData* fill = static_cast<FillJobData*>(userData);
    if (!fill->fence.IsEmpty())
        WaitForJobTicket(fill->fence);
    if (fill->target.vertexDestination != nullptr && fill->target.indexDestination != nullptr &&
        fill->records != nullptr && fill->records->count > 0)
        FillCanvasVertices(*fill, static_cast<uint8_t*>(fill->target.vertexDestination),
                           static_cast<uint16_t*>(fill->target.indexDestination));
    ReleaseVertexRecords(fill->records);
    if (fill->colors != nullptr)
        VIREL_FREE(kMemTempJobAlloc, fill->colors);
    VIREL_FREE(kMemTempJobAlloc, fill);
}

// Scheduling

ScopedGfxBuffer* ReserveBuffer(ScopedGfxBuffer* holder, uint64_t size, uint32_t target, uint64_t stride)
{
    if (holder != nullptr && holder->IsUnique() && holder->GetBuffer() != nullptr)
    {
        const GfxBufferDesc& desc = holder->GetBuffer()->desc;
        if (desc.target == target && desc.updateMode == 1 && desc.size >= size)
            return holder;
    }
    if (holder != nullptr)
        holder->Release();
    GfxBufferDesc desc = {};
    desc.size = size;
    desc.target = target;
    desc.updateMode = 1;
    desc.stride = stride;
    GfxBuffer* buffer = GetGfxDevice().CreateBuffer(desc, nullptr, 0);
    if (buffer == nullptr)
        return nullptr;
    return VIREL_NEW(ScopedGfxBuffer, kMemGeometry)(buffer, kMemGeometry);
}

void PrepareBuffers(CanvasData& data, int32_t channelFlags)
{
    CanvasBatchData& batchData = data.batchData;
    const uint32_t mask = GetCanvasVertexChannelMask(channelFlags);
    VertexChannelLayout layout = {};
    batchData.vertexStride = BuildChannelLayoutFromMask(mask, kDefaultChannelFormats, layout.channels);
    batchData.vertexDeclaration =
        GetMeshVertexFormatManager().FindOrCreateFormat(layout)->GetDeclarationForChannels(mask, nullptr, false);
    if (!IsGfxDevicePresent())
        return;
    if (data.vertexTotal > 0)
        batchData.vertexBuffer =
            ReserveBuffer(batchData.vertexBuffer, uint64_t(batchData.vertexStride) * data.vertexTotal,
                          kGfxBufferTargetVertex, batchData.vertexStride);
    if (data.indexTotal > 0)
        batchData.indexBuffer =
            ReserveBuffer(batchData.indexBuffer, uint64_t(data.indexTotal) * 2, kGfxBufferTargetIndex, 2);
}

bool SameSettings(const CanvasBatchSettings& a, const CanvasBatchSettings& b)
{
    return a.notWorldSpace == b.notWorldSpace && a.bucket == b.bucket && a.rectCellSize == b.rectCellSize &&
           a.channelFlags == b.channelFlags;
}

// Whether the last rebuild's sorted elements still hold after colour changes alone: it sorted
// the same renderables under the same settings into buffers of the same sizes, it left nothing
// out for an unloaded material, and the materials it took are all still there.
bool CanKeepSortedElements(const CanvasBatchScratch& scratch, const CanvasData& data, uint32_t count,
                           const CanvasBatchSettings& settings)
{
    const CanvasBatchData& batchData = data.batchData;
    if (!scratch.sorted || scratch.records == nullptr || scratch.sortedRenderables != data.renderables.data() ||
        scratch.sortedCount != count || !SameSettings(scratch.sortedSettings, settings) ||
        scratch.unloadedMaterials != 0)
        return false;
    const uint32_t vertexCapacity = !IsGfxDevicePresent() || batchData.vertexBuffer != nullptr ? data.vertexTotal : 0;
    const uint32_t indexCapacity = !IsGfxDevicePresent() || batchData.indexBuffer != nullptr ? data.indexTotal : 0;
    if (scratch.sortedVertexCapacity != vertexCapacity || scratch.sortedIndexCapacity != indexCapacity)
        return false;
    MaterialLookup materials;
    for (uint32_t n = 0; n < scratch.elementCount; ++n)
    {
        const CanvasDrawElement& e = scratch.elements[n];
        if (e.valid != 0 && e.nestedCanvas == 0 && !materials.IsLoaded(e.materialId))
            return false;
    }
    return true;
}

// The canvas alpha as a byte, rounded to nearest; values outside 0..1 saturate rather than wrap
// around in the packed colour.
uint32_t ComputeAlphaByte(float alpha)
{
    if (!(alpha > 0.0f))
        return 0;
    const float scaled = alpha * 255.0f + 0.5f;
    return scaled >= 255.0f ? 255u : uint32_t(scaled);
}
} // namespace

void ScheduleCanvasBatchJobs(CanvasData& data, uint32_t renderableCount, const CanvasBatchSettings& settings,
                             float canvasAlpha)
{
    CanvasBatchData& batchData = data.batchData;
    WaitForCanvasBatches(batchData);
    const bool coloursOnly = data.colourChanges && !data.layoutChanges;
    data.colourChanges = false;
    data.layoutChanges = false;
    GetCanvasPropertyNames();
    PrepareBuffers(data, settings.channelFlags);
    const uint32_t n = std::min<uint32_t>(renderableCount, uint32_t(data.renderables.size()));
    if (batchData.scratch == nullptr)
        batchData.scratch = VIREL_NEW(CanvasBatchScratch, kMemRenderer)();
    CanvasBatchScratch& scratch = *batchData.scratch;
    const bool keepSorted = coloursOnly && CanKeepSortedElements(scratch, data, n, settings);
    scratch.sorted = false;
    batchData.keptOrder = false;
    if (!keepSorted)
    {
        batchData.batches.clear();
        batchData.drawRecordsInUse = 0;
        batchData.bounds.Init();
    }
    if (n == 0 || data.vertexTotal == 0 || data.indexTotal == 0)
        return;

    scratch.renderables = data.renderables.data();
    scratch.batchData = &batchData;
    scratch.notWorldSpace = settings.notWorldSpace;
    scratch.bucket = settings.bucket;
    scratch.rectCellSize = settings.rectCellSize;
    scratch.packedColor = (ComputeAlphaByte(canvasAlpha) << 24) | 0xFFFFFFu;
    scratch.channelFlags = settings.channelFlags;
    scratch.linear = GetActiveColorSpace() == kLinearColorSpace;
    // Without a device nothing is filled, but the batches still describe the totals.
    const bool fills = IsGfxDevicePresent() && batchData.vertexBuffer != nullptr && batchData.indexBuffer != nullptr;
    scratch.vertexCapacity = !IsGfxDevicePresent() || batchData.vertexBuffer != nullptr ? data.vertexTotal : 0;
    scratch.indexCapacity = !IsGfxDevicePresent() || batchData.indexBuffer != nullptr ? data.indexTotal : 0;
    if (!keepSorted)
    {
        scratch.elements.resize_uninitialized(size_t(n) * kElementsPerRenderable);
        scratch.elementCount = 0;
        scratch.vertexTotal = 0;
        scratch.indexTotal = 0;
        scratch.unloadedMaterials = 0;
        scratch.bounds.Init();
        JobRange ranges[kMaxJobRanges];
        scratch.rangeCount = BuildJobRanges(ranges, n, kMinRenderablesPerJob);
        for (int r = 0; r < scratch.rangeCount; ++r)
        {
            CollectRange& range = scratch.ranges[r];
            range.start = uint32_t(ranges[r].start);
            range.count = uint32_t(ranges[r].count);
            range.validCount = 0;
            range.vertexSum = 0;
            range.indexSum = 0;
            range.unloadedMaterials = 0;
            range.bounds.Init();
        }
    }
    scratch.sorted = true;
    batchData.keptOrder = keepSorted;
    scratch.sortedRenderables = scratch.renderables;
    scratch.sortedCount = n;
    scratch.sortedSettings = settings;
    scratch.sortedVertexCapacity = scratch.vertexCapacity;
    scratch.sortedIndexCapacity = scratch.indexCapacity;

    // Made before the chain starts: the build hands its vertex records over to it.
    FillJobData* fill = AllocateJobRecords<FillJobData>(1);
    fill->target = GeometryJobTarget{nullptr, nullptr, 0, 0};
    fill->records = nullptr;
    fill->colors = nullptr;
    fill->linear = scratch.linear;
    fill->channelFlags = settings.channelFlags;
    fill->stride = batchData.vertexStride;
    scratch.fill = fill;

    if (keepSorted)
    {
        // The elements, their order, the batches, draw records and vertex records are those of
        // the last rebuild: only the tints are new. They are taken here, with the renderables
        // the syncs have just written still at hand, and the fill has nothing to wait for.
        fill->records = RetainVertexRecords(scratch.records);
        fill->colors = ComputeRecordColors(scratch, *scratch.records);
    }
    else if (scratch.rangeCount == 1)
    {
        SubmitJob(batchData.fence, &RunCanvasChainSeriallyJob, &scratch);
    }
    else
    {
        JobTicket collected;
        SubmitJobForEach(collected, &CollectCanvasElementsJob, &scratch, scratch.rangeCount, &CombineCanvasElementsJob);
        JobTicket sorted;
        SubmitJobAfter(sorted, &SortCanvasElementsJob, &scratch, collected);
        SubmitJobAfter(batchData.fence, &BuildCanvasBatchesJob, &scratch, sorted);
    }
    fill->fence = batchData.fence;
    if (!fills)
    {
        // Nothing to map: the job only frees the build's records, and the fence covers it.
        fill->fence = JobTicket();
        JobTicket built = batchData.fence;
        batchData.fence = JobTicket();
        SubmitJobAfter(batchData.fence, &FillCanvasVerticesJob, fill, built);
        return;
    }
    GfxDevice& device = GetGfxDevice();
    batchData.geometryJob = device.GetGeometryJobHandles().AllocateHandle();
    GeometryJobInstruction instruction = {};
    instruction.handle = batchData.geometryJob;
    instruction.target = &fill->target;
    instruction.vertexBuffer = batchData.vertexBuffer->GetBuffer();
    instruction.vertexOffset = 0;
    instruction.vertexSize = batchData.vertexStride * data.vertexTotal;
    instruction.indexBuffer = batchData.indexBuffer->GetBuffer();
    instruction.indexOffset = 0;
    instruction.indexSize = data.indexTotal * 2;
    device.ScheduleGeometryJobs(&FillCanvasVerticesJob, &instruction, 1);
}

} // namespace UI
