/*
 * Reduces the step times measured by the bowling benchmarks to summary figures and prints the
 * scene's settings. A run passes its step times to SummariseSteps, which fills the time fields and
 * step count of a BowlingRunStats and leaves the pin counts alone; Median then combines one figure
 * from several runs.
 */
#include "bench/BowlingScene.h"

#include <algorithm>

namespace bowling
{
// Sorts the caller's vector in place, so the order of the steps is lost afterwards. For an even
// count the median is the upper middle value: 1, 2, 3, 4 gives index 4 / 2 = 2, so 3, where Median
// gives 2.5.
void SummariseSteps(std::vector<double>& stepSeconds, BowlingRunStats& stats)
{
    stats.steps = int(stepSeconds.size());
    stats.totalSeconds = 0;
    for (double s : stepSeconds)
        stats.totalSeconds += s;
    // An empty vector has no back element to read; median and maximum then keep the values they
    // had.
    if (stepSeconds.empty())
        return;
    std::sort(stepSeconds.begin(), stepSeconds.end());
    stats.medianStepSeconds = stepSeconds[stepSeconds.size() / 2];
    stats.maxStepSeconds = stepSeconds.back();
}

// Takes a copy, so sorting leaves the caller's values in order.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

void PrintBowlingSettings()
{
    static bool s_Printed = false;
    if (s_Printed)
        return;
    s_Printed = true;
    std::printf("bowling scene: lanes %.2f m apart, lane box %.2f x %.2f x %.2f, head pin at z = %.3f\n", kLaneSpacing,
                kLaneWidth, kLaneThickness, kLaneLength, kHeadPinZ);
    std::printf("  pins: %d x %d hull points pulled in by the margin of %.3f m (directly; the kit cooks the nominal "
                "points and pulls in the hull's corners), %.1f kg, centre of mass %.3f m up\n",
                kPinRings, kPinPointsPerRing, kPinMargin, kPinMass, kPinCentreOfMassHeight);
    std::printf("  ball: r = %.3f m, %.1f kg, from z = %.2f at x + %.2f, %.1f m/s along z\n", kBallRadius, kBallMass,
                kBallStartZ, kBallOffsetX, kBallSpeed);
    std::printf("  friction min(a, b) of lane %.2f ball %.2f pin %.2f; restitution clamp(a + b) of lane %.2f ball "
                "%.2f pin %.2f\n",
                kLaneFriction, kBallFriction, kPinFriction, kLaneRestitution, kBallRestitution, kPinRestitution);
    // The lane margin is literal text here, so it does not follow a change to the constants.
    std::printf("  Bullet: gravity %.2f, no damping, sleep %.2f m/s and %.2f rad/s after %.1f s, %d solver "
                "iterations and restitution velocity threshold %.1f m/s (defaults), CCD off, split impulse on "
                "(default), lane margin 0.04 (default)\n",
                kGravity, kSleepLinear, kSleepAngular, kDeactivationTime, kSolverIterations, kBounceThreshold);
    // The time step and the fixed step are the same value, so each stepSimulation call advances
    // exactly one substep.
    std::printf("  steps: %d of %.3f s, stepSimulation(%.2f, 1, %.2f) directly, one kit step each through the kit\n",
                kSteps, kStep, kStep, kStep);
    std::printf("  the kit brings only moving objects' bounds up to date at a step (Bullet's own default: every "
                "object's); on the job system, from a number of awake bodies on, it also spreads body motion, pair "
                "collision and island solving\n");
}
} // namespace bowling
