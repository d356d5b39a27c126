// The game's synthesised sounds as the data builder makes them: the music track, which the music
// source loops, joins its end to its start at full level and without a click.

#include "Managed/Game/MusicPlayer.h"
#include "Tools/DataBuilder/GameSounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
struct Track
{
    int channels = 0;
    int rate = 0;
    std::vector<int16_t> samples;

    size_t Frames() const { return samples.size() / size_t(channels); }
    // The sample of the channel at the frame, the track read round as it loops.
    int At(long frame, int channel) const
    {
        const long frames = long(Frames());
        const long wrapped = ((frame % frames) + frames) % frames;
        return samples[size_t(wrapped) * size_t(channels) + size_t(channel)];
    }
    // The root mean square over every channel of the frames within the seconds either side of
    // the frame.
    double Level(long around, double seconds) const
    {
        const long half = long(seconds * rate);
        double sum = 0.0;
        for (long f = around - half; f < around + half; ++f)
            for (int c = 0; c < channels; ++c)
                sum += double(At(f, c)) * double(At(f, c));
        return std::sqrt(sum / double(2 * half * channels));
    }
    // How far a channel's sample at the frame lies from the straight line through the two before
    // it: a few units where the wave goes on smoothly, the size of the jump at a click.
    int Jump(long frame, int channel) const
    {
        return std::abs(At(frame, channel) - 2 * At(frame - 1, channel) + At(frame - 2, channel));
    }
};

Track Synthesized(const char* name)
{
    Track track;
    dynamic_array<int16_t> samples(kMemTempAlloc);
    EXPECT_TRUE(GameSounds::Synthesize(name, track.channels, track.rate, samples)) << name;
    track.samples.assign(samples.begin(), samples.end());
    return track;
}

TEST(GameSounds, TheMusicTrackLoopsWithoutADipOrAClick)
{
    const Track track = Synthesized(Bowling::kMusicTrack);
    ASSERT_EQ(2, track.channels);
    ASSERT_GT(track.rate, 0);
    ASSERT_EQ(size_t(12 * track.rate), track.Frames());
    // Four bars of three seconds; the loop joins the last to the first as each joins the next,
    // where the chord changes and the pads swell again.
    const long bar = 3L * track.rate;
    const long join = 0;
    double quietestBar = 1e9;
    for (long at = bar; at < long(track.Frames()); at += bar)
        quietestBar = std::min(quietestBar, track.Level(at, 0.3));
    ASSERT_GT(quietestBar, 500.0) << "the music is heard at its bars' joins";
    EXPECT_GT(track.Level(join, 0.3), 0.9 * quietestBar) << "the music dips where it loops";
    // A click is a jump from the wave the last samples draw: here within 64 of 32 767.
    for (int channel = 0; channel < track.channels; ++channel)
        EXPECT_LE(track.Jump(join, channel), 64) << "the music clicks where it loops, channel " << channel;
    // Its level through the track: no stretch of it is much quieter than the rest.
    const double whole = track.Level(long(track.Frames()) / 2, 6.0);
    for (double second = 0.25; second < 12.0; second += 0.5)
        EXPECT_GT(track.Level(long(second * track.rate), 0.25), 0.5 * whole) << "at " << second << " s";
}
} // namespace
