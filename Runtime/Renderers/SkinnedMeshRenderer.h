#pragma once
// What a skinned renderer prepares for the deformation of its mesh: the SkinningJobRecord with
// its bone matrices and blend-shape weights, the skin matrices from the bones' transforms or
// from its animator's skeleton pose, and its binding to that animator. No component class of
// this engine is a skinned renderer yet: the operations work on a SkinnedMeshRendererData
// record, which holds exactly the renderer's fields they use, beside the Renderer that owns it.
//
// Binding: a renderer without bones finds the nearest animator on its game object or above,
// maps its root and bone name hashes to the animator skeleton's nodes through the animation
// module, and is unbound when the animator reports event 3 or when it binds again. A mesh whose
// bone-name-hash count differs from its bind-pose count is refused ("Bones do not match
// bindpose.", with the mesh's instance id); the renderer stays unbound and takes its matrices
// from its bone transforms, identity for a bone that is not loaded.
//
// The binding registry (SkinnedMeshBindingManager, one per process, made by the renderers'
// start-up record) holds, for each skinned renderer the animation module registers, the
// skeleton pose its matrices are built from, found by animator through a chained hash; a
// binding whose transforms got another parent is out of date until the module refreshes it.
//
// Threads: main thread; binding and unbinding wait for the renderer's pending job first. The
// records are shared with jobs and the render thread through their atomic counts.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Jobs/JobTypes.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Transform/TransformHierarchy.h"

#include <cstdint>

class Mesh;
class Object;
class Renderer;
class Transform;
struct SkinningJobRecord;
class GfxSharedMeshContents;
class SkinnedMeshBindingManager;

// The animator's persistent class id: the component a skinned renderer binds to.
constexpr int32_t kAnimatorPersistentTypeID = 95;
// The animator event after which its bound renderers are unbound.
constexpr int kAnimatorUnbindEvent = 3;

struct SkinnedMeshRendererData
{
    explicit SkinnedMeshRendererData(Renderer& owner) : renderer(&owner) {}
    SkinnedMeshRendererData(const SkinnedMeshRendererData&) = delete;
    SkinnedMeshRendererData& operator=(const SkinnedMeshRendererData&) = delete;

    Renderer* renderer;
    PPtr<Mesh> mesh; // "m_Mesh"
    Mesh* cachedMesh = nullptr;
    dynamic_array<int32_t> bones{kMemRenderer}; // PPtr<Transform> instance ids
    // The bones' objects as the last evaluation looked them up, for the ids in boneObjectIds:
    // still registered while the registry's unregistration stamp is boneObjectsStamp.
    dynamic_array<Object*> boneObjects{kMemRenderer};
    dynamic_array<int32_t> boneObjectIds{kMemRenderer};
    uint64_t boneObjectsStamp = 0;
    int32_t rootBone = 0; // instance id, 0 for none
    int32_t quality = 0;  // bones per vertex: 1, 2, 4; 0 = the quality settings'
    dynamic_array<float> blendShapeWeights{kMemRenderer};
    uint32_t blendShapeCount = 0; // blend shapes taken into account
    Object* animator = nullptr;   // null while unbound
    dynamic_array<uint16_t> boneSkeletonIndices{kMemRenderer};
    int32_t rootSkeletonIndex = 0;
    JobTicket pendingJob;
    int32_t bindingIndex = -1; // in the binding registry, -1 when not registered
};

// What the animation module's skin-matrix hook is given (TempJobAlloc, 16-byte aligned).
struct SkinMatrixJobData
{
    Object* animator;
    const uint16_t* boneSkeletonIndices;
    int32_t rootSkeletonIndex;
    int32_t outputCount;
    GfxSharedMeshContents* meshContents; // retained when asked, else null
    int32_t callerValue;
    TransformRef animatorTransform;
    int32_t secondCallerValue;
    Matrix4x4f* output; // 16-byte aligned
};

// Computes the output matrices from the animator's pose; true when they were written. Installed
// by the animation module when it initialises and cleared at its shutdown.
typedef bool (*SkinMatrixHook)(SkinMatrixJobData& data);
void SetSkinMatrixHook(SkinMatrixHook hook);
SkinMatrixHook GetSkinMatrixHook();

// Job data for the hook; null when the renderer has no bone skeleton indices even after binding,
// when no hook is installed, or when the output is not 16-byte aligned (logged: the hook writes
// it with aligned vector stores). Free with FreeSkinMatrixJobData.
SkinMatrixJobData* CreateSkinMatrixJobData(SkinnedMeshRendererData& renderer, Matrix4x4f* output, int32_t count,
                                           bool retainContents, int32_t callerValue);
void FreeSkinMatrixJobData(SkinMatrixJobData* data);

struct SkinnedMeshRenderer
{
    // Resolves "m_Mesh" (and caches it).
    static Mesh* GetMesh(SkinnedMeshRendererData& renderer);
    // The root bone when it is in memory, else the renderer's own Transform.
    static Transform* GetRootBoneTransform(const SkinnedMeshRendererData& renderer);
    // The same for any instance id, loading the object when it is not in memory.
    static Transform* GetRootBoneTransformLoading(const SkinnedMeshRendererData& renderer, int32_t instanceId);

    // The record of this frame's deformation; null without a mesh.
    static SkinningJobRecord* CreateSkinningJobRecord(SkinnedMeshBindingManager& registry,
                                                      SkinnedMeshRendererData& renderer, const Matrix4x4f& base);
    // out[i] = base * bone[i] * bindPoses[i] (bind poses null: none); false when the matrices
    // could not be computed.
    static bool ComputeSkinMatrices(SkinnedMeshBindingManager& registry, SkinnedMeshRendererData& renderer,
                                    const Matrix4x4f& base, const Matrix4x4f* bindPoses, Matrix4x4f* out,
                                    int32_t count);
    // out[i] = the world matrix of bone i.
    static bool ComputeBoneMatrices(SkinnedMeshBindingManager& registry, SkinnedMeshRendererData& renderer,
                                    Matrix4x4f* out, int32_t count);

    static void BindToAnimator(SkinnedMeshRendererData& renderer);
    static void UnbindFromAnimator(SkinnedMeshRendererData& renderer);
};

// A binding's skeleton as the animation module fills it. Node k's pose is ten floats at
// poseOffsets[k] in poseBuffer: translation (3), rotation quaternion x, y, z, w (4), scale (3).
// Node 0 is the skeleton's root, placed by the base matrix.
struct SkinnedMeshBindingRecord
{
    bool result = false;
    int32_t animatorInstanceId = 0;
    const float* poseBuffer = nullptr;
    int32_t nodeCount = 0;
    int32_t maxBoneCount = 0;
    dynamic_array<int32_t> parents{kMemDefault};
    dynamic_array<uint32_t> poseOffsets{kMemDefault};
    dynamic_array<int32_t> boneNodes{kMemDefault};
};

class SkinnedMeshBindingManager
{
public:
    enum
    {
        kBucketCount = 1024
    };

    SkinnedMeshBindingManager();
    ~SkinnedMeshBindingManager();
    SkinnedMeshBindingManager(const SkinnedMeshBindingManager&) = delete;
    SkinnedMeshBindingManager& operator=(const SkinnedMeshBindingManager&) = delete;

    // Gives the bound renderer an index with a new binding record (memory label Default) for its
    // animator, out of date until the module fills it; the animator's and the renderer's
    // Transforms become interested in hierarchy changes. A renderer registered already keeps
    // its index; an unbound one gets none (-1).
    int32_t Register(SkinnedMeshRendererData& renderer);
    // Unlinks and frees the binding (see UnbindFromAnimator); the index is marked out of date.
    void Remove(SkinnedMeshRendererData& renderer);

    SkinnedMeshBindingRecord* GetRecord(int32_t index);
    SkinnedMeshRendererData* GetRenderer(int32_t index);
    bool IsOutOfDate(int32_t index) const;
    void SetOutOfDate(int32_t index, bool outOfDate);
    uint32_t GetOutOfDateCount() const { return m_OutOfDateCount; }
    // The first index bound to the animator and the next one in its chain; -1 at the end.
    int32_t FindFirst(int32_t animatorInstanceId) const;
    int32_t GetNext(int32_t index) const;

    // The bucket of an animator instance id: the low 10 bits of its 32-bit integer hash.
    static uint32_t GetBucket(int32_t animatorInstanceId);

private:
    void SetInterest(Object* component, int system, bool on);
    static void OnAnimatorHierarchyChanged(const TransformRef* refs, uint32_t count);
    static void OnRendererHierarchyChanged(const TransformRef* refs, uint32_t count);
    void MarkChanged(const TransformRef* refs, uint32_t count, bool animators);

    dynamic_array<SkinnedMeshBindingRecord*> m_Records{kMemRenderer};
    dynamic_array<SkinnedMeshRendererData*> m_Renderers{kMemRenderer};
    dynamic_array<int32_t> m_Next{kMemRenderer};
    dynamic_array<uint32_t> m_OutOfDate{kMemRenderer};
    uint32_t m_OutOfDateCount = 0;
    int32_t m_Buckets[kBucketCount];
    int m_AnimatorInterest = -1;
    int m_RendererInterest = -1;
};

// The process's registry; null before the renderers' start-up record and after cleanup.
SkinnedMeshBindingManager* GetSkinnedMeshBindingManager();
void CreateSkinnedMeshBindingManager();
void DestroySkinnedMeshBindingManager();
