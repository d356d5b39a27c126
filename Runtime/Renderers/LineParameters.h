#pragma once
// LineParameters: the width and colour of a line or trail (width multiplier, width curve along
// the line, colour gradient), its corner and cap vertex counts, alignment, texture mode and
// whether lighting data is generated. A record is shared by reference count between its owner
// and the geometry jobs that build from it; the owner writes only a record it alone holds,
// which Unshare gives it. AddRef and Release may come from any thread (the last Release frees
// the record under the label it was made with); everything else is the owner's, on the main
// thread.
//
// Stored form, version 2: "widthMultiplier" (float), "widthCurve" (AnimationCurve),
// "colorGradient" (Gradient), "numCornerVertices", "numCapVertices", "alignment", "textureMode"
// (int), "generateLightingData" (bool), aligned. Version 1 and older stored "startWidth",
// "endWidth" (float) and "m_StartColor", "m_EndColor" (32-bit ColorRGBA) instead of the curve and
// the gradient; a read turns them into a two-key curve under a multiplier of at least 1 and a
// two-key gradient (a width the data lacks counts as 1, a colour as opaque white). A read never
// fails on its own: the gradient's key counts are repaired and logged (Gradient.h).

#include "Runtime/Core/Math/AnimationCurve.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Gradient.h"
#include "Runtime/Core/Threads/ThreadSharedObject.h"

#include <cstdint>

class LineParameters : public ThreadSharedObject
{
public:
    // One reference, held by the caller; the defaults of Reset. Make it with
    // VIREL_NEW(LineParameters, label)(label).
    explicit LineParameters(MemoryLabel label);

    // Width multiplier 1; one width key (0, 1); white, opaque from 0 to 1; no corner or cap
    // vertices; alignment and texture mode 0; no lighting data.
    void Reset();

    // A record the caller alone holds, with the values of the one given: the record itself when
    // nobody else holds it, else a copy under the same label, the caller's reference on the
    // original being dropped.
    static LineParameters* Unshare(LineParameters* parameters);

    // The two-key width curve and gradient that the version-1 fields stand for.
    void ConvertFromStartAndEnd(float startWidth, float endWidth, const ColorRGBA& startColor,
                                const ColorRGBA& endColor);

    static const char* GetTypeString() { return "LineParameters"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer);

    float widthMultiplier;
    AnimationCurve widthCurve;
    Gradient colorGradient;
    int32_t numCornerVertices;
    int32_t numCapVertices;
    int32_t alignment;
    int32_t textureMode;
    bool generateLightingData;

private:
    ~LineParameters() override = default;
};

template <class TransferFunction> void LineParameters::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(widthMultiplier, "widthMultiplier");
    transfer.Transfer(widthCurve, "widthCurve");
    transfer.Transfer(colorGradient, "colorGradient");
    transfer.Transfer(numCornerVertices, "numCornerVertices");
    transfer.Transfer(numCapVertices, "numCapVertices");
    transfer.Transfer(alignment, "alignment");
    transfer.Transfer(textureMode, "textureMode");
    transfer.Transfer(generateLightingData, "generateLightingData");
    transfer.Align();
    if (transfer.IsVersionOlderOrSame(1))
    {
        float startWidth = 1.0f;
        float endWidth = 1.0f;
        ColorRGBA32 startColor(0xFFFFFFFFu);
        ColorRGBA32 endColor(0xFFFFFFFFu);
        transfer.Transfer(startWidth, "startWidth");
        transfer.Transfer(endWidth, "endWidth");
        transfer.Transfer(startColor, "m_StartColor");
        transfer.Transfer(endColor, "m_EndColor");
        ConvertFromStartAndEnd(startWidth, endWidth, ColorRGBA(startColor), ColorRGBA(endColor));
    }
}
