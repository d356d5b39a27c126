#pragma once
// The shared road of the over-lifetime and by-speed modules: each turns a MinMaxCurve into one
// value per particle from an input in 0..1 (normalised age or speed) and a random number of its
// own recomputed from the particle's seed. The variant of evaluation is chosen once per curve and
// call (ChooseModuleCurveVariant), never per particle; the kernels then run four particles at a
// time (SSE2 on x86-64, a plain four-float form elsewhere). The closed-form simulation needs the
// integral of the curve over the particle's life instead: ModuleCurveIntegrator prepares the
// integrated form once and evaluates it four lanes at a time.
//
// Threads: everything reads only its arguments; any number of jobs at once. No allocation.

#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Particles/MinMaxCurve.h"

#include <cstdint>

// The random stream offsets of the modules: they keep the modules' random choices independent of
// each other and of the start values'.
enum ModuleRandomOffset : uint32_t
{
    kRandomOffsetRotationSign = 0xFF2BB1A4u,
    kRandomOffsetRotationOverLifetime = 0x6AED452Eu,
    kRandomOffsetRotationBySpeed = 0xDEC4AEA1u,
    kRandomOffsetSizeOverLifetime = 0x8D2C8431u,
    kRandomOffsetSizeBySpeed = 0xF3857F6Fu,
    kRandomOffsetVelocityOverLifetime = 0xE0FBD834u,
};

enum ModuleCurveVariant
{
    kModuleCurveTwoConstants = 0,
    kModuleCurveConstant = 1,
    kModuleCurveOptimizedTwoCurves = 2,
    kModuleCurveOptimizedCurve = 3,
    kModuleCurvePlain = 4,
};

ModuleCurveVariant ChooseModuleCurveVariant(const MinMaxCurve& curve);
// The velocity module's three curves share one variant: the x curve's mode, optimised only when
// all three carry the polynomial form.
ModuleCurveVariant ChooseModuleCurveVariant3(const MinMaxCurve& x, const MinMaxCurve& y, const MinMaxCurve& z);

// The value of the curve for inputs t and randoms u of four particles, by the chosen variant.
void SampleModuleCurve4(const MinMaxCurve& curve, ModuleCurveVariant variant, const float t[4], const float u[4],
                        float out[4]);
// One particle; chooses the variant itself.
float SampleModuleCurve(const MinMaxCurve& curve, float t, float u);

// The integral of a curve's value from 0 to a normalised age, for a random value.
class ModuleCurveIntegrator
{
public:
    explicit ModuleCurveIntegrator(const MinMaxCurve& curve);
    ModuleCurveVariant GetVariant() const { return m_Variant; }
    void Integrate4(const float ages[4], const float u[4], float out[4]) const;
    float Integrate(float age, float u) const;

private:
    const MinMaxCurve& m_Curve;
    ModuleCurveVariant m_Variant;
    MinMaxPolynomialPair m_Polynomials;
    MinMaxSegmentedPolynomialPair m_Segments;
    bool m_SegmentsBuilt;
};

float IntegrateModuleCurve(const MinMaxCurve& curve, float age, float u);

// The n-th output (1, 2 or 3 here) of the stream of a particle seed and a module offset, for four
// particles; count outputs are written to out[0..count-1][4].
void ModuleRandom01x4(const uint32_t seeds[4], uint32_t offset, float out[4]);
void ModuleRandom01x4(const uint32_t seeds[4], uint32_t offset, int count, float out[][4]);

// +1 when the particle's rotation sign value is strictly above the flip proportion, else -1.
float RotationDirectionSign(uint32_t seed, float flipProportion);

// The scale and offset that take a speed in range (x from, y to) to 0..1.
Vector2f ComputeSpeedRangeRemap(const Vector2f& range);
// Normalised ages (agePercent * 0.01) of four particles.
void NormalizedAge4(const float agePercent[4], float out[4]);
// clamp(offset + scale * |velocity + animatedVelocity|, 0, 1) of four particles.
void NormalizedSpeed4(const float vx[4], const float vy[4], const float vz[4], const float ax[4], const float ay[4],
                      const float az[4], const Vector2f& remap, float out[4]);
