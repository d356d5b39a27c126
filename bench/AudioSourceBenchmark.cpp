/*
 * Measures what the engine spends per frame on moving audio sources and refreshing their
 * parameters, next to the bare arithmetic over a flat array. SourceBench first installs an audio
 * manager and a time manager in the manager table, then creates the listener and the sources, and
 * later takes everything down in the opposite order. Both benchmarks follow the path given by
 * PositionOf, one frame per iteration, and count sources as items. The engine is started and shut
 * down around the whole run, and its update may take up to eight times as long as the loop.
 */
#include "bench/BenchmarkMain.h"
#include "Kits/FMOD/FMODPlatform.h"
#include "Modules/Audio/Public/AudioListener.h"
#include "Modules/Audio/Public/AudioManager.h"
#include "Modules/Audio/Public/AudioSource.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

// The per-frame update of 256 moving 3D audio sources (each on a game object of its own, heard
// by one listener, logarithmic rolloff, Doppler on), against a plain loop over arrays that moves
// the same points and computes the same velocity, distance attenuation, pan level and Doppler
// pitch. The sources play nothing, so the update is the parameter computation itself.
namespace
{
const int kSources = 256;

// Places source i on a 16 x 16 grid and moves it round a unit circle, 0.01 radians per frame, with
// a phase offset per source. Source 0 starts at (0, 0.5, 1); source 17, in column 1 and row 1 with
// phase 1.7, starts near (1.99, 0.5, 0.87).
Vector3f PositionOf(int i, int frame)
{
    const float phase = 0.01f * static_cast<float>(frame) + 0.1f * static_cast<float>(i);
    return Vector3f(static_cast<float>(i % 16) + std::sin(phase), 0.5f, static_cast<float>(i / 16) + std::cos(phase));
}

// Members start out null or empty so that Stop can also clean up after a Start that gave up
// halfway.
struct SourceBench
{
    AudioManager* manager = nullptr;
    TimeManager* time = nullptr;
    GameObject* listener = nullptr;
    std::vector<GameObject*> objects;
    std::vector<AudioSource*> sources;
    std::vector<Transform*> transforms;

    // Returns false if the FMOD system, the listener or a source is missing; the caller must then
    // still call Stop. The silent output is chosen before the audio manager awakes, and both
    // managers are in the table before the first component is created.
    bool Start()
    {
        FMOD::PlatformOutput output;
        output.output = FMOD_OUTPUTTYPE_NOSOUND;
        FMOD::Platform_SetOutput(output);
        manager = Object::Produce<AudioManager>();
        manager->AwakeFromLoad(kDidLoadFromDisk);
        SetManagerInTable(ManagerContext::kAudioManager, manager);
        time = Object::Produce<TimeManager>();
        time->Reset();
        time->ResetTime(true);
        SetManagerInTable(ManagerContext::kTimeManager, time);
        listener = CreateGameObject("Ears", {"Transform", "AudioListener"});
        if (manager->GetFMODSystem() == nullptr || listener == nullptr)
            return false;
        listener->QueryComponent<Transform>()->SetPosition(Vector3f(8.0f, 1.0f, -4.0f));
        for (int i = 0; i < kSources; ++i)
        {
            GameObject* go = CreateGameObject("Source", {"Transform", "AudioSource"});
            AudioSource* source = go != nullptr ? go->QueryComponent<AudioSource>() : nullptr;
            if (source == nullptr)
                return false;
            // Sets the first key of the pan level curve to 1, the same level the plain loop uses.
            source->GetPanLevelCurve().GetKey(0).value = 1.0f;
            Transform* transform = go->QueryComponent<Transform>();
            // Starts at frame 0, as the plain loop does, so the first measured move covers one
            // frame's distance.
            transform->SetPosition(PositionOf(i, 0));
            objects.push_back(go);
            sources.push_back(source);
            transforms.push_back(transform);
        }
        return true;
    }

    // Game objects go before the managers, and each table entry is cleared before its manager is
    // deleted, so the table never points at a deleted object. The default output is restored last.
    void Stop()
    {
        for (GameObject* go : objects)
            DestroyObjectImmediate(go);
        if (listener != nullptr)
            DestroyObjectImmediate(listener);
        SetManagerInTable(ManagerContext::kTimeManager, nullptr);
        if (time != nullptr)
            Object::Delete(time);
        SetManagerInTable(ManagerContext::kAudioManager, nullptr);
        if (manager != nullptr)
            Object::Delete(manager);
        FMOD::Platform_SetOutput(FMOD::PlatformOutput());
    }
};

// What the plain loop keeps per source.
struct PlainSource
{
    Vector3f position;
    Vector3f velocity;
    float attenuation;
    float panLevel;
    float dopplerPitch;
};
} // namespace

static void BM_AudioSourceUpdate(benchmark::State& state)
{
    SourceBench bench;
    if (!bench.Start())
    {
        state.SkipWithError("the audio sources could not be made");
        bench.Stop();
        return;
    }
    int frame = 0;
    for (auto _ : state)
    {
        ++frame;
        // All transforms move before the first source is updated, so the updates run as a separate
        // pass over finished positions.
        for (int i = 0; i < kSources; ++i)
            bench.transforms[size_t(i)]->SetPosition(PositionOf(i, frame));
        for (AudioSource* source : bench.sources)
            source->UpdateChannels();
        benchmark::DoNotOptimize(bench.sources.back()->GetCache().dopplerPitch);
    }
    state.SetItemsProcessed(state.iterations() * kSources);
    bench.Stop();
}
BENCHMARK(BM_AudioSourceUpdate)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void BM_AudioSourcePlainLoop(benchmark::State& state)
{
    std::vector<PlainSource> sources(kSources);
    for (int i = 0; i < kSources; ++i)
        sources[size_t(i)] = PlainSource{PositionOf(i, 0), Vector3f::zero, 1.0f, 1.0f, 1.0f};
    // The same listener position that SourceBench::Start sets.
    const Vector3f listener(8.0f, 1.0f, -4.0f);
    // Turns a move per frame into a velocity, for a frame of 0.02 seconds.
    const float inverseDelta = 50.0f;
    const float minDistance = 1.0f;
    const float dopplerFactor = 1.0f;
    const float dopplerLevel = 1.0f;
    int frame = 0;
    for (auto _ : state)
    {
        ++frame;
        for (int i = 0; i < kSources; ++i)
        {
            PlainSource& s = sources[size_t(i)];
            const Vector3f p = PositionOf(i, frame);
            // Must come before the position is overwritten, as it needs the previous frame's
            // value.
            s.velocity = (p - s.position) * inverseDelta;
            s.position = p;
            const Vector3f direction = p - listener;
            const float distance = Magnitude(direction);
            // Gain falls as minDistance over distance: 0.25 at distance 4, and held at 1 anywhere
            // closer than 1. The small floor avoids a division by zero when source and listener
            // coincide.
            s.attenuation = std::min(1.0f, std::max(0.0f, minDistance / std::max(distance, 1e-6f)));
            s.panLevel = 1.0f;
            // Speed along the line from listener to source, positive when the source moves away.
            // At zero distance there is no direction, so it counts as 0.
            const float h = distance != 0.0f ? Dot(direction, s.velocity) / distance : 0.0f;
            // Moving away lowers the pitch: h = 34 gives 306 / 340 = 0.9. The floor keeps the
            // pitch positive once h reaches 340.
            const float q = std::max((340.0f - dopplerFactor * dopplerLevel * h) / 340.0f, 1e-6f);
            // Blends between an unchanged pitch at pan level 0 and the full Doppler pitch at pan
            // level 1.
            s.dopplerPitch = 1.0f - s.panLevel + s.panLevel * q;
        }
        benchmark::DoNotOptimize(sources.back().dopplerPitch);
    }
    state.SetItemsProcessed(state.iterations() * kSources);
}
BENCHMARK(BM_AudioSourcePlainLoop)->Unit(benchmark::kMicrosecond)->UseRealTime();

namespace
{
void SetUp()
{
    InitializeEngine();
}

// The read manager is destroyed only after the engine has been cleaned up.
void TearDown()
{
    CleanupEngine();
    DestroyAsyncReadManager();
}
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons(
        {{"AudioSourceUpdate", "BM_AudioSourceUpdate/real_time", "BM_AudioSourcePlainLoop/real_time", kAtMost, 8.0}});
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
