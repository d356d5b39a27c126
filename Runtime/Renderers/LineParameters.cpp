/*
 * Fills a line's settings with defaults, copies them and converts the older start and end form.
 * The constructor runs Reset, so a new record is complete before anything else writes to it. An
 * owner about to change a shared record calls Unshare first and keeps the pointer it returns.
 */
#include "Runtime/Renderers/LineParameters.h"

#include "Runtime/Core/Allocator/Allocation.h"

LineParameters::LineParameters(MemoryLabel label) : ThreadSharedObject(label)
{
    Reset();
}

void LineParameters::Reset()
{
    widthMultiplier = 1.0f;
    const Keyframe key(0.0f, 1.0f);
    widthCurve.Assign(&key, &key + 1);
    colorGradient = Gradient();
    const GradientColorKey colors[2] = {{ColorRGBA::white, 0.0f}, {ColorRGBA::white, 1.0f}};
    const GradientAlphaKey alphas[2] = {{1.0f, 0.0f}, {1.0f, 1.0f}};
    colorGradient.SetColorKeys(colors, 2);
    colorGradient.SetAlphaKeys(alphas, 2);
    numCornerVertices = 0;
    numCapVertices = 0;
    alignment = 0;
    textureMode = 0;
    generateLightingData = false;
}

LineParameters* LineParameters::Unshare(LineParameters* parameters)
{
    if (parameters == nullptr || parameters->IsUnique())
        return parameters;
    const MemoryLabel label = parameters->GetMemoryLabel();
    LineParameters* copy = VIREL_NEW(LineParameters, label)(label);
    // Each field is copied by hand, so one added to the class needs a line here, or copies keep
    // its Reset value.
    copy->widthMultiplier = parameters->widthMultiplier;
    copy->widthCurve = parameters->widthCurve;
    copy->colorGradient = parameters->colorGradient;
    copy->numCornerVertices = parameters->numCornerVertices;
    copy->numCapVertices = parameters->numCapVertices;
    copy->alignment = parameters->alignment;
    copy->textureMode = parameters->textureMode;
    copy->generateLightingData = parameters->generateLightingData;
    // Released only after the last read: if the other holders let go meanwhile, this call frees
    // the record.
    parameters->Release();
    return copy;
}

void LineParameters::ConvertFromStartAndEnd(float startWidth, float endWidth, const ColorRGBA& startColor,
                                            const ColorRGBA& endColor)
{
    const float wider = endWidth > startWidth ? endWidth : startWidth;
    // The floor of 1 keeps the divisor above zero and small widths unscaled: 0.5 and 4 give
    // multiplier 4 with keys 0.125 and 1; 0.2 and 0.5 give 1 with keys 0.2 and 0.5.
    widthMultiplier = wider > 1.0f ? wider : 1.0f;
    const Keyframe keys[2] = {Keyframe(0.0f, startWidth / widthMultiplier), Keyframe(1.0f, endWidth / widthMultiplier)};
    widthCurve.Assign(keys, keys + 2);
    const GradientColorKey colors[2] = {{startColor, 0.0f}, {endColor, 1.0f}};
    const GradientAlphaKey alphas[2] = {{startColor.a, 0.0f}, {endColor.a, 1.0f}};
    colorGradient.SetColorKeys(colors, 2);
    colorGradient.SetAlphaKeys(alphas, 2);
}
