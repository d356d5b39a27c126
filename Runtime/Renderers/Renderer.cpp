/*
 * Keeps a renderer's node in the scene registry in step with its component, game object and
 * Transform. Changes to the enabled, renderable or active state go through
 * UpdateSceneRegistration, which calls AddToScene or RemoveFromScene; these also count the scene
 * renderers of each game object, and that count switches the Transform's hierarchy-change
 * interest. Other changes write to the node only while the scene handle is valid, and AddToScene
 * fills a new node from the current state. Matrices and bounds are marked dirty and recomputed
 * later through the type updater.
 */
#include "Runtime/Renderers/Renderer.h"

#include "Runtime/Core/Containers/ProbingHashMap.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Objects/BuiltinMessages.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/TagManager.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Renderers/LODGroup.h"
#include "Runtime/Renderers/SortGroupRegistry.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <algorithm>

VIREL_IMPLEMENT_ABSTRACT_OBJECT_CLASS(Renderer, "", Renderer::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(Renderer)

namespace
{
// The event kinds the object's event callbacks receive when the renderer starts and stops
// being seen.
constexpr int kRendererBecameVisibleEvent = 0;
constexpr int kRendererBecameInvisibleEvent = 1;
constexpr uint32_t kIdentityTransformHideFlags = 125;

// Kept as an id and not as a pointer, so that GetIdentityTransform looks the object up on each
// call. It is 0 until PostInitializeClass has run and again after CleanupClass.
int32_t s_IdentityTransformID = 0;

// The renderers of each game object that are in the scene; a game object is in the map while it
// has at least one, and its Transform is then interested in the renderers' hierarchy changes.
ProbingHashMap<int32_t, int32_t>& SceneRendererCounts()
{
    static ProbingHashMap<int32_t, int32_t> s_Counts(0, -1, kMemRenderer);
    return s_Counts;
}
// The number the dispatch gave this class's hierarchy callback; -1 while none is registered, and
// SetHierarchyInterest then does nothing.
int s_HierarchySystem = -1;

void SetHierarchyInterest(GameObject* gameObject, bool on)
{
    TransformHierarchyChangeDispatch* dispatch = GetTransformHierarchyChangeDispatch();
    Virel::Component* component = gameObject != nullptr ? gameObject->GetTransformComponent() : nullptr;
    if (dispatch == nullptr || component == nullptr || s_HierarchySystem == -1)
        return;
    // Interest belongs to a slot of a Transform hierarchy and not to a renderer, so all renderers
    // of one game object share it. That is why the count decides when it is switched.
    const TransformRef slot = static_cast<Transform*>(component)->GetTransformRef();
    if (slot.hierarchy != nullptr)
        dispatch->SetSlotInterest(slot.hierarchy, int32_t(slot.index), s_HierarchySystem, on);
}

// A Transform that got another father may now belong to another scene.
void OnRendererHierarchyChanged(const TransformRef* refs, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        Transform* transform = refs[i].hierarchy->m_Transforms[refs[i].index];
        GameObject* gameObject = transform != nullptr ? transform->GetGameObjectPtr() : nullptr;
        if (gameObject == nullptr)
            continue;
        if (Renderer* renderer = gameObject->QueryComponent<Renderer>())
            renderer->UpdateNodeSceneHandle();
        // Every renderer of the moved object finds its enclosing sorting group again.
        for (size_t c = 0; c < gameObject->GetComponentCount(); ++c)
        {
            Virel::Component& component = gameObject->GetComponentAtIndex(c);
            if (component.Is<Renderer>())
                RefreshRendererSortGroup(static_cast<Renderer&>(component));
        }
    }
}

void OnLayersChangedHandler(Virel::Component* receiver, int32_t, MessageData&)
{
    // The cast holds because InitializeClass registers this handler for the Renderer type.
    static_cast<Renderer*>(receiver)->OnLayersChanged();
}
} // namespace

MessageDescriptor kBecameVisible("OnBecameVisible", kSendToScripts);
MessageDescriptor kBecameInvisible("OnBecameInvisible", kSendToScripts);
// Sent by camera culling; its bit in the game object's supported messages tells the node.
MessageDescriptor kWillRenderObject("OnWillRenderObject",
                                    kSendToScripts | kDontSendToDisabled | kUseSupportedMessageMask);

Renderer::Renderer(int rendererType, MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), BaseRenderer(rendererType)
{
    SetSetting(kReflectionProbeUsage, 1);
    SetSetting(kLightProbeUsage, 1);
}

Renderer::~Renderer()
{
    // The cleanup before delete has left the registry already. Batched deletion runs destructors
    // on the deletion thread, which must not touch the main-thread registry; on the main thread
    // leaving again changes nothing and covers a renderer destroyed without that cleanup.
    if (!CurrentThread::HasMainThread() || CurrentThread::IsMainThread())
        LeaveSceneRegistry();
    else
        AssertMsg(!IsInScene(), "A renderer was freed while the scene registry still holds it.");
    ReleaseCustomProperties();
}

int32_t Renderer::CountInScene(int32_t gameObjectInstanceId)
{
    const int32_t* count = SceneRendererCounts().Find(gameObjectInstanceId);
    return count != nullptr ? *count : 0;
}

int Renderer::GetHierarchyChangeSystem()
{
    return s_HierarchySystem;
}

void Renderer::InitializeClass()
{
    if (MessageDispatchTable* table = GetMessageDispatchTable())
        table->RegisterHandler(GetTypeStatic(), kLayersChanged, &OnLayersChangedHandler);
    // The number must be stored before renderers join the scene: AddToScene asks for interest only
    // for the first renderer of a game object, and without a system number that request is
    // dropped.
    if (TransformHierarchyChangeDispatch* dispatch = GetTransformHierarchyChangeDispatch())
        s_HierarchySystem = dispatch->AddSystem(kHierarchyChangeParent, &OnRendererHierarchyChanged);
    RegisterAnimationBindings();
}

void Renderer::PostInitializeClass()
{
    GameObject* gameObject =
        CreateGameObjectWithHideFlags("InternalIdentityTransform", true, kIdentityTransformHideFlags, {"Transform"});
    Virel::Component* transform = gameObject != nullptr ? gameObject->GetTransformComponent() : nullptr;
    s_IdentityTransformID = transform != nullptr ? transform->GetInstanceID() : 0;
}

void Renderer::CleanupClass()
{
    // The engine's cleanup destroys the objects themselves.
    s_IdentityTransformID = 0;
    ReleaseAnimationBindings();
    // The system is removed while its number is still known; the reset to -1 follows.
    if (TransformHierarchyChangeDispatch* dispatch = GetTransformHierarchyChangeDispatch())
        dispatch->RemoveSystem(s_HierarchySystem);
    s_HierarchySystem = -1;
}

Transform* Renderer::GetIdentityTransform()
{
    Object* transform = Object::IDToPointer(s_IdentityTransformID);
    return transform != nullptr ? static_cast<Transform*>(transform) : nullptr;
}

void Renderer::SmartReset()
{
    Super::SmartReset();
    SetMaterialCount(1);
}

void Renderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The loaded values reach the scene here: the renderer joins or leaves it as the flags say,
    // and the sorting key and node words are written from the settings.
    ApplySettings();
}

void Renderer::CheckConsistency()
{
    Super::CheckConsistency();
    // A stored range of 5 sub-meshes with 3 materials is cut to 3. Transfer calls this after
    // reading, when both values are known.
    if (m_StaticBatchInfo.subMeshCount > m_Materials.size())
    {
        LogMessageFormat(kLogModeError, GetInstanceID(), __FILE__, __LINE__,
                         "The static-batch range of %d sub-meshes is cut to the renderer's %d materials.",
                         int(m_StaticBatchInfo.subMeshCount), int(m_Materials.size()));
        m_StaticBatchInfo.subMeshCount = uint16_t(m_Materials.size());
    }
}

void Renderer::ApplySettings()
{
    // Registration comes first because the node written below exists only once the renderer has
    // joined. For a renderer that was already in the scene, AddToScene does not run, so the words
    // are refreshed here.
    UpdateSceneRegistration();
    UpdateSortingKey();
    if (!IsInScene())
        return;
    SceneNode& node = GetSceneRendererRegistry().GetNode(m_SceneHandle);
    // Only the two shadow bits are replaced; the LOD index and the OnWillRenderObject bit share
    // this word and must survive.
    node.flags = (node.flags & ~(3u << SceneNode::kCastShadowsShift)) |
                 (GetSetting(kCastShadows) << SceneNode::kCastShadowsShift);
    node.dynamicOccludee = uint16_t(GetSetting(kDynamicOccludee));
}

void Renderer::SetEnabled(bool enabled)
{
    m_Enabled = enabled;
    UpdateSceneRegistration();
}

void Renderer::SetRenderable(bool renderable)
{
    m_Renderable = renderable;
    UpdateSceneRegistration();
}

void Renderer::Deactivate(DeactivateOperation operation)
{
    Super::Deactivate(operation);
    if (IsInScene())
        RemoveFromScene();
    else
        GetSceneRendererRegistry().CancelPendingAddition(this);
}

void Renderer::UpdateSceneRegistration()
{
    GameObject* gameObject = GetGameObjectPtr();
    if (m_Enabled && m_Renderable && gameObject != nullptr)
    {
        // Both branches compare the wanted state with the present one, so repeated calls change
        // nothing and the count per game object moves once for each join or leave.
        const bool active = gameObject->IsActiveInHierarchy();
        if (active && !IsInScene())
            AddToScene();
        else if (!active && IsInScene())
            RemoveFromScene();
    }
    else if (IsInScene())
    {
        RemoveFromScene();
    }
}

void Renderer::AddToScene()
{
    SceneRendererRegistry& registry = GetSceneRendererRegistry();
    m_SceneHandle = registry.AddRenderer(this);
    // While the registry is iterated the request is queued: its ApplySettings adds us later.
    if (m_SceneHandle == kInvalidSceneHandle)
        return;
    SceneNode& node = registry.GetNode(m_SceneHandle);
    const GameObject* owner = GetGameObjectPtr();
    // The whole word is assigned, which clears what an earlier user of the node left there. The
    // LOD bits are therefore merged in afterwards by UpdateNodeLODData.
    node.flags = (GetSetting(kCastShadows) << SceneNode::kCastShadowsShift) |
                 WillRenderObjectFlag(owner != nullptr ? owner->GetSupportedMessages() : 0);
    node.dynamicOccludee = uint16_t(GetSetting(kDynamicOccludee));
    UpdateNodeLODData();
    // Marks the renderer as never updated, so the next RecomputeTransformInfo takes the current
    // matrix as the previous one too and no motion from an old place appears.
    m_LastTransformUpdateFrame = -1;
    if (RendererTypeUpdater* updater = GetRendererTypeUpdater())
        updater->AddTransformInterest(*this);

    GameObject* gameObject = GetGameObjectPtr();
    const int32_t key = gameObject != nullptr ? gameObject->GetInstanceID() : 0;
    // RemoveFromScene lowers the count under this remembered key, which works even when the game
    // object can no longer be asked for its id.
    m_SceneCountKey = key;
    // With two renderers on one game object the count goes to 1, where interest is switched on,
    // then to 2. On leaving it goes to 1 and then 0, and only the last step switches interest off
    // and erases the entry.
    if (int32_t* count = SceneRendererCounts().Find(key))
    {
        ++*count;
    }
    else
    {
        SceneRendererCounts().Set(key, 1);
        SetHierarchyInterest(gameObject, true);
    }
    // The hook runs when the handle, node words and count are in place, so a concrete renderer can
    // use them.
    OnAddedToScene();
    UpdateNodeSceneHandle();
}

GameObject* Renderer::GetLiveGameObject() const
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || m_SceneCountKey == 0)
        return gameObject;
    // The stored pointer may outlive its object, so it is only compared with what the id finds and
    // is not followed. With no key, as when the renderer is not counted, the pointer is returned
    // unchecked.
    return Object::IDToPointer(m_SceneCountKey) == gameObject ? gameObject : nullptr;
}

void Renderer::RemoveFromScene()
{
    // A renderer freed without being deactivated leaves here too, perhaps after its game object
    // (and with it its Transform) is gone: then only what the renderer holds itself is undone.
    GameObject* gameObject = GetLiveGameObject();
    if (gameObject != nullptr)
        if (RendererTypeUpdater* updater = GetRendererTypeUpdater())
            updater->RemoveTransformInterest(*this);
    GetSceneRendererRegistry().RemoveRenderer(m_SceneHandle);
    // The handle is cleared before any message goes out, so scripts and callbacks that ask already
    // find the renderer outside the scene.
    m_SceneHandle = kInvalidSceneHandle;
    if (GetSetting(kVisible) != 0)
    {
        if (gameObject != nullptr)
            BecameInvisible();
        else
        {
            // Without a live game object no script message can be sent, so just the visible bit
            // and the event callbacks are handled, and not through BecameInvisible, which would
            // use the stored pointer.
            SetSetting(kVisible, 0);
            Object::NotifyEventCallbacks(this, kRendererBecameInvisibleEvent);
        }
    }

    const int32_t key = m_SceneCountKey;
    m_SceneCountKey = 0;
    if (int32_t* count = SceneRendererCounts().Find(key))
    {
        if (--*count <= 0)
        {
            // The game object may be null here; SetHierarchyInterest then returns without doing
            // anything, and the map entry is still erased.
            SetHierarchyInterest(gameObject, false);
            SceneRendererCounts().Erase(key);
        }
    }
    if (gameObject != nullptr)
        OnRemovedFromScene();
}

void Renderer::LeaveSceneRegistry()
{
    // Nothing may keep pointing at a renderer that is about to go (its game object may be gone
    // first, so only the registry is told).
    SceneRendererRegistry& registry = GetSceneRendererRegistry();
    if (IsInScene())
        registry.RemoveRenderer(m_SceneHandle);
    else
        registry.CancelPendingAddition(this);
    // With the handle invalid a second call, such as the destructor's after MainThreadCleanup,
    // takes the cancelling branch and does not remove a node twice.
    m_SceneHandle = kInvalidSceneHandle;
}

void Renderer::MainThreadCleanup()
{
    // Freed without being deactivated first (unused objects unloaded, objects deleted at
    // shutdown): it leaves the scene as a deactivation would, so that no Transform keeps its
    // interest, its game object's count drops and its scripts hear that it became invisible.
    if (IsInScene())
        RemoveFromScene();
    LeaveSceneRegistry();
    // The group lists this renderer by pointer, so it has to drop the entry before the object is
    // freed.
    if (m_LODGroup != nullptr)
        m_LODGroup->RemoveRenderer(this);
    m_LODGroup = nullptr;
    Super::MainThreadCleanup();
}

void Renderer::SetLODGroup(LODGroup* group)
{
    m_LODGroup = group;
    UpdateNodeLODData();
}

void Renderer::UpdateNodeLODData()
{
    if (!IsInScene())
        return;
    SceneNode& node = GetSceneRendererRegistry().GetNode(m_SceneHandle);
    uint32_t index = 0;
    uint8_t mask = 0;
    // Without a group both values stay 0, which clears what a former group had written to the
    // node.
    if (m_LODGroup != nullptr)
        m_LODGroup->GetRecordIndexAndMask(*this, index, mask);
    node.flags = (node.flags & ~SceneNode::kLODGroupMask) | (index & SceneNode::kLODGroupMask);
    node.lodIndexMask = mask;
    node.lodDataSetIndex = 0;
}

uint32_t Renderer::WillRenderObjectFlag(uint32_t supportedMessages)
{
    // Translates the message's bit in the game object's mask into the node's own flag bit; the two
    // need not be at the same position.
    return (supportedMessages & kWillRenderObject.GetMaskBit()) != 0 ? SceneNode::kWillRenderObjectBit : 0u;
}

void Renderer::SupportedMessagesDidChange(uint32_t mask)
{
    Super::SupportedMessagesDidChange(mask);
    if (!IsInScene())
        return;
    SceneNode& node = GetSceneRendererRegistry().GetNode(m_SceneHandle);
    node.flags = (node.flags & ~SceneNode::kWillRenderObjectBit) | WillRenderObjectFlag(mask);
}

void Renderer::OnLayersChanged()
{
    if (IsInScene())
        GetSceneRendererRegistry().GetNode(m_SceneHandle).layer = GetLayer();
}

void Renderer::UpdateNodeSceneHandle()
{
    const GameObject* gameObject = GetGameObjectPtr();
    // The cast through int64_t keeps the sign, so a handle of -1 would be stored as 64 set bits.
    if (IsInScene() && gameObject != nullptr)
        GetSceneRendererRegistry().GetNode(m_SceneHandle).sceneMask = uint64_t(int64_t(gameObject->GetSceneHandle()));
}

void Renderer::MarkTransformDataDirtyIfInScene()
{
    RendererTypeUpdater* updater = GetRendererTypeUpdater();
    if (IsInScene() && updater != nullptr)
        updater->MarkTransformDataDirty(*this);
}

const TransformInfo& Renderer::GetUpdatedTransformData()
{
    // Without an updater the values stored last are returned as they are.
    if (RendererTypeUpdater* updater = GetRendererTypeUpdater())
        updater->UpdateRendererIfNeeded(*this, GetSceneRendererRegistry());
    return m_TransformInfo;
}

AABB Renderer::GetWorldAABB()
{
    return GetUpdatedTransformData().worldAABB;
}

AABB Renderer::GetLocalAABB()
{
    return GetUpdatedTransformData().localAABB;
}

void Renderer::SetLocalAABB(const AABB& bounds)
{
    m_TransformInfo.localAABB = bounds;
    // The world box still belongs to the old local box until the updater recomputes it;
    // GetWorldAABB asks for that first.
    MarkTransformDataDirtyIfInScene();
}

void Renderer::RecomputeTransformInfo(const TransformRef& slot, const RendererTransformJobData& job)
{
    TransformRef placedBy = slot;
    // The changed slot is that of the renderer's own game object, but a batched renderer is placed
    // by its batch root or the identity Transform. The given slot is kept only when GetTransform
    // finds neither.
    if (m_StaticBatchInfo.subMeshCount != 0)
    {
        if (const Transform* transform = GetTransform())
            placedBy = transform->GetTransformRef();
    }
    if (placedBy.hierarchy == nullptr)
        return;
    Matrix4x4f world;
    TransformHierarchy::CalculateLocalToWorldMatrix(placedBy.hierarchy, int32_t(placedBy.index), world);
    // The previous matrix moves on only at the first recompute of a frame. If frame 6 ended with
    // matrix A and frame 7 recomputes with B and then C, the previous matrix stays A while the
    // current one becomes C.
    if (job.frame != m_LastTransformUpdateFrame)
    {
        // A renderer that just joined has no earlier place to move from.
        m_TransformInfo.prevWorldMatrix = m_LastTransformUpdateFrame == -1 ? world : m_TransformInfo.worldMatrix;
        m_LastTransformUpdateFrame = job.frame;
    }
    // Stored only after the block above has read the old value as the previous matrix.
    m_TransformInfo.worldMatrix = world;
    m_TransformInfo.transformType = FilterTransformType(
        int32_t(TransformHierarchy::GetWorldTransformType(placedBy.hierarchy, int32_t(placedBy.index))));
    TransformAABB(m_TransformInfo.localAABB, world, m_TransformInfo.worldAABB);
    // The bounds array is indexed by scene handle, so a renderer outside the scene, whose handle
    // is -1, has no slot to write.
    if (job.worldBounds != nullptr && m_SceneHandle != kInvalidSceneHandle)
        job.worldBounds[m_SceneHandle] = m_TransformInfo.worldAABB;
}

void Renderer::BecameVisible()
{
    // The bit changes before anyone is told, so a callback or script that asks already sees the
    // new state.
    SetSetting(kVisible, 1);
    Object::NotifyEventCallbacks(this, kRendererBecameVisibleEvent);
    if (GetGameObjectPtr() != nullptr)
        SendMessage(kBecameVisible);
}

void Renderer::BecameInvisible()
{
    SetSetting(kVisible, 0);
    if (GetGameObjectPtr() != nullptr)
        SendMessage(kBecameInvisible);
    Object::NotifyEventCallbacks(this, kRendererBecameInvisibleEvent);
}

int Renderer::GetLayer() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? int(gameObject->GetLayer()) : 0;
}

int Renderer::GetSubMeshIndexForMaterial(int index) const
{
    const int first = m_StaticBatchInfo.firstSubMesh;
    const int count = m_StaticBatchInfo.subMeshCount;
    // For a range that starts at 4 and has 3 sub-meshes, materials 0, 1, 2 and 5 give 4, 5, 6 and
    // 6. A count of 0 means no batch range, so the index is added without a limit.
    return count == 0 ? first + index : first + std::min(index, count - 1);
}

Transform* Renderer::GetTransform() const
{
    if (m_StaticBatchInfo.subMeshCount != 0)
    {
        Object* root = Object::IDToPointer(m_StaticBatchRoot.GetInstanceID());
        // The id is looked up as a plain object, so its type is checked before the cast; a root
        // that is absent or of another type leads to the identity Transform.
        if (root != nullptr && root->Is<Transform>())
            return static_cast<Transform*>(root);
        return GetIdentityTransform();
    }
    const GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
}

ShaderPropertySheet* Renderer::GetOrCreateCustomProperties()
{
    // A sheet held by this renderer alone can be changed in place. Callers should ask again before
    // each round of changes, because a sheet returned earlier may have gained another holder
    // since.
    if (m_CustomProperties != nullptr && m_CustomProperties->IsUnique())
        return m_CustomProperties;
    if (m_CustomProperties != nullptr)
    {
        // The copy is made before this renderer gives up its reference to the shared sheet. The
        // other holders keep the old sheet and do not see later overrides.
        ShaderPropertySheet* copy = VIREL_NEW(ShaderPropertySheet, kMemShader)(*m_CustomProperties, kMemShader);
        m_CustomProperties->Release();
        m_CustomProperties = copy;
        return copy;
    }
    m_CustomProperties = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    return m_CustomProperties;
}

void Renderer::ReleaseCustomProperties()
{
    if (m_CustomProperties == nullptr)
        return;
    m_CustomProperties->Release();
    // Cleared so that a second call does nothing and GetOrCreateCustomProperties starts with an
    // empty sheet.
    m_CustomProperties = nullptr;
}

int32_t Renderer::GetSortingLayerID() const
{
    const TagManager* tags = GetTagManager();
    // The field holds a position in the layer list and not an id, so the result follows the
    // current list and can differ from the stored id.
    return tags != nullptr ? int32_t(tags->SortingLayerIdFromPosition(m_SortingLayer)) : 0;
}

void Renderer::SetSortingLayerAndOrder(int16_t layer, int16_t order)
{
    m_SortingLayer = layer;
    m_SortingOrder = order;
    // Both values are set before this virtual call, so an override sees the new pair and the key
    // is packed once.
    UpdateSortingKey();
}

void Renderer::UpdateSortingKey()
{
    m_SortingKey = PackSortingKey(m_SortingLayer, m_SortingOrder);
    // A renderer in a group makes the group sort it again.
    if (GetSortingGroupID(0) != kNoSortGroup)
        RefreshRendererSortGroup(*this);
}

Material* Renderer::GetMaterial(int index) const
{
    if (index < 0 || index >= GetMaterialCount())
        return nullptr;
    return m_Materials[size_t(index)].Get();
}

void Renderer::SetMaterialCount(int count)
{
    // A negative count is ignored, and an unchanged one does not mark the transform data dirty.
    if (count < 0 || count == GetMaterialCount())
        return;
    m_Materials.resize_initialized(size_t(count), PPtr<Material>(), true);
    // Going from 4 slots to 2 cuts a range of 3 to 2. Growing again to 5 leaves it at 2, since the
    // lost part is not remembered.
    m_StaticBatchInfo.subMeshCount = uint16_t(std::min<int>(m_StaticBatchInfo.subMeshCount, count));
    // Bounds that depend on the sub-mesh range are recomputed.
    MarkTransformDataDirtyIfInScene();
}

void Renderer::ClearStaticBatchInfo()
{
    // A sub-mesh count of 0 makes GetTransform return the game object's own Transform again. The
    // batch root reference stays set but is not consulted there while the count is 0.
    m_StaticBatchInfo = StaticBatchInfo();
    MarkTransformDataDirtyIfInScene();
}

void Renderer::SetStaticBatchInfo(const StaticBatchInfo& info)
{
    m_StaticBatchInfo = info;
    // Keeps the range within the material slots, so the material list should have its final size
    // before this call; slots added later do not widen the range.
    m_StaticBatchInfo.subMeshCount = uint16_t(std::min<int>(info.subMeshCount, GetMaterialCount()));
    MarkTransformDataDirtyIfInScene();
}

Material* Renderer::GetInstantiatedMaterial(int index)
{
    if (index < 0)
        return nullptr;
    Material* source = GetMaterial(index);
    // The material logs the copy made outside play mode.
    Material* own = Material::InstantiateForRenderer(source, *this);
    // Getting the source back means that the slot needs no new copy, so the list is left as it is.
    if (own == nullptr || own == source)
        return own;
    // The list must cover the index before SetMaterial, which does not check it. With 2 slots and
    // index 4 it grows to 5; with 6 slots it keeps its size.
    SetMaterialCount(std::max(GetMaterialCount(), index + 1));
    SetMaterial(own->GetInstanceID(), index);
    return own;
}
