#include "Runtime/Renderers/MeshRenderer.h"

#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

VIREL_IMPLEMENT_OBJECT_CLASS(MeshRenderer, "", MeshRenderer::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(MeshRenderer)

MeshRenderer::MeshRenderer(MemoryLabel label, ObjectCreationMode mode) : Super(kRendererType, label, mode) {}

MeshRenderer::~MeshRenderer() = default;

namespace
{
// The update function of the mesh renderers: for each changed Transform, the mesh renderer of
// its game object.
void UpdateMeshRendererTransforms(void* jobData, uint32_t, const TransformRef* slots, const uint64_t*, uint32_t count)
{
    const RendererTransformJobData& job = *static_cast<const RendererTransformJobData*>(jobData);
    for (uint32_t i = 0; i < count; ++i)
    {
        const Transform* transform = slots[i].hierarchy->m_Transforms[slots[i].index];
        const GameObject* gameObject = transform != nullptr ? transform->GetGameObjectPtr() : nullptr;
        if (MeshRenderer* renderer = gameObject != nullptr ? gameObject->QueryComponent<MeshRenderer>() : nullptr)
            renderer->RecomputeTransformInfo(slots[i], job);
    }
}
} // namespace

void MeshRenderer::InitializeClass()
{
    if (RendererTypeUpdater* updater = GetRendererTypeUpdater())
        updater->RegisterType(kRendererType, &UpdateMeshRendererTransforms, &CreateRendererTransformJobData,
                              &CreateSingleRendererTransformJobData, &ReleaseRendererTransformJobData);
}

void RegisterRendererClasses(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &Renderer::InitializeClass;
    callbacks.postInitializer = &Renderer::PostInitializeClass;
    callbacks.cleanup = &Renderer::CleanupClass;
    Renderer::RegisterClassType(registry, callbacks);
    RegisterMessage(kBecameVisible);
    RegisterMessage(kBecameInvisible);
    TypeCallbacks meshCallbacks;
    meshCallbacks.initializer = &MeshRenderer::InitializeClass;
    MeshRenderer::RegisterClassType(registry, meshCallbacks);
}
