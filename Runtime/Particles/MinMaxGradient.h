#pragma once
// MinMaxGradient: a particle colour that is one colour, a gradient over normalised time, a
// random blend of two colours or of two gradients, or a gradient sampled at a random value.
// Evaluation gives four packed 8-bit colours at once and blends with integer arithmetic. It
// comes in four instances, one for each pair of the gradients' own modes (blend or fixed),
// which the caller picks once with GetEvaluate4 so the per-particle loop carries no mode test.
//
// Threads: written on the main thread only (setters, transfers, Reset); evaluation only reads
// and may run from any number of jobs at once.
// Failure: nothing is reported; a gradient the stored data leaves invalid is repaired by its
// own read (Gradient.h).

#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Gradient.h"

#include <cstdint>

enum MinMaxGradientState : uint16_t
{
    kMinMaxGradientColor = 0,
    kMinMaxGradientGradient = 1,
    kMinMaxGradientTwoColors = 2,
    kMinMaxGradientTwoGradients = 3,
    kMinMaxGradientRandomColor = 4,
};

// The blend of lo and hi by r (0..1): each byte lo + floor((w (hi - lo) + 128) / 256) with
// w = truncate(r * 255), so r = 1 stops one short of hi when the channels differ by 255.
ColorRGBA32 BlendColor32(ColorRGBA32 lo, ColorRGBA32 hi, float r);

class MinMaxGradient
{
public:
    typedef void (*Evaluate4Function)(const MinMaxGradient& gradient, const float times[4], const float randoms[4],
                                      ColorRGBA32 out[4]);

    // Mode 0, white colours, no gradient.
    MinMaxGradient();
    ~MinMaxGradient();
    MinMaxGradient(const MinMaxGradient& other);
    MinMaxGradient& operator=(const MinMaxGradient& other);

    void Reset(int mode);
    // Stores the mode and creates the gradients it uses.
    void SetMode(int mode);
    Gradient* GetOrCreateMaxGradient();
    Gradient* GetOrCreateMinGradient();
    const Gradient* GetMaxGradient() const { return m_MaxGradient; }
    const Gradient* GetMinGradient() const { return m_MinGradient; }

    // The instance for the gradients' current modes.
    Evaluate4Function GetEvaluate4() const;
    void Evaluate4(const float times[4], const float randoms[4], ColorRGBA32 out[4]) const
    {
        GetEvaluate4()(*this, times, randoms, out);
    }
    template <bool kMinBlends, bool kMaxBlends>
    static void Evaluate4With(const MinMaxGradient& gradient, const float times[4], const float randoms[4],
                              ColorRGBA32 out[4]);

    // Modes 1 and 4 fill out[0] from the max gradient; mode 3 also out[1] from the min gradient;
    // other modes leave both.
    void BuildOptimized(GradientSamples out[2]) const;
    // The default gradient (white, opaque), shared and never written.
    static const Gradient& DefaultGradient();

    // Stored form, version 2: "minMaxState" (UInt16), aligned, "minColor", "maxColor"
    // (ColorRGBA), "maxGradient", "minGradient" (Gradient). Slots the mode does not use are
    // written as default gradients and read into a temporary. Version 1 stored the colours as
    // 32-bit colours.
    static const char* GetTypeString() { return "MinMaxGradient"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer);

    ColorRGBA minColor;
    ColorRGBA maxColor;
    uint16_t minMaxState;

private:
    Gradient* m_MinGradient;
    Gradient* m_MaxGradient;
};

template <class TransferFunction> void MinMaxGradient::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    uint16_t mode = minMaxState;
    transfer.Transfer(mode, "minMaxState");
    if (transfer.IsReading())
        SetMode(mode);
    transfer.Align();
    if (transfer.IsVersionOlderOrSame(1))
    {
        // A colour the stored data lacks counts as opaque white.
        ColorRGBA32 packed(0xFFFFFFFFu);
        transfer.Transfer(packed, "minColor");
        minColor = ColorRGBA(packed);
        packed = ColorRGBA32(0xFFFFFFFFu);
        transfer.Transfer(packed, "maxColor");
        maxColor = ColorRGBA(packed);
    }
    else
    {
        transfer.Transfer(minColor, "minColor");
        transfer.Transfer(maxColor, "maxColor");
    }
    const bool usesMax = minMaxState != kMinMaxGradientColor && minMaxState != kMinMaxGradientTwoColors;
    const bool usesMin = minMaxState == kMinMaxGradientTwoGradients;
    {
        Gradient unused;
        transfer.Transfer(usesMax ? *GetOrCreateMaxGradient() : unused, "maxGradient");
    }
    {
        Gradient unused;
        transfer.Transfer(usesMin ? *GetOrCreateMinGradient() : unused, "minGradient");
    }
}

template <bool kMinBlends, bool kMaxBlends>
void MinMaxGradient::Evaluate4With(const MinMaxGradient& gradient, const float times[4], const float randoms[4],
                                   ColorRGBA32 out[4])
{
    // A mode stored straight into minMaxState, without SetMode, finds no gradient: it samples the
    // default white one rather than a null record.
    const Gradient& maxGradient = gradient.m_MaxGradient != nullptr ? *gradient.m_MaxGradient : DefaultGradient();
    const Gradient& minGradient = gradient.m_MinGradient != nullptr ? *gradient.m_MinGradient : DefaultGradient();
    switch (gradient.minMaxState)
    {
    case kMinMaxGradientColor:
    {
        const ColorRGBA32 color(gradient.maxColor);
        for (int i = 0; i < 4; ++i)
            out[i] = color;
        return;
    }
    case kMinMaxGradientGradient:
        if (kMaxBlends)
            maxGradient.EvaluateBlendColor32x4(times, out);
        else
            maxGradient.EvaluateFixedColor32x4(times, out);
        return;
    case kMinMaxGradientTwoColors:
    {
        const ColorRGBA32 lo(gradient.minColor);
        const ColorRGBA32 hi(gradient.maxColor);
        for (int i = 0; i < 4; ++i)
            out[i] = BlendColor32(lo, hi, randoms[i]);
        return;
    }
    case kMinMaxGradientTwoGradients:
    {
        ColorRGBA32 lo[4];
        if (kMinBlends)
            minGradient.EvaluateBlendColor32x4(times, lo);
        else
            minGradient.EvaluateFixedColor32x4(times, lo);
        if (kMaxBlends)
            maxGradient.EvaluateBlendColor32x4(times, out);
        else
            maxGradient.EvaluateFixedColor32x4(times, out);
        for (int i = 0; i < 4; ++i)
            out[i] = BlendColor32(lo[i], out[i], randoms[i]);
        return;
    }
    default:
        maxGradient.EvaluateColor32x4(randoms, out);
        return;
    }
}
