#include "Runtime/Core/Math/AnimationCurve.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
const float kInfinity = std::numeric_limits<float>::infinity();
// Narrowest segment the cached path divides by, so keys at one time give finite coefficients.
const float kMinSegmentWidth = 0.0001f;
// How far back the constant before the first key is cached in clamp mode.
const float kClampCacheRange = 1000.0f;

// All exponent bits set: infinite or not a number.
bool IsNonfinite(float v)
{
    return !std::isfinite(v);
}

bool IsStepped(const Keyframe& lhs, const Keyframe& rhs)
{
    return lhs.outSlope == kInfinity || rhs.inSlope == kInfinity;
}

void SetConstant(AnimationCurveCache& cache, float value)
{
    cache.coeff[0] = 0.0f;
    cache.coeff[1] = 0.0f;
    cache.coeff[2] = 0.0f;
    cache.coeff[3] = value;
}
} // namespace

void AnimationCurveCache::Invalidate()
{
    segmentIndex = 0;
    timeStart = kInfinity;
    // timeEnd is deliberately left alone: with timeStart at +infinity nothing is inside.
}

AnimationCurve::AnimationCurve()
    : m_PreInfinity(kDefaultWrapMode), m_PostInfinity(kDefaultWrapMode), m_RotationOrder(kDefaultRotationOrder)
{
}

int AnimationCurve::InternalToScriptWrapMode(int internalMode)
{
    switch (internalMode)
    {
    case 0:
        return kScriptWrapPingPong;
    case 1:
        return kScriptWrapLoop;
    case 2:
        return kScriptWrapClampForever;
    case 3:
        return kScriptWrapDefault;
    default:
        return kScriptWrapClampForever;
    }
}

float AnimationCurve::RepeatTime(float time, float first, float last) const
{
    const float range = last - first;
    // A zero or non-finite range has nothing to repeat; dividing by it would give NaN.
    if (!(range > 0.0f) || !std::isfinite(range))
        return first;
    const float offset = time - first;
    return first + (offset - range * std::floor(offset / range));
}

float AnimationCurve::WrapTime(float time) const
{
    if (m_Curve.empty())
        return time;
    const float first = m_Curve.front().time;
    const float last = m_Curve.back().time;
    int mode;
    if (time < first)
        mode = m_PreInfinity;
    else if (time > last)
        mode = m_PostInfinity;
    else
        return time;

    if (mode == kCurveWrapClamp)
        return time < first ? first : last;
    if (mode == kCurveWrapPingPong)
    {
        const float range = last - first;
        if (!(range > 0.0f) || !std::isfinite(range))
            return first;
        const float offset = time - first;
        const float c = offset - 2.0f * range * std::floor(offset / (2.0f * range)) - range;
        return first + (range - std::fabs(c));
    }
    return RepeatTime(time, first, last);
}

void AnimationCurve::FindIndexForSampling(const AnimationCurveCache& hint, float time, int& lhs, int& rhs) const
{
    const int n = GetKeyCount();
    if (n == 0)
    {
        lhs = rhs = 0;
        return;
    }
    const Keyframe* keys = m_Curve.data();
    const int a = hint.segmentIndex;
    // A caller's cache may come from other keys: only a hint inside this array is used.
    if (a >= 0 && a < n)
    {
        if (keys[a].time < time)
        {
            for (int i = 0; i < 3; ++i)
            {
                const int j = a + 1 + i;
                if (j < n && keys[j].time > time)
                {
                    lhs = a + i;
                    rhs = lhs + 1 < n ? lhs + 1 : n - 1;
                    return;
                }
            }
        }
        else
        {
            for (int i = 0; i < 3; ++i)
            {
                const int j = a - i;
                if (j >= 0 && keys[j].time <= time)
                {
                    lhs = j;
                    rhs = lhs + 1 < n ? lhs + 1 : n - 1;
                    return;
                }
            }
        }
    }

    // Upper bound: the number of keys with time <= t.
    int low = 0;
    int count = n;
    while (count > 0)
    {
        const int step = count / 2;
        if (!(time < keys[low + step].time))
        {
            low += step + 1;
            count -= step + 1;
        }
        else
            count = step;
    }
    // Before the first key (rounding in a wrapped time, or not a number) uses the first segment
    // rather than index -1.
    lhs = low > 0 ? low - 1 : 0;
    rhs = lhs + 1 < n ? lhs + 1 : n - 1;
}

void AnimationCurve::CalculateCacheData(AnimationCurveCache& cache, int lhs, int rhs, float timeOffset) const
{
    const Keyframe& l = m_Curve[lhs];
    const Keyframe& r = m_Curve[rhs];
    cache.timeStart = l.time + timeOffset;
    cache.timeEnd = r.time + timeOffset;
    cache.segmentIndex = lhs;

    float dx = r.time - l.time;
    if (!(dx > kMinSegmentWidth))
        dx = kMinSegmentWidth;
    const float dy = r.value - l.value;
    const float m1 = l.outSlope;
    const float m2 = r.inSlope;
    const float length2 = dx * dx;
    const float length3 = length2 * dx;

    cache.coeff[0] = (m1 * dx + m2 * dx - 2.0f * dy) / length3;
    cache.coeff[1] = (3.0f * dy - 2.0f * m1 * dx - m2 * dx) / length2;
    cache.coeff[2] = m1;
    cache.coeff[3] = l.value;
    if (IsStepped(l, r))
    {
        cache.coeff[0] = 0.0f;
        cache.coeff[1] = 0.0f;
        cache.coeff[2] = 0.0f;
    }
}

void AnimationCurve::ExpandValueRange(float& rangeMin, float& rangeMax) const
{
    const int n = GetKeyCount();
    if (n == 0)
        return;
    const auto widen = [&](float v)
    {
        rangeMin = std::min(rangeMin, v);
        rangeMax = std::max(rangeMax, v);
    };
    widen(m_Curve[0].value);
    for (int i = 0; i + 1 < n; ++i)
    {
        AnimationCurveCache segment;
        CalculateCacheData(segment, i, i + 1, 0.0f);
        const float a = segment.coeff[0];
        const float b = segment.coeff[1];
        const float c = segment.coeff[2];
        // Turning points: the roots of the derivative 3a u^2 + 2b u + c.
        float roots[2];
        int rootCount = 0;
        if (std::fabs(3.0f * a) < 1e-5f)
        {
            if (std::fabs(2.0f * b) > 1e-5f)
                roots[rootCount++] = -c / (2.0f * b);
        }
        else
        {
            const float discriminant = 4.0f * b * b - 12.0f * a * c;
            if (discriminant >= 0.0f)
            {
                const float root = std::sqrt(discriminant);
                roots[rootCount++] = (-2.0f * b + root) / (6.0f * a);
                roots[rootCount++] = (-2.0f * b - root) / (6.0f * a);
            }
        }
        const float start = m_Curve[i].time;
        const float end = m_Curve[i + 1].time;
        for (int k = 0; k < rootCount; ++k)
        {
            if (roots[k] >= 0.0f && start + roots[k] < end)
                widen(segment.EvaluateCubic(start + roots[k]));
        }
        widen(segment.EvaluateCubic(end));
        // A stepped segment ends on its left key's value; the curve still takes the right key's
        // value from that key's time on.
        widen(m_Curve[i + 1].value);
    }
}

float AnimationCurve::Evaluate(float time, AnimationCurveCache* cache)
{
    if (m_Curve.size() == 1)
        return m_Curve[0].value;

    AnimationCurveCache& c = cache != nullptr ? *cache : m_EvalCache;
    if (c.Contains(time))
        return c.EvaluateCubic(time);

    if (m_Curve.empty())
        return 0.0f;
    const float first = m_Curve.front().time;
    const float last = m_Curve.back().time;
    if (IsNonfinite(first) || IsNonfinite(last))
        return 0.0f;

    int lhs, rhs;
    if (time < first)
    {
        if (m_PreInfinity == kCurveWrapClamp)
        {
            c.timeStart = time - kClampCacheRange;
            c.timeEnd = first;
            SetConstant(c, m_Curve.front().value);
        }
        else if (m_PreInfinity != kCurveWrapRepeat)
            return EvaluateWithoutCache(time);
        else
        {
            const float wrapped = RepeatTime(time, first, last);
            FindIndexForSampling(c, wrapped, lhs, rhs);
            CalculateCacheData(c, lhs, rhs, time - wrapped);
        }
    }
    else if (time >= last)
    {
        if (m_PostInfinity == kCurveWrapClamp)
        {
            c.timeStart = last;
            c.timeEnd = kInfinity;
            SetConstant(c, m_Curve.back().value);
        }
        else if (m_PostInfinity != kCurveWrapRepeat)
            return EvaluateWithoutCache(time);
        else
        {
            float wrapped = RepeatTime(time, first, last);
            wrapped = wrapped < first ? first : (wrapped > last ? last : wrapped);
            FindIndexForSampling(c, wrapped, lhs, rhs);
            CalculateCacheData(c, lhs, rhs, time - wrapped);
        }
    }
    else
    {
        // Inside the key range, or a time that is not a number: the segment search copes with
        // both, and a NaN time gives a NaN value.
        FindIndexForSampling(c, time, lhs, rhs);
        CalculateCacheData(c, lhs, rhs, 0.0f);
    }
    return c.EvaluateCubic(time);
}

float AnimationCurve::EvaluateWithoutCache(float time) const
{
    if (m_Curve.size() == 1)
        return m_Curve[0].value;
    if (m_Curve.empty() || IsNonfinite(m_Curve.front().time) || IsNonfinite(m_Curve.back().time))
        return 0.0f;

    const float wrapped = WrapTime(time);
    int lhs, rhs;
    FindIndexForSampling(m_EvalCache, wrapped, lhs, rhs);
    const Keyframe& l = m_Curve[lhs];
    const Keyframe& r = m_Curve[rhs];
    if (IsStepped(l, r))
        return l.value;

    const float dx = r.time - l.time;
    float s = 0.0f, a = 0.0f, b = 0.0f;
    if (dx != 0.0f)
    {
        s = (wrapped - l.time) / dx;
        a = dx * l.outSlope;
        b = dx * r.inSlope;
    }
    const float s2 = s * s;
    const float s3 = s2 * s;
    const float h00 = 2.0f * s3 - 3.0f * s2 + 1.0f;
    const float h10 = s3 - 2.0f * s2 + s;
    const float h01 = s3 - s2;
    const float h11 = 3.0f * s2 - 2.0f * s3;
    return l.value * h00 + a * h10 + b * h01 + r.value * h11;
}

void AnimationCurve::InvalidateCache()
{
    m_EvalCache.Invalidate();
    m_AuxCache.Invalidate();
}

void AnimationCurve::InsertKeys(int position, int count, const Keyframe& key)
{
    if (position < 0 || position > GetKeyCount() || count <= 0)
        return;
    // The key may be one of ours; the array's insert copies such a range first.
    const Keyframe copy = key;
    for (int i = 0; i < count; ++i)
        m_Curve.insert(m_Curve.begin() + position, copy);
}

int AnimationCurve::AddKey(const Keyframe& key)
{
    InvalidateCache();
    int low = 0;
    int count = GetKeyCount();
    while (count > 0)
    {
        const int step = count / 2;
        if (m_Curve[low + step].time < key.time)
        {
            low += step + 1;
            count -= step + 1;
        }
        else
            count = step;
    }
    if (low < GetKeyCount() && !(m_Curve[low].time > key.time))
        return -1;
    const int before = GetKeyCount();
    InsertKeys(low, 1, key);
    // Out of memory is reported by the array; the key is then simply not there.
    return GetKeyCount() == before + 1 ? low : -1;
}

void AnimationCurve::Assign(const Keyframe* first, const Keyframe* last)
{
    if (first == nullptr || last == nullptr || last < first)
    {
        m_Curve.clear();
        InvalidateCache();
        return;
    }
    m_Curve.assign(first, last);
    RemoveNonfiniteKeys();
    SortKeysByTime();
    InvalidateCache();
}

void AnimationCurve::SortKeysByTime()
{
    // Keys usually come sorted: one pass finds that and allocates nothing.
    const size_t count = m_Curve.size();
    size_t unsorted = 1;
    while (unsorted < count && !(m_Curve[unsorted].time < m_Curve[unsorted - 1].time))
        ++unsorted;
    if (unsorted >= count)
        return;

    // A bottom-up merge sort through one scratch copy: O(n log n) whatever the order given,
    // and stable (a merge takes the earlier run's key first on equal times), so keys sharing
    // a time keep their given order.
    KeyframeArray scratch(m_Curve.get_memory_label());
    if (!scratch.resize_uninitialized(count))
        return; // out of memory is reported by the array; the keys stay as given
    const auto earlier = [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; };
    Keyframe* from = m_Curve.data();
    Keyframe* to = scratch.data();
    for (size_t width = 1; width < count; width *= 2)
    {
        for (size_t left = 0; left < count; left += 2 * width)
        {
            const size_t middle = std::min(left + width, count);
            const size_t right = std::min(left + 2 * width, count);
            std::merge(from + left, from + middle, from + middle, from + right, to + left, earlier);
        }
        std::swap(from, to);
    }
    if (from != m_Curve.data())
        std::copy(from, from + count, m_Curve.data());
}

void AnimationCurve::RemoveNonfiniteKeys()
{
    size_t kept = 0;
    for (size_t i = 0; i < m_Curve.size(); ++i)
    {
        const Keyframe& key = m_Curve[i];
        if (IsNonfinite(key.time) || IsNonfinite(key.value))
            continue;
        m_Curve[kept++] = key;
    }
    m_Curve.resize_uninitialized(kept);
}

void AnimationCurve::RemoveKeys(const Keyframe* first, const Keyframe* last)
{
    InvalidateCache();
    // Only a range inside this curve's keys is erased.
    if (first < m_Curve.begin() || last > m_Curve.end() || last < first)
        return;
    m_Curve.erase(first, last);
}

void AnimationCurve::ScaleTime(float factor)
{
    // Zero would put every key at one time with infinite slopes, a negative factor would reverse
    // the key order, and a non-finite one would poison every key.
    if (!std::isfinite(factor) || !(factor > 0.0f))
    {
        ErrorStringMsg(
            "AnimationCurve::ScaleTime: the factor %g is not a positive finite number; the curve is left unchanged.",
            double(factor));
        return;
    }
    for (Keyframe& key : m_Curve)
    {
        key.time *= factor;
        key.inSlope /= factor;
        key.outSlope /= factor;
    }
    InvalidateCache();
}

void AnimationCurve::SetLinearTangents(int index)
{
    if (index < 0 || index + 1 >= GetKeyCount())
        return;
    Keyframe& l = m_Curve[index];
    Keyframe& r = m_Curve[index + 1];
    const float dt = l.time - r.time;
    // Keys at one time have no line between them; a flat tangent keeps the curve finite.
    const float slope = dt != 0.0f ? (l.value - r.value) / dt : 0.0f;
    l.outSlope = slope;
    r.inSlope = slope;
}

void AnimationCurve::SetAllLinearTangents()
{
    for (int i = 0; i + 1 < GetKeyCount(); ++i)
        SetLinearTangents(i);
}
