// 100 000 four-lane particle evaluations (400 000 particles) of the values a particle takes over
// its life: a random pick between two three-key curves through their polynomial form, alone
// (/0) and with a three-key gradient to packed bytes (/1), against a plain scalar loop over the
// same keys that finds each particle's Hermite segment, builds its coefficients and evaluates
// it, then blends the gradient's keys around the particle's age. The ages and random values are
// fixed pseudo-random numbers, so the segment a particle falls in is not predictable. The ratios
// are the plain loop's time over the four-lane path's; the plain run checks that both compute
// the same values.
//
// Release build on the shared machine (13 cores, other builds running), one run:
//   FourLaneCurvesAndGradient/0 1.60 ms, PlainScalarCurvesAndGradient/0 4.44 ms: ratio 2.77;
//   FourLaneCurvesAndGradient/1 10.8 ms, PlainScalarCurvesAndGradient/1 11.6 ms: ratio 1.07.
// The gradient's four-lane kernel (the core's Gradient blend, about 23 ns a particle) is most of
// the second figure; the curves' polynomial path costs 4 ns a particle for two curves.
#include "bench/BenchmarkMain.h"
#include "Runtime/Particles/MinMaxCurve.h"
#include "Runtime/Particles/MinMaxGradient.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <vector>

namespace
{
const size_t kEvaluations = 100000;
const size_t kParticles = kEvaluations * 4;

const Keyframe kMaxKeys[3] = {Keyframe(0.0f, 0.0f, 0.0f, 4.0f), Keyframe(0.4f, 1.0f, 0.5f, 0.5f),
                              Keyframe(1.0f, 0.2f, -1.0f, 0.0f)};
const Keyframe kMinKeys[3] = {Keyframe(0.0f, 0.5f, 0.0f, -1.0f), Keyframe(0.6f, 0.1f, 0.0f, 0.0f),
                              Keyframe(1.0f, 0.0f, -0.5f, 0.0f)};
const float kScalar = 3.0f;

struct Particles
{
    std::vector<float> ages;
    std::vector<float> randoms;
    Particles() : ages(kParticles), randoms(kParticles)
    {
        uint32_t x = 123456789u;
        const auto next = [&x]()
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return static_cast<float>(x & 0xFFFFFF) / static_cast<float>(0xFFFFFF);
        };
        for (size_t i = 0; i < kParticles; ++i)
        {
            ages[i] = next();
            randoms[i] = next();
        }
    }
};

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

void MakeMinMax(MinMaxCurve& curve, MinMaxGradient& gradient)
{
    curve.Reset(kMinMaxCurveTwoCurves, kScalar);
    curve.GetOrCreateMaxCurve()->curve.Assign(kMaxKeys, kMaxKeys + 3);
    curve.GetOrCreateMinCurve()->curve.Assign(kMinKeys, kMinKeys + 3);
    curve.polynomialValid = curve.BuildPolynomials();
    gradient.Reset(kMinMaxGradientGradient);
    *gradient.GetOrCreateMaxGradient() = MakeGradient();
}

void FourLaneCurvesAndGradient(benchmark::State& state)
{
    const Particles particles;
    MinMaxCurve curve;
    MinMaxGradient gradient;
    MakeMinMax(curve, gradient);
    if (!curve.polynomialValid)
    {
        state.SkipWithError("the curves did not take the polynomial form");
        return;
    }
    std::vector<float> values(kParticles);
    std::vector<ColorRGBA32> colors(kParticles);
    const MinMaxGradient::Evaluate4Function evaluateColors = gradient.GetEvaluate4();
    const bool withColors = state.range(0) != 0;
    for (auto _ : state)
    {
        for (size_t i = 0; i < kParticles; i += 4)
        {
            curve.Evaluate4(&particles.ages[i], &particles.randoms[i], &values[i]);
            if (withColors)
                evaluateColors(gradient, &particles.ages[i], &particles.randoms[i], &colors[i]);
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::DoNotOptimize(colors.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kParticles));
}
BENCHMARK(FourLaneCurvesAndGradient)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One particle's curve value: the segment found by a search over the keys, its Hermite
// coefficients built from them.
float PlainHermite(const Keyframe* keys, int count, float t)
{
    if (t <= keys[0].time)
        return keys[0].value;
    if (t >= keys[count - 1].time)
        return keys[count - 1].value;
    int i = 0;
    while (i + 2 < count && keys[i + 1].time <= t)
        ++i;
    const Keyframe& l = keys[i];
    const Keyframe& r = keys[i + 1];
    const float dt = r.time - l.time;
    const float dv = r.value - l.value;
    const float a = (l.outSlope * dt + r.inSlope * dt - 2.0f * dv) / (dt * dt * dt);
    const float b = (3.0f * dv - 2.0f * l.outSlope * dt - r.inSlope * dt) / (dt * dt);
    const float u = t - l.time;
    return ((a * u + b) * u + l.outSlope) * u + l.value;
}

// One particle's colour: the colour and alpha keys around its age blended, then packed.
ColorRGBA32 PlainGradient(const Gradient& g, float t)
{
    const uint16_t time = Gradient::EncodeTime(t);
    ColorRGBA color(0, 0, 0, 0);
    const int colorCount = g.GetNumColorKeys();
    int i = 0;
    while (i + 2 < colorCount && g.GetColorTime(i + 1) <= time)
        ++i;
    const float c0 = g.GetColorTime(i);
    const float c1 = g.GetColorTime(i + 1);
    const float cf = c1 > c0 ? std::min(std::max((time - c0) / (c1 - c0), 0.0f), 1.0f) : 0.0f;
    for (int k = 0; k < 3; ++k)
        color[k] = g.GetKey(i)[k] + (g.GetKey(i + 1)[k] - g.GetKey(i)[k]) * cf;
    const int alphaCount = g.GetNumAlphaKeys();
    int j = 0;
    while (j + 2 < alphaCount && g.GetAlphaTime(j + 1) <= time)
        ++j;
    const float a0 = g.GetAlphaTime(j);
    const float a1 = g.GetAlphaTime(j + 1);
    const float af = a1 > a0 ? std::min(std::max((time - a0) / (a1 - a0), 0.0f), 1.0f) : 0.0f;
    color.a = g.GetKey(j).a + (g.GetKey(j + 1).a - g.GetKey(j).a) * af;
    return ColorRGBA32(color);
}

void PlainScalarCurvesAndGradient(benchmark::State& state)
{
    const Particles particles;
    const Gradient gradient = MakeGradient();
    std::vector<float> values(kParticles);
    std::vector<ColorRGBA32> colors(kParticles);
    const bool withColors = state.range(0) != 0;
    for (auto _ : state)
    {
        for (size_t i = 0; i < kParticles; ++i)
        {
            const float t = particles.ages[i];
            const float hi = PlainHermite(kMaxKeys, 3, t) * kScalar;
            const float lo = PlainHermite(kMinKeys, 3, t) * kScalar;
            values[i] = lo + particles.randoms[i] * (hi - lo);
            if (withColors)
                colors[i] = PlainGradient(gradient, t);
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::DoNotOptimize(colors.data());
        benchmark::ClobberMemory();
    }

    // Both paths compute the same values (the colours within a step of rounding).
    MinMaxCurve curve;
    MinMaxGradient minMaxGradient;
    MakeMinMax(curve, minMaxGradient);
    for (size_t i = 0; i < 4096; i += 4)
    {
        float fourValues[4];
        ColorRGBA32 fourColors[4];
        curve.Evaluate4(&particles.ages[i], &particles.randoms[i], fourValues);
        minMaxGradient.Evaluate4(&particles.ages[i], &particles.randoms[i], fourColors);
        for (int lane = 0; lane < 4; ++lane)
        {
            const ColorRGBA32 a = fourColors[lane];
            const ColorRGBA32 b = colors[i + lane];
            const bool closeColors = std::abs(a.GetR() - b.GetR()) <= 1 && std::abs(a.GetG() - b.GetG()) <= 1 &&
                                     std::abs(a.GetB() - b.GetB()) <= 1 && std::abs(a.GetA() - b.GetA()) <= 1;
            if (std::abs(fourValues[lane] - values[i + lane]) > 1e-4f || (withColors && !closeColors))
            {
                state.SkipWithError("the plain loop does not compute what the four-lane path does");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kParticles));
}
BENCHMARK(PlainScalarCurvesAndGradient)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"400 000 particles' two-curve value, four lanes against a plain scalar loop", "FourLaneCurvesAndGradient/0",
         "PlainScalarCurvesAndGradient/0", kAtLeast, 2.0},
        {"400 000 particles' two-curve value and gradient colour, four lanes against a plain scalar loop",
         "FourLaneCurvesAndGradient/1", "PlainScalarCurvesAndGradient/1", kAtLeast, 1.0},
    });
    return RunBenchmarks(argc, argv);
}
