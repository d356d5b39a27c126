// 100 000 new particles placed by the shape module, four lanes at a time, against a plain loop
// that draws the same random numbers one particle at a time from four scalar generators and does
// the same arithmetic with the library's square root, sine and cosine:
//   /0 the cone in random arc mode (arc, radius; direction from the base point; the shape matrix
//      and the simulation rotation; positions added, velocities written);
//   /1 the mesh-triangle shape on a 2 048-triangle grid with byte vertex colours (the area search
//      from the coarse lookup, three corners fetched, two draws for the point, position, normal
//      and colour blended, the normal offset, the same finishing, the colour multiplied).
// The ratios are the plain loop's time over the shape module's.
//
// Release build on the shared machine (13 cores, other builds running), three runs:
//   PlaceByShapeModule/0 2.0-2.2 ms, PlainScalarPlacement/0 4.3-4.7 ms: ratio 1.93 to 2.28;
//   PlaceByShapeModule/1 7.5 ms, PlainScalarPlacement/1 11.7 ms: ratio 1.53 to 1.57.
// The cone is all arithmetic, which the four lanes and the polynomial sine and cosine share out;
// the mesh shape fetches its corners lane by lane (a gather SSE2 does not have) and walks the
// area lookup per lane, so only its blends, finishing and colour bytes run four at a time.
#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Math/EulerAngles.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Particles/Modules/ShapeModule.h"
#include "Runtime/Particles/ParticleMainSettings.h"
#include "Runtime/Particles/ParticlePlaybackState.h"
#include "Runtime/Particles/ParticleStorage.h"
#include "Runtime/Player/PlayerStartup.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
const size_t kParticles = 100000;
const uint32_t kGrid = 32; // 32 x 32 quads, 2 048 triangles
const float kTwoPi = 6.2831855f;

Mesh* s_Mesh = nullptr;

Mesh* MakeGridMesh()
{
    std::vector<Vector3f> positions, normals;
    std::vector<ColorRGBA32> colors;
    for (uint32_t y = 0; y <= kGrid; ++y)
        for (uint32_t x = 0; x <= kGrid; ++x)
        {
            // Uneven spacing so the triangles' areas differ.
            const float fx = static_cast<float>(x) + 0.3f * std::sin(static_cast<float>(y));
            const float fy = static_cast<float>(y) * (1.0f + 0.01f * static_cast<float>(x));
            positions.push_back(Vector3f(fx, fy, 0.1f * std::cos(fx)));
            normals.push_back(Vector3f(0.0f, 0.0f, 1.0f));
            colors.push_back(ColorRGBA32(static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 7), 200, 255));
        }
    std::vector<uint32_t> indices;
    for (uint32_t y = 0; y < kGrid; ++y)
        for (uint32_t x = 0; x < kGrid; ++x)
        {
            const uint32_t a = y * (kGrid + 1) + x, b = a + 1, c = a + kGrid + 1, d = c + 1;
            indices.insert(indices.end(), {a, b, c, c, b, d});
        }
    Mesh* mesh = Object::Produce<Mesh>();
    mesh->Reset();
    mesh->SetName("Grid");
    mesh->SetVertices(positions.data(), positions.size());
    mesh->SetNormals(normals.data(), normals.size());
    mesh->SetColors32(colors.data(), colors.size());
    mesh->SetSubMeshCount(1);
    mesh->SetIndices(0, indices.data(), indices.size(), kPrimitiveTriangles);
    return mesh;
}

void SetUp()
{
    InitializeEngine();
    s_Mesh = MakeGridMesh();
}

void TearDown()
{
    Object::Delete(s_Mesh);
    s_Mesh = nullptr;
    CleanupEngine();
}

struct Fixture
{
    ShapeModule shape;
    ParticleMainSettings main;
    ParticlePlaybackState playback;
    ParticleStorage storage;
    Matrix4x4f simulation;

    explicit Fixture(bool mesh)
    {
        shape.radius.value = 2.0f;
        shape.angle = 30.0f;
        shape.m_Rotation = Vector3f(10.0f, 20.0f, 30.0f);
        shape.m_Position = Vector3f(1.0f, 2.0f, 3.0f);
        shape.m_MeshNormalOffset = 0.05f;
        simulation.MakeTRS(Vector3f(0, 0, 0), QuaternionFromEuler(Vector3f(0.3f, 0.2f, 0.1f)), Vector3f(1, 1, 1));
        storage.Reserve(kParticles);
        storage.Resize(kParticles);
        if (mesh)
        {
            shape.type = kShapeMesh;
            shape.placementMode = kPlacementTriangle;
            shape.m_Mesh = PPtr<Mesh>(s_Mesh->GetInstanceID());
            shape.AcquireMeshData(Matrix4x4f::identity);
        }
        else
            shape.type = kShapeCone;
        SeedRandom4(shape.m_Random, 99u);
    }
    ~Fixture() { shape.ReleaseMeshData(); }
};

void PlaceByShapeModule(benchmark::State& state)
{
    Fixture f(state.range(0) != 0);
    if (state.range(0) != 0 && f.shape.m_Triangles.empty())
    {
        state.SkipWithError("the grid mesh was not cached");
        return;
    }
    for (auto _ : state)
    {
        f.shape.PlaceNewParticles(f.main, f.playback, f.storage, {0.0f, 0.0f}, f.simulation, 0, false, kParticles);
        benchmark::DoNotOptimize(f.storage.position.x.data());
        benchmark::DoNotOptimize(f.storage.color.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kParticles));
}
BENCHMARK(PlaceByShapeModule)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The plain loop's pieces: one scalar generator per lane, the library's functions.
float Draw(RandomState& r)
{
    return static_cast<float>(RandomNext(r) & 0x7FFFFFu) * kRandom23BitScale;
}

void Finish(const Matrix4x4f& shape, const Matrix4x4f& sim, ParticleStorage& s, size_t i, Vector3f p, Vector3f d)
{
    const float len2 = Dot(d, d);
    d = len2 > 1e-30f ? d / std::sqrt(len2) : Vector3f(0, 0, 1);
    const Vector3f world = sim.MultiplyVector3(shape.MultiplyPoint3(p));
    s.position.x[i] += world.x;
    s.position.y[i] += world.y;
    s.position.z[i] += world.z;
    Vector3f e = shape.MultiplyVector3(d);
    const float e2 = Dot(e, e);
    e = e2 > 1e-30f ? e / std::sqrt(e2) : Vector3f(0, 0, 1);
    const Vector3f v = sim.MultiplyVector3(e);
    s.velocity.x[i] = v.x;
    s.velocity.y[i] = v.y;
    s.velocity.z[i] = v.z;
}

uint32_t MultiplyColor(uint32_t a, uint32_t b)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        const uint32_t t = ((a >> shift) & 0xFFu) * ((b >> shift) & 0xFFu) + 128u;
        out |= ((t + (t >> 8)) >> 8) << shift;
    }
    return out;
}

uint32_t BlendColors(const uint32_t c[3], const float w[3])
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        uint32_t sum = 0;
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t t = ((c[k] >> shift) & 0xFFu) * static_cast<uint32_t>(w[k] * 255.0f) + 128u;
            sum = std::min(sum + ((t + (t >> 8)) >> 8), 255u);
        }
        out |= sum << shift;
    }
    return out;
}

void PlainScalarPlacement(benchmark::State& state)
{
    Fixture f(state.range(0) != 0);
    const bool mesh = state.range(0) != 0;
    const ShapeModule& shape = f.shape;
    Matrix4x4f shapeMatrix;
    shapeMatrix.MakeTRS(shape.m_Position, QuaternionFromEuler(shape.m_Rotation * 0.017453292f, kOrderZXY),
                        shape.m_Scale);
    const float radius = shape.radius.value, arc = shape.arc.value / 360.0f * kTwoPi;
    const float inner = std::max(1.0f - shape.radiusThickness, 0.01f);
    const float sinAngle = std::sin(shape.angle / 360.0f * kTwoPi), cosAngle = std::cos(shape.angle / 360.0f * kTwoPi);
    const uint8_t* positions = nullptr;
    const uint8_t* normals = nullptr;
    const uint8_t* colors = nullptr;
    uint32_t ps = 0, ns = 0, cs = 0;
    if (mesh)
    {
        if (shape.m_Triangles.empty())
        {
            state.SkipWithError("the grid mesh was not cached");
            return;
        }
        const VertexData& v = shape.m_MeshData->vertexData;
        positions = v.GetChannelPointer(kShaderChannelVertex, 0, ps);
        normals = v.GetChannelPointer(kShaderChannelNormal, 0, ns);
        colors = v.GetChannelPointer(kShaderChannelColor, 0, cs);
    }
    RandomState lanes[4];
    for (auto _ : state)
    {
        for (int k = 0; k < 4; ++k)
        {
            lanes[k].x = shape.m_Random.x[k];
            lanes[k].y = shape.m_Random.y[k];
            lanes[k].z = shape.m_Random.z[k];
            lanes[k].w = shape.m_Random.w[k];
        }
        for (size_t i = 0; i < kParticles; ++i)
        {
            RandomState& r = lanes[i % 4];
            if (!mesh)
            {
                const float phi = arc * (1.0f - Draw(r));
                const float rr = std::sqrt(1.0f + (inner - 1.0f) * Draw(r));
                const float n = rr * std::cos(phi), p = rr * std::sin(phi);
                Finish(shapeMatrix, f.simulation, f.storage, i, Vector3f(radius * n, radius * p, 0.0f),
                       Vector3f(sinAngle * n, sinAngle * p, cosAngle));
                continue;
            }
            // The area search from the lookup entry nearest the target.
            const float u = Draw(r);
            const float target = shape.m_TotalTriangleArea * u;
            const size_t entries = shape.m_AreaLookup.size(), count = shape.m_Triangles.size();
            const size_t e =
                std::min(static_cast<size_t>(std::nearbyint(u * static_cast<float>(entries))), entries - 1);
            size_t j = shape.m_AreaLookup[e].firstTriangle;
            float sum = shape.m_AreaLookup[e].cumulativeArea;
            size_t chosen = 0;
            if (sum <= target)
            {
                for (; j < count; ++j)
                    if (target <= (sum += shape.m_Triangles[j].area))
                    {
                        chosen = j;
                        break;
                    }
            }
            else
                while (j > 0)
                {
                    sum -= shape.m_Triangles[--j].area;
                    if (target > sum)
                    {
                        chosen = j;
                        break;
                    }
                }
            const ShapeTriangle& t = shape.m_Triangles[chosen];
            const uint16_t idx[3] = {t.index0, t.index1, t.index2};
            float a = Draw(r), b = Draw(r);
            if (a + b > 1.0f)
            {
                a = 1.0f - a;
                b = 1.0f - b;
            }
            const float w[3] = {a, b, 1.0f - a - b};
            Vector3f p(0, 0, 0), n(0, 0, 0);
            uint32_t c[3];
            for (int k = 0; k < 3; ++k)
            {
                Vector3f cp, cn;
                std::memcpy(&cp, positions + size_t(idx[k]) * ps, 12);
                std::memcpy(&cn, normals + size_t(idx[k]) * ns, 12);
                std::memcpy(&c[k], colors + size_t(idx[k]) * cs, 4);
                p += cp * w[k];
                n += cn * w[k];
            }
            Finish(shapeMatrix, f.simulation, f.storage, i, p + n * shape.m_MeshNormalOffset, n);
            f.storage.color[i] = MultiplyColor(f.storage.color[i], BlendColors(c, w));
        }
        benchmark::DoNotOptimize(f.storage.position.x.data());
        benchmark::DoNotOptimize(f.storage.color.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kParticles));
}
BENCHMARK(PlainScalarPlacement)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"100 000 particles placed by the cone, four lanes against a plain scalar loop", "PlaceByShapeModule/0",
         "PlainScalarPlacement/0", kAtLeast, 1.5},
        {"100 000 particles placed on a mesh's triangles, four lanes against a plain scalar loop",
         "PlaceByShapeModule/1", "PlainScalarPlacement/1", kAtLeast, 1.2},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
