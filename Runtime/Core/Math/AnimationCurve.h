#pragma once
// AnimationCurve: a one-dimensional keyed curve. Keys are kept sorted by ascending time and
// evaluated as cubic Hermite segments; the wrap modes decide what times before the first key
// and after the last key give. Evaluation keeps the last segment it used in a cache: the
// curve's own one when the caller passes none, otherwise the caller's.
//
// Threads: a curve is a plain value. Evaluate writes the cache it uses, so a curve shared by
// several threads is evaluated with a caller-owned cache per thread (or with
// EvaluateWithoutCache) and is not edited meanwhile. The only allocation is the key array.
// Failure: nothing is reported. No keys, or a first or last key time that is not finite,
// evaluates to 0; adding a key at a time that already has one returns -1 and changes nothing.
// Wrong indices given to the editing calls are ignored, and a caller's cache that no longer
// fits the keys (left over from other keys) is treated as a miss, never read out of range.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Keyframe.h"

#include <cstdint>

// Wrap modes, the internal values stored in m_PreInfinity and m_PostInfinity. Any other value
// behaves as repeat.
enum AnimationCurveWrapMode
{
    kCurveWrapPingPong = 0,
    kCurveWrapRepeat = 1,
    kCurveWrapClamp = 2,
};

// The same modes as scripts see them (WrapMode values).
enum ScriptWrapMode
{
    kScriptWrapDefault = 0,
    kScriptWrapLoop = 2,
    kScriptWrapPingPong = 4,
    kScriptWrapClampForever = 8,
};

// One cached cubic segment: for timeStart <= t < timeEnd the value is
// c3 + d * (c2 + d * (c1 + d * c0)) with d = t - timeStart.
struct AnimationCurveCache
{
    int32_t segmentIndex;
    float timeStart;
    float timeEnd;
    float coeff[4];

    AnimationCurveCache() : segmentIndex(0), timeStart(0.0f), timeEnd(0.0f), coeff{0.0f, 0.0f, 0.0f, 0.0f}
    {
        Invalidate();
    }
    // No time falls inside an invalidated cache; timeEnd is left as it was.
    void Invalidate();
    bool Contains(float t) const { return timeStart <= t && t < timeEnd; }
    float EvaluateCubic(float t) const
    {
        const float d = t - timeStart;
        return coeff[3] + d * (coeff[2] + d * (coeff[1] + d * coeff[0]));
    }
};

class AnimationCurve
{
public:
    typedef dynamic_array<Keyframe> KeyframeArray;

    static const int kDefaultWrapMode = kCurveWrapClamp;
    static const int kDefaultRotationOrder = 4;

    AnimationCurve();

    float Evaluate(float time, AnimationCurveCache* cache = nullptr);
    // The same value, reading the curve's own cache as a search hint and writing nothing.
    float EvaluateWithoutCache(float time) const;
    // The time mapped into the key range by the wrap modes.
    float WrapTime(float time) const;
    void FindIndexForSampling(const AnimationCurveCache& hint, float time, int& lhs, int& rhs) const;
    // Widens [rangeMin, rangeMax] by every value the curve takes between its first and last key:
    // the keys and the turning points of each Hermite segment. No keys leave it unchanged.
    void ExpandValueRange(float& rangeMin, float& rangeMax) const;
    void CalculateCacheData(AnimationCurveCache& cache, int lhs, int rhs, float timeOffset) const;

    // Index of the inserted key, or -1 when a key with that time exists.
    int AddKey(const Keyframe& key);
    // Replaces all keys and sorts them by time; keys sharing a time keep their given order, and
    // keys whose time or value is not finite are dropped.
    void Assign(const Keyframe* first, const Keyframe* last);
    void RemoveKeys(const Keyframe* first, const Keyframe* last);
    void RemoveNonfiniteKeys();
    // Multiplies every key time by the factor and divides the slopes by it. A factor that is
    // not finite and above zero is logged and changes nothing.
    void ScaleTime(float factor);
    // Makes the segment from key i to key i+1 a straight line. Neither this nor
    // SetAllLinearTangents invalidates the caches: call InvalidateCache after changing the
    // slopes of a curve already evaluated.
    void SetLinearTangents(int index);
    void SetAllLinearTangents();
    void InvalidateCache();
    // Inserts count copies of key before position (0..size).
    void InsertKeys(int position, int count, const Keyframe& key);

    int GetKeyCount() const { return static_cast<int>(m_Curve.size()); }
    const Keyframe& GetKey(int index) const { return m_Curve[index]; }
    // Changing a key's time or slopes through this leaves the caches stale: call
    // InvalidateCache afterwards.
    Keyframe& GetKey(int index) { return m_Curve[index]; }
    const KeyframeArray& GetKeys() const { return m_Curve; }

    // The wrap modes as scripts see them.
    int GetPreInfinityWrapMode() const { return InternalToScriptWrapMode(m_PreInfinity); }
    int GetPostInfinityWrapMode() const { return InternalToScriptWrapMode(m_PostInfinity); }
    static int InternalToScriptWrapMode(int internalMode);
    int GetPreInfinityInternal() const { return m_PreInfinity; }
    int GetPostInfinityInternal() const { return m_PostInfinity; }
    void SetPreInfinityInternal(int mode)
    {
        m_PreInfinity = mode;
        InvalidateCache();
    }
    void SetPostInfinityInternal(int mode)
    {
        m_PostInfinity = mode;
        InvalidateCache();
    }
    int GetRotationOrder() const { return m_RotationOrder; }
    void SetRotationOrder(int order) { m_RotationOrder = order; }

    const AnimationCurveCache& GetEvalCache() const { return m_EvalCache; }
    AnimationCurveCache& GetAuxCache() { return m_AuxCache; }

    // Stored form, version 2: "m_Curve" (an array of Keyframe), aligned, then "m_PreInfinity",
    // "m_PostInfinity" and "m_RotationOrder" (each "int"), every field with meta flag 1. The
    // transfer provides Transfer(value, name, metaFlags) (arrays included), SetVersion, Align and
    // IsReading; a read invalidates both caches.
    static const char* GetTypeString() { return "AnimationCurve"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        const uint32_t kFieldFlags = 0x1;
        transfer.SetVersion(2);
        transfer.Transfer(m_Curve, "m_Curve", kFieldFlags);
        transfer.Align();
        transfer.Transfer(m_PreInfinity, "m_PreInfinity", kFieldFlags);
        transfer.Transfer(m_PostInfinity, "m_PostInfinity", kFieldFlags);
        transfer.Transfer(m_RotationOrder, "m_RotationOrder", kFieldFlags);
        if (transfer.IsReading())
            InvalidateCache();
    }

private:
    float RepeatTime(float time, float first, float last) const;
    void SortKeysByTime();

    AnimationCurveCache m_EvalCache;
    AnimationCurveCache m_AuxCache;
    KeyframeArray m_Curve;
    int32_t m_PreInfinity;
    int32_t m_PostInfinity;
    int32_t m_RotationOrder;
};
