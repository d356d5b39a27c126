#include "Runtime/Meshes/MeshDrawing.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Meshes/PreparedMeshBuffers.h"

namespace
{
void ApplyNodeProperties(GfxDevice& device, const RenderNode& node)
{
    if (node.sharedProperties != nullptr)
        device.ApplySharedShaderProperties(node.sharedProperties);
}
} // namespace

void DrawMeshRenderNode(const RenderNode& node, uint32_t subMesh, uint32_t channelMask)
{
    const PreparedMeshBuffers* prepared = static_cast<const PreparedMeshBuffers*>(node.rendererData);
    if (prepared == nullptr)
        return;
    MeshBufferSet set;
    GfxDrawRange range;
    if (!prepared->GetDrawRange(channelMask, subMesh, set, range, false))
        return;
    GfxDevice& device = GetGfxDevice();
    ApplyNodeProperties(device, node);
    device.DrawBuffers(set.indexBuffer, set.streams, set.streamCount, &range, 1, set.declaration, channelMask);
}

void CleanupMeshRenderNode(RenderNode& node)
{
    if (node.rendererData != nullptr)
        static_cast<PreparedMeshBuffers*>(node.rendererData)->Release();
}
