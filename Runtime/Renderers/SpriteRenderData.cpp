#include "Runtime/Renderers/SpriteRenderData.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Textures/Texture2D.h"

#include <cstring>

namespace
{
const char kVertexBufferName[] = "Sprite-Mesh-VB";
const char kIndexBufferName[] = "Sprite-Mesh-IB";

GfxBuffer* CreateDeviceBuffer(GfxDevice& device, uint32_t target, uint64_t size, uint64_t stride, const void* data,
                              const char* name)
{
    GfxBufferDesc desc = {};
    desc.size = size;
    desc.target = target;
    desc.stride = stride;
    GfxBuffer* buffer = device.CreateBuffer(desc, data, 0);
    if (buffer != nullptr)
        device.SetBufferDebugName(buffer, name);
    return buffer;
}
} // namespace

void SpriteMeshContents::Clear()
{
    VertexData empty;
    vertexData.Swap(empty);
    indexBuffer.clear();
    subMeshes.clear();
}

bool SpriteDeviceBuffers::IsEmpty() const
{
    if (indexBuffer != nullptr)
        return false;
    for (GfxBuffer* buffer : vertexBuffers)
    {
        if (buffer != nullptr)
            return false;
    }
    return true;
}

SpriteRenderData::SpriteRenderData()
    : textureRect(0.0f, 0.0f, 0.0f, 0.0f), textureRectOffset(0.0f, 0.0f), atlasRectOffset(-1.0f, -1.0f),
      uvTransform(1.0f, 0.0f, 1.0f, 0.0f), downscaleMultiplier(1.0f), settingsRaw(0), m_HasDeviceMesh(false),
      m_UVsStale(true), m_DeviceBuffersStale(true)
{
}

SpriteRenderData::~SpriteRenderData()
{
    ReleaseDeviceBuffers();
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

    VertexData& vertices = m_Mesh.vertexData;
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
    if (m_DeviceBuffers.IsEmpty())
    {
        m_HasDeviceMesh = false;
        return;
    }
    // Buffers exist only when a device made them; it is still the one to free them.
    if (IsGfxDevicePresent())
    {
        GfxDevice& device = GetGfxDevice();
        for (GfxBuffer*& buffer : m_DeviceBuffers.vertexBuffers)
        {
            if (buffer != nullptr)
                device.DeleteBuffer(buffer);
        }
        if (m_DeviceBuffers.indexBuffer != nullptr)
            device.DeleteBuffer(m_DeviceBuffers.indexBuffer);
    }
    m_DeviceBuffers = SpriteDeviceBuffers();
    m_HasDeviceMesh = false;
}

bool SpriteRenderData::UploadToDevice()
{
    if (!m_DeviceBuffersStale)
        return true;
    if (!IsGfxDevicePresent())
        return false;
    ReleaseDeviceBuffers();
    GfxDevice& device = GetGfxDevice();
    const VertexData& vertices = m_Mesh.vertexData;
    const uint32_t count = vertices.GetVertexCount();
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        const StreamInfo& stream = vertices.GetStream(s);
        if (count == 0 || stream.channelMask == 0 || vertices.GetDataPtr() == nullptr)
            continue;
        m_DeviceBuffers.vertexBuffers[s] =
            CreateDeviceBuffer(device, kGfxBufferTargetVertex, static_cast<uint64_t>(stream.stride) * count,
                               stream.stride, vertices.GetDataPtr() + stream.offset, kVertexBufferName);
        m_DeviceBuffers.strides[s] = stream.stride;
    }
    std::memcpy(m_DeviceBuffers.channels, vertices.GetChannels(), sizeof(m_DeviceBuffers.channels));
    const size_t indexCount = m_Mesh.indexBuffer.size() / 2;
    if (indexCount != 0)
        m_DeviceBuffers.indexBuffer = CreateDeviceBuffer(device, kGfxBufferTargetIndex, indexCount * 2, 2,
                                                         m_Mesh.indexBuffer.data(), kIndexBufferName);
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
    m_Mesh.Clear();
}

void SpriteRenderData::ConvertOlderMesh(const dynamic_array<SpriteVertex>& vertices,
                                        const dynamic_array<uint16_t>& indices)
{
    if (vertices.empty() || indices.empty())
        return;
    const uint32_t vertexCount = static_cast<uint32_t>(vertices.size());
    const uint32_t indexCount = static_cast<uint32_t>(indices.size());
    m_Mesh.indexBuffer.resize_initialized(static_cast<size_t>(indexCount) * 2);
    std::memcpy(m_Mesh.indexBuffer.data(), indices.data(), static_cast<size_t>(indexCount) * 2);

    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0);
    VertexData& data = m_Mesh.vertexData;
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
    m_Mesh.subMeshes.clear();
    m_Mesh.subMeshes.push_back(subMesh);
}
