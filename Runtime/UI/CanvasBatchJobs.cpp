// The job chain that rebuilds a canvas's batches (contract in CanvasRenderData.h).
#include "Runtime/UI/CanvasRenderData.h"

#include "Runtime/UI/CanvasVertexFill.h"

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
