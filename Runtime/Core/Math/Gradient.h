#pragma once
// Gradient: a colour ramp of up to eight colour keys and up to eight alpha keys, the two lists
// independent. Key times are 16-bit fixed point (0..65535 for 0..1). Evaluation takes four
// times at once and either blends between neighbouring keys or steps to the next key. A
// gradient can be baked into GradientSamples, a short table of precomputed colours.
//
// Threads: a plain value type; evaluation writes nothing, so one gradient may be evaluated
// from any number of threads while nobody edits it. Nothing allocates.
// Failure: nothing fails. More than eight keys are cut to eight; fewer than two are completed
// to two. A stored gradient claiming more than eight keys is logged as an error when read and
// cut to eight.

#include "Runtime/Core/Math/Color.h"

#include <cstdint>

enum GradientMode
{
    kGradientModeBlend = 0,
    kGradientModeFixed = 1,
};

struct GradientColorKey
{
    ColorRGBA color; // alpha ignored
    float time;
};

struct GradientAlphaKey
{
    float alpha;
    float time;
};

// Four colours as four lanes per channel.
struct GradientColor4
{
    float r[4];
    float g[4];
    float b[4];
    float a[4];
};

struct GradientSamples
{
    static const int kMaxSamples = 16;
    ColorRGBA32 colors[kMaxSamples];
    float times[kMaxSamples];
    // Entry k (k >= 1) is 1 / (times[k] - times[k - 1]); entry 0 is not written.
    float inverseSpacing[kMaxSamples];
    int32_t count;
};

class Gradient
{
public:
    static constexpr int kMaxKeys = 8;
    static constexpr uint16_t kMaxTime = 65535;

    Gradient();

    void SetColorKeys(const GradientColorKey* keys, unsigned count);
    void SetAlphaKeys(const GradientAlphaKey* keys, unsigned count);
    void ValidateColorKeys();
    void ValidateAlphaKeys();

    void EvaluateBlend4(const float times[4], GradientColor4& out) const;
    void EvaluateFixed4(const float times[4], GradientColor4& out) const;
    // Blend for mode 0, fixed for any other mode; channels clamped to 0..1 and rounded to bytes.
    ColorRGBA32 EvaluateColor32(float time) const;
    void EvaluateColor32x4(const float times[4], ColorRGBA32 out[4]) const;
    void EvaluateBlendColor32x4(const float times[4], ColorRGBA32 out[4]) const;
    void EvaluateFixedColor32x4(const float times[4], ColorRGBA32 out[4]) const;
    void BakeSamples(GradientSamples& out) const;

    // 0..1 to the 16-bit time: truncate(clamp(t, 0, 1) * 65535 + 0.5).
    static uint16_t EncodeTime(float time);

    int GetMode() const { return m_Mode; }
    void SetMode(int mode) { m_Mode = mode; }
    int GetNumColorKeys() const { return m_NumColorKeys; }
    int GetNumAlphaKeys() const { return m_NumAlphaKeys; }
    // Entry i: colour key i in r, g, b and alpha key i in a.
    const ColorRGBA& GetKey(int index) const { return m_Keys[index]; }
    uint16_t GetColorTime(int index) const { return m_ColorTimes[index]; }
    uint16_t GetAlphaTime(int index) const { return m_AlphaTimes[index]; }

    // Stored form, version 2: "key0".."key7" (ColorRGBA), "ctime0".."ctime7" and
    // "atime0".."atime7" (UInt16), "m_Mode" (int), "m_NumColorKeys" and "m_NumAlphaKeys"
    // (UInt8), every field with meta flag 1, aligned: 168 bytes. Version 1 and older stored the
    // keys as 32-bit colours (ColorRGBA32), which a read widens to floats. The transfer provides
    // Transfer(value, name, metaFlags), SetVersion, IsVersionOlderOrSame, DidReadLastProperty,
    // Align and IsReading; a read validates the keys.
    static const char* GetTypeString() { return "Gradient"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        static const char* const kKeyNames[kMaxKeys] = {"key0", "key1", "key2", "key3", "key4", "key5", "key6", "key7"};
        static const char* const kColorTimeNames[kMaxKeys] = {"ctime0", "ctime1", "ctime2", "ctime3",
                                                              "ctime4", "ctime5", "ctime6", "ctime7"};
        static const char* const kAlphaTimeNames[kMaxKeys] = {"atime0", "atime1", "atime2", "atime3",
                                                              "atime4", "atime5", "atime6", "atime7"};
        const uint32_t kFieldFlags = 0x1;
        transfer.SetVersion(2);
        if (transfer.IsVersionOlderOrSame(1))
        {
            for (int i = 0; i < kMaxKeys; ++i)
            {
                ColorRGBA32 packed(0u);
                transfer.Transfer(packed, kKeyNames[i], kFieldFlags);
                // A key the stored data lacks keeps its float value rather than a byte-rounded one.
                if (transfer.DidReadLastProperty())
                    m_Keys[i] = ColorRGBA(packed);
            }
        }
        else
        {
            for (int i = 0; i < kMaxKeys; ++i)
                transfer.Transfer(m_Keys[i], kKeyNames[i], kFieldFlags);
        }
        for (int i = 0; i < kMaxKeys; ++i)
            transfer.Transfer(m_ColorTimes[i], kColorTimeNames[i], kFieldFlags);
        for (int i = 0; i < kMaxKeys; ++i)
            transfer.Transfer(m_AlphaTimes[i], kAlphaTimeNames[i], kFieldFlags);
        transfer.Transfer(m_Mode, "m_Mode", kFieldFlags);
        transfer.Transfer(m_NumColorKeys, "m_NumColorKeys", kFieldFlags);
        transfer.Transfer(m_NumAlphaKeys, "m_NumAlphaKeys", kFieldFlags);
        transfer.Align();
        if (transfer.IsReading())
        {
            ValidateColorKeys();
            ValidateAlphaKeys();
        }
    }

private:
    ColorRGBA m_Keys[kMaxKeys];
    uint16_t m_ColorTimes[kMaxKeys];
    uint16_t m_AlphaTimes[kMaxKeys];
    uint8_t m_NumColorKeys;
    uint8_t m_NumAlphaKeys;
    int32_t m_Mode;
};
