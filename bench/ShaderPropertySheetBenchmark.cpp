// Finding and setting the values of a 32-property sheet (16 floats, then 16 vectors) by their
// name ids, as a material or a renderer refreshes its values before a draw, against an
// std::unordered_map keyed by the property name strings holding the same values. Each
// iteration finds and sets all 32 values once.
#include "bench/BenchmarkMain.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
constexpr int kProperties = 32;
constexpr int kFloats = 16;

std::vector<std::string> PropertyNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < kProperties; ++i)
        names.push_back((i < kFloats ? "_BenchFloat" : "_BenchVector") + std::to_string(i));
    return names;
}

void BM_SheetFindAndSetById(benchmark::State& state)
{
    const std::vector<std::string> names = PropertyNames();
    std::vector<int32_t> ids;
    for (const std::string& name : names)
        ids.push_back(FastPropertyName::FromName(name.c_str()));
    ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    const float zero[4] = {0, 0, 0, 0};
    for (int i = 0; i < kProperties; ++i)
        i < kFloats ? sheet->SetFloat(ids[i], 0, 0.0f) : sheet->SetVector(ids[i], zero, 0);
    float value = 0.0f;
    for (auto _ : state)
    {
        value += 1.0f;
        const float vector[4] = {value, value, value, 1.0f};
        for (int i = 0; i < kFloats; ++i)
            sheet->SetFloat(ids[i], 0, value);
        for (int i = kFloats; i < kProperties; ++i)
            sheet->SetVector(ids[i], vector, 0);
        benchmark::DoNotOptimize(sheet->GetData());
    }
    sheet->Release();
}
BENCHMARK(BM_SheetFindAndSetById);

void BM_StringMapFindAndSet(benchmark::State& state)
{
    const std::vector<std::string> names = PropertyNames();
    std::unordered_map<std::string, std::array<float, 4>> values;
    for (const std::string& name : names)
        values[name] = std::array<float, 4>{0, 0, 0, 0};
    float value = 0.0f;
    for (auto _ : state)
    {
        value += 1.0f;
        for (int i = 0; i < kFloats; ++i)
            values.find(names[i])->second[0] = value;
        for (int i = kFloats; i < kProperties; ++i)
            values.find(names[i])->second = std::array<float, 4>{value, value, value, 1.0f};
        benchmark::DoNotOptimize(values.begin()->second.data());
    }
}
BENCHMARK(BM_StringMapFindAndSet);

// The graphics device library's start-up record starts the name registry; this only makes sure.
void SetUp()
{
    InitializeFastPropertyNames();
}
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"finding and setting 32 sheet values by id against a map keyed by name strings", "BM_SheetFindAndSetById",
         "BM_StringMapFindAndSet", kAtMost, 1.0},
    });
    return RunBenchmarks(argc, argv, &SetUp);
}
