/*
 * Checks where shapes built from formulas put new particles and which way they send them,
 * comparing fixed-seed emissions with values worked out by hand. Emitter is the usual path: the
 * constructor picks the shape and seeds the generator, a test sets the shape's fields, Emit clears
 * the storage and runs the placement, and Position, Velocity and AngleDegrees read the result
 * back. Settings have to be in place before Emit, as placement happens inside that call. Random
 * placement is judged by the share of samples below a threshold, while burst, loop and ping-pong
 * placement is compared with positions computed from the ordinal or the phase.
 */
#include "Runtime/Core/Math/EulerAngles.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Particles/Modules/ShapeModule.h"
#include "Runtime/Particles/ParticleMainSettings.h"
#include "Runtime/Particles/ParticlePlaybackState.h"
#include "Runtime/Particles/ParticleRandom.h"
#include "Runtime/Particles/ParticleStorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
const float kPi = 3.14159265f;

// One shape module emitting into a storage of its own from a fixed seed; positions and
// velocities start at zero, with 3D rotation and rotation axes kept.
struct Emitter
{
    ShapeModule shape;
    ParticleMainSettings main;
    ParticlePlaybackState state;
    ParticleStorage storage;
    Matrix4x4f simulation = Matrix4x4f::identity;

    explicit Emitter(int32_t type, uint32_t seed = 1234u)
    {
        shape.type = type;
        SeedRandom4(shape.m_Random, seed);
        storage.Enable3DRotation();
        storage.EnableAxisOfRotation();
    }

    // An emitCount of 0 stands for count; burst spread uses this number to divide its arc or edge.
    // The generator is not reseeded here, so a second call on one Emitter continues from the later
    // draws.
    void Emit(size_t count, uint64_t emitCount = 0, EmissionTiming timing = {0.0f, 0.0f}, bool axis = false)
    {
        // Placement works on groups of four, so 10 particles take 12 cleared slots while the size
        // stays 10. The clearing matters because placement adds to the stored position, and
        // leftovers would shift the result.
        const size_t padded = RoundUpToMultipleOf(count, 4);
        storage.Reserve(padded);
        storage.Resize(count);
        for (ParticleFloatTriple* t :
             {&storage.position, &storage.velocity, &storage.rotation, &storage.axisOfRotation})
            for (ParticleFloatArray* a : {&t->x, &t->y, &t->z})
                std::fill(a->data(), a->data() + padded, 0.0f);
        shape.PlaceNewParticles(main, state, storage, timing, simulation, 0, axis, emitCount != 0 ? emitCount : count);
    }
    Vector3f Position(size_t i) const
    {
        return Vector3f(storage.position.x[i], storage.position.y[i], storage.position.z[i]);
    }
    Vector3f Velocity(size_t i) const
    {
        return Vector3f(storage.velocity.x[i], storage.velocity.y[i], storage.velocity.z[i]);
    }
    // The angle of a point around z, in degrees in [0, 360).
    float AngleDegrees(size_t i) const
    {
        float a = std::atan2(storage.position.y[i], storage.position.x[i]) * 180.0f / kPi;
        // The margin keeps a point meant for angle 0 near 0: a rounding result of -0.001 is left
        // alone, where adding 360 would give 359.999 and fail the comparison with 0.
        if (a < -0.01f)
            a += 360.0f;
        return a;
    }
};

float Length(const Vector3f& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// The fraction of values below the threshold.
float FractionBelow(const std::vector<float>& values, float threshold)
{
    // The comparison is strict, and the list must not be empty because its size is the divisor.
    // For samples spread evenly over [lo, hi] the result should come near (threshold - lo) / (hi -
    // lo), which is how the tests check a distribution.
    size_t n = 0;
    for (float v : values)
        n += v < threshold ? 1 : 0;
    return static_cast<float>(n) / static_cast<float>(values.size());
}

// One shape and its settings for the draw count test. The mode is given to both the arc and the
// radius, because circles, cones and donuts follow the arc's mode while the edge follows the
// radius's.
struct DrawCase
{
    const char* name;
    int32_t type;
    int32_t mode;
    float randomDirection;
    float randomPosition;
    int drawsPerGroup;
};

// The generator advances by exactly the draws each shape makes per group, the finishing step's
// included: the order of draws is what a fixed seed reproduces.
TEST(ShapeEmission, EachShapeDrawsItsCountPerGroup)
{
    // The rows show how the counts add up: a random cone takes 2 draws and a looping one 1, since
    // the phase replaces the arc's draw, and a random direction adds 2 to the random cone for 4.
    // The rows that place nothing take 0 even with both finishing amounts at 0.5.
    const DrawCase cases[] = {
        {"sphere", kShapeSphere, 0, 0.0f, 0.0f, 3},
        {"hemisphere, random position", kShapeHemisphere, 0, 0.0f, 0.5f, 5},
        {"box, random direction", kShapeBox, 0, 0.5f, 0.0f, 5},
        {"box shell", kShapeBoxShell, 0, 0.0f, 0.0f, 7},
        {"box edge", kShapeBoxEdge, 0, 0.0f, 0.0f, 7},
        {"cone random", kShapeCone, kMultiModeRandom, 0.0f, 0.0f, 2},
        {"cone loop", kShapeCone, kMultiModeLoop, 0.0f, 0.0f, 1},
        {"cone random, direction disc", kShapeCone, kMultiModeRandom, 0.5f, 0.0f, 4},
        {"cone volume random, random direction", kShapeConeVolume, kMultiModeRandom, 0.5f, 0.0f, 5},
        {"cone volume burst", kShapeConeVolume, kMultiModeBurstSpread, 0.0f, 0.0f, 2},
        {"circle random", kShapeCircle, kMultiModeRandom, 0.0f, 0.0f, 2},
        {"circle ping-pong", kShapeCircle, kMultiModePingPong, 0.0f, 0.0f, 1},
        {"edge random", kShapeEdge, kMultiModeRandom, 0.0f, 0.0f, 1},
        {"edge loop", kShapeEdge, kMultiModeLoop, 0.0f, 0.0f, 0},
        {"donut random", kShapeDonut, kMultiModeRandom, 0.0f, 0.0f, 3},
        {"donut, an unknown mode is burst spread", kShapeDonut, 7, 0.0f, 0.0f, 2},
        {"an unconverted shell type", kShapeSphereShell, 0, 0.5f, 0.5f, 0},
        {"past the last type", kShapeTypeCount, 0, 0.5f, 0.5f, 0},
        {"a mesh without a cache", kShapeMesh, 0, 0.5f, 0.5f, 0},
    };
    for (const DrawCase& c : cases)
    {
        Emitter e(c.type);
        e.shape.arc.mode = c.mode;
        e.shape.radius.mode = c.mode;
        e.shape.randomDirectionAmount = c.randomDirection;
        e.shape.randomPositionAmount = c.randomPosition;
        RandomState4 expected = e.shape.m_Random;
        uint32_t word[4];
        // Ten particles make three groups, and the half-filled last one still draws in full: a
        // sphere takes 3 * 3 = 9 draws.
        for (int i = 0; i < 3 * c.drawsPerGroup; ++i)
            RandomNext4(expected, word);
        e.Emit(10);
        for (int lane = 0; lane < 4; ++lane)
        {
            EXPECT_EQ(expected.w[lane], e.shape.m_Random.w[lane]) << c.name;
            EXPECT_EQ(expected.x[lane], e.shape.m_Random.x[lane]) << c.name;
        }
        // A shape that draws nothing here should also leave its particles at zero. The looping
        // edge is the exception, as it places particles from the phase without drawing.
        if (c.drawsPerGroup == 0 && c.type != kShapeEdge)
        {
            for (size_t i = 0; i < 10; ++i)
            {
                EXPECT_EQ(0.0f, Length(e.Position(i))) << c.name;
                EXPECT_EQ(0.0f, Length(e.Velocity(i))) << c.name;
            }
        }
    }
}

// Emitters a and b share a seed and must agree exactly. Thirteen particles cover three full groups
// and a partial one, and the random position brings the finishing draws into the comparison.
TEST(ShapeEmission, TheSameSeedPlacesTheSameParticles)
{
    for (int32_t type : {kShapeSphere, kShapeBoxEdge, kShapeCone, kShapeDonut})
    {
        Emitter a(type, 77u), b(type, 77u), c(type, 78u);
        for (Emitter* e : {&a, &b, &c})
        {
            e->shape.randomPositionAmount = 0.25f;
            e->Emit(13);
        }
        bool differs = false;
        for (size_t i = 0; i < 13; ++i)
        {
            EXPECT_EQ(a.Position(i), b.Position(i)) << type;
            EXPECT_EQ(a.Velocity(i), b.Velocity(i)) << type;
            differs = differs || !(a.Position(i) == c.Position(i));
        }
        EXPECT_TRUE(differs) << type;
    }
}

TEST(ShapeEmission, EmissionStartsAtTheFirstIndexAndAddsToThePosition)
{
    Emitter e(kShapeBox);
    e.storage.Reserve(8);
    e.storage.Resize(6);
    for (size_t i = 0; i < 8; ++i)
    {
        e.storage.position.x.data()[i] = 10.0f;
        e.storage.position.y.data()[i] = 0.0f;
        e.storage.position.z.data()[i] = 0.0f;
    }
    e.shape.PlaceNewParticles(e.main, e.state, e.storage, {0.0f, 0.0f}, e.simulation, 2, false, 4);
    EXPECT_EQ(10.0f, e.storage.position.x[0]);
    EXPECT_EQ(10.0f, e.storage.position.x[1]);
    // The box adds an offset between -0.5 and 0.5 to the 10 already stored; overwriting would
    // leave a value near 0.
    for (size_t i = 2; i < 6; ++i)
        EXPECT_NEAR(10.0f, e.storage.position.x[i], 0.5f);
    // Starting at index 6 with a size of 6 leaves nothing to place. The generator must not move
    // then, or later emissions from the same seed would change.
    const RandomState4 before = e.shape.m_Random;
    e.shape.PlaceNewParticles(e.main, e.state, e.storage, {0.0f, 0.0f}, e.simulation, 6, false, 0);
    EXPECT_EQ(before.w[0], e.shape.m_Random.w[0]);
}

TEST(ShapeEmission, SpheresFillTheirShellEvenlyAndLeaveOutward)
{
    // Thickness 0: the surface; 1: the volume down to the cube root of 0.01 of the radius.
    Emitter surface(kShapeSphere);
    surface.shape.radius.value = 2.0f;
    surface.shape.radiusThickness = 0.0f;
    surface.Emit(400);
    for (size_t i = 0; i < 400; ++i)
    {
        EXPECT_NEAR(2.0f, Length(surface.Position(i)), 2e-3f);
        const Vector3f out = surface.Position(i) / Length(surface.Position(i));
        EXPECT_NEAR(1.0f, Dot(out, surface.Velocity(i)), 1e-4f);
    }

    Emitter volume(kShapeSphere);
    volume.shape.radiusThickness = 1.0f;
    volume.Emit(20000);
    std::vector<float> cubes, zs;
    for (size_t i = 0; i < 20000; ++i)
    {
        const float r = Length(volume.Position(i));
        EXPECT_GE(r, 0.2154f * 0.99f);
        EXPECT_LE(r, 1.0f + 1e-3f);
        // The volume inside a radius grows with its cube, so an even filling makes the cubes
        // uniform, while the radii themselves crowd towards the surface.
        cubes.push_back(r * r * r);
        zs.push_back(volume.Position(i).z / r);
    }
    // r^3 uniform on [0.01, 1] (volume), the polar cosine uniform on [-1, 1] (area).
    for (float q : {0.25f, 0.5f, 0.75f})
    {
        // For q = 0.5 the expected share is 0.49 / 0.99, about 0.495. The polar cosine is tested
        // at 2q - 1, so q = 0.25 looks at z below -0.5 and again expects 0.25. With 20000 samples
        // the standard deviation is below 0.004, well inside 0.02.
        EXPECT_NEAR((q - 0.01f) / 0.99f, FractionBelow(cubes, q), 0.02f) << q;
        EXPECT_NEAR((q * 2.0f - 1.0f + 1.0f) / 2.0f, FractionBelow(zs, q * 2.0f - 1.0f), 0.02f) << q;
    }

    Emitter hemisphere(kShapeHemisphere);
    hemisphere.Emit(2000);
    float lowest = 1.0f;
    for (size_t i = 0; i < 2000; ++i)
        lowest = std::min(lowest, hemisphere.Position(i).z);
    EXPECT_GE(lowest, 0.0f);
}

TEST(ShapeEmission, BoxesFillTheCubeItsFacesOrItsEdges)
{
    Emitter box(kShapeBox);
    box.Emit(4000);
    std::vector<float> xs;
    for (size_t i = 0; i < 4000; ++i)
    {
        const Vector3f p = box.Position(i);
        EXPECT_LE(std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}), 0.5f);
        EXPECT_EQ(Vector3f(0.0f, 0.0f, 1.0f), box.Velocity(i));
        xs.push_back(p.x);
    }
    EXPECT_NEAR(0.25f, FractionBelow(xs, -0.25f), 0.03f);

    for (bool edges : {false, true})
    {
        Emitter e(edges ? kShapeBoxEdge : kShapeBoxShell);
        e.Emit(3000);
        int perAxis[3] = {0, 0, 0};
        for (size_t i = 0; i < 3000; ++i)
        {
            const float c[3] = {e.Position(i).x, e.Position(i).y, e.Position(i).z};
            // A shell point has one coordinate at exactly 0.5 or -0.5 and an edge point has two.
            // For an edge point, free ends up as the axis the edge runs along; four edges share
            // each axis, so 3000 points should split into about 1000 per axis.
            int onFace = 0, free = -1;
            for (int k = 0; k < 3; ++k)
            {
                if (std::fabs(c[k]) == 0.5f)
                    ++onFace;
                else
                    free = k;
            }
            EXPECT_EQ(edges ? 2 : 1, onFace) << i;
            if (edges && free >= 0)
                ++perAxis[free];
        }
        if (edges)
        {
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(1000, perAxis[k], 100) << k;
        }
    }

    // A full thickness on x scales x by a uniform factor: the shell's x faces reach inward.
    Emitter thick(kShapeBoxShell);
    thick.shape.boxThickness = Vector3f(1.0f, 0.0f, 0.0f);
    thick.Emit(3000);
    std::vector<float> faceX;
    for (size_t i = 0; i < 3000; ++i)
    {
        const Vector3f p = thick.Position(i);
        // With y and z both off the faces, the point can only have come from an x face. It cannot
        // be recognised by x itself, because the thickness has moved that away from 0.5.
        if (std::fabs(p.y) != 0.5f && std::fabs(p.z) != 0.5f)
            faceX.push_back(std::fabs(p.x));
    }
    // About 1000 of the 3000 points belong to the x faces. The assertion ends the test before a
    // short or empty list reaches the division in FractionBelow.
    ASSERT_GT(faceX.size(), 700u);
    EXPECT_NEAR(0.5f, FractionBelow(faceX, 0.25f), 0.06f);
}

TEST(ShapeEmission, ConesSpreadOverTheirBaseAndTiltByTheAngle)
{
    Emitter cone(kShapeCone);
    cone.shape.radius.value = 2.0f;
    cone.shape.radiusThickness = 1.0f;
    cone.shape.angle = 30.0f;
    cone.Emit(8000);
    std::vector<float> area;
    for (size_t i = 0; i < 8000; ++i)
    {
        const Vector3f p = cone.Position(i);
        const float r = Length(p) / 2.0f;
        EXPECT_EQ(0.0f, p.z);
        EXPECT_GE(r, 0.1f * 0.999f);
        area.push_back(r * r);
        // The direction tilts in proportion to the distance from the axis: sin(tilt) = r sin(30).
        const Vector3f v = cone.Velocity(i);
        // Before normalising, the direction is r sin 30 sideways and cos 30 along z. At the rim, r
        // = 1, its length is 1 and z is 0.866; at r = 0.1 the sideways part is 0.05 and z rises to
        // about 0.998.
        const float expectedZ = std::cos(30.0f * kPi / 180.0f);
        const float sideways = r * 0.5f;
        EXPECT_NEAR(expectedZ / std::sqrt(expectedZ * expectedZ + sideways * sideways), v.z, 1e-4f);
    }
    // Uniform over the base's area between 0.1 and 1 of the radius.
    EXPECT_NEAR((0.5f - 0.01f) / 0.99f, FractionBelow(area, 0.5f), 0.02f);

    // A cone of angle 0 leaves no room for tilt, so even a full random direction must keep the
    // velocity on +z.
    Emitter straight(kShapeCone);
    straight.shape.angle = 0.0f;
    straight.shape.randomDirectionAmount = 1.0f;
    straight.Emit(100);
    for (size_t i = 0; i < 100; ++i)
        EXPECT_NEAR(1.0f, straight.Velocity(i).z, 1e-6f);

    // The cone volume travels along each direction up to the length.
    Emitter volume(kShapeConeVolume);
    volume.shape.radiusThickness = 0.0f;
    volume.shape.angle = 45.0f;
    volume.shape.length = 3.0f;
    volume.Emit(2000);
    std::vector<float> heights;
    for (size_t i = 0; i < 2000; ++i)
    {
        const Vector3f p = volume.Position(i);
        const float rim = std::sqrt(p.x * p.x + p.y * p.y);
        // Thickness 0 starts the particles on the rim of radius 1, and at 45 degrees they move
        // outward as fast as they rise: after a distance of 2, z is 1.414 and the distance from
        // the axis is 2.414.
        EXPECT_NEAR(1.0f + p.z, rim, 2e-3f);
        heights.push_back(p.z / (3.0f * std::sqrt(0.5f)));
    }
    EXPECT_NEAR(0.5f, FractionBelow(heights, 0.5f), 0.04f);
}

TEST(ShapeEmission, CirclesDonutsAndEdgesKeepTheirBounds)
{
    // At a radius of 0.01, full thickness does not spread the particles inward. An inner bound of
    // a tenth of the radius, as for the larger cone below it in scale, would allow 0.001, which
    // the tolerance rejects.
    Emitter tiny(kShapeCircle);
    tiny.shape.radius.value = 0.01f;
    tiny.shape.radiusThickness = 1.0f;
    tiny.Emit(100);
    for (size_t i = 0; i < 100; ++i)
        EXPECT_NEAR(0.01f, Length(tiny.Position(i)), 1e-5f);

    Emitter donut(kShapeDonut);
    donut.shape.radius.value = 2.0f;
    donut.shape.donutRadius = 0.01f;
    donut.Emit(200);
    for (size_t i = 0; i < 200; ++i)
    {
        const Vector3f p = donut.Position(i);
        const float ring = std::sqrt(p.x * p.x + p.y * p.y);
        // In the tube's cross-section one coordinate is the ring distance minus 2 and the other is
        // z: a ring of 2.006 with z at 0.008 gives 0.01, and on the x axis the normal is then
        // (0.6, 0, 0.8).
        const float tube = std::sqrt((ring - 2.0f) * (ring - 2.0f) + p.z * p.z);
        EXPECT_NEAR(0.01f, tube, 1e-4f);
        // Leaving along the tube's outward normal.
        const Vector3f n((p.x / ring) * (ring - 2.0f) / tube, (p.y / ring) * (ring - 2.0f) / tube, p.z / tube);
        EXPECT_NEAR(1.0f, Dot(n, donut.Velocity(i)), 1e-3f);
    }

    Emitter edge(kShapeEdge);
    edge.shape.radius.value = 2.0f;
    edge.Emit(8000);
    std::vector<float> xs;
    for (size_t i = 0; i < 8000; ++i)
    {
        EXPECT_EQ(Vector3f(0.0f, 1.0f, 0.0f), edge.Velocity(i));
        xs.push_back(edge.Position(i).x);
    }
    EXPECT_LE(*std::max_element(xs.begin(), xs.end()), 2.0f);
    EXPECT_GE(*std::min_element(xs.begin(), xs.end()), -2.0f);
    for (float x : {-1.0f, 0.0f, 1.0f})
        EXPECT_NEAR((x + 2.0f) / 4.0f, FractionBelow(xs, x), 0.02f) << x;

    // Spread 0.5 of 2: steps of 1 along [0, 2], so x is -2 or 0, and +2 only for a draw of 0.
    Emitter stepped(kShapeEdge);
    stepped.shape.radius.value = 2.0f;
    stepped.shape.radius.spread = 0.5f;
    stepped.Emit(4000);
    int low = 0;
    for (size_t i = 0; i < 4000; ++i)
    {
        const float x = stepped.Position(i).x;
        EXPECT_TRUE(x == -2.0f || x == 0.0f) << x;
        low += x == -2.0f ? 1 : 0;
    }
    EXPECT_NEAR(2000, low, 150);
}

TEST(ShapeEmission, RandomArcsAreUniformAndSpreadQuantisesThem)
{
    Emitter half(kShapeCircle);
    half.shape.arc.value = 180.0f;
    half.shape.radiusThickness = 0.0f;
    half.Emit(8000);
    std::vector<float> angles;
    for (size_t i = 0; i < 8000; ++i)
        angles.push_back(half.AngleDegrees(i));
    EXPECT_LE(*std::max_element(angles.begin(), angles.end()), 180.01f);
    for (float a : {45.0f, 90.0f, 135.0f})
        EXPECT_NEAR(a / 180.0f, FractionBelow(angles, a), 0.02f) << a;

    Emitter quarters(kShapeCircle);
    quarters.shape.arc.spread = 0.25f;
    quarters.Emit(2000);
    int perQuarter[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 2000; ++i)
    {
        const float a = quarters.AngleDegrees(i);
        const float q = std::round(a / 90.0f);
        EXPECT_NEAR(q * 90.0f, a, 0.01f);
        // The remainder folds 4 back to 0, for a point just short of a full turn whose angle reads
        // as nearly 360.
        ++perQuarter[static_cast<int>(q) % 4];
    }
    for (int q : perQuarter)
        EXPECT_NEAR(500, q, 80);
}

struct BurstCase
{
    float arc;
    uint64_t count;
    std::vector<float> angles;
};

TEST(ShapeEmission, BurstSpreadSharesTheArcOutByOrdinal)
{
    // A full circle divides by the count, 360 / 4 = 90, since its end meets its start. A part arc
    // divides by the count less one, 180 / 3 = 60, so that both ends are used, and a burst of 1
    // stays at the start. The row of 6 runs past the first group of four, so the ordinal has to
    // carry on into the second.
    const BurstCase cases[] = {
        {360.0f, 4, {0.0f, 90.0f, 180.0f, 270.0f}},
        {180.0f, 4, {0.0f, 60.0f, 120.0f, 180.0f}},
        {90.0f, 1, {0.0f}},
        {360.0f, 6, {0.0f, 60.0f, 120.0f, 180.0f, 240.0f, 300.0f}},
    };
    for (const BurstCase& c : cases)
    {
        for (int32_t type : {kShapeCircle, kShapeCone, kShapeConeVolume, kShapeDonut})
        {
            Emitter e(type);
            e.shape.arc.value = c.arc;
            e.shape.arc.mode = kMultiModeBurstSpread;
            e.shape.radiusThickness = 0.0f;
            // Without tilt or length the cone volume's particles stay on the base, and thickness 0
            // puts them on its rim, so x and y show the arc angle alone.
            e.shape.angle = 0.0f;
            e.shape.length = 0.0f;
            e.Emit(c.angles.size(), c.count);
            for (size_t i = 0; i < c.angles.size(); ++i)
                EXPECT_NEAR(c.angles[i], e.AngleDegrees(i), 0.01f) << type << " arc " << c.arc << " #" << i;
        }
    }

    Emitter edge(kShapeEdge);
    edge.shape.radius.mode = kMultiModeBurstSpread;
    edge.Emit(5, 5);
    // The edge has two separate ends, like a part arc: five particles from -1 to 1 are 2 / 4 = 0.5
    // apart.
    const float xs[] = {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(xs[i], edge.Position(i).x, 1e-6f);
}

TEST(ShapeEmission, LoopAndPingPongFollowThePhaseOverTheStep)
{
    // A quarter turn in the step: births spread from the previous phase (age 1) to this one.
    Emitter loop(kShapeCircle);
    loop.shape.arc.mode = kMultiModeLoop;
    loop.shape.m_ArcPhasePrevious = 1.0f;
    loop.shape.m_ArcPhase = 1.25f;
    // The first timing value spaces the births by an eighth of the step, so particle i has an age
    // of i / 8. Whole turns drop out of the phase: particle 0 lands at 1.25, which is 90 degrees,
    // and particle 4 at 1.125, which is 45.
    loop.Emit(8, 8, {1.0f / 8.0f, 0.0f});
    for (size_t i = 0; i < 8; ++i)
        EXPECT_NEAR(90.0f - 90.0f * static_cast<float>(i) / 8.0f, loop.AngleDegrees(i), 0.01f) << i;

    // Ping-pong on a half arc: a = 1 stops just short of the far end, a = 2 is back at 0.
    struct PingPongCase
    {
        float phase;
        float expected;
    };
    // The phase is doubled and folded back at 1: 0.25 gives 0.5 on the way out, while 0.75 gives
    // 1.5 and folds to 0.5 on the way back, so both sit at 90 degrees.
    const PingPongCase cases[] = {{0.5f, 180.0f * 0.999999f}, {1.0f, 0.0f}, {0.25f, 90.0f}, {0.75f, 90.0f}};
    for (const PingPongCase& c : cases)
    {
        Emitter e(kShapeCircle);
        e.shape.arc.value = 180.0f;
        e.shape.arc.mode = kMultiModePingPong;
        e.shape.m_ArcPhase = c.phase;
        e.shape.m_ArcPhasePrevious = c.phase;
        e.Emit(4);
        EXPECT_NEAR(c.expected, e.AngleDegrees(0), 0.01f) << c.phase;
    }

    Emitter edge(kShapeEdge);
    edge.shape.radius.mode = kMultiModeLoop;
    edge.shape.m_RadiusPhase = 2.5f;
    edge.shape.m_RadiusPhasePrevious = 2.5f;
    edge.Emit(4);
    EXPECT_NEAR(2.0f * 0.5f - 1.0f, edge.Position(0).x, 1e-5f);
}

// An arc of 0 has nowhere to travel: every mode puts the particles at angle 0.
TEST(ShapeEmission, AZeroArcGivesAngleZeroInEveryMode)
{
    for (int32_t mode : {kMultiModeRandom, kMultiModeLoop, kMultiModePingPong, kMultiModeBurstSpread})
        for (float phase : {0.0f, 0.3f})
        {
            Emitter e(kShapeCircle);
            e.shape.arc.value = 0.0f;
            e.shape.arc.mode = mode;
            e.shape.radiusThickness = 0.0f;
            e.shape.m_ArcPhase = phase;
            e.shape.m_ArcPhasePrevious = phase * 0.5f;
            e.Emit(6, 6, {0.2f, 0.0f});
            for (size_t i = 0; i < 6; ++i)
            {
                EXPECT_NEAR(1.0f, e.Position(i).x, 1e-5f) << mode << " phase " << phase;
                EXPECT_NEAR(0.0f, e.Position(i).y, 1e-5f) << mode << " phase " << phase;
            }
        }
}

TEST(ShapeEmission, FinishingRandomisesTransformsAndWrites)
{
    // A random position of 0.5 moves each drawn point by exactly 0.5.
    Emitter plain(kShapeSphere, 5u), moved(kShapeSphere, 5u);
    moved.shape.randomPositionAmount = 0.5f;
    // The test depends on emitting a single group. The position draws come after the shape's own,
    // so by a second group the two generators would have parted and the points could not be
    // paired.
    plain.Emit(4);
    moved.Emit(4);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(0.5f, Length(moved.Position(i) - plain.Position(i)), 1e-4f);

    // Spherical direction 1 points every particle away from the centre.
    Emitter spherical(kShapeBox);
    spherical.shape.sphericalDirectionAmount = 1.0f;
    spherical.Emit(40);
    for (size_t i = 0; i < 40; ++i)
        EXPECT_NEAR(1.0f, Dot(spherical.Position(i) / Length(spherical.Position(i)), spherical.Velocity(i)), 1e-4f);

    // Random direction 1: the directions cover the sphere evenly.
    Emitter random(kShapeBox);
    random.shape.randomDirectionAmount = 1.0f;
    random.Emit(8000);
    std::vector<float> zs;
    for (size_t i = 0; i < 8000; ++i)
    {
        EXPECT_NEAR(1.0f, Length(random.Velocity(i)), 1e-4f);
        zs.push_back(random.Velocity(i).z);
    }
    // Slices of equal height cut equal areas from a sphere, so z is uniform on [-1, 1] and a
    // quarter of the directions lie below -0.5.
    EXPECT_NEAR(0.25f, FractionBelow(zs, -0.5f), 0.02f);
    EXPECT_NEAR(0.5f, FractionBelow(zs, 0.0f), 0.02f);

    // The shape matrix (position, rotation, scale times the shape scale) then the simulation's
    // rotation, whose translation is not used.
    Emitter moving(kShapeEdge);
    moving.shape.radius.mode = kMultiModeBurstSpread;
    moving.shape.m_Position = Vector3f(0.0f, 0.0f, 5.0f);
    moving.shape.m_Rotation = Vector3f(0.0f, 0.0f, 90.0f);
    moving.shape.m_Scale = Vector3f(2.0f, 1.0f, 1.0f);
    moving.state.shapeScale = Vector3f(1.5f, 1.0f, 1.0f);
    moving.simulation.MakeTRS(Vector3f(100.0f, 0.0f, 0.0f), QuaternionFromEuler(Vector3f(kPi / 2.0f, 0.0f, 0.0f)),
                              Vector3f(1.0f, 1.0f, 1.0f));
    moving.Emit(2, 2);
    // x = -1 on the edge, scaled to -3, turned about z to (0, -3, 0), moved to (0, -3, 5), then
    // turned about x: (0, -5, -3).
    const Vector3f p = moving.Position(0);
    EXPECT_NEAR(0.0f, p.x, 1e-4f);
    EXPECT_NEAR(-5.0f, p.y, 1e-4f);
    EXPECT_NEAR(-3.0f, p.z, 1e-4f);
    // The edge's (0, 1, 0) turned about z to (-1, 0, 0), which the x turn keeps.
    const Vector3f v = moving.Velocity(0);
    EXPECT_NEAR(-1.0f, v.x, 1e-4f);
    EXPECT_NEAR(0.0f, v.y, 1e-4f);
    EXPECT_NEAR(0.0f, v.z, 1e-4f);

    // A scale that flattens z bends (1, 0, 1) to (1, 0, 0) and turns (0, 0, 1) to nothing,
    // which falls back to +z.
    Emitter flat(kShapeBox);
    flat.shape.m_Scale = Vector3f(1.0f, 1.0f, 0.0f);
    flat.Emit(4);
    EXPECT_EQ(Vector3f(0.0f, 0.0f, 1.0f), flat.Velocity(0));
    Emitter bent(kShapeCone);
    bent.shape.arc.mode = kMultiModeBurstSpread;
    bent.shape.radiusThickness = 0.0f;
    bent.shape.angle = 45.0f;
    bent.shape.m_Scale = Vector3f(1.0f, 1.0f, 0.0f);
    bent.Emit(1, 1);
    // The cone's direction is about (0.707, 0, 0.707); once z is flattened it has to be normalised
    // again for x to reach 1.
    EXPECT_NEAR(1.0f, bent.Velocity(0).x, 1e-5f);
    EXPECT_NEAR(0.0f, bent.Velocity(0).z, 1e-5f);
}

TEST(ShapeEmission, AlignmentAndRotationAxisFollowTheDirection)
{
    struct AlignCase
    {
        int32_t type;
        float coneAngle;
        float pitch;
        float yaw;
    };
    // The box leaves along +z, a 180-degree cone along -z and the edge along +y (vertical).
    const AlignCase cases[] = {
        {kShapeBox, 0.0f, 0.0f, kPi},
        {kShapeCone, 180.0f, 0.0f, 0.0f},
        {kShapeEdge, 0.0f, -kPi / 2.0f, -kPi / 2.0f},
    };
    for (const AlignCase& c : cases)
    {
        Emitter e(c.type);
        e.shape.angle = c.coneAngle;
        e.shape.alignToDirection = true;
        e.Emit(4);
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_NEAR(c.pitch, e.storage.rotation.x[i], 1e-5f) << c.type;
            // Half a turn may come out as pi or -pi, which are the same yaw, so the size is
            // compared after taking on the expected sign.
            EXPECT_NEAR(c.yaw, std::fabs(e.storage.rotation.y[i]) * (c.yaw < 0.0f ? -1.0f : 1.0f), 1e-5f) << c.type;
        }
    }

    // Across the direction and z; for a direction along z, across the written position and z.
    Emitter edge(kShapeEdge);
    edge.Emit(4, 0, {0.0f, 0.0f}, true);
    for (size_t i = 0; i < 4; ++i)
    {
        // The axis is z cross direction: (0, 0, 1) x (0, 1, 0) is (-1, 0, 0). Swapping the
        // operands would flip the sign.
        EXPECT_NEAR(-1.0f, edge.storage.axisOfRotation.x[i], 1e-5f);
        EXPECT_NEAR(0.0f, edge.storage.axisOfRotation.y[i], 1e-5f);
    }
    Emitter box(kShapeBox);
    box.Emit(40, 0, {0.0f, 0.0f}, true);
    for (size_t i = 0; i < 40; ++i)
    {
        const Vector3f p = box.Position(i);
        const Vector3f axis(box.storage.axisOfRotation.x[i], box.storage.axisOfRotation.y[i],
                            box.storage.axisOfRotation.z[i]);
        // The box's direction is parallel to z, so the position takes its place in the cross
        // product: x = 0.3 and y = 0.4 give the axis (-0.8, 0.6, 0). Within 0.1 of the z axis the
        // expected axis is +y instead.
        if (p.x * p.x + p.y * p.y > 0.01f)
        {
            const float flat = std::sqrt(p.x * p.x + p.y * p.y);
            EXPECT_NEAR(-p.y / flat, axis.x, 1e-4f);
            EXPECT_NEAR(p.x / flat, axis.y, 1e-4f);
        }
        else
        {
            EXPECT_EQ(Vector3f(0.0f, 1.0f, 0.0f), axis);
        }
    }
    // Without the flag the axes stay as they were.
    Emitter untouched(kShapeEdge);
    untouched.Emit(4, 0, {0.0f, 0.0f}, false);
    EXPECT_EQ(0.0f, untouched.storage.axisOfRotation.x[0]);
}
} // namespace
