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
    Renderer::RegisterClassType(registry);
    MeshRenderer::RegisterClassType(registry);
}
