/*
 * Keeps camera ids in depth-ordered lists and walks them to cull and render each camera, stack by
 * stack. During the walk the current id, the stack state and the rendering record are set before
 * each camera is culled, so that code called from it sees the right camera. Scripts may add,
 * remove or destroy cameras meanwhile, so list changes are queued while m_IsRendering is set and
 * replayed afterwards, and ids are resolved again after calls that can run scripts. A configured
 * custom pipeline takes over the on-screen walk. The rest maintains the OnRenderObject list, the
 * projectors, and the hooks and record that tie cameras to render textures.
 */
#include "Runtime/Camera/CameraRenderManager.h"

#include "Runtime/Camera/ReflectionProbes.h"

#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/CameraCulling.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraMath.h"
#include "Runtime/Camera/CameraStack.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceResetCallbacks.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/RenderNodes/IntermediateRenderer.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/RendererTypeUpdater.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Shaders/GrabTextures.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderingCameraRecord.h"

namespace
{
CameraRenderManager* s_Manager = nullptr;
CameraRenderCallback s_OnScreenOverlay = nullptr;

// The flags of the walk's calls: no extra culling flags (a camera disabled while it is culled is
// not culled further), and a render that binds the camera's target and viewport itself.
constexpr uint32_t kWalkCullFlags = 0;
constexpr uint32_t kWalkRenderFlags = kRenderFlagSetupTarget;
// The depth-texture mode bit of a camera that renders motion vectors.
constexpr int32_t kDepthTextureModeMotionVectors = 1 << 2;

Camera* ResolveCamera(int32_t instanceID)
{
    // Zero is the id for no camera, as used by m_CurrentCameraID.
    if (instanceID == 0)
        return nullptr;
    Object* object = Object::IDToPointer(instanceID);
    // The type is checked before the cast, since an id by itself does not say what kind of object
    // it names.
    return object != nullptr && object->Is<Camera>() ? static_cast<Camera*>(object) : nullptr;
}

// What the layers below learn of the camera: its rectangles, sizes, format and targets now.
void FillRenderingCameraRecord(const Camera& camera, const CameraStackState* stack)
{
    // The record is built afresh and set as a whole, so nothing of the camera recorded before
    // carries over.
    RenderingCameraRecord record;
    // A raw pointer is kept, which is why the walk clears the record once the camera is done.
    record.camera = &camera;
    record.rendering = camera.IsRendering();
    record.pixelRect = camera.GetPixelRect();
    const RenderTexture* target = camera.GetTargetTexture();
    for (int eye = 0; eye < 2; ++eye)
        record.eyeViewportRects[eye] = camera.GetEffectiveViewportRect(target, eye);
    const Rectf targetRect = camera.GetRenderTargetRect(camera.UsesStereoRendering());
    record.targetWidth = static_cast<int32_t>(targetRect.width);
    record.targetHeight = static_cast<int32_t>(targetRect.height);
    record.hasTargetTexture = target != nullptr;
    record.targetTextureWidth = target != nullptr ? target->GetDataWidth() : 0;
    record.targetTextureHeight = target != nullptr ? target->GetDataHeight() : 0;
    record.colorFormat = GetCameraColorFormat(camera.GetAllowHDR());
    // Only a camera drawing both eyes at once shares the target between them.
    record.stereoMode = camera.UsesStereoRendering() && IsGfxDevicePresent() ? GetGfxDevice().GetStereoMode() : 0;
    // Slots 0 and 1 are not filled here. The stack's targets go in first because the camera's own
    // then replace slots 2 to 4; the other order would lose them.
    for (int type = 2; type < RenderingCameraRecord::kBuiltinTargetCount; ++type)
        record.builtinTargets[type] = stack != nullptr ? stack->GetBuiltin(type) : nullptr;
    record.builtinTargets[2] = camera.GetCurrentTargetTexture();
    record.builtinTargets[3] = camera.GetDepthTexture();
    record.builtinTargets[4] = camera.GetDepthNormalsTexture();
    SetRenderingCameraRecord(record);
}

// The frame's one-frame draws: the global list every camera culls, and every camera's own.
void ResetIntermediateRenderersCallback()
{
    GetSceneRendererRegistry().ResetIntermediateRenderers();
    if (PerCameraIntermediateRenderers* perCamera = GetPerCameraIntermediateRenderers())
        perCamera->ClearAll();
}

bool IsLinkEmpty(const BehaviourListLink& head)
{
    // The list is circular with the head as its sentinel, so an empty list is a head that points
    // to itself.
    return head.next == &head;
}

void LinkAtEnd(BehaviourListLink& head, BehaviourListLink& node)
{
    // The node must be out of any other list by now: its old links are overwritten, and its former
    // neighbours would still point to it.
    node.prev = head.prev;
    node.next = &head;
    // The old last node is reached through head.prev, so it has to be linked before head.prev
    // moves on to the new node.
    head.prev->next = &node;
    head.prev = &node;
}
} // namespace

CameraRenderManager::CameraRenderManager()
{
    // Pointing the head at itself makes an empty circular list, so linking and unlinking need no
    // null checks.
    m_OnRenderObjectBehaviours.prev = &m_OnRenderObjectBehaviours;
    m_OnRenderObjectBehaviours.next = &m_OnRenderObjectBehaviours;
}

CameraRenderManager::~CameraRenderManager()
{
    // The behaviours outlive the manager at shutdown: their links are cleared so that leaving
    // their managers later unlinks nothing.
    BehaviourListLink* link = m_OnRenderObjectBehaviours.next;
    while (link != &m_OnRenderObjectBehaviours)
    {
        // The successor is read before the links are cleared, or the walk would lose its way after
        // the first node.
        BehaviourListLink* next = link->next;
        link->prev = nullptr;
        link->next = nullptr;
        link = next;
    }
    m_OnRenderObjectBehaviours.prev = &m_OnRenderObjectBehaviours;
    m_OnRenderObjectBehaviours.next = &m_OnRenderObjectBehaviours;
}

void CameraRenderManager::AddCamera(Camera* camera)
{
    if (camera == nullptr)
        return;
    const int32_t id = camera->GetInstanceID();
    if (m_IsRendering)
    {
        // The latest request wins: a removal queued earlier in the same walk is cancelled. An id
        // queued twice still ends up listed once, since each replayed addition takes it out first.
        m_PendingRemovals.remove(id);
        m_PendingAdditions.push_back(id);
        return;
    }
    // Taking the id out of both lists first makes a repeated addition a move: the camera gets a
    // new place for its present depth, or changes lists if its target texture was set or cleared.
    m_OnScreenCameras.remove(id);
    m_OffScreenCameras.remove(id);
    m_PendingAdditions.remove(id);
    m_PendingRemovals.remove(id);

    CameraList& list = camera->GetTargetTexture() != nullptr ? m_OffScreenCameras : m_OnScreenCameras;
    const float depth = camera->GetDepth();
    CameraList::iterator place = list.begin();
    for (; place != list.end(); ++place)
    {
        const Camera* listed = ResolveCamera(*place);
        // The strict comparison keeps cameras of equal depth in the order they were added: with
        // depths 0, 1, 2 listed, a new camera of depth 1 goes in just before the 2. Ids that no
        // longer resolve are passed over.
        if (listed != nullptr && listed->GetDepth() > depth)
            break;
    }
    list.insert(place, id);
}

void CameraRenderManager::RemoveCamera(Camera* camera)
{
    if (camera == nullptr)
        return;
    RemoveCameraID(camera->GetInstanceID());
}

void CameraRenderManager::RemoveCameraID(int32_t id)
{
    // Clearing the id from both queues first means the last request counts and a removal is queued
    // only once.
    m_PendingAdditions.remove(id);
    m_PendingRemovals.remove(id);
    if (m_IsRendering)
    {
        m_PendingRemovals.push_back(id);
        return;
    }
    m_OnScreenCameras.remove(id);
    m_OffScreenCameras.remove(id);
    // The front of the on-screen list is the camera of lowest depth; with no on-screen camera
    // left, the id becomes 0 and no camera is current.
    if (id == m_CurrentCameraID)
        m_CurrentCameraID = m_OnScreenCameras.empty() ? 0 : m_OnScreenCameras.front();
}

void CameraRenderManager::ApplyPendingChanges()
{
    // Each pass walks a detached copy: the calls edit the pending lists themselves.
    CameraList removals;
    // m_IsRendering must be off by now, or the calls below would merely queue every id again.
    removals.swap(m_PendingRemovals);
    // A camera destroyed while rendering no longer resolves, yet its id must still leave the
    // lists, or every later walk would step over it again.
    for (const int32_t id : removals)
        RemoveCameraID(id);

    CameraList additions;
    additions.swap(m_PendingAdditions);
    for (const int32_t id : additions)
    {
        // A camera destroyed while its addition waited is dropped here. For the others, list and
        // place follow from the target and depth they have now, not from those at the time of the
        // request.
        if (Camera* camera = ResolveCamera(id))
            AddCamera(camera);
    }
}

void CameraRenderManager::RenderCameraList(const CameraList& cameras, bool onScreen, int32_t displayIndex,
                                           CameraRenderCallback callback)
{
    // Set before anything can call out to scripts, so that from here on additions and removals are
    // queued.
    m_IsRendering = true;
    dynamic_array<CameraStack> stacks(kMemTempAlloc);
    // From here the walk follows the ids held by the stacks rather than the manager's list.
    BuildCameraStacks(cameras, stacks);

    for (size_t s = 0; s < stacks.size(); ++s)
    {
        CameraStackState stackState;
        // This points at a local of the loop body, so it is set back to null before the body ends.
        m_CurrentStackState = &stackState;
        // The second argument is true only for the first stack of this walk.
        stackState.BeginStack(stacks[s], s == 0);
        for (const int32_t id : stacks[s].cameraIDs)
        {
            Camera* camera = ResolveCamera(id);
            // An earlier camera's scripts may have destroyed or disabled this one since the stacks
            // were built, so both are tested at its turn.
            if (camera == nullptr || !camera->GetEnabled())
                continue;
            // The display matters only to on-screen cameras; those that draw into textures are
            // rendered whatever display they name.
            if (onScreen && (camera->GetTargetDisplay() != displayIndex || !IsPlayerDisplayActive(displayIndex)))
                continue;

            GetSceneRendererRegistry().BeginCameraRender();
            stackState.currentCamera = camera;
            // The id and the record are set before culling, because code that runs during it may
            // ask for the current camera.
            m_CurrentCameraID = id;
            FillRenderingCameraRecord(*camera, &stackState);

            // Scripts run inside culling and rendering may destroy the camera: it is looked up
            // again after each call.
            // A stereo camera is drawn eye by eye by its stereo device; without one it is not
            // drawn this frame.
            if (!(onScreen && camera->UsesStereoRendering()))
            {
                CullResults results;
                if (camera->GetEnabled())
                {
                    camera->CullWithFlags(results, kWalkCullFlags);
                    camera = ResolveCamera(id);
                    // Culling can run scripts that destroy or disable the camera, and its results
                    // are then dropped unrendered.
                    if (camera != nullptr && camera->GetEnabled())
                    {
                        camera->UpdateVelocity();
                        camera->RenderWithDefaultFunction(results, GetGlobalShaderProperties(), kWalkRenderFlags,
                                                          callback);
                    }
                }
            }
            // From here on only the id is used: rendering may have destroyed the camera, and the
            // pointer would dangle.
            ClearRenderingCameraRecord();
            ClearCameraIntermediateRenderers(id);
            // Renderers added or removed while this camera walked the scene take their place
            // before the next camera culls.
            GetSceneRendererRegistry().ApplyPendingChanges();
        }
        // The stack is ended while its textures still exist; only then are they released.
        stackState.EndStack();
        stackState.ReleaseTextures();
        m_CurrentStackState = nullptr;
    }

    // The flag has to go off before the pending changes are applied, or they would go straight
    // back into the queues. The current camera id is left at the last camera walked.
    m_IsRendering = false;
    ApplyPendingChanges();
}

void CameraRenderManager::RenderTextureCameras()
{
    RenderCameraList(m_OffScreenCameras, false, 0, nullptr);
    // The walk is over by now and m_IsRendering is off, so a camera added or removed during the
    // probes' update changes the lists at once.
    if (ReflectionProbes* probes = GetReflectionProbes())
        probes->FrameUpdate();
}

void CameraRenderManager::RenderCameras(int32_t displayIndex, CameraRenderCallback callback)
{
    // When the pipeline takes the display, neither the callback nor the overlay is called from
    // here.
    if (RenderWithCustomPipeline(displayIndex))
        return;
    // A callback given by the caller takes the place of the installed overlay; the two are not
    // combined.
    RenderCameraList(m_OnScreenCameras, true, displayIndex, callback != nullptr ? callback : s_OnScreenOverlay);
}

bool CameraRenderManager::RenderWithCustomPipeline(int32_t displayIndex)
{
    const CameraCustomPipelineHooks* pipeline = &GetCameraCustomPipelineHooks();
    if (pipeline->isConfigured == nullptr || !pipeline->isConfigured())
        return false;
    // The pipeline decides itself what a disabled camera does.
    dynamic_array<Camera*> cameras(kMemTempAlloc);
    // For an inactive display the pipeline is still called, with no cameras, and the method still
    // returns true, so the built-in walk does not run instead.
    if (IsPlayerDisplayActive(displayIndex))
    {
        for (const int32_t id : m_OnScreenCameras)
        {
            Camera* camera = ResolveCamera(id);
            if (camera != nullptr && camera->GetTargetDisplay() == displayIndex)
                cameras.push_back(camera);
        }
    }
    GetSceneRendererRegistry().BeginCameraRender();
    // The pipeline culls itself: the shaders queued since the last camera are dealt with first.
    ProcessShaderQueues();
    // m_IsRendering stays off here, so cameras added or removed by the pipeline change the lists
    // at once. The array was collected beforehand and does not follow such changes.
    pipeline->render(cameras.data(), cameras.size());
    GetSceneRendererRegistry().ApplyPendingChanges();
    return true;
}

Camera* CameraRenderManager::GetCurrentCamera() const
{
    // The id is resolved on each call, so a camera destroyed in the meantime comes back as null
    // instead of a stale pointer.
    return ResolveCamera(m_CurrentCameraID);
}

void CameraRenderManager::SetCurrentCamera(Camera* camera, CameraStackState* stackState)
{
    m_CurrentCameraID = camera != nullptr ? camera->GetInstanceID() : 0;
    // The manager only borrows the stack state; the caller must replace or clear it before that
    // object goes away.
    m_CurrentStackState = stackState;
    if (camera != nullptr)
        FillRenderingCameraRecord(*camera, stackState);
    else
        ClearRenderingCameraRecord();
}

void CameraRenderManager::AddOnRenderObjectBehaviour(BehaviourListNode& node)
{
    // The node may already be linked here or elsewhere, and LinkAtEnd requires a free one. Adding
    // a listed behaviour again therefore moves it to the end.
    node.RemoveFromList();
    LinkAtEnd(m_OnRenderObjectBehaviours, node);
}

void CameraRenderManager::InvokeOnRenderObjectCallbacks()
{
    BehaviourListLink& head = m_OnRenderObjectBehaviours;
    // An empty list must leave here: the splice below would otherwise copy the head's links to
    // itself into the local list, which would then not look empty.
    if (IsLinkEmpty(head))
        return;
    // The pass takes the whole list: a behaviour goes back to the manager's list just before it
    // is called, so behaviours linked in during the pass land behind it and wait for the next.
    BehaviourListLink pass;
    pass.next = head.next;
    pass.prev = head.prev;
    // The first and last nodes still point at the old head, so both are turned to the local one
    // before the old head is emptied.
    pass.next->prev = &pass;
    pass.prev->next = &pass;
    head.next = &head;
    head.prev = &head;
    while (!IsLinkEmpty(pass))
    {
        BehaviourListNode& node = *static_cast<BehaviourListNode*>(pass.next);
        node.RemoveFromList();
        // With A and B listed, if A's call links C, the list reads A, C and then A, C, B once B's
        // turn comes. C was not in the pass, so it is not called this time.
        LinkAtEnd(head, node);
        // The node is not touched after this call, so the behaviour may unlink or destroy itself
        // in it; the loop starts again from the local head.
        static_cast<MonoBehaviour*>(node.owner)->CallOnRenderObject();
    }
}

size_t CameraRenderManager::GetCameraCount() const
{
    size_t count = 0;
    for (const CameraList* list : {&m_OnScreenCameras, &m_OffScreenCameras})
        for (const int32_t id : *list)
            count += ResolveCamera(id) != nullptr ? 1 : 0;
    return count;
}

void CameraRenderManager::CollectCameras(dynamic_array<Camera*>& out) const
{
    for (const CameraList* list : {&m_OnScreenCameras, &m_OffScreenCameras})
        for (const int32_t id : *list)
            if (Camera* camera = ResolveCamera(id))
                out.push_back(camera);
}

bool CameraRenderManager::AnyCameraNeedsMotionVectors() const
{
    for (const CameraList* list : {&m_OnScreenCameras, &m_OffScreenCameras})
    {
        for (const int32_t id : *list)
        {
            const Camera* camera = ResolveCamera(id);
            // The mode is a set of bits and only bit 2 counts: mode 5 (4 + 1) passes, mode 3 (2 +
            // 1) does not.
            if (camera != nullptr && camera->GetEnabled() &&
                (camera->GetDepthTextureMode() & kDepthTextureModeMotionVectors))
                return true;
        }
    }
    return false;
}

void CameraRenderManager::StorePreviousViewProjection()
{
    for (const CameraList* list : {&m_OnScreenCameras, &m_OffScreenCameras})
    {
        for (const int32_t id : *list)
        {
            // The enabled state is not tested, so a listed camera that is disabled has its
            // matrices carried over too.
            if (Camera* camera = ResolveCamera(id))
                camera->StorePreviousViewProjection();
        }
    }
}

void CameraRenderManager::ResetAspectOfOnScreenCameras()
{
    // Only this list is walked because a change of screen size does not alter the rectangle of a
    // camera that draws into a texture.
    for (const int32_t id : m_OnScreenCameras)
    {
        Camera* camera = ResolveCamera(id);
        if (camera != nullptr)
            camera->ResetAspectIfImplicit();
    }
}

void CameraRenderManager::ClearIntermediateRenderersInBatchMode()
{
    if (PerCameraIntermediateRenderers* perCamera = GetPerCameraIntermediateRenderers())
        perCamera->ClearAll();
}

CameraRenderManager* GetCameraRenderManager()
{
    return s_Manager;
}

void CreateCameraRenderManager()
{
    // A second call keeps the existing manager and does not register the reset callback again.
    if (s_Manager != nullptr)
        return;
    s_Manager = VIREL_NEW(CameraRenderManager, kMemCamera)();
    GetGfxDeviceResetCallbacks().Register(&ResetIntermediateRenderersCallback);
}

void DestroyCameraRenderManager()
{
    if (s_Manager == nullptr)
        return;
    // The callback is unregistered first, so a device reset can no longer reach it once the
    // manager is being taken down.
    GetGfxDeviceResetCallbacks().Unregister(&ResetIntermediateRenderersCallback);
    // The record may still hold a camera and a stack's targets, and no walk will clear it after
    // this.
    ClearRenderingCameraRecord();
    VIREL_DELETE(s_Manager, kMemCamera);
    s_Manager = nullptr;
}

void PreRenderSceneUpdate()
{
    // Particle systems would finish their pending updates first; this engine has no particle
    // module.
    UpdateRenderersBeforeRendering();
    // The hook is optional; without it, lights are simply not synchronised here.
    if (GetCameraLightCullingHooks().syncChangedLights != nullptr)
        GetCameraLightCullingHooks().syncChangedLights();
}

void ClearCameraIntermediateRenderers(int32_t cameraInstanceID)
{
    if (PerCameraIntermediateRenderers* perCamera = GetPerCameraIntermediateRenderers())
        perCamera->Clear(cameraInstanceID);
}

void RefreshRenderingCameraRecord(const Camera& camera)
{
    const RenderingCameraRecord* record = GetRenderingCameraRecord();
    // Cameras are compared by address, so a change to some other camera cannot overwrite the
    // record of the one being rendered.
    if (record == nullptr || record->camera != &camera)
        return;
    // The stack state in use is passed along, because filling the record without it would blank
    // the stack's built-in targets.
    FillRenderingCameraRecord(camera, s_Manager != nullptr ? s_Manager->GetCurrentStackState() : nullptr);
}

void RefreshRenderingCameraRecordOfStack(const CameraStackState& stack)
{
    // Only the stack being rendered feeds the record; a change to any other stack has nothing to
    // update.
    if (s_Manager == nullptr || s_Manager->GetCurrentStackState() != &stack)
        return;
    if (const Camera* camera = s_Manager->GetCurrentCamera())
        RefreshRenderingCameraRecord(*camera);
}

void SetOnScreenCameraOverlay(CameraRenderCallback overlay)
{
    s_OnScreenOverlay = overlay;
}

CameraRenderCallback GetOnScreenCameraOverlay()
{
    return s_OnScreenOverlay;
}

VIREL_DEFINE_HOOK_TABLE(CameraCustomPipelineHooks, kHookTableRequired, VIREL_HOOK_SLOT(isConfigured),
                        VIREL_HOOK_SLOT(render))

namespace
{
void CameraTargetDestroyed(RenderTexture& texture)
{
    Camera::OnRenderTextureReleased(texture);
}

void CameraSurfaceReleased(RenderSurfaceBase* surface, RenderTexture* owner)
{
    Camera::OnRenderBufferReleased(surface, owner);
}

} // namespace

// The table is handed over by address and recognised by that address on removal, so it has to be
// this one object with static lifetime.
const RenderTextureCameraHooks kCameraTextureHooks = {&CameraSurfaceReleased, &CameraTargetDestroyed};

void InstallCameraTextureHooks()
{
    SetRenderTextureCameraHooks(&kCameraTextureHooks);
}

void RemoveCameraTextureHooks()
{
    // The hooks are cleared only while this table is the installed one, so a table set by someone
    // else in the meantime stays.
    if (&GetRenderTextureCameraHooks() == &kCameraTextureHooks)
        SetRenderTextureCameraHooks(nullptr);
}

void CameraRenderManager::AddProjector(int32_t key, const Projector& projector)
{
    // The search finds the first entry whose key is not below the given one, which is either the
    // match or the place to insert. With keys 2, 5, 9, adding 5 replaces that entry's projector
    // and adding 7 inserts before the 9.
    auto it = std::lower_bound(m_Projectors.begin(), m_Projectors.end(), key,
                               [](const ProjectorEntry& entry, int32_t k) { return entry.first < k; });
    if (it != m_Projectors.end() && it->first == key)
        it->second = &projector;
    else
        m_Projectors.insert(it, ProjectorEntry(key, &projector));
}

void CameraRenderManager::RemoveProjector(int32_t key)
{
    auto it = std::lower_bound(m_Projectors.begin(), m_Projectors.end(), key,
                               [](const ProjectorEntry& entry, int32_t k) { return entry.first < k; });
    // The search may stop at the next higher key, so the key is compared before erasing; removing
    // an unknown key changes nothing.
    if (it != m_Projectors.end() && it->first == key)
        m_Projectors.erase(it);
}
