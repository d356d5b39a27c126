#pragma once
// LightProbeContext: what one camera render knows of the scene's light probes, read by the
// culling jobs that sample probes for render nodes and by the render loops that set probe
// lighting per object: the render settings' ambient probe, the realtime probe scale, and views
// of the light-probe object's arrays (tetrahedra, baked coefficients, occlusion records,
// realtime coefficients), all null when the scene has no light-probe object with data.
//
// The sampling functions below answer neutral values for anything out of range (zero
// coefficients, occlusion 1, no tetrahedron) instead of failing, so a stale tetrahedron hint or
// a probe index from another scene never reads past an array.
//
// Threads: Init runs on the main thread before the render's jobs start; afterwards the context
// is read-only and any thread may sample it. The arrays belong to the light-probe object, which
// outlives the camera render.

#include "Runtime/Core/Math/SphericalHarmonics.h"
#include "Runtime/Core/Math/Vector3.h"

#include <cstdint>

struct LightProbeSample;
struct VisibleLight;

// One probe's occlusion by up to four shadow-masked lights: the light ids, their occlusion and
// the shadow-mask channel each goes to (-1 = none).
struct ProbeOcclusionRecord
{
    int32_t lightIds[4];
    float occlusion[4];
    int8_t shadowMaskChannels[4];
};

// A cell of the probe mesh: four probe indices (the fourth negative for an outer cell of three
// probes: -1 when its parameter solves a cubic, another negative value for a quadratic), the
// cells across the faces opposite each vertex, and its interpolation data. A tetrahedron's floats
// 3k .. 3k+2 give weight k (k < 3) as their dot product with (point - probe 3); an outer cell's
// floats 0-8 are three such rows and 9-11 their offsets, giving the coefficients (a, b, c) of its
// polynomial at the point (LightProbeSearch.h).
struct LightProbeTetrahedron
{
    int32_t indices[4];
    int32_t neighbors[4];
    float matrix[12];
};

// Where a position lies in the probe mesh: the tetrahedron search finds the cell and its
// weights from the starting hint. Installed with the light-probe data.
typedef bool (*LightProbeTetrahedronSearch)(const struct LightProbeData& probes, const Vector3f& position,
                                            int32_t& hintIndex, float weights[4]);

// The light-probe object's arrays as the render loops read them; counts of 0 and null pointers
// for none. realtimeCoefficients, when present, has probeCount entries.
struct LightProbeData
{
    // Tells one installed set of probes from another (0: none expected).
    uint32_t id = 0;
    const Vector3f* positions = nullptr;
    // One per probe; read by outer cells only.
    const Vector3f* hullNormals = nullptr;
    const LightProbeTetrahedron* tetrahedra = nullptr;
    int32_t tetrahedronCount = 0;
    const SphericalHarmonicsL2* bakedCoefficients = nullptr;
    const ProbeOcclusionRecord* occlusion = nullptr;
    int32_t probeCount = 0;
    const SphericalHarmonicsL2* realtimeCoefficients = nullptr;
    LightProbeTetrahedronSearch search = nullptr;
    // The realtime-GI probe sets the probes came from: per set its data hash (key), the index of
    // its first probe (first) and its probe count (count).
    const struct SceneDataEntry* probeSets = nullptr;
    int32_t probeSetCount = 0;
};

// What the scene gives the context: the render settings' ambient probe, the lightmap settings'
// realtime probe scale and their light probes (null without a light-probe object).
struct LightProbeSceneInputs
{
    SphericalHarmonicsL2 ambientProbe;
    float indirectOutputScale = 1.0f;
    const LightProbeData* probes = nullptr;
    // The realtime-GI runtime's coefficients for those probes, when it handed any.
    const SphericalHarmonicsL2* realtimeCoefficients = nullptr;
    bool hasLightProbes = false;
    bool hasLightProbeTetrahedra = false;
};

class LightmapSettings;
// The scene's inputs from the lightmap settings (null: none): their realtime probe scale and
// light-probe flags and installed probe data (null while none is installed, when every node
// samples the neutral values), with the render settings' ambient probe.
void GetLightProbeSceneInputs(const LightmapSettings* settings, const SphericalHarmonicsL2& ambientProbe,
                              LightProbeSceneInputs& inputs);
// The same with the active scene's render settings' ambient probe (zero without render settings).
void GetLightProbeSceneInputs(const LightmapSettings* settings, LightProbeSceneInputs& inputs);

struct LightProbeContext
{
    enum : uint32_t
    {
        kHasLightProbes = 1u << 0,
        kHasTetrahedra = 1u << 1,
    };

    SphericalHarmonicsL2 ambientProbe;
    float realtimeProbeScale;
    // Views into the light-probe object; all null (and counts 0) without data.
    LightProbeData probes;
    uint32_t flags;

    // Copies the ambient probe and scale and points at the probe arrays when there are any.
    static void Init(LightProbeContext& context, const LightProbeSceneInputs& scene);

    bool HasProbes() const { return (flags & kHasLightProbes) != 0; }
    bool HasTetrahedra() const { return (flags & kHasTetrahedra) != 0; }
};

// A node is lit by probes when it has no lightmap of either kind and either uses probe blending
// with a probe mesh present, or samples one fixed probe with probes present.
bool IsNodeProbeLit(uint16_t lightmapIndex, uint16_t realtimeLightmapIndex, uint32_t lightProbeUsage,
                    bool samplesFixedProbe, const LightProbeContext& context);

// False, with index -1 and zero weights, when the data has no tetrahedra (or no search: data
// with probe positions and no search of its own uses SearchLightProbeCells); otherwise the search
// fills the sample's weights and index, starting from the hint.
bool FindProbeTetrahedron(const LightProbeData& probes, const Vector3f& position, int32_t hintIndex,
                          LightProbeSample& sample);
// The scene's installed light probes (LightmapSettings::GetLightProbeData) at the position: the
// cell from the hint, its weights and the interpolated coefficients (baked plus realtime times
// the GI settings' scale). False, with the cell -1, without data or cells. Read-only: node
// preparation jobs call it.
bool InterpolateSceneLightProbes(const LightmapSettings* settings, const Vector3f& position, int32_t hint,
                                 LightProbeSample& sample);
// Zero weights and the given index.
void InitProbeSample(int32_t index, LightProbeSample& sample);

// The probe's baked coefficients plus its realtime ones times the realtime probe scale; zero for
// an index out of range.
void GetProbeCoefficients(const LightProbeContext& context, int32_t probeIndex, SphericalHarmonicsL2& out);
void GetProbeCoefficientsByIndex(const LightProbeContext& context, int32_t probeIndex, SphericalHarmonicsL2& out);
// The weighted sum over the sample's tetrahedron's probes; zero for a negative or out-of-range
// tetrahedron.
void InterpolateProbeCoefficients(const LightProbeContext& context, const LightProbeSample& sample,
                                  SphericalHarmonicsL2& out);

// Per shadow-mask channel: (1,1,1,1) without occlusion data, else the sum of the probe's
// entries per channel (channels without one stay 0).
void GetProbeOcclusion(const LightProbeContext& context, int32_t probeIndex, float occlusion[4]);
// Without data or for an out-of-range sample, (1,1,1,1); else the weighted sum per channel over
// the cell's probes; channels that receive nothing keep the incoming value.
void InterpolateProbeOcclusion(const LightProbeContext& context, const LightProbeSample& sample, float occlusion[4]);

// One light's occlusion: 1 for a negative id, without data or out of range; a probe without an
// entry for the light counts 1.
float InterpolateLightOcclusion(const LightProbeContext& context, const LightProbeSample& sample, int32_t lightId);
float GetProbeLightOcclusion(const LightProbeContext& context, int32_t probeIndex, int32_t lightId);

// The layers no visible light reaches: 0 for no lights, else the complement of the AND of the
// lights' non-zero culling masks.
uint32_t ComputeLightExclusionMask(const VisibleLight* lights, size_t count);
