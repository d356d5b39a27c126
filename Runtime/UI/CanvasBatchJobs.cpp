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
#include <cmath>
#include <cstring>
#include <limits>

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

// The rect forms of canvas bounds (see CanvasRenderable::rectA).
Vector4f RectFormA(const MinMaxAABB& b)
{
    return Vector4f(b.m_Min.x, b.m_Min.y, -b.m_Max.x, -b.m_Max.y);
}
Vector4f RectFormB(const MinMaxAABB& b)
{
    return Vector4f(b.m_Max.x, b.m_Max.y, -b.m_Min.x, -b.m_Min.y);
}

// Kept small: the sort copies every element once, and the jobs stream through them.
struct CanvasDrawElement
{
    int32_t materialId;
    TextureHandle texture;
    TextureHandle alphaTexture;
    Vector4f texelInfo;
    SharedMeshContents* mesh; // one reference when valid and not a nested canvas
    ElementRange subMesh;
    int32_t elementIndex;
    Matrix4x4f matrix;
    // Its rect forms are those of these bounds.
    MinMaxAABB canvasBounds;
    ColorRGBA color;
    float groupAlpha;
    Rectf clipRect;
    uint8_t alphaOnly;
    uint8_t clipEnabled;
    uint8_t nestedCanvas;
    uint8_t flat;
    uint8_t valid;
};

struct CanvasDepthKey
{
    int32_t elementIndex;
    int32_t depth;
    int32_t materialId;
    uint32_t texture;
};

struct CanvasVertexRecord
{
    SharedMeshContents* mesh;
    uint32_t firstVertex;
    uint32_t vertexCount;
    uint32_t firstIndexByte;
    uint32_t indexCount;
    Matrix4x4f matrix;
    ColorRGBA color;
    uint32_t baseVertex;
    uint8_t valid;
};

struct CanvasBatchJobData
{
    uint32_t vertexTotal;
    uint32_t indexTotal;
    uint32_t elementCount;
    CanvasDrawElement* elements;
    // The elements' indices in drawing order: the sort moves these, never the elements.
    uint32_t* sorted;
    CanvasVertexRecord* vertexRecords;
    MinMaxAABB bounds;
    // What the buffers were reserved for: the batch build takes no element beyond them.
    uint32_t vertexCapacity;
    uint32_t indexCapacity;
};

struct CollectRange
{
    uint32_t start;
    uint32_t count;
    uint32_t validCount;
    uint32_t vertexSum;
    uint32_t indexSum;
    MinMaxAABB bounds;
};

// The range table, freed by the combine job.
struct CollectJobData
{
    const CanvasRenderable* renderables;
    CanvasBatchJobData* job;
    bool notWorldSpace;
    int rangeCount;
    CollectRange ranges[kMaxJobRanges];
};

struct SortJobData
{
    CanvasBatchJobData* job;
    float bucket;
    int32_t rectCellSize;
};

struct BuildJobData
{
    CanvasBatchJobData* job;
    CanvasBatchData* batchData;
    uint32_t packedColor;
    bool linear;
};

// The head is the device's: it writes the mapped destinations there before the job runs.
struct FillJobData
{
    GeometryJobTarget target;
    JobTicket fence;
    CanvasBatchJobData* job;
    bool linear;
    int32_t channelFlags;
    uint32_t stride;
};

template <typename T> T* AllocateJobRecords(size_t count)
{
    return static_cast<T*>(VIREL_MALLOC(kMemTempJobAlloc, sizeof(T) * (count > 0 ? count : 1)));
}

void ReleaseMesh(SharedMeshContents* mesh)
{
    if (mesh != nullptr)
        mesh->Release();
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

// Collect

// Whether sub-mesh k of renderable u draws anything.
bool IsDrawable(const CanvasRenderable& u, int k, bool notWorldSpace, MaterialLookup& materials)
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
    if (uint64_t(subMesh.firstVertex) + subMesh.vertexCount > mesh.vertexData.GetVertexCount() ||
        uint64_t(subMesh.firstByte / 2) + subMesh.indexCount > mesh.GetIndexCount())
        return false;
    return materials.IsLoaded(u.materialIds[k]);
}

// Fills the element of renderable u's sub-mesh k; answers whether it is valid. A nested canvas
// always is, with no material, texture, sub-mesh or clipping and no mesh reference.
bool FillElement(const CanvasRenderable& u, int k, bool notWorldSpace, MaterialLookup& materials, CanvasDrawElement& e)
{
    const bool nested = u.nestedCanvas != 0;
    if (!nested && !IsDrawable(u, k, notWorldSpace, materials))
    {
        e.valid = 0;
        return false;
    }
    e.nestedCanvas = u.nestedCanvas;
    e.materialId = nested ? 0 : u.materialIds[k];
    e.texture = nested ? TextureHandle(0) : u.texture;
    e.alphaTexture = nested ? TextureHandle(0) : u.alphaTexture;
    e.texelInfo = nested ? Vector4f(0.0f, 0.0f, 0.0f, 0.0f) : u.texelInfo;
    if (nested)
    {
        e.subMesh = ElementRange{0, 0, 0, 0};
    }
    else
    {
        const SubMesh& subMesh = u.subMeshes[k];
        e.subMesh = ElementRange{subMesh.firstByte, subMesh.indexCount, subMesh.firstVertex, subMesh.vertexCount};
    }
    e.matrix = u.matrix;
    e.canvasBounds = u.canvasBounds;
    e.color = u.color;
    e.groupAlpha = u.groupAlpha;
    e.clipRect = nested ? Rectf(0.0f, 0.0f, 0.0f, 0.0f) : u.clipRect;
    e.alphaOnly = nested ? 0 : u.alphaOnly;
    e.clipEnabled = nested ? 0 : u.clipEnabled;
    e.flat = u.flat;
    e.mesh = u.meshContents;
    if (!nested)
        e.mesh->AddRef();
    e.valid = 1;
    return true;
}

void CollectCanvasElementsJob(void* userData, uint32_t rangeIndex)
{
    CollectJobData& collect = *static_cast<CollectJobData*>(userData);
    CollectRange& range = collect.ranges[rangeIndex];
    CanvasDrawElement* out = collect.job->elements + size_t(range.start) * kElementsPerRenderable;
    MaterialLookup materials;
    uint32_t valid = 0;
    for (uint32_t r = 0; r < range.count; ++r)
    {
        const CanvasRenderable& u = collect.renderables[range.start + r];
        const int subMeshes = std::max(u.subMeshCount, 1);
        for (int k = 0; k < subMeshes && k < kMaxCanvasSubMeshes; ++k)
        {
            CanvasDrawElement& e = out[valid];
            if (!FillElement(u, k, collect.notWorldSpace, materials, e))
                continue;
            e.elementIndex = int32_t(valid);
            range.vertexSum += e.subMesh.vertexCount;
            range.indexSum += e.subMesh.indexCount;
            if (e.nestedCanvas == 0)
                range.bounds.Encapsulate(e.canvasBounds);
            ++valid;
            // A nested canvas stands for itself once, whatever its sub-mesh count.
            if (u.nestedCanvas != 0)
                break;
        }
    }
    range.validCount = valid;
}

void CombineCanvasElementsJob(void* userData)
{
    CollectJobData* collect = static_cast<CollectJobData*>(userData);
    CanvasBatchJobData& job = *collect->job;
    uint32_t count = 0;
    for (int i = 0; i < collect->rangeCount; ++i)
    {
        const CollectRange& range = collect->ranges[i];
        CanvasDrawElement* from = job.elements + size_t(range.start) * kElementsPerRenderable;
        if (from != job.elements + count && range.validCount > 0)
            std::memmove(job.elements + count, from, sizeof(CanvasDrawElement) * range.validCount);
        count += range.validCount;
        job.vertexTotal += range.vertexSum;
        job.indexTotal += range.indexSum;
        if (range.vertexSum != 0)
            job.bounds.Encapsulate(range.bounds);
    }
    for (uint32_t i = 0; i < count; ++i)
        job.elements[i].elementIndex = int32_t(i);
    job.elementCount = count;
    VIREL_FREE(kMemTempJobAlloc, collect);
}

// Sort

bool ClipRectsDiffer(const CanvasDrawElement& a, const CanvasDrawElement& b)
{
    const float da[4] = {a.clipRect.x, a.clipRect.y, a.clipRect.width, a.clipRect.height};
    const float db[4] = {b.clipRect.x, b.clipRect.y, b.clipRect.width, b.clipRect.height};
    for (int i = 0; i < 4; ++i)
        if (std::fabs(da[i] - db[i]) > kClipRectEpsilon)
            return true;
    return false;
}

// Whether other can share a draw with first.
bool ElementsBatch(const CanvasDrawElement& first, const CanvasDrawElement& other)
{
    if (other.flat == 0 || other.nestedCanvas != 0)
        return false;
    if (first.materialId != other.materialId || first.clipEnabled != other.clipEnabled)
        return false;
    if (first.texture != other.texture || first.alphaOnly != other.alphaOnly)
        return false;
    if (first.clipEnabled != 0 && ClipRectsDiffer(first, other))
        return false;
    return true;
}

// The 2D overlap grid of the depth assignment: integer cells, each with the elements registered
// in it. An open-addressed table of cells, each the head of a list of entries.
class CanvasDepthGrid
{
public:
    CanvasDepthGrid() : m_Cells(kMemTempAlloc), m_Entries(kMemTempAlloc), m_Used(0) {}

    void Clear()
    {
        for (Cell& cell : m_Cells)
            cell.head = -1;
        m_Entries.clear();
        m_Used = 0;
    }

    // The head entry of the cell, -1 for an empty or missing one.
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

    void Add(int32_t i, int32_t j, int32_t element, int32_t depth, const Vector4f& rectA)
    {
        if ((m_Used + 1) * 2 > m_Cells.size())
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
            ++m_Used;
        }
        m_Entries.push_back(Entry{rectA, element, depth, cell.head});
        cell.head = int32_t(m_Entries.size() - 1);
    }

    // The registered element's rect form A beside its index, so that the overlap test reads
    // only the entries.
    struct Entry
    {
        Vector4f rectA;
        int32_t element;
        int32_t depth;
        int32_t next;
    };
    const Entry& GetEntry(int32_t index) const { return m_Entries[size_t(index)]; }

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
        dynamic_array<Cell> old(kMemTempAlloc);
        old.swap(m_Cells);
        m_Cells.resize_initialized(std::max<size_t>(64, old.size() * 2), Cell{0, 0, -1});
        const size_t mask = m_Cells.size() - 1;
        for (const Cell& cell : old)
        {
            if (cell.head < 0)
                continue;
            size_t at = Hash(cell.i, cell.j) & mask;
            while (m_Cells[at].head >= 0)
                at = (at + 1) & mask;
            m_Cells[at] = cell;
        }
    }

    dynamic_array<Cell> m_Cells;
    dynamic_array<Entry> m_Entries;
    size_t m_Used;
};

bool Overlaps(const Vector4f& addedB, const Vector4f& registeredA)
{
    return addedB.x > registeredA.x && addedB.y > registeredA.y && addedB.z > registeredA.z && addedB.w > registeredA.w;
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

void AssignCanvasDepths(const CanvasDrawElement* elements, uint32_t count, float cell, CanvasDepthKey* keys)
{
    CanvasDepthGrid grid;
    int32_t base = 0;
    int32_t maxDepth = 0;
    bool afterBarrier = false;
    for (uint32_t n = 0; n < count; ++n)
    {
        const CanvasDrawElement& e = elements[n];
        CanvasDepthKey& key = keys[n];
        key.elementIndex = e.elementIndex;
        key.materialId = e.materialId;
        key.texture = e.texture.m_ID;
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
        int32_t i0 = 0, i1 = -1, j0 = 0, j1 = -1;
        const bool covers = CoveredCells(e.canvasBounds.m_Min.x, e.canvasBounds.m_Max.x, cell, i0, i1) &&
                            CoveredCells(e.canvasBounds.m_Min.y, e.canvasBounds.m_Max.y, cell, j0, j1);
        int32_t relative = 0;
        if (covers)
        {
            const Vector4f rectA = RectFormA(e.canvasBounds);
            const Vector4f rectB = RectFormB(e.canvasBounds);
            for (int32_t i = i0; i <= i1; ++i)
                for (int32_t j = j0; j <= j1; ++j)
                {
                    int32_t top = -1;
                    bool apart = false;
                    for (int32_t at = grid.Find(i, j); at >= 0; at = grid.GetEntry(at).next)
                    {
                        const CanvasDepthGrid::Entry& entry = grid.GetEntry(at);
                        if (entry.depth < top || !Overlaps(rectB, entry.rectA))
                            continue;
                        if (entry.depth > top)
                        {
                            top = entry.depth;
                            apart = false;
                        }
                        if (!apart && !ElementsBatch(e, elements[entry.element]))
                            apart = true;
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

float ComputeCellSize(const CanvasBatchJobData& job, float bucket, int32_t rectCellSize)
{
    float cell = kDefaultCellSize;
    if (job.elementCount > 0 && job.bounds.IsValid())
    {
        const Vector3f size = job.bounds.GetSize();
        cell = float(int32_t(std::min(std::fabs(std::max(size.x, size.y)) * bucket, kLargestCellSize)));
    }
    return std::max(cell, float(rectCellSize));
}

void SortCanvasElementsJob(void* userData)
{
    SortJobData* sort = static_cast<SortJobData*>(userData);
    CanvasBatchJobData& job = *sort->job;
    const uint32_t count = job.elementCount;
    job.sorted = AllocateJobRecords<uint32_t>(count);
    const float cell = ComputeCellSize(job, sort->bucket, sort->rectCellSize);
    CanvasDepthKey* keys = AllocateJobRecords<CanvasDepthKey>(count);
    AssignCanvasDepths(job.elements, count, cell, keys);
    std::sort(keys, keys + count, &DepthKeyLess);
    for (uint32_t n = 0; n < count; ++n)
        job.sorted[n] = uint32_t(keys[n].elementIndex);
    VIREL_FREE(kMemTempJobAlloc, keys);
    VIREL_FREE(kMemTempJobAlloc, sort);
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

void FillRecordSheet(ShaderPropertySheet& sheet, const CanvasDrawElement& first)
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

// Drops an element that no record takes.
void SkipElement(CanvasDrawElement& e, CanvasVertexRecord& record)
{
    record.valid = 0;
    if (e.valid != 0 && e.nestedCanvas == 0)
        ReleaseMesh(e.mesh);
    e.valid = 0;
}

void BuildCanvasBatches(const BuildJobData& build)
{
    CanvasBatchJobData& job = *build.job;
    CanvasBatchData& batchData = *build.batchData;
    CanvasDrawElement* elements = job.elements;
    const uint32_t* order = job.sorted;
    CanvasVertexRecord* records = job.vertexRecords;
    const uint32_t count = job.elementCount;
    const float jobAlpha = float(build.packedColor >> 24) / 255.0f;
    // The job colour is white: its r, g and b stay 1 in either colour space.
    const float jobRGB = ColorToLinear(1.0f, build.linear);

    uint32_t vertices = 0;
    uint32_t indices = 0;
    uint32_t i = 0;
    while (i < count)
    {
        CanvasBatch batch = {0, 0, int32_t(batchData.drawRecordsInUse), 0};
        if (elements[order[i]].nestedCanvas != 0)
        {
            batch.placeholder = 1;
            records[i].valid = 0;
            ++i;
            batchData.batches.push_back(batch);
            continue;
        }
        batch.materialId = elements[order[i]].materialId;
        while (i < count && elements[order[i]].nestedCanvas == 0 && elements[order[i]].materialId == batch.materialId)
        {
            CanvasDrawElement& first = elements[order[i]];
            // An element no record can address, or one past what the buffers were reserved for,
            // is left out so the build always moves on.
            if (first.valid == 0 || first.subMesh.vertexCount > kCanvasMaxDrawRecordVertices ||
                vertices + first.subMesh.vertexCount > job.vertexCapacity ||
                indices + first.subMesh.indexCount > job.indexCapacity)
            {
                SkipElement(first, records[i]);
                ++i;
                continue;
            }
            CanvasDrawRecord& record = NextDrawRecord(batchData);
            FillRecordSheet(*PrepareRecordSheet(record), first);
            const uint32_t baseVertex = vertices;
            const uint32_t firstIndex = indices;
            bool joinedAny = false;
            while (i < count)
            {
                CanvasDrawElement& e = elements[order[i]];
                if (joinedAny && (e.nestedCanvas != 0 || !ElementsBatch(first, e)))
                    break;
                if (e.valid == 0)
                {
                    records[i].valid = 0;
                    ++i;
                    continue;
                }
                if (vertices - baseVertex + e.subMesh.vertexCount > kCanvasMaxDrawRecordVertices)
                    break;
                if (vertices + e.subMesh.vertexCount > job.vertexCapacity ||
                    indices + e.subMesh.indexCount > job.indexCapacity)
                {
                    SkipElement(e, records[i]);
                    ++i;
                    continue;
                }
                CanvasVertexRecord& out = records[i];
                out.mesh = e.mesh;
                out.firstVertex = e.subMesh.firstVertex;
                out.vertexCount = e.subMesh.vertexCount;
                out.firstIndexByte = e.subMesh.firstByte;
                out.indexCount = e.subMesh.indexCount;
                out.matrix = e.matrix;
                out.color.r = jobRGB * ColorToLinear(e.color.r, build.linear);
                out.color.g = jobRGB * ColorToLinear(e.color.g, build.linear);
                out.color.b = jobRGB * ColorToLinear(e.color.b, build.linear);
                out.color.a = jobAlpha * e.color.a * e.groupAlpha;
                out.baseVertex = baseVertex;
                out.valid = 1;
                vertices += e.subMesh.vertexCount;
                indices += e.subMesh.indexCount;
                batchData.bounds.Encapsulate(e.canvasBounds);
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

void BuildCanvasBatchesJob(void* userData)
{
    BuildJobData* build = static_cast<BuildJobData*>(userData);
    CanvasBatchJobData& job = *build->job;
    job.vertexRecords = AllocateJobRecords<CanvasVertexRecord>(job.elementCount);
    BuildCanvasBatches(*build);
    VIREL_FREE(kMemTempJobAlloc, job.sorted);
    job.sorted = nullptr;
    VIREL_FREE(kMemTempJobAlloc, job.elements);
    job.elements = nullptr;
    VIREL_FREE(kMemTempJobAlloc, build);
}

// A canvas of a single collect range: each step waking another worker would cost more than the
// step itself, so one job runs the collect, the combine, the sort and the build in their order.
struct SerialChainJobData
{
    CollectJobData* collect;
    SortJobData* sort;
    BuildJobData* build;
};

void RunCanvasChainSeriallyJob(void* userData)
{
    SerialChainJobData* chain = static_cast<SerialChainJobData*>(userData);
    CollectCanvasElementsJob(chain->collect, 0);
    CombineCanvasElementsJob(chain->collect);
    SortCanvasElementsJob(chain->sort);
    BuildCanvasBatchesJob(chain->build);
    VIREL_FREE(kMemTempJobAlloc, chain);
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
void WriteVertexConverting(const FillLayout& layout, const CanvasVertexRecord& record, const VertexData& source,
                           uint32_t v, uint8_t* out)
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
    const float rgba[4] = {
        (layout.linear ? GetLinearByteTable()[bytes[0]] : float(bytes[0]) * kByteToUnit) * record.color.r,
        (layout.linear ? GetLinearByteTable()[bytes[1]] : float(bytes[1]) * kByteToUnit) * record.color.g,
        (layout.linear ? GetLinearByteTable()[bytes[2]] : float(bytes[2]) * kByteToUnit) * record.color.b,
        float(bytes[3]) * kByteToUnit * record.color.a};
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

// The vertices of a record whose channels are floats (colour bytes) or absent, read in place:
// what UI meshes always are. Any other layout goes through WriteVertexConverting.
bool WriteVerticesInPlace(const FillLayout& layout, const CanvasVertexRecord& record, const VertexData& source,
                          uint8_t* out)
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
    const float* curve = layout.linear ? GetLinearByteTable() : nullptr;
    const float tint[4] = {record.color.r, record.color.g, record.color.b, record.color.a};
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
    // Neighbouring vertices mostly share their colour: the tinted bytes of the last one are kept
    // (in locals, so that they stay in registers).
    uint32_t lastIn = 0;
    uint32_t lastOut = TintColorBytes(lastIn, curve, tint);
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
        // The layout of every canvas without extra channels. Each value goes straight from its
        // register to the buffer: a vertex put together in a local and copied as a whole would
        // be read back before its parts were written through.
        const uint8_t* uvSource = uvFrom[0].data;
        const uint32_t uvStride = uvFrom[0].stride;
        for (uint32_t v = 0; v < record.vertexCount; ++v, out += kPlainCanvasStride)
        {
            float p[3];
            std::memcpy(p, position.At(v), 12);
            const Vector3f moved = m.MultiplyPoint3(Vector3f(p[0], p[1], p[2]));
            std::memcpy(out, &moved.x, 4);
            std::memcpy(out + 4, &moved.y, 4);
            std::memcpy(out + 8, &moved.z, 4);
            const uint32_t tinted = TintedColorAt(v);
            std::memcpy(out + 12, &tinted, 4);
            uint64_t uv;
            std::memcpy(&uv, uvSource + size_t(uvStride) * v, 8);
            std::memcpy(out + 16, &uv, 8);
        }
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
    return true;
}

// Every element's mesh is an allocation of its own, seldom still in the cache after the
// collect and the sort: the fill asks for the meshes of the records a few places ahead (their
// headers first, then the start of their vertices and indices) so that it rarely waits on them.
constexpr uint32_t kPrefetchHeaderAhead = 8;
constexpr uint32_t kPrefetchDataAhead = 4;
constexpr size_t kPrefetchDataBytes = 256;

void PrefetchRecordSources(const CanvasBatchJobData& job, uint32_t n)
{
    if (n + kPrefetchHeaderAhead < job.elementCount)
    {
        const CanvasVertexRecord& ahead = job.vertexRecords[n + kPrefetchHeaderAhead];
        if (ahead.valid != 0)
        {
            __builtin_prefetch(&ahead.mesh->vertexData);
            __builtin_prefetch(&ahead.mesh->indexBuffer);
        }
    }
    if (n + kPrefetchDataAhead < job.elementCount)
    {
        const CanvasVertexRecord& ahead = job.vertexRecords[n + kPrefetchDataAhead];
        if (ahead.valid != 0)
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

void FillCanvasVertices(const FillJobData& fill, uint8_t* vertexOut, uint16_t* indexOut)
{
    const CanvasBatchJobData& job = *fill.job;
    FillLayout layout;
    layout.mask = GetCanvasVertexChannelMask(fill.channelFlags);
    layout.stride = fill.stride;
    std::memset(layout.offsets, 0, sizeof(layout.offsets));
    ComputeChannelOffsets(layout.mask, kDefaultChannelFormats, layout.offsets);
    layout.linear = fill.linear;

    uint32_t runningVertices = 0;
    for (uint32_t n = 0; n < job.elementCount; ++n)
    {
        PrefetchRecordSources(job, n);
        const CanvasVertexRecord& record = job.vertexRecords[n];
        if (record.valid == 0)
            continue;
        const SharedMeshContents& mesh = *record.mesh;
        uint8_t* out = vertexOut + size_t(runningVertices) * layout.stride;
        const bool inPlace =
            !g_CanvasFillConvertsEveryVertex && WriteVerticesInPlace(layout, record, mesh.vertexData, out);
        if (!inPlace)
            for (uint32_t v = 0; v < record.vertexCount; ++v)
                WriteVertexConverting(layout, record, mesh.vertexData, v, out + size_t(v) * layout.stride);
        // The element's ranges lie within the mesh (the collect checked them).
        const uint16_t* meshIndices = mesh.GetIndices() + record.firstIndexByte / 2;
        const int32_t shift = int32_t(runningVertices - record.baseVertex) - int32_t(record.firstVertex);
        for (uint32_t k = 0; k < record.indexCount; ++k)
            *indexOut++ = uint16_t(int32_t(meshIndices[k]) + shift);
        runningVertices += record.vertexCount;
    }
}

void FillCanvasVerticesJob(void* userData)
{
    FillJobData* fill = static_cast<FillJobData*>(userData);
    if (!fill->fence.IsEmpty())
        WaitForJobTicket(fill->fence);
    CanvasBatchJobData* job = fill->job;
    if (fill->target.vertexDestination != nullptr && fill->target.indexDestination != nullptr && job->elementCount > 0)
        FillCanvasVertices(*fill, static_cast<uint8_t*>(fill->target.vertexDestination),
                           static_cast<uint16_t*>(fill->target.indexDestination));
    for (uint32_t n = 0; n < job->elementCount; ++n)
        if (job->vertexRecords[n].valid != 0)
            ReleaseMesh(job->vertexRecords[n].mesh);
    VIREL_FREE(kMemTempJobAlloc, job->vertexRecords);
    VIREL_FREE(kMemTempJobAlloc, job);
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
    GetCanvasPropertyNames();
    batchData.batches.clear();
    batchData.drawRecordsInUse = 0;
    batchData.bounds.Init();
    PrepareBuffers(data, settings.channelFlags);
    const uint32_t n = std::min<uint32_t>(renderableCount, uint32_t(data.renderables.size()));
    if (n == 0 || data.vertexTotal == 0 || data.indexTotal == 0)
        return;

    const bool linear = GetActiveColorSpace() == kLinearColorSpace;
    CanvasBatchJobData* job = AllocateJobRecords<CanvasBatchJobData>(1);
    job->vertexTotal = 0;
    job->indexTotal = 0;
    job->elementCount = 0;
    job->elements = AllocateJobRecords<CanvasDrawElement>(size_t(n) * kElementsPerRenderable);
    job->sorted = nullptr;
    job->vertexRecords = nullptr;
    job->bounds.Init();
    job->vertexCapacity = batchData.vertexBuffer != nullptr ? data.vertexTotal : 0;
    job->indexCapacity = batchData.indexBuffer != nullptr ? data.indexTotal : 0;
    if (!IsGfxDevicePresent())
    {
        // Without a device nothing is filled, but the batches still describe the totals.
        job->vertexCapacity = data.vertexTotal;
        job->indexCapacity = data.indexTotal;
    }

    CollectJobData* collect = AllocateJobRecords<CollectJobData>(1);
    collect->renderables = data.renderables.data();
    collect->job = job;
    collect->notWorldSpace = settings.notWorldSpace;
    JobRange ranges[kMaxJobRanges];
    collect->rangeCount = BuildJobRanges(ranges, n, kMinRenderablesPerJob);
    for (int r = 0; r < collect->rangeCount; ++r)
    {
        CollectRange& range = collect->ranges[r];
        range.start = uint32_t(ranges[r].start);
        range.count = uint32_t(ranges[r].count);
        range.validCount = 0;
        range.vertexSum = 0;
        range.indexSum = 0;
        range.bounds.Init();
    }
    const int rangeCount = collect->rangeCount;

    SortJobData* sort = AllocateJobRecords<SortJobData>(1);
    sort->job = job;
    sort->bucket = settings.bucket;
    sort->rectCellSize = settings.rectCellSize;

    BuildJobData* build = AllocateJobRecords<BuildJobData>(1);
    build->job = job;
    build->batchData = &batchData;
    build->packedColor = (ComputeAlphaByte(canvasAlpha) << 24) | 0xFFFFFFu;
    build->linear = linear;

    if (rangeCount == 1)
    {
        SerialChainJobData* chain = AllocateJobRecords<SerialChainJobData>(1);
        *chain = SerialChainJobData{collect, sort, build};
        SubmitJob(batchData.fence, &RunCanvasChainSeriallyJob, chain);
    }
    else
    {
        JobTicket collected;
        SubmitJobForEach(collected, &CollectCanvasElementsJob, collect, rangeCount, &CombineCanvasElementsJob);
        JobTicket sorted;
        SubmitJobAfter(sorted, &SortCanvasElementsJob, sort, collected);
        SubmitJobAfter(batchData.fence, &BuildCanvasBatchesJob, build, sorted);
    }

    FillJobData* fill = AllocateJobRecords<FillJobData>(1);
    fill->target = GeometryJobTarget{nullptr, nullptr, 0, 0};
    fill->fence = batchData.fence;
    fill->job = job;
    fill->linear = linear;
    fill->channelFlags = settings.channelFlags;
    fill->stride = batchData.vertexStride;
    if (!IsGfxDevicePresent() || batchData.vertexBuffer == nullptr || batchData.indexBuffer == nullptr)
    {
        // Nothing to map: the job only frees the chain's records, and the fence covers it.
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
