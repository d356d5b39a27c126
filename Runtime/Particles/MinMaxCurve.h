#pragma once
// MinMaxCurve: a particle parameter that is a constant, a curve over normalised time (a
// particle's age or the system's time), or a random pick between two constants or two curves.
// The curves are kept with a polynomial form (two cubic segments with the scalar folded in) so
// the per-particle kernels evaluate four particles without a key search; curves the form cannot
// hold are evaluated through AnimationCurve. The segmented form (up to eight cubic segments) and
// the integrated forms turn velocity- and force-like curves into displacements, and the range
// queries bound what a parameter can reach.
//
// Threads: records are written on the main thread only (setters, transfers, Reset). Evaluation,
// integration and the range queries only read, from any number of jobs at once: the curve path
// evaluates with a cache of its own on the stack, never the curve's own cache.
// Failure: nothing is reported. A stored mode outside 0..3 reads as a constant; curves the
// polynomial form cannot hold clear polynomialValid and take the plain path.

#include "Runtime/Core/Math/AnimationCurve.h"
#include "Runtime/Core/Math/Vector2.h"

#include <cstdint>

enum MinMaxCurveState : uint16_t
{
    kMinMaxCurveConstant = 0,
    kMinMaxCurveCurve = 1,
    kMinMaxCurveTwoCurves = 2,
    kMinMaxCurveTwoConstants = 3,
};

// Roots of a t^3 + b t^2 + c t + d, the largest first; the count written (0..3).
int SolveCubic(float a, float b, float c, float d, float roots[3]);
// Widens range (x the minimum, y the maximum) by four values.
void ExpandRange4(Vector2f& range, const float values[4]);

// Two cubic segments, each a t^3 + b t^2 + c t + d stored as {a, b, c, d}: segment 0 for
// 0 <= t <= splitTime at t, segment 1 beyond it at t - splitTime.
struct PolynomialCurve
{
    float segments[2][4];
    float splitTime;
    // Segment 0's integral from 0 to the split time, written by DoubleIntegrate only.
    float splitIntegral;

    PolynomialCurve();

    // At most three keys, the first at time 0 and the last at time 1 (each within 1e-4).
    static bool IsRepresentable(const AnimationCurve& curve);
    // False, leaving the record as it was, for a curve that is not representable.
    bool Build(const AnimationCurve& curve, float scale);
    void Evaluate4(const float times[4], float out[4]) const;

    // Turn the record into its integral, or its double integral, over time from 0.
    void Integrate();
    void DoubleIntegrate();
    void EvaluateIntegral4(const float times[4], float out[4]) const;
    void EvaluateDoubleIntegral4(const float times[4], float out[4]) const;
    // Ranges over 0..1 of an integrated, or double-integrated, record.
    Vector2f GetIntegralRange() const;
    Vector2f GetDoubleIntegralRange() const;
};

// Up to eight cubic segments; segment i is evaluated at t - start(i), start(0) = 0 and
// start(i) = endTimes[i - 1]. The last used end time is 1.01.
struct SegmentedPolynomialCurve
{
    static constexpr int kMaxSegments = 8;
    // CheckCurve results.
    enum
    {
        kSegmentable = 0,
        kRepeatsBefore = 1,
        kRepeatsAfter = 2,
        kTooManySegments = 3,
    };

    float segments[kMaxSegments][4];
    float integrals[kMaxSegments];
    float doubleIntegrals[kMaxSegments];
    float endTimes[kMaxSegments];
    int32_t segmentCount;

    SegmentedPolynomialCurve();

    static int CheckCurve(const AnimationCurve& curve);
    // False, with a constant form of scale, for a curve that needs more than eight segments.
    bool Build(const AnimationCurve& curve, float scale);
    void ComputeIntegralSums();
    void ComputeDoubleIntegralSums();
    void Integrate();
    void DoubleIntegrate();
    void Evaluate4(const float times[4], float out[4]) const;
    void EvaluateIntegral4(const float times[4], float out[4]) const;
    void EvaluateDoubleIntegral4(const float times[4], float out[4]) const;
    Vector2f GetIntegralRange() const;
    Vector2f GetDoubleIntegralRange() const;

private:
    int FindSegment(float time) const;
};

struct ParticleCurve
{
    AnimationCurve curve;
    PolynomialCurve polynomial;
};

class MinMaxCurve
{
public:
    // Mode 0 with the value 1, owning no curve; owners call Reset with their defaults.
    MinMaxCurve();
    ~MinMaxCurve();
    // Copies the values, allocating the curves the source owns.
    MinMaxCurve(const MinMaxCurve& other);
    MinMaxCurve& operator=(const MinMaxCurve& other);

    void Reset(int mode, float value);

    ParticleCurve* GetOrCreateMaxCurve();
    ParticleCurve* GetOrCreateMinCurve();
    // Null until created.
    const ParticleCurve* GetMaxCurve() const { return m_MaxCurve; }
    const ParticleCurve* GetMinCurve() const { return m_MinCurve; }
    void FlattenMaxCurve();
    void FlattenMinCurve();

    // Rebuilds the polynomial form of each curve the mode uses; false when the mode is constant
    // or a curve is not representable. Store the result in polynomialValid.
    bool BuildPolynomials();
    // The setters keep polynomialValid in step.
    void SetMode(int mode);
    void SetScalar(float value);

    void Evaluate4(const float times[4], const float randoms[4], float out[4]) const;
    float Evaluate(float time, float random) const;

    // (x minimum, y maximum) of the value, of its integral and of its double integral over
    // normalised time 0..1.
    Vector2f GetRange() const;
    Vector2f GetIntegralRange() const;
    Vector2f GetDoubleIntegralRange() const;
    bool SupportsSegmentedForm() const;

    // Stored form, version 2: "minMaxState" (UInt16), aligned, "scalar", "minScalar" (float),
    // "maxCurve", "minCurve" (AnimationCurve). Slots the mode does not use are written as empty
    // curves and read into a temporary. Version 1 stored the two constants of mode 3 as the
    // first keys of the curves.
    static const char* GetTypeString() { return "MinMaxCurve"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer);

    uint16_t minMaxState;
    uint8_t polynomialValid : 1;
    float minScalar;
    float scalar;

private:
    void ReleaseCurves();

    ParticleCurve* m_MinCurve;
    ParticleCurve* m_MaxCurve;
};

// The polynomial forms of a MinMaxCurve's max and min curves (the min a copy of the max unless
// the mode is two curves), for the integrating kernels.
struct MinMaxPolynomialPair
{
    PolynomialCurve max;
    PolynomialCurve min;

    // Only for a curve whose polynomialValid is set.
    void FromCurve(const MinMaxCurve& curve);
    void Integrate();
    void DoubleIntegrate();
};

struct MinMaxSegmentedPolynomialPair
{
    SegmentedPolynomialCurve max;
    SegmentedPolynomialCurve min;

    // False when a curve needed more than eight segments (it is then held as its scalar).
    bool Build(const MinMaxCurve& curve);
    void Integrate();
    void DoubleIntegrate();
};

template <class TransferFunction> void MinMaxCurve::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(minMaxState, "minMaxState");
    transfer.Align();
    transfer.Transfer(scalar, "scalar");
    transfer.Transfer(minScalar, "minScalar");
    if (transfer.IsReading() && minMaxState > kMinMaxCurveTwoConstants)
        minMaxState = kMinMaxCurveConstant;

    if (transfer.IsVersionOlderOrSame(1) && minMaxState == kMinMaxCurveTwoConstants)
    {
        // The two constants were the first keys of the curves, times the scalar.
        const float storedScalar = scalar;
        AnimationCurve stored;
        transfer.Transfer(stored, "minCurve");
        minScalar = stored.GetKeyCount() > 0 ? stored.GetKey(0).value * storedScalar : 0.0f;
        stored = AnimationCurve();
        transfer.Transfer(stored, "maxCurve");
        scalar = stored.GetKeyCount() > 0 ? stored.GetKey(0).value * storedScalar : 0.0f;
    }

    const bool usesMax = minMaxState == kMinMaxCurveCurve || minMaxState == kMinMaxCurveTwoCurves;
    const bool usesMin = minMaxState == kMinMaxCurveTwoCurves;
    {
        AnimationCurve unused;
        transfer.Transfer(usesMax ? GetOrCreateMaxCurve()->curve : unused, "maxCurve");
    }
    {
        AnimationCurve unused;
        transfer.Transfer(usesMin ? GetOrCreateMinCurve()->curve : unused, "minCurve");
    }
    if (transfer.IsReading())
        polynomialValid = BuildPolynomials();
}
