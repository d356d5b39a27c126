// CPU skinning and batch vertex transforms, in vertices per second: the vector path against
// its plain reference loop, for every bone count and vertex layout.

#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Skinning/SkinningKernels.h"
#include "Runtime/Core/Skinning/TransformVertices.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
const int kBones = 64;
const size_t kVertices = 4096;

// Buffers of one Skin run. The kernel gets raw pointers into them, so the vectors must keep their
// size while it runs.
struct SkinData
{
    std::vector<Matrix4x4f> palette;
    std::vector<float> source;
    std::vector<float> destination;
    std::vector<uint32_t> influences;
};

SkinData MakeSkinData(int bonesPerVertex, int channels)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::uniform_int_distribution<uint32_t> bone(0, kBones - 1);
    SkinData d;
    d.palette.resize(kBones);
    // All the entries are random, so these are not rigid bone transforms; they only give the
    // kernels ordinary numbers to multiply.
    for (Matrix4x4f& m : d.palette)
        for (float& e : m.m_Data)
            e = value(rng);
    // The vertex size in bytes becomes floats, then the whole buffer: a 12-byte vertex would give
    // 3 * 4096 = 12288. Source and destination get the same size.
    const size_t floats = GetSkinnedVertexSize(channels) / sizeof(float) * kVertices;
    d.source.resize(floats);
    d.destination.resize(floats);
    for (float& v : d.source)
        v = value(rng);
    // The words per vertex depend on the bone count. One bone is a bare index with no weight;
    // otherwise all the weights come first, then as many indices, so four bones take 8 words, or
    // 32 bytes.
    for (size_t v = 0; v < kVertices; ++v)
    {
        if (bonesPerVertex == 1)
        {
            d.influences.push_back(bone(rng));
            continue;
        }
        const float w = 1.0f / float(bonesPerVertex);
        for (int k = 0; k < bonesPerVertex; ++k)
        {
            uint32_t bits;
            // Copies the float's bit pattern into the word stream; a plain conversion would turn a
            // weight of 0.25 into 0.
            std::memcpy(&bits, &w, sizeof(bits));
            d.influences.push_back(bits);
        }
        for (int k = 0; k < bonesPerVertex; ++k)
            d.influences.push_back(bone(rng));
    }
    return d;
}

// Arguments: bones per vertex, channels (0 position, 1 normal, 2 normal and tangent),
// 1 for the reference loop.
void Skin(benchmark::State& state)
{
    const int bones = int(state.range(0));
    const int channels = int(state.range(1));
    const bool reference = state.range(2) != 0;
    SkinData d = MakeSkinData(bones, channels);
    // Both getters yield the same kernel type, so the timed loop is identical for the two paths.
    const SkinVerticesKernel kernel =
        reference ? GetSkinVerticesKernelReference(bones, channels) : GetSkinVerticesKernel(bones, channels);
    const uint8_t* source = reinterpret_cast<const uint8_t*>(d.source.data());
    // One past the last vertex; the kernel is given no count, only this end pointer.
    const uint8_t* end = source + d.source.size() * sizeof(float);
    for (auto _ : state)
    {
        kernel(d.palette.data(), source, end, d.influences.data(), reinterpret_cast<uint8_t*>(d.destination.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kVertices));
    state.SetLabel(reference ? "reference" : "vector");
}

// Arguments: kind (0 position, 1 normal, 2 tangent), extra bytes / 4, 1 for the reference.
void TransformVertices(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const int column = int(state.range(1));
    const bool reference = state.range(2) != 0;
    const size_t stride = 64;
    std::vector<float> source(kVertices * stride / sizeof(float), 0.5f);
    std::vector<uint8_t> destination(kVertices * stride);
    Matrix4x4f m;
    m.MakeTranslation(Vector3f(1, 2, 3));
    // The table is flat with six columns per kind, so kind 2 with column 2 picks entry 2 * 6 + 2 =
    // 14.
    const TransformVerticesKernel kernel = (reference ? TransformVerticesReference::g_TransformVerticesKernels
                                                      : g_TransformVerticesKernels)[kind * 6 + column];
    const uint8_t* base = reinterpret_cast<const uint8_t*>(source.data());
    for (auto _ : state)
    {
        // The attribute pointers start inside the first vertex, at bytes 12, 24 and 44, and must
        // stay within the 64-byte stride.
        kernel(base, base + kVertices * stride, base + 12, base + 24, base + 44, m, destination.data(), stride);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kVertices));
    state.SetLabel(reference ? "reference" : "vector");
}

const size_t kBatchVertices = 1000000;

// A million vertices through the batcher's entry point against its generic routine alone.
// Argument 0: sprite vertices (position and texture coordinate, colour, generated normal and
// tangent, flags 0x2B); 1: mesh vertices (position, normal, tangent, 8 extra bytes, no flags).
// Argument 1: 1 for the generic routine.
void TransformBatch(benchmark::State& state)
{
    const bool sprite = state.range(0) == 0;
    const bool generic = state.range(1) != 0;
    // Sprite: 12 bytes of position and 8 extra make 20, with -1 for the absent normal and tangent.
    // Mesh: position at 0, normal at 12, extra bytes at 24 and tangent at 32, ending at 48.
    const size_t stride = sprite ? 20 : 48;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> data(kBatchVertices * stride / sizeof(float));
    for (float& f : data)
        f = value(rng);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(data.data());
    const BatchVertexSource source =
        sprite ? BatchVertexSource{kBatchVertices, base, stride, -1, -1, base + 12, stride, 8}
               : BatchVertexSource{kBatchVertices, base, stride, 12, 32, base + 24, stride, 8};
    const uint32_t flags = sprite ? 0x2Bu : 0u;
    // The output size is asked for from source and flags, since generated normals and tangents
    // make a sprite vertex differ from its 20 source bytes.
    std::vector<uint8_t> destination(kBatchVertices * GetTransformedVertexSize(source, flags));
    Matrix4x4f m;
    // A unit quaternion, (1, 2, 3, 4) divided by the root of 30, with an uneven scale, so the
    // matrix is more than a rotation and a move.
    m.MakeTRS(Vector3f(1, 2, 3), Quaternionf(0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f), Vector3f(2, 1, 1));
    for (auto _ : state)
    {
        if (generic)
            TransformVerticesGeneric(destination.data(), m, source, flags, 0xFF8040C0u);
        else
            TransformVerticesForBatching(destination.data(), m, source, flags, 0xFF8040C0u);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kBatchVertices));
    state.SetLabel(generic ? "generic" : "dispatch");
}
} // namespace

// Registers every combination, named by its arguments in order: TransformBatch/1/0 is the mesh
// layout through the dispatching call.
BENCHMARK(TransformBatch)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(Skin)->ArgsProduct({{1, 2, 4}, {0, 1, 2}, {0, 1}});
BENCHMARK(TransformVertices)->ArgsProduct({{0, 1, 2}, {0, 2}, {0, 1}});

int main(int argc, char** argv)
{
    // The names must match combinations registered above, the last argument telling the two paths
    // apart. A bound of at least 1.0 asks that the first path be no slower than the second.
    DeclareBenchmarkComparisons({
        {"skinning, 4 bones, position + normal + tangent, speed relative to the reference loop", "Skin/4/2/0",
         "Skin/4/2/1", kAtLeast, 1.0},
        {"skinning, 1 bone, position, speed relative to the reference loop", "Skin/1/0/0", "Skin/1/0/1", kAtLeast, 1.0},
        {"vertex transform of positions, speed relative to the reference loop", "TransformVertices/0/0/0",
         "TransformVertices/0/0/1", kAtLeast, 1.0},
        {"a million sprite vertices for batching, speed relative to the generic routine", "TransformBatch/0/0",
         "TransformBatch/0/1", kAtLeast, 1.0},
        {"a million mesh vertices for batching, speed relative to the generic routine", "TransformBatch/1/0",
         "TransformBatch/1/1", kAtLeast, 1.0},
    });
    return RunBenchmarks(argc, argv);
}
