/*
 * Exercises the shape module's settings and its runtime state without storing anything. The tests
 * set fields directly, call one operation, and check what it changes and what it must leave alone:
 * construction and reset, clamping, copying, advancing the phases, seeding the random lanes and
 * computing bounds. Cached mesh data is state apart from the settings: it steers the clamping of
 * the material index and the bounds of mesh shapes, but is not carried along by a copy. Tests that
 * plant a cached mesh by hand must also take it out again.
 */
#include "Runtime/Particles/Modules/ShapeModule.h"

#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Meshes/Testing/MeshTestSupport.h"
#include "Runtime/Particles/ParticleMainSettings.h"
#include "Runtime/Particles/ParticlePlaybackState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// The returned pointer holds the mesh, and callers give its bare address to a module, so it has to
// outlive that use. A count of 0 is valid and gives a mesh without sub-meshes.
MeshPtr MeshWithSubMeshes(size_t count)
{
    MeshPtr mesh(Object::Produce<Mesh>());
    mesh->Reset();
    mesh->SetSubMeshCount(count);
    return mesh;
}

TEST(ShapeModuleSettings, ConstructionSeedsFixedLanesAndResetKeepsTheMeshSources)
{
    ShapeModule shape;
    EXPECT_TRUE(shape.enabled);
    EXPECT_EQ(0, shape.m_Mesh.GetInstanceID());
    EXPECT_EQ(nullptr, shape.m_CachedMesh);
    EXPECT_FALSE(shape.m_MeshUserNode.IsLinked());
    // The lanes are all alike after construction. They follow from a seed of 0 with each word
    // being 1812433253 times the one before plus 1: 0, 1, 0x6C078966, 0x714ACB3F. ResetSeed uses
    // the same rule but gives each lane its own start.
    for (int lane = 0; lane < 4; ++lane)
    {
        EXPECT_EQ(0u, shape.m_Random.x[lane]);
        EXPECT_EQ(1u, shape.m_Random.y[lane]);
        EXPECT_EQ(0x6C078966u, shape.m_Random.z[lane]);
        EXPECT_EQ(0x714ACB3Fu, shape.m_Random.w[lane]);
    }

    // From here each kind of state is moved off its initial value, so that what Reset restores can
    // be told from what it leaves untouched.
    shape.m_Mesh = PPtr<Mesh>(11);
    shape.m_MeshRenderer = PPtr<MeshRenderer>(12);
    shape.m_SkinnedMeshRenderer = PPtr<SkinnedMeshRenderer>(13);
    shape.enabled = false;
    shape.type = kShapeDonut;
    shape.radius.mode = kMultiModeLoop;
    shape.radius.speed.Reset(kMinMaxCurveTwoConstants, 4.0f);
    shape.m_RadiusPhase = 3.0f;
    shape.m_ArcPhasePrevious = 2.0f;
    shape.m_TotalTriangleArea = 9.0f;
    shape.m_CachedMeshBounds = AABB(Vector3f(1.0f, 1.0f, 1.0f), Vector3f(1.0f, 1.0f, 1.0f));
    shape.m_Triangles.push_back(ShapeTriangle{1.0f, 0, 1, 2, 0});
    shape.m_Random.x[2] = 77u;
    shape.Reset();

    EXPECT_TRUE(shape.enabled);
    EXPECT_EQ(kShapeCone, shape.type);
    EXPECT_EQ(kMultiModeRandom, shape.radius.mode);
    EXPECT_EQ(kMinMaxCurveConstant, shape.radius.speed.minMaxState);
    EXPECT_EQ(1.0f, shape.radius.speed.scalar);
    // Reset restores the settings but not the references, so the module still points at the same
    // mesh and renderers.
    EXPECT_EQ(11, shape.m_Mesh.GetInstanceID());
    EXPECT_EQ(12, shape.m_MeshRenderer.GetInstanceID());
    EXPECT_EQ(13, shape.m_SkinnedMeshRenderer.GetInstanceID());
    EXPECT_EQ(0.0f, shape.m_RadiusPhase);
    EXPECT_EQ(0.0f, shape.m_ArcPhasePrevious);
    // The summed area is cleared although one triangle stays in the array. The two agree again
    // only after a rebuild, so the array must not be used on the strength of its size alone.
    EXPECT_EQ(0.0f, shape.m_TotalTriangleArea);
    EXPECT_EQ(Vector3f(0.0f, 0.0f, 0.0f), shape.m_CachedMeshBounds.GetExtent());
    EXPECT_EQ(1u, shape.m_Triangles.size()) << "the cache arrays are left to the next rebuild";
    EXPECT_EQ(77u, shape.m_Random.x[2]) << "reset leaves the generator";
}

TEST(ShapeModuleSettings, CheckConsistencyBringsEverySettingIntoItsRange)
{
    // One setting pushed out of range, or to the edge of it, and the value expected after a single
    // check.
    struct Case
    {
        const char* name;
        void (*set)(ShapeModule&);
        bool (*holds)(const ShapeModule&);
    };
    // Lower bounds differ: radius and donut radius stop at 0.01, while arc, length and scale may
    // be 0. A NaN radius also has to end at 0.01, so the clamp must fall to the lower bound when a
    // comparison with NaN is false. Modes are left as they are, even at -4.
    const Case cases[] = {
        {"type above the last", [](ShapeModule& s) { s.type = 18; }, [](const ShapeModule& s) { return s.type == 17; }},
        {"negative type", [](ShapeModule& s) { s.type = -3; }, [](const ShapeModule& s) { return s.type == 0; }},
        {"a shell type stays in memory", [](ShapeModule& s) { s.type = kShapeConeShell; },
         [](const ShapeModule& s) { return s.type == kShapeConeShell; }},
        {"placement mode", [](ShapeModule& s) { s.placementMode = 7; },
         [](const ShapeModule& s) { return s.placementMode == kPlacementTriangle; }},
        {"negative placement mode", [](ShapeModule& s) { s.placementMode = -1; },
         [](const ShapeModule& s) { return s.placementMode == kPlacementVertex; }},
        {"angle above 90", [](ShapeModule& s) { s.angle = 120.0f; },
         [](const ShapeModule& s) { return s.angle == 90.0f; }},
        {"negative angle", [](ShapeModule& s) { s.angle = -5.0f; },
         [](const ShapeModule& s) { return s.angle == 0.0f; }},
        {"radius 0", [](ShapeModule& s) { s.radius.value = 0.0f; },
         [](const ShapeModule& s) { return s.radius.value == 0.01f; }},
        {"radius NaN", [](ShapeModule& s) { s.radius.value = std::nanf(""); },
         [](const ShapeModule& s) { return s.radius.value == 0.01f; }},
        {"radius spread", [](ShapeModule& s) { s.radius.spread = 2.0f; },
         [](const ShapeModule& s) { return s.radius.spread == 1.0f; }},
        {"the mode is not clamped", [](ShapeModule& s) { s.radius.mode = -4; },
         [](const ShapeModule& s) { return s.radius.mode == -4; }},
        {"radius thickness", [](ShapeModule& s) { s.radiusThickness = -1.0f; },
         [](const ShapeModule& s) { return s.radiusThickness == 0.0f; }},
        {"box thickness", [](ShapeModule& s) { s.boxThickness = Vector3f(-1.0f, 0.5f, 3.0f); },
         [](const ShapeModule& s) { return s.boxThickness == Vector3f(0.0f, 0.5f, 1.0f); }},
        {"length", [](ShapeModule& s) { s.length = -2.0f; }, [](const ShapeModule& s) { return s.length == 0.0f; }},
        {"arc above 360", [](ShapeModule& s) { s.arc.value = 400.0f; },
         [](const ShapeModule& s) { return s.arc.value == 360.0f; }},
        {"arc 0 stays", [](ShapeModule& s) { s.arc.value = 0.0f; },
         [](const ShapeModule& s) { return s.arc.value == 0.0f; }},
        {"arc spread", [](ShapeModule& s) { s.arc.spread = -0.5f; },
         [](const ShapeModule& s) { return s.arc.spread == 0.0f; }},
        {"donut radius", [](ShapeModule& s) { s.donutRadius = -1.0f; },
         [](const ShapeModule& s) { return s.donutRadius == 0.01f; }},
        {"direction amounts",
         [](ShapeModule& s)
         {
             // The two amounts leave the range of 0 to 1 at opposite ends, so one case covers both
             // bounds: 2 becomes 1 and -1 becomes 0.
             s.randomDirectionAmount = 2.0f;
             s.sphericalDirectionAmount = -1.0f;
         },
         [](const ShapeModule& s) { return s.randomDirectionAmount == 1.0f && s.sphericalDirectionAmount == 0.0f; }},
        {"random position has no upper bound", [](ShapeModule& s) { s.randomPositionAmount = 3.0f; },
         [](const ShapeModule& s) { return s.randomPositionAmount == 3.0f; }},
        {"negative random position", [](ShapeModule& s) { s.randomPositionAmount = -3.0f; },
         [](const ShapeModule& s) { return s.randomPositionAmount == 0.0f; }},
        {"scale", [](ShapeModule& s) { s.m_Scale = Vector3f(-1.0f, 2.0f, 0.0f); },
         [](const ShapeModule& s) { return s.m_Scale == Vector3f(0.0f, 2.0f, 0.0f); }},
        {"without a cached mesh the material index stays", [](ShapeModule& s) { s.m_MeshMaterialIndex = 5; },
         [](const ShapeModule& s) { return s.m_MeshMaterialIndex == 5; }},
    };
    for (const Case& c : cases)
    {
        // A new module for each case means the other settings are at their defaults, and a failure
        // points at the one that was set.
        ShapeModule shape;
        c.set(shape);
        shape.CheckConsistency();
        EXPECT_TRUE(c.holds(shape)) << c.name;
    }
}

TEST(ShapeModuleSettings, TheMaterialIndexIsClampedToTheCachedMeshsSubMeshes)
{
    struct Case
    {
        size_t subMeshes;
        int32_t index;
        int32_t expected;
    };
    // The upper bound is the sub-mesh count less one, and a value is moved by one bound at most.
    // With three sub-meshes 5 becomes 2. With none the upper bound is -1: index 2 drops to -1 and
    // is not raised again, while -2 is raised to 0 and is not lowered again.
    const Case cases[] = {{3, 5, 2}, {3, -1, 0}, {3, 1, 1}, {0, 2, -1}, {0, -2, 0}};
    for (const Case& c : cases)
    {
        MeshPtr mesh = MeshWithSubMeshes(c.subMeshes);
        // Confirms the count first, as the expected index is derived from it.
        ASSERT_EQ(c.subMeshes, mesh->GetSubMeshCount());
        ShapeModule shape;
        shape.m_CachedMesh = mesh.get();
        shape.m_MeshMaterialIndex = c.index;
        shape.CheckConsistency();
        EXPECT_EQ(c.expected, shape.m_MeshMaterialIndex) << c.subMeshes << " sub-meshes, index " << c.index;
        // The pointer was planted without linking the user node, so it is cleared before the
        // module and then the mesh go out of scope.
        shape.m_CachedMesh = nullptr;
    }
}

TEST(ShapeModuleSettings, ACopyStartsWithAnEmptyCacheAndAnAssignmentKeepsTheTargets)
{
    MeshPtr mesh = MeshWithSubMeshes(1);
    ShapeModule shape;
    shape.type = kShapeMesh;
    shape.m_CachedMesh = mesh.get();
    shape.m_TotalTriangleArea = 2.0f;
    shape.m_Triangles.push_back(ShapeTriangle{2.0f, 0, 1, 2, 0});
    // Links the module's node into the mesh's list of users. The link belongs to this one node, so
    // a copy has to start unlinked; a copied link would tie two nodes to one place in the list.
    mesh->AddUser(shape.m_MeshUserNode);

    ShapeModule copy(shape);
    EXPECT_EQ(kShapeMesh, copy.type);
    EXPECT_EQ(nullptr, copy.m_CachedMesh);
    EXPECT_EQ(0u, copy.m_Triangles.size());
    EXPECT_FALSE(copy.m_MeshUserNode.IsLinked());

    copy.type = kShapeBox;
    // The source has an empty cache at this point. Were the cache assigned too, the target would
    // lose its mesh and triangles while its node stayed linked to that mesh.
    shape = copy;
    EXPECT_EQ(kShapeBox, shape.type) << "the settings are assigned";
    EXPECT_EQ(mesh.get(), shape.m_CachedMesh) << "the cache is not";
    EXPECT_EQ(1u, shape.m_Triangles.size());
    EXPECT_TRUE(shape.m_MeshUserNode.IsLinked());
    // Undoes the link and the pointer made by hand above, before the locals are destroyed.
    shape.m_MeshUserNode.Unlink();
    shape.m_CachedMesh = nullptr;
}

TEST(ShapeModuleSettings, UpdateAdvancesBothPhasesByTheUpperSpeedAtTheCyclePosition)
{
    ParticleMainSettings settings;
    settings.lengthInSec = 4.0f;
    ParticlePlaybackState state;
    // One second into a cycle of four puts the curves at 0.25.
    state.cycleTime = 1.0f;

    ShapeModule shape;
    shape.radius.speed.Reset(kMinMaxCurveConstant, 2.0f);
    shape.Update(settings, state, 0.1f);
    // Two steps are needed to see the previous phase: each adds 2 * 0.1, so the phase is 0.4 and
    // the previous one holds the 0.2 from before the second step.
    shape.Update(settings, state, 0.1f);
    EXPECT_NEAR(0.4f, shape.m_RadiusPhase, 1e-6f);
    EXPECT_NEAR(0.2f, shape.m_RadiusPhasePrevious, 1e-6f);
    EXPECT_NEAR(0.2f, shape.m_ArcPhase, 1e-6f) << "the arc keeps its speed of 1";

    // Two constants give the upper; a ramp curve of 3 is 0.75 a quarter into the cycle.
    shape.radius.speed.Reset(kMinMaxCurveTwoConstants, 3.0f);
    // The lower constant is far from the upper one, so any mixing of the two would pull the phase
    // well away from 3.
    shape.radius.speed.minScalar = -5.0f;
    shape.arc.speed.Reset(kMinMaxCurveCurve, 3.0f);
    // The phases accumulate, so they are cleared to make the next step of one second show the
    // speed itself.
    shape.m_RadiusPhase = 0.0f;
    shape.m_ArcPhase = 0.0f;
    shape.Update(settings, state, 1.0f);
    EXPECT_NEAR(3.0f, shape.m_RadiusPhase, 1e-6f);
    EXPECT_NEAR(0.75f, shape.m_ArcPhase, 1e-5f);
}

TEST(ShapeModuleSettings, ResetSeedSeedsFourLanesFromTheSystemSeedAndClearsThePhases)
{
    ParticleMainSettings settings;
    settings.randomSeed = 1000u;
    ShapeModule shape;
    shape.m_RadiusPhase = 1.0f;
    shape.m_ArcPhase = 2.0f;
    shape.m_ArcPhasePrevious = 3.0f;
    shape.ResetSeed(settings);
    for (uint32_t lane = 0; lane < 4; ++lane)
    {
        // The lanes start 367 apart: 1000, 1367, 1734 and 2101. The other words are chained from x
        // in unsigned arithmetic, which wraps modulo 2^32; the generator has to wrap in the same
        // way to match.
        const uint32_t x = 1000u + 367u * lane;
        const uint32_t y = 1812433253u * x + 1u;
        const uint32_t z = 1812433253u * y + 1u;
        EXPECT_EQ(x, shape.m_Random.x[lane]);
        EXPECT_EQ(y, shape.m_Random.y[lane]);
        EXPECT_EQ(z, shape.m_Random.z[lane]);
        EXPECT_EQ(1812433253u * z + 1u, shape.m_Random.w[lane]);
    }
    EXPECT_EQ(0.0f, shape.m_RadiusPhase);
    EXPECT_EQ(0.0f, shape.m_ArcPhase);
    EXPECT_EQ(0.0f, shape.m_ArcPhasePrevious);
}

TEST(ShapeModuleSettings, EachShapeWidensTheBoundsByItsBoxAndItsStartDirections)
{
    // A shape, the distances its particles may travel along their start direction, and the box
    // expected from both.
    struct Case
    {
        const char* name;
        void (*set)(ShapeModule&);
        Vector3f shapeScale;
        float nearDistance, farDistance;
        Vector3f min, max;
    };
    const Vector3f one(1.0f, 1.0f, 1.0f);
    // Turns 25 degrees, the angle a new module has, into radians. The sine is about 0.423 and the
    // cosine about 0.906, so a cone with radius 1 and a travel of 2 reaches about 1.845 sideways.
    const float sin25 = std::sin(25.0f * 2.0f * 3.1415927f / 360.0f);
    const float cos25 = std::cos(25.0f * 2.0f * 3.1415927f / 360.0f);
    // Travel is added only where a shape sends particles. A sphere of radius 1 with a far distance
    // of 5 reaches 6 on all sides, whereas a box emits along z, so only its upper z grows, from
    // 0.5 to 5.5. A cone volume adds its length of 5 along the slope even with no travel.
    const Case cases[] = {
        {"sphere", [](ShapeModule& s) { s.type = kShapeSphere; }, one, 0.0f, 5.0f, Vector3f(-6, -6, -6),
         Vector3f(6, 6, 6)},
        {"box", [](ShapeModule& s) { s.type = kShapeBox; }, one, 0.0f, 5.0f, Vector3f(-0.5f, -0.5f, -0.5f),
         Vector3f(0.5f, 0.5f, 5.5f)},
        {"hemisphere", [](ShapeModule& s) { s.type = kShapeHemisphere; }, one, 0.0f, 1.0f, Vector3f(-2, -2, 0),
         Vector3f(2, 2, 2)},
        {"cone", [](ShapeModule& s) { s.type = kShapeCone; }, one, 0.0f, 2.0f,
         Vector3f(-1.0f - 2.0f * sin25, -1.0f - 2.0f * sin25, 0.0f),
         Vector3f(1.0f + 2.0f * sin25, 1.0f + 2.0f * sin25, 2.0f)},
        {"cone volume", [](ShapeModule& s) { s.type = kShapeConeVolume; }, one, 0.0f, 0.0f,
         Vector3f(-1.0f - 5.0f * sin25, -1.0f - 5.0f * sin25, 0.0f),
         Vector3f(1.0f + 5.0f * sin25, 1.0f + 5.0f * sin25, 5.0f * cos25)},
        {"circle", [](ShapeModule& s) { s.type = kShapeCircle; }, one, 0.0f, 0.0f, Vector3f(-1, -1, -0.1f),
         Vector3f(1, 1, 0.1f)},
        {"edge", [](ShapeModule& s) { s.type = kShapeEdge; }, one, 0.0f, 3.0f, Vector3f(-1, -0.1f, -0.1f),
         Vector3f(1, 3.1f, 0.1f)},
        {"donut", [](ShapeModule& s) { s.type = kShapeDonut; }, one, 0.0f, 0.0f, Vector3f(-1.2f, -1.2f, -0.2f),
         Vector3f(1.2f, 1.2f, 0.2f)},
        {"scales multiply the box",
         [](ShapeModule& s)
         {
             s.type = kShapeBox;
             // The module's scale and the scale passed in are multiplied for each axis: the half
             // size of 0.5 becomes 0.5 * 2 = 1 in x and 0.5 * 3 = 1.5 in y.
             s.m_Scale = Vector3f(2.0f, 1.0f, 1.0f);
         },
         Vector3f(1.0f, 3.0f, 1.0f), 0.0f, 0.0f, Vector3f(-1.0f, -1.5f, -0.5f), Vector3f(1.0f, 1.5f, 0.5f)},
        {"a shell type keeps the incoming box", [](ShapeModule& s) { s.type = kShapeSphereShell; }, one, 0.0f, 5.0f,
         Vector3f(-3, -3, -3), Vector3f(3, 3, 3)},
        {"a random direction keeps the cone's directions",
         [](ShapeModule& s)
         {
             s.type = kShapeCone;
             s.randomDirectionAmount = 0.5f;
         },
         one, 0.0f, 2.0f, Vector3f(-1.0f - 2.0f * sin25, -1.0f - 2.0f * sin25, 0.0f),
         Vector3f(1.0f + 2.0f * sin25, 1.0f + 2.0f * sin25, 2.0f)},
        {"a random direction travels both ways",
         [](ShapeModule& s)
         {
             s.type = kShapeSphere;
             // With a random direction a particle can move either way, so the larger magnitude of
             // -2 and 3 counts on each side: 1 + 3 = 4.
             s.randomDirectionAmount = 0.5f;
         },
         one, -2.0f, 3.0f, Vector3f(-4, -4, -4), Vector3f(4, 4, 4)},
        {"the mesh shapes take the cached bounds",
         [](ShapeModule& s)
         {
             s.type = kShapeMesh;
             // The box is given as centre and extent: x runs from 1 - 1 = 0 to 1 + 1 = 2, and y
             // and z reach 2 and 3 to both sides.
             s.m_CachedMeshBounds = AABB(Vector3f(1.0f, 0.0f, 0.0f), Vector3f(1.0f, 2.0f, 3.0f));
         },
         one, 0.0f, 0.0f, Vector3f(0, -2, -3), Vector3f(2, 2, 3)},
    };
    for (const Case& c : cases)
    {
        ShapeModule shape;
        c.set(shape);
        // The incoming box of 3 to each side tells replacing from merging. The donut ends at 1.2,
        // inside it, so its shape overwrites the box; a shell type has no box of its own and
        // leaves it at 3, ignoring the travel.
        MinMaxAABB bounds(Vector3f(-3, -3, -3), Vector3f(3, 3, 3));
        shape.CalculateBounds(bounds, c.shapeScale, c.nearDistance, c.farDistance);
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_NEAR(c.min[axis], bounds.m_Min[axis], 1e-5f) << c.name << " min axis " << axis;
            EXPECT_NEAR(c.max[axis], bounds.m_Max[axis], 1e-5f) << c.name << " max axis " << axis;
        }
    }
}
} // namespace
