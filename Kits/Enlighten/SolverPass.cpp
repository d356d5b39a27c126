/*
 * Solves one pass of indirect lighting on the CPU: a colour and an optional direction texel for
 * systems, harmonic coefficients for probe sets. The pass is filled first with systems, probe sets
 * and a borrowed light array; Run then numbers the systems and after them the probe sets, and
 * threads draw those numbers from one shared atomic counter. A system texel gathers lights and sky
 * at its surface point, multiplies by albedo, adds emission and packs the result into texture
 * memory. A probe adds its lights to the sky's coefficients. The sky is read as 27 projected
 * coefficients, so an environment has to be projected before the pass runs.
 */
#include "Kits/Enlighten/SolverPass.h"

#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Half.h"
#include "Runtime/Core/Math/SphericalHarmonics.h"
#include "Runtime/Core/Math/Vector3.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Enlighten
{
namespace
{
// Nine real harmonics in the order constant, y, z, x, xy, yz, 3zz-1, xz, xx-yy. The projection,
// the evaluation and the probes' coefficients all rely on this order. d must have unit length,
// because the seventh term uses 1 in place of the squared length.
void Basis(const float d[3], float y[9])
{
    const float x = d[0], yy = d[1], z = d[2];
    y[0] = 0.2820948f;
    y[1] = 0.48860252f * yy;
    y[2] = 0.48860252f * z;
    y[3] = 0.48860252f * x;
    y[4] = 1.0925485f * x * yy;
    y[5] = 1.0925485f * yy * z;
    y[6] = 0.31539157f * (3.0f * z * z - 1.0f);
    y[7] = 1.0925485f * x * z;
    y[8] = 0.54627424f * (x * x - yy * yy);
}

// The direction of a cube texel centre (faces +X, -X, +Y, -Y, +Z, -Z, rows top down).
void CubeDirection(int face, float u, float v, float d[3])
{
    // The face's own axis is set to 1 or -1 and the others stay within that, so the result is not
    // a unit vector. The caller needs this length for the texel's solid angle before it
    // normalizes.
    switch (face)
    {
    case 0:
        d[0] = 1;
        d[1] = -v;
        d[2] = -u;
        break;
    case 1:
        d[0] = -1;
        d[1] = -v;
        d[2] = u;
        break;
    case 2:
        d[0] = u;
        d[1] = 1;
        d[2] = v;
        break;
    case 3:
        d[0] = u;
        d[1] = -1;
        d[2] = -v;
        break;
    case 4:
        d[0] = u;
        d[1] = -v;
        d[2] = 1;
        break;
    default:
        d[0] = -u;
        d[1] = -v;
        d[2] = -1;
        break;
    }
}

float Dot3(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

float Luminance(const float rgb[3])
{
    return 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
}

// Rounds to the nearest byte and clamps at both ends: 0.5 gives 127.5 + 0.5 = 128, a negative
// value 0, and 1 or more 255.
uint8_t ToByte(float value)
{
    return uint8_t(std::min(255.0f, std::max(0.0f, value * 255.0f + 0.5f)));
}

// Red takes the lowest byte and alpha the highest.
uint32_t PackRGBA8(float r, float g, float b, float a)
{
    return uint32_t(ToByte(r)) | uint32_t(ToByte(g)) << 8 | uint32_t(ToByte(b)) << 16 | uint32_t(ToByte(a)) << 24;
}

// Stores a colour as rgb * m * kRGBMRange with m in alpha. A colour brighter than the range gets m
// = 1 and its channels are cut off at 255.
uint32_t PackRGBM(const float rgb[3])
{
    // The small floor keeps m above zero for black, which would otherwise divide by zero below.
    const float peak = std::max(std::max(rgb[0], rgb[1]), std::max(rgb[2], 1e-6f));
    float m = std::min(1.0f, peak / kRGBMRange);
    // m is rounded up to a step alpha can hold, so that dividing by it leaves no in-range channel
    // above 1. A peak at half the range gives m = 127.5 / 255, raised to 128 / 255, and the peak
    // channel is stored as 0.996.
    m = std::ceil(m * 255.0f) / 255.0f;
    const float scale = 1.0f / (m * kRGBMRange);
    return PackRGBA8(rgb[0] * scale, rgb[1] * scale, rgb[2] * scale, m);
}

// Grows by doubling from 16 and returns false with the array unchanged when memory runs out. Items
// are moved with memcpy, so T must be trivially copyable, and value must not refer into the array,
// which is freed before value is read.
template <typename T> bool Append(T*& items, int32_t& count, int32_t& capacity, const T& value)
{
    if (count == capacity)
    {
        const int32_t grown = capacity == 0 ? 16 : capacity * 2;
        T* larger = static_cast<T*>(Geo::GeoAlignedMalloc(sizeof(T) * size_t(grown), 16, "SolverPassUnits"));
        if (larger == nullptr)
            return false;
        // The first growth has no old array, and memcpy must not be given a null source even for
        // zero bytes.
        if (count > 0)
            memcpy(static_cast<void*>(larger), items, sizeof(T) * size_t(count));
        Geo::GeoAlignedFree(items);
        items = larger;
        capacity = grown;
    }
    items[count++] = value;
    return true;
}
} // namespace

// Three 9-bit mantissas share one 5-bit exponent chosen from the largest channel. For (1, 0, 0)
// the exponent is 16 and the scale 2^-8, so red is stored as 256. Negative channels become 0 and
// large ones stop at 65408, the largest value the format holds.
uint32_t PackRGB9E5(float r, float g, float b)
{
    const int kMantissaBits = 9, kBias = 15, kMaxExponent = 31;
    const float kMax = float(0x1FF) / 512.0f * float(1 << (kMaxExponent - kBias));
    r = std::min(std::max(r, 0.0f), kMax);
    g = std::min(std::max(g, 0.0f), kMax);
    b = std::min(std::max(b, 0.0f), kMax);
    const float peak = std::max(std::max(r, g), b);
    // The floor of 1e-30 keeps log2 finite for black, and the lower bound of -16 makes the
    // smallest exponent field 0.
    int exponent = std::max(-kBias - 1, int(std::floor(std::log2(std::max(peak, 1e-30f))))) + 1 + kBias;
    float scale = std::pow(2.0f, float(exponent - kBias - kMantissaBits));
    // Rounding can push the peak to 512, which does not fit in nine bits. 0.9999 starts with scale
    // 2^-9 and rounds to 512; one exponent higher it becomes 256. Without this step the mask below
    // would turn it into 0.
    if (int(std::floor(peak / scale + 0.5f)) == (1 << kMantissaBits))
    {
        ++exponent;
        scale *= 2.0f;
    }
    exponent = std::min(std::max(exponent, 0), kMaxExponent);
    const uint32_t rm = uint32_t(std::floor(r / scale + 0.5f)) & 0x1FF;
    const uint32_t gm = uint32_t(std::floor(g / scale + 0.5f)) & 0x1FF;
    const uint32_t bm = uint32_t(std::floor(b / scale + 0.5f)) & 0x1FF;
    return rm | gm << 9 | bm << 18 | uint32_t(exponent) << 27;
}

// The inverse of PackRGB9E5: mantissa 256 with exponent 16 gives 256 * 2^(16 - 24) = 1.
void UnpackRGB9E5(uint32_t packed, float rgb[3])
{
    const float scale = std::pow(2.0f, float(int(packed >> 27) - 15 - 9));
    rgb[0] = float(packed & 0x1FF) * scale;
    rgb[1] = float((packed >> 9) & 0x1FF) * scale;
    rgb[2] = float((packed >> 18) & 0x1FF) * scale;
}

// Integrates the cube map against the nine basis functions, leaving nine coefficients for red,
// then green, then blue. m_Data must hold six faces of n x n texels with four floats each, one
// after another; the fourth float is not used.
void ProjectEnvironment(MultithreadCpuUpdateManager::Environment& environment)
{
    // The loop below only adds, so coefficients of an earlier projection have to go first.
    memset(environment.m_Radiance, 0, sizeof(environment.m_Radiance));
    const int n = environment.m_Resolution;
    const float* texel = environment.m_Data;
    for (int face = 0; face < 6; ++face)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x, texel += 4)
            {
                const float u = 2.0f * (float(x) + 0.5f) / float(n) - 1.0f;
                const float v = 2.0f * (float(y) + 0.5f) / float(n) - 1.0f;
                float d[3];
                CubeDirection(face, u, v, d);
                const float lengthSquared = Dot3(d, d);
                // A texel covers (2 / n)^2 on the cube face, and seen from the centre this shrinks
                // with the cube of its distance. With n = 2 each of the 24 texels gets about
                // 0.544, 13.06 in total, which approaches 4 pi as n grows.
                const float solidAngle = 4.0f / (float(n) * float(n) * lengthSquared * std::sqrt(lengthSquared));
                const float inverse = 1.0f / std::sqrt(lengthSquared);
                d[0] *= inverse, d[1] *= inverse, d[2] *= inverse;
                float basis[9];
                Basis(d, basis);
                for (int c = 0; c < 3; ++c)
                    for (int k = 0; k < 9; ++k)
                        environment.m_Radiance[c * 9 + k] += texel[c] * basis[k] * solidAngle;
            }
}

// Gives the cosine-weighted sky light around a unit normal, scaled so that a uniform sky of
// radiance 1 yields about 1.
void EvaluateEnvironment(const float radiance[27], const float normal[3], float rgb[3])
{
    // The cosine lobe's convolution per band, divided by pi.
    static const float kBand[9] = {1.0f, 2.0f / 3, 2.0f / 3, 2.0f / 3, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};
    float basis[9];
    Basis(normal, basis);
    for (int c = 0; c < 3; ++c)
    {
        float sum = 0.0f;
        for (int k = 0; k < 9; ++k)
            sum += radiance[c * 9 + k] * kBand[k] * basis[k];
        // Nine coefficients can swing below zero opposite a bright spot, so negative results are
        // cut off.
        rgb[c] = std::max(0.0f, sum);
    }
}

// Sums the lights reaching a surface point, without shadowing. direction receives the sum of the
// unit vectors towards the lights, weighted by luminance; it is not normalized, and opposing
// lights cancel out. The normal must have unit length.
void EvaluateLights(const InputLight* lights, int32_t lightCount, const float position[3], const float normal[3],
                    float rgb[3], float direction[3])
{
    rgb[0] = rgb[1] = rgb[2] = 0.0f;
    direction[0] = direction[1] = direction[2] = 0.0f;
    for (int32_t i = 0; i < lightCount; ++i)
    {
        const InputLight& light = lights[i];
        float toLight[3];
        float attenuation = 1.0f;
        if (light.m_Type == kLightTypeDirectional)
        {
            toLight[0] = -light.m_Direction[0], toLight[1] = -light.m_Direction[1], toLight[2] = -light.m_Direction[2];
            const float length = std::sqrt(Dot3(toLight, toLight));
            if (length <= 0.0f)
                continue;
            toLight[0] /= length, toLight[1] /= length, toLight[2] /= length;
        }
        else
        {
            for (int k = 0; k < 3; ++k)
                toLight[k] = light.m_Position[k] - position[k];
            const float distance = std::sqrt(Dot3(toLight, toLight));
            // A light exactly at the point has no direction and would divide by zero; at or beyond
            // its range it adds nothing.
            if (distance <= 0.0f || light.m_Range <= 0.0f || distance >= light.m_Range)
                continue;
            toLight[0] /= distance, toLight[1] /= distance, toLight[2] /= distance;
            attenuation = SampleFalloffTable(light.m_FalloffTable, distance / light.m_Range);
            if (light.m_Type == kLightTypeSpot)
            {
                // The spot's direction is used as it stands, so it must have unit length for this
                // to be a cosine.
                const float cosine = -Dot3(toLight, light.m_Direction);
                const float outer = std::cos(light.m_OuterAngle * 0.5f);
                const float inner = std::cos(light.m_InnerAngle * 0.5f);
                if (cosine <= outer)
                    continue;
                // Smooth fade between the cones. With full angles of 90 and 60 degrees the cosines
                // are 0.707 and 0.866, and a point at 0.787 gets t = 0.5 and half the light. When
                // the inner cone is not narrower than the outer one the edge is hard, which also
                // avoids dividing by zero.
                if (cosine < inner && inner > outer)
                {
                    const float t = (cosine - outer) / (inner - outer);
                    attenuation *= t * t * (3.0f - 2.0f * t);
                }
            }
        }
        const float lambert = Dot3(normal, toLight);
        if (lambert <= 0.0f || attenuation <= 0.0f)
            continue;
        const float weight = lambert * attenuation;
        for (int k = 0; k < 3; ++k)
            rgb[k] += light.m_Colour[k] * weight;
        const float luminance = Luminance(light.m_Colour) * weight;
        for (int k = 0; k < 3; ++k)
            direction[k] += toLight[k] * luminance;
    }
}

// One call solves at most one unit; the result tells whether units remained to be taken after it.
bool RunTask(TaskItem& item)
{
    return item.m_Pass != nullptr && item.m_Pass->RunNextUnit();
}

SolverPass::SolverPass(MultithreadCpuUpdateManager& /*manager*/, const UpdateManagerProperties& properties,
                       const SolveParameters& parameters)
    : m_Properties(properties), m_Parameters(parameters)
{
}

// Frees only the pass's own lists; the systems, probe sets, environments and lights belong to
// others.
SolverPass::~SolverPass()
{
    Geo::GeoAlignedFree(m_Systems);
    Geo::GeoAlignedFree(m_ProbeSets);
}

// Only the pointers are kept, so both objects must stay alive until Run is done; a null
// environment means no sky. Add units before Run, because threads read the list without a lock,
// and add a system once only, or two threads could write its output together.
void SolverPass::AddSystem(BaseSystem* system, const MultithreadCpuUpdateManager::Environment* environment)
{
    Append(m_Systems, m_SystemCount, m_SystemCapacity, SystemUnit{system, environment});
}

void SolverPass::AddProbeSet(BaseProbeSet* probeSet, const MultithreadCpuUpdateManager::Environment* environment)
{
    Append(m_ProbeSets, m_ProbeSetCount, m_ProbeSetCapacity, ProbeSetUnit{probeSet, environment});
}

// The array is borrowed, not copied, and must stay unchanged until Run has finished.
void SolverPass::SetLights(const InputLight* lights, int32_t count)
{
    m_Lights = lights;
    m_LightCount = count;
}

void SolverPass::Run(IThreadGroup* group)
{
    // Starting again from zero lets the same pass be run more than once.
    m_NextUnit.store(0, std::memory_order_relaxed);
    const int32_t threads = group != nullptr ? group->GetNumThreads() : 0;
    if (threads > 0 && m_SystemCount + m_ProbeSetCount > 0)
    {
        // One item per thread, every item taking units of this pass in turn.
        void* block = Geo::GeoAlignedMalloc((sizeof(TaskItem) + sizeof(TaskItem*)) * size_t(threads), 16, "TaskItems");
        // Without memory for the items the whole pass is solved on the calling thread by the loop
        // at the end.
        if (block != nullptr)
        {
            TaskItem* items = static_cast<TaskItem*>(block);
            // The pointer list Execute takes lies behind the items in the same block, so one free
            // releases both.
            TaskItem** pointers = reinterpret_cast<TaskItem**>(items + threads);
            for (int32_t i = 0; i < threads; ++i)
            {
                new (&items[i]) TaskItem();
                items[i].m_Pass = this;
                items[i].m_Limiter = m_Properties.m_Limiter;
                pointers[i] = &items[i];
            }
            // The block is freed right after this, so the code relies on Execute returning only
            // when no thread uses an item any more.
            group->Execute(pointers);
            Geo::GeoAlignedFree(block);
        }
    }
    // What a limiter left (or everything without a group) is solved here.
    while (RunNextUnit())
    {
    }
}

// Solves the next unit and returns whether more are left. With two systems and one probe set, unit
// 2 is the probe set and returns false although it was solved, so false does not mean that nothing
// was done.
bool SolverPass::RunNextUnit()
{
    // The atomic increment hands each number to one caller only. Relaxed order is enough, since
    // the counter shares out work and publishes no data. It may run past the total, which just
    // returns false.
    const int32_t unit = m_NextUnit.fetch_add(1, std::memory_order_relaxed);
    if (unit < m_SystemCount)
        SolveSystem(m_Systems[unit]);
    else if (unit < m_SystemCount + m_ProbeSetCount)
        SolveProbeSet(m_ProbeSets[unit - m_SystemCount]);
    else
        return false;
    return unit + 1 < m_SystemCount + m_ProbeSetCount;
}

// Lights one system and writes its textures. It changes the system without a lock, relying on one
// thread owning the unit. Without a matching surface it still writes black texels and marks the
// output invalid.
void SolverPass::SolveSystem(const SystemUnit& unit)
{
    BaseSystem& system = *unit.system;
    RadSystemSolutionSpace& space = *system.m_Space;
    int32_t width = 0, height = 0;
    GetTextureSize(space.m_Core, 1, width, height);
    int32_t texelWidth = 0, texelHeight = 0;
    const InputTexel* texels = GetInputTexels(*system.m_InputWorkspace, texelWidth, texelHeight);
    // Texels are looked up by output coordinates, so a projection of another size cannot be used.
    const bool hasSurface = texels != nullptr && texelWidth == width && texelHeight == height;
    const int32_t clusters = GetInputClusterCount(*system.m_InputWorkspace);

    // The per-cluster input lighting, kept for the debug points.
    if (system.m_InputLightingCount != clusters)
    {
        Geo::GeoAlignedFree(system.m_InputLighting);
        system.m_InputLighting =
            clusters > 0
                ? static_cast<float*>(Geo::GeoAlignedMalloc(size_t(clusters) * 4 * sizeof(float), 16, "InputLighting"))
                : nullptr;
        // A failed allocation leaves the count at 0, so the next solve with clusters tries again;
        // this one goes on without the debug lighting.
        system.m_InputLightingCount = system.m_InputLighting != nullptr ? clusters : 0;
    }
    // Clusters keep the largest value of their texels below, so values of the last solve would
    // otherwise persist.
    if (system.m_InputLighting != nullptr)
        memset(system.m_InputLighting, 0, size_t(system.m_InputLightingCount) * 4 * sizeof(float));

    IGpuTextureUpdater* irradiance = space.m_Textures[0] != nullptr ? space.m_Textures[0]->GetUpdater() : nullptr;
    IGpuTextureUpdater* directionality =
        m_Properties.m_SolveType == 1 && space.m_Textures[1] != nullptr ? space.m_Textures[1]->GetUpdater() : nullptr;
    uint8_t* irradianceRows = irradiance != nullptr ? static_cast<uint8_t*>(irradiance->GetDestination()) : nullptr;
    uint8_t* directionRows =
        directionality != nullptr ? static_cast<uint8_t*>(directionality->GetDestination()) : nullptr;

    const AlbedoBuffer* albedo = system.m_Albedo.m_AlbedoBuffer;
    const EmissiveBuffer* emissive = system.m_Albedo.m_EmissiveBuffer;
    // Cluster numbers index this buffer directly, so one made for another cluster count is
    // ignored. The surface then counts as black and only emission remains.
    const uint8_t* clusterAlbedo =
        albedo != nullptr && albedo->m_ClusterCount == clusters ? GetClusterAlbedo(*albedo) : nullptr;
    const uint16_t* clusterEmission =
        emissive != nullptr && emissive->m_ClusterCount == clusters ? GetClusterEmission(*emissive) : nullptr;
    const float* environment = unit.environment != nullptr ? unit.environment->m_Radiance : nullptr;
    const float scale = m_Parameters.m_IndirectOutputScale;
    const float bounce = m_Parameters.m_BounceScale;

    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            float out[3] = {0, 0, 0};
            float lightDirection[3] = {0, 0, 0};
            float directFraction = 0.0f;
            const InputTexel* texel = hasSurface ? &texels[size_t(y) * size_t(width) + size_t(x)] : nullptr;
            // Cluster -1 marks a texel without surface; the upper bound keeps the per-cluster
            // arrays from being read past their end.
            if (texel != nullptr && texel->m_Cluster >= 0 && texel->m_Cluster < clusters)
            {
                float direct[3], sky[3] = {0, 0, 0};
                EvaluateLights(m_Lights, m_LightCount, texel->m_Position, texel->m_Normal, direct, lightDirection);
                if (environment != nullptr)
                    EvaluateEnvironment(environment, texel->m_Normal, sky);
                const int32_t c = texel->m_Cluster;
                // Several texels can share a cluster, which keeps the brightest of them per
                // channel. The fourth float stays 0.
                if (system.m_InputLighting != nullptr)
                    for (int k = 0; k < 3; ++k)
                        system.m_InputLighting[c * 4 + k] =
                            std::max(system.m_InputLighting[c * 4 + k], direct[k] + sky[k]);
                for (int k = 0; k < 3; ++k)
                {
                    const float surface = clusterAlbedo != nullptr ? float(clusterAlbedo[c * 4 + k]) / 255.0f : 0.0f;
                    const float glow = clusterEmission != nullptr ? HalfToFloat(clusterEmission[c * 4 + k]) : 0.0f;
                    // Bounce scales reflected light but not emission. Albedo byte 128, bounce 0.9
                    // and incoming light 1 give 0.502 * 0.9 = 0.452 before the output scale.
                    out[k] = scale * (surface * bounce * (direct[k] + sky[k]) + glow);
                }
                const float all = Luminance(direct) + Luminance(sky);
                directFraction = all > 0.0f ? Luminance(direct) / all : 0.0f;
            }
            if (irradianceRows != nullptr)
            {
                // Row pitch counts bytes and may exceed the width, so the row is found in bytes
                // before the cast.
                uint32_t* row =
                    reinterpret_cast<uint32_t*>(irradianceRows + size_t(y) * size_t(irradiance->GetRowPitch()));
                row[x] = space.m_IrradianceFormat == kIrradianceOutputRGB9E5 ? PackRGB9E5(out[0], out[1], out[2])
                                                                             : PackRGBM(out);
            }
            if (directionRows != nullptr)
            {
                const float length = std::sqrt(Dot3(lightDirection, lightDirection));
                float d[3] = {0, 0, 0};
                if (length > 0.0f)
                    d[0] = lightDirection[0] / length, d[1] = lightDirection[1] / length,
                    d[2] = lightDirection[2] / length;
                uint32_t* row =
                    reinterpret_cast<uint32_t*>(directionRows + size_t(y) * size_t(directionality->GetRowPitch()));
                // Maps each component from -1..1 to 0..1, so a texel without a light direction
                // stores 128 in all three. Alpha holds the lights' share of the incoming
                // luminance, the rest being sky.
                row[x] = PackRGBA8(d[0] * 0.5f + 0.5f, d[1] * 0.5f + 0.5f, d[2] * 0.5f + 0.5f, directFraction);
            }
        }
    space.m_Valid[0] = hasSurface && irradianceRows != nullptr;
    // When directionality was not asked for, its absence does not make the second output invalid.
    space.m_Valid[1] = hasSurface && (directionRows != nullptr || m_Properties.m_SolveType != 1);
    space.m_HasNewOutput = true;
    // Kept last: a reader that sees the new count through an acquire load also sees the texels and
    // flags written before it.
    space.m_SolvedPasses.fetch_add(1, std::memory_order_release);
}

// Writes kProbeOutputFloats floats per probe, so m_Solved must have room for m_ProbeCount times
// that many. Positions are four floats apart. The bounce scale plays no part, as a probe has no
// surface.
void SolverPass::SolveProbeSet(const ProbeSetUnit& unit)
{
    BaseProbeSet& probeSet = *unit.probeSet;
    const float* environment = unit.environment != nullptr ? unit.environment->m_Radiance : nullptr;
    const float scale = m_Parameters.m_IndirectOutputScale;
    for (int32_t i = 0; i < probeSet.m_ProbeCount; ++i)
    {
        const float* position = probeSet.m_Positions + size_t(i) * 4;
        SphericalHarmonicsL2 sh;
        sh.SetZero();
        // The sky's coefficients go in as plain radiance, without the cosine weights
        // EvaluateEnvironment applies for a surface.
        if (environment != nullptr)
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 9; ++k)
                    sh.GetCoefficient(c, k) = environment[c * 9 + k];
        for (int32_t l = 0; l < m_LightCount; ++l)
        {
            // Each light as seen from the probe, whatever side it faces.
            const InputLight& light = m_Lights[l];
            float toLight[3];
            if (light.m_Type == kLightTypeDirectional)
                toLight[0] = -light.m_Direction[0], toLight[1] = -light.m_Direction[1],
                toLight[2] = -light.m_Direction[2];
            else
                for (int k = 0; k < 3; ++k)
                    toLight[k] = light.m_Position[k] - position[k];
            const float length = std::sqrt(Dot3(toLight, toLight));
            // A light at the probe's own position has no direction to project and would divide by
            // zero.
            if (length <= 0.0f)
                continue;
            toLight[0] /= length, toLight[1] /= length, toLight[2] /= length;
            float rgb[3], ignored[3];
            // Passing the direction to the light as the normal makes the cosine factor 1, which
            // leaves the colour times distance falloff and spot cone.
            EvaluateLights(&light, 1, position, toLight, rgb, ignored);
            sh.AddDirectionalLight(Vector3f(toLight[0], toLight[1], toLight[2]),
                                   ColorRGBA(rgb[0], rgb[1], rgb[2], 1.0f));
        }
        float* out = probeSet.m_Solved + size_t(i) * kProbeOutputFloats;
        for (int f = 0; f < kProbeOutputFloats; ++f)
            out[f] = sh.sh[f] * scale;
    }
}
} // namespace Enlighten
