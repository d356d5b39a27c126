// The mesh sources of the shape module and the triangle cache built from them.

#include "Runtime/Particles/Modules/ShapeModule.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Particles/ParticleMainSettings.h"
#include "Runtime/Renderers/Billboards.h"
#include "Runtime/Renderers/SkinnedMeshRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// MaterialColor skips either of these two properties while its index is -1.
FastPropertyName s_ColorProperty;
FastPropertyName s_TintColorProperty;

const ColorRGBA32 kWhite(255, 255, 255, 255);
// The per-sub-mesh triangle counts stay on the stack up to this size.
const size_t kStackCountBytes = 1999;
// A mesh of 1000 triangles gets 50 lookup entries, a mesh of 12 gets 12.
const uint32_t kMaxAreaLookupEntries = 50;

bool IsMeshShape(int32_t type)
{
    return type == kShapeMesh || type == kShapeMeshRenderer || type == kShapeSkinnedMeshRenderer;
}

// BuildTriangleCache and UpdateSubMeshColorsFrom both filter through this test, which keeps the
// ordinal stored in a triangle in step with its slot in m_SubMeshColors.
bool IsUsed(const ShapeModule& shape, size_t subMesh)
{
    return !shape.m_UseMeshMaterialIndex || static_cast<int32_t>(subMesh) == shape.m_MeshMaterialIndex;
}

// The sub-mesh's indices when all of them lie inside the index data, else null.
const uint16_t* SubMeshIndices(const Mesh& mesh, size_t subMesh)
{
    const uint16_t* indices = mesh.GetSubMeshIndexPointer(subMesh);
    if (indices == nullptr)
        return nullptr;
    const SubMesh& range = mesh.GetSubMesh(subMesh);
    // Indices are two bytes wide, so 6 of them from byte 12 end at byte 24. Widening before the
    // sum keeps large offsets from wrapping in 32 bits, and an odd first byte is turned down
    // because the data is read as uint16_t.
    const size_t end = static_cast<size_t>(range.firstByte) + static_cast<size_t>(range.indexCount) * 2u;
    return (range.firstByte & 1u) == 0 && end <= mesh.GetContents().indexBuffer.size() ? indices : nullptr;
}

// The first property the material has wins, _Color before _TintColor. White stands in for a
// missing material or one with neither property.
ColorRGBA32 MaterialColor(Material* material)
{
    if (material == nullptr)
        return kWhite;
    if (s_ColorProperty.index != -1 && material->HasProperty(s_ColorProperty.index))
        return ColorRGBA32(material->GetColor(s_ColorProperty.index));
    if (s_TintColorProperty.index != -1 && material->HasProperty(s_TintColorProperty.index))
        return ColorRGBA32(material->GetColor(s_TintColorProperty.index));
    return kWhite;
}

// Scratch that lives on the stack when small, else in temporary memory.
template <class T, size_t kStackBytes> class ScratchArray
{
public:
    // The elements start uninitialised, so the user must write each before reading it. With 8-byte
    // counts, 249 take 1992 bytes and fit the 1999 on the stack, while 250 take 2000 and go to
    // temporary memory.
    explicit ScratchArray(size_t count)
        : m_Data(count * sizeof(T) <= kStackBytes
                     ? reinterpret_cast<T*>(m_Stack)
                     : static_cast<T*>(AllocateWithLabel(count * sizeof(T), alignof(T), kMemTempAlloc,
                                                         kAllocateOptionNone, __FILE__, __LINE__))),
          m_OnHeap(count * sizeof(T) > kStackBytes)
    {
    }
    ~ScratchArray()
    {
        if (m_OnHeap)
            FreeWithLabel(m_Data, kMemTempAlloc);
    }
    // A copy would point into the other object's stack buffer or free the same block twice.
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;
    T& operator[](size_t i) { return m_Data[i]; }

private:
    alignas(T) unsigned char m_Stack[kStackBytes];
    T* m_Data;
    bool m_OnHeap;
};
} // namespace

void InitializeShapeModuleProperties()
{
    s_ColorProperty.SetFromName("_Color");
    s_TintColorProperty.SetFromName("_TintColor");
}

// The node leaves its old list before the owner changes, because CacheMesh links it again only
// when a mesh is found. Without the unlink, a shape that now resolves no mesh would stay in the
// old mesh's user list.
void ShapeModule::AwakeFromLoad(Object& owner, const ParticleMainSettings& settings)
{
    UnlinkMeshUser();
    m_MeshUserNode.owner = &owner;
    UpdateMeshSource();
    ResetSeed(settings);
}

void ShapeModule::UnlinkMeshUser()
{
    if (m_MeshUserNode.IsLinked())
        m_MeshUserNode.Unlink();
}

// A mesh renderer supplies its own local bounds, while a directly referenced mesh supplies those
// of its first sub-mesh. For the skinned type a null mesh goes to CacheMesh, which empties the
// cache until AcquireSkinnedMeshData brings the renderer's mesh.
void ShapeModule::UpdateMeshSource()
{
    Mesh* mesh = nullptr;
    AABB bounds = AABB::zero;
    if (type == kShapeMeshRenderer)
    {
        if (MeshRenderer* renderer = m_MeshRenderer.Get())
        {
            mesh = PPtr<Mesh>(renderer->GetMeshId()).Get();
            bounds = renderer->GetLocalAABB();
        }
    }
    else if (type != kShapeSkinnedMeshRenderer)
    {
        // A skinned renderer source resolves no renderer here (AcquireSkinnedMeshData).
        mesh = m_Mesh.Get();
        if (mesh != nullptr && mesh->GetSubMeshCount() != 0)
            bounds = mesh->GetSubMesh(0).localAABB;
    }
    CacheMesh(mesh, bounds);
}

// The material index is clamped before the build because IsUsed reads it there: with 3 sub-meshes
// an index of 7 becomes 2. The node stays linked to the mesh even when BuildTriangleCache then
// drops it from the cache.
void ShapeModule::CacheMesh(Mesh* mesh, const AABB& bounds)
{
    m_CachedMesh = mesh;
    m_CachedMeshBounds = mesh != nullptr ? bounds : AABB::zero;
    if (m_CachedMesh != nullptr)
    {
        // Linking moves the node from any other mesh's list.
        m_CachedMesh->AddUser(m_MeshUserNode);
        const int32_t last = static_cast<int32_t>(m_CachedMesh->GetSubMeshCount()) - 1;
        if (m_MeshMaterialIndex < 0)
            m_MeshMaterialIndex = 0;
        else if (m_MeshMaterialIndex > last)
            m_MeshMaterialIndex = last;
    }
    BuildTriangleCache();
}

// The caller provides room for triangleCount records and has already checked the indices against
// the vertex count, as nothing is bounds-checked here. The corners (0,0,0), (2,0,0) and (0,3,0)
// give a cross product of length 6 and so an area of 3.
float ShapeModule::CollectTriangles(ShapeTriangle* out, const uint8_t* positions, uint32_t stride,
                                    const uint16_t* indices, size_t triangleCount, uint16_t subMeshOrdinal)
{
    float total = 0.0f;
    for (size_t t = 0; t < triangleCount; ++t)
    {
        const uint16_t i0 = indices[t * 3];
        const uint16_t i1 = indices[t * 3 + 1];
        const uint16_t i2 = indices[t * 3 + 2];
        Vector3f p0, p1, p2;
        // Copying bytes works for any stride or channel offset, even one that leaves the position
        // unaligned.
        std::memcpy(&p0, positions + static_cast<size_t>(i0) * stride, sizeof(Vector3f));
        std::memcpy(&p1, positions + static_cast<size_t>(i1) * stride, sizeof(Vector3f));
        std::memcpy(&p2, positions + static_cast<size_t>(i2) * stride, sizeof(Vector3f));
        // Positions that are not numbers make no area, so the triangle is never picked and the
        // sort by area keeps a strict order.
        float area = 0.5f * Magnitude(Cross(p1 - p0, p2 - p0));
        // The negated comparison catches NaN, for which a plain test for less than zero would be
        // false.
        if (!(area >= 0.0f))
            area = 0.0f;
        out[t] = ShapeTriangle{area, i0, i1, i2, subMeshOrdinal};
        total += area;
    }
    return total;
}

namespace
{
const size_t kInsertionSortMaximum = 31;

// Larger areas sort first. The comparison is strict, so of two equal areas neither comes before
// the other.
inline bool Before(const ShapeTriangle& a, const ShapeTriangle& b)
{
    return a.area > b.area;
}

// Records move only past strictly smaller areas, so equal ones keep their order. Zero or one
// record passes through untouched.
void InsertionSort(ShapeTriangle* first, size_t count)
{
    for (size_t i = 1; i < count; ++i)
    {
        const ShapeTriangle value = first[i];
        size_t j = i;
        for (; j > 0 && Before(value, first[j - 1]); --j)
            first[j] = first[j - 1];
        first[j] = value;
    }
}

// The value is held aside while larger-sorting children move up into the gap, and is written once
// at its final place. Only the first count records belong to the heap, and both subtrees of root
// must already be heaps.
void SiftDown(ShapeTriangle* heap, size_t root, size_t count)
{
    const ShapeTriangle value = heap[root];
    for (size_t child = root * 2 + 1; child < count; child = root * 2 + 1)
    {
        // The heap keeps the record that sorts last on top.
        if (child + 1 < count && Before(heap[child], heap[child + 1]))
            ++child;
        if (!Before(value, heap[child]))
            break;
        heap[root] = heap[child];
        root = child;
    }
    heap[root] = value;
}

void HeapSort(ShapeTriangle* first, size_t count)
{
    // Starts at the last record that has a child and works down to 0, so each subtree is a heap
    // before its parent is sifted. The decrement inside the test lets the unsigned index stop
    // after 0.
    for (size_t i = count / 2; i-- > 0;)
        SiftDown(first, i, count);
    for (size_t end = count; end-- > 1;)
    {
        // The top holds the smallest area left, so moving it behind the shrinking heap leaves the
        // array ordered from largest to smallest.
        std::swap(first[0], first[end]);
        SiftDown(first, 0, end);
    }
}

// Returns one of its arguments by reference. For areas 5, 1 and 3 the first test holds, 1 is not
// before 3, 5 is before 3, and so the third record is returned.
const ShapeTriangle& MedianOfThree(const ShapeTriangle& a, const ShapeTriangle& b, const ShapeTriangle& c)
{
    if (Before(a, b))
        return Before(b, c) ? b : (Before(a, c) ? c : a);
    return Before(a, c) ? a : (Before(b, c) ? c : b);
}

// Quicksort that hands ranges of up to 31 records to InsertionSort and falls back to HeapSort once
// the budget is spent, so unlucky pivots cannot make the time quadratic.
void IntroSort(ShapeTriangle* first, size_t count, size_t budget)
{
    while (count > kInsertionSortMaximum)
    {
        if (budget == 0)
        {
            HeapSort(first, count);
            return;
        }
        // Leaves about three quarters of the budget for each partition: 100 becomes 75, then 55,
        // then 40. The integer division takes a budget of 1 to 0, so it does run out.
        budget = budget / 2 + budget / 4;
        // The area is copied because the swaps below move the records, and a reference to the
        // pivot would then see another record.
        const float pivot = MedianOfThree(first[0], first[count / 2], first[count - 1]).area;
        // Hoare partition: records above the pivot's area to the front, below it to the back.
        size_t i = 0;
        size_t j = count - 1;
        for (;;)
        {
            // Both scans stop at an area equal to the pivot. That keeps them inside the range
            // without a bounds check and spreads equal areas over both sides.
            while (first[i].area > pivot)
                ++i;
            while (pivot > first[j].area)
                --j;
            if (i >= j)
                break;
            std::swap(first[i], first[j]);
            ++i;
            --j;
        }
        const size_t left = j + 1;
        if (left >= count)
        {
            // No split (the median of three rules it out, but the loop must end).
            HeapSort(first, count);
            return;
        }
        // The smaller side recursively, the larger one in this loop.
        if (left < count - left)
        {
            // The nested call covers less than half of the records, so the recursion depth stays
            // logarithmic in the count.
            IntroSort(first, left, budget);
            first += left;
            count -= left;
        }
        else
        {
            IntroSort(first + left, count - left, budget);
            count = left;
        }
    }
    InsertionSort(first, count);
}
} // namespace

void ShapeModule::SortTrianglesByArea(ShapeTriangle* triangles, size_t count)
{
    // The engine's own sort, so that records of equal area come out in the same order on every
    // platform and the same seed picks the same triangles.
    IntroSort(triangles, count, count);
}

// Works in two passes over the used sub-meshes: the first checks them and counts triangles, the
// second fills an array sized once from that total. Nothing is written to the cache until the
// whole mesh has passed, and any failure ends in drop.
void ShapeModule::BuildTriangleCache()
{
    Mesh* mesh = m_CachedMesh;
    // A mesh the cache cannot use leaves no cached mesh and nothing to emit from.
    auto drop = [this]()
    {
        m_CachedMesh = nullptr;
        m_Triangles.resize_uninitialized(0);
        m_AreaLookup.resize_uninitialized(0);
        m_SubMeshColors.resize_uninitialized(0);
        m_TotalTriangleArea = 0.0f;
    };
    if (mesh == nullptr)
    {
        drop();
        return;
    }

    // What makes the mesh unusable, logged once per mesh; null while it is usable.
    core::string refusal(kMemTempAlloc);
    const size_t subMeshCount = mesh->GetSubMeshCount();
    const uint32_t vertexCount = static_cast<uint32_t>(mesh->GetVertexCount());
    ScratchArray<size_t, kStackCountBytes> counts(subMeshCount);
    size_t total = 0;
    for (size_t i = 0; i < subMeshCount; ++i)
    {
        // Unused sub-meshes keep a count of zero, since the scratch array starts uninitialised.
        counts[i] = 0;
        if (!IsUsed(*this, i))
            continue;
        const SubMesh& range = mesh->GetSubMesh(i);
        const uint16_t* indices = SubMeshIndices(*mesh, i);
        if (indices == nullptr || (range.topology != kPrimitiveTriangles && range.topology != kPrimitiveTriangleStrip))
        {
            // This exit logs nothing; only bad indices and an unusable position channel reach the
            // message below.
            drop();
            return;
        }
        for (uint32_t k = 0; k < range.indexCount && refusal.empty(); ++k)
        {
            // CollectTriangles follows the indices straight into the vertex data, so one past the
            // end would read outside it. The scan stops at the first bad index, which is the one
            // reported.
            if (indices[k] >= vertexCount)
                refusal = core::Format("sub-mesh %u has index %u at or past its vertex count %u",
                                       static_cast<unsigned>(i), static_cast<unsigned>(indices[k]), vertexCount);
        }
        // Left-over indices of a triangle list are ignored: 10 indices make 3 triangles.
        counts[i] = range.topology == kPrimitiveTriangles ? range.indexCount / 3
                                                          : StripTriangleCount(indices, range.indexCount);
        total += counts[i];
    }

    const VertexData& vertices = mesh->GetVertexData();
    const ChannelInfo& position = vertices.GetChannel(kShaderChannelVertex);
    uint32_t stride = 0;
    const uint8_t* positions = vertices.GetChannelPointer(kShaderChannelVertex, 0, stride);
    if (refusal.empty() && (positions == nullptr || position.format != kChannelFormatFloat || position.dimension < 3))
        refusal = "it has no vertex positions of three floats";
    if (!refusal.empty())
    {
        // A refused mesh leaves m_CachedMesh null, which makes AcquireMeshData rebuild on each
        // acquire. Remembering the instance id keeps the message from repeating every time.
        if (m_RefusedMeshID != mesh->GetInstanceID())
        {
            m_RefusedMeshID = mesh->GetInstanceID();
            ErrorStringObject((core::string("Mesh '", kMemTempAlloc) + mesh->GetName() +
                               "' cannot be a particle shape: " + refusal + "; the shape emits nothing")
                                  .c_str(),
                              mesh->GetInstanceID());
        }
        drop();
        return;
    }
    // Once a mesh passes, a later refusal of the same mesh is logged again.
    m_RefusedMeshID = 0;

    m_Triangles.resize_uninitialized(total);
    m_TotalTriangleArea = 0.0f;
    size_t written = 0;
    uint16_t ordinal = 0;
    for (size_t i = 0; i < subMeshCount; ++i)
    {
        if (!IsUsed(*this, i))
            continue;
        const SubMesh& range = mesh->GetSubMesh(i);
        const uint16_t* indices = SubMeshIndices(*mesh, i);
        if (range.topology == kPrimitiveTriangles)
            m_TotalTriangleArea +=
                CollectTriangles(m_Triangles.data() + written, positions, stride, indices, counts[i], ordinal);
        else if (counts[i] != 0)
        {
            // CollectTriangles reads plain lists, so a strip is first expanded to three indices
            // per counted triangle.
            dynamic_array<uint16_t> list(kMemTempAlloc);
            list.resize_uninitialized(counts[i] * 3);
            const size_t made = StripToTriangleList(indices, range.indexCount, list.data());
            m_TotalTriangleArea += CollectTriangles(m_Triangles.data() + written, positions, stride, list.data(),
                                                    std::min(made, counts[i]), ordinal);
        }
        written += counts[i];
        // The ordinal counts used sub-meshes only. When just sub-mesh 2 is selected, its triangles
        // carry ordinal 0 and m_SubMeshColors has one entry.
        ++ordinal;
    }

    // White until the renderer's materials are read (and for good without mesh colours).
    m_SubMeshColors.resize_uninitialized(ordinal);
    std::fill(m_SubMeshColors.begin(), m_SubMeshColors.end(), kWhite);

    // The sort must precede the lookup, whose entries store positions in the sorted array.
    SortTrianglesByArea(m_Triangles.data(), m_Triangles.size());

    if (placementMode != kPlacementVertex)
    {
        const uint32_t triangleCount = static_cast<uint32_t>(m_Triangles.size());
        const uint32_t entries = std::min(triangleCount, kMaxAreaLookupEntries);
        m_AreaLookup.resize_uninitialized(entries);
        // Each entry stands for an equal share of the total area. Areas 4, 3, 2, 1 give 4 entries
        // with a step of 2.5 and targets 0, 2.5, 5 and 7.5, stored as (0, 0), (0, 0), (4, 1) and
        // (7, 2): the area before a triangle and that triangle's position.
        const float step = entries != 0 ? m_TotalTriangleArea / static_cast<float>(entries) : 0.0f;
        float sum = 0.0f;
        uint32_t t = 0;
        for (uint32_t b = 0; b < entries; ++b)
        {
            const float target = step * static_cast<float>(b);
            // The targets only rise, so sum and t carry over from entry to entry and the triangles
            // are walked once. With a total area of zero, t runs to triangleCount, and every entry
            // holds that value.
            while (t < triangleCount && sum + m_Triangles[t].area <= target)
                sum += m_Triangles[t++].area;
            m_AreaLookup[b] = AreaLookupEntry{sum, t};
        }
    }
}

// A directly referenced mesh has no renderer to take materials from, so its sub-meshes become
// white.
void ShapeModule::UpdateSubMeshColors()
{
    UpdateSubMeshColorsFrom(type == kShapeMeshRenderer ? m_MeshRenderer.Get() : nullptr);
}

void ShapeModule::UpdateSubMeshColorsFrom(Renderer* renderer)
{
    if (!m_UseMeshColors || m_CachedMesh == nullptr)
        return;
    const size_t subMeshCount = m_CachedMesh->GetSubMeshCount();
    size_t w = 0;
    // Slots are filled in the order in which BuildTriangleCache gave out ordinals. The second
    // bound keeps the writes inside the array if the used sub-meshes no longer match the build.
    for (size_t j = 0; j < subMeshCount && w < m_SubMeshColors.size(); ++j)
    {
        if (!IsUsed(*this, j))
            continue;
        Material* material = nullptr;
        // Sub-meshes beyond the renderer's last material come out white.
        if (renderer != nullptr && static_cast<int>(j) < renderer->GetMaterialCount())
            material = renderer->GetMaterial(static_cast<int>(j));
        m_SubMeshColors[w++] = MaterialColor(material);
    }
}

// Takes a reference on the mesh contents that ReleaseMeshData gives back; while one is held, a
// further call does nothing. The cache is rebuilt first if the source now resolves to another mesh
// or to none.
void ShapeModule::AcquireMeshData(const Matrix4x4f& worldToLocal)
{
    if (type == kShapeSkinnedMeshRenderer)
    {
        // Without renderer data this empties the cache and takes no pose, unless mesh data is
        // already held.
        AcquireSkinnedMeshData(nullptr, worldToLocal);
        return;
    }
    if (!IsMeshShape(type) || m_MeshData != nullptr)
        return;
    bool stale;
    if (type == kShapeMeshRenderer)
    {
        MeshRenderer* renderer = m_MeshRenderer.Get();
        stale = renderer == nullptr || renderer->GetCachedMesh() != m_CachedMesh;
    }
    else
    {
        Mesh* mesh = m_Mesh.Get();
        stale = mesh == nullptr || mesh != m_CachedMesh;
    }
    if (stale || m_CachedMesh == nullptr)
        UpdateMeshSource();
    // Tested again because UpdateMeshSource may have found no mesh or dropped an unusable one.
    if (m_CachedMesh != nullptr)
    {
        m_MeshData = m_CachedMesh->RetainSharedMeshContents();
        UpdateSubMeshColors();
    }
}

void ShapeModule::AcquireSkinnedMeshData(SkinnedMeshRendererData* renderer, const Matrix4x4f& worldToLocal)
{
    if (type != kShapeSkinnedMeshRenderer || m_MeshData != nullptr)
        return;
    Mesh* mesh = renderer != nullptr ? SkinnedMeshRenderer::GetMesh(*renderer) : nullptr;
    // A null renderer always leads to CacheMesh with a null mesh. A cached mesh after this point
    // therefore implies a renderer, which the block below dereferences without a test.
    if (renderer == nullptr || mesh != m_CachedMesh || m_CachedMesh == nullptr)
        CacheMesh(mesh, mesh != nullptr ? renderer->renderer->GetLocalAABB() : AABB::zero);
    if (m_CachedMesh != nullptr)
    {
        m_MeshData = m_CachedMesh->RetainSharedMeshContents();
        UpdateSubMeshColorsFrom(renderer->renderer);
    }
    // The pose is taken whether or not the cache could use the mesh.
    SkinnedMeshBindingManager* registry = GetSkinnedMeshBindingManager();
    // A record still held is kept, not replaced, so ReleaseMeshData must run before a new pose can
    // be taken.
    if (renderer != nullptr && registry != nullptr && m_BakedSkin == nullptr)
        m_BakedSkin = SkinnedMeshRenderer::CreateSkinningJobRecord(*registry, *renderer, worldToLocal);
}

// Both pointers are cleared after their release, so a second call does nothing and the next
// acquire starts afresh.
void ShapeModule::ReleaseMeshData()
{
    if (m_MeshData != nullptr)
    {
        m_MeshData->Release();
        m_MeshData = nullptr;
    }
    if (m_BakedSkin != nullptr)
    {
        SkinningJobRecord::Release(m_BakedSkin);
        m_BakedSkin = nullptr;
    }
}
