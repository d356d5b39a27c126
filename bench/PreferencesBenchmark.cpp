// A preference read at its per-call cost: a float read through the player's preferences (the
// process's user-defaults store, its lock and its ordered map of 64 keys) against the same
// lookup in a plain hash map. The store keeps each value's kind and answers under a lock any
// thread may take; it stays within six times the plain lookup.
#include "bench/BenchmarkMain.h"
#include "Kits/Foundation/UserDefaults.h"
#include "Runtime/iOS/Preferences.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

namespace
{
constexpr int kKeyCount = 64;
std::string s_Folder;
std::unordered_map<std::string, float> s_Plain;
core::string s_Key;
std::string s_PlainKey;

void SetUp()
{
    char pattern[] = "/tmp/virel-bench-preferences-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        std::abort();
    s_Folder = pattern;
    setenv("XDG_CONFIG_HOME", s_Folder.c_str(), 1);
    CloseStandardUserDefaults(false);
    for (int i = 0; i < kKeyCount; ++i)
    {
        const std::string key = "Settings.Volume" + std::to_string(i);
        PreferencesSetFloat(core::string(key.c_str()), static_cast<float>(i) * 0.5f);
        s_Plain.emplace(key, static_cast<float>(i) * 0.5f);
    }
    s_PlainKey = "Settings.Volume37";
    s_Key = core::string(s_PlainKey.c_str());
}

void TearDown()
{
    CloseStandardUserDefaults(false);
    std::system(("rm -rf '" + s_Folder + "'").c_str());
}

void BM_PlainHashMapLookup(benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto found = s_Plain.find(s_PlainKey);
        float value = found != s_Plain.end() ? found->second : 1.0f;
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_PlainHashMapLookup);

void BM_PreferenceFloatRead(benchmark::State& state)
{
    for (auto _ : state)
    {
        float value = PreferencesGetFloat(s_Key, 1.0f);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_PreferenceFloatRead);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"a preference float read against a plain hash-map lookup", "BM_PreferenceFloatRead", "BM_PlainHashMapLookup",
         kAtMost, 6.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
