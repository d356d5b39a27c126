/*
 * Checks how skinned mesh renderers get their bone matrices and how they bind to an animator. A
 * fixture swaps in a recording animation module, builds small object trees, three-vertex meshes
 * and renderer data, and takes them down again after each test. Most matrix tests go through
 * CreateSkinningJobRecord and compare the result with base times bone times bind pose. Bones are
 * placed by their transforms when the renderer is unbound, and by a hook or a registered skeleton
 * pose once it is bound. Binding tests read the recorded hash requests to see what was asked and
 * in which order.
 */
#include "Runtime/Renderers/SkinnedMeshRenderer.h"

#include "Runtime/Core/Hash/CRC32.h"
#include "Runtime/Core/Interfaces/IAnimation.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Math/MatrixKernels.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Renderers/Tests/VisibilityProbe.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
// Maps name hashes to skeleton nodes as an animation module would, and records what it is asked.
class SkeletonAnimation : public IAnimation
{
public:
    // Stops at the first hash it does not know and returns false, leaving the entries before it
    // already written to out.
    bool MapNameHashesToSkeletonIndices(Object&, const uint32_t* hashes, int count, uint16_t* out) override
    {
        // Recorded before the lookup, so a request that fails is still visible to the tests.
        requests.push_back(std::vector<uint32_t>(hashes, hashes + count));
        for (int i = 0; i < count; ++i)
        {
            auto found = nodes.find(hashes[i]);
            if (found == nodes.end())
                return false;
            out[i] = found->second;
        }
        return true;
    }
    void RegisterCustomBinding(const TypeRecord*, int32_t, IAnimationBinding*) override {}
    void UnregisterCustomBinding(int32_t) override {}

    // Replaced by each test that binds; left empty, a request for one or more hashes fails.
    std::map<uint32_t, uint16_t> nodes;
    // One entry per call, in call order, which lets a test tell the root request from the bone
    // request.
    std::vector<std::vector<uint32_t>> requests;
};

uint32_t Crc(const char* text)
{
    // The length leaves out the terminating zero, so the hash covers the characters alone.
    return ComputeCRC32(text, std::strlen(text));
}

// Translations combine by adding their offsets, so expected products can be worked out by hand,
// such as (1, 0, 0) and (0, 0, 10) giving (1, 0, 10).
Matrix4x4f Translation(float x, float y, float z)
{
    Matrix4x4f m;
    m.MakeTranslation(Vector3f(x, y, z));
    return m;
}

// Compares element by element with an absolute tolerance and does not stop at the first mismatch,
// so one failure shows every element that differs.
void ExpectMatrixNear(const Matrix4x4f& expected, const Matrix4x4f& actual, const char* what)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(expected.m_Data[i], actual.m_Data[i], 1e-5f) << what << " element " << i;
}

class SkinnedMeshRendererTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The module installed before the test is kept so that TearDown can put it back;
        // m_Animation lives inside the fixture and must not stay installed after it.
        m_Previous = GetAnimationInterface();
        SetAnimationInterface(&m_Animation);
        m_Registry = GetSkinnedMeshBindingManager();
        // The tests dereference the registry, so a fatal check here keeps the test body from
        // running without one.
        ASSERT_NE(nullptr, m_Registry);
    }
    void TearDown() override
    {
        // Unbinding comes before the objects are destroyed, because a bound renderer's data points
        // to an animator component that lives on one of them.
        for (SkinnedMeshRendererData* data : m_Data)
        {
            SkinnedMeshRenderer::UnbindFromAnimator(*data);
            delete data;
        }
        // Parents have to exist before their children can be attached, so going backwards destroys
        // each child before its parent and leaves no listed pointer to an object that went with
        // its parent.
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            DestroyObjectImmediate(*it);
        for (Mesh* mesh : m_Meshes)
            DestroyObjectImmediate(mesh);
        SetAnimationInterface(m_Previous);
        // The hook is global, so one set by a test would otherwise still answer in the next.
        SetSkinMatrixHook(nullptr);
    }

    // The Transform is added first because SetParent needs it; the other components follow one at
    // a time in the order given. The object is listed for TearDown, so a test must not destroy it
    // itself.
    GameObject& MakeObject(const char* name, Transform* parent, std::initializer_list<const char*> components)
    {
        GameObject* go = CreateGameObject(name, {});
        AddComponentsByName(*go, {"Transform"});
        for (const char* component : components)
            AddComponentsByName(*go, {component});
        if (parent != nullptr)
            TransformOf(*go).SetParent(parent);
        m_Made.push_back(go);
        return *go;
    }
    static Transform& TransformOf(GameObject& go) { return *static_cast<Transform*>(go.GetTransformComponent()); }

    // A skinned mesh of three vertices with the bind poses and bone name hashes given.
    Mesh* MakeMesh(std::vector<Matrix4x4f> bindPoses, std::vector<uint32_t> boneHashes)
    {
        Mesh* mesh = CreateMeshFromScript();
        m_Meshes.push_back(mesh);
        const Vector3f vertices[3] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
        EXPECT_TRUE(mesh->SetVertices(vertices, 3));
        // The rest of each entry stays zero, so every vertex puts its whole weight on its first
        // influence.
        BoneWeights4 weights[3] = {};
        for (BoneWeights4& w : weights)
            w.weight[0] = 1.0f;
        EXPECT_TRUE(mesh->SetBoneWeights(weights, 3));
        // The two lists are passed on without comparing their lengths, which lets a test build a
        // mesh with three bind poses and two names.
        mesh->SetBindPoses(bindPoses.data(), bindPoses.size());
        mesh->SetBoneNameHashes(boneHashes.data(), boneHashes.size());
        return mesh;
    }

    // The object must already carry a renderer component; asking for the base type Renderer finds
    // a MeshRenderer. The data is allocated on its own, so the returned reference stays valid
    // while m_Data grows, and TearDown deletes it.
    SkinnedMeshRendererData& MakeRenderer(GameObject& go, Mesh* mesh)
    {
        Renderer* renderer = go.QueryComponent<Renderer>();
        EXPECT_NE(nullptr, renderer);
        SkinnedMeshRendererData* data = new SkinnedMeshRendererData(*renderer);
        data->mesh = PPtr<Mesh>(mesh);
        data->quality = 4;
        m_Data.push_back(data);
        return *data;
    }

    SkeletonAnimation m_Animation;
    IAnimation* m_Previous = nullptr;
    SkinnedMeshBindingManager* m_Registry = nullptr;
    // In creation order, which TearDown relies on when it walks the list backwards.
    std::vector<GameObject*> m_Made;
    std::vector<Mesh*> m_Meshes;
    // Owned by the fixture.
    std::vector<SkinnedMeshRendererData*> m_Data;
};

TEST(SkinningJobRecordTest, OneAlignedBlockHoldsHeaderMatricesAndWeights)
{
    struct Case
    {
        // The last field is the matrix capacity expected. It equals bones unless that is zero and
        // atLeastOne is set, when it becomes 1.
        uint32_t bones, shapes;
        bool atLeastOne;
        uint32_t matrices;
    };
    // {0, 0, true} still gets one matrix and {2, 0, true} stays at two, while {0, 5, false} has
    // weights and a null matrix pointer.
    const Case cases[] = {{3, 2, false, 3}, {0, 0, true, 1}, {0, 0, false, 0}, {2, 0, true, 2}, {0, 5, false, 0}};
    for (const Case& c : cases)
    {
        SkinningJobRecord* record = SkinningJobRecord::Create(c.bones, c.shapes, c.atLeastOne);
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(record) % 64);
        EXPECT_EQ(1, record->GetRefCount());
        EXPECT_EQ(1, record->created);
        // Still zero for a request of three bones: Create only reserves room, and the capacity is
        // reported separately from the count in use.
        EXPECT_EQ(0u, record->boneCount);
        EXPECT_EQ(nullptr, record->meshContents);
        EXPECT_EQ(c.matrices, record->GetMatrixCapacity());
        EXPECT_EQ(c.matrices == 0, record->boneMatrices == nullptr);
        EXPECT_EQ(c.shapes == 0, record->blendShapeWeights == nullptr);
        if (record->boneMatrices != nullptr)
        {
            // The matrices have a 64-byte alignment of their own, so padding may lie between the
            // header and them.
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(record->boneMatrices) % 64);
            EXPECT_GE(reinterpret_cast<uint8_t*>(record->boneMatrices), reinterpret_cast<uint8_t*>(record + 1));
            // The whole block is writable: the sanitizer catches an allocation short of it.
            for (uint32_t i = 0; i < c.matrices; ++i)
                record->boneMatrices[i].MakeIdentity();
        }
        if (record->blendShapeWeights != nullptr)
        {
            if (record->boneMatrices != nullptr)
            {
                // The weights follow the last matrix with no gap: with three matrices of sixteen
                // floats they start 48 floats after boneMatrices.
                EXPECT_EQ(reinterpret_cast<float*>(record->boneMatrices + c.matrices), record->blendShapeWeights);
            }
            for (uint32_t i = 0; i < c.shapes; ++i)
                record->blendShapeWeights[i] = 1.0f;
        }
        SkinningJobRecord::Release(record);
    }
    // Releasing null is allowed and does nothing.
    SkinningJobRecord::Release(nullptr);
}

TEST_F(SkinnedMeshRendererTest, ARecordCountsOnlyTheBlendShapesUpToTheLastWeightedOne)
{
    GameObject& go = MakeObject("Body", nullptr, {"MeshRenderer"});
    SkinnedMeshRendererData& renderer = MakeRenderer(go, MakeMesh({}, {}));
    struct Case
    {
        std::vector<float> weights;
        uint32_t shapeCount;
        uint32_t taken;
    };
    // In the first row only index 0 is large enough, so one shape is taken. In the second, 0.0001
    // itself is still too small to count. The third has weights at 1 and 2 but a shape count of 2,
    // which cuts the last one off. In the fourth the weight list ends before the shape count does,
    // so two are taken and nothing is read past the list.
    const Case cases[] = {
        {{0.5f, 0.0f, 0.00005f, 0.0f}, 4, 1},
        {{0.0f, 0.0f, 0.0001f, 0.00005f}, 4, 0},
        {{0.0f, 0.3f, 0.2f}, 2, 2},
        {{0.9f, 0.9f}, 5, 2},
    };
    for (const Case& c : cases)
    {
        renderer.blendShapeWeights.assign(c.weights.data(), c.weights.data() + c.weights.size());
        renderer.blendShapeCount = c.shapeCount;
        SkinningJobRecord* record =
            SkinnedMeshRenderer::CreateSkinningJobRecord(*m_Registry, renderer, Matrix4x4f::identity);
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(c.taken, record->blendShapeCount);
        EXPECT_EQ(3u, record->vertexCount);
        // Without bones, and without weighted shapes, one matrix is still made.
        EXPECT_EQ(c.taken == 0 ? 1u : 0u, record->GetMatrixCapacity());
        for (uint32_t i = 0; i < c.taken; ++i)
            EXPECT_EQ(c.weights[i], record->blendShapeWeights[i]);
        SkinningJobRecord::Release(record);
    }
    // A renderer without a mesh has nothing to skin, so no record is made.
    renderer.mesh = PPtr<Mesh>();
    EXPECT_EQ(nullptr, SkinnedMeshRenderer::CreateSkinningJobRecord(*m_Registry, renderer, Matrix4x4f::identity));
}

TEST_F(SkinnedMeshRendererTest, SkinMatricesComeFromTheBoneTransformsAndBindPoses)
{
    GameObject& body = MakeObject("Body", nullptr, {"MeshRenderer"});
    GameObject& hip = MakeObject("Hip", nullptr, {});
    GameObject& knee = MakeObject("Knee", &TransformOf(hip), {});
    // SetPosition takes world coordinates. The hip is placed first because moving it later would
    // carry the knee along with it.
    TransformOf(hip).SetPosition(Vector3f(1, 0, 0));
    TransformOf(knee).SetPosition(Vector3f(1, 2, 0));
    // Each bind pose is applied before the bone, and base last. For the hip, -1 and +1 cancel
    // along x and leave z at 10; the knee goes from (0, -2, 0) through (1, 2, 0) to (1, 0, 10);
    // the missing bone adds only 5 to base's 10.
    const Matrix4x4f bindPoses[3] = {Translation(-1, 0, 0), Translation(0, -2, 0), Translation(0, 0, 5)};
    Mesh* mesh = MakeMesh({bindPoses[0], bindPoses[1], bindPoses[2]}, {1, 2, 3});
    SkinnedMeshRendererData& renderer = MakeRenderer(body, mesh);
    renderer.bones.push_back(TransformOf(hip).GetInstanceID());
    renderer.bones.push_back(TransformOf(knee).GetInstanceID());
    renderer.bones.push_back(987654); // not loaded: identity

    const Matrix4x4f base = Translation(0, 0, 10);
    SkinningJobRecord* record = SkinnedMeshRenderer::CreateSkinningJobRecord(*m_Registry, renderer, base);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(3u, record->boneCount);
    EXPECT_EQ(4, record->quality);
    EXPECT_EQ(mesh->GetSkinInfluence(4), record->skinData);
    ExpectMatrixNear(Translation(0, 0, 10), record->boneMatrices[0], "hip");
    ExpectMatrixNear(Translation(1, 0, 10), record->boneMatrices[1], "knee");
    ExpectMatrixNear(Translation(0, 0, 15), record->boneMatrices[2], "missing bone");
    SkinningJobRecord::Release(record);

    // The particle system's mesh shape takes a reference and keeps reading after the renderer
    // dropped its own; the last release frees the record and the contents it retained.
    record = SkinnedMeshRenderer::CreateSkinningJobRecord(*m_Registry, renderer, base);
    // The test holds its own reference, so the contents outlive the record and their count can
    // still be read after the last release.
    SharedMeshContents* contents = mesh->RetainSharedMeshContents();
    const int contentsRefs = contents->GetRefCount();
    record->meshContents = mesh->RetainSharedMeshContents();
    SkinningJobRecord* meshShapeUse = record;
    // The second holder must be added before the first lets go; the other way round the count
    // would reach zero and the record would be freed.
    meshShapeUse->AddRef();
    SkinningJobRecord::Release(record);
    ExpectMatrixNear(Translation(1, 0, 10), meshShapeUse->boneMatrices[1], "read by the second holder");
    EXPECT_EQ(contentsRefs + 1, contents->GetRefCount());
    SkinningJobRecord::Release(meshShapeUse);
    // The final release gave back the reference stored in meshContents; the test's own is still
    // counted and is returned below.
    EXPECT_EQ(contentsRefs, contents->GetRefCount());
    contents->Release();
}

TEST_F(SkinnedMeshRendererTest, SkinMatricesAgreeWithEachBoneTransformAlone)
{
    // Two limbs of turned and scaled bones below a hip, and a bone of another tree; the
    // renderer names them in no particular order, one twice, with one id that is not loaded.
    GameObject& body = MakeObject("Body", nullptr, {"MeshRenderer"});
    GameObject& hip = MakeObject("Hip", nullptr, {});
    TransformOf(hip).SetLocalPosition(Vector3f(0.5f, 1.0f, -0.25f));
    TransformOf(hip).SetLocalRotation(Normalize(Quaternionf(0.1f, 0.3f, -0.2f, 0.9f)));
    std::vector<Transform*> limb;
    for (int b = 0; b < 12; ++b)
    {
        // Bones 0 and 6 hang from the hip and the others from the bone made just before, giving
        // two chains of six. At b = 0 the list is still empty, but the hip is chosen, so back() is
        // not called.
        Transform* father = b % 6 == 0 ? &TransformOf(hip) : limb.back();
        GameObject& bone = MakeObject("Bone", father, {});
        // Position, rotation and scale all change with b, so a matrix written to the wrong slot
        // would show up in the comparison.
        TransformOf(bone).SetLocalPosition(Vector3f(0.1f * float(b % 3), 0.3f, 0.05f * float(b)));
        TransformOf(bone).SetLocalRotation(Normalize(Quaternionf(0.05f * float(b), -0.1f, 0.2f, 1.0f)));
        TransformOf(bone).SetLocalScale(Vector3f(1.0f + 0.02f * float(b), 0.95f, 1.0f));
        limb.push_back(&TransformOf(bone));
    }
    GameObject& prop = MakeObject("Prop", nullptr, {});
    TransformOf(prop).SetLocalPosition(Vector3f(-2.0f, 0.0f, 1.0f));
    TransformOf(prop).SetLocalScale(Vector3f(2.0f, 2.0f, 2.0f));

    // Bone 3 stands at positions 1 and 12, and bone 11 comes before all of its ancestors. With the
    // prop, the hip and the missing id added, the list has sixteen entries.
    const int order[] = {11, 3, 0, 7, 6, 1, 2, 10, 9, 8, 5, 4, 3};
    std::vector<int32_t> ids;
    for (int b : order)
        ids.push_back(limb[size_t(b)]->GetInstanceID());
    ids.push_back(TransformOf(prop).GetInstanceID());
    ids.push_back(TransformOf(hip).GetInstanceID());
    ids.push_back(987654); // not loaded
    std::vector<Matrix4x4f> bindPoses;
    std::vector<uint32_t> hashes;
    for (size_t i = 0; i < ids.size(); ++i)
    {
        // The offset depends on the position in the list, not on the bone, so the two entries of
        // bone 3 need different results: y is -0.1 for one and -1.2 for the other.
        bindPoses.push_back(Translation(0.0f, -0.1f * float(i), 0.2f));
        hashes.push_back(uint32_t(i + 1));
    }
    SkinnedMeshRendererData& renderer = MakeRenderer(body, MakeMesh(bindPoses, hashes));
    renderer.bones.assign(ids.data(), ids.data() + ids.size());

    Matrix4x4f base;
    // Turned and scaled, so multiplying in the wrong order would change the result, which plain
    // translations would not reveal.
    base.MakeTRS(Vector3f(0, 0, 10), Normalize(Quaternionf(0.0f, 0.2f, 0.0f, 1.0f)), Vector3f(1.5f, 1.5f, 1.5f));
    SkinningJobRecord* record = SkinnedMeshRenderer::CreateSkinningJobRecord(*m_Registry, renderer, base);
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(uint32_t(ids.size()), record->boneCount);
    // The plain way: each bone's own world matrix (identity when not loaded), then base and bind pose.
    std::vector<Matrix4x4f> expected(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
    {
        Object* bone = Object::IDToPointer(ids[i]);
        if (bone != nullptr)
            static_cast<Transform*>(bone)->GetLocalToWorldMatrix(expected[i]);
        else
            expected[i].MakeIdentity();
    }
    // Works in place: expected goes in holding the world matrices and comes out holding the
    // finished skin matrices.
    MultiplyMatrixArrayByBase(&base, expected.data(), bindPoses.data(), expected.data(), expected.size());
    for (size_t i = 0; i < ids.size(); ++i)
        ExpectMatrixNear(expected[i], record->boneMatrices[i], ("bone " + std::to_string(i)).c_str());
    SkinningJobRecord::Release(record);

    // Without the base and bind poses the bone matrices are the transforms' world matrices.
    std::vector<Matrix4x4f> world(ids.size());
    // One id that is not loaded does not make the call fail; its slot is identity and the others
    // are still filled.
    ASSERT_TRUE(SkinnedMeshRenderer::ComputeBoneMatrices(*m_Registry, renderer, world.data(), int32_t(ids.size())));
    for (size_t i = 0; i < ids.size(); ++i)
    {
        Matrix4x4f alone = Matrix4x4f::identity;
        if (Object* bone = Object::IDToPointer(ids[i]))
            static_cast<Transform*>(bone)->GetLocalToWorldMatrix(alone);
        ExpectMatrixNear(alone, world[i], ("world of bone " + std::to_string(i)).c_str());
    }
}

TEST_F(SkinnedMeshRendererTest, SkinMatricesFollowBonesThatAreDestroyedOrReplaced)
{
    GameObject& body = MakeObject("Body", nullptr, {"MeshRenderer"});
    GameObject& hip = MakeObject("Hip", nullptr, {});
    GameObject& shin = MakeObject("Shin", &TransformOf(hip), {});
    TransformOf(hip).SetPosition(Vector3f(1, 0, 0));
    // Relative to the hip at (1, 0, 0), so the shin's world position is (1, 3, 0).
    TransformOf(shin).SetLocalPosition(Vector3f(0, 3, 0));
    // Destroyed by the test itself, not by the fixture.
    GameObject* knee = CreateGameObject("Knee", {});
    AddComponentsByName(*knee, {"Transform"});
    TransformOf(*knee).SetParent(&TransformOf(hip));
    TransformOf(*knee).SetLocalPosition(Vector3f(0, 2, 0));
    SkinnedMeshRendererData& renderer =
        MakeRenderer(body, MakeMesh({Translation(0, 0, 0), Translation(0, 0, 1)}, {1, 2}));
    renderer.bones.push_back(TransformOf(hip).GetInstanceID());
    renderer.bones.push_back(TransformOf(*knee).GetInstanceID());
    const Matrix4x4f base = Translation(0, 0, 10);

    SkinningJobRecord* record = SkinnedMeshRenderer::CreateSkinningJobRecord(*m_Registry, renderer, base);
    ASSERT_NE(nullptr, record);
    // The knee's world position is (1, 2, 0); z is 10 from base plus 1 from the bind pose.
    ExpectMatrixNear(Translation(1, 2, 11), record->boneMatrices[1], "knee");
    SkinningJobRecord::Release(record);

    // A bone whose object is gone counts as placed at the origin, and is not read again.
    const uint64_t stampBefore = Object::GetUnregistrationStamp();
    DestroyObjectImmediate(knee);
    EXPECT_NE(stampBefore, Object::GetUnregistrationStamp());
    record = SkinnedMeshRenderer::CreateSkinningJobRecord(*m_Registry, renderer, base);
    ASSERT_NE(nullptr, record);
    // The hip keeps its place although its neighbour in the list is gone; only the destroyed knee
    // falls back to identity, which leaves 10 + 1 along z.
    ExpectMatrixNear(Translation(1, 0, 10), record->boneMatrices[0], "hip");
    ExpectMatrixNear(Translation(0, 0, 11), record->boneMatrices[1], "destroyed knee");
    SkinningJobRecord::Release(record);

    // Another bone in its place is read from then on.
    renderer.bones[1] = TransformOf(shin).GetInstanceID();
    record = SkinnedMeshRenderer::CreateSkinningJobRecord(*m_Registry, renderer, base);
    ASSERT_NE(nullptr, record);
    ExpectMatrixNear(Translation(1, 3, 11), record->boneMatrices[1], "shin");
    SkinningJobRecord::Release(record);
    // No id changes here, so positions have to be read afresh for each record: y goes from 3 to 4.
    TransformOf(shin).SetLocalPosition(Vector3f(0, 4, 0));
    record = SkinnedMeshRenderer::CreateSkinningJobRecord(*m_Registry, renderer, base);
    ASSERT_NE(nullptr, record);
    ExpectMatrixNear(Translation(1, 4, 11), record->boneMatrices[1], "moved shin");
    SkinningJobRecord::Release(record);
}

TEST_F(SkinnedMeshRendererTest, BindingMapsTheRootByPathAndTheBonesByName)
{
    GameObject& rig = MakeObject("Rig", nullptr, {"AnimatorStandIn"});
    GameObject& armature = MakeObject("Armature", &TransformOf(rig), {});
    GameObject& body = MakeObject("Body", &TransformOf(armature), {"MeshRenderer"});
    // The path starts below the animator's own object, so "Rig" is not part of it. 11 and 22 match
    // the mesh's bone name hashes.
    m_Animation.nodes = {{Crc("Armature/Body"), 4}, {11, 1}, {22, 2}};
    SkinnedMeshRendererData& renderer =
        MakeRenderer(body, MakeMesh({Translation(0, 0, 0), Translation(0, 0, 0)}, {11, 22}));

    SkinnedMeshRenderer::BindToAnimator(renderer);
    ASSERT_NE(nullptr, renderer.animator);
    EXPECT_EQ(rig.QueryComponent<AnimatorStandIn>(), renderer.animator);
    EXPECT_EQ(4, renderer.rootSkeletonIndex);
    ASSERT_EQ(2u, renderer.boneSkeletonIndices.size());
    EXPECT_EQ(1, renderer.boneSkeletonIndices[0]);
    EXPECT_EQ(2, renderer.boneSkeletonIndices[1]);
    // The root is asked for first, in a request of its own holding one hash, and then the bones
    // together.
    ASSERT_EQ(2u, m_Animation.requests.size());
    EXPECT_EQ(std::vector<uint32_t>{Crc("Armature/Body")}, m_Animation.requests[0]);

    // The animator's event 3 unbinds the renderer.
    Object::NotifyEventCallbacks(renderer.animator, kAnimatorUnbindEvent);
    EXPECT_EQ(nullptr, renderer.animator);
    EXPECT_TRUE(renderer.boneSkeletonIndices.empty());

    // A stored root hash is used as it stands; a root the skeleton lacks leaves it unbound.
    renderer.cachedMesh->SetRootBoneNameHash(77);
    // 77 is not among the nodes, so the lookup fails. That it is also the last request shows that
    // the path was not hashed this time and that the bones were not asked for after the root
    // failed.
    SkinnedMeshRenderer::BindToAnimator(renderer);
    EXPECT_EQ(nullptr, renderer.animator);
    EXPECT_EQ(std::vector<uint32_t>{77}, m_Animation.requests.back());
}

TEST_F(SkinnedMeshRendererTest, ARendererBesideItsAnimatorBindsWithRootZeroWithoutAPath)
{
    GameObject& go = MakeObject("Rig", nullptr, {"AnimatorStandIn", "MeshRenderer"});
    m_Animation.nodes = {{5, 3}};
    SkinnedMeshRendererData& renderer = MakeRenderer(go, MakeMesh({Translation(0, 0, 0)}, {5}));
    SkinnedMeshRenderer::BindToAnimator(renderer);
    ASSERT_NE(nullptr, renderer.animator);
    EXPECT_EQ(0, renderer.rootSkeletonIndex);
    // The single request is for the bones. With the animator on the same object there is no path
    // to hash, so the root is taken as 0 without asking the module.
    ASSERT_EQ(1u, m_Animation.requests.size());
    EXPECT_EQ(std::vector<uint32_t>{5}, m_Animation.requests[0]);

    // Without an animation module nothing binds.
    SkinnedMeshRenderer::UnbindFromAnimator(renderer);
    SetAnimationInterface(nullptr);
    SkinnedMeshRenderer::BindToAnimator(renderer);
    EXPECT_EQ(nullptr, renderer.animator);
}

TEST_F(SkinnedMeshRendererTest, BindPosesAndBoneNamesOfDifferentLengthsAreRefused)
{
    GameObject& go = MakeObject("Rig", nullptr, {"AnimatorStandIn", "MeshRenderer"});
    m_Animation.nodes = {{1, 0}, {2, 1}};
    // Three bind poses against two names is the mismatch under test. Both names are known to the
    // module, so a failed lookup cannot be the cause.
    Mesh* mesh = MakeMesh({Translation(0, 0, 0), Translation(0, 0, 0), Translation(0, 0, 0)}, {1, 2});
    SkinnedMeshRendererData& renderer = MakeRenderer(go, mesh);
    // Created before the bind, so that the message falls within what it counts.
    ConsoleCapture console;
    SkinnedMeshRenderer::BindToAnimator(renderer);
    EXPECT_EQ(1, console.Count("Bones do not match bindpose."));
    EXPECT_EQ(nullptr, renderer.animator);
    // The lengths are compared before the module is asked for anything.
    EXPECT_TRUE(m_Animation.requests.empty());
    // Its matrices then come from its bone transforms: none resolves, so nothing is computed.
    Matrix4x4f out[3];
    renderer.bones.push_back(123456);
    // False although the output has been written: the slot of the unresolved bone holds identity.
    EXPECT_FALSE(SkinnedMeshRenderer::ComputeBoneMatrices(*m_Registry, renderer, out, 1));
    ExpectMatrixNear(Matrix4x4f::identity, out[0], "unresolved bone");
}

// Writes no identity matrices but a translation along x by each bone's skeleton index, so the
// output shows which node reached which slot.
bool IdentityHook(SkinMatrixJobData& data)
{
    for (int32_t i = 0; i < data.outputCount; ++i)
        data.output[i] = Translation(float(data.boneSkeletonIndices[i]), 0, 0);
    return true;
}

TEST_F(SkinnedMeshRendererTest, AnAnimatorsPoseGoesThroughTheHookIntoAlignedOutputOnly)
{
    GameObject& go = MakeObject("Rig", nullptr, {"AnimatorStandIn", "MeshRenderer"});
    m_Animation.nodes = {{1, 6}, {2, 7}};
    SkinnedMeshRendererData& renderer =
        MakeRenderer(go, MakeMesh({Translation(0, 0, 0), Translation(0, 0, 0)}, {1, 2}));
    alignas(16) Matrix4x4f out[3];
    // The test makes no BindToAnimator call, yet the hook later receives nodes 6 and 7, so
    // ComputeBoneMatrices binds the renderer itself.
    EXPECT_FALSE(SkinnedMeshRenderer::ComputeBoneMatrices(*m_Registry, renderer, out, 2)) << "no hook";
    SetSkinMatrixHook(&IdentityHook);
    ASSERT_TRUE(SkinnedMeshRenderer::ComputeBoneMatrices(*m_Registry, renderer, out, 2));
    ExpectMatrixNear(Translation(6, 0, 0), out[0], "node 6");
    ExpectMatrixNear(Translation(7, 0, 0), out[1], "node 7");

    ConsoleCapture console;
    // Four bytes past a 16-byte boundary. The array has three matrices so that two shifted ones
    // would still fit inside it.
    Matrix4x4f* unaligned = reinterpret_cast<Matrix4x4f*>(reinterpret_cast<uint8_t*>(out) + 4);
    EXPECT_EQ(nullptr, CreateSkinMatrixJobData(renderer, unaligned, 2, false, 0));
    EXPECT_EQ(1, console.Count("Skin matrices must be 16-byte aligned"));

    // The last argument is carried along unchanged and comes back as callerValue.
    SkinMatrixJobData* data = CreateSkinMatrixJobData(renderer, out, 2, true, 42);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(renderer.animator, data->animator);
    EXPECT_EQ(42, data->callerValue);
    EXPECT_NE(nullptr, data->meshContents);
    EXPECT_EQ(TransformOf(go).GetTransformRef(), data->animatorTransform);
    FreeSkinMatrixJobData(data);
}

TEST_F(SkinnedMeshRendererTest, ARegisteredBindingBuildsItsMatricesFromTheSkeletonPose)
{
    GameObject& go = MakeObject("Rig", nullptr, {"AnimatorStandIn", "MeshRenderer"});
    m_Animation.nodes = {{1, 1}, {2, 2}};
    SkinnedMeshRendererData& renderer =
        MakeRenderer(go, MakeMesh({Translation(0, 0, 0), Translation(0, 0, -3)}, {1, 2}));
    // Bones bound to the skeleton: the registered pose places them, not their transforms.
    renderer.bones.push_back(555001);
    renderer.bones.push_back(555002);
    SkinnedMeshRenderer::BindToAnimator(renderer);
    ASSERT_NE(nullptr, renderer.animator);
    // Taken before Register, because a new binding starts out of date and is counted until its
    // flag is cleared.
    const uint32_t outOfDateBefore = m_Registry->GetOutOfDateCount();
    const int32_t index = m_Registry->Register(renderer);
    ASSERT_GE(index, 0);
    EXPECT_EQ(index, m_Registry->FindFirst(renderer.animator->GetInstanceID()));
    // This renderer is the only one registered for the animator, so its chain ends after one
    // entry.
    EXPECT_EQ(-1, m_Registry->GetNext(index));
    EXPECT_TRUE(m_Registry->IsOutOfDate(index));

    // Node 1 one unit along x, node 2 its child two units along y, turned a quarter about z.
    static const float pose[30] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, // root (unused)
                                   1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 2, 0, 0, 0, 0.70710678f, 0.70710678f, 1, 1, 1};
    // The record is filled by hand with what a finished pose would supply. The pose array is
    // static, so the pointer stored in the record stays valid.
    SkinnedMeshBindingRecord& binding = *m_Registry->GetRecord(index);
    binding.result = true;
    binding.poseBuffer = pose;
    binding.nodeCount = 3;
    binding.maxBoneCount = 2;
    // Each node's parent has a lower index: node 2 hangs from node 1, which hangs from the root.
    const int32_t parents[3] = {-1, 0, 1};
    // Counted in floats. A node takes ten: three of position, four of rotation with w last, and
    // three of scale, so node 2 starts at 20.
    const uint32_t offsets[3] = {0, 10, 20};
    const int32_t boneNodes[2] = {1, 2};
    binding.parents.assign(parents, parents + 3);
    binding.poseOffsets.assign(offsets, offsets + 3);
    binding.boneNodes.assign(boneNodes, boneNodes + 2);
    // Cleared once the fields are complete, since from then on the matrices are built from this
    // record.
    m_Registry->SetOutOfDate(index, false);
    EXPECT_EQ(outOfDateBefore, m_Registry->GetOutOfDateCount());

    SkinningJobRecord* record =
        SkinnedMeshRenderer::CreateSkinningJobRecord(*m_Registry, renderer, Translation(0, 0, 10));
    ASSERT_NE(nullptr, record);
    ExpectMatrixNear(Translation(1, 0, 10), record->boneMatrices[0], "node 1");
    Matrix4x4f expected;
    // Node 2's offset (0, 2, 0) is added to its parent's (1, 0, 0), and base brings z to 10.
    expected.MakeTRS(Vector3f(1, 2, 10), Quaternionf(0, 0, 0.70710678f, 0.70710678f), Vector3f(1, 1, 1));
    Matrix4x4f withBindPose;
    const Matrix4x4f bind = Translation(0, 0, -3);
    // The bind pose goes on the right, so it is applied first. The turn about z leaves its -3
    // along z as it is, and the matrix ends up at (1, 2, 7).
    MultiplyMatrices4x4(&expected, &bind, &withBindPose);
    ExpectMatrixNear(withBindPose, record->boneMatrices[1], "node 2");
    SkinningJobRecord::Release(record);

    Matrix4x4f tooMany[3];
    // Two matrices are now requested from a binding limited to one bone, which has to be refused.
    binding.maxBoneCount = 1;
    EXPECT_FALSE(
        SkinnedMeshRenderer::ComputeSkinMatrices(*m_Registry, renderer, Matrix4x4f::identity, nullptr, tooMany, 2));

    SkinnedMeshRenderer::UnbindFromAnimator(renderer);
    EXPECT_EQ(-1, renderer.bindingIndex);
    // Unbinding also gives up the registry slot: its record is gone and the index reads as out of
    // date again. The binding reference taken above must not be used after this.
    EXPECT_EQ(nullptr, m_Registry->GetRecord(index));
    EXPECT_TRUE(m_Registry->IsOutOfDate(index));
}

TEST(SkinnedMeshBindingManagerTest, AnimatorsHashToTheLowTenBitsOfTheIntegerHash)
{
    // Worked out by hand from the add-shift-xor sequence.
    const struct
    {
        // Ids are signed, so a negative one is included: -2 must land between 0 and 1023 like the
        // others, here in bucket 706.
        int32_t id;
        uint32_t bucket;
    } cases[] = {{0, 295}, {1, 438}, {12345, 83}, {-2, 706}};
    for (const auto& c : cases)
        EXPECT_EQ(c.bucket, SkinnedMeshBindingManager::GetBucket(c.id)) << c.id;
}
} // namespace
