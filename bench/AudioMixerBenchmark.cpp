/*
 * Times how long an FMOD system takes to mix a fixed set of synthetic sources, compared with
 * summing the same samples by hand. Both benchmarks take their samples from MakeSources and their
 * levels from SourceMix and GroupVolume, so they do equivalent work. The kit version hangs one
 * custom DSP per source under its channel group and lets each system update produce the blocks;
 * the plain version folds both levels into one gain per source. Both count frames and are compared
 * by wall-clock time, where the kit may take up to four times as long.
 */
#include "bench/BenchmarkMain.h"
#include "Kits/FMOD/FMOD.h"
#include "Kits/FMOD/FMODPlatform.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

// The audio kit's mixer against a plain loop: 32 sources in four groups of eight, each source at
// its own connection level and each group at its own volume, summed into stereo blocks of 1024
// frames. The kit mixes on its WAV writer's mixer thread, 64 blocks per update, into /dev/null.
namespace
{
const int kSources = 32;
const int kGroups = 4;
const unsigned int kFrames = 1024;
const int kChannels = 2;
const int kBlocksPerUpdate = 64;
const int kRate = 48000;

struct Source
{
    std::vector<float> samples;
};

// Each source gets one block of 2048 interleaved floats from a repeating ramp between -0.5 and
// just under 0.5, with a step that depends on the source. For source 0, s = 40 gives 120 % 97 =
// 23, so the sample is about -0.263.
std::vector<Source> MakeSources()
{
    std::vector<Source> sources(kSources);
    for (int i = 0; i < kSources; ++i)
    {
        sources[i].samples.resize(kFrames * kChannels);
        for (unsigned int s = 0; s < kFrames * kChannels; ++s)
            sources[i].samples[s] = static_cast<float>((s * (i + 3)) % 97) / 97.0f - 0.5f;
    }
    return sources;
}

// Runs from 0.5 for source 0 to 0.81 for source 31. GroupVolume below runs from 0.25 to 0.625.
float SourceMix(int i)
{
    return 0.5f + 0.01f * i;
}

float GroupVolume(int g)
{
    return 0.25f + 0.125f * g;
}

// DSP read callback that ignores its input and replays the source's block from the start on every
// call. The samples cover 1024 stereo frames, so length * outchannels must not exceed 2048.
FMOD_RESULT CopySource(FMOD_DSP_STATE* state, float*, float* out, unsigned int length, int, int outchannels)
{
    void* data = nullptr;
    state->instance->getUserData(&data);
    const Source* source = static_cast<const Source*>(data);
    std::memcpy(out, source->samples.data(), sizeof(float) * length * outchannels);
    return FMOD_OK;
}
} // namespace

static void BM_AudioMixerKit(benchmark::State& state)
{
    std::vector<Source> sources = MakeSources();
    FMOD::PlatformOutput output;
    output.output = FMOD_OUTPUTTYPE_WAVWRITER;
    output.wavPath = "/dev/null";
    // 1024 * 64 / 48000 is about 1.365 seconds of sound, which is what makes one update mix 64
    // blocks.
    output.secondsPerUpdate = static_cast<double>(kFrames) * kBlocksPerUpdate / kRate;
    FMOD::System* system = nullptr;
    if (FMOD::Platform_SetOutput(output) != FMOD_OK || FMOD::System_Create(&system) != FMOD_OK ||
        system->setDSPBufferSize(kFrames, 4) != FMOD_OK ||
        system->setSoftwareFormat(kRate, FMOD_SOUND_FORMAT_PCMFLOAT, 0, 8, FMOD_DSP_RESAMPLER_LINEAR) != FMOD_OK ||
        system->init(64, FMOD_INIT_NORMAL, nullptr) != FMOD_OK)
    {
        state.SkipWithError("the audio kit did not start");
        return;
    }
    FMOD::ChannelGroup* groups[kGroups] = {};
    for (int g = 0; g < kGroups; ++g)
    {
        system->createChannelGroup("bench", &groups[g]);
        groups[g]->setVolume(GroupVolume(g));
    }
    for (int i = 0; i < kSources; ++i)
    {
        FMOD_DSP_DESCRIPTION description;
        std::memset(&description, 0, sizeof(description));
        std::strcpy(description.name, "source");
        description.read = &CopySource;
        // The DSP keeps a pointer into the vector, so sources must not be resized and must outlive
        // the system, which is released at the end of this function.
        description.userdata = &sources[i];
        FMOD::DSP* dsp = nullptr;
        system->createDSP(&description, &dsp);
        dsp->setActive(true);
        FMOD::DSP* head = nullptr;
        // The remainder deals the sources out evenly, eight to a group. Source 5 lands in group 1
        // with a mix of 0.55.
        groups[i % kGroups]->getDSPHead(&head);
        FMOD::DSPConnection* connection = nullptr;
        head->addInput(dsp, &connection);
        connection->setMix(SourceMix(i));
    }
    for (auto _ : state)
        system->update();
    state.SetItemsProcessed(state.iterations() * kBlocksPerUpdate * kFrames);
    system->release();
}
// The mixing happens on another thread, so the calling thread's CPU time would miss it.
// UseRealTime also appends "/real_time" to the name, which the comparison in main relies on.
BENCHMARK(BM_AudioMixerKit)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void BM_AudioMixerPlainLoop(benchmark::State& state)
{
    const std::vector<Source> sources = MakeSources();
    std::vector<float> block(kFrames * kChannels);
    float gains[kSources];
    // The two levels multiply: source 5 gets 0.55 * 0.375 = 0.20625.
    for (int i = 0; i < kSources; ++i)
        gains[i] = SourceMix(i) * GroupVolume(i % kGroups);
    for (auto _ : state)
    {
        for (int b = 0; b < kBlocksPerUpdate; ++b)
        {
            // The sources are added onto the block, so it has to start from silence each time.
            std::fill(block.begin(), block.end(), 0.0f);
            for (int i = 0; i < kSources; ++i)
            {
                const float* samples = sources[i].samples.data();
                const float gain = gains[i];
                for (unsigned int s = 0; s < kFrames * kChannels; ++s)
                    block[s] += samples[s] * gain;
            }
            benchmark::DoNotOptimize(block.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlocksPerUpdate * kFrames);
}
BENCHMARK(BM_AudioMixerPlainLoop)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons(
        {{"AudioMixer", "BM_AudioMixerKit/real_time", "BM_AudioMixerPlainLoop/real_time", kAtMost, 4.0}});
    return RunBenchmarks(argc, argv);
}
