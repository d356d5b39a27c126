#pragma once
// Small meshes and render nodes for the batching tests: shared mesh contents in one stream with
// the default channel formats, uploaded into mesh buffers on the device, and mesh renderer nodes
// that draw them.

#include "Runtime/Meshes/MeshBatching.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/Meshes/PreparedMeshBuffers.h"
#include "Runtime/Meshes/SharedMeshContents.h"

#include <cstring>
#include <memory>
#include <vector>

struct TestMeshDesc
{
    uint32_t channels; // bit 0 position, 1 normal, 2 colour, ...
    std::vector<Vector3f> positions;
    std::vector<uint32_t> colors; // RGBA bytes, little-endian; one per vertex when colour is present
    std::vector<uint16_t> indices;
    int topology = kPrimitiveTriangles;
};

// Owns meshes, their buffers and the nodes that draw them.
class TestMeshScene
{
public:
    explicit TestMeshScene(GfxDevice& device) : m_Device(device) {}
    ~TestMeshScene()
    {
        for (std::unique_ptr<PreparedMeshBuffers>& prepared : m_Data)
            prepared->Release();
        for (MeshBuffers* buffers : m_Buffers)
        {
            if (buffers == nullptr)
                continue;
            DeleteMeshBuffers(m_Device, *buffers);
            buffers->Release();
        }
        for (SharedMeshContents* mesh : m_Meshes)
            mesh->Release();
    }

    // A mesh of one sub-mesh over all its vertices and indices; its sub-meshes may be changed
    // until a node draws it.
    SharedMeshContents* AddMesh(const TestMeshDesc& desc)
    {
        SharedMeshContents* mesh = VIREL_NEW(SharedMeshContents, kMemVertexData)(kMemVertexData);
        const uint32_t count = static_cast<uint32_t>(desc.positions.size());
        mesh->vertexData.Resize(count, desc.channels | 1u, 0, kSingleStreamLayout, kDefaultChannelFormats);
        uint32_t stride = 0;
        uint8_t* position = mesh->vertexData.GetChannelPointer(kShaderChannelVertex, 0, stride);
        for (uint32_t v = 0; v < count; ++v)
            std::memcpy(position + v * stride, &desc.positions[v], 12);
        if ((desc.channels & 4u) != 0)
        {
            uint8_t* color = mesh->vertexData.GetChannelPointer(kShaderChannelColor, 0, stride);
            for (uint32_t v = 0; v < count; ++v)
                std::memcpy(color + v * stride, &desc.colors[v < desc.colors.size() ? v : 0], 4);
        }
        mesh->indexBuffer.resize_uninitialized(desc.indices.size() * 2);
        if (!desc.indices.empty())
            std::memcpy(mesh->indexBuffer.data(), desc.indices.data(), desc.indices.size() * 2);
        SubMesh subMesh;
        subMesh.firstByte = 0;
        subMesh.indexCount = static_cast<uint32_t>(desc.indices.size());
        subMesh.topology = desc.topology;
        subMesh.vertexCount = count;
        mesh->subMeshes.push_back(subMesh);
        m_Meshes.push_back(mesh);
        return mesh;
    }

    // A node drawing the mesh with the matrix; the mesh is uploaded once.
    RenderNode& AddNode(SharedMeshContents* mesh, const Matrix4x4f& world, int transformType = 0)
    {
        MeshBuffers* buffers = BuffersOf(mesh);
        m_Data.emplace_back(new PreparedMeshBuffers());
        m_Data.back()->InitFromRecords(mesh, buffers, nullptr, nullptr, 0);
        RenderNode node;
        node.worldMatrix = world;
        node.transformType = transformType;
        node.settings.rendererFlags = kRendererTypeMesh;
        node.customData = m_Data.back().get();
        node.renderCallback = &DrawMeshRenderNode;
        node.batchDrawCallback = &MeshRendererBatchDraw;
        nodes.push_back(node);
        batch.push_back(BatchDrawEntry{static_cast<uint32_t>(nodes.size() - 1), 0});
        return nodes.back();
    }

    // Draws every node as one batch, or each alone.
    void DrawBatched(uint32_t channelMask, bool allowDynamic = true)
    {
        MeshRendererBatchDraw(nodes.data(), batch.data(), static_cast<uint32_t>(batch.size()), allowDynamic,
                              channelMask);
    }
    void DrawOneByOne(uint32_t channelMask)
    {
        for (const BatchDrawEntry& entry : batch)
        {
            const RenderNode& node = nodes[entry.nodeIndex];
            m_Device.SetWorldMatrixAndType(node.worldMatrix, node.transformType);
            node.renderCallback(node, entry.subMeshIndex, channelMask);
        }
    }

    MeshBuffers* BuffersOf(SharedMeshContents* mesh)
    {
        for (size_t i = 0; i < m_Meshes.size(); ++i)
        {
            if (m_Meshes[i] != mesh)
                continue;
            while (m_Buffers.size() <= i)
                m_Buffers.push_back(nullptr);
            if (m_Buffers[i] == nullptr)
            {
                m_Buffers[i] = VIREL_NEW(MeshBuffers, kMemVertexData)(kMemVertexData);
                UploadMeshBuffers(m_Device, *mesh, *m_Buffers[i], MeshUploadOptions());
            }
            return m_Buffers[i];
        }
        return nullptr;
    }

    std::vector<RenderNode> nodes;
    std::vector<BatchDrawEntry> batch;

private:
    GfxDevice& m_Device;
    std::vector<SharedMeshContents*> m_Meshes;
    std::vector<MeshBuffers*> m_Buffers;
    std::vector<std::unique_ptr<PreparedMeshBuffers>> m_Data;
};

inline Matrix4x4f Translation(float x, float y, float z)
{
    Matrix4x4f m = Matrix4x4f::identity;
    m.Get(0, 3) = x;
    m.Get(1, 3) = y;
    m.Get(2, 3) = z;
    return m;
}

// A square of side size centred at the origin in z = 0 as two clockwise triangles.
inline TestMeshDesc Square(float size, uint32_t color, uint32_t channels = 5u)
{
    const float h = size / 2;
    TestMeshDesc desc;
    desc.channels = channels;
    desc.positions = {Vector3f(-h, -h, 0), Vector3f(-h, h, 0), Vector3f(h, h, 0), Vector3f(h, -h, 0)};
    desc.colors = {color, color, color, color};
    desc.indices = {0, 1, 2, 0, 2, 3};
    return desc;
}
