#include "Tools/DataBuilder/GameSounds.h"

#include "Kits/FMOD/FMODSound.h"
#include "Modules/Audio/Public/AudioClip.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace GameSounds
{
using Bowling::kMusicTrack;
using namespace Bowling::sounds;

namespace
{
constexpr int kRate = 44100;
constexpr double kTwoPi = 6.283185307179586;

// A small linear congruential generator: the same noise on every machine and every build.
class Noise
{
public:
    explicit Noise(uint32_t seed) : m_State(seed) {}
    // -1..1.
    double Next()
    {
        m_State = m_State * 1664525u + 1013904223u;
        return double(int32_t(m_State >> 8) - (1 << 23)) / double(1 << 23);
    }

private:
    uint32_t m_State;
};

// One-pole low-pass over a signal, for rumbles and crowds.
class LowPass
{
public:
    explicit LowPass(double amount) : m_Amount(amount) {}
    double Next(double in)
    {
        m_Value += m_Amount * (in - m_Value);
        return m_Value;
    }

private:
    double m_Amount;
    double m_Value = 0.0;
};

int16_t ToSample(double value)
{
    const double clamped = value < -1.0 ? -1.0 : (value > 1.0 ? 1.0 : value);
    return int16_t(std::lround(clamped * 32000.0));
}

double Tone(double hertz, double t)
{
    return std::sin(kTwoPi * hertz * t);
}

// A struck body: noise at the attack and a decaying pair of resonances.
std::vector<int16_t> Hit(double seconds, double low, double high, double decay, double level, uint32_t seed)
{
    const int frames = int(seconds * kRate);
    std::vector<int16_t> out(size_t(frames), 0);
    Noise noise(seed);
    LowPass body(0.3);
    for (int i = 0; i < frames; ++i)
    {
        const double t = double(i) / kRate;
        const double envelope = std::exp(-t * decay);
        const double click = std::exp(-t * 120.0) * noise.Next();
        const double ring = 0.6 * Tone(low, t) + 0.3 * Tone(high, t);
        out[size_t(i)] = ToSample(level * envelope * (0.55 * body.Next(click) + 0.45 * ring));
    }
    return out;
}

// A rolling or gutter rumble: low-passed noise under a slow swell, with a hum.
std::vector<int16_t> Rumble(double seconds, double hum, double cutoff, double level, bool fade, uint32_t seed)
{
    const int frames = int(seconds * kRate);
    std::vector<int16_t> out(size_t(frames), 0);
    Noise noise(seed);
    LowPass low(cutoff);
    for (int i = 0; i < frames; ++i)
    {
        const double t = double(i) / kRate;
        const double swell = 0.8 + 0.2 * std::sin(kTwoPi * 3.0 * t);
        // A loop starts and ends at silence of its fade so that it joins without a click.
        const double edge = fade ? std::fmin(1.0, std::fmin(t, seconds - t) * 20.0) : 1.0;
        out[size_t(i)] = ToSample(level * edge * swell * (0.8 * low.Next(noise.Next()) * 4.0 + 0.2 * Tone(hum, t)));
    }
    return out;
}

// A crowd: band-limited noise rising and falling, with a few whistles.
std::vector<int16_t> Cheer(double seconds, double whistle, uint32_t seed)
{
    const int frames = int(seconds * kRate);
    std::vector<int16_t> out(size_t(frames), 0);
    Noise noise(seed);
    LowPass low(0.25);
    LowPass lower(0.05);
    for (int i = 0; i < frames; ++i)
    {
        const double t = double(i) / kRate;
        const double envelope = std::sin(3.141592653589793 * t / seconds);
        const double band = low.Next(noise.Next()) - lower.Next(noise.Next());
        const double call = t > 0.3 && t < 0.9 ? 0.15 * Tone(whistle + 200.0 * t, t) : 0.0;
        out[size_t(i)] = ToSample(0.7 * envelope * (1.6 * band + call));
    }
    return out;
}

std::vector<int16_t> Click()
{
    const int frames = kRate / 25;
    std::vector<int16_t> out(size_t(frames), 0);
    for (int i = 0; i < frames; ++i)
    {
        const double t = double(i) / kRate;
        out[size_t(i)] = ToSample(0.5 * std::exp(-t * 150.0) * Tone(1800.0, t));
    }
    return out;
}

// Notes in semitones above A3 (220 Hz), each a quarter of the beat.
std::vector<int16_t> Jingle()
{
    const int notes[] = {0, 4, 7, 12, 7, 12, 16, 19};
    const double step = 0.16;
    const int frames = int((step * 8 + 0.6) * kRate);
    std::vector<int16_t> out(size_t(frames), 0);
    for (int i = 0; i < frames; ++i)
    {
        const double t = double(i) / kRate;
        double sum = 0.0;
        for (int n = 0; n < 8; ++n)
        {
            const double start = n * step;
            if (t < start)
                break;
            const double local = t - start;
            const double hertz = 220.0 * std::pow(2.0, notes[n] / 12.0);
            sum += std::exp(-local * 6.0) * (Tone(hertz, local) + 0.3 * Tone(2.0 * hertz, local));
        }
        out[size_t(i)] = ToSample(0.3 * sum);
    }
    return out;
}

// The theme: a four-chord progression of soft pads with a bass and a plucked melody, the two
// channels a little apart. It loops: every tone is tuned to whole cycles in a bar (a third of a
// hertz, at most a few cents from its note), so each bar starts every tone at the phase the
// last bar ends it, and the end of the track joins its start as one bar joins the next, at full
// level.
std::vector<int16_t> Theme()
{
    const double seconds = 12.0;
    const int frames = int(seconds * kRate);
    const int chords[4][3] = {{0, 4, 7}, {-3, 0, 4}, {-7, -3, 0}, {-5, -1, 2}};
    const int melody[16] = {12, 14, 16, 19, 16, 14, 12, 9, 12, 14, 16, 14, 12, 11, 12, 7};
    const double bar = seconds / 4.0;
    const double beat = bar / 4.0;
    const auto note = [bar](double hertz, int semitones)
    { return std::round(hertz * std::pow(2.0, semitones / 12.0) * bar) / bar; };
    std::vector<int16_t> out(size_t(frames) * 2, 0);
    for (int i = 0; i < frames; ++i)
    {
        const double t = double(i) / kRate;
        const int chord = int(t / bar) % 4;
        const double inBar = std::fmod(t, bar);
        double pad = 0.0;
        for (int semitones : chords[chord])
            pad += Tone(note(261.63, semitones), t);
        const double padLevel = 0.12 * std::fmin(1.0, inBar * 4.0) * std::fmin(1.0, (bar - inBar) * 4.0);
        const double bass = 0.2 * Tone(note(65.41, chords[chord][0]), t);
        const int step = int(t / beat) % 16;
        const double inBeat = std::fmod(t, beat);
        const double pluck = 0.22 * std::exp(-inBeat * 5.0) * Tone(note(261.63, melody[step]), t);
        out[size_t(i) * 2] = ToSample(padLevel * pad + bass + 1.2 * pluck);
        out[size_t(i) * 2 + 1] = ToSample(1.2 * padLevel * pad + bass + 0.8 * pluck);
    }
    return out;
}

bool Recipe(const char* name, int& channels, std::vector<int16_t>& samples)
{
    channels = 1;
    const std::string n(name != nullptr ? name : "");
    if (n == kMusicTrack)
    {
        channels = 2;
        samples = Theme();
    }
    else if (n == kRollingLoop)
        samples = Rumble(2.0, 55.0, 0.02, 0.5, true, 11);
    else if (n == kPinHits[0])
        samples = Hit(0.6, 180.0, 520.0, 9.0, 0.9, 21);
    else if (n == kPinHits[1])
        samples = Hit(0.7, 150.0, 610.0, 7.5, 0.9, 22);
    else if (n == kPinHits[2])
        samples = Hit(0.8, 130.0, 470.0, 6.0, 1.0, 23);
    else if (n == kLightHit)
        samples = Hit(0.35, 320.0, 900.0, 14.0, 0.5, 31);
    else if (n == kGutters[0])
        samples = Rumble(1.2, 40.0, 0.01, 0.7, true, 41);
    else if (n == kGutters[1])
        samples = Rumble(1.5, 35.0, 0.008, 0.7, true, 42);
    else if (n == kClick)
        samples = Click();
    else if (n == kCheers[0])
        samples = Cheer(2.5, 1400.0, 51);
    else if (n == kCheers[1])
        samples = Cheer(2.0, 1600.0, 52);
    else if (n == kCheers[2])
        samples = Cheer(3.0, 1200.0, 53);
    else if (n == kJingle)
        samples = Jingle();
    else
        return false;
    return true;
}
} // namespace

bool Synthesize(const char* name, int& channels, int& rate, dynamic_array<int16_t>& samples)
{
    std::vector<int16_t> made;
    if (!Recipe(name, channels, made))
        return false;
    rate = kRate;
    samples.assign(made.data(), made.data() + made.size());
    return true;
}

bool FillClip(AudioClip& clip, const char* name, const char* resourceFileName, dynamic_array<uint8_t>& resourceFile)
{
    FMOD::ClipEntry entry;
    if (!Recipe(name, entry.channels, entry.samples))
    {
        ErrorStringMsg("The game has no sound named %s.", name != nullptr ? name : "(null)");
        return false;
    }
    const bool music = std::strcmp(name, kMusicTrack) == 0;
    entry.rate = kRate;
    entry.codec = music ? 1 : 0;
    std::vector<unsigned char> bytes;
    if (FMOD::ClipContainer_Write(&entry, 1, &bytes) != FMOD_OK)
    {
        ErrorStringMsg("The sound %s could not be written as a clip container.", name);
        return false;
    }
    const size_t frames = entry.samples.size() / size_t(entry.channels);
    StreamedResource resource;
    resource.m_Source = resourceFileName;
    resource.m_Offset = resourceFile.size();
    resource.m_Size = bytes.size();
    resourceFile.insert(resourceFile.end(), bytes.data(), bytes.data() + bytes.size());
    clip.SetResource(resource);
    clip.SetChannelCount(entry.channels);
    clip.SetFrequency(kRate);
    clip.SetBitsPerSample(16);
    clip.SetLength(float(double(frames) / kRate));
    clip.SetLoadType(music ? SampleClip::kCompressedInMemory : SampleClip::kDecompressOnLoad);
    clip.SetCompressionFormat(music ? 1 : 0);
    clip.SetPreloadAudioData(true);
    clip.SetLoadInBackground(false);
    return true;
}
} // namespace GameSounds
