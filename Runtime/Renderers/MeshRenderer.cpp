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

void RegisterRendererClasses(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.postInitializer = &Renderer::PostInitializeClass;
    callbacks.cleanup = &Renderer::CleanupClass;
    Renderer::RegisterClassType(registry, callbacks);
    RegisterMessage(kBecameVisible);
    RegisterMessage(kBecameInvisible);
    MeshRenderer::RegisterClassType(registry);
}
