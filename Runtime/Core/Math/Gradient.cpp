/*
 * Stores the colour and alpha keys of a gradient, evaluates them four times at once, and bakes
 * them into a sample table. Both lists share m_Keys, colour in channels 0 to 2 and alpha in
 * channel 3, but have separate times and counts, so each helper takes a channel range and is run
 * once per list. The setters encode, then sort or complete the keys, because evaluation walks the
 * times in ascending order. The byte-colour functions evaluate in floats first and convert last.
 */
#include "Runtime/Core/Math/Gradient.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/MathUtility.h"

namespace
{
// 1/65535 rounded to a float (1.5259022e-05): the colour times are baked with it, the alpha
// times by division, which differs in the last bit for some times.
const float kInverseMaxTime = 1.0f / 65535.0f;
// Key times are whole numbers, so this replaces the spacing only when two neighbours are equal or
// out of order, where the division would otherwise be by zero or a negative number.
const float kMinKeySpacing = 0.000001f;

// Caps the count for reading without changing the stored one, so indexing stays within the arrays
// even before validation.
int UsableKeyCount(uint8_t count)
{
    return count > Gradient::kMaxKeys ? Gradient::kMaxKeys : count;
}

// Clamps every lane into the key range and returns the first key index (at least 1) that some
// lane is at or before.
int PrepareLanes(const uint16_t* keyTimes, int n, const float times[4], float u[4])
{
    const float first = keyTimes[0];
    const float last = keyTimes[n - 1];
    for (int lane = 0; lane < 4; ++lane)
    {
        u[lane] = Clamp(times[lane] * 65535.0f, first, last);
        // Keys read from a file may be out of order; stay inside [first, last] even then.
        if (u[lane] > last)
            u[lane] = last;
    }
    // The lanes share one starting segment, so it has to be the earliest that any of them needs.
    for (int j = 1; j < n; ++j)
        for (int lane = 0; lane < 4; ++lane)
            if (u[lane] <= keyTimes[j])
                return j;
    return n - 1;
}

// Blends channels [firstChannel, firstChannel + channelCount) of the keys into out.
void BlendLanes(const uint16_t* keyTimes, int n, const ColorRGBA* keys, int firstChannel, int channelCount,
                const float times[4], float* out[4])
{
    float u[4];
    const int start = PrepareLanes(keyTimes, n, times, u);
    // One walk over the segments serves all lanes. A lane whose time lies further on gets a
    // provisional value that a later segment overwrites, until a key at or after its time finishes
    // it.
    bool finished[4] = {false, false, false, false};
    for (int j = start; j < n; ++j)
    {
        if (finished[0] && finished[1] && finished[2] && finished[3])
            break;
        const float previous = keyTimes[j - 1];
        const float spacing = Max(float(keyTimes[j]) - previous, kMinKeySpacing);
        for (int lane = 0; lane < 4; ++lane)
        {
            if (finished[lane])
                continue;
            // The cap at 1 holds provisional lanes at the right key's value. With keys at 0 and
            // 65535, time 0.25 gives u = 16383.75 and f = 0.25.
            const float f = Min((u[lane] - previous) / spacing, 1.0f);
            for (int c = firstChannel; c < firstChannel + channelCount; ++c)
                out[c][lane] = keys[j - 1][c] + f * (keys[j][c] - keys[j - 1][c]);
        }
        // Checked after blending, so the segment containing the time is still written. With two
        // keys at the same time, a lane exactly there finishes on the first of them.
        for (int lane = 0; lane < 4; ++lane)
            if (keyTimes[j] >= u[lane])
                finished[lane] = true;
    }
}

void StepLanes(const uint16_t* keyTimes, int n, const ColorRGBA* keys, int firstChannel, int channelCount,
               const float times[4], float* out[4])
{
    float u[4];
    // Only the clamped times are used here; each lane searches for its own key from the start.
    PrepareLanes(keyTimes, n, times, u);
    for (int lane = 0; lane < 4; ++lane)
    {
        int j = 0;
        // Stops at the first key at or after the time, so a key's colour covers the stretch
        // leading up to it. With keys at 0, 32768 and 65535, time 0.25 takes the second key.
        while (j < n - 1 && !(keyTimes[j] >= u[lane]))
            ++j;
        for (int c = firstChannel; c < firstChannel + channelCount; ++c)
            out[c][lane] = keys[j][c];
    }
}

// Exposes the channels by index, in the order the keys use, and presets them to 1. A list with
// fewer than two usable keys is skipped by the evaluators, so its channels stay at 1.
void StartLanes(GradientColor4& out, float* channels[4])
{
    channels[0] = out.r;
    channels[1] = out.g;
    channels[2] = out.b;
    channels[3] = out.a;
    for (int c = 0; c < 4; ++c)
        for (int lane = 0; lane < 4; ++lane)
            channels[c][lane] = 1.0f;
}

void ToColor32(const GradientColor4& colors, ColorRGBA32 out[4])
{
    for (int lane = 0; lane < 4; ++lane)
        out[lane] = ColorRGBA32(NormalizedToByte(colors.r[lane]), NormalizedToByte(colors.g[lane]),
                                NormalizedToByte(colors.b[lane]), NormalizedToByte(colors.a[lane]));
}

// Stable exchange sort of the key times, moving the given channels of the keys along.
void SortKeys(uint16_t* keyTimes, int n, ColorRGBA* keys, int firstChannel, int channelCount)
{
    for (int pass = 0; pass < n - 1; ++pass)
        for (int i = 0; i + 1 < n - pass; ++i)
        {
            // The strict comparison leaves keys with equal times in their given order, which lets
            // two of them form a hard edge.
            if (!(keyTimes[i + 1] < keyTimes[i]))
                continue;
            const uint16_t t = keyTimes[i];
            keyTimes[i] = keyTimes[i + 1];
            keyTimes[i + 1] = t;
            // Swapping whole keys would drag the other list's channels along and detach them from
            // their times.
            for (int c = firstChannel; c < firstChannel + channelCount; ++c)
            {
                const float v = keys[i][c];
                keys[i][c] = keys[i + 1][c];
                keys[i + 1][c] = v;
            }
        }
}
} // namespace

Gradient::Gradient() : m_NumColorKeys(2), m_NumAlphaKeys(2), m_Mode(kGradientModeBlend)
{
    // Unused entries are cleared too, because Transfer stores all eight whatever the counts are.
    for (int i = 0; i < kMaxKeys; ++i)
    {
        m_Keys[i] = ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
        m_ColorTimes[i] = 0;
        m_AlphaTimes[i] = 0;
    }
    // Two white keys at both ends make a new gradient constant opaque white.
    m_Keys[0] = ColorRGBA::white;
    m_Keys[1] = ColorRGBA::white;
    m_ColorTimes[1] = kMaxTime;
    m_AlphaTimes[1] = kMaxTime;
}

uint16_t Gradient::EncodeTime(float time)
{
    // Adding 0.5 before truncation rounds to nearest: 0.5 becomes 32767.5 + 0.5 = 32768, and 1
    // becomes 65535.5, cut to 65535, which still fits.
    return static_cast<uint16_t>(Clamp01(time) * 65535.0f + 0.5f);
}

void Gradient::SetColorKeys(const GradientColorKey* keys, unsigned count)
{
    // A null array counts as no keys. The cut to eight happens before the count is stored, so it
    // logs nothing.
    const int n = keys == nullptr ? 0 : static_cast<int>(count > unsigned(kMaxKeys) ? unsigned(kMaxKeys) : count);
    for (int i = 0; i < n; ++i)
    {
        m_Keys[i].r = keys[i].color.r;
        m_Keys[i].g = keys[i].color.g;
        m_Keys[i].b = keys[i].color.b;
        m_ColorTimes[i] = EncodeTime(keys[i].time);
    }
    // Must precede the validation below, which reads the count. With no keys given, the colour
    // already in key 0 is spread over the whole range.
    m_NumColorKeys = static_cast<uint8_t>(n);
    if (n >= 2)
        SortKeys(m_ColorTimes, n, m_Keys, 0, 3);
    else
        ValidateColorKeys();
}

void Gradient::SetAlphaKeys(const GradientAlphaKey* keys, unsigned count)
{
    const int n = keys == nullptr ? 0 : static_cast<int>(count > unsigned(kMaxKeys) ? unsigned(kMaxKeys) : count);
    for (int i = 0; i < n; ++i)
    {
        // Writes only the alpha channel, so colours set earlier survive; the two setters may be
        // called in either order.
        m_Keys[i].a = keys[i].alpha;
        m_AlphaTimes[i] = EncodeTime(keys[i].time);
    }
    m_NumAlphaKeys = static_cast<uint8_t>(n);
    if (n >= 2)
        SortKeys(m_AlphaTimes, n, m_Keys, 3, 1);
    else
        ValidateAlphaKeys();
}

void Gradient::ValidateColorKeys()
{
    if (m_NumColorKeys > kMaxKeys)
    {
        ErrorStringMsg("Gradient has %d colour keys; only the first %d are kept.", int(m_NumColorKeys), kMaxKeys);
        m_NumColorKeys = kMaxKeys;
    }
    // A lone key loses its own time: one at 0.3 becomes two equal keys at 0 and 1, a constant
    // colour.
    if (m_NumColorKeys < 2)
    {
        m_NumColorKeys = 2;
        m_Keys[1].r = m_Keys[0].r;
        m_Keys[1].g = m_Keys[0].g;
        m_Keys[1].b = m_Keys[0].b;
        m_ColorTimes[0] = 0;
        m_ColorTimes[1] = kMaxTime;
    }
}

void Gradient::ValidateAlphaKeys()
{
    if (m_NumAlphaKeys > kMaxKeys)
    {
        ErrorStringMsg("Gradient has %d alpha keys; only the first %d are kept.", int(m_NumAlphaKeys), kMaxKeys);
        m_NumAlphaKeys = kMaxKeys;
    }
    // Same completion as for colours, touching only the alpha channel and the alpha times.
    if (m_NumAlphaKeys < 2)
    {
        m_NumAlphaKeys = 2;
        m_Keys[1].a = m_Keys[0].a;
        m_AlphaTimes[0] = 0;
        m_AlphaTimes[1] = kMaxTime;
    }
}

void Gradient::EvaluateBlend4(const float times[4], GradientColor4& out) const
{
    float* channels[4];
    StartLanes(out, channels);
    const int colorCount = UsableKeyCount(m_NumColorKeys);
    if (colorCount >= 2)
        BlendLanes(m_ColorTimes, colorCount, m_Keys, 0, 3, times, channels);
    const int alphaCount = UsableKeyCount(m_NumAlphaKeys);
    if (alphaCount >= 2)
        BlendLanes(m_AlphaTimes, alphaCount, m_Keys, 3, 1, times, channels);
}

void Gradient::EvaluateFixed4(const float times[4], GradientColor4& out) const
{
    float* channels[4];
    StartLanes(out, channels);
    const int colorCount = UsableKeyCount(m_NumColorKeys);
    if (colorCount >= 2)
        StepLanes(m_ColorTimes, colorCount, m_Keys, 0, 3, times, channels);
    const int alphaCount = UsableKeyCount(m_NumAlphaKeys);
    if (alphaCount >= 2)
        StepLanes(m_AlphaTimes, alphaCount, m_Keys, 3, 1, times, channels);
}

void Gradient::EvaluateBlendColor32x4(const float times[4], ColorRGBA32 out[4]) const
{
    GradientColor4 colors;
    EvaluateBlend4(times, colors);
    ToColor32(colors, out);
}

void Gradient::EvaluateFixedColor32x4(const float times[4], ColorRGBA32 out[4]) const
{
    GradientColor4 colors;
    EvaluateFixed4(times, colors);
    ToColor32(colors, out);
}

ColorRGBA32 Gradient::EvaluateColor32(float time) const
{
    // Fills all lanes with one time, so a single lookup goes through the same path as a batch.
    const float times[4] = {time, time, time, time};
    ColorRGBA32 out[4];
    EvaluateColor32x4(times, out);
    return out[0];
}

void Gradient::EvaluateColor32x4(const float times[4], ColorRGBA32 out[4]) const
{
    if (m_Mode == kGradientModeBlend)
        EvaluateBlendColor32x4(times, out);
    else
        EvaluateFixedColor32x4(times, out);
}

void Gradient::BakeSamples(GradientSamples& out) const
{
    const int colorCount = UsableKeyCount(m_NumColorKeys);
    const int alphaCount = UsableKeyCount(m_NumAlphaKeys);
    float* times = out.times;
    int n = 0;
    for (int i = 0; i < colorCount; ++i)
        times[n++] = float(m_ColorTimes[i]) * kInverseMaxTime;
    for (int i = 0; i < alphaCount; ++i)
        times[n++] = float(m_AlphaTimes[i]) / 65535.0f;

    // Drops repeated times by moving the last entry into the gap. k does not advance then, since
    // the moved entry has yet to be compared.
    for (int i = 0; i < n - 1; ++i)
    {
        int k = i + 1;
        while (k < n)
        {
            if (times[k] == times[i])
            {
                --n;
                const float t = times[k];
                times[k] = times[n];
                times[n] = t;
            }
            else
                ++k;
        }
    }

    // In fixed mode a key's colour ends at its time. Sampling one time unit earlier stays inside
    // that stretch when keys are further apart than that, even after rounding. A key at 0 goes
    // slightly negative, which evaluation clamps back.
    if (m_Mode == kGradientModeFixed)
        for (int i = 0; i < n; ++i)
            times[i] -= kInverseMaxTime;

    // The colour times are followed by the alpha times, and dropping repeats shuffles them
    // further, so order has to be restored here.
    for (int pass = 0; pass < n - 1; ++pass)
        for (int i = 0; i + 1 < n - pass; ++i)
            if (times[i + 1] < times[i])
            {
                const float t = times[i];
                times[i] = times[i + 1];
                times[i + 1] = t;
            }

    // Sixteen distinct times fill the table, so the largest is replaced by 1 instead of appending
    // it.
    if (n < GradientSamples::kMaxSamples)
        times[n++] = 1.0f;
    else
        times[GradientSamples::kMaxSamples - 1] = 1.0f;

    // Evaluation works in groups of four, so the tail is padded with defined times: n = 5 gives 8.
    // As n is at most 16, this never passes the end of the table.
    const int filled = (n + 3) / 4 * 4;
    for (int i = n; i < filled; ++i)
        times[i] = 1.0f;
    for (int group = 0; group < filled; group += 4)
        EvaluateColor32x4(times + group, out.colors + group);

    // Excludes the padding, although its colours were written.
    out.count = n;
    for (int k = 1; k < n; ++k)
        out.inverseSpacing[k] = 1.0f / (times[k] - times[k - 1]);
}
