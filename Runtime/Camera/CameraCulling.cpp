/*
 * Runs one camera's cull from the script callbacks to the visible-renderer lists, with CullResults
 * carrying the state between steps. Cull lets scripts run first, then fills the parameters, points
 * them at the renderer arrays and schedules the scene culling. Once the visible indices are known,
 * a second set of jobs sorts out the renderers that want a callback, by type or by message.
 * Scripts told along the way may destroy objects, so the lists carry instance ids that are looked
 * up again before use.
 */
#include "Runtime/Camera/CameraCulling.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullingGroup.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/ShadowCullSetup.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Jobs/JobRanges.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Frustum.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/LODGroupRegistry.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Renderers/RendererTypeUpdater.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/IntermediateRenderer.h"
#include "Runtime/RenderNodes/SceneCulling.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/RenderNodes/ShadowCullData.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderTags.h"

#include <algorithm>
#include <cmath>
#include <new>

VIREL_DEFINE_HOOK_TABLE(CameraLightCullingHooks, kHookTableRequired, VIREL_HOOK_SLOT(cullLights),
                        VIREL_HOOK_SLOT(syncChangedLights))

namespace
{
void UpdateRendererTransforms()
{
    if (RendererTypeUpdater* updater = GetRendererTypeUpdater())
        updater->UpdateAll(GetSceneRendererRegistry());
}

// The renderer sources of a camera's pass: the registry's static and dynamic nodes, the frame's
// global intermediate renderers, the camera's own and the terrain's (filled by a terrain module,
// of which there is none).
void GatherRendererSources(const Camera& camera, CullResults& results, RenderNodeSource* sources)
{
    // The sources point into the registry's arrays and copy nothing, so they hold only while those
    // arrays stay as they are. Cull takes them after the transform update and marks the registry
    // as iterating before the jobs start.
    SceneRendererRegistry& registry = GetSceneRendererRegistry();
    sources[kStaticRenderers] =
        RenderNodeSource{registry.GetNodes(), registry.GetBounds(), uint32_t(registry.GetStaticNodeCount())};
    sources[kDynamicRenderers] = RenderNodeSource{registry.GetDynamicNodes(), registry.GetDynamicBounds(),
                                                  uint32_t(registry.GetDynamicNodeCount())};
    const IntermediateRenderers& global = registry.GetIntermediateRenderers();
    sources[kGlobalIntermediateRenderers] =
        RenderNodeSource{global.GetNodes(), global.GetBounds(), uint32_t(global.GetCount())};
    PerCameraIntermediateRenderers* perCamera = GetPerCameraIntermediateRenderers();
    const IntermediateRenderers* own = perCamera != nullptr ? perCamera->Find(camera.GetInstanceID()) : nullptr;
    // A camera without intermediate renderers of its own gets a default source, which keeps the
    // slot defined for the loops over all the sources.
    sources[kCameraIntermediateRenderers] =
        own != nullptr ? RenderNodeSource{own->GetNodes(), own->GetBounds(), uint32_t(own->GetCount())}
                       : RenderNodeSource();
    sources[kTerrainRenderers] = RenderNodeSource{results.terrainNodes.data(), results.terrainBounds.data(),
                                                  uint32_t(results.terrainNodes.size())};
}

// The lighting library culls the lights; without it the results' light counters are zeroed.
void CullLights(Camera& camera, CullResults& results)
{
    results.activeLights.ClearCounts();
    if (GetCameraLightCullingHooks().cullLights != nullptr)
        GetCameraLightCullingHooks().cullLights(camera, results);
}

// Shared state of the chunk jobs and the combine step. Each chunk writes only its own stretch of
// found and its own written slot, so the chunks need no lock. The combine step frees the found
// arrays and then the job itself.
struct RendererTypeListJob
{
    struct Group
    {
        JobRange ranges[kMaxJobRanges];
        // How many entries each range put into found, counted from that range's start. The rest of
        // the stretch is uninitialised and must not be read.
        uint32_t written[kMaxJobRanges];
        int rangeCount;
        // Positions within the group's visible list, each range writing from its start.
        int32_t* found;
    };
    struct Item
    {
        // Both indices are stored in eight bits, so neither the source count nor kMaxJobRanges may
        // grow past 256.
        uint8_t group;
        uint8_t range;
    };

    CullResults* results;
    // Copied from the callback table when the job is set up, so the chunks don't read the table
    // while they run.
    bool typeHasCallbacks[kVisibleRendererTypeCount];
    Group groups[kRendererCullingSourceCount];
    // Flattens the group and range pairs into one list, so that a single job index picks the
    // chunk. Empty sources add no items.
    Item items[kRendererCullingSourceCount * kMaxJobRanges];
    int itemCount;
};

bool WantsListing(const RendererTypeListJob& job, const SceneNode& node)
{
    if ((node.flags & SceneNode::kWillRenderObjectBit) != 0)
        return true;
    // A node without a renderer gets type -1 and fails the range check below, which also keeps
    // types past the end from indexing typeHasCallbacks.
    const int type = node.renderer != nullptr ? node.renderer->GetRendererType() : -1;
    return type >= 0 && type < kVisibleRendererTypeCount && job.typeHasCallbacks[type];
}

// Filters one range of a source's visible list and packs the hits at the front of the range's own
// stretch. For a range that starts at 64 with 64 entries, hits at positions 70 and 90 give
// found[64] = 70, found[65] = 90 and written = 2. A range can't spill into the next one, because
// it has as many slots as positions.
void CollectRendererTypeChunk(void* userData, uint32_t index)
{
    RendererTypeListJob& job = *static_cast<RendererTypeListJob*>(userData);
    const RendererTypeListJob::Item item = job.items[index];
    RendererTypeListJob::Group& group = job.groups[item.group];
    const JobRange& range = group.ranges[item.range];
    const IndexList& visible = job.results->cullingOutput.visible[item.group];
    const SceneNode* nodes = job.results->sceneCullingParameters.renderers[item.group].nodes;
    uint32_t written = 0;
    for (uint64_t position = range.start; position < range.start + range.count; ++position)
    {
        if (WantsListing(job, nodes[visible.indices[position]]))
            group.found[range.start + written++] = int32_t(position);
    }
    group.written[item.range] = written;
}

// Merges the chunks' finds into the result lists, which are plain growing arrays and so are filled
// by this one step alone. Sources and ranges are walked in index order, so the outcome doesn't
// depend on which chunk finished first.
void CombineRendererTypeLists(void* userData)
{
    RendererTypeListJob* job = static_cast<RendererTypeListJob*>(userData);
    CullResults& results = *job->results;
    for (int g = 0; g < kRendererCullingSourceCount; ++g)
    {
        RendererTypeListJob::Group& group = job->groups[g];
        const IndexList& visible = results.cullingOutput.visible[g];
        const SceneNode* nodes = results.sceneCullingParameters.renderers[g].nodes;
        for (int r = 0; r < group.rangeCount; ++r)
        {
            const int32_t* found = group.found + group.ranges[r].start;
            for (uint32_t i = 0; i < group.written[r]; ++i)
            {
                // Two lookups: found holds a position in the visible list, and the visible list
                // holds the node's index. With found[i] = 70 and indices[70] = 412, the node is
                // nodes[412].
                const SceneNode& node = nodes[visible.indices[found[i]]];
                // The id is stored next to the pointer because scripts may destroy the renderer
                // before the list is used. StillListed then checks the id without touching the old
                // pointer.
                const ListedRenderer listed{node.renderer, node.renderer->GetOwnerInstanceID()};
                if ((node.flags & SceneNode::kWillRenderObjectBit) != 0)
                    results.willRenderObjectRenderers.push_back(listed);
                const int type = node.renderer->GetRendererType();
                // The type is tested again because a node may have been collected for its message
                // bit alone. A node that meets both conditions goes into both lists.
                if (type < kVisibleRendererTypeCount && job->typeHasCallbacks[type])
                    results.visibleRenderersByType[type].push_back(listed);
            }
        }
        // Sources with nothing visible never got an array.
        if (group.found != nullptr)
            VIREL_FREE(kMemTempJobAlloc, group.found);
    }
    // The job is gone from here on. Code that waits on the fence may use only the results.
    VIREL_DELETE(job, kMemTempJobAlloc);
}

// The listed renderer, or null when it was destroyed since it was listed (its id no longer finds
// it). A renderer that is no object has nothing a script could destroy.
BaseRenderer* StillListed(const ListedRenderer& listed)
{
    if (listed.instanceID == 0)
        return listed.renderer;
    // The lookup goes by id, since the stored pointer may already dangle and must not be
    // dereferenced.
    Object* object = Object::IDToPointer(listed.instanceID);
    if (object == nullptr || !object->Is<Renderer>())
        return nullptr;
    BaseRenderer* renderer = static_cast<Renderer*>(object);
    // The address must match too, so an id that finds some other renderer doesn't count. Only the
    // pointer values are compared.
    return renderer == listed.renderer ? renderer : nullptr;
}
} // namespace

// Calls the static script method that the member pointer selects from the class cache, with the
// camera as its argument. Without a script manager, a class cache or that method, it returns
// without doing anything.
void FireCameraScriptEvent(ScriptingMethodPtr CoreModuleClassCache::*method, Camera& camera)
{
    if (GetMonoManagerPtr() == nullptr)
        return;
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    if (classes == nullptr || classes->*method == nullptr)
        return;
    ManagedCall call(classes->*method);
    call.AddObject(ManagedRuntime::GetOrCreateManagedObject(&camera));
    call.Invoke();
}

// Splits the visible lists into chunks and starts the jobs that pick out renderers with callbacks.
// The visible counts must be final before the call, because both the arrays and the ranges are
// sized from them. The results must stay in place until rendererTypeFence is done, as the job
// keeps a pointer to them.
void ScheduleRendererTypeLists(CullResults& results)
{
    RendererTypeListJob* job = VIREL_NEW(RendererTypeListJob, kMemTempJobAlloc)();
    job->results = &results;
    job->itemCount = 0;
    GlobalCallbacks& callbacks = GetGlobalCallbackTable();
    for (int type = 0; type < kVisibleRendererTypeCount; ++type)
        job->typeHasCallbacks[type] = !callbacks.rendererTypeCulling[type].IsEmpty();

    for (int g = 0; g < kRendererCullingSourceCount; ++g)
    {
        RendererTypeListJob::Group& group = job->groups[g];
        group.rangeCount = 0;
        group.found = nullptr;
        const uint32_t count = results.cullingOutput.visible[g].size;
        if (count == 0)
            continue;
        // One slot per visible renderer covers the case where every one of them is a hit.
        group.found = static_cast<int32_t*>(VIREL_MALLOC_ALIGNED(kMemTempJobAlloc, count * sizeof(int32_t), 16));
        group.rangeCount = BuildJobRanges(group.ranges, count, kRendererTypeListChunkSize);
        for (int r = 0; r < group.rangeCount; ++r)
        {
            group.written[r] = 0;
            job->items[job->itemCount++] = RendererTypeListJob::Item{uint8_t(g), uint8_t(r)};
        }
    }
    // With nothing visible no job is submitted, so the combine step is called directly to free the
    // job. The fence is left as it was.
    if (job->itemCount == 0)
    {
        CombineRendererTypeLists(job);
        return;
    }
    // The combine step owns the job once it is submitted and may free it at any moment, so nothing
    // here may touch the job afterwards.
    SubmitJobForEach(results.rendererTypeFence, &CollectRendererTypeChunk, job, job->itemCount,
                     &CombineRendererTypeLists);
}

// Fills the frustum planes and sets nearValue to the offset that turns a distance from the camera
// into a distance for the far plane. A point is inside a plane when the dot product with the
// normal plus the plane's distance is not negative. FillSceneCullingParameters builds the
// per-layer far planes from nearValue.
void Camera::CalculateCullingPlanes(Plane* planes, const Matrix4x4f& cullingMatrix, float& nearValue,
                                    bool useMatrixPlanes, float farDistance) const
{
    ExtractProjectionPlanes(cullingMatrix, planes);
    // With an explicitly set view matrix the transform need not match the view, so the planes
    // taken from the matrix are kept. Subtracting the far distance gives an offset to which a
    // layer's own distance can be added.
    if (!IsWorldToCameraImplicit() && !useMatrixPlanes)
    {
        nearValue = planes[kPlaneFrustumFar].distance - farDistance;
        return;
    }
    const Matrix4x4f cameraToWorld = GetCameraToWorldMatrix();
    const Vector3f axis = cameraToWorld.GetAxisZ();
    const float length = Magnitude(axis);
    // Normalising keeps the plane distances in world units when the matrix carries scale. An axis
    // too short to normalise becomes zero, which avoids a division by almost nothing.
    const Vector3f a = length > 1e-5f ? axis / length : Vector3f(0.0f, 0.0f, 0.0f);
    const Vector3f p = cameraToWorld.GetPosition();
    // The axis points backwards, so the near plane faces along -a and the far plane along a. For a
    // camera at the origin with a = (0, 0, 1), near 0.3 and far 100, the point (0, 0, -50) gives
    // 49.7 and 50, inside both.
    planes[kPlaneFrustumNear] = Plane(-a, Dot(p, a) - GetNear());
    planes[kPlaneFrustumFar] = Plane(a, -Dot(p, a));
    // The far plane's distance if it passed through the camera. For p = (0, 0, 10) and a = (0, 0,
    // 1) this is -10. A far distance of 100 then gives 90, and a layer distance of 40 gives 30.
    nearValue = -Dot(p, a);
    planes[kPlaneFrustumFar].distance += farDistance;
}

void Camera::FillSceneCullingParameters(SceneCullingParameters& parameters) const
{
    parameters.cullingMatrix = GetCullingMatrix();
    parameters.position = GetPosition();

    Plane planes[kPlaneFrustumCount];
    float nearValue = 0.0f;
    CalculateCullingPlanes(planes, parameters.cullingMatrix, nearValue, false, GetFar());

    LODParameters lod;
    lod.isOrthographic = GetOrthographic();
    lod.cameraPosition = parameters.position;
    lod.fieldOfView = GetFieldOfView();
    lod.orthoSize = GetOrthographicSize();
    lod.cameraPixelHeight = int32_t(GetPixelRect().height);
    SetCullingPlanes(parameters, lod, GetCullingMask(), planes, kPlaneFrustumCount);

    // Spherical mode passes the layer distances on as they are, zeros included. Planar mode
    // replaces a zero with the far distance and adds nearValue, since its values are plane
    // distances along the far plane's normal.
    if (m_LayerCullSpherical)
    {
        for (int layer = 0; layer < kCullingLayerCount; ++layer)
            parameters.layerCullDistances[layer] = m_LayerCullDistances[layer];
        parameters.layerCullMode = kLayerCullSpherical;
    }
    else
    {
        for (int layer = 0; layer < kCullingLayerCount; ++layer)
        {
            const float distance = m_LayerCullDistances[layer] != 0.0f ? m_LayerCullDistances[layer] : GetFar();
            parameters.layerCullDistances[layer] = nearValue + distance;
        }
        parameters.layerCullMode = kLayerCullPlanar;
    }
    parameters.layerCullNormal = planes[kPlaneFrustumFar].normal;
}

void Camera::PrepareSceneCullingParameters(const CameraCullInput& input, int renderingPath, CullResults& results)
{
    // The registry has no occlusion data without an occlusion-culling module.
    PrepareOcclusionOutput(results, nullptr);
    SceneCullingParameters& parameters = results.sceneCullingParameters;
    FillSceneCullingParameters(parameters);
    // The parameters point back into the same results, so the results must not move or be copied
    // while culling jobs use them.
    parameters.cullingOutput = &results.cullingOutput;
    parameters.userValue = input.userValue;
    parameters.cullLights = (input.flags & kCullLightsAndShadows) != 0;
    parameters.stereo = (input.flags & kCullBothStereoEyes) != 0;
    parameters.renderPath = renderingPath;
    results.cullingOutput.useOcclusion = false;
}

// Runs the pre-cull message and script event, and returns whether the cull may go on. It returns
// false if this camera was destroyed, or if it is now inactive or disabled and the flags don't
// allow for that.
bool Camera::InvokePreCull(const CameraCullInput& input)
{
    // A script may render another camera from its OnPreCull, which leaves that one current: the
    // camera being culled is rendered with what was current before.
    // The scripts may also destroy this camera, or the one that was current: both are known by
    // their ids, and nothing of this camera is read once it is gone.
    CameraRenderManager* manager = GetCameraRenderManager();
    const Camera* const current = manager != nullptr ? manager->GetCurrentCamera() : nullptr;
    const int32_t previousCameraID = current != nullptr ? current->GetInstanceID() : 0;
    CameraStackState* const previousStackState = manager != nullptr ? manager->GetCurrentStackState() : nullptr;
    const int32_t instanceID = GetInstanceID();
    // Compares only the address and the copied id, so it can be called after this camera has been
    // destroyed.
    const auto stillHere = [this, instanceID]() { return Object::IDToPointer(instanceID) == this; };
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject != nullptr)
        gameObject->SendMessage(kPreCull);
    if (stillHere())
        FireCameraScriptEvent(&CoreModuleClassCache::m_CameraFireOnPreCull, *this);
    if (manager != nullptr)
    {
        // An id of 0 stands for no current camera. A previous camera that was destroyed meanwhile
        // also becomes null, so no dangling pointer is made current again.
        Object* previous = previousCameraID != 0 ? Object::IDToPointer(previousCameraID) : nullptr;
        Camera* previousCamera =
            previous != nullptr && previous->Is<Camera>() ? static_cast<Camera*>(previous) : nullptr;
        // Done before the check on this camera, so the previous one is restored even when this one
        // is gone.
        if (manager->GetCurrentCamera() != previousCamera)
            manager->SetCurrentCamera(previousCamera, previousStackState);
    }
    if (!stillHere())
        return false;

    // Fetched again, because the scripts may have changed what was read before they ran.
    gameObject = GetGameObjectPtr();
    if ((gameObject == nullptr || !gameObject->IsActiveInHierarchy() || !GetEnabled()) &&
        (input.flags & kCullEvenIfDisabled) == 0)
        return false;
    return true;
}

void Camera::PrepareLODData(CullResults& results) const
{
    // Without a registry lodData is left untouched, and Cull passes on whatever it holds.
    LODGroupRegistry* registry = GetLODGroupRegistry();
    if (registry == nullptr)
        return;
    registry->Update();
    dynamic_array<LODGroupRegistry*> managers(kMemTempJobAlloc);
    LODGroupRegistry::CollectManagers(managers, false);
    LODCameraParameters camera;
    camera.orthographic = GetOrthographic();
    camera.position = GetPosition();
    camera.fieldOfView = GetFieldOfView();
    camera.orthographicSize = GetOrthographicSize();
    const TimeManager* time = GetTimeManager();
    const float deltaTime = time != nullptr ? time->GetDeltaTime() : 0.0f;
    // One entry per manager, in the same order. A null manager still gets an empty set, so that
    // the indices of the others don't shift.
    results.lodData.resize_initialized(managers.size());
    for (size_t i = 0; i < managers.size(); ++i)
        results.lodData[i] = managers[i] != nullptr ? managers[i]->GetCameraLODData(GetInstanceID(), camera, deltaTime)
                                                    : RenderNodeLODSet();
    registry->PurgeUnusedCameraData();
}

// Fills the results for one camera and returns early, without setting isValid, when the camera is
// already culling, can't render or is turned down after its pre-cull scripts. It waits for the
// scene culling and the type lists itself, because the scripts and callbacks it runs need both
// finished.
void Camera::Cull(const CameraCullInput& input, CullResults& results, bool sendPreCull)
{
    if (m_IsCulling)
    {
        ErrorStringObject("Recursive culling with the same camera is not possible.", GetInstanceID());
        return;
    }
    if (!IsValidToRender())
        return;
    // A shader whose programs failed while an earlier camera drew goes to the default shader
    // before this camera picks its renderers' materials.
    ProcessShaderQueues();
    if (sendPreCull && !InvokePreCull(input))
        return;
    // Raised only after the early returns above, so none of them can leave the camera marked as
    // culling.
    m_IsCulling = true;

    // Read after the pre-cull scripts, so a camera they moved or changed is culled with its new
    // values.
    PrepareSceneCullingParameters(input, ResolveRenderingPath(), results);
    SceneCullingParameters& parameters = results.sceneCullingParameters;
    // Must come before the sources are gathered, which take the registry's pointers and counts as
    // they are at that moment.
    UpdateRendererTransforms();

    RenderNodeSource sources[kRendererCullingSourceCount];
    GatherRendererSources(*this, results, sources);
    for (int k = 0; k < kRendererCullingSourceCount; ++k)
        parameters.renderers[k] = sources[k];
    AllocateVisibleLists(results, sources);
    PrepareLODData(results);
    // Points into the results' own array, which must not be resized until the culling jobs are
    // done.
    parameters.lodSets = results.lodData.data();
    parameters.lodSetCount = uint32_t(results.lodData.size());

    // A shader from the caller wins over the camera's own replacement shader, and each brings its
    // own tag. With neither, the results' fields are not written.
    if (input.replacementShader != nullptr)
    {
        results.replacementShader = input.replacementShader;
        results.replacementTag = input.replacementTag;
    }
    else if (Shader* own = GetReplacementShader())
    {
        results.replacementShader = own;
        results.replacementTag = GetShaderTagID(m_ReplacementTag);
    }

    // Set up only when lights are culled and the results don't already hold shadow data.
    if (parameters.cullLights && results.shadowCullData == nullptr)
    {
        const QualitySettings* quality = GetQualitySettingsIfLoaded();
        // Stands in when the quality settings aren't loaded.
        const QualitySetting defaults;
        const QualitySetting& level = quality != nullptr ? quality->GetCurrent() : defaults;
        // Built with placement new in raw memory, so releasing it takes an explicit destructor
        // call and a free with the same label.
        void* memory = VIREL_MALLOC(kMemTempJobAlloc, sizeof(ShadowCullData));
        results.shadowCullData = new (memory) ShadowCullData();
        // Shadows reach no further than the camera sees: a far clip of 50 with a shadow distance
        // of 150 gives 50.
        SetupShadowCullData(*this, parameters, results, level.shadowProjection, *results.shadowCullData,
                            std::min(m_FarClip, level.shadowDistance));
    }

    // The culling jobs read the registry's arrays: changes wait until the camera renders.
    SceneRendererRegistry& registry = GetSceneRendererRegistry();
    registry.SetIterating(true);
    ScheduleSceneCulling(results.rendererCullingFence, results.occlusionFence, parameters, results.cullingOutput);
    // The chunks of the per-type lists follow the visible counts.
    WaitForJobTicket(results.rendererCullingFence);
    ScheduleRendererTypeLists(results);

    GlobalCallbacks& callbacks = GetGlobalCallbackTable();
    if (parameters.cullLights)
    {
        // With such callbacks registered, the type lists are complete before the lights are
        // culled. Otherwise the list jobs may still be running during CullLights.
        if (!callbacks.lightAndParticleCulling.IsEmpty())
            WaitForJobTicket(results.rendererTypeFence);
        CullLights(*this, results);
    }

    // The visibility notifications write the renderers' settings words, which the per-type jobs
    // read: they run once those are done.
    WaitForJobTicket(results.rendererTypeFence);
    // Only the static and dynamic sources are reported here. The indices refer to the node arrays
    // in parameters.renderers, which are passed along so that a callback can resolve them.
    SceneVisibilityResult visibility;
    const IndexList& staticList = results.cullingOutput.visible[kStaticRenderers];
    const IndexList& dynamicList = results.cullingOutput.visible[kDynamicRenderers];
    visibility.staticIndices = staticList.indices;
    visibility.staticCount = int32_t(staticList.size);
    visibility.dynamicIndices = dynamicList.indices;
    visibility.dynamicCount = int32_t(dynamicList.size);
    callbacks.cullingFinished.Invoke(&visibility, parameters.renderers);

    for (size_t i = 0; i < results.willRenderObjectRenderers.size(); ++i)
    {
        // A script told before may have destroyed this renderer or its game object: only a
        // renderer its id still finds is told.
        const ListedRenderer& entry = results.willRenderObjectRenderers[i];
        // Entries with id 0 are dropped first, because StillListed would return them unchecked and
        // the cast below is valid only for a real Renderer.
        BaseRenderer* listed = entry.instanceID != 0 ? StillListed(entry) : nullptr;
        GameObject* gameObject = listed != nullptr ? static_cast<Renderer*>(listed)->GetGameObjectPtr() : nullptr;
        if (gameObject != nullptr)
            gameObject->SendMessage(kWillRenderObject);
    }
    // Held until the last message is sent, since the visible indices and node arrays were in use
    // up to the cullingFinished callbacks.
    registry.SetIterating(false);

    // The scripts may have moved renderers or the camera, so the transforms are brought up to date
    // and the view matrix is read before the type callbacks get them.
    UpdateRendererTransforms();
    Matrix4x4f worldToCamera = GetWorldToCameraMatrix();
    dynamic_array<BaseRenderer*> survivors(kMemTempAlloc);
    for (int type = 0; type < kVisibleRendererTypeCount; ++type)
    {
        // The scripts told above may have destroyed some of them.
        survivors.clear();
        // Renderers without an id pass here, unlike in the message loop above, because the
        // callbacks take BaseRenderer pointers.
        for (const ListedRenderer& listed : results.visibleRenderersByType[type])
            if (BaseRenderer* renderer = StillListed(listed))
                survivors.push_back(renderer);
        // A type whose renderers were all destroyed gets no callback, so callbacks never see an
        // empty list.
        if (!survivors.empty())
            callbacks.rendererTypeCulling[type].Invoke(survivors.data(), int(survivors.size()), &parameters,
                                                       &worldToCamera);
    }

    // The culling groups' visibility follows every cull of their camera.
    CullingGroupList::CullAndDispatch(GetInstanceID(), parameters.cullingPlanes, parameters.cullingPlaneCount,
                                      results.cullingOutput.useOcclusion ? results.occlusionHandle : nullptr);

    // Set last, so a caller can tell a finished cull from one that returned early, provided the
    // flag was clear beforehand.
    results.isValid = true;
    m_IsCulling = false;
}

// Culls with the caller's flags, always adding lights and shadows, and occlusion data if the
// camera asks for it. A disabled camera is turned down unless the caller passes
// kCullEvenIfDisabled.
void Camera::CullWithFlags(CullResults& results, uint32_t cullFlags)
{
    CameraCullInput input;
    input.camera = this;
    input.flags = cullFlags | kCullLightsAndShadows | (m_OcclusionCulling ? kCullUseOcclusionData : 0u);
    Cull(input, results, true);
}

// Culls for a render requested directly, so a disabled or inactive camera is accepted. A null
// replacement shader makes Cull fall back to the camera's own, and a null tag becomes id 0.
void Camera::CullForStandaloneRender(Shader* replacementShader, const char* replacementTag, CullResults& results)
{
    CameraCullInput input;
    input.camera = this;
    input.replacementShader = replacementShader;
    input.replacementTag = replacementTag != nullptr ? GetShaderTagID(core::string(replacementTag)) : 0;
    input.flags = kCullEvenIfDisabled | kCullLightsAndShadows | (m_OcclusionCulling ? kCullUseOcclusionData : 0u);
    Cull(input, results, true);
}
