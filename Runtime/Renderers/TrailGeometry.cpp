// The per-camera geometry of trails and their render nodes.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/RenderNodes/SceneNode.h"
#include "Runtime/Renderers/LineBuilder.h"
#include "Runtime/Renderers/TrailRenderer.h"

#include <algorithm>
#include <new>

namespace
{
// One scheduled trail: what its job reads, each shared record held by one reference.
struct TrailGeometryJobRecord
{
    // PrepareGeometry takes a reference to this and to points, and GeometryJob releases both, so
    // the records outlive the trail's own references while the job is pending.
    LineParameters* parameters;
    Matrix4x4f view;
    Matrix4x4f viewToWorld;
    // One more than the stored points, since the head counts as a point of the line.
    int32_t linePointCount;
    int32_t oldestIndex;
    SharedTrailPoints* points;
    // Copied when the job is scheduled, so that the job does not read the Transform.
    Vector3f head;
};

// The device's record of one call: its first member points to the per-job output records.
struct TrailGeometryJobData
{
    DynamicVBOGeometryJobTask* tasks;
    // Parallel to tasks: one index selects a trail's output and its input.
    TrailGeometryJobRecord* jobs;
};

// Limit for scratch arrays on the stack, tested with a strict less-than. With 12-byte vectors, 166
// positions take 1992 bytes and stay on the stack; 167 take 2004 and are allocated.
const size_t kStackBytes = 2000;

size_t AlignUp(size_t value, size_t alignment)
{
    // Dividing instead of masking allows any positive alignment, not only powers of two, which
    // matters for vertex strides. AlignUp(100, 24) is 123 / 24 = 5, times 24 = 120.
    return (value + alignment - 1) / alignment * alignment;
}

TrailGeometryJobData* AllocateJobData(uint32_t count)
{
    // One block holds the header, the tasks and the job records, so a single free releases them
    // all. The offsets are aligned relative to the block, so the block itself must start on a
    // multiple of 16. Only the header is constructed; PrepareGeometry assigns the records it uses.
    const size_t head = AlignUp(sizeof(TrailGeometryJobData), 8);
    const size_t tasks = AlignUp(head + sizeof(DynamicVBOGeometryJobTask) * count, 16);
    const size_t size = tasks + sizeof(TrailGeometryJobRecord) * count;
    uint8_t* block = static_cast<uint8_t*>(VIREL_MALLOC_ALIGNED(kMemTempJobAlloc, size, 16));
    TrailGeometryJobData* data = new (block) TrailGeometryJobData();
    data->tasks = reinterpret_cast<DynamicVBOGeometryJobTask*>(block + head);
    data->jobs = reinterpret_cast<TrailGeometryJobRecord*>(block + tasks);
    return data;
}

// The strip in the Transform's X-Y plane: the plane's frame placed just beyond the points along
// its Z axis, and the inverse that takes points into it.
void TransformAlignedMatrices(const TrailRenderer& trail, Matrix4x4f& view, Matrix4x4f& viewToWorld)
{
    const Matrix4x4f& world = trail.GetTransformInfo().worldMatrix;
    const MinMaxAABB& bounds = trail.GetPointBounds();
    const Vector3f half = bounds.IsValid() ? bounds.GetExtent() : Vector3f(0.0f, 0.0f, 0.0f);
    // The largest half extent of the three axes. With half extents (3, 1, 2) and a Z axis of
    // length 1 the origin lies 4 along Z; without valid bounds it lies 1 along Z.
    const float e = std::max(half.x, std::max(half.y, half.z));
    const Vector3f x = world.GetAxisX();
    const Vector3f y = world.GetAxisY();
    const Vector3f z = world.GetAxisZ();
    const Vector3f origin = z * (1.0f + e);
    viewToWorld = Matrix4x4f::identity;
    viewToWorld.SetColumn(0, Vector4f(x.x, x.y, x.z, 0.0f));
    viewToWorld.SetColumn(1, Vector4f(y.x, y.y, y.z, 0.0f));
    viewToWorld.SetColumn(2, Vector4f(z.x, z.y, z.z, 0.0f));
    viewToWorld.SetColumn(3, Vector4f(origin.x, origin.y, origin.z, 1.0f));
    Matrix3x3f inverse(viewToWorld);
    // A Transform scaled to zero along an axis has no inverse; the zero matrix then takes all
    // points to one place.
    if (!inverse.Invert())
        inverse.SetZero();
    // From p = M v + o follows v = M^-1 p - M^-1 o, so the translation is the origin taken through
    // the inverse and negated.
    const Vector3f translation = -inverse.MultiplyVector3(origin);
    view = Matrix4x4f::identity;
    for (int c = 0; c < 3; ++c)
        view.SetColumn(c, Vector4f(inverse.Get(0, c), inverse.Get(1, c), inverse.Get(2, c), 0.0f));
    view.SetColumn(3, Vector4f(translation.x, translation.y, translation.z, 1.0f));
}

// The trail part of a node whose basics and materials are filled, its draw record at memory.
void FinishTrailNode(const TrailRenderer& trail, RenderNode& node, void* memory)
{
    DynamicGeometryNodeData* data = new (memory) DynamicGeometryNodeData();
    // The stored points plus the head, as PrepareGeometry counts them. The point count must not
    // change between the two, or the draw would cover a different number of vertices than was
    // reserved.
    TrailRenderer::FillDrawData(trail, *data, trail.GetPointCount() + 1);
    node.customData = data;
    node.customDataCount = 1;
    node.renderCallback = &DrawDynamicGeometryNode;
    node.batchDrawCallback = &DrawDynamicGeometryBatch;
    node.drawFlags = (trail.HasLightingData() ? 1u : 0u) | 0xCu;
}

void AddNodes(RenderNodeFillContext& context, bool inJob)
{
    for (; context.position < context.end; ++context.position)
    {
        // The first node that is empty, pending removal or of another type ends the walk with
        // position still on it, so the caller can go on from there. A trail without points is
        // merely passed over.
        const SceneNode& scene = context.CurrentSceneNode();
        if (scene.renderer == nullptr || (scene.flags & SceneNode::kPendingRemovalBit) != 0 ||
            scene.renderer->GetRendererType() != TrailRenderer::kRendererType)
            return;
        TrailRenderer& trail = *static_cast<TrailRenderer*>(const_cast<BaseRenderer*>(scene.renderer));
        if (trail.GetPointCount() == 0)
            continue;
        // The slot is filled in place but counts only once nodeIndex moves on, so after a failure
        // the next trail writes to the same slot.
        RenderNode& node = context.nodes[context.nodeIndex];
        BaseRenderer::FillRenderNodeBasics(trail, node, context.LODFadeOf(scene));
        if (context.NeedsProbeData())
            BaseRenderer::FillRenderNodeProbes(trail, node);
        const bool materials = inJob ? BaseRenderer::FillRenderNodeMaterialsNoLoad(trail, context.scratch, node)
                                     : BaseRenderer::FillRenderNodeMaterials(trail, context.scratch, node);
        void* memory = materials ? CarveRenderNodeData(context.scratch, sizeof(DynamicGeometryNodeData)) : nullptr;
        if (memory == nullptr)
        {
            ReleaseRenderNode(node);
            // Only a failure to fill the materials inside a job is deferred. A node whose
            // materials were filled but whose draw record found no room is dropped, as is a
            // failure outside a job.
            if (inJob && !materials && context.scratch.data != nullptr)
                context.DeferNode();
            continue;
        }
        FinishTrailNode(trail, node, memory);
        ++context.nodeIndex;
    }
}
} // namespace

void TrailRenderer::FillDrawData(const TrailRenderer& trail, DynamicGeometryNodeData& data, int32_t linePoints)
{
    // Uses the flag stored when the geometry was scheduled, so the stride matches the one behind
    // m_FirstVertexOffset. That offset is a multiple of it, which makes the division below exact.
    const uint32_t stride = trail.m_HasLightingData ? kLitLineVertexStride : kLineVertexStride;
    data.chunk = trail.m_DrawChunk;
    data.litFormat = trail.m_HasLightingData;
    data.firstVertex = uint32_t(trail.m_FirstVertexOffset) / stride;
    data.vertexCount = GetVertexCount(*trail.m_Parameters, linePoints);
}

int32_t TrailRenderer::FillRenderNode(const RenderNodeFillArgs& args)
{
    // Checked before the base class fills a node, so that nothing has to be undone on this path.
    if (m_PointCount == 0 || args.scratch == nullptr)
        return -1;
    const int32_t index = BaseRenderer::FillRenderNode(args);
    if (index == -1)
        return -1;
    RenderNode& node = args.nodes[index];
    void* memory = CarveRenderNodeData(*args.scratch, sizeof(DynamicGeometryNodeData));
    if (memory == nullptr)
    {
        // The base class has already filled this node, so it is released before failure is
        // reported.
        ReleaseRenderNode(node);
        return -1;
    }
    FinishTrailNode(*this, node, memory);
    return index;
}

uint32_t TrailRenderer::GetVertexCount(const LineParameters& parameters, int32_t linePoints)
{
    if (linePoints < 2)
        return 0;
    // Two vertices per point, and two more per corner vertex at each inner point; a negative
    // corner count is taken as 0. With 5 points, 2 corner vertices and 1 cap vertex: 10 + 2 x 3 x
    // 2 = 22, plus 4 + 8 for the caps = 34.
    uint32_t count = uint32_t(2 * linePoints + 2 * (linePoints - 2) * std::max(parameters.numCornerVertices, 0));
    if (parameters.numCapVertices >= 1)
        count += uint32_t(4 * parameters.numCapVertices + 8);
    return count;
}

// Has to run before the camera's nodes are filled: it leaves the chunk, the offset and the
// lighting flag in each trail, and FillDrawData copies them.
void TrailRenderer::PrepareGeometry(void* visibleRenderers, int count, void*, void* worldToCamera)
{
    if (visibleRenderers == nullptr || count <= 0)
        return;
    BaseRenderer* const* visible = static_cast<BaseRenderer* const*>(visibleRenderers);
    const Matrix4x4f& cameraView = *static_cast<const Matrix4x4f*>(worldToCamera);
    Matrix4x4f cameraToWorld;
    if (!InvertAffineMatrix(cameraView, cameraToWorld))
        cameraToWorld = Matrix4x4f::identity;

    TrailRenderer* stackTrails[kStackBytes / sizeof(TrailRenderer*)];
    const size_t trailBytes = sizeof(TrailRenderer*) * size_t(count);
    TrailRenderer** trails =
        trailBytes < kStackBytes
            ? stackTrails
            : static_cast<TrailRenderer**>(VIREL_MALLOC_ALIGNED(kMemTempAlloc, trailBytes, alignof(TrailRenderer*)));
    TrailGeometryJobData* data = AllocateJobData(uint32_t(count));
    size_t offset = 0;
    uint32_t jobs = 0;
    for (int i = 0; i < count; ++i)
    {
        BaseRenderer* base = visible[i];
        if (base == nullptr || base->GetRendererType() != kRendererType)
            continue;
        TrailRenderer& trail = *static_cast<TrailRenderer*>(base);
        // Expiry comes before the count and the oldest index are read, so the job is described by
        // the points that remain.
        trail.RemoveExpiredPoints(true);
        if (trail.m_PointCount == 0)
            continue;
        // Taken after the last skip, so each reference has a job that will release it.
        trail.m_Points->AddRef();
        trail.m_Parameters->AddRef();
        TrailGeometryJobRecord& job = data->jobs[jobs];
        job.parameters = trail.m_Parameters;
        job.linePointCount = trail.m_PointCount + 1;
        job.oldestIndex = trail.m_OldestIndex;
        job.points = trail.m_Points;
        job.head = trail.GetTransformInfo().worldMatrix.GetPosition();
        if (trail.m_Parameters->alignment == 0)
        {
            job.view = cameraView;
            job.viewToWorld = cameraToWorld;
        }
        else
            TransformAlignedMatrices(trail, job.view, job.viewToWorld);
        const bool lit = trail.m_Parameters->generateLightingData;
        const uint32_t stride = lit ? kLitLineVertexStride : kLineVertexStride;
        DynamicVBOGeometryJobTask& task = data->tasks[jobs];
        task = DynamicVBOGeometryJobTask{nullptr, nullptr, GetVertexCount(*trail.m_Parameters, job.linePointCount), 0,
                                         stride};
        // The draw addresses vertices by index, so each trail must start at a multiple of its own
        // stride. If one trail ends at byte 240 and the next has a stride of 32, that one starts
        // at 256, its vertex 8.
        const size_t aligned = AlignUp(offset, stride);
        trail.m_FirstVertexOffset = int32_t(aligned);
        trail.m_HasLightingData = lit;
        trails[jobs] = &trail;
        offset = aligned + size_t(stride) * task.vertexCount;
        ++jobs;
    }

    // Nothing goes to the device in this case, so the block is freed here; otherwise
    // FreeGeometryJobData is handed over along with it.
    if (jobs == 0)
        FreeGeometryJobData(data);
    else
    {
        DynamicVBOChunkHandle chunk;
        GetGfxDevice().ScheduleDynamicVBOGeometryJobs(&GeometryJob, &FreeGeometryJobData, nullptr, data, int(jobs),
                                                      kPrimitiveTriangleStrip, chunk);
        // The scheduled trails share one chunk, whose handle is known only after the call, hence
        // the list kept in the loop above.
        for (uint32_t i = 0; i < jobs; ++i)
            trails[i]->m_DrawChunk = chunk;
    }
    if (trails != stackTrails)
        FreeWithLabel(trails, kMemTempAlloc);
}

// The references are released at the end even when there is no destination or too little room; an
// early return would leak them.
void TrailRenderer::GeometryJob(void* jobData, uint32_t jobIndex)
{
    TrailGeometryJobData& data = *static_cast<TrailGeometryJobData*>(jobData);
    const DynamicVBOGeometryJobTask& task = data.tasks[jobIndex];
    TrailGeometryJobRecord& job = data.jobs[jobIndex];
    // The builder never writes more than the vertices the chunk has room for.
    if (task.vertexDestination != nullptr &&
        GetLineVertexCount(*job.parameters, job.linePointCount) <= task.vertexCount)
    {
        const int32_t count = job.linePointCount;
        Vector3f stackPositions[kStackBytes / sizeof(Vector3f)];
        const size_t bytes = sizeof(Vector3f) * size_t(count);
        Vector3f* positions =
            bytes < kStackBytes
                ? stackPositions
                : static_cast<Vector3f*>(VIREL_MALLOC_ALIGNED(kMemTempJobAlloc, bytes, alignof(Vector3f)));
        // The head first, then the points from the newest back to the oldest.
        positions[0] = job.head;
        const dynamic_array<TrailPoint>& ring = job.points->points;
        const int32_t length = int32_t(ring.size());
        // Unrolls the ring, filling positions from the back. With a ring of 4, oldest index 3 and
        // 3 stored points, count is 4: positions[3] = ring[3], positions[2] = ring[0],
        // positions[1] = ring[1].
        for (int32_t i = 0; i + 1 < count; ++i)
            positions[count - 1 - i] = ring[size_t((job.oldestIndex + i) % length)].position;
        uint8_t* cursor = static_cast<uint8_t*>(task.vertexDestination);
        BuildLineGeometry(cursor, *job.parameters, job.view, job.viewToWorld, positions, count);
        if (positions != stackPositions)
            FreeWithLabel(positions, kMemTempJobAlloc);
    }
    job.points->Release();
    job.parameters->Release();
}

void TrailRenderer::FreeGeometryJobData(void* jobData)
{
    // Frees the whole block without touching the records, so it relies on GeometryJob having
    // released their references.
    FreeWithLabel(jobData, kMemTempJobAlloc);
}

void TrailRenderer::AddRenderNodes(RenderNodeFillContext& context, void*)
{
    AddNodes(context, false);
}

void TrailRenderer::AddRenderNodesJob(RenderNodeFillContext& context, void*)
{
    // Materials are taken without loading here, and nodes that lack them are deferred instead of
    // dropped.
    AddNodes(context, true);
}
