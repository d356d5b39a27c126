/*
 * Evaluates a particle parameter that is a constant, a curve, or a random blend of two of either,
 * and bounds its value, integral and double integral. The mode and scalar setters end in
 * BuildPolynomials, which folds the scalar into a two-segment cubic form and yields the flag
 * Evaluate4 reads to choose between that form and the key-based curve. For displacements, the pair
 * structs integrate their own copies, leaving the source parameter alone. Integrating divides
 * coefficients in place, so the order is build, one integrate call, then the matching evaluate or
 * range call.
 */
#include "Runtime/Particles/MinMaxCurve.h"

#include "Runtime/Core/Allocator/Allocation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
const float kRepresentableTimeTolerance = 1e-4f;
// A scalar this close to 0 makes Flatten write keys of 0 instead of 1.
const float kFlatScalarThreshold = 1e-6f;
// The end of the last segment lies past 1 so that a normalised time of exactly 1 is inside it.
const float kLastSegmentEnd = 1.01f;

float Horner(const float s[4], float u)
{
    // s[0] belongs to the cubic term and s[3] is the constant: {0, 0, 1, 2} at u = 0.5 gives 2.5.
    return ((s[0] * u + s[1]) * u + s[2]) * u + s[3];
}

void SetConstant(float s[4], float value)
{
    s[0] = 0.0f;
    s[1] = 0.0f;
    s[2] = 0.0f;
    s[3] = value;
}

// The Hermite segment between keys lhs and lhs + 1, in time relative to key lhs: the same
// coefficients the curve's own evaluation uses, so both forms agree.
void HermiteSegment(const AnimationCurve& curve, int lhs, float s[4])
{
    // The coefficients go into a cache on the stack, because segments are also built by range
    // queries that run in several jobs at once.
    AnimationCurveCache cache;
    curve.CalculateCacheData(cache, lhs, lhs + 1, 0.0f);
    for (int i = 0; i < 4; ++i)
        s[i] = cache.coeff[i];
}

void Scale(float s[4], float a, float b, float c, float d)
{
    s[0] *= a;
    s[1] *= b;
    s[2] *= c;
    s[3] *= d;
}

// Integral from 0 to u of a segment whose coefficients were divided by (4, 3, 2, 1).
float IntegratedAt(const float s[4], float u)
{
    // The outer factor u raises each power by one, so a u^3 with a stored as a / 4 becomes a u^4 /
    // 4. The result is 0 at u = 0 for finite coefficients, which lets callers add a segment that
    // has not been entered yet.
    return u * Horner(s, u);
}

// Double integral from 0 to u of a segment whose coefficients were divided by (20, 12, 6, 2).
float DoubleIntegratedAt(const float s[4], float u)
{
    return u * u * Horner(s, u);
}

void Widen(Vector2f& range, float v)
{
    // The running bound is the first argument of min and max, so a NaN value compares false and
    // leaves the range as it was.
    range.x = std::min(range.x, v);
    range.y = std::max(range.y, v);
}

Vector2f Ordered(float a, float b)
{
    return a <= b ? Vector2f(a, b) : Vector2f(b, a);
}

Vector2f Union(const Vector2f& a, const Vector2f& b)
{
    return Vector2f(std::min(a.x, b.x), std::max(a.y, b.y));
}

// Roots of a u^2 + b u + c with the thresholds of the cubic solver.
int SolveQuadratic(double a, double b, double c, float* roots)
{
    // With almost no square term the division by 2a would blow up, so the equation is treated as
    // linear. If b vanishes too there is no isolated root, and the result is 0 even for the
    // all-zero polynomial.
    if (std::fabs(a) < 1e-5)
    {
        if (std::fabs(b) > 1e-5)
        {
            roots[0] = static_cast<float>(-c / b);
            return 1;
        }
        return 0;
    }
    const double discriminant = b * b - 4.0 * a * c;
    // A discriminant of exactly 0 goes on and yields the same root twice, with a count of 2. The
    // caller therefore needs room for two roots.
    if (discriminant < 0.0)
        return 0;
    const double root = std::sqrt(discriminant);
    roots[0] = static_cast<float>((-b + root) / (2.0 * a));
    roots[1] = static_cast<float>((-b - root) / (2.0 * a));
    return 2;
}

bool IsCurveMode(int mode)
{
    return mode == kMinMaxCurveCurve || mode == kMinMaxCurveTwoCurves;
}
} // namespace

int SolveCubic(float a, float b, float c, float d, float roots[3])
{
    // A tiny cubic term would make the divisions by a below overflow or lose precision, so the
    // remaining three coefficients are solved as a quadratic.
    if (std::fabs(a) < 1e-4f)
        return SolveQuadratic(b, c, d, roots);

    // The largest real root by Cardano's method on the depressed cubic y^3 + p y + q.
    const double A = static_cast<double>(b) / a;
    const double B = static_cast<double>(c) / a;
    const double C = static_cast<double>(d) / a;
    // The substitution x = y - A / 3 removes the square term. For x^3 - 6x^2 + 11x - 6, A = -6, B
    // = 11 and C = -6 give p = -1 and q = 0.
    const double p = B - A * A / 3.0;
    const double q = 2.0 * A * A * A / 27.0 - A * B / 3.0 + C;
    const double discriminant = q * q / 4.0 + p * p * p / 27.0;
    double y;
    if (discriminant > 0.0)
    {
        const double root = std::sqrt(discriminant);
        // A positive discriminant means one real root. The arguments may be negative, which
        // std::cbrt accepts where std::pow with a fractional exponent would give NaN.
        y = std::cbrt(-q / 2.0 + root) + std::cbrt(-q / 2.0 - root);
    }
    else
    {
        // Three real roots; the k = 0 branch of the trigonometric form is the largest.
        const double m = 2.0 * std::sqrt(std::max(-p / 3.0, 0.0));
        // m is 0 when p is 0, the triple root; the test avoids dividing by zero, and y then comes
        // out as 0.
        double cosine = m != 0.0 ? 3.0 * q / (p * m) : 0.0;
        // Rounding can push the ratio slightly outside -1..1, where acos returns NaN.
        cosine = std::min(1.0, std::max(-1.0, cosine));
        y = m * std::cos(std::acos(cosine) / 3.0);
    }
    // Undoes the shift. In the example above m is about 1.155 and the cosine is 0, so y = 1 and
    // the root is 1 + 2 = 3.
    const double first = y - A / 3.0;
    roots[0] = static_cast<float>(first);

    // Dividing out the root leaves a x^2 + (a r + b) x + (b r + c + a r^2).
    const double qa = a;
    // The example continues with qb = 3 - 6 = -3 and qc = -18 + 11 + 9 = 2, a quadratic whose
    // roots are 2 and 1. first stays in double here so that the narrowing to float does not spoil
    // these coefficients.
    const double qb = a * first + b;
    const double qc = b * first + c + a * first * first;
    if (std::fabs(qa) < 1e-5)
    {
        if (std::fabs(qb) > 1e-5)
        {
            roots[1] = static_cast<float>(-qc / qb);
            return 2;
        }
        return 1;
    }
    return 1 + SolveQuadratic(qa, qb, qc, roots + 1);
}

void ExpandRange4(Vector2f& range, const float values[4])
{
    for (int i = 0; i < 4; ++i)
        Widen(range, values[i]);
}

// PolynomialCurve

PolynomialCurve::PolynomialCurve() : splitTime(1.0f), splitIntegral(0.0f)
{
    // With zero coefficients and the split at 1, a new record evaluates to 0 at any finite time.
    std::memset(segments, 0, sizeof(segments));
}

bool PolynomialCurve::IsRepresentable(const AnimationCurve& curve)
{
    const int n = curve.GetKeyCount();
    // Three keys bound two segments, which is all the record stores.
    if (n > 3)
        return false;
    // Without keys or with a single key the value is constant, so the position of that key does
    // not matter and the time check is skipped.
    if (n < 2)
        return true;
    // Only the outer keys are tested; a middle key may lie at any time between them, as it becomes
    // the split.
    return std::fabs(curve.GetKey(0).time) <= kRepresentableTimeTolerance &&
           std::fabs(curve.GetKey(n - 1).time - 1.0f) <= kRepresentableTimeTolerance;
}

bool PolynomialCurve::Build(const AnimationCurve& curve, float scale)
{
    // The test comes before the first write, so a refused curve leaves the previous coefficients
    // in place. The caller has to go by the returned flag, not by the contents.
    if (!IsRepresentable(curve))
        return false;
    splitTime = 1.0f;
    std::memset(segments, 0, sizeof(segments));
    const int n = curve.GetKeyCount();
    if (n == 0)
        return true;
    if (n == 1)
    {
        // Both segments get the constant, so the value is the same on either side of the split.
        segments[0][3] = segments[1][3] = curve.GetKey(0).value * scale;
        return true;
    }
    float boundary[2] = {0.0f, 1.0f};
    for (int i = 0; i < 2; ++i)
    {
        // Two keys make a single segment. It is copied into the second slot and the split is put
        // at 1; Evaluate4 switches only for times above the split, so times up to 1 stay in
        // segment 0.
        if (i + 1 < n)
        {
            HermiteSegment(curve, i, segments[i]);
            boundary[i] = curve.GetKey(i).time;
        }
        else
        {
            std::memcpy(segments[i], segments[i - 1], sizeof(segments[i]));
            boundary[i] = 1.0f;
        }
    }
    // The scale is folded into the coefficients, so evaluation does not multiply by it again. A
    // later change of scalar or keys has no effect on this form until the next Build.
    for (int i = 0; i < 2; ++i)
        Scale(segments[i], scale, scale, scale, scale);
    splitTime = boundary[1];
    return true;
}

void PolynomialCurve::Evaluate4(const float times[4], float out[4]) const
{
    for (int i = 0; i < 4; ++i)
    {
        // The segment is picked by index and the time by selection: particles' ages come in no
        // order, and a branch per lane would be mispredicted half the time.
        const float t = times[i];
        // A time equal to the split belongs to segment 0. With a split of 0.4, t = 0.4 reads
        // segment 0 at 0.4 and t = 0.7 reads segment 1 at about 0.3.
        const int second = t > splitTime ? 1 : 0;
        const float u = t - splitTime * static_cast<float>(second);
        out[i] = Horner(segments[second], u);
    }
}

void PolynomialCurve::Integrate()
{
    // The coefficients become those of the antiderivative with the common factor u left out. A
    // second call would divide them again, and Evaluate4 no longer gives the curve's value
    // afterwards.
    for (int i = 0; i < 2; ++i)
        Scale(segments[i], 1.0f / 4.0f, 1.0f / 3.0f, 1.0f / 2.0f, 1.0f);
}

void PolynomialCurve::DoubleIntegrate()
{
    // The split integral needs segment 0 under the single-integral divisors, while the record
    // itself takes the double-integral ones. The work is done on a copy, before the original
    // coefficients are overwritten below.
    float integrated[4];
    std::memcpy(integrated, segments[0], sizeof(integrated));
    Scale(integrated, 1.0f / 4.0f, 1.0f / 3.0f, 1.0f / 2.0f, 1.0f);
    splitIntegral = IntegratedAt(integrated, splitTime);
    // Integrating twice turns a u^3 into a u^5 / 20, b u^2 into b u^4 / 12, c u into c u^3 / 6 and
    // d into d u^2 / 2; DoubleIntegratedAt supplies the common u^2.
    for (int i = 0; i < 2; ++i)
        Scale(segments[i], 1.0f / 20.0f, 1.0f / 12.0f, 1.0f / 6.0f, 1.0f / 2.0f);
}

void PolynomialCurve::EvaluateIntegral4(const float times[4], float out[4]) const
{
    for (int i = 0; i < 4; ++i)
    {
        // The time is cut into the part spent in segment 0 and the part spent in segment 1. With a
        // split of 0.4, t = 0.7 gives g = 0.4 and f about 0.3, while t = 0.2 gives g = 0.2 and f =
        // 0, so segment 1 adds nothing.
        const float g = std::min(times[i], splitTime);
        const float f = std::max(times[i] - splitTime, 0.0f);
        out[i] = IntegratedAt(segments[0], g) + IntegratedAt(segments[1], f);
    }
}

void PolynomialCurve::EvaluateDoubleIntegral4(const float times[4], float out[4]) const
{
    for (int i = 0; i < 4; ++i)
    {
        const float g = std::min(times[i], splitTime);
        const float f = std::max(times[i] - splitTime, 0.0f);
        // Past the split, the integral reached there keeps accumulating for the time f. For a
        // constant 2 split at 0.5, t = 1 gives 1 * 0.5 + 0.25 + 0.25 = 1, which is 2 * 1^2 / 2.
        out[i] = splitIntegral * f + DoubleIntegratedAt(segments[0], g) + DoubleIntegratedAt(segments[1], f);
    }
}

Vector2f PolynomialCurve::GetIntegralRange() const
{
    // The integral is 0 at time 0, so 0 is part of the range from the start.
    Vector2f range(0.0f, 0.0f);
    const float starts[2] = {0.0f, splitTime};
    const float ends[2] = {splitTime, 1.0f};
    for (int s = 0; s < 2; ++s)
    {
        const float* k = segments[s];
        float roots[3];
        // An integral turns where the original value crosses 0. Multiplying by 4, 3 and 2 undoes
        // Integrate and gives that value back. For 1 - 2t the root is 0.5, where the integral
        // peaks at 0.25, and the range is (0, 0.25).
        const int count = SolveCubic(k[0] * 4.0f, k[1] * 3.0f, k[2] * 2.0f, k[3], roots);
        for (int i = 0; i < count; ++i)
        {
            const float t = starts[s] + roots[i];
            // Roots are relative to the segment and may lie outside it, where another cubic
            // applies. The end is excluded because it is evaluated below in any case, and a
            // segment of zero length accepts no root.
            if (starts[s] <= t && t < ends[s])
            {
                const float times[4] = {t, t, t, t};
                float values[4];
                EvaluateIntegral4(times, values);
                Widen(range, values[0]);
            }
        }
        const float times[4] = {ends[s], ends[s], ends[s], ends[s]};
        float values[4];
        EvaluateIntegral4(times, values);
        Widen(range, values[0]);
    }
    return range;
}

namespace
{
// The double integral sampled at 0.05, 0.10, ..., 1.00, four lanes at a time.
template <class Record> Vector2f SampledDoubleIntegralRange(const Record& record)
{
    // Sampling replaces root finding here, so an extreme between two sample times is known only to
    // the accuracy of its neighbours. The range starts at 0, the double integral's value at time
    // 0.
    Vector2f range(0.0f, 0.0f);
    for (int step = 0; step < 5; ++step)
    {
        float times[4];
        for (int lane = 0; lane < 4; ++lane)
            times[lane] = 0.05f * static_cast<float>(lane + 1) + 0.2f * static_cast<float>(step);
        float values[4];
        record.EvaluateDoubleIntegral4(times, values);
        ExpandRange4(range, values);
    }
    return range;
}
} // namespace

Vector2f PolynomialCurve::GetDoubleIntegralRange() const
{
    // The record must have been through DoubleIntegrate, since the sampler reads the coefficients
    // with those divisors and splitIntegral.
    return SampledDoubleIntegralRange(*this);
}

// SegmentedPolynomialCurve

SegmentedPolynomialCurve::SegmentedPolynomialCurve()
{
    std::memset(segments, 0, sizeof(segments));
    std::memset(integrals, 0, sizeof(integrals));
    std::memset(doubleIntegrals, 0, sizeof(doubleIntegrals));
    std::memset(endTimes, 0, sizeof(endTimes));
    // One segment of zeros that reaches past 1 is a valid curve of value 0, and Build starts from
    // this state.
    segmentCount = 1;
    endTimes[0] = kLastSegmentEnd;
}

int SegmentedPolynomialCurve::CheckCurve(const AnimationCurve& curve)
{
    const int n = curve.GetKeyCount();
    if (n == 0)
        return kSegmentable;
    int count;
    const int pre = curve.GetPreInfinityInternal();
    const int post = curve.GetPostInfinityInternal();
    // A first key at 0 leaves n - 1 segments between keys. A later first key needs one more to
    // hold its value from 0, which cannot stand in for a curve that repeats before its keys.
    if (curve.GetKey(0).time == 0.0f)
        count = n - 1;
    else if (pre == kCurveWrapRepeat || pre == kCurveWrapPingPong)
        return kRepeatsBefore;
    else
        count = n;
    if (curve.GetKey(n - 1).time != 1.0f)
    {
        if (post == kCurveWrapRepeat || post == kCurveWrapPingPong)
            return kRepeatsAfter;
        // A tail holding the last value takes one more segment. Keys at 0.2, 0.5 and 0.8 count 3
        // with the lead-in and 4 with the tail.
        ++count;
    }
    return count <= kMaxSegments ? kSegmentable : kTooManySegments;
}

bool SegmentedPolynomialCurve::Build(const AnimationCurve& curve, float scale)
{
    *this = SegmentedPolynomialCurve();
    const int n = curve.GetKeyCount();
    if (n < 2)
    {
        // A curve without keys evaluates to 0, and so does its form.
        SetConstant(segments[0], (n == 0 ? 0.0f : curve.GetKey(0).value) * scale);
        return true;
    }
    // These exact comparisons match those in CheckCurve, so both arrive at the same segment count
    // for two or more keys.
    const bool leadIn = curve.GetKey(0).time != 0.0f;
    const bool tail = curve.GetKey(n - 1).time != 1.0f;
    const int count = n - 1 + (leadIn ? 1 : 0) + (tail ? 1 : 0);
    if (count > kMaxSegments)
    {
        // More segments than the record holds: the caller should have asked CheckCurve.
        SetConstant(segments[0], scale);
        return false;
    }
    int s = 0;
    if (leadIn)
    {
        // The first key's value is held from time 0 up to that key. It is stored unscaled, as the
        // loop at the end scales all used segments together.
        SetConstant(segments[s], curve.GetKey(0).value);
        endTimes[s++] = curve.GetKey(0).time;
    }
    for (int k = 0; k + 1 < n; ++k)
    {
        HermiteSegment(curve, k, segments[s]);
        endTimes[s++] = curve.GetKey(k + 1).time;
    }
    if (tail)
    {
        SetConstant(segments[s], curve.GetKey(n - 1).value);
        endTimes[s++] = kLastSegmentEnd;
    }
    segmentCount = s;
    // When the last key lies at exactly 1 there is no tail, and this moves the last end from 1 to
    // the value past it.
    endTimes[s - 1] = kLastSegmentEnd;
    for (int i = 0; i < s; ++i)
        Scale(segments[i], scale, scale, scale, scale);
    return true;
}

void SegmentedPolynomialCurve::ComputeIntegralSums()
{
    float sum = 0.0f;
    float previousEnd = 0.0f;
    for (int i = 0; i < segmentCount; ++i)
    {
        // Each entry is the integral up to the start of its segment, so the first is 0. A constant
        // 2 lasting until 0.5 makes integrals[1] = 1.
        integrals[i] = sum;
        if (i + 1 < segmentCount)
        {
            const float* k = segments[i];
            const float length = endTimes[i] - previousEnd;
            // The divisors are applied here, so the segments must still hold the original
            // coefficients; run after the scaling, the sums would be divided twice. The last
            // segment is skipped because no later one starts from its end.
            sum += length * (k[3] + length * (k[2] / 2.0f + length * (k[1] / 3.0f + length * k[0] / 4.0f)));
        }
        previousEnd = endTimes[i];
    }
}

void SegmentedPolynomialCurve::ComputeDoubleIntegralSums()
{
    float sum = 0.0f;
    float previousEnd = 0.0f;
    for (int i = 0; i < segmentCount; ++i)
    {
        doubleIntegrals[i] = sum;
        const float length = std::max(endTimes[i] - previousEnd, 0.0f);
        // Over a segment, the integral carried in grows linearly and the segment's own double
        // integral is added. This needs integrals[] filled and the segments already divided by 20,
        // 12, 6 and 2.
        sum += integrals[i] * length + DoubleIntegratedAt(segments[i], length);
        previousEnd = endTimes[i];
    }
}

void SegmentedPolynomialCurve::Integrate()
{
    // The sums are taken before the loop below replaces the original coefficients.
    ComputeIntegralSums();
    for (int i = 0; i < segmentCount; ++i)
        Scale(segments[i], 1.0f / 4.0f, 1.0f / 3.0f, 1.0f / 2.0f, 1.0f);
}

void SegmentedPolynomialCurve::DoubleIntegrate()
{
    // The three steps depend on this order: the first sums read original coefficients, and the
    // second read both those sums and the divided coefficients.
    ComputeIntegralSums();
    for (int i = 0; i < segmentCount; ++i)
        Scale(segments[i], 1.0f / 20.0f, 1.0f / 12.0f, 1.0f / 6.0f, 1.0f / 2.0f);
    ComputeDoubleIntegralSums();
}

int SegmentedPolynomialCurve::FindSegment(float time) const
{
    // Each lane on its own: a time past the last end (or not a number) takes the last segment.
    for (int i = 0; i + 1 < segmentCount; ++i)
    {
        // An end time belongs to the segment it closes. With ends 0.2, 0.5 and 1.01, a time of 0.5
        // gives index 1 and 0.7 gives index 2.
        if (endTimes[i] >= time)
            return i;
    }
    return segmentCount - 1;
}

void SegmentedPolynomialCurve::Evaluate4(const float times[4], float out[4]) const
{
    for (int lane = 0; lane < 4; ++lane)
    {
        const int i = FindSegment(times[lane]);
        const float start = i > 0 ? endTimes[i - 1] : 0.0f;
        out[lane] = Horner(segments[i], times[lane] - start);
    }
}

void SegmentedPolynomialCurve::EvaluateIntegral4(const float times[4], float out[4]) const
{
    for (int lane = 0; lane < 4; ++lane)
    {
        const int i = FindSegment(times[lane]);
        const float u = times[lane] - (i > 0 ? endTimes[i - 1] : 0.0f);
        // The stored sum covers the earlier segments, so only the current one is evaluated, unlike
        // the two-segment form, which adds both.
        out[lane] = integrals[i] + IntegratedAt(segments[i], u);
    }
}

void SegmentedPolynomialCurve::EvaluateDoubleIntegral4(const float times[4], float out[4]) const
{
    for (int lane = 0; lane < 4; ++lane)
    {
        const int i = FindSegment(times[lane]);
        const float u = times[lane] - (i > 0 ? endTimes[i - 1] : 0.0f);
        // The terms are the double integral up to this segment, the integral carried in times the
        // time spent here, and the segment's own contribution.
        out[lane] = doubleIntegrals[i] + integrals[i] * u + DoubleIntegratedAt(segments[i], u);
    }
}

Vector2f SegmentedPolynomialCurve::GetIntegralRange() const
{
    Vector2f range(0.0f, 0.0f);
    for (int s = 0; s < segmentCount; ++s)
    {
        const float start = s > 0 ? endTimes[s - 1] : 0.0f;
        const float end = endTimes[s];
        const float* k = segments[s];
        float roots[3];
        // Same root search as in the two-segment form: the factors restore the original value,
        // whose zeros are the turning points of the integral.
        const int count = SolveCubic(k[0] * 4.0f, k[1] * 3.0f, k[2] * 2.0f, k[3], roots);
        for (int i = 0; i < count; ++i)
        {
            const float t = start + roots[i];
            if (start <= t && t < end)
                Widen(range, integrals[s] + IntegratedAt(k, roots[i]));
        }
        Widen(range, integrals[s] + IntegratedAt(k, end - start));
    }
    return range;
}

Vector2f SegmentedPolynomialCurve::GetDoubleIntegralRange() const
{
    return SampledDoubleIntegralRange(*this);
}

// MinMaxCurve

MinMaxCurve::MinMaxCurve()
    : minMaxState(kMinMaxCurveConstant), polynomialValid(0), minScalar(1.0f), scalar(1.0f), m_MinCurve(nullptr),
      m_MaxCurve(nullptr)
{
}

MinMaxCurve::~MinMaxCurve()
{
    // The object owns both curves, so they are freed with it.
    ReleaseCurves();
}

void MinMaxCurve::ReleaseCurves()
{
    VIREL_DELETE(m_MinCurve, kMemParticles);
    VIREL_DELETE(m_MaxCurve, kMemParticles);
    // Clearing the pointers lets the GetOrCreate methods allocate again and keeps a second release
    // from freeing the same memory.
    m_MinCurve = nullptr;
    m_MaxCurve = nullptr;
}

// Delegating to the default constructor sets both curve pointers to null first; the assignment
// tests them to decide whether to allocate.
MinMaxCurve::MinMaxCurve(const MinMaxCurve& other) : MinMaxCurve()
{
    *this = other;
}

MinMaxCurve& MinMaxCurve::operator=(const MinMaxCurve& other)
{
    if (this == &other)
        return *this;
    minMaxState = other.minMaxState;
    // The flag can be copied because the polynomial forms are copied along with their curves
    // below.
    polynomialValid = other.polynomialValid;
    minScalar = other.minScalar;
    scalar = other.scalar;
    if (other.m_MinCurve != nullptr)
        *GetOrCreateMinCurve() = *other.m_MinCurve;
    if (other.m_MaxCurve != nullptr)
        *GetOrCreateMaxCurve() = *other.m_MaxCurve;
    return *this;
}

ParticleCurve* MinMaxCurve::GetOrCreateMaxCurve()
{
    if (m_MaxCurve == nullptr)
    {
        // The pointer is set before flattening, because FlattenMaxCurve calls back into this
        // method and would otherwise recurse without end.
        m_MaxCurve = VIREL_NEW(ParticleCurve, kMemParticles)();
        FlattenMaxCurve();
    }
    return m_MaxCurve;
}

ParticleCurve* MinMaxCurve::GetOrCreateMinCurve()
{
    if (m_MinCurve == nullptr)
    {
        m_MinCurve = VIREL_NEW(ParticleCurve, kMemParticles)();
        FlattenMinCurve();
    }
    return m_MinCurve;
}

namespace
{
void Flatten(AnimationCurve& curve, float ownScalar)
{
    // The keys hold 0 or 1 rather than the scalar itself, since the scalar is multiplied in when
    // the curve is evaluated or built.
    const float v = std::fabs(ownScalar) <= kFlatScalarThreshold ? 0.0f : 1.0f;
    const Keyframe keys[2] = {Keyframe(0.0f, v), Keyframe(1.0f, v)};
    curve.Assign(keys, keys + 2);
    curve.InvalidateCache();
}
} // namespace

void MinMaxCurve::FlattenMaxCurve()
{
    // This changes the keys but not the polynomial form, so a caller using the result in a curve
    // mode has to rebuild.
    Flatten(GetOrCreateMaxCurve()->curve, scalar);
}

void MinMaxCurve::FlattenMinCurve()
{
    Flatten(GetOrCreateMinCurve()->curve, minScalar);
}

void MinMaxCurve::Reset(int mode, float value)
{
    minMaxState = static_cast<uint16_t>(mode);
    polynomialValid = 0;
    minScalar = value;
    scalar = value;
    // Curves left over from an earlier mode are flattened with the new value rather than freed;
    // the modes that use curves then overwrite them with the ramp.
    if (m_MinCurve != nullptr)
        FlattenMinCurve();
    if (m_MaxCurve != nullptr)
        FlattenMaxCurve();
    if (IsCurveMode(mode))
    {
        // Values 0 to 1 with slopes of 1 between the keys make a straight line, so a Reset with
        // value 3 evaluates to 1.5 at time 0.5.
        const Keyframe ramp[2] = {Keyframe(0.0f, 0.0f, 0.0f, 1.0f), Keyframe(1.0f, 1.0f, 1.0f, 0.0f)};
        GetOrCreateMaxCurve()->curve.Assign(ramp, ramp + 2);
        m_MaxCurve->curve.InvalidateCache();
        if (mode == kMinMaxCurveTwoCurves)
        {
            GetOrCreateMinCurve()->curve.Assign(ramp, ramp + 2);
            m_MinCurve->curve.InvalidateCache();
        }
    }
    // Comes last, as it reads the mode, the scalar and the keys set above.
    polynomialValid = BuildPolynomials();
}

bool MinMaxCurve::BuildPolynomials()
{
    if (!IsCurveMode(minMaxState))
        return false;
    ParticleCurve* maxCurve = GetOrCreateMaxCurve();
    const bool maxBuilt = maxCurve->polynomial.Build(maxCurve->curve, scalar);
    // The flag covers both curves together, so once the max curve fails there is no use in
    // building the min form.
    if (minMaxState == kMinMaxCurveTwoCurves && maxBuilt)
    {
        ParticleCurve* minCurve = GetOrCreateMinCurve();
        // Both curves are scaled by scalar; minScalar takes part in the two-constants mode and in
        // flattening.
        return minCurve->polynomial.Build(minCurve->curve, scalar);
    }
    return maxBuilt;
}

void MinMaxCurve::SetMode(int mode)
{
    minMaxState = static_cast<uint16_t>(mode);
    polynomialValid = BuildPolynomials();
}

void MinMaxCurve::SetScalar(float value)
{
    // The scalar is part of the polynomial coefficients, so storing it without a rebuild would
    // leave the old scale in use.
    scalar = value;
    polynomialValid = BuildPolynomials();
}

void MinMaxCurve::Evaluate4(const float times[4], const float randoms[4], float out[4]) const
{
    switch (minMaxState)
    {
    case kMinMaxCurveTwoConstants:
        // A random of 0 picks minScalar and 1 picks scalar; with 2 and 6, a random of 0.25 gives
        // 3.
        for (int i = 0; i < 4; ++i)
            out[i] = minScalar + randoms[i] * (scalar - minScalar);
        return;
    case kMinMaxCurveCurve:
    case kMinMaxCurveTwoCurves:
        break;
    default:
        for (int i = 0; i < 4; ++i)
            out[i] = scalar;
        return;
    }

    float maxValues[4];
    float minValues[4];
    const bool twoCurves = minMaxState == kMinMaxCurveTwoCurves;
    if (polynomialValid)
    {
        // The pointers are used without a test because a successful BuildPolynomials has created
        // the curves that the mode needs. The scalar is already in the coefficients, whereas the
        // slower path below multiplies by it.
        m_MaxCurve->polynomial.Evaluate4(times, maxValues);
        if (twoCurves)
            m_MinCurve->polynomial.Evaluate4(times, minValues);
    }
    else
    {
        // A cache of this call's own: jobs evaluate the same curve at once, and the curve's
        // own cache would be written by all of them.
        AnimationCurveCache maxCache;
        AnimationCurveCache minCache;
        for (int i = 0; i < 4; ++i)
        {
            maxValues[i] = m_MaxCurve != nullptr ? m_MaxCurve->curve.Evaluate(times[i], &maxCache) * scalar : 0.0f;
            if (twoCurves)
                minValues[i] = m_MinCurve != nullptr ? m_MinCurve->curve.Evaluate(times[i], &minCache) * scalar : 0.0f;
        }
    }
    if (!twoCurves)
    {
        for (int i = 0; i < 4; ++i)
            out[i] = maxValues[i];
        return;
    }
    // Each lane blends with its own random, so the result lies between the two curves at that time
    // when the random is within 0..1.
    for (int i = 0; i < 4; ++i)
        out[i] = minValues[i] + randoms[i] * (maxValues[i] - minValues[i]);
}

float MinMaxCurve::Evaluate(float time, float random) const
{
    const float times[4] = {time, time, time, time};
    const float randoms[4] = {random, random, random, random};
    float out[4];
    Evaluate4(times, randoms, out);
    return out[0];
}

Vector2f MinMaxCurve::GetRange() const
{
    if (minMaxState == kMinMaxCurveTwoConstants)
        return Ordered(minScalar, scalar);
    // A constant is reported together with 0: a scalar of 5 gives (0, 5) and -3 gives (-3, 0).
    if (!IsCurveMode(minMaxState))
        return Ordered(0.0f, scalar);
    Vector2f range(std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity());
    if (m_MaxCurve != nullptr)
        m_MaxCurve->curve.ExpandValueRange(range.x, range.y);
    if (minMaxState == kMinMaxCurveTwoCurves && m_MinCurve != nullptr)
        m_MinCurve->curve.ExpandValueRange(range.x, range.y);
    // Not reordered: a negative scalar leaves x above y, as the callers expect of a scaled pair.
    return Vector2f(range.x * scalar, range.y * scalar);
}

namespace
{
// What the integral over 0..1 of any value within range can reach: the fallback of a curve the
// segmented form cannot hold.
Vector2f IntegralBound(const Vector2f& valueRange, float factor)
{
    // GetRange may hand over a swapped pair when the scalar is negative, so the bounds are sorted
    // first. Including 0 accounts for time 0: values in (2, 5) with a factor of 1 give (0, 5).
    const float lo = std::min(valueRange.x, valueRange.y);
    const float hi = std::max(valueRange.x, valueRange.y);
    return Vector2f(std::min(lo, 0.0f) * factor, std::max(hi, 0.0f) * factor);
}
} // namespace

Vector2f MinMaxCurve::GetIntegralRange() const
{
    if (minMaxState == kMinMaxCurveTwoConstants)
        return Ordered(minScalar, scalar);
    if (!IsCurveMode(minMaxState))
        return Ordered(0.0f, scalar);
    if (polynomialValid)
    {
        // The pair works on copies, which keeps this method const and the stored forms
        // unintegrated for other jobs.
        MinMaxPolynomialPair pair;
        pair.FromCurve(*this);
        pair.Integrate();
        return Union(pair.max.GetIntegralRange(), pair.min.GetIntegralRange());
    }
    MinMaxSegmentedPolynomialPair pair;
    if (!pair.Build(*this))
        return IntegralBound(GetRange(), 1.0f);
    pair.Integrate();
    return Union(pair.max.GetIntegralRange(), pair.min.GetIntegralRange());
}

Vector2f MinMaxCurve::GetDoubleIntegralRange() const
{
    // A constant c integrated twice over 0..1 reaches c / 2, hence the factor 0.5 here and in the
    // fallback bound.
    if (minMaxState == kMinMaxCurveTwoConstants)
        return Ordered(minScalar * 0.5f, scalar * 0.5f);
    if (!IsCurveMode(minMaxState))
        return Ordered(0.0f, scalar * 0.5f);
    if (polynomialValid)
    {
        MinMaxPolynomialPair pair;
        pair.FromCurve(*this);
        pair.DoubleIntegrate();
        return Union(pair.max.GetDoubleIntegralRange(), pair.min.GetDoubleIntegralRange());
    }
    MinMaxSegmentedPolynomialPair pair;
    if (!pair.Build(*this))
        return IntegralBound(GetRange(), 0.5f);
    pair.DoubleIntegrate();
    return Union(pair.max.GetDoubleIntegralRange(), pair.min.GetDoubleIntegralRange());
}

bool MinMaxCurve::SupportsSegmentedForm() const
{
    // Constant modes need no segments. For the others a missing curve counts as supported, since
    // the pair's Build replaces it with a valid record.
    if (!IsCurveMode(minMaxState))
        return true;
    if (m_MaxCurve != nullptr && SegmentedPolynomialCurve::CheckCurve(m_MaxCurve->curve) != 0)
        return false;
    if (minMaxState == kMinMaxCurveTwoCurves && m_MinCurve != nullptr &&
        SegmentedPolynomialCurve::CheckCurve(m_MinCurve->curve) != 0)
        return false;
    return true;
}

// Pairs

void MinMaxPolynomialPair::FromCurve(const MinMaxCurve& curve)
{
    const ParticleCurve* maxCurve = curve.GetMaxCurve();
    max = maxCurve != nullptr ? maxCurve->polynomial : PolynomialCurve();
    const ParticleCurve* minCurve = curve.GetMinCurve();
    // Outside the two-curves mode min equals max, so kernels can blend the two without a case of
    // their own.
    min = curve.minMaxState == kMinMaxCurveTwoCurves && minCurve != nullptr ? minCurve->polynomial : max;
    max.splitIntegral = 0.0f;
    min.splitIntegral = 0.0f;
}

void MinMaxPolynomialPair::Integrate()
{
    max.Integrate();
    min.Integrate();
}

void MinMaxPolynomialPair::DoubleIntegrate()
{
    max.DoubleIntegrate();
    min.DoubleIntegrate();
}

bool MinMaxSegmentedPolynomialPair::Build(const MinMaxCurve& curve)
{
    const ParticleCurve* maxCurve = curve.GetMaxCurve();
    bool built = true;
    if (maxCurve != nullptr)
        built = max.Build(maxCurve->curve, curve.scalar);
    else
        max = SegmentedPolynomialCurve();
    const ParticleCurve* minCurve = curve.GetMinCurve();
    // min.Build stands before the && so that it runs even when the max curve failed; otherwise min
    // would not be filled for this curve.
    if (curve.minMaxState == kMinMaxCurveTwoCurves && minCurve != nullptr)
        built = min.Build(minCurve->curve, curve.scalar) && built;
    else
        min = max;
    return built;
}

void MinMaxSegmentedPolynomialPair::Integrate()
{
    max.Integrate();
    min.Integrate();
}

void MinMaxSegmentedPolynomialPair::DoubleIntegrate()
{
    max.DoubleIntegrate();
    min.DoubleIntegrate();
}
