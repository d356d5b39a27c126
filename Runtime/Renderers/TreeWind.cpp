/*
 * Turns the wind from the zones into moving shader vectors for trees. TreeWindFrame, called
 * through the player loop, passes the game time to TreeWindManager::Update, which works out the
 * wind felt and hands it to FeedWind. There SetWind sets new blend targets and Advance moves gust,
 * direction, strength and oscillators on, then writes the outputs; SetWind comes first because its
 * blends begin at the time of the previous advance. The winds share one random sequence for their
 * gusts.
 */
#include "Runtime/Renderers/TreeWind.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/PoolAllocator.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/WindZone.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// Indexed by the Output enum, so a change to either order needs the same change in the other.
const char* const TreeWind::kOutputNames[TreeWind::kOutputCount] = {
    "_ST_WindVector",      "_ST_WindGlobal",       "_ST_WindBranch",           "_ST_WindBranchTwitch",
    "_ST_WindBranchWhip",  "_ST_WindBranchAnchor", "_ST_WindBranchAdherences", "_ST_WindTurbulences",
    "_ST_WindLeaf1Ripple", "_ST_WindLeaf1Tumble",  "_ST_WindLeaf1Twitch",      "_ST_WindLeaf2Ripple",
    "_ST_WindLeaf2Tumble", "_ST_WindLeaf2Twitch",  "_ST_WindFrondRipple",
};

namespace
{
// The smallest frequency a twitch divides by: below it the twitch's sharpness output is 0.
constexpr float kMinTwitchFrequency = 1.1920929e-7f;

// Four words of xorshift state. At least one must be non-zero, since an all-zero state would yield
// zero for ever.
struct WindRandomState
{
    uint32_t x = 0;
    uint32_t y = 1;
    uint32_t z = 1812433254u;
    uint32_t w = 1900727103u;
};

WindRandomState& WindRandom()
{
    // Seeded once, on first use, under the language's one-time guard.
    static WindRandomState s_State;
    return s_State;
}

float WindClamp01(float value)
{
    return value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
}

double WindClamp01(double value)
{
    return value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value;
}

// A zero vector comes back as zero instead of being divided by zero, which matters when SetWind
// averages two opposite directions.
Vector3f NormalizedOrZero(const Vector3f& v)
{
    const float length = Magnitude(v);
    return length > 0.0f ? v / length : Vector3f(0.0f, 0.0f, 0.0f);
}

// The blend's progress: 1 when it has no length.
double BlendProgress(double now, double start, double end)
{
    return end == start ? 1.0 : WindClamp01((now - start) / (end - start));
}

double GustSigmoid(double u)
{
    // The exponent is 6 - 12u, so the curve is steepest midway and slightly misses its ends: u = 0
    // gives about 0.0025, 0.5 gives 0.5 and 1 gives about 0.9975.
    return 1.0 / (1.0 + std::exp(-(6.0 * u - 6.0 * (1.0 - u))));
}

void Set(float* out, float x, float y, float z, float w)
{
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
}

// The twitch's sharpness output: 10 x sharpness over the twitch frequency.
float TwitchSharpness(float sharpness, float frequency)
{
    return frequency < kMinTwitchFrequency ? 0.0f : 10.0f * sharpness / frequency;
}
} // namespace

float WindRandomValue()
{
    WindRandomState& s = WindRandom();
    // One xorshift step: the oldest word leaves, the others move down and the newest is mixed from
    // the old x and w.
    const uint32_t t = s.x ^ (s.x << 11);
    s.x = s.y;
    s.y = s.z;
    s.z = s.w;
    s.w = s.w ^ (s.w >> 19) ^ t ^ (t >> 8);
    return float(s.w & 0x7FFFFFu) * 1.1920930e-7f;
}

// Strength 0.5 scales to 4.5, so the result is halfway between samples 4 and 5. Advance clamps the
// strength it passes, here and through WriteOutputs, to 0..1.
float TreeWindCurve::Sample(float strength) const
{
    const float scaled = 9.0f * strength;
    const int i = int(scaled);
    // At strength 1 the index is 9; returning here keeps samples[i + 1] inside the ten entries.
    if (i > 8)
        return samples[9];
    if (i < 0)
        return samples[0];
    const float f = scaled - float(i);
    return (1.0f - f) * samples[i] + f * samples[i + 1];
}

void TreeWindCurve::Fill(float value)
{
    for (float& sample : samples)
        sample = value;
}

void TreeWind::SetWind(const Vector3f& direction, float strength)
{
    // The clock still holds the previous advance's time, so the blend covers the step that the
    // next Advance takes.
    const double now = m_LastTime;
    if (direction != m_TargetDirection)
    {
        const double r = parameters.directionResponse;
        // For unit vectors e is 0 for the same heading and 1 for the opposite one, so the blend
        // lasts from half the response time to all of it: with r = 2 a right-angle turn has e =
        // 0.5 and takes 1 + 0.5 = 1.5.
        const double e = 1.0 - (double(Dot(m_Direction, direction)) + 1.0) * 0.5;
        m_DirectionChangeStart = now;
        m_DirectionChangeEnd = now + (r * e + 0.5 * r * (1.0 - e));
        m_DirectionAtChangeStart = m_Direction;
        // Advance blends in two legs through this point. For opposite directions it is the zero
        // vector.
        m_MiddleDirection = NormalizedOrZero((m_Direction + direction) * 0.5f);
        m_TargetDirection = direction;
    }
    if (strength != m_TargetStrength)
    {
        const double q = parameters.strengthResponse;
        // The larger the change in strength, the longer the blend: with q = 4 a change of 0.5
        // takes 2 + 1 = 3.
        const double f = std::fabs(double(strength) - double(m_Strength));
        m_StrengthChangeStart = now;
        m_StrengthChangeEnd = now + (q * f + 0.5 * q * (1.0 - f));
        m_StrengthAtChangeStart = m_Strength;
        m_TargetStrength = strength;
    }
}

void TreeWind::UpdateGust(double now, double dt)
{
    const TreeWindParameters& p = parameters;
    // A new gust may begin after the last one has fallen, or while it holds its peak, but not
    // during a rise or fall.
    if (now > m_GustFallEnd || (m_GustRiseEnd < now && now < m_GustFallStart))
    {
        const double r1 = WindRandomValue();
        // A positive dt cancels out, so a gustFrequency of 5 starts a gust in about 5% of the
        // updates that get here; with dt = 0 both sides are 0 and none starts.
        if (dt * (1.0 - r1) < double(p.gustFrequency) * dt * 0.01)
        {
            const double r2 = WindRandomValue();
            const double r3 = WindRandomValue();
            const double r4 = WindRandomValue();
            const double r5 = WindRandomValue();
            m_GustStartTime = now;
            m_GustStartValue = m_Gust;
            double target = double(p.gustStrengthMin) * r2 + double(p.gustStrengthMax) * (1.0 - r2);
            // Caps the gust so that it and the current strength do not add up to more than 1.
            target = std::min(target, 1.0 - double(m_Strength));
            const double q = p.strengthResponse;
            const double a = std::fabs(target - double(m_Strength));
            // t goes from half the response time to all of it as the gap a goes from 0 to 1.
            // Before their scalars, the rise takes one to two t and the fall two to three t.
            const double t = q * a + 0.5 * q * (1.0 - a);
            // A gust that starts at another's peak can have a lower target; this first phase is
            // then a drop and uses the fall scalar.
            const double k = target > double(m_Gust) ? p.gustRiseScalar : p.gustFallScalar;
            m_GustTarget = target;
            m_GustRiseEnd = now + k * (t * r3 + 2.0 * t * (1.0 - r3));
            m_GustFallStart = m_GustRiseEnd + double(p.gustDurationMin) * r4 + double(p.gustDurationMax) * (1.0 - r4);
            m_GustFallEnd = m_GustFallStart + double(p.gustFallScalar) * (2.0 * t * r5 + 3.0 * t * (1.0 - r5));
        }
    }
    // Between the rise's end and the fall's start neither branch runs, so the gust keeps its last
    // value.
    double gust = m_Gust;
    if (now < m_GustRiseEnd)
    {
        const double s = GustSigmoid((now - m_GustStartTime) / (m_GustRiseEnd - m_GustStartTime));
        gust = m_GustTarget * s + m_GustStartValue * (1.0 - s);
    }
    else if (m_GustFallStart < now && m_GustFallEnd > 0.0 && m_GustFallStart < m_GustFallEnd)
    {
        // u passes 1 once the fall is over; for a positive target the gust then goes below 0 and
        // the final clamp holds it at 0.
        const double u = (now - m_GustFallStart) / (m_GustFallEnd - m_GustFallStart);
        gust = m_GustTarget * (1.0 - (0.5 * u + 0.5 * GustSigmoid(u)));
    }
    m_Gust = float(WindClamp01(gust));
}

void TreeWind::Advance(bool enabled, double now)
{
    // -1 means no time has been seen yet, so the first step has no length instead of jumping from
    // -1 to the game time.
    const double dt = m_LastTime == -1.0 ? 0.0 : now - m_LastTime;
    // Stored even when disabled, so that enabling the wind again does not produce one long step.
    m_LastTime = now;
    if (!enabled)
    {
        WriteCalmOutputs();
        return;
    }
    // Runs before the strength blend, so the gust is capped against the strength left by the
    // previous advance.
    if (m_Gusting)
        UpdateGust(now, dt);

    double t = BlendProgress(now, m_DirectionChangeStart, m_DirectionChangeEnd);
    // An even mix of linear and smoothstep progress that reaches 0.5 at half time; t = 0.25 gives
    // 0.125 + 0.078 = 0.203. The first half leads to the middle direction, the second on to the
    // target.
    const double ds = 0.5 * t + 0.5 * t * t * (3.0 - 2.0 * t);
    Vector3f direction;
    if (ds < 0.5)
    {
        const float u = float(2.0 * ds);
        direction = m_DirectionAtChangeStart * (1.0f - u) + m_MiddleDirection * u;
    }
    else
    {
        const float u = float(2.0 * (ds - 0.5));
        direction = m_MiddleDirection * (1.0f - u) + m_TargetDirection * u;
    }
    m_Direction = NormalizedOrZero(direction);

    t = BlendProgress(now, m_StrengthChangeStart, m_StrengthChangeEnd);
    const float ss = float(t * t * (3.0 - 2.0 * t));
    m_Strength = m_StrengthAtChangeStart * (1.0f - ss) + m_TargetStrength * ss;

    const float blended = WindClamp01(m_Strength + m_Gust);
    const float step = float(dt);
    m_GlobalOffset[0] += step * (parameters.globalOffsetScale * m_Direction.x * blended);
    m_GlobalOffset[1] += step * (parameters.globalOffsetScale * m_Direction.y * blended);
    for (int k = 0; k < TreeWindParameters::kOscillatorCount; ++k)
    {
        // Adding step x frequency, rather than multiplying the total time by it, lets the
        // frequency change with the wind without a jump in phase.
        m_OscillatorDeltas[k] = step * parameters.frequencies[k].Sample(blended);
        m_OscillatorTimes[k] += m_OscillatorDeltas[k];
    }
    WriteOutputs(blended);
}

void TreeWind::WriteOutputs(float b)
{
    const TreeWindParameters& p = parameters;
    const float* T = m_OscillatorTimes;
    typedef TreeWindParameters P;
    float* o;

    o = m_Outputs[kWindVector];
    Set(o, m_Direction.x, m_Direction.y, m_Direction.z, b);
    o = m_Outputs[kWindGlobal];
    Set(o, T[P::kGlobal], p.globalDistance.Sample(b), p.globalHeight == 0.0f ? 1.0f : 1.0f / p.globalHeight,
        p.globalHeightExponent);
    o = m_Outputs[kWindBranch];
    Set(o, T[P::kBranch1], p.branch1Distance.Sample(b), T[P::kBranch2], p.branch2Distance.Sample(b));
    o = m_Outputs[kWindBranchTwitch];
    Set(o, p.branchTwitch1, p.branchTwitch2, p.branchTwitch3, p.branchTwitch4);
    o = m_Outputs[kWindBranchWhip];
    o[0] = p.branch1Whip.Sample(b);
    o[1] = p.branch2Whip.Sample(b);

    const Vector3f toward = NormalizedOrZero(Vector3f(m_Direction.x, m_Direction.y + p.anchorOffset, m_Direction.z));
    // The anchor lies off its base along the wind, tilted by anchorOffset before normalizing; the
    // output carries its direction and its length apart.
    const Vector3f anchor = p.branchAnchorBase + toward * (p.treeScale * p.anchorDistanceScale);
    const float anchorLength = Magnitude(anchor);
    const Vector3f anchorDirection = anchorLength > 0.0f ? anchor / anchorLength : Vector3f(0.0f, 0.0f, 0.0f);
    o = m_Outputs[kWindBranchAnchor];
    Set(o, anchorDirection.x, anchorDirection.y, anchorDirection.z, anchorLength > 0.0f ? anchorLength : 0.0f);

    o = m_Outputs[kWindBranchAdherences];
    o[0] = p.branchAdherence1.Sample(b);
    o[1] = p.branchAdherence2.Sample(b) * (p.scaleAdherence2 ? p.treeScale : 1.0f);
    o[2] = p.branchAdherence3.Sample(b) * (p.scaleAdherence3 ? p.treeScale : 1.0f);
    o = m_Outputs[kWindTurbulences];
    o[0] = p.turbulence1;
    o[1] = p.turbulence2;

    const int rippleOutputs[2] = {kWindLeaf1Ripple, kWindLeaf2Ripple};
    const int rippleOscillators[2] = {P::kLeaf1Ripple, P::kLeaf2Ripple};
    // The + 1 and + 2 below rely on ripple, tumble and twitch being neighbours in that order in
    // both the Output and the Oscillator enums: for the second leaf, outputs 11, 12, 13 and
    // oscillators 6, 7, 8.
    for (int leaf = 0; leaf < 2; ++leaf)
    {
        const TreeWindLeaf& l = p.leaves[leaf];
        o = m_Outputs[rippleOutputs[leaf]];
        o[0] = T[rippleOscillators[leaf]];
        o[1] = l.rippleDistance.Sample(b);
        o[2] = l.rippleExtra;
        o = m_Outputs[rippleOutputs[leaf] + 1];
        Set(o, T[rippleOscillators[leaf] + 1], l.tumble[0].Sample(b), l.tumble[1].Sample(b), l.tumble[2].Sample(b));
        o = m_Outputs[rippleOutputs[leaf] + 2];
        o[0] = l.twitchThrow.Sample(b);
        o[1] = TwitchSharpness(l.twitchSharpness, p.frequencies[rippleOscillators[leaf] + 2].Sample(b));
        o[2] = T[rippleOscillators[leaf] + 2];
    }
    o = m_Outputs[kWindFrondRipple];
    Set(o, T[P::kFrondRipple], p.frondRippleDistance.Sample(b), p.frondRippleExtra1, p.frondRippleExtra2);
}

void TreeWind::WriteCalmOutputs()
{
    // The components WriteOutputs writes, zeroed, then the calm values.
    static const uint8_t kWrittenCount[kOutputCount] = {4, 4, 4, 4, 2, 4, 3, 2, 3, 4, 3, 3, 4, 3, 4};
    // A component that WriteOutputs starts to write needs its count raised here, or a disabled
    // wind would keep the old value in it.
    for (int i = 0; i < kOutputCount; ++i)
        for (int c = 0; c < kWrittenCount[i]; ++c)
            m_Outputs[i][c] = 0.0f;
    Set(m_Outputs[kWindVector], 1.0f, 0.0f, 0.0f, 0.0f);
    Set(m_Outputs[kWindGlobal], 0.0f, 0.0f, 1.0f, 1.0f);
    m_Outputs[kWindLeaf1Ripple][2] = 1.0f;
    m_Outputs[kWindLeaf2Ripple][2] = 1.0f;
    Set(m_Outputs[kWindFrondRipple], 0.0f, 0.0f, 0.0f, 1.0f);
}

namespace
{
// Feeds one wind its target from the wind felt, or, when it was not drawn since the last update,
// only moves its clock so the next advance sees no jump.
void FeedWind(TreeWind& wind, uint8_t& used, const Vector3f& felt, float time)
{
    if (!used)
    {
        wind.SetLastTime(time);
        return;
    }
    const float strength = Magnitude(felt);
    // Too weak a wind has no usable direction and would be divided by almost nothing, so the tree
    // keeps its target heading and only its strength fades.
    if (strength <= 1e-6f)
        wind.SetWind(wind.GetTargetDirection(), 0.0f);
    else
        wind.SetWind(felt / strength, strength);
    wind.Advance(true, time);
    used = 0;
}
} // namespace

void TreeWindManager::Update(float time)
{
    // Compares with the previous update's time, not the one passed in. After an update at 4,
    // updates at 5, 5 and 5 compute, compute and reuse, so the directional zones are not walked
    // again while time stands still.
    if (m_CacheTime != m_LastUpdateTime)
    {
        m_DirectionalWind = WindManager::ComputeWindForce(AABB::zero, WindZone::kDirectional);
        m_CacheTime = m_LastUpdateTime;
    }
    for (Entry& entry : m_Winds)
        FeedWind(*entry.wind, entry.usedThisFrame, m_DirectionalWind, time);
    for (TreeLocalWind* local : m_LocalWinds)
    {
        const Vector3f felt = m_DirectionalWind + WindManager::ComputeWindForce(local->bounds, WindZone::kSpherical);
        FeedWind(local->wind, local->usedThisFrame, felt, time);
    }
    m_LastUpdateTime = time;
}

namespace
{
constexpr uint32_t kLocalWindBlockSize = 1904;
static_assert(sizeof(TreeLocalWind) <= kLocalWindBlockSize, "a local wind fits its pool's block");

TreeWindManager* s_Manager = nullptr;
PoolAllocator* s_LocalWindPool = nullptr;
PoolAllocator* s_QuadTreeNodePool = nullptr;
uint32_t s_SheetLayoutHashes[2] = {0, 0};

FastPropertyName s_WindEnabledName;
FastPropertyName s_OutputNames[TreeWind::kOutputCount];

void TreeWindFrame()
{
    if (s_Manager == nullptr)
        return;
    const TimeManager* time = GetTimeManager();
    s_Manager->Update(time != nullptr ? float(time->GetCurTime()) : 0.0f);
}

void CreateTreeWind(void*)
{
    s_LocalWindPool =
        VIREL_NEW(PoolAllocator, kMemTerrain)(kMemTerrain, "TreeLocalWind", kLocalWindBlockSize, 38080, 16);
    s_Manager = VIREL_NEW(TreeWindManager, kMemTerrain)();
    GetPlayerLoopCallbacks().slots[kPlayerLoopTreeWindSlot] = &TreeWindFrame;
    // The names must be set before the sheets are built below, because the sheets are keyed by
    // these indices.
    s_WindEnabledName.SetFromName("_WindEnabled");
    for (int i = 0; i < TreeWind::kOutputCount; ++i)
        s_OutputNames[i].SetFromName(TreeWind::kOutputNames[i]);
    for (bool fast : {true, false})
    {
        // The sheets exist only to yield their layout hashes: index 1 for the fast form, 0 for the
        // full one.
        ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemTerrain)(kMemTerrain);
        BuildWindPropertySheet(*sheet, fast);
        sheet->ComputeHash();
        s_SheetLayoutHashes[fast ? 1 : 0] = sheet->GetLayoutHash();
        sheet->Release();
    }
}

void DestroyTreeWind(void*)
{
    PlayerLoopCallback& slot = GetPlayerLoopCallbacks().slots[kPlayerLoopTreeWindSlot];
    // Clears the slot only if it still holds this callback, so one installed by other code stays.
    if (slot == &TreeWindFrame)
        slot = nullptr;
    VIREL_DELETE(s_Manager, kMemTerrain);
    s_Manager = nullptr;
    VIREL_DELETE(s_LocalWindPool, kMemTerrain);
    s_LocalWindPool = nullptr;
    s_SheetLayoutHashes[0] = s_SheetLayoutHashes[1] = 0;
}

void CreateQuadTreeNodePool(void*)
{
    s_QuadTreeNodePool = VIREL_NEW(PoolAllocator, kMemTerrain)(kMemTerrain, "QuadTreeNodeRenderer", 320, 3600, 16);
}

void DestroyQuadTreeNodePool(void*)
{
    VIREL_DELETE(s_QuadTreeNodePool, kMemTerrain);
    s_QuadTreeNodePool = nullptr;
}
} // namespace

TreeWindManager* GetTreeWindManager()
{
    return s_Manager;
}

PoolAllocator* GetTreeLocalWindPool()
{
    return s_LocalWindPool;
}

void BuildWindPropertySheet(ShaderPropertySheet& sheet, bool fast)
{
    static const float kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    sheet.Clear(true);
    if (fast)
    {
        sheet.ReserveProperties(4);
        sheet.SetFloat(s_WindEnabledName.index, 0, 0.0f);
        for (int output : {TreeWind::kWindVector, TreeWind::kWindGlobal, TreeWind::kWindBranchAdherences})
            sheet.SetVector(s_OutputNames[output].index, kZero, 0);
        return;
    }
    sheet.ReserveProperties(16);
    sheet.SetFloat(s_WindEnabledName.index, 0, 0.0f);
    for (int output = 0; output < TreeWind::kOutputCount; ++output)
        sheet.SetVector(s_OutputNames[output].index, kZero, 0);
}

uint32_t GetWindPropertySheetLayoutHash(bool fast)
{
    return s_SheetLayoutHashes[fast ? 1 : 0];
}

void RegisterTreeWindRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateQuadTreeNodePool, &DestroyQuadTreeNodePool, -1);
    RegisterRuntimeInitializeAndCleanup::Register(&CreateTreeWind, &DestroyTreeWind, 1);
}
