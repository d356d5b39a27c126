/*
 * Gives the emission settings their defaults, clamps them, advances the radius and arc phases each
 * step and computes a box that bounds the particles' travel. Construction and Reset establish a
 * usable state. CheckConsistency then forces edited or loaded values into range, which
 * CalculateBounds relies on for its geometry. Update and ResetSeed share the four phase fields,
 * and only Update moves them forward. The mesh cache base class owns the references dropped at
 * destruction and supplies the bounds used for mesh shapes.
 */
#include "Runtime/Particles/Modules/ShapeModule.h"

#include "Runtime/Core/Math/AABB.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Particles/ParticleMainSettings.h"
#include "Runtime/Particles/ParticlePlaybackState.h"

#include <cmath>

// The constant speed of 1 makes ShapeModule::Update advance the matching phase by exactly dt, so a
// switch to loop or ping-pong needs no further setup.
void MultiModeParameter::Reset(float initial)
{
    value = initial;
    mode = kMultiModeRandom;
    spread = 0.0f;
    speed.Reset(kMinMaxCurveConstant, 1.0f);
}

ShapeMeshCache::ShapeMeshCache()
    : m_TotalTriangleArea(0.0f), m_CachedMesh(nullptr), m_CachedMeshBounds(AABB::zero), m_MeshData(nullptr),
      m_Triangles(kMemParticles), m_AreaLookup(kMemParticles), m_SubMeshColors(kMemParticles), m_BakedSkin(nullptr),
      m_RefusedMeshID(0)
{
}

// Delegates to the default constructor and ignores its source. Copying m_MeshData or m_BakedSkin
// would make two destructors release one reference.
ShapeMeshCache::ShapeMeshCache(const ShapeMeshCache&) : ShapeMeshCache() {}

ShapeMeshCache::~ShapeMeshCache()
{
    // The node sits in a list outside this object, so it has to leave that list before its memory
    // goes away.
    if (m_MeshUserNode.IsLinked())
        m_MeshUserNode.Unlink();
    if (m_MeshData != nullptr)
        m_MeshData->Release();
    SkinningJobRecord::Release(m_BakedSkin);
}

ShapeModule::ShapeModule() : ParticleSystemModule(false)
{
    // Reset touches neither the mesh references nor m_Random, so the constructor sets them itself.
    m_Mesh = PPtr<Mesh>();
    m_MeshRenderer = PPtr<MeshRenderer>();
    m_SkinnedMeshRenderer = PPtr<SkinnedMeshRenderer>();
    SeedModuleRandom(m_Random);
    Reset();
}

void ShapeModule::Reset()
{
    enabled = true;
    type = kShapeCone;
    radius.Reset(1.0f);
    angle = 25.0f;
    length = 5.0f;
    radiusThickness = 1.0f;
    donutRadius = 0.2f;
    boxThickness = Vector3f(0.0f, 0.0f, 0.0f);
    arc.Reset(360.0f);
    m_Position = Vector3f(0.0f, 0.0f, 0.0f);
    m_Rotation = Vector3f(0.0f, 0.0f, 0.0f);
    m_Scale = Vector3f(1.0f, 1.0f, 1.0f);
    placementMode = kPlacementVertex;
    m_MeshMaterialIndex = 0;
    m_MeshNormalOffset = 0.0f;
    randomDirectionAmount = 0.0f;
    sphericalDirectionAmount = 0.0f;
    randomPositionAmount = 0.0f;
    alignToDirection = false;
    m_UseMeshMaterialIndex = false;
    m_UseMeshColors = true;
    // The particle system resets only outside an update, when nothing is held.
    m_TotalTriangleArea = 0.0f;
    m_CachedMesh = nullptr;
    m_CachedMeshBounds = AABB::zero;
    m_MeshData = nullptr;
    m_BakedSkin = nullptr;
    m_RadiusPhase = 0.0f;
    m_RadiusPhasePrevious = 0.0f;
    m_ArcPhase = 0.0f;
    m_ArcPhasePrevious = 0.0f;
}

void ShapeModule::CheckConsistency()
{
    // Clamping picks the nearest valid type: 25 becomes 17 and -3 becomes 0. Shell types are in
    // range and pass through unchanged; only ConvertShellType replaces them.
    type = type < 0 ? 0 : (type >= kShapeTypeCount ? kShapeTypeCount - 1 : type);
    placementMode = placementMode < kPlacementVertex
                        ? kPlacementVertex
                        : (placementMode > kPlacementTriangle ? kPlacementTriangle : placementMode);
    angle = ClampParticleValue(angle, 0.0f, 90.0f);
    radius.value = AtLeast(radius.value, 0.01f);
    radius.spread = ClampParticleValue(radius.spread, 0.0f, 1.0f);
    radiusThickness = ClampParticleValue(radiusThickness, 0.0f, 1.0f);
    boxThickness.x = ClampParticleValue(boxThickness.x, 0.0f, 1.0f);
    boxThickness.y = ClampParticleValue(boxThickness.y, 0.0f, 1.0f);
    boxThickness.z = ClampParticleValue(boxThickness.z, 0.0f, 1.0f);
    length = AtLeast(length, 0.0f);
    arc.value = ClampParticleValue(arc.value, 0.0f, 360.0f);
    arc.spread = ClampParticleValue(arc.spread, 0.0f, 1.0f);
    donutRadius = AtLeast(donutRadius, 0.01f);
    randomDirectionAmount = ClampParticleValue(randomDirectionAmount, 0.0f, 1.0f);
    sphericalDirectionAmount = ClampParticleValue(sphericalDirectionAmount, 0.0f, 1.0f);
    randomPositionAmount = AtLeast(randomPositionAmount, 0.0f);
    // Zero is allowed and flattens the shape. A negative scale would swap the minimum and maximum
    // corners when CalculateBounds multiplies them.
    m_Scale.x = AtLeast(m_Scale.x, 0.0f);
    m_Scale.y = AtLeast(m_Scale.y, 0.0f);
    m_Scale.z = AtLeast(m_Scale.z, 0.0f);
    // Without a cached mesh the index stays as stored: the mesh may not be loaded yet. A mesh
    // without sub-meshes leaves -1, which names none.
    if (m_CachedMesh != nullptr)
    {
        // The cast comes before the subtraction so that a count of 0 gives -1 instead of wrapping
        // if the count is unsigned. With three sub-meshes last is 2, and a stored index of 7
        // becomes 2.
        const int32_t last = static_cast<int32_t>(m_CachedMesh->GetSubMeshCount()) - 1;
        if (m_MeshMaterialIndex < 0)
            m_MeshMaterialIndex = 0;
        else if (m_MeshMaterialIndex > last)
            m_MeshMaterialIndex = last;
    }
}

// Transfer calls this for data of version 4 or older, after type and radiusThickness have been
// read, because it overwrites both. A stored type 7 becomes type 4 with thickness 0, whatever
// thickness was read.
void ShapeModule::ConvertShellType()
{
    int32_t volume;
    switch (type)
    {
    case kShapeSphereShell:
        volume = kShapeSphere;
        break;
    case kShapeHemisphereShell:
        volume = kShapeHemisphere;
        break;
    case kShapeConeShell:
        volume = kShapeCone;
        break;
    case kShapeConeVolumeShell:
        volume = kShapeConeVolume;
        break;
    case kShapeCircleEdge:
        volume = kShapeCircle;
        break;
    default:
        // Returning here keeps the thickness that was read. Box shell and box edge also end up
        // here, since they remain types of their own.
        return;
    }
    type = volume;
    radiusThickness = 0.0f;
}

void ShapeModule::Update(const ParticleMainSettings& settings, const ParticlePlaybackState& state, float dt)
{
    // The upper of two constants or curves, as the phases have always run.
    const float t = state.cycleTime / settings.lengthInSec;
    // The curve evaluator works on four lanes. All four get the same time and only lane 0 is used.
    const float times[4] = {t, t, t, t};
    const float upper[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float speeds[4];
    radius.speed.Evaluate4(times, upper, speeds);
    // The old phase is saved before the advance, so the pair brackets this step: with speed 1 and
    // dt 0.02, 0.50 and 0.52. The phase is not wrapped here.
    m_RadiusPhasePrevious = m_RadiusPhase;
    m_RadiusPhase += dt * speeds[0];
    arc.speed.Evaluate4(times, upper, speeds);
    m_ArcPhasePrevious = m_ArcPhase;
    m_ArcPhase += dt * speeds[0];
}

void ShapeModule::ResetSeed(const ParticleMainSettings& settings)
{
    // The same seed restarts the same random sequence. Clearing the previous phases along with the
    // current ones keeps the old run's interval out of the new one.
    SeedRandom4(m_Random, settings.randomSeed);
    m_RadiusPhase = 0.0f;
    m_RadiusPhasePrevious = 0.0f;
    m_ArcPhase = 0.0f;
    m_ArcPhasePrevious = 0.0f;
}

namespace
{
// The first operand unless the second is strictly smaller (or larger): a NaN never replaces a
// value, as the bounds have always been widened.
inline float PickMin(float a, float b)
{
    // Operand order matters: a comparison with NaN is false, so a is returned even when a itself
    // is the NaN. Callers pass the bound they already hold first.
    return b < a ? b : a;
}
inline float PickMax(float a, float b)
{
    return b > a ? b : a;
}
inline Vector3f PickMin(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(PickMin(a.x, b.x), PickMin(a.y, b.y), PickMin(a.z, b.z));
}
inline Vector3f PickMax(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(PickMax(a.x, b.x), PickMax(a.y, b.y), PickMax(a.z, b.z));
}
inline Vector3f Scaled(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(a.x * b.x, a.y * b.y, a.z * b.z);
}
} // namespace

// Works in three stages: a start box for the type, a range of directions per axis, then the start
// box extended by travel. The result stays in the shape's own axes, as m_Position and m_Rotation
// are not applied. Arc and thickness are ignored, so a partial arc gets the box of the full
// circle.
void ShapeModule::CalculateBounds(MinMaxAABB& bounds, const Vector3f& shapeScale, float nearDistance,
                                  float farDistance) const
{
    const float r = radius.value;
    const float a = angle * (2.0f * 3.1415927f) / 360.0f;
    const float s = std::sin(a);

    // Starting from the incoming box matters for types without a case below, which keep it and
    // only have it scaled.
    Vector3f smin = bounds.m_Min;
    Vector3f smax = bounds.m_Max;
    switch (type)
    {
    case kShapeSphere:
        smin = Vector3f(-r, -r, -r);
        smax = Vector3f(r, r, r);
        break;
    case kShapeHemisphere:
        smin = Vector3f(-r, -r, 0.0f);
        smax = Vector3f(r, r, r);
        break;
    case kShapeCone:
        // Cone particles start on the base disc, so the box has no depth and length plays no part.
        smin = Vector3f(-r, -r, -0.0f);
        smax = Vector3f(r, r, 0.0f);
        break;
    case kShapeBox:
    case kShapeBoxShell:
    case kShapeBoxEdge:
        // A unit cube; the box's real size comes entirely from the scaling after the switch.
        smin = Vector3f(-0.5f, -0.5f, -0.5f);
        smax = Vector3f(0.5f, 0.5f, 0.5f);
        break;
    case kShapeMesh:
    case kShapeMeshRenderer:
    case kShapeSkinnedMeshRenderer:
        smin = m_CachedMeshBounds.GetMin();
        smax = m_CachedMeshBounds.GetMax();
        break;
    case kShapeConeVolume:
    {
        // Length runs along the slanted side. With radius 1, length 5 and angle 25, the far rim
        // lies at 1 + 5 x 0.423 = 3.11 and the height is 5 x 0.906 = 4.53.
        const float e = r + length * s;
        smin = Vector3f(-e, -e, -0.0f);
        smax = Vector3f(e, e, length * std::cos(a));
        break;
    }
    case kShapeCircle:
        smin = Vector3f(-r, -r, -0.1f);
        smax = Vector3f(r, r, 0.1f);
        break;
    case kShapeEdge:
        smin = Vector3f(-r, -0.1f, -0.1f);
        smax = Vector3f(r, 0.1f, 0.1f);
        break;
    case kShapeDonut:
    {
        // The tube is centred on the ring, so radius 1 and donutRadius 0.2 reach 1.2 sideways and
        // 0.2 up and down.
        const float outer = r + donutRadius;
        smin = Vector3f(-outer, -outer, -donutRadius);
        smax = Vector3f(outer, outer, donutRadius);
        break;
    }
    default:
        break; // the shell types keep the incoming box
    }
    // Only start positions are scaled; the direction ranges below stay unscaled, so travel
    // distances count in full.
    smin = Scaled(Scaled(smin, m_Scale), shapeScale);
    smax = Scaled(Scaled(smax, m_Scale), shapeScale);

    const Vector3f all(-1.0f, -1.0f, -1.0f);
    const Vector3f allMax(1.0f, 1.0f, 1.0f);
    const Vector3f coneMin(-s, -s, 0.0f);
    const Vector3f coneMax(s, s, 1.0f);
    const MinMaxAABB empty;
    Vector3f dmin = all;
    Vector3f dmax = allMax;
    if (randomDirectionAmount > 0.0f)
    {
        if (type == kShapeCone)
        {
            dmin = coneMin;
            dmax = coneMax;
        }
        else if (type == kShapeConeShell)
        {
            dmin = empty.m_Min;
            dmax = empty.m_Max;
        }
        else
        {
            // A random direction may point backwards: travel counts in both senses.
            nearDistance = std::fabs(nearDistance);
            farDistance = std::fabs(farDistance);
        }
    }
    else
    {
        switch (type)
        {
        case kShapeHemisphere:
            // Only the lower limit changes: dmax keeps its 1 on every axis.
            dmin = Vector3f(-1.0f, -1.0f, 0.0f);
            break;
        case kShapeCone:
        case kShapeConeVolume:
            dmin = coneMin;
            dmax = coneMax;
            break;
        case kShapeBox:
        case kShapeBoxShell:
        case kShapeBoxEdge:
            dmin = Vector3f(0.0f, 0.0f, 0.0f);
            dmax = Vector3f(0.0f, 0.0f, 1.0f);
            break;
        case kShapeEdge:
            dmin = Vector3f(0.0f, 0.0f, 0.0f);
            dmax = Vector3f(0.0f, 1.0f, 0.0f);
            break;
        case kShapeSphereShell:
        case kShapeHemisphereShell:
        case kShapeConeShell:
        case kShapeConeVolumeShell:
        case kShapeCircleEdge:
            dmin = empty.m_Min;
            dmax = empty.m_Max;
            break;
        default:
            break;
        }
    }

    // Picking against the unmoved box keeps the start positions inside when travel leads away from
    // a side. For an unscaled box and farDistance 10, z runs from -0.5 to 10.5.
    const Vector3f min1 = PickMin(smin, smin + dmin * farDistance);
    const Vector3f max1 = PickMax(smax, smax + dmax * farDistance);
    const Vector3f nearA = dmin * nearDistance;
    const Vector3f nearB = dmax * nearDistance;
    // A negative nearDistance reverses the two products, so they are sorted before use. For a box
    // with nearDistance -2, z gives 0 and -2, hence lo -2 and hi 0.
    const Vector3f lo = PickMin(nearA, nearB);
    const Vector3f hi = PickMax(nearA, nearB);
    bounds.m_Min = PickMin(min1, lo);
    bounds.m_Max = PickMax(max1, hi);
}
