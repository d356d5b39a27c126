#pragma once
// TrailRenderer (renderer type 6): leaves a ribbon behind its moving game object. It records the
// world positions its Transform passes through (farther than m_MinVertexDistance from the newest
// point; the first always) with the game time of the recording, lets each live m_Time seconds of
// game time (a time scale of 0 freezes them), and keeps the box of the live points. Width, colour
// and shape come from its LineParameters (m_Parameters).
//
// Points are recorded by the transform-change machinery: while the trail is in the renderer scene
// its Transform reports moves to the trail change system, and before the renderer's transform info
// is read the renderer-type updater records the moved trails' positions (expiring old points, never
// destroying anything) and then refreshes their transform info: world bounds are the live points'
// box with the current position, widened by half the width multiplier. Expiry from a camera's
// preparation may also destroy the game object of an emptied trail with m_Autodestruct, once it
// has been alive, and only while the world is playing.
//
// Points (SharedTrailPoints) and parameters are shared by reference count with the geometry jobs
// that read them; the trail writes only records it alone holds (Unshare), so a job keeps seeing
// the state it was given.
//
// Stored form, version 2, after the Renderer part: "m_Time" (float), "m_Parameters"
// (LineParameters), "m_MinVertexDistance" (float), "m_Autodestruct" (bool). Version 1 and older
// stored "m_StartWidth", "m_EndWidth" (float) and "m_Colors" (five "m_Color[N]" 32-bit colours)
// instead of the parameters; the checked read turns them into a width curve under a multiplier of
// at least 1 and a five-key gradient.
//
// Main thread, except the recording and the transform update, which run in the jobs of the
// transform change dispatch while the main thread waits (each trail touched by one job).

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Threads/ThreadSharedObject.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/Renderers/LineParameters.h"
#include "Runtime/Renderers/Renderer.h"

#include <cstdint>

struct DynamicGeometryNodeData;
struct RenderNodeFillContext;

struct TrailPoint
{
    Vector3f position;
    float time; // game time of the recording
};

// The ring of recorded points, shared with geometry jobs.
class SharedTrailPoints : public ThreadSharedObject
{
public:
    explicit SharedTrailPoints(MemoryLabel label) : ThreadSharedObject(label), points(label) {}
    // The record itself when the caller alone holds it, else a copy under the same label (the
    // caller's reference on the original dropped).
    static SharedTrailPoints* Unshare(SharedTrailPoints* points);

    dynamic_array<TrailPoint> points;

private:
    ~SharedTrailPoints() override = default;
};

// The five colours of the version-1 form.
struct DeprecatedTrailColors
{
    ColorRGBA32 colors[5];
    static const char* GetTypeString() { return "DeprecatedColors"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer);
};

constexpr int32_t kTrailWidthAnimationBindingKind = 30;

class TrailRenderer : public Renderer
{
    VIREL_DECLARE_OBJECT_CLASS(TrailRenderer, Renderer)
    VIREL_DECLARE_SERIALIZE(TrailRenderer)
public:
    static constexpr int32_t kPersistentTypeID = 96;
    static constexpr int kRendererType = 6;
    static constexpr int kSerializedVersion = 2;

    TrailRenderer(MemoryLabel label, ObjectCreationMode mode);
    ~TrailRenderer() override;

    // The trail change system, the updater's hooks of type 6 and the width binding.
    static void InitializeClass();
    static void CleanupClass();
    // -1 before registration.
    static int GetTrailChangeSystem();
    // The animation binding of "m_Parameters.widthMultiplier" (kind 30), made and registered only
    // when the animation module exists; the setter copies shared parameters first.
    static void RegisterTrailWidthAnimationBinding();
    static void UnregisterTrailWidthAnimationBinding();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    // m_Time 5, m_MinVertexDistance 0.1, the parameters' defaults, no points.
    void Reset() override;
    // A width multiplier that is not above 0 (NaN too) becomes 0; corner and cap counts 0..90.
    void CheckConsistency() override;

    // Records a world position (the first always, later ones only farther than the minimum
    // distance from the newest).
    void AddPoint(const Vector3f& position);
    // Drops the points older than m_Time seconds of game time; with autodestructAllowed, an
    // emptied trail that has been alive and has m_Autodestruct destroys its game object at the
    // next pass of delayed calls, while the world is playing.
    void RemoveExpiredPoints(bool autodestructAllowed);
    // Recomputes the point bounds when dirty, else extends them by the newest point; position is
    // the box of a trail without points.
    void UpdatePointBounds(const Vector3f& position);

    float GetTime() const { return m_Time; }
    void SetTime(float time) { m_Time = time; }
    float GetMinVertexDistance() const { return m_MinVertexDistance; }
    void SetMinVertexDistance(float distance) { m_MinVertexDistance = distance; }
    bool GetAutodestruct() const { return m_Autodestruct; }
    void SetAutodestruct(bool autodestruct) { m_Autodestruct = autodestruct; }
    bool HasBeenAlive() const { return m_HasBeenAlive; }

    const LineParameters& GetParameters() const { return *m_Parameters; }
    LineParameters* GetParametersRecord() const { return m_Parameters; }
    // The parameters for writing: copied first while a geometry job holds them.
    LineParameters& GetWritableParameters();

    int32_t GetPointCount() const { return m_PointCount; }
    int32_t GetOldestIndex() const { return m_OldestIndex; }
    int32_t GetNewestIndex() const { return m_NewestIndex; }
    SharedTrailPoints* GetPointsRecord() const { return m_Points; }
    // The live point i, 0 the oldest.
    const TrailPoint& GetPoint(int32_t i) const;
    const MinMaxAABB& GetPointBounds() const { return m_PointBounds; }

    // The transform change dispatch's batch of moved trail Transforms: every trail on each one
    // records its world position, expires old points and updates its point bounds.
    static void RecordChangedTransforms(void* userData, uint32_t jobIndex, const TransformRef* refs,
                                        const uint64_t* masks, uint32_t count);
    // The renderer-type updater's work of type 6: the trails' transform info and bounds.
    static void UpdateTransformInfo(void* jobData, uint32_t jobIndex, const TransformRef* refs, const uint64_t* masks,
                                    uint32_t count);
    // What the updater runs first: the recording of every moved trail, or of one.
    static void PrepareTransformUpdate();
    static void PrepareSingleTransformUpdate(Renderer& renderer);

    // Geometry (TrailGeometry.cpp). Once per camera after culling, with the visible trails (an
    // array of count BaseRenderer pointers; other types are passed over) and the camera's
    // world-to-camera matrix: expires points (autodestruct allowed) and has the device run one
    // job per non-empty visible trail, all writing one dynamic-VBO chunk, each trail's vertices
    // at the next multiple of its stride; the chunk, offset and lighting flag are kept for the
    // nodes. A trail drawn outside culling comes through InvokeRendererTypeCallbacks alone.
    static void PrepareGeometry(void* visibleRenderers, int count, void* cullingParameters, void* worldToCamera);
    static void GeometryJob(void* jobData, uint32_t jobIndex);
    static void FreeGeometryJobData(void* jobData);
    // The nodes of renderer type 6: a trail's vertex range drawn as a strip in world space.
    static void AddRenderNodes(RenderNodeFillContext& context, void* perThreadData);
    static void AddRenderNodesJob(RenderNodeFillContext& context, void* perThreadData);
    // The node of this trail alone, from its last preparation; -1 without a live point.
    int32_t FillRenderNode(const RenderNodeFillArgs& args) override;
    // A node's draw record: the trail's chunk, first vertex and format from its last preparation
    // and the vertex count of linePoints line points.
    static void FillDrawData(const TrailRenderer& trail, DynamicGeometryNodeData& data, int32_t linePoints);
    // Vertices of a trail of linePoints line points (the live points and the current position).
    static uint32_t GetVertexCount(const LineParameters& parameters, int32_t linePoints);
    const DynamicVBOChunkHandle& GetDrawChunk() const { return m_DrawChunk; }
    int32_t GetFirstVertexOffset() const { return m_FirstVertexOffset; }
    bool HasLightingData() const { return m_HasLightingData; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

protected:
    void OnAddedToScene() override;
    void OnRemovedFromScene() override;

private:
    // The interest of the trail's Transform in the trail change system.
    void SetTransformInterest(bool on);
    void ConvertOldWidthAndColors(float startWidth, float endWidth, const DeprecatedTrailColors* colors);
    void ComputeTransformInfo(const TransformRef& slot, const RendererTransformJobData& job);

    bool m_BoundsDirty = true;
    bool m_HasBeenAlive = false;
    SharedTrailPoints* m_Points = nullptr;
    int32_t m_NewestIndex = 0;
    int32_t m_OldestIndex = 0;
    int32_t m_PointCount = 0;
    MinMaxAABB m_PointBounds;
    LineParameters* m_Parameters = nullptr;
    float m_Time = 0.0f;
    float m_MinVertexDistance = 0.0f;
    bool m_Autodestruct = false;
    DynamicVBOChunkHandle m_DrawChunk;
    int32_t m_FirstVertexOffset = 0;
    bool m_HasLightingData = false;
};

template <class TransferFunction> void DeprecatedTrailColors::Transfer(TransferFunction& transfer)
{
    const char* const names[5] = {"m_Color[0]", "m_Color[1]", "m_Color[2]", "m_Color[3]", "m_Color[4]"};
    for (int i = 0; i < 5; ++i)
        transfer.Transfer(colors[i], names[i]);
}

template <typename TransferFunction> void TrailRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializedVersion);
    transfer.Transfer(m_Time, "m_Time");
    if (transfer.IsReading())
        m_Parameters = LineParameters::Unshare(m_Parameters);
    transfer.Transfer(*m_Parameters, "m_Parameters");
    transfer.Transfer(m_MinVertexDistance, "m_MinVertexDistance");
    transfer.Transfer(m_Autodestruct, "m_Autodestruct");
    if (transfer.IsVersionOlderOrSame(1))
    {
        float startWidth = 0.0f;
        float endWidth = 0.0f;
        transfer.Transfer(startWidth, "m_StartWidth");
        transfer.Transfer(endWidth, "m_EndWidth");
        DeprecatedTrailColors colors;
        transfer.Transfer(colors, "m_Colors");
        ConvertOldWidthAndColors(startWidth, endWidth, transfer.DidReadLastProperty() ? &colors : nullptr);
    }
    if (transfer.IsReading() && !m_Autodestruct)
        m_HasBeenAlive = false;
}

void RegisterTrailRendererClass(TypeRegistry& registry);
