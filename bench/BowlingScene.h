#pragma once
// The bowling benchmark scene, shared by every physics benchmark so that figures compare: N
// lanes side by side, each a static box with ten convex-hull pins and a ball thrown down it.
// Units metres, kilograms, seconds; y up, the ball rolls along +z. The direct-Bullet half
// (BowlingDirectBullet.h), the kit-level runs and the engine half all build this scene from
// these constants and report with BowlingRunStats.

#include <cmath>
#include <cstdio>
#include <vector>

namespace bowling
{
// Lane: a static box 1.05 wide, 0.10 thick and 18.3 long, top face at y = 0, z = 0 .. 18.3.
const float kLaneWidth = 1.05f;
const float kLaneThickness = 0.10f;
const float kLaneLength = 18.3f;
const float kLaneSpacing = 1.60f; // between the centre lines of neighbouring lanes

// Pins: the head pin 0.868 m before the lane's end; rows 0.264 m apart, pins 0.3048 m apart.
const float kHeadPinZ = kLaneLength - 0.868f;
const float kPinSpacing = 0.3048f;
const float kPinRowSpacing = 0.3048f * 0.8660254f;
const float kPinMass = 1.5f;
const float kPinHeight = 0.381f;
const float kPinCentreOfMassHeight = 0.150f;
const int kPinRings = 11;
const int kPinPointsPerRing = 12;
const float kPinMargin = 0.004f; // hull + margin = nominal size

// Ball: a solid sphere resting on the lane, 4 cm right of the centre line, thrown at 8 m/s.
const float kBallRadius = 0.109f;
const float kBallMass = 7.0f;
const float kBallStartZ = 0.5f;
const float kBallOffsetX = 0.04f;
const float kBallSpeed = 8.0f;

// World and materials. Friction combines by the minimum, restitution as the clamped sum: the
// kit has no sum mode, so it averages doubled values (lane 0, ball 0.2, pin 0.6), which gives
// the same a + b for every pair of this scene.
const float kGravity = 9.81f;
const float kLaneFriction = 0.2f, kBallFriction = 0.2f, kPinFriction = 0.4f;
const float kLaneRestitution = 0.0f, kBallRestitution = 0.1f, kPinRestitution = 0.3f;
const float kSleepLinear = 0.2f, kSleepAngular = 0.2f; // m/s and rad/s
const float kSleepEnergy = 0.02f;                      // the kit's form: v^2 / 2 = 0.02
const float kDeactivationTime = 2.0f;                  // Bullet's default
// Bullet's own defaults, which the scene keeps: ten solver iterations and no bounce below
// 0.2 m/s. The direct-Bullet half leaves its world at them (and checks that they are these);
// the kit and the engine halves are given them.
const int kSolverIterations = 10;
const float kBounceThreshold = 0.2f;

// Time: fixed 50 Hz, 500 steps = 10 simulated seconds.
const float kStep = 0.02f;
const int kSteps = 500;

inline float LaneCentreX(int lane)
{
    return lane * kLaneSpacing;
}

// The ten pin bases of a lane: row k holds k + 1 pins at x = (j - k/2) x 0.3048.
inline void PinBase(int lane, int pin, float& x, float& z)
{
    int row = 0;
    while (pin > row)
        pin -= ++row;
    x = LaneCentreX(lane) + (pin - row * 0.5f) * kPinSpacing;
    z = kHeadPinZ + row * kPinRowSpacing;
}

// The pin's profile radius at height y above its base: the convex envelope of a ten-pin (2.58 cm
// at the base, 6.05 cm at the belly 11.4 cm up, 3.23 cm at the head 34.3 cm up, closing at the
// top), the neck bridged.
inline float PinRadius(float y)
{
    const float base = 0.0258f, belly = 0.0605f, head = 0.0323f;
    const float bellyY = 0.114f, headY = 0.343f;
    if (y <= bellyY)
        return base + (belly - base) * std::sin(1.5707963f * y / bellyY);
    if (y <= headY)
        return belly + (head - belly) * (y - bellyY) / (headY - bellyY);
    const float t = (y - headY) / (kPinHeight - headY);
    return std::fmax(head * std::sqrt(std::fmax(1 - t * t, 0.0f)), 0.008f);
}

inline float PinRingHeight(int ring)
{
    const float heights[kPinRings] = {0.0f,  0.03f, 0.06f,  0.09f,  0.114f,    0.17f,
                                      0.23f, 0.29f, 0.343f, 0.365f, kPinHeight};
    return heights[ring];
}

// The 11 x 12 hull points, relative to the pin's base (x, y, z interleaved): nominal, or pulled
// in by the collision margin so that hull + margin is the nominal pin. Pulled in, each ring's
// points move so that the faces on either side of the ring (the flat base or top, or the flat
// quads between neighbouring rings) each lie the margin further in; where the two faces are
// one plane (rings on the straight flank) the points move along its normal.
inline std::vector<float> PinHullPoints(bool pulledIn = false)
{
    // The faces' profile, in the plane through the middle of a quad: (distance from the axis, y).
    const float apothem = std::cos(3.14159265f / kPinPointsPerRing);
    auto profile = [&](int ring, float& rho, float& y)
    {
        rho = PinRadius(PinRingHeight(ring)) * apothem;
        y = PinRingHeight(ring);
    };
    // The outward normal of the quads between `ring` and the ring above.
    auto quadNormal = [&](int ring, float& nx, float& ny)
    {
        float r0, y0, r1, y1;
        profile(ring, r0, y0);
        profile(ring + 1, r1, y1);
        const float length = std::sqrt((r1 - r0) * (r1 - r0) + (y1 - y0) * (y1 - y0));
        nx = (y1 - y0) / length;
        ny = -(r1 - r0) / length;
    };
    std::vector<float> points;
    for (int ring = 0; ring < kPinRings; ++ring)
    {
        float move = 0, lift = 0;
        if (pulledIn)
        {
            float ax = 0, ay = -1, bx = 0, by = 1; // below and above the ring
            if (ring > 0)
                quadNormal(ring - 1, ax, ay);
            if (ring + 1 < kPinRings)
                quadNormal(ring, bx, by);
            // (a . d, b . d) = (-margin, -margin), or d = -margin a where a and b agree.
            const float det = ax * by - ay * bx;
            if (std::fabs(det) < 1e-4f)
            {
                move = -kPinMargin * ax;
                lift = -kPinMargin * ay;
            }
            else
            {
                move = (-kPinMargin * by + kPinMargin * ay) / det;
                lift = (-kPinMargin * ax + kPinMargin * bx) / det;
            }
        }
        const float r = PinRadius(PinRingHeight(ring)) + move / apothem;
        for (int k = 0; k < kPinPointsPerRing; ++k)
        {
            const float a = 6.2831853f * k / kPinPointsPerRing;
            points.push_back(r * std::cos(a));
            points.push_back(PinRingHeight(ring) + lift);
            points.push_back(r * std::sin(a));
        }
    }
    return points;
}

// A pin has fallen when its up axis tilts more than 45 degrees or its centre of mass drops
// below the lane's top face. `upY` is the y component of the pin's rotated up axis.
inline bool PinFallen(float upY, float centreOfMassY)
{
    return upY < 0.70710678f || centreOfMassY < 0.0f;
}

struct BowlingRunStats
{
    double totalSeconds = 0;
    double medianStepSeconds = 0;
    double maxStepSeconds = 0;
    int fallenPins = 0;
    int fewestFallenInALane = 0;
    int steps = 0;
};

// Fills total, median and maximum from the measured step times.
void SummariseSteps(std::vector<double>& stepSeconds, BowlingRunStats& stats);
// The median of the values of several runs; 0 for none.
double Median(std::vector<double> values);

// Prints the scene's constants and the simulation settings both halves use, once per process.
void PrintBowlingSettings();
} // namespace bowling
