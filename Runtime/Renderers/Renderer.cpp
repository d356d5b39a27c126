#include "Runtime/Renderers/Renderer.h"

#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Objects/TagManager.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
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

int32_t s_IdentityTransformID = 0;
} // namespace

MessageDescriptor kBecameVisible("OnBecameVisible", kSendToScripts);
MessageDescriptor kBecameInvisible("OnBecameInvisible", kSendToScripts);

Renderer::Renderer(int rendererType, MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), BaseRenderer(rendererType)
{
    SetSetting(kReflectionProbeUsage, 1);
    SetSetting(kLightProbeUsage, 1);
}

Renderer::~Renderer()
{
    ReleaseCustomProperties();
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
    ApplySettings();
}

void Renderer::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_StaticBatchInfo.subMeshCount > m_Materials.size())
        m_StaticBatchInfo.subMeshCount = uint16_t(m_Materials.size());
}

void Renderer::ApplySettings()
{
    UpdateSortingKey();
}

void Renderer::BecameVisible()
{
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
    return count == 0 ? first + index : first + std::min(index, count - 1);
}

Transform* Renderer::GetTransform() const
{
    if (m_StaticBatchInfo.subMeshCount != 0)
    {
        Object* root = Object::IDToPointer(m_StaticBatchRoot.GetInstanceID());
        if (root != nullptr && root->Is<Transform>())
            return static_cast<Transform*>(root);
        return GetIdentityTransform();
    }
    const GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
}

ShaderPropertySheet* Renderer::GetOrCreateCustomProperties()
{
    if (m_CustomProperties != nullptr && m_CustomProperties->GetRefCount() == 1)
        return m_CustomProperties;
    if (m_CustomProperties != nullptr)
    {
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
    m_CustomProperties = nullptr;
}

int32_t Renderer::GetSortingLayerID() const
{
    const TagManager* tags = GetTagManager();
    return tags != nullptr ? int32_t(tags->SortingLayerIdFromPosition(m_SortingLayer)) : 0;
}

void Renderer::SetSortingLayerAndOrder(int16_t layer, int16_t order)
{
    m_SortingLayer = layer;
    m_SortingOrder = order;
    UpdateSortingKey();
}

void Renderer::UpdateSortingKey()
{
    // No sorting group is registered in this system, so a renderer is never in one and there is
    // no group to re-evaluate it.
    m_SortingKey = PackSortingKey(m_SortingLayer, m_SortingOrder);
}

Material* Renderer::GetMaterial(int index) const
{
    if (index < 0 || index >= GetMaterialCount())
        return nullptr;
    return m_Materials[size_t(index)].Get();
}

void Renderer::SetMaterialCount(int count)
{
    if (count < 0 || count == GetMaterialCount())
        return;
    m_Materials.resize_initialized(size_t(count), PPtr<Material>(), true);
    m_StaticBatchInfo.subMeshCount = uint16_t(std::min<int>(m_StaticBatchInfo.subMeshCount, count));
}

void Renderer::SetStaticBatchInfo(const StaticBatchInfo& info)
{
    m_StaticBatchInfo = info;
    m_StaticBatchInfo.subMeshCount = uint16_t(std::min<int>(info.subMeshCount, GetMaterialCount()));
}

Material* Renderer::GetInstantiatedMaterial(int index)
{
    if (index < 0)
        return nullptr;
    Material* source = GetMaterial(index);
    // The material logs the copy made outside play mode.
    Material* own = Material::InstantiateForRenderer(source, *this);
    if (own == nullptr || own == source)
        return own;
    SetMaterialCount(std::max(GetMaterialCount(), index + 1));
    SetMaterial(own->GetInstanceID(), index);
    return own;
}
