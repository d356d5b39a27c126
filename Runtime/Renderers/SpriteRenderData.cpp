#include "Runtime/Renderers/SpriteRenderData.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Textures/Texture2D.h"

#include <cstring>

namespace
{
const char kVertexBufferName[] = "Sprite-Mesh-VB";
const char kIndexBufferName[] = "Sprite-Mesh-IB";

// Empties the mesh: no vertices, indices or sub-meshes.
void ClearMesh(SharedMeshContents& mesh)
{
    VertexData empty;
    mesh.vertexData.Swap(empty);
    mesh.indexBuffer.clear();
    mesh.subMeshes.clear();
}

bool HasBuffers(const MeshBuffers& buffers)
{
    GfxVertexStream streams[kMaxVertexStreams];
    GfxBuffer* indexBuffer = nullptr;
    return GetMeshBufferStreams(buffers, streams, &indexBuffer) != 0 || indexBuffer != nullptr;
}
} // namespace

SpriteRenderData::SpriteRenderData()
    : textureRect(0.0f, 0.0f, 0.0f, 0.0f), textureRectOffset(0.0f, 0.0f), atlasRectOffset(-1.0f, -1.0f),
      uvTransform(1.0f, 0.0f, 1.0f, 0.0f), downscaleMultiplier(1.0f), settingsRaw(0), m_HasDeviceMesh(false),
      m_UVsStale(true), m_DeviceBuffersStale(true)
{
    m_Mesh = VIREL_NEW(SharedMeshContents, kMemVertexData)(kMemVertexData);
    m_DeviceBuffers = VIREL_NEW(MeshBuffers, kMemVertexData)(kMemVertexData);
}

SpriteRenderData::~SpriteRenderData()
{
    ReleaseDeviceBuffers();
    m_Mesh->Release();
    m_DeviceBuffers->Release();
}

SharedMeshContents& SpriteRenderData::GetMesh()
{
    if (m_Mesh->GetRefCount() != 1)
    {
        SharedMeshContents* copy = VIREL_NEW(SharedMeshContents, kMemVertexData)(kMemVertexData, *m_Mesh);
        m_Mesh->Release();
        m_Mesh = copy;
    }
    return *m_Mesh;
}

Texture2D* SpriteRenderData::GetTexture() const
{
    return texture.GetInstanceID() != 0 ? texture.Get() : nullptr;
}

Texture2D* SpriteRenderData::GetAlphaTexture() const
{
    return alphaTexture.GetInstanceID() != 0 ? alphaTexture.Get() : nullptr;
}

void SpriteRenderData::MarkChanged()
{
    m_UVsStale = true;
    m_DeviceBuffersStale = true;
}

bool SpriteRenderData::GenerateUVs(bool force, const Vector2f& pivot, const Rectf& spriteRect)
{
    if (!m_UVsStale && !force)
        return false;
    Texture2D* source = GetTexture();
    if (source == nullptr)
        return false;

    VertexData& vertices = GetMesh().vertexData;
    const uint32_t count = vertices.GetVertexCount();
    uint32_t positionStride = 0;
    uint32_t uvStride = 0;
    const uint8_t* position = vertices.GetChannelPointer(kShaderChannelVertex, 0, positionStride);
    uint8_t* uv = vertices.GetChannelPointer(kShaderChannelTexCoord0, 0, uvStride);
    const uint32_t rotation = (settingsRaw & kSpritePackingRotationMask) >> kSpritePackingRotationShift;
    // Only float channels of at least two components can be read and written as such.
    const bool usable = position != nullptr && uv != nullptr &&
                        vertices.GetChannel(kShaderChannelVertex).format == kChannelFormatFloat &&
                        vertices.GetChannel(kShaderChannelVertex).dimension >= 2 &&
                        vertices.GetChannel(kShaderChannelTexCoord0).format == kChannelFormatFloat &&
                        vertices.GetChannel(kShaderChannelTexCoord0).dimension >= 2;
    if (usable && rotation <= 3)
    {
        const float width = static_cast<float>(source->GetDataWidth());
        const float height = static_cast<float>(source->GetDataHeight());
        const Vector4f& t = uvTransform;
        const Rectf& tr = textureRect;
        const float u0 = textureRectOffset.x + tr.width + t.y - spriteRect.width * pivot.x;
        const float a = u0 / width;
        const float b = (u0 - tr.width) / width;
        const float v0 = textureRectOffset.y + tr.height + t.w - spriteRect.height * pivot.y;
        const float c = v0 / height;
        const float d = (v0 - tr.height) / height;
        for (uint32_t i = 0; i < count; ++i, position += positionStride, uv += uvStride)
        {
            float xy[2];
            std::memcpy(xy, position, sizeof(xy));
            float u = (xy[0] * t.x + t.y) / width;
            float v = (xy[1] * t.z + t.w) / height;
            if (rotation == 1 || rotation == 3)
                u = a + b - u;
            if (rotation == 2 || rotation == 3)
                v = c + d - v;
            const float out[2] = {u * downscaleMultiplier, v * downscaleMultiplier};
            std::memcpy(uv, out, sizeof(out));
        }
    }
    m_UVsStale = false;
    m_DeviceBuffersStale = true;
    return true;
}

void SpriteRenderData::ReleaseDeviceBuffers()
{
    if (!HasBuffers(*m_DeviceBuffers))
    {
        m_HasDeviceMesh = false;
        return;
    }
    // Draws in flight keep the record they hold; this one is emptied.
    m_DeviceBuffers = MeshBuffers::MakeUnique(m_DeviceBuffers, kMemVertexData);
    // Buffers exist only when a device made them; it is still the one to free them.
    if (IsGfxDevicePresent())
        DeleteMeshBuffers(GetGfxDevice(), *m_DeviceBuffers);
    else
    {
        m_DeviceBuffers->indexBuffer = nullptr;
        for (GfxVertexStream& stream : m_DeviceBuffers->vertexStreams)
            stream = GfxVertexStream{nullptr, 0};
        m_DeviceBuffers->vertexFormat = nullptr;
    }
    m_HasDeviceMesh = false;
}

bool SpriteRenderData::UploadToDevice()
{
    if (!m_DeviceBuffersStale)
        return true;
    if (!IsGfxDevicePresent())
        return false;
    ReleaseDeviceBuffers();
    MeshUploadOptions options;
    options.name = kVertexBufferName;
    options.indexName = kIndexBufferName;
    UploadMeshBuffers(GetGfxDevice(), GetMesh(), *m_DeviceBuffers, options);
    m_HasDeviceMesh = true;
    m_DeviceBuffersStale = false;
    return true;
}

void SpriteRenderData::InvalidateDeviceBuffers()
{
    ReleaseDeviceBuffers();
    MarkChanged();
}

void SpriteRenderData::Release()
{
    ReleaseDeviceBuffers();
    ClearMesh(GetMesh());
}

void SpriteRenderData::ConvertOlderMesh(const dynamic_array<SpriteVertex>& vertices,
                                        const dynamic_array<uint16_t>& indices)
{
    if (vertices.empty() || indices.empty())
        return;
    const uint32_t vertexCount = static_cast<uint32_t>(vertices.size());
    const uint32_t indexCount = static_cast<uint32_t>(indices.size());
    SharedMeshContents& mesh = GetMesh();
    mesh.indexBuffer.resize_initialized(static_cast<size_t>(indexCount) * 2);
    std::memcpy(mesh.indexBuffer.data(), indices.data(), static_cast<size_t>(indexCount) * 2);

    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0);
    VertexData& data = mesh.vertexData;
    data.Resize(vertexCount, channels, ~channels, kSingleStreamLayout, kDefaultChannelFormats);
    uint32_t positionStride = 0;
    uint32_t uvStride = 0;
    uint8_t* position = data.GetChannelPointer(kShaderChannelVertex, 0, positionStride);
    uint8_t* uv = data.GetChannelPointer(kShaderChannelTexCoord0, 0, uvStride);
    for (uint32_t i = 0; i < vertexCount; ++i, position += positionStride, uv += uvStride)
    {
        const float xyz[3] = {vertices[i].pos.x, vertices[i].pos.y, vertices[i].pos.z};
        const float st[2] = {vertices[i].uv.x, vertices[i].uv.y};
        std::memcpy(position, xyz, sizeof(xyz));
        std::memcpy(uv, st, sizeof(st));
    }

    SubMesh subMesh;
    subMesh.indexCount = indexCount;
    subMesh.topology = kPrimitiveTriangles;
    subMesh.vertexCount = vertexCount;
    mesh.subMeshes.clear();
    mesh.subMeshes.push_back(subMesh);
}
