#include "Runtime/Particles/Modules/UVModule.h"

UVModule::UVModule()
{
    Reset();
}

void UVModule::Reset()
{
    enabled = false;
    mode = kModeGrid;
    frameOverTime.Reset(kMinMaxCurveCurve, 0.9999f);
    startFrame.Reset(kMinMaxCurveConstant, 0.0f);
    tilesX = 1;
    tilesY = 1;
    animationType = kWholeSheet;
    rowIndex = 0;
    cycles = 1.0f;
    uvChannelMask = -1;
    flipU = 0.0f;
    flipV = 0.0f;
    randomRow = true;
    // The list keeps exactly one entry: its first, or a null one.
    sprites.resize(1);
}

void UVModule::Validate()
{
    animationType = animationType < 0 ? 0 : (animationType > 1 ? 1 : animationType);
    if (tilesX < 1)
        tilesX = 1;
    if (tilesY < 1)
        tilesY = 1;
    // A whole number of cycles, at least one; values outside the integer range count as one.
    const bool inRange = cycles > -2147483648.0f && cycles < 2147483648.0f;
    const int32_t wholeCycles = inRange ? static_cast<int32_t>(cycles) : 1;
    cycles = static_cast<float>(wholeCycles < 1 ? 1 : wholeCycles);
    rowIndex = rowIndex < 0 ? 0 : (rowIndex > tilesY - 1 ? tilesY - 1 : rowIndex);
    frameOverTime.scalar = ClampParticleValue(frameOverTime.scalar, 0.0f, 0.9999f);
    frameOverTime.polynomialValid = frameOverTime.BuildPolynomials();
    startFrame.scalar = ClampParticleValue(startFrame.scalar, 0.0f, 0.9999f);
    startFrame.polynomialValid = startFrame.BuildPolynomials();
    flipU = ClampParticleValue(flipU, 0.0f, 1.0f);
    flipV = ClampParticleValue(flipV, 0.0f, 1.0f);
}
