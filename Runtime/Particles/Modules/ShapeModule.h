#pragma once
// ShapeModule: where new particles start and in which direction they leave: a shape type with
// its dimensions, a placement transform and three direction modifiers. Enabled by default.
// The mesh sources are kept across a reset. Stored form, version 5; the checked read converts
// versions 1 to 4 (box and mesh scales kept apart, the shell types, plain radius and arc, the
// random-direction switch).
//
// The module also keeps a cache of the mesh it emits from (ShapeMeshCache): the resolved mesh
// and its bounds, its triangles sorted by area, a coarse area lookup and one colour per used
// sub-mesh, and, between AcquireMeshData and ReleaseMeshData, one reference on the mesh data
// and on the skinned pose. The cache is never stored and never copied: a copied module starts
// with an empty cache and an assignment keeps the target's.
//
// Threads: settings, the cache build and the reference taking run on the main thread while no
// update job of the system runs; Update, CalculateBounds and the emission run inside the
// system's update, which may be a job, and then write only m_Random, the four phases and the
// caller's bounds; ReleaseMeshData may run at the end of that job. Failure: settings are clamped
// silently; a mesh the cache cannot use is logged once by name and emits nothing.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Random.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Particles/ParticleLanes.h"
#include "Runtime/Particles/Modules/ParticleSystemModule.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Serialize/TransferBase.h"

class Object;
class ParticleStorage;
class SharedMeshContents;
class Renderer;
struct SkinnedMeshRenderer;
struct SkinnedMeshRendererData;
struct Matrix4x4f;
struct MinMaxAABB;
struct ParticleMainSettings;
struct ParticlePlaybackState;
struct SkinningJobRecord;

// The skinned renderer source is stored as "PPtr<SkinnedMeshRenderer>" although this engine has
// no class of that name: such a reference stays null.
template <> struct TransferTraits::ReferencedClass<PPtr<SkinnedMeshRenderer>>
{
    static const char* Name() { return "SkinnedMeshRenderer"; }
};

// The shell types (1, 3, 7, 9, 11) are what older files stored for a surface-only shape; they
// are read as their volume type with a radius thickness of 0 and emit nothing when set in memory.
enum ParticleShapeType
{
    kShapeSphere = 0,
    kShapeSphereShell = 1,
    kShapeHemisphere = 2,
    kShapeHemisphereShell = 3,
    kShapeCone = 4,
    kShapeBox = 5,
    kShapeMesh = 6,
    kShapeConeShell = 7,
    kShapeConeVolume = 8,
    kShapeConeVolumeShell = 9,
    kShapeCircle = 10,
    kShapeCircleEdge = 11,
    kShapeEdge = 12,
    kShapeMeshRenderer = 13,
    kShapeSkinnedMeshRenderer = 14,
    kShapeBoxShell = 15,
    kShapeBoxEdge = 16,
    kShapeDonut = 17,
    kShapeTypeCount = 18,
};

// Where on a mesh particles start.
enum ParticleShapePlacementMode
{
    kPlacementVertex = 0,
    kPlacementEdge = 1,
    kPlacementTriangle = 2,
};

// How the emission walks a radius or an arc. Any other value, negative ones too, is taken as
// burst spread; the mode is not clamped.
enum ParticleShapeMultiMode
{
    kMultiModeRandom = 0,
    kMultiModeLoop = 1,
    kMultiModePingPong = 2,
    kMultiModeBurstSpread = 3,
};

// A value (a radius or an arc) with the way emission walks it: spread (0..1) quantises the value
// in steps of value x spread when above 0; speed is the rate the loop and ping-pong phases run.
struct MultiModeParameter
{
    float value;
    int32_t mode;
    float spread;
    MinMaxCurve speed;

    // value as given, random mode, no spread, a constant speed of 1.
    void Reset(float initial);

    static const char* GetTypeString() { return "MultiModeParameter"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value, "value");
        transfer.Transfer(mode, "mode");
        transfer.Transfer(spread, "spread");
        transfer.Transfer(speed, "speed");
    }
};

// One triangle of the mesh cache: its area, its vertices and the position of its sub-mesh among
// the used ones (the index into m_SubMeshColors).
struct ShapeTriangle
{
    float area;
    uint16_t index0;
    uint16_t index1;
    uint16_t index2;
    uint16_t subMeshOrdinal;
};

// An entry of the coarse area lookup: the area of every triangle before firstTriangle.
struct AreaLookupEntry
{
    float cumulativeArea;
    uint32_t firstTriangle;
};

// When the particles of one emission were born: new particle k (from 0) has the age fraction
// clamp(ageStep * (firstOffset + k), 0, 1), 0 for a birth at the end of the step, 1 at its start.
struct EmissionTiming
{
    float ageStep;
    float firstOffset;
};

// One group of four particles as a shape routine leaves it, in the shape's own space.
struct ShapeGroup
{
    lanes::float4 px, py, pz;
    lanes::float4 dx, dy, dz;
};

// The bits of FinishGroup's flags.
const uint32_t kShapeFinishAlignToDirection = 1u << 0;
const uint32_t kShapeFinishRotationAxis = 1u << 8;

// The random-mode value along an arc or an edge: range x (1 - u) for one draw u, or with a
// spread step s = range x spread above 0, a multiple of s from 0 to ceil(range / s) x s.
lanes::float4 SampleArcValue(SimdRand& generator, lanes::float4 range, lanes::float4 spread);

// The runtime side of the mesh shapes. A copy is empty, an assignment leaves the target as it
// was, and destruction unlinks the user node and drops any reference still held.
struct ShapeMeshCache
{
    ShapeMeshCache();
    ShapeMeshCache(const ShapeMeshCache&);
    ShapeMeshCache& operator=(const ShapeMeshCache&) { return *this; }
    ~ShapeMeshCache();

    float m_TotalTriangleArea;
    Mesh* m_CachedMesh;
    AABB m_CachedMeshBounds;
    SharedMeshContents* m_MeshData;
    dynamic_array<ShapeTriangle> m_Triangles;
    dynamic_array<AreaLookupEntry> m_AreaLookup;
    dynamic_array<ColorRGBA32> m_SubMeshColors;
    MeshUserNode m_MeshUserNode;
    SkinningJobRecord* m_BakedSkin;
    // The last mesh the cache refused, so that a mesh found unusable at every update is logged
    // once; 0 once a mesh is cached.
    int32_t m_RefusedMeshID;
};

class ShapeModule : public ParticleSystemModule, public ShapeMeshCache
{
public:
    ShapeModule();
    // Every setting to its default but the three mesh references; the cache arrays, the user node
    // and m_Random stay, the cached mesh, its bounds, the held pointers and the phases are
    // cleared without releasing anything.
    void Reset();
    // Clamps every setting into its range; the material index into the cached mesh's sub-meshes
    // when a mesh is cached.
    void CheckConsistency();

    // Advances the radius and arc phases by dt times their speeds at the system's cycle position.
    void Update(const ParticleMainSettings& settings, const ParticlePlaybackState& state, float dt);
    // Replaces bounds by the start box widened by the shape (scaled by m_Scale and shapeScale)
    // and by travel of near..far along its start directions.
    void CalculateBounds(MinMaxAABB& bounds, const Vector3f& shapeScale, float nearDistance, float farDistance) const;
    // m_Random from the system's seed, the phases to 0.
    void ResetSeed(const ParticleMainSettings& settings);
    // After the owning system loaded while active: the user node belongs to owner, the mesh
    // source is resolved and cached, m_Random is seeded and the phases cleared.
    void AwakeFromLoad(Object& owner, const ParticleMainSettings& settings);

    // The mesh of the current source (m_Mesh for every type but the renderer ones) and its
    // bounds; the user node joins its list, the material index is clamped, the cache rebuilt.
    void UpdateMeshSource();
    // Triangles of the used sub-meshes sorted by area, largest first, their total, one colour
    // slot per used sub-mesh and (outside vertex placement) the area lookup. A used sub-mesh
    // without indices or of another topology than a list or a strip, a mesh without positions
    // of three floats, or an index at or past the vertex count leaves no cached mesh and an
    // empty cache; the last two are logged once with the mesh's name.
    void BuildTriangleCache();
    // One record per triangle of the list (positions read at the stride), of the given sub-mesh
    // ordinal; returns the sum of their areas.
    static float CollectTriangles(ShapeTriangle* out, const uint8_t* positions, uint32_t stride,
                                  const uint16_t* indices, size_t triangleCount, uint16_t subMeshOrdinal);
    // Largest area first; records of equal area in an order that depends only on the input.
    static void SortTrianglesByArea(ShapeTriangle* triangles, size_t count);
    // With mesh colours on, each used sub-mesh's colour: its renderer material's "_Color", else
    // its "_TintColor", else white; white for a mesh asset.
    void UpdateSubMeshColors();
    // Before the system's update: rebuilds the cache when the source changed, then takes a
    // reference on the cached mesh's data (nothing while one is held, nothing for a non-mesh
    // shape) and refreshes the sub-mesh colours.
    void AcquireMeshData(const Matrix4x4f& worldToLocal);
    // The skinned renderer source, given the renderer's record: as AcquireMeshData, and the pose
    // of the renderer relative to worldToLocal in m_BakedSkin. The player resolves no such
    // renderer (no skinned renderer component exists), so AcquireMeshData passes null and the
    // shape caches and emits nothing.
    void AcquireSkinnedMeshData(SkinnedMeshRendererData* renderer, const Matrix4x4f& worldToLocal);
    // After the update: drops the references AcquireMeshData took.
    void ReleaseMeshData();
    // The cached mesh is being destroyed.
    void ClearCachedMesh() { m_CachedMesh = nullptr; }
    void UnlinkMeshUser();

    // Gives particles firstIndex .. count - 1 a position offset (added to the stored position)
    // and a start direction (replacing the stored velocity) drawn from the shape, four at a
    // time; the last group may write up to three slots past the count, which the storage's
    // capacity holds. simulationMatrix's upper 3x3 turns the shape's space into the simulation's.
    // emitCount is the size of this emission, which only the burst-spread mode reads. A type
    // without a routine, or a mesh shape whose cache is incomplete, leaves the particles as they
    // are. mainSettings is passed on for the shapes and read by none of them.
    void PlaceNewParticles(const ParticleMainSettings& mainSettings, const ParticlePlaybackState& playbackState,
                           ParticleStorage& particles, const EmissionTiming& timing, const Matrix4x4f& simulationMatrix,
                           size_t firstIndex, bool computeRotationAxis, uint64_t emitCount);
    // The end of every shape routine for one group: the direction normalised and randomised,
    // the position randomised, both carried through the shape matrix and the simulation
    // rotation and written, then the rotation and axis taken from the direction as flags ask.
    static void FinishGroup(const Matrix4x4f& simulationRotation, const Matrix4x4f& shapeMatrix,
                            ParticleStorage& particles, const ParticlePlaybackState& playbackState, size_t groupStart,
                            ShapeGroup& group, SimdRand& generator, float randomDirection, float sphericalDirection,
                            float randomPosition, uint32_t flags);

    // The mesh routines, for a colour channel of four floats or of packed bytes; they read the
    // complete cache and the pose and write the particles' start values and colours.
    void PlaceMeshParticlesFloatColors(const Matrix4x4f& shapeMatrix, const Matrix4x4f& simulationRotation,
                                       ParticleStorage& particles, const ParticlePlaybackState& playbackState,
                                       SimdRand& random, size_t firstIndex, uint32_t flags) const;
    void PlaceMeshParticlesByteColors(const Matrix4x4f& shapeMatrix, const Matrix4x4f& simulationRotation,
                                      ParticleStorage& particles, const ParticlePlaybackState& playbackState,
                                      SimdRand& random, size_t firstIndex, uint32_t flags) const;
    bool MeshColorsAreFloats() const;

    static const char* GetTypeString() { return "ShapeModule"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer);

    int32_t type;
    MultiModeParameter radius;
    float angle;
    float length;
    float radiusThickness;
    float donutRadius;
    Vector3f boxThickness;
    MultiModeParameter arc;
    Vector3f m_Position;
    Vector3f m_Rotation;
    Vector3f m_Scale;
    int32_t placementMode;
    PPtr<Mesh> m_Mesh;
    PPtr<MeshRenderer> m_MeshRenderer;
    PPtr<SkinnedMeshRenderer> m_SkinnedMeshRenderer;
    int32_t m_MeshMaterialIndex;
    float m_MeshNormalOffset;
    float randomDirectionAmount;
    float sphericalDirectionAmount;
    float randomPositionAmount;
    bool alignToDirection;
    bool m_UseMeshMaterialIndex;
    bool m_UseMeshColors;
    RandomState4 m_Random;
    float m_RadiusPhase;
    float m_RadiusPhasePrevious;
    float m_ArcPhase;
    float m_ArcPhasePrevious;

private:
    template <bool FloatColors>
    void PlaceMeshParticles(const Matrix4x4f& shapeMatrix, const Matrix4x4f& simulationRotation,
                            ParticleStorage& particles, const ParticlePlaybackState& playbackState, SimdRand& random,
                            size_t firstIndex, uint32_t flags) const;
    // A shell type read from an older file becomes its volume type emitting from the surface.
    void ConvertShellType();
    // Caches the mesh with its bounds, links the user node, clamps the material index and
    // rebuilds the cache.
    void CacheMesh(Mesh* mesh, const AABB& bounds);
    void UpdateSubMeshColorsFrom(Renderer* renderer);
};

// Makes the ids of the material colour properties the mesh shapes read; run once by the particle
// system's class initialisation.
void InitializeShapeModuleProperties();

template <class TransferFunction> void ShapeModule::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(5);
    TransferEnabled(transfer);
    transfer.Transfer(type, "type");
    transfer.Transfer(angle, "angle");
    transfer.Transfer(length, "length");
    transfer.Transfer(boxThickness, "boxThickness");
    transfer.Transfer(radiusThickness, "radiusThickness");
    transfer.Transfer(donutRadius, "donutRadius");
    transfer.Transfer(m_Position, "m_Position");
    transfer.Transfer(m_Rotation, "m_Rotation");
    transfer.Transfer(m_Scale, "m_Scale");
    transfer.Transfer(placementMode, "placementMode");
    transfer.Transfer(m_Mesh, "m_Mesh");
    transfer.Transfer(m_MeshRenderer, "m_MeshRenderer");
    transfer.Transfer(m_SkinnedMeshRenderer, "m_SkinnedMeshRenderer");
    transfer.Transfer(m_MeshMaterialIndex, "m_MeshMaterialIndex");
    transfer.Transfer(m_MeshNormalOffset, "m_MeshNormalOffset");
    transfer.Transfer(m_UseMeshMaterialIndex, "m_UseMeshMaterialIndex");
    transfer.Transfer(m_UseMeshColors, "m_UseMeshColors");
    transfer.Transfer(alignToDirection, "alignToDirection");
    transfer.Align();
    transfer.Transfer(randomDirectionAmount, "randomDirectionAmount");
    transfer.Transfer(sphericalDirectionAmount, "sphericalDirectionAmount");
    transfer.Transfer(randomPositionAmount, "randomPositionAmount");
    if (transfer.IsVersionOlderOrSame(3))
    {
        // Radius and arc were plain numbers.
        float plainRadius = 1.0f;
        float plainArc = 360.0f;
        transfer.Transfer(plainRadius, "radius");
        transfer.Transfer(plainArc, "arc");
        radius.Reset(plainRadius);
        arc.Reset(plainArc);
    }
    else
    {
        transfer.Transfer(radius, "radius");
        transfer.Transfer(arc, "arc");
    }
    if (transfer.IsVersionOlderOrSame(4))
    {
        // The box and the mesh had sizes of their own, and surface-only shapes types of their own.
        if (type == kShapeBox || type == kShapeBoxShell || type == kShapeBoxEdge)
        {
            transfer.Transfer(m_Scale.x, "boxX");
            transfer.Transfer(m_Scale.y, "boxY");
            transfer.Transfer(m_Scale.z, "boxZ");
        }
        else if (type == kShapeMesh || type == kShapeMeshRenderer || type == kShapeSkinnedMeshRenderer)
        {
            transfer.Transfer(m_Scale.x, "m_MeshScale");
            m_Scale.y = m_Scale.x;
            m_Scale.z = m_Scale.x;
        }
        ConvertShellType();
    }
    if (transfer.IsVersionOlderOrSame(2))
    {
        bool randomDirection = false;
        transfer.Transfer(randomDirection, "randomDirection");
        randomDirectionAmount = randomDirection ? 1.0f : 0.0f;
    }
}
