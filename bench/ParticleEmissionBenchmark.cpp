// Start values of 100 000 new particles through the initial module, against a plain loop that
// computes the same values particle by particle from the same random streams: a lifetime and a
// rotation each a random pick between two constants, x and y start sizes each a random pick
// between two three-key curves, and a colour from a three-key gradient, with the seed, the
// rotation sign and the reset of position, velocity and age. The curves are evaluated at the
// system's time, as start values are; the module takes their polynomial form four particles at a
// time, the plain loop evaluates the keys. The ratio is the plain loop's time over the module's;
// the plain run checks that both compute the same values.
//
// Release build on the shared machine (15 cores, other builds running, load about 100), two runs:
//   InitialModuleStart 8.56 ms, PlainStartValues 22.8 ms: ratio 2.67;
//   InitialModuleStart 13.2 ms, PlainStartValues 25.8 ms: ratio 1.96 (CPU times 4.9 ms and 11.1 ms
//   in both, a ratio of 2.3: the wall times carry the load). Most of the plain loop's
//   time is the two key searches of each size curve and the gradient blend per particle, which
//   the module does once per group of four.
#include "bench/BenchmarkMain.h"
#include "Runtime/Particles/Modules/InitialModule.h"
#include "Runtime/Particles/ParticleRandom.h"
#include "Runtime/Particles/ParticleStorage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
const size_t kParticles = 100000;
const float kSystemTime = 0.37f;

const Keyframe kMaxKeys[3] = {Keyframe(0.0f, 0.0f, 0.0f, 4.0f), Keyframe(0.4f, 1.0f, 0.5f, 0.5f),
                              Keyframe(1.0f, 0.2f, -1.0f, 0.0f)};
const Keyframe kMinKeys[3] = {Keyframe(0.0f, 0.5f, 0.0f, -1.0f), Keyframe(0.6f, 0.1f, 0.0f, 0.0f),
                              Keyframe(1.0f, 0.0f, -0.5f, 0.0f)};

void SetTwoCurves(MinMaxCurve& curve, float scalar)
{
    curve.Reset(kMinMaxCurveTwoCurves, scalar);
    curve.GetOrCreateMaxCurve()->curve.Assign(kMaxKeys, kMaxKeys + 3);
    curve.GetOrCreateMinCurve()->curve.Assign(kMinKeys, kMinKeys + 3);
    curve.polynomialValid = curve.BuildPolynomials();
}

void SetTwoConstants(MinMaxCurve& curve, float lo, float hi)
{
    curve.Reset(kMinMaxCurveTwoConstants, hi);
    curve.minScalar = lo;
}

Gradient MakeGradient()
{
    Gradient g;
    const GradientColorKey colors[3] = {
        {ColorRGBA(1, 1, 0.5f, 1), 0.0f}, {ColorRGBA(1, 0.3f, 0, 1), 0.5f}, {ColorRGBA(0.2f, 0.2f, 0.2f, 1), 1.0f}};
    const GradientAlphaKey alphas[3] = {{0.0f, 0.0f}, {1.0f, 0.1f}, {0.0f, 1.0f}};
    g.SetColorKeys(colors, 3);
    g.SetAlphaKeys(alphas, 3);
    return g;
}

void MakeModule(InitialModule& m)
{
    SetTwoConstants(m.startLifetime, 1.0f, 4.0f);
    SetTwoConstants(m.startRotation, -1.0f, 2.0f);
    m.size3D = true;
    SetTwoCurves(m.startSize, 2.0f);
    SetTwoCurves(m.startSizeY, 3.0f);
    m.startColor.Reset(kMinMaxGradientGradient);
    *m.startColor.GetOrCreateMaxGradient() = MakeGradient();
    m.randomizeRotationDirection = 0.25f;
    SeedRandom4(m.random, 4711u);
}

void MakeStorage(ParticleStorage& s)
{
    s.Enable3DSize();
    s.Reserve(kParticles);
    s.Resize(kParticles);
}

void InitialModuleStart(benchmark::State& state)
{
    InitialModule m;
    MakeModule(m);
    ParticleStorage s;
    MakeStorage(s);
    const float times[4] = {kSystemTime, kSystemTime, kSystemTime, kSystemTime};
    Matrix4x4f identity;
    identity.MakeIdentity();
    for (auto _ : state)
    {
        m.Start(s, identity, 0, times);
        benchmark::DoNotOptimize(s.color.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kParticles));
}
BENCHMARK(InitialModuleStart)->Unit(benchmark::kMillisecond);

// The values of the plain loop, one array per attribute.
struct PlainValues
{
    std::vector<uint32_t> seed, color;
    std::vector<float> invLifetime, sizeX, sizeY, sizeZ, rotation, position, velocity, age;
    PlainValues()
        : seed(kParticles), color(kParticles), invLifetime(kParticles), sizeX(kParticles), sizeY(kParticles),
          sizeZ(kParticles), rotation(kParticles), position(kParticles * 3), velocity(kParticles * 3), age(kParticles)
    {
    }
};

float PlainPick(const AnimationCurve& lo, const AnimationCurve& hi, float scalar, float t, float r)
{
    const float a = lo.EvaluateWithoutCache(t) * scalar;
    return a + r * (hi.EvaluateWithoutCache(t) * scalar - a);
}

void PlainStartValues(benchmark::State& state)
{
    InitialModule m;
    MakeModule(m);
    const AnimationCurve& sizeLo = m.startSize.GetMinCurve()->curve;
    const AnimationCurve& sizeHi = m.startSize.GetMaxCurve()->curve;
    const Gradient& gradient = *m.startColor.GetMaxGradient();
    PlainValues out;
    const RandomState4 seeded = m.random;
    RandomState4 random = seeded;
    for (auto _ : state)
    {
        for (size_t i = 0; i < kParticles; i += 4)
        {
            // The module's draws for the group, in its order, then each particle on its own.
            uint32_t seeds[4];
            float r[6][4];
            RandomNext4(random, seeds);
            for (int k = 0; k < 6; ++k)
                Random01x4(random, r[k]);
            for (size_t lane = 0; lane < 4; ++lane)
            {
                const size_t p = i + lane;
                out.seed[p] = seeds[lane];
                const float sign = ParticleRandom01(seeds[lane] + 0xFF2BB1A4u) > 0.25f ? 1.0f : -1.0f;
                for (int c = 0; c < 3; ++c)
                {
                    out.position[p * 3 + c] = 0.0f;
                    out.velocity[p * 3 + c] = c == 2 ? 1.0f : 0.0f;
                }
                out.age[p] = 0.0f;
                out.invLifetime[p] = 1.0f / std::max(1e-5f, 1.0f + r[0][lane] * 3.0f);
                out.sizeX[p] = std::max(0.0f, PlainPick(sizeLo, sizeHi, 2.0f, kSystemTime, r[1][lane]));
                out.sizeY[p] = std::max(0.0f, PlainPick(sizeLo, sizeHi, 3.0f, kSystemTime, r[2][lane]));
                out.sizeZ[p] = std::max(0.0f, 1.0f);
                out.rotation[p] = sign * (-1.0f + r[4][lane] * 3.0f);
                out.color[p] = gradient.EvaluateColor32(kSystemTime).rgba;
            }
        }
        benchmark::DoNotOptimize(out.color.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kParticles));

    // One pass of each from the same seed compute the same values.
    RandomState4 check = seeded;
    random = seeded;
    for (size_t i = 0; i < 4096; i += 4)
    {
        uint32_t seeds[4];
        float r[6][4];
        RandomNext4(check, seeds);
        for (int k = 0; k < 6; ++k)
            Random01x4(check, r[k]);
        for (size_t lane = 0; lane < 4; ++lane)
        {
            const size_t p = i + lane;
            out.seed[p] = seeds[lane];
            out.sizeX[p] = std::max(0.0f, PlainPick(sizeLo, sizeHi, 2.0f, kSystemTime, r[1][lane]));
            const float sign = ParticleRandom01(seeds[lane] + 0xFF2BB1A4u) > 0.25f ? 1.0f : -1.0f;
            out.rotation[p] = sign * (-1.0f + r[4][lane] * 3.0f);
            out.invLifetime[p] = 1.0f / std::max(1e-5f, 1.0f + r[0][lane] * 3.0f);
        }
    }
    ParticleStorage s;
    MakeStorage(s);
    m.random = seeded;
    const float times[4] = {kSystemTime, kSystemTime, kSystemTime, kSystemTime};
    Matrix4x4f identity;
    identity.MakeIdentity();
    m.Start(s, identity, 0, times);
    for (size_t p = 0; p < 4096; ++p)
    {
        const bool same = s.randomSeed[p] == out.seed[p] && std::fabs(s.startSize.x[p] - out.sizeX[p]) < 1e-4f &&
                          std::fabs(s.rotation.z[p] - out.rotation[p]) < 1e-5f &&
                          std::fabs(s.invStartLifetime[p] - out.invLifetime[p]) < 1e-6f && s.color[p] == out.color[p];
        if (!same)
        {
            state.SkipWithError("the plain loop does not compute what the initial module does");
            return;
        }
    }
}
BENCHMARK(PlainStartValues)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"100 000 particles' start values, the initial module against a plain loop", "InitialModuleStart",
         "PlainStartValues", kAtLeast, 1.0},
    });
    return RunBenchmarks(argc, argv);
}
