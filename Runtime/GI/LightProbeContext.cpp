/*
 * Turns the scene's light-probe arrays into lighting coefficients and occlusion values for
 * rendering. GetLightProbeSceneInputs gathers the scene's pointers and flags, and
 * LightProbeContext::Init makes a view of them for sampling. Blending takes two steps:
 * FindProbeTetrahedron writes a cell and its weights into a LightProbeSample, then the Interpolate
 * functions combine that cell's probes, so both steps must use the same probe data. The functions
 * that take a probe index need no sample. InterpolateSceneLightProbes performs both steps for
 * callers that hold only the settings.
 */
#include "Runtime/GI/LightProbeContext.h"

#include "Runtime/GI/LightProbeSearch.h"
#include "Runtime/GI/LightmapIndex.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/RenderNode.h"

namespace
{
// The probes of a tetrahedron: three for an outer cell, four otherwise; 0 when the index does
// not name a cell.
int CellProbes(const LightProbeContext& context, int32_t tetrahedronIndex, const int32_t*& indices)
{
    const LightProbeData& probes = context.probes;
    if (tetrahedronIndex < 0 || tetrahedronIndex >= probes.tetrahedronCount || probes.tetrahedra == nullptr)
        return 0;
    indices = probes.tetrahedra[tetrahedronIndex].indices;
    // The count also limits which weights callers read: for a cell of three probes, weights[3] is
    // ignored and the negative fourth index is never used for a lookup.
    return indices[3] < 0 ? 3 : 4;
}

const ProbeOcclusionRecord* OcclusionOf(const LightProbeContext& context, int32_t probeIndex)
{
    const LightProbeData& probes = context.probes;
    if (probes.occlusion == nullptr || probeIndex < 0 || probeIndex >= probes.probeCount)
        return nullptr;
    return &probes.occlusion[probeIndex];
}

// The record's occlusion for the light, 1 when the probe has no entry for it.
float LightOcclusionOf(const ProbeOcclusionRecord& record, int32_t lightId)
{
    for (int k = 0; k < 4; ++k)
    {
        if (record.lightIds[k] == lightId)
            return record.occlusion[k];
    }
    return 1.0f;
}
} // namespace

void GetLightProbeSceneInputs(const LightmapSettings* settings, const SphericalHarmonicsL2& ambientProbe,
                              LightProbeSceneInputs& inputs)
{
    // Resetting first means null settings leave a scale of 1, no probe data and both flags false,
    // whatever the caller's struct held before.
    inputs = LightProbeSceneInputs();
    inputs.ambientProbe = ambientProbe;
    if (settings == nullptr)
        return;
    inputs.indirectOutputScale = settings->GetGISettings().m_IndirectOutputScale;
    inputs.probes = settings->GetLightProbeData();
    inputs.realtimeCoefficients = settings->GetLightProbeDataOwner().realtimeOutput;
    inputs.hasLightProbes = settings->HasLightProbes();
    // Tetrahedra are reported only together with probes, so the second flag never stands alone.
    inputs.hasLightProbeTetrahedra = inputs.hasLightProbes && settings->HasLightProbeTetrahedra();
}

void GetLightProbeSceneInputs(const LightmapSettings* settings, LightProbeSceneInputs& inputs)
{
    if (const RenderSettings* renderSettings = GetRenderSettings())
    {
        GetLightProbeSceneInputs(settings, renderSettings->GetAmbientProbe(), inputs);
        return;
    }
    SphericalHarmonicsL2 none;
    none.SetZero();
    GetLightProbeSceneInputs(settings, none, inputs);
}

void LightProbeContext::Init(LightProbeContext& context, const LightProbeSceneInputs& scene)
{
    context.ambientProbe = scene.ambientProbe;
    context.realtimeProbeScale = scene.indirectOutputScale;
    // Probes without baked coefficients count as no data at all. The context then gets an empty
    // LightProbeData, whose zero counts make every index fail the range checks.
    const bool hasData =
        scene.probes != nullptr && scene.probes->probeCount > 0 && scene.probes->bakedCoefficients != nullptr;
    context.probes = hasData ? *scene.probes : LightProbeData();
    // With the count at 0, a check of the cell index against the count is enough to reject every
    // cell.
    if (hasData && context.probes.tetrahedra == nullptr)
        context.probes.tetrahedronCount = 0;
    // The owner's coefficients replace any that the data itself carries. GetProbeCoefficients
    // checks an index only against probeCount, so this array must have that many entries.
    if (hasData && scene.realtimeCoefficients != nullptr)
        context.probes.realtimeCoefficients = scene.realtimeCoefficients;
    context.flags = 0;
    // The flags follow the scene's booleans and not hasData. HasProbes can therefore be true while
    // the view is empty, in which case sampling yields zero coefficients.
    if (scene.hasLightProbes)
    {
        context.flags |= kHasLightProbes;
        if (scene.hasLightProbeTetrahedra)
            context.flags |= kHasTetrahedra;
    }
}

bool IsNodeProbeLit(uint16_t lightmapIndex, uint16_t realtimeLightmapIndex, uint32_t lightProbeUsage,
                    bool samplesFixedProbe, const LightProbeContext& context)
{
    // One valid index of either kind is enough to rule probes out, before usage or flags are
    // considered.
    if (IsLightmapIndexValid(lightmapIndex) || IsLightmapIndexValid(realtimeLightmapIndex))
        return false;
    return (lightProbeUsage != kLightProbeUsageOff && context.HasTetrahedra()) ||
           (samplesFixedProbe && context.HasProbes());
}

void InitProbeSample(int32_t index, LightProbeSample& sample)
{
    // Only the weights and the index are reset; the sample's coefficients keep their previous
    // values.
    for (float& weight : sample.weights)
        weight = 0.0f;
    sample.tetrahedronIndex = index;
}

bool FindProbeTetrahedron(const LightProbeData& probes, const Vector3f& position, int32_t hintIndex,
                          LightProbeSample& sample)
{
    InitProbeSample(-1, sample);
    // Data with probe positions walks its own cells unless it brings another search.
    const LightProbeTetrahedronSearch search = probes.search != nullptr      ? probes.search
                                               : probes.positions != nullptr ? &SearchLightProbeCells
                                                                             : nullptr;
    // Checked before the search is called, so a search function can count on at least one cell and
    // a non-null cell array.
    if (probes.tetrahedronCount <= 0 || probes.tetrahedra == nullptr || search == nullptr)
        return false;
    // The search takes the index by reference and replaces the hint with the cell it found, so it
    // works on a local copy.
    int32_t index = hintIndex;
    if (!search(probes, position, index, sample.weights))
    {
        // A failed search may already have written weights, so the sample is reset a second time.
        InitProbeSample(-1, sample);
        return false;
    }
    // The search can be supplied with the data, so its result is checked here; a true return means
    // the index names an existing cell.
    sample.tetrahedronIndex = index >= 0 && index < probes.tetrahedronCount ? index : -1;
    return sample.tetrahedronIndex >= 0;
}

void GetProbeCoefficients(const LightProbeContext& context, int32_t probeIndex, SphericalHarmonicsL2& out)
{
    out.SetZero();
    const LightProbeData& probes = context.probes;
    if (probeIndex < 0 || probeIndex >= probes.probeCount || probes.bakedCoefficients == nullptr)
        return;
    // With a baked value of 0.5, a realtime value of 0.2 and a scale of 2, the result is 0.5 + 0.2
    // * 2 = 0.9.
    out = probes.bakedCoefficients[probeIndex];
    if (probes.realtimeCoefficients != nullptr)
        out.AddWeighted(probes.realtimeCoefficients[probeIndex], context.realtimeProbeScale);
}

void GetProbeCoefficientsByIndex(const LightProbeContext& context, int32_t probeIndex, SphericalHarmonicsL2& out)
{
    GetProbeCoefficients(context, probeIndex, out);
}

void InterpolateProbeCoefficients(const LightProbeContext& context, const LightProbeSample& sample,
                                  SphericalHarmonicsL2& out)
{
    out.SetZero();
    const int32_t* indices = nullptr;
    const int count = CellProbes(context, sample.tetrahedronIndex, indices);
    for (int i = 0; i < count; ++i)
    {
        SphericalHarmonicsL2 probe;
        // A corner index outside the probe array yields zero coefficients, so that corner adds
        // nothing and the remaining weights are not rescaled.
        GetProbeCoefficients(context, indices[i], probe);
        out.AddWeighted(probe, sample.weights[i]);
    }
}

void GetProbeOcclusion(const LightProbeContext& context, int32_t probeIndex, float occlusion[4])
{
    if (context.probes.occlusion == nullptr)
    {
        for (int c = 0; c < 4; ++c)
            occlusion[c] = 1.0f;
        return;
    }
    // The channels are sums, so they start at 0; they also stay 0 when the probe index is out of
    // range.
    for (int c = 0; c < 4; ++c)
        occlusion[c] = 0.0f;
    const ProbeOcclusionRecord* record = OcclusionOf(context, probeIndex);
    if (record == nullptr)
        return;
    for (int k = 0; k < 4; ++k)
    {
        const int channel = record->shadowMaskChannels[k];
        // Entries that share a channel add up without a clamp: 0.25 and 0.5 on channel 1 give
        // 0.75. The test also keeps a channel of -1 from writing outside the array.
        if (channel >= 0 && channel < 4)
            occlusion[channel] += record->occlusion[k];
    }
}

void InterpolateProbeOcclusion(const LightProbeContext& context, const LightProbeSample& sample, float occlusion[4])
{
    const int32_t* indices = nullptr;
    const int count = CellProbes(context, sample.tetrahedronIndex, indices);
    if (context.probes.occlusion == nullptr || count == 0)
    {
        for (int c = 0; c < 4; ++c)
            occlusion[c] = 1.0f;
        return;
    }
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Tells a channel whose sum is truly 0 from one that no probe wrote to; only the latter keeps
    // the caller's value, so callers must fill occlusion beforehand.
    bool reached[4] = {false, false, false, false};
    for (int i = 0; i < count; ++i)
    {
        const ProbeOcclusionRecord* record = OcclusionOf(context, indices[i]);
        if (record == nullptr)
            continue;
        for (int k = 0; k < 4; ++k)
        {
            const int channel = record->shadowMaskChannels[k];
            if (channel < 0 || channel >= 4)
                continue;
            // With weights 0.25 and 0.75 and occlusions 0.4 and 0.8 on one channel, the sum is 0.1
            // + 0.6 = 0.7. A probe without an entry for the channel adds nothing here, unlike in
            // InterpolateLightOcclusion.
            sum[channel] += sample.weights[i] * record->occlusion[k];
            reached[channel] = true;
        }
    }
    for (int c = 0; c < 4; ++c)
    {
        if (reached[c])
            occlusion[c] = sum[c];
    }
}

float InterpolateLightOcclusion(const LightProbeContext& context, const LightProbeSample& sample, int32_t lightId)
{
    const int32_t* indices = nullptr;
    const int count = CellProbes(context, sample.tetrahedronIndex, indices);
    if (lightId < 0 || context.probes.occlusion == nullptr || count == 0)
        return 1.0f;
    float sum = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        const ProbeOcclusionRecord* record = OcclusionOf(context, indices[i]);
        // A missing record or entry counts as unoccluded and still carries its weight. With
        // weights 0.25 and 0.75, an occlusion of 0.4 in the first probe and no entry in the
        // second, the result is 0.1 + 0.75 = 0.85.
        sum += sample.weights[i] * (record != nullptr ? LightOcclusionOf(*record, lightId) : 1.0f);
    }
    return sum;
}

float GetProbeLightOcclusion(const LightProbeContext& context, int32_t probeIndex, int32_t lightId)
{
    const ProbeOcclusionRecord* record = OcclusionOf(context, probeIndex);
    // Negative ids are turned away before the search, so they cannot match a negative value in
    // lightIds.
    if (lightId < 0 || record == nullptr)
        return 1.0f;
    return LightOcclusionOf(*record, lightId);
}

uint32_t ComputeLightExclusionMask(const VisibleLight* lights, size_t count)
{
    if (count == 0)
        return 0;
    uint32_t reached = ~0u;
    for (size_t i = 0; i < count; ++i)
    {
        // Masks of 0 are skipped, as a single one would clear every bit. Masks 0x3 and 0x6 leave
        // 0x2, so the result is 0xFFFFFFFD: a bit is set once any counted light lacks it. If all
        // masks are 0, the result is 0.
        if (lights[i].cullingMask != 0)
            reached &= lights[i].cullingMask;
    }
    return ~reached;
}

bool InterpolateSceneLightProbes(const LightmapSettings* settings, const Vector3f& position, int32_t hint,
                                 LightProbeSample& sample)
{
    const LightProbeData* data = settings != nullptr ? settings->GetLightProbeData() : nullptr;
    if (data == nullptr || !FindProbeTetrahedron(*data, position, hint, sample))
        return false;
    // A temporary context lets this path reuse InterpolateProbeCoefficients, which reads only the
    // probe arrays and the scale; the other members are filled so that none is left unset.
    LightProbeContext context;
    context.ambientProbe.SetZero();
    // Data can be non-null only when settings is, so settings needs no second check here.
    context.realtimeProbeScale = settings->GetGISettings().m_IndirectOutputScale;
    context.probes = *data;
    context.flags = LightProbeContext::kHasLightProbes | LightProbeContext::kHasTetrahedra;
    SphericalHarmonicsL2 sh;
    InterpolateProbeCoefficients(context, sample, sh);
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        sample.coefficients[i] = sh.sh[i];
    return true;
}
