// The initial module's animated properties, by index; the first three are the main settings'.
#include "Runtime/Particles/Modules/InitialModule.h"
#include "Runtime/Particles/ParticleMainSettings.h"

namespace
{
// The position of a name is its property index, and the getter and setter decode that index by
// fixed ranges: curve pairs at 3..18, colour channels at 19..26, a plain float at 27 and gravity
// at 28..29. Inserting or reordering a name therefore means changing those ranges too.
const char* const kPropertyNames[InitialModule::kPropertyCount] = {
    "looping",
    "simulationSpeed",
    "startDelay",
    "InitialModule.startLifetime.scalar",
    "InitialModule.startLifetime.minScalar",
    "InitialModule.startSpeed.scalar",
    "InitialModule.startSpeed.minScalar",
    "InitialModule.startSize.scalar",
    "InitialModule.startSize.minScalar",
    "InitialModule.startSizeY.scalar",
    "InitialModule.startSizeY.minScalar",
    "InitialModule.startSizeZ.scalar",
    "InitialModule.startSizeZ.minScalar",
    "InitialModule.startRotationX.scalar",
    "InitialModule.startRotationX.minScalar",
    "InitialModule.startRotationY.scalar",
    "InitialModule.startRotationY.minScalar",
    "InitialModule.startRotation.scalar",
    "InitialModule.startRotation.minScalar",
    "InitialModule.startColor.minColor.r",
    "InitialModule.startColor.minColor.g",
    "InitialModule.startColor.minColor.b",
    "InitialModule.startColor.minColor.a",
    "InitialModule.startColor.maxColor.r",
    "InitialModule.startColor.maxColor.g",
    "InitialModule.startColor.maxColor.b",
    "InitialModule.startColor.maxColor.a",
    "InitialModule.randomizeRotationDirection",
    "InitialModule.gravityModifier.scalar",
    "InitialModule.gravityModifier.minScalar",
};

// The curves of indices 3..18 in pairs (scalar, minScalar), and 28..29.
MinMaxCurve* CurveOf(InitialModule& m, int index)
{
    // The order must match the name table, one entry for each pair of names.
    MinMaxCurve* const curves[8] = {&m.startLifetime, &m.startSpeed,     &m.startSize,      &m.startSizeY,
                                    &m.startSizeZ,    &m.startRotationX, &m.startRotationY, &m.startRotation};
    // Index 12 gives (12 - 3) / 2 = 4, startSizeZ, and its odd offset 9 selects minScalar in
    // IsScalarIndex.
    if (index >= 3 && index <= 18)
        return curves[(index - 3) / 2];
    if (index == 28 || index == 29)
        return &m.gravityModifier;
    // Null tells the callers that the index belongs to no curve.
    return nullptr;
}

bool IsScalarIndex(int index)
{
    return (index >= 3 && index <= 18) ? ((index - 3) % 2 == 0) : index == 28;
}

// Returns a pointer into the colour, so one helper serves both reading and writing; channel must
// be 0..3, as it is not checked.
float* ChannelOf(ColorRGBA& c, int channel)
{
    float* const channels[4] = {&c.r, &c.g, &c.b, &c.a};
    return channels[channel];
}
} // namespace

const char* InitialModule::GetPropertyName(int index)
{
    return index >= 0 && index < kPropertyCount ? kPropertyNames[index] : nullptr;
}

float InitialModule::GetPropertyValue(const ParticleMainSettings& settings, int index) const
{
    // The cast only lets the non-const helpers be shared; nothing is written through it here.
    InitialModule& self = const_cast<InitialModule&>(*this);
    switch (index)
    {
    case 0:
        return settings.looping ? 1.0f : 0.0f;
    case 1:
        return settings.simulationSpeed;
    case 2:
        return settings.startDelay.scalar;
    case 27:
        return randomizeRotationDirection;
    default:
        break;
    }
    // Index 24 is past 22, so it takes maxColor, and (24 - 19) % 4 = 1 picks g.
    if (index >= 19 && index <= 26)
        return *ChannelOf(index < 23 ? self.startColor.minColor : self.startColor.maxColor, (index - 19) % 4);
    if (MinMaxCurve* curve = CurveOf(self, index))
        return IsScalarIndex(index) ? curve->scalar : curve->minScalar;
    return 0.0f;
}

void InitialModule::SetPropertyValue(ParticleMainSettings& settings, int index, float value)
{
    switch (index)
    {
    case 0:
        // The flag travels as a float: values within 0.001 of zero, and NaN, turn looping off, and
        // anything else turns it on.
        settings.looping = value > 0.001f || value < -0.001f;
        return;
    case 1:
        settings.simulationSpeed = value;
        return;
    case 2:
        settings.startDelay.SetScalar(value);
        return;
    case 27:
        randomizeRotationDirection = value;
        return;
    default:
        break;
    }
    if (index >= 19 && index <= 26)
    {
        *ChannelOf(index < 23 ? startColor.minColor : startColor.maxColor, (index - 19) % 4) = value;
        return;
    }
    // An index outside the table matches no branch and changes nothing.
    if (MinMaxCurve* curve = CurveOf(*this, index))
    {
        if (IsScalarIndex(index))
            curve->SetScalar(value);
        else
            curve->minScalar = value;
    }
}
