/*
 * Holds the noise settings and passes them through a single templated Transfer, so every kind of
 * transfer sees the same fields in the same order. Reset supplies the defaults and Validate limits
 * the values, but Transfer calls neither, so limiting loaded values is left to the caller.
 */
#pragma once
// NoiseModule: coherent noise that moves, turns and scales particles, with its strength,
// frequency, octaves, scrolling, remap curves and the share of each effect.

#include "Runtime/Particles/Modules/ParticleSystemModule.h"

class NoiseModule : public ParticleSystemModule
{
public:
    NoiseModule();
    void Reset();
    void Validate();

    static const char* GetTypeString() { return "NoiseModule"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // The order of these calls is the stored order, not the order of declaration: separateAxes
        // comes before frequency here but after it below. Each bool is followed by Align so that
        // the next field starts on an aligned position.
        TransferEnabled(transfer);
        transfer.Transfer(strength, "strength");
        transfer.Transfer(strengthY, "strengthY");
        transfer.Transfer(strengthZ, "strengthZ");
        transfer.Transfer(separateAxes, "separateAxes");
        transfer.Align();
        transfer.Transfer(frequency, "frequency");
        transfer.Transfer(damping, "damping");
        transfer.Align();
        transfer.Transfer(octaves, "octaves");
        transfer.Transfer(octaveMultiplier, "octaveMultiplier");
        transfer.Transfer(octaveScale, "octaveScale");
        transfer.Transfer(quality, "quality");
        transfer.Transfer(scrollSpeed, "scrollSpeed");
        transfer.Transfer(remap, "remap");
        transfer.Transfer(remapY, "remapY");
        transfer.Transfer(remapZ, "remapZ");
        transfer.Transfer(remapEnabled, "remapEnabled");
        transfer.Align();
        transfer.Transfer(positionAmount, "positionAmount");
        transfer.Transfer(rotationAmount, "rotationAmount");
        transfer.Transfer(sizeAmount, "sizeAmount");
    }

    MinMaxCurve strength;
    MinMaxCurve strengthY;
    MinMaxCurve strengthZ;
    float frequency;
    bool separateAxes;
    bool damping;
    // 1 to 4 after Validate.
    int32_t octaves;
    float octaveMultiplier;
    float octaveScale;
    // 0 to 2 after Validate; Reset picks 2.
    int32_t quality;
    MinMaxCurve scrollSpeed;
    // Running state rather than a setting: it is not transferred, and Reset returns it to 0.
    float scrollOffset;
    MinMaxCurve remap;
    MinMaxCurve remapY;
    MinMaxCurve remapZ;
    bool remapEnabled;
    MinMaxCurve positionAmount;
    MinMaxCurve rotationAmount;
    MinMaxCurve sizeAmount;
};
