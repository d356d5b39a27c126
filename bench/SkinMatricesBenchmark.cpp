#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Math/MatrixKernels.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Renderers/SkinnedMeshRenderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

// Skin matrices of 200 skinned renderers with 64 bones each (four limbs of sixteen bones): a
// skinning record made per renderer through the skinned renderer's path (bone transforms read,
// base times bone times bind pose)
// against a plain loop of the matrix kernel over the same bone and bind-pose matrices. The ratio
// is the records' time over the plain loop's.
//
// Last figures (Release, on 13 cores shared with other builds, medians of five): 385 to 445 us
// against the loop's 124 to 129 us, ratio 3.1 to 3.5; 34 to 40 before each bone's world matrix
// was made once from its father's (it was rebuilt from the root for every bone: the
// ancestors' local matrices took 37% of the time and their products 24%), and about 4 while
// every record looked each bone's id up in the registry of all objects (a fifth of its time,
// nearly all of it the cache miss of a table of 13,000 objects); the renderer now keeps its
// bones' objects while no object leaves the registry. The profile of a record now: the local
// matrix times the father's, 34%; reading each bone object's type and slot, 20% (a cache miss
// per bone); the bind-pose product, 15%; finding what was already made and keeping what is
// made, 15%; checking the kept bones' ids, 3%. The loop starts from finished world matrices and
// does none of this but the two products.
namespace
{
const int kRendererCount = 200;
const int kBoneCount = 64;

std::vector<GameObject*> s_Objects;
std::vector<std::unique_ptr<SkinnedMeshRendererData>> s_Renderers;
std::vector<Matrix4x4f> s_BoneWorld;
Mesh* s_Mesh = nullptr;

void BuildScene()
{
    s_Mesh = CreateMeshFromScript();
    const Vector3f vertices[3] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
    s_Mesh->SetVertices(vertices, 3);
    BoneWeights4 weights[3] = {};
    for (BoneWeights4& w : weights)
        w.weight[0] = 1.0f;
    s_Mesh->SetBoneWeights(weights, 3);
    std::vector<Matrix4x4f> bindPoses(kBoneCount);
    for (int b = 0; b < kBoneCount; ++b)
        bindPoses[size_t(b)].MakeTranslation(Vector3f(0.0f, -0.1f * float(b), 0.0f));
    s_Mesh->SetBindPoses(bindPoses.data(), bindPoses.size());
    for (int r = 0; r < kRendererCount; ++r)
    {
        GameObject* bodyObject = CreateGameObject("body", {"Transform", "MeshRenderer"});
        s_Objects.push_back(bodyObject);
        std::unique_ptr<SkinnedMeshRendererData> data(
            new SkinnedMeshRendererData(*bodyObject->QueryComponent<MeshRenderer>()));
        data->mesh = PPtr<Mesh>(s_Mesh);
        data->quality = 4;
        // A shallow skeleton: four limbs of sixteen bones below the body.
        Transform* body = bodyObject->QueryComponent<Transform>();
        Transform* parent = body;
        for (int b = 0; b < kBoneCount; ++b)
        {
            GameObject* bone = CreateGameObject("bone", {"Transform"});
            s_Objects.push_back(bone);
            Transform* transform = bone->QueryComponent<Transform>();
            if (b % 16 == 0)
                parent = body;
            transform->SetParent(parent);
            transform->SetLocalPosition(Vector3f(0.0f, 0.1f, 0.0f));
            parent = transform;
            data->bones.push_back(transform->GetInstanceID());
            s_BoneWorld.push_back(transform->GetLocalToWorldMatrix());
        }
        s_Renderers.push_back(std::move(data));
    }
}

void SkinMatricesThroughRecords(benchmark::State& state)
{
    SkinnedMeshBindingManager& registry = *GetSkinnedMeshBindingManager();
    Matrix4x4f base;
    base.MakeTranslation(Vector3f(1.0f, 0.0f, 0.0f));
    for (auto _ : state)
    {
        for (const std::unique_ptr<SkinnedMeshRendererData>& renderer : s_Renderers)
        {
            SkinningJobRecord* record = SkinnedMeshRenderer::CreateSkinningJobRecord(registry, *renderer, base);
            benchmark::DoNotOptimize(record->boneMatrices);
            SkinningJobRecord::Release(record);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRendererCount * kBoneCount);
}
BENCHMARK(SkinMatricesThroughRecords);

void SkinMatricesPlainLoop(benchmark::State& state)
{
    Matrix4x4f base;
    base.MakeTranslation(Vector3f(1.0f, 0.0f, 0.0f));
    const Matrix4x4f* bindPoses = s_Mesh->GetBindPoses().data();
    std::vector<Matrix4x4f> out(kBoneCount);
    for (auto _ : state)
    {
        for (int r = 0; r < kRendererCount; ++r)
        {
            MultiplyMatrixArrayByBase(&base, &s_BoneWorld[size_t(r) * kBoneCount], bindPoses, out.data(), kBoneCount);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kRendererCount * kBoneCount);
}
BENCHMARK(SkinMatricesPlainLoop);

void SetUp()
{
    InitializeEngine();
    BuildScene();
}

void TearDown()
{
    s_Renderers.clear();
    for (auto it = s_Objects.rbegin(); it != s_Objects.rend(); ++it)
        DestroyObjectImmediate(*it);
    s_Objects.clear();
    DestroyObjectImmediate(s_Mesh);
    CleanupEngine();
    DestroyAsyncReadManager();
}
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"skin matrices of 200 renderers with 64 bones, skinning records over a plain kernel loop",
         "SkinMatricesThroughRecords", "SkinMatricesPlainLoop", kAtMost, 4.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
