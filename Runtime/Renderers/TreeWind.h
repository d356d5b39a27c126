#pragma once
// Tree wind: the sway state of one tree, advanced once per frame and handed to its shaders as
// fifteen vectors (TreeWind::kOutputNames). The wind's direction and strength blend towards the
// targets SetWind gives over the tree's response times, random gusts rise and fall on top of
// the strength, and ten oscillators run at frequencies sampled from curves at the blended
// strength. TreeWindManager feeds every listed tree wind from the wind zones each frame, in the
// player loop's tree-wind slot (after the fixed steps, before the scripts' update): trees that
// follow only the directional zones, and local winds that also feel the spherical zones acting
// on their bounds. No tree asset exists here, so nothing lists a wind in the game; code that
// owns a tree fills its parameters, lists it and marks it used each frame it draws.
//
// Threads: main thread. The gust random sequence is process-wide, seeded once.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Vector3.h"

#include <cstdint>

class PoolAllocator;
class ShaderPropertySheet;

// Ten samples at strengths 0, 1/9, ..., 1, blended linearly.
struct TreeWindCurve
{
    float samples[10] = {};

    float Sample(float strength) const;
    void Fill(float value);
};

struct TreeWindLeaf
{
    TreeWindCurve rippleDistance;
    TreeWindCurve tumble[3];
    TreeWindCurve twitchThrow;
    float twitchSharpness = 0.0f;
    float unused[4] = {};
    float rippleExtra = 0.0f;
};

struct TreeWindParameters
{
    enum Oscillator
    {
        kGlobal,
        kBranch1,
        kBranch2,
        kLeaf1Ripple,
        kLeaf1Tumble,
        kLeaf1Twitch,
        kLeaf2Ripple,
        kLeaf2Tumble,
        kLeaf2Twitch,
        kFrondRipple,
        kOscillatorCount
    };

    float strengthResponse = 0.0f;
    float directionResponse = 0.0f;
    float anchorOffset = 0.0f;
    float anchorDistanceScale = 0.0f;
    TreeWindCurve frequencies[kOscillatorCount];
    float globalHeight = 0.0f;
    float globalHeightExponent = 0.0f;
    TreeWindCurve globalDistance;
    TreeWindCurve branchAdherence1;
    TreeWindCurve branch1Distance;
    TreeWindCurve branchAdherence2;
    TreeWindCurve branch1Whip;
    float turbulence1 = 0.0f;
    float branchTwitch1 = 0.0f;
    float branchTwitch2 = 0.0f;
    TreeWindCurve branch2Distance;
    TreeWindCurve branchAdherence3;
    TreeWindCurve branch2Whip;
    float turbulence2 = 0.0f;
    float branchTwitch3 = 0.0f;
    float branchTwitch4 = 0.0f;
    TreeWindLeaf leaves[2];
    TreeWindCurve frondRippleDistance;
    float frondRippleExtra1 = 0.0f;
    float frondRippleExtra2 = 0.0f;
    float frondUnused[4] = {};
    float globalOffsetScale = 0.0f;
    float globalUnused[5] = {};
    float gustFrequency = 0.0f;
    float gustStrengthMin = 0.0f;
    float gustStrengthMax = 0.0f;
    float gustDurationMin = 0.0f;
    float gustDurationMax = 0.0f;
    float gustRiseScalar = 0.0f;
    float gustFallScalar = 0.0f;
    Vector3f branchAnchorBase = Vector3f(0.0f, 0.0f, 0.0f);
    float treeScale = 1.0f;
    // Scale the second and third branch adherences by the tree scale.
    uint8_t scaleAdherence2 = 0;
    uint8_t scaleAdherence3 = 0;
};

class TreeWind
{
public:
    enum Output
    {
        kWindVector,
        kWindGlobal,
        kWindBranch,
        kWindBranchTwitch,
        kWindBranchWhip,
        kWindBranchAnchor,
        kWindBranchAdherences,
        kWindTurbulences,
        kWindLeaf1Ripple,
        kWindLeaf1Tumble,
        kWindLeaf1Twitch,
        kWindLeaf2Ripple,
        kWindLeaf2Tumble,
        kWindLeaf2Twitch,
        kWindFrondRipple,
        kOutputCount
    };
    // The shader property of each output, in output order.
    static const char* const kOutputNames[kOutputCount];

    TreeWindParameters parameters;

    // Retargets the direction and strength blends, starting at the last advance's time.
    void SetWind(const Vector3f& direction, float strength);
    // Advances the state to the time and writes the outputs; disabled, writes the calm outputs and
    // leaves the state as it is (but for the time).
    void Advance(bool enabled, double now);
    void UpdateGust(double now, double dt);

    const float* GetOutput(Output output) const { return m_Outputs[output]; }
    float GetStrength() const { return m_Strength; }
    float GetGust() const { return m_Gust; }
    const Vector3f& GetDirection() const { return m_Direction; }
    const Vector3f& GetTargetDirection() const { return m_TargetDirection; }
    float GetTargetStrength() const { return m_TargetStrength; }
    double GetLastTime() const { return m_LastTime; }
    void SetLastTime(double time) { m_LastTime = time; }
    void SetGustingEnabled(bool enabled) { m_Gusting = enabled ? 1 : 0; }
    // When the blends started and end.
    double GetDirectionChangeEnd() const { return m_DirectionChangeEnd; }
    double GetStrengthChangeEnd() const { return m_StrengthChangeEnd; }
    double GetGustTarget() const { return m_GustTarget; }
    float GetOscillatorTime(int oscillator) const { return m_OscillatorTimes[oscillator]; }

private:
    void WriteOutputs(float blended);
    void WriteCalmOutputs();

    float m_Strength = 0.0f;
    Vector3f m_Direction = Vector3f(1.0f, 0.0f, 0.0f);
    double m_LastTime = -1.0;
    uint8_t m_Gusting = 1;
    float m_Gust = 0.0f;
    double m_GustTarget = 0.0;
    double m_GustRiseEnd = 0.0;
    double m_GustFallEnd = 0.0;
    double m_GustStartTime = 0.0;
    double m_GustStartValue = 0.0;
    double m_GustFallStart = 0.0;
    float m_TargetStrength = 0.0f;
    double m_StrengthChangeStart = 0.0;
    double m_StrengthChangeEnd = 0.0;
    float m_StrengthAtChangeStart = 0.0f;
    Vector3f m_TargetDirection = Vector3f(1.0f, 0.0f, 0.0f);
    Vector3f m_MiddleDirection = Vector3f(1.0f, 0.0f, 0.0f);
    double m_DirectionChangeStart = 0.0;
    double m_DirectionChangeEnd = 0.0;
    Vector3f m_DirectionAtChangeStart = Vector3f(1.0f, 0.0f, 0.0f);
    float m_GlobalOffset[2] = {0.0f, 0.0f};
    float m_OscillatorDeltas[TreeWindParameters::kOscillatorCount] = {};
    float m_OscillatorTimes[TreeWindParameters::kOscillatorCount] = {};
    float m_Outputs[kOutputCount][4] = {};
};

// A tree's own wind: its world bounds, which the spherical zones act on.
struct TreeLocalWind
{
    AABB bounds;
    TreeWind wind;
    uint8_t usedThisFrame = 0;
};

class TreeWindManager
{
public:
    struct Entry
    {
        TreeWind* wind;
        uint8_t usedThisFrame;
    };

    // The frame's update at the game time: see the header comment.
    void Update(float time);

    dynamic_array<Entry>& GetWinds() { return m_Winds; }
    dynamic_array<TreeLocalWind*>& GetLocalWinds() { return m_LocalWinds; }
    const Vector3f& GetDirectionalWind() const { return m_DirectionalWind; }

private:
    dynamic_array<Entry> m_Winds;
    dynamic_array<TreeLocalWind*> m_LocalWinds;
    Vector3f m_DirectionalWind = Vector3f(0.0f, 0.0f, 0.0f);
    float m_CacheTime = -1.0f;
    float m_LastUpdateTime = 0.0f;
};

// Null outside the runtime initialisation and cleanup.
TreeWindManager* GetTreeWindManager();
// The pool local winds come from (blocks of 1904 bytes); null outside start-up and cleanup.
PoolAllocator* GetTreeLocalWindPool();

// Fills the sheet with the wind properties, all zero: fast, "_WindEnabled" and three vectors;
// otherwise "_WindEnabled" and the fifteen output vectors. The sheet keeps its memory.
void BuildWindPropertySheet(ShaderPropertySheet& sheet, bool fast);
// The layout hashes of the two forms, built once at start-up; 0 before.
uint32_t GetWindPropertySheetLayoutHash(bool fast);

// One draw of the process-wide gust sequence, in [0, 1).
float WindRandomValue();

// The tree-wind records: the pools, the manager in its player-loop slot and the template sheets.
void RegisterTreeWindRecords();
