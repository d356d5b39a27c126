// The shape module's emission: the primitive shapes' routines, the arc and edge modes and the
// finishing step every routine ends a group with. Each routine reads its settings once, then
// walks the new particles four at a time; the order of its draws is part of what a fixed seed
// reproduces, so it never changes with a setting that only selects lanes.
#include "Runtime/Core/Math/EulerAngles.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Particles/Modules/ShapeModule.h"
#include "Runtime/Particles/ParticleMainSettings.h"
#include "Runtime/Particles/ParticlePlaybackState.h"
#include "Runtime/Particles/ParticleStorage.h"

#include <algorithm>
#include <cmath>

using namespace lanes;

namespace
{
const float kPi = 3.1415927f;
const float kTwoPi = 6.2831855f;

// A full 360 degrees gives 1 x 2 x kPi, the same float as kTwoPi, so an arc range and the phases
// scaled by kTwoPi agree on where a turn ends.
float DegreesToRadians(float degrees)
{
    return degrees / 360.0f * 2.0f * kPi;
}

// An angle of one draw u, (1 - u) x 2 pi, as the sphere and the random directions take it.
inline float4 DrawAngle(SimdRand& random)
{
    // One draw gives four lanes, each with its own angle: u = 0 is a whole turn, u = 0.25 is 1.5
    // pi and u = 1 is 0.
    const float4 u = random.Next01();
    return (Splat(1.0f) - u) * Splat(kTwoPi) + u * Splat(0.0f);
}

// A unit vector from two draws: z uniform on [-1, 1] and an angle around z.
inline void DrawUnitVector(SimdRand& random, float4& x, float4& y, float4& z)
{
    // Equal slices of z cover equal areas of a sphere, so an even z with an even angle has no
    // crowding at the poles. The z draw must stay ahead of the angle's to keep a seed's results.
    z = Splat(1.0f) - Splat(2.0f) * random.Next01();
    const float4 theta = DrawAngle(random);
    // The radius of the sphere's circle at height z: z = 0.6 gives 0.8.
    const float4 s = Sqrt(Splat(1.0f) - z * z);
    x = s * Cos(theta);
    y = s * Sin(theta);
}

// v / |v| where |v|^2 > 1e-30, else the fallback.
inline void Normalize(float4& x, float4& y, float4& z, float fx, float fy, float fz)
{
    const float4 len2 = x * x + y * y + z * z;
    const mask4 usable = len2 > Splat(1e-30f);
    // This is computed for every lane, short ones included; whatever the division leaves in a lane
    // of zero length is dropped by the selects below.
    const float4 inv = Reciprocal(Sqrt(len2));
    x = Select(usable, x * inv, Splat(fx));
    y = Select(usable, y * inv, Splat(fy));
    z = Select(usable, z * inv, Splat(fz));
}

// How one call walks an arc (in radians) or the edge (in length units).
struct ArcWalk
{
    float range;
    float spread;     // the parameter's spread, a fraction of the range
    float step;       // range x spread
    float inverse;    // 1 / range, 0 for a zero range
    float phase;      // the phase after this step, in the walk's units
    float phaseDelta; // the previous phase minus this one
    float burstScale; // range / the burst's divisor
    size_t firstIndex;
    float ageStep;
    float firstOffset;
};

// Works in whatever unit the caller uses, but range and both phases must share it: radians for the
// arc, lengths for the edge.
ArcWalk MakeArcWalk(const MultiModeParameter& p, float range, float phase, float previousPhase, bool fullCircle,
                    size_t firstIndex, const EmissionTiming& timing, uint64_t emitCount)
{
    ArcWalk w;
    w.range = range;
    w.spread = p.spread;
    w.step = range * p.spread;
    w.inverse = range != 0.0f ? 1.0f / range : 0.0f;
    w.phase = phase;
    // Stored as previous minus current so that an age of 0 lands on the current phase and an age
    // of 1 on the previous one.
    w.phaseDelta = previousPhase - phase;
    // A full circle ends where it starts, so its burst shares out the whole turn; anything else
    // puts its first and last particles on the two ends.
    uint64_t divisor = fullCircle ? emitCount : emitCount - 1;
    // With an emitCount of 0 the unsigned subtraction above wraps to a huge value, and with 1 it
    // gives 0; both end up with a divisor of 1.
    if (emitCount <= 1 || divisor == 0)
        divisor = 1;
    // Four particles on an open 180 degree arc divide by 3 and land on 0, 60, 120 and 180; on a
    // full circle they divide by 4 and land on 0, 90, 180 and 270, so none doubles up on the
    // start.
    w.burstScale = range * (1.0f / static_cast<float>(divisor));
    w.firstIndex = firstIndex;
    w.ageStep = timing.ageStep;
    w.firstOffset = timing.firstOffset;
    return w;
}

// The four lanes' ordinals in this call.
inline float4 Ordinals(const ArcWalk& w, size_t groupStart)
{
    // Counts from the first new particle, not from the start of the storage: with firstIndex 10,
    // the group at 18 holds ordinals 8 to 11.
    const float k = static_cast<float>(groupStart - w.firstIndex);
    return Splat(k) + Set(0.0f, 1.0f, 2.0f, 3.0f);
}

// v replaced by step x floor(v / step) when the step is above 0.
inline float4 Quantize(const ArcWalk& w, float4 v)
{
    // A spread of 0 means a continuous walk and must not reach the division. With a range of 360
    // degrees and a spread of 0.25 the step is 90, so 100 snaps down to 90.
    if (!(w.step > 0.0f))
        return v;
    const float4 s = Splat(w.step);
    return s * Floor(v / s);
}

// The phase each lane's birth falls on, between the previous and the current one.
inline float4 InterpolatedPhase(const ArcWalk& w, size_t groupStart)
{
    // The age is a fraction of the step just simulated. An ageStep of 0.1 and a firstOffset of 0.5
    // give ages 0.05, 0.15, 0.25 and 0.35, which spreads a frame's particles along the path
    // instead of stacking them on one point. The clamp keeps lanes from going past the previous
    // phase.
    const float4 age = Clamp01(Splat(w.ageStep) * (Splat(w.firstOffset) + Ordinals(w, groupStart)));
    return Splat(w.phase) + Splat(w.phaseDelta) * age;
}

// It has no general body, so a new mode needs its own specialisation before any routine can be
// built with it.
template <int Mode> float4 WalkValue(const ArcWalk& w, SimdRand& random, size_t groupStart);

// This is the only mode that takes a draw. The others leave the generator alone, so the same seed
// gives a routine's later draws different values once the mode is changed to or from random.
template <> float4 WalkValue<kMultiModeRandom>(const ArcWalk& w, SimdRand& random, size_t)
{
    return SampleArcValue(random, Splat(w.range), Splat(w.spread));
}

// A zero range has nowhere to travel: the loop stays at 0 as the other modes do.
template <> float4 WalkValue<kMultiModeLoop>(const ArcWalk& w, SimdRand&, size_t groupStart)
{
    if (w.range == 0.0f)
        return Splat(0.0f);
    // Snapping comes before wrapping, so the steps are counted along the unwrapped phase.
    float4 v = Quantize(w, InterpolatedPhase(w, groupStart));
    const float4 range = Splat(w.range);
    // Truncation keeps the sign of the remainder, so a negative phase needs one range added. With
    // a range of 2, a value of 5 becomes 1, and -0.5 stays -0.5 here and becomes 1.5 on the next
    // line.
    v = v - range * Trunc(v * Splat(w.inverse));
    return v + Select(v < Splat(0.0f), range, Splat(0.0f));
}

// Back and forth: a full range travelled ends just short of the far end, two come back to 0.
template <> float4 WalkValue<kMultiModePingPong>(const ArcWalk& w, SimdRand&, size_t groupStart)
{
    if (w.range == 0.0f)
        return Splat(0.0f);
    const float4 v = Quantize(w, InterpolatedPhase(w, groupStart));
    // Travel is measured in ranges and folded to a period of two. With a range of 2 and v = 3, a
    // and m are 1.5, which is on the way back, so the value is about 0.5 x 2 = 1.
    const float4 a = v * Splat(w.inverse);
    float4 m = Abs(a - Splat(2.0f) * Trunc(a * Splat(0.5f)));
    // At exactly one range m is 1, and the last line's floor would turn that into 0 and throw the
    // particle back to the start. The small subtraction keeps it at 0.999999 of the range.
    m = Select(m >= Splat(1.0f), Splat(2.0f) - m - Splat(0.000001f), m);
    return Splat(w.range) * (m - Floor(m));
}

template <> float4 WalkValue<kMultiModeBurstSpread>(const ArcWalk& w, SimdRand&, size_t groupStart)
{
    // The phase plays no part: only the ordinal counts. Five particles on an open 180 degree arc
    // fall on 0, 45, 90, 135 and 180; a spread of 0.5 snaps them to 0, 0, 90, 90 and 180.
    return Quantize(w, Splat(w.burstScale) * Ordinals(w, groupStart));
}

// What every routine hands on to the finishing step.
struct FinishContext
{
    // This and the two pointers below are borrowed from PlaceNewParticles' arguments, so a context
    // must not outlive that call. The shape matrix is built there and held by value.
    const Matrix4x4f* simulationRotation;
    Matrix4x4f shapeMatrix;
    ParticleStorage* particles;
    const ParticlePlaybackState* playbackState;
    float randomDirection;
    float sphericalDirection;
    float randomPosition;
    uint32_t flags;
    size_t firstIndex;
    // The end index of the walk, which is the storage's whole particle count and not the number of
    // new ones.
    size_t count;
};

// Runs fill(random, groupStart, group) then the finishing step over every group of the call.
template <typename Fill> void WalkGroups(const FinishContext& c, SimdRand& random, float randomDirection, Fill fill)
{
    // The last group is filled and stored whole even when fewer than four particles remain. From
    // 10 to 16 the groups start at 10 and 14, and the second writes slots up to 17, so the arrays
    // need room for that. It also means the draws taken depend on the number of groups, not of
    // particles.
    for (size_t groupStart = c.firstIndex; groupStart < c.count; groupStart += 4)
    {
        ShapeGroup group;
        // The fill leaves a point and a direction in the shape's own space. The direction may have
        // any length, since FinishGroup normalises it first.
        fill(random, groupStart, group);
        ShapeModule::FinishGroup(*c.simulationRotation, c.shapeMatrix, *c.particles, *c.playbackState, groupStart,
                                 group, random, randomDirection, c.sphericalDirection, c.randomPosition, c.flags);
    }
}

struct SphereSettings
{
    float radius;
    // This bounds the cube of the distance, not the distance: an inner of 0.125 puts the nearest
    // points at half the radius.
    float inner; // max(1 - thickness, 0.01)
    bool hemisphere;
};

void EmitSphere(const FinishContext& c, SimdRand& random, const SphereSettings& s)
{
    const float4 radius = Splat(s.radius), inner = Splat(s.inner), one = Splat(1.0f);
    WalkGroups(c, random, c.randomDirection,
               [&](SimdRand& r, size_t, ShapeGroup& g)
               {
                   const float4 z = one - Splat(2.0f) * r.Next01();
                   const float4 beta = DrawAngle(r);
                   // The cube root of a uniform value spreads the points evenly through the shell's volume.
                   const float4 distance = radius * CubeRoot(Lerp(one, inner, r.Next01()));
                   // The ring and z make a unit vector, which the distance then scales.
                   const float4 ring = Sqrt(one - z * z);
                   g.px = distance * ring * Cos(beta);
                   g.py = distance * ring * Sin(beta);
                   g.pz = distance * z;
                   // Folding the lower half upward keeps the points evenly spread and takes the
                   // same three draws as the full sphere.
                   if (s.hemisphere)
                       g.pz = Abs(g.pz);
                   // The direction is copied after the fold, so it points outward from the centre
                   // in the hemisphere too. A radius of 0 gives a zero vector, which FinishGroup
                   // turns into z.
                   g.dx = g.px;
                   g.dy = g.py;
                   g.dz = g.pz;
               });
}

void EmitBox(const FinishContext& c, SimdRand& random)
{
    const float4 half = Splat(0.5f);
    WalkGroups(c, random, c.randomDirection,
               [&](SimdRand& r, size_t, ShapeGroup& g)
               {
                   // The cube always has sides of 1 around the origin; the box's real size comes
                   // from the scale in the shape matrix.
                   g.px = half - r.Next01();
                   g.py = half - r.Next01();
                   g.pz = half - r.Next01();
                   g.dx = Splat(0.0f);
                   g.dy = Splat(0.0f);
                   g.dz = Splat(1.0f);
               });
}

// A face (shell) or an edge (edge) of the unit cube, pulled inward by up to the thickness.
void EmitBoxSurface(const FinishContext& c, SimdRand& random, const Vector3f& thickness, bool edges)
{
    const float4 half = Splat(0.5f), zero = Splat(0.0f), one = Splat(1.0f);
    WalkGroups(c, random, c.randomDirection,
               [&](SimdRand& r, size_t, ShapeGroup& g)
               {
                   float4 p[3];
                   for (int i = 0; i < 3; ++i)
                       p[i] = half - r.Next01();
                   // One word per lane picks axis 0, 1 or 2, so the three axes are equally likely
                   // whatever the box's scale.
                   const float4 axis = ToFloat(Modulo(r.NextWord(), 3u));
                   for (int i = 0; i < 3; ++i)
                   {
                       const mask4 onAxis = axis == Splat(static_cast<float>(i));
                       // The coordinate's sign chooses the side. With axis 0 and the point (0.1,
                       // -0.3, 0.4), the shell gives (0.5, -0.3, 0.4) and the edge gives (0.1,
                       // -0.5, 0.5).
                       const float4 pushed = Select(p[i] < zero, -half, half);
                       // The shell pushes the chosen axis to a face; the edge pushes the other two.
                       p[i] = edges ? Select(onAxis, p[i], pushed) : Select(onAxis, pushed, p[i]);
                   }
                   const float t[3] = {thickness.x, thickness.y, thickness.z};
                   // All three draws are taken even at a thickness of 0, where the factor is 1, so
                   // changing the thickness does not shift later draws.
                   for (int i = 0; i < 3; ++i)
                       p[i] = p[i] * (one - r.Next01() * Splat(t[i]));
                   g.px = p[0];
                   g.py = p[1];
                   g.pz = p[2];
                   g.dx = zero;
                   g.dy = zero;
                   g.dz = one;
               });
}

struct ConeSettings
{
    float radius;
    float inner; // max(1 - thickness, 0.01)
    float sinAngle;
    float cosAngle;
    float length;
    // Used by EmitCone alone; EmitConeVolume leaves the random direction to FinishGroup.
    float randomDirection;
};

template <int Mode> void EmitCone(const FinishContext& c, SimdRand& random, const ArcWalk& arc, const ConeSettings& s)
{
    const float4 radius = Splat(s.radius), inner = Splat(s.inner), one = Splat(1.0f);
    const float4 sinAngle = Splat(s.sinAngle), cosAngle = Splat(s.cosAngle), amount = Splat(s.randomDirection);
    // When it is off, the two extra draws per group are skipped, so switching it on moves every
    // later draw.
    const bool randomise = s.randomDirection > 0.0f;
    // The cone randomises the point of its base disc that sets the tilt, not the direction.
    WalkGroups(c, random, 0.0f,
               [&](SimdRand& r, size_t groupStart, ShapeGroup& g)
               {
                   const float4 phi = WalkValue<Mode>(arc, r, groupStart);
                   // The square root spreads points evenly over the disc's area. The inner limit
                   // is therefore on the squared radius: 0.25 keeps points beyond half the radius.
                   const float4 rr = Sqrt(Lerp(one, inner, r.Next01()));
                   const float4 n = rr * Cos(phi), p = rr * Sin(phi);
                   float4 tn = n, tp = p;
                   if (randomise)
                   {
                       const float4 psi = DrawAngle(r);
                       const float4 rho = Sqrt(Lerp(one, Splat(0.01f), r.Next01()));
                       // The tilt point slides from the particle's own disc point towards a second
                       // random one; an amount of 1 replaces it fully. The position below still
                       // uses the first point.
                       tn = n + (rho * Cos(psi) - n) * amount;
                       tp = p + (rho * Sin(psi) - p) * amount;
                   }
                   g.px = radius * n;
                   g.py = radius * p;
                   g.pz = Splat(0.0f);
                   // The tilt grows with distance from the centre. At an angle of 30 degrees a rim
                   // point gets 0.5 across and 0.866 along z, the full 30 degrees; a point half
                   // way out gets 0.25 across, about 16 degrees.
                   g.dx = sinAngle * tn;
                   g.dy = sinAngle * tp;
                   g.dz = cosAngle;
               });
}

template <int Mode>
void EmitConeVolume(const FinishContext& c, SimdRand& random, const ArcWalk& arc, const ConeSettings& s)
{
    const float4 radius = Splat(s.radius), inner = Splat(s.inner), one = Splat(1.0f);
    const float4 sinAngle = Splat(s.sinAngle), cosAngle = Splat(s.cosAngle), length = Splat(s.length);
    WalkGroups(c, random, c.randomDirection,
               [&](SimdRand& r, size_t groupStart, ShapeGroup& g)
               {
                   const float4 phi = WalkValue<Mode>(arc, r, groupStart);
                   const float4 rr = Sqrt(Lerp(one, inner, r.Next01()));
                   const float4 n = rr * Cos(phi), p = rr * Sin(phi);
                   float4 dx = sinAngle * n, dy = sinAngle * p, dz = cosAngle;
                   const float4 travel = length * r.Next01();
                   const float4 len2 = dx * dx + dy * dy + dz * dz;
                   // The direction is shorter than 1 away from the rim, so it is normalised here
                   // to make travel a true distance along the slanted path. At 60 degrees on the
                   // rim, a travel of 5 rises only 2.5 in z. A direction of zero length leaves the
                   // point on the base.
                   const float4 along = Select(len2 > Splat(1e-30f), travel * Reciprocal(Sqrt(len2)), Splat(0.0f));
                   g.px = radius * n + dx * along;
                   g.py = radius * p + dy * along;
                   g.pz = dz * along;
                   g.dx = dx;
                   g.dy = dy;
                   g.dz = dz;
               });
}

template <int Mode>
void EmitCircle(const FinishContext& c, SimdRand& random, const ArcWalk& arc, float radius, float thickness)
{
    // The lower limit of 0.01 is a length here, whereas the sphere and the cones apply it to a
    // fraction before scaling by the radius.
    const float4 outer = Splat(radius), inner = Splat(std::max(radius * (1.0f - thickness), 0.01f));
    WalkGroups(c, random, c.randomDirection,
               [&](SimdRand& r, size_t groupStart, ShapeGroup& g)
               {
                   const float4 phi = WalkValue<Mode>(arc, r, groupStart);
                   // The distance itself is uniform, with no square root as in the cones, so
                   // points are denser towards the centre.
                   const float4 distance = Lerp(outer, inner, r.Next01());
                   g.px = distance * Cos(phi);
                   g.py = distance * Sin(phi);
                   g.pz = Splat(0.0f);
                   g.dx = g.px;
                   g.dy = g.py;
                   g.dz = g.pz;
               });
}

template <int Mode> void EmitEdge(const FinishContext& c, SimdRand& random, const ArcWalk& edge)
{
    const float4 radius = Splat(edge.range);
    WalkGroups(c, random, c.randomDirection,
               [&](SimdRand& r, size_t groupStart, ShapeGroup& g)
               {
                   const float4 t = WalkValue<Mode>(edge, r, groupStart);
                   // The walk covers 0 to the radius and is stretched to both sides of the origin:
                   // with a radius of 3, t = 0, 1.5 and 3 give -3, 0 and 3.
                   g.px = Splat(2.0f) * t - radius;
                   g.py = Splat(0.0f);
                   g.pz = Splat(0.0f);
                   g.dx = Splat(0.0f);
                   g.dy = Splat(1.0f);
                   g.dz = Splat(0.0f);
               });
}

struct DonutSettings
{
    float radius;
    float tube;
    float innerTube; // max(tube x (1 - thickness), 0.01)
};

template <int Mode> void EmitDonut(const FinishContext& c, SimdRand& random, const ArcWalk& arc, const DonutSettings& s)
{
    const float4 radius = Splat(s.radius), tube = Splat(s.tube), innerTube = Splat(s.innerTube);
    WalkGroups(c, random, c.randomDirection,
               [&](SimdRand& r, size_t groupStart, ShapeGroup& g)
               {
                   const float4 phi = WalkValue<Mode>(arc, r, groupStart);
                   const float4 psi = DrawAngle(r);
                   const float4 rho = Lerp(tube, innerTube, r.Next01());
                   const float4 cosPhi = Cos(phi), sinPhi = Sin(phi), cosPsi = Cos(psi), sinPsi = Sin(psi);
                   // This is the outward normal of the tube at angle psi, already of unit length,
                   // and it does not depend on rho.
                   g.dx = cosPhi * cosPsi;
                   g.dy = sinPhi * cosPsi;
                   g.dz = sinPsi;
                   // The distance from the z axis: a radius of 2 and a rho of 0.5 give 2.5 on the
                   // outer side and 1.5 on the inner side.
                   const float4 ring = radius + rho * cosPsi;
                   g.px = cosPhi * ring;
                   g.py = sinPhi * ring;
                   g.pz = rho * sinPsi;
               });
}

// Picks the routine of the walk's mode; anything but random, loop and ping-pong is burst spread.
template <template <int> class Routine, typename... Args> void ByMode(int32_t mode, Args&&... args)
{
    // The mode becomes a template argument here, once per call, so the loops over groups hold no
    // mode test. The arguments go on as references, so the draws a routine takes advance the
    // caller's generator.
    switch (mode)
    {
    case kMultiModeRandom:
        Routine<kMultiModeRandom>::Run(args...);
        break;
    case kMultiModeLoop:
        Routine<kMultiModeLoop>::Run(args...);
        break;
    case kMultiModePingPong:
        Routine<kMultiModePingPong>::Run(args...);
        break;
    default:
        Routine<kMultiModeBurstSpread>::Run(args...);
        break;
    }
}

// A function template cannot be a template template argument, so each routine is wrapped in a
// class template whose Run has the shape ByMode expects.
template <int Mode> struct ConeRoutine
{
    static void Run(const FinishContext& c, SimdRand& r, const ArcWalk& a, const ConeSettings& s)
    {
        EmitCone<Mode>(c, r, a, s);
    }
};
template <int Mode> struct ConeVolumeRoutine
{
    static void Run(const FinishContext& c, SimdRand& r, const ArcWalk& a, const ConeSettings& s)
    {
        EmitConeVolume<Mode>(c, r, a, s);
    }
};
template <int Mode> struct CircleRoutine
{
    static void Run(const FinishContext& c, SimdRand& r, const ArcWalk& a, float radius, float thickness)
    {
        EmitCircle<Mode>(c, r, a, radius, thickness);
    }
};
template <int Mode> struct EdgeRoutine
{
    static void Run(const FinishContext& c, SimdRand& r, const ArcWalk& a) { EmitEdge<Mode>(c, r, a); }
};
template <int Mode> struct DonutRoutine
{
    static void Run(const FinishContext& c, SimdRand& r, const ArcWalk& a, const DonutSettings& s)
    {
        EmitDonut<Mode>(c, r, a, s);
    }
};

inline float4 LoadAt(const ParticleFloatArray& a, size_t i)
{
    return Load(a.data() + i);
}
inline void StoreAt(ParticleFloatArray& a, size_t i, float4 v)
{
    Store(a.data() + i, v);
}
} // namespace

float4 SampleArcValue(SimdRand& generator, float4 range, float4 spread)
{
    const float4 u = generator.Next01();
    const float4 step = range * spread;
    const float4 one = Splat(1.0f);
    // Range and spread may differ per lane, so stepping is decided lane by lane and both results
    // are computed.
    const mask4 stepped = step > Splat(0.0f);
    // Where the step is 0 the division is not used, and its lanes are masked out.
    const float4 safeStep = Select(stepped, step, one);
    // Rounding up counts a last partial step: a range of 1 with a spread of 0.3 has 4 steps, at 0,
    // 0.3, 0.6 and 0.9. With a spread of 0.25, u = 0.3 gives floor(4 x 0.7) = 2, so 0.5.
    const float4 steps = Ceil(range / safeStep);
    return Select(stepped, safeStep * Floor(steps * (one - u)), range * (one - u));
}

void ShapeModule::FinishGroup(const Matrix4x4f& simulationRotation, const Matrix4x4f& shapeMatrix,
                              ParticleStorage& particles, const ParticlePlaybackState&, size_t groupStart,
                              ShapeGroup& g, SimdRand& generator, float randomDirection, float sphericalDirection,
                              float randomPosition, uint32_t flags)
{
    Normalize(g.dx, g.dy, g.dz, 0.0f, 0.0f, 1.0f);
    // Each random amount takes its two draws only when it is above 0. This block must stay ahead
    // of the random position's, as both draw from the same generator.
    if (randomDirection > 0.0f)
    {
        float4 vx, vy, vz;
        DrawUnitVector(generator, vx, vy, vz);
        const float4 amount = Splat(randomDirection);
        // The blend is left unnormalised, since the direction is normalised again after the shape
        // matrix.
        g.dx = g.dx + (vx - g.dx) * amount;
        g.dy = g.dy + (vy - g.dy) * amount;
        g.dz = g.dz + (vz - g.dz) * amount;
    }
    if (sphericalDirection > 0.0f)
    {
        // The point is read before the random position moves it, so this direction leads away from
        // the shape's origin through the original point.
        float4 nx = g.px, ny = g.py, nz = g.pz;
        Normalize(nx, ny, nz, 0.0f, 0.0f, 1.0f);
        const float4 amount = Splat(sphericalDirection);
        g.dx = g.dx + (nx - g.dx) * amount;
        g.dy = g.dy + (ny - g.dy) * amount;
        g.dz = g.dz + (nz - g.dz) * amount;
    }
    if (randomPosition > 0.0f)
    {
        float4 vx, vy, vz;
        DrawUnitVector(generator, vx, vy, vz);
        const float4 amount = Splat(randomPosition);
        // The offset is added in the shape's space, so the shape's scale and rotation apply to it
        // as well.
        g.px = g.px + vx * amount;
        g.py = g.py + vy * amount;
        g.pz = g.pz + vz * amount;
    }

    // Both matrices are stored by columns: elements 0 to 2, 4 to 6 and 8 to 10 are the axes and 12
    // to 14 the translation.
    const float* m = shapeMatrix.m_Data;
    const float* s = simulationRotation.m_Data;
    // The shape's point, then the simulation's rotation of it.
    const float4 sx = Splat(m[0]) * g.px + Splat(m[4]) * g.py + Splat(m[8]) * g.pz + Splat(m[12]);
    const float4 sy = Splat(m[1]) * g.px + Splat(m[5]) * g.py + Splat(m[9]) * g.pz + Splat(m[13]);
    const float4 sz = Splat(m[2]) * g.px + Splat(m[6]) * g.py + Splat(m[10]) * g.pz + Splat(m[14]);
    // The simulation matrix's translation is left out, so only the shape's own offset is turned.
    const float4 wx = Splat(s[0]) * sx + Splat(s[4]) * sy + Splat(s[8]) * sz;
    const float4 wy = Splat(s[1]) * sx + Splat(s[5]) * sy + Splat(s[9]) * sz;
    const float4 wz = Splat(s[2]) * sx + Splat(s[6]) * sy + Splat(s[10]) * sz;
    // The point is added to what the position already holds, so the new particles' positions must
    // be set before this runs, and running it twice would shift them twice.
    StoreAt(particles.position.x, groupStart, LoadAt(particles.position.x, groupStart) + wx);
    StoreAt(particles.position.y, groupStart, LoadAt(particles.position.y, groupStart) + wy);
    StoreAt(particles.position.z, groupStart, LoadAt(particles.position.z, groupStart) + wz);

    // The shape's scale bends the direction too; a direction it flattens to nothing leaves along z.
    float4 ex = Splat(m[0]) * g.dx + Splat(m[4]) * g.dy + Splat(m[8]) * g.dz;
    float4 ey = Splat(m[1]) * g.dx + Splat(m[5]) * g.dy + Splat(m[9]) * g.dz;
    float4 ez = Splat(m[2]) * g.dx + Splat(m[6]) * g.dy + Splat(m[10]) * g.dz;
    Normalize(ex, ey, ez, 0.0f, 0.0f, 1.0f);
    // Unlike the position, the velocity is overwritten, with a direction of unit length before the
    // simulation's rotation. Any speed has to be applied afterwards.
    StoreAt(particles.velocity.x, groupStart, Splat(s[0]) * ex + Splat(s[4]) * ey + Splat(s[8]) * ez);
    StoreAt(particles.velocity.y, groupStart, Splat(s[1]) * ex + Splat(s[5]) * ey + Splat(s[9]) * ez);
    StoreAt(particles.velocity.z, groupStart, Splat(s[2]) * ex + Splat(s[6]) * ey + Splat(s[10]) * ez);

    if ((flags & kShapeFinishAlignToDirection) && particles.uses3DRotation)
    {
        // The angles come from the direction in the shape's own space, before either matrix.
        const float4 flat2 = g.dx * g.dx + g.dz * g.dz;
        const mask4 vertical = flat2 <= Splat(1e-30f);
        // Straight up or down has no heading: both turns are a quarter, against the direction.
        const float4 quarter = Select(g.dy > Splat(0.0f), Splat(-0.5f * kPi), Splat(0.5f * kPi));
        const float4 pitch = Select(vertical, quarter, Atan2(-g.dy, Sqrt(flat2)));
        // The heading is measured from -z: a direction along -z gives 0, along +x a quarter turn
        // and along +z half a turn. Both angles are in radians and are added to the rotation
        // already stored.
        const float4 yaw = Select(vertical, quarter, Atan2(g.dx, -g.dz));
        StoreAt(particles.rotation.x, groupStart, LoadAt(particles.rotation.x, groupStart) + pitch);
        StoreAt(particles.rotation.y, groupStart, LoadAt(particles.rotation.y, groupStart) + yaw);
    }
    if ((flags & kShapeFinishRotationAxis) && particles.usesAxisOfRotation)
    {
        // Turn about the axis across the direction and z, or across the position and z when
        // the direction is (nearly) z; (0, 1, 0) when both are.
        float4 ax = -g.dy, ay = g.dx;
        // The limit is on the squared length, so a sideways part of 0.1 or less counts as too
        // short: (0.05, 0, 1) gives 0.0025 and falls back to the position. That is this shape's
        // rotated offset, not the stored sum.
        const mask4 tooShort = ax * ax + ay * ay <= Splat(0.01f);
        ax = Select(tooShort, -wy, ax);
        ay = Select(tooShort, wx, ay);
        const float4 len2 = ax * ax + ay * ay;
        const mask4 usable = len2 > Splat(0.01f);
        const float4 inv = Reciprocal(Sqrt(len2));
        StoreAt(particles.axisOfRotation.x, groupStart, Select(usable, ax * inv, Splat(0.0f)));
        StoreAt(particles.axisOfRotation.y, groupStart, Select(usable, ay * inv, Splat(1.0f)));
        StoreAt(particles.axisOfRotation.z, groupStart, Splat(0.0f));
    }
}

void ShapeModule::PlaceNewParticles(const ParticleMainSettings&, const ParticlePlaybackState& playbackState,
                                    ParticleStorage& particles, const EmissionTiming& timing,
                                    const Matrix4x4f& simulationMatrix, size_t firstIndex, bool computeRotationAxis,
                                    uint64_t emitCount)
{
    // The new particles must already be in the storage: they are the ones from firstIndex up to
    // this count.
    const size_t count = particles.GetParticleCount();
    if (firstIndex >= count)
        return;

    FinishContext c;
    c.simulationRotation = &simulationMatrix;
    const Quaternionf rotation = QuaternionFromEuler(m_Rotation * 0.017453292f, kOrderZXY);
    const Vector3f& shapeScale = playbackState.shapeScale;
    // The module's own scale and the playback state's scale multiply axis by axis.
    c.shapeMatrix.MakeTRS(m_Position, rotation,
                          Vector3f(m_Scale.x * shapeScale.x, m_Scale.y * shapeScale.y, m_Scale.z * shapeScale.z));
    c.particles = &particles;
    c.playbackState = &playbackState;
    c.randomDirection = randomDirectionAmount;
    c.sphericalDirection = sphericalDirectionAmount;
    c.randomPosition = randomPositionAmount;
    c.flags =
        (alignToDirection ? kShapeFinishAlignToDirection : 0u) | (computeRotationAxis ? kShapeFinishRotationAxis : 0u);
    c.firstIndex = firstIndex;
    c.count = count;

    const float inner = std::max(1.0f - radiusThickness, 0.01f);
    const float arcRange = DegreesToRadians(arc.value);
    // The arc's phases are kept in turns and scaled to radians here, so 0.25 is a quarter turn.
    // Only an arc of exactly 360 counts as closed.
    const ArcWalk arcWalk = MakeArcWalk(arc, arcRange, kTwoPi * m_ArcPhase, kTwoPi * m_ArcPhasePrevious,
                                        arc.value == 360.0f, firstIndex, timing, emitCount);
    ConeSettings cone;
    cone.radius = radius.value;
    cone.inner = inner;
    const float coneAngle = DegreesToRadians(angle);
    cone.sinAngle = std::sin(coneAngle);
    cone.cosAngle = std::cos(coneAngle);
    cone.length = length;
    cone.randomDirection = randomDirectionAmount;

    // A working copy of the module's generator, passed by reference through whichever routine
    // runs.
    SimdRand random(m_Random);
    switch (type)
    {
    case kShapeSphere:
    case kShapeHemisphere:
        EmitSphere(c, random, SphereSettings{radius.value, inner, type == kShapeHemisphere});
        break;
    case kShapeBox:
        EmitBox(c, random);
        break;
    case kShapeBoxShell:
    case kShapeBoxEdge:
        EmitBoxSurface(c, random, boxThickness, type == kShapeBoxEdge);
        break;
    case kShapeCone:
        ByMode<ConeRoutine>(arc.mode, c, random, arcWalk, cone);
        break;
    case kShapeConeVolume:
        ByMode<ConeVolumeRoutine>(arc.mode, c, random, arcWalk, cone);
        break;
    case kShapeCircle:
        ByMode<CircleRoutine>(arc.mode, c, random, arcWalk, radius.value, radiusThickness);
        break;
    case kShapeEdge:
    {
        // The edge walks by the radius parameter's own mode, spread and phases, already in length
        // units, and is never closed, so a burst reaches both ends.
        const ArcWalk edge = MakeArcWalk(radius, radius.value, m_RadiusPhase, m_RadiusPhasePrevious, false, firstIndex,
                                         timing, emitCount);
        ByMode<EdgeRoutine>(radius.mode, c, random, edge);
        break;
    }
    case kShapeDonut:
    {
        const DonutSettings donut = {radius.value, donutRadius,
                                     std::max(donutRadius * (1.0f - radiusThickness), 0.01f)};
        ByMode<DonutRoutine>(arc.mode, c, random, arcWalk, donut);
        break;
    }
    case kShapeMesh:
    case kShapeMeshRenderer:
    case kShapeSkinnedMeshRenderer:
        // The mesh routines index the triangle list modulo its size, so an empty list must not get
        // through.
        if (m_CachedMesh != nullptr && m_MeshData != nullptr && !m_Triangles.empty())
        {
            // The colour format is settled once here, so the per-vertex reads need no run-time
            // test. The mesh routines walk their own groups and call FinishGroup themselves.
            if (MeshColorsAreFloats())
                PlaceMeshParticlesFloatColors(c.shapeMatrix, simulationMatrix, particles, playbackState, random,
                                              firstIndex, c.flags);
            else
                PlaceMeshParticlesByteColors(c.shapeMatrix, simulationMatrix, particles, playbackState, random,
                                             firstIndex, c.flags);
        }
        break;
    default:
        // The older shell values and anything unknown place nothing.
        break;
    }
    // Every case reaches this, so the next call carries on the sequence instead of repeating it.
    // The early return above takes no draws and has nothing to store.
    random.StoreTo(m_Random);
}
