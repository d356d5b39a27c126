/*
 * Produces the bone matrices that skin a mesh and packs them, with blend shape weights, into a job
 * record. The matrices come from one of three sources: a pose held in a binding record, the bones'
 * own transforms, or a hook that works from the animator. BindToAnimator finds the animator and
 * maps the mesh's bones onto its skeleton, and Register can then give that renderer a binding
 * record. Hierarchy changes mark records out of date, which turns matrix requests away from them.
 * Animator, index map and record belong together, so UnbindFromAnimator drops them in one go after
 * waiting for the renderer's pending job.
 */
#include "Runtime/Renderers/SkinnedMeshRenderer.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/HashFunctions.h"
#include "Runtime/Core/Hash/CRC32.h"
#include "Runtime/Core/Interfaces/IAnimation.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/MatrixKernels.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/GameObjectUtility.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Transform/TransformChangeDispatch.h"

#include <algorithm>
#include <cstring>

namespace
{
// Null until SetSkinMatrixHook is called. CreateSkinMatrixJobData refuses to build data while it
// is null, which is why ComputeBoneMatrices can call it without a check of its own.
SkinMatrixHook s_SkinMatrixHook = nullptr;
SkinnedMeshBindingManager* s_BindingManager = nullptr;

// A weight at or below this does not count when the number of blend shapes to apply is worked out.
constexpr float kBlendShapeWeightThreshold = 0.0001f;
// Skeletons up to this many nodes are posed in a stack array; from 32 nodes on,
// ComputeFromSkeleton takes temporary memory.
constexpr int kStackNodeCount = 31;
constexpr int32_t kStackBoneCount = 128;

// Null when there is no registry or the type is not registered; BindToAnimator then leaves the
// renderer unbound.
const TypeRecord* AnimatorType()
{
    TypeRegistry* registry = GetTypeRegistry();
    return registry != nullptr ? registry->FindByPersistentId(kAnimatorPersistentTypeID) : nullptr;
}

Transform* TransformOf(const Renderer& renderer)
{
    GameObject* gameObject = renderer.GetGameObjectPtr();
    Virel::Component* component = gameObject != nullptr ? gameObject->GetTransformComponent() : nullptr;
    return component != nullptr ? static_cast<Transform*>(component) : nullptr;
}

// Accepts an object of any type, null included, so the result of an id lookup can be passed
// straight in. Anything but a component on a game object with a transform gives null.
Transform* TransformOfComponent(Object* object)
{
    if (object == nullptr || !object->Is<Virel::Component>())
        return nullptr;
    GameObject* gameObject = static_cast<Virel::Component*>(object)->GetGameObjectPtr();
    Virel::Component* component = gameObject != nullptr ? gameObject->GetTransformComponent() : nullptr;
    return component != nullptr ? static_cast<Transform*>(component) : nullptr;
}

// Registered by BindToAnimator with the renderer's data as userData. That data must stay at the
// same address while bound, because the callback writes through the pointer.
void OnAnimatorEvent(void* userData, Object*, int eventKind)
{
    if (eventKind == kAnimatorUnbindEvent)
        SkinnedMeshRenderer::UnbindFromAnimator(*static_cast<SkinnedMeshRendererData*>(userData));
}

void WaitForPendingJob(SkinnedMeshRendererData& renderer)
{
    if (!renderer.pendingJob.IsEmpty())
        WaitForJobTicket(renderer.pendingJob);
}

// The world matrix of each skeleton node from the binding's pose, then out[i] = node of bone i
// (times its bind pose when given).
bool ComputeFromSkeleton(const SkinnedMeshBindingRecord& binding, const Matrix4x4f& base, const Matrix4x4f* bindPoses,
                         Matrix4x4f* out, int32_t count)
{
    // The arrays are indexed without further checks below, so a record that is too small for its
    // node count or for the requested bones is refused before out is touched.
    if (count > binding.maxBoneCount || binding.nodeCount < 1 || binding.poseBuffer == nullptr ||
        int32_t(binding.parents.size()) < binding.nodeCount ||
        int32_t(binding.poseOffsets.size()) < binding.nodeCount || int32_t(binding.boneNodes.size()) < count)
        return false;
    Matrix4x4f stackNodes[kStackNodeCount];
    Matrix4x4f* world = stackNodes;
    if (binding.nodeCount > kStackNodeCount)
        world = static_cast<Matrix4x4f*>(
            VIREL_MALLOC_ALIGNED(kMemTempAlloc, sizeof(Matrix4x4f) * size_t(binding.nodeCount), 16));
    // Node 0 takes the base matrix as it is and its pose is not read, so the loop starts at 1.
    // Everything below it inherits the base through its parents.
    world[0] = base;
    for (int32_t k = 1; k < binding.nodeCount; ++k)
    {
        // Offsets count floats, not bytes. A pose is ten floats in a row: translation in 0 to 2,
        // rotation quaternion in 3 to 6, scale in 7 to 9.
        const float* pose = binding.poseBuffer + binding.poseOffsets[size_t(k)];
        Matrix4x4f local;
        local.MakeTRS(Vector3f(pose[0], pose[1], pose[2]), Quaternionf(pose[3], pose[4], pose[5], pose[6]),
                      Vector3f(pose[7], pose[8], pose[9]));
        // Going up in index order, world[parent] is finished only if parent < k. For node 3,
        // parent 1 is used as given, while parent 5 or -1 falls back to world[0].
        const int32_t parent = binding.parents[size_t(k)];
        // A parent must come before its child; anything else is placed by the root.
        const Matrix4x4f& above = parent >= 0 && parent < k ? world[parent] : world[0];
        MultiplyMatrices4x4(&above, &local, &world[k]);
    }
    for (int32_t i = 0; i < count; ++i)
    {
        // Bones index into the nodes, so several bones may share a node. A bone with no valid node
        // follows the root.
        const int32_t node = binding.boneNodes[size_t(i)];
        const Matrix4x4f& nodeMatrix = node >= 0 && node < binding.nodeCount ? world[node] : world[0];
        if (bindPoses != nullptr)
            MultiplyMatrices4x4(&nodeMatrix, &bindPoses[i], &out[i]);
        else
            out[i] = nodeMatrix;
    }
    if (world != stackNodes)
        VIREL_FREE(kMemTempAlloc, world);
    // The matrices are written even when the record's own result is false; the caller sees that
    // stored result.
    return binding.result;
}

// Gate for the pose held in a record. A renderer that is not registered, or whose record is marked
// out of date, has its matrices made another way.
bool UsesBindingRecord(const SkinnedMeshBindingManager& registry, const SkinnedMeshRendererData& renderer)
{
    return renderer.bindingIndex >= 0 && !registry.IsOutOfDate(renderer.bindingIndex);
}

// The objects of the first count bones. Looked up again only where an object left the
// registry or the bone ids changed since the last time; a bone that was not found is looked
// up every time, as it may have been registered since.
Object** LookUpBones(SkinnedMeshRendererData& renderer, int32_t count)
{
    // Read before the lookups, so that if an object is unregistered while they run, the stored
    // stamp is already old and the next call looks everything up again.
    const uint64_t stamp = Object::GetUnregistrationStamp();
    const size_t bytes = sizeof(int32_t) * size_t(count);
    // The size is compared first, which keeps memcmp within both arrays. The caller must already
    // have made sure that renderer.bones holds at least count ids.
    if (renderer.boneObjectsStamp != stamp || renderer.boneObjectIds.size() != size_t(count) ||
        std::memcmp(renderer.boneObjectIds.data(), renderer.bones.data(), bytes) != 0)
    {
        renderer.boneObjectIds.assign(renderer.bones.data(), renderer.bones.data() + count);
        renderer.boneObjects.resize_uninitialized(size_t(count));
        Object::IDsToPointers(renderer.bones.data(), size_t(count), renderer.boneObjects.data());
        renderer.boneObjectsStamp = stamp;
        return renderer.boneObjects.data();
    }
    // Same ids and no object gone: the pointers found earlier still hold, and only the null
    // entries are tried again.
    for (int32_t i = 0; i < count; ++i)
        if (renderer.boneObjects[size_t(i)] == nullptr)
            renderer.boneObjects[size_t(i)] = Object::IDToPointer(renderer.bones[size_t(i)]);
    return renderer.boneObjects.data();
}

// out[i] = base * world matrix of bone i's transform (times its bind pose when given); a bone
// that is not loaded counts as placed at the origin. The bones' transforms that share
// ancestors have each ancestor's matrix made once. False, with identities, when no bone
// resolves.
bool ComputeFromBoneTransforms(SkinnedMeshRendererData& renderer, const Matrix4x4f& base, const Matrix4x4f* bindPoses,
                               Matrix4x4f* out, int32_t count)
{
    if (int32_t(renderer.bones.size()) < count)
        return false;
    // Scratch on the stack for the usual bone counts, TempAlloc beyond.
    TransformRef stackSlots[kStackBoneCount];
    dynamic_array<TransformRef> heapSlots(kMemTempAlloc);
    TransformRef* slots = stackSlots;
    if (count > kStackBoneCount)
    {
        heapSlots.resize_uninitialized(size_t(count));
        slots = heapSlots.data();
    }
    Object** bones = LookUpBones(renderer, count);
    bool anyResolved = false;
    // The bones' objects are spread over the heap: asked for a few bones ahead, their loads overlap.
    const int32_t kAhead = 8;
    // The main loop asks only for bones at i + 8, so the first eight are asked for here. A
    // prefetch of a null pointer is harmless, so missing bones need no test.
    for (int32_t i = 0; i < kAhead && i < count; ++i)
        __builtin_prefetch(bones[i]);
    for (int32_t i = 0; i < count; ++i)
    {
        if (i + kAhead < count)
            __builtin_prefetch(bones[i + kAhead]);
        // Heap slots start uninitialized, so each one is cleared before any branch can skip it. A
        // slot left null means that out[i] is filled in this loop, and relies on
        // CalculateLocalToWorldMatrices leaving that entry alone.
        slots[i] = TransformRef{nullptr, 0};
        Object* bone = bones[i];
        if (bone == nullptr || !bone->Is<Transform>())
        {
            // The base times an identity is just the base. The bind pose is still applied at the
            // end together with the other bones.
            out[i] = base;
            continue;
        }
        anyResolved = true;
        const Transform* transform = static_cast<const Transform*>(bone);
        if (transform->GetHierarchy() != nullptr)
        {
            slots[i] = transform->GetTransformRef();
            continue;
        }
        // A transform without storage yet places itself by its own values.
        Matrix4x4f world;
        transform->GetLocalToWorldMatrix(world);
        MultiplyMatrices4x4(&base, &world, &out[i]);
    }
    if (!anyResolved)
    {
        // Nothing to place: the matrices are left as identities, unmultiplied.
        for (int32_t i = 0; i < count; ++i)
            out[i].MakeIdentity();
        return false;
    }
    // Fills the entries whose slot was set above. The bind poses come after it, in one pass over
    // the whole array, so that entries written directly in the loop get theirs too.
    TransformHierarchy::CalculateLocalToWorldMatrices(base, slots, size_t(count), out);
    if (bindPoses != nullptr)
        MultiplyMatrixArrays4x4(out, bindPoses, out, size_t(count));
    return true;
}
} // namespace

void SetSkinMatrixHook(SkinMatrixHook hook)
{
    s_SkinMatrixHook = hook;
}

SkinMatrixHook GetSkinMatrixHook()
{
    return s_SkinMatrixHook;
}

// Packs what the hook needs, binding the renderer first if it has no bone indices yet. Null means
// that no matrices can be made: no binding, no hook, an unaligned output or no memory. A non-null
// result must go to FreeSkinMatrixJobData.
SkinMatrixJobData* CreateSkinMatrixJobData(SkinnedMeshRendererData& renderer, Matrix4x4f* output, int32_t count,
                                           bool retainContents, int32_t callerValue)
{
    if (renderer.boneSkeletonIndices.empty())
        SkinnedMeshRenderer::BindToAnimator(renderer);
    if (renderer.boneSkeletonIndices.empty() || s_SkinMatrixHook == nullptr || renderer.animator == nullptr)
        return nullptr;
    // The hook writes the matrices with aligned vector stores: an unaligned output would fault.
    if ((reinterpret_cast<uintptr_t>(output) & 15u) != 0)
    {
        ErrorString("Skin matrices must be 16-byte aligned");
        return nullptr;
    }
    SkinMatrixJobData* data =
        static_cast<SkinMatrixJobData*>(VIREL_MALLOC_ALIGNED(kMemTempJobAlloc, sizeof(SkinMatrixJobData), 16));
    if (data == nullptr)
        return nullptr;
    std::memset(data, 0, sizeof(SkinMatrixJobData));
    data->animator = renderer.animator;
    // Borrowed, not copied: the array must outlive the data. UnbindFromAnimator releases it, and
    // waits for renderer.pendingJob before doing so.
    data->boneSkeletonIndices = renderer.boneSkeletonIndices.data();
    data->rootSkeletonIndex = renderer.rootSkeletonIndex;
    data->outputCount = count;
    Mesh* mesh = SkinnedMeshRenderer::GetMesh(renderer);
    // With retainContents the data holds a reference to the mesh contents, given back in
    // FreeSkinMatrixJobData. ComputeBoneMatrices passes false, as it uses and frees the data
    // within one call.
    data->meshContents = retainContents && mesh != nullptr ? mesh->RetainSharedMeshContents() : nullptr;
    data->callerValue = callerValue;
    Transform* animatorTransform = TransformOfComponent(renderer.animator);
    data->animatorTransform = animatorTransform != nullptr ? animatorTransform->GetTransformRef() : TransformRef{};
    data->output = output;
    return data;
}

void FreeSkinMatrixJobData(SkinMatrixJobData* data)
{
    if (data == nullptr)
        return;
    if (data->meshContents != nullptr)
        data->meshContents->Release();
    VIREL_FREE(kMemTempJobAlloc, data);
}

// Resolves the mesh reference and refreshes cachedMesh. The matrix methods read cachedMesh first,
// so call this before them when the mesh may have changed, as CreateSkinningJobRecord does.
Mesh* SkinnedMeshRenderer::GetMesh(SkinnedMeshRendererData& renderer)
{
    renderer.cachedMesh = renderer.mesh.Get();
    return renderer.cachedMesh;
}

// Falls back to the renderer's own transform when the root bone id gives no object or one that is
// not a transform.
Transform* SkinnedMeshRenderer::GetRootBoneTransform(const SkinnedMeshRendererData& renderer)
{
    Object* root = Object::IDToPointer(renderer.rootBone);
    if (root != nullptr && root->Is<Transform>())
        return static_cast<Transform*>(root);
    return renderer.renderer->GetTransform();
}

// Unlike GetRootBoneTransform, this may load the object, and it takes the id from the argument
// rather than from renderer.rootBone. Id 0 means no root bone and skips the load.
Transform* SkinnedMeshRenderer::GetRootBoneTransformLoading(const SkinnedMeshRendererData& renderer, int32_t instanceId)
{
    Object* root = instanceId != 0 ? Object::LoadByInstanceId(instanceId) : nullptr;
    if (root != nullptr && root->Is<Transform>())
        return static_cast<Transform*>(root);
    return renderer.renderer->GetTransform();
}

SkinningJobRecord* SkinnedMeshRenderer::CreateSkinningJobRecord(SkinnedMeshBindingManager& registry,
                                                                SkinnedMeshRendererData& renderer,
                                                                const Matrix4x4f& base)
{
    Mesh* mesh = GetMesh(renderer);
    if (mesh == nullptr)
        return nullptr;
    const uint32_t bindPoseCount = uint32_t(mesh->GetBindPoses().size());
    // Weights and shape count are separate values, so the smaller one bounds the loop.
    const uint32_t considered = std::min(uint32_t(renderer.blendShapeWeights.size()), renderer.blendShapeCount);
    // Ends as the index of the last weight above the threshold, plus one. Weights 0.5, 0, 0.3, 0
    // give 3: the tail is cut, but the zero in the middle stays, so that weight i still belongs to
    // shape i.
    uint32_t shapes = 0;
    for (uint32_t i = 0; i < considered; ++i)
        if (renderer.blendShapeWeights[i] > kBlendShapeWeightThreshold)
            shapes = i + 1;

    const bool hasSkin = !mesh->GetBoneWeights().empty();
    // With no bones the matrices can only come from an animator, so a binding is tried before
    // deciding whether to skin. If it fails, skinning is false and the record carries blend shapes
    // at most.
    if (bindPoseCount >= 1 && hasSkin && renderer.bones.empty() &&
        (renderer.animator == nullptr || renderer.boneSkeletonIndices.empty()))
        BindToAnimator(renderer);
    const bool skinning =
        bindPoseCount >= 1 && hasSkin &&
        (!renderer.bones.empty() || (renderer.animator != nullptr && !renderer.boneSkeletonIndices.empty()));
    const bool blendShapes = skinning ? shapes > 0 : renderer.blendShapeCount != 0;

    SkinningJobRecord* record = SkinningJobRecord::Create(bindPoseCount, shapes, shapes == 0);
    if (record == nullptr)
        return nullptr;
    record->boneCount = bindPoseCount;
    record->blendShapeCount = shapes;
    record->vertexCount = uint32_t(mesh->GetVertexCount());
    if (skinning)
    {
        int32_t quality = renderer.quality;
        // Zero means that the renderer follows the quality settings; 4 is used when those are not
        // loaded.
        if (quality == 0)
        {
            const QualitySettings* settings = GetQualitySettingsIfLoaded();
            quality = settings != nullptr ? settings->GetCurrent().blendWeights : 4;
        }
        record->quality = quality;
        record->skinData = mesh->GetSkinInfluence(quality);
        ComputeSkinMatrices(registry, renderer, base,
                            mesh->GetBindPoses().empty() ? nullptr : mesh->GetBindPoses().data(), record->boneMatrices,
                            int32_t(bindPoseCount));
    }
    if (blendShapes && shapes > 0)
    {
        std::memcpy(record->blendShapeWeights, renderer.blendShapeWeights.data(), sizeof(float) * shapes);
        record->blendShapeData = &mesh->GetBlendShapes();
    }
    return record;
}

// Writes base * bone * bind pose for each bone, or base * bone without bind poses. A current
// binding record supplies the pose, unless the renderer has no bones and its cached mesh has bind
// poses, in which case the animator hook does. Without a current record, the bone transforms are
// used if there are bones or no bind poses, and the hook otherwise. out needs room for count
// matrices.
bool SkinnedMeshRenderer::ComputeSkinMatrices(SkinnedMeshBindingManager& registry, SkinnedMeshRendererData& renderer,
                                              const Matrix4x4f& base, const Matrix4x4f* bindPoses, Matrix4x4f* out,
                                              int32_t count)
{
    if (out == nullptr || count <= 0)
        return false;
    Mesh* mesh = renderer.cachedMesh;
    const bool meshHasBindPoses = mesh != nullptr && !mesh->GetBindPoses().empty();
    if (!UsesBindingRecord(registry, renderer))
    {
        Mesh* boneMesh = mesh != nullptr ? mesh : GetMesh(renderer);
        // Without bones an animated mesh takes its matrices from the animator.
        if (!renderer.bones.empty() || boneMesh == nullptr || boneMesh->GetBindPoses().empty())
            return ComputeFromBoneTransforms(renderer, base, bindPoses, out, count);
    }
    if (!UsesBindingRecord(registry, renderer) || (renderer.bones.empty() && meshHasBindPoses))
    {
        // This gives matrices without base or bind pose, so both are multiplied in afterwards, in
        // place.
        if (!ComputeBoneMatrices(registry, renderer, out, count))
            return false;
        if (bindPoses != nullptr)
            MultiplyMatrixArrayByBase(&base, out, bindPoses, out, size_t(count));
        else
            for (int32_t i = 0; i < count; ++i)
                MultiplyMatrices4x4(&base, &out[i], &out[i]);
        return true;
    }
    const SkinnedMeshBindingRecord* binding = registry.GetRecord(renderer.bindingIndex);
    return binding != nullptr && ComputeFromSkeleton(*binding, base, bindPoses, out, count);
}

// Bone matrices with neither base nor bind pose. A mesh that has bind poses but a renderer without
// bones goes to the hook, which runs here at once, not as a job. Otherwise the choice is between
// the bone transforms and a current binding record, both started from an identity base.
bool SkinnedMeshRenderer::ComputeBoneMatrices(SkinnedMeshBindingManager& registry, SkinnedMeshRendererData& renderer,
                                              Matrix4x4f* out, int32_t count)
{
    if (out == nullptr || count <= 0)
        return false;
    Mesh* mesh = renderer.cachedMesh != nullptr ? renderer.cachedMesh : GetMesh(renderer);
    if (renderer.bones.empty() && mesh != nullptr && !mesh->GetBindPoses().empty())
    {
        SkinMatrixJobData* data = CreateSkinMatrixJobData(renderer, out, count, false, 0);
        if (data == nullptr)
            return false;
        const bool computed = s_SkinMatrixHook(*data);
        FreeSkinMatrixJobData(data);
        return computed;
    }
    if (!UsesBindingRecord(registry, renderer))
        return ComputeFromBoneTransforms(renderer, Matrix4x4f::identity, nullptr, out, count);
    const SkinnedMeshBindingRecord* binding = registry.GetRecord(renderer.bindingIndex);
    Matrix4x4f identity;
    identity.MakeIdentity();
    return binding != nullptr && ComputeFromSkeleton(*binding, identity, nullptr, out, count);
}

// Finds an animator on the renderer's object or above it and maps the root and the bone name
// hashes to skeleton indices. renderer.animator is set only at the end, so every early return
// leaves the renderer unbound.
void SkinnedMeshRenderer::BindToAnimator(SkinnedMeshRendererData& renderer)
{
    // Drops the old binding first, so that the event callback is not registered twice and old
    // indices are not paired with a new animator.
    UnbindFromAnimator(renderer);
    Mesh* mesh = GetMesh(renderer);
    if (mesh == nullptr)
        return;
    const dynamic_array<uint32_t>& boneHashes = mesh->GetBoneNameHashes();
    // Hash i and bind pose i describe the same bone, so 20 hashes against 21 bind poses cannot be
    // matched up and the binding is refused.
    if (boneHashes.size() != mesh->GetBindPoses().size())
    {
        ErrorStringObject("Bones do not match bindpose.", mesh->GetInstanceID());
        return;
    }
    GameObject* gameObject = renderer.renderer->GetGameObjectPtr();
    const TypeRecord* animatorType = AnimatorType();
    IAnimation* animation = GetAnimationInterface();
    if (gameObject == nullptr || animatorType == nullptr || animation == nullptr)
        return;
    Virel::Component* animator = FindComponentInParents(*gameObject, animatorType);
    if (animator == nullptr)
        return;
    // UnbindFromAnimator returns before its own wait when there was no animator. This one covers
    // that case, before the index array that a job may be reading is resized.
    WaitForPendingJob(renderer);

    // Index 0 serves when the animator sits on the renderer's own object. Otherwise the root is
    // looked up by hash: the mesh's root bone hash or, if that is 0, the CRC32 of the transform
    // path between renderer and animator.
    int32_t rootIndex = 0;
    if (animator->GetGameObjectPtr() != gameObject)
    {
        uint32_t rootHash = mesh->GetRootBoneNameHash();
        if (rootHash == 0)
        {
            Transform* animatorTransform = TransformOfComponent(animator);
            const core::string path =
                Transform::CalculateTransformPath(TransformOf(*renderer.renderer), animatorTransform);
            rootHash = ComputeCRC32(path.c_str(), path.size());
        }
        uint16_t mapped = 0;
        if (rootHash == 0 || !animation->MapNameHashesToSkeletonIndices(*animator, &rootHash, 1, &mapped))
            return;
        rootIndex = mapped;
    }
    renderer.rootSkeletonIndex = rootIndex;
    renderer.boneSkeletonIndices.resize_uninitialized(boneHashes.size());
    if (!boneHashes.empty() &&
        !animation->MapNameHashesToSkeletonIndices(*animator, boneHashes.data(), int(boneHashes.size()),
                                                   renderer.boneSkeletonIndices.data()))
    {
        // A failed mapping may leave the array partly filled. An empty array is what
        // CreateSkinMatrixJobData takes as unbound, so the storage has to go.
        renderer.boneSkeletonIndices.release_storage();
        return;
    }
    renderer.animator = animator;
    Object::AddEventCallback(animator, &OnAnimatorEvent, &renderer);
}

// Does nothing when unbound, so it can be called repeatedly. The wait must come before the indices
// are released, since a running job may still read them. Removing the record clears
// renderer.bindingIndex as well.
void SkinnedMeshRenderer::UnbindFromAnimator(SkinnedMeshRendererData& renderer)
{
    if (renderer.animator == nullptr)
        return;
    Object::RemoveEventCallback(renderer.animator, &OnAnimatorEvent, &renderer);
    WaitForPendingJob(renderer);
    renderer.boneSkeletonIndices.release_storage();
    if (SkinnedMeshBindingManager* registry = GetSkinnedMeshBindingManager())
        registry->Remove(renderer);
    renderer.animator = nullptr;
}

// ---- Binding registry

SkinnedMeshBindingManager::SkinnedMeshBindingManager()
{
    // -1 ends a chain; buckets and m_Next hold record indices, not pointers.
    std::fill(m_Buckets, m_Buckets + kBucketCount, -1);
    if (TransformHierarchyChangeDispatch* dispatch = GetTransformHierarchyChangeDispatch())
    {
        // Two systems listen for the same kind of change, so that each callback knows whether the
        // transforms it receives belong to animators or to renderers.
        m_AnimatorInterest = dispatch->AddSystem(kHierarchyChangeParent, &OnAnimatorHierarchyChanged);
        m_RendererInterest = dispatch->AddSystem(kHierarchyChangeParent, &OnRendererHierarchyChanged);
    }
}

SkinnedMeshBindingManager::~SkinnedMeshBindingManager()
{
    for (SkinnedMeshBindingRecord* record : m_Records)
        if (record != nullptr)
            VIREL_DELETE(record, kMemDefault);
    // A renderer may outlive the manager. Its index is reset, as otherwise Register on a later
    // manager would return the old index as if it were still valid.
    for (SkinnedMeshRendererData* renderer : m_Renderers)
        if (renderer != nullptr)
            renderer->bindingIndex = -1;
    if (TransformHierarchyChangeDispatch* dispatch = GetTransformHierarchyChangeDispatch())
    {
        dispatch->RemoveSystem(m_AnimatorInterest);
        dispatch->RemoveSystem(m_RendererInterest);
    }
}

uint32_t SkinnedMeshBindingManager::GetBucket(int32_t animatorInstanceId)
{
    // The mask picks a bucket evenly only if kBucketCount is a power of two.
    return core::HashInteger32(uint32_t(animatorInstanceId)) & (kBucketCount - 1);
}

// Turns change reports on or off for the transform slot of the component's object. Without a
// dispatcher, a transform, a hierarchy or a valid system it does nothing.
void SkinnedMeshBindingManager::SetInterest(Object* component, int system, bool on)
{
    TransformHierarchyChangeDispatch* dispatch = GetTransformHierarchyChangeDispatch();
    Transform* transform = TransformOfComponent(component);
    if (dispatch == nullptr || transform == nullptr || system == -1)
        return;
    const TransformRef slot = transform->GetTransformRef();
    if (slot.hierarchy != nullptr)
        dispatch->SetSlotInterest(slot.hierarchy, int32_t(slot.index), system, on);
}

// Gives the renderer a record and returns its index, or the one it already has; -1 when it is not
// bound. The address of the renderer data is kept, so the data must not move until Remove.
int32_t SkinnedMeshBindingManager::Register(SkinnedMeshRendererData& renderer)
{
    if (renderer.bindingIndex >= 0)
        return renderer.bindingIndex;
    if (renderer.animator == nullptr)
        return -1;
    // Freed slots are reused before the arrays grow. Entries are never shifted, because renderers
    // and chains hold indices into them.
    int32_t index = -1;
    for (size_t i = 0; i < m_Records.size(); ++i)
        if (m_Records[i] == nullptr)
        {
            index = int32_t(i);
            break;
        }
    if (index < 0)
    {
        index = int32_t(m_Records.size());
        m_Records.push_back(nullptr);
        m_Renderers.push_back(nullptr);
        m_Next.push_back(-1);
        // One word holds 32 flags, so a new word is added with records 1, 33, 65 and so on.
        if (m_OutOfDate.size() * 32 < m_Records.size())
            m_OutOfDate.push_back(0);
    }
    SkinnedMeshBindingRecord* record = VIREL_NEW(SkinnedMeshBindingRecord, kMemDefault)();
    record->animatorInstanceId = renderer.animator->GetInstanceID();
    m_Records[size_t(index)] = record;
    m_Renderers[size_t(index)] = &renderer;
    // New records go to the head of the chain, so the latest one registered in a bucket is found
    // first.
    const uint32_t bucket = GetBucket(record->animatorInstanceId);
    m_Next[size_t(index)] = m_Buckets[bucket];
    m_Buckets[bucket] = index;
    // A new record has no pose yet, so UsesBindingRecord must turn it down until the flag is
    // cleared.
    SetOutOfDate(index, true);
    SetInterest(renderer.animator, m_AnimatorInterest, true);
    SetInterest(renderer.renderer, m_RendererInterest, true);
    renderer.bindingIndex = index;
    return index;
}

void SkinnedMeshBindingManager::Remove(SkinnedMeshRendererData& renderer)
{
    const int32_t index = renderer.bindingIndex;
    if (index < 0 || size_t(index) >= m_Records.size() || m_Records[size_t(index)] == nullptr)
        return;
    // A freed slot stays marked and counted as out of date. When Register reuses it, its own call
    // then finds the flag already set and does not count it twice.
    SetOutOfDate(index, true);
    SkinnedMeshBindingRecord* record = m_Records[size_t(index)];
    const int32_t animatorId = record->animatorInstanceId;
    // link points at the bucket head or at the m_Next entry that leads to this record, so
    // unlinking is one assignment in both cases.
    int32_t* link = &m_Buckets[GetBucket(animatorId)];
    while (*link != -1 && *link != index)
        link = &m_Next[size_t(*link)];
    if (*link == index)
        *link = m_Next[size_t(index)];
    m_Next[size_t(index)] = -1;
    // Several renderers can share an animator, so its change reports stop only with the last
    // record. The record was unlinked above, so this search cannot find the one being removed.
    bool animatorStillBound = false;
    for (int32_t other = FindFirst(animatorId); other != -1; other = GetNext(other))
        if (m_Records[size_t(other)]->animatorInstanceId == animatorId)
            animatorStillBound = true;
    if (!animatorStillBound)
        SetInterest(Object::IDToPointer(animatorId), m_AnimatorInterest, false);
    SetInterest(renderer.renderer, m_RendererInterest, false);
    VIREL_DELETE(record, kMemDefault);
    m_Records[size_t(index)] = nullptr;
    m_Renderers[size_t(index)] = nullptr;
    renderer.bindingIndex = -1;
}

// Null for an index out of range and also for a slot freed by Remove.
SkinnedMeshBindingRecord* SkinnedMeshBindingManager::GetRecord(int32_t index)
{
    return index >= 0 && size_t(index) < m_Records.size() ? m_Records[size_t(index)] : nullptr;
}

SkinnedMeshRendererData* SkinnedMeshBindingManager::GetRenderer(int32_t index)
{
    return index >= 0 && size_t(index) < m_Renderers.size() ? m_Renderers[size_t(index)] : nullptr;
}

// An unknown index counts as out of date, so callers do not use its record. Index 37 is bit 5 of
// word 1.
bool SkinnedMeshBindingManager::IsOutOfDate(int32_t index) const
{
    if (index < 0 || size_t(index) >= m_Records.size())
        return true;
    return (m_OutOfDate[size_t(index) / 32] >> (uint32_t(index) % 32) & 1u) != 0;
}

void SkinnedMeshBindingManager::SetOutOfDate(int32_t index, bool outOfDate)
{
    if (index < 0 || size_t(index) >= m_Records.size() || IsOutOfDate(index) == outOfDate)
        return;
    // The flag is known to differ from the wanted value here, so flipping it sets it, and the
    // count moves by exactly one.
    m_OutOfDate[size_t(index) / 32] ^= 1u << (uint32_t(index) % 32);
    m_OutOfDateCount = outOfDate ? m_OutOfDateCount + 1 : m_OutOfDateCount - 1;
}

// Different animators can fall into one bucket, so each entry's id is compared. Continue with
// GetNext to visit the other records of the same animator.
int32_t SkinnedMeshBindingManager::FindFirst(int32_t animatorInstanceId) const
{
    for (int32_t index = m_Buckets[GetBucket(animatorInstanceId)]; index != -1; index = m_Next[size_t(index)])
        if (m_Records[size_t(index)]->animatorInstanceId == animatorInstanceId)
            return index;
    return -1;
}

// index must be a live record, as its animator id is read without a check.
int32_t SkinnedMeshBindingManager::GetNext(int32_t index) const
{
    const int32_t animatorId = m_Records[size_t(index)]->animatorInstanceId;
    for (int32_t next = m_Next[size_t(index)]; next != -1; next = m_Next[size_t(next)])
        if (m_Records[size_t(next)]->animatorInstanceId == animatorId)
            return next;
    return -1;
}

// Compares each changed transform with the animator or renderer transform of every record, so the
// cost is refs times records. Each ref must have a hierarchy. Owners are resolved anew each time,
// and an animator that no longer exists matches nothing.
void SkinnedMeshBindingManager::MarkChanged(const TransformRef* refs, uint32_t count, bool animators)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        Transform* transform = refs[i].hierarchy->m_Transforms[refs[i].index];
        if (transform == nullptr)
            continue;
        for (size_t index = 0; index < m_Records.size(); ++index)
        {
            SkinnedMeshRendererData* renderer = m_Renderers[index];
            if (renderer == nullptr)
                continue;
            Object* owner = animators ? Object::IDToPointer(m_Records[index]->animatorInstanceId)
                                      : static_cast<Object*>(renderer->renderer);
            if (TransformOfComponent(owner) == transform)
                SetOutOfDate(int32_t(index), true);
        }
    }
}

void SkinnedMeshBindingManager::OnAnimatorHierarchyChanged(const TransformRef* refs, uint32_t count)
{
    // The dispatcher passes no user data, so the callbacks reach the records through the global
    // manager.
    if (s_BindingManager != nullptr)
        s_BindingManager->MarkChanged(refs, count, true);
}

void SkinnedMeshBindingManager::OnRendererHierarchyChanged(const TransformRef* refs, uint32_t count)
{
    if (s_BindingManager != nullptr)
        s_BindingManager->MarkChanged(refs, count, false);
}

SkinnedMeshBindingManager* GetSkinnedMeshBindingManager()
{
    return s_BindingManager;
}

// A second call keeps the existing manager and its records.
void CreateSkinnedMeshBindingManager()
{
    if (s_BindingManager == nullptr)
        s_BindingManager = VIREL_NEW(SkinnedMeshBindingManager, kMemRenderer)();
}

void DestroySkinnedMeshBindingManager()
{
    VIREL_DELETE(s_BindingManager, kMemRenderer);
    // Cleared so that UnbindFromAnimator and the hierarchy callbacks, which test this pointer,
    // skip the manager once it is gone.
    s_BindingManager = nullptr;
}
