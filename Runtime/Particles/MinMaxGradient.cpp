/*
 * Blends packed colours in integer arithmetic and manages the two heap gradients of a particle
 * colour, which are created when a mode or a copy first needs them and kept until destruction.
 * SetMode makes sure that the gradients a mode samples exist, and baking falls back to one shared
 * default where a pointer is null. GetEvaluate4 looks at the gradients' own modes, so a function
 * it returned fits only until one of those modes changes.
 */
#include "Runtime/Particles/MinMaxGradient.h"

#include "Runtime/Core/Allocator/Allocation.h"

ColorRGBA32 BlendColor32(ColorRGBA32 lo, ColorRGBA32 hi, float r)
{
    int w = static_cast<int>(r * 255.0f);
    w = w < 0 ? 0 : (w > 255 ? 255 : w);
    uint32_t packed = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        // For a channel going from 255 to 0 with w = 255, the sum is -65025 + 128 + 65536 = 639,
        // the shift gives 2 and the step is -254, so the result is 1.
        const int l = static_cast<int>((lo.rgba >> shift) & 0xFF);
        const int h = static_cast<int>((hi.rgba >> shift) & 0xFF);
        // Offset by a multiple of 256 so the shift floors a negative difference too.
        const int step = ((w * (h - l) + 128 + 65536) >> 8) - 256;
        packed |= static_cast<uint32_t>((l + step) & 0xFF) << shift;
    }
    return ColorRGBA32(packed);
}

const Gradient& MinMaxGradient::DefaultGradient()
{
    // C++ initialises a function static once even when several threads arrive together, so
    // evaluation jobs may race to the first call.
    static const Gradient s_Default;
    return s_Default;
}

MinMaxGradient::MinMaxGradient()
    : minColor(ColorRGBA::white), maxColor(ColorRGBA::white), minMaxState(kMinMaxGradientColor), m_MinGradient(nullptr),
      m_MaxGradient(nullptr)
{
}

MinMaxGradient::~MinMaxGradient()
{
    VIREL_DELETE(m_MinGradient, kMemParticles);
    VIREL_DELETE(m_MaxGradient, kMemParticles);
}

// Delegating to the default constructor nulls both pointers first; the assignment tests them
// before it creates anything.
MinMaxGradient::MinMaxGradient(const MinMaxGradient& other) : MinMaxGradient()
{
    *this = other;
}

MinMaxGradient& MinMaxGradient::operator=(const MinMaxGradient& other)
{
    if (this == &other)
        return *this;
    minColor = other.minColor;
    maxColor = other.maxColor;
    minMaxState = other.minMaxState;
    // Gradients are copied by value into this object's own, so two objects never share one. A
    // gradient the source lacks stays here as it was.
    if (other.m_MinGradient != nullptr)
        *GetOrCreateMinGradient() = *other.m_MinGradient;
    if (other.m_MaxGradient != nullptr)
        *GetOrCreateMaxGradient() = *other.m_MaxGradient;
    return *this;
}

Gradient* MinMaxGradient::GetOrCreateMaxGradient()
{
    if (m_MaxGradient == nullptr)
        m_MaxGradient = VIREL_NEW(Gradient, kMemParticles)();
    return m_MaxGradient;
}

Gradient* MinMaxGradient::GetOrCreateMinGradient()
{
    if (m_MinGradient == nullptr)
        m_MinGradient = VIREL_NEW(Gradient, kMemParticles)();
    return m_MinGradient;
}

void MinMaxGradient::Reset(int mode)
{
    minColor = ColorRGBA::white;
    maxColor = ColorRGBA::white;
    // Existing gradients are overwritten in place, so pointers handed out earlier stay valid.
    if (m_MinGradient != nullptr)
        *m_MinGradient = Gradient();
    if (m_MaxGradient != nullptr)
        *m_MaxGradient = Gradient();
    SetMode(mode);
}

void MinMaxGradient::SetMode(int mode)
{
    minMaxState = static_cast<uint16_t>(mode);
    // Every mode above the two colours samples the max gradient (an unknown stored mode is
    // evaluated as a random colour), so it must exist.
    if (mode != kMinMaxGradientColor && mode != kMinMaxGradientTwoColors)
        GetOrCreateMaxGradient();
    if (mode == kMinMaxGradientTwoGradients)
        GetOrCreateMinGradient();
}

MinMaxGradient::Evaluate4Function MinMaxGradient::GetEvaluate4() const
{
    const bool minBlends = m_MinGradient == nullptr || m_MinGradient->GetMode() == kGradientModeBlend;
    const bool maxBlends = m_MaxGradient == nullptr || m_MaxGradient->GetMode() == kGradientModeBlend;
    if (minBlends)
        return maxBlends ? &Evaluate4With<true, true> : &Evaluate4With<true, false>;
    return maxBlends ? &Evaluate4With<false, true> : &Evaluate4With<false, false>;
}

void MinMaxGradient::BuildOptimized(GradientSamples out[2]) const
{
    const Gradient& maxGradient = m_MaxGradient != nullptr ? *m_MaxGradient : DefaultGradient();
    const Gradient& minGradient = m_MinGradient != nullptr ? *m_MinGradient : DefaultGradient();
    switch (minMaxState)
    {
    // Evaluate4With reads the max gradient in both modes, by time or by random value, so one bake
    // serves either.
    case kMinMaxGradientGradient:
    case kMinMaxGradientRandomColor:
        maxGradient.BakeSamples(out[0]);
        break;
    case kMinMaxGradientTwoGradients:
        maxGradient.BakeSamples(out[0]);
        minGradient.BakeSamples(out[1]);
        break;
    default:
        break;
    }
}
